// Opens ALSA's null PCM for capture from a config string, the way the HAL would open a real
// card, and sets the hardware parameters the HAL would choose.
#include "null_pcm.h"

#include <cstring>

namespace {

const char kConfig[] = "pcm.acoustics_null { type null }\n";

int loadConfig(snd_config_t** top)
{
    int err = snd_config_top(top);
    if (err < 0)
        return err;
    snd_input_t* in = nullptr;
    err = snd_input_buffer_open(&in, kConfig, strlen(kConfig));
    if (err >= 0) {
        err = snd_config_load(*top, in);
        snd_input_close(in);
    }
    if (err < 0)
        snd_config_delete(*top);
    return err;
}

int setParams(snd_pcm_t* pcm, snd_pcm_format_t format, unsigned channels, unsigned rate)
{
    snd_pcm_hw_params_t* params = nullptr;
    int err = snd_pcm_hw_params_malloc(&params);
    if (err < 0)
        return err;
    if ((err = snd_pcm_hw_params_any(pcm, params)) >= 0
        && (err = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED)) >= 0
        && (err = snd_pcm_hw_params_set_format(pcm, params, format)) >= 0
        && (err = snd_pcm_hw_params_set_channels(pcm, params, channels)) >= 0
        && (err = snd_pcm_hw_params_set_rate(pcm, params, rate, 0)) >= 0) {
        err = snd_pcm_hw_params(pcm, params);
    }
    snd_pcm_hw_params_free(params);
    return err;
}

} // namespace

int null_pcm_open_capture(
    snd_pcm_t** pcm, snd_pcm_format_t format, unsigned channels, unsigned rate)
{
    snd_config_t* top = nullptr;
    int err = loadConfig(&top);
    if (err < 0)
        return err;
    snd_pcm_t* opened = nullptr;
    err = snd_pcm_open_lconf(&opened, "acoustics_null", SND_PCM_STREAM_CAPTURE, 0, top);
    snd_config_delete(top);
    if (err < 0)
        return err;
    err = setParams(opened, format, channels, rate);
    if (err < 0) {
        snd_pcm_close(opened);
        return err;
    }
    *pcm = opened;
    return 0;
}
