// API layer of the sound-effect engine: keeps the frame configuration, maps the host's
// effect numbers to internal effect modes and feeds the manager through the 32-frame
// block buffering.
#include "vexa_mgr_api.h"

#include "vexa_block_buffer.h"
#include "vexa_manager.h"

namespace {

// Outside effect number -> internal effect mode.
constexpr int16_t kEffectMapping[22]
    = {0, 1, 2, 3, 4, 19, 21, 5, 6, 7, 8, 9, 10, 20, 11, 13, 12, 14, 15, 16, 18, 17};

} // namespace

extern "C" {

VexaSetConfig gVexaSetConfig;
int32_t apiInitialised = 0;

int32_t Vexa_Mgr_API_SetEffectMapping(int32_t effectNumber)
{
    const uint32_t n = static_cast<uint32_t>(effectNumber);
    return n < 22 ? kEffectMapping[n] : 0;
}

int32_t Vexa_Mgr_API_Init(int32_t device, int32_t content, int32_t channels, int32_t sampleRate)
{
    // The manager's own results are not the host's: a plug-in that refused leaves its stage
    // flags at 0, so its blocks pass unprocessed; the API reports that it initialised.
    if (content == 2 && apiInitialised == 1) {
        (void)Vexa_Mgr_DeInit(&gVexaSetConfig);
        apiInitialised = 0;
    }
    if (apiInitialised == 1)
        return 0;
    (void)Vexa_Mgr_RegFeatures_Setting();
    (void)Vexa_Mgr_Init_Setting(device, content, channels, sampleRate);
    return 1;
}

int32_t Vexa_Mgr_API_Processing(
    int16_t* buffer, int32_t frameCount, int32_t effectNumber, int32_t device)
{
    if (apiInitialised == 0)
        return 0;
    (void)Vexa_Mgr_SetParams_Setting(); // a hook without effect
    return Vexa_Mgr_PostProcessing(buffer, frameCount, effectNumber, device);
}

int32_t Vexa_Mgr_API_DeInit(void)
{
    if (apiInitialised == 0)
        return 0;
    (void)Vexa_Mgr_DeInit(&gVexaSetConfig);
    apiInitialised = 0;
    return 1;
}

int32_t Vexa_Mgr_RegFeatures_Setting(void)
{
    // A refused registration shows in the last result only; its modes stay unprocessed.
    (void)Vexa_Mgr_RegFeatures(1, vexaApi_Harlen_PlugIn(), 0, 0);
    (void)Vexa_Mgr_RegFeatures(2, vexaApi_ZjEq_PlugIn(), 17, 0);
    return Vexa_Mgr_RegFeatures(18, vexaApi_ZjSe1_PlugIn(), 21, 0);
}

int32_t Vexa_Mgr_Init_Setting(int32_t device, int32_t content, int32_t channels, int32_t sampleRate)
{
    gVexaSetConfig.frameLength = 1024;
    gVexaSetConfig.layout = 1;
    gVexaSetConfig.device = device;
    gVexaSetConfig.content = content;
    gVexaSetConfig.channels = channels;
    gVexaSetConfig.sampleRate = sampleRate;
    const int32_t result = Vexa_Mgr_Init(&gVexaSetConfig);
    apiInitialised = 1;
    return result;
}

// Hook for per-call parameter changes; nothing uses it.
int32_t Vexa_Mgr_SetParams_Setting(void) { return 1; }

int32_t Vexa_Mgr_PostProcessing(
    int16_t* buffer, int32_t frameCount, int32_t effectNumber, int32_t device)
{
    // A missing buffer would be read by the block buffering: refuse it like an empty call.
    if (frameCount <= 0 || apiInitialised == 0 || buffer == nullptr)
        return 0;
    gVexaSetConfig.frameLength = frameCount;
    gVexaSetConfig.device = device;
    gVexaSetConfig.effectMode = static_cast<int16_t>(Vexa_Mgr_API_SetEffectMapping(effectNumber));
    return Vexa_Mgr_Process(&gVexaSetConfig, buffer, nullptr) == 0 ? 1 : 0;
}

int32_t Vexa_Mgr_RegFeatures(
    int32_t firstMode, VexaApi_Func* ops, int32_t lastMode, int32_t cascade)
{
    if (firstMode <= 0)
        return 0;
    if (lastMode != 0 && lastMode < firstMode)
        return 0;
    return vexa_Reg_Features(firstMode, ops, lastMode, cascade);
}

int32_t Vexa_Mgr_Init(VexaSetConfig* config)
{
    vexa_InitParams(config);
    vexa_Init();
    return vexa_32multPCM_buf_init(config->channels, config->channels);
}

int32_t Vexa_Mgr_Process(VexaSetConfig* config, int16_t* buffer, int16_t* scratch)
{
    return vexa_32multPCM_process_buffer(
        buffer, buffer, config->frameLength, vexa_ProcessParams, vexa_Process, config, scratch);
}

int32_t Vexa_Mgr_DeInit(VexaSetConfig* config)
{
    const int32_t result = vexa_DeInit();
    vexa_32multPCM_buf_init(config->channels, config->channels);
    return result;
}

int32_t Vexa_Mgr_SetParams(int32_t mode) { return vexa_SetParams(mode); }

} // extern "C"
