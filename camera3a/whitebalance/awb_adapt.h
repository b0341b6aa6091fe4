// Routines of the white-balance core that no per-frame road calls: adapting a tuning record to
// a sensor unit whose measured sensitivities differ from the golden module's, a digital gain
// and black offset estimated from paxel statistics, and a single-radius test against the skin
// or sky locus.
#ifndef CAMERA3A_AWB_ADAPT_H
#define CAMERA3A_AWB_ADAPT_H

#include <cstdint>

#include "awb_dtp.h"

// Measured R, G, B of the calibration lights; entry k belongs to module_sensitivity[k].
struct awb_calibration {
    uint16_t count;
    uint16_t rgb[3][3];
};

struct awb_levels_paxel {
    uint16_t R, G, B, valid;
};

struct awb_levels_in {
    const awb_levels_paxel* paxels;
    uint16_t count;
    uint16_t divisor;                // pixels per paxel
    uint16_t gain_r, gain_g, gain_b; // Q8
};

struct awb_levels_out {
    uint16_t dgain; // Q8
    int16_t black_level;
};

// 0 done; 2 a null pointer; 4 a measured channel of 0 or 1024 and above (nothing changed).
int awb_adapt_tuning(awb_dtp_data* tuning, const awb_calibration* calibration);
// Moves one chroma point (taken at luma 120) under red and blue factors in Q11.
void awb_chroma_under_gains(int16_t* cb, int16_t* cr, int32_t red_factor, int32_t blue_factor);
// Sorts the keys ascending, applying the same swaps to both arrays.
void awb_sort_by_key(uint16_t* keys, uint32_t* first, uint32_t* second, uint32_t n);
// 0, or 2 for a null result.
int awb_levels_estimate(const awb_levels_in* in, awb_levels_out* out);
// code 0 with the nearest point within the locus radius, 16 when none is.
void awb_point_hit(
    int16_t cr, int16_t cb, const awb_locus_tuning* table, uint32_t* code, uint32_t* nearest);

#endif
