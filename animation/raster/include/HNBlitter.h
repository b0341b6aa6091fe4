// Bitmap samplers: runs of decoded bitmap pixels read along a device row at a 16.16 position
// and step, as premultiplied colours (nearest, bilinear and box-filtered families) or written
// straight into canvas rows (the fast members of the canvas operation tables).
#pragma once

#include <cstdint>

#include "HNColor.h"

struct HNBlitter {
    int32_t stepX; // 16.16 per device pixel
    int32_t stepY;
    const uint8_t* pixels;
    const uint8_t* colorTable; // 4-byte entries R, G, B, A, or null
    uint16_t rowBytes;
    uint16_t width, height;
};

typedef void (*HNBlitFn)(const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);

// Bilinear weights in eighths of (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1), by
// fracX * 8 + fracY.
extern const int8_t HN_BLIT_COVERAGE[64][4];

void HNBlitter_blit1B(const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit2B(const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit4B(const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit1BSmooth(const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit2BSmooth(const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit4BSmooth(const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit1BSmoothAlpha(
    const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit4BSmoothAlpha(
    const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);

// Box-filtered members for the BEST quality.
void HNBlitter_blit1BSmoothBest(
    const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit2BSmoothBest(
    const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit4BSmoothBest(
    const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit1BSmoothAlphaBest(
    const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);
void HNBlitter_blit4BSmoothAlphaBest(
    const HNBlitter* b, HNPoint* position, int32_t count, HNColor2* out);

// Fast members: count canvas pixels from index x of `row`.
typedef void (*HNBlitFastFn)(
    const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x);

// The fast members of the three canvas formats' operation tables.
void HNBlitter_blit1BFast_R5G6B5(
    const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x);
void HNBlitter_blit2BFast_R5G6B5(
    const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x);
void HNBlitter_blit4BFast_R5G6B5(
    const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x);
void HNBlitter_blit1BFast_A8R8G8B8(
    const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x);
void HNBlitter_blit2BFast_A8R8G8B8(
    const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x);
void HNBlitter_blit4BFast_A8R8G8B8(
    const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x);
void HNBlitter_blit1BFast_R8G8B8A8BE(
    const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x);
void HNBlitter_blit2BFast_R8G8B8A8BE(
    const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x);
void HNBlitter_blit4BFast_R8G8B8A8BE(
    const HNBlitter* b, HNPoint* position, int32_t count, uint8_t* row, int32_t x);
