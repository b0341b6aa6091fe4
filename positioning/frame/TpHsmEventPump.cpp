// The event pump pass: timers first, then every queued event, lowest slot first, re-scanning
// from slot 0 after each event; the answer is the time to the nearest armed timer.
#include "TpHsmEventPump.h"

#include "TpLog.h"

// Holds registered active objects in a table indexed by their priority. A pass reads the clock,
// lets due timers post their events, dispatches until no queue is ready, then reads the clock
// again to find the shortest wait. Priority is the slot, so an object needs its final priority
// before Register and must keep it until Unregister.
TpHsmEventPump::TpHsmEventPump()
{
    TpHsm::FillReservedEvents();
    for (TpHsmActive*& slot : m_slots)
        slot = nullptr;
}

void TpHsmEventPump::Register(TpHsmActive* active)
{
    if (active == nullptr)
        return;
    if (active->GetPriority() > TP_HSM_MAX_PRIORITY) {
        TP_ASSERT(active->GetPriority() <= TP_HSM_MAX_PRIORITY);
        return;
    }
    // A second object with the same priority takes over the slot.
    m_slots[active->GetPriority()] = active;
}

void TpHsmEventPump::Unregister(TpHsmActive* active)
{
    if (active == nullptr)
        return;
    if (active->GetPriority() > TP_HSM_MAX_PRIORITY) {
        TP_ASSERT(active->GetPriority() <= TP_HSM_MAX_PRIORITY);
        return;
    }
    m_slots[active->GetPriority()] = nullptr;
}

uint32_t TpHsmEventPump::Run()
{
    TpLog::UpdateClock();
    uint32_t now = TpLog::GetTimeMs();
    for (TpHsmActive* active : m_slots) {
        if (active != nullptr)
            active->FireTimers(now);
    }
    for (;;) {
        TpHsmActive* ready = nullptr;
        for (TpHsmActive* active : m_slots) {
            if (active != nullptr && active->IsReady()) {
                ready = active;
                break;
            }
        }
        if (ready == nullptr)
            break;
        TpHsmEvent e;
        ready->Queue().Get(&e);
        ready->Dispatch(&e);
    }
    // Handlers may have run for a while, so the wait is measured from a fresh reading.
    TpLog::UpdateClock();
    now = TpLog::GetTimeMs();
    // Caps the answer, and is the answer when no slot is filled.
    uint32_t result = TP_HSM_IDLE_MS;
    for (TpHsmActive* active : m_slots) {
        if (active == nullptr)
            continue;
        uint32_t next = active->TimeToNextTimer(now);
        if (next < result)
            result = next;
    }
    return result;
}
