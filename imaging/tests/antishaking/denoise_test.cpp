// Channel denoisers: noise of a synthetic noisy frame lowered by a stated amount while an edge
// stays, uniform planes unchanged, the chroma step threshold, progress reports and their stop,
// and an exhausted arena.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "antishaking.h"
#include "denoise.h"
#include "mmem.h"
#include "../common/test_arena.h"

namespace {

using Arena = imagingtest::Arena<400000>;

double Rms(const std::vector<MByte>& a, const std::vector<double>& truth, int w, int x0, int x1,
    int y0, int y1)
{
    double s = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n) {
            const double d = a[size_t(y) * w + x] - truth[size_t(y) * w + x];
            s += d * d;
        }
    return std::sqrt(s / n);
}

std::vector<MLong> g_reports;
MLong Record(MLong percent, MLong, MDWord stopAt)
{
    g_reports.push_back(percent);
    return g_reports.size() == stopAt ? 1 : 0;
}

} // namespace

TEST(DenoiseTest, NoisyFlatFramesLoseMostOfTheirNoise)
{
    Arena arena;
    const int w = 128, h = 96;
    std::mt19937 rng(8);
    std::normal_distribution<double> noise(0, 5);
    std::vector<double> truth(size_t(w) * h);
    std::vector<MByte> img(truth.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            truth[size_t(y) * w + x] = x < 96 ? 120 : 230; // a flat field and a bright band
            img[size_t(y) * w + x] = MByte(
                std::clamp(int(std::lround(truth[size_t(y) * w + x] + noise(rng))), 0, 255));
        }
    auto luma = img, chroma = img;
    const double before = Rms(img, truth, w, 8, 88, 8, 88);
    ASSERT_EQ(DenoiseYChannel(arena.get(), luma.data(), w, h, w, nullptr), 0);
    const double after = Rms(luma, truth, w, 8, 88, 8, 88);
    EXPECT_LT(after, 0.65 * before) << before << " -> " << after;
    for (int y = 10; y < 80; ++y) // the band next to the field is not blurred into it
        EXPECT_GE(luma[size_t(y) * w + 100], 200);
    // Lines 0 to 2 and the bottom lines are not touched.
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + 3 * w, luma.begin()));
    EXPECT_TRUE(std::equal(img.end() - 5 * w, img.end(), luma.end() - 5 * w));
    ASSERT_EQ(DenoiseCbCrChannel(arena.get(), chroma.data(), w, h, w, nullptr), 0);
    EXPECT_LT(Rms(chroma, truth, w, 8, 88, 8, 88), 0.7 * before);
}

TEST(DenoiseTest, UniformPlanesAndSteepChromaStayAsTheyAre)
{
    Arena arena;
    const int w = 64, h = 40;
    for (MByte v : {0, 77, 255}) {
        std::vector<MByte> p(size_t(w) * h, v), q = p;
        ASSERT_EQ(DenoiseYChannel(arena.get(), p.data(), w, h, w, nullptr), 0);
        EXPECT_EQ(p, q);
        // Chroma means use x 51 >> 10 (a little under / 20): at most one level down.
        ASSERT_EQ(DenoiseCbCrChannel(arena.get(), p.data(), w, h, w, nullptr), 0);
        for (size_t i = 0; i < p.size(); ++i)
            ASSERT_LE(q[i] - p[i], 1) << i;
    }
    // Groups whose window sums differ by 80 (4 levels over 20 samples): chroma unchanged.
    std::vector<MByte> steps(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            steps[size_t(y) * w + x] = MByte(60 + 4 * (x / 4));
    auto kept = steps;
    ASSERT_EQ(DenoiseCbCrChannel(arena.get(), steps.data(), w, h, w, nullptr), 0);
    for (int y = 0; y < h; ++y) // the last group has no right neighbour of its own
        for (int x = 0; x < w - 8; ++x)
            ASSERT_EQ(steps[size_t(y) * w + x], kept[size_t(y) * w + x]) << x << "," << y;
    // Planes too small for the windows come back unchanged.
    std::vector<MByte> tiny(size_t(w) * 9, 3), tinyKept = tiny;
    tiny[5 * w + 20] = 200;
    tinyKept[5 * w + 20] = 200;
    EXPECT_EQ(DenoiseYChannel(arena.get(), tiny.data(), w, 9, w, nullptr), 0);
    EXPECT_EQ(tiny, tinyKept);
}

TEST(DenoiseTest, ProgressReportsStopsAndExhaustion)
{
    Arena arena;
    const int w = 64, h = 80;
    std::vector<MByte> p(size_t(w) * h, 90);
    DENOISE_PROGRESS prog{0, 100, Record, 0};
    g_reports.clear();
    ASSERT_EQ(DenoiseYChannel(arena.get(), p.data(), w, h, w, &prog), 0);
    ASSERT_GE(g_reports.size(), 3u);
    EXPECT_EQ(g_reports[0], 30);
    EXPECT_EQ(g_reports[1], 40);
    EXPECT_EQ(g_reports.back(), 100) << "the closing call";
    // Stopped at the first report: 6, then the closing call.
    prog.userData = 1;
    g_reports.clear();
    EXPECT_EQ(DenoiseCbCrChannel(arena.get(), p.data(), w, h, w, &prog), DENOISE_STOPPED);
    EXPECT_EQ(g_reports.size(), 2u);
    EXPECT_EQ(g_reports.back(), 100);
    // No room for the ring: 4, the plane unchanged, the closing call still made.
    Arena tiny(256);
    std::vector<MByte> noisy(size_t(w) * h);
    std::mt19937 rng(1);
    for (auto& b : noisy)
        b = MByte(100 + rng() % 9);
    auto kept = noisy;
    prog.userData = 0;
    g_reports.clear();
    EXPECT_EQ(DenoiseYChannel(tiny.get(), noisy.data(), w, h, w, &prog), 4);
    EXPECT_EQ(noisy, kept);
    EXPECT_EQ(g_reports, std::vector<MLong>{100});
}

namespace {

std::vector<MByte> NoisyUyvy(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 4);
    std::vector<MByte> img(size_t(2) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int base = x < 3 * w / 4 ? 150 : 40;
            img[size_t(y) * 2 * w + 2 * x + 1]
                = MByte(std::clamp(int(std::lround(base + noise(rng))), 0, 255));
            img[size_t(y) * 2 * w + 4 * (x / 2) + (x & 1 ? 2 : 0)]
                = MByte(120 + (x & 1) * 20 + int(rng() % 3));
        }
    return img;
}

double LumaRms(const std::vector<MByte>& img, int w, int x0, int x1, int y0, int y1, double truth)
{
    double s = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n) {
            const double d = img[size_t(y) * 2 * w + 2 * x + 1] - truth;
            s += d * d;
        }
    return std::sqrt(s / n);
}

} // namespace

TEST(Denoise422Test, SoftHardAndMappedVariants)
{
    Arena arena;
    const int w = 96, h = 48;
    const auto img = NoisyUyvy(w, h, 4);
    auto soft = img;
    ASSERT_EQ(Denoise_YCbCr422(arena.get(), soft.data(), w, h, 2 * w, nullptr, 0, nullptr), 0);
    const double before = LumaRms(img, w, 8, 64, 4, 40, 150),
                 after = LumaRms(soft, w, 8, 64, 4, 40, 150);
    EXPECT_LT(after, 0.6 * before) << before << " -> " << after;
    // Rows 0 to 2 and the last five rows (even height) stay; so does the left block of each row.
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + 3 * 2 * w, soft.begin()));
    EXPECT_TRUE(std::equal(img.end() - 5 * 2 * w, img.end(), soft.end() - 5 * 2 * w));
    for (int y = 3; y < h - 5; ++y)
        EXPECT_TRUE(std::equal(
            img.begin() + y * 2 * w, img.begin() + y * 2 * w + 8, soft.begin() + y * 2 * w));
    // A height of 9 filters nothing.
    auto short9 = NoisyUyvy(w, 9, 5), kept9 = short9;
    ASSERT_EQ(Denoise_YCbCr422(arena.get(), short9.data(), w, 9, 2 * w, nullptr, 0, nullptr), 0);
    EXPECT_EQ(short9, kept9);

    // With an engine record: the mapped variant is the soft one with every byte then mapped once.
    std::vector<MByte> map(768);
    for (int i = 0; i < 256; ++i) {
        map[i] = MByte(255 - i);
        map[256 + i] = MByte(i / 2);
        map[512 + i] = MByte(std::min(255, i + 7));
    }
    DEBLUR_ENGINE e{};
    e.dwSize = 64;
    e.pChannelMap = map.data();
    e.lStripPos = DEBLUR_WHOLE;
    auto mapped = img;
    ASSERT_EQ(Denoise_YCbCr422(arena.get(), mapped.data(), w, h, 2 * w, &e, 1, nullptr), 0);
    EXPECT_EQ(e.pLineState, nullptr);
    int wrong = 0;
    for (size_t i = 0; i < soft.size(); ++i) {
        const int lane = i % 4 == 0 ? 256 : i % 4 == 2 ? 512 : 0;
        wrong += mapped[i] != map[lane + soft[i]];
    }
    EXPECT_EQ(wrong, 0);
    // Hard: flat tiles take the means, other tiles keep their luma exactly.
    auto hard = img;
    int flag = 1;
    ASSERT_EQ(Denoise_YCbCr422(arena.get(), hard.data(), w, h, 2 * w, &e, 0, &flag), 0);
    EXPECT_LT(LumaRms(hard, w, 8, 64, 4, 40, 150), 0.75 * before);
    // No memory: 4 and nothing written.
    Arena tiny(256);
    auto untouched = img;
    EXPECT_EQ(Denoise_YCbCr422(tiny.get(), untouched.data(), w, h, 2 * w, nullptr, 0, nullptr), 4);
    EXPECT_EQ(untouched, img);
}

TEST(DenoiseTest, LumaOfFourTwoZeroFiltersEveryLine)
{
    Arena arena;
    const int w = 96, h = 40;
    std::mt19937 rng(21);
    std::normal_distribution<double> noise(0, 5);
    std::vector<MByte> img(size_t(w) * h);
    std::vector<double> truth(img.size(), 140);
    for (auto& b : img)
        b = MByte(std::clamp(int(std::lround(140 + noise(rng))), 0, 255));
    auto full = img;
    ASSERT_EQ(DenoiseY420_LP(arena.get(), full.data(), w, h, w, nullptr, 100), 0);
    const double before = Rms(img, truth, w, 4, w - 4, 0, h),
                 after = Rms(full, truth, w, 4, w - 4, 0, h);
    EXPECT_LT(after, 0.7 * before) << before << " -> " << after;
    // Strength 0: inside the line pairs (lines 3 to 34) the groups from the second on stay.
    auto none = img;
    ASSERT_EQ(DenoiseY420_LP(arena.get(), none.data(), w, h, w, nullptr, 0), 0);
    for (int y = 3; y <= 34; ++y)
        ASSERT_TRUE(std::equal(
            img.begin() + y * w + 4, img.begin() + (y + 1) * w, none.begin() + y * w + 4))
            << y;
    EXPECT_NE(std::vector<MByte>(none.begin(), none.begin() + w),
        std::vector<MByte>(img.begin(), img.begin() + w))
        << "the single-line passes still filter";
    // A uniform plane stays.
    std::vector<MByte> flat(size_t(w) * h, 99), kept = flat;
    ASSERT_EQ(DenoiseY420_LP(arena.get(), flat.data(), w, h, w, nullptr, 50), 0);
    EXPECT_EQ(flat, kept);
}

TEST(DenoiseTest, PlanarFourTwoZeroChroma)
{
    Arena arena;
    const int lumaW = 128, cw = 64;
    for (int lines : {40, 11}) {
        SCOPED_TRACE(lines);
        std::mt19937 rng(lines);
        std::normal_distribution<double> noise(0, 2);
        std::vector<MByte> img(size_t(cw) * lines);
        std::vector<double> truth(img.size(), 120);
        for (auto& b : img)
            b = MByte(std::clamp(int(std::lround(120 + noise(rng))), 0, 255));
        auto out = img;
        ASSERT_EQ(DenoiseCbCr420_Planar(arena.get(), out.data(), lumaW, lines, cw, nullptr), 0);
        EXPECT_LT(Rms(out, truth, cw, 4, cw - 8, 1, lines),
            0.85 * Rms(img, truth, cw, 4, cw - 8, 1, lines));
    }
    // Steps of 4 levels every two samples (window sums 80 apart): nothing moves.
    std::vector<MByte> steps(size_t(cw) * 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < cw; ++x)
            steps[size_t(y) * cw + x] = MByte(40 + 4 * (x / 2));
    auto kept = steps;
    ASSERT_EQ(DenoiseCbCr420_Planar(arena.get(), steps.data(), lumaW, 20, cw, nullptr), 0);
    EXPECT_EQ(steps, kept);
}

TEST(DenoiseTest, InterleavedFourTwoZeroChroma)
{
    Arena arena;
    const int w = 128, lines = 40;
    std::mt19937 rng(31);
    std::normal_distribution<double> noise(0, 2);
    std::vector<MByte> img(size_t(w) * lines);
    std::vector<double> truth(img.size());
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < w; ++x) {
            truth[size_t(y) * w + x] = x % 2 == 0 ? 110 : 150; // two channels, each flat
            img[size_t(y) * w + x] = MByte(
                std::clamp(int(std::lround(truth[size_t(y) * w + x] + noise(rng))), 0, 255));
        }
    auto out = img;
    ASSERT_EQ(DenoiseCbCr420_LP(arena.get(), out.data(), w, lines, w, nullptr), 0);
    EXPECT_LT(
        Rms(out, truth, w, 8, w - 16, 1, lines), 0.85 * Rms(img, truth, w, 8, w - 16, 1, lines));
    // The channels stay apart: no sample crosses towards the other channel's level.
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_LT(std::abs(out[size_t(y) * w + x] - truth[size_t(y) * w + x]), 12)
                << x << "," << y;
}

TEST(DenoiseTest, LineSumsCoverTheirWindowsWithEdgesRepeated)
{
    // Sums are 16-bit lanes; every test leaves a sentinel (0xFFFF) after the lanes it expects.
    const MByte line[12] = {1, 2, 3, 4, 10, 20, 30, 40, 100, 90, 80, 70};
    // Groups of four bytes: every whole group, only the first below eight bytes, none below four.
    MWord h4[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    CalcSumH4Y(h4, line, 10);
    EXPECT_EQ(h4[0], 10);
    EXPECT_EQ(h4[1], 100);
    EXPECT_EQ(h4[2], 0xFFFF);
    h4[0] = h4[1] = 0xFFFF;
    CalcSumH4Y(h4, line, 7);
    EXPECT_EQ(h4[0], 10);
    EXPECT_EQ(h4[1], 0xFFFF);
    h4[0] = 0xFFFF;
    CalcSumH4Y(h4, line, 3);
    EXPECT_EQ(h4[0], 0xFFFF);

    // H8 of group k: bytes 4k - 2, 4k, 4k + 2, 4k + 4, byte 0 counted twice for group 0; a line of
    // w bytes gives w / 4 - 1 of them, beside all w / 4 H4 sums.
    MWord h4all[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, h8[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    calcSumH4H8Y(h4all, h8, line, 12);
    EXPECT_EQ(std::vector<MWord>(h4all, h4all + 4), (std::vector<MWord>{10, 100, 340, 0xFFFF}));
    EXPECT_EQ(std::vector<MWord>(h8, h8 + 3),
        (std::vector<MWord>{1 + 1 + 3 + 10, 3 + 10 + 30 + 100, 0xFFFF}));
    MWord h8only[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    CalcSumH8Y(h8only, line, 12);
    EXPECT_EQ(std::vector<MWord>(h8only, h8only + 3), std::vector<MWord>(h8, h8 + 3));

    // Planar chroma (luma width 12, six samples): samples 2t - 2 ... 2t + 1, the first repeated.
    MWord planar[4] = {0, 0, 0, 0xFFFF};
    CalcSum420Planar_CbCr(planar, line, 12);
    EXPECT_EQ(planar[0], 1 + 1 + 1 + 2);
    EXPECT_EQ(planar[1], 1 + 2 + 3 + 4);
    EXPECT_EQ(planar[2], 3 + 4 + 10 + 20);
    EXPECT_EQ(planar[3], 0xFFFF);

    // Interleaved chroma (Cb Cr Cb Cr words): per channel the samples of this word and the one
    // before; before the first word, two copies of its first sample pair. Twelve bytes give two
    // words of sums, low lane the even bytes.
    MWord lp[6] = {0, 0, 0, 0, 0xFFFF, 0xFFFF};
    CalcSum20LP(lp, line, 12);
    EXPECT_EQ(lp[0], 1 + 1 + 1 + 3);
    EXPECT_EQ(lp[1], 2 + 2 + 2 + 4);
    EXPECT_EQ(lp[2], 1 + 3 + 10 + 30);
    EXPECT_EQ(lp[3], 2 + 4 + 20 + 40);
    EXPECT_EQ(lp[4], 0xFFFF);
    EXPECT_EQ(lp[5], 0xFFFF);
    // Two lanes to a 32-bit word, the low half first.
    MDWord word;
    std::memcpy(&word, lp, 4);
    EXPECT_EQ(word, MDWord(1 + 1 + 1 + 3) | MDWord(2 + 2 + 2 + 4) << 16);
}

namespace {

std::vector<MByte> Row(std::initializer_list<std::pair<int, MByte>> groups)
{
    std::vector<MByte> r;
    for (const auto& g : groups)
        r.insert(r.end(), size_t(g.first), g.second);
    return r;
}

} // namespace

TEST(DenoiseTest, LumaLineRulesFollowTheirWindows)
{
    // Pair rule over 20 bytes (groups 1 to 3): group 1 has means within a level (d = 0), so its
    // pixels go halfway to m = 100; group 2 has d = 30 and l = 100 - 12 + 30 + 0 = 118, so
    // p' = (p x 138 + 100 x 118) >> 8; group 3 has d = |1200 - 960| = 240, l above 235: kept.
    const MWord small[5] = {1200, 1200, 1230, 1200, 1200};
    const MWord large[5] = {1600, 1600, 1600, 1280, 1600};
    std::vector<MByte> above(20, 140), line(20, 60);
    DenoiseYChannel_Oneline(above.data(), line.data(), small, large, 20);
    EXPECT_EQ(above, Row({{4, 140}, {4, 120}, {4, (140 * 138 + 11800) >> 8}, {8, 140}}));
    EXPECT_EQ(line, Row({{4, 60}, {4, 80}, {4, (60 * 138 + 11800) >> 8}, {8, 60}}));

    // Single 4:2:0 line over 16 bytes: group 1 (d = 0, g = 0, m = 100) takes weight 50, group 2
    // (B = 1700: m = 106, d = |2400 - 850 - 1700| = 150) weight 128.
    const MWord s2[4] = {1200, 1200, 1200, 1200}, l2[4] = {1600, 1600, 1700, 1600};
    std::vector<MByte> one(16, 60);
    DenoiseY420_LP_Oneline(one.data(), s2, l2, 16);
    EXPECT_EQ(one,
        Row({{4, 60}, {4, (60 * 50 + 100 * 206) >> 8}, {4, (60 * 128 + 106 * 128) >> 8}, {4, 60}}));
}

TEST(DenoiseTest, LumaPairsOfThePlaneTakeTheWindowsOfUnfilteredLines)
{
    // The pair (L - 1, L) is filtered with small = H4 of lines L - 2, L, L + 2 and large = H8 of
    // lines L - 4 to L + 2 (every second line), all taken before any line was filtered: the pair
    // rule called with those windows on the original lines gives the plane's rows.
    Arena arena;
    const int w = 48, h = 20;
    std::mt19937 rng(5);
    std::vector<MByte> img(size_t(w) * h);
    for (auto& b : img)
        b = MByte(100 + rng() % 13);
    auto whole = img;
    ASSERT_EQ(DenoiseYChannel(arena.get(), whole.data(), w, h, w, nullptr), 0);
    auto row = [&](std::vector<MByte>& v, int r) { return v.data() + size_t(r) * w; };
    for (int L : {4, 6, 8}) {
        SCOPED_TRACE(L);
        std::vector<MWord> small(w / 4, 0), large(w / 4, 0), h4(w / 4), h8(w / 4);
        for (int l = L - 4; l <= L + 2; l += 2) {
            calcSumH4H8Y(h4.data(), h8.data(), row(img, l), w);
            for (int k = 0; k < w / 4; ++k) {
                if (l >= L - 2)
                    small[k] = MWord(small[k] + h4[k]);
                if (k < w / 4 - 1)
                    large[k] = MWord(large[k] + h8[k]);
            }
        }
        auto pair = img;
        DenoiseYChannel_Oneline(row(pair, L - 1), row(pair, L), small.data(), large.data(), w);
        for (int r = L - 1; r <= L; ++r)
            EXPECT_TRUE(std::equal(row(pair, r), row(pair, r) + w, row(whole, r))) << r;
    }
}

TEST(DenoiseTest, LumaLinePairOfFourTwoZeroMovesGroupZeroAndTheTail)
{
    // 18 bytes: groups 0 to 3 and two bytes beyond. small = 1200, 1200, 1260, 1200 and large =
    // 1600, 1600, 1760, 1600. Group 0: d = 0, g = |1260 - 1200| = 60, m0 = 100, weight 80.
    // Group 1: d = 0, g = 2 x 60, weight max(floor, 124), both halves towards (100 + 100) >> 1.
    // Group 2: d = 120, g = 0, weight max(floor, 124), first half towards (100 + 110) >> 1,
    // second half towards 110. Bytes 12 to 17 keep the last weight and the last first-half mean.
    const MWord small[4] = {1200, 1200, 1260, 1200}, large[4] = {1600, 1600, 1760, 1600};
    struct Case {
        MLong strength;
        MByte pixel;
    };
    for (const Case c : {Case{50, 60}, Case{50, 200}, Case{0, 200}}) {
        SCOPED_TRACE(c.strength);
        const int wt = c.strength == 0 ? 256 : 156; // the floor 256 - 2 x strength
        auto to = [&](int mean, int weight) {
            return MByte((c.pixel * weight + mean * (256 - weight)) >> 8);
        };
        std::vector<MByte> above(18, c.pixel), line(18, c.pixel);
        DenoiseY420_LP_Twoline(above.data(), line.data(), small, large, 18, c.strength);
        const auto expected = Row({{4, to(100, 80)}, {4, to(100, wt)}, {2, to(105, wt)},
            {2, to(110, wt)}, {6, to(105, wt)}});
        EXPECT_EQ(above, expected);
        EXPECT_EQ(line, expected);
    }
}

TEST(DenoiseTest, ChromaLineRulesFilterThreeLinesAStrideApart)
{
    // Three lines of 16 bytes 24 bytes (6 words) apart; the bytes between them stay.
    struct Case {
        MWord window[4];
        MByte group1, group2; // the results of groups 1 and 2 from 120
    } cases[] = {
        // Window sums 80 apart: not filtered; 20 apart: towards m = 2080 x 51 >> 10 = 103.
        {{2000, 2000, 2080, 2100}, 120, (120 + 103) >> 1},
        // 79 apart still filters (m = 2000 x 51 >> 10 = 99).
        {{2000, 2000, 2079, 2100}, (120 + 99) >> 1, (120 + 103) >> 1},
    };
    for (const Case& c : cases) {
        std::vector<MByte> plane(24 * 3, 120);
        DenoiseCbCrChannel_Oneline(plane.data(), 6, c.window, 16);
        for (int l = 0; l < 3; ++l) {
            const std::vector<MByte> got(plane.begin() + 24 * l, plane.begin() + 24 * l + 24);
            EXPECT_EQ(got, Row({{4, 120}, {4, c.group1}, {4, c.group2}, {12, 120}})) << l;
        }
    }

    // Planar: luma width 16 (pairs 0 and 1 of an 8-sample line), lines 5 units (10 bytes) apart.
    // Pair 0: windows equal, towards m = 1000 x 51 >> 10 = 49; pair 1: 80 apart, kept.
    const MWord planarWindow[4] = {1000, 1000, 1080, 1080};
    std::vector<MByte> planar(10 * 3, 150);
    DenoiseCbCr420_Planar_OneLine(planar.data(), 5, 16, planarWindow);
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(std::vector<MByte>(planar.begin() + 10 * l, planar.begin() + 10 * l + 10),
            Row({{2, (150 + 49) >> 1}, {8, 150}}))
            << l;

    // Interleaved: width 16 (words 0 and 1, per channel), lines 5 words apart. The block holds
    // S from lane 0 and G from lane 2 x 16. Channel 0 of word 0: |2010 - 2000| + 4 x 7 = 38, below
    // 40: towards m = 2010 x 51 >> 10 = 100; channel 1 of word 0: 0 + 4 x 10 = 40: kept; word 1:
    // channel 0 (0 + 0) filtered, channel 1 (|3040 - 3000| = 40) kept.
    std::vector<MWord> block(64, 0);
    const MWord S[6] = {2000, 3000, 2010, 3000, 2010, 3040};
    std::copy(S, S + 6, block.begin());
    block[32 + 2] = 7;
    block[32 + 3] = 10;
    std::vector<MByte> lp(20 * 3, 150);
    DenoiseCbCr420_LP_OneLine(lp.data(), 5, 16, block.data());
    const MByte f = (150 + 100) >> 1;
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(std::vector<MByte>(lp.begin() + 20 * l, lp.begin() + 20 * l + 20),
            (std::vector<MByte>{f, 150, f, 150, f, 150, f, 150, 150, 150, 150, 150, 150, 150, 150,
                150, 150, 150, 150, 150}))
            << l;
}

TEST(Denoise422Test, MappedLinePairStepTakesTheWindowsOfItsPair)
{
    // The pair (3, 4) of a whole image is filtered with the H4 window of lines 2, 4, 6 and the H8
    // and C8 windows of lines 0, 2, 4, 6; the step called on its own with those windows gives
    // the driver's rows, and its left four pixels are only mapped.
    Arena arena;
    const int w = 64, h = 24;
    const auto img = NoisyUyvy(w, h, 8);
    std::vector<MByte> map(768);
    for (int i = 0; i < 256; ++i) {
        map[i] = MByte(255 - i);
        map[256 + i] = MByte(i / 2);
        map[512 + i] = MByte(std::min(255, i + 7));
    }
    DEBLUR_ENGINE e{};
    e.dwSize = 64;
    e.pChannelMap = map.data();
    e.lStripPos = DEBLUR_WHOLE;
    auto whole = img;
    ASSERT_EQ(Denoise_YCbCr422(arena.get(), whole.data(), w, h, 2 * w, &e, 1, nullptr), 0);

    const int words = w / 2 + 2;
    std::vector<std::vector<MLong>> h4(7, std::vector<MLong>(words)), h8 = h4, c8 = h4;
    for (int line = 0; line <= 6; line += 2)
        CalcYCbCrH8H4_YCbCr422_OneLine(img.data() + size_t(line) * 2 * w, h4[line].data(),
            h8[line].data(), c8[line].data(), w);
    std::vector<MLong> wh4(words), wh8(words), wc8(words), ring(words);
    for (int j = 0; j < words; ++j) {
        wh4[j] = h4[2][j] + h4[4][j] + h4[6][j];
        wh8[j] = h8[0][j] + h8[2][j] + h8[4][j] + h8[6][j];
        wc8[j] = c8[0][j] + c8[2][j] + c8[4][j] + c8[6][j];
    }
    auto pair = img;
    MByte* up = pair.data() + size_t(3) * 2 * w;
    Denoise_Mapping_YCbCr422_OneLine(
        up, wh8.data(), wh4.data(), wc8.data(), w, 2 * w, ring.data(), ring.data(), map.data());
    for (int row = 3; row <= 4; ++row) {
        SCOPED_TRACE(row);
        const size_t at = size_t(row) * 2 * w;
        EXPECT_TRUE(std::equal(pair.begin() + at, pair.begin() + at + 2 * w, whole.begin() + at));
        for (int b = 0; b < 8; ++b) {
            const int lane = b % 4 == 0 ? 256 : b % 4 == 2 ? 512 : 0;
            EXPECT_EQ(pair[at + b], map[lane + img[at + b]]);
        }
    }
    // The rows outside the pair are not touched.
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + 3 * 2 * w, pair.begin()));
    EXPECT_TRUE(std::equal(img.begin() + 5 * 2 * w, img.end(), pair.begin() + 5 * 2 * w));
}
