// The measurement request handler: its own time of week, the report decision of each set, the
// quality selection and the measured or predicted report, and the single-shot and periodic
// handlers built on it.
#include "TpPeRqHdlrMeas.h"

#include <cmath>
#include <cstdlib>

#include "TpGpsTime.h"
#include "TpLog.h"
#include "TpMeAidRecords.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpReqSmLinks.h"
#include "TpRequest.h"
#include "TpUtlSet.h"
#include "TpUtlSlogCodec.h"

namespace {

constexpr double kLightSpeed = 299792458.0;
constexpr uint32_t kWeekMs = 604800000u;
constexpr uint32_t kFourHoursMs = 14400000u;
constexpr uint32_t kEarlyMeasBit = 11;
constexpr int kQaGoodCount = 8;
constexpr double kQaWeakScore = 100.0;
constexpr double kKickOutDb = 24.0;
constexpr double kNoiseDensityDbm = 174.0;
constexpr double kCn0OffsetDb = 4.0;
constexpr double kMaxSmoothAgeMs = 500.0;

bool IsGps(uint16_t svId) { return svId >= 1 && svId <= 32; }

bool InEdgeWindow(uint32_t epochCount)
{
    const uint32_t r = epochCount % 1000u;
    return r <= 50u || r >= 950u;
}

// Float to unsigned without the undefined conversions: a negative value gives 0, one past the
// 32-bit range the largest value (as the phone's conversion saturates).
uint32_t TruncUnsigned(double v)
{
    // The negated comparison also catches a NaN, which gives 0 here and so never reaches the cast.
    if (!(v > 0.0))
        return 0u;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

constexpr uint32_t kTravelMs = 77;      // nominal GPS signal travel time
constexpr uint32_t kTimeValidated = 12; // time of week confirmed by frame-synchronised ranges
constexpr uint32_t kTimeFrameSync = 13; // one frame-synchronised range or navigation-bit time
constexpr uint32_t kNoTime = 0xFFFFFFFFu;
constexpr int32_t kHalfWeekMs = 302400000;

// Signed difference a - b of two times of week, taken the short way round the week.
int32_t TowDiffMs(uint32_t a, uint32_t b)
{
    // The subtraction is done in 64 bits so that it cannot wrap. The result lies in [-302400000,
    // 302400000). Across the week end, a = 100 and b = 604799900 give -604799800, which is below
    // minus half a week, so a week is added and the answer is 200 ms.
    int64_t d = static_cast<int64_t>(a) - static_cast<int64_t>(b);
    d %= static_cast<int64_t>(kWeekMs);
    if (d >= kHalfWeekMs)
        d -= kWeekMs;
    else if (d < -kHalfWeekMs)
        d += kWeekMs;
    return static_cast<int32_t>(d);
}

char Tf(bool v) { return v ? 'T' : 'F'; }

// The links of a handler built without navigation parts.
TpReqSmLinks& NoLinks()
{
    // One shared instance serves all handlers built without links and lives until the program
    // ends. links_ is therefore never null, and the methods below call through it without a check.
    static TpReqSmLinks links;
    return links;
}

} // namespace

// Ranks a record for MeasQa, where a lower score is better. Each condition adds its own power of
// ten, so a worse class outweighs a better one, and the range error in seconds orders records
// within a class. Without code lock the result is -1, which MeasQa drops because it takes only
// scores above zero.
double TpPeRqHdlrMeas::MeasQaScore(const TpMeasSv& sv)
{
    if (!sv.flags.IsSet(TP_MEAS_CL))
        return -1.0;
    const double s = sv.ss;
    const uint32_t m = sv.refWord;
    const uint32_t t = sv.epochCount;
    const int32_t k = sv.smoothCount;
    const double v = sv.dopErr;
    const bool ep = sv.flags.IsSet(TP_MEAS_EP);

    double vlss = 0, lssM1 = 0, lssTrk = 0, hssM1 = 0, hssEpShort = 0, hssEpLong = 0;
    double hmp = 0, mp = 0;
    // The strength classes can add up: at -155 dBm, without TP_MEAS_EP and with a Doppler error of
    // at least 1.4e-8, vlss gives 10000000 and lssM1 gives 1.155 * 1000000, about 11155000 in
    // total. The |s| / 1000 part makes the weaker of two such signals score slightly worse.
    if (s < -154.0)
        vlss = 1;
    if (!ep && s < -146.0 && v >= 1.4e-8)
        lssM1 = 1.0 + std::fabs(s) / 1000.0;
    if (ep && InEdgeWindow(t) && s < -146.0)
        lssTrk = 1;
    if (!ep && s >= -146.0 && v >= 1.4e-8)
        hssM1 = 1;
    // The long case must be tested first, since its limits also satisfy the short one. An epoch
    // count of 8020 with a smoothing count of 8 is long; the same epoch count with a smoothing
    // count of 5 is short.
    if (ep && InEdgeWindow(t) && s >= -146.0 && (m == 2 || m == 3)) {
        if (t > 7999 && k > 7)
            hssEpLong = 1;
        else if (t > 3999 && k > 3)
            hssEpShort = 1;
    }
    if (m == 3)
        hmp = 1;
    if (m == 2 || m == 3)
        mp = 1;
    // Long smoothing cancels both multipath penalties, short smoothing cancels only the shared
    // one. With refWord 3 the score is about 10 after long smoothing, 10100 after short smoothing,
    // and 20000 plus any strength class with neither.
    if (hssEpLong != 0) {
        hmp = 0;
        mp = 0;
    }
    if (hssEpShort != 0)
        mp = 0;

    const double score = 10000000.0 * vlss + 1000000.0 * lssM1 + 100000.0 * lssTrk + 10000.0 * hmp
        + 10000.0 * mp + 1000.0 * hssM1 + 100.0 * hssEpShort + 10.0 * hssEpLong + sv.rstBiasErr;
    TP_LOG(6,
        "<HdlrMeas::MeasQa><PRN=%i,o=%g><HMp=%1.0f,Vlss=%1.0f,LssM1=%5.4f,LssTrk=%1.0f,"
        "HssM1=%1.0f,HssEpShort=%1.0f,HssEpLong%1.0f,mo=%g,EpCnt=%i>\n",
        static_cast<int>(sv.svId), sv.rstBiasErr * 1000000.0, hmp, vlss, lssM1, lssTrk, hssM1,
        hssEpShort, hssEpLong, score * 1000000.0, static_cast<int>(t));
    return score;
}

// Ascending order for qsort, best score first. The sign is taken by comparison because scores can
// differ by far less than 1, and such a difference converted to int would come out as equal.
int TpPeRqHdlrMeas::CompareQa(const void* a, const void* b)
{
    const double x = static_cast<const QaCandidate*>(a)->score;
    const double y = static_cast<const QaCandidate*>(b)->score;
    return x > y ? 1 : (x < y ? -1 : 0);
}

// Scores the current records and the held ones that are no longer measured, sorts them and fills
// out with the chosen satellites. The set keeps no ranking, so AddMeasuredEntries sees which
// satellites were chosen but not how they scored. Candidates beyond kQaCandidates are dropped.
TpUtlSet& TpPeRqHdlrMeas::MeasQa(TpUtlSet& out, const TpPeMsmtMgr& msmt)
{
    QaCandidate list[kQaCandidates];
    int n = 0;
    auto take = [&](const TpMeasSv& sv) {
        const double score = MeasQaScore(sv);
        if (score > 0.0 && n < kQaCandidates)
            list[n++] = {sv.svId, score};
    };
    const TpMeas& meas = msmt.GetCurrentMeas();
    for (int i = 0; i < meas.Count(); ++i) {
        const TpMeasSv* sv = msmt.GetMeas(meas.sv[i].svId, false);
        if (sv != nullptr)
            take(*sv);
    }
    for (TpUtlSetIter it(msmt.GetHeldSet()); !it.AtEnd(); it.Next()) {
        const uint16_t id = static_cast<uint16_t>(it.Index());
        // The hold-over keeps a copy of every steady satellite: only those missing from the
        // current set are propagated measurements.
        if (msmt.GetMeasuredSet().IsSet(id))
            continue;
        const TpMeasSv* sv = msmt.GetHeldMeas(id);
        if (sv == nullptr)
            continue;
        TP_LOG(6, "<PropMeasQa> PRN %02d\n", static_cast<int>(id));
        take(*sv);
    }
    std::qsort(list, static_cast<size_t>(n), sizeof list[0], CompareQa);

    out.ClearAll();
    for (int i = 0; i < n; ++i) {
        // Up to eight satellites are taken whatever their score; after that a satellite must score
        // below 100. A ninth at 10 is still added, while one at 100 ends the loop. Stopping there
        // is correct because the list is sorted, so the rest are no better.
        if (out.Count() >= kQaGoodCount && list[i].score >= kQaWeakScore) {
            TP_LOG(111, "<HdlrMeas::MeasQa><Exit=8>\n");
            break;
        }
        out.Set(list[i].svId);
    }

    // The set before selection is built for the log alone and has no effect on the result.
    TpUtlSet pre;
    for (int i = 0; i < meas.Count(); ++i)
        pre.Set(meas.sv[i].svId);
    TP_LOG(6, "<HdlrMeas::MeasQa><PreQaSort=");
    pre.Print(6);
    TP_LOG(6, "\n");
    TP_LOG(6, "<HdlrMeas::MeasQa><PostQaSort=");
    out.Print(6);
    TP_LOG(6, "\n");
    return out;
}

// Splits a fraction of a millisecond into whole code chips, 1023 to the millisecond, and 1/1024
// parts of a chip. For f = 0.5 the product is 511.5, giving 511 whole chips and 512 parts.
void TpPeRqHdlrMeas::FracMsToChips(double f, uint32_t* whole, uint32_t* frac)
{
    const double ch = f * 1023.0;
    double w = std::floor(ch);
    double fr = std::round((ch - w) * 1024.0); // half away from zero
    // Rounding can reach 1024 parts, which carries into the whole chips. A product of 1022.9999
    // becomes chip 1023 with 0 parts, and the next test folds that back to chip 0, as it does for
    // f = 1.0.
    if (fr > 1023.0) {
        w += 1.0;
        fr -= 1024.0;
    }
    if (w > 1022.0)
        w -= 1023.0;
    // A fraction outside 0..1 has no code phase: keep the words in their ranges.
    *whole = w < 0.0 ? 0u : static_cast<uint32_t>(w) % 1023u;
    *frac = fr < 0.0 ? 0u : static_cast<uint32_t>(fr);
}

// Maps an error in metres to a 6-bit index: 0 below 0.5 m (or for a NaN), 63 from 112 m, and a
// floating-point style scale between. For 20 m the last bound not above it is 0.5 * (1 + 2/8) * 32
// = 20, with x = 2 and y = 5, so i - 1 = 42 and the index is 43.
uint32_t TpPeRqHdlrMeas::RmsIndex(double metres)
{
    if (!(metres >= 0.5))
        return 0;
    if (metres >= 112.0)
        return 63;
    // Index i covers [0.5 (1 + x / 8) 2^y, next), with x, y the low and high 3 bits of i - 1.
    uint32_t index = 1;
    for (uint32_t i = 2; i <= 62; ++i) {
        const uint32_t x = (i - 1) & 7u;
        const uint32_t y = (i - 1) >> 3;
        const double lower = 0.5 * (1.0 + x / 8.0) * static_cast<double>(1u << y);
        if (metres < lower)
            break;
        index = i;
    }
    return index;
}

TpPeRqHdlrMeas::TpPeRqHdlrMeas(
    TpRequest* request, uint32_t nowLms, uint16_t id, const TpPeRqHdlrParts& parts)
    : TpPeRqHdlr(request, nowLms, id, false),
      time_(parts.timeMgr),
      links_(parts.links != nullptr ? parts.links : &NoLinks()),
      psf_(parts.psf)
{
    cn0_.Init(cn0Pool_, 1, 1, cn0Keys_, kCn0Keys, cn0Stack_, kCn0Slots);
    m_ulTimeAsicLms = nowLms;
    // The handler keeps its time of week as a pair, the week time and the chip millisecond it
    // belongs to, plus an uncertainty. The manager gives that uncertainty in microseconds, so its
    // unknown value divides down to 4294967 ms, the same value the branch without a manager
    // stores.
    if (time_ != nullptr) {
        TpGpsTime gps;
        const uint32_t uncUs = time_->LmsToGpsTime(nowLms, &gps, false);
        m_ulTimeGpsTowMs = gps.towMs;
        m_ulTimeUncMs = uncUs / 1000u;
    } else {
        m_ulTimeUncMs = kNoTime / 1000u;
    }
}

// A valid fix counts only if its estimated accuracy meets the one requested. The flag then decides
// in SetSIGMeasuement whether a report may go out early, and in GetMeas whether predicted ranges
// may be used.
void TpPeRqHdlrMeas::SetFixStatus(const TpPe_FixStatus& fix)
{
    m_bPosValid
        = fix.positionValid != 0 && fix.estAccuracy <= static_cast<double>(request_->GetAccuracy())
        ? 1
        : 0;
    TP_LOG(111, "TpPeRqHdlrMeas::SetFixStatus m_bPosValid = %s\n",
        m_bPosValid != 0 ? "true" : "false");
}

// The key range is checked before the lookup. On false the caller's value is left untouched.
bool TpPeRqHdlrMeas::GetCn0(uint16_t svId, uint8_t* value) const
{
    if (svId < 1 || svId > kCn0Keys)
        return false;
    const auto* entry = static_cast<const uint8_t*>(cn0_.Get(svId));
    if (entry == nullptr)
        return false;
    *value = *entry;
    return true;
}

uint32_t TpPeRqHdlrMeas::Cn0Count() const
{
    uint32_t n = 0;
    TpUtlArrayIter it;
    it.Init(&cn0_);
    while (it.HasNext()) {
        (void)it.Next();
        ++n;
    }
    return n;
}

// Refreshes the signal level of satellites with code lock and adds new ones while the table has
// room. Nothing is removed here, so a satellite that loses lock keeps its last level and still
// counts in Cn0Count and HasEnoughEph.
void TpPeRqHdlrMeas::UpdateCn0Table(const TpPeMsmtMgr& msmt)
{
    const TpMeas& meas = msmt.GetCurrentMeas();
    for (int i = 0; i < meas.Count(); ++i) {
        const TpMeasSv& sv = meas.sv[i];
        // Only a measured signal has a level (see GetMeas).
        if (!sv.flags.IsSet(TP_MEAS_CL) || !cn0_.CheckKey(sv.svId))
            continue;
        auto* entry = static_cast<uint8_t*>(cn0_.Get(sv.svId));
        if (entry == nullptr)
            entry = static_cast<uint8_t*>(cn0_.Add(sv.svId)); // zero-filled; null when full
        if (entry == nullptr)
            continue;
        // Converts power in dBm to a carrier-to-noise level: -140 dBm gives -140 + 174 - 4 = 30.
        // The result is limited to 0..255 to fit the one-byte entry.
        const uint32_t level = TruncUnsigned(sv.ss + kNoiseDensityDbm - kCn0OffsetDb);
        *entry = static_cast<uint8_t>(level > 255u ? 255u : level);
    }
}

// True when at least four satellites in the level table have a usable ephemeris at the current
// time. It needs a known GPS time and is refused while the assistance state is 3. Since it reads
// the table, UpdateCn0Table has to run first for new satellites to count.
bool TpPeRqHdlrMeas::HasEnoughEph()
{
    if (time_ == nullptr || links_->GetAsstState() == 3)
        return false;
    // At the time manager's chip millisecond (the handler's own until the manager has one).
    const uint32_t current = time_->GetCurrentLms();
    const uint32_t lms = current != TpPeTimeManager::kUnknown ? current : GetNow();
    TpGpsTime gps;
    if (time_->LmsToGpsTime(lms, &gps, false) == kNoTime)
        return false;
    int usable = 0;
    TpUtlArrayIter it;
    it.Init(&cn0_);
    while (it.HasNext()) {
        const int key = it.Next();
        if (links_->IsEphUsable(static_cast<uint16_t>(key), lms))
            ++usable;
    }
    return usable >= 4;
}

// Decides between predicted and measured reports. SetSIGMeasuement passes its negation to GetMeas
// as raw.
bool TpPeRqHdlrMeas::UseRangeAids() { return request_->GetEnh() != 0 && HasEnoughEph(); }

// Improves the handler's own time in steps: the manager's precise time if it is better, then times
// derived from the satellites, then navigation-bit time. m_ulTimeUncMs serves both as the
// uncertainty and as the quality reached, with 12 for validated and 13 for frame-synchronised.
// Once it is 12 or less, later calls return early and keep the stored pair, which GetMeas carries
// forward.
void TpPeRqHdlrMeas::SetTimeOfWeekMs(const TpPeMsmtMgr& msmt)
{
    const uint32_t lms = msmt.GetTimeLms();
    TpGpsTime gps;
    uint32_t mgrTow = 0;
    uint32_t mgrUnc = kNoTime / 1000u;
    if (time_ != nullptr) {
        mgrUnc = time_->LmsToGpsTime(lms, &gps, false) / 1000u;
        mgrTow = gps.towMs;
    }
    if (m_ulTimeUncMs > kTimeValidated && time_ != nullptr) {
        TpGpsTime precise;
        const uint32_t p = time_->LmsToPreciseGpsTime(lms, &precise, nullptr, nullptr) / 1000u;
        if (p < m_ulTimeUncMs) {
            m_ulTimeAsicLms = lms;
            m_ulTimeUncMs = p;
            m_ulTimeGpsTowMs = precise.towMs;
        }
    }
    if (m_ulTimeUncMs <= kTimeValidated)
        return;

    // Keeps one validated time that lies between the others. For 100, 102, 101 the first sets all
    // three values, 102 moves hi, and 101 falls between and becomes mid. If no later time falls
    // strictly inside or equals a bound, mid stays at the first one.
    uint32_t lo = kWeekMs, hi = 0, mid = 0;
    bool first = true;
    // A satellite's time is accepted within ten times the manager's uncertainty, so an uncertainty
    // of 20 ms allows a difference of 200 ms.
    const uint64_t window = static_cast<uint64_t>(mgrUnc) * 10u;
    const TpMeas& meas = msmt.GetCurrentMeas();
    for (int i = 0; i < meas.Count(); ++i) {
        const TpMeasSv& sv = meas.sv[i];
        if (!IsGps(sv.svId))
            continue;
        const int id = sv.svId;
        // The range bias in seconds plus the nominal travel time gives the time of week at
        // reception: 345600.0123 s becomes 345600012 + 77 = 345600089 ms. Near the week end the
        // sum may pass a full week; TowDiffMs and the modulo in GetMeas both allow for that.
        const uint32_t c = TruncUnsigned(sv.rstBias * 1000.0) + kTravelMs;
        const int32_t diff = TowDiffMs(mgrTow, c);
        const uint64_t d = static_cast<uint64_t>(diff < 0 ? -static_cast<int64_t>(diff) : diff);
        const bool fl = sv.flags.IsSet(TP_MEAS_FL);
        const bool ep = sv.flags.IsSet(TP_MEAS_EP);
        // With all three flags set, one satellite inside the window is enough to validate the
        // time. The loop still goes on, so that further satellites can refine mid.
        if (fl && ep && sv.flags.IsSet(TP_MEAS_STL)) {
            const char* verdict = "NoMatch!";
            if (d <= window) {
                m_ulTimeUncMs = kTimeValidated;
                m_ulTimeAsicLms = lms;
                m_ulTimeGpsTowMs = c;
                if (first) {
                    lo = hi = mid = c;
                    first = false;
                } else if (c > hi) {
                    hi = c;
                } else if (c < lo) {
                    lo = c;
                } else {
                    mid = c;
                }
                verdict = "VALIDATED!";
            }
            TP_LOG(111,
                "TpPeRqHdlrMeas::SetTimeOfWeekMs(%i) m_ulTimeUncMs=%i m_ulTimeAsicLms=%i "
                "m_ulTimeGpsTowMs=%i, %i,%i,%i %s\n",
                id, static_cast<int>(m_ulTimeUncMs), static_cast<int>(m_ulTimeAsicLms),
                static_cast<int>(m_ulTimeGpsTowMs), static_cast<int>(lo), static_cast<int>(mid),
                static_cast<int>(hi), verdict);
        } else if (m_ulTimeUncMs > kTimeValidated && fl && ep) {
            if (d <= window) {
                m_ulTimeUncMs = kTimeFrameSync;
                m_ulTimeGpsTowMs = c;
                m_ulTimeAsicLms = lms;
                TP_LOG(111,
                    "TpPeRqHdlrMeas::SetTimeOfWeekMs(%i) m_ulTimeUncMs=%i m_ulTimeAsicLms=%i "
                    "m_ulTimeGpsTowMs=%i ulTimeMgrGpsTowMs=%i ulTimeMgrUncMs=%i FRAME SYNC QUAL!\n",
                    id, static_cast<int>(m_ulTimeUncMs), static_cast<int>(m_ulTimeAsicLms),
                    static_cast<int>(m_ulTimeGpsTowMs), static_cast<int>(mgrTow),
                    static_cast<int>(mgrUnc));
            } else {
                TP_LOG(111,
                    "TpPeRqHdlrMeas::SetTimeOfWeekMs(%i) m_ulTimeUncMs=%i m_ulTimeAsicLms=%i "
                    "m_ulTimeGpsTowMs=%i ulTimeMeasGpsTowMs=%i ulTimeMgrGpsTowMs=%i "
                    "ulTimeMgrUncMs=%i Out of Range!\n",
                    id, static_cast<int>(m_ulTimeUncMs), static_cast<int>(m_ulTimeAsicLms),
                    static_cast<int>(m_ulTimeGpsTowMs), static_cast<int>(c),
                    static_cast<int>(mgrTow), static_cast<int>(mgrUnc));
            }
        }
        const auto sv8 = static_cast<uint8_t>(id);
        // The last resort, used while neither kind of satellite range has set the time. Subframes
        // count six seconds each: 100 subframes seen 500 ms ago give 600000 + 77 + 500 = 600577
        // ms. A satellite that is reported valid but has no match is logged as an assertion
        // failure and skipped.
        if (m_ulTimeUncMs > kTimeFrameSync && links_->LtsIsTowValid(sv8)) {
            uint32_t subframes = 0, seenLms = 0;
            if (!links_->LtsGetMatch(sv8, &subframes, &seenLms)) {
                TpLog::AssertFailed("tppe_ltsmgr", 150);
                continue;
            }
            m_ulTimeUncMs = kTimeFrameSync;
            const float tow = static_cast<float>(subframes) * 6000.0f
                + static_cast<float>(kTravelMs)
                + static_cast<float>(static_cast<int32_t>(lms - seenLms));
            m_ulTimeGpsTowMs = TruncUnsigned(tow);
            m_ulTimeAsicLms = lms;
            TP_LOG(111,
                "TpPeRqHdlrMeas::SetTimeOfWeekMs(%i) m_ulTimeUncMs=%i m_ulTimeAsicLms=%i "
                "m_ulTimeGpsTowMs=%i LOW TOW QUAL!\n",
                id, static_cast<int>(m_ulTimeUncMs), static_cast<int>(m_ulTimeAsicLms),
                static_cast<int>(m_ulTimeGpsTowMs));
        }
    }
    // Accepted times are at least 77 ms, so zero can stand for no validated satellite. Otherwise
    // the middle value replaces the one written last; both belong to the same chip millisecond.
    if (mid != 0)
        m_ulTimeGpsTowMs = mid;
}

// Takes in one set of measurements, judges its quality and sends a report if one is allowed or
// due. The time and the level table are updated first because the decisions below read both.
void TpPeRqHdlrMeas::SetSIGMeasuement(TpPeMsmtMgr& msmt)
{
    // Cleared before any early return, so that Reported() tells the derived handlers about this
    // call and not an earlier one.
    reported_ = 0;
    if (IsTerminated())
        return;
    SetTimeOfWeekMs(msmt);
    UpdateCn0Table(msmt);

    const TpMeas& meas = msmt.GetCurrentMeas();
    const int n = meas.Count();
    // The dilution is estimated from the number of satellites, not from their geometry. The value
    // 100, for two or fewer, also marks the set as unusable in the quality test below.
    const int hdop = n <= 2 ? 100 : n <= 4 ? 20 : n == 5 ? 4 : n <= 7 ? 2 : 1;

    uint32_t sumSq = 0;
    uint32_t counted = 0;
    for (int i = 0; i < n; ++i) {
        const TpMeasSv* sv = msmt.GetMeas(meas.sv[i].svId, false);
        if (sv == nullptr)
            continue; // the manager reported the missing record
        if (sv->flags.IsSet(TP_MEAS_EP) && IsGps(sv->svId))
            links_->LtsLms(static_cast<uint8_t>(sv->svId), meas.timeLms, sv->epochCount);
        // Only a record with code lock has a range whose error means anything: a satellite
        // still searched for carries a placeholder of a millisecond (300 km), whose square alone
        // wraps the 32-bit sum and would hold every report back until the time-out.
        if (sv->flags.IsSet(TP_MEAS_CL)) {
            const uint32_t metres = TruncUnsigned(sv->rstBiasErr * kLightSpeed);
            sumSq += metres * metres; // 32-bit, wrapping
            ++counted;
        }
        if (sv->refWord == 3) {
            m_ucMpd = 1;
            m_ucMpdClear = 0;
            TP_LOG(167, "TpPeRqHdlrMeas::SetSIGMeasuement SETTING MULTIPATH DETECTED!\n");
        } else {
            // The count runs over records, not calls: five in a row without refWord 3 clear the
            // flag, and they may all come from one set.
            ++m_ucMpdClear;
            if (m_ucMpdClear == 5) {
                m_ucMpd = 0;
                TP_LOG(167, "TpPeRqHdlrMeas::SetSIGMeasuement CLEARING MULTIPATH DETECTED!\n");
            }
        }
    }

    int strong = 0, weak = 0, ng = 0, entries = 0;
    {
        TpUtlArrayIter it;
        it.Init(&cn0_);
        while (it.HasNext()) {
            const int key = it.Next();
            // Levels are whole numbers, so strong means 37 or more, about -133 dBm and up, and
            // weak means 27 or less, below -142 dBm. These counts cover the whole table, while n
            // counts the current set.
            const uint8_t v = *static_cast<const uint8_t*>(cn0_.Get(key));
            if (v > 36)
                ++strong;
            if (v < 28)
                ++weak;
            if (key >= 1 && key <= 32)
                ++ng;
            ++entries;
        }
    }

    uint32_t estAcc = 0xFFFFu;
    // The estimate is the root mean square range error times the dilution. Six satellites with 15
    // m errors give 15 * 2 = 30 m, which satisfies a requested accuracy of 30 or more. With no
    // code lock at all it stays at 0xFFFF.
    if (counted != 0) {
        const float rms = std::sqrt(static_cast<float>(sumSq) / static_cast<float>(counted));
        estAcc = TruncUnsigned(static_cast<double>(static_cast<float>(hdop) * rms));
    }
    const int32_t accuracy = request_->GetAccuracy();
    bool good;
    // Each of these rules a set out regardless of its estimate. Six satellites of which two are
    // weak leave four and fail, while seven pass that test. Time has to be validated;
    // frame-synchronised time, at 13, is not enough.
    if ((m_ucMpd != 0 && ng <= 5) || (n - weak <= 4 && n <= 6) || hdop == 100 || accuracy <= 0
        || m_ulTimeUncMs > kTimeValidated) {
        good = false;
    } else {
        good = static_cast<uint32_t>(accuracy) >= estAcc;
    }
    TP_LOG(111,
        "<HdlrMeas::SetSIG>[bGoodMeas=%c][iNumSvIds=%i][iHdop=%i][m_ulTimeUncMs=%i][EstAcc=%i,"
        "AccMsk=%i]\n",
        Tf(good), n, hdop, static_cast<int>(m_ulTimeUncMs), static_cast<int>(estAcc),
        static_cast<int>(accuracy));

    // p means predicted ranges can be reported, r that measured ones must be, and a that
    // ephemerides suffice but no accepted position exists yet. While a holds, bGVM stays 0, so the
    // report waits for a fix, a time-out or the end of a period.
    const bool useAids = UseRangeAids();
    const bool p = m_bPosValid != 0 && useAids;
    const bool r = !useAids;
    const bool a = HasEnoughEph() && m_bPosValid == 0;
    const uint32_t elapsed = GetReqElapsedTimeMs();
    const bool mpd = m_ucMpd != 0;

    if (p && entries > 4 && !mpd && strong != 5) {
        bGVM = 1;
    } else if (request_->GetCtime() != 0) {
        // For requests with a nonzero Ctime, this bit of psf_ lets a set through without the
        // quality test, provided the table holds more than five satellites.
        const bool early = (psf_ & (1u << kEarlyMeasBit)) != 0 && entries > 5;
        bGVM = r && strong != 5 && (good || early) ? (a ? 0 : 1) : 0;
    } else {
        bGVM = r && good && !(strong == 5 && ng - weak <= 5) ? (a ? 0 : 1) : 0;
    }
    if (request_->GetCtime() != 0)
        TP_LOG(111, "PSF_EM = 0x%X\n", psf_ & (1u << kEarlyMeasBit));

    uint32_t eam = estAcc > 0xFFFFu ? 0xFFFFu : estAcc;
    TP_LOG(6,
        "<HdlrMeas>[PosV=%c][bGM=%c][bGVM=%c][MPD=%c][PerExp=%c][ToExp=%c][ElpTm=%lu/%lu][EAm=%i]"
        "[Tunc=%i][cnt A%i D%i H%d L%d]\n",
        r ? 'B' : Tf(m_bPosValid != 0), Tf(good), Tf(bGVM != 0), Tf(mpd), Tf(PerExp != 0),
        Tf(IsTimedOut()), static_cast<unsigned long>(elapsed),
        static_cast<unsigned long>(static_cast<int64_t>(request_->GetTimeout()) * 1000),
        static_cast<int>(eam), static_cast<int>(m_ulTimeUncMs), n, entries, strong, weak);

    // For longer requests that are still waiting, doubtful multipath, time or position replaces
    // the estimate with 0xFFFF, the value also used when no satellite has code lock. This changes
    // the accuracy written to the report, not the decision to send it.
    if (request_->GetTimeout() > 10 && request_->GetPeriod() <= 5000 && !IsTimedOut()
        && ((mpd && ng <= 5) || m_ulTimeUncMs > kTimeFrameSync || a)) {
        eam = 0xFFFFu;
    }
    // No report goes out on quality alone in the first five seconds. A time-out or an expired
    // period still passes the next test.
    if (elapsed <= 4999u)
        bGVM = 0;

    if (!IsTimedOut() && bGVM == 0 && PerExp == 0)
        return;
    if (TpLog::IsEnabled(6)) {
        TpLog::Printf(6, "RequestResponse ");
        request_->Print(6);
        TpLog::Printf(6, "\n");
    }
    // Without a callback reported_ stays 0, so a single-shot handler does not count as delivered
    // and ends by time-out or termination.
    if (!request_->HasMeasurementCallback())
        return;
    TpPeMeasReport report;
    GetMeas(msmt, &report, r);
    report.accuracy = static_cast<uint16_t>(eam);
    lastAccuracy_ = report.accuracy;
    request_->ReportMeasurement(&report);
    reported_ = 1;
    LogReport(report);
    TP_LOG(6, "MSAMEASHeader: %d, %d, %d, %d, %d\n", static_cast<int>(report.timeUncMs),
        static_cast<int>(report.towMs % kFourHoursMs), static_cast<int>(report.towMs),
        static_cast<int>(report.accuracy), static_cast<int>(report.count));
    for (uint32_t i = 0; i < report.count && i < TpPeMeasReport::kMaxEntries; ++i) {
        const TpPeMeasReport::Entry& e = report.entries[i];
        TP_LOG(6, "MSAMEAS: %d, %d, %d, %d, %d, %d, %d, %d\n", static_cast<int>(e.svIndex),
            static_cast<int>(e.cn0), static_cast<int>(e.doppler), static_cast<int>(e.wholeChips),
            static_cast<int>(e.fracChips), static_cast<int>(e.multipath),
            static_cast<int>(e.rmsIndex), static_cast<int>(e.reserved));
    }
}

// Fills the report with predicted entries, measured entries or none, and always with a time. The
// manager's precise time is the default; measured entries replace it with the handler's own. If
// predicted ranges were chosen but cannot be restarted, raw is false and the report goes out with
// no entries.
void TpPeRqHdlrMeas::GetMeas(const TpPeMsmtMgr& msmt, TpPeMeasReport* report, bool raw)
{
    const TpMeas& meas = msmt.GetCurrentMeas();
    const uint32_t lms = meas.timeLms;
    uint32_t w = 0;
    uint32_t u = 0xFFFFFFFFu;
    if (const TpPeTimeManager* time = msmt.GetTimeManager(); time != nullptr) {
        TpGpsTime gps;
        const uint32_t uncUs = time->LmsToPreciseGpsTime(lms, &gps, nullptr, nullptr);
        w = gps.towMs;
        u = uncUs / 1000u;
    }
    report->count = 0;

    const bool qaAllowed = m_ulTimeUncMs <= kTimeFrameSync
        || (request_->GetCtime() != 0 && Cn0Count() > 4) || (psf_ & (1u << kEarlyMeasBit)) != 0;
    TP_LOG(111, "TpPeRqHdlrMeas::GetMeas m_bPosValid = %s\n", m_bPosValid != 0 ? "true" : "false");

    // The level cross-correlations are judged against: the strongest GPS signal measured (a
    // record still searched for carries no power of its own, 0 dBm, which would push every
    // real satellite under the threshold).
    double strongest = -200.0;
    for (int i = 0; i < meas.Count(); ++i) {
        const TpMeasSv& sv = meas.sv[i];
        if (IsGps(sv.svId) && sv.flags.IsSet(TP_MEAS_CL) && sv.ss > strongest)
            strongest = sv.ss;
    }
    // With the strongest signal at -130 dBm, measured signals below -154 dBm are dropped as likely
    // cross-correlations. If no GPS satellite has lock the limit is -224 dBm.
    const double kick = strongest - kKickOutDb;

    if (m_bPosValid != 0 && UseRangeAids() && links_->RangeAidRestart(lms)) {
        AddPredictedEntries(report, kick);
    } else if (raw && qaAllowed) {
        // Carries the stored time forward to this measurement. The unsigned difference survives a
        // wrap of the millisecond counter, and the modulo handles the week end: 604799900 stored
        // at 1000 becomes 604800150 at 1250, hence 150.
        w = static_cast<uint32_t>(
            (static_cast<uint64_t>(m_ulTimeGpsTowMs) + (lms - m_ulTimeAsicLms)) % kWeekMs);
        u = m_ulTimeUncMs;
        AddMeasuredEntries(msmt, report, w, kick);
    }
    report->timeUncMs = u;
    report->towMod4hMs = w % kFourHoursMs;
    report->towMs = w;
}

void TpPeRqHdlrMeas::AddPredictedEntries(TpPeMeasReport* report, double kick)
{
    double estError = 0.0, hdop = 99.0;
    links_->KfGetErrorEstimate(&estError, &hdop);
    // The position error is divided by the dilution to get a range error: 30 m at 1.5 gives 20 m,
    // index 43. The floor of 0.8 keeps a tiny or zero dilution from inflating the result or
    // dividing by zero.
    const uint32_t rms = RmsIndex(estError / (hdop > 0.8 ? hdop : 0.8));
    const TpMeSatAidSet* aids = links_->RangeAidSet();
    if (aids == nullptr)
        return;
    for (int i = 0; i < TpMeSatAidSet::kMax; ++i) {
        if (report->count >= TpPeMeasReport::kMaxEntries)
            break;
        const TpMeSatAid& aid = aids->aid[i];
        uint8_t cn0 = 0;
        if (!IsGps(aid.svId) || !GetCn0(aid.svId, &cn0))
            continue;
        if (aid.source != 1 && aid.source != 3) // from an ephemeris or its prediction
            continue;
        if (cn0 < kick + kNoiseDensityDbm) {
            TP_LOG(6, "Cross Correlation SV(%d) kicked out\n", static_cast<int>(aid.svId));
            continue;
        }
        // The entry is written at the current count, which rises only once it is complete, so
        // skipped satellites leave no gaps.
        TpPeMeasReport::Entry& e = report->entries[report->count];
        e.svIndex = aid.svId - 1u;
        e.cn0 = cn0;
        e.doppler = static_cast<int32_t>(aid.doppler * kL1Hz * 5.0);
        // Only the part below a millisecond is reported: an offset of 72.5 ms leaves 0.5, which
        // becomes 511 chips and 512 parts.
        const double ms = std::fabs(aid.rxTimeOffsetS) * 1000.0;
        FracMsToChips(ms - std::floor(ms), &e.wholeChips, &e.fracChips);
        e.multipath = 0;
        e.rmsIndex = rms;
        ++report->count;
    }
}

void TpPeRqHdlrMeas::AddMeasuredEntries(
    const TpPeMsmtMgr& msmt, TpPeMeasReport* report, uint32_t w, double kick)
{
    TpUtlSet selected;
    MeasQa(selected, msmt);
    const TpUtlSet& held = msmt.GetHeldSet();
    for (TpUtlSetIter it(selected); !it.AtEnd(); it.Next()) {
        if (report->count >= TpPeMeasReport::kMaxEntries)
            break;
        const uint16_t id = static_cast<uint16_t>(it.Index());
        if (!IsGps(id))
            continue;
        // Uses the same rule as MeasQa, so the record reported is the one that was scored: the
        // held copy only when the satellite is missing from the current set.
        const bool isHeld = held.IsSet(id) && !msmt.GetMeasuredSet().IsSet(id);
        const TpMeasSv* sv = isHeld ? msmt.GetHeldMeas(id) : msmt.GetMeas(id, false);
        if (sv == nullptr || !sv->flags.IsSet(TP_MEAS_CL))
            continue;
        if (sv->ss < kick) {
            TP_LOG(6, "Cross Correlation SV(%d) kicked out\n", static_cast<int>(id));
            continue;
        }
        TP_LOG(6, isHeld ? "<GetMeasProp> PRN %02d\n" : "<GetMeasNoProp> PRN %02d\n",
            static_cast<int>(id));
        TpPeMeasReport::Entry& e = report->entries[report->count];
        e.svIndex = id - 1u;
        e.cn0 = TruncUnsigned(sv->ss + kNoiseDensityDbm - kCn0OffsetDb);
        e.doppler = static_cast<int32_t>(sv->dop * kL1Hz * 5.0);
        double x = sv->subMs;
        // The smoothed value is used unless it is unset, more than 500 ms older than the report
        // time, or from a held record. Otherwise the fraction comes from the range bias itself.
        if (sv->subMs == 0.0 || static_cast<double>(w) - sv->subMsTimeMs > kMaxSmoothAgeMs
            || isHeld) {
            const double ms = sv->rstBias * 1000.0;
            x = ms - std::floor(ms);
            TP_LOG(111, "m_dAccRngSubMs: Do not use avg value\n");
        } else {
            TP_LOG(111, "m_dAccRngSubMs: Use avg value\n");
        }
        // The fraction belongs to the transmit time, so its complement gives the code phase: x =
        // 0.25 leaves 0.75 ms, or 767.25 chips, written as 767 and 256. An x of 0 gives a full
        // millisecond, which folds to chip 0.
        FracMsToChips(1.0 - x, &e.wholeChips, &e.fracChips);
        e.rmsIndex = RmsIndex(sv->rstBiasErr * kLightSpeed);
        e.multipath = sv->refWord >= 1 && sv->refWord <= 3 ? sv->refWord : 0u;
        ++report->count;
    }
}

// Writes the report as a binary log record. The order and width of the fields form the record's
// layout, so a change here must be matched by whatever decodes it. The count is limited before it
// is written so that it agrees with the entries that follow.
void TpPeRqHdlrMeas::LogReport(const TpPeMeasReport& report, TpUtlSlogOutput* output)
{
    if (!TpUtlSlogCodec::IsWanted(output))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(14, 1);
    record.PutS32(static_cast<int32_t>(report.timeUncMs));
    record.PutU32(report.towMod4hMs);
    record.PutU32(report.towMs);
    record.PutU16(report.accuracy);
    const uint32_t count
        = report.count > TpPeMeasReport::kMaxEntries ? TpPeMeasReport::kMaxEntries : report.count;
    record.PutU8(static_cast<uint8_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const TpPeMeasReport::Entry& e = report.entries[i];
        record.PutU16(static_cast<uint16_t>(e.svIndex));
        record.PutU32(e.cn0);
        record.PutS32(e.doppler);
        record.PutU32(e.wholeChips);
        record.PutU32(e.fracChips);
        record.PutU8(static_cast<uint8_t>(e.multipath));
        record.PutU32(e.rmsIndex);
        record.PutU32(e.reserved);
    }
    record.WriteRecord(output);
}

// ---- single shot and periodic ----------------------------------------------------------

TpPeRqHdlrMeasSingleShot::TpPeRqHdlrMeasSingleShot(
    TpRequest* request, uint32_t nowLms, uint16_t id, const TpPeRqHdlrParts& parts)
    : TpPeRqHdlrMeas(request, nowLms, id, parts)
{ }

// An attempt that reports nothing leaves delivered_ at 0, so the next set is tried. After one
// report, later sets are ignored.
void TpPeRqHdlrMeasSingleShot::SetMsmt(TpPeMsmtMgr& msmt)
{
    if (delivered_ != 0)
        return;
    SetSIGMeasuement(msmt);
    if (Reported())
        delivered_ = 1;
}

void TpPeRqHdlrMeasSingleShot::Cleanup()
{
    // done_ makes sure the release is reported once, however often Cleanup is called.
    if (done_ == 0 && (delivered_ != 0 || IsTimedOut() || IsTerminated())) {
        done_ = 1;
        request_->ReportRelease();
    }
}

TpPeRqHdlrMeasPeriodic::TpPeRqHdlrMeasPeriodic(
    TpRequest* request, uint32_t nowLms, uint16_t id, const TpPeRqHdlrParts& parts)
    : TpPeRqHdlrMeas(request, nowLms, id, parts), lastOutputLms_(nowLms)
{ }

void TpPeRqHdlrMeasPeriodic::SetMsmt(TpPeMsmtMgr& msmt)
{
    bool due = false;
    const uint32_t now = GetNow();
    const uint32_t elapsed = GetReqElapsedTimeMs();
    const uint32_t period = request_->GetPeriod();
    if (!IsTerminated()) {
        // The first report is due one second early, later ones 300 ms early. With a period of 5000
        // ms that means from 4001 ms after the request, then from 4701 ms after the last output.
        // The unsigned subtraction stays correct when the millisecond counter wraps.
        due = firstOutput_ != 0 ? static_cast<uint64_t>(elapsed) + 1000u > period
                                : now + 300u - lastOutputLms_ > period;
    }
    TP_LOG(75,
        "<TpPeRqHdlrMeasPeriodic><GetCurrentTimeLms=%i><m_ulLastFixLms=%i>"
        "<GetReqElapsedTimeMs=%i><GetPeriodMs=%i> \n",
        static_cast<int>(now), static_cast<int>(lastOutputLms_), static_cast<int>(elapsed),
        static_cast<int>(period));
    // Must be set before SetSIGMeasuement, which reads PerExp to let a due report out whatever its
    // quality.
    PerExp = due ? 1 : 0;
    // Until the first output every set is evaluated, so a good one can be reported before the
    // period ends. Afterwards sets are used only when due.
    if (firstOutput_ == 0 && !due)
        return;
    SetSIGMeasuement(msmt);
    // A due period restarts the interval even if nothing was sent, for instance when the request
    // has no callback.
    if (Reported() || due) {
        lastOutputLms_ = now;
        firstOutput_ = 0;
    }
}

void TpPeRqHdlrMeasPeriodic::Cleanup()
{
    // Unlike the single-shot handler, a time-out does not end this one; termination or the end of
    // the duration does. The finish is reported before the release, and done_ keeps both to one
    // time.
    if (done_ == 0 && (IsTerminated() || IsDurationOver())) {
        done_ = 1;
        ReportFin();
        request_->ReportRelease();
    }
}
