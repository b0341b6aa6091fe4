// Cylindrical projection of the frames of a row: each frame is turned a quarter so that its
// columns are lines, every projected column is resampled from its source column (8-bit fractions
// across, 16.16 steps down), and the band that every column covers is turned back.
#include "pas_warp.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "mmem.h"
#include "pas_mem.h"
#include "pas_quickview.h"
#include "pas_rotate.h"
#include "pas_softfloat.h"

namespace {

using std::ptrdiff_t;

// Both sides are multiples of 16, so the half-size chroma planes come out as multiples of 8.
struct Geometry {
    MLong g; // projected width
    MLong e; // projected height
};

// The edge column has the largest vertical step, so it limits the height that the whole width can
// fill. With h = 1000 and scale[n] = 81920 (1.25), e is 65536000 / 81920 = 800; n = 296 gives g =
// 592. The product is 64-bit because h x 65536 no longer fits 31 bits from h = 32768 on.
Geometry geometry_of(const KPS_WARP_TABLES& t, MLong h)
{
    const MLong g = (2 * t.n) / 16 * 16;
    const MLong last = t.scale[t.n] > 0 ? t.scale[t.n] : 65536;
    const MLong e = static_cast<MLong>((static_cast<int64_t>(h) * 65536 / last) / 16 * 16);
    return {g, e};
}

// Steps 2 of the projection: the work picture (columns as lines) into the output picture
// (projected columns as lines). 5 when a projected column falls outside the frame.
MRESULT project_lines(const KPS_WARP_TABLES& t, MLong w, MLong h, const KPS_OFFSCREEN& work,
    KPS_OFFSCREEN& out, MByte* line)
{
    const auto& wp = work.u.planar;
    auto& op = out.u.planar;
    const MLong n = t.n;
    const MLong half = h / 2;
    for (MLong j = 0; j < 2 * n; ++j) {
        MLong col;
        MLong frac;
        MLong index;
        // The tables describe one half of the cylinder: the left half reads them mirrored, from
        // entry n down to 1, the right half from 0 to n - 1. With w = 640 and an offset of 1000,
        // the left side gets p = 80920, column 316 and fraction 24, the right side column 323 and
        // fraction 232.
        if (j < n) {
            const MLong p = (w / 2) * 256 - t.offset[n - j];
            col = p < 0 ? 0 : p >> 8;
            frac = p < 0 ? 0 : p & 255;
            index = n - j;
        } else {
            const MLong off = t.offset[j - n];
            col = w / 2 + (off >> 8);
            frac = off & 255;
            index = j - n;
        }
        // The blend below reads the line after col, so the last column is usable only with
        // fraction 0. The left side was clamped at 0 above; a column past the right edge ends the
        // call, and the lines projected so far stay in out.
        if (col < 0 || col > w - 1 || (col == w - 1 && frac != 0)) {
            return KPS_ERR_TRACK;
        }
        const MByte* a = wp.pPlane[0] + static_cast<ptrdiff_t>(col) * wp.i32LineBytes[0];
        if (frac == 0) {
            std::memcpy(line, a, static_cast<size_t>(h));
        } else {
            const MByte* b = a + wp.i32LineBytes[0];
            for (MLong k = 0; k < h; ++k) {
                line[k] = static_cast<MByte>(a[k] + (((MLong(b[k]) - MLong(a[k])) * frac) >> 8));
            }
        }
        const MLong m = t.scale[index];
        // v is the 16.16 source row for output row 0, chosen so that row half maps onto itself.
        // With h = 1000 and m = 81920 it starts at -125 rows, so rows 0 to 99 lie outside and row
        // 100 reads source row 0, just where the band cut by the callers begins. It is 64-bit
        // because m can reach 0x7FFFFFFF.
        int64_t v = int64_t(half) * 65536 - int64_t(m) * half;
        MByte* y = op.pPlane[0] + static_cast<ptrdiff_t>(j) * op.i32LineBytes[0];
        const bool chroma_line = (j & 1) == 1;
        MByte* u = op.pPlane[1] + static_cast<ptrdiff_t>(j / 2) * op.i32LineBytes[1];
        MByte* vv = op.pPlane[2] + static_cast<ptrdiff_t>(j / 2) * op.i32LineBytes[2];
        const MByte* su = wp.pPlane[1] + static_cast<ptrdiff_t>(col / 2) * wp.i32LineBytes[1];
        const MByte* sv = wp.pPlane[2] + static_cast<ptrdiff_t>(col / 2) * wp.i32LineBytes[2];
        for (MLong k = 0; k < h; ++k, v += m) {
            // Row h - 1 counts as outside because the interpolation reads line[i + 1]. Outside
            // pixels must still be written (255 in luma, 128 in chroma), since the output block is
            // reused and would otherwise keep the previous frame's bytes.
            if (v < 0 || v >= int64_t(h - 1) * 65536) {
                y[k] = 255;
            } else {
                const MLong i = static_cast<MLong>(v >> 16);
                const MLong f = static_cast<MLong>(v & 0xFFFF);
                y[k] = static_cast<MByte>(
                    line[i] + ((f * (MLong(line[i + 1]) - MLong(line[i]))) >> 16));
            }
            // One chroma line serves two projected lines and is written on the odd one, with one
            // sample for two rows. It takes a single source sample without blending; v >> 17 is
            // the source row halved.
            if (chroma_line && (k & 1) == 0) {
                const int64_t c = v >> 17;
                const bool inside = v >= 0 && c < half;
                u[k / 2] = inside ? su[c] : 128;
                vv[k / 2] = inside ? sv[c] : 128;
            }
        }
    }
    return KPS_OK;
}

} // namespace

// After a false return the callers read n to choose the error. They pass a zeroed struct, so n is
// 0 for bad arguments, outside 1 .. width for an unusable projection, and in range when memory ran
// out.
bool KPS360_WarpTables(MLong width, MLong radius, KPS_WARP_TABLES* t)
{
    t->scale = nullptr;
    t->offset = nullptr;
    if (radius <= 0 || width <= 1) {
        return false;
    }
    const PAS_FLOAT f = KPS360_Long2Float(radius);
    const PAS_FLOAT ratio
        = KPS360_FloatDivI(static_cast<MDWord>(width >> 1), static_cast<MDWord>(radius));
    // n is the arc length radius x atan((width / 2) / radius). A width of 640 on a radius of 640
    // gives 640 x 0.4636, about 296.
    t->n = KPS360_Float2Long(KPS360_FloatMulti(f, KPS360_FastInvTan0(ratio)));
    if (t->n <= 0 || t->n > width) {
        return false;
    }
    // One entry more than n, because the fill includes index n and geometry_of reads scale[n].
    t->scale = static_cast<MLong*>(MMemAlloc(nullptr, (t->n + 1) * 4));
    t->offset = static_cast<MLong*>(MMemAlloc(nullptr, (t->n + 1) * 4));
    if (t->scale == nullptr || t->offset == nullptr) {
        KPS360_FreeWarpTables(t);
        return false;
    }
    KPS360_FillWarpTables(radius, t->n, t->scale, t->offset);
    return true;
}

void KPS360_FillWarpTables(MLong radius, MLong n, MLong* scale, MLong* offset)
{
    const PAS_FLOAT unit = KPS360_Long2Float(32767);
    const PAS_FLOAT f256 = KPS360_Long2Float(radius * 256);
    for (MLong i = 0; i <= n; ++i) {
        const PAS_FLOAT angle
            = KPS360_FloatDivI(static_cast<MDWord>(i), static_cast<MDWord>(radius));
        // The cosine is scaled to 32767, which makes the quotient close to 65536 / cos: c = 32767
        // gives 65538, c = 26213 gives 81924, a step of about 1.25. A cosine that is not positive
        // gets the largest step, which avoids a division by zero.
        const MLong c = KPS360_Float2Long(KPS360_FloatMulti(KPS360_FastCos1(angle), unit));
        scale[i] = c > 0 ? 0x7FFFFFFF / c : 0x7FFFFFFF;
        // The distance from the middle column on the flat frame, in 1/256 px, so that
        // project_lines can split it with >> 8 and & 255.
        offset[i] = KPS360_Float2Long(KPS360_FloatMulti(f256, KPS360_FastTan1(angle)));
    }
}

void KPS360_FreeWarpTables(KPS_WARP_TABLES* t)
{
    // Handles half-built tables, as KPS360_WarpTables calls it when one allocation failed. n is
    // left as it is, because the callers still read it after that failure.
    if (t->scale != nullptr) {
        MMemFree(nullptr, t->scale);
    }
    if (t->offset != nullptr) {
        MMemFree(nullptr, t->offset);
    }
    t->scale = t->offset = nullptr;
}

// Projects the frames in place with tables and buffers made once from the size of frames[0], so
// the frames must share that size. An error or a cancel rolls nothing back: frames before the
// failing one already hold their projected pixels and new size.
MRESULT KPS360_PASWarpAllImage(
    KPS_OFFSCREEN** frames, MLong count, MLong radius, MHandle arena, const KPS_CONTEXT* ctx)
{
    if (frames == nullptr || count <= 0 || frames[0] == nullptr) {
        return KPS_ERR_PARAM;
    }
    const MLong w = frames[0]->u.planar.i32Width[0];
    const MLong h = frames[0]->u.planar.i32Height[0];
    KPS_WARP_TABLES t{};
    if (!KPS360_WarpTables(w, radius, &t)) {
        return t.n <= 0 || t.n > w ? KPS_ERR_TRACK : KPS_ERR_MEMORY;
    }
    auto* line = static_cast<MByte*>(MMemAlloc(nullptr, h));
    auto* scratch = static_cast<MByte*>(MMemAlloc(nullptr, 256));
    auto* work_block = static_cast<MByte*>(MMemAlloc(arena, w * h * 3 / 2));
    auto* out_block = static_cast<MByte*>(MMemAlloc(arena, w * h * 3 / 2));
    // Each buffer goes back with the handle it was allocated with: the line and the scratch with
    // null, the two picture blocks with the arena.
    const auto release = [&] {
        KPS360_FreeWarpTables(&t);
        if (line != nullptr) {
            MMemFree(nullptr, line);
        }
        if (scratch != nullptr) {
            MMemFree(nullptr, scratch);
        }
        if (work_block != nullptr) {
            MMemFree(arena, work_block);
        }
        if (out_block != nullptr) {
            MMemFree(arena, out_block);
        }
    };
    if (line == nullptr || scratch == nullptr || work_block == nullptr || out_block == nullptr) {
        release();
        return KPS_ERR_MEMORY;
    }
    const Geometry geo = geometry_of(t, h);
    KPS_OFFSCREEN work;
    KPS_OFFSCREEN out;
    KPS360_SetPlanar420(&work, h, w, h, work_block);     // source columns as lines
    KPS360_SetPlanar420(&out, h, 2 * t.n, h, out_block); // projected columns as lines
    MRESULT rc = KPS_OK;
    for (MLong i = 0; i < count && rc == KPS_OK; ++i) {
        KPS_OFFSCREEN* frame = frames[i];
        if (KPS360_ProgressCheck(ctx) != 0) {
            rc = KPS_ERR_CANCEL;
            break;
        }
        const __tag_rect all{0, 0, w, h};
        MByte* work_planes[3]
            = {work.u.planar.pPlane[0], work.u.planar.pPlane[1], work.u.planar.pPlane[2]};
        rc = KPS360_PASBlockRotate(frame, KPS_ROT_CW90, &all, work_planes, scratch);
        if (rc != KPS_OK) {
            break;
        }
        if (KPS360_ProgressCheck(ctx) != 0) {
            rc = KPS_ERR_CANCEL;
            break;
        }
        rc = project_lines(t, w, h, work, out, line);
        if (rc != KPS_OK) {
            break;
        }
        if (KPS360_ProgressCheck(ctx) != 0) {
            rc = KPS_ERR_CANCEL;
            break;
        }
        // The frame's old pixels give way to the projected band.
        if (frame->u.planar.pPlane[0] != nullptr) {
            // By now the projection is complete in out, so the old pixels can go. One free of
            // plane 0 releases the picture, which means its three planes must lie in a single
            // block from KPS360_MemAlloc.
            KPS360_MemFree(frame->u.planar.pPlane[0]);
        }
        auto* block = static_cast<MByte*>(KPS360_MemAlloc(geo.g * geo.e * 3 / 2 + 1));
        if (block == nullptr) {
            // Clears the header so that the frame does not keep pointers to the planes just freed.
            std::memset(frame, 0, sizeof(*frame));
            rc = KPS_ERR_MEMORY;
            break;
        }
        KPS360_SetPlanar420(frame, geo.g, geo.e, geo.g, block);
        // The rectangle's left and right are picture rows here, since out holds columns as lines.
        // It is centred on the middle row: 100 to 900 for h = 1000 and e = 800. Its g lines drop
        // the last 2n - g projected columns, at most 14.
        const __tag_rect band{(h - geo.e) / 2, 0, (h - geo.e) / 2 + geo.e, geo.g};
        MByte* planes[3]
            = {frame->u.planar.pPlane[0], frame->u.planar.pPlane[1], frame->u.planar.pPlane[2]};
        rc = KPS360_PASBlockRotate(&out, KPS_ROT_CCW90, &band, planes, scratch);
        if (rc == KPS_OK && KPS360_ProgressCheck(ctx) != 0) {
            rc = KPS_ERR_CANCEL;
        }
    }
    release();
    return rc;
}

// The same projection for a single frame, without progress checks. The arena must have room for
// both w x h 4:2:0 blocks, the line and the scratch at the same time.
MRESULT KPS360_PASWarp(KPS_OFFSCREEN* frame, MLong radius, MHandle arena)
{
    if (frame == nullptr) {
        return KPS_ERR_PARAM;
    }
    const MLong w = frame->u.planar.i32Width[0];
    const MLong h = frame->u.planar.i32Height[0];
    KPS_WARP_TABLES t{};
    if (!KPS360_WarpTables(w, radius, &t)) {
        return t.n <= 0 || t.n > w ? KPS_ERR_TRACK : KPS_ERR_MEMORY;
    }
    // The tables were taken from the heap; here everything else comes from the given arena.
    auto* line = static_cast<MByte*>(MMemAlloc(arena, h));
    auto* scratch = static_cast<MByte*>(MMemAlloc(arena, 256));
    auto* work_block = static_cast<MByte*>(MMemAlloc(arena, w * h * 3 / 2));
    auto* out_block = static_cast<MByte*>(MMemAlloc(arena, w * h * 3 / 2));
    MRESULT rc = line && scratch && work_block && out_block ? KPS_OK : KPS_ERR_MEMORY;
    if (rc == KPS_OK) {
        const Geometry geo = geometry_of(t, h);
        KPS_OFFSCREEN work;
        KPS_OFFSCREEN out;
        KPS360_SetPlanar420(&work, h, w, h, work_block);
        KPS360_SetPlanar420(&out, h, 2 * t.n, h, out_block);
        const __tag_rect all{0, 0, w, h};
        MByte* work_planes[3]
            = {work.u.planar.pPlane[0], work.u.planar.pPlane[1], work.u.planar.pPlane[2]};
        rc = KPS360_PASBlockRotate(frame, KPS_ROT_CW90, &all, work_planes, scratch);
        if (rc == KPS_OK) {
            rc = project_lines(t, w, h, work, out, line);
        }
        if (rc == KPS_OK) {
            // Straight into the frame's own planes, which keep their buffers.
            const __tag_rect band{(h - geo.e) / 2, 0, (h - geo.e) / 2 + geo.e, geo.g};
            auto& p = frame->u.planar;
            MByte* planes[3] = {p.pPlane[0], p.pPlane[1], p.pPlane[2]};
            rc = KPS360_PASBlockRotate(&out, KPS_ROT_CCW90, &band, planes, scratch);
            if (rc == KPS_OK) {
                // The header changes only after the turn has succeeded. The turn receives bare
                // plane pointers and no line length, so the new strides are the band's own widths,
                // g and g / 2.
                frame->u32PixelArrayFormat = KPS_FMT_I420;
                p.i32Width[0] = geo.g;
                p.i32Width[1] = p.i32Width[2] = geo.g / 2;
                p.i32Height[0] = geo.e;
                p.i32Height[1] = p.i32Height[2] = geo.e / 2;
                p.i32LineBytes[0] = geo.g;
                p.i32LineBytes[1] = p.i32LineBytes[2] = geo.g / 2;
            }
        }
    }
    KPS360_FreeWarpTables(&t);
    for (MByte* b : {line, scratch, work_block, out_block}) {
        if (b != nullptr) {
            MMemFree(arena, b);
        }
    }
    return rc;
}
