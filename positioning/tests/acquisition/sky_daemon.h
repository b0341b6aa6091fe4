// The daemon on the simulated chip, for the daemon-level positioning tests: a scenario (a
// receiver, its clock drift and the engine's factory almanac flown on the simulator's own
// orbits) with the radio plan the daemon programs, the chip as a process on a TCP link, the
// daemon on that link with its LCS socket, and a client that plays the platform's GPS HAL.
#ifndef TPACQ_SKY_DAEMON_H
#define TPACQ_SKY_DAEMON_H

#include "daemon_fixture.h"
#include "lcs_test_client.h"
#include "tpchip_model.h"

#include "AlmMgr.h"
#include "AlmMgrData.h"

#include "FakeLogSink.h"
#include "TpHsmEventPump.h"
#include "TpMarloCtrl.h"
#include "TpMePeLink.h"
#include "TpMeas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace skytest {

using namespace tpshell;
using lcstest::Init;
using lcstest::Msg;
using lcstest::RefPos;
using lcstest::RefTime;

// Fields of the socket's position report.
struct Reported {
    bool valid = false;
    uint16_t used = 0;
    uint16_t week = 0;
    uint32_t towMs = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    int16_t height = 0;
    uint32_t accuracy = 0;
};

inline Reported ReadLocation(const lcstest::Bytes& b)
{
    Reported r;
    r.valid = b[1] != 0;
    r.used = LcsApiGet16(&b[2]);
    r.week = LcsApiGet16(&b[24]);
    r.towMs = LcsApiGet32(&b[28]);
    r.latitude = LcsApiGetDouble(&b[32]);
    r.longitude = LcsApiGetDouble(&b[40]);
    r.height = static_cast<int16_t>(LcsApiGet16(&b[48]));
    r.accuracy = LcsApiGet32(&b[52]);
    return r;
}

// Waits up to a second for the client's next event; true with *record filled with the
// payload when it is a position report of the full size.
inline bool NextLocationRecord(const lcstest::Client& client, lcstest::Bytes* record)
{
    lcstest::Event event;
    if (!client.Receive(&event, nullptr, 1000) || event.id != LCSAPI_ONPOSITION
        || event.payloads.size() < 2
        || event.payloads[1].size() != static_cast<size_t>(LCSAPI_LOCATION_SIZE))
        return false;
    *record = event.payloads[1];
    return true;
}

// The same, with *fix read from the report.
inline bool NextLocation(const lcstest::Client& client, Reported* fix)
{
    lcstest::Bytes record;
    if (!NextLocationRecord(client, &record))
        return false;
    *fix = ReadLocation(record);
    return true;
}

// The numbers that follow each `tag` in a log (the first one after each occurrence).
inline std::vector<double> ValuesAfter(const std::string& log, const std::string& tag)
{
    std::vector<double> values;
    for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1))
        values.push_back(std::atof(log.c_str() + at + tag.size()));
    return values;
}

// The daemon's configuration of the chip: the front end and the reference clock it programs.
constexpr const char* kRfType = "TP_RF_FE_B1";
constexpr int32_t kRfTypeCode = 4;
constexpr uint32_t kRefClockHz = 16800000;
constexpr uint32_t kEcpuClockHz = 10000000;

struct NoPe : TpMePeLink {
    void WriteToChip(const uint8_t*, uint16_t) override { }
    void AsicTimeInit(
        uint32_t, uint32_t, uint16_t, uint8_t, uint8_t, double, double, uint8_t) override
    { }
    void SetSignalRanges(const uint8_t*, const uint8_t*) override { }
    void SetChannelCounts(uint16_t, uint16_t) override { }
    void AsicStopped() override { }
    void OnCommBreakdown() override { }
    void OnAsicMismatch() override { }
    void SetSIGMeasuement(const TpMeas&) override { }
};

// The radio plan the engine computes for that configuration (sample clock, and the IF with the
// rounding of the NCO scale folded in as the simulated chip reads it).
struct RfPlan {
    double sampleHz = 0.0;
    double ifHz = 0.0;
    double engineIfHz = 0.0;
};

inline RfPlan DaemonRfPlan(int32_t rfTypeCode = kRfTypeCode)
{
    PublishedLog log{0x01, 0x1};
    TpHsmEventPump pump;
    NoPe pe;
    TpMarloCtrl* ctrl = TpMarloCtrl::Create(&pump, &pe, 0, 0, 0, 0);
    ctrl->SetRefClockParams(kRefClockHz, 2000, 100);
    ctrl->SetEcpuRefClockParams(kEcpuClockHz);
    ctrl->SetRfType(rfTypeCode);
    const TpMeAsicCfg& cfg = ctrl->Cfg();
    RfPlan plan;
    plan.sampleHz = cfg.m_dSampleClkHz;
    plan.engineIfHz = cfg.m_dIfFreqHz;
    const double k = 4294967296.0 / cfg.m_dSampleClkHz;
    const double e = std::floor(k * 1e7 + 0.5) / (k * 1e7) - 1.0;
    plan.ifHz = cfg.m_dIfFreqHz + 1575.42e6 * e;
    TpMarloCtrl::Destroy(nullptr);
    return plan;
}

// The daemon and the chip of one case; the chip's record is "packets" in the scratch directory.
// The chip stays powered when the daemon closes its link (an engine restart opens it again).
struct SkyDaemon : DaemonFixture {
    RfPlan plan = DaemonRfPlan();
    TpChipScenario scenario;
    sim_process chip{};
    bool chipStarted = false;
    // Protocol time of the chip and the daemon runs this many times faster than real time
    // (both read it from ZJX_TIME_SCALE): chip seconds are real seconds times this.
    unsigned timeScale = 1;
    std::unique_ptr<RunningDaemon> daemon;
    std::unique_ptr<lcstest::Client> client;
    // The front end named in the daemon's configuration and scenario lines beyond the orbits.
    std::string rfType = kRfType;
    std::string frqPlan = "FRQ_PLAN_16_8MHZ_2PPM";
    std::string extraScenario;
    // More attributes of the daemon's <tpl> element (' NAME="VALUE"' each).
    std::string tplAttributes;
    // More of the daemon's environment ("NAME=VALUE").
    std::vector<std::string> daemonEnvironment;
    // A configured job the daemon runs (its name on the command line) and the job's elements;
    // "@TOW_MS@" in them becomes the chip's time of week when the daemon starts.
    std::string jobName;
    std::string jobXml;

    SkyDaemon()
    {
        scenario.revision = 0x200E87F1;
        scenario.hasRom = false;
        scenario.clockDriftPpb = 250.0;
        scenario.sampleHz = plan.sampleHz;
        scenario.ifHz = plan.ifHz;
        // The sky is the almanac the engine carries from the factory, flown by the simulator's
        // own orbit arithmetic, at a time of that almanac's week.
        scenario.gpsWeek = 1653;
        scenario.gpsTowS = 240000.0;
        TpPeAlmEntry rows[32];
        const int count = TpDefaultGpsAlm(rows);
        for (int i = 0; i < count; ++i) {
            const TpPeAlmEntry& r = rows[i];
            if (r.health != 0)
                continue;
            TpChipScenario::Orbit o;
            o.prn = r.id;
            o.week = scenario.gpsWeek - ((scenario.gpsWeek - r.week) % 256u);
            o.toaS = r.toa;
            o.e = r.e;
            o.inclinationRad = r.i;
            o.omegaDotRadS = r.omegaDot;
            o.sqrtA = r.sqrtA;
            o.omega0Rad = r.omega0;
            o.omegaRad = r.omega;
            o.m0Rad = r.m0;
            scenario.orbits.push_back(o);
        }
    }
    ~SkyDaemon() override
    {
        client.reset();
        if (daemon != nullptr && !daemon->exited()) {
            kill(daemon->pid(), SIGTERM);
            daemon->WaitExit(15000);
        }
        FinishChip();
    }

    std::string ScenarioText() const
    {
        char text[512];
        snprintf(text, sizeof text, "0x%08X", scenario.romChecksum);
        const std::string rom = scenario.hasRom ? text : "none";
        snprintf(text, sizeof text,
            "revision 0x%08X\nrom %s\nclock 0 %.1f\nrf %.3f %.6f\nhs_clock %.6f\ntime %u %.1f\n",
            scenario.revision, rom.c_str(), scenario.clockDriftPpb, scenario.sampleHz,
            scenario.ifHz, scenario.sampleHz, scenario.gpsWeek, scenario.gpsTowS);
        std::string all = text;
        for (const TpChipScenario::Orbit& o : scenario.orbits) {
            snprintf(text, sizeof text,
                "orbit %d %u %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", o.prn, o.week,
                o.toaS, o.e, o.inclinationRad, o.omegaDotRadS, o.sqrtA, o.omega0Rad, o.omegaRad,
                o.m0Rad);
            all += text;
        }
        return all + extraScenario;
    }

    // Chip, then the daemon on its link with its LCS socket (and the given extra hal keys),
    // then a client that said INIT.
    void Launch(bool assisted, const std::string& extraHal = "")
    {
        unlink((dir / "port").c_str());
        unlink((dir / "packets").c_str());
        unlink((dir / "gps.sock").c_str());
        WriteFile(dir / "chip.scn", ScenarioText());
        sim_process_options options;
        options.argv = {Env("TPCHIP_SIM"), "--tcp", dir / "port", "--scenario", dir / "chip.scn",
            "--packets", dir / "packets", "--relink"};
        const std::vector<std::string> scaled = {"ZJX_TIME_SCALE=" + std::to_string(timeScale)};
        options.environment = scaled;
        const auto chipStart = std::chrono::steady_clock::now();
        chipStarted = sim_process_start(options, &chip) == 0;
        ASSERT_TRUE(chipStarted);
        ASSERT_TRUE(
            WaitFor([&] { return ReadFile(dir / "port").find('\n') != std::string::npos; }));
        std::string port = ReadFile(dir / "port");
        port = port.substr(0, port.find('\n'));
        const std::string sock = dir / "gps.sock";
        std::string job = jobXml;
        const size_t tow = job.find("@TOW_MS@");
        if (tow != std::string::npos) {
            const double chipS
                = std::chrono::duration<double>(std::chrono::steady_clock::now() - chipStart)
                      .count()
                * timeScale;
            job.replace(tow, strlen("@TOW_MS@"),
                std::to_string(static_cast<uint64_t>((scenario.gpsTowS + chipS) * 1000.0)));
        }
        std::string config = Config("lcsApiSockName=\"" + sock + "\" " + extraHal,
            "<tpl RfType=\"" + rfType + "\" FrqPlan=\"" + frqPlan
                + "\" LogPriMask=\"LOG_DEBUG\" LogFacMask=\"LOG_DEFAULT\"" + tplAttributes + "/>\n"
                + job);
        config.replace(config.find("acPortName=\"null\""), strlen("acPortName=\"null\""),
            "acPortName=\"" + port + "\"");
        WriteFile(dir / "tp.xml", config);
        std::vector<std::string> environment = scaled;
        environment.insert(environment.end(), daemonEnvironment.begin(), daemonEnvironment.end());
        std::vector<std::string> arguments = {"-c", dir / "tp.xml"};
        if (!jobName.empty())
            arguments.push_back(jobName);
        daemon = std::make_unique<RunningDaemon>(arguments, 300000, environment);
        ASSERT_TRUE(daemon->started());
        ASSERT_TRUE(WaitFor([&] {
            client = std::make_unique<lcstest::Client>(sock);
            return client->fd >= 0;
        })) << "the daemon never accepted a connection";
        ASSERT_TRUE(client->Write(Init().bytes));
        if (assisted) {
            // The scenario's receiver within 100 m and its GPS time as UTC (GPS ran 15 s
            // ahead of UTC in 2011).
            const uint64_t gpsEpochUtcMs = 315964800000ull;
            const uint64_t utcMs = gpsEpochUtcMs + scenario.gpsWeek * 604800000ull
                + static_cast<uint64_t>(scenario.gpsTowS * 1000.0) - 15000u;
            ASSERT_TRUE(client->Write(RefPos(scenario.latDeg, scenario.lonDeg, 100).bytes));
            ASSERT_TRUE(client->Write(RefTime(utcMs, 1).bytes));
        }
    }

    bool Await(int32_t id, int timeoutMs) const
    {
        lcstest::Event got;
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                                 .count();
            if (client->Receive(&got, nullptr, left > 0 ? left : 1) && got.id == id)
                return true;
        }
        return false;
    }

    // Takes every event waiting for the client, as the platform's HAL does while it waits for
    // something else: a client that leaves its socket full loses its connection.
    void Drain() const
    {
        lcstest::Event event;
        while (client != nullptr && client->Receive(&event, nullptr, 0)) { }
    }

    // Quits the daemon and returns its log.
    std::string Quit()
    {
        EXPECT_TRUE(SendControl(dir / "ctrl", "$ptpctr,quit"));
        EXPECT_TRUE(daemon->WaitExit(30000)) << "the daemon did not stop on a quit";
        EXPECT_EQ(daemon->code(), 0) << daemon->output().standard_error;
        client.reset();
        const std::string log = daemon->output().standard_output;
        daemon.reset();
        return log;
    }

    std::string FinishChip()
    {
        if (!chipStarted)
            return ReadFile(dir / "packets");
        // The chip stays powered across links: it ends when it is told to.
        kill(chip.pid, SIGTERM);
        sim_process_output output;
        sim_process_finish(&chip, 10000, &output);
        chipStarted = false;
        return ReadFile(dir / "packets");
    }

    // The daemon's own time of a report: seconds of GPS time since the scenario's start (every
    // report carries the engine's time, a fix or not). Under load the daemon falls behind
    // protocol time and this time with it, so a bound in it holds the daemon to its own pace
    // where real time times the scale would hold it to the machine's.
    double ReportedS(const Reported& r) const
    {
        return (static_cast<double>(r.week) - scenario.gpsWeek) * 604800.0 + r.towMs / 1000.0
            - scenario.gpsTowS;
    }

    // Waits for the first valid position report up to `withinS` seconds of the daemon's own
    // time, for as long as reports keep coming (ten real seconds without one end the wait).
    // False when none came; *stopped tells that the client was told of the engine's stop first.
    bool AwaitFirstFix(Reported* fix, double withinS, bool* stopped) const
    {
        *stopped = false;
        auto lastReport = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - lastReport < std::chrono::seconds(10)) {
            lcstest::Event event;
            if (!client->Receive(&event, nullptr, 1000))
                continue;
            if (event.id == LCSAPI_ONSTOP) {
                *stopped = true;
                return false;
            }
            if (event.id != LCSAPI_ONPOSITION || event.payloads.size() < 2
                || event.payloads[1].size() != static_cast<size_t>(LCSAPI_LOCATION_SIZE))
                continue;
            lastReport = std::chrono::steady_clock::now();
            *fix = ReadLocation(event.payloads[1]);
            if (fix->valid)
                return true;
            if (ReportedS(*fix) >= withinS)
                return false;
        }
        return false;
    }

    // Launches, sends the client's fix request and waits for the first fix (AwaitFirstFix).
    // The chip's start-up leaves the daemon one second of protocol time between the chip's
    // first heartbeat and its own time-out, a few tens of real milliseconds on a clock many
    // times faster: a loaded machine that holds the chip back longer makes the daemon give the
    // chip up and stop its engine. Such a start-up is run once more, with a note; any other
    // stop, or no fix, fails with the daemon's log.
    void LaunchToFirstFix(bool assisted, const lcstest::Bytes& request, Reported* fix,
        double withinS, const std::string& extraHal = "")
    {
        for (int attempt = 0;; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(Launch(assisted, extraHal));
            ASSERT_TRUE(client->Write(request));
            bool stopped = false;
            if (AwaitFirstFix(fix, withinS, &stopped)) {
                printf("first fix at %.1f s of the daemon's time\n", ReportedS(*fix));
                return;
            }
            client.reset();
            kill(daemon->pid(), SIGTERM);
            daemon->WaitExit(15000);
            const std::string log = daemon->output().standard_output;
            daemon.reset();
            FinishChip();
            const std::string tail = log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
            const bool startup
                = log.find("INIT_STAGE Error .. timed out waiting for response from ASIC")
                != std::string::npos;
            ASSERT_TRUE(stopped && startup && attempt == 0)
                << (stopped ? "the engine stopped before the first fix\n" : "no first fix\n")
                << tail;
            printf("note: the chip's start-up timed out on a loaded machine; launched again\n");
            // A fresh start, as the first was: nothing the stopped engine stored.
            std::error_code ignored;
            std::filesystem::remove_all(dir / "data", ignored);
        }
    }

    // Searches the satellites in view and one below the horizon through the daemon and checks
    // the outcome against the truth.
};

} // namespace skytest

#endif
