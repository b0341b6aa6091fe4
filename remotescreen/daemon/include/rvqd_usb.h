// zjrvqd's USB side: the PC's packets on the serial port are split into control packets and
// data payloads for the core, and the core's records are framed for the port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

constexpr size_t RVQ_USB_BUFFER_SIZE = 8192;

// Receives one relayed packet: the whole control packet, or a data packet's payload.
using RvqRelayFunction = std::function<void(const uint8_t* data, size_t length)>;

// Parses the PC's bytes from the start of buffer (count bytes held), relaying every complete
// packet, and returns the bytes consumed; the caller keeps the rest for the next read. A
// length field below 3 or beyond the buffer can never complete: the held bytes are dropped
// (all consumed) so that the stream resynchronises on the next read.
size_t rvqd_usb_parse(const uint8_t* buffer, size_t count, const RvqRelayFunction& to_control,
    const RvqRelayFunction& to_data);

// Parses the core's records (type byte, 16-bit big-endian length counting the record) and
// hands each complete one, framed for the PC, to write. Returns the bytes consumed, with the
// same rule for impossible lengths.
size_t rvqd_relay_parse(const uint8_t* buffer, size_t count, const RvqRelayFunction& write);

// Frames one core record for the port: type FF as it is, anything else behind FE and the
// 16-bit big-endian length plus 3.
void rvqd_frame_record(const uint8_t* record, size_t length, std::vector<uint8_t>* framed);
