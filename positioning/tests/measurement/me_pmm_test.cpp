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

// A measurement source whose current set the test writes.
class SetSource : public TpMeMeasAidFilter {
public:
    SetSource() : TpMeMeasAidFilter(nullptr, 0, 0) { }
    const TpMeas& GetMeas() const override { return set; }
    // n satellites from 'first' on, at 'dbm', their records with 'flagBits' and 'status'.
    void Fill(
        uint16_t first, int n, float dbm = -135.0f, uint32_t flagBits = 0x312, uint32_t status = 1)
    {
        set.Clear();
        for (int i = 0; i < n && i < TpMeas::kMaxSv; ++i) {
            TpMeasSv& sv = set.sv[i];
            sv.Init(static_cast<uint16_t>(first + i));
            for (uint32_t b = 0; b < 32; ++b)
                if ((flagBits >> b) & 1u)
                    sv.flags.Set(b);
            sv.refWord = status;
            sv.ss = dbm;
        }
    }
    TpMeas set;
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
        uint32_t status;
        int16_t strong;
    };
    const Case cases[] = {
        {1, 7, -135.0f, 0x312, 1, 7}, {1, 7, -142.0f, 0x312, 1, 0}, // at the threshold: not above
        {1, 7, -141.9f, 0x312, 1, 7}, {1, 7, -135.0f, 0x310, 1, 0}, // no code peak
        {1, 7, -135.0f, 0x112, 1, 0},                               // no signal-strength bit
        {1, 7, -135.0f, 0x302, 1, 0},                               // no time of week
        {1, 7, -135.0f, 0x212, 1, 0},                               // no epoch count
        {1, 7, -135.0f, 0x312, 0, 0}, {1, 7, -135.0f, 0x312, 2, 0}, // status other than 1
        {1, 7, -135.0f, 0x31e, 1, 7},                               // bit sync is not asked
        {33, 7, -135.0f, 0x312, 1, 0},                              // SBAS never counts
        {66, 5, -135.0f, 0x312, 1, 0},                              // QZSS never counts
        {28, 7, -135.0f, 0x312, 1, 5},                              // 28..32 GPS, 33, 34 SBAS
        {60, 7, -135.0f, 0x312, 1, 6},                              // 60..65 GLONASS, 66 QZSS
    };
    for (const Case& c : cases) {
        source.Fill(c.first, c.n, c.dbm, c.flags, c.status);
        EXPECT_EQ(pmm->CountStrong(), c.strong)
            << c.first << " " << c.dbm << " " << c.flags << " " << c.status;
    }
    // A record with its signal strength that is not counted is logged with '-'.
    source.Fill(1, 1, -150.0f);
    log.sink.lines.clear();
    EXPECT_EQ(pmm->CountStrong(), 0);
    EXPECT_NE(log.sink.Joined().find("svs(-142.0) {-01.312} 0"), std::string::npos)
        << log.sink.Joined();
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

// In power save the records of burst tracking carry no time of week: seven with code peak,
// epoch count and signal strength hold it; outside it they are not enough to enter.
TEST_F(MePmmFixture, InPowerSaveTheTimeOfWeekIsNotAsked)
{
    cfg.m_bPmmHysteresis = 0;
    Make();
    source.Fill(1, 7);
    Consent(1);
    Run(7100, true);
    ASSERT_TRUE(pmm->IsIn(&TpMePmm::SteadyPowerSave));
    source.Fill(1, 7, -135.0f, 0x302);
    EXPECT_EQ(pmm->CountStrong(), 7);
    Run(3000, true);
    EXPECT_TRUE(pmm->IsIn(&TpMePmm::SteadyPowerSave));
    source.Fill(1, 5, -135.0f, 0x302);
    Run(1000, true);
    ASSERT_TRUE(pmm->IsIn(&TpMePmm::SteadyNormalMode));
    source.Fill(1, 7, -135.0f, 0x302);
    EXPECT_EQ(pmm->CountStrong(), 0);
    Run(8000, true);
    EXPECT_TRUE(pmm->IsIn(&TpMePmm::SteadyNormalMode));
    EXPECT_EQ(acq.modes, (std::vector<int>{0, 1, 0}));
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
