// The send scheduler: six class queues of packets packed into one 8192-byte buffer per
// transport write, the next buffer released only by the transport's sent event, and the
// PC-paced window: a sync request after 8189 bytes, then control packets only until the PC
// acknowledges.
#pragma once

#include <cstdint>

typedef void (*RvqSentCallback)(void* argument);

constexpr int RVQ_SS_POOL = 128;
constexpr int RVQ_SS_CLASSES = 6;
constexpr uint16_t RVQ_SS_WINDOW = 8189;

[[nodiscard]] bool rvq_ss_alloc_pool();
void rvq_ss_free_pool();
int32_t rvq_ss_prepare(
    int32_t klass, const uint8_t* bytes, int32_t length, RvqSentCallback callback, void* argument);
int32_t rvq_ss_prepare_direct(int32_t klass, const uint8_t* header, int32_t header_length,
    const uint8_t* data, int32_t total_length, RvqSentCallback callback, void* argument);
int32_t rvq_ss_send(
    int32_t klass, const uint8_t* bytes, int32_t length, RvqSentCallback callback, void* argument);
int32_t rvq_ss_send_direct(int32_t klass, const uint8_t* header, int32_t header_length,
    const uint8_t* data, int32_t total_length, RvqSentCallback callback, void* argument);
void rvq_ss_flush();
void rvq_ss_xpt_sent();
void rvq_ss_clear();
void rvq_ss_cancel(int32_t handle);
void rvq_packet_sent_cb_handler(const void* payload);
