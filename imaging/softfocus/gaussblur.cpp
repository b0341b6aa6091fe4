// Box and gaussian blur of the soft focus engine: box means from running column sums and a
// table of reciprocals scaled by 2^23, the whole-image passes (one box, or the gaussian made of
// repeated boxes) and the record of the background blur with its strength-dependent box size.
#include <algorithm>
#include <climits>
#include <cstring>

#include "ksf_box.h"
#include "ksf_internal.h"
#include "mmem.h"

namespace {

constexpr MDWord kOne23 = 1u << 23;

// This division and the later shift both truncate, so a mean never exceeds the exact one and fits
// a byte. For area 25 the factor is 335544; a flat window of 255 sums to 6375, and 6375 * 335544
// >> 23 gives 254. A non-positive area yields 0 instead of a division by zero.
MDWord Reciprocal(MLong area) { return area > 0 ? kOne23 / MDWord(area) : 0; }

// The member blocks go before g because their pointers are read out of it. GB_BlurInitial zeroes
// the record before its first allocation, so a half-built record holds only null or owned pointers
// here.
void FreeRecord(MHandle arena, GauBlur* g)
{
    MMemFree(arena, g->colSums);
    MMemFree(arena, g->colSumsChroma);
    MMemFree(arena, g->carryMain);
    MMemFree(arena, g->carryChroma);
    MMemFree(arena, g->divTable);
    MMemFree(arena, g->divTableHalf);
    MMemFree(arena, g);
}

} // namespace

namespace ksfbox {

// Keeps one sum per byte column over the current rows and takes differences of a prefix sum across
// them, so the work per pixel does not grow with the box. Windows are cut at the image edges and
// divided by the pixels they really cover. Row k is written only after rows up to k + down have
// been read and cached, which lets reader and writer share one image.
MRESULT Pass(MHandle arena, MLong rows, MLong n, MLong ch, MLong left, MLong right, MLong up,
    MLong down, const RowReader& read, const RowWriter& write)
{
    if (rows <= 0 || n <= 0)
        return MOK;
    // The window spans up + down + 1 rows, and one slot more is needed because the entering row is
    // cached before the leaving one is subtracted. With a smaller ring the new row would overwrite
    // the old one while it is still needed.
    const MLong ring = up + down + 2;
    const size_t rowBytes = size_t(n) * size_t(ch);
    auto* cache = static_cast<MByte*>(MMemAlloc(arena, MLong(size_t(ring) * rowBytes)));
    auto* col = static_cast<MDWord*>(MMemAlloc(arena, MLong(rowBytes * 4)));
    auto* prefix = static_cast<MDWord*>(MMemAlloc(arena, MLong((rowBytes + size_t(ch)) * 4)));
    auto* out = static_cast<MByte*>(MMemAlloc(arena, MLong(rowBytes)));
    auto* recip = static_cast<MDWord*>(MMemAlloc(arena, (left + right + 2) * 4));
    MRESULT r = MOK;
    if (cache == nullptr || col == nullptr || prefix == nullptr || out == nullptr
        || recip == nullptr) {
        r = MERR_NO_MEMORY;
    } else {
        std::memset(col, 0, rowBytes * 4);
        // lo = 0 with hi = -1 is the empty window. recipRows = -1 equals no possible row count, so
        // the first output row fills the reciprocals.
        MLong lo = 0, hi = -1, recipRows = -1;
        for (MLong k = 0; k < rows; ++k) {
            const MLong wantLo = std::max<MLong>(0, k - up);
            const MLong wantHi = std::min<MLong>(rows - 1, k + down);
            while (hi < wantHi) {
                ++hi;
                MByte* slot = cache + size_t(hi % ring) * rowBytes;
                read(hi, slot);
                for (size_t i = 0; i < rowBytes; ++i)
                    col[i] += slot[i];
            }
            // The leaving row is taken from the cache and not read again: in an in-place pass its
            // position in the image already holds blurred output, and subtracting that would
            // corrupt the column sums.
            while (lo < wantLo) {
                const MByte* slot = cache + size_t(lo % ring) * rowBytes;
                for (size_t i = 0; i < rowBytes; ++i)
                    col[i] -= slot[i];
                ++lo;
            }
            const MLong ny = hi - lo + 1;
            // The row count changes only while the window is cut at the top or bottom, so the
            // reciprocals are rebuilt there and reused for the rows between. Entry nx serves a
            // window nx columns wide; entry 0 is not used.
            if (ny != recipRows) {
                for (MLong nx = 1; nx <= left + right + 1; ++nx)
                    recip[nx] = Reciprocal(nx * ny);
                recipRows = ny;
            }
            // One zero entry per channel in front makes prefix[(x + 1) * ch + c] the sum of
            // columns 0 to x, so a window that starts at column 0 needs no special case below.
            for (MLong c = 0; c < ch; ++c)
                prefix[c] = 0;
            for (size_t i = 0; i < rowBytes; ++i)
                prefix[i + size_t(ch)] = prefix[i] + col[i];
            for (MLong x = 0; x < n; ++x) {
                // With left = right = 2, column 0 covers columns 0 to 2 and takes the factor for 3
                // columns, while an inner column takes the one for 5.
                const MLong x0 = std::max<MLong>(0, x - left);
                const MLong x1 = std::min<MLong>(n - 1, x + right);
                const MDWord f = recip[x1 - x0 + 1];
                for (MLong c = 0; c < ch; ++c) {
                    const MDWord sum
                        = prefix[size_t(x1 + 1) * ch + c] - prefix[size_t(x0) * ch + c];
                    out[size_t(x) * ch + c] = MByte((uint64_t(sum) * f) >> 23);
                }
            }
            write(k, out);
        }
    }
    MMemFree(arena, recip);
    MMemFree(arena, out);
    MMemFree(arena, prefix);
    MMemFree(arena, col);
    MMemFree(arena, cache);
    return r;
}

} // namespace ksfbox

// Gives the half-open range [x, y) of window lengths that occur on an axis of n positions, with a
// positions before and b after the centre. For a = b = 2 and n = 10 the lengths are 3, 4 and 5, so
// the range is [3, 6). For n = 4 no window is complete and the range is [3, 5).
void GB_BoxBlurGetModLengthRange(__tag_point* range, MLong a, MLong b, MLong n)
{
    const MLong m = std::min(n - b - 1, a), big = std::max(n - b - 1, a);
    MLong lo = INT_MAX, hi = INT_MIN + 1;
    // Windows cut at the start: position 0 covers b + 1 entries, and each step adds one up to
    // position m.
    if (m >= 0) {
        lo = b + 1;
        hi = m + b + 1;
    }
    // Windows cut at the end: the last position covers a + 1 entries, and position big covers n +
    // a - big.
    if (n > big) {
        lo = std::min(lo, a + 1);
        hi = std::max(hi, n + a - big);
    }
    // The longest window is the full one, or the whole axis when that is shorter. It also sets the
    // range when neither branch above applies, as with a = b = 4 and n = 3, which gives [3, 4).
    const MLong f = n >= a + b + 1 ? a + b + 1 : n;
    lo = std::min(lo, f);
    hi = std::max(hi, f) + 1;
    range->x = lo;
    range->y = hi;
}

// Tabulates the factors for every pair of window lengths, one line per vertical length. Only the
// numbers are stored, not the ranges, so a reader must derive xr and yr from the same half sizes
// and image size to find the right entry. The caller owns the block; null means an empty range or
// a failed allocation.
MDWord* GB_BoxBlurCreateModDivBuffer(MHandle arena, __tag_point xr, __tag_point yr)
{
    const MLong nx = xr.y - xr.x, ny = yr.y - yr.x;
    if (nx <= 0 || ny <= 0)
        return nullptr;
    auto* t = static_cast<MDWord*>(MMemAlloc(arena, nx * ny * 4));
    if (t == nullptr)
        return nullptr;
    for (MLong y = 0; y < ny; ++y)
        for (MLong x = 0; x < nx; ++x)
            t[y * nx + x] = Reciprocal((x + xr.x) * (y + yr.x));
    return t;
}

void GB_MemCopy(
    MByte* dst, MLong dstLineBytes, const MByte* src, MLong srcLineBytes, MLong bytes, MLong lines)
{
    for (MLong i = 0; i < lines; ++i)
        std::memcpy(dst + size_t(i) * dstLineBytes, src + size_t(i) * srcLineBytes, size_t(bytes));
}

// Each axis must reach at least one pixel beyond the centre. Formats other than BGR24 are handled
// as one byte per pixel. src may equal dst, since ksfbox::Pass caches its input rows; padding at
// the line ends is not written.
MRESULT GB_BoxBlurA(MHandle arena, const MByte* src, MLong width, MLong height, MLong lineBytes,
    MLong format, MByte* dst, MLong left, MLong up, MLong right, MLong down)
{
    if (src == nullptr || dst == nullptr || left < 0 || up < 0 || right < 0 || down < 0
        || left + right == 0 || up + down == 0)
        return MERR_INVALID_PARAM;
    const MLong ch = format == KSF_FORMAT_BGR24 ? 3 : 1;
    const size_t bytes = size_t(width) * size_t(ch);
    return ksfbox::Pass(
        arena, height, width, ch, left, right, up, down,
        [&](MLong k, MByte* row) { std::memcpy(row, src + size_t(k) * lineBytes, bytes); },
        [&](MLong k, const MByte* row) { std::memcpy(dst + size_t(k) * lineBytes, row, bytes); });
}

// Repeats one box of odd size. An even diameter is raised by one, so 4 becomes 5 with r = 2, and
// two passes then reach 4 pixels to each side. With diameter 1 or less the lines are copied whole,
// padding included.
MRESULT GB_GaussianBlurA(MHandle arena, const MByte* src, MLong width, MLong height,
    MLong lineBytes, MLong format, MByte* dst, MLong diameter)
{
    if (src == nullptr || dst == nullptr)
        return MERR_INVALID_PARAM;
    if (diameter <= 1) {
        if (src != dst)
            std::memcpy(dst, src, size_t(height) * size_t(lineBytes));
        return MOK;
    }
    if ((diameter & 1) == 0)
        ++diameter;
    const MLong r = diameter / 2;
    // A row narrower than the box ends the call with success and leaves dst as it was.
    if (width < 2 * r + 1)
        return MOK;
    MRESULT res = GB_BoxBlurA(arena, src, width, height, lineBytes, format, dst, r, r, r, r);
    // From here on the blur works in place on dst. It runs even if the first pass failed, and res
    // keeps the first error.
    const MRESULT second
        = GB_BoxBlurA(arena, dst, width, height, lineBytes, format, dst, r, r, r, r);
    if (res == MOK)
        res = second;
    // Only single-byte rows without padding get the third box; BGR24 images and padded lines stop
    // after two.
    if (lineBytes == width) {
        const MRESULT third
            = GB_BoxBlurA(arena, dst, lineBytes, height, lineBytes, format, dst, r, r, r, r);
        if (res == MOK)
            res = third;
    }
    return res;
}

// Chooses the box, reports the overlap the strips need, and allocates what survives between
// strips. A caller must be ready for MOK with a null record, and must give a non-null one back
// through GB_BlurRelease.
MRESULT GB_BlurInitial(MHandle arena, GauBlur** record, MLong width, MLong height, MLong format,
    MLong strength, MLong* overlapRows)
{
    if (overlapRows == nullptr || record == nullptr || (width < 32 && height < 32))
        return MERR_INVALID_PARAM;
    auto* g = static_cast<GauBlur*>(MMemAlloc(arena, sizeof(GauBlur)));
    if (g == nullptr)
        return MERR_NO_MEMORY;
    std::memset(g, 0, sizeof(GauBlur));
    // State 2 marks the first strip: the accumulator starts empty and no carried lines exist. The
    // strip passes move it to 3 themselves; in state 4 GB_GaussianBlurA_FillPiece no longer saves
    // lines.
    g->pieceState = 2;
    g->doneRows = 0;
    g->pieceEnd = g->height = height;
    g->width = width;
    const int64_t area = int64_t(width) * height;
    const MLong base = area > 10068672 ? 25
        : area > 7990272               ? 21
        : area > 6015168               ? 17
        : area > 3981312               ? 13
        : area > 1920000               ? 9
                                       : 5;
    // Each full ten of strength widens the box by 4. For 4000 x 3000 pixels the base is 25, and
    // strength 35 makes it 25 + 4 * 3 = 37.
    MLong box = base + 4 * (strength / 10);
    if (box > height || box > width)
        box = std::min(width, height) / 2;
    box |= 1;
    const bool packed = format == 2 || format == 3 || format == 5 || format == 7;
    const bool chroma = format == 2 || format == 3 || format == 5;
    MLong half = 0;
    if (packed) {
        // Moves sizes such as 23 to 25, so that boxSize / 2 is even. The packed pass computes even
        // rows only, and GB_GaussianBlurA_FillPiece starts interpolating at boxSize / 2 + 1, which
        // must therefore be an odd row.
        if ((box + 1) % 4 == 0)
            box += 2;
        g->boxSize = box;
        g->overlapRows = box + 1;
        // The box at half resolution, kept odd: 21 gives 11. The packed pass reaches the same
        // radius of 5 as (21 + 1) / 4, so it matches the ranges of divTableHalf.
        half = ((box + 1) / 2) | 1;
    } else {
        g->boxSize = g->overlapRows = box;
    }
    *overlapRows = g->overlapRows;
    if (width < box) {
        // Too narrow to blur: no record is handed out and the caller holds none.
        MMemFree(arena, g);
        *record = nullptr;
        return MOK;
    }
    const MLong ch = format == 1 || format == 2 || format == 3 ? 3 : 1;
    // Carried lines are rounded up to a multiple of 4 bytes: width 101 in format 1 needs 303 bytes
    // and gets 304.
    g->carryLineBytes = format == 1    ? (3 * width + 3) & ~3
        : (format == 2 || format == 3) ? (2 * width + 3) & ~3
                                       : (width + 3) & ~3;
    bool ok = true;
    g->colSums = static_cast<MDWord*>(MMemAlloc(arena, ch * width * 4));
    // For an odd box, box / 2 + 1 equals the (boxSize + 1) / 2 lines that
    // GB_GaussianBlurA_FillPiece copies; 21 gives 11 both ways. The two formulas must change
    // together.
    g->carryMain = static_cast<MByte*>(MMemAlloc(arena, (box / 2 + 1) * g->carryLineBytes));
    __tag_point xr, yr;
    GB_BoxBlurGetModLengthRange(&xr, box / 2, box / 2, width);
    GB_BoxBlurGetModLengthRange(&yr, box / 2, box / 2, height);
    g->divTable = GB_BoxBlurCreateModDivBuffer(arena, xr, yr);
    ok = g->colSums != nullptr && g->carryMain != nullptr && g->divTable != nullptr;
    if (ok && chroma) {
        g->colSumsChroma = static_cast<MDWord*>(MMemAlloc(arena, ch * width * 4));
        g->carryChroma = static_cast<MByte*>(MMemAlloc(arena, (half / 2 + 1) * g->carryLineBytes));
        GB_BoxBlurGetModLengthRange(&xr, half / 2, half / 2, width / 2);
        GB_BoxBlurGetModLengthRange(&yr, half / 2, half / 2, height / 2);
        g->divTableHalf = GB_BoxBlurCreateModDivBuffer(arena, xr, yr);
        ok = g->colSumsChroma != nullptr && g->carryChroma != nullptr && g->divTableHalf != nullptr;
    }
    if (!ok) {
        FreeRecord(arena, g);
        return MERR_NO_MEMORY;
    }
    std::memset(g->colSums, 0, size_t(ch) * size_t(width) * 4);
    if (g->colSumsChroma != nullptr)
        std::memset(g->colSumsChroma, 0, size_t(ch) * size_t(width) * 4);
    // Format 5 starts at -1, and GB_BoxBlurA_Piece refuses it until plane has been set to 1 or 2.
    g->plane = format == 1 || format == 2 || format == 3 ? 0 : -1;
    *record = g;
    return MOK;
}

// Null is accepted because GB_BlurInitial can succeed without handing out a record.
void GB_BlurRelease(MHandle arena, GauBlur* record)
{
    if (record != nullptr)
        FreeRecord(arena, record);
}

// Strip passes of the background blur. The column accumulator holds, for every column and
// channel, the sum over the rows of the vertical window of each row's running sum up to that
// column; it and the carried output rows survive from one strip to the next in the record.
namespace {

// Adds (or subtracts) a row's running sums into the accumulator.
void SumLine(const MByte* row, MLong n, MLong ch, MDWord* acc, bool add)
{
    for (MLong c = 0; c < ch; ++c) {
        MDWord run = 0;
        for (MLong x = 0; x < n; ++x) {
            run += row[x * ch + c];
            if (add)
                acc[x * ch + c] += run;
            else
                acc[x * ch + c] -= run;
        }
    }
}

// One output row of box means; the window of column x is [x - left, x + right] clipped to the
// row, the vertical length ny.
void ProcessRow(const MDWord* acc, MByte* out, MLong n, MLong ch, MLong left, MLong right, MLong ny,
    const MDWord* table, __tag_point xr, __tag_point yr)
{
    for (MLong x = 0; x < n; ++x) {
        const MLong x0 = std::max<MLong>(0, x - left);
        const MLong x1 = std::min<MLong>(n - 1, x + right);
        const MLong nx = x1 - x0 + 1;
        const MDWord f = (nx >= xr.x && nx < xr.y && ny >= yr.x && ny < yr.y)
            ? table[(ny - yr.x) * (xr.y - xr.x) + (nx - xr.x)]
            : Reciprocal(nx * ny);
        for (MLong c = 0; c < ch; ++c) {
            const MDWord hi = acc[x1 * ch + c];
            const MDWord lo = x0 > 0 ? acc[(x0 - 1) * ch + c] : 0;
            out[x * ch + c] = MByte((uint64_t(hi - lo) * f) >> 23);
        }
    }
}

// Format 5 in plane 2 is two interleaved channels at half size and uses the second set of blocks
// in the record.
bool Chroma420(MLong format, const GauBlur* g) { return format == 5 && g->plane == 2; }

// The vertical schedule of a strip pass over `rows` rows: rows enter the window as output row
// k needs k + down and leave once k - up is passed. A later strip starts with the window of its
// row `up`, left by the previous strip's last output row, whose rows 0 .. up arrive as carried
// lines: the strips overlap by at least up + down + 1 rows.
template <class Sum, class Process>
MRESULT StripWindows(bool first, MLong rows, MLong outRows, MLong up, MLong down, MDWord* acc,
    size_t entries, const Sum& sum, const Process& process)
{
    // In a later strip, rows 0 to up + down are already in acc, so hi is set without summing them.
    // With up = down = 2 and 30 output rows, the previous strip ended on row 29 with window 27 to
    // 31, so the next strip has to begin at row 27. A strip that is to be continued must have its
    // last output window unclipped.
    MLong lo = 0, hi = -1, k = 0;
    if (first) {
        std::memset(acc, 0, entries * 4);
    } else {
        if (rows <= up + down)
            return MERR_INVALID_PARAM;
        hi = up + down;
        k = up + 1;
    }
    for (; k < outRows; ++k) {
        const MLong wantHi = std::min(rows - 1, k + down);
        const MLong wantLo = std::max<MLong>(0, k - up);
        while (hi < wantHi)
            sum(++hi, true);
        for (; lo < wantLo; ++lo)
            sum(lo, false);
        process(k, hi - lo + 1);
    }
    return MOK;
}

// Running sums of a packed 4:2:2 row per pixel pair: luma of the pair's first pixel, U, V.
void SumPacked(const MByte* row, MLong pairs, int yo, int uo, int vo, MDWord* acc, bool add)
{
    MDWord ry = 0, ru = 0, rv = 0;
    for (MLong q = 0; q < pairs; ++q) {
        ry += row[4 * q + yo];
        ru += row[4 * q + uo];
        rv += row[4 * q + vo];
        if (add) {
            acc[3 * q] += ry;
            acc[3 * q + 1] += ru;
            acc[3 * q + 2] += rv;
        } else {
            acc[3 * q] -= ry;
            acc[3 * q + 1] -= ru;
            acc[3 * q + 2] -= rv;
        }
    }
}

// Packed 4:2:2 at half resolution: the even rows of the strip, a pair a sample; the second luma
// of a pair is the mean of its first luma and the next pair's (the last pair repeats its own).
MRESULT PackedPiece(const MByte* src, MLong width, MLong rows, MLong lineBytes, MLong format,
    MByte* dst, GauBlur* g, MLong outRows)
{
    const MLong h = (g->boxSize + 1) / 4, pairs = width / 2;
    // UYVY stores U, Y, V, Y and YUY2 stores Y, U, Y, V. In both, V lies two bytes after U and the
    // second luma two bytes after the first.
    const int yo = format == KSF_FORMAT_UYVY ? 1 : 0, uo = format == KSF_FORMAT_UYVY ? 0 : 1;
    const int vo = uo + 2, y1o = yo + 2;
    if (g->colSums == nullptr || g->divTableHalf == nullptr || pairs <= 0 || outRows > rows
        || lineBytes < 2 * width)
        return MERR_INVALID_PARAM;
    __tag_point xr, yr;
    GB_BoxBlurGetModLengthRange(&xr, h, h, g->width / 2);
    GB_BoxBlurGetModLengthRange(&yr, h, h, g->height / 2);
    MDWord* acc = g->colSums;
    const MDWord* table = g->divTableHalf;
    // Row numbers inside the schedule count even rows only, hence the doubling in both callbacks.
    // With box 21 and 31 output rows the last computed row is 30, so the next strip starts at row
    // 20 and the 11 carried lines are rows 20 to 30.
    const MRESULT r = StripWindows(
        g->pieceState == 2, (rows + 1) / 2, (outRows + 1) / 2, h, h, acc, size_t(pairs) * 3,
        [&](MLong half, bool add) {
            SumPacked(src + size_t(2 * half) * size_t(lineBytes), pairs, yo, uo, vo, acc, add);
        },
        [&](MLong half, MLong ny) {
            MByte* o = dst + size_t(2 * half) * size_t(lineBytes);
            for (MLong q = 0; q < pairs; ++q) {
                const MLong x0 = std::max<MLong>(0, q - h), x1 = std::min<MLong>(pairs - 1, q + h);
                const MLong nx = x1 - x0 + 1;
                const MDWord f = (nx >= xr.x && nx < xr.y && ny >= yr.x && ny < yr.y)
                    ? table[(ny - yr.x) * (xr.y - xr.x) + (nx - xr.x)]
                    : Reciprocal(nx * ny);
                MByte means[3];
                for (MLong c = 0; c < 3; ++c) {
                    const MDWord hi = acc[x1 * 3 + c];
                    const MDWord lo = x0 > 0 ? acc[(x0 - 1) * 3 + c] : 0;
                    means[c] = MByte((uint64_t(hi - lo) * f) >> 23);
                }
                o[4 * q + yo] = means[0];
                o[4 * q + uo] = means[1];
                o[4 * q + vo] = means[2];
                // The second luma first takes the pair's own mean. The next pair replaces it with
                // the average once its mean is known, so only the last pair keeps this value.
                o[4 * q + y1o] = means[0];
                if (q > 0)
                    o[4 * (q - 1) + y1o] = MByte((o[4 * (q - 1) + yo] + means[0]) / 2);
            }
        });
    if (r != MOK)
        return r;
    // The odd rows are still unwritten here. pieceState must change only after this call, which
    // uses it to decide whether carried lines exist.
    const MRESULT fill = GB_GaussianBlurA_FillPiece(width, outRows, lineBytes, format, dst, g);
    if (fill != MOK)
        return fill;
    if (g->pieceState == 2)
        g->pieceState = 3;
    return MOK;
}
} // namespace

// left, right, up and down must be the half sizes the record's tables were built with, because the
// lookup position is derived from them. The strip pass runs a single box, with its state kept in
// the record.
MRESULT GB_BoxBlurA_Piece(MHandle arena, const MByte* src, MLong width, MLong rows, MLong lineBytes,
    MLong format, MByte* dst, MLong left, MLong up, MLong right, MLong down, GauBlur* g,
    MLong outRows)
{
    (void)arena; // the strip pass works in the record's blocks only
    if (src == nullptr || dst == nullptr || g == nullptr || left < 0 || up < 0 || right < 0
        || down < 0 || left + right == 0 || up + down == 0)
        return MERR_INVALID_PARAM;
    if (format == 5 && g->plane != 1 && g->plane != 2)
        return MERR_INVALID_PARAM;
    if (src == dst)
        return MERR_INVALID_PARAM; // subtracted rows are read back from the source strip
    const bool chroma = Chroma420(format, g);
    const MLong ch = format == KSF_FORMAT_BGR24 ? 3 : chroma ? 2 : 1;
    MDWord* acc = chroma ? g->colSumsChroma : g->colSums;
    const MDWord* table = chroma ? g->divTableHalf : g->divTable;
    if (acc == nullptr || table == nullptr || width <= left + right || outRows > rows || rows <= 0)
        return MERR_INVALID_PARAM;
    const MLong fullWidth = chroma ? g->width / 2 : g->width;
    const MLong fullHeight = chroma ? g->height / 2 : g->height;
    // The accumulator was allocated for the record's width, so a wider strip would write past its
    // end.
    if (width > fullWidth || lineBytes < width * ch)
        return MERR_INVALID_PARAM;
    __tag_point xr, yr;
    GB_BoxBlurGetModLengthRange(&xr, left, right, fullWidth);
    GB_BoxBlurGetModLengthRange(&yr, up, down, fullHeight);
    const size_t entries = size_t(width) * size_t(ch);
    // Rows [lo, hi] of the strip are in the window. A later strip starts with the window of
    // its row `up`, left by the previous strip's last output row, whose rows 0 .. up arrive as
    // carried lines: the strips overlap by at least up + down + 1 rows.
    const MRESULT r = StripWindows(
        g->pieceState == 2, rows, outRows, up, down, acc, entries,
        [&](MLong row, bool add) {
            SumLine(src + size_t(row) * size_t(lineBytes), width, ch, acc, add);
        },
        [&](MLong row, MLong ny) {
            ProcessRow(acc, dst + size_t(row) * size_t(lineBytes), width, ch, left, right, ny,
                table, xr, yr);
        });
    if (r != MOK)
        return r;
    // MERR_UNSUPPORTED is let through, so formats without carried lines still succeed. Both planes
    // of format 5 share pieceState and only plane 2 advances it, so plane 1 must be processed
    // first in the first strip; otherwise it would skip its own start.
    const MRESULT fill = GB_GaussianBlurA_FillPiece(width, outRows, lineBytes, format, dst, g);
    if (fill == MERR_INVALID_PARAM)
        return fill;
    // 3 comes only for formats without carried lines
    if (g->pieceState == 2 && (format != 5 || g->plane == 2))
        g->pieceState = 3;
    return MOK;
}

MRESULT GB_GaussianBlurA_Piece(MHandle arena, const MByte* src, MLong width, MLong rows,
    MLong lineBytes, MLong format, MByte* dst, GauBlur* g, MLong outRows)
{
    if (src == nullptr || dst == nullptr || g == nullptr)
        return MERR_INVALID_PARAM;
    // The half-size box repeats the formula of GB_BlurInitial, so that r fits divTableHalf.
    const MLong box = Chroma420(format, g) ? ((g->boxSize + 1) / 2) | 1 : g->boxSize;
    if (box < 2) {
        if (src != dst)
            std::memcpy(dst, src, size_t(rows) * size_t(lineBytes));
        return MOK;
    }
    if (width < box)
        return MOK;
    if (format == KSF_FORMAT_UYVY || format == KSF_FORMAT_YUY2)
        return src == dst ? MERR_INVALID_PARAM
                          : PackedPiece(src, width, rows, lineBytes, format, dst, g, outRows);
    const MLong r = box / 2;
    return GB_BoxBlurA_Piece(
        arena, src, width, rows, lineBytes, format, dst, r, r, r, r, g, outRows);
}

// Restores the rows a later strip did not compute, fills the odd rows of packed formats, then
// saves the last lines for the next strip. This order matters: interpolation needs the restored
// rows, and the saved lines must already contain the interpolated ones.
MRESULT GB_GaussianBlurA_FillPiece(
    MLong width, MLong outRows, MLong lineBytes, MLong format, MByte* dst, GauBlur* g)
{
    (void)width;
    if (format != 1 && format != 2 && format != 3 && format != 5)
        return MERR_UNSUPPORTED;
    if (dst == nullptr || g == nullptr)
        return MERR_INVALID_PARAM;
    const bool chroma = Chroma420(format, g);
    const MLong lines = chroma ? g->boxSize / 4 + 1 : (g->boxSize + 1) / 2;
    MByte* carry = chroma ? g->carryChroma : g->carryMain;
    // Only whole lines of the strip are carried, never past its line bytes.
    const size_t bytes = size_t(std::min(g->carryLineBytes, lineBytes));
    if (carry == nullptr || lines > outRows)
        return MERR_INVALID_PARAM;
    if (g->pieceState != 2)
        GB_MemCopy(dst, lineBytes, carry, g->carryLineBytes, MLong(bytes), lines);
    if (format == 2 || format == 3) {
        // With box 21, rows 0 to 10 come from the carry and row 12 is the first computed one, so
        // filling starts at row 11. In the first strip it starts at row 1.
        const MLong b = g->pieceState == 2 ? 0 : g->boxSize / 2;
        for (MLong y = b + 1; y < outRows; y += 2) {
            MByte* row = dst + size_t(y) * size_t(lineBytes);
            const MByte* above = row - lineBytes;
            if (y + 1 < outRows) {
                const MByte* below = row + lineBytes;
                for (MLong i = 0; i < lineBytes; ++i)
                    row[i] = MByte((above[i] + below[i]) >> 1);
            } else {
                // The last row has no computed row below it and repeats the one above.
                std::memcpy(row, above, size_t(lineBytes));
            }
        }
    }
    // These boxSize / 2 + 1 lines, or boxSize / 4 + 1 for chroma, become the top of the next
    // strip.
    if (g->pieceState != 4)
        GB_MemCopy(carry, g->carryLineBytes, dst + size_t(outRows - lines) * size_t(lineBytes),
            lineBytes, MLong(bytes), lines);
    return MOK;
}
