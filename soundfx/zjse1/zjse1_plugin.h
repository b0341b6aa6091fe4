// The bass, high-band and headphone plug-in: effect modes 18..21 of the manager (low-bass
// enhancement, high-band expansion, headphone effect live and comfort), stereo only.
#pragma once

#include "vexa_api.h"
#include "zjse1_effects.h"

extern "C" {

struct ZjSe1Info {
    VexaSetConfig* config;
    int32_t frames;
    int32_t subEffect; // 0..4
    int32_t zwSetting; // live or comfort
    Zjx3daRecord dispatcher;
};

extern ZjSe1Info ZjSe1_Info;
extern VexaApi_Func ZjSe1_Func;

int32_t vexaApi_InitParams_ZjSe1(VexaSetConfig* config);
int32_t vexaApi_Init_ZjSe1(void);
int32_t vexaApi_ProcessParams_ZjSe1(VexaSetConfig* config, int32_t subEffect, int32_t frames);
int32_t vexaApi_Process_ZjSe1(int16_t* buffer, int16_t* scratch);
int32_t vexaApi_DeInit_ZjSe1(void);
int32_t vexaApi_SetParams_ZjSe1(int32_t subEffect);

int32_t vexaZjSe1_SetEffectMode(int32_t subEffect);
int32_t vexaZjSe1_Processing(int16_t* buffer, int16_t* scratch);
int32_t vexaZjSe1_InitHeadSetModeLBE(int32_t channels, int32_t sampleRate);
int32_t vexaZjSe1_InitSpeakerModeLBE(int32_t channels, int32_t sampleRate);
int32_t vexaZjSe1_InitHBE(int32_t channels, int32_t sampleRate);
void vexaZjSe1_InitComfort(void);
void vexaZjSe1_InitLive(void);
void vexaZjSe1_ChannelSplitFunc(
    const int16_t* interleaved, int16_t* left, int16_t* right, int32_t count);
void vexaZjSe1_ChannelMergeFunc(
    const int16_t* left, const int16_t* right, int16_t* interleaved, int32_t count);

} // extern "C"
