// The location-server adapter's own pieces in this process: the client's files (names, tiles,
// modes, the table's bounds, a write cut short leaving the previous file), the PQY status file
// with the engine's re-read and the age check over it, the IMSI of a SET identity, and the WLAN
// scan thread running the stand-in scan tool (tpwlan_tool) with its timing.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "GpsHalLbs.h"
#include "GpsHalLbsData.h"
#include "GpsHalLbsWlan.h"
#include "GpsHalReactor.h"
#include "daemon_fixture.h"
#include "shell_test_util.h"

namespace {

using namespace tpshell;

int rereads = 0;

struct LbsFiles : testing::Test {
    ScratchDir dir;
    GpsHalLbsFiles files;
    std::string pqyDir, nvDir;
    void SetUp() override
    {
        umask(022);
        rereads = 0;
        pqyDir = dir / "pqy/sub/"; // made by the first open of the PQY file
        nvDir = dir / "nv/";
        ASSERT_EQ(mkdir(nvDir.c_str(), 0700), 0);
        files.Reset(nullptr, pqyDir, "pqy.dat", nvDir, [] { ++rereads; });
    }
    bool Put(int id, int index, const std::string& text)
    {
        if (files.Open(id, index, 2) != 1)
            return false;
        const bool written = files.Write(id, index, reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<int>(text.size()))
            == static_cast<int>(text.size());
        files.Close(id, index);
        return written;
    }
};

TEST_F(LbsFiles, NamesTilesAndModes)
{
    struct Case {
        int id, index;
        const char* path; // under the NVRAM folder, or "pqy" for the PQY file
    } cases[] = {{1, 7, "lbsdata-007.sto"}, {3, 0, "lbsdata1-000.sto"}, {4, 29, "lbsdata2-029.sto"},
        {5, 12, "lbsdata3-012.sto"}, {0, 3, "pqy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string want
            = std::strcmp(c.path, "pqy") == 0 ? pqyDir + "pqy.dat" : nvDir + c.path;
        EXPECT_EQ(files.PathOf(c.id, c.index), want);
        ASSERT_TRUE(Put(c.id, c.index, "0123456789"));
        EXPECT_EQ(ReadFile(want), "0123456789");
        struct stat st;
        ASSERT_EQ(stat(want.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    // Writing truncates: the shorter file replaces the longer one.
    ASSERT_TRUE(Put(1, 7, "abc"));
    EXPECT_EQ(ReadFile(nvDir + "lbsdata-007.sto"), "abc");
    // Read back in one read; the end of the file reads as 0.
    ASSERT_EQ(files.Open(1, 7, 1), 1);
    uint8_t buffer[16];
    EXPECT_EQ(files.Read(1, 7, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
    EXPECT_EQ(files.Read(1, 7, buffer, sizeof buffer), 0);
    files.Close(1, 7);
    // Both mode bits: read and write in place.
    ASSERT_EQ(files.Open(1, 7, 3), 1);
    EXPECT_EQ(files.Read(1, 7, buffer, 1), 1);
    EXPECT_EQ(files.Write(1, 7, reinterpret_cast<const uint8_t*>("X"), 1), 1);
    files.Close(1, 7);
    EXPECT_EQ(ReadFile(nvDir + "lbsdata-007.sto"), "aXc");

    // Out of the table, a kind without a name, a closed file, a missing file.
    const struct {
        int id, index, mode;
    } refused[] = {{1, 30, 2}, {6, 0, 2}, {-1, 0, 1}, {2, 0, 2}, {3, 5, 1}};
    for (const auto& r : refused)
        EXPECT_EQ(files.Open(r.id, r.index, r.mode), 0) << r.id << "-" << r.index;
    EXPECT_EQ(files.Read(1, 30, buffer, 1), 0);
    EXPECT_EQ(files.Read(4, 0, buffer, 1), 0);
    EXPECT_EQ(files.Write(4, 0, buffer, 1), 0);
    files.Close(7, 0); // nothing to close, nothing happens
}

// A database whose new copy is never closed (the daemon ended in its write) stays as it was.
TEST_F(LbsFiles, AWriteCutShortKeepsThePreviousFile)
{
    ASSERT_TRUE(Put(4, 2, "the previous database"));
    ASSERT_EQ(files.Open(4, 2, 2), 1);
    EXPECT_EQ(files.Write(4, 2, reinterpret_cast<const uint8_t*>("half"), 4), 4);
    files.CloseAll();
    EXPECT_EQ(ReadFile(nvDir + "lbsdata2-002.sto"), "the previous database");
    EXPECT_FALSE(std::filesystem::exists(nvDir + "lbsdata2-002.sto.new"));
}

// Closing the PQY file writes the status file (21 octets: the time as decimal seconds, then
// NUL), and the engine re-reads the file only when it was written.
TEST_F(LbsFiles, ThePqyStatusFileAndTheEnginesReread)
{
    const time_t before = std::time(nullptr);
    ASSERT_TRUE(Put(0, 0, "frames"));
    EXPECT_EQ(rereads, 1);
    const std::string status = ReadFile(pqyDir + "pqyStatus.txt");
    ASSERT_EQ(status.size(), 21u);
    const time_t at = static_cast<time_t>(std::strtoul(status.c_str(), nullptr, 10));
    EXPECT_GE(at, before);
    EXPECT_LE(at, std::time(nullptr));
    EXPECT_EQ(status.find_first_not_of("0123456789"), std::to_string(at).size());
    EXPECT_EQ(status.substr(std::to_string(at).size()),
        std::string(21 - std::to_string(at).size(), '\0'));
    // A read-only use rewrites the status file, without a re-read.
    ASSERT_EQ(unlink((pqyDir + "pqyStatus.txt").c_str()), 0);
    ASSERT_EQ(files.Open(0, 0, 1), 1);
    files.Close(0, 0);
    EXPECT_EQ(rereads, 1);
    EXPECT_EQ(ReadFile(pqyDir + "pqyStatus.txt").size(), 21u);

    // The age check against the default threshold of two days.
    const time_t now = std::time(nullptr);
    struct Case {
        const char* what;
        long ageS; // < 0: no status file
        int days;
        bool due;
    } cases[] = {{"three days old", 3 * 86400, 2, true}, {"one day old", 86400, 2, false},
        {"just at the threshold", 2 * 86400, 2, false},
        {"a second past it", 2 * 86400 + 1, 2, true}, {"no status file", -1, 2, true},
        {"a threshold of 0", 10, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink((pqyDir + "pqyStatus.txt").c_str());
        if (c.ageS >= 0) {
            std::string field = std::to_string(static_cast<long>(now - c.ageS));
            field.resize(21, '\0');
            WriteFile(pqyDir + "pqyStatus.txt", field);
        }
        EXPECT_EQ(files.PqyDue(c.days, now), c.due);
    }
}

TEST(LbsImsi, PackedDigitsOfASetIdentity)
{
    TpSuplSetId id = {};
    id.type = 4;
    const uint8_t packed[] = {0x26, 0x20, 0x11, 0x23, 0x45, 0x67, 0x89, 0x0F};
    std::memcpy(id.value, packed, sizeof packed);
    char imsi[20];
    GpsHalLbsImsiOf(id, imsi, sizeof imsi);
    EXPECT_STREQ(imsi, "262011234567890");
    id.value[2] = 0xA1; // a nibble above 9 ends the digits
    GpsHalLbsImsiOf(id, imsi, sizeof imsi);
    EXPECT_STREQ(imsi, "2620");
    id.type = 1; // another kind of identity: no IMSI
    GpsHalLbsImsiOf(id, imsi, sizeof imsi);
    EXPECT_STREQ(imsi, "");
    std::memset(id.value, 0x11, sizeof id.value); // at most what the record holds
    id.type = 4;
    GpsHalLbsImsiOf(id, imsi, sizeof imsi);
    EXPECT_EQ(std::strlen(imsi), 19u);
}

int notices = 0;

// Waits for the thread's notice on the reactor's end and hands it to the reactor callback.
bool AwaitNotice(int fd, int timeoutMs)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
        return false;
    (void)HalLbsWlanDataReady(nullptr, fd, GPSHAL_EV_READ);
    return true;
}

std::vector<std::pair<std::string, long long>> Runs(const std::string& record)
{
    std::vector<std::pair<std::string, long long>> runs;
    std::istringstream in(ReadFile(record));
    std::string command;
    long long ms;
    while (in >> command >> ms)
        runs.emplace_back(command, ms);
    return runs;
}

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The thread runs the tool's two commands a second apart and the result file holds its table;
// a start scans at once and then every interval, a stop ends the scanning after the scan in
// progress, quit ends the thread.
TEST(LbsWlanThread, ScansWithTheToolOnItsIntervalUntilStopped)
{
    ASSERT_NE(*Env("TPWLAN_TOOL"), '\0') << "TPWLAN_TOOL names the stand-in scan tool";
    ScratchDir dir;
    WriteFile(dir / "aps", "00:11:22:33:44:55 2437 -67 home\n02:00:5e:10:00:02 2412 -80 cafe\n");
    const std::string record = dir / "record", file = dir / "wlandata";
    const std::string cmd = std::string(Env("TPWLAN_TOOL")) + " --aps " + (dir / "aps")
        + " --record " + record + " -ieth0";
    tpgps_event_init();
    notices = 0;
    ASSERT_EQ(HalLbsWlanStart([] { ++notices; }, file.c_str(), cmd.c_str(), 2), 0);
    int reactorEnd = -1;
    HalLbsWlanControl(&reactorEnd, nullptr);
    ASSERT_GE(reactorEnd, 0);
    // Not scanning before the start.
    EXPECT_FALSE(AwaitNotice(reactorEnd, 500));
    const long long started = NowMs();
    ASSERT_EQ(HalLbsWlanScanStart(), 1);
    ASSERT_TRUE(AwaitNotice(reactorEnd, 8000));
    EXPECT_EQ(notices, 1);
    LbsWlanScan scan;
    ASSERT_EQ(GpsHalLbsParseWlanText(ReadFile(file).c_str(), scan, true), 2);
    EXPECT_EQ(scan.entries[0].mac[5], 0x55);
    EXPECT_EQ(scan.entries[0].rssi, -67);
    EXPECT_EQ(scan.entries[1].rssi, -80);
    // The next scan one interval after the first one ended.
    ASSERT_TRUE(AwaitNotice(reactorEnd, 8000));
    const long long second = NowMs();
    ASSERT_EQ(HalLbsWlanScanStop(), 1);
    // At most the scan that may have begun meanwhile comes; then none.
    if (AwaitNotice(reactorEnd, 2500))
        EXPECT_FALSE(AwaitNotice(reactorEnd, 2500));
    HalLbsWlanQuit();
    const auto runs = Runs(record);
    ASSERT_GE(runs.size(), 4u) << ReadFile(record);
    EXPECT_EQ(runs[0].first, "scan");
    EXPECT_EQ(runs[1].first, "scan_results");
    EXPECT_LT(runs[0].second - started, 1500);        // at once after the start
    EXPECT_GE(runs[1].second - runs[0].second, 1000); // the second between the two commands
    EXPECT_GE(runs[2].second - runs[1].second, 1900); // then the interval
    EXPECT_GE(second - started, 1000 + 2000);
    EXPECT_LE(runs.size(), 6u);
    int end = -1;
    HalLbsWlanControl(&end, nullptr);
    EXPECT_EQ(end, -1);
    tpgps_event_exit();
}

// A tool that does not start still ends in a notice: the file the shell made is empty.
TEST(LbsWlanThread, AToolThatDoesNotStartStillNotifies)
{
    ScratchDir dir;
    const std::string file = dir / "wlandata";
    tpgps_event_init();
    notices = 0;
    ASSERT_EQ(
        HalLbsWlanStart([] { ++notices; }, file.c_str(), (dir / "no-such-tool").c_str(), 30), 0);
    int reactorEnd = -1;
    HalLbsWlanControl(&reactorEnd, nullptr);
    ASSERT_EQ(HalLbsWlanScanStart(), 1);
    ASSERT_TRUE(AwaitNotice(reactorEnd, 8000));
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(ReadFile(file), "");
    // Quit while the thread waits out its 30 s interval ends it at once.
    const auto before = std::chrono::steady_clock::now();
    HalLbsWlanQuit();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    tpgps_event_exit();
}

} // namespace
