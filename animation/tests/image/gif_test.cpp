// GIF decoding: a file made by ffmpeg against ffmpeg's own pixels, and hand-built streams
// for interlacing, transparency, early ends and files without an image.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HNImage.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

void* gifAlloc(uintptr_t, uint32_t bytes) { return std::calloc(1, bytes ? bytes : 1); }

struct Result {
    int32_t ok = 0;
    HNDecodedImage image{};
    ~Result() { std::free(image.pixels); }
};

void decode(const std::vector<uint8_t>& bytes, int32_t format, Result* r)
{
    HNImageData req{};
    req.format = format;
    req.data = bytes.data();
    req.length = uint32_t(bytes.size());
    req.allocator = gifAlloc;
    r->ok = HNImage_decode(&req, &r->image, nullptr, nullptr);
}

std::vector<uint8_t> readAll(const std::string& path)
{
    std::vector<uint8_t> v;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            v.push_back(uint8_t(c));
        std::fclose(f);
    }
    return v;
}

// Codes of `width` bits, least significant bit first, in sub-blocks.
std::vector<uint8_t> packCodes(const std::vector<int>& codes, int width)
{
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int bits = 0;
    for (int c : codes) {
        buffer |= uint32_t(c) << bits;
        bits += width;
        while (bits >= 8) {
            bytes.push_back(uint8_t(buffer));
            buffer >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        bytes.push_back(uint8_t(buffer));
    std::vector<uint8_t> blocks = {uint8_t(bytes.size())};
    blocks.insert(blocks.end(), bytes.begin(), bytes.end());
    blocks.push_back(0);
    return blocks;
}

// A 16-colour GIF of one column whose pixels are `indices` (codes of 5 bits, a new table
// entry after each but the first, which stays below 32 entries).
std::vector<uint8_t> columnGif(
    const std::vector<int>& indices, bool interlace, int transparent, bool endCode = true)
{
    std::vector<uint8_t> g
        = {'G', 'I', 'F', '8', '9', 'a', 1, 0, uint8_t(indices.size()), 0, 0x83, 0, 0};
    for (int i = 0; i < 16; ++i)
        g.insert(g.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i)});
    if (transparent >= 0)
        g.insert(g.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(transparent), 0});
    g.insert(g.end(),
        {0x2C, 0, 0, 0, 0, 1, 0, uint8_t(indices.size()), 0, uint8_t(interlace ? 0x40 : 0)});
    g.push_back(4); // minimum code size
    std::vector<int> codes = {16};
    codes.insert(codes.end(), indices.begin(), indices.end());
    if (endCode)
        codes.push_back(17);
    std::vector<uint8_t> packed = packCodes(codes, 5);
    g.insert(g.end(), packed.begin(), packed.end());
    g.push_back(0x3B);
    return g;
}

} // namespace

TEST(Gif, DecodesFfmpegOutputLikeFfmpeg)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    zjx::testing::ScratchDir dir("hn-gif");
    std::string ppm = "P6\n23 17\n255\n";
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) {
            ppm += char((x / 4) * 60);
            ppm += char((y / 4) * 60);
            ppm += char(((x + y) / 6) * 50);
        }
    const std::string in = dir.write("in.ppm", ppm), gif = dir.file("out.gif"),
                      raw = dir.file("back.rgb");
    const std::string cmd = ffmpeg + " -loglevel error -y -i " + in + " " + gif + " && " + ffmpeg
        + " -loglevel error -y -i " + gif + " -f rawvideo -pix_fmt rgb24 " + raw;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<uint8_t> file = readAll(gif), ref = readAll(raw);
    ASSERT_EQ(ref.size(), 23u * 17 * 3);
    Result r;
    decode(file, kHNImageRGBX, &r);
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.image.width, 23);
    ASSERT_EQ(r.image.height, 17);
    const auto* px = static_cast<const uint8_t*>(r.image.pixels);
    for (size_t i = 0; i < 23u * 17; ++i) {
        ASSERT_EQ(px[i * 4], ref[i * 3]) << i;
        ASSERT_EQ(px[i * 4 + 1], ref[i * 3 + 1]) << i;
        ASSERT_EQ(px[i * 4 + 2], ref[i * 3 + 2]) << i;
    }
}

TEST(Gif, InterlacingTransparencyAndEarlyEnds)
{
    std::vector<int> indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Result r;
    decode(columnGif(indices, true, -1), kHNImageRGBX, &r);
    ASSERT_EQ(r.ok, 1);
    const int rows[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    const auto* px = static_cast<const uint8_t*>(r.image.pixels);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(px[rows[i] * 4], i * 16) << "frame row " << i;

    // Transparent index 3: zero in the 32-bit formats, its colour in RGB565.
    Result t32, t16;
    decode(columnGif(indices, false, 3), kHNImageXRGB8888, &t32);
    decode(columnGif(indices, false, 3), kHNImageRGB565, &t16);
    ASSERT_EQ(t32.ok, 1);
    ASSERT_EQ(t16.ok, 1);
    const auto* w = static_cast<const uint32_t*>(t32.image.pixels);
    EXPECT_EQ(w[3], 0u);
    EXPECT_EQ(w[2], 0xFF20DF02u);
    // RGB565 rows of one pixel are padded to two.
    const auto* h = static_cast<const uint16_t*>(t16.image.pixels);
    EXPECT_EQ(h[3 * 2], uint16_t((48 >> 3) << 11 | (207 >> 2) << 5 | (3 >> 3)));

    // A code stream cut short keeps the rest as allocated and still succeeds.
    std::vector<uint8_t> cut = columnGif(indices, false, -1);
    cut.resize(cut.size() - 6);
    Result c;
    decode(cut, kHNImageRGBX, &c);
    EXPECT_EQ(c.ok, 1);
    const auto* cp = static_cast<const uint8_t*>(c.image.pixels);
    EXPECT_EQ(cp[9 * 4 + 3], 0);

    // Only an extension and the trailer: nothing to decode.
    std::vector<uint8_t> empty
        = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFE, 2, 'h', 'i', 0, 0x3B};
    Result e;
    decode(empty, kHNImageRGBX, &e);
    EXPECT_EQ(e.ok, 0);
    std::vector<uint8_t> wrong = {'G', 'I', 'F', '8', '8', 'a', 0, 0};
    Result wr;
    decode(wrong, kHNImageRGBX, &wr);
    EXPECT_EQ(wr.ok, 0);
}

// A clear code followed by the next free code names an entry the new table does not hold yet;
// accepting it once made an entry its own prefix, and the next such string unwound for ever.
// The decoder ends the image at that code and keeps the pixels decoded before it.
TEST(Gif, UndefinedCodeAfterClearEndsTheImage)
{
    // 8 x 8, four colours, minimum code size 2: clear 4, end 5, first free code 6, 3-bit codes.
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 8, 0, 8, 0, 0x81, 0, 0, 0, 0, 0, 255, 0,
        0, 0, 255, 0, 0, 0, 255, 0x2C, 0, 0, 0, 0, 8, 0, 8, 0, 0, 2};
    const std::vector<uint8_t> codes = packCodes({4, 1, 2, 4, 6, 6, 4, 6, 6, 5}, 3);
    g.insert(g.end(), codes.begin(), codes.end());
    g.push_back(0x3B);
    ASSERT_EQ(g.size(), 43u);
    Result r;
    auto done = std::async(std::launch::async, [&] { decode(g, kHNImageRGBX, &r); });
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the decoder did not return";
        std::_Exit(1);
    }
    ASSERT_EQ(r.ok, 1);
    const auto* px = static_cast<const uint8_t*>(r.image.pixels);
    const uint8_t first[4] = {255, 0, 0, 255}, second[4] = {0, 255, 0, 255};
    EXPECT_EQ(std::memcmp(px, first, 4), 0);
    EXPECT_EQ(std::memcmp(px + 4, second, 4), 0);
    // Everything after the undefined code stays as allocated.
    for (int i = 2; i < 64; ++i)
        ASSERT_EQ(px[i * 4 + 3], 0) << i;
}
