// The funny-face engine: the fixed-point operations against exact values over their input range,
// the tables against their rules, the initialisation's checks, face box and model, the
// rectangles of each effect, the distortions against their mappings evaluated in floating point
// on a photograph, and the expressions moving the face's landmarks to their targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kmfb.h"
#include "engine_arena.h"
#include "mmem.h"
#include "photo.h"

namespace {

struct Arena : engine_test::Arena {
    explicit Arena(size_t bytes = 409000) : engine_test::Arena(bytes) { }
};

using U128 = unsigned __int128;

uint64_t ExactSqrt(U128 v)
{
    uint64_t r = uint64_t(std::sqrt(double(v)));
    while (U128(r) * r > v)
        --r;
    while (U128(r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

TEST(KmfbMath, InverseFallsShortOfTheExactReciprocalWithinItsBound)
{
    EXPECT_EQ(KMFB_Inverse(0), 0x7FFFFFFF);
    EXPECT_EQ(KMFB_Inverse(32768), 32768);
    EXPECT_EQ(KMFB_Inverse(-65536), -16384);
    for (int k = 0; k <= 30; ++k) // powers of two are exact
        EXPECT_EQ(KMFB_Inverse(1 << k), (1 << 30) >> k) << k;
    // Every magnitude from 16 to 2^31 - 1 on a geometric walk, both signs: short of the exact
    // reciprocal by at most 5e-4 of it (results above 1000), over it by no more than the
    // truncation of the Newton products. (Below 16 the products keep too few bits: a value of
    // 1/32768 to 15/32768 is no quantity the engine divides by.)
    for (double v = 16; v < 2147483647.0; v = v * 1.0007 + 1) {
        const auto a = MLong(v);
        const double exact = 1073741824.0 / a;
        const MLong r = KMFB_Inverse(a);
        ASSERT_EQ(KMFB_Inverse(-a), -r) << a;
        ASSERT_LE(r, exact * (1 + 1e-4) + 1) << a;
        if (exact > 1000)
            ASSERT_GE(r, exact * (1 - 5e-4) - 1) << a;
        else
            ASSERT_GE(r, exact * (1 - 5e-4) - 2) << a;
    }
}

TEST(KmfbMath, DivideSquareRootAndLength)
{
    std::mt19937 rng(17);
    for (int i = 0; i < 200000; ++i) {
        const MLong b = (MLong(rng() % 0x7FFFFFF) + 64) * ((i & 1) ? 1 : -1);
        const MLong a = MLong(rng() % (1 << 22)) - (1 << 21);
        const double exact = double(a) * 32768.0 / b;
        const MLong q = KMFB_Divide(a, b);
        // The reciprocal's shortfall (5e-4) and the truncations, plus the coarse path's a >> 8.
        const double slack = std::fabs(exact) * 6e-4 + std::fabs(a) / 32768.0 * 2 + 4;
        ASSERT_NEAR(q, exact, slack) << a << " / " << b;
    }
    EXPECT_EQ(KMFB_SQRT(1u << 30, 0), 0x7FFFFFFF);
    EXPECT_EQ(KMFB_SQRT(0xFFFFFFFFu, 5), 0x7FFFFFFF);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t v = (uint64_t(rng()) << 32 | rng()) >> (rng() % 34 + 2);
        ASSERT_EQ(uint64_t(KMFB_SQRT(MDWord(v >> 32), MDWord(v))), ExactSqrt(v) >> 1) << v;
        ASSERT_EQ(uint64_t(KMFB_SQRT(MDWord(v >> 32), MDWord(v))), ExactSqrt(v / 4)) << v;
    }
    EXPECT_EQ(KMFB_LENTH(3 * 32768, 4 * 32768), 5 * 32768);
    EXPECT_EQ(KMFB_LENTH(1, 1), 0);
    EXPECT_EQ(KMFB_LENTH(INT32_MIN, INT32_MIN), -2); // the square root's limit, doubled, wraps
    for (int i = 0; i < 100000; ++i) {
        const MLong a = MLong(rng() >> (rng() % 16 + 1)) - (1 << 30);
        const MLong b = MLong(rng() >> (rng() % 16 + 1)) - (1 << 30);
        const U128 s = U128(int64_t(a) * a) + U128(int64_t(b) * b);
        ASSERT_EQ(uint64_t(uint32_t(KMFB_LENTH(a, b))), (ExactSqrt(s) & ~uint64_t{1}) & 0xFFFFFFFF)
            << a << "," << b;
    }
}

TEST(KmfbTables, FollowTheirRules)
{
    for (int i = 0; i < 1024; ++i) {
        EXPECT_EQ(fdSqrtTable[i], std::lround(32768 * std::sqrt(i / 1000.0))) << i;
        EXPECT_EQ(fdPowTable_POS_1_DOT_3[i], std::lround(32768 * std::pow(i / 1000.0, 1.3))) << i;
        if (i > 0) {
            EXPECT_EQ(fdPowTable_NEG_0_DOT_2[i], std::lround(32768 * std::pow(i / 1000.0, -0.2)))
                << i;
            EXPECT_EQ(inverseTable1[i], std::lround(262144.0 / i)) << i;
        }
    }
    EXPECT_EQ(fdPowTable_NEG_0_DOT_2[0], 0);
    EXPECT_EQ(inverseTable1[0], 0);
    for (int i = 0; i < 256; ++i) {
        const double ideal = 1073741824.0 / (32 * (i + 0.5) * (i + 0.5) + 128);
        EXPECT_NEAR(weightTable[i], ideal, 514) << i;
        if (i > 0)
            EXPECT_LT(weightTable[i], weightTable[i - 1]);
    }
    EXPECT_EQ(weightTable[0], 7894647);
    EXPECT_EQ(weightTable[100], 2807);
    EXPECT_EQ(weightTable[254], 5);
    EXPECT_EQ(weightTable[255], 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(__gl_rcp_tab[i], 131072 / (8 + i));
}

// A face of 640 x 480 pixels: eyes at (260, 200) and (380, 200), mouth corners at (280, 320) and
// (360, 320).
struct Face {
    KMFB_POINT points[16] = {{260, 200}, {380, 200}, {280, 320}, {360, 320}};
    KMFB_FACEINPUT input{200, 150, 440, 380, points, 1};
};

MRESULT Init(Arena& arena, MHandle* h, Face& face, MLong effect, MLong level, KMFB_REGIONS* r,
    MLong w = 640, MLong hgt = 480, MLong format = 7)
{
    return KMFB_InitExpTransform(arena.handle, h, w, hgt, format, &face.input, effect, level, r);
}

TEST(KmfbInit, RefusesWhatItCannotUse)
{
    Arena arena;
    MHandle h = nullptr;
    KMFB_REGIONS r{};
    struct Case {
        MLong w, effect, format;
    } const cases[] = {{640, 0, 7}, {640, 24, 7}, {640, 1, 8}, {640, 1, 9}, {640, 9, 10}, {0, 1, 7},
        {641, 1, 1}, {641, 12, 11}};
    for (const Case& c : cases) {
        Face face;
        EXPECT_EQ(Init(arena, &h, face, c.effect, 50, &r, c.w, 480, c.format), MERR_INVALID_PARAM)
            << c.w << " " << c.effect << " " << c.format;
        EXPECT_EQ(h, nullptr);
    }
    Face face;
    EXPECT_EQ(KMFB_InitExpTransform(arena.handle, &h, 640, 480, 7, nullptr, 1, 50, &r),
        MERR_INVALID_PARAM);
    EXPECT_EQ(KMFB_InitExpTransform(arena.handle, nullptr, 640, 480, 7, &face.input, 1, 50, &r),
        MERR_INVALID_PARAM);
    EXPECT_EQ(KMFB_InitExpTransform(arena.handle, &h, 640, 480, 7, &face.input, 1, 50, nullptr),
        MERR_INVALID_PARAM);
    face.input.lPointSet = 2;
    EXPECT_EQ(Init(arena, &h, face, 1, 50, &r), MERR_INVALID_PARAM);
    // Every feature point in one spot: all three groups degenerate.
    Face spot;
    for (int i = 0; i < 4; ++i)
        spot.points[i] = {300, 300};
    EXPECT_EQ(Init(arena, &h, spot, 11, 50, &r), MERR_INVALID_PARAM);
    EXPECT_EQ(h, nullptr);
    // Feature points wholly beyond the picture leave no face box inside it: refused, where the
    // box would otherwise come out with its right side left of its left side.
    Face beyond;
    for (int i = 0; i < 4; ++i)
        beyond.points[i] = {700 + 20 * (i & 1), 100 + 30 * (i >> 1)};
    EXPECT_EQ(Init(arena, &h, beyond, 11, 50, &r), MERR_INVALID_PARAM);
    EXPECT_EQ(h, nullptr);
    // Format 7 accepts an odd width; nothing is left behind by the refusals.
    Face odd;
    ASSERT_EQ(Init(arena, &h, odd, 11, 50, &r, 641), MOK);
    EXPECT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(r.pRects, nullptr);
    EXPECT_EQ(r.lCount, 0);
    EXPECT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
    EXPECT_EQ(KMFB_UninitExpTransform(nullptr, nullptr), MOK);
    void* probe = MMemAlloc(arena.handle, 400000);
    EXPECT_NE(probe, nullptr) << "a refused or released face left memory in the arena";
    MMemFree(arena.handle, probe);
    KMFB_VERSION v{};
    KMFB_GetVersion(&v);
    EXPECT_STREQ(v.version, "2.5.0.3");
    KMFB_GetVersion(nullptr);
}

TEST(KmfbInit, FaceBoxAndModelPoints)
{
    Arena arena;
    MHandle h = nullptr;
    KMFB_REGIONS r{};
    Face face;
    ASSERT_EQ(Init(arena, &h, face, 9, 50, &r), MOK);
    // dx 120, dy 120: left 260 - 48 + 1 even, top 200 - 72 + 1 even, right 380 + 48, bottom 368.
    EXPECT_EQ(face.input.left, 212);
    EXPECT_EQ(face.input.top, 128);
    EXPECT_EQ(face.input.right, 428);
    EXPECT_EQ(face.input.bottom, 368);
    ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);

    // Near the border: the box stays inside with even sides, and every model point too.
    Face edge;
    edge.points[0] = {2, 1};
    edge.points[1] = {60, 3};
    edge.points[2] = {10, 70};
    edge.points[3] = {50, 78};
    for (MLong effect = 1; effect <= 23; ++effect) {
        Face f = edge;
        ASSERT_EQ(Init(arena, &h, f, effect, 50, &r, 641, 81), MOK) << effect;
        EXPECT_GE(f.input.left, 0);
        EXPECT_GE(f.input.top, 0);
        EXPECT_LE(f.input.right, 640);
        EXPECT_LE(f.input.bottom, 80);
        EXPECT_EQ(f.input.right % 2, 0);
        const ET_EXPRESSION* e = static_cast<KMFB_EXPHANDLE*>(h)->expression;
        if (e != nullptr)
            for (int i = 0; i < 12; ++i) {
                EXPECT_GE(e->points[i].x, 0);
                EXPECT_LE(e->points[i].x, 640);
                EXPECT_GE(e->points[i].y, 0);
                EXPECT_LE(e->points[i].y, 80);
            }
        for (MLong i = 0; i < r.lCount; ++i) {
            const KMFB_RECT& q = r.pRects[i];
            EXPECT_GE(q.left, 0) << effect;
            EXPECT_GE(q.top, 0) << effect;
            EXPECT_LE(q.right, 641) << effect;
            EXPECT_LE(q.bottom, 81) << effect;
            EXPECT_EQ(q.left % 2 + q.top % 2 + q.right % 2 + q.bottom % 2, 0) << effect;
        }
        ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
    }

    // Eyes 5 pixels apart: the second eye is put 6 pixels right of the first.
    std::vector<KMFB_POINT> model(12);
    model[0] = {100, 100};
    model[7] = {106, 100};
    model[8] = {90, 160};
    model[10] = {120, 160};
    ET_Add8Point(model.data(), 640, 480, 0, 0);
    Face close;
    close.points[0] = {100, 100};
    close.points[1] = {103, 100};
    close.points[2] = {90, 160};
    close.points[3] = {120, 160};
    ASSERT_EQ(Init(arena, &h, close, 1, 50, &r), MOK);
    const KMFB_POINT* m = static_cast<KMFB_EXPHANDLE*>(h)->expression->points;
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(m[i].x, model[nPtMap[i]].x) << i;
        EXPECT_EQ(m[i].y, model[nPtMap[i]].y) << i;
    }
    EXPECT_EQ(m[1].x, 106);
    ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
}

TEST(KmfbInit, DerivedPointsAndBrowPeaks)
{
    // Eyes (100, 200) and (180, 204), mouth corners (110, 300) and (170, 302).
    KMFB_POINT p[12] = {};
    p[0] = {100, 200};
    p[7] = {180, 204};
    p[8] = {110, 300};
    p[10] = {170, 302};
    ET_Add8Point(p, 640, 480, 0, 0);
    // D = 602 - 204 - 200 = 198, q = 29, Yc = 202, Xm = 140, Ym = 301, Ex = 80.
    const KMFB_POINT expect[12] = {{100, 200}, {80, 170}, {144, 176}, {124, 202}, {156, 202},
        {136, 176}, {200, 170}, {180, 204}, {110, 300}, {140, 292}, {170, 302}, {140, 319}};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(p[i].x, expect[i].x) << i;
        EXPECT_EQ(p[i].y, expect[i].y) << i;
    }
    // The first brow's peak 0.382 of the way from its outer end, raised by 0.3 d and 0.382 of
    // the brow's slope; the second measured from its inner end.
    KMFB_POINT k{};
    ET_GetBrowPeak(&k, 100, 170, 200, 180, 30, 1);
    EXPECT_EQ(k.x, 138);
    EXPECT_EQ(k.y, 170 - ((30 * 9830 + 10 * 12517 + 16384) >> 15));
    ET_GetBrowPeak(&k, 100, 170, 200, 180, 30, 0);
    EXPECT_EQ(k.y, 180 - 13);
}

TEST(KmfbInit, RectangleCountsAndLevels)
{
    Arena arena;
    MHandle h = nullptr;
    KMFB_REGIONS r{};
    for (MLong effect = 1; effect <= 23; ++effect) {
        Face face;
        ASSERT_EQ(Init(arena, &h, face, effect, 50, &r), MOK) << effect;
        const MLong expect = effect == 4 || effect == 5 ? 2 : (effect <= 8 ? 3 : 1);
        EXPECT_EQ(r.lCount, expect) << effect;
        ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
    }
    // A degenerate mouth: the expressions keep the two eye regions.
    Face flat;
    flat.points[2] = {320, 330};
    flat.points[3] = {321, 331};
    ASSERT_EQ(Init(arena, &h, flat, 1, 50, &r), MOK);
    EXPECT_EQ(r.lCount, 2);
    ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
    // LongFace above level 70 takes level / 10 + 70: 90 and 95 both work as 79.
    Face a, b;
    KMFB_REGIONS r2{};
    MHandle h2 = nullptr;
    ASSERT_EQ(Init(arena, &h, a, 12, 90, &r), MOK);
    ASSERT_EQ(Init(arena, &h2, b, 12, 95, &r2), MOK);
    EXPECT_EQ(0, std::memcmp(r.pRects, r2.pRects, sizeof(KMFB_RECT)));
    EXPECT_EQ(static_cast<KMFB_EXPHANDLE*>(h)->model->k0, 79 * 196608 / 1000);
    EXPECT_EQ(static_cast<KMFB_EXPHANDLE*>(h2)->model->k0, 79 * 196608 / 1000);
    ASSERT_EQ(KMFB_UninitExpTransform(&h2, &r2), MOK);
    ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
    // The expression strength is level / 50 in Q15, as the reciprocal of 100 allows.
    for (MLong level : {0, 50, 100}) {
        Face f;
        ASSERT_EQ(Init(arena, &h, f, 2, level, &r), MOK);
        EXPECT_NEAR(static_cast<KMFB_EXPHANDLE*>(h)->expression->s, level * 32768 / 50,
            level * 32768 / 50 * 3e-3);
        ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
    }
}

// A UYVY picture of the astronaut photograph of python3-skimage.
std::vector<uint8_t> Astronaut(int w, int h)
{
    auto photo = livefilter_test::LoadPhoto("astronaut.png");
    EXPECT_GT(photo.w, 0) << "needs astronaut.png from the Debian package python3-skimage";
    return livefilter_test::ToUyvy(livefilter_test::Fit(photo, w, h));
}

OFFSCREEN Uyvy(uint8_t* px, int w, int h, int pitch)
{
    OFFSCREEN o{};
    o.i32Width = w;
    o.i32Height = h;
    o.u32PixelArrayFormat = 7;
    o.pixelArray.chunky.lLineBytes = pitch;
    o.pixelArray.chunky.pPixel = px;
    return o;
}

// Redraws rectangle q of a UYVY picture of width W from an untouched copy of it, as the glue
// does; the copy is kept for the caller.
MRESULT Redraw(
    MHandle h, std::vector<uint8_t>& image, int W, const KMFB_RECT& q, std::vector<uint8_t>* copy)
{
    const int w = q.right - q.left, hh = q.bottom - q.top;
    copy->resize(size_t(2) * w * hh);
    for (int y = 0; y < hh; ++y)
        std::memcpy(&(*copy)[size_t(y) * 2 * w], &image[size_t(q.top + y) * 2 * W + 2 * q.left],
            size_t(2) * w);
    OFFSCREEN src = Uyvy(copy->data(), w, hh, 2 * w);
    OFFSCREEN dst = Uyvy(&image[size_t(q.top) * 2 * W + 2 * q.left], w, hh, 2 * W);
    return KMFB_DoExpTransform(h, &src, &dst, &q, nullptr, 0);
}

// The distortion of one face redrawn by the engine and by its mapping evaluated in double
// precision (source position per destination pixel, bilinear luma): nearly every luma agrees.
class KmfbDistortion : public ::testing::TestWithParam<int> { };

double Map(int effect, double k0, double k1, double x, double y)
{
    const double r2 = x * x + y * y, t = 1 - r2;
    const double r = std::sqrt(std::max(r2, 0.05)), p = std::pow(std::max(r2, 0.05), -0.2);
    switch (effect) {
    case 9:
        return 0; // not used
    case 11:
        return (k0 + r2 * (1 - k0)) * x;
    case 17:
    case 22:
        return ((p - 1) * k0 + 1) * x;
    case 21:
        return (k1 + (1 - k1) * p) * x;
    case 23:
        return (r2 * k0 + 1 - k0) * x;
    case 14:
        return x;
    default:
        return x;
    }
    (void)t;
    (void)r;
}

double MapY(int effect, double k0, double k1, double x, double y)
{
    const double r2 = x * x + y * y;
    const double r = std::sqrt(std::max(r2, 0.05)), p = std::pow(std::max(r2, 0.05), -0.2);
    switch (effect) {
    case 11:
        return (k1 + r2 * (1 - k1)) * y;
    case 17:
    case 22:
        return ((p - 1) * k0 + 1) * y;
    case 21:
        return (k1 + (1 - k1) * p) * y;
    case 23:
        return (r2 * k0 + 1 - k0) * y;
    case 14:
        return y - (1 - r) * k1;
    default:
        return y;
    }
    (void)k0;
}

TEST_P(KmfbDistortion, FollowsItsMapping)
{
    const int effect = GetParam();
    const int W = 512, H = 512;
    std::vector<uint8_t> image = Astronaut(W, H);
    Arena arena;
    Face face;
    face.points[0] = {200, 150};
    face.points[1] = {290, 160};
    face.points[2] = {215, 250};
    face.points[3] = {275, 255};
    MHandle h = nullptr;
    KMFB_REGIONS r{};
    ASSERT_EQ(Init(arena, &h, face, effect, 60, &r, W, H), MOK);
    ASSERT_EQ(r.lCount, 1);
    const KMFB_RECT q = r.pRects[0];
    const FD_MODEL* model = static_cast<KMFB_EXPHANDLE*>(h)->model;
    const int w = q.right - q.left, hh = q.bottom - q.top;
    std::vector<uint8_t> copy;
    ASSERT_EQ(Redraw(h, image, W, q, &copy), MOK);

    const double k0 = model->k0 / 32768.0, k1 = model->k1 / 32768.0;
    const auto luma = [&](double X, double Y) {
        const int c = int(std::floor(X)), rr = int(std::floor(Y));
        const double fx = X - c, fy = Y - rr;
        const auto at
            = [&](int cc, int r0) { return double(copy[size_t(r0) * 2 * w + 2 * cc + 1]); };
        return (at(c, rr) * (1 - fx) + at(c + 1, rr) * fx) * (1 - fy)
            + (at(c, rr + 1) * (1 - fx) + at(c + 1, rr + 1) * fx) * fy;
    };
    int checked = 0, agree = 0, moved = 0;
    double errLeft = 0, errRight = 0;
    int nLeft = 0, nRight = 0;
    for (int j = 0; j < hh; ++j)
        for (int i = 0; i < w; ++i) {
            // The right half is mapped (column centres at (i - w/2 + 1/2) 2/w), the left half
            // mirrors it: column w - 1 - i samples at w minus the mirrored position.
            const bool left = i < w / 2;
            const int ic = left ? w - 1 - i : i;
            const double nx = (ic - w / 2 + 0.5) * 2.0 / w, y = -1 + j * 2.0 / hh;
            if (nx * nx + y * y >= 0.97)
                continue; // the rim is left to the rounding of the steps
            const double sx = Map(effect, k0, k1, nx, y), sy = MapY(effect, k0, k1, nx, y);
            double X = w / 2 + sx * w / 2;
            if (left)
                X = w - X;
            const double Y = (sy + 1) * hh / 2;
            if (X < 1 || Y < 1 || X > w - 3 || Y > hh - 3)
                continue;
            ++checked;
            const int got = image[size_t(q.top + j) * 2 * W + 2 * (q.left + i) + 1];
            agree += std::fabs(got - luma(X, Y)) <= 12;
            (left ? errLeft : errRight) += std::fabs(got - luma(X, Y));
            (left ? nLeft : nRight) += 1;
            moved += got != copy[size_t(j) * 2 * w + 2 * i + 1];
        }
    ASSERT_GT(checked, w * hh / 3);
    // Each half within a grey level and a half on average (the mirrored half as well: a wrong
    // fraction there costs three to four).
    EXPECT_LT(errLeft / nLeft, 1.5);
    EXPECT_LT(errRight / nRight, 1.5);
    EXPECT_GT(agree, checked * 95 / 100) << agree << " of " << checked;
    EXPECT_GT(moved, checked / 10) << "the effect barely changed the face";
    ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
}

INSTANTIATE_TEST_SUITE_P(Effects, KmfbDistortion, ::testing::Values(11, 14, 17, 21, 22));

TEST(KmfbDistortion, BubbleEyesRedrawOnlyTheEyeRectangles)
{
    const int W = 512, H = 512;
    std::vector<uint8_t> image = Astronaut(W, H);
    const std::vector<uint8_t> original = image;
    Arena arena;
    Face face;
    face.points[0] = {200, 150};
    face.points[1] = {290, 160};
    face.points[2] = {215, 250};
    face.points[3] = {275, 255};
    MHandle h = nullptr;
    KMFB_REGIONS r{};
    ASSERT_EQ(Init(arena, &h, face, 23, 100, &r, W, H), MOK);
    ASSERT_EQ(r.lCount, 1);
    const KMFB_RECT q = r.pRects[0];
    const FD_MODEL* m = static_cast<KMFB_EXPHANDLE*>(h)->model;
    KMFB_POINT p[12];
    for (int i = 0; i < 12; ++i)
        p[i] = {m->points[i].x - m->left, m->points[i].y - m->top};
    FD_RECTF eyes[3];
    FD_CalcBubbleRect(&p[0], &p[6], &p[7], &p[1], &p[2], &p[3], eyes);
    std::vector<uint8_t> copy;
    ASSERT_EQ(Redraw(h, image, W, q, &copy), MOK);
    int inEyes = 0, elsewhere = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * 2 * W + 2 * x + 1;
            if (image[i] == original[i])
                continue;
            bool inside = false;
            for (int e = 0; e < 2; ++e)
                inside |= x - q.left >= eyes[e].left - 1 && x - q.left <= eyes[e].right + 1
                    && y - q.top >= eyes[e].top - 1 && y - q.top <= eyes[e].bottom + 1;
            (inside ? inEyes : elsewhere) += 1;
        }
    EXPECT_GT(inEyes, 200);
    EXPECT_EQ(elsewhere, 0);
    ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
}

TEST(KmfbDistortion, CornersAndPixelsMappedOutsideKeepTheDestination)
{
    // Level 0: identity strengths; corners (outside the ellipse) are never written.
    FD_MODEL m{};
    m.right = 64;
    m.bottom = 64;
    FD_GetDistortRegion(64, 64, 11, 0, &m);
    EXPECT_EQ(m.k0, 32768);
    EXPECT_EQ(m.mirror, 1);
    std::vector<uint8_t> src(64 * 64 * 2), dst(src.size(), 7);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 13 / 7);
    OFFSCREEN s = Uyvy(src.data(), 64, 64, 128), d = Uyvy(dst.data(), 64, 64, 128);
    ASSERT_EQ(FD_CallForModel(nullptr, &m, &s, &d, 2, 0, 0, 64, 64, 11, 0, 7, nullptr, 0), MOK);
    EXPECT_EQ(dst[1], 7);
    EXPECT_EQ(dst[2 * 63 + 1], 7);
    EXPECT_EQ(dst[63 * 128 + 1], 7);
    // Inside, each luma is resampled at its own position up to the rounding of the steps.
    int far = 0, inside = 0;
    for (int y = 8; y < 56; ++y)
        for (int x = 8; x < 56; ++x) {
            const double nx = (x - 32) / 32.0, ny = (y - 32) / 32.0;
            if (nx * nx + ny * ny > 0.8)
                continue;
            ++inside;
            far += std::abs(dst[y * 128 + 2 * x + 1] - src[y * 128 + 2 * x + 1]) > 40;
        }
    EXPECT_LT(far, inside / 20);
    // Unknown effects change nothing.
    FD_MODEL before = m;
    FD_GetDistortRegion(64, 64, 8, 50, &m);
    FD_GetDistortRegion(64, 64, 24, 50, &m);
    EXPECT_EQ(0, std::memcmp(&before, &m, sizeof m));
    // A pair rectangle of points 10 apart with scales 2.2 and 1.2.
    const KMFB_POINT p{100, 50}, qq{110, 50};
    FD_RECTF rect;
    FD_CalcPairRect(&p, &qq, 2.2f, 1.2f, 0, 0, &rect);
    EXPECT_NEAR(rect.right - rect.left, 22, 1e-4);
    EXPECT_NEAR(rect.bottom - rect.top, 12, 1e-4);
    EXPECT_NEAR(rect.left, 94, 1e-4);
    EXPECT_NEAR(rect.top, 44, 1e-4);
}

TEST(KmfbDistortion, Rgb565PixelsAreLittleEndianWords)
{
    // A plain picture redrawn at level 0 keeps its colour, read and written as the low byte
    // first: pure red is 00 F8, pure blue 1F 00.
    const struct {
        uint8_t lo, hi;
    } colours[] = {{0x00, 0xF8}, {0x1F, 0x00}};
    for (const auto& c : colours) {
        FD_MODEL m{};
        m.right = 32;
        m.bottom = 32;
        FD_GetDistortRegion(32, 32, 11, 0, &m);
        std::vector<uint8_t> src(32 * 32 * 2), dst(src.size(), 0x55);
        for (size_t i = 0; i < src.size(); i += 2) {
            src[i] = c.lo;
            src[i + 1] = c.hi;
        }
        OFFSCREEN s{}, d{};
        for (OFFSCREEN* o : {&s, &d}) {
            o->i32Width = o->i32Height = 32;
            o->u32PixelArrayFormat = 2;
            o->pixelArray.chunky.lLineBytes = 64;
        }
        s.pixelArray.chunky.pPixel = src.data();
        d.pixelArray.chunky.pPixel = dst.data();
        ASSERT_EQ(FD_CallForModel(nullptr, &m, &s, &d, 2, 0, 0, 32, 32, 11, 0, 2, nullptr, 0), MOK);
        const size_t centre = 16 * 64 + 2 * 16;
        EXPECT_EQ(dst[centre], c.lo) << int(c.hi);
        EXPECT_EQ(dst[centre + 1], c.hi) << int(c.hi);
    }
}

TEST(KmfbExpression, PairsMoveTheirContentToTheirTargets)
{
    // At a point pair's target the warp samples the pair's source point; along a line pair's
    // target line, the source line.
    ET_TRANSFORM t{};
    OFFSCREEN img{};
    img.i32Width = 200;
    img.i32Height = 200;
    img.u32PixelArrayFormat = 7;
    ET_InitTransform(&t, &img, &img, 0, 0);
    ET_POINTPAIR_AA pair = {60 << 15, 70 << 15, 50 << 15, 80 << 15, 10, -10, nullptr};
    MLong X, Y;
    ET_MapPoint(&t, &pair, nullptr, &X, &Y, 50 << 15, 80 << 15);
    EXPECT_NEAR(X / 32768.0, 60, 0.5);
    EXPECT_NEAR(Y / 32768.0, 70, 0.5);
    // Far from every pair, near the box's edge: pinned in place.
    ET_MapPoint(&t, &pair, nullptr, &X, &Y, 1 << 15, 190 << 15);
    EXPECT_NEAR(X / 32768.0, 1, 0.5);
    EXPECT_NEAR(Y / 32768.0, 190, 0.5);

    // Expression 1 on a face: the mouth corners rise and part by g, the brows rise by b.
    Arena arena;
    MHandle h = nullptr;
    KMFB_REGIONS r{};
    Face face;
    ASSERT_EQ(Init(arena, &h, face, 1, 100, &r), MOK);
    const ET_EXPRESSION* e = static_cast<KMFB_EXPHANDLE*>(h)->expression;
    const ET_REGION* mouth = e->regions->next->next;
    const KMFB_POINT* m = e->points;
    const MLong g = (((((e->d2 * 10922) * int64_t(e->s)) >> 15) + 16384) >> 15) / 2;
    EXPECT_GT(g, 3);
    bool found = false;
    for (const ET_POINTPAIR* p = mouth->points; p != nullptr; p = p->next)
        if (p->sx == m[2].x && p->sy == m[2].y) {
            found = true;
            EXPECT_EQ(p->tx, m[2].x - g);
            EXPECT_EQ(p->ty, m[2].y - g);
        }
    EXPECT_TRUE(found);
    ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
}

TEST(KmfbExpression, LinePairsCarryTheirSourceLine)
{
    // Target line x = 50 from y 50 to 100; source line x = 60 alongside: halfway down the target
    // line the warp samples halfway down the source line, and just beside it, beside that.
    ET_TRANSFORM t{};
    OFFSCREEN img{};
    img.i32Width = 200;
    img.i32Height = 200;
    img.u32PixelArrayFormat = 7;
    ET_InitTransform(&t, &img, &img, 0, 0);
    // Prepared as the warp prepares a line pair: in Q15, with the projection vector and the
    // unit normals of the two lines.
    ET_LINEPAIR_AA line{};
    {
        const MLong px = 0, py = 50, qx = 0, qy = 50;
        const MLong lp = KMFB_LENTH(px << 15, py << 15), lq = KMFB_LENTH(qx << 15, qy << 15);
        const int64_t sy = int64_t(qy << 15) >> 3;
        const MLong n = MLong((sy * sy) >> 15);
        line = {60 << 15, 50 << 15, 60 << 15, 100 << 15, 50 << 15, 50 << 15, 50 << 15, 100 << 15,
            KMFB_Divide(qx << 15, n) >> 2, KMFB_Divide(qy << 15, n) >> 2,
            KMFB_Divide(-(qy << 15), lq), KMFB_Divide(qx << 15, lq), KMFB_Divide(-(py << 15), lp),
            KMFB_Divide(px << 15, lp), px, py, nullptr};
    }
    for (const auto& [x, y] : {std::pair{50, 75}, std::pair{50, 60}, std::pair{52, 90}}) {
        MLong X, Y;
        ET_MapPoint(&t, nullptr, &line, &X, &Y, x << 15, y << 15);
        // Displacements are whole pixels, truncated: up to one and a half pixels short.
        EXPECT_NEAR(X / 32768.0, x + 10, 1.5) << x << "," << y;
        EXPECT_NEAR(Y / 32768.0, y, 1.0) << x << "," << y;
    }
}

TEST(KmfbExpression, LevelZeroMovesOnlyWhatTheStrengthDoesNotScale)
{
    // At level 0 every strength-scaled amount is 0: the pairs that still move are expression 2's
    // eyes, expression 3's mouth lines and expression 8's mouth outline.
    Arena arena;
    for (MLong effect = 1; effect <= 8; ++effect) {
        MHandle h = nullptr;
        KMFB_REGIONS r{};
        Face face; // eyes 10 pixels apart in height, so that expression 2 moves them
        face.points[1].y = 210;
        ASSERT_EQ(Init(arena, &h, face, effect, 0, &r), MOK);
        const ET_EXPRESSION* e = static_cast<KMFB_EXPHANDLE*>(h)->expression;
        EXPECT_EQ(e->s, 0);
        int group = effect == 4 || effect == 5 ? 2 : 1;
        for (const ET_REGION* g = e->regions; g != nullptr; g = g->next, ++group) {
            int movedPoints = 0, movedLines = 0;
            for (const ET_POINTPAIR* p = g->points; p != nullptr; p = p->next)
                movedPoints += p->sx != p->tx || p->sy != p->ty;
            for (const ET_LINEPAIR* l = g->lines; l != nullptr; l = l->next)
                movedLines
                    += l->s1x != l->t1x || l->s1y != l->t1y || l->s2x != l->t2x || l->s2y != l->t2y;
            const int points = effect == 2 && group < 3 ? 1 : 0;
            const int lines
                = (effect == 3 || effect == 8) && group == 3 ? (effect == 3 ? 2 : 4) : 0;
            EXPECT_EQ(movedPoints, points) << "expression " << effect << " group " << group;
            EXPECT_EQ(movedLines, lines) << "expression " << effect << " group " << group;
        }
        if (effect == 8) {
            // The mouth narrows by a tenth of its width on each side.
            const ET_EXPRESSION* x = e;
            const MLong h10 = (x->Wm * 3277 + 16384) >> 15;
            bool found = false;
            for (const ET_LINEPAIR* l = x->regions->next->next->lines; l != nullptr; l = l->next)
                if (l->s1x == x->points[2].x && l->s1y == x->points[2].y) {
                    found = true;
                    EXPECT_EQ(l->t1x, x->points[2].x + h10);
                }
            EXPECT_TRUE(found);
        }
        ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
    }
}

// A picture of flat grey with a dark dot of radius 3 at each point.
std::vector<uint8_t> Dots(int w, int h, const std::vector<KMFB_POINT>& dots)
{
    std::vector<uint8_t> px(size_t(2) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = 200;
            for (const auto& d : dots)
                if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= 9)
                    v = 20;
            px[size_t(y) * 2 * w + 2 * x] = 128;
            px[size_t(y) * 2 * w + 2 * x + 1] = v;
        }
    return px;
}

// Centre of the dark luma inside a window.
std::pair<double, double> DarkCentre(
    const std::vector<uint8_t>& px, int w, int cx, int cy, int radius)
{
    double sx = 0, sy = 0, n = 0;
    for (int y = cy - radius; y <= cy + radius; ++y)
        for (int x = cx - radius; x <= cx + radius; ++x) {
            const double dark = std::max(0, 150 - px[size_t(y) * 2 * w + 2 * x + 1]);
            sx += dark * x;
            sy += dark * y;
            n += dark;
        }
    return n > 0 ? std::pair{sx / n, sy / n} : std::pair{-1.0, -1.0};
}

TEST(KmfbExpression, TheWarpMovesAMouthCornerToItsTarget)
{
    const int W = 640, H = 480;
    Arena arena;
    MHandle h = nullptr;
    KMFB_REGIONS r{};
    Face face;
    ASSERT_EQ(Init(arena, &h, face, 1, 100, &r), MOK);
    const ET_EXPRESSION* e = static_cast<KMFB_EXPHANDLE*>(h)->expression;
    const KMFB_POINT corner = e->points[2];
    MLong tx = 0, ty = 0;
    for (const ET_POINTPAIR* p = e->regions->next->next->points; p != nullptr; p = p->next)
        if (p->sx == corner.x && p->sy == corner.y) {
            tx = p->tx;
            ty = p->ty;
        }
    std::vector<uint8_t> image = Dots(W, H, {corner});
    const KMFB_RECT q = r.pRects[2];
    const int w = q.right - q.left, hh = q.bottom - q.top;
    std::vector<uint8_t> copy;
    ASSERT_EQ(Redraw(h, image, W, q, &copy), MOK);
    const auto [x, y] = DarkCentre(image, W, (corner.x + tx) / 2, (corner.y + ty) / 2, 14);
    EXPECT_NEAR(x, tx, 1.5);
    EXPECT_NEAR(y, ty, 1.5);
    // A second redraw of a rectangle none of the regions has: 2, the copy in place.
    KMFB_RECT other = {q.left, q.top, q.right, q.bottom + 2};
    std::vector<uint8_t> a(size_t(2) * w * (hh + 2), 33), b(a.size(), 0);
    OFFSCREEN sa = Uyvy(a.data(), w, hh + 2, 2 * w), sb = Uyvy(b.data(), w, hh + 2, 2 * w);
    EXPECT_EQ(KMFB_DoExpTransform(h, &sa, &sb, &other, nullptr, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(a, b);
    OFFSCREEN src = Uyvy(copy.data(), w, hh, 2 * w);
    EXPECT_EQ(KMFB_DoExpTransform(h, &src, &src, nullptr, nullptr, 0), MERR_INVALID_PARAM);
    ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
}

TEST(KmfbExpression, PlanarRegionsLeaveTheLastComputedRowAsCopied)
{
    // Expression 8 on a planar picture (luma and chroma ramps): the warp writes each computed
    // row one computed row late, so the last computed row keeps the copy; rows above it change.
    Arena arena;
    MHandle h = nullptr;
    KMFB_REGIONS r{};
    Face face;
    ASSERT_EQ(Init(arena, &h, face, 8, 100, &r, 640, 480, 11), MOK);
    const KMFB_RECT q = r.pRects[0];
    const int w = q.right - q.left, hh = q.bottom - q.top;
    std::vector<uint8_t> y(size_t(w) * hh), u(size_t(w / 2) * hh), v(u.size());
    for (int j = 0; j < hh; ++j)
        for (int i = 0; i < w; ++i) {
            y[size_t(j) * w + i] = uint8_t(i * 255 / w);
            if (i < w / 2) {
                u[size_t(j) * (w / 2) + i] = uint8_t(j * 255 / hh);
                v[size_t(j) * (w / 2) + i] = uint8_t(255 - j * 255 / hh);
            }
        }
    std::vector<uint8_t> oy(y.size()), ou(u.size()), ov(v.size());
    OFFSCREEN src{}, dst{};
    src.i32Width = dst.i32Width = w;
    src.i32Height = dst.i32Height = hh;
    src.u32PixelArrayFormat = dst.u32PixelArrayFormat = 11;
    uint8_t* sp[3] = {y.data(), u.data(), v.data()};
    uint8_t* dp[3] = {oy.data(), ou.data(), ov.data()};
    for (int k = 0; k < 3; ++k) {
        src.pixelArray.planar.lLinebytesArray[k] = dst.pixelArray.planar.lLinebytesArray[k]
            = k == 0 ? w : w / 2;
        src.pixelArray.planar.pPixelArray[k] = sp[k];
        dst.pixelArray.planar.pPixelArray[k] = dp[k];
    }
    ASSERT_EQ(KMFB_DoExpTransform(h, &src, &dst, &q, nullptr, 0), MOK);
    int last = 3;
    while (last + 2 <= hh - 3)
        last += 2;
    EXPECT_EQ(0, std::memcmp(&oy[size_t(last) * w], &y[size_t(last) * w], size_t(w)));
    int changed = 0;
    for (int j = 3; j < last; ++j)
        changed += std::memcmp(&oy[size_t(j) * w], &y[size_t(j) * w], size_t(w)) != 0;
    EXPECT_GT(changed, (last - 3) / 4);
    ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
}

TEST(KmfbExpression, ACallbackThatStopsGetsOneRowAndAHundred)
{
    Arena arena;
    MHandle h = nullptr;
    KMFB_REGIONS r{};
    Face face;
    ASSERT_EQ(Init(arena, &h, face, 8, 50, &r), MOK);
    const KMFB_RECT q = r.pRects[0];
    const int w = q.right - q.left, hh = q.bottom - q.top;
    std::vector<uint8_t> copy(size_t(2) * w * hh, 90), out(copy.size(), 0);
    OFFSCREEN src = Uyvy(copy.data(), w, hh, 2 * w), dst = Uyvy(out.data(), w, hh, 2 * w);
    static std::vector<MLong> seen;
    seen.clear();
    const KMFB_FNPROGRESS_EXP stop = [](MLong percent, MLong, MDWord) -> MLong {
        seen.push_back(percent);
        return 1;
    };
    ASSERT_EQ(KMFB_DoExpTransform(h, &src, &dst, &q, stop, 0), MOK);
    EXPECT_EQ(seen, (std::vector<MLong>{0, 100}));
    EXPECT_EQ(out, copy); // a flat picture stays flat wherever it samples
    ASSERT_EQ(KMFB_UninitExpTransform(&h, &r), MOK);
}

} // namespace

// The prepared pairs of the warp: Q15 ends, the displacement, the unit normals and the projection
// vector 16 (Qx, Qy) / |Q|^2, on lines of a power-of-two length, where the reciprocal is exact.
TEST(KmfbWarp, PreparedPairsCarryTheirQ15Geometry)
{
    Arena arena;
    const ET_POINTPAIR point = {3, 4, 5, 7, nullptr};
    ET_POINTPAIR_AA p;
    std::memset(&p, 0x5A, sizeof p);
    ET_InitPointPairAA(&p, &point);
    EXPECT_EQ(p.sx, 3 << 15);
    EXPECT_EQ(p.sy, 4 << 15);
    EXPECT_EQ(p.tx, 5 << 15);
    EXPECT_EQ(p.ty, 7 << 15);
    EXPECT_EQ(p.dx, -2);
    EXPECT_EQ(p.dy, -3);
    EXPECT_EQ(p.next, nullptr);

    // Source (0, 0) -> (8, 0), target (1, 1) -> (1, 9).
    const ET_LINEPAIR line = {0, 0, 8, 0, 1, 1, 1, 9, nullptr};
    ET_LINEPAIR_AA l;
    std::memset(&l, 0x5A, sizeof l);
    ASSERT_EQ(ET_InitLinePairAA(&l, &line), 1);
    EXPECT_EQ(l.p1x, 0);
    EXPECT_EQ(l.p2x, 8 << 15);
    EXPECT_EQ(l.q1x, 1 << 15);
    EXPECT_EQ(l.q1y, 1 << 15);
    EXPECT_EQ(l.q2y, 9 << 15);
    EXPECT_EQ(l.sNormX, 0);
    EXPECT_EQ(l.sNormY, 32768);  // (-Py, Px) / |P|
    EXPECT_EQ(l.tNormX, -32768); // (-Qy, Qx) / |Q|
    EXPECT_EQ(l.tNormY, 0);
    EXPECT_EQ(l.projX, 0);
    EXPECT_EQ(l.projY, 65536); // 16 x 8 / 64 = 2
    EXPECT_EQ(l.px, 8);
    EXPECT_EQ(l.py, 0);
    EXPECT_EQ(l.next, nullptr);
    // A target line of no length has no direction: not prepared.
    const ET_LINEPAIR dot = {0, 0, 8, 0, 4, 4, 4, 4, nullptr};
    EXPECT_EQ(ET_InitLinePairAA(&l, &dot), 0);

    // The destroyers free a whole prepared list from the arena and null its head.
    ET_POINTPAIR_AA* points = nullptr;
    ET_LINEPAIR_AA* lines = nullptr;
    for (int i = 0; i < 3; ++i) {
        auto* a = static_cast<ET_POINTPAIR_AA*>(MMemAlloc(arena.handle, sizeof(ET_POINTPAIR_AA)));
        auto* b = static_cast<ET_LINEPAIR_AA*>(MMemAlloc(arena.handle, sizeof(ET_LINEPAIR_AA)));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ET_InitPointPairAA(a, &point);
        ASSERT_EQ(ET_InitLinePairAA(b, &line), 1);
        a->next = points;
        points = a;
        b->next = lines;
        lines = b;
    }
    ET_DestroyPointPairAA(arena.handle, &points);
    ET_DestroyLinePairAA(arena.handle, &lines);
    EXPECT_EQ(points, nullptr);
    EXPECT_EQ(lines, nullptr);
    ET_DestroyPointPairAA(arena.handle, &points); // an empty list is left alone
}
