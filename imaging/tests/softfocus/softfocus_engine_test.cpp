// Soft focus interface: the checks of Init, SetBackgroundEffect, ImageSoftFocus and Uninit, the
// working scale and the circle mask it gives, and stills soft-focused end to end (a flat still,
// a photograph from python3-skimage in place and out of place, nothing left in the arena).
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "../common/test_arena.h"
#include "ksf_internal.h"
#include "mmem.h"

namespace {

using Arena = imagingtest::Arena<4000000>;
using Bytes = std::vector<MByte>;

KSFREGION Points(MPOINTARRAY* second, MLong x0, MLong y0)
{
    KSFREGION r{};
    r.lType = 2;
    r.u.stPoints = {second, x0, y0};
    return r;
}

KSF_OFFSCREEN Packed(MDWord format, MLong w, MLong h, MLong lb, MByte* pixels)
{
    KSF_OFFSCREEN o{};
    o.lWidth = w;
    o.lHeight = h;
    o.u32PixelArrayFormat = format;
    o.pixelArray.chunky.lLineBytes = lb;
    o.pixelArray.chunky.pPixel = pixels;
    return o;
}

// The whole arena is free again: its largest block can be taken.
bool ArenaEmpty(MHandle arena)
{
    void* p = MMemAlloc(arena, 3990000);
    MMemFree(arena, p);
    return p != nullptr;
}

} // namespace

TEST(SoftFocusInterfaceTest, InitChecksSizesFormatsAndRegions)
{
    Arena arena;
    MPOINTARRAY rim{nullptr, 10, 10};
    KSFREGION two = Points(&rim, 8, 8);
    MHandle e = nullptr;
    EXPECT_EQ(KSF_InitSoftFocus(arena.get(), 15, 16, 2, nullptr, &two, &e), 2);
    EXPECT_EQ(KSF_InitSoftFocus(arena.get(), 16, 16, 4, nullptr, &two, &e), 2);
    EXPECT_EQ(KSF_InitSoftFocus(arena.get(), 16, 16, 2, nullptr, nullptr, &e), 2);
    EXPECT_EQ(KSF_InitSoftFocus(arena.get(), 16, 16, 2, nullptr, &two, nullptr), 2);
    KSFREGION bad{};
    bad.lType = 3;
    EXPECT_EQ(KSF_InitSoftFocus(arena.get(), 16, 16, 2, nullptr, &bad, &e), 55);
    EXPECT_EQ(e, nullptr);
    struct Face {
        __tag_rect r;
        MRESULT want;
    } faces[] = {{{0, 0, 64, 48}, 0}, {{5, 5, 5, 10}, 53}, {{-1, 0, 10, 10}, 53},
        {{0, 0, 65, 10}, 53}, {{0, 10, 10, 10}, 53}};
    for (const Face& f : faces) {
        KSFREGION r{};
        r.lType = 1;
        r.u.face = {1, 1, const_cast<__tag_rect*>(&f.r)};
        MHandle h = nullptr;
        EXPECT_EQ(KSF_InitSoftFocus(arena.get(), 64, 48, 2, nullptr, &r, &h), f.want)
            << f.r.left << "," << f.r.top << "," << f.r.right << "," << f.r.bottom;
        EXPECT_EQ(KSF_UninitSoftFocus(&h), 0);
    }
    KSFREGION none{};
    none.lType = 1;
    EXPECT_EQ(KSF_InitSoftFocus(arena.get(), 64, 48, 2, nullptr, &none, &e), 4);

    KSFREGION one = Points(nullptr, 3, 4);
    ASSERT_EQ(KSF_InitSoftFocus(arena.get(), 16, 16, 2, nullptr, &one, &e), 0);
    auto* rec = static_cast<KDLDLIGHTER*>(e);
    EXPECT_EQ(rec->dwSize, 128u);
    EXPECT_EQ(rec->stParam.lPointNum, 1);
    EXPECT_EQ(rec->stParam.lEffect, 1);
    EXPECT_EQ(rec->stParam.lIntensity, 30);
    EXPECT_EQ(rec->stParam.lSubType, 1);
    EXPECT_EQ(rec->bMaskReady, 0);
    EXPECT_EQ(rec->stParam.pMask, nullptr);
    EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(ArenaEmpty(arena.get()));
}

TEST(SoftFocusInterfaceTest, EffectSettingsDefaultsAndUninit)
{
    Arena arena;
    MPOINTARRAY rim{nullptr, 40, 40};
    KSFREGION two = Points(&rim, 32, 32);
    MHandle e = nullptr;
    ASSERT_EQ(KSF_InitSoftFocus(arena.get(), 64, 64, 2, nullptr, &two, &e), 0);
    auto* rec = static_cast<KDLDLIGHTER*>(e);
    struct Case {
        KSFEFFECT in;
        MLong effect, strength, sub;
    } cases[] = {{{1, 0, -3}, 1, 5, 1}, {{1, 150, 9}, 1, 100, 8}, {{0, 50, 3}, 1, 50, 3},
        {{4, 60, 8}, 1, 60, 8}};
    for (const Case& c : cases) {
        MLong overlap = -1;
        ASSERT_EQ(KSF_SetBackgroundEffect(e, &c.in, &overlap), 0);
        EXPECT_EQ(rec->stParam.lEffect, c.effect);
        EXPECT_EQ(rec->stParam.lIntensity, c.strength);
        EXPECT_EQ(rec->stParam.lSubType, c.sub);
        EXPECT_NE(rec->hBlur, nullptr) << "the record of the current class is made again";
        EXPECT_GT(overlap, 0);
    }
    MLong overlap = 0;
    EXPECT_EQ(KSF_SetBackgroundEffect(e, nullptr, &overlap), 2);
    KSFEFFECT d{};
    EXPECT_EQ(KSF_GetDefaultParam(nullptr), 2);
    ASSERT_EQ(KSF_GetDefaultParam(&d), 0);
    EXPECT_EQ(d.lEffect, 1);
    EXPECT_EQ(d.lIntensity, 30);
    EXPECT_EQ(d.lSubType, 1);
    KSF_VERSION v{};
    KSF_GetVersion(&v);
    EXPECT_STREQ(v.Version, "1.0.0.7");
    EXPECT_EQ(v.lRevision, 7);
    KSF_GetVersion(nullptr);

    MHandle none = nullptr;
    EXPECT_EQ(KSF_UninitSoftFocus(&none), 0);
    EXPECT_EQ(KSF_UninitSoftFocus(nullptr), 0);
    rec->dwSize = 127;
    EXPECT_EQ(KSF_UninitSoftFocus(&e), 2);
    EXPECT_EQ(e, rec) << "nothing released";
    rec->dwSize = 128;
    EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);
    EXPECT_TRUE(ArenaEmpty(arena.get()));
}

TEST(SoftFocusInterfaceTest, ImageChecksWorkingScaleAndCircleMask)
{
    Arena arena;
    // The caller's default region on a 2592 x 1944 still: working size 320 x 240, centre
    // (160, 120), rim (224, 168), radius 80.
    const MLong W = 2592, H = 1944;
    MPOINTARRAY rim{nullptr, 7 * W / 10, 7 * H / 10};
    KSFREGION region = Points(&rim, W / 2, H / 2);
    MHandle e = nullptr;
    ASSERT_EQ(KSF_InitSoftFocus(arena.get(), W, H, 2, nullptr, &region, &e), 0);
    Bytes still(size_t(W) * H * 2, 128);
    KSF_OFFSCREEN img = Packed(2, W, H, 2 * W, still.data());
    EXPECT_EQ(KSF_ImageSoftFocus(e, &img, nullptr), 2) << "no effect record yet";
    auto* rec = static_cast<KDLDLIGHTER*>(e);
    EXPECT_EQ(rec->bMaskReady, 1) << "the mask exists all the same";
    EXPECT_EQ(rec->stParam.lWorkWidth, 320);
    EXPECT_EQ(rec->stParam.lWorkHeight, 240);
    EXPECT_EQ(rec->stParam.pBGR, nullptr);
    const KSFPARAM& p = rec->stParam;
    auto at = [&](int x, int y) { return p.pMask[size_t(y) * p.lMaskLineBytes + x]; };
    // A disc of radius 80 feathered by three boxes of 41: full within 20 of the centre, about
    // half on the rim, nothing beyond 80 + 60.
    EXPECT_GE(at(160, 120), 250);
    EXPECT_GE(at(160 + 20, 120 - 20), 250);
    EXPECT_GT(at(160 + 80, 120), 100);
    EXPECT_LT(at(160 + 80, 120), 160);
    EXPECT_GT(at(160, 120 - 80), 100);
    EXPECT_LT(at(160, 120 - 80), 160);
    EXPECT_EQ(at(160 + 141, 120), 0);
    EXPECT_EQ(at(0, 0), 0);

    KSFEFFECT fx{1, 50, 1};
    MLong overlap = 0;
    ASSERT_EQ(KSF_SetBackgroundEffect(e, &fx, &overlap), 0);
    EXPECT_EQ(overlap, 34);
    KSF_OFFSCREEN odd = Packed(2, W - 1, H, 2 * W, still.data());
    EXPECT_EQ(KSF_ImageSoftFocus(e, &odd, nullptr), 2);
    KSF_OFFSCREEN four = Packed(4, W, H, 2 * W, still.data());
    EXPECT_EQ(KSF_ImageSoftFocus(e, &four, nullptr), 2);
    KSF_OFFSCREEN nopix = Packed(2, W, H, 2 * W, nullptr);
    EXPECT_EQ(KSF_ImageSoftFocus(e, &nopix, nullptr), 2);
    KSF_OFFSCREEN shortLines = Packed(2, W, H, 2 * W - 2, still.data());
    EXPECT_EQ(KSF_ImageSoftFocus(e, &shortLines, nullptr), 2) << "a line shorter than a row";
    // A flat still stays flat (box means of a constant lose at most one level).
    MByte* mask = p.pMask;
    ASSERT_EQ(KSF_ImageSoftFocus(e, &img, nullptr), 0);
    EXPECT_EQ(p.pMask, mask) << "no second segmentation";
    EXPECT_EQ(*std::min_element(still.begin(), still.end()), 127);
    EXPECT_EQ(*std::max_element(still.begin(), still.end()), 128);
    EXPECT_EQ(still[size_t(H / 2) * 2 * W + W + 1], 128) << "the subject keeps its bytes";
    fx.lEffect = 3;
    ASSERT_EQ(KSF_SetBackgroundEffect(e, &fx, &overlap), 0);
    EXPECT_EQ(overlap, 0);
    EXPECT_EQ(KSF_ImageSoftFocus(e, &img, nullptr), 2) << "replacement needs an output";
    EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);
    EXPECT_TRUE(ArenaEmpty(arena.get()));

    // A 16 x 16 still keeps its size as the working size; a BGR24 still may have an odd width.
    MPOINTARRAY r16{nullptr, 12, 8};
    KSFREGION small = Points(&r16, 8, 8);
    ASSERT_EQ(KSF_InitSoftFocus(arena.get(), 17, 16, 1, nullptr, &small, &e), 0);
    Bytes bgr(size_t(17 * 3 + 1) * 16, 90);
    KSF_OFFSCREEN b = Packed(1, 17, 16, 17 * 3 + 1, bgr.data());
    EXPECT_EQ(KSF_ImageSoftFocus(e, &b, nullptr), 2) << "no record: sides under 32";
    EXPECT_EQ(static_cast<KDLDLIGHTER*>(e)->stParam.lWorkWidth, 18);
    EXPECT_EQ(static_cast<KDLDLIGHTER*>(e)->stParam.lWorkHeight, 16);
    EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);
}

TEST(SoftFocusInterfaceTest, TurnedFaceRegionKeepsAnOddWorkingHeight)
{
    // Content on its side is segmented upright at the working size: the width is made even for
    // the turn, the height kept as scaled (640 x 454 at a half: 320 x 227), and the whole pass
    // runs on it.
    Arena arena;
    const MLong W = 640, H = 454;
    __tag_rect face{260, 140, 380, 300};
    KSFREGION region{};
    region.lType = 1;
    region.u.face = {1, 2, &face};
    MHandle e = nullptr;
    ASSERT_EQ(KSF_InitSoftFocus(arena.get(), W, H, 2, nullptr, &region, &e), 0);
    // A skin-coloured face (an ellipse in the rectangle) on a striped background, UYVY.
    Bytes still(size_t(W) * H * 2);
    for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x) {
            const double ex = (x - 320) / 60.0, ey = (y - 220) / 80.0;
            const bool skin = ex * ex + ey * ey <= 1;
            MByte* m = &still[size_t(y) * 2 * W + 2 * size_t(x & ~1)];
            m[1 + 2 * (x & 1)] = skin ? 170 : MByte(40 + 30 * ((x / 8 + y / 8) & 3));
            m[0] = skin ? 110 : 150;
            m[2] = skin ? 160 : 110;
        }
    KSF_OFFSCREEN img = Packed(2, W, H, 2 * W, still.data());
    KSFEFFECT fx{1, 50, 1};
    MLong overlap = 0;
    ASSERT_EQ(KSF_SetBackgroundEffect(e, &fx, &overlap), 0);
    EXPECT_EQ(KSF_ImageSoftFocus(e, &img, nullptr), 0);
    const KSFPARAM& p = static_cast<KDLDLIGHTER*>(e)->stParam;
    EXPECT_EQ(p.lWorkWidth, 320);
    EXPECT_EQ(p.lWorkHeight, 227);
    EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);
    EXPECT_TRUE(ArenaEmpty(arena.get()));
}

namespace {

struct Photo {
    Bytes rgb;
    int w = 0, h = 0;
};

Photo LoadPhoto(const char* path)
{
    Photo p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path)) {
        image.format = PNG_FORMAT_RGB;
        p.rgb.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
            p.w = int(image.width);
            p.h = int(image.height);
        }
    }
    return p;
}

// A packed 4:2:2 layout of the photograph: UYVY (format 2) or YUY2 (format 3), lines of lb
// bytes whose bytes past the pixels hold 0x5a.
struct Packed422 {
    MDWord format;
    int lb;
    Bytes bytes;
    size_t Luma(int x, int y) const { return size_t(y) * lb + 2 * x + (format == 2 ? 1 : 0); }
};

// The photograph in a packed 4:2:2 layout, BT.601 full range.
Packed422 ToPacked(const Photo& p, MDWord format, int lb)
{
    Packed422 out{format, lb, Bytes(size_t(lb) * p.h, 0x5a)};
    const bool uyvy = format == 2;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; x += 2) {
            double ys[2], u = 0, v = 0;
            for (int k = 0; k < 2; ++k) {
                const MByte* s = &p.rgb[(size_t(y) * p.w + x + k) * 3];
                ys[k] = 0.299 * s[0] + 0.587 * s[1] + 0.114 * s[2];
                u += 128 + 0.564 * (s[2] - ys[k]);
                v += 128 + 0.713 * (s[0] - ys[k]);
            }
            MByte* d = &out.bytes[size_t(y) * lb + 2 * x];
            const MByte cu = MByte(std::clamp(u / 2, 0.0, 255.0));
            const MByte cv = MByte(std::clamp(v / 2, 0.0, 255.0));
            d[uyvy ? 0 : 1] = cu;
            d[uyvy ? 1 : 0] = MByte(ys[0]);
            d[uyvy ? 2 : 3] = cv;
            d[uyvy ? 3 : 2] = MByte(ys[1]);
        }
    return out;
}

// Sum of absolute luma steps between horizontal neighbours in a square.
double Detail(const Packed422& img, const Bytes& bytes, int x0, int y0, int side)
{
    double s = 0;
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x)
            s += std::abs(int(bytes[img.Luma(x + 1, y)]) - int(bytes[img.Luma(x, y)]));
    return s;
}

} // namespace

// UYVY and YUY2 (the latter in place through the strip compositor), lines with and without
// bytes past the pixels.
TEST(SoftFocusPhotoTest, SubjectStaysSharpAndBackgroundBlursInPlace)
{
    const char* kPath = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    const Photo photo = LoadPhoto(kPath);
    ASSERT_GT(photo.w, 0) << "needs " << kPath << " from the Debian package python3-skimage";
    const int w = photo.w, h = photo.h;
    const struct {
        MDWord format;
        int lb;
    } layouts[] = {{2, 2 * w}, {3, 2 * w + 24}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(testing::Message()
            << "format " << layout.format << ", " << layout.lb << " bytes a line");
        const Packed422 picture = ToPacked(photo, layout.format, layout.lb);
        const Bytes& original = picture.bytes;
        Arena arena;
        // The region as the camera's glue gives it: the centre and a point at 7/10 of both sides.
        MPOINTARRAY rim{nullptr, 7 * w / 10, 7 * h / 10};
        KSFREGION region = Points(&rim, w / 2, h / 2);
        auto run = [&](Bytes& in, Bytes* out) {
            MHandle e = nullptr;
            ASSERT_EQ(KSF_InitSoftFocus(arena.get(), w, h, layout.format, nullptr, &region, &e), 0);
            KSFEFFECT fx{1, 50, 1};
            MLong overlap = 0;
            ASSERT_EQ(KSF_SetBackgroundEffect(e, &fx, &overlap), 0);
            KSF_OFFSCREEN img = Packed(layout.format, w, h, layout.lb, in.data());
            KSF_OFFSCREEN o
                = out != nullptr ? Packed(layout.format, w, h, layout.lb, out->data()) : img;
            ASSERT_EQ(KSF_ImageSoftFocus(e, &img, out != nullptr ? &o : nullptr), 0);
            ASSERT_EQ(KSF_UninitSoftFocus(&e), 0);
        };
        Bytes inPlace = original;
        run(inPlace, nullptr);
        Bytes source = original, separate(original.size(), 0x5a);
        run(source, &separate);
        EXPECT_EQ(source, original) << "the input is not touched";
        const auto diff = std::mismatch(separate.begin(), separate.end(), inPlace.begin());
        EXPECT_EQ(diff.first, separate.end())
            << "in place and into another image differ at byte " << (diff.first - separate.begin());
        for (int y = 0; y < h; ++y)
            ASSERT_TRUE(std::all_of(inPlace.begin() + size_t(y) * layout.lb + 2 * w,
                inPlace.begin() + size_t(y + 1) * layout.lb, [](MByte b) { return b == 0x5a; }))
                << "bytes past the pixels of line " << y;
        EXPECT_TRUE(ArenaEmpty(arena.get()));

        // Centre: the subject's bytes as they were. Corners: detail down to a small fraction,
        // the brightness kept.
        const int c = w / 2 - 32;
        for (int y = c; y < c + 64; ++y)
            for (int x = c; x < c + 64; ++x)
                ASSERT_EQ(inPlace[picture.Luma(x, y)], original[picture.Luma(x, y)])
                    << x << "," << y;
        const int corners[4][2] = {{0, 0}, {w - 65, 0}, {0, h - 48}, {w - 65, h - 48}};
        for (const auto& k : corners) {
            const double before = Detail(picture, original, k[0], k[1], 48);
            const double after = Detail(picture, inPlace, k[0], k[1], 48);
            std::printf("format %u corner %d,%d: detail %.0f -> %.0f\n", unsigned(layout.format),
                k[0], k[1], before, after);
            EXPECT_LT(after, before * 0.5) << k[0] << "," << k[1];
            double mb = 0, ma = 0;
            for (int y = k[1]; y < k[1] + 48; ++y)
                for (int x = k[0]; x < k[0] + 48; ++x) {
                    mb += original[picture.Luma(x, y)];
                    ma += inPlace[picture.Luma(x, y)];
                }
            EXPECT_NEAR(ma / 2304, mb / 2304, 6.0) << k[0] << "," << k[1];
        }
    }
}

// Through the interface: once the mask is built from the whole still, the same still handed in
// strips (output strips apart from the input, each starting the returned overlap above the end
// of the one before) comes out as the whole still did.
TEST(SoftFocusInterfaceTest, StillHandedInStripsAsWhole)
{
    Arena arena;
    const MLong W = 128, H = 96;
    MPOINTARRAY rim{nullptr, W / 2 + 20, H / 2};
    KSFREGION region = Points(&rim, W / 2, H / 2);
    MHandle e = nullptr;
    ASSERT_EQ(KSF_InitSoftFocus(arena.get(), W, H, 2, nullptr, &region, &e), 0);
    Bytes still(size_t(W) * H * 2);
    for (size_t i = 0; i < still.size(); ++i)
        still[i] = MByte((i * 2654435761u) >> 24);
    KSFEFFECT fx{1, 30, 1};
    MLong overlap = 0;
    ASSERT_EQ(KSF_SetBackgroundEffect(e, &fx, &overlap), 0);
    Bytes input = still, whole(still.size());
    KSF_OFFSCREEN in = Packed(2, W, H, 2 * W, input.data());
    KSF_OFFSCREEN out = Packed(2, W, H, 2 * W, whole.data());
    ASSERT_EQ(KSF_ImageSoftFocus(e, &in, &out), 0);
    ASSERT_NE(whole, still);

    ASSERT_EQ(KSF_SetBackgroundEffect(e, &fx, &overlap), 0); // a fresh pass
    Bytes strips(still.size(), 0);
    MLong first = 0;
    for (const MLong step : {MLong(6), MLong(20), MLong(2), MLong(-1)}) {
        const MLong rows = step < 0 ? H - first : step + overlap;
        Bytes fresh(size_t(rows) * 2 * W, 0x5A);
        KSF_OFFSCREEN si = Packed(2, W, rows, 2 * W, input.data() + size_t(first) * 2 * W);
        KSF_OFFSCREEN so = Packed(2, W, rows, 2 * W, fresh.data());
        ASSERT_EQ(KSF_ImageSoftFocus(e, &si, &so), 0) << "strip from row " << first;
        const MLong done = step < 0 ? rows : step;
        std::copy_n(fresh.begin(), done * 2 * W, strips.begin() + first * 2 * W);
        first += done;
    }
    EXPECT_EQ(input, still);
    EXPECT_EQ(strips, whole);
    EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);
    EXPECT_TRUE(ArenaEmpty(arena.get()));
}
