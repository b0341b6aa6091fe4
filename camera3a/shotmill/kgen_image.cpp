// The capture-parameter generator's image steps: the scene's overrides, white balance, the
// tuning tables, GBCE, effects, the black offset and the previewer digital gain, each through
// the generator's own instance of the module concerned. Every step fills the module's input
// from the generator input and the blocks earlier steps of the same command wrote, runs the
// module and copies the blocks it delivered into the output; a later step may overwrite them.
#include <cstring>
#include <initializer_list>

#include "fw_utils.h"
#include "kgenerator.h"
#include "zqt_dbg.h"

ZQT_DBG_EXTERN(kgen);
ZQT_DBG_VARIABLE(kgen_h3a_tools, "kgen_h3a_tools", "KGenerator H3A tools", 7);

namespace {

// Scene parameter ids the generator reads.
constexpr uint32_t kSceneAwbMode = 6;
constexpr uint32_t kSceneContrast = 9;
constexpr uint32_t kSceneSaturation = 10;
constexpr uint32_t kSceneSharpness = 11;
constexpr uint32_t kLastAwbMode = 11;
constexpr uint32_t kLastScene = 14;

constexpr uint32_t kDefaultColorTemp = 6500;
constexpr uint32_t kDefaultExposure = 30000;
constexpr uint32_t kAwbDigitalGain = 273; // 1.07 in 8.8: the previewer's usual black headroom
constexpr uint32_t kDtpModeCaptureHq = 4;
constexpr uint32_t kDtpModeCaptureHp = 8;
constexpr uint32_t kMaxDigitalGain = 1023;

#define KGEN_NULL_LINE() ZQT_ERR(kgen_level, "%4d:%s: NULL pointer %d\n", __LINE__)

uint32_t tuning_mask(uint32_t command, const kgen_output* out)
{
    switch (command) {
    case KGEN_CMD_PREFLASH_H3A:
    case KGEN_CMD_CAPTURE_H3A_LSC:
        return TUN_UPD_LSC | TUN_UPD_DCSUB | TUN_UPD_BLKCMP;
    case KGEN_CMD_HQ_PROCESSING: {
        uint32_t mask = 0x3679;
        if (!out->csc.update)
            mask |= TUN_UPD_RGB2YUV;
        if (!out->rgb2rgb.update)
            mask |= TUN_UPD_RGB2RGB;
        if (!out->gamma.update)
            mask |= TUN_UPD_GAMMA;
        return mask;
    }
    case KGEN_CMD_HP_PROCESSING:
        return 0x37fd | (out->rgb2rgb.update ? 0 : TUN_UPD_RGB2RGB);
    case KGEN_CMD_PREFLASH_EXPOSURE:
        return 0x17ff;
    default:
        return 0;
    }
}

void put_matrix(kgen_rgb_matrix* block, const int16_t* matrix, const int16_t* offset)
{
    block->update = 1;
    for (int i = 0; i < 9; i++)
        block->matrix[i] = matrix[i];
    if (offset)
        for (int i = 0; i < 3; i++)
            block->offset[i] = offset[i];
}

void put_gamma(kgen_gamma* block, uint8_t enable, const uint8_t* red, const uint8_t* green,
    const uint8_t* blue)
{
    block->update = 1;
    block->enable = enable;
    memcpy(block->red, red, sizeof block->red);
    memcpy(block->green, green, sizeof block->green);
    memcpy(block->blue, blue, sizeof block->blue);
}

// The post-processing parameters of a version: 1 carries five values, 2 twenty.
uint32_t ipp_count(uint32_t version) { return version == 1 ? 5 : version == 2 ? 20 : 0; }

} // namespace

const scene_setting* kg_scene_param_find(uint32_t id, const scene_entry* scene)
{
    for (const scene_setting* n = scene ? scene->settings : nullptr; n && n->id != 0 && n->next;
         n = n->next)
        if (n->id == id)
            return n;
    return nullptr;
}

int kg_process_scenes(kgen_ctx* ctx, kgen_input* in, kgen_output*)
{
    ZQT_LAYER(kgen_level, 0, "%4d:%s: KGEN : scene control\n");
    if (!ctx)
        return 0;
    ctx->scene = {0, nullptr};
    ctx->overrides = {};
    if (!in || !in->scene || in->scene->scene == 0 || in->scene->scene > kLastScene || !ctx->scenes)
        return 0;
    scene_control_in control = {in->scene->viewfinder, in->scene->scene};
    (void)scenes_control(ctx->scenes, &control);
    ZQT_LAYER(kgen_level, 0, "%4d:%s: KGEN : scene process\n");
    if (scenes_process(ctx->scenes, &ctx->scene, nullptr) != 0 || ctx->scene.scene == 0)
        return 0;
    kgen_scene_overrides& o = ctx->overrides;
    ZQT_LAYER(kgen_level, 0, "%4d:%s: KGEN : scene process contrast \n");
    if (const scene_setting* s = kg_scene_param_find(kSceneContrast, &ctx->scene))
        o.contrast = {1, uint8_t(s->value)};
    ZQT_LAYER(kgen_level, 0, "%4d:%s: KGEN : scene process sharpness\n");
    if (const scene_setting* s = kg_scene_param_find(kSceneSharpness, &ctx->scene))
        o.sharpness = {1, uint8_t(s->value)};
    ZQT_LAYER(kgen_level, 0, "%4d:%s: KGEN : scene process saturation\n");
    if (const scene_setting* s = kg_scene_param_find(kSceneSaturation, &ctx->scene))
        o.saturation = {1, uint8_t(s->value)};
    ZQT_LAYER(kgen_level, 0, "%4d:%s: KGEN : scene process awb mode\n");
    if (const scene_setting* s = kg_scene_param_find(kSceneAwbMode, &ctx->scene)) {
        const uint32_t mode = uint32_t(s->value);
        o.awb_mode = {1, mode > kLastAwbMode ? 0 : mode};
    }
    return 0;
}

int kg_h3a_statistic_prepare(kgen_h3a_view* view, const void* buffer, hat_h3a_aewb_config config)
{
    if (!view || !buffer) {
        ZQT_LAYER(kgen_h3a_tools_level, 1, "%4d:%s: KGEN h3a tls :: NULL pointer %d\n", __LINE__);
        return -1;
    }
    const uint16_t n = uint16_t(config.hor_win_count * config.ver_win_count);
    const uint32_t groups = n / 8, rest = n % 8;
    const auto* base = static_cast<const uint8_t*>(buffer);
    view->h3a = base;
    view->h3a_last = base + groups * 144; // eight 16-byte paxels and a 16-byte counter block
    view->h3a_end = view->h3a_last + rest * 16;
    view->win_count_h = config.hor_win_count;
    view->win_count_v = config.ver_win_count;
    const int32_t step = int32_t(config.subsample_ver_inc) * int32_t(config.subsample_hor_inc);
    view->pix_in_win = step
        ? uint32_t(int32_t(config.win_height) * int32_t(config.win_width) / step)
        : 0; // no subsampling step configured: no pixel count to give
    view->cleared = 0;
    return 0;
}

int kg_process_awb(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!ctx || !ctx->awb || !in || !out) {
        KGEN_NULL_LINE();
        return -1;
    }
    ctx->awb_in = {};
    ctx->awb_out = {};
    awb_control_in& control = ctx->awb_control;
    control = {};
    control.mode = in->awb_mode > kLastAwbMode ? 0 : in->awb_mode;
    if (ctx->overrides.awb_mode.valid)
        control.mode = ctx->overrides.awb_mode.value;
    control.calculation = 2; // still capture
    control.flash_light = ctx->flash_light_ratio;
    if (auto_white_balance_control(ctx->awb, &control) != 0) {
        ZQT_ERR(kgen_level, "%4d:%s: KGEN : awb failed\n");
        return -1;
    }
    awb_process_in& a = ctx->awb_in;
    a.sensor_shutter = in->exposure;
    a.sensor_again = in->analog_gain; // taken as it stands, valid or not
    a.dgain = kAwbDigitalGain;
    kgen_h3a_view view = {};
    if (in->h3a_buffer && kg_h3a_statistic_prepare(&view, in->h3a_buffer, ctx->h3a) == 0) {
        a.h3a = view.h3a;
        a.h3a_last = view.h3a_last;
        a.h3a_end = view.h3a_end;
        a.win_count_h = view.win_count_h;
        a.win_count_v = view.win_count_v;
        a.pix_in_win = view.pix_in_win;
        a.h3a_size = in->h3a_size;
    }
    if (auto_white_balance_process(ctx->awb, &a, &ctx->awb_out) != 0)
        return -1;
    const awb_process_out& r = ctx->awb_out;
    out->wbal.update = 1;
    out->wbal.digital_gain = wbal_dgain_clamp(uint16_t(r.dgain > 0xFFFF ? 0xFFFF : r.dgain));
    for (int i = 0; i < 4; i++)
        out->wbal.coef[i] = wbal_gain_q8_to_coef(uint16_t(r.gain[i] > 0xFFFF ? 0xFFFF : r.gain[i]));
    if (r.ccm_valid)
        put_matrix(&out->rgb2rgb, r.ccm, nullptr);
    if (r.aux_flag)
        put_matrix(&out->csc, r.aux_values, r.aux_values + 9);
    if (r.tone_table_flag && r.tone_table) {
        const auto* table = static_cast<const uint8_t*>(r.tone_table);
        put_gamma(&out->gamma, 1, table, table, table);
    }
    if (r.kelvins) {
        out->color_temp.update = 1;
        out->color_temp.value = r.kelvins;
    }
    ctx->flash_light_ratio = 0;
    return 0;
}

int kg_process_tuning(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!ctx || !ctx->tuning || !in || !out) {
        KGEN_NULL_LINE();
        return -1;
    }
    const uint32_t mask = tuning_mask(ctx->running, out);
    if (mask == 0)
        return -1;
    ctx->tuning_control = {1, mask};
    if (fw_tuning_control(ctx->tuning, &ctx->tuning_control) != 0)
        return -1;
    tuning_input& t = ctx->tuning_in;
    t = {};
    t.color_temp = kDefaultColorTemp;
    if (in->color_temp_valid)
        t.color_temp = in->color_temp;
    if (out->color_temp.update)
        t.color_temp = out->color_temp.value;
    if (out->rgb2rgb.update) {
        t.rgb2rgb_override.update = out->rgb2rgb.update;
        memcpy(t.rgb2rgb_override.coef, out->rgb2rgb.matrix, sizeof t.rgb2rgb_override.coef);
        memcpy(t.rgb2rgb_override.offset, out->rgb2rgb.offset, sizeof t.rgb2rgb_override.offset);
    }
    t.flag = 1; // the window below is valid
    t.window[0] = uint32_t(in->ccdc_window.left);
    t.window[1] = uint32_t(in->ccdc_window.top);
    t.window[2] = uint32_t(in->ccdc_window.width);
    t.window[3] = uint32_t(in->ccdc_window.height);
    t.exposure = kDefaultExposure;
    t.gain = 0;
    if (in->exposure_valid) {
        t.exposure = in->exposure;
        t.gain = in->analog_gain;
    }
    t.camera_mode = ctx->running == KGEN_CMD_HP_PROCESSING ? kDtpModeCaptureHp : kDtpModeCaptureHq;
    tuning_output& r = ctx->tuning_out;
    r = {};
    if (fw_tuning_process(ctx->tuning, &t, &r) != 0)
        return -1;

    if (r.lsc.update) {
        kgen_lsc& l = out->lsc;
        l = {1, r.lsc.enable, r.lsc.gain_mode_m, r.lsc.gain_mode_n, r.lsc.gain_format,
            r.lsc.initial_y, r.lsc.initial_x, r.lsc.offset, r.lsc.size, r.lsc.table};
    }
    if (r.dcsub.update)
        out->dcsub = {1, r.dcsub.enable, uint16_t(r.dcsub.value)};
    if (r.nf.update) {
        out->nf.update = 1;
        out->nf.enable = r.nf.enable;
        out->nf.spread = r.nf.spread;
        memcpy(out->nf.thres, r.nf.thres, sizeof out->nf.thres);
        memcpy(out->nf.str, r.nf.str, sizeof out->nf.str);
    }
    if (r.cntbrt.update)
        out->cntbrt = {1, r.cntbrt.contrast, r.cntbrt.brightness};
    if (r.rgb2yuv.update)
        put_matrix(&out->csc, r.rgb2yuv.coef, r.rgb2yuv.offset);
    if (r.rgb2rgb.update)
        put_matrix(&out->rgb2rgb, r.rgb2rgb.coef, r.rgb2rgb.offset);
    if (r.gamma.update)
        put_gamma(
            &out->gamma, r.gamma.enable, r.gamma.table[0], r.gamma.table[1], r.gamma.table[2]);
    if (r.aux.update) {
        const uint32_t n = ipp_count(r.aux.kind);
        if (n) {
            out->ipp.update = 1;
            out->ipp.version = r.aux.kind;
            memcpy(out->ipp.values, r.aux.values, n * sizeof(uint16_t));
        } else if (r.aux.kind == 0) {
            out->ipp.update = 0;
            out->ipp.version = 0;
        }
    }
    if (r.dcor.update) {
        out->dcor.update = 1;
        out->dcor.enable = r.dcor.enable;
        out->dcor.couplet_mode = r.dcor.couplet_mode;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 2; j++)
                out->dcor.detect_correct[i][j] = uint16_t(r.dcor.thres[i][j]);
    }
    if (r.cfa.update) {
        out->cfa.update = 1;
        out->cfa.enable = r.cfa.enable;
        out->cfa.vthr = r.cfa.ver;
        out->cfa.hthr = r.cfa.hor;
        memcpy(out->cfa.table, r.cfa.table, sizeof out->cfa.table);
        out->cfa.format = 0;
    }
    if (r.blkadj.update)
        out->blkadj = {1, uint8_t(r.blkadj.red), uint8_t(r.blkadj.green), uint8_t(r.blkadj.blue)};
    if (r.yclimits.update) {
        out->yclimits.update = 1;
        memcpy(out->yclimits.value, r.yclimits.value, 4);
    }
    if (r.blkcmp.update)
        out->blkcmp = {r.blkcmp.update, r.blkcmp.b, r.blkcmp.gb, r.blkcmp.gr, r.blkcmp.r};
    return 0;
}

int kg_process_gbce(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!ctx || !ctx->gbce || !in || !out) {
        KGEN_NULL_LINE();
        return -1;
    }
    gbce_process_in& g = ctx->gbce_in;
    g = {};
    ctx->gbce_out = {};
    kgen_h3a_view view = {};
    if (kg_h3a_statistic_prepare(&view, in->h3a_buffer, ctx->h3a) == 0) {
        g.h3a = view.h3a;
        g.h3a_last = view.h3a_last;
        g.h3a_end = view.h3a_end;
        g.win_count_h = view.win_count_h;
        g.win_count_v = view.win_count_v;
        g.pix_in_win = view.pix_in_win;
        g.h3a_size = in->h3a_size;
    }
    g.blkadj_present = 1;
    if (out->blkadj.update) { // the module's order: blue, green, red
        g.blkadj[0] = out->blkadj.blue;
        g.blkadj[1] = out->blkadj.green;
        g.blkadj[2] = out->blkadj.red;
    }
    if (out->rgb2rgb.update) {
        g.rgb2rgb_present = out->rgb2rgb.update;
        memcpy(g.rgb2rgb, out->rgb2rgb.matrix, sizeof g.rgb2rgb);
        memcpy(g.rgb2rgb_offset, out->rgb2rgb.offset, sizeof g.rgb2rgb_offset);
    }
    if (out->csc.update) {
        g.csc_present = out->csc.update;
        memcpy(g.csc, out->csc.matrix, sizeof g.csc);
    }
    if (in->wb_override_valid) {
        g.gains_present = 1;
        for (int i = 0; i < 4; i++)
            g.gains[i] = in->wb_gains[i];
    }
    if (out->wbal.update) {
        g.gains_present = 1;
        for (int i = 0; i < 4; i++)
            g.gains[i] = uint32_t(out->wbal.coef[i]) * 8; // 3.5 coefficient to 8.8
    }
    g.condition = in->analog_gain;
    gbce_process_out& r = ctx->gbce_out;
    if (gbce_process(ctx->gbce, &g, &r) != 0)
        return -1;
    if (r.blkadj_present)
        out->blkadj = {1, r.blkadj[2], r.blkadj[1], r.blkadj[0]};
    if (r.gamma_present)
        put_gamma(&out->gamma, 1, r.gamma, r.gamma, r.gamma);
    if (r.rgb2rgb_present)
        put_matrix(&out->rgb2rgb, r.rgb2rgb, r.rgb2rgb_offset);
    if (r.csc_present) {
        if (!out->csc.update)
            memset(out->csc.offset, 0, sizeof out->csc.offset);
        put_matrix(&out->csc, r.csc, nullptr);
    }
    return 0;
}

int kg_process_effects(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!ctx || !ctx->effects || !in || !out) {
        KGEN_NULL_LINE();
        return -1;
    }
    if (!in->effects) {
        KGEN_NULL_LINE();
        return 0; // no effect asked for: the blocks stay as the earlier steps left them
    }
    eff_ancillary& e = ctx->effects_record;
    e = {};
    eff_control_in& c = ctx->effects_control;
    c.effect_type = in->effects->effect;
    c.brightness = int8_t(in->effects->brightness);
    c.contrast = int8_t(in->effects->contrast);
    c.saturation = int8_t(in->effects->saturation);
    c.sharpness = int8_t(in->effects->sharpness);
    const kgen_scene_overrides& o = ctx->overrides;
    if (o.contrast.valid)
        c.contrast = int8_t(o.contrast.value);
    if (o.sharpness.valid)
        c.sharpness = int8_t(o.sharpness.value);
    if (o.saturation.valid)
        c.saturation = int8_t(o.saturation.value);
    if (effects_control(ctx->effects, &c, 0) != 0)
        return -1;

    if (out->cfa.update) {
        e.cfa.update = out->cfa.update;
        e.cfa.enable = out->cfa.enable;
        e.cfa.format = out->cfa.format;
        e.cfa.ver = out->cfa.vthr;
        e.cfa.hor = out->cfa.hthr;
        memcpy(e.cfa.table, out->cfa.table, sizeof e.cfa.table);
    }
    if (out->nf.update) {
        e.nf.update = out->nf.update;
        e.nf.enable = out->nf.enable;
        e.nf.spread = out->nf.spread;
        memcpy(e.nf.thres, out->nf.thres, sizeof e.nf.thres);
        memcpy(e.nf.str, out->nf.str, sizeof e.nf.str);
    }
    if (out->cntbrt.update)
        e.cntbrt = {out->cntbrt.update, out->cntbrt.contrast, out->cntbrt.brightness, 0};
    const kgen_rgb_matrix* from[2] = {&out->csc, &out->rgb2rgb};
    eff_matrix_block* to[2] = {&e.csc, &e.rgb2rgb};
    for (int k = 0; k < 2; k++) {
        if (!from[k]->update)
            continue;
        to[k]->update = from[k]->update;
        memcpy(to[k]->coef, from[k]->matrix, sizeof to[k]->coef);
        memcpy(to[k]->offset, from[k]->offset, sizeof to[k]->offset);
    }
    if (out->gamma.update) {
        e.gtable.update = out->gamma.update;
        e.gtable.enable = out->gamma.enable;
        memcpy(e.gtable.table[0], out->gamma.red, 1024);
        memcpy(e.gtable.table[1], out->gamma.green, 1024);
        memcpy(e.gtable.table[2], out->gamma.blue, 1024);
    }
    if (out->ipp.update) {
        if (const uint32_t n = ipp_count(out->ipp.version)) {
            e.postproc.update = out->ipp.update;
            e.postproc.version = out->ipp.version;
            memcpy(e.postproc.param, out->ipp.values, n * sizeof(uint16_t));
        } else if (out->ipp.version == 0) {
            e.postproc.update = 0;
            e.postproc.version = 0;
        }
    }
    if (effects_process(ctx->effects, &e, nullptr) != 0)
        return -1;

    if (e.nf.update) {
        out->nf.update = 1;
        out->nf.enable = e.nf.enable;
        out->nf.spread = e.nf.spread;
        memcpy(out->nf.thres, e.nf.thres, sizeof out->nf.thres);
        memcpy(out->nf.str, e.nf.str, sizeof out->nf.str);
    }
    if (e.cntbrt.update)
        out->cntbrt = {1, e.cntbrt.contrast, e.cntbrt.brightness};
    if (e.csc.update)
        put_matrix(&out->csc, e.csc.coef, e.csc.offset);
    if (e.rgb2rgb.update)
        put_matrix(&out->rgb2rgb, e.rgb2rgb.coef, e.rgb2rgb.offset);
    if (e.gtable.update)
        put_gamma(
            &out->gamma, e.gtable.enable, e.gtable.table[0], e.gtable.table[1], e.gtable.table[2]);
    if (e.postproc.update) {
        if (const uint32_t n = ipp_count(e.postproc.version)) {
            out->ipp.update = 1;
            out->ipp.version = e.postproc.version;
            memcpy(out->ipp.values, e.postproc.param, n * sizeof(uint16_t));
        } else if (e.postproc.version == 0) {
            out->ipp.update = 0;
            out->ipp.version = 0;
        }
    }
    if (e.cfa.update) {
        out->cfa.update = 1;
        out->cfa.enable = e.cfa.enable;
        out->cfa.format = e.cfa.format;
        out->cfa.vthr = e.cfa.ver;
        out->cfa.hthr = e.cfa.hor;
        memcpy(out->cfa.table, e.cfa.table, sizeof out->cfa.table);
    }
    return 0;
}

int32_t kg_black_offset(const kgen_output* out)
{
    if (!out)
        return 0;
    int32_t offset = out->dcsub.update ? int32_t(out->dcsub.value) : 0;
    if (out->blkcmp.update) {
        int32_t least = out->blkcmp.b;
        for (int8_t v : {out->blkcmp.gb, out->blkcmp.gr, out->blkcmp.r})
            least = v < least ? v : least;
        offset -= least;
    }
    return offset;
}

int kg_process_digital_gain(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!ctx || !in || !out) {
        KGEN_NULL_LINE();
        return 0;
    }
    const int32_t offset = kg_black_offset(out);
    // 1023 x 256 over the range left above the black level: the gain that stretches it back to
    // full scale (8.8). A black level at or above full scale leaves nothing to stretch; the
    // gain then stays at unity.
    uint64_t d = 256;
    if (offset < int32_t(kMaxDigitalGain))
        d = 261888u / uint32_t(int32_t(kMaxDigitalGain) - offset);
    else
        ZQT_WARN(kgen_level, "%4d:%s: KGEN : black offset %d leaves no range\n", int(offset));
    if (ctx->ae_dgain)
        d = d * ctx->ae_dgain / 256;
    if (out->wbal.update)
        d = d * out->wbal.digital_gain / 256;
    else
        memcpy(out->wbal.coef, in->wb_gains, sizeof out->wbal.coef);
    if (d > kMaxDigitalGain)
        d = kMaxDigitalGain;
    out->wbal.update = 1;
    out->wbal.digital_gain = uint16_t(d);
    return 0;
}
