// The remote-screen packet protocol on the phone: packets from the PC are reassembled in the
// receive buffer, authenticated and dispatched one per command-task run.
#pragma once

#include <chrono>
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

// Handlers both roles share (sync request and acknowledgement), and the PC role's reader of the
// phone's model information (two counted strings, raised as RVQ_MODEL_INFO_EVT).
void rvq_handle_req_sync(const uint8_t* packet, int32_t length);
void rvq_handle_req_sync_ack(const uint8_t* packet, int32_t length);
void rvq_handle_req_model_info(const uint8_t* packet, int32_t length);

// The 20-byte salt put before the password in the session digest. It is configuration shared
// with the PC application: the value in rvq_auth_config.h unless the file that
// ZJRVQ_AUTH_SALT_FILE names replaces it (read when the core starts, rvq_protocol_load_auth_salt;
// the file holds the 20 bytes and nothing else). A file that is named but cannot be read, or
// holds another length, leaves no salt: rvq_protocol_auth_salt answers null and no digest is
// made or accepted until a start finds a usable one.
void rvq_protocol_set_auth_salt(const uint8_t salt[20]);
void rvq_protocol_load_auth_salt();
const uint8_t* rvq_protocol_auth_salt();

// Authentication attempts: the first failure after a success (or the service's start) costs
// nothing; each further one holds the next attempt off, unchecked and refused, for a delay of
// protocol time that starts at RVQ_AUTH_FIRST_DELAY and doubles up to RVQ_AUTH_MAX_DELAY.
inline constexpr std::chrono::milliseconds RVQ_AUTH_FIRST_DELAY{1000};
inline constexpr std::chrono::milliseconds RVQ_AUTH_MAX_DELAY{30000};
// Forgets past failures (the service starts).
void rvq_protocol_reset_auth_guard();
