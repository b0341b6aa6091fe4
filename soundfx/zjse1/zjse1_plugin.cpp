// Adapter between the manager and the bass, high-band and headphone effects: re-initialises
// the chosen effect whenever the effect mode changes and runs it on de-interleaved halves.
#include "zjse1_plugin.h"

#include <cstring>

#include "zjse1_zw.h"

namespace {

// Runs one of four sub-effects over a stereo block, with all its state in the global ZjSe1_Info,
// so it serves one stream at a time. vexaApi_ZjSe1_PlugIn hands out the function table; the config
// must be set before Init, which reads it. For each block, ProcessParams records frame count and
// sub-effect and restarts the effect if the mode has changed. Process then splits the block into
// two halves of scratch, filters them in place and merges them back into the caller's buffer.
constexpr int32_t kReference = 16000;

int32_t init_dispatcher(int32_t code, int32_t channels, int32_t sampleRate)
{
    // Sets only the mode, format and control fields; the buffer pointers and frame count keep
    // their old values until vexaZjSe1_Processing fills them for a block.
    Zjx3daRecord& r = ZjSe1_Info.dispatcher;
    r.code = code;
    r.channels = channels;
    r.sampleRate = sampleRate;
    r.reference = kReference;
    r.control0 = 0;
    r.control1 = 1;
    return ZJX_3DA_Init(&r);
}

} // namespace

extern "C" {

ZjSe1Info ZjSe1_Info;
VexaApi_Func ZjSe1_Func;

void vexaZjSe1_ChannelSplitFunc(
    const int16_t* interleaved, int16_t* left, int16_t* right, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        left[i] = interleaved[2 * i];
        right[i] = interleaved[2 * i + 1];
    }
}

void vexaZjSe1_ChannelMergeFunc(
    const int16_t* left, const int16_t* right, int16_t* interleaved, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
}

int32_t vexaZjSe1_InitHeadSetModeLBE(int32_t channels, int32_t sampleRate)
{
    return init_dispatcher(kZjx3daHeadsetBass, channels, sampleRate);
}

int32_t vexaZjSe1_InitSpeakerModeLBE(int32_t channels, int32_t sampleRate)
{
    return init_dispatcher(kZjx3daSpeakerBass, channels, sampleRate);
}

int32_t vexaZjSe1_InitHBE(int32_t channels, int32_t sampleRate)
{
    return init_dispatcher(kZjx3daHighBand, channels, sampleRate);
}

void vexaZjSe1_InitComfort(void)
{
    ZJXHM_ZWEffect_Init();
    ZjSe1_Info.zwSetting = kZwComfort;
}

void vexaZjSe1_InitLive(void)
{
    ZJXHM_ZWEffect_Init();
    ZjSe1_Info.zwSetting = kZwLive;
}

int32_t vexaZjSe1_SetEffectMode(int32_t subEffect)
{
    const VexaSetConfig* c = ZjSe1_Info.config;
    switch (subEffect) {
    case 1:
        return init_dispatcher(
            c->device == 1 ? kZjx3daSpeakerBass : kZjx3daHeadsetBass, c->channels, c->sampleRate);
    case 2:
        return vexaZjSe1_InitHBE(c->channels, c->sampleRate);
    case 3:
    case 4:
        // Clears both channel histories and the saved settings, so the next block fades in from
        // the dry signal instead of mixing in old samples.
        ZJXHM_ZWEffect_End();
        ZJXHM_ZWEffect_Init();
        return 1;
    default:
        return 0;
    }
}

int32_t vexaApi_InitParams_ZjSe1(VexaSetConfig* config)
{
    // Keeps the pointer, not a copy, so the config must outlive the calls that read it.
    ZjSe1_Info.config = config;
    return 1;
}

int32_t vexaApi_Init_ZjSe1(void)
{
    const VexaSetConfig* c = ZjSe1_Info.config;
    // The three dispatcher set-ups write the same record, so after Init it holds the high-band
    // code until a mode change or a block picks another.
    vexaZjSe1_InitHeadSetModeLBE(c->channels, c->sampleRate);
    vexaZjSe1_InitSpeakerModeLBE(c->channels, c->sampleRate);
    vexaZjSe1_InitHBE(c->channels, c->sampleRate);
    vexaZjSe1_InitComfort();
    vexaZjSe1_InitLive();
    return 1;
}

int32_t vexaApi_ProcessParams_ZjSe1(VexaSetConfig* config, int32_t subEffect, int32_t frames)
{
    ZjSe1_Info.config = config;
    ZjSe1_Info.frames = frames;
    // Numbers outside 1..4 become 0, for which a stereo block is split and merged back unchanged.
    ZjSe1_Info.subEffect = subEffect >= 1 && subEffect <= 4 ? subEffect : 0;
    if (config->lastMode != config->blockMode)
        vexaZjSe1_SetEffectMode(ZjSe1_Info.subEffect);
    return 1;
}

int32_t vexaZjSe1_Processing(int16_t* buffer, int16_t* scratch)
{
    if (buffer == nullptr || scratch == nullptr)
        return 0;
    const VexaSetConfig* c = ZjSe1_Info.config;
    const int32_t n = ZjSe1_Info.frames;
    if (c->channels != 2)
        return 1; // mono streams pass unchanged
    int16_t* left = scratch;
    int16_t* right = scratch + n;
    const size_t half = static_cast<size_t>(n) * sizeof(int16_t);
    // Layout 2 stores the channels one after the other: with n = 4, left is samples 0..3 and right
    // 4..7. Otherwise left is 0, 2, 4, 6 and right 1, 3, 5, 7.
    if (c->layout == 2) {
        memcpy(left, buffer, half);
        memcpy(right, buffer + n, half);
    } else {
        vexaZjSe1_ChannelSplitFunc(buffer, left, right, n);
    }
    Zjx3daRecord& r = ZjSe1_Info.dispatcher;
    // Input and output share the scratch halves, so the merge below finds the result there.
    r.inLeft = r.outLeft = left;
    r.inRight = r.outRight = right;
    r.frames = n;
    switch (ZjSe1_Info.subEffect) {
    case 1:
        // A device other than 1 or 2 keeps the code already in the record.
        if (c->device == 2)
            r.code = kZjx3daHeadsetBass;
        if (c->device == 1)
            r.code = kZjx3daSpeakerBass;
        ZJX_3DA_Effect(&r);
        break;
    case 2:
        r.code = kZjx3daHighBand;
        ZJX_3DA_Effect(&r);
        break;
    case 3:
        // More than 1024 frames are refused with the samples untouched, so the dry block is merged
        // back.
        ZJXHM_ZWEffect(left, right, n, c->channels, c->sampleRate, kZwLive);
        break;
    case 4:
        ZJXHM_ZWEffect(left, right, n, c->channels, c->sampleRate, kZwComfort);
        break;
    default:
        break;
    }
    if (c->layout == 2) {
        memcpy(buffer, left, half);
        memcpy(buffer + n, right, half);
    } else {
        vexaZjSe1_ChannelMergeFunc(left, right, buffer, n);
    }
    return 1;
}

int32_t vexaApi_Process_ZjSe1(int16_t* buffer, int16_t* scratch)
{
    // Four bytes per frame cover both 16-bit halves: 256 frames clear 1024 bytes.
    if (scratch != nullptr)
        memset(scratch, 0, static_cast<size_t>(ZjSe1_Info.frames) * 4);
    return vexaZjSe1_Processing(buffer, scratch) == 1 ? 1 : 0;
}

int32_t vexaApi_DeInit_ZjSe1(void)
{
    ZJXHM_ZWEffect_End();
    return 1;
}

int32_t vexaApi_SetParams_ZjSe1(int32_t) { return 0; }

VexaApi_Func* vexaApi_ZjSe1_PlugIn(void)
{
    ZjSe1_Func.InitParams = vexaApi_InitParams_ZjSe1;
    ZjSe1_Func.Init = vexaApi_Init_ZjSe1;
    ZjSe1_Func.ProcessParams = vexaApi_ProcessParams_ZjSe1;
    ZjSe1_Func.Process = vexaApi_Process_ZjSe1;
    ZjSe1_Func.DeInit = vexaApi_DeInit_ZjSe1;
    ZjSe1_Func.SetParams = vexaApi_SetParams_ZjSe1;
    return &ZjSe1_Func;
}

} // extern "C"
