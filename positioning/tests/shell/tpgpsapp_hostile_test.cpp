// The running daemon against clients that do odd but legal things on the LCS socket and the
// control FIFO: requests that end inside the call that starts them, stops followed by new
// work before a quit, absurd outside fixes, and a long random session. Each case ends with the
// daemon alive (it still answers INIT) and stopping on one quit.
#include "../lcs/lcs_test_client.h"
#include "../nmea_test_util.h"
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

using lcstest::Msg;

uint64_t UtcNowMs()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Msg Init()
{
    uint8_t version[LCSAPI_VERSION_SIZE];
    LcsApiVersionWrite(LCSAPI_SERVER_VERSION, version);
    return Msg(LCSAPI_INIT).Data(version, sizeof version);
}

Msg RefPos(double latitude, double longitude, uint16_t uncertainty)
{
    uint8_t pos[LCSAPI_REFPOS_SIZE] = {};
    pos[0] = 2; // uncertainty present
    LcsApiPutDouble(pos + 8, latitude);
    LcsApiPutDouble(pos + 16, longitude);
    LcsApiPut16(pos + 26, uncertainty);
    return Msg(LCSAPI_SETREFPOS).Data(pos, sizeof pos);
}

Msg RefTime(uint64_t utcMs, int32_t uncertainty)
{
    uint8_t time[LCSAPI_REFTIME_SIZE];
    LcsApiPut64(time, utcMs);
    return Msg(LCSAPI_SETREFTIME).Data(time, sizeof time).Int(uncertainty);
}

// owner, mode, items, satellite, channel, test option, maximum duration (s).
Msg FactoryTestEx(int32_t owner, int32_t durationSec)
{
    return Msg(LCSAPI_FACT_TEST_COMBO_EX).Int(owner).Int(1).Int(3).Int(255).Int(255).Int(10).Int(durationSec);
}

struct LcsDaemon : DaemonFixture {
    std::string sock;
    std::unique_ptr<RunningDaemon> daemon;
    std::unique_ptr<lcstest::Client> client;

    // Starts the daemon with its LCS socket (and the extra configuration given) and connects a
    // client that has said INIT.
    void Launch(const std::string &body = "")
    {
        sock = dir / "gps.sock";
        unlink(sock.c_str());
        WriteFile(dir / "tp.xml", Config("lcsApiSockName=\"" + sock + "\"", body));
        daemon = std::make_unique<RunningDaemon>(std::vector<std::string>{"-c", dir / "tp.xml"}, 120000);
        ASSERT_TRUE(daemon->started());
        ASSERT_TRUE(WaitFor([&] { return access(sock.c_str(), F_OK) == 0; }));
        client = std::make_unique<lcstest::Client>(sock);
        ASSERT_GE(client->fd, 0);
        Send(Init());
        ExpectAlive();
    }

    void Send(const Msg &msg) const { ASSERT_TRUE(client->Write(msg.bytes)); }

    // The next event with the id wanted, skipping others; false when none comes in time.
    bool Await(int32_t id, lcstest::Event *event = nullptr, int timeoutMs = 5000) const
    {
        lcstest::Event got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now())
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
        return daemon->output().standard_error.substr(0, 4000) + "\n...\n" +
               daemon->output().standard_output.substr(daemon->output().standard_output.size() > 6000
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
        EXPECT_NE(daemon->output().standard_error.find("GpsRun exit code 0: ok"), std::string::npos) << Log();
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
        ASSERT_NO_FATAL_FAILURE(Launch("<tpl LogPriMask=\"LOG_DEBUG\" LogFacMask=\"LOG_FACILITY_FULL\"/>\n"));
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

std::string LastPayload(const lcstest::Event &event)
{
    std::string text;
    for (const lcstest::Bytes &payload : event.payloads)
        if (!payload.empty())
            text.assign(payload.begin(), payload.end());
    return text;
}

std::string Field(const std::string &sentence, int index)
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
    ASSERT_TRUE(SendControl(dir / "ctrl", "$ptpctr,fix_status,lat,-33.8568,lon,151.2153,alt,-1e308,hgt,1e308,"
                                          "acc,12,spd,1e308,crs,45"));
    std::vector<std::string> burst;
    lcstest::Event event;
    bool located = false;
    while (!located && client->Receive(&event, nullptr, 5000)) {
        if (event.id == LCSAPI_ONNMEA) {
            std::string text = LastPayload(event);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            burst.push_back(text);
        }
        located = event.id == LCSAPI_ONPOSITION;
    }
    ASSERT_TRUE(located) << Log();
    std::string gga, rmc, all;
    for (const std::string &sentence : burst) {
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
    std::string command = gpsdecode + " -D 5 -j < " + (dir / "fix.nmea") + " 2>&1 >/dev/null";
    std::string log;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char chunk[512];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            log.append(chunk, n);
        pclose(pipe);
    }
    EXPECT_EQ(log.find("bad checksum"), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "<= GPS: $"), burst.size()) << log;
    ASSERT_NO_FATAL_FAILURE(ExpectAlive());
    ExpectOneQuitEnds(false);
}
