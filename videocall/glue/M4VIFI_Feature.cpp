// The feature engine's picture converters: colour conversions between planar YUV 4:2:0, RGB 565
// and 24-bit RGB or BGR, two rows and two columns per step so that each chroma sample is read
// or written once, and the bilinear resizers.
#include "M4VIFI_Feature.h"

#include "zjx/base/byte_order.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<M4OSA_UInt16, 512> kDivTable = [] {
    std::array<M4OSA_UInt16, 512> t{};
    t[0] = 65535;
    for (int i = 1; i < 512; ++i)
        t[i] = static_cast<M4OSA_UInt16>(65536 / i);
    return t;
}();

M4OSA_Int32 limit(M4OSA_Int32 k) { return std::clamp(k, 0, 255); }

const M4OSA_UInt8* row(const M4VIFI_ImagePlane& p, M4OSA_UInt32 y)
{
    return p.pac_data + p.u_topleft + size_t(y) * p.u_stride;
}
M4OSA_UInt8* row(M4VIFI_ImagePlane& p, M4OSA_UInt32 y)
{
    return p.pac_data + p.u_topleft + size_t(y) * p.u_stride;
}

// The four pixels of each 2x2 block (of the output's size, odd remainders left out) turned
// into Y, U and V by the conversion; the block's chroma is the rounded mean of its four.
template <typename Pixel>
void to_yuv420(
    const M4VIFI_ImagePlane& in, M4VIFI_ImagePlane* out, M4OSA_UInt32 bytesPerPixel, Pixel convert)
{
    const M4OSA_UInt32 blocksX = out[0].u_width / 2, blocksY = out[0].u_height / 2;
    for (M4OSA_UInt32 by = 0; by < blocksY; ++by) {
        for (M4OSA_UInt32 bx = 0; bx < blocksX; ++bx) {
            M4OSA_Int32 sumU = 0, sumV = 0;
            for (M4OSA_UInt32 k = 0; k < 4; ++k) {
                const M4OSA_UInt32 x = 2 * bx + (k & 1), y = 2 * by + k / 2;
                M4OSA_Int32 Y = 0, U = 0, V = 0;
                convert(row(in, y) + size_t(x) * bytesPerPixel, &Y, &U, &V);
                row(out[0], y)[x] = static_cast<M4OSA_UInt8>(Y);
                sumU += U;
                sumV += V;
            }
            row(out[1], by)[bx] = static_cast<M4OSA_UInt8>((sumU + 2) >> 2);
            row(out[2], by)[bx] = static_cast<M4OSA_UInt8>((sumV + 2) >> 2);
        }
    }
}

// One pixel in studio swing (luma 16 to 235, chroma 16 to 240), the range the YUV to 24-bit
// converters take back and the video encoder takes: BT.601 weights in Q15, rounded. The RGB 565
// and both 24-bit converters use it, so that a still picture keeps its contrast whichever form
// it comes in.
void studio_swing(
    M4OSA_Int32 R, M4OSA_Int32 G, M4OSA_Int32 B, M4OSA_Int32* Y, M4OSA_Int32* U, M4OSA_Int32* V)
{
    *Y = limit(((8414 * R + 16519 * G + 3208 * B + 16384) >> 15) + 16);
    *U = limit(((-4857 * R - 9535 * G + 14392 * B + 16384) >> 15) + 128);
    *V = limit(((14392 * R - 12052 * G - 2340 * B + 16384) >> 15) + 128);
}

// YUV 4:2:0 to 3-byte pixels, the Y plane's sizes driving the loops; order 0 R, G, B, 1 B, G, R.
void to_24(const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane& out, int order)
{
    const M4OSA_UInt8* clip = KBTEVTELS_ClipTable_zero;
    for (M4OSA_UInt32 y = 0; y < in[0].u_height; ++y) {
        const M4OSA_UInt8* ly = row(in[0], y);
        const M4OSA_UInt8* lu = row(in[1], y / 2);
        const M4OSA_UInt8* lv = row(in[2], y / 2);
        M4OSA_UInt8* o = row(out, y);
        for (M4OSA_UInt32 x = 0; x < in[0].u_width; ++x) {
            const M4OSA_Int32 Y = ly[x], U = lu[x / 2], V = lv[x / 2];
            const M4OSA_UInt8 r = clip[((37 * Y + 51 * V + 16) >> 5) - 223];
            const M4OSA_UInt8 g = clip[((37 * Y - 13 * U - 26 * V + 16) >> 5) + 135];
            const M4OSA_UInt8 b = clip[((37 * Y + 65 * U + 16) >> 5) - 277];
            o[3 * x] = order == 0 ? r : b;
            o[3 * x + 1] = g;
            o[3 * x + 2] = order == 0 ? b : r;
        }
    }
}

// The 16.16 step from n input samples to m output ones, and the position of the first.
M4OSA_UInt32 step_of(M4OSA_UInt32 n, M4OSA_UInt32 m)
{
    if (m < n)
        return (n << 16) / m;
    return m > 1 ? ((n - 1) << 16) / (m - 1) : 0;
}
M4OSA_UInt32 start_of(M4OSA_UInt32 step)
{
    if (step < 0x10000)
        return 0;
    const M4OSA_UInt32 fraction = step & 0xFFFF;
    return fraction ? fraction / 2 : 0x8000;
}

// One plane of samples `size` bytes apart (1, or 3 for interleaved pixels) resampled to w by h;
// a neighbour of weight 0 is not read, so nothing past the input's last sample is.
void resample(const M4VIFI_ImagePlane& in, M4VIFI_ImagePlane& out, M4OSA_UInt32 w, M4OSA_UInt32 h,
    M4OSA_UInt32 size, bool repeatColumn)
{
    const M4OSA_UInt32 stepX = step_of(in.u_width, w), stepY = step_of(in.u_height, h);
    const M4OSA_UInt8* src = in.pac_data + in.u_topleft;
    M4OSA_UInt32 posY = start_of(stepY);
    for (M4OSA_UInt32 r = 0; r < h; ++r) {
        const M4OSA_UInt32 b = (posY & 0xFFFF) >> 12;
        M4OSA_UInt8* o = row(out, r);
        for (M4OSA_UInt32 c = 0; c < size; ++c) {
            M4OSA_UInt32 posX = start_of(stepX);
            M4OSA_UInt8 last = 0;
            for (M4OSA_UInt32 i = 0; i < w; ++i) {
                const M4OSA_UInt32 x = posX >> 16, a = (posX & 0xFFFF) >> 12;
                const M4OSA_UInt8* s0 = src + size_t(x) * size + c;
                const M4OSA_UInt32 s00 = s0[0], s01 = a ? s0[size] : 0;
                M4OSA_UInt32 s10 = 0, s11 = 0;
                if (b) {
                    s10 = s0[in.u_stride];
                    s11 = a ? s0[in.u_stride + size] : 0;
                }
                last = static_cast<M4OSA_UInt8>(
                    ((16 - b) * (s00 * (16 - a) + s01 * a) + b * (s10 * (16 - a) + s11 * a)) >> 8);
                o[size_t(i) * size + c] = last;
                posX += stepX;
            }
            if (repeatColumn)
                o[size_t(w) * size + c] = last;
        }
        posY += stepY;
        src += size_t(posY >> 16) * in.u_stride;
        posY &= 0xFFFF;
    }
}

} // namespace

const M4OSA_UInt8* const KBTEVTELS_ClipTable_zero = M4VIFI_ClipTable_zero;
const M4OSA_UInt16* const KBTEVTELS_DivTable_zero = kDivTable.data();

M4OSA_ERR M4VIFI_RGB565LEtoYUV420(M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    to_yuv420(
        in[0], out, 2, [](const M4OSA_UInt8* p, M4OSA_Int32* Y, M4OSA_Int32* U, M4OSA_Int32* V) {
            // The 5- and 6-bit values widened to 8 bits by repeating their top bits (31 and 63
            // give 255), then the studio-swing levels the 24-bit converters give.
            const M4OSA_Int32 h = zjx::load_le16(p);
            const M4OSA_Int32 B = h & 0x1F, G = (h >> 5) & 0x3F, R = h >> 11;
            studio_swing(R << 3 | R >> 2, G << 2 | G >> 4, B << 3 | B >> 2, Y, U, V);
        });
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_RGB24toYUV420(M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    to_yuv420(
        in[0], out, 3, [](const M4OSA_UInt8* p, M4OSA_Int32* Y, M4OSA_Int32* U, M4OSA_Int32* V) {
            studio_swing(p[2], p[1], p[0], Y, U, V);
        });
    return M4NO_ERROR;
}

M4OSA_ERR M4VIFI_RGB24toYUV420(M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    to_yuv420(
        in[0], out, 3, [](const M4OSA_UInt8* p, M4OSA_Int32* Y, M4OSA_Int32* U, M4OSA_Int32* V) {
            studio_swing(p[0], p[1], p[2], Y, U, V);
        });
    return M4NO_ERROR;
}

// reach-kept: the feature engine's converter; none of its managers uses it
M4OSA_ERR KBTEVTELS_M4VIFI_YUV420toRGB24(
    M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    to_24(in, out[0], 0);
    return M4NO_ERROR;
}

// reach-kept: the feature engine's converter; none of its managers uses it
M4OSA_ERR KBTEVTELS_M4VIFI_YUV420toBGR24(
    M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    to_24(in, out[0], 1);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_M4VIFI_YUV420toYUV420(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    return M4VIFI_YUV420toYUV420(context, in, out);
}

M4OSA_ERR M4VIFI_ResizeBilinearYUV420toYUV420(
    M4OSA_Void* context, M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    if (in[0].u_width == out[0].u_width && in[0].u_height == out[0].u_height)
        return KBTEVTELS_M4VIFI_YUV420toYUV420(context, in, out);
    in[0].u_width &= ~3u;
    in[0].u_height &= ~3u;
    for (int k = 1; k < 3; ++k) {
        in[k].u_width = in[0].u_width / 2;
        in[k].u_height = in[0].u_height / 2;
    }
    bool horizontal = false, vertical = false; // kept across the planes
    for (int k = 0; k < 3; ++k) {
        M4OSA_UInt32 w = out[k].u_width, h = out[k].u_height;
        if (w == in[k].u_width) {
            horizontal = true;
            --w;
        }
        if (h == in[k].u_height) {
            vertical = true;
            --h;
        }
        if (w == 0 || h == 0)
            continue;
        resample(in[k], out[k], w, h, 1, horizontal);
        if (vertical)
            std::memcpy(row(out[k], h), row(out[k], h - 1), w + (horizontal ? 1 : 0));
    }
    return M4NO_ERROR;
}

// reach-kept: the feature engine's converter; none of its managers uses it
M4OSA_ERR ResizeBilinearBGR24toBGR24Interleaved(
    M4OSA_Void*, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    if (out[0].u_width && out[0].u_height)
        resample(in[0], out[0], out[0].u_width, out[0].u_height, 3, false);
    return M4NO_ERROR;
}
