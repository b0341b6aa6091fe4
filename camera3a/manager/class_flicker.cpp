// Flicker class: on the frames the manager gives to flicker detection it configures the
// flicker module at the start of each sequence, hands it the AEWB statistics with the sensor
// exposure they were taken with, and writes the test exposure it asks for into the sensor
// settings.
#include <cstring>

#include "fw_manager.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(clsflicker, "clsflicker", "Framework class - Flicker", 0x7);

void class_flicker_initialize(fw_class_flicker* c)
{
    if (!c) {
        ZQT_ERR(clsflicker_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return;
    }
    memset(&c->control, 0, sizeof(c->control));
    c->countdown = 0;
}

void class_flicker_init_config(fw_class_flicker* c)
{
    if (!c) {
        ZQT_ERR(clsflicker_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return;
    }
    memset(&c->control, 0, sizeof(c->control));
    memset(&c->status, 0, sizeof(c->status));
}

int class_process_flicker_detection(
    fw_class_flicker* c, const hat_ipipe_states* states, hat_ipipe_settings* settings)
{
    if (!c || !states || !settings || !c->ops.control || !c->ops.process || !c->ops.slot[3]) {
        ZQT_ERR(clsflicker_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    const hat_h3a_aewb_config& a = settings->h3a.aewb;
    int32_t step = int32_t(a.subsample_hor_inc) * int32_t(a.subsample_ver_inc);
    c->in.pix_in_win = step ? uint32_t((int32_t(a.win_width) * int32_t(a.win_height)) / step) : 0;
    c->in.win_count_h = a.hor_win_count;
    c->in.win_count_v = a.ver_win_count;
    c->control.window_height = a.win_height;
    if (c->status.frame_count == 0) {
        c->control.exposure = settings->sensor.exposure;
        c->control.gain = settings->sensor.gain;
        uint32_t clock_khz = uint32_t(states->sensor_info.pixel_clock) / 1000;
        c->control.row_time = clock_khz
            ? ((25600000u / clock_khz) * uint32_t(states->sensor_info.full_width)) >> 8
            : 0;
        if (c->ops.control(c->ops.handle, &c->control) != 0) {
            ZQT_ERR(clsflicker_level, "%4d:%s: Can't configure flicker detection\n");
            return -1;
        }
    }
    const hat_stat_buffer& d = states->stat[0];
    uint32_t n = (c->in.win_count_h * c->in.win_count_v) & 0xFFFF;
    const auto* buffer = static_cast<const uint8_t*>(d.buffer);
    c->in.h3a = buffer;
    c->in.h3a_last = buffer ? buffer + (n / 8) * 144 : nullptr;
    c->in.h3a_end = buffer ? c->in.h3a_last + (n % 8) * 16 : nullptr;
    c->in.h3a_size = buffer ? d.size : 0;
    c->in.exposure = states->sensor_mode.exposure;
    c->in.gain = states->sensor_mode.gain;
    (void)c->ops.process(c->ops.handle, &c->in, &c->out);
    (void)reinterpret_cast<fw_algo_status_fn>(c->ops.slot[3])(c->ops.handle, &c->status);
    if (c->status.result == FLICKER_50HZ)
        ZQT_FUNC(clsflicker_level, "%4d:%s: auto flicker detected 50Hz\n");
    else if (c->status.result == FLICKER_60HZ)
        ZQT_FUNC(clsflicker_level, "%4d:%s: auto flicker detected 60Hz\n");
    if (c->out.apply) {
        settings->sensor.exposure = c->out.exposure;
        settings->sensor.gain = uint16_t(c->out.gain);
        settings->sensor.update = 1;
    }
    return int(c->status.result);
}
