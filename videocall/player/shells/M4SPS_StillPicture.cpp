// The still-picture shell over Debian's picture libraries: libjpeg (62) for JPEG, decoded to
// R, G, B and converted to planar YUV 4:2:0 by the player's converter; giflib for GIF, one
// frame per decode; libgd for WBMP; libpng for PNG, whose raw rows are converted here into
// B, G, R with white reserved for transparent pixels. Every size a header claims is checked
// against the shell's limits before anything is allocated for it, and each library reads only
// the caller's bytes.
#include "M4SPS_StillPicture.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gd.h>
#include <gif_lib.h>
#include <jpeglib.h>

#include <jerror.h>
#include <png.h>

#include "M4OSA_Memory.h"
#include "M4VIFI_Feature.h"
#include "zjx/base/byte_order.h"

namespace {

constexpr M4OSA_CoreID kSpsComponent = 336;
constexpr M4OSA_UInt32 kStripeRows = 16;

bool size_allowed(M4OSA_UInt32 w, M4OSA_UInt32 h)
{
    return w > 0 && h > 0 && w <= M4SPS_MAX_SIDE && h <= M4SPS_MAX_SIDE
        && uint64_t(w) * h <= M4SPS_MAX_PIXELS;
}

// ---- GIF ----------------------------------------------------------------------------------

struct GifSource {
    const M4OSA_UInt8* data;
    M4OSA_UInt32 size;
    M4OSA_UInt32 position;
};

int gif_read(GifFileType* gif, GifByteType* to, int length)
{
    auto* s = static_cast<GifSource*>(gif->UserData);
    const M4OSA_UInt32 left = s->size - s->position;
    const M4OSA_UInt32 n = length < 0 ? 0 : std::min<M4OSA_UInt32>(M4OSA_UInt32(length), left);
    std::memcpy(to, s->data + s->position, n);
    s->position += n;
    return int(n);
}

struct GifFrame {
    M4OSA_UInt32 left, top, width, height, delay, disposal;
    int transparent; // colour index, -1 none
};

} // namespace

struct M4SPS_Context {
    M4OSA_UInt32 type;
    M4OSA_UInt32 width, height;
    M4OSA_UInt32 outputWidth, outputHeight;
    M4OSA_UInt8* outputBuffer;
    M4OSA_UInt16 downsampling;
    M4OSA_UInt32 state; // 1 created, 2 decoded, 3 thumbnail decoded
    // JPEG by stripes: the mode, the next stripe's first row, and the rows of the picture from
    // the last stripe decoded on that the conversions have still to give; the chunk setting.
    M4OSA_UInt16 stripeMode;
    M4OSA_UInt32 stripeNext;
    M4OSA_UInt32 stripeRemaining;
    M4OSA_UInt16 chunk;
    bool quartered; // the remembered size is the down-sampled one
    // GIF: the file open on the caller's picture, the frames it has and the next one to give.
    GifFileType* gif;
    GifSource gifSource;
    M4OSA_UInt32 gifFrames;
    M4OSA_UInt32 gifNext;
    // PNG: the error of the last library call, and the reader's position in the picture.
    M4OSA_ERR pngError;
    const M4OSA_UInt8* pngData;
    M4OSA_UInt32 pngSize;
    M4OSA_UInt32 pngPosition;
};

namespace {

void gif_close(M4SPS_Context* c)
{
    if (c->gif) {
        int error = 0;
        (void)DGifCloseFile(c->gif, &error);
        c->gif = nullptr;
    }
}

M4OSA_ERR gif_error(int error)
{
    return error == D_GIF_ERR_NOT_ENOUGH_MEM ? M4ERR_SPS_ALLOC : M4ERR_SPS_BAD_PICTURE;
}

M4OSA_ERR gif_open(M4SPS_Context* c, const M4SPS_PictureData* p)
{
    gif_close(c);
    c->gifSource = GifSource{p->data, p->size, 0};
    int error = 0;
    c->gif = DGifOpen(&c->gifSource, gif_read, &error);
    if (!c->gif)
        return gif_error(error);
    return M4NO_ERROR;
}

// Reads up to the next image: its descriptor, and the graphics control in front of it. False
// at the end of the file (or on a read error, in *err).
bool gif_next_image(M4SPS_Context* c, GifFrame* f, M4OSA_ERR* err)
{
    *f = GifFrame{0, 0, 0, 0, 0, 0, -1};
    *err = M4NO_ERROR;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(c->gif, &record) == GIF_ERROR) {
            *err = gif_error(c->gif->Error);
            return false;
        }
        if (record == TERMINATE_RECORD_TYPE)
            return false;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(c->gif, &code, &block) == GIF_ERROR) {
                *err = gif_error(c->gif->Error);
                return false;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock g;
                if (DGifExtensionToGCB(block[0], block + 1, &g) == GIF_OK) {
                    f->delay = M4OSA_UInt32(g.DelayTime);
                    f->disposal = M4OSA_UInt32(g.DisposalMode);
                    f->transparent = g.TransparentColor;
                }
            }
            while (block) {
                if (DGifGetExtensionNext(c->gif, &block) == GIF_ERROR) {
                    *err = gif_error(c->gif->Error);
                    return false;
                }
            }
            continue;
        }
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(c->gif) == GIF_ERROR) {
                *err = gif_error(c->gif->Error);
                return false;
            }
            const GifImageDesc& d = c->gif->Image;
            f->left = M4OSA_UInt32(d.Left);
            f->top = M4OSA_UInt32(d.Top);
            f->width = M4OSA_UInt32(d.Width);
            f->height = M4OSA_UInt32(d.Height);
            return true;
        }
    }
}

// Passes over the coded data of the image just described.
M4OSA_ERR gif_skip_image(M4SPS_Context* c)
{
    int size = 0;
    GifByteType* block = nullptr;
    if (DGifGetCode(c->gif, &size, &block) == GIF_ERROR)
        return gif_error(c->gif->Error);
    while (block) {
        if (DGifGetCodeNext(c->gif, &block) == GIF_ERROR)
            return gif_error(c->gif->Error);
    }
    return M4NO_ERROR;
}

// The number of images, counted once without decoding them; the file is left closed.
M4OSA_ERR gif_count(M4SPS_Context* c, const M4SPS_PictureData* p, M4OSA_UInt32* count)
{
    M4OSA_ERR err = gif_open(c, p);
    if (err != M4NO_ERROR)
        return err;
    M4OSA_UInt32 n = 0;
    GifFrame f;
    while (gif_next_image(c, &f, &err)) {
        ++n;
        err = gif_skip_image(c);
        if (err != M4NO_ERROR)
            break;
    }
    gif_close(c);
    if (err == M4NO_ERROR && n == 0)
        err = M4ERR_SPS_BAD_PICTURE;
    *count = n;
    return err;
}

// The next frame into the caller's buffer as B, G, R of its own size; after the last one the
// next decode starts again from the first.
M4OSA_ERR gif_decode(M4SPS_Context* c, const M4SPS_PictureData* p, M4SPS_OutputDescriptor* out)
{
    M4OSA_ERR err = M4NO_ERROR;
    if (c->gifFrames == 0) {
        err = gif_count(c, p, &c->gifFrames);
        if (err != M4NO_ERROR)
            return err;
    }
    if (!c->gif || c->gifNext == 0) {
        err = gif_open(c, p);
        if (err != M4NO_ERROR)
            return err;
        c->gifNext = 0;
    }
    GifFrame f;
    if (!gif_next_image(c, &f, &err)) {
        gif_close(c);
        c->gifNext = 0;
        return err != M4NO_ERROR ? err : M4ERR_SPS_BAD_PICTURE;
    }
    const ColorMapObject* map = c->gif->Image.ColorMap ? c->gif->Image.ColorMap : c->gif->SColorMap;
    const bool interlaced = c->gif->Image.Interlace;
    // A frame reaching out of the picture would write past the caller's buffer.
    const bool inside = uint64_t(f.left) + f.width <= uint64_t(c->gif->SWidth)
        && uint64_t(f.top) + f.height <= uint64_t(c->gif->SHeight);
    if (!size_allowed(f.width, f.height) || !inside || !map) {
        gif_close(c);
        c->gifNext = 0;
        return M4ERR_SPS_BAD_PICTURE;
    }
    auto* line = static_cast<GifPixelType*>(M4OSA_malloc(f.width, kSpsComponent, "GIF line"));
    if (!line)
        return M4ERR_SPS_ALLOC;
    bool transparent = false;
    // Rows come in the file's order: the four passes of an interlaced image.
    static constexpr M4OSA_UInt32 kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = interlaced ? 4 : 1;
    for (int pass = 0; pass < passes && err == M4NO_ERROR; ++pass) {
        const M4OSA_UInt32 start = interlaced ? kStart[pass] : 0;
        const M4OSA_UInt32 step = interlaced ? kStep[pass] : 1;
        for (M4OSA_UInt32 y = start; y < f.height; y += step) {
            if (DGifGetLine(c->gif, line, int(f.width)) == GIF_ERROR) {
                err = gif_error(c->gif->Error);
                break;
            }
            M4OSA_UInt8* o = out->buffer + size_t(y) * f.width * 3;
            for (M4OSA_UInt32 x = 0; x < f.width; ++x) {
                const int index = line[x];
                if (index == f.transparent) {
                    o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = 255;
                    transparent = true;
                } else if (index < map->ColorCount) {
                    o[3 * x] = map->Colors[index].Blue;
                    o[3 * x + 1] = map->Colors[index].Green;
                    o[3 * x + 2] = map->Colors[index].Red;
                } else {
                    o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = 0; // no such colour
                }
            }
        }
    }
    M4OSA_free(line);
    out->outputFormat = 1;
    out->left = f.left;
    out->top = f.top;
    out->width = f.width;
    out->height = f.height;
    out->delay = f.delay;
    out->disposal = f.disposal == DISPOSE_BACKGROUND ? 1 : f.disposal == DISPOSE_PREVIOUS ? 2 : 0;
    out->transparency = transparent || f.transparent >= 0;
    const GifColorType bg
        = c->gif->SColorMap && c->gif->SBackGroundColor < c->gif->SColorMap->ColorCount
        ? c->gif->SColorMap->Colors[c->gif->SBackGroundColor]
        : GifColorType{0, 0, 0};
    out->backgroundColour = M4OSA_UInt32(bg.Red) << 24 | M4OSA_UInt32(bg.Green) << 16
        | M4OSA_UInt32(bg.Blue) << 8 | 0xFF;
    if (err != M4NO_ERROR) {
        gif_close(c);
        c->gifNext = 0;
        return err;
    }
    ++c->gifNext;
    out->lastFrame = c->gifNext >= c->gifFrames;
    if (out->lastFrame) {
        gif_close(c);
        c->gifNext = 0;
    }
    return M4NO_ERROR;
}

M4OSA_ERR gif_size(M4SPS_Context* c, const M4SPS_PictureData* p, M4OSA_UInt32* w, M4OSA_UInt32* h)
{
    GifSource source{p->data, p->size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, gif_read, &error);
    if (!gif)
        return gif_error(error);
    *w = M4OSA_UInt32(gif->SWidth);
    *h = M4OSA_UInt32(gif->SHeight);
    (void)DGifCloseFile(gif, &error);
    (void)c;
    return size_allowed(*w, *h) ? M4NO_ERROR : M4ERR_SPS_BAD_PICTURE;
}

// ---- WBMP ---------------------------------------------------------------------------------

// A multi-byte integer of the WBMP header: seven bits a byte, the top bit set on all but the
// last; at most four bytes here.
bool wbmp_number(const M4SPS_PictureData* p, M4OSA_UInt32* at, M4OSA_UInt32* value)
{
    M4OSA_UInt32 v = 0;
    for (int i = 0; i < 4; ++i) {
        if (*at >= p->size)
            return false;
        const M4OSA_UInt8 b = p->data[(*at)++];
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *value = v;
            return true;
        }
    }
    return false;
}

// Type 0 (no extension headers); the size it claims, and whether its rows are all there.
M4OSA_ERR wbmp_header(const M4SPS_PictureData* p, M4OSA_UInt32* w, M4OSA_UInt32* h)
{
    M4OSA_UInt32 at = 0, type = 1, fix = 1;
    if (!p->data || !wbmp_number(p, &at, &type) || type != 0 || at >= p->size)
        return M4ERR_SPS_BAD_PICTURE;
    fix = p->data[at++];
    if (fix != 0 || !wbmp_number(p, &at, w) || !wbmp_number(p, &at, h))
        return M4ERR_SPS_BAD_PICTURE;
    if (!size_allowed(*w, *h))
        return M4ERR_SPS_BAD_PICTURE;
    if (uint64_t(p->size - at) < uint64_t((*w + 7) / 8) * *h)
        return M4ERR_SPS_BAD_PICTURE; // rows missing
    return M4NO_ERROR;
}

M4OSA_ERR wbmp_decode(const M4SPS_PictureData* p, M4SPS_OutputDescriptor* out)
{
    M4OSA_UInt32 w = 0, h = 0;
    const M4OSA_ERR err = wbmp_header(p, &w, &h);
    if (err != M4NO_ERROR)
        return err;
    gdImagePtr image = gdImageCreateFromWBMPPtr(int(p->size), const_cast<M4OSA_UInt8*>(p->data));
    if (!image)
        return M4ERR_SPS_BAD_PICTURE;
    if (M4OSA_UInt32(gdImageSX(image)) != w || M4OSA_UInt32(gdImageSY(image)) != h) {
        gdImageDestroy(image);
        return M4ERR_SPS_BAD_PICTURE;
    }
    for (M4OSA_UInt32 y = 0; y < h; ++y) {
        M4OSA_UInt8* o = out->buffer + size_t(y) * w * 3;
        for (M4OSA_UInt32 x = 0; x < w; ++x) {
            const int colour = gdImageGetPixel(image, int(x), int(y));
            o[3 * x] = M4OSA_UInt8(gdImageBlue(image, colour));
            o[3 * x + 1] = M4OSA_UInt8(gdImageGreen(image, colour));
            o[3 * x + 2] = M4OSA_UInt8(gdImageRed(image, colour));
        }
    }
    gdImageDestroy(image);
    out->outputFormat = 1;
    out->lastFrame = 1;
    return M4NO_ERROR;
}

// ---- JPEG ---------------------------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf exit;
    bool truncated;
};

[[noreturn]] void jpeg_fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->exit, 1);
}

void jpeg_message(j_common_ptr info, int level)
{
    auto* e = reinterpret_cast<JpegError*>(info->err);
    // A picture that ends early is filled in by the library: it was not read whole.
    if (level < 0 && e->manager.msg_code == JWRN_JPEG_EOF)
        e->truncated = true;
}

void jpeg_silent(j_common_ptr) { }

// The picture's header read into info. The libraries' state lives on the caller's stack: the
// caller sets the exit before calling.
void jpeg_start(jpeg_decompress_struct* info, JpegError* e, const M4SPS_PictureData* p)
{
    info->err = jpeg_std_error(&e->manager);
    e->manager.error_exit = jpeg_fail;
    e->manager.emit_message = jpeg_message;
    e->manager.output_message = jpeg_silent;
    e->truncated = false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, p->data, p->size);
    (void)jpeg_read_header(info, TRUE);
}

M4OSA_ERR jpeg_size(const M4SPS_PictureData* p, M4OSA_UInt32* w, M4OSA_UInt32* h)
{
    if (!p->data || p->size == 0)
        return M4ERR_SPS_BAD_PICTURE;
    jpeg_decompress_struct info;
    JpegError e;
    if (setjmp(e.exit)) {
        jpeg_destroy_decompress(&info);
        return M4ERR_SPS_BAD_PICTURE;
    }
    jpeg_start(&info, &e, p);
    *w = info.image_width;
    *h = info.image_height;
    jpeg_destroy_decompress(&info);
    return size_allowed(*w, *h) ? M4NO_ERROR : M4ERR_SPS_BAD_PICTURE;
}

// Rows first to first + rows of the picture decoded to R, G, B (scaled down to a quarter when
// asked), then converted into the W by (rows rounded down to even) planes at buffer, U behind
// W * planeRows luma bytes and V behind a quarter of that.
struct JpegJob {
    const M4SPS_PictureData* picture;
    bool quarter;
    M4OSA_UInt8* buffer;
    M4OSA_UInt32 W;
    M4OSA_UInt32 first;
    M4OSA_UInt32 rows;
    M4OSA_UInt32 planeRows;
};

M4OSA_ERR jpeg_decode(const JpegJob& job)
{
    const M4SPS_PictureData* p = job.picture;
    if (!p->data || p->size == 0)
        return M4ERR_SPS_BAD_PICTURE;
    const M4OSA_UInt32 W = job.W, R = job.rows & ~1u, end = job.first + job.rows;
    jpeg_decompress_struct info;
    JpegError e;
    M4OSA_UInt8* volatile rgb = nullptr;
    if (setjmp(e.exit)) {
        jpeg_destroy_decompress(&info);
        M4OSA_free(rgb);
        return M4ERR_SPS_BAD_PICTURE;
    }
    jpeg_start(&info, &e, p);
    if (!size_allowed(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return M4ERR_SPS_BAD_PICTURE;
    }
    info.out_color_space = JCS_RGB;
    if (job.quarter) {
        info.scale_num = 1;
        info.scale_denom = 4;
    }
    (void)jpeg_start_decompress(&info);
    const M4OSA_UInt32 width = info.output_width, height = info.output_height;
    if (width < W || height < end) {
        jpeg_destroy_decompress(&info);
        return M4ERR_SPS_BAD_PICTURE;
    }
    rgb = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(width * 3 * std::max(job.rows, 1u), kSpsComponent, "JPEG decoder alloc"));
    if (!rgb) {
        jpeg_destroy_decompress(&info);
        return M4ERR_SPS_ALLOC;
    }
    // The rows above the stripe are decoded into the first row's place and dropped.
    while (info.output_scanline < end) {
        const M4OSA_UInt32 at
            = info.output_scanline < job.first ? 0 : info.output_scanline - job.first;
        JSAMPROW row = rgb + size_t(at) * width * 3;
        (void)jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    M4OSA_ERR err = e.truncated ? M4ERR_SPS_BAD_PICTURE : M4NO_ERROR;
    if (err == M4NO_ERROR && W > 0 && R > 0) {
        M4VIFI_ImagePlane in{W, R, 0, width * 3, rgb};
        M4OSA_UInt8* u = job.buffer + size_t(W) * job.planeRows;
        M4VIFI_ImagePlane planes[3] = {{W, R, 0, W, job.buffer}, {W / 2, R / 2, 0, W / 2, u},
            {W / 2, R / 2, 0, W / 2, u + size_t(W) * job.planeRows / 4}};
        err = M4VIFI_RGB24toYUV420(nullptr, &in, planes);
    }
    M4OSA_free(rgb);
    return err;
}

// ---- EXIF ---------------------------------------------------------------------------------

// The EXIF block of a JPEG picture (its first APP1 segment marked "Exif"), read in place: every
// offset it holds is checked against the block before it is followed, and every text is handed
// out only when it ends (with its zero) inside the block.
struct ExifBlock {
    const M4OSA_UInt8* tiff = nullptr;
    M4OSA_UInt32 size = 0;
    bool big = false;
    M4OSA_UInt32 u16(M4OSA_UInt32 at) const
    {
        return big ? zjx::load_be16(tiff + at) : zjx::load_le16(tiff + at);
    }
    M4OSA_UInt32 u32(M4OSA_UInt32 at) const
    {
        return big ? zjx::load_be32(tiff + at) : zjx::load_le32(tiff + at);
    }
};

struct ExifValues {
    M4OSA_UInt32 pixelWidth = 0, pixelHeight = 0;
    const char* text[8] = {};
    M4OSA_UInt32 orientation = 0;
    M4OSA_UInt32 thumbnailOffset = 0, thumbnailLength = 0;
    bool hasThumbnailOffset = false;
};

// The texts in the order of the info record: DateTimeOriginal, DateTime, ImageDescription,
// Make, Model, Software, Artist, Copyright.
constexpr M4OSA_UInt32 kExifTextTags[8] = {36867, 306, 270, 271, 272, 305, 315, 33432};

bool exif_find(const M4SPS_PictureData* p, ExifBlock* b)
{
    const M4OSA_UInt8* d = p->data;
    const M4OSA_UInt32 n = p->size;
    if (!d || n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return false;
    M4OSA_UInt32 at = 2;
    while (at + 4 <= n) {
        if (d[at] != 0xFF)
            return false;
        const M4OSA_UInt8 marker = d[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return false; // the picture data starts: no EXIF block before it
        const M4OSA_UInt32 length = zjx::load_be16(d + at + 2);
        if (length < 2 || length > n - at - 2)
            return false;
        if (marker == 0xE1 && length >= 2 + 6 + 8 && std::memcmp(d + at + 4, "Exif\0\0", 6) == 0) {
            b->tiff = d + at + 10;
            b->size = length - 8;
            if (b->tiff[0] == 'M' && b->tiff[1] == 'M')
                b->big = true;
            else if (b->tiff[0] != 'I' || b->tiff[1] != 'I')
                return false;
            return b->u16(2) == 42;
        }
        at += 2 + length;
    }
    return false;
}

// A SHORT or LONG entry's first value.
bool exif_number(const ExifBlock& b, M4OSA_UInt32 entry, M4OSA_UInt32* value)
{
    const M4OSA_UInt32 type = b.u16(entry + 2);
    if (b.u32(entry + 4) < 1)
        return false;
    if (type == 3)
        *value = b.u16(entry + 8);
    else if (type == 4)
        *value = b.u32(entry + 8);
    else
        return false;
    return true;
}

const char* exif_text(const ExifBlock& b, M4OSA_UInt32 entry)
{
    if (b.u16(entry + 2) != 2)
        return nullptr;
    const M4OSA_UInt32 count = b.u32(entry + 4);
    if (count == 0)
        return nullptr;
    M4OSA_UInt32 at = entry + 8;
    if (count > 4) {
        at = b.u32(entry + 8);
        if (at > b.size || count > b.size - at)
            return nullptr;
    }
    const auto* text = reinterpret_cast<const char*>(b.tiff + at);
    return std::memchr(text, 0, count) ? text : nullptr;
}

// One directory's entries; kind 0 the picture's (with the EXIF directory's pointer and the
// offset of the next directory), 1 the EXIF directory, 2 the thumbnail's.
bool exif_directory(const ExifBlock& b, M4OSA_UInt32 at, int kind, ExifValues* v,
    M4OSA_UInt32* exifAt, M4OSA_UInt32* nextAt)
{
    if (at < 8 || at > b.size || b.size - at < 2)
        return false;
    const M4OSA_UInt32 count = b.u16(at);
    if ((b.size - at - 2) / 12 < count)
        return false;
    for (M4OSA_UInt32 i = 0; i < count; ++i) {
        const M4OSA_UInt32 e = at + 2 + 12 * i;
        const M4OSA_UInt32 tag = b.u16(e);
        M4OSA_UInt32 number = 0;
        if (kind == 2) {
            if (tag == 513 && exif_number(b, e, &number)) {
                v->thumbnailOffset = number;
                v->hasThumbnailOffset = true;
            } else if (tag == 514 && exif_number(b, e, &number))
                v->thumbnailLength = number;
            continue;
        }
        for (M4OSA_UInt32 k = 0; k < 8; ++k)
            if (tag == kExifTextTags[k] && !v->text[k])
                v->text[k] = exif_text(b, e);
        if (kind == 0 && tag == 274 && exif_number(b, e, &number))
            v->orientation = number;
        else if (kind == 0 && tag == 34665 && exif_number(b, e, &number))
            *exifAt = number;
        else if (kind == 1 && tag == 40962 && exif_number(b, e, &number))
            v->pixelWidth = number;
        else if (kind == 1 && tag == 40963 && exif_number(b, e, &number))
            v->pixelHeight = number;
    }
    const M4OSA_UInt32 tail = at + 2 + 12 * count;
    if (nextAt && b.size - tail >= 4)
        *nextAt = b.u32(tail);
    return true;
}

// The block's values; false when the picture has no readable EXIF block.
bool exif_read(const M4SPS_PictureData* p, ExifBlock* b, ExifValues* v)
{
    if (!exif_find(p, b))
        return false;
    M4OSA_UInt32 exifAt = 0, nextAt = 0;
    if (!exif_directory(*b, b->u32(4), 0, v, &exifAt, &nextAt))
        return false;
    if (exifAt)
        (void)exif_directory(*b, exifAt, 1, v, nullptr, nullptr);
    if (nextAt)
        (void)exif_directory(*b, nextAt, 2, v, nullptr, nullptr);
    return true;
}

// The thumbnail's JPEG stream inside the caller's picture.
bool exif_thumbnail(const ExifBlock& b, const ExifValues& v, M4SPS_PictureData* thumbnail)
{
    if (!v.hasThumbnailOffset || v.thumbnailLength == 0 || v.thumbnailOffset > b.size
        || v.thumbnailLength > b.size - v.thumbnailOffset)
        return false;
    *thumbnail = {b.tiff + v.thumbnailOffset, v.thumbnailLength};
    return true;
}

// ---- PNG ----------------------------------------------------------------------------------

M4SPS_Context* png_owner(png_structp png)
{
    return static_cast<M4SPS_Context*>(png_get_error_ptr(png));
}

void png_on_error(png_structp png, png_const_charp)
{
    png_owner(png)->pngError = M4ERR_SPS_BAD_PICTURE;
    png_longjmp(png, 1);
}

void png_on_warning(png_structp png, png_const_charp) { png_owner(png)->pngError = M4NO_ERROR; }

png_voidp png_on_malloc(png_structp, png_alloc_size_t size)
{
    return size > 0xFFFFFFFFu
        ? nullptr
        : M4OSA_malloc(M4OSA_UInt32(size), kSpsComponent, "the png decoder allocation in SPS");
}

void png_on_free(png_structp, png_voidp block) { M4OSA_free(block); }

// Reads from the caller's picture; a read past its end is an error of the picture.
void png_on_read(png_structp png, png_bytep to, size_t length)
{
    M4SPS_Context* c = static_cast<M4SPS_Context*>(png_get_io_ptr(png));
    if (!c->pngData) {
        c->pngError = M4ERR_SPS_STATE;
        png_longjmp(png, 1);
    }
    if (length > c->pngSize - c->pngPosition) {
        c->pngError = M4ERR_SPS_BAD_PICTURE;
        png_longjmp(png, 1);
    }
    std::memcpy(to, c->pngData + c->pngPosition, length);
    c->pngPosition += M4OSA_UInt32(length);
}

// One PNG session over the picture, made for a size query or a decode and gone after it.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReader()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void put_bgr(M4OSA_UInt8* o, M4OSA_UInt8 r, M4OSA_UInt8 g, M4OSA_UInt8 b, bool transparent)
{
    if (transparent) {
        o[0] = o[1] = o[2] = 255;
        return;
    }
    o[0] = (r & g & b) == 255 ? 254 : b; // opaque white stays apart from transparency
    o[1] = g;
    o[2] = r;
}

// One raw (un-filtered, untransformed) row of the picture into the caller's B, G, R row.
void png_convert_row(const png_byte* in, M4OSA_UInt8* out, M4OSA_UInt32 width, int type, int depth,
    const png_color_16* key, const M4OSA_UInt32* palette, int paletteSize)
{
    for (M4OSA_UInt32 x = 0; x < width; ++x) {
        M4OSA_UInt8* o = out + 3 * x;
        switch (type) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE: {
            M4OSA_UInt32 sample = 0;
            if (depth == 16)
                sample = zjx::load_be16(in + 2 * x);
            else if (depth == 8)
                sample = in[x];
            else {
                const M4OSA_UInt32 bit = x * M4OSA_UInt32(depth);
                sample = (in[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
            }
            if (type == PNG_COLOR_TYPE_PALETTE) {
                const M4OSA_UInt32 e = int(sample) < paletteSize ? palette[sample] : 0;
                o[0] = M4OSA_UInt8(e);
                o[1] = M4OSA_UInt8(e >> 8);
                o[2] = M4OSA_UInt8(e >> 16);
                break;
            }
            M4OSA_UInt8 v = 0;
            bool transparent = false;
            if (depth == 16) {
                v = M4OSA_UInt8(sample >> 8);
                transparent = key && key->gray == sample;
            } else {
                const M4OSA_UInt32 scale = depth == 8 ? 1 : 255 / ((1u << depth) - 1);
                v = M4OSA_UInt8(sample * scale);
                transparent = key && M4OSA_UInt16(key->gray * scale) == v;
            }
            put_bgr(o, v, v, v, transparent);
            break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            if (depth == 16)
                put_bgr(o, in[4 * x], in[4 * x], in[4 * x], zjx::load_be16(in + 4 * x + 2) == 0);
            else
                put_bgr(o, in[2 * x], in[2 * x], in[2 * x], in[2 * x + 1] == 0);
            break;
        case PNG_COLOR_TYPE_RGB:
            if (depth == 16) {
                const png_byte* s = in + 6 * x;
                const bool t = key && key->red == zjx::load_be16(s)
                    && key->green == zjx::load_be16(s + 2) && key->blue == zjx::load_be16(s + 4);
                put_bgr(o, s[0], s[2], s[4], t);
            } else {
                const png_byte* s = in + 3 * x;
                const bool t = key && key->red == s[0] && key->green == s[1] && key->blue == s[2];
                put_bgr(o, s[0], s[1], s[2], t);
            }
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            if (depth == 16) {
                const png_byte* s = in + 8 * x;
                put_bgr(o, s[0], s[2], s[4], zjx::load_be16(s + 6) == 0);
            } else {
                const png_byte* s = in + 4 * x;
                put_bgr(o, s[0], s[1], s[2], s[3] == 0);
            }
            break;
        default:
            break;
        }
    }
}

// The session opened on the picture, its header read: M4NO_ERROR or the picture's fault.
M4OSA_ERR png_open(M4SPS_Context* c, PngReader* r, const M4SPS_PictureData* p)
{
    if (!p->data || p->size < 8 || png_sig_cmp(p->data, 0, 8) != 0)
        return M4ERR_SPS_BAD_PICTURE;
    c->pngError = M4NO_ERROR;
    r->png = png_create_read_struct_2(
        PNG_LIBPNG_VER_STRING, c, png_on_error, png_on_warning, c, png_on_malloc, png_on_free);
    if (!r->png)
        return M4ERR_SPS_ALLOC;
    r->info = png_create_info_struct(r->png);
    if (!r->info)
        return M4ERR_SPS_ALLOC;
    png_set_read_fn(r->png, c, png_on_read);
    // The library's own limit on what a header may claim, with the shell's.
    png_set_user_limits(r->png, M4SPS_MAX_SIDE, M4SPS_MAX_SIDE);
    c->pngData = p->data;
    c->pngSize = p->size;
    c->pngPosition = 8;
    png_set_sig_bytes(r->png, 8);
    return M4NO_ERROR;
}

M4OSA_ERR png_size(M4SPS_Context* c, const M4SPS_PictureData* p, M4OSA_UInt32* w, M4OSA_UInt32* h)
{
    PngReader r;
    M4OSA_ERR err = png_open(c, &r, p);
    if (err != M4NO_ERROR)
        return err;
    if (setjmp(png_jmpbuf(r.png)))
        return c->pngError != M4NO_ERROR ? c->pngError : M4ERR_SPS_BAD_PICTURE;
    png_read_info(r.png, r.info);
    *w = png_get_image_width(r.png, r.info);
    *h = png_get_image_height(r.png, r.info);
    if (!size_allowed(*w, *h))
        return M4ERR_SPS_BAD_PICTURE;
    return c->pngError;
}

M4OSA_ERR png_decode(M4SPS_Context* c, const M4SPS_PictureData* p, M4SPS_OutputDescriptor* out)
{
    PngReader r;
    M4OSA_ERR err = png_open(c, &r, p);
    if (err != M4NO_ERROR)
        return err;
    png_bytep volatile raw = nullptr;
    png_bytepp volatile rows = nullptr;
    auto release = [&] {
        M4OSA_free(rows);
        M4OSA_free(raw);
    };
    if (setjmp(png_jmpbuf(r.png))) {
        release();
        return c->pngError != M4NO_ERROR ? c->pngError : M4ERR_SPS_BAD_PICTURE;
    }
    png_read_info(r.png, r.info);
    const M4OSA_UInt32 w = png_get_image_width(r.png, r.info);
    const M4OSA_UInt32 h = png_get_image_height(r.png, r.info);
    if (!size_allowed(w, h))
        return M4ERR_SPS_BAD_PICTURE;
    const int type = png_get_color_type(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    (void)png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    const size_t rowBytes = png_get_rowbytes(r.png, r.info);
    if (rowBytes > 8 * size_t(w))
        return M4ERR_SPS_BAD_PICTURE;
    raw = static_cast<png_bytep>(
        M4OSA_malloc(M4OSA_UInt32(rowBytes * h), kSpsComponent, "PNG decoded rows"));
    rows = static_cast<png_bytepp>(M4OSA_malloc(M4OSA_UInt32(sizeof(png_bytep) * h), kSpsComponent,
        "For the png decoder: table of pointers to the rows of decoded image"));
    if (!raw || !rows) {
        release();
        return M4ERR_SPS_ALLOC;
    }
    for (M4OSA_UInt32 y = 0; y < h; ++y)
        rows[y] = raw + rowBytes * y;
    png_read_image(r.png, rows);
    png_read_end(r.png, nullptr);

    png_bytep alpha = nullptr;
    int entries = 0;
    png_color_16p key = nullptr;
    const bool hasTrns = png_get_tRNS(r.png, r.info, &alpha, &entries, &key) != 0;
    // The reduced palette: B, G, R in memory order, white for an entry of alpha 0.
    M4OSA_UInt32 palette[256] = {};
    int paletteSize = 0;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colours = nullptr;
        if (png_get_PLTE(r.png, r.info, &colours, &paletteSize) == 0)
            paletteSize = 0;
        for (int i = 0; i < paletteSize && i < 256; ++i)
            palette[i] = hasTrns && alpha && i < entries && alpha[i] == 0
                ? 0x00FFFFFFu
                : M4OSA_UInt32(colours[i].red) << 16 | M4OSA_UInt32(colours[i].green) << 8
                    | colours[i].blue;
    }
    const png_color_16* keyColour
        = hasTrns && (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB) ? key : nullptr;
    for (M4OSA_UInt32 y = 0; y < h; ++y)
        png_convert_row(rows[y], out->buffer + size_t(y) * w * 3, w, type, depth, keyColour,
            palette, paletteSize);
    release();
    out->outputFormat = 1;
    out->lastFrame = 1;
    out->transparency = (hasTrns && (entries > 0 || keyColour)) || (type & PNG_COLOR_MASK_ALPHA);
    png_color_16p background = nullptr;
    if (png_get_bKGD(r.png, r.info, &background) && background) {
        out->disposal = 1;
        M4OSA_UInt32 red = background->red, green = background->green, blue = background->blue;
        if (type == PNG_COLOR_TYPE_PALETTE && background->index < paletteSize) {
            red = palette[background->index] >> 16 & 0xFF;
            green = palette[background->index] >> 8 & 0xFF;
            blue = palette[background->index] & 0xFF;
        } else if (!(type & PNG_COLOR_MASK_COLOR)) {
            red = green = blue = background->gray;
        }
        if (depth == 16) {
            red >>= 8;
            green >>= 8;
            blue >>= 8;
        }
        out->backgroundColour = red << 24 | green << 16 | blue << 8 | 0xFF;
    } else {
        out->disposal = 0;
        out->backgroundColour = 0;
    }
    return c->pngError;
}

bool state_ok(const M4SPS_Context* c) { return c && c->state >= 1 && c->state <= 3; }

} // namespace

M4OSA_ERR M4SPS_init(M4OSA_UInt32 type, M4SPS_Context** context)
{
    if (!context)
        return M4ERR_SPS_UNKNOWN;
    *context = nullptr;
    if (type > M4SPS_PNG)
        return M4ERR_SPS_TYPE;
    auto* c = static_cast<M4SPS_Context*>(
        M4OSA_malloc(sizeof(M4SPS_Context), kSpsComponent, "SPS context"));
    if (!c)
        return M4ERR_SPS_ALLOC;
    std::memset(c, 0, sizeof *c);
    c->type = type;
    c->state = 1;
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4SPS_destroy(M4SPS_Context* c)
{
    if (!state_ok(c))
        return M4ERR_SPS_STATE;
    gif_close(c);
    M4OSA_free(c);
    return M4NO_ERROR;
}

M4OSA_ERR M4SPS_getImageSize(
    M4SPS_Context* c, const M4SPS_PictureData* p, M4OSA_UInt32* width, M4OSA_UInt32* height)
{
    if (!state_ok(c))
        return M4ERR_SPS_STATE;
    if (!p || !width || !height)
        return M4ERR_SPS_BAD_PICTURE;
    if (c->type == M4SPS_PNG && c->width && c->height) {
        *width = c->width;
        *height = c->height;
        return M4NO_ERROR;
    }
    M4OSA_UInt32 w = 0, h = 0;
    M4OSA_ERR err = M4ERR_SPS_TYPE;
    switch (c->type) {
    case M4SPS_JPEG:
        err = jpeg_size(p, &w, &h);
        break;
    case M4SPS_GIF:
        err = p->data ? gif_size(c, p, &w, &h) : M4ERR_SPS_BAD_PICTURE;
        break;
    case M4SPS_WBMP:
        err = wbmp_header(p, &w, &h);
        break;
    case M4SPS_PNG:
        err = png_size(c, p, &w, &h);
        break;
    default:
        return M4ERR_SPS_TYPE;
    }
    // A picture the shell refuses is remembered as having no size.
    if (err != M4NO_ERROR)
        w = h = 0;
    *width = c->width = w;
    *height = c->height = h;
    c->quartered = false;
    return err;
}

M4OSA_ERR M4SPS_isAnimated(M4SPS_Context* c, const M4SPS_PictureData* p, M4OSA_UInt16* animated)
{
    if (!state_ok(c))
        return M4ERR_SPS_STATE;
    if (!animated || !p)
        return M4ERR_SPS_BAD_PICTURE;
    *animated = 0;
    if (c->type == M4SPS_GIF) {
        if (!p->data)
            return M4ERR_SPS_BAD_PICTURE;
        const M4OSA_ERR err = gif_count(c, p, &c->gifFrames);
        if (err != M4NO_ERROR) {
            c->gifFrames = 0;
            return err;
        }
        c->gifNext = 0;
        *animated = c->gifFrames >= 2;
        return M4NO_ERROR;
    }
    return c->type <= M4SPS_PNG ? M4NO_ERROR : M4ERR_SPS_TYPE; // a WBMP holds one picture
}

M4OSA_ERR M4SPS_decode(M4SPS_Context* c, const M4SPS_PictureData* p, M4SPS_OutputDescriptor* out)
{
    if (!state_ok(c))
        return M4ERR_SPS_STATE;
    if (!p || !out || !out->buffer)
        return M4ERR_SPS_BAD_PICTURE;
    out->lastFrame = 1;
    out->transparency = 0;
    out->disposal = 0;
    out->delay = 0;
    M4OSA_ERR sizeErr = M4NO_ERROR;
    if (!c->width || !c->height) {
        M4OSA_UInt32 w = 0, h = 0;
        sizeErr = M4SPS_getImageSize(c, p, &w, &h);
    }
    // Nothing is decoded into a picture of no (or a refused) size.
    if (!c->width || !c->height)
        return sizeErr != M4NO_ERROR ? sizeErr : M4ERR_SPS_BAD_PICTURE;
    // The size is quartered once: a later decode keeps the remembered quarter.
    if (c->downsampling == 1 && !c->quartered) {
        c->width /= 4;
        c->height /= 4;
        c->quartered = true;
    }
    out->left = out->top = 0;
    out->width = c->width & ~1u;
    out->height = c->height & ~1u;
    c->outputWidth = out->width;
    c->outputHeight = out->height;
    c->outputBuffer = out->buffer;
    c->state = 2;
    switch (c->type) {
    case M4SPS_JPEG: {
        out->outputFormat = 0;
        JpegJob job{p, c->downsampling == 1, out->buffer, out->width, 0, out->height, out->height};
        if (c->stripeMode == 1) {
            // The next stripe of 16 rows (the rest of the picture for the last one), starting
            // over after the last.
            const M4OSA_UInt32 full = c->height;
            if (c->stripeNext >= full)
                c->stripeNext = 0;
            job.first = c->stripeNext;
            job.rows = std::min(kStripeRows, full - job.first);
            job.planeRows = kStripeRows;
            c->stripeRemaining = full - job.first;
            c->stripeNext = job.first + job.rows;
            out->lastFrame = c->stripeNext >= full;
        }
        return jpeg_decode(job);
    }
    case M4SPS_GIF:
        return gif_decode(c, p, out);
    case M4SPS_WBMP:
        return wbmp_decode(p, out);
    case M4SPS_PNG:
        return png_decode(c, p, out);
    default:
        return M4ERR_SPS_TYPE;
    }
}

// reach-kept: the still-picture shell's JPEG service; nothing in the system calls it
M4OSA_ERR M4SPS_setDecoderDownsampling(M4SPS_Context* c, M4OSA_UInt32 mode)
{
    if (!state_ok(c))
        return M4ERR_SPS_STATE;
    if (c->type != M4SPS_JPEG || mode > 1)
        return M4ERR_SPS_TYPE;
    c->downsampling = M4OSA_UInt16(mode);
    return M4NO_ERROR;
}

// reach-kept: the still-picture shell's JPEG service; nothing in the system calls it
M4OSA_ERR M4SPS_setDecoderByStripeParam(
    M4SPS_Context* c, M4OSA_UInt32 enable, M4OSA_UInt32, M4OSA_UInt32)
{
    if (!state_ok(c))
        return M4ERR_SPS_STATE;
    if (c->type != M4SPS_JPEG)
        return M4ERR_SPS_TYPE;
    if (enable > 1)
        return M4ERR_SPS_DECODER;
    c->stripeMode = M4OSA_UInt16(enable);
    c->stripeNext = 0;
    c->stripeRemaining = 0;
    return M4NO_ERROR;
}

// reach-kept: the still-picture shell's JPEG service; nothing in the system calls it
M4OSA_ERR M4SPS_setDecoderByChunkParam(
    M4SPS_Context* c, M4OSA_UInt32 chunk, M4OSA_UInt32, M4OSA_UInt32, M4OSA_UInt32)
{
    if (!state_ok(c))
        return M4ERR_SPS_STATE;
    if (c->type != M4SPS_JPEG)
        return M4ERR_SPS_TYPE;
    c->chunk = M4OSA_UInt16(chunk);
    return M4NO_ERROR;
}

// reach-kept: the still-picture shell's JPEG service; nothing in the system calls it
M4OSA_ERR M4SPS_decodeThumbnail(M4SPS_Context* c, const M4SPS_PictureData* p, M4OSA_UInt8* buffer)
{
    if (!state_ok(c))
        return M4ERR_SPS_STATE;
    if (c->type != M4SPS_JPEG || !p || !buffer)
        return M4ERR_SPS_THUMBNAIL;
    ExifBlock b;
    ExifValues v;
    M4SPS_PictureData thumbnail{};
    if (!exif_read(p, &b, &v) || !exif_thumbnail(b, v, &thumbnail))
        return M4ERR_SPS_THUMBNAIL;
    M4OSA_UInt32 w = 0, h = 0;
    if (jpeg_size(&thumbnail, &w, &h) != M4NO_ERROR)
        return M4ERR_SPS_THUMBNAIL;
    w &= ~1u;
    h &= ~1u;
    const M4OSA_ERR err = jpeg_decode({&thumbnail, false, buffer, w, 0, h, h});
    if (err != M4NO_ERROR)
        return err == M4ERR_SPS_ALLOC ? err : M4ERR_SPS_THUMBNAIL;
    c->outputWidth = w;
    c->outputHeight = h;
    c->outputBuffer = buffer;
    c->state = 3;
    return M4NO_ERROR;
}

// reach-kept: the still-picture shell's JPEG service; nothing in the system calls it
M4OSA_ERR M4SPS_getEXIFInfoInJPEG(
    M4SPS_Context* c, const M4SPS_PictureData* p, M4SPS_ExifInfo* info)
{
    if (!state_ok(c))
        return M4ERR_SPS_STATE;
    if (c->type != M4SPS_JPEG)
        return M4ERR_SPS_TYPE;
    if (!p || !info)
        return M4ERR_SPS_THUMBNAIL;
    ExifBlock b;
    ExifValues v;
    if (!exif_read(p, &b, &v))
        return M4ERR_SPS_THUMBNAIL;
    M4OSA_UInt32 w = 0, h = 0;
    if (jpeg_size(p, &w, &h) != M4NO_ERROR) {
        w = v.pixelWidth;
        h = v.pixelHeight;
    }
    info->width = M4OSA_Int32(w);
    info->height = M4OSA_Int32(h);
    info->thumbnailWidth = info->thumbnailHeight = -1;
    info->dateTimeOriginal = v.text[0];
    info->dateTime = v.text[1];
    info->imageDescription = v.text[2];
    info->make = v.text[3];
    info->model = v.text[4];
    info->software = v.text[5];
    info->artist = v.text[6];
    info->copyright = v.text[7];
    info->orientation = v.orientation;
    M4SPS_PictureData thumbnail{};
    if (exif_thumbnail(b, v, &thumbnail) && jpeg_size(&thumbnail, &w, &h) == M4NO_ERROR) {
        info->thumbnailWidth = M4OSA_Int32(w);
        info->thumbnailHeight = M4OSA_Int32(h);
    }
    return M4NO_ERROR;
}

// reach-kept: the still-picture shell's JPEG service; nothing in the system calls it
M4OSA_ERR M4SPS_convertOutputToRGB(M4SPS_Context* c, M4OSA_UInt8* destination)
{
    if (!c || (c->state != 2 && c->state != 3) || !destination || !c->outputBuffer)
        return M4ERR_SPS_STATE;
    const bool stripe = c->state == 2 && c->stripeMode == 1 && c->type == M4SPS_JPEG;
    M4OSA_UInt32 rows = c->outputHeight & ~1u;
    if (stripe) {
        // The stripe last decoded: 16 rows, fewer for the last one.
        rows = std::min(c->stripeRemaining, kStripeRows);
        c->stripeRemaining -= rows;
        rows &= ~1u;
    }
    if (c->type != M4SPS_JPEG) {
        std::memcpy(destination, c->outputBuffer, size_t(c->outputHeight) * c->outputWidth * 3);
        return M4NO_ERROR;
    }
    const M4OSA_UInt32 W = c->outputWidth & ~1u;
    const M4OSA_UInt32 planeRows = stripe ? kStripeRows : rows;
    M4OSA_UInt8* u = c->outputBuffer + size_t(W) * planeRows;
    M4VIFI_ImagePlane in[3] = {{W, rows, 0, W, c->outputBuffer}, {W / 2, rows / 2, 0, W / 2, u},
        {W / 2, rows / 2, 0, W / 2, u + size_t(W) * planeRows / 4}};
    M4VIFI_ImagePlane to{W, rows, 0, W * 3, destination};
    (void)M4VIFI_YUV420toBGR24(nullptr, in, &to);
    return M4NO_ERROR;
}

// reach-kept: the still-picture shell's JPEG service; nothing in the system calls it
M4OSA_ERR M4SPS_getComponentVersion(M4OSA_UInt32 type, M4SPS_ComponentVersion* version)
{
    if (!version)
        return M4ERR_SPS_UNKNOWN;
    switch (type) {
    case M4SPS_JPEG:
        *version = {JPEG_LIB_VERSION / 10, JPEG_LIB_VERSION % 10, 0};
        break;
    case M4SPS_GIF:
        *version = {GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE};
        break;
    case M4SPS_WBMP:
        *version = {GD_MAJOR_VERSION, GD_MINOR_VERSION, GD_RELEASE_VERSION};
        break;
    case M4SPS_PNG:
        *version = {PNG_LIBPNG_VER_MAJOR, PNG_LIBPNG_VER_MINOR, PNG_LIBPNG_VER_RELEASE};
        break;
    default:
        return M4ERR_SPS_TYPE;
    }
    return M4NO_ERROR;
}

// reach-kept: the still-picture shell's JPEG service; nothing in the system calls it
M4OSA_ERR M4SPS_getDecoderVersion(M4OSA_UInt8 version[3])
{
    version[0] = 1;
    version[1] = 7;
    version[2] = 0;
    return M4NO_ERROR;
}
