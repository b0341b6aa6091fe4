// The chip's duty cycle from the acquisition manager's power estimate to the power-mode
// manager: a tracking run's measurement sets carry the sleep, run and measurement counts, the
// engine's power-mode byte of each set is a code the manager knows, and power save on the
// chip shows up as the chip saving power.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "TpMePmm.h"
#include "TpPePmm.h"
#include "TpPosEng.h"
#include "track_sim_bench.h"

namespace {

// Each set's power-mode byte to the manager, with every log line kept.
std::string FeedSets(TrackSimBench& bench, TpPePmm& pmm, size_t from, std::vector<int>* codes)
{
    bench.log.log.SetPriorityMask(0xFF);
    bench.log.log.SetFacilityMask(0xFFFFFFFFu);
    bench.log.sink.lines.clear();
    for (size_t i = from; i < bench.pe.sets.size(); ++i) {
        const uint8_t code = TpPosEng::PowerModeOf(bench.pe.sets[i]);
        codes->push_back(code);
        pmm.OnNewMeas(code);
    }
    return bench.log.sink.Joined();
}

// The measurement engine's power management enters power save with the position engine's
// consent once seven strong satellites are tracked, past its 90 s run-time hold-off and
// confirmed over 6 s; the radio's on time of an interval.
void EnterPowerSave(TrackSimBench& bench, const std::vector<int>& visible, uint16_t* onMs)
{
    const TpMeAsicCfg& cfg = bench.ctrl->Cfg();
    *onMs = cfg.m_usOnTimes[0] < 1000 ? cfg.m_usOnTimes[0] : 1000;
    ASSERT_LT(*onMs, 1000) << "the radio's on time must leave the chip some sleep";
    ASSERT_GE(visible.size(), 7u);
    bench.log.log.SetPriorityMask(0x01);
    bench.log.log.SetFacilityMask(0x1);
    if (bench.log.sink.ms < TpMePmm::kRunTimeMs)
        bench.Run(TpMePmm::kRunTimeMs - bench.log.sink.ms);
    bench.ctrl->SetPowerState(1);
    bench.Run(5000);
    EXPECT_FALSE(bench.ctrl->AcqMgr().IsPowerSave()) << "entry is confirmed over 6 s";
    for (int step = 0; step < 30 && !bench.ctrl->AcqMgr().IsPowerSave(); ++step)
        bench.Run(100);
    ASSERT_TRUE(bench.ctrl->AcqMgr().IsPowerSave());
}

} // namespace

TEST(PowerCounts, TrackingAtFullPowerThenInPowerSave)
{
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    bench.Aid(visible);
    bench.Run(12000);
    ASSERT_GE(bench.pe.sets.size(), 5u);

    // Full power at a 1000 ms interval: no sleep, the whole interval running and measuring.
    bool withSatellites = false;
    for (const TpMeas& set : bench.pe.sets) {
        EXPECT_EQ(set.Header(TP_MEAS_HDR_SLEEP), 0) << set.timeLms;
        EXPECT_EQ(set.Header(TP_MEAS_HDR_RUN), 1000) << set.timeLms;
        EXPECT_EQ(set.Header(TP_MEAS_HDR_MEAS), 1000) << set.timeLms;
        withSatellites = withSatellites || set.Count() > 0;
    }
    EXPECT_TRUE(withSatellites);

    TpHsmEventPump pmmPump;
    TpPePmm pmm(6, &pmmPump, nullptr, false, true);
    std::vector<int> codes;
    const std::string fullLog = FeedSets(bench, pmm, 0, &codes);
    EXPECT_EQ(fullLog.find("STRANGE"), std::string::npos) << fullLog;
    for (int c : codes)
        EXPECT_TRUE(c == 12 || c == 13) << c;
    EXPECT_EQ(codes.back(), 13); // satellites tracked
    EXPECT_FALSE(pmm.IsChipInSave());

    // Power save: the chip sleeps for what the on time leaves of the interval.
    uint16_t onMs = 0;
    ASSERT_NO_FATAL_FAILURE(EnterPowerSave(bench, visible, &onMs));
    const size_t before = bench.pe.sets.size();
    bench.Run(1100);
    ASSERT_GT(bench.pe.sets.size(), before);
    const TpMeas& last = bench.pe.sets.back();
    EXPECT_EQ(last.Header(TP_MEAS_HDR_SLEEP), 1000 - onMs);
    EXPECT_EQ(last.Header(TP_MEAS_HDR_RUN), onMs);
    EXPECT_EQ(last.Header(TP_MEAS_HDR_MEAS), onMs);

    codes.clear();
    const std::string saveLog = FeedSets(bench, pmm, before, &codes);
    EXPECT_EQ(saveLog.find("STRANGE"), std::string::npos) << saveLog;
    EXPECT_TRUE(codes.back() == 14 || codes.back() == 15) << codes.back();
    EXPECT_TRUE(pmm.IsChipInSave());
    EXPECT_NE(saveLog.find("Save power 1"), std::string::npos) << saveLog;

    // Discrete tracking on the chip: each channel runs one burst of the on time a second and
    // sleeps between; every set of the next 20 s still carries the seven satellites, their
    // strength and Doppler against the chip's truth.
    (void)bench.chip->TakeRecord();
    const size_t reportsBefore = bench.chip->GetTrackReports().size();
    const size_t from = bench.pe.sets.size();
    bench.Run(20000);
    ASSERT_GE(bench.pe.sets.size(), from + 19);
    ASSERT_TRUE(bench.ctrl->AcqMgr().IsPowerSave());
    double worstDb = 0.0, worstPpb = 0.0;
    for (size_t k = from; k < bench.pe.sets.size(); ++k) {
        const TpMeas& set = bench.pe.sets[k];
        EXPECT_EQ(set.Header(TP_MEAS_HDR_SLEEP), 1000 - onMs) << set.timeLms;
        int measured = 0;
        for (int i = 0; i < set.Count(); ++i) {
            const TpMeasSv& sv = set.sv[i];
            if (!sv.IsUsable())
                continue;
            ++measured;
            const TpChipSatTruth truth = bench.chip->TruthAtChipMs(sv.svId, set.timeLms);
            worstDb = std::max(worstDb, std::fabs(sv.ss - truth.signalDbm));
            worstPpb = std::max(worstPpb, std::fabs(sv.dop - truth.doppler) * 1e9);
        }
        EXPECT_EQ(measured, 7) << set.timeLms;
    }
    EXPECT_LT(worstDb, 1.0);
    EXPECT_LT(worstPpb, 5.0);
    // The chip ran bursts, no continuous tracking reports.
    int bursts = 0;
    for (const std::string& line : bench.chip->TakeRecord())
        bursts += line.rfind("pmm ", 0) == 0 ? 1 : 0;
    EXPECT_GT(bursts, 0);
    EXPECT_EQ(bench.chip->GetTrackReports().size(), reportsBefore);
    printf("power save: %zu sets, strength within %.2f dB, Doppler within %.2f ppb of the truth\n",
        bench.pe.sets.size() - from, worstDb, worstPpb);
}

// A satellite that goes dark for 8 s in power save: its burst tracking reports no energy, and
// its channel runs the power-save reacquisition, the zoomed M1 program repeated once an
// interval (the repetition command: the 1000-ms interval in 5-ms blocks), judged at every
// burst; once the satellite is back a burst finds it and the channel tracks it in bursts
// again, with no binning program in between, while the others keep their bursts.
TEST(PowerCounts, ASatelliteLostInPowerSaveIsReacquiredByTheRepeatedM1Program)
{
    constexpr double kDarkFrom = 110.0, kDarkTo = 118.0; // chip seconds
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    ASSERT_FALSE(visible.empty());
    const int dark = visible.front();
    TpChipScenario::Fade block;
    block.prn = dark;
    block.startS = kDarkFrom;
    block.endS = kDarkTo;
    block.lossDb = HUGE_VAL;
    bench.scenario.fades.push_back(block);
    bench.Start();
    bench.Aid(visible);
    bench.Run(12000);
    uint16_t onMs = 0;
    ASSERT_NO_FATAL_FAILURE(EnterPowerSave(bench, visible, &onMs));
    const uint32_t origin = bench.chipOriginMs;
    ASSERT_LT(bench.log.sink.ms - origin, kDarkFrom * 1000.0) << "power save came too late";
    (void)bench.chip->TakeRecord();
    // Whether the dark satellite is in each set, by the set's chip second.
    std::vector<std::pair<double, bool>> measured;
    const size_t from = bench.pe.sets.size();
    bench.Run(static_cast<uint32_t>(kDarkTo * 1000.0 + 16000.0) - (bench.log.sink.ms - origin));
    ASSERT_TRUE(bench.ctrl->AcqMgr().IsPowerSave());
    for (size_t k = from; k < bench.pe.sets.size(); ++k) {
        const TpMeas& set = bench.pe.sets[k];
        bool in = false;
        for (int i = 0; i < set.Count(); ++i)
            in = in || (set.sv[i].svId == dark && set.sv[i].IsUsable());
        measured.emplace_back(set.timeLms / 1000.0, in);
    }
    const std::vector<std::string> record = bench.chip->TakeRecord();
    const std::string sv = " sv=" + std::to_string(dark) + " ";
    const auto field = [](const std::string& line, const char* name) {
        const size_t at = line.find(std::string(" ") + name + "=");
        return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + strlen(name) + 2);
    };
    // The reacquisition program: bursts without energy while dark, with it once back.
    int programs = 0;
    std::string snrs;
    double back = -1.0; // chip ms of the first burst start after the program found energy
    for (const std::string& line : record) {
        if (line.rfind("pm1 ", 0) == 0 && line.find(sv) != std::string::npos) {
            ++programs;
            EXPECT_EQ(field(line, "interval_ms"), 1000.0) << line;
            snrs = line.substr(line.find(" snr=") + 5);
        }
        if (programs > 0 && back < 0.0 && line.rfind("track ", 0) == 0
            && line.find(sv) != std::string::npos)
            back = field(line, "trigger_ms");
        EXPECT_FALSE(line.rfind("search ", 0) == 0 && line.find(sv) != std::string::npos)
            << "binning in power save: " << line;
    }
    ASSERT_EQ(programs, 1) << "no reacquisition program of satellite " << dark;
    EXPECT_EQ(snrs.substr(0, 2), "0,") << snrs;
    EXPECT_NE(snrs.find_first_of("123456789"), std::string::npos) << snrs;
    int repeats = 0;
    for (const std::string& line : record)
        repeats += line.find(" id=19 words=1 [000000c8]") != std::string::npos ? 1 : 0;
    EXPECT_EQ(repeats, 1);
    // Tracked in bursts again soon after it came back.
    ASSERT_GT(back, kDarkTo * 1000.0) << "satellite " << dark << " not tracked again";
    EXPECT_LT(back, (kDarkTo + 3.0) * 1000.0);
    bool burstsAgain = false;
    for (const std::string& line : record)
        burstsAgain = burstsAgain
            || (line.rfind("pmm ", 0) == 0 && line.find(sv) != std::string::npos
                && field(line, "end_ms") > back);
    EXPECT_TRUE(burstsAgain);
    // Out of the sets while dark, in them again within 5 s of its return.
    bool inWhileDark = false, inAfter = false;
    for (const auto& [t, in] : measured) {
        inWhileDark = inWhileDark || (in && t > kDarkFrom + 4.0 && t < kDarkTo);
        inAfter = inAfter || (in && t > kDarkTo && t < kDarkTo + 5.0);
    }
    EXPECT_FALSE(inWhileDark);
    EXPECT_TRUE(inAfter);
    printf("power save: satellite %d dark %.0f to %.0f s, the M1 program's bursts %s, tracked "
           "again from %.2f s\n",
        dark, kDarkFrom, kDarkTo, snrs.c_str(), back / 1000.0);
}

// Power save ended by the position engine's withdrawn consent comes back with the consent:
// the tracking that took over from the bursts counts its seven strong satellites again, the
// chip sleeps again and the sets keep all seven.
TEST(PowerCounts, PowerSaveComesBackAfterItEnded)
{
    TrackSimBench bench;
    const std::vector<int> visible = bench.Sky();
    bench.Start();
    bench.Aid(visible);
    bench.Run(12000);
    uint16_t onMs = 0;
    ASSERT_NO_FATAL_FAILURE(EnterPowerSave(bench, visible, &onMs));
    bench.Run(10000);
    ASSERT_TRUE(bench.ctrl->AcqMgr().IsPowerSave());
    // Consent withdrawn: out of power save after the 2-s confirmation, tracking at full power.
    bench.ctrl->SetPowerState(0);
    bench.Run(4000);
    ASSERT_FALSE(bench.ctrl->AcqMgr().IsPowerSave());
    bench.Run(10000);
    const TpMeas& full = bench.pe.sets.back();
    EXPECT_EQ(full.Header(TP_MEAS_HDR_SLEEP), 0);
    EXPECT_GE(full.Count(), 7);

    // Consent again: in power save once more after the 6-s confirmation.
    bench.log.log.SetPriorityMask(0xFF);
    bench.log.log.SetFacilityMask(0xFFFFFFFFu);
    bench.log.sink.lines.clear();
    bench.ctrl->SetPowerState(1);
    bench.Run(8000);
    const std::string log = bench.log.sink.Joined();
    const size_t at = log.rfind("PMM::me svs");
    ASSERT_TRUE(bench.ctrl->AcqMgr().IsPowerSave())
        << log.substr(at == std::string::npos ? 0 : at, 400);
    EXPECT_NE(log.find("PMM::me +LpEntry +SV("), std::string::npos);
    const size_t from = bench.pe.sets.size();
    bench.Run(10000);
    ASSERT_TRUE(bench.ctrl->AcqMgr().IsPowerSave());
    ASSERT_GT(bench.pe.sets.size(), from + 8);
    for (size_t k = from + 2; k < bench.pe.sets.size(); ++k) {
        const TpMeas& set = bench.pe.sets[k];
        EXPECT_EQ(set.Header(TP_MEAS_HDR_SLEEP), 1000 - onMs) << set.timeLms;
        int measured = 0;
        for (int i = 0; i < set.Count(); ++i)
            measured += set.sv[i].IsUsable() ? 1 : 0;
        EXPECT_EQ(measured, 7) << set.timeLms;
    }
}
