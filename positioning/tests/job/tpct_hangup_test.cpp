// A whole job in this process with the real engine and a simulated chip on TCP that hangs up as
// soon as the daemon connects. The engine's chip watchdog (10 s of protocol time) must end the
// job with a broken link; once the chip has hung up, the test runs protocol time 50 times
// faster, so it waits 0.2 s. Until then time runs at its own pace: a loaded machine that is
// slow to schedule the chip's hang-up must not let the watchdog end the job first.
#include "GpsHalLog.h"
#include "TpctJob.h"
#include "daemon_fixture.h"
#include "zjx/testing/fast_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using namespace tpshell;

TEST(JobWithChip, ChipThatHangsUpEndsTheJobWithABrokenLink)
{
    ScratchDir dir;
    sim_process_options simOptions;
    simOptions.argv
        = {Env("TPCHIP_SIM"), "--tcp", dir / "port", "--record", dir / "rx", "--hangup-after", "0"};
    sim_process chip;
    ASSERT_EQ(sim_process_start(simOptions, &chip), 0);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "port").find('\n') != std::string::npos; }));
    std::string port = ReadFile(dir / "port");
    port.erase(port.find('\n'));
    WriteFile(dir / "standby", "0\n");
    WriteFile(dir / "reset", "0\n");
    const std::string config = "<tpgps>\n<hal acPortName=\"" + port
        + "\" bPrintToConsole=\"true\" cLogEnableInitState=\"true\" ctrlPipe=\"" + (dir / "ctrl")
        + "\" acNmeaOutName=\"" + (dir / "nmea") + "\" acLogDirectory=\"" + (dir / "log")
        + "\" acNvStoDir=\"" + (dir / "data/") + "\" acPqyDir=\"" + (dir / "data/")
        + "\" acEEDir=\"" + (dir / "data/") + "\" gpioDelayMs=\"0\" gpioNStdbyPath=\""
        + (dir / "standby") + "\" gpioNResetPath=\"" + (dir / "reset") + "\"/>\n</tpgps>\n";

    std::optional<zjx::testing::FastClock> fast;
    StdoutCapture capture;
    std::atomic<bool> ended{false};
    int code = -1;
    std::thread run([&] {
        code = GpsRun(config.c_str(), "", 0, nullptr);
        ended = true;
    });
    EXPECT_TRUE(SendControl(dir / "ctrl", "$ptpctr,req_pos_single,fix1,acc,30,timeout,5"));
    EXPECT_TRUE(WaitFor([&] { return ReadFile(dir / "standby") == "1\n"; }))
        << "powered with the engine's start";
    sim_process_output chipOutput;
    EXPECT_EQ(sim_process_finish(&chip, 5000, &chipOutput), 0);
    EXPECT_NE(chipOutput.standard_error.find("hanging up"), std::string::npos);
    fast.emplace(50);

    const bool endedAlone = WaitFor([&] { return ended.load(); }, 5000);
    if (!endedAlone)
        SendControl(dir / "ctrl", "$ptpctr,abort"); // so the test ends either way
    run.join();
    const std::string log = capture.Take();
    ASSERT_TRUE(endedAlone) << "the watchdog did not end the job\n"
                            << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(code, 1) << TpctExitText(code);
    // A chip that closes with the daemon's bytes unread resets the connection instead of ending
    // it: either way the daemon sees the link go.
    EXPECT_TRUE(log.find("Chip link closed by peer") != std::string::npos
        || log.find("Chip link read error 104 (Connection reset by peer)") != std::string::npos)
        << log.substr(0, 4000);
    EXPECT_EQ(ReadFile(dir / "standby"), "0\n") << "the chip is powered down at the end";
}
