// Compression entries of the host table. JPEG images are decoded by libjpeg a scanline at a time
// straight into the pixel buffer. PNG images are read whole by libpng without
// transforms and converted row by row into the pixel buffer the request's allocator gives:
// format 1 bytes B, G, R, A; format 2 bytes R, G, B, A with the rows bottom-up (GL textures);
// any other format RGB565, where an RGBA image gets the colour key 0xF81F for its fully
// transparent pixels.
#include "VzHalCompression.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "VzHost.h"
#include "zjx/base/byte_order.h"

namespace {

constexpr uint16_t kColorKey = 0xF81F;
constexpr png_uint_32 kMaxSide = 4096;

struct PngCursor {
    const uint8_t* at;
    const uint8_t* end;
};

void readData(png_structp png, png_bytep out, png_size_t n)
{
    auto* c = static_cast<PngCursor*>(png_get_io_ptr(png));
    if (static_cast<size_t>(c->end - c->at) < n)
        png_error(png, "read past the end of the data");
    std::memcpy(out, c->at, n);
    c->at += n;
}

// libpng reports through these; nothing is printed.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) { }

uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

int32_t decodePNG(const HNImageData* request, HNDecodedImage* out, bool colourKey)
{
    png_structp png
        = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (png == nullptr)
        return 0;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return 0;
    }
    PngCursor cursor{request->data, request->data + request->length};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_set_read_fn(png, &cursor, readData);
    // The runtime's bitmaps are at most 4096 pixels a side: a larger image is refused before
    // libpng allocates its rows.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info) * png_get_channels(png, info);
    const int32_t format = request->format;
    const uint32_t bytesPerPixel = format == 1 || format == 2 ? 4 : 2;
    const auto rowSize = static_cast<uint16_t>(width * bytesPerPixel);
    out->width = static_cast<uint16_t>(width);
    out->height = static_cast<uint16_t>(height);
    out->size = static_cast<uint32_t>(rowSize) * static_cast<uint16_t>(height);
    auto* pixels = request->allocator != nullptr
        ? static_cast<uint8_t*>(request->allocator(request->allocatorData, out->size))
        : nullptr;
    out->pixels = pixels;
    if (pixels == nullptr) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    const bool keyed = depth == 32 && format == 0 && colourKey;
    if (keyed) {
        out->hasColorKey = 1;
        out->colorKey = kColorKey;
    }
    png_colorp palette = nullptr;
    int paletteSize = 0;
    if (png_get_PLTE(png, info, &palette, &paletteSize) == 0)
        paletteSize = 0;
    png_bytepp rows = png_get_rows(png, info);
    // The rows the buffer holds (the 16-bit row size and height bound them).
    const uint32_t shownWidth = rowSize / bytesPerPixel;
    const uint16_t shownHeight = out->height;
    for (uint32_t n = 0; n < shownHeight && rows != nullptr; ++n) {
        const png_bytep src = rows[n];
        uint8_t* dst
            = pixels + static_cast<size_t>(format == 2 ? shownHeight - 1 - n : n) * rowSize;
        for (uint32_t x = 0; x < shownWidth; ++x) {
            uint8_t r, g, b, a = 0xFF;
            if (depth == 32) {
                r = src[4 * x], g = src[4 * x + 1], b = src[4 * x + 2], a = src[4 * x + 3];
            } else if (depth == 24) {
                r = src[3 * x], g = src[3 * x + 1], b = src[3 * x + 2];
            } else if (depth == 8 && palette != nullptr) {
                const int index = src[x];
                if (index >= paletteSize)
                    continue; // no such entry: the pixel is left as it is
                r = palette[index].red, g = palette[index].green, b = palette[index].blue;
            } else {
                continue; // other depths are not converted
            }
            if (format == 1) {
                dst[4 * x] = b, dst[4 * x + 1] = g, dst[4 * x + 2] = r, dst[4 * x + 3] = a;
            } else if (format == 2) {
                dst[4 * x] = r, dst[4 * x + 1] = g, dst[4 * x + 2] = b, dst[4 * x + 3] = a;
            } else {
                zjx::store_le16(dst + 2 * x, keyed && a == 0 ? kColorKey : rgb565(r, g, b));
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return 1;
}

// libjpeg's errors end the decode (never the process), silently.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void jpegQuiet(j_common_ptr) { }

// JPEG: format 1 as bytes B, G, R, 0xFF; any other format RGB565 with rows padded to an even
// number of pixels. Only YCbCr and greyscale images decode.
int32_t decodeJPEG(const HNImageData* request, HNDecodedImage* out)
{
    VZ_LOGV("################### compression_decodeImageJPEG ########################\n");
    jpeg_decompress_struct cinfo{};
    JpegError error{};
    cinfo.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpegErrorExit;
    error.mgr.output_message = jpegQuiet;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    if (request->tablesFirst != 0) {
        // The tables come first: separately, or as a tables-only stream ahead of the image.
        if (request->tables != nullptr && request->tablesLength > 0) {
            jpeg_mem_src(
                &cinfo, request->tables, static_cast<unsigned long>(request->tablesLength));
            (void)jpeg_read_header(&cinfo, FALSE);
            jpeg_mem_src(&cinfo, request->data, request->length);
        } else {
            jpeg_mem_src(&cinfo, request->data, request->length);
            (void)jpeg_read_header(&cinfo, FALSE);
        }
    } else {
        jpeg_mem_src(&cinfo, request->data, request->length);
    }
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    const bool ycc = cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == 3;
    if (!ycc && cinfo.jpeg_color_space != JCS_GRAYSCALE) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    const bool bgra = request->format == 1;
    cinfo.out_color_space = bgra ? JCS_EXT_BGRA : JCS_RGB565;
    cinfo.dither_mode = JDITHER_NONE;
    cinfo.scale_num = cinfo.scale_denom = 1;
    jpeg_calc_output_dimensions(&cinfo);
    const uint32_t width = cinfo.output_width, height = cinfo.output_height;
    if (width > kMaxSide || height > kMaxSide) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    const auto rowSize = static_cast<uint16_t>(bgra ? width * 4 : ((width + 1) & ~1u) * 2);
    out->width = static_cast<uint16_t>(width);
    out->height = static_cast<uint16_t>(height);
    out->size = static_cast<uint32_t>(rowSize) * out->height;
    auto* pixels = request->allocator != nullptr
        ? static_cast<uint8_t*>(request->allocator(request->allocatorData, out->size))
        : nullptr;
    out->pixels = pixels;
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return 0;
    }
    (void)jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + static_cast<size_t>(cinfo.output_scanline) * rowSize;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break; // the data ran out: the rest stays as it is
    }
    (void)jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 1;
}

} // namespace

int32_t vzHALCompression_decodeZlib(
    void* user, const uint8_t* source, uint32_t length, uint8_t* destination, uint32_t* size)
{
    if (source == nullptr || destination == nullptr || size == nullptr)
        return 0;
    z_stream z{};
    z.opaque = user;
    if (inflateInit(&z) != Z_OK)
        return 0;
    z.next_in = const_cast<Bytef*>(source);
    z.avail_in = length;
    z.next_out = destination;
    z.avail_out = *size;
    const int rc = inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    inflateEnd(&z);
    // A destination too small leaves the stream unfinished: that is a failure.
    if (rc != Z_STREAM_END)
        return 0;
    *size = static_cast<uint32_t>(produced);
    return 1;
}

int32_t vzHALCompression_decodeImage(void*, const HNImageData* request, HNDecodedImage* out)
{
    VZ_LOGV("################### compression_decodeImage ########################\n");
    if (request == nullptr || out == nullptr || request->data == nullptr)
        return 0;
    const uint8_t* d = request->data;
    if (request->length >= 2 && d[0] == 0xFF && d[1] == 0xD8)
        return decodeJPEG(request, out);
    if (request->length >= 8 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G')
        return decodePNG(request, out, true);
    VZ_LOGV("################### compression_decodeImage FALSE ########################\n");
    return 1;
}
