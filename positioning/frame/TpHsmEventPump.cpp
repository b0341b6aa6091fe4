// The event pump pass: timers first, then every queued event, lowest slot first, re-scanning
// from slot 0 after each event; the answer is the time to the nearest armed timer.
#include "TpHsmEventPump.h"

#include "TpLog.h"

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
    m_slots[active->GetPriority()] = active;
    m_quiet = false;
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
    m_quiet = false;
}

uint32_t TpHsmEventPump::Run()
{
    TpLog::UpdateClock();
    uint32_t now = TpLog::GetTimeMs();
    // Every object would find none of its timers due (each one's own quiet time covers the
    // pump's): the walk is skipped as a whole. Else every object fires its timers and the pump
    // notes what their walks learnt.
    if (!(m_quiet && TpHsmActive::TimerChanges() == m_quietChanges
            && now - m_quietFrom <= m_quietMs)) {
        bool quiet = true;
        bool answer = true;
        bool anyTimer = false;
        uint32_t window = UINT32_MAX;
        uint32_t nearest = UINT32_MAX;
        for (TpHsmActive* active : m_slots) {
            if (active == nullptr)
                continue;
            active->FireTimers(now);
            uint32_t left = 0;
            bool empty = true;
            bool near = true;
            if (!active->QuietLeft(now, &left, &empty, &near)) {
                quiet = false;
                continue;
            }
            window = left < window ? left : window;
            if (!empty) {
                anyTimer = true;
                answer = answer && near;
                nearest = left < nearest ? left : nearest;
            }
        }
        m_quiet = quiet;
        m_quietAnswer = answer;
        m_anyTimer = anyTimer;
        m_quietChanges = TpHsmActive::TimerChanges();
        m_quietFrom = now;
        m_quietMs = window;
        m_nearMs = nearest;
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
    // Still quiet: each object's answer is its nearest remaining time plus one (2 for none
    // left, 100000000 with no timer), so the least of them comes from the least remaining time.
    const uint32_t since = now - m_quietFrom;
    if (m_quiet && m_quietAnswer && TpHsmActive::TimerChanges() == m_quietChanges
        && since <= m_quietMs) {
        if (!m_anyTimer)
            return TP_HSM_IDLE_MS;
        const uint32_t left = m_nearMs - since;
        if (left == 0)
            return 2u;
        return (left < 99999999u ? left : 99999999u) + 1u;
    }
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
