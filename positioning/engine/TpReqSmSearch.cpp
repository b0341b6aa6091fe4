// The request state machine's search strategy: which satellites the measurement engine searches
// (the signal-aiding list) and where it searches them (the satellite aid from the range aid
// generator), recomputed at the start of a session and after every measurement set.
// A receiver switched on far from its remembered position first runs a far start: short searches
// for the satellites below that position's horizon; finding one drops the position.
// Right after a short sleep the chip is aided by the Dopplers the NV image carried (the initial
// Dopplers) until the range aid generator has aids of its own; measurement requests learn the
// oscillator offset from their satellites' Dopplers against the aid.
#include "TpReqSm.h"

#include "TpLog.h"
#include "TpUtlStrFormat.h"
#include "TpPe_FixStatus.h"
#include "TpMeAidRecords.h"
#include "TpPeMsmtMgr.h"
#include "TpMeasEng.h"
#include "TpPeTimeManager.h"
#include "TpPosEng.h"
#include "TpSettings.h"

namespace {

// These masks share one bit field: the search bits 1 to 3 form the base value 14 (0x000e) and the
// other masks are added to it, so a searched satellite that is both tracked and pending carries
// 0x180e. The flag bits must not overlap the search bits, because they are set and cleared
// separately on a list that already exists.
constexpr uint16_t kMaskSearch = 14;      // frequency, bit and code search
constexpr uint16_t kMaskAllGps = 0x200e;  // "search all GPS" entries
constexpr uint16_t kMaskReset = 0x0001;   // restart the satellite's channel
constexpr uint16_t kMaskTracked = 0x0800; // the filter tracks the satellite
constexpr uint16_t kMaskPending = 0x1000; // the filter waits for the satellite
constexpr uint32_t kFeatureSearchAllGps = 2;
constexpr uint32_t kFeatureHighestElev = 6;

bool InRange(uint16_t id, uint16_t first, uint16_t last) { return id >= first && id <= last; }

// One line of the highest-elevation log: " G05:30" per satellite (letter, number within its
// system, elevation); GLONASS satellites by their engine id, their slot not being at hand.
class ElevList {
public:
    // The letter follows from the engine id range: 33 gives S01, 66 gives Q01, while 52 keeps its
    // own number as R52. The return value of the formatter moves the write position, so it has to
    // be the number of characters written.
    void Add(uint16_t svId, int16_t elevation)
    {
        char letter = 'G';
        int number = svId;
        if (InRange(svId, 33, 51)) {
            letter = 'S';
            number = svId - 32;
        } else if (InRange(svId, 52, 65)) {
            letter = 'R';
        } else if (InRange(svId, 66, 70)) {
            letter = 'Q';
            number = svId - 65;
        }
        // An entry is left out once fewer than 16 characters would remain, so a long list loses
        // its last satellites and the text stays terminated.
        if (used_ + 16 < sizeof text_)
            used_ += static_cast<uint32_t>(
                TpUtlStrFormat(text_ + used_, static_cast<uint32_t>(sizeof text_ - used_),
                    " %c%02d:%02d", letter, number, static_cast<int>(elevation)));
    }
    const char* Text() const { return text_; }

private:
    char text_[1200] = {};
    uint32_t used_ = 0;
};

} // namespace

// A system is named by the first engine id of its range: 1 for GPS, 33 for SBAS, 52 for GLONASS,
// 66 for QZSS. Only that one id is looked up in the configured set, so asking with another id of
// the same range does not answer for the system.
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

// Ids and masks are parallel arrays and must grow together. A full list refuses the satellite, and
// callers use the result to keep their own sets in step with what was really listed. Duplicates
// are not looked for here; a caller that could produce them has to check.
bool TpReqSm::AppendSignalAid(uint16_t svId, uint16_t mask)
{
    if (sigAidCount_ >= kSigAidMax)
        return false;
    sigAidIds_[sigAidCount_] = svId;
    sigAidMasks_[sigAidCount_] = mask;
    ++sigAidCount_;
    return true;
}

// One pass runs either the far search or the normal search, never both. FarStart decides and, when
// it returns true, has already dealt with the chip's lists. A null measured set counts as "nothing
// in view", and updateSignals == false leaves the signal list alone while the satellite and bit
// aids are still renewed.
void TpReqSm::SearchStrategy(
    uint32_t t, const TpUtlSet* measured, const TpPe_FixStatus* fix, bool updateSignals)
{
    TpUtlSet none;
    const TpUtlSet& seen = measured != nullptr ? *measured : none;
    if (!FarStart(t, seen, fix)) {
        // The set below the horizon belongs to a running far search. Clearing it on each normal
        // pass keeps an old set from making FarStart report a detection later.
        underground_.ClearAll();
        if (updateSignals)
            UpdateSignalAiding(seen);
        // This step may change the exclusions, after the signal list has been made.
        // UpdateSignalAiding compares them with its own copy, so such a change reaches the signal
        // list on the next pass that updates signals.
        UpdateSatAiding(t, seen);
        SendBitAiding();
        return;
    }
    // The range aids are kept current during a far search too, but are not sent from here: the
    // chip keeps the wide aids that FarStartSearch gave it. The recomputation takes a pointer it
    // may write through, hence the copy.
    TpUtlSet hint = seen;
    (void)Links().RangeAidRecompute(t, &hint);
    SendBitAiding();
    TP_LOG(7, "Turn on Underground search.\n");
}

// Bit aid is predicted for a definite GPS time, so nothing is sent until the chip has a current
// millisecond, the time is known and GPS time is set.
void TpReqSm::SendBitAiding()
{
    if (IsNullMe() || parts_.chip == nullptr || parts_.timeMgr == nullptr)
        return;
    const TpPeTimeManager& tm = *parts_.timeMgr;
    const uint32_t lms = tm.GetCurrentLms();
    if (lms == TpPeTimeManager::kUnknown || !tm.IsTimeKnown() || !tm.State().gpsSet)
        return;
    TpGpsTime g;
    tm.LmsToGpsTime(lms - 89u, &g, true);
    // From the last word before the current subframe, so that the chip gets that subframe whole;
    // the week's first subframe starts from the end of the week before.
    constexpr uint32_t kWeekMs = 604800000u;
    const uint32_t from = ((g.towMs / 6000u) * 6000u + kWeekMs - 60u) % kWeekMs;
    TpPePredBits bits[kBitAidMax];
    int count = 0;
    Links().BuildBitAid(from, bits, kBitAidMax, &count);
    // The loop is bounded by the array as well as by the reported count, so a larger count cannot
    // read past bits.
    for (int i = 0; i < count && i < kBitAidMax; ++i)
        parts_.chip->SetBitAiding(bits[i]);
}

// Both kinds of restart end the active search and stamp farSwitchOn_, from which the next pause is
// measured. A cold one also gives up the remembered position and the range aids built on it; a
// warm one keeps them, so the search can be switched on again later. farStart_ is left alone, so
// the time since the first search runs on.
void TpReqSm::FarStartRestart(uint32_t t, bool cold)
{
    if (cold) {
        Links().InvalidateAsstPos();
        Links().RangeAidReset();
        // What the chip was told of the oscillator goes with the position: send it again.
        lastOscStamp_ = 0xFFFFFFFFu;
    }
    farSwitchOn_ = t;
    farActive_ = 0;
    EmptySignalAiding();
}

// True means that the far search owns the chip's lists in this pass; false hands the pass to the
// normal search. The checks run from the strongest reason to stop down to the timing: restart
// flag, first evaluation, preconditions, detection, then switching on or off. Only a search that
// survives all of them gets a satellite list.
bool TpReqSm::FarStart(uint32_t t, const TpUtlSet& measured, const TpPe_FixStatus* fix)
{
    // The flag is latched: one valid fix rules out the far search in later passes too, even when
    // those have no fix, since nothing in this method clears it.
    if (fix != nullptr && fix->positionValid != 0)
        farState_.Set(kFarValidFix);
    TpFarStart far;
    if (parts_.settings != nullptr)
        parts_.settings->GetFarStart(&far);
    else
        far.enabled = 0;
    TP_LOG(7, "FarStart enabled:%d (%d) %d %d %d %d %d\n", far.enabled, static_cast<int>(t),
        static_cast<int>(far.trustPosS), static_cast<int>(far.clearPosS),
        static_cast<int>(far.periodS), static_cast<int>(far.durationS), farActive_);
    if (acqReceived_ != 0 && farActive_ != 0) {
        farActive_ = 0;
        TP_LOG(6, "AcqAsst Received.Terminate underground search.\n");
    }
    const uint32_t seen = measured.Count();
    // The restart flag is used up by one pass, which only notes the time. The waiting period of
    // the first evaluation is counted from here.
    if (farState_.IsSet(kFarRestart)) {
        farState_.Reset(kFarRestart);
        farActive_ = 0;
        farLastEval_ = t;
        return false;
    }
    if (farState_.IsClear(kFarEvaluated)) {
        if (seen >= 5) {
            farActive_ = 0;
            farState_.Set(kFarStopped);
            TP_LOG(6, ">=4 sats in view, stop far start!!\n");
        } else if (t - farLastEval_ <= 2000u) {
            // The first evaluation waits until more than 2000 ms have passed, giving satellites in
            // view a chance to be measured first. Once kFarEvaluated is set, this wait is not
            // repeated.
            return false;
        }
        farState_.Set(kFarEvaluated);
    }
    // Without a remembered position (or nobody to tell it) there is nothing to search around.
    double lat = 0.0, lon = 0.0, alt = 0.0;
    // The position is asked for last, so it is fetched only when nothing else rules the search
    // out. It also fills lat, lon and alt, which the horizon calculation further down depends on.
    if (far.enabled == 0 || farState_.IsSet(kFarValidFix) || farState_.IsSet(kFarStopped)
        || acqReceived_ != 0 || !Links().GetAsstPosLla(&lat, &lon, &alt)) {
        farActive_ = 0;
        return false;
    }

    // The comparison uses the set that an earlier far pass stored in underground_, so the first
    // pass of a search cannot detect anything. The intersection is made in a copy because measured
    // is still needed whole.
    TpUtlSet seenUnderground(measured);
    seenUnderground.And(underground_);
    if (seenUnderground.Any()) {
        // A satellite that is below the horizon of the remembered position is in view.
        TP_LOG(3, "FarStart YES(%d)! %d %d %d %d\n", static_cast<int>(t), static_cast<int>(seen),
            static_cast<int>(underground_.Count()), static_cast<int>(far.periodS),
            static_cast<int>(far.durationS));
        if (TpLog::IsEnabled(6)) {
            TpLog::Printf(6, "FarStart Detected: ");
            for (TpUtlSetIter it(measured); !it.AtEnd(); it.Next())
                TpLog::Printf(6, "%d ", static_cast<int>(it.Index()));
            TpLog::Printf(6, "\n");
        }
        if (TpLog::IsEnabled(3)) {
            TpLog::Printf(3, "FarStart Underground SVs: ");
            for (TpUtlSetIter it(seenUnderground); !it.AtEnd(); it.Next())
                TpLog::Printf(3, "%d ", static_cast<int>(it.Index()));
            TpLog::Printf(3, "\n");
        }
        // The position has been proved wrong, so it goes together with the range aids. Returning
        // false lets the normal search start in this same pass.
        FarStartRestart(t, true);
        return false;
    }

    // Times are rounded to the nearest second: 1499 ms gives 1 and 1500 ms gives 2. While the
    // search is on, s is how long it has been on and is held against durationS; while it is off, s
    // is the pause since the last switch and is held against periodS.
    const uint32_t s = (t + 500u - farSwitchOn_) / 1000u;
    if (farActive_ == 0) {
        uint32_t ageS = 0;
        // A position whose age is unknown, or not above trustPosS, is taken as good enough and no
        // far search begins.
        if (!Links().GetAsstPosAge(&ageS) || ageS <= far.trustPosS)
            return false;
        // Seconds since the first search of the series. When farStart_ is still 0xFFFFFFFF there
        // has been none, and the value is not used to decide, since the next test is true at once.
        const uint32_t a = (t + 500u - farStart_) / 1000u;
        // With trustPosS 3600, clearPosS 600 and periodS 60, say: a = 200 and s = 60 switches the
        // search on again, a = 200 and s = 40 keeps pausing, a = 700 gives up the position with a
        // cold start, and a = 4000 begins a new series. Only the new series moves farStart_.
        if (farStart_ == 0xFFFFFFFFu || (a > far.trustPosS && a > far.clearPosS)) {
            farStart_ = farSwitchOn_ = t;
            farActive_ = 1;
            TP_LOG(6, "FarStart start(%d) %d %d\n", static_cast<int>(t), static_cast<int>(a),
                static_cast<int>(s));
        } else if (a < far.clearPosS && s >= far.periodS) {
            farSwitchOn_ = t;
            farActive_ = 1;
            TP_LOG(6, "FarStart->switch on(%d) %d %d\n", static_cast<int>(t), static_cast<int>(a),
                static_cast<int>(s));
        } else if (a >= far.clearPosS) {
            TP_LOG(3, "FarStart->ColdStart(%d) %d %d\n", static_cast<int>(t), static_cast<int>(a),
                static_cast<int>(s));
            FarStartRestart(t, true);
            return false;
        }
    } else if (s >= far.durationS) {
        TP_LOG(3, "FarStart->WarmStart(%d) %d %d\n", static_cast<int>(t),
            static_cast<int>((t + 500u - farStart_) / 1000u), static_cast<int>(s));
        // The search has had its time without a detection. The warm restart keeps the position and
        // starts the pause that periodS measures.
        FarStartRestart(t, false);
        return false;
    }
    if (farActive_ == 0)
        return false;

    // This is worked out again because the search may have been switched on just above. In that
    // case it is 0, which is even, so the first list goes out at once.
    const uint32_t since = (t + 500u - farSwitchOn_) / 1000u;
    // In odd seconds the chip keeps the list it has, so the satellites get time to be found before
    // the rotation moves on.
    if (since % 2 != 0)
        return true;
    // FarStartSearch reads count entries from this array, so the call must not report more than
    // the 32 it is given room for. The same call stores the set in underground_, against which
    // later passes test what is measured.
    uint16_t list[32] = {};
    const uint32_t count = Links().GetBelowHorizonSvs(t, lat, lon, alt, &underground_, list, 32);
    const bool timeConfirmed = parts_.timeMgr != nullptr && parts_.timeMgr->IsTimeKnown();
    if (count == 0 || seen >= 5 || (seen == 4 && !timeConfirmed)) {
        FarStartRestart(t, false);
        return false;
    }
    FarStartSearch(measured, list, count);
    return true;
}

// The channel budget goes first to the satellites already measured, so that they are not lost, and
// then to those below the horizon. Only the latter get a satellite aid; the measured ones appear
// in the signal list alone. rotation_ remembers between calls which ones have had their turn.
void TpReqSm::FarStartSearch(const TpUtlSet& measured, const uint16_t* underground, uint32_t count)
{
    uint32_t budget = kSearchChannels;
    EmptySignalAiding();
    TpMeSatAidSet wide;
    int aids = 0;
    TP_LOG(6, "FarStart Detected SvIds: ");
    for (TpUtlSetIter it(measured); !it.AtEnd() && budget > 0; it.Next()) {
        TP_LOG(6, "%d ", static_cast<int>(it.Index()));
        if (AppendSignalAid(static_cast<uint16_t>(it.Index()), kMaskSearch))
            --budget;
    }
    TP_LOG(6, "\nFarStart Underground SvIds: ");
    // Successive rounds go through every underground satellite before any is searched again;
    // once a round is complete the next one starts within the same list, without repeats.
    TpUtlSet listed;
    // Take satellites 3, 7 and 9 with two channels left. The first call lists 3 and 7. The second
    // lists 9 in pass 0, finds the round complete in pass 1, clears rotation_ and adds 3, leaving
    // only 3 marked. The third call lists 7 and 9. With channels to spare, pass 1 adds nothing,
    // because listed holds them all.
    for (int pass = 0; pass < 2 && budget > 0; ++pass) {
        bool covered = true;
        for (uint32_t i = 0; i < count; ++i)
            covered = covered && rotation_.IsSet(underground[i]);
        if (covered)
            rotation_.ClearAll();
        for (uint32_t i = 0; i < count && budget > 0; ++i) {
            const uint16_t sv = underground[i];
            if (sv < 1 || sv > 70) {
                TpLog::AssertFailed("tpreqsm", __LINE__);
                continue;
            }
            // The append comes last in the condition, so it runs only for a satellite that is due.
            // One refused by a full list is not marked in rotation_ and keeps its turn for the
            // next call.
            if (rotation_.IsSet(sv) || listed.IsSet(sv) || !AppendSignalAid(sv, kMaskSearch))
                continue;
            rotation_.Set(sv);
            listed.Set(sv);
            --budget;
            TP_LOG(6, "%d ", static_cast<int>(sv));
            // Satellites beyond the size of the aid set are still searched, only without an aid of
            // their own.
            if (aids < TpMeSatAidSet::kMax) {
                TpMeSatAid& a = wide.aid[aids++];
                a.Init();
                a.svId = sv;
                // An uncertainty of a whole week in seconds says that nothing is known of the
                // receive time, so the aid does not narrow the search by a position that is in
                // doubt.
                a.rxTimeOffsetUncS = 604800.0;
                a.doppler = 0.0;
                a.elevation = -90;
                a.signals.Set(1);
                a.signals.Set(4);
                a.signals.Set(7);
            }
        }
    }
    // The whole array goes to the chip, so each slot that was not filled has to be marked unused.
    for (int k = aids; k < TpMeSatAidSet::kMax; ++k)
        wide.aid[k].svId = TP_ME_SV_UNUSED;
    TP_LOG(6, "\n");
    if (parts_.chip != nullptr && !IsNullMe()) {
        parts_.chip->SetSatAiding(wide);
        parts_.chip->SetSignalAiding(sigAidCount_, sigAidIds_, sigAidMasks_);
    }
}

// The list is rebuilt only when it must be; otherwise just the flag bits of the existing entries
// are brought up to date. Flags are set before any reordering, since ids and masks move as pairs.
// The list is sent on each call, changed or not.
void TpReqSm::UpdateSignalAiding(const TpUtlSet& measured)
{
    const bool gps = SystemOn(1), glonass = SystemOn(52), qzss = SystemOn(66);
    if (!IsNullMe() && !gps && !glonass && !qzss)
        TpLog::AssertFailed("tppe_reqsm", __LINE__);

    TpUtlSet tracked;
    Links().KfGetTrackedSet(&tracked);
    const bool trackedChanged = !tracked.Equals(trackedCopy_);
    // The copy is renewed on each pass, whichever branch follows, so trackedChanged reports a
    // change once.
    trackedCopy_ = tracked;
    TpUtlSet reset, pending;
    TpPeManager& posMgr = parts_.posMgr != nullptr ? *parts_.posMgr : defaultPosMgr_;
    posMgr.GetResetSvSet(&reset);
    posMgr.TakePendingSvSet(&pending);

    const bool searchAll
        = parts_.settings != nullptr && parts_.settings->IsFeatureOn(kFeatureSearchAllGps);
    // This mode uses a fixed list of GPS ids 1 to 32: exclusions, the other systems and the
    // tracked, reset and pending bits play no part in it.
    if (searchAll) {
        selected_.ClearAll();
        sigAidCount_ = 0;
        for (uint16_t id = 1; id <= 32; ++id) {
            (void)AppendSignalAid(id, kMaskAllGps);
            selected_.Set(id);
        }
    } else {
        // A change of the power mode goes to the chip and the filter before the list.
        if (pmm_.TakeModeChanged()) {
            // The mode is also read by SbasCandidates, which offers no SBAS satellites while it is
            // 1.
            powerMode_ = pmm_.IsPowerSaveMode() ? 1 : 0;
            if (parts_.chip != nullptr)
                parts_.chip->SetPowerState(static_cast<uint8_t>(powerMode_));
            Links().KfSetPowerMode(powerMode_);
        }
        // A changed exclusion rebuilds the list; a planner that keeps its previous order then
        // still finds that order in the list as it stands.
        const bool exclusionChanged = !excluded_.Equals(excludedCopy_);
        if (exclusionChanged)
            excludedCopy_ = excluded_;
        bool rebuilt = false;
        bool justConfirmed = false;
        // Besides a changed exclusion, an empty list forces a rebuild, and so does a generator
        // without aids. The last case rebuilds on each pass until aids exist, which gives the
        // initial Dopplers repeated chances to be confirmed.
        if (exclusionChanged || sigAidCount_ == 0 || !Links().RangeAidHasAids()) {
            rebuilt = true;
            uint16_t almanac[kSigAidMax];
            uint32_t count = 0;
            if (gps || glonass)
                count = Links().GetHighestElevSvs(tracked, almanac, kSigAidMax, gps, glonass);
            // This has to read the old entries before sigAidCount_ is set to 0 below. Only ids 1
            // to 32 are carried over; QZSS and SBAS satellites are appended anew further down, and
            // carrying them would list them twice.
            if (count == 0 && gps) {
                // The planner kept its previous order: the list keeps the GPS satellites in it.
                for (uint32_t i = 0; i < sigAidCount_ && count < kSigAidMax; ++i) {
                    if (InRange(sigAidIds_[i], 1, 32))
                        almanac[count++] = sigAidIds_[i];
                }
            }
            justConfirmed = ConfirmInitialDopplers(measured);
            selected_.ClearAll();
            sigAidCount_ = 0;
            for (uint32_t i = 0; i < count; ++i) {
                // selected_ receives a satellite only if it was not excluded and found room, so
                // the set and the list agree.
                if (excluded_.IsClear(almanac[i]) && AppendSignalAid(almanac[i], kMaskSearch))
                    selected_.Set(almanac[i]);
            }
            if (qzss) {
                for (uint16_t id = 66; id <= 70; ++id) {
                    if (excluded_.IsClear(id) && AppendSignalAid(id, kMaskSearch))
                        selected_.Set(id);
                }
            }
            // SBAS satellites stay excluded until their supervision lets them be searched.
            for (uint32_t i = 0; i < sbasCount_; ++i) {
                if (excluded_.IsClear(sbasIds_[i]) && AppendSignalAid(sbasIds_[i], kMaskSearch))
                    selected_.Set(sbasIds_[i]);
            }
            for (uint32_t i = 0; i < sigAidCount_; ++i) {
                if (tracked.IsSet(sigAidIds_[i]))
                    sigAidMasks_[i] |= kMaskTracked;
                else
                    sigAidMasks_[i] &= static_cast<uint16_t>(~kMaskTracked);
            }
        }
        // A rebuild has just set these bits from the same tracked set, so they are redone only for
        // a list that was kept.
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
            TpUtlSet freed;
            int free = 0;
            int outOfSet = 0;
            // With kSearchChannels at 12, say, and ten satellites measured, free is 1. If nine are
            // selected and six of them measured, outOfSet is 3 and toReset is 2, so at most two
            // measured satellites outside the selection are marked, lowest ids first. A negative
            // toReset marks none.
            if (inMeasCount < selectedCount) {
                free = static_cast<int>(kSearchChannels) - 1 - measured.Count();
                if (free < 0)
                    free = 0;
                outOfSet = selectedCount - inMeasCount;
                int toReset = outOfSet - free;
                for (uint16_t id = 1; id <= 70 && toReset > 0; ++id) {
                    if (measured.IsSet(id) && selected_.IsClear(id)) {
                        reset.Set(id);
                        freed.Set(id);
                        --toReset;
                    }
                }
            }
            TP_LOG(7, "Highest Elev:       meas: {");
            measured.Print(7);
            TP_LOG(7, "}\n");
            TP_LOG(6, "Highest Elev:      reset: {");
            if (freed.Any())
                freed.Print(6);
            else if (inMeasCount < selectedCount)
                TP_LOG(6, "none to reset:free=%d outOfSet=%d", free, outOfSet);
            else
                TP_LOG(6, "none to reset:selected in meas");
            TP_LOG(6, "}\n");
        }
        const TpUtlSet both = TpUtlSet::MakeOr(reset, pending);
        // A rebuilt list starts without these two bits, so they are applied again even when the
        // sets are the same as before.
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
        // The reordering uses the measurement manager without a null check. That holds because
        // justConfirmed can be true only after ConfirmInitialDopplers has found the manager
        // present.
        if (justConfirmed)
            ReorderForInitialDopplers();
    }
    if (parts_.chip != nullptr)
        parts_.chip->SetSignalAiding(sigAidCount_, sigAidIds_, sigAidMasks_);
}

// A missing measurement manager counts as "not valid", so callers may use the manager once this
// has returned true.
bool TpReqSm::InitialDopplersValid() const
{
    return parts_.msmt != nullptr && parts_.msmt->AreInitialDopplersValid();
}

// Returns true for the pass in which the stored Dopplers prove right. ReorderForInitialDopplers
// then sets initialConfirmed_, after which this method returns false at once and the list is not
// reordered again.
bool TpReqSm::ConfirmInitialDopplers(const TpUtlSet& measured)
{
    if (initialConfirmed_ != 0 || !InitialDopplersValid())
        return false;
    const TpPeMsmtMgr& msmt = *parts_.msmt;
    // The stored Dopplers carry the oscillator offset of their day added back (the satellite's
    // own Doppler); a measured one is put on the same footing with today's model.
    double offset = 0.0, uncertainty = 0.0;
    uint32_t stamp = 0;
    Links().GetOscOff(&offset, &uncertainty, &stamp);
    bool confirmed = false;
    for (int i = 0; i < msmt.GetInitialDopplerCount(); ++i) {
        const TpPeDopplerEntry& e = msmt.GetInitialDoppler(i);
        // Only GPS satellites are compared, and only those both in the caller's set and in the
        // manager's measured set.
        if (!InRange(e.svId, 1, 32) || !measured.IsSet(e.svId)
            || !msmt.GetMeasuredSet().IsSet(e.svId))
            continue;
        const TpMeasSv* m = msmt.GetMeas(e.svId, false);
        if (m == nullptr)
            continue;
        const double expect = e.doppler * 1e9;
        // The factor 1e9 turns the fraction into ppb. A measured 1.50e-6 with an offset of 0.30e-6
        // gives 1800; a stored 1.75e-6 expects 1750, and the difference of 50 confirms.
        const double found = (m->dop + offset) * 1e9;
        const double diff = found - expect;
        TP_LOG(167, "InitialDopplers: SvId %d Expect %f Found %f Diff %f\n",
            static_cast<int>(e.svId), expect, found, diff);
        // One satellite within 100 ppb is enough. The loop still goes on, so the log shows the
        // others as well.
        if (diff > -100.0 && diff < 100.0)
            confirmed = true;
    }
    return confirmed;
}

// A list of 12, 5, 30, 7 with initial Dopplers for 7 and 12 becomes 7, 12, 5, 30. Each mask
// travels with its id, so the flags set earlier stay with their satellite.
void TpReqSm::ReorderForInitialDopplers()
{
    const TpUtlSet& have = parts_.msmt->GetInitialDopplerSet();
    TP_LOG(167, "InitialDopplers: <SetSignalAiding> Re-ordering sig aid\n");
    const bool logged = TpLog::IsEnabled(167);
    if (logged) {
        TpLog::Printf(167, "InitialDopplers: SigAid: ");
        for (uint32_t i = 0; i < sigAidCount_; ++i)
            TpLog::Printf(167, " %d ", static_cast<int>(sigAidIds_[i]));
        TpLog::Printf(167, "\n");
    }
    // Satellites with an initial Doppler first, by their number; the others keep their order.
    uint16_t ids[kSigAidMax], masks[kSigAidMax];
    uint32_t n = 0;
    for (uint16_t id = 1; id <= 70; ++id) {
        if (!have.IsSet(id))
            continue;
        for (uint32_t i = 0; i < sigAidCount_; ++i)
            if (sigAidIds_[i] == id) {
                ids[n] = id;
                masks[n++] = sigAidMasks_[i];
            }
    }
    // An entry is copied by one of the two loops at most, depending on whether it has an initial
    // Doppler, so the temporary arrays cannot overflow.
    for (uint32_t i = 0; i < sigAidCount_; ++i)
        if (!have.IsSet(sigAidIds_[i])) {
            ids[n] = sigAidIds_[i];
            masks[n++] = sigAidMasks_[i];
        }
    for (uint32_t i = 0; i < n; ++i) {
        sigAidIds_[i] = ids[i];
        sigAidMasks_[i] = masks[i];
    }
    if (logged) {
        TpLog::Printf(167, "InitialDopplers: NewSigAid: ");
        for (uint32_t i = 0; i < sigAidCount_; ++i)
            TpLog::Printf(167, " %d ", static_cast<int>(sigAidIds_[i]));
        TpLog::Printf(167, "\n");
    }
    initialConfirmed_ = 1;
}

// Prepares initialAids_, which UpdateSatAiding sends while the generator has no aids. Old Doppler
// aids are removed before validity is checked, so they do not survive when the Dopplers have
// become invalid.
void TpReqSm::GenerateInitialDopplerAiding()
{
    // Only aids from an ephemeris (kind 1) stay in the list; the Doppler aids are made anew.
    for (TpMeSatAid& a : initialAids_.aid)
        if (a.svId != TP_ME_SV_UNUSED && a.source != 1)
            a.svId = TP_ME_SV_UNUSED;
    TP_LOG(167, "InitialDopplers: GenerateInitialDopplerBasedAiding -- ");
    if (parts_.msmt == nullptr || !parts_.msmt->AreInitialDopplersValid()) {
        TP_LOG(167, " INVALID\n");
        return;
    }
    TP_LOG(167, "VALID!\n");
    TpPeMsmtMgr& msmt = *parts_.msmt;
    // An empty set would otherwise still count as valid and lead UpdateSatAiding to send a list
    // without any Doppler in it.
    if (msmt.GetInitialDopplerSet().IsEmpty()) {
        TP_LOG(167, "InitialDopplers: Valid but empty - so marking it as invalid\n");
        msmt.InvalidateInitialDopplers();
        return;
    }
    // The list's time reference is this chip millisecond's, or none (a week, a day) unknown.
    const TpMeSatAidSet none;
    // The times are first put back to the defaults of a fresh set. If a conversion below fails,
    // the list then carries no time left over from an earlier call.
    initialAids_.gpsTimeS = none.gpsTimeS;
    initialAids_.gpsTimeUncS = none.gpsTimeUncS;
    initialAids_.glnsTimeS = none.glnsTimeS;
    initialAids_.glnsTimeUncS = none.glnsTimeUncS;
    const uint32_t lms = NowLms();
    if (parts_.timeMgr != nullptr && lms != TpPeTimeManager::kUnknown) {
        TpGpsTime gps;
        double fineMs = 0.0, uncS = 0.0;
        const uint32_t gpsUnc = parts_.timeMgr->LmsToPreciseGpsTime(lms, &gps, &fineMs, &uncS);
        if (gpsUnc != TpPeTimeManager::kUnknown) {
            // The parts add up to seconds: 345600123 ms, 456 us and 789 ns give 345600.123456789.
            // The uncertainty returned is in microseconds, so 250 becomes 0.00025 s.
            initialAids_.gpsTimeS = gps.towMs * 0.001 + gps.us * 0.000001 + gps.ns * 1e-9;
            initialAids_.gpsTimeUncS = gpsUnc * 0.000001;
        }
        TpGlnsTime glns;
        const uint32_t glnsUnc = parts_.timeMgr->LmsToCorrectedGlns(lms, &glns, &fineMs, &uncS);
        if (glnsUnc != TpPeTimeManager::kUnknown) {
            initialAids_.glnsTimeS = glns.msOfDay * 0.001 + glns.us * 0.000001 + glns.ns * 1e-9;
            initialAids_.glnsTimeUncS = glnsUnc * 0.000001;
        }
        initialAids_.refTimeMs = lms;
    }
    TP_LOG(167, "InitialDopplers: Time - %f (%f) %f (%f) %ul\n", initialAids_.gpsTimeS,
        initialAids_.gpsTimeUncS, initialAids_.glnsTimeS, initialAids_.glnsTimeUncS,
        static_cast<unsigned>(lms));
    for (int i = 0; i < msmt.GetInitialDopplerCount(); ++i) {
        const TpPeDopplerEntry& e = msmt.GetInitialDoppler(i);
        TP_LOG(167, "InitialDopplers: SVID %d\n", static_cast<int>(e.svId));
        TpMeSatAid* slot = nullptr;
        // The first slot that is unused or already holds this satellite is taken. When there is
        // none, the loop ends and the remaining Dopplers are left out.
        for (TpMeSatAid& a : initialAids_.aid)
            if (slot == nullptr && (a.svId == TP_ME_SV_UNUSED || a.svId == e.svId))
                slot = &a;
        if (slot == nullptr)
            break;
        slot->Init();
        slot->svId = e.svId;
        slot->doppler = e.doppler;
        // The uncertainty is 10 ppb, in the same fractional unit as the Doppler.
        slot->dopplerUnc = 1e-8;
        slot->signals.Set(4);
        TP_LOG(167, "InitialDopplers: SVID %d Doppler(ppb) %f (%f)\n", static_cast<int>(e.svId),
            e.doppler * 1e9, slot->dopplerUnc * 1e9);
    }
}

// At most one satellite contributes per call: the first with a precise enough Doppler settles it,
// and without an aid for that one nothing is learned. An aid of 1.80e-6 against a measured 1.50e-6
// gives an offset of 300 ppb.
void TpReqSm::UpdateOscOffsetAid(const TpUtlSet& measured)
{
    if (parts_.msmt == nullptr)
        return;
    if (TpLog::IsEnabled(71)) {
        TpLog::Printf(71, "<UpdateOscOsffetAid><DetectedSvids[");
        measured.Print(71);
        TpLog::Printf(71, "]>\n");
    }
    for (TpUtlSetIter it(measured); !it.AtEnd(); it.Next()) {
        const uint16_t sv = static_cast<uint16_t>(it.Index());
        if (!parts_.msmt->GetMeasuredSet().IsSet(sv))
            continue;
        const TpMeasSv* m = parts_.msmt->GetMeas(sv, false);
        if (m == nullptr)
            continue;
        TP_LOG(71, "<UpdateOscOsffetAid::GetSigMeas%i><DpUnc=%f>\n", static_cast<int>(sv),
            m->dopErr * 1e9);
        // Written as a negated "less than" so that a NaN is refused together with errors of 15 ppb
        // and more.
        if (!(m->dopErr < 15e-9))
            continue;
        TP_LOG(71, "<UpdateOscOsffetAid><SV = %d >\n", static_cast<int>(sv));
        const TpMeSatAidSet* aids = Links().RangeAidSet();
        const TpMeSatAid* aid = nullptr;
        for (int i = 0; aids != nullptr && i < TpMeSatAidSet::kMax && aid == nullptr; ++i)
            if (aids->aid[i].svId == sv)
                aid = &aids->aid[i];
        if (aid == nullptr)
            return;
        // The chip measures the satellite's Doppler less the oscillator's offset (a fast
        // oscillator lowers every measured carrier): the aid's Doppler less the measured one is
        // that offset, as the oscillator model holds it.
        const double d = aid->doppler - m->dop;
        TP_LOG(71, "<UpdateOscOsffetAid><OscAiding(%f)PPB>\n", d * 1e9);
        double offset = 0.0, uncertainty = 0.0;
        uint32_t stamp = 0;
        Links().GetOscOff(&offset, &uncertainty, &stamp);
        // An oscillator model already better than 80 ppb is not overwritten. The test is strict,
        // so exactly 8e-8, the value handed to SetOscOff below, does not by itself end the
        // averaging.
        if (uncertainty < 8e-8)
            return;
        // The offset sent is the mean of all samples so far, which damps the error of a single
        // one: 300 and then 320 ppb give 310. Count and sum are not reset here.
        ++oscAidCount_;
        oscAidSum_ += d;
        const double average = oscAidSum_ / oscAidCount_;
        TP_LOG(71,
            "<UpdateOscOsffetAid> <Dp Meas = %f PPB, Dp Aid with offset = %f PPB , Dp Aid w/o "
            "offset = %f PPB)>\n",
            m->dop * 1e9, (aid->doppler - offset) * 1e9, aid->doppler * 1e9);
        TP_LOG(71, "<UpdateOscOsffetAid><OscAiding(%i)(%f, %f)PPB>\n",
            static_cast<int>(oscAidCount_), average * 1e9, 80.0);
        Links().SetOscOff(average, 8e-8);
        return;
    }
}

// SBAS is offered only from 60 seconds on the chip's millisecond clock and outside power save
// mode. A false result makes SelectHighestElevation exclude the SBAS satellites that have an aid
// at or above the horizon.
bool TpReqSm::SbasCandidates() const
{
    return SystemOn(33) && NowLms() >= 60000u && powerMode_ != 1;
}

// Moves the record to state 4 when the satellite's own data speak against it. The accuracy index
// counts only with an ephemeris that has time left, while a received message type 0 is enough
// alone. A satellite without known state is not disabled.
bool TpReqSm::CheckSbasDisabled(SbasRecord* r)
{
    TpReqSmLinks::SbasState st;
    if (r->state != 4 && Links().GetSbasState(r->sv, &st)) {
        if (st.hasEph && st.timeLeftS != 0 && st.ura > 6) {
            r->state = 4;
            TP_LOG(6,
                "SbasStateMachine: Permantently disabled SvId:%d due to URA:%d.  "
                "EphTimeLeft:%d\n",
                r->sv, st.ura, st.timeLeftS);
        } else if (st.type0Lms != 0) {
            r->state = 4;
            TP_LOG(6, "SbasStateMachine: Permantently disabled SvId:%d due to Msg 0 received.\n",
                r->sv);
        }
    }
    return r->state == 4;
}

// State 0 leads at once to 1, a trial of up to four minutes; 1 leads to 3 (in use) or 2 (ten
// minutes of refusal), and both return to 0 when their time is up. States 1 and 3 answer true,
// because messages can only be counted while the satellite is searched. Each call advances the
// state, so it is not a plain query.
bool TpReqSm::IsSbasUsable(uint16_t svId)
{
    TP_ASSERT(InRange(svId, 33, 51));
    if (!InRange(svId, 33, 51))
        return false;
    SbasRecord* r = nullptr;
    for (SbasRecord& each : sbas_)
        if (each.sv == svId)
            r = &each;
    // This second loop runs after the search for an existing record, so a free one (sv 0) is
    // claimed only for a new satellite. With no record free the satellite is refused.
    for (SbasRecord& each : sbas_) {
        if (r == nullptr && each.sv == 0) {
            each = SbasRecord();
            each.sv = static_cast<uint8_t>(svId);
            r = &each;
        }
    }
    if (r == nullptr)
        return false;
    // A weak signal environment (the four strongest levels' running mean more than 137 dBm
    // down) gives no SBAS satellite to the chip: each of its messages would take seconds.
    const float sep = parts_.msmt != nullptr ? parts_.msmt->GetSignalEnvCurrent() : 0.0f;
    // State 0 means that a full trial starts again once the signals are strong enough. lastSep
    // keeps an unchanged value from being logged on each call.
    if (sep < -7.0f) {
        r->state = 0;
        if (sep != r->lastSep) {
            r->lastSep = sep;
            TP_LOG(7, "SbasStateMachine:SEP too low  SvId:%d  SEP:%.2f\n", svId,
                static_cast<double>(sep));
        }
        return false;
    }
    const uint32_t now = NowLms();
    TpReqSmLinks::SbasState st;
    const bool known = Links().GetSbasState(svId, &st);
    switch (r->state) {
    case 2:
        // The signed difference stays right when the millisecond counter wraps: an end of
        // 0xFFFFFFF0 and a now of 0x10 differ by 32, so the time is up. The satellite is still
        // refused in this call; the next one starts the trial.
        if (static_cast<int32_t>(now - r->probationEnd) >= 0)
            r->state = 0;
        return false;
    case 3:
        if (CheckSbasDisabled(r))
            return false;
        if (static_cast<int32_t>(now - r->trackEnd) >= 0)
            r->state = 0;
        return true;
    case 0:
        r->verifyStart = now;
        r->verifyEnd = now + 240000u;
        // Messages are counted as a difference from this value, so those received before the trial
        // do not help the satellite.
        r->countAtStart = known ? st.msgCount : 0;
        r->state = 1;
        TP_LOG(6, "SbasStateMachine:Verify  SvId:%d  EndLms:%d  SEP:%.2f\n", svId,
            static_cast<int>(r->verifyEnd), static_cast<double>(sep));
        [[fallthrough]];
    case 1: {
        // The check may itself move the record to state 4, which is why the state is tested again
        // below. An ephemeris with more than 120 s left ends the trial early, without waiting for
        // the message count.
        if (!CheckSbasDisabled(r) && known && st.hasEph && st.timeLeftS > 120) {
            r->state = 3;
            // Use ends two minutes before the ephemeris does: 300 s left give now + 180000. The
            // condition above keeps this end in the future.
            r->trackEnd = now - 120000u + static_cast<uint32_t>(st.timeLeftS) * 1000u;
            TP_LOG(6, "SbasStateMachine:Track  SvId:%d  Eph:{URA:%d  TimeLeftS:%d}  EndLms:%d\n",
                svId, st.ura, st.timeLeftS, static_cast<int>(r->trackEnd));
            return true;
        }
        if (r->state == 4)
            return false;
        if (static_cast<int32_t>(now - r->verifyEnd) < 0)
            return true;
        // SBAS sends one message per second, so messages per elapsed second times 100 is the
        // percentage received: 96 in 240 s is 40 and leads to refusal, 120 is 50 and passes. The
        // trial's full time has passed here, so the divisor is not zero.
        const uint32_t n = (known ? st.msgCount : 0) - r->countAtStart;
        const float rate
            = static_cast<float>(n) / (static_cast<float>(now - r->verifyStart) * 0.001f) * 100.0f;
        if (rate < 50.0f) {
            r->state = 2;
            r->probationEnd = now + 600000u;
            TP_LOG(6, "SbasStateMachine:Probation  SvId:%d  numMsgs:%d  perc:%.1f  EndLms:%d\n",
                svId, static_cast<int>(n), static_cast<double>(rate),
                static_cast<int>(r->probationEnd));
            return false;
        }
        r->state = 3;
        // Enough messages but no usable ephemeris: the satellite is used for ten minutes and must
        // then prove itself again.
        r->trackEnd = now + 600000u;
        TP_LOG(6,
            "SbasStateMachine:Track  SvId:%d  Eph:{Not recevied}  numMsgs:%d  perc:%.1f  "
            "EndLms:%d\n",
            svId, static_cast<int>(n), static_cast<double>(rate), static_cast<int>(r->trackEnd));
        return true;
    }
    default:
        return false;
    }
}

// Works in place on the caller's set by marking unwanted slots unused. It also keeps excluded_
// current, which UpdateSignalAiding uses on its next run, so this is more than a filter.
void TpReqSm::SelectHighestElevation(TpMeSatAidSet* set)
{
    TpUtlSet chosen;
    int chosenCount = 0;
    const bool sbasCandidates = SbasCandidates();
    // The ids are fetched only while none are stored. The array has room for 19, which is the
    // whole range from 33 to 51.
    if (sbasCandidates && sbasCount_ == 0) {
        uint16_t ids[19];
        const uint32_t n = Links().GetSbasSvIds(ids, 19);
        for (uint32_t i = 0; i < n && i < 19; ++i)
            if (InRange(ids[i], 33, 51))
                sbasIds_[sbasCount_++] = ids[i];
    }
    // The lines are built only when they are logged.
    const bool logged = TpLog::IsEnabled(7);
    ElevList considered, removed, unhealthy, disabled;
    for (const TpMeSatAid& a : set->aid) {
        if (a.svId == TP_ME_SV_UNUSED || a.svId == 0)
            continue;
        // An unhealthy satellite is excluded even below the horizon, because this test comes
        // before the one on elevation.
        if (a.signals.IsSet(8)) {
            excluded_.Set(a.svId);
            if (logged)
                unhealthy.Add(a.svId, a.elevation);
            continue;
        }
        // A satellite below the horizon loses its aid but its exclusion is left as it was.
        if (a.elevation < 0)
            continue;
        if (logged)
            considered.Add(a.svId, a.elevation);
        if (InRange(a.svId, 33, 51)) {
            // A refused SBAS satellite stays excluded from the signal aiding.
            if (!sbasCandidates || !IsSbasUsable(a.svId)) {
                excluded_.Set(a.svId);
                if (logged)
                    disabled.Add(a.svId, a.elevation);
                continue;
            }
        } else {
            const bool on = (InRange(a.svId, 1, 32) && SystemOn(1))
                || (InRange(a.svId, 52, 65) && SystemOn(52))
                || (InRange(a.svId, 66, 70) && SystemOn(66));
            if (!on) {
                if (logged)
                    disabled.Add(a.svId, a.elevation);
                continue;
            }
        }
        chosen.Set(a.svId);
        // A satellite that is acceptable again loses its exclusion here. The changed set then
        // makes UpdateSignalAiding rebuild its list.
        excluded_.Reset(a.svId);
        ++chosenCount;
    }
    // Keep the highest (search channels - 1); the lowest leave first.
    while (chosenCount > static_cast<int>(kSearchChannels) - 1) {
        const TpMeSatAid* lowest = nullptr;
        // The comparison is strict, so of two satellites at the same elevation the one earlier in
        // the set leaves first. Those removed here are not excluded, only left without an aid.
        for (const TpMeSatAid& a : set->aid) {
            if (a.svId != TP_ME_SV_UNUSED && chosen.IsSet(a.svId)
                && (lowest == nullptr || a.elevation < lowest->elevation))
                lowest = &a;
        }
        // chosenCount counts slots while chosen holds ids, so a satellite present twice could
        // leave the set empty before the count is low enough. This ends the loop in that case.
        if (lowest == nullptr)
            break;
        chosen.Reset(lowest->svId);
        if (logged)
            removed.Add(lowest->svId, lowest->elevation);
        --chosenCount;
    }
    if (logged) {
        ElevList selected;
        for (const TpMeSatAid& a : set->aid)
            if (a.svId != TP_ME_SV_UNUSED && chosen.IsSet(a.svId))
                selected.Add(a.svId, a.elevation);
        TP_LOG(7, "Highest Elev: considered: %s\n", considered.Text());
        TP_LOG(7, "Highest Elev:   selected: %s\n", selected.Text());
        TP_LOG(7, "Highest Elev:    removed: %s\n", removed.Text());
        TP_LOG(7, "Highest Elev:  unhealthy: %s\n", unhealthy.Text());
        TP_LOG(7, "Highest Elev:   disabled: %s\n", disabled.Text());
    }
    // The slots are not closed up, so readers have to skip unused ones wherever they stand.
    for (TpMeSatAid& a : set->aid) {
        if (a.svId != TP_ME_SV_UNUSED && chosen.IsClear(a.svId))
            a.svId = TP_ME_SV_UNUSED;
    }
}

// The order matters: recompute the aids, read them, narrow a copy, then choose between that copy
// and the initial Dopplers. The early returns leave the generator untouched when there is no
// engine or no chip time.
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
        // A period of 0 is passed over, so it cannot hide the real periods of other requests.
        if (period != 0 && (shortest == 0 || period < shortest))
            shortest = period;
    }
    // Without a measurement engine (null-engine mode) there is nobody to aid.
    if (IsNullMe())
        return;
    // Aid is tied to a chip millisecond: none before the chip has told its time.
    if (parts_.timeMgr != nullptr && parts_.timeMgr->GetCurrentLms() == TpPeTimeManager::kUnknown)
        return;
    // A shortest period of 5000 ms gives five runs and 2500 ms gives two; up to 1000 ms, or no
    // periodic request, gives one.
    const uint32_t n = shortest > 1000 ? shortest / 1000 : 1;
    for (uint32_t i = 0; i < n; ++i) {
        TpUtlSet hint = measured;
        (void)Links().RangeAidRecompute(t, &hint);
    }
    const TpMeSatAidSet* aids = Links().RangeAidSet();
    if (parts_.chip == nullptr)
        return;
    // The selection blanks slots, so it works on a copy. The generator's own set stays whole for
    // other readers such as UpdateOscOffsetAid.
    TpMeSatAidSet copy;
    if (aids != nullptr) {
        copy = *aids;
        if (parts_.settings != nullptr && parts_.settings->IsFeatureOn(kFeatureHighestElev))
            SelectHighestElevation(&copy);
    }
    // Right after a short sleep, until the generator has aids, the chip searches by the
    // Dopplers it measured before.
    const uint32_t sleepS = parts_.timeMgr != nullptr ? parts_.timeMgr->State().sleepSeconds : 0;
    // The selection above has already run, so the exclusions are up to date even when the initial
    // Dopplers are sent instead. Without a time manager the sleep counts as 0 seconds and does not
    // stand in the way.
    if (InitialDopplersValid() && !Links().RangeAidHasAids() && sleepS < 100) {
        TP_LOG(167, "InitialDopplers: Setting SAT aid based on initial dopplers\n");
        parts_.chip->SetSatAiding(initialAids_);
        return;
    }
    // Without a set from the generator nothing is sent, rather than an empty copy.
    if (aids != nullptr)
        parts_.chip->SetSatAiding(copy);
}
