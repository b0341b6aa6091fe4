// The LCS server driven as the platform's GPS HAL drives it: a client on a real sequenced-packet
// socket, the daemon's reactor and job request slots, and a recording engine. The monotonic
// clock is shifted by the test (clock_gettime below) to age stored references without waiting.
#include "shell_test_util.h"
#include "lcs_test_client.h"

#include "GpsHalLcsApi.h"
#include "GpsHalLcsApiProto.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "TpEngineRecords.h"
#include "TpMem.h"
#include "TpPe_FixStatus.h"
#include "TpRequest.h"
#include "TpctJob.h"
#include "tpsupl_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {
// Milliseconds added to the monotonic clock. The tests set it or add to it but never go below
// zero, and both SetUp and TearDown return it to 0 so that one test's shift does not reach the
// next.
std::atomic<int64_t> clockShiftMs{0};

// The real monotonic time in milliseconds, unshifted.
int64_t RealMonotonicMs()
{
    struct timespec ts = {};
    // The raw system call is needed here: a plain clock_gettime would resolve to the replacement
    // below and bring the shift back in.
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
} // namespace

// The platform clock reads CLOCK_MONOTONIC; the test moves it forward on demand.
extern "C" int clock_gettime(clockid_t id, struct timespec* ts)
{
    // The replacement cannot call the library function of the same name without calling itself, so
    // it asks the kernel directly. A failed call leaves the result untouched by the shift.
    int result = (int)syscall(SYS_clock_gettime, id, ts);
    int64_t shift = clockShiftMs.load();
    if (result == 0 && id == CLOCK_MONOTONIC && shift != 0) {
        // The shift's part below a second goes into the nanoseconds and may carry into the
        // seconds. With a shift of 10500 ms and tv_nsec at 700000000, ns is 1200000000: tv_sec
        // grows by 10 + 1 and tv_nsec becomes 200000000. This relies on a shift of zero or more.
        int64_t ns = (int64_t)ts->tv_nsec + (shift % 1000) * 1000000;
        ts->tv_sec += shift / 1000 + ns / 1000000000;
        ts->tv_nsec = ns % 1000000000;
    }
    return result;
}

namespace {

using lcstest::Bytes;
using lcstest::Client;
using lcstest::Event;
using lcstest::Msg;

using RecordingEngine = AsstRecordingEngine;

// What a question's callback was told. The value starts at -1 so that an uncalled answer differs
// from the 0 and 1 the tests send or expect.
struct Answer {
    int calls = 0;
    int32_t value = -1;
    GpsHalConfig* platform = nullptr;
};
// The callback handed over with a question. `data` is the Answer passed beside it, and calls are
// counted so that a test can prove one answer gives exactly one call.
void RecordAnswer(GpsHalConfig* platform, int32_t answer, void* data)
{
    auto* a = static_cast<Answer*>(data);
    a->calls++;
    a->value = answer;
    a->platform = platform;
}

// The pointers serve for counting and for the null check. The record itself is copied during the
// callback, so no test has to read through a pointer kept from an earlier call.
std::vector<const TpSuplLocationId*> locationIds;
TpSuplLocationId lastLocationId;
void RecordLocationId(GpsHalConfig*, const TpSuplLocationId* id)
{
    // A null id is recorded as well: it is how the SUPL side learns that no cell could be asked
    // for, and QuestionsWithoutAClientFailAtOnce looks for it.
    locationIds.push_back(id);
    if (id != nullptr)
        lastLocationId = *id;
}
// Created on the first call and handed out again afterwards, so the tests of one process share a
// single SUPL session.
TpSuplSession* SuplSession()
{
    static TpSuplSession* session = tpsupl_Create();
    return session;
}

// Runs the real server on a socket in a scratch directory, with the test's own thread acting as
// the daemon loop. Nothing is accepted, read or dispatched unless the test pumps the reactor, so a
// test decides when the server sees a message or a change of the clock. The job is process-wide
// state and is cleared on both sides of a test.
struct LcsFixture : testing::Test {
    ScratchDir dir;
    RecordingEngine engine;
    TpctJob* job = nullptr;
    GpsHalConfig* platform = nullptr;
    std::string socketPath;
    // LCS events dispatched so far in this test. It only grows, and Deliver compares it with an
    // earlier reading to see that its message got through.
    int dispatched = 0;

    void SetUp() override
    {
        clockShiftMs = 0;
        locationIds.clear();
        TpMemInit();
        // With this variable set, the server would take over the descriptor it names instead of
        // binding socketPath, as SocketFromInitIsKeptOnStop shows.
        unsetenv("ANDROID_SOCKET_gps");
        TpctConnectPlatform();
        job = TpctGetJob();
        // The clearing has to come before the platform, engine and settings are filled in, since
        // it would wipe them.
        memset(job, 0, sizeof *job);
        platform = job->platform = ConsolePlatform(dir);
        job->engine = &engine;
        job->running = 1;
        TpctEngSettingsDefaults(&job->settings);
        // Set after the defaults, which would overwrite it. This is the time-out that
        // PeriodicTimeOutAndAccuracyArguments expects for a request that names none.
        job->settings.PeriodicTimeOutSec = 120;
        engine.SetUserData(job);
        GpsHalClearHandlers();
        tpgps_event_init();
        socketPath = dir / "gps.sock";
        // The configuration keys go in before the start, because the server binds the path given
        // here. A result of 1 means the key was taken.
        EXPECT_EQ(GpsHalLcsApiConfigKey(platform, "lcsApiSockName", socketPath.c_str()), 1);
        // An override of 0 leaves the client's own accuracy in force: the periodic test sees its
        // 50 arrive unchanged, while SingleFixFromStartToRelease sets 20 and sees that replace the
        // 50.
        EXPECT_EQ(GpsHalLcsApiConfigKey(platform, "posAccOverride", "0"), 1);
        EXPECT_EQ(GpsHalLcsApiConfigKey(platform, "ignoreBadPQY", "false"), 1);
        GpsHalLcsApiSetPqyStatusPath((dir / "pqyStatus.txt").c_str());
        GpsHalLcsApiPeers peers = {};
        peers.suplLocationId = RecordLocationId;
        peers.suplSession = SuplSession;
        GpsHalLcsApiSetPeers(&peers);
        ASSERT_EQ(GpsHalLcsApiStart(platform), 0);
    }
    // Runs after the test body's local clients are gone. The server is stopped while the job and
    // the reactor still exist, and the job is cleared last.
    void TearDown() override
    {
        GpsHalLcsApiStop(platform);
        GpsHalLcsApiSetPeers(nullptr);
        tpgps_event_exit();
        memset(job, 0, sizeof *job);
        clockShiftMs = 0;
    }

    // Reactor passes until `done` holds (bounded); LCS data events go to the dispatcher as the
    // job hands them over.
    template <typename Done> bool PumpUntil(Done done)
    {
        // The condition is tested before each pass, so a condition that already holds costs no
        // pass, and one that never comes true ends after 100 passes instead of hanging the test.
        for (int i = 0; i < 100 && !done(); ++i) {
            tpgps_event_wait(platform, 20);
            // One pass may queue several events, so the queue is emptied before the condition is
            // looked at again. Events of other types are taken off the queue and dropped.
            while (const GpsHalEvent* event = GpsHalEventTake()) {
                if (event->type == GPSHAL_EVT_LCS) {
                    GpsHalLcsApiDispatch(platform, &engine, event);
                    ++dispatched;
                }
            }
        }
        // Asked once more because the last permitted pass may be the one that made it true.
        return done();
    }
    // True as soon as some client holds the slot, whichever it is. A test that connects one client
    // after another must first wait for the descriptor to go negative, or this would report the
    // old client.
    bool Accept()
    {
        return PumpUntil([] { return GpsHalLcsApiClientFd() >= 0; });
    }
    // Sends one message and runs the reactor until the server has dispatched it.
    void Deliver(const Client& client, const Msg& msg) { Deliver(client, msg.bytes); }
    // Proves that the message was dispatched, not that it was accepted: a malformed message counts
    // too. One packet is expected to give one dispatch. The assertion ends only this function, so
    // callers that must not go on wrap it in ASSERT_NO_FATAL_FAILURE.
    void Deliver(const Client& client, const Bytes& bytes)
    {
        int before = dispatched;
        client.Send(bytes);
        ASSERT_TRUE(PumpUntil([&] { return dispatched > before; }));
    }
    // Looks up the request slot by the word the client chose for its request. Null means that no
    // slot carries the word, either because the request was refused or because it has been
    // released.
    TpctReq* SlotOf(uint32_t owner) { return TpctReqFind(owner, &engine); }
};

// The version record as it travels in INIT and INITREPLY, written by the protocol's own writer so
// that the tests do not repeat its byte layout.
Bytes VersionBytes(uint16_t major, uint16_t minor, uint32_t build)
{
    uint8_t bytes[LCSAPI_VERSION_SIZE];
    LcsApiVersionWrite({major, minor, build}, bytes);
    return Bytes(bytes, bytes + sizeof bytes);
}

TEST_F(LcsFixture, InitHandshakeAndForeignVersion)
{
    Client client(socketPath);
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(Accept());
    Bytes ours = VersionBytes(1, 2, 772);
    Deliver(client, Msg(LCSAPI_INIT).Data(ours.data(), 8));
    Event reply;
    ASSERT_TRUE(client.Receive(&reply));
    EXPECT_EQ(reply.id, LCSAPI_INITREPLY);
    ASSERT_EQ(reply.payloads.size(), 1u);
    EXPECT_EQ(reply.payloads[0], ours);
    EXPECT_GE(GpsHalLcsApiClientFd(), 0);

    // A pending question survives the foreign client being turned away.
    Answer answer;
    StdoutCapture capture;
    GpsHalLcsApi_request_connection(platform, RecordAnswer, &answer);
    Event asked;
    ASSERT_TRUE(client.Receive(&asked));
    EXPECT_EQ(asked.id, LCSAPI_REQUEST_CONNECTION);
    // Only the build number differs, 771 against 772, and that is already enough to be turned
    // away.
    Bytes old = VersionBytes(1, 2, 771);
    Deliver(client, Msg(LCSAPI_INIT).Data(old.data(), 8));
    ASSERT_TRUE(client.Receive(&reply));
    EXPECT_EQ(reply.id, LCSAPI_INITREPLY);
    bool closed = false;
    // A failed Receive alone could be a time-out. The flag tells the end of the connection apart
    // from it.
    EXPECT_FALSE(client.Receive(&reply, &closed));
    EXPECT_TRUE(closed);
    EXPECT_NE(capture.Take().find("LCSAPI_W: LBS: Version mismatch cli:1.2.771 ser:1.2.772"),
        std::string::npos);
    EXPECT_EQ(GpsHalLcsApiClientFd(), -1);
    // A drop for a foreign version leaves the question in the table. A client that hangs up, or is
    // dropped because it does not read, empties the table instead, as the later tests check.
    EXPECT_EQ(GpsHalLcsApiPendingInUse(), 1);
}

TEST_F(LcsFixture, SecondClientIsRefusedAndTheFirstKeepsWorking)
{
    Client first(socketPath);
    ASSERT_TRUE(Accept());
    int firstFd = GpsHalLcsApiClientFd();
    StdoutCapture capture;
    Client second(socketPath);
    Event event;
    bool closed = false;
    // The refusal happens inside a reactor pass, and the reactor runs on this same thread. Receive
    // therefore polls with a time-out of 0 between passes; waiting in it would hold up the very
    // close it waits for.
    ASSERT_TRUE(PumpUntil([&] { return second.Receive(&event, &closed, 0) || closed; }));
    EXPECT_TRUE(closed);
    EXPECT_NE(capture.Take().find("LCSAPI_W: Can't create a second active connection"),
        std::string::npos);
    EXPECT_EQ(GpsHalLcsApiClientFd(), firstFd);
    Bytes ours = VersionBytes(1, 2, 772);
    Deliver(first, Msg(LCSAPI_INIT).Data(ours.data(), 8));
    ASSERT_TRUE(first.Receive(&event));
    EXPECT_EQ(event.id, LCSAPI_INITREPLY);
}

// The one client slot is not held by a client that does not take part. Protocol time moves by
// the clock shift, so the bounds pass without waiting: a client with no whole message 10 s after
// it connected, or whose socket has stayed full for 10 s, loses the slot within one more second
// (the server looks at its client once a second while it has reason to).
constexpr int64_t CLIENT_SILENT_BOUND_MS = 10000;
constexpr int64_t CLIENT_UNREAD_BOUND_MS = 10000;
constexpr int64_t CLIENT_WATCH_MS = 1000;

// After the slot was taken from `gone`: it sees its end of file, and a new client is served.
void ExpectSlotFreedForTheNext(LcsFixture* fixture, Client* gone)
{
    Event event;
    bool closed = false;
    // Ends on the end of file, or on a time-out if the connection is still open, in which case the
    // expectation below fails.
    while (gone->Receive(&event, &closed, 2000) && !closed) { } // events sent before the drop
    EXPECT_TRUE(closed) << "the dropped client's connection is still open";
    // Local to this function, so it disconnects on return, but the server notices that only in a
    // later pass. A caller that wants the slot again has to pump until it is free.
    Client next(fixture->socketPath);
    ASSERT_TRUE(fixture->Accept()) << "the next client was not taken";
    ASSERT_NO_FATAL_FAILURE(fixture->Deliver(next, lcstest::Init()));
    ASSERT_TRUE(next.Receive(&event));
    EXPECT_EQ(event.id, LCSAPI_INITREPLY);
}

TEST_F(LcsFixture, ClientSilentSinceItConnectedLosesTheSlot)
{
    Bytes cut = lcstest::Init().bytes;
    cut.resize(cut.size() - 4); // its header announces 4 bytes more than the packet holds
    struct Case {
        const char* what;
        Bytes first; // what the client writes after connecting; empty: nothing
    };
    const Case cases[]
        = {{"connects and never speaks", {}}, {"stops inside its first message", cut}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StdoutCapture capture;
        // Held by pointer so that the helper can keep reading from the dropped client. It lives
        // until the end of the case, after the slot has passed to the next client.
        auto idle = std::make_unique<Client>(socketPath);
        ASSERT_TRUE(Accept());
        const int idleFd = GpsHalLcsApiClientFd();
        // Deliver returns because the cut message is dispatched, yet it does not count as a whole
        // message, so the silence bound keeps running from the connect.
        if (!c.first.empty())
            ASSERT_NO_FATAL_FAILURE(Deliver(*idle, c.first));
        // First 9500 ms, where the client must still be there, then another 1500 ms, which makes
        // 11000: the bound of 10000 plus one watch interval. The 500 ms in hand absorb the real
        // time the test takes. Adding to the shift instead of setting it keeps the clock from
        // running backwards between cases.
        clockShiftMs += CLIENT_SILENT_BOUND_MS - 500;
        tpgps_event_wait(platform, 20);
        EXPECT_EQ(GpsHalLcsApiClientFd(), idleFd) << "dropped before its bound";
        clockShiftMs += 500 + CLIENT_WATCH_MS;
        ASSERT_TRUE(PumpUntil([] { return GpsHalLcsApiClientFd() < 0; }))
            << "the silent client still holds the slot after "
            << CLIENT_SILENT_BOUND_MS + CLIENT_WATCH_MS << " ms";
        ASSERT_NO_FATAL_FAILURE(ExpectSlotFreedForTheNext(this, idle.get()));
        EXPECT_NE(capture.Take().find("LCSAPI_W: LCS client sent no message"), std::string::npos);
        ASSERT_TRUE(PumpUntil([] { return GpsHalLcsApiClientFd() < 0; })); // the next one left
    }

    // A client that has spoken may stay quiet for as long as it likes: the platform's own
    // client is idle whenever nobody wants a position.
    Client quiet(socketPath);
    ASSERT_TRUE(Accept());
    ASSERT_NO_FATAL_FAILURE(Deliver(quiet, lcstest::Init()));
    Event event;
    ASSERT_TRUE(quiet.Receive(&event));
    // Sixty times the silence bound, so a server that went on applying it after the first whole
    // message would drop this client in the passes below.
    clockShiftMs += 600000;
    for (int pass = 0; pass < 3; ++pass)
        tpgps_event_wait(platform, 20);
    EXPECT_GE(GpsHalLcsApiClientFd(), 0) << "a client that spoke lost the slot to its silence";
    ASSERT_NO_FATAL_FAILURE(Deliver(quiet, lcstest::Init()));
    ASSERT_TRUE(quiet.Receive(&event));
    EXPECT_EQ(event.id, LCSAPI_INITREPLY);
}

// A client that said INIT and then stops reading: its socket fills with the server's events.
// Left full for the bound, the client loses the slot and the questions waiting for its answers;
// drained before the bound, it keeps it.
TEST_F(LcsFixture, ClientThatStopsReadingLosesTheSlotUnlessItReadsAgain)
{
    // The case without reading comes first and ends with the slot taken away. Both cases free the
    // slot before they finish, since the next Accept would otherwise see the old client.
    for (bool readsAgain : {false, true}) {
        SCOPED_TRACE(readsAgain ? "reads again" : "never reads again");
        auto deaf = std::make_unique<Client>(socketPath);
        ASSERT_TRUE(Accept());
        const int deafFd = GpsHalLcsApiClientFd();
        ASSERT_NO_FATAL_FAILURE(Deliver(*deaf, lcstest::Init()));
        StdoutCapture capture;
        // These calls send straight from the test's thread while the client reads nothing, so the
        // socket's buffer fills. The count only has to exceed what the buffer holds, and the log
        // check below confirms that it did.
        for (int i = 0; i < 5000; ++i)
            GpsHalLcsApi_request_setid(platform, 1);
        Answer answer;
        GpsHalLcsApi_request_connection(platform, RecordAnswer, &answer);
        // Read after the question was asked with the socket already full, so the reading case
        // compares with whatever was in the table at that point.
        const int pendingBefore = GpsHalLcsApiPendingInUse();
        ASSERT_NE(capture.Take().find("LCAAPI_E: client does not read"), std::string::npos)
            << "the client's socket never filled: the case did not happen";
        if (readsAgain) {
            Event event;
            // Takes everything already queued and stops at the first empty read. It has to happen
            // before the clock moves: once the shift is in, the socket would count as full for
            // longer than the bound.
            while (deaf->Receive(&event, nullptr, 0)) { }
        }
        clockShiftMs += CLIENT_UNREAD_BOUND_MS + CLIENT_WATCH_MS;
        if (readsAgain) {
            for (int pass = 0; pass < 3; ++pass)
                tpgps_event_wait(platform, 20);
            EXPECT_EQ(GpsHalLcsApiClientFd(), deafFd) << "a client that read again was dropped";
            EXPECT_EQ(GpsHalLcsApiPendingInUse(), pendingBefore);
            ASSERT_NO_FATAL_FAILURE(Deliver(*deaf, lcstest::Init()));
            Event event;
            bool replied = false;
            // Other events may still stand in front of the reply, so they are skipped. The loop
            // also ends when nothing more arrives, and the expectation then fails.
            while (!replied && deaf->Receive(&event))
                replied = event.id == LCSAPI_INITREPLY;
            EXPECT_TRUE(replied);
            deaf.reset();
            ASSERT_TRUE(PumpUntil([] { return GpsHalLcsApiClientFd() < 0; }));
            continue;
        }
        ASSERT_TRUE(PumpUntil([] { return GpsHalLcsApiClientFd() < 0; }))
            << "the client that does not read still holds the slot after "
            << CLIENT_UNREAD_BOUND_MS + CLIENT_WATCH_MS << " ms";
        // The drop also clears the questions that waited for this client, since nobody is left to
        // answer them.
        EXPECT_EQ(GpsHalLcsApiPendingInUse(), 0);
        ASSERT_NO_FATAL_FAILURE(ExpectSlotFreedForTheNext(this, deaf.get()));
        ASSERT_TRUE(PumpUntil([] { return GpsHalLcsApiClientFd() < 0; }));
    }
}

TEST_F(LcsFixture, SingleFixFromStartToRelease)
{
    EXPECT_EQ(GpsHalLcsApiConfigKey(platform, "posAccOverride", "20"), 1);
    Client client(socketPath);
    ASSERT_TRUE(Accept());
    StdoutCapture capture;
    // The arguments are the client's word for the request, the time-out and the accuracy. The slot
    // keeps 30 as its time-out, but words[0] holds 20, because the override set above replaces the
    // 50.
    Deliver(client, Msg(LCSAPI_SINGLE).Int(0x55).Int(30).Int(50));
    TpctReq* req = SlotOf(0x55);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->type, TPCT_REQ_POS_SINGLE);
    EXPECT_EQ(req->timeout, 30);
    EXPECT_EQ(req->words[0], 20);
    EXPECT_TRUE(engine.Called("StartRequest"));
    std::string log = capture.Take();
    EXPECT_NE(log.find("LCSAPI_W: LCS: AccuracyMeters(20)"), std::string::npos);
    EXPECT_NE(log.find("LCSAPI_I: LCS: single start"), std::string::npos);

    // Reports made on this object reach the client through the server, which puts the client's
    // word 0x55 in front. It is not used after ReportRelease, which gives up the slot.
    TpRequest* request = req->request;
    Event event;
    request->ReportStatus(0);
    ASSERT_TRUE(client.Receive(&event));
    EXPECT_EQ(event.id, LCSAPI_ONSTART);
    EXPECT_EQ(event.values, (std::vector<int32_t>{0x55, 0}));

    const char sentence[]
        = "$GPGGA,224805.25,4807.038,N,01131.000,E,1,07,1.2,545.4,M,47.0,M,,*4D\r\n";
    request->ReportNmea(sentence, (uint16_t)strlen(sentence));
    ASSERT_TRUE(client.Receive(&event));
    EXPECT_EQ(event.id, LCSAPI_ONNMEA);
    EXPECT_EQ(event.values[0], 0x55);
    // Payloads are indexed by argument, and the client's word is argument 0, so the sentence is at
    // 1. It is built with its length because the payload need not end in a zero byte.
    EXPECT_EQ(std::string(event.payloads[1].begin(), event.payloads[1].end()), sentence);

    TpPe_FixStatus fix;
    fix.positionValid = 1;
    fix.latitude = 48.1173;
    fix.longitude = 11.5167;
    request->ReportPosition(&fix);
    ASSERT_TRUE(client.Receive(&event));
    EXPECT_EQ(event.id, LCSAPI_ONPOSITION);
    ASSERT_EQ(event.payloads.size(), 2u);
    ASSERT_EQ(event.payloads[1].size(), (size_t)LCSAPI_LOCATION_SIZE);
    EXPECT_EQ(event.payloads[1][0], 0x0F);
    // The latitude is a double at byte 32 of the location record, read back through the protocol's
    // own getter.
    EXPECT_DOUBLE_EQ(LcsApiGetDouble(event.payloads[1].data() + 32), 48.1173);

    // The location record carries fix types 0 to 3 as they are; any other goes out as 0.
    for (const auto& [type, sent] : std::vector<std::pair<int32_t, uint32_t>>{
             {-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {7, 0}, {INT32_MAX, 0}}) {
        // The same fix is reported again with only its type changed, so a difference in the word
        // at byte 88 can come from nothing else.
        fix.fixType = type;
        request->ReportPosition(&fix);
        ASSERT_TRUE(client.Receive(&event)) << type;
        ASSERT_EQ(event.id, LCSAPI_ONPOSITION) << type;
        ASSERT_EQ(event.payloads[1].size(), (size_t)LCSAPI_LOCATION_SIZE);
        EXPECT_EQ(LcsApiGet32(event.payloads[1].data() + 88), sent) << "fix type " << type;
    }

    request->ReportRelease();
    // One release sends ONSTOP twice. Both copies are read, and the silence after them shows that
    // there is no third.
    for (int copy = 0; copy < 2; ++copy) {
        ASSERT_TRUE(client.Receive(&event)) << copy;
        EXPECT_EQ(event.id, LCSAPI_ONSTOP);
        EXPECT_EQ(event.values, (std::vector<int32_t>{0x55}));
    }
    EXPECT_TRUE(client.Quiet());
    EXPECT_EQ(SlotOf(0x55), nullptr);

    // A refused request reports -7.
    Deliver(client, Msg(LCSAPI_SINGLE).Int(0x56).Int(30).Int(50));
    ASSERT_NE(SlotOf(0x56), nullptr);
    SlotOf(0x56)->request->ReportStatus(TP_REQ_STATUS_REFUSED);
    ASSERT_TRUE(client.Receive(&event));
    EXPECT_EQ(event.values, (std::vector<int32_t>{0x56, -7}));
}

TEST_F(LcsFixture, PeriodicTimeOutAndAccuracyArguments)
{
    Client client(socketPath);
    ASSERT_TRUE(Accept());
    struct Case {
        // The client's word, the interval, the accuracy and an optional time-out. Leaving the
        // time-out out and sending 0 both give the configured 120, while the 30 of the third case
        // is used as sent.
        std::vector<int32_t> args;
        int32_t timeout;
    } cases[] = {{{1, 1000, 50}, 120}, {{2, 1000, 50, 0}, 120}, {{3, 2000, 50, 30}, 30}};
    StdoutCapture quiet;
    for (const Case& c : cases) {
        Msg msg(LCSAPI_PERIODIC);
        for (int32_t value : c.args)
            msg.Int(value);
        Deliver(client, msg);
        TpctReq* req = SlotOf((uint32_t)c.args[0]);
        ASSERT_NE(req, nullptr) << c.args[0];
        EXPECT_EQ(req->type, TPCT_REQ_POS_PERIODIC);
        EXPECT_EQ(req->words[0], c.args[1]);
        EXPECT_EQ(req->words[1], c.timeout) << c.args[0];
        EXPECT_EQ(req->words[2], 50);
    }
    // Stop one by its word, then all.
    Deliver(client, Msg(LCSAPI_STOPREQ).Int(2));
    // Stopping one request asks the engine to stop it and marks the slot, but the slot stays: it
    // is still found here, because no release has been reported yet.
    EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "StopRequest"), 1);
    EXPECT_EQ(SlotOf(2)->stopping, 1);
    Deliver(client, Msg(LCSAPI_STOPALL));
    EXPECT_TRUE(engine.Called("Stop(0)"));
    quiet.Take();
}

TEST_F(LcsFixture, MalformedMessagesAreDroppedAndTheSessionGoesOn)
{
    Client client(socketPath);
    ASSERT_TRUE(Accept());
    StdoutCapture capture;
    // A good request is opened first, so that the end of the test can show it lived through the
    // bad messages.
    Deliver(client, Msg(LCSAPI_SINGLE).Int(7).Int(30).Int(50));
    ASSERT_NE(SlotOf(7), nullptr);
    int startsBefore = (int)std::count(engine.calls.begin(), engine.calls.end(), "StartRequest");

    Msg lying(LCSAPI_SINGLE);
    lying.Int(8).Int(30).Int(50);
    // Byte 8 of the header holds the length of the whole message.
    lying.Put(8, 4000); // the message claims more than was sent
    Msg cutArgument(LCSAPI_SETREFPOS);
    cutArgument.Data("short", 5);
    Msg hugeLength(LCSAPI_PERIODIC);
    hugeLength.Int(9);
    // A check that adds to this length in 32 bits would be fooled: 0xFFFFFFF0 + 0x10 is 0, which
    // fits into any packet. The message has to be refused by its length alone.
    hugeLength.Put(20, 0xFFFFFFF0u); // the argument's length would wrap a 32-bit sum
    const Bytes garbage[] = {
        Bytes{1, 2, 3},                                        // shorter than a header
        lying.bytes,                                           // runs past what was read
        Msg(LCSAPI_SINGLE).Int(9).Int(30).bytes,               // an argument missing
        Msg(LCSAPI_PERIODIC).bytes,                            // no arguments at all
        hugeLength.bytes,                                      //
        cutArgument.bytes,                                     // structure shorter than its size
        Msg(LCSAPI_SETREFTIME).Int(1).bytes,                   // integer where 8 bytes are needed
        Msg(SUPLAPI_SETREFLOCATION).Int(1).Data("x", 1).bytes, // short cell record
        Msg(SUPLAPI_CONNECTION_ESTABLISHED).Int(-5).bytes,     // negative session id
        Msg(SUPLAPI_VERIFICATION_RESPONSE).Int(1000000).Int(1).bytes,
        Msg(SUPLAPI_SETID).bytes,
        Msg(LCSAPI_FACT_TEST_COMBO_EX).Int(1).Int(2).bytes,
        Msg(4242).bytes,
    };
    // Each delivery also checks that the connection survived the message before it, since a closed
    // client could not get another one dispatched.
    for (const Bytes& bytes : garbage)
        Deliver(client, bytes);
    Bytes other = Msg(LCSAPI_STOPALL).bytes;
    // The first word of a message is its record kind. With another kind there, a well-formed
    // STOPALL must not be carried out, which the missing Stop(0) below confirms.
    LcsApiPut32(other.data(), LCSAPI_KIND_ID); // not a message record
    Deliver(client, other);

    EXPECT_EQ(std::count(engine.calls.begin(), engine.calls.end(), "StartRequest"), startsBefore);
    EXPECT_FALSE(engine.Called("Stop(0)"));
    for (uint32_t owner : {8u, 9u})
        EXPECT_EQ(SlotOf(owner), nullptr) << owner;
    std::string log = capture.Take();
    EXPECT_NE(log.find("LCSAPI_W: LCS: Unhandle event: -1"), std::string::npos);
    EXPECT_NE(log.find("LCSAPI_W: LCS: Unhandle event: 4242"), std::string::npos);
    EXPECT_NE(
        log.find("LCSAPI_D: LBS: Error extracting pos msg (lcsapi_setrefpos)"), std::string::npos);
    EXPECT_NE(log.find("LCSAPI_D: LBS: Error extracting utc time msg (lcsapi_setreftime)"),
        std::string::npos);
    EXPECT_NE(
        log.find("LCAAPI_E: Error get arg payload (suplapi_setreflocation)"), std::string::npos);
    EXPECT_NE(log.find("LCAAPI_E: suplapi_connection_established: Error getting supl session -5"),
        std::string::npos);

    // The first request's session is untouched.
    Event event;
    // None of the bad messages drew a reply, so the next event read must belong to request 7.
    EXPECT_TRUE(client.Quiet());
    SlotOf(7)->request->ReportStatus(0);
    ASSERT_TRUE(client.Receive(&event));
    EXPECT_EQ(event.id, LCSAPI_ONSTART);
    EXPECT_EQ(event.values[0], 7);
}

TEST_F(LcsFixture, DeleteAidingFlags)
{
    mkdir((dir / "data").c_str(), 0700);
    WriteFile(dir / "data/pqy.bin", "x");
    WriteFile(dir / "pqyStatus.txt", "x");
    // The name is given without a directory; the file it stands for is the one created under data/
    // above.
    TpStrCopy(platform->pqyFileName, sizeof platform->pqyFileName, "pqy.bin");
    Client client(socketPath);
    ASSERT_TRUE(Accept());
    struct Case {
        // Flags 0x20 and 0x40 change places on the way to the mask: 0x20 gives 0x40, and further
        // down 0x40 gives 0x20. With 0x1FFF the thirteen set bits come out as 0x7FF, eleven bits.
        int32_t flags;
        uint32_t mask;
        bool removes;
    } cases[] = {{0x20, 0x40, false}, {0x1FFF, 0x7FF, true}};
    StdoutCapture capture;
    for (const Case& c : cases) {
        Deliver(client, Msg(LCSAPI_DELETEAIDING).Int(c.flags));
        EXPECT_EQ(job->startup.NvStorageToIgnore, c.mask) << c.flags;
    }
    Deliver(client, Msg(LCSAPI_DELETEAIDING).Int(0x40));
    // Each message replaces the mask instead of adding to it: after 0x7FF only 0x20 is left.
    EXPECT_EQ(job->startup.NvStorageToIgnore, 0x20u);
    EXPECT_NE(access((dir / "data/pqy.bin").c_str(), F_OK), 0);
    EXPECT_NE(access((dir / "pqyStatus.txt").c_str(), F_OK), 0);
    std::string log = capture.Take();
    EXPECT_NE(log.find("LCSAPI_I: LBS : PQY file is removed"), std::string::npos);
    EXPECT_NE(log.find("LCAAPI_E: LBS : Error deleting PQY file"),
        std::string::npos); // second time: gone
}

Bytes TimeBytes(uint64_t ms)
{
    uint8_t bytes[8];
    LcsApiPut64(bytes, ms);
    return Bytes(bytes, bytes + 8);
}

TEST_F(LcsFixture, ReferenceTimeAddsTheLeapSecondsOfItsDate)
{
    Client client(socketPath);
    ASSERT_TRUE(Accept());
    StdoutCapture capture;
    // Status 1 marks the platform as started. A reference time is passed on to the engine only in
    // that state; the end of this test and StoredReferencesAgeAtEachStatusReport cover the other
    // one.
    lcsapi_ongpsstatus(platform, 1);
    Event status;
    ASSERT_TRUE(client.Receive(&status));
    EXPECT_EQ(status.id, LCSAPI_ONGPSSTATUS);
    EXPECT_EQ(status.values, (std::vector<int32_t>{1}));

    // For the first row, 1230768000 s less the GPS epoch at 315964800 leaves 914803200, and 15
    // leap seconds make 914803215. That is 1512 weeks of 604800 s and 345615 s, hence 345615000
    // ms. The second row is one second earlier in UTC but 2000 ms earlier in the week, because a
    // leap second lies between the two.
    struct Case {
        uint64_t utcMs;
        uint16_t week;
        uint32_t towMs;
    } cases[] = {
        // The whole week goes to the engine: cut to 10 bits it would name a week of another
        // era (1512 would read as 488, and today's 2449 as 401).
        {1230768000000ull, 1512, 345615000}, // 2009-01-01 00:00:00: +15 s
        {1230767999000ull, 1512, 345613000}, // 2008-12-31 23:59:59: +14 s
        {1797552000000ull, 2449, 432018000}, // 2026-12-18 00:00:00: +18 s
        {315964800000ull, 0, 0},             // the epoch itself
    };
    for (const Case& c : cases) {
        // Emptied for each row, so that the size check proves this message was passed on and index
        // 0 is its own time.
        engine.times.clear();
        Bytes t = TimeBytes(c.utcMs);
        Deliver(client, Msg(LCSAPI_SETREFTIME).Data(t.data(), 8).Int(3000));
        ASSERT_EQ(engine.times.size(), 1u) << c.utcMs;
        EXPECT_EQ(engine.times[0].week, c.week);
        EXPECT_EQ(engine.times[0].towMs, c.towMs);
        EXPECT_EQ(engine.timeAccuracies[0], 3000u);
    }
    // Before 1980 there is no GPS week: refused, the stored time stays.
    engine.times.clear();
    // One second after the start of 1970, well before the GPS epoch.
    Bytes early = TimeBytes(1000);
    Deliver(client, Msg(LCSAPI_SETREFTIME).Data(early.data(), 8).Int(3000));
    EXPECT_TRUE(engine.times.empty());
    // Not started: stored only.
    lcsapi_ongpsstatus(platform, 2);
    Bytes t = TimeBytes(1230768000000ull);
    Deliver(client, Msg(LCSAPI_SETREFTIME).Data(t.data(), 8).Int(3000));
    EXPECT_TRUE(engine.times.empty());
    capture.Take();
}

TEST_F(LcsFixture, StoredReferencesAgeAtEachStatusReport)
{
    Client client(socketPath);
    ASSERT_TRUE(Accept());
    StdoutCapture capture;
    uint8_t pos[LCSAPI_REFPOS_SIZE] = {};
    // The latitude is at byte 8, the longitude at 16, the altitude of 40 at 24 and the uncertainty
    // of 100 at 26; the last two are 16-bit integers.
    pos[0] = 3;
    LcsApiPutDouble(pos + 8, 52.5);
    LcsApiPutDouble(pos + 16, 13.4);
    LcsApiPut16(pos + 24, 40);
    LcsApiPut16(pos + 26, 100);
    Deliver(client, Msg(LCSAPI_SETREFPOS).Data(pos, sizeof pos));
    Bytes t = TimeBytes(1230768000000ull);
    // The stored time ages by the shifted clock plus the real time the test itself takes, which
    // a loaded machine stretches: the expected week time is bounded by real-time readings taken
    // around the store and around each report.
    const int64_t storeStart = RealMonotonicMs();
    Deliver(client, Msg(LCSAPI_SETREFTIME).Data(t.data(), 8).Int(2000));
    const int64_t storeEnd = RealMonotonicMs();
    EXPECT_TRUE(engine.positions.empty()) << "platform not started: stored only";
    Deliver(client, Msg(LCSAPI_PERIODIC).Int(1).Int(1000).Int(50));
    TpRequest* request = SlotOf(1)->request;

    // The uncertainty grows by 30 for each whole second of age: 100 + 30 * 10 is 400, and at 20.5
    // s it is 100 + 30 * 20, which is 700 and not 715. The time ages by the millisecond, so
    // 345615000 becomes 345635500. After 600 s both references are too old and neither is
    // injected.
    struct Step {
        int64_t ageMs;
        bool injected;
        double uncertainty;
        uint32_t towMs;
    } steps[]
        = {{10000, true, 400.0, 345625000}, {20500, true, 700.0, 345635500}, {600000, false, 0, 0}};
    for (const Step& s : steps) {
        // Set, not added: the references were stored at shift 0, so the shift is their age apart
        // from the real time that has passed.
        clockShiftMs = s.ageMs;
        engine.positions.clear();
        engine.times.clear();
        const int64_t reportStart = RealMonotonicMs();
        // The status report is what hands the stored references to the engine, before or along
        // with the ONSTART the client sees.
        request->ReportStatus(0);
        const int64_t reportEnd = RealMonotonicMs();
        Event event;
        ASSERT_TRUE(client.Receive(&event));
        EXPECT_EQ(event.id, LCSAPI_ONSTART);
        ASSERT_EQ(engine.positions.size(), s.injected ? 1u : 0u) << s.ageMs;
        ASSERT_EQ(engine.times.size(), s.injected ? 1u : 0u) << s.ageMs;
        if (s.injected) {
            EXPECT_DOUBLE_EQ(engine.positions[0].latitude, 52.5);
            EXPECT_DOUBLE_EQ(engine.positions[0].altitude, 40.0);
            EXPECT_NEAR(engine.positions[0].horizontalUnc, s.uncertainty, 1e-9);
            // The least real age runs from the end of the store to the start of the report, the
            // most from the start of the store to the end of the report. With 3 ms and 5 ms, the
            // first step accepts 345625002 to 345625006. The extra millisecond on either side
            // covers readings cut to whole milliseconds.
            EXPECT_GE((int64_t)engine.times[0].towMs, s.towMs + (reportStart - storeEnd) - 1);
            EXPECT_LE((int64_t)engine.times[0].towMs, s.towMs + (reportEnd - storeStart) + 1);
            EXPECT_EQ(engine.timeAccuracies[0], 2000u);
        }
    }
    EXPECT_NE(
        capture.Take().find("LCSAPI_D: LCS: (lcsapi_onstart) RL: 52.500000, 13.400000 t = 10.0"),
        std::string::npos);
}

TEST_F(LcsFixture, PendingAnswersFindTheirQuestion)
{
    Client client(socketPath);
    ASSERT_TRUE(Accept());
    StdoutCapture capture;
    Answer connection, verification;
    GpsHalLcsApi_request_connection(platform, RecordAnswer, &connection);
    TpSuplNotification notification = {};
    notification.notificationType = 2;
    GpsHalLcsApi_send_reqnotifverif(platform, &notification, RecordAnswer, &verification);
    Event first, second;
    ASSERT_TRUE(client.Receive(&first));
    ASSERT_TRUE(client.Receive(&second));
    EXPECT_EQ(first.id, LCSAPI_REQUEST_CONNECTION);
    EXPECT_EQ(second.id, LCSAPI_REQNOTIFVERIF);
    ASSERT_EQ(second.payloads.size(), 2u);
    EXPECT_EQ(second.payloads[1].size(), (size_t)LCSAPI_NOTIFICATION_SIZE);
    // The id of a pending entry goes out as the first argument of the question, and the client
    // names it in its answer. That is how the server finds the right callback.
    const int32_t connectionId = first.values[0], verificationId = second.values[0];
    EXPECT_NE(connectionId, verificationId);

    // Session 100 and a free entry: nothing found, nothing released.
    Deliver(client, Msg(SUPLAPI_CONNECTION_ESTABLISHED).Int(100));
    Deliver(client, Msg(SUPLAPI_CONNECTION_ESTABLISHED).Int(50));
    EXPECT_EQ(GpsHalLcsApiPendingInUse(), 2);
    // A verification answer naming the connection's entry releases it with the mismatch.
    Deliver(client, Msg(SUPLAPI_VERIFICATION_RESPONSE).Int(connectionId).Int(1));
    EXPECT_EQ(GpsHalLcsApiPendingInUse(), 1);
    Deliver(client, Msg(SUPLAPI_CONNECTION_ESTABLISHED).Int(connectionId));
    EXPECT_EQ(connection.calls, 0);
    // The right answer reaches its callback once.
    Deliver(client, Msg(SUPLAPI_VERIFICATION_RESPONSE).Int(verificationId).Int(0));
    EXPECT_EQ(verification.calls, 1);
    EXPECT_EQ(verification.value, 0);
    EXPECT_EQ(verification.platform, platform);
    EXPECT_EQ(GpsHalLcsApiPendingInUse(), 0);
    // A resolve answer never has an entry.
    Deliver(client, Msg(SUPLAPI_RESOLVE_RESPONSE).Int(0).Int(0x7F000001));

    std::string log = capture.Take();
    // The four are the answers for sessions 100 and 50, the late one for the released connection
    // entry, and the resolve answer. The mismatch is counted apart from them.
    EXPECT_EQ(CountOf(log, "Error getting supl session"), 4u);
    EXPECT_EQ(CountOf(log, "Request type doesn't match with session id"), 1u);

    // A connection answered properly; then the client leaves and the table empties.
    GpsHalLcsApi_request_connection(platform, RecordAnswer, &connection);
    ASSERT_TRUE(client.Receive(&first));
    Deliver(client, Msg(SUPLAPI_CONNECTION_ESTABLISHED).Int(first.values[0]));
    // The Answer is the one used above, and the count of 1 shows that its first question was
    // dropped without a call.
    EXPECT_EQ(connection.calls, 1);
    EXPECT_EQ(connection.value, 1);
    GpsHalLcsApi_request_connection(platform, RecordAnswer, &connection);
    EXPECT_EQ(GpsHalLcsApiPendingInUse(), 1);
    close(client.fd);
    // Marks the descriptor as given up, so the client object does not go on holding a number the
    // system may hand out again.
    client.fd = -1;
    ASSERT_TRUE(PumpUntil([] { return GpsHalLcsApiClientFd() < 0; }));
    EXPECT_EQ(GpsHalLcsApiPendingInUse(), 0);
    capture.Take();
}

TEST_F(LcsFixture, SuplSettingsFromTheClient)
{
    Client client(socketPath);
    ASSERT_TRUE(Accept());
    StdoutCapture capture;
    platform->SuplPort = 7275;
    // 127 characters are the longest host name taken. The 128-character one is refused as a whole:
    // the port 1 sent with it is not stored either.
    std::string host127(127, 'h'), host128(128, 'g');
    Deliver(client, Msg(SUPLAPI_SETSERVER).Text(host128).Int(1));
    EXPECT_NE(std::string(platform->acSuplServer), host128);
    EXPECT_EQ(platform->SuplPort, 7275);
    // Without a port argument the host changes and the port stays as it was.
    Deliver(client, Msg(SUPLAPI_SETSERVER).Text(host127));
    EXPECT_EQ(std::string(platform->acSuplServer), host127);
    EXPECT_EQ(platform->SuplPort, 7275);
    Deliver(client, Msg(SUPLAPI_SETSERVER).Text("supl.example").Int(7276));
    EXPECT_STREQ(platform->acSuplServer, "supl.example");
    EXPECT_EQ(platform->SuplPort, 7276);
    Deliver(client, Msg(SUPLAPI_SETTLS).Int(1));
    EXPECT_EQ(GpsHalLcsApiSuplSettings()->tlsEnabled, 1);
    const std::string certBefore = platform->tlsCertPath;
    Deliver(client, Msg(SUPLAPI_SETCERTPATH).Text(std::string(256, 'c')));
    EXPECT_EQ(std::string(platform->tlsCertPath), certBefore) << "a 256-byte path is ignored";
    Deliver(client, Msg(SUPLAPI_SETCERTPATH).Text("/etc/certs/supl.pem"));
    EXPECT_STREQ(platform->tlsCertPath, "/etc/certs/supl.pem");

    // SET identity: IMSI is ignored while the NTT Docomo switch is on, stored as type 4 without it.
    uint8_t setId[LCSAPI_SETID_SIZE] = {};
    // The record starts with the identity's type, and its octets follow from byte 4. The values
    // 0x21 to 0x28 are easy to find in the log should they be printed there.
    LcsApiPut32(setId, 3);
    for (int i = 0; i < 8; ++i)
        setId[4 + i] = (uint8_t)(0x21 + i);
    platform->SuplForNTTDocomo = 1;
    Deliver(client, Msg(SUPLAPI_SETID).Data(setId, sizeof setId));
    EXPECT_EQ(TpSuplSetIdType(GpsHalLcsApiSuplSettings()->setId), 0u);
    EXPECT_EQ(GpsHalLcsApiSuplSettings()->setId.value[0], 0);
    platform->SuplForNTTDocomo = 0;
    Deliver(client, Msg(SUPLAPI_SETID).Data(setId, sizeof setId));
    EXPECT_EQ(TpSuplSetIdType(GpsHalLcsApiSuplSettings()->setId), 4u);
    EXPECT_EQ(GpsHalLcsApiSuplSettings()->setId.value[0], 0x21);

    // Capabilities and positioning mode.
    const uint8_t caps[LCSAPI_CAPABILITIES_SIZE] = {1, 1, 1, 0, 1, 0, 0};
    Deliver(client, Msg(SUPLAPI_SETCAPABILITIES).Data(caps, sizeof caps));
    // This points into the server's live settings, so the check after SETPOSMODE sees the new
    // values without fetching it again.
    const int32_t* c = GpsHalLcsApiSuplSettings()->capabilities;
    EXPECT_EQ((std::vector<int32_t>{c[0], c[1], c[2], c[4], c[7]}),
        (std::vector<int32_t>{1, 1, 1, 1, 2}));
    Deliver(client, Msg(LCSAPI_SETPOSMODE).Int(3));
    // Mode 3 rewrites capabilities set just before: entries 1 and 4 go from 1 to 0, while 0 and 2
    // keep their 1.
    EXPECT_EQ((std::vector<int32_t>{c[0], c[1], c[2], c[4]}), (std::vector<int32_t>{1, 0, 1, 0}));

    // Serving cell: WCDMA flags move to bits 0 and 2; the SUPL side gets the location id.
    uint8_t cell[LCSAPI_CELLINFO_SIZE] = {};
    LcsApiPut32(cell, 2);
    cell[4] = 0x3;
    LcsApiPut16(cell + 8, 262);
    LcsApiPut16(cell + 10, 1);
    LcsApiPut32(cell + 12, 0x01234567);
    LcsApiPut32(cell + 56, 9);
    Deliver(client, Msg(SUPLAPI_SETREFLOCATION).Int(6).Data(cell, sizeof cell));
    ASSERT_EQ(locationIds.size(), 1u);
    EXPECT_EQ(lastLocationId.cellType, 2u);
    EXPECT_EQ(lastLocationId.cell.wcdma.flags, 0x3);
    EXPECT_EQ(lastLocationId.cell.wcdma.refUC, 0x01234567u);
    EXPECT_EQ(lastLocationId.status, 2u);
    // An unknown network type is logged and dropped, so the SUPL side keeps the one location id it
    // already has.
    LcsApiPut32(cell, 7);
    Deliver(client, Msg(SUPLAPI_SETREFLOCATION).Int(6).Data(cell, sizeof cell));
    EXPECT_EQ(locationIds.size(), 1u);

    // 117 is answered by 118 only.
    Deliver(client, Msg(SUPLAPI_REQUESTSETID).Int(5));
    Event event;
    ASSERT_TRUE(client.Receive(&event));
    EXPECT_EQ(event.id, LCSAPI_REQUEST_SETID);
    EXPECT_EQ(event.values, (std::vector<int32_t>{1}));
    std::string log = capture.Take();
    EXPECT_EQ(log.find("Unhandle event"), std::string::npos);
    EXPECT_NE(log.find("LCAAPI_E: Network type (7)"), std::string::npos);
    EXPECT_NE(
        log.find("LCSAPI_D: SUPL (suplapi_setid): ignore suplapi_setid call type is not MSISDN"),
        std::string::npos);
    // The identity's octets stay out of the log (no debug setting).
    EXPECT_NE(log.find("LCSAPI_D: SUPL (suplapi_setid): IMSI:(hidden)"), std::string::npos);
    EXPECT_EQ(log.find("2122232425262728"), std::string::npos) << "no identity in the clear";
}

TEST_F(LcsFixture, QuestionsWithoutAClientFailAtOnce)
{
    StdoutCapture capture;
    Answer answer;
    GpsHalLcsApi_request_connection(platform, RecordAnswer, &answer);
    // With nobody to ask, no entry is left behind that would wait for an answer that cannot come.
    EXPECT_EQ(GpsHalLcsApiPendingInUse(), 0);
    GpsHalLcsApi_send_reqcellid(platform);
    // The SUPL side is told at once, with a null id, instead of being left waiting for a cell.
    ASSERT_EQ(locationIds.size(), 1u);
    EXPECT_EQ(locationIds[0], nullptr);
    capture.Take();
}

TEST_F(LcsFixture, SocketFromInitIsKeptOnStop)
{
    StdoutCapture capture;
    // SetUp has already started the server on its own path, so that one is stopped first. This
    // also gives the contrast: a socket file the server made itself is removed, one it was handed
    // is not.
    GpsHalLcsApiStop(platform);
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0) << "own socket file removed";
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string initPath = dir / "init.sock";
    strncpy(address.sun_path, initPath.c_str(), sizeof address.sun_path - 1);
    // The test binds the socket but does not listen on it. That is left to the server's start,
    // without which the client below could not connect.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    setenv("ANDROID_SOCKET_gps", std::to_string(fd).c_str(), 1);
    ASSERT_EQ(GpsHalLcsApiStart(platform), 0);
    EXPECT_EQ(GpsHalLcsApiListenFd(), fd);
    {
        // The inner scope makes the client leave before the server is stopped.
        Client client(initPath);
        ASSERT_GE(client.fd, 0);
        ASSERT_TRUE(Accept());
    }
    GpsHalLcsApiStop(platform);
    EXPECT_EQ(access(initPath.c_str(), F_OK), 0) << "init's socket file stays";
    // Cleared before the last start, so that the server binds its own path again and does not look
    // for the handed-over descriptor.
    unsetenv("ANDROID_SOCKET_gps");
    EXPECT_NE(
        capture.Take().find("ANDROID_SOCKET_PREFIX_LCS: " + std::to_string(fd)), std::string::npos);
    ASSERT_EQ(GpsHalLcsApiStart(platform), 0); // for TearDown
}

} // namespace
