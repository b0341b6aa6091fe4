// The face beautifier's interface: skin under the face is smoothed (noise on a flat skin face
// drops, more at level 100 than at 50), the chroma and what lies away from the mask are kept,
// and the interface's checks, odd sizes, several faces and faces at the border.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "../common/test_arena.h"
#include "fb_engine.h"
#include "fb_photo.h"
#include "pixmora/face_beauty.h"

using namespace fbtest;

namespace {

using Arena = imagingtest::Arena<4000000>;

struct Engine {
    Arena arena;
    MHandle h = nullptr;
    explicit Engine(MLong model = 0, MLong level = 50)
    {
        EXPECT_EQ(KFB_Init(arena.get(), &h), 0);
        KFB_SetCleanModel(h, model);
        KFB_SetCleanLevel(h, level);
    }
    ~Engine() { KFB_UnInit(h); }
    MLong Beautify(Uyvy& still, std::vector<fb15Rect> rects)
    {
        OFFSCREEN rec = still.Record();
        fb15FaceList faces = {rects.data(), MLong(rects.size())};
        return KFB_Beautify(h, &rec, &faces, &rec, 0, 0);
    }
    const fb15Engine& record() const { return *static_cast<const fb15Engine*>(h); }
};

// A plain face: a skin-coloured ellipse on a background of another colour, with luminance noise added.
struct NoisyFace {
    Uyvy clean, noisy;
    fb15Rect face;
    NoisyFace(int w, int h, int cx, int cy, int rx, int ry, double sigma, uint32_t seed)
    {
        clean.w = w;
        clean.h = h;
        clean.bytes.assign(size_t(w) * h * 2, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double ex = double(x - cx) / rx, ey = double(y - cy) / ry;
                const bool in = ex * ex + ey * ey <= 1;
                uint8_t* m = &clean.bytes[size_t(y) * 2 * w + 2 * (x & ~1)];
                m[1 + 2 * (x & 1)] = in ? 170 : 60;
                m[0] = in ? 110 : 150; // the background's chroma is not skin (U above V)
                if ((x | 1) < w)       // an odd last column has no V
                    m[2] = in ? 160 : 110;
            }
        noisy = clean;
        std::mt19937 rng(seed);
        std::normal_distribution<double> n(0, sigma);
        // Noise around the face only (the rest of the picture plays no part).
        for (int y = std::max(0, cy - 2 * ry); y < std::min(h, cy + 2 * ry); ++y)
            for (int x = std::max(0, cx - 2 * rx); x < std::min(w, cx + 2 * rx); ++x) {
                uint8_t& v = noisy.bytes[size_t(y) * 2 * w + 2 * x + 1];
                v = uint8_t(std::clamp(v + n(rng), 0.0, 255.0));
            }
        face = {cx - rx, cy - ry, cx + rx, cy + ry};
    }
};

// Energy of the 4 x 4 means of (picture - clean) over a rectangle: the noise the beautifier's
// coarser levels see.
double LowPassError(const Uyvy& p, const Uyvy& clean, int x0, int y0, int x1, int y1)
{
    double e = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double d = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx)
                    d += p.Y(x + dx, y + dy) - clean.Y(x + dx, y + dy);
            e += d * d / 256;
            ++n;
        }
    return e / n;
}

} // namespace

TEST(FaceBeautyEngineTest, NoiseOnSkinDropsMoreAtHigherLevelsAndChromaIsKept)
{
    const NoisyFace f(512, 512, 225, 114, 49, 55, 6, 7);
    double error[2] = {};
    const double before = LowPassError(f.noisy, f.clean, 200, 100, 250, 150);
    int i = 0;
    for (MLong model : {0x00, 0x10}) {
        i = 0;
        for (MLong level : {50, 100}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " level " << level);
            Engine e(model, level);
            Uyvy still = f.noisy;
            ASSERT_EQ(e.Beautify(still, {f.face}), 0);
            EXPECT_EQ(e.record().scale, 2); // 512 x 512: a 256 x 256 mask
            EXPECT_TRUE(SameChroma(still, f.noisy));
            error[i++] = LowPassError(still, f.clean, 200, 100, 250, 150);
            // The background, far from the face, is not written.
            for (int y = 300; y < 512; ++y)
                for (int x = 0; x < 512; ++x)
                    ASSERT_EQ(still.Y(x, y), f.noisy.Y(x, y)) << x << "," << y;
        }
        EXPECT_LT(error[0], 0.85 * before) << before; // measured 0.50 of 0.66
        EXPECT_LT(error[1], 0.55 * before);           // measured 0.28
        EXPECT_LT(error[1], error[0]);
    }
}

TEST(FaceBeautyEngineTest, PhotographFaceIsSmoothedAndEdgesAwayFromTheMaskKept)
{
    const Uyvy photo = LoadUyvy("astronaut");
    ASSERT_GT(photo.w, 0) << "needs " << PhotoPath("astronaut") << " from python3-skimage";
    Engine e(0x00, 100);
    Uyvy still = photo;
    const fb15Rect face
        = {kAstronautFace[0], kAstronautFace[1], kAstronautFace[2], kAstronautFace[3]};
    ASSERT_EQ(e.Beautify(still, {face}), 0);
    EXPECT_TRUE(SameChroma(still, photo));
    // The mask covers the face's centre and stays near the face.
    const fb15Engine& r = e.record();
    const int s = r.scale;
    auto cell = [&](int x, int y) { return r.mask.data[(y / s) * r.mask.lineBytes + x / s]; };
    EXPECT_GE(cell(225, 125), 64);
    // Cells within 8 cells (16 pixels) of a skin cell, by two one-dimensional passes.
    const int cw = r.mask.width, ch = r.mask.height, reach = 16 / s;
    std::vector<uint8_t> rows(size_t(cw) * ch, 0), near(size_t(cw) * ch, 0);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            if ((r.mask.data[y * r.mask.lineBytes + x] & ~1) >= 64)
                for (int d = std::max(0, x - reach); d <= std::min(cw - 1, x + reach); ++d)
                    rows[size_t(y) * cw + d] = 1;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            if (rows[size_t(y) * cw + x] != 0)
                for (int d = std::max(0, y - reach); d <= std::min(ch - 1, y + reach); ++d)
                    near[size_t(d) * cw + x] = 1;
    int changedInside = 0, inside = 0;
    int worstOutside = 0;
    for (int y = 0; y < photo.h; ++y)
        for (int x = 0; x < photo.w; ++x) {
            const int d = std::abs(still.Y(x, y) - photo.Y(x, y));
            if (near[size_t(y / s) * cw + x / s] == 0)
                worstOutside = std::max(worstOutside, d);
            if (cell(x, y) >= 200) {
                ++inside;
                changedInside += d != 0;
            }
        }
    EXPECT_EQ(worstOutside, 0) << "pixels away from the mask are left as they were";
    EXPECT_GT(changedInside, inside / 4) << inside;
}

TEST(FaceBeautyEngineTest, NothingIsCleanedAtLevelZeroUnknownKindsOrTinyStills)
{
    const NoisyFace f(256, 256, 128, 128, 50, 60, 6, 3);
    struct Case {
        const char* what;
        MLong model, level;
        int w, h;
        MLong result;
        bool changed;
    } cases[] = {
        {"level 0", 0x00, 0, 256, 256, 0, false},
        {"mask kind 0x20", 0x20, 50, 256, 256, 0, false},
        {"2048 pixels", 0x00, 50, 64, 32, 0, false},
        {"2050 pixels: scale 1, one level", 0x00, 100, 82, 25, 0, true},
        {"level 50", 0x00, 50, 256, 256, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NoisyFace g(c.w, c.h, c.w / 2, c.h / 2, c.w / 3, c.h / 3, 8, 5);
        Engine e(c.model, c.level);
        Uyvy still = g.noisy;
        EXPECT_EQ(e.Beautify(still, {g.face}), c.result);
        EXPECT_EQ(still.bytes != g.noisy.bytes, c.changed);
    }
    (void)f;
}

TEST(FaceBeautyEngineTest, BadCallsAreRefusedBeforeAnyChange)
{
    Engine e;
    const NoisyFace f(128, 128, 64, 64, 30, 30, 6, 1);
    Uyvy a = f.noisy, b = f.noisy;
    OFFSCREEN ra = a.Record(), rb = b.Record();
    fb15Rect face = f.face;
    fb15FaceList faces = {&face, 1}, none = {&face, 0}, null = {nullptr, 1};
    rb.i32Width = 126;
    EXPECT_EQ(KFB_Beautify(e.h, &ra, &faces, &rb, 0, 0), KFB_ERR_SIZE);
    rb = b.Record();
    rb.u32PixelArrayFormat = 2;
    EXPECT_EQ(KFB_Beautify(e.h, &ra, &faces, &rb, 0, 0), KFB_ERR_FORMAT);
    EXPECT_EQ(KFB_Beautify(e.h, &ra, &none, &ra, 0, 0), KFB_ERR_INVALID);
    EXPECT_EQ(KFB_Beautify(e.h, &ra, &null, &ra, 0, 0), KFB_ERR_INVALID);
    EXPECT_EQ(KFB_Beautify(nullptr, &ra, &faces, &ra, 0, 0), KFB_ERR_INVALID);
    ra.u32PixelArrayFormat = 9; // not translated: unknown
    EXPECT_EQ(KFB_Beautify(e.h, &ra, &faces, &ra, 0, 0), KFB_ERR_FORMAT);
    ra = a.Record();
    ra.pixelArray.chunky.lLineBytes = 2 * 128 - 2; // a row does not fit its line
    EXPECT_EQ(KFB_Beautify(e.h, &ra, &faces, &ra, 0, 0), KFB_ERR_FORMAT);
    EXPECT_EQ(a.bytes, f.noisy.bytes);
    EXPECT_EQ(KFB_SetCleanLevel(nullptr, 3), KFB_ERR_INVALID);
    EXPECT_EQ(KFB_SetCleanLevel(e.h, 70), 50);
    EXPECT_EQ(KFB_SetCleanLevel(e.h, 50), 70);
    EXPECT_EQ(KFB_SetCleanModel(e.h, 0x10), 0);
    EXPECT_EQ(KFB_SetCleanModel(e.h, 0), 0x10);
    // A face without any skin colour in its ellipse fails the call, even beside a good face.
    NoisyFace grey(128, 128, 64, 64, 30, 30, 0, 1);
    for (size_t i = 0; i < grey.noisy.bytes.size(); i += 4) {
        grey.noisy.bytes[i] = 150;
        grey.noisy.bytes[i + 2] = 110;
    }
    Uyvy g = grey.noisy;
    EXPECT_EQ(e.Beautify(g, {grey.face}), KFB_ERR_NO_SKIN);
    Uyvy two = f.noisy;
    EXPECT_EQ(e.Beautify(two, {f.face, {0, 0, 40, 40}}), KFB_ERR_NO_SKIN);
    // A face of width 0 is passed over.
    Uyvy flat = f.noisy;
    EXPECT_EQ(e.Beautify(flat, {{60, 60, 60, 90}}), 0);
    EXPECT_EQ(flat.bytes, f.noisy.bytes);
    const KFB_VERSION* v = KFB_GetVersion();
    EXPECT_EQ(v->lBuild, 10);
    EXPECT_STREQ(v->BuildDate, "01/08/2010");
}

TEST(FaceBeautyEngineTest, OddSizesBorderFacesAndSeveralFacesReadOnlyInsideTheStill)
{
    struct Case {
        int w, h;
        std::vector<fb15Rect> faces;
    } cases[] = {
        {321, 241, {{100, 60, 220, 180}}},
        {300, 451, {{-40, -30, 80, 90}, {250, 400, 340, 500}}}, // faces at and over the border
        {640, 480, {{40, 40, 160, 180}, {300, 200, 420, 330}, {500, 100, 620, 230}}},
        {97, 64, {{10, 10, 90, 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // Faces drawn where the rectangles lie (inside the picture).
        NoisyFace f(c.w, c.h, c.w / 2, c.h / 2, 1, 1, 5, 2);
        for (const fb15Rect& r : c.faces)
            for (int y = std::max(0, r.top); y < std::min(c.h, r.bottom); ++y)
                for (int x = std::max(0, r.left); x < std::min(c.w, r.right); ++x) {
                    uint8_t* m = &f.noisy.bytes[size_t(y) * 2 * c.w + 2 * (x & ~1)];
                    m[0] = 110;
                    if ((x | 1) < c.w)
                        m[2] = 160;
                    m[1 + 2 * (x & 1)] = uint8_t(165 + (x * 7 + y * 13) % 11);
                }
        for (MLong model : {0x00, 0x10}) {
            Engine e(model, 80);
            // Exactly the promised bytes: a read past the still is caught.
            std::vector<uint8_t> exact(f.noisy.bytes);
            Uyvy still;
            still.w = c.w;
            still.h = c.h;
            still.bytes.swap(exact);
            EXPECT_EQ(e.Beautify(still, c.faces), 0);
            EXPECT_TRUE(SameChroma(still, f.noisy));
        }
    }
}

namespace {

// UYVY and YUYV differ by the order inside each byte pair.
Uyvy SwapPairs(const Uyvy& p)
{
    Uyvy q = p;
    for (size_t i = 0; i + 1 < q.bytes.size(); i += 2)
        std::swap(q.bytes[i], q.bytes[i + 1]);
    return q;
}

} // namespace

TEST(FaceBeautyEngineTest, HalfResolutionVariantSmoothsYuyvAndRefusesUyvy)
{
    const NoisyFace f(512, 512, 225, 114, 49, 55, 6, 7);
    const double before = LowPassError(f.noisy, f.clean, 200, 100, 250, 150);
    for (MLong model : {0x01, 0x101}) { // with and without the edge-stopped mask
        SCOPED_TRACE(model);
        Engine e(model, 100);
        Uyvy yuyv = SwapPairs(f.noisy);
        OFFSCREEN rec = yuyv.Record(KFB_YUYV);
        fb15Rect face = f.face;
        fb15FaceList faces = {&face, 1};
        ASSERT_EQ(KFB_Beautify(e.h, &rec, &faces, &rec, 0, 0), 0);
        const Uyvy back = SwapPairs(yuyv);
        EXPECT_TRUE(SameChroma(back, f.noisy));
        EXPECT_LT(LowPassError(back, f.clean, 200, 100, 250, 150), 0.8 * before) << before;
        for (int y = 300; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                ASSERT_EQ(back.Y(x, y), f.noisy.Y(x, y)) << x << "," << y;
        Uyvy uyvy = f.noisy;
        EXPECT_EQ(e.Beautify(uyvy, {f.face}), KFB_ERR_FORMAT);
    }
}

TEST(FaceBeautyEngineTest, BlockCleanWorksOnTheStoredMaskAndChecksItsPositions)
{
    const NoisyFace f(512, 512, 225, 114, 49, 55, 6, 7);
    Engine e(0x00, 100);
    Uyvy still = f.noisy;
    OFFSCREEN image = still.Record();
    fb15Rect face = f.face;
    fb15FaceList faces = {&face, 1};
    ASSERT_EQ(KFB_AutoDetectSkin(e.h, 512, 512, &image, &faces), 0);
    EXPECT_EQ(e.record().scale, 2);
    // The target is the whole still; the block, a 64 x 64 window over the face, takes its share.
    Uyvy block;
    block.w = block.h = 64;
    block.bytes.assign(size_t(2) * 64 * 64, 0);
    OFFSCREEN blockRec = block.Record();
    const fb15Point at = {192, 80}, origin = {0, 0};
    ASSERT_EQ(KFB_BeautifyBlock(e.h, &blockRec, &at, &image, &origin), 0);
    EXPECT_EQ(still.bytes.size(), f.noisy.bytes.size());
    double was = 0, now = 0;
    for (int y = 8; y < 56; ++y)
        for (int x = 8; x < 56; ++x) {
            EXPECT_EQ(block.Y(x, y), still.Y(192 + x, 80 + y))
                << "the block is the target's window";
            was += std::abs(f.noisy.Y(192 + x, 80 + y) - 170);
            now += std::abs(block.Y(x, y) - 170);
        }
    EXPECT_LT(now, 0.9 * was) << "the window is smoothed";
    EXPECT_EQ(block.U(10, 10), 110);
    struct Case {
        const char* what;
        fb15Point block, target;
        int w, h;
        MLong format, result;
    } cases[] = {
        {"block past the picture", {480, 0}, {0, 0}, 64, 64, 8, KFB_ERR_POSITION},
        {"target after the block", {100, 100}, {120, 100}, 64, 64, 8, KFB_ERR_POSITION},
        {"empty block", {0, 0}, {0, 0}, 0, 64, 8, KFB_ERR_EMPTY_BLOCK},
        {"block larger than the target", {0, 0}, {0, 0}, 600, 64, 8, KFB_ERR_SIZE},
        {"formats differ", {0, 0}, {0, 0}, 64, 64, 2, KFB_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OFFSCREEN b = blockRec;
        b.i32Width = c.w;
        b.i32Height = c.h;
        b.u32PixelArrayFormat = c.format;
        EXPECT_EQ(KFB_BeautifyBlock(e.h, &b, &c.block, &image, &c.target), c.result);
    }
    // The mask of the 512 x 512 still may be detected on a half-size copy of it: the stored size
    // stays the still's, and blocks anywhere in the still are cleaned on that mask.
    const NoisyFace half(256, 256, 112, 57, 25, 28, 6, 7);
    Uyvy small = half.noisy;
    OFFSCREEN smallRec = small.Record();
    fb15Rect smallFace = half.face;
    fb15FaceList smallFaces = {&smallFace, 1};
    ASSERT_EQ(KFB_AutoDetectSkin(e.h, 512, 512, &smallRec, &smallFaces), 0);
    EXPECT_EQ(e.record().scale, 2);
    EXPECT_EQ(e.record().imageWidth, 512);
    EXPECT_EQ(e.record().imageHeight, 512);
    EXPECT_EQ(e.record().mask.width, 256);
    const fb15Point far = {400, 400};
    EXPECT_EQ(KFB_BeautifyBlock(e.h, &blockRec, &far, &image, &origin), 0);
}

TEST(FaceBeautyEngineTest, CameraSizedStillFitsTheGluesArena)
{
    // 2048 x 1536: scale 8, a 256 x 192 mask and four pyramid levels, in 4,000,000 bytes.
    const NoisyFace f(2048, 1536, 900, 700, 260, 320, 5, 9);
    {
        Engine e(0x10, 70); // skin masks: the larger work of the two kinds
        Uyvy still = f.noisy;
        ASSERT_EQ(e.Beautify(still, {f.face}), 0);
        EXPECT_EQ(e.record().scale, 8);
        EXPECT_EQ(e.record().mask.width, 256);
        EXPECT_EQ(e.record().mask.height, 192);
        EXPECT_LT(LowPassError(still, f.clean, 800, 600, 1000, 800),
            0.8 * LowPassError(f.noisy, f.clean, 800, 600, 1000, 800));
    }
}
