// Composition of a stitched row into the output picture: the part of each frame that no neighbour
// covers is copied and each overlap is blended (pyramid blend or linear cross-fade).
#include "pas_compose.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "pas_match.h"
#include "pas_overlap.h"
#include "pas_quickview.h"
#include "pas_shear.h"
#include "pas_smoothrender.h"
#include "pas_tone.h"

namespace {

using std::ptrdiff_t;

// The output is planar with chroma at half size: u and v lines are taken as stride / 2 bytes
// apart. Parts are laid from left to right, and each helper moves c on by the width it handled, so
// the calls must follow the order of the parts in the picture.
struct Output {
    MByte* y;
    MByte* u;
    MByte* v;
    MLong stride;
    MLong rows;
    MLong c; // running output column
};

const MByte* row_of(const KPS_OFFSCREEN* f, int plane, MLong row)
{
    const auto& p = f->u.planar;
    // The row is not checked here. copy_part and blend ask row_inside before they take a pointer,
    // because the top of an overlap plus a band row can fall outside the frame.
    return p.pPlane[plane] + static_cast<ptrdiff_t>(row) * p.i32LineBytes[plane];
}

MByte* out_row(Output& o, int plane, MLong row)
{
    MByte* base = plane == 0 ? o.y : (plane == 1 ? o.u : o.v);
    const MLong lb = plane == 0 ? o.stride : o.stride / 2;
    return base + static_cast<ptrdiff_t>(row) * lb;
}

// Rows of a frame that a band starting at r0 may read.
bool row_inside(const KPS_OFFSCREEN* f, int plane, MLong row)
{
    const MLong rows = f->u.planar.i32Height[plane];
    return row >= 0 && row < rows;
}

// Copies w columns from (r0, x0) of a frame to the running output column.
void copy_part(const KPS_OFFSCREEN* f, MLong r0, MLong x0, MLong w, Output& o)
{
    // Callers pass the distance between two overlaps, which can be zero or negative; then nothing
    // is written and the running column stays where it is.
    if (w <= 0) {
        return;
    }
    for (MLong i = 0; i < o.rows; ++i) {
        // A row outside the frame is skipped, not filled: the output keeps what it held there, and
        // later rows still land in their own place.
        if (row_inside(f, 0, r0 + i)) {
            std::memcpy(out_row(o, 0, i) + o.c, row_of(f, 0, r0 + i) + x0, static_cast<size_t>(w));
        }
        // Chroma is written once per pair of luma rows, at the odd one: with 6 rows, i = 1, 3 and
        // 5 give chroma rows 0, 1 and 2. An unpaired last row brings no chroma row.
        if ((i & 1) == 1) {
            const MLong crow = (i - 1) / 2;
            for (int plane = 1; plane <= 2; ++plane) {
                if (row_inside(f, plane, r0 / 2 + crow)) {
                    std::memcpy(out_row(o, plane, crow) + o.c / 2,
                        row_of(f, plane, r0 / 2 + crow) + x0 / 2, static_cast<size_t>(w / 2));
                }
            }
        }
    }
    o.c += w;
}

// Copies w columns from (r0, x0) sheared by `steps` one-row steps across them.
void shear_part(const KPS_OFFSCREEN* f, MLong r0, MLong x0, MLong w, MLong steps, Output& o)
{
    const auto& p = f->u.planar;
    // w divides here and must be above zero; the closed-row composer calls this only for own > 0.
    // The slope is the fixed-point row displacement per column: 2 steps over 100 columns give
    // about 0.02 row a column, so the last column is displaced by almost 2 rows.
    const MLong slope = (steps * KPS_SHEAR_ONE) / w;
    for (MLong i = 0; i < o.rows; ++i) {
        MByte* out = out_row(o, 0, i) + o.c;
        for (MLong x = 0; x < w; ++x) {
            out[x] = KPS360_ShearSample(
                p.pPlane[0], p.i32LineBytes[0], p.i32Height[0], r0 + i, x0 + x, x * slope);
        }
        if ((i & 1) == 1) {
            const MLong crow = (i - 1) / 2;
            for (int plane = 1; plane <= 2; ++plane) {
                MByte* c = out_row(o, plane, crow) + o.c / 2;
                for (MLong x = 0; x < w / 2; ++x) {
                    // The slope needs no change for the half-size planes: over w / 2 columns it
                    // builds up half as many rows, and one chroma row stands for two luma rows.
                    c[x] = KPS360_ShearSample(p.pPlane[plane], p.i32LineBytes[plane],
                        p.i32Height[plane], r0 / 2 + crow, x0 / 2 + x, x * slope);
                }
            }
        }
    }
    o.c += w;
}

// Blends the w columns of an overlap: A from (ar, ac), B from (br, bc).
MRESULT blend(KPS_OFFSCREEN* a, MLong ar, MLong ac, const KPS_OFFSCREEN* b, MLong br, MLong bc,
    MLong w, Output& o)
{
    if (w <= 0) {
        return KPS_OK;
    }
    const MLong h = o.rows;
    // The difference must be summed before the pyramid runs, as that call changes the pixels of A.
    // Rows missing from either frame add nothing to the sum.
    MLong diff = 0;
    for (MLong i = 0; i < h; ++i) {
        if (!row_inside(a, 0, ar + i) || !row_inside(b, 0, br + i)) {
            continue;
        }
        const MByte* pa = row_of(a, 0, ar + i) + ac;
        const MByte* pb = row_of(b, 0, br + i) + bc;
        for (MLong x = 0; x < w; ++x) {
            diff += std::abs(MLong(pa[x]) - MLong(pb[x]));
        }
    }
    // For an overlap of 20 x 10, a sum of 8800 gives a mean of 44 and selects the pyramid, while
    // 9000 gives 45 and selects the cross-fade.
    const MLong mean = w * h > 0 ? diff / (w * h) : 0;
    const bool pyramid = mean < KPS_PYRAMID_BLEND_LIMIT;
    if (pyramid) {
        auto& pa = a->u.planar;
        const auto& pb = b->u.planar;
        // The blended luma is left in A's own pixels, so the frame itself is changed and the loop
        // below only copies it out. The chroma pointers are null because both chroma planes are
        // cross-faded below whichever blend the luma takes.
        const MRESULT rc = KPS360_PASSmoothRender(
            pa.pPlane[0] + static_cast<ptrdiff_t>(ar) * pa.i32LineBytes[0] + ac, nullptr, nullptr,
            pa.i32LineBytes[0], pb.pPlane[0] + static_cast<ptrdiff_t>(br) * pb.i32LineBytes[0] + bc,
            nullptr, nullptr, pb.i32LineBytes[0], w, h);
        // An overlap too small for the pyramid (under 9 columns or rows) keeps A as it is.
        if (rc != 0 && rc != 1) {
            return rc;
        }
    }
    for (MLong i = 0; i < h; ++i) {
        if (!row_inside(a, 0, ar + i) || !row_inside(b, 0, br + i)) {
            continue;
        }
        const MByte* pa = row_of(a, 0, ar + i) + ac;
        const MByte* pb = row_of(b, 0, br + i) + bc;
        MByte* out = out_row(o, 0, i) + o.c;
        // In the cross-fade B weighs x / w: with w = 4, A = 100 and B = 140 the first three
        // columns become 100, 110 and 120. The last column is left to the assignment after the
        // loop.
        for (MLong x = 0; x + 1 < w; ++x) {
            out[x] = pyramid ? pa[x]
                             : static_cast<MByte>(((w - x) * MLong(pa[x]) + x * MLong(pb[x])) / w);
        }
        // The overlap ends on a pure B pixel in both blends, so it joins the part of B that is
        // laid next. With w = 1 this is the only luma column written.
        out[w - 1] = pb[w - 1];
        const MLong cw = w / 2;
        // The test of cw also guards the division below, since an overlap one column wide has no
        // chroma column.
        if ((i & 1) == 1 && cw > 0) {
            const MLong crow = (i - 1) / 2;
            for (int plane = 1; plane <= 2; ++plane) {
                if (!row_inside(a, plane, ar / 2 + crow) || !row_inside(b, plane, br / 2 + crow)) {
                    continue;
                }
                const MByte* ca = row_of(a, plane, ar / 2 + crow) + ac / 2;
                const MByte* cb = row_of(b, plane, br / 2 + crow) + bc / 2;
                MByte* c = out_row(o, plane, crow) + o.c / 2;
                for (MLong x = 0; x < cw; ++x) {
                    c[x] = static_cast<MByte>(((cw - x) * MLong(ca[x]) + x * MLong(cb[x])) / cw);
                }
            }
        }
    }
    o.c += w;
    return KPS_OK;
}

MLong frame_width(const KPS_OFFSCREEN* f) { return f->u.planar.i32Width[0]; }

} // namespace

MRESULT KPS360_PASGetDstData(KPS_OFFSCREEN** frames, KPS_OVERLAP* ov, MLong count, MLong stride,
    MLong height, MByte* const* output, const KPS_CONTEXT* ctx)
{
    if (frames == nullptr || output == nullptr || count <= 0 || (count > 1 && ov == nullptr)) {
        return KPS_ERR_PARAM;
    }
    Output o{output[0], output[1], output[2], stride, height, 0};
    // A single frame is copied from its top row over its full width; no overlap record is read,
    // which is why ov may be null in this case.
    if (count == 1) {
        copy_part(frames[0], 0, 0, frame_width(frames[0]), o);
        return KPS_OK;
    }
    copy_part(frames[0], ov[0].lFirstTop, 0, ov[0].lFirstLeft, o);
    // Columns by which the previous overlap ran past the start of this one. They have already been
    // laid from the shared frame, so this overlap must begin that much later.
    MLong carry = 0;
    for (MLong k = 0; k + 1 < count; ++k) {
        if (KPS360_ProgressCheck(ctx) != 0) {
            return KPS_ERR_CANCEL;
        }
        KPS_OVERLAP& r = ov[k];
        if (carry > 0) {
            // Both left edges move together to keep the two frames in register. The shift is
            // written into the caller's records, which do not come back as they were given.
            r.lFirstLeft += carry;
            r.lSecondLeft += carry;
        }
        // True while another overlap follows this pair: with 4 frames, for k = 0 and 1 but not for
        // k = 2. Only then does p hold a column, the start of the next overlap in frame k + 1.
        const bool inner = k + 3 <= count;
        const MLong p = inner ? ov[k + 1].lFirstLeft : 0;
        MLong width;
        // The next overlap starts before this one ends. With lSecondLeft = 0, lSecondRight = 100
        // and p = 80, 80 columns are blended, columns 80 to 99 are copied from the next frame, and
        // a carry of 20 makes the next overlap start at column 100.
        if (inner && p < r.lSecondRight) {
            width = p - r.lSecondLeft;
            carry = r.lSecondRight - p;
        } else {
            width = r.lFirstRight - r.lFirstLeft;
            carry = 0;
        }
        const MRESULT rc = blend(frames[k], r.lFirstTop, r.lFirstLeft, frames[k + 1], r.lSecondTop,
            r.lSecondLeft, width, o);
        if (rc != KPS_OK) {
            return rc;
        }
        const KPS_OFFSCREEN* next = frames[k + 1];
        MLong from;
        MLong to;
        // After the last pair the rest of the frame is copied. Otherwise the part is either the
        // carried columns or the gap up to the next overlap, which may be empty.
        if (k == count - 2) {
            from = r.lSecondRight;
            to = frame_width(next);
        } else if (p < r.lSecondRight) {
            from = p;
            to = r.lSecondRight;
        } else {
            from = r.lSecondRight;
            to = p;
        }
        copy_part(next, r.lSecondTop, from, to - from, o);
    }
    return KPS_OK;
}

MRESULT KPS360_PASGetDstData_PanoramaMode(KPS_OFFSCREEN** frames, KPS_OVERLAP* ov, MLong count,
    MLong stride, MLong height, MByte* const* output, const MLong* adj, const KPS_CONTEXT* ctx)
{
    if (frames == nullptr || ov == nullptr || output == nullptr || adj == nullptr || count <= 0) {
        return KPS_ERR_PARAM;
    }
    Output o{output[0], output[1], output[2], stride, height, 0};
    for (MLong j = 0; j < count; ++j) {
        if (KPS360_ProgressCheck(ctx) != 0) {
            return KPS_ERR_CANCEL;
        }
        // In a closed row record j joins frame j to frame j + 1 and the last record joins back to
        // frame 0, so ov must hold count records, not count - 1. Adding count before the modulo
        // keeps the index from going negative at j = 0.
        const KPS_OVERLAP& left = ov[(j + count - 1) % count];
        const MLong r = left.lSecondRight;
        const MLong t = left.lSecondTop;
        const MLong s = ov[j].lFirstLeft;
        // Columns of frame j between the end of its left overlap and the start of its right one.
        // Frame 0 starts at its lSecondRight in the last record, so its left overlap ends the
        // picture instead of opening it.
        const MLong own = s - r;
        if (own > 0) {
            if (adj[j] == 0) {
                copy_part(frames[j], t, r, own, o);
            } else {
                shear_part(frames[j], t, r, own, adj[j], o);
            }
        }
        const KPS_OVERLAP& right = ov[j];
        KPS_OFFSCREEN* next = frames[(j + 1) % count];
        MLong a_col = right.lFirstLeft;
        MLong b_col = right.lSecondLeft;
        MLong width = right.lSecondRight - right.lSecondLeft;
        // The two overlaps of this frame cross, so the right one starts where the left one ended.
        // With r = 120 and s = 100, A starts at column 120, B starts 20 columns later and the
        // blend is 20 columns narrower. Unlike in the open row, the records stay unchanged.
        if (own < 0) {
            a_col = r;
            b_col += -own;
            width -= -own;
        }
        const MRESULT rc
            = blend(frames[j], right.lFirstTop, a_col, next, right.lSecondTop, b_col, width, o);
        if (rc != KPS_OK) {
            return rc;
        }
    }
    return KPS_OK;
}

MRESULT KPS360_BlendOver(const MByte* aY, const MByte* aU, const MByte* aV, MLong alb, MByte* bY,
    MByte* bU, MByte* bV, MLong blb, MLong width, MLong rows)
{
    if (rows <= 0) {
        return KPS_OK;
    }
    for (MLong i = 0; i < rows; ++i) {
        for (MLong x = 0; x < width; ++x) {
            MByte& b = bY[static_cast<ptrdiff_t>(i) * blb + x];
            // The result replaces B. A weighs (rows - i) / rows, so with 4 rows the first is pure
            // A, the third is half of each and the last is still one quarter A.
            b = static_cast<MByte>(
                ((rows - i) * MLong(aY[static_cast<ptrdiff_t>(i) * alb + x]) + i * MLong(b))
                / rows);
        }
    }
    for (MLong i = 0; i < rows / 2; ++i) {
        for (MLong x = 0; x < width / 2; ++x) {
            const ptrdiff_t ai = static_cast<ptrdiff_t>(i) * (alb / 2) + x;
            const ptrdiff_t bi = static_cast<ptrdiff_t>(i) * (blb / 2) + x;
            // Chroma row i takes the weights of luma row 2i, which keeps colour and brightness
            // fading at the same pace.
            bU[bi] = static_cast<MByte>(
                ((rows - 2 * i) * MLong(aU[ai]) + 2 * i * MLong(bU[bi])) / rows);
            bV[bi] = static_cast<MByte>(
                ((rows - 2 * i) * MLong(aV[ai]) + 2 * i * MLong(bV[bi])) / rows);
        }
    }
    return KPS_OK;
}

MRESULT KPS360_BlendOverDG(const MByte* aY, const MByte* aU, const MByte* aV, MLong alb, MByte* bY,
    MByte* bU, MByte* bV, MLong blb, MLong width, MLong rows)
{
    if (width <= 0 || rows <= 0) {
        return KPS_ERR_PARAM;
    }
    // The pyramid blend joins pictures side by side, so a join of stacked frames is turned on its
    // side first. Working on copies also keeps A, which is const here, unchanged.
    const MLong bytes = rows * width * 3 / 2;
    auto* ta = static_cast<MByte*>(KPS360_MemAlloc(bytes));
    auto* tb = static_cast<MByte*>(KPS360_MemAlloc(bytes));
    if (ta == nullptr || tb == nullptr) {
        KPS360_MemFree(ta);
        KPS360_MemFree(tb);
        return KPS_ERR_MEMORY;
    }
    // Line t of a transposed buffer is column (width - 1 - t) of the area: rows wide.
    for (MLong t = 0; t < width; ++t) {
        for (MLong r = 0; r < rows; ++r) {
            ta[static_cast<ptrdiff_t>(t) * rows + r]
                = aY[static_cast<ptrdiff_t>(r) * alb + width - 1 - t];
            tb[static_cast<ptrdiff_t>(t) * rows + r]
                = bY[static_cast<ptrdiff_t>(r) * blb + width - 1 - t];
        }
    }
    const MRESULT rc = KPS360_PASSmoothRender(
        ta, nullptr, nullptr, rows, tb, nullptr, nullptr, rows, rows, width);
    // As in blend, the result is found in the A buffer. With other return values, such as the 1 of
    // an area too small for the pyramid, B keeps its pixels and the value goes to the caller.
    if (rc == KPS_OK) {
        for (MLong t = 0; t < width; ++t) {
            // The last row is left as B has it, the counterpart of the last column in blend.
            for (MLong r = 0; r + 1 < rows; ++r) {
                bY[static_cast<ptrdiff_t>(r) * blb + width - 1 - t]
                    = ta[static_cast<ptrdiff_t>(t) * rows + r];
            }
        }
        for (MLong i = 0; i < rows / 2; ++i) {
            for (MLong x = 0; x < width / 2; ++x) {
                const ptrdiff_t ai = static_cast<ptrdiff_t>(i) * (alb / 2) + x;
                const ptrdiff_t bi = static_cast<ptrdiff_t>(i) * (blb / 2) + x;
                bU[bi] = static_cast<MByte>(
                    ((rows - 2 * i) * MLong(aU[ai]) + 2 * i * MLong(bU[bi])) / rows);
                bV[bi] = static_cast<MByte>(
                    ((rows - 2 * i) * MLong(aV[ai]) + 2 * i * MLong(bV[bi])) / rows);
            }
        }
    }
    KPS360_MemFree(ta);
    KPS360_MemFree(tb);
    return rc;
}

void KPS360_PASGetRowOver(KPS_OFFSCREEN* const* frames, KPS_OVERLAP* overlap, MLong direction)
{
    if (frames == nullptr || overlap == nullptr || frames[0] == nullptr || frames[1] == nullptr) {
        return;
    }
    MLong d = 0;
    MLong e = 0;
    // When matching fails the record is not written, and the function has no result to say so; the
    // caller sees only the values it put there before.
    if (KPS360_InitMatch(frames, 2, &d, &e, 2, g_MemHandle) != KPS_OK) {
        return;
    }
    const MLong w = frame_width(frames[0]);
    const MLong h = frames[0]->u.planar.i32Height[0];
    // The record for the frames in the given order (direction 2); the other directions, which
    // nothing uses, are given the same limits.
    (void)direction;
    // Both sides get the same width, w - |d|. For w = 1000, d = 300 gives columns 300 to 1000 of
    // the first frame and 0 to 700 of the second; d = -300 gives the reverse. The size of the
    // first frame is used for both.
    overlap->lFirstLeft = std::max<MLong>(d, 0);
    overlap->lFirstTop = std::abs(e);
    overlap->lFirstRight = w + std::min<MLong>(d, 0);
    overlap->lFirstBottom = h;
    overlap->lSecondLeft = std::max<MLong>(-d, 0);
    overlap->lSecondTop = 0;
    overlap->lSecondRight = w - std::max<MLong>(d, 0);
    overlap->lSecondBottom = h - std::abs(e);
}

MRESULT KPS360_PASGetRowData(
    KPS_OFFSCREEN** frames, MLong count, KPS_OVERLAP* overlaps, KPS_OFFSCREEN* row, MLong reverse)
{
    if (frames == nullptr || overlaps == nullptr || row == nullptr || count < 1
        || frames[0] == nullptr) {
        return KPS_ERR_PARAM;
    }
    // A single frame has no pair, but one entry is still allocated so that the arrays are not of
    // zero size.
    const MLong pairs = count > 1 ? count - 1 : 1;
    auto* dx = static_cast<MLong*>(KPS360_MemAlloc(4 * pairs));
    auto* dy = static_cast<MLong*>(KPS360_MemAlloc(4 * pairs));
    KPS_OFFSCREEN** order = frames;
    KPS_OVERLAP* records = overlaps;
    // Every exit after this point goes through here. order and records are freed only when they
    // are this function's own copies, never when they still point to the caller's arrays.
    const auto release = [&] {
        KPS360_MemFree(dx);
        KPS360_MemFree(dy);
        if (order != frames) {
            KPS360_MemFree(order);
        }
        if (records != overlaps) {
            KPS360_MemFree(records);
        }
    };
    if (dx == nullptr || dy == nullptr) {
        release();
        return KPS_ERR_MEMORY;
    }
    std::memset(dx, 0, sizeof(MLong) * static_cast<size_t>(pairs));
    std::memset(dy, 0, sizeof(MLong) * static_cast<size_t>(pairs));
    if (reverse != 0) {
        order = static_cast<KPS_OFFSCREEN**>(
            KPS360_MemAlloc(static_cast<MLong>(sizeof(KPS_OFFSCREEN*)) * count));
        records = static_cast<KPS_OVERLAP*>(
            KPS360_MemAlloc(static_cast<MLong>(sizeof(KPS_OVERLAP)) * pairs));
        if (order == nullptr || records == nullptr) {
            // A failed allocation is pointed back at the caller's array, so release passes over it
            // and frees only the one that succeeded.
            if (order == nullptr) {
                order = frames;
            }
            if (records == nullptr) {
                records = overlaps;
            }
            release();
            return KPS_ERR_MEMORY;
        }
        for (MLong i = 0; i < count; ++i) {
            order[i] = frames[count - 1 - i];
        }
    }
    MLong w = frame_width(order[0]);
    MLong h = order[0]->u.planar.i32Height[0];
    MRESULT rc = KPS360_InitMatch(order, count, dx, dy, 0, g_MemHandle);
    if (rc == KPS_OK) {
        // The order of the steps matters: the offsets from matching fill the records, and the tone
        // adjustment reads the records. w and h go in as the size of one frame and are passed by
        // address; the row picture is sized from what they hold afterwards.
        rc = KPS360_PASSetOverRc(records, dx, dy, count, &w, &h, 0);
    }
    if (rc == KPS_OK) {
        rc = KPS360_PASColorAdjust(order, records, count, 0);
    }
    if (rc == KPS_OK) {
        // Line bytes are rounded up to a multiple of 16, for example 1001 to 1008, which also
        // keeps the half-size chroma lines whole.
        const MLong s = (w + 15) / 16 * 16;
        auto* block = static_cast<MByte*>(KPS360_MemAlloc(s * h * 3 / 2 + 1));
        if (block == nullptr) {
            rc = KPS_ERR_MEMORY;
        } else {
            // The block stays with row after a successful return. Nothing that can fail follows,
            // so an error return never leaves a new block behind. The pixels are not composed
            // here.
            KPS360_SetPlanar420(row, w, h, s, block);
        }
    }
    // Pair i of the caller is pair count - 2 - i of the turned order, with its two sides
    // exchanged: with 4 frames, the caller's pair 0 comes from record 2, whose first frame is
    // frames[1] and second is frames[0]. After an error the caller's records are left untouched in
    // this mode.
    if (rc == KPS_OK && reverse != 0) {
        // The caller's records describe the pairs in the order of the frames as given.
        for (MLong i = 0; i < count - 1; ++i) {
            const KPS_OVERLAP& r = records[count - 2 - i];
            overlaps[i] = {r.lSecondLeft, r.lSecondTop, r.lSecondRight, r.lSecondBottom,
                r.lFirstLeft, r.lFirstTop, r.lFirstRight, r.lFirstBottom};
        }
    }
    release();
    return rc;
}
