// The oscillator model: offset and uncertainty kept in whole ppb, stamped with the chip time
// they were set at; its NV record and the ageing of a stored value at start-up.
#include "TpPeOscMgr.h"

#include <algorithm>
#include <cmath>

#include "TpGpsTime.h"
#include "TpLog.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"

namespace {

// Keeps the oscillator offset and its uncertainty as 16-bit ppb values and decides how far a
// stored pair can still be relied on. Deserialize loads the pair with the GPS time it belongs to,
// and Update then widens or confirms the uncertainty from the elapsed time, or from the sleep
// length when GPS time is unknown. lms_ links the steps: while it holds kNotValidated, Update has
// work to do, and any real stamp from SetOscOff or Update ends that. Serialize turns the stamp
// back into week and time of week for the next start.
constexpr uint32_t kWeekS = 604800u;
constexpr uint32_t kNotValidated = 0xFFFFFFFFu;

// Whole ppb of a fraction, half away from zero, held to the 16-bit record.
int16_t ToPpb(double fraction)
{
    // A fraction of 1.5e-6 becomes 1500. NaN and infinity give 0, and they must be caught before
    // the cast, which is undefined for them.
    const double ppb = std::round(fraction * 1e9);
    if (!std::isfinite(ppb))
        return 0;
    return static_cast<int16_t>(std::clamp(ppb, -32768.0, 32767.0));
}

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

} // namespace

// defaultUncPpb_ is set in the initialiser list because Reset copies it into uncPpb_.
TpPeOscMgr::TpPeOscMgr(double defaultUnc, const TpPeTimeManager* time)
    : time_(time), defaultUncPpb_(ToPpb(defaultUnc))
{
    Reset();
}

void TpPeOscMgr::Reset()
{
    offsetPpb_ = 0;
    uncPpb_ = defaultUncPpb_;
    lms_ = kNotValidated;
    locked_ = 0;
    week_ = 0;
    towMs_ = 0;
    nvRead_ = 0;
}

// A set lock makes this a no-op. Otherwise the fresh stamp also makes a later Update return at
// once, even when it is 0 for want of a time manager.
void TpPeOscMgr::SetOscOff(double offset, double uncertainty)
{
    if (locked_ != 0)
        return;
    offsetPpb_ = ToPpb(offset);
    uncPpb_ = ToPpb(uncertainty);
    lms_ = time_ != nullptr ? time_->GetCurrentLms() : 0;
    TP_LOG(71, "TpPeOscMgr::SetOscOff(%d, %d)\n", offsetPpb_, uncPpb_);
}

// The returned stamp is kNotValidated as long as neither SetOscOff nor Update has run since Reset.
uint32_t TpPeOscMgr::GetOscOff(double* offset, double* uncertainty) const
{
    *offset = offsetPpb_ / 1e9;
    *uncertainty = uncPpb_ / 1e9;
    TP_LOG(71, "TpPeOscMgr::GetOscOff(%f, %f)\n", static_cast<double>(offsetPpb_),
        static_cast<double>(uncPpb_));
    return lms_;
}

void TpPeOscMgr::Update()
{
    if (lms_ != kNotValidated)
        return;
    const bool timeKnown = time_ != nullptr && time_->IsTimeKnown();
    const uint32_t sleepS = time_ != nullptr ? time_->State().sleepSeconds : 0;
    TP_LOG(71, "TpPeOscMgr::Update() UncPpb %lu, AsicSleepTime %lus TimeValid %c\n",
        static_cast<unsigned long>(uncPpb_), static_cast<unsigned long>(sleepS),
        timeKnown ? 'Y' : 'N');
    bool valid = false;
    uint32_t term = 0;
    if (!timeKnown) {
        // Without GPS time the sleep length is the evidence of age: under two hours, and with a
        // stored uncertainty of at most 99, the value is kept at 98 or 99.
        if (uncPpb_ <= 99 && sleepS >= 1 && sleepS <= 7199) {
            TP_LOG(71, "TpPeOscMgr::Update after validating AsicSleepTime UncPpb (%lu)\n",
                static_cast<unsigned long>(uncPpb_));
            uncPpb_ = std::max<int16_t>(98, uncPpb_);
            valid = true;
        }
    } else {
        TpGpsTime now;
        time_->LmsToGpsTime(time_->GetCurrentLms(), &now, false);
        // Both times are put on one millisecond scale in 64 bits, since a week number times
        // 604800000 overflows 32.
        const int64_t nowMs = static_cast<int64_t>(now.week) * kWeekS * 1000 + now.towMs;
        const int64_t thenMs = static_cast<int64_t>(week_) * kWeekS * 1000 + towMs_;
        // A zero week or time of week stands for no stored time, which is what Serialize writes
        // when GPS time is unknown. A stored time later than now is refused as well.
        if (week_ != 0 && towMs_ != 0 && uncPpb_ <= 99 && nowMs >= thenMs) {
            const int64_t elapsed = (static_cast<int64_t>(now.week) - week_) * kWeekS
                + (static_cast<int64_t>(now.towMs) - towMs_) / 1000;
            term = static_cast<uint32_t>(std::max<int64_t>(elapsed, 0));
            int64_t unc = 98;
            // Up to 7200 s the result is 98. Beyond that it grows 1 ppb a second to a cap of 301,
            // plus 20 for each week rounded to the nearest. From 98, 7300 s gives 98 + 100 = 198,
            // and one full week gives 301 + 20 = 321.
            if (elapsed > 7200)
                unc = std::max<int64_t>(98,
                    std::min<int64_t>(301, uncPpb_ + elapsed - 7200)
                        + 20 * ((elapsed + 302399) / static_cast<int64_t>(kWeekS)));
            uncPpb_ = Clamp16(unc);
            TP_LOG(71, "TpPeOscMgr::Update(ulDeltaS (%lu),-UncPpb %lu)\n",
                static_cast<unsigned long>(term), static_cast<unsigned long>(uncPpb_));
            valid = true;
        }
    }
    // A value that could not be confirmed keeps its offset, but its uncertainty is raised to at
    // least 301.
    if (!valid)
        uncPpb_ = std::max<int16_t>(301, uncPpb_);
    lms_ = time_ != nullptr ? time_->GetCurrentLms() : 0;
    TP_LOG(6, "OSC_UPDATE read %hdppb (%hd)(%lu) TimeValid %c\n", offsetPpb_, uncPpb_,
        static_cast<unsigned long>(term), valid ? 'Y' : 'N');
}

void TpPeOscMgr::Serialize(TpUtlSlogOutput* sink)
{
    // Before validation week_ and towMs_ are still those read from NV and are written back
    // unchanged, so saving early does not make an old value look fresh.
    if (lms_ != kNotValidated) {
        week_ = 0;
        towMs_ = 0;
        if (time_ != nullptr && time_->IsTimeKnown()) {
            TpGpsTime t;
            time_->LmsToGpsTime(lms_, &t, true);
            week_ = t.week;
            towMs_ = t.towMs;
        }
    }
    if (!TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvType, kNvVersion);
    rec.PutS16(offsetPpb_);
    rec.PutS16(uncPpb_);
    rec.PutS16(defaultUncPpb_);
    rec.PutU16(week_);
    rec.PutU32(towMs_);
    rec.WriteRecord(sink);
    TP_LOG(6, "OSC_STORE stored %d ppb (%d, %d) [%lu, %u]\n", offsetPpb_, uncPpb_, defaultUncPpb_,
        static_cast<unsigned long>(towMs_), static_cast<unsigned>(week_));
}

bool TpPeOscMgr::Deserialize(
    TpUtlSlogCodec& record, int32_t platformOffsetPpb, uint32_t platformAgeS)
{
    // A newer version is accepted and an older one refused; a wrong type is also reported as a
    // caller's mistake.
    if (record.Type() != kNvType || record.SubType() < kNvVersion) {
        if (record.Type() != kNvType)
            TpLog::AssertFailed("tppe_oscmgr", __LINE__);
        return false;
    }
    const int16_t offset = record.GetS16();
    const int16_t unc = record.GetS16();
    const int16_t defaultUnc = record.GetS16();
    const uint16_t week = record.GetU16();
    const uint32_t towMs = record.GetU32();
    if (!record.CheckEnd(__LINE__)) {
        TpLog::AssertFailed("tppe_oscmgr", __LINE__);
        return false;
    }
    const bool applyAge = platformAgeS >= 1 && platformAgeS <= kMaxPlatformAgeS;
    int64_t newMs = towMs;
    int64_t newWeek = week;
    // Moves the stored time back by the platform's age, borrowing a week when needed. An age of
    // 100 s on 40000 ms gives -60000, which becomes 604740000 ms of the week before.
    if (applyAge) {
        newMs -= static_cast<int64_t>(platformAgeS % kWeekS) * 1000;
        newWeek -= platformAgeS / kWeekS;
        if (newMs < 0) {
            newMs += static_cast<int64_t>(kWeekS) * 1000;
            newWeek -= 1;
        }
    }
    offsetPpb_ = Clamp16(static_cast<int64_t>(offset) + platformOffsetPpb);
    uncPpb_ = unc;
    defaultUncPpb_ = defaultUnc;
    // A week that would fall below zero is held at 0, which Update reads as no stored time.
    week_ = static_cast<uint16_t>(std::max<int64_t>(newWeek, 0));
    towMs_ = static_cast<uint32_t>(newMs);
    TP_LOG(6,
        "OSC_STORE read %hdppb(%hdunc)[%lu,%hu] + API %ldppb(0unc)[%s-%lu,0] = "
        "%hdppb(%hdunc)[%lu,%hu]\n",
        offset, unc, static_cast<unsigned long>(towMs), week, static_cast<long>(platformOffsetPpb),
        applyAge ? "" : "IGNORED: ", static_cast<unsigned long>(platformAgeS), offsetPpb_, uncPpb_,
        static_cast<unsigned long>(towMs_), week_);
    nvRead_ = 1;
    // Keeps the values as they stood in the record, before the platform's offset and age were
    // applied, for WasReadFromNv.
    nv_ = NvCopy{offset, unc, defaultUnc, week, towMs};
    return true;
}

bool TpPeOscMgr::WasReadFromNv(NvCopy* out) const
{
    if (nvRead_ == 0)
        return false;
    *out = nv_;
    return true;
}
