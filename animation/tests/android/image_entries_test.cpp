// The compression entries of the host table against images libpng, libjpeg and zlib write
// here: every pixel of every requested format from the written pixels (JPEG: from libjpeg's
// own decoding of the file), the colour key, palettes, rows bottom-up for GL, row padding, and
// broken or unknown data.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "VzHalCompression.h"

namespace {

using Bytes = std::vector<uint8_t>;

void writeBytes(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void flushNothing(png_structp) { }

// A PNG of the given colour type from rows of raw samples (palette: 3-byte entries).
Bytes png(uint32_t width, uint32_t height, int colourType, const Bytes& samples,
    const Bytes& palette = {})
{
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        return {};
    }
    png_set_write_fn(p, &out, writeBytes, flushNothing);
    png_set_IHDR(p, info, width, height, 8, colourType, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> entries;
    for (size_t i = 0; i + 2 < palette.size(); i += 3)
        entries.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (!entries.empty())
        png_set_PLTE(p, info, entries.data(), static_cast<int>(entries.size()));
    png_write_info(p, info);
    const size_t row = samples.size() / height;
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(p, const_cast<png_bytep>(samples.data() + y * row));
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return out;
}

struct Decoded {
    int32_t rc;
    HNDecodedImage image{};
    Bytes pixels;
};

void* allocate(uintptr_t, uint32_t bytes) { return std::calloc(1, bytes > 0 ? bytes : 1); }

Decoded decode(const Bytes& data, int32_t format)
{
    HNImageData request{};
    request.format = format;
    request.data = data.data();
    request.length = static_cast<uint32_t>(data.size());
    request.allocator = allocate;
    Decoded d;
    d.image.format = format;
    d.rc = vzHALCompression_decodeImage(nullptr, &request, &d.image);
    if (d.image.pixels != nullptr) {
        const auto* p = static_cast<const uint8_t*>(d.image.pixels);
        d.pixels.assign(p, p + d.image.size);
        std::free(d.image.pixels);
    }
    return d;
}

uint16_t at16(const Bytes& b, size_t i)
{
    return static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
}

// Three pixels in a row, then three more: red, green, transparent blue; grey, white, black.
const Bytes kRGBA = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 128, 128, 128, 255, 255, 255,
    255, 255, 0, 0, 0, 255};

TEST(ImageEntries, RgbaPngInEveryFormat)
{
    const Bytes file = png(3, 2, PNG_COLOR_TYPE_RGB_ALPHA, kRGBA);
    ASSERT_FALSE(file.empty());

    const Decoded bgra = decode(file, 1);
    ASSERT_EQ(bgra.rc, 1);
    EXPECT_EQ(bgra.image.width, 3);
    EXPECT_EQ(bgra.image.height, 2);
    ASSERT_EQ(bgra.pixels.size(), 24u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(bgra.pixels[4 * i], kRGBA[4 * i + 2]) << i;
        EXPECT_EQ(bgra.pixels[4 * i + 1], kRGBA[4 * i + 1]) << i;
        EXPECT_EQ(bgra.pixels[4 * i + 2], kRGBA[4 * i]) << i;
        EXPECT_EQ(bgra.pixels[4 * i + 3], kRGBA[4 * i + 3]) << i;
    }
    EXPECT_EQ(bgra.image.hasColorKey, 0);

    // GL textures: bytes as written, the rows bottom-up.
    const Decoded gl = decode(file, 2);
    ASSERT_EQ(gl.rc, 1);
    ASSERT_EQ(gl.pixels.size(), 24u);
    EXPECT_TRUE(std::equal(gl.pixels.begin(), gl.pixels.begin() + 12, kRGBA.begin() + 12));
    EXPECT_TRUE(std::equal(gl.pixels.begin() + 12, gl.pixels.end(), kRGBA.begin()));

    // RGB565 rows of 6 bytes; the transparent pixel takes the colour key.
    const Decoded rgb = decode(file, 0);
    ASSERT_EQ(rgb.rc, 1);
    ASSERT_EQ(rgb.pixels.size(), 12u);
    const uint16_t expected[6] = {0xF800, 0x07E0, 0xF81F, 0x8410, 0xFFFF, 0x0000};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(at16(rgb.pixels, i), expected[i]) << i;
    EXPECT_EQ(rgb.image.hasColorKey, 1);
    EXPECT_EQ(rgb.image.colorKey & 0xFFFF, 0xF81Fu);
}

TEST(ImageEntries, PaletteAndRgbPngsGiveTheSamePixels)
{
    const Bytes rgbSamples = {10, 20, 30, 200, 100, 50, 10, 20, 30, 0, 0, 0};
    const Bytes rgb = png(2, 2, PNG_COLOR_TYPE_RGB, rgbSamples);
    const Bytes palette
        = png(2, 2, PNG_COLOR_TYPE_PALETTE, {0, 1, 0, 2}, {10, 20, 30, 200, 100, 50, 0, 0, 0});
    for (int32_t format : {0, 1, 2}) {
        const Decoded a = decode(rgb, format), b = decode(palette, format);
        ASSERT_EQ(a.rc, 1);
        ASSERT_EQ(b.rc, 1);
        EXPECT_EQ(a.pixels, b.pixels) << "format " << format;
        EXPECT_EQ(a.image.hasColorKey, 0);
    }
    const Decoded bgra = decode(rgb, 1);
    EXPECT_EQ(bgra.pixels[3], 0xFF); // opaque
}

TEST(ImageEntries, BrokenAndUnknownData)
{
    const Bytes file = png(3, 2, PNG_COLOR_TYPE_RGB_ALPHA, kRGBA);
    const Bytes truncated(file.begin(), file.begin() + static_cast<long>(file.size() / 2));
    EXPECT_EQ(decode(truncated, 1).rc, 0);
    // Unknown signatures: no pixels, and the call says nothing failed.
    const Decoded unknown = decode({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, 1);
    EXPECT_EQ(unknown.rc, 1);
    EXPECT_TRUE(unknown.pixels.empty());
    // An image wider than the runtime's bitmaps is refused before its rows are read.
    EXPECT_EQ(decode(png(4096, 1, PNG_COLOR_TYPE_RGB, Bytes(4096 * 3, 7)), 1).rc, 1);
    EXPECT_EQ(decode(png(4097, 1, PNG_COLOR_TYPE_RGB, Bytes(4097 * 3, 7)), 1).rc, 0);
}

// A JPEG of 1 (grey), 3 (YCbCr from RGB) or 4 (CMYK) components.
Bytes jpeg(uint32_t width, uint32_t height, int components, const Bytes& samples)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr error{};
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + c.next_scanline * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

// libjpeg's own RGB of a JPEG.
Bytes referenceRGB(const Bytes& file)
{
    jpeg_decompress_struct d{};
    jpeg_error_mgr error{};
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    Bytes rgb(d.output_width * d.output_height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = rgb.data() + d.output_scanline * d.output_width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return rgb;
}

TEST(ImageEntries, JpegInBothFormats)
{
    // 3 x 2 colour and grey images of varied pixels.
    Bytes colour, grey;
    for (int i = 0; i < 6; ++i) {
        colour.insert(colour.end(), {uint8_t(40 * i), uint8_t(200 - 30 * i), uint8_t(17 * i + 5)});
        grey.push_back(uint8_t(30 + 40 * i));
    }
    for (const Bytes& file : {jpeg(3, 2, 3, colour), jpeg(3, 2, 1, grey)}) {
        const Bytes rgb = referenceRGB(file);
        const Decoded bgra = decode(file, 1);
        ASSERT_EQ(bgra.rc, 1);
        EXPECT_EQ(bgra.image.width, 3);
        ASSERT_EQ(bgra.pixels.size(), 24u); // rows of 12 bytes
        const Decoded rgb565 = decode(file, 0);
        ASSERT_EQ(rgb565.rc, 1);
        ASSERT_EQ(rgb565.pixels.size(), 16u); // rows of 8 bytes: 4 pixels
        for (size_t y = 0; y < 2; ++y)
            for (size_t x = 0; x < 3; ++x) {
                const uint8_t* p = &rgb[(y * 3 + x) * 3];
                const uint8_t* q = &bgra.pixels[(y * 3 + x) * 4];
                EXPECT_EQ((Bytes{q[0], q[1], q[2], q[3]}), (Bytes{p[2], p[1], p[0], 0xFF}));
                EXPECT_EQ(at16(rgb565.pixels, y * 4 + x),
                    (p[0] >> 3) << 11 | (p[1] >> 2) << 5 | (p[2] >> 3));
            }
    }
    // CMYK is refused; a cut stream or a bad one decodes to nothing.
    EXPECT_EQ(decode(jpeg(2, 2, 4, Bytes(16, 100)), 1).rc, 0);
    const Bytes file = jpeg(3, 2, 3, colour);
    EXPECT_EQ(decode(Bytes(file.begin(), file.begin() + 20), 1).rc, 0);
    EXPECT_EQ(decode({0xFF, 0xD8, 0xFF, 0xFF, 0x00}, 0).rc, 0);
}

TEST(ImageEntries, Zlib)
{
    const Bytes text(1000, 'z');
    Bytes packed(compressBound(text.size()));
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress(packed.data(), &packedSize, text.data(), text.size()), Z_OK);
    Bytes out(1000);
    uint32_t size = 1000;
    EXPECT_EQ(
        vzHALCompression_decodeZlib(nullptr, packed.data(), packedSize, out.data(), &size), 1);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(out, text);
    size = 999; // too small a destination
    EXPECT_EQ(
        vzHALCompression_decodeZlib(nullptr, packed.data(), packedSize, out.data(), &size), 0);
    EXPECT_EQ(size, 999u);
    size = 1000; // a cut stream
    EXPECT_EQ(
        vzHALCompression_decodeZlib(nullptr, packed.data(), packedSize / 2, out.data(), &size), 0);
}

} // namespace
