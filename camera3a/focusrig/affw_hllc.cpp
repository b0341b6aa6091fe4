// The auto-focus side of the lens-control link: the thread started at creation and stopped at
// deletion, the initialise, configure, H3A-time and exit exchanges over the two mailboxes, the
// move results read back, and the trace log of lens moves and algorithm steps. The waits for
// the thread's answers are bounded: a thread that stopped answering fails the exchange.
#include <cstdlib>
#include <cstring>

#include "affw_ctx.h"
#include "affw_hal.h"
#include "osal_time.h"
#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fwfochllc, "fwfochllc", "AF/CAF Algorithm - Framework HLLC", 3);
ZQT_DBG_VARIABLE(fwfocprof, "fwfocprof", "AF/CAF Algorithm - Framework Prof", 3);

// Protocol time the library waits for an answer of the lens-control thread: a move across the
// whole lens travel takes well below a second.
#define AFFW_HLLC_WAIT_MS 5000

namespace {

int send(affw_ctx* c, uint32_t id, const void* payload, uint32_t size)
{
    hllc_frame msg{};
    msg.header.id = id;
    msg.header.status = 0;
    msg.header.payload_size = size;
    if (payload && size)
        memcpy(msg.payload, payload, size);
    return osal_mailbox_write(&c->hllc_in, &msg.header);
}

void release_mailboxes(affw_ctx* c)
{
    if (c->hllc_in.message_size)
        (void)osal_mailbox_release(&c->hllc_in, 1);
    if (c->hllc_out.message_size)
        (void)osal_mailbox_release(&c->hllc_out, 1);
    c->hllc_in.message_size = 0;
    c->hllc_out.message_size = 0;
}

const char* trace_name(uint32_t id)
{
    static const char* const names[] = {"AF_PROCESS", "AF_CALC_START", "HLLC_START", "HLLC_END",
        "HLLC_SKIP", "AF_CALC_END", "HLLC_SKIP_TS", "AF_H3AT"};
    return id < 8 ? names[id] : "UNKNOWN";
}

} // namespace

int affw_hllc_read(affw_ctx* c, hllc_frame* msg)
{
    if (osal_mailbox_readtimed(&c->hllc_out, &msg->header, AFFW_HLLC_WAIT_MS) != 0) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: No answer of the lens thread within %d ms\n",
            AFFW_HLLC_WAIT_MS);
        return -1;
    }
    return 0;
}

int affw_hllc_poll(affw_ctx* c, hllc_frame* msg)
{
    return osal_mailbox_readtimed(&c->hllc_out, &msg->header, 0);
}

int affw_hllc_send_move(affw_ctx* c, uint32_t id, const uint32_t words[4])
{
    uint8_t payload[16];
    for (int i = 0; i < 4; ++i)
        zjx::store_le32(payload + 4 * i, words[i]);
    return send(c, id, payload, sizeof(payload));
}

int affw_init_hllc(affw_ctx* c)
{
    char name[OSAL_MAILBOX_NAME_SIZE];
    osal_mailbox_name_create(name, sizeof(name), c->camera, "/mq_hllc_out");
    if (osal_mailbox_create(&c->hllc_out, name, HLLC_PAYLOAD_SIZE, HLLC_QUEUE_DEPTH) != 0) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Cannot create HLLC output mailbox.\n");
        return 1;
    }
    osal_mailbox_name_create(name, sizeof(name), c->camera, "/mq_hllc_in");
    if (osal_mailbox_create(&c->hllc_in, name, HLLC_PAYLOAD_SIZE, HLLC_QUEUE_DEPTH) != 0) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Cannot create HLLC input mailbox.\n");
        release_mailboxes(c);
        return 1;
    }
    if (affw_hal_lens_thread_start(&c->hllc, c->hal, c->camera) != 0) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Can not create HLLC thread.\n");
        c->hllc = nullptr;
        release_mailboxes(c);
        return 1;
    }
    auto fail = [c](const char* text, uint32_t id) {
        ZQT_ERR(fwfochllc_level, text, long(id));
        (void)send(c, HLLC_MSG_EXIT, nullptr, 0);
        (void)affw_hal_lens_thread_stop(&c->hllc);
        c->hllc = nullptr;
        release_mailboxes(c);
        return 1;
    };
    if (send(c, HLLC_MSG_INIT, nullptr, 0) != 0)
        return fail("%4d:%s: AFFW HLLC: Can not send message to HLLC.\n", 0);
    hllc_frame reply{};
    if (affw_hllc_read(c, &reply) != 0)
        return fail("%4d:%s: AFFW HLLC: Can not receive message from HLLC.\n", 0);
    if (reply.header.id != HLLC_REPLY)
        return fail(
            "%4d:%s: AFFW HLLC: Wrong message received (%ld)\n", reply.header.id & ~HLLC_REPLY);
    if (reply.header.status != 0)
        return fail("%4d:%s: AFFW HLLC: Wrong message status.\n", 0);
    return 0;
}

int affw_config_hllc(affw_ctx* c)
{
    const dtp_hllc& h = c->dtp.hllc;
    if (c->focus_mode >= 10)
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Unexpected focus mode!\n");
    if (h.test_steps_cnt > 64) {
        ZQT_ERR(fwfochllc_level,
            "%4d:%s: AFFW HLLC: Test steps count bigger than maximum. Check "
            "hllc_api_2.0 to see maximum size.\n");
        return 1;
    }
    if (h.hllc_extra_cnt > 32) {
        ZQT_ERR(fwfochllc_level,
            "%4d:%s: AFFW HLLC: Lens driver tuning array bigger than "
            "maximum. Check hllc_api_2.0 to see maximum size.\n");
        return 1;
    }
    uint8_t p[HLLC_PAYLOAD_SIZE] = {};
    const uint32_t head[5] = {uint32_t(h.lens_min), uint32_t(h.lens_max), h.piezo_pulse_time,
        h.piezo_pos_denom, h.piezo_pos_num};
    for (int i = 0; i < 5; ++i)
        zjx::store_le32(p + 4 * i, head[i]);
    const uint8_t bytes[6]
        = {h.piezo_tal, h.piezo_tah, h.piezo_tbl, h.piezo_tbh, h.piezo_period, h.lens_type};
    memcpy(p + 20, bytes, 6);
    const uint32_t mid[8]
        = {h.measurement_time, h.pwm_per_lsb_denom, h.target_pos_thr, h.move2pos_timeout_max,
            h.min_position_diff_thr, h.rough_step_size, h.fine_step_size, h.lens_reg_size};
    for (int i = 0; i < 8; ++i)
        zjx::store_le32(p + 28 + 4 * i, mid[i]);
    zjx::store_le16(p + 60, h.anti_hyst_step);
    zjx::store_le16(p + 62, h.vcm_move_steps);
    zjx::store_le16(p + 64, h.vcm_diff_delta);
    const uint32_t vcm[5] = {h.vcm_hyst_period_us, h.vcm_min_us_per_lsb, h.vcm_aprox_step_delay,
        h.vcm_diff_mv_time, h.vcm_diff_ps_time};
    for (int i = 0; i < 5; ++i)
        zjx::store_le32(p + 68 + 4 * i, vcm[i]);
    p[88] = h.lens_test_enable;
    zjx::store_le16(p + 90, h.test_steps_cnt);
    for (uint32_t i = 0; i < h.test_steps_cnt && h.test_steps && h.test_delays; ++i) {
        zjx::store_le16(p + 92 + 2 * i, h.test_steps[i]);
        zjx::store_le16(p + 220 + 2 * i, h.test_delays[i]);
    }
    zjx::store_le32(p + 348, h.hllc_extra_cnt);
    for (uint32_t i = 0; i < h.hllc_extra_cnt && h.hllc_extra; ++i)
        zjx::store_le32(p + 352 + 4 * i, h.hllc_extra[i]);

    int errors = 0;
    if (send(c, HLLC_MSG_CONFIGURE, p, sizeof(p)) != 0) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Can not send message to HLLC.\n");
        return 1;
    }
    hllc_frame reply{};
    if (affw_hllc_read(c, &reply) != 0) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Can not receive message from HLLC.\n");
        return errors + 1;
    }
    if (reply.header.id != (HLLC_REPLY | HLLC_MSG_CONFIGURE)) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Unknown message received: %d.\n",
            int(reply.header.id));
        ++errors;
    } else if (reply.header.status != 0) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Wrong message status.\n");
        ++errors;
    }
    return errors;
}

void affw_h3a_time_send(affw_ctx* c)
{
    uint8_t word[4];
    zjx::store_le32(word, c->h3a_time);
    (void)send(c, HLLC_MSG_H3A_TIME, word, sizeof(word));
}

int affw_deinit_hllc(affw_ctx* c)
{
    int errors = 0;
    if (send(c, HLLC_MSG_EXIT, nullptr, 0) != 0) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Can not send message to HLLC.\n");
        ++errors;
    } else {
        for (;;) {
            hllc_frame reply{};
            if (affw_hllc_read(c, &reply) != 0) {
                ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Can not receive message from HLLC.\n");
                ++errors;
                break;
            }
            if (reply.header.id == (HLLC_REPLY | HLLC_MSG_EXIT))
                break;
        }
    }
    if (osal_mailbox_release(&c->hllc_in, 1) != 0) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Can not destroy HLLC_IN mailbox\n");
        ++errors;
    }
    if (osal_mailbox_release(&c->hllc_out, 1) != 0) {
        ZQT_ERR(fwfochllc_level, "%4d:%s: AFFW HLLC: Can not destroy HLLC_OUT mailbox\n");
        ++errors;
    }
    c->hllc_in.message_size = c->hllc_out.message_size = 0;
    errors += affw_hal_lens_thread_stop(&c->hllc);
    c->hllc = nullptr;
    return errors;
}

int affw_parse_hllc_message(affw_ctx* c, const hllc_frame* msg)
{
    c->lens_start_time = zjx::load_le32(msg->payload);
    c->lens_end_time = zjx::load_le32(msg->payload + 4);
    c->lens_position = int32_t(zjx::load_le32(msg->payload + 8));
    ZQT_MSG(fwfocprof_level, "%4d:%s: AFFW : Lens moved to possition %d.\n", int(c->lens_position));
    ZQT_MSG(
        fwfocprof_level, "%4d:%s: AFFW : context->lens_start_time = %d\n", int(c->lens_start_time));
    ZQT_MSG(fwfocprof_level, "%4d:%s: AFFW : context->lens_end_time = %d\n", int(c->lens_end_time));
    if (c->trace) {
        c->last_sample[0] = c->lens_start_time;
        c->last_sample[1] = c->lens_end_time;
        c->last_sample[2] = uint32_t(c->lens_position);
    }
    return 0;
}

// The trace log exists only when the tuning asks for it; without it every operation is empty.
int affw_create_trace_log(affw_ctx* c)
{
    // The framework section is parsed after the log is made, so the buffer is always made and
    // the switch is read when samples are put.
    c->trace
        = static_cast<affw_trace_sample*>(calloc(AFFW_TRACE_SAMPLES, sizeof(affw_trace_sample)));
    if (!c->trace) {
        ZQT_ERR(fwfocprof_level, "%4d:%s: AFFW : Can not allocate Trace buffer.\n");
        return 1;
    }
    c->trace_count = 0;
    return 0;
}

int affw_clear_trace_log(affw_ctx* c)
{
    if (!c->trace || !c->dtp.affw.trace_enable)
        return 0;
    c->trace_count = 0;
    memset(c->trace, 0, AFFW_TRACE_SAMPLES * sizeof(affw_trace_sample));
    memset(c->lens_samples, 0, sizeof(c->lens_samples));
    return 0;
}

int affw_delete_trace_log(affw_ctx* c)
{
    free(c->trace);
    c->trace = nullptr;
    return 0;
}

int affw_put_trace_sample(affw_ctx* c, uint32_t id)
{
    if (!c->trace || !c->dtp.affw.trace_enable)
        return 0;
    affw_trace_sample& s = c->trace[c->trace_count];
    uint32_t now = 0;
    (void)osal_time_us(&now);
    s.time = now;
    s.id = id;
    switch (id) {
    case AF_PROCESS:
        s.value = c->frame;
        break;
    case HLLC_START:
        s.value = uint32_t(c->lens_position);
        break;
    case HLLC_END:
        s.value = c->last_sample[2];
        break;
    case AF_H3AT:
        s.value = c->h3a_time;
        break;
    default:
        break; // the value keeps what it held
    }
    c->trace_count = c->trace_count + 1 >= AFFW_TRACE_SAMPLES ? 0 : c->trace_count + 1;
    return 0;
}

int affw_put_hllc_sample(affw_ctx* c, const fw_focus_process_in* in)
{
    if (!c->trace || !c->dtp.affw.trace_enable)
        return 0;
    uint32_t i = affw_counter(c, AFANC_ITERATIONS);
    if (i >= AFFW_LENS_SAMPLES)
        return 0;
    c->lens_samples[i][0] = c->last_sample[0];
    c->lens_samples[i][1] = c->last_sample[1];
    c->lens_samples[i][2] = c->last_sample[2];
    c->lens_samples[i][3] = in->frame;
    c->lens_samples[i][4] = in->time_usec;
    return 0;
}

int affw_print_trace_log(affw_ctx* c)
{
    if (!c->trace || !c->dtp.affw.trace_enable)
        return 0;
    ZQT_MSG(fwfocprof_level, "%4d:%s: AFFW : Hllc data trace\n");
    ZQT_MSG(fwfocprof_level,
        "%4d:%s: {last move, frame number, H3Ats, calculated t, real t, position}\n");
    for (int i = 0; i < AFFW_LENS_SAMPLES; ++i)
        ZQT_MSG(fwfocprof_level, "%4d:%s: {%lu, %lu, %lu, %lu, %lu, %d}\n",
            (unsigned long)c->lens_samples[i][2], (unsigned long)c->lens_samples[i][3],
            (unsigned long)c->lens_samples[i][4], (unsigned long)c->lens_samples[i][1],
            (unsigned long)c->lens_samples[i][0], int(c->position_history[i]));
    for (uint32_t i = 0; i < c->trace_count; ++i) {
        const affw_trace_sample& s = c->trace[i];
        const char* label = s.id == AF_PROCESS    ? "FR:"
            : s.id == HLLC_START                  ? "Pos:"
            : s.id == HLLC_END || s.id == AF_H3AT ? "TS:"
                                                  : "Misc:";
        ZQT_MSG(fwfocprof_level, "%4d:%s: ID: %s Time: %lu %s %lu\n", trace_name(s.id),
            (unsigned long)s.time, label, (unsigned long)s.value);
    }
    return 0;
}
