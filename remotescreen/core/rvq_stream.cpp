// Streaming on the command task, with the grab task as the only other thread: it reads
// zjrvqd's notices and frames and posts command 20 for each completed capture.
#include "rvq_stream.h"
#include "rvq_context.h"
#include "rvq_core.h"
#include "rvq_key.h"
#include "rvq_send.h"
#include "rvq_xpt_usb.h"

#include "rvq_sysutil.h"
#include "rvq_util.h"

#include "zjx/base/clock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t FRAME_INTERVAL_MS = 125;
constexpr int32_t CHUNK = 1020;
constexpr int FRAME_READ_WAIT_MS = 2000;

struct Grab {
    rvq_ipc_rx notices{-1, {}, {}, 0};
    rvq_ipc_tx requests{-1, nullptr, {}, 0};
    std::string notices_path, requests_path;
    std::atomic<bool> running{false};
    std::atomic<bool> active{false};
    uint8_t* target = nullptr;
    void (*callback)(uint8_t, int32_t) = nullptr;
    int32_t context = 0;
    int pending = 0;
    std::vector<uint8_t> staging;
    std::thread task;
};

Grab grab;

void send_request(uint8_t request)
{
    if (rvq_ipc_tx_write_byte(&grab.requests, request) != 1) {
        rvq_os_trace(1, "[adapt/gr] unable to send request %d\n", request);
    }
}

// Reads one frame's datagrams; a daemon that stalls mid-frame ends the read after a bound.
void read_frame()
{
    size_t have = 0;
    while (have < static_cast<size_t>(RVQ_FRAME_BYTES)) {
        pollfd ready{grab.notices.fd, POLLIN, 0};
        if (poll(&ready, 1, zjx::real_wait_ms(FRAME_READ_WAIT_MS)) <= 0) {
            rvq_os_trace(1, "[adapt/gr] unable to read screen, rc: %d error: %d (%s)\n", -1,
                ETIMEDOUT, strerror(ETIMEDOUT));
            return;
        }
        ssize_t n = rvq_ipc_rx_read(
            &grab.notices, grab.staging.data() + have, static_cast<size_t>(RVQ_FRAME_BYTES) - have);
        if (n < 0) {
            int error = errno;
            rvq_os_trace(1, "[adapt/gr] unable to read screen, rc: %d error: %d (%s)\n",
                static_cast<int>(n), error, strerror(error));
            return;
        }
        have += static_cast<size_t>(n);
    }
    if (!grab.active) {
        rvq_os_trace(1, "[adpt/gr] skip copying screen.\n");
        return;
    }
    memcpy(grab.target, grab.staging.data(), static_cast<size_t>(RVQ_FRAME_BYTES));
}

void rvq_gr_task()
{
    while (grab.running) {
        uint8_t notice = 0;
        ssize_t n = rvq_ipc_rx_read(&grab.notices, &notice, 1);
        if (!grab.running) {
            break;
        }
        if (n <= 0) {
            int error = errno;
            rvq_os_trace(1, "[adapt/gr] unable to read, rc: %d error: %d (%s)\n",
                static_cast<int>(n), error, strerror(error));
            if (grab.notices.fd < 0) {
                return;
            }
            continue;
        }
        uint8_t flags;
        switch (notice) {
        case 16:
            if (grab.target != nullptr) {
                read_frame();
                grab.pending = 0;
            }
            flags = 1;
            break;
        case 17:
            grab.pending++;
            flags = 0;
            break;
        case 18:
            if (grab.target != nullptr) {
                memset(grab.target, 0, 96000);
                memset(grab.target + 96000, 63, 48000);
            }
            flags = 5;
            break;
        case 19:
            flags = 0;
            break;
        case 20: {
            rvq_os_trace(1, "[adapt/gr] rvq_gr_task: RVQ_IPC_GR_NO_MEMORY\n");
            const uint8_t code = 0;
            RVQ_ContextUpdate(0, 0, RVQ_CONTEXT_ERROR, 1, &code);
            continue;
        }
        default:
            rvq_os_trace(1, "[adapt/gr] unhandled command: %d\n", notice);
            continue;
        }
        if (grab.callback != nullptr) {
            grab.callback(flags, grab.context);
        }
    }
}

// ---- codec glue ----

void rvq_gr_cpt_cback(uint8_t flags, int32_t slot)
{
    rvq_get_global_info()->ticks[1] = rvq_os_get_tick();
    uint8_t payload[RVQ_CMD_PAYLOAD] = {};
    payload[0] = flags;
    memcpy(payload + 4, &slot, 4);
    rvq_proc_put_cmd(RVQ_CMD_CAPTURED, payload);
}

void rvq_encode_cb(int32_t result, int32_t length, uint32_t encode_time, void* argument)
{
    RvqGlobalInfo* g = rvq_get_global_info();
    auto slot = static_cast<int32_t>(reinterpret_cast<intptr_t>(argument));
    RvqFrameSlot& s = g->slots[slot];
    s.result = result;
    s.length = length;
    s.encode_time = encode_time;
    g->ticks[3] = g->ticks[4] = rvq_os_get_tick();
    if (result != RVQ_FRAME_NONE) {
        uint8_t payload[RVQ_CMD_PAYLOAD] = {};
        memcpy(payload, &slot, 4);
        rvq_proc_put_cmd(RVQ_CMD_ENCODE_DONE, payload);
    } else {
        // Nothing to send: keep the slot capturing and try again after a frame interval.
        s.length = -1;
        rvq_os_set_timer(FRAME_INTERVAL_MS, argument, rvq_os_timer_cback);
    }
}

int32_t rvq_prepare_next_frame(int32_t slot)
{
    RvqGlobalInfo* g = rvq_get_global_info();
    if (!rvq_check_status(RVQ_STATUS_STREAMING)) {
        rvq_os_trace(3, "[RVQ] rvq_prepare_next_frame failed - now not in streaming\n");
        return 0;
    }
    if (g->slots[slot].length == -1 && !rvq_check_status(RVQ_STATUS_CAPTURING)) {
        rvq_add_status(RVQ_STATUS_CAPTURING);
        g->ticks[0] = rvq_os_get_tick();
        rvq_gr_capture_screen(RVQ_Image_GetPix(g->source), rvq_gr_cpt_cback, slot);
        return 1;
    }
    rvq_os_trace(3, "[RVQ] rvq_prepare_next_frame failed\n");
    return 0;
}

void rvq_frame_sent_cback(void* argument)
{
    RvqGlobalInfo* g = rvq_get_global_info();
    auto slot = static_cast<int32_t>(reinterpret_cast<intptr_t>(argument));
    if (!rvq_check_status(RVQ_STATUS_STREAMING)) {
        rvq_os_trace(3, "[RVQ] rvq_frame_control - Not streaming\n");
        return;
    }
    g->slots[slot].length = -1;
    g->current_slot = slot > 1 ? 0 : 1 - slot;
    rvq_frame_control();
}

int32_t rvq_protocol_send_frame(int32_t slot)
{
    RvqGlobalInfo* g = rvq_get_global_info();
    if (!rvq_check_status(RVQ_STATUS_STREAMING)) {
        rvq_os_trace(3, "[RVQ] rvq_protocol_send_frame - Already sending\n");
        return 0;
    }
    RvqFrameSlot& s = g->slots[slot];
    uint8_t* cursor = s.buffer;
    int32_t remaining = s.length;
    uint8_t flags = static_cast<uint8_t>(s.swivel & 0x7F);
    // The codec is given room for the trailer (see rvq_grcb_cpt_handler); never write past it.
    if (remaining + 12 > RVQ_FRAME_BYTES) {
        remaining = RVQ_FRAME_BYTES - 12;
    }
    uint8_t* trailer = s.buffer + remaining;
    trailer = rvq_put32(trailer, s.capture_span);
    trailer = rvq_put32(trailer, s.encode_span);
    rvq_put32(trailer, s.encode_time);
    remaining += 12;
    while (remaining > 0) {
        int32_t chunk = remaining <= CHUNK ? remaining : CHUNK;
        uint8_t header[4] = {static_cast<uint8_t>(15 + s.result), 0, 0,
            static_cast<uint8_t>(remaining <= CHUNK ? flags | 0x80 : flags)};
        rvq_put16(header + 1, static_cast<uint16_t>(chunk + 4));
        if (remaining > CHUNK) {
            rvq_ss_prepare_direct(3, header, 4, cursor, chunk + 4, nullptr, nullptr);
        } else {
            rvq_ss_send_direct(3, header, 4, cursor, chunk + 4, rvq_frame_sent_cback,
                reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
        }
        cursor += chunk;
        remaining -= chunk;
    }
    return 1;
}

} // namespace

int32_t rvq_gr_initialize()
{
    const std::string dir = rvq_xpt_socket_dir();
    grab.notices_path = dir + "/ipc_gr";
    grab.requests_path = dir + "/ipc_capture";
    grab.staging.assign(static_cast<size_t>(RVQ_FRAME_BYTES), 0);
    int32_t ok = rvq_ipc_rx_create(&grab.notices, grab.notices_path.c_str());
    grab.running = true;
    if (ok != 0) {
        grab.task = std::thread(rvq_gr_task);
    }
    rvq_ipc_tx_create(&grab.requests, grab.requests_path.c_str());
    return ok;
}

void rvq_gr_terminate()
{
    grab.running = false;
    if (grab.notices.fd >= 0) {
        shutdown(grab.notices.fd, SHUT_RDWR);
    }
    if (grab.task.joinable()) {
        grab.task.join();
    }
    rvq_ipc_rx_terminate(&grab.notices);
    rvq_ipc_tx_terminate(&grab.requests);
    grab.target = nullptr;
    grab.callback = nullptr;
}

void rvq_gr_capture_start()
{
    grab.active = true;
    // The screen is forced on for the session, and given a second to light up.
    if (const RvqServiceOps* ops = rvq_service_ops(); ops != nullptr && ops->turn_screen_on) {
        ops->turn_screen_on(5000);
        std::this_thread::sleep_for(zjx::real_wait(std::chrono::milliseconds(1000)));
    }
    grab.pending = 0;
    send_request(2);
}

void rvq_gr_capture_stop()
{
    grab.active = false;
    send_request(3);
}

void rvq_gr_capture_screen(uint8_t* target, void (*callback)(uint8_t, int32_t), int32_t slot)
{
    grab.target = target;
    grab.callback = callback;
    grab.context = slot;
    send_request(grab.pending < 3 ? 0 : 1);
}

void rvq_gr_inform_screen_onoff(int32_t on)
{
    rvq_os_trace(
        3, on != 0 ? "[adapt/gr] screen is turning on\n" : "[adapt/gr] screen is turning off\n");
    if (rvq_ipc_tx_write_byte(&grab.requests, on != 0 ? 5 : 4) != 1) {
        int error = errno;
        rvq_os_trace(1, "[adapt/gr] unable to send (%s), error: %d (%s)\n", on != 0 ? "on" : "off",
            error, strerror(error));
    }
}

// reach-kept: the frame interval as its design gives it; the grab uses the constant itself
uint32_t rvq_gr_get_duration_between_frames() { return FRAME_INTERVAL_MS; }

void rvq_handle_req_start_stream(const uint8_t* packet, int32_t length)
{
    RvqGlobalInfo* g = rvq_get_global_info();
    if (rvq_check_status(RVQ_STATUS_STREAMING)) {
        rvq_os_trace(3, "[RVQ] Invalid status - rvq_handle_req_start_stream\n");
        return;
    }
    rvq_add_status(RVQ_STATUS_STREAMING);
    rvq_del_status(RVQ_STATUS_CAPTURING | RVQ_STATUS_FRAME_DEFERRED | RVQ_STATUS_TIMER);
    g->current_slot = 0;
    g->slots[0].length = g->slots[1].length = -1;
    g->quality = length > 3 ? packet[3] : 2;
    g->resolution_mode = length > 4 ? packet[4] : 0;
    RVQ_Encode_SetQuality(g->quality);
    RVQ_Encode_SetResolutionMode(g->resolution_mode);
    RVQ_Encode_Flush();
    rvq_gr_capture_start();
    rvq_prepare_next_frame(0);
    uint8_t reply[7];
    uint8_t* at = rvq_put8(reply, 14);
    at = rvq_put16(at, 7);
    at = rvq_put16(at, static_cast<uint16_t>(g->width));
    rvq_put16(at, static_cast<uint16_t>(g->height));
    rvq_ss_send(3, reply, 7, nullptr, nullptr);
}

void rvq_handle_req_stop_stream(const uint8_t*, int32_t)
{
    if (!rvq_check_status(RVQ_STATUS_STREAMING)) {
        rvq_os_trace(3, "[RVQ] Invalid status - rvq_handle_req_stop_stream\n");
        return;
    }
    rvq_gr_capture_stop();
    rvq_del_status(
        RVQ_STATUS_STREAMING | RVQ_STATUS_CAPTURING | RVQ_STATUS_FRAME_DEFERRED | RVQ_STATUS_TIMER);
    RVQ_Encode_Flush();
}

void rvq_handle_req_next_frame(const uint8_t*, int32_t) { rvq_frame_control(); }

int32_t rvq_frame_control()
{
    RvqGlobalInfo* g = rvq_get_global_info();
    if (!rvq_check_status(RVQ_STATUS_STREAMING)) {
        rvq_os_trace(3, "[RVQ] rvq_frame_control failed - now not in streaming\n");
        return 0;
    }
    if (rvq_check_status(RVQ_STATUS_CAPTURING)) {
        rvq_add_status(RVQ_STATUS_FRAME_DEFERRED);
        return 0;
    }
    int32_t c = g->current_slot;
    uint32_t since = rvq_os_get_tick() - g->ticks[6];
    if (since < FRAME_INTERVAL_MS) {
        rvq_add_status(RVQ_STATUS_TIMER);
        rvq_os_set_timer(FRAME_INTERVAL_MS - since,
            reinterpret_cast<void*>(static_cast<intptr_t>(c)), rvq_os_timer_cback);
        return 0;
    }
    g->ticks[6] = rvq_os_get_tick();
    int32_t captured = rvq_prepare_next_frame(c > 1 ? 0 : 1 - c);
    int32_t sent = g->slots[c].length != -1 ? rvq_protocol_send_frame(c) : 0;
    return captured & sent;
}

void rvq_grcb_cpt_handler(const void* payload)
{
    RvqGlobalInfo* g = rvq_get_global_info();
    const auto* bytes = static_cast<const uint8_t*>(payload);
    uint8_t flags = bytes[0];
    int32_t slot;
    memcpy(&slot, bytes + 4, 4);
    if (!rvq_check_status(RVQ_STATUS_STREAMING)) {
        rvq_os_trace(3, "[RVQ] No analysis is done - It's is not streaming status\n");
        return;
    }
    g->ticks[2] = rvq_os_get_tick();
    g->slots[slot].result = RVQ_FRAME_NONE;
    g->slots[slot].swivel = static_cast<uint32_t>(rvq_os_get_swivel_status());
    // The 12-byte trailer goes behind the encoded data in the same slot: the codec gets the
    // slot less those bytes, so that a large frame cannot spill into the other slot.
    // The frame's end (or its failure) arrives through rvq_encode_cb.
    (void)RVQ_Encode_PutFrame((flags & 1) != 0 ? g->source : nullptr, g->slots[slot].buffer,
        RVQ_FRAME_BYTES - 12, rvq_encode_cb, reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
    // The frame-unavailable bit is reported to the PC when it changes.
    if ((flags & 2) != 0 && g->context7 == 0) {
        rvq_protocol_context_update(1, 0, RVQ_CONTEXT_FRAME_UNAVAILABLE, nullptr, 0);
        g->context7 = 1;
    } else if ((flags & 2) == 0 && g->context7 != 0) {
        rvq_protocol_context_update(2, 0, RVQ_CONTEXT_FRAME_UNAVAILABLE, nullptr, 0);
        g->context7 = 0;
    }
    g->screen_on = (flags & 4) != 0 ? 0 : 1;
}

void rvq_grcb_cmp_handler(const void* payload)
{
    RvqGlobalInfo* g = rvq_get_global_info();
    int32_t slot;
    int32_t status;
    memcpy(&slot, payload, 4);
    memcpy(&status, static_cast<const uint8_t*>(payload) + 4, 4);
    if (status != 0) {
        rvq_os_trace(3, "[RVQ] rvq_grcb_cmp_handler - Invalid status\n");
        return;
    }
    g->ticks[5] = rvq_os_get_tick();
    g->slots[slot].capture_span = g->ticks[1] - g->ticks[0];
    g->slots[slot].encode_span = g->ticks[3] - g->ticks[2];
    rvq_del_status(RVQ_STATUS_CAPTURING);
    if (rvq_check_status(RVQ_STATUS_FRAME_DEFERRED)) {
        rvq_del_status(RVQ_STATUS_FRAME_DEFERRED);
        rvq_frame_control();
    }
}

void rvq_os_timer_handler(const void* payload)
{
    RvqGlobalInfo* g = rvq_get_global_info();
    void* context;
    memcpy(&context, payload, sizeof(context));
    auto slot = static_cast<int32_t>(reinterpret_cast<intptr_t>(context));
    if (rvq_check_status(RVQ_STATUS_TIMER) && rvq_check_status(RVQ_STATUS_CAPTURING)) {
        rvq_os_trace(3, "[RVQ] !!!!! ERROR !!!!!\n");
    }
    if (!rvq_check_status(RVQ_STATUS_STREAMING)) {
        rvq_os_trace(3, "[RVQ] Invalid status\n");
        return;
    }
    if (rvq_check_status(RVQ_STATUS_TIMER)) {
        rvq_del_status(RVQ_STATUS_TIMER);
        rvq_frame_control();
    } else if (rvq_check_status(RVQ_STATUS_CAPTURING)) {
        g->ticks[0] = rvq_os_get_tick();
        rvq_gr_capture_screen(RVQ_Image_GetPix(g->source), rvq_gr_cpt_cback, slot);
    } else {
        rvq_os_trace(3, "[RVQ] Unhandled exception\n");
    }
}
