// Fixes from a GPS and GLONASS sky tracked on the simulated chip: the measurement engine tracks
// the chip's GPS and GLONASS satellites in this process, and a whole position engine takes what
// it hands over (GPS subframes with the ionosphere and UTC page, GLONASS strings, measurement
// sets, the sets through a periodic fix request) in the order they came. The GPS satellites' ephemerides and GPS - UTC come from the
// subframes, the GLONASS ephemerides and tau_GPS from the strings, and the GLONASS time from
// both. The same measurements, written as RINEX with the broadcast orbits of both systems, are
// solved by rnx2rtkp (package rtklib); fixes with GLONASS are checked against the receiver and
// against that solution, beside the GPS-only fixes of the same sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "TpPeNavEngine.h"
#include "TpPosEng.h"
#include "TpRequest.h"
#include "nav_engine.h"
#include "nav_sky.h"
#include "navscen.h"
#include "rinex_writer.h"
#include "tpchip_nav.h"
#include "track_sim_bench.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

constexpr double kC = 299792458.0;

// The scenario's start: 10 s before a GPS frame whose subframe 4 is page 18 (frame 17 of the
// week's 25-frame cycles) and 8 s before a GLONASS frame.
constexpr double kStartTowS = 364240.0;
static_assert(static_cast<int64_t>(kStartTowS + 20) / 30 % 25 == 17);
static_assert(static_cast<int64_t>(kStartTowS + 10800 - kTpChipLeapSeconds + 8) % 30 == 0);
// The broadcast ionosphere terms of the scenario (integers) and their values.
constexpr int kAlpha[4] = {12, 8, -64, -64};
constexpr int kBeta[4] = {44, 0, -3, -1};

struct Fix {
    uint32_t lms = 0;
    navtest::Vec3 ecef;
    double h = 0.0, v = 0.0;
    int glonass = 0, gps = 0;
};

// Receiver time of week of a chip millisecond: the receiver's clock starts on GPS time.
double RxTowOf(uint32_t lms) { return kStartTowS + lms / 1000.0; }

// The position engine on the chip's output, with the GLONASS satellites' measurements kept or
// taken out of every set.
std::vector<Fix> EngineFixes(const TrackSimBench& bench, bool withGlonass, int* withUtc)
{
    const uint32_t lms0 = 4000;
    NavEngine ne(lms0, static_cast<uint16_t>(bench.scenario.gpsWeek),
        static_cast<uint32_t>(std::llround(RxTowOf(lms0) * 1000.0)));
    EXPECT_NE(ne.asst, nullptr);
    if (ne.asst == nullptr)
        return {};
    TpPeTimeManager& time = *ne.pe->GetTimeMgr();
    TpPeKF& kf = static_cast<TpPeNavEngine*>(ne.pe->GetNavParts())->Kf();
    const navtest::Vec3 truth
        = navtest::EcefOf(bench.scenario.latDeg, bench.scenario.lonDeg, bench.scenario.altM);
    // What the chip handed over, in the order it came.
    std::multimap<uint32_t, std::function<void()>> events;
    for (const auto& [ms, block] : bench.pe.subframes)
        events.emplace(ms, [&ne, &block = block] { ne.pe->SetSubframe(block); });
    for (const auto& [ms, block] : bench.pe.strings)
        events.emplace(ms, [&ne, &block = block] { ne.pe->SetGlonassString(block); });
    std::vector<Fix> fixes;
    // A periodic fix request takes every set through the engine's own measurement path.
    TpRequest* request = TpRequest::CreatePeriodic(
        1000, 300, 50, [](TpRequest*, int32_t) {}, nullptr, nullptr);
    EXPECT_EQ(ne.api->StartRequest(request), 1);
    for (const TpMeas& set : bench.pe.sets)
        events.emplace(set.timeLms, [&, &set = set] {
            TpMeas m = set;
            if (!withGlonass) {
                int n = 0;
                for (int i = 0; i < set.Count(); ++i)
                    if (set.sv[i].svId < 52 || set.sv[i].svId > 65)
                        m.sv[n++] = set.sv[i];
                for (; n < TpMeas::kMaxSv; ++n)
                    m.sv[n].svId = TP_MEAS_SV_END;
            }
            ne.client.nowMs = m.timeLms;
            ne.pe->SetSIGMeasuement(m);
            const TpPeKfPosition& p = kf.GetPosition();
            if (p.valid == 0 || p.lms != m.timeLms)
                return;
            Fix f;
            f.lms = p.lms;
            f.ecef = navtest::EcefOf(p.lat, p.lon, p.hgt);
            navtest::FixError(p, truth, &f.h, &f.v);
            for (uint32_t id = 1; id <= 70; ++id)
                if (p.used.IsSet(id))
                    (id >= 52 && id <= 65 ? f.glonass : f.gps) += 1;
            fixes.push_back(f);
        });
    for (auto& [ms, run] : events) {
        time.SetCurrentAsicLms(ms);
        run();
    }
    *withUtc = time.State().utcOffsetSet != 0 ? time.State().utcOffsetMs : -1;
    return fixes;
}

// The chip's measurements as RINEX code observations: GPS transmit times of week and GLONASS
// transmit times of day against the receiver's time, only those whose whole time is known.
std::vector<rinex::Epoch> ObservationsOf(const TrackSimBench& bench)
{
    std::vector<rinex::Epoch> epochs;
    const double week = bench.scenario.gpsWeek * 604800.0;
    for (const TpMeas& set : bench.pe.sets) {
        rinex::Epoch e;
        const double tow = RxTowOf(set.timeLms);
        e.gpsS = week + tow;
        for (int i = 0; i < set.Count(); ++i) {
            const TpMeasSv& m = set.sv[i];
            if (!m.IsUsable() || !m.flags.IsSet(TP_MEAS_EP))
                continue;
            const bool glonass = m.svId >= 52 && m.svId <= 65;
            double travel = 0.0;
            if (glonass) {
                const double tod = std::fmod(tow - kTpChipLeapSeconds + 10800.0, 86400.0);
                travel = std::remainder(tod - m.rstBias, 86400.0);
            } else {
                travel = std::remainder(tow - m.rstBias, 604800.0);
            }
            if (travel < 0.060 || travel > 0.095)
                continue;
            rinex::Obs o;
            o.system = glonass ? 'R' : 'G';
            o.number = glonass ? TpChipGlonassSlotOf(m.svId - 59) : m.svId;
            o.pseudorange = travel * kC;
            e.obs.push_back(o);
        }
        if (e.obs.size() >= 4)
            epochs.push_back(e);
    }
    return epochs;
}

TEST(NavGlonass, ChipSkyFixesWithGlonassMatchTheTruthAndRnx2rtkp)
{
    ZJX_REQUIRE_TOOL(rnx2rtkp, "rnx2rtkp", "rtklib");
    TrackSimBench bench(5);
    bench.scenario.revision = 0x2014B1F1;
    bench.scenario.gpsTowS = kStartTowS;
    for (int i = 0; i < 4; ++i) {
        bench.scenario.ionoAlpha[static_cast<size_t>(i)] = static_cast<int8_t>(kAlpha[i]);
        bench.scenario.ionoBeta[static_cast<size_t>(i)] = static_cast<int8_t>(kBeta[i]);
    }
    // The signals cross the ionosphere the broadcast terms describe (and the troposphere).
    bench.scenario.ionoBroadcast = true;
    bench.scenario.glonass = {{1, -20.0, 55.0}, {-4, 10.0, 35.0}, {6, -50.0, 70.0}};
    bench.Start();
    ASSERT_EQ(bench.pe.started, 1);
    std::vector<int> aided;
    for (const TpChipScenario::Glonass& g : bench.scenario.glonass) {
        ASSERT_GT(bench.chip->TruthAtChipMs(59 + g.k, 4000).elevationDeg, 15.0) << g.k;
        aided.push_back(59 + g.k);
    }
    std::vector<int> gpsInView;
    for (const TpChipSatView& v : bench.chip->VisibleSatellites(kStartTowS + 4.0)) {
        aided.push_back(v.prn);
        gpsInView.push_back(v.prn);
    }
    bench.Aid(aided);
    bench.Run(86000);
    ASSERT_EQ(bench.pe.breakdowns, 0);

    // The engine, with and without the GLONASS measurements of the same sets.
    int utcMs = 0;
    const std::vector<Fix> gpsOnly = EngineFixes(bench, false, &utcMs);
    const std::vector<Fix> mixed = EngineFixes(bench, true, &utcMs);
    EXPECT_EQ(utcMs, kTpChipLeapSeconds * 1000) << "GPS - UTC from the chip's page 18";

    // rnx2rtkp on the same observations and the orbits the satellites broadcast.
    zjx::testing::ScratchDir dir;
    const std::string d = dir.path();
    const std::vector<rinex::Epoch> epochs = ObservationsOf(bench);
    ASSERT_GE(epochs.size(), 30u);
    std::vector<rinex::GpsEph> gpsEph;
    for (const int prn : gpsInView) {
        const TpChipLnavOrbit o = bench.chip->LnavOrbit(prn, kStartTowS + 40.0);
        rinex::GpsEph e;
        e.prn = prn;
        e.week = o.week;
        e.toeS = o.toeS;
        e.e = o.e;
        e.sqrtA = o.sqrtA;
        e.i0 = o.inclinationRad;
        e.omega0 = o.omega0Rad;
        e.omega = o.omegaRad;
        e.m0 = o.m0Rad;
        e.omegaDot = o.omegaDotRadS;
        e.iode = o.iodc & 0xFF;
        e.iodc = o.iodc;
        gpsEph.push_back(e);
    }
    // GLONASS: the state at tb of every frame of the run, to the strings' resolution.
    std::vector<rinex::GloEph> gloEph;
    const double week = bench.scenario.gpsWeek * 604800.0;
    for (const TpChipScenario::Glonass& g : bench.scenario.glonass) {
        std::vector<int> tbs;
        for (double t = kStartTowS; t < kStartTowS + 90.0; t += 30.0) {
            const auto gpsS = static_cast<int64_t>(t);
            const int64_t frame = gpsS - (gpsS + 10800 - kTpChipLeapSeconds) % 30;
            const int64_t dayS = (frame + 10800 - kTpChipLeapSeconds) % 86400;
            const int tb = TpChipGlonassTb(dayS);
            if (std::find(tbs.begin(), tbs.end(), tb) != tbs.end())
                continue;
            tbs.push_back(tb);
            rinex::GloEph e;
            e.slot = TpChipGlonassSlotOf(g.k);
            e.k = g.k;
            const double tbOfWeek = static_cast<double>(frame - dayS) + tb * 900.0;
            e.tbGpsS = week + tbOfWeek;
            e.frameGpsS = week + static_cast<double>(frame);
            double pos[3], vel[3];
            ASSERT_TRUE(TpChipGlonassState(bench.chip->GlonassSky(), g.k, tbOfWeek, pos, vel));
            for (int i = 0; i < 3; ++i) {
                e.pos[i] = std::round(pos[i] / 1000.0 * 2048.0) / 2048.0;
                e.vel[i] = std::round(vel[i] / 1000.0 * 1048576.0) / 1048576.0;
            }
            gloEph.push_back(e);
        }
    }
    const double alpha[4] = {kAlpha[0] * std::ldexp(1.0, -30), kAlpha[1] * std::ldexp(1.0, -27),
        kAlpha[2] * std::ldexp(1.0, -24), kAlpha[3] * std::ldexp(1.0, -24)};
    const double beta[4] = {kBeta[0] * std::ldexp(1.0, 11), kBeta[1] * std::ldexp(1.0, 14),
        kBeta[2] * std::ldexp(1.0, 16), kBeta[3] * std::ldexp(1.0, 16)};
    const navtest::Vec3 truth
        = navtest::EcefOf(bench.scenario.latDeg, bench.scenario.lonDeg, bench.scenario.altM);
    const double approx[3] = {truth.x, truth.y, truth.z};
    ASSERT_TRUE(rinex::WriteObs(d + "/obs.rnx", epochs, gloEph, approx));
    ASSERT_TRUE(rinex::WriteNav(d + "/nav.rnx", gpsEph, gloEph, alpha, beta, kTpChipLeapSeconds));
    // rnx2rtkp twice: with the broadcast ionosphere and its troposphere model, as the engine
    // corrects its ranges, it must land on the receiver (the chip's signals cross the
    // atmosphere those models describe), which checks what was written and the chip's
    // atmosphere, and it is the engine's reference; without the models it sits high (the delays
    // every range carries grow towards the horizon).
    auto solve = [&](const char* name, bool atmosphere) {
        const std::string conf = d + "/" + name + ".conf", out = d + "/" + name + ".pos";
        EXPECT_TRUE(rinex::WriteConf(conf, 5.0, atmosphere));
        const std::string cmd = rnx2rtkp + " -k " + conf + " -p 0 -o " + out + " " + d + "/obs.rnx "
            + d + "/nav.rnx 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return navscen::LoadRefFixes(out);
    };
    const std::vector<navscen::RefFix> bare = solve("bare", false);
    const std::vector<navscen::RefFix> ref = solve("models", true);
    ASSERT_GE(bare.size(), 30u);
    ASSERT_GE(ref.size(), 30u);
    const TpLla truthLla = navtest::ExactLla(truth);
    // Horizontal and vertical offsets of an earth-fixed point from a geodetic one.
    auto offset = [](const TpLla& from, const navtest::Vec3& to, double* h, double* v) {
        TpNed n;
        TpGeoDelta(n, navtest::ExactLla(to), from, true);
        *h = std::hypot(n.n, n.e);
        *v = std::fabs(n.d);
    };
    double modelsH = 0.0, modelsV = 0.0, bareHigh = 1e9;
    for (const navscen::RefFix& r : ref) {
        EXPECT_GE(r.sats, 7) << "rnx2rtkp solved without GLONASS at " << r.tow;
        double h, v;
        offset(truthLla, {r.pos[0], r.pos[1], r.pos[2]}, &h, &v);
        modelsH = std::max(modelsH, h);
        modelsV = std::max(modelsV, v);
    }
    for (const navscen::RefFix& r : bare)
        bareHigh = std::min(
            bareHigh, navtest::ExactLla({r.pos[0], r.pos[1], r.pos[2]}).hgt - truthLla.hgt);

    // The engine's fixes from 60 s on (every ephemeris in) against the truth and against
    // rnx2rtkp with the models at the same receiver time.
    struct Summary {
        size_t fixes = 0, compared = 0;
        uint32_t firstLms = 0, firstGlonassLms = 0;
        double worstH = 0.0, worstV = 0.0, refH = 0.0, refV = 0.0;
        int glonass = 0;
    };
    auto summarise = [&](const std::vector<Fix>& fixes) {
        Summary s;
        for (const Fix& f : fixes) {
            if (s.firstLms == 0)
                s.firstLms = f.lms;
            if (s.firstGlonassLms == 0 && f.glonass > 0)
                s.firstGlonassLms = f.lms;
            if (f.lms < 60000)
                continue;
            ++s.fixes;
            s.worstH = std::max(s.worstH, f.h);
            s.worstV = std::max(s.worstV, f.v);
            s.glonass = std::max(s.glonass, f.glonass);
            for (const navscen::RefFix& r : ref)
                if (std::fabs(r.tow - RxTowOf(f.lms)) < 0.01) {
                    ++s.compared;
                    double h, v;
                    offset(navtest::ExactLla(f.ecef), {r.pos[0], r.pos[1], r.pos[2]}, &h, &v);
                    s.refH = std::max(s.refH, h);
                    s.refV = std::max(s.refV, v);
                }
        }
        return s;
    };
    const Summary g = summarise(gpsOnly), m = summarise(mixed);
    for (const auto& [name, s] : {std::pair{"GPS only", g}, std::pair{"GPS+GLONASS", m}})
        std::printf("%s: first fix at chip %.1f s (with GLONASS %.1f s); from 60 s %zu fixes, "
                    "up to %d GLONASS satellites, worst against the receiver %.2f m horizontal, "
                    "%.2f m vertical; against rnx2rtkp GPS+GLONASS with models %.2f m "
                    "horizontal, %.2f m vertical (%zu epochs)\n",
            name, s.firstLms / 1000.0, s.firstGlonassLms / 1000.0, s.fixes, s.glonass, s.worstH,
            s.worstV, s.refH, s.refV, s.compared);
    std::printf("rnx2rtkp GPS+GLONASS with models: %zu fixes, worst against the receiver "
                "%.2f m horizontal, %.2f m vertical; without models at least %.2f m high\n",
        ref.size(), modelsH, modelsV, bareHigh);
    // Within the chip's tracking noise of the receiver (under a metre most epochs) and what
    // the two atmosphere models differ by.
    EXPECT_LT(modelsH, 3.0);
    EXPECT_LT(modelsV, 8.0);
    EXPECT_GT(bareHigh, 10.0);
    for (const Summary* s : {&g, &m}) {
        EXPECT_GE(s->fixes, 25u);
        EXPECT_GE(s->compared, 25u);
        EXPECT_LT(s->worstH, 5.0);
        // The engine takes its troposphere and the broadcast ionosphere off ranges that carry
        // both.
        EXPECT_LT(s->worstV, 8.0);
        EXPECT_LT(s->refH, 3.0);
        EXPECT_LT(s->refV, 10.0);
    }
    EXPECT_EQ(g.glonass, 0);
    EXPECT_EQ(m.glonass, 3) << "every GLONASS satellite in the fixes";
}

} // namespace
