// The equaliser plug-in: the fixed-point cascade against the frequency response of its own
// coefficient tables, the selection rules per sample rate and device, saturation at full
// scale and smooth preset switches through the host API.
#include "zjeq_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <vector>

#include "signal_util.h"
#include "vexa_mgr_api.h"
#include "zjeq_filter.h"

namespace {

using sfxtest::channel;

constexpr int kBlock = 1024;
int16_t scratch[2048];

// Response of a section list in dB at hz, from the Q14 table values themselves.
double table_gain_db(const EqSection* s, int n, double hz, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / rate);
    std::complex<double> h = 1;
    for (int i = 0; i < n; i++) {
        const double b0 = s[i].b0, b1 = s[i].b1, b2 = s[i].b2, a1 = s[i].a1, a2 = s[i].a2;
        const std::complex<double> num = (b0 + b1 * z1 + b2 * z1 * z1) / 16384.0;
        const std::complex<double> den = 1.0 - (a1 * z1 + a2 * z1 * z1) / 16384.0;
        h *= num / den;
    }
    return sfxtest::db(std::abs(h));
}

class ZjEqTest : public ::testing::Test {
protected:
    void start(int32_t rate, int32_t device, int32_t channels = 2)
    {
        config = VexaSetConfig{};
        config.frameLength = kBlock;
        config.channels = channels;
        config.sampleRate = rate;
        config.device = device;
        config.layout = 1;
        config.content = 1;
        VexaApi_Func* ops = vexaApi_ZjEq_PlugIn();
        ASSERT_EQ(1, ops->InitParams(&config));
        ASSERT_EQ(1, ops->Init());
    }
    // Runs the whole buffer block by block with one sub-effect.
    void run(std::vector<int16_t>& pcm, int32_t subEffect)
    {
        const int frames = static_cast<int>(pcm.size()) / config.channels;
        for (int done = 0; done + kBlock <= frames; done += kBlock) {
            ASSERT_EQ(1, vexaApi_ProcessParams_ZjEq(&config, subEffect, kBlock));
            ASSERT_EQ(1, vexaApi_Process_ZjEq(&pcm[done * config.channels], scratch));
        }
    }
    VexaSetConfig config;
};

// Each preset sub-effect, measured on sines after the filter settled, against its table.
TEST_F(ZjEqTest, PresetGainsFollowTheirTablesAt44100)
{
    struct Case {
        int32_t subEffect;
        const EqSection* table;
        int sections;
    };
    const Case cases[] = {{1, OAEP_ACOUSTIC_Coeff_44100, 3}, {2, OAEP_BASSBOOSTER_Coeff_44100, 1},
        {5, OAEP_DEEP_Coeff_44100, 3}, {10, OAEP_PIANO_Coeff_44100, 4},
        {14, OAEP_ROCK_Coeff_44100, 3}, {15, OAEP_TREBLEBOOSTER_Coeff_44100, 3},
        {16, OAEP_VOCALBOOSTER_Coeff_44100, 3}};
    for (const Case& c : cases) {
        for (double hz : {100.0, 1000.0, 3000.0, 10000.0}) {
            start(44100, 2);
            std::vector<int16_t> pcm = sfxtest::sine(16 * kBlock, 2, hz, 44100, 4000);
            run(pcm, c.subEffect);
            const double measured = sfxtest::db(
                sfxtest::tone_amplitude(channel(pcm, 2, 1, 8 * kBlock, 16 * kBlock), hz, 44100)
                / 4000);
            EXPECT_NEAR(table_gain_db(c.table, c.sections, hz, 44100), measured, 0.3)
                << "sub-effect " << c.subEffect << " at " << hz << " Hz";
        }
    }
    // The bass booster's own figures: about +5.8 dB at 100 Hz, flat at 10 kHz.
    EXPECT_NEAR(5.8, table_gain_db(OAEP_BASSBOOSTER_Coeff_44100, 1, 100, 44100), 0.1);
}

TEST_F(ZjEqTest, CompensationTableFollowsDeviceAndRate)
{
    struct Case {
        int32_t rate, device;
        const EqSection* table;
        int sections;
    };
    const Case cases[]
        = {{44100, 1, Eq_Section_Filter_SP_44100, 8}, {8000, 1, Eq_Section_Filter_SP_8000, 6},
            {22050, 2, Eq_Section_Filter_HS_22050, 7}, {48000, 3, Eq_Section_Filter_HS_48000, 8}};
    for (const Case& c : cases) {
        start(c.rate, c.device);
        ASSERT_EQ(1, vexaApi_ProcessParams_ZjEq(&config, 11, 32));
        EXPECT_EQ(c.table, Eq_Section_Filter) << c.rate;
        EXPECT_EQ(c.sections, numEqSections) << c.rate;
    }
    // Measured through the filter: the high-pass part removes 40 Hz at 44100.
    start(44100, 1);
    std::vector<int16_t> pcm = sfxtest::sine(16 * kBlock, 2, 40, 44100, 8000);
    run(pcm, 11);
    const double measured = sfxtest::db(
        sfxtest::tone_amplitude(channel(pcm, 2, 0, 8 * kBlock, 16 * kBlock), 40, 44100) / 8000);
    EXPECT_NEAR(table_gain_db(Eq_Section_Filter_SP_44100, 8, 40, 44100), measured, 0.5);
    EXPECT_LT(measured, -10);
}

TEST_F(ZjEqTest, PresetsAtOtherRatesKeepTheCurrentList)
{
    // Right after start at 32000 Hz a preset selects nothing: bit-exact pass, also when the
    // stream before ran a preset at 44100 Hz (a start does not inherit its sections).
    start(44100, 1);
    std::vector<int16_t> before = sfxtest::sine(kBlock, 2, 500, 44100, 12000);
    run(before, 2);
    ASSERT_NE(nullptr, Eq_Section_Filter);
    start(32000, 1);
    std::vector<int16_t> pcm = sfxtest::sine(4 * kBlock, 2, 500, 32000, 12000);
    const std::vector<int16_t> input = pcm;
    run(pcm, 2);
    EXPECT_EQ(input, pcm);
    // At 22050 Hz a preset after the compensation keeps the compensation running.
    start(22050, 1);
    ASSERT_EQ(1, vexaApi_ProcessParams_ZjEq(&config, 11, 32));
    ASSERT_EQ(1, vexaApi_ProcessParams_ZjEq(&config, 14, 32));
    EXPECT_EQ(Eq_Section_Filter_SP_22050, Eq_Section_Filter);
    EXPECT_EQ(7, numEqSections);
}

TEST_F(ZjEqTest, FullScaleStepThroughBassBoosterSaturates)
{
    start(44100, 1, 1);
    std::vector<int16_t> pcm(4 * kBlock, 32767);
    run(pcm, 2);
    EXPECT_EQ(32767, pcm[0]);
    for (int16_t s : pcm)
        ASSERT_GT(s, 0); // never wraps to negative
    // A full-scale square through the loudest preset never flips sign on a plateau.
    start(44100, 2);
    std::vector<int16_t> sq = sfxtest::square(8 * kBlock, 2, 200);
    run(sq, 4); // dance: +6 dB low shelf
    for (size_t i = 2 * 2000; i < sq.size(); i += 2) {
        const bool high = (i / 2) % 200 < 100;
        if ((i / 2) % 100 < 10)
            continue; // edges ring
        ASSERT_EQ(high, sq[i] > 0) << "frame " << i / 2;
    }
}

// The eight-lane pipeline (taken where wide vector units make it faster) and its 256-bit form
// give the plain pass's samples and filter history exactly, for every section count it takes, loud input
// that saturates included, across calls of uneven length.
TEST(ZjEqLanes, PipelineEqualsThePlainPassSampleForSample)
{
    const EqSection* lists[]
        = {OAEP_ACOUSTIC_Coeff_44100, OAEP_PIANO_Coeff_44100, Eq_Section_Filter_SP_44100};
    const int counts[] = {3, 4, 8};
    for (int list = 0; list < 3; list++) {
        Eq_Section_Filter = lists[list];
        for (int n = 1; n <= counts[list]; n++) {
            numEqSections = static_cast<int16_t>(n);
            std::vector<int16_t> l(3000), r(3000);
            uint32_t seed = 12345u + static_cast<uint32_t>(n);
            for (size_t i = 0; i < l.size(); i++) {
                seed = seed * 1664525u + 1013904223u;
                l[i] = static_cast<int16_t>(seed >> 16);
                r[i] = static_cast<int16_t>(i % 64 < 32 ? 32767 : -32768);
            }
            std::vector<int16_t> pl = l, pr = r;
            EqHistory lanesL[kEqMaxSections], lanesR[kEqMaxSections];
            std::memset(OAEP_Data_L, 0, sizeof OAEP_Data_L);
            std::memset(OAEP_Data_R, 0, sizeof OAEP_Data_R);
            for (int at = 0, len = 1; at < 3000; at += len, len = len * 3 + 1) {
                const int take = std::min(len, 3000 - at);
                OAEP_acoustCompModOpLR_Lanes(&l[at], &r[at], take);
            }
            std::memcpy(lanesL, OAEP_Data_L, sizeof lanesL);
            std::memcpy(lanesR, OAEP_Data_R, sizeof lanesR);
            // The 256-bit form over calls of other lengths: it runs exactly where the processor
            // has AVX2, and declines (leaving the plain forms) elsewhere.
            const bool avx2 = __builtin_cpu_supports("avx2") != 0;
            std::vector<int16_t> al = pl, ar = pr;
            std::memset(OAEP_Data_L, 0, sizeof OAEP_Data_L);
            std::memset(OAEP_Data_R, 0, sizeof OAEP_Data_R);
            for (int at = 0, len = 2; at < 3000; at += len, len = len * 2 + 3) {
                const int take = std::min(len, 3000 - at);
                ASSERT_EQ(avx2, OAEP_acoustCompModOpLR_Avx2(&al[at], &ar[at], take));
            }
            if (avx2) {
                ASSERT_EQ(al, l) << "left through the 256-bit form, " << n << " sections";
                ASSERT_EQ(ar, r) << "right through the 256-bit form, " << n << " sections";
                for (int s = 0; s < n; s++) {
                    EXPECT_EQ(OAEP_Data_L[s].y1, lanesL[s].y1);
                    EXPECT_EQ(OAEP_Data_L[s].y2, lanesL[s].y2);
                    EXPECT_EQ(OAEP_Data_R[s].x1, lanesR[s].x1);
                    EXPECT_EQ(OAEP_Data_R[s].x2, lanesR[s].x2);
                }
            }
            // The form the processor gets (either one) from the same start.
            std::vector<int16_t> cl = pl, cr = pr;
            std::memset(OAEP_Data_L, 0, sizeof OAEP_Data_L);
            std::memset(OAEP_Data_R, 0, sizeof OAEP_Data_R);
            OAEP_acoustCompModOpLR(cl.data(), cr.data(), 1000);
            OAEP_acoustCompModOpLR(cl.data() + 1000, cr.data() + 1000, 2000);
            ASSERT_EQ(l, cl) << "left through the chosen form, " << n << " sections";
            ASSERT_EQ(r, cr) << "right through the chosen form, " << n << " sections";
            std::memset(OAEP_Data_L, 0, sizeof OAEP_Data_L);
            std::memset(OAEP_Data_R, 0, sizeof OAEP_Data_R);
            OAEP_acoustCompModOpL(pl.data(), 3000);
            OAEP_acoustCompModOpR(pr.data(), 3000);
            ASSERT_EQ(pl, l) << "left, " << n << " sections";
            ASSERT_EQ(pr, r) << "right, " << n << " sections";
            for (int s = 0; s < n; s++) {
                EXPECT_EQ(OAEP_Data_L[s].y1, lanesL[s].y1);
                EXPECT_EQ(OAEP_Data_R[s].x2, lanesR[s].x2);
            }
        }
    }
    InitZJEQ();
}

TEST_F(ZjEqTest, MonoPlanarAndUnexpectedChannelCounts)
{
    start(44100, 1, 1);
    std::vector<int16_t> mono = sfxtest::sine(8 * kBlock, 1, 100, 44100, 4000);
    run(mono, 2);
    EXPECT_NEAR(5.8,
        sfxtest::db(sfxtest::tone_amplitude(channel(mono, 1, 0, 4 * kBlock, 8 * kBlock), 100, 44100)
            / 4000),
        0.3);

    // Planar stereo: the halves are filtered separately, in place.
    start(44100, 1);
    config.layout = 2;
    std::vector<int16_t> planar(2 * kBlock, 0);
    planar[0] = 10000; // impulse on the left half only
    ASSERT_EQ(1, vexaApi_ProcessParams_ZjEq(&config, 2, kBlock));
    ASSERT_EQ(1, vexaApi_Process_ZjEq(planar.data(), scratch));
    EXPECT_NE(0, planar[1]);
    for (int i = kBlock; i < 2 * kBlock; i++)
        ASSERT_EQ(0, planar[i]);

    config.channels = 3;
    ASSERT_EQ(1, vexaApi_ProcessParams_ZjEq(&config, 2, 32));
    EXPECT_EQ(0, vexaApi_Process_ZjEq(planar.data(), scratch));
    EXPECT_EQ(0, vexaApi_Process_ZjEq(nullptr, scratch));
}

TEST(ZjEqApi, PresetSwitchesMidStreamDoNotClick)
{
    ASSERT_EQ(1, Vexa_Mgr_API_Init(2, 2, 2, 44100));
    const int frames = 44100;
    std::vector<int16_t> pcm = sfxtest::sine(frames, 2, 1000, 44100, 8000);
    // Three-section presets back to back: the section histories carry over, so only the
    // change of coefficients shows. (Sections the previous list did not run keep stale
    // histories, so switches from shorter lists or from another effect are not covered.)
    const int effects[] = {2, 4, 7, 8, 9, 17, 18, 21};
    int done = 0, k = 0;
    while (done < frames) {
        const int n = std::min(1000 + 37 * k, frames - done);
        ASSERT_EQ(1, Vexa_Mgr_API_Processing(&pcm[done * 2], n, effects[k % 8], 2));
        done += n;
        k++;
    }
    // A 1 kHz sine of 8000 moves at most ~1140 per sample, ~1600 with +3 dB; a switch adds a
    // short transient well below the signal, where a click would jump by the full amplitude.
    EXPECT_LT(sfxtest::max_step(channel(pcm, 2, 0, 64, frames)), 3000);
    EXPECT_EQ(Vexa_Mgr_API_DeInit(), 1);
}

} // namespace
