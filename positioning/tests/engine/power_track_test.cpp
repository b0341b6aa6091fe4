// The chip's duty cycle from the acquisition manager's power estimate to the power-mode
// manager: a tracking run's measurement sets carry the sleep, run and measurement counts, the
// engine's power-mode byte of each set is a code the manager knows, and power save on the
// chip shows up as the chip saving power.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "TpPePmm.h"
#include "TpPosEng.h"
#include "track_sim_bench.h"

namespace {

// Each set's power-mode byte to the manager, with every log line kept.
std::string FeedSets(TrackSimBench& bench, TpPePmm& pmm, size_t from, std::vector<int>* codes)
{
    bench.log.log.SetPriorityMask(0xFF);
    bench.log.log.SetFacilityMask(0xFFFFFFFFu);
    bench.log.sink.lines.clear();
    for (size_t i = from; i < bench.pe.sets.size(); ++i) {
        const uint8_t code = TpPosEng::PowerModeOf(bench.pe.sets[i]);
        codes->push_back(code);
        pmm.OnNewMeas(code);
    }
    return bench.log.sink.Joined();
}

} // namespace

TEST(PowerCounts, TrackingAtFullPowerThenInPowerSave)
{
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    bench.Aid(visible);
    bench.Run(12000);
    ASSERT_GE(bench.pe.sets.size(), 5u);

    // Full power at a 1000 ms interval: no sleep, the whole interval running and measuring.
    bool withSatellites = false;
    for (const TpMeas& set : bench.pe.sets) {
        EXPECT_EQ(set.Header(TP_MEAS_HDR_SLEEP), 0) << set.timeLms;
        EXPECT_EQ(set.Header(TP_MEAS_HDR_RUN), 1000) << set.timeLms;
        EXPECT_EQ(set.Header(TP_MEAS_HDR_MEAS), 1000) << set.timeLms;
        withSatellites = withSatellites || set.Count() > 0;
    }
    EXPECT_TRUE(withSatellites);

    TpHsmEventPump pmmPump;
    TpPePmm pmm(6, &pmmPump, nullptr, false, true);
    std::vector<int> codes;
    const std::string fullLog = FeedSets(bench, pmm, 0, &codes);
    EXPECT_EQ(fullLog.find("STRANGE"), std::string::npos) << fullLog;
    for (int c : codes)
        EXPECT_TRUE(c == 12 || c == 13) << c;
    EXPECT_EQ(codes.back(), 13); // satellites tracked
    EXPECT_FALSE(pmm.IsChipInSave());

    // Power save: the chip sleeps for what the on time leaves of the interval.
    // The measurement engine's power management enters power save with the position engine's
    // consent once seven strong satellites are tracked, confirmed over 6 s (the 90 s run-time
    // hold-off is switched off here).
    TpMeAsicCfg& cfg = bench.ctrl->Cfg();
    cfg.m_bPmmHysteresis = 0;
    const uint16_t onMs = cfg.m_usOnTimes[0] < 1000 ? cfg.m_usOnTimes[0] : 1000;
    ASSERT_LT(onMs, 1000) << "the radio's on time must leave the chip some sleep";
    ASSERT_GE(visible.size(), 7u);
    bench.log.log.SetPriorityMask(0x01);
    bench.log.log.SetFacilityMask(0x1);
    bench.ctrl->SetPowerState(1);
    bench.Run(5000);
    EXPECT_FALSE(bench.ctrl->AcqMgr().IsPowerSave()) << "entry is confirmed over 6 s";
    for (int step = 0; step < 30 && !bench.ctrl->AcqMgr().IsPowerSave(); ++step)
        bench.Run(100);
    ASSERT_TRUE(bench.ctrl->AcqMgr().IsPowerSave());
    const size_t before = bench.pe.sets.size();
    bench.Run(1100);
    ASSERT_GT(bench.pe.sets.size(), before);
    const TpMeas& last = bench.pe.sets.back();
    EXPECT_EQ(last.Header(TP_MEAS_HDR_SLEEP), 1000 - onMs);
    EXPECT_EQ(last.Header(TP_MEAS_HDR_RUN), onMs);
    EXPECT_EQ(last.Header(TP_MEAS_HDR_MEAS), onMs);

    codes.clear();
    const std::string saveLog = FeedSets(bench, pmm, before, &codes);
    EXPECT_EQ(saveLog.find("STRANGE"), std::string::npos) << saveLog;
    EXPECT_TRUE(codes.back() == 14 || codes.back() == 15) << codes.back();
    EXPECT_TRUE(pmm.IsChipInSave());
    EXPECT_NE(saveLog.find("Save power 1"), std::string::npos) << saveLog;

    // Discrete tracking on the chip: each channel runs one burst of the on time a second and
    // sleeps between; every set of the next 20 s still carries the seven satellites, their
    // strength and Doppler against the chip's truth.
    (void)bench.chip->TakeRecord();
    const size_t reportsBefore = bench.chip->GetTrackReports().size();
    const size_t from = bench.pe.sets.size();
    bench.Run(20000);
    ASSERT_GE(bench.pe.sets.size(), from + 19);
    ASSERT_TRUE(bench.ctrl->AcqMgr().IsPowerSave());
    double worstDb = 0.0, worstPpb = 0.0;
    for (size_t k = from; k < bench.pe.sets.size(); ++k) {
        const TpMeas& set = bench.pe.sets[k];
        EXPECT_EQ(set.Header(TP_MEAS_HDR_SLEEP), 1000 - onMs) << set.timeLms;
        int measured = 0;
        for (int i = 0; i < set.Count(); ++i) {
            const TpMeasSv& sv = set.sv[i];
            if (!sv.IsUsable())
                continue;
            ++measured;
            const TpChipSatTruth truth = bench.chip->TruthAtChipMs(sv.svId, set.timeLms);
            worstDb = std::max(worstDb, std::fabs(sv.ss - truth.signalDbm));
            worstPpb = std::max(worstPpb, std::fabs(sv.dop - truth.doppler) * 1e9);
        }
        EXPECT_EQ(measured, 7) << set.timeLms;
    }
    EXPECT_LT(worstDb, 1.0);
    EXPECT_LT(worstPpb, 5.0);
    // The chip ran bursts, no continuous tracking reports.
    int bursts = 0;
    for (const std::string& line : bench.chip->TakeRecord())
        bursts += line.rfind("pmm ", 0) == 0 ? 1 : 0;
    EXPECT_GT(bursts, 0);
    EXPECT_EQ(bench.chip->GetTrackReports().size(), reportsBefore);
    printf("power save: %zu sets, strength within %.2f dB, Doppler within %.2f ppb of the truth\n",
        bench.pe.sets.size() - from, worstDb, worstPpb);
}
