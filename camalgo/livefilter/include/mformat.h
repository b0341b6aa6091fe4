// Pixel formats of the live filter effect engine: the picture descriptor MBITMAP, rectangles,
// the format description MIP_PIXINFO that the engine derives from a 32-bit format code (the
// mbf_ functions) and the colour matrices each format implies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quavix_types.h"
#include "zjx/base/export.h"

// Format codes the camera path and the items use by name.
constexpr MDWord kFormatUyvy = 0x50000410;       // packed 4:2:2, bytes U Y V Y
constexpr MDWord kFormatI420 = 0x50000811;       // planar 4:2:0, Y then U then V
constexpr MDWord kFormatNv21 = 0x70000002;       // semi-planar 4:2:0, interleaved V U
constexpr MDWord kFormatNv21Engine = 0x70020011; // how the engine describes 0x70000002
constexpr MDWord kFormatRgb24 = 0x16000777;
constexpr MDWord kFormatGrey = 0x64000000;

typedef struct __tag_MBITMAP {
    MDWord dwPixelArrayFormat;
    MLong lWidth;
    MLong lHeight;
    MLong lPitch[3];
    MByte* pPlane[3];
} MBITMAP;
static_assert(sizeof(MBITMAP) == 24 + 3 * sizeof(void*), "MBITMAP: six words and three planes");
static_assert(offsetof(MBITMAP, pPlane) == 24);

typedef struct __tag_rect {
    MLong left;
    MLong top;
    MLong right;  // exclusive
    MLong bottom; // exclusive
} MRECT;
static_assert(sizeof(MRECT) == 16);

// Layout kinds of MIP_PIXINFO::dwKind.
enum : MDWord {
    kLayoutRgb = 1,
    kLayoutYuv601Studio = 2,
    kLayoutYuv601Full = 4,
    kLayoutYuv709Studio = 8,
    kLayoutYuv709Full = 16,
    kLayoutGrey = 32,
    kLayoutSemiPlanar = 48,
    kLayoutPackedYuv = 66, // the 0x40 bit marks packed YUV
};

typedef struct __tag_MIP_PIXINFO {
    MDWord dwFormat;
    MDWord dwKind;
    MLong lByteStep[3];
    MLong lHorSub[3];
    MLong lVerSub[3];
    MLong lPlanes;
    MLong lBitsPerPixel;
    MLong lChannelBits[3];
    MLong lChannelShift[3];
    MDWord dwChannelMask[3];
} MIP_PIXINFO;
static_assert(sizeof(MIP_PIXINFO) == 22 * 4, "MIP_PIXINFO is 22 words");

// A 3 x 4 matrix of floats: rows give the output channels, the last column is the constant.
typedef float MIP_MATRIX34[3][4];

extern "C" {
[[nodiscard]] ZJX_EXPORT MRESULT mbf_GetPixInfo(MDWord format, MIP_PIXINFO* info);
[[nodiscard]] ZJX_EXPORT MRESULT mbf_GetPixFormat(MIP_PIXINFO* info);
[[nodiscard]] ZJX_EXPORT MRESULT mbf_GetYUVPixelInfo(MIP_PIXINFO* info);
[[nodiscard]] ZJX_EXPORT MRESULT mbf_GetRGBPixelInfo(MIP_PIXINFO* info);
ZJX_EXPORT MLong mbf_GetMaskSize(MDWord mask);
ZJX_EXPORT MLong mbf_GetMaskPos(MDWord mask);
[[nodiscard]] ZJX_EXPORT MRESULT mbf_GetMatrix(
    const MIP_MATRIX34** rgbToYuv, const MIP_MATRIX34** yuvToRgb, const MIP_PIXINFO* info);
}

// The BT.601 full-range pair, which every engine stage starts from.
const MIP_MATRIX34* mbf_DefaultRgbToYuv();
const MIP_MATRIX34* mbf_DefaultYuvToRgb();

// Bitmaps of the live filter items: one zero-filled heap block for all planes.
[[nodiscard]] MRESULT MBitmapAlloc(MBITMAP* bitmap);
[[nodiscard]] MRESULT MBitmapFree(MBITMAP* bitmap);
