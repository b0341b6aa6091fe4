// Stand-in for the outside auto-focus search library: the four calls the auto-focus framework
// library makes, with a plain hill-climb search behind them. One search runs at a time (the
// library keeps its state between calls, as the phone's does); `AF_Slant_Init` starts a new one.
#ifndef ZJX_PLATFORM_AF_ZJ_H
#define ZJX_PLATFORM_AF_ZJ_H

#include <cstdint>

// Size of the area `AF_Slant_Init` fills: hwc, vwc, whs, wvs (16-bit each), then eleven
// 16-bit filter-0 coefficients and eleven 16-bit filter-1 coefficients.
#define AF_ZJ_INIT_OUTPUT_SIZE 52u
// Search mode values of `AF_Slant_Init`.
#define AF_ZJ_SEARCH_NORMAL 0u
#define AF_ZJ_SEARCH_MACRO 1u
#define AF_ZJ_SEARCH_FACE 2u
// End status of `AF_Slant_End`: 0 a peak was found; 1 the focus values show no peak.
#define AF_ZJ_END_GOOD 0u
#define AF_ZJ_END_NO_PEAK 1u

extern "C" {
uint32_t AfLib_Get_AfVersion(void);
// Starts a search between the two stoppers; fills `output` (AF_ZJ_INIT_OUTPUT_SIZE bytes,
// little-endian 16-bit words) and returns the lens position to start from.
int32_t AF_Slant_Init(
    int32_t infinity, int32_t macro, void* output, uint32_t search_mode, uint32_t exposure_time);
// Takes the focus value measured at `*position`; writes the next position into `*position` and
// a nonzero `*done` once the search has settled.
int32_t AF_Slant_FindNextLensPosion(uint32_t* done, int32_t* position, uint32_t focus_value);
// Ends the search: `*position` the sharpest position seen, `*end_status` AF_ZJ_END_*; 0, or -1
// when no search ran.
int32_t AF_Slant_End(int32_t* position, uint32_t* end_status);
}

#endif
