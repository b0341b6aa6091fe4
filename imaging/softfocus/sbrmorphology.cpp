// Grey-level dilation and erosion of the soft focus masks with a rectangular element of
// 2r + 1 columns and 2r + 2 rows (r above, r + 1 below the output row), clipped at the edges,
// each interleaved channel on its own. Rows are filtered horizontally into a block taken from the
// arena and then vertically into the destination, so the destination may be the source.
#include <algorithm>
#include <cstring>

#include "ksf_internal.h"
#include "mmem.h"

namespace {

MRESULT MorphOp(MHandle arena, const MByte* src, MLong w, MLong h, MLong lb, MLong ch, MByte* dst,
    MLong r, bool dilate)
{
    if (src == nullptr || dst == nullptr || r == 0)
        return MERR_INVALID_PARAM;
    if (w <= 0 || ch < 1 || ch > 4 || r < 0 || r > (1 << 20))
        return MERR_NO_MEMORY;
    if (h <= 0)
        return MOK;
    const size_t rowBytes = size_t(w) * size_t(ch);
    auto* tmp = static_cast<MByte*>(MMemAlloc(arena, MLong(rowBytes * size_t(h))));
    if (tmp == nullptr)
        return MERR_NO_MEMORY;
    auto pick = [dilate](MByte a, MByte b) { return dilate ? std::max(a, b) : std::min(a, b); };
    for (MLong y = 0; y < h; ++y) {
        const MByte* s = src + size_t(y) * lb;
        MByte* t = tmp + size_t(y) * rowBytes;
        for (MLong x = 0; x < w; ++x)
            for (MLong c = 0; c < ch; ++c) {
                MByte v = s[size_t(x) * ch + c];
                for (MLong k = std::max<MLong>(0, x - r); k <= std::min(w - 1, x + r); ++k)
                    v = pick(v, s[size_t(k) * ch + c]);
                t[size_t(x) * ch + c] = v;
            }
    }
    for (MLong y = 0; y < h; ++y) {
        MByte* d = dst + size_t(y) * lb;
        const MLong y0 = std::max<MLong>(0, y - r), y1 = std::min(h - 1, y + r + 1);
        for (size_t i = 0; i < rowBytes; ++i) {
            MByte v = tmp[size_t(y0) * rowBytes + i];
            for (MLong k = y0 + 1; k <= y1; ++k)
                v = pick(v, tmp[size_t(k) * rowBytes + i]);
            d[i] = v;
        }
    }
    MMemFree(arena, tmp);
    return MOK;
}

} // namespace

MRESULT isbrMorphOp(MHandle arena, const MByte* src, MLong w, MLong h, MLong lb, MLong ch,
    MByte* dst, MLong r, MLong op)
{
    return MorphOp(arena, src, w, h, lb, ch, dst, r, op == 1);
}

MRESULT sbrDilate(
    MHandle arena, const MByte* src, MLong w, MLong h, MLong lb, MLong ch, MByte* dst, MLong r)
{
    return isbrMorphOp(arena, src, w, h, lb, ch, dst, r, 1);
}

MRESULT sbrErode(
    MHandle arena, const MByte* src, MLong w, MLong h, MLong lb, MLong ch, MByte* dst, MLong r)
{
    return isbrMorphOp(arena, src, w, h, lb, ch, dst, r, 0);
}

// reach-kept: the closing of the morphology set as its Part lists it; the mask steps only dilate
// and erode
MRESULT sbrClose(
    MHandle arena, const MByte* src, MLong w, MLong h, MLong lb, MLong ch, MByte* dst, MLong r)
{
    const MRESULT res = sbrDilate(arena, src, w, h, lb, ch, dst, r);
    return res != MOK ? res : sbrErode(arena, dst, w, h, lb, ch, dst, r);
}

// reach-kept: the opening of the morphology set as its Part lists it; the mask steps only dilate
// and erode
MRESULT sbrOpen(
    MHandle arena, const MByte* src, MLong w, MLong h, MLong lb, MLong ch, MByte* dst, MLong r)
{
    const MRESULT res = sbrErode(arena, src, w, h, lb, ch, dst, r);
    return res != MOK ? res : sbrDilate(arena, dst, w, h, lb, ch, dst, r);
}
