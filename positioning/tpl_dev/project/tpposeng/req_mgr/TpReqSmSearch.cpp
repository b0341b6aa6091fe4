// The request state machine's search strategy: which satellites the measurement engine searches
// (the signal-aiding list) and where it searches them (the satellite aid from the range aid
// generator), recomputed at the start of a session and after every measurement set.
//
// Not built here: the far-start search for a receiver that moved far away while off (it needs
// the almanac's below-horizon service), bit aiding and the initial-Doppler aid list; a session
// runs as if far start were disabled.
#include "TpReqSm.h"

#include "TpLog.h"
#include "TpMeAidRecords.h"
#include "TpMeasEng.h"
#include "TpPeTimeManager.h"
#include "TpSettings.h"

namespace {

constexpr uint16_t kMaskSearch = 14;      // frequency, bit and code search
constexpr uint16_t kMaskAllGps = 0x200e;  // "search all GPS" entries
constexpr uint16_t kMaskReset = 0x0001;   // restart the satellite's channel
constexpr uint16_t kMaskTracked = 0x0800; // the filter tracks the satellite
constexpr uint16_t kMaskPending = 0x1000; // the filter waits for the satellite
constexpr uint32_t kFeatureSearchAllGps = 2;
constexpr uint32_t kFeatureHighestElev = 6;

bool InRange(uint16_t id, uint16_t first, uint16_t last) { return id >= first && id <= last; }

} // namespace

bool TpReqSm::SystemOn(uint32_t firstId) const
{
    // A configuration that names no satellite system at all searches GPS only.
    if (parts_.settings == nullptr)
        return firstId == 1;
    const TpUtlSet& systems = parts_.settings->GetSatSet();
    if (systems.IsEmpty())
        return firstId == 1;
    return systems.IsSet(firstId);
}

bool TpReqSm::AppendSignalAid(uint16_t svId, uint16_t mask)
{
    if (sigAidCount_ >= kSigAidMax)
        return false;
    sigAidIds_[sigAidCount_] = svId;
    sigAidMasks_[sigAidCount_] = mask;
    ++sigAidCount_;
    return true;
}

void TpReqSm::SearchStrategy(
    uint32_t t, const TpUtlSet* measured, const TpPe_FixStatus* /*fix*/, bool updateSignals)
{
    TpUtlSet none;
    const TpUtlSet& seen = measured != nullptr ? *measured : none;
    if (updateSignals)
        UpdateSignalAiding(seen);
    UpdateSatAiding(t, seen);
}

void TpReqSm::UpdateSignalAiding(const TpUtlSet& measured)
{
    const bool gps = SystemOn(1), glonass = SystemOn(52), qzss = SystemOn(66);
    if (!IsNullMe() && !gps && !glonass && !qzss)
        TpLog::AssertFailed("tppe_reqsm", __LINE__);

    TpUtlSet tracked;
    Links().KfGetTrackedSet(&tracked);
    const bool trackedChanged = !tracked.Equals(trackedCopy_);
    trackedCopy_ = tracked;
    TpUtlSet reset, pending;
    TpPeManager& posMgr = parts_.posMgr != nullptr ? *parts_.posMgr : defaultPosMgr_;
    posMgr.GetResetSvSet(&reset);
    posMgr.TakePendingSvSet(&pending);

    const bool searchAll
        = parts_.settings != nullptr && parts_.settings->IsFeatureOn(kFeatureSearchAllGps);
    if (searchAll) {
        selected_.ClearAll();
        sigAidCount_ = 0;
        for (uint16_t id = 1; id <= 32; ++id) {
            (void)AppendSignalAid(id, kMaskAllGps);
            selected_.Set(id);
        }
    } else {
        if (!excluded_.Equals(excludedCopy_)) {
            sigAidCount_ = 0;
            excludedCopy_ = excluded_;
        }
        bool rebuilt = false;
        if (sigAidCount_ == 0 || !Links().RangeAidHasAids()) {
            rebuilt = true;
            uint16_t almanac[kSigAidMax];
            uint32_t count = 0;
            if (gps || glonass)
                count = Links().GetHighestElevSvs(tracked, almanac, kSigAidMax);
            if (count == 0 && gps) {
                // The planner kept its previous order: the list keeps the GPS satellites in it.
                for (uint32_t i = 0; i < sigAidCount_ && count < kSigAidMax; ++i) {
                    if (InRange(sigAidIds_[i], 1, 32))
                        almanac[count++] = sigAidIds_[i];
                }
            }
            selected_.ClearAll();
            sigAidCount_ = 0;
            for (uint32_t i = 0; i < count; ++i) {
                if (excluded_.IsClear(almanac[i]) && AppendSignalAid(almanac[i], kMaskSearch))
                    selected_.Set(almanac[i]);
            }
            if (qzss) {
                for (uint16_t id = 66; id <= 70; ++id) {
                    if (excluded_.IsClear(id) && AppendSignalAid(id, kMaskSearch))
                        selected_.Set(id);
                }
            }
            for (uint32_t i = 0; i < sigAidCount_; ++i) {
                if (tracked.IsSet(sigAidIds_[i]))
                    sigAidMasks_[i] |= kMaskTracked;
                else
                    sigAidMasks_[i] &= static_cast<uint16_t>(~kMaskTracked);
            }
        }
        if (!rebuilt && trackedChanged) {
            for (uint32_t i = 0; i < sigAidCount_; ++i) {
                if (tracked.IsSet(sigAidIds_[i]))
                    sigAidMasks_[i] |= kMaskTracked;
                else
                    sigAidMasks_[i] &= static_cast<uint16_t>(~kMaskTracked);
            }
        }
        if (!rebuilt && parts_.settings != nullptr
            && parts_.settings->IsFeatureOn(kFeatureHighestElev)) {
            // Measured satellites outside the selection give their channels back when the
            // selection cannot be searched otherwise.
            TpUtlSet inMeas = TpUtlSet::MakeAnd(selected_, measured);
            const int selectedCount = selected_.Count();
            const int inMeasCount = inMeas.Count();
            if (inMeasCount < selectedCount) {
                int free = static_cast<int>(kSearchChannels) - 1 - measured.Count();
                if (free < 0)
                    free = 0;
                int toReset = selectedCount - inMeasCount - free;
                for (uint16_t id = 1; id <= 70 && toReset > 0; ++id) {
                    if (measured.IsSet(id) && selected_.IsClear(id)) {
                        reset.Set(id);
                        --toReset;
                    }
                }
            }
        }
        const TpUtlSet both = TpUtlSet::MakeOr(reset, pending);
        if (rebuilt || !both.Equals(resetPendingCopy_)) {
            resetPendingCopy_ = both;
            for (uint32_t i = 0; i < sigAidCount_; ++i) {
                uint16_t m = sigAidMasks_[i];
                m = reset.IsSet(sigAidIds_[i]) ? (m | kMaskReset)
                                               : static_cast<uint16_t>(m & ~kMaskReset);
                m = pending.IsSet(sigAidIds_[i]) ? (m | kMaskPending)
                                                 : static_cast<uint16_t>(m & ~kMaskPending);
                sigAidMasks_[i] = m;
            }
        }
    }
    if (parts_.chip != nullptr)
        parts_.chip->SetSignalAiding(sigAidCount_, sigAidIds_, sigAidMasks_);
}

void TpReqSm::SelectHighestElevation(TpMeSatAidSet* set)
{
    TpUtlSet chosen;
    int chosenCount = 0;
    for (const TpMeSatAid& a : set->aid) {
        if (a.svId == TP_ME_SV_UNUSED || a.svId == 0)
            continue;
        if (a.signals.IsSet(8)) {
            excluded_.Set(a.svId);
            continue;
        }
        if (a.elevation < 0)
            continue;
        const bool on = (InRange(a.svId, 1, 32) && SystemOn(1))
            || (InRange(a.svId, 52, 65) && SystemOn(52))
            || (InRange(a.svId, 66, 70) && SystemOn(66));
        // SBAS satellites would need the SBAS list and its usability check, which this
        // build does not have: they are left out, as satellites of a disabled system are.
        if (!on)
            continue;
        chosen.Set(a.svId);
        excluded_.Reset(a.svId);
        ++chosenCount;
    }
    // Keep the highest (search channels - 1); the lowest leave first.
    while (chosenCount > static_cast<int>(kSearchChannels) - 1) {
        const TpMeSatAid* lowest = nullptr;
        for (const TpMeSatAid& a : set->aid) {
            if (a.svId != TP_ME_SV_UNUSED && chosen.IsSet(a.svId)
                && (lowest == nullptr || a.elevation < lowest->elevation))
                lowest = &a;
        }
        if (lowest == nullptr)
            break;
        chosen.Reset(lowest->svId);
        --chosenCount;
    }
    for (TpMeSatAid& a : set->aid) {
        if (a.svId != TP_ME_SV_UNUSED && chosen.IsClear(a.svId))
            a.svId = TP_ME_SV_UNUSED;
    }
}

void TpReqSm::UpdateSatAiding(uint32_t t, const TpUtlSet& measured)
{
    // Periodic requests slower than 1 Hz age the aid once per second of their period.
    uint32_t shortest = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        const TpRequest* r = GetRequest(slot);
        if (r == nullptr
            || (r->GetType() != TP_REQ_PERIODIC && r->GetType() != TP_REQ_MEAS_PERIODIC))
            continue;
        const uint32_t period = r->GetPeriod();
        if (period != 0 && (shortest == 0 || period < shortest))
            shortest = period;
    }
    // Without a measurement engine (null-engine mode) there is nobody to aid.
    if (IsNullMe())
        return;
    // Aid is tied to a chip millisecond: none before the chip has told its time.
    if (parts_.timeMgr != nullptr && parts_.timeMgr->GetCurrentLms() == TpPeTimeManager::kUnknown)
        return;
    const uint32_t n = shortest > 1000 ? shortest / 1000 : 1;
    for (uint32_t i = 0; i < n; ++i) {
        TpUtlSet hint = measured;
        (void)Links().RangeAidRecompute(t, &hint);
    }
    const TpMeSatAidSet* aids = Links().RangeAidSet();
    if (aids == nullptr || parts_.chip == nullptr)
        return;
    TpMeSatAidSet copy(*aids);
    if (parts_.settings != nullptr && parts_.settings->IsFeatureOn(kFeatureHighestElev))
        SelectHighestElevation(&copy);
    parts_.chip->SetSatAiding(copy);
}
