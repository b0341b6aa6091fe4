// The event pump: every active object of the engine in a table of 61 slots indexed by
// priority. One pass fires expired timers, dispatches queued events lowest slot first until
// all queues are empty, and answers how long the engine may sleep before the next pass.
#pragma once

#include <cstdint>

#include "TpHsmActive.h"

// Time-to-next-pass answer when no timer is armed anywhere.
constexpr uint32_t TP_HSM_IDLE_MS = 100000000u;

class TpHsmEventPump {
public:
    static constexpr int kSlots = 61;

    // Fills the process-wide reserved events and clears the slots.
    TpHsmEventPump();

    // slot[priority] = object (an object already there is replaced); above 60 is an assertion
    // failure and writes nothing.
    void Register(TpHsmActive* active);
    void Unregister(TpHsmActive* active);
    // One pass; returns the milliseconds until the next pass is needed.
    uint32_t Run();

    TpHsmActive* GetSlot(int priority) const
    {
        return (priority >= 0 && priority < kSlots) ? m_slots[priority] : nullptr;
    }

private:
    TpHsmActive* m_slots[kSlots];
};
