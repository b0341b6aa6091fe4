// Result assembly of the temp-file mode and the engine's small JPEG file helpers.
#include "pas_assemble.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exif_writer.h"
#include "kjl.h"
#include "mmem.h"
#include "mstream.h"
#include "zjx/base/byte_order.h"
#include "pas_wtz.h"

// Joins the JPEG strips of a sweep into one panorama file, and holds a separate strip-to-file
// encoder with JPEG header helpers. KPS360_FinalStitchBands settles the rectangles first, since
// the result size, the alignment check and the encoder depend on them. Then horizontal_bands or
// vertical_bands moves coefficients from the strip decoders through one shared band buffer into
// the encoder. What a run acquires hangs on an Assembly, whose destructor also closes the
// context's strip streams, so one set of strips can be assembled once. The file encoder takes
// pixels instead and is driven through the KPS_ENCODER record it returns.
MHandle KPS360_g_UseMem = nullptr;
MLong KPS_360_g_height = 0;

namespace {

// The callback's answer is dropped, so it cannot stop an assembly.
void report(const KPS_CONTEXT* ctx, MLong value)
{
    if (ctx->fnProgress != nullptr) {
        (void)ctx->fnProgress(value, ctx->pUserData);
    }
}

bool horizontal(MLong direction) { return direction == KPS_DIR_LEFT || direction == KPS_DIR_RIGHT; }

// Whether strip i holds pictures: the flags cover the frame store's strips; a strip past them
// never had its flag set and counts as empty.
bool strip_not_empty(const KPS_CONTEXT* ctx, MLong i)
{
    return i >= 0 && i < KPS_MAX_FRAMES && ctx->bStripNotEmpty[i] != 0;
}

// Grows the last rectangle by the edge band when a later frame is missing, never past the
// picture along the sweep nor below 0.
MRESULT add_edge_band(const KPS_CONTEXT* ctx, MLong (*rects)[4], MLong n)
{
    // The band is added whole or not at all: with a band of 32 and a picture 1920 wide, a right
    // edge of 1880 moves to 1912, while 1900 stays because 1932 lies outside. The caller's
    // rectangle itself changes, and this has to happen before the widths are summed and checked
    // for alignment, so that the added columns count in both.
    const MLong c = ctx->lEdgeBandCount;
    if (c == 0 || n <= 0 || ctx->lFramesComposited >= ctx->lFrameCount) {
        return KPS_OK;
    }
    MLong* r = rects[n - 1];
    switch (ctx->lDirection) {
    case KPS_DIR_LEFT:
        if (r[2] + c <= ctx->lPictureWidth) {
            r[2] += c;
        }
        return KPS_OK;
    case KPS_DIR_RIGHT:
        if (r[0] - c >= 0) {
            r[0] -= c;
        }
        return KPS_OK;
    case KPS_DIR_UP:
        if (r[3] + c <= ctx->lPictureHeight) {
            r[3] += c;
        }
        return KPS_OK;
    case KPS_DIR_DOWN:
        if (r[1] - c >= 0) {
            r[1] -= c;
        }
        return KPS_OK;
    default:
        return KPS_ERR_PARAM;
    }
}

// The blocks and tables of one assembly, released together on every path.
struct Assembly {
    // Set only after pStripStreams has been checked, because the destructor indexes that table.
    KPS_CONTEXT* ctx = nullptr;
    KPS_EXIFBLOCK exif{};
    MByte* band = nullptr;
    HMSTREAM out = nullptr;
    MHandle encoder = nullptr;
    HMSTREAM* streams = nullptr;
    MHandle* decoders = nullptr;
    MLong n = 0;
    MByte* file = nullptr;

    // The order follows who uses whom: decoders read from the strip streams and the encoder writes
    // to `out`, so both go before their streams. A handle released earlier in the run must be set
    // to null, or it would be released again here.
    ~Assembly()
    {
        if (decoders != nullptr) {
            for (MLong i = 0; i < n; ++i) {
                if (decoders[i] != nullptr) {
                    (void)kjlDecoderDestroy(decoders[i]);
                }
            }
            KPS360_MemFree(decoders);
        }
        if (streams != nullptr) {
            KPS360_MemFree(streams);
        }
        // The strips are read once: their streams are closed on every path.
        for (MLong i = 0; ctx != nullptr && i < ctx->lStripCount; ++i) {
            if (ctx->pStripStreams[i] != nullptr) {
                (void)MStreamClose(static_cast<HMSTREAM>(ctx->pStripStreams[i]));
                ctx->pStripStreams[i] = nullptr;
            }
        }
        if (ctx != nullptr) {
            // With the count at zero a second assembly finds no streams and ends in an error
            // instead of reading closed ones.
            ctx->lStripCount = 0;
        }
        if (encoder != nullptr) {
            (void)kjlEncoderDestroy(encoder);
        }
        if (out != nullptr) {
            (void)MStreamClose(out);
        }
        if (band != nullptr) {
            KPS360_MemFree(band);
        }
        // This buffer comes from malloc, not from the arena, so it must not go to KPS360_MemFree;
        // free accepts null.
        std::free(file);
        if (exif.pData != nullptr) {
            MeFreeExifData(exif.pData);
        }
    }
};

// Coefficient planes of a band buffer: luminance, then the two chroma planes, each `blocks[c]`
// blocks wide and `rows[c]` block rows high.
struct BandPlanes {
    MByte* plane[3];
    MLong line_bytes[3];
    MLong bytes;
};

// Counts in whole units of 16 columns, so that a chroma block has both its luminance blocks beside
// each other. A width of 100 gives 7 units: 14 luminance blocks and 7 blocks per chroma plane in a
// block row. A band of 16 lines holds 2 luminance block rows and 1 chroma row (4:2:0), a band of 8
// lines holds 1 of each (4:2:2).
BandPlanes band_planes(MByte* base, MLong width, MLong band)
{
    const MLong mcus = (width + 15) / 16;
    const MLong blocks[3] = {2 * mcus, mcus, mcus};
    const MLong rows[3] = {band / 8, 1, 1};
    BandPlanes p{};
    MLong at = 0;
    for (int c = 0; c < 3; ++c) {
        p.plane[c] = base + at;
        p.line_bytes[c] = blocks[c] * KJL_COEF_BLOCK_BYTES;
        at += p.line_bytes[c] * rows[c];
    }
    p.bytes = at;
    return p;
}

// Decodes `rows` rows of the decoder's current region into the band at luminance column x.
MRESULT decode_into(MHandle decoder, const BandPlanes& p, MLong x, MLong rows)
{
    MByte* planes[3];
    for (int c = 0; c < 3; ++c) {
        // A luminance block covers 8 columns and a chroma block 16, so x has to be a multiple of
        // 16: column 48 is luminance block 6 and chroma block 3. Another x would be rounded down
        // and the strip would land on its neighbour; block_aligned refuses such layouts
        // beforehand.
        const MLong blocks = c == 0 ? x / 8 : x / 16;
        planes[c] = p.plane[c] + static_cast<ptrdiff_t>(blocks) * KJL_COEF_BLOCK_BYTES;
    }
    MLong done = 0;
    return kjlDecoderScanlines(decoder, planes, p.line_bytes, &done, rows);
}

MRESULT set_region(MHandle decoder, MLong l, MLong t, MLong r, MLong b)
{
    MLong region[4] = {l, t, r, b};
    return kjlDecoderSetProp(decoder, KJL_DEC_PROP_REGION, region, sizeof(region));
}

MRESULT open_decoder(HMSTREAM stream, MHandle* decoder)
{
    // This is where a vertical sweep notices a missing strip; a horizontal one is checked before
    // its first decoder opens.
    if (stream == nullptr) {
        return KPS_ERR_PARAM;
    }
    (void)MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0);
    KJL_DECODER_PARAM param{stream, -1, KJL_MODE_COEFFICIENTS, {0, 0, 0}};
    return kjlDecoderCreate(&param, decoder);
}

MRESULT horizontal_bands(
    Assembly& a, MLong (*rects)[4], MLong width, MLong height, MLong top, MLong band, MLong base)
{
    KPS_CONTEXT* ctx = a.ctx;
    // The decoders are open at the same time because a band takes a piece from each strip that
    // holds pictures. If one fails to open, those already in the table are left to the Assembly
    // destructor.
    for (MLong i = 0; i < a.n; ++i) {
        // The strips the width counts, and no others.
        if (!strip_not_empty(ctx, i)) {
            continue;
        }
        const MRESULT rc = open_decoder(a.streams[i], &a.decoders[i]);
        if (rc != MOK) {
            return rc;
        }
    }
    const BandPlanes p = band_planes(a.band, width, band);
    MLong last = 0;
    for (MLong y = 0; y < height; y += band) {
        // Clears the previous band and leaves zero coefficients in blocks that no strip reaches.
        std::memset(a.band, 0, static_cast<size_t>(p.bytes));
        // The last band may be short: a height of 1000 with bands of 16 leaves 8 rows at y = 992.
        // The region set below still spans a full band; only the row count is cut.
        const MLong rows = std::min(band, height - y);
        MLong placed = 0;
        for (MLong i = 0; i < a.n; ++i) {
            // Null marks a strip passed over as empty above. It takes no columns, so `placed` does
            // not move.
            if (a.decoders[i] == nullptr) {
                continue;
            }
            const MLong* r = rects[i];
            const MLong w = r[2] - r[0];
            // The first strip goes to the left end for KPS_DIR_LEFT and to the right end
            // otherwise. Strips 64, 32 and 20 wide (116 in all) start at 0, 64 and 96 for
            // KPS_DIR_LEFT; strips 20, 32 and 64 wide start at 96, 64 and 0 for KPS_DIR_RIGHT.
            const MLong x = ctx->lDirection == KPS_DIR_LEFT ? placed : width - placed - w;
            MRESULT rc = set_region(a.decoders[i], r[0], top + y, r[2], top + y + band);
            if (rc == MOK) {
                rc = decode_into(a.decoders[i], p, x, rows);
            }
            if (rc != MOK) {
                return rc;
            }
            placed += w;
        }
        if (kjlEncoderScanlines(a.encoder, p.plane, p.line_bytes, rows) != MOK) {
            return KPS_ERR_STRIP;
        }
        // Spreads the bands over what is left between `base` and 100, and reports only steps of
        // more than 5 and the end. With base 40, height 160 and bands of 16, the first band gives
        // 60 * 16 / 160 = 6 and reports 46, the second gives 12 and reports 52.
        const MLong progress = (100 - base) * (y + rows) / height;
        if (progress - last > 5 || progress == 100 - base) {
            report(ctx, base + progress);
            last = progress;
        }
    }
    return KPS_OK;
}

MRESULT vertical_bands(Assembly& a, MLong (*rects)[4], MLong width, MLong band, MLong base)
{
    KPS_CONTEXT* ctx = a.ctx;
    const BandPlanes p = band_planes(a.band, width, band);
    MLong last = 0;
    // Strips follow one another here, so one decoder at a time is enough: each is opened, drained
    // and destroyed before the next.
    for (MLong k = 0; k < a.n; ++k) {
        // KPS_DIR_DOWN writes the last strip first, because the encoder takes rows from top to
        // bottom: three strips go out as 2, 1, 0.
        const MLong j = ctx->lDirection == KPS_DIR_UP ? k : a.n - 1 - k;
        const MLong* r = rects[j];
        MHandle decoder = nullptr;
        if (open_decoder(a.streams[j], &decoder) != MOK) {
            return KPS_ERR_PARAM;
        }
        // Entered in the table so that an early return still destroys it; the entry is cleared
        // once the loop has done so itself.
        a.decoders[j] = decoder;
        const MLong q = (100 - base) * (k + 1) / a.n;
        for (MLong y = r[1]; y < r[3]; y += band) {
            std::memset(a.band, 0, static_cast<size_t>(p.bytes));
            const MLong rows = std::min(band, r[3] - y);
            MRESULT rc = set_region(decoder, r[0], y, r[2], y + band);
            if (rc == MOK) {
                // Column 0, since each strip spans the full width of the result.
                rc = decode_into(decoder, p, 0, rows);
            }
            if (rc != MOK) {
                return rc;
            }
            if (kjlEncoderScanlines(a.encoder, p.plane, p.line_bytes, rows) != MOK) {
                return KPS_ERR_STRIP;
            }
            const MLong progress = q * (y + rows - r[1]) / (r[3] - r[1]);
            if (progress - last > 5 || progress == 100) {
                report(ctx, base + progress);
                last = progress;
            }
        }
        (void)kjlDecoderDestroy(decoder);
        a.decoders[j] = nullptr;
    }
    return KPS_OK;
}

// Blocks are copied, never shifted: the band must start on a block row and every strip but the
// one at the far end must be whole blocks of 16 columns wide, so that the strips beside it start
// on a block too.
bool block_aligned(const KPS_CONTEXT* ctx, MLong (*rects)[4], MLong n, MLong top)
{
    // For a vertical sweep `top` is a left column instead of a row, and the same multiple of 16 is
    // required.
    if (top % 16 != 0) {
        return false;
    }
    if (!horizontal(ctx->lDirection)) {
        return true;
    }
    // Finds the strip at the right end, the only one whose odd width pushes no other strip off a
    // block. That is the last strip with pictures for KPS_DIR_LEFT, where each match replaces the
    // one before, and the first for KPS_DIR_RIGHT, where the search keeps its first match. Widths
    // 64, 32, 20 pass for KPS_DIR_LEFT, while 20, 32, 64 do not.
    MLong far = -1;
    for (MLong i = 0; i < n; ++i) {
        if (strip_not_empty(ctx, i) && (far < 0 || ctx->lDirection == KPS_DIR_LEFT)) {
            far = i;
        }
    }
    for (MLong i = 0; i < n; ++i) {
        if (strip_not_empty(ctx, i) && i != far && (rects[i][2] - rects[i][0]) % 16 != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

MRESULT KPS360_FinalStitchBands(KPS_CONTEXT* ctx, MLong (*rects)[4], MLong n, MLong top,
    MLong bottom, LPEXIFINFO exif, MLong exifFlag)
{
    // A failure here leaves the strip streams open. Once the context is in the Assembly, every
    // return closes them, even the one for a bad direction.
    if (ctx == nullptr || rects == nullptr || n <= 0 || n > KPS_MAX_STRIPS
        || ctx->pStripStreams == nullptr) {
        return KPS_ERR_PARAM;
    }
    Assembly a;
    a.ctx = ctx;
    a.n = n;
    const MLong dir = ctx->lDirection;
    if (dir < KPS_DIR_LEFT || dir > KPS_DIR_DOWN) {
        return KPS_ERR_PARAM;
    }
    const MLong base = ctx->lProgressReached;
    report(ctx, base);
    MRESULT rc = add_edge_band(ctx, rects, n);
    if (rc != KPS_OK) {
        return rc;
    }
    // In a vertical sweep the usable band runs across the columns, so top and bottom become the
    // left and right edge of each strip, and the strips get one common width.
    if (!horizontal(dir)) {
        for (MLong i = 0; i < n; ++i) {
            rects[i][0] = top;
            rects[i][2] = bottom;
        }
    }
    MLong width = 0;
    MLong height = 0;
    if (horizontal(dir)) {
        for (MLong i = 0; i < n; ++i) {
            if (strip_not_empty(ctx, i)) {
                // Each strip goes beside the others by its width: one of no columns or fewer
                // would place the strips after it outside the band.
                if (rects[i][2] <= rects[i][0]) {
                    return KPS_ERR_PARAM;
                }
                width += rects[i][2] - rects[i][0];
            }
        }
        height = bottom - top;
    } else {
        // Empty strips are not left out here, and vertical_bands does not skip them either; the
        // two must agree, because the encoder is created with this height.
        for (MLong i = 0; i < n; ++i) {
            height += rects[i][3] - rects[i][1];
        }
        width = rects[0][2] - rects[0][0];
    }
    if (width <= 0 || height <= 0 || !block_aligned(ctx, rects, n, top)) {
        return KPS_ERR_PARAM;
    }
    // The EXIF block with its thumbnail, from the quick view.
    if (ctx->lThumbWidth >= 1 && ctx->lThumbHeight >= 1 && ctx->pQuickView != nullptr) {
        KPS360_ReSetImageWH(exif, width, height);
        // Works on a copy of the record, so the cropping below does not change the context's quick
        // view. The pixels themselves are still shared.
        KPS_OFFSCREEN qv = *ctx->pQuickView;
        auto& q = qv.u.planar;
        const MLong dim = ctx->lQuickViewDimension;
        if (horizontal(dir)) {
            q.i32Width[0] = dim;
            q.i32Width[1] = q.i32Width[2] = dim / 2;
        } else {
            if (dir == KPS_DIR_DOWN) {
                // For KPS_DIR_DOWN the rows taken lie at the end of the planes: with 240 rows and
                // a dimension of 200, the view starts at luminance row 40 and chroma row 20.
                const MLong skip = std::max<MLong>(q.i32Height[0] - dim, 0);
                q.pPlane[0] += static_cast<ptrdiff_t>(skip) * q.i32LineBytes[0];
                q.pPlane[1] += static_cast<ptrdiff_t>(skip / 2) * q.i32LineBytes[1];
                q.pPlane[2] += static_cast<ptrdiff_t>(skip / 2) * q.i32LineBytes[2];
            }
            q.i32Height[0] = dim;
            q.i32Height[1] = q.i32Height[2] = dim / 2;
        }
        rc = KPS360_PASGetExifInfo(ctx, &qv, &a.exif, exif, exifFlag);
        if (rc != MOK) {
            return rc;
        }
    }
    if (ctx->pFitImage != nullptr) {
        rc = KPS360_GetFitZoomData(ctx);
        if (rc != KPS_OK) {
            return rc;
        }
    }
    MChar path[KPS_PATH_CHARS];
    std::memcpy(path, ctx->szResultPath, sizeof(path));
    path[KPS_PATH_CHARS - 1] = 0;
    // Given back before the band is requested, so that the arena has this space free again.
    if (ctx->pCompositorWork != nullptr) {
        KPS360_MemFree(ctx->pCompositorWork);
        ctx->pCompositorWork = nullptr;
    }
    const bool planar
        = ctx->u32PictureFormat >= KPS_FMT_I420 && ctx->u32PictureFormat <= KPS_FMT_NV21;
    // One row of coding units: 16 lines when chroma is halved vertically (4:2:0), 8 when it is not
    // (4:2:2).
    const MLong band = planar ? 16 : 8;
    // The width is rounded up to 16 as in band_planes, whose planes must fit in this block: width
    // 100 with a band of 16 asks for 112 * 16 * 8 = 14336 bytes.
    a.band = static_cast<MByte*>(KPS360_MemAlloc(((width + 15) / 16 * 16) * band * 8));
    if (a.band == nullptr) {
        return KPS_ERR_MEMORY;
    }
    a.out = MStreamOpenFromMemoryBlock(nullptr, 16384);
    if (a.out == nullptr) {
        return KPS_ERR_PARAM;
    }
    KJL_ENCODER_PARAM param{a.out, width, height, KJL_COMPONENT_YCBCR,
        planar ? KJL_SAMPLING_420 : KJL_SAMPLING_YUYV, planar ? 1 : 0, KJL_MODE_COEFFICIENTS,
        nullptr, nullptr};
    if (kjlEncoderCreate(&param, &a.encoder) != MOK) {
        a.encoder = nullptr;
        return 3;
    }
    // Without a usable thumbnail size or quick view there is no EXIF block and the header is left
    // alone. It has to be set before the first rows, since the segment precedes the image data in
    // the file.
    if (a.exif.pData != nullptr) {
        rc = kjlEncoderSetProp(
            a.encoder, KJL_ENC_PROP_HEADER, a.exif.pData, static_cast<MLong>(a.exif.dwSize));
        if (rc != MOK) {
            return rc;
        }
    }
    a.streams = static_cast<HMSTREAM*>(KPS360_MemAlloc(n * static_cast<MLong>(sizeof(HMSTREAM))));
    a.decoders = static_cast<MHandle*>(KPS360_MemAlloc(n * static_cast<MLong>(sizeof(MHandle))));
    if (a.streams == nullptr || a.decoders == nullptr) {
        return KPS_ERR_MEMORY;
    }
    for (MLong i = 0; i < n; ++i) {
        // Strips past the context's count get null, which the check below or open_decoder turns
        // into an error.
        a.streams[i]
            = i < ctx->lStripCount ? static_cast<HMSTREAM>(ctx->pStripStreams[i]) : nullptr;
        a.decoders[i] = nullptr;
    }
    if (horizontal(dir)) {
        for (MLong i = 0; i < n; ++i) {
            if (strip_not_empty(ctx, i) && a.streams[i] == nullptr) {
                return KPS_ERR_PARAM;
            }
        }
        rc = horizontal_bands(a, rects, width, height, top, band, base);
    } else {
        rc = vertical_bands(a, rects, width, band, base);
    }
    if (rc != KPS_OK) {
        return rc;
    }
    // Destroyed here and not left to the destructor, for two reasons: the stream is measured only
    // after the encoder is done with it, and the destructor would drop this result.
    rc = kjlEncoderDestroy(a.encoder);
    a.encoder = nullptr;
    if (rc != MOK) {
        return 3;
    }
    // The finished file, from the memory stream to the result path in one write.
    const MLong size = MStreamGetSize(a.out);
    if (size <= 0) {
        return KPS_ERR_TRACK;
    }
    a.file = static_cast<MByte*>(std::malloc(static_cast<size_t>(size)));
    if (a.file == nullptr) {
        return KPS_ERR_MEMORY;
    }
    (void)MStreamSeek(a.out, MSTREAM_SEEK_BEGIN, 0);
    const MLong got = MStreamRead(a.out, a.file, size);
    (void)MStreamClose(a.out);
    // Cleared because the destructor would otherwise close the stream again.
    a.out = nullptr;
    if (got != size) {
        return KPS_ERR_TRACK;
    }
    HMSTREAM file = MStreamOpenFromFileS(path, MSTREAM_MODE_WRITE);
    if (file == nullptr) {
        return KPS_ERR_TRACK;
    }
    const MLong written = MStreamWrite(file, a.file, size);
    // The close counts as part of the write, since a failure may show only then, and it must come
    // before the delete.
    const bool closed = MStreamClose(file) != MFalse;
    if (written != size || !closed) {
        (void)MStreamFileDeleteS(path); // a partial panorama is not left behind
        return KPS_ERR_TRACK;
    }
    report(ctx, 100);
    return KPS_OK;
}

MLong KPS360_ResetFitImage(KPS_CONTEXT* ctx, MLong top, MLong bottom)
{
    if (ctx == nullptr || ctx->lDirection != KPS_DIR_LEFT || ctx->pQuickView == nullptr) {
        return 0;
    }
    auto& q = ctx->pQuickView->u.planar;
    const MLong u = ctx->lQuickViewFactor;
    if (u <= 0) {
        return 0;
    }
    if (top > 0) {
        // Rounded to an even count so that the chroma planes lose exactly half: top 48 with factor
        // 8 gives 48 / 8 + 1 = 7, so 6 luminance and 3 chroma rows go. Only the heights shrink, so
        // these rows are cut from the end of the planes.
        const MLong d = ((top & ~1) / u + 1) & ~1;
        if (d < q.i32Height[0]) {
            q.i32Height[0] -= d;
            q.i32Height[1] -= d / 2;
            q.i32Height[2] -= d / 2;
        }
    }
    if (ctx->pWrittenRects == nullptr) {
        return 0;
    }
    // The rows below the usable band sit at the start of the quick view, so the rest is moved up
    // over them. With a written bottom of 1080, a usable bottom of 1040 and factor 8, r is 40 / 8
    // + 1 = 6 and 6 rows are dropped. Equal bottoms give r = 1 and d = 0, and nothing moves.
    const MLong e = ctx->pWrittenRects[0][3];
    const MLong r = (e - bottom) / u + 1;
    const MLong d = r & ~1;
    if (d > 0 && r >= 0 && d < q.i32Height[0]) {
        for (int c = 0; c < 3; ++c) {
            const MLong drop = c == 0 ? d : d / 2;
            const MLong rows = q.i32Height[c] - drop;
            std::memmove(q.pPlane[c],
                q.pPlane[c] + static_cast<ptrdiff_t>(drop) * q.i32LineBytes[c],
                static_cast<size_t>(std::max<MLong>(rows, 0)) * q.i32LineBytes[c]);
            q.i32Height[c] = rows;
        }
        // Only the rows removed at the start are returned; those cut from the end for `top` are
        // not included.
        return d;
    }
    return 0;
}

void KPS360_KPSSetQVStruct(KPS_CONTEXT* ctx, KPS_OFFSCREEN* image)
{
    if (ctx == nullptr || image == nullptr) {
        return;
    }
    // The fixed fit-in planes: three planes of one size, as many rows as the quick view has
    // taken, each row the planes' line bytes long.
    std::memset(image, 0, sizeof *image);
    image->u32PixelArrayFormat = KPS_FMT_I420;
    auto& v = image->u.planar;
    for (int p = 0; p < 3; ++p) {
        v.i32Width[p] = ctx->lFitInLineBytes;
        v.i32Height[p] = ctx->lQuickViewDimension;
        v.i32LineBytes[p] = ctx->lFitInLineBytes;
        v.pPlane[p] = ctx->pFitInPlanes[p];
    }
    // Across the rows, only the band every frame covers, reduced by the quick-view factor.
    MLong top = 0, bottom = 0;
    (void)KPS360_GetEdge(ctx, &top, &bottom);
    // A factor not yet set counts as 1, which avoids a division by zero.
    const MLong u = ctx->lQuickViewFactor > 0 ? ctx->lQuickViewFactor : 1;
    for (int p = 0; p < 3; ++p) {
        // Replaces the width set above, while the line bytes keep the full row length. The three
        // planes have one size, so they share one width and one offset, with no halving for
        // chroma: band 48 to 1040 with factor 8 gives width 124 and offset 6.
        v.i32Width[p] = std::max<MLong>((bottom - top) / u, 0);
        if (v.pPlane[p] != nullptr) {
            v.pPlane[p] += top / u;
        }
    }
}

// ---- JPEG file output ----

KPS_ENCODER* KPS360_CreateEncoder(
    const MChar* path, MLong width, MLong quality, HMSTREAM* stream, MChar pathBuffer[256])
{
    if (path == nullptr || pathBuffer == nullptr) {
        return nullptr;
    }
    std::snprintf(pathBuffer, 256, "%s", path);
    MChar* ext = std::strstr(pathBuffer, ".jp");
    if (ext == nullptr || ext + 5 >= pathBuffer + 256) {
        return nullptr;
    }
    std::memcpy(ext, ".temp", 5);
    KPS360_g_UseMem = g_MemHandle;
    HMSTREAM s = MStreamOpenFromFileS(pathBuffer, MSTREAM_MODE_WRITE);
    if (s == nullptr) {
        return nullptr;
    }
    if (stream != nullptr) {
        *stream = s;
    }
    // The height is given as 0 because the number of rows is not known yet; they are counted as
    // strips arrive.
    KJL_ENCODER_PARAM param{
        s, width, 0, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1, KJL_MODE_PIXELS, nullptr, nullptr};
    MHandle encoder = nullptr;
    if (kjlEncoderCreate(&param, &encoder) != MOK) {
        return nullptr;
    }
    MLong q = quality;
    (void)kjlEncoderSetProp(encoder, KJL_ENC_PROP_QUALITY, &q, sizeof(q));
    auto* out = static_cast<KPS_ENCODER*>(KPS360_MemAlloc(sizeof(KPS_ENCODER)));
    if (out == nullptr) {
        (void)kjlEncoderDestroy(encoder);
        return nullptr;
    }
    // Pairs the function with the state it expects: the caller passes pState back as the `encoder`
    // argument of KPS360_JPEGEncode.
    out->fnEncode = KPS360_JPEGEncode;
    out->pState = encoder;
    return out;
}

MRESULT KPS360_JPEGEncode(const KPS_OFFSCREEN* strip, MPVoid encoder)
{
    if (strip == nullptr || encoder == nullptr) {
        return KPS_ERR_PARAM;
    }
    const auto& p = strip->u.planar;
    if (kjlEncoderScanlines(encoder, p.pPlane, p.i32LineBytes, p.i32Height[0]) != MOK) {
        return KPS_ERR_STRIP;
    }
    // A process-wide total: rows from every file output add up here, and only after the encoder
    // has accepted them.
    KPS_360_g_height += p.i32Height[0];
    return KPS_OK;
}

// Frees the kit encoder and the record but does not close the file stream, whose handle
// KPS360_CreateEncoder passed out through `stream`.
void KPS360_ReleaseEncoder(KPS_ENCODER* out)
{
    if (out == nullptr) {
        return;
    }
    if (out->pState != nullptr) {
        (void)kjlEncoderDestroy(out->pState);
    }
    KPS360_MemFree(out);
}

// ---- Header helpers ----

MRESULT KPS360_MModifyJpegFileHeightEx(HMSTREAM stream, MLong height)
{
    // Walks the segments from the start-of-image marker to the start of frame and overwrites the
    // height in place, so the stream must allow reading, seeking and writing. KPS_OK also comes
    // back when no start of frame turns up; the stream is then unchanged.
    MByte b[2];
    if (stream == nullptr || MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0) != 0
        || MStreamRead(stream, b, 2) != 2 || b[0] != 0xff || b[1] != 0xd8) {
        return 3;
    }
    for (;;) {
        if (MStreamRead(stream, b, 2) != 2 || b[0] != 0xff) {
            return KPS_OK;
        }
        const MByte m = b[1];
        // The range 0xc0 to 0xcf holds the start-of-frame markers except for three: 0xc4 (Huffman
        // tables), 0xc8 (reserved) and 0xcc (arithmetic conditioning).
        const bool sof = m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc;
        if (sof) {
            break;
        }
        // After a start of scan comes entropy-coded data without segment lengths, so the walk
        // cannot go on.
        if (m == 0xda || m == 0xd9) {
            return KPS_OK;
        }
        if (MStreamRead(stream, b, 2) != 2) {
            return KPS_OK;
        }
        const MLong length = zjx::load_be16(b);
        // The length includes its own two bytes, already read, so length - 2 remain; a value below
        // 2 would step backwards.
        if (length < 2 || MStreamSeek(stream, MSTREAM_SEEK_CUR, length - 2) != 0) {
            return KPS_OK;
        }
    }
    // Skips the segment length (2 bytes) and the sample precision (1 byte), which stand before the
    // height.
    if (MStreamSeek(stream, MSTREAM_SEEK_CUR, 3) != 0) {
        return KPS_OK;
    }
    // High byte first, as JPEG stores it: 1080 is 0x0438 and is written as 04 38.
    MByte h[2] = {static_cast<MByte>((height >> 8) & 0xff), static_cast<MByte>(height & 0xff)};
    (void)MStreamWrite(stream, h, 2);
    return KPS_OK;
}

MRESULT KPS360_ExifMgrCreateReservedExifData(KPS_RESERVED_EXIF* record, MLong size)
{
    if (record == nullptr || size == 0) {
        return KPS_ERR_MEMORY;
    }
    if (size < 4) {
        return KPS_ERR_MEMORY; // no room for the marker and the length
    }
    record->lSize = size;
    record->pData = static_cast<MByte*>(KPS360_MemAlloc(size));
    if (record->pData == nullptr) {
        return KPS_ERR_STRIP;
    }
    std::memset(record->pData, 0, static_cast<size_t>(size));
    record->pData[0] = 0xff;
    record->pData[1] = 0xe1;
    // The length field leaves out the two marker bytes: a size of 1000 stores 998, written as 03
    // e6. On success the caller owns the arena block in pData.
    record->pData[2] = static_cast<MByte>(((size - 2) >> 8) & 0xff);
    record->pData[3] = static_cast<MByte>((size - 2) & 0xff);
    return KPS_OK;
}

// Only `text` is used. Its terminating zero is written too, and a file that cannot be opened is
// passed over silently.
void MyDebug_AddLogotoOpenFile(MPVoid, const MChar* text, MLong, MLong)
{
    if (text == nullptr) {
        return;
    }
    HMSTREAM s = MStreamOpenFromFileS("sdcard/log.txt", MSTREAM_MODE_WRITE);
    if (s == nullptr) {
        return;
    }
    (void)MStreamWrite(s, const_cast<MChar*>(text), static_cast<MLong>(std::strlen(text) + 1));
    (void)MStreamClose(s);
}
