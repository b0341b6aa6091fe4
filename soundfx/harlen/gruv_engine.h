// The surround and equaliser engine: eleven effect modules in a fixed chain over 32-sample
// blocks of Q27 mid/side planes, with constant latency through a shared delay ring,
// click-free switching, headroom management and a peak-limited 16-bit output stage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gruv_module.h"

// Module positions in the chain (the engine's module index), in processing order.
enum GruvModuleIndex : int32_t {
    kTwoup = 0,
    kSparkler,
    kMobileUpmixer,
    kMobileSurround,
    kStereoWrapper,
    kHeadspace,
    kLatenight,
    kGeq,
    kVolume,
    kRumbler,
    kFade,
};

// Features (the first index of every parameter).
enum GruvFeature : int32_t {
    kFeatCommon = 0,
    kFeatTwoup = 1,
    kFeatStereoWrapper = 2,
    kFeatHeadspace = 3,
    kFeatLatenight = 4,
    kFeatVolume = 5,
    kFeatRumbler = 6,
    kFeatGeq = 7,
    kFeatUpmixer = 8,
    kFeatSurround = 9,
    kFeatSparkler = 10,
    kFeatFade = 11,
};

constexpr int32_t kGruvCommonParams = 9;
constexpr int32_t kGruvHeadroomRamp = 1024; // internal samples, a power of two

struct GruvBiquadChain {
    gruv::Biquad section[3];
};

// The engine record; the module states follow it in the same allocation.
struct GruvState {
    int16_t common[kGruvCommonParams];
    int32_t rate_index;    // applied input rate index, -1 until the first call
    int32_t internal_rate; // rate index the modules run at (0..3), -1 until set
    int32_t input_config;
    int32_t output_channels;
    int32_t bypass_all;
    int32_t output_multiplier;
    int32_t planar;
    int32_t internal_config_param;
    int32_t stereo_matrix;
    uint32_t pending; // one bit per feature
    void* state[kGruvFeatures];
    int16_t* params[kGruvFeatures];
    int32_t params_len[kGruvFeatures];
    const GruvParamSpec* specs[kGruvFeatures];
    int32_t enabled[kGruvModules]; // 1 on, 0 off, -1 skipped without delay compensation
    // Wet share of each module (Q15, 0..32768). A module switched on or off glides between
    // its own output and its off path (the same delay) over kGruvHeadroomRamp samples: its
    // change reaches the output only after the latency behind it, where the switching fade
    // at the end of the chain can no longer cover it.
    int32_t mix[kGruvModules];
    int32_t delay[kGruvModules];
    int32_t feature_to_module[kGruvFeatures];
    int32_t* ring;         // kGruvPlanes words per position
    int32_t ring_capacity; // positions allocated
    int32_t ring_length;   // positions in use at the internal rate
    int32_t ring_cursor;
    int32_t largest_delay;
    int32_t reset;
    int32_t change_flags; // bit 0 channel configuration, 1 headroom, 2 input matrix
    int32_t matrix[4];    // Q15 stereo input coefficients (headroom applied apart)
    int32_t mono_gain;    // Q15
    int32_t up_factor;    // 1, 2 or 4
    int32_t dec_factor;   // 1, 2 or 4
    GruvBiquadChain upsampler[kGruvPlanes][2];
    int32_t internal_config;
    int32_t internal_channels;
    int32_t output_config;
    int32_t frames_in;  // input frames consumed per block
    int32_t frames_out; // output frames produced per block
    int16_t saved_enables[kGruvModules];
    int32_t bypass_switched; // bypass-all had modules to switch off
    int32_t limiter_env;
    int32_t limiter_gain; // Q12
    int32_t limiter_attack;
    int32_t limiter_release;
    int32_t peak_scale;
    int32_t hold_scale;
    int32_t out_gain_left; // Q13
    int32_t out_gain_right;
    int32_t headroom;          // 1/1024 dB, the combined value now in force
    int32_t headroom_gain;     // Q15 input attenuation now applied (32768: none)
    int32_t compensation_gain; // Q13 output compensation now applied
    // Headroom changes glide over kGruvHeadroomRamp internal samples, at the input first and
    // at the output one chain latency later, so the two always cancel on the dry path.
    int32_t ramp_in_from, ramp_in_to, ramp_in_pos; // pos -1: no ramp
    int32_t ramp_out_from, ramp_out_to, ramp_out_pos;
    int32_t ramp_out_countdown; // internal samples before the output ramp starts
    int32_t ramp_out_waiting;
    int32_t output_headroom; // headroom the output compensation currently matches
    int32_t balance_left;    // Q15, from the volume module
    int32_t balance_right;
    int32_t fade_gain; // switching fade, -32767..32767
    int32_t fade_prev[kGruvPlanes];
    int32_t held; // deferred changes are waiting for the fade
    int32_t block[kGruvPlanes][kGruvBlock];
};

using GruvHandle = GruvState*;

extern "C" {
#pragma GCC visibility push(default)
GruvHandle gruv_open(void);
void gruv_close(GruvHandle handle);
void gruv_set(GruvHandle handle, int32_t feature, int32_t parameter, int32_t value);
void gruv_set_ex(GruvHandle handle, int32_t feature, int32_t parameter, int32_t value);
int32_t gruv_get(GruvHandle handle, int32_t feature, int32_t parameter);
int32_t gruv_process(GruvHandle handle, const int16_t* input, int16_t* output, int32_t frames);
void gruv_mem_utils_init(void* (*malloc_fn)(size_t), void (*free_fn)(void*),
    void* (*memcpy_fn)(void*, const void*, size_t), void* (*memset_fn)(void*, int, size_t));
#pragma GCC visibility pop
}

// The modules' operations tables, in chain order.
extern const GruvModuleFns* const gruv_chain[kGruvModules];

namespace gruv {
// Combined headroom gain law: 10^(-H/20480) in Q15 (H in 1/1024 dB).
int32_t headroom_gain_of(int32_t headroom);
// Chain latency in samples at the internal rate (the sum of the module delays).
int32_t chain_latency(const GruvState* s);
// A block of interleaved stereo input into the mid and side planes through the stereo matrix
// and the headroom gain, the other planes cleared; the two forms give the same planes. The
// AVX2 form returns false (nothing done) where the processor lacks AVX2 or a matrix row's
// magnitudes sum to more than 2^16.
void convert_stereo_input_plain(GruvState* s, const int16_t* src);
bool convert_stereo_input_avx2(GruvState* s, const int16_t* src);
} // namespace gruv
