// The measurement engine's power management on framework time: entry into power save needs
// seven strong GPS or GLONASS satellites, the position engine's consent and 90 s of run time,
// confirmed over 6 s; leaving needs five or fewer, or the consent withdrawn, confirmed over
// 2 s with hysteresis. Its verdicts reach the acquisition manager's queue through the router.
#include <gtest/gtest.h>

#include <vector>

#include "FakeLogSink.h"
#include "TpHsmEventPump.h"
#include "TpMeAsicCfg.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMePmm.h"
#include "TpMeSigMeas.h"
#include "TpMeSignals.h"
#include "TpMeas.h"

namespace {

// Stands in for the acquisition manager: keeps the modes it is told.
class ModeRecorder : public TpHsmActive {
public:
    ModeRecorder() : TpHsmActive(&ModeRecorder::Initial, "recorder", 0) { Start(48, m_ring, 8); }
    std::vector<int> modes;

private:
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        me->InitTran(&ModeRecorder::Listening);
        return nullptr;
    }
    static TpHsmState Listening(TpHsm* me, const TpHsmEvent* e)
    {
        if (e->sig == ME2AM_NEW_PWR_STATE)
            static_cast<ModeRecorder*>(me)->modes.push_back(e->par);
        return e->sig >= Q_USER_SIG ? nullptr : &TpHsm::Top;
    }
    TpHsmEvent m_ring[8] = {};
};

// A measurement source whose set and signal measurements the test writes.
class SetSource : public TpMeMeasAidFilter {
public:
    SetSource() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    const TpMeas& GetMeas() const override { return set; }
    const TpMeSigMeas* GetSlotSigMeas(uint16_t svId) override
    {
        for (const TpMeSigMeas& m : slots)
            if (m.svId == svId)
                return &m;
        return nullptr;
    }
    // n satellites from 'first' on, at 'dbm', their signal measurements with 'flagBits'.
    void Fill(uint16_t first, int n, float dbm = -135.0f, uint32_t flagBits = 0x112)
    {
        set.Clear();
        slots.clear();
        for (int i = 0; i < n && i < TpMeas::kMaxSv; ++i) {
            const uint16_t id = static_cast<uint16_t>(first + i);
            set.sv[i].Init(id);
            set.sv[i].ss = dbm;
            TpMeSigMeas m(static_cast<uint8_t>(id));
            m.svId = static_cast<uint8_t>(id);
            for (uint32_t b = 0; b < 32; ++b)
                if ((flagBits >> b) & 1u)
                    m.flags.Set(b);
            m.ss = dbm;
            slots.push_back(m);
        }
    }
    TpMeas set;
    std::vector<TpMeSigMeas> slots;
};

struct MePmmFixture : ::testing::Test {
    PublishedLog log{0xFF};
    TpHsmEventPump pump;
    TpMeEvtRouter router{&pump};
    ModeRecorder acq;
    SetSource source;
    TpMeAsicCfg cfg;
    TpMePmm* pmm = nullptr;

    void SetUp() override
    {
        log.sink.ms = 1;
        TpLog::ReadClockMs();
        router.SetAcqMgr(&acq);
    }
    void TearDown() override { delete pmm; }
    void Make()
    {
        pmm = new TpMePmm(119, TpMePmm::kPriority, &router, &source, &cfg);
        pmm->Begin();
        Run(1);
    }
    // One framework ms at a time; a measurement set every 1000 ms.
    void Run(uint32_t ms, bool sets = false)
    {
        for (uint32_t i = 0; i < ms; ++i) {
            ++log.sink.ms;
            TpLog::ReadClockMs();
            if (sets && log.sink.ms % 1000 == 0)
                router.PostToPmm(ME2ME_LP_NEW_MEAS, 0);
            (void)pump.Run();
        }
    }
    void Consent(uint8_t p)
    {
        router.PostToPmm(PE2ME_NEW_PWR_STATE, p);
        Run(1);
    }
};

TEST_F(MePmmFixture, SevenStrongSatellitesWithConsentEnterAfterRunTimeAndConfirmation)
{
    Make();
    ASSERT_EQ(acq.modes, std::vector<int>{0}); // normal mode told at the start
    source.Fill(1, 7);
    Consent(1);
    // Before 90 s of run time nothing moves.
    Run(80000, true);
    EXPECT_TRUE(pmm->IsIn(&TpMePmm::SteadyNormalMode));
    EXPECT_NE(log.sink.Joined().find("-LpEntry +SV(7>=7 -142dBm) && -90s"), std::string::npos);
    Run(11000, true);
    EXPECT_TRUE(pmm->IsIn(&TpMePmm::Wait2confirm));
    EXPECT_EQ(acq.modes, std::vector<int>{0});
    Run(6000, true);
    EXPECT_TRUE(pmm->IsIn(&TpMePmm::SteadyPowerSave));
    EXPECT_EQ(acq.modes, (std::vector<int>{0, 1})) << "power save told once";
    Run(5000, true);
    EXPECT_EQ(acq.modes, (std::vector<int>{0, 1}));
}

TEST_F(MePmmFixture, WithdrawnConsentLeavesThroughTheCancelWait)
{
    cfg.m_bPmmHysteresis = 0;
    Make();
    source.Fill(52, 8); // GLONASS satellites count
    Consent(1);
    Run(7100, true);
    ASSERT_TRUE(pmm->IsIn(&TpMePmm::SteadyPowerSave));
    cfg.m_bPmmHysteresis = 1;
    Consent(0);
    Run(1000, true);
    EXPECT_TRUE(pmm->IsIn(&TpMePmm::Wait2CancelMode));
    EXPECT_EQ(acq.modes, (std::vector<int>{0, 1}));
    Run(2000, true);
    EXPECT_TRUE(pmm->IsIn(&TpMePmm::SteadyNormalMode));
    EXPECT_EQ(acq.modes, (std::vector<int>{0, 1, 0}));
}

TEST_F(MePmmFixture, CountsAndThresholds)
{
    cfg.m_bPmmHysteresis = 0;
    Make();
    Consent(1);
    struct Case {
        uint16_t first;
        int n;
        float dbm;
        uint32_t flags;
        int16_t strong;
    };
    const Case cases[] = {
        {1, 7, -135.0f, 0x112, 7}, {1, 7, -142.0f, 0x112, 0}, // at the threshold: not above it
        {1, 7, -141.9f, 0x112, 7}, {1, 7, -135.0f, 0x110, 0}, // no signal-strength bit
        {1, 7, -135.0f, 0x102, 0},                            // no time
        {1, 7, -135.0f, 0x012, 0},                            // no epoch count
        {1, 7, -135.0f, 0x312, 7},                            // navigation sync is not asked
        {33, 7, -135.0f, 0x112, 0},                           // SBAS never counts
        {66, 5, -135.0f, 0x112, 0},                           // QZSS never counts
        {28, 7, -135.0f, 0x112, 5},                           // 28..32 GPS, 33 and 34 SBAS
        {60, 7, -135.0f, 0x112, 6},                           // 60..65 GLONASS, 66 QZSS
    };
    for (const Case& c : cases) {
        source.Fill(c.first, c.n, c.dbm, c.flags);
        EXPECT_EQ(pmm->CountStrong(), c.strong) << c.first << " " << c.dbm << " " << c.flags;
    }
    // Six strong satellites neither enter nor leave.
    source.Fill(1, 6);
    EXPECT_FALSE(pmm->LpEntry());
    EXPECT_FALSE(pmm->LpExit());
    source.Fill(1, 5);
    EXPECT_TRUE(pmm->LpExit());
    source.Fill(1, 7);
    EXPECT_TRUE(pmm->LpEntry());
    EXPECT_NE(log.sink.Joined().find("+LpEntry +SV(7>=7 -142dBm) NO HYST"), std::string::npos);
}

TEST_F(MePmmFixture, FallingCountDuringConfirmationReturnsToNormal)
{
    cfg.m_bPmmHysteresis = 0;
    Make();
    source.Fill(1, 7);
    Consent(1);
    Run(1000, true);
    ASSERT_TRUE(pmm->IsIn(&TpMePmm::Wait2confirm));
    source.Fill(1, 5);
    Run(1000, true);
    EXPECT_TRUE(pmm->IsIn(&TpMePmm::SteadyNormalMode));
    Run(8000); // the confirmation timer went with the state
    EXPECT_EQ(acq.modes, std::vector<int>{0});
}

} // namespace
