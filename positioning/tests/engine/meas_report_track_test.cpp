// Measurement requests answered from real measurements: the chip-control object tracks the
// simulated chip's sky in this process, and every measurement set goes, as the engine hands it
// over, through a request bag holding a single and a periodic measurement request (the bag's
// sub-millisecond smoothing, then each handler's own time of week and report decision). The
// reports are checked against the simulator's truth at their set's time: time of week within the
// uncertainty the report states, code phase in chips (from the smoothed value), Doppler and C/N0
// of every satellite in view, and the quality fields (time uncertainty, accuracy) as the
// handler's rules give them for the satellites it was handed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "TpMem.h"
#include "TpPeManager.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeReqBag.h"
#include "TpPeRqHdlrMeas.h"
#include "TpPeTimeManager.h"
#include "TpRequest.h"
#include "TpSettings.h"
#include "track_sim_bench.h"

namespace {

constexpr double kC = 299792458.0;

struct Delivered {
    TpPeMeasReport report;
    uint32_t lms = 0;      // chip millisecond of the set
    uint32_t engineMs = 0; // engine clock at delivery
};
std::map<const TpRequest*, std::vector<Delivered>>* g_reports = nullptr;
uint32_t g_lms = 0;

void OnReport(TpRequest* request, const TpPeMeasReport* report)
{
    ASSERT_NE(nullptr, report);
    (*g_reports)[request].push_back({*report, g_lms, TpLog::GetTimeMs()});
}

// The estimated accuracy the handler's rule gives a set: pseudo-HDOP by satellite count times
// the RMS of the whole-metre received-time errors.
uint32_t ExpectedAccuracy(const TpMeas& set)
{
    const int n = set.Count();
    const int h = n <= 2 ? 100 : n <= 4 ? 20 : n == 5 ? 4 : n <= 7 ? 2 : 1;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double m = std::floor(set.sv[i].rstBiasErr * kC);
        sum += m * m;
    }
    return static_cast<uint32_t>(h * std::sqrt(sum / n));
}

// A report satellite by satellite against the simulator's truth at its set's time.
void CheckAgainstTruth(TrackSimBench& bench, const Delivered& d, const TpMeas& set,
    const std::vector<int>& visible, bool smoothed)
{
    const TpPeMeasReport& report = d.report;
    const uint32_t lms = d.lms;
    ASSERT_EQ(lms, set.timeLms);
    EXPECT_EQ(12u, report.timeUncMs);
    ASSERT_GE(report.count, 4u);
    std::map<int, bool> reported;
    for (uint32_t i = 0; i < report.count; ++i) {
        const TpPeMeasReport::Entry& e = report.entries[i];
        const int prn = static_cast<int>(e.svIndex) + 1;
        reported[prn] = true;
        const TpChipSatTruth truth = bench.chip->TruthAtChipMs(prn, lms);
        ASSERT_TRUE(truth.visible) << "PRN " << prn;
        // Code phase: the chips still to come in the millisecond the signal was sent in.
        const double sentMs = (bench.scenario.gpsTowS + lms / 1000.0 - truth.pseudorangeS) * 1e3;
        const double trueChips = std::fmod((1.0 - (sentMs - std::floor(sentMs))) * 1023.0, 1023.0);
        const double chips = e.wholeChips + e.fracChips / 1024.0;
        const double err = std::remainder(chips - trueChips, 1023.0);
        const double dopplerHz = e.doppler * 0.2;
        const double trueDopplerHz = truth.doppler * TpPeRqHdlrMeas::kL1Hz;
        printf("PRN %02d: chips %8.3f (truth %8.3f, %+.2f m), Doppler %9.1f Hz (truth %9.1f), "
               "C/N0 %u + 4 dB-Hz (truth %.1f), RMS index %u\n",
            prn, chips, trueChips, err / 1023.0 * 1e-3 * kC, dopplerHz, trueDopplerHz, e.cn0,
            truth.signalDbm + 174.0, e.rmsIndex);
        EXPECT_LT(std::fabs(err), 0.02) << "PRN " << prn; // 0.02 chip is about 6 m
        EXPECT_LT(std::fabs(dopplerHz - trueDopplerHz), 5.0) << "PRN " << prn;
        // The engine caps the strength it reads above -129.5 dBm.
        if (truth.signalDbm < -130.0)
            EXPECT_NEAR(truth.signalDbm + 174.0 - 4.0, e.cn0, 1.5) << "PRN " << prn;
        const TpMeasSv* sv = nullptr;
        for (int k = 0; k < set.Count(); ++k) {
            if (set.sv[k].svId == prn)
                sv = &set.sv[k];
        }
        ASSERT_NE(nullptr, sv) << "PRN " << prn;
        EXPECT_EQ(TpPeRqHdlrMeas::RmsIndex(sv->rstBiasErr * kC), e.rmsIndex) << "PRN " << prn;
        EXPECT_LE(e.multipath, 3u);
        if (!smoothed)
            continue;
        // A steadily tracked satellite is reported from its smoothed value, so the truth above
        // checks the smoother.
        printf("  smoothed %d times, value %.6f, %.1f ms old\n", sv->smoothCount, sv->subMs,
            report.towMs - sv->subMsTimeMs);
        EXPECT_GE(sv->smoothCount, 4) << "PRN " << prn;
        uint32_t whole = 0, frac = 0;
        TpPeRqHdlrMeas::FracMsToChips(1.0 - sv->subMs, &whole, &frac);
        EXPECT_EQ(whole, e.wholeChips) << "PRN " << prn;
        EXPECT_EQ(frac, e.fracChips) << "PRN " << prn;
    }
    for (int prn : visible)
        EXPECT_TRUE(reported[prn]) << "PRN " << prn << " missing from the report";
}

TEST(MeasReportTrack, MeasurementRequestsAreAnsweredWithTheTruth)
{
    TpMemInit(); // the engine pools the requests come from
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_GE(visible.size(), 5u);
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    bench.Aid(visible);

    // The engine's time: the scenario's, 1.5 s off and known to 2 s.
    TpPeTimeManager time(nullptr, 0);
    const uint32_t lms0 = bench.log.sink.ms - bench.chipOriginMs;
    const uint32_t trueTow0
        = static_cast<uint32_t>(std::llround(bench.scenario.gpsTowS * 1000.0)) + lms0;
    time.InitializeWithGpsTime(
        lms0, static_cast<uint16_t>(bench.scenario.gpsWeek), trueTow0 + 1500, 2000000);

    TpSettings settings;
    TpPeReqBag bag(&settings);
    TpPeManager posMgr;
    TpPeRqHdlrParts parts;
    parts.posMgr = &posMgr;
    parts.timeMgr = &time;
    TpRequest* single
        = TpRequest::CreateMeasSingleShot(60, 50, 0, nullptr, OnReport, nullptr, nullptr, 0);
    TpRequest* periodic
        = TpRequest::CreateMeasPeriodic(2000, 50, 0, nullptr, OnReport, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, single);
    ASSERT_NE(nullptr, periodic);
    const uint32_t startMs = TpLog::GetTimeMs();
    for (TpRequest* r : {single, periodic}) {
        r->SetStartTime(startMs);
        ASSERT_EQ(1, bag.AddNewRequest(r, lms0, parts, nullptr, nullptr));
    }
    std::map<const TpRequest*, std::vector<Delivered>> reports;
    g_reports = &reports;

    TpPeOscModel osc;
    TpPeMsmtMgr msmt(&time, &osc);
    size_t fed = 0;
    bool singleLeft = false;
    TpMeas singleSet;
    bench.Run(16000, [&] {
        while (fed < bench.pe.sets.size()) {
            const TpMeas& set = bench.pe.sets[fed++];
            const bool hadSingle = bag.HasType(TP_REQ_MEAS_SINGLE_SHOT);
            g_lms = set.timeLms;
            bag.OnTick(set.timeLms);
            msmt.CurrentDoppler(set, 24);
            bag.OnMeas(msmt);
            if (reports[single].size() == 1 && singleSet.timeLms == 0)
                singleSet = msmt.GetCurrentMeas();
            (void)bag.CleanupPass();
            if (hadSingle && !bag.HasType(TP_REQ_MEAS_SINGLE_SHOT))
                singleLeft = true;
        }
    });
    g_reports = nullptr;
    ASSERT_GE(fed, 10u);

    // The single measurement answered once, when the time was confirmed by frame-synchronised
    // ranges and the set good enough for 50 m, no sooner than 5 s in; then it left the bag.
    ASSERT_EQ(1u, reports[single].size());
    EXPECT_TRUE(singleLeft);
    const Delivered& first = reports[single][0];
    EXPECT_EQ(12u, first.report.timeUncMs);
    EXPECT_GE(first.engineMs - startMs, 5000u);
    EXPECT_GE(first.report.count, 4u);
    EXPECT_EQ(ExpectedAccuracy(singleSet), first.report.accuracy);
    EXPECT_LE(first.report.accuracy, 50u);

    // The periodic request: the first report one second before its period, then one a period.
    const std::vector<Delivered>& series = reports[periodic];
    ASSERT_GE(series.size(), 6u);
    for (size_t i = 1; i < series.size(); ++i)
        EXPECT_NEAR(2000.0, static_cast<double>(series[i].lms - series[i - 1].lms), 300.0) << i;

    // Every report's time of week is within its stated uncertainty of the truth.
    for (const auto& [request, list] : reports) {
        for (const Delivered& d : list) {
            const uint32_t truth
                = static_cast<uint32_t>(std::llround(bench.scenario.gpsTowS * 1000.0)) + d.lms;
            if (d.report.timeUncMs <= 13) {
                EXPECT_LE(std::abs(static_cast<int64_t>(d.report.towMs) - truth),
                    static_cast<int64_t>(d.report.timeUncMs))
                    << "report at " << d.lms;
            }
            EXPECT_EQ(d.report.towMs % 14400000u, d.report.towMod4hMs);
        }
    }

    // The single report from the smoothed values of its set, the last periodic one (the bag no
    // longer smooths once the single measurement left) from the raw received times.
    CheckAgainstTruth(bench, first, singleSet, visible, true);
    const Delivered& last = series.back();
    ASSERT_EQ(last.lms, msmt.GetCurrentMeas().timeLms);
    CheckAgainstTruth(bench, last, msmt.GetCurrentMeas(), visible, false);
    bag.TerminateAll();
    (void)bag.CleanupPass();
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

} // namespace
