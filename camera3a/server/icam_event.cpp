// Statistics events and the per-frame steps. The HAL events thread only turns a statistics
// event into a notice on the server's own request mailbox; the main thread takes the buffer
// when it reaches the notice, so every frame queues behind the client's earlier requests.
#include <cstring>

#include "drv_general.h"
#include "fw_manager.h"
#include "hal_events.h"
#include "hal_ipipe.h"
#include "icam_core.h"
#include "osal_time.h"
#include "zqt_dbg.h"

// Switches AEWB and AF statistics on and off and runs the 3A step for each frame. An enable call
// prepares the collection windows in ctx->settings and registers icam_event, which posts a notice
// that comes back through the request mailbox to icam_stat_aewb or icam_stat_af. Those steps
// refresh ctx->states, let the manager run the algorithms picked by a mask, and send ctx->settings
// to the HAL once at the end. The bits in ctx->flags record which collections and registrations
// are active, and ctx->state decides which algorithms run.
ZQT_DBG_EXTERN(core);

namespace {

// Only the frame steps touch these, and they run on the main thread, so no lock is needed. The AF
// time is separate from the variable of the same name in icam_core.cpp, as both have internal
// linkage.
uint32_t g_last_aewb_us = 0;
uint32_t g_last_af_us = 0;

void period_trace(int layer, uint32_t* last, const char* function, const char* text)
{
    // The clock is read and stored even with the layer off, because the frame steps take *last as
    // their own start time for the duration trace. The unsigned subtraction stays right when the
    // 32-bit microsecond count wraps.
    uint32_t now = 0;
    (void)osal_time_us(&now);
    if (core_level & ZQT_DBG_LAYER(layer))
        zqt_dbg_print(
            ZQT_PRIO_DEBUG, "%4d:%7d:%s: %s", int(getpid()), int32_t(now - *last), function, text);
    *last = now;
}

// The AEWB window grid over the AEWB object's area, as many windows as configured.
int configure_aewb_collection(icam_ctx* ctx)
{
    // Needs a manager and a present, non-empty AEWB bound, else returns -1 and leaves the settings
    // untouched. The windows land in ctx->settings and take effect only when those are sent.
    const hat_ipipe_bound& bound = ctx->states.bound[HAT_IPIPE_OBJECT_AEWB];
    hat_rect area = bound.input;
    if (!ctx->manager || !bound.present || area.width <= 0 || area.height <= 0)
        return -1;
    return mng_configure_aewb_scm(ctx->manager, &area, int32_t(ctx->h3a_width),
        int32_t(ctx->h3a_height), &ctx->settings.h3a.aewb);
}

// Flicker detection while the exposure's mains frequency is automatic: once exposure and
// white balance have converged at an exposure where flicker can show (and for the rest of a
// running search) the frame goes to the flicker search alone. With flicker avoidance off the
// countdown runs, and at its end detection is automatic again, unless the client chose it.
uint32_t flicker_mask(fw_manager* m, uint32_t mask)
{
    fw_class_exposure& ae = m->exposure;
    fw_class_flicker& flicker = m->flicker;
    if (ae.control.mains_frequency == 3) {
        uint32_t exposure = m->states->sensor_mode.exposure;
        // Both limits are exclusive: 8334 does not count as visible, 8335 does. A non-zero
        // frame_count keeps a started search going even if the exposure leaves the range.
        bool visible = (exposure > 8334 && exposure < 70000) || flicker.status.frame_count != 0;
        if (visible && m->wbalance.state == FW_CLASS_CONVERGED && ae.state == FW_CLASS_CONVERGED) {
            // Armed only once it has run out, so a partly used countdown is not restarted by each
            // frame.
            if (flicker.countdown <= 0)
                flicker.countdown = 30;
            mask |= MNG_ALGO_FLICKER;
        }
    } else if (ae.control.mains_frequency == 2 && !flicker.client_choice) {
        // One step per AEWB frame: from 30, the 30th frame reaches 0 and asks for automatic
        // detection. A count already at 0 or below asks at once.
        if (--flicker.countdown <= 0)
            (void)class_exposure_update_frequency(&ae, 3);
    }
    return mask;
}

} // namespace

int icam_event_aewb(icam_ctx* ctx, int enable)
{
    int result = 0;
    if (enable) {
        result = configure_aewb_collection(ctx);
        if (result == 0)
            icam_flags_set(ctx, ICAM_FLAG_AEWB_SCM);
        else
            ZQT_ERR(core_level, "%4d:%s: Can't configure AEWB statistics collection module.\n");
        // The flag keeps the callback from being registered twice; a repeated enable only sets up
        // the windows again. The HAL keeps ctx as callback data, so ctx must outlive the
        // registration.
        if (!(ctx->flags & ICAM_FLAG_AEWB_EVENT)) {
            (void)hai_ipipe_apply_mode(ctx->hal, 0, 1);
            result = hai_events_register_event(ctx->hal, 0, HAT_EVENT_TYPE_AEWB, icam_event, ctx);
            if (result == 0)
                icam_flags_set(ctx, ICAM_FLAG_AEWB_EVENT);
        }
        return result;
    }
    (void)mng_disable_aewb_scm(ctx->manager);
    icam_flags_clear(ctx, ICAM_FLAG_AEWB_SCM);
    if (ctx->flags & ICAM_FLAG_AEWB_EVENT) {
        (void)hai_ipipe_apply_mode(ctx->hal, 0, 0);
        // The flag is dropped only on success, so after a failure the next disable tries again.
        result = hai_events_unregister_event(ctx->hal, 0, HAT_EVENT_TYPE_AEWB);
        if (result == 0)
            icam_flags_clear(ctx, ICAM_FLAG_AEWB_EVENT);
    }
    return result;
}

// Uses the current focus request and analog gain, so it has to run again when either should take
// effect. On failure ICAM_FLAG_AF_SCM keeps its earlier value.
int icam_configure_af_collection(icam_ctx* ctx)
{
    fw_manager* m = ctx->manager;
    if (!m)
        return -1;
    hat_rect area = ctx->states.bound[HAT_IPIPE_OBJECT_AF].input;
    if (mng_configure_af_scm(m, &area, reinterpret_cast<const uint32_t*>(&m->focus.request),
            m->exposure.out.again, &ctx->settings.h3a.af)
        != 0) {
        ZQT_ERR(core_level, "%4d:%s: Can't configure AF statistics collection module.\n");
        return -1;
    }
    icam_flags_set(ctx, ICAM_FLAG_AF_SCM);
    return 0;
}

int icam_event_af(icam_ctx* ctx, int enable)
{
    int result = 0;
    if (enable) {
        ZQT_LAYER(core_level, 9, "%4d:%s: FSM: Enable AF statistic\n");
        fw_manager* m = ctx->manager;
        // The focus class is configured first because the collection setup reads its request. A
        // failed setup is logged there and does not stop the event registration, whose result is
        // what the caller gets.
        if (m) {
            (void)class_focus_configure(
                &m->focus, &ctx->states, &ctx->settings, &m->general, &m->exposure.out);
            (void)icam_configure_af_collection(ctx);
        }
        if (!(ctx->flags & ICAM_FLAG_AF_EVENT)) {
            result = hai_events_register_event(ctx->hal, 0, HAT_EVENT_TYPE_AF, icam_event, ctx);
            if (result == 0)
                icam_flags_set(ctx, ICAM_FLAG_AF_EVENT);
        }
        return result;
    }
    ZQT_LAYER(core_level, 9, "%4d:%s: FSM: Disable AF statistic\n");
    if (ctx->manager && mng_disable_af_scm(ctx->manager) != 0)
        ZQT_ERR(core_level, "%4d:%s: Can't disable AF SCM.\n");
    icam_flags_clear(ctx, ICAM_FLAG_AF_SCM);
    if (ctx->flags & ICAM_FLAG_AF_EVENT) {
        result = hai_events_unregister_event(ctx->hal, 0, HAT_EVENT_TYPE_AF);
        if (result == 0)
            icam_flags_clear(ctx, ICAM_FLAG_AF_EVENT);
    }
    return result;
}

// Runs on the HAL events thread and returns 0 in every case, so a dropped notice is not reported
// to the HAL. It must not wait or touch the statistics buffer.
int icam_event(void* data, const hat_event* event)
{
    icam_ctx* ctx = static_cast<icam_ctx*>(data);
    if (!ctx || !event)
        return 0;
    ZQT_LAYER(core_level, 13,
        "%4d:%s: Event: type=%2d, seq=%5d, frame=%5d, time=%6d:%06d, avail=%s\n", int(event->type),
        int(event->seq), int(event->frame_index), int(event->time[0]), int(event->time[1]),
        event->avail ? "Success" : "Fail");
    if (!event->avail)
        return 0;
    uint32_t id;
    if (event->type == HAT_EVENT_TYPE_AEWB)
        id = ICAM_CMD_AEWB_STAT_READY;
    else if (event->type == HAT_EVENT_TYPE_AF)
        id = ICAM_CMD_AF_STAT_READY;
    else {
        ZQT_WARN(core_level, "%4d:%s: Receive HAL event: %d\n", int(event->type));
        return 0;
    }
    // The notice has its own message, because the main loop may be working on a request in
    // ctx->msg at this moment.
    osal_mbox_msg* msg = &ctx->event_msg.header;
    (void)icam_msg_command(msg, id);
    icam_event_write(ctx->event_msg.payload,
        icam_event_record{event->type, event->time[0], event->time[1], event->seq,
            uint32_t(event->frame_index), event->avail});
    (void)icam_msg_payload(msg, nullptr, ICAM_EVENT_SIZE);
    (void)icam_post_notice(ctx, msg);
    return 0;
}

int icam_stat_aewb(icam_ctx* ctx, const hat_stat_buffer* descriptor)
{
    period_trace(11, &g_last_aewb_us, __func__, "AEWB statistic period\n");
    uint32_t started = g_last_aewb_us;
    (void)hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    // Stored after the refresh, which is handed the whole of ctx->states. The caller gives the
    // buffer back once this step returns, so the descriptor is good for this frame only.
    ctx->states.stat[0] = *descriptor;
    ZQT_LAYER(
        core_level, 9, "%4d:%s: FSM: Process AEWB statistic: frame=%d\n", int(descriptor->frame));
    // A due torch decision is taken once. While AF runs the flag stays set, and the decision falls
    // to a later frame.
    if ((ctx->flags & ICAM_FLAG_TORCH_DUE) && (ctx->flags & ICAM_FLAG_FLASH)
        && !(ctx->state & ICAM_STATE_AF) && ctx->manager) {
        icam_flags_clear(ctx, ICAM_FLAG_TORCH_DUE);
        (void)mng_decide_torch(ctx->manager, MNG_ALGO_AEWB_GROUP);
    }
    // During assist light only the exposure runs, even if AEWB itself was never started. A mask of
    // 0 still goes through mng_process.
    uint32_t mask = (ctx->flags & ICAM_FLAG_ASSIST_LIGHT) ? MNG_ALGO_AE
        : (ctx->state & ICAM_STATE_AEWB)                  ? MNG_ALGO_AEWB_GROUP
                                                          : 0;
    if (ctx->manager && (ctx->state & ICAM_STATE_AEWB))
        mask = flicker_mask(ctx->manager, mask);
    // The exposure holds still while continuous focus searches.
    if (ctx->manager && (ctx->state & ICAM_STATE_CAF) && !(ctx->state & ICAM_STATE_AF)
        && ctx->manager->focus.status.state == AF_STATE_RUNNING)
        mask &= ~MNG_ALGO_AE;
    if (ctx->manager) {
        fw_class_exposure& ae = ctx->manager->exposure;
        if (mng_process(ctx->manager, mask) != 0)
            ZQT_ERR(core_level, "%4d:%s: Can't process AEWB statistics.\n");
        // Remembers the total exposure only from plain AEWB frames, so values reached during a
        // focus run do not replace it.
        if ((ctx->state & ICAM_STATE_AEWB) && !(ctx->state & (ICAM_STATE_AF | ICAM_STATE_CAF))
            && (ae.control.calc_mode == AE_CALC_MODE_PREVIEW || ae.control.ctrl_mode == 0))
            ctx->last_total_exposure = ae.out.texp;
    }
    // An AF start that lit the assist light waits for the exposure to converge under it; what
    // the start sets (the focus pass of the exposure) goes out with this frame's settings.
    if ((ctx->flags & ICAM_FLAG_ASSIST_LIGHT) && ctx->manager
        && ctx->manager->exposure.state == FW_CLASS_CONVERGED) {
        // Cleared before the start so that the waiting AF is started once. The 0 marks this second
        // stage; the client's command passes 1.
        icam_flags_clear(ctx, ICAM_FLAG_ASSIST_LIGHT);
        (void)icam_start_af(ctx, 0);
    }
    // Comes after the algorithms and before the settings are sent, so a changed AEWB area goes out
    // with this same frame.
    if (ctx->states.bound[HAT_IPIPE_OBJECT_AEWB].state == 1 && configure_aewb_collection(ctx) != 0)
        ZQT_ERR(core_level, "%4d:%s: Can't reconfigure AEWB SCM\n");
    int result = hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    if (result != 0)
        ZQT_WARN(core_level, "%4d:%s: WARN: hai_ipipe_set_settings failed\n");
    uint32_t now = 0;
    (void)osal_time_us(&now);
    if (core_level & ZQT_DBG_LAYER(5))
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: Duration of AEWB process\n", int(getpid()),
            int32_t(now - started), __func__);
    return result;
}

int icam_stat_af(icam_ctx* ctx, const hat_stat_buffer* descriptor)
{
    period_trace(12, &g_last_af_us, __func__, "AF Statistic period\n");
    uint32_t started = g_last_af_us;
    ZQT_LAYER(
        core_level, 9, "%4d:%s: FSM: Process AF statistic: frame=%d\n", int(descriptor->frame));
    (void)hai_ipipe_get_states(ctx->hal, 0, &ctx->states);
    ctx->states.stat[1] = *descriptor;
    if (ctx->manager) {
        // The caller lets a frame through only while AF or CAF is on, so the second choice means
        // CAF alone. If AF was started while CAF was on, both bits are set and AF wins.
        uint32_t mask = (ctx->state & ICAM_STATE_AF) ? MNG_ALGO_AF : MNG_ALGO_CAF | MNG_ALGO_FACES;
        if (mng_process(ctx->manager, mask) != 0)
            ZQT_ERR(core_level, "%4d:%s: Can't process AF statistics.\n");
    }
    // Sent even when mng_process failed, which is only logged. The return value reflects this call
    // alone.
    int result = hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    if (result != 0)
        ZQT_WARN(core_level, "%4d:%s: WARN: hai_ipipe_set_settings failed\n");
    uint32_t now = 0;
    (void)osal_time_us(&now);
    if (core_level & ZQT_DBG_LAYER(6))
        zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: Duration of AF process\n", int(getpid()),
            int32_t(now - started), __func__);
    return result;
}
