// Position request handlers: accuracy masks (fixed, dynamic, smartphone and the time-out
// relaxation), the periodic report cadence and completion counts, the single-shot answer with
// its aged-fix fallback, and the FIX sentence that precedes the RMC of a reported fix.
#include "TpPeRqHdlrPos.h"

#include <cstdio>
#include <cstring>

#include "TpGpsCalendar.h"
#include "TpLog.h"
#include "TpPeManager.h"
#include "TpPeNmeaGen.h"
#include "TpPeTimeManager.h"

namespace {
constexpr int kInfo = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_INFO);
constexpr int kNotice = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_NOTICE);
constexpr uint32_t kExtraMs = 0;
constexpr uint32_t kWeekMs = 604800000u;

TpPeManager& Silent()
{
    static TpPeManager manager;
    return manager;
}

// The mask is an upper limit on the estimated accuracy. The 0.01 of slack lets an estimate that
// equals the mask pass: with mask 50, an estimate of 50.005 is accepted and one of 50.02 is
// refused.
bool Accepts(const TpPe_FixStatus& fix, int32_t mask)
{
    return fix.estAccuracy < static_cast<double>(mask) + 0.01;
}

// A FIN sentence passes a periodic handler whatever its state.
bool IsFinSentence(const char* text)
{
    int number = -1;
    char field[5] = {};
    // %4s stores at most four characters plus the terminator, which exactly fills field.
    // "$PTPOR,7,FIN,..." gives number 7 and field "FIN,"; a text without both parts is not a FIN
    // sentence.
    if (std::sscanf(text, "$PTPOR,%d,%4s", &number, field) != 2)
        return false;
    return number >= 0 && std::strncmp(field, "FIN,", 4) == 0;
}
} // namespace

// ---- periodic -----------------------------------------------------------------------------

TpPeRqHdlrPeriodic::TpPeRqHdlrPeriodic(
    TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed, TpPeManager* posMgr)
    : TpPeRqHdlr(request, nowLms, id, chipTimeElapsed),
      lastReport_(nowLms),
      posMgr_(posMgr != nullptr ? posMgr : &Silent()),
      lastAccepted_(nowLms)
{
    // The relaxed limit must not be stricter than what the request asked for: an accuracy of 500
    // raises the default 400 to 500, while 100 leaves it at 400.
    if (request->GetAccuracy() > timeoutAccuracy_)
        timeoutAccuracy_ = request->GetAccuracy();
}

// Adds a latch to the base check. Once the time-out has been near it stays near, even though an
// accepted fix restarts the elapsed time, until SetFixStatus reports a valid fix and clears
// nearLatch_.
bool TpPeRqHdlrPeriodic::IsTimeoutNear(int32_t timeoutS, uint32_t elapsedMs, uint32_t extraMs)
{
    if (nearLatch_ != 0)
        return true;
    if (TpPeRqHdlr::IsTimeoutNear(timeoutS, elapsedMs, extraMs))
        nearLatch_ = 1;
    return nearLatch_ != 0;
}

void TpPeRqHdlrPeriodic::Tick(uint32_t nowLms)
{
    TpPeRqHdlr::Tick(nowLms);
    // Before the first report both intervals are the age of the request. After it they run from
    // the last report and the last accepted fix, as unsigned differences that stay right when the
    // millisecond count wraps.
    if (fixCount_ == 0) {
        sinceReport_ = sinceAccepted_ = GetReqElapsedTimeMs();
    } else {
        sinceReport_ = now_ - lastReport_;
        sinceAccepted_ = now_ - lastAccepted_;
    }
}

// Picks the accuracy limit for the fix at hand. A non-zero flag uses only the request's accuracy
// and time-out; otherwise accuracy 0 selects the dynamic mask, -1 the smartphone mask, and other
// values a fixed mask. The call can set nearLatch_ and smartphoneAccuracy_, so it is not a plain
// query.
int32_t TpPeRqHdlrPeriodic::ChooseMask(int flag)
{
    const int32_t accuracy = request_->GetAccuracy();
    const int32_t timeout = request_->GetTimeout();
    const uint32_t elapsed = sinceAccepted_;
    int32_t mask;
    if (flag != 0) {
        mask = IsTimeoutNear(timeout, elapsed, 0) ? timeoutAccuracy_ : accuracy;
    } else if (accuracy == 0) {
        // A mask already relaxed to the time-out value is kept until a fix passes it; UpdateFix
        // then puts the request's accuracy back in currentMask_.
        if (currentMask_ == timeoutAccuracy_)
            return currentMask_;
        mask = posMgr_->GetDynamicAccyMask(currentMask_, elapsed, acceptedCount_);
        // The dynamic mask relaxes on a fixed 30 second limit, not on the request's own time-out.
        if (IsTimeoutNear(30, elapsed, 0))
            mask = timeoutAccuracy_;
        TP_LOG(kInfo, "DynamicAccyMaskCheck: %d (tout accy:%d) elp:%dms\n", static_cast<int>(mask),
            static_cast<int>(timeoutAccuracy_), static_cast<int>(elapsed));
    } else if (accuracy == -1) {
        int32_t damTimeout = -1;
        int32_t damAccuracy = timeoutAccuracy_;
        // Until a fix has been accepted the limit is 50, and SelectDamTimeout supplies the
        // time-out and relaxed accuracy from the dynamics state. Later fixes use 50 once a fix of
        // that quality has been accepted, else the limit remembered in smartphoneAccuracy_.
        if (acceptedCount_ == 0) {
            mask = 50;
            SelectDamTimeout(posMgr_->GetDynamicsState(), elapsed, &damTimeout, &damAccuracy);
            TP_LOG(kInfo, "DAM/Tout Smartphone: tout:%d toutAccyMask:%d\n",
                static_cast<int>(damTimeout), static_cast<int>(damAccuracy));
        } else {
            mask = reached50_ != 0 ? 50 : smartphoneAccuracy_;
        }
        if (IsTimeoutNear(acceptedCount_ == 0 ? damTimeout : -1, elapsed, 0)) {
            mask = damAccuracy;
            smartphoneAccuracy_ = damAccuracy;
        }
        TP_LOG(kInfo, "DynamicAccyMaskCheckForSmartphone: %d (tout accy:%d) elp:%dms\n",
            static_cast<int>(mask), static_cast<int>(damAccuracy), static_cast<int>(elapsed));
    } else {
        if (currentMask_ == timeoutAccuracy_)
            return currentMask_;
        mask = posMgr_->IsFixReady(elapsed, kExtraMs, acceptedCount_, true) == 0 ? accuracy : 0;
        if (IsTimeoutNear(timeout, elapsed, kExtraMs))
            mask = timeoutAccuracy_;
        TP_LOG(kInfo, "PeriodicAccyMaskCheck: %d (tout accy:%d) elp:%dms\n", static_cast<int>(mask),
            static_cast<int>(timeoutAccuracy_), static_cast<int>(elapsed));
    }
    return mask;
}

// Judges a private copy of the fix. SetFixStatus and OutputNmea later work from this copy rather
// than from their own fix argument, so this call must come before them. An invalid fix leaves the
// counts and the mask as they were.
void TpPeRqHdlrPeriodic::UpdateFix(const TpPe_FixStatus& fix, int flag)
{
    fix_ = fix;
    if (fix_.positionValid == 0)
        return;
    const int32_t mask = ChooseMask(flag);
    if (Accepts(fix_, mask)) {
        fix_.positionValid = 1;
        // The interval since the previous accepted fix is recomputed only in Tick, so two fixes
        // accepted between ticks carry the same value.
        fix_.filterValue = static_cast<double>(sinceAccepted_);
        ++acceptedCount_;
        if (flag == 0) {
            ++finCount1_;
            if (fix_.aidingState == 2)
                ++finCount2_;
        }
        // Acceptance at the relaxed limit ends the relaxation. Without this the early return in
        // ChooseMask would hold the time-out mask for the fixes that follow.
        if (mask == timeoutAccuracy_)
            currentMask_ = request_->GetAccuracy();
        lastAccepted_ = now_;
        if (fix_.estAccuracy < 50.01)
            reached50_ = 1;
    } else {
        // A refused fix loses its validity in the copy only, and the mask that refused it is the
        // starting point of the next choice.
        InvalidateFix(&fix_);
        currentMask_ = mask;
    }
}

bool TpPeRqHdlrPeriodic::IsReportDue() const
{
    if (terminated_ != 0)
        return false;
    // The first valid fix is due at once, without waiting for a period. Later reports are due a
    // margin early: with period 1000 and margin 300, 700 ms since the last report is not enough
    // and 701 ms is. The 64-bit sum cannot wrap.
    if (fixCount_ == 0 && fix_.positionValid != 0)
        return true;
    return static_cast<uint64_t>(request_->GetPeriod())
        < static_cast<uint64_t>(margin_) + sinceReport_;
}

void TpPeRqHdlrPeriodic::SetFixStatus(const TpPe_FixStatus& /*fix*/)
{
    // Sentences of a fix have to pass through OutputNmea before this method, since the interval
    // cleared at its end makes IsReportDue refuse them when the period is not below the margin.
    if (!IsReportDue())
        return;
    ++fixCount_;
    if (fix_.positionValid != 0) {
        ++validFixCount_;
        nearLatch_ = 0;
        margin_ = 300;
        posMgr_->ClearStatusFlag();
    }
    const int32_t wantFixes = request_->GetFixCount();
    const int32_t wantValid = request_->GetValidFixCount();
    // A limit of zero or less sets no bound. The counts were raised above, so a request for 5
    // fixes completes with the fifth report itself.
    const bool fixesReached = wantFixes > 0 && fixCount_ >= static_cast<uint32_t>(wantFixes);
    const bool validReached = wantValid > 0 && validFixCount_ >= static_cast<uint32_t>(wantValid);
    request_->ReportPosition(&fix_);
    if (fixesReached || validReached) {
        // OutputNmea gives the fix time only along with a valid fix, so a request that completes
        // without one gives it here, ahead of the FIN.
        if (validFixCount_ == 0)
            ReportFixTime(fix_, validFixCount_);
        TP_LOG(kNotice, "REQ Complete: TF=%c VF=%c TOUT=%c\n", fixesReached ? 'T' : 'F',
            validReached ? 'T' : 'F', timedOut_ != 0 ? 'T' : 'F');
        // Marks the request as finished, which lets Cleanup release it although it was not
        // terminated.
        durationOver_ = 1;
        ReportFin();
    }
    lastReport_ = now_;
    sinceReport_ = 0;
}

bool TpPeRqHdlrPeriodic::OutputNmea(
    uint32_t kind, const TpPe_FixStatus& fix, const char* text, uint16_t length)
{
    if (!IsFinSentence(text)) {
        if (!IsReportDue())
            return false;
        // The fix time goes out just ahead of the RMC it belongs to, and only when the stored copy
        // passed its mask.
        if (kind == TP_NMEA_RMC && fix_.positionValid != 0)
            ReportFixTime(fix_, validFixCount_);
    }
    return TpPeRqHdlr::OutputNmea(kind, fix, text, length);
}

void TpPeRqHdlrPeriodic::Cleanup()
{
    // Runs its body once, and only after termination or completion. The FIN has to precede the
    // release, which is the last thing the request hears from here.
    if (done_ != 0 || (terminated_ == 0 && durationOver_ == 0))
        return;
    done_ = 1;
    ReportFin();
    request_->ReportRelease();
    LogRequestEnd();
}

// ---- single shot --------------------------------------------------------------------------

TpPeRqHdlrSingleShot::TpPeRqHdlrSingleShot(TpRequest* request, uint32_t nowLms, uint16_t id,
    bool chipTimeElapsed, TpPeManager* posMgr, TpPeTimeManager* timeMgr)
    : TpPeRqHdlr(request, nowLms, id, chipTimeElapsed),
      timeMgr_(timeMgr),
      posMgr_(posMgr != nullptr ? posMgr : &Silent())
{
    if (request->GetTimeout() == 0) {
        // Answered at once: with an aged fix when one can be built, else the empty fix.
        LogRequestStart();
        // The order matters: SetFixStatus answers without an acceptable fix only when timedOut_ is
        // set, and returns unanswered once terminated_ is set.
        timedOut_ = 1;
        SetFixStatus(fix_);
        terminated_ = 1;
    }
}

int32_t TpPeRqHdlrSingleShot::ChooseMask(int flag, uint32_t elapsedMs)
{
    const int32_t accuracy = request_->GetAccuracy();
    const int32_t timeout = request_->GetTimeout();
    if (flag != 0)
        return IsTimeoutNear(timeout, elapsedMs, 0) ? timeoutAccuracy_ : accuracy;
    // As in the periodic handler, a relaxed mask holds until UpdateFix accepts a fix with it.
    if (currentMask_ == timeoutAccuracy_)
        return currentMask_;
    int32_t mask = posMgr_->IsFixReady(elapsedMs, kExtraMs, 0, false) == 0 ? accuracy : 0;
    int32_t damTimeout = timeout;
    int32_t damAccuracy = timeoutAccuracy_;
    // With accuracy -1 the limit is 50, and the dynamics state may replace both the time-out and
    // the relaxed accuracy. Other requests keep the two values set above.
    if (accuracy == -1) {
        mask = 50;
        SelectDamTimeout(posMgr_->GetDynamicsState(), elapsedMs, &damTimeout, &damAccuracy);
    }
    if (IsTimeoutNear(damTimeout, elapsedMs, kExtraMs)) {
        mask = accuracy == -1 ? damAccuracy : timeoutAccuracy_;
    }
    TP_LOG(kInfo, "DAM/Tout Smartphone SReq: %d tout:%d toutAccyMask:%d\n", static_cast<int>(mask),
        static_cast<int>(damTimeout), static_cast<int>(damAccuracy));
    return mask;
}

void TpPeRqHdlrSingleShot::UpdateFix(const TpPe_FixStatus& fix, int flag)
{
    fix_ = fix;
    if (fix_.positionValid == 0)
        return;
    const uint32_t elapsed = GetReqElapsedTimeMs();
    const int32_t mask = ChooseMask(flag, elapsed);
    if (Accepts(fix_, mask)) {
        fix_.positionValid = 1;
        fix_.filterValue = static_cast<double>(elapsed);
        // Takes back the relaxation, so a later fix is judged by the request's own accuracy again.
        if (mask == timeoutAccuracy_)
            currentMask_ = request_->GetAccuracy();
        posMgr_->ClearStatusFlag();
    } else {
        InvalidateFix(&fix_);
        currentMask_ = mask;
    }
}

// Offers the assisted position as a fix dated back by its age. It needs a known time, a successful
// conversion and an age within the request's limit; *out is written only when all three hold.
bool TpPeRqHdlrSingleShot::BuildAgedFix(TpPe_FixStatus* out)
{
    TpGpsTime now;
    const bool timeKnown = timeMgr_ != nullptr && timeMgr_->IsTimeKnown();
    const bool timeValid
        = timeKnown && timeMgr_->LmsToGpsTime(now_, &now, true) != TpPeTimeManager::kUnknown;
    double latitude = 0.0, longitude = 0.0, altitude = 0.0;
    uint32_t ageS = 0;
    const bool position = posMgr_->GetAsstPosLla(&latitude, &longitude, &altitude, &ageS);
    const uint32_t maxAge = request_->GetAge();
    const bool ageOk = position && ageS <= maxAge;
    const bool ok = timeKnown && timeValid && ageOk;
    TP_LOG(kInfo,
        "AgedFix (Time %d GpsTime %d PosAge %d AgeOK %d (%lu <= %lu) PosQual %d xyz %d ecef %d) "
        "= OK %d\n",
        timeKnown ? 1 : 0, timeValid ? 1 : 0, position ? 1 : 0, ageOk ? 1 : 0,
        static_cast<unsigned long>(ageS), static_cast<unsigned long>(maxAge), position ? 1 : 0,
        position ? 1 : 0, position ? 1 : 0, ok ? 1 : 0);
    if (!ok)
        return false;
    TpPe_FixStatus::Clear(out);
    out->measTimeLms = now_;
    TpGpsTime aged = now;
    const uint32_t ageMs = ageS * 1000u;
    if (aged.towMs >= ageMs) {
        aged.towMs -= ageMs;
    } else {
        // The age reaches into an earlier week, so weeks are borrowed, rounded up. A time of week
        // of 4000 ms and an age of 10000 ms borrow one week and give 604794000 ms in the week
        // before.
        const uint32_t weeks = (ageMs - aged.towMs + kWeekMs - 1) / kWeekMs;
        aged.week = static_cast<uint16_t>(aged.week - weeks);
        aged.towMs = aged.towMs + weeks * kWeekMs - ageMs;
    }
    out->gpsTime = aged;
    out->latitude = latitude;
    out->longitude = longitude;
    out->altitude = altitude;
    out->height = altitude;
    out->positionValid = 1;
    out->fixType = 5;
    TpUtcCalendarRec utc;
    TpGpsTimeToUtcCalendar(aged, &utc);
    out->utc.year = static_cast<int16_t>(utc.year);
    out->utc.month = static_cast<int16_t>(utc.month);
    out->utc.day = static_cast<int16_t>(utc.day);
    out->utc.hour = static_cast<int16_t>(utc.hour);
    out->utc.minute = static_cast<int16_t>(utc.minute);
    out->utc.second = static_cast<int16_t>(utc.second);
    out->utc.millisecond = utc.ms;
    TP_LOG(kInfo, "AgedFix %1.6f %1.6f %1.0f  (%0.1f hours old)\n", latitude, longitude, altitude,
        ageS / 3600.0);
    return true;
}

void TpPeRqHdlrSingleShot::SetFixStatus(const TpPe_FixStatus& /*fix*/)
{
    if (terminated_ != 0 || answered_ != 0)
        return;
    const int32_t accuracy = request_->GetAccuracy();
    // A fix worse than requested that carries source bit 0x4 does not answer early. With accuracy
    // 50 and an estimate of 120 the request waits for a better fix or for its time-out.
    const bool degraded
        = static_cast<double>(accuracy) < fix_.estAccuracy && (fix_.positionSource & 0x4u) != 0;
    if (fix_.positionValid != 0 && !degraded)
        acceptable_ = 1;
    if (timedOut_ == 0 && acceptable_ == 0)
        return;
    answered_ = 1;
    if (TpLog::IsEnabled(kInfo)) {
        TpLog::Printf(kInfo, "RequestResponse ");
        request_->Print(TP_LOG_INFO);
        TpLog::Printf(kInfo, "\n");
    }
    // Reached without a valid fix only after a time-out. The aged fix is tried first, and failing
    // that the invalid fix is reported, so the request still gets an answer.
    if (fix_.positionValid == 0) {
        TpPe_FixStatus aged;
        if (BuildAgedFix(&aged)) {
            request_->ReportPosition(&aged);
            return;
        }
    }
    request_->ReportPosition(&fix_);
}

bool TpPeRqHdlrSingleShot::OutputNmea(
    uint32_t kind, const TpPe_FixStatus& /*fix*/, const char* text, uint16_t length)
{
    if (terminated_ != 0 || (timedOut_ == 0 && fix_.positionValid == 0))
        return false;
    SendIdOnce();
    if (kind == TP_NMEA_RMC) {
        // The time to fix is taken on the clock that chipTimeElapsed_ selects: the chip time of
        // the measurement or the host's millisecond clock.
        const uint32_t timeMs
            = chipTimeElapsed_ != 0 ? fix_.measTimeLms - start_ : TpLog::GetTimeMs() - start_;
        char sentence[TpPeNmeaGen::kBurstBufferSize];
        TpPeNmeaGen::BuildFix(timeMs, sentence, sizeof sentence);
        SendSentence(sentence, TpLogLevel(TP_LOG_FAC_NMEA, TP_LOG_ERR));
    }
    request_->ReportNmea(text, length);
    return true;
}

void TpPeRqHdlrSingleShot::Cleanup()
{
    if (done_ != 0)
        return;
    // A timed-out request leaves once it has been answered (at the next fix-reported step).
    if (terminated_ == 0 && answered_ == 0)
        return;
    done_ = 1;
    request_->ReportRelease();
    LogRequestEnd();
}
