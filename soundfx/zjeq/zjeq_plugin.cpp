// Equaliser plug-in adapter: maps the manager's sub-effects to presets or to the device's
// compensation filter and runs the filter on each channel in the scratch buffer.
#include "zjeq_plugin.h"

#include <cstring>

#include "zjeq_filter.h"

namespace {

// Connects the plug-in manager's function table to the equaliser, which filters 16-bit audio as
// separate left and right runs. InitParams must store the configuration before Init reads it, and
// ProcessParams must set the frame count and sub-effect before Process uses them. Process copies
// the buffer into scratch, filters there with whatever sections ProcessParams last selected, and
// writes the result back in the original layout. All of this shares one global state, so there is
// a single equaliser instance.
constexpr int32_t kAcousticCompensation = 11;
// Sub-effect 1..16 -> preset number; -1 marks the compensation filter.
constexpr int32_t kSubEffectPreset[17]
    = {0, 0, 1, 3, 4, 5, 6, 8, 9, 10, 13, -1, 14, 15, 16, 19, 21};

// Device 1 gives mode 2 (speaker); every other device value gives mode 1 (headset).
int32_t mode_for_device(int32_t device) { return device == 1 ? 2 : 1; }

} // namespace

extern "C" {

ZjEqInfo ZjEq_Info;
VexaApi_Func ZjEq_Func;

void vexaZjEq_ChannelSplitFunc(
    const int16_t* interleaved, int16_t* left, int16_t* right, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
}

void vexaZjEq_ChannelMergeFunc(
    const int16_t* left, const int16_t* right, int16_t* interleaved, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
}

int32_t vexaApi_InitParams_ZjEq(VexaSetConfig* config)
{
    ZjEq_Info.config = config;
    return 1;
}

int32_t vexaApi_Init_ZjEq(void)
{
    InitZJEQ();
    // Reads the stored configuration, so InitParams has to come first.
    EQ_SetMode(mode_for_device(ZjEq_Info.config->device));
    EQ_SetSampleRate(ZjEq_Info.config->sampleRate);
    return 1;
}

int32_t vexaApi_ProcessParams_ZjEq(VexaSetConfig* config, int32_t subEffect, int32_t frames)
{
    ZjEq_Info.config = config;
    ZjEq_Info.frames = frames;
    // Set before the filter is chosen, because the compensation tables differ between speaker and
    // headset.
    EQ_SetMode(mode_for_device(config->device));
    // Tested before the range below, which also contains 11; otherwise the table's -1 would be
    // passed on as a preset.
    if (subEffect == kAcousticCompensation) {
        ZjEq_Info.subEffect = subEffect;
        initAcoustCompMod();
    } else if (subEffect >= 1 && subEffect <= 16) {
        ZjEq_Info.subEffect = subEffect;
        EQ_SetEffectMod(kSubEffectPreset[subEffect]);
    } else {
        // Zero makes Process skip the filter, so supported audio comes back unchanged.
        ZjEq_Info.subEffect = 0;
    }
    return 1;
}

int32_t vexaApi_Process_ZjEq(int16_t* buffer, int16_t* scratch)
{
    if (buffer == nullptr || scratch == nullptr)
        return 0;
    const int32_t n = ZjEq_Info.frames;
    const VexaSetConfig* c = ZjEq_Info.config;
    const bool selected = ZjEq_Info.subEffect >= 1 && ZjEq_Info.subEffect <= 16;
    if (selected && c->channels != 1 && c->channels != 2)
        return 0;
    if (c->channels != 1 && c->channels != 2)
        return 1; // nothing selected: left as it is
    // Scratch must hold two runs of n samples, n * 4 bytes, even for mono.
    memset(scratch, 0, static_cast<size_t>(n) * 4);
    int16_t* left = scratch;
    int16_t* right = scratch + n;
    const size_t half = static_cast<size_t>(n) * sizeof(int16_t);
    if (c->channels == 2) {
        // Layout 2 holds all left samples, then all right ones: with n = 4, right starts at
        // buffer[4]. Other layouts are treated as interleaved.
        if (c->layout == 2) {
            memcpy(left, buffer, half);
            memcpy(right, buffer + n, half);
        } else {
            vexaZjEq_ChannelSplitFunc(buffer, left, right, n);
        }
    } else {
        memcpy(left, buffer, half);
    }
    if (selected) {
        if (c->channels == 2)
            OAEP_acoustCompModOpLR(left, right, n);
        else
            OAEP_acoustCompModOpL(left, n);
    }
    if (c->channels == 2) {
        if (c->layout == 2) {
            memcpy(buffer, left, half);
            memcpy(buffer + n, right, half);
        } else {
            vexaZjEq_ChannelMergeFunc(left, right, buffer, n);
        }
    } else {
        memcpy(buffer, left, half);
    }
    return 1;
}

int32_t vexaApi_DeInit_ZjEq(void)
{
    EQ_Deinit();
    return 1;
}

int32_t vexaApi_SetParams_ZjEq(int32_t) { return 0; }

VexaApi_Func* vexaApi_ZjEq_PlugIn(void)
{
    ZjEq_Func.InitParams = vexaApi_InitParams_ZjEq;
    ZjEq_Func.Init = vexaApi_Init_ZjEq;
    ZjEq_Func.ProcessParams = vexaApi_ProcessParams_ZjEq;
    ZjEq_Func.Process = vexaApi_Process_ZjEq;
    ZjEq_Func.DeInit = vexaApi_DeInit_ZjEq;
    ZjEq_Func.SetParams = vexaApi_SetParams_ZjEq;
    return &ZjEq_Func;
}

} // extern "C"
