// Conversions of the soft focus engine's YCbCr stills into its BGR24 working image at their own
// size: packed 4:2:2 (YUY2, UYVY) pair by pair, 4:2:0 (semi-planar V-first, planar) two rows at
// a time, all with 14-bit fixed-point BT.601 factors on full-range luma.
#include <algorithm>

#include "ksf_internal.h"

namespace {

MByte Clamp(MLong v) { return MByte(std::clamp<MLong>(v, 0, 255)); }

void Pixel(MLong y, MLong u, MLong v, MByte* out)
{
    const MLong Y = 16384 * y + 8192;
    u -= 128;
    v -= 128;
    out[0] = Clamp((Y + 29049 * u) >> 14);
    out[1] = Clamp((Y - 5636 * u - 11698 * v) >> 14);
    out[2] = Clamp((Y + 22987 * v) >> 14);
}

// Packed pairs, the last row first and each row from its right end; yo: offset of the first
// luma in a pair, uo: of U (V two bytes after it).
void Packed(const MByte* src, MLong w, MLong h, MByte* dst, MLong slb, MLong dlb, int yo, int uo)
{
    for (MLong y = h - 1; y >= 0; --y) {
        const MByte* s = src + size_t(y) * slb;
        MByte* d = dst + size_t(y) * dlb;
        for (MLong x = (w - 2) & ~1; x >= 0; x -= 2) {
            const MByte* pair = s + 2 * size_t(x);
            Pixel(pair[yo], pair[uo], pair[uo + 2], d + 3 * size_t(x));
            if (x + 1 < w)
                Pixel(pair[yo + 2], pair[uo], pair[uo + 2], d + 3 * size_t(x + 1));
        }
    }
}

} // namespace

void ksfYUY2ToBGR24(const MByte* src, MLong w, MLong h, MByte* dst, MLong slb, MLong dlb)
{
    Packed(src, w, h, dst, slb, dlb, 0, 1);
}

void ksfUYVYToBGR24(const MByte* src, MLong w, MLong h, MByte* dst, MLong slb, MLong dlb)
{
    Packed(src, w, h, dst, slb, dlb, 1, 0);
}

void ksfYUV420LPToBGR24(const MByte* luma, MLong llb, const MByte* chroma, MLong clb, MLong w,
    MLong h, MByte* dst, MLong dlb)
{
    for (MLong r = 0; r < h / 2; ++r)
        for (MLong c = 0; c < w / 2; ++c) {
            const MByte* vu = chroma + size_t(r) * clb + 2 * size_t(c);
            for (MLong k = 0; k < 4; ++k) {
                const MLong x = 2 * c + (k & 1), y = 2 * r + (k >> 1);
                Pixel(
                    luma[size_t(y) * llb + x], vu[1], vu[0], dst + size_t(y) * dlb + 3 * size_t(x));
            }
        }
}

void ksfYUV420PlanarToBGR24(const MByte* luma, MLong llb, const MByte* u, const MByte* v, MLong clb,
    MLong w, MLong h, MByte* dst, MLong dlb)
{
    for (MLong r = 0; r < h / 2; ++r)
        for (MLong c = 0; c < w / 2; ++c) {
            const size_t at = size_t(r) * clb + size_t(c);
            for (MLong k = 0; k < 4; ++k) {
                const MLong x = 2 * c + (k & 1), y = 2 * r + (k >> 1);
                Pixel(
                    luma[size_t(y) * llb + x], u[at], v[at], dst + size_t(y) * dlb + 3 * size_t(x));
            }
        }
}
