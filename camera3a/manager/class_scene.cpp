// The scenes class: a scene choice becomes concrete settings of the other classes.
#include <cstring>

#include "fw_manager.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(clsscene, "clsscene", "Framework class - Scenes", 0x7);

void class_scene_initialize(fw_class_scene* c)
{
    if (!c)
        return;
    memset(&c->control, 0, sizeof(c->control));
    c->control.vf_mode = 0;
    c->control.scene = 2;
}

int class_scene_configure(fw_class_scene* c, const hat_ipipe_states* states,
    hat_ipipe_settings* settings, fw_general_settings* general, ae_control_in* ae,
    awb_control_in* awb, eff_control_in* effects)
{
    if (!c || !states || !settings || !general || !ae || !awb || !effects || !c->ops.control
        || !c->ops.process) {
        ZQT_ERR(clsscene_level, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    ZQT_MSG(clsscene_level, "%4d:%s: Scene configure:\n");
    ZQT_MSG(clsscene_level, "%4d:%s:     ViewFinder: %d\n", int(c->control.vf_mode));
    ZQT_MSG(clsscene_level, "%4d:%s:     Scene:      %d\n", int(c->control.scene));
    int r = c->ops.control(c->ops.handle, &c->control);
    if (r != 0)
        return r;
    r = c->ops.process(c->ops.handle, &c->out, nullptr);
    if (r != 0)
        return r;
    ZQT_MSG(clsscene_level, "%4d:%s: Setting up Scene %d\n", int(c->out.scene));
    for (const scene_setting* s = c->out.settings; s && s->id != 0; s = s->next) {
        uint32_t v = uint32_t(s->value);
        switch (s->id) {
        case 1:
            ae->exp_mode = v > 9 ? 0 : v;
            ZQT_MSG(clsscene_level, "%4d:%s:     AE mode:       %d\n", int(ae->exp_mode));
            break;
        case 2:
            ae->shutter = v * 100;
            ZQT_MSG(clsscene_level, "%4d:%s:     AE shutter:    %d\n", int(ae->shutter));
            break;
        case 3:
            ae->again = int32_t(v);
            ZQT_MSG(clsscene_level, "%4d:%s:     AE gain:       %d\n", int(ae->again));
            break;
        case 4:
            ae->EV_compensation = int16_t(v);
            ZQT_MSG(clsscene_level, "%4d:%s:     AE ev comp.:   %d\n", int(ae->EV_compensation));
            break;
        case 5:
            ae->spot_weighting = v > 2 ? 0 : v;
            ZQT_MSG(clsscene_level, "%4d:%s:     AF Sport:      %d\n", int(ae->spot_weighting));
            break;
        case 6:
            awb->mode = v > 11 ? 0 : v;
            ZQT_MSG(clsscene_level, "%4d:%s:     AWB mode:      %d\n", int(awb->mode));
            break;
        case 7:
            general->af_mode = int32_t(v > 9 ? 0 : v);
            ZQT_MSG(clsscene_level, "%4d:%s:     AF mode:       %d\n", int(general->af_mode));
            break;
        case 8:
            effects->effect_type = v == 14 ? 0 : v;
            ZQT_MSG(clsscene_level, "%4d:%s:     Effect type:   %d\n", int(effects->effect_type));
            break;
        case 9:
            effects->contrast = int8_t(v);
            ZQT_MSG(clsscene_level, "%4d:%s:     Contrast:      %d\n", int(effects->contrast));
            break;
        case 10:
            effects->saturation = int8_t(v);
            ZQT_MSG(clsscene_level, "%4d:%s:     Saturation:    %d\n", int(effects->saturation));
            break;
        case 11:
            effects->sharpness = int8_t(v);
            ZQT_MSG(clsscene_level, "%4d:%s:     Sharpness:     %d\n", int(effects->sharpness));
            break;
        case 12:
            ae->framerate = uint8_t(v);
            settings->framerate.update = 1;
            settings->framerate.numerator = 1;
            settings->framerate.denominator = v ? int32_t(v) : 30;
            ZQT_MSG(clsscene_level, "%4d:%s:     AE frame-rate: %d\n", int(ae->framerate));
            break;
        default:
            ZQT_WARN(clsscene_level, "%4d:%s: Invalid scene settings id %d\n", int(s->id));
            break;
        }
    }
    return 0;
}
