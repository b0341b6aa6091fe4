// The assisted and blind machines on their own, over a real search object container and
// channel manager with a stand-in clock: the frequency class by clock uncertainty, the window
// tables, the far-scan pick, the blind machine's abort counting, its queue order and its
// unchanged-list rule; and planning's elevation order through the whole engine.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "FakeLogSink.h"
#include "TpHsmActive.h"
#include "TpMeAcqMgrAsst.h"
#include "TpMeAcqMgrBlnd.h"
#include "TpMeChanMgr.h"
#include "TpMeClkModMgr.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSoCont.h"
#include "TpMeSrchObj.h"

namespace {

struct ClockFilter : TpMeMeasAidFilter {
    TpMeClkAid clk;
    std::map<uint16_t, TpMeSigMeas> slots; // the satellites' last measurements
    ClockFilter() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    void GetClockAid(TpMeClkAid& out, uint32_t) override { out = clk; }
    const TpMeSigMeas* GetSlotSigMeas(uint16_t svId) override
    {
        const auto it = slots.find(svId);
        return it != slots.end() ? &it->second : nullptr;
    }
};

struct Host : TpMeAcqHost, TpMeSrchObjHost {
    std::vector<std::pair<int, int>> blind;
    uint32_t now = 20000;
    uint32_t NowLms() const override { return now; }
    uint32_t TargetLms() const override { return now; }
    bool IsFirstFixPeriod() const override { return false; }
    void ToAssisted(uint8_t, uint8_t) override { }
    void ToBlind(uint8_t sig, uint8_t par) override { blind.emplace_back(sig, par); }
    bool IsFirstFix() const override { return false; }
    bool GetMsecStatus() const override { return false; }
    uint32_t GetTargetTimeLms() const override { return now; }
    TpMeUserDynamicStatus GetUserDynamics() const override { return {}; }
    bool IsTunnelFastReacq() const override { return false; }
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

struct Sink : TpHsmActive {
    TpHsmEvent ring[64];
    Sink() : TpHsmActive(&Initial, "meTest", 0) { Start(48, ring, 64); }
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        me->InitTran(&Idle);
        return nullptr;
    }
    static TpHsmState Idle(TpHsm*, const TpHsmEvent* e)
    {
        return e->sig < Q_USER_SIG ? TpHsmState(&TpHsm::Top) : TpHsmState(nullptr);
    }
};

struct Machines : ::testing::Test {
    PublishedLog log{0x01, 0x1};
    TpMeEvtRouter router{nullptr};
    Sink acq;
    Host host;
    ClockFilter filter;
    TpMeChanMgr chanMgr;
    TpMeSoCont cont{TpMeSrchObj::Factory(), &router, &chanMgr, nullptr, &host, &filter};
    TpMeAcqShared shared;

    Machines()
    {
        TpHsm::FillReservedEvents();
        router.SetAcqMgr(&acq);
        shared.cont = &cont;
        shared.events = &router;
        shared.chanMgr = &chanMgr;
        shared.filter = &filter;
        shared.host = &host;
    }
    void Clock(double uncPpb)
    {
        filter.clk = TpMeClkAid();
        filter.clk.flags.Set(TP_CLK_OSC);
        filter.clk.oscUnc = uncPpb * 1e-9;
        filter.clk.gpsUnc = 1.0;
        filter.clk.glnsUnc = 1.0;
    }
};

TEST_F(Machines, FrequencyClassByClockUncertainty)
{
    struct Case {
        double ppb;
        bool peAiding;
        uint32_t features;
        bool tightTime;
        const char* state;
    };
    const Case cases[] = {
        {29.5, false, 0, false, "wait4gpsLost"},
        {30.5, true, 0, false, "fc50factory"},
        {30.5, false, 0, false, "fc50"},
        {98.5, false, 0, false, "fcFRESH"},
        {98.5, false, 1u << 7, false, "fc100"}, // the limit drops to 96
        {200.5, false, 0, true, "fc300ft"},     // the time is known to a code epoch
        {200.5, false, 0, false, "fc300"},
        {460.5, false, 0, false, "fc500"},
        {5000.5, false, 0, false, "fc2000"},
    };
    for (const Case& c : cases) {
        Clock(c.ppb);
        if (c.tightTime)
            filter.clk.gpsUnc = 1e-5;
        filter.clk.flags.Set(1);
        shared.peAiding = c.peAiding;
        shared.features = c.features;
        TpMeAcqMgrAsst asst(&shared);
        asst.Begin();
        EXPECT_STREQ(asst.StateName(), c.state) << c.ppb;
    }
    EXPECT_TRUE(log.sink.asserts.empty());
    Clock(5001.5);
    TpMeAcqMgrAsst wild(&shared);
    wild.Begin();
    EXPECT_STREQ(wild.StateName(), "fc2000");
    EXPECT_EQ(log.sink.asserts.size(), 1u);
    // Without the oscillator known the class is the widest.
    filter.clk = TpMeClkAid();
    TpMeAcqMgrAsst unknown(&shared);
    unknown.Begin();
    EXPECT_STREQ(unknown.StateName(), "fc2000");
    EXPECT_EQ(unknown.SearchList()[0], 3u);
    EXPECT_EQ(unknown.SearchList()[1], 4u);
}

TEST_F(Machines, WindowTablesWrapAndMoveWithTheClock)
{
    Clock(40.5);
    TpMeAcqMgrAsst asst(&shared);
    asst.Begin();
    ASSERT_STREQ(asst.StateName(), "fc50");
    TpUtlSet table2;
    table2.Set(2);
    std::vector<float> got;
    for (int i = 0; i < 12; ++i)
        got.push_back(asst.GetAsstWindow(table2) * 1e9f);
    for (int i = 0; i < 11; ++i)
        EXPECT_NEAR(got[i], -60.0f + 12.0f * i, 1e-3f) << i;
    EXPECT_NEAR(got[11], -60.0f, 1e-3f) << "wraps to the first entry";
    TpUtlSet table1;
    table1.Set(1);
    EXPECT_EQ(asst.GetAsstWindow(table1), 0.0f) << "fc50 has no first table";
    EXPECT_EQ(asst.GetAsstWindow(TpUtlSet()), 0.0f);
    // The clock narrows to 20 ppb: the frequency search is over.
    Clock(20.5);
    asst.Send(AM2AS_CLKUNC_CHG, 0);
    EXPECT_STREQ(asst.StateName(), "wait4gpsLost");
    EXPECT_EQ(asst.GetAsstWindow(table2), 0.0f);
}

TEST_F(Machines, FarScanPickRebuildsTheQueue)
{
    Clock(3000.5);
    TpMeAcqMgrAsst asst(&shared);
    asst.Begin();
    for (uint8_t id : {5, 7, 12, 40})
        shared.aq.PushBack(id);
    shared.farScan.Set(5);
    // Channel 8 and channels 0..2 are busy: channel 3 is offered. GPS satellites go to the
    // front in reverse, SBAS to the back, and the new front is taken.
    EXPECT_EQ(chanMgr.Reserve(1), 8);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(chanMgr.Reserve(2), c);
    EXPECT_EQ(asst.DispatchChannel(), 3);
    ASSERT_EQ(shared.aq.Length(), 3);
    EXPECT_EQ(shared.aq.At(0), 7);
    EXPECT_EQ(shared.aq.At(1), 5);
    EXPECT_EQ(shared.aq.At(2), 40);
    auto* so = dynamic_cast<TpMeSrchObj*>(cont.Get(0, nullptr));
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->GetSvId(), 12);
    EXPECT_STREQ(so->StateName(), "ScanBinFar");
    EXPECT_TRUE(shared.aso.IsSet(0));
    // In power save nothing is started.
    shared.powerSave = 1;
    EXPECT_EQ(asst.DispatchChannel(), TpMeAcqMgrAsst::kNoChannel);
}

TEST_F(Machines, BlindAbortsOnlyCountInARow)
{
    TpMeAcqMgrBlnd blnd(&shared);
    blnd.Begin();
    shared.bso.Set(2);
    EXPECT_FALSE(blnd.ErrorBinningAborted(3)) << "not a blind channel";
    std::vector<bool> answers;
    for (int i = 0; i < 5; ++i) {
        host.now += 5000;
        answers.push_back(blnd.ErrorBinningAborted(2));
    }
    EXPECT_EQ(answers, (std::vector<bool>{false, false, false, false, true}));
    host.now += 10000; // a gap restarts the count
    EXPECT_FALSE(blnd.ErrorBinningAborted(2));
}

TEST_F(Machines, BlindRecentMeasurementsKeepTheirTimeAndIgnoreTimesOutOfRange)
{
    // Measured with a peak 1 s and 119 s ago, 121 s ago, and at a date beyond the chip's
    // millisecond range (as a rebuilt engine once dated a chip that kept running): only the
    // first two are recent, and the third stays so for the rest of its 120 s.
    TpMeAcqMgrBlnd blnd(&shared);
    blnd.Begin();
    host.now = 200000;
    auto measured = [&](uint16_t svId, double atS) {
        TpMeSigMeas m;
        m.Init(255);
        m.flags.Set(TP_SIGMEAS_PEAK);
        m.measTime = atS;
        filter.slots[svId] = m;
    };
    measured(3, 199.0);
    measured(7, 81.0);
    measured(11, 79.0);
    measured(20, 4294975.228);
    TpUtlSet recent = blnd.RecentlyMeasured();
    EXPECT_TRUE(recent.IsSet(3));
    EXPECT_TRUE(recent.IsSet(7));
    EXPECT_FALSE(recent.IsSet(11));
    EXPECT_FALSE(recent.IsSet(20));
    filter.slots[3].flags.Reset(TP_SIGMEAS_PEAK);
    host.now = 318000;
    recent = blnd.RecentlyMeasured();
    EXPECT_TRUE(recent.IsSet(3)) << "remembered from its last peak";
    EXPECT_FALSE(recent.IsSet(7));
}

TEST_F(Machines, BlindQueueFollowsTheAidListAndIgnoresPureDrops)
{
    TpMeAcqMgrBlnd blnd(&shared);
    blnd.Begin();
    shared.powerSave = 1; // no channels are handed out: the queue stays visible
    TpMeSigAidList list;
    for (uint16_t id : {9, 4, 6, 2})
        list.entries[list.count++] = {id, 0};
    for (uint8_t id : {2, 4, 6, 9})
        shared.bq.PushBack(id);
    blnd.SetSigAid(list);
    blnd.Send(AM2BL_NEW_SIG_AID, 0);
    EXPECT_STREQ(blnd.StateName(), "opensky");
    std::vector<int> order;
    for (int16_t i = 0; i < shared.bq.Length(); ++i)
        order.push_back(shared.bq.At(i));
    EXPECT_EQ(order, (std::vector<int>{9, 4, 6, 2})) << "list order";
    // A list that only drops satellites counts as unchanged: the queue keeps them.
    TpMeSigAidList fewer;
    for (uint16_t id : {9, 2})
        fewer.entries[fewer.count++] = {id, 0};
    blnd.SetSigAid(fewer);
    blnd.Send(AM2BL_NEW_SIG_AID, 0);
    EXPECT_EQ(shared.bq.Length(), 4);
    // Reordering is a change: the queue is rebuilt from the new list.
    TpMeSigAidList swapped;
    for (uint16_t id : {2, 9})
        swapped.entries[swapped.count++] = {id, 0};
    blnd.SetSigAid(swapped);
    blnd.Send(AM2BL_NEW_SIG_AID, 0);
    order.clear();
    for (int16_t i = 0; i < shared.bq.Length(); ++i)
        order.push_back(shared.bq.At(i));
    EXPECT_EQ(order, (std::vector<int>{2, 9}));
    // An empty list ends blind searching.
    blnd.SetSigAid(TpMeSigAidList());
    blnd.Send(AM2BL_NEW_SIG_AID, 0);
    EXPECT_STREQ(blnd.StateName(), "idle");
    EXPECT_EQ(shared.bq.Length(), 0);
}

} // namespace
