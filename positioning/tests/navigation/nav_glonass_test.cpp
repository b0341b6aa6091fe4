// GLONASS almanac strings through the position engine: a whole engine with the navigation maker
// installed takes a superframe of the simulated chip's strings (as the GLONASS frame manager
// hands them over: 85 bits behind the idle bit, time of day from string 1, the chip's count)
// through TpPosEng::SetGlonassString. The almanac manager must end with the slots of the
// simulated satellites, on their channels, and their almanac positions must follow the
// simulator's orbits (circular, 25510 km, 64.8 degrees, earth-fixed node given at the start).
// The same from the strings the measurement engine decodes while tracking the simulated chip's
// GLONASS satellites, given to the navigation parts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AlmMgr.h"
#include "TpMeAidRecords.h"
#include "TpPeEphRecord.h"
#include "TpPosEng.h"
#include "nav_engine.h"
#include "tpchip_nav.h"
#include "track_sim_bench.h"

namespace {

constexpr uint32_t kWeek = 2400;
constexpr double kStartTowS = 345600.0 + 3 * 3600.0; // Thursday 03:00 GPS time
constexpr uint32_t kLms0 = 2000000;

// An engine with GPS time (and GPS - UTC) at the sky's start, and its almanac manager.
struct Engine : NavEngine {
    AlmMgr* alm = nullptr;
    Engine() : NavEngine(kLms0, kWeek, static_cast<uint32_t>(kStartTowS * 1000.0))
    {
        if (asst == nullptr)
            return;
        EXPECT_TRUE(pe->GetTimeMgr()->updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel));
        alm = &asst->Alm();
    }
};

// The block the frame manager hands over for a string sent at GPS second gpsS of the week.
TpMeGlonassStringBlock BlockOf(const TpChipGlonassString& s, int k, int64_t gpsS)
{
    TpMeGlonassStringBlock b;
    b.svId = static_cast<uint16_t>(59 + k);
    b.frequency = static_cast<int8_t>(k);
    b.flags = 1;
    b.timeOfDay = static_cast<uint32_t>((gpsS + 10800 - 18) % 86400 * 1000);
    b.refCount = static_cast<uint16_t>(kLms0 + static_cast<uint32_t>((gpsS - kStartTowS) * 1000.0));
    for (int n = 85; n >= 1; --n) {
        const int at = 85 - n;
        if (TpChipGlonassStringBit(s, n) != 0)
            b.bits[at / 32] |= 1u << (31 - at % 32);
    }
    return b;
}

// Where the simulator flies satellite sat at GPS second towS of the week (earth-fixed), its
// orbit given at startTowS.
void SimulatedPosition(
    const TpChipGlonassSky::Satellite& sat, double startTowS, double towS, double out[3])
{
    const double a = 25510000.0, incl = 64.8 * M_PI / 180.0;
    const double n = std::sqrt(3.986005e14 / (a * a * a));
    const double u = sat.argLatDeg * M_PI / 180.0 + n * (towS - startTowS);
    const double node = sat.nodeLonDeg * M_PI / 180.0 - 7.2921151467e-5 * (towS - startTowS);
    const double x = a * std::cos(u), y = a * std::sin(u);
    out[0] = x * std::cos(node) - y * std::cos(incl) * std::sin(node);
    out[1] = x * std::sin(node) + y * std::cos(incl) * std::cos(node);
    out[2] = y * std::sin(incl);
}

// How far an almanac position may lie from the simulated orbit at GPS second towS: the
// almanac's node regresses (the earth's flattening), the simulator's does not, so the two part
// by the regression since the almanac's node crossing; 300 m for the almanac's rounding.
double AllowedMiss(const TpPeAlmEntry& e, double towS)
{
    const double a = 25510000.0;
    const double regression = 1.5 * 1.08263e-3 * std::sqrt(3.986005e14 / (a * a * a))
        * std::pow(6378136.0 / a, 2.0) * std::cos(64.8 * M_PI / 180.0);
    return 300.0 + 1.05 * a * regression * std::fabs(towS - e.toa);
}

TEST(NavGlonass, SimulatedChipAlmanacStringsBecomeTheSatellitesAlmanacs)
{
    TpChipGlonassSky sky;
    sky.gpsWeek = kWeek;
    sky.startTowS = kStartTowS;
    sky.satellites = {{2, -20.0, 55.0}, {-4, 10.0, 35.0}, {0, 140.0, 200.0}};
    Engine eng;
    ASSERT_NE(eng.alm, nullptr);
    // A superframe and a frame, from a frame's start: every slot's pair, string 5 in every
    // frame (the pairs before the first one wait for it).
    const auto start = static_cast<int64_t>(kStartTowS);
    const int64_t first = start + (30 - (start + 10800 - 18) % 30) % 30;
    for (int64_t t = first; t < first + 180; t += 2)
        for (const TpChipGlonassSky::Satellite& sat : sky.satellites) {
            const int64_t inFrame = (t + 10800 - 18) % 30;
            const int n = static_cast<int>(inFrame / 2) + 1;
            eng.pe->SetGlonassString(
                BlockOf(TpChipGlonassStringOf(sky, sat.k, n, t - inFrame), sat.k, t));
        }
    std::vector<int> slots;
    for (int slot = 1; slot <= 24; ++slot) {
        TpPeAlmEntry e;
        if (eng.alm->GetAlm(2, static_cast<uint8_t>(slot), &e, false) == 1
            && e.sourceKind == AlmMgr::kSrcNavMsg)
            slots.push_back(slot);
    }
    // The channel plan's first slots of channels -4, 0 and 2.
    EXPECT_EQ(slots, (std::vector<int>{2, 11, 20}));
    for (const TpChipGlonassSky::Satellite& sat : sky.satellites) {
        const auto slot = static_cast<uint8_t>(TpChipGlonassSlotOf(sat.k));
        TpPeAlmEntry e;
        ASSERT_EQ(eng.alm->GetAlm(2, slot, &e, false), 1) << sat.k;
        EXPECT_EQ(e.fcn, sat.k);
        EXPECT_EQ(e.health, 0);
        EXPECT_EQ(e.sourceKind, AlmMgr::kSrcNavMsg);
        ASSERT_EQ(e.week, kWeek & 0xFF);
        for (double hours : {0.0, 1.0, 4.0}) {
            const double tow = kStartTowS + hours * 3600.0;
            const auto lms = static_cast<uint32_t>(kLms0 + hours * 3600000.0);
            eng.pe->GetTimeMgr()->SetCurrentAsicLms(lms);
            TpSatPos p;
            ASSERT_EQ(eng.alm->GetSatPos(2, slot, lms, &p), 1) << sat.k;
            double want[3];
            SimulatedPosition(sat, kStartTowS, tow, want);
            const double miss = std::hypot(p.x - want[0], p.y - want[1], p.z - want[2]);
            EXPECT_LT(miss, AllowedMiss(e, tow)) << "channel " << sat.k << " at +" << hours;
        }
    }
}

// The chip's own strings: two GLONASS satellites (channels 1 and -4, slots 1 and 2) tracked by
// the measurement engine on the simulated chip from 8 s before a superframe, their strings as
// the frame manager hands them over given to the navigation parts: string 1 gives the time of
// day, string 5 the day, strings 6 to 9 the two slots' almanacs, sent by both satellites.
TEST(NavGlonass, AlmanacsFromTheTrackedSatellitesStrings)
{
    TrackSimBench bench(5);
    bench.scenario.revision = 0x2014B1F1;
    const std::vector<TpChipScenario::Glonass> sky = {{1, -20.0, 55.0}, {-4, 10.0, 35.0}};
    bench.scenario.glonass = sky;
    bench.scenario.gpsTowS += 5 * 3600.0 + 10.0;
    ASSERT_EQ(static_cast<int64_t>(bench.scenario.gpsTowS + 10800 - 18 + 8) % 150, 0);
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    std::vector<int> aided = {59 + 1, 59 - 4};
    for (const TpChipSatView& v : bench.chip->VisibleSatellites(bench.scenario.gpsTowS))
        aided.push_back(v.prn);
    bench.Aid(aided);
    bench.Run(26000);

    // GPS time for the almanac positions: chip millisecond kAtLms 100 s after the start.
    TpPeTimeManager time(nullptr, 0);
    constexpr uint32_t kAtLms = 100000;
    time.InitializeWithGpsTime(kAtLms, static_cast<uint16_t>(bench.scenario.gpsWeek),
        static_cast<uint32_t>(std::lround((bench.scenario.gpsTowS + 100.0) * 1000.0)), 10);
    EXPECT_TRUE(time.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel));
    TpPeNavEngine nav(&time);
    int fives = 0;
    for (const auto& [atMs, block] : bench.pe.strings) {
        fives += ((block.bits[0] >> 27) & 0xFu) == 5 ? 1 : 0;
        nav.SetGlonassString(block);
    }
    EXPECT_EQ(fives, 2);
    AlmMgr& alm = nav.Orbits().Asst()->Alm();
    for (const TpChipScenario::Glonass& sat : sky) {
        const auto slot = static_cast<uint8_t>(TpChipGlonassSlotOf(sat.k));
        TpPeAlmEntry e;
        ASSERT_EQ(alm.GetAlm(2, slot, &e, false), 1) << "slot " << int(slot);
        EXPECT_EQ(e.sourceKind, AlmMgr::kSrcNavMsg);
        EXPECT_EQ(e.fcn, sat.k);
        time.SetCurrentAsicLms(kAtLms);
        TpSatPos p;
        ASSERT_EQ(alm.GetSatPos(2, slot, kAtLms, &p), 1);
        double want[3];
        SimulatedPosition(sat, bench.scenario.gpsTowS, bench.scenario.gpsTowS + 100.0, want);
        EXPECT_LT(std::hypot(p.x - want[0], p.y - want[1], p.z - want[2]),
            AllowedMiss(e, bench.scenario.gpsTowS + 100.0))
            << "slot " << int(slot);
    }
}

} // namespace
