// SBAS satellites through the whole engine against the simulated chip: aided search, the
// HSS program's symbol-edge choice, tracking with one report of 500 symbols a second, Viterbi
// decoding and the SBAS frame manager. Every message handed to the position engine must be one
// the satellite sent (type and all 250 bits), in order without a gap once the first is found,
// also when the chip's phase loop locks on the inverted carrier (all symbols complemented).
// The satellites' pseudoranges and strengths are checked against the simulator's truth. The
// time from the start of tracking to the first message and the errors are printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "track_sim_bench.h"

namespace {

constexpr double kC = 299792458.0;

int BitOf(const uint8_t* bytes, int i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

// The second of GPS time whose message these are (all 250 bits and the 6 spare bits 0),
// searched around a guess; -1 when the satellite sent no such message.
int64_t SentSecond(int prn, const uint8_t* bits, int64_t guess)
{
    for (int i = 250; i < 256; ++i)
        if (BitOf(bits, i) != 0)
            return -1;
    for (int64_t s = guess - 8; s <= guess + 8; ++s) {
        const std::array<uint8_t, 32> sent = TpChipSbasMessage(prn, s);
        bool same = true;
        for (int i = 0; i < 250 && same; ++i)
            same = BitOf(sent.data(), i) == BitOf(bits, i);
        if (same)
            return s;
    }
    return -1;
}

TEST(TrackSimSbas, MessagesReachThePositionEngineAsTheSatellitesSentThem)
{
    // Two geostationary satellites. The search finds the symbol edges but not which symbol
    // of a pair comes first: a track that starts on the wrong pairs is restarted a
    // millisecond later until the decoder takes them.
    const std::vector<std::pair<int, double>> sky = {{124, 15.5}, {120, -15.5}};
    for (const bool inverted : {false, true}) {
        SCOPED_TRACE(inverted ? "inverted carrier" : "upright carrier");
        TrackSimBench bench;
        bench.scenario.sbas = sky;
        bench.scenario.pllInverted = inverted;
        bench.Start();
        // The GPS satellites in view are aided too: an engine aided with one or two satellites
        // takes it for a factory test and keeps a single one.
        std::vector<int> prns;
        for (const auto& [prn, lon] : sky)
            prns.push_back(prn);
        std::vector<int> aided = prns;
        for (const TpChipSatView& v : bench.chip->VisibleSatellites(bench.scenario.gpsTowS))
            aided.push_back(v.prn);
        bench.Aid(aided);
        bench.Run(26000);
        EXPECT_EQ(bench.pe.breakdowns, 0);

        // Starts of each satellite's tracks (the first report ends a second after it).
        std::map<int, std::vector<double>> trackStartS;
        for (const TpChipModel::TrackReport& r : bench.chip->GetTrackReports())
            if (r.block == 1)
                trackStartS[r.svId].push_back(r.endS - 1.0);
        std::map<int, std::vector<int64_t>> seconds;
        std::map<int, double> firstS;
        for (const auto& [atMs, m] : bench.pe.sbas) {
            const int prn = m.svId + 87;
            ASSERT_TRUE(prn == 120 || prn == 124) << "message for id " << m.svId;
            const int64_t guess = static_cast<int64_t>(bench.scenario.gpsTowS) + atMs / 1000;
            const int64_t s = SentSecond(prn, m.bits, guess);
            ASSERT_GE(s, 0) << "PRN " << prn << ": a message the satellite never sent, at " << atMs
                            << " ms";
            EXPECT_EQ(m.type, 63) << "PRN " << prn;
            // Handed over once the 8 bits after it are decoded, which lag the symbols by a
            // report and the decoder's 35 bits.
            const double endS = static_cast<double>(s + 1) - bench.scenario.gpsTowS;
            EXPECT_GT(atMs / 1000.0, endS) << "PRN " << prn;
            EXPECT_LT(atMs / 1000.0, endS + 2.5) << "PRN " << prn;
            if (!seconds[prn].empty()) {
                EXPECT_EQ(s, seconds[prn].back() + 1) << "PRN " << prn << ": missed or repeated";
            }
            seconds[prn].push_back(s);
            if (firstS.count(prn) == 0)
                firstS[prn] = atMs / 1000.0;
        }
        for (const int prn : prns) {
            ASSERT_EQ(trackStartS.count(prn), 1u) << "PRN " << prn << " never tracked";
            ASSERT_EQ(firstS.count(prn), 1u) << "PRN " << prn << " never reached frame sync";
            // Messages run on to the end of the run.
            EXPECT_GT(seconds[prn].back() + 4.0, bench.scenario.gpsTowS + 30.0) << "PRN " << prn;
            double lastStart = trackStartS[prn].front();
            for (const double t : trackStartS[prn])
                if (t < firstS[prn])
                    lastStart = t;
            printf("SBAS PRN %d%s: first message %.1f s after tracking started (%zu tracks, "
                   "%.1f s after the last start), %zu messages\n",
                prn, inverted ? " (inverted)" : "", firstS[prn] - trackStartS[prn].front(),
                trackStartS[prn].size(), firstS[prn] - lastStart, seconds[prn].size());
        }
        // Measurements: the transmit time against the truth to the millisecond (SBAS messages
        // carry no time here), and the strength, once the first track has run two seconds.
        for (const int prn : prns) {
            double sum2 = 0.0, worst = 0.0, ssWorst = 0.0;
            int n = 0;
            for (const TpMeas& set : bench.pe.sets) {
                const double t = set.timeLms / 1000.0;
                for (int i = 0; i < set.Count(); ++i) {
                    const TpMeasSv& m = set.sv[i];
                    if (m.svId != prn - 87 || !m.IsUsable() || t < trackStartS[prn].front() + 2.0)
                        continue;
                    const TpChipSatTruth truth = bench.chip->TruthAtChipMs(prn, set.timeLms);
                    const double sent = bench.scenario.gpsTowS + t - truth.pseudorangeS;
                    const double err = std::remainder(m.rstBias - sent, 1e-3);
                    sum2 += err * err;
                    worst = std::max(worst, std::fabs(err));
                    if (m.flags.IsSet(TP_MEAS_SS))
                        ssWorst = std::max(ssWorst, std::fabs(m.ss - truth.signalDbm));
                    ++n;
                }
            }
            ASSERT_GT(n, 10) << "PRN " << prn << " has few measurements";
            const double rms = std::sqrt(sum2 / n) * kC;
            printf("SBAS PRN %d%s: pseudorange error rms %.2f m, worst %.2f m over %d "
                   "measurements, strength off by %.1f dB at most\n",
                prn, inverted ? " (inverted)" : "", rms, worst * kC, n, ssWorst);
            EXPECT_LT(rms, 2.0) << "PRN " << prn;
            EXPECT_LT(worst * kC, 5.0) << "PRN " << prn;
            EXPECT_LT(ssWorst, 1.5) << "PRN " << prn;
        }
        for (const std::string& a : bench.log.sink.asserts)
            ADD_FAILURE() << "assertion " << a;
    }
}

} // namespace
