#include "TpPeRqHdlrMeas.h"

#include <cmath>
#include <cstdlib>

#include "TpGpsTime.h"
#include "TpLog.h"
#include "TpMeas.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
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

// Float to unsigned without the undefined conversion of a negative value.
uint32_t TruncUnsigned(double v) { return v <= 0.0 ? 0u : static_cast<uint32_t>(v); }

} // namespace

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
    if (s < -154.0)
        vlss = 1;
    if (!ep && s < -146.0 && v >= 1.4e-8)
        lssM1 = 1.0 + std::fabs(s) / 1000.0;
    if (ep && InEdgeWindow(t) && s < -146.0)
        lssTrk = 1;
    if (!ep && s >= -146.0 && v >= 1.4e-8)
        hssM1 = 1;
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

int TpPeRqHdlrMeas::CompareQa(const void* a, const void* b)
{
    const double x = static_cast<const QaCandidate*>(a)->score;
    const double y = static_cast<const QaCandidate*>(b)->score;
    return x > y ? 1 : (x < y ? -1 : 0);
}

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
        if (out.Count() >= kQaGoodCount && list[i].score >= kQaWeakScore) {
            TP_LOG(111, "<HdlrMeas::MeasQa><Exit=8>\n");
            break;
        }
        out.Set(list[i].svId);
    }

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

void TpPeRqHdlrMeas::FracMsToChips(double f, uint32_t* whole, uint32_t* frac)
{
    const double ch = f * 1023.0;
    double w = std::floor(ch);
    double fr = std::round((ch - w) * 1024.0); // half away from zero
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

void TpPeRqHdlrMeas::GetMeas(const TpPeMsmtMgr& msmt, TpPeMeasReport* report, bool raw) const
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

    const bool qaAllowed = m_ulTimeUncMs <= 13 || (m_bCtime && m_ulCn0Count > 4)
        || (m_ulPsf & (1u << kEarlyMeasBit)) != 0;
    TP_LOG(111, "TpPeRqHdlrMeas::GetMeas m_bPosValid = %s\n", m_bPosValid ? "true" : "false");

    double strongest = -200.0;
    for (int i = 0; i < meas.Count(); ++i) {
        if (IsGps(meas.sv[i].svId) && meas.sv[i].ss > strongest)
            strongest = meas.sv[i].ss;
    }
    const double kick = strongest - kKickOutDb;

    if (raw && qaAllowed) {
        w = static_cast<uint32_t>(
            (static_cast<uint64_t>(m_ulTimeGpsTowMs) + (lms - m_ulTimeAsicLms)) % kWeekMs);
        u = m_ulTimeUncMs;
        TpUtlSet selected;
        MeasQa(selected, msmt);
        const TpUtlSet& held = msmt.GetHeldSet();
        for (TpUtlSetIter it(selected); !it.AtEnd(); it.Next()) {
            if (report->count >= TpPeMeasReport::kMaxEntries)
                break;
            const uint16_t id = static_cast<uint16_t>(it.Index());
            if (!IsGps(id))
                continue;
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
            if (sv->subMs == 0.0 || static_cast<double>(w) - sv->subMsTimeMs > kMaxSmoothAgeMs
                || isHeld) {
                const double ms = sv->rstBias * 1000.0;
                x = ms - std::floor(ms);
                TP_LOG(111, "m_dAccRngSubMs: Do not use avg value\n");
            } else {
                TP_LOG(111, "m_dAccRngSubMs: Use avg value\n");
            }
            FracMsToChips(1.0 - x, &e.wholeChips, &e.fracChips);
            e.rmsIndex = RmsIndex(sv->rstBiasErr * kLightSpeed);
            e.multipath = sv->refWord >= 1 && sv->refWord <= 3 ? sv->refWord : 0u;
            ++report->count;
        }
    }
    report->timeUncMs = u;
    report->towMod4hMs = w % kFourHoursMs;
    report->towMs = w;
}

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
