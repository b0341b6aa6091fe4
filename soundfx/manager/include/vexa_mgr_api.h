// The API the audio framework calls: initialise with the stream's device, content, channel
// count and rate, process 16-bit PCM buffers of any length in place, release. Also the
// layer below it that registers the plug-ins and drives the manager.
#pragma once

#include "vexa_api.h"

extern "C" {

// The frame configuration every plug-in operation receives.
extern VexaSetConfig gVexaSetConfig;
extern int32_t apiInitialised;

[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_API_Init(
    int32_t device, int32_t content, int32_t channels, int32_t sampleRate);
[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_API_Processing(
    int16_t* buffer, int32_t frameCount, int32_t effectNumber, int32_t device);
[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_API_DeInit(void);
[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_API_SetEffectMapping(int32_t effectNumber);

[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_RegFeatures_Setting(void);
[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_Init_Setting(
    int32_t device, int32_t content, int32_t channels, int32_t sampleRate);
[[nodiscard]] int32_t Vexa_Mgr_SetParams_Setting(void);
VEXA_EXPORT int32_t Vexa_Mgr_PostProcessing(
    int16_t* buffer, int32_t frameCount, int32_t effectNumber, int32_t device);
[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_RegFeatures(
    int32_t firstMode, VexaApi_Func* ops, int32_t lastMode, int32_t cascade);
[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_Init(VexaSetConfig* config);
[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_Process(
    VexaSetConfig* config, int16_t* buffer, int16_t* scratch);
[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_DeInit(VexaSetConfig* config);
[[nodiscard]] VEXA_EXPORT int32_t Vexa_Mgr_SetParams(int32_t mode);

} // extern "C"
