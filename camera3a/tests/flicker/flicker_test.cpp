// Flicker detection core: the transform against the discrete Fourier transform, the
// configuration's rate limits, and the verdict on four frames of statistics with banding from
// 50 Hz and 60 Hz mains, and on a steady scene.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "flicker_core.h"
#include "isp_scene.h"
#include "zjx/base/byte_order.h"

namespace {

TEST(FlickerCore, TransformIsTheScaledFourierTransform)
{
    // A cosine of amplitude 16384 at bin 5 of 64: half of it at bins 5 and 59, nothing else.
    int32_t re[256] = {}, im[256] = {};
    for (int i = 0; i < 64; ++i)
        re[i] = int32_t(std::lround(16384.0 * std::cos(2 * M_PI * 5 * i / 64.0)));
    ASSERT_EQ(flicker_alg_fft(re, im, 6), 0);
    for (int k = 0; k < 64; ++k) {
        double want = (k == 5 || k == 59) ? 8192.0 : 0.0;
        EXPECT_NEAR(re[k], want, 16.0) << k;
        EXPECT_NEAR(im[k], 0.0, 16.0) << k;
    }
    EXPECT_EQ(flicker_alg_fft(re, im, 11), -1);
    EXPECT_EQ(flicker_alg_mul_q15(32767, 32767), 32766);
    EXPECT_EQ(flicker_alg_mul_q15(-32768, 16384), -16384);
}

// The peak test on hand-made spectra: the worked comparison, and a 120 Hz bin at the end of
// the computed half (a row rate of 240 Hz with 64 points: bin120 = 32 = half), whose own and
// upper bins count as 0 while its lower neighbour still carries the peak.
TEST(FlickerCore, PeakTestVotesUpToTheEndOfTheSpectrum)
{
    struct Case {
        const char* what;
        uint32_t bin100, bin120, half, scale, threshold;
        std::vector<std::pair<uint32_t, uint32_t>> bins; // index, value
        uint32_t want[4];                                // flag100, flag120, peak, reference
    } cases[] = {
        {"100 Hz wins", 10, 14, 32, 2, 60,
            {{9, 10}, {10, 50}, {11, 20}, {13, 5}, {14, 8}, {15, 6}, {20, 4}}, {1, 0, 100, 8}},
        {"120 Hz at the end of the half", 27, 32, 32, 1, 60, {{26, 5}, {27, 8}, {28, 6}, {31, 100}},
            {0, 1, 100, 0}},
        {"both beyond the half", 33, 40, 32, 1, 60, {{31, 100}}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> spectrum(c.half, 0); // exactly the computed half
        for (auto [k, v] : c.bins)
            spectrum[k] = v;
        uint32_t out[4] = {9, 9, 9, 9};
        flicker_alg_peak_test(
            spectrum.data(), c.bin100, c.bin120, c.half, out, c.scale, c.threshold);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], c.want[i]) << i;
    }
}

TEST(FlickerCore, ConfigureByRowRate)
{
    flicker_alg_state* s = flicker_alg_create();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(flicker_alg_configure(s, 26042, 16, 100), 1); // 239 paxel rows a second
    EXPECT_EQ(flicker_alg_configure(s, 0, 16, 100), 1);     // no row time: no rate
    EXPECT_EQ(flicker_alg_configure(s, 15625, 16, 100), 0); // 400 rows a second
    EXPECT_EQ(flicker_window[0], 2621);
    EXPECT_EQ(flicker_window[16], 32694);
    EXPECT_EQ(flicker_alg_configure(nullptr, 15625, 16, 100), -1);
    std::vector<flicker_paxel> px(FLICKER_PAXELS, {1000, 1000, 1000, 1});
    EXPECT_EQ(flicker_alg_detect(nullptr, px.data(), 64, 1), FLICKER_INVALID);
    flicker_alg_delete(s);
}

// Four test frames of a scene lit by light pulsing at `hz` (0: steady), read out at 400 paxel
// rows a second; each frame starts at another phase of the pulse and has its own brightness.
flicker_result run(double hz)
{
    flicker_alg_state* s = flicker_alg_create();
    EXPECT_EQ(flicker_alg_configure(s, 15625, 16, 1000), 0);
    const double rate = 400.0, phases[4] = {0.0, 1.9, 3.7, 5.1}, levels[4] = {1.0, 1.3, 0.8, 1.1};
    flicker_result result = FLICKER_INVALID;
    for (int f = 0; f < 4; ++f) {
        std::vector<flicker_paxel> px(FLICKER_PAXELS);
        for (int r = 0; r < FLICKER_ROWS; ++r)
            for (int c = 0; c < FLICKER_COLUMNS; ++c) {
                double band = hz > 0 ? 0.05 * std::sin(2 * M_PI * hz * r / rate + phases[f]) : 0;
                double v = 1000.0 * levels[f] * (1.0 + 0.01 * c) * (1.0 + band);
                uint16_t w = uint16_t(std::lround(v));
                px[size_t(FLICKER_COLUMNS * r + c)] = {w, w, w, 1};
            }
        result = flicker_alg_detect(s, px.data(), 64, f == 3 ? 1 : 0);
        if (f < 3) {
            EXPECT_EQ(result, FLICKER_PENDING);
        }
    }
    flicker_alg_delete(s);
    return result;
}

TEST(FlickerCore, VerdictOnFourFrames)
{
    EXPECT_EQ(run(100.0), FLICKER_50HZ);
    EXPECT_EQ(run(120.0), FLICKER_60HZ);
    EXPECT_EQ(run(0.0), FLICKER_NONE);
}

// The simulated scene under mains light: four AEWB frames 35 ms apart (so the bands move from
// frame to frame) on a 12 x 32 grid read out at 400 paxel rows a second, unpacked as the
// flicker module does ({Gr, R, B, Gb} words: R, mean green, B), give the mains frequency,
// and a steady light gives none.
flicker_result run_scene(uint32_t mains_hz)
{
    const isp_aewb_grid grid{1023, 16, 16, 32, 12, 2, 2};
    flicker_alg_state* s = flicker_alg_create();
    EXPECT_EQ(flicker_alg_configure(s, 15625, 16, 1000), 0);
    flicker_result result = FLICKER_INVALID;
    std::vector<uint8_t> buffer(48 * 144);
    for (int f = 0; f < 4; ++f) {
        isp_flicker light{mains_hz, 0.1, f * 35000.0, 2500};
        EXPECT_GT(isp_scene_fill_aewb(
                      buffer.data(), buffer.size(), grid, 300, 5000, 8000, 10 * (f % 2), &light),
            0u);
        std::vector<flicker_paxel> px(FLICKER_PAXELS);
        for (size_t p = 0; p < FLICKER_PAXELS; ++p) {
            const uint8_t* w = buffer.data() + 144 * (p / 8) + 16 * (p % 8);
            uint16_t g = uint16_t((zjx::load_le16(w) + zjx::load_le16(w + 6)) / 2);
            px[p] = {uint16_t(zjx::load_le16(w + 2) >> 2), uint16_t(g >> 2),
                uint16_t(zjx::load_le16(w + 4) >> 2), 1};
        }
        result = flicker_alg_detect(s, px.data(), int32_t(isp_scene_points(grid)), f == 3);
    }
    flicker_alg_delete(s);
    return result;
}

TEST(FlickerCore, VerdictOnTheSimulatedScene)
{
    EXPECT_EQ(run_scene(50), FLICKER_50HZ);
    EXPECT_EQ(run_scene(60), FLICKER_60HZ);
    EXPECT_EQ(run_scene(0), FLICKER_NONE);
}

} // namespace
