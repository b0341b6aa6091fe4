// The snapper's grid: creation over the caller's buffer, the grid image and the copy of every
// shot, cut to the crop rectangle, into its cell.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "mmem.h"
#include "pixmora/snapper.h"

namespace {

using std::ptrdiff_t;

// Builds one large I420 image in which the shots of a series stand side by side in equal cells.
// KSSInitial sets up the context in an arena over the caller's buffer, limits the crop to the
// shot, takes the cell size from it and has KSSInitialResult allocate the grid. KSSAddImage then
// places each shot in the next cell, left to right and top to bottom, through the adder for the
// shot's pixel layout. The context holds this cursor, so the order of calls decides where a shot
// lands.
MLong round16(MLong v) { return (v + 15) / 16 * 16; }

// The shot holds the crop rectangle (a shot of another size than announced is not read).
bool covers(const KPS_OFFSCREEN* shot, const __tag_rect& crop)
{
    const bool packed = shot->u32PixelArrayFormat >= KPS_FMT_YUYV;
    const MLong w = packed ? shot->u.packed.i32Width : shot->u.planar.i32Width[0];
    const MLong h = packed ? shot->u.packed.i32Height : shot->u.planar.i32Height[0];
    // Only the far edges need comparing because KSSInitial has raised left and top to at least 0.
    // Right and bottom are exclusive, so a crop equal to the shot passes.
    return crop.right <= w && crop.bottom <= h;
}

// The row is widened before the multiplication so that a large plane's offset is computed at
// pointer width. The column counts elements of the plane, so packed callers pass two bytes per
// pixel.
template <typename B> B* row_at(B* plane, MLong line_bytes, MLong row, MLong column)
{
    return plane + static_cast<ptrdiff_t>(row) * line_bytes + column;
}

// Copy width and rows common to the three adders.
void copy_extent(const __tag_rect* crop, const __tag_rect* cell, MLong* w, MLong* h)
{
    *w = std::min(cell->right - cell->left, crop->right - crop->left);
    *h = std::min(cell->bottom - cell->top, crop->bottom - crop->top);
}

// Byte positions of Y0, U, Y1 and V within a 4-byte group of the packed codes 34-37.
struct PackedOrder {
    int y0, u, y1, v;
};

// In UYVY the bytes run U, Y, V, Y, hence y0 = 1, u = 0, y1 = 3, v = 2. Every code not listed is
// treated as VYUY, so callers have to filter the format first.
PackedOrder packed_order(MDWord format)
{
    switch (format) {
    case KPS_FMT_YUYV:
        return {0, 1, 2, 3};
    case KPS_FMT_YVYU:
        return {0, 3, 2, 1};
    case KPS_FMT_UYVY:
        return {1, 0, 3, 2};
    default: // KPS_FMT_VYUY
        return {1, 2, 3, 0};
    }
}

} // namespace

MLong KSSERROR_INFO(MLong value) { return value; }

// Describes an image in the record and allocates its pixels only when allocate is 1 and both sizes
// are positive; otherwise the plane pointers stay untouched and the call still succeeds. The
// format is stored before it is checked, so a refused code remains in the record.
MRESULT KSSInitialImage(KPS_OFFSCREEN* image, MDWord format, MLong width, MLong height,
    MLong line_bytes, MLong allocate, MHandle arena)
{
    if (image == nullptr) {
        return KSSERROR_INFO(KSS_ERR_PARAM);
    }
    const bool alloc = allocate == 1 && width > 0 && height > 0;
    image->u32PixelArrayFormat = format;
    if (format == KPS_FMT_I420 || format == KPS_FMT_YV12 || format == KPS_FMT_NV12
        || format == KPS_FMT_NV21) {
        auto& p = image->u.planar;
        // This comparison is enough because only the four planar codes get here. Interleaved
        // chroma has a full-width second plane of half height and no third plane.
        const bool semi = format >= KPS_FMT_NV12;
        p.i32Width[0] = width;
        p.i32Height[0] = height;
        p.i32LineBytes[0] = line_bytes;
        p.i32Width[1] = semi ? width : width / 2;
        p.i32Height[1] = height / 2;
        p.i32LineBytes[1] = semi ? line_bytes : line_bytes / 2;
        p.i32Width[2] = semi ? 0 : width / 2;
        p.i32Height[2] = semi ? 0 : height / 2;
        p.i32LineBytes[2] = semi ? 0 : line_bytes / 2;
        if (!alloc) {
            return KSS_OK;
        }
        // One block holds all planes. With line bytes 80 and height 40 it has 80 * 40 * 3 / 2 =
        // 4800 bytes: luminance at 0, the second plane at 3200 and, for three planes, the third at
        // 3200 + 20 * 40 = 4000.
        const MLong bytes = line_bytes * height * 3 / 2;
        auto* block = static_cast<MByte*>(MMemAlloc(arena, bytes > 0 ? bytes : 1));
        if (block == nullptr) {
            return KSSERROR_INFO(KSS_ERR_MEMORY);
        }
        std::memset(block, 0, static_cast<size_t>(std::max<MLong>(bytes, 0)));
        p.pPlane[0] = block;
        p.pPlane[1] = block + static_cast<ptrdiff_t>(line_bytes) * height;
        p.pPlane[2]
            = semi ? nullptr : p.pPlane[1] + static_cast<ptrdiff_t>(height / 2) * (line_bytes / 2);
        return KSS_OK;
    }
    const bool yuv = format >= KPS_FMT_YUYV && format <= KPS_FMT_VYUY;
    if (!yuv && format != KSS_FMT_RGB565 && format != KSS_FMT_BGR565) {
        return KSSERROR_INFO(KSS_ERR_FORMAT);
    }
    auto& q = image->u.packed;
    q.i32Width = width;
    q.i32Height = height;
    // Packed formats take two bytes per pixel without padding; the line_bytes argument is not used
    // for them.
    q.i32LineBytes = 2 * width;
    if (!alloc) {
        return KSS_OK;
    }
    const MLong bytes = 2 * width * height;
    auto* block = static_cast<MByte*>(MMemAlloc(arena, bytes));
    if (block == nullptr) {
        return KSSERROR_INFO(KSS_ERR_MEMORY);
    }
    // A value of 128 in every byte is mid-grey in YUV, whichever byte order the format has; for
    // the RGB formats 0 is black.
    std::memset(block, yuv ? 128 : 0, static_cast<size_t>(bytes));
    q.pPixel = block;
    return KSS_OK;
}

// Needs columns, rows, count and cell size in the context. Five shots in 2 columns with cells of
// 35 x 20 give 3 rows and a 70 x 60 grid, whose lines are padded to 80 bytes. A crop that is empty
// or inverted shows up here as a size of 0 or less and is refused.
MRESULT KSSInitialResult(KSS_CONTEXT* ctx)
{
    if (ctx == nullptr || ctx->pResult == nullptr) {
        return KSSERROR_INFO(KSS_ERR_PARAM);
    }
    const MLong width = ctx->lColumns * ctx->lCellWidth;
    const MLong height = ctx->lRows * ctx->lCellHeight;
    if (ctx->lCount == 0 || ctx->lColumns == 0 || width <= 0 || height <= 0) {
        return KSSERROR_INFO(KSS_ERR_PARAM);
    }
    std::memset(ctx->pResult, 0, sizeof(*ctx->pResult));
    return KSSInitialImage(
        ctx->pResult, KPS_FMT_I420, width, height, round16(width), 1, ctx->hMemMgr);
}

// The context and all images come from the caller's buffer, which therefore has to outlive the
// engine. The engine handle is written only on success.
MRESULT KSSInitial(const KSS_PARAM* param, MHandle* engine)
{
    if (param == nullptr || engine == nullptr) {
        return KSSERROR_INFO(KSS_ERR_PARAM);
    }
    MHandle arena = MMemMgrCreate(param->pBuffer, param->lBufferSize);
    if (arena == nullptr) {
        return KSSERROR_INFO(KSS_ERR_MEMORY);
    }
    auto* ctx = static_cast<KSS_CONTEXT*>(MMemAlloc(arena, sizeof(KSS_CONTEXT)));
    if (ctx == nullptr) {
        return KSSERROR_INFO(KSS_ERR_MEMORY);
    }
    // The clear also sets the cell cursor to the first cell and leaves the pointers null until
    // they are assigned.
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->hMemMgr = arena;
    // The crop is cut to the announced shot size: (-10, 0, 700, 480) on a 640 x 480 shot becomes
    // (0, 0, 640, 480). The cells take their size from the cut rectangle, so crop and cell match.
    __tag_rect crop = param->rcCrop;
    crop.left = std::max<MLong>(crop.left, 0);
    crop.top = std::max<MLong>(crop.top, 0);
    crop.right = std::min(crop.right, param->lShotWidth);
    crop.bottom = std::min(crop.bottom, param->lShotHeight);
    ctx->rcCrop = crop;
    ctx->lCellWidth = crop.right - crop.left;
    ctx->lCellHeight = crop.bottom - crop.top;
    ctx->lColumns = param->lColumns;
    ctx->lCount = param->lCount;
    // Rows only for a usable geometry; the grid check below refuses the rest.
    ctx->lRows = param->lColumns > 0 && param->lCount > 0
        ? (param->lCount + param->lColumns - 1) / param->lColumns
        : 0;
    MRESULT rc = KSS_OK;
    ctx->pResult = static_cast<KPS_OFFSCREEN*>(MMemAlloc(arena, sizeof(KPS_OFFSCREEN)));
    if (ctx->pResult != nullptr) {
        std::memset(ctx->pResult, 0, sizeof(KPS_OFFSCREEN));
        ctx->lThumbWidth = param->lThumbWidth;
        ctx->lThumbHeight = param->lThumbHeight;
        ctx->pQuickView = param->pQuickView;
        ctx->pFitImage = static_cast<KPS_OFFSCREEN*>(MMemAlloc(arena, sizeof(KPS_OFFSCREEN)));
    }
    // Both records are checked together; if the first allocation failed, the second pointer is
    // still null from the clear.
    if (ctx->pResult == nullptr || ctx->pFitImage == nullptr) {
        rc = KSS_ERR_MEMORY;
    } else {
        std::memset(ctx->pFitImage, 0, sizeof(KPS_OFFSCREEN));
        if (param->fnCallback != nullptr) {
            ctx->fnCallback = param->fnCallback;
            ctx->pUserData = param->pUserData;
        }
        rc = KSSInitialResult(ctx);
    }
    if (rc != KSS_OK) {
        // The context goes last because the other two pointers are read from it.
        MMemFree(arena, ctx->pFitImage);
        MMemFree(arena, ctx->pResult);
        MMemFree(arena, ctx);
        return KSSERROR_INFO(rc);
    }
    // One byte less than the field is copied, so a longer path is cut and the zero from the clear
    // still ends it.
    if (param->pszResultPath != nullptr) {
        std::strncpy(ctx->szResultPath, param->pszResultPath, sizeof(ctx->szResultPath) - 1);
    }
    *engine = ctx;
    return KSS_OK;
}

void KSSAddScanBuffer_YpUpVp420ToYpUpVp420(const KPS_OFFSCREEN* shot, const __tag_rect* crop,
    KPS_OFFSCREEN* result, const __tag_rect* cell)
{
    MLong w = 0;
    MLong h = 0;
    copy_extent(crop, cell, &w, &h);
    const auto& s = shot->u.planar;
    auto& d = result->u.planar;
    // The result's U and V planes take the shot's second and third (swapped for code 17).
    const int su = shot->u32PixelArrayFormat == KPS_FMT_YV12 ? 2 : 1;
    // Turns 1 into 2 and 2 into 1, so the two chroma sources are always different planes.
    const int sv = 3 - su;
    for (MLong i = 0; i < h; ++i) {
        std::memcpy(row_at(d.pPlane[0], d.i32LineBytes[0], cell->top + i, cell->left),
            row_at(s.pPlane[0], s.i32LineBytes[0], crop->top + i, crop->left),
            static_cast<size_t>(w));
        // Chroma has one row for two luminance rows and is copied on the second of each pair: i =
        // 1 copies chroma row 0, i = 3 row 1. An odd last row brings no chroma of its own.
        if ((i & 1) == 0) {
            continue;
        }
        const MLong half = (i - 1) / 2;
        const int from[2] = {su, sv};
        for (int p = 0; p < 2; ++p) {
            std::memcpy(row_at(d.pPlane[1 + p], d.i32LineBytes[1 + p], cell->top / 2 + half,
                            cell->left / 2),
                row_at(s.pPlane[from[p]], s.i32LineBytes[from[p]], crop->top / 2 + half,
                    crop->left / 2),
                static_cast<size_t>(w / 2));
        }
    }
}

// Splits the interleaved chroma into two planes. As i is odd there, (top + i - 1) / 2 names the
// same row as top / 2 + (i - 1) / 2 in the planar adder.
void KSSAddScanBuffer_YpUV420ToYpUpVp420(const KPS_OFFSCREEN* shot, const __tag_rect* crop,
    KPS_OFFSCREEN* result, const __tag_rect* cell)
{
    MLong w = 0;
    MLong h = 0;
    copy_extent(crop, cell, &w, &h);
    const auto& s = shot->u.planar;
    auto& d = result->u.planar;
    const bool v_first = shot->u32PixelArrayFormat == KPS_FMT_NV21;
    for (MLong i = 0; i < h; ++i) {
        std::memcpy(row_at(d.pPlane[0], d.i32LineBytes[0], cell->top + i, cell->left),
            row_at(s.pPlane[0], s.i32LineBytes[0], crop->top + i, crop->left),
            static_cast<size_t>(w));
        if ((i & 1) == 0) {
            continue;
        }
        // A pair spans two pixels and two bytes, so for an even left edge the pixel column is also
        // the byte offset: left 6 is byte 6, the start of pair 3.
        const MByte* pairs
            = row_at(s.pPlane[1], s.i32LineBytes[1], (crop->top + i - 1) / 2, crop->left);
        MByte* u = row_at(d.pPlane[1], d.i32LineBytes[1], (cell->top + i - 1) / 2, cell->left / 2);
        MByte* v = row_at(d.pPlane[2], d.i32LineBytes[2], (cell->top + i - 1) / 2, cell->left / 2);
        for (MLong x = 0; x < w / 2; ++x) {
            u[x] = pairs[2 * x + (v_first ? 1 : 0)];
            v[x] = pairs[2 * x + (v_first ? 0 : 1)];
        }
    }
}

// Packed shots carry chroma on every row, the grid on every second one, so two rows are handled at
// a time and their chroma is averaged.
void KSSAddScanBuffer_YUYV422ToYpUpVp420(const KPS_OFFSCREEN* shot, const __tag_rect* crop,
    KPS_OFFSCREEN* result, const __tag_rect* cell)
{
    MLong w = 0;
    MLong h = 0;
    copy_extent(crop, cell, &w, &h);
    const auto& s = shot->u.packed;
    auto& d = result->u.planar;
    const PackedOrder o = packed_order(shot->u32PixelArrayFormat);
    // Row pairs only: an odd last row of the copy stays as it is (the grids are even).
    for (MLong i = 0; i + 1 < h; i += 2) {
        const MByte* r0 = row_at(s.pPixel, s.i32LineBytes, crop->top + i, 2 * crop->left);
        const MByte* r1 = r0 + s.i32LineBytes;
        MByte* y0 = row_at(d.pPlane[0], d.i32LineBytes[0], cell->top + i, cell->left);
        MByte* y1 = y0 + d.i32LineBytes[0];
        MByte* u = row_at(d.pPlane[1], d.i32LineBytes[1], cell->top / 2 + i / 2, cell->left / 2);
        MByte* v = row_at(d.pPlane[2], d.i32LineBytes[2], cell->top / 2 + i / 2, cell->left / 2);
        // One 4-byte group covers two pixels, so x moves by 2 and the group starts at byte 2 * x.
        // An odd last column is left as it is.
        for (MLong x = 0; x + 1 < w; x += 2) {
            const MByte* g0 = r0 + 2 * x;
            const MByte* g1 = r1 + 2 * x;
            y0[x] = g0[o.y0];
            y0[x + 1] = g0[o.y1];
            y1[x] = g1[o.y0];
            y1[x + 1] = g1[o.y1];
            // The sum is formed as int and cannot overflow a byte; halves are rounded down, so 100
            // and 103 give 101.
            u[x / 2] = static_cast<MByte>((g0[o.u] + g1[o.u]) >> 1);
            v[x / 2] = static_cast<MByte>((g0[o.v] + g1[o.v]) >> 1);
        }
    }
}

// Copies the shot into the cell under the cursor and moves the cursor on. In a grid of 2 columns
// with 35 x 20 cells the third shot lands at column 0, row 1, that is at (0, 20, 35, 40).
MRESULT KSSAddImage(MHandle engine, const KPS_OFFSCREEN* shot)
{
    auto* ctx = static_cast<KSS_CONTEXT*>(engine);
    if (ctx == nullptr || shot == nullptr) {
        return KSSERROR_INFO(KSS_ERR_PARAM);
    }
    // A shot past the last cell, or after the grid was released, is refused.
    if (ctx->lNextRow >= ctx->lRows || ctx->pResult == nullptr
        || ctx->pResult->u.planar.pPlane[0] == nullptr) {
        return KSSERROR_INFO(KSS_ERR_PARAM);
    }
    __tag_rect cell;
    cell.left = ctx->lNextColumn * ctx->lCellWidth;
    cell.top = ctx->lNextRow * ctx->lCellHeight;
    cell.right = cell.left + ctx->lCellWidth;
    cell.bottom = cell.top + ctx->lCellHeight;
    const MDWord f = shot->u32PixelArrayFormat;
    // A shot smaller than the crop or of a format without an adder is not copied, but it still
    // uses up its cell, which keeps its cleared content, and the call returns KSS_OK. Later shots
    // thus keep their positions.
    if (ctx->pResult->u32PixelArrayFormat == KPS_FMT_I420 && covers(shot, ctx->rcCrop)) {
        if (f == KPS_FMT_I420 || f == KPS_FMT_YV12) {
            KSSAddScanBuffer_YpUpVp420ToYpUpVp420(shot, &ctx->rcCrop, ctx->pResult, &cell);
        } else if (f == KPS_FMT_NV12 || f == KPS_FMT_NV21) {
            KSSAddScanBuffer_YpUV420ToYpUpVp420(shot, &ctx->rcCrop, ctx->pResult, &cell);
        } else if (f >= KPS_FMT_YUYV && f <= KPS_FMT_VYUY) {
            KSSAddScanBuffer_YUYV422ToYpUpVp420(shot, &ctx->rcCrop, ctx->pResult, &cell);
        }
    }
    // After the last column the cursor wraps to the next row; once the row reaches lRows, the
    // check at the top refuses further shots.
    if (++ctx->lNextColumn >= ctx->lColumns) {
        ctx->lNextColumn = 0;
        ++ctx->lNextRow;
    }
    return KSS_OK;
}
