// Packet framing of zjrvqd's USB bridge. The parsers never read past the held bytes and
// always make progress or stop, whatever the peer sends.
#include "rvqd_usb.h"

#include <android/log.h>

namespace {

constexpr const char TAG[] = "RVQ_NDK";

size_t length_field(const uint8_t* at) { return (size_t{at[1]} << 8) | at[2]; }

bool impossible(size_t length) { return length < 3 || length > RVQ_USB_BUFFER_SIZE; }

} // namespace

size_t rvqd_usb_parse(const uint8_t* buffer, size_t count, const RvqRelayFunction& to_control,
    const RvqRelayFunction& to_data)
{
    size_t at = 0;
    while (count - at > 2) {
        const uint8_t* packet = buffer + at;
        size_t held = count - at;
        if (packet[0] == 0xF7 && packet[1] == 0xFF) {
            if (held < 6) {
                break;
            }
            to_control(packet, 6);
            at += 6;
            continue;
        }
        size_t length = length_field(packet);
        if (impossible(length)) {
            __android_log_print(ANDROID_LOG_WARN, TAG,
                "[daemon/usb] bad packet length %d, id %d: %d bytes dropped",
                static_cast<int>(length), packet[0], static_cast<int>(held));
            return count;
        }
        if (held < length) {
            __android_log_print(ANDROID_LOG_DEBUG, TAG,
                "[daemon/usb] unfinished packet, rx_len: %d, rvq_pkt_id: %d, "
                "rvq_pkt_len: %d",
                static_cast<int>(held), packet[0], static_cast<int>(length));
            break;
        }
        if (packet[0] == 0xFF && length == 4 && packet[3] == 0x00) {
            to_control(packet, 4);
        } else if (packet[0] == 0xFE) {
            to_data(packet + 3, length - 3);
        } else {
            __android_log_print(ANDROID_LOG_DEBUG, TAG, "[daemon/usb] unreachable~!!!!");
        }
        at += length;
    }
    return at;
}

void rvqd_frame_record(const uint8_t* record, size_t length, std::vector<uint8_t>* framed)
{
    framed->clear();
    if (record[0] != 0xFF) {
        size_t total = length + 3;
        framed->push_back(0xFE);
        framed->push_back(static_cast<uint8_t>(total >> 8));
        framed->push_back(static_cast<uint8_t>(total));
    }
    framed->insert(framed->end(), record, record + length);
}

size_t rvqd_relay_parse(const uint8_t* buffer, size_t count, const RvqRelayFunction& write)
{
    size_t at = 0;
    std::vector<uint8_t> framed;
    while (count - at > 2) {
        size_t length = length_field(buffer + at);
        if (impossible(length)) {
            __android_log_print(ANDROID_LOG_WARN, TAG,
                "[daemon/usb] bad record length %d from core: %d bytes dropped",
                static_cast<int>(length), static_cast<int>(count - at));
            return count;
        }
        if (count - at < length) {
            __android_log_print(ANDROID_LOG_DEBUG, TAG,
                "[daemon/usb] unfinished packet, rx_len: %d, rvq_pkt_id: %d, "
                "rvq_pkt_len: %d",
                static_cast<int>(count - at), buffer[at], static_cast<int>(length));
            break;
        }
        rvqd_frame_record(buffer + at, length, &framed);
        write(framed.data(), framed.size());
        at += length;
    }
    return at;
}
