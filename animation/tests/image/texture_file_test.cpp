// Compressed texture files rewritten as the runtime's own compressed texture: the header each
// format gets (flags, piece size, size, format code, bytes 7-10), the blocks copied from where
// the file keeps them, the ATC rows re-laid to a power-of-two width, and files refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "HNImage.h"
#include "texture_files.h"

namespace {

using texture_files::Bytes;
namespace tf = texture_files;

void* mallocAlloc(uintptr_t, uint32_t bytes) { return std::malloc(bytes ? bytes : 1); }

struct Converted {
    int32_t accepted = 0;
    uint8_t type = 0;
    Bytes texture;
};

// The header read by the file's own reader, then the texture written at exactly its length.
Converted convert(const Bytes& file)
{
    HNImageData request{};
    request.format = kHNImageRGBX;
    request.data = file.data();
    request.length = uint32_t(file.size());
    request.allocator = mallocAlloc;
    HNDecodedImage header{};
    header.format = request.format;
    Converted c;
    c.accepted = HNBitmap_loadCompressedFile(&request, &header);
    std::free(header.pixels);
    if (c.accepted == 0)
        return c;
    const uint32_t n
        = HNBitmap_compressedTextureLength(file.data(), uint32_t(file.size()), &header);
    if (n == 0)
        return c;
    c.texture.assign(n, 0xEE);
    c.type = HNBitmap_writeCompressedTexture(
        file.data(), uint32_t(file.size()), &header, c.texture.data(), n);
    // One byte short of the length writes nothing.
    Bytes small(n - 1, 0xEE);
    EXPECT_EQ(HNBitmap_writeCompressedTexture(
                  file.data(), uint32_t(file.size()), &header, small.data(), n - 1),
        0);
    EXPECT_EQ(small, Bytes(n - 1, 0xEE));
    return c;
}

Bytes header(uint8_t flags, uint16_t w, uint16_t h, uint8_t code, uint32_t word)
{
    return {flags, 11, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), code,
        uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(CompressedTextureFiles, EachFormatGetsItsHeaderAndBlocks)
{
    const Bytes b16 = tf::run(16, 1), b32 = tf::run(32, 7), b8 = tf::run(8, 3);
    struct Case {
        std::string name;
        Bytes file;
        uint8_t type;
        Bytes texture;
    } cases[] = {
        // DXT1: half a byte a pixel, code 2; DXT3 and DXT5 a byte a pixel, with alpha.
        {"DXT1", tf::dds("DXT1", 8, 4, b16), 52, cat(header(0x40, 8, 4, 2, 0x10000), b16)},
        {"DXT3", tf::dds("DXT3", 8, 4, b32), 52, cat(header(0x41, 8, 4, 2, 0), b32)},
        {"DXT5", tf::dds("DXT5", 4, 8, b32), 52, cat(header(0x41, 4, 8, 2, 0), b32)},
        // ETC1 after the DDS header or the PKM header.
        {"ETC1 in DDS", tf::dds("ETC ", 4, 4, b8), 52, cat(header(0x40, 4, 4, 4, 0x10000), b8)},
        {"PKM", tf::pkm(8, 4, b16), 52, cat(header(0x40, 8, 4, 4, 0x10000), b16)},
        // PVRTC: the header's data size from byte 52; 4 bits code 5, 2 bits code 6.
        {"PVRTC 4 RGB", tf::pvr(8, 8, 4, false, b32), 52, cat(header(0x40, 8, 8, 5, 0x10000), b32)},
        {"PVRTC 2 RGBA", tf::pvr(16, 8, 2, true, b32), 52,
            cat(header(0x41, 16, 8, 6, 0x10000), b32)},
        {"PVRTC 4 RGBA", tf::pvr(8, 8, 4, true, b32), 52, cat(header(0x41, 8, 8, 5, 0x10000), b32)},
        // ATC with alpha, already a power of two: four bytes a pixel column per block row.
        {"ATCA", tf::dds("ATCA", 8, 4, b32), 53, cat(header(0x41, 8, 4, 1, 32), b32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes beyond the blocks are not copied.
        const Converted got = convert(cat(c.file, Bytes(5, 0xAB)));
        EXPECT_EQ(got.accepted, 1);
        EXPECT_EQ(int(got.type), int(c.type));
        EXPECT_EQ(got.texture, c.texture);
    }
}

TEST(CompressedTextureFiles, AtcRowsAreReLaidToAPowerOfTwoWidth)
{
    // 100 x 60 ATC: 15 block rows of 2 x 100 bytes land 2 x 128 bytes apart in a texture of
    // 128 x 64 / 2 bytes; the rest is zero.
    const Bytes blocks = tf::run(15 * 200, 9);
    const Converted got = convert(tf::dds("ATC ", 100, 60, blocks));
    ASSERT_EQ(int(got.type), 53);
    ASSERT_EQ(got.texture.size(), 11u + 128 * 64 / 2);
    EXPECT_EQ(Bytes(got.texture.begin(), got.texture.begin() + 11),
        header(0x40, 100, 60, 1, 128 * 64 / 2));
    for (size_t r = 0; r < 16; ++r) {
        const auto row = got.texture.begin() + 11 + ptrdiff_t(r * 256);
        const Bytes want = r < 15
            ? Bytes(blocks.begin() + ptrdiff_t(r * 200), blocks.begin() + ptrdiff_t(r * 200 + 200))
            : Bytes(200, 0);
        EXPECT_EQ(Bytes(row, row + 200), want) << r;
        EXPECT_EQ(Bytes(row + 200, row + 256), Bytes(56, 0)) << r;
    }
    // Fewer than four rows: no block row is copied, the texture is zero.
    const Converted flat = convert(tf::dds("ATC ", 8, 2, tf::run(16, 1)));
    ASSERT_EQ(int(flat.type), 53);
    EXPECT_EQ(flat.texture, cat(header(0x40, 8, 2, 1, 8 * 2 / 2), Bytes(8, 0)));
}

TEST(CompressedTextureFiles, FilesShortOfTheirBlocksOrOfUnknownFormatAreRefused)
{
    struct Case {
        std::string name;
        Bytes file;
        int32_t accepted; // by the header reader
    } cases[] = {
        {"DXT1 one byte short", tf::dds("DXT1", 8, 4, tf::run(15, 0)), 1},
        {"ATC one row short", tf::dds("ATC ", 8, 8, tf::run(31, 0)), 1},
        {"PKM short", tf::pkm(8, 8, tf::run(31, 0)), 1},
        // The data size the PVR header claims reaches past the file.
        {"PVR short",
            [] {
                Bytes f = tf::pvr(8, 8, 4, false, tf::run(32, 0));
                f.resize(f.size() - 1);
                return f;
            }(),
            1},
        // A flag byte of neither form leaves the requested format: nothing to store.
        {"PVR other flags", tf::pvr(8, 8, 4, false, tf::run(32, 0), 0x00), 1},
        {"zero width", tf::dds("DXT1", 0, 4, tf::run(16, 0)), 1},
        {"unknown code", tf::dds("XYZW", 8, 4, tf::run(16, 0)), 0},
        {"no texture file", Bytes(64, 'x'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Converted got = convert(c.file);
        EXPECT_EQ(got.accepted, c.accepted);
        EXPECT_TRUE(got.texture.empty());
    }
    EXPECT_TRUE(HNBitmap_isCompressedFile(tf::pkm(4, 4, {}).data(), 16));
    EXPECT_FALSE(HNBitmap_isCompressedFile(reinterpret_cast<const uint8_t*>("PKM"), 3));
}
