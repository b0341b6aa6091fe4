// The engine's NMEA bursts checked by gpsd's own tools: gpsdecode's packet lexer must accept
// every sentence with its checksum, and gpsd (through gpsfake) must read the fixes, the
// satellites in view and the used satellites back out of them.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FixTestData.h"
#include "TpPeNmeaGen.h"
#include "TpSettings.h"
#include "nmea_test_util.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

// MakeBursts runs the generator along a synthetic track, and Append gathers its output into one
// Burst: the text and the number of sentences in it. Both tests write that text to a scratch file
// and hand it to child processes. The first compares gpsdecode's log with the sentence count; the
// second replays the file through gpsfake on a port from FreePort while WatchGpsd collects the
// JSON lines of gpspipe. The limits checked there follow from the track and from MakeValidFix, so
// they must move together.
struct Burst {
    std::string text;
    int sentences = 0;
};

bool Append(void* context, uint32_t, const char* text, uint16_t length)
{
    Burst* b = static_cast<Burst*>(context);
    // An empty call adds neither text nor a count, because the count is later compared with the
    // packets gpsdecode logs.
    if (length == 0)
        return true;
    b->text.append(text, length);
    ++b->sentences;
    return true;
}

// Bursts of a receiver moving north-east, one per second, dated today (gpsd corrects old
// dates for week roll-over).
Burst MakeBursts(int count)
{
    TpSettings settings;
    TpUtlSet set;
    for (int id = 1; id <= 65; ++id)
        set.Set(id);
    settings.FilterSatSet(set);
    TpPeNmeaGen gen(&settings);

    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    TpPeChipStatus chip;
    chip.swResult = TP_TEST_FAILED;
    TpPeBurstInput input;
    // The input holds just the address of chip, so chip has to outlive the RunBurst calls below.
    input.chipStatus = &chip;

    Burst burst;
    for (int i = 0; i < count; ++i) {
        TpPe_FixStatus fix = MakeValidFix();
        // struct tm counts years from 1900 and months from 0, hence the two additions. The time of
        // day is 10:20:30 plus i seconds, so count may not exceed 30; eight bursts end at
        // 10:20:37.
        fix.utc = TpPeUtcTime{static_cast<int16_t>(utc.tm_year + 1900),
            static_cast<int16_t>(utc.tm_mon + 1), static_cast<int16_t>(utc.tm_mday), 10, 20,
            static_cast<int16_t>(30 + i), 0, 0};
        // With eight bursts the latitude runs from -33.5 to -33.493 and the longitude from 151.25
        // to 151.257, inside the limits of the gpsd test.
        fix.latitude = -33.5 + 0.001 * i;
        fix.longitude = 151.25 + 0.001 * i;
        fix.speedKnots = 10.0;
        fix.courseDeg = 45.0;
        fix.lsq.state = 0;
        gen.RunBurst(fix, input, 1, Append, &burst);
    }
    return burst;
}

// Binds to port 0 on the loopback address so that the kernel picks a number, reads it back and
// closes the socket so that gpsd can bind it. Returns 0 if bind or getsockname fails.
int FreePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

// Reads the number behind the first occurrence of the key. The 3 covers two quotes and the colon:
// for "mode":3 the offset is 4 + 3 = 7, the digit itself. A missing key gives -1e9, which lies
// outside the ranges tested below, so an absent field fails the test.
double NumberAfter(const std::string& json, const std::string& key)
{
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos)
        return -1e9;
    return strtod(json.c_str() + at + key.size() + 3, nullptr);
}

TEST(NmeaOutsideDecoder, GpsdecodeAcceptsEverySentenceAndChecksum)
{
    ZJX_REQUIRE_TOOL(gpsdecode, "gpsdecode", "gpsd-clients");
    const Burst burst = MakeBursts(3);
    const zjx::testing::ScratchDir scratch("fixnmea");
    const std::string path = scratch.file("bursts.nmea");
    ASSERT_FALSE(path.empty());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before gpsdecode opens it.
    std::ofstream(path, std::ios::binary) << burst.text;

    std::string log;
    ASSERT_EQ(0, RunGpsdecode(gpsdecode, path, &log));
    EXPECT_EQ(std::string::npos, log.find("bad checksum")) << log;
    int packets = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("<= GPS: $") != std::string::npos)
            ++packets;
    }
    // Equality also catches a sentence that the lexer drops without any checksum message.
    EXPECT_EQ(burst.sentences, packets);

    // A damaged sentence is noticed by the same decoder.
    std::string broken = burst.text;
    // Flipping the lowest bit of one character in the body changes the XOR checksum, while the one
    // written in the sentence stays as it was.
    broken[broken.find("$GPRMC") + 20] ^= 1;
    std::ofstream(path, std::ios::binary) << broken;
    log.clear();
    RunGpsdecode(gpsdecode, path, &log);
    EXPECT_NE(std::string::npos, log.find("bad checksum"));
}

// A TPV report of a whole cycle (time from RMC, altitude from GGA); the first cycle after
// gpspipe connects may be partial.
bool IsTimedTpv(const std::string& line)
{
    return line.find("\"class\":\"TPV\"") != std::string::npos
        && line.find("\"time\":") != std::string::npos
        && line.find("\"altMSL\":") != std::string::npos;
}

bool IsSkyWithUsed(const std::string& line)
{
    return line.find("\"class\":\"SKY\"") != std::string::npos
        && line.find("\"used\":true") != std::string::npos;
}

// Watches gpsd through gpspipe until three complete fixes and a sky view with used
// satellites have come, or the time bound passes. gpspipe is started again while gpsd is not
// listening yet.
std::vector<std::string> WatchGpsd(const std::string& gpspipe, int port, int boundMs)
{
    std::vector<std::string> lines;
    const std::string server = "localhost:" + std::to_string(port);
    // The counters and lines live outside the loop, so what one gpspipe run delivered still counts
    // after a restart.
    int timed = 0;
    bool sky = false;
    for (int waited = 0; waited < boundMs && (timed < 3 || !sky);) {
        int fds[2];
        if (pipe(fds) != 0)
            break;
        const pid_t pipePid = fork();
        if (pipePid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            freopen("/dev/null", "w", stderr);
            execl(gpspipe.c_str(), "gpspipe", "-w", server.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent must give up its write end; otherwise read would never report end of file
        // once gpspipe exits.
        close(fds[1]);
        std::string pending;
        bool gotData = false;
        while (waited < boundMs && (timed < 3 || !sky)) {
            pollfd p{fds[0], POLLIN, 0};
            const int ready = poll(&p, 1, 100);
            // Each poll is charged as a full 100 ms even when data is there at once, so a bound of
            // 20000 allows at most 200 polls.
            waited += 100;
            if (ready <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = read(fds[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            gotData = true;
            pending.append(chunk, static_cast<size_t>(n));
            // A chunk may end in the middle of a line; the rest stays in pending until the next
            // read completes it.
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                lines.push_back(pending.substr(0, nl));
                pending.erase(0, nl + 1);
                if (IsTimedTpv(lines.back()))
                    ++timed;
                // A SKY report with used satellites but fewer than 14 in view does not end the
                // watch, since one GSV group may still be missing.
                if (IsSkyWithUsed(lines.back())
                    && lines.back().find("\"nSat\":14,") != std::string::npos) {
                    sky = true;
                }
            }
        }
        close(fds[0]);
        kill(pipePid, SIGKILL);
        waitpid(pipePid, nullptr, 0);
        if (!gotData) {
            poll(nullptr, 0, 50); // gpsd not up yet
            waited += 50;
        }
    }
    return lines;
}

TEST(NmeaOutsideDecoder, GpsdReadsFixesAndSatellites)
{
    ZJX_REQUIRE_TOOL(gpsfake, "gpsfake", "gpsd-clients");
    ZJX_REQUIRE_TOOL(gpspipe, "gpspipe", "gpsd-clients");
    // gpsfake starts the gpsd daemon, which lives in sbin.
    if (zjx::testing::find_tool("gpsd").empty()
        && zjx::testing::find_tool("/usr/sbin/gpsd").empty()) {
        GTEST_FAIL()
            << "needs gpsd from the Debian package gpsd (scripts/setup-debian.sh installs it)";
    }
    const Burst burst = MakeBursts(8);
    const zjx::testing::ScratchDir scratch("fixnmea");
    const std::string path = scratch.file("fixes.nmea");
    ASSERT_FALSE(path.empty());
    std::ofstream(path, std::ios::binary) << burst.text;
    const int port = FreePort();
    ASSERT_NE(0, port);

    const pid_t fake = fork();
    ASSERT_GE(fake, 0);
    if (fake == 0) {
        // gpsfake leads a process group of its own, so that one signal reaches the gpsd it starts
        // too. The parent makes the same call after the fork, so the group exists whichever
        // process runs first.
        setpgid(0, 0);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        const std::string p = std::to_string(port);
        // Changed in the child after the fork, so the test process keeps its own PATH.
        setenv("PATH",
            (std::string(getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin")
                + ":/usr/sbin")
                .c_str(),
            1);
        execl(gpsfake.c_str(), "gpsfake", "-q", "-1", "-c", "0.02", "-P", p.c_str(), "-S",
            path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(fake, fake);
    const std::vector<std::string> lines = WatchGpsd(gpspipe, port, 20000);
    kill(-fake, SIGKILL); // gpsfake and the gpsd it started
    waitpid(fake, nullptr, 0);

    int timed = 0;
    bool sky = false;
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
        if (IsTimedTpv(line)) {
            ++timed;
            EXPECT_EQ(3, static_cast<int>(NumberAfter(line, "mode"))) << line;
            const double lat = NumberAfter(line, "lat");
            const double lon = NumberAfter(line, "lon");
            // The limits enclose the whole track with a small margin, because the replay may be
            // joined at any of its cycles.
            EXPECT_LT(lat, -33.49) << line;
            EXPECT_GT(lat, -33.501) << line;
            EXPECT_GT(lon, 151.249) << line;
            EXPECT_LT(lon, 151.26) << line;
            // MakeBursts sets no altitude, so this value depends on MakeValidFix.
            EXPECT_NEAR(545.4, NumberAfter(line, "altMSL"), 0.05) << line;
            // gpsd reports speed in metres per second: 10 knots are about 5.144.
            EXPECT_NEAR(10.0 * 0.514444, NumberAfter(line, "speed"), 0.06) << line;
            EXPECT_NEAR(45.0, NumberAfter(line, "track"), 0.05) << line;
        }
        if (IsSkyWithUsed(line)) {
            // The 8 GPS satellites of the fix used, the DOPs of GSA.
            EXPECT_NE(std::string::npos, line.find("\"uSat\":8,")) << line;
            EXPECT_NEAR(0.9, NumberAfter(line, "hdop"), 0.001) << line;
            EXPECT_NEAR(2.1, NumberAfter(line, "vdop"), 0.001) << line;
            EXPECT_NEAR(2.5, NumberAfter(line, "pdop"), 0.001) << line;
            // Once both GSV groups are in: 9 GPS and 5 GLONASS in view.
            if (line.find("\"nSat\":14,") != std::string::npos) {
                sky = true;
                // NMEA numbers a GLONASS satellite as its slot plus 64, so PRN 86 is slot 22.
                EXPECT_NE(std::string::npos,
                    line.find("{\"PRN\":86,\"el\":40.0,\"az\":170.0,\"ss\":39.0"))
                    << line;
            }
        }
    }
    EXPECT_GE(timed, 3) << all;
    EXPECT_TRUE(sky) << all;
}

} // namespace
