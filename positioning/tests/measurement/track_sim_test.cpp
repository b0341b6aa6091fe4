// Acquisition into tracking in this process: the chip-control object against the simulated
// chip's model with framework time. The engine is given satellite aid for every satellite in
// view, finds them, tracks them and hands measurement sets and navigation subframes to the
// position engine. Pseudoranges (the sets' transmit times at their receive times) are checked
// against the simulator's truth, every subframe handed over against the words the simulated
// satellite sent, and the time from the start of tracking to the first subframe is printed. A
// satellite that fades for ten seconds comes back; one that is blocked for good leaves the sets
// instead of being reported with stale values.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <map>

#include "TpMeAcqMgr.h"
#include "TpMeFrameMgr.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeMsmtMgr.h"
#include "TpMeSoCont.h"
#include "TpMeSrchObj.h"
#include "track_sim_bench.h"

namespace {

constexpr double kC = 299792458.0;

// The word as the position engine gets it: complemented back whole when the previous word
// ends in 1.
uint32_t Restored(uint32_t word, uint32_t previous)
{
    return (previous & 1) != 0 ? (word ^ 0x3FFFFFFFu) : word;
}

TEST(TrackSim, TracksTheSkyWithTruePseudorangesAndTheSatellitesSubframes)
{
    TrackSimBench bench;
    // Pick the sky first: the highest satellite fades by 30 dB from 16 s to 19 s, the second
    // highest is blocked from 20 s on. The run ends at 61.5 s of chip time, past the first wrap
    // of the chip's 32-bit high-speed count (57.5 s at the plan's clock): reports are dated
    // across it.
    std::vector<int> visible;
    int faded = 0, blocked = 0;
    {
        TpChipModel sky(bench.scenario);
        double best = 0.0, second = 0.0;
        for (const TpChipSatView& v : sky.VisibleSatellites(bench.scenario.gpsTowS)) {
            visible.push_back(v.prn);
            if (v.elevationDeg > best) {
                second = best, blocked = faded;
                best = v.elevationDeg, faded = v.prn;
            } else if (v.elevationDeg > second) {
                second = v.elevationDeg, blocked = v.prn;
            }
        }
    }
    ASSERT_GE(visible.size(), 4u);
    bench.scenario.fades.push_back({faded, 16.0, 19.0, 30.0});
    bench.scenario.fades.push_back({blocked, 20.0, HUGE_VAL, HUGE_VAL});
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    bench.Aid(visible);
    bench.Run(57500);
    EXPECT_EQ(bench.pe.breakdowns, 0);

    // Tracking ran on the chip for every satellite in view.
    std::map<int, double> trackStartS;
    for (const TpChipModel::TrackReport& r : bench.chip->GetTrackReports())
        if (trackStartS.count(r.svId) == 0)
            trackStartS[r.svId] = r.endS - 1.0;
    for (int prn : visible)
        EXPECT_EQ(trackStartS.count(prn), 1u) << "PRN " << prn << " never tracked";

    // Pseudoranges: the transmit time of each usable measurement against the truth at the
    // set's receive time; to the millisecond before the time of week is known, whole after.
    struct Stats {
        double sum2 = 0.0, worst = 0.0, ssErr = 0.0;
        int n = 0, whole = 0;
        double lastS = 0.0;
    };
    std::map<int, Stats> stats;
    for (const TpMeas& set : bench.pe.sets) {
        const double t = set.timeLms / 1000.0;
        for (int i = 0; i < set.Count(); ++i) {
            const TpMeasSv& m = set.sv[i];
            if (m.svId < 1 || m.svId > 32 || !m.IsUsable())
                continue;
            Stats& s = stats[m.svId];
            s.lastS = t;
            if (trackStartS.count(m.svId) == 0 || t < trackStartS[m.svId] + 5.0)
                continue;
            const TpChipSatTruth truth = bench.chip->TruthAtChipMs(m.svId, set.timeLms);
            const double sent = bench.scenario.gpsTowS + t - truth.pseudorangeS;
            double err = m.rstBias - sent;
            if (m.flags.IsSet(TP_MEAS_EP) && std::fabs(err) < 0.5e-3)
                ++s.whole;
            else
                err = std::remainder(err, 1e-3);
            s.sum2 += err * err;
            // The strength the engine reads from the reports' block power, where it does not
            // cap it (above -129.5 dBm).
            if (m.flags.IsSet(TP_MEAS_SS) && truth.signalDbm < -130.0 && m.svId != faded)
                s.ssErr = std::max(s.ssErr, std::fabs(m.ss - truth.signalDbm));
            s.worst = std::max(s.worst, std::fabs(err));
            ++s.n;
        }
    }
    for (int prn : visible) {
        const Stats& s = stats[prn];
        ASSERT_GT(s.n, 5) << "PRN " << prn << " has few tracked measurements";
        const double rms = std::sqrt(s.sum2 / s.n) * kC;
        printf("PRN %02d: %3d tracked measurements (%3d with whole time), pseudorange error rms "
               "%6.2f m, worst %6.2f m, strength off by %.1f dB at most\n",
            prn, s.n, s.whole, rms, s.worst * kC, s.ssErr);
        // Sub-metre on a steady signal; the faded one drifts while the chip cannot hold it.
        EXPECT_LT(rms, prn == faded ? 10.0 : 2.0) << "PRN " << prn;
        EXPECT_LT(s.worst * kC, prn == faded ? 30.0 : 5.0) << "PRN " << prn;
        EXPECT_LT(s.ssErr, 1.0) << "PRN " << prn << " signal strength";
    }

    // Subframes: each one handed over is what the satellite sent; every satellite not blocked
    // reaches frame sync.
    std::map<int, double> firstSubframeS;
    for (const auto& [atMs, block] : bench.pe.subframes) {
        const int64_t k = static_cast<int64_t>(block.towS / 6) - 1;
        const std::array<uint32_t, 10> sent = bench.chip->LnavSubframe(block.svId, k);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(block.words[i], Restored(sent[i], i == 0 ? 0 : sent[i - 1]))
                << "PRN " << block.svId << " subframe " << k << " word " << i + 1;
        EXPECT_EQ(block.subframe, k % 5 + 1);
        if (firstSubframeS.count(block.svId) == 0)
            firstSubframeS[block.svId] = atMs / 1000.0;
    }
    for (int prn : visible) {
        if (prn == blocked)
            continue;
        ASSERT_EQ(firstSubframeS.count(prn), 1u) << "PRN " << prn << " never reached frame sync";
        EXPECT_GT(stats[prn].lastS, 60.5) << "PRN " << prn << " not measured past the wrap";
        printf("PRN %02d: first subframe %5.1f s after tracking started\n", prn,
            firstSubframeS[prn] - trackStartS[prn]);
    }

    // The faded satellite is measured again after its fade; the blocked one leaves the sets.
    EXPECT_GT(stats[faded].lastS, 60.5) << "PRN " << faded << " did not come back";
    EXPECT_LT(stats[blocked].lastS, 24.0) << "PRN " << blocked << " still reported";
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

// The engine times each track start at the next measurement time it expects the chip to
// reach, from the chip time of the last heartbeat carried forward to now. A trigger that the
// chip has already passed when the command arrives makes the first block stale and the
// channel is started over; each satellite must be started once and stay on that program.
TEST(TrackSim, TrackStartsAreTimedAheadOfTheChipAndHold)
{
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_GE(visible.size(), 4u);
    bench.Start();
    bench.Aid(visible);
    bench.Run(15000);
    std::map<int, int> starts;
    std::map<int, double> firstS;
    for (const TpChipModel::TrackStart& s : bench.chip->GetTrackStarts()) {
        EXPECT_GT(s.trigS, s.receivedS)
            << "PRN " << s.svId << " channel " << s.channel << " trigger in the chip's past";
        if (firstS.count(s.svId) == 0)
            firstS[s.svId] = s.receivedS;
        if (s.receivedS < firstS[s.svId] + 8.0)
            ++starts[s.svId];
    }
    for (int prn : visible) {
        ASSERT_EQ(firstS.count(prn), 1u) << "PRN " << prn << " never tracked";
        EXPECT_EQ(starts[prn], 1) << "PRN " << prn << " track restarted";
    }
}

} // namespace

// After each fix the position engine marks the satellites its filter tracks with bit 11 of
// their signal-aid entries, which planning reads as a bit-edge request unless the chip
// configuration turns those requests off. With them off (the engine's configuration) every
// tracked satellite stays on its channel and is measured in every set after the marks; with
// them on, tracking channels leave their track for a bit-edge search and the sets lose them.
TEST(TrackSim, TrackedMarksRestartChannelsOnlyWhenBitEdgeRequestsAreOn)
{
    for (const bool requestsOn : {false, true}) {
        SCOPED_TRACE(requestsOn ? "bit-edge requests on" : "bit-edge requests off");
        TrackSimBench bench;
        const std::vector<int> visible = bench.Sky();
        ASSERT_GE(visible.size(), 4u);
        bench.Start();
        if (requestsOn)
            bench.ctrl->Cfg().m_bBitEdgeReqOff = 0;
        EXPECT_EQ(bench.ctrl->Cfg().m_bBitEdgeReqOff, requestsOn ? 0 : 1);
        bench.Aid(visible);
        bench.Run(20000);
        std::vector<uint16_t> ids, marks;
        for (int prn : visible) {
            ids.push_back(TrackSimBench::EngineId(prn));
            marks.push_back(0x0800);
        }
        bench.ctrl->SetSignalAiding(static_cast<uint32_t>(ids.size()), ids.data(), marks.data());
        const size_t first = bench.pe.sets.size();
        bench.Run(8000);
        ASSERT_GT(bench.pe.sets.size(), first + 5);
        int missing = 0;
        for (size_t i = first; i < bench.pe.sets.size(); ++i) {
            const TpMeas& set = bench.pe.sets[i];
            for (int prn : visible) {
                bool usable = false;
                for (int k = 0; k < set.Count(); ++k)
                    usable = usable || (set.sv[k].svId == prn && set.sv[k].IsUsable());
                missing += usable ? 0 : 1;
                if (!requestsOn)
                    EXPECT_TRUE(usable)
                        << "PRN " << prn << " missing from the set at " << set.timeLms << " ms";
            }
        }
        if (requestsOn)
            EXPECT_GT(missing, 0) << "bit-edge requests never took a channel off its track";
        for (const std::string& a : bench.log.sink.asserts)
            ADD_FAILURE() << "assertion " << a;
    }
}

namespace {

// Predicted words of a bit aid from the word before a subframe on: the TLM and HOW of the two
// subframes it covers.
TpPePredBits BitAid(uint16_t svId)
{
    TpPePredBits b;
    b.svId = svId;
    b.startMs = 12u * 6000u - 600u;
    for (int i = 0; i < TpPePredBits::kWords; ++i)
        b.words[i] = 0x01000000u * static_cast<uint32_t>(i + 1) + 0x5A5u * svId;
    return b;
}

} // namespace

// The request state machine's bit aid of a satellite reaches the frame search of the search
// object that tracks it: its store holds the TLM and HOW words the aid predicts for the next two
// subframes. An aid of a satellite no object tracks reaches no frame search.
TEST(TrackSim, BitAidReachesTheTrackedSatellitesFrameSearch)
{
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_GE(visible.size(), 4u);
    bench.Start();
    bench.Aid(visible);
    TpMeSoCont& cont = bench.ctrl->AcqMgr().SoCont();
    TpMeMsmtMgr& msmt = bench.ctrl->AidFilter().MsmtMgr();
    // The first satellite in continuous tracking whose frames are still searched for.
    int tracked = 0;
    auto find = [&] {
        for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i) {
            bool marked = false;
            TpMeSrchObjIf* so = cont.Get(i, &marked);
            if (so == nullptr || marked || !cont.IsTracking(i) || so->GetSvId() > 32
                || !static_cast<TpMeSrchObj*>(so)->IsTrackingActive())
                continue;
            if (msmt.GetSlot(so->GetSvId(), true) == nullptr)
                continue;
            TpMeFrameMgr* f = msmt.GpsFrameMgr(so->GetSvId());
            if (f != nullptr && f->GetState() == TpMeFrameMgr::SEARCH) {
                tracked = so->GetSvId();
                return;
            }
        }
    };
    for (int ms = 0; ms < 15000 && tracked == 0; ms += 20) {
        bench.Run(20);
        find();
    }
    ASSERT_NE(tracked, 0) << "no satellite tracked before its frames were found";
    const auto id = static_cast<uint16_t>(tracked);
    TpMeFrameMgr* frame = msmt.GpsFrameMgr(id);
    ASSERT_NE(frame, nullptr);
    uint32_t tlm = 0, how = 0;
    EXPECT_FALSE(frame->TlmHowStore().Get(0, &tlm, &how));
    const TpPePredBits aid = BitAid(id);
    bench.ctrl->SetBitAiding(aid);
    ASSERT_TRUE(frame->TlmHowStore().Get(0, &tlm, &how));
    EXPECT_EQ(tlm, aid.words[1] & 0x3FFFFFFFu);
    EXPECT_EQ(how, aid.words[2] << 2);
    ASSERT_TRUE(frame->TlmHowStore().Get(1, &tlm, &how));
    EXPECT_EQ(tlm, aid.words[11] & 0x3FFFFFFFu);
    EXPECT_EQ(how, aid.words[12] << 2);
    EXPECT_EQ(frame->TlmHowStore().EpochMs(), 12u * 6000u);

    // A satellite out of view: nobody tracks it, no slot takes its words.
    uint16_t absent = 1;
    while (std::find(visible.begin(), visible.end(), absent) != visible.end())
        ++absent;
    bench.ctrl->SetBitAiding(BitAid(absent));
    EXPECT_EQ(msmt.GetSlot(absent, true), nullptr);
}
