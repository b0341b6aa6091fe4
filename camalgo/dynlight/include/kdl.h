// The dynamic lighting engine of libcamvolt: a retinex-style local tone mapping that brightens
// the dark parts of a YUV still or video frame and leaves its bright parts nearly as they are.
// Plain functions over the caller's arena: KDL_ entry points, kdl internals, 32-bit results
// (0 success, 2 invalid argument or format, 4 arena or work buffer too small).
#pragma once

#include <cstdint>

#include "quavix_types.h"

// Pixel formats of the engine's image records.
#define KDL_FORMAT_BGR24 1
#define KDL_FORMAT_UYVY 4
#define KDL_FORMAT_YUY2 5
#define KDL_FORMAT_YUV420P 9
#define KDL_FORMAT_YUV422P 16

// Still parameters; the ranges are clamps applied to a working copy per call.
typedef struct {
    MLong brightness;     // 0..100, 0 leaves the image unchanged (default 60)
    MLong sharpness;      // 10..90, per-level decay of the pyramid blend weight (75)
    MLong saturation;     // 16..48, chroma gain in 1/32 (32)
    MLong contrast;       // -64..64, contrast gain 128 + contrast (0)
    MLong sceneThreshold; // 0..255, carried into the scene record (128)
    MLong reserved0;
    MByte reserved[52];
} KDL_Param;
static_assert(sizeof(KDL_Param) == 76);

typedef struct {
    KDL_Param base;
    MLong tempFilter;   // non-zero: temporal filtering of frames
    MLong autoContrast; // non-zero: contrast gain from the scene, held while it is stable
} KDL_VideoParam;
static_assert(sizeof(KDL_VideoParam) == 84);

typedef struct {
    MLong major, minor, revision, build;
    const MChar* version;
    const MChar* date;
    const MChar* notice;
} KDL_Version;

// Temporal filter of video frames: four frames of history per byte.
typedef struct {
    MHandle arena;
    MLong slot;  // history slot the next frame writes, 0..3
    MLong first; // 1: the next frame fills all four slots
    MLong sigma; // of the current weight table, -1 after creation
    MByte* history;
    MByte* historyU;
    MByte* historyV;
    MLong* weights; // 511 entries, centre at 255
} KDL_TempFilter;

typedef struct {
    MShort* tables;    // 14848-byte block: log table, division table, eight luma curves
    MShort* gainTable; // 2048 entries, Q8
    MLong gainTableCount;
    MByte* work;
    MLong workBytes;
    KDL_VideoParam param;
    KDL_TempFilter* tempFilter;
    MLong gainKey;
    MLong prevLow, prevHigh, prevMean;
    MLong keptContrast;
    MLong keptLevel;
    MLong tempWidth, tempHeight, tempFormat; // the frames the temporal filter was made for
} KDL_Engine;

typedef struct {
    MLong low, high, mean, logMean, target;
    MLong sharpness, saturation, contrastGain, sceneThreshold;
    MByte reserved[52];
    MLong level;
    MShort* tables;
    MLong curveSelect;
    const MLong* curve;
    MLong autoContrast;
    MByte* contrastTable; // 2560 bytes, indexed from entry 1024
} KDL_SceneInfo;

// Byte offsets in the handle's table block.
constexpr int kKdlTableBlockBytes = 14848;
constexpr int kKdlDivTableOffset = 512;
constexpr int kKdlCurveOffset = 512 + 6144;

extern "C" {
ZJX_EXPORT extern const MShort kdl_log_table[256];
ZJX_EXPORT extern const MShort KdlDivTable[3072];
ZJX_EXPORT extern const MShort KdlSqrtTable[3072];
ZJX_EXPORT extern const MWord scaletab[260];
}

QUAVIX_API KDL_Version* KDL_GetDynamiclightVersion(KDL_Version* version);
QUAVIX_STATUS_API MRESULT KDL_GetDefaultParam(KDL_Param* param);
QUAVIX_STATUS_API MRESULT KDL_GetVideoDefaultParam(KDL_VideoParam* param);
QUAVIX_STATUS_API MRESULT KDL_InitDynamiclight(
    MHandle arena, KDL_Engine** handle, MLong width, MLong height, MLong format);
QUAVIX_API MRESULT KDL_UninitDynamiclight(MHandle arena, KDL_Engine** handle);
QUAVIX_STATUS_API MRESULT KDL_ResetDynamiclight(KDL_Engine* handle);
QUAVIX_STATUS_API MRESULT KDL_ImageDynamiclight(
    MHandle arena, const OFFSCREEN* source, KDL_Engine* handle, const OFFSCREEN* destination);
QUAVIX_STATUS_API MRESULT KDL_VideoDynamiclight(MHandle arena, KDL_Engine* handle,
    const OFFSCREEN* source, const OFFSCREEN* destination, const KDL_VideoParam* param);

QUAVIX_API MLong kdlGetMemUsage(MLong width, MLong height, MLong* type);
QUAVIX_STATUS_API MRESULT kdlGetSceneLuminance(MHandle arena, const MByte* pixels, MLong width,
    MLong height, MLong pitch, MLong format, KDL_SceneInfo* scene);
QUAVIX_API MLong kdlHistPercentile(const MLong* histogram, MLong permille);
QUAVIX_API void kdlGetRetinexGainLUT(MShort* centre, MLong count, double strength);
QUAVIX_API void kdlMCurve(double x, double b, MLong* out);
QUAVIX_API void kdlGetGammaTable(double gamma, MByte* out, MLong length);
QUAVIX_API void kdlGetWISCurve(double a, double b, MLong* out);
QUAVIX_API void kdlBezierSegment(
    MLong x0, MLong y0, MLong x1, MLong y1, MLong x2, MLong y2, MByte* table);

// Fast family (Y0 of each 2x2 block picks the luma curve entry).
QUAVIX_STATUS_API MRESULT kdlRetinexEnhance_YUVChunky_Fast(MHandle arena, MByte* pixels,
    MLong height, MLong width, MLong pitch, MLong format, KDL_SceneInfo* scene, const MShort* gain,
    MByte* work, MLong workBytes, MLong type);
QUAVIX_STATUS_API MRESULT kdlRetinexEnhance_YUV420Planar_Fast(MHandle arena, MByte* y, MLong yPitch,
    MByte* u, MLong uPitch, MByte* v, MLong vPitch, MLong height, MLong width, KDL_SceneInfo* scene,
    const MShort* gain, MByte* work, MLong workBytes, MLong type);
QUAVIX_STATUS_API MRESULT kdlPyramidFilter_YUVChunky_Fast(const MByte* pixels, MLong height,
    MLong width, MLong pitch, MShort* grid, MLong hh, MLong ww, const MShort* logTable,
    MLong format, MShort* scratch, MLong scratchUnits, MLong sharpness, MLong type);
QUAVIX_STATUS_API MRESULT kdlPyramidFilter_YUVPlanar_Fast(const MByte* y, MLong height, MLong width,
    MLong pitch, MShort* grid, MLong hh, MLong ww, const MShort* logTable, MShort* scratch,
    MLong scratchUnits, MLong sharpness, MLong type);
// The type-1 fast pyramid of a Y plane: level 0 and the grid at 2 x 2 blocks.
QUAVIX_STATUS_API MRESULT kdlPyramidFilter_YUVPlanar_Fast_2x2(const MByte* y, MLong height,
    MLong width, MLong pitch, MShort* grid, MLong hh, MLong ww, const MShort* logTable,
    MShort* scratch, MLong scratchUnits, MLong sharpness);
QUAVIX_API void kdlPyramidDown2x2(const MShort* source, MLong sourceRows, MLong sourceColumns,
    MShort* destination, MLong destinationRows, MLong destinationColumns);
QUAVIX_API void kdlSmoothDoubleBlend_icols(
    const MShort* above, const MShort* row, const MShort* below, MShort* out, MLong n);
// The Fast per-block kernels over two image rows (row r, and r + 1 one pitch further) and one
// line of illumination values, one per 2 x 2 block (_BL_: the mean of two lines): reference
// level a, saturation (1/32), black point, the gain table's centre entry, the luma curve (Q14).
QUAVIX_API void kdlUPDATE_PIXEL_TWO_LINES_UYVY_Fast(MByte* row, MLong width, MLong pitch, MLong a,
    MLong saturation, MLong low, const MShort* line, const MShort* gain, const MLong* curve);
QUAVIX_API void kdlUPDATE_PIXEL_TWO_LINES_UYVY_BL_Fast(MByte* row, MLong width, MLong pitch,
    MLong a, MLong saturation, MLong low, const MShort* line1, const MShort* line2,
    const MShort* gain, const MLong* curve);
QUAVIX_API void kdlUPDATE_PIXEL_TWO_LINES_YUY2_Fast(MByte* row, MLong width, MLong pitch, MLong a,
    MLong saturation, MLong low, const MShort* line, const MShort* gain, const MLong* curve);
QUAVIX_API void kdlUPDATE_PIXEL_TWO_LINES_YUY2_BL_Fast(MByte* row, MLong width, MLong pitch,
    MLong a, MLong saturation, MLong low, const MShort* line1, const MShort* line2,
    const MShort* gain, const MLong* curve);
QUAVIX_API void kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_FAST(MByte* y, MLong width, MLong yPitch,
    MByte* u, MByte* v, MLong a, MLong saturation, MLong low, const MShort* line,
    const MShort* gain, const MLong* curve);
QUAVIX_API void kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_BL_FAST(MByte* y, MLong width, MLong yPitch,
    MByte* u, MByte* v, MLong a, MLong saturation, MLong low, const MShort* line1,
    const MShort* line2, const MShort* gain, const MLong* curve);
// Blends a coarse level into the next finer one (weights 1024 - m for the coarse values, m for
// the finer; a coarse value covers two finer columns and rows), and level 0 into the grid one to
// one; the row buffers hold a smoothed row of the coarser level with one unit of padding a side.
QUAVIX_API void kdlPyramidBlendLevel(const MShort* coarse, MLong coarseRows, MLong coarseColumns,
    const MShort* finerSource, MShort* finerDestination, MLong finerRows, MLong finerColumns,
    MLong coarseWeight, MLong finerWeight, MShort* rowBuffers);
QUAVIX_API void kdlPyramidBlendGrid(const MShort* level0, MLong rows, MLong columns, MShort* grid,
    MLong gridRows, MLong gridColumns, MLong levelWeight, MLong gridWeight, MShort* rowBuffers);
// One finer row, or two consecutive ones (_2_), from a smoothed coarse row; a grid row blended
// one to one with a smoothed level-0 row, in place.
QUAVIX_API void kdlSmoothDoubleBlend_ocols(const MShort* finerSource, const MShort* smoothed,
    MShort* finerDestination, MLong finerColumns, MLong coarseWeight, MLong finerWeight);
QUAVIX_API void kdlSmoothDoubleBlend_2_ocols(const MShort* finerSource, const MShort* smoothed,
    MShort* finerDestination, MLong finerColumns, MLong coarseWeight, MLong finerWeight);
QUAVIX_API void kdlSmoothDoubleBlend_YUV_Fast_ocols(
    MShort* grid, const MShort* smoothed, MLong n, MLong levelWeight, MLong gridWeight);
QUAVIX_API void kdlMeanVarUpSample_4X4(const MShort* row, MLong n, MShort* out);
QUAVIX_API void kdlMeanVarUpSample_8X8(const MShort* row, MLong n, MShort* out);
QUAVIX_API void kdlMeanVarUpSample_Interp_8X8(
    const MShort* a, const MShort* b, MLong n, MShort* out);

// Temporal filter.
QUAVIX_STATUS_API MRESULT KDL_InitTempFiltering(
    MHandle arena, KDL_TempFilter** filter, MLong width, MLong height, MLong format);
QUAVIX_API void KDL_UninitTempFiltering(KDL_TempFilter** filter);
QUAVIX_STATUS_API MRESULT KDL_ResetTempFiltering(KDL_TempFilter* filter);
QUAVIX_STATUS_API MRESULT KDL_DoTempFiltering(
    KDL_TempFilter* filter, const OFFSCREEN* source, const OFFSCREEN* destination, MLong sigma);

// Plain family: the gain also follows each pixel's luma against its local mean and deviation,
// and outputs pass through the scene's contrast table (the scene's contrastTable and curve
// must be set). BGR24 works at full resolution in memory of its own from the arena.
QUAVIX_STATUS_API MRESULT kdlRetinexEnhance_UYVY(MHandle arena, MByte* pixels, MLong height,
    MLong width, MLong pitch, KDL_SceneInfo* scene, const MShort* gain, MByte* work,
    MLong workBytes, MLong type);
QUAVIX_STATUS_API MRESULT kdlRetinexEnhance_YUY2(MHandle arena, MByte* pixels, MLong height,
    MLong width, MLong pitch, KDL_SceneInfo* scene, const MShort* gain, MByte* work,
    MLong workBytes, MLong type);
QUAVIX_STATUS_API MRESULT kdlRetinexEnhance_YUV420Planar(MHandle arena, MByte* y, MLong yPitch,
    MByte* u, MLong uPitch, MByte* v, MLong vPitch, MLong height, MLong width, KDL_SceneInfo* scene,
    const MShort* gain, MByte* work, MLong workBytes, MLong type);
QUAVIX_STATUS_API MRESULT kdlRetinexEnhance_YUV422Planar(MHandle arena, MByte* y, MLong yPitch,
    MByte* u, MLong uPitch, MByte* v, MLong vPitch, MLong height, MLong width, KDL_SceneInfo* scene,
    const MShort* gain, MByte* work, MLong workBytes, MLong type);
QUAVIX_STATUS_API MRESULT kdlRetinexEnhance_BGR24(MHandle arena, const MByte* source, MLong height,
    MLong width, MLong pitch, MByte* destination, KDL_SceneInfo* scene, MLong logMean,
    const MShort* gain);
// The plain pyramids: level 0 of the picture (kept in the deviation grid while the pyramid is
// built) and the samples (in the mean grid) as the Fast pyramids, the coarser levels and their
// up pass in the scratch, and at level 0 the blend into the mean grid and the deviations; the
// three row buffers of that blend take the last 3 x (ww + 2) units of the scratch. 0, or 4 when
// the scratch cannot hold them and the levels.
QUAVIX_STATUS_API MRESULT kdlPyramidFilter_YUVChunky(const MByte* pixels, MLong height, MLong width,
    MLong pitch, MShort* grid, MShort* dev, MLong hh, MLong ww, const MShort* logTable,
    MLong format, MShort* scratch, MLong scratchUnits, MLong sharpness, MLong type);
QUAVIX_STATUS_API MRESULT kdlPyramidFilter_YUVPlanar(const MByte* y, MLong height, MLong width,
    MLong pitch, MShort* grid, MShort* dev, MLong hh, MLong ww, const MShort* logTable,
    MShort* scratch, MLong scratchUnits, MLong sharpness, MLong type);
// Level 0 (rows x columns, in place) smoothed by [1 2 1] down and across, edges repeated, and
// blended with the samples of the grid: M = (S0 x levelWeight + P x gridWeight) >> 10 replaces
// P, and level 0 becomes the deviation of P from M (about sqrt((P - M)^2 + 65536), 256 to 2520).
// rowBuffers: three buffers of columns + 2 units.
QUAVIX_API void kdlPyramidBlendMeanDev(MShort* level0, MLong rows, MLong columns, MShort* grid,
    MLong gridRows, MLong gridColumns, MLong levelWeight, MLong gridWeight, MShort* rowBuffers);
// The plain per-block kernels over two image rows and the mean and deviation lines, one value
// per 2 x 2 block (_BL: the means of two lines of each): the gain index follows the block's
// first luma against the local mean and deviation, and luma and chroma pass through the scene's
// contrast table (2560 entries from -1024). The YUY2 kernels scale each row's own chroma with an
// arithmetic shift; the 4:2:0 kernels scale the block's U and V.
QUAVIX_API void kdlUPDATE_PIXEL_TWO_LINES_YUY2(MByte* row, MLong width, MLong pitch, MLong a,
    MLong saturation, MLong low, const MShort* mean, const MShort* dev, const MShort* gain,
    const MLong* curve, const MByte* contrast);
QUAVIX_API void kdlUPDATE_PIXEL_TWO_LINES_YUY2_BL(MByte* row, MLong width, MLong pitch, MLong a,
    MLong saturation, MLong low, const MShort* mean1, const MShort* dev1, const MShort* mean2,
    const MShort* dev2, const MShort* gain, const MLong* curve, const MByte* contrast);
QUAVIX_API void kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR(MByte* y, MLong width, MLong yPitch,
    MByte* u, MByte* v, MLong a, MLong saturation, MLong low, const MShort* mean, const MShort* dev,
    const MShort* gain, const MLong* curve, const MByte* contrast);
QUAVIX_API void kdlUPDATE_PIXEL_TWO_LINES_YUV420_PLANAR_BL(MByte* y, MLong width, MLong yPitch,
    MByte* u, MByte* v, MLong a, MLong saturation, MLong low, const MShort* mean1,
    const MShort* dev1, const MShort* mean2, const MShort* dev2, const MShort* gain,
    const MLong* curve, const MByte* contrast);
// Multi-scale smoothing of one grid (weights from start and decay in per cent).
QUAVIX_STATUS_API MRESULT kdlPyramidFilter(MHandle arena, const MShort* source, MLong rows,
    MLong columns, MShort* destination, MLong destinationRows, MLong destinationColumns,
    MLong start, MLong decay, MShort* scratch, MLong scratchUnits);
QUAVIX_API void KDL_UpSample_4X4(const MShort* row, MLong n, MShort* out);
QUAVIX_API void KDL_UpSample_8X8(const MShort* row, MLong n, MShort* out);
QUAVIX_API void KDL_UpSample_Interp_New_8X8(const MShort* a, const MShort* b, MShort* out, MLong n);
