// Statistics queues: per statistic type (AEWB, AF, HIST) a set of preallocated buffers that
// move free -> full (filled by the events thread from the ISP) -> locked (read in place by the
// server's main thread) -> free, each queue under its own mutex.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hal_types.h"
#include "osal_list.h"

struct hat_handle;

struct hatp_stat_node {
    osal_list link;
    hat_stat_buffer info;
    uint8_t* data;
    uint32_t size;
};

struct hatp_stat_queue {
    osal_list free;
    osal_list full;
    osal_list locked;
    pthread_mutex_t mutex;
    uint32_t buffer_size;
};

struct hatp_stat_ctx {
    hat_handle* hal;
    hatp_stat_queue queue[3]; // AEWB, AF, HIST
};

// Made and freed with the HAL object.
hatp_stat_ctx* haip_stat_create(hat_handle* hal);
[[nodiscard]] int haip_stat_destroy(hatp_stat_ctx* ctx);

// Events thread: fills one buffer of the type for the event's frame (-1: the newest complete).
[[nodiscard]] int haip_stat_add_stat(hat_handle* hal, uint32_t type, const hat_event* event);

// Server side.
[[nodiscard]] int hai_stat_config(
    hat_handle* hal, uint32_t pipe, uint32_t type, uint32_t count, uint32_t size);
[[nodiscard]] int hai_stat_clear(hat_handle* hal, uint32_t pipe, uint32_t type);
[[nodiscard]] int hai_stat_reset(hat_handle* hal, uint32_t pipe);
[[nodiscard]] int hai_stat_pull_and_lock(
    hat_handle* hal, uint32_t pipe, uint32_t type, hat_stat_buffer* out);
[[nodiscard]] int hai_stat_push_and_unlock(
    hat_handle* hal, uint32_t pipe, uint32_t type, const hat_stat_buffer* record);
