// The bypass plug-in (record 0 of the manager): every block passes unchanged.
#pragma once

#include "vexa_api.h"

extern "C" {

extern VexaApi_Func Bypass_Func;

int32_t vexaApi_InitParams_Bypass(VexaSetConfig* config);
int32_t vexaApi_Init_Bypass(void);
int32_t vexaApi_ProcessParams_Bypass(VexaSetConfig* config, int32_t subEffect, int32_t frames);
int32_t vexaApi_Process_Bypass(int16_t* buffer, int16_t* scratch);
int32_t vexaApi_DeInit_Bypass(void);
int32_t vexaApi_SetParams_Bypass(int32_t subEffect);

} // extern "C"
