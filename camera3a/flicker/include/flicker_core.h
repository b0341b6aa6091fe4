// Flicker detection core: four frames of AEWB statistics taken at the test exposures give
// row-luminance profiles of two frame pairs, whose spectra show banding at 100 Hz (50 Hz
// mains) or 120 Hz (60 Hz mains).
#ifndef CAMERA3A_FLICKER_CORE_H
#define CAMERA3A_FLICKER_CORE_H

#include <cstdint>

#define FLICKER_ROWS 32
#define FLICKER_COLUMNS 12
#define FLICKER_PAXELS (FLICKER_ROWS * FLICKER_COLUMNS)

enum flicker_result : uint32_t {
    FLICKER_NONE = 0,
    FLICKER_PENDING = 1,
    FLICKER_50HZ = 2,
    FLICKER_60HZ = 3,
    FLICKER_INVALID = 255,
};

// One unpacked paxel: R, G, B, 1.
struct flicker_paxel {
    uint16_t R, G, B, one;
};

struct flicker_alg_state;

flicker_alg_state* flicker_alg_create();
void flicker_alg_delete(flicker_alg_state* state);
// 0 configured; 1 the paxel-row rate is below 240 Hz; -1 for an invalid state.
[[nodiscard]] int flicker_alg_configure(
    flicker_alg_state* state, uint32_t row_time, uint16_t window_height, uint16_t threshold);
// Reads exactly 384 paxels. FLICKER_PENDING until `last` is 1, then the verdict.
flicker_result flicker_alg_detect(
    flicker_alg_state* state, const flicker_paxel* paxels, int32_t pixels_per_paxel, uint8_t last);
// In-place FFT scaled by 1/N; -1 when 2^log2n exceeds 1024.
[[nodiscard]] int flicker_alg_fft(int32_t* re, int32_t* im, uint32_t log2n);
void flicker_alg_peak_test(const uint32_t* spectrum, uint32_t bin100, uint32_t bin120,
    uint32_t half, uint32_t out[4], uint32_t scale, uint32_t threshold);
int32_t flicker_alg_mul_q15(int32_t a, int32_t b);

extern int16_t flicker_window[FLICKER_ROWS];

#endif
