// The pixel side of bitmap elements: decoding by bitmap type (in place, premultiplied, colour
// keyed, JPEG with and without an alpha plane against djpeg's pixels), size probes, file-backed
// data, release under references, the bilinear sample and alpha masking.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "HNBitmapPixels.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> zlibOf(const std::vector<uint8_t>& raw)
{
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress(out.data(), &n, raw.data(), uLong(raw.size())), Z_OK);
    out.resize(n);
    return out;
}

class BitmapPixels : public ::testing::Test {
protected:
    void SetUp() override
    {
        buffer.resize(8u << 20);
        heap = YLMemoryManager::create(buffer.data(), uint32_t(buffer.size()));
        ASSERT_NE(heap, nullptr);
        ctx.heap = heap;
    }
    void TearDown() override
    {
        HNBitmapPixels_freeDecoded(&bm);
        HNBitmapPixels_freeOriginal(&bm);
        YLMemoryManager::destroy(heap);
    }
    void use(uint8_t type, const std::vector<uint8_t>& bytes, uint16_t w = 0, uint16_t h = 0)
    {
        HNBitmapPixels_freeDecoded(&bm);
        bm = HNBitmapPixels{};
        encoded = bytes;
        bm.bitmapType = type;
        bm.encodedData = encoded.data();
        bm.encodedLength = uint32_t(encoded.size());
        bm.decoded.width = w;
        bm.decoded.height = h;
    }
    const uint8_t* px(uint32_t x, uint32_t y) const
    {
        return bm.decoded.decodedData + y * bm.decoded.rowBytes + x * 4;
    }
    std::vector<uint8_t> buffer;
    YLMemoryManager* heap = nullptr;
    HNBitmapDecodeContext ctx{};
    HNBitmapPixels bm{};
    std::vector<uint8_t> encoded;
};

TEST_F(BitmapPixels, RawTypesDecodeInPlaceOrIntoPremultipliedCopies)
{
    // 100: the bytes themselves, opaque.
    use(kHNBitmapTypeOpaque32, {1, 2, 3, 255, 4, 5, 6, 255}, 2, 1);
    EXPECT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    EXPECT_EQ(bm.decoded.decodedData, encoded.data());
    EXPECT_EQ(bm.decoded.pixelFormat, kHNBitmap32);
    EXPECT_EQ(bm.decoded.rowBytes, 8u);
    EXPECT_EQ(bm.decoded.hasAlpha, 0);

    // 101: straight alpha premultiplied as c * a / 255 into a copy.
    use(kHNBitmapTypeAlpha32, {200, 100, 50, 128, 9, 8, 7, 255, 90, 90, 90, 0}, 3, 1);
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    ASSERT_NE(bm.decoded.decodedData, nullptr);
    EXPECT_NE(bm.decoded.decodedData, encoded.data());
    EXPECT_EQ(bm.decoded.hasAlpha, 1);
    const std::vector<uint8_t> want = {100, 50, 25, 128, 9, 8, 7, 255, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bm.decoded.decodedData, bm.decoded.decodedData + 12), want);
    EXPECT_EQ(encoded[0], 200); // the encoded bytes are left alone

    // 18: RGB565 rows (row length from the data), in place without a colour key...
    std::vector<uint8_t> rows = {0x00, 0xF8, 0xE0, 0x07, 0, 0, 0x1F, 0x00, 0xFF, 0xFF, 0, 0};
    use(kHNBitmapTypeRaw565, rows, 2, 2);
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    EXPECT_EQ(bm.decoded.decodedData, encoded.data());
    EXPECT_EQ(bm.decoded.rowBytes, 6u);
    EXPECT_EQ(bm.decoded.pixelFormat, kHNBitmapRGB565);
    // ...and with one as 32-bit pixels whose key colour is transparent black.
    use(kHNBitmapTypeRaw565, rows, 2, 2);
    bm.hasColorKey = 1;
    bm.colorKey = 0x07E0; // pure green
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    EXPECT_EQ(bm.decoded.pixelFormat, kHNBitmap32);
    EXPECT_EQ(bm.decoded.hasAlpha, 1);
    EXPECT_EQ(bm.decoded.rowBytes, 8u);
    const std::vector<uint8_t> keyed
        = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(std::vector<uint8_t>(bm.decoded.decodedData, bm.decoded.decodedData + 16), keyed);

    // Data shorter than the size it claims is not decoded.
    use(kHNBitmapTypeOpaque32, {1, 2, 3}, 2, 1);
    EXPECT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    EXPECT_EQ(bm.decoded.decodedData, nullptr);
    use(kHNBitmapTypeRaw565, {1, 2, 3, 4}, 4, 1);
    EXPECT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    EXPECT_EQ(bm.decoded.decodedData, nullptr);
}

TEST_F(BitmapPixels, DispatchByTypeAndSignature)
{
    // Own lossy, binDCT form: "YLI", 16 x 16 at quality 0, one macroblock of DC bytes.
    std::vector<uint8_t> bin = {'Y', 'L', 'I', 1, 0, 16, 0, 16, 0xFF, 0xFF, 0xFF, 0xFF, 0, 100, 100,
        100, 100, 128, 128, 0, 0, 0xAA, 0xAA, 0xA0};
    use(kHNBitmapTypeLossy, bin);
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    ASSERT_NE(bm.decoded.decodedData, nullptr);
    EXPECT_EQ(bm.decoded.width, 16);
    EXPECT_EQ(bm.decoded.pixelFormat, kHNBitmapRGB565);
    HNColor2 c{};
    ASSERT_TRUE(HNBitmapPixels_getPixel(&bm, 5, 5, &c));
    EXPECT_EQ(c.red >> 3, 97 >> 3); // (1192 * 100 - 19072) >> 10 = 97

    // Type 16 without "UC" or "LO" stops the player; unknown types decode nothing.
    use(kHNBitmapTypePacked, {'X', 'Y', 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeBadData);
    use(kHNBitmapTypeEmpty, {1, 2, 3});
    EXPECT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    EXPECT_EQ(bm.decoded.decodedData, nullptr);
    // Type 1 needs the content's JPEG tables: without them it stays undecoded.
    use(kHNBitmapTypeJPEGNoTables, {0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    EXPECT_EQ(bm.decoded.decodedData, nullptr);
}

// The JPEG types also carry GIF pictures: a 1 x 1 GIF whose one pixel is palette colour 1
// (F8, 80, 08), as 16-bit pixels (type 2) and with an alpha plane of 0x40 (type 3).
TEST_F(BitmapPixels, JpegTypesAlsoCarryGifPictures)
{
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0,
        0xF8, 0x80, 0x08, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,
        2,                       // minimum code size: clear 4, end 5, 3-bit codes
        2, 0x4C, 0x01, 0, 0x3B}; // clear, index 1, end
    use(kHNBitmapTypeJPEG, gif);
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    ASSERT_NE(bm.decoded.decodedData, nullptr);
    EXPECT_EQ(bm.decoded.pixelFormat, kHNBitmapRGB565);
    EXPECT_EQ(bm.decoded.rowBytes, 4u);
    HNColor2 c{};
    ASSERT_TRUE(HNBitmapPixels_getPixel(&bm, 0, 0, &c));
    EXPECT_EQ((std::array<int, 4>{c.red, c.green, c.blue, c.alpha}),
        (std::array<int, 4>{255, 130, 8, 255}));

    std::vector<uint8_t> withAlpha = gif, plane = zlibOf({0x40});
    withAlpha.insert(withAlpha.end(), plane.begin(), plane.end());
    use(kHNBitmapTypeJPEGAlpha, withAlpha);
    bm.typeParam = uint32_t(gif.size());
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    ASSERT_NE(bm.decoded.decodedData, nullptr);
    EXPECT_EQ(bm.decoded.pixelFormat, kHNBitmap32);
    EXPECT_EQ((std::vector<uint8_t>(bm.decoded.decodedData, bm.decoded.decodedData + 4)),
        (std::vector<uint8_t>{0x40, 0x40, 0x08, 0x40}));
}

TEST_F(BitmapPixels, FileBackedBytesAreReadAtTheirOffsetAndTheTypeLowered)
{
    struct File {
        std::vector<uint8_t> bytes;
        uint32_t offset = 0, length = 0;
    } file;
    file.bytes.assign(40, 0);
    const uint8_t header[] = {'L', 'O', 0, 0, 0, 7, 0, 3, 0};
    std::copy(std::begin(header), std::end(header), file.bytes.begin() + 20);
    ctx.owner = &file;
    ctx.readFile = [](void* owner, uint32_t offset, uint8_t* out, uint32_t length) {
        auto* f = static_cast<File*>(owner);
        f->offset = offset;
        f->length = length;
        if (uint64_t(offset) + length > f->bytes.size())
            return false;
        std::copy_n(f->bytes.begin() + offset, length, out);
        return true;
    };
    use(kHNBitmapTypePackedInFile, {});
    bm.encodedData = nullptr;
    bm.encodedLength = 9;
    bm.typeParam = 20;
    HNBitmapPixels_updateSize(&bm, &ctx);
    EXPECT_EQ(file.offset, 20u);
    EXPECT_EQ(file.length, 9u);
    EXPECT_EQ(bm.bitmapType, kHNBitmapTypePacked);
    EXPECT_EQ(bm.ownsEncoded, 1);
    EXPECT_EQ(bm.decoded.width, 7);
    EXPECT_EQ(bm.decoded.height, 3);
}

TEST_F(BitmapPixels, SizeProbesReadEachHeader)
{
    struct Case {
        uint8_t type;
        std::vector<uint8_t> bytes;
        uint16_t w, h;
    };
    const std::vector<Case> cases = {
        // FF D9 FF D8 prefix, SOI, an APP0 segment of 4, then SOF2 (height 0x0102, width 0x0304).
        {kHNBitmapTypeJPEG,
            {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xC2, 0, 11, 8, 1, 2,
                3, 4, 3},
            0x0304, 0x0102},
        {kHNBitmapTypeJPEGAlpha, {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 9}, 0, 0}, // cut short
        {kHNBitmapTypeLossy, {'A', 'B', 'C', 'D', 1, 0, 0, 2}, 256, 2},
        {kHNBitmapTypePacked, {'U', 'C', 'L', 0, 0, 9, 1, 4, 0}, 265, 4},
        {kHNBitmapTypePacked, {'Z', 'Z', 'L', 0, 0, 9, 1, 4, 0}, 0, 0},
        {kHNBitmapTypeTexture, {0, 0, 5, 0, 6, 0}, 5, 6},
        {kHNBitmapTypeCompressedTexture, {0x40, 11, 7, 1, 3, 0}, 263, 3},
        {kHNBitmapTypeCompressedTextureATC, {0x40, 11, 8, 0, 4, 0}, 8, 4},
        {kHNBitmapTypeOpaque32, {0, 0, 5, 0, 6, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        use(c.type, c.bytes);
        HNBitmapPixels_updateSize(&bm, &ctx);
        EXPECT_EQ(bm.decoded.width, c.w) << int(c.type);
        EXPECT_EQ(bm.decoded.height, c.h) << int(c.type);
    }
}

TEST_F(BitmapPixels, DecodedOnceAndInPlaceWhereTheyCan)
{
    use(kHNBitmapTypeAlpha32, {1, 2, 3, 4}, 1, 1);
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    uint8_t* first = bm.decoded.decodedData;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    EXPECT_EQ(bm.decoded.decodedData, first); // never decoded twice
    // Opaque pixels are used in place: the encoded bytes are the decoded ones.
    use(kHNBitmapTypeOpaque32, {1, 2, 3, 255}, 1, 1);
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    EXPECT_EQ(bm.decoded.decodedData, encoded.data());
}

TEST_F(BitmapPixels, SmoothPixelWeightsAndEdges)
{
    // 3 x 2, 32-bit: top row red 0, 80, 160; bottom row red 40, 120, 200; alpha 255.
    std::vector<uint8_t> bytes;
    for (int r : {0, 80, 160, 40, 120, 200})
        bytes.insert(bytes.end(), {uint8_t(r), 0, 0, 255});
    use(kHNBitmapTypeOpaque32, bytes, 3, 2);
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    struct Case {
        int32_t x, y;
        uint16_t red;
    };
    const Case cases[] = {
        {0x10000, 0, 80},        // whole pixel
        {0x8000, 0, 40},         // half way: 4/8 of 0 and 80
        {0x6000, 0x8000, 65},    // fractions (3, 4): weights 1, 2, 3, 2 of 0, 80, 40, 120
        {0xA000, 0xA000, 75},    // fractions (5, 5): weights 1, 2, 2, 3
        {-0x8000, 0x4000, 10},   // left of the bitmap: column 0, rows 2/8 apart
        {0x24000, 0x8000, 180},  // at or past the last column: that column
        {0x10000, 0x30000, 120}, // below the last row: that row
        {-0x50000, -0x50000, 0}, // above and left: the corner
    };
    for (const Case& c : cases) {
        HNColor2 out{};
        HNBitmap_getSmoothPixel(&bm, c.x, c.y, &out);
        EXPECT_EQ(out.red, c.red) << c.x << "," << c.y;
        EXPECT_EQ(out.alpha, 255) << c.x << "," << c.y;
    }
}

TEST_F(BitmapPixels, AlphaMaskingOverTheOverlap)
{
    // Own 2 x 2 at (10, 10) with alpha 255 and 128; mask 2 x 2 at (11, 10): alphas 255, 64 /
    // 0, 200. Overlap: own column 1 against mask column 0.
    std::vector<uint8_t> own
        = {100, 50, 10, 255, 100, 100, 100, 255, 40, 40, 40, 128, 200, 200, 200, 128};
    std::vector<uint8_t> maskBytes = {0, 0, 0, 255, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 200};
    HNBitmapPixels mask{};
    mask.bitmapType = kHNBitmapTypeAlpha32;
    mask.encodedData = maskBytes.data();
    mask.encodedLength = 16;
    mask.decoded.width = mask.decoded.height = 2;
    use(kHNBitmapTypeAlpha32, own, 2, 2);
    YLRect ownRect{10, 10, 12, 12}, maskRect{11, 10, 13, 12};
    YLCxform identity{0, 256, 256, 256, 256, 0, 0, 0, 0};
    ASSERT_EQ(HNBitmapPixels_decodeAlphaMasking(
                  &bm, &mask, &ownRect, &maskRect, &identity, &identity, heap),
        1);
    // (0,0) outside the mask: transparent. (1,0): mask 255 x own 255 -> unchanged.
    // (1,1): mask 0 -> transparent. (0,1): outside.
    EXPECT_EQ(px(0, 0)[3], 0);
    EXPECT_EQ(px(1, 0)[0], 100);
    EXPECT_EQ(px(1, 0)[3], 255);
    EXPECT_EQ(px(1, 1)[3], 0);
    EXPECT_EQ(px(0, 1)[3], 0);
    // A mask transform adding 100 to alpha at multiplier 128: (1, 1) mask 0 stays skipped;
    // (1, 0) 100 + (255 * 128 >> 8) = 227 -> alpha 227, colour 100 * 228 >> 8 = 89.
    YLCxform add{3, 256, 256, 256, 128, 0, 0, 0, 100};
    ASSERT_EQ(
        HNBitmapPixels_decodeAlphaMasking(&bm, &mask, &ownRect, &maskRect, &identity, &add, heap),
        1);
    EXPECT_EQ(px(1, 0)[3], 227);
    EXPECT_EQ(px(1, 0)[0], 89);
    EXPECT_EQ(px(1, 1)[3], 0);
}

class BitmapJpeg : public BitmapPixels {
protected:
    zjx::testing::ScratchDir dir{"hn-bitmap-jpeg"};
};

TEST_F(BitmapJpeg, JpegWithAnAlphaPlaneAgainstDjpeg)
{
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    const int w = 13, h = 9;
    std::string ppm = "P6 13 9 255\n";
    for (int i = 0; i < w * h; ++i)
        ppm += {char(i * 2), char(255 - i), char((i * 7) & 255)};
    std::string in = dir.write("in.ppm", ppm), jpg = dir.file("a.jpg"), back = dir.file("b.ppm");
    std::string cmd = cjpeg + " -quality 95 -outfile " + jpg + " " + in + " && " + djpeg
        + " -pnm -outfile " + back + " " + jpg;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> jpeg = readFile(jpg), ref = readFile(back);
    ASSERT_GT(ref.size(), size_t(w * h * 3));
    const uint8_t* refPx = ref.data() + ref.size() - size_t(w * h * 3);

    std::vector<uint8_t> alpha(size_t(w * h));
    for (size_t i = 0; i < alpha.size(); ++i)
        alpha[i] = uint8_t(i * 37);
    std::vector<uint8_t> data = jpeg, packed = zlibOf(alpha);
    data.insert(data.end(), packed.begin(), packed.end());
    use(kHNBitmapTypeJPEGAlpha, data);
    bm.typeParam = uint32_t(jpeg.size());
    HNBitmapPixels_updateSize(&bm, &ctx);
    EXPECT_EQ(bm.decoded.width, w);
    EXPECT_EQ(bm.decoded.height, h);
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    ASSERT_NE(bm.decoded.decodedData, nullptr);
    EXPECT_EQ(bm.decoded.hasAlpha, 1);
    EXPECT_EQ(bm.decoded.pixelFormat, kHNBitmap32);
    for (int i = 0; i < w * h; ++i) {
        const uint8_t* p = px(uint32_t(i % w), uint32_t(i / w));
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(p[c], std::min(refPx[i * 3 + c], alpha[size_t(i)])) << i << " " << c;
        ASSERT_EQ(p[3], alpha[size_t(i)]);
    }

    // Without the alpha plane (type 2, here behind an FF D9 FF D8 prefix): RGB565 rows of an
    // even number of pixels.
    std::vector<uint8_t> prefixed = {0xFF, 0xD9, 0xFF, 0xD8};
    prefixed.insert(prefixed.end(), jpeg.begin(), jpeg.end());
    use(kHNBitmapTypeJPEG, prefixed);
    ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
    ASSERT_NE(bm.decoded.decodedData, nullptr);
    EXPECT_EQ(bm.decoded.pixelFormat, kHNBitmapRGB565);
    EXPECT_EQ(bm.decoded.rowBytes, 28u);
    HNColor2 c{};
    ASSERT_TRUE(HNBitmapPixels_getPixel(&bm, 4, 2, &c));
    EXPECT_EQ(c.red >> 3, refPx[(2 * w + 4) * 3] >> 3);

    // An alpha plane that inflates to fewer, or more, bytes than the pixels: nothing decoded.
    for (int extra : {-1, 1}) {
        std::vector<uint8_t> wrong = alpha;
        wrong.resize(size_t(w * h + extra), 0x80);
        packed = zlibOf(wrong);
        data = jpeg;
        data.insert(data.end(), packed.begin(), packed.end());
        use(kHNBitmapTypeJPEGAlpha, data);
        bm.typeParam = uint32_t(jpeg.size());
        ASSERT_EQ(HNBitmapPixels_decode(&bm, &ctx), kHNBitmapDecodeOk);
        EXPECT_EQ(bm.decoded.decodedData, nullptr) << extra;
    }
}

} // namespace
