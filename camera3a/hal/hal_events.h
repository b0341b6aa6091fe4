// Event distribution: callbacks registered per event type and pipe, called on the events
// thread for every HAL event; the first registration of a type subscribes it at the events
// entity and the removal of the last one unsubscribes it.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hal_types.h"
#include "osal_list.h"

struct hat_handle;
struct hatp_ent_events_ctx; // the events entity (events thread)

struct hatp_events_ctx {
    hat_handle* hal;
    hatp_ent_events_ctx* entity; // null when making the events entity failed
    osal_list list;              // registrations, oldest first
    uint32_t seq;                // events sent since the last reset
    pthread_mutex_t mutex;       // guards `list`; held while callbacks run
    uint32_t reserved;
};

// Owners of a registration.
constexpr uint32_t HATP_EVENTS_OWNER_PUBLIC = 0;
constexpr uint32_t HATP_EVENTS_OWNER_HAL = 1;

// Public operations.
int hai_events_register_event(
    hat_handle* hal, uint32_t pipe, uint32_t type, hat_event_cb callback, void* priv);
int hai_events_unregister_event(hat_handle* hal, uint32_t pipe, uint32_t type);
int hai_events_reset(hat_handle* hal, uint32_t pipe);
int hai_events_set_timeout(hat_handle* hal, uint32_t pipe, uint32_t milliseconds);

// HAL-internal operations.
hatp_events_ctx* haip_events_create(hat_handle* hal);
int haip_events_destroy(hatp_events_ctx* ctx);
int haip_events_send_event(hatp_events_ctx* ctx, hat_event* event);
int haip_events_register_event(hat_handle* hal, uint32_t pipe, uint32_t type, hat_event_cb callback,
    void* priv, uint32_t owner);
int haip_events_unregister_event(hat_handle* hal, uint32_t pipe, uint32_t type, uint32_t owner);
int haip_events_reset(hat_handle* hal, uint32_t pipe, uint32_t owner);

// What the distribution needs of the events entity (the events thread).
hatp_ent_events_ctx* haip_ent_events_create(hat_handle* hal, hatp_events_ctx* events);
int haip_ent_events_destroy(hatp_ent_events_ctx* ctx);
int haip_ent_events_register_event(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type);
int haip_ent_events_unregister_event(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type);
int haip_ent_events_set_timeout(hatp_ent_events_ctx* ctx, int32_t milliseconds);
