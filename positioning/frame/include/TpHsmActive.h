// Active objects: a state machine with its own queue of two-byte events over caller storage,
// a priority (0..60, its slot in the event pump) and a list of framework timers. Posting is
// copying an event into the queue; the pump takes events out in priority order.
#pragma once

#include <cstdint>

#include "TpHsm.h"

class TpHsmTimer;

// Event queue: a front event plus a ring of caller storage; holds ring size + 1 events.
class TpHsmQueue {
public:
    TpHsmQueue() = default;
    // Ring of `size` entries; empties the queue.
    void Init(TpHsmEvent* ring, uint16_t size);
    // 1 when stored, 0 when full (the event is lost). Signal 0 is refused (assertion failure).
    [[nodiscard]] int PostFifo(uint8_t sig, uint8_t par);
    // Same results; the event becomes the next one taken.
    [[nodiscard]] int PostLifo(uint8_t sig, uint8_t par);
    // Takes the front event; an empty queue yields signal 0.
    void Get(TpHsmEvent* out);

    [[nodiscard]] bool IsReady() const { return m_readyBits != 0; }
    [[nodiscard]] bool IsEmpty() const { return m_front.sig == 0; }
    uint16_t GetRingSize() const { return m_size; }
    uint16_t GetUsed() const { return m_used; } // ring entries, front not counted
    uint16_t GetHighWater() const { return m_highWater; }

private:
    TpHsmEvent m_front{0, 0};
    TpHsmEvent* m_start = nullptr;
    TpHsmEvent* m_end = nullptr;
    TpHsmEvent* m_head = nullptr; // next write
    TpHsmEvent* m_tail = nullptr; // next read
    uint16_t m_size = 0;
    uint16_t m_used = 0;
    uint16_t m_highWater = 0;
    uint8_t m_readyMask = 0;
    uint8_t m_readyBits = 0;
};

constexpr uint8_t TP_HSM_MAX_PRIORITY = 60;

class TpHsmActive : public TpHsm {
public:
    // Machine with an instance number (the log prints it as two digits).
    TpHsmActive(TpHsmStateHandler initial, const char* name, int16_t instance, uint8_t level);
    // The no-instance form (instance -1).
    TpHsmActive(TpHsmStateHandler initial, const char* name, uint8_t level);
    ~TpHsmActive() override;

    // Stores the priority (above 60 is an assertion failure), initialises the queue over the
    // ring and takes the initial transition with the event (may be null).
    void Start(uint8_t priority, TpHsmEvent* ring, uint16_t ringSize,
        const TpHsmEvent* initEvent = nullptr);

    [[nodiscard]] int PostFifo(uint8_t sig, uint8_t par = 0) { return m_queue.PostFifo(sig, par); }
    [[nodiscard]] int PostLifo(uint8_t sig, uint8_t par = 0) { return m_queue.PostLifo(sig, par); }

    TpHsmQueue& Queue() { return m_queue; }
    const TpHsmQueue& Queue() const { return m_queue; }
    uint8_t GetPriority() const { return m_priority; }
    [[nodiscard]] bool IsReady() const { return m_queue.IsReady(); }

    // Posts the events of every expired timer (framework clock `now`), used by the pump.
    void FireTimers(uint32_t now);
    // Milliseconds to this object's next timer from `now` (100000000 when none).
    uint32_t TimeToNextTimer(uint32_t now) const;
    TpHsmTimer* GetTimerList() const { return m_timers; }

private:
    friend class TpHsmTimer;
    // The pump asks every object at every pass, and an object keeps tens of timers armed:
    // after a walk, the object knows how long none of them can expire (m_quietMs from
    // m_quietFrom on) until one is armed or disarmed again.
    void Survey(uint32_t now) const;
    void Forget() { m_quietKnown = false; }

    TpHsmQueue m_queue;
    uint8_t m_priority = 0;
    TpHsmTimer* m_timers = nullptr;
    mutable bool m_quietKnown = false;
    mutable bool m_quietShort = false; // every timer's remaining time below 2^31 ms
    mutable bool m_quietEmpty = false; // no timer armed
    mutable uint32_t m_quietFrom = 0;
    mutable uint32_t m_quietMs = 0;
};
