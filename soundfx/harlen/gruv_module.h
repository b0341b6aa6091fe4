// The contract between the surround and equaliser engine and its effect modules: the
// constant operations table every module provides, parameter ranges and defaults, and the
// shared delay ring the modules keep their history in.
#pragma once

#include <cstdint>

#include "gruv_fixed.h"

constexpr int32_t kGruvBlock = 32;    // samples per plane and block
constexpr int32_t kGruvPlanes = 4;    // planes of the block and words per ring position
constexpr int32_t kGruvFeatures = 12; // feature 0 (common) and the eleven modules
constexpr int32_t kGruvModules = 11;
constexpr int32_t kGruvRates = 4;    // internal rates: 48000, 44100, 32000, 24000 Hz
constexpr int32_t kGruvFull = 32767; // Q15 unity

struct GruvParamSpec {
    int16_t minimum;
    int16_t maximum;
    int16_t fallback; // default value at open
};

using GruvPlanes = int32_t (*)[kGruvBlock];

// One module's operations. `process` filters the block in place and moves *cursor back
// by the module's own delay; the ring holds `length` positions of kGruvPlanes words each,
// `length` a power of two.
struct GruvModuleFns {
    int32_t feature;
    int32_t deferrable;
    void (*open)(void* state);
    void (*close)(void* state);
    void (*handle_changes)(int32_t rate, void* state);
    int32_t (*get_delay_length)(int32_t rate);
    int32_t (*get_state_size)(void);
    int32_t (*get_headroom_atten)(void* state);
    void (*process)(void* state, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length);
    int16_t* (*get_params)(void* state);
    int32_t (*get_params_len)(void);
    const GruvParamSpec* (*get_params_specs)(void);
    int32_t (*is_enabled)(void* state);
};

namespace gruv {

// The ring's length is a power of two, so a position wraps with a mask (also for the
// negative positions behind the cursor).
inline int32_t ring_wrap(int32_t pos, int32_t length) { return pos & (length - 1); }
inline int32_t* ring_slot(int32_t* base, int32_t length, int32_t pos)
{
    return base + static_cast<int64_t>(ring_wrap(pos, length)) * kGruvPlanes;
}
// Write `planes` planes of the block at the cursor, then read them back `delay` positions
// behind it: a pure delay line of `delay` samples through the ring.
inline void ring_delay_block(
    GruvPlanes block, int32_t planes, int32_t* base, int32_t length, int32_t cursor, int32_t delay)
{
    const int32_t mask = length - 1;
    const int32_t w0 = cursor & mask;
    if (planes == kGruvPlanes && w0 + kGruvBlock <= length) {
        int32_t* w = base + static_cast<int64_t>(w0) * kGruvPlanes;
        for (int32_t i = 0; i < kGruvBlock; ++i)
            for (int32_t p = 0; p < kGruvPlanes; ++p)
                w[i * kGruvPlanes + p] = block[p][i];
    } else {
        for (int32_t i = 0; i < kGruvBlock; ++i) {
            int32_t* w = base + static_cast<int64_t>((cursor + i) & mask) * kGruvPlanes;
            for (int32_t p = 0; p < planes; ++p)
                w[p] = block[p][i];
        }
    }
    const int32_t r0 = (cursor - delay) & mask;
    if (planes == kGruvPlanes && r0 + kGruvBlock <= length) {
        const int32_t* r = base + static_cast<int64_t>(r0) * kGruvPlanes;
        for (int32_t i = 0; i < kGruvBlock; ++i)
            for (int32_t p = 0; p < kGruvPlanes; ++p)
                block[p][i] = r[i * kGruvPlanes + p];
    } else {
        for (int32_t i = 0; i < kGruvBlock; ++i) {
            const int32_t* r
                = base + static_cast<int64_t>((cursor - delay + i) & mask) * kGruvPlanes;
            for (int32_t p = 0; p < planes; ++p)
                block[p][i] = r[p];
        }
    }
}

// The smallest power of two at least `positions`: the ring length for that many positions.
inline int32_t ring_length_for(int32_t positions)
{
    int32_t n = 1;
    while (n < positions)
        n <<= 1;
    return n;
}

// Delay of the mobile surround at an internal rate: the latency slot it shares with the
// sound space expander and the sound space for headphones.
int32_t mobilesurround_delay(int32_t rate);

} // namespace gruv
