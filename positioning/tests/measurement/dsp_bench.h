// What the signal-processing object benches share: the radio plan of the chip configuration,
// the command frames the engine wrote to the chip and the packed magnitudes of chip reports.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TpMeAsicCfg.h"

// The radio plan: 16.368 MHz sample clock, 4.092 MHz intermediate frequency, GPS L1.
inline constexpr double kSampleHz = 16368000.0;
inline constexpr double kIfHz = 4092000.0;
inline constexpr double kL1Hz = 1575420000.0;
inline constexpr double kCountsPerHz = 4294967296.0 / kSampleHz;

// Programs the radio plan into the chip configuration, as the link does on a real chip.
inline void SetRadioPlan(TpMeAsicCfg& cfg)
{
    cfg.m_dHsClkHz = kSampleHz;
    cfg.m_dSecsPerTick = 1.0 / kSampleHz;
    cfg.m_dIfFreqHz = kIfHz;
    cfg.m_dCountsPerHz = kCountsPerHz;
    cfg.m_lCarrierNco4ZeroDoppler
        = static_cast<int32_t>(std::floor(kIfHz * cfg.m_dCountsPerHz + 0.5));
    cfg.m_dL1Rate = cfg.m_dCountsPerHz * kL1Hz;
    cfg.m_lIF = 1;
    cfg.m_lIDP = 1;
}

// One command frame the engine wrote.
struct Sent {
    uint8_t address;
    uint8_t id;
    std::vector<uint32_t> words;
};

// The command frames in what the engine wrote, up to the first byte that starts none; with
// expectFrameStart a stray byte there also fails the test.
inline std::vector<Sent> SentFrames(const std::vector<uint8_t>& f, bool expectFrameStart = true)
{
    std::vector<Sent> out;
    size_t i = 0;
    while (i + 8 <= f.size()) {
        if (expectFrameStart) {
            EXPECT_EQ(f[i], 0xFE) << "frame start at " << i;
        }
        const size_t words = f[i + 1] + 1u;
        const size_t size = 6 + 4 * words + 2;
        if (f[i] != 0xFE || i + size > f.size())
            break;
        Sent s{f[i + 3], f[i + 4], {}};
        for (size_t k = 0; k < words; ++k) {
            const size_t b = i + 6 + 4 * k;
            s.words.push_back(f[b] | (f[b + 1] << 8) | (f[b + 2] << 16)
                | (static_cast<uint32_t>(f[b + 3]) << 24));
        }
        out.push_back(s);
        i += size;
    }
    return out;
}

// Two 16-bit packed magnitudes per word (value = mantissa with exponent 21).
inline std::vector<uint32_t> PackF16(const std::vector<uint32_t>& values)
{
    std::vector<uint32_t> words((values.size() + 1) / 2, 0);
    for (size_t i = 0; i < values.size(); ++i)
        words[i / 2] |= ((values[i] << 5) | 21u) << (16 * (i % 2));
    return words;
}
