// Motion class from the declared user dynamics, with its debounce and time stamps.
#include "TpMeUserDynamic.h"

#include "TpLog.h"

namespace {

// Sorts the declared speed into a motion class, accepts a new class only after it has persisted,
// and derives recent-motion flags from the time each class was last active. TpMeUserDynamicUpdate
// is the periodic entry point; it settles m_state first and then calls UpdateTimeStamps, which
// stamps that state. The debounce advances per call and not per unit of time, so its delay depends
// on how often the update runs.
constexpr const char* kSource = "tpme_userdynamic";
constexpr int kLogHyst = 95;
constexpr int kLogClass = 143;
constexpr uint32_t kRecentMs = 179999;
constexpr uint32_t kCalmMs = 29999;

} // namespace

TpMeUserDynamic::TpMeUserDynamic(const TpMeUserDynamicSource* source) : m_source(source) { }

const char* TpMeUserDynamic::StateName(uint32_t state)
{
    switch (state) {
    case TP_UD_STATIONARY:
        return "STATIONARY";
    case TP_UD_DRIVING:
        return "DRIVING";
    case TP_UD_TRAIN:
        return "TRAIN";
    case TP_UD_FLYING:
        return "FLYING";
    default:
        return "UNKNOWN";
    }
}

void TpMeUserDynamic::TpMeUserDynamicUpdate()
{
    const float speed = m_source != nullptr ? static_cast<float>(m_source->DeclaredSpeed()) : 0.0f;
    const float accel = m_source != nullptr ? m_source->DeclaredAccel() : 0.0f;

    // Hysteresis: the flag is set above 13.88 and cleared below 5.55, so at a speed of 10 it keeps
    // its last value and does not flicker.
    if (m_status.excludeMacqLacq != 0) {
        if (speed < 5.55f)
            m_status.excludeMacqLacq = 0;
    } else if (speed > 13.88f) {
        m_status.excludeMacqLacq = 1;
    }
    TP_LOG(kLogHyst, "me->m_bExcludeMacqLacq =%d spd=%d\n", m_status.excludeMacqLacq,
        static_cast<int>(speed));

    uint32_t candidate = TP_UD_STATIONARY;
    // Tested from the fastest down with strict limits: a speed of exactly 44 is still DRIVING and
    // exactly 5 is STATIONARY.
    if (speed > 83.0f)
        candidate = TP_UD_FLYING;
    else if (speed > 44.0f)
        candidate = TP_UD_TRAIN;
    else if (speed > 5.0f)
        candidate = TP_UD_DRIVING;
    TP_LOG(kLogClass, "TpMeUserDynamicUpdate: maxVel %.1f maxAccel %.1f candidateState %s\n",
        static_cast<double>(speed), static_cast<double>(accel), StateName(candidate));

    const uint32_t before = m_state;
    bool accept = false;
    // The very first candidate is accepted at once, as there is nothing to debounce against.
    if (m_prevCandidate == TP_UD_NONE) {
        accept = true;
    } else if (candidate == m_prevCandidate) {
        if (m_debounce <= 2) {
            // A new candidate zeroes the counter on its first call, the next two raise it to 2,
            // and the fourth call in a row is accepted. The counter then stops at 3, so a class is
            // accepted once per run.
            accept = m_debounce == 2 && candidate != m_state;
            ++m_debounce;
        }
    } else {
        m_debounce = 0;
    }
    if (accept) {
        m_state = candidate;
        if (m_listener != nullptr)
            m_listener->OnUserDynamicChange(1, 1);
    }
    TP_LOG(kLogClass, "Debounce: candidateState %s prevState %s debounceCnt %hu resultState %s\n",
        StateName(candidate), StateName(before), static_cast<unsigned short>(m_debounce),
        StateName(m_state));
    m_prevCandidate = candidate;

    UpdateTimeStamps();
}

void TpMeUserDynamic::UpdateTimeStamps()
{
    const uint32_t now = m_source != nullptr ? m_source->CurrentLms() : 0;
    // m_state indexes m_last below, so a value past the last class must not get through.
    if (m_state > TP_UD_FLYING) {
        TpLog::AssertFailed(kSource, __LINE__);
        return;
    }
    // Stamps the accepted class, not the candidate, so a brief burst of speed leaves no trace.
    m_last[m_state] = now;
    // Time since a stamp; a stamp from the future is an assertion.
    auto within = [now](uint32_t stamp, uint32_t limit) {
        // A class that was never active is not recent, whatever the clock reads.
        if (stamp == kNever)
            return false;
        if (static_cast<int32_t>(now - stamp) < 0) {
            TpLog::AssertFailed(kSource, __LINE__);
            return false;
        }
        return now - stamp <= limit;
    };
    const uint32_t moving[3] = {m_last[TP_UD_DRIVING], m_last[TP_UD_TRAIN], m_last[TP_UD_FLYING]};
    m_status.recentMotion = 0;
    m_calm = 1;
    for (uint32_t stamp : moving) {
        if (within(stamp, kRecentMs))
            m_status.recentMotion = 1;
        if (within(stamp, kCalmMs))
            m_calm = 0;
    }
    if (m_calm != 0) {
        m_notCalmCount = 0;
    } else if (++m_notCalmCount > 10) {
        m_settled = 0;
    }
    m_status.recentDriving = within(m_last[TP_UD_DRIVING], kRecentMs) ? 1 : 0;
    auto shown
        = [](uint32_t stamp) { return static_cast<unsigned long>(stamp == kNever ? 0 : stamp); };
    TP_LOG(kLogClass,
        "UpdateTimeStamps: state %s curr %lu Stat %lu Driv %lu Train %lu Flying %lu LimitOk %s "
        "Driving %s\n",
        StateName(m_state), static_cast<unsigned long>(now), shown(m_last[TP_UD_STATIONARY]),
        shown(m_last[TP_UD_DRIVING]), shown(m_last[TP_UD_TRAIN]), shown(m_last[TP_UD_FLYING]),
        m_status.recentMotion != 0 ? "true" : "false",
        m_status.recentDriving != 0 ? "true" : "false");
}
