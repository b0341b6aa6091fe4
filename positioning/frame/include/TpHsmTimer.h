// Framework timers: one-shot and periodic millisecond timers embedded in their owner, linked
// into the owning active object's list while armed, that post a signal to it on expiry. Time
// is the framework clock (TpLog) in wrapping unsigned 32-bit arithmetic.
#pragma once

#include <cstdint>

class TpHsmActive;

enum : uint8_t {
    TP_HSM_TIMER_IDLE = 0,
    TP_HSM_TIMER_ONE_SHOT = 1,
    TP_HSM_TIMER_PERIODIC = 2,
};

class TpHsmTimer {
public:
    TpHsmTimer() = default;
    ~TpHsmTimer();

    // One-shot: fires at the first pump pass with now >= start + duration + 1.
    void Arm(TpHsmActive* owner, uint8_t sig, uint8_t par, uint32_t durationMs);
    // Periodic: re-armed on its own grid (start += period) each time it fires.
    void ArmPeriodic(TpHsmActive* owner, uint8_t sig, uint8_t par, uint32_t periodMs);
    // Stops an armed timer; an idle timer or one without owner is left alone.
    void Disarm();

    [[nodiscard]] bool IsArmed() const
    {
        return m_mode == TP_HSM_TIMER_ONE_SHOT || m_mode == TP_HSM_TIMER_PERIODIC;
    }
    uint8_t GetMode() const { return m_mode; }
    uint32_t GetDuration() const { return m_duration; }
    uint32_t GetStart() const { return m_start; }
    uint8_t GetSig() const { return m_sig; }
    uint8_t GetPar() const { return m_par; }
    TpHsmActive* GetOwner() const { return m_owner; }
    TpHsmTimer* GetNext() const { return m_next; }

private:
    friend class TpHsmActive;
    void ArmMode(TpHsmActive* owner, uint8_t mode, uint8_t sig, uint8_t par, uint32_t durationMs);
    void Unlink();

    TpHsmTimer* m_prev = nullptr;
    TpHsmTimer* m_next = nullptr;
    uint32_t m_duration = 0;
    uint32_t m_start = 0;
    uint8_t m_mode = TP_HSM_TIMER_IDLE;
    uint8_t m_sig = 0;
    uint8_t m_par = 0;
    TpHsmActive* m_owner = nullptr;
};
