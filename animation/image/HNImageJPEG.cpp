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

void convertRow(const uint8_t* in, bool gray, uint32_t width, int32_t format, uint8_t* out)
{
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t r, g, b;
        if (gray) {
            r = g = b = in[x];
        } else {
            r = in[x * 3];
            g = in[x * 3 + 1];
            b = in[x * 3 + 2];
        }
        if (format == kHNImageXRGB8888) {
            out[x * 4] = uint8_t(b);
            out[x * 4 + 1] = uint8_t(g);
            out[x * 4 + 2] = uint8_t(r);
            out[x * 4 + 3] = 0xFF;
        } else if (format == kHNImageRGBX) {
            out[x * 4] = uint8_t(r);
            out[x * 4 + 1] = uint8_t(g);
            out[x * 4 + 2] = uint8_t(b);
            out[x * 4 + 3] = 0xFF;
        } else {
            uint16_t v = HN_packRGB565(r, g, b);
            out[x * 2] = uint8_t(v);
            out[x * 2 + 1] = uint8_t(v >> 8);
        }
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

    bool gray;
    if (cinfo->jpeg_color_space == JCS_YCbCr || cinfo->jpeg_color_space == JCS_RGB) {
        cinfo->out_color_space = JCS_RGB;
        gray = false;
    } else if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
        cinfo->out_color_space = JCS_GRAYSCALE;
        gray = true;
    } else {
        return 0;
    }
    // Outputs are at most 14 bits wide; a larger header is refused before the library sets
    // up its (whole-image, for progressive streams) buffers.
    if (cinfo->image_width > 0x3FFF || cinfo->image_height > 0xFFFF)
        return 0;
    if (!jpeg_start_decompress(cinfo))
        return 0;
    const uint32_t width = cinfo->output_width, height = cinfo->output_height;
    const bool wide = req->format == kHNImageXRGB8888 || req->format == kHNImageRGBX;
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
        convertRow(d->row, gray, width, req->format, out + size_t(line) * rowBytes);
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
