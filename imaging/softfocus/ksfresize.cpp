// Enlargement of the work-scale subject mask to full resolution, one band of rows at a time and
// only inside a rectangle: bilinear taps in 1/128 built once per image in the caller's work
// area, each source row resampled horizontally once per band.
#include <algorithm>
#include <cstring>

#include "ksf_internal.h"

namespace {

// Tap of output index i over a source of n samples for d outputs: index in the low 16 bits,
// weight of the next sample (0..128) in the high 16 bits.
MDWord Tap(MLong i, MLong n, MLong d, bool horizontal)
{
    const float ratio = float(n) / float(d);
    const float c = float(double(ratio) * (i + 0.5) - 0.5);
    MLong k = 0, w = 0;
    if (c >= 0) {
        k = MLong(c);
        w = MLong((c - float(k)) * 128.0f + 0.5f);
    }
    if (horizontal && k >= n - 1) {
        k = n - 1;
        w = 0;
    }
    return MDWord(k & 0xffff) | (MDWord(w) << 16);
}

// Columns [x0, x1) of one source row: interpolated up to the first copy column, the last sample
// from it on.
void ResampleRow(
    const MByte* src, MLong n, const MDWord* taps, MLong copyFrom, MLong x0, MLong x1, MByte* out)
{
    const MLong split = std::clamp(copyFrom, x0, x1);
    if (split > x0)
        ksfResize_Bilinear_Piece_X(taps + x0, src, out + x0, split - x0);
    if (x1 > split)
        std::memset(out + split, src[n - 1], size_t(x1 - split));
}

} // namespace

MRESULT ksfImageResize_BL_Piece(MByte* work, MLong* rebuild, const MByte* mask, MLong mw, MLong mh,
    MLong mlb, MByte* dst, MLong fw, MLong fh, MLong dlb, MLong first, MLong end, __tag_rect rc)
{
    if (mw == fw && mh == fh) {
        for (MLong y = first; y < end; ++y)
            std::memcpy(dst + size_t(y - first) * dlb, mask + size_t(y) * dlb, size_t(dlb));
        return MOK;
    }
    if (work == nullptr)
        return MERR_NO_MEMORY;
    MByte* a = work;
    MByte* b = work + 4 * size_t(fw);
    auto* hTaps = reinterpret_cast<MDWord*>(work + 8 * size_t(fw));
    auto* vTaps = reinterpret_cast<MDWord*>(work + 12 * size_t(fw));
    if (rebuild != nullptr && *rebuild != 0) {
        *rebuild = 0;
        for (MLong x = 0; x < fw; ++x)
            hTaps[x] = Tap(x, mw, fw, true);
        for (MLong y = 0; y < fh; ++y)
            vTaps[y] = Tap(y, mh, fh, false);
    }
    // First column whose tap reached the last sample: from it on, the last sample is copied.
    MLong copyFrom = fw;
    for (MLong x = 0; x < fw; ++x)
        if (MLong(hTaps[x] & 0xffff) >= mw - 1) {
            copyFrom = x;
            break;
        }
    const MLong rows = end - first;
    if (rc.bottom < first || rc.top > end) {
        for (MLong i = 0; i < rows; ++i)
            std::memset(dst + size_t(i) * dlb, 0, size_t(fw));
        return MOK;
    }
    for (MLong y = std::max(first, rc.bottom); y < end; ++y)
        std::memset(dst + size_t(y - first) * dlb, 0, size_t(fw));
    for (MLong y = first; y < std::min(end, rc.top); ++y)
        std::memset(dst + size_t(y - first) * dlb, 0, size_t(fw));
    const MLong x0 = std::max<MLong>(0, rc.left), x1 = std::min(fw, rc.right);
    MLong inA = -1, inB = -1; // source rows the two line buffers hold
    for (MLong y = std::max(first, rc.top); y < std::min(end, rc.bottom); ++y) {
        const MLong o = MLong(vTaps[y] & 0xffff), w = MLong(vTaps[y] >> 16);
        const MLong u = (w != 0 && o < mh - 1) ? o + 1 : o;
        if (o == inB && o != inA) {
            std::swap(a, b);
            std::swap(inA, inB);
        }
        if (inA != o) {
            ResampleRow(mask + size_t(o) * mlb, mw, hTaps, copyFrom, x0, x1, a);
            inA = o;
        }
        if (u != o && inB != u) {
            ResampleRow(mask + size_t(u) * mlb, mw, hTaps, copyFrom, x0, x1, b);
            inB = u;
        }
        MByte* row = dst + size_t(y - first) * dlb;
        std::memset(row, 0, size_t(fw));
        if (x1 > x0)
            ksfResize_Bilinear_Piece_Y(row + x0, a + x0, b + x0, x1 - x0, w, u == o ? 1 : 0);
    }
    return MOK;
}
