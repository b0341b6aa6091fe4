// The ZW headphone effect: a symmetric 31-tap cross-feed filter per ear in a live and a
// comfort setting, with fades at start and end and tap interpolation on a change.
#pragma once

#include <cstdint>

constexpr int32_t kZwHistory = 30;
constexpr int32_t kZwMaxFrames = 1024;
constexpr int32_t kZwLive = 0;
constexpr int32_t kZwComfort = 1;

struct ZwInfoSave {
    int32_t valid;
    int32_t rateIndex;
    int32_t setting;
    int32_t channels;
    int32_t frames;
};

extern int16_t ZW_buffer1[kZwHistory + kZwMaxFrames];
extern int16_t ZW_buffer2[kZwHistory + kZwMaxFrames];
extern int32_t ZW_coeff1[32];
extern ZwInfoSave ZW_info_save;

// Engine-style rate index: 48000 -> 0 ... 8000 -> 8.
int32_t ZW_RateIndex(int32_t sampleRate);
void ZJXHM_ZWEffect_Init();
// Filters count frames of the two channel halves in place (stereo only).
int32_t ZJXHM_ZWEffect(int16_t* left, int16_t* right, int32_t count, int32_t channels,
    int32_t sampleRate, int32_t setting);
void ZJXHM_ZWEffect_End();
