// Active objects and their event queues: a front event plus a ring over the object's own
// storage, FIFO and LIFO posting, and the per-object timer walk the event pump makes.
#include "TpHsmActive.h"

#include "TpHsmTimer.h"
#include "TpLog.h"

void TpHsmQueue::Init(TpHsmEvent* ring, uint16_t size)
{
    if (ring == nullptr)
        size = 0;
    m_front = TpHsmEvent{0, 0};
    m_start = ring;
    m_end = ring + size;
    m_head = ring;
    m_tail = ring;
    m_size = size;
    m_used = 0;
    m_highWater = 0;
    m_readyMask = 1;
    m_readyBits = 0;
}

int TpHsmQueue::PostFifo(uint8_t sig, uint8_t par)
{
    if (sig == Q_EMPTY_SIG) {
        TP_ASSERT(sig != Q_EMPTY_SIG);
        return 0;
    }
    if (m_front.sig == 0) {
        m_front = TpHsmEvent{sig, par};
        m_readyBits |= m_readyMask;
        return 1;
    }
    if (m_used >= m_size)
        return 0;
    m_used++;
    if (m_used > m_highWater)
        m_highWater = m_used;
    *m_head = TpHsmEvent{sig, par};
    if (++m_head == m_end)
        m_head = m_start;
    return 1;
}

int TpHsmQueue::PostLifo(uint8_t sig, uint8_t par)
{
    if (sig == Q_EMPTY_SIG) {
        TP_ASSERT(sig != Q_EMPTY_SIG);
        return 0;
    }
    if (m_front.sig == 0) {
        m_front = TpHsmEvent{sig, par};
        m_readyBits |= m_readyMask;
        return 1;
    }
    if (m_used >= m_size)
        return 0;
    m_used++;
    if (m_used > m_highWater)
        m_highWater = m_used;
    m_tail = (m_tail == m_start) ? m_end - 1 : m_tail - 1;
    *m_tail = m_front;
    m_front = TpHsmEvent{sig, par};
    return 1;
}

void TpHsmQueue::Get(TpHsmEvent* out)
{
    if (m_front.sig == 0) {
        *out = TpHsmEvent{0, 0};
        return;
    }
    *out = m_front;
    if (m_used > 0) {
        m_used--;
        m_front = *m_tail;
        if (++m_tail == m_end)
            m_tail = m_start;
    } else {
        m_front = TpHsmEvent{0, 0};
        m_readyBits = static_cast<uint8_t>(m_readyBits & ~m_readyMask);
    }
}

TpHsmActive::TpHsmActive(
    TpHsmStateHandler initial, const char* name, int16_t instance, uint8_t level)
    : TpHsm(initial)
{
    m_log.Init(name, instance, level);
}

TpHsmActive::TpHsmActive(TpHsmStateHandler initial, const char* name, uint8_t level)
    : TpHsm(initial)
{
    m_log.Init(name, -1, level);
}

TpHsmActive::~TpHsmActive()
{
    // Timers that outlive their owner must not point back into it.
    TpHsmTimer* t = m_timers;
    while (t != nullptr) {
        TpHsmTimer* next = t->m_next;
        t->m_prev = t->m_next = nullptr;
        t->m_owner = nullptr;
        t->m_mode = TP_HSM_TIMER_IDLE;
        t = next;
    }
    m_timers = nullptr;
}

void TpHsmActive::Start(
    uint8_t priority, TpHsmEvent* ring, uint16_t ringSize, const TpHsmEvent* initEvent)
{
    TP_ASSERT(priority <= TP_HSM_MAX_PRIORITY);
    m_priority = priority;
    m_queue.Init(ring, ringSize);
    Init(initEvent);
}

void TpHsmActive::FireTimers(uint32_t now)
{
    // A timer expires once more than its duration has passed since its start: none can while
    // less than the shortest remaining time has passed since the last walk.
    if (m_quietKnown && now - m_quietFrom <= m_quietMs)
        return;
    m_quietKnown = true;
    m_quietShort = true;
    m_quietEmpty = true;
    m_quietFrom = now;
    m_quietMs = UINT32_MAX;
    TpHsmTimer* t = m_timers;
    while (t != nullptr) {
        TpHsmTimer* next = t->m_next;
        if (now - t->m_start > t->m_duration) {
            if (!m_queue.PostFifo(t->m_sig, t->m_par)) {
                TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__); // queue full: event lost
            }
            if (t->m_mode == TP_HSM_TIMER_PERIODIC) {
                t->m_start += t->m_duration; // stays on its grid; no catching up
            } else if (t->m_mode == TP_HSM_TIMER_ONE_SHOT) {
                t->Unlink();
                t->m_mode = TP_HSM_TIMER_IDLE;
            } else {
                TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
            }
        }
        if (t->IsArmed()) {
            const uint32_t passed = now - t->m_start;
            if (passed > t->m_duration) {
                m_quietKnown = false; // due again at the next pass
            } else {
                const uint32_t left = t->m_duration - passed;
                m_quietMs = left < m_quietMs ? left : m_quietMs;
                m_quietShort = m_quietShort && left <= static_cast<uint32_t>(INT32_MAX);
                m_quietEmpty = false;
            }
        }
        t = next;
    }
}

void TpHsmActive::Survey(uint32_t now) const
{
    m_quietKnown = true;
    m_quietShort = true;
    m_quietEmpty = true;
    m_quietFrom = now;
    m_quietMs = UINT32_MAX;
    for (const TpHsmTimer* t = m_timers; t != nullptr; t = t->m_next) {
        const uint32_t passed = now - t->m_start;
        if (passed > t->m_duration) {
            m_quietKnown = false;
            return;
        }
        const uint32_t left = t->m_duration - passed;
        m_quietMs = left < m_quietMs ? left : m_quietMs;
        m_quietShort = m_quietShort && left <= static_cast<uint32_t>(INT32_MAX);
        m_quietEmpty = false;
    }
}

uint32_t TpHsmActive::TimeToNextTimer(uint32_t now) const
{
    if (!m_quietKnown)
        Survey(now);
    const uint32_t since = now - m_quietFrom;
    if (m_quietKnown && since <= m_quietMs) {
        // Every timer's remaining time is its remaining time at the walk less `since`, so the
        // walk below would find no timer overdue and the nearest one at m_quietMs - since
        // (none is overdue by a wrap when every remaining time is below 2^31).
        if (m_quietEmpty)
            return 100000000u;
        if (m_quietShort) {
            const uint32_t nearest = m_quietMs - since;
            if (nearest == 0)
                return 2u;
            return (nearest < 99999999u ? nearest : 99999999u) + 1u;
        }
    }
    int32_t minimum = 99999999;
    for (const TpHsmTimer* t = m_timers; t != nullptr; t = t->m_next) {
        int32_t r = static_cast<int32_t>(t->m_start + t->m_duration - now);
        if (r <= 0)
            return r == 0 ? 2u : 1u;
        if (r < minimum)
            minimum = r;
    }
    return static_cast<uint32_t>(minimum) + 1u;
}
