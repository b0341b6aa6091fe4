// Tone and level modules of the surround and equaliser engine: high frequency enhancer
// (`sparkler`), sound level controller (`latenight`), graphic equaliser (`geq`), volume,
// natural bass (`rumbler`) and fade. Each is a GruvModuleFns table over its own state.
#pragma once

#include <cstdint>

#include "gruv_module.h"

extern const GruvModuleFns sparkler_fns;
extern const GruvModuleFns latenight_fns;
extern const GruvModuleFns geq_fns;
extern const GruvModuleFns volume_fns;
extern const GruvModuleFns rumbler_fns;
extern const GruvModuleFns fade_fns;

// Level law shared by volume, fade and equaliser: scale 1 is 0.25 dB per step (the top
// step, steps - 1, is silence), scale 0 is linear (steps - level) / steps. Q15 gain.
int32_t volume_gain_conv(int32_t level, int32_t scale, int32_t steps, int32_t bits);
// Inverse of volume_gain_conv: the level whose gain is closest to `gain` in `scale`.
int32_t volume_conv_gain_to_param(int32_t gain, int32_t scale, int32_t steps, int32_t bits);

// Values the engine's headroom step passes down and reads up.
void rumbler_set_level(void* state, int32_t level, int32_t compensation);
void latenight_set_level(void* state, int32_t level);
int32_t volume_get_level(void* state);
void volume_set_level(void* state, int32_t level);
// The balance gains (Q15) the engine folds into its output gains.
void volume_get_balance(void* state, int32_t* left, int32_t* right);
// Current fade gain in Q27 and whether the fade is still moving (tests and diagnostics).
int32_t fade_get_gain(void* state);
int32_t fade_get_direction(void* state);
// Linear band gain (Q13) the equaliser applies in band `band` (0-based).
int32_t geq_get_band_gain(void* state, int32_t band);

// The equaliser's block filter in its two forms, the same output and state: eight 64-bit
// lanes side by side (fast where the vector unit multiplies 64-bit lanes) and a plain loop
// over the bands in use. The module's table takes the faster for the processor.
void geq_process_lanes(
    void* state, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length);
void geq_process_plain(
    void* state, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length);
// The high-frequency enhancer's block in its two forms, the same output and state: plain, and
// with both filters of the harmonic path eight samples at a time in 256-bit registers (false,
// nothing done, where the processor lacks AVX2).
void sparkler_process_plain(
    void* state, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length);
bool sparkler_process_avx2(
    void* state, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length);
// The natural bass's block in its two forms, the same output and state: plain, and with the
// band-pass cascade as a pipeline of its four sections in a 256-bit register (false, nothing
// done, where the processor lacks AVX2).
void rumbler_process_plain(
    void* state, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length);
bool rumbler_process_avx2(
    void* state, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length);
// The same filter with four lanes to a 256-bit register and 32 x 32-bit multiplies; false
// (the block untouched) where the processor lacks AVX2.
bool geq_process_avx2(
    void* state, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length);
