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
#include "sky_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace skytest;

namespace {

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

struct AcqDaemon : SkyDaemon {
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
        // Power 4 dB under the measured strength, C/N0 over a -174 dBm/Hz noise floor; the
        // strength read from the chip's SNR word through the engine's table within 1 dB of
        // what the satellite sends.
        const double power = ResultDouble(r, 16);
        EXPECT_NEAR(ResultDouble(r, 32), power + 174.0, 1e-9);
        const TpChipSatTruth t = truth.Truth(prn, scenario.gpsTowS);
        EXPECT_NEAR(power + 4.0, t.signalDbm, 1.0);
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
