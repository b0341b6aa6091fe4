// The event pump pass: timers first, then every queued event, lowest slot first, re-scanning
// from slot 0 after each event; the answer is the time to the nearest armed timer.
#include "TpHsmEventPump.h"

#include "TpLog.h"

TpHsmEventPump::TpHsmEventPump()
{
    TpHsm::FillReservedEvents();
    for (int i = 0; i < kSlots; ++i) {
        m_slots[i] = nullptr;
        m_quiet[i] = TpHsmActive::Quiet{false, false, false, 0, 0, 0};
    }
}

void TpHsmEventPump::Register(TpHsmActive* active)
{
    if (active == nullptr)
        return;
    if (active->GetPriority() > TP_HSM_MAX_PRIORITY) {
        TP_ASSERT(active->GetPriority() <= TP_HSM_MAX_PRIORITY);
        return;
    }
    m_slots[active->GetPriority()] = active;
    m_quiet[active->GetPriority()].known = false;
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
    m_quiet[active->GetPriority()].known = false;
}

uint32_t TpHsmEventPump::Run()
{
    TpLog::UpdateClock();
    uint32_t now = TpLog::GetTimeMs();
    // An object whose copy shows none of its timers can expire would return at once: it is
    // skipped without being visited.
    for (int i = 0; i < kSlots; ++i) {
        TpHsmActive* active = m_slots[i];
        if (active == nullptr)
            continue;
        const TpHsmActive::Quiet& q = m_quiet[i];
        if (Unchanged(i) && now - q.from <= q.ms)
            continue;
        active->FireTimers(now);
        m_quiet[i] = active->GetQuiet();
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
    TpLog::UpdateClock();
    now = TpLog::GetTimeMs();
    uint32_t result = TP_HSM_IDLE_MS;
    for (int i = 0; i < kSlots; ++i) {
        TpHsmActive* active = m_slots[i];
        if (active == nullptr)
            continue;
        // The object's own quick answer, from the copy: its nearest remaining time plus one (2
        // for none left, 100000000 with no timer). Else the object works it out.
        const TpHsmActive::Quiet& q = m_quiet[i];
        const uint32_t since = now - q.from;
        uint32_t next = 0;
        if (Unchanged(i) && since <= q.ms && (q.empty || q.near)) {
            if (q.empty) {
                next = 100000000u;
            } else {
                const uint32_t nearest = q.ms - since;
                next = nearest == 0 ? 2u : (nearest < 99999999u ? nearest : 99999999u) + 1u;
            }
        } else {
            next = active->TimeToNextTimer(now);
            m_quiet[i] = active->GetQuiet();
        }
        if (next < result)
            result = next;
    }
    return result;
}
