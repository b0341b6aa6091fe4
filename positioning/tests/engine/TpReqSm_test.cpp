// The request state machine driven through the event pump with a scripted chip and a scripted
// filter: sessions idle -> wait4me -> processing -> standby -> idle, keep-alive and watchdog
// timers, null-engine ticks, admission limits and order, assistance held until the session
// measures, external fixes, and the PPS, reference-clock and CNTIN arithmetic.
#include "TpReqSm.h"

#include <gtest/gtest.h>

#include <memory>

#include "FakeLogSink.h"
#include "ReqTestUtil.h"
#include "TpHsmEventPump.h"
#include "InertChip.h"
#include "TpMem.h"
#include "TpMeas.h"
#include "TpMeAidRecords.h"
#include "TpPeOscModel.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpSettings.h"

namespace {

// Counts power changes without answering them.
using FakeChip = InertChip;

// The filter and managers: produces the scripted fix for each measurement set.
class FakeLinks : public TpReqSmLinks {
public:
    bool produceFix = true;
    double accuracy = 10.0;
    int filterRuns = 0;
    int kfInits = 0;
    int ionos = 0;
    std::vector<int> positionSources;
    double oscOffset = 0.0;
    double oscUnc = 2e-6;

    void KfSetMsmt(TpPeReqBag&, TpPeMsmtMgr*, TpPe_FixStatus* fix) override
    {
        ++filterRuns;
        const uint32_t lms = TpLog::GetTimeMs();
        *fix = produceFix ? MakeFix(lms, accuracy) : TpPe_FixStatus();
        fix->measTimeLms = lms;
    }
    void KfInitialize() override { ++kfInits; }
    void SetAsstIono(const TpAsstIono&) override { ++ionos; }
    void SetAsstPos(double, double, double, double, double, int source) override
    {
        positionSources.push_back(source);
    }
    void GetOscOff(double* offset, double* uncertainty, uint32_t* stamp) override
    {
        *offset = oscOffset;
        *uncertainty = oscUnc;
        *stamp = 1;
    }
    void SetOscOff(double offset, double uncertainty) override
    {
        oscOffset = offset;
        oscUnc = uncertainty;
    }
};

class ReqSmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TpMemInit();
        ReqRecorder::current = &rec_;
        SetClock(100000);
    }
    void TearDown() override
    {
        sm_.reset();
        ReqRecorder::current = nullptr;
    }
    // The state machine's parts, the fixture's own.
    TpReqSmParts Parts()
    {
        TpReqSmParts parts;
        parts.chip = &chip_;
        parts.settings = &settings_;
        parts.timeMgr = &time_;
        parts.engineFix = &fix_;
        parts.pump = &pump_;
        parts.links = &links_;
        return parts;
    }
    void Build() { sm_ = std::make_unique<TpReqSm>(Parts()); }
    void SetClock(uint32_t ms)
    {
        log_.sink.ms = ms;
        TpLog::ReadClockMs();
    }
    // Moves the clock on and runs one pump pass (timers fire, queued events are dispatched).
    void Advance(uint32_t ms)
    {
        SetClock(log_.sink.ms + ms);
        pump_.Run();
    }
    void Meas()
    {
        meas_.timeLms = TpLog::GetTimeMs();
        sm_->SetCurrentMeas(&meas_);
        sm_->OnNewMeas(1);
    }
    // A session with the given requests: started, chip on, post-entry event handled.
    void StartSession(std::initializer_list<TpRequest*> requests)
    {
        Build();
        for (TpRequest* r : requests)
            sm_->StartRequest(r);
        sm_->OnMeIsOn();
        ASSERT_STREQ(sm_->GetStateName(), "processing");
    }
    bool Logged(const std::string& text) const
    {
        return log_.sink.Joined().find(text) != std::string::npos;
    }

    PublishedLog log_;
    TpHsmEventPump pump_;
    TpSettings settings_;
    TpPeTimeManager time_{nullptr, 0};
    FakeChip chip_;
    FakeLinks links_;
    TpPe_FixStatus fix_;
    TpMeas meas_;
    ReqRecorder rec_;
    std::unique_ptr<TpReqSm> sm_;
};

TEST_F(ReqSmTest, SessionFromIdleToAFixAndBackToIdle)
{
    Build();
    EXPECT_STREQ(sm_->GetStateName(), "idle");
    TpRequest* r = ReqRecorder::SingleShot(30, 50);
    sm_->StartRequest(r);
    EXPECT_EQ(rec_.statuses.back(), std::make_pair(r, int32_t{TP_REQ_STATUS_ACCEPTED}));
    EXPECT_TRUE(Logged("TpReqSm: add pend req TP_REQ_SINGLE_SHOT ok\n"));
    EXPECT_STREQ(sm_->GetStateName(), "wait4me");
    EXPECT_EQ(chip_.ons, 1);
    EXPECT_EQ(sm_->CountRequests(), 1);
    EXPECT_TRUE(sm_->Bag().IsEmpty());

    sm_->OnMeIsOn();
    EXPECT_STREQ(sm_->GetStateName(), "processing");
    EXPECT_EQ(sm_->Bag().CountHandlers(), 1);
    EXPECT_TRUE(Logged("TpReqSm: add actv req TP_REQ_SINGLE_SHOT\n"));

    // The post-entry event feeds an empty measurement: the filter's fix answers the request,
    // which leaves, and with nothing left the chip goes to standby.
    Advance(2);
    ASSERT_EQ(rec_.positions.size(), 1u);
    EXPECT_EQ(rec_.positions[0].second.positionValid, 1);
    EXPECT_TRUE(rec_.Released(r));
    EXPECT_STREQ(sm_->GetStateName(), "standby");
    EXPECT_EQ(chip_.standbys, 1);
    const std::vector<std::string> out = rec_.NmeaOf(r);
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[0].rfind("$PTPOR,0,NEW,SSFIX,1,TO,30,QOP,50*", 0), 0u);
    EXPECT_EQ(out[1].rfind("$PTPOR,0,RID,", 0), 0u);
    EXPECT_NE(out[2].find("GGA,"), std::string::npos);
    for (const std::string& s : out)
        EXPECT_TRUE(NmeaChecksumOk(s)) << s;
    EXPECT_NE(out.back().find("RMC,"), std::string::npos);
    EXPECT_EQ(out[out.size() - 2].rfind("$PTPOR,0,FIX,", 0), 0u);

    EXPECT_FALSE(sm_->IsRestartRequested());
    sm_->OnMeIsOff();
    Advance(1);
    EXPECT_STREQ(sm_->GetStateName(), "idle");
    EXPECT_TRUE(sm_->IsRestartRequested());
}

// Managers and aids the status dump reads: almanacs of GPS 3 and 17, ephemerides by source,
// the range aids of GPS 5, SBAS 40 and GLONASS 55, and an assisted position.
class DumpLinks : public FakeLinks {
public:
    TpMeSatAidSet aids;
    bool assistedPosition = true;
    DumpLinks()
    {
        aids.gpsTimeS = 345600.1234567;
        aids.gpsTimeUncS = 3e-6;
        const uint16_t ids[] = {5, 40, 55};
        for (int i = 0; i < 3; ++i) {
            aids.aid[i].svId = ids[i];
            aids.aid[i].signals.Set(1);
            if (ids[i] != 40)
                aids.aid[i].signals.Set(4);
        }
        aids.aid[0].rxTimeOffsetS = -0.0721;
        aids.aid[0].rxTimeOffsetUncS = 2.5e-6;
        aids.aid[0].doppler = 1.5e-6;
        aids.aid[0].dopplerUnc = 2e-8;
    }
    void KfSetMsmt(TpPeReqBag& bag, TpPeMsmtMgr* msmt, TpPe_FixStatus* fix) override
    {
        FakeLinks::KfSetMsmt(bag, msmt, fix);
        fix->utc.millisecond = 250;
        fix->utc.microsecond = 7;
        fix->utcUncertaintyUs = 1500;
    }
    bool GpsDataAlm(int32_t kind, uint8_t number, TpAsstAlm* out) override
    {
        out->satellite = number;
        return kind == 0 && (number == 3 || number == 17);
    }
    void GetEphSetsBySource(TpUtlSet* sets[4]) override
    {
        sets[0]->Set(5);
        sets[0]->Set(12);
        sets[3]->Set(20);
    }
    const TpMeSatAidSet* RangeAidSet() override { return &aids; }
    bool GpsDataPos(TpAsstPos* out) override
    {
        out->latitude = 48.5;
        out->longitude = 11.25;
        out->altitude = 1234.5;
        return assistedPosition;
    }
};

// Every measurement cycle ends with the status dump: time, position, almanacs, ephemerides by
// source and range aids, then each aided and code-locked satellite's aid against its
// measurement. The numbers follow the engine's formatter ("%g" precision counts fraction
// digits, exponents have three digits).
TEST_F(ReqSmTest, MeasurementCycleEndsWithTheStatusDump)
{
    DumpLinks links;
    TpReqSmParts parts = Parts();
    parts.links = &links;
    TpPeOscModel osc;
    TpPeMsmtMgr msmt(nullptr, &osc);
    parts.msmt = &msmt;
    sm_ = std::make_unique<TpReqSm>(parts);
    sm_->StartRequest(ReqRecorder::Periodic(1000, 60, 50));
    sm_->OnMeIsOn();
    ASSERT_STREQ(sm_->GetStateName(), "processing");

    TpMeas m;
    m.timeLms = 123456;
    m.sv[0].Init(5);
    m.sv[0].flags.Set(TP_MEAS_CL);
    m.sv[0].rstBias = 345600.1234567 - 0.0721 - 0.0000004; // the aid's code time 0.4 us later
    m.sv[0].dop = 1.4985e-6;                               // the aid's Doppler 1.5 ppb higher
    m.sv[1].Init(40);                                      // aided without signal bit 4
    m.sv[1].flags.Set(TP_MEAS_CL);
    m.sv[2].Init(55); // aided, no code lock
    msmt.CurrentDoppler(m, 24);
    meas_ = m;
    sm_->SetCurrentMeas(&meas_);
    sm_->OnNewMeas(1);

    const std::string log = log_.sink.Joined();
    EXPECT_NE(log.find("TP100 Tim [ 2022-Mar-10 12:30:15.250007, +/- 1.5e-003 sec ]\n"),
        std::string::npos)
        << log;
    EXPECT_NE(
        log.find("TP100 Pos [ 48.135100000000001 11.582000000000001 519 ]\n"), std::string::npos);
    EXPECT_NE(log.find("TP100 Alm [ 03 17 ]\n"), std::string::npos);
    EXPECT_NE(log.find("TP100 Eph [ B:{ 05 12 } C:{ 20 } ]\n"), std::string::npos);
    EXPECT_NE(log.find("TP100 Aid [ 05 40 55 ]\n"), std::string::npos);
    EXPECT_NE(
        log.find("TP103 G05   2.5   3.0  20.0 456.7    0.4    1.5 123456\n"), std::string::npos);
    EXPECT_EQ(log.find("TP103 S40"), std::string::npos);
    EXPECT_EQ(log.find("TP103 R55"), std::string::npos);

    // Without a valid fix or a known time: no time line, the assisted position instead.
    links.produceFix = false;
    log_.sink.lines.clear();
    sm_->SetCurrentMeas(&meas_);
    sm_->OnNewMeas(1);
    const std::string second = log_.sink.Joined();
    EXPECT_EQ(second.find("TP100 Tim"), std::string::npos) << second;
    EXPECT_NE(second.find("TP100 Pos [ 48.5 11.25 1234.5 ]\n"), std::string::npos) << second;
    links.assistedPosition = false;
    log_.sink.lines.clear();
    sm_->SetCurrentMeas(&meas_);
    sm_->OnNewMeas(1);
    EXPECT_EQ(log_.sink.Joined().find("TP100 Pos"), std::string::npos);
    sm_.reset();
}

TEST_F(ReqSmTest, StoppedWhileTheChipStartsGoesToStandby)
{
    Build();
    TpRequest* r = ReqRecorder::SingleShot(30, 50);
    sm_->StartRequest(r);
    sm_->StopRequest(r);
    EXPECT_TRUE(rec_.Released(r));
    EXPECT_EQ(sm_->CountRequests(), 0);
    sm_->OnMeIsOn();
    EXPECT_STREQ(sm_->GetStateName(), "standby");
}

// The null engine's first tick plays the chip coming on: with everything stopped meanwhile the
// session goes to standby (and then idle) instead of processing an empty bag for ever.
TEST_F(ReqSmTest, NullEngineStoppedWhileStartingGoesToStandby)
{
    settings_.SetNullMe();
    Build();
    struct Case {
        const char* what;
        bool all;
        bool assisted;
    } cases[] = {{"stop the request", false, false}, {"stop all", true, false},
        {"stop all after assistance", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool all = c.all;
        TpRequest* r = ReqRecorder::SingleShot(30, 50);
        sm_->StartRequest(r);
        ASSERT_STREQ(sm_->GetStateName(), "wait4nullme");
        if (c.assisted) {
            TpAsstPos pos{48.1, 11.5, 500, 100, 0};
            EXPECT_EQ(1, sm_->SetAsstPos(pos, 0));
        }
        if (all)
            sm_->StopAllRequests(false);
        else
            sm_->StopRequest(r);
        EXPECT_TRUE(rec_.Released(r));
        Advance(2);
        EXPECT_STRNE(sm_->GetStateName(), "processing");
        for (int i = 0; i < 3; ++i)
            Advance(1000);
        EXPECT_STREQ(sm_->GetStateName(), "idle");
        EXPECT_TRUE(sm_->IsRestartRequested());
        Build();
    }
}

TEST_F(ReqSmTest, StoppingAPeriodicRequestKeepsTheSessionForTheWarmStandbyTime)
{
    settings_.SetWarmStandbyTimeouts(5000, 0);
    TpRequest* r = ReqRecorder::Periodic(1000, -1, 50);
    StartSession({r});
    Advance(2);
    EXPECT_EQ(rec_.positions.size(), 1u);
    sm_->StopRequest(r);
    EXPECT_TRUE(Logged("Start Warm Standby Timer1: 5000.\n"));
    EXPECT_TRUE(rec_.Released(r));
    EXPECT_EQ(rec_.NmeaOf(r).back().rfind("$PTPOR,2,FIN,0,1,1,", 0), 0u);
    Advance(1000);
    Meas();
    EXPECT_STREQ(sm_->GetStateName(), "processing");
    Advance(4500);
    EXPECT_EQ(links_.kfInits, 1);
    Meas();
    EXPECT_STREQ(sm_->GetStateName(), "standby");
}

TEST_F(ReqSmTest, StopAllWithAnEmptyBagGoesToStandbyAtOnce)
{
    TpRequest* cntin = nullptr;
    settings_.SetFrqPlan(1);
    StartSession({ReqRecorder::Periodic(1000, -1, 50)});
    sm_->StopAllRequests(false);
    EXPECT_TRUE(Logged("TpReqSm: terminate all requests\n"));
    // Requests were held: the machine stays until the next measurement finds the bag empty.
    EXPECT_STREQ(sm_->GetStateName(), "processing");
    sm_->StopAllRequests(false);
    EXPECT_STREQ(sm_->GetStateName(), "standby");
    (void)cntin;
}

TEST_F(ReqSmTest, WatchdogEndsTheSessionWithChipFailure)
{
    TpRequest* r = ReqRecorder::Periodic(1000, -1, 50);
    StartSession({r});
    EXPECT_EQ(sm_->GetWatchdogDuration(), 11000u);
    Advance(2);
    Advance(10999);
    EXPECT_STREQ(sm_->GetStateName(), "processing");
    Advance(5);
    EXPECT_STREQ(sm_->GetStateName(), "idle");
    EXPECT_TRUE(sm_->IsRestartRequested());
    EXPECT_TRUE(rec_.Released(r));
    EXPECT_EQ(rec_.NmeaOf(r).back().rfind("$PTPOR,2,FIN,1,1,", 0), 0u) << rec_.NmeaOf(r).back();
}

TEST_F(ReqSmTest, NullEngineTicksEverySecondAndIgnoresTheWatchdog)
{
    settings_.SetNullMe();
    Build();
    TpRequest* r = ReqRecorder::Periodic(1000, -1, 50);
    sm_->StartRequest(r);
    EXPECT_STREQ(sm_->GetStateName(), "wait4nullme");
    EXPECT_EQ(chip_.ons, 0);
    Advance(2);
    EXPECT_STREQ(sm_->GetStateName(), "processing");
    const int runs = links_.filterRuns;
    for (int i = 0; i < 20; ++i)
        Advance(1000);
    EXPECT_STREQ(sm_->GetStateName(), "processing");
    EXPECT_GE(links_.filterRuns - runs, 19);
    EXPECT_GE(rec_.positions.size(), 19u);
}

TEST_F(ReqSmTest, AdmissionLimitsAndActivationOrder)
{
    Build();
    std::vector<TpRequest*> made;
    for (int i = 0; i < 6; ++i) {
        made.push_back(ReqRecorder::SingleShot(static_cast<int16_t>(30 + i), 50));
        sm_->StartRequest(made.back());
    }
    TpRequest* seventh = ReqRecorder::SingleShot(30, 50);
    sm_->StartRequest(seventh);
    EXPECT_EQ(rec_.statuses.back(), std::make_pair(seventh, int32_t{TP_REQ_STATUS_REFUSED}));
    EXPECT_TRUE(Logged("TpReqSm: add pend req TP_REQ_SINGLE_SHOT err\n"));
    EXPECT_TRUE(rec_.Released(seventh));
    EXPECT_EQ(sm_->CountRequests(), 6);
    // Activated most recent first: the last one pushed is handler 1.
    sm_->OnMeIsOn();
    EXPECT_EQ(rec_.NmeaOf(made[5])[0].rfind("$PTPOR,0,NEW,SSFIX,1,", 0), 0u);
    EXPECT_EQ(rec_.NmeaOf(made[0])[0].rfind("$PTPOR,0,NEW,SSFIX,6,", 0), 0u);

    // A factory test while requests run: refused without a log line.
    log_.sink.lines.clear();
    TpRequest* factory = ReqRecorder::FactoryTest();
    sm_->StartRequest(factory);
    EXPECT_EQ(rec_.statuses.back(), std::make_pair(factory, int32_t{TP_REQ_STATUS_BAD_PARAMS}));
    EXPECT_FALSE(Logged("TP_REQ_FACTORY_TEST already started"));
    EXPECT_TRUE(rec_.Released(factory));
}

TEST_F(ReqSmTest, NothingIsAdmittedWhileAFactoryTestIsPending)
{
    Build();
    sm_->StartRequest(ReqRecorder::FactoryTest());
    EXPECT_EQ(rec_.statuses.back().second, TP_REQ_STATUS_ACCEPTED);
    TpRequest* late = ReqRecorder::SingleShot(30, 50);
    sm_->StartRequest(late);
    EXPECT_EQ(rec_.statuses.back(), std::make_pair(late, int32_t{TP_REQ_STATUS_BAD_PARAMS}));
    EXPECT_TRUE(
        Logged("TpReqSm: TP_REQ_FACTORY_TEST already started, do not accept other requests!\n"));
}

TEST_F(ReqSmTest, SingleShotWithTimeOutZeroLeavesInTheSameActivation)
{
    links_.produceFix = false;
    TpRequest* r = ReqRecorder::SingleShot(0, 50);
    StartSession({r});
    EXPECT_TRUE(Logged("TpReqSm: add actv req TP_REQ_SINGLE_SHOT TIMEOUT\n"));
    EXPECT_TRUE(rec_.Released(r));
    ASSERT_EQ(rec_.positions.size(), 1u);
    EXPECT_EQ(rec_.positions[0].second.positionValid, 0);
    EXPECT_TRUE(sm_->Bag().IsEmpty());
}

TEST_F(ReqSmTest, WaitForUserTimerRunsWhenOnlyOtherRequestsRemain)
{
    settings_.SetFrqPlan(21);
    ASSERT_TRUE(settings_.HasRef());
    TpRequest* cntin = ReqRecorder::Cntin();
    StartSession({cntin});
    EXPECT_TRUE(sm_->IsWaitForUserArmed());
    sm_->StartRequest(ReqRecorder::Periodic(1000, -1, 50));
    EXPECT_FALSE(sm_->IsWaitForUserArmed());
    // A CNTIN result out of range reaches the handlers as not OK.
    sm_->SetCntinMeas(1, 12000.0, 5.0);
    ASSERT_FALSE(rec_.cntin.empty());
    EXPECT_EQ(rec_.cntin[0], std::make_pair(cntin, int32_t{2}));
    EXPECT_TRUE(Logged("CNTIN:SetCntinMeas(TP_CNTIN_NOK, 12000.000000, 5.000000)[PPB]\n"));
}

TEST_F(ReqSmTest, AssistanceIsHeldUntilTheSessionMeasures)
{
    Build();
    sm_->StartRequest(ReqRecorder::Periodic(1000, -1, 50));
    TpAsstIono iono;
    EXPECT_EQ(1, sm_->SetAsstIono(iono));
    EXPECT_EQ(links_.ionos, 1); // partial application in wait4me
    TpAsstPos pos{48.0, 11.0, 500.0, 30.0, 20.0};
    EXPECT_EQ(1, sm_->SetAsstPos(pos, 50));
    TpGpsTime time;
    time.week = 1700;
    time.towMs = 604799500;
    EXPECT_EQ(1, sm_->SetAsstTime(time, 1000));
    sm_->SetRefClock(50, 100, 31556952);
    EXPECT_TRUE(links_.positionSources.empty());
    EXPECT_TRUE(sm_->Input().kinds.IsSet(TP_INPUT_TIME));
    Advance(2000);
    sm_->OnMeIsOn();
    // Full application on the way to processing: the time aged 2 s into the next week.
    EXPECT_EQ(links_.positionSources, (std::vector<int>{2}));
    EXPECT_FALSE(sm_->Input().kinds.IsSet(TP_INPUT_TIME));
    EXPECT_EQ(sm_->Input().time.week, 1701);
    EXPECT_EQ(sm_->Input().time.towMs, 1500u);
    // 100 ppb with a year of age: 1100 ppb, better than the model's 2000.
    EXPECT_NEAR(links_.oscUnc, 1.1e-6, 1e-15);
    EXPECT_NEAR(links_.oscOffset, 50e-9, 1e-15);
    EXPECT_TRUE(Logged("Applied RefFreqStatus(50, 100) 31556952s (1100ppb)\n"));
}

TEST_F(ReqSmTest, ExternalFixReachesTheHandlersAndBecomesAssistance)
{
    links_.produceFix = false;
    TpRequest* r = ReqRecorder::Periodic(1000, -1, 50);
    StartSession({r});
    rec_.positions.clear();
    const TpPe_FixStatus fix = MakeFix(TpLog::GetTimeMs(), 20.0);
    EXPECT_EQ(sm_->SetFixStatus(&fix, 1), 1);
    EXPECT_EQ(sm_->SetFixStatus(nullptr, 1), 0);
    ASSERT_EQ(rec_.positions.size(), 1u);
    EXPECT_EQ(rec_.positions[0].second.positionValid, 1);
    EXPECT_DOUBLE_EQ(rec_.positions[0].second.latitude, fix.latitude);
    EXPECT_EQ(links_.positionSources, (std::vector<int>{2}));
    bool rmc = false;
    for (const std::string& s : rec_.NmeaOf(r))
        rmc = rmc || s.find("RMC,") != std::string::npos;
    EXPECT_TRUE(rmc);
}

TEST(ReqSmArithmeticTest, PpsOffsetAndAidingValue)
{
    TpGpsTime t;
    t.towMs = 1234567;
    t.us = 250;
    EXPECT_DOUBLE_EQ(TpReqSm::PpsOffsetOf(t), -567.25);
    EXPECT_DOUBLE_EQ(TpReqSm::PpsAidingValue(100000, -567.25), -467.25);
    t.towMs = 1234400;
    t.us = 0;
    t.ns = 500;
    EXPECT_DOUBLE_EQ(TpReqSm::PpsOffsetOf(t), -400.0005);
    EXPECT_DOUBLE_EQ(TpReqSm::PpsAidingValue(0, -600.0), 400.0);
    EXPECT_DOUBLE_EQ(TpReqSm::PpsAidingValue(300000, 400.0), -300.0);
}

} // namespace
