// What the RRLP tests share: a handler that records what it hands out (its records, its fix
// requests, its log lines) with the capabilities and session kind of a test, value trees from the
// tests' values, and tshark's RRLP dissector over a capture of RRLP PDUs.
#ifndef TP_TESTS_SUPL_RRLP_TEST_UTIL_H
#define TP_TESTS_SUPL_RRLP_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "SuplMessages.h"
#include "RrlpExchange.h"
#include "lbs_values.h"
#include "zjx/asn1/value_text.h"
#include "zjx/testing/scratch_dir.h"

namespace supl_test {

class RecordingRrlp : public TpRrlpHandlerBase {
public:
    RecordingRrlp() { ResetExchange(out, sizeof out); }

    void SetReferenceTime(const TpSuplRefTime& r) override
    {
        calls.push_back("RefTime"), ref_time.push_back(r);
    }
    void SetReferenceLocation(const TpSuplRefLocation& r) override
    {
        calls.push_back("RefLocation"), ref_location.push_back(r);
    }
    void SetAcquisitionAssistance(const TpSuplAcquisAssist& r) override
    {
        calls.push_back("Acquisition"), acquisition.push_back(r);
    }
    void SetAlmanac(const TpSuplAlmanac& r) override
    {
        calls.push_back("Almanac"), almanac.push_back(r);
    }
    void SetNavModel(const TpSuplNavModel& r) override
    {
        calls.push_back("NavModel"), nav_model.push_back(r);
    }
    void SetIonosphericModel(const TpSuplIonoModel& r) override
    {
        calls.push_back("Iono"), iono.push_back(r);
    }
    void SetUTCModel(const TpSuplUtcModel& r) override { calls.push_back("Utc"), utc.push_back(r); }
    void SetDGPSCorrections(const TpSuplDgpsCorrections& r) override
    {
        calls.push_back("Dgps"), dgps.push_back(r);
    }
    void SetRTIntegrity(const TpSuplRtIntegrity& r) override
    {
        calls.push_back("Rti"), rti.push_back(r);
    }
    void StartPositioning(const TpSuplPosInstruct& r) override
    {
        calls.push_back("StartPositioning"), instructs.push_back(r);
    }
    // The session's side of the method check and of the wait for more.
    int CheckMethod(int method_type) override
    {
        return TpRrlpSelectMethod(method_type, ms_assisted, ms_based);
    }
    bool ExpectMore() override { return MoreAnnounced() || network_initiated || assisted_session; }
    void LogLine(int level, const char* line) override
    {
        log.push_back(std::to_string(level) + " " + line);
    }
    void OnReady() override { calls.push_back("Ready"); }

    // The answer of the last PDU or report (empty when none).
    std::vector<uint8_t> Answer() const { return {out, out + EncodedLength()}; }
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : log)
            if (l == line)
                return true;
        return false;
    }
    void Take(const std::vector<uint8_t>& pdu) { OnPdu(pdu.data(), pdu.size()); }

    bool ms_assisted = true, ms_based = true, network_initiated = false, assisted_session = false;
    uint8_t out[2000] = {};
    std::vector<std::string> calls, log;
    std::vector<TpSuplRefTime> ref_time;
    std::vector<TpSuplRefLocation> ref_location;
    std::vector<TpSuplAcquisAssist> acquisition;
    std::vector<TpSuplAlmanac> almanac;
    std::vector<TpSuplNavModel> nav_model;
    std::vector<TpSuplIonoModel> iono;
    std::vector<TpSuplUtcModel> utc;
    std::vector<TpSuplDgpsCorrections> dgps;
    std::vector<TpSuplRtIntegrity> rti;
    std::vector<TpSuplPosInstruct> instructs;
};

inline std::vector<uint8_t> encode_rrlp(const lbs_test::Val& v)
{
    zjx::asn1::ValueTree tree(20000);
    int holder = tree.add_root(zjx::asn1::field_id("holder"));
    std::string error;
    EXPECT_TRUE(zjx::asn1::parse_value_text(tree, holder, lbs_test::tree_text(v), &error)) << error;
    std::vector<uint8_t> out;
    EXPECT_TRUE(SuplEncode(SuplModule::Rrlp, "PDU", tree, tree.first_child(holder), out, &error))
        << error;
    return out;
}

// An answer decoded by our codec (itself checked against tshark and Erlang): the tree's root,
// or -1.
inline int decode_rrlp(const std::vector<uint8_t>& pdu, zjx::asn1::ValueTree& tree)
{
    zjx::asn1::PerDecodeReport report;
    return SuplDecode(SuplModule::Rrlp, "PDU", pdu, tree, -1, 0, &report);
}

// The value at a dotted path of a decoded answer (-1000000 when absent).
inline long long at(const zjx::asn1::ValueTree& tree, int root, const char* path)
{
    int n = tree.find(root, path);
    return n >= 0 ? tree.at(n).value : -1000000;
}

// The alternative of a decoded PDU's component ("" when none).
inline std::string component_of(const std::vector<uint8_t>& pdu)
{
    if (pdu.empty())
        return "";
    zjx::asn1::ValueTree tree(5000);
    int root = decode_rrlp(pdu, tree);
    int c = tree.first_child(tree.find(root, "component"));
    return c >= 0 ? zjx::asn1::field_name(tree.at(c).field) : "(undecodable)";
}

// One line per PDU of the named tshark fields, tab-separated, occurrences joined by commas: the
// PDUs go into a capture of link type 147 that tshark is told to read as RRLP.
inline std::vector<std::string> tshark_rrlp(const std::string& tshark,
    const std::vector<std::vector<uint8_t>>& pdus, const std::vector<std::string>& fields,
    std::string* diagnostics)
{
    std::string file;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file += static_cast<char>(v >> (8 * i));
    };
    auto put16 = [&](uint16_t v) {
        file += static_cast<char>(v);
        file += static_cast<char>(v >> 8);
    };
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(147);
    for (size_t i = 0; i < pdus.size(); ++i) {
        put32(static_cast<uint32_t>(i));
        put32(0);
        put32(static_cast<uint32_t>(pdus[i].size()));
        put32(static_cast<uint32_t>(pdus[i].size()));
        file.append(reinterpret_cast<const char*>(pdus[i].data()), pdus[i].size());
    }
    zjx::testing::ScratchDir dir("rrlp-tshark");
    std::string path = dir.write("rrlp.pcap", file);
    std::string command = tshark
        + " -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"rrlp\",\"0\",\"\",\"0\",\"\"' -n -r " + path
        + " -T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const std::string& f : fields)
        command += " -e " + f;
    command += " 2>" + dir.file("stderr");
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    if (diagnostics) {
        *diagnostics = out;
        if (FILE* e = fopen(dir.file("stderr").c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, e)) > 0)
                diagnostics->append(buf, n);
            fclose(e);
        }
    }
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace supl_test

#endif
