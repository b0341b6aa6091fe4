// The runtime's own lossy bitmap codec (bitmap type 6): 4:2:0 macroblocks of six 8 x 8 blocks
// whose coefficients are quantised by left shifts and coded with the JPEG standard luminance
// DC and AC codes, with an optional plane of run-length coded alpha.
//
// Two forms share the entropy coding:
// - the DCT form (data not starting "YLI"): DC values predicted from the neighbouring
//   macroblock, an integer Chen-Wang inverse DCT, separate luma and chroma shift tables and a
//   fixed integer colour transform;
// - the binDCT form (data starting "YLI"): DC values as bytes in a table of their own, a
//   multiplier-free inverse binDCT, one shift table and BT.601 video-range colours.
// Both produce RGB565 words without alpha and bytes R, G, B, A (colours limited to alpha) with
// it. Width and height come from the header. Damaged streams decode as far as they go; the
// result is refused (decodedData null) only when the header or the DC table is cut short, the
// quality has no table row or the pixels cannot be allocated.
#pragma once

#include <cstdint>

#include "HNBitmapDecode.h"

void hn_image_decoder_yl_lossy(
    YLMemoryManager* heap, const uint8_t* data, uint32_t length, HNDecodedBitmap* bitmap);
// extraFields: two more 16-bit fields follow the version byte (no current caller sets it).
void hn_image_decoder_yl_lossy_bindct(YLMemoryManager* heap, const uint8_t* data, uint32_t length,
    HNDecodedBitmap* bitmap, bool extraFields);

// The two inverse transforms on one block of 64 coefficients in row-major order.
// IDCT leaves samples in -256..255; the binDCT leaves rows of 0..255 except all-DC rows.
void IDCT(int16_t block[64]);
void ibinDCT(int16_t block[64]);
