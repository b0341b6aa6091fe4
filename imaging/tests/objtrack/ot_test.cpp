// The object tracker: its fixed-point helpers on worked values, the interface's checks and
// markers, every accepted pixel format read inside the frame, and tracking of a textured object
// across synthetic sequences (translation, scale change, partial occlusion) with the centre
// error reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mmem.h"
#include "ot_records.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
};

// A scene: a muted textured background and, optionally, a square textured object.
struct Scene {
    int w, h;
    std::vector<Rgb> px;
    Scene(int width, int height, uint32_t seed) : w(width), h(height), px(size_t(width) * height)
    {
        // Unsigned arithmetic wraps modulo 2^32, so a seed yields the same scene on every platform
        // and a failing run can be repeated.
        uint32_t s = seed * 2654435761u + 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                s = s * 1664525u + 1013904223u;
                const int n = static_cast<int>((s >> 24) & 31) - 16;
                // The noise n runs from -16 to 15 and the 16-pixel checkerboard adds 0 or 12, so v
                // lies in 94 to 137. With the offsets of 10 the channels stay in 84 to 147 and the
                // byte casts never wrap.
                const int v = 110 + ((x / 16 + y / 16) & 1) * 12 + n;
                px[size_t(y) * w + x] = {uint8_t(v - 10), uint8_t(v + 10), uint8_t(v)};
            }
    }
    // An orange object with dark blue stripes, side s, centred at (cx, cy).
    void object(int cx, int cy, int s)
    {
        // The bounds use s / 2 on both sides, so an odd side is drawn one pixel smaller: s = 61
        // covers 60 columns and rows.
        for (int y = cy - s / 2; y < cy + s / 2; ++y)
            for (int x = cx - s / 2; x < cx + s / 2; ++x) {
                // Pixels outside the frame are skipped, so an object may hang over the border.
                if (x < 0 || y < 0 || x >= w || y >= h)
                    continue;
                // Eight vertical stripes, whatever the side. For s = 70, columns 0 to 8 give u = 0
                // (orange), and column 9 gives 72 / 70 = 1 (blue).
                const int u = (x - (cx - s / 2)) * 8 / s;
                px[size_t(y) * w + x] = (u & 1) ? Rgb{30, 40, 160} : Rgb{230, 140, 30};
            }
    }
    // Unlike object(), this does not clip: the caller must keep the whole rectangle inside the
    // scene.
    void bar(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                px[size_t(y) * w + x] = {128, 128, 128};
    }
};

// The scene in a tracker format, into a buffer of exactly the frame's size.
Bytes Convert(const Scene& s, MLong format, MLong* lineBytes)
{
    // The luma weights add up to 256 and each chroma row adds up to 0, so a grey pixel keeps its
    // value and gets U = V = 128. The orange (230, 140, 30) becomes Y 154, U 57, V 182 and the
    // blue (30, 40, 160) becomes Y 50, U 189, V 113, which sets the stripes apart in luma and in
    // both chroma channels.
    auto yuv = [](Rgb c, int* y, int* u, int* v) {
        *y = (77 * c.r + 150 * c.g + 29 * c.b) >> 8;
        *u = std::clamp(((-43 * c.r - 85 * c.g + 128 * c.b) >> 8) + 128, 0, 255);
        *v = std::clamp(((128 * c.r - 107 * c.g - 21 * c.b) >> 8) + 128, 0, 255);
    };
    const int W = s.w, H = s.h;
    // Planar rows are padded to a multiple of 4 bytes; the chroma width is halved, rounding up,
    // before it is padded. A width of 150 gives lw = 152 and cw = 76.
    const int lw = (W + 3) & ~3, cw = ((W + 1) / 2 + 3) & ~3;
    Bytes out;
    switch (format) {
    case OT_BGR24:
    case OT_BGR32: {
        const int bpp = format == OT_BGR24 ? 3 : 4;
        *lineBytes = bpp * W;
        // Rows are packed without padding. For the 4-byte format the last byte of each pixel keeps
        // the zero that resize gives it.
        out.resize(size_t(bpp) * W * H);
        for (int i = 0; i < W * H; ++i) {
            out[size_t(i) * bpp] = s.px[i].b;
            out[size_t(i) * bpp + 1] = s.px[i].g;
            out[size_t(i) * bpp + 2] = s.px[i].r;
        }
        break;
    }
    case OT_UYVY:
    case OT_YUYV:
        *lineBytes = 2 * W;
        out.resize(size_t(2) * W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; x += 2) {
                int y0, y1, u, v, u1, v1;
                yuv(s.px[size_t(y) * W + x], &y0, &u, &v);
                // The pair's second pixel supplies only its luma; u1 and v1 are dropped. Reading x
                // + 1 requires an even W, which holds for the widths used here (150, 320 and 640).
                yuv(s.px[size_t(y) * W + x + 1], &y1, &u1, &v1);
                uint8_t* d = &out[size_t(y) * 2 * W + 2 * x];
                if (format == OT_UYVY)
                    d[0] = u, d[1] = y0, d[2] = v, d[3] = y1;
                else
                    d[0] = y0, d[1] = u, d[2] = y1, d[3] = v;
            }
        break;
    default: {
        // 10: luma then V, U pairs; 13: luma, U, V at full height; 14: luma, U, V at half height.
        *lineBytes = W;
        // Rows lie lw bytes apart while lineBytes reports W. The two agree when W is a multiple of
        // 4, as for the 320-pixel frames converted to these formats.
        const size_t luma = size_t(lw) * H;
        const size_t chroma = format == OT_YVU420_SEMI
            ? size_t(lw) * (H / 2)
            : size_t(cw) * (format == 13 ? H : H / 2) * 2;
        // Filling with 128 first leaves neutral values in any padding that the loops below do not
        // write.
        out.assign(luma + chroma, 128);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int Y, u, v;
                yuv(s.px[size_t(y) * W + x], &Y, &u, &v);
                out[size_t(y) * lw + x] = uint8_t(Y);
                // Chroma is taken from even columns and, except in format 13, from even rows. With
                // H = 241 the half-height planes have 120 rows, so row 240 would map to chroma row
                // 120, past the end of the buffer; the last test skips it.
                if ((x & 1) || (format != 13 && ((y & 1) || y / 2 >= H / 2)))
                    continue;
                if (format == OT_YVU420_SEMI) {
                    out[luma + size_t(y / 2) * lw + x] = uint8_t(v);
                    out[luma + size_t(y / 2) * lw + x + 1] = uint8_t(u);
                } else {
                    // The V plane starts after rows * cw bytes of U, so rows must agree with the
                    // height used when the buffer was sized above.
                    const int rows = format == 13 ? H : H / 2, cy = format == 13 ? y : y / 2;
                    out[luma + size_t(cy) * cw + x / 2] = uint8_t(u);
                    out[luma + size_t(rows) * cw + size_t(cy) * cw + x / 2] = uint8_t(v);
                }
            }
        break;
    }
    }
    return out;
}

// The record only points into pixels: the vector has to outlive it and must not be resized while
// the record is in use.
OFFSCREEN Record(Bytes& pixels, int w, int h, MLong format, MLong lineBytes)
{
    OFFSCREEN o{};
    o.i32Width = w;
    o.i32Height = h;
    o.u32PixelArrayFormat = format;
    o.pixelArray.chunky.lLineBytes = lineBytes;
    o.pixelArray.chunky.pPixel = pixels.data();
    return o;
}

// Owns one tracker and its memory. The buffer is declared before the arena because the arena's
// initialiser uses it. The destructor releases the tracker, then the arena, and the buffer goes
// last, since members are destroyed after the destructor's body has run.
struct Tracker {
    Bytes buffer = Bytes(8242880);
    MHandle arena = MMemMgrCreate(buffer.data(), static_cast<MLong>(buffer.size()));
    ObjectTracker* t = nullptr;
    ~Tracker()
    {
        KSOT_Uninitial(arena, t);
        MMemMgrDestroy(arena);
    }
};

// Distance in pixels between the rectangle's centre and the true one. Dividing by 2.0 keeps half
// pixels. The result means nothing for a rectangle that holds the lost or rejected mark, so
// callers that can meet one test for it first.
double CentreError(const ObjectRect& r, int cx, int cy)
{
    return std::hypot((r.left + r.right) / 2.0 - cx, (r.top + r.bottom) / 2.0 - cy);
}

} // namespace

TEST(ObjectTrackerMathTest, FixedPointHelpersGiveTheWorkedValues)
{
    struct {
        MDWord c, w;
    } likelihood[]
        = {{32768, 31208}, {32000, 29746}, {26215, 14723}, {25000, 318}, {0, 0}, {32769, 0}};
    // 32768 is the top of the range: one step above it the result falls from 31208 to 0.
    for (auto [c, w] : likelihood)
        EXPECT_EQ(Likelihood(c), w) << "coefficient " << c;
    // The inputs sit on both sides of perfect squares (15, 16 and 17 give 3, 4 and 4) and at the
    // end of the range. A double holds every 32-bit value exactly, so the floating-point root is a
    // sound reference.
    for (MDWord v : {0u, 1u, 15u, 16u, 17u, 65535u, 65536u, 0x3FFFFFFFu, 0xFFFFFFFFu})
        EXPECT_EQ(KSOT_SQRT32(v), static_cast<MDWord>(std::floor(std::sqrt(double(v))))) << v;
    // Bins 0 and 1 add up to 32768, and so do bins 4 to 6. Comparing the histogram with itself
    // gives 98304, three times that sum.
    MDWord tex[OT_TEXTURE_BINS] = {20000, 12768, 0, 0, 5000, 10000, 17768};
    EXPECT_EQ(KCMBCoef(tex, tex), 98304u);
    struct {
        MLong w, h, rw, rh;
    } sizes[]
        = {{640, 480, 219, 164}, {320, 240, 179, 134}, {176, 144, 98, 80}, {1024, 768, 267, 200}};
    for (auto s : sizes) {
        EXPECT_EQ(ot_ReducedWidth(s.w), s.rw);
        EXPECT_EQ(ot_ReducedHeight(s.h), s.rh);
    }
    // The frame-to-reduced ratio in Q10, with half the divisor added to round to nearest: 655469 /
    // 219 = 2993, about 2.92 frame pixels per reduced pixel. These two lines check the arithmetic
    // alone and call no tracker function.
    EXPECT_EQ((219 / 2 + 640 * 1024) / 219, 2993);
    EXPECT_EQ((164 / 2 + 480 * 1024) / 164, 2997);
}

TEST(ObjectTrackerInterfaceTest, ChecksSizesRegionsFormatsAndCallbacks)
{
    struct {
        MLong w, h;
        MRESULT r;
    } sizes[] = {{1025, 768, MERR_UNSUPPORTED}, {640, 143, MERR_UNSUPPORTED}, {144, 144, MOK},
        {1024, 1024, MOK}};
    for (auto s : sizes) {
        Tracker k;
        EXPECT_EQ(KSOT_Initial(k.arena, &k.t, s.w, s.h), s.r) << s.w << "x" << s.h;
    }
    Tracker k;
    EXPECT_EQ(KSOT_Initial(k.arena, nullptr, 640, 480), MERR_INVALID_PARAM);
    ASSERT_EQ(KSOT_Initial(k.arena, &k.t, 640, 480), MOK);
    // This box and the next are well formed, but their centres lie 24 columns from a side border
    // (x = 24 and x = 616 of 640).
    EXPECT_EQ(KSOT_SetTrackingRegion(k.arena, k.t, {0, 200, 48, 280}), MERR_INVALID_PARAM);
    EXPECT_EQ(KSOT_SetTrackingRegion(k.arena, k.t, {600, 200, 632, 280}), MERR_INVALID_PARAM);
    EXPECT_EQ(KSOT_SetTrackingRegion(nullptr, nullptr, {300, 200, 340, 280}), MERR_INVALID_PARAM);

    Scene s(640, 480, 1);
    s.object(320, 240, 70);
    MLong lb = 0;
    Bytes px = Convert(s, OT_UYVY, &lb);
    ObjectRect r = {7, 7, 7, 7};
    OFFSCREEN img = Record(px, 640, 480, 2, lb);
    // The region stays pending through the refused calls below, so the first accepted frame is the
    // one that takes it over. Each field is restored before the next is spoiled, which leaves
    // every refusal a single cause.
    ASSERT_EQ(KSOT_SetTrackingRegion(k.arena, k.t, {300, 220, 340, 260}), MOK);
    EXPECT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MERR_UNSUPPORTED);
    img.u32PixelArrayFormat = OT_YUV420_SEMI;
    EXPECT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MERR_INVALID_PARAM);
    img.u32PixelArrayFormat = OT_UYVY;
    // A UYVY row of 640 pixels needs 1280 bytes, so 600 is too short.
    img.pixelArray.chunky.lLineBytes = 600;
    EXPECT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MERR_INVALID_PARAM);
    img.pixelArray.chunky.lLineBytes = lb;
    // The rows are long enough for this width; what is wrong is that it differs from the 640 given
    // to KSOT_Initial.
    img.i32Width = 320;
    EXPECT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MERR_INVALID_PARAM);
    img.i32Width = 640;
    EXPECT_EQ(r.left, 7) << "refused calls write nothing";
    // The region is taken over on this frame: a 48-pixel half box around the settled centre.
    ASSERT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MOK);
    EXPECT_EQ(r.right - r.left, 96);
    EXPECT_LT(CentreError(r, 320, 240), 12);
    // A callback answering non-zero cancels a tracking frame and leaves the result alone.
    r = {7, 7, 7, 7};
    auto cancel = [](MLong, MPVoid) -> MLong { return 1; };
    EXPECT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, cancel, nullptr), KSOT_ERR_CANCELLED);
    EXPECT_EQ(r.left, 7);
    EXPECT_EQ(Pixmora_Object_Tracking_GetVersion()->major, 2);
}

TEST(ObjectTrackerInterfaceTest, UniformSceneIsRejectedUntilANewRegion)
{
    Tracker k;
    ASSERT_EQ(KSOT_Initial(k.arena, &k.t, 320, 240), MOK);
    // A plain wall with the sensor's noise.
    Bytes px(size_t(320) * 240 * 2);
    uint32_t noise = 5;
    for (size_t i = 0; i < px.size(); i += 2) {
        noise = noise * 1664525u + 1013904223u;
        px[i] = 128;
        // Luma varies only between 88 and 95 and chroma is constant, so the region has nothing to
        // tell it from its surroundings.
        px[i + 1] = static_cast<uint8_t>(88 + ((noise >> 24) & 7));
    }
    OFFSCREEN img = Record(px, 320, 240, OT_UYVY, 640);
    ASSERT_EQ(KSOT_SetTrackingRegion(k.arena, k.t, {140, 100, 180, 140}), MOK);
    for (int n = 0; n < 3; ++n) {
        ObjectRect r{};
        // Rejection is reported through the rectangle while the status stays MOK, so a caller has
        // to look at the marks. The rectangle is cleared on each pass to show that every call
        // writes them.
        ASSERT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MOK);
        EXPECT_EQ(r.left, KSOT_REJECTED_MARK);
        EXPECT_EQ(r.bottom, KSOT_REJECTED_MARK);
    }
    // The frame is not looked at while rejected: a format the tracker does not take, or no
    // frame at all, gets the same answer.
    OFFSCREEN rgb565 = img;
    // The same code makes KSOT_Tracking answer MERR_UNSUPPORTED when the tracker is not in the
    // rejected state.
    rgb565.u32PixelArrayFormat = 2;
    for (const OFFSCREEN* frame :
        {static_cast<const OFFSCREEN*>(&rgb565), static_cast<const OFFSCREEN*>(nullptr)}) {
        ObjectRect r{};
        ASSERT_EQ(KSOT_Tracking(k.arena, k.t, &r, frame, nullptr, nullptr), MOK);
        EXPECT_EQ(r.left, KSOT_REJECTED_MARK);
        EXPECT_EQ(r.top, KSOT_REJECTED_MARK);
    }
}

TEST(ObjectTrackerFramesTest, EveryFormatIsReadInsideTheFrame)
{
    Scene s(320, 240, 2);
    s.object(150, 120, 60);
    for (MLong format : {OT_BGR24, OT_BGR32, OT_YUYV, OT_UYVY, OT_YVU420_SEMI, OT_YUV422_PLANAR,
             OT_YUV420_PLANAR}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        // A fresh tracker and an exactly sized frame for every format. No expectation notices a
        // read past the frame; it takes a memory sanitizer to turn one into a failure.
        Tracker k;
        ASSERT_EQ(KSOT_Initial(k.arena, &k.t, 320, 240), MOK);
        MLong lb = 0;
        Bytes px = Convert(s, format, &lb);
        OFFSCREEN img = Record(px, 320, 240, format, lb);
        // A region near the corner makes the windows reach the frame's edges.
        ASSERT_EQ(KSOT_SetTrackingRegion(k.arena, k.t, {20, 20, 40, 40}), MOK);
        ObjectRect r{};
        ASSERT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MOK);
        // A second region on the same tracker replaces the first target, and the next frame takes
        // it over.
        ASSERT_EQ(KSOT_SetTrackingRegion(k.arena, k.t, {130, 100, 170, 140}), MOK);
        ASSERT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MOK);
        EXPECT_LT(CentreError(r, 150, 120), 12);
        for (int n = 0; n < 3; ++n)
            ASSERT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MOK);
        EXPECT_LT(CentreError(r, 150, 120), 12);
    }
}

TEST(ObjectTrackerFramesTest, OddGeometriesAreTrackedOrRefused)
{
    // 150 x 150 gives an odd reduced area (83 x 83): the texture images still line up.
    {
        Scene s(150, 150, 3);
        s.object(75, 75, 50);
        Tracker k;
        ASSERT_EQ(KSOT_Initial(k.arena, &k.t, 150, 150), MOK);
        MLong lb = 0;
        Bytes px = Convert(s, OT_UYVY, &lb);
        OFFSCREEN img = Record(px, 150, 150, OT_UYVY, lb);
        ASSERT_EQ(KSOT_SetTrackingRegion(k.arena, k.t, {60, 60, 90, 90}), MOK);
        ObjectRect r{};
        for (int n = 0; n < 3; ++n)
            ASSERT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MOK);
    }
    // 4:2:0 frames of odd height have no chroma for their last row: refused.
    Scene s(320, 241, 4);
    for (MLong format : {OT_YVU420_SEMI, OT_YUV420_PLANAR}) {
        Tracker k;
        ASSERT_EQ(KSOT_Initial(k.arena, &k.t, 320, 241), MOK);
        MLong lb = 0;
        Bytes px = Convert(s, format, &lb);
        OFFSCREEN img = Record(px, 320, 241, format, lb);
        // Neither the odd height nor the region is refused; only the frame's format brings out the
        // error in KSOT_Tracking.
        ASSERT_EQ(KSOT_SetTrackingRegion(k.arena, k.t, {140, 100, 180, 140}), MOK);
        ObjectRect r{};
        EXPECT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MERR_INVALID_PARAM);
    }
}

// One motion per case (each takes seconds under the sanitizers): a moving object, a growing
// one, and one half covered for ten frames.
struct Motion {
    const char* name;
    int frames;
    double maxMean; // largest mean centre error accepted, pixels
    // Draws frame n into the scene and stores the object's true centre through the two pointers.
    // Being a plain function pointer, it accepts only lambdas without captures.
    void (*draw)(Scene*, int, int*, int*);
};

const Motion kMotions[] = {
    {"translation", 30, 20,
        [](Scene* s, int n, int* cx, int* cy) {
            *cx = 200 + 5 * n;
            *cy = 200 + 2 * n;
            s->object(*cx, *cy, 70);
        }},
    {"scale", 30, 15,
        [](Scene* s, int n, int* cx, int* cy) {
            *cx = 320;
            *cy = 240;
            s->object(*cx, *cy, 60 + n);
        }},
    {"occlusion", 30, 16,
        [](Scene* s, int n, int* cx, int* cy) {
            *cx = 260 + 3 * n;
            *cy = 240;
            s->object(*cx, *cy, 70);
            // The bar is painted after the object so that it hides it. It covers columns cx - 5 to
            // cx + 39 and the object spans cx - 35 to cx + 34, so 40 of its 70 columns disappear
            // in frames 10 to 19.
            if (n >= 10 && n < 20)
                s->bar(*cx - 5, 150, *cx + 40, 330); // covers the right half
        }},
};

class ObjectTrackerMotionTest : public testing::TestWithParam<int> { };

TEST_P(ObjectTrackerMotionTest, FollowsTranslationScaleAndPartialOcclusion)
{
    const Motion& m = kMotions[GetParam()];
    Tracker k;
    ASSERT_EQ(KSOT_Initial(k.arena, &k.t, 640, 480), MOK);
    double sum = 0, worst = 0;
    int lost = 0;
    for (int n = 0; n < m.frames; ++n) {
        // A new seed for each frame changes the background noise, while the checkerboard stays
        // where it is.
        Scene s(640, 480, 10 + n);
        int cx = 0, cy = 0;
        m.draw(&s, n, &cx, &cy);
        MLong lb = 0;
        Bytes px = Convert(s, OT_UYVY, &lb);
        OFFSCREEN img = Record(px, 640, 480, OT_UYVY, lb);
        // The true position is given once, as a 60-pixel box; from then on the tracker has only
        // its own results to go by.
        if (n == 0) {
            ASSERT_EQ(
                KSOT_SetTrackingRegion(k.arena, k.t, {cx - 30, cy - 30, cx + 30, cy + 30}), MOK);
        }
        ObjectRect r{};
        ASSERT_EQ(KSOT_Tracking(k.arena, k.t, &r, &img, nullptr, nullptr), MOK);
        ASSERT_NE(r.left, KSOT_REJECTED_MARK) << m.name;
        // A lost frame carries marks instead of coordinates, so it is counted and kept out of the
        // mean.
        if (r.left == KSOT_LOST_MARK) {
            ++lost;
            continue;
        }
        const double e = CentreError(r, cx, cy);
        sum += e;
        worst = std::max(worst, e);
    }
    // If every frame were lost the divisor would be 0; the max makes the mean 0 instead, and the
    // check on lost below still fails the test.
    const double mean = sum / std::max(1, m.frames - lost);
    std::printf("object tracker, %s: mean centre error %.1f px, worst %.1f px, %d of %d "
                "frames lost\n",
        m.name, mean, worst, lost, m.frames);
    EXPECT_LE(mean, m.maxMean) << m.name;
    EXPECT_EQ(lost, 0) << m.name;
}

INSTANTIATE_TEST_SUITE_P(Motions, ObjectTrackerMotionTest,
    testing::Range(0, int(sizeof(kMotions) / sizeof(kMotions[0]))),
    [](const testing::TestParamInfo<int>& info) { return std::string(kMotions[info.param].name); });

// The refinement at the right border of a 1024 x 768 frame: the column profile found 10
// samples to the right moves the centre to column 1024 (the clamp's upper end); the profiles
// measured there (grid clamped to the last column) become the reference.
TEST(ObjectTrackerProfileTest, RefinementAtTheRightBorderTakesTheProfilesMeasuredThere)
{
    Tracker k;
    ASSERT_EQ(KSOT_Initial(k.arena, &k.t, 1024, 768), MOK);
    const MLong W = 1024, H = 768;
    // Luma of column x only; every sample row of the grid sees the same values.
    const auto luma = [](MLong x) { return static_cast<MLong>((x * 5) & 255); };
    // One luma byte per pixel plus two quarter-size chroma planes of neutral 128. W is a multiple
    // of 4, so the rows need no padding.
    Bytes px(static_cast<size_t>(W * H * 3 / 2), 128);
    for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x)
            px[static_cast<size_t>(y * W + x)] = static_cast<MByte>(luma(x));
    OFFSCREEN img = Record(px, W, H, OT_YUV420_PLANAR, W);
    // Grid spacing min(768 * 32 / 240, 1024 / 10) = 102, step 102 x 32 in Q10.
    const MLong step = 102 * 32;
    // Sample 32 sits on the centre and samples lie 3264 / 1024 = 3.1875 columns apart. The shift
    // rounds down, so samples 31 and 33 land at -4 and +3. Around column 992, sample 0 reads
    // column 890, and from sample 42 on the clamp holds column 1023.
    const auto column = [&](MLong centre, MLong k) {
        return std::clamp<MLong>(centre + (((k - 32) * step) >> 10), 0, W - 1);
    };
    const auto columns = [&](MLong centre, MLong* out) {
        for (MLong k = 0; k < OT_PROFILE; ++k)
            out[k] = luma(column(centre, k));
    };
    // The shift by 6 is a mean over 64 samples, so it relies on OT_PROFILE being 64. All rows are
    // alike, so one value serves for every row sample.
    const auto rowValue = [&](MLong centre) {
        MLong sum = 0;
        for (MLong k = 0; k < OT_PROFILE; ++k)
            sum += luma(column(centre, k));
        return sum >> 6;
    };
    const MLong cx = W - 32, cy = H / 2;
    MLong current[OT_PROFILE];
    columns(cx, current);
    // The refinement is called directly, without KSOT_Tracking, so the test itself sets the
    // format, the centre and the reference profiles beforehand.
    ObjectTracker* t = k.t;
    t->pixelFormat = OT_YUV420_PLANAR;
    t->outX = t->smoothX = cx;
    t->outY = t->smoothY = cy;
    for (MLong i = 0; i < OT_PROFILE; ++i) {
        // The reference is the current profile moved by 10 samples. Repeating the last entry at
        // the end loses nothing, because samples 42 and up already share column 1023's luma, 251.
        t->refColProfile[i] = current[std::min<MLong>(i + 10, OT_PROFILE - 1)];
        t->refRowProfile[i] = rowValue(cx);
    }
    GetFineTarget(t, &img);
    // Shift 10: (10 x 3264 + 512) >> 10 = 32 columns, 992 + 32 = 1024.
    EXPECT_EQ(t->outX, W);
    // The row profile is flat and equal to the reference, so nothing may pull the centre up or
    // down.
    EXPECT_EQ(t->outY, cy);
    MLong there[OT_PROFILE];
    columns(W, there);
    for (MLong i = 0; i < OT_PROFILE; ++i) {
        // A reference left as it was set up would fail at sample 0: it holds the luma of column
        // 921, which is 253, while the grid around 1024 starts at column 922 with luma 2.
        EXPECT_EQ(t->refColProfile[i], there[i]) << "column sample " << i;
        EXPECT_EQ(t->refRowProfile[i], rowValue(W)) << "row sample " << i;
    }
}
