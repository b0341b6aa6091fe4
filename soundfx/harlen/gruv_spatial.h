// Spatial modules of the surround and equaliser engine: mono to stereo creator (`twoup`),
// mobile surround upmixer, mobile surround, sound space expander (`stereowrapper`) and
// sound space for headphones (`headspace`). Each is a GruvModuleFns table over its state.
#pragma once

#include <cstdint>

#include "gruv_module.h"

extern const GruvModuleFns twoup_fns;
extern const GruvModuleFns mobileupmixer_fns;
extern const GruvModuleFns mobilesurround_fns;
extern const GruvModuleFns stereowrapper_fns;
extern const GruvModuleFns headspace_fns;

// The creator's three delay taps at an internal rate (tests and diagnostics).
const int16_t* twoup_taps(int32_t rate);

// Split stages of the sound space expander (per four samples / per block).
void stereowrapper_process_sum_4samples(int32_t* mid, int32_t gain);
void stereowrapper_process_diff_4samples(
    int32_t* side, const int32_t* coeffs, void* state, int32_t gain);
void miniwrapper_process_biquads(
    int32_t* plane, int32_t* high, const int32_t* coeffs, void* state, int32_t index);
void miniwrapper_process_decorrs(int32_t* mid, int32_t* side, const int32_t* high_mid,
    const int32_t* high_side, void* state, int32_t gain);
void miniwrapper_process_firs(int32_t* side, const int32_t* coeffs, void* state);
