// Framework timers: arming links a timer at the head of its owner's list (or restarts it in
// place), disarming unlinks it; the pump fires and measures them (TpHsmActive).
#include "TpHsmTimer.h"

#include "TpHsmActive.h"
#include "TpLog.h"

TpHsmTimer::~TpHsmTimer() { Disarm(); }

void TpHsmTimer::Arm(TpHsmActive* owner, uint8_t sig, uint8_t par, uint32_t durationMs)
{
    ArmMode(owner, TP_HSM_TIMER_ONE_SHOT, sig, par, durationMs);
}

void TpHsmTimer::ArmPeriodic(TpHsmActive* owner, uint8_t sig, uint8_t par, uint32_t periodMs)
{
    ArmMode(owner, TP_HSM_TIMER_PERIODIC, sig, par, periodMs);
}

void TpHsmTimer::ArmMode(
    TpHsmActive* owner, uint8_t mode, uint8_t sig, uint8_t par, uint32_t durationMs)
{
    if (owner == nullptr || mode > TP_HSM_TIMER_PERIODIC) {
        TP_ASSERT(owner != nullptr && mode <= TP_HSM_TIMER_PERIODIC);
        return;
    }
    // An armed timer moved to another owner leaves the old owner's list first.
    if (IsArmed() && m_owner != owner)
        Disarm();
    owner->Forget();
    m_sig = sig;
    m_par = par;
    m_duration = durationMs;
    m_start = TpLog::GetTimeMs();
    if (!IsArmed()) {
        m_owner = owner;
        m_prev = nullptr;
        m_next = owner->m_timers;
        if (m_next != nullptr)
            m_next->m_prev = this;
        owner->m_timers = this;
    }
    m_mode = mode;
}

void TpHsmTimer::Unlink()
{
    if (m_prev != nullptr)
        m_prev->m_next = m_next;
    else if (m_owner != nullptr)
        m_owner->m_timers = m_next;
    if (m_next != nullptr)
        m_next->m_prev = m_prev;
    m_prev = m_next = nullptr;
}

void TpHsmTimer::Disarm()
{
    if (m_mode == TP_HSM_TIMER_IDLE || m_owner == nullptr)
        return;
    TP_ASSERT(IsArmed());
    m_owner->Forget();
    Unlink();
    m_mode = TP_HSM_TIMER_IDLE;
}
