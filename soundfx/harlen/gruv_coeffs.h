// Filter coefficient tables of the surround and equaliser engine (written at build time by
// tables/gen_coeffs.py). Biquads are five Q26 words b0, b1, b2, a1, a2;
// rows are indexed by internal rate (48000, 44100, 32000, 24000 Hz) first.
#pragma once

#include <cstdint>

extern const int32_t gruv_upsample_sections[3][5];
extern const int32_t gruv_geq_sections[84][5];
extern const int32_t gruv_rumbler_coeffs[96][11];
extern const int32_t gruv_twoup_coeffs[4][18];
extern const int32_t gruv_mobilesurround_coeffs[4][15];
extern const int32_t gruv_stereowrapper_coeffs[4][10];
extern const int32_t gruv_headspace_coeffs[4][28];
extern const int16_t gruv_sparkler_smooth[6];
