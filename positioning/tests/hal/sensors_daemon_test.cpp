// The sensor adapter inside the daemon process: the daemon loads the sensor library stand-in by
// name from beside itself, the stand-in replays a still phone, and the adapter's records reach
// the engine (its sensor log says so) until the daemon is told to quit; without a scenario the
// library refuses to start and the daemon runs on without sensors.
#include "daemon_fixture.h"

#include <filesystem>

namespace {

using tpshell::DaemonFixture;

std::string SensorLog(const std::string& dir)
{
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind("sens-", 0) == 0)
            all += ReadFile(entry.path().string());
    return all;
}

// The loader finds the library by name on its search path, here the deliverables' library
// folder beside the daemon's (under the address sanitizer the loader does not take the
// daemon's own run path for a library it opens, so the test names the folder).
struct SensorsDaemon : DaemonFixture {
    sim_process StartWith(std::vector<std::string> environment)
    {
        sim_process_options options;
        const std::string daemon = tpshell::Env("TPGPSAPP");
        options.argv = {daemon, "-c", dir / "tp.xml"};
        environment.push_back("LD_LIBRARY_PATH="
            + std::filesystem::path(daemon).parent_path().parent_path().string() + "/lib");
        options.environment = environment;
        sim_process process;
        EXPECT_EQ(sim_process_start(options, &process), 0);
        return process;
    }
};

TEST_F(SensorsDaemon, RecordsOfAStillPhoneReachTheEngine)
{
    std::string scenario;
    for (int ms = 0; ms <= 60000; ms += 20)
        scenario += std::to_string(ms) + " 1 0.05 0.10 9.80\n" + std::to_string(ms)
            + " 2 0.0 22.0 -40.0\n" + std::to_string(ms) + " 4 0.001 -0.002 0.001\n";
    WriteFile(dir / "still.txt", scenario);
    std::filesystem::create_directories(dir / "log");
    WriteFile(dir / "tp.xml",
        Config("SensorsEnable=\"true\" SensorsStart=\"true\" SensorsLog=\"true\" "
               "SensorsType=\"2\""));
    sim_process process
        = StartWith({"ZJX_SENSORS_SCENARIO=" + (dir / "still.txt"), "ZJX_TIME_SCALE=10"});
    // Rest is read after four quiet cycles: wait for six hand-overs to the engine.
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] { return CountOf(SensorLog(dir / "log"), "SENS_ARP: sens# =") >= 6; },
        std::chrono::seconds(8)));
    ASSERT_TRUE(tpshell::SendControl(dir / "ctrl", "$ptpctr,quit"));
    sim_process_output output;
    int code = sim_process_finish(&process, 10000, &output);
    EXPECT_EQ(code, 0) << output.standard_error;
    EXPECT_NE(output.standard_output.find("SENS_ARP: HalSensorsInit: done 1"), std::string::npos)
        << output.standard_output.substr(0, 4000);
    EXPECT_NE(output.standard_error.find("MO: NOMO"), std::string::npos);
    EXPECT_NE(output.standard_output.find("SENS_MGR: sensors_uninit"), std::string::npos);
}

TEST_F(SensorsDaemon, WithoutAScenarioTheDaemonRunsWithoutSensors)
{
    WriteFile(dir / "tp.xml", Config("SensorsEnable=\"true\" SensorsStart=\"true\""));
    unsetenv("ZJX_SENSORS_SCENARIO");
    sim_process process = StartWith({});
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] { return access((dir / "ctrl").c_str(), F_OK) == 0; }, std::chrono::seconds(8)));
    ASSERT_TRUE(tpshell::SendControl(dir / "ctrl", "$ptpctr,quit"));
    sim_process_output output;
    EXPECT_EQ(sim_process_finish(&process, 10000, &output), 0) << output.standard_error;
    EXPECT_NE(output.standard_output.find("SENS_MGR: MgrSensorsStart error"), std::string::npos);
    EXPECT_NE(output.standard_output.find("SENS_ARP: HalSensorsInit: done 0"), std::string::npos);
    EXPECT_NE(output.standard_error.find("GpsRun exit code 0: ok"), std::string::npos);
}

} // namespace
