// The PC's end of the USB link: the phone's gadget serial port seen from the PC as a serial
// device. The PC asks the phone's bridge for a session with control packet F7 FF 01 .. and ends
// it with FF 00 04 00; the bridge answers FF 00 04 1 (accepted) or FF 00 04 0 (refused, or the
// session ended). Packets travel in data frames: FE, a 16-bit big-endian length counting the
// frame, then the bytes.
#pragma once

#include "rvq_core.h"

#include <cstdint>

extern const RvqXptOps rvq_xpt_pc_usb;

constexpr int32_t RVQ_PC_USB_FRAME = 8192; // the bridge's receive buffer holds one frame whole

// Splits the bytes from the phone into control answers and data frames. Frames start with FE or
// FF: bytes that cannot start one (another first byte, or a length below 3 or beyond the
// bridge's buffer) are dropped up to the next FE or FF; an FF frame that is not a control
// answer is skipped whole.
struct RvqPcUsbParser {
    uint8_t held[RVQ_PC_USB_FRAME];
    int32_t count;
};
struct RvqPcUsbSink {
    void (*control)(void* context, uint8_t answer);
    void (*data)(void* context, const uint8_t* bytes, int32_t length);
    void (*dropped)(void* context, int32_t bytes);
    void* context;
};
void rvq_pc_usb_parser_reset(RvqPcUsbParser* parser);
// Takes up to length bytes (never more than the parser has room for) and returns how many it took.
int32_t rvq_pc_usb_parse(
    RvqPcUsbParser* parser, const uint8_t* bytes, int32_t length, const RvqPcUsbSink& sink);
