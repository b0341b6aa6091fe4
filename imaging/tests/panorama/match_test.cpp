// Block rotation, frame matching with the closure of a full circle, and frame order: on
// fixtures whose results the mapping rules give, and on frames of the simulated sweep whose
// true offsets are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kps_engine.h"
#include "mmem.h"
#include "pano_sweep.h"
#include "pas_context.h"
#include "pas_match.h"
#include "pas_order.h"
#include "pas_rotate.h"

namespace {

using panotest::Camera;
using panotest::Frame;
using panotest::kDeg;
using panotest::Scene;
using panotest::TheScene;

// A frame with distinct pixels everywhere, in a layout of the block rotation.
Frame Pattern(int w, int h, MDWord fmt)
{
    Frame f = panotest::Flat(w, h, fmt, 0);
    for (size_t i = 0; i < f.pixels.size(); ++i)
        f.pixels[i] = uint8_t((i * 37 + i / 7) & 255);
    return f;
}

struct Planes {
    std::vector<uint8_t> y, u, v;
    MByte* p[3];
    Planes(int w, int h) : y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size())
    {
        p[0] = y.data(), p[1] = u.data(), p[2] = v.data();
    }
};

// The rotation's pixel mapping, luma and chroma, from the source layout by hand.
void Expected(const Frame& f, MLong rot, __tag_rect r, Planes& out)
{
    const MDWord fmt = f.rec.u32PixelArrayFormat;
    const bool q = rot == 0 || rot == 1;
    const int w = r.right - r.left, h = r.bottom - r.top, ow = q ? h : w, oh = q ? w : h;
    auto map = [&](int L, int T, int R, int B, int row, int col, int& x, int& y) {
        if (rot == 0)
            x = L + row, y = B - 1 - col;
        if (rot == 1)
            x = R - 1 - row, y = T + col;
        if (rot == 2)
            x = L + col, y = T + row;
        if (rot == 3)
            x = R - 1 - col, y = B - 1 - row;
    };
    const uint8_t* px = f.pixels.data();
    const int lb = f.rec.u.packed.i32LineBytes;
    for (int row = 0; row < oh; ++row)
        for (int col = 0; col < ow; ++col) {
            int x, y;
            map(r.left, r.top, r.right, r.bottom, row, col, x, y);
            if (fmt == KPS_FMT_BGR24) {
                const uint8_t* s = px + size_t(y) * lb + 3 * x;
                out.y[size_t(row) * ow + col]
                    = uint8_t((117 * s[0] + 601 * s[1] + 306 * s[2]) >> 10);
            } else {
                out.y[size_t(row) * ow + col] = f.Y(x, y);
            }
        }
    for (int row = 0; row < oh / 2; ++row)
        for (int col = 0; col < ow / 2; ++col) {
            int x, y;
            map(r.left / 2, r.top / 2, r.right / 2, r.bottom / 2, row, col, x, y);
            uint8_t U, V;
            if (fmt == KPS_FMT_YUYV || fmt == KPS_FMT_UYVY) {
                const uint8_t* a = px + size_t(2 * y) * lb + 4 * x;
                const uint8_t* b = a + lb;
                const int k = fmt == KPS_FMT_YUYV ? 1 : 0;
                U = uint8_t((a[k] + b[k]) / 2), V = uint8_t((a[k + 2] + b[k + 2]) / 2);
            } else if (fmt == KPS_FMT_NV12 || fmt == KPS_FMT_NV21) {
                const auto& p = f.rec.u.planar;
                const uint8_t* c = p.pPlane[1] + size_t(y) * p.i32LineBytes[1] + 2 * x;
                U = fmt == KPS_FMT_NV12 ? c[0] : c[1], V = fmt == KPS_FMT_NV12 ? c[1] : c[0];
            } else if (fmt == KPS_FMT_BGR24) {
                int sb = 0, sg = 0, sr = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const uint8_t* s = px + size_t(2 * y + dy) * lb + 3 * (2 * x + dx);
                        sb += s[0], sg += s[1], sr += s[2];
                    }
                U = uint8_t((512 * sb - 339 * sg - 173 * sr + 524288) >> 12);
                V = uint8_t((512 * sr - 429 * sg - 83 * sb + 524288) >> 12);
            } else {
                const auto& p = f.rec.u.planar;
                U = p.pPlane[1][size_t(y) * p.i32LineBytes[1] + x];
                V = p.pPlane[2][size_t(y) * p.i32LineBytes[2] + x];
            }
            out.u[size_t(row) * (ow / 2) + col] = U;
            out.v[size_t(row) * (ow / 2) + col] = V;
        }
}

TEST(BlockRotation, EveryLayoutAndRotationFollowsThePixelMapping)
{
    struct Case {
        int w, h;
        MDWord fmt;
        __tag_rect rect;
    } cases[] = {
        {32, 16, KPS_FMT_I420, {0, 0, 32, 16}},
        {40, 24, KPS_FMT_YUYV, {0, 0, 40, 24}},
        {64, 32, KPS_FMT_YUYV, {16, 0, 48, 32}},
        {38, 26, KPS_FMT_NV12, {0, 0, 38, 26}},
        {36, 22, KPS_FMT_NV21, {0, 0, 36, 22}},
        {34, 18, KPS_FMT_UYVY, {0, 2, 34, 16}},
        {20, 12, KPS_FMT_BGR24, {0, 0, 20, 12}},
    };
    uint8_t work[256];
    for (const Case& c : cases)
        for (MLong rot = 0; rot < 4; ++rot) {
            const Frame f = Pattern(c.w, c.h, c.fmt);
            const bool q = rot < 2;
            const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
            Planes got(q ? h : w, q ? w : h), want(q ? h : w, q ? w : h);
            ASSERT_EQ(KPS360_PASBlockRotate(&f.rec, rot, &c.rect, got.p, work), 0);
            Expected(f, rot, c.rect, want);
            EXPECT_EQ(got.y, want.y) << c.fmt << " " << c.w << "x" << c.h << " rotation " << rot;
            EXPECT_EQ(got.u, want.u) << c.fmt << " " << c.w << "x" << c.h << " rotation " << rot;
            EXPECT_EQ(got.v, want.v) << c.fmt << " " << c.w << "x" << c.h << " rotation " << rot;
        }
    // The first output row of a clockwise turn is the rectangle's left column, bottom up.
    const Frame f = Pattern(32, 16, KPS_FMT_I420);
    Planes out(16, 32);
    const __tag_rect all{0, 0, 32, 16};
    ASSERT_EQ(KPS360_PASBlockRotate(&f.rec, 0, &all, out.p, work), 0);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(out.y[c], f.Y(0, 15 - c));
}

TEST(BlockRotation, TurnsUndoEachOtherAndKnownColours)
{
    uint8_t work[256];
    const Frame f = Pattern(32, 16, KPS_FMT_I420);
    const __tag_rect all{0, 0, 32, 16}, turned{0, 0, 16, 32};
    auto asFrame = [](Planes& p, int w, int h) {
        KPS_OFFSCREEN r{};
        r.u32PixelArrayFormat = KPS_FMT_I420;
        r.u.planar.i32Width[0] = r.u.planar.i32LineBytes[0] = w;
        r.u.planar.i32Height[0] = h;
        r.u.planar.i32Width[1] = r.u.planar.i32Width[2] = w / 2;
        r.u.planar.i32LineBytes[1] = r.u.planar.i32LineBytes[2] = w / 2;
        r.u.planar.i32Height[1] = r.u.planar.i32Height[2] = h / 2;
        for (int i = 0; i < 3; ++i)
            r.u.planar.pPlane[i] = p.p[i];
        return r;
    };
    Planes half(32, 16), back(32, 16), cw(16, 32), ccw(32, 16);
    ASSERT_EQ(KPS360_PASBlockRotate(&f.rec, 3, &all, half.p, work), 0);
    KPS_OFFSCREEN h = asFrame(half, 32, 16);
    ASSERT_EQ(KPS360_PASBlockRotate(&h, 3, &all, back.p, work), 0);
    EXPECT_EQ(0, std::memcmp(back.y.data(), f.rec.u.planar.pPlane[0], 32 * 16));
    EXPECT_EQ(0, std::memcmp(back.u.data(), f.rec.u.planar.pPlane[1], 16 * 8));
    ASSERT_EQ(KPS360_PASBlockRotate(&f.rec, 0, &all, cw.p, work), 0);
    KPS_OFFSCREEN c = asFrame(cw, 16, 32);
    ASSERT_EQ(KPS360_PASBlockRotate(&c, 1, &turned, ccw.p, work), 0);
    EXPECT_EQ(0, std::memcmp(ccw.y.data(), f.rec.u.planar.pPlane[0], 32 * 16));
    EXPECT_EQ(0, std::memcmp(ccw.v.data(), f.rec.u.planar.pPlane[2], 16 * 8));

    for (uint8_t level : {uint8_t(255), uint8_t(0)}) {
        Frame bgr = panotest::Flat(4, 2, KPS_FMT_BGR24, level);
        Planes o(4, 2);
        const __tag_rect r{0, 0, 4, 2};
        ASSERT_EQ(KPS360_PASBlockRotate(&bgr.rec, 2, &r, o.p, work), 0);
        EXPECT_EQ(o.y[0], level);
        EXPECT_EQ(o.u[0], 128);
        EXPECT_EQ(o.v[1], 128);
    }
    Frame odd = Pattern(8, 4, KPS_FMT_YUYV);
    const __tag_rect r{0, 0, 8, 4};
    Planes o(8, 4);
    odd.rec.u32PixelArrayFormat = KPS_FMT_YVYU;
    EXPECT_EQ(KPS360_PASBlockRotate(&odd.rec, 2, &r, o.p, work), 1);
    odd.rec.u32PixelArrayFormat = KPS_FMT_YUYV;
    EXPECT_EQ(KPS360_PASBlockRotate(&odd.rec, 4, &r, o.p, work), 1);
    EXPECT_EQ(KPS360_PASBlockRotate(nullptr, 2, &r, o.p, work), 1);
}

TEST(FrameMatching, ReductionFactorsImagesAndScores)
{
    const struct {
        MLong m, t, f;
    } factors[]
        = {{640, 80, 8}, {640, 40, 16}, {720, 80, 9}, {720, 40, 18}, {176, 80, 4}, {176, 40, 8}};
    for (const auto& c : factors)
        EXPECT_EQ(KPS360_ReduceFactor(c.m, c.m * 3 / 4, c.t), c.f) << c.m;

    // A 4 x 3 image: contrast against the clipped neighbourhood mean.
    uint8_t px[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    KPS_OFFSCREEN img{};
    img.u32PixelArrayFormat = KPS_FMT_I420;
    img.u.planar.i32Width[0] = 4, img.u.planar.i32Height[0] = 3, img.u.planar.i32LineBytes[0] = 4;
    img.u.planar.pPlane[0] = px;
    MShort con[12];
    KPS360_GetCorrelImage(&img, con);
    EXPECT_EQ(con[0], 10 - (10 + 20 + 50 + 60) / 4);                            // corner
    EXPECT_EQ(con[1], 20 - (10 + 20 + 30 + 50 + 60 + 70) / 6);                  // edge
    EXPECT_EQ(con[5], 60 - (10 + 20 + 30 + 50 + 60 + 70 + 90 + 100 + 110) / 9); // inside
    uint8_t g[12];
    KPS360_GetGradImage(&img, g);
    // Inside: gx = (30 + 140 + 110) - (10 + 100 + 90) = 80, gy = 320: (80 + 320) / 2 = 200.
    EXPECT_EQ(g[5], 200);

    // Scores of single edge pixels: a 5 x 5 pair whose only inner pixel is (2, 2).
    auto score = [](MShort a, MShort b, uint8_t ga, uint8_t gb) {
        uint8_t GA[25] = {}, GB[25] = {};
        MShort CA[25] = {}, CB[25] = {};
        GA[12] = ga, GB[12] = gb, CA[12] = a, CB[12] = b;
        return KPS360_GetImageCorrel(GA, GB, CA, CB, 5, 5, 5, 5, 0, 0);
    };
    EXPECT_EQ(score(10, -10, 30, 30), -256000);
    EXPECT_EQ(score(10, 0, 30, 30), 0);
    EXPECT_EQ(score(0, 0, 30, 30), 0);
    EXPECT_EQ(score(7, 7, 27, 200), 256000);
    EXPECT_EQ(score(7, 7, 26, 200), -256000); // one edge pixel only
    EXPECT_EQ(score(7, 7, 26, 26), 0);        // nothing takes part
    EXPECT_EQ(score(10, 5, 30, 30), 512 * 50 / 125 * 1000);

    __tag_rect a, b;
    KPS360_CalcOverlapRect(80, 60, 30, -4, &a, &b);
    EXPECT_EQ(a.left, 30);
    EXPECT_EQ(a.right, 80);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 50);
    EXPECT_EQ(a.top, 4);
    EXPECT_EQ(a.bottom, 60);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.bottom, 56);
    KPS360_CalcOverlapRect(80, 60, -5, 3, &a, &b);
    EXPECT_EQ(a.right, 75);
    EXPECT_EQ(b.left, 5);
    EXPECT_EQ(a.bottom, 57);
    EXPECT_EQ(b.top, 3);
}

TEST(FrameMatching, SearchOrderAndTies)
{
    // Flat gradients everywhere: every offset scores 0, so the first visited wins.
    std::vector<uint8_t> g(80 * 60, 0);
    std::vector<MShort> c(80 * 60, 0);
    MLong dx = 99, dyp = 99;
    KPS360_PASMatch(g.data(), g.data(), c.data(), c.data(), 80, 60, 80, 60, &dx, &dyp, 0, 0, 0, 0);
    EXPECT_EQ(dx, 45);
    EXPECT_EQ(dyp, -10);
    KPS360_PASMatch(g.data(), g.data(), c.data(), c.data(), 80, 60, 80, 60, &dx, &dyp, 1, 1, 0, 0);
    EXPECT_EQ(dx, -13);
    EXPECT_EQ(dyp, -30);
    MLong score = 5;
    KPS360_PASBCMatch(g.data(), g.data(), c.data(), c.data(), 40, 30, 40, 30, &score, &dx, &dyp, 3);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(dx, -5);
    EXPECT_EQ(dyp, -24);
    const MLong empty[4] = {5, 0, 4, 0}; // dx 5..4: nothing visited, outputs kept
    EXPECT_EQ(KPS360_HighestLevelMatch(
                  g.data(), g.data(), c.data(), c.data(), 80, 60, 80, 60, empty, &dx, &dyp),
        KPS_SCORE_NONE);
    EXPECT_EQ(dx, -5);
    // Radius 0 only evaluates the given offset.
    std::vector<uint8_t> a(16 * 8, 10), b(16 * 8, 13);
    MLong x = 3, y = 1;
    EXPECT_EQ(KPS360_CoarseMatch(a.data(), b.data(), 16, 8, 16, &x, &y, 0, 0), 3);
    EXPECT_EQ(x, 3);
    x = 16; // no overlap: nothing evaluated
    EXPECT_EQ(KPS360_CoarseMatch(a.data(), b.data(), 16, 8, 16, &x, &y, 0, 0), 256);
}

// The direction trial's total over the pairs: pairs whose search tries no offset (a direction
// outside the four) each score "no match", and four frames' three of them stay "no match"
// instead of wrapping round the 32-bit total into the best score of all.
TEST(FrameMatching, DirectionTrialTotalOfUnmatchedPairsStaysNoMatch)
{
    std::vector<Frame> frames;
    for (int i = 0; i < 4; ++i)
        frames.push_back(Pattern(64, 48, KPS_FMT_I420));
    std::vector<KPS_OFFSCREEN*> list;
    for (Frame& f : frames)
        list.push_back(&f.rec);
    std::vector<uint8_t> work(1 << 20);
    MHandle arena = MMemMgrCreate(work.data(), MLong(work.size()));
    MLong dx[4] = {}, dyp[4] = {}, score = 0;
    ASSERT_EQ(KPS360_BCMatch(list.data(), 4, 4, &score, dx, dyp, arena), KPS_OK);
    EXPECT_LE(score, KPS_SCORE_NONE);
    MMemMgrDestroy(arena);
}

// An engine whose frame store holds `n` cylindrical frames of a camera turning by `step`.
struct Stored {
    std::vector<uint8_t> work;
    MHandle h = nullptr;
    KPS_CONTEXT* ctx = nullptr;
    Stored(int n, double step, double pitchStep = 0, int w = 640, int hgt = 480, MLong mode = 1)
        : work(size_t(w) * hgt * 30)
    {
        KPS_PARAM p{};
        p.pWorkBuffer = work.data();
        p.lWorkBufferSize = MLong(work.size());
        p.lMode = mode;
        p.lPreviewWidth = p.lPictureWidth = w;
        p.lPreviewHeight = p.lPictureHeight = hgt;
        KPS_LENS lens{560, 4740};
        EXPECT_EQ(KPSConfigure(&p, &lens, &h), 0);
        ctx = static_cast<KPS_CONTEXT*>(h);
        Camera cam;
        cam.width = w, cam.height = hgt, cam.focal = ctx->lRadius, cam.cylindrical = true,
        cam.noise = 1.5;
        for (int i = 0; i < n; ++i) {
            cam.yaw = 0.2 + i * step;
            cam.pitch = i * pitchStep;
            cam.gain = 1.0 + 0.06 * ((i % 3) - 1);
            cam.seed = uint32_t(i + 11);
            const Frame f = panotest::Render(TheScene(), cam, KPS_FMT_I420);
            EXPECT_EQ(PSRecordInputData_Buffer(ctx, &f.rec, i), 0);
        }
        ctx->lFrameCount = n;
    }
    ~Stored() { (void)KPSUninitial(h); }
};

TEST(FrameMatching, PairwiseOffsetsOfASweepWithinFourPixels)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    const double step = 30 * kDeg;
    Stored s(4, step, 0.6 * kDeg);
    MLong dx[4] = {}, dy[4] = {};
    ASSERT_EQ(KPS360_InitMatch(s.ctx->ppFrameStore, 4, dx, dy, 0, s.ctx->hMemMgr), 0);
    const double truth = 756 * step; // 395.8 columns
    // The camera tilting moves the scene down the frame: row r of frame i shows row r + 7.9
    // of frame i + 1.
    const double rows = 756 * std::tan(0.6 * kDeg);
    for (int i = 0; i < 3; ++i) {
        EXPECT_LE(std::fabs(dx[i] - truth), 4.0) << i << ": " << dx[i];
        EXPECT_LE(std::fabs(dy[i] - rows), 4.0) << i << ": " << dy[i];
    }
    // Two stages at reduced sizes: offsets come in steps of f / 2 = 4 full pixels.
    EXPECT_EQ(dx[0] % 4, 0);
    EXPECT_EQ(KPS360_InitMatch(nullptr, 4, dx, dy, 0, s.ctx->hMemMgr), 1);
    // Frames of at most 80 pixels a side have no second stage: refused, no division by zero.
    Frame small[2]
        = {panotest::Flat(80, 60, KPS_FMT_I420, 5), panotest::Flat(80, 60, KPS_FMT_I420, 5)};
    KPS_OFFSCREEN* two[2] = {&small[0].rec, &small[1].rec};
    EXPECT_EQ(KPS360_InitMatch(two, 2, dx, dy, 0, s.ctx->hMemMgr), 1);
    // Packed frames are not the matcher's input.
    Frame packed[2]
        = {panotest::Flat(640, 480, KPS_FMT_UYVY, 5), panotest::Flat(640, 480, KPS_FMT_UYVY, 5)};
    KPS_OFFSCREEN* pk[2] = {&packed[0].rec, &packed[1].rec};
    EXPECT_EQ(KPS360_InitMatch(pk, 2, dx, dy, 0, s.ctx->hMemMgr), 1);
    EXPECT_EQ(KPS360_InitMatch(s.ctx->ppFrameStore, 1, dx, dy, 0, s.ctx->hMemMgr), 0);
}

// n stored frames of a camera turning by `columns` a frame, judged for a closed circle.
struct Judged {
    std::unique_ptr<Stored> s;
    MLong dx[12] = {}, dy[12] = {};
    MRESULT rc = 0;
    Judged(int n, double columns, MLong presetFlag = 0, MLong radius = 756)
        : s(std::make_unique<Stored>(n, columns / 756))
    {
        s->ctx->bFullCircle = presetFlag;
        s->ctx->lRadius = radius;
        rc = KPS360_InitMatch_and_PanoramaJudge(s->ctx, dx, dy, 0);
    }
};

TEST(FrameMatching, FullCircleClosesOnTheLastFrame)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    // Twelve steps of 415 columns: 11 x 415 + 640 reaches C = 5154, and the last frame lies
    // 4750 - 4565 = 185 columns before frame 0 on the circle.
    const Judged j(12, 415);
    ASSERT_EQ(j.rc, 0);
    EXPECT_EQ(j.s->ctx->bFullCircle, 1);
    EXPECT_EQ(j.s->ctx->lFrameCount, 12);
    MLong total = 0;
    for (int i = 0; i < 12; ++i) {
        EXPECT_LE(std::abs(j.dx[i] - (i < 11 ? 415 : 185)), 4) << i;
        EXPECT_LE(std::abs(j.dy[i]), 4) << i;
        total += j.dx[i];
    }
    EXPECT_LE(std::abs(total - 4750), 12) << "the offsets of a closed circle add up to its length";
    std::printf("closure: 12 offsets add up to %d of 4750 columns\n", total);
}

TEST(FrameMatching, ClosureOnAnEarlierFrameReleasesTheFramesAfterIt)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    // Steps of 425 columns: frame 10 lies 500 columns before frame 0 and matches it best. With
    // a lens taken for 690 pixels, C = 4704 and the travel to frame 10 and back, 4750, reaches
    // it: eleven frames remain, frame 11 is released and entry 10 is the pair (10, 0).
    const Judged j(12, 425, 0, 690);
    ASSERT_EQ(j.rc, 0);
    EXPECT_EQ(j.s->ctx->bFullCircle, 1);
    EXPECT_EQ(j.s->ctx->lFrameCount, 11);
    EXPECT_EQ(j.s->ctx->ppFrameStore[11]->u.planar.pPlane[0], nullptr);
    EXPECT_NE(j.s->ctx->ppFrameStore[10]->u.planar.pPlane[0], nullptr);
    EXPECT_LE(std::abs(j.dx[10] - 500), 4) << j.dx[10];
    EXPECT_LE(std::abs(j.dx[9] - 425), 4) << j.dx[9];
}

TEST(FrameMatching, ClosureRefusedShortOfTheCircleAndElevenFrames)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    // Steps of 425: frame 10 matches frame 0 best (500 columns), but the travel to it with
    // that offset, 4750, stays short of C = 5154: refused, no frame released. Eleven frames
    // are not judged at all and clear the flag.
    const struct {
        int n;
        double columns;
        MLong preset;
    } cases[] = {{12, 425, 0}, {11, 415, 1}};
    for (const auto& c : cases) {
        const Judged j(c.n, c.columns, c.preset);
        ASSERT_EQ(j.rc, 0);
        EXPECT_EQ(j.s->ctx->bFullCircle, 0) << c.n;
        EXPECT_EQ(j.s->ctx->lFrameCount, c.n);
        EXPECT_NE(j.s->ctx->ppFrameStore[c.n - 1]->u.planar.pPlane[0], nullptr);
    }
}

TEST(FrameMatching, StripModeThinsFramesThatAddTooLittle)
{
    Stored s(0, 0, 0, 640, 480, KPS_MODE_STRIP);
    KPS_CONTEXT* ctx = s.ctx;
    ctx->lFrameCount = 4;
    MByte* marks[4];
    for (int i = 0; i < 4; ++i) {
        marks[i] = static_cast<MByte*>(MMemAlloc(ctx->hMemMgr, 16));
        marks[i][0] = uint8_t(i);
        ctx->ppFrameStore[i]->u32PixelArrayFormat = KPS_FMT_I420;
        ctx->ppFrameStore[i]->u.planar.pPlane[0] = marks[i];
    }
    MLong dx[4] = {30, 25, 70, 0}, dy[4] = {1, 2, 3, 0};
    ASSERT_EQ(KPS360_RemoveRedundantImage(ctx, dx, dy, 80), 0);
    EXPECT_EQ(ctx->lFrameCount, 3);
    EXPECT_EQ(dx[0], 55);
    EXPECT_EQ(dy[0], 3);
    EXPECT_EQ(dx[1], 70);
    EXPECT_EQ(dx[2], 0);
    EXPECT_EQ(ctx->bKeepFrame[1], 0);
    EXPECT_EQ(ctx->ppFrameStore[1]->u.planar.pPlane[0][0], 2);
    EXPECT_EQ(ctx->ppFrameStore[2]->u.planar.pPlane[0][0], 3);
}

TEST(FrameMatching, StripModeMatchesTheFramesItKeeps)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    // Steps of 10 degrees, 132 columns or 16.5 coarse pixels of an 80-pixel-wide image: frames
    // 1 and 2 add too little (33, then 49.5 < 60) and are dropped; frames 0, 3 and 4 remain.
    Stored s(5, 10 * kDeg);
    MLong dx[5] = {}, dy[5] = {};
    ASSERT_EQ(KPS360_InitMatch_Snapper(s.ctx, dx, dy, 0), 0);
    ASSERT_EQ(s.ctx->lFrameCount, 3);
    EXPECT_EQ(s.ctx->bKeepFrame[1] + s.ctx->bKeepFrame[2], 0);
    EXPECT_EQ(s.ctx->bKeepFrame[3], 1);
    // The merged pair starts its refinement from three coarse steps added together, each
    // rounded to 8 columns, and the refinement reaches 4 columns either way.
    EXPECT_LE(std::abs(dx[0] - 3 * 132), 12) << dx[0];
    EXPECT_LE(std::abs(dx[1] - 132), 4) << dx[1];
    EXPECT_LE(std::abs(dy[0]), 4);
    EXPECT_EQ(s.ctx->bFullCircle, 0);
}

TEST(FrameOrder, GridRowsAndReversal)
{
    const MLong row[] = {0, 0, 40, 3, 80, -2};
    MLong grid[6], rows = 0;
    KPS360_PASComputeLayer(row, 3, grid, &rows);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(grid[2], -1);
    EXPECT_EQ(grid[4], -2);
    const MLong column[] = {0, 0, 0, 50, 0, 100};
    KPS360_PASComputeLayer(column, 3, grid, &rows);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(grid[3], 1);
    EXPECT_EQ(grid[5], 2);
    MLong sense = 7;
    EXPECT_EQ(KPS360_PASComputeDirection(row, 3, &sense), 0);
    EXPECT_EQ(sense, 1);
    EXPECT_EQ(KPS360_PASComputeDirection(column, 3, &sense), 1);

    // Reversal exchanges records, or for code 19 the pixels: the same picture order.
    for (MDWord fmt : {KPS_FMT_I420, KPS_FMT_NV21}) {
        std::vector<Frame> frames;
        for (int i = 0; i < 3; ++i)
            frames.push_back(panotest::Flat(16, 8, fmt, uint8_t(10 * (i + 1))));
        KPS_OFFSCREEN* list[3] = {&frames[0].rec, &frames[1].rec, &frames[2].rec};
        MLong g[6];
        KPS360_PASComputeLayer(row, 3, g, &rows);
        MLong orient = 9, changes = 9;
        ASSERT_EQ(KPS360_PASReSetOrder(list, g, 3, rows, &orient, &changes), 0);
        EXPECT_EQ(orient, 9) << "a single row leaves the orientation code";
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(list[i]->u.planar.pPlane[0][0], 10 * (3 - i)) << fmt;
        EXPECT_EQ(g[0], -2);
        // Three rows rising: reversed once, orientation 0.
        KPS360_PASComputeLayer(column, 3, g, &rows);
        ASSERT_EQ(KPS360_PASReSetOrder(list, g, 3, rows, &orient, &changes), 0);
        EXPECT_EQ(orient, 0);
        EXPECT_EQ(g[1], 2);
        EXPECT_EQ(g[5], 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(list[i]->u.planar.pPlane[0][0], 10 * (i + 1)) << fmt;
    }
    // A turn from falling to rising rows transposes the grid.
    const MLong zigzag[] = {0, 0, 0, -50, -60, -52, -60, 0};
    MLong g[8];
    KPS360_PASComputeLayer(zigzag, 4, g, &rows);
    std::vector<Frame> fr;
    for (int i = 0; i < 4; ++i)
        fr.push_back(panotest::Flat(16, 8, KPS_FMT_I420, 1));
    KPS_OFFSCREEN* list[4] = {&fr[0].rec, &fr[1].rec, &fr[2].rec, &fr[3].rec};
    MLong orient = 9, changes = 0;
    ASSERT_EQ(KPS360_PASReSetOrder(list, g, 4, rows, &orient, &changes), 0);
    EXPECT_TRUE(orient == 1 || orient == 3) << orient;
    EXPECT_GE(changes, 1);
}

TEST(FrameOrder, StitchConversionTurnsAndConvertsEveryFrame)
{
    Stored s(0, 0);
    KPS_CONTEXT* ctx = s.ctx;
    const Frame src = Pattern(640, 480, KPS_FMT_UYVY);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(PSRecordInputData_Buffer(ctx, &src.rec, i), 0);
    ASSERT_EQ(KPS360_PASStitchTran(ctx->ppFrameStore, 2, 3, ctx->hMemMgr, ctx), 0);
    Planes want(480, 640);
    Expected(src, 1, {0, 0, 640, 480}, want);
    for (int i = 0; i < 2; ++i) {
        const KPS_OFFSCREEN* f = ctx->ppFrameStore[i];
        EXPECT_EQ(f->u32PixelArrayFormat, KPS_FMT_I420);
        EXPECT_EQ(f->u.planar.i32Width[0], 480);
        EXPECT_EQ(f->u.planar.i32Height[0], 640);
        EXPECT_EQ(f->u.planar.i32LineBytes[1], 240);
        EXPECT_EQ(0, std::memcmp(f->u.planar.pPlane[0], want.y.data(), want.y.size()));
        EXPECT_EQ(0, std::memcmp(f->u.planar.pPlane[2], want.v.data(), want.v.size()));
    }
    // Planar 4:2:2 frames become 4:2:0 from every other chroma row, unturned.
    Frame q = panotest::Flat(64, 32, KPS_FMT_I420, 0);
    std::vector<uint8_t> px(64 * 32 * 2);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i * 13);
    KPS_OFFSCREEN* r = ctx->ppFrameStore[2];
    *r = KPS_OFFSCREEN{};
    r->u32PixelArrayFormat = KPS_FMT_I422;
    auto* block = static_cast<MByte*>(MMemAlloc(ctx->hMemMgr, 64 * 32 * 2));
    std::memcpy(block, px.data(), px.size());
    r->u.planar.i32Width[0] = r->u.planar.i32LineBytes[0] = 64, r->u.planar.i32Height[0] = 32;
    for (int c = 1; c <= 2; ++c) {
        r->u.planar.i32Width[c] = r->u.planar.i32LineBytes[c] = 32, r->u.planar.i32Height[c] = 32;
        r->u.planar.pPlane[c] = block + 64 * 32 + (c - 1) * 32 * 32;
    }
    r->u.planar.pPlane[0] = block;
    KPS_OFFSCREEN* one[1] = {r};
    ASSERT_EQ(KPS360_PASStitchTran(one, 1, 3, ctx->hMemMgr, ctx), 0);
    EXPECT_EQ(r->u32PixelArrayFormat, KPS_FMT_I420);
    EXPECT_EQ(r->u.planar.i32Width[0], 64);
    EXPECT_EQ(0, std::memcmp(r->u.planar.pPlane[0], px.data(), 64 * 32));
    EXPECT_EQ(r->u.planar.pPlane[1][32], px[64 * 32 + 2 * 32]); // chroma row 1 = source row 2
    EXPECT_EQ(r->u.planar.pPlane[2][0], px[64 * 32 + 32 * 32]);
}

TEST(FrameOrder, DirectionTrialFindsTheSweepSense)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    for (const auto& c :
        {std::pair{20 * kDeg, 0L}, std::pair{-20 * kDeg, 1L}, std::pair{0.0, -2L}}) {
        Stored s(3, c.first);
        ASSERT_EQ(KPS360_PASBCJudgeDirection(s.ctx->ppFrameStore, 3, s.ctx), 0);
        EXPECT_EQ(s.ctx->lDirection, c.second) << c.first;
    }
}

} // namespace
