// Tone and level modules on their own: volume law and scale conversion, fade timing,
// equaliser band gains, cap and headroom, enhancer and natural bass latency and effect,
// level controller range compression; none overflows at full scale.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gruv_tone.h"
#include "module_rig.h"
#include "signal_util.h"

namespace {

constexpr double kRate = 48000.0;

double gain_db(ModuleRig& rig, double freq, double amplitude = 8000.0, int32_t frames = 16384)
{
    const auto in = sfxtest::sine(frames, 2, freq, kRate, amplitude);
    const auto out = rig.run(in);
    const size_t skip = static_cast<size_t>(frames / 2);
    const size_t lag = static_cast<size_t>(rig.delay());
    return sfxtest::db(sfxtest::tone_amplitude(sfxtest::channel(out, 2, 0, skip + lag), freq, kRate)
        / sfxtest::tone_amplitude(sfxtest::channel(in, 2, 0, skip), freq, kRate));
}

TEST(GruvVolume, QuarterDecibelLawMuteAndScaleChange)
{
    ModuleRig rig(volume_fns, 0);
    rig.set(0, 1);
    rig.set(1, 24);
    rig.apply();
    EXPECT_NEAR(gain_db(rig, 1000), -6.0, 0.1) << "level 24 on the logarithmic scale is 6 dB down";

    rig.set(1, 255);
    rig.apply();
    EXPECT_EQ(
        sfxtest::peak(sfxtest::channel(rig.run(sfxtest::sine(1024, 2, 1000, kRate, 20000)), 2, 0)),
        0)
        << "255 mutes";

    // Scale 1 -> 0 re-expresses the levels so the audible gain stays put.
    rig.set(1, 24);
    rig.apply();
    rig.set(3, 0);
    rig.apply();
    EXPECT_EQ(volume_fns.get_params(rig.state())[1], 128);
    EXPECT_NEAR(gain_db(rig, 1000), -6.0, 0.1);

    rig.set(5, 1);
    rig.apply();
    EXPECT_EQ(
        sfxtest::peak(sfxtest::channel(rig.run(sfxtest::sine(1024, 2, 1000, kRate, 20000)), 2, 0)),
        0)
        << "mute";
    rig.set(5, 0);
    rig.apply();
    EXPECT_NEAR(gain_db(rig, 1000), -6.0, 0.1) << "clearing mute restores the level";
}

TEST(GruvVolume, BalanceAndSecondLevelFeedTheEngine)
{
    ModuleRig rig(volume_fns, 0);
    rig.set(0, 1);
    rig.set(4, 24); // positive balance: left down by 6 dB
    rig.set(2, 48);
    rig.apply();
    int32_t l = 0, r = 0;
    volume_get_balance(rig.state(), &l, &r);
    EXPECT_NEAR(sfxtest::db(l / 32768.0), -6.0, 0.1);
    EXPECT_EQ(r, 32767);
    EXPECT_NEAR(sfxtest::db(volume_get_level(rig.state()) / 32768.0), -12.0, 0.1);
    rig.set(0, 0);
    rig.apply();
    EXPECT_EQ(volume_get_level(rig.state()), 32767) << "a disabled volume hands on full level";
}

TEST(GruvFade, ReachesTargetInTheStatedTimeAndHolds)
{
    ModuleRig rig(fade_fns, 0);
    rig.set(0, 1);
    rig.set(1, 128);
    rig.set(2, 256);
    rig.apply();
    int32_t blocks = 0;
    const auto silence = std::vector<int16_t>(64, 0);
    while (fade_get_direction(rig.state()) != 0 && blocks < 2000) {
        rig.run(silence);
        ++blocks;
    }
    EXPECT_NEAR(blocks, 384, 3) << "256 ms at 48000 Hz is 384 blocks of 32";
    EXPECT_NEAR(fade_get_gain(rig.state()) / 134217728.0, 0.5, 0.001);
    EXPECT_NEAR(gain_db(rig, 1000), -6.02, 0.05) << "holds at the target";
}

TEST(GruvGeq, BandGainsAtBandCentres)
{
    // 7 bands, edges 100 Hz .. 10 kHz; one probe tone inside each band. Isolated bands and
    // the speaker preset land within 0.8 dB, the steeper headphone preset within 1.5 dB.
    const double centres[7] = {40, 158, 398, 1000, 2512, 6310, 18000};
    struct Row {
        int16_t pre;
        int16_t gains[7];
        double tolerance;
    };
    const Row rows[] = {
        {0, {8, 0, 0, 0, 0, 0, 0}, 0.8}, {0, {0, 0, 0, -12, 0, 0, 0}, 0.8},
        {0, {0, 0, 0, 0, 0, 0, 8}, 0.8}, {-6, {0, 0, 0, 0, -6, 2, -14}, 0.8}, // the speaker preset
        {0, {0, 0, 0, 0, 8, 20, 4}, 1.5}, // the headphone preset
    };
    for (const Row& row : rows) {
        for (int b = 0; b < 7; ++b) {
            ModuleRig probe(geq_fns, 0);
            probe.set(0, 1);
            probe.set(1, 7);
            probe.set(2, row.pre);
            for (int k = 0; k < 7; ++k)
                probe.set(4 + k, row.gains[k]);
            probe.apply();
            const double want = (row.pre + row.gains[b]) * 0.25;
            EXPECT_NEAR(gain_db(probe, centres[b], 4000), want, row.tolerance)
                << "band " << b + 1 << " pre " << row.pre;
        }
    }
}

// The forms of the equaliser's filter (the module takes the fastest for the processor) leave
// the same samples and the same state, at every band count, on loud uneven gains and on
// full-scale input that saturates the sections.
TEST(GruvGeq, LaneAndPlainFormsAgreeExactly)
{
    for (int32_t bands = 2; bands <= 7; ++bands) {
        ModuleRig lanes(geq_fns, 1), plain(geq_fns, 1), wide(geq_fns, 1);
        for (ModuleRig* rig : {&lanes, &plain, &wide}) {
            rig->set(0, 1);
            rig->set(1, bands);
            rig->set(2, -4);
            for (int k = 0; k < 7; ++k)
                rig->set(4 + k, (k * 37 % 97) - 48);
            rig->apply();
        }
        const size_t bytes = static_cast<size_t>(geq_fns.get_state_size());
        uint32_t seed = 99u + static_cast<uint32_t>(bands);
        for (int b = 0; b < 40; ++b) {
            int32_t in[2][kGruvBlock];
            for (int p = 0; p < 2; ++p)
                for (int32_t i = 0; i < kGruvBlock; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    // Mostly the engine's 28-bit range; every fourth block full-scale 32-bit
                    // noise and every fourth a full-scale square wave, which drive the
                    // sections' outputs into saturation.
                    const int32_t noise = static_cast<int32_t>(seed);
                    const int32_t square = (i / 3 + p) % 2 ? INT32_MAX : INT32_MIN;
                    in[p][i] = b % 4 == 2 ? noise : (b % 4 == 3 ? square : noise >> 4);
                }
            int32_t a[kGruvPlanes][kGruvBlock] = {}, c[kGruvPlanes][kGruvBlock] = {};
            int32_t w[kGruvPlanes][kGruvBlock] = {};
            std::memcpy(a, in, sizeof in);
            std::memcpy(c, in, sizeof in);
            std::memcpy(w, in, sizeof in);
            geq_process_lanes(lanes.state(), a, nullptr, nullptr, 0);
            geq_process_plain(plain.state(), c, nullptr, nullptr, 0);
            ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << bands << " bands, block " << b;
            ASSERT_EQ(0, std::memcmp(lanes.state(), plain.state(), bytes))
                << bands << " bands, block " << b;
            // The AVX2 form runs exactly where the processor has AVX2.
            const bool ran = geq_process_avx2(wide.state(), w, nullptr, nullptr, 0);
            ASSERT_EQ(ran, __builtin_cpu_supports("avx2") != 0) << bands << " bands";
            if (ran) {
                ASSERT_EQ(0, std::memcmp(w, c, sizeof w)) << bands << " bands, block " << b;
                ASSERT_EQ(0, std::memcmp(wide.state(), plain.state(), bytes))
                    << bands << " bands, block " << b;
            }
        }
    }
}

TEST(GruvGeq, CapLowersAllBandsAndSetsHeadroom)
{
    const struct {
        int16_t gains[7];
        int16_t cap;
        int32_t headroom;
    } rows[] = {
        {{0, 0, 0, 40, 0, 0, 0}, 24, 24 * 256},
        {{4, 0, 0, 0, 0, 0, 0}, 24, 8 * 256}, // at least 8 quarter-dB
        {{-8, -8, -8, -8, -8, -8, -8}, 24, 8 * 256},
        {{20, 10, 0, 0, 0, 0, 0}, 12, 12 * 256},
    };
    for (const auto& r : rows) {
        ModuleRig rig(geq_fns, 0);
        rig.set(0, 1);
        rig.set(1, 7);
        rig.set(3, r.cap);
        int16_t largest = -48;
        for (int b = 0; b < 7; ++b) {
            rig.set(4 + b, r.gains[b]);
            largest = std::max(largest, r.gains[b]);
        }
        rig.apply();
        EXPECT_EQ(geq_fns.get_headroom_atten(rig.state()), r.headroom);
        const int32_t excess = std::max(0, largest - r.cap);
        for (int b = 0; b < 7; ++b)
            EXPECT_NEAR(sfxtest::db(geq_get_band_gain(rig.state(), b) / 8192.0),
                (r.gains[b] - excess) * 0.25, 0.05)
                << b;
    }
}

TEST(GruvGeq, FlatGainsAreExactAcrossBandCounts)
{
    for (int32_t bands = 2; bands <= 7; ++bands) {
        for (int32_t rate = 0; rate < 4; ++rate) {
            ModuleRig rig(geq_fns, rate);
            rig.set(0, 1);
            rig.set(1, bands);
            rig.set(2, -12);
            rig.apply();
            const double rates[4] = {48000, 44100, 32000, 24000};
            const auto in = sfxtest::sine(8192, 2, 3000, rates[rate], 10000);
            const auto out = rig.run(in);
            EXPECT_NEAR(
                sfxtest::db(
                    sfxtest::tone_amplitude(sfxtest::channel(out, 2, 0, 4096), 3000, rates[rate])
                    / sfxtest::tone_amplitude(sfxtest::channel(in, 2, 0, 4096), 3000, rates[rate])),
                -3.0, 0.05)
                << bands << " bands at rate " << rate;
        }
    }
}

TEST(GruvSparkler, LatencyAndHarmonicsWithoutOverflow)
{
    ModuleRig rig(sparkler_fns, 0);
    EXPECT_EQ(rig.delay(), 42);
    rig.set(0, 1);
    rig.set(1, 1);
    rig.apply();
    const auto in = sfxtest::sine(8192, 2, 5000, kRate, 6000);
    const auto out = rig.run(in);
    EXPECT_EQ(rig.last_cursor_move(), 42);
    // Highs are lifted and a 2nd harmonic appears; lows pass nearly unchanged.
    const auto o = sfxtest::channel(out, 2, 0, 4096);
    EXPECT_GT(sfxtest::tone_amplitude(o, 5000, kRate), 6000.0);
    EXPECT_LT(sfxtest::tone_amplitude(o, 5000, kRate), 6000.0 * 4);
    EXPECT_GT(sfxtest::tone_amplitude(o, 10000, kRate), 100.0);
    ModuleRig low(sparkler_fns, 0);
    low.set(0, 1);
    low.set(1, 1);
    low.apply();
    EXPECT_NEAR(gain_db(low, 200), 0.0, 1.5);
    // A full-scale square at strength 6 never wraps: the sign of the delayed input is kept.
    ModuleRig loud(sparkler_fns, 0);
    loud.set(0, 1);
    loud.set(1, 6);
    loud.apply();
    const auto sq = sfxtest::square(4096, 2, 480, 32767);
    const auto so = loud.run(sq);
    for (size_t i = 1000; i < 4096; ++i) {
        if (i % 240 > 60 && i % 240 < 180) {
            EXPECT_EQ(so[i * 2] > 0, sq[(i - 42) * 2] > 0) << i;
        }
    }
}

using BlockFn = void (*)(void*, GruvPlanes, int32_t*, int32_t*, int32_t);
using FastBlockFn = bool (*)(void*, GruvPlanes, int32_t*, int32_t*, int32_t);

// A module's fast form against its plain one, each with its own state and delay ring, over
// blocks of noise at the engine's 28-bit range, full-scale 32-bit noise, full-scale squares
// high and low, quiet noise, and values whose sums sit right at the 28-bit limits, on every
// plane (the ring's other planes too): the same samples, state, ring and cursor. The
// parameter rows are applied to fresh states in turn.
void expect_forms_agree(const GruvModuleFns& fns, const std::vector<std::vector<int16_t>>& rows,
    BlockFn plain, FastBlockFn fast, const char* name)
{
    constexpr int32_t kLength = 2048;
    for (size_t row = 0; row < rows.size(); ++row) {
        ModuleRig a(fns, 1), b(fns, 1);
        for (ModuleRig* rig : {&a, &b}) {
            for (size_t k = 0; k < rows[row].size(); ++k)
                rig->set(static_cast<int32_t>(k), rows[row][k]);
            rig->apply();
        }
        std::vector<int32_t> ring_a(kLength * kGruvPlanes, 0), ring_b = ring_a;
        const size_t bytes = static_cast<size_t>(fns.get_state_size());
        uint32_t seed = 7u + static_cast<uint32_t>(row);
        int32_t cursor = 5; // the window wraps round the ring's end now and then
        for (int blk = 0; blk < 240; ++blk) {
            int32_t pa[kGruvPlanes][kGruvBlock], pb[kGruvPlanes][kGruvBlock];
            const int kind = blk / 40;
            for (int p = 0; p < kGruvPlanes; ++p)
                for (int32_t i = 0; i < kGruvBlock; ++i) {
                    seed = seed * 1664525u + 1013904223u;
                    const int32_t noise = static_cast<int32_t>(seed);
                    const int32_t square = (i / 5 + p) % 2 ? INT32_MAX : INT32_MIN;
                    // About 100 Hz: the bass filters pass it, and their outputs saturate.
                    const int32_t slow = (blk * kGruvBlock + i) / 240 % 2 ? INT32_MAX : INT32_MIN;
                    // Sums and differences of two planes right at the 28-bit limits.
                    const int32_t edge
                        = ((i >> p) & 1 ? 1 << 26 : -(1 << 26)) - (blk % 2 == 1 && p == 1);
                    const int32_t by_kind[6] = {noise >> 4, noise, square, slow, noise >> 12, edge};
                    pa[p][i] = by_kind[kind];
                }
            std::memcpy(pb, pa, sizeof pa);
            int32_t ca = cursor, cb = cursor;
            plain(a.state(), pa, &ca, ring_a.data(), kLength);
            // The fast form runs exactly where the processor has AVX2; elsewhere only the
            // plain form is left, and there is nothing to compare.
            const bool ran = fast(b.state(), pb, &cb, ring_b.data(), kLength);
            ASSERT_EQ(ran, __builtin_cpu_supports("avx2") != 0) << name;
            if (!ran)
                return;
            ASSERT_EQ(0, std::memcmp(pa, pb, sizeof pa))
                << name << " row " << row << " block " << blk;
            ASSERT_EQ(0, std::memcmp(a.state(), b.state(), bytes))
                << name << " row " << row << " block " << blk;
            ASSERT_EQ(ring_a, ring_b) << name << " row " << row << " block " << blk;
            ASSERT_EQ(ca, cb);
            cursor = (cursor + kGruvBlock) & (kLength - 1);
        }
    }
}

// The enhancer's two forms at the weakest and strongest settings.
TEST(GruvSparkler, VectorAndPlainFormsAgreeExactly)
{
    expect_forms_agree(sparkler_fns, {{1, 0}, {1, 3}, {1, 6}}, sparkler_process_plain,
        sparkler_process_avx2, "enhancer");
}

// The natural bass's two forms across boost frequencies, boosts and levels.
TEST(GruvRumbler, VectorAndPlainFormsAgreeExactly)
{
    expect_forms_agree(rumbler_fns, {{1, 0, 0, 0}, {1, 5, 4, 1}, {1, 23, 6, 6}},
        rumbler_process_plain, rumbler_process_avx2, "natural bass");
}

TEST(GruvRumbler, BoostsBassKeepsMidsAndDelays814)
{
    auto make = [](ModuleRig& rig) {
        rig.set(0, 1);
        rig.set(1, 5);
        rig.set(2, 4);
        rig.set(3, 1);
        rig.apply();
        rumbler_set_level(rig.state(), 32767, 8192);
    };
    ModuleRig rig(rumbler_fns, 0);
    make(rig);
    EXPECT_EQ(rig.delay(), 814);
    EXPECT_GT(gain_db(rig, 60, 4000, 48000), 3.0) << "bass is lifted";
    ModuleRig mid(rumbler_fns, 0);
    make(mid);
    EXPECT_NEAR(gain_db(mid, 3000, 8000), 0.0, 0.3) << "mids pass unchanged, 814 samples late";
    ModuleRig loud(rumbler_fns, 0);
    make(loud);
    const auto sq = sfxtest::square(48000, 2, 96, 32767);
    const auto out = loud.run(sq);
    for (size_t i = 24000; i < 48000; ++i) {
        if (i % 48 > 12 && i % 48 < 36) {
            EXPECT_EQ(out[i * 2] > 0, sq[(i - 814) * 2] > 0) << i;
        }
    }
}

TEST(GruvLatenight, NarrowsTheDynamicRange)
{
    auto level_out = [](double amplitude) {
        ModuleRig rig(latenight_fns, 0);
        rig.set(0, 1);
        rig.set(1, 3);
        rig.set(2, 1);
        rig.apply();
        const auto out = rig.run(sfxtest::sine(48000, 2, 1000, kRate, amplitude));
        return sfxtest::rms(sfxtest::channel(out, 2, 0, 24000));
    };
    const double quiet = level_out(300), loud = level_out(30000);
    EXPECT_GT(quiet, 0.0);
    EXPECT_LT(sfxtest::db(loud / quiet), 40.0 - 10.0) << "40 dB in, at least 10 dB less out";
    EXPECT_LE(loud, 32767.0);
}

} // namespace
