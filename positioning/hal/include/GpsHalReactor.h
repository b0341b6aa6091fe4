// The daemon's one reactor: descriptors, millisecond timers and termination signals are slots of
// one table served by select(); slot callbacks post small platform events into a ring of ten
// that the job loop takes one at a time.
#ifndef TPHAL_GPSHALREACTOR_H
#define TPHAL_GPSHALREACTOR_H

#include <cstdint>

struct GpsHalConfig;

// Slot flags (also the "which" value handed to a callback).
constexpr uint32_t GPSHAL_EV_READ = 0x1;
constexpr uint32_t GPSHAL_EV_WRITE = 0x2;
constexpr uint32_t GPSHAL_EV_EXCEPT = 0x4;
constexpr uint32_t GPSHAL_EV_TIMER = 0x8;
constexpr uint32_t GPSHAL_EV_SIGNAL = 0x10;

constexpr int GPSHAL_MAX_SLOTS = 32;
constexpr int GPSHAL_EVENT_QUEUE = 10;

// Platform event types.
constexpr uint32_t GPSHAL_EVT_IDLE = 0x1;
constexpr uint32_t GPSHAL_EVT_ASIC_DATA = 0x4;
constexpr uint32_t GPSHAL_EVT_REF_FREQ = 0x8;
constexpr uint32_t GPSHAL_EVT_TICK = 0x10;
constexpr uint32_t GPSHAL_EVT_CTRL_TEXT = 0x20;
constexpr uint32_t GPSHAL_EVT_ENGINE_DATA = 0x400;
constexpr uint32_t GPSHAL_EVT_SUPL = 0x10000;
constexpr uint32_t GPSHAL_EVT_CPLANE = 0x20000;
constexpr uint32_t GPSHAL_EVT_LCS = 0x1000000;
constexpr uint32_t GPSHAL_EVT_LBS = 0x2000000;
constexpr uint32_t GPSHAL_EVT_FIX = 0x4000000;

struct GpsHalEvent {
    uint32_t type;
    const void* data; // points into the producer's buffer; valid until dispatched
    uint16_t length;
};

typedef int (*GpsHalReactorCallback)(GpsHalConfig* platform, int key, uint32_t which);

struct GpsHalReactorSlot {
    uint32_t flags;
    int32_t key;
    GpsHalReactorCallback callback;
    uint32_t lastExpiry;
};

void tpgps_event_init();
void tpgps_event_exit();
[[nodiscard]] int tpgps_event_add(uint32_t flags, int32_t key, GpsHalReactorCallback callback);
[[nodiscard]] int tpgps_event_remove(uint32_t flags, int32_t key, GpsHalReactorCallback callback);
// One select pass; returns the first queued event (still queued) or none.
const GpsHalEvent* tpgps_event_pass(GpsHalConfig* platform);
// One pass with a one-off tick slot of the given period.
const GpsHalEvent* tpgps_event_wait(GpsHalConfig* platform, uint32_t intervalMs);

[[nodiscard]] int GpsHalEventNext(GpsHalConfig* platform, GpsHalEvent* event, uint32_t intervalMs);
const GpsHalEvent* GpsHalEventPost(uint32_t type, const void* data, uint16_t length);
const GpsHalEvent* GpsHalEventTake();
int GpsHalChipBytesPending();
int GpsHalEventRoom(); // events that can still be posted
int GpsHalTick(GpsHalConfig* platform, int key, uint32_t which);

// For inspection by tests and diagnostics.
int tpgps_event_slot_count();

#endif
