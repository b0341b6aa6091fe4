// Processing driver of the effect engine: places the caller's planes in picture coordinates,
// decides which output rows a call can produce, builds the row tables the kernels read and
// write through (edge rows repeated, rows kept from the previous band), runs the kernels and
// finishes the planes an effect leaves untouched.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "mip_effects.h"
#include "mmem.h"

namespace {

// A handle is an array of stage pointers, and its first stage holds the stage count.
MIP_HANDLE asHandle(MHandle h) { return static_cast<MIP_HANDLE>(h); }
MLong stageCount(MIP_HANDLE h) { return h[0]->stageCount; }

MLong clampL(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool isEmpty(const MRECT& r) { return r.top >= r.bottom || r.left >= r.right; }

// Makes the next call start a new series of bands. The keep buffers stay allocated for reuse; only
// the record of which rows they hold is cleared.
void resetBand(MIP_STAGE* s)
{
    s->prevArea = MRECT{};
    s->lastOut = MRECT{};
    s->firstBand = 1;
    s->keepTop = s->keepBottom = 0;
}

// Plane k of picture pixel (x, y) = base k + (y / ver) x pitch k + (x / hor) x step.
MipImage rebase(const MIP_PIXINFO& pix, const MIP_PLANES& planes, MLong left, MLong top)
{
    // The caller's pointers refer to pixel (left, top), so the bases are moved back until picture
    // coordinates can be used directly. With top = 100 and ver = 2 that is 50 chroma rows. A base
    // may then lie outside the caller's memory, and only rows of the area may be reached through
    // it.
    MipImage img{};
    for (int p = 0; p < 3; ++p) {
        img.pitch[p] = planes.lPitch[p];
        if (planes.pPlane[p] == nullptr)
            continue;
        const MipPlaneGeom g = mip_PlaneGeom(pix, p);
        img.base[p] = planes.pPlane[p] - static_cast<ptrdiff_t>(top / g.ver) * planes.lPitch[p]
            - static_cast<ptrdiff_t>(left / g.hor) * g.step;
    }
    return img;
}

// Needs a plane that is present; a null base must be handled by the caller.
MByte* rowOf(const MIP_PIXINFO& pix, const MipImage& img, int p, MLong row)
{
    const MipPlaneGeom g = mip_PlaneGeom(pix, p);
    return img.base[p] + static_cast<ptrdiff_t>(row / g.ver) * img.pitch[p];
}

// Bytes of a plane row that an image of width W occupies; the semi-planar chroma counts once,
// on plane 2 (its first byte is V).
MLong planeBytes(const MIP_PIXINFO& pix, int p, MLong W)
{
    if (pix.dwKind == kLayoutSemiPlanar && p == 1)
        return 0;
    return mip_RowBytes(pix, p, W);
}

// One row of each plane together. Multiplied by a number of picture rows it is an upper bound for
// copyRows, because subsampled planes have no more rows than the picture.
MLong totalRowBytes(const MIP_PIXINFO& pix, MLong W)
{
    MLong n = 0;
    for (int p = 0; p < mip_PlaneCount(pix); ++p)
        n += planeBytes(pix, p, W);
    return n;
}

// Grows a buffer but does not shrink it. On failure the pointer and size stay as they were. Growth
// may move the block, so it has to happen before row pointers into it are taken.
[[nodiscard]] bool ensure(MByte** buffer, MLong* bytes, MLong needed)
{
    if (needed <= *bytes && *buffer != nullptr)
        return true;
    auto* grown = static_cast<MByte*>(MMemRealloc(nullptr, *buffer, needed > 0 ? needed : 1));
    if (grown == nullptr)
        return false;
    *buffer = grown;
    *bytes = needed;
    return true;
}

// Copies picture rows [top, bottom) of every plane of img into buf (row-major per plane) and
// points rows[p][r] at the copies.
void copyRows(const MIP_PIXINFO& pix, const MipImage& img, MLong W, MLong top, MLong bottom,
    MByte* buf, MByte** rowsOut[3])
{
    const int planes = mip_PlaneCount(pix);
    MByte* next = buf;
    for (int p = 0; p < planes; ++p) {
        const MLong bytes = planeBytes(pix, p, W);
        if (bytes == 0)
            continue;
        const MipPlaneGeom g = mip_PlaneGeom(pix, p);
        MLong lastPlaneRow = -1;
        MByte* copy = nullptr;
        for (MLong r = top; r < bottom; ++r) {
            // Rows that share a plane row are copied once and share the pointer: with ver = 2,
            // rows 10 and 11 get the same copy. Table entries outside [top, bottom) are left
            // alone.
            if (r / g.ver != lastPlaneRow) {
                lastPlaneRow = r / g.ver;
                copy = next;
                std::memcpy(copy, rowOf(pix, img, p, r), static_cast<size_t>(bytes));
                next += bytes;
            }
            rowsOut[p][r] = copy;
            // Interleaved chroma was copied as plane 2, so plane 1 points one byte further into
            // the same copy.
            if (pix.dwKind == kLayoutSemiPlanar && p == 2)
                rowsOut[1][r] = copy + 1;
        }
    }
}

// Runs after the kernel. In lPlaneActions, bit p fills plane p with a constant and bit p + 3
// copies it from the source; when both are set, the copy wins.
void planeActions(MIP_STAGE* s, const MRECT& out, const MIP_ROWS& dst, const MIP_ROWS& src)
{
    const MIP_PIXINFO& pix = s->pix;
    const MLong actions = s->slot->lPlaneActions;
    if (actions == 0)
        return;
    const bool semi = pix.dwKind == kLayoutSemiPlanar;
    for (int p = 0; p < mip_PlaneCount(pix); ++p) {
        if (semi && p == 1)
            continue; // the interleaved pair is handled with plane 2
        // For the interleaved pair, the bits of plane 1 (16 to copy, 2 to fill) count for plane 2
        // as well, since both share its bytes.
        const bool copy = (actions & (8 << p)) != 0 || (semi && p == 2 && (actions & 16) != 0);
        const bool fill = (actions & (1 << p)) != 0 || (semi && p == 2 && (actions & 2) != 0);
        if (!copy && !fill)
            continue;
        const MipPlaneGeom g = mip_PlaneGeom(pix, p);
        // Widens the columns to whole chroma samples. With left = 3, right = 7, hor = 2 and step =
        // 1, bytes 1 to 3 are covered.
        const MLong first = (out.left / g.hor) * g.step;
        const MLong last = ((out.right - 1) / g.hor + 1) * g.step;
        MLong previous = -1;
        for (MLong r = out.top; r < out.bottom; ++r) {
            if (r / g.ver == previous)
                continue;
            previous = r / g.ver;
            MByte* d = dst.ppRow[p][r];
            const MByte* from = src.ppRow[p][r];
            // Nothing to do when source and destination are the same row. memmove also copes with
            // rows that partly overlap.
            if (copy && d != from) {
                std::memmove(d + first, from + first, static_cast<size_t>(last - first));
            } else if (fill && !copy) {
                if (semi) {
                    for (MLong b = first; b < last; b += 2) {
                        d[b] = s->slot->fill[2];
                        d[b + 1] = s->slot->fill[1];
                    }
                } else {
                    std::memset(d + first, s->slot->fill[p], static_cast<size_t>(last - first));
                }
            }
        }
    }
}

MRECT outputArea(const MIP_STAGE* s, const MRECT& area, bool continuing)
{
    const MIP_EFFECTSLOT* slot = s->slot;
    const MLong H = s->outH, W = s->outW;
    MRECT out;
    out.bottom = area.bottom >= H ? H : area.bottom - slot->lBelow;
    if (area.top == 0)
        out.top = 0;
    else if (continuing)
        out.top = std::max(area.top - slot->lAbove, s->lastOut.bottom);
    else
        out.top = area.top + slot->lAbove;
    out.left = area.left == 0 ? 0 : area.left + slot->lLeft;
    out.right = area.right >= W ? W : area.right - slot->lRight;
    return out;
}

// Compares address ranges of H full rows, padding included, so pictures lying side by side in one
// buffer also count as overlapping. That costs a copy and changes no result.
bool overlaps(const MipImage& a, const MipImage& b, const MIP_PIXINFO& pix, MLong H)
{
    for (int p = 0; p < mip_PlaneCount(pix); ++p) {
        if (a.base[p] == nullptr || b.base[p] == nullptr)
            continue;
        const MipPlaneGeom g = mip_PlaneGeom(pix, p);
        const ptrdiff_t spanA = static_cast<ptrdiff_t>((H + g.ver - 1) / g.ver)
            * (a.pitch[p] < 0 ? -a.pitch[p] : a.pitch[p]);
        const ptrdiff_t spanB = static_cast<ptrdiff_t>((H + g.ver - 1) / g.ver)
            * (b.pitch[p] < 0 ? -b.pitch[p] : b.pitch[p]);
        const auto a0 = reinterpret_cast<uintptr_t>(a.base[p]);
        const auto b0 = reinterpret_cast<uintptr_t>(b.base[p]);
        if (a0 < b0 + static_cast<uintptr_t>(spanB) && b0 < a0 + static_cast<uintptr_t>(spanA))
            return true;
    }
    return false;
}

} // namespace

MRESULT MIPProcessIn(MHandle handle, const MipImage* dst, const MipImage* src,
    const MipImage* second, const MipImage* mask, const MLong* rect, MRECT* produced)
{
    if (handle == nullptr || dst == nullptr || src == nullptr)
        return MERR_INVALID_PARAM;
    MIP_STAGE* s = asHandle(handle)[0];
    // A mask is required whenever the stage was set up for one, a second picture only for the
    // blend effect.
    if ((s->secondFlag && s->dwEffect == kMipBlendImage && second == nullptr)
        || (s->maskFlag && mask == nullptr))
        return MERR_INVALID_PARAM;
    const MIP_PIXINFO& pix = s->pix;
    MIP_EFFECTSLOT* slot = s->slot;
    const MLong H = s->outH, W = s->outW;
    s->dst = *dst;
    s->src = *src;
    if (second != nullptr)
        s->second = *second;
    if (mask != nullptr)
        s->mask = *mask;

    MRECT area{0, 0, W, H};
    if (rect != nullptr) {
        // Words 0 to 3 are the area, 4 and 5 the position of the second picture, 6 and 7 that of
        // the mask. The last four are read only when the matching picture is in use, and the area
        // shrinks to where they overlap.
        area = MRECT{rect[0], rect[1], rect[2], rect[3]};
        if (area.top >= area.bottom || area.left >= area.right)
            return MERR_INVALID_PARAM;
        if (second != nullptr && s->secondFlag) {
            area.left = std::max(area.left, rect[4]);
            area.top = std::max(area.top, rect[5]);
            area.right = std::min(area.right, rect[4] + s->secondW);
            area.bottom = std::min(area.bottom, rect[5] + s->secondH);
        }
        if (mask != nullptr && s->maskFlag) {
            area.left = std::max(area.left, rect[6]);
            area.top = std::max(area.top, rect[7]);
            area.right = std::min(area.right, rect[6] + s->maskW);
            area.bottom = std::min(area.bottom, rect[7] + s->maskH);
        }
    }
    area.left = std::max<MLong>(area.left, 0);
    area.top = std::max<MLong>(area.top, 0);
    area.right = std::min(area.right, W);
    area.bottom = std::min(area.bottom, H);
    // Set to an empty rectangle at the area's corner first, so that the returns below report no
    // output rows.
    if (produced != nullptr)
        *produced = MRECT{area.left, area.top, area.left, area.top};
    // An area that clips to nothing counts as success and leaves the band state as it was.
    if (isEmpty(area))
        return MOK;

    // A band continues the last one only if it starts on the row where that one ended, has the
    // same columns, and the kept rows reach exactly up to it. Anything else starts over, and rows
    // next to its upper edge are then not produced unless it begins at row 0.
    const bool continuing = !s->firstBand && !isEmpty(s->prevArea) && area.top == s->prevArea.bottom
        && area.left == s->prevArea.left && area.right == s->prevArea.right
        && s->keepBottom == area.top;
    if (!continuing)
        resetBand(s);
    // The next band resumes lBelow rows above this area's end and looks lAbove rows further up.
    // With margins of 2 and an area ending at 100, rows 96 to 99 are kept. A thinner area can keep
    // no more rows than it has.
    const MLong keepLines = std::min(slot->lAbove + slot->lBelow, area.bottom - area.top);
    const MRECT out = outputArea(s, area, continuing);

    // Rows the next band needs above it, taken before the kernel may overwrite them.
    const MLong rowBytes = totalRowBytes(pix, W);
    // Two buffers take turns: the kernel may still read the previous band's rows from one while
    // the other is filled for the next band.
    const int next = 1 - s->keepIndex;
    if (keepLines > 0) {
        if (!ensure(&s->keep[next], &s->keepBytes[next], keepLines * rowBytes))
            return MERR_NO_MEMORY;
    }
    MRESULT result = MOK;
    if (!isEmpty(out)) {
        // Input rows, edge rows repeated; rows above the area from the previous band's copy.
        for (int p = 0; p < 3; ++p)
            for (MLong r = out.top - slot->lAbove; r < out.bottom + slot->lBelow; ++r) {
                // Rows outside the picture repeat the nearest edge row, so -2 points at row 0. The
                // table therefore has to accept negative indices as well as indices of H and
                // above.
                const MLong rr = clampL(r, 0, H - 1);
                slot->in.ppRow[p][r] = src->base[p] != nullptr ? rowOf(pix, *src, p, rr) : nullptr;
            }
        if (continuing && s->keepBottom > s->keepTop) {
            MByte** tmp[3];
            // Entries above the area are redirected to the kept copy, because the source passed
            // now is relied on only from area.top down.
            const MLong from = std::max(s->keepTop, out.top - slot->lAbove);
            MByte* buf = s->keep[s->keepIndex];
            // Point the kept rows at the copy made by the previous call.
            for (int p = 0; p < 3; ++p)
                tmp[p] = slot->in.ppRow[p];
            // Walks the buffer in the order copyRows wrote it: plane after plane, with each plane
            // row stored once. The two must change together.
            MByte* walk = buf;
            for (int p = 0; p < mip_PlaneCount(pix); ++p) {
                const MLong bytes = planeBytes(pix, p, W);
                if (bytes == 0)
                    continue;
                const MipPlaneGeom g = mip_PlaneGeom(pix, p);
                for (MLong r = s->keepTop; r < s->keepBottom; ++r) {
                    // Counted in plane rows from the first one kept: with keepTop = 97 and ver =
                    // 2, row 98 is 49 - 48 = 1.
                    const MLong index = r / g.ver - s->keepTop / g.ver;
                    MByte* row = walk + static_cast<ptrdiff_t>(index) * bytes;
                    if (r >= from && r < area.top) {
                        tmp[p][r] = row;
                        if (pix.dwKind == kLayoutSemiPlanar && p == 2)
                            tmp[1][r] = row + 1;
                    }
                }
                // Skips the distinct plane rows of this plane. Rows 96 to 99 with ver = 2 take up
                // two.
                walk += static_cast<ptrdiff_t>((s->keepBottom - 1) / g.ver - s->keepTop / g.ver + 1)
                    * bytes;
            }
        }
        const MLong firstIn = std::max<MLong>(out.top - slot->lAbove, 0);
        const MLong lastIn = std::min(out.bottom + slot->lBelow, H);
        // Rows above the area already come from the kept copy, so copying starts at area.top.
        const MLong copyFrom = std::max(firstIn, area.top);
        if (overlaps(*dst, *src, pix, H) && lastIn > copyFrom) {
            // In place: the kernel reads a copy of the source rows it would overwrite.
            if (!ensure(&s->copy, &s->copyBytes, (lastIn - copyFrom + 1) * rowBytes))
                return MERR_NO_MEMORY;
            MByte** rowsOut[3] = {slot->in.ppRow[0], slot->in.ppRow[1], slot->in.ppRow[2]};
            copyRows(pix, *src, W, copyFrom, lastIn, s->copy, rowsOut);
            // The margin entries were set before the copy and still point at the original edge
            // rows. They must follow the copy, or the kernel would read rows it has already
            // overwritten.
            for (int p = 0; p < 3; ++p) {
                for (MLong r = out.top - slot->lAbove; r < 0; ++r)
                    slot->in.ppRow[p][r] = slot->in.ppRow[p][0];
                for (MLong r = H; r < out.bottom + slot->lBelow; ++r)
                    slot->in.ppRow[p][r] = slot->in.ppRow[p][H - 1];
            }
        }
        if (keepLines > 0) {
            // copyRows needs a row table to fill, but these pointers are not used afterwards. A
            // continuing call works out the positions again from keepTop, so a temporary table is
            // enough.
            MByte** rowsOut[3];
            MByte** scratch = static_cast<MByte**>(
                MMemAlloc(nullptr, static_cast<MLong>(3 * sizeof(MByte*) * (H + 1))));
            if (scratch == nullptr)
                return MERR_NO_MEMORY;
            for (int p = 0; p < 3; ++p)
                rowsOut[p] = scratch + p * (H + 1);
            copyRows(pix, *src, W, area.bottom - keepLines, area.bottom, s->keep[next], rowsOut);
            MMemFree(nullptr, scratch);
        }
        // Output rows: the output area lands at the destination's origin.
        for (int p = 0; p < 3; ++p) {
            if (dst->base[p] == nullptr)
                continue;
            const MipPlaneGeom g = mip_PlaneGeom(pix, p);
            // Rows are subtracted after dividing each by ver: with out.top = 97 and ver = 2, row
            // 98 goes to chroma row 1. Taking off the left columns lets kernels keep writing at
            // picture column x.
            for (MLong r = out.top; r < out.bottom; ++r)
                slot->out.ppRow[p][r] = dst->base[p]
                    + static_cast<ptrdiff_t>(r / g.ver - out.top / g.ver) * dst->pitch[p]
                    - static_cast<ptrdiff_t>(out.left / g.hor) * g.step;
        }
        // Second picture and mask get rows for the output area alone, without margins, so a kernel
        // must not read their neighbouring rows.
        if (second != nullptr && s->secondFlag)
            for (int p = 0; p < 3; ++p)
                for (MLong r = out.top; r < out.bottom; ++r)
                    slot->second.ppRow[p][r]
                        = second->base[p] != nullptr ? rowOf(pix, *second, p, r) : nullptr;
        if (mask != nullptr && s->maskFlag)
            for (MLong r = out.top; r < out.bottom; ++r)
                slot->ppMaskRow[r] = mask->base[0] + static_cast<ptrdiff_t>(r) * mask->pitch[0];
        result = MIPEffectProcess_C(s, &out, &slot->out, &slot->in,
            s->secondFlag ? &slot->second : nullptr, s->maskFlag ? slot->ppMaskRow : nullptr);
        // Comes after the kernel and uses the same row tables, so in place it copies from the
        // saved source rows.
        planeActions(s, out, slot->out, slot->in);
        s->lastOut = out;
        if (produced != nullptr)
            *produced = out;
    } else if (keepLines > 0) {
        // The margins used up the whole area, so nothing is produced. The rows are still kept and
        // the area is still recorded, which lets the next band join on.
        MByte** rowsOut[3];
        MByte** scratch = static_cast<MByte**>(
            MMemAlloc(nullptr, static_cast<MLong>(3 * sizeof(MByte*) * (H + 1))));
        if (scratch == nullptr)
            return MERR_NO_MEMORY;
        for (int p = 0; p < 3; ++p)
            rowsOut[p] = scratch + p * (H + 1);
        copyRows(pix, *src, W, area.bottom - keepLines, area.bottom, s->keep[next], rowsOut);
        MMemFree(nullptr, scratch);
    }
    // Switched only now, because the input table may have pointed into the old buffer while the
    // kernel ran. The state moves on even when the kernel returned an error.
    s->keepIndex = next;
    s->keepTop = area.bottom - keepLines;
    s->keepBottom = area.bottom;
    s->prevArea = area;
    s->firstBand = 0;
    return result;
}

// Works on plane 0 alone, so every stage must use a layout whose pixels lie in that plane. Band
// state is kept in the first stage, except lastOut, which each stage has for itself.
MRESULT MIPMultProcessIn(
    MHandle handle, const MipImage* dst, const MipImage* src, const MLong* rect, MRECT* produced)
{
    if (handle == nullptr || dst == nullptr || src == nullptr)
        return MERR_INVALID_PARAM;
    MIP_HANDLE h = asHandle(handle);
    const MLong n = stageCount(h);
    MIP_STAGE* first = h[0];
    const MIP_PIXINFO& pix = first->pix;
    const MLong H = first->outH, W = first->outW;
    MRECT area{0, 0, W, H};
    if (rect != nullptr) {
        area = MRECT{rect[0], rect[1], rect[2], rect[3]};
        if (area.top >= area.bottom || area.left >= area.right)
            return MERR_INVALID_PARAM;
    }
    area.left = std::max<MLong>(area.left, 0);
    area.top = std::max<MLong>(area.top, 0);
    area.right = std::min(area.right, W);
    area.bottom = std::min(area.bottom, H);
    if (produced != nullptr)
        *produced = MRECT{area.left, area.top, area.left, area.top};
    if (isEmpty(area))
        return MOK;
    // The stages run one after another over the whole area; each intermediate picture holds
    // the rows its stage could produce, and the next stage reads it with edge rows repeated.
    // A band that continues the previous one starts from the source rows kept from it, so the
    // output continues where the previous band's output stopped.
    const MLong rowBytes = mip_RowBytes(pix, 0, W);
    // Each stage trims its own margins from what the stage before it produced, so the source rows
    // needed around the final output are the sums over all stages.
    MLong above = 0, below = 0;
    for (MLong i = 0; i < n; ++i) {
        above += h[i]->slot->lAbove;
        below += h[i]->slot->lBelow;
    }
    const bool continuing = !first->firstBand && !isEmpty(first->prevArea)
        && area.top == first->prevArea.bottom && area.left == first->prevArea.left
        && area.right == first->prevArea.right && first->keepBottom == area.top
        && first->keepBottom > first->keepTop;
    // A continuing band is run again from the first kept row. With two stages of margin 1, an area
    // ending at 100 keeps rows 96 to 99; for area 100..200 the first stage then yields 97..199 and
    // the second 98..198, right where the previous output stopped.
    const MLong top = continuing ? first->keepTop : area.top;
    const MLong rows = area.bottom - top;
    const MLong keepLines = std::min(above + below, area.bottom - area.top);
    const int next = 1 - first->keepIndex;
    if (keepLines > 0) {
        // Saved before any stage runs, since the destination may be the same memory as the source.
        if (!ensure(&first->keep[next], &first->keepBytes[next], keepLines * rowBytes))
            return MERR_NO_MEMORY;
        for (MLong r = 0; r < keepLines; ++r)
            std::memcpy(first->keep[next] + static_cast<ptrdiff_t>(r) * rowBytes,
                rowOf(pix, *src, 0, area.bottom - keepLines + r), static_cast<size_t>(rowBytes));
    }
    auto sourceRow = [&](MLong r) {
        if (continuing && r < area.top)
            return first->keep[first->keepIndex]
                + static_cast<ptrdiff_t>(r - first->keepTop) * rowBytes;
        return rowOf(pix, *src, 0, r);
    };
    // Stage i writes temp[i & 1] and reads the other one, so two buffers serve any number of
    // stages. Row r is stored at r - top.
    MByte* temp[2] = {nullptr, nullptr};
    for (auto& t : temp) {
        t = static_cast<MByte*>(MMemAlloc(nullptr, rowBytes * rows));
        if (t == nullptr) {
            MMemFree(nullptr, temp[0]);
            return MERR_NO_MEMORY;
        }
    }
    MRECT valid{area.left, top, area.right, area.bottom};
    MRESULT result = MOK;
    for (MLong i = 0; i < n && result == MOK; ++i) {
        MIP_STAGE* s = h[i];
        MIP_EFFECTSLOT* slot = s->slot;
        // Passes false because the rows carried over are already part of valid; lastOut is applied
        // separately below.
        MRECT out = outputArea(s, valid, false);
        if (valid.top == 0)
            out.top = 0;
        // Only the last stage drops rows that were already delivered. Earlier stages must compute
        // them again, as later stages read them as neighbours.
        if (continuing && i == n - 1)
            out.top = std::max(out.top, s->lastOut.bottom); // rows the previous band produced
        // The margins have used up the remaining rows or columns. The call still succeeds, and
        // produced stays empty.
        if (isEmpty(out))
            break;
        for (MLong r = out.top - slot->lAbove; r < out.bottom + slot->lBelow; ++r) {
            // Clamps to the picture first and then to the rows that the previous stage really
            // produced, so no undefined row of the temporary is read.
            const MLong rr = clampL(clampL(r, 0, H - 1), valid.top, valid.bottom - 1);
            slot->in.ppRow[0][r] = i == 0
                ? sourceRow(rr)
                : temp[(i - 1) & 1] + static_cast<ptrdiff_t>(rr - top) * rowBytes;
        }
        const bool last = i == n - 1;
        // The last stage writes to the caller's picture with its output at the origin. With two or
        // more stages the source has been fully read by then, so no separate copy is needed for
        // work in place.
        for (MLong r = out.top; r < out.bottom; ++r)
            slot->out.ppRow[0][r] = last
                ? dst->base[0] + static_cast<ptrdiff_t>(r - out.top) * dst->pitch[0]
                    - static_cast<ptrdiff_t>(out.left) * pix.lByteStep[0]
                : temp[i & 1] + static_cast<ptrdiff_t>(r - top) * rowBytes;
        if (!last) {
            // Columns outside the stage's output repeat the edge through the kernels' clamping;
            // copy them so that later stages read defined bytes.
            for (MLong r = out.top; r < out.bottom; ++r)
                std::memcpy(
                    slot->out.ppRow[0][r], slot->in.ppRow[0][r], static_cast<size_t>(rowBytes));
        }
        result = MIPEffectProcess_C(s, &out, &slot->out, &slot->in, nullptr, nullptr);
        s->lastOut = out;
        // The next stage may rely on this smaller rectangle only.
        valid = out;
        if (last && produced != nullptr)
            *produced = out;
    }
    MMemFree(nullptr, temp[0]);
    MMemFree(nullptr, temp[1]);
    // Reached also when a stage failed, so the next band is still treated as a continuation.
    first->keepIndex = next;
    first->keepTop = area.bottom - keepLines;
    first->keepBottom = area.bottom;
    first->prevArea = area;
    first->firstBand = 0;
    return result;
}

// On input rect is the area that the source planes hold, their pointers referring to its top left
// pixel. On return it is the area produced, which the destination holds from its own first pixel.
// A null rect means the whole picture.
MRESULT MIPProcess(MHandle handle, const MIP_PLANES* dst, const MIP_PLANES* src, MRECT* rect)
{
    if (handle == nullptr || dst == nullptr || src == nullptr)
        return MERR_INVALID_PARAM;
    MIP_HANDLE h = asHandle(handle);
    const MIP_PIXINFO& pix = h[0]->pix;
    const MLong left = rect != nullptr ? rect->left : 0;
    const MLong top = rect != nullptr ? rect->top : 0;
    const MipImage s = rebase(pix, *src, left, top);
    MipImage d{};
    for (int p = 0; p < 3; ++p) {
        d.base[p] = dst->pPlane[p];
        d.pitch[p] = dst->lPitch[p];
    }
    // The caller passes the interleaved chroma as plane 2, and plane 1 is derived as the byte
    // after it.
    if (pix.dwKind == kLayoutSemiPlanar && d.base[2] != nullptr)
        d.base[1] = d.base[2] + 1;
    MipImage sFixed = s;
    if (pix.dwKind == kLayoutSemiPlanar && sFixed.base[2] != nullptr)
        sFixed.base[1] = sFixed.base[2] + 1;
    MLong words[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (rect != nullptr) {
        words[0] = rect->left;
        words[1] = rect->top;
        words[2] = rect->right;
        words[3] = rect->bottom;
    }
    MRECT produced{};
    const MRESULT r = stageCount(h) > 1
        ? MIPMultProcessIn(handle, &d, &sFixed, rect != nullptr ? words : nullptr, &produced)
        : MIPProcessIn(
            handle, &d, &sFixed, nullptr, nullptr, rect != nullptr ? words : nullptr, &produced);
    // rect is left alone when the parameters were refused. After other errors it still receives
    // produced, which both drivers set before they can return such an error.
    if (rect != nullptr && (r == MOK || r != MERR_INVALID_PARAM))
        *rect = produced;
    return r;
}

// Runs the first stage alone. rect has eight words, with the positions of the second picture and
// the mask behind the area; only the first four are overwritten with the result.
MRESULT MIPMerge(MHandle handle, const MIP_PLANES* dst, const MIP_PLANES* src,
    const MIP_PLANES* second, const MIP_PLANES* mask, MLong* rect)
{
    if (handle == nullptr || dst == nullptr || src == nullptr)
        return MERR_INVALID_PARAM;
    MIP_STAGE* s = asHandle(handle)[0];
    const MIP_PIXINFO& pix = s->pix;
    const MLong left = rect != nullptr ? rect[0] : 0;
    const MLong top = rect != nullptr ? rect[1] : 0;
    MipImage sImg = rebase(pix, *src, left, top);
    MipImage d{};
    for (int p = 0; p < 3; ++p) {
        d.base[p] = dst->pPlane[p];
        d.pitch[p] = dst->lPitch[p];
    }
    MipImage secondImg{}, maskImg{};
    if (second != nullptr)
        secondImg
            = rebase(pix, *second, rect != nullptr ? rect[4] : 0, rect != nullptr ? rect[5] : 0);
    if (mask != nullptr) {
        // The mask has one byte a pixel and no subsampling, so its base is moved back by whole
        // rows and single bytes.
        maskImg.base[0] = mask->pPlane[0]
            - static_cast<ptrdiff_t>(rect != nullptr ? rect[7] : 0) * mask->lPitch[0]
            - (rect != nullptr ? rect[6] : 0);
        maskImg.pitch[0] = mask->lPitch[0];
    }
    if (pix.dwKind == kLayoutSemiPlanar) {
        for (MipImage* img : {&sImg, &d, &secondImg})
            if (img->base[2] != nullptr)
                img->base[1] = img->base[2] + 1;
    }
    MRECT produced{};
    const MRESULT r = MIPProcessIn(handle, &d, &sImg, second != nullptr ? &secondImg : nullptr,
        mask != nullptr ? &maskImg : nullptr, rect, &produced);
    if (rect != nullptr && r != MERR_INVALID_PARAM) {
        rect[0] = produced.left;
        rect[1] = produced.top;
        rect[2] = produced.right;
        rect[3] = produced.bottom;
    }
    return r;
}

// Converts in either direction: a non-zero in gives out, grown by the margins of all stages, and
// an all-zero in is worked out from out by shrinking it. With margins of 2 inside a large picture,
// in rows 100..200 correspond to out rows 98..202.
MRESULT MIPCalcRect(MHandle handle, MRECT* in, MRECT* out)
{
    if (handle == nullptr || in == nullptr || out == nullptr)
        return MERR_INVALID_PARAM;
    MIP_HANDLE h = asHandle(handle);
    MLong T = 0, B = 0, L = 0, R = 0;
    for (MLong i = 0; i < stageCount(h); ++i) {
        T += h[i]->slot->lAbove;
        B += h[i]->slot->lBelow;
        L += h[i]->slot->lLeft;
        R += h[i]->slot->lRight;
    }
    const MLong H = h[0]->outH, W = h[0]->outW;
    if (in->left != 0 || in->top != 0 || in->right != 0 || in->bottom != 0) {
        out->top = std::max<MLong>(0, in->top - T);
        out->bottom = std::min(H, in->bottom + B);
        out->left = std::max<MLong>(0, in->left - L);
        out->right = std::min(W, in->right + R);
    } else {
        in->top = out->top == 0 ? 0 : out->top + T;
        in->bottom = out->bottom == H ? H : out->bottom - B;
        in->left = out->left == 0 ? 0 : out->left + L;
        in->right = out->right == W ? W : out->right - R;
        // An out smaller than the margins would turn in inside out, so it becomes the zero
        // rectangle instead.
        if (in->bottom < in->top || in->right < in->left)
            *in = MRECT{};
    }
    // Where out touches the picture edge, in is extended to that edge too, because repeated edge
    // pixels replace the margin there. With a margin of 2, in->top = 1 gives out->top = 0, and
    // in->top then becomes 0.
    if (out->top == 0)
        in->top = 0;
    if (out->bottom == H)
        in->bottom = H;
    if (out->left == 0)
        in->left = 0;
    if (out->right == W)
        in->right = W;
    return MOK;
}

// Needed when a new picture's first area could fit onto the last one, since the driver recognises
// a continuation by its position alone.
MRESULT MIPCalcRectReset(MHandle handle)
{
    if (handle == nullptr)
        return MERR_INVALID_PARAM;
    MIP_HANDLE h = asHandle(handle);
    for (MLong i = 0; i < stageCount(h); ++i)
        resetBand(h[i]);
    return MOK;
}

// Adds the rows that all stages need below: 16 lines through two stages with 2 rows each give 20,
// limited to the input height.
MRESULT MIPGetMaxOutLine(MHandle handle, MLong lines, MLong* out)
{
    if (handle == nullptr || out == nullptr)
        return MERR_INVALID_PARAM;
    MIP_HANDLE h = asHandle(handle);
    MLong n = lines;
    for (MLong i = 0; i < stageCount(h); ++i)
        n += h[i]->slot->lBelow;
    *out = std::min(n, h[0]->inH);
    return MOK;
}

MLong MIPIsSupport(MDWord format, MDWord effect)
{
    // The top four bits of the format select the class, so 0x16000777 belongs to class 1. An
    // unknown class or effect gives 0. The answer comes from the effect table and does not say
    // which kernel will run.
    const MDWord cls = format >> 28;
    MDWord served;
    if (cls == 1)
        served = kMipServesRgb;
    else if (cls == 6)
        served = kMipServesLuma;
    else if (cls == 5)
        served = kMipServesYuv;
    else
        return 0;
    const MipEffectInfo* info = mip_EffectInfo(effect);
    return info != nullptr && (info->serves & served) != 0 ? 1 : 0;
}

MLong MIPIsSameInOutArea(MDWord effect)
{
    const MipEffectInfo* info = mip_EffectInfo(effect);
    // An unknown effect also gives 0, so 0 does not prove that the areas differ.
    return info != nullptr && info->sameArea ? 1 : 0;
}
