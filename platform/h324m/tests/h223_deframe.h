// An H.223 level 2 de-framer and control-channel reader written from the recommendations,
// independent of the multiplexer under test: flags, the Golay-protected header (multiplex
// code and payload length), and on logical channel 0 the SRP/NSRP/WNSRP command frames with
// their CRC-32 and CCSRL segments.
#ifndef H324M_TESTS_H223_DEFRAME_H
#define H324M_TESTS_H223_DEFRAME_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <set>
#include <vector>

namespace h324m {

// Remainder of a 23-bit word divided by x^11 + x^10 + x^6 + x^5 + x^4 + x^2 + 1.
inline uint32_t golay_remainder(uint32_t word)
{
    const int g[] = {11, 10, 6, 5, 4, 2, 0};
    for (int bit = 22; bit >= 11; --bit) {
        if (!(word & (1u << bit)))
            continue;
        for (int t : g)
            word ^= 1u << (bit - 11 + t);
    }
    return word;
}

struct DeframedPdu {
    int mc;
    bool pm_of_previous;
    std::vector<uint8_t> payload;
};

// Level 2 de-framer: flag (0xe14d, complemented 0x1eb2 for a packet marker), three header
// octets holding the multiplex code, the payload length and the Golay check bits, payload.
inline std::vector<DeframedPdu> deframe_level2(const std::vector<uint8_t>& s)
{
    std::vector<DeframedPdu> out;
    size_t i = 0;
    while (i + 5 <= s.size()) {
        uint16_t flag = static_cast<uint16_t>(s[i] << 8 | s[i + 1]);
        EXPECT_TRUE(flag == 0xe14d || flag == 0x1eb2) << "no flag at " << i;
        if (flag != 0xe14d && flag != 0x1eb2)
            break;
        uint32_t h = static_cast<uint32_t>(s[i + 2]) << 16 | s[i + 3] << 8 | s[i + 4];
        uint32_t cw = h >> 1;
        EXPECT_EQ(golay_remainder(cw), 0u) << "header check at " << i;
        EXPECT_EQ(__builtin_popcount(h) % 2, 0) << "header parity at " << i;
        int mc = static_cast<int>(cw >> 19);
        size_t len = (cw >> 11) & 0xff;
        if (i + 5 + len > s.size())
            break;
        out.push_back({mc, flag == 0x1eb2,
            std::vector<uint8_t>(
                s.begin() + static_cast<long>(i + 5), s.begin() + static_cast<long>(i + 5 + len))});
        i += 5 + len;
    }
    return out;
}

// The H.245 PDUs carried by command frames on logical channel 0 of a level 2 stream (entry 0
// holds only that channel), each once even when its frame was repeated.
inline std::vector<std::vector<uint8_t>> control_pdus(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> frame, sdu;
    std::set<std::pair<int, uint8_t>> seen;
    auto frame_done = [&] {
        // header, sequence number, CCSRL octet, payload, CRC-32 least significant octet first
        if (frame.size() >= 7 && (frame[0] == 0xf9 || frame[0] == 0xf1)) {
            size_t n = frame.size() - 4;
            uint32_t crc = frame[n] | frame[n + 1] << 8 | frame[n + 2] << 16
                | static_cast<uint32_t>(frame[n + 3]) << 24;
            EXPECT_EQ(crc, static_cast<uint32_t>(crc32(0, frame.data(), static_cast<uInt>(n))))
                << "control frame CRC";
            if (seen.insert({frame[0], frame[1]}).second) {
                sdu.insert(sdu.end(), frame.begin() + 3, frame.begin() + static_cast<long>(n));
                if (frame[2] == 0xff) {
                    out.push_back(sdu);
                    sdu.clear();
                }
            }
        }
        frame.clear();
    };
    bool previous_control = false;
    for (const DeframedPdu& p : deframe_level2(stream)) {
        // The packet marker rides on the flag after the MUX-PDU that ended the frame.
        if (p.pm_of_previous && previous_control)
            frame_done();
        if (p.mc == 0 && !p.payload.empty())
            frame.insert(frame.end(), p.payload.begin(), p.payload.end());
        previous_control = p.mc == 0 && !p.payload.empty();
    }
    return out;
}

} // namespace h324m

#endif
