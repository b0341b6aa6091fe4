// The deblur filter pass and the anti-shaking interface: flat and noisy frames through identity
// tables, the interface's checks and table reuse, planar images in bands giving the packed
// result, and the gain on a shaken, underexposed, noisy photograph measured with
// scikit-image's PSNR and SSIM against the sharp original.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "antishaking.h"
#include "mmem.h"
#include "pixmora/antishaking.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "../common/test_arena.h"

namespace {

using Arena = imagingtest::Arena<1000000>;

// An engine record whose tables change nothing, for watching the pass alone.
struct IdentityEngine {
    // The chroma table has 65536 entries whose low index byte is the value to return; the
    // 256-entry luma table follows in the same buffer, and map holds three 256-byte maps. The
    // engine record points into these vectors, so use the object where it was built: a copy would
    // still point at the first one's tables.
    std::vector<MByte> chroma = std::vector<MByte>(65536 + 256), map = std::vector<MByte>(768);
    DEBLUR_ENGINE e{};
    IdentityEngine()
    {
        for (int i = 0; i < 65536; ++i)
            chroma[i] = MByte(i & 255);
        for (int i = 0; i < 768; ++i)
            map[i] = MByte(i & 255);
        for (int i = 0; i < 256; ++i)
            chroma[65536 + i] = MByte(i);
        e.dwSize = 64;
        e.pChromaTable = chroma.data();
        e.pLumaTable = chroma.data() + 65536;
        e.pChannelMap = map.data();
        // Marks the pass as covering the whole image, so that it finishes within one call and
        // leaves no line state behind.
        e.lStripPos = DEBLUR_WHOLE;
    }
};

// Packed U Y0 V Y1 from a luma and a chroma function.
template <typename F> std::vector<MByte> Uyvy(int w, int h, F luma, MByte u = 128, MByte v = 128)
{
    // Luma is asked for once per pixel, row by row from the left, which keeps random noise
    // reproducible. Its result must lie in 0..255, since the cast to a byte would wrap it.
    std::vector<MByte> img(size_t(2) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            img[size_t(y) * 2 * w + 2 * x + 1] = MByte(luma(x, y));
            // Even columns write U at byte 0 of their four-byte group, odd ones V at byte 2.
            // Column 5 belongs to the group at byte 4 * 2 = 8, so its V goes to byte 10 and its
            // luma to byte 11.
            img[size_t(y) * 2 * w + 4 * (x / 2) + (x & 1 ? 2 : 0)] = x & 1 ? v : u;
        }
    return img;
}

// Standard deviation of the luma in columns x0 to x1 - 1 and rows y0 to y1 - 1, from the sums of
// values and squares.
double LumaStd(const std::vector<MByte>& img, int w, int x0, int x1, int y0, int y1)
{
    double s = 0, s2 = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n) {
            const double v = img[size_t(y) * 2 * w + 2 * x + 1];
            s += v;
            s2 += v * v;
        }
    // On flat areas the rounding of the subtraction can end just below zero, and the square root
    // of that would be NaN.
    return std::sqrt(std::max(0.0, s2 / n - (s / n) * (s / n)));
}

// Describes a packed image without copying it. The vector has to stay alive and keep its size
// while the record is used, and calls that work in place write straight into it.
OFFSCREEN Packed(std::vector<MByte>& img, int w, int h, MLong format = KSL_FORMAT_UYVY)
{
    OFFSCREEN o{};
    o.i32Width = w;
    o.i32Height = h;
    o.u32PixelArrayFormat = format;
    o.pixelArray.chunky.lLineBytes = 2 * w;
    o.pixelArray.chunky.pPixel = img.data();
    return o;
}

} // namespace

TEST(DeblurPassTest, FlatAreasAreSmoothedAndEdgesKept)
{
    Arena arena;
    IdentityEngine id;
    const int w = 96, h = 40;
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(0, 4);
    // Left half flat grey 150 with noise, right half a hard step between 40 and 220.
    auto src = Uyvy(w, h, [&](int x, int y) {
        if (x < 48)
            return std::clamp(150 + int(std::lround(noise(rng))), 0, 255);
        // Bands of 8 rows: rows 16 to 23 are 40 and rows 24 to 31 are 220. The checks below look
        // at rows 20 and 28, in the middle of a band each.
        return (y / 8) % 2 == 0 ? 40 : 220;
    });
    std::vector<MByte> dst(src.size(), 0);
    ASSERT_EQ(kslDeblur_Chunky(arena.get(), src.data(), w, h, 2 * w, dst.data(), 2, &id.e), 0);
    EXPECT_EQ(id.e.pLineState, nullptr) << "a whole image ends its pass";
    // Measured in columns 8 to 39 and rows 6 to 29, clear of the image border, the rows that are
    // only mapped and the step at column 48.
    const double before = LumaStd(src, w, 8, 40, 6, 30), after = LumaStd(dst, w, 8, 40, 6, 30);
    EXPECT_LT(after, before / 2) << before << " -> " << after;
    // The top three rows are only mapped (identity here): unchanged.
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 3 * 2 * w, dst.begin()));
    // The step keeps its levels away from its border rows.
    EXPECT_EQ(dst[size_t(20) * 2 * w + 2 * 70 + 1], 40);
    EXPECT_EQ(dst[size_t(28) * 2 * w + 2 * 70 + 1], 220);

    // A dark flat frame keeps its luma (the brightness term stops the flat shortcut); a height
    // of 9 or less is only mapped; in place gives the same as two buffers.
    for (int height : {9, 24}) {
        auto flat = Uyvy(w, height, [](int, int) { return 0; });
        auto out = flat;
        ASSERT_EQ(
            kslDeblur_Chunky(arena.get(), flat.data(), w, height, 2 * w, out.data(), 2, &id.e), 0);
        EXPECT_EQ(out, flat);
    }
    auto inPlace = src;
    ASSERT_EQ(
        kslDeblur_Chunky(arena.get(), inPlace.data(), w, h, 2 * w, inPlace.data(), 2, &id.e), 0);
    EXPECT_EQ(inPlace, dst);
    // No memory for a new pass: 4, nothing written, no state kept.
    Arena tiny(256);
    // Filled with a marker value, so that a single byte written before the failure would show.
    std::vector<MByte> untouched(src.size(), 7);
    EXPECT_EQ(kslDeblur_Chunky(tiny.get(), src.data(), w, h, 2 * w, untouched.data(), 2, &id.e), 4);
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](MByte b) { return b == 7; }));
    EXPECT_EQ(id.e.pLineState, nullptr);
}

TEST(DeblurPassTest, YuyvOrderFiltersLikeUyvyThroughItsLinePairStep)
{
    // Tables that change every value, a noisy frame with varied chroma: the Y0 U Y1 V pass gives
    // the U Y0 V Y1 result byte for byte, and its line-pair step, called alone with the windows
    // of the pair (3, 4), gives the pass's rows 3 and 4.
    Arena arena;
    IdentityEngine t;
    // The high index byte now matters as well: it adds up to 31. Index 64 * 256 + 128 gives 128 +
    // 8 = 136, so a swapped or wrong index changes the output.
    for (int i = 0; i < 65536; ++i)
        t.chroma[i] = MByte(((i & 255) + (i >> 11)) & 255);
    for (int i = 0; i < 256; ++i) {
        // The luma table maps 0..255 to 20..211. Of the three channel maps the first stays the
        // identity, the second runs backwards and the third goes from 60 to 187, so no two can be
        // confused.
        t.chroma[65536 + i] = MByte(20 + i * 3 / 4);
        t.map[256 + i] = MByte(255 - i);
        t.map[512 + i] = MByte(i / 2 + 60);
    }
    const int w = 64, h = 24;
    std::mt19937 rng(21);
    std::normal_distribution<double> noise(0, 6);
    std::vector<MByte> uyvy(size_t(2) * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            MByte* g = &uyvy[size_t(y) * 2 * w + 2 * x];
            const int base = x < w / 2 ? 140 : 60;
            // U changes every 8 columns and V every 6 rows, so mixing up the two chromas, or
            // taking them from a neighbouring group, gives a different result.
            g[0] = MByte(110 + (x / 8) % 3 * 9);
            g[2] = MByte(150 - (y / 6) * 4);
            g[1] = MByte(std::clamp(int(std::lround(base + noise(rng))), 0, 255));
            g[3] = MByte(std::clamp(int(std::lround(base + noise(rng))), 0, 255));
        }
    // Swaps the bytes of each pair, turning either order into the other. It takes the image by
    // value, so the caller's copy stays as it was.
    auto swapOrder = [](std::vector<MByte> img) {
        for (size_t i = 0; i < img.size(); i += 4) {
            std::swap(img[i], img[i + 1]);
            std::swap(img[i + 2], img[i + 3]);
        }
        return img;
    };
    const std::vector<MByte> yuyv = swapOrder(uyvy);
    std::vector<MByte> outU(uyvy.size()), outY(yuyv.size());
    // Value 2 selects the order U Y0 V Y1 and 3 the order Y0 U Y1 V; apart from that and the
    // buffers the two calls are the same.
    ASSERT_EQ(kslDeblur_Chunky(arena.get(), uyvy.data(), w, h, 2 * w, outU.data(), 2, &t.e), 0);
    ASSERT_EQ(kslDeblur_Chunky(arena.get(), yuyv.data(), w, h, 2 * w, outY.data(), 3, &t.e), 0);
    EXPECT_EQ(swapOrder(outY), outU);
    // Shows that the tables and the filter really changed the frame, so the equality above does
    // not come from two untouched copies.
    EXPECT_NE(outU, uyvy);

    // One word per pixel pair and two more: 34 for a width of 64.
    const int words = w / 2 + 2;
    std::vector<std::vector<MLong>> h4(7, std::vector<MLong>(words)), h8 = h4, c8 = h4;
    // Only even lines are summed; the vectors of the odd ones stay zero and are not read.
    for (int line = 0; line <= 6; line += 2)
        kslCalcYCbCrH8H4_OneLine_YUYV(yuyv.data() + size_t(line) * 2 * w, h4[line].data(),
            h8[line].data(), c8[line].data(), w);
    std::vector<MLong> wh4(words), wh8(words), wc8(words);
    for (int j = 0; j < words; ++j) {
        wh4[j] = h4[2][j] + h4[4][j] + h4[6][j];
        wh8[j] = h8[0][j] + h8[2][j] + h8[4][j] + h8[6][j];
        wc8[j] = c8[0][j] + c8[2][j] + c8[4][j] + c8[6][j];
    }
    std::vector<MByte> pair(yuyv.size(), 0);
    const size_t at = size_t(3) * 2 * w;
    kslDeblurMapping_OneLine_YUYV(yuyv.data() + at, wh8.data(), wh4.data(), wc8.data(), w, 2 * w,
        pair.data() + at, 0, t.e.pLumaTable, t.e.pChromaTable, t.e.pChannelMap);
    // One call writes two lines, so 4 * w bytes from row 3 on are compared.
    EXPECT_TRUE(std::equal(pair.begin() + at, pair.begin() + at + 4 * w, outY.begin() + at));
}

TEST(AntishakingInterfaceTest, ChecksLifecycleAndTableReuse)
{
    Arena arena;
    MHandle e = nullptr;
    EXPECT_EQ(KSL_InitDeblur(arena.get(), nullptr, 64, 32, 2), 2);
    EXPECT_EQ(KSL_InitDeblur(arena.get(), &e, 64, 32, 4), 2);
    // Too small for the engine: the call must report 4 and leave the handle null, so there is
    // nothing to release.
    Arena tiny(20000);
    EXPECT_EQ(KSL_InitDeblur(tiny.get(), &e, 64, 32, 2), 4);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(KSL_InitDeblur(arena.get(), &e, 64, 32, 2), 0);
    auto img = Uyvy(64, 32, [](int x, int y) { return 60 + x + y; });
    auto ref = Uyvy(48, 24, [](int x, int y) { return 100 + x + y; });
    OFFSCREEN io = Packed(img, 64, 32), ro = Packed(ref, 48, 24);
    struct Case {
        const char* what;
        // A destLineBytes of 0 stands for no destination, which means working in place. The other
        // value, 130, is two more than the 128 bytes of a 64-pixel line.
        MLong imageFormat, refFormat, destLineBytes, imageHeight;
    } cases[] = {
        {"format 4", 4, 4, 0, 32},
        {"reference format differs", 2, 3, 0, 32},
        {"destination line bytes differ", 2, 2, 130, 32},
        {"strip without the whole image", 2, 2, 0, 16},
    };
    const auto kept = img;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils one property in its own copies of the records; io and ro stay valid for
        // the calls after the loop.
        OFFSCREEN i = io, r = ro;
        i.u32PixelArrayFormat = c.imageFormat;
        r.u32PixelArrayFormat = c.refFormat;
        i.i32Height = c.imageHeight;
        std::vector<MByte> d(130 * 32, 0);
        OFFSCREEN dst = Packed(d, 64, 32);
        dst.pixelArray.chunky.lLineBytes = c.destLineBytes;
        EXPECT_EQ(KSL_ImageDeblur(e, &i, &r, nullptr, 0, c.destLineBytes ? &dst : nullptr), 2);
        EXPECT_EQ(img, kept);
        EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](MByte b) { return b == 0; }));
    }
    EXPECT_EQ(KSL_ImageDeblur(nullptr, &io, &ro, nullptr, 0, nullptr), 2);
    EXPECT_EQ(KSL_ImageDeblur(e, &io, nullptr, nullptr, 0, nullptr), 2);
    // A reference brighter by 40 levels lifts the image; the tables stay for the next call,
    // which a darker reference no longer changes.
    ASSERT_EQ(KSL_ImageDeblur(e, &io, &ro, nullptr, 0, nullptr), 0);
    // The handle is the engine record itself, so the test can look at its state directly.
    auto* rec = static_cast<DEBLUR_ENGINE*>(e);
    EXPECT_EQ(rec->bStatsReady, 1);
    double mean = 0;
    for (size_t i = 1; i < img.size(); i += 2)
        mean += img[i];
    mean /= img.size() / 2;
    // The source luma averages 60 + 31.5 + 15.5 = 107, so the limit of 127 asks for a lift of more
    // than 20 levels.
    EXPECT_GT(mean, 60 + 47 + 20);
    // Copied out because the pointer leads into the engine's memory, which the next call could
    // change.
    std::vector<MByte> table(rec->pLumaTable, rec->pLumaTable + 256);
    auto dark = Uyvy(48, 24, [](int, int) { return 10; });
    OFFSCREEN dk = Packed(dark, 48, 24);
    auto again = kept;
    OFFSCREEN ag = Packed(again, 64, 32);
    // With freshly computed tables a reference of flat 10 would darken the image. Getting the
    // first result again shows that the first reference counts for the life of the engine.
    ASSERT_EQ(KSL_ImageDeblur(e, &ag, &dk, nullptr, 0, nullptr), 0);
    EXPECT_EQ(again, img) << "same tables, same result";
    EXPECT_TRUE(std::equal(table.begin(), table.end(), rec->pLumaTable));
    // Releasing goes through the address of the handle so that it can be cleared. A second
    // release, or one without a handle address, then does nothing and reports success.
    EXPECT_EQ(KSL_UninitDeblur(&e), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(KSL_UninitDeblur(&e), 0);
    EXPECT_EQ(KSL_UninitDeblur(nullptr), 0);
    KSL_VERSION v{};
    EXPECT_EQ(KSL_GetAntishakingVersion(&v), &v);
    EXPECT_STREQ(v.Version, "1.2.1.6");
    EXPECT_EQ(KSL_GetAntishakingVersion(nullptr), nullptr);
}

TEST(AntishakingInterfaceTest, PlanarBandsGiveThePackedResult)
{
    const int w = 64;
    for (int h : {40, 200}) {
        SCOPED_TRACE(h);
        std::mt19937 rng(h);
        std::vector<MByte> Y(size_t(w) * h), U(size_t(w / 2) * h), V(U.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Y[size_t(y) * w + x] = MByte(std::clamp(
                    int(90 + 60 * std::sin(x / 9.0 + y / 13.0)) + int(rng() % 9), 0, 255));
        for (size_t i = 0; i < U.size(); ++i) {
            U[i] = MByte(110 + rng() % 20);
            V[i] = MByte(130 + rng() % 20);
        }
        // Uyvy lays out the luma with neutral chroma, and the loop below puts the real U and V in
        // its place.
        auto packed = Uyvy(w, h, [&](int x, int y) { return Y[size_t(y) * w + x]; });
        for (int y = 0; y < h; ++y)
            for (int k = 0; k < w / 2; ++k) {
                packed[size_t(y) * 2 * w + 4 * k] = U[size_t(y) * (w / 2) + k];
                packed[size_t(y) * 2 * w + 4 * k + 2] = V[size_t(y) * (w / 2) + k];
            }
        auto ref
            = Uyvy(w, h, [&](int x, int y) { return std::min(255, Y[size_t(y) * w + x] + 30); });
        // Each engine has an arena of its own, so the packed and the planar run share no memory.
        Arena a1, a2;
        MHandle e1 = nullptr, e2 = nullptr;
        ASSERT_EQ(KSL_InitDeblur(a1.get(), &e1, w, h, 2), 0);
        ASSERT_EQ(KSL_InitDeblur(a2.get(), &e2, w, h, 5), 0);
        OFFSCREEN po = Packed(packed, w, h), ro = Packed(ref, w, h);
        ASSERT_EQ(KSL_ImageDeblur(e1, &po, &ro, nullptr, 0, nullptr), 0);
        // The same picture and reference as planar 4:2:2.
        std::vector<MByte> rY(Y.size()), rU(U.size()), rV(U.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                rY[size_t(y) * w + x] = ref[size_t(y) * 2 * w + 2 * x + 1];
        std::fill(rU.begin(), rU.end(), 128);
        std::fill(rV.begin(), rV.end(), 128);
        auto planar = [&](std::vector<MByte>& y, std::vector<MByte>& u, std::vector<MByte>& v) {
            OFFSCREEN o{};
            o.i32Width = w;
            o.i32Height = h;
            o.u32PixelArrayFormat = KSL_FORMAT_I422;
            o.pixelArray.planar.lLinebytesArray[0] = w;
            o.pixelArray.planar.lLinebytesArray[1] = o.pixelArray.planar.lLinebytesArray[2] = w / 2;
            o.pixelArray.planar.pPixelArray[0] = y.data();
            o.pixelArray.planar.pPixelArray[1] = u.data();
            o.pixelArray.planar.pPixelArray[2] = v.data();
            return o;
        };
        OFFSCREEN pl = planar(Y, U, V), rp = planar(rY, rU, rV);
        ASSERT_EQ(KSL_ImageDeblur(e2, &pl, &rp, nullptr, 0, nullptr), 0);
        // Both calls worked in place, so Y, U and packed now hold the results. Luma is compared
        // for each pixel and U once per pair.
        int diff = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                diff += Y[size_t(y) * w + x] != packed[size_t(y) * 2 * w + 2 * x + 1];
                if (x % 2 == 0)
                    diff += U[size_t(y) * (w / 2) + x / 2] != packed[size_t(y) * 2 * w + 2 * x];
            }
        EXPECT_EQ(diff, 0) << "bands leave no seam";
        EXPECT_EQ(KSL_UninitDeblur(&e1), MOK);
        EXPECT_EQ(KSL_UninitDeblur(&e2), MOK);
    }
}

namespace {

// Reads a PNG as 8-bit grey, one byte per pixel without row padding. An empty vector means
// failure; if the file could not be opened, w and h keep the caller's values.
std::vector<MByte> LoadLuma(const char* path, int* w, int* h)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<MByte> px;
    if (png_image_begin_read_from_file(&image, path)) {
        // The format has to be set between the two read calls: the buffer size depends on it, and
        // libpng converts colour to grey on the way.
        image.format = PNG_FORMAT_GRAY;
        px.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr))
            px.clear();
        *w = int(image.width);
        *h = int(image.height);
    }
    return px;
}

void WritePgm(const std::string& path, const std::vector<MByte>& luma, int w, int h)
{
    // Binary mode keeps the stream from changing bytes that look like line ends.
    std::ofstream f(path, std::ios::binary);
    f << "P5\n" << w << " " << h << "\n255\n";
    f.write(reinterpret_cast<const char*>(luma.data()), std::streamsize(luma.size()));
}

} // namespace

TEST(AntishakingQualityTest, ShakenDarkNoisyPhotoComesCloserToTheSharpOne)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3");
    const char* kPath = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    int w = 0, h = 0;
    const std::vector<MByte> sharp = LoadLuma(kPath, &w, &h);
    ASSERT_FALSE(sharp.empty()) << "needs " << kPath << " from the Debian package python3-skimage";
    // Shaken: a 5-pixel horizontal motion, two thirds of the light, sensor noise of sigma 5.
    std::mt19937 rng(12);
    std::normal_distribution<double> noise(0, 5);
    std::vector<MByte> shaken(sharp.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int s = 0;
            for (int d = -2; d <= 2; ++d)
                s += sharp[size_t(y) * w + std::clamp(x + d, 0, w - 1)];
            shaken[size_t(y) * w + x]
                = MByte(std::clamp(int(std::lround(s / 5.0 * 2 / 3 + noise(rng))), 0, 255));
        }
    auto still = Uyvy(w, h, [&](int x, int y) { return shaken[size_t(y) * w + x]; });
    // The reference: the sharp scene as a quarter-size preview frame.
    auto ref = Uyvy(w / 4, h / 4, [&](int x, int y) { return sharp[size_t(4 * y) * w + 4 * x]; });
    Arena arena;
    MHandle e = nullptr;
    ASSERT_EQ(KSL_InitDeblur(arena.get(), &e, w, h, 2), 0);
    OFFSCREEN so = Packed(still, w, h), ro = Packed(ref, w / 4, h / 4);
    ASSERT_EQ(KSL_ImageDeblur(e, &so, &ro, nullptr, 0, nullptr), 0);
    EXPECT_EQ(KSL_UninitDeblur(&e), MOK);
    std::vector<MByte> restored(sharp.size());
    // The still was worked on in place; its luma sits at the odd bytes.
    for (size_t i = 0; i < restored.size(); ++i)
        restored[i] = still[2 * i + 1];

    zjx::testing::ScratchDir dir;
    WritePgm(dir.file("sharp.pgm"), sharp, w, h);
    WritePgm(dir.file("shaken.pgm"), shaken, w, h);
    WritePgm(dir.file("restored.pgm"), restored, w, h);
    const std::string script
        = "import sys\n"
          "from skimage import io\n"
          "from skimage.metrics import peak_signal_noise_ratio as p, structural_similarity as s\n"
          "a, b, c = (io.imread(sys.argv[k]) for k in (1, 2, 3))\n"
          "print(p(a, b), p(a, c), s(a, b), s(a, c))\n";
    // The script goes to the shell in single quotes and so must not contain one itself. The file
    // names are not quoted and must be free of spaces.
    const std::string cmd = python + " -c '" + script + "' " + dir.file("sharp.pgm") + " "
        + dir.file("shaken.pgm") + " " + dir.file("restored.pgm");
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    double psnrBefore = 0, psnrAfter = 0, ssimBefore = 0, ssimAfter = 0;
    // The order has to match the script's print: both PSNR values first, then both SSIM values,
    // shaken before restored.
    const int got
        = fscanf(pipe, "%lf %lf %lf %lf", &psnrBefore, &psnrAfter, &ssimBefore, &ssimAfter);
    // Waits for Python to end and checks its exit status first, so a failed import is reported as
    // such and not as missing numbers.
    ASSERT_EQ(pclose(pipe), 0) << "needs python3-skimage";
    ASSERT_EQ(got, 4);
    RecordProperty("psnr_before", std::to_string(psnrBefore));
    RecordProperty("psnr_after", std::to_string(psnrAfter));
    std::printf(
        "PSNR %.2f -> %.2f dB, SSIM %.3f -> %.3f\n", psnrBefore, psnrAfter, ssimBefore, ssimAfter);
    // A gain of 3 dB means that the mean squared error against the sharp picture is about halved.
    // For SSIM any rise will do.
    EXPECT_GT(psnrAfter, psnrBefore + 3.0);
    EXPECT_GT(ssimAfter, ssimBefore);
}
