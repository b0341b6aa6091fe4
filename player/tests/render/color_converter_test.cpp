// Colour conversions checked against BT.601 reference values and against ffmpeg's own
// conversion of pictures it made; the tiled layout against the planar conversion of the same
// picture.
#include "tarsel_color_converter.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using android::TarselColorConverter;

namespace {

constexpr int kW = 64;
constexpr int kH = 48;

std::vector<uint8_t> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint16_t px(const std::vector<uint8_t>& rgb, size_t i)
{
    return static_cast<uint16_t>(rgb[2 * i] | (rgb[2 * i + 1] << 8));
}

// Largest difference of any 5/6/5 channel between two RGB565 pictures, in channel steps.
int max_channel_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size() / 2; ++i) {
        const uint16_t p = px(a, i), q = px(b, i);
        const int d[3] = {abs((p >> 11) - (q >> 11)), abs(((p >> 5) & 63) - ((q >> 5) & 63)),
            abs((p & 31) - (q & 31))};
        for (int v : d) {
            worst = v > worst ? v : worst;
        }
    }
    return worst;
}

// One frame of ffmpeg's smooth gradient source as raw pixels of the given format, and the
// same frame converted by ffmpeg to out_fmt.
struct FfmpegPair {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
};

bool make_pair(const std::string& ffmpeg, zjx::testing::ScratchDir& dir, const std::string& in_fmt,
    const std::string& out_fmt, FfmpegPair* pair)
{
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const std::string a = dir.file("in.raw");
    const std::string b = dir.file("out.raw");
    const std::string make = ffmpeg + " -loglevel error -y -f lavfi -i gradients=s=" + size
        + ":seed=7 -frames:v 1 -pix_fmt " + in_fmt + " -f rawvideo " + a;
    const std::string conv = ffmpeg + " -loglevel error -y -f rawvideo -pix_fmt " + in_fmt + " -s "
        + size + " -i " + a + " -sws_flags accurate_rnd+bitexact -pix_fmt " + out_fmt
        + " -f rawvideo " + b;
    if (system(make.c_str()) != 0 || system(conv.c_str()) != 0) {
        return false;
    }
    pair->in = read_all(a);
    pair->out = read_all(b);
    return true;
}

TEST(TarselColorConverter, Bt601ReferenceColours)
{
    struct Case {
        uint8_t y, u, v;
        uint16_t rgb565;
    };
    // Video-range black, white and the 100% primaries of BT.601.
    const Case cases[] = {
        {16, 128, 128, 0x0000}, {235, 128, 128, 0xffff}, {81, 90, 240, 0xf800}, // red
        {145, 54, 34, 0x07e0},                                                  // green
        {41, 240, 110, 0x001f},                                                 // blue
    };
    for (const Case& c : cases) {
        // A 2 x 2 planar picture of one colour: four Y, one U, one V.
        const uint8_t src[6] = {c.y, c.y, c.y, c.y, c.u, c.v};
        uint8_t dst[8] = {};
        TarselColorConverter conv(TARSEL_COLOR_YUV420Planar, TARSEL_COLOR_16bitRGB565);
        ASSERT_TRUE(conv.isValid());
        conv.convert(2, 2, src, 0, dst, 4);
        for (int i = 0; i < 4; ++i) {
            const int got = dst[2 * i] | (dst[2 * i + 1] << 8);
            // Primaries may land one step off in a channel that is 0 or full scale.
            const int d[3] = {abs((got >> 11) - (c.rgb565 >> 11)),
                abs(((got >> 5) & 63) - ((c.rgb565 >> 5) & 63)), abs((got & 31) - (c.rgb565 & 31))};
            EXPECT_LE(d[0], 1) << "Y " << int(c.y);
            EXPECT_LE(d[1], 1) << "Y " << int(c.y);
            EXPECT_LE(d[2], 1) << "Y " << int(c.y);
        }
        if (c.y == 16 || c.y == 235) {
            EXPECT_EQ(dst[0] | (dst[1] << 8), c.rgb565);
        }
    }
}

TEST(TarselColorConverter, MatchesFfmpegConversions)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir;
    struct Case {
        const char* in_fmt;
        uint32_t source;
        const char* out_fmt;
        int tolerance; // channel steps; planar differs by ffmpeg's vertical chroma filter
    };
    const Case cases[] = {
        {"uyvy422", TARSEL_COLOR_CbYCrY, "rgb565le", 1},
        {"yuv420p", TARSEL_COLOR_YUV420Planar, "rgb565le", 2},
        // The vendor semi-planar conversion packs the blue term high: ffmpeg's BGR565.
        {"nv12", TARSEL_COLOR_QCOM_YUV420SemiPlanar, "bgr565le", 2},
    };
    for (const Case& c : cases) {
        FfmpegPair pair;
        ASSERT_TRUE(make_pair(ffmpeg, dir, c.in_fmt, c.out_fmt, &pair)) << c.in_fmt;
        ASSERT_EQ(pair.out.size(), static_cast<size_t>(kW * kH * 2)) << c.in_fmt;
        std::vector<uint8_t> ours(pair.out.size(), 0xaa);
        TarselColorConverter conv(c.source, TARSEL_COLOR_16bitRGB565);
        conv.convert(kW, kH, pair.in.data(), 0, ours.data(), kW * 2);
        EXPECT_LE(max_channel_diff(ours, pair.out), c.tolerance) << c.in_fmt;
    }

    // Planar to CbYCrY: luma exactly ffmpeg's, chroma of the row pair shared by both rows.
    FfmpegPair pair;
    ASSERT_TRUE(make_pair(ffmpeg, dir, "yuv420p", "uyvy422", &pair));
    std::vector<uint8_t> ours(pair.out.size(), 0);
    TarselColorConverter repack(TARSEL_COLOR_YUV420Planar, TARSEL_COLOR_CbYCrY);
    repack.convert(kW, kH, pair.in.data(), 0, ours.data(), 0);
    const uint8_t* u = pair.in.data() + kW * kH;
    const uint8_t* v = u + (kW / 2) * (kH / 2);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; x += 2) {
            const uint8_t* g = ours.data() + (y * kW + x) * 2;
            ASSERT_EQ(g[1], pair.in[y * kW + x]);
            ASSERT_EQ(g[3], pair.in[y * kW + x + 1]);
            ASSERT_EQ(g[0], u[(y / 2) * (kW / 2) + x / 2]);
            ASSERT_EQ(g[2], v[(y / 2) * (kW / 2) + x / 2]);
        }
    }
}

TEST(TarselColorConverter, TiledPictureConvertsLikeThePlanarOne)
{
    // 128 x 64: 2 x 2 luma tiles of 64 x 32 stored in Z order (top-left, top-right,
    // bottom-left, bottom-right) = 8192 bytes, then one row of two chroma tiles whose upper
    // 1024 bytes serve the top tile row and lower 1024 the bottom one.
    constexpr int w = 128, h = 64;
    std::vector<uint8_t> planar(w * h * 3 / 2);
    for (size_t i = 0; i < planar.size(); ++i) {
        planar[i] = static_cast<uint8_t>((i * 7919u) >> 3);
    }
    const uint8_t* py = planar.data();
    const uint8_t* pu = py + w * h;
    const uint8_t* pv = pu + (w / 2) * (h / 2);
    std::vector<uint8_t> tiled(8192 + 4096, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int tile = (y / 32) * 2 + x / 64;
            tiled[tile * 2048 + (y % 32) * 64 + x % 64] = py[y * w + x];
        }
    }
    for (int cy = 0; cy < h / 2; ++cy) {
        for (int cx = 0; cx < w / 2; ++cx) {
            const int tile = (2 * cx) / 64;
            uint8_t* at = tiled.data() + 8192 + tile * 2048 + cy * 64 + (2 * cx) % 64;
            at[0] = pu[cy * (w / 2) + cx];
            at[1] = pv[cy * (w / 2) + cx];
        }
    }
    std::vector<uint8_t> a(w * h * 2, 1), b(w * h * 2, 2);
    TarselColorConverter(TARSEL_COLOR_YUV420Planar, TARSEL_COLOR_16bitRGB565)
        .convert(w, h, planar.data(), 0, a.data(), w * 2);
    TarselColorConverter(TARSEL_COLOR_QCOM_NV12Tile, TARSEL_COLOR_16bitRGB565)
        .convert(w, h, tiled.data(), 0, b.data(), w * 2);
    EXPECT_EQ(a, b);
}

TEST(TarselColorConverter, RefusedLayoutsAndPairs)
{
    const uint8_t src[6 * 16] = {16, 16, 16, 16};
    struct Case {
        int srcSkip, dstSkip;
    };
    // srcSkip not 0, a row shorter than 2 x width, a row not a multiple of 4: nothing written.
    for (const Case& c : {Case{1, 8}, Case{0, 4}, Case{0, 10}}) {
        for (uint32_t source : {TARSEL_COLOR_YUV420Planar, TARSEL_COLOR_CbYCrY,
                 TARSEL_COLOR_QCOM_YUV420SemiPlanar, TARSEL_COLOR_QCOM_NV12Tile}) {
            std::vector<uint8_t> dst(64, 0x5a);
            TarselColorConverter(source, TARSEL_COLOR_16bitRGB565)
                .convert(4, 2, src, c.srcSkip, dst.data(), c.dstSkip);
            EXPECT_EQ(dst, std::vector<uint8_t>(64, 0x5a)) << source;
        }
    }
    EXPECT_FALSE(TarselColorConverter(TARSEL_COLOR_YUV420PackedSemiPlanar, TARSEL_COLOR_16bitRGB565)
                     .isValid());
    EXPECT_FALSE(TarselColorConverter(TARSEL_COLOR_YUV420Planar, TARSEL_COLOR_QCOM_YUV420SemiPlanar)
                     .isValid());
    EXPECT_TRUE(TarselColorConverter(TARSEL_COLOR_YUV420Planar, TARSEL_COLOR_CbYCrY).isValid());

    // Planar to the vendor semi-planar layout: luma and chroma rows 4096 bytes apart.
    const uint8_t planar[4 * 2 + 2 + 2] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 20, 21};
    std::vector<uint8_t> nv12(4096 * 3, 0);
    TarselColorConverter(TARSEL_COLOR_YUV420Planar, TARSEL_COLOR_QCOM_YUV420SemiPlanar)
        .convert(4, 2, planar, 0, nv12.data(), 0);
    EXPECT_EQ(0, memcmp(nv12.data(), planar, 4));
    EXPECT_EQ(0, memcmp(nv12.data() + 4096, planar + 4, 4));
    const uint8_t chroma[4] = {10, 20, 11, 21};
    EXPECT_EQ(0, memcmp(nv12.data() + 8192, chroma, 4));
}

} // namespace
