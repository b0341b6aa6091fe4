// Temp-file compositor: the geometry of a 640 x 480 sweep, the line warp against the cylinder
// formula computed here in double precision, the tone transfer and the cross-fade against
// their closed forms, and the seam cut of a constructed overlap whose least-difference path is
// known. Strips are collected through a strip output of the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mmem.h"
#include "pas_mem.h"
#include "pas_wtz.h"

namespace {

// A strip output that keeps every luma row it is handed (the band record's H bytes).
struct Collector {
    KPS_OFFSCREEN* current = nullptr; // first word: the picture being added
    std::vector<std::vector<MByte>> rows;
    std::vector<std::vector<MByte>> chroma; // U rows
    int fail_after = -1;
    static MRESULT Encode(const KPS_OFFSCREEN* strip, MPVoid state)
    {
        auto* c = static_cast<Collector*>(state);
        if (c->fail_after == 0)
            return 1;
        if (c->fail_after > 0)
            --c->fail_after;
        const auto& p = strip->u.planar;
        for (MLong r = 0; r < p.i32Height[0]; ++r)
            c->rows.emplace_back(p.pPlane[0] + r * p.i32LineBytes[0],
                p.pPlane[0] + r * p.i32LineBytes[0] + p.i32Width[0]);
        for (MLong r = 0; r < p.i32Height[1]; ++r)
            c->chroma.emplace_back(p.pPlane[1] + r * p.i32LineBytes[1],
                p.pPlane[1] + r * p.i32LineBytes[1] + p.i32Width[1]);
        return 0;
    }
};

class TempFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        buffer_.resize(24 << 20);
        arena_ = MMemMgrCreate(buffer_.data(), MLong(buffer_.size()));
        KPS360_MemAllocInit(arena_);
        ctx_ = std::make_unique<KPS_CONTEXT>();
        encoder_.fnEncode = Collector::Encode;
        encoder_.pState = &out_;
    }
    void TearDown() override
    {
        KPS360_MemAllocInit(nullptr);
        MMemMgrDestroy(arena_);
    }
    // A fresh arena of the given size, context and strip output.
    void Reset(MLong arenaBytes)
    {
        KPS360_MemAllocInit(nullptr);
        MMemMgrDestroy(arena_);
        arena_ = MMemMgrCreate(buffer_.data(), arenaBytes);
        KPS360_MemAllocInit(arena_);
        ctx_ = std::make_unique<KPS_CONTEXT>();
        out_ = Collector{};
    }
    void Configure(MLong w, MLong h, MLong radius, MLong direction, MLong frames)
    {
        ctx_->lPictureWidth = w;
        ctx_->lPictureHeight = h;
        ctx_->lRadius = radius;
        ctx_->lDirection = direction;
        ctx_->lFrameCount = frames;
        ctx_->lModeCopy = KPS_MODE_TEMPFILE;
        KPS360_SetEncoder(ctx_.get(), &encoder_);
    }
    // A planar picture whose luma is given per pixel; chroma 128.
    KPS_OFFSCREEN Picture(MLong w, MLong h, double (*luma)(double, double))
    {
        pixels_.emplace_back(size_t(w) * h * 3 / 2, MByte(128));
        MByte* px = pixels_.back().data();
        for (MLong y = 0; y < h; ++y)
            for (MLong x = 0; x < w; ++x)
                px[y * w + x] = MByte(std::lround(luma(x, y)));
        KPS_OFFSCREEN rec{};
        rec.u32PixelArrayFormat = KPS_FMT_I420;
        auto& p = rec.u.planar;
        p.i32Width[0] = w, p.i32Width[1] = p.i32Width[2] = w / 2;
        p.i32Height[0] = h, p.i32Height[1] = p.i32Height[2] = h / 2;
        p.i32LineBytes[0] = w, p.i32LineBytes[1] = p.i32LineBytes[2] = w / 2;
        p.pPlane[0] = px, p.pPlane[1] = px + w * h, p.pPlane[2] = px + w * h + w * h / 4;
        return rec;
    }
    // A hand-made work area for the joins: L-byte lines, S overlap lines, band width L.
    void JoinArea(MLong L, MLong S, MLong sweep)
    {
        ctx_->lWtzLine = L, ctx_->lWtzOverlap = S, ctx_->lWtzSweep = sweep;
        ctx_->lWtzBandWidth = L;
        ctx_->lWtzAreaSize = KPS_WTZ_HEADER_BYTES + 24 * L + 12 * S * L + 4096;
        area_.assign(size_t(ctx_->lWtzAreaSize), 0);
        ctx_->pCompositorWork = area_.data();
        auto* hdr = KPS360_WtzHeader(ctx_.get());
        MByte* band = area_.data() + KPS_WTZ_HEADER_BYTES;
        hdr->lFill = KPS_WTZ_HEADER_BYTES + 24 * L;
        hdr->pBand[0] = band, hdr->pBand[1] = band + 16 * L, hdr->pBand[2] = band + 20 * L;
        auto& r = hdr->rcBand;
        r.u32PixelArrayFormat = KPS_FMT_I420;
        r.u.planar.i32Width[0] = L, r.u.planar.i32Width[1] = r.u.planar.i32Width[2] = L / 2;
        r.u.planar.i32Height[0] = 16, r.u.planar.i32Height[1] = r.u.planar.i32Height[2] = 8;
        r.u.planar.i32LineBytes[0] = L;
        r.u.planar.i32LineBytes[1] = r.u.planar.i32LineBytes[2] = L / 2;
        for (int i = 0; i < 3; ++i)
            r.u.planar.pPlane[i] = hdr->pBand[i];
        KPS360_SetEncoder(ctx_.get(), &encoder_);
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < 256; ++i)
                ctx_->wtzTone[p][i] = MByte(i);
    }
    // Overlap image of S rows x L: luma and chroma by functions of (row, column).
    struct Overlap {
        std::vector<MByte> px;
        MByte* planes[3];
    };
    Overlap MakeOverlap(MLong L, MLong S, int (*luma)(int, int), int (*chroma)(int, int))
    {
        Overlap o;
        o.px.resize(size_t(S) * L * 3 / 2);
        for (int r = 0; r < S; ++r)
            for (int c = 0; c < L; ++c)
                o.px[r * L + c] = MByte(luma(r, c));
        for (int r = 0; r < S / 2; ++r)
            for (int c = 0; c < L / 2; ++c)
                o.px[S * L + r * (L / 2) + c] = o.px[S * L + S * L / 4 + r * (L / 2) + c]
                    = MByte(chroma(r, c));
        o.planes[0] = o.px.data();
        o.planes[1] = o.px.data() + S * L;
        o.planes[2] = o.px.data() + S * L + S * L / 4;
        return o;
    }

    std::vector<MByte> buffer_;
    std::vector<MByte> area_;
    std::vector<std::vector<MByte>> pixels_;
    MHandle arena_ = nullptr;
    std::unique_ptr<KPS_CONTEXT> ctx_;
    Collector out_;
    KPS_ENCODER encoder_{};
};

TEST_F(TempFile, StartGeometryOfAVgaSweepAndItsRefusals)
{
    Configure(640, 480, 756, KPS_DIR_LEFT, 3);
    MLong H = 0;
    ASSERT_EQ(KPS360_WtzStart(ctx_.get(), &H), KPS_OK);
    EXPECT_EQ(ctx_->lWtzSweep, 640);
    EXPECT_EQ(ctx_->lWtzLine, 480);
    EXPECT_EQ(ctx_->lWtzQuarter, 160);
    EXPECT_EQ(ctx_->lWtzHalf, 302);
    EXPECT_EQ(ctx_->lWtzOverlap, 144);
    EXPECT_EQ(ctx_->lWtzBlockLines, 300);
    EXPECT_EQ(ctx_->pWtzInvCos[302], 71139);
    EXPECT_EQ(ctx_->pWtzInvCos[0], 65538);
    EXPECT_EQ(H, 400);
    EXPECT_EQ(KPS360_WtzHeader(ctx_.get())->lFill, 24 * 480 + KPS_WTZ_HEADER_BYTES);
    MLong top = -1, bottom = -1;
    ctx_->lFrameCount = 1;
    KPS360_GetEdge(ctx_.get(), &top, &bottom);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(bottom, 480);

    // Pictures too small for an overlap, and an arena that cannot hold the work area.
    Configure(64, 48, 0, KPS_DIR_LEFT, 3);
    EXPECT_EQ(KPS360_WtzStart(ctx_.get(), &H), KPS_ERR_PARAM);
    std::vector<MByte> small(64 << 10);
    MHandle tiny = MMemMgrCreate(small.data(), MLong(small.size()));
    KPS360_MemAllocInit(tiny);
    auto ctx = std::make_unique<KPS_CONTEXT>();
    ctx->lPictureWidth = 640, ctx->lPictureHeight = 480, ctx->lRadius = 756;
    EXPECT_EQ(KPS360_WtzStart(ctx.get(), &H), KPS_ERR_MEMORY);
    EXPECT_EQ(ctx->pCompositorWork, nullptr);
    KPS360_MemAllocInit(arena_);
    MMemMgrDestroy(tiny);
}

// Luma ramps: along the sweep (x) and along the line (y) of a 640 x 480 picture.
double RampX(double x, double) { return 20 + 0.33 * x; }
double RampY(double, double y) { return 10 + 0.5 * y; }

TEST_F(TempFile, LineWarpFollowsTheCylinderFormula)
{
    const double R = 756;
    for (auto ramp : {RampX, RampY}) {
        out_.rows.clear();
        Configure(640, 480, 756, KPS_DIR_LEFT, 2);
        MLong H = 0;
        ASSERT_EQ(KPS360_WtzStart(ctx_.get(), &H), KPS_OK);
        KPS_OFFSCREEN pic = Picture(640, 480, ramp);
        const MLong K = ctx_->lWtzHalf, L = ctx_->lWtzLine, B = ctx_->lWtzBlockLines;
        const MLong shift = ramp == RampY ? 12 : 0;
        ctx_->lWtzOverlapField = 0;
        for (MLong j = 0; j < 2 * K; j += B)
            ASSERT_EQ(KPS360_Warp(ctx_.get(), &pic, 0, ctx_->pWtzInvCos, ctx_->pWtzTan, j,
                          std::min(j + B, 2 * K), shift),
                KPS_OK);
        ASSERT_EQ(out_.rows.size(), size_t(2 * K / 16 * 16));
        // Output (j, k): source column W/2 + R tan(t/R), line position V + (k - V - a) / cos,
        // and the turn of direction 0 reads the line from the bottom row up.
        double worst = 0;
        int outside = 0, outsideWrong = 0;
        for (MLong j = 0; j < MLong(out_.rows.size()); ++j) {
            const double t = double(j - K) / R;
            const double x = 320 + R * std::tan(t);
            for (MLong c = 0; c < H; ++c) {
                const MLong k = (L - H) / 2 + c;
                const double s = L / 2 + (k - L / 2 - shift) / std::cos(t);
                const MByte got = out_.rows[j][c];
                if (s < 0.5 || s > L - 1.5) {
                    ++outside;
                    if ((s < -0.5 || s > L - 0.5) && got != 255)
                        ++outsideWrong;
                    continue;
                }
                const double want = ramp(x, L - 1 - s);
                worst = std::max(worst, std::abs(got - want));
            }
        }
        // 1.5 levels: 4.5 pixels along the sweep, 3 pixels along the line.
        EXPECT_LE(worst, 1.5) << (ramp == RampX ? "along the sweep" : "along the line");
        EXPECT_EQ(outsideWrong, 0);
    }
}

TEST_F(TempFile, BlockWarpGivesUprightProjectedLines)
{
    const double R = 756;
    for (auto ramp : {RampX, RampY}) {
        Configure(640, 480, 756, KPS_DIR_LEFT, 2);
        MLong H = 0;
        ASSERT_EQ(KPS360_WtzStart(ctx_.get(), &H), KPS_OK);
        KPS_OFFSCREEN pic = Picture(640, 480, ramp);
        const MLong K = ctx_->lWtzHalf, L = ctx_->lWtzLine, j0 = 100, j1 = 164;
        const MLong rows = j1 - j0;
        std::vector<MByte> planes(size_t(rows) * H * 3 / 2);
        KPS_OFFSCREEN out{};
        out.u.planar.pPlane[0] = planes.data();
        out.u.planar.pPlane[1] = planes.data() + rows * H;
        out.u.planar.pPlane[2] = planes.data() + rows * H * 5 / 4;
        ASSERT_EQ(KPS360_KPS_BlockWarp(ctx_.get(), &pic, &out, j0, j1, 1, nullptr), KPS_OK);
        EXPECT_EQ(out.u32PixelArrayFormat, MDWord(KPS_FMT_I420));
        EXPECT_EQ(out.u.planar.i32Width[0], rows);
        EXPECT_EQ(out.u.planar.i32Height[0], H);
        // Column c is output line j0 + c; row r the cropped line position counted back.
        double worst = 0;
        for (MLong r = 0; r < H; ++r)
            for (MLong c = 0; c < rows; ++c) {
                const double t = double(j0 + c - K) / R;
                const MLong k = (L - H) / 2 + H - 1 - r;
                const double sPos = L / 2 + (k - L / 2) / std::cos(t);
                const double want = ramp(320 + R * std::tan(t), L - 1 - sPos);
                worst = std::max(worst, std::abs(planes[r * rows + c] - want));
            }
        EXPECT_LE(worst, 1.5);
    }
    ctx_->lDirection = KPS_DIR_UP;
    KPS_OFFSCREEN pic = Picture(640, 480, RampX);
    KPS_OFFSCREEN out{};
    // Vertical sweeps have no back turn.
    EXPECT_EQ(KPS360_KPS_BlockWarp(ctx_.get(), &pic, &out, 0, 16, 1, nullptr), KPS_ERR_TRACK);
}

TEST_F(TempFile, WarpRefusesOddBandsAndUnknownDirections)
{
    Configure(640, 480, 756, KPS_DIR_LEFT, 2);
    MLong H = 0;
    ASSERT_EQ(KPS360_WtzStart(ctx_.get(), &H), KPS_OK);
    KPS_OFFSCREEN pic = Picture(640, 480, RampX);
    ctx_->lWtzBandWidth = 401;
    EXPECT_EQ(
        KPS360_Warp(ctx_.get(), &pic, 0, ctx_->pWtzInvCos, ctx_->pWtzTan, 0, 16, 0), KPS_ERR_PARAM);
    ctx_->lWtzBandWidth = 400;
    ctx_->lDirection = 7;
    EXPECT_EQ(
        KPS360_Warp(ctx_.get(), &pic, 0, ctx_->pWtzInvCos, ctx_->pWtzTan, 0, 16, 0), KPS_ERR_PARAM);
    // A failing strip output gives 4 and keeps the lines already flushed.
    ctx_->lDirection = KPS_DIR_LEFT;
    out_.fail_after = 1;
    EXPECT_EQ(
        KPS360_Warp(ctx_.get(), &pic, 0, ctx_->pWtzInvCos, ctx_->pWtzTan, 0, 64, 0), KPS_ERR_STRIP);
    EXPECT_EQ(out_.rows.size(), 16u);
}

struct ToneCase {
    int offset;    // B = A - offset in luma
    int wantShift; // mean change of B's luma
    int du, dv;    // chroma of B below A's
    bool chromaMoves;
};

TEST_F(TempFile, ToneTransferBringsTheOverlapMeansTogether)
{
    const MLong L = 64, S = 48;
    const ToneCase cases[] = {
        {0, 0, 0, 0, false},    // identical: identity table
        {-10, -10, 5, 5, true}, // B brighter by 10: intercept -10, undamped; chroma +5
        {45, 36, 5, 35, false}, // intercept 45 damped to 36; dV 35 blocks both chroma shifts
        {40, 40, 0, 0, false},  // exactly 40 stays
    };
    for (const auto& tc : cases) {
        JoinArea(L, S, 640);
        ctx_->lWtzDx = 3, ctx_->lWtzDy = -2;
        static int off, du, dv;
        off = tc.offset, du = tc.du, dv = tc.dv;
        Overlap A = MakeOverlap(
            L, S, [](int r, int c) { return 60 + (r * 3 + c * 2) % 120; },
            [](int, int) { return 128; });
        // B row j, column x shows A row j + dy, column x + dx.
        Overlap Bo = MakeOverlap(
            L, S,
            [](int r, int c) { return std::max(0, 60 + ((r - 2) * 3 + (c + 3) * 2) % 120 - off); },
            [](int, int) { return 128 - du; });
        for (int i = 0; i < S * L / 4; ++i)
            Bo.planes[2][i] = MByte(128 - dv);
        double before = 0;
        for (int i = 0; i < S * L; ++i)
            before += Bo.px[i];
        ASSERT_EQ(KPS360_ColorTran(ctx_.get(), A.planes, Bo.planes), KPS_OK);
        double after = 0;
        for (int i = 0; i < S * L; ++i)
            after += Bo.px[i];
        EXPECT_NEAR((after - before) / (S * L), tc.wantShift, 1.0) << tc.offset;
        EXPECT_EQ(Bo.planes[1][0], MByte(tc.chromaMoves ? 128 : 128 - tc.du)) << tc.offset;
        EXPECT_EQ(Bo.planes[2][0], MByte(tc.chromaMoves ? 128 : 128 - tc.dv)) << tc.offset;
    }
}

TEST_F(TempFile, JoinsReportAnExhaustedArenaOrWorkArea)
{
    const MLong L = 64, S = 48;
    JoinArea(L, S, 640);
    Overlap A = MakeOverlap(
        L, S, [](int r, int c) { return (r * 5 + c) % 200; }, [](int, int) { return 128; });
    Overlap Bo = MakeOverlap(
        L, S, [](int r, int c) { return (r * 5 + c) % 200 + 30; }, [](int, int) { return 120; });
    const std::vector<MByte> before = Bo.px;
    std::vector<MByte> small(1024);
    MHandle tiny = MMemMgrCreate(small.data(), MLong(small.size()));
    KPS360_MemAllocInit(tiny);
    EXPECT_EQ(KPS360_ColorTran(ctx_.get(), A.planes, Bo.planes), KPS_ERR_MEMORY);
    EXPECT_EQ(Bo.px, before);
    KPS360_MemAllocInit(arena_);
    MMemMgrDestroy(tiny);
    // A work area too small for the seam cut's scratch images: 2, nothing written.
    ctx_->lWtzAreaSize = KPS360_WtzHeader(ctx_.get())->lFill + 3 * S * L / 2;
    EXPECT_EQ(KPS360_Blend(ctx_.get(), A.planes, Bo.planes), KPS_ERR_MEMORY);
    EXPECT_TRUE(out_.rows.empty());
    EXPECT_EQ(ctx_->lWtzBandCount, 0);
}

TEST_F(TempFile, CrossFadeIsLinearOverAPowerOfTwo)
{
    const MLong L = 32, S = 48;
    JoinArea(L, S, 640);
    ctx_->lWtzDx = 4, ctx_->lWtzDy = 0;
    Overlap A = MakeOverlap(
        L, S, [](int, int) { return 40; }, [](int, int) { return 100; });
    Overlap Bo = MakeOverlap(
        L, S, [](int, int) { return 200; }, [](int, int) { return 140; });
    ASSERT_EQ(KPS360_LinearBlend(ctx_.get(), A.planes, Bo.planes), KPS_OK);
    ASSERT_EQ(out_.rows.size(), 48u);
    // Fade of 32 rows from row 8; columns below dx have no B and keep A.
    for (int j = 0; j < 48; ++j) {
        const int g = j < 8 ? 0 : j >= 40 ? 32 : j - 8;
        const int want = j >= 40 ? 200 : (40 * (32 - g) + 200 * g) / 32;
        EXPECT_EQ(out_.rows[j][10], want) << j;
        EXPECT_EQ(out_.rows[j][2], j >= 40 ? 255 : 40) << j;
    }
    EXPECT_EQ(out_.chroma[4][8], 100);
    EXPECT_EQ(out_.chroma[12][8], (100 * 16 + 140 * 16) / 32);
    EXPECT_EQ(out_.chroma[22][8], 140);
    EXPECT_EQ(out_.chroma[22][0], 128);
}

TEST_F(TempFile, SeamCutFollowsTheLeastDifferenceAndMeetsHalfway)
{
    const MLong L = 64, S = 64;
    JoinArea(L, S, 480);
    ctx_->lWtzDx = 0, ctx_->lWtzDy = 0;
    // B is 20 brighter than A except along a channel where it is 16 brighter.
    static auto channel = [](int c) { return 30 + (c / 8) % 4; };
    Overlap A = MakeOverlap(
        L, S, [](int r, int c) { return 80 + (r + c) % 7; }, [](int, int) { return 128; });
    Overlap Bo = MakeOverlap(
        L, S, [](int r, int c) { return 80 + (r + c) % 7 + (r == channel(c) ? 16 : 20); },
        [](int, int) { return 128; });
    ASSERT_EQ(KPS360_Blend(ctx_.get(), A.planes, Bo.planes), KPS_OK);
    ASSERT_EQ(out_.rows.size(), 64u);
    for (int c = 0; c < L; ++c) {
        const int s = channel(c);
        const int a = 80;
        auto base = [&](int r) { return a + (r + c) % 7; };
        // Far above the seam: A; far below: B.
        EXPECT_EQ(out_.rows[5][c], base(5)) << c;
        EXPECT_EQ(out_.rows[62][c], base(62) + 20) << c;
        // Away from the channel's turns the smoothed step is the whole 16: both sides of the
        // seam move by half of it towards each other.
        if (c % 8 >= 4 && c % 8 < 5 && c >= 8 && c < 56) {
            EXPECT_EQ(out_.rows[s - 1][c] - base(s - 1), 8) << c;
            EXPECT_EQ(out_.rows[s][c] - base(s), 8) << c;
        }
    }
}

TEST_F(TempFile, FindPathTakesTheFirstMinimumAndRightOnTies)
{
    JoinArea(64, 64, 480);
    // 3 positions x 3 steps: interior ties with left = right < centre go right.
    const MByte cost[9] = {1, 5, 1, 0, 0, 0, 9, 0, 9};
    MLong* path = KPS360_FindPath(ctx_.get(), cost, 3, 3);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path[2], 1);
    EXPECT_EQ(path[1], 1);
    EXPECT_EQ(path[0], 2);
    MByte img[6 + 6] = {1, 2, 3, 4, 5, 6};
    KPS360_TransposeImage(img, 3, 2);
    const MByte want[6] = {1, 4, 2, 5, 3, 6};
    EXPECT_EQ(std::memcmp(img + 6, want, 6), 0);
}

// The true projected panorama: line u along the sweep, position v along the line.
double Truth(double u, double v)
{
    return 128 + 50 * std::sin(u / 9.0) * std::cos(v / 13.0) + 30 * std::sin((u + v) / 23.0);
}

TEST_F(TempFile, CompositorBandsMatchTheTruePanoramaInABoundedArena)
{
    // The arena holds the work area and the tables only: far less than one projected
    // picture per frame; pictures live in the test's own memory. Direction 1 sees the same
    // scene with the pictures turned by half a turn.
    for (MLong dir : {KPS_DIR_LEFT, KPS_DIR_RIGHT}) {
        SCOPED_TRACE(dir);
        Reset(720 << 10);
        Configure(640, 480, 756, dir, 3);
        MLong H = 0;
        ASSERT_EQ(KPS360_WtzStart(ctx_.get(), &H), KPS_OK);
        const MLong K = ctx_->lWtzHalf, S = ctx_->lWtzOverlap, L = ctx_->lWtzLine;
        const double R = 756;
        const MLong steps[2] = {2 * K - S - 4, 2 * K - S + 2}; // projected lines between pictures
        KPS_OVERLAP overlaps[13] = {};
        for (int i = 0; i < 2; ++i)
            overlaps[i].lFirstLeft = steps[i];
        ctx_->pFrameRecords = reinterpret_cast<MByte*>(overlaps);
        MLong start = 0;
        for (int n = 0; n < 3; ++n) {
            // Picture n of a turning pinhole camera: column x looks at angle atan((x - 320) / R).
            std::vector<MByte> px(640 * 480 * 3 / 2, 128);
            for (int y = 0; y < 480; ++y) {
                for (int x = 0; x < 640; ++x) {
                    const double t = std::atan((x - 320) / R);
                    const double v = L / 2 + (L - 1 - y - L / 2) * std::cos(t);
                    const int at = dir == KPS_DIR_LEFT ? y * 640 + x : (479 - y) * 640 + 639 - x;
                    px[at] = MByte(std::lround(Truth(start + K + R * t, v)));
                }
            }
            KPS_OFFSCREEN pic{};
            pic.u32PixelArrayFormat = KPS_FMT_I420;
            auto& p = pic.u.planar;
            p.i32Width[0] = 640, p.i32Width[1] = p.i32Width[2] = 320;
            p.i32Height[0] = 480, p.i32Height[1] = p.i32Height[2] = 240;
            p.i32LineBytes[0] = 640, p.i32LineBytes[1] = p.i32LineBytes[2] = 320;
            p.pPlane[0] = px.data(), p.pPlane[1] = px.data() + 640 * 480;
            p.pPlane[2] = p.pPlane[1] + 320 * 240;
            ASSERT_EQ(KPS360_WtzAddBuffer_Temp_File(ctx_.get(), &pic), KPS_OK) << n;
            EXPECT_EQ(out_.current, &pic);
            if (n < 2)
                start += steps[n];
        }
        KPS360_WtzEnd(ctx_.get());
        // Everything up to the last picture's trailing overlap has been written.
        ASSERT_GE(MLong(out_.rows.size()), start + 2 * K - S);
        double se = 0;
        long count = 0;
        for (size_t g = 0; g < out_.rows.size(); ++g) {
            for (MLong c = 0; c < H; ++c) {
                const double d = out_.rows[g][c] - Truth(double(g), double((L - H) / 2 + c));
                se += d * d, ++count;
            }
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 / (se / count));
        RecordProperty("psnr_db", std::to_string(psnr));
        EXPECT_GT(psnr, 38.0);
        MLong top = 0, bottom = 0;
        KPS360_GetEdge(ctx_.get(), &top, &bottom);
        EXPECT_EQ(top, 0);
        EXPECT_EQ(bottom, H & ~15);
    }
}

// A texture without a short period, for the matcher.
double Texture(double u, double v)
{
    return 128 + 40 * std::sin(u / 9.0 + 0.3 * std::sin(v / 17.0)) * std::cos(v / 13.0)
        + 30 * std::sin((u + 2 * v) / 31.0) + 20 * std::cos(u / 47.0 - v / 7.0);
}

TEST_F(TempFile, VerticalSweepIsMatchedSeamCutAndWritten)
{
    // Direction 3 sees the same scene with the pictures turned by half a turn.
    for (MLong dir : {KPS_DIR_UP, KPS_DIR_DOWN}) {
        SCOPED_TRACE(dir);
        Reset(MLong(buffer_.size()));
        Configure(640, 480, 756, dir, 3);
        MLong H = 0;
        ASSERT_EQ(KPS360_WtzStart(ctx_.get(), &H), KPS_OK);
        const MLong K = ctx_->lWtzHalf, S = ctx_->lWtzOverlap, L = ctx_->lWtzLine;
        const double R = 756;
        // Projected lines between pictures and the pictures' shifts across the sweep.
        const MLong steps[2] = {2 * K - S + 2, 2 * K - S - 4};
        const MLong cross[3] = {0, 6, 2};
        MLong start = 0;
        for (int n = 0; n < 3; ++n) {
            std::vector<MByte> px(640 * 480 * 3 / 2, 128);
            for (int y = 0; y < 480; ++y) {
                for (int x = 0; x < 640; ++x) {
                    const double t = std::atan((y - 240) / R);
                    const double v = L / 2 + (x - L / 2) * std::cos(t) + cross[n];
                    const int at = dir == KPS_DIR_UP ? y * 640 + x : (479 - y) * 640 + 639 - x;
                    px[at] = MByte(std::lround(Texture(start + K + R * t, v)));
                }
            }
            KPS_OFFSCREEN pic{};
            pic.u32PixelArrayFormat = KPS_FMT_I420;
            auto& p = pic.u.planar;
            p.i32Width[0] = 640, p.i32Width[1] = p.i32Width[2] = 320;
            p.i32Height[0] = 480, p.i32Height[1] = p.i32Height[2] = 240;
            p.i32LineBytes[0] = 640, p.i32LineBytes[1] = p.i32LineBytes[2] = 320;
            p.pPlane[0] = px.data(), p.pPlane[1] = px.data() + 640 * 480;
            p.pPlane[2] = p.pPlane[1] + 320 * 240;
            ASSERT_EQ(KPS360_WtzAdd_Vert(ctx_.get(), 0, &pic), KPS_OK) << n;
            if (n > 0) {
                EXPECT_NEAR(ctx_->lWtzDy, steps[n - 1] - (2 * K - S), 2) << n;
                EXPECT_NEAR(ctx_->lWtzDx, cross[n], 2) << n;
            }
            if (n < 2)
                start += steps[n];
        }
        ASSERT_GE(MLong(out_.rows.size()), start + 2 * K - S - 16);
        double se = 0;
        long count = 0;
        for (size_t g = 0; g < out_.rows.size(); ++g) {
            for (MLong c = 16; c < H - 16; ++c) {
                const double d = out_.rows[g][c] - Texture(double(g), double((L - H) / 2 + c));
                se += d * d, ++count;
            }
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 / (se / count));
        RecordProperty("psnr_db", std::to_string(psnr));
        EXPECT_GT(psnr, 30.0);
        KPS360_WtzEnd(ctx_.get());
        EXPECT_EQ(ctx_->rcWtzReduced[0].u.planar.pPlane[0], nullptr);
    }
}

TEST_F(TempFile, SeamPathBlendCutsAlongTheChannelAndClosesTheStep)
{
    const MLong w = 48, h = 40;
    auto channel = [](MLong y) { return 20 + (y / 8) % 2; };
    std::vector<MByte> a(w * h * 3 / 2, 128), b(w * h * 3 / 2, 128);
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
            a[y * w + x] = MByte(80 + (x + y) % 5);
            b[y * w + x] = MByte(a[y * w + x] + (x == channel(y) ? 16 : 20));
        }
    const std::vector<MByte> a0 = a;
    ASSERT_EQ(KPS360_PASBlend(a.data(), a.data() + w * h, a.data() + w * h * 5 / 4, w, b.data(),
                  b.data() + w * h, b.data() + w * h * 5 / 4, w, w, h),
        KPS_OK);
    for (MLong y = 8; y < 32; ++y) {
        const MLong p = channel(y);
        EXPECT_EQ(a[y * w + 2], a0[y * w + 2]) << y;             // far left: first picture
        EXPECT_EQ(a[y * w + 45], a0[y * w + 45] + 20) << y;      // far right: second picture
        EXPECT_EQ(a[y * w + p] - a0[y * w + p], 8) << y;         // the path: halfway
        EXPECT_EQ(a[y * w + p - 1] - a0[y * w + p - 1], 8) << y; // and its left neighbour
    }
    // A single cheap column gives a straight path; identical costs the first minimum.
    std::vector<MByte> cost(10 * 6, 255);
    for (int y = 0; y < 6; ++y)
        cost[y * 10 + 7] = 0;
    MLong path[6] = {};
    KPS360_PASFindPath(cost.data(), 10, 6, path);
    for (MLong v : path)
        EXPECT_EQ(v, 7);
    std::fill(cost.begin(), cost.end(), 0);
    KPS360_PASFindPath(cost.data(), 10, 6, path);
    EXPECT_EQ(path[5], 0);
    EXPECT_EQ(path[0], 1);
}

TEST_F(TempFile, SmallAngleRotationMatchesARotationComputedHere)
{
    const MLong w = 100, h = 50;
    std::vector<MByte> img(w * h);
    std::vector<MShort> aux(w * h);
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
            img[y * w + x] = MByte(2 * x + y);
            aux[y * w + x] = MShort(100 * x - 300 * y);
        }
    for (MLong k : {1, -1, 4}) {
        MByte* o8 = nullptr;
        MShort* o16 = nullptr;
        MLong W = 0, H = 0;
        KPS360_PASRotateImage(img.data(), aux.data(), w, h, k, 0, &o8, &o16, &W, &H, arena_);
        ASSERT_NE(o8, nullptr);
        const double th = (k > 0 ? 1 : -1) * (std::abs(k) + 1) * M_PI / 180;
        const double c = std::cos(th), s = std::sin(th);
        const double ex = (w - 1) / 2.0, ey = (h - 1) / 2.0;
        // The rotated bounding box and two pixels more.
        const double bw = (w - 1) * c + (h - 1) * std::abs(s);
        const double bh = (w - 1) * std::abs(s) + (h - 1) * c;
        EXPECT_GE(W, MLong(bw) + 1);
        EXPECT_GE(H, MLong(bh) + 1);
        const double X0 = -std::trunc(bw / 2), Y0 = -std::trunc(bh / 2);
        int inside = 0, edge = 0;
        for (MLong i = 0; i < H; ++i)
            for (MLong j = 0; j < W; ++j) {
                // Output (X, Y) shows the source point rotated by -th about the centre.
                const double X = X0 + j, Y = Y0 + i;
                const double x = X * c - Y * s + ex, y = X * s + Y * c + ey;
                if (x < 0.01 || x > w - 1.01 || y < 0.01 || y > h - 1.01) {
                    if (x < -0.01 || x > w - 0.99 || y < -0.01 || y > h - 0.99) {
                        EXPECT_EQ(o8[i * W + j], 255);
                        EXPECT_EQ(o16[i * W + j], 0);
                        ++edge;
                    }
                    continue;
                }
                EXPECT_NEAR(o8[i * W + j], 2 * x + y, 1.2) << k << " " << i << " " << j;
                EXPECT_NEAR(o16[i * W + j], 100 * x - 300 * y, 2.0) << k;
                ++inside;
            }
        EXPECT_GT(inside, int(w * h * 9 / 10));
        EXPECT_GT(edge, 0);
        MMemFree(arena_, o8);
        MMemFree(arena_, o16);
    }
}

} // namespace
