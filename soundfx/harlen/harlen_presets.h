// Fixed presets of the surround and equaliser plug-in, chosen by content type (music or
// movie) and output device: the equaliser tables and the per-feature preset tables.
#pragma once

#include <cstdint>

#include "harlen_plugin.h"

int32_t Harlen_GetHarlenDefaultPresetEQParams(HarlenMobileParams* record, int32_t preset);
int32_t Harlen_GetMusicPresetEQParams(HarlenMobileParams* record);
int32_t Harlen_GetVideoPresetEQParams(HarlenMobileParams* record);
int32_t Harlen_SetHarlenMobileMusicPreset(HarlenMobileParams* record);
int32_t Harlen_SetHarlenMobileVideoPreset(HarlenMobileParams* record);
