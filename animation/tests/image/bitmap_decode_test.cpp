// Packed bitmap encodings: streams made with zlib, libucl and liblzo2, decoded pixel by pixel.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <ucl/ucl.h>
#include <zlib.h>

#include "HNBitmapDecode.h"

namespace {

// Packs small hand-made images with the real compressors, feeds them to the lossless, UCL and LZO
// decoders, and compares pixels, colour tables and formats byte by byte. The UCL and LZO helpers
// put a ten-byte header before the packed stream, while the lossless decoder gets the size, colour
// count and format from its caller. The tests share one bitmap per fixture, whose memory comes
// from a heap laid inside the fixture's buffer. A successful decode is therefore followed by a
// free before the bitmap is used again, and a rejected input must leave its pixel pointer null.
std::vector<uint8_t> zlibOf(const std::vector<uint8_t>& raw)
{
    // On entry n is the room in the output, and compress overwrites it with the real length, which
    // the resize then trims to.
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress(out.data(), &n, raw.data(), uLong(raw.size())), Z_OK);
    out.resize(n);
    return out;
}

// Header layout: form at byte 3, direct flag at 4, width and height low byte first at 5 to 8,
// colour count minus one at 9. Sixteen colours are stored as 15, and the packed stream starts at
// byte 10.
std::vector<uint8_t> uclFile(uint8_t form, bool direct, uint16_t w, uint16_t h, uint8_t colours,
    const std::vector<uint8_t>& raw)
{
    EXPECT_EQ(ucl_init(), UCL_E_OK);
    // Data that does not compress grows when packed, so the room exceeds the input: 6 raw bytes
    // get 6 + 0 + 256 = 262.
    std::vector<uint8_t> packed(raw.size() + raw.size() / 8 + 256);
    ucl_uint n = ucl_uint(packed.size());
    EXPECT_EQ(ucl_nrv2e_99_compress(raw.data(), ucl_uint(raw.size()), packed.data(), &n, nullptr,
                  10, nullptr, nullptr),
        UCL_E_OK);
    std::vector<uint8_t> file = {'U', 'C', 'L', form, uint8_t(direct ? 1 : 0), uint8_t(w),
        uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(colours - 1)};
    file.insert(file.end(), packed.begin(), packed.begin() + long(n));
    return file;
}

// Same ten-byte layout as uclFile, except that the signature is two letters and bytes 2 and 3 are
// zero.
std::vector<uint8_t> lzoFile(
    bool direct, uint16_t w, uint16_t h, uint8_t colours, const std::vector<uint8_t>& raw)
{
    EXPECT_EQ(lzo_init(), LZO_E_OK);
    // LZO1X can expand incompressible input by a sixteenth plus 67 bytes, and the compressor does
    // not check the output size.
    std::vector<uint8_t> packed(raw.size() + raw.size() / 16 + 64 + 3);
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint n = 0;
    EXPECT_EQ(lzo1x_1_compress(raw.data(), raw.size(), packed.data(), &n, work.data()), LZO_E_OK);
    std::vector<uint8_t> file = {'L', 'O', 0, 0, uint8_t(direct ? 1 : 0), uint8_t(w),
        uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), uint8_t(colours - 1)};
    file.insert(file.end(), packed.begin(), packed.begin() + long(n));
    return file;
}

class BitmapDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        buffer.resize(8u << 20);
        // The heap lives inside buffer, so the vector must not be resized or destroyed while the
        // heap is in use.
        heap = YLMemoryManager::create(buffer.data(), uint32_t(buffer.size()));
        ASSERT_NE(heap, nullptr);
    }
    void TearDown() override
    {
        // Runs even when an ASSERT ends a test early. The pixels belong to the heap, so they go
        // back before it is destroyed.
        HNDecodedBitmap_free(&bm);
        YLMemoryManager::destroy(heap);
    }
    std::vector<uint8_t> buffer;
    YLMemoryManager* heap = nullptr;
    HNDecodedBitmap bm{};
};

} // namespace

TEST_F(BitmapDecode, LosslessFormats)
{
    // Colour-mapped, width 5: rows of 8 index bytes after three RGB colours.
    std::vector<uint8_t> raw = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    // Five pixels are padded to 8 index bytes. Row 1 starts 1, 2, 0, so byte 8 + 1 of the result
    // is 2.
    for (int row = 0; row < 2; ++row)
        for (int i = 0; i < 8; ++i)
            raw.push_back(uint8_t((i + row) % 3));
    std::vector<uint8_t> z = zlibOf(raw);
    bm.width = 5;
    bm.height = 2;
    // The 2 is the colour count minus one, for the three colours at the front of the data.
    hn_image_decoder_lossless(heap, z.data(), uint32_t(z.size()), 2, 3, false, &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(bm.rowBytes, 8u);
    EXPECT_EQ(bm.pixelFormat, kHNBitmapIndexed8);
    EXPECT_EQ(bm.decodedData[8 + 1], 2);
    const uint8_t want[12] = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255};
    // The explicit length of 12 makes the strings compare whole entries, each three colour bytes
    // plus an added alpha of 255.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bm.colorTable), 12),
        std::string(reinterpret_cast<const char*>(want), 12));
    HNDecodedBitmap_free(&bm);

    // 32-bit A, R, G, B becomes R, G, B, A.
    std::vector<uint8_t> argb = {0x80, 0x40, 0x20, 0x10};
    z = zlibOf(argb);
    bm.width = 1;
    bm.height = 1;
    hn_image_decoder_lossless(heap, z.data(), uint32_t(z.size()), 0, 5, true, &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    // Red stays 0x40 beside an alpha of 0x80: this path only reorders the bytes and does not
    // premultiply.
    EXPECT_EQ(bm.decodedData[0], 0x40);
    EXPECT_EQ(bm.decodedData[3], 0x80);
    HNDecodedBitmap_free(&bm);

    // 16-bit big-endian pixels become native words; a row of 3 is padded to 4 pixels.
    std::vector<uint8_t> be = {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0, 0};
    z = zlibOf(be);
    bm.width = 3;
    bm.height = 1;
    hn_image_decoder_lossless(heap, z.data(), uint32_t(z.size()), 0, 4, false, &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    // Three 2-byte pixels take 6 bytes, rounded up to 8.
    EXPECT_EQ(bm.rowBytes, 8u);
    EXPECT_EQ(bm.decodedData[0] | bm.decodedData[1] << 8, 0xF800);
    HNDecodedBitmap_free(&bm);

    // A cut stream or an unknown format decodes nothing.
    z.resize(z.size() / 2);
    hn_image_decoder_lossless(heap, z.data(), uint32_t(z.size()), 0, 4, false, &bm);
    EXPECT_EQ(bm.decodedData, nullptr);
    hn_image_decoder_lossless(heap, be.data(), uint32_t(be.size()), 0, 6, false, &bm);
    EXPECT_EQ(bm.decodedData, nullptr);
}

TEST_F(BitmapDecode, UclForms)
{
    // Form 1 direct: 3N bytes decode opaque, 4N bytes carry an alpha plane.
    std::vector<uint8_t> rgb = {200, 100, 50, 10, 20, 30};
    std::vector<uint8_t> f = uclFile(1, true, 2, 1, 1, rgb);
    hn_image_decoder_ucl(heap, f.data(), uint32_t(f.size()), &bm, false);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(bm.hasAlpha, 0);
    EXPECT_EQ(bm.decodedData[0], 200);
    EXPECT_EQ(bm.decodedData[3], 255);
    HNDecodedBitmap_free(&bm);
    std::vector<uint8_t> rgba = rgb;
    // The alpha values follow all the colour triples instead of being interleaved: 128 is for the
    // first pixel, 0 for the second.
    rgba.insert(rgba.end(), {128, 0});
    f = uclFile(1, true, 2, 1, 1, rgba);
    hn_image_decoder_ucl(heap, f.data(), uint32_t(f.size()), &bm, false);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(bm.hasAlpha, 1);
    // Scaling by alpha + 1 lets alpha 255 keep a colour unchanged; here 25800 >> 8 = 100.
    EXPECT_EQ(bm.decodedData[0], (200 * 129) >> 8);
    EXPECT_EQ(bm.decodedData[3], 128);
    EXPECT_EQ(bm.decodedData[4], 0);
    HNDecodedBitmap_free(&bm);

    // Form 3 indexed with 16 colours: 4-bit indices, high nibble first, across rows.
    std::vector<uint8_t> table;
    // Three bytes per entry, the last being alpha, so the table takes 48 bytes before the indices.
    for (int i = 0; i < 16; ++i)
        table.insert(table.end(), {uint8_t(i << 3), uint8_t(0), uint8_t(i == 5 ? 128 : 255)});
    std::vector<uint8_t> raw = table;
    raw.insert(raw.end(), {0x12, 0x35, 0x40}); // pixels 1, 2, 3 | 5, 4, 0
    f = uclFile(3, false, 3, 2, 16, raw);
    hn_image_decoder_ucl(heap, f.data(), uint32_t(f.size()), &bm, false);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(bm.pixelFormat, kHNBitmapIndexed8);
    // Output rows are 3 bytes with no padding, so index 3 is the first pixel of the second row,
    // taken from the low nibble of 0x35.
    const uint8_t idx[6] = {1, 2, 3, 5, 4, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bm.decodedData[i], idx[i]) << i;
    // Entry 5: red 40 at alpha 128 is premultiplied (128 x 40 >> 8 = 20).
    EXPECT_EQ(bm.colorTable[5 * 4], 20);
    EXPECT_EQ(bm.colorTable[5 * 4 + 3], 128);
    HNDecodedBitmap_free(&bm);

    // Form 2 direct without a plane: big-endian pairs become native 16-bit pixels.
    f = uclFile(2, true, 2, 1, 1, {0xF8, 0x00, 0x00, 0x1F});
    hn_image_decoder_ucl(heap, f.data(), uint32_t(f.size()), &bm, false);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(bm.pixelFormat, kHNBitmapRGB565);
    EXPECT_EQ(bm.decodedData[0] | bm.decodedData[1] << 8, 0xF800);
    HNDecodedBitmap_free(&bm);

    // Bad headers and damaged streams decode nothing.
    std::vector<uint8_t> bad = uclFile(1, true, 2, 1, 1, rgb);
    // Only the signature is damaged; the stream behind it is still valid.
    bad[2] = 'X';
    hn_image_decoder_ucl(heap, bad.data(), uint32_t(bad.size()), &bm, false);
    EXPECT_EQ(bm.decodedData, nullptr);
    std::vector<uint8_t> cut = uclFile(1, true, 2, 1, 1, rgb);
    cut.resize(cut.size() - 3);
    hn_image_decoder_ucl(heap, cut.data(), uint32_t(cut.size()), &bm, false);
    EXPECT_EQ(bm.decodedData, nullptr);
    std::vector<uint8_t> out(4);
    uint32_t n = 4;
    // Skips the ten header bytes to call the unpacker directly. The full data is 6 bytes and the
    // output holds 4, and failure is reported as 0.
    EXPECT_EQ(hncb_DecodeUCL(cut.data() + 10, uint32_t(cut.size() - 10), out.data(), &n), 0);
}

TEST_F(BitmapDecode, LzoDirectAndIndexed)
{
    // No alpha plane: (255 x t) >> 8, so 255 becomes 254; bytes come out reversed.
    std::vector<uint8_t> f = lzoFile(true, 2, 1, 1, {255, 128, 0, 1, 2, 3});
    hn_image_decoder_lzo(heap, f.data(), uint32_t(f.size()), &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(bm.hasAlpha, 0);
    EXPECT_EQ(bm.decodedData[0], 0);
    // 128 x 255 = 32640, and >> 8 gives 127.
    EXPECT_EQ(bm.decodedData[1], 127);
    EXPECT_EQ(bm.decodedData[2], 254);
    EXPECT_EQ(bm.decodedData[3], 255);
    HNDecodedBitmap_free(&bm);

    // With a plane the alpha scales and caps the colours.
    f = lzoFile(true, 2, 1, 1, {255, 128, 0, 1, 2, 3, 64, 0});
    hn_image_decoder_lzo(heap, f.data(), uint32_t(f.size()), &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(bm.hasAlpha, 1);
    // The factor here is the alpha itself, 255 x 64 >> 8 = 63; the alpha + 1 used for UCL would
    // give 64.
    EXPECT_EQ(bm.decodedData[2], 63);
    EXPECT_EQ(bm.decodedData[3], 64);
    EXPECT_EQ(bm.decodedData[7], 0);
    EXPECT_EQ(bm.decodedData[6], 0);
    HNDecodedBitmap_free(&bm);

    // Indexed without a plane keeps a colour table and index rows.
    f = lzoFile(false, 3, 1, 2, {9, 8, 7, 1, 2, 3, 1, 0, 1});
    hn_image_decoder_lzo(heap, f.data(), uint32_t(f.size()), &bm);
    ASSERT_NE(bm.decodedData, nullptr);
    EXPECT_EQ(bm.pixelFormat, kHNBitmapIndexed8);
    EXPECT_EQ(bm.decodedData[0], 1);
    // Table colours are neither scaled nor reversed: direct pixels would turn 9 into 8 and put the
    // 7 first.
    EXPECT_EQ(bm.colorTable[0], 9);
    EXPECT_EQ(bm.colorTable[3], 255);
    HNDecodedBitmap_free(&bm);

    // An LZO1X stream closes with a three-byte end marker, so losing two bytes leaves it
    // unterminated.
    f.resize(f.size() - 2);
    hn_image_decoder_lzo(heap, f.data(), uint32_t(f.size()), &bm);
    EXPECT_EQ(bm.decodedData, nullptr);
}
