// Seam smoothing of two overlap blocks: a vertical cut of least difference, a soft weight map
// widened where the blocks agree, and a three-level Laplacian-pyramid blend of the luma that
// replaces the first block's luma; plus the pyramid steps themselves and a chroma seam blend.
// Weights are fixed point, 4096 = all of the first block.
#pragma once

#include "quavix_types.h"

#define KPS_PYRAMID_LEVELS 3
#define KPS_WEIGHT_ONE 4096

// The reduce kernel {8, 5, 1} and the expand kernel {8, 8, 5, 2, 1}.
extern const MLong g_KPS360_ReduceKernel[3];
extern const MLong g_KPS360_ExpandKernel[5];

QUAVIX_API MRESULT KPS360_PASSmoothRender(MByte* aY, MByte* aU, MByte* aV, MLong aLineBytes,
    const MByte* bY, const MByte* bU, const MByte* bV, MLong bLineBytes, MLong width, MLong height);

// The minimum-cost path over `steps` rows of `positions` bytes each: one position per step.
// The caller lends the directions table (positions x steps bytes) and two rows of running
// costs (2 x positions words): the Laplacian smoothing from the heap, the vertical-sweep blend
// from its work area.
void KPS360_MinCostPath(const MByte* cost, MLong positions, MLong steps, MLong* path,
    signed char* directions, MLong* costs);
QUAVIX_API MRESULT KPS360_PASNFindPath(const MByte* diff, MLong width, MLong height, MLong* seam);
QUAVIX_API void KPS360_SetWeightedFlags(
    const MByte* diff, MLong width, MLong height, MLong* flags, MLong* runs, const MLong* seam);
QUAVIX_API void KPS360_SetWeightedCoefficients(MLong* weights, const MLong* flags,
    const MLong* runs, const MLong* seam, MLong width, MLong height);

QUAVIX_API MRESULT KPS360_AllocPyramid(MShort** aLevels, MShort** bLevels, MLong** weightLevels,
    MLong levels, MLong width, MLong height);
QUAVIX_API MRESULT KPS360_StartupGaussianPyramid(
    MShort** levels, const MLong* reduceKernel, MLong width, MLong height, MLong count);
QUAVIX_API MRESULT KPS360_StartupWeightedGaussianPyramid(
    MLong** levels, const MLong* reduceKernel, MLong width, MLong height, MLong count);
QUAVIX_API MRESULT KPS360_StartupLaplacePyramid(MShort** levels, MLong kernelLength,
    const MLong* expandKernel, MLong width, MLong height, MLong count);
QUAVIX_API void KPS360_StartupWeightedLaplacePyramid(MLong** weightLevels, MShort** aLevels,
    MShort** bLevels, MLong width, MLong height, MLong count);
QUAVIX_API MRESULT KPS360_ReconstructLaplacePyramid(MLong** levels, MLong kernelLength,
    const MLong* expandKernel, MLong width, MLong height, MLong count);

QUAVIX_API MRESULT KPS360_Reduce2DShort(
    const MShort* src, MLong width, MLong height, MShort* dst, const MLong* kernel);
QUAVIX_API MRESULT KPS360_Reduce2Dlong(
    const MLong* src, MLong width, MLong height, MLong* dst, const MLong* kernel);
QUAVIX_API MRESULT KPS360_Expand2DShort(const MShort* coarse, MLong fineWidth, MLong fineHeight,
    MShort* fine, MLong kernelLength, const MLong* kernel, MBool add);
QUAVIX_API MRESULT KPS360_Expand2Dlong(const MLong* coarse, MLong fineWidth, MLong fineHeight,
    MLong* fine, MLong kernelLength, const MLong* kernel, MBool add);
QUAVIX_API void KPS360_Reduce1DShort(
    const MShort* row, MLong length, MLong* out, const MLong* kernel);
QUAVIX_API void KPS360_Reduce1Dlong(
    const MLong* row, MLong length, MLong* out, const MLong* kernel);
QUAVIX_API void KPS360_Expand1DRowShort(
    const MShort* row, MLong length, MLong* out, MLong kernelLength, const MLong* kernel);
QUAVIX_API void KPS360_Expand1DRow(
    const MLong* row, MLong length, MLong* out, MLong kernelLength, const MLong* kernel);
QUAVIX_API void KPS360_Expand1DColShort(
    const MLong* samples, MLong outputRow, MLong* out, MLong kernelLength, const MLong* kernel);
QUAVIX_API void KPS360_Expand1DCol(
    const MLong* samples, MLong outputRow, MLong* out, MLong kernelLength, const MLong* kernel);

QUAVIX_API void KPS360_GetOriginOverlapDataHorz(
    MShort* level, const MByte* plane, MLong lineBytes, MLong width, MLong height);
QUAVIX_API void KPS360_ReplaceWithLaplaceHorz(
    const MLong* level, MByte* plane, MLong width, MLong height, MLong lineBytes);

QUAVIX_API MRESULT KPS360_PASBlendUV(MByte* aU, MByte* aV, MLong aLineBytes, const MByte* bU,
    const MByte* bV, MLong bLineBytes, MLong chromaWidth, MLong chromaHeight, const MLong* seam);
