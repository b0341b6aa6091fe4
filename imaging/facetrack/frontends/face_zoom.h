// Nearest-neighbour zooms of a frame window into the engine's planar 4:2:0 working planes, one
// member per pixel format, with RGB converted on the way. Steps are x1024 source pixels per
// output pixel; output column j reads source column (512 + j x step) >> 10 of the window whose
// first pixel the caller points at. The chroma zooms of the planar formats take a chroma step
// of twice the luma step, and the _WithSkin members clear the search-mask cells whose sample is
// not skin-coloured while they sample.
#pragma once

#include "quavix_types.h"

namespace facetrack {

// Luma and chroma of one RGB pixel: luma-difference chroma (24/32-bit and R5G6B5 zooms) and the
// direct chroma of the B5G6R5 zoom and of the 45-degree rotation.
struct Yuv8 {
    MLong y, u, v;
};
inline MLong rgbLuma(MLong r, MLong g, MLong b) { return (306 * r + 601 * g + 117 * b) >> 10; }
inline Yuv8 rgbToYuvDiff(MLong r, MLong g, MLong b)
{
    const MLong y = rgbLuma(r, g, b);
    return {y, ((b - y) * 578 + 131072) >> 10, ((r - y) * 730 + 131072) >> 10};
}
inline Yuv8 rgbToYuvDirect(MLong r, MLong g, MLong b)
{
    return {rgbLuma(r, g, b), (512 * b - 338 * g - 172 * r + 131072) >> 10,
        (512 * r - 428 * g - 82 * b + 131072) >> 10};
}
// Components of a 16-bit word widened by shifting only; blueHigh: blue in bits 15-11.
inline void rgb565(MLong word, bool blueHigh, MLong* r, MLong* g, MLong* b)
{
    const MLong hi = ((word >> 11) & 31) << 3, mid = ((word >> 5) & 63) << 2, lo = (word & 31) << 3;
    *g = mid;
    *r = blueHigh ? lo : hi;
    *b = blueHigh ? hi : lo;
}

// Coarse skin test of one chroma pair (also the test fused into the _WithSkin zooms).
inline bool isSkinCoarse(MLong u, MLong v)
{
    const MLong du = u - 128, dv = v - 128;
    return !(1816 * du > 1437 * dv || 587 * du + 1437 * dv < 0);
}
inline bool isSkinFine(MLong u, MLong v)
{
    const MLong du = u - 128, dv = v - 128;
    return !(1816 * du > 1437 * dv || 587 * du + 1437 * dv <= 4224);
}

} // namespace facetrack

// One-pass packed zooms: dstY, dstU, dstV, srcPitch, step, dstPitch, src, outWidth, outHeight.
// U and V rows lie dstPitch / 2 apart.
#define FPAF_PACKED_ZOOM(name)                                                                     \
    void name(MByte* dstY, MByte* dstU, MByte* dstV, MLong srcPitch, MLong step, MLong dstPitch,   \
        const MByte* src, MLong outWidth, MLong outHeight)
FPAF_PACKED_ZOOM(ZoomYUV_UYV422);
FPAF_PACKED_ZOOM(ZoomYUV_NEGUYV422);
FPAF_PACKED_ZOOM(ZoomYUV_VYU422);
FPAF_PACKED_ZOOM(ZoomYUV_YUV422);
FPAF_PACKED_ZOOM(ZoomYUV_P8YUV422);
FPAF_PACKED_ZOOM(ZoomYUV_B8G8R8);
FPAF_PACKED_ZOOM(ZoomYUV_R8G8B8);
FPAF_PACKED_ZOOM(ZoomYUV_B8G8R8A8);
#undef FPAF_PACKED_ZOOM

// 16-bit RGB: chroma from the even output rows.
void ZoomB5G6R5_YUV(MByte* dstY, MLong srcPitch, MLong step, MLong dstPitch, const MByte* src,
    MLong outWidth, MLong outHeight, MByte* dstU, MByte* dstV);
void ZoomR5G6B5_YUV(MByte* dstY, MLong srcPitch, MLong step, MLong dstPitch, const MByte* src,
    MLong outWidth, MLong outHeight, MByte* dstU, MByte* dstV);

// Luma plane (one function under several names).
void ZoomYUV420Y(MByte* dstY, MLong srcPitch, MLong step, MLong dstPitch, const MByte* src,
    MLong outWidth, MLong outHeight);
#define ZoomLPYUV420Y ZoomYUV420Y
#define ZoomLPYIUV420Y ZoomYUV420Y
#define ZoomY_YV12 ZoomYUV420Y
#define ZoomY_PYUV422 ZoomYUV420Y

// Chroma planes (outWidth, outHeight are the chroma size).
void ZoomYUV420UV(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstChromaPitch,
    const MByte* srcFirst, const MByte* srcSecond, MLong outWidth, MLong outHeight,
    MLong srcChromaPitch);
#define ZoomUV_YV12 ZoomYUV420UV
void ZoomUV_PYUV422(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstChromaPitch,
    const MByte* srcFirst, const MByte* srcSecond, MLong outWidth, MLong outHeight,
    MLong srcChromaPitch);
void ZoomLPYUV420UV(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstChromaPitch,
    const MByte* srcChroma, MLong outWidth, MLong outHeight, MLong srcChromaPitch);
void ZoomLPYIUV420UV(MByte* dstU, MByte* dstV, MLong chromaStep, MLong dstChromaPitch,
    const MByte* srcChroma, MLong outWidth, MLong outHeight, MLong srcChromaPitch);
void ZoomYUV420UV_WithSkin(MByte* dstU, MByte* dstV, MLong chromaStep, MByte* mask,
    const MByte* srcU, const MByte* srcV, MLong outWidth, MLong outHeight, MLong srcChromaPitch,
    MLong dstChromaPitch, MLong maskPitch);
void ZoomLPYUV420UV_WithSkin(MByte* dstU, MByte* dstV, MLong chromaStep, MByte* mask,
    const MByte* srcChroma, MLong outWidth, MLong outHeight, MLong srcChromaPitch,
    MLong dstChromaPitch, MLong maskPitch);
void ZoomLPYIUV420UV_WithSkin(MByte* dstU, MByte* dstV, MLong chromaStep, MByte* mask,
    const MByte* srcChroma, MLong outWidth, MLong outHeight, MLong srcChromaPitch,
    MLong dstChromaPitch, MLong maskPitch);

// The packed zoom of a frame format (1, 2, 4, 6, 8, 14, 17, 18, 21) with its own chroma pitch.
// The 16-bit formats take chroma from the even rows; directRgb16 selects the direct chroma
// formulas of format 2's whole-frame zoom (otherwise the luma-difference ones).
void fpaf_ZoomPacked(MLong format, MByte* dstY, MLong dstPitch, MByte* dstU, MByte* dstV,
    MLong chromaPitch, const MByte* src, MLong srcPitch, MLong step, MLong outWidth,
    MLong outHeight, bool directRgb16);
