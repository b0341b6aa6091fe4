// Tone and colour matching of neighbouring frames: a reference frame chosen so that the total
// correction stays small, luma mapped by a straight tone line fitted between the quantiles of
// the two overlap histograms, chroma by a small constant shift.
#pragma once

#include "pas_mem.h"

#define KPS_HIST_BINS 256

// The tone line of two histograms of the same pixel count: Y keeps its tones, X is mapped.
// With `scaled` the sums and the count are divided by 100000 before the products. False when
// the fit's denominator is 0 (a single tone); the table is then left alone.
bool KPS360_FitToneLine(
    const MLong* y, const MLong* x, MLong count, bool scaled, MLong* intercept, MLong* slope);
// T[i] = clamp(intercept + ((i x slope) >> 16)).
void KPS360_ToneTable(MLong intercept, MLong slope, MByte* table);

QUAVIX_API MRESULT KPS360_PASColorAdjust(
    KPS_OFFSCREEN** frames, const KPS_OVERLAP* overlaps, MLong count, MLong closing);
QUAVIX_API MRESULT KPS360_PASColorChange(const KPS_OFFSCREEN* reference, KPS_OFFSCREEN* target,
    const __tag_rect* referenceRect, MLong targetLeft, MLong targetTop);
QUAVIX_API void KPS360_GetMinChangeHist(
    MLong* const* pairHists, MLong* const* frameHists, MLong chain, MLong* index);
QUAVIX_API MRESULT KPS360_PASHistChange(
    const MLong* a, const MLong* b, const MLong* weights, MByte* table, MLong* cost);
QUAVIX_API MRESULT KPS360_PASColorChange_Temp_File(
    KPS_CONTEXT* ctx, MLong pixelCount, MLong overlap, MLong sense);
QUAVIX_API void KPS360_GetBestHist(MLong* const* frameHists, MLong count, MLong* index);
