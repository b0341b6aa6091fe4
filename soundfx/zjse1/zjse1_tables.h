// Coefficient tables of the bass, high-band and headphone plug-in: the first- and
// second-order filter banks per rate index and the headphone cross-feed taps.
#pragma once

#include <cstdint>

// [rate index][section 0..8][b0, b1, a0, a1, 0], Q14; sections 0-5 low-pass, 6-8 high-pass.
extern const int32_t nFilter1stCoefficient[9][9][5];
// [rate index][section 9..19 - 9][b0, b1, b2, a0, a1, a2, spare], Q14.
extern const int32_t nFilter2ndCoefficient[9][11][7];
// [engine-style rate index, 48000 first][16 pairs of same-side, cross-side taps], Q14;
// pairs 0..14 act on the symmetric sample pairs, pair 15 on the centre sample.
extern const int16_t ZW_LiveMode[9][32];
extern const int16_t ZW_ComfortMode[9][32];
