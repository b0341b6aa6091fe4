// Sync-in query handler: the chip's arm status and pulse go to the request, a pulse whose GPS
// time is given transfers that time to the time manager, and the first precise fix time after
// the pulse gives the request the GPS time of the pulse.
#include <cmath>

#include "TpLog.h"
#include "TpMePeLink.h"
#include "TpPeRqHdlr.h"
#include "TpPeTimeManager.h"
#include "TpReqSmLinks.h"

namespace {
constexpr int kEventLevel = 71;
constexpr int kTimeLevel = 6;
constexpr double kWeekMs = 604800000.0;
// Source of a time given by the sync-in pulse.
constexpr uint32_t kSyncinTimeSource = 2;
// Precision (microseconds) a fix time must have to date the pulse.
constexpr uint32_t kDatingPrecisionUs = 21;
// Item of the sync-in data callback that carries the pulse's GPS time of week (ms).
constexpr uint32_t kSyncinDataPulseTime = 2;
} // namespace

TpPeRqHdlrSyncin::TpPeRqHdlrSyncin(TpRequest* request, uint32_t nowLms, uint16_t id,
    bool chipTimeElapsed, TpPeTimeManager* timeMgr, TpReqSmLinks* links)
    : TpPeRqHdlr(request, nowLms, id, chipTimeElapsed), timeMgr_(timeMgr), links_(links)
{ }

const char* TpPeRqHdlrSyncin::StatusName(int32_t status)
{
    static const char* const names[]
        = {"TP_SYNCIN_STAT_ARM", "TP_SYNCIN_STAT_RCVD_PULSE", "TP_SYNCIN_STAT_REPORT_TIME",
            "TP_SYNCIN_STAT_TOUT", "TP_SYNCIN_STAT_FAIL", "TP_SYNCIN_STAT_ABORT"};
    return status >= 0 && status <= TP_SYNCIN_STAT_ABORT ? names[status] : "INVALID STATUS";
}

void TpPeRqHdlrSyncin::SetSyncinEvent(int32_t status, double timeLms)
{
    if (!Active())
        return;
    TP_LOG(kEventLevel, "TpPeRqHdlrSyncin::SetSyncinEvent(%s, %f)\n", StatusName(status), timeLms);
    if (status == TP_SYNCIN_STAT_RCVD_PULSE) {
        pulseLms_ = timeLms;
        progress_ |= kPulseReceived;
        request_->ReportSyncinPulse(1, timeLms);
    } else {
        request_->ReportSyncinStatus(status);
        if (status == TP_SYNCIN_STAT_TOUT || status == TP_SYNCIN_STAT_FAIL) {
            progress_ |= kFailed;
            done_ = 1;
        }
    }
    TransferTime();
}

// reach-kept: the pulse's GPS time comes from the platform's time source, which no part of
// this build gives (the job's pulse listener logs that it has none)
void TpPeRqHdlrSyncin::SetSyncinPulseTime(const TpGpsTime& time, int32_t direction)
{
    if (!Active())
        return;
    TP_LOG(kTimeLevel, "SyncinPulseTime(Prec %lu,%s)\n",
        static_cast<unsigned long>(time.uncertaintyUs),
        direction == 1 ? "TP_DOWNLINK" : "TP_UPLINK");
    progress_ |= kPulseTimePending;
    pulseTime_ = time;
    if (direction == 1)
        progress_ |= kDownlink;
    TransferTime();
}

void TpPeRqHdlrSyncin::TransferTime()
{
    if (!Active()
        || (progress_ & (kPulseTimePending | kPulseReceived))
            != (kPulseTimePending | kPulseReceived))
        return;
    progress_ &= static_cast<uint8_t>(~kPulseTimePending);
    if (timeMgr_ == nullptr)
        return;
    if (!timeMgr_->IsTimeKnown())
        (void)timeMgr_->SetAsstTime(pulseTime_.towMs, pulseTime_.week, 1000, kSyncinTimeSource);
    const uint32_t whole = static_cast<uint32_t>(pulseLms_);
    TpGpsTime converted;
    (void)timeMgr_->LmsToGpsTime(whole, &converted, true);
    const double offsetMs = (pulseLms_ - whole)
        + (static_cast<double>(converted.week) - pulseTime_.week) * kWeekMs
        + (static_cast<double>(converted.towMs) - static_cast<double>(pulseTime_.towMs))
        + (static_cast<double>(converted.us) - pulseTime_.us) * 0.001
        + (static_cast<double>(converted.ns) - pulseTime_.ns) * 0.000001;
    double osc = 0.0, oscUnc = 0.0;
    uint32_t stamp = 0;
    if (links_ != nullptr)
        links_->GetOscOff(&osc, &oscUnc, &stamp);
    const double drift
        = std::fabs(pulseLms_ - timeMgr_->GetCurrentLms()) * (std::fabs(osc) + oscUnc) * 1000.0;
    const double uncertaintyUs = std::trunc(drift) + pulseTime_.uncertaintyUs;
    timeMgr_->UpdateFromFix(offsetMs, uncertaintyUs);
    if ((progress_ & kDownlink) != 0)
        done_ = 1;
}

void TpPeRqHdlrSyncin::SetFixStatus(const TpPe_FixStatus& fix)
{
    if (!Active() || timeMgr_ == nullptr)
        return;
    TpGpsTime fixTime;
    const uint32_t precisionUs
        = timeMgr_->LmsToPreciseGpsTime(fix.measTimeLms, &fixTime, nullptr, nullptr);
    if ((progress_ & kPulseReceived) == 0 || precisionUs >= kDatingPrecisionUs)
        return;
    TpGpsTime atPulse;
    (void)timeMgr_->LmsToPreciseGpsTime(pulseLms_, &atPulse, nullptr, nullptr);
    TP_LOG(kTimeLevel, "Syncin::SetFixStatus()/%d  ulPrecUsec %lu\n", 84,
        static_cast<unsigned long>(precisionUs));
    request_->ReportSyncinData(kSyncinDataPulseTime, atPulse.towMs);
    done_ = 1;
}

void TpPeRqHdlrSyncin::Cleanup()
{
    if (terminated_ == 0 && done_ == 0 && timedOut_ == 0)
        return;
    done_ = 1;
    if (terminated_ != 0)
        request_->ReportSyncinStatus(TP_SYNCIN_STAT_ABORT);
    else if (timedOut_ != 0 || (progress_ & kFailed) != 0)
        request_->ReportSyncinStatus(TP_SYNCIN_STAT_TOUT);
    request_->ReportRelease();
}
