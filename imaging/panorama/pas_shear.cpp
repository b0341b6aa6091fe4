// Vertical shear of output blocks: a block's rows move down by the one-row steps of the frames
// before it and its columns shear by its own steps (11-bit fractions, 2048 = one row).
#include "pas_shear.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "mmem.h"

namespace {

using std::ptrdiff_t;

// Resamples a block vertically, blending two neighbouring source rows for each output sample, and
// leaves the result at the top left of the same picture. The public entry points check their
// pointers, turn a step over the block's width into a per-column slope, and pass a ShearJob with a
// Layout to shear. That function builds the whole result in an arena buffer through
// KPS360_ShearSample before copying anything back, because source and destination are the same
// planes. The caller's rectangle is both input and output: its rows are changed to match the moved
// data.
enum class Layout { Planar, SemiPlanar, Packed };

struct ShearJob {
    KPS_OFFSCREEN* picture;
    MLong left;  // first source column
    MLong top;   // first source row
    MLong width; // columns
    MLong rows;  // output rows
    // A step of one row over 512 columns gives 4 here, so column 256 is read 1024 / 2048, or half
    // a row, further down.
    MLong slope; // per column, 11-bit fraction
    bool zeroed; // clear the working buffer first
};

// The planes need room for n rows of w samples counted from their first byte, since left and top
// apply to reading only. If the buffer cannot be had, the picture is left untouched.
MRESULT shear(const ShearJob& job, Layout layout, MHandle arena)
{
    auto& p = job.picture->u.planar;
    const MLong w = job.width;
    const MLong n = job.rows;
    // An empty block counts as success, and nothing is allocated or written.
    if (w <= 0 || n <= 0) {
        return KPS_OK;
    }
    const MLong bytes = layout == Layout::Packed ? n * 2 * w : w * n * 3 / 2;
    auto* work = static_cast<MByte*>(MMemAlloc(arena, bytes));
    if (work == nullptr) {
        return KPS_ERR_MEMORY;
    }
    if (job.zeroed) {
        std::memset(work, 0, static_cast<size_t>(bytes));
    }
    if (layout == Layout::Packed) {
        auto& k = job.picture->u.packed;
        for (MLong i = 0; i < n; ++i) {
            MByte* out = work + static_cast<ptrdiff_t>(i) * 2 * w;
            for (MLong j = 0; j < w / 2; ++j) {
                // All four bytes of a pixel pair take the shift of the pair's first column. Each
                // byte is blended only with the byte at the same offset one row down, so
                // components never mix.
                const MLong s = j * 2 * job.slope;
                for (MLong b = 0; b < 4; ++b) {
                    out[4 * j + b] = KPS360_ShearSample(k.pPixel, k.i32LineBytes, k.i32Height,
                        job.top + i, 2 * job.left + 4 * j + b, s);
                }
            }
        }
        for (MLong i = 0; i < n; ++i) {
            std::memcpy(k.pPixel + static_cast<ptrdiff_t>(i) * k.i32LineBytes,
                work + static_cast<ptrdiff_t>(i) * 2 * w, static_cast<size_t>(2 * w));
        }
        MMemFree(arena, work);
        return KPS_OK;
    }
    MByte* luma = work;
    MByte* chroma = work + static_cast<ptrdiff_t>(w) * n;
    // Pictures that carry no chroma height fall back to half the luma height.
    const MLong chroma_rows = p.i32Height[1] > 0 ? p.i32Height[1] : p.i32Height[0] / 2;
    for (MLong i = 0; i < n; ++i) {
        for (MLong x = 0; x < w; ++x) {
            luma[static_cast<ptrdiff_t>(i) * w + x] = KPS360_ShearSample(p.pPlane[0],
                p.i32LineBytes[0], p.i32Height[0], job.top + i, job.left + x, x * job.slope);
        }
        // One chroma row serves two luma rows, so it is made on the odd ones: i = 1 gives crow 0
        // and i = 3 gives crow 1.
        if ((i & 1) == 0) {
            continue;
        }
        const MLong crow = i / 2;
        const MLong base = job.top / 2 + crow;
        if (layout == Layout::Planar) {
            for (int plane = 1; plane <= 2; ++plane) {
                MByte* out = chroma + (plane - 1) * (w / 2) * (n / 2)
                    + static_cast<ptrdiff_t>(crow) * (w / 2);
                for (MLong x = 0; x < w / 2 && crow < n / 2; ++x) {
                    // The slope is not halved for chroma: column x stands for luma column 2 * x,
                    // whose shift of 2 * x * slope luma rows equals x * slope chroma rows.
                    out[x] = KPS360_ShearSample(p.pPlane[plane], p.i32LineBytes[plane], chroma_rows,
                        base, job.left / 2 + x, x * job.slope);
                }
            }
        } else {
            MByte* out = chroma + static_cast<ptrdiff_t>(crow) * w;
            for (MLong j = 0; j < w / 2 && crow < n / 2; ++j) {
                for (MLong b = 0; b < 2; ++b) {
                    out[2 * j + b] = KPS360_ShearSample(p.pPlane[1], p.i32LineBytes[1], chroma_rows,
                        base, job.left + 2 * j + b, j * job.slope);
                }
            }
        }
    }
    // Back to the start of the picture's planes, with its own line bytes.
    for (MLong i = 0; i < n; ++i) {
        std::memcpy(p.pPlane[0] + static_cast<ptrdiff_t>(i) * p.i32LineBytes[0],
            luma + static_cast<ptrdiff_t>(i) * w, static_cast<size_t>(w));
    }
    for (MLong crow = 0; crow < n / 2; ++crow) {
        if (layout == Layout::Planar) {
            for (int plane = 1; plane <= 2; ++plane) {
                std::memcpy(p.pPlane[plane] + static_cast<ptrdiff_t>(crow) * p.i32LineBytes[plane],
                    chroma + (plane - 1) * (w / 2) * (n / 2)
                        + static_cast<ptrdiff_t>(crow) * (w / 2),
                    static_cast<size_t>(w / 2));
            }
        } else {
            std::memcpy(p.pPlane[1] + static_cast<ptrdiff_t>(crow) * p.i32LineBytes[1],
                chroma + static_cast<ptrdiff_t>(crow) * w, static_cast<size_t>(w / 2 * 2));
        }
    }
    MMemFree(arena, work);
    return KPS_OK;
}

// The new top is stored in rect before the shear runs, so it stays moved even when shear fails.
// The bottom is kept, so a larger offset leaves fewer rows.
MRESULT block_rotate(KPS_OFFSCREEN* block, __tag_rect* rect, MLong total, MLong preceding,
    MLong step, MHandle arena, Layout layout)
{
    if (block == nullptr || rect == nullptr) {
        return KPS_ERR_PARAM;
    }
    const MLong w = rect->right - rect->left;
    const MLong slope = w > 0 ? (step * KPS_SHEAR_ONE) / w : 0;
    // A negative total is taken off so that the offset counts up from zero: with total = -3, a
    // preceding of 0 moves the top by 3 and a preceding of -3 by 0.
    const MLong top = total > 0 ? rect->top + preceding : rect->top + preceding - total;
    rect->top = top;
    return shear({block, rect->left, top, w, rect->bottom - top, slope, true}, layout, arena);
}

} // namespace

// Plain division rounds toward zero, so a non-positive a is first lowered by n - 1: -1 over 2048
// becomes -2048 / 2048 = -1, while 0 still gives 0.
MLong KPS360_lower(MLong a, MLong n) { return a <= 0 ? (a - n + 1) / n : a / n; }

MByte KPS360_ShearSample(
    const MByte* plane, MLong line_bytes, MLong rows, MLong base, MLong col, MLong s)
{
    // Flooring keeps f within 0..2047 for negative shifts too: s = -512 gives k = -1 and f = 1536,
    // which is a quarter of the row above base and three quarters of base.
    const MLong k = KPS360_lower(s, KPS_SHEAR_ONE);
    const MLong f = s - KPS_SHEAR_ONE * k;
    // Past either edge both rows clamp to the same one, so the edge sample repeats. This needs
    // rows >= 1, and col is used unchecked.
    const MLong r0 = std::clamp<MLong>(base + k, 0, rows - 1);
    const MLong r1 = std::clamp<MLong>(base + k + 1, 0, rows - 1);
    const MLong a = plane[static_cast<ptrdiff_t>(r0) * line_bytes + col];
    const MLong b = plane[static_cast<ptrdiff_t>(r1) * line_bytes + col];
    return static_cast<MByte>((f * b + (KPS_SHEAR_ONE - f) * a) >> 11);
}

MRESULT KPS360_PASDstBlockRotate_YUV420P_YpUpVp(
    KPS_OFFSCREEN* block, __tag_rect* rect, MLong total, MLong preceding, MLong step, MHandle arena)
{
    return block_rotate(block, rect, total, preceding, step, arena, Layout::Planar);
}

MRESULT KPS360_PASDstBlockRotate_YUV420C_YpUV(
    KPS_OFFSCREEN* block, __tag_rect* rect, MLong total, MLong preceding, MLong step, MHandle arena)
{
    return block_rotate(block, rect, total, preceding, step, arena, Layout::SemiPlanar);
}

MRESULT KPS360_PASDstBlockRotate_YUV422C(
    KPS_OFFSCREEN* block, __tag_rect* rect, MLong total, MLong preceding, MLong step, MHandle arena)
{
    return block_rotate(block, rect, total, preceding, step, arena, Layout::Packed);
}

MRESULT KPS360_PASGetDstDataBlock_YUV420P_YpUpVp(
    KPS_OFFSCREEN* picture, __tag_rect* source, const __tag_rect* rows, MLong step, MHandle arena)
{
    if (picture == nullptr || source == nullptr || rows == nullptr) {
        return KPS_ERR_PARAM;
    }
    const MLong width = picture->u.planar.i32Width[0];
    // Only the height of rows is used; the first row read comes from source->top.
    const MLong count = rows->bottom - rows->top;
    const MLong slope = width > 0 ? (step * KPS_SHEAR_ONE) / width : 0;
    const MRESULT rc
        = shear({picture, 0, source->top, width, count, slope, false}, Layout::Planar, arena);
    // The data now starts at row 0 of the picture, so source is rebased to match; on failure it
    // keeps its old rows.
    if (rc == KPS_OK) {
        source->top = 0;
        source->bottom = count;
    }
    return rc;
}
