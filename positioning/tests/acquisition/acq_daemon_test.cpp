// The daemon searching the simulated chip's sky. The simulated chip runs a scenario (a receiver,
// its clock drift and the engine's factory almanac flown on the simulator's own orbits) with the
// radio plan the daemon programs; the daemon runs as a process on the chip's TCP link and is
// driven through its LCS socket, as the platform's GPS HAL drives it: one fix request searches
// the whole sky, blind or with a reference position and time given first. From the chip's
// record of every binning program (when it started, whether and when the chip reported energy,
// and the satellite's truth) and from the engine's end-of-search lines in the daemon's log (the
// Doppler and code phase it measured), the test checks which satellites are found, in what
// time and with what errors; a satellite below the horizon is never found, and an aided search
// never looks below the horizon.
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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace tpshell;

namespace {

using lcstest::Init;
using lcstest::Msg;
using lcstest::RefPos;
using lcstest::RefTime;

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

// A factory test: owner, mode, items, satellite, test option (averaging, s), duration (s).
Msg FactoryTest(int32_t owner, int32_t items, int32_t prn, int32_t durationSec)
{
    return Msg(LCSAPI_FACT_TEST_COMBO)
        .Int(owner)
        .Int(0)
        .Int(items)
        .Int(prn)
        .Int(10)
        .Int(durationSec);
}

// Fields of the socket's factory-test result (little-endian, at their offsets).
int32_t ResultInt(const lcstest::Bytes& b, size_t at)
{
    return static_cast<int32_t>(
        b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24);
}
double ResultDouble(const lcstest::Bytes& b, size_t at)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | b[at + i];
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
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
            "revision 0x%08X\nrom none\nclock 0 %.1f\nrf %.3f %.6f\nhs_clock %.6f\ntime %u %.1f\n",
            scenario.revision, scenario.clockDriftPpb, scenario.sampleHz, scenario.ifHz,
            scenario.sampleHz, scenario.gpsWeek, scenario.gpsTowS);
        std::string all = text;
        for (const TpChipScenario::Orbit& o : scenario.orbits) {
            snprintf(text, sizeof text,
                "orbit %d %u %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", o.prn, o.week,
                o.toaS, o.e, o.inclinationRad, o.omegaDotRadS, o.sqrtA, o.omega0Rad, o.omegaRad,
                o.m0Rad);
            all += text;
        }
        return all;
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
            // The scenario's receiver within 100 m and its GPS time as UTC (GPS ran 15 s
            // ahead of UTC in 2011).
            const uint64_t gpsEpochUtcMs = 315964800000ull;
            const uint64_t utcMs = gpsEpochUtcMs + scenario.gpsWeek * 604800000ull
                + static_cast<uint64_t>(scenario.gpsTowS * 1000.0) - 15000u;
            ASSERT_TRUE(client->Write(RefPos(scenario.latDeg, scenario.lonDeg, 100).bytes));
            ASSERT_TRUE(client->Write(RefTime(utcMs, 1).bytes));
        }
    }

    std::vector<Search> Searches() const { return ReadSearches(ReadFile(dir / "packets")); }

    // The engine took the chip's reports of a found search: its next frame to that channel.
    static bool EngineCameBack(const std::string& record, const Search& hit)
    {
        char address[40];
        snprintf(address, sizeof address, "rx frame addr=0x%02x", 0x61 + hit.channel);
        const size_t line = record.find("search ch=" + std::to_string(hit.channel)
            + " sv=" + std::to_string(hit.sv) + " class");
        return line != std::string::npos
            && record.find(address, record.find("found=1", line)) != std::string::npos;
    }

    // One fix request: the daemon searches the sky until the chip has found every satellite in
    // view (and the engine took each one's reports) and, when asked, has searched the hidden one
    // at least once. Answers the satellites the chip found.
    std::map<int, bool> SearchAll(const std::vector<int>& visible, int hidden, bool waitForHidden)
    {
        std::map<int, bool> found;
        if (daemon->exited()) {
            const std::string& out = daemon->output().standard_output;
            ADD_FAILURE() << "the daemon ended (" << daemon->code() << ")\n"
                          << daemon->output().standard_error.substr(0, 3000) << "\n...\n"
                          << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
            return found;
        }
        EXPECT_TRUE(client->Write(Msg(LCSAPI_SINGLE).Int(7).Int(120).Int(50).bytes));
        const bool all = WaitFor(
            [&] {
                const std::string record = ReadFile(dir / "packets");
                bool hiddenSearched = false;
                for (const Search& s : ReadSearches(record)) {
                    hiddenSearched = hiddenSearched || s.sv == hidden;
                    if (s.found && EngineCameBack(record, s))
                        found[s.sv] = true;
                }
                for (int prn : visible)
                    if (!found[prn])
                        return false;
                return hiddenSearched || !waitForHidden;
            },
            60000);
        EXPECT_TRUE(all) << "the search did not cover the sky in time";
        for (const Search& s : Searches())
            if (s.found)
                found[s.sv] = true;
        EXPECT_TRUE(client->Write(Msg(LCSAPI_STOPREQ).Int(7).bytes));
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
        for (int prn = 1; prn <= 32; ++prn) {
            const TpChipSatTruth t = truth.Truth(prn, scenario.gpsTowS);
            if (t.visible)
                visible.push_back(prn);
            else if (hidden == 0 && t.elevationDeg < -10.0)
                hidden = prn;
        }
        ASSERT_GE(visible.size(), 4u);
        ASSERT_NE(hidden, 0);

        // One daemon (and chip) searches the whole sky for one fix request.
        ASSERT_NO_FATAL_FAILURE(Launch(assisted));
        // Blind, every satellite of the list is searched, the hidden one too; aided, only those
        // the aid puts above the horizon.
        std::map<int, bool> found = SearchAll(visible, hidden, !assisted);
        const std::string log = Quit();
        const std::string record = FinishChip();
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
        if (!assisted) {
            EXPECT_GE(hiddenPrograms, 1) << "the satellite below the horizon was searched";
        } else {
            // Until the last satellite in view was found, the aid steered every search to a
            // satellite above the horizon.
            uint64_t coveredMs = 0;
            for (int prn : visible)
                for (const Search& s : searches)
                    if (s.sv == prn && s.found) {
                        coveredMs = std::max(coveredMs, s.endMs);
                        break;
                    }
            for (const Search& s : searches)
                if (s.startMs <= coveredMs) {
                    EXPECT_GE(s.elevation, 0.0)
                        << label << ": PRN " << s.sv << " searched below the horizon";
                }
        }
        EXPECT_EQ(measured.count(hidden), 0u) << "no measurement of PRN " << hidden;
    }
};

} // namespace

TEST_F(AcqDaemon, FactoryTestReportsWhatItMeasuresOfItsSatellite)
{
    // The highest satellite, searched alone; items 1 (signal) ends the test once measured.
    TpChipModel truth(scenario);
    int prn = 0;
    double best = -90.0;
    for (int p = 1; p <= 32; ++p) {
        const TpChipSatTruth t = truth.Truth(p, scenario.gpsTowS);
        if (t.visible && t.elevationDeg > best) {
            best = t.elevationDeg;
            prn = p;
        }
    }
    ASSERT_NE(prn, 0);
    ASSERT_NO_FATAL_FAILURE(Launch(false));
    ASSERT_TRUE(client->Write(FactoryTest(9, 1, prn, 60).bytes));
    lcstest::Event event;
    bool measured = false, released = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!released && std::chrono::steady_clock::now() < deadline) {
        if (!client->Receive(&event, nullptr, 1000))
            continue;
        if (event.id == LCSAPI_ONSTOP) {
            released = true;
            continue;
        }
        if (event.id != LCSAPI_ONFACTTEST || measured)
            continue;
        ASSERT_EQ(event.values[0], 9);
        ASSERT_GE(event.payloads.size(), 2u);
        const lcstest::Bytes& r = event.payloads[1];
        ASSERT_EQ(r.size(), static_cast<size_t>(LCSAPI_FACTTEST_SIZE));
        EXPECT_EQ(ResultInt(r, 4), prn);
        const uint32_t state = static_cast<uint32_t>(ResultInt(r, 0));
        EXPECT_TRUE(state >= 1 && state <= 4) << state;
        if (ResultInt(r, 8) == 0)
            continue; // not measured yet: reported as state 1 all the same
        measured = true;
        // Power 4 dB under the measured strength, C/N0 over a -174 dBm/Hz noise floor. The
        // engine reads the simulator's strength about 6 dB low (its strength table against the
        // simulator's correlation levels, not settled yet): a loose bound on the strength.
        const double power = ResultDouble(r, 16);
        EXPECT_NEAR(ResultDouble(r, 32), power + 174.0, 1e-9);
        const TpChipSatTruth t = truth.Truth(prn, scenario.gpsTowS);
        EXPECT_NEAR(power + 4.0, t.signalDbm, 8.0);
        printf("factory test: PRN %02d power %.1f dBm (sent %.1f dBm), C/N0 %.1f dB-Hz\n", prn,
            power + 4.0, t.signalDbm, ResultDouble(r, 32));
    }
    EXPECT_TRUE(measured) << "no factory-test result with the satellite measured";
    EXPECT_TRUE(released) << "a test of items 1 ends once its satellite is measured";
    Quit();
}

TEST_F(AcqDaemon, FindsEverySatelliteInViewWithoutAssistance) { SearchTheSky("unassisted", false); }

TEST_F(AcqDaemon, FindsEverySatelliteInViewWithAReferencePositionAndTime)
{
    SearchTheSky("reference position and time", true);
}
