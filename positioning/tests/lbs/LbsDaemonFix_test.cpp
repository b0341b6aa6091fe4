// The location server's assistance on the daemon's first fix, end to end on the simulated chip:
// the same sky started twice, once cold with no assistance at all and once with the
// location-server client configured against the test location server. The client asks the LCS
// client for the serving cell, the server answers with its reference time, the cell's place
// (the world's cell is at the receiver) and the PQY file of the sky's predicted orbits (written
// by tppqy_write from the chip's scenario), which the engine reads as soon as the client has
// closed it; a third start gets the server's navigation models (the data sets the sky's
// satellites broadcast) instead of the PQY file. The first fixes are reported; the assisted
// ones must come sooner, and all must sit at the receiver.
//
// The sky runs on the host clock's GPS time: the server's reference time is the host clock's,
// and the week the messages carry (ten bits) is widened into the host clock's era.
#include "sky_daemon.h"

#include "lbs_loopback.h"
#include "lcs_cell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

using namespace skytest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr const char* kKey = "00112233445566778899aabbccddeeff";

struct LbsSky : SkyDaemon {
    std::unique_ptr<lbs_test::TestServer> server;

    LbsSky()
    {
        Rebase();
        // The factory almanac's orbits flown to the host clock's week.
        for (TpChipScenario::Orbit& o : scenario.orbits)
            o.week = scenario.gpsWeek - ((scenario.gpsWeek - o.week) % 256u);
    }

    // The chip starts at the host clock's GPS time (18 leap seconds), a moment from now.
    void Rebase()
    {
        const auto unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
                                .count();
        const int64_t gpsMs = unixMs - 315964800000LL + 18000LL + 1000LL;
        scenario.gpsWeek = static_cast<uint32_t>(gpsMs / 604800000LL);
        scenario.gpsTowS = static_cast<double>(gpsMs % 604800000LL) / 1000.0;
    }

    struct Fix {
        bool got = false;
        double seconds = 0; // from the request
        double horizontalM = 0;
        Reported report;
    };

    // One single-fix request; the LCS client answers the daemon's cell requests with the
    // world's cell.
    Fix FirstFix(int seconds)
    {
        Fix fix;
        const auto requested = std::chrono::steady_clock::now();
        EXPECT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(7).Int(300).Int(50).bytes));
        lcstest::Event event;
        const auto deadline = requested + std::chrono::seconds(seconds);
        while (!fix.got && std::chrono::steady_clock::now() < deadline) {
            if (!client->Receive(&event, nullptr, 1000))
                continue;
            if (event.id == LCSAPI_REQCELLID) {
                EXPECT_TRUE(client->Write(lbs_test::ServingGsmCell(262, 1, 40, 7).bytes));
                continue;
            }
            if (event.id != LCSAPI_ONPOSITION || event.payloads.size() < 2
                || event.payloads[1].size() != static_cast<size_t>(LCSAPI_LOCATION_SIZE))
                continue;
            fix.report = ReadLocation(event.payloads[1]);
            fix.got = fix.report.valid;
        }
        fix.seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - requested).count();
        const double latRad = scenario.latDeg * kPi / 180.0;
        const double north = (fix.report.latitude - scenario.latDeg) * kPi / 180.0 * 6371000.0;
        const double east
            = (fix.report.longitude - scenario.lonDeg) * kPi / 180.0 * 6371000.0 * std::cos(latRad);
        fix.horizontalM = std::hypot(north, east);
        return fix;
    }
};

TEST_F(LbsSky, TheServersAssistanceShortensTheFirstFix)
{
    ASSERT_NE(*Env("TPPQY_WRITE"), '\0') << "TPPQY_WRITE names the PQY file writer";
    // Cold: no location server, no reference of any kind.
    ASSERT_NO_FATAL_FAILURE(Launch(false));
    const Fix cold = FirstFix(240);
    const std::string coldLog = Quit();
    FinishChip();
    ASSERT_TRUE(cold.got) << "no cold fix in " << cold.seconds << " s; the log ends:\n"
                          << coldLog.substr(coldLog.size() > 6000 ? coldLog.size() - 6000 : 0);

    // Assisted: the serving cell at the receiver in the server's world, the sky's predictions
    // in its PQY file; nothing kept from the cold run (the engine's NVRAM image holds its time,
    // place and orbits).
    std::filesystem::remove_all(dir / "data");
    Rebase();
    WriteFile(dir / "chip.scn", ScenarioText());
    sim_process_options options;
    options.argv = {Env("TPPQY_WRITE"), "--scenario", dir / "chip.scn", "--out", dir / "served.pqy",
        "--days", "1"};
    sim_process writer;
    ASSERT_EQ(sim_process_start(options, &writer), 0);
    sim_process_output output;
    ASSERT_EQ(sim_process_finish(&writer, 30000, &output), 0) << output.standard_error;
    server = std::make_unique<lbs_test::TestServer>();
    char world[128];
    std::snprintf(
        world, sizeof world, "gsm 262 1 40 7 %.6f %.6f 1500\n", scenario.latDeg, scenario.lonDeg);
    WriteFile(dir / "world.txt", world);
    std::string why;
    ASSERT_TRUE(server->Start(
        dir / "world.txt", dir / "record.txt", kKey, "normal", why, {"--pqy", dir / "served.pqy"}))
        << why;
    ASSERT_NO_FATAL_FAILURE(Launch(false,
        "LbsServer=\"127.0.0.1\" LbsPort=\"" + std::to_string(server->port()) + "\" LbsMsgKey=\""
            + kKey + "\" LbsDbKey=\"" + kKey + "\""));
    const Fix aided = FirstFix(240);
    const std::string log = Quit();
    ASSERT_TRUE(aided.got) << "no assisted fix in " << aided.seconds << " s; the log ends:\n"
                           << log.substr(log.size() > 6000 ? log.size() - 6000 : 0)
                           << ReadFile(dir / "record.txt");
    std::printf("first fix cold %.1f s (%u satellites, %.1f m from the receiver), with the "
                "location server's time, cell and PQY file %.1f s (%u satellites, %.1f m)\n",
        cold.seconds, cold.report.used, cold.horizontalM, aided.seconds, aided.report.used,
        aided.horizontalM);
    EXPECT_LT(aided.seconds, cold.seconds);
    EXPECT_LT(cold.horizontalM, 100.0);
    EXPECT_LT(aided.horizontalM, 100.0);
    // The assistance came from the server, for this session.
    const std::string record = ReadFile(dir / "record.txt");
    EXPECT_NE(record.find("rt=1 rl=1"), std::string::npos) << record;
    EXPECT_NE(record.find("pqy=1"), std::string::npos) << record;
    EXPECT_EQ(ReadFile(dir / "data/pqy.dat"), ReadFile(dir / "served.pqy"));
    EXPECT_NE(log.find("LBS: reference time ("), std::string::npos);
    EXPECT_NE(log.find("LBS: reference location ("), std::string::npos);
    EXPECT_EQ(coldLog.find("LBS: reference"), std::string::npos);

    // The server's navigation models alone (no PQY file): the orbits the sky's satellites
    // broadcast, from the server instead of from the satellites.
    FinishChip();
    server = std::make_unique<lbs_test::TestServer>();
    std::filesystem::remove_all(dir / "data");
    unlink((dir / "record.txt").c_str());
    Rebase();
    WriteFile(dir / "chip.scn", ScenarioText());
    ASSERT_TRUE(server->Start(dir / "world.txt", dir / "record.txt", kKey, "normal", why,
        {"--scenario", dir / "chip.scn"}))
        << why;
    ASSERT_NO_FATAL_FAILURE(Launch(false,
        "LbsServer=\"127.0.0.1\" LbsPort=\"" + std::to_string(server->port()) + "\" LbsMsgKey=\""
            + kKey + "\" LbsDbKey=\"" + kKey + "\" LbsSyncPqy=\"false\""));
    const Fix modelled = FirstFix(240);
    const std::string modelLog = Quit();
    ASSERT_TRUE(modelled.got) << "no fix with navigation models in " << modelled.seconds
                              << " s; the log ends:\n"
                              << modelLog.substr(
                                     modelLog.size() > 6000 ? modelLog.size() - 6000 : 0)
                              << ReadFile(dir / "record.txt");
    std::printf("first fix with the location server's time, cell and navigation models %.1f s (%u "
                "satellites, %.1f m)\n",
        modelled.seconds, modelled.report.used, modelled.horizontalM);
    EXPECT_LT(modelled.seconds, cold.seconds);
    EXPECT_LT(modelled.horizontalM, 100.0);
    EXPECT_NE(ReadFile(dir / "record.txt").find("nm=1"), std::string::npos)
        << ReadFile(dir / "record.txt");
    EXPECT_EQ(ReadFile(dir / "record.txt").find("pqy=1"), std::string::npos);
    EXPECT_NE(modelLog.find("LBS: navigation model of satellite"), std::string::npos);
}

} // namespace
