// Assisted and blind acquisition in this process: the chip-control object against the simulated chip's
// model with framework time. After the chip's start-up the engine is given satellite aid and
// the signal-aid list for the satellites of the scenario; planning queues them, the assisted
// machine hands them channels, their search objects run the binning object and the chip finds
// them. Every aided satellite in view must be found with its Doppler and code phase within
// tolerance of the simulator's truth, a satellite below the horizon never, and the searches
// must end in an orderly way when the aid list drops them. Without satellite aid the same
// satellites are searched blind over the whole Doppler range and found within a bounded number
// of binning runs, and the blind searches go on and end with the aid list whatever highest
// first-range channel an earlier case left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "track_sim_bench.h"

namespace {

struct Found {
    uint32_t atMs = 0;
    double dopErr = 0.0;
    double codeErr = 0.0;
};

TEST(AssistedAcquisition, FindsEveryAidedSatelliteInViewAndNothingElse)
{
    TrackSimBench bench;
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    ASSERT_TRUE(bench.chip->HeartbeatRunning());
    std::vector<int> visible;
    int hidden = 0;
    for (int prn = 1; prn <= 24; ++prn) {
        if (bench.chip->Truth(prn, bench.scenario.gpsTowS).visible)
            visible.push_back(prn);
        else if (hidden == 0)
            hidden = prn;
    }
    ASSERT_GE(visible.size(), 4u);
    ASSERT_NE(hidden, 0);
    std::vector<int> aided = visible;
    aided.push_back(hidden); // aided, but below the horizon: never found
    const uint32_t aidAt = bench.log.sink.ms;
    bench.Aid(aided);

    TpMeMeasAidFilter& filter = bench.ctrl->AidFilter();
    std::map<int, Found> found;
    std::map<int, double> lastTime;
    bench.Run(20000, [&] {
        for (int prn : aided) {
            const TpMeSigMeas* m = filter.GetSlotSigMeas(static_cast<uint16_t>(prn));
            if (m == nullptr || !m->flags.IsSet(TP_SIGMEAS_PEAK) || !m->flags.IsSet(TP_SIGMEAS_DOP)
                || m->codePeak == 0.0f || found.count(prn) != 0)
                continue;
            const TpChipSatTruth t = bench.chip->TruthAtChipMs(prn, bench.log.sink.ms);
            Found f;
            f.atMs = bench.log.sink.ms - aidAt;
            f.dopErr = m->dop - t.doppler;
            double code = m->codePeak - t.codePhaseMs * 1e-3;
            code -= std::round(code * 1000.0) / 1000.0;
            f.codeErr = code;
            found[prn] = f;
        }
    });
    EXPECT_EQ(bench.pe.breakdowns, 0);
    for (int prn : visible) {
        ASSERT_EQ(found.count(prn), 1u) << "PRN " << prn << " not found";
        const Found& f = found[prn];
        EXPECT_LT(std::fabs(f.dopErr), 20e-9) << "PRN " << prn;
        EXPECT_LT(std::fabs(f.codeErr), 0.5 / 1023000.0) << "PRN " << prn;
        printf("PRN %02d found after %5u ms, Doppler error %6.2f ppb, code error %6.1f ns\n", prn,
            f.atMs, f.dopErr * 1e9, f.codeErr * 1e9);
    }
    EXPECT_EQ(found.count(hidden), 0u);
    // Every search ran on the simulated chip; the hidden one's searches found no energy.
    int hiddenRuns = 0;
    for (const auto& r : bench.chip->GetBinRuns())
        if (r.svId == hidden) {
            ++hiddenRuns;
            EXPECT_FALSE(r.found);
        }
    EXPECT_GE(hiddenRuns, 1);
    const TpChipModel::Counters& c = bench.chip->GetCounters();
    EXPECT_EQ(c.crcErrors + c.seqErrors + c.malformed, 0u);

    // The aid list drops every satellite: all searches are killed, confirmed by the chip and
    // their channels come back.
    bench.Aid({});
    bench.Run(8000);
    const TpMeAcqShared& shared = bench.ctrl->AcqMgr().Shared();
    EXPECT_TRUE(shared.aso.IsEmpty());
    EXPECT_EQ(shared.aq.Length(), 0);
    EXPECT_TRUE(shared.w2k.IsEmpty());
    for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i)
        EXPECT_FALSE(bench.ctrl->AcqMgr().SoCont().IsUsed(i)) << i;
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

TEST(BlindAcquisition, FindsTheSatellitesInViewWithoutAid)
{
    TrackSimBench bench;
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    std::vector<int> visible;
    int hidden = 0;
    for (int prn = 1; prn <= 24; ++prn) {
        const TpChipSatTruth t = bench.chip->Truth(prn, bench.scenario.gpsTowS);
        // The open-sky scan covers +-3.3 ppm around zero Doppler.
        if (t.visible && std::fabs(t.doppler) < 3.2e-6)
            visible.push_back(prn);
        else if (!t.visible && hidden == 0)
            hidden = prn;
    }
    ASSERT_GE(visible.size(), 4u);
    std::vector<int> wanted = visible;
    wanted.push_back(hidden);
    const uint32_t aidAt = bench.log.sink.ms;
    bench.SignalAidOnly(wanted);
    TpMeMeasAidFilter& filter = bench.ctrl->AidFilter();
    std::map<int, Found> found;
    size_t runsWhenAllFound = 0;
    bench.Run(30000, [&] {
        for (int prn : wanted) {
            const TpMeSigMeas* m = filter.GetSlotSigMeas(static_cast<uint16_t>(prn));
            if (m == nullptr || !m->flags.IsSet(TP_SIGMEAS_PEAK) || m->codePeak == 0.0f
                || found.count(prn) != 0)
                continue;
            const TpChipSatTruth t = bench.chip->TruthAtChipMs(prn, bench.log.sink.ms);
            Found f;
            f.atMs = bench.log.sink.ms - aidAt;
            f.dopErr = m->dop - t.doppler;
            double code = m->codePeak - t.codePhaseMs * 1e-3;
            code -= std::round(code * 1000.0) / 1000.0;
            f.codeErr = code;
            found[prn] = f;
            if (found.size() == visible.size())
                runsWhenAllFound = bench.chip->GetBinRuns().size();
        }
    });
    const TpMeAcqShared& shared = bench.ctrl->AcqMgr().Shared();
    EXPECT_FALSE(shared.bso.IsEmpty()) << "blind searches run";
    EXPECT_TRUE(shared.aso.IsEmpty()) << "nothing is searched with aid";
    // Open sky scans everything once, then the strongest signal or the clock picks the mode.
    EXPECT_STRNE(bench.ctrl->AcqMgr().Blnd().StateName(), "idle");
    for (int prn : visible) {
        ASSERT_EQ(found.count(prn), 1u) << "PRN " << prn << " not found";
        const Found& f = found[prn];
        EXPECT_LT(std::fabs(f.dopErr), 20e-9) << "PRN " << prn;
        EXPECT_LT(std::fabs(f.codeErr), 0.5 / 1023000.0) << "PRN " << prn;
        printf("blind: PRN %02d found after %5u ms, Doppler error %6.2f ppb, code error %6.1f ns\n",
            prn, f.atMs, f.dopErr * 1e9, f.codeErr * 1e9);
    }
    EXPECT_EQ(found.count(hidden), 0u);
    // Each satellite needs one run when a channel is free for it, and at most one more when it
    // waited for a channel behind the hidden one.
    EXPECT_GT(runsWhenAllFound, 0u);
    printf("blind: every satellite in view found after %zu binning runs\n", runsWhenAllFound);
    const auto& runs = bench.chip->GetBinRuns();
    for (size_t i = 0; i < runsWhenAllFound && i < runs.size(); ++i)
        EXPECT_EQ(runs[i].binClass, 1) << "the open-sky scan's wide bins, run " << i;
    EXPECT_LE(runsWhenAllFound, 2 * wanted.size());
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

TEST(BlindAcquisition, EndsWhenTheAidListGoesWithTheChannelCountLeftAboveTheChips)
{
    // The highest first-range channel is process-wide and this chip's start-up does not set
    // it: a case before may leave it at 11 (a twelve-channel configuration) or above this
    // chip's last channel. The blind searches must still go on while satellites are queued
    // and, when the aid list goes, end and give back every channel.
    struct KeepMaxChannel {
        const uint32_t saved = TpMeChanMgr::MaxChannel;
        ~KeepMaxChannel() { TpMeChanMgr::MaxChannel = saved; }
    } keep;
    for (const uint32_t maxChannel : {11u, 12u, 40u}) {
        SCOPED_TRACE(maxChannel);
        TrackSimBench bench;
        bench.Start();
        ASSERT_EQ(bench.pe.started, 1);
        TpMeChanMgr::MaxChannel = maxChannel;
        TpMeAcqMgr& acq = bench.ctrl->AcqMgr();
        const TpUtlSet allFree = acq.ChanMgr()->Free();
        ASSERT_EQ(allFree.Count(), 12);
        std::vector<int> wanted;
        for (int prn = 1; prn <= 24; ++prn)
            wanted.push_back(prn); // in view or not: more than there are channels
        bench.SignalAidOnly(wanted);
        bool searched = false;
        bench.Run(20000, [&] { searched = searched || !acq.Shared().bso.IsEmpty(); });
        ASSERT_TRUE(searched) << "blind searches ran";
        // With every channel busy and satellites still queued, the machine goes on searching:
        // channels come back as searches end and the queue's next satellites take them.
        const size_t runsBefore = bench.chip->GetBinRuns().size();
        bench.Run(5000);
        EXPECT_GT(acq.Shared().bq.Length(), 0) << "more satellites than channels";
        EXPECT_GT(bench.chip->GetBinRuns().size(), runsBefore) << "blind searching stalled";
        ASSERT_STRNE(acq.Blnd().StateName(), "idle");

        // The list goes: within a few seconds of protocol time the machine is idle, every
        // search object is gone and every channel is free again.
        bench.SignalAidOnly({});
        const uint32_t droppedAt = bench.log.sink.ms;
        uint32_t endedAfter = 0;
        const TpMeSoCont& cont = acq.SoCont();
        bench.Run(10000, [&] {
            if (endedAfter != 0)
                return;
            const TpMeAcqShared& s = acq.Shared();
            if (!s.bso.IsEmpty() || s.bq.Length() != 0 || !s.w2k.IsEmpty()
                || acq.ChanMgr()->Free().Count() != allFree.Count())
                return;
            for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i)
                if (cont.IsUsed(i))
                    return;
            endedAfter = bench.log.sink.ms - droppedAt;
        });
        EXPECT_NE(endedAfter, 0u) << "blind searches still held after 10 s";
        EXPECT_STREQ(acq.Blnd().StateName(), "idle");
        EXPECT_TRUE(acq.ChanMgr()->Free().Contains(allFree));
        printf("channel count left at %u: blind searches ended %u ms after the aid went\n",
            maxChannel, endedAfter);
        for (const std::string& a : bench.log.sink.asserts)
            ADD_FAILURE() << "assertion " << a;
    }
}

TEST(SearchPlanning, NewSatellitesQueueByElevationFromBothEnds)
{
    TrackSimBench bench;
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    // Elevations 30, 10, 50, 20, 40 degrees for satellites 1..5: the queue takes the lowest,
    // the highest, the second lowest, ...: 10 (2), 50 (3), 20 (4), 40 (5), 30 (1).
    bench.Aid({1, 2, 3, 4, 5}, {30, 10, 50, 20, 40});
    bench.Run(5);
    // Each satellite got a search object in queue order.
    TpMeSoCont& cont = bench.ctrl->AcqMgr().SoCont();
    std::vector<int> order;
    for (int16_t i = 0; i < 5; ++i)
        order.push_back(cont.GetSatellite(i, nullptr));
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4, 5, 1}));
}

} // namespace
