// Tuning class: gathers the flags of the tables wanted on the next tuning frame, hands the
// tuning module the frame's gain, exposure, colour temperature and sensor description, and
// copies every table block the module produced into the CCDC and previewer settings once.
#include <cstring>

#include "fw_manager.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(clstun, "clstun", "Framework class - Tuning", 0x7);

namespace {

uint32_t dtp_mode_of(uint32_t view_mode)
{
    switch (view_mode) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 4:
        return 8;
    default:
        return 0;
    }
}

} // namespace

void class_tuning_initialize(fw_class_tuning* c)
{
    if (!c)
        return;
    memset(&c->control, 0, sizeof(c->control));
    memset(&c->in, 0, sizeof(c->in));
    memset(&c->out, 0, sizeof(c->out));
    c->view_mode = 1;
    c->in.camera_mode = 2;
    c->control.history_reset = 1;
    c->control.flags = 0;
}

int class_tuning_configure(fw_class_tuning* c, uint32_t flags, uint32_t reset)
{
    if (!c) {
        ZQT_ERR(clstun_level, "%4d:%s: TUN : NULL pointer %d\n", __LINE__);
        return -1;
    }
    if (reset) {
        c->control.history_reset = 1;
        c->control.flags = flags;
    } else {
        c->control.flags |= flags;
    }
    ZQT_MSG(clstun_level, "%4d:%s: history_reset = %d, flags = %08X\n",
        int(c->control.history_reset), unsigned(c->control.flags));
    return 0;
}

int class_tuning_prepare_input(
    fw_class_tuning* c, const hat_ipipe_states* states, const hat_ipipe_settings* settings)
{
    if (!c || !states || !settings) {
        ZQT_ERR(clstun_level, "%4d:%s: TUN : NULL pointer %d\n", __LINE__);
        return -1;
    }
    tuning_input& in = c->in;
    in.gain = states->sensor_mode.gain;
    // The states carry no colour temperature: the one white balance wrote is the light's.
    in.color_temp = settings->colour_temperature;
    in.flag = 1;
    const hat_ipipe_bound& ccdc = states->bound[HAT_IPIPE_OBJECT_CCDC];
    in.window[0] = 0;
    in.window[1] = 0;
    in.window[2] = uint32_t(ccdc.output.width);
    in.window[3] = uint32_t(ccdc.output.height);
    in.exposure = states->sensor_mode.exposure;
    in.camera_mode = dtp_mode_of(c->view_mode);
    const hat_sensor_params& s = states->sensor_info;
    in.full[0] = s.full_left;
    in.full[1] = s.full_top;
    in.full[2] = s.full_width;
    in.full[3] = s.full_height;
    in.active[0] = s.active_left;
    in.active[1] = s.active_top;
    in.active[2] = s.active_width;
    in.active[3] = s.active_height;
    in.sensor_words[0] = s.reserved[0];
    in.sensor_words[1] = s.reserved[1];
    in.pixel_width = uint32_t(s.pixel_width);
    in.pixel_height = uint32_t(s.pixel_height);
    in.sensitivity = s.sensitivity;
    in.pixel_clock = uint32_t(s.pixel_clock);
    ZQT_LAYER(clstun_level, 1, "%4d:%s: Common:\n");
    ZQT_LAYER(clstun_level, 1, "%4d:%s:     Mode %d, Exposure %d, Gain %d, Color Temp. %d\n",
        int(in.camera_mode), int(in.exposure), int(in.gain), int(in.color_temp));
    return 0;
}

int class_tuning_prepare_output(
    fw_class_tuning* c, const hat_ipipe_states* states, hat_ipipe_settings* settings)
{
    if (!c || !states || !settings) {
        ZQT_ERR(clstun_level, "%4d:%s: TUN : NULL pointer %d\n", __LINE__);
        return -1;
    }
    tuning_output& o = c->out;
    hat_ccdc_config& ccdc = settings->ccdc;
    hat_prev_config& prev = settings->prev;
    if (o.lsc.update) {
        o.lsc.update = 0;
        hat_lsc_config& l = ccdc.lsc;
        l.update = 1;
        l.enable = o.lsc.enable;
        l.gain_mode_m = o.lsc.gain_mode_m;
        l.gain_mode_n = o.lsc.gain_mode_n;
        l.gain_format = o.lsc.gain_format;
        l.initial_y = o.lsc.initial_y;
        l.initial_x = o.lsc.initial_x;
        l.offset = o.lsc.offset;
        l.size = o.lsc.size;
        l.table = o.lsc.table;
        ZQT_LAYER(clstun_level, 2, "%4d:%s: LSC Configuration\n");
    }
    if (o.dcsub.update) {
        o.dcsub.update = 0;
        ccdc.dcsub.update = 1;
        ccdc.dcsub.enable = o.dcsub.enable;
        ccdc.dcsub.dcsubval = uint16_t(o.dcsub.value);
        ZQT_LAYER(clstun_level, 2, "%4d:%s: DC Sub:     : Enable = %d, val = %d\n",
            int(o.dcsub.enable), int(o.dcsub.value));
    }
    if (o.nf.update) {
        o.nf.update = 0;
        prev.nf.update = 1;
        prev.nf.enable = o.nf.enable;
        prev.nf.spread = o.nf.spread;
        memcpy(prev.nf.thres, o.nf.thres, sizeof(prev.nf.thres));
        memcpy(prev.nf.str, o.nf.str, sizeof(prev.nf.str));
    }
    if (o.cntbrt.update) {
        o.cntbrt.update = 0;
        prev.cntbrt.update = 1;
        prev.cntbrt.contrast = o.cntbrt.contrast;
        prev.cntbrt.brightness = o.cntbrt.brightness;
    }
    if (o.rgb2yuv.update) {
        o.rgb2yuv.update = 0;
        prev.csc.update = 1;
        memcpy(prev.csc.matrix, o.rgb2yuv.coef, sizeof(prev.csc.matrix));
        memcpy(prev.csc.offset, o.rgb2yuv.offset, sizeof(prev.csc.offset));
    }
    if (o.rgb2rgb.update) {
        o.rgb2rgb.update = 0;
        prev.rgb2rgb.update = 1;
        memcpy(prev.rgb2rgb.matrix, o.rgb2rgb.coef, sizeof(prev.rgb2rgb.matrix));
        memcpy(prev.rgb2rgb.offset, o.rgb2rgb.offset, sizeof(prev.rgb2rgb.offset));
    }
    if (o.gamma.update) {
        o.gamma.update = 0;
        prev.gtable.update = 1;
        prev.gtable.enable = o.gamma.enable;
        memcpy(prev.gtable.red, o.gamma.table[0], 1024);
        memcpy(prev.gtable.green, o.gamma.table[1], 1024);
        memcpy(prev.gtable.blue, o.gamma.table[2], 1024);
    }
    if (o.dcor.update) {
        o.dcor.update = 0;
        prev.dcor.update = 1;
        prev.dcor.enable = o.dcor.enable;
        prev.dcor.couplet_mode = o.dcor.couplet_mode;
        for (int i = 0; i < 4; ++i) {
            prev.dcor.detect_correct[i][0] = uint16_t(o.dcor.thres[i][0]);
            prev.dcor.detect_correct[i][1] = uint16_t(o.dcor.thres[i][1]);
        }
        ZQT_LAYER(clstun_level, 2, "%4d:%s: DCOR        : Enable = %d, Couplet mode = %d\n",
            int(o.dcor.enable), int(o.dcor.couplet_mode));
    }
    if (o.cfa.update) {
        o.cfa.update = 0;
        prev.cfa.update = 1;
        prev.cfa.enable = o.cfa.enable;
        prev.cfa.format = 0;
        prev.cfa.vthr = o.cfa.ver;
        prev.cfa.hthr = o.cfa.hor;
        memcpy(prev.cfa.coef, o.cfa.table, sizeof(prev.cfa.coef));
    }
    if (o.blkadj.update) {
        o.blkadj.update = 0;
        prev.blkadj.update = 1;
        prev.blkadj.red = uint8_t(o.blkadj.red);
        prev.blkadj.green = uint8_t(o.blkadj.green);
        prev.blkadj.blue = uint8_t(o.blkadj.blue);
        ZQT_LAYER(clstun_level, 2, "%4d:%s: BLKADJ       : B = %4d, G = %4d, R = %4d\n",
            int(o.blkadj.blue), int(o.blkadj.green), int(o.blkadj.red));
    }
    if (o.yclimits.update) {
        o.yclimits.update = 0;
        prev.yclimits.update = 1;
        prev.yclimits.min_y = o.yclimits.value[0];
        prev.yclimits.min_c = o.yclimits.value[1];
        prev.yclimits.max_y = o.yclimits.value[2];
        prev.yclimits.max_c = o.yclimits.value[3];
    }
    if (o.blkcmp.update) {
        o.blkcmp.update = 0;
        ccdc.blkcmp.update = 1;
        ccdc.blkcmp.b_mg = o.blkcmp.b;
        ccdc.blkcmp.gb_g = o.blkcmp.gb;
        ccdc.blkcmp.gr_cy = o.blkcmp.gr;
        ccdc.blkcmp.r_ye = o.blkcmp.r;
        ZQT_LAYER(clstun_level, 2, "%4d:%s: BLKCOMP     : B = %4d, Gb = %4d, Gr = %4d, R = %4d\n",
            int(o.blkcmp.b), int(o.blkcmp.gb), int(o.blkcmp.gr), int(o.blkcmp.r));
    }
    return 0;
}

int class_tuning_process(fw_class_tuning* c, const hat_ipipe_states* states,
    hat_ipipe_settings* settings, const fw_general_settings* general)
{
    if (!c || !states || !settings || !general || !c->ops.control || !c->ops.process) {
        ZQT_ERR(clstun_level, "%4d:%s: TUN : NULL pointer %d\n", __LINE__);
        return -1;
    }
    ZQT_FUNC(clstun_level, "%4d:%s: TUN : Enter\n");
    (void)class_tuning_prepare_input(c, states, settings);
    (void)c->ops.control(c->ops.handle, &c->control);
    int r = c->ops.process(c->ops.handle, &c->in, &c->out);
    (void)class_tuning_prepare_output(c, states, settings);
    c->control.history_reset = 0;
    c->control.flags = 0;
    ZQT_FUNC(clstun_level, "%4d:%s: TUN : Exit %s\n", r == 0 ? "ok" : "fail");
    return r;
}
