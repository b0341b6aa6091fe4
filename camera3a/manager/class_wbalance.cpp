// White-balance class: fills the white-balance input from the AEWB statistics, the image-pipe
// states and settings, runs the algorithm and writes the previewer's white-balance gains,
// digital gain, matrices and the colour temperature.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fw_manager.h"
#include "fw_utils.h"
#include "zqt_dbg.h"
#include "zjx/base/fd.h"

ZQT_DBG_VARIABLE(clsawb, "clsawb", "Framework class - AWB", 0x7);

namespace {

int g_raw_dump_number = 0;

void write_raw_dump(const hat_stat_buffer& d)
{
    char name[64];
    snprintf(name, sizeof(name), "/tmp/aewb_%03d.h3a", g_raw_dump_number++);
    zqt_dbg_print(ZQT_PRIO_INFO, "Writing file: %s\n", name);
    const zjx::unique_fd fd(open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd < 0)
        return;
    ssize_t w = write(fd.get(), d.buffer, d.size);
    (void)w;
}

void hex_dump(const uint8_t* p)
{
    for (int line = 0; line < 16; ++line) {
        char text[128];
        int n = snprintf(text, sizeof(text), "%s:%08X:", "class_wbalance_process",
            unsigned(uintptr_t(p + 16 * line)));
        for (int i = 0; i < 16 && n < int(sizeof(text)) - 4; ++i)
            n += snprintf(text + n, sizeof(text) - size_t(n), " %02X", p[16 * line + i]);
        FILE* saved = stddbg;
        stddbg = nullptr; // to the platform log even with a debug file
        zqt_dbg_print(ZQT_PRIO_ERROR, "%s\n", text);
        stddbg = saved;
    }
}

} // namespace

void class_wbalance_initialize(fw_class_wbalance* c)
{
    if (!c)
        return;
    memset(&c->control, 0, sizeof(c->control));
    memset(&c->in, 0, sizeof(c->in));
    memset(&c->out, 0, sizeof(c->out));
    c->control.debug_level = 1;
    c->in.sensor_again = uint32_t(ratio_to_ev_tenths(1, 256));
    c->in.sensor_shutter = 20000;
    c->in.dgain = 256;
    c->out.result_valid = 0;
    c->state = FW_CLASS_STOPPED;
}

void class_wbalance_prepare_input(fw_class_wbalance* c, const hat_ipipe_states*,
    const hat_ipipe_settings* settings, const fw_general_settings*)
{
    if (!c || !settings)
        return;
    const hat_h3a_aewb_config& a = settings->h3a.aewb;
    uint32_t step = uint32_t(a.subsample_hor_inc) * a.subsample_ver_inc;
    // Never configured: no pixels per paxel rather than a division by zero.
    c->in.pix_in_win = step ? (uint32_t(a.win_width) * a.win_height) / step : 0;
    c->in.win_count_h = a.hor_win_count;
    c->in.win_count_v = a.ver_win_count;
}

int class_wbalance_configure(fw_class_wbalance* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general)
{
    if (!c || !states || !settings || !general || !c->ops.control) {
        ZQT_ERR(clsawb_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    ZQT_MSG(clsawb_level, "%4d:%s: AWB configure:\n");
    ZQT_MSG(clsawb_level, "%4d:%s:     mode:          %d\n", int(c->control.mode));
    ZQT_MSG(clsawb_level, "%4d:%s:     control:       %d\n", int(c->control.control));
    ZQT_MSG(clsawb_level, "%4d:%s:     calculation:   %d\n", int(c->control.calculation));
    ZQT_MSG(clsawb_level, "%4d:%s:     color temp.:   %d\n", int(c->control.color_temp));
    ZQT_MSG(clsawb_level, "%4d:%s:     flash light:   %d\n", int(c->control.flash_light));
    ZQT_MSG(clsawb_level, "%4d:%s:     debug level:   %d\n", int(c->control.debug_level));
    return c->ops.control(c->ops.handle, &c->control);
}

int class_wbalance_enable(fw_class_wbalance* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general)
{
    if (!c || !states || !settings || !general) {
        ZQT_ERR(clsawb_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    c->control.control = 0;
    class_wbalance_prepare_input(c, states, settings, general);
    int r = class_wbalance_configure(c, states, settings, general);
    c->state = FW_CLASS_STARTED;
    return r;
}

int class_wbalance_disable(fw_class_wbalance* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general)
{
    if (!c || !states || !settings || !general) {
        ZQT_ERR(clsawb_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    c->control.control = 1;
    int r = class_wbalance_configure(c, states, settings, general);
    c->state = FW_CLASS_STOPPED;
    return r;
}

int class_wbalance_process(fw_class_wbalance* c, const hat_ipipe_states* states,
    hat_ipipe_settings* settings, const fw_general_settings* general)
{
    if (!c || !states || !settings || !general || !c->ops.process || !c->ops.slot[0]) {
        ZQT_ERR(clsawb_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    const hat_stat_buffer& d = states->stat[0];
    const auto* buffer = static_cast<const uint8_t*>(d.buffer);
    if ((clsawb_level & ZQT_DBG_LAYER(2)) && d.update && buffer)
        write_raw_dump(d);
    if ((clsawb_level & ZQT_DBG_LAYER(1)) && buffer && d.size >= 256)
        hex_dump(buffer);
    if (buffer) {
        uint32_t n = c->in.win_count_h * c->in.win_count_v;
        c->in.h3a = buffer;
        c->in.h3a_last = buffer + (n / 8) * 144;
        c->in.h3a_end = c->in.h3a_last + (n % 8) * 16;
        c->in.h3a_size = d.size;
    } else {
        c->in.h3a = c->in.h3a_last = c->in.h3a_end = nullptr;
        c->in.h3a_size = 0;
    }
    c->in.frame_index = d.frame;
    c->in.time[0] = d.time[0];
    c->in.time[1] = d.time[1];
    c->in.sensor_shutter = states->sensor_mode.exposure;
    c->in.sensor_again = states->sensor_mode.gain;
    c->in.dgain = settings->prev.wbal.dgain;
    c->out.tone_table = settings->prev.gtable.green;

    auto& prev = settings->prev;
    prev.csc.update = 0;
    prev.rgb2rgb.update = 0;
    memcpy(c->out.aux_values, prev.csc.matrix, sizeof(prev.csc.matrix));
    memcpy(c->out.aux_values + 9, prev.csc.offset, sizeof(prev.csc.offset));
    memcpy(c->out.ccm, prev.rgb2rgb.matrix, sizeof(prev.rgb2rgb.matrix));
    memcpy(c->out.ccm_offsets, prev.rgb2rgb.offset, sizeof(prev.rgb2rgb.offset));
    class_wbalance_prepare_input(c, states, settings, general);

    int r = c->ops.process(c->ops.handle, &c->in, &c->out);
    if (c->out.ccm_valid) {
        prev.rgb2rgb.update = 1;
        memcpy(prev.rgb2rgb.matrix, c->out.ccm, sizeof(prev.rgb2rgb.matrix));
        memcpy(prev.rgb2rgb.offset, c->out.ccm_offsets, sizeof(prev.rgb2rgb.offset));
    }
    if (c->out.aux_flag) {
        prev.csc.update = 1;
        memcpy(prev.csc.matrix, c->out.aux_values, sizeof(prev.csc.matrix));
        memcpy(prev.csc.offset, c->out.aux_values + 9, sizeof(prev.csc.offset));
    }
    prev.wbal.update = uint8_t(prev.wbal.update + 1);
    for (int i = 0; i < 4; ++i)
        prev.wbal.coef[i] = wbal_gain_q8_to_coef(uint16_t(c->out.gain[i]));
    prev.wbal.dgain = wbal_dgain_clamp(uint16_t(c->out.dgain > 0xFFFF ? 0xFFFF : c->out.dgain));
    if (c->out.kelvins)
        settings->colour_temperature = c->out.kelvins;
    c->state = c->out.result_valid ? FW_CLASS_CONVERGED : FW_CLASS_RUNNING;
    r += reinterpret_cast<fw_algo_status_fn>(c->ops.slot[0])(c->ops.handle, &c->status);
    if (c->control.control == 0)
        c->in.faces_update = 0;
    ZQT_LAYER(clsawb_level, 0,
        "%4d:%s: AWB process: G0=%f G1=%f G2=%f G3=%f Digital=%f Temperature %d (%d) K\n",
        c->out.gain[0] / 256.0, c->out.gain[1] / 256.0, c->out.gain[2] / 256.0,
        c->out.gain[3] / 256.0, c->out.dgain / 256.0, int(c->out.kelvins), int(c->out.awb_idx));
    return r;
}
