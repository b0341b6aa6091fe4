// The lens-control thread: its start and end, the mailbox loop and the command handlers.
// Commands are handled one at a time in arrival order; a move blocks the thread for its whole
// step list while later commands wait in the HLLC_IN pipe.
#include <cstdlib>
#include <cstring>

#include "hllc.h"
#include "osal_time.h"
#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(hllc_thr, "HLLCthr", "HLLC - Thread", 7);
ZQT_DBG_VARIABLE(hllc_fw, "HLLCfw", "HLLC - Framework", 7);

uint32_t hllc_msg_word(const hllc_msg* msg, uint32_t n)
{
    return zjx::load_le32(msg->payload + 4 * n);
}

void hllc_msg_set_word(hllc_msg* msg, uint32_t n, uint32_t value)
{
    zjx::store_le32(msg->payload + 4 * n, value);
}

namespace {

void send(hllc_ctx* ctx, hllc_msg* msg, const char* caller)
{
    if (osal_mailbox_write(&ctx->out, &msg->header) != 0 && (hllc_fw_level & ZQT_DBG_ERR))
        zqt_dbg_print(ZQT_PRIO_ERROR, "%4d:%s: HLLC: Error send\n", int(getpid()), caller);
}

// A failure answer: status 1 and the reply bit (size and payload as the caller left them).
void fail(hllc_ctx* ctx, hllc_msg* msg, const char* caller)
{
    msg->header.status = HLLC_LENS_FAILURE;
    msg->header.id |= HLLC_REPLY_BIT;
    send(ctx, msg, caller);
}

void free_tables(hllc_data* data)
{
    free(data->step_table_positions);
    free(data->step_table_times);
    data->step_table_positions = nullptr;
    data->step_table_times = nullptr;
}

int init_thread(const hllc_init_prm* prm, hllc_ctx** out)
{
    auto* ctx = static_cast<hllc_ctx*>(calloc(1, sizeof(hllc_ctx)));
    if (!ctx) {
        ZQT_ERR(hllc_thr_level, "%4d:%s: HLLC_T: Cannot allocate HLLC context.\n");
        return -1;
    }
    ctx->data = static_cast<hllc_data*>(calloc(1, sizeof(hllc_data)));
    if (!ctx->data) {
        ZQT_ERR(hllc_thr_level, "%4d:%s: HLLC_T: Cannot allocate HLLC status.\n");
        free(ctx);
        return -1;
    }
    memset(ctx->camera, 0, sizeof ctx->camera);
    memcpy(ctx->camera, prm->camera, sizeof ctx->camera - 1);
    ctx->get_state = prm->get_state;
    ctx->move = prm->move;
    ctx->script = prm->script;
    ctx->reserved = prm->reserved;
    ctx->set_tunning = prm->set_tunning;
    char name[OSAL_MAILBOX_NAME_SIZE];
    osal_mailbox_name_create(name, sizeof name, ctx->camera, HLLC_OUT_SUFFIX);
    if (osal_mailbox_create(&ctx->out, name, HLLC_PAYLOAD_SIZE, HLLC_QUEUE_DEPTH) != 0) {
        ZQT_ERR(hllc_thr_level, "%4d:%s: HLLC_T: Cannot create HLLC_OUT mailbox\n");
        free(ctx->data);
        free(ctx);
        return -1;
    }
    osal_mailbox_name_create(name, sizeof name, ctx->camera, HLLC_IN_SUFFIX);
    if (osal_mailbox_create(&ctx->in, name, HLLC_PAYLOAD_SIZE, HLLC_QUEUE_DEPTH) != 0) {
        ZQT_ERR(hllc_thr_level, "%4d:%s: HLLC_T: Cannot create HLLC_IN mailbox\n");
        if (osal_mailbox_release(&ctx->out, 0) != 0)
            ZQT_ERR(hllc_thr_level, "%4d:%s: HLLC_T: Cannot destroy HLLC_OUT mailbox\n");
        free(ctx->data);
        free(ctx);
        return -1;
    }
    ctx->data->hal = prm->hal;
    *out = ctx;
    return 0;
}

void deinit_thread(hllc_ctx* ctx)
{
    if (osal_mailbox_release(&ctx->out, 0) != 0)
        ZQT_ERR(hllc_thr_level, "%4d:%s: HLLC_T: Cannot destroy HLLC_OUT mailbox\n");
    if (osal_mailbox_release(&ctx->in, 0) != 0)
        ZQT_ERR(hllc_thr_level, "%4d:%s: HLLC_T: Cannot destroy HLLC_IN mailbox\n");
    free_tables(ctx->data);
    free(ctx->data);
    free(ctx);
}

int32_t clamp(int64_t value, int32_t low, int32_t high)
{
    return static_cast<int32_t>(value > high ? high : value < low ? low : value);
}

// The frame shared by the two move commands.
void move_common(hllc_msg* msg, hllc_ctx* ctx, bool to_position, const char* caller)
{
    hllc_data* d = ctx->data;
    if (!ctx->move || !ctx->get_state) {
        ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: Null pointer !!!\n");
        fail(ctx, msg, caller);
        return;
    }
    if (d->init_state == HLLC_STATE_IDLE) {
        msg->header.payload_size = 0;
        ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: HLLC_LENS_FAILURE no init\n");
        fail(ctx, msg, caller);
        return;
    }
    if (d->init_state == HLLC_STATE_CONFIGURED) {
        if (hllc_lens_init(ctx) != 0) {
            // No answer: the state stays CONFIGURED and the next move tries again.
            if (to_position)
                ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: Error initializing lens driver!\n");
            else
                ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: Error going to infinity\n");
            return;
        }
        d->current_position = 0;
    }
    if (!to_position && d->init_state == HLLC_STATE_POSITIONED)
        d->history_index = 0;
    d->init_state = to_position ? HLLC_STATE_POSITIONED : HLLC_STATE_MOVED;
    int32_t request = static_cast<int32_t>(hllc_msg_word(msg, 0));
    if (to_position)
        ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Destination position %d\n", request);
    else
        ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Steps to move %u\n", unsigned(request));
    ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Current position %d\n", d->current_position);
    int32_t destination = request;
    if (to_position) {
        if (destination > d->lens_max) {
            ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Alg pos OUT of Max Range %d ***\n", destination);
            destination = d->lens_max;
        } else if (destination < d->lens_min) {
            ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Alg pos OUT of Min Range(%d) %d ***\n",
                d->lens_min, destination);
            destination = d->lens_min;
        }
        d->iterations = 0;
        d->target = destination;
        hllc_msg_set_word(msg, 0, static_cast<uint32_t>(destination));
        d->move2pos = 1;
        if (hllc_lens_measure(ctx) != 0) {
            ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: HLLC_LENS_FAILURE measurement\n");
            fail(ctx, msg, caller);
            return;
        }
    } else {
        d->move2pos = 0;
    }
    d->last_h3a_time = hllc_msg_word(msg, to_position ? 2 : 3);
    if ((to_position ? hllc_lens_move2pos(msg, ctx) : hllc_lens_move(msg, ctx)) != 0) {
        if (to_position)
            ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: HLLC_LENS_FAILURE step calc\n");
        fail(ctx, msg, caller);
        return;
    }
    if (hllc_micro_steps_do(ctx) != 0) {
        msg->header.payload_size = 0;
        ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: HLLC_LENS_FAILURE\n");
        fail(ctx, msg, caller);
        return;
    }
    d->current_position = to_position
        ? destination
        : clamp(int64_t(d->current_position) + request, d->lens_min, d->lens_max);
    msg->header.status = HLLC_LENS_SUCCESS;
    msg->header.id |= HLLC_REPLY_BIT;
    hllc_msg_set_word(msg, 0, d->start_time);
    hllc_msg_set_word(msg, 1, d->end_time);
    hllc_msg_set_word(msg, 2, static_cast<uint32_t>(d->current_position));
    msg->header.payload_size = 12;
    ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: HLLC_LENS_SUCCESS move time: start %u, end %u\n",
        d->start_time, d->end_time);
    ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Send to MQ_HLLC_OUT\n");
    send(ctx, msg, caller);
}

} // namespace

void hllc_lens_init_handle(hllc_msg* msg, hllc_ctx* ctx)
{
    ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Lens Init\n");
    hllc_data* d = ctx->data;
    if (d->hal) {
        d->init_state = HLLC_STATE_INIT;
        d->tbf = hllc_msg_word(msg, 0);
        ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: INIT TBF %u\n", d->tbf);
        d->current_position = 0;
        d->history_index = 0;
        free_tables(d);
        d->step_table_switch = 0;
        msg->header.id |= HLLC_REPLY_BIT;
    } else {
        msg->header.payload_size = 0;
        hllc_msg_set_word(msg, 0, 0);
        msg->header.status = HLLC_LENS_FAILURE;
        msg->header.id |= HLLC_REPLY_BIT;
        ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: Lens fail\n");
    }
    send(ctx, msg, __func__);
    d->lens_type = HLLC_LENS_NONE;
}

void hllc_lens_cfg_handle(hllc_msg* msg, hllc_ctx* ctx)
{
    hllc_data* d = ctx->data;
    if (d->init_state == HLLC_STATE_IDLE || hllc_lens_cfg(msg, ctx) != 0) {
        msg->header.status = HLLC_LENS_FAILURE;
    } else {
        msg->header.status = HLLC_LENS_SUCCESS;
        if (d->init_state == HLLC_STATE_INIT)
            d->init_state = HLLC_STATE_CONFIGURED;
    }
    msg->header.payload_size = 0;
    hllc_msg_set_word(msg, 0, 0);
    msg->header.id |= HLLC_REPLY_BIT;
    send(ctx, msg, __func__);
}

void hllc_lens_move_handle(hllc_msg* msg, hllc_ctx* ctx) { move_common(msg, ctx, false, __func__); }

void hllc_lens_mov2pos_handle(hllc_msg* msg, hllc_ctx* ctx)
{
    move_common(msg, ctx, true, __func__);
}

void hllc_lens_exit_handle(hllc_msg* msg, hllc_ctx* ctx)
{
    ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Lens exit\n");
    msg->header.payload_size = 0;
    hllc_msg_set_word(msg, 0, 0);
    msg->header.id |= HLLC_REPLY_BIT;
    if (osal_mailbox_write(&ctx->out, &msg->header) != 0)
        ZQT_ERR(hllc_fw_level, "%4d:%s: HLLC: Cannot send message to HLLC_OUT mailbox\n");
}

void hllc_lens_h3a_time_handle(hllc_msg* msg, hllc_ctx* ctx)
{
    ctx->data->last_h3a_time = hllc_msg_word(msg, 0);
    ZQT_MSG(hllc_fw_level, "%4d:%s: HLLC: Last H3A time: %u\n", ctx->data->last_h3a_time);
}

void hllc_lens_abort_handle(hllc_msg* msg, hllc_ctx* ctx)
{
    msg->header.payload_size = 0;
    hllc_msg_set_word(msg, 0, 0);
    uint32_t id = msg->header.id;
    msg->header.id |= HLLC_REPLY_BIT;
    ZQT_MSG(
        hllc_fw_level, "%4d:%s: HLLC: HLLC: sending ABORT_ACK (%ld)...\n", long(id & 0x0FFFFFFF));
    send(ctx, msg, __func__);
}

int hllc_dispatch(hllc_msg* msg, hllc_ctx* ctx)
{
    switch (msg->header.id) {
    case HLLC_MSG_INIT:
        hllc_lens_init_handle(msg, ctx);
        return 0;
    case HLLC_MSG_CFG:
        hllc_lens_cfg_handle(msg, ctx);
        return 0;
    case HLLC_MSG_MOVE:
        hllc_lens_move_handle(msg, ctx);
        return 0;
    case HLLC_MSG_MOVE2POS:
        hllc_lens_mov2pos_handle(msg, ctx);
        return 0;
    case HLLC_MSG_EXIT:
        hllc_lens_exit_handle(msg, ctx);
        return 1;
    case HLLC_MSG_H3A_TIME:
        hllc_lens_h3a_time_handle(msg, ctx);
        return 0;
    default:
        hllc_lens_abort_handle(msg, ctx);
        return 0;
    }
}

void* hllc_main(void* argument)
{
    // The thread's own copy of the start record, made by hllc_create.
    auto* prm = static_cast<hllc_init_prm*>(argument);
    hllc_ctx* ctx = nullptr;
    int started = init_thread(prm, &ctx);
    free(prm);
    if (started != 0) {
        ZQT_ERR(hllc_thr_level, "%4d:%s: HLLC_T: Cannot initialize HLLC thread.\n");
        return nullptr;
    }
    ctx->data->init_state = HLLC_STATE_IDLE;
    hllc_msg msg;
    for (;;) {
        memset(&msg, 0, sizeof msg);
        if (osal_mailbox_read(&ctx->in, &msg.header) != 0) {
            ZQT_MSG(hllc_thr_level, "%4d:%s: HLLC_T: Error READ cmd %d\n", int(msg.header.id));
            continue;
        }
        if (hllc_dispatch(&msg, ctx) != 0)
            break;
    }
    deinit_thread(ctx);
    return nullptr;
}

int hllc_create(osal_thread* thread, hllc_init_prm* prm)
{
    // The thread gets a copy, so the caller's record may go as soon as this returns.
    auto* copy = prm ? static_cast<hllc_init_prm*>(malloc(sizeof(hllc_init_prm))) : nullptr;
    if (copy)
        memcpy(copy, prm, sizeof *copy);
    // Real-time scheduling may be refused (no privilege, or no valid FIFO priority in the
    // attributes): the thread then runs with normal scheduling rather than not at all.
    if (!copy
        || (osal_thread_create_fifo(thread, copy, hllc_main, nullptr) != 0
            && osal_thread_create(thread, copy, hllc_main, nullptr) != 0)) {
        free(copy);
        ZQT_ERR(hllc_thr_level, "%4d:%s: HLLC_T: Can not create HLLC\n");
        return 1;
    }
    return 0;
}

int hllc_destroy(osal_thread* thread) { return osal_thread_destroy(thread); }
