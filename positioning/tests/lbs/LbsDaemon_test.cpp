// The location-server client inside the daemon: tpgpsapp configured with the test location
// server's loopback port and the keys, a synchronisation asked on its LCS socket reaches the
// server and the PQY frames land in the client's folder, a position session fetches the
// reference time for the engine, and with the server gone the daemon keeps serving.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "GpsHalLbs.h"
#include "daemon_fixture.h"
#include "lbs_loopback.h"
#include "lcs_test_client.h"
#include "shell_test_util.h"

namespace {

using namespace tpshell;
using lcstest::Msg;

constexpr const char* kKey = "00112233445566778899aabbccddeeff";

// The scan texts the daemon reads: addresses and levels where the parse finds them.
TEST(LbsScanText, AddressesAndLevelsAreReadWhereTheyStand)
{
    struct Case {
        const char* what;
        const char* text;
        bool results;
        int count;
        int first_rssi;
    } cases[] = {
        {"a scan result line", "00:11:22:33:44:55\t2437\t-67\t[ESS]\thome\n", true, 1, -67},
        {"a header, then two lines",
            "bssid / frequency / signal level\n00:11:22:33:44:55 2412 -50 x\n"
            "0a:0b:0c:0d:0e:0f 2437 -81 y\n",
            true, 2, -50},
        {"the LCS list", "00:11:22:33:44:55 -67\n02:00:5e:10:00:02 -70\n", false, 2, -67},
        {"a short last line ends the list", "00:11:22:33:44:55 -67\n02:00:5e:10", false, 1, -67},
        {"a colon at the start", ":x", false, 0, 0},
        {"no level", "00:11:22:33:44:55 none and more text", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LbsWlanScan scan;
        EXPECT_EQ(GpsHalLbsParseWlanText(c.text, scan, c.results), c.count);
        if (c.count > 0) {
            EXPECT_EQ(scan.entries[0].mac[1], 0x11);
            EXPECT_EQ(scan.entries[0].mac[5], 0x55);
            EXPECT_EQ(scan.entries[0].rssi, c.first_rssi);
        }
    }
    // At most a scan's 64 entries.
    std::string many;
    for (int i = 0; i < 70; ++i)
        many += "00:11:22:33:44:55 -60\n";
    LbsWlanScan scan;
    EXPECT_EQ(GpsHalLbsParseWlanText(many.c_str(), scan, false), 64);
}

struct LbsDaemon : DaemonFixture {
    std::string sock, record, data;
    std::unique_ptr<lbs_test::TestServer> server = std::make_unique<lbs_test::TestServer>();
    std::unique_ptr<RunningDaemon> daemon;
    std::unique_ptr<lcstest::Client> client;

    void Launch(const std::string& extra = "")
    {
        record = dir / "record.txt";
        data = dir / "data"; // the PQY and NVRAM folder of the fixture's configuration
        WriteFile(dir / "world.txt",
            "gsm 262 1 40 7 48.14 11.58 1500\nap 02005e100001 48.1371 11.5754 30\n"
            "ap 02005e100002 48.1375 11.5761 30\n");
        std::string why;
        ASSERT_TRUE(server->Start(dir / "world.txt", record, kKey, "normal", why)) << why;
        sock = dir / "gps.sock";
        WriteFile(dir / "tp.xml",
            Config("lcsApiSockName=\"" + sock + "\" LbsServer=\"127.0.0.1\" LbsPort=\""
                + std::to_string(server->port()) + "\" LbsMsgKey=\"" + kKey + "\" LbsDbKey=\""
                + kKey + "\" LbsCellEnable=\"false\" " + extra));
        daemon = std::make_unique<RunningDaemon>(
            std::vector<std::string>{"-c", dir / "tp.xml"}, 60000);
        ASSERT_TRUE(daemon->started());
        ASSERT_TRUE(WaitFor([&] {
            client = std::make_unique<lcstest::Client>(sock);
            return client->fd >= 0;
        })) << "the daemon never accepted a connection";
        ASSERT_TRUE(client->Write(lcstest::Init().bytes));
    }
    std::string Recorded() const
    {
        std::ifstream in(record);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t PqyBytes() const
    {
        struct stat st;
        return stat((data + "/pqy.dat").c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }
};

TEST_F(LbsDaemon, TheLcsSocketsSyncAndSessionsReachTheServer)
{
    Launch();
    ASSERT_TRUE(client->Write(Msg(LCSAPI_LBSSYNC).bytes));
    // The server writes its record before it answers; the frames follow.
    ASSERT_TRUE(WaitFor([&] { return PqyBytes() == 200; }, 10000)) << Recorded();
    EXPECT_NE(Recorded().find("request id=1 rt=0 rl=0 nc=0 nw=0 pqy=1 nm=0"), std::string::npos)
        << Recorded();

    // A position session asks the server for the reference time, which reaches the engine.
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(5).Int(30).Int(50).bytes));
    ASSERT_TRUE(WaitFor(
        [&] {
            return Recorded().find("request id=1 rt=1 rl=0 nc=0 nw=0 pqy=0 nm=0")
                != std::string::npos;
        },
        10000))
        << Recorded();

    // Without its server the daemon still answers its clients.
    server.reset();
    ASSERT_TRUE(client->Write(Msg(LCSAPI_LBSSYNC).bytes));
    ASSERT_TRUE(client->Write(lcstest::Init().bytes));
    lcstest::Event got;
    bool answered = false;
    for (int i = 0; i < 20 && !answered; ++i)
        answered = client->Receive(&got, nullptr, 500) && got.id == LCSAPI_INITREPLY;
    EXPECT_TRUE(answered);
    kill(daemon->pid(), SIGTERM);
    ASSERT_TRUE(daemon->WaitExit(20000));
    const std::string log = daemon->output().standard_output + daemon->output().standard_error;
    EXPECT_NE(log.find("LBS: Sync done <0>"), std::string::npos);
    EXPECT_NE(log.find("LBS: reference time ("), std::string::npos);
    // The synchronisation left its status file; the session's age check found it fresh.
    EXPECT_EQ(ReadFile(data + "/pqyStatus.txt").size(), 21u);
    EXPECT_NE(log.find("LBS: No need to download PQY now"), std::string::npos);
    EXPECT_EQ(log.find("LBS: Download PQY now"), std::string::npos);
    EXPECT_NE(log.find("LBS: config: LbsMsgKey (hidden)"), std::string::npos);
    EXPECT_EQ(log.find(kKey), std::string::npos); // the keys stay out of the log
    EXPECT_EQ(log.find("10100100"), std::string::npos);
}

// With WLAN on, the scan the client asks for comes as the LCS client's scan list: the request
// then carries the access points, and the server places the device by them.
TEST_F(LbsDaemon, TheLcsScanListAnswersTheClientsScan)
{
    Launch("LbsWlanEnable=\"true\" LbsConfig=\"LbsMode=1\"");
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(5).Int(0).Int(50).bytes));
    // The client waits for its scan; the list answers it.
    ASSERT_TRUE(WaitFor(
        [&] {
            return client->Write(Msg(LCSAPI_SETWIFISCANLIST)
                                     .Text("02:00:5e:10:00:01 -55\n02:00:5e:10:00:02 -60\n")
                                     .bytes)
                && Recorded().find("request id=1 rt=1 rl=1") != std::string::npos;
        },
        10000))
        << Recorded();
    kill(daemon->pid(), SIGTERM);
    ASSERT_TRUE(daemon->WaitExit(20000));
    const std::string log = daemon->output().standard_output;
    EXPECT_NE(log.find("LBS: HalLbsProcessWlanDataBuf: Report 2 APs"), std::string::npos);
    EXPECT_NE(log.find("LBS: reference location (48.137"), std::string::npos);
}

// With WLAN on and the scan tool configured, the scan the client asks for runs on the scan
// thread: the tool's result file carries the access points, the server places the device by
// them, and that location reaches the engine. The session's start finds no PQY status file, so
// a PQY synchronisation is due and its frames land in the PQY folder.
TEST_F(LbsDaemon, TheScanThreadRunsTheToolForTheClientsScan)
{
    ASSERT_NE(*Env("TPWLAN_TOOL"), '\0') << "TPWLAN_TOOL names the stand-in scan tool";
    WriteFile(dir / "aps", "02:00:5e:10:00:01 2437 -55 a\n02:00:5e:10:00:02 2412 -60 b\n");
    const std::string tool = std::string(Env("TPWLAN_TOOL")) + " --aps " + (dir / "aps")
        + " --record " + (dir / "scans");
    Launch("LbsWlanEnable=\"true\" LbsConfig=\"LbsMode=1\" LbsWlScanIntervalSec=\"30\" "
           "LbsWlCmd=\""
        + tool + "\"");
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(5).Int(0).Int(50).bytes));
    ASSERT_TRUE(WaitFor(
        [&] { return Recorded().find("request id=1 rt=1 rl=1") != std::string::npos; }, 15000))
        << Recorded();
    ASSERT_TRUE(WaitFor([&] { return PqyBytes() == 200; }, 10000)) << Recorded();
    kill(daemon->pid(), SIGTERM);
    ASSERT_TRUE(daemon->WaitExit(20000));
    const std::string log = daemon->output().standard_output;
    EXPECT_NE(ReadFile(dir / "scans").find("scan_results"), std::string::npos);
    EXPECT_NE(log.find("LBS: HalLbsReadWlanData: Report 2 APs"), std::string::npos);
    EXPECT_NE(log.find("LBS: reference location (48.137"), std::string::npos);
    EXPECT_NE(log.find("LBS: PQY Status file failed to open!"), std::string::npos);
    EXPECT_EQ(ReadFile(data + "/pqyStatus.txt").size(), 21u);
    EXPECT_NE(Recorded().find("pqy=1"), std::string::npos);
}

} // namespace
