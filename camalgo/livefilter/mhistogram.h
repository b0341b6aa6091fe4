// Histograms of pictures for callers that drive the effect engine's automatic effects
// themselves, the parameter records those effects take (auto process formula), and the
// dynamic-light tone curve.
#pragma once

#include "mformat.h"

typedef struct __tag_MIP_HISTOGRAM {
    MDWord* pTable[4]; // channel 0, 1, 2, grey; 256 counters each
} MIP_HISTOGRAM;

typedef struct __tag_MIP_FORMULA {
    MLong lWord[12]; // 3 x 4 matrix in row order, Q8
} MIP_FORMULA;
static_assert(sizeof(MIP_FORMULA) == 48);

extern "C" {
ZJX_EXPORT MRESULT MIP_GetHistogram(const MBITMAP* picture, MDWord effect, MDWord* histogram);
ZJX_EXPORT MRESULT MIP_GetCommonHistogram(
    const MBITMAP* picture, MDWord flags, MIP_HISTOGRAM* histograms);
ZJX_EXPORT MRESULT MIP_GetHistogramRGB(const MBITMAP* picture, MIP_HISTOGRAM* histograms);
ZJX_EXPORT MRESULT MIP_GetHistogramGray(const MBITMAP* picture, MIP_HISTOGRAM* histograms);
ZJX_EXPORT MRESULT MIP_GetAutoProcessFormula(
    const MDWord* histogram, MDWord effect, MIP_FORMULA* formula);
ZJX_EXPORT MRESULT MIP_GetDLightPara(
    const MBITMAP* picture, MLong key, MLong strength, MByte* curve);
ZJX_EXPORT MRESULT MdDL_CreateParam(
    const MBITMAP* picture, MLong key, MLong strength, MByte* curve);
}

// Low and high points of bins first..last of one histogram (the formula's range helper).
[[nodiscard]] MRESULT mhist_Range(
    const MDWord* table, MLong first, MLong last, MLong range[2], double clip, MLong b);
