// The running daemon against clients that do odd but legal things on the LCS socket and the
// control FIFO: requests that end inside the call that starts them, stops followed by new
// work before a quit, absurd outside fixes, and a long random session. Each case ends with the
// daemon alive (it still answers INIT) and stopping on one quit.
#include "lcs_test_client.h"
#include "nmea_test_util.h"
#include "GpsHalLcsApiProto.h"
#include "daemon_fixture.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace tpshell;

namespace {

using lcstest::Init;
using lcstest::Msg;
using lcstest::RefPos;
using lcstest::RefTime;

uint64_t UtcNowMs()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// owner, mode, items, satellite, channel, test option, maximum duration (s).
Msg FactoryTestEx(int32_t owner, int32_t durationSec)
{
    return Msg(LCSAPI_FACT_TEST_COMBO_EX)
        .Int(owner)
        .Int(1)
        .Int(3)
        .Int(255)
        .Int(255)
        .Int(10)
        .Int(durationSec);
}

struct LcsDaemon : DaemonFixture {
    std::string sock;
    std::unique_ptr<RunningDaemon> daemon;
    std::unique_ptr<lcstest::Client> client;

    // Starts the daemon with its LCS socket (and the extra configuration given) and connects a
    // client that has said INIT.
    void Launch(const std::string& body = "")
    {
        sock = dir / "gps.sock";
        unlink(sock.c_str());
        WriteFile(dir / "tp.xml", Config("lcsApiSockName=\"" + sock + "\"", body));
        daemon = std::make_unique<RunningDaemon>(
            std::vector<std::string>{"-c", dir / "tp.xml"}, 120000);
        ASSERT_TRUE(daemon->started());
        // The socket file appears at bind, a moment before the daemon listens on it.
        ASSERT_TRUE(WaitFor([&] {
            client = std::make_unique<lcstest::Client>(sock);
            return client->fd >= 0;
        })) << "the daemon never accepted a connection";
        Send(Init());
        ExpectAlive();
    }

    void Send(const Msg& msg) const { ASSERT_TRUE(client->Write(msg.bytes)); }

    // A new connection after the daemon closed ours; until the daemon has seen the old one go,
    // it refuses the new one, so this tries again (bounded) until INIT is answered.
    void Reconnect()
    {
        client.reset();
        bool answered = WaitFor([&] {
            client = std::make_unique<lcstest::Client>(sock);
            return client->fd >= 0 && client->Write(Init().bytes)
                && Await(LCSAPI_INITREPLY, nullptr, 200);
        });
        ASSERT_TRUE(answered) << "no new connection\n" << Log();
    }

    // The next event with the id wanted, skipping others; false when none comes in time.
    bool Await(int32_t id, lcstest::Event* event = nullptr, int timeoutMs = 5000) const
    {
        lcstest::Event got;
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                           .count();
            if (!client->Receive(&got, nullptr, left > 0 ? left : 1))
                continue;
            if (got.id == id) {
                if (event != nullptr)
                    *event = got;
                return true;
            }
        }
        return false;
    }

    // The daemon still reads its socket and answers: INIT gets its reply.
    void ExpectAlive() const
    {
        ASSERT_FALSE(daemon->exited()) << Log();
        Send(Init());
        ASSERT_TRUE(Await(LCSAPI_INITREPLY)) << "the daemon no longer answers\n" << Log();
    }

    std::string Log() const
    {
        if (!daemon->exited())
            return "(still running)";
        return daemon->output().standard_error.substr(0, 4000) + "\n...\n"
            + daemon->output().standard_output.substr(daemon->output().standard_output.size() > 6000
                    ? daemon->output().standard_output.size() - 6000
                    : 0);
    }

    // One quit (a control line or a SIGTERM) ends the daemon in order.
    void ExpectOneQuitEnds(bool bySignal)
    {
        if (bySignal)
            kill(daemon->pid(), SIGTERM);
        else
            ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,quit"));
        if (!daemon->WaitExit(10000)) {
            kill(daemon->pid(), SIGKILL);
            daemon->WaitExit(10000);
            FAIL() << "the daemon did not stop on one quit\n" << Log();
        }
        EXPECT_EQ(daemon->code(), 0) << Log();
        EXPECT_NE(daemon->output().standard_error.find("GpsRun exit code 0: ok"), std::string::npos)
            << Log();
    }
};

} // namespace

// A reference position and time, then a single fix that has no time at all: it ends while its
// start report re-injects the references, and the report must not use the freed slot.
TEST_F(LcsDaemon, SingleFixEndingInsideItsStartReport)
{
    ASSERT_NO_FATAL_FAILURE(Launch());
    Send(RefPos(52.52, 13.40, 100));
    Send(RefTime(UtcNowMs(), 1));
    Send(Msg(LCSAPI_SINGLE).Int(5).Int(0).Int(50));
    lcstest::Event start;
    ASSERT_TRUE(Await(LCSAPI_ONSTART, &start)) << Log();
    ASSERT_FALSE(start.values.empty());
    EXPECT_EQ(start.values[0], 5) << "the report names its request's owner";
    ASSERT_NO_FATAL_FAILURE(ExpectAlive());
    ExpectOneQuitEnds(false);
}

// Factory tests whose maximum duration is over within the call that starts them, right after a
// reference time; the engine rebuilds itself under the running start.
TEST_F(LcsDaemon, FactoryTestEndingInsideItsStart)
{
    ASSERT_NO_FATAL_FAILURE(Launch());
    for (int round = 0; round < 24; ++round) {
        Send(RefTime(UtcNowMs(), 1));
        Send(FactoryTestEx(round, round % 2));
        ASSERT_TRUE(Await(LCSAPI_ONSTOP, nullptr, 10000)) << "round " << round << "\n" << Log();
        ASSERT_NO_FATAL_FAILURE(ExpectAlive()) << "round " << round;
    }
    ExpectOneQuitEnds(false);
}

// Single fix, stop all, then a factory test: one SIGTERM (or one quit line) still ends the daemon.
TEST_F(LcsDaemon, QuitAfterStopAllAndAFactoryTest)
{
    for (bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "quit line");
        ASSERT_NO_FATAL_FAILURE(
            Launch("<tpl LogPriMask=\"LOG_DEBUG\" LogFacMask=\"LOG_FACILITY_FULL\"/>\n"));
        Send(Msg(LCSAPI_SINGLE).Int(5).Int(30).Int(50));
        ASSERT_TRUE(Await(LCSAPI_ONSTART)) << Log();
        Send(Msg(LCSAPI_STOPALL));
        Send(FactoryTestEx(6, 30));
        ASSERT_NO_FATAL_FAILURE(ExpectAlive());
        ExpectOneQuitEnds(bySignal);
        client.reset();
        daemon.reset();
    }
}

namespace {

std::string LastPayload(const lcstest::Event& event)
{
    std::string text;
    for (const lcstest::Bytes& payload : event.payloads)
        if (!payload.empty())
            text.assign(payload.begin(), payload.end());
    return text;
}

std::string Field(const std::string& sentence, int index)
{
    size_t at = 0;
    for (int i = 0; i < index && at != std::string::npos; ++i) {
        at = sentence.find(',', at);
        if (at != std::string::npos)
            ++at;
    }
    if (at == std::string::npos)
        return "<missing>";
    size_t end = sentence.find_first_of(",*", at);
    return sentence.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace

// An outside fix through the control FIFO whose altitude, height and speed are absurd: those
// fields keep the test fix's values, and every sentence of the burst still decodes with gpsd.
TEST_F(LcsDaemon, OutsideFixWithAbsurdValuesKeepsTheSentencesValid)
{
    ZJX_REQUIRE_TOOL(gpsdecode, "gpsdecode", "gpsd-clients");
    ASSERT_NO_FATAL_FAILURE(Launch());
    Send(Msg(LCSAPI_SINGLE).Int(9).Int(30).Int(50));
    ASSERT_TRUE(Await(LCSAPI_ONSTART)) << Log();
    // The fix answers the request once the engine has taken the request up, which may be a
    // moment after its start report: the fix is handed over again until a position comes.
    std::vector<std::string> burst;
    lcstest::Event event;
    bool located = false;
    for (int attempt = 0; attempt < 20 && !located; ++attempt) {
        ASSERT_TRUE(SendControl(dir / "ctrl",
            "$ptpctr,fix_status,lat,-33.8568,lon,151.2153,alt,-1e308,hgt,1e308,"
            "acc,12,spd,1e308,crs,45"));
        burst.clear();
        while (!located && client->Receive(&event, nullptr, 250)) {
            if (event.id == LCSAPI_ONNMEA) {
                std::string text = LastPayload(event);
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                    text.pop_back();
                burst.push_back(text);
            }
            located = event.id == LCSAPI_ONPOSITION;
        }
    }
    ASSERT_TRUE(located) << Log();
    std::string gga, rmc, all;
    for (const std::string& sentence : burst) {
        if (sentence.rfind("$GPGGA,", 0) == 0)
            gga = sentence;
        if (sentence.rfind("$GPRMC,", 0) == 0)
            rmc = sentence;
        all += sentence + "\r\n";
    }
    ASSERT_FALSE(gga.empty()) << all;
    ASSERT_FALSE(rmc.empty()) << all;
    EXPECT_EQ(Field(gga, 9), "12345.2") << "the refused altitude leaves the test fix's: " << gga;
    EXPECT_EQ(Field(rmc, 7), "") << "no speed from a refused value: " << rmc;
    EXPECT_EQ(Field(rmc, 8), "045.0") << rmc;

    WriteFile(dir / "fix.nmea", all);
    std::string log;
    RunGpsdecode(gpsdecode, dir / "fix.nmea", &log);
    EXPECT_EQ(log.find("bad checksum"), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "<= GPS: $"), burst.size()) << log;
    ASSERT_NO_FATAL_FAILURE(ExpectAlive());
    ExpectOneQuitEnds(false);
}

namespace {

// Random LCS traffic: well-formed requests with sensible and absurd arguments, requests with
// missing, extra or mistyped arguments, unknown ids, and byte soup that is no message at all.
class RandomClient {
public:
    explicit RandomClient(uint32_t seed) : random_(seed) { }

    lcstest::Bytes Next()
    {
        const int shape = Pick(0, 19);
        if (shape == 0)
            return Soup();
        if (shape == 1) {
            lcstest::Bytes cut = Request().bytes;
            cut.resize((size_t)Pick(0, (int)cut.size()));
            return cut;
        }
        return Request().bytes;
    }

private:
    std::mt19937 random_;

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Pick(0, 99) < percent; }

    int32_t Value()
    {
        static const int32_t edges[]
            = {0, 1, -1, 2, 5, 30, 255, 1000, 65535, 0x7fffffff, (int32_t)0x80000000};
        return Chance(60) ? edges[Pick(0, (int)(sizeof edges / sizeof edges[0]) - 1)]
                          : (int32_t)random_();
    }

    lcstest::Bytes Payload(size_t size)
    {
        lcstest::Bytes bytes(size);
        for (uint8_t& b : bytes)
            b = (uint8_t)random_();
        return bytes;
    }

    lcstest::Bytes Soup() { return Payload((size_t)Pick(0, 300)); }

    Msg Request()
    {
        static const int32_t ids[] = {LCSAPI_INIT, LCSAPI_SETPOSMODE, LCSAPI_POWERSAVE,
            LCSAPI_SINGLE, LCSAPI_PERIODIC, LCSAPI_STOPREQ, LCSAPI_STOPALL, LCSAPI_DELETEAIDING,
            LCSAPI_SETREFPOS, LCSAPI_SETREFTIME, LCSAPI_LBSSYNC, LCSAPI_FACT_TEST_COMBO,
            LCSAPI_SETLBSMODE, LCSAPI_LOGENABLE, LCSAPI_SETWIFISCANLIST, LCSAPI_FACT_TEST_COMBO_EX,
            LCSAPI_SEVUENABLE, SUPLAPI_REQUESTNI, SUPLAPI_SETSERVER, SUPLAPI_SETDEVNAME,
            SUPLAPI_SETCAPABILITIES, SUPLAPI_SETTLS, SUPLAPI_VERIFICATION_RESPONSE,
            SUPLAPI_SETREFLOCATION, SUPLAPI_SETID, SUPLAPI_ENABLE, SUPLAPI_CONNECTION_ESTABLISHED,
            SUPLAPI_RESOLVE_RESPONSE, SUPLAPI_SETCERTPATH, SUPLAPI_REQUESTSETID};
        // The requests that start engine work and feed it come more often.
        static const int32_t busy[] = {LCSAPI_SINGLE, LCSAPI_PERIODIC, LCSAPI_STOPALL,
            LCSAPI_STOPREQ, LCSAPI_FACT_TEST_COMBO_EX, LCSAPI_FACT_TEST_COMBO, LCSAPI_SETREFPOS,
            LCSAPI_SETREFTIME, LCSAPI_DELETEAIDING};
        int32_t id = Chance(50) ? busy[Pick(0, (int)(sizeof busy / sizeof busy[0]) - 1)]
            : Chance(90)        ? ids[Pick(0, (int)(sizeof ids / sizeof ids[0]) - 1)]
                                : Value();
        if (id == LCSAPI_INIT && Chance(90))
            return Init(); // a foreign version closes the connection; the session reconnects
        if (id == LCSAPI_SETREFTIME && Chance(70))
            return RefTime(UtcNowMs() + (uint64_t)Pick(-5000, 5000), Pick(0, 3) == 0 ? Value() : 1);
        if (id == LCSAPI_SETREFPOS && Chance(70))
            return RefPos(Pick(-90, 90) + 0.5, Pick(-180, 179) + 0.25, (uint16_t)Pick(0, 3000));
        Msg msg(id);
        const int count = Pick(0, 8);
        for (int i = 0; i < count; ++i) {
            if (Chance(75)) {
                msg.Int(Chance(50) ? Pick(0, 40) : Value());
            } else {
                static const size_t sizes[] = {0, 7, 8, 20, 32, 60, 120, 200};
                lcstest::Bytes data
                    = Payload(sizes[Pick(0, (int)(sizeof sizes / sizeof sizes[0]) - 1)]);
                msg.Data(data.data(), (uint32_t)data.size());
            }
        }
        return msg;
    }
};

} // namespace

// A long session of random client traffic (fixed seed) against the daemon under the sanitizers:
// it ends with the daemon alive, answering INIT, and stopping on one quit.
TEST_F(LcsDaemon, RandomClientSessionLeavesTheDaemonAliveAndStoppable)
{
    ASSERT_NO_FATAL_FAILURE(Launch());
    RandomClient random(20261217);
    int reconnects = 0;
    for (int sent = 0; sent < 3000; ++sent) {
        lcstest::Bytes message = random.Next();
        if (message.empty())
            continue;
        if (!client->Write(message)) {
            // The daemon closed this connection (a foreign INIT version): the HAL connects again.
            ASSERT_FALSE(daemon->exited()) << "message " << sent << "\n" << Log();
            ASSERT_NO_FATAL_FAILURE(Reconnect()) << "message " << sent;
            ++reconnects;
            continue;
        }
        // Take what the daemon sent meanwhile; now and then give the engine's timers a moment by
        // waiting (bounded) for the daemon's next event.
        lcstest::Event event;
        bool closed = false;
        if (sent % 20 == 0)
            (void)client->Receive(&event, &closed, 20);
        while (!closed && client->Receive(&event, &closed, 0)) { }
        if (closed) {
            ASSERT_NO_FATAL_FAILURE(Reconnect()) << "message " << sent;
            ++reconnects;
        }
        ASSERT_FALSE(daemon->exited()) << "the daemon ended at message " << sent << "\n" << Log();
    }
    Send(Msg(LCSAPI_STOPALL));
    ASSERT_NO_FATAL_FAILURE(ExpectAlive());
    ExpectOneQuitEnds(false);
    RecordProperty("reconnects", reconnects);
}

// A client that stops reading its socket: the daemon's events to it are dropped once its
// socket is full, and the daemon goes on serving the control FIFO and, once the client reads
// again, the client itself.
TEST_F(LcsDaemon, ClientThatStopsReadingDoesNotStopTheDaemon)
{
    ASSERT_NO_FATAL_FAILURE(Launch());
    for (int round = 0; round < 40; ++round) {
        Send(Msg(LCSAPI_SINGLE).Int(100 + round).Int(30).Int(50));
        for (int fix = 0; fix < 3; ++fix)
            ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,fix_status,lat,10.5,lon,20.25,acc,12"));
        ASSERT_FALSE(daemon->exited()) << Log();
    }
    int pending = 0;
    ASSERT_EQ(ioctl(client->fd, FIONREAD, &pending), 0);
    EXPECT_GT(pending, 0) << "the events wait unread";
    ASSERT_NO_FATAL_FAILURE(ExpectAlive());
    ExpectOneQuitEnds(false);
    EXPECT_NE(
        daemon->output().standard_output.find("LCAAPI_E: client does not read"), std::string::npos)
        << "the client's socket never filled: the case did not happen";
}
