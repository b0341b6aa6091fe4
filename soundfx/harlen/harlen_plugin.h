// The surround and equaliser plug-in of the effect manager (internal effect mode 1): owns
// one surround and equaliser engine, pushes the content and device presets into it before
// every block, and offers the host a small control API.
#pragma once

#include <cstdint>

#include "gruv_engine.h"
#include "vexa_api.h"

#define HARLEN_EXPORT __attribute__((visibility("default")))

constexpr int32_t kHarlenParamModes = 30;
constexpr int32_t kHarlenSnapshots = 12;
constexpr int32_t kHarlenMaxFrames = 1024;

// Parameter record: the preset values and the stream facts sent to the engine. The 30
// fields from msupEnable to volumeLevel1 are the parameter modes 0..29.
struct HarlenMobileParams {
    int32_t content;
    int32_t device;
    int16_t msupEnable;
    int16_t msEnable;
    int16_t nbEnable, nbCutoff, nbBoost, nbLevel;
    int16_t sshEnable, sshStrength;
    int16_t sseEnable, sseParam1, sseParam2;
    int16_t hfeEnable, hfeStrength;
    int16_t geqEnable, geqBands, geqPreGain, geqParam3;
    int16_t geqGain[7];
    int16_t slcEnable, slcLevel, slcParam2;
    int16_t m2sEnable;
    int16_t volumeEnable, volumeLevel1;
    int16_t volumeLevel2;
    int16_t volumeParam4, volumeParam5;
    int16_t volumeParam3;
    int16_t fadeEnable, fadeParam1, fadeTime;
    int32_t rateIndex;
    int16_t channels;
    int16_t outputChannels; // read-back slot of engine parameter 0.8
    int32_t common3;
    int16_t common4;
    int32_t common5;
    int32_t layout;
    int32_t frames;
};

struct HarlenInfo {
    VexaSetConfig* config;
    int32_t effectMode;
    HarlenMobileParams params;
    HarlenMobileParams readBack;
    int16_t snapshot[kHarlenSnapshots][kHarlenParamModes];
    int32_t frames;
};

extern HarlenInfo gHarlen_Info;
extern VexaApi_Func gHarlen_Func;
extern GruvHandle gpgruv_state_value;

extern "C" {
// Plug-in operations (filled into gHarlen_Func by vexaApi_Harlen_PlugIn).
int32_t vexaApi_InitParams_Harlen(VexaSetConfig* config);
int32_t vexaApi_Init_Harlen(void);
int32_t vexaApi_ProcessParams_Harlen(VexaSetConfig* config, int32_t subEffect, int32_t frames);
int32_t vexaApi_Process_Harlen(int16_t* buffer, int16_t* scratch);
int32_t vexaApi_DeInit_Harlen(void);
int32_t vexaApi_SetParams_Harlen(int32_t slot);

// Host control API.
HARLEN_EXPORT int32_t vexaApi_GetHarlenParamMode(int32_t index);
HARLEN_EXPORT int32_t vexaApiHarlen_GetHarlenParamMode(int32_t index);
HARLEN_EXPORT int32_t vexaApiHarlen_SetHM(void);
HARLEN_EXPORT int32_t vexaApiHarlen_DisableHMEffects(void);
HARLEN_EXPORT int32_t vexaApiHarlen_DisableHMAllFeatures(void);
HARLEN_EXPORT int32_t VEXA_Harlen_MapEffects(int32_t subEffect);
HARLEN_EXPORT int32_t VEXA_Harlen_SetHarlenExtVolume(int32_t a, int32_t b);
int32_t VEXA_Harlen_SetEffectMode(int32_t mode);
}

// Engine glue.
int32_t InitHarlenMobile(HarlenMobileParams* record);
int32_t FinishHarlenMobile(void);
int32_t ProcessHarlenMobile(HarlenMobileParams* record, int16_t* buffer, int16_t* scratch);
int32_t SetCommonParameter(GruvHandle handle, HarlenMobileParams* record);
int32_t SetNaturalBassParameter(GruvHandle handle, const HarlenMobileParams* record);
int32_t SetSoundSpace4HeadphoneParameter(GruvHandle handle, const HarlenMobileParams* record);
int32_t SetSoundSpaceExpanderParameter(GruvHandle handle, const HarlenMobileParams* record);
int32_t SetSoundLevelControllerParameter(GruvHandle handle, const HarlenMobileParams* record);
int32_t SetMono2StereoCreatorParameter(GruvHandle handle, const HarlenMobileParams* record);
int32_t SetMobileSurroundUpmixerParameter(GruvHandle handle, const HarlenMobileParams* record);
int32_t SetMobileSurroundParameter(GruvHandle handle, const HarlenMobileParams* record);
int32_t SetFadeParameter(GruvHandle handle, const HarlenMobileParams* record);
int32_t SetVolumeParameter(GruvHandle handle, const HarlenMobileParams* record);
int32_t SetHighFrequencyEnhancerParameter(GruvHandle handle, HarlenMobileParams* record);
int32_t SetGraphicEQParameter(GruvHandle handle, HarlenMobileParams* record);
int32_t GetHM_Parameter(HarlenMobileParams* record);
// Value of parameter mode 0..29 of a record (999 outside).
int32_t harlen_param_mode(const HarlenMobileParams* record, int32_t index);
// Rate index of a sample rate (-1 when the engine has none for it).
int32_t harlen_rate_index(int32_t sampleRate);
