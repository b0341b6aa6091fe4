// The capture PCM the simulated HAL hands to the acoustics module: ALSA's null PCM, defined in a
// private config tree so that no card and no system configuration is needed. It captures zeros
// as fast as it is read.
#ifndef ZJX_ACOUSTICS_SIM_NULL_PCM_H
#define ZJX_ACOUSTICS_SIM_NULL_PCM_H

#include <alsa/asoundlib.h>

// Opens the null capture PCM with interleaved access in the given format; 0 or a negative
// ALSA error, *pcm set only on success.
[[nodiscard]] int null_pcm_open_capture(
    snd_pcm_t** pcm, snd_pcm_format_t format, unsigned channels, unsigned rate);

#endif
