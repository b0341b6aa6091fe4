// Fixed presets of the surround and equaliser plug-in. Device columns are speaker,
// headphone, Bluetooth and external speaker (devices 1..4); tables of features a device
// does not use are absent, and every table not written here is zero.
#include "harlen_presets.h"

namespace {

enum : int32_t { kMusic = 1, kMovie = 2 };
enum : int32_t { kSpeaker = 1, kHeadphone = 2, kBluetooth = 3, kExtSpeaker = 4 };

// 7-band equaliser gains by device (speaker, headphone, Bluetooth, external speaker).
const int16_t GEQ_7Band_Music_params[4][7] = {{0, 0, 0, 0, -6, 2, -14}, {0, 0, 0, 0, 8, 20, 4},
    {0, 0, 0, 0, 8, 20, 4}, {0, 0, 0, 0, 0, 0, 0}};
const int16_t GEQ_7Band_Movie_params[4][7] = {{0, 0, 0, 0, -6, 2, -14}, {0, 0, 0, 0, 12, 20, 0},
    {0, 0, 0, 0, 12, 20, 0}, {0, 0, 0, 0, 0, 0, 0}};
// Tables of 3 to 6 bands are all zero for every content and device.
const int16_t GEQ_Zero_params[7] = {0, 0, 0, 0, 0, 0, 0};

// Natural bass: enable, cutoff, boost, level.
const int16_t NB_params_Music_LIGHT[4][4]
    = {{1, 21, 6, 2}, {1, 5, 4, 1}, {1, 5, 4, 1}, {0, 0, 0, 0}};
const int16_t NB_params_Movie_LIGHT[4][4]
    = {{1, 21, 6, 2}, {1, 5, 6, 1}, {1, 5, 6, 1}, {0, 0, 0, 0}};
// High frequency enhancer: enable, strength (same for music and movie).
const int16_t HFE_params_LIGHT[4][2] = {{1, 1}, {1, 1}, {1, 1}, {0, 0}};
// Sound space for headphones (music, headphone and Bluetooth only): enable, strength.
const int16_t SSH_params_Music_LIGHT[2] = {1, 4};
// Upmixer and mobile surround (movie, headphone and Bluetooth only).
const int16_t MSUP_params_Movie_LIGHT = 1;
const int16_t MS_params_Movie_LIGHT = 1;
// Sound space expander (external speaker) and sound level controller: all zero.
const int16_t SSE_params_LIGHT_EXTSPK[3] = {0, 0, 0};
const int16_t SLC_params_LIGHT[3] = {0, 0, 0};

int32_t equaliser_preset(HarlenMobileParams* r, const int16_t (*seven)[7])
{
    r->geqEnable = 1;
    switch (r->device) {
    case kSpeaker:
        r->geqBands = 7;
        r->geqPreGain = -6;
        r->geqParam3 = 24;
        break;
    case kExtSpeaker:
        break; // keeps the band count, pre-gain and cap it had
    default:
        r->geqBands = 7;
        r->geqPreGain = 0;
        r->geqParam3 = 24;
        break;
    }
    if (r->geqBands < 3 || r->geqBands > 7)
        return 0;
    if (r->device < kSpeaker || r->device > kExtSpeaker)
        return 1;
    const int16_t* gains = r->geqBands == 7 ? seven[r->device - 1] : GEQ_Zero_params;
    for (int32_t b = 0; b < r->geqBands; ++b)
        r->geqGain[b] = gains[b];
    return 1;
}

void set_nb(HarlenMobileParams* r, const int16_t* v)
{
    r->nbEnable = v[0];
    r->nbCutoff = v[1];
    r->nbBoost = v[2];
    r->nbLevel = v[3];
}
void set_hfe(HarlenMobileParams* r, const int16_t* v)
{
    r->hfeEnable = v[0];
    r->hfeStrength = v[1];
}
void set_slc(HarlenMobileParams* r)
{
    r->slcEnable = SLC_params_LIGHT[0];
    r->slcLevel = SLC_params_LIGHT[1];
    r->slcParam2 = SLC_params_LIGHT[2];
}

int32_t feature_preset(HarlenMobileParams* r, int32_t content)
{
    const int16_t(*nb)[4] = content == kMusic ? NB_params_Music_LIGHT : NB_params_Movie_LIGHT;
    const bool mono = r->channels == 1;
    r->m2sEnable = 0;
    switch (r->device) {
    case kSpeaker:
        set_hfe(r, HFE_params_LIGHT[0]);
        set_slc(r);
        set_nb(r, nb[0]);
        if (mono)
            r->sseEnable = 0;
        return 1;
    case kHeadphone:
    case kBluetooth:
        set_hfe(r, HFE_params_LIGHT[r->device - 1]);
        set_slc(r);
        set_nb(r, nb[r->device - 1]);
        if (content == kMusic) {
            r->sshEnable = SSH_params_Music_LIGHT[0];
            r->sshStrength = SSH_params_Music_LIGHT[1];
            if (mono)
                r->sshEnable = 0;
        } else {
            r->msupEnable = MSUP_params_Movie_LIGHT;
            r->msEnable = MS_params_Movie_LIGHT;
            if (mono)
                r->msEnable = 0;
        }
        return 1;
    case kExtSpeaker:
        set_hfe(r, HFE_params_LIGHT[3]);
        r->sseEnable = SSE_params_LIGHT_EXTSPK[0];
        r->sseParam1 = SSE_params_LIGHT_EXTSPK[1];
        r->sseParam2 = SSE_params_LIGHT_EXTSPK[2];
        set_slc(r);
        set_nb(r, nb[3]);
        if (mono)
            r->sseEnable = 0;
        return 1;
    default:
        return 0;
    }
}

} // namespace

int32_t Harlen_GetMusicPresetEQParams(HarlenMobileParams* r)
{
    if (r == nullptr || r->content != kMusic)
        return 0;
    return equaliser_preset(r, GEQ_7Band_Music_params);
}

int32_t Harlen_GetVideoPresetEQParams(HarlenMobileParams* r)
{
    if (r == nullptr || r->content != kMovie)
        return 0;
    return equaliser_preset(r, GEQ_7Band_Movie_params);
}

int32_t Harlen_SetHarlenMobileMusicPreset(HarlenMobileParams* r)
{
    if (r == nullptr || r->content != kMusic)
        return 0;
    return feature_preset(r, kMusic);
}

int32_t Harlen_SetHarlenMobileVideoPreset(HarlenMobileParams* r)
{
    if (r == nullptr || r->content != kMovie)
        return 0;
    return feature_preset(r, kMovie);
}

int32_t Harlen_GetHarlenDefaultPresetEQParams(HarlenMobileParams* r, int32_t)
{
    if (r == nullptr)
        return 0;
    if (r->content == kMusic) {
        const int32_t eq = Harlen_GetMusicPresetEQParams(r);
        return Harlen_SetHarlenMobileMusicPreset(r) & eq;
    }
    if (r->content == kMovie) {
        const int32_t eq = Harlen_GetVideoPresetEQParams(r);
        return Harlen_SetHarlenMobileVideoPreset(r) & eq;
    }
    return 0;
}
