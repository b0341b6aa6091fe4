// Control requests: every request resets the run, re-initialises the single search and the
// continuous algorithm, reconfigures the lens-control thread, chooses the H3A auto-focus
// window, works out the sensor line timing and returns the H3A configuration to apply.
#include <cstring>

#include "affw_ctx.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fwfocctrl, "fwfocctrl", "AF/CAF Algorithm - Control", 3);
// mode_codes and part of affw_config_fill log on this channel instead of fwfocctrl.
ZQT_DBG_EXTERN(fwfocmisc);

namespace {

// One focus mode translated for both algorithms: library_mode goes to the single search through
// af_prm, range_index to the continuous one through caf_prm.
struct ModeCodes {
    uint32_t library_mode;
    uint32_t range_index;
};

ModeCodes mode_codes(uint32_t mode)
{
    switch (mode) {
    case AF_MODE_MANUAL:
        return {6, 0};
    case AF_MODE_MACRO:
        return {1, 0};
    case AF_MODE_PORTRAIT:
        return {2, 0};
    case AF_MODE_INFINITY:
        return {3, 0};
    case AF_MODE_HYPERFOCAL:
        return {4, 0};
    case AF_MODE_EXTENDED:
        return {5, 0};
    case AF_MODE_CONTINUOUS_EXTENDED:
        return {0, 2};
    case AF_MODE_AUTO:
    case AF_MODE_CONTINUOUS:
    case AF_MODE_CONTINUOUS_NORMAL:
        return {0, 0};
    // An unknown mode is logged and treated like auto here; affw_fill_control_output rejects modes
    // outside the known families.
    default:
        ZQT_ERR(fwfocmisc_level, "%4d:%s: AFFW Miscelaneous: !!!Unexpected focus mode!!!\n");
        return {0, 0};
    }
}

} // namespace

// First step of a control request, since the later steps read the mode, flags and geometry stored
// here. The abort decision comes first because it depends on the state left by the previous run.
int affw_reset_context(affw_ctx* c, fw_focus_control* control)
{
    const fw_focus_control_in* in = control->in;
    if (affw_af_state(c) == AF_STATE_RUNNING && in->control == AF_CTRL_MODE_ABORT) {
        c->flags |= AFFW_FLAG_ABORT;
        ZQT_MSG(fwfocctrl_level, "%4d:%s: AFFW Control: Fast Aborting ...\n");
    } else if (affw_af_state(c) == AF_STATE_RUNNING && in->control == AF_CTRL_MODE_SUSPEND) {
        c->flags |= AFFW_FLAG_ABORT;
        ZQT_MSG(fwfocctrl_level, "%4d:%s: AFFW Control: Aborting ...\n");
    }
    c->leof_us = c->lens_st_us = c->lens_end_us = 0;
    c->prev_leof_time = c->prev_leof_us = c->prev_lens_end = c->prev_lens_start = 0;
    affw_clear_trace_log(c);
    c->flags &= ~AFFW_FLAG_FORCED_END;
    c->af_out.finished = 0;
    if (c->dtp.affw.mde_enable & 1)
        c->flags |= AFFW_FLAG_MDE;
    else
        c->flags &= ~AFFW_FLAG_MDE;
    if (c->flags & AFFW_FLAG_LENS_PENDING) {
        // The acknowledgement of the last move is consumed before a new run starts.
        hllc_frame msg{};
        (void)affw_hllc_read(c, &msg);
        // The wait is bounded and its result ignored, so the flag is dropped even when no reply
        // arrived.
        c->flags &= ~AFFW_FLAG_LENS_PENDING;
    }
    c->affw_state = AFFW_STATE_INITIALIZED;
    // Fixed modes override this with zero in affw_calc_times, which therefore has to run later.
    c->skip_counter = c->dtp.affw.af_skip_frames;
    c->control_mode = in->control;
    c->focus_mode = in->mode;
    if (in->face_tracking & 1)
        c->flags |= AFFW_FLAG_FACE_TRACKING;
    else
        c->flags &= ~AFFW_FLAG_FACE_TRACKING;
    c->flags |= AFFW_FLAG_CONFIGURED;
    c->manual_position = in->position;
    // affw_calc_times reads entries 2 and 3 as full width and height, 7 as active height and 13 as
    // pixel clock; mode_matches compares entries 0 to 7, 12 and 13. A changed order must be
    // carried through to both.
    int32_t* g = c->geometry;
    memcpy(g, in->full, 16);
    memcpy(g + 4, in->active, 16);
    g[8] = int32_t(in->sensor_words[0]);
    g[9] = int32_t(in->sensor_words[1]);
    g[10] = in->pixel_width;
    g[11] = in->pixel_height;
    g[12] = int32_t(in->sensitivity);
    g[13] = int32_t(in->pixel_clock);
    return 0;
}

// Prepares the parameter records before either library is created. Per-mode tuning is applied only
// if its enable word is exactly 1, and it relies on the geometry from affw_reset_context.
void affw_config_fill(affw_ctx* c, const fw_focus_control_in* in)
{
    c->exposure_time = in->exposure_time;
    c->analog_gain = uint16_t(in->analog_gain);
    c->af_prm.filter_0 = &c->filter;
    c->af_prm.filter_1 = &c->filter;
    ModeCodes codes = mode_codes(in->mode);
    c->af_prm.mode = codes.library_mode;
    c->caf_prm.range_index = codes.range_index;
    if (c->dtp.affw.af_tuning_enable == 1)
        affw_af_update_tuning(c);
    ZQT_LOG(fwfocmisc_level, 0x800, ZQT_PRIO_DEBUG,
        "%4d:%s: AFFW Miscelaneous: context->af_alg_create_prm.mode = %d\n", int(c->af_prm.mode));
    if (c->dtp.affw.caf_tuning_enable == 1)
        affw_caf_update_tuning(c);
    c->caf_prm.data_out = &c->caf_out;
    c->caf_prm.start_weight = 0;
    c->caf_prm.section_word = c->dtp.affw.caf_cfg_param;
    // The maker note has one byte for the mode, so only the low eight bits are kept.
    c->ancillary[AFANC_MODE] = uint8_t(in->mode);
}

// Sets up both the single search and the continuous algorithm whatever the focus mode is. A
// failure of either puts the context in AFFW_STATE_FAIL.
int affw_config_modules(affw_ctx* c, fw_focus_control* control)
{
    affw_config_fill(c, control->in);
    (void)affw_config_hllc(c);
    c->af_prm.infinity = c->dtp.af.min_position;
    c->af_prm.macro = c->dtp.af.max_position;
    c->af_prm.word4 = 0;
    c->af_prm.exposure_time = c->exposure_time;
    c->af_prm.search_mode = c->focus_mode == AF_MODE_MACRO ? 1 : 0;
    // Face tracking takes precedence: macro with faces gives search mode 2, not 1.
    if (c->flags & AFFW_FLAG_FACE_TRACKING)
        c->af_prm.search_mode = 2;
    if (affw_af_lib_create(&c->af_prm) != 0) {
        c->affw_state = AFFW_STATE_FAIL;
        ZQT_ERR(fwfocctrl_level, "%4d:%s: AFFW Control: Unsuccessful AF library configuration\n");
        return 1;
    }
    // The starting move uses initial_position from af_prm, read only after the library was
    // created. In manual mode the command and target are left untouched.
    if (c->focus_mode != AF_MODE_MANUAL) {
        c->af_out.command = AF_INIT_POS;
        c->af_out.found = 0;
        c->af_out.finished = 0;
        c->af_out.target = c->af_prm.initial_position;
    }
    c->caf_prm.word0 = 0;
    if (affw_caf_init(c) != 0) {
        c->affw_state = AFFW_STATE_FAIL;
        ZQT_ERR(fwfocctrl_level, "%4d:%s: AFFW Control: Unsuccessful CAF library configuration\n");
        return 1;
    }
    return 0;
}

// Chooses the window by priority: the fixed tuning override, then face tracking, then the ordinary
// settings. It runs after affw_config_modules because the ordinary branch reads af_prm and
// caf_prm, and before affw_calc_times, which needs wvs.
int affw_calc_h3a_cfg(affw_ctx* c)
{
    const dtp_affw& f = c->dtp.affw;
    const uint32_t mode = c->focus_mode;
    if (f.filt_select_enable == 1) {
        c->hwc = f.fixed_hwc;
        c->vwc = f.fixed_vwc;
        c->whs = f.fixed_whs;
        c->wvs = f.fixed_wvs;
        return 0;
    }
    if (c->flags & AFFW_FLAG_FACE_TRACKING) {
        ZQT_MSG(
            fwfocctrl_level, "%4d:%s: AFFW Control: Outputting face tracking H3A configuration.\n");
        if (affw_is_continuous(mode)) {
            c->hwc = f.ft_hwc;
            c->vwc = f.ft_vwc;
            c->whs = f.ft_whs;
            c->wvs = f.ft_wvs;
            return 0;
        }
        if (affw_is_single(mode)) {
            c->hwc = c->vwc = 14;
            c->whs = c->wvs = 238;
            return 0;
        }
    } else {
        ZQT_MSG(fwfocctrl_level,
            "%4d:%s: AFFW Control: Outputting non face tracking H3A configuration.\n");
        if (affw_is_continuous(mode)) {
            if (f.caf_fixed_h3a == 1) {
                c->hwc = f.fixed_hwc;
                c->vwc = f.fixed_vwc;
                c->whs = f.fixed_whs;
                c->wvs = f.fixed_wvs;
            } else {
                // The continuous algorithm has one window_size, used for both directions.
                c->hwc = c->caf_prm.hwc;
                c->vwc = c->caf_prm.vwc;
                c->whs = c->wvs = c->caf_prm.window_size;
            }
            return 0;
        }
        if (affw_is_single(mode)) {
            c->hwc = c->af_prm.hwc;
            c->vwc = c->af_prm.vwc;
            c->whs = c->af_prm.whs;
            c->wvs = c->af_prm.wvs;
            return 0;
        }
    }
    ZQT_ERR(fwfocctrl_level, "%4d:%s: AFFW Control: Unexpected focus mode!\n");
    return 1;
}

// Derives line and frame times in microseconds from the geometry, then adjusts the exposure limit
// to the focus mode. A mode outside the searching, continuous and fixed families returns 1.
int affw_calc_times(affw_ctx* c, fw_focus_control* control)
{
    (void)control;
    c->max_exposure = 24000;
    // A million divided by 2^14 is about 61, so multiplying by 61 and dividing by the shifted
    // clock gives microseconds in 32-bit integers. At 400 MHz d is 24414; a 5000-pixel line takes
    // 305000 / 24414 = 12 us, and 3000 such lines take 37478 us. A clock below 16384 gives zero
    // and is refused before the division.
    const uint32_t d = uint32_t(c->geometry[13]) >> 14;
    if (d == 0) {
        ZQT_ERR(fwfocctrl_level, "%4d:%s: AFFW Control: Invalid pixel clock.\n");
        return 1;
    }
    const uint32_t w = uint32_t(c->geometry[2]), hf = uint32_t(c->geometry[3]);
    const uint32_t ha = uint32_t(c->geometry[7]);
    const uint32_t t_full = w * hf * 61 / d;
    const uint32_t t_active = w * ha * 61 / d;
    uint32_t tline = w * 61 / d;
    // Very short lines round down to zero, which would break the division that follows. With the
    // 12 us line, 100 ms holds 8333 rows.
    if (tline == 0)
        tline = 1;
    c->rows_cnt_per100ms = 100000 / tline;
    // wvs is a fraction of 256: 238 with an active height of 1080 gives 1004 rows.
    c->h3a_rows_cnt = (uint32_t(c->wvs) * ha) >> 8;
    ZQT_LOG(fwfocctrl_level, 0x80, ZQT_PRIO_DEBUG,
        "%4d:%s: AFFW Control: tline->%d; rows_cnt_per100ms->%d; h3a_rows_cnt->%d\n", int(tline),
        int(c->rows_cnt_per100ms), int(c->h3a_rows_cnt));
    ZQT_LOG(fwfocctrl_level, 0x80, ZQT_PRIO_DEBUG,
        "%4d:%s: AFFW Control: Tfull-> %d  Tactv-> %d Fh->%d Fw->%d  Ft->%d  Fl->%d\n\n",
        int(t_full), int(t_active), int(c->geometry[3]), int(c->geometry[2]), int(c->geometry[1]),
        int(c->geometry[0]));
    // Without the MDE flag the limit is one full frame time. The zero check below precedes the
    // mode tests, where continuous and fixed modes set the limit to zero on purpose.
    c->max_exposure = (c->flags & AFFW_FLAG_MDE) ? 66000 : t_full;
    c->frame_time = t_full;
    c->active_time = t_active;
    if (c->max_exposure == 0) {
        ZQT_ERR(fwfocctrl_level, "%4d:%s: AFFW Control: Invalid maximum exposure time!\n");
        return 1;
    }
    const uint32_t mode = c->focus_mode;
    if (affw_is_searching(mode))
        return 0;
    if (affw_is_continuous(mode)) {
        c->max_exposure = 0;
        return 0;
    }
    if (affw_is_fixed(mode)) {
        c->max_exposure = 0;
        c->skip_counter = 0;
        return 0;
    }
    return 1;
}

// Last step: fills the reply and sets the state in the maker note. Searching modes start as
// running, whereas continuous ones start idle and become running when affw_caf_lens_move handles
// CAF_FREEZE_EXP.
int affw_fill_control_output(affw_ctx* c, fw_focus_control* control)
{
    const uint32_t mode = c->focus_mode;
    const bool normal = c->control_mode == AF_CTRL_MODE_NORMAL;
    if (affw_is_searching(mode)) {
        affw_af_fill_output(c, control->out);
        // Abort and suspend requests still get a filled reply, but they neither start a run nor
        // clear the result.
        if (normal) {
            affw_set_af_state(c, AF_STATE_RUNNING);
            affw_set_af_result(c, 0);
        }
    } else if (affw_is_continuous(mode) || affw_is_fixed(mode)) {
        if (affw_is_continuous(mode))
            affw_caf_fill_output(c, control->out);
        else
            affw_af_fill_output(c, control->out);
        if (normal) {
            affw_set_af_state(c, AF_STATE_IDLE);
            affw_set_af_result(c, 0);
        }
    } else {
        ZQT_ERR(fwfocctrl_level, "%4d:%s: AFFW Control: Unexpected focus mode!\n");
        return 1;
    }
    // An abort takes effect at once and uses up the flag. A suspend does so only if the flag is
    // clear; when affw_reset_context raised it for a running search, flag and state both stay as
    // they are.
    if (c->control_mode == AF_CTRL_MODE_ABORT) {
        c->flags &= ~AFFW_FLAG_ABORT;
        affw_set_af_state(c, AF_STATE_SUSPEND);
    } else if (c->control_mode == AF_CTRL_MODE_SUSPEND && !(c->flags & AFFW_FLAG_ABORT)) {
        affw_set_af_state(c, AF_STATE_SUSPEND);
    }
    return 0;
}
