// The equaliser plug-in: effect modes 2..17 of the manager, fifteen preset equalisers and
// the acoustic compensation filter of the output device.
#pragma once

#include "vexa_api.h"

extern "C" {

struct ZjEqInfo {
    VexaSetConfig* config;
    int32_t frames;
    int32_t subEffect; // 0 none, 1..16
};

extern ZjEqInfo ZjEq_Info;
extern VexaApi_Func ZjEq_Func;

int32_t vexaApi_InitParams_ZjEq(VexaSetConfig* config);
int32_t vexaApi_Init_ZjEq(void);
int32_t vexaApi_ProcessParams_ZjEq(VexaSetConfig* config, int32_t subEffect, int32_t frames);
int32_t vexaApi_Process_ZjEq(int16_t* buffer, int16_t* scratch);
int32_t vexaApi_DeInit_ZjEq(void);
int32_t vexaApi_SetParams_ZjEq(int32_t subEffect);

void vexaZjEq_ChannelSplitFunc(
    const int16_t* interleaved, int16_t* left, int16_t* right, int32_t count);
void vexaZjEq_ChannelMergeFunc(
    const int16_t* left, const int16_t* right, int16_t* interleaved, int32_t count);

} // extern "C"
