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
#include "supl_job_fixture.h"

#include "LbsCipher.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

// Gives a test a running job with the SUPL adapter started on the timer engine. The job, the
// adapter, the aiding controller and the settings store are reached through global accessors and
// outlive a test, so SetUp and TearDown have to leave them in a known state.
struct TimerFixture : testing::Test {
    ScratchDir dir;
    TimerEngine engine;
    TpctJob* job = nullptr;
    GpsHalConfig* platform = nullptr;

    void SetUp() override
    {
        // Has to come first: it clears the job, binds the engine to it and opens the platform, and
        // the adapter is then configured and started on that same engine.
        platform = OpenTestJob(dir, engine, job);
        TpArpSuplCreate();
        TpArpSuplConfigKey(TpArpSuplGet(), "arp-supl-enable", "true");
        TpArpSuplStart(TpArpSuplGet(), &engine);
        GpsHalLcsSuplSettings* s = GpsHalLcsApiSuplStore();
        s->capabilities[0] = s->capabilities[1] = 1;
        // Events left over from start-up are thrown away, otherwise the first TakeSuplRequests of
        // a test would count them as well.
        while (GpsHalEventTake() != nullptr) { }
    }
    void TearDown() override
    {
        // The controller is stopped while the platform is open and the job still holds its engine,
        // since an armed timer has a live job request to end. Clearing the job comes last and
        // drops its pointers to this fixture's engine and platform.
        GpsHalAidingInstance()->Stop();
        tpsupl_SetCallbacks(nullptr);
        GpsHalClose(platform);
        GpsHalClearHandlers();
        memset(job, 0, sizeof *job);
    }
    // The SUPL assistance requests posted since the last call.
    int TakeSuplRequests()
    {
        // Empties the whole queue, so events of other types and kinds are consumed too and cannot
        // be looked for afterwards. The type is tested before the cast because data points to a
        // GpsHalSuplEvent only for SUPL events.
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
        // A failed ASSERT here returns from Expire only; the calling test goes on with its next
        // line.
        ASSERT_NE(timer.request, nullptr);
        ASSERT_NE(timer.request->request, nullptr) << "the engine holds the timer request";
        // The pointer is taken out before the timer is reported, because the callback may arm the
        // timer again and so replace timer.request. The release and the free below must still
        // reach the expired request, not the new one.
        TpRequest* request = timer.request->request;
        request->ReportTimer();
        request->ReportRelease(); // the one-shot request is over; the engine frees it
        TpRequest::Free(request);
    }
};

// The callback is a plain function and gets a null argument here, so the count is kept in a
// global, which the test sets to 0 before arming.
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
    // words[0] carries the period in milliseconds exactly as given to Arm: 1500 here, and 2500
    // after the second Arm.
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
    // The expiry above has already disarmed the timer, so no request is left for the engine to
    // stop. The recorded calls were cleared just before, as the earlier re-arm did call
    // StopRequest.
    timer.Stop();
    EXPECT_FALSE(engine.Called("StopRequest"));
    ASSERT_TRUE(timer.Arm(100, nullptr, nullptr));
    Expire(timer);
    EXPECT_TRUE(timer.armed);
    timer.Stop();
}

// Points to the local timer of the test that uses it, so ArmAgain may run only while that test is
// on the stack.
GpsHalTimer* rearmed = nullptr;
// Passes itself as the callback again, so each expiry would start another 700 ms request until the
// timer is stopped.
void ArmAgain(void*) { (void)rearmed->Arm(700, ArmAgain, nullptr); }

// A callback that arms its own timer again leaves it armed with the new request, which a later
// stop then ends.
TEST_F(TimerFixture, TimerArmedAgainFromItsCallbackStaysArmedAndStops)
{
    GpsHalTimer timer;
    timer.Init(&engine, platform, "again");
    rearmed = &timer;
    ASSERT_TRUE(timer.Arm(500, ArmAgain, nullptr));
    // Kept only to compare addresses with the request armed by the callback; nothing is read
    // through it after the expiry.
    TpctReq* first = timer.request;
    // From here the recorded calls cover just the expiry and the re-arm inside it. A StopRequest
    // among them would mean that Arm had tried to stop a request that was already over.
    engine.calls.clear();
    Expire(timer);
    EXPECT_FALSE(engine.Called("StopRequest")) << "the expired request is not stopped";
    EXPECT_TRUE(timer.armed);
    ASSERT_NE(timer.request, nullptr);
    EXPECT_NE(timer.request, first);
    EXPECT_EQ(timer.request->words[0], 700);
    timer.Stop();
    EXPECT_TRUE(engine.Called("StopRequest")) << "the stop reaches the new request";
    EXPECT_FALSE(timer.armed);
}

// Reports twelve failed cycles in a row and records the wait armed after each. Cycles 0 to 9 give
// 20000 ms, cycle 10 gives 1200000 ms and cycle 11 gives 20000 ms again, which shows that the long
// wait resets the failure count.
TEST_F(TimerFixture, FailedCyclesRetryTenTimesAtTheShortIntervalThenWaitTheLongOne)
{
    GpsHalAiding* aiding = GpsHalAidingInstance();
    aiding->Init(&engine, platform);
    aiding->Start();
    // Besides checking the first request, this empties the queue, so the count inside the loop
    // belongs to one expiry alone.
    EXPECT_EQ(TakeSuplRequests(), 1) << "the first cycle asks the SUPL server";
    std::vector<int> intervals;
    for (int cycle = 0; cycle < 12; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // A result of 0 reports failure and arms the wait; the expiry below starts the next cycle,
        // which must post exactly one SUPL request. That request is in turn the one failed by the
        // next pass.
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
    // The last expiry of the loop left a cycle under way, and this success ends it: 1200000 ms is
    // the same 1200 s wait as after the retries run out.
    EXPECT_EQ(aiding->timer.request->words[0], 1200000);
    TpctReq* armed = aiding->timer.request;
    // A late failure must leave the armed request alone. If it were handled as a new failure, the
    // wait would be re-armed at a retry interval and the request pointer would change.
    aiding->OnSuplAid(0);
    EXPECT_EQ(aiding->timer.request, armed);
}

TEST_F(TimerFixture, LbsOnlyReAidingStillSendsTheFirstSuplRequest)
{
    // Set before Init and Start, so the controller runs with this type from its first cycle.
    platform->ReAidingType = 2;
    GpsHalAiding* aiding = GpsHalAidingInstance();
    aiding->Init(&engine, platform);
    aiding->Start();
    EXPECT_EQ(TakeSuplRequests(), 1);
    // The failure arms the timer as with other types; the difference shows only when the next
    // cycle runs and posts no SUPL request.
    aiding->OnSuplAid(0);
    ASSERT_TRUE(aiding->timer.armed);
    Expire(aiding->timer);
    EXPECT_EQ(TakeSuplRequests(), 0) << "later cycles leave SUPL out";
    aiding->Stop();
    EXPECT_FALSE(aiding->timer.armed);

    // Start is called without a second Init, so the controller has to read the type from the
    // platform at that point to see that it is now off.
    platform->ReAidingType = 0; // off: nothing at all
    aiding->Start();
    EXPECT_EQ(TakeSuplRequests(), 0);
}

// ---------------------------------------------------------------------------------------------
// Cell measurements.

struct EcidFixture : TimerFixture {
    // The cell state is shared by all tests, so what an earlier one read is wiped here. The two
    // serving frequencies are then set to -1, since the wipe alone would leave them at 0.
    void SetUp() override
    {
        TimerFixture::SetUp();
        GpsHalSuplEcidEnd(&engine);
        *GpsHalEcidGet() = {};
        GpsHalEcidGet()->servingDl = GpsHalEcidGet()->servingUl = -1;
    }
    // Hands over text and length as one modem answer; the CR LF pairs inside a multi-line answer
    // are passed on unchanged.
    void Feed(const std::string& text)
    {
        GpsHalSuplEcidRecv(nullptr, text.data(), (int)text.size());
    }
};

TEST_F(EcidFixture, GsmEntriesAreCheckedAndAtMostFifteenKept)
{
    StdoutCapture log;
    // Five entries, two kept. Bsic is hexadecimal: 3F is 63, the highest value allowed, and 40 is
    // 64, which is refused with a warning. Channel 32830 is 32768 + 62, so clearing the top bit
    // leaves 62. The entry with Rssi "-" is dropped silently, and channel 1024 is one above the
    // highest channel number, 1023, and gives the second warning.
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
    EXPECT_EQ(
        CountOf(text, "The absolute radio frequency channel number for the set ARFCN(1024)"), 1u);
    EXPECT_EQ(CountOf(text, "WARNING"), 2u) << "the minus entry is skipped without a warning";

    // Drops the two entries kept above, so that the next answer fills an empty list.
    GpsHalSuplEcidLocIdSet(false);
    // Sixteen valid entries with channels 10 to 25, one more than the list holds. The last must be
    // dropped without being counted, which leaves both counts at 15.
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
    // Four cells, two kept: the AS and M lines. The VAS line adds no cell, and code 600 on the D
    // line lies above 511, the highest primary scrambling code, so it is logged and left out. The
    // frequencies expected in the result come from DLF and ULF on the header line.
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
    // The AS line is the same one that was kept above, so it is not the cell's own values that
    // cause the refusal.
    Feed("+CGED: RAT:\"UMTS\",DLF:10700,ULF:9750,\r\nCell: AS, S:100, RSCP:45, ECN0:12\r\n");
    EXPECT_EQ(GpsHalEcidGet()->cellCount, 0);
    EXPECT_NE(again.Take().find("The given +CGED response is incomplete"), std::string::npos);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The real-time-integrity download against a one-shot HTTP server on loopback.

namespace {

// Copies each integrity record, so that the test can check the words after the download has ended
// and its buffers may be gone.
class RtiEngine : public TimerEngine {
public:
    std::vector<TpAsstRti> records;
    int SetRealTimeIntegrity(const TpAsstRti* rti) override
    {
        records.push_back(*rti);
        return 1;
    }
};

// Accepts one connection, keeps the request and answers with the given bytes.
class OneShotHttp {
public:
    // Binds to port 0, so the system picks a free port, which getsockname then reads back.
    // Listening starts before the thread does, so a client that connects at once waits in the
    // backlog until accept. The checks are EXPECT because ASSERT cannot be used in a constructor.
    explicit OneShotHttp(std::string answer) : answer_(std::move(answer))
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd_, 1), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n), 0);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            // The wait is limited to 5 s, so the thread ends and the destructor's join returns
            // even when no client connects.
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            char buffer[512];
            pollfd q = {c, POLLIN, 0};
            // A request may arrive in several pieces, so reading goes on until the blank line that
            // ends the HTTP header, or until the client closes or stays silent for 5 s.
            while (request.find("\r\n\r\n") == std::string::npos && poll(&q, 1, 5000) == 1) {
                ssize_t got = read(c, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                request.append(buffer, (size_t)got);
            }
            (void)!write(c, answer_.data(), answer_.size());
            // The close tells the client that no more bytes follow, which matters when the answer
            // announces a longer body than it carries.
            close(c);
        });
    }
    ~OneShotHttp()
    {
        // Joined before the close because the thread still polls the listening socket and uses
        // this object's members.
        thread_.join();
        close(fd_);
    }
    uint16_t port = 0;
    std::string request; // read after the destructor's join, or after the download ended

private:
    std::string answer_;
    int fd_;
    std::thread thread_;
};

// The status text enciphered as the sender does: XXTEA over little-endian words.
std::string Encipher(std::string text, const uint32_t key[4])
{
    // Only whole words are enciphered; a tail of one to three bytes would stay as it is. The
    // test's text is 72 bytes long, so it makes 18 words with no tail.
    int n = (int)(text.size() / 4);
    std::vector<uint32_t> w((size_t)n);
    for (int i = 0; i < n; ++i)
        memcpy(&w[(size_t)i], text.data() + 4 * i, 4);
    TpXxtea(w.data(), n, key);
    for (int i = 0; i < n; ++i)
        memcpy(&text[4 * (size_t)i], &w[(size_t)i], 4);
    return text;
}

struct RtiFixture : testing::Test {
    ScratchDir dir;
    RtiEngine engine;
    TpctJob* job = nullptr;
    GpsHalConfig* platform = nullptr;
    void SetUp() override
    {
        // The last argument leaves the job not running: no default settings are filled in and no
        // memory pool is set up.
        platform = OpenTestJob(dir, engine, job, false);
        TpArpSuplCreate();
        // The same 16 bytes as keyBytes in the test, written as hex text. Both must change
        // together or the status text no longer deciphers.
        TpArpSuplConfigKey(TpArpSuplGet(), "rti-key", "00112233445566778899aabbccddeeff");
        TpArpSuplStart(TpArpSuplGet(), &engine);
    }
    void TearDown() override
    {
        TpArpSuplRtiSetKey(nullptr);
        tpsupl_SetCallbacks(nullptr);
        GpsHalClose(platform);
        GpsHalClearHandlers();
        memset(job, 0, sizeof *job);
    }
    // Runs one download from the port through the engine's assistance request (bit 5).
    std::string Download(uint16_t port)
    {
        std::string config = "127.0.0.1:" + std::to_string(port) + "/rtistatus.dat";
        TpArpSuplConfigKey(TpArpSuplGet(), "rti-config", config.c_str());
        StdoutCapture log;
        static uint32_t request[4] = {0x20, 0, 0, 0};
        // The event only borrows the request words and gives their size in bytes; 0x20 is 1 << 5,
        // the bit that asks for integrity data.
        GpsHalEvent e = {GPSHAL_EVT_ENGINE_DATA, request, sizeof request};
        TpArpSuplEvents(TpArpSuplGet(), &engine, &e);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The download's pair is the only descriptor this test adds to the reactor.
        int base = tpgps_event_slot_count();
        // base was read after the request was handled and so includes the download's entry. With a
        // base of 3, the loop ends when the count drops to 2, or after 5 s if the download hangs.
        while (tpgps_event_slot_count() >= base && std::chrono::steady_clock::now() < deadline)
            (void)tpgps_event_wait(platform, 20);
        return log.Take();
    }
};

TEST_F(RtiFixture, DownloadedStatusReachesTheEngineAndFailuresOnlyLog)
{
    const uint8_t keyBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa,
        0xbb, 0xcc, 0xdd, 0xee, 0xff};
    uint32_t key[4];
    memcpy(key, keyBytes, sizeof key);
    std::string body = Encipher("Version=1\nTimestamp=2026-12-19T18:00:00Z\nBadGpsPRNs=3,7\n"
                                "BadSbasPRNs=120\n",
        key);
    {
        // A refused connection: one line naming the step, nothing for the engine.
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // Binding without listening yields a free port number. Once the socket is closed nobody
        // listens there, so the connection is refused with error 111, ECONNREFUSED on Linux.
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&a), &n), 0);
        close(probe);
        std::string text = Download(ntohs(a.sin_port));
        EXPECT_NE(
            text.find("SUPL_H: rti_answer:409: ERROR connect: err-code=111"), std::string::npos)
            << text;
    }
    {
        OneShotHttp server("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        std::string text = Download(server.port);
        EXPECT_NE(text.find("SUPL_H: OUTPUT\nHTTP/1.0 404 Not Found"), std::string::npos) << text;
    }
    // Checked after both failures: neither the refused connection nor the 404 answer may hand the
    // engine a record.
    EXPECT_TRUE(engine.records.empty());
    {
        OneShotHttp server("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size())
            + "\r\n\r\n" + body);
        std::string text = Download(server.port);
        EXPECT_NE(text.find("SUPL_H: RTI downloaded (" + std::to_string(body.size()) + ")"),
            std::string::npos)
            << text;
        EXPECT_NE(text.find("SUPL_H: GPS RTI ffffffff:44"), std::string::npos) << text;
        // ASSERT, because the lines below index the first record.
        ASSERT_EQ(engine.records.size(), 1u);
        EXPECT_EQ(engine.records[0].words[0], 0xFFFFFFFFu); // GPS present
        // Satellite n sits at bit n - 1: 3 and 7 give 4 + 64 = 0x44, the 44 in the log line above.
        // SBAS numbers start at 120, so 120 is bit 0.
        EXPECT_EQ(engine.records[0].words[4], (1u << 2) | (1u << 6));
        EXPECT_EQ(engine.records[0].words[5], 1u); // SBAS 120
    }
    {
        // A body announced longer than what came is parsed only as far as it came.
        OneShotHttp server("HTTP/1.0 200 OK\r\nContent-Length: 400\r\n\r\n" + body.substr(0, 20));
        // The 20 bytes that came are five of the 18 words. XXTEA mixes the message as one block,
        // so a part of it does not decipher to readable text and the parse fails.
        std::string text = Download(server.port);
        EXPECT_NE(text.find("SUPL_H: RTI downloaded (20)"), std::string::npos) << text;
        EXPECT_NE(text.find("SUPL_H: Failed to parse RTI"), std::string::npos);
    }
    EXPECT_EQ(engine.records.size(), 1u);
}

} // namespace
