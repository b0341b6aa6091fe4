// Segmentation of the soft focus engine on composed photographs: a subject cut from a colour
// photograph of python3-skimage's data through the horse silhouette (or an ellipse) is pasted on
// a grey texture, a box around it is given as the polygon region, and the engine's mask is
// compared with the known subject by intersection over union. Also the colour model and the
// morphology on small fixtures.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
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
// the background model singular covariances). shape: "horse" (the silhouette's dark pixels) or "ellipse".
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

// Each composite with an outline traced 8 pixels around its subject as the polygon region; the
// intersection over union of the engine's mask with the known subject, and the same for the
// outline alone. The engine's single cut keeps a certain core (the outline eroded by an ninth
// of its span), so the background between the horse's legs stays with the subject; the figures
// stated are those measured, less 0.02 to 0.03.
TEST(SoftFocusSegmentationTest, ComposedPhotographsAgainstKnownMasks)
{
    struct Case {
        const char* subject;
        const char* background;
        const char* shape;
        double least;
    } cases[] = {
        {"chelsea.png", "grass.png", "horse", 0.46},
        {"astronaut.png", "brick.png", "horse", 0.46},
        {"coffee.png", "grass.png", "ellipse", 0.76},
    };
    for (const Case& k : cases) {
        const int w = 320, h = 262;
        const Composite c = Compose(k.subject, k.background, k.shape, w, h);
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
            k.subject, k.background, k.shape, iou, double(both) / double(either));
        EXPECT_GE(iou, k.least) << k.subject;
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
