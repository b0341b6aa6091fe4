// Runs tshark's H.245 dissector (aligned PER) over messages a test writes into a capture of
// the user link type that carries H.245, and gives back the decoding of each frame.
#ifndef H324M_TESTS_TSHARK_H245_H
#define H324M_TESTS_TSHARK_H245_H

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "zjx/testing/scratch_dir.h"

namespace h324m {

inline std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Writes the messages as frames of a capture with the user link type that carries H.245 and
// returns tshark's detailed decoding of each frame.
inline std::vector<std::string> tshark_frames(const std::string& tshark,
    const std::string& text2pcap, const zjx::testing::ScratchDir& dir,
    const std::vector<std::vector<uint8_t>>& messages)
{
    std::ostringstream hex;
    for (const auto& m : messages) {
        for (size_t i = 0; i < m.size(); ++i) {
            if (i % 16 == 0) {
                char off[32];
                std::snprintf(off, sizeof off, "%s%06zx", i ? "\n" : "", i);
                hex << off;
            }
            char b[8];
            std::snprintf(b, sizeof b, " %02x", m[i]);
            hex << b;
        }
        hex << "\n";
    }
    std::string txt = dir.write("h245.txt", hex.str());
    std::string pcap = dir.file("h245.pcap");
    run(text2pcap + " -q -l 147 " + txt + " " + pcap + " 2>&1");
    std::string out = run(tshark
        + " -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"h245dg\",\"0\",\"\",\"0\",\"\"' -r " + pcap
        + " -V -O h245 2>&1");
    std::vector<std::string> frames;
    size_t pos = 0;
    while ((pos = out.find("Frame ", pos)) != std::string::npos) {
        size_t end = out.find("\nFrame ", pos + 1);
        frames.push_back(out.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return frames;
}

} // namespace h324m

#endif
