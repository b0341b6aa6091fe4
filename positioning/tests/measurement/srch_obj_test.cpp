// The search object: the first state by algorithm list and track mode, the signal-processing
// object each state asks for, the forbidden algorithms while the user moves, list exhaustion
// and the kill report, deferred and immediate kills, reacquisition choices, Viterbi scoring
// and the channel change that arrives while objects are being replaced; which chip adjustments
// restart a running acquisition.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpDspBat.h"
#include "TpDspCcrnmm.h"
#include "TpDspTrack.h"
#include "TpHsmActive.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObj.h"
#include "link_fixture.h"

namespace {

// The answers that steer the choice of state are plain fields. Search objects ask through the host
// pointer when they decide, so a test can change a field between two events and see the next
// decision follow it.
struct FakeHost : TpMeSrchObjHost {
    bool firstFix = false;
    TpMeUserDynamicStatus ud;
    bool tunnelFast = false;
    bool IsFirstFix() const override { return firstFix; }
    bool GetMsecStatus() const override { return false; }
    uint32_t GetTargetTimeLms() const override { return 5000; }
    TpMeUserDynamicStatus GetUserDynamics() const override { return ud; }
    bool IsTunnelFastReacq() const override { return tunnelFast; }
    bool IsAcqMgrSetNonEmpty() const override { return false; }
    bool GetGroupFlag() const override { return false; }
    bool GetGroupCounter() const override { return true; }
    void ResetGroupCounter() override { }
    bool IsAsstFresh() const override { return false; }
    uint32_t GetFeatureWord() const override { return 0; }
    void SetAltScanMeas(const TpMeSigMeas&) override { }
    bool IsTrackedElsewhere(uint8_t, int16_t) const override { return false; }
    void DispatchToAsst(uint8_t, uint8_t) override { }
};

// Records the signal-processing object every state asks for (none is built).
struct RecordingSo : TpMeSrchObj {
    // One entry for each BuildDsp call, in order. A restart enters the same state again, so a
    // growing size is what reveals it.
    std::vector<TpMeSoDspSpec> built;
    // Runs parallel to built: the channel the search object had at the moment of each request, not
    // the one it ended up with.
    std::vector<int16_t> channelsAtBuild;
    // The start is deferred because a virtual call made from the base constructor would not reach
    // the BuildDsp below, and the two vectors would not exist yet. StartNow in the body runs when
    // both are ready.
    explicit RecordingSo(const TpMeSrchObjArgs& a) : TpMeSrchObj(WithDeferredStart(a))
    {
        StartNow();
    }
    // Takes the arguments by value, so the caller's copy keeps its own deferStart.
    static TpMeSrchObjArgs WithDeferredStart(TpMeSrchObjArgs a)
    {
        a.deferStart = true;
        return a;
    }
    TpDspBase* BuildDsp(const TpMeSoDspSpec& spec) override
    {
        built.push_back(spec);
        channelsAtBuild.push_back(GetChannelNum());
        // With no object built, nothing answers by itself; the tests send the DSP2SO signals in
        // its place.
        return nullptr;
    }
    // Dispatches directly and not through the queue, so the state can be checked as soon as it
    // returns.
    void Send(uint8_t sig, uint8_t par = 0)
    {
        const TpHsmEvent e = {sig, par};
        Dispatch(&e);
    }
    int Count(TpMeSoDsp kind) const
    {
        int n = 0;
        for (const auto& s : built)
            n += s.kind == kind;
        return n;
    }
};

// Stands in for the acquisition manager's queue.
struct AcqQueue : TpHsmActive {
    TpHsmEvent ring[16];
    AcqQueue() : TpHsmActive(&Initial, "meTest", 0) { Start(48, ring, 16); }
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        me->InitTran(&Idle);
        return nullptr;
    }
    static TpHsmState Idle(TpHsm*, const TpHsmEvent* e)
    {
        // User signals are consumed without a transition. The tests read them straight from the
        // queue with Take, so this state matters only for the start and the reserved signals.
        return e->sig < Q_USER_SIG ? TpHsmState(&TpHsm::Top) : TpHsmState(nullptr);
    }
    // Empties the queue while copying it, as pairs of signal and parameter in the order of
    // arrival. A second call returns only what was posted since the first.
    std::vector<std::pair<int, int>> Take()
    {
        std::vector<std::pair<int, int>> got;
        TpHsmEvent e;
        while (!Queue().IsEmpty()) {
            Queue().Get(&e);
            got.emplace_back(e.sig, e.par);
        }
        return got;
    }
};

struct SoFixture : ::testing::Test {
    PublishedLog log{0x01, 0x1};
    TpMeEvtRouter router{nullptr};
    AcqQueue acq;
    FakeHost host;
    TpMeMeasAidFilter filter{nullptr, 0, 0};

    SoFixture()
    {
        TpHsm::FillReservedEvents();
        router.SetAcqMgr(&acq);
    }
    // Channel 2, satellite 12 and index 3 are all different, so the parameter of a report shows
    // which of them was sent: {SO2AM_EXHAUSTED, 3} carries the index and {SO2AM_CHAVAIL, 2} the
    // channel.
    TpMeSrchObjArgs Args(std::vector<uint32_t> list1, std::vector<uint32_t> list2 = {})
    {
        TpMeSrchObjArgs a;
        a.channel = 2;
        a.svId = 12;
        a.index = 3;
        for (size_t i = 0; i < list1.size(); ++i)
            a.list1[i] = list1[i];
        for (size_t i = 0; i < list2.size(); ++i)
            a.list2[i] = list2[i];
        a.router = &router;
        a.host = &host;
        a.aidFilter = &filter;
        a.fixedChannels = true;
        return a;
    }
};

TEST_F(SoFixture, EachAlgorithmCodeBuildsItsSearch)
{
    struct Case {
        uint32_t code;
        const char* state;
        TpMeSoDsp kind;
        uint8_t coh;
        uint32_t dwell;
        uint32_t algo;
        uint8_t binMode;
    };
    // Code 99 stands for an unknown algorithm, which goes straight to the wait for the kill. Code
    // 16 has no row because MicroBin needs a first fix, which the host denies by default.
    const Case cases[] = {
        {3, "ScanBin2000", TP_SODSP_BIN, 0, 0, 0, 9},
        {5, "SlowBin500", TP_SODSP_BIN, 0, 0, 0, 1},
        {11, "LssBin", TP_SODSP_BIN, 0, 0, 3, 3},
        {12, "Sacq", TP_SODSP_CCR, 1, 100, 18, 0},
        {13, "Hacq", TP_SODSP_CCR, 2, 1000, 9, 0},
        {14, "Macq", TP_SODSP_CCR, 254, 5000, 10, 0},
        {15, "Mchacq", TP_SODSP_CCR, 254, 4000, 12, 0},
        {17, "Lacq", TP_SODSP_CCR, 255, 30000, 11, 0},
        {22, "ScanBinFar", TP_SODSP_BIN, 0, 0, 0, 10},
        {99, "WaitHereToBeKilled", TP_SODSP_WAIT4KILL, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RecordingSo so(Args({c.code}));
        EXPECT_STREQ(so.StateName(), c.state) << c.code;
        // Entering the first state must ask for exactly one object; a second request would mean a
        // state was entered twice or passed through.
        ASSERT_EQ(so.built.size(), 1u) << c.code;
        const TpMeSoDspSpec& s = so.built[0];
        EXPECT_EQ(s.kind, c.kind) << c.code;
        EXPECT_EQ(s.coherent, c.coh) << c.code;
        EXPECT_EQ(s.dwellMs, c.dwell) << c.code;
        EXPECT_EQ(s.algo, c.algo) << c.code;
        EXPECT_EQ(s.binMode, c.binMode) << c.code;
    }
}

TEST_F(SoFixture, FirstStateByTrackModeAndListHead)
{
    TpMeSrchObjArgs pmm = Args({13});
    // The track mode wins over the list: head 13 alone would start in Hacq, as the table above
    // shows.
    pmm.trackMode = 2;
    RecordingSo discrete(pmm);
    EXPECT_STREQ(discrete.StateName(), "DiscreteTrack");
    // Both reports carry the index 3, and the start of tracking is announced before the single-PMM
    // report.
    EXPECT_EQ(acq.Take(),
        (std::vector<std::pair<int, int>>{{SO2AM_STARTED_TRACK, 3}, {SO2AM_SINGLEPMM, 3}}));
    // Head 1 without a bit-accurate window: 1-D bit synchronisation; head 2: 2-D.
    RecordingSo one(Args({1}));
    EXPECT_STREQ(one.StateName(), "bit1d");
    RecordingSo two(Args({2}));
    EXPECT_STREQ(two.StateName(), "bit2d");
}

TEST_F(SoFixture, ExhaustedListEndsInTheKillReport)
{
    // The list has a single entry, so one result without energy is enough to exhaust it.
    RecordingSo so(Args({11}));
    EXPECT_STREQ(so.StateName(), "LssBin");
    EXPECT_EQ(so.GetPhase(), 1u);
    so.Send(DSP2SO_NOEGYFOUND, 12);
    EXPECT_STREQ(so.StateName(), "WaitHereToBeKilled");
    EXPECT_TRUE(acq.Take().empty()) << "nothing is reported before the chip confirms the kill";
    // Only now do the two reports go out: first that object 3 is exhausted, then that channel 2 is
    // available again.
    so.Send(DSP2SO_KILL_CONFIRMED);
    EXPECT_EQ(
        acq.Take(), (std::vector<std::pair<int, int>>{{SO2AM_EXHAUSTED, 3}, {SO2AM_CHAVAIL, 2}}));
}

TEST_F(SoFixture, DeferredAndImmediateKillsReportAStop)
{
    // The second entry, 17, is there to be skipped. Without the deferred kill, the missing energy
    // would lead on to Lacq, as in ChannelChangeQueuedDuringAReplacementIsAppliedFirst.
    RecordingSo so(Args({13, 17}));
    so.Send(AM2SO_KILL_DEFF);
    EXPECT_STREQ(so.StateName(), "Hacq") << "the running search is not cut short";
    so.Send(DSP2SO_NOEGYFOUND, 12);
    EXPECT_STREQ(so.StateName(), "WaitHereToBeKilled");
    EXPECT_TRUE(so.IsStopped());
    so.Send(DSP2SO_KILL_CONFIRMED);
    // The first report is now SO2AM_STOPPED where an exhausted list gives SO2AM_EXHAUSTED; that is
    // how the acquisition manager can tell the two endings apart.
    EXPECT_EQ(acq.Take().front(), (std::pair<int, int>{SO2AM_STOPPED, 3}));

    RecordingSo other(Args({17}));
    // The immediate kill leaves Lacq at once, without waiting for a search result.
    other.Send(AM2SO_KILL_IMMD);
    EXPECT_STREQ(other.StateName(), "WaitHereToBeKilled");
    EXPECT_TRUE(other.IsStopped());
}

TEST_F(SoFixture, MovingUserForbidsLongDrillsBeforeTheFirstFix)
{
    // Motion before a first fix: code 11 is never entered and, with nothing else in the list, the
    // object waits for its kill.
    host.ud.recentMotion = 1;
    RecordingSo lss(Args({11}));
    EXPECT_STREQ(lss.StateName(), "WaitHereToBeKilled");
    RecordingSo hard(Args({13}));
    EXPECT_STREQ(hard.StateName(), "Hacq") << "code 13 is allowed while moving";
    // Motion stays set, so it is the first fix alone that lifts the ban on code 11.
    host.firstFix = true;
    RecordingSo after(Args({11}));
    EXPECT_STREQ(after.StateName(), "LssBin");
    // Both fields go back to their defaults, so the refusal of code 16 below comes from the
    // missing fix and not from motion.
    host.ud.recentMotion = 0;
    host.firstFix = false;
    RecordingSo micro(Args({16}));
    EXPECT_STREQ(micro.StateName(), "WaitHereToBeKilled") << "MicroBin only after a first fix";
}

TEST_F(SoFixture, LossOfSignalInTrackChoosesTheReacquisition)
{
    struct Case {
        std::vector<uint32_t> list2;
        bool moving;
        const char* state;
    };
    // The first row shows that the list order decides: 18 comes first and wins. With a moving user
    // 20 is refused but 18 still runs, and an empty second list leaves only the kill.
    const Case cases[] = {
        {{18, 19, 20}, false, "FastRacq"},
        {{20}, false, "SlowRacq"},
        {{19}, false, "MediumRacq"},
        {{20}, true, "WaitHereToBeKilled"},
        {{18}, true, "FastRacq"},
        {{}, false, "WaitHereToBeKilled"},
    };
    for (const Case& c : cases) {
        host.ud.recentMotion = c.moving ? 1 : 0;
        RecordingSo so(Args({1}, c.list2));
        // Head 1 starts in bit synchronisation; this signal reports the bit as found and moves the
        // object to continuous tracking, where the second list comes into play.
        so.Send(DSP2SO_FREQ_BIT_YES);
        ASSERT_STREQ(so.StateName(), "ContinuousTrack");
        EXPECT_EQ(so.GetPhase(), 3u);
        so.Send(DSP2SO_NOEGYFOUND);
        EXPECT_STREQ(so.StateName(), c.state);
        if (std::string(c.state) != "WaitHereToBeKilled") {
            // The 5000 is what FakeHost returns from GetTargetTimeLms. The kill state is left out,
            // since no reacquisition starts there.
            EXPECT_EQ(so.GetReacqTarget(), 5000u);
        }
    }
}

TEST_F(SoFixture, ViterbiScoreRestartsTrackingOnce)
{
    RecordingSo so(Args({1}));
    so.Send(DSP2SO_FREQ_BIT_YES);
    ASSERT_STREQ(so.StateName(), "ContinuousTrack");
    // Tracking begins with the score at -100. The five decodes of 30 below raise it by 50 in
    // total, to -50, and cause no restart on the way.
    EXPECT_EQ(so.GetViterbiScore(), -100);
    for (int i = 0; i < 5; ++i)
        so.Send(DSP2SO_VITERBI, 30);
    EXPECT_EQ(so.GetViterbiScore(), -50);
    // Counted just before the decisive decode, so only a restart caused by that decode shows up as
    // one more tracking object.
    const int before = so.Count(TP_SODSP_TRACK);
    so.Send(DSP2SO_VITERBI, 3);
    EXPECT_EQ(so.Count(TP_SODSP_TRACK), before + 1) << "a good decode restarts tracking once";
    // Twenty further decodes must not bring a second restart: once tracking has been restarted the
    // count stays where it is.
    for (int i = 0; i < 20; ++i)
        so.Send(DSP2SO_VITERBI, 40);
    EXPECT_EQ(so.Count(TP_SODSP_TRACK), before + 1);
}

// The binning states: each builds its binning mode; only the slow and scan bins of 500 and
// 2000 restart on a chip adjustment of bit 4; other bits restart none of them.
TEST_F(SoFixture, BinningStatesAndTheirChipAdjustments)
{
    struct Case {
        uint32_t code;
        const char* state;
        uint8_t binMode;
        bool restarts;
    };
    // Code 22 is a scan bin too but does not restart, so the rule goes by the individual state and
    // not by the kind of binning.
    const Case cases[] = {
        {3, "ScanBin2000", 9, true},
        {4, "SlowBin2000", 2, true},
        {5, "SlowBin500", 1, true},
        {6, "FastBin5000", 4, false},
        {7, "SlowBin5000", 5, false},
        {8, "BlndScanBin", 6, false},
        {9, "BlndSlow2500", 7, false},
        {10, "BlndSlow3500", 8, false},
        {22, "ScanBinFar", 10, false},
    };
    for (const Case& c : cases) {
        RecordingSo so(Args({c.code}));
        ASSERT_STREQ(so.StateName(), c.state) << c.code;
        ASSERT_EQ(so.built.size(), 1u) << c.state;
        EXPECT_EQ(so.built[0].kind, TP_SODSP_BIN) << c.state;
        EXPECT_EQ(so.built[0].binMode, c.binMode) << c.state;
        // Bits 3 and 6 are sent together (0x48): the size staying at 1 rules out both of them with
        // one event.
        so.Send(AM2SO_CMADJ_EVENT, (1u << 3) | (1u << 6));
        EXPECT_EQ(so.built.size(), 1u) << c.state;
        // Bit 4 alone (0x10). A restarting state asks for its object again, which takes the size
        // from 1 to 2, while the state name stays the same in either case.
        so.Send(AM2SO_CMADJ_EVENT, 1u << 4);
        EXPECT_STREQ(so.StateName(), c.state);
        EXPECT_EQ(so.built.size(), c.restarts ? 2u : 1u) << c.state;
    }
}

// The reacquisition states restart on bit 4; the slow one, a drill like Lacq, is also given
// up when the user moves before the first fix.
TEST_F(SoFixture, ReacquisitionStatesRestartAndTheSlowOneYieldsToMotion)
{
    struct Case {
        uint32_t code;
        const char* state;
        uint8_t coh;
        bool killedByMotion;
    };
    const Case cases[] = {
        {18, "FastRacq", 2, false},
        {19, "MediumRacq", 254, false},
        {20, "SlowRacq", 255, true},
    };
    for (const Case& c : cases) {
        // The previous case leaves motion set to 1. Without this reset SlowRacq would be refused
        // on entry and the case would end in the kill state too early.
        host.ud.recentMotion = 0;
        RecordingSo so(Args({1}, {c.code}));
        so.Send(DSP2SO_FREQ_BIT_YES);
        so.Send(DSP2SO_NOEGYFOUND);
        ASSERT_STREQ(so.StateName(), c.state);
        // Bit synchronisation and tracking have already asked for objects, so the checks below
        // compare with this count and not with 1.
        const size_t built = so.built.size();
        EXPECT_EQ(so.built.back().coherent, c.coh) << c.state;
        so.Send(AM2SO_CMADJ_EVENT, (1u << 3) | (1u << 6));
        EXPECT_EQ(so.built.size(), built) << c.state;
        so.Send(AM2SO_CMADJ_EVENT, 1u << 4);
        EXPECT_STREQ(so.StateName(), c.state);
        EXPECT_EQ(so.built.size(), built + 1) << c.state;
        // Motion after a first fix changes nothing; before one, the slow drill ends.
        host.ud.recentMotion = 1;
        host.firstFix = true;
        // Changing the host does not move the object by itself; this signal makes the running
        // state look at the host again.
        so.Send(AM2SO_SIG86);
        EXPECT_STREQ(so.StateName(), c.state);
        host.firstFix = false;
        so.Send(AM2SO_SIG86);
        EXPECT_STREQ(so.StateName(), c.killedByMotion ? "WaitHereToBeKilled" : c.state);
        EXPECT_FALSE(so.IsStopped()) << c.state << ": a kill, not a stop";
    }
    host.ud.recentMotion = 0;
}

TEST_F(SoFixture, ChannelChangeQueuedDuringAReplacementIsAppliedFirst)
{
    RecordingSo so(Args({13, 17}));
    // The channel change waits in the queue while the next search object is built.
    EXPECT_EQ(1, so.PostFifo(DSP2SO_NEW_CHANNEL, 7));
    so.Send(DSP2SO_NOEGYFOUND, 12);
    EXPECT_STREQ(so.StateName(), "Lacq");
    // The check uses the channel recorded during the build. GetChannelNum afterwards would give 7
    // even if the Lacq object had been requested for channel 2 and the change applied later.
    EXPECT_EQ(so.channelsAtBuild.back(), 7);
    EXPECT_EQ(so.GetChannelNum(), 7);
}

TEST_F(SoFixture, ForbiddenTablesFollowTheTunnel)
{
    RecordingSo so(Args({13}));
    // Indexed by code - 11, so code 15 reads outside[4], which is true. The answer does not take
    // motion into account: 11, 15 and 17 are listed as forbidden here, yet a still user gets them
    // in EachAlgorithmCodeBuildsItsSearch.
    const bool outside[] = {true, false, false, false, true, true, true};
    for (uint32_t code = 11; code <= 17; ++code)
        EXPECT_EQ(so.IsForbiddenAlg(code), outside[code - 11]) << code;
    EXPECT_FALSE(so.IsForbiddenAlg(3));
    // Driving changes the reacquisition table: 19 is allowed while driving and forbidden
    // otherwise, whereas 20 is forbidden while driving.
    host.ud.recentDriving = 1;
    EXPECT_FALSE(so.IsInForbiddenReAcqList(19));
    EXPECT_TRUE(so.IsInForbiddenReAcqList(20));
    host.ud.recentDriving = 0;
    EXPECT_TRUE(so.IsInForbiddenReAcqList(19));
    EXPECT_FALSE(so.IsInForbiddenReAcqList(18));
}

// The continuous-tracking state builds the BAT object on the channel when block tracking is
// selected (never for SBAS, which the BAT object does not take), else the tracking-loop object.
TEST(SoTrackObject, BlockTrackingSelectionChoosesTheBatObject)
{
    LinkFixture link;
    TpMeAsicCfg& cfg = link.cfg;
    cfg.m_dHsClkHz = 16368000.0;
    cfg.m_dSecsPerTick = 1.0 / 16368000.0;
    cfg.m_dIfFreqHz = 4092000.0;
    // Counts of a 32-bit oscillator per hertz: 2^32 / 16368000 is about 262.4. The intermediate
    // frequency is a quarter of the clock, so the zero-Doppler value below comes to about 2^30 =
    // 1073741824, which fits an int32_t.
    cfg.m_dCountsPerHz = 4294967296.0 / 16368000.0;
    cfg.m_lCarrierNco4ZeroDoppler = static_cast<int32_t>(cfg.m_dIfFreqHz * cfg.m_dCountsPerHz);
    cfg.m_dL1Rate = cfg.m_dCountsPerHz * 1575420000.0;
    cfg.m_lIF = 1;
    cfg.m_lIDP = 1;
    link.LinkUp();
    FakeHost host;
    TpMeMeasAidFilter filter(nullptr, 0, 0);
    struct Case {
        uint8_t sv;
        bool bat;
        bool expectBat;
    };
    // The last row asks for block tracking with SBAS satellite 40 and must still get the
    // tracking-loop object.
    const Case cases[] = {{12, true, true}, {12, false, false}, {40, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sv " << int(c.sv) << " bat " << c.bat);
        TpMeSrchObjArgs a;
        a.channel = 4;
        a.svId = c.sv;
        a.index = 3;
        a.list1[0] = 1;
        a.router = &link.events;
        a.host = &host;
        a.aidFilter = &filter;
        a.chip = &link.ctx;
        a.fixedChannels = true;
        a.batTracking = c.bat;
        // TrackOnly overrides BuildDsp, which the base constructor could not reach, so the start
        // waits for the StartNow call after construction.
        a.deferStart = true;
        struct TrackOnly : TpMeSrchObj {
            using TpMeSrchObj::TpMeSrchObj;
            TpDspBase* BuildDsp(const TpMeSoDspSpec& spec) override
            {
                // Only the tracking request reaches the real builder. Bit synchronisation gets no
                // object, so the test drives it with bitFound, and the object checked later can
                // only come from continuous tracking.
                return spec.kind == TP_SODSP_TRACK ? TpMeSrchObj::BuildDsp(spec) : nullptr;
            }
        } so(a);
        so.StartNow();
        const TpHsmEvent bitFound = {DSP2SO_FREQ_BIT_YES, 0};
        so.Dispatch(&bitFound);
        ASSERT_STREQ(so.StateName(), "ContinuousTrack");
        TpDspBase* dsp = so.GetDsp();
        ASSERT_NE(dsp, nullptr);
        // Together with the next line this demands that exactly one of the two casts succeeds, so
        // neither a null result nor a third type can pass.
        EXPECT_EQ(dynamic_cast<TpDspBat*>(dsp) != nullptr, c.expectBat);
        EXPECT_EQ(dynamic_cast<TpDspTrk*>(dsp) != nullptr, !c.expectBat);
        EXPECT_EQ(dsp->GetAlgo(), c.expectBat ? 24u : 8u);
        EXPECT_EQ(dsp->GetChan(), 4);
        EXPECT_EQ(dsp->GetSvId(), c.sv);
        EXPECT_EQ(link.events.GetChannel(4), dsp) << "the channel's responses reach the object";
    }
}

// A CCR object whose zoom and frequency stage (mode 3) the test sets.
struct StagedCcr : TpDspCcrnmm {
    bool mode3;
    // The values 254 and 5000 are the same for every algorithm, whatever the state asked for; the
    // adjustment cases vary the algorithm, the zoom and the stage.
    StagedCcr(const TpMeSrchObjArgs& a, TpMeSrchObjServices* so, uint32_t algo, bool zoom, bool m3)
        : TpDspCcrnmm(a.svId, static_cast<int8_t>(a.channel), static_cast<int8_t>(a.index),
            a.router, a.aidFilter, so, a.chip, TpUtlSet(), 254, 5000, false, algo, false, false),
          mode3(m3)
    {
        // Assigned in the body, after the base constructor has run, so the test's choice replaces
        // whatever the base class put there.
        m_bZoom = zoom ? 1 : 0;
    }
    // The stage is fixed for the life of the object; a running search cannot move it in the middle
    // of a case.
    bool IsMode3() const override { return mode3; }
};

// A search object whose acquisition states get the staged CCR object.
struct StagedSo : TpMeSrchObj {
    // Kept because BuildDsp receives only the spec, while a CCR object also needs the satellite,
    // channel, router and chip.
    TpMeSrchObjArgs args;
    bool zoom = false;
    bool mode3 = false;
    int ccrBuilt = 0;
    // Raw, suitably aligned room for one StagedCcr. Each build reuses it, so the search object has
    // to be finished with the old CCR object before it asks for the next.
    alignas(StagedCcr) unsigned char storage[sizeof(StagedCcr)];
    // Does not start the machine, unlike RecordingSo: zoom and mode3 still have to be set. The
    // arguments must therefore carry deferStart, and the caller must call StartNow.
    explicit StagedSo(const TpMeSrchObjArgs& a) : TpMeSrchObj(a), args(a) { }
    TpDspBase* BuildDsp(const TpMeSoDspSpec& spec) override
    {
        if (spec.kind != TP_SODSP_CCR)
            return nullptr;
        // Counts acquisition objects only, because other kinds have returned above. A restart
        // shows as 2.
        ++ccrBuilt;
        return new (storage) StagedCcr(args, this, spec.algo, zoom, mode3);
    }
};

// A chip adjustment restarts a running acquisition (a fresh CCR object) by the bits it carries:
// bit 4 in every acquisition, bit 6 in L and M acquisition, and there also bits 1 or 2 in a
// zoomed search or bit 3 in a normal one, as long as the CCR object has not reached its
// frequency stage. Hard acquisition takes bit 4 and the CCR object's bits, not bit 6; MicroBin
// restarts on bits 4 and 3, Mchacq on bit 4 alone.
TEST(SoCcrAdjust, RestartFollowsTheBitsTheZoomAndTheFrequencyStage)
{
    LinkFixture link;
    link.cfg.m_dCountsPerHz = 4294967296.0 / 16368000.0;
    link.cfg.m_dL1Rate = link.cfg.m_dCountsPerHz * 1575420000.0;
    link.cfg.m_lIF = 1;
    link.cfg.m_lIDP = 1;
    link.LinkUp();
    FakeHost host;
    host.firstFix = true; // MicroBin runs only after a first fix
    TpMeMeasAidFilter filter(nullptr, 0, 0);
    struct Case {
        uint32_t code;
        const char* state;
        unsigned bits;
        bool zoom, mode3, restart;
    };
    // Neighbouring rows differ in few inputs, so a wrong rule shows up by its row. Bit 1 restarts
    // a zoomed Lacq before the frequency stage; the same bit does nothing once zoom is off or
    // mode3 is on.
    const Case cases[] = {
        {17, "Lacq", 1u << 4, false, true, true},
        {17, "Lacq", 1u << 6, true, true, true},
        {17, "Lacq", 1u << 1, true, false, true},
        {17, "Lacq", 1u << 2, true, false, true},
        {17, "Lacq", 1u << 3, false, false, true},
        {17, "Lacq", 1u << 3, true, false, false},
        {17, "Lacq", 1u << 1, false, false, false},
        {17, "Lacq", 1u << 1, true, true, false},
        {17, "Lacq", 1u << 3, false, true, false},
        {17, "Lacq", (1u << 0) | (1u << 5), false, false, false},
        {14, "Macq", 1u << 2, true, false, true},
        {14, "Macq", 1u << 3, false, false, true},
        {14, "Macq", 1u << 3, false, true, false},
        {14, "Macq", 1u << 6, false, true, true},
        {16, "MicroBin", 1u << 3, false, true, true},
        {16, "MicroBin", 1u << 1, true, false, false},
        {15, "Mchacq", 1u << 3, false, false, false},
        {15, "Mchacq", 1u << 4, true, true, true},
        {13, "Hacq", 1u << 4, false, true, true},
        {13, "Hacq", 1u << 1, true, false, true},
        {13, "Hacq", 1u << 3, false, false, true},
        {13, "Hacq", 1u << 3, false, true, false},
        {13, "Hacq", 1u << 6, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " bits 0x" << std::hex << c.bits << " zoom "
                                        << c.zoom << " mode3 " << c.mode3);
        TpMeSrchObjArgs a;
        a.channel = 4;
        a.svId = 12;
        a.index = 3;
        a.list1[0] = c.code;
        a.router = &link.events;
        a.host = &host;
        a.aidFilter = &filter;
        a.chip = &link.ctx;
        a.fixedChannels = true;
        a.deferStart = true;
        StagedSo so(a);
        // These two must be set before StartNow, which enters the acquisition state and builds the
        // first CCR object from them. Set later, they would affect only the object built by a
        // restart.
        so.zoom = c.zoom;
        so.mode3 = c.mode3;
        so.StartNow();
        ASSERT_STREQ(so.StateName(), c.state);
        ASSERT_EQ(so.ccrBuilt, 1);
        // The event parameter is one byte; the highest bit used in the table is bit 6 (64), so the
        // cast loses nothing.
        const TpHsmEvent adjust = {AM2SO_CMADJ_EVENT, static_cast<uint8_t>(c.bits)};
        so.Dispatch(&adjust);
        // A restart enters the same state again, so the name is equal with or without one. Only
        // the build count on the next line tells the two apart.
        EXPECT_STREQ(so.StateName(), c.state);
        EXPECT_EQ(so.ccrBuilt, c.restart ? 2 : 1);
    }
}

} // namespace
