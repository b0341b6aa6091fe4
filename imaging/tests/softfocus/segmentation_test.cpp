// Segmentation of the soft focus engine on composed photographs: a subject cut from a colour
// photograph of python3-skimage's data through the horse silhouette (or an ellipse) is pasted on
// a grey texture, a box around it is given as the polygon region, and the engine's mask is
// compared with the known subject by intersection over union. Also the colour model and the
// morphology on small fixtures.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../common/test_arena.h"
#include "gmmrgb.h"
#include "ksf_internal.h"
#include "mmem.h"

namespace {

using Arena = imagingtest::Arena<4000000>;
using Bytes = std::vector<MByte>;

const std::string kData = "/usr/lib/python3/dist-packages/skimage/data/";

struct Picture {
    Bytes px; // rgb or grey
    int w = 0, h = 0;
};

Picture Load(const std::string& name, bool grey)
{
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, (kData + name).c_str())) {
        image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
        p.px.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, p.px.data(), 0, nullptr)) {
            p.w = int(image.width);
            p.h = int(image.height);
        }
    }
    return p;
}

// Sample of picture p at composite pixel (x, y) of a w x h composite (nearest).
const MByte* At(const Picture& p, int x, int y, int w, int h, int bpp)
{
    return &p.px[(size_t(y * p.h / h) * p.w + size_t(x * p.w / w)) * bpp];
}

struct Composite {
    Bytes bgr;  // BGR24, line bytes 3 w
    Bytes mask; // 1 subject, 0 background
    int w, h;
    __tag_rect box; // of the subject, inclusive
};

// The background is a colour texture made of three grey ones (a perfectly grey one would give
// the background model singular covariances). shape: "horse" (the silhouette's dark pixels),
// "ellipse", or "portrait": a head and shoulders outline around the astronaut's face (a head
// ellipse over shoulders that widen down to the bottom edge), at 512 x 512.
Composite Compose(
    const std::string& subject, const std::string& background, const char* shape, int w, int h)
{
    Composite c{Bytes(size_t(w) * h * 3), Bytes(size_t(w) * h), w, h, {w, h, -1, -1}};
    const Picture fg = Load(subject, false), bg = Load(background, true);
    const Picture bg2 = Load("gravel.png", true), bg3 = Load("brick.png", true);
    const Picture horse = Load("horse.png", true);
    if (fg.w == 0 || bg.w == 0 || bg2.w == 0 || bg3.w == 0 || horse.w == 0)
        return Composite{};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool in;
            if (std::string(shape) == "horse") {
                in = *At(horse, x, y, w, h, 1) < 128;
            } else if (std::string(shape) == "portrait") {
                const double hx = (x - 224) / 62.0, hy = (y - 110) / 80.0;
                const double bx = (x - 224) / 190.0, by = (y - 300) / 120.0;
                in = hx * hx + hy * hy < 1.0 || (y >= 300 && std::abs(x - 224) < 190)
                    || (y < 300 && bx * bx + by * by < 1.0);
            } else {
                const double dx = (x - w / 2.0) / (w * 0.3), dy = (y - h / 2.0) / (h * 0.35);
                in = dx * dx + dy * dy < 1.0;
            }
            MByte* o = &c.bgr[(size_t(y) * w + x) * 3];
            if (in) {
                const MByte* s = At(fg, x, y, w, h, 3);
                o[0] = s[2];
                o[1] = s[1];
                o[2] = s[0];
                c.box = {std::min(c.box.left, x), std::min(c.box.top, y), std::max(c.box.right, x),
                    std::max(c.box.bottom, y)};
            } else {
                // A colour texture: the background picture, gravel and brick as its channels.
                o[0] = *At(bg, x, y, w, h, 1);
                o[1] = *At(bg2, (x + 37) % w, y, w, h, 1);
                o[2] = *At(bg3, x, (y + 51) % h, w, h, 1);
            }
            c.mask[size_t(y) * w + x] = in ? 1 : 0;
        }
    return c;
}

double Iou(const KSFPARAM& p, const Composite& c)
{
    long both = 0, either = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const int mx = x * p.lWorkWidth / c.w, my = y * p.lWorkHeight / c.h;
            const bool got = p.pMask[size_t(my) * p.lMaskLineBytes + mx] >= 128;
            const bool want = c.mask[size_t(y) * c.w + x] != 0;
            both += got && want;
            either += got || want;
        }
    return either == 0 ? 0.0 : double(both) / double(either);
}

} // namespace

// A portrait: the astronaut's head and shoulders on a texture, given as a face region with the
// face rectangle a frontal face detector gives on this photograph. The engine's feature points,
// head and body regions and face colour mask seed the cut; the mask is compared with the known
// outline, upright and with the content lying on either side (the engine turns it upright and
// the mask back). The figures stated are those measured, less about 0.03.
TEST(SoftFocusSegmentationTest, FaceRegionOnComposedPortrait)
{
    const int w = 512, h = 512;
    const Composite c = Compose("astronaut.png", "brick.png", "portrait", w, h);
    ASSERT_EQ(c.w, w) << "needs " << kData
                      << "astronaut.png, brick.png, gravel.png and horse.png from the Debian "
                         "package python3-skimage";
    const __tag_rect face{177, 66, 272, 161};
    struct Case {
        MLong orient;
        double least;
    } cases[] = {{1, 0.73}, {2, 0.73}, {3, 0.73}};
    for (const Case& k : cases) {
        // Orientation 2 turns the content clockwise before segmenting, so it is handed in
        // turned counter-clockwise ((x, y) to (y, w - 1 - x)); 3 the other way round.
        Composite t = c;
        __tag_rect r = face;
        if (k.orient != 1) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int tx = k.orient == 2 ? y : h - 1 - y;
                    const int ty = k.orient == 2 ? w - 1 - x : x;
                    const size_t from = size_t(y) * w + x, to = size_t(ty) * h + tx;
                    t.mask[to] = c.mask[from];
                    std::memcpy(&t.bgr[to * 3], &c.bgr[from * 3], 3);
                }
            t.w = h;
            t.h = w;
            r = k.orient == 2 ? __tag_rect{face.top, w - face.right, face.bottom, w - face.left}
                              : __tag_rect{h - face.bottom, face.left, h - face.top, face.right};
        }
        Arena arena;
        KSFREGION region{};
        region.lType = 1;
        region.u.face = {1, k.orient, &r};
        KSF_OFFSCREEN img{};
        img.lWidth = t.w;
        img.lHeight = t.h;
        img.u32PixelArrayFormat = KSF_FORMAT_BGR24;
        img.pixelArray.chunky.lLineBytes = 3 * t.w;
        img.pixelArray.chunky.pPixel = t.bgr.data();
        // As the camera drives it: no image at Init, the mask built from the still at the
        // working size (320 on the longer side) when the effect is applied.
        MHandle e = nullptr;
        ASSERT_EQ(
            KSF_InitSoftFocus(arena.get(), t.w, t.h, KSF_FORMAT_BGR24, nullptr, &region, &e), 0);
        KSFEFFECT fx{1, 60, 1};
        MLong overlap = 0;
        ASSERT_EQ(KSF_SetBackgroundEffect(e, &fx, &overlap), 0);
        Bytes out = t.bgr;
        KSF_OFFSCREEN o = img;
        o.pixelArray.chunky.pPixel = out.data();
        ASSERT_EQ(KSF_ImageSoftFocus(e, &img, &o), 0) << "orientation " << k.orient;
        const KSFPARAM& p = static_cast<KDLDLIGHTER*>(e)->stParam;
        ASSERT_EQ(p.lWorkWidth, 320);
        ASSERT_EQ(p.lWorkHeight, 320);
        EXPECT_EQ(p.prcFace[0].left, r.left) << "the caller's rectangle is kept";
        EXPECT_EQ(p.prcFace[0].bottom, r.bottom);
        const double iou = Iou(p, t);
        std::printf(
            "portrait, orientation %ld: intersection over union %.3f\n", long(k.orient), iou);
        EXPECT_GE(iou, k.least) << "orientation " << k.orient;

        // The face keeps its bytes, the corner far from the subject is blurred.
        long faceChanged = 0, cornerChanged = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                const size_t f = (size_t(y + (r.top + r.bottom) / 2 - 10) * t.w
                                     + size_t(x + (r.left + r.right) / 2 - 10))
                    * 3;
                faceChanged += out[f] != t.bgr[f];
                const size_t q = (size_t(y) * t.w + size_t(x)) * 3;
                cornerChanged += out[q] != t.bgr[q];
            }
        EXPECT_EQ(faceChanged, 0) << "orientation " << k.orient;
        EXPECT_GT(cornerChanged, 200) << "orientation " << k.orient;
        EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);
        void* all = MMemAlloc(arena.get(), 3990000);
        EXPECT_NE(all, nullptr) << "every block is back in the arena";
        MMemFree(arena.get(), all);
    }
}

// Each composite with an outline traced 8 pixels around its subject as the polygon region; the
// intersection over union of the engine's mask with the known subject, and the same for the
// outline alone. The engine's single cut keeps a certain core (the outline eroded by an ninth
// of its span), so the background between the horse's legs stays with the subject; the figures
// stated are those measured, less 0.02 to 0.03. On a flat grey background the background
// model is singular (one colour): grey scores below zero against it, which must count (0.96
// and 0.60; energies cut off at zero gave the horse 0.55).
TEST(SoftFocusSegmentationTest, ComposedPhotographsAgainstKnownMasks)
{
    struct Case {
        const char* subject;
        const char* background;
        const char* shape;
        double least;
        bool grey; // the background made one flat grey
    } cases[] = {
        {"chelsea.png", "grass.png", "horse", 0.46, false},
        {"astronaut.png", "brick.png", "horse", 0.46, false},
        {"coffee.png", "grass.png", "ellipse", 0.76, false},
        {"coffee.png", "grass.png", "ellipse", 0.94, true},
        {"chelsea.png", "grass.png", "horse", 0.58, true},
    };
    for (const Case& k : cases) {
        const int w = 320, h = 262;
        Composite c = Compose(k.subject, k.background, k.shape, w, h);
        if (k.grey)
            for (size_t i = 0; i < c.mask.size(); ++i)
                if (c.mask[i] == 0)
                    std::memset(&c.bgr[3 * i], 128, 3);
        ASSERT_EQ(c.w, w) << "needs " << kData << k.subject << ", " << k.background
                          << " and horse.png from the Debian package python3-skimage";
        Arena arena;
        // The polygon a user would trace around the subject: the extents of bands of 16 rows,
        // 8 pixels out, down the left side and up the right one.
        const int g = 8;
        std::vector<__tag_point> left, right;
        for (int y0 = c.box.top; y0 <= c.box.bottom; y0 += 16) {
            int lo = w, hi = -1;
            for (int y = y0; y < std::min(y0 + 16, c.box.bottom + 1); ++y)
                for (int x = 0; x < w; ++x)
                    if (c.mask[size_t(y) * w + x] != 0) {
                        lo = std::min(lo, x);
                        hi = std::max(hi, x);
                    }
            const int yt = y0 == c.box.top ? y0 - g : y0;
            const int yb = std::min(y0 + 15, c.box.bottom) + (y0 + 16 > c.box.bottom ? g : 0);
            left.push_back({lo - g, yt});
            left.push_back({lo - g, yb});
            right.push_back({hi + g, yt});
            right.push_back({hi + g, yb});
        }
        std::vector<MPOINTARRAY> pts;
        for (const auto& q : left)
            pts.push_back({nullptr, q.x, q.y});
        for (auto it = right.rbegin(); it != right.rend(); ++it)
            pts.push_back({nullptr, it->x, it->y});
        for (size_t i = 0; i + 1 < pts.size(); ++i)
            pts[i].next = &pts[i + 1];
        KSFREGION region{};
        region.lType = 2;
        region.u.stPoints = pts[0];
        KSF_OFFSCREEN img{};
        img.lWidth = w;
        img.lHeight = h;
        img.u32PixelArrayFormat = KSF_FORMAT_BGR24;
        img.pixelArray.chunky.lLineBytes = 3 * w;
        img.pixelArray.chunky.pPixel = const_cast<MByte*>(c.bgr.data());
        MHandle e = nullptr;
        ASSERT_EQ(KSF_InitSoftFocus(arena.get(), w, h, KSF_FORMAT_BGR24, &img, &region, &e), 0)
            << k.subject;
        const KSFPARAM& p = static_cast<KDLDLIGHTER*>(e)->stParam;
        ASSERT_EQ(p.lPointNum, MLong(pts.size()));
        const double iou = Iou(p, c);
        // The polygon alone, filled, as the mask a user's outline would give.
        Bytes poly(size_t(w) * h, 0);
        std::vector<__tag_point> v;
        for (const auto& q : pts)
            v.push_back({q.x, q.y});
        std::vector<MLong> xs(v.size() + 1);
        const __tag_rect clip{0, 0, w, h};
        ASSERT_EQ(
            ksfPolyFill(poly.data(), w, &clip, v.data(), MLong(v.size()), xs.data(), 1, 1), 0);
        long both = 0, either = 0;
        for (size_t i = 0; i < poly.size(); ++i) {
            both += poly[i] && c.mask[i];
            either += poly[i] || c.mask[i];
        }
        std::printf("%s on %s (%s): intersection over union %.3f (the outline alone %.3f)\n",
            k.subject, k.grey ? "grey" : k.background, k.shape, iou, double(both) / double(either));
        EXPECT_GE(iou, k.least) << k.subject;
        if (k.grey) // models of one flat colour are singular: the outline must still hold
            EXPECT_GE(iou, double(both) / double(either) - 0.01) << k.subject << " on grey";
        EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);
    }
}

// Two flat colours, a disc of one on the other; labels as the polygon mode writes them: the
// undecided pixels take the side of their colour.
TEST(SoftFocusSegmentationTest, GraphCutDecidesUndecidedLabelsByColour)
{
    const int w = 64, h = 48;
    Arena arena;
    Bytes bgr(size_t(w) * h * 3), mask(size_t(w) * h);
    auto inDisc = [](int x, int y) { return (x - 32) * (x - 32) + (y - 24) * (y - 24) < 15 * 15; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            MByte* o = &bgr[(size_t(y) * w + x) * 3];
            const bool in = inDisc(x, y);
            // Some noise so that the colour models are not singular.
            o[0] = MByte((in ? 40 : 200) + (x * 7 + y * 3) % 9);
            o[1] = MByte((in ? 90 : 190) + (x * 5 + y * 11) % 7);
            o[2] = MByte((in ? 200 : 180) + (x * 3 + y * 5) % 8);
            const int d2 = (x - 32) * (x - 32) + (y - 24) * (y - 24);
            mask[size_t(y) * w + x] = d2 < 6 * 6 ? 255
                : d2 < 20 * 20                   ? 210
                : d2 < 22 * 22                   ? 175
                : d2 < 24 * 24                   ? 140
                                                 : 0;
        }
    KSFPARAM p{};
    p.pMask = mask.data();
    p.pBGR = bgr.data();
    p.lWorkWidth = w;
    p.lWorkHeight = h;
    p.lMaskLineBytes = w;
    p.lBGRLineBytes = 3 * w;
    const __tag_rect rc{4, 0, 60, 48};
    ASSERT_EQ(ksfProcessObject(arena.get(), &p, &rc), 0);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            wrong += (mask[size_t(y) * w + x] == 255) != inDisc(x, y);
    EXPECT_LE(wrong, 10);
}

TEST(SoftFocusModelTest, ColourModelFixtures)
{
    Arena arena;
    MLong params[14 * 5] = {};
    auto model = [&](Bytes& samples) {
        CGmmRgb m{};
        m.m_lCompNum = 5;
        m.m_lSampleNum = MLong(samples.size() / 3);
        m.m_pSamples = samples.data();
        m.m_plLogWeight = params;
        m.m_plLogDet = params + 5;
        m.m_plMean = params + 10;
        m.m_plInvCov = params + 25;
        m.m_hMem = arena.get();
        return m;
    };
    Bytes three(9, 50);
    CGmmRgb m = model(three);
    ASSERT_EQ(m.KMeans2(), 0);
    EXPECT_EQ(m.m_lCompNum, 0) << "no cluster of 10 samples";
    EXPECT_EQ(ksfGmmEnergy(m, 1, 2, 3), 262144);
    Bytes one;
    for (int i = 0; i < 20; ++i)
        one.insert(one.end(), {10, 20, 30});
    m = model(one);
    ASSERT_EQ(m.KMeans2(), 0);
    ASSERT_EQ(m.m_lCompNum, 1);
    EXPECT_EQ((std::vector<MLong>(params + 10, params + 13)), (std::vector<MLong>{10, 20, 30}));
    EXPECT_EQ(params[0], 0) << "the whole share";
    EXPECT_EQ(params[5], -37725) << "a singular covariance";
    EXPECT_EQ((std::vector<MLong>(params + 25, params + 34)),
        (std::vector<MLong>{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}));
    // Two colour clouds: two components with the clouds' means, the same on a second fit.
    Bytes two;
    for (int i = 0; i < 60; ++i) {
        const int j = i % 5;
        if (i % 2 == 0)
            two.insert(
                two.end(), {MByte(20 + j), MByte(40 + (j * 3) % 5), MByte(60 + (j * 2) % 5)});
        else
            two.insert(
                two.end(), {MByte(200 + j), MByte(150 + (j * 3) % 5), MByte(90 + (j * 2) % 5)});
    }
    m = model(two);
    ASSERT_EQ(m.KMeans2(), 0);
    const std::vector<MLong> first(params, params + 70);
    EXPECT_GE(m.m_lCompNum, 2);
    EXPECT_LT(ksfGmmEnergy(m, 22, 41, 62), ksfGmmEnergy(m, 120, 100, 80));
    m = model(two);
    ASSERT_EQ(m.KMeans2(), 0);
    EXPECT_EQ(std::vector<MLong>(params, params + 70), first) << "a fixed seed";
    m.m_lCompNum = 0;
    EXPECT_EQ(m.KMeans2(), 2);
    m.m_lCompNum = 256;
    EXPECT_EQ(m.KMeans2(), 2);
}

TEST(SoftFocusModelTest, MorphologyElementAndChannels)
{
    Arena arena;
    const int w = 20, h = 16;
    Bytes img(size_t(w) * h, 0), out(img.size(), 7);
    img[10 * w + 10] = 255;
    ASSERT_EQ(sbrDilate(arena.get(), img.data(), w, h, w, 1, out.data(), 1), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(out[size_t(y) * w + x], (x >= 9 && x <= 11 && y >= 8 && y <= 11) ? 255 : 0)
                << x << "," << y;
    Bytes full(img.size(), 255);
    full[10 * w + 10] = 0;
    ASSERT_EQ(sbrErode(arena.get(), full.data(), w, h, w, 1, full.data(), 1), 0);
    EXPECT_EQ(std::count(full.begin(), full.end(), 0), 12) << "in place, 3 columns by 4 rows";
    EXPECT_EQ(full[8 * w + 9], 0);
    EXPECT_EQ(full[12 * w + 10], 255);
    Bytes untouched(img.size(), 7);
    EXPECT_EQ(sbrDilate(arena.get(), img.data(), w, h, w, 1, untouched.data(), 0), 2);
    EXPECT_EQ(untouched, Bytes(img.size(), 7));
    EXPECT_EQ(sbrDilate(arena.get(), img.data(), w, h, w, 5, untouched.data(), 1), 4);
    const MByte rgb[6] = {255, 0, 0, 0, 255, 0};
    MByte res[6];
    ASSERT_EQ(sbrDilate(arena.get(), rgb, 2, 1, 6, 3, res, 1), 0);
    EXPECT_EQ((Bytes(res, res + 6)), (Bytes{255, 255, 0, 255, 255, 0}));
}

// The feature step on the astronaut's face at full size: the detector's points in the order the
// regions rely on (outer and inner eye corners left to right, brows above the eyes, mouth
// corners, skin edges either side, the chin below the mouth), the derived outline around them,
// the refined face rectangle and the subject box.
TEST(SoftFocusFaceTest, FeaturePointsInTheOrderTheRegionsUse)
{
    const Picture photo = Load("astronaut.png", false);
    ASSERT_EQ(photo.w, 512) << "needs " << kData << "astronaut.png from python3-skimage";
    const MLong W = 512, H = 512;
    Arena arena;
    KSFPARAM p{};
    p.lWorkWidth = W;
    p.lWorkHeight = H;
    p.lMaskLineBytes = ksfMaskLineBytes(W);
    p.lBGRLineBytes = ksfBGRLineBytes(W);
    p.fScale = 1.0f;
    Bytes bgr(size_t(p.lBGRLineBytes) * H), work(size_t(2 * p.lMaskLineBytes) * H);
    for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                bgr[size_t(y) * p.lBGRLineBytes + x * 3 + c]
                    = photo.px[(size_t(y) * W + x) * 3 + 2 - c];
    p.pBGR = bgr.data();
    p.pWork = work.data();
    __tag_rect face{177, 66, 272, 161}, inner{};
    p.prcFace = &face;
    p.prcFaceInner = &inner;
    p.lFaceNum = 1;
    p.rcSubject = {W, H, 0, 0};
    // The half-size picture in Y0 U Y1 V at the start of the scratch block.
    const MLong hw = 256, hh = 256;
    KSF_OFFSCREEN full{}, halfBgr{}, half{};
    full = {W, H, KSF_FORMAT_BGR24, {}};
    full.pixelArray.chunky = {p.lBGRLineBytes, bgr.data()};
    Bytes hb(size_t(3 * (hw + 1) & ~3) * hh);
    halfBgr = {hw, hh, 0x00500013u, {}};
    halfBgr.pixelArray.chunky = {(3 * (hw + 1)) & ~3, hb.data()};
    half = {hw, hh, 0x20000013u, {}};
    half.pixelArray.chunky = {2 * hw, work.data()};
    ASSERT_EQ(ksfImageResize_BL_ToBGR24(
                  arena.get(), &full, hb.data(), hw, hh, halfBgr.pixelArray.chunky.lLineBytes),
        0);
    ASSERT_EQ(ksfImgFmtTrans(&halfBgr, &half), 0);
    const __tag_rect widened{172, 61, 277, 166};
    __tag_point P[26]{};
    MLong L = 0, Hf = 0;
    ASSERT_EQ(ksfFeatureDetect(arena.get(), &p, &widened, &half, &L, &Hf, P), 0);
    EXPECT_LT(P[0].x, P[3].x);
    EXPECT_LT(P[3].x, P[4].x);
    EXPECT_LT(P[4].x, P[7].x);
    for (int b : {1, 2, 5, 6})
        EXPECT_LT(P[b].y, std::min(P[0].y, P[7].y)) << "brow point " << b;
    EXPECT_LT(P[8].x, P[10].x);
    for (int m : {8, 9, 10, 11})
        EXPECT_GT(P[m].y, P[3].y + 15) << "mouth point " << m;
    EXPECT_LT(P[12].x, P[0].x + 5) << "the left skin edge lies outside the eyes";
    EXPECT_GT(P[13].x, P[7].x - 5);
    EXPECT_GT(P[14].y, P[11].y) << "the chin below the lower lip";
    // Measures and derived points as the head regions need them: the outer eye corners about
    // 67 pixels apart on this face.
    EXPECT_EQ(L, (P[7].x - P[0].x) * 5 / 3);
    EXPECT_GT(L, 90);
    EXPECT_LT(L, 130);
    EXPECT_LE(Hf, L * 3 / 2);
    EXPECT_GT(Hf, 0);
    EXPECT_LE(P[15].x, P[12].x);
    EXPECT_GE(P[16].x, P[13].x);
    EXPECT_LT(P[23].y, P[24].y) << "the crown above the brows";
    EXPECT_GE(P[25].y, P[14].y) << "the neck at or below the chin";
    EXPECT_EQ(p.lFaceInnerNum, 1);
    EXPECT_GE(inner.left, face.left);
    EXPECT_LE(inner.right, face.right);
    EXPECT_LT(inner.top, P[0].y);
    EXPECT_GT(inner.bottom, P[11].y);
    // The subject box: three face widths either side, seven heights below, cut to the picture.
    EXPECT_EQ(p.rcSubject.left, 0);
    EXPECT_EQ(p.rcSubject.top, 0);
    EXPECT_EQ(p.rcSubject.right, W);
    EXPECT_EQ(p.rcSubject.bottom, H);
}

// Skin of the face colour mask becomes strong subject inside the face's block, holes of up to
// 200 pixels included; a larger hole and a mask without skin stay as they are.
TEST(SoftFocusFaceTest, SkinRegionsWithSmallHolesBecomeStrongSubject)
{
    const MLong W = 64, H = 64;
    Arena arena;
    Bytes pmask(size_t(W) * H, 0), colour(size_t(W) * H, 0);
    KSFPARAM p{};
    p.pMask = pmask.data();
    p.lWorkWidth = W;
    p.lWorkHeight = H;
    p.lMaskLineBytes = W;
    p.fScale = 1.0f;
    __tag_rect face{0, 0, 64, 48};
    p.prcFace = &face;
    p.lFaceNum = 1;
    auto put = [&](MLong x0, MLong y0, MLong x1, MLong y1, MByte v) {
        for (MLong y = y0; y < y1; ++y)
            for (MLong x = x0; x < x1; ++x)
                colour[size_t(y) * W + x] = v;
    };
    put(2, 2, 62, 62, 101);  // skin at the lowest value that counts
    put(10, 10, 20, 30, 0);  // a hole of 200 pixels
    put(30, 10, 44, 24, 0);  // 196 pixels ...
    put(30, 24, 35, 25, 0);  // ... and 5 more: 201
    put(50, 40, 62, 50, 60); // weak colour reaching the edge: no skin
    const __tag_point seed{32, 32};
    Bytes before = colour;
    ASSERT_EQ(ksfMutiFillFace(arena.get(), &p, colour.data(), W, H, W, &seed), 0);
    auto at = [&](const Bytes& b, MLong x, MLong y) { return b[size_t(y) * W + x]; };
    EXPECT_EQ(at(pmask, 15, 20), KSF_LABEL_PROB_FG_STRONG2) << "the small hole is filled";
    EXPECT_EQ(at(colour, 15, 20), 255);
    EXPECT_EQ(at(pmask, 37, 17), 0) << "the 201-pixel hole is not";
    EXPECT_EQ(at(colour, 37, 17), 0);
    EXPECT_EQ(at(pmask, 25, 45), KSF_LABEL_PROB_FG_STRONG2);
    EXPECT_EQ(at(pmask, 55, 45), 0) << "values below 101 are not skin";
    EXPECT_EQ(at(colour, 55, 45), 0);
    EXPECT_EQ(at(colour, 25, 3), 250) << "skin near the edge, eroded away, keeps the skin value";
    EXPECT_EQ(at(pmask, 0, 0), 0);

    // A face block without skin: nothing is marked, and the step still succeeds.
    std::fill(pmask.begin(), pmask.end(), 0);
    std::fill(colour.begin(), colour.end(), 100);
    ASSERT_EQ(ksfMutiFillFace(arena.get(), &p, colour.data(), W, H, W, &seed), 0);
    EXPECT_EQ(std::count(pmask.begin(), pmask.end(), 0), W * H);
    void* all = MMemAlloc(arena.get(), 3990000);
    EXPECT_NE(all, nullptr) << "every block is back in the arena";
    MMemFree(arena.get(), all);
}

// The face mode in arenas of every size from too small for anything to enough: Init with the
// picture either succeeds or returns the failing step's code, and every block goes back to the
// arena on both paths, upright and turned.
TEST(SoftFocusFaceTest, EveryBlockReleasedWhateverTheArenaHolds)
{
    const int w = 256, h = 256;
    const Composite c = Compose("astronaut.png", "brick.png", "portrait", w, h);
    ASSERT_EQ(c.w, w) << "needs " << kData << "astronaut.png from python3-skimage";
    __tag_rect face{88, 33, 136, 80};
    KSF_OFFSCREEN img{};
    img.lWidth = w;
    img.lHeight = h;
    img.u32PixelArrayFormat = KSF_FORMAT_BGR24;
    img.pixelArray.chunky.lLineBytes = 3 * w;
    img.pixelArray.chunky.pPixel = const_cast<MByte*>(c.bgr.data());
    std::vector<MByte> buffer(1500000);
    int succeeded = 0, failed = 0;
    for (const MLong orient : {1, 2}) {
        KSFREGION region{};
        region.lType = 1;
        region.u.face = {1, orient, &face};
        for (const MLong size :
            {30000, 70000, 140000, 280000, 420000, 560000, 700000, 860000, 1100000, 1500000}) {
            MHandle arena = MMemMgrCreate(buffer.data(), size);
            ASSERT_NE(arena, nullptr);
            MHandle e = nullptr;
            const MRESULT r = KSF_InitSoftFocus(arena, w, h, KSF_FORMAT_BGR24, &img, &region, &e);
            if (r == 0) {
                ++succeeded;
                EXPECT_EQ(KSF_UninitSoftFocus(&e), 0);
            } else {
                ++failed;
                EXPECT_EQ(e, nullptr);
            }
            void* all = MMemAlloc(arena, size - 10000);
            EXPECT_NE(all, nullptr)
                << "orientation " << orient << ", arena of " << size << " bytes, result " << r;
            MMemFree(arena, all);
            MMemMgrDestroy(arena);
        }
    }
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0);
}
