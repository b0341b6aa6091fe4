// The chip falls silent in the middle of tracking and comes back: the measurement engine
// reports the communication breakdown once, the position engine rebuilds it (as its component
// reload does after a breakdown), the new engine starts the chip again from its reset request
// (its time is initialised anew) and tracks the same satellites on the true time.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "track_sim_bench.h"

namespace {

constexpr double kC = 299792458.0;

// Framework time passes without a byte either way: the chip hears nothing and says nothing.
void Silence(TrackSimBench& bench, uint32_t ms, uint32_t* breakdownAtMs)
{
    const uint32_t end = bench.log.sink.ms + ms;
    while (bench.log.sink.ms < end) {
        ++bench.log.sink.ms;
        TpLog::ReadClockMs();
        bench.pe.toChip.clear();
        const int before = bench.pe.breakdowns;
        bench.pump.Run();
        if (bench.pe.breakdowns != before && *breakdownAtMs == 0)
            *breakdownAtMs = bench.log.sink.ms;
    }
}

TEST(ChipRestart, AfterSilenceTheRebuiltEngineStartsTheChipAgainAndTracks)
{
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_GE(visible.size(), 4u);
    bench.Start();
    bench.Aid(visible);
    bench.Run(15000);
    ASSERT_EQ(bench.pe.started, 1);
    ASSERT_EQ(bench.pe.breakdowns, 0);
    for (auto& set : bench.pe.sets) {
        int u = 0;
        for (int k = 0; k < set.Count(); ++k)
            u += set.sv[k].IsUsable();
        printf("pre set t=%u n=%d usable=%d\n", set.timeLms, set.Count(), u);
    }

    // The last heartbeat re-armed the 20 s watchdog: the breakdown comes once, within 20 to 21
    // s of the silence (heartbeats come every second).
    const uint32_t silentFromMs = bench.log.sink.ms;
    uint32_t breakdownAtMs = 0;
    Silence(bench, 30000, &breakdownAtMs);
    EXPECT_EQ(bench.pe.breakdowns, 1);
    ASSERT_NE(breakdownAtMs, 0u);
    EXPECT_GE(breakdownAtMs - silentFromMs, 19000u);
    EXPECT_LE(breakdownAtMs - silentFromMs, 21000u);

    // The chip comes back reset (it browned out): its millisecond count starts again, under
    // the same sky. The engine is rebuilt and starts it afresh; without aid this time, it
    // is given the satellites' aid again, on the new chip's time.
    TpChipScenario again = bench.scenario;
    again.gpsTowS += bench.log.sink.ms / 1000.0;
    delete bench.chip;
    bench.chip = new TpChipModel(again);
    bench.scenario = again;
    bench.Rebuild();
    const size_t before = bench.pe.sets.size();
    // The chip starts counting at the engine's first request, in the next step but one.
    bench.chipOriginMs = bench.log.sink.ms + 2;
    bench.log.sink.msStep = 1;
    bench.ctrl->TurnAsicOn();
    bench.Run(4000);
    bench.log.sink.msStep = 0;
    EXPECT_EQ(bench.pe.started, 2) << "the chip's time was not initialised again";
    bench.Aid(visible);
    bench.Run(25000);

    // In the last ten seconds every satellite is measured again, on the true time.
    std::map<int, double> worst;
    std::map<int, int> count;
    const uint32_t settledMs = bench.pe.sets.back().timeLms - 10000;
    for (size_t i = before; i < bench.pe.sets.size(); ++i) {
        const TpMeas& set = bench.pe.sets[i];
        if (set.timeLms < settledMs)
            continue;
        for (int k = 0; k < set.Count(); ++k) {
            const TpMeasSv& m = set.sv[k];
            if (m.svId < 1 || m.svId > 32 || !m.IsUsable())
                continue;
            const TpChipSatTruth truth = bench.chip->TruthAtChipMs(m.svId, set.timeLms);
            const double sent = bench.scenario.gpsTowS + set.timeLms / 1000.0 - truth.pseudorangeS;
            double err = m.rstBias - sent;
            if (!m.flags.IsSet(TP_MEAS_EP) || std::fabs(err) >= 0.5e-3)
                err = std::remainder(err, 1e-3);
            worst[m.svId] = std::max(worst[m.svId], std::fabs(err) * kC);
            ++count[m.svId];
        }
    }
    for (int prn : visible) {
        EXPECT_GT(count[prn], 5) << "PRN " << prn << " measurements after the restart";
        EXPECT_LT(worst[prn], 5.0) << "PRN " << prn << " worst pseudorange error, m";
    }
    EXPECT_EQ(bench.pe.breakdowns, 1);
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

} // namespace
