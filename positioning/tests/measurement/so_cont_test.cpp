// The search object container: creation with the SBAS and QZSS channel rule, the full
// container, destruction, and the queries across live search objects; a search object built
// by the container gets a real binning object in its binning states and a wait-for-kill
// object at its end.
#include <gtest/gtest.h>

#include "FakeLogSink.h"
#include "TpDspBinwmm.h"
#include "TpDspCcrnmm.h"
#include "TpDspWait4Kill.h"
#include "TpHsmActive.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSoCont.h"
#include "TpMeSrchObj.h"

namespace {

// Every answer is fixed and none reports a fix, a moving user or a satellite tracked elsewhere, so
// the state an object starts in depends on its algorithm list alone.
struct QuietHost : TpMeSrchObjHost {
    bool IsFirstFix() const override { return false; }
    bool GetMsecStatus() const override { return false; }
    uint32_t GetTargetTimeLms() const override { return 1000; }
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

// Takes the acquisition manager's place at the router. Start is called in the constructor body
// because ring is a member and does not exist yet while the base class is being constructed.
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
        // Reserved signals go up to Top; a user signal is consumed here by returning a null state,
        // so whatever the search objects report has no effect.
        return e->sig < Q_USER_SIG ? TpHsmState(&TpHsm::Top) : TpHsmState(nullptr);
    }
};

// Member order matters: cont keeps working with the router, host and filter it is given, so it is
// declared last, built after them and destroyed before them.
struct ContFixture : ::testing::Test {
    PublishedLog log{0x01, 0x1};
    TpMeEvtRouter router{nullptr};
    Sink acq;
    QuietHost host;
    TpMeMeasAidFilter filter{nullptr, 0, 0};
    TpMeSoCont cont{TpMeSrchObj::Factory(), &router, nullptr, nullptr, &host, &filter};

    ContFixture()
    {
        TpHsm::FillReservedEvents();
        router.SetAcqMgr(&acq);
    }
    // Fills only the head of the first list; the other entries keep the defaults of TpMeSoCreate.
    static TpMeSoCreate Steps(uint32_t first)
    {
        TpMeSoCreate c;
        c.list1[0] = first;
        return c;
    }
};

TEST_F(ContFixture, SbasAndQzssOnlyOnChannelEightOrByForce)
{
    // Satellites 40 (SBAS) and 67 (QZSS) are refused on channel 3 with -2. A refusal uses up no
    // slot: the first accepted create below still gets index 0.
    EXPECT_EQ(cont.Create(3, 40, Steps(13)), -2);
    EXPECT_EQ(cont.Create(3, 67, Steps(13)), -2);
    EXPECT_EQ(cont.Create(8, 40, Steps(13)), 0);
    TpMeSoCreate forced = Steps(13);
    forced.force = true;
    EXPECT_EQ(cont.Create(4, 67, forced), 1);
    EXPECT_EQ(cont.Create(5, 12, Steps(13)), 2);
    EXPECT_EQ(cont.GetSatellite(2, nullptr), 12);
    // Starts at 0 so that the -1 expected below can only have been written by GetSatellite.
    int16_t spare = 0;
    EXPECT_EQ(cont.GetSatellite(0, &spare), 40);
    EXPECT_EQ(spare, -1);
    EXPECT_TRUE(cont.GetSatSet(1).IsSet(67));
    EXPECT_EQ(cont.GetSatSet(1).Count(), 1);
    // A refusal by the channel rule is an ordinary answer and raises no assert, unlike the full
    // container in the next test.
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST_F(ContFixture, FullContainerAndDestroy)
{
    // Satellite numbers run from 1 to 18 here, so the SBAS and QZSS rule cannot interfere and each
    // create returns the next index.
    for (int16_t i = 0; i < TpMeSoCont::kSlots; ++i)
        ASSERT_EQ(cont.Create(i, static_cast<uint8_t>(i + 1), Steps(13)), i);
    EXPECT_TRUE(log.sink.asserts.empty());
    EXPECT_EQ(cont.Create(0, 20, Steps(13)), -1);
    ASSERT_EQ(log.sink.asserts.size(), 1u) << "the nineteenth create finds no free slot";
    // rfind with start position 0 tests for a prefix, which leaves the text after the colon open.
    EXPECT_EQ(log.sink.asserts[0].rfind("tpmeaseng/tpmarloctrl/acqmgr/tpme_so_cont:", 0), 0u);
    // Destroying a slot frees its index and its channel's router slot; the lowest free index
    // is taken next.
    cont.Destroy(5);
    EXPECT_FALSE(cont.IsUsed(5));
    EXPECT_EQ(router.GetSrchObj(5), nullptr);
    cont.Destroy(5); // already free: nothing
    EXPECT_EQ(cont.Create(5, 30, Steps(13)), 5);
    EXPECT_EQ(cont.GetSatellite(5, nullptr), 30);
}

TEST_F(ContFixture, QueriesAcrossLiveObjects)
{
    ASSERT_EQ(cont.Create(1, 7, Steps(13)), 0);
    ASSERT_EQ(cont.Create(2, 7, Steps(13)), 1);
    ASSERT_EQ(cont.Create(3, 9, Steps(13)), 2);
    EXPECT_FALSE(cont.OtherExists(9, 2)) << "the only object of 9 is the one excepted";
    EXPECT_TRUE(cont.OtherExists(7, 0));
    EXPECT_FALSE(cont.OtherTracking(7, 0)) << "searching, not tracking";
    EXPECT_TRUE(cont.IsInHacq(0));
    // The reference cast throws if the slot holds another type, while the pointer cast gives null
    // for another signal-processing object; only a CCR object passes both.
    EXPECT_NE(
        dynamic_cast<TpDspCcrnmm*>(dynamic_cast<TpMeSrchObj&>(*cont.Get(0, nullptr)).GetDsp()),
        nullptr)
        << "H acquisition runs a CCR object";
    EXPECT_FALSE(cont.IsTracking(0));
    EXPECT_FALSE(cont.IsSynchronizing(0));
    // Three live objects in H acquisition still do not count as busy.
    EXPECT_FALSE(cont.MoreThanOneBusy());
    EXPECT_FALSE(cont.IsUsed(3));
    EXPECT_FALSE(cont.IsInHacq(3)) << "a free slot answers no";
    cont.Marks().Set(2);
    bool marked = false;
    EXPECT_EQ(cont.Get(2, &marked)->GetSvId(), 9);
    EXPECT_TRUE(marked);
    // marked is true from the call before, so this also shows that a free slot resets the flag
    // instead of leaving it alone.
    EXPECT_EQ(cont.Get(9, &marked), nullptr);
    EXPECT_FALSE(marked);
}

TEST_F(ContFixture, BinningStatesGetABinningObjectOnTheirChannel)
{
    TpMeSoCreate lss = Steps(11);
    ASSERT_EQ(cont.Create(6, 14, lss), 0);
    auto* so = dynamic_cast<TpMeSrchObj*>(cont.Get(0, nullptr));
    ASSERT_NE(so, nullptr);
    EXPECT_STREQ(so->StateName(), "LssBin");
    auto* bin = dynamic_cast<TpDspBinwmm*>(so->GetDsp());
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->GetBinMode(), 3u);
    EXPECT_EQ(bin->GetAlgo(), 3u);
    EXPECT_EQ(bin->GetChan(), 6);
    EXPECT_EQ(router.GetChannel(6), static_cast<TpHsmActive*>(bin));
    // The search ends with no energy: the binning object goes and a wait-for-kill object
    // holds the channel until the chip confirms the kill.
    const TpHsmEvent none = {DSP2SO_NOEGYFOUND, 14};
    // Dispatch runs the transition before it returns. The bin pointer must not be used after this
    // line, because its object has been replaced.
    so->Dispatch(&none);
    auto* wait = dynamic_cast<TpDspWait4Kill*>(so->GetDsp());
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(router.GetChannel(6), static_cast<TpHsmActive*>(wait));
    // Destroyed without a kill confirmation: the wait-for-kill object has to leave the router as
    // well, or channel 6 would keep pointing at it.
    cont.Destroy(0);
    EXPECT_FALSE(cont.IsUsed(0));
    EXPECT_EQ(router.GetChannel(6), nullptr);
}

} // namespace
