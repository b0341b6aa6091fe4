// Focus class: hands the auto-focus library the sensor geometry, the AF statistics window, the
// exposure and, per AF statistics frame, the statistics; keeps the library's H3A request and
// turns the focus state it reports into the class state the command handlers watch.
#include <cstring>

#include "fw_manager.h"
#include "hal_util.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(clsfocus, "clsfocus", "Framework class - Focus", 0x7);

namespace {

bool present(const fw_class_focus* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae)
{
    return c && states && settings && general && ae;
}

// The slots hold the library's own function types; they are cast back before each call.
using control_fn = int (*)(void*, void*, void*);
using status_fn = int (*)(void*, void*);

int call_status(fw_class_focus* c)
{
    auto status = reinterpret_cast<status_fn>(c->ops.slot[0]);
    return status ? status(c->ops.handle, &c->status) : -1;
}

} // namespace

void class_focus_initialize(fw_class_focus* c)
{
    if (!c)
        return;
    memset(&c->control, 0, sizeof(c->control));
    memset(&c->in, 0, sizeof(c->in));
    memset(&c->out, 0, sizeof(c->out));
    memset(&c->request, 0, sizeof(c->request));
    memset(&c->status, 0, sizeof(c->status));
    c->face_tracking = 0;
    c->control.spot = AF_SPOT_MULTI_NORMAL;
    c->control.mode = AF_MODE_AUTO;
    c->control.control = AF_CTRL_MODE_SUSPEND;
    c->state = FW_CLASS_STOPPED;
}

int class_focus_prepare_input(fw_class_focus* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae)
{
    if (!present(c, states, settings, general, ae)) {
        ZQT_ERR(clsfocus_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    const hat_h3a_af_config& af = settings->h3a.af;
    c->in.paxel_count = af.hz_count * af.vt_count;
    c->in.paxel_pixels = af.width * af.height;
    c->in.paxel_grid[0] = uint16_t(af.hz_count);
    c->in.paxel_grid[1] = uint16_t(af.vt_count);
    // The window in 1/256 of the AF object's input window.
    hat_ipipe_bound grid = states->bound[HAT_IPIPE_OBJECT_AF];
    grid.output = {256, 256};
    hat_rect window{int32_t(af.hz_start), int32_t(af.vt_start), int32_t(af.width * af.hz_count),
        int32_t(af.height * af.vt_count)};
    hat_rect scaled = window;
    if (grid.input.width > 0 && grid.input.height > 0)
        (void)hai_util_convert_in2out(&grid, &window, &scaled);
    c->in.h3a_window[0] = uint16_t(scaled.left);
    c->in.h3a_window[1] = uint16_t(scaled.width);
    c->in.h3a_window[2] = uint16_t(scaled.top);
    c->in.h3a_window[3] = uint16_t(scaled.height);
    const hat_size& ccdc = states->bound[HAT_IPIPE_OBJECT_CCDC].output;
    const hat_rect& input = states->bound[HAT_IPIPE_OBJECT_AF].input;
    c->in.view_ratio[0]
        = ccdc.width ? uint16_t((uint32_t(input.width) * 256) / uint32_t(ccdc.width)) : 256;
    c->in.view_ratio[1]
        = ccdc.height ? uint16_t((uint32_t(input.height) * 256) / uint32_t(ccdc.height)) : 256;
    return 0;
}

int class_focus_configure(fw_class_focus* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae)
{
    if (!present(c, states, settings, general, ae) || !c->ops.control || !c->ops.slot[0]) {
        ZQT_ERR(clsfocus_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    const hat_sensor_params& s = states->sensor_info;
    fw_focus_control_in& k = c->control;
    k.full[0] = s.full_left;
    k.full[1] = s.full_top;
    k.full[2] = s.full_width;
    k.full[3] = s.full_height;
    k.active[0] = s.active_left;
    k.active[1] = s.active_top;
    k.active[2] = s.active_width;
    k.active[3] = s.active_height;
    k.sensor_words[0] = s.reserved[0];
    k.sensor_words[1] = s.reserved[1];
    k.pixel_width = s.pixel_width;
    k.pixel_height = s.pixel_height;
    k.sensitivity = s.sensitivity;
    k.pixel_clock = uint32_t(s.pixel_clock);
    k.exposure_time = ae->shutter;
    k.analog_gain = ae->again;
    k.y_level = ae->ave_y_level;
    k.face_tracking = c->face_tracking;
    ZQT_MSG(clsfocus_level, "%4d:%s: AF configure:\n");
    fw_focus_control pair{&c->control, &c->request};
    auto control = reinterpret_cast<control_fn>(reinterpret_cast<void (*)()>(c->ops.control));
    int r = control(c->ops.handle, &pair, &pair);
    r += call_status(c);
    ZQT_MSG(clsfocus_level, "%4d:%s: AF configure result:\n");
    ZQT_MSG(clsfocus_level, "%4d:%s:     Size:   %d x %d, Paxels: %d x %d\n", int(c->request.whs),
        int(c->request.wvs), int(c->request.hwc), int(c->request.vwc));
    return r;
}

int class_focus_enable(fw_class_focus* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae)
{
    if (!present(c, states, settings, general, ae)) {
        ZQT_ERR(clsfocus_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    (void)class_focus_prepare_input(c, states, settings, general, ae);
    c->control.control = AF_CTRL_MODE_NORMAL;
    c->control.exposure_time = ae->shutter;
    c->control.analog_gain = ae->again;
    int r = class_focus_configure(c, states, settings, general, ae);
    c->state = FW_CLASS_STARTED;
    return r;
}

int class_focus_disable(fw_class_focus* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae)
{
    if (!present(c, states, settings, general, ae)) {
        ZQT_ERR(clsfocus_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    if (c->control.control == AF_CTRL_MODE_NORMAL)
        c->control.control = AF_CTRL_MODE_SUSPEND; // an abort set by the caller stays
    int r = class_focus_configure(c, states, settings, general, ae);
    c->state = FW_CLASS_STOPPED;
    return r;
}

int class_focus_process(fw_class_focus* c, hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general,
    const ae_process_out* ae)
{
    if (!present(c, states, settings, general, ae) || !c->ops.process || !c->ops.slot[0]) {
        ZQT_ERR(clsfocus_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    (void)class_focus_prepare_input(c, states, settings, general, ae);
    hat_stat_buffer& d = states->stat[1];
    // Never more paxels than the statistics buffer holds.
    const uint32_t held = d.buffer ? d.size / H3A_AF_PAXEL_SIZE : 0;
    if (c->in.paxel_count > held)
        c->in.paxel_count = held;
    c->in.paxels = d.buffer;
    c->in.frame = d.frame;
    c->in.time_sec = d.time[0];
    c->in.time_usec = d.time[1];
    c->in.analog_gain = ae->again;
    c->in.exposure_time = ae->shutter;
    int r = c->ops.process(c->ops.handle, &c->in, &c->out);
    r += call_status(c);
    switch (c->status.state) {
    case AF_STATE_FAIL:
    case AF_STATE_SUCCESS:
        c->state = 5;
        ZQT_LAYER(clsfocus_level, 0, "%4d:%s: Focus complete with status: %s\n",
            c->status.state == AF_STATE_SUCCESS ? "successed" : "fail");
        break;
    case AF_STATE_IDLE:
        c->state = 4;
        break;
    case AF_STATE_RUNNING:
    case AF_STATE_SUSPEND:
        c->state = FW_CLASS_RUNNING;
        break;
    default:
        break; // an unknown state leaves the class state
    }
    d.update = 0;
    return r;
}
