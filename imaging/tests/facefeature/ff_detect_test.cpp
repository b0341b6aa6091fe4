// The facial-feature detector through its exported entry: points on a real photograph from
// python3-skimage beside hand-labelled points, in every pixel format, mirrored and enlarged
// past the sampling limit; the point sets and their order; the refusals and the cancellation.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "mmem.h"
#include "pixmora/facefeature.h"
#include "../common/test_arena.h"

namespace {

using Arena = imagingtest::Arena<>;

struct Rgb {
    int w = 0, h = 0;
    std::vector<MByte> px; // red, green, blue
};

Rgb LoadRgb(const char* path)
{
    Rgb out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path)) {
        image.format = PNG_FORMAT_RGB;
        out.px.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr))
            out.px.clear();
        out.w = int(image.width);
        out.h = int(image.height);
    }
    return out;
}

const char* kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

// An image of the photograph in a detector format; lines of width x bytes rounded up to 4.
std::vector<MByte> Encode(const Rgb& s, int format)
{
    const int bpp = (format == 1 || format == 5) ? 3 : 2;
    const int line = (s.w * bpp + 3) & ~3;
    std::vector<MByte> out(size_t(line) * s.h);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const MByte* p = &s.px[(size_t(y) * s.w + x) * 3];
            const int r = p[0], g = p[1], b = p[2];
            MByte* o = &out[size_t(y) * line + x * bpp];
            const int Y = std::clamp(int(std::lround(0.299 * r + 0.587 * g + 0.114 * b)), 0, 255);
            const int cb = std::clamp(int(std::lround(128 + 0.564 * (b - Y))), 0, 255);
            const int cr = std::clamp(int(std::lround(128 + 0.713 * (r - Y))), 0, 255);
            MByte* pair = &out[size_t(y) * line + 4 * (x / 2)];
            const bool second = x & 1;
            switch (format) {
            case 1:
                o[0] = MByte(b), o[1] = MByte(g), o[2] = MByte(r);
                break;
            case 5:
                o[0] = MByte(r), o[1] = MByte(g), o[2] = MByte(b);
                break;
            case 2:
            case 6: {
                const int hi = format == 2 ? b : r, lo = format == 2 ? r : b;
                const int word = ((hi >> 3) << 11) | ((g >> 2) << 5) | (lo >> 3);
                o[0] = MByte(word), o[1] = MByte(word >> 8);
                break;
            }
            case 3:
                pair[second ? 0 : 2] = MByte(Y), pair[1] = MByte(cb), pair[3] = MByte(cr);
                break;
            case 4:
                pair[second ? 2 : 0] = MByte(Y), pair[1] = MByte(cb), pair[3] = MByte(cr);
                break;
            default:
                pair[second ? 3 : 1] = MByte(Y), pair[0] = MByte(cb), pair[2] = MByte(cr);
                break;
            }
        }
    return out;
}

OFFSCREEN Image(std::vector<MByte>& px, int w, int h, int format)
{
    OFFSCREEN o{};
    o.i32Width = w;
    o.i32Height = h;
    o.u32PixelArrayFormat = format;
    o.pixelArray.chunky.lLineBytes = 0; // not read
    o.pixelArray.chunky.pPixel = px.data();
    return o;
}

struct Labels {
    int left = 0, top = 0, right = 0, bottom = 0;
    std::map<std::string, KMFB_POINT> points;
};

Labels LoadLabels()
{
    Labels out;
    std::ifstream in(FACEFEATURE_TEST_DATA "/astronaut_points.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name == "face")
            fields >> out.left >> out.top >> out.right >> out.bottom;
        else
            fields >> out.points[name].x >> out.points[name].y;
    }
    return out;
}

Rgb Mirrored(const Rgb& s)
{
    Rgb m = s;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            for (int c = 0; c < 3; ++c)
                m.px[(size_t(y) * s.w + x) * 3 + c]
                    = s.px[(size_t(y) * s.w + (s.w - 1 - x)) * 3 + c];
    return m;
}

// Bilinear enlargement on pixel centres.
Rgb Enlarged(const Rgb& s, int k)
{
    Rgb m{s.w * k, s.h * k, std::vector<MByte>(size_t(s.w) * k * s.h * k * 3)};
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            const double fx = std::clamp((x + 0.5) / k - 0.5, 0.0, s.w - 1.0);
            const double fy = std::clamp((y + 0.5) / k - 0.5, 0.0, s.h - 1.0);
            const int x0 = int(fx), y0 = int(fy), x1 = std::min(x0 + 1, s.w - 1),
                      y1 = std::min(y0 + 1, s.h - 1);
            const double ax = fx - x0, ay = fy - y0;
            for (int c = 0; c < 3; ++c) {
                auto S
                    = [&](int xx, int yy) { return double(s.px[(size_t(yy) * s.w + xx) * 3 + c]); };
                const double v = (1 - ay) * ((1 - ax) * S(x0, y0) + ax * S(x1, y0))
                    + ay * ((1 - ax) * S(x0, y1) + ax * S(x1, y1));
                m.px[(size_t(y) * m.w + x) * 3 + c] = MByte(std::lround(v));
            }
        }
    return m;
}

// Set 6 holds P0 to P11 and the nose tip; the labelled points by their place in it.
const std::pair<const char*, int> kLabelled[] = {{"eye1_outer", 0}, {"eye1_inner", 3},
    {"eye2_inner", 4}, {"eye2_outer", 7}, {"mouth_left", 8}, {"mouth_right", 10}, {"nose_tip", 12}};

struct Figures {
    double worst = 0, mean = 0;
    std::string text;
    std::vector<std::pair<MLong, MLong>> points; // the whole set as returned
};

// Distances of the detected points from the labels, relative to the face width.
Figures Measure(const Rgb& photo, int format, const Labels& labels)
{
    auto px = Encode(photo, format);
    OFFSCREEN img = Image(px, photo.w, photo.h, format);
    KMFB_POINT pts[16]{};
    KMFB_FACEINPUT face{labels.left, labels.top, labels.right, labels.bottom, pts, 6};
    Arena arena(409000);
    Figures f;
    if (KMFB_FeatureDetect(arena.get(), &img, &face, nullptr, 0) != 0) {
        f.worst = f.mean = 1e9;
        return f;
    }
    for (int i = 0; i < 13; ++i)
        f.points.emplace_back(pts[i].x, pts[i].y);
    const double width = labels.right - labels.left;
    for (const auto& [name, index] : kLabelled) {
        const KMFB_POINT want = labels.points.at(name), got = pts[index];
        const double d = std::hypot(got.x - want.x, got.y - want.y) / width;
        f.worst = std::max(f.worst, d);
        f.mean += d / std::size(kLabelled);
        char buf[96];
        std::snprintf(buf, sizeof buf, " %s %.3f (%d,%d)", name, d, got.x, got.y);
        f.text += buf;
    }
    return f;
}

} // namespace

// The stated distances, relative to the face width: every labelled point within 0.12 and their
// mean within 0.06 (measured: eye corners 0.01 to 0.07, nose tip 0.04 and mouth corners 0.03
// and 0.11 on the upright photograph; the right mouth corner's search meets the upper lip line
// of the smile first).
TEST(FeatureDetectTest, PointsLieNearHandLabelledPointsInEveryFormat)
{
    const Rgb photo = LoadRgb(kAstronaut);
    ASSERT_FALSE(photo.px.empty()) << "needs " << kAstronaut << " from python3-skimage";
    const Labels labels = LoadLabels();
    ASSERT_EQ(labels.points.size(), 7u);
    std::vector<Figures> byFormat(8);
    for (int format = 1; format <= 7; ++format) {
        const Figures f = byFormat[format] = Measure(photo, format, labels);
        std::printf(
            "format %d: worst %.3f mean %.3f:%s\n", format, f.worst, f.mean, f.text.c_str());
        EXPECT_LE(f.worst, 0.12) << "format " << format << f.text;
        EXPECT_LE(f.mean, 0.06) << "format " << format << f.text;
    }
    // Formats that carry the same grey levels give the same points: the three 4:2:2 layouts
    // (luma from their own byte positions), BGR and RGB bytes, and the two 5-6-5 word orders.
    EXPECT_EQ(byFormat[3].points, byFormat[7].points);
    EXPECT_EQ(byFormat[4].points, byFormat[7].points);
    EXPECT_EQ(byFormat[1].points, byFormat[5].points);
    EXPECT_EQ(byFormat[2].points, byFormat[6].points);
}

TEST(FeatureDetectTest, MirroredAndEnlargedPhotographs)
{
    const Rgb photo = LoadRgb(kAstronaut);
    ASSERT_FALSE(photo.px.empty()) << "needs " << kAstronaut << " from python3-skimage";
    const Labels labels = LoadLabels();
    // Mirrored: the first eye is now the labelled second eye, the left mouth corner the right.
    Labels m = labels;
    m.left = photo.w - labels.right;
    m.right = photo.w - labels.left;
    const std::pair<const char*, const char*> swaps[] = {{"eye1_outer", "eye2_outer"},
        {"eye1_inner", "eye2_inner"}, {"eye2_inner", "eye1_inner"}, {"eye2_outer", "eye1_outer"},
        {"mouth_left", "mouth_right"}, {"mouth_right", "mouth_left"}, {"nose_tip", "nose_tip"}};
    for (const auto& [to, from] : swaps)
        m.points[to] = {photo.w - 1 - labels.points.at(from).x, labels.points.at(from).y};
    const Figures fm = Measure(Mirrored(photo), 7, m);
    std::printf("mirrored: worst %.3f mean %.3f:%s\n", fm.worst, fm.mean, fm.text.c_str());
    EXPECT_LE(fm.worst, 0.12) << fm.text;
    EXPECT_LE(fm.mean, 0.06) << fm.text;
    // Enlarged four times: the face region (380 x 456) is sampled down to 400 rows.
    Labels e = labels;
    e.left *= 4, e.top *= 4, e.right *= 4, e.bottom *= 4;
    for (auto& [name, p] : e.points)
        p = {4 * p.x + 2, 4 * p.y + 2};
    const Rgb big = Enlarged(photo, 4);
    const Figures fe = Measure(big, 7, e);
    // The camera path's arena of 409,000 bytes serves the largest face that is not sampled
    // down (364 x 436 pixels of grey); the contour sets also copy a crop around the face,
    // which for such a face in a 2-byte format does not fit: 4, and no point written.
    auto px = Encode(big, 7);
    OFFSCREEN img = Image(px, big.w, big.h, 7);
    for (int set : {1, 8}) {
        KMFB_POINT pts[16];
        std::fill(std::begin(pts), std::end(pts), KMFB_POINT{-7, -7});
        KMFB_FACEINPUT face{700, 260, 1064, 624, pts, set};
        Arena arena(409000);
        EXPECT_EQ(KMFB_FeatureDetect(arena.get(), &img, &face, nullptr, 0), set == 1 ? 0 : 4);
        EXPECT_EQ(pts[0].x == -7, set == 8);
    }
    std::printf("enlarged: worst %.3f mean %.3f:%s\n", fe.worst, fe.mean, fe.text.c_str());
    EXPECT_LE(fe.worst, 0.12) << fe.text;
    EXPECT_LE(fe.mean, 0.06) << fe.text;
}

namespace {

std::vector<MLong> g_progress;
MLong Progress(MLong percent, MLong, MDWord stopAt)
{
    g_progress.push_back(percent);
    return MDWord(percent) == stopAt ? 1 : 0;
}

} // namespace

TEST(FeatureDetectTest, PointSetsProgressAndContour)
{
    const Rgb photo = LoadRgb(kAstronaut);
    ASSERT_FALSE(photo.px.empty()) << "needs " << kAstronaut << " from python3-skimage";
    auto px = Encode(photo, 7);
    OFFSCREEN img = Image(px, photo.w, photo.h, 7);
    Arena arena(409000);
    KMFB_POINT all[16]{};
    KMFB_FACEINPUT face{177, 66, 272, 161, all, 8};
    g_progress.clear();
    ASSERT_EQ(KMFB_FeatureDetect(arena.get(), &img, &face, Progress, 0), 0);
    EXPECT_EQ(g_progress, (std::vector<MLong>{42, 63, 85, 91, 95, 100}));
    // Contour points: cheeks left and right of the mouth corners at about mouth height, the chin
    // below the mouth; all inside the image.
    EXPECT_LT(all[12].x, all[8].x);
    EXPECT_GT(all[13].x, all[10].x);
    EXPECT_GT(all[14].y, std::max(all[8].y, all[10].y));
    for (const KMFB_POINT& p : all) {
        EXPECT_GE(p.x, 0);
        EXPECT_LT(p.x, photo.w);
        EXPECT_GE(p.y, 0);
        EXPECT_LT(p.y, photo.h);
    }
    // Every set is its subset of set 8's points, in its order; nothing is written behind it.
    const std::vector<std::vector<int>> sets = {{0, 7, 8, 10}, {0, 7, 8, 10, 15},
        {0, 7, 8, 10, 12, 13, 14}, {0, 7, 8, 10, 12, 13, 14, 15},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15},
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};
    for (size_t s = 0; s < sets.size(); ++s) {
        KMFB_POINT got[16];
        std::fill(std::begin(got), std::end(got), KMFB_POINT{-7, -7});
        face.pPoints = got;
        face.lPointSet = MLong(s + 1);
        g_progress.clear();
        ASSERT_EQ(KMFB_FeatureDetect(arena.get(), &img, &face, Progress, 0), 0) << "set " << s + 1;
        for (size_t i = 0; i < 16; ++i) {
            if (i < sets[s].size()) {
                EXPECT_EQ(got[i].x, all[sets[s][i]].x) << "set " << s + 1 << " point " << i;
                EXPECT_EQ(got[i].y, all[sets[s][i]].y) << "set " << s + 1 << " point " << i;
            } else {
                EXPECT_EQ(got[i].x, -7) << "set " << s + 1 << " wrote point " << i;
            }
        }
        if (s == 0) {
            EXPECT_EQ(g_progress, (std::vector<MLong>{50, 75, 100}));
        }
    }
}

TEST(FeatureDetectTest, RefusalsCancellationAndExhaustion)
{
    const Rgb photo = LoadRgb(kAstronaut);
    ASSERT_FALSE(photo.px.empty()) << "needs " << kAstronaut << " from python3-skimage";
    auto px = Encode(photo, 7);
    Arena arena(409000);
    KMFB_POINT pts[16];
    auto untouched = [&] {
        return std::all_of(std::begin(pts), std::end(pts),
            [](const KMFB_POINT& p) { return p.x == -7 && p.y == -7; });
    };
    struct Case {
        const char* what;
        int width, height, format, left, top, right, bottom, set;
        bool noPixels;
        MRESULT expected;
    } cases[] = {
        {"format 0", 512, 512, 0, 177, 66, 272, 161, 1, false, 2},
        {"format 8", 512, 512, 8, 177, 66, 272, 161, 1, false, 2},
        {"point set 9", 512, 512, 7, 177, 66, 272, 161, 9, false, 2},
        {"point set 0", 512, 512, 7, 177, 66, 272, 161, 0, false, 2},
        {"zero width", 0, 512, 7, 177, 66, 272, 161, 1, false, 2},
        {"no pixels", 512, 512, 7, 177, 66, 272, 161, 1, true, 2},
        {"tiny face", 512, 512, 7, 200, 100, 220, 120, 1, false, 2},
        {"face left of the image", 512, 512, 7, -30, 66, 60, 161, 1, false, 2},
        {"face below the image", 512, 512, 7, 177, 600, 272, 700, 1, false, 2},
        {"empty face", 512, 512, 7, 272, 161, 177, 66, 1, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(std::begin(pts), std::end(pts), KMFB_POINT{-7, -7});
        OFFSCREEN img = Image(px, c.width, c.height, c.format);
        if (c.noPixels)
            img.pixelArray.chunky.pPixel = nullptr;
        KMFB_FACEINPUT face{c.left, c.top, c.right, c.bottom, pts, c.set};
        g_progress.clear();
        EXPECT_EQ(KMFB_FeatureDetect(arena.get(), &img, &face, Progress, 0), c.expected);
        EXPECT_TRUE(untouched());
    }
    OFFSCREEN img = Image(px, photo.w, photo.h, 7);
    KMFB_FACEINPUT face{177, 66, 272, 161, pts, 1};
    g_progress.clear();
    EXPECT_EQ(KMFB_FeatureDetect(arena.get(), nullptr, &face, Progress, 0), 2);
    EXPECT_EQ(KMFB_FeatureDetect(arena.get(), &img, nullptr, Progress, 0), 2);
    EXPECT_TRUE(g_progress.empty()) << "refused before any progress";
    // Cancelled at 50 %: 6, points untouched, the closing report still made.
    std::fill(std::begin(pts), std::end(pts), KMFB_POINT{-7, -7});
    g_progress.clear();
    EXPECT_EQ(KMFB_FeatureDetect(arena.get(), &img, &face, Progress, 50), 6);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(g_progress, (std::vector<MLong>{50, 100}));
    // A face reaching past the right and bottom edges, and one touching the left edge with the
    // contour sets: handled, every point inside the image.
    for (const KMFB_FACEINPUT& edge :
        {KMFB_FACEINPUT{440, 400, 560, 540, pts, 8}, KMFB_FACEINPUT{0, 66, 95, 161, pts, 8}}) {
        KMFB_FACEINPUT f = edge;
        ASSERT_EQ(KMFB_FeatureDetect(arena.get(), &img, &f, nullptr, 0), 0);
        for (const KMFB_POINT& p : pts) {
            EXPECT_TRUE(p.x >= 0 && p.x < photo.w && p.y >= 0 && p.y < photo.h)
                << p.x << "," << p.y;
        }
    }
    // No memory: 4 and no point written; the arena is whole again afterwards.
    for (int bytes : {200, 4000, 40000}) {
        Arena small(bytes);
        std::fill(std::begin(pts), std::end(pts), KMFB_POINT{-7, -7});
        KMFB_FACEINPUT f{177, 66, 272, 161, pts, 5};
        EXPECT_EQ(KMFB_FeatureDetect(small.get(), &img, &f, nullptr, 0), 4) << bytes;
        EXPECT_TRUE(untouched()) << bytes;
    }
}
