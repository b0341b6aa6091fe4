// Frame order and stitch orientation.
#include "pas_order.h"

#include <cstdlib>
#include <cstring>

#include "mmem.h"
#include "pas_match.h"
#include "pas_mem.h"
#include "pas_rotate.h"

// Turns capture positions into a (column, row) grid, then reorders and converts the frames to suit
// it. A step counts as vertical only when |dy| exceeds |dx|; x rising lowers the column and y
// rising raises the row. KPS360_PASReSetOrder takes the grid and row count to reverse or transpose
// the sequence, and the orientation it writes (0, 1 or 3) lies in the range KPS360_PASStitchTran
// accepts as its type. KPS360_PASComputeDirection judges position pairs without a grid, while
// KPS360_PASBCJudgeDirection uses no positions and lets image matching pick a direction.
void KPS360_PASComputeLayer(const MLong* positions, MLong count, MLong* grid, MLong* rows)
{
    // Distinct rows are counted, beginning with frame 0's row 0, so an empty sequence also reports
    // 1.
    MLong n = 1;
    if (count >= 1)
        grid[0] = grid[1] = 0;
    for (MLong i = 1; i < count; ++i) {
        const MLong ddx = positions[2 * i] - positions[2 * i - 2];
        const MLong ddy = positions[2 * i + 1] - positions[2 * i - 1];
        MLong* g = grid + 2 * i;
        const MLong* p = g - 2;
        // Steps (100, 5), (5, 85), (-95, 2) give the cells (0,0), (-1,0), (-1,1), (0,1) and two
        // rows. A tie, a repeated position included, takes the horizontal branch.
        if (std::abs(ddx) < std::abs(ddy)) {
            g[0] = p[0];
            g[1] = ddy > 0 ? p[1] + 1 : p[1] - 1;
            bool seen = false;
            // A sweep can come back to an earlier row, so the new row is compared with those of
            // all earlier frames before it is counted.
            for (MLong k = 0; k < i && !seen; ++k)
                seen = grid[2 * k + 1] == g[1];
            if (!seen)
                ++n;
        } else {
            g[1] = p[1];
            g[0] = ddx > 0 ? p[0] - 1 : p[0] + 1;
        }
    }
    *rows = n;
}

namespace {

// Puts the grid and the frames in reverse order. Frames of code 19 exchange their pixels
// (Y and VU planes, sizes of frame 0), the others their whole records.
bool Reverse(KPS_OFFSCREEN** frames, MLong* grid, MLong count)
{
    // Entries are swapped from both ends inwards; with an odd count the middle one stays in place.
    for (MLong i = 0; i < count / 2; ++i) {
        MLong* a = grid + 2 * i;
        MLong* b = grid + 2 * (count - 1 - i);
        for (int k = 0; k < 2; ++k) {
            const MLong t = a[k];
            a[k] = b[k];
            b[k] = t;
        }
    }
    if (count < 2)
        return true;
    // For this format the records stay put and only pixels move, so every frame must have frame
    // 0's line bytes and heights.
    if (frames[0]->u32PixelArrayFormat == KPS_FMT_NV21) {
        const auto& p = frames[0]->u.planar;
        const MLong ySize = p.i32LineBytes[0] * p.i32Height[0];
        const MLong cSize = p.i32LineBytes[1] * p.i32Height[1];
        auto* tmp = static_cast<MByte*>(MMemAlloc(nullptr, ySize + cSize));
        if (tmp == nullptr)
            return false;
        for (MLong i = 0; i < count / 2; ++i) {
            auto& a = frames[i]->u.planar;
            auto& b = frames[count - 1 - i]->u.planar;
            for (int plane = 0; plane < 2; ++plane) {
                const MLong size = plane == 0 ? ySize : cSize;
                std::memcpy(tmp, a.pPlane[plane], size_t(size));
                std::memcpy(a.pPlane[plane], b.pPlane[plane], size_t(size));
                std::memcpy(b.pPlane[plane], tmp, size_t(size));
            }
        }
        MMemFree(nullptr, tmp);
        return true;
    }
    auto* tmp = static_cast<KPS_OFFSCREEN*>(MMemAlloc(nullptr, sizeof(KPS_OFFSCREEN)));
    if (tmp == nullptr)
        return false;
    for (MLong i = 0; i < count / 2; ++i) {
        *tmp = *frames[i];
        *frames[i] = *frames[count - 1 - i];
        *frames[count - 1 - i] = *tmp;
    }
    MMemFree(nullptr, tmp);
    return true;
}

} // namespace

MRESULT KPS360_PASReSetOrder(KPS_OFFSCREEN** frames, MLong* grid, MLong count, MLong rows,
    MLong* orientation, MLong* rowChanges)
{
    // In a single row, a column that falls at the first step means the sequence runs backwards:
    // columns 0, -1, -2 become -2, -1, 0. Orientation and rowChanges are not written on this path.
    if (rows == 1) {
        if (count >= 2 && grid[2] < grid[0] && !Reverse(frames, grid, count))
            return KPS_ERR_MEMORY;
        return KPS_OK;
    }
    if (count < 2) {
        *orientation = 0;
        return KPS_OK;
    }
    // The scan follows the vertical moves and skips steps within a row. Falling rows are accepted;
    // a rise after a fall means the sweep turned round, and the grid is transposed so that its
    // columns become rows.
    enum { kEmpty, kFalling, kReversedRising } state = kEmpty;
    bool transposed = false;
    for (MLong i = 1; i < count; ++i) {
        const MLong r = grid[2 * i + 1], pr = grid[2 * i - 1];
        if (r == pr)
            continue;
        const bool rising = r > pr;
        if (state == kEmpty && !rising) {
            state = kFalling;
            continue;
        }
        if (state == kEmpty && rising) {
            // The sequence is reversed here and the scan ends with it.
            if (!Reverse(frames, grid, count))
                return KPS_ERR_MEMORY;
            state = kReversedRising;
            break;
        }
        if ((state == kFalling && !rising) || (state == kReversedRising && rising))
            continue;
        // A change of vertical sense: transpose the grid.
        const bool left = grid[2 * i] < grid[0];
        // The cells (0,0), (0,-1), (1,-1), (1,0) fall, then rise at frame 3, whose column 1 is not
        // left of 0. Each (c, r) becomes (r, -c), giving (0,0), (-1,0), (-1,-1), (0,-1) and
        // orientation 1. The sign is chosen so that frame i's new row is not above frame 0's in
        // value.
        for (MLong k = 0; k < count; ++k) {
            const MLong c = grid[2 * k], rr = grid[2 * k + 1];
            grid[2 * k] = left ? -rr : rr;
            grid[2 * k + 1] = left ? c : -c;
        }
        *orientation = left ? 3 : 1;
        transposed = true;
        break;
    }
    if (!transposed)
        *orientation = 0;
    // One rising pair reverses the whole sequence. The loop has to stop there, because the grid it
    // reads has just been turned round and a second reversal would undo the first.
    for (MLong i = 1; i < count; ++i)
        if (grid[2 * i + 1] > grid[2 * i - 1]) {
            if (!Reverse(frames, grid, count))
                return KPS_ERR_MEMORY;
            break;
        }
    if (*orientation == 1 || *orientation == 3) {
        // Counts runs of equal rows, not distinct rows: 0, 0, -1, -1 gives 2. Other orientations
        // leave rowChanges as the caller had it.
        MLong changes = 1;
        for (MLong i = 1; i < count; ++i)
            if (grid[2 * i + 1] != grid[2 * i - 1])
                ++changes;
        *rowChanges = changes;
    }
    return KPS_OK;
}

namespace {

// Tells which member of u holds the size and the pixel pointer: packed for these three codes,
// planar for the rest.
bool IsPacked(MDWord f) { return f == KPS_FMT_YUYV || f == KPS_FMT_UYVY || f == KPS_FMT_BGR24; }

// The planes lie back to back without padding: for 640 x 480, plane 1 starts at byte 307200 and
// plane 2 at 384000, and the block holds 460800 bytes. Width and height must be even for the
// halves to fill it.
void SetPlanar420(KPS_OFFSCREEN* f, MByte* block, MLong w, MLong h)
{
    *f = KPS_OFFSCREEN{};
    f->u32PixelArrayFormat = KPS_FMT_I420;
    auto& p = f->u.planar;
    p.i32Width[0] = p.i32LineBytes[0] = w;
    p.i32Width[1] = p.i32Width[2] = p.i32LineBytes[1] = p.i32LineBytes[2] = w / 2;
    p.i32Height[0] = h;
    p.i32Height[1] = p.i32Height[2] = h / 2;
    p.pPlane[0] = block;
    p.pPlane[1] = block + w * h;
    p.pPlane[2] = block + w * h + (w / 2) * (h / 2);
}

// Planar 4:2:2 frames become planar 4:2:0 (every other chroma row), not turned.
MRESULT From422(KPS_OFFSCREEN** frames, MLong count, MHandle arena, MHandle engineArena)
{
    // Frame 0's size is applied to all frames, so the others must match it.
    const MLong w = frames[0]->u.planar.i32Width[0], h = frames[0]->u.planar.i32Height[0];
    const MLong bytes = w * h * 3 / 2;
    auto* work = static_cast<MByte*>(MMemAlloc(engineArena, bytes));
    if (work == nullptr)
        return KPS_ERR_MEMORY;
    MRESULT rc = KPS_OK;
    for (MLong i = 0; i < count && rc == KPS_OK; ++i) {
        KPS_OFFSCREEN* f = frames[i];
        const auto p = f->u.planar;
        for (MLong y = 0; y < h; ++y)
            std::memcpy(work + y * w, p.pPlane[0] + y * p.i32LineBytes[0], size_t(w));
        // Reading source row 2 * y drops the odd chroma rows without averaging them in.
        for (int c = 1; c <= 2; ++c)
            for (MLong y = 0; y < h / 2; ++y)
                std::memcpy(work + w * h + (c - 1) * (w / 2) * (h / 2) + y * (w / 2),
                    p.pPlane[c] + 2 * y * p.i32LineBytes[c], size_t(w / 2));
        // The picture is complete in the work block by now, so the old pixels can be freed before
        // the new block is requested and the arena never has to hold both.
        MMemFree(arena, p.pPlane[0]);
        auto* block = static_cast<MByte*>(MMemAlloc(arena, bytes));
        if (block == nullptr) {
            // The old block is already gone, so the record is cleared as well and keeps no pointer
            // to it.
            rc = KPS_ERR_MEMORY;
            *f = KPS_OFFSCREEN{};
            break;
        }
        std::memcpy(block, work, size_t(bytes));
        SetPlanar420(f, block, w, h);
    }
    MMemFree(engineArena, work);
    return rc;
}

} // namespace

MRESULT KPS360_PASStitchTran(
    KPS_OFFSCREEN** frames, MLong count, MLong type, MHandle arena, KPS_CONTEXT* ctx)
{
    if (frames == nullptr || ctx == nullptr)
        return KPS_ERR_PARAM;
    if (count < 1)
        return KPS_OK;
    // Planar 4:2:2 leaves before type is looked at, so type has no effect on such frames.
    if (frames[0]->u32PixelArrayFormat == KPS_FMT_I422)
        return From422(frames, count, arena, ctx->hMemMgr);
    static constexpr MLong kRotation[4] = {KPS_ROT_NONE, KPS_ROT_CW90, KPS_ROT_180, KPS_ROT_CCW90};
    if (type < 0 || type > 3)
        return KPS_ERR_PARAM;
    const MLong rot = kRotation[type];
    const bool quarter = rot == KPS_ROT_CW90 || rot == KPS_ROT_CCW90;
    const KPS_OFFSCREEN* f0 = frames[0];
    const MLong w
        = IsPacked(f0->u32PixelArrayFormat) ? f0->u.packed.i32Width : f0->u.planar.i32Width[0];
    const MLong h
        = IsPacked(f0->u32PixelArrayFormat) ? f0->u.packed.i32Height : f0->u.planar.i32Height[0];
    const MLong bytes = w * h * 3 / 2;
    auto* scratch = static_cast<MByte*>(MMemAlloc(ctx->hMemMgr, 256));
    auto* pic = static_cast<MByte*>(MMemAlloc(ctx->hMemMgr, bytes));
    // Both buffers serve the whole loop, so every exit from here on goes through this lambda to
    // release them.
    auto done = [&](MRESULT rc) {
        MMemFree(ctx->hMemMgr, scratch);
        MMemFree(ctx->hMemMgr, pic);
        return rc;
    };
    if (scratch == nullptr || pic == nullptr)
        return done(KPS_ERR_MEMORY);
    // These offsets hold for turned pictures too, since a quarter turn leaves w * h unchanged.
    MByte* planes[3] = {pic, pic + w * h, pic + w * h * 5 / 4};
    const __tag_rect rect{0, 0, w, h};
    const MLong ow = quarter ? h : w, oh = quarter ? w : h;
    for (MLong i = 0; i < count; ++i) {
        KPS_OFFSCREEN* f = frames[i];
        const MDWord fmt = f->u32PixelArrayFormat;
        const MLong fw = IsPacked(fmt) ? f->u.packed.i32Width : f->u.planar.i32Width[0];
        const MLong fh = IsPacked(fmt) ? f->u.packed.i32Height : f->u.planar.i32Height[0];
        if (fw != w || fh != h)
            return done(KPS_ERR_TRACK); // every frame has frame 0's size
        if (KPS360_PASBlockRotate(f, rot, &rect, planes, scratch) != KPS_OK)
            return done(KPS_ERR_TRACK);
        MByte* block;
        // A packed frame gets a new block of w * h * 3 / 2 bytes. A planar frame is overwritten
        // from plane 0 on, so its memory must hold all three planes in one piece from that
        // address.
        if (IsPacked(fmt)) {
            MMemFree(arena, f->u.packed.pPixel);
            block = static_cast<MByte*>(MMemAlloc(arena, bytes));
            if (block == nullptr) {
                *f = KPS_OFFSCREEN{};
                return done(KPS_ERR_MEMORY);
            }
        } else {
            block = f->u.planar.pPlane[0];
        }
        std::memcpy(block, pic, size_t(bytes));
        SetPlanar420(f, block, ow, oh);
        // Checked once the record is complete, so a cancel leaves this frame and the earlier ones
        // converted and the later ones untouched.
        if (KPS360_ProgressCheck(ctx) == -1)
            return done(KPS_ERR_CANCEL);
    }
    return done(KPS_OK);
}

// Returns at the first vertical step. Until then each step overwrites sense, so the last one
// decides: x values 0, 50, 40 write 1 and then 0. With fewer than two positions sense is not
// written.
MLong KPS360_PASComputeDirection(const MLong* positions, MLong count, MLong* sense)
{
    if (count < 2)
        return 0;
    for (MLong i = 1; i < count; ++i) {
        const MLong ddx = positions[2 * i] - positions[2 * i - 2];
        const MLong ddy = positions[2 * i + 1] - positions[2 * i - 1];
        if (std::abs(ddy) > std::abs(ddx))
            return 1;
        *sense = ddx > 0 ? 1 : 0;
    }
    return 0;
}

// Every direction is matched over the whole sequence, and the best score wins provided the steps
// add up to more than 20 pixels in x or y. When none qualifies, the direction stays
// KPS_DIR_UNDECIDED and the result is still KPS_OK.
MRESULT KPS360_PASBCJudgeDirection(KPS_OFFSCREEN** frames, MLong count, KPS_CONTEXT* ctx)
{
    ctx->lDirection = KPS_DIR_UNDECIDED;
    if (count < 1)
        return KPS_OK;
    auto* d = static_cast<MLong*>(MMemAlloc(ctx->hMemMgr, 2 * count * 4));
    if (d == nullptr)
        return KPS_ERR_MEMORY;
    MLong* dx = d;
    MLong* dy = d + count;
    MLong best = KPS_SCORE_NONE;
    MRESULT rc = KPS_OK;
    for (MLong dir = 0; dir < 4; ++dir) {
        MLong score = 0;
        // Cleared for each direction so that the sums below cannot include displacements left by
        // the previous one.
        for (MLong i = 0; i < 2 * count; ++i)
            d[i] = 0;
        rc = KPS360_BCMatch(frames, count, dir, &score, dx, dy, ctx->hMemMgr);
        if (rc != KPS_OK)
            break;
        MLong sx = 0, sy = 0;
        // A sequence of count frames has count - 1 steps, so the last entry is left out.
        for (MLong i = 0; i + 1 < count; ++i)
            sx += dx[i], sy += dy[i];
        if (dir == 0 && score < -999999999)
            continue;
        // The comparison is strict, so equal scores keep the direction tried first.
        if (score > best && (std::abs(sx) > 20 || std::abs(sy) > 20)) {
            ctx->lDirection = dir;
            best = score;
        }
    }
    MMemFree(ctx->hMemMgr, d);
    return rc;
}
