// Reference outputs of the effect chains: a fixed test programme (tones, noise, a clipped
// square, silence and a sweep, left and right apart) and the comparison of a chain's output
// with the 16-bit little-endian file recorded for it in tests/reference/. With
// SOUNDFX_REFERENCE_WRITE=1 in the environment a case records its file instead of comparing:
// only for a deliberate change of the sound, never to make a failing comparison pass.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sfxtest {

constexpr int kProgrammeFrames = 4096;

// Interleaved programme of `channels` channels (1 or 2) at `rate` Hz.
inline std::vector<int16_t> programme(int channels, double rate)
{
    std::vector<int16_t> pcm(static_cast<size_t>(kProgrammeFrames) * channels);
    uint32_t noise = 12345;
    for (int i = 0; i < kProgrammeFrames; i++) {
        const double t = i / rate;
        double v[2];
        noise = noise * 1664525u + 1013904223u;
        const double n0 = static_cast<int32_t>(noise) / 2147483648.0;
        noise = noise * 1664525u + 1013904223u;
        const double n1 = static_cast<int32_t>(noise) / 2147483648.0;
        if (i < 1536) {
            v[0] = 0.35 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 3100 * t)
                + 0.05 * n0;
            v[1] = 0.3 * std::sin(2 * M_PI * 440 * t) + 0.25 * std::sin(2 * M_PI * 9000 * t)
                + 0.05 * n1;
        } else if (i < 2048) {
            v[0] = (i / 40) % 2 ? 1.0 : -1.0;
            v[1] = (i / 25) % 2 ? -1.0 : 1.0;
        } else if (i < 2560) {
            v[0] = v[1] = 0;
        } else {
            // Sweep from 50 Hz up to about 15 kHz, partly out of phase between the channels.
            const double u = (i - 2560) / rate;
            const double phase = 2 * M_PI * (50 * u + 0.5 * 14950 / (1536 / rate) * u * u);
            v[0] = 0.5 * std::sin(phase) + 0.02 * n0;
            v[1] = -0.4 * std::sin(phase + 0.3) + 0.02 * n1;
        }
        for (int c = 0; c < channels; c++) {
            const double x = channels == 1 ? 0.5 * (v[0] + v[1]) : v[c];
            const long s = std::lround(x * 32767);
            pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(s > 32767 ? 32767
                    : s < -32768                                                        ? -32768
                                                                                        : s);
        }
    }
    return pcm;
}

// Call lengths the programme is cut into, in turn (the last call takes what is left).
inline const std::vector<int>& call_lengths()
{
    static const std::vector<int> lengths = {1024, 31, 33, 480, 777, 160};
    return lengths;
}

// Compares `out` with the recorded file `name`.pcm sample for sample (or records it).
inline void expect_reference(const std::string& name, const std::vector<int16_t>& out)
{
    const std::string path = std::string(SOUNDFX_REFERENCE_DIR) + "/" + name + ".pcm";
    const char* write = std::getenv("SOUNDFX_REFERENCE_WRITE");
    if (write != nullptr && std::string(write) == "1") {
        std::ofstream f(path, std::ios::binary);
        for (int16_t s : out) {
            const auto u = static_cast<uint16_t>(s);
            const char b[2] = {static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
            f.write(b, 2);
        }
        ASSERT_TRUE(f.good()) << path;
        return;
    }
    std::ifstream f(path, std::ios::binary);
    ASSERT_TRUE(f.good()) << "missing reference " << path;
    const std::vector<char> bytes(std::istreambuf_iterator<char>(f), {});
    ASSERT_EQ(bytes.size(), out.size() * 2) << path;
    size_t differing = 0, first = out.size();
    for (size_t i = 0; i < out.size(); i++) {
        const auto lo = static_cast<uint8_t>(bytes[2 * i]);
        const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
        const auto ref = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
        if (ref != out[i]) {
            if (differing++ == 0)
                first = i;
        }
    }
    EXPECT_EQ(differing, 0u) << name << ": first difference at sample " << first;
}

} // namespace sfxtest
