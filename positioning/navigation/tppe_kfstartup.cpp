// Start classification and the initial data analysis of the position manager: what the engine
// knew when it started (time, oscillator, position, orbits by source), and after the first fix
// how far each of those was from the fix, written to the log once.
#include <cmath>
#include <cstdio>
#include <string>

#include "TpLog.h"
#include "TpPeTimeManager.h"
#include "tppe_kf.h"

namespace {

constexpr double kLight = 299792458.0;
constexpr double kWeekS = 604800.0;
// Clock drift state (m/s) to ppb and to s/s.
constexpr double kDriftToPpb = 3.33564095198152;
constexpr double kDriftToSs = 3.33564095198152e-9;
constexpr uint32_t kTimeUncLimitUs = 60000000u;

const char* const kClassNames[4] = {"Cold", "WarmWithAsst", "Warm", "Hot"};
const char* const kAnalysisNames[4] = {"Hot", "WarmWithOrbits", "Warm", "Cold"};

char Flag(bool b) { return b ? 'T' : 'F'; }

// One column of an age row: "   -- " without data, else the value in six characters.
void AppendAge(std::string* row, bool has, float value)
{
    char cell[32];
    if (has)
        std::snprintf(cell, sizeof cell, "%+5.1f ", static_cast<double>(value));
    else
        std::snprintf(cell, sizeof cell, "   -- ");
    *row += cell;
}

} // namespace

void TpPeKF::ClassifyStartup()
{
    const uint32_t unc
        = timeMgr_ != nullptr ? timeMgr_->GetUncertaintyUs() : TpPeTimeManager::kUnknown;
    const bool tim = unc != TpPeTimeManager::kUnknown && unc < kTimeUncLimitUs;
    if (!tim && unc != TpPeTimeManager::kUnknown)
        TP_LOG(6, "TPL_Startup timeUnc %u\n", unc);
    double oscOffset = 0.0, oscUnc = 0.0;
    const bool oscHeld = sat_ != nullptr && sat_->GetOscOffset(&oscOffset, &oscUnc);
    const bool osc = oscHeld && oscUnc * 1e9 < 1000.0;
    if (!osc && oscHeld)
        TP_LOG(6, "TPL_Startup oscUnc %f\n", oscUnc * 1e9);
    const bool pos = initPosCount_ > 0;
    TpUtlSet eph, aeph, pqy;
    if (sat_ != nullptr)
        sat_->GetOrbitSetsBySource(&eph, &aeph, &pqy);
    const TpUtlSet cbee; // no extended-ephemeris (CBEE) source feeds this engine
    const bool hasEph = eph.Count() > 3, hasAeph = aeph.Count() > 3, hasPqy = pqy.Count() > 3;
    const bool hasCbee = cbee.Count() > 3;
    if (!(tim && osc && pos))
        startupType_ = 0;
    else if (hasEph)
        startupType_ = 3;
    else if (hasCbee || hasAeph || hasPqy)
        startupType_ = 1;
    else
        startupType_ = 2;
    TP_LOG(6,
        "    TPL_Startup Type: %s,Tim[%c],Osc[%c],Pos[%c],Eph[%c],Cbee[%c],Pqy[%c],AEph[%c]\n",
        kClassNames[startupType_], Flag(tim), Flag(osc), Flag(pos), Flag(hasEph), Flag(hasCbee),
        Flag(hasPqy), Flag(hasAeph));
}

void TpPeKF::LogInitialDataAnalysis(const TpPeKfPosition& fix)
{
    if (ttffMs_ == 0)
        ttffMs_ = TpLog::ReadClockMs();
    if (firstFixSeen_ == 0 || idaDone_ != 0)
        return;
    TpGpsTime now;
    double fineMs = 0.0, totalUnc = 0.0;
    if (timeMgr_ != nullptr)
        (void)timeMgr_->LmsToPreciseGpsTime(
            fix.lms, &now, &fineMs, &totalUnc); // 0xFFFFFFFF: unknown, logged as it stands
    double tow = now.towMs * 0.001 + now.us * 1e-6 + now.ns * 1e-9;
    const double drift = st_.sol.drift;
    TP_LOG(6, "TpPeManager::Initial data analysis  v1.0\n");
    TP_LOG(6, "    TTFF: %lu\n", static_cast<unsigned long>(ttffMs_));
    TP_LOG(6, "    Current:  LMS:%lu GPS:%d %.9f Unc:%.9f(s) Drift:%.3f(s/s) Unc: %.1f(ppb)\n",
        static_cast<unsigned long>(fix.lms), static_cast<int>(now.week), tow, drift / kLight,
        drift * kDriftToPpb, st_.sol.driftSigma / kLight * 1e9);

    // Initial time: the time the engine started from (the stored time it woke with).
    bool timeGood = false;
    const TpPeTimeManager::SleepSnapshot* woke
        = timeMgr_ != nullptr ? &timeMgr_->GetSleepSnapshot() : nullptr;
    if (woke != nullptr && woke->valid) {
        const double elapsed = static_cast<double>(fix.lms - woke->lms) * 0.001;
        const double since = tow - elapsed * (1.0 - drift * kDriftToSs);
        if (since < 0.0)
            tow += kWeekS;
        double err = woke->towMs * 0.001 - (since < 0.0 ? since + kWeekS : since);
        while (err > kWeekS / 2)
            err -= kWeekS;
        while (err <= -kWeekS / 2)
            err += kWeekS;
        timeGood = woke->uncertaintyUs < kTimeUncLimitUs;
        TP_LOG(6, "    Init Time:  Sleep Time:%d(s) Err:%.9f(s) Init Unc:%.6f(s)\n",
            static_cast<int>(woke->sleepSeconds), err, woke->uncertaintyUs * 1e-6);
    } else {
        TP_LOG(6, "    Init Time:  was not available\n");
    }

    // Initial frequency: the oscillator values the NV image held.
    bool freqGood = false;
    int16_t nvOff = 0, nvUnc = 0;
    uint16_t nvWeek = 0;
    uint32_t nvTowMs = 0;
    if (sat_ != nullptr && sat_->GetOscNvCopy(&nvOff, &nvUnc, &nvWeek, &nvTowMs)) {
        freqGood = nvUnc < 1000;
        const double age
            = (static_cast<double>(now.week) - nvWeek) * kWeekS + tow - nvTowMs * 0.001;
        const double err = nvOff - drift / kLight * 1e9;
        TP_LOG(6, "    Init Freq:  Age:%.1f(s) Err:%.3f(ppb) Init Unc:%d(ppb)\n", age, err,
            static_cast<int>(nvUnc));
    } else {
        TP_LOG(6, "    Init Freq:  was not available\n");
    }

    // Initial position: the last start position handed in.
    const TpPeKfStartPos& initPos_ = givenInitPos_;
    bool posGood = false;
    if (initPosCount_ > 0) {
        TpNed d;
        TpGeoDelta(d, TpLla{fix.lat, fix.lon, fix.hgt},
            TpLla{initPos_.lat, initPos_.lon, initPos_.hgt}, false);
        const double horz = std::sqrt(d.e * d.e + d.n * d.n);
        posGood = horz < 100000.0;
        TP_LOG(6, "    Init Position:  Age:%d(s)   NumAssists:%d\n",
            static_cast<int>((fix.lms - initPos_.lms) / 1000u), static_cast<int>(initPosCount_));
        TP_LOG(6, "        HorzErr:%.1f(m) HorzUnc:%.0f(m) PosSrc:%d\n", horz,
            static_cast<double>(initPos_.sigma), static_cast<int>(initPos_.source));
        // One accuracy is kept with a start position: it stands for the vertical ones too.
        TP_LOG(6, "        VertErr:%.1f(m) VertUnc:%.0f(m) RawVertUnc:%.0f(m) Src:%d\n",
            fix.hgt - initPos_.hgt, static_cast<double>(initPos_.sigma),
            static_cast<double>(initPos_.sigma), static_cast<int>(initPos_.source));
    } else {
        TP_LOG(6, "    Init Position:  was not available\n");
    }

    // Orbit sources of the visible satellites.
    TP_LOG(6, "    Init SV Orbital Data:\n");
    uint16_t ids[kSvCount];
    int16_t elevations[kSvCount];
    int listed = 0;
    if (rangeAids_ != nullptr) {
        int cursor = 0;
        for (TpPeRangeAid* a = rangeAids_->BeginIter(&cursor); a != nullptr && listed < kSvCount;
             a = rangeAids_->NextIter(&cursor)) {
            ids[listed] = a->svId;
            elevations[listed++] = a->elevation;
        }
    }
    TpUtlSet eph, aeph, pqy;
    if (sat_ != nullptr)
        sat_->GetOrbitSetsBySource(&eph, &aeph, &pqy);
    const double gpsSeconds = static_cast<double>(now.week) * kWeekS + std::floor(tow);
    std::string idRow, elRow, bcastRow, pqyRow, cbeeRow;
    int c = 0, p = 0, r = 0;
    for (int i = 0; i < listed; ++i) {
        if (elevations[i] < 1)
            continue;
        char cell[32];
        std::snprintf(cell, sizeof cell, "%5d ", static_cast<int>(ids[i]));
        idRow += cell;
        std::snprintf(cell, sizeof cell, "%5d ", static_cast<int>(elevations[i]));
        elRow += cell;
        int32_t ageS = 0;
        const bool bcast = sat_ != nullptr && sat_->GetEphAgeS(ids[i], fix.lms, &ageS);
        AppendAge(&bcastRow, bcast, static_cast<float>(ageS) / 3600.0f);
        c += bcast ? 1 : 0;
        uint32_t fileS = 0;
        const bool predicted
            = pqy.IsSet(ids[i]) && sat_ != nullptr && sat_->GetPqyFileTimeS(ids[i], &fileS);
        const float pqyDays
            = static_cast<float>(static_cast<int64_t>(std::fabs(fileS - gpsSeconds))) / 86400.0f;
        AppendAge(&pqyRow, predicted, pqyDays);
        p += predicted ? 1 : 0;
        AppendAge(&cbeeRow, false, 0.0f); // no CBEE source: r stays 0
    }
    TP_LOG(6, "              Visible SvIds: %s\n", idRow.c_str());
    TP_LOG(6, "                  Elev(deg): %s\n", elRow.c_str());
    TP_LOG(6, "     Broadcast Eph Age(hrs): %s\n", bcastRow.c_str());
    TP_LOG(6, "              PQY Age(days): %s\n", pqyRow.c_str());
    TP_LOG(6, "             CBEE Age(days): %s\n", cbeeRow.c_str());

    int type = 2;
    if (!(timeGood && freqGood && posGood))
        type = 3;
    else if (c >= 4)
        type = 0;
    else if (r >= 4 || p >= 4)
        type = 1;
    TP_LOG(6, "    Startup Type: %s\n", kAnalysisNames[type]);
    TP_LOG(6, "TpPeManager::End Initial data analysis\n");
    TP_LOG(5, "---SMART_LOGGING---<%s>---|%d|\n", kAnalysisNames[type],
        static_cast<int>(ttffMs_ / 1000u));
    idaDone_ = 1;
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpPeKF::LogCbeeUse(uint32_t /*t*/)
{
    // The CBEE source supplies no satellites: the used set stays empty and its checks find no
    // data, so nothing is reported.
    if (cbeeUsed_.Any()) {
        TP_LOG(103, "<SKFNAV> CBEE Used SvIds: ");
        cbeeUsed_.Print(103);
        TP_LOG(103, "\n");
    }
}
