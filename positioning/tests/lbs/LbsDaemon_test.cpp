// The location-server client inside the daemon: tpgpsapp configured with the test location
// server's loopback port and the keys, a synchronisation asked on its LCS socket reaches the
// server and the PQY frames land in the client's folder, a position session fetches the
// reference time for the engine, and with the server gone the daemon keeps serving.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "GpsHalLbs.h"
#include "cplane_modem.h"
#include "daemon_fixture.h"
#include "lbs_loopback.h"
#include "lcs_cell.h"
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

// Waits for what the daemon does in a second or two when the machine is idle; generous, since the
// whole suite runs beside it with every core busy.
constexpr int kDaemonWaitMs = 30000;

struct LbsDaemon : DaemonFixture {
    std::string sock, record, data;
    std::unique_ptr<lbs_test::TestServer> server = std::make_unique<lbs_test::TestServer>();
    std::unique_ptr<RunningDaemon> daemon;
    std::unique_ptr<lcstest::Client> client;
    // The server's world: a GSM tower and two access points.
    std::string world = "gsm 262 1 40 7 48.14 11.58 1500\nap 02005e100001 48.1371 11.5754 30\n"
                        "ap 02005e100002 48.1375 11.5761 30\n";

    void Launch(const std::string& extra = "", const std::string& body = "",
        const std::string& mode = "normal", const std::vector<std::string>& environment = {})
    {
        record = dir / "record.txt";
        data = dir / "data"; // the PQY and NVRAM folder of the fixture's configuration
        WriteFile(dir / "world.txt", world);
        std::string why;
        ASSERT_TRUE(server->Start(dir / "world.txt", record, kKey, mode, why)) << why;
        sock = dir / "gps.sock";
        WriteFile(dir / "tp.xml",
            Config("lcsApiSockName=\"" + sock + "\" LbsServer=\"127.0.0.1\" LbsPort=\""
                    + std::to_string(server->port()) + "\" LbsMsgKey=\"" + kKey + "\" LbsDbKey=\""
                    + kKey + "\" "
                    + (extra.find("LbsCellEnable") == std::string::npos ? "LbsCellEnable=\"false\" "
                                                                        : "")
                    + extra,
                body));
        daemon = std::make_unique<RunningDaemon>(
            std::vector<std::string>{"-c", dir / "tp.xml"}, 60000, environment);
        ASSERT_TRUE(daemon->started());
        ASSERT_TRUE(WaitFor([&] {
            client = std::make_unique<lcstest::Client>(sock);
            return client->fd >= 0;
        })) << "the daemon never accepted a connection";
        ASSERT_TRUE(client->Write(lcstest::Init().bytes));
    }
    // The next event of the given id from the daemon, or none within the bound.
    bool Await(int32_t id, int timeoutMs) const
    {
        lcstest::Event got;
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
            if (client->Receive(&got, nullptr, 200) && got.id == id)
                return true;
        return false;
    }
    std::string Recorded() const
    {
        std::ifstream in(record);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits until the server has recorded a request holding the given text and then the end of
    // that connection from the daemon's side. The server records a request before it answers,
    // so the request alone says nothing of the answer; the daemon ends an exchange only once
    // it has taken the answers, and by then what they carry has gone to the engine.
    bool AwaitExchange(const std::string& request, int timeoutMs = kDaemonWaitMs) const
    {
        return WaitFor(
            [&] {
                const std::string r = Recorded();
                const size_t at = r.find(request);
                return at != std::string::npos
                    && r.find("closed by the client", at) != std::string::npos;
            },
            timeoutMs);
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
    ASSERT_TRUE(WaitFor([&] { return PqyBytes() == 200; }, kDaemonWaitMs)) << Recorded();
    EXPECT_NE(Recorded().find("request id=1 rt=0 rl=0 nc=0 nw=0 pqy=1 nm=0"), std::string::npos)
        << Recorded();

    // A position session asks the server for the reference time, which reaches the engine.
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(5).Int(30).Int(50).bytes));
    ASSERT_TRUE(WaitFor(
        [&] {
            return Recorded().find("request id=1 rt=1 rl=0 nc=0 nw=0 pqy=0 nm=0")
                != std::string::npos;
        },
        kDaemonWaitMs))
        << Recorded();
    // The exchange ends when the client has its answers and closes the connection.
    ASSERT_TRUE(AwaitExchange("request id=1 rt=1 rl=0 nc=0 nw=0 pqy=0 nm=0")) << Recorded();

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
    // The client's lines carry the priority of their level: its completion callback is
    // information, its platform-callback traces debug, its state changes warnings.
    EXPECT_NE(log.find("LBS_I: CB: TpLbsSyncDoneCb(0)"), std::string::npos) << log;
    EXPECT_NE(log.find("LBS_D: CB: cbLbsOsNvsFileOpen("), std::string::npos);
    EXPECT_NE(log.find("LBS_W: LbsConStateReady"), std::string::npos);
    EXPECT_EQ(log.find("LBS_U: "), std::string::npos);
    // The synchronisation left its status file; the session's age check found it fresh.
    EXPECT_EQ(ReadFile(data + "/pqyStatus.txt").size(), 21u);
    EXPECT_NE(log.find("LBS: No need to download PQY now"), std::string::npos);
    EXPECT_EQ(log.find("LBS: Download PQY now"), std::string::npos);
    EXPECT_NE(log.find("LBS: config: LbsMsgKey (hidden)"), std::string::npos);
    EXPECT_EQ(log.find(kKey), std::string::npos); // the keys stay out of the log
    EXPECT_EQ(log.find("10100100"), std::string::npos);
}

// A server that takes the connection and the request but never answers: the client's response
// time-out (60 s, on a clock running 30 times fast) ends the exchange on its polled timer, which
// the daemon's tick drives, and the daemon's next synchronisation, now answered, goes through.
TEST_F(LbsDaemon, AStalledServerIsGivenUpAfterTheResponseTimeOut)
{
    Launch("ReAidingType=\"0\"", "", "stall", {"ZJX_TIME_SCALE=30"});
    ASSERT_TRUE(client->Write(Msg(LCSAPI_LBSSYNC).bytes));
    // 60 s of the daemon's clock are 2 s here; the bound leaves room for a slow machine but
    // not for an exchange left open.
    if (!AwaitExchange("pqy=1", 6000)) {
        kill(daemon->pid(), SIGTERM);
        (void)daemon->WaitExit(20000);
        FAIL() << Recorded() << daemon->output().standard_output;
    }
    EXPECT_EQ(PqyBytes(), 0u);
    ASSERT_TRUE(client->Write(Msg(LCSAPI_LBSSYNC).bytes));
    ASSERT_TRUE(WaitFor([&] { return PqyBytes() == 200; }, kDaemonWaitMs)) << Recorded();
    kill(daemon->pid(), SIGTERM);
    ASSERT_TRUE(daemon->WaitExit(20000));
    const std::string log = daemon->output().standard_output + daemon->output().standard_error;
    EXPECT_NE(log.find("LbsConStateWaitForResponse"), std::string::npos);
    EXPECT_NE(log.find(": onTimeout()"), std::string::npos);
    EXPECT_NE(log.find("LBS: Sync done <-6>"), std::string::npos);
}

// With WLAN on, the scan the client asks for comes as the LCS client's scan list: the request
// then carries the access points, and the server places the device by them.
TEST_F(LbsDaemon, TheLcsScanListAnswersTheClientsScan)
{
    Launch("LbsWlanEnable=\"true\" LbsConfig=\"LbsMode=1\"");
    // The session lasts while the exchange runs: one that ends at once stops the LBS client,
    // and whether its exchange with the server ended first would be a race.
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(5).Int(30).Int(50).bytes));
    // The client waits for its scan; the list answers it.
    ASSERT_TRUE(WaitFor(
        [&] {
            return client->Write(Msg(LCSAPI_SETWIFISCANLIST)
                                     .Text("02:00:5e:10:00:01 -55\n02:00:5e:10:00:02 -60\n")
                                     .bytes)
                && Recorded().find("request id=1 rt=1 rl=1") != std::string::npos;
        },
        kDaemonWaitMs))
        << Recorded();
    ASSERT_TRUE(AwaitExchange("request id=1 rt=1 rl=1")) << Recorded();
    kill(daemon->pid(), SIGTERM);
    ASSERT_TRUE(daemon->WaitExit(20000));
    const std::string log = daemon->output().standard_output;
    EXPECT_NE(log.find("LBS: HalLbsProcessWlanDataBuf: Report 2 APs"), std::string::npos);
    EXPECT_NE(log.find("LBS: reference location (48.137"), std::string::npos);
}

// The client's cell requests go to the LCS client: its answer reaches the server, which places
// the device at the serving cell, and the cell is asked again 4 s after each answer; a cell that
// does not come within 2 s is reported missing. The server is named by a host name, resolved on
// a resolver thread; the IMSI of the LCS client's SET identity reaches the server, never the
// log.
TEST_F(LbsDaemon, CellRequestsGoToTheLcsClientOnTheirTimers)
{
    Launch("LbsServer=\"localhost\" LbsCellEnable=\"true\" ReAidingType=\"0\"");
    uint8_t setId[LCSAPI_SETID_SIZE] = {};
    LcsApiPut32(setId, 3); // IMSI 262011234567890
    const uint8_t imsi[] = {0x26, 0x20, 0x11, 0x23, 0x45, 0x67, 0x89, 0x0F};
    std::memcpy(setId + 4, imsi, sizeof imsi);
    ASSERT_TRUE(client->Write(Msg(SUPLAPI_SETID).Data(setId, sizeof setId).bytes));
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(5).Int(30).Int(50).bytes));
    ASSERT_TRUE(Await(LCSAPI_REQCELLID, 5000)) << "the cell was never asked for";
    ASSERT_TRUE(client->Write(lbs_test::ServingGsmCell(262, 1, 40, 7).bytes));
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(Await(LCSAPI_REQCELLID, 8000)) << "the cell was not asked again";
    const double againS
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
    EXPECT_GE(againS, 3.9);
    EXPECT_LT(againS, 7.0);
    ASSERT_TRUE(WaitFor(
        [&] { return Recorded().find("identity imsi=262011234567890") != std::string::npos; },
        5000))
        << Recorded();
    // Unanswered, the request is given up after 2 s and asked again only 4 s after that.
    EXPECT_FALSE(Await(LCSAPI_REQCELLID, 2500));
    ASSERT_TRUE(AwaitExchange("rl=1")) << Recorded();
    kill(daemon->pid(), SIGTERM);
    ASSERT_TRUE(daemon->WaitExit(20000));
    const std::string log = daemon->output().standard_output;
    EXPECT_NE(log.find("LBS (Connect): Server=localhost, ip=127.0.0.1"), std::string::npos);
    // At the scripted tower (48.14, 11.58), within the steps of the message's coordinates.
    const size_t at = log.find("LBS: reference location (");
    ASSERT_NE(at, std::string::npos) << Recorded();
    double latitude = 0, longitude = 0;
    ASSERT_EQ(
        std::sscanf(log.c_str() + at, "LBS: reference location (%lf, %lf)", &latitude, &longitude),
        2);
    EXPECT_NEAR(latitude, 48.14, 2e-5);
    EXPECT_NEAR(longitude, 11.58, 3e-5);
    EXPECT_NE(log.find("LBS: Request cellid on position request"), std::string::npos);
    EXPECT_NE(log.find("cb_TpLbsCidOnTimer()"), std::string::npos);
    EXPECT_NE(log.find("imsi=(15 digits)"), std::string::npos);
    EXPECT_EQ(log.find("262011234567890"), std::string::npos);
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
    // The session lasts while the tool scans (a second): one that ends at once stops the LBS
    // client, and whether its request went out first would be a race with the connection.
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(5).Int(30).Int(50).bytes));
    ASSERT_TRUE(
        WaitFor([&] { return Recorded().find("request id=1 rt=1 rl=1") != std::string::npos; },
            kDaemonWaitMs))
        << Recorded();
    ASSERT_TRUE(WaitFor([&] { return PqyBytes() == 200; }, kDaemonWaitMs)) << Recorded();
    ASSERT_TRUE(AwaitExchange("request id=1 rt=1 rl=1")) << Recorded();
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

// The modem's cell environment, asked with each of the client's cell requests, goes with the
// LCS client's serving cell to the server: the GSM neighbours as the cell's measurement list,
// the UMTS cells as its measured results on the serving frequency, as the server decodes them
// (out-of-range entries left out by the modem's reader).
struct ModemCells {
    const char* what;
    const char* cged;
    lcstest::Msg cell;
    const char* recorded;
};

class LbsDaemonModem : public LbsDaemon, public ::testing::WithParamInterface<int> { };

const ModemCells& ModemCase(int i)
{
    static const ModemCells cases[] = {
        {"GSM",
            "+CGED: RAT:\"GSM\",B:\"PGSM\",Arfcn:62,Rssi:40,Bsic:3F,"
            "B:\"DCS\",Arfcn:32830,Rssi:30,Bsic:07,B:\"PGSM\",Arfcn:101,Rssi:20,Bsic:40,"
            "B:\"GSM\",Arfcn:512,Rssi:12,Bsic:2a,<END CGED>",
            lbs_test::ServingGsmCell(262, 1, 40, 7),
            "cell gsm 262 1 40 7 nmr 62/63/40 62/7/30 512/42/12"},
        {"UMTS",
            "+CGED: RAT:\"UMTS\",Cell-ID:1234,DLF:10700,ULF:9750,\r\n"
            "Cell: AS, S:100, RSCP:45, ECN0:12\r\nCell: M, S:200, RSCP:50, ECN0:10, DLF:10700\r\n"
            "Cell: D, S:600, RSCP:50, ECN0:10\r\n<END CGED>",
            lbs_test::ServingWcdmaCell(262, 2, 0x123456),
            "cell wcdma 262 2 1193046 mrl [dl=10700 ul=9750 100/12/45/-1 200/10/50/-1]"},
    };
    return cases[i];
}

TEST_P(LbsDaemonModem, NeighboursGoWithTheServingCell)
{
    const ModemCells& c = ModemCase(GetParam());
    SCOPED_TRACE(c.what);
    Launch("LbsCellEnable=\"true\" ReAidingType=\"0\" cp-socket-path=\"" + (dir / "3gpp.socket")
        + "\"");
    std::unique_ptr<Modem> modem;
    ASSERT_TRUE(WaitFor([&] {
        modem = std::make_unique<Modem>(dir / "3gpp.socket");
        return modem->fd >= 0;
    })) << "the control-plane socket never took the modem";
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(5).Int(30).Int(50).bytes));
    ASSERT_TRUE(Await(LCSAPI_REQCELLID, 5000)) << "the cell was never asked for";
    std::string command;
    bool asked = false;
    for (int i = 0; i < 10 && !asked; ++i)
        asked = modem->Receive(&command) && command == "AT+CGED=0\r";
    ASSERT_TRUE(asked) << "the modem was not asked for its cells";
    modem->Send(c.cged);
    // The daemon has read the modem's answer once it answers a later message of the client.
    ASSERT_TRUE(client->Write(lcstest::Init().bytes));
    ASSERT_TRUE(Await(LCSAPI_INITREPLY, 5000));
    ASSERT_TRUE(client->Write(c.cell.bytes));
    EXPECT_TRUE(
        WaitFor([&] { return Recorded().find(c.recorded) != std::string::npos; }, kDaemonWaitMs))
        << Recorded();
}

INSTANTIATE_TEST_SUITE_P(Radio, LbsDaemonModem, ::testing::Values(0, 1));

// The LCS client's location-server mode switches the positions the client computes from its
// own databases: once the server's neighbour cells are downloaded, the serving cell asked again
// is placed at its tower on the phone (the mean of one tower, 3000 m) only in mode 1, whichever
// mode the configuration gave; only then do the locations reach the engine as its external
// location too.
class LbsDaemonMode : public LbsDaemon, public ::testing::WithParamInterface<int> { };

TEST_P(LbsDaemonMode, SwitchesTheCellPositionsOnThePhone)
{
    const int mode = GetParam();
    Launch("LbsCellEnable=\"true\" ReAidingType=\"0\" LbsConfig=\"RilLearnedDbSizeKb=32+"
           "RilDownloadedDbSizeKb=32+LbsMode="
            + std::to_string(1 - mode) + "\"",
        "<tpl LogPriMask=\"LOG_DEBUG\" LogFacMask=\"LOG_DEFAULT\"/>\n");
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SETLBSMODE).Int(mode).bytes));
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(5).Int(30).Int(50).bytes));
    ASSERT_TRUE(Await(LCSAPI_REQCELLID, 5000)) << "the cell was never asked for";
    ASSERT_TRUE(client->Write(lbs_test::ServingGsmCell(262, 1, 40, 7).bytes));
    ASSERT_TRUE(
        WaitFor([&] { return Recorded().find("rl=1") != std::string::npos; }, kDaemonWaitMs))
        << Recorded();
    // The synchronisation at the server's place fetches the neighbour cells.
    ASSERT_TRUE(client->Write(Msg(LCSAPI_LBSSYNC).bytes));
    ASSERT_TRUE(AwaitExchange("nc=1")) << Recorded();
    ASSERT_TRUE(Await(LCSAPI_REQCELLID, 8000)) << "the cell was not asked again";
    ASSERT_TRUE(client->Write(lbs_test::ServingGsmCell(262, 1, 40, 7).bytes));
    ASSERT_TRUE(client->Write(lcstest::Init().bytes)); // read after the cell
    ASSERT_TRUE(Await(LCSAPI_INITREPLY, 5000));
    kill(daemon->pid(), SIGTERM);
    ASSERT_TRUE(daemon->WaitExit(20000));
    const std::string log = daemon->output().standard_output;
    EXPECT_NE(log.find("LBS: mode " + std::to_string(mode)), std::string::npos);
    const size_t local = log.find(") unc 3000");
    ASSERT_EQ(local != std::string::npos, mode == 1) << log;
    // Only with positions on the phone do the locations go to the engine's sensor intake as
    // its external location too, as the intake reports each record: one location sample of
    // the platform's time, the place, no height, the uncertainty twice, a third value of 0, no
    // vertical value, source 3 (the tower's with its 3000 m).
    int external = 0, towers = 0;
    const std::string intake = "Sens10 2 [1],0,";
    for (size_t at = log.find(intake); at != std::string::npos; at = log.find(intake, at + 1)) {
        ++external;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        towers += line.ends_with(",-1.000000,3000.000000,3000.000000,0.000000,-1.000000,3") ? 1 : 0;
    }
    EXPECT_EQ(external > 0, mode == 1) << log;
    EXPECT_EQ(towers, mode == 1 ? 1 : 0) << log;
    if (local != std::string::npos) {
        double latitude = 0, longitude = 0; // at the world's tower
        const size_t at = log.rfind("LBS: reference location (", local);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(std::sscanf(log.c_str() + at, "LBS: reference location (%lf, %lf)", &latitude,
                      &longitude),
            2);
        EXPECT_NEAR(latitude, 48.14, 2e-5);
        EXPECT_NEAR(longitude, 11.58, 3e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(Mode, LbsDaemonMode, ::testing::Values(0, 1));

// A reference location without an uncertainty still goes to the engine as its assisted
// position (with the adapter's 3000 m), but not as its external location: the engine's intake
// would floor the missing figure to a few metres and take the place as exact.
TEST_F(LbsDaemon, AReferenceLocationWithoutAnUncertaintyIsNoExternalLocation)
{
    world = "gsm 262 1 40 7 48.14 11.58 0\n";
    Launch("LbsCellEnable=\"true\" ReAidingType=\"0\" LbsConfig=\"LbsMode=1\"",
        "<tpl LogPriMask=\"LOG_DEBUG\" LogFacMask=\"LOG_DEFAULT\"/>\n");
    ASSERT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(5).Int(30).Int(50).bytes));
    ASSERT_TRUE(Await(LCSAPI_REQCELLID, 5000)) << "the cell was never asked for";
    ASSERT_TRUE(client->Write(lbs_test::ServingGsmCell(262, 1, 40, 7).bytes));
    // The server's answer, taken before the daemon is stopped.
    ASSERT_TRUE(AwaitExchange("rl=1")) << Recorded();
    kill(daemon->pid(), SIGTERM);
    ASSERT_TRUE(daemon->WaitExit(20000));
    const std::string log = daemon->output().standard_output;
    EXPECT_NE(log.find(") unc 3000\n"), std::string::npos) << log;
    EXPECT_NE(log.find("TpEngine::SetAsstPos(48.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Sens10 2 [1],0,"), std::string::npos) << log;
}

} // namespace
