// Long tracking runs in this process: the chip-control object against the simulated chip's
// model with framework time, well past the first minute of chip time. Every satellite that is
// tracked must stay on its first channel program (no restart asked by the alignment check or
// by anything else), every subframe handed to the position engine must be what the satellite
// sent, and no assertion may fire. After a chip restart in the middle of a run the
// measurements match the truth again.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "track_sim_bench.h"

namespace {

constexpr double kC = 299792458.0;

// The word as the position engine gets it: complemented back whole when the previous word
// ends in 1.
uint32_t Restored(uint32_t word, uint32_t previous)
{
    return (previous & 1) != 0 ? (word ^ 0x3FFFFFFFu) : word;
}

// Every subframe handed over is the one the satellite sent; returns the satellites that
// reached frame sync.
std::set<int> CheckSubframes(TrackSimBench& bench)
{
    std::set<int> synced;
    for (const auto& [atMs, block] : bench.pe.subframes) {
        const int64_t k = static_cast<int64_t>(block.towS / 6) - 1;
        const std::array<uint32_t, 10> sent = bench.chip->LnavSubframe(block.svId, k);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(block.words[i], Restored(sent[i], i == 0 ? 0 : sent[i - 1]))
                << "PRN " << block.svId << " subframe " << k << " word " << i + 1 << " at " << atMs
                << " ms";
        synced.insert(block.svId);
    }
    return synced;
}

// Pseudorange error (s, modulo 1 ms unless the set carries the whole time) of one usable
// measurement of a set against the truth at the set's receive time.
double RangeError(TrackSimBench& bench, const TpMeas& set, const TpMeasSv& m)
{
    const TpChipSatTruth truth = bench.chip->TruthAtChipMs(m.svId, set.timeLms);
    const double sent = bench.scenario.gpsTowS + set.timeLms / 1000.0 - truth.pseudorangeS;
    const double err = m.rstBias - sent;
    if (m.flags.IsSet(TP_MEAS_EP) && std::fabs(err) < 0.5e-3)
        return err;
    return std::remainder(err, 1e-3);
}

TEST(TrackSimLong, TracksForTwoAndAHalfMinutesWithoutRestartsOrAssertions)
{
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_GE(visible.size(), 4u);
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    bench.Aid(visible);
    bench.Run(146000); // 150 s of chip time
    EXPECT_EQ(bench.pe.breakdowns, 0);

    // Each satellite's channel is programmed once for the whole run, from the first second on:
    // a restart shows as another first report.
    std::map<int, int> starts;
    std::map<int, double> lastReportS;
    for (const TpChipModel::TrackReport& r : bench.chip->GetTrackReports()) {
        if (r.block == 1)
            ++starts[r.svId];
        lastReportS[r.svId] = r.endS;
    }
    for (int prn : visible) {
        EXPECT_EQ(starts[prn], 1) << "PRN " << prn << " track starts";
        EXPECT_GT(lastReportS[prn], 148.0) << "PRN " << prn << " not tracked to the end";
    }

    // Measurements keep matching the truth to the end.
    std::map<int, double> worst;
    std::map<int, double> lastS;
    for (const TpMeas& set : bench.pe.sets) {
        if (set.timeLms < 30000)
            continue;
        for (int i = 0; i < set.Count(); ++i) {
            const TpMeasSv& m = set.sv[i];
            if (m.svId < 1 || m.svId > 32 || !m.IsUsable())
                continue;
            worst[m.svId] = std::max(worst[m.svId], std::fabs(RangeError(bench, set, m)) * kC);
            lastS[m.svId] = set.timeLms / 1000.0;
        }
    }
    for (int prn : visible) {
        EXPECT_LT(worst[prn], 5.0) << "PRN " << prn << " worst pseudorange error, m";
        EXPECT_GT(lastS[prn], 148.0) << "PRN " << prn << " not measured to the end";
    }

    const std::set<int> synced = CheckSubframes(bench);
    for (int prn : visible)
        EXPECT_EQ(synced.count(prn), 1u) << "PRN " << prn << " never reached frame sync";
    // The frame managers' word parity and the live reports' strength reach the link statistics
    // that go to the position engine with every heartbeat.
    const TpMeLinkReport& link = bench.ctrl->AcqMgr().Stats()->Report();
    EXPECT_GT(link.parityTotal, 1000u) << "150 s of words from every tracked satellite";
    EXPECT_LT(link.parityFailures * 100, link.parityTotal) << "a clean sky fails few words";
    EXPECT_GT(link.strongestDbm, -150.0f);
    EXPECT_LT(link.strongestDbm, -120.0f);
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

TEST(TrackSimLong, MeasurementsAfterAChipRestartMatchTheTruth)
{
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_GE(visible.size(), 4u);
    bench.Start();
    bench.Aid(visible);
    bench.Run(20000);
    // Standby, then the chip is started again from reset and given its aid anew.
    bench.ctrl->AsicToStandby();
    bench.Run(3000);
    const size_t before = bench.pe.sets.size();
    bench.log.sink.msStep = 1;
    bench.ctrl->TurnAsicOn();
    bench.Run(4000);
    bench.log.sink.msStep = 0;
    ASSERT_EQ(bench.pe.started, 2);
    bench.Aid(visible);
    bench.Run(30000);

    // Ten seconds after the restart every satellite is measured again, on the true time.
    std::map<int, double> worst;
    std::map<int, int> count;
    const uint32_t settledMs = bench.log.sink.ms - 20000;
    for (size_t i = before; i < bench.pe.sets.size(); ++i) {
        const TpMeas& set = bench.pe.sets[i];
        if (set.timeLms < settledMs)
            continue;
        for (int k = 0; k < set.Count(); ++k) {
            const TpMeasSv& m = set.sv[k];
            if (m.svId < 1 || m.svId > 32 || !m.IsUsable())
                continue;
            worst[m.svId] = std::max(worst[m.svId], std::fabs(RangeError(bench, set, m)) * kC);
            ++count[m.svId];
        }
    }
    for (int prn : visible) {
        EXPECT_GT(count[prn], 15) << "PRN " << prn << " measurements after the restart";
        EXPECT_LT(worst[prn], 5.0) << "PRN " << prn << " worst pseudorange error, m";
    }
    CheckSubframes(bench);
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

} // namespace
