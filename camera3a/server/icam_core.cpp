// The server's main loop: one request at a time from the request mailbox, dispatched by the
// server state and answered on the reply mailbox. Statistics notices from the HAL events
// thread arrive through the same mailbox and are handled inline, in order.
#include "icam_core.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fw_manager.h"
#include "hal_ipipe.h"
#include "hal_stat.h"
#include "osal_time.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(core, "core", "3A Server Core", 0x7);

namespace {

// One process-wide time for the message trace of both directions.
uint32_t g_last_trace_us = 0;
pthread_mutex_t g_trace_lock = PTHREAD_MUTEX_INITIALIZER;

void trace_message(const char* direction, const osal_mbox_msg* msg, uint32_t state)
{
    if (!(core_level & ZQT_DBG_MSG))
        return;
    pthread_mutex_lock(&g_trace_lock);
    uint32_t now = 0;
    (void)osal_time_us(&now);
    int32_t elapsed = g_last_trace_us ? int32_t(now - g_last_trace_us) : 0;
    g_last_trace_us = now;
    pthread_mutex_unlock(&g_trace_lock);
    zqt_dbg_print(ZQT_PRIO_DEBUG, "%7d: %-7s message id=%4d; status=%4d; size=%4d; cmd=%s - %s\n",
        elapsed, direction, int(msg->id), int(msg->status), int(msg->payload_size),
        icam_command_name(msg->id), icam_state_name(state));
}

uint32_t g_last_af_us = 0;
uint32_t g_last_caf_us = 0;

void timing_trace(uint32_t* last, const char* text)
{
    if (!(core_level & ZQT_DBG_LAYER(14)))
        return;
    uint32_t now = 0;
    (void)osal_time_us(&now);
    zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: %s", int(getpid()), int32_t(now - *last),
        "icam_state_loaded", text);
    *last = now;
}

bool is_invalid(icam_ctx* ctx)
{
    ZQT_WARN(core_level, "%4d:%s: Invalid command %s in state %s\n",
        icam_command_name(ctx->msg.header.id), icam_state_name(ctx->state));
    return true;
}

uint32_t payload_word0(const icam_ctx* ctx) { return icam_get_u32(ctx->msg.payload); }

// Runs one frame step between taking the filled buffer of `type` and giving it back.
int statistics_frame(icam_ctx* ctx, uint32_t type, bool run)
{
    hat_stat_buffer descriptor{};
    int result = hai_stat_pull_and_lock(ctx->hal, 0, type, &descriptor);
    if (result != 0)
        return result;
    if (run)
        result = type == HAT_STAT_AEWB ? icam_stat_aewb(ctx, &descriptor)
                                       : icam_stat_af(ctx, &descriptor);
    (void)hai_stat_push_and_unlock(ctx->hal, 0, type, &descriptor);
    return result;
}

} // namespace

void icam_flags_set(icam_ctx* ctx, uint32_t bits)
{
    pthread_mutex_lock(&ctx->flags_lock);
    ctx->flags |= bits;
    pthread_mutex_unlock(&ctx->flags_lock);
}

void icam_flags_clear(icam_ctx* ctx, uint32_t bits)
{
    pthread_mutex_lock(&ctx->flags_lock);
    ctx->flags &= ~bits;
    pthread_mutex_unlock(&ctx->flags_lock);
}

void icam_state_set(icam_ctx* ctx, uint32_t state)
{
    pthread_mutex_lock(&ctx->state_lock);
    ctx->state = state;
    pthread_mutex_unlock(&ctx->state_lock);
}

int icam_msg_command(osal_mbox_msg* msg, uint32_t id)
{
    if (!msg)
        return -1;
    msg->id = id;
    return 0;
}

int icam_msg_payload(osal_mbox_msg* msg, const void* payload, uint32_t size)
{
    if (!msg)
        return -1;
    msg->payload_size = size;
    if (!payload)
        return 0;
    if (size > ICAM_MBOX_PAYLOAD_SIZE) {
        ZQT_ERR(core_level, "%4d:%s: Payloadsize is too much\n");
        return -1;
    }
    memmove(osal_mbox_payload(msg), payload, size);
    return 0;
}

int icam_snd_mbox(osal_mbox* mbox, osal_mbox_msg* msg, int32_t status, uint32_t state)
{
    msg->status = status;
    // The main loop never blocks on a client: a reply mailbox that stays full for the bound
    // holds only replies its reader has given up on, so they are dropped for this one.
    int r = osal_mailbox_writetimed(mbox, msg, ICAM_REPLY_ROOM_MS);
    if (r != 0 && errno == EAGAIN) {
        int stale = osal_mailbox_drain(mbox);
        ZQT_WARN(core_level, "%4d:%s: Reply mailbox full, %d unread replies dropped\n", stale);
        r = osal_mailbox_writetimed(mbox, msg, 0);
    }
    if (r != 0) {
        ZQT_ERR(core_level, "%4d:%s: Can't return INIT message\n");
        return -1;
    }
    trace_message("Send", msg, state);
    return 0;
}

int icam_post_notice(icam_ctx* ctx, osal_mbox_msg* msg)
{
    msg->status = 0;
    // The events thread calls this inside the HAL's event distribution, which the main loop
    // needs for every event registration and unregistration, and the HAL's RELEASE path waits
    // for the events thread itself. The request mailbox is shared with the client, so a
    // client that fills it and never reads would hold the main loop there for good if the
    // notice waited for room: it is written at once or dropped. A statistics frame is
    // superseded by the next one, which finds room once the main loop has taken a message.
    if (ctx->mbox_notice.message_size == 0) {
        ZQT_ERR(core_level, "%4d:%s: Can't return INIT message\n");
        return -1;
    }
    if (osal_mailbox_writetimed(&ctx->mbox_notice, msg, 0) != 0) {
        if (errno == EAGAIN) {
            if (ctx->notices_dropped++ == 0)
                ZQT_WARN(core_level, "%4d:%s: Request mailbox full, statistics notices dropped\n");
        } else {
            ZQT_ERR(core_level, "%4d:%s: Can't return INIT message\n");
        }
        return -1;
    }
    if (ctx->notices_dropped != 0) {
        ZQT_WARN(
            core_level, "%4d:%s: %d statistics notices were dropped\n", int(ctx->notices_dropped));
        ctx->notices_dropped = 0;
    }
    trace_message("Send", msg, ctx->state);
    return 0;
}

int icam_init_mbox(icam_ctx* ctx, const char* device)
{
    if (!ctx || !device) {
        ZQT_ERR(core_level, "%4d:%s: Exit - invalid argument\n");
        return -1;
    }
    // A path that would not fit a mailbox name would be cut and could meet another camera's.
    if (strlen(OSAL_MAILBOX_PREFIX) + strlen(device) + strlen(ICAM_MBOX_SUFFIX_APP)
        >= OSAL_MAILBOX_NAME_SIZE) {
        ZQT_ERR(core_level, "%4d:%s: Exit - Unable to create Application mbox\n");
        ctx->mbox_app.message_size = 0;
        return -1;
    }
    osal_mailbox_name_create(ctx->mbox_name, sizeof(ctx->mbox_name), device, ICAM_MBOX_SUFFIX_APP);
    if (osal_mailbox_create(
            &ctx->mbox_app, ctx->mbox_name, ICAM_MBOX_PAYLOAD_SIZE, ICAM_MBOX_QUEUE_COUNT)
        != 0) {
        ZQT_ERR(core_level, "%4d:%s: Exit - Unable to create Application mbox\n");
        ctx->mbox_app.message_size = 0;
        return -1;
    }
    osal_mailbox_name_create(ctx->mbox_name, sizeof(ctx->mbox_name), device, ICAM_MBOX_SUFFIX_FW);
    if (osal_mailbox_create(
            &ctx->mbox_fw, ctx->mbox_name, ICAM_MBOX_PAYLOAD_SIZE, ICAM_MBOX_QUEUE_COUNT)
        != 0) {
        ZQT_ERR(core_level, "%4d:%s: Exit - Unable create Framework mbox\n");
        ctx->mbox_fw.message_size = 0;
        return -1;
    }
    if (osal_mailbox_create(
            &ctx->mbox_notice, ctx->mbox_name, ICAM_MBOX_PAYLOAD_SIZE, ICAM_MBOX_QUEUE_COUNT)
        != 0) {
        ZQT_ERR(core_level, "%4d:%s: Exit - Unable create Framework mbox\n");
        ctx->mbox_notice.message_size = 0;
        return -1;
    }
    return 0;
}

int icam_state_unload(icam_ctx* ctx)
{
    osal_mbox_msg* msg = &ctx->msg.header;
    int result = -1;
    switch (msg->id) {
    case ICAM_CMD_INIT:
        result = icam_create(ctx);
        if (result == 0)
            icam_state_set(ctx, ICAM_STATE_LOADED);
        break;
    case ICAM_CMD_RELEASE:
        if (payload_word0(ctx) == 1)
            icam_flags_set(ctx, ICAM_FLAG_EXIT);
        icam_flags_set(ctx, ICAM_FLAG_RELEASED);
        result = 0;
        break;
    case ICAM_CMD_AEWB_STAT_READY:
    case ICAM_CMD_AF_STAT_READY:
        return 0; // notices left over from before a RELEASE
    case ICAM_CMD_READ_MAKERNOTE:
        is_invalid(ctx);
        icam_makernote_chunk_write(ctx->msg.payload, 0, 0, 0, nullptr);
        (void)icam_msg_payload(msg, nullptr, ICAM_MBOX_PAYLOAD_SIZE);
        (void)icam_snd_mbox(&ctx->mbox_app, msg, -1, ctx->state);
        return -1;
    default:
        is_invalid(ctx);
        result = -1;
        break;
    }
    (void)icam_snd_mbox(&ctx->mbox_app, msg, result == 0 ? 0 : -1, ctx->state);
    return result;
}

int icam_state_loaded(icam_ctx* ctx)
{
    osal_mbox_msg* msg = &ctx->msg.header;
    const uint32_t running_before = ctx->state & ICAM_STATE_RUNNING;
    const uint32_t state = ctx->state;
    int result = -1;
    bool reply = true;
    switch (msg->id) {
    case ICAM_CMD_INIT:
        is_invalid(ctx);
        break;
    case ICAM_CMD_RELEASE:
        result = icam_release(ctx);
        if (payload_word0(ctx) == 1)
            icam_flags_set(ctx, ICAM_FLAG_EXIT);
        icam_flags_set(ctx, ICAM_FLAG_RELEASED);
        icam_state_set(ctx, ICAM_STATE_UNLOAD);
        break;
    case ICAM_CMD_START_AEWB:
        if (state & (ICAM_STATE_AEWB | ICAM_STATE_AF)) {
            is_invalid(ctx);
            break;
        }
        result = icam_start_aewb(ctx);
        if (result == 0)
            icam_state_set(ctx, ctx->state | ICAM_STATE_AEWB);
        break;
    case ICAM_CMD_STOP_AEWB:
        if (!(state & ICAM_STATE_AEWB)) {
            is_invalid(ctx);
            break;
        }
        result = icam_stop_aewb(ctx);
        if (result == 0)
            icam_state_set(ctx, ctx->state & ~ICAM_STATE_AEWB);
        break;
    case ICAM_CMD_AF_START:
        if (state & ICAM_STATE_AF) {
            is_invalid(ctx);
            break;
        }
        timing_trace(&g_last_af_us, "PPM: Start AF\n");
        result = icam_start_af(ctx, 1);
        if (result == 0)
            icam_state_set(ctx, ctx->state | ICAM_STATE_AF);
        break;
    case ICAM_CMD_AF_STOP:
        if (!(state & ICAM_STATE_AF)) {
            is_invalid(ctx);
            break;
        }
        timing_trace(&g_last_af_us, "PPM: Stop AF\n");
        result = icam_stop_af(ctx);
        if (result == 0)
            icam_state_set(ctx, ctx->state & ~ICAM_STATE_AF);
        break;
    case ICAM_CMD_CAF_START:
        if (state & ICAM_STATE_CAF) {
            is_invalid(ctx);
            break;
        }
        if (state & ICAM_STATE_AF)
            break; // refused without a warning
        timing_trace(&g_last_caf_us, "PPM: Start CAF\n");
        result = icam_start_caf(ctx);
        if (result == 0)
            icam_state_set(ctx, ctx->state | ICAM_STATE_CAF);
        break;
    case ICAM_CMD_CAF_STOP:
        if (!(state & ICAM_STATE_CAF)) {
            is_invalid(ctx);
            break;
        }
        timing_trace(&g_last_caf_us, "PPM: Stop CAF\n");
        result = icam_stop_caf(ctx);
        if (result == 0)
            icam_state_set(ctx, ctx->state & ~ICAM_STATE_CAF);
        break;
    case ICAM_CMD_READ_MAKERNOTE:
        result = icam_read_makernote(ctx);
        reply = false;
        break;
    case ICAM_CMD_WRITESETTINGS:
        result = icam_write_settings(ctx);
        break;
    case ICAM_CMD_READSETTINGS:
        result = icam_read_settings(ctx);
        break;
    case ICAM_CMD_READSTATUS:
        result = icam_read_status(ctx);
        break;
    case ICAM_CMD_FACE_TRACKING:
        result = icam_face_tracking(ctx);
        break;
    case ICAM_CMD_AEWB_STAT_READY: {
        const bool assist = ctx->flags & ICAM_FLAG_ASSIST_LIGHT;
        bool run = ((state & ICAM_STATE_AEWB) || assist) && (!(state & ICAM_STATE_AF) || assist);
        result = statistics_frame(ctx, HAT_STAT_AEWB, run);
        reply = false;
        break;
    }
    case ICAM_CMD_AF_STAT_READY: {
        // While AF runs and the focus class has finished its search, frames are not processed.
        const bool finished
            = (state & ICAM_STATE_AF) && ctx->manager && ctx->manager->focus.state == 5;
        bool run = !(ctx->flags & ICAM_FLAG_ASSIST_LIGHT)
            && (state & (ICAM_STATE_AF | ICAM_STATE_CAF)) && !finished;
        result = statistics_frame(ctx, HAT_STAT_AF, run);
        reply = false;
        break;
    }
    default:
        ZQT_ERR(core_level, "%4d:%s: Unknown Interface command %d, current state is IDLE\n",
            int(msg->id));
        result = -1;
        break;
    }
    // The torch that a running algorithm lit goes off once the last one has stopped, whichever
    // stop it was; the request reaches the flash driver at once.
    if ((ctx->flags & ICAM_FLAG_FLASH) && ctx->manager && ctx->states.light_source.torch.enable
        && running_before && !(ctx->state & ICAM_STATE_RUNNING)) {
        (void)mng_decide_torch(ctx->manager, 0);
        if (ctx->settings.light_source.torch.update)
            (void)hai_ipipe_set_settings(ctx->hal, 0, &ctx->settings);
    }
    if (reply)
        (void)icam_snd_mbox(&ctx->mbox_app, msg, result == 0 ? 0 : -1, ctx->state);
    return result;
}

int icam_dispatch(icam_ctx* ctx)
{
    osal_mbox_msg* msg = &ctx->msg.header;
    trace_message("Receive", msg, ctx->state);
    if (msg->id != ICAM_CMD_AEWB_STAT_READY && msg->id != ICAM_CMD_AF_STAT_READY) {
        // A client reads its reply before it sends the next request, so a reply still
        // waiting now was abandoned; the new request must not meet it.
        int stale = osal_mailbox_drain(&ctx->mbox_app);
        if (stale > 0)
            ZQT_WARN(core_level, "%4d:%s: %d unread replies dropped\n", stale);
    }
    if (msg->payload_size > ICAM_MBOX_PAYLOAD_SIZE) {
        // A request claiming more payload than a frame holds is answered -1 with no
        // payload; echoing it would be refused by the mailbox and leave the client
        // without an answer.
        ZQT_ERR(core_level, "%4d:%s: Payloadsize is too much\n");
        if (msg->id != ICAM_CMD_AEWB_STAT_READY && msg->id != ICAM_CMD_AF_STAT_READY) {
            msg->payload_size = 0;
            (void)icam_snd_mbox(&ctx->mbox_app, msg, -1, ctx->state);
        }
        return -1;
    }
    if (ctx->state == ICAM_STATE_UNLOAD)
        return icam_state_unload(ctx);
    return icam_state_loaded(ctx);
}

int icam_framework(const char* device)
{
    ZQT_FUNC(core_level, "%4d:%s: Enter - camname %s\n", device ? device : "(null)");
    if (!device) {
        ZQT_ERR(core_level, "%4d:%s: Exit - invalid argument\n");
        return -1;
    }
    icam_ctx* ctx = static_cast<icam_ctx*>(calloc(1, sizeof(icam_ctx)));
    if (!ctx) {
        ZQT_ERR(core_level, "%4d:%s: Exit - out of memory\n");
        return -1;
    }
    pthread_mutex_init(&ctx->flags_lock, nullptr);
    pthread_mutex_init(&ctx->state_lock, nullptr);
    ctx->flags = 0;
    ctx->state = ICAM_STATE_UNLOAD;
    ctx->mbox_app.fd = -1;
    ctx->mbox_fw.fd = -1;
    ctx->mbox_notice.fd = -1;
    snprintf(ctx->camera, sizeof(ctx->camera), "%s", device);
    ZQT_LAYER(core_level, 0, "%4d:%s: camname option %s\n", device);
    if (icam_init_mbox(ctx, device) != 0) {
        ZQT_ERR(core_level, "%4d:%s: Exit - can't create mbox\n");
        for (osal_mbox* m : {&ctx->mbox_app, &ctx->mbox_fw})
            if (m->message_size)
                (void)osal_mailbox_close(m);
        free(ctx);
        return -1;
    }
    osal_time start{};
    (void)osal_time_now(&start);
    for (;;) {
        ZQT_LAYER(core_level, 0, "%4d:%s: Wait for message\n");
        osal_mbox_msg* msg = &ctx->msg.header;
        if (osal_mailbox_read(&ctx->mbox_fw, msg) == 0)
            (void)icam_dispatch(ctx);
        if (ctx->flags & ICAM_FLAG_RELEASED) {
            icam_flags_clear(ctx, ICAM_FLAG_RELEASED);
            osal_time now{};
            (void)osal_time_now(&now);
            if (now.sec - start.sec > ICAM_MAX_UPTIME_SEC)
                icam_flags_set(ctx, ICAM_FLAG_EXIT);
        }
        if (ctx->flags & ICAM_FLAG_EXIT)
            break;
    }
    // The named pipes stay for the next start; only this process's descriptors go.
    (void)osal_mailbox_close(&ctx->mbox_app);
    (void)osal_mailbox_close(&ctx->mbox_fw);
    (void)osal_mailbox_close(&ctx->mbox_notice);
    pthread_mutex_destroy(&ctx->flags_lock);
    pthread_mutex_destroy(&ctx->state_lock);
    free(ctx);
    ZQT_FUNC(core_level, "%4d:%s: Exit %s\n", "ok");
    return 0;
}

int icam_main_loop(const char* device)
{
    int result = icam_framework(device);
    if (result != 0)
        ZQT_FATAL(core_level, "%4d:%s: Unable to create 3A framework\n");
    return result;
}
