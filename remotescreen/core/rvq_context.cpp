// Context notices: the record (action, id, type, length, data; big-endian) is built in the
// global record's staging area and leaves in packet 20 fragments of at most 1020 bytes, all
// but the last queued and the last sent with a flush.
#include "rvq_context.h"

#include "rvq_core.h"
#include "rvq_send.h"
#include "rvq_util.h"

#include <android/log.h>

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

namespace {

void put_units(std::vector<uint8_t>& out, const std::u16string& text)
{
    out.push_back(static_cast<uint8_t>(text.size() >> 8));
    out.push_back(static_cast<uint8_t>(text.size()));
    for (char16_t unit : text) {
        out.push_back(static_cast<uint8_t>(unit >> 8));
        out.push_back(static_cast<uint8_t>(unit));
    }
}

// Up to width decimal digits at text; fewer when the text or its digits end first.
int32_t read_number(const char* text, int width)
{
    int32_t value = 0;
    for (int i = 0; i < width && text[i] >= '0' && text[i] <= '9'; i++) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void undefined_month(const char* prefix)
{
    __android_log_print(
        ANDROID_LOG_ERROR, "RVQ_NDK", "[jni/native] get_month, %s - undefined mon", prefix);
}

} // namespace

std::vector<uint8_t> rvq_context_path_data(const std::u16string& path)
{
    std::vector<uint8_t> out;
    put_units(out, path);
    return out;
}

std::vector<uint8_t> rvq_context_ota_data(
    uint8_t code, const std::u16string& number, const std::u16string& name)
{
    std::vector<uint8_t> out{code};
    put_units(out, number);
    put_units(out, name);
    return out;
}

int32_t get_month(const char* text)
{
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    char first = lower(text[0]);
    char second = lower(text[1]);
    char third = second != '\0' ? lower(text[2]) : '\0';
    switch (first) {
    case 'a':
        if (second == 'p') {
            return 4;
        }
        if (second == 'u') {
            return 8;
        }
        undefined_month("A");
        return 0;
    case 'j':
        if (second == 'a') {
            return 1;
        }
        if (second == 'u') {
            if (third == 'l') {
                return 7;
            }
            if (third == 'n') {
                return 6;
            }
            undefined_month("Ju");
            return 0;
        }
        undefined_month("J");
        return 0;
    case 'm':
        if (second == 'a') {
            if (third == 'r') {
                return 3;
            }
            if (third == 'y') {
                return 5;
            }
            undefined_month("Ma");
            return 0;
        }
        undefined_month("M");
        return 0;
    case 'f':
        return 2;
    case 's':
        return 9;
    case 'o':
        return 10;
    case 'n':
        return 11;
    case 'd':
        return 12;
    default:
        return 0;
    }
}

std::vector<uint8_t> rvq_context_alarm_data(uint8_t code, const char* text)
{
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int separators = 0;
    for (const char* at = text; at != nullptr && *at != '\0'; at++) {
        if (*at != ':' && *at != ' ') {
            continue;
        }
        separators++;
        const char* field = at + 1;
        switch (separators) {
        case 1:
            month = get_month(field);
            break;
        case 2:
            day = read_number(field, 2);
            break;
        case 3:
            hour = read_number(field, 2);
            break;
        case 4:
            minute = read_number(field, 2);
            break;
        case 5:
            second = read_number(field, 2);
            break;
        case 8:
            year = read_number(field, 4);
            break;
        default:
            break;
        }
    }
    return {code, static_cast<uint8_t>(year >> 8), static_cast<uint8_t>(year),
        static_cast<uint8_t>(month), static_cast<uint8_t>(day), static_cast<uint8_t>(hour),
        static_cast<uint8_t>(minute), static_cast<uint8_t>(second)};
}
