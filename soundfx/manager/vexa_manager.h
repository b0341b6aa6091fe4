// The effect manager: the list of registered plug-ins, the effect-mode lookup and the
// stage-by-stage lifecycle (parameters, start, per-block parameters and processing,
// release) that routes each block to the plug-in owning the current effect mode.
#pragma once

#include "vexa_api.h"

extern "C" {

constexpr int32_t kVexaMaxFeatures = 9;

struct VexaManager {
    int32_t mode;
    int32_t count;
    int32_t listOpen;
    int32_t blockFrames;
    VexaFeature features[kVexaMaxFeatures];
    VexaSetConfig* config;
    int16_t* buffer;
    int16_t* scratch;
    int16_t registered;
    int16_t paramsInitialised;
    int16_t initialised;
    int16_t paramsReady;
    int16_t processed;
    int16_t deInitialised;
};

extern VexaManager gVexaManager;
// Scratch used by the plug-ins when the caller gives none: 1024 stereo 16-bit frames.
extern int16_t gBuffer[2048];

int32_t vexa_Reg_Features(int32_t firstMode, VexaApi_Func* ops, int32_t lastMode, int32_t cascade);
int32_t vexa_SearchSubBlock(int32_t mode);
int32_t vexa_SearchSubEffect(int32_t mode);
int32_t vexa_Check_DefaultConfig(const VexaSetConfig* config);
int32_t vexa_InitParams(VexaSetConfig* config);
int32_t vexa_Init(void);
int32_t vexa_ProcessParams(VexaSetConfig* config, int32_t mode, int32_t frames);
int32_t vexa_Process(int16_t* buffer, int16_t* scratch);
int32_t vexa_ProcessParallel(void);
int32_t vexa_ProcessCascade(void);
int32_t vexa_DeInit(void);
int32_t vexa_SetParams(int32_t mode);

} // extern "C"
