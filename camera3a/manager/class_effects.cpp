// Effects class: copies the previewer blocks that changed in this frame into the effects
// record, lets the effects module rewrite it, and writes every block the module marks back
// into the previewer settings.
#include <cstring>

#include "fw_manager.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(clseff, "clseff", "Framework class - Effects", 0x7);

namespace {

uint32_t g_process_calls = 0; // one "Effect" line every 200 frames

} // namespace

void class_effects_initialize(fw_class_effects* c)
{
    if (!c)
        return;
    memset(&c->control, 0, sizeof(c->control));
    memset(&c->data, 0, sizeof(c->data));
}

int class_effects_configure(fw_class_effects* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general)
{
    if (!c || !states || !settings || !general || !c->ops.control) {
        ZQT_ERR(clseff_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    ZQT_MSG(clseff_level, "%4d:%s: Effect configure:\n");
    ZQT_MSG(clseff_level,
        "%4d:%s:     type %d, brightness %d, contrast %d, saturation %d, "
        "sharpness %d\n",
        int(c->control.effect_type), int(c->control.brightness), int(c->control.contrast),
        int(c->control.saturation), int(c->control.sharpness));
    using control_fn = int (*)(void*, void*, uint32_t);
    auto control = reinterpret_cast<control_fn>(reinterpret_cast<void (*)()>(c->ops.control));
    return control(c->ops.handle, &c->control, 1);
}

int class_effects_prepare_input(fw_class_effects* c, const hat_ipipe_states* states,
    const hat_ipipe_settings* settings, const fw_general_settings* general)
{
    if (!c || !states || !settings || !general) {
        ZQT_ERR(clseff_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    const hat_prev_config& p = settings->prev;
    eff_ancillary& d = c->data;
    if (p.cntbrt.update) {
        d.cntbrt.update = 1;
        d.cntbrt.contrast = p.cntbrt.contrast;
        d.cntbrt.brightness = p.cntbrt.brightness;
    }
    if (p.rgb2rgb.update) {
        d.rgb2rgb.update = 1;
        memcpy(d.rgb2rgb.coef, p.rgb2rgb.matrix, sizeof(d.rgb2rgb.coef));
        memcpy(d.rgb2rgb.offset, p.rgb2rgb.offset, sizeof(d.rgb2rgb.offset));
    }
    if (p.csc.update) {
        d.csc.update = 1;
        memcpy(d.csc.coef, p.csc.matrix, sizeof(d.csc.coef));
        memcpy(d.csc.offset, p.csc.offset, sizeof(d.csc.offset));
    }
    if (p.nf.update) {
        d.nf.update = 1;
        d.nf.enable = p.nf.enable;
        d.nf.spread = p.nf.spread;
        memcpy(d.nf.thres, p.nf.thres, sizeof(d.nf.thres));
        memcpy(d.nf.str, p.nf.str, sizeof(d.nf.str));
    }
    if (p.gtable.update) {
        d.gtable.update = 1;
        d.gtable.enable = p.gtable.enable;
        memcpy(d.gtable.table[0], p.gtable.red, 1024);
        memcpy(d.gtable.table[1], p.gtable.green, 1024);
        memcpy(d.gtable.table[2], p.gtable.blue, 1024);
    }
    return 0;
}

int class_effects_prepare_output(fw_class_effects* c, const hat_ipipe_states* states,
    hat_ipipe_settings* settings, const fw_general_settings* general)
{
    if (!c || !states || !settings || !general) {
        ZQT_ERR(clseff_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    hat_prev_config& p = settings->prev;
    const eff_ancillary& d = c->data;
    if (d.cntbrt.update) {
        p.cntbrt.update = 1;
        p.cntbrt.contrast = d.cntbrt.contrast;
        p.cntbrt.brightness = d.cntbrt.brightness;
    }
    if (d.cfa.update) {
        p.cfa.update = 1;
        p.cfa.enable = d.cfa.enable;
        p.cfa.hthr = d.cfa.hor;
        p.cfa.vthr = d.cfa.ver;
        p.cfa.format = d.cfa.format;
        memcpy(p.cfa.coef, d.cfa.table, sizeof(p.cfa.coef));
        ZQT_LAYER(clseff_level, 2,
            "%4d:%s: CFA         : Enable = %d, format = %d, hor. = %d, ver = %d\n",
            int(d.cfa.enable), int(d.cfa.format), int(d.cfa.hor), int(d.cfa.ver));
    }
    if (d.rgb2rgb.update) {
        p.rgb2rgb.update = 1;
        memcpy(p.rgb2rgb.matrix, d.rgb2rgb.coef, sizeof(p.rgb2rgb.matrix));
        memcpy(p.rgb2rgb.offset, d.rgb2rgb.offset, sizeof(p.rgb2rgb.offset));
    }
    if (d.csc.update) {
        p.csc.update = 1;
        memcpy(p.csc.matrix, d.csc.coef, sizeof(p.csc.matrix));
        memcpy(p.csc.offset, d.csc.offset, sizeof(p.csc.offset));
    }
    if (d.nf.update) {
        p.nf.update = 1;
        p.nf.enable = d.nf.enable;
        p.nf.spread = d.nf.spread;
        memcpy(p.nf.thres, d.nf.thres, sizeof(p.nf.thres));
        memcpy(p.nf.str, d.nf.str, sizeof(p.nf.str));
    }
    if (d.gtable.update) {
        p.gtable.update = 1;
        p.gtable.enable = d.gtable.enable;
        memcpy(p.gtable.red, d.gtable.table[0], 1024);
        memcpy(p.gtable.green, d.gtable.table[1], 1024);
        memcpy(p.gtable.blue, d.gtable.table[2], 1024);
    }
    return 0;
}

int class_effects_process(fw_class_effects* c, const hat_ipipe_states* states,
    hat_ipipe_settings* settings, const fw_general_settings* general)
{
    if (!c || !states || !settings || !general || !c->ops.process) {
        ZQT_ERR(clseff_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    memset(&c->data, 0, sizeof(c->data));
    (void)class_effects_prepare_input(c, states, settings, general);
    int r = c->ops.process(c->ops.handle, &c->data, nullptr);
    (void)class_effects_prepare_output(c, states, settings, general);
    if (++g_process_calls == 200) {
        g_process_calls = 0;
        ZQT_LAYER(clseff_level, 0, "%4d:%s: Effect %d\n", int(c->control.effect_type));
    }
    return r;
}
