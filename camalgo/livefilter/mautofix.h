// Automatic picture analysis ("auto fix"): colour balance, saturation, brightness, contrast,
// auto level, shadow and highlight points and sharpness, measured one after another on a private
// working copy that each step corrects before the next one measures it.
#pragma once

#include "mformat.h"

typedef struct __tag_MIP_AUTOFIX_PARAM {
    MLong lWord[16];
} MIP_AUTOFIX_PARAM;
static_assert(sizeof(MIP_AUTOFIX_PARAM) == 64);

typedef struct __tag_MIP_AUTOFIX_RESULT {
    MLong lWord[28];
} MIP_AUTOFIX_RESULT;
static_assert(sizeof(MIP_AUTOFIX_RESULT) == 112);

// Request words.
enum : int {
    kFixAutoLevel = 0,
    kFixBalance = 1,
    kFixRed = 2,
    kFixGreen = 3,
    kFixBlue = 4,
    kFixSaturation = 5,
    kFixSaturationValue = 6,
    kFixBrightness = 7,
    kFixBrightnessValue = 8,
    kFixContrast = 9,
    kFixContrastHigh = 10,
    kFixContrastLow = 11,
    kFixSharpness = 12,
    kFixSharpnessValue = 13,
    kFixShadow = 14,
    kFixHighlight = 15,
};

extern "C" {
ZJX_EXPORT MRESULT MIP_GetAutoFixPara(
    const MBITMAP* picture, MIP_AUTOFIX_PARAM* request, MIP_AUTOFIX_RESULT* result);
ZJX_EXPORT MRESULT MIP_GetAutoBrightnessPara(const MBITMAP* picture, MLong* value);
ZJX_EXPORT MRESULT GetAutoBrightnessPara_565(const MBITMAP* picture, MLong* value);

// RGB path: geometry from the picture, pixels from the working block.
ZJX_EXPORT MRESULT GetAutoColorBalancePara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT AutoColorBalanceProcess(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT GetAutoSaturationPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT AutoSaturationProcess(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT GetAutoBrightnessPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT AutoBrightnessProcess(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT GetAutoContrastPara(const MBITMAP* picture, MByte* work,
    MIP_AUTOFIX_PARAM* request, const MByte* clip, MLong strength);
ZJX_EXPORT MRESULT AutoContrastProcess(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT GetAutolevelPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, MIP_AUTOFIX_RESULT* result);
ZJX_EXPORT MRESULT GetShadowHighlightPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, MIP_AUTOFIX_RESULT* result);
// The sharpness worker for one row: the row, the picture's format, width and height, the rows
// above, at and below it, the block size, the row's index and the running maximum of the block
// means. Not re-entrant: the block sums of a band are process-wide.
ZJX_EXPORT void getSharpness(const MByte* row, const MBITMAP* info, const MByte* const window[3],
    MLong blockSize, MLong rowIndex, double* maximum);
ZJX_EXPORT MRESULT GetAutoSharpPara(
    const MBITMAP* picture, MByte* work, MIP_AUTOFIX_PARAM* request, const MByte* clip);

// YUV paths: the working picture is source and destination; clip is the table's zero point.
ZJX_EXPORT MRESULT AutoColorBalancePara(
    const MBITMAP* work, MByte** out, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT AutoColorBalancePara_NV21(
    const MBITMAP* work, MByte** out, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT ColorBalanceAdjust(
    const MBITMAP* src, MByte** dst, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT ColorBalanceAdjust_NV21(
    const MBITMAP* src, MByte** dst, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT AutoSaturationPara(
    const MBITMAP* work, MByte** out, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT AutoSaturationPara_NV21(
    const MBITMAP* work, MByte** out, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT SaturationAdjust(
    const MBITMAP* src, MByte** dst, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT SaturationAdjust_NV21(
    const MBITMAP* src, MByte** dst, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT AutoBriPara(
    const MBITMAP* work, MByte** out, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT AutoBriPara_NV21(
    const MBITMAP* work, MByte** out, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT BrightnessAdjust(
    const MBITMAP* src, MByte** dst, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT BrightnessAdjust_NV21(
    const MBITMAP* src, MByte** dst, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT AutoContrastPara(const MBITMAP* work, MByte** out, MIP_AUTOFIX_PARAM* request,
    const MByte* clip, MLong strength);
ZJX_EXPORT MRESULT AutoContrastPara_NV21(const MBITMAP* work, MByte** out,
    MIP_AUTOFIX_PARAM* request, const MByte* clip, MLong strength);
ZJX_EXPORT MRESULT ContrastAdjust(
    const MBITMAP* src, MByte** dst, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT ContrastAdjust_NV21(
    const MBITMAP* src, MByte** dst, MIP_AUTOFIX_PARAM* request, const MByte* clip);
ZJX_EXPORT MRESULT AutoSharpPara(
    const MBITMAP* work, MByte** out, MIP_AUTOFIX_PARAM* request, const MByte* clip);
}

// The brightness value of a mean luma, and the gamma table of a brightness value.
MLong mfix_BrightnessOfMean(double mean);
void mfix_GammaTable(MLong brightness, MByte table[256]);
