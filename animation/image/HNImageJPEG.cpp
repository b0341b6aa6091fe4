// JPEG decoding through the system's JPEG library, from memory, with library errors turned
// into a failed result and the scanlines converted into the runtime's pixel formats.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "HNBitmapDecode.h"
#include "HNImage.h"

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void errorExit(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void quietMessage(j_common_ptr, int) { }
void noOutput(j_common_ptr) { }

// Memory source over [data, end): everything is handed over at once; an empty rest suspends.
struct MemorySource {
    jpeg_source_mgr pub;
    const uint8_t* position;
    const uint8_t* end;
};

void initSource(j_decompress_ptr cinfo) { cinfo->src->bytes_in_buffer = 0; }

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (src->position >= src->end)
        return FALSE;
    src->pub.next_input_byte = src->position;
    src->pub.bytes_in_buffer = size_t(src->end - src->position);
    src->position = src->end;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long n)
{
    auto* src = reinterpret_cast<MemorySource*>(cinfo->src);
    if (n <= 0)
        return;
    if (size_t(n) > src->pub.bytes_in_buffer) {
        size_t beyond = size_t(n) - src->pub.bytes_in_buffer;
        size_t left = size_t(src->end - src->position);
        src->position += beyond < left ? beyond : left;
        src->pub.bytes_in_buffer = 0;
    } else {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= size_t(n);
    }
}

void termSource(j_decompress_ptr) { }

void pointSource(MemorySource* src, const uint8_t* data, uint32_t length)
{
    src->position = data;
    src->end = data + length;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

// The standard YCbCr-to-RGB conversion of JFIF files, in 16-bit fixed point: red and blue
// terms rounded per chroma value, the green term summed before its one rounding shift.
struct YccTables {
    int32_t crR[256], cbB[256], crG[256], cbG[256];
    YccTables()
    {
        constexpr int32_t half = 1 << 15;
        auto fix = [](double v) { return int32_t(v * 65536.0 + 0.5); };
        for (int32_t i = 0; i < 256; ++i) {
            const int32_t x = i - 128;
            crR[i] = (fix(1.40200) * x + half) >> 16;
            cbB[i] = (fix(1.77200) * x + half) >> 16;
            crG[i] = -fix(0.71414) * x;
            cbG[i] = -fix(0.34414) * x + half;
        }
    }
};
const YccTables kYcc;

inline uint8_t rangeLimit(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline void yccToRGB(const uint8_t* in, uint8_t* r, uint8_t* g, uint8_t* b)
{
    const int32_t y = in[0], cb = in[1], cr = in[2];
    *r = rangeLimit(y + kYcc.crR[cr]);
    *g = rangeLimit(y + ((kYcc.cbG[cb] + kYcc.crG[cr]) >> 16));
    *b = rangeLimit(y + kYcc.cbB[cb]);
}

inline void put565(uint8_t* out, uint8_t r, uint8_t g, uint8_t b)
{
    const uint16_t v = HN_packRGB565(r, g, b);
    out[0] = uint8_t(v);
    out[1] = uint8_t(v >> 8);
}

inline void putXRGB(uint8_t* out, uint8_t r, uint8_t g, uint8_t b)
{
    out[0] = b; // little-endian word 0xFFRRGGBB
    out[1] = g;
    out[2] = r;
    out[3] = 0xFF;
}

inline void putRGBX(uint8_t* out, uint8_t r, uint8_t g, uint8_t b)
{
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = 0xFF;
}

// Output colour spaces beyond the library's own: R5G6B5 words, 0xFFRRGGBB words, R, G, B, FF.
enum : int32_t { kOutRGB565 = 6, kOutXRGB8888 = 7, kOutRGBX8888 = 8 };

// One scanline of interleaved Y, Cb, Cr (or of grey samples) into the output pixels.
typedef void (*RowConverter)(const uint8_t* in, uint32_t width, uint8_t* out);

} // namespace

namespace {

// A scanline through one pixel writer, from Y, Cb, Cr triples or from grey samples.
template <uint32_t bytes, void (*put)(uint8_t*, uint8_t, uint8_t, uint8_t)>
void yccRow(const uint8_t* in, uint32_t width, uint8_t* out)
{
    for (uint32_t x = 0; x < width; ++x, in += 3, out += bytes) {
        uint8_t r, g, b;
        yccToRGB(in, &r, &g, &b);
        put(out, r, g, b);
    }
}

template <uint32_t bytes, void (*put)(uint8_t*, uint8_t, uint8_t, uint8_t)>
void grayRow(const uint8_t* in, uint32_t width, uint8_t* out)
{
    for (uint32_t x = 0; x < width; ++x, out += bytes)
        put(out, in[x], in[x], in[x]);
}

} // namespace

void ycc_rgb565_convert(const uint8_t* in, uint32_t width, uint8_t* out)
{
    yccRow<2, put565>(in, width, out);
}

void ycc_xrgb8888_convert(const uint8_t* in, uint32_t width, uint8_t* out)
{
    yccRow<4, putXRGB>(in, width, out);
}

void ycc_rgbx8888_be_convert(const uint8_t* in, uint32_t width, uint8_t* out)
{
    yccRow<4, putRGBX>(in, width, out);
}

void gray_rgb565_convert(const uint8_t* in, uint32_t width, uint8_t* out)
{
    grayRow<2, put565>(in, width, out);
}

void gray_xrgb8888_convert(const uint8_t* in, uint32_t width, uint8_t* out)
{
    grayRow<4, putXRGB>(in, width, out);
}

void gray_rgbx8888_be_convert(const uint8_t* in, uint32_t width, uint8_t* out)
{
    grayRow<4, putRGBX>(in, width, out);
}

namespace {

// The converter of an output colour space for a stream in YCbCr or grey.
RowConverter converterFor(int32_t space, bool gray)
{
    switch (space) {
    case kOutXRGB8888:
        return gray ? gray_xrgb8888_convert : ycc_xrgb8888_convert;
    case kOutRGBX8888:
        return gray ? gray_rgbx8888_be_convert : ycc_rgbx8888_be_convert;
    default:
        return gray ? gray_rgb565_convert : ycc_rgb565_convert;
    }
}

// Everything that must survive a longjmp lives here, outside the frame that calls setjmp.
struct Decode {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    MemorySource src;
    uint8_t* row = nullptr;
    bool created = false;
};

int32_t run(Decode* d, const HNImageData* req, HNDecodedImage* res)
{
    jpeg_decompress_struct* cinfo = &d->cinfo;
    cinfo->src = &d->src.pub;
    d->src.pub.init_source = initSource;
    d->src.pub.fill_input_buffer = fillInputBuffer;
    d->src.pub.skip_input_data = skipInputData;
    d->src.pub.resync_to_restart = jpeg_resync_to_restart;
    d->src.pub.term_source = termSource;

    int status;
    if (req->tablesFirst && req->tables && req->tablesLength > 0) {
        pointSource(&d->src, req->tables, uint32_t(req->tablesLength));
        jpeg_read_header(cinfo, FALSE); // tables only: ends at EOI and keeps the tables
        pointSource(&d->src, req->data, req->length);
        status = jpeg_read_header(cinfo, TRUE);
    } else {
        pointSource(&d->src, req->data, req->length);
        status = jpeg_read_header(cinfo, FALSE);
        if (status == JPEG_HEADER_TABLES_ONLY && req->tablesFirst) {
            // Go on right after the tables' EOI, with what the library has not consumed.
            const uint8_t* next = d->src.pub.next_input_byte;
            uint32_t left = uint32_t(d->src.pub.bytes_in_buffer);
            if (!next || left == 0)
                return 0;
            pointSource(&d->src, next, left);
            status = jpeg_read_header(cinfo, TRUE);
        }
    }
    if (status != JPEG_HEADER_OK)
        return 0;

    // The library delivers upsampled Y, Cb, Cr (or grey) scanlines; the runtime's converters
    // make the output pixels. Other colour spaces have no converter and are refused.
    bool gray;
    if (cinfo->jpeg_color_space == JCS_YCbCr) {
        cinfo->out_color_space = JCS_YCbCr;
        gray = false;
    } else if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
        cinfo->out_color_space = JCS_GRAYSCALE;
        gray = true;
    } else {
        return 0;
    }
    const int32_t space = req->format == kHNImageXRGB8888 ? kOutXRGB8888
        : req->format == kHNImageRGBX                     ? kOutRGBX8888
                                                          : kOutRGB565;
    const RowConverter convert = converterFor(space, gray);
    // Outputs are at most 14 bits wide; a larger header is refused before the library sets
    // up its (whole-image, for progressive streams) buffers.
    if (cinfo->image_width > 0x3FFF || cinfo->image_height > 0xFFFF)
        return 0;
    if (!jpeg_start_decompress(cinfo))
        return 0;
    const uint32_t width = cinfo->output_width, height = cinfo->output_height;
    const bool wide = space != kOutRGB565;
    const uint32_t rowBytes = wide ? (width & 0x3FFF) * 4 : ((width + 1) & ~1u) * 2;
    res->width = uint16_t(width);
    res->height = uint16_t(height);
    res->size = rowBytes * height;
    if (!req->allocator || width > 0x3FFF || height > 0xFFFF)
        return 0;
    res->pixels = req->allocator(req->allocatorData, res->size);
    if (!res->pixels)
        return 0;
    d->row = new (std::nothrow) uint8_t[size_t(width) * 3];
    if (!d->row)
        return 0;
    auto* out = static_cast<uint8_t*>(res->pixels);
    while (cinfo->output_scanline < height) {
        JSAMPROW rows[1] = {d->row};
        uint32_t line = cinfo->output_scanline;
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1)
            return 0;
        convert(d->row, width, out + size_t(line) * rowBytes);
    }
    jpeg_finish_decompress(cinfo);
    return 1;
}

} // namespace

int32_t hncb_DecodeImageJPEG(const HNImageData* request, HNDecodedImage* result)
{
    Decode* d = new (std::nothrow) Decode();
    if (!d)
        return 0;
    d->cinfo.err = jpeg_std_error(&d->err.pub);
    d->err.pub.error_exit = errorExit;
    d->err.pub.emit_message = quietMessage;
    d->err.pub.output_message = noOutput;
    int32_t ok = 0;
    if (setjmp(d->err.jump) == 0) {
        jpeg_create_decompress(&d->cinfo);
        d->created = true;
        // Bounded working memory: a stream claiming a huge progressive image fails instead
        // of making the library allocate and clear gigabytes.
        d->cinfo.mem->max_memory_to_use = 64L << 20;
        ok = run(d, request, result);
    }
    if (d->created)
        jpeg_destroy_decompress(&d->cinfo);
    delete[] d->row;
    delete d;
    return ok;
}
