// GBCE class: gathers what a GBCE module needs from the settings (the AEWB configuration, the
// previewer's black adjustment, colour matrices and white-balance coefficients), runs the
// module and writes back what it produced: the black adjustment, one tone table into all three
// gamma tables, and the two colour matrices. The manager's chain does not include it.
#include <cstring>

#include "fw_manager.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(clsgbce, "clsgbce", "Framework class - GBCE", 0x7);

// reach-kept: no caller in kelvard: its manager holds no GBCE module
void class_gbce_initialize(fw_class_gbce* c)
{
    if (!c) {
        ZQT_ERR(clsgbce_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return;
    }
    c->control = 0;
    memset(&c->in, 0, sizeof(c->in));
    memset(&c->out, 0, sizeof(c->out));
}

void class_gbce_prepare_input(
    fw_class_gbce* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings)
{
    if (!c || !states || !settings) {
        ZQT_ERR(clsgbce_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return;
    }
    const hat_prev_config& prev = settings->prev;
    fw_gbce_class_in& in = c->in;
    in.aewb = settings->h3a.aewb;
    in.stats_present = 1;
    if (prev.blkadj.update) {
        in.blkadj[0] = prev.blkadj.blue;
        in.blkadj[1] = prev.blkadj.green;
        in.blkadj[2] = prev.blkadj.red;
    } else {
        memset(in.blkadj, 0, sizeof(in.blkadj));
    }
    in.rgb2rgb_present = prev.rgb2rgb.update ? 1 : 0;
    if (in.rgb2rgb_present) {
        memcpy(in.rgb2rgb, prev.rgb2rgb.matrix, sizeof(prev.rgb2rgb.matrix));
        memcpy(in.rgb2rgb + 9, prev.rgb2rgb.offset, sizeof(prev.rgb2rgb.offset));
    }
    in.csc_present = prev.csc.update ? 1 : 0;
    if (in.csc_present)
        memcpy(in.csc, prev.csc.matrix, sizeof(prev.csc.matrix));
    in.gains_present = prev.wbal.update ? 1 : 0;
    if (in.gains_present)
        for (int i = 0; i < 4; ++i)
            in.gains[i] = uint32_t(prev.wbal.coef[i]) * 8u;
}

void class_gbce_prepare_output(
    fw_class_gbce* c, const hat_ipipe_states* states, hat_ipipe_settings* settings)
{
    if (!c || !states || !settings) {
        ZQT_ERR(clsgbce_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return;
    }
    hat_prev_config& prev = settings->prev;
    const fw_gbce_class_out& out = c->out;
    if (out.blkadj_present) {
        prev.blkadj.blue = out.blkadj[0];
        prev.blkadj.green = out.blkadj[1];
        prev.blkadj.red = out.blkadj[2];
        prev.blkadj.update = 1;
    }
    if (out.tone_present) {
        memcpy(prev.gtable.red, out.tone, sizeof(out.tone));
        memcpy(prev.gtable.green, out.tone, sizeof(out.tone));
        memcpy(prev.gtable.blue, out.tone, sizeof(out.tone));
        prev.gtable.update = 1;
        prev.gtable.enable = 1;
    }
    if (out.rgb2rgb_present) {
        memcpy(prev.rgb2rgb.matrix, out.rgb2rgb, sizeof(prev.rgb2rgb.matrix));
        memcpy(prev.rgb2rgb.offset, out.rgb2rgb + 9, sizeof(prev.rgb2rgb.offset));
        prev.rgb2rgb.update = 1;
    }
    if (out.csc_present) {
        if (!prev.csc.update)
            memset(prev.csc.offset, 0, sizeof(prev.csc.offset));
        memcpy(prev.csc.matrix, out.csc, sizeof(prev.csc.matrix));
        prev.csc.update = 1;
    }
}

// reach-kept: no caller in kelvard: its manager holds no GBCE module (the still captures run GBCE in the
// capture-parameter generator); kept for a chain that holds one.
int class_gbce_process(
    fw_class_gbce* c, const hat_ipipe_states* states, hat_ipipe_settings* settings)
{
    if (!c || !states || !settings || !c->ops.process) {
        ZQT_ERR(clsgbce_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    class_gbce_prepare_input(c, states, settings);
    const int result = c->ops.process(c->ops.handle, &c->in, &c->out);
    class_gbce_prepare_output(c, states, settings);
    return result;
}

// reach-kept: no caller in kelvard: its manager holds no GBCE module
int class_gbce_configure(fw_class_gbce* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const void* config)
{
    if (!c || !states || !settings || !config) {
        ZQT_ERR(clsgbce_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    return 0;
}

// reach-kept: no caller in kelvard: its manager holds no GBCE module
int class_gbce_enable(
    fw_class_gbce* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings)
{
    if (!c || !states || !settings) {
        ZQT_ERR(clsgbce_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    c->state = FW_CLASS_STARTED;
    return 0;
}

// reach-kept: no caller in kelvard: its manager holds no GBCE module
int class_gbce_disable(
    fw_class_gbce* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings)
{
    if (!c || !states || !settings) {
        ZQT_ERR(clsgbce_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    c->state = FW_CLASS_STOPPED;
    return 0;
}
