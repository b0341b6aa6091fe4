// Local-mean images of the colour-transfer toolkit: the 3 x 3 box mean of a 4:4:4 image written
// as packed 4:2:2, and the 4:2:0 chroma line packing both ways.
#include <cstdint>

#include "meanimage.h"
#include "mmem.h"

namespace {

// Horizontal sums of one 4:4:4 row (Cr, Cb, Y) for every pixel pair: the two pixels' chroma
// windows added (6 samples a channel) and each pixel's luma window (3 samples).
struct PairSums {
    MLong cr, cb, y0, y1;
};

MLong Px(const MByte* row, MLong x, MLong w, int c)
{
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    return row[3 * x + c];
}

} // namespace

void calcMeanHorizontal(const MByte* line, MLong* pairs, MLong width)
{
    for (MLong k = 0; k < width / 2; ++k) {
        const MLong a = 2 * k, b = 2 * k + 1;
        auto h = [&](MLong x, int c) {
            return Px(line, x - 1, width, c) + Px(line, x, width, c) + Px(line, x + 1, width, c);
        };
        pairs[2 * k] = ((h(a, 0) + h(b, 0)) << 16) | (h(a, 1) + h(b, 1));
        pairs[2 * k + 1] = (h(b, 2) << 16) | h(a, 2);
    }
}

void calcMeanVertical(MByte* out, MLong* const rows[3], MLong width, MLong)
{
    for (MLong k = 0; k < width / 2; ++k) {
        MLong s0 = 0, s1 = 0;
        for (int r = 0; r < 3; ++r) {
            s0 += rows[r][2 * k];
            s1 += rows[r][2 * k + 1];
        }
        auto chroma = [](MLong S) { return (S >> 4) - ((7 * S) >> 10); };
        auto luma = [](MLong S) { return (S >> 3) - ((7 * S) >> 9); };
        const MLong cb = s0 & 0xFFFF, cr = (s0 >> 16) & 0xFFFF;
        const MLong ya = s1 & 0xFFFF, yb = (s1 >> 16) & 0xFFFF;
        out[4 * k] = static_cast<MByte>(chroma(cb));
        out[4 * k + 1] = static_cast<MByte>(luma(ya));
        out[4 * k + 2] = static_cast<MByte>(chroma(cr));
        out[4 * k + 3] = static_cast<MByte>(luma(yb));
    }
}

void calcMeanImage(MHandle arena, const RESAMPLE_OFFSCREEN* src, RESAMPLE_OFFSCREEN* dst)
{
    if (src == nullptr || dst == nullptr || src->plane0 == nullptr || dst->plane0 == nullptr
        || src->width < 2 || src->height < 1)
        return;
    const MLong w = src->width, h = src->height, dlb = dst->pitch0 & ~3;
    auto* work = static_cast<MLong*>(MMemAlloc(arena, 12 * w));
    if (work == nullptr)
        return;
    MLong* rows[3] = {work, work + w, work + 2 * w};
    auto srcRow = [&](MLong y) { return src->plane0 + static_cast<intptr_t>(y) * src->pitch0; };
    // Rows y - 1, y, y + 1 with the first and last rows repeated.
    for (MLong y = 0; y < h; ++y) {
        calcMeanHorizontal(srcRow(y > 0 ? y - 1 : 0), rows[0], w);
        calcMeanHorizontal(srcRow(y), rows[1], w);
        calcMeanHorizontal(srcRow(y + 1 < h ? y + 1 : h - 1), rows[2], w);
        calcMeanVertical(dst->plane0 + static_cast<intptr_t>(y) * dlb, rows, w, 0);
    }
    MMemFree(arena, work);
}

void YCbCr420Planar2PackedUV_OneLine(MLong width, MByte* line, const MByte* cb, const MByte* cr)
{
    for (MLong i = 0; i < width / 2; ++i) {
        line[2 * i] = cb[i];
        line[2 * i + 1] = cr[i];
    }
}

void YCbCr420Packed2PlanarUV_OneLine(MLong width, const MByte* line, MByte* cb, MByte* cr)
{
    for (MLong i = 0; i < width / 2; ++i) {
        cb[i] = line[2 * i];
        cr[i] = line[2 * i + 1];
    }
}
