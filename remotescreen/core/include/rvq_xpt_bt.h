// The Bluetooth transport of the core. The Java service owns the Bluetooth socket: it listens
// and writes when the core asks, and hands over the connection state and received bytes, which
// wait in a ring buffer until the command task reads them.
#pragma once

#include "rvq_core.h"

#include <cstdint>

extern const RvqXptOps rvq_xpt_android_bt;

// The service side of the link: start or stop listening for a PC, write bytes to the PC.
struct RvqBtServiceOps {
    void (*listen)(bool listen);
    void (*write)(const uint8_t* bytes, int32_t length);
};
void rvq_xpt_bt_register_service(const RvqBtServiceOps* ops);

// Notices from the service (any thread).
void rvq_xpt_inform_bt_connection(int32_t connected);
void rvq_xpt_inform_bt_data_received(const uint8_t* bytes, uint16_t count);
