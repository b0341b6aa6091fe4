// Test helpers shared by the SUPL test programs: a capture file of PDUs for tshark, and the
// output of a shell command.
#ifndef TP_TESTS_SUPL_CAPTURE_H
#define TP_TESTS_SUPL_CAPTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zjx/testing/scratch_dir.h"

namespace supl_test {

// A capture of raw IPv4 packets, each PDU a TCP segment of a stream of its own from the
// location server's port 7275.
inline std::string capture(const std::vector<std::vector<uint8_t>>& pdus)
{
    std::string out;
    auto put32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(101); // raw IP
    for (size_t i = 0; i < pdus.size(); ++i) {
        std::vector<uint8_t> p(40, 0);
        size_t total = p.size() + pdus[i].size();
        p[0] = 0x45;
        p[2] = static_cast<uint8_t>(total >> 8);
        p[3] = static_cast<uint8_t>(total);
        p[8] = 64;
        p[9] = 6;
        for (int a : {12, 16}) {
            p[a] = 127;
            p[a + 3] = 1;
        }
        uint32_t sum = 0;
        for (int k = 0; k < 20; k += 2)
            sum += (p[k] << 8) | p[k + 1];
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        p[10] = static_cast<uint8_t>(~sum >> 8);
        p[11] = static_cast<uint8_t>(~sum);
        uint16_t sport = 7275, dport = static_cast<uint16_t>(40000 + i);
        p[20] = static_cast<uint8_t>(sport >> 8);
        p[21] = static_cast<uint8_t>(sport);
        p[22] = static_cast<uint8_t>(dport >> 8);
        p[23] = static_cast<uint8_t>(dport);
        p[27] = 1;    // sequence number
        p[32] = 0x50; // header of 5 words
        p[33] = 0x18; // PSH, ACK
        p[34] = 0xff; // window
        p.insert(p.end(), pdus[i].begin(), pdus[i].end());
        put32(static_cast<uint32_t>(i));
        put32(0);
        put32(static_cast<uint32_t>(p.size()));
        put32(static_cast<uint32_t>(p.size()));
        out.append(reinterpret_cast<const char*>(p.data()), p.size());
    }
    return out;
}

inline std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Reads the PDUs from a capture with tshark (its ULP dissector, and RRLP inside SUPL POS) and
// checks for each the length field equal to its octets, nothing malformed and every field given
// with the value meant (several occurrences joined by commas).
inline void expect_tshark_fields(const std::string& tshark,
    const std::vector<std::vector<uint8_t>>& pdus,
    const std::vector<std::map<std::string, std::string>>& fields)
{
    ASSERT_EQ(pdus.size(), fields.size());
    std::vector<std::string> names{"ulp.length", "_ws.malformed", "_ws.expert"};
    for (const auto& f : fields)
        for (const auto& [field, expected] : f)
            if (std::find(names.begin(), names.end(), field) == names.end())
                names.push_back(field);
    zjx::testing::ScratchDir dir("supl-tshark");
    std::string file = dir.write("supl.pcap", capture(pdus));
    std::string command = tshark + " -n -r " + file + " -T fields"
        + " -E separator=/t -E occurrence=a -E aggregator=,";
    for (const std::string& n : names)
        command += " -e " + n;
    std::string out = run(command + " 2>" + dir.file("stderr"));
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), pdus.size()) << out << run("cat " + dir.file("stderr"));
    for (size_t i = 0; i < pdus.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i) + ": " + lines[i]);
        std::vector<std::string> got;
        std::istringstream cols(lines[i]);
        for (std::string col; std::getline(cols, col, '\t');)
            got.push_back(col);
        got.resize(names.size());
        EXPECT_EQ(got[0], std::to_string(pdus[i].size()));
        EXPECT_EQ(got[1], "");
        EXPECT_EQ(got[2], "");
        for (size_t k = 3; k < names.size(); ++k) {
            auto it = fields[i].find(names[k]);
            if (it != fields[i].end())
                EXPECT_EQ(got[k], it->second) << names[k];
        }
    }
}

} // namespace supl_test

#endif
