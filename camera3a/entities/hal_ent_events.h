// The events entity: one thread per HAL object that waits on the ISP's statistics and frame
// events, has the statistics queue take each ready buffer and hands the resulting HAL events to
// the event distribution. Subscriptions are commands carried out on that thread.
#pragma once

#include <poll.h>
#include <pthread.h>

#include <cstdint>

#include "hal_events.h"
#include "osal_thread.h"

constexpr uint32_t HATP_EVENTS_FLAG_PIPE = 0x80;
constexpr uint32_t HATP_EVENTS_FLAG_THREAD = 0x100;
constexpr int HATP_EVENTS_TYPES = 6; // event types 0 to 5
constexpr int HATP_EVENTS_POLL_MAX = 5;

enum hatp_events_cmd_code : uint32_t {
    HATP_EVENTS_CMD_EXIT = 1,
    HATP_EVENTS_CMD_SUBSCRIBE = 2,
    HATP_EVENTS_CMD_UNSUBSCRIBE = 3,
};

// One command through the pipe, always written and read whole. On the phone the semaphore
// pointer is a 32-bit word (20 bytes); here it is a native pointer, so the record is 24 bytes.
struct hatp_events_cmd {
    uint32_t cmd;
    uint32_t param1; // event type
    uint32_t param2; // pipe index (subscribe only)
    uint32_t result; // 0 from the sender; the thread's copy holds the command's result
    void* done;      // sem_t of a waiting sender, or null
};
static_assert(
    sizeof(hatp_events_cmd) == 16 + sizeof(void*), "four words and the semaphore pointer");

struct hatp_events_subscription {
    uint32_t pipe;
    uint32_t object; // hat_ipipe_object
};

struct hatp_ent_events_ctx {
    pthread_mutex_t mutex; // guards writes of `flags`
    uint32_t flags;        // bit n: type n subscribed; 0x80 pipe made; 0x100 thread runs
    osal_thread thread;
    hatp_events_subscription subscription[HATP_EVENTS_TYPES]; // touched by the thread only
    hat_handle* hal;
    hatp_events_ctx* events;
    int pipe_write;
    int pipe_read;
    int32_t timeout_ms; // -1: wait without limit
};

// Operations called by the event distribution.
hatp_ent_events_ctx* haip_ent_events_create(hat_handle* hal, hatp_events_ctx* events);
int haip_ent_events_destroy(hatp_ent_events_ctx* ctx);
int haip_ent_events_register_event(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type);
int haip_ent_events_unregister_event(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type);
int haip_ent_events_set_timeout(hatp_ent_events_ctx* ctx, int32_t milliseconds);

// The event type table.
const char* haips_events_type_name(uint32_t type);
uint32_t haips_events_hal_to_v4l2_event(uint32_t type);
uint32_t haips_events_v4l2_to_hal_event(uint32_t id);
uint32_t haips_events_type_to_object(uint32_t type);

// Internals (the thread's own steps).
int haips_events_send_cmd(
    hatp_ent_events_ctx* ctx, uint32_t cmd, uint32_t param1, uint32_t param2, int sync);
int haips_events_destroy(hatp_ent_events_ctx* ctx);
int haips_events_subscribe(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type);
int haips_events_unsubscribe(hatp_ent_events_ctx* ctx, uint32_t type);
int haips_events_getpfd(hatp_ent_events_ctx* ctx, pollfd* list);
int haips_events_check(const pollfd* list, int count, int fd);
int haips_events_add_stat(hatp_ent_events_ctx* ctx, hat_event* event);
void* haips_events_thread(void* ctx);
