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
struct hatp_events_entity_ops;

struct hatp_events_ctx {
    hat_handle* hal;
    const hatp_events_entity_ops* entity_ops; // the record `entity` was made by
    hatp_ent_events_ctx* entity;              // null when no entity is bound or making it failed
    osal_list list;                           // registrations, oldest first
    uint32_t seq;                             // events sent since the last reset
    pthread_mutex_t mutex;                    // guards `list`; held while callbacks run
    uint32_t reserved;
};

// Owners of a registration.
constexpr uint32_t HATP_EVENTS_OWNER_PUBLIC = 0;
constexpr uint32_t HATP_EVENTS_OWNER_HAL = 1;

// Public operations.
[[nodiscard]] int hai_events_register_event(
    hat_handle* hal, uint32_t pipe, uint32_t type, hat_event_cb callback, void* priv);
[[nodiscard]] int hai_events_unregister_event(hat_handle* hal, uint32_t pipe, uint32_t type);
[[nodiscard]] int hai_events_reset(hat_handle* hal, uint32_t pipe);
[[nodiscard]] int hai_events_set_timeout(hat_handle* hal, uint32_t pipe, uint32_t milliseconds);

// HAL-internal operations.
hatp_events_ctx* haip_events_create(hat_handle* hal);
[[nodiscard]] int haip_events_destroy(hatp_events_ctx* ctx);
[[nodiscard]] int haip_events_send_event(hatp_events_ctx* ctx, hat_event* event);
[[nodiscard]] int haip_events_register_event(hat_handle* hal, uint32_t pipe, uint32_t type,
    hat_event_cb callback, void* priv, uint32_t owner);
[[nodiscard]] int haip_events_unregister_event(
    hat_handle* hal, uint32_t pipe, uint32_t type, uint32_t owner);
[[nodiscard]] int haip_events_reset(hat_handle* hal, uint32_t pipe, uint32_t owner);

// What the distribution needs of the events entity (the events thread). The entity sits above
// the HAL core, so the core reaches it only through this record, bound once at start-up by the
// program that links the entities (or by a test, with a stand-in).
struct hatp_events_entity_ops {
    // Starts the entity for one distribution context; null on failure.
    hatp_ent_events_ctx* (*create)(hat_handle* hal, hatp_events_ctx* events);
    int (*destroy)(hatp_ent_events_ctx* ctx);
    int (*register_event)(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type);
    int (*unregister_event)(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type);
    int (*set_timeout)(hatp_ent_events_ctx* ctx, int32_t milliseconds);
};

// Binds the events entity for every HAL object created afterwards (null unbinds: those objects
// then have no events thread, and registrations are refused). A context keeps the record it
// was created with.
void haip_events_bind_entity(const hatp_events_entity_ops* ops);
