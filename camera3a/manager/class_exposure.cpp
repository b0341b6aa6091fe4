// The exposure class: fills the AE frame input from the AEWB statistics, the image-pipe states
// and the current settings, runs the AE module through its record and writes its result into
// the image-pipe settings (sensor exposure time and analogue gain, previewer digital gain).
#include <cstring>

#include "fw_manager.h"
#include "fw_utils.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(clsae, "clsae", "Framework class - Exposure", 0x7);

namespace {

int control(fw_class_exposure* c)
{
    if (!c->ops.control)
        return -1;
    int r = c->ops.control(c->ops.handle, &c->control);
    c->control.load_default = 0;
    return r;
}

} // namespace

void class_exposure_initialize(fw_class_exposure* c)
{
    if (!c)
        return;
    memset(&c->control, 0, sizeof(c->control));
    memset(&c->in, 0, sizeof(c->in));
    memset(&c->out, 0, sizeof(c->out));
    c->in.again = uint32_t(ratio_to_ev_tenths(1, 256));
    c->in.shutter = 20000;
    c->in.aperture = 1;
    c->in.dgain = 256;
    for (uint32_t& g : c->in.wb_gain)
        g = 32;
    c->control.ctrl_mode = AE_CTRL_MODE_NORMAL;
    c->control.calc_mode = AE_CALC_MODE_PREVIEW;
    c->control.exp_mode = AE_EXP_MODE_AUTO;
    c->control.view_mode = AE_VIEW_MODE_CAP;
    c->control.mains_frequency = 3;
    c->control.again = -1;
    c->state = FW_CLASS_STOPPED;
}

int class_exposure_configure(fw_class_exposure* c, const hat_ipipe_states* states,
    const hat_ipipe_settings*, const fw_general_settings* general)
{
    if (!c || !states) {
        ZQT_ERR(clsae_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    if (general) {
        if (general->vf_mode == 0)
            c->control.view_mode = AE_VIEW_MODE_CAP;
        else if (general->vf_mode == 1)
            c->control.view_mode = AE_VIEW_MODE_VID;
    }
    const hat_sensor_params& s = states->sensor_info;
    c->control.full[0] = s.full_left;
    c->control.full[1] = s.full_top;
    c->control.full[2] = s.full_width;
    c->control.full[3] = s.full_height;
    c->control.active[0] = s.active_left;
    c->control.active[1] = s.active_top;
    c->control.active[2] = s.active_width;
    c->control.active[3] = s.active_height;
    c->control.sensitivity = s.sensitivity;
    c->control.pixel_clock = uint32_t(s.pixel_clock);
    ZQT_MSG(clsae_level, "%4d:%s: Exposure configure:\n");
    return control(c);
}

int class_exposure_update_frequency(fw_class_exposure* c, uint32_t value)
{
    if (!c) {
        ZQT_ERR(clsae_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    c->control.mains_frequency = value;
    return control(c);
}

int class_exposure_enable(fw_class_exposure* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general)
{
    if (!c || !states || !settings || !general) {
        ZQT_ERR(clsae_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    c->control.ctrl_mode = AE_CTRL_MODE_NORMAL;
    int r = class_exposure_configure(c, states, settings, general);
    c->state = FW_CLASS_STARTED;
    return r;
}

int class_exposure_disable(
    fw_class_exposure* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings)
{
    if (!c || !states || !settings) {
        ZQT_ERR(clsae_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    c->control.ctrl_mode = AE_CTRL_MODE_SUSPEND;
    int r = class_exposure_configure(c, states, settings, nullptr);
    c->state = FW_CLASS_STOPPED;
    return r;
}

void class_exposure_prepare_input(
    fw_class_exposure* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings)
{
    if (!c || !states || !settings)
        return;
    const hat_h3a_aewb_config& a = settings->h3a.aewb;
    uint32_t step = uint32_t(a.subsample_hor_inc) * a.subsample_ver_inc;
    // Never configured (no subsampling step yet): no pixels per paxel rather than a division.
    c->in.pix_in_win = step ? (uint32_t(a.win_width) * a.win_height) / step : 0;
    c->in.win_count_h = a.hor_win_count;
    c->in.win_count_v = a.ver_win_count;
    const hat_stat_buffer& d = states->stat[0];
    const uint32_t n = c->in.win_count_h * c->in.win_count_v;
    // A buffer that does not hold the configured grid is not read: no statistics this frame.
    const uint64_t needed = uint64_t(n / 8) * 144 + uint64_t(n % 8) * 16;
    if (d.buffer && d.update && needed <= d.size) {
        const uint8_t* base = static_cast<const uint8_t*>(d.buffer);
        c->in.h3a = base;
        c->in.h3a_last = base + (n / 8) * 144;
        c->in.h3a_end = c->in.h3a_last + (n % 8) * 16;
    } else {
        c->in.h3a = c->in.h3a_last = c->in.h3a_end = nullptr;
    }
    c->in.time[0] = d.time[0];
    c->in.time[1] = d.time[1];
    c->in.shutter = states->sensor_mode.exposure;
    c->in.frame_index = d.frame;
    c->in.aperture = 0;
    c->in.again = states->sensor_mode.gain;
    c->in.dgain = wbal_dgain_to_q8(settings->prev.wbal.dgain);
    for (int i = 0; i < 4; ++i)
        c->in.wb_gain[i] = wbal_coef_to_gain_q8(settings->prev.wbal.coef[i]);
    ZQT_LAYER(clsae_level, 1,
        "%4d:%s: AE Prepare Input: pix_in_win=%u windows=%ux%u Shutter=%u AGain=%u DGain=%u "
        "Frame=%u\n",
        c->in.pix_in_win, c->in.win_count_h, c->in.win_count_v, c->in.shutter, c->in.again,
        c->in.dgain, c->in.frame_index);
}

void class_exposure_prepare_output(
    fw_class_exposure* c, const hat_ipipe_states*, hat_ipipe_settings* settings)
{
    if (!c || !settings)
        return;
    if (c->control.ctrl_mode == AE_CTRL_MODE_NORMAL)
        c->in.faces.update = 0;
    settings->sensor.gain = uint16_t(c->out.again);
    settings->prev.wbal.dgain = wbal_dgain_clamp(uint16_t((c->in.dgain * c->out.dgain) >> 8));
    settings->prev.wbal.update = uint8_t(settings->prev.wbal.update + 1);
    settings->sensor.exposure = c->out.shutter;
    settings->sensor.update = uint8_t(settings->sensor.update + 1);
}

int class_exposure_process(
    fw_class_exposure* c, const hat_ipipe_states* states, hat_ipipe_settings* settings)
{
    if (!c || !states || !settings || !c->ops.process || !c->ops.slot[2]) {
        ZQT_ERR(clsae_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    class_exposure_prepare_input(c, states, settings);
    int r = c->ops.process(c->ops.handle, &c->in, &c->out);
    class_exposure_prepare_output(c, states, settings);
    r += reinterpret_cast<fw_algo_status_fn>(c->ops.slot[2])(c->ops.handle, &c->status);
    c->state = c->out.converged ? FW_CLASS_CONVERGED : FW_CLASS_RUNNING;
    ZQT_LAYER(clsae_level, 0,
        "%4d:%s: AE process: IN:%6dus/%2d/%d.%-2d/%d  OUT:%6dus/%6dus/%2d/%d.%-2d/%d/%d/%d/%d/%d\n",
        int(c->in.shutter), int(c->in.again), int(c->in.dgain >> 8), int(c->in.dgain & 0xFF),
        int(c->in.aperture), int(c->out.shutter), int(c->out.shutter_cap), int(c->out.again),
        int(c->out.dgain >> 8), int(c->out.dgain & 0xFF), int(c->out.aperture),
        int(c->out.assist_required), int(c->out.converged), int(c->out.texp),
        int(c->out.ave_y_level));
    return r;
}
