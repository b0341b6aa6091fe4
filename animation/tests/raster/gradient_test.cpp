// Gradient fills: ramps, cache sharing, and the position of every pixel under each type and
// spread mode, checked against positions computed by hand from the gradient's geometry.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "raster_fixture.h"

namespace {

HNGradient twoRecords(HNColor first, HNColor last, uint8_t r0 = 0, uint8_t r1 = 255)
{
    HNGradient g{};
    g.colours[0] = first;
    g.colours[1] = last;
    g.ratios[0] = r0;
    g.ratios[1] = r1;
    g.count = 2;
    return g;
}

// The red shown for a ramp position (truncated) under a spread mode: entry 256 shows 255.
int shownEntry(double position, uint8_t spread)
{
    int e = int(position);
    if (spread == kHNSpreadPad)
        e = std::min(e, 256);
    else if (spread == kHNSpreadRepeat)
        e %= 256;
    else
        e = e % 512 > 256 ? 512 - e % 512 : e % 512;
    return std::min(e, 255);
}

} // namespace

class Gradients : public RasterFixture {
protected:
    // A gradient whose square (32768 units) spans 256 pixels centred on (128, 128), on a
    // raster at quality 0 with the identity shape matrix; ramp entry i has red i (255 at 256).
    HNFillStyle* make(uint8_t type, uint8_t spread, const YLCxform* cx = nullptr,
        HNGradient g = twoRecords({0, 0, 0, 255}, {255, 0, 0, 255}))
    {
        HNFillStyle* s = HNFillStyleList_addFillStyle(&list, heap, raster, 1);
        auto* d = static_cast<HNFillStyleDataGradient*>(
            YLMemoryManager::allocClear(heap, sizeof(HNFillStyleDataGradient)));
        d->gradient = g;
        d->gradient.spreadMode = spread;
        YLMatrix gm{0x200, 0, 0, 0x200, 128, 128};
        YLMatrix shape{0x10000, 0, 0, 0x10000, 0, 0};
        HNFillStyle_makeGradient(s, type, d, &gm, &shape, cx);
        return s;
    }
    std::vector<int> row(HNFillStyle* s, int32_t y, int32_t x0, int32_t x1)
    {
        raster->pixelRow = y;
        std::vector<HNColor2> buf(size_t(x1 - x0));
        HNFillStyle_fillLineBufGradient(s, x0, x1, buf.data());
        std::vector<int> reds;
        for (const HNColor2& c : buf)
            reds.push_back(c.red);
        return reds;
    }
    void TearDown() override
    {
        HNFillStyleList_free(&list);
        RasterFixture::TearDown();
    }
    HNFillStyle* list = nullptr;
};

TEST(GradientRamp, RecordsInterpolateAsStated)
{
    HNGradientRamp ramp;
    HNGradient g = twoRecords({255, 0, 0, 255}, {0, 0, 255, 255});
    HNGradient_buildRamp(&g, &ramp);
    EXPECT_EQ(ramp.entries[0][0], 255);
    EXPECT_EQ(ramp.entries[255][2], 255);
    EXPECT_EQ(ramp.entries[256][2], 255);
    EXPECT_EQ(ramp.entries[128][0], 127);
    EXPECT_EQ(ramp.entries[128][2], 128);

    HNGradient late = twoRecords({10, 20, 30, 255}, {0, 0, 0, 255}, 100, 200);
    HNGradient_buildRamp(&late, &ramp);
    for (int i = 0; i <= 100; ++i)
        ASSERT_EQ(ramp.entries[i][0], 10) << i;
    EXPECT_EQ(ramp.entries[150][0], 5);

    HNGradient lin = twoRecords({0, 0, 0, 255}, {255, 255, 255, 255});
    lin.interpolationMode = 1;
    HNGradient_buildRamp(&lin, &ramp);
    EXPECT_EQ(ramp.entries[128][0], 187);
    EXPECT_EQ(ramp.entries[128][1], 187);
    lin.interpolationMode = 0;
    HNGradient_buildRamp(&lin, &ramp);
    EXPECT_EQ(ramp.entries[128][0], 128);

    HNGradient glass = twoRecords({255, 255, 255, 128}, {255, 255, 255, 128});
    HNGradient_buildRamp(&glass, &ramp);
    EXPECT_EQ(ramp.entries[40][0], 128);
    EXPECT_EQ(ramp.entries[40][3], 128);

    // More than 15 records are cut to 15 by the transform step.
    HNGradient many{};
    many.count = 20;
    YLCxform id{0, 256, 256, 256, 256, 0, 0, 0, 0};
    HNCxform_applyGradient(&id, &many);
    EXPECT_EQ(many.count, 15);
}

TEST_F(Gradients, LinearSpreadModes)
{
    struct Case {
        uint8_t spread;
        int32_t x;
        int red; // entry x for x <= 255; 256 shows as 255
    } cases[] = {
        {kHNSpreadPad, 0, 0},
        {kHNSpreadPad, 77, 77},
        {kHNSpreadPad, 300, 255},
        {kHNSpreadRepeat, 200, 200},
        {kHNSpreadRepeat, 257, 1},
        {kHNSpreadRepeat, 300, 44},
        {kHNSpreadReflect, 100, 100},
        {kHNSpreadReflect, 300, 212},
        {kHNSpreadReflect, 600, 88},
    };
    for (const Case& c : cases) {
        HNFillStyle* s = make(kHNGradientLinear, c.spread);
        EXPECT_EQ(row(s, 5, c.x, c.x + 1)[0], c.red) << int(c.spread) << " at " << c.x;
        // A run starting earlier reaches the same pixel by stepping.
        EXPECT_EQ(row(s, 5, c.x - 40, c.x + 1).back(), c.red) << int(c.spread) << " at " << c.x;
        // The per-pixel evaluation of the anti-aliased resolve agrees.
        HNFillStyle_updateRGBGradient(s, c.x, 9);
        EXPECT_EQ(s->colour.red, c.red) << int(c.spread) << " at " << c.x;
    }
    // Left of the square under pad: entry 0.
    HNFillStyle* pad = make(kHNGradientLinear, kHNSpreadPad);
    EXPECT_EQ(row(pad, 0, -50, -49)[0], 0);
}

TEST_F(Gradients, RadialPositionsFollowTheDistanceFromTheCentre)
{
    for (uint8_t spread : {kHNSpreadPad, kHNSpreadRepeat, kHNSpreadReflect}) {
        HNFillStyle* s = make(kHNGradientRadial, spread);
        for (int32_t y : {128, 100, 40}) {
            std::vector<int> reds = row(s, y, 0, 300);
            for (int32_t x = 0; x < 300; ++x) {
                // Two entries per pixel of distance.
                double p = 2.0 * std::hypot(double(x - 128), double(y - 128));
                int want = shownEntry(p, spread);
                ASSERT_NEAR(reds[size_t(x)], want, 2)
                    << "spread " << int(spread) << " at " << x << "," << y;
            }
        }
        EXPECT_EQ(row(s, 128, 128, 129)[0], 0);
    }
    HNFillStyle* pad = make(kHNGradientRadial, kHNSpreadPad);
    EXPECT_EQ(row(pad, 128, 256, 257)[0], 255); // radius 16384: entry 256
}

TEST_F(Gradients, RadialEntriesOnExactSquaresDependOnTheSideOfTheCentre)
{
    // Through the centre every square is exact (two entries per pixel of distance). The
    // entry search starts from the last two entries extrapolated: coming in towards the
    // centre it meets each root from above and keeps it, going out it meets it from below
    // and stops one short. The first pixels of a run start from the measured length.
    HNFillStyle* s = make(kHNGradientRadial, kHNSpreadPad);
    std::vector<int> reds = row(s, 128, 0, 256);
    for (int32_t x = 2; x <= 128; ++x)
        ASSERT_EQ(reds[size_t(x)], 2 * (128 - x)) << x;
    for (int32_t x = 131; x < 256; ++x)
        ASSERT_EQ(reds[size_t(x)], 2 * (x - 128) - 1) << x;
    // Off the centre row the squares are mostly inexact: the entry is the root's floor.
    reds = row(s, 101, 0, 256);
    for (int32_t x = 2; x < 256; ++x) {
        const int32_t a = 2 * (x - 128), b = 2 * (101 - 128);
        const int32_t w = std::min(a * a + b * b, 65535);
        const int32_t j = int32_t(std::sqrt(double(w)));
        if (j * j == w)
            continue;
        ASSERT_EQ(reds[size_t(x)], std::min(j, 255)) << x;
    }
}

TEST_F(Gradients, RadialRunsLongerThanABlockKeepTheSideRule)
{
    // One entry per pixel of distance around (300, 300): a row through the centre has exact
    // squares all along, in two blocks of 256 pixels and a few more. Coming in each root is
    // kept, going out each is one short; beyond the radius the entry saturates (shown 255).
    HNFillStyle* s = HNFillStyleList_addFillStyle(&list, heap, raster, 1);
    auto* d = static_cast<HNFillStyleDataGradient*>(
        YLMemoryManager::allocClear(heap, sizeof(HNFillStyleDataGradient)));
    d->gradient = twoRecords({0, 0, 0, 255}, {255, 0, 0, 255});
    d->gradient.spreadMode = kHNSpreadPad;
    YLMatrix gm{0x400, 0, 0, 0x400, 300, 300};
    YLMatrix shape{0x10000, 0, 0, 0x10000, 0, 0};
    HNFillStyle_makeGradient(s, kHNGradientRadial, d, &gm, &shape, nullptr);
    for (int32_t x0 : {44, 47, 1}) {
        std::vector<int> reds = row(s, 300, x0, 600);
        for (int32_t x = x0 + 2; x < 600; ++x) {
            int want = x <= 300 ? 300 - x : x - 300 - 1;
            if (std::abs(x - 300) >= 256)
                want = 255;
            ASSERT_EQ(reds[size_t(x - x0)], std::min(want, 255)) << "from " << x0 << " at " << x;
        }
    }
}

TEST_F(Gradients, FocalAtTheCentreIsRadial)
{
    HNFillStyle* focal = make(kHNGradientFocal, kHNSpreadPad);
    HNFillStyle* radial = make(kHNGradientRadial, kHNSpreadPad);
    for (int32_t y : {128, 70}) {
        std::vector<int> f = row(focal, y, 0, 280), r = row(radial, y, 0, 280);
        for (size_t i = 0; i < f.size(); ++i)
            ASSERT_NEAR(f[i], r[i], 1) << i << "," << y;
    }
    // A focus to the right shortens the distances on that side.
    HNGradient g = twoRecords({0, 0, 0, 255}, {255, 0, 0, 255});
    g.focalPoint = 128; // half the radius
    HNFillStyle* off = make(kHNGradientFocal, kHNSpreadPad, nullptr, g);
    EXPECT_LT(row(off, 128, 192, 193)[0], 10);
    EXPECT_GT(row(off, 128, 64, 65)[0], 100);
}

TEST_F(Gradients, FocalPositionsRunFromTheFocusToTheCircle)
{
    // Focus at half the radius to the right: pixel (192, 128) of a circle of radius 128 pixels
    // about (128, 128). A pixel's position is 256 times its distance from the focus over the
    // distance from the focus to the circle along the same ray.
    HNGradient g = twoRecords({0, 0, 0, 255}, {255, 0, 0, 255});
    g.focalPoint = 128;
    auto truth = [](double x, double y) {
        const double fx = 64, fy = 0, r = 128; // focus relative to the centre
        const double dx = x - 128 - fx, dy = y - 128 - fy;
        const double dd = dx * dx + dy * dy;
        if (dd == 0)
            return 0.0;
        const double fd = fx * dx + fy * dy;
        const double s = (-fd + std::sqrt(fd * fd - dd * (fx * fx + fy * fy - r * r))) / dd;
        return 256.0 / s;
    };
    for (uint8_t spread : {kHNSpreadPad, kHNSpreadRepeat, kHNSpreadReflect}) {
        HNFillStyle* s = make(kHNGradientFocal, spread, nullptr, g);
        for (int32_t y : {128, 150, 60}) {
            std::vector<int> reds = row(s, y, 0, 320);
            for (int32_t x = 0; x < 320; ++x) {
                const double p = truth(x, y);
                // Truncation may put a position next to a period boundary on either side.
                if (spread != kHNSpreadPad && std::fmod(p + 1.5, 256.0) < 3.0)
                    continue;
                const int want = shownEntry(p, spread);
                ASSERT_NEAR(reds[size_t(x)], want, 1)
                    << "spread " << int(spread) << " at " << x << "," << y;
                if (x % 37 == 0) {
                    HNFillStyle_updateRGBGradient(s, x, y);
                    ASSERT_NEAR(s->colour.red, want, 1)
                        << "spread " << int(spread) << " pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(Gradients, RampsAreSharedAndTransformsMayMakeThemTranslucent)
{
    HNFillStyle* a = make(kHNGradientLinear, kHNSpreadPad);
    HNFillStyle* b = make(kHNGradientLinear, kHNSpreadPad);
    auto* da = static_cast<HNFillStyleDataGradient*>(a->data);
    auto* db = static_cast<HNFillStyleDataGradient*>(b->data);
    EXPECT_EQ(da->ramp, db->ramp);
    EXPECT_EQ(da->ramp->refCount, 2);
    EXPECT_EQ(a->mixLineBuf, HNFillStyle_fillLineBufGradient);
    EXPECT_EQ(raster->gradientCache.count, 1);

    // Finalising the owner keeps the ramp for the other style.
    HNFillStyle_finalize(a);
    EXPECT_EQ(db->ramp->refCount, 1);
    EXPECT_EQ(raster->gradientCache.count, 0);
    EXPECT_EQ(row(b, 0, 100, 101)[0], 100);

    YLCxform half{kHNCxformMult, 256, 256, 256, 128, 0, 0, 0, 0};
    HNFillStyle* t = make(kHNGradientLinear, kHNSpreadPad, &half);
    EXPECT_EQ(t->translucent, 1);
    EXPECT_EQ(t->mixLineBuf, HNFillStyle_mixLineBufGradient);

    // Without a record the style falls back to opaque blue.
    HNFillStyle* none = HNFillStyleList_addFillStyle(&list, heap, raster, 2);
    YLMatrix id{0x10000, 0, 0, 0x10000, 0, 0};
    HNFillStyle_makeGradient(none, kHNGradientLinear, nullptr, &id, &id, nullptr);
    EXPECT_EQ(none->kind, kHNFillSolid);
    EXPECT_EQ(none->colour.blue, 255);
    EXPECT_EQ(none->colour.red, 0);
}

TEST_F(Gradients, DrawnThroughAPass)
{
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 300, 3, kHNPixelFormatA8R8G8B8);
    HNFillStyle* s = make(kHNGradientLinear, kHNSpreadPad);
    HNEdge* edges = nullptr;
    YLRect r{0, 0, 300, 3};
    HNEdgeList_addRect(&edges, &r, nullptr, s, heap);
    HNRaster_begin(raster, &canvas, nullptr, 0);
    HNRaster_addEdgesStyles(raster, edges, list, nullptr);
    HNRaster_end(raster);
    for (int x : {0, 1, 100, 255, 299}) {
        const uint8_t* p = px.data() + (size_t(2) * 300 + size_t(x)) * 4;
        EXPECT_EQ(p[2], std::min(x, 255)) << x; // red byte of B, G, R, A
        EXPECT_EQ(p[3], 255);
    }
    HNEdgeList_free(&edges);
}
