// GLONASS almanac strings through the position engine: a whole engine with the navigation maker
// installed takes a superframe of the simulated chip's strings (as the GLONASS frame manager
// hands them over: 85 bits behind the idle bit, time of day from string 1, the chip's count)
// through TpPosEng::SetGlonassString. The almanac manager must end with the slots of the
// simulated satellites, on their channels, and their almanac positions must follow the
// simulator's orbits (circular, 25510 km, 64.8 degrees, earth-fixed node given at the start).
// The same from the strings the measurement engine decodes while tracking the simulated chip's
// GLONASS satellites, given to the navigation parts. The ephemeris strings 1..4 through the
// same path: the satellites' positions from their broadcast ephemerides against the scenario's
// start states integrated in the test with the interface document's equations of motion,
// damaged strings refused, the validation limits, NV record 29 and the GLONASS time manager's
// tau_GPS filter and time of day.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "AlmMgr.h"
#include "TpMeAidRecords.h"
#include "TpPeGlnTimeMgr.h"
#include "TpPeMsmtMgr.h"
#include "TpPeNmeaGen.h"
#include "TpPe_FixStatus.h"
#include "TpPeReqBag.h"
#include "TpSettings.h"
#include "TpPeOscModel.h"
#include "TpUtlSlogCodec.h"
#include "TpPeKfSatPosLink.h"
#include "tppe_kf.h"
#include "TpPeNavEngine.h"
#include "TpPeSatPos.h"
#include "glonass_icd_orbit.h"
#include "nav_sky.h"
#include "nv_lines.h"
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
TpMeGlonassStringBlock BlockOf(const TpChipGlonassString& s, int k, int64_t gpsS,
    double startTowS = kStartTowS, uint32_t lms0 = kLms0)
{
    TpMeGlonassStringBlock b;
    b.svId = static_cast<uint16_t>(59 + k);
    b.frequency = static_cast<int8_t>(k);
    b.flags = 1;
    b.timeOfDay = static_cast<uint32_t>((gpsS + 10800 - 18) % 86400 * 1000);
    b.refCount = static_cast<uint16_t>(lms0 + static_cast<uint32_t>((gpsS - startTowS) * 1000.0));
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

// --- Ephemeris strings 1..4 ---

constexpr int64_t kGloFromGps = 10800 - 18;

void SetStringBit(TpChipGlonassString* s, int n, int v)
{
    const int i = 85 - n;
    const auto mask = static_cast<uint8_t>(0x80 >> (i % 8));
    (*s)[i / 8] = static_cast<uint8_t>(v != 0 ? ((*s)[i / 8] | mask) : ((*s)[i / 8] & ~mask));
}

// A field (document bit numbers, hi first) replaced, the check bits made right again.
void PutField(TpChipGlonassString* s, int hi, int width, uint32_t value)
{
    for (int b = 0; b < width; ++b)
        SetStringBit(s, hi - b, static_cast<int>((value >> (width - 1 - b)) & 1u));
    const uint8_t check = TpChipGlonassCheck(*s);
    for (int b = 1; b <= 8; ++b)
        SetStringBit(s, b, (check >> (b - 1)) & 1);
}

// The whole-engine bench: the engine's chip millisecond follows GPS time from kLms0 at
// kStartTowS of week 2410 (2026-03-12, away from the quarter's end and its GLONASS time
// blackout), strings are handed over at the end of their 2 s.
constexpr uint16_t kEphWeek = 2410;
struct EphBench : NavEngine {
    TpChipGlonassSky sky;
    EphBench() : NavEngine(kLms0, kEphWeek, static_cast<uint32_t>(kStartTowS * 1000.0))
    {
        if (asst != nullptr) {
            // GPS - UTC known: the GPS time given again derives the GLONASS time.
            EXPECT_TRUE(pe->GetTimeMgr()->updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel));
            pe->GetTimeMgr()->InitializeWithGpsTime(
                kLms0, kEphWeek, static_cast<uint32_t>(kStartTowS * 1000.0), 10);
            EXPECT_EQ(pe->GetTimeMgr()->State().glnsSet, 1);
        }
        sky.gpsWeek = kEphWeek;
        sky.startTowS = kStartTowS;
        sky.satellites = {{2, -20.0, 55.0}, {-4, 10.0, 35.0}};
    }
    TpPeNavEngine* nav() { return static_cast<TpPeNavEngine*>(pe->GetNavParts()); }
    static uint32_t LmsAt(double gpsS)
    {
        return static_cast<uint32_t>(kLms0 + std::llround((gpsS - kStartTowS) * 1000.0));
    }
    void Give(const TpChipGlonassString& str, int k, int64_t gpsS)
    {
        pe->GetTimeMgr()->SetCurrentAsicLms(LmsAt(static_cast<double>(gpsS + 2)));
        pe->SetGlonassString(BlockOf(str, k, gpsS));
    }
    // Whole frames from the one that starts at GPS second frame0; edit may change each string
    // given (string number, channel) before it goes.
    void Frames(int64_t frame0, int count,
        const std::function<void(int n, int k, TpChipGlonassString*)>& edit = nullptr,
        int lastString = 15)
    {
        for (int64_t f = frame0; f < frame0 + 30 * count; f += 30)
            for (int n = 1; n <= lastString; ++n)
                for (const TpChipGlonassSky::Satellite& sat : sky.satellites) {
                    TpChipGlonassString str = TpChipGlonassStringOf(sky, sat.k, n, f);
                    if (edit)
                        edit(n, sat.k, &str);
                    Give(str, sat.k, f + 2 * (n - 1));
                }
    }
    static int64_t FirstFrame()
    {
        const auto start = static_cast<int64_t>(kStartTowS);
        return start + (30 - (start + kGloFromGps) % 30) % 30;
    }
};

TEST(NavGlonass, EphemerisStringsPutTheSatellitesOnTheirIntegratedOrbits)
{
    EphBench b;
    ASSERT_NE(b.asst, nullptr);
    const int64_t f0 = EphBench::FirstFrame(); // Moscow 06:00:00, tb 06:15
    b.Frames(f0, 3);
    TpPeGlnsEphMgr& eph = b.asst->GlnsEph();
    for (const TpChipGlonassSky::Satellite& sat : b.sky.satellites) {
        const auto id = static_cast<uint16_t>(59 + sat.k);
        SCOPED_TRACE(testing::Message() << "channel " << sat.k);
        EXPECT_TRUE(eph.HasEph(id));
        EXPECT_TRUE(eph.VerifiedSet().IsSet(id));
        // The slot the strings name is the engine's slot of the channel now.
        int32_t gnss = 0;
        uint8_t slot = 0;
        ASSERT_TRUE(TpSvIdToGnss(id, &gnss, &slot));
        EXPECT_EQ(slot, TpChipGlonassSlotOf(sat.k));
        EXPECT_EQ(TpGnssToSvId(2, slot), id);
        // Positions over the set's half hour, against the scenario integrated here.
        const double tbGps = static_cast<double>(f0) + 900.0;
        const glonass_icd::State start = glonass_icd::ScenarioStart(sat.nodeLonDeg, sat.argLatDeg);
        for (const double dt : {-899.0, -300.0, 0.0, 450.0, 899.0}) {
            const double t = tbGps + dt;
            const uint32_t lms = EphBench::LmsAt(t);
            b.pe->GetTimeMgr()->SetCurrentAsicLms(lms);
            TpUtlSet mask;
            mask.Set(TP_SATPOS_SRC_EPH);
            const double transit = 0.0;
            TpSatPos p;
            ASSERT_EQ(
                b.nav()->Orbits().SatPos()->GetSatPosBySvId(id, lms, &transit, mask, &p, true), 1)
                << "at tb " << dt;
            EXPECT_EQ(p.sourceKind, 1);
            const glonass_icd::State want = glonass_icd::Integrate(start, t - kStartTowS);
            EXPECT_LT(
                std::hypot(p.x - want.r[0] * 1000, p.y - want.r[1] * 1000, p.z - want.r[2] * 1000),
                1.5)
                << "at tb " << dt;
            EXPECT_LT(std::hypot(p.vx - want.v[0] * 1000, p.vy - want.v[1] * 1000,
                          p.vz - want.v[2] * 1000),
                0.005)
                << "at tb " << dt;
            EXPECT_NEAR(p.clkBias, 0.0, 1e-12);
        }
        // More than 30 minutes from tb the set is gone, and the channel with it.
        const uint32_t late = EphBench::LmsAt(tbGps + 1801.0);
        b.pe->GetTimeMgr()->SetCurrentAsicLms(late);
        TpPeGlnsEph e;
        EXPECT_FALSE(eph.GetEph(id, &e, late));
        EXPECT_FALSE(eph.ValidSet().IsSet(id));
    }
}

// The filter's issue numbers of a GLONASS channel (what the aiding list compares to see a new
// ephemeris): 1 and 1 while its decoded ephemeris has a P1 interval, -1 and -1 with P1 = 0
// though the ephemeris is there; none once it has aged past 30 minutes from tb.
TEST(NavGlonass, EphemerisIssueNumbersFollowTheDecodedEphemeris)
{
    const int64_t f0 = EphBench::FirstFrame();
    const double tbGps = static_cast<double>(f0) + 900.0;
    for (const uint32_t p1 : {1u, 0u}) {
        SCOPED_TRACE(testing::Message() << "P1 " << p1);
        EphBench b;
        ASSERT_NE(b.asst, nullptr);
        b.Frames(f0, 3, [p1](int n, int, TpChipGlonassString* s) {
            if (n == 1)
                PutField(s, 78, 2, p1);
        });
        TpPeKF& kf = b.nav()->Kf();
        const uint32_t lms = EphBench::LmsAt(tbGps);
        b.pe->GetTimeMgr()->SetCurrentAsicLms(lms);
        for (const TpChipGlonassSky::Satellite& sat : b.sky.satellites) {
            const auto id = static_cast<uint16_t>(59 + sat.k);
            int32_t first = 0;
            int32_t second = 0;
            EXPECT_EQ(kf.GetEphIssue(id, lms, &first, &second), 1) << id;
            EXPECT_EQ(first, p1 != 0 ? 1 : -1) << id;
            EXPECT_EQ(second, p1 != 0 ? 1 : -1) << id;
        }
        // A channel without strings, and one past its ephemeris' age.
        int32_t first = 0;
        int32_t second = 0;
        EXPECT_EQ(kf.GetEphIssue(59, lms, &first, &second), 0);
        EXPECT_EQ(first, -1);
        EXPECT_EQ(second, -1);
        const uint32_t late = EphBench::LmsAt(tbGps + 1801.0);
        b.pe->GetTimeMgr()->SetCurrentAsicLms(late);
        first = second = 0;
        EXPECT_EQ(kf.GetEphIssue(61, late, &first, &second), 0);
        EXPECT_EQ(first, -1);
        EXPECT_EQ(second, -1);
    }
}

// The required assistance lists the GLONASS broadcast ephemerides by slot with their age from
// tb, and no longer needs those slots.
TEST(NavGlonass, RequiredAssistanceListsTheGlonassEphemerides)
{
    EphBench b;
    ASSERT_NE(b.asst, nullptr);
    const int64_t f0 = EphBench::FirstFrame();
    b.Frames(f0, 3);
    // Two minutes into the half hour (the broadcast slots still recent): tb 13 minutes ahead.
    b.pe->GetTimeMgr()->SetCurrentAsicLms(EphBench::LmsAt(static_cast<double>(f0) + 120.0));
    TpPeRqdAsst r;
    b.asst->GetRequiredAsst(&r);
    std::vector<int> slots;
    for (int i = 0; i < r.list[0].count; ++i) {
        const TpPeAidEntry& e = r.list[0].entry[i];
        if (e.gnss != TP_GNSS_GLNS)
            continue;
        slots.push_back(e.sv);
        EXPECT_EQ(e.expiresS, 1800 + 780);
        EXPECT_EQ(e.ageS, 1800 - 780);
    }
    const std::vector<int> want = {TpChipGlonassSlotOf(-4), TpChipGlonassSlotOf(2)};
    EXPECT_EQ(slots, want);
    for (int slot : want)
        EXPECT_EQ(r.needGlns & (1u << (slot - 1)), 0u) << "slot " << slot;
    EXPECT_NE(r.needGlns & (1u << 4), 0u) << "slot 5 has no ephemeris";
    // The same sets by source, and the accuracy code F_T 0 of the strings: 1 m.
    TpUtlSet bcast, asst, pqy;
    const TpUtlSet all = b.asst->GlnsEph().GetEphSetsBySource(&bcast, &asst, &pqy);
    EXPECT_TRUE(bcast.IsSet(61) && bcast.IsSet(55));
    EXPECT_TRUE(all.IsSet(61) && all.IsSet(55));
    EXPECT_FALSE(pqy.Any());
    float metres = 0.0f;
    ASSERT_TRUE(b.asst->GlnsEph().GetAccuracy(61, b.pe->GetTimeMgr()->GetCurrentLms(), &metres));
    EXPECT_EQ(metres, 1.0f);
}

// A decode that fails by age empties only its channel within the quarter; one asked for in the
// next calendar quarter (2026-03-12 to April) empties every channel, a leap second may lie
// between.
TEST(NavGlonass, ADecodeInTheNextQuarterEmptiesEveryChannel)
{
    for (const double days : {1.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << days << " days on");
        EphBench b;
        ASSERT_NE(b.asst, nullptr);
        b.Frames(EphBench::FirstFrame(), 3);
        TpPeGlnsEphMgr& eph = b.asst->GlnsEph();
        ASSERT_TRUE(eph.ValidSet().IsSet(55));
        TpPeGlnsEph e;
        EXPECT_FALSE(eph.GetEph(61, &e, EphBench::LmsAt(kStartTowS + days * 86400.0)));
        EXPECT_FALSE(eph.ValidSet().IsSet(61));
        EXPECT_EQ(eph.ValidSet().IsSet(55), days < 10.0);
    }
}

// Once the broadcast slot is no longer recent (string 4 over 150 s old), the channel's recent
// ephemeris names its slot (mapping source 2), and the engine's channel table keeps it.
TEST(NavGlonass, ARecentEphemerisMapsAChannelToItsSlot)
{
    EphBench b;
    ASSERT_NE(b.asst, nullptr);
    const int64_t f0 = EphBench::FirstFrame();
    b.Frames(f0, 3);
    const uint32_t later = EphBench::LmsAt(static_cast<double>(f0) + 400.0);
    b.pe->GetTimeMgr()->SetCurrentAsicLms(later);
    TpPeGlnsSvStatusMgr& status = b.asst->GlnsStatus();
    TpPeGlnsSvStatusMgr::ChannelInfo info;
    status.GetChannelInfo(2, later, &info);
    ASSERT_EQ(info.slot, 0) << "the broadcast slot is no longer recent";
    EXPECT_EQ(status.GetSlotOfChannel(2, later), TpChipGlonassSlotOf(2));
    EXPECT_EQ(status.MappingSource(2), 2);
    b.asst->UpdateGlnsSlotTable(later);
    EXPECT_EQ(TpGetGlnsSlotOfChannel(2), TpChipGlonassSlotOf(2));
}

// Two slots of the almanac share each GLONASS frequency: a measured channel is listed in the
// navigation engine's fix status, and so in the $PTPOR SAT sentence, under the slot its strings
// mapped it to; the almanac's first slot of the frequency stands in only while it has none.
TEST(NavGlonass, AChannelIsListedUnderItsMappedSlot)
{
    Engine e;
    ASSERT_NE(e.asst, nullptr);
    auto* nav = static_cast<TpPeNavEngine*>(e.pe->GetNavParts());
    constexpr int kChannel = -7;
    int count = 0;
    uint8_t slots[2] = {};
    e.alm->GetGlonassSlotsForFcn(kChannel, &count, slots);
    ASSERT_EQ(count, 2) << "the fixture needs a frequency of two slots";
    const struct {
        uint8_t mapped;
        uint8_t listed;
    } cases[] = {{slots[1], slots[1]}, {slots[0], slots[0]}, {0, slots[0]}};
    TpSettings settings;
    TpPeReqBag bag(&settings);
    uint32_t lms = kLms0;
    for (const auto& c : cases) {
        TpSetGlnsSlotOfChannel(kChannel, c.mapped);
        TpMeas meas;
        meas.timeLms = lms += 1000;
        meas.sv[0].svId = static_cast<uint16_t>(59 + kChannel);
        meas.sv[0].ss = -130.0f;
        meas.sv[0].flags.Set(TP_MEAS_CL);
        TpPeMsmtMgr msmt(nullptr, nullptr);
        msmt.CurrentDoppler(meas, 24);
        e.pe->GetTimeMgr()->SetCurrentAsicLms(lms);
        TpPe_FixStatus fix;
        nav->KfSetMsmt(bag, &msmt, &fix);
        ASSERT_EQ(fix.svCount, 1);
        EXPECT_EQ(fix.sv[0].constellation, TP_GNSS_GLONASS);
        EXPECT_EQ(fix.sv[0].number, c.listed) << "mapped " << int{c.mapped};
        char sentence[256];
        TpPeNmeaGen::BuildSat(fix, sentence, sizeof sentence);
        char entry[8];
        snprintf(entry, sizeof entry, ",R%02d,", c.listed);
        EXPECT_EQ(std::string(sentence).rfind(std::string("$PTPOR,1,SAT") + entry, 0), 0u)
            << sentence;
    }
    TpSetGlnsSlotOfChannel(kChannel, 0);
}

TEST(NavGlonass, TheNextHalfHoursSetReplacesAVerifiedOne)
{
    EphBench b;
    ASSERT_NE(b.asst, nullptr);
    const int64_t f0 = EphBench::FirstFrame();
    b.Frames(f0, 3);
    const auto id = static_cast<uint16_t>(61);
    // The frames of 06:30..06:31:30 carry tb 06:45.
    b.Frames(f0 + 1800, 3);
    const uint32_t lms = EphBench::LmsAt(static_cast<double>(f0) + 1800 + 900);
    b.pe->GetTimeMgr()->SetCurrentAsicLms(lms);
    TpPeGlnsEph e;
    ASSERT_TRUE(b.asst->GlnsEph().GetEph(id, &e, lms));
    EXPECT_EQ(e.tb, 27);
    EXPECT_TRUE(b.asst->GlnsEph().VerifiedSet().IsSet(id));
}

TEST(NavGlonass, DamagedEphemerisStringsAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(int n, int k, TpChipGlonassString*)> edit;
    };
    const TpChipGlonassSky sky = EphBench().sky;
    const std::vector<Case> cases = {
        {"a flipped bit the check sums catch",
            [](int n, int, TpChipGlonassString* s) {
                if (n == 3)
                    (*s)[5] ^= 0x10;
            }},
        {"string 3 of the next half hour's set every other frame (mixed frames)",
            [&](int n, int k, TpChipGlonassString* s) {
                static int frame = 0;
                if (n == 3 && (frame++ / 2) % 2 == 0) // two satellites per frame
                    *s = TpChipGlonassStringOf(sky, k, 3, EphBench::FirstFrame() + 1800);
            }},
        {"string 2 sent again in place of string 3",
            [&](int n, int k, TpChipGlonassString* s) {
                if (n == 3)
                    *s = TpChipGlonassStringOf(sky, k, 2, EphBench::FirstFrame());
            }},
        {"an out-of-range z (24001 km)",
            [](int n, int, TpChipGlonassString* s) {
                if (n == 3)
                    PutField(s, 35, 27, 24001u * 2048u);
            }},
        {"tb 96 (past the day)",
            [](int n, int, TpChipGlonassString* s) {
                if (n == 2)
                    PutField(s, 76, 7, 96);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EphBench b;
        ASSERT_NE(b.asst, nullptr);
        b.Frames(EphBench::FirstFrame(), 3, c.edit);
        const uint32_t lms = EphBench::LmsAt(static_cast<double>(EphBench::FirstFrame()) + 900.0);
        b.pe->GetTimeMgr()->SetCurrentAsicLms(lms);
        for (const TpChipGlonassSky::Satellite& sat : b.sky.satellites) {
            const auto id = static_cast<uint16_t>(59 + sat.k);
            EXPECT_FALSE(b.asst->GlnsEph().ValidSet().IsSet(id)) << "channel " << sat.k;
            TpUtlSet mask;
            mask.Set(TP_SATPOS_SRC_EPH);
            const double transit = 0.0;
            TpSatPos p;
            EXPECT_EQ(
                b.nav()->Orbits().SatPos()->GetSatPosBySvId(id, lms, &transit, mask, &p, true), 0);
        }
    }
}

TEST(NavGlonass, ValidationLimitsAndUnhealthySets)
{
    struct Case {
        const char* what;
        int string, hi, width;
        uint32_t value;
        bool valid, healthy;
    };
    const Case cases[] = {
        {"z at its limit, 24000 km", 3, 35, 27, 24000u * 2048u, true, true},
        {"tb 95, 23:45", 2, 76, 7, 95, true, true},
        {"Bn unhealthy with z far out: no limits checked", 2, 80, 3, 4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EphBench b;
        ASSERT_NE(b.asst, nullptr);
        b.Frames(EphBench::FirstFrame(), 3, [&](int n, int, TpChipGlonassString* s) {
            if (n == c.string)
                PutField(s, c.hi, c.width, c.value);
            if (!c.healthy && n == 3)
                PutField(s, 35, 27, 30000u * 2048u);
        });
        EXPECT_EQ(b.asst->GlnsEph().ValidSet().IsSet(61), c.valid);
        EXPECT_EQ(b.asst->GlnsEph().IsUnhealthy(61), !c.healthy);
    }
}

// A set naming a slot the almanac does not expect on its channel is stored but waits for a
// second reception; a second set that differs in a field or two is then taken for a bad
// decode, which deletes the channel's ephemeris.
TEST(NavGlonass, AnUnexpectedSlotWaitsAndASlightlyDifferentSetIsABadDecode)
{
    EphBench b;
    ASSERT_NE(b.asst, nullptr);
    TpPeGlnsEphMgr& eph = b.asst->GlnsEph();
    const int64_t f0 = EphBench::FirstFrame();
    auto slot7 = [](int n, int, TpChipGlonassString* s) {
        if (n == 4)
            PutField(s, 15, 5, 7);
    };
    b.Frames(f0, 2, slot7, 4);
    EXPECT_TRUE(eph.ValidSet().IsSet(61));
    EXPECT_TRUE(eph.VerificationSet().IsSet(61));
    EXPECT_FALSE(eph.HasEph(61)) << "not live before it is verified";
    EXPECT_FALSE(eph.TakeSuspectedBadDecode());
    // The next frame carries x' one unit off (its least significant bit, bit 41).
    b.Frames(
        f0 + 60, 1,
        [&](int n, int k, TpChipGlonassString* s) {
            slot7(n, k, s);
            if (n == 1)
                PutField(s, 41, 1, TpChipGlonassStringBit(*s, 41) ^ 1);
        },
        4);
    EXPECT_FALSE(eph.ValidSet().IsSet(61));
    EXPECT_FALSE(eph.HasEph(61));
    EXPECT_TRUE(eph.TakeSuspectedBadDecode());
    EXPECT_FALSE(eph.TakeSuspectedBadDecode()) << "taken once";
    EXPECT_TRUE(b.asst->TakeDroppedEphFlag());
}

TEST(NavGlonass, EphemerisRecordsComeBackFromTheImage)
{
    // One engine at a time (the engine pools are the process's): the records and the decoded
    // set of the first, then a fresh engine that reads them.
    asst_test::NvLines out;
    asst_test::NvLines one;
    TpPeGlnsEph want;
    uint32_t n4 = 0;
    const uint32_t lms = EphBench::LmsAt(static_cast<double>(EphBench::FirstFrame()) + 900.0);
    {
        EphBench b;
        ASSERT_NE(b.asst, nullptr);
        b.Frames(EphBench::FirstFrame(), 3);
        b.asst->GlnsEph().Serialize(&out);
        ASSERT_EQ(out.records.size(), 2u);
        b.pe->GetTimeMgr()->SetCurrentAsicLms(lms);
        ASSERT_TRUE(b.asst->GlnsEph().GetEph(61, &want, lms));
        // The older record form: nine words, N4 right behind the satellite type (known),
        // no reception time.
        const uint32_t* packed = b.asst->GlnsEph().Packed(2 + 7);
        TpUtlSlogCodec v1;
        v1.StartRecord(29, 1);
        v1.PutS8(2);
        for (int w = 0; w < 8; ++w)
            v1.PutU32(packed[w]);
        n4 = TpPeGlnsEphMgr::GetBits(packed, 264, 5);
        v1.PutU32((packed[8] & 0xFE000000u) | (n4 << 20)); // slot and type, then N4 at 263..267
        v1.WriteRecord(&one);
        ASSERT_EQ(one.records.size(), 1u);
    }
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "version 1" : "version 2");
        EphBench fresh;
        ASSERT_NE(fresh.asst, nullptr);
        fresh.pe->GetTimeMgr()->SetGlnsCorrection(0.0);
        fresh.pe->GetTimeMgr()->SetCurrentAsicLms(lms);
        for (TpUtlSlogCodec& rec : older ? one.records : out.records)
            fresh.asst->DeserializeEph(rec, 0);
        TpPeGlnsEph got;
        ASSERT_TRUE(fresh.asst->GlnsEph().GetEph(61, &got, lms));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(got.pos[i], want.pos[i]);
            EXPECT_EQ(got.vel[i], want.vel[i]);
        }
        EXPECT_EQ(got.tbTowMs, want.tbTowMs);
        EXPECT_EQ(got.slot, want.slot);
        const uint32_t* packed = fresh.asst->GlnsEph().Packed(9);
        EXPECT_EQ(TpPeGlnsEphMgr::GetBits(packed, 264, 5), n4);
        if (older)
            EXPECT_EQ(TpPeGlnsEphMgr::GetBits(packed, 269, 32), 0u) << "no reception time";
        // Restored, not yet verified by a reception.
        EXPECT_FALSE(fresh.asst->GlnsEph().VerifiedSet().IsSet(61));
    }
}

// --- GLONASS time manager ---

TEST(NavGlonass, TauGpsFilterConfirmsNearValuesAndRestartsAfterThreeOutliers)
{
    TpPeTimeManager time(nullptr, 0);
    TpPeGlnTimeMgr m(nullptr, &time);
    m.TauGps(100e-9); // first value: filter starts there, not yet valid
    EXPECT_FALSE(m.TauGpsValid());
    EXPECT_EQ(time.State().correctionSet, 0);
    for (int i = 0; i < 5; ++i)
        m.TauGps(110e-9);
    EXPECT_EQ(m.TauConfidence(), 3);
    EXPECT_TRUE(m.TauGpsValid());
    EXPECT_EQ(time.State().correctionSet, 1);
    EXPECT_NEAR(time.State().glnsCorrection, m.FilteredTauGps(), 5e-9);
    const double settled = m.FilteredTauGps();
    m.TauGps(500e-9);
    m.TauGps(500e-9);
    EXPECT_EQ(m.FilteredTauGps(), settled) << "two outliers only lower the confidence";
    EXPECT_TRUE(m.TauGpsValid());
    m.TauGps(500e-9);
    EXPECT_EQ(m.FilteredTauGps(), 500e-9);
    EXPECT_FALSE(m.TauGpsValid());
}

TEST(NavGlonass, StringsFiveHandTauGpsToTheGpsTimeManager)
{
    EphBench b;
    ASSERT_NE(b.asst, nullptr);
    EXPECT_EQ(b.pe->GetTimeMgr()->State().correctionSet, 0);
    b.Frames(EphBench::FirstFrame(), 1);
    // Two satellites' strings 5 in one frame: the filter's second value makes it valid.
    EXPECT_TRUE(b.pe->GetGlnTimeMgr()->TauGpsValid());
    EXPECT_EQ(b.pe->GetTimeMgr()->State().correctionSet, 1);
    EXPECT_EQ(b.pe->GetTimeMgr()->State().glnsCorrection, 0.0);
}

TEST(NavGlonass, TimeParametersAndTheStateRecord)
{
    TpPeTimeManager time(nullptr, 0);
    TpPeGlnTimeMgr m(nullptr, &time);
    m.SetTimeParams(8, 367, 0, 0x40000000u >> 8, 1);
    EXPECT_TRUE(m.TestFlag(TpPeGlnTimeMgr::kParams, TpPeGlnTimeMgr::kBitParams));
    EXPECT_EQ(time.State().correctionSet, 1);
    EXPECT_DOUBLE_EQ(time.State().glnsCorrection, std::ldexp(1.0, -8));
    EXPECT_EQ(m.LeapNotice(), 1);
    asst_test::NvLines out;
    m.Write(&out);
    ASSERT_EQ(out.records.size(), 1u);
    TpPeGlnTimeMgr back(nullptr, &time);
    ASSERT_TRUE(back.Read(out.records[0]));
    EXPECT_EQ(back.LeapNotice(), 1);
    EXPECT_FALSE(back.IsPresent(TpPeGlnTimeMgr::kParams)) << "a restored time waits for strings";
}

// The GLONASS time manager's time items from strings aligned with the satellites'
// measurements: a measurement set at chip time kMeasLms whose GLONASS satellites have sent
// their time of day; each string starts at a chip time whose low 16 bits it carries.
struct GlnTimeBench : TpPeGlnTimeLinks {
    static constexpr uint32_t kMeasLms = 700000;
    TpPeTimeManager time{nullptr, 0};
    TpPeOscModel osc;
    TpPeMsmtMgr msmt{&time, &osc};
    TpPeGlnTimeMgr mgr{&msmt, &time};
    uint8_t SlotOfChannel(int32_t k, uint32_t) override { return static_cast<uint8_t>(k + 10); }

    GlnTimeBench() { mgr.SetLinks(this); }
    // Satellites (ids) whose measurement at kMeasLms says time of day todMs (received then).
    void Measure(const std::vector<std::pair<uint16_t, uint32_t>>& sats)
    {
        TpMeas m;
        m.Clear();
        m.timeLms = kMeasLms;
        int n = 0;
        for (const auto& [id, todMs] : sats) {
            TpMeasSv& sv = m.sv[n++];
            sv.Init(id);
            sv.flags.Set(TP_MEAS_CL);
            sv.rstBias = todMs / 1000.0;
            sv.rstBiasErr = 1e-8;
        }
        msmt.CurrentDoppler(m, 24);
        time.SetCurrentAsicLms(kMeasLms + 10);
    }
    // String n of satellite id sent from time of day tagMs, received from chip time startLms.
    void Give(uint16_t id, int n, uint32_t tagMs, uint32_t startLms,
        const std::vector<std::tuple<int, int, uint32_t>>& fields)
    {
        TpPeGlnTimeMgr::String s;
        s.svId = id;
        s.fcn = static_cast<int8_t>(id - 59);
        s.number = static_cast<uint8_t>(n);
        s.tagMs = tagMs;
        s.counter = static_cast<uint16_t>(startLms);
        TpPeGlnsEphMgr::PutBits(s.words, 1, 4, static_cast<uint32_t>(n));
        for (const auto& [pos, width, value] : fields)
            TpPeGlnsEphMgr::PutBits(s.words, pos, width, value);
        mgr.SetString(s);
    }
    // String 1 with its tk (hours, minutes, 30-s half) equal to the tag.
    void String1(uint16_t id, uint32_t tagMs, uint32_t startLms)
    {
        const uint32_t s = tagMs / 1000;
        Give(id, 1, tagMs, startLms,
            {{9, 5, s / 3600}, {14, 6, s % 3600 / 60}, {20, 1, s % 60 / 30}});
    }
};

TEST(NavGlonass, TimeOfDayDayAndPeriodFromStringsOfTwoSatellites)
{
    constexpr uint32_t kTod = (12 * 3600 + 30 * 60 + 30) * 1000; // 12:30:30
    GlnTimeBench b;
    // The measurement 1.5 s after the string began: both by time of day and by chip count.
    const uint32_t start = GlnTimeBench::kMeasLms - 1500;
    b.Measure({{61, kTod + 1500}});
    b.String1(61, kTod, start);
    ASSERT_TRUE(b.mgr.IsPresent(TpPeGlnTimeMgr::kTod));
    EXPECT_TRUE(b.mgr.TestFlag(TpPeGlnTimeMgr::kTod, TpPeGlnTimeMgr::kBitOneSat));
    EXPECT_EQ(b.mgr.TodMs(), kTod);
    EXPECT_EQ(b.mgr.Lms(), start - 73);
    EXPECT_EQ(b.mgr.UncertaintyUs(), 12000u);

    // Day of the period: 0 and 1462 refused, 367 taken; then the period: 0 and 32 refused.
    for (uint32_t nt : {0u, 1462u})
        b.Give(61, 4, kTod + 6000, start + 6000, {{59, 11, nt}});
    EXPECT_FALSE(b.mgr.IsPresent(TpPeGlnTimeMgr::kDay));
    b.Give(61, 4, kTod + 6000, start + 6000, {{59, 11, 367}});
    ASSERT_TRUE(b.mgr.IsPresent(TpPeGlnTimeMgr::kDay));
    EXPECT_EQ(b.mgr.Day(), 367);
    for (uint32_t n4 : {0u, 32u})
        b.Give(61, 5, kTod + 8000, start + 8000, {{49, 5, n4}});
    EXPECT_FALSE(b.mgr.IsPresent(TpPeGlnTimeMgr::kYear));
    b.Give(61, 5, kTod + 8000, start + 8000, {{49, 5, 8}, {5, 11, 367}});
    ASSERT_TRUE(b.mgr.IsPresent(TpPeGlnTimeMgr::kYear));
    EXPECT_EQ(b.mgr.Year(), 2024u);
    EXPECT_FALSE(b.mgr.Error());

    // A second satellite's string 30 s later whose time of day is 150 s further on: the error
    // flag, the time left as it was.
    const uint32_t later = start + 30000, offTod = kTod + 30000 + 150000;
    b.Measure({{55, offTod + (GlnTimeBench::kMeasLms - later)}});
    b.String1(55, offTod, later);
    EXPECT_TRUE(b.mgr.Error());
    EXPECT_EQ(b.mgr.TodMs(), kTod);
    // A string whose chip count and time of day disagree with the measurement is not used.
    GlnTimeBench c;
    c.Measure({{61, kTod + 1500}});
    c.String1(61, kTod, GlnTimeBench::kMeasLms - 900);
    EXPECT_FALSE(c.mgr.IsPresent(TpPeGlnTimeMgr::kTod));
    // Nor one of a channel without a slot.
    struct NoSlot : TpPeGlnTimeLinks {
    } none;
    c.mgr.SetLinks(&none);
    c.String1(61, kTod, GlnTimeBench::kMeasLms - 1500);
    EXPECT_FALSE(c.mgr.IsPresent(TpPeGlnTimeMgr::kTod));
}

// Without GPS time, a GLONASS time of one satellite's strings (day 130 of the period 2024,
// 2024-05-09 12:30:30 Moscow time) with tau_GPS confirmed by a second string 5 starts the GPS
// time manager: 09:30:48 GPS, week 2313, 379848 s (worked out apart from the engine), at the
// string's chip time less the 73 ms the signal travels.
TEST(NavGlonass, GlonassStringsStartTheGpsTime)
{
    constexpr uint32_t kTod = (12 * 3600 + 30 * 60 + 30) * 1000;
    GlnTimeBench b;
    ASSERT_FALSE(b.time.IsTimeKnown());
    ASSERT_TRUE(b.time.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel));
    const uint32_t start = GlnTimeBench::kMeasLms - 1500;
    b.Measure({{61, kTod + 1500}});
    b.String1(61, kTod, start);
    b.Give(61, 2, kTod + 2000, start + 2000, {{5, 3, 0}}); // healthy
    b.Give(61, 4, kTod + 6000, start + 6000, {{59, 11, 130}});
    EXPECT_FALSE(b.time.IsTimeKnown());
    for (int i = 0; i < 2; ++i)
        b.Give(61, 5, kTod + 8000, start + 8000, {{49, 5, 8}, {5, 11, 130}});
    ASSERT_TRUE(b.mgr.TauGpsValid());
    ASSERT_TRUE(b.time.IsTimeKnown());
    TpGpsTime g;
    b.time.LmsToGpsTime(start - 73, &g, true);
    EXPECT_EQ(g.week, 2313);
    EXPECT_EQ(g.towMs, 379848000u);
    EXPECT_TRUE(b.mgr.Applied());
    // The assembled time 1.5 s on: the nearer whole second and what is left over.
    int32_t rest = 0;
    uint32_t unc = 0;
    const TpTimeStamp at = b.mgr.TimeAtLms(b.mgr.Lms() + 1500, &rest, &unc);
    const TpLeapSecModel model;
    const TpTimeStamp want
        = TpTimeStamp::FromGlnsCalendar(TpGlnsCalendarTime(2024, 130, kTod / 1000 + 2), &model);
    EXPECT_EQ((at - want).TotalSeconds(), 0);
    EXPECT_EQ(rest, -500);
    EXPECT_EQ(unc, 12000u);
}

TEST(NavGlonass, LeapSecondNoticeOnlyFromTheFifthFrame)
{
    GlnTimeBench b;
    // 00:02:00 is in the superframe's fifth frame (2 min = 4 x 30 s into the 2.5-min
    // superframe), 00:01:00 in the third.
    for (const uint32_t tod : {60000u, 120000u}) {
        b.Measure({{61, tod + 1500}});
        b.Give(61, 14, tod, GlnTimeBench::kMeasLms - 1500, {{26, 2, 1}});
        EXPECT_EQ(b.mgr.IsPresent(TpPeGlnTimeMgr::kLeap), tod == 120000u) << tod;
    }
    EXPECT_EQ(b.mgr.LeapNotice(), 1);
}

// --- Fixes from a GPS and GLONASS sky ---

// The filter on the hand-made GPS sky plus three GLONASS satellites of the simulator's sky: the
// GLONASS measurements computed from the scenario's start states integrated here, their
// positions served by the engine's satellite-position service from the ephemeris strings the
// simulator sends. The fixes land on the truth with GLONASS in them as without.
TEST(NavGlonass, FixesFromAGpsAndGlonassSkyLandOnTheTruth)
{
    const navtest::Vec3 truth = navtest::EcefOf(48.137, 11.575, 520.0);
    const std::vector<TpChipGlonassSky::Satellite> glonass
        = {{2, -20.0, 55.0}, {-4, 10.0, 35.0}, {6, -50.0, 70.0}};
    size_t usedGlonass = 0;
    for (const bool withGlonass : {false, true}) {
        SCOPED_TRACE(withGlonass ? "GPS and GLONASS" : "GPS only");
        navtest::NavRig rig(100, 0, kEphWeek);
        ASSERT_TRUE(rig.time.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel));
        rig.time.InitializeWithGpsTime(navtest::kLms0, kEphWeek, navtest::kTow0Ms, 100);
        TpPeKfSatPosLink service(&rig.time);
        TpPeGlnTimeMgr glnTime(nullptr, &rig.time);
        TpChipGlonassSky sky;
        sky.gpsWeek = kEphWeek;
        sky.startTowS = navtest::kTow0Ms / 1000.0;
        sky.satellites = glonass;
        // Three frames of every satellite's strings, from the first frame after the start.
        const auto start = static_cast<int64_t>(sky.startTowS);
        const int64_t f0 = start + (30 - (start + kGloFromGps) % 30) % 30;
        auto lmsAt = [&](double gpsS) {
            return navtest::kLms0
                + static_cast<uint32_t>(std::llround((gpsS - sky.startTowS) * 1000.0));
        };
        for (int64_t f = f0; f < f0 + 90; f += 30)
            for (int n = 1; n <= 15; ++n)
                for (const TpChipGlonassSky::Satellite& sat : glonass) {
                    const int64_t t = f + 2 * (n - 1);
                    const TpMeGlonassStringBlock blk
                        = BlockOf(TpChipGlonassStringOf(sky, sat.k, n, f), sat.k, t, sky.startTowS,
                            navtest::kLms0);
                    const uint32_t lms = lmsAt(static_cast<double>(t + 2));
                    rig.time.SetCurrentAsicLms(lms);
                    TpPeGlnsString g;
                    g.svId = blk.svId;
                    g.fcn = blk.frequency;
                    g.timeKnown = true;
                    g.timeMs = blk.timeOfDay;
                    g.refMs = blk.refCount;
                    TpPeGlnTimeMgr::String gs;
                    gs.svId = blk.svId;
                    gs.fcn = blk.frequency;
                    gs.number = static_cast<uint8_t>(n);
                    gs.tagMs = blk.timeOfDay;
                    gs.counter = blk.refCount;
                    for (int i = 0; i < 3; ++i)
                        g.words[i] = gs.words[i] = blk.bits[i];
                    if (n <= 5 || n == 14) // the strings the engine gives the time manager
                        glnTime.SetString(gs);
                    service.Asst()->SetGlonassString(g, lms);
                }
        if (withGlonass) {
            rig.sky.glonassSource = &service;
            for (const TpChipGlonassSky::Satellite& sat : glonass) {
                const auto id = static_cast<uint16_t>(59 + sat.k);
                rig.sky.orbits[id] = navtest::Orbit{};
                // The radio's GLONASS path as the filter models it: 9.58 m shorter ranges.
                rig.sky.rangeBias[id] = -9.58;
                const glonass_icd::State s0
                    = glonass_icd::ScenarioStart(sat.nodeLonDeg, sat.argLatDeg);
                rig.sky.truth[id] = [s0](double t, navtest::Vec3* p, navtest::Vec3* v) {
                    const glonass_icd::State s = glonass_icd::Integrate(s0, t);
                    *p = {s.r[0] * 1000, s.r[1] * 1000, s.r[2] * 1000};
                    *v = {s.v[0] * 1000, s.v[1] * 1000, s.v[2] * 1000};
                };
            }
        }
        std::vector<double> h, v;
        for (int k = 0; k < 60; ++k) {
            const uint32_t lms = lmsAt(static_cast<double>(f0) + 100.0 + k);
            rig.time.SetCurrentAsicLms(lms);
            const TpPeKfPosition& p = rig.Epoch(lms, truth, navtest::Vec3{});
            if (k == 0 || p.valid == 0)
                continue;
            double he, ve;
            navtest::FixError(p, truth, &he, &ve);
            if (k >= 20) {
                h.push_back(he);
                v.push_back(ve);
            }
            if (withGlonass && k == 59)
                for (const TpChipGlonassSky::Satellite& sat : glonass)
                    usedGlonass += p.used.IsSet(static_cast<uint32_t>(59 + sat.k)) ? 1 : 0;
        }
        ASSERT_GE(h.size(), 30u);
        std::printf(
            "%s: %zu fixes, last horizontal %.2f m, vertical %.2f m, max horizontal %.2f m\n",
            withGlonass ? "GPS+GLONASS" : "GPS only", h.size(), h.back(), v.back(),
            *std::max_element(h.begin(), h.end()));
        // GLONASS orbits come rounded to 0.5 m and 1 mm/s from the strings.
        EXPECT_LT(*std::max_element(h.begin(), h.end()), withGlonass ? 2.0 : 0.5);
        EXPECT_LT(*std::max_element(v.begin(), v.end()), withGlonass ? 3.0 : 1.5);
    }
    EXPECT_GE(usedGlonass, 2u) << "the GLONASS pseudoranges are in the fix";
}

} // namespace
