// Template blur of the LOMO engine: three separable box passes over a plane of one byte a
// sample, each window clipped at the borders and normalised by its own sample count. Column
// accumulators hold, summed over the rows inside the vertical window, each row's prefix sums,
// so every pass costs the same per sample whatever the window.
#include <algorithm>

#include "lomo.h"
#include "mmem.h"

namespace {

bool SamePlaneShape(const LOMO_BLURIMG* src, const LOMO_BLURIMG* dst)
{
    return src->lFormat == dst->lFormat && src->lWidth == dst->lWidth
        && src->lHeight == dst->lHeight;
}

// A plane the passes can walk: one byte a sample, rows inside their line bytes.
bool UsablePlane(const LOMO_BLURIMG* p)
{
    return p->pData != nullptr && p->lWidth > 0 && p->lHeight > 0 && p->lLineBytes >= p->lWidth;
}

} // namespace

void lomo_BoxBlurGetModLengthRange(MLong* range, MLong before, MLong after, MLong length)
{
    // The window length is smallest at one of the two ends of the line and largest where the
    // whole window fits (or, for a window longer than the line, where it covers the line).
    const MLong atStart = std::min(after, length - 1) + 1;
    const MLong atEnd = std::min(before, length - 1) + 1;
    const MLong longest = std::min(before + after + 1, length);
    range[0] = std::min(atStart, atEnd);
    range[1] = longest + 1;
}

MLong* lomo_BoxBlurCreateModDivBuffer(MHandle arena, MLong xMin, MLong xEnd, MLong yMin, MLong yEnd)
{
    // Rows by vertical length from yMin, columns by horizontal length from 0 (the columns below
    // xMin stay unused), so a row is indexed by the horizontal length itself.
    if (xMin < 1 || yMin < 1 || xEnd <= xMin || yEnd <= yMin)
        return nullptr;
    const MLong rows = yEnd - yMin;
    auto* table
        = static_cast<MLong*>(MMemAlloc(arena, static_cast<MLong>(sizeof(MLong)) * rows * xEnd));
    if (table == nullptr)
        return nullptr;
    for (MLong ly = yMin; ly < yEnd; ++ly) {
        MLong* row = table + (ly - yMin) * xEnd;
        for (MLong lx = 0; lx < xEnd; ++lx)
            row[lx] = lx < xMin ? 0 : static_cast<MLong>((1 << 23) / (lx * ly));
    }
    return table;
}

MLong lomo_BoxBlurSumLine8(const MByte* row, MLong count, MLong* acc, MLong add)
{
    MLong prefix = 0;
    for (MLong x = 0; x < count; ++x) {
        prefix += row[x];
        if (add != 0)
            acc[x] += prefix;
        else
            acc[x] -= prefix;
    }
    return 1;
}

MLong lomo_BoxBlurProcessRow8(
    const MLong* acc, MByte* out, MLong width, MLong left, MLong right, const MLong* reciprocals)
{
    for (MLong x = 0; x < width; ++x) {
        const MLong hi = std::min(width - 1, x + right);
        const MLong lo = std::max<MLong>(0, x - left);
        const MLong sum = acc[hi] - (lo > 0 ? acc[lo - 1] : 0);
        const MDWord product
            = static_cast<MDWord>(sum) * static_cast<MDWord>(reciprocals[hi - lo + 1]);
        out[x] = static_cast<MByte>(product >> 23);
    }
    return 0;
}

MLong lomo_BoxBlurA(MHandle arena, const LOMO_BLURIMG* src, LOMO_BLURIMG* dst, MLong left,
    MLong top, MLong right, MLong bottom)
{
    if (src == nullptr || dst == nullptr || left < 0 || top < 0 || right < 0 || bottom < 0
        || left + right == 0 || top + bottom == 0 || !SamePlaneShape(src, dst)
        || src->lFormat != LOMO_MASK_FORMAT || !UsablePlane(src) || !UsablePlane(dst))
        return 0;
    const MLong W = src->lWidth, H = src->lHeight, lineBytes = src->lLineBytes;
    const bool inPlace = src->pData == dst->pData;

    MLong ringRows = inPlace ? std::min(H - top - 1, top + 1) : 0;
    if (ringRows < 0)
        ringRows = 0;
    MByte* ring = nullptr;
    if (ringRows > 0) {
        ring = static_cast<MByte*>(MMemAlloc(arena, ringRows * lineBytes));
        if (ring == nullptr)
            return 0;
    }
    auto* acc
        = static_cast<MLong*>(MMemAlloc(arena, static_cast<MLong>(sizeof(MLong)) * lineBytes));
    MLong xRange[2], yRange[2];
    lomo_BoxBlurGetModLengthRange(xRange, left, right, W);
    lomo_BoxBlurGetModLengthRange(yRange, top, bottom, H);
    MLong* recip = acc == nullptr
        ? nullptr
        : lomo_BoxBlurCreateModDivBuffer(arena, xRange[0], xRange[1], yRange[0], yRange[1]);
    if (recip == nullptr) {
        MMemFree(arena, acc);
        MMemFree(arena, ring);
        return 0;
    }
    MMemSet(acc, 0, static_cast<MLong>(sizeof(MLong)) * lineBytes);

    const MByte* in = src->pData;
    MByte* out = dst->pData;
    // Rows 0 .. bottom - 1 enter the window before the first output row (all of them when the
    // window reaches past the last row); row y + bottom joins at row y.
    for (MLong r = 0; r < std::min(bottom, H); ++r)
        lomo_BoxBlurSumLine8(in + r * lineBytes, W, acc, 1);
    for (MLong y = 0; y < H; ++y) {
        if (y + bottom < H)
            lomo_BoxBlurSumLine8(in + (y + bottom) * lineBytes, W, acc, 1);
        const MLong gone = y - top - 1;
        if (gone >= 0) {
            const MByte* row
                = inPlace ? ring + (gone % ringRows) * lineBytes : in + gone * lineBytes;
            lomo_BoxBlurSumLine8(row, W, acc, 0);
        }
        const MLong ly = std::min(H - 1, y + bottom) - std::max<MLong>(0, y - top) + 1;
        if (inPlace && y < H - top - 1)
            MMemCpy(ring + (y % ringRows) * lineBytes, in + y * lineBytes, lineBytes);
        lomo_BoxBlurProcessRow8(
            acc, out + y * dst->lLineBytes, W, left, right, recip + (ly - yRange[0]) * xRange[1]);
    }

    MMemFree(arena, recip);
    MMemFree(arena, acc);
    MMemFree(arena, ring);
    return 1;
}

MLong lomo_GaussianBlurA(MHandle arena, const LOMO_BLURIMG* src, LOMO_BLURIMG* dst, MLong radius)
{
    if (src == nullptr || dst == nullptr || !SamePlaneShape(src, dst) || !UsablePlane(src)
        || !UsablePlane(dst))
        return 0;
    if (radius <= 1) {
        if (src->pData != dst->pData)
            for (MLong y = 0; y < src->lHeight; ++y)
                MMemCpy(dst->pData + y * dst->lLineBytes, src->pData + y * src->lLineBytes,
                    src->lWidth);
        return 1;
    }
    const MLong h = radius / 2;
    const MLong a = (radius % 2 == 0) ? h - 1 : h;
    lomo_BoxBlurA(arena, src, dst, h, h, a, a);
    lomo_BoxBlurA(arena, dst, dst, a, a, h, h);
    lomo_BoxBlurA(arena, dst, dst, h, h, h, h);
    return 1;
}
