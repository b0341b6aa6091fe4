// The daemon starting the simulated measurement chip through its real chip link (TCP): every
// start-up stage, patch loading where the chip takes one, heartbeats that keep the watchdog
// quiet and an orderly standby; a chip that never answers ends the job with the breakdown
// exit line, a chip of another type than configured with its abort line.
#include "daemon_fixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tpshell;

namespace {

struct ChipDaemon : DaemonFixture {
    sim_process chip{};
    bool chipStarted = false;

    // Starts the simulated chip with a scenario; returns the port name the daemon must use.
    std::string StartChip(const std::string& scenario)
    {
        WriteFile(dir / "chip.scn", scenario);
        sim_process_options options;
        options.argv = {Env("TPCHIP_SIM"), "--tcp", dir / "port", "--scenario", dir / "chip.scn",
            "--packets", dir / "packets"};
        chipStarted = sim_process_start(options, &chip) == 0;
        EXPECT_TRUE(chipStarted);
        EXPECT_TRUE(
            WaitFor([&] { return ReadFile(dir / "port").find('\n') != std::string::npos; }));
        std::string port = ReadFile(dir / "port");
        return port.substr(0, port.find('\n'));
    }
    std::string ConfigFor(const std::string& port, const std::string& rfType)
    {
        std::string config = Config("",
            "<tpl RfType=\"" + rfType
                + "\" FrqPlan=\"FRQ_PLAN_16_8MHZ_2PPM\" LogPriMask=\"LOG_DEBUG\" "
                  "LogFacMask=\"LOG_DEFAULT\"/>\n");
        config.replace(config.find("acPortName=\"null\""), strlen("acPortName=\"null\""),
            "acPortName=\"" + port + "\"");
        return config;
    }
    // Runs the daemon with a single fix request. With quitOnceStarted it quits once the chip's
    // record shows the start-up complete (after `started`, when given); else the job ends by
    // itself.
    sim_process_output RunDaemon(const std::string& config, bool quitOnceStarted, int* code,
        const std::function<void()>& started = {})
    {
        // The start-up is about 4 s of the engine's protocol waits plus what the machine takes
        // to run both ends: a bound only, far past both on a loaded machine.
        constexpr int kStartedLimitMs = 60000;
        WriteFile(dir / "tp.xml", config);
        // Its output is read from the start: a daemon whose console nobody reads blocks on it,
        // stops reading its chip link and trips the heartbeat watchdog when it goes on.
        RunningDaemon daemon({"-c", dir / "tp.xml"}, 2 * kStartedLimitMs);
        EXPECT_TRUE(daemon.started());
        EXPECT_TRUE(WaitFor([&] { return access((dir / "ctrl").c_str(), F_OK) == 0; }));
        EXPECT_TRUE(SendControl(dir / "ctrl", "$ptpctr,req_pos_single,fix1,acc,30,timeout,30"));
        if (quitOnceStarted) {
            // The chip's record shows start-up complete (packet 1 with 30000) before the quit.
            EXPECT_TRUE(WaitFor(
                [&] {
                    return ReadFile(dir / "packets").find("id=1 words=1 [00007530]")
                        != std::string::npos;
                },
                kStartedLimitMs));
            if (started)
                started();
            SendControl(dir / "ctrl", "$ptpctr,quit");
        }
        EXPECT_TRUE(daemon.WaitExit(2 * kStartedLimitMs)) << "the daemon did not end";
        *code = daemon.code();
        return daemon.output();
    }
    std::string FinishChip(sim_process_output* said = nullptr)
    {
        if (!chipStarted)
            return "";
        sim_process_output output;
        sim_process_finish(&chip, 5000, &output);
        if (said != nullptr)
            *said = output;
        chipStarted = false;
        return ReadFile(dir / "packets");
    }
    ~ChipDaemon() override { FinishChip(); }
};

// Positions of the start-up stages in the log, in the order they must come.
void ExpectStagesInOrder(const std::string& log, std::initializer_list<const char*> stages)
{
    size_t at = 0;
    for (const char* stage : stages) {
        const size_t found = log.find(stage, at);
        ASSERT_NE(found, std::string::npos) << stage << " missing or out of order";
        at = found;
    }
}

} // namespace

TEST_F(ChipDaemon, BootPhaseChipStartsWithItsPatchAndHeartbeats)
{
    const std::string port = StartChip("chip boot\nrevision 0x2012B1F1\nrom none\n");
    int code = -1;
    sim_process_output output = RunDaemon(ConfigFor(port, "TP_RF_FE_E1"), true, &code);
    sim_process_output chipOutput;
    const std::string packets = FinishChip(&chipOutput);
    const std::string& log = output.standard_output;
    EXPECT_EQ(code, 0) << output.standard_error << "the chip said:\n"
                       << chipOutput.standard_error << "the log ends:\n"
                       << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    ExpectStagesInOrder(log,
        {"INIT_STAGE A", "SendPatchMsg(0)", "Switching to ECPU mode", "INIT_STAGE C",
            "INIT_STAGE D", "INIT_STAGE E", "INIT_STAGE F", "ECPU Patch not required",
            "INIT_STAGE G", "INIT_STAGE L", "TpPosEng::AsicStarted", "Going to Standby",
            "Shutting down", "TpPosEng::AsicStopped"});
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
    // The chip checked every frame and message it was sent.
    EXPECT_NE(packets.find("crc=0 seq=0 malformed=0"), std::string::npos) << packets;
    EXPECT_NE(packets.find("rx meif type=0x0010"), std::string::npos) << "patch records";
    EXPECT_NE(output.standard_error.find("GpsRun exit code 0: ok"), std::string::npos);
}

TEST_F(ChipDaemon, PacketChipLoadsAndChecksItsProcessorPatch)
{
    const std::string port = StartChip("revision 0x200D87F1\nrom 0x4240C4C1\n");
    int code = -1;
    std::string config = ConfigFor(port, "TP_RF_FE_A1");
    sim_process_output output = RunDaemon(config, true, &code);
    const std::string packets = FinishChip();
    EXPECT_EQ(code, 0) << output.standard_error;
    ExpectStagesInOrder(output.standard_output,
        {"INIT_STAGE A", "Sending 8051 ECPU memory initialization", "INIT_STAGE B", "INIT_STAGE C",
            "INIT_STAGE F", "INIT_STAGE H", "INIT_STAGE I", "INIT_STAGE M", "INIT_STAGE G",
            "INIT_STAGE L"});
    EXPECT_NE(output.standard_output.find("INIT_STAGE K"), std::string::npos);
    // The 101-byte reset image and the 815-byte patch, each in whole words: 104 + 816.
    EXPECT_NE(packets.find("patch=920"), std::string::npos) << packets;
    EXPECT_NE(packets.find("crc=0 seq=0 malformed=0"), std::string::npos) << packets;
}

TEST_F(ChipDaemon, SilentChipEndsTheJobWithABrokenLink)
{
    const std::string port = StartChip("silent yes\n");
    int code = -1;
    sim_process_output output = RunDaemon(ConfigFor(port, "TP_RF_FE_B1"), false, &code);
    EXPECT_FALSE(output.timed_out) << "the job ended by itself";
    EXPECT_EQ(code, 1);
    EXPECT_NE(output.standard_output.find("Communication breakdown!!!"), std::string::npos);
    EXPECT_NE(output.standard_output.find("Abnormal TpEngine stop. Communication has broken down!"),
        std::string::npos);
    EXPECT_NE(output.standard_error.find("GpsRun exit code 1: COMMUNICATIONS_BREAKDOWN"),
        std::string::npos)
        << output.standard_error;
}

TEST_F(ChipDaemon, ChipOfAnotherTypeEndsTheJobWithItsAbortLine)
{
    const std::string port = StartChip("revision 0x2012B1F1\nrom none\n");
    int code = -1;
    sim_process_output output = RunDaemon(ConfigFor(port, "TP_RF_FE_B1"), false, &code);
    EXPECT_FALSE(output.timed_out);
    EXPECT_NE(output.standard_output.find("Asic type mismatch between config file and device"),
        std::string::npos);
    EXPECT_NE(output.standard_output.find(
                  "Abnormal TpEngine stop. Asic mismatch hence communication has broken down!"),
        std::string::npos);
    EXPECT_EQ(output.standard_output.find("INIT_STAGE C"), std::string::npos)
        << "start-up stops at the revision";
    EXPECT_EQ(code, 1);
}

TEST_F(ChipDaemon, SyncinRequestArmsTheChipAndReportsItsPulse)
{
    // The chip's sync-in input sees a pulse 400 ms after its capture is armed.
    const std::string port
        = StartChip("chip boot\nrevision 0x2012B1F1\nrom none\nsyncin_pulse 400\n");
    int code = -1;
    sim_process_output output = RunDaemon(ConfigFor(port, "TP_RF_FE_E1"), true, &code, [&] {
        EXPECT_TRUE(SendControl(dir / "ctrl", "$ptpctr,req_arm_syncin,timeout,30"));
        EXPECT_TRUE(WaitFor([&] {
            return ReadFile(dir / "packets").find("tx sync-in capture") != std::string::npos;
        }));
    });
    sim_process_output chipOutput;
    const std::string packets = FinishChip(&chipOutput);
    const std::string& log = output.standard_output;
    EXPECT_EQ(code, 0) << output.standard_error << chipOutput.standard_error;
    // The arm command (43 with 1) and the arm status query went to the chip.
    EXPECT_NE(packets.find("id=43 words=1 [00000001]"), std::string::npos) << packets;
    // The request heard the arming, then the pulse; the job's pulse listener took it; the quit
    // ended the armed request with an abort.
    ExpectStagesInOrder(log,
        {"StartRequest TP_REQ_QUERY_SYNCIN", "TpPeRqHdlrSyncin::SetSyncinEvent(TP_SYNCIN_STAT_ARM",
            "TpPeRqHdlrSyncin::SetSyncinEvent(TP_SYNCIN_STAT_RCVD_PULSE",
            "OnSyncInLatched::NTP Failed"});
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos);
    if (HasFailure()) {
        std::string said;
        for (size_t at = log.find("yncin"); at != std::string::npos;
             at = log.find("yncin", at + 1)) {
            const size_t from = log.rfind('\n', at) + 1;
            said += log.substr(from, log.find('\n', at) - from) + "\n";
            at = log.find('\n', at);
        }
        ADD_FAILURE() << "the daemon said of the sync-in:\n"
                      << said << "the chip saw:\n"
                      << packets;
    }
}
