// Integer colour arithmetic shared by every drawing path: premultiplication, the
// source-over blend on the two-lane form of a 16-bit colour, interpolation, colour
// transforms applied to single colours and arrays, the 256-entry colour map for bitmap
// pixels, and a few 16.16 vector helpers. No floating point: results are pixel values.
#pragma once

#include <cstdint>

#include "YLFixed.h"
#include "YLGeometry.h"
#include "YLSWFParser.h" // HNColor, HNColor2

static_assert(sizeof(HNColor) == 4);
static_assert(sizeof(HNColor2) == 8);

// Colour-transform kinds.
enum : uint8_t { kHNCxformIdentity = 0, kHNCxformMult = 1, kHNCxformAdd = 2 };

// Colour-map kinds.
enum : uint16_t { kHNColorMapOpaque = 0, kHNColorMapAlpha = 1, kHNColorMapGeneral = 2 };

struct HNColorMap {
    uint16_t mapKind;
    uint8_t entries[256][4]; // R, G, B, A for an input value
};

struct HNVector2 {
    int32_t x;
    int32_t y;
};

// The two 32-bit lanes of an HNColor2: word 0 = R | G << 16, word 1 = B | A << 16.
inline uint32_t HNColor2_word0(const HNColor2& c) { return c.red | uint32_t(c.green) << 16; }
inline uint32_t HNColor2_word1(const HNColor2& c) { return c.blue | uint32_t(c.alpha) << 16; }
inline HNColor2 HNColor2_fromWords(uint32_t w0, uint32_t w1)
{
    return HNColor2{uint16_t(w0), uint16_t(w0 >> 16), uint16_t(w1), uint16_t(w1 >> 16)};
}

// Premultiplied source over destination, per channel modulo 256.
inline HNColor2 HNColor2_blend(const HNColor2& src, const HNColor2& dst)
{
    uint32_t k = 256u - src.alpha;
    uint32_t w0 = (HNColor2_word0(src) + ((HNColor2_word0(dst) * k) >> 8)) & 0x00FF00FFu;
    uint32_t w1 = (HNColor2_word1(src) + ((HNColor2_word1(dst) * k) >> 8)) & 0x00FF00FFu;
    return HNColor2_fromWords(w0, w1);
}

// c * (A + 1) >> 8 for 0 < A < 255; unchanged at 255; zero at 0.
inline uint32_t HNColor_premulChannel(uint32_t c, uint32_t a)
{
    if (a == 255)
        return c;
    if (a == 0)
        return 0;
    return (c * (a + 1)) >> 8;
}

void HNColor_makePremul(HNColor* colour);
void HNColor_interpolate(const HNColor* first, const HNColor* second, int32_t ratio, HNColor* out);
void HNColor_interpolatei(const HNColor* first, const HNColor* second, int32_t t, HNColor* out);
void HNColor2_interpolate(
    const HNColor2* first, const HNColor2* second, int32_t ratio, HNColor2* out);
// destination[i] = HNColor2_blend(source[i], destination[i]).
void HNColor2_mixArray(HNColor2* destination, const HNColor2* source, int32_t count);
// destination[i] = HNColor2_blend(source, destination[i]).
void HNColor2_blendOverArray(const HNColor2& source, HNColor2* destination, int32_t count);

void HNCxform_initialize(YLCxform* cx);
void HNCxform_updateType(YLCxform* cx);
void HNCxform_combine(const YLCxform* outer, const YLCxform* inner, YLCxform* out);
uint32_t HNCxform_apply(const YLCxform* cx, const HNColor* colour);
void HNCxform_applyColor2Array(const YLCxform* cx, HNColor2* colours, int32_t count);
void HNCxform_applyPremulColor2Array(const YLCxform* cx, HNColor2* colours, int32_t count);

void HNColorMap_build(HNColorMap* map, const YLCxform* cx);
void HNColorMap_apply(const HNColorMap* map, HNColor2* colour);
void HNColorMap_applyArray(const HNColorMap* map, HNColor2* colours, int32_t count);

void HNVector2_mul(HNVector2* v, int32_t factor);
void HNVector2_normalize(HNVector2* v);
void HNMatrix_transformPoint(const YLMatrix* m, const HNPoint* point, HNPoint* out);
