// The named timers and the re-aiding controller over job timer requests (the stand-in engine
// fires them when the test says), and the modem's "+CGED: " cell environment read into the SUPL
// location identity.
#include "GpsHalEcid.h"
#include "GpsHalLcsApi.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "GpsHalSupl.h"
#include "GpsHalTimer.h"
#include "TpArpSupl.h"
#include "TpRequest.h"
#include "TpMem.h"
#include "TpctJob.h"
#include "shell_test_util.h"

#include <gtest/gtest.h>

namespace {

class TimerEngine : public FakeEngine {
public:
    std::vector<TpRequest*> started;
    int StartRequest(TpRequest* request) override
    {
        started.push_back(request);
        return FakeEngine::StartRequest(request);
    }
    int StopRequest(TpRequest* request) override
    {
        request->ReportRelease();
        TpRequest::Free(request);
        return FakeEngine::StopRequest(request);
    }
};

struct TimerFixture : testing::Test {
    ScratchDir dir;
    TimerEngine engine;
    TpctJob* job = nullptr;
    GpsHalConfig* platform = nullptr;

    void SetUp() override
    {
        job = TpctGetJob();
        memset(job, 0, sizeof *job);
        platform = ConsolePlatform(dir);
        job->platform = platform;
        TpStrCopy(platform->acPortName, sizeof platform->acPortName, "null");
        job->engine = &engine;
        job->running = 1;
        TpctEngSettingsDefaults(&job->settings);
        engine.SetUserData(job);
        TpMemInit();
        TpctConnectPlatform();
        GpsHalOpen(platform);
        TpArpSuplCreate();
        TpArpSuplConfigKey(TpArpSuplGet(), "arp-supl-enable", "true");
        TpArpSuplStart(TpArpSuplGet(), &engine);
        GpsHalLcsSuplSettings* s = GpsHalLcsApiSuplStore();
        s->capabilities[0] = s->capabilities[1] = 1;
        while (GpsHalEventTake() != nullptr) {
        }
    }
    void TearDown() override
    {
        GpsHalAidingInstance()->Stop();
        tpsupl_SetCallbacks(nullptr);
        GpsHalClose(platform);
        GpsHalClearHandlers();
        memset(job, 0, sizeof *job);
    }
    // The SUPL assistance requests posted since the last call.
    int TakeSuplRequests()
    {
        int n = 0;
        while (const GpsHalEvent* e = GpsHalEventTake()) {
            if (e->type == GPSHAL_EVT_SUPL
                && static_cast<const GpsHalSuplEvent*>(e->data)->kind == GPSHAL_SUPL_EV_ASSISTANCE)
                ++n;
        }
        return n;
    }
    // Fires the engine request behind a timer (as the engine does when its period is over).
    void Expire(GpsHalTimer& timer)
    {
        ASSERT_NE(timer.request, nullptr);
        ASSERT_NE(timer.request->request, nullptr) << "the engine holds the timer request";
        TpRequest* request = timer.request->request;
        request->ReportTimer();
        request->ReportRelease(); // the one-shot request is over; the engine frees it
        TpRequest::Free(request);

    }
};

int fired = 0;
void CountFire(void*) { ++fired; }

TEST_F(TimerFixture, NamedTimerArmsStopsAndFiresThroughJobRequests)
{
    GpsHalTimer timer;
    timer.Init(&engine, platform, "probe");
    fired = 0;
    StdoutCapture log;
    ASSERT_TRUE(timer.Arm(1500, CountFire, nullptr));
    ASSERT_NE(timer.request, nullptr);
    EXPECT_EQ(timer.request->type, TPCT_REQ_TIMER);
    EXPECT_EQ(timer.request->words[0], 1500);
    EXPECT_EQ(timer.request->words[1], 1);
    TpctReq* first = timer.request;
    ASSERT_TRUE(timer.Arm(2500, CountFire, nullptr)); // an armed timer is stopped first
    EXPECT_TRUE(engine.Called("StopRequest"));
    EXPECT_EQ(timer.request->words[0], 2500);
    Expire(timer);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.armed);
    std::string text = log.Take();
    size_t arm = text.find("timer probe Arm 1500 ms");
    size_t stop = text.find("timer probe Stop");
    size_t rearm = text.find("timer probe Arm 2500 ms");
    EXPECT_TRUE(arm < stop && stop < rearm) << text;
    EXPECT_NE(text.find("timer probe Fire"), std::string::npos);
    (void)first;

    // Stopping an unarmed timer only clears it; a timer without a callback stays armed on expiry.
    engine.calls.clear();
    timer.Stop();
    EXPECT_FALSE(engine.Called("StopRequest"));
    ASSERT_TRUE(timer.Arm(100, nullptr, nullptr));
    Expire(timer);
    EXPECT_TRUE(timer.armed);
    timer.Stop();
}

TEST_F(TimerFixture, FailedCyclesRetryTenTimesAtTheShortIntervalThenWaitTheLongOne)
{
    GpsHalAiding* aiding = GpsHalAidingInstance();
    aiding->Init(&engine, platform);
    aiding->Start();
    EXPECT_EQ(TakeSuplRequests(), 1) << "the first cycle asks the SUPL server";
    std::vector<int> intervals;
    for (int cycle = 0; cycle < 12; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        aiding->OnSuplAid(0);
        ASSERT_TRUE(aiding->timer.armed);
        intervals.push_back(aiding->timer.request->words[0]);
        Expire(aiding->timer);
        EXPECT_EQ(TakeSuplRequests(), 1) << "cycle " << cycle;
    }
    std::vector<int> expected(10, 20000);
    expected.push_back(1200000);
    expected.push_back(20000); // the count starts again
    EXPECT_EQ(intervals, expected);

    // A success sets the next cycle 1200 s later, and a later failure in it changes nothing.
    aiding->OnSuplAid(1);
    EXPECT_EQ(aiding->timer.request->words[0], 1200000);
    TpctReq* armed = aiding->timer.request;
    aiding->OnSuplAid(0);
    EXPECT_EQ(aiding->timer.request, armed);
}

TEST_F(TimerFixture, LbsOnlyReAidingStillSendsTheFirstSuplRequest)
{
    platform->ReAidingType = 2;
    GpsHalAiding* aiding = GpsHalAidingInstance();
    aiding->Init(&engine, platform);
    aiding->Start();
    EXPECT_EQ(TakeSuplRequests(), 1);
    aiding->OnSuplAid(0);
    ASSERT_TRUE(aiding->timer.armed);
    Expire(aiding->timer);
    EXPECT_EQ(TakeSuplRequests(), 0) << "later cycles leave SUPL out";
    aiding->Stop();
    EXPECT_FALSE(aiding->timer.armed);

    platform->ReAidingType = 0; // off: nothing at all
    aiding->Start();
    EXPECT_EQ(TakeSuplRequests(), 0);
}

// ---------------------------------------------------------------------------------------------
// Cell measurements.

struct EcidFixture : TimerFixture {
    void SetUp() override
    {
        TimerFixture::SetUp();
        GpsHalSuplEcidEnd(&engine);
        *GpsHalEcidGet() = {};
        GpsHalEcidGet()->servingDl = GpsHalEcidGet()->servingUl = -1;
    }
    void Feed(const std::string& text)
    {
        GpsHalSuplEcidRecv(nullptr, text.data(), (int)text.size());
    }
};

TEST_F(EcidFixture, GsmEntriesAreCheckedAndAtMostFifteenKept)
{
    StdoutCapture log;
    Feed("+CGED: RAT:\"GSM\",B:\"PGSM\",Arfcn:62,Rssi:40,Bsic:3F,"
         "B:\"DCS\",Arfcn:32830,Rssi:30,Bsic:07,"
         "B:\"GSM\",Arfcn:100,Rssi:-,Bsic:10,"
         "B:\"PGSM\",Arfcn:101,Rssi:20,Bsic:40,"
         "B:\"PGSM\",Arfcn:1024,Rssi:20,Bsic:01,<END CGED>");
    std::string text = log.Take();
    const GpsHalEcidState* e = GpsHalEcidGet();
    EXPECT_EQ(e->radioType, 1);
    EXPECT_EQ(e->cellCount, 2);
    const TpSuplGsmCell& gsm = e->locationId.cell.gsm;
    ASSERT_EQ(gsm.nmrCount, 2u);
    EXPECT_EQ(gsm.nmr[0].aRFCN, 62);
    EXPECT_EQ(gsm.nmr[0].bSIC, 63);
    EXPECT_EQ(gsm.nmr[0].rxLev, 40);
    EXPECT_EQ(gsm.nmr[1].aRFCN, 62) << "PCS 1900 channel with its top bit cleared";
    EXPECT_EQ(gsm.nmr[1].bSIC, 7);
    EXPECT_EQ(gsm.flags & 1, 1);
    EXPECT_EQ(CountOf(text, "is GSM PCS 1900 band"), 1u) << text;
    EXPECT_EQ(CountOf(text, "The base station identify code for the set ARFCN(101), BSIC(64)"), 1u);
    EXPECT_EQ(CountOf(text, "The absolute radio frequency channel number for the set ARFCN(1024)"), 1u);
    EXPECT_EQ(CountOf(text, "WARNING"), 2u) << "the minus entry is skipped without a warning";

    GpsHalSuplEcidLocIdSet(false);
    std::string many = "+CGED: RAT:\"GSM\",";
    for (int i = 0; i < 16; ++i)
        many += "B:\"PGSM\",Arfcn:" + std::to_string(10 + i) + ",Rssi:30,Bsic:05,";
    Feed(many + "<END CGED>");
    EXPECT_EQ(GpsHalEcidGet()->locationId.cell.gsm.nmrCount, 15u);
    EXPECT_EQ(GpsHalEcidGet()->cellCount, 15);
}

TEST_F(EcidFixture, UmtsCellsCarryTheServingFrequencies)
{
    StdoutCapture log;
    Feed("+CGED: RAT:\"UMTS\",Cell-ID:1234,DLF:10700,ULF:9750,\r\n"
         "Cell: AS, S:100, RSCP:45, ECN0:12\r\n"
         "Cell: M, S:200, RSCP:50, ECN0:10, DLF:10700\r\n"
         "Cell: VAS, S:300, RSCP:50, ECN0:10\r\n"
         "Cell: D, S:600, RSCP:50, ECN0:10\r\n<END CGED>");
    std::string text = log.Take();
    const GpsHalEcidState* e = GpsHalEcidGet();
    EXPECT_EQ(e->radioType, 2);
    EXPECT_EQ(e->cellCount, 2) << text;
    const TpSuplMeasuredResult& m = e->locationId.cell.wcdma.measuredResults[0];
    EXPECT_EQ(e->locationId.cell.wcdma.flags & 4, 4);
    EXPECT_EQ(m.frequencyInfo.mode, 1u);
    EXPECT_EQ(m.frequencyInfo.uarfcnDL, 10700);
    EXPECT_EQ(m.frequencyInfo.uarfcnUL, 9750);
    ASSERT_EQ(m.cellCount, 2u);
    EXPECT_EQ(m.cells[0].primaryScramblingCode, 100);
    EXPECT_EQ(m.cells[0].cpichRscp, 45);
    EXPECT_EQ(m.cells[0].cpichEcN0, 12);
    EXPECT_EQ(m.cells[1].primaryScramblingCode, 200);
    EXPECT_NE(text.find("The Scrambling Code for the set SC(600)"), std::string::npos);

    // Without "Cell-ID:" nothing is kept.
    GpsHalSuplEcidLocIdSet(false);
    StdoutCapture again;
    Feed("+CGED: RAT:\"UMTS\",DLF:10700,ULF:9750,\r\nCell: AS, S:100, RSCP:45, ECN0:12\r\n");
    EXPECT_EQ(GpsHalEcidGet()->cellCount, 0);
    EXPECT_NE(again.Take().find("The given +CGED response is incomplete"), std::string::npos);
}

} // namespace
