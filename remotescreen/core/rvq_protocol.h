// The remote-screen packet protocol on the phone: packets from the PC are reassembled in the
// receive buffer, authenticated and dispatched one per command-task run.
#pragma once

#include <cstdint>

// Packet types.
enum RvqPacketType : uint8_t {
    RVQ_PKT_KEY = 0,
    RVQ_PKT_TOUCH = 1,
    RVQ_PKT_TEXT = 2,
    RVQ_PKT_CONTEXT_PROBE = 10,
    RVQ_PKT_SWIVEL = 11,
    RVQ_PKT_SYNC = 12,
    RVQ_PKT_SYNC_ACK = 13,
    RVQ_PKT_MODEL = 21,
    RVQ_PKT_MODEL_INFO = 22,
    RVQ_PKT_SKIN = 23,
    RVQ_PKT_AUTH = 24,
    RVQ_PKT_AUTH_RESULT = 25,
};

void rvq_protocol_handle_packet();

// The 20-byte salt put before the password in the session digest. It is configuration shared
// with the PC application; it starts from the value in rvq_auth_config.h.
void rvq_protocol_set_auth_salt(const uint8_t salt[20]);
const uint8_t* rvq_protocol_auth_salt();
