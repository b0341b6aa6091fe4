// Resize, smoothing and corner filters, morphology and the band response map on small fixed
// images whose results are known by hand.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ff_filter.h"
#include "ff_morph.h"
#include "ff_search.h"
#include "mmem.h"
#include "../common/test_arena.h"

using namespace facefeature;

namespace {

using Arena = imagingtest::Arena<400000>;

// An image record over a caller's buffer.
struct Img {
    std::vector<MByte> px;
    afImage rec{};
    Img(MLong w, MLong h, MLong channels = 1, MDWord depth = AF_IPL_DEPTH_8U, MByte fill = 0)
    {
        const MLong row = afImageRowBytes(w, depth, channels);
        px.assign(size_t(row) * h, fill);
        rec = afImage{AF_IMAGE_HEADER_SIZE, w, h, depth, channels, row, px.data()};
    }
    MByte& at(MLong x, MLong y) { return ffRow(&rec, y)[x]; }
    float& f(MLong x, MLong y) { return ffRowF(&rec, y)[x]; }
};

} // namespace

TEST(FeatureFilterTest, ResizeColumnsAndWeights)
{
    Arena arena;
    // Nearest neighbour: width 4 to 2 takes columns 0 and 2; width 2 to 4 takes 0, 0, 1, 1.
    Img four(4, 1), two(2, 1), back(4, 1);
    for (int x = 0; x < 4; ++x)
        four.at(x, 0) = MByte(10 * (x + 1));
    afResize(arena.get(), &four.rec, &two.rec, 0);
    EXPECT_EQ(two.at(0, 0), 10);
    EXPECT_EQ(two.at(1, 0), 30);
    afResize(arena.get(), &two.rec, &back.rec, 0);
    EXPECT_EQ(back.px, (std::vector<MByte>{10, 10, 30, 30}));
    // Bilinear: (10, 20) to width 4 gives 10, 15, 20, 20 (the last two are edge columns).
    Img pair(2, 1), wide(4, 1);
    pair.at(0, 0) = 10;
    pair.at(1, 0) = 20;
    afResize(arena.get(), &pair.rec, &wide.rec, 1);
    EXPECT_EQ(wide.px, (std::vector<MByte>{10, 15, 20, 20}));
}

TEST(FeatureFilterTest, SmoothingAndCornerStrength)
{
    Arena arena;
    // Box mean 3 x 3: a constant stays (borders too); a single 90 in zeros gives 10 on its 3 x 3.
    Img flat(6, 5, 3, AF_IPL_DEPTH_8U, 77), flatOut(6, 5, 3);
    afSmooth(arena.get(), &flat.rec, &flatOut.rec, AF_BLUR, 3, 3);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 18; ++x)
            EXPECT_EQ(flatOut.at(x, y), 77) << x << "," << y;
    Img dot(7, 7), dotOut(7, 7);
    dot.at(3, 3) = 90;
    afSmooth(arena.get(), &dot.rec, &dotOut.rec, AF_BLUR, 3, 3);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(dotOut.at(x, y), (std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1) ? 10 : 0);
    // Gaussian 3 x 3 over a constant float image, in place: the constant.
    Img fl(5, 4, 1, FF_DEPTH_32F);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            fl.f(x, y) = 3.25f;
    afSmooth(arena.get(), &fl.rec, &fl.rec, AF_GAUSSIAN, 3, 3);
    EXPECT_FLOAT_EQ(fl.f(0, 0), 3.25f);
    EXPECT_FLOAT_EQ(fl.f(2, 2), 3.25f);
    // Smallest eigenvalue: 0 on a constant image and on a straight step edge, positive at the
    // corner of a bright square.
    struct Case {
        const char* what;
        int kind;
    } cases[] = {{"constant", 0}, {"vertical step", 1}, {"square corner", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Img src(12, 12, 1, AF_IPL_DEPTH_8U, 40), eig(12, 12, 1, FF_DEPTH_32F);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                if ((c.kind == 1 && x >= 6) || (c.kind == 2 && x >= 6 && y >= 6))
                    src.at(x, y) = 200;
        afCornerMinEigenVal(arena.get(), &src.rec, &eig.rec, 3, 3);
        double mn = 0, mx = 0;
        afLocMaxMin(&eig.rec, nullptr, &mn, &mx, nullptr, nullptr);
        if (c.kind == 2) {
            EXPECT_GT(eig.f(6, 6), 0.1f);
        } else {
            EXPECT_NEAR(mx, 0, 1e-6);
        }
        EXPECT_GE(mn, -1e-6);
    }
}

TEST(FeatureMorphologyTest, ElementsAndPasses)
{
    Arena arena;
    EXPECT_EQ(
        afCreateStructuringElementEx(arena.get(), 3, 3, 3, 1, AF_SHAPE_RECT, nullptr), nullptr);
    EXPECT_EQ(
        afCreateStructuringElementEx(arena.get(), 3, 0, 1, 0, AF_SHAPE_RECT, nullptr), nullptr);
    EXPECT_EQ(afCreateStructuringElementEx(arena.get(), 3, 3, 1, 1, 7, nullptr), nullptr);
    // A black pixel in white: the cross erodes it into a plus of 5, the rectangle into 3 x 3.
    for (MLong shape : {AF_SHAPE_CROSS, AF_SHAPE_RECT}) {
        afStructuringElement* e
            = afCreateStructuringElementEx(arena.get(), 3, 3, 1, 1, shape, nullptr);
        ASSERT_NE(e, nullptr);
        Img img(7, 7, 1, AF_IPL_DEPTH_8U, 255);
        img.at(3, 3) = 0;
        afErode(arena.get(), &img.rec, &img.rec, e, 1);
        int black = 0;
        for (auto b : img.px)
            black += b == 0;
        EXPECT_EQ(black, shape == AF_SHAPE_CROSS ? 5 : 9);
        EXPECT_EQ(img.at(2, 2), shape == AF_SHAPE_CROSS ? 255 : 0);
        // Dilation brings the white back over the single dark pixel.
        afDilate(arena.get(), &img.rec, &img.rec, e, 1);
        afReleaseStructuringElement(&e, arena.get());
        EXPECT_EQ(e, nullptr);
    }
    // One column, three rows, anchored at (0, 1): each row the darkest of itself and its
    // neighbours, the first and last rows repeating themselves.
    afStructuringElement* col = afCreateStructuringElementEx(arena.get(), 1, 3, 0, 1, 0, nullptr);
    Img three(1, 3), out(1, 3, 1, AF_IPL_DEPTH_8U, 99);
    three.at(0, 0) = 50, three.at(0, 1) = 80, three.at(0, 2) = 20;
    afErode(arena.get(), &three.rec, &out.rec, col, 0);
    EXPECT_EQ(out.at(0, 0), 99) << "zero iterations write nothing";
    afErode(arena.get(), &three.rec, &out.rec, col, 1);
    EXPECT_EQ(out.at(0, 0), 50);
    EXPECT_EQ(out.at(0, 1), 20);
    EXPECT_EQ(out.at(0, 2), 20);
    afReleaseStructuringElement(&col, arena.get());
    // An ellipse 5 x 5: a disc without its corners.
    afStructuringElement* el
        = afCreateStructuringElementEx(arena.get(), 5, 5, 2, 2, AF_SHAPE_ELLIPSE, nullptr);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(el->values[0], 0);
    EXPECT_EQ(el->values[2], -1);
    EXPECT_EQ(el->values[12], -1);
    afReleaseStructuringElement(&el, arena.get());
}

TEST(FeatureMorphologyTest, StripPassesMatchTheImagePasses)
{
    Arena arena;
    std::mt19937 rng(5);
    Img src(23, 17);
    for (auto& b : src.px)
        b = MByte(rng());
    const MLong cells[15] = {0, -1, 0, -1, -1, -1, 0, -1, 0, 0, 0, -1, 0, 0, 0};
    struct Case {
        MLong shape;
        const MLong* values;
        bool dilate;
    } cases[] = {{AF_SHAPE_RECT, nullptr, false}, {AF_SHAPE_CROSS, nullptr, true},
        {AF_SHAPE_CUSTOM, cells, false}, {AF_SHAPE_CUSTOM, cells, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shape << (c.dilate ? " dilate" : " erode"));
        afStructuringElement* e
            = afCreateStructuringElementEx(arena.get(), 3, 5, 1, 3, c.shape, c.values);
        afMorphState* state = nullptr;
        iafMorphologyInitAlloc(arena.get(), 23, 1, 1, 3, 5, 1, 3, c.shape, c.values, &state);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(state, nullptr);
        Img byImage = src, byStrip = src;
        byImage.rec.pixels = byImage.px.data();
        byStrip.rec.pixels = byStrip.px.data();
        if (c.dilate)
            afDilate(arena.get(), &byImage.rec, &byImage.rec, e, 1);
        else
            afErode(arena.get(), &byImage.rec, &byImage.rec, e, 1);
        const MLong size[2] = {23, 17};
        const bool rect = c.shape != AF_SHAPE_CUSTOM;
        auto pass = c.dilate ? (rect ? iafDilateStrip_Rect_8u_C1R : iafDilateStrip_8u_C1R)
                             : (rect ? iafErodeStrip_Rect_8u_C1R : iafErodeStrip_8u_C1R);
        // In place, as the whole image at strip position 0.
        pass(byStrip.px.data(), byStrip.rec.rowBytes, byStrip.px.data(), byStrip.rec.rowBytes, size,
            state, 0);
        EXPECT_EQ(byStrip.px, byImage.px);
        EXPECT_NE(byImage.px, src.px);
        // The other kind of pass does not serve this shape: nothing written.
        Img untouched = src;
        auto other = c.dilate ? (rect ? iafDilateStrip_8u_C1R : iafDilateStrip_Rect_8u_C1R)
                              : (rect ? iafErodeStrip_8u_C1R : iafErodeStrip_Rect_8u_C1R);
        other(untouched.px.data(), untouched.rec.rowBytes, untouched.px.data(),
            untouched.rec.rowBytes, size, state, 0);
        EXPECT_EQ(untouched.px, src.px);
        iafMorphologyFree(&state, arena.get());
        afReleaseStructuringElement(&e, arena.get());
    }
    afMorphState* none = reinterpret_cast<afMorphState*>(&arena);
    iafMorphologyInitAlloc(arena.get(), 23, 1, 1, 3, 3, 1, 1, AF_SHAPE_CUSTOM, nullptr, &none);
    EXPECT_EQ(none, nullptr) << "a custom shape needs its cells";
    iafMorphologyInitAlloc(arena.get(), 23, 9, 1, 3, 3, 1, 1, AF_SHAPE_RECT, nullptr, &none);
    EXPECT_EQ(none, nullptr) << "float rows";
}

TEST(FeatureBandMapTest, DarkBandsAndBinarisation)
{
    Arena arena;
    afMemManager* work = afCreateMemManager(60000, arena.get());
    ASSERT_NE(work, nullptr);
    // Uniform grey: a zero map, binarised at 0.9 into black.
    Img grey(20, 16, 1, AF_IPL_DEPTH_8U, 128), map(20, 16, 1, AF_IPL_DEPTH_8U, 9), bin(20, 16);
    GetHaarEdgeMap(&grey.rec, nullptr, &map.rec, work, 1, 2, 3);
    EXPECT_EQ(map.px, std::vector<MByte>(map.px.size(), 0));
    BinarizationHist(&map.rec, &bin.rec, work, 0.9);
    EXPECT_EQ(bin.px, std::vector<MByte>(bin.px.size(), 0));
    // A black line two rows thick (rows 7 and 8) across white: 254 on row 8.
    afRewindMemManager(work);
    Img line(20, 16, 1, AF_IPL_DEPTH_8U, 255);
    for (int x = 0; x < 20; ++x)
        line.at(x, 7) = line.at(x, 8) = 0;
    GetHaarEdgeMap(&line.rec, nullptr, &map.rec, work, 1, 2, 3);
    EXPECT_EQ(map.at(10, 8), 254);
    EXPECT_LT(map.at(10, 5), 254);
    // An image of 6 rows evaluates nothing.
    Img six(20, 6, 1, AF_IPL_DEPTH_8U, 255), sixMap(20, 6, 1, AF_IPL_DEPTH_8U, 9);
    for (int x = 0; x < 20; ++x)
        six.at(x, 2) = six.at(x, 3) = 0;
    GetHaarEdgeMap(&six.rec, nullptr, &sixMap.rec, work, 1, 2, 3);
    EXPECT_EQ(sixMap.px, std::vector<MByte>(sixMap.px.size(), 0));
    afDestroyMemManager(&work);
}
