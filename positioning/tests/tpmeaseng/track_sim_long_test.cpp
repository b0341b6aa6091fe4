// Long tracking runs in this process: the chip-control object against the simulated chip's
// model with framework time, well past the first minute of chip time. Every satellite that is
// tracked must stay on its first channel program (no restart asked by the alignment check or
// by anything else), every subframe handed to the position engine must be what the satellite
// sent, and no assertion may fire. After a chip restart in the middle of a run the
// measurements match the truth again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "TpHsmEventPump.h"
#include "TpMarloCtrl.h"
#include "TpMeAidRecords.h"
#include "TpMeSatAidMgr.h"
#include "TpMeas.h"
#include "link_fixture.h"

namespace {

constexpr double kC = 299792458.0;

struct Sink : SilentPeLink {
    std::vector<uint8_t> toChip;
    int started = 0;
    int breakdowns = 0;
    std::vector<TpMeas> sets;
    std::vector<std::pair<uint32_t, TpMeGpsSubframeBlock>> subframes; // with the time, ms
    const uint32_t* nowMs = nullptr;
    void WriteToChip(const uint8_t* b, uint16_t n) override
    {
        toChip.insert(toChip.end(), b, b + n);
    }
    void AsicTimeInit(
        uint32_t, uint32_t, uint16_t, uint8_t, uint8_t, double, double, uint8_t) override
    {
        ++started;
    }
    void OnCommBreakdown() override { ++breakdowns; }
    void SetSIGMeasuement(const TpMeas& meas) override { sets.push_back(meas); }
    void SetSubframe(const TpMeGpsSubframeBlock& block) override
    {
        subframes.emplace_back(*nowMs, block);
    }
};

// The engine and the simulated chip on one framework clock, the chip's bytes handed over as
// they come; the same set-up as the one-minute tracking run.
struct TrackSimBench {
    PublishedLog log{0x01, 0x1};
    TpHsmEventPump pump;
    Sink pe;
    TpChipScenario scenario;
    TpChipModel* chip = nullptr;
    TpMarloCtrl* ctrl = nullptr;

    TrackSimBench()
    {
        pe.nowMs = &log.sink.ms;
        log.sink.msStep = 1;
        ctrl = TpMarloCtrl::Create(&pump, &pe, 0, 0, 0, 0);
        ctrl->SetRefClockParams(16800000, 0, 0);
        ctrl->SetEcpuRefClockParams(16800000);
        ctrl->SetRfType(4);
        const TpMeAsicCfg& cfg = ctrl->Cfg();
        scenario.hsClockHz = cfg.m_dSampleClkHz;
        MatchScenarioToPlan(scenario, cfg);
        scenario.clockDriftPpb = 250.0;
        log.sink.msStep = 0;
    }
    ~TrackSimBench()
    {
        TpMarloCtrl::Destroy(nullptr);
        delete chip;
    }
    void Start()
    {
        chip = new TpChipModel(scenario);
        log.sink.msStep = 1;
        ctrl->TurnAsicOn();
        Run(4000);
        log.sink.msStep = 0;
    }
    void Run(uint32_t ms)
    {
        const uint32_t end = log.sink.ms + ms;
        while (log.sink.ms < end) {
            ++log.sink.ms;
            TpLog::ReadClockMs();
            std::vector<uint8_t> back;
            if (!pe.toChip.empty()) {
                std::vector<uint8_t> bytes;
                bytes.swap(pe.toChip);
                chip->Feed(bytes.data(), bytes.size(), log.sink.ms, &back);
            }
            chip->Tick(log.sink.ms, &back);
            for (size_t at = 0; at < back.size(); at += 256) {
                const size_t n = std::min<size_t>(256, back.size() - at);
                ctrl->OnChipData(back.data() + at, static_cast<uint32_t>(n));
            }
            pump.Run();
        }
    }
    // Satellite aid from the truth without the receiver's clock drift, and the signal-aid list.
    void Aid(const std::vector<int>& prns)
    {
        TpMeSatAidSet set;
        for (TpMeSatAid& a : set.aid)
            a.svId = TP_ME_SV_UNUSED;
        const uint32_t now = log.sink.ms;
        set.refTimeMs = now;
        set.gpsTimeS = scenario.gpsTowS + now / 1000.0;
        set.gpsTimeUncS = 2.0;
        std::vector<uint16_t> ids, masks;
        for (size_t i = 0; i < prns.size() && i < TpMeSatAidSet::kMax; ++i) {
            const TpChipSatTruth t = chip->TruthAtChipMs(prns[i], now);
            TpMeSatAid& a = set.aid[i];
            a.svId = static_cast<uint16_t>(prns[i]);
            a.signals.Set(TP_SATAID_USABLE_A);
            a.signals.Set(TP_SATAID_USABLE_B);
            a.signals.Set(7);
            a.doppler = t.doppler + scenario.clockDriftPpb * 1e-9;
            a.dopplerUnc = 50e-9;
            a.rxTimeOffsetS = t.pseudorangeS;
            a.rxTimeOffsetUncS = 1e-3;
            a.elevation = static_cast<int16_t>(t.elevationDeg);
            ids.push_back(a.svId);
            masks.push_back(0);
        }
        ctrl->SetSatAiding(set);
        ctrl->SetSignalAiding(static_cast<uint32_t>(ids.size()), ids.data(), masks.data());
    }
    std::vector<int> Sky() const
    {
        std::vector<int> visible;
        TpChipModel sky(scenario);
        for (const TpChipSatView& v : sky.VisibleSatellites(scenario.gpsTowS))
            visible.push_back(v.prn);
        return visible;
    }
};

// The word as the position engine gets it: complemented back whole when the previous word
// ends in 1.
uint32_t Restored(uint32_t word, uint32_t previous)
{
    return (previous & 1) != 0 ? (word ^ 0x3FFFFFFFu) : word;
}

// Every subframe handed over is the one the satellite sent; returns the satellites that
// reached frame sync.
std::set<int> CheckSubframes(TrackSimBench& bench)
{
    std::set<int> synced;
    for (const auto& [atMs, block] : bench.pe.subframes) {
        const int64_t k = static_cast<int64_t>(block.towS / 6) - 1;
        const std::array<uint32_t, 10> sent = bench.chip->LnavSubframe(block.svId, k);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(block.words[i], Restored(sent[i], i == 0 ? 0 : sent[i - 1]))
                << "PRN " << block.svId << " subframe " << k << " word " << i + 1 << " at " << atMs
                << " ms";
        synced.insert(block.svId);
    }
    return synced;
}

// Pseudorange error (s, modulo 1 ms unless the set carries the whole time) of one usable
// measurement of a set against the truth at the set's receive time.
double RangeError(TrackSimBench& bench, const TpMeas& set, const TpMeasSv& m)
{
    const TpChipSatTruth truth = bench.chip->TruthAtChipMs(m.svId, set.timeLms);
    const double sent = bench.scenario.gpsTowS + set.timeLms / 1000.0 - truth.pseudorangeS;
    const double err = m.rstBias - sent;
    if (m.flags.IsSet(TP_MEAS_EP) && std::fabs(err) < 0.5e-3)
        return err;
    return std::remainder(err, 1e-3);
}

TEST(TrackSimLong, TracksForTwoAndAHalfMinutesWithoutRestartsOrAssertions)
{
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_GE(visible.size(), 4u);
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    bench.Aid(visible);
    bench.Run(146000); // 150 s of chip time
    EXPECT_EQ(bench.pe.breakdowns, 0);

    // Once tracking has settled (the first ten seconds), no satellite's channel is programmed
    // again: a restart shows as another first report.
    std::map<int, int> restarts;
    std::map<int, double> lastReportS;
    for (const TpChipModel::TrackReport& r : bench.chip->GetTrackReports()) {
        if (r.block == 1 && r.endS > 10.0)
            ++restarts[r.svId];
        lastReportS[r.svId] = r.endS;
    }
    for (int prn : visible) {
        EXPECT_EQ(restarts[prn], 0) << "PRN " << prn << " restarted";
        EXPECT_GT(lastReportS[prn], 148.0) << "PRN " << prn << " not tracked to the end";
    }

    // Measurements keep matching the truth to the end.
    std::map<int, double> worst;
    std::map<int, double> lastS;
    for (const TpMeas& set : bench.pe.sets) {
        if (set.timeLms < 30000)
            continue;
        for (int i = 0; i < set.Count(); ++i) {
            const TpMeasSv& m = set.sv[i];
            if (m.svId < 1 || m.svId > 32 || !m.IsUsable())
                continue;
            worst[m.svId] = std::max(worst[m.svId], std::fabs(RangeError(bench, set, m)) * kC);
            lastS[m.svId] = set.timeLms / 1000.0;
        }
    }
    for (int prn : visible) {
        EXPECT_LT(worst[prn], 5.0) << "PRN " << prn << " worst pseudorange error, m";
        EXPECT_GT(lastS[prn], 148.0) << "PRN " << prn << " not measured to the end";
    }

    const std::set<int> synced = CheckSubframes(bench);
    for (int prn : visible)
        EXPECT_EQ(synced.count(prn), 1u) << "PRN " << prn << " never reached frame sync";
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

TEST(TrackSimLong, MeasurementsAfterAChipRestartMatchTheTruth)
{
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_GE(visible.size(), 4u);
    bench.Start();
    bench.Aid(visible);
    bench.Run(20000);
    // Standby, then the chip is started again from reset and given its aid anew.
    bench.ctrl->AsicToStandby();
    bench.Run(3000);
    const size_t before = bench.pe.sets.size();
    bench.log.sink.msStep = 1;
    bench.ctrl->TurnAsicOn();
    bench.Run(4000);
    bench.log.sink.msStep = 0;
    ASSERT_EQ(bench.pe.started, 2);
    bench.Aid(visible);
    bench.Run(30000);

    // Ten seconds after the restart every satellite is measured again, on the true time.
    std::map<int, double> worst;
    std::map<int, int> count;
    const uint32_t settledMs = bench.log.sink.ms - 20000;
    for (size_t i = before; i < bench.pe.sets.size(); ++i) {
        const TpMeas& set = bench.pe.sets[i];
        if (set.timeLms < settledMs)
            continue;
        for (int k = 0; k < set.Count(); ++k) {
            const TpMeasSv& m = set.sv[k];
            if (m.svId < 1 || m.svId > 32 || !m.IsUsable())
                continue;
            worst[m.svId] = std::max(worst[m.svId], std::fabs(RangeError(bench, set, m)) * kC);
            ++count[m.svId];
        }
    }
    for (int prn : visible) {
        EXPECT_GT(count[prn], 15) << "PRN " << prn << " measurements after the restart";
        EXPECT_LT(worst[prn], 5.0) << "PRN " << prn << " worst pseudorange error, m";
    }
    CheckSubframes(bench);
    for (const std::string& a : bench.log.sink.asserts)
        ADD_FAILURE() << "assertion " << a;
}

} // namespace
