// The fixed-point interpolators: the factor table, argument errors, unit gain for every
// factor, and a slow sine upsampled by N lying on the finely sampled sine (up to the delay).
#include "interpolate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(Interpolate, AmountTable)
{
    const struct {
        int k, amount;
    } cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {5, 5}, {7, 6}, {11, 10}, {13, 12}, {14, 15},
        {17, 18}, {18, 18}, {19, 20}, {20, 20}, {25, 20}};
    for (const auto& c : cases)
        EXPECT_EQ(getInterpolateAmount(c.k), c.amount) << c.k;
}

TEST(Interpolate, BadFactorWritesNothing)
{
    int32_t state[QXR_INTERP_STATE_WORDS] = {};
    int32_t out[20];
    for (int n : {0, 21, -1}) {
        std::memset(out, 0x5a, sizeof out);
        EXPECT_EQ(interpolate(n, 1234, out, state), 2);
        EXPECT_EQ(out[0], 0x5a5a5a5a);
    }
    EXPECT_EQ(interpolate(1, 1234, out, state), 0);
    EXPECT_EQ(out[0], 1234);
}

TEST(Interpolate, ProductsTakeTheMiddleBits)
{
    EXPECT_EQ(fxmult(1 << 30, 12345), 12345);
    EXPECT_EQ(fxmult29(1 << 29, -777), -777);
    // bits 30..61 of 0x7fffffff * 0x7fffffff, wrapped into 32 bits
    int64_t p = int64_t{0x7fffffff} * 0x7fffffff;
    EXPECT_EQ(fxmult(0x7fffffff, 0x7fffffff), static_cast<int32_t>(p >> 30));
}

// A constant input comes out unchanged once the filter settled (the phases of a factor ripple
// by a few tenths of a percent around it).
TEST(Interpolate, EveryFactorHasUnitGain)
{
    for (int n = 2; n <= 20; ++n) {
        int32_t state[QXR_INTERP_STATE_WORDS] = {};
        int32_t out[20];
        const int32_t x = 3 << 20;
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ(interpolate(n, x, out, state), 0);
        int produced = getInterpolateAmount(n);
        for (int k = 0; k < produced; ++k)
            EXPECT_NEAR(out[k], x, x * 0.01) << "factor " << n << " output " << k;
    }
}

// A sine sampled at the FIFO rate and upsampled by N matches the same sine sampled N times
// faster, after the filter's delay (found as the best fit among whole output samples).
TEST(Interpolate, SlowSineLiesOnTheFineSine)
{
    for (int n : {2, 3, 4, 5, 6, 10, 20}) {
        int32_t state[QXR_INTERP_STATE_WORDS] = {};
        int32_t out[20];
        const double amp = 1 << 24;
        const double w = 2 * M_PI / 40.0; // 40 input samples per period
        std::vector<double> fine;
        for (int i = 0; i < 200; ++i) {
            interpolate(n, static_cast<int32_t>(amp * std::sin(w * i)), out, state);
            for (int k = 0; k < n; ++k)
                fine.push_back(out[k]);
        }
        double best = 1e30;
        for (double delay = 0; delay < 6.0 * n; delay += 0.1) {
            double err = 0;
            for (size_t j = fine.size() / 2; j < fine.size(); ++j) {
                double t = (static_cast<double>(j) - delay) / n;
                err = std::max(err, std::fabs(fine[j] - amp * std::sin(w * t)));
            }
            best = std::min(best, err);
        }
        EXPECT_LT(best / amp, 0.03) << "factor " << n;
    }
}

} // namespace
