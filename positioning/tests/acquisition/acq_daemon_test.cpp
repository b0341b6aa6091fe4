// The daemon searching the simulated chip's sky. The simulated chip runs a scenario (a receiver,
// its clock drift and the built-in almanac) with the radio plan the daemon programs; the daemon
// runs as a process on the chip's TCP link and is driven through its LCS socket, as the
// platform's GPS HAL drives it: one factory test per satellite (the daemon's own way to have
// one satellite searched), with or without a reference position and time given first. From the
// chip's record of every binning program (when it started, whether and when the chip reported
// energy, and the satellite's truth) and from the engine's end-of-search lines in the daemon's
// log (the Doppler it measured), the test checks which satellites are found, in what time and
// with what Doppler error; a satellite below the horizon is never found.
#include "daemon_fixture.h"
#include "lcs_test_client.h"
#include "tpchip_model.h"

#include "FakeLogSink.h"
#include "TpHsmEventPump.h"
#include "TpMarloCtrl.h"
#include "TpMePeLink.h"
#include "TpMeas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace tpshell;

namespace {

using lcstest::Msg;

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

RfPlan DaemonRfPlan()
{
    PublishedLog log{0x01, 0x1};
    TpHsmEventPump pump;
    NoPe pe;
    TpMarloCtrl* ctrl = TpMarloCtrl::Create(&pump, &pe, 0, 0, 0, 0);
    ctrl->SetRefClockParams(kRefClockHz, 2000, 100);
    ctrl->SetEcpuRefClockParams(kEcpuClockHz);
    ctrl->SetRfType(kRfTypeCode);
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

// A factory test of one satellite: owner, mode, items, satellite, test option, duration (s).
Msg FactoryTest(int32_t owner, int32_t prn, int32_t durationSec)
{
    return Msg(LCSAPI_FACT_TEST_COMBO).Int(owner).Int(1).Int(3).Int(prn).Int(10).Int(durationSec);
}

// One "search ..." line of the chip's record.
struct Search {
    int channel = -1;
    int sv = 0;
    bool found = false;
    uint64_t startMs = 0;
    uint64_t endMs = 0;
    double stepPpb = 0.0;
    double truthPpb = 0.0;
    double elevation = 0.0;
};

std::vector<Search> ReadSearches(const std::string& record)
{
    std::vector<Search> searches;
    std::istringstream lines(record);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("search ", 0) != 0 || line.find("unprogrammed") != std::string::npos)
            continue;
        Search s;
        int found = 0;
        unsigned long long start = 0, end = 0;
        double centre = 0.0, code = 0.0;
        int cls = 0, bins = 0, best = 0, snr = 0;
        if (sscanf(line.c_str(),
                "search ch=%d sv=%d class=%d bins=%d found=%d best=%d snr=%d start_ms=%llu "
                "end_ms=%llu centre_ppb=%lf step_ppb=%lf truth_ppb=%lf truth_code_ms=%lf el=%lf",
                &s.channel, &s.sv, &cls, &bins, &found, &best, &snr, &start, &end, &centre,
                &s.stepPpb, &s.truthPpb, &code, &s.elevation)
            != 14)
            continue;
        s.found = found != 0;
        s.startMs = start;
        s.endMs = end;
        searches.push_back(s);
    }
    return searches;
}

// The engine's signal measurements in the daemon's log, per satellite in order: chip ms of the
// code peak, code phase (ns within the code period) and Doppler (ppb).
struct Measured {
    double peakMs = 0.0;
    double codeNs = 0.0;
    double dopplerPpb = 0.0;
};

std::map<int, std::vector<Measured>> ReadMeasurements(const std::string& log)
{
    std::map<int, std::vector<Measured>> measured;
    size_t at = 0;
    while ((at = log.find("<iDbgDsp(sv", at)) != std::string::npos) {
        int sv = 0, channel = 0, ss = 0;
        Measured m;
        if (sscanf(log.c_str() + at,
                "<iDbgDsp(sv%d,ch%d)><ST> <SS=%d> <PKlms=%lf, POns=%lf> <DOP(ppb)=%lf,", &sv,
                &channel, &ss, &m.peakMs, &m.codeNs, &m.dopplerPpb)
            == 6)
            measured[sv].push_back(m);
        at += 10;
    }
    return measured;
}

struct AcqDaemon : DaemonFixture {
    RfPlan plan = DaemonRfPlan();
    TpChipScenario scenario;
    sim_process chip{};
    bool chipStarted = false;
    std::unique_ptr<RunningDaemon> daemon;
    std::unique_ptr<lcstest::Client> client;

    AcqDaemon()
    {
        scenario.revision = 0x200E87F1;
        scenario.hasRom = false;
        scenario.clockDriftPpb = 250.0;
        scenario.sampleHz = plan.sampleHz;
        scenario.ifHz = plan.ifHz;
    }
    ~AcqDaemon() override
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
        snprintf(text, sizeof text,
            "revision 0x%08X\nrom none\nclock 0 %.1f\nrf %.3f %.6f\ntime %u %.1f\n",
            scenario.revision, scenario.clockDriftPpb, scenario.sampleHz, scenario.ifHz,
            scenario.gpsWeek, scenario.gpsTowS);
        return text;
    }

    // Chip, then the daemon on its link with its LCS socket, then a client that said INIT.
    void Launch(bool assisted)
    {
        unlink((dir / "port").c_str());
        unlink((dir / "packets").c_str());
        unlink((dir / "gps.sock").c_str());
        WriteFile(dir / "chip.scn", ScenarioText());
        sim_process_options options;
        options.argv = {Env("TPCHIP_SIM"), "--tcp", dir / "port", "--scenario", dir / "chip.scn",
            "--packets", dir / "packets"};
        chipStarted = sim_process_start(options, &chip) == 0;
        ASSERT_TRUE(chipStarted);
        ASSERT_TRUE(
            WaitFor([&] { return ReadFile(dir / "port").find('\n') != std::string::npos; }));
        std::string port = ReadFile(dir / "port");
        port = port.substr(0, port.find('\n'));
        const std::string sock = dir / "gps.sock";
        std::string config = Config("lcsApiSockName=\"" + sock + "\"",
            std::string("<tpl RfType=\"") + kRfType
                + "\" FrqPlan=\"FRQ_PLAN_16_8MHZ_2PPM\" LogPriMask=\"LOG_DEBUG\" "
                  "LogFacMask=\"LOG_DEFAULT\"/>\n");
        config.replace(config.find("acPortName=\"null\""), strlen("acPortName=\"null\""),
            "acPortName=\"" + port + "\"");
        WriteFile(dir / "tp.xml", config);
        daemon = std::make_unique<RunningDaemon>(
            std::vector<std::string>{"-c", dir / "tp.xml"}, 300000);
        ASSERT_TRUE(daemon->started());
        ASSERT_TRUE(WaitFor([&] {
            client = std::make_unique<lcstest::Client>(sock);
            return client->fd >= 0;
        })) << "the daemon never accepted a connection";
        ASSERT_TRUE(client->Write(Init().bytes));
        if (assisted) {
            // The scenario's receiver within 100 m and its GPS time as UTC (18 leap seconds).
            const uint64_t gpsEpochUtcMs = 315964800000ull;
            const uint64_t utcMs = gpsEpochUtcMs + scenario.gpsWeek * 604800000ull
                + static_cast<uint64_t>(scenario.gpsTowS * 1000.0) - 18000u;
            ASSERT_TRUE(client->Write(RefPos(scenario.latDeg, scenario.lonDeg, 100).bytes));
            ASSERT_TRUE(client->Write(RefTime(utcMs, 1).bytes));
        }
    }

    std::vector<Search> Searches() const { return ReadSearches(ReadFile(dir / "packets")); }

    // The first search line of the satellite in the chip's record (found ones only when asked).
    bool FindSearch(int prn, bool found, Search* out) const
    {
        for (const Search& s : Searches())
            if (s.sv == prn && (s.found || !found)) {
                *out = s;
                return true;
            }
        return false;
    }

    // One factory test of the satellite: started, searched until the chip has found it (or,
    // for a satellite expected to stay hidden, until its first search was programmed) and the
    // engine took the chip's reports (its next program on that channel), then stopped. True
    // when the chip found it.
    bool SearchFor(int prn, bool expectFound)
    {
        if (daemon->exited()) {
            const std::string& out = daemon->output().standard_output;
            ADD_FAILURE() << "the daemon ended (" << daemon->code() << ") before PRN " << prn
                          << "\n"
                          << daemon->output().standard_error.substr(0, 3000) << "\n...\n"
                          << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
            return false;
        }
        EXPECT_TRUE(client->Write(FactoryTest(prn, prn, 120).bytes));
        Search hit;
        bool found = WaitFor([&] { return FindSearch(prn, true, &hit); }, 60000);
        if (!expectFound) {
            EXPECT_TRUE(WaitFor([&] { return FindSearch(prn, false, &hit); }, 60000))
                << "PRN " << prn << " never searched";
        }
        if (found) {
            char address[40];
            snprintf(address, sizeof address, "rx frame addr=0x%02x", 0x61 + hit.channel);
            EXPECT_TRUE(WaitFor(
                [&] {
                    const std::string record = ReadFile(dir / "packets");
                    const size_t line = record.find("search ch=" + std::to_string(hit.channel)
                        + " sv=" + std::to_string(prn) + " class");
                    return line != std::string::npos
                        && record.find(address, record.find("found=1", line)) != std::string::npos;
                },
                60000))
                << "PRN " << prn << ": the engine never came back to its channel";
        }
        EXPECT_TRUE(client->Write(Msg(LCSAPI_STOPREQ).Int(prn).bytes));
        // The stop of a test that found its satellite is reported; one still searching is
        // ended by the quit that follows (its stop report can lag far behind on a busy machine).
        if (expectFound) {
            EXPECT_TRUE(Await(LCSAPI_ONSTOP, 30000)) << "PRN " << prn << ": no stop report";
        }
        return found;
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
        sim_process_output output;
        sim_process_finish(&chip, 10000, &output);
        chipStarted = false;
        return ReadFile(dir / "packets");
    }

    // Searches the satellites in view and one below the horizon through the daemon and checks
    // the outcome against the truth.
    void SearchTheSky(const char* label, bool assisted)
    {
        TpChipModel truth(scenario);
        std::vector<int> visible;
        int hidden = 0;
        for (int prn = 1; prn <= 24; ++prn) {
            const TpChipSatTruth t = truth.Truth(prn, scenario.gpsTowS);
            if (t.visible)
                visible.push_back(prn);
            else if (hidden == 0 && t.elevationDeg < -10.0)
                hidden = prn;
        }
        ASSERT_GE(visible.size(), 4u);
        ASSERT_NE(hidden, 0);

        // Each satellite in a daemon (and a chip) of its own, as a phone's factory test runs.
        std::map<int, bool> found;
        std::string log, record;
        std::vector<int> all = visible;
        all.push_back(hidden);
        for (int prn : all) {
            ASSERT_NO_FATAL_FAILURE(Launch(assisted));
            found[prn] = SearchFor(prn, prn != hidden);
            log += Quit();
            record += FinishChip();
        }
        const std::vector<Search> searches = ReadSearches(record);
        const std::map<int, std::vector<Measured>> measured = ReadMeasurements(log);

        // The daemon programs the radio plan the chip was given, and every frame was good.
        char ifText[64];
        snprintf(ifText, sizeof ifText, "<m_dIfFreqHz=%lf>", plan.engineIfHz);
        EXPECT_NE(log.find(ifText), std::string::npos) << "the daemon's IF is not " << ifText;
        size_t links = 0, goodLinks = 0;
        for (size_t at = 0; (at = record.find(" crc=", at)) != std::string::npos; ++at) {
            ++links;
            goodLinks += record.compare(at, 24, " crc=0 seq=0 malformed=0") == 0 ? 1 : 0;
        }
        EXPECT_EQ(goodLinks, links) << "every frame the chips received was good";
        EXPECT_EQ(log.find("Assertion failed"), std::string::npos);

        for (int prn : visible) {
            EXPECT_TRUE(found[prn]) << label << ": PRN " << prn << " in view was not found";
            const auto m = measured.find(prn);
            ASSERT_NE(m, measured.end()) << label << ": PRN " << prn << " has no measurement";
            uint64_t firstProgramMs = 0;
            for (const Search& s : searches)
                if (s.sv == prn) {
                    firstProgramMs = s.startMs;
                    break;
                }
            // The first measurement against the truth at its own chip time: Doppler within
            // 20 ppb, code phase within half a chip.
            const Measured& first = m->second.front();
            const TpChipSatTruth t
                = truth.TruthAtChipMs(prn, static_cast<uint64_t>(first.peakMs + 0.5));
            const double dopplerError = first.dopplerPpb - t.doppler * 1e9;
            double codeError = first.codeNs - t.codePhaseMs * 1e6;
            codeError -= std::round(codeError / 1e6) * 1e6;
            EXPECT_LT(std::fabs(dopplerError), 20.0) << label << ": PRN " << prn;
            EXPECT_LT(std::fabs(codeError), 500.0 / 1.023) << label << ": PRN " << prn;
            printf("%s: PRN %02d (el %4.1f) measured %6.0f ms after its first search was "
                   "programmed, Doppler error %6.2f ppb, code error %6.1f ns\n",
                label, prn, t.elevationDeg, first.peakMs - static_cast<double>(firstProgramMs),
                dopplerError, codeError);
        }
        EXPECT_FALSE(found[hidden]) << label << ": PRN " << hidden << " below the horizon found";
        int hiddenPrograms = 0;
        for (const Search& s : searches)
            if (s.sv == hidden) {
                ++hiddenPrograms;
                EXPECT_FALSE(s.found);
            }
        EXPECT_GE(hiddenPrograms, 1) << "the satellite below the horizon was searched";
        EXPECT_EQ(measured.count(hidden), 0u) << "no measurement of PRN " << hidden;
    }
};

} // namespace

TEST_F(AcqDaemon, FindsEverySatelliteInViewWithoutAssistance) { SearchTheSky("unassisted", false); }

TEST_F(AcqDaemon, FindsEverySatelliteInViewWithAReferencePositionAndTime)
{
    SearchTheSky("reference position and time", true);
}
