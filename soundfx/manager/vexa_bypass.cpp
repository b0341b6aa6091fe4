// The bypass plug-in: accepts every operation and leaves the audio as it is, so effect
// mode 0 only adds the manager's block delay.
#include "vexa_bypass.h"

extern "C" {

VexaApi_Func Bypass_Func;

int32_t vexaApi_InitParams_Bypass(VexaSetConfig*) { return 1; }
int32_t vexaApi_Init_Bypass(void) { return 1; }
int32_t vexaApi_ProcessParams_Bypass(VexaSetConfig*, int32_t, int32_t) { return 1; }
int32_t vexaApi_Process_Bypass(int16_t*, int16_t*) { return 1; }
int32_t vexaApi_DeInit_Bypass(void) { return 1; }
int32_t vexaApi_SetParams_Bypass(int32_t) { return 0; }

VexaApi_Func* vexaApi_Bypass_PlugIn(void)
{
    Bypass_Func.InitParams = vexaApi_InitParams_Bypass;
    Bypass_Func.Init = vexaApi_Init_Bypass;
    Bypass_Func.ProcessParams = vexaApi_ProcessParams_Bypass;
    Bypass_Func.Process = vexaApi_Process_Bypass;
    Bypass_Func.DeInit = vexaApi_DeInit_Bypass;
    Bypass_Func.SetParams = vexaApi_SetParams_Bypass;
    return &Bypass_Func;
}

} // extern "C"
