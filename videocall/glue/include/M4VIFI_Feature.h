// The feature engine's picture converters: planar YUV 4:2:0, 16-bit RGB 565 (little-endian) and
// 24-bit RGB or BGR, and bilinear resizers. Each takes (context, input planes, output planes),
// ignores the context and returns 0; the output plane's sizes drive the loops unless said
// otherwise. Fixed point only: Q15 forward, 5 fractional bits backward, 4-bit resizer weights.
#ifndef M4VIFI_FEATURE_H
#define M4VIFI_FEATURE_H

#include "M4OSA_Types.h"
#include "M4VT_Glue.h"
#include "zjx/base/export.h"

// The saturation table read from its entry for 0 (k limited to 0..255 for k from -500 to 755),
// and the division table (512 entries: 65535 for 0, else 65536 / i).
extern const M4OSA_UInt8* const KBTEVTELS_ClipTable_zero;
extern const M4OSA_UInt16* const KBTEVTELS_DivTable_zero;

// The library exports these under their names.
extern "C" {
// One RGB 565 plane to YUV 4:2:0 in BT.601 studio swing (each value widened to 8 bits, then
// the 24-bit converters' levels); even sizes.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VIFI_RGB565LEtoYUV420(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// One plane of B, G, R bytes to YUV 4:2:0 in BT.601 studio swing (luma 16 to 235, as the
// converters back take it); an odd last column or row is left as it was.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTEVTELS_RGB24toYUV420(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// One plane of R, G, B bytes to YUV 4:2:0, the same levels; even sizes.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VIFI_RGB24toYUV420(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// YUV 4:2:0 to one plane of R, G, B (or B, G, R) bytes; the Y plane's even sizes drive it.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTEVTELS_M4VIFI_YUV420toRGB24(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTEVTELS_M4VIFI_YUV420toBGR24(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// The plane-by-plane copy.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR KBTEVTELS_M4VIFI_YUV420toYUV420(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// Bilinear resize of YUV 4:2:0: equal sizes are copied; otherwise the input descriptors are cut
// in place to a Y plane of multiples of 4, and a dimension that keeps its size is resampled to
// one sample less with its last line repeated.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR M4VIFI_ResizeBilinearYUV420toYUV420(
    M4OSA_Void* context, M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// Bilinear resize of one plane of 3-byte pixels.
[[nodiscard]] ZJX_EXPORT M4OSA_ERR ResizeBilinearBGR24toBGR24Interleaved(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
} // extern "C"

#endif
