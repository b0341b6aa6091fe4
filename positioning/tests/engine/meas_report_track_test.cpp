// The measurement report made from real measurements: the chip-control object tracks the
// simulated chip's sky in this process, every measurement set goes through the sub-millisecond
// smoothing step of a request bag holding a measurement request, and the report of the last
// set is checked against the simulator's truth at that set's time: code phase in chips (from the
// smoothed value), Doppler and C/N0 of every satellite in view, and the time of week.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeRqHdlrMeas.h"
#include "TpMem.h"
#include "TpPeManager.h"
#include "TpPeReqBag.h"
#include "TpRequest.h"
#include "TpSettings.h"
#include "track_sim_bench.h"

namespace {

constexpr double kC = 299792458.0;

TEST(MeasReportTrack, ReportOfTrackedSatellitesMatchesTheTruth)
{
    TpMemInit(); // the engine pools the request comes from
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_GE(visible.size(), 4u);
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    bench.Aid(visible);
    bench.Run(16000);
    ASSERT_GE(bench.pe.sets.size(), 10u);

    // A measurement request in the request bag: each set reaches the store and the bag's
    // smoothing step as the engine hands it over.
    TpSettings settings;
    TpPeReqBag bag(&settings);
    TpPeManager posMgr;
    const TpPeRqHdlrParts parts{&posMgr, nullptr};
    TpRequest* request
        = TpRequest::CreateMeasSingleShot(60, 50, 0, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, request);
    ASSERT_EQ(1, bag.AddNewRequest(request, 0, parts, nullptr, nullptr));
    TpPeOscModel osc;
    TpPeMsmtMgr msmt(nullptr, &osc);
    for (const TpMeas& set : bench.pe.sets) {
        msmt.CurrentDoppler(set, 24);
        bag.OnMeas(msmt);
    }

    // The handler's time: the scenario's time of week at chip millisecond 0, known to 1 ms.
    TpPeRqHdlrMeas handler;
    handler.m_ulTimeUncMs = 1;
    handler.m_ulTimeGpsTowMs = static_cast<uint32_t>(std::llround(bench.scenario.gpsTowS * 1000.0));
    handler.m_ulTimeAsicLms = 0;
    TpPeMeasReport report;
    handler.GetMeas(msmt, &report, true);

    const uint32_t lms = msmt.GetCurrentMeas().timeLms;
    EXPECT_EQ(handler.m_ulTimeGpsTowMs + lms, report.towMs);
    EXPECT_EQ(report.towMs % 14400000u, report.towMod4hMs);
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
        double err = std::remainder(chips - trueChips, 1023.0);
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
        const TpMeasSv* sv = msmt.GetMeas(static_cast<uint16_t>(prn), false);
        ASSERT_NE(nullptr, sv);
        printf("  smoothed %d times, value %.6f, %.1f ms old\n", sv->smoothCount, sv->subMs,
            report.towMs - sv->subMsTimeMs);
        // A steadily tracked satellite (also in the hold-over) is reported from its smoothed
        // value, so the truth above checks the smoother.
        EXPECT_GT(sv->smoothCount, 10) << "PRN " << prn;
        uint32_t whole = 0, frac = 0;
        TpPeRqHdlrMeas::FracMsToChips(1.0 - sv->subMs, &whole, &frac);
        EXPECT_EQ(whole, e.wholeChips) << "PRN " << prn;
        EXPECT_EQ(frac, e.fracChips) << "PRN " << prn;
        EXPECT_LE(e.multipath, 3u);
    }
    for (int prn : visible)
        EXPECT_TRUE(reported[prn]) << "PRN " << prn << " missing from the report";
    bag.TerminateAll();
    bag.CleanupPass();
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

} // namespace
