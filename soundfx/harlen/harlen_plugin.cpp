// The surround and equaliser plug-in: the manager's six operations for internal effect
// mode 1, the glue that sends the parameter record to the engine feature by feature, and
// the host control API. All state is static; the engine handle lives in gpgruv_state_value.
#include "harlen_plugin.h"

#include <cstring>

#include "harlen_presets.h"

HarlenInfo gHarlen_Info;
VexaApi_Func gHarlen_Func;
GruvHandle gpgruv_state_value = nullptr;

namespace {

// Mono streams are copied here when the manager gives no scratch buffer.
int16_t gHarlenMonoScratch[kHarlenMaxFrames];

constexpr int32_t kRates[9] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

int16_t* param_mode_slot(HarlenMobileParams* r, int32_t index)
{
    int16_t* slots[kHarlenParamModes] = {&r->msupEnable, &r->msEnable, &r->nbEnable, &r->nbCutoff,
        &r->nbBoost, &r->nbLevel, &r->sshEnable, &r->sshStrength, &r->sseEnable, &r->sseParam1,
        &r->sseParam2, &r->hfeEnable, &r->hfeStrength, &r->geqEnable, &r->geqBands, &r->geqPreGain,
        &r->geqParam3, &r->geqGain[0], &r->geqGain[1], &r->geqGain[2], &r->geqGain[3],
        &r->geqGain[4], &r->geqGain[5], &r->geqGain[6], &r->slcEnable, &r->slcLevel, &r->slcParam2,
        &r->m2sEnable, &r->volumeEnable, &r->volumeLevel1};
    return slots[index];
}

void clear_effect_enables(HarlenMobileParams* r)
{
    r->msupEnable = 0;
    r->msEnable = 0;
    r->nbEnable = 0;
    r->sshEnable = 0;
    r->sseEnable = 0;
    r->hfeEnable = 0;
    r->geqEnable = 0;
    r->slcEnable = 0;
    r->m2sEnable = 0;
}

int16_t get16(int32_t feature, int32_t parameter)
{
    return static_cast<int16_t>(gruv_get(gpgruv_state_value, feature, parameter));
}

} // namespace

int32_t harlen_rate_index(int32_t sampleRate)
{
    for (int32_t i = 0; i < 9; ++i)
        if (kRates[i] == sampleRate)
            return i;
    return -1;
}

int32_t harlen_param_mode(const HarlenMobileParams* record, int32_t index)
{
    if (record == nullptr || index < 0 || index >= kHarlenParamModes)
        return 999;
    return *param_mode_slot(const_cast<HarlenMobileParams*>(record), index);
}

// ---------------------------------------------------------------- engine glue

int32_t SetCommonParameter(GruvHandle h, HarlenMobileParams* r)
{
    r->common3 = 0;
    r->common4 = 0;
    r->common5 = 0;
    const int32_t ch = r->channels == 1 ? 1 : 2;
    gruv_set(h, kFeatCommon, 2, ch);
    gruv_set(h, kFeatCommon, 8, ch);
    gruv_set(h, kFeatCommon, 6, r->layout == 1 ? 0 : 1);
    gruv_set(h, kFeatCommon, 3, r->common3);
    gruv_set(h, kFeatCommon, 4, r->common4);
    gruv_set(h, kFeatCommon, 1, r->rateIndex);
    gruv_set(h, kFeatCommon, 5, r->common5);
    gruv_set(h, kFeatCommon, 7, 0);
    return 1;
}

int32_t SetNaturalBassParameter(GruvHandle h, const HarlenMobileParams* r)
{
    gruv_set(h, kFeatRumbler, 0, r->nbEnable);
    gruv_set(h, kFeatRumbler, 1, r->nbCutoff);
    gruv_set(h, kFeatRumbler, 2, r->nbBoost);
    gruv_set(h, kFeatRumbler, 3, r->nbLevel);
    return 1;
}

int32_t SetSoundSpace4HeadphoneParameter(GruvHandle h, const HarlenMobileParams* r)
{
    gruv_set(h, kFeatHeadspace, 0, r->sshEnable);
    gruv_set(h, kFeatHeadspace, 1, r->sshStrength);
    return 1;
}

int32_t SetSoundSpaceExpanderParameter(GruvHandle h, const HarlenMobileParams* r)
{
    gruv_set(h, kFeatStereoWrapper, 0, r->sseEnable);
    gruv_set(h, kFeatStereoWrapper, 1, r->sseParam1);
    gruv_set(h, kFeatStereoWrapper, 2, r->sseParam2);
    return 1;
}

int32_t SetSoundLevelControllerParameter(GruvHandle h, const HarlenMobileParams* r)
{
    gruv_set(h, kFeatLatenight, 0, r->slcEnable);
    gruv_set(h, kFeatLatenight, 1, r->slcLevel);
    gruv_set(h, kFeatLatenight, 2, r->slcParam2);
    return 1;
}

int32_t SetMono2StereoCreatorParameter(GruvHandle h, const HarlenMobileParams* r)
{
    gruv_set(h, kFeatTwoup, 0, r->m2sEnable);
    return 1;
}

int32_t SetMobileSurroundUpmixerParameter(GruvHandle h, const HarlenMobileParams* r)
{
    gruv_set(h, kFeatUpmixer, 0, r->msupEnable);
    return 1;
}

int32_t SetMobileSurroundParameter(GruvHandle h, const HarlenMobileParams* r)
{
    gruv_set(h, kFeatSurround, 0, r->msEnable);
    return 1;
}

int32_t SetFadeParameter(GruvHandle h, const HarlenMobileParams* r)
{
    gruv_set(h, kFeatFade, 0, r->fadeEnable);
    gruv_set(h, kFeatFade, 1, r->fadeParam1);
    gruv_set(h, kFeatFade, 2, r->fadeTime);
    return 1;
}

int32_t SetVolumeParameter(GruvHandle h, const HarlenMobileParams* r)
{
    gruv_set(h, kFeatVolume, 0, r->volumeEnable);
    gruv_set(h, kFeatVolume, 3, r->volumeParam3);
    gruv_set(h, kFeatVolume, 2, r->volumeLevel2);
    gruv_set(h, kFeatVolume, 1, r->volumeLevel1);
    gruv_set(h, kFeatVolume, 4, r->volumeParam4);
    gruv_set(h, kFeatVolume, 5, r->volumeParam5);
    return 1;
}

int32_t SetHighFrequencyEnhancerParameter(GruvHandle h, HarlenMobileParams* r)
{
    // At 22050 Hz and below there is no band left for the enhancer to work in.
    if (r->rateIndex > 3)
        r->hfeEnable = 0;
    gruv_set(h, kFeatSparkler, 0, r->hfeEnable);
    gruv_set(h, kFeatSparkler, 1, r->hfeStrength);
    return 1;
}

int32_t SetGraphicEQParameter(GruvHandle h, HarlenMobileParams* r)
{
    if (r->geqEnable == 1 && r->nbEnable == 1) {
        // Silence the lowest bands so the equaliser does not add to the natural bass boost.
        int16_t* g = r->geqGain;
        switch (r->geqBands) {
        case 2:
            g[0] = 0;
            break;
        case 3:
            g[0] = 0;
            if (r->nbCutoff > 15)
                g[1] = 0;
            break;
        case 4:
            g[0] = 0;
            if (r->nbCutoff > 11)
                g[1] = 0;
            break;
        case 5:
            g[0] = g[1] = 0;
            if (r->nbCutoff > 15)
                g[2] = 0;
            break;
        case 6:
        case 7:
            g[0] = g[1] = 0;
            if (r->nbCutoff > 11)
                g[2] = 0;
            break;
        default:
            break;
        }
    }
    gruv_set(h, kFeatGeq, 0, r->geqEnable);
    gruv_set(h, kFeatGeq, 1, r->geqBands);
    gruv_set(h, kFeatGeq, 2, r->geqPreGain);
    gruv_set(h, kFeatGeq, 3, r->geqParam3);
    for (int32_t b = 0; b < 7; ++b)
        gruv_set(h, kFeatGeq, 4 + b, r->geqGain[b]);
    return 1;
}

int32_t InitHarlenMobile(HarlenMobileParams* r)
{
    if (gpgruv_state_value != nullptr)
        FinishHarlenMobile();
    GruvHandle h = gruv_open();
    if (h == nullptr)
        return 0;
    gpgruv_state_value = h;
    SetCommonParameter(h, r);
    SetNaturalBassParameter(h, r);
    SetSoundSpace4HeadphoneParameter(h, r);
    SetHighFrequencyEnhancerParameter(h, r);
    SetSoundSpaceExpanderParameter(h, r);
    SetMono2StereoCreatorParameter(h, r);
    SetGraphicEQParameter(h, r);
    SetMobileSurroundUpmixerParameter(h, r);
    SetMobileSurroundParameter(h, r);
    SetSoundLevelControllerParameter(h, r);
    SetFadeParameter(h, r);
    SetVolumeParameter(h, r);
    return 1;
}

int32_t FinishHarlenMobile(void)
{
    gruv_close(gpgruv_state_value);
    gpgruv_state_value = nullptr;
    return 1;
}

int32_t ProcessHarlenMobile(HarlenMobileParams* r, int16_t* buffer, int16_t* scratch)
{
    GruvHandle h = gpgruv_state_value;
    if (h == nullptr || buffer == nullptr)
        return 0;
    SetCommonParameter(h, r);
    const int32_t frames = r->frames;
    if (frames <= 0 || frames > kHarlenMaxFrames)
        return 0;
    if (r->channels == 1) {
        int16_t* copy = scratch != nullptr ? scratch : gHarlenMonoScratch;
        std::memcpy(copy, buffer, sizeof(int16_t) * static_cast<size_t>(frames));
        gruv_process(h, copy, buffer, frames);
    } else {
        gruv_process(h, buffer, buffer, frames);
    }
    return 1;
}

int32_t GetHM_Parameter(HarlenMobileParams* r)
{
    if (gpgruv_state_value == nullptr || r == nullptr)
        return 0;
    r->msupEnable = get16(kFeatUpmixer, 0);
    r->msEnable = get16(kFeatSurround, 0);
    r->nbEnable = get16(kFeatRumbler, 0);
    r->nbCutoff = get16(kFeatRumbler, 1);
    r->nbBoost = get16(kFeatRumbler, 2);
    r->nbLevel = get16(kFeatRumbler, 3);
    r->sshEnable = get16(kFeatHeadspace, 0);
    r->sshStrength = get16(kFeatHeadspace, 1);
    r->sseEnable = get16(kFeatStereoWrapper, 0);
    r->sseParam1 = get16(kFeatStereoWrapper, 1);
    r->sseParam2 = get16(kFeatStereoWrapper, 2);
    r->hfeEnable = get16(kFeatSparkler, 0);
    r->hfeStrength = get16(kFeatSparkler, 1);
    r->geqEnable = get16(kFeatGeq, 0);
    r->geqBands = get16(kFeatGeq, 1);
    r->geqPreGain = get16(kFeatGeq, 2);
    r->geqParam3 = get16(kFeatGeq, 3);
    for (int32_t b = 0; b < 7; ++b)
        r->geqGain[b] = get16(kFeatGeq, 4 + b);
    r->slcEnable = get16(kFeatLatenight, 0);
    r->slcLevel = get16(kFeatLatenight, 1);
    r->slcParam2 = get16(kFeatLatenight, 2);
    r->m2sEnable = get16(kFeatTwoup, 0);
    r->volumeEnable = get16(kFeatVolume, 0);
    r->volumeLevel1 = get16(kFeatVolume, 1);
    r->volumeLevel2 = get16(kFeatVolume, 2);
    r->volumeParam3 = get16(kFeatVolume, 3);
    r->volumeParam4 = get16(kFeatVolume, 4);
    r->volumeParam5 = get16(kFeatVolume, 5);
    r->fadeEnable = get16(kFeatFade, 0);
    r->fadeParam1 = get16(kFeatFade, 1);
    r->fadeTime = get16(kFeatFade, 2);
    r->rateIndex = get16(kFeatCommon, 1);
    r->channels = get16(kFeatCommon, 2);
    r->outputChannels = get16(kFeatCommon, 8);
    r->common3 = get16(kFeatCommon, 3);
    r->common4 = get16(kFeatCommon, 4);
    r->common5 = get16(kFeatCommon, 5);
    r->layout = get16(kFeatCommon, 6);
    return 1;
}

// ---------------------------------------------------------------- plug-in operations

extern "C" {

int32_t vexaApi_InitParams_Harlen(VexaSetConfig* config)
{
    if (config == nullptr)
        return 0;
    gHarlen_Info.config = config;
    HarlenMobileParams& r = gHarlen_Info.params;
    r.device = config->device;
    r.layout = config->layout;
    r.channels = static_cast<int16_t>(config->channels);
    r.content = config->content;
    const int32_t rate = harlen_rate_index(config->sampleRate);
    if (rate < 0)
        return 0;
    r.rateIndex = rate;
    return 1;
}

int32_t vexaApi_Init_Harlen(void) { return InitHarlenMobile(&gHarlen_Info.params); }

int32_t vexaApi_ProcessParams_Harlen(VexaSetConfig* config, int32_t subEffect, int32_t frames)
{
    if (config != nullptr) {
        gHarlen_Info.config = config;
        gHarlen_Info.params.device = config->device;
    }
    gHarlen_Info.params.frames = frames;
    gHarlen_Info.frames = frames;
    gHarlen_Info.effectMode = subEffect == 1 ? 1 : 99;
    VEXA_Harlen_SetEffectMode(gHarlen_Info.effectMode);
    return 1;
}

int32_t vexaApi_Process_Harlen(int16_t* buffer, int16_t* scratch)
{
    const int32_t frames = gHarlen_Info.frames;
    if (scratch != nullptr && frames > 0 && frames <= kHarlenMaxFrames)
        std::memset(scratch, 0, static_cast<size_t>(frames) * 4);
    ProcessHarlenMobile(&gHarlen_Info.params, buffer, scratch);
    GetHM_Parameter(&gHarlen_Info.readBack);
    return 1;
}

int32_t vexaApi_DeInit_Harlen(void)
{
    FinishHarlenMobile();
    return 1;
}

int32_t vexaApi_SetParams_Harlen(int32_t slot)
{
    // The snapshot table has 12 slots; anything else would write past it.
    if (slot < 0 || slot >= kHarlenSnapshots)
        return -1;
    for (int32_t i = 0; i < kHarlenParamModes; ++i)
        gHarlen_Info.snapshot[slot][i]
            = static_cast<int16_t>(harlen_param_mode(&gHarlen_Info.params, i));
    return slot;
}

VexaApi_Func* vexaApi_Harlen_PlugIn(void)
{
    gHarlen_Func.InitParams = vexaApi_InitParams_Harlen;
    gHarlen_Func.Init = vexaApi_Init_Harlen;
    gHarlen_Func.ProcessParams = vexaApi_ProcessParams_Harlen;
    gHarlen_Func.Process = vexaApi_Process_Harlen;
    gHarlen_Func.DeInit = vexaApi_DeInit_Harlen;
    gHarlen_Func.SetParams = vexaApi_SetParams_Harlen;
    return &gHarlen_Func;
}

// ---------------------------------------------------------------- host control API

int32_t vexaApi_GetHarlenParamMode(int32_t index)
{
    return harlen_param_mode(&gHarlen_Info.params, index);
}
int32_t vexaApiHarlen_GetHarlenParamMode(int32_t index)
{
    return harlen_param_mode(&gHarlen_Info.params, index);
}

int32_t vexaApiHarlen_SetHM(void)
{
    GruvHandle h = gpgruv_state_value;
    HarlenMobileParams* r = &gHarlen_Info.params;
    SetHighFrequencyEnhancerParameter(h, r);
    SetSoundSpaceExpanderParameter(h, r);
    SetSoundSpace4HeadphoneParameter(h, r);
    SetMobileSurroundParameter(h, r);
    SetMobileSurroundUpmixerParameter(h, r);
    SetSoundLevelControllerParameter(h, r);
    SetGraphicEQParameter(h, r);
    SetNaturalBassParameter(h, r);
    SetMono2StereoCreatorParameter(h, r);
    SetVolumeParameter(h, r);
    SetFadeParameter(h, r);
    return 1;
}

int32_t vexaApiHarlen_DisableHMEffects(void)
{
    clear_effect_enables(&gHarlen_Info.params);
    return 1;
}

int32_t vexaApiHarlen_DisableHMAllFeatures(void)
{
    clear_effect_enables(&gHarlen_Info.params);
    gHarlen_Info.params.volumeEnable = 0;
    gHarlen_Info.params.fadeEnable = 0;
    return 1;
}

int32_t VEXA_Harlen_MapEffects(int32_t subEffect)
{
    gHarlen_Info.effectMode = subEffect == 1 ? 1 : 99;
    return subEffect == 1 ? 1 : 0;
}

int32_t VEXA_Harlen_SetHarlenExtVolume(int32_t a, int32_t b)
{
    const int32_t am = ((a % 256) + 256) % 256;
    const int32_t bm = ((b % 256) + 256) % 256;
    if (am < bm)
        return 0;
    const int32_t level = 4 * (am - bm);
    gHarlen_Info.params.volumeLevel2 = static_cast<int16_t>(level > 255 ? 255 : level);
    gHarlen_Info.params.volumeParam3 = 1;
    SetVolumeParameter(gpgruv_state_value, &gHarlen_Info.params);
    return 1;
}

int32_t VEXA_Harlen_SetEffectMode(int32_t mode)
{
    if (mode != 1)
        return 0;
    HarlenMobileParams* r = &gHarlen_Info.params;
    clear_effect_enables(r);
    Harlen_GetHarlenDefaultPresetEQParams(r, 1);
    vexaApiHarlen_SetHM();
    return 1;
}

} // extern "C"
