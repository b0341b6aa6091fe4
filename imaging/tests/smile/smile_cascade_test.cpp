// Smile cascades: loading model blobs, the scaled tables, and window evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "smile_models.h"
#include "smile_search.h"
#include "smile_test_util.h"

using namespace smile_test;

namespace {

// Corner offset of (x, y) in the 73-wide tables.
MLong At(MLong x, MLong y) { return y * 73 + x; }

// A feature subtracts one weighted rectangle sum from another, so a constant picture must give
// exactly 0. If rounding at some scale left the weighted areas unequal, brightness alone would
// shift the result, and the assertion names that scale and classifier.
TEST(SmileModel, BuiltInModelsLoadAndEveryFeatureIsZeroOnFlatGrey)
{
    Arena arena(8 << 20);
    Tables t;
    t.Paint([](MLong, MLong) { return 93; });
    const struct {
        const MByte* blob;
        MLong size;
    } models[] = {{cascSmile26, cascSmile26Size}, {cascSmile27, cascSmile27Size},
        {cascSmile28, cascSmile28Size}, {cascSmile30, cascSmile30Size},
        {cascKidSmileOnly32, cascKidSmileOnly32Size}};
    for (const auto& m : models) {
        MLong four = SmileCascadeBytes(m.blob, m.size, 4),
              five = SmileCascadeBytes(m.blob, m.size, 5);
        ASSERT_GT(four, 0);
        SmileCascade* c = Prepared(m.blob, m.size, t, arena.handle);
        ASSERT_NE(c, nullptr);
        // Asking for one more scale must enlarge the allocation by exactly one scaled table, which
        // ties the size calculation to the layout the loader really uses.
        EXPECT_EQ(five - four, c->tableBytes);
        for (MLong s = 0; s < 5; s++) {
            // The corners held in the classifiers belong to the selected scale, so selection has
            // to come before the window check and the feature reads.
            Select(c, s);
            // The grid's farthest window still reads inside the tables.
            SmileGrid grid;
            SmileGridOf(s, &grid);
            EXPECT_TRUE(SmileWindowInside(
                c, grid.columns[grid.columnCount - 1], grid.rows[grid.rowCount - 1]));
            for (MLong i = 0; i < c->classifierCount; i++)
                ASSERT_EQ(SmileFeatureValue(&c->classifiers[i], t.sumPixels.data(), At(3, 5)), 0)
                    << "scale " << s << " classifier " << i;
        }
    }
}

TEST(SmileModel, NormalisationWindowsOfTheFiveScales)
{
    Arena arena;
    Tables t;
    std::vector<MByte> blob = Blob({{-5, {{1, {{7, 8, 6, 4}, {7, 9, 6, 2}}}}}});
    SmileCascade* c = Prepared(blob.data(), static_cast<MLong>(blob.size()), t, arena.handle);
    ASSERT_NE(c, nullptr);
    // Each area is width times height of the normalisation rectangle: 27 x 18 = 486, 31 x 21 =
    // 651, 36 x 24 = 864, 42 x 28 = 1176, 48 x 32 = 1536.
    const MLong areas[5] = {486, 651, 864, 1176, 1536};
    const MLong first[5] = {2, 2, 2, 2, 3};
    const MLong widths[5] = {27, 31, 36, 42, 48};
    for (MLong s = 0; s < 5; s++) {
        // scaleArea holds all five scales at once and needs no selection, while area and
        // normCorners are read only after Select has switched to scale s.
        EXPECT_EQ(c->scaleArea[s], areas[s]);
        Select(c, s);
        EXPECT_EQ(c->area, areas[s]);
        // Entries 4 and 5 are the top left and top right corners, so their distance is the
        // rectangle's width. The right corner is exclusive: first + width, not first + width - 1.
        EXPECT_EQ(c->normCorners[4], At(first[s], first[s])) << s;
        EXPECT_EQ(c->normCorners[5], At(first[s] + widths[s], first[s])) << s;
    }
}

TEST(SmileModel, ScaledRectanglesFollowTheKindRules)
{
    Arena arena;
    Tables t;
    std::vector<MByte> blob = Blob({{-5,
        {{1, {{7, 8, 6, 4}, {7, 9, 6, 2}}}, {2, {{0, 0, 9, 2}, {3, 0, 3, 2}}},
            {3, {{2, 2, 4, 6}, {2, 2, 2, 3}, {4, 5, 2, 3}}}, {4, {{1, 1, 2, 5}, {8, 1, 5, 2}}}}}});
    SmileCascade* c = Prepared(blob.data(), static_cast<MLong>(blob.size()), t, arena.handle);
    ASSERT_NE(c, nullptr);
    // The table is fixed point with 24 fraction bits: 25516048 / 2^24 = 1.520875, which is 1.15
    // cubed. Scale 0 therefore starts at entry 3.
    EXPECT_EQ(factorTable115[3], 25516048);
    Select(c, 0); // factor 1.520875
    // Turns corner offsets back into x, y, width and height. Corner 0 is top left, 1 top right and
    // 2 bottom left, and a step of 73 is one row down.
    auto rect = [](const MLong* corners) {
        return std::vector<MLong>{corners[0] % 73, corners[0] / 73, corners[1] - corners[0],
            (corners[2] - corners[0]) / 73};
    };
    const MLong* k1 = c->classifiers[0].corners;
    // Kind 1 rounds each number by itself: 7 * 1.520875 = 10.65 gives 11, 8 gives 12.17 and so 12,
    // 6 gives 9 and 4 gives 6.
    EXPECT_EQ(rect(k1), (std::vector<MLong>{11, 12, 9, 6})); // weight -1 rectangle first
    EXPECT_EQ(rect(k1 + 4), (std::vector<MLong>{11, 14, 9, 3}));
    const MLong* k2 = c->classifiers[1].corners; // middle third by columns
    // The third is scaled first (3 gives 4.56, so 5) and the outer width is three times that, 15.
    // Scaling 9 directly would give 14, and the areas would no longer cancel on flat grey.
    EXPECT_EQ(rect(k2 + 4), (std::vector<MLong>{5, 0, 5, 3}));
    EXPECT_EQ(rect(k2), (std::vector<MLong>{0, 0, 15, 3}));
    const MLong* k3 = c->classifiers[2].corners;
    // The two quarters are rounded to 3 x 5 and the outer rectangle is twice that in both
    // directions, 6 x 10. Scaling its height of 6 directly would give 9. The second quarter starts
    // where the first ends, at (3 + 3, 3 + 5).
    EXPECT_EQ(rect(k3 + 4), (std::vector<MLong>{3, 3, 3, 5}));
    EXPECT_EQ(rect(k3 + 8), (std::vector<MLong>{6, 8, 3, 5}));
    EXPECT_EQ(rect(k3), (std::vector<MLong>{3, 3, 6, 10}));
    const MLong* k4 = c->classifiers[3].corners; // transposed sizes stay transposed
    // Both rectangles cover 24 pixels, 8 x 3 against 3 x 8, so they still balance after rounding.
    EXPECT_EQ(rect(k4 + 4), (std::vector<MLong>{12, 2, 8, 3}));
    EXPECT_EQ(rect(k4), (std::vector<MLong>{2, 2, 3, 8}));
}

TEST(SmileModel, MalformedBlobsAreRefused)
{
    Arena arena;
    Tables t;
    std::vector<MByte> good = Blob({{-5, {{1, {{7, 8, 6, 4}, {7, 9, 6, 2}}}}}});
    // Takes the blob by value, so every call works on its own copy and the good one stays intact
    // for the next case.
    auto load = [&](std::vector<MByte> b) {
        return afLoadHidScaledHaarCascade(b.data(), static_cast<MLong>(b.size()), 5, arena.handle);
    };
    EXPECT_NE(load(good), nullptr);
    EXPECT_EQ(load(std::vector<MByte>(good.begin(), good.end() - 1)), nullptr);
    EXPECT_EQ(load(Blob({{-5, {{1, {{7, 8, 6, 4}, {7, 9, 6, 2}}}}}}, 24, 12)), nullptr);
    // This copy and the next differ from the accepted blob in a single byte, so nothing else can
    // cause the refusal.
    std::vector<MByte> wrongTable = good;
    wrongTable[12] ^= 4;
    EXPECT_EQ(load(wrongTable), nullptr);
    std::vector<MByte> wrongCount = good;
    wrongCount[24] = 2;
    EXPECT_EQ(load(wrongCount), nullptr);
    EXPECT_EQ(
        afLoadHidScaledHaarCascade(good.data(), static_cast<MLong>(good.size()), 9, arena.handle),
        nullptr);
    EXPECT_EQ(afLoadHidScaledHaarCascade(nullptr, 100, 5, arena.handle), nullptr);
    // A middle third whose outer rectangle would start left of the window.
    std::vector<MByte> outside = Blob({{-5, {{2, {{0, 0, 9, 2}, {0, 0, 3, 2}}}}}});
    // Loading succeeds because the outer rectangle is only derived when the tables are scaled.
    // There the middle third at x 0 with width 5 puts the outer left edge at -5, and the set-up
    // returns -1.
    SmileCascade* c = load(outside);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(afInitialSetImagesFix(c, &t.sum, &t.square, factorTable115, 5, 3), -1);
}

TEST(SmileEval, SquareRoots)
{
    // The arguments are the low and the high 32 bits, so (0, 1) is 2^32 with root 65536. The third
    // check uses 2^62 - 1, whose root rounds down to 2^31 - 1.
    EXPECT_EQ(afSqrt64(0, 1), 65536u);
    EXPECT_EQ(afSqrt64(0, 0), 0u);
    EXPECT_EQ(afSqrt64(0xFFFFFFFFu, 0x3FFFFFFFu), 0x7FFFFFFFu);
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; i++) {
        // The shift runs from 2 to 41, which keeps values below 2^62 and covers many magnitudes.
        uint64_t v = random() >> (2 + i % 40);
        uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(v)));
        // The floating-point root may be off by one after rounding, so it is corrected both ways
        // to the exact floor before comparing.
        while (r * r > v)
            r--;
        while ((r + 1) * (r + 1) <= v)
            r++;
        ASSERT_EQ(afSqrt64(static_cast<MDWord>(v), static_cast<MDWord>(v >> 32)), r) << v;
    }
}

TEST(SmileEval, NormalisationFactors)
{
    Arena arena;
    Tables t;
    std::vector<MByte> blob = Blob({{-5, {{1, {{7, 8, 6, 4}, {7, 9, 6, 2}}}}}});
    SmileCascade* c = Prepared(blob.data(), static_cast<MLong>(blob.size()), t, arena.handle);
    t.Paint([](MLong x, MLong) { return x < 20 ? 10 : 200; });
    Select(c, 0);
    MLong factor = -1;
    // At x 40 the normalisation rectangle covers columns 42 to 68, all 200. The variance is 0, so
    // no factor can be formed: the call returns 0 and leaves the output at -1.
    EXPECT_EQ(afRunPositionTb(c, At(40, 0), &factor), 0) << "flat window";
    EXPECT_EQ(factor, -1);
    int64_t margin = 5;
    EXPECT_EQ(afRunHaarClassifierCascade(c, 40, 0, &margin), 0);
    // Window at x 0: the normalisation rectangle (2, 2, 27 x 18) holds 18 columns of 10 and 9 of
    // 200: S = 18 * (18 * 10 + 9 * 200), Q likewise with squares.
    ASSERT_EQ(afRunPositionTb(c, At(0, 0), &factor), 1);
    int64_t S = 18 * (18 * 10 + 9 * 200), Q = 18 * (18 * 100 + 9 * 40000);
    // This is the variance times the squared area, so its root is the area times the standard
    // deviation. Here it is 43529, and 2^27 / 43529 gives a factor of 3083.
    int64_t v = 486 * Q - S * S;
    MLong r = static_cast<MLong>(std::sqrt(static_cast<double>(v)));
    EXPECT_EQ(factor, 0x8000000 / r);
}

// One classifier whose bins hold their own numbers, so a window's stage sum is its bin.
std::vector<MByte> CountingBlob(MLong threshold, MLong offset, MLong stages = 1)
{
    // The inner rectangle is the left half of the outer one, so the feature is left half minus
    // right half.
    Classifier c{1, {{0, 0, 20, 4}, {0, 0, 10, 4}}, offset, 1 << 10};
    for (int b = 0; b < 48; b++)
        c.bins[b] = b;
    return Blob(std::vector<Stage>(stages, Stage{threshold, {c}}));
}

TEST(SmileEval, BinsClampAndStagesKeepStrictlyGreaterSums)
{
    Arena arena;
    Tables t;
    t.Paint([](MLong x, MLong) { return 2 * x; });
    // A factor of 0 makes u = -offset: the bin is -offset >> 24, clamped to 0..47.
    struct Case {
        MLong offset, threshold;
        MLong pass;
    } cases[] = {
        {-(60 << 24), 46, 1}, // bin 60 clamps to 47 > 46
        {-(60 << 24), 47, 0},
        {5 << 24, 0, 0}, // bin -5 clamps to 0, not above 0
        {5 << 24, -1, 1},
        {-(20 << 24), 20, 0}, // a sum equal to the threshold is rejected
        {-(20 << 24), 19, 1},
    };
    for (const Case& k : cases) {
        std::vector<MByte> blob = CountingBlob(k.threshold, k.offset);
        SmileCascade* c = Prepared(blob.data(), static_cast<MLong>(blob.size()), t, arena.handle);
        Select(c, 0);
        // windows goes in as the list length and survivors comes out as the number kept. The index
        // and factor lists are writable because evaluation compacts them.
        MLong indexes[1] = {At(4, 4)}, factors[1] = {0}, sums[1], survivors = 0, windows = 1;
        afRunLookTbOrigin_Mini(
            c, nullptr, nullptr, indexes, factors, sums, &survivors, &windows, nullptr, nullptr);
        EXPECT_EQ(survivors, k.pass) << k.offset << " " << k.threshold;
    }
}

TEST(SmileEval, ListEvaluationKeepsSurvivorsInOrderWithMargins)
{
    Arena arena;
    Tables t;
    // On a ramp of 2 per column the feature (left half minus right half of a 30 x 6 box at scale
    // 0) is -2700 at every window, so each window's factor alone sets its bin:
    // u = -2700 * 6215 * j + 30 * 2^24 falls in bin 29 - j (bin 30 for j = 0).
    t.Paint([](MLong x, MLong) { return 2 * x; });
    std::vector<MByte> blob = CountingBlob(25, -(30 << 24), 2);
    SmileCascade* c = Prepared(blob.data(), static_cast<MLong>(blob.size()), t, arena.handle);
    Select(c, 0);
    // The halves are 15 columns wide and 6 rows high, and the right one is 30 levels brighter at
    // each pixel: 15 * 6 * 30 = 2700. The ramp's start level cancels out, so position does not
    // matter.
    ASSERT_EQ(SmileFeatureValue(&c->classifiers[0], t.sumPixels.data(), At(12, 2)), -2700);
    const MLong steps[5] = {3, 7, 0, 4, 1}; // bins 26, 22, 30, 25, 28
    MLong indexes[5], factors[5], sums[5];
    int64_t margins[5] = {};
    for (MLong i = 0; i < 5; i++) {
        indexes[i] = At(6 * i, 2);
        // 2700 * 6215 = 16780500 is slightly more than 2^24 = 16777216, so each step lowers u by
        // just over one bin. That is why step 3 lands in bin 26 and not 27.
        factors[i] = 6215 * steps[i];
    }
    MLong survivors = 0, windows = 5, calls = 0;
    auto count = [](MPVoid user, MLong) -> MLong {
        ++*static_cast<MLong*>(user);
        return 0;
    };
    afRunLookTbOrigin(
        c, margins, nullptr, indexes, factors, sums, &survivors, &windows, count, &calls);
    EXPECT_EQ(windows, 0);
    ASSERT_EQ(survivors, 3);
    EXPECT_EQ(std::vector<MLong>(indexes, indexes + 3),
        (std::vector<MLong>{At(0, 2), At(12, 2), At(24, 2)}));
    // Margins add up sum minus threshold over both stages: bin 26 gives 1 + 1 = 2, bin 30 gives 5
    // + 5 = 10, bin 28 gives 3 + 3 = 6. Bin 25 only equals the threshold and is dropped.
    EXPECT_EQ(std::vector<int64_t>(margins, margins + 3), (std::vector<int64_t>{2, 10, 6}));
    EXPECT_EQ(calls, 2);
    // The single-window form agrees, and the state form keeps every window's last-stage margin.
    int64_t m = 0;
    EXPECT_EQ(afRunHaarClassifierCascade(c, 0, 2, &m), -1);
    // The list run moved its survivors to the front of its arrays, so the five windows and factors
    // are built afresh here.
    MLong all[5] = {At(0, 2), At(6, 2), At(12, 2), At(18, 2), At(24, 2)}, f2[5];
    for (MLong i = 0; i < 5; i++)
        f2[i] = 6215 * steps[i];
    int64_t last[5];
    afRunLookTbOrigin_State(c, last, all, f2, sums, 5);
    // Nothing is dropped or accumulated here: each entry is the last stage's bin minus 25,
    // negative for the rejected bin 22.
    EXPECT_EQ(std::vector<int64_t>(last, last + 5), (std::vector<int64_t>{1, -3, 5, 0, 3}));
    // A first stage that rejects every window ends the evaluation there.
    std::vector<MByte> none = CountingBlob(47, -(30 << 24), 2);
    SmileCascade* strict = Prepared(none.data(), static_cast<MLong>(none.size()), t, arena.handle);
    Select(strict, 0);
    // The earlier list run counted windows down to 0, so it must be set again before reuse.
    windows = 5;
    calls = 0;
    afRunLookTbOrigin_Mini(
        strict, nullptr, nullptr, all, f2, sums, &survivors, &windows, count, &calls);
    EXPECT_EQ(survivors, 0);
    // The callback is not reached when the first stage leaves no window.
    EXPECT_EQ(calls, 0);
}

} // namespace
