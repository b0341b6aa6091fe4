// The face cascade and window classification: loading of the built-in model, the geometry of
// every feature type in the three orientations (checked against sums counted pixel by pixel on
// turned windows), integral images, the square roots, the stage loop, and the built-in model
// on a real photograph from a Debian package.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "af_memory.h"
#include "face_cascade.h"
#include "face_classify.h"
#include "mmem.h"

namespace {

using Bytes = std::vector<MByte>;

struct Arena {
    // Must stay declared before handle, which is created from the address of this buffer's data.
    std::vector<MByte> buffer;
    MHandle handle;
    explicit Arena(size_t bytes)
        : buffer(bytes), handle(MMemMgrCreate(buffer.data(), static_cast<MLong>(bytes)))
    { }
};

void Put32(Bytes& out, int32_t v)
{
    // Writes the lowest byte first. The value is made unsigned before the shift, so negative
    // numbers come out in two's complement: -2 gives FE FF FF FF.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<MByte>(static_cast<uint32_t>(v) >> (8 * i)));
}

struct ModelFeature {
    MLong type;
    // Each rectangle is x, y, width and height in window pixels. Type 3 has three rectangles and
    // the other types have two. BuildModel writes whatever is here without checking it.
    std::vector<std::array<MByte, 4>> rects;
    std::vector<int32_t> lut; // 48 entries
    int32_t storedOffset;
    int32_t binScale;
};

struct ModelStage {
    int32_t storedThreshold;
    // The table stores only a count for each type and no type with the feature itself, so a reader
    // can tell types apart only by position. Features out of type order would be read as the wrong
    // type.
    std::vector<ModelFeature> features; // in type order
};

// A model table in the engine's byte layout.
Bytes BuildModel(const std::vector<ModelStage>& stages, MLong window = 20)
{
    Bytes out;
    // The table opens with four words, 16 bytes: a zero, the stage count and the window side
    // twice.
    Put32(out, 0);
    Put32(out, static_cast<int32_t>(stages.size()));
    Put32(out, window);
    Put32(out, window);
    for (const ModelStage& stage : stages) {
        // A stage opens with 32 bytes: its feature count, six counts by type and the threshold.
        Put32(out, static_cast<int32_t>(stage.features.size()));
        for (MLong t = 1; t <= 6; ++t) {
            int32_t n = 0;
            for (const ModelFeature& f : stage.features)
                n += f.type == t;
            Put32(out, n);
        }
        Put32(out, stage.storedThreshold);
        for (const ModelFeature& f : stage.features) {
            // A feature takes 8 bytes of rectangles, 192 of table entries and two words, 208 in
            // all, or 212 with the third rectangle of type 3.
            for (const auto& r : f.rects)
                out.insert(out.end(), r.begin(), r.end());
            for (int32_t v : f.lut)
                Put32(out, v);
            Put32(out, f.storedOffset);
            Put32(out, f.binScale);
        }
    }
    return out;
}

// A feature whose stage sum is its value itself (clamped to -24..23) when the window is
// evaluated with inverse deviation 2^14: bin = value + 24, table entry = bin - 24.
ModelFeature ValueFeature(MLong type, std::vector<std::array<MByte, 4>> rects)
{
    std::vector<int32_t> lut(48);
    for (int b = 0; b < 48; ++b)
        lut[static_cast<size_t>(b)] = b - 24;
    // At inverse deviation 2^14 one unit of value counts 16384, so the offset of 24 * 16384 moves
    // the value -24 to bin 0. A value of 5 lands in bin 29, whose entry is 29 - 24 = 5.
    return {type, std::move(rects), lut, 8192 - 24 * 16384, 1 << 21};
}

// A grey image with its integral images, bound to a cascade.
struct Scene {
    MLong width, height;
    // The image header points straight into this vector, so the pixels must not be resized while
    // the scene is in use, and a copied scene would still refer to the first one's pixels.
    Bytes pixels;
    Arena arena;
    afMemManager* manager = nullptr;
    afImage* image = nullptr;
    afImage* sum = nullptr;
    afImage* sqsum = nullptr;

    // The arena holds the images and, after them, whatever cascade the test loads.
    Scene(MLong w, MLong h, Bytes px, MDWord sqDepth = AF_DEPTH_64S, size_t arenaBytes = 256 << 10)
        : width(w), height(h), pixels(std::move(px)), arena(arenaBytes)
    {
        // The two integral images need at most 4 + 8 = 12 bytes for each of the (w + 1) * (h + 1)
        // cells. The rest covers the headers and further small images a test may create.
        manager = fpaf_afCreateMemManager(
            static_cast<MLong>(16 * (w + 1) * (h + 1)) + 4096, arena.handle);
        image = fpaf_afCreateImageHeader(w, h, AF_DEPTH_8U, 1, pixels.data(), manager);
        // The header was created with padded rows, for example 32 bytes for a width of 31. These
        // pixels are packed, so the line length has to be set back to the width before the
        // integral is computed.
        image->lineBytes = w;
        // Integral images have one more row and column than the picture, for the sums over no
        // pixels.
        sum = fpaf_afCreateImage(w + 1, h + 1, AF_DEPTH_32S, 1, manager);
        sqsum = fpaf_afCreateImage(w + 1, h + 1, sqDepth, 1, manager);
        fpaf_afIntegral(image, sum, sqsum);
    }
    // The position in the integral images, whose rows are width + 1 long: in a scene 30 wide, (3,
    // 3) is 3 + 3 * 31 = 96. Candidates and stage sums use this offset, while Pixel below counts
    // in picture rows.
    MLong Offset(MLong x, MLong y) const { return x + y * (width + 1); }
    MLong Pixel(MLong x, MLong y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    MLong BoxSum(MLong l, MLong t, MLong w, MLong h) const
    {
        // Adds the pixels one at a time, so the expected values do not depend on the integral
        // images being tested.
        MLong s = 0;
        for (MLong y = t; y < t + h; ++y)
            for (MLong x = l; x < l + w; ++x)
                s += Pixel(x, y);
        return s;
    }
};

// Writes an upright window of side n at (x0, y0), turned for an orientation: 2 puts the chin
// towards +x, 3 towards -x.
void PasteTurned(
    Bytes& pixels, MLong width, const Bytes& window, MLong n, MLong x0, MLong y0, MLong orientation)
{
    for (MLong y = 0; y < n; ++y)
        for (MLong x = 0; x < n; ++x) {
            // For orientation 1 the window is copied as it is. With n = 20, the top left pixel (0,
            // 0) goes to (0, 19) in orientation 2 and to (19, 0) in orientation 3, while the
            // bottom row becomes the right or the left column. The caller must leave room for the
            // whole square at (x0, y0).
            MLong tx = x, ty = y;
            if (orientation == 2)
                tx = y, ty = n - 1 - x;
            if (orientation == 3)
                tx = n - 1 - y, ty = x;
            pixels[static_cast<size_t>((y0 + ty) * width + x0 + tx)]
                = window[static_cast<size_t>(y * n + x)];
        }
}

TEST(FaceCascade, BuiltInModelLoadsWhole)
{
    const MLong scales = 6;
    MLong size = fpaf_LutHidCascadeSize(afFaceModelTable, scales);
    ASSERT_GT(size, 0);
    // The extra 4096 bytes leave room for the arena's own records beside the cascade.
    Arena arena(static_cast<size_t>(size) + 4096);
    LutHidCascade* cascade = fpaf_LoadLUTHidCascade(arena.handle, afFaceModelTable, scales);
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(cascade->windowWidth, 20);
    EXPECT_EQ(cascade->windowHeight, 20);
    EXPECT_EQ(cascade->scaleCount, scales);
    // Loading binds no images. The data pointers stay null until fpaf_afInitialCascade is called.
    EXPECT_EQ(cascade->sum.data, nullptr);
    EXPECT_EQ(cascade->sqsum.data, nullptr);
    // Every stage of the table was read, and the stages cover exactly the table's bytes.
    MLong stored_stages;
    // The second word of the table is its stage count, as in BuildModel.
    std::memcpy(&stored_stages, afFaceModelTable + 4, 4);
    ASSERT_EQ(cascade->stageCount, stored_stages);
    int64_t bytes = 16;
    for (MLong s = 0; s < cascade->stageCount; ++s) {
        const LutHidStage& stage = cascade->stages[s];
        // Adds 32 bytes for the stage header, 208 for each feature and 4 more for the third
        // rectangle of each type 3 feature. typeCount starts at index 0 for type 1, so index 2 is
        // type 3.
        bytes += 32 + int64_t{stage.count} * 208 + int64_t{stage.typeCount[2]} * 4;
        MLong total = 0;
        for (MLong t = 0; t < 6; ++t)
            total += stage.typeCount[t];
        EXPECT_EQ(total, stage.count);
    }
    EXPECT_EQ(bytes, afFaceModelTableSize);
    MLong stored_threshold;
    // The threshold follows the feature count and the six type counts, so it is 28 bytes into the
    // first stage, which itself starts after the 16-byte table header.
    std::memcpy(&stored_threshold, afFaceModelTable + 16 + 28, 4);
    // The loader subtracts 358 from each stored threshold, so a stored 358 acts as 0. The stage
    // tests below rely on this.
    EXPECT_EQ(cascade->stages[0].threshold, stored_threshold - 358);
    // Variance-window areas: (window - 2)^2 at scale 1.0, (int)(18 * 1.2 + 0.5)^2 one above.
    EXPECT_EQ(cascade->areas[scales - 1], 324);
    // 18 * 1.2 + 0.5 is 22.1, cut to 22, and 22 * 22 = 484.
    EXPECT_EQ(cascade->areas[scales - 2], 484);
    // Scales are stored from the largest down, so the last index is scale 1.0 with side 20 and the
    // one before it has side 20 * 1.2 = 24.
    EXPECT_EQ(fpaf_CascadeWindowSide(cascade, scales - 1), 20);
    EXPECT_EQ(fpaf_CascadeWindowSide(cascade, scales - 2), 24);
}

TEST(FaceCascade, ArenaTooSmallGivesNullAndStaysUsable)
{
    Arena arena(1 << 20);
    EXPECT_EQ(fpaf_LoadLUTHidCascade(arena.handle, afFaceModelTable, 12), nullptr);
    // Nearly the whole arena can still be had as one block, so the failed load kept nothing.
    EXPECT_NE(MMemAlloc(arena.handle, (1 << 20) - 64), nullptr);
    EXPECT_EQ(fpaf_LoadLUTHidCascade(arena.handle, nullptr, 4), nullptr);
    Bytes broken = BuildModel({});
    EXPECT_EQ(fpaf_LutHidCascadeSize(broken.data(), 4), 0); // no stages
}

TEST(FaceCascade, ScaleCountBelowTwoIsOneScale)
{
    Bytes model = BuildModel({{0, {ValueFeature(2, {{{2, 3, 9, 4}}, {{5, 3, 3, 4}}})}}});
    Arena arena(1 << 20);
    // The three cascades are loaded one after another into the same arena without being released,
    // which its size allows.
    for (MLong count : {-3, 0, 1}) {
        LutHidCascade* cascade = fpaf_LoadLUTHidCascade(arena.handle, model.data(), count);
        ASSERT_NE(cascade, nullptr);
        EXPECT_EQ(cascade->scaleCount, 1);
        EXPECT_EQ(cascade->areas[0], 324);
    }
}

TEST(FaceCascade, RectPairGeometryAtScaleOne)
{
    // Type 4 with different widths and x1 >= x2: A is columns 12-16 of row 10, B column 11 of
    // rows 11-15.
    Bytes model = BuildModel({{0, {ValueFeature(4, {{{12, 10, 5, 1}}, {{11, 11, 1, 5}}})}}});
    Scene scene(24, 24, Bytes(24 * 24, 0));
    LutHidCascade* cascade = fpaf_LoadLUTHidCascade(scene.arena.handle, model.data(), 1);
    // Corners are offsets into the integral images and depend on their row length, so they can be
    // read only after the images have been bound.
    fpaf_afInitialCascade(cascade, scene.sum, scene.sqsum);
    const afCorner* c = cascade->stages[0].corners[0][0];
    // The image is 24 wide, so a row of its integral image has 25 entries.
    const MLong row = 25;
    // Each rectangle fills four slots: top left, top right, bottom left and bottom right, with the
    // right and bottom edges one past the last pixel. A therefore runs from 12 to 12 + 5 = 17, and
    // its first two slots are 12 + 250 = 262 and 267.
    const MLong expected[8] = {12 + 10 * row, 17 + 10 * row, 12 + 11 * row, 17 + 11 * row,
        11 + 11 * row, 12 + 11 * row, 11 + 16 * row, 12 + 16 * row};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(c[k], expected[k]) << "slot " << k;
}

struct TypeCase {
    MLong type;
    std::vector<std::array<MByte, 4>> rects;
    // The feature's value on an upright window, counted pixel by pixel.
    MLong (*value)(const Scene&, MLong x0, MLong y0);
};

TEST(FaceCascade, EveryTypeHasTheSameValueInAllThreeOrientations)
{
    // The weights balance the areas, so an even grey gives 0 for every case. In the first type 2
    // case the inner 3 x 4 box counts three times against the whole 9 x 4, and in type 6 a 3 x 2
    // box counts four times against 12 x 2.
    const TypeCase cases[] = {
        {1, {{{2, 3, 8, 5}}, {{2, 3, 4, 5}}}, // split by a column: left minus right
            [](const Scene& s, MLong x, MLong y) {
                return s.BoxSum(x + 2, y + 3, 4, 5) - s.BoxSum(x + 6, y + 3, 4, 5);
            }},
        {1, {{{4, 1, 6, 8}}, {{4, 1, 6, 4}}}, // split by a row: top minus bottom
            [](const Scene& s, MLong x, MLong y) {
                return s.BoxSum(x + 4, y + 1, 6, 4) - s.BoxSum(x + 4, y + 5, 6, 4);
            }},
        {2, {{{2, 3, 9, 4}}, {{5, 3, 3, 4}}},
            [](const Scene& s, MLong x, MLong y) {
                return 3 * s.BoxSum(x + 5, y + 3, 3, 4) - s.BoxSum(x + 2, y + 3, 9, 4);
            }},
        {2, {{{6, 2, 4, 9}}, {{6, 5, 4, 3}}},
            [](const Scene& s, MLong x, MLong y) {
                return 3 * s.BoxSum(x + 6, y + 5, 4, 3) - s.BoxSum(x + 6, y + 2, 4, 9);
            }},
        {3, {{{3, 4, 8, 6}}, {{3, 4, 4, 3}}, {{7, 7, 4, 3}}},
            [](const Scene& s, MLong x, MLong y) {
                // Type 3 sets the two quarters named by its second and third rectangles against
                // the other two quarters of the first.
                return s.BoxSum(x + 3, y + 4, 4, 3) + s.BoxSum(x + 7, y + 7, 4, 3)
                    - s.BoxSum(x + 7, y + 4, 4, 3) - s.BoxSum(x + 3, y + 7, 4, 3);
            }},
        {4, {{{3, 2, 4, 3}}, {{3, 9, 4, 3}}},
            [](const Scene& s, MLong x, MLong y) {
                // For type 4 the value is the second rectangle minus the first, so their order in
                // the table matters.
                return s.BoxSum(x + 3, y + 9, 4, 3) - s.BoxSum(x + 3, y + 2, 4, 3);
            }},
        {4, {{{12, 10, 5, 1}}, {{11, 11, 1, 5}}},
            [](const Scene& s, MLong x, MLong y) {
                return s.BoxSum(x + 11, y + 11, 1, 5) - s.BoxSum(x + 12, y + 10, 5, 1);
            }},
        {5, {{{1, 2, 9, 3}}, {{7, 2, 3, 3}}},
            [](const Scene& s, MLong x, MLong y) {
                return 3 * s.BoxSum(x + 7, y + 2, 3, 3) - s.BoxSum(x + 1, y + 2, 9, 3);
            }},
        {6, {{{2, 8, 12, 2}}, {{5, 8, 3, 2}}},
            [](const Scene& s, MLong x, MLong y) {
                return 4 * s.BoxSum(x + 5, y + 8, 3, 2) - s.BoxSum(x + 2, y + 8, 12, 2);
            }},
    };
    // The picture is not square and the window lies off centre, so a mix-up of rows and columns or
    // of the two offsets would change the result.
    const MLong n = 20, x0 = 5, y0 = 3, width = 31, height = 27;
    std::mt19937 random(3);
    for (const TypeCase& c : cases) {
        Bytes model = BuildModel({{0, {ValueFeature(c.type, c.rects)}}});
        for (int trial = 0; trial < 2; ++trial) {
            Bytes window(static_cast<size_t>(n * n));
            // Pixels of only 0 and 1 keep the feature values small enough for the range that
            // ValueFeature can return.
            for (MByte& p : window)
                p = static_cast<MByte>(random() % 2);
            Bytes upright(static_cast<size_t>(width * height), 0);
            PasteTurned(upright, width, window, n, x0, y0, 1);
            MLong expected;
            {
                Scene s(width, height, upright);
                // The expected value is counted once on the upright picture and then holds for all
                // three orientations, since the turned pictures contain the same window.
                expected = c.value(s, x0, y0);
            }
            // Outside the table's range the value would be clamped and the comparison would mean
            // nothing, so such a window stops the test.
            ASSERT_LT(std::abs(expected), 24) << "the test's value range";
            for (MLong orientation = 1; orientation <= 3; ++orientation) {
                Bytes pixels(static_cast<size_t>(width * height), 0);
                PasteTurned(pixels, width, window, n, x0, y0, orientation);
                Scene scene(width, height, pixels);
                LutHidCascade* cascade
                    = fpaf_LoadLUTHidCascade(scene.arena.handle, model.data(), 1);
                ASSERT_NE(cascade, nullptr);
                fpaf_afInitialCascade(cascade, scene.sum, scene.sqsum);
                const LutHidStage* stage = &cascade->stages[0];
                // Corners are indexed by orientation, counted from 0, and then by scale. Only
                // scale 0 exists here.
                const afCorner* corners = stage->corners[orientation - 1][0];
                // Orientations 2 and 3 share one routine and differ only in the corners they are
                // given. The inverse deviation of 2^14 makes the stage sum equal to the feature
                // value.
                MLong got = orientation == 1
                    ? afComputeStageSum(stage, corners, 1 << 14, scene.Offset(x0, y0))
                    : afComputeStageSum23(stage, corners, 1 << 14, scene.Offset(x0, y0));
                EXPECT_EQ(got, expected) << "type " << c.type << " orientation " << orientation;
            }
        }
    }
}

TEST(FaceClassify, StagesStopAtTheFirstRejection)
{
    // Four one-feature stages; every feature falls into bin 0 of a constant table (1000 << 10).
    auto constant = [](int32_t value) {
        // With a bin scale of 0 the pixels have no influence on the bin, and all 48 entries are
        // the same, so each stage's sum is known in advance.
        return ModelFeature{
            2, {{{2, 3, 9, 4}}, {{5, 3, 3, 4}}}, std::vector<int32_t>(48, value), 8192, 0};
    };
    // The confidence adds each stage's margin shifted right by 10, so this entry adds 1000 for a
    // stage with threshold 0.
    const int32_t entry = 1000 << 10;
    // The threshold of stage 3 comes first in the parameter list and that of stage 0 second.
    auto model_with = [&](int32_t stage3_threshold, int32_t stage0_threshold) {
        return BuildModel({{stage0_threshold, {constant(entry)}}, {358, {constant(entry)}},
            {358, {constant(entry)}}, {stage3_threshold, {constant(entry)}}});
    };
    Scene scene(30, 30, Bytes(900, 100));
    WindowCandidate candidate{scene.Offset(3, 3), 0};
    struct Case {
        int32_t stage0, stage3;
        // The result is 1 when all stages pass. Otherwise it is minus the index of the rejecting
        // stage, so a rejection at stage 0 gives plain 0. The confidence holds what the stages
        // before the rejection added.
        MLong result, confidence;
    } cases[] = {
        {358, 358, 1, 4000},          // all pass: (entry - 0) >> 10 each
        {entry + 358, 358, 0, 0},     // stage 0: margin 0 rejects
        {358, entry + 358, -3, 3000}, // stage 3 rejects after three
        {358, entry + 357, 1, 3000},  // margin 1 passes, adds 1 >> 10 = 0
    };
    for (const Case& c : cases) {
        Bytes model = model_with(c.stage3, c.stage0);
        LutHidCascade* cascade = fpaf_LoadLUTHidCascade(scene.arena.handle, model.data(), 1);
        ASSERT_NE(cascade, nullptr);
        fpaf_afInitialCascade(cascade, scene.sum, scene.sqsum);
        // A value that no case expects shows that the confidence is written on rejection as well.
        MLong confidence = -99;
        EXPECT_EQ(runClassifier(cascade, &candidate, 0, &confidence), c.result);
        EXPECT_EQ(confidence, c.confidence);
        for (MLong orientation : {2, 3}) {
            confidence = -99;
            EXPECT_EQ(runClassifier23(cascade, &candidate, 0, orientation, &confidence), c.result);
            EXPECT_EQ(confidence, c.confidence);
        }
    }
}

TEST(FaceClassify, InverseDeviationOfWindows)
{
    // Both widths of the squared sums have to give the same variance and inverse deviation.
    for (MDWord depth : {AF_DEPTH_32S, AF_DEPTH_64S}) {
        Bytes pixels(40 * 40, 77);
        // A checkered block: half 50, half 150 -> deviation 50 over the inner 18 x 18 window.
        for (MLong y = 0; y < 18; ++y)
            for (MLong x = 0; x < 18; ++x)
                pixels[static_cast<size_t>((20 + 1 + y) * 40 + 1 + x)] = (x + y) % 2 ? 150 : 50;
        // The block starts at (1, 21), one pixel inside the window at (0, 20), because the
        // variance is measured on an inner square one pixel smaller on each side. Half its pixels
        // are 50 and half 150, so the mean is 100 and the deviation 50.
        Scene scene(40, 40, pixels, depth);
        Bytes model = BuildModel({{0, {ValueFeature(2, {{{2, 3, 9, 4}}, {{5, 3, 3, 4}}})}}});
        LutHidCascade* cascade = fpaf_LoadLUTHidCascade(scene.arena.handle, model.data(), 1);
        fpaf_afInitialCascade(cascade, scene.sum, scene.sqsum);
        // Selects scale 1.0 for the variance measurement, so it has to come before ComputeInvVar.
        afSetImagesForHaarClassifierCascade(cascade, 1.0);
        // The inverse deviations start at -1, so the 0 expected for the even window must have been
        // written by the call.
        WindowCandidate candidates[2] = {{scene.Offset(0, 0), -1}, {scene.Offset(0, 20), -1}};
        ComputeInvVar(cascade, nullptr, 0, candidates, 2);
        EXPECT_EQ(candidates[0].invDev, 0) << "uniform grey";
        // V = N^2 * 2500 = 324^2 * 2500, below 2^31: the table root.
        const uint64_t v = uint64_t{324} * 324 * 2500;
        EXPECT_EQ(fpaf_WindowVarianceTerm(cascade, 0, candidates[1].offset), v);
        EXPECT_EQ(candidates[1].invDev, (1 << 28) / affastSqrt(static_cast<MLong>(v)));
    }
    // From 2^31 on, the exact 64-bit root; below, the table's.
    EXPECT_EQ(fpaf_InverseDeviation(uint64_t{50000} * 50000), (1 << 28) / 50000);
    // No variance gives 0 instead of a division by zero.
    EXPECT_EQ(fpaf_InverseDeviation(0), 0);
    EXPECT_EQ(fpaf_InverseDeviation(100), (1 << 28) / 10);
}

TEST(FaceCascade, BuiltInCornersStayInsideTheScannedWindow)
{
    // Searches keep two pixels beyond the window side free; every corner of the built-in model,
    // at every scale and in every orientation, must lie within [0, side + 2].
    const MLong scales = 8, width = 120;
    Scene scene(width - 1, width - 1, Bytes((width - 1) * (width - 1), 0), AF_DEPTH_64S,
        static_cast<size_t>(fpaf_LutHidCascadeSize(afFaceModelTable, scales)) + (1 << 20));
    LutHidCascade* cascade = fpaf_LoadLUTHidCascade(scene.arena.handle, afFaceModelTable, scales);
    ASSERT_NE(cascade, nullptr);
    fpaf_afInitialCascade(cascade, scene.sum, scene.sqsum);
    for (MLong k = 0; k < scales; ++k) {
        const MLong side = fpaf_CascadeWindowSide(cascade, k);
        for (MLong o = 0; o < 3; ++o)
            for (MLong s = 0; s < cascade->stageCount; ++s) {
                const LutHidStage& stage = cascade->stages[s];
                // Every feature has two rectangles and type 3 has a third, so this counts
                // rectangles. Each of them has four corners.
                MLong slots = 2 * stage.count + stage.typeCount[2];
                for (MLong i = 0; i < slots * 4; ++i) {
                    afCorner c = stage.corners[o][k][i];
                    ASSERT_GE(c, 0) << "scale " << k << " orientation " << o + 1;
                    // Splits the offset back into column and row. A corner to the left of the
                    // window would wrap into the row above and show up as a large column: x = -1
                    // in row 3 is offset 359, which reads as column 119 of row 2 and fails the
                    // check.
                    MLong x = c % width, y = c / width;
                    ASSERT_LE(x, side + 2) << "scale " << k << " orientation " << o + 1;
                    ASSERT_LE(y, side + 2) << "scale " << k << " orientation " << o + 1;
                }
            }
    }
}

TEST(FaceClassify, SquareRoots)
{
    const std::pair<MLong, MLong> fast[]
        = {{0, 0}, {1, 1}, {255, 15}, {256, 16}, {65535, 255}, {-5, -1}};
    for (auto [x, root] : fast)
        EXPECT_EQ(affastSqrt(x), root) << x;
    // About 8 bits of precision over the whole range.
    for (MLong x = 300; x > 0 && x < 0x7FFFFFFF / 3; x = x * 3 + 7) {
        double exact = std::sqrt(static_cast<double>(x));
        // The allowed error is one part in 64 plus 1, so a root of 1000 may be off by about 16.
        EXPECT_NEAR(affastSqrt(x), exact, exact / 64 + 1) << x;
    }
    EXPECT_EQ(afSqrt64(0xFFFFFFFFull), 65535u);
    EXPECT_EQ(afSqrt64(1000000000000ull), 1000000u);
    // One below 2^46, whose root is 2^23. The exact root must stay just under that and not be
    // rounded up to it.
    EXPECT_EQ(afSqrt64((1ull << 46) - 1), (1u << 23) - 1);
    EXPECT_EQ(afSqrt64(~0ull), 0xFFFFFFFFu);
    EXPECT_EQ(afSquareRootTable[255], 255);
    EXPECT_EQ(afSquareRootTable[256], 0);
}

TEST(FaceClassify, IntegralImagesMatchCountedSums)
{
    const MLong w = 23, h = 17;
    std::mt19937 random(5);
    // Even if all 391 pixels were 255, their squares would add up to about 25 million, so the
    // 32-bit squared sums cannot overflow here.
    Bytes pixels(w * h);
    for (MByte& p : pixels)
        p = static_cast<MByte>(random());
    for (MDWord depth : {AF_DEPTH_32S, AF_DEPTH_64S}) {
        Scene scene(w, h, pixels, depth);
        for (MLong y = 0; y <= h; ++y)
            for (MLong x = 0; x <= w; ++x) {
                // The entry at (x, y) covers the pixels above and to the left of it, without row y
                // and column x. Row 0 and column 0 are therefore sums over nothing and must be 0.
                int64_t s = 0, q = 0;
                for (MLong yy = 0; yy < y; ++yy)
                    for (MLong xx = 0; xx < x; ++xx) {
                        s += scene.Pixel(xx, yy);
                        q += scene.Pixel(xx, yy) * scene.Pixel(xx, yy);
                    }
                MLong got_sum;
                // lineBytes counts bytes, so the column is scaled by the entry size by hand, 4
                // here and 8 for the wide squared sums.
                std::memcpy(&got_sum, scene.sum->pixels + y * scene.sum->lineBytes + 4 * x, 4);
                ASSERT_EQ(got_sum, s) << x << "," << y;
                int64_t got_sq = 0;
                if (depth == AF_DEPTH_64S) {
                    std::memcpy(
                        &got_sq, scene.sqsum->pixels + y * scene.sqsum->lineBytes + 8 * x, 8);
                } else {
                    MLong narrow;
                    std::memcpy(
                        &narrow, scene.sqsum->pixels + y * scene.sqsum->lineBytes + 4 * x, 4);
                    got_sq = narrow;
                }
                ASSERT_EQ(got_sq, q) << x << "," << y;
            }
        // The rectangle form equals the whole integral of the cropped image.
        const MLong l = 4, t = 3, r = 15, b = 11;
        // The bounds are inclusive, so the cut-out is 15 - 4 + 1 = 12 wide and 11 - 3 + 1 = 9
        // high.
        Bytes crop;
        for (MLong y = t; y <= b; ++y)
            for (MLong x = l; x <= r; ++x)
                crop.push_back(scene.Pixel(x, y));
        Scene cropped(r - l + 1, b - t + 1, crop, depth);
        // The targets have the full picture's size, because the rectangle form writes its sums at
        // the rectangle's own position and not at the top left.
        afImage* rect_sum = fpaf_afCreateImage(w + 1, h + 1, AF_DEPTH_32S, 1, scene.manager);
        afImage* rect_sq = fpaf_afCreateImage(w + 1, h + 1, depth, 1, scene.manager);
        fpaf_afIntegral_RECT(scene.image, l, t, r, b, rect_sum, rect_sq);
        const MLong sq_bytes = depth == AF_DEPTH_64S ? 8 : 4;
        for (MLong y = 0; y <= b - t + 1; ++y)
            for (MLong x = 0; x <= r - l + 1; ++x) {
                // The entry (x, y) of the cut-out's integral is found at (l + x, t + y) in the
                // full-size target. Only entries belonging to the rectangle are compared, and
                // nothing is said about the rest.
                ASSERT_EQ(
                    std::memcmp(rect_sum->pixels + (t + y) * rect_sum->lineBytes + 4 * (l + x),
                        cropped.sum->pixels + y * cropped.sum->lineBytes + 4 * x, 4),
                    0);
                ASSERT_EQ(
                    std::memcmp(rect_sq->pixels + (t + y) * rect_sq->lineBytes + sq_bytes * (l + x),
                        cropped.sqsum->pixels + y * cropped.sqsum->lineBytes + sq_bytes * x,
                        static_cast<size_t>(sq_bytes)),
                    0);
            }
    }
}

TEST(FaceClassify, IntegralRefusesShapesThatDoNotFit)
{
    Scene scene(8, 6, Bytes(48, 9));
    afImage* wrong = fpaf_afCreateImage(8, 7, AF_DEPTH_32S, 1, scene.manager); // one column short
    // The fill pattern shows any write. A refused call reports nothing, so untouched bytes are the
    // only sign of the refusal.
    std::memset(wrong->pixels, 0x5A, static_cast<size_t>(wrong->lineBytes * 7));
    fpaf_afIntegral(scene.image, wrong, nullptr);
    for (MLong i = 0; i < wrong->lineBytes * 7; ++i)
        ASSERT_EQ(wrong->pixels[i], 0x5A);
    // This one has the right 9 x 7 shape but the wrong depth, so only the depth check can refuse
    // it.
    afImage* bytes = fpaf_afCreateImage(9, 7, AF_DEPTH_8U, 1, scene.manager); // not 32-bit
    std::memset(bytes->pixels, 0x5A, static_cast<size_t>(bytes->lineBytes * 7));
    fpaf_afIntegral(scene.image, bytes, nullptr);
    for (MLong i = 0; i < bytes->lineBytes * 7; ++i)
        ASSERT_EQ(bytes->pixels[i], 0x5A);
    afImage* sum = fpaf_afCreateImage(9, 7, AF_DEPTH_32S, 1, scene.manager);
    std::memset(sum->pixels, 0x5A, static_cast<size_t>(sum->lineBytes * 7));
    // The bounds are inclusive and the last column of an image 8 wide is 7, so a right edge of 8
    // is one too far.
    fpaf_afIntegral_RECT(scene.image, 2, 2, 8, 3, sum, nullptr); // right edge past the image
    for (MLong i = 0; i < sum->lineBytes * 7; ++i)
        ASSERT_EQ(sum->pixels[i], 0x5A);
}

TEST(FaceClassify, ThresholdAndRegionCopy)
{
    Bytes pixels = {99, 100, 101, 255, 0, 50, 150, 200};
    Scene scene(4, 2, pixels);
    afImage* out = fpaf_afCreateImage(4, 2, AF_DEPTH_8U, 1, scene.manager);
    fpaf_afThreshold(scene.image, out, 100, 7);
    // Only pixels strictly above the limit get the new value, so 100 itself becomes 0 and 101
    // becomes 7.
    const MByte expected[] = {0, 0, 7, 7, 0, 0, 7, 7};
    // Index i is split into row i / 4 and column i % 4, and the row is reached through the line
    // length, not the width.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out->pixels[(i / 4) * out->lineBytes + i % 4], expected[i]);

    // The arguments are left, top, right and bottom, all inclusive, so columns 1 to 2 and rows 0
    // to 1 give a 2 x 2 copy.
    afImage* roi = fpaf_afGetImageROI(scene.image, 1, 0, 2, 1, scene.manager);
    ASSERT_NE(roi, nullptr);
    EXPECT_EQ(roi->width, 2);
    EXPECT_EQ(roi->height, 2);
    EXPECT_EQ(roi->pixels[0], 100);
    EXPECT_EQ(roi->pixels[1], 101);
    EXPECT_EQ(roi->pixels[roi->lineBytes], 50);
    EXPECT_EQ(roi->pixels[roi->lineBytes + 1], 150);
    // Right edge 4 lies past the last column, 3, and the region is refused instead of being cut
    // down to fit.
    EXPECT_EQ(fpaf_afGetImageROI(scene.image, 2, 0, 4, 1, scene.manager), nullptr);
}

// A grey image from a PNG file, or empty when it cannot be read.
Bytes ReadGreyPng(const char* path, MLong* width, MLong* height)
{
    png_image image{};
    // libpng's simplified interface needs the version set in an otherwise zeroed structure before
    // the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path))
        return {};
    // Set between the two read calls, this asks libpng to convert whatever the file holds to 8-bit
    // grey. The size macro below depends on it, so the order matters.
    image.format = PNG_FORMAT_GRAY;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means packed rows, which is what the rest of the tests expect. Width and
    // height are stored only after this succeeds, so on failure the caller's values stay as they
    // were.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    *width = static_cast<MLong>(image.width);
    *height = static_cast<MLong>(image.height);
    return pixels;
}

// Nearest-neighbour reduction to a quarter of each side.
Bytes Quarter(const Bytes& pixels, MLong width, MLong height)
{
    Bytes out;
    // Keeps the pixel at (4x, 4y) for each target pixel. The division drops leftover rows and
    // columns, so a width of 10 gives 2 columns.
    for (MLong y = 0; y < height / 4; ++y)
        for (MLong x = 0; x < width / 4; ++x)
            out.push_back(pixels[static_cast<size_t>(4 * y * width + 4 * x)]);
    return out;
}

TEST(FaceModel, FindsTheAstronautsFaceInEveryOrientation)
{
    MLong w = 0, h = 0;
    const char* path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    Bytes photo = ReadGreyPng(path, &w, &h);
    // The set-up script installs the photo; without it this is a failure, not a skip.
    ASSERT_FALSE(photo.empty()) << "needs " << path << " from the Debian package python3-skimage"
                                << " (scripts/setup-debian.sh installs it)";
    Bytes small = Quarter(photo, w, h); // 128 x 128; the face is near (45, 17), 25 px wide
    // Used as both width and height from here on, so the photograph has to be square.
    const MLong n = w / 4;
    for (MLong orientation = 1; orientation <= 3; ++orientation) {
        Bytes turned(small.size());
        PasteTurned(turned, n, small, n, 0, 0, orientation);
        const MLong scales = 4;
        Scene scene(n, n, turned, AF_DEPTH_64S,
            static_cast<size_t>(fpaf_LutHidCascadeSize(afFaceModelTable, scales)) + (1 << 20));
        LutHidCascade* cascade
            = fpaf_LoadLUTHidCascade(scene.arena.handle, afFaceModelTable, scales);
        ASSERT_NE(cascade, nullptr);
        fpaf_afInitialCascade(cascade, scene.sum, scene.sqsum);
        MLong hits_on_face = 0, hits_elsewhere = 0;
        for (MLong k = 0; k < scales; ++k) {
            // The images have to be set for the scale before the variance of its windows is
            // measured, so this is repeated for each k.
            afSetImagesForHaarClassifierCascade(cascade, fpaf_CascadeScale(cascade, k));
            MLong side = fpaf_CascadeWindowSide(cascade, k);
            // Windows move in steps of 2, and two pixels beyond their side stay free because
            // corners may reach that far.
            for (MLong y = 0; y + side + 2 < n; y += 2)
                for (MLong x = 0; x + side + 2 < n; x += 2) {
                    // The inverse deviation of 0 is a placeholder that ComputeInvVar fills in
                    // before the window is classified.
                    WindowCandidate candidate{scene.Offset(x, y), 0};
                    ComputeInvVar(cascade, nullptr, k, &candidate, 1);
                    MLong confidence;
                    // Only 1 means that every stage passed. 0 and negative results are rejections.
                    // All three orientations go through this one routine here, the upright one
                    // included.
                    if (runClassifier23(cascade, &candidate, k, orientation, &confidence) != 1)
                        continue;
                    // Centre of the window, turned back to upright coordinates.
                    double cx = x + side / 2.0, cy = y + side / 2.0, ux = cx, uy = cy;
                    // Undoes PasteTurned, using n and not n - 1 because these are positions
                    // between pixels. The face centre (57, 29) is turned to (29, 71) in
                    // orientation 2, and here it comes back as 128 - 71 = 57 and 29.
                    if (orientation == 2)
                        ux = n - cy, uy = cx;
                    if (orientation == 3)
                        ux = cy, uy = n - cx;
                    // The face starts near (45, 17) and is 25 wide, so its centre is close to (57,
                    // 29). A window counts as a hit when its centre is less than 10 pixels away in
                    // both directions.
                    bool on_face = std::abs(ux - 57) < 10 && std::abs(uy - 29) < 10;
                    (on_face ? hits_on_face : hits_elsewhere)++;
                }
        }
        // Neighbouring positions and scales overlap, so a real face should pass more than once.
        // The limit on hits elsewhere still tolerates two stray windows per orientation.
        EXPECT_GE(hits_on_face, 2) << "orientation " << orientation;
        EXPECT_LE(hits_elsewhere, 2) << "orientation " << orientation;
    }
}

} // namespace
