// Gradient fills: linear, radial and focal radial gradients of up to 15 colour records,
// painted through a shared 257-entry premultiplied ramp.
#pragma once

#include <cstdint>

#include "HNColor.h"

struct HNFillStyle;

constexpr int kHNGradientMaxRecords = 15;

struct HNGradient {
    HNColor colours[kHNGradientMaxRecords]; // straight
    uint8_t ratios[kHNGradientMaxRecords];
    uint8_t spreadMode;        // kHNSpread*; other values pad
    int16_t focalPoint;        // 8.8, -1.0 to 1.0 of the radius
    uint8_t interpolationMode; // 1 linear RGB, else as stored
    uint8_t count;
};

enum : uint8_t { kHNSpreadPad = 0, kHNSpreadReflect = 1, kHNSpreadRepeat = 2 };
enum : uint8_t { kHNGradientLinear = 0x10, kHNGradientRadial = 0x12, kHNGradientFocal = 0x13 };

struct HNGradientRamp {
    int32_t refCount;
    uint8_t entries[257][4]; // R, G, B, A premultiplied
    HNColor2 colours[257];   // the same entries widened, as the painters store them
};

struct HNFillStyleDataGradient {
    uint8_t type;
    YLMatrix gradientMatrix; // gradient square to shape space
    YLMatrix inverse;        // device pixels x 256 to gradient units x 256
    HNGradient gradient;
    HNGradientRamp* ramp;
};

struct HNFillStyleDataGradientCache {
    YLMemoryManager* heap;
    HNFillStyleDataGradient** items;
    int32_t count;
    int32_t capacity;
};

extern const uint8_t HN_COLOR_S_TO_L[256];
extern const uint8_t HN_COLOR_L_TO_S[256];

void HNCxform_applyGradient(const YLCxform* cx, HNGradient* gradient);
void HNGradient_buildRamp(const HNGradient* gradient, HNGradientRamp* ramp);

// `data` is allocated by the caller from the raster's heap and owned by the style from here
// on; `shapeMatrix` maps the shape to raster sub-pixels.
void HNFillStyle_makeGradient(HNFillStyle* style, uint8_t type, HNFillStyleDataGradient* data,
    const YLMatrix* gradientMatrix, const YLMatrix* shapeMatrix, const YLCxform* cx);
void HNFillStyle_updateMatrix(HNFillStyle* style, const YLMatrix* shapeMatrix);
void HNFillStyle_fillLineBufGradient(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer);
// The painters the call above picks by type: 0x12 radial, 0x13 focal, any other linear.
void HNFillStyle_fillLineBufGradientLinear(
    HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer);
void HNFillStyle_fillLineBufGradientRadial(
    HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer);
void HNFillStyle_fillLineBufGradientFocal(
    HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer);
void HNFillStyle_mixLineBufGradient(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer);
void HNFillStyle_drawLineGradient(HNFillStyle* style, int32_t x0, int32_t x1);
void HNFillStyle_updateRGBGradient(HNFillStyle* style, int32_t x, int32_t y);
// Releases the gradient data of a style that owns it.
void HNFillStyle_releaseGradient(HNFillStyle* style);

HNFillStyleDataGradient* HNFillStyleDataGradientCache_find(
    const HNFillStyleDataGradientCache* c, const HNFillStyleDataGradient* record);
void HNFillStyleDataGradientCache_add(
    HNFillStyleDataGradientCache* c, HNFillStyleDataGradient* record);
void HNFillStyleDataGradientCache_remove(
    HNFillStyleDataGradientCache* c, HNFillStyleDataGradient* record);
