// Motion blur of the soft focus background: a one-sided box of L samples along one of eight
// directions (rays leaving the image repeat their last pixel), out = (floor(16384 / L) * sum)
// >> 14. Sums run along the rays from one row to the next, so the work per sample does not
// depend on L, and rows are written in travel order with copies of the rows still needed, so
// the blur may write over its source.
#include <algorithm>
#include <cstring>

#include "ksf_box.h"
#include "ksf_internal.h"
#include "mmem.h"

namespace {

const MLong kStepX[9] = {0, 1, 1, 0, -1, -1, -1, 0, 1};
const MLong kStepY[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};

MLong StepsToEdge(MLong v, MLong d, MLong n)
{
    if (d > 0)
        return n - 1 - v;
    if (d < 0)
        return v;
    return 1 << 30;
}

} // namespace

MRESULT MB_BlurInitial(MHandle arena, MBlur** record, MLong width, MLong height, MLong format,
    MLong direction, MLong strength, MLong* overlapRows)
{
    if (overlapRows == nullptr || record == nullptr || (width < 32 && height < 32) || direction < 1
        || direction > 8)
        return MERR_INVALID_PARAM;
    MLong length;
    if (strength != 0) {
        if (strength > width || strength > height)
            strength = std::min(width, height) / 2;
        length = std::clamp<MLong>((strength + 1) & ~1, 2, 100);
    } else {
        const int64_t a = int64_t(width) * height;
        length = a > 10068672 ? 56
            : a > 7990272     ? 48
            : a > 6015168     ? 40
            : a > 3981312     ? 32
            : a > 1920000     ? 24
                              : 16;
    }
    auto* m = static_cast<MBlur*>(MMemAlloc(arena, sizeof(MBlur)));
    if (m == nullptr)
        return MERR_NO_MEMORY;
    std::memset(m, 0, sizeof(MBlur));
    m->length = length;
    m->overlapRows = (direction == 1 || direction == 5) ? 0 : length;
    m->direction = direction;
    m->pieceEnd = height;
    m->width = width;
    m->height = height;
    m->pieceState = 2;
    m->carryLineBytes = format == 1    ? (3 * width + 3) & ~3
        : (format == 5 || format == 7) ? (width + 3) & ~3
                                       : 0;
    if (format == 1 || format == 5 || format == 7) {
        const MLong bytes = (m->overlapRows + 1) * m->carryLineBytes;
        m->carryMain = static_cast<MByte*>(MMemAlloc(arena, bytes));
        if (m->carryMain != nullptr && format != 1)
            m->carryChroma = static_cast<MByte*>(MMemAlloc(arena, bytes));
        if (m->carryMain == nullptr || (format != 1 && m->carryChroma == nullptr)) {
            MB_BlurRelease(arena, m);
            return MERR_NO_MEMORY;
        }
    }
    *overlapRows = m->overlapRows;
    *record = m;
    return MOK;
}

void MB_BlurRelease(MHandle arena, MBlur* m)
{
    if (m == nullptr)
        return;
    MMemFree(arena, m->carryMain);
    MMemFree(arena, m->carryChroma);
    MMemFree(arena, m);
}

MRESULT ksfbox::MotionPass(MHandle arena, const MByte* src, MLong slb, MLong n, MLong rows,
    MLong ch, MLong direction, MLong length, const MotionSink& sink)
{
    if (length <= 0)
        return MERR_INVALID_PARAM;
    if (n <= 0 || rows <= 0)
        return MOK;
    const MLong dx = kStepX[direction], dy = kStepY[direction];
    const size_t rb = size_t(n) * size_t(ch);
    const size_t rbAligned = (rb + 3) & ~size_t(3);
    auto* block = static_cast<MByte*>(MMemAlloc(arena, MLong(rbAligned * 3 + rb * 8)));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    MByte* prevOrig = block;
    MByte* curOrig = block + rbAligned;
    MByte* out = block + 2 * rbAligned;
    auto* sPrev = reinterpret_cast<MDWord*>(block + 3 * rbAligned);
    auto* sCur = sPrev + rb;
    const MDWord r = 16384u / MDWord(length);
    const MLong first = dy < 0 ? rows - 1 : 0, stepRow = dy < 0 ? -1 : 1;
    MLong prevRow = -1;
    for (MLong i = 0; i < rows; ++i) {
        const MLong y = first + i * stepRow;
        std::memcpy(curOrig, src + size_t(y) * slb, rb);
        // Sample of (x, yy), from the copies for this row and the one before it, else the source
        // (rows ahead in travel order are not written yet).
        auto at = [&](MLong x, MLong yy, MLong c) -> MDWord {
            const MByte* row = yy == y ? curOrig
                : yy == prevRow        ? prevOrig
                                       : src + size_t(yy) * slb;
            return row[size_t(x) * ch + c];
        };
        const MLong x0 = dx < 0 ? n - 1 : 0, sx = dx < 0 ? -1 : 1;
        for (MLong k = 0; k < n; ++k) {
            const MLong x = x0 + k * sx;
            const MLong m = std::min({length - 1, StepsToEdge(x, dx, n), StepsToEdge(y, dy, rows)});
            const MLong ex = x + m * dx, ey = y + m * dy;
            const MLong qx = x - dx, qy = y - dy;
            const bool fromPrev = qx >= 0 && qx < n && qy >= 0 && qy < rows;
            for (MLong c = 0; c < ch; ++c) {
                MDWord s;
                if (fromPrev) {
                    const MDWord sq
                        = dy == 0 ? sCur[size_t(qx) * ch + c] : sPrev[size_t(qx) * ch + c];
                    s = sq - at(qx, qy, c) + at(ex, ey, c);
                } else {
                    s = 0;
                    for (MLong t = 0; t < length; ++t) {
                        const MLong tt = std::min(t, m);
                        s += at(x + tt * dx, y + tt * dy, c);
                    }
                }
                sCur[size_t(x) * ch + c] = s;
                out[size_t(x) * ch + c] = MByte((r * s) >> 14);
            }
        }
        sink(y, out, curOrig);
        std::swap(prevOrig, curOrig);
        std::swap(sPrev, sCur);
        prevRow = y;
    }
    MMemFree(arena, block);
    return MOK;
}

// Strips of the motion blur. A strip is blurred as a picture of its own (rays replicate their
// last pixel at the strip's edges); where more of the image follows in the travel direction,
// the last `length` pixels of every ray that leaves through that edge are left unwritten: the
// next strip recomputes them (downward directions) or they come from the rows carried out of
// the strip before (upward directions).
namespace {

// Whether (x, y) is among the last `length` pixels of a ray leaving the strip through its far
// row (a corner counts as that row).
bool Trailing(MLong x, MLong y, MLong n, MLong rows, MLong dx, MLong dy, MLong length)
{
    if (dy == 0)
        return false;
    const MLong toEdge = dy > 0 ? rows - 1 - y : y;
    if (toEdge >= length)
        return false;
    const MLong xEnd = x + dx * toEdge;
    return xEnd >= 0 && xEnd < n;
}

} // namespace

void MB_MemCopy(
    MByte* dst, MLong dstLineBytes, const MByte* src, MLong srcLineBytes, MLong bytes, MLong lines)
{
    for (MLong i = 0; i < lines; ++i)
        std::memcpy(dst + size_t(i) * size_t(dstLineBytes), src + size_t(i) * size_t(srcLineBytes),
            size_t(bytes));
}

MRESULT ksfMB_Blur_Piece(MHandle arena, const MByte* src, MLong width, MLong rows, MLong lineBytes,
    MByte* dst, MLong direction, MLong length, MLong mode, MLong format, MBlur* mb)
{
    if (src == nullptr || dst == nullptr || mb == nullptr || direction < 1 || direction > 8
        || rows <= 0 || width <= 0)
        return MERR_INVALID_PARAM;
    const bool pairs = format == 5 && (mode & 1) == 0;
    const MLong ch = format == 1 ? 3 : pairs ? 2 : 1;
    const MLong window = pairs ? length / 2 : length;
    const bool leave = format == 1 ? mode == 1 : (mode == 3 || mode == 4);
    const MLong dx = kStepX[direction],
                dy = direction >= 2 && direction <= 4 ? 1
        : direction >= 6                              ? -1
                                                      : 0;
    if (lineBytes < width * ch)
        return MERR_INVALID_PARAM;
    if (window > 0) {
        const MRESULT r = ksfbox::MotionPass(arena, src, lineBytes, width, rows, ch, direction,
            window, [&](MLong y, const MByte* e, const MByte*) {
                MByte* o = dst + size_t(y) * size_t(lineBytes);
                for (MLong x = 0; x < width; ++x) {
                    if (leave && Trailing(x, y, width, rows, dx, dy, window))
                        continue;
                    for (MLong c = 0; c < ch; ++c)
                        o[x * ch + c] = e[x * ch + c];
                }
            });
        if (r != MOK)
            return r;
    }
    if (direction < 6)
        return MOK;
    // The carried band of this plane.
    MLong rCount = mb->length, b = mb->carryLineBytes;
    MByte* band = mb->carryMain;
    if (pairs || format == 7) {
        if (format == 7 && mb->plane == 0) {
            // luma of 4:2:0 planar: the main band
        } else {
            rCount = (mb->length + 1) / 2;
            band = mb->carryChroma;
            if (format == 7) {
                b /= 2;
                if (mb->plane == 2 && band != nullptr)
                    band += size_t(b) * size_t(rCount);
            }
        }
    }
    if (band == nullptr || rCount > rows)
        return MERR_INVALID_PARAM;
    const MLong bytes = std::min(b, lineBytes);
    if (mb->pieceState != 2)
        MB_MemCopy(dst, lineBytes, band, b, bytes, rCount);
    if (mb->pieceState != 4)
        MB_MemCopy(
            band, b, dst + size_t(rows - rCount) * size_t(lineBytes), lineBytes, bytes, rCount);
    return MOK;
}

// reach-kept: the call form without an arena; the compositor calls ksfMB_Blur_Piece
MRESULT MB_Blur_Piece(const MByte* src, MLong width, MLong rows, MLong lineBytes, MByte* dst,
    MLong direction, MLong length, MLong unused, MLong mode, MLong format, MBlur* mb)
{
    (void)unused;
    // The ray walk's rows come from the heap when no arena is at hand.
    return ksfMB_Blur_Piece(
        nullptr, src, width, rows, lineBytes, dst, direction, length, mode, format, mb);
}
