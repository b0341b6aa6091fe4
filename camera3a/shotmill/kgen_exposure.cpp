// The capture-parameter generator's exposure steps: the exposure module run once in a capture
// calculation mode, with its control and input built from the generator input and from the
// exposure and focus sections of the viewfinder maker note. How the module splits an exposure
// into shutter and gains, or derives the main-flash exposure from the preflash frame, is the
// module's own business; these steps pick its results.
#include <cstring>

#include "auto_exposure.h"
#include "kgenerator.h"
#include "maker_note.h"
#include "zqt_dbg.h"
#include "zjx/base/byte_order.h"

ZQT_DBG_EXTERN(kgen);

namespace {

constexpr uint32_t kMaxFaces = 10;
constexpr uint32_t kFaceRecordSize = 16;
constexpr uint32_t kCaptureSensitivity = 0x10000; // 1.0 in 16.16: the module's lowest accepted

// The viewfinder's exposure and focus state, from its maker note.
void read_viewfinder(const uint8_t* note, ae_process_in* ae)
{
    const int32_t size = int32_t(KGEN_MAKERNOTE_SIZE);
    // The accessors take a writable note; these reads never write through them.
    auto* writable = const_cast<uint8_t*>(note);
    const uint8_t* af = maker_note_get_af_ancillary_ptr(writable, size);
    const uint8_t* s = maker_note_get_ae_ancillary_ptr(writable, size);
    if (af) {
        ae->focus_mode = af[6];
        ae->af_result = af[21];
        ae->o_distance = zjx::load_le16(af + 22);
    }
    if (!s)
        return;
    ae->second_flash_word = zjx::load_le16(s + 20);
    ae->flash_required = zjx::load_le16(s + 34);
    ae->ave_y_level = zjx::load_le16(s + 36);
    ae->prv_pixel_sat = s[38];
    ae->total_exp_in = zjx::load_le32(s + 40);
    ae->last_frame_total_exp = zjx::load_le32(s + 44);
    ae->faces.enable = s[101];
    ae->faces.update = ae->faces.enable ? 1 : s[100];
    uint32_t count = zjx::load_le32(s + 104);
    if (count > kMaxFaces)
        count = kMaxFaces;
    ae->faces.count = int32_t(count);
    ae->faces.pass_through = zjx::load_le32(s + 108);
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* r = s + 112 + kFaceRecordSize * i;
        ae->faces.box[i].left = int32_t(zjx::load_le32(r));
        ae->faces.box[i].top = int32_t(zjx::load_le32(r + 4));
        ae->faces.box[i].width = int32_t(zjx::load_le32(r + 8));
        ae->faces.box[i].height = int32_t(zjx::load_le32(r + 12));
    }
}

bool args_ok(const kgen_ctx* ctx, const kgen_input* in, const kgen_output* out)
{
    return ctx && in && out;
}

void put_exposure(kgen_output* out, uint32_t shutter, uint32_t again)
{
    out->exposure.update = 1;
    out->exposure.exposure = shutter;
    out->exposure.analog_gain = uint16_t(again & 0xFFFF);
}

int run_exposure(kgen_ctx* ctx, kgen_input* in, ae_process_out* result)
{
    ae_process_in ae = {};
    *result = {};
    ae_control_in control = {};
    control.ctrl_mode = AE_CTRL_MODE_NORMAL;
    control.calc_mode = ctx->ae_calc_mode;
    control.mains_frequency = 2; // no flicker avoidance
    control.again = -1;          // automatic sensitivity
    control.caller_words[0] = in->sensor_state[0];
    control.caller_words[1] = in->sensor_state[1];
    control.sensitivity = kCaptureSensitivity;
    kgen_h3a_view view = {};
    if (in->h3a_buffer && kg_h3a_statistic_prepare(&view, in->h3a_buffer, ctx->h3a) == 0) {
        ae.h3a = view.h3a;
        ae.h3a_last = view.h3a_last;
        ae.h3a_end = view.h3a_end;
        ae.win_count_h = view.win_count_h;
        ae.win_count_v = view.win_count_v;
        ae.pix_in_win = view.pix_in_win;
    }
    ae.shutter = 30000;
    ae.again = 0;
    if (in->exposure_valid) {
        ae.shutter = in->exposure;
        ae.again = in->analog_gain;
        control.total_exposure = in->total_exposure;
        control.exp_mode = in->ae_exp_mode;
        control.EV_compensation = in->ev_compensation;
        control.mains_frequency = in->flicker_mode;
        control.shutter = in->manual_exposure;
        control.again = in->iso;
        control.dgain = in->digital_gain;
        control.aperture = in->aperture;
        control.spot_weighting = in->spot_weighting;
    }
    for (uint32_t& g : ae.wb_gain)
        g = 256;
    ae.dgain = 273;
    if (in->wb_override_valid) {
        for (int i = 0; i < 4; i++)
            ae.wb_gain[i] = in->wb_gains[i];
        ae.dgain = in->wb_digital_gain;
    }
    if (in->vf_makernote)
        read_viewfinder(in->vf_makernote, &ae);
    if (auto_exposure_control(ctx->ae, &control) != 0)
        return -1;
    if (auto_exposure_process(ctx->ae, &ae, result) != 0)
        return -1;
    return 0;
}

} // namespace

// reach-kept: the exposure run alone; each step runs it and reads its result itself
int kg_process_exposure(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!args_ok(ctx, in, out))
        return -1;
    ae_process_out result;
    return run_exposure(ctx, in, &result);
}

int kg_process_total_exposure(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!args_ok(ctx, in, out))
        return -1;
    ctx->ae_calc_mode = AE_CALC_MODE_ALLOT_CAPTURE;
    in->h3a_buffer = nullptr; // the allotted total exposure alone decides
    ae_process_out r;
    if (run_exposure(ctx, in, &r) != 0)
        return -1;
    put_exposure(out, r.shutter_cap, r.again_cap);
    ctx->ae_dgain = r.dgain;
    ZQT_LAYER(kgen_level, 0,
        "%4d:%s: KGEN : total_exposure=%d, shutter_cap=%d, again_cap=%d dgain %d\n",
        int(in->total_exposure), int(out->exposure.exposure), int(out->exposure.analog_gain),
        int(r.dgain));
    return 0;
}

int kg_process_manual_exposure(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!args_ok(ctx, in, out) || !in->exposure_valid)
        return -1;
    put_exposure(out, in->exposure, in->analog_gain);
    return 0;
}

int kg_process_preflash_exp(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!args_ok(ctx, in, out))
        return -1;
    ctx->ae_calc_mode = AE_CALC_MODE_CAPTURE_PREFLASH_LED;
    ae_process_out r;
    if (run_exposure(ctx, in, &r) != 0)
        return -1;
    put_exposure(out, r.shutter, r.again);
    ctx->ae_dgain = r.dgain;
    return 0;
}

int kg_process_main_flash_exp(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!args_ok(ctx, in, out)) {
        ZQT_WARN(kgen_level, "%4d:%s: Invalid arguments %p %p %p\n", static_cast<void*>(ctx),
            static_cast<void*>(in), static_cast<void*>(out));
        return -1;
    }
    ctx->ae_calc_mode = AE_CALC_MODE_CAPTURE;
    if (!in->h3a_buffer) {
        ZQT_ERR(kgen_level, "%4d:%s: Missing H3A buffer pointer\n");
        return -1;
    }
    ae_process_out r;
    if (run_exposure(ctx, in, &r) != 0) {
        ZQT_ERR(kgen_level, "%4d:%s: kg_process_exposure() fail\n");
        return -1;
    }
    put_exposure(out, r.shutter_cap, r.again_cap);
    ctx->flash_light_ratio = r.flash_light_ratio > 100 ? 100 : r.flash_light_ratio;
    return 0;
}

int kg_process_y_level(kgen_ctx* ctx, kgen_input* in, kgen_output* out)
{
    if (!args_ok(ctx, in, out) || !in->h3a_buffer)
        return -1;
    ctx->ae_calc_mode = AE_CALC_MODE_CAPTURE;
    ae_process_out r;
    if (run_exposure(ctx, in, &r) != 0)
        return -1;
    out->y_level.update = 1;
    out->y_level.value = r.ave_y_level;
    return 0;
}
