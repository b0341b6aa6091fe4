// Coarse red-eye detection: the 5 x 5 scan grid ranked by skin content, the red and golden
// colour masks of a reduced (Cb, Cr, Y) window, and the chains of region checks that leave the
// small round red (or golden) blobs that may be pupils, best first.
#pragma once

#include <cstdint>

#include "quavix_types.h"
#include "rer_base.h"
#include "rer_label.h"

struct TRedEyeCoarseDetect {
    const MByte* image; // reduced (Cb, Cr, Y) window
    MByte* work;        // width x height bytes
    MByte* color;       // the colour mask, width x height bytes
    int32_t width, height;
    TRegionLabel label;
};

namespace rer {

constexpr int32_t kThreCoarseRegionShape = 6;
constexpr int32_t kThreCoarseRegionColor = 12;
constexpr int32_t kThreCoarseNearRegion = 6;
constexpr int32_t kThreCoarseRedPointRatio = 67;
constexpr int32_t kThreCoarseRedPointRatio1 = 150;
constexpr int32_t kThreCoarseBluePointRatio = 40;
constexpr int32_t kThreCoarseSkinColorRatio = 56;
constexpr int32_t kCoarseCapacity = 1500;

// Hue in degrees (0 to 359) and saturation in per cent of an R, G, B triple; false when max
// equals min.
bool HueSaturation(int r, int g, int b, int* hue, int* saturation);
// R, G, B of a (Y, Cr', Cb') colour with the 14-bit coefficients (unclamped).
void Rgb14(int y, int crp, int cbp, int* r, int* g, int* b);
// The skin test of the coarse scan on one sample (Y, U, V).
bool IsSkin(int y, int u, int v);

} // namespace rer

extern "C" {
// The engine's constant table (values in the namespace rer above and the label and pupil
// headers) and the scan grid's position weights.
ZJX_EXPORT extern const int32_t g_nThre_Coarse_RegionShape, g_nThre_Coarse_RegionColor,
    g_nThre_Coarse_NearRegion, g_nThre_Coarse_RedPoint_Ratio, g_nThre_Coarse_RedPoint_Ratio1,
    g_nThre_Coarse_BluePoint_Ratio, g_nThre_Coarse_SkinColor_Ratio, g_nThre_Fine_MinArea,
    g_nThre_Fine_MEANGAP_INF, g_nThre_Fine_PupilBall, g_nThre_Label_CheckRegion,
    g_nThre_Label_RegionSize_MaxArea, g_nThre_Label_RegionSize_MinArea,
    g_nThre_Label_RegionSize_Size, g_nThre_Label_RegionRefine_MaxArea,
    g_nThre_Label_RegionRefine_MinArea, g_nThre_Label_RegionRefine_Size,
    g_nThre_Label_RegionRefine_GrowUV, g_nThre_Label_RegionRefine1_GrowY;
ZJX_EXPORT extern const int32_t g_nDistributing[25];
ZJX_EXPORT MLong TRedEyeCoarseDetect_InitBlock(TRedEyeBlock* blocks, const OFFSCREEN* picture,
    MLong formatId, MLong gridWidth, MLong gridHeight, MLong margin, MLong columns, MLong rows,
    MLong* factor);
// 8 times the skin samples of the window, one per 2 unit pixels across (a macropixel's first
// luma and its chroma) and per 4 unit rows down from its top-left pixel.
ZJX_EXPORT MDWord getSkinCount_CBYCRY(
    const OFFSCREEN* picture, MLong x, MLong y, MLong width, MLong height, MLong unit);
ZJX_EXPORT MDWord TRedEyeCoarseDetect_GetSkinCount(const OFFSCREEN* picture, MLong formatId,
    MLong x, MLong y, MLong width, MLong height, MLong factor);
ZJX_EXPORT MLong TRedEyeCoarseDetect_Init(
    void* pool, TRedEyeCoarseDetect* detector, const MByte* image, MLong width, MLong height);
ZJX_EXPORT void TRedEyeCoarseDetect_Clear(void* pool, TRedEyeCoarseDetect* detector);
ZJX_EXPORT MLong TRedEyeCoarseDetect_Run(void* pool, TRedEyeCoarseDetect* detector);
ZJX_EXPORT MLong TRedEyeCoarseDetect_Min_Run(void* pool, TRedEyeCoarseDetect* detector);
ZJX_EXPORT MLong TGoldenEyeCoarseDetect_Run(void* pool, TRedEyeCoarseDetect* detector);
ZJX_EXPORT void TRedEyeCoarseDetect_ColorDetect(TRedEyeCoarseDetect* detector);
ZJX_EXPORT void TGoldedEyeCoarseDetect_ColorDetect(TRedEyeCoarseDetect* detector);

ZJX_EXPORT MLong TRegionLabel_RemoveRegionShape(void* pool, TRegionLabel* list, MLong threshold);
ZJX_EXPORT MLong TRegionLabel_RemoveRegionColor(void* pool, TRegionLabel* list, MLong threshold);
ZJX_EXPORT MLong TRegionLabel_RemoveNearRegion(void* pool, TRegionLabel* list, MLong threshold);
ZJX_EXPORT MLong TRegionLabel_CheckRegionNeighbor(
    void* pool, TRegionLabel* list, const MByte* image);
ZJX_EXPORT MLong TRegionLabel_CheckRedPoint(
    void* pool, TRegionLabel* list, const MByte* image, MLong ratio, MLong ratio1);
ZJX_EXPORT MLong TRegionLabel_CheckBluePoint(
    void* pool, TRegionLabel* list, const MByte* image, MLong ratio);
ZJX_EXPORT MLong TRegionLabel_CheckSkinColor(
    void* pool, TRegionLabel* list, const MByte* image, MLong ratio);
ZJX_EXPORT MLong TRegionLabel_CheckContrast(void* pool, TRegionLabel* list, const MByte* image);
}
