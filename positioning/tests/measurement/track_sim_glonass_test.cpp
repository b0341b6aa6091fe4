// GLONASS satellites through the whole engine against the simulated chip, on a radio whose
// frequency plan carries the GLONASS channels: aided search on each satellite's frequency
// number, tracking with 10-ms symbols, the time mark found, strings voted and checked by the
// GLONASS frame manager. Every string handed to the position engine must be the one the
// satellite sent (all 85 bits), in order, with its frequency number; from the first string 1
// on the strings carry their start's time of day, and the measurements' transmit times are
// whole GLONASS times of day. Pseudoranges are checked against the simulator's truth; the
// times to the first string and to a known time of day, and the pseudorange errors, are
// printed. The GLONASS radio whose chip runs a processor from ROM starts on its first try.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "TpMeAcqMgr.h"
#include "track_sim_bench.h"

namespace {

constexpr double kC = 299792458.0;

// GLONASS time of day (UTC + 3 h, UTC 18 s behind GPS time) of a GPS time of week.
double GlonassTod(double gpsTowS) { return std::fmod(gpsTowS + 10800.0 - 18.0, 86400.0); }

int BlockBit(const TpMeGlonassStringBlock& b, int i)
{
    return (b.bits[i / 32] >> (31 - i % 32)) & 1;
}

// The second of the GLONASS day at which the string the block holds started (strings start on
// even seconds, frames of fifteen on multiples of 30 s), searched back from a GPS time of week;
// -1 when the satellite of the chip's sky sent no such string.
int64_t SentStart(
    const TpChipGlonassSky& sky, int k, const TpMeGlonassStringBlock& b, double gpsTowS)
{
    const double todS = GlonassTod(gpsTowS);
    const int64_t gpsMinusTod = std::llround(gpsTowS - todS);
    for (int64_t s = static_cast<int64_t>(todS) / 2 * 2; s > todS - 10.0; s -= 2) {
        const int64_t frame = s / 30 * 30;
        const TpChipGlonassString sent = TpChipGlonassStringOf(
            sky, k, static_cast<int>((s - frame) / 2 + 1), frame + gpsMinusTod);
        bool same = true;
        for (int i = 0; i < 85 && same; ++i)
            same = BlockBit(b, i) == TpChipGlonassStringBit(sent, 85 - i);
        for (int i = 85; i < 96 && same; ++i)
            same = BlockBit(b, i) == 0;
        if (same)
            return s;
    }
    return -1;
}

TEST(TrackSimGlonass, StringsTimeOfDayAndPseudorangesMatchWhatTheSatellitesSent)
{
    // RF type 5 is the radio with the GLONASS channels; it goes with this chip revision.
    TrackSimBench bench(5);
    bench.scenario.revision = 0x2014B1F1;
    // Two satellites on frequency numbers 2 and -4, high in the sky. The run starts 8 s
    // before a GLONASS frame, so string 1 comes soon after tracking starts.
    const std::vector<TpChipScenario::Glonass> sky = {{2, -20.0, 55.0}, {-4, 10.0, 35.0}};
    bench.scenario.glonass = sky;
    bench.scenario.gpsTowS += 5 * 3600.0 + 10.0;
    ASSERT_DOUBLE_EQ(std::fmod(GlonassTod(bench.scenario.gpsTowS) + 8.0, 30.0), 0.0);
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    ASSERT_EQ(bench.ctrl->Cfg().m_bGlnsCapable, 1);
    // The GPS satellites in view are aided too (an engine aided with one or two satellites
    // takes it for a factory test).
    std::vector<int> aided;
    for (const TpChipScenario::Glonass& g : sky) {
        aided.push_back(59 + g.k);
        ASSERT_GT(bench.chip->TruthAtChipMs(59 + g.k, 4000).elevationDeg, 30.0) << g.k;
    }
    for (const TpChipSatView& v : bench.chip->VisibleSatellites(bench.scenario.gpsTowS))
        aided.push_back(v.prn);
    bench.Aid(aided);
    bench.Run(20000);
    EXPECT_EQ(bench.pe.breakdowns, 0);
    // GLONASS starts, moved on by their own offsets, still lie ahead of the chip.
    for (const TpChipModel::TrackStart& s : bench.chip->GetTrackStarts())
        EXPECT_GT(s.trigS, s.receivedS) << "id " << s.svId << " started in the chip's past";

    std::map<int, double> trackStartS;
    for (const TpChipModel::TrackReport& r : bench.chip->GetTrackReports())
        if (trackStartS.count(r.svId) == 0)
            trackStartS[r.svId] = r.endS - 1.0;

    // Strings.
    std::map<int, std::vector<int64_t>> starts;
    std::map<int, double> firstS, todKnownS;
    for (const auto& [atMs, b] : bench.pe.strings) {
        const int k = b.svId - 59;
        ASSERT_TRUE(k == 2 || k == -4) << "string for id " << b.svId;
        EXPECT_EQ(b.frequency, k);
        const int64_t s
            = SentStart(bench.chip->GlonassSky(), k, b, bench.scenario.gpsTowS + atMs / 1000.0);
        ASSERT_GE(s, 0) << "k " << k << ": a string the satellite never sent, at " << atMs;
        if (!starts[k].empty()) {
            EXPECT_EQ(s, starts[k].back() + 2) << "k " << k << ": missed or repeated";
        }
        starts[k].push_back(s);
        if (firstS.count(k) == 0)
            firstS[k] = atMs / 1000.0;
        // The time of day is known from the first string 1 on.
        const bool string1 = (s % 30) == 0;
        if (string1 || todKnownS.count(k) != 0) {
            EXPECT_EQ(b.flags & 1, 1) << "k " << k << " string at " << s;
            EXPECT_NEAR(b.timeOfDay, s * 1000.0, 1.0) << "k " << k;
            if (todKnownS.count(k) == 0)
                todKnownS[k] = atMs / 1000.0;
        } else {
            EXPECT_EQ(b.flags & 1, 0) << "k " << k << " string at " << s;
        }
    }

    // Pseudoranges: the transmit time of each usable measurement against the truth at the
    // set's receive time, as a GLONASS time of day once it is known, else to the millisecond.
    struct Stats {
        double sum2 = 0.0, worst = 0.0;
        int n = 0, whole = 0;
    };
    std::map<int, Stats> stats;
    for (const TpMeas& set : bench.pe.sets) {
        const double t = set.timeLms / 1000.0;
        for (int i = 0; i < set.Count(); ++i) {
            const TpMeasSv& m = set.sv[i];
            const int k = m.svId - 59;
            if ((k != 2 && k != -4) || !m.IsUsable() || trackStartS.count(m.svId) == 0
                || t < trackStartS[m.svId] + 1.5)
                continue;
            const TpChipSatTruth truth = bench.chip->TruthAtChipMs(m.svId, set.timeLms);
            const double sent = GlonassTod(bench.scenario.gpsTowS + t - truth.pseudorangeS);
            double err = m.rstBias - sent;
            Stats& st = stats[k];
            if (todKnownS.count(k) != 0 && t > todKnownS[k] + 1.0) {
                EXPECT_TRUE(m.flags.IsSet(TP_MEAS_EP)) << "k " << k << " at " << t;
                EXPECT_LT(std::fabs(err), 0.5e-3) << "k " << k << " at " << t;
                ++st.whole;
            } else {
                err = std::remainder(err, 1e-3);
            }
            st.sum2 += err * err;
            st.worst = std::max(st.worst, std::fabs(err));
            ++st.n;
        }
    }
    for (const TpChipScenario::Glonass& g : sky) {
        const int k = g.k;
        ASSERT_EQ(trackStartS.count(59 + k), 1u) << "k " << k << " never tracked";
        ASSERT_EQ(firstS.count(k), 1u) << "k " << k << " never found a string";
        ASSERT_EQ(todKnownS.count(k), 1u) << "k " << k << ": time of day never known";
        // Strings run on to the end of the run (20 s after the 4-s start-up).
        EXPECT_GT(starts[k].back(), GlonassTod(bench.scenario.gpsTowS) + 18.0) << "k " << k;
        const Stats& st = stats[k];
        ASSERT_GT(st.n, 5) << "k " << k << " has few measurements";
        ASSERT_GT(st.whole, 2) << "k " << k << " has few measurements with whole time";
        const double rms = std::sqrt(st.sum2 / st.n) * kC;
        printf("GLONASS k %+d: first string %.1f s and time of day %.1f s after tracking "
               "started, %zu strings; pseudorange error rms %.2f m, worst %.2f m over %d "
               "measurements (%d with whole time)\n",
            k, firstS[k] - trackStartS[59 + k], todKnownS[k] - trackStartS[59 + k],
            starts[k].size(), rms, st.worst * kC, st.n, st.whole);
        EXPECT_LT(rms, 2.0) << "k " << k;
        EXPECT_LT(st.worst * kC, 5.0) << "k " << k;
    }
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

TEST(TrackSimGlonass, RadioWithAProcessorStartsOnItsFirstTry)
{
    // RF type 7: the chip's processor reports its ROM checksum, takes its patch and answers
    // the patch's checksum before the heartbeat starts; without those answers the start-up
    // waits for a heartbeat after the reference-time capture and times out.
    TrackSimBench bench(7);
    ASSERT_TRUE(bench.ctrl->Cfg().HasEcpu8051());
    bench.Start();
    EXPECT_EQ(bench.pe.started, 1);
    EXPECT_EQ(bench.pe.breakdowns, 0);
    EXPECT_EQ(bench.ctrl->AcqMgr().GetState(), &TpMeAcqMgr::FullPower);
    EXPECT_GT(bench.chip->GetCounters().patchBytes, 0u);
    EXPECT_GT(bench.chip->GetCounters().heartbeats, 0u);
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

} // namespace
