// The CCR object: coherent time by code and bit alignment, the bit slot of a trigger, the NCO
// upkeep's choice of aid, the zoom decision, the wide stage's trigger rule, the micro-bin early
// exit and the timeout, on the chip link with responses fed as the chip sends them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TpDspCcrnmm.h"
#include "TpMeAidParams.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "dsp_bench.h"
#include "link_fixture.h"

namespace {

// Each override reads the fixture's members at the moment of the call, so a test can change the
// Doppler or clock rate between two calls on the same object and the next call sees it.
struct AidStandIn : TpMeMeasAidFilter {
    TpMeAidParams aid;
    TpMeClkRateStatus rate;
    std::vector<TpMeSigMeas> live;
    AidStandIn() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    int GetMeAcqWindow(uint16_t, TpMeAidParams* out, double, const TpUtlSet&) override
    {
        *out = aid;
        return 0;
    }
    const TpMeClkRateStatus& GetClkRateStatus() override { return rate; }
    void SetDSPMeas(const TpMeSigMeas& m) override { live.push_back(m); }
    void SetChannelMeas(uint8_t, uint8_t, uint16_t, const TpMeAidParams*, bool) override { }
};

struct Services : TpMeSrchObjServices {
    bool firstFix = false;
    bool zoomAllowed = false;
    bool HasFirstFix() const override { return firstFix; }
    bool IsZoomAllowed() const override { return zoomAllowed; }
    bool QueryAcqMgr() const override { return false; }
    bool GetGroupCounter() const override { return true; }
    void ResetGroupCounter() override { }
    uint32_t GetTargetTimeLms() const override { return 5000; }
    void SetChanTime(const TpMeSigMeas&) override { }
};

struct CcrFixture : ::testing::Test {
    LinkFixture link;
    AidStandIn filter;
    Services services;
    RecordingReceiver soQueue{26};

    void SetUp() override
    {
        // Counts per Hz of a 32-bit phase accumulator clocked at 16.368 MHz, about 262.4. The next
        // line scales this to L1, so a fractional Doppler converts directly: 1.2e-6 is about
        // 1890.5 Hz, or roughly 496,000 counts.
        link.cfg.m_dCountsPerHz = 4294967296.0 / 16368000.0;
        link.cfg.m_dL1Rate = link.cfg.m_dCountsPerHz * 1575420000.0;
        link.cfg.m_lIF = 1;
        link.cfg.m_lIDP = 1;
        link.LinkUp();
        link.acq.got.clear();
        EXPECT_TRUE(link.events.RegisterSrchObj(2, &soQueue));
        // The constructor already takes its Doppler from this window, so a test that needs other
        // aiding at start must set it before it builds the object.
        filter.aid.dop = 1.2e-6;
        filter.aid.codeTime = 12.0137;
        filter.aid.timeUnc = 1e-3; // wide
    }
    // Drains the queue, so each call returns just the signals that arrived since the last one, in
    // order of arrival.
    std::vector<int> SoSignals()
    {
        std::vector<int> sigs;
        TpHsmEvent e;
        while (!soQueue.Queue().IsEmpty()) {
            soQueue.Queue().Get(&e);
            sigs.push_back(e.sig);
        }
        return sigs;
    }
    void Frame5(uint8_t address, uint8_t id, const std::vector<uint32_t>& words, uint8_t seq)
    {
        link.Feed(LinkFixture::Frame(address, id, seq, words));
    }
};

TEST(CcrTables, CoherentTimeAndBitSlot)
{
    struct Case {
        uint8_t code;
        bool sbas, glns, aligned;
        uint8_t ms;
    };
    // Small codes such as 4 are the time in ms itself, while the high ones depend on system and
    // alignment: 254 gives 5 when aligned and 6 when not. With SBAS, code 2 gives 1 and 253 gives
    // 2.
    const Case cases[] = {{254, false, false, true, 5}, {254, false, false, false, 6},
        {255, false, false, true, 20}, {255, false, true, false, 9}, {253, false, false, false, 11},
        {252, false, true, true, 10}, {252, false, false, false, 19}, {2, true, false, false, 1},
        {253, true, false, true, 2}, {4, false, false, false, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(TpDspCcrnmm::CoherentMs(c.code, c.sbas, c.glns, c.aligned), c.ms) << int(c.code);
    // 12.0137 s is 600 whole 20 ms bits plus 13.7 ms. The slot drops the fraction; rounding would
    // give 14.
    EXPECT_EQ(TpDspCcrnmm::BitSlot(12.0137), 13) << "0.685 of a bit";
}

TEST_F(CcrFixture, WideSearchTimesOutAndEndsOnAWeakTrigger)
{
    TpDspCcrnmm ccr(12, 5, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), 2, 1000,
        true, 9, false, false);
    EXPECT_STREQ(ccr.StateName(), "CcrProgram");
    EXPECT_EQ(ccr.GetCoh(), 2);
    EXPECT_NEAR(ccr.GetNcoDoppler(), 1.2e-6, 1e-15);
    // A timeout before the trigger reports no energy and waits for the search object.
    const TpHsmEvent timeout = {DSP2DSP_CHAN_TIMEOUT, 0};
    ccr.Dispatch(&timeout);
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_NOEGYFOUND});
    EXPECT_STREQ(ccr.StateName(), "CcrProgram");
    // The trigger starts the wide stage (time uncertainty above a code epoch); a further
    // trigger with SNR 6 ends the object.
    Frame5(0x66, 0x06, {0, 0, 0, 0}, 0);
    EXPECT_STREQ(ccr.StateName(), "CcrRunnningWide");
    // The SNR must be in place before the frame is fed, because the trigger itself makes the
    // object judge it.
    ccr.SetM1(6, 10);
    Frame5(0x66, 0x06, {0, 0, 0, 0}, 1);
    EXPECT_STREQ(ccr.StateName(), "CcrWaitHereToBeKilled");
    // The first report was drained above, so this one comes from the weak trigger.
    EXPECT_EQ(SoSignals(), std::vector<int>{DSP2SO_NOEGYFOUND});
}

TEST_F(CcrFixture, ProgramModeFollowsTheFirstFixAndTheFactoryWindow)
{
    struct Case {
        uint32_t algo;
        bool firstFix, zoomAllowed;
        uint32_t mode;
    };
    // For algorithm 11 an allowed zoom gives mode 6 whatever the first fix; without it a first fix
    // gives 40 and none gives 7. Algorithms 10 and 12 stay at 7 even with zoom allowed.
    const Case cases[] = {{11, false, false, 7}, {11, true, false, 40}, {11, true, true, 6},
        {11, false, true, 6}, {10, true, true, 7}, {12, false, true, 7}};
    for (const Case& c : cases) {
        services.firstFix = c.firstFix;
        services.zoomAllowed = c.zoomAllowed;
        // Constructing the object sends the program, so bytes from link-up and earlier cases must
        // go first or the count of one would fail.
        link.chip.bytes.clear();
        TpDspCcrnmm ccr(12, 5, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), 2, 1000,
            false, c.algo, false, false);
        int programs = 0;
        for (const Sent& s : SentFrames(link.chip.bytes, false)) {
            if (s.id != 15)
                continue;
            ++programs;
            ASSERT_FALSE(s.words.empty());
            // The mode sits in bits 16 to 23 of the first word, so mode 40 appears as 0x28 there.
            EXPECT_EQ((s.words[0] >> 16) & 0xFF, c.mode)
                << "algorithm " << c.algo << " first fix " << c.firstFix << " factory window "
                << c.zoomAllowed;
        }
        EXPECT_EQ(programs, 1) << "algorithm " << c.algo;
    }
}

TEST_F(CcrFixture, ZoomWhenTheTimeIsKnownToACodeEpoch)
{
    // 50 microseconds is well inside the 1 ms code epoch. It is set before construction because
    // zoom is already decided when the constructor returns.
    filter.aid.timeUnc = 5e-5;
    TpDspCcrnmm ccr(12, 5, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), 254, 2000,
        false, 10, false, false);
    EXPECT_TRUE(ccr.IsZoom());
    EXPECT_EQ(ccr.GetCoh(), 6) << "not bit aligned";
    Frame5(0x66, 0x06, {0, 1u << 19, 0, 0}, 0);
    EXPECT_STREQ(ccr.StateName(), "CcrRunnning");
}

TEST_F(CcrFixture, NcoFollowsTheWindowUnlessTheClockRateIsHigh)
{
    TpDspCcrnmm ccr(12, 5, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), 2, 1000,
        false, 10, false, false);
    filter.aid.dop = 1.5e-6;
    // The limit itself still counts as low, so the comparison has to be strict.
    filter.rate.filteredRate = 4e-9; // exactly the limit: the window's Doppler
    ccr.UpdateNCO();
    EXPECT_NEAR(ccr.GetNcoDoppler(), 1.5e-6, 1e-15);
    filter.rate.filteredRate = 10e-9; // no BAT source: rate aiding
    ccr.UpdateNCO();
    // The correction is 1.5 * 0.2 * 10e-9 = 3e-9, which leaves 1.497e-6; the tolerance is far too
    // tight to confuse the two.
    EXPECT_NEAR(ccr.GetNcoDoppler(), 1.5e-6 - 1.5 * 0.2 * 10e-9, 1e-15);
}

TEST_F(CcrFixture, MicroBinExitsOnceAQuarterOfTheDwellIsDone)
{
    TpDspCcrnmm ccr(12, 5, 2, &link.events, &filter, &services, &link.ctx, TpUtlSet(), 1, 100,
        false, 14, false, false);
    ASSERT_EQ(ccr.GetCoh(), 1);
    // Starts true so that the first check proves the method writes false rather than leaving the
    // flag alone.
    bool report = true;
    ccr.SetM1(7, 20); // 20 of 100 ms
    EXPECT_FALSE(ccr.MicroBinEarlyExit(&report));
    EXPECT_FALSE(report);
    // Exactly 25 of 100 ms is enough at SNR 7, so the quarter is inclusive.
    ccr.SetM1(7, 25);
    EXPECT_TRUE(ccr.MicroBinEarlyExit(&report));
    EXPECT_TRUE(report);
    ccr.SetM1(9, 1); // strong at once
    EXPECT_TRUE(ccr.MicroBinEarlyExit(&report));
    // A low SNR blocks the exit even at 90 of 100 ms, and the flag left true by the call before
    // must be cleared.
    ccr.SetM1(5, 90);
    EXPECT_FALSE(ccr.MicroBinEarlyExit(&report));
    EXPECT_FALSE(report);
}

} // namespace
