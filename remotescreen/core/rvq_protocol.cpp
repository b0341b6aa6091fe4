// Reassembly, authentication and dispatch of the PC's packets, and the handlers of the small
// requests. Runs on the command task; replies leave through the send scheduler in class 0.
#include "rvq_protocol.h"
#include "rvq_auth_config.h"
#include "rvq_core.h"
#include "rvq_ftp.h"
#include "rvq_pc.h"
#include "rvq_key.h"
#include "rvq_send.h"
#include "rvq_stream.h"

#include "rvq_util.h"

#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <string_view>
#include <vector>

namespace {

uint8_t auth_salt[20];
bool salt_set = false;
// The configured salt file could not be used: no digest is made or accepted.
bool salt_unusable = false;

// Failed authentications since the last success, and the protocol time before which the next
// attempt is refused unchecked. Only the command task touches them.
int auth_failures = 0;
zjx::Clock::time_point auth_held_until{};

using Handler = void (*)(const uint8_t* packet, int32_t length);

void handle_key(const uint8_t* packet, int32_t)
{
    uint16_t code;
    rvq_get16(packet + 3, &code);
    if (const RvqInputOps* ops = rvq_input_ops(); ops != nullptr && ops->key_out != nullptr) {
        ops->key_out(code, packet[5]);
    }
}

void handle_touch(const uint8_t* packet, int32_t)
{
    uint16_t x, y;
    rvq_get16(rvq_get16(packet + 4, &x), &y);
    if (const RvqInputOps* ops = rvq_input_ops(); ops != nullptr && ops->touch_out != nullptr) {
        ops->touch_out(packet[3], x, y);
    }
}

void handle_char(const uint8_t* packet, int32_t length)
{
    uint16_t mode, count;
    rvq_get16(rvq_get16(packet + 3, &mode), &count);
    if (count > 256) {
        count = 256;
    }
    // Units beyond the packet's own length are not read.
    int32_t available = (length - 7) / 2;
    if (count > available) {
        count = static_cast<uint16_t>(available < 0 ? 0 : available);
    }
    uint16_t text[256];
    for (int i = 0; i < count; i++) {
        rvq_get16(packet + 7 + 2 * i, &text[i]);
    }
    if (const RvqInputOps* ops = rvq_input_ops(); ops != nullptr && ops->char_out != nullptr) {
        ops->char_out(text, count, mode);
    }
}

void handle_context_probe(const uint8_t* packet, int32_t length)
{
    uint16_t point[2] = {0, 0};
    if (length >= 7) {
        rvq_get16(rvq_get16(packet + 3, &point[0]), &point[1]);
    }
    rvq_raise_event(RVQ_CONTEXT_PROBE_EVT, point);
}

void handle_swivel(const uint8_t* packet, int32_t length)
{
    rvq_os_swivel_inform();
    rvq_os_trace(3, "[RVQ] rvq_handle_req_swivel(%d)\n", length > 3 ? packet[3] : 0);
}

void handle_model(const uint8_t*, int32_t)
{
    const std::u16string_view model = rvq_os_get_model();
    const std::u16string_view skin = rvq_os_get_skinid();
    std::vector<uint8_t> reply(7 + 2 * (model.size() + skin.size()));
    uint8_t* at = rvq_put8(reply.data(), RVQ_PKT_MODEL_INFO);
    at = rvq_put16(at, static_cast<uint16_t>(reply.size()));
    for (const std::u16string_view text : {model, skin}) {
        at = rvq_put16(at, static_cast<uint16_t>(text.size()));
        for (char16_t unit : text) {
            at = rvq_put16(at, static_cast<uint16_t>(unit));
        }
    }
    rvq_ss_send(0, reply.data(), static_cast<int32_t>(reply.size()), nullptr, nullptr);
}

void auth_reply(uint8_t accepted)
{
    const uint8_t reply[4] = {RVQ_PKT_AUTH_RESULT, 0x00, 0x04, accepted};
    rvq_ss_send(0, reply, 4, nullptr, nullptr);
}

void handle_auth(const uint8_t* packet, int32_t length)
{
    const zjx::Clock::time_point now = zjx::now();
    if (now < auth_held_until) {
        rvq_os_trace(
            2, "[RVQ] authentication refused unchecked: %d failures in a row\n", auth_failures);
        auth_reply(0);
        return;
    }
    const uint8_t* salt = rvq_protocol_auth_salt();
    if (salt == nullptr) {
        rvq_os_trace(1, "[RVQ] authentication refused: the configured salt is unusable\n");
        auth_reply(0);
        return;
    }
    uint8_t field[32] = {};
    if (const RvqInputOps* ops = rvq_input_ops(); ops != nullptr && ops->get_password != nullptr) {
        ops->get_password(field);
    }
    RvqMd5Context context;
    RVQ_MD5_Start(&context);
    RVQ_MD5_Update(&context, salt, 20);
    RVQ_MD5_Update(&context, field, 32);
    uint8_t digest[16];
    RVQ_MD5_Finish(digest, &context);
    memset(field, 0, sizeof(field));
    // Compared in full whatever differs first, and never against bytes the packet lacks.
    uint8_t differ = length < 19 ? 1 : 0;
    for (int i = 0; i < 16 && length >= 19; i++) {
        differ |= static_cast<uint8_t>(digest[i] ^ packet[3 + i]);
    }
    uint8_t accepted = differ == 0 ? 1 : 0;
    if (accepted != 0) {
        rvq_get_global_info()->authenticated = true;
        auth_failures = 0;
    } else if (++auth_failures >= 2) {
        // 2 failures: the first delay; every further one doubles it, up to the ceiling.
        const int doublings = std::min(auth_failures - 2, 16);
        const auto delay = std::min(RVQ_AUTH_FIRST_DELAY * (int64_t{1} << doublings),
            std::chrono::duration_cast<std::chrono::milliseconds>(RVQ_AUTH_MAX_DELAY));
        auth_held_until = now + delay;
        rvq_os_trace(2, "[RVQ] authentication failed %d times: next attempt in %d ms\n",
            auth_failures, static_cast<int>(delay.count()));
    }
    auth_reply(accepted);
}

// Handlers by packet type; the types the phone only sends, or that other modules serve, are
// null here until those modules register.
Handler handlers[27] = {
    handle_key,                                                    // 0
    handle_touch,                                                  // 1
    handle_char,                                                   // 2
    rvq_handle_req_start_stream,                                   // 3
    rvq_handle_req_stop_stream,                                    // 4
    rvq_handle_req_next_frame,                                     // 5
    rvq_handle_req_ftp_put,                                        // 6
    rvq_handle_req_ftp_get,                                        // 7
    rvq_handle_req_ftp_data,                                       // 8
    rvq_handle_req_ftp_cancel,                                     // 9
    handle_context_probe,                                          // 10
    handle_swivel,                                                 // 11
    rvq_handle_req_sync,                                           // 12
    rvq_handle_req_sync_ack,                                       // 13
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 14-20: sent by the phone
    handle_model,                                                  // 21
    rvq_handle_req_model_info,                                     // 22: the JNI layer ignores it
    rvq_handle_req_skin,                                           // 23
    handle_auth,                                                   // 24
    nullptr,                                                       // 25: sent by the phone
    nullptr,                                                       // 26: PC role
};

bool allowed_before_auth(uint8_t type)
{
    return type == RVQ_PKT_SYNC || type == RVQ_PKT_SYNC_ACK || type == RVQ_PKT_MODEL
        || type == RVQ_PKT_SKIN || type == RVQ_PKT_AUTH;
}

} // namespace

void rvq_handle_req_sync(const uint8_t*, int32_t)
{
    const uint8_t reply[3] = {RVQ_PKT_SYNC_ACK, 0x00, 0x03};
    rvq_ss_send(0, reply, 3, nullptr, nullptr);
}

void rvq_handle_req_sync_ack(const uint8_t*, int32_t)
{
    rvq_del_status(RVQ_STATUS_WAIT_SYNC);
    rvq_ss_flush();
}

void rvq_protocol_reset_auth_guard()
{
    auth_failures = 0;
    auth_held_until = {};
}

void rvq_protocol_set_auth_salt(const uint8_t salt[20])
{
    memcpy(auth_salt, salt, 20);
    salt_set = true;
    salt_unusable = false;
}

void rvq_protocol_load_auth_salt()
{
    salt_set = false;
    salt_unusable = false;
    const char* path = getenv("ZJRVQ_AUTH_SALT_FILE");
    if (path == nullptr || path[0] == '\0') {
        return; // the shipped value, taken at first use
    }
    // The 20 bytes, then the end of the file (a longer one is refused too).
    uint8_t salt[20];
    uint8_t more;
    const zjx::unique_fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0 || !zjx::ReadFully(fd, salt, sizeof(salt))
        || TEMP_FAILURE_RETRY(read(fd.get(), &more, 1)) != 0) {
        // The file's name and its bytes stay out of the log.
        rvq_os_trace(
            1, "[RVQ] the configured authentication salt is unusable (no file of 20 bytes)\n");
        salt_unusable = true;
        return;
    }
    rvq_protocol_set_auth_salt(salt);
    memset(salt, 0, sizeof(salt));
}

const uint8_t* rvq_protocol_auth_salt()
{
    if (salt_unusable) {
        return nullptr;
    }
    if (!salt_set) {
        memcpy(auth_salt, RVQ_AUTH_SALT_DEFAULT, 20);
        salt_set = true;
    }
    return auth_salt;
}

void rvq_protocol_handle_packet()
{
    RvqGlobalInfo* g = rvq_get_global_info();
    if (!rvq_check_status(RVQ_STATUS_CONNECTED)) {
        rvq_os_trace(3, "[RVQ] rvq_protocol_handle_packet failed - not connected\n");
        return;
    }
    int32_t got = rvq_xpt_recv(g->receive_buffer + g->received, RVQ_BUFFER_SIZE - g->received);
    if (got > 0) {
        g->received += got;
    }
    if (g->received < 3) {
        return;
    }
    uint8_t* packet = g->receive_buffer;
    uint16_t length;
    rvq_get16(packet + 1, &length);
    if (length < 3 || length > RVQ_BUFFER_SIZE) {
        // A length below the header, or beyond the receive buffer, can never be consumed: the
        // held bytes go, and the stream starts again with the PC's next bytes.
        rvq_os_trace(1, "[RVQ] packet %d with length %d dropped with %d held bytes\n", packet[0],
            length, g->received);
        g->received = 0;
        return;
    }
    if (g->received < length) {
        return;
    }
    uint8_t type = packet[0];
    Handler handler = type <= 26 ? handlers[type] : nullptr;
    if (g->role == RVQ_ROLE_PC) {
        // The PC trusts its phone: what comes back is answers, screens and files.
        rvq_pc_handle_packet(packet, length);
    } else if (handler == nullptr) {
        rvq_os_trace(3, "[RVQ] Error - No packet handler\n");
    } else if (!g->authenticated && !allowed_before_auth(type)) {
        rvq_os_trace(3, "[RVQ] packet %d before authentication\n", type);
    } else {
        handler(packet, length);
    }
    int32_t remaining = g->received - length;
    memmove(g->receive_buffer, g->receive_buffer + length, static_cast<size_t>(remaining));
    g->received = remaining;
    rvq_xpt_cback(g->current_transport, RVQ_XPTCB_DATA, 0);
}
