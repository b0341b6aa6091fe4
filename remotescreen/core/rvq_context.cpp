// Context notices: the record (action, id, type, length, data; big-endian) is built in the
// global record's staging area and leaves in packet 20 fragments of at most 1020 bytes, all
// but the last queued and the last sent with a flush.
#include "rvq_context.h"

#include "rvq_core.h"
#include "rvq_send.h"
#include "rvq_util.h"

#include <cstdlib>
#include <cstring>

namespace {

struct ContextPayload {
    uint8_t action;
    int32_t id;
    int32_t type;
    int32_t length;
    uint8_t* data;
};
static_assert(sizeof(ContextPayload) <= RVQ_CMD_PAYLOAD);

constexpr uint8_t RVQ_PKT_CONTEXT = 20;

} // namespace

extern "C" void RVQ_ContextUpdate(
    uint8_t action, int32_t id, int32_t type, uint16_t length, const uint8_t* data)
{
    if (length > RVQ_CONTEXT_MAX_DATA) {
        rvq_os_trace(1, "[RVQ] context %d with %d data bytes does not fit\n", type, length);
        return;
    }
    ContextPayload command{action, id, type, length, nullptr};
    if (length > 0) {
        if (data == nullptr) {
            return;
        }
        command.data = static_cast<uint8_t*>(malloc(length));
        if (command.data == nullptr) {
            return;
        }
        memcpy(command.data, data, length);
    }
    uint8_t payload[RVQ_CMD_PAYLOAD] = {};
    memcpy(payload, &command, sizeof(command));
    rvq_proc_put_cmd(RVQ_CMD_CONTEXT_UPDATE, payload);
}

void rvq_api_context_update(const void* payload)
{
    ContextPayload command;
    memcpy(&command, payload, sizeof(command));
    if (rvq_check_status(RVQ_STATUS_CONNECTED)) {
        rvq_protocol_context_update(
            command.action, command.id, command.type, command.data, command.length);
    } else {
        rvq_os_trace(3, "[RVQ] rvq_api_context_update failed - not connected\n");
    }
    free(command.data);
}

void rvq_protocol_context_update(
    uint8_t action, int32_t id, int32_t type, const uint8_t* data, int32_t length)
{
    if (length < 0 || length > RVQ_CONTEXT_MAX_DATA || (length > 0 && data == nullptr)) {
        return;
    }
    uint8_t* staging = rvq_get_global_info()->context_staging;
    uint8_t* at = rvq_put8(staging, action);
    at = rvq_put32(at, static_cast<uint32_t>(id));
    at = rvq_put32(at, static_cast<uint32_t>(type));
    at = rvq_put16(at, static_cast<uint16_t>(length));
    if (length > 0) {
        memcpy(at, data, static_cast<size_t>(length));
    }
    int32_t remaining = RVQ_CONTEXT_HEADER + length;
    const uint8_t* cursor = staging;
    uint8_t packet[4 + RVQ_CONTEXT_FRAGMENT];
    while (remaining > 0) {
        bool last = remaining <= RVQ_CONTEXT_FRAGMENT;
        int32_t n = last ? remaining : RVQ_CONTEXT_FRAGMENT;
        uint8_t* p = rvq_put8(packet, RVQ_PKT_CONTEXT);
        p = rvq_put16(p, static_cast<uint16_t>(n + 4));
        p = rvq_put8(p, last ? 1 : 0);
        memcpy(p, cursor, static_cast<size_t>(n));
        if (last) {
            rvq_ss_send(4, packet, n + 4, nullptr, nullptr);
        } else {
            rvq_ss_prepare(4, packet, n + 4, nullptr, nullptr);
        }
        cursor += n;
        remaining -= n;
    }
}
