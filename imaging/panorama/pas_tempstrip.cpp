// Full-resolution pictures of temp-file mode: the temporary-name prefix, the first picture's
// copy and the JPEG strip of each composited frame.
#include "pas_tempstrip.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kjl.h"
#include "mmem.h"
#include "mstream.h"

// Builds the full-resolution side of temp-file mode in memory. The prefix cut from the result path
// goes into the context, where the naming of horizontal strips reads it, so it has to be set
// before the first of them. For each strip the picture is first brought into a layout the encoder
// takes, either by pointing into it or by repacking it on the heap, and is then encoded into a
// memory stream that the context's strip table holds. The first picture's copy is independent of
// this and lives in the caller's arena.
#define KPS_NAME_ENTRIES 13

MRESULT KPS360_SetTempFilePrefix(KPS_CONTEXT* ctx)
{
    if (ctx == nullptr) {
        return KPS_ERR_PARAM;
    }
    const MChar* path = ctx->szResultPath;
    const MChar* ext = std::strstr(path, ".jp");
    if (ext == nullptr) {
        ext = std::strstr(path, ".J");
    }
    if (ext == nullptr) {
        return KPS_ERR_PARAM;
    }
    // Clearing the whole field supplies the terminator, as the copy below brings none. The + 1
    // takes the dot along: "/a/pan.jpg" gives "/a/pan.", and strip 3 of a horizontal sweep is then
    // named "/a/pan.temp3.jpg".
    std::memset(ctx->szTempPrefix, 0, sizeof(ctx->szTempPrefix));
    std::memcpy(ctx->szTempPrefix, path, static_cast<size_t>(ext - path + 1));
    return KPS_OK;
}

MRESULT SaveFirstImage(KPS_OFFSCREEN** copy, const KPS_OFFSCREEN* picture, MHandle arena)
{
    if (copy == nullptr || picture == nullptr) {
        return KPS_ERR_PARAM;
    }
    *copy = nullptr;
    const MDWord f = picture->u32PixelArrayFormat;
    const auto& p = picture->u.planar;
    const MLong head = static_cast<MLong>(sizeof(KPS_OFFSCREEN));
    if (f >= KPS_FMT_I420 && f <= KPS_FMT_NV21) {
        // Relies on the order of the format codes: the three-plane formats come first in this
        // range, the two-plane ones after them.
        const bool planar = f <= KPS_FMT_YV12;
        // Sizes follow the line bytes, not the width, so luminance padding is kept. With 1080
        // lines of 1920 bytes luma is 2073600; chroma is two planes of 518400 or one of 1036800,
        // the same total either way.
        const MLong luma = p.i32Height[0] * p.i32LineBytes[0];
        const MLong chroma = planar ? luma / 4 : luma / 2;
        auto* block
            = static_cast<MByte*>(MMemAlloc(arena, head + luma + (planar ? 2 : 1) * chroma));
        if (block == nullptr) {
            return KPS_ERR_MEMORY;
        }
        // The record is copied whole so that the format and the remaining fields carry over; the
        // plane fields still point at the source until the loop below redirects them into the
        // block.
        auto* rec = reinterpret_cast<KPS_OFFSCREEN*>(block);
        *rec = *picture;
        auto& r = rec->u.planar;
        MByte* px = block + head;
        const MLong planes = planar ? 3 : 2;
        for (MLong c = 0; c < planes; ++c) {
            r.pPlane[c] = px + (c == 0 ? 0 : luma + (c - 1) * chroma);
            r.i32Width[c] = c == 0 || !planar ? p.i32Width[0] : p.i32Width[0] / 2;
            r.i32Height[c] = c == 0 ? p.i32Height[0] : p.i32Height[0] / 2;
            r.i32LineBytes[c] = c == 0 || !planar ? p.i32LineBytes[0] : p.i32LineBytes[0] / 2;
            for (MLong y = 0; y < r.i32Height[c]; ++y) {
                // The copy's chroma line bytes are derived from the luminance, so they can differ
                // from the source's; taking the smaller of the two keeps each row inside both
                // buffers.
                std::memcpy(r.pPlane[c] + static_cast<ptrdiff_t>(y) * r.i32LineBytes[c],
                    p.pPlane[c] + static_cast<ptrdiff_t>(y) * p.i32LineBytes[c],
                    static_cast<size_t>(std::min(r.i32LineBytes[c], p.i32LineBytes[c])));
            }
        }
        *copy = rec;
        return KPS_OK;
    }
    if (f == KPS_FMT_NV16 || f == KPS_FMT_NV61) {
        // Luminance, then the interleaved chroma plane of the same size (full height).
        const MLong luma = p.i32Height[0] * p.i32LineBytes[0];
        auto* block = static_cast<MByte*>(MMemAlloc(arena, head + 2 * luma));
        if (block == nullptr) {
            return KPS_ERR_MEMORY;
        }
        auto* rec = reinterpret_cast<KPS_OFFSCREEN*>(block);
        *rec = *picture;
        auto& r = rec->u.planar;
        for (MLong c = 0; c < 2; ++c) {
            r.pPlane[c] = block + head + c * luma;
            r.i32Width[c] = p.i32Width[0];
            r.i32Height[c] = p.i32Height[0];
            r.i32LineBytes[c] = p.i32LineBytes[0];
            for (MLong y = 0; y < r.i32Height[c]; ++y) {
                std::memcpy(r.pPlane[c] + static_cast<ptrdiff_t>(y) * r.i32LineBytes[c],
                    p.pPlane[c] + static_cast<ptrdiff_t>(y) * p.i32LineBytes[c],
                    static_cast<size_t>(std::min(r.i32LineBytes[c], p.i32LineBytes[c])));
            }
        }
        *copy = rec;
        return KPS_OK;
    }
    if ((f >= KPS_FMT_YUYV && f <= KPS_FMT_VYUY) || f == KPS_FMT_BLOCK422) {
        const auto& k = picture->u.packed;
        // Two bytes a pixel without padding. A source whose lines are already that tight is copied
        // in one piece, any other row by row, which drops its padding.
        const MLong row = 2 * k.i32Width;
        auto* block = static_cast<MByte*>(MMemAlloc(arena, head + row * k.i32Height));
        if (block == nullptr) {
            return KPS_ERR_MEMORY;
        }
        auto* rec = reinterpret_cast<KPS_OFFSCREEN*>(block);
        *rec = *picture;
        rec->u.packed.pPixel = block + head;
        rec->u.packed.i32LineBytes = row;
        if (k.i32LineBytes == row) {
            std::memcpy(rec->u.packed.pPixel, k.pPixel, static_cast<size_t>(row * k.i32Height));
        } else {
            for (MLong y = 0; y < k.i32Height; ++y) {
                std::memcpy(rec->u.packed.pPixel + static_cast<ptrdiff_t>(y) * row,
                    k.pPixel + static_cast<ptrdiff_t>(y) * k.i32LineBytes,
                    static_cast<size_t>(row));
            }
        }
        *copy = rec;
    }
    return KPS_OK;
}

namespace {

// Encoder input: plane pointers, line bytes, sampling, and the heap copy to free.
struct Input {
    MByte* planes[3] = {nullptr, nullptr, nullptr};
    MLong lines[3] = {0, 0, 0};
    MLong rows = 0;
    MLong sampling = 0;
    MLong planar = 0;
    // Stays null when the planes point into the picture itself; the picture must then remain
    // unchanged until encoding is over.
    MByte* heap = nullptr;
    // Frees the repacked copy on each return path of the encoding. An Input must not be copied, or
    // both objects would free the same block.
    ~Input() { std::free(heap); }
};

// 0; 1 a code the strips are not written in; 2 no memory.
MRESULT prepare(KPS_OFFSCREEN* pic, Input* in)
{
    auto& p = pic->u.planar;
    auto& k = pic->u.packed;
    switch (pic->u32PixelArrayFormat) {
    case KPS_FMT_I420:
        for (int c = 0; c < 3; ++c) {
            in->planes[c] = p.pPlane[c];
            in->lines[c] = p.i32LineBytes[c];
        }
        in->rows = p.i32Height[0];
        in->sampling = KJL_SAMPLING_420;
        in->planar = 1;
        return KPS_OK;
    case KPS_FMT_NV12:
    case KPS_FMT_NV21: {
        const bool vu = pic->u32PixelArrayFormat == KPS_FMT_NV21;
        const MLong w = p.i32Width[0];
        // Only whole groups of 16 rows are taken: 1080 rows give 1072, and the last 8 are left
        // out. The reduced number is handed on in rows, which later limits the encoded height.
        const MLong h = p.i32Height[0] / 16 * 16;
        // Room for one full plane and two quarter planes. The extra byte keeps the request above
        // zero for pictures under 16 rows, where a null from malloc(0) would look like missing
        // memory.
        in->heap = static_cast<MByte*>(std::malloc(static_cast<size_t>(w * h * 3 / 2 + 1)));
        if (in->heap == nullptr) {
            return KPS_ERR_MEMORY;
        }
        in->planes[0] = in->heap;
        in->planes[1] = in->heap + w * h;
        in->planes[2] = in->planes[1] + (w / 2) * (h / 2);
        in->lines[0] = w;
        in->lines[1] = in->lines[2] = w / 2;
        for (MLong y = 0; y < h; ++y) {
            std::memcpy(in->planes[0] + static_cast<ptrdiff_t>(y) * w,
                p.pPlane[0] + static_cast<ptrdiff_t>(y) * p.i32LineBytes[0],
                static_cast<size_t>(w));
        }
        for (MLong y = 0; y < h / 2; ++y) {
            const MByte* src = p.pPlane[1] + static_cast<ptrdiff_t>(y) * p.i32LineBytes[1];
            for (MLong x = 0; x < w / 2; ++x) {
                // Plane 1 receives U and plane 2 V for both formats; NV21 stores V first, so its
                // two offsets are exchanged.
                in->planes[1][y * (w / 2) + x] = src[2 * x + (vu ? 1 : 0)];
                in->planes[2][y * (w / 2) + x] = src[2 * x + (vu ? 0 : 1)];
            }
        }
        in->rows = h;
        in->sampling = KJL_SAMPLING_420;
        in->planar = 1;
        return KPS_OK;
    }
    case KPS_FMT_YUYV:
    case KPS_FMT_UYVY:
        // Already interleaved as the encoder reads it, so one plane pointer is enough and planar
        // keeps its 0.
        in->planes[0] = k.pPixel;
        in->lines[0] = k.i32LineBytes;
        in->rows = k.i32Height;
        in->sampling
            = pic->u32PixelArrayFormat == KPS_FMT_YUYV ? KJL_SAMPLING_YUYV : KJL_SAMPLING_UYVY;
        return KPS_OK;
    case KPS_FMT_NV16: {
        const MLong w = p.i32Width[0];
        const MLong h = p.i32Height[0] / 16 * 16;
        in->heap = static_cast<MByte*>(std::malloc(static_cast<size_t>(2 * w * h + 1)));
        if (in->heap == nullptr) {
            return KPS_ERR_MEMORY;
        }
        for (MLong y = 0; y < h; ++y) {
            const MByte* ly = p.pPlane[0] + static_cast<ptrdiff_t>(y) * p.i32LineBytes[0];
            const MByte* lc = p.pPlane[1] + static_cast<ptrdiff_t>(y) * p.i32LineBytes[1];
            MByte* d = in->heap + static_cast<ptrdiff_t>(y) * 2 * w;
            for (MLong x = 0; x + 1 < w; x += 2) {
                // Two pixels become Y U Y V, sharing the chroma pair stored at the same even
                // offset: x = 2 fills bytes 4 to 7 from ly[2], lc[2], ly[3] and lc[3].
                d[2 * x] = ly[x];
                d[2 * x + 1] = lc[x];
                d[2 * x + 2] = ly[x + 1];
                d[2 * x + 3] = lc[x + 1];
            }
        }
        in->planes[0] = in->heap;
        in->lines[0] = 2 * w;
        in->rows = h;
        in->sampling = KJL_SAMPLING_YUYV;
        return KPS_OK;
    }
    case KPS_FMT_BLOCK422: {
        // In place: every unit of eight Y, four U and four V becomes four Y U Y V pairs.
        const MLong units = k.i32Width / 8;
        for (MLong y = 0; y < k.i32Height; ++y) {
            MByte* row = k.pPixel + static_cast<ptrdiff_t>(y) * k.i32LineBytes;
            for (MLong u = 0; u < units; ++u) {
                MByte* unit = row + u * 16;
                // The unit is rebuilt aside because its old and new places overlap: writing the
                // first U directly would destroy the second Y. For i = 1, bytes 4 to 7 come from
                // bytes 2, 9, 3 and 13.
                MByte t[16];
                for (int i = 0; i < 4; ++i) {
                    t[4 * i] = unit[2 * i];
                    t[4 * i + 1] = unit[8 + i];
                    t[4 * i + 2] = unit[2 * i + 1];
                    t[4 * i + 3] = unit[12 + i];
                }
                std::memcpy(unit, t, sizeof(t));
            }
        }
        // The caller's picture has really changed layout, so its code must change too; otherwise a
        // later call would shuffle the same bytes again.
        pic->u32PixelArrayFormat = KPS_FMT_YUYV;
        in->planes[0] = k.pPixel;
        in->lines[0] = k.i32LineBytes;
        in->rows = k.i32Height;
        in->sampling = KJL_SAMPLING_YUYV;
        return KPS_OK;
    }
    default:
        return KPS_ERR_PARAM;
    }
}

} // namespace

// Streams are appended by lStripCount while names and flags go by index, so calls in frame order,
// one a frame, keep them in step. A failure before the stream is stored leaves the table as it
// was; if the encoder fails later, its stream stays in the table and belongs to the context.
MRESULT KPS360_EncodeFrameStrip(
    KPS_CONTEXT* ctx, KPS_OFFSCREEN* picture, const MLong rect[4], MLong index, MLong vertical)
{
    if (ctx == nullptr || picture == nullptr || rect == nullptr || index < 0
        || ctx->pStripStreams == nullptr) {
        return KPS_ERR_PARAM;
    }
    // Later frames get no name but are still encoded.
    if (ctx->pTempNames != nullptr && index < KPS_NAME_ENTRIES) {
        MChar* name = ctx->pTempNames + static_cast<ptrdiff_t>(index) * KPS_PATH_CHARS;
        if (vertical != 0) {
            // Index 3 gives temp03.jpg and index 12, the last entry, temp99.jpg; no prefix is put
            // in front here.
            std::snprintf(name, KPS_PATH_CHARS, "temp%02d.jpg", index < 12 ? int(index) : 99);
        } else {
            MChar full[KPS_PATH_CHARS + 32];
            std::snprintf(full, sizeof(full), "%stemp%d.jpg", ctx->szTempPrefix, int(index));
            // The text is composed in a larger buffer and cut to the entry's size less one, which
            // leaves room for the terminator.
            const size_t len = strnlen(full, KPS_PATH_CHARS - 1);
            std::memcpy(name, full, len);
            name[len] = 0;
        }
    }
    const MLong w = vertical != 0 ? g_OriW : rect[2] - rect[0];
    const MLong h = vertical != 0 ? g_OriH : rect[3] - rect[1];
    Input in;
    const MRESULT prepared = prepare(picture, &in);
    if (prepared == KPS_ERR_MEMORY) {
        return prepared;
    }
    // A horizontal sweep reports a format that cannot be encoded; a vertical one goes on and
    // stores an empty strip for it, so that the frame still has its place in the table.
    if (prepared != KPS_OK && vertical == 0) {
        return prepared;
    }
    // Checked before the stream is opened, so a full table leaves no stream without an owner.
    if (ctx->lStripCount >= KPS_MAX_STRIPS) {
        return KPS_ERR_STRIP;
    }
    HMSTREAM stream = MStreamOpenFromMemoryBlock(nullptr, 16384);
    if (stream == nullptr) {
        return KPS_ERR_STRIP;
    }
    ctx->pStripStreams[ctx->lStripCount++] = stream;
    // Tested on the written rectangle in vertical sweeps as well, although their width and height
    // come from the configured picture.
    const bool empty = rect[2] <= rect[0] || rect[3] <= rect[1];
    if (index < KPS_MAX_FRAMES) {
        ctx->bStripNotEmpty[index] = empty ? 0 : 1;
    }
    if (prepared != KPS_OK || empty || w <= 0 || h <= 0) {
        return KPS_OK; // nothing to encode: the strip stays empty
    }
    // The height is capped by the prepared rows: a rectangle 1080 high from an NV12 picture is
    // encoded with 1072 lines.
    KJL_ENCODER_PARAM param{stream, w, std::min(h, in.rows), KJL_COMPONENT_YCBCR, in.sampling,
        in.planar, KJL_MODE_PIXELS, nullptr, nullptr};
    MHandle encoder = nullptr;
    if (kjlEncoderCreate(&param, &encoder) != MOK) {
        return KPS_ERR_STRIP;
    }
    const MRESULT rc = kjlEncoderScanlines(encoder, in.planes, in.lines, param.lHeight);
    // Destroyed even when the scanlines failed, so the encoder is released; both codes must be
    // good for the strip to count as written.
    const MRESULT done = kjlEncoderDestroy(encoder);
    return rc == MOK && done == MOK ? KPS_OK : KPS_ERR_STRIP;
}
