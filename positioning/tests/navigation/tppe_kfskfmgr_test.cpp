// The filter's measurement list: scores, probation, capacities, the TP102 line and the epoch
// marks, on the hand-made sky.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpNvMem.h"
#include "nav_sky.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};
const Vec3 kTruth = EcefOf(48.85, 2.35, 60.0);

// A satellite link that only answers the URA index.
struct UraLink : TpPeKfSatLink {
    int ura = 0;
    bool GetSatState(uint16_t, uint32_t, double, TpPeKfSatState*) override { return false; }
    int CheckEph(uint16_t, uint32_t) override { return 0; }
    int GetUraIndex(uint16_t, uint32_t) override { return ura; }
};

// A satellite link with one satellite 20000 km straight above the receiver and, when asked, a
// GLONASS ephemeris accuracy.
struct OverheadLink : TpPeKfSatLink {
    Vec3 at;
    bool withAccuracy = false;
    bool GetSatState(uint16_t, uint32_t, double, TpPeKfSatState* out) override
    {
        const double r = std::sqrt(at.x * at.x + at.y * at.y + at.z * at.z);
        const double k = (r + 20000000.0) / r;
        *out = TpPeKfSatState();
        out->pos[0] = at.x * k;
        out->pos[1] = at.y * k;
        out->pos[2] = at.z * k;
        return true;
    }
    int CheckEph(uint16_t, uint32_t) override { return 0; }
    bool GetGlonassAccuracy(uint16_t, uint32_t, float* metres) override
    {
        *metres = 7.0f;
        return withAccuracy;
    }
};

// One epoch of the given satellites with every signal at ss dBm.
void EpochAt(
    NavRig& rig, uint32_t lms, const std::vector<uint16_t>& ids, float ss, double maskDeg = 5.0)
{
    TpMeas m = rig.sky.Measure(lms, kTruth, kStill, ids, maskDeg);
    for (TpMeasSv& s : m.sv)
        if (s.svId != TP_MEAS_SV_END)
            s.ss = ss;
    rig.msmt.CurrentDoppler(m, 24);
    rig.kf->SetMsmt(nullptr, &rig.msmt);
}

std::vector<uint16_t> Accepted(const NavRig& rig)
{
    std::vector<uint16_t> ids;
    for (uint16_t id = 1; id <= 70; ++id)
        if (rig.kf->GetAcceptedSet().IsSet(id))
            ids.push_back(id);
    return ids;
}

// The log's lines without their time and level prefix.
std::string Text(const FakeLogSink& sink)
{
    std::string all;
    for (const std::string& l : sink.lines)
        all += l.substr(l.find(' ') + 1);
    return all;
}

} // namespace

// A GLONASS pseudorange's variance carries the square of its ephemeris's accuracy beside the
// inter-channel bias term.
TEST(KfPack, GlonassPseudorangeVarianceTakesTheEphemerisAccuracy)
{
    TpPeTimeManager time{nullptr, 0};
    OverheadLink link;
    link.at = kTruth;
    TpPeKF kf(&time, &link);
    kf.SetEpochLms(1000000);
    TpPeKfPrediction p;
    p.lla = TpLla{48.85, 2.35, 60.0};
    p.ecef = TpEcef{kTruth.x, kTruth.y, kTruth.z};
    const TpPeKfZrhOpts opts;
    double variance[2] = {};
    for (int withAccuracy = 0; withAccuracy < 2; ++withAccuracy) {
        link.withAccuracy = withAccuracy != 0;
        TpPeKfMsmt m;
        m.kind = TP_KF_MSMT_PR;
        m.svId = 59; // GLONASS channel 0
        m.sigma = 3.0;
        m.intMs = 70;
        TpMatrix12 H;
        H.Resize(1, 8);
        TpVector12 meas, pred, var;
        meas.SetCount(1);
        pred.SetCount(1);
        var.SetCount(1);
        ASSERT_EQ(kf.ComputePrRow(m, 0, p, 8, opts, H, meas, pred, var, nullptr), 0);
        variance[withAccuracy] = var.v[0];
    }
    EXPECT_NEAR(variance[1] - variance[0], 49.0, 1e-9);
    EXPECT_GE(variance[0], 9.0) << "the measurement's own sigma stays";
}

// Score of a pseudorange: each term against the sum written out from its rule.
TEST(KfPack, PseudorangeScore)
{
    TpPeTimeManager time{nullptr, 0};
    UraLink link;
    TpPeKF kf(&time, &link);
    const uint32_t now = 1000000;
    kf.SetEpochLms(now);
    const TpPeProbationSv prob[] = {{7, now - 5000}, {8, now - 34000}, {9, now - 200000}};
    struct Case {
        const char* name;
        uint16_t svId;
        float ss;
        uint32_t mp; // multipath indicator
        bool noisy;
        int ura;
        double sigma;
        double want;
    } cases[] = {
        {"clean", 3, -130.0f, 2, false, 0, 2.5, 2.5},
        {"URA capped at 9", 3, -130.0f, 2, false, 12, 2.5, 9002.5},
        {"SBAS", 40, -130.0f, 2, false, 0, 2.5, 10002.5},
        {"weak without multipath indicator", 3, -141.0f, 0, false, 0, 2.5, 1000002.5},
        {"weak with multipath indicator", 3, -141.0f, 2, false, 0, 2.5, 2.5},
        {"very weak", 3, -155.0f, 2, false, 0, 2.5, 10000002.5},
        {"noisy", 3, -130.0f, 2, true, 0, 2.5, 1000000002.5},
        {"probation 5 s ago", 7, -130.0f, 2, false, 0, 2.5, 900002.5},
        {"probation 34 s ago", 8, -130.0f, 2, false, 0, 2.5, 700002.5},
        {"probation 200 s ago", 9, -130.0f, 2, false, 0, 2.5, 100002.5},
        {"rounded down to mm", 3, -130.0f, 2, false, 0, 2.0004, 2.0},
        {"rounded up to mm", 3, -130.0f, 2, false, 0, 2.0006, 2.001},
    };
    for (const Case& c : cases) {
        TpMeasSv meas;
        meas.Init(c.svId);
        meas.ss = c.ss;
        meas.refWord = c.mp;
        TpPeSvRecord rec;
        rec.values[3] = c.sigma;
        if (c.noisy)
            rec.set.Set(7);
        link.ura = c.ura;
        EXPECT_NEAR(kf.ScorePr(c.svId, meas, prob, 3, rec), c.want, 1e-6) << c.name;
    }
}

// Pseudoranges (best twelve) and range rates (best eight) share the list; a short list keeps
// what fits.
TEST(KfPack, ListCapacities)
{
    NavRig rig;
    // Every satellite of the sky measured (the mask below the earth), strong signals; a second
    // epoch, so that an update stands behind the range rates' geometry.
    EpochAt(rig, kLms0, {}, -128.0f, -90.0);
    EpochAt(rig, kLms0 + 1000u, {}, -128.0f, -90.0);
    ASSERT_EQ(Accepted(rig).size(), 24u);
    struct Case {
        int capacity, prs, rrs;
    } cases[] = {{24, 12, 8}, {16, 12, 4}, {12, 12, 0}, {10, 10, 0}, {1, 1, 0}};
    for (const Case& c : cases) {
        TpPeKfMsmt list[TpPeKF::kListCapacity];
        int rr = -1;
        const int n = rig.kf->PackSkfMeas(list, c.capacity, &rr);
        int prs = 0;
        int rrs = 0;
        for (int i = 0; i < n; ++i) {
            prs += list[i].kind == TP_KF_MSMT_PR ? 1 : 0;
            rrs += list[i].kind == TP_KF_MSMT_RR ? 1 : 0;
        }
        EXPECT_EQ(prs, c.prs) << c.capacity;
        EXPECT_EQ(rrs, c.rrs) << c.capacity;
        EXPECT_EQ(rr, c.rrs) << c.capacity;
        EXPECT_EQ(n, c.prs + c.rrs) << c.capacity;
    }
}

// Weak signals are packed after strong ones and lose their place when the list is full.
TEST(KfPack, WeakestPseudorangesAreLeftOut)
{
    // Time known to 20 ms only: the filter is not tightly converged and ranks by score.
    NavRig rig(20000);
    TpMeas m = rig.sky.Measure(kLms0, kTruth, kStill, {}, -90.0);
    std::vector<uint16_t> weak;
    for (TpMeasSv& s : m.sv) {
        if (s.svId == TP_MEAS_SV_END)
            continue;
        s.ss = -128.0f;
        if (s.svId % 3 == 0) {
            s.ss = -156.0f;
            weak.push_back(s.svId);
        }
    }
    rig.msmt.CurrentDoppler(m, 24);
    rig.kf->SetMsmt(nullptr, &rig.msmt);
    ASSERT_EQ(weak.size(), 8u);
    TpPeKfMsmt list[TpPeKF::kListCapacity];
    int rr = 0;
    const int n = rig.kf->PackSkfMeas(list, TpPeKF::kListCapacity, &rr);
    int weakPacked = 0;
    for (int i = 0; i < n; ++i) {
        if (list[i].kind != TP_KF_MSMT_PR)
            continue;
        const bool isWeak = list[i].ss < -150.0;
        // The 16 strong ones fill all twelve places.
        EXPECT_FALSE(isWeak) << "place " << i << " sv " << list[i].svId;
        weakPacked += isWeak ? 1 : 0;
    }
    EXPECT_EQ(weakPacked, 0);
    // Range rates too: the eight packed are strong.
    for (int i = 0; i < n; ++i) {
        if (list[i].kind == TP_KF_MSMT_RR) {
            EXPECT_GT(list[i].ss, -150.0) << list[i].svId;
        }
    }
}

// Satellites on probation are left out while more than k candidates remain: k = 6 with more
// than three strong signals and a slow receiver, else 8.
TEST(KfPack, ProbationThinsTheCandidates)
{
    struct Case {
        const char* name;
        float ss;
        double speed;
        uint8_t velValid;
        int probCount;
        int removed;
    } cases[] = {
        {"strong, 5 m/s, three on probation", -125.0f, 5.0, 1, 3, 1},
        {"strong, velocity unknown", -125.0f, 50.0, 0, 3, 1},
        {"strong, 25 m/s", -125.0f, 25.0, 1, 3, 0},
        {"no strong signal", -135.0f, 5.0, 1, 3, 0},
        {"nobody on probation", -125.0f, 5.0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // Time known to 20 ms only: the filter does not converge tightly and ranks by score.
        NavRig rig(20000);
        EpochAt(rig, kLms0, {}, c.ss, -90.0);
        // Seven satellites the first fix did not put on probation itself.
        TpPeProbationSv own[TpPeKF::kProbationEntries];
        const int ownCount = rig.kf->GetProbationSvs(own);
        std::vector<uint16_t> ids;
        for (uint16_t id : Accepted(rig)) {
            bool listed = false;
            for (int i = 0; i < ownCount; ++i)
                listed = listed || own[i].svId == id;
            if (!listed && ids.size() < 7)
                ids.push_back(id);
        }
        ASSERT_EQ(ids.size(), 7u) << c.name;
        EpochAt(rig, kLms0 + 1000, ids, c.ss, -90.0);
        ASSERT_EQ(Accepted(rig).size(), 7u) << c.name;
        rig.kf->State().sol.speed = c.speed;
        rig.kf->State().sol.velValid = c.velValid;
        const uint32_t now = rig.kf->State().epochLms;
        const TpPeProbationSv prob[]
            = {{ids[4], now - 1000}, {ids[1], now - 2000}, {ids[6], now - 25000}};
        TpPeKfMsmt list[12];
        TpUtlSet removed;
        const int n = rig.kf->PackSkfMeas_PR(list, 12, prob, c.probCount, &removed);
        EXPECT_EQ(n, 7 - c.removed) << c.name;
        EXPECT_EQ(static_cast<int>(removed.Count()), c.removed) << c.name;
        // The first of the list goes first.
        if (c.removed == 1) {
            EXPECT_TRUE(removed.IsSet(ids[4])) << c.name;
        }
        // Those on probation that stay are packed last, the more recent one last of all.
        if (c.removed == 1) {
            EXPECT_EQ(list[n - 2].svId, ids[6]) << c.name;
            EXPECT_EQ(list[n - 1].svId, ids[1]) << c.name;
        }
    }
}

// A satellite isolated as faulty goes on probation at this position and is found there again;
// far away or after five minutes it is not.
TEST(KfPack, ProbationHistory)
{
    NavRig rig;
    EpochAt(rig, kLms0, {}, -128.0f);
    const std::vector<uint16_t> ids = Accepted(rig);
    ASSERT_GE(ids.size(), 3u);
    const uint32_t t0 = rig.kf->State().epochLms;
    auto meas = [&](uint16_t id) { return *rig.msmt.GetMeas(id, false); };
    rig.kf->AddProbationEntry(meas(ids[0]), 60.0, t0 - 1000);
    rig.kf->AddProbationEntry(meas(ids[1]), 80.0, t0 - 1000);
    rig.kf->AddProbationEntry(meas(ids[2]), 70.0, t0);
    TpPeProbationSv out[TpPeKF::kProbationEntries];
    ASSERT_EQ(rig.kf->GetProbationSvs(out), 3);
    // Most recent first; equal times by the larger residual.
    EXPECT_EQ(out[0].svId, ids[2]);
    EXPECT_EQ(out[1].svId, ids[1]);
    EXPECT_EQ(out[2].svId, ids[0]);
    EXPECT_EQ(out[3].svId, 0);
    // 200 m away nothing is on probation.
    TpLla far;
    TpGeoOffsetLla(far, rig.kf->State().ref, TpNed{200.0, 0.0, 0.0});
    const TpLla here = rig.kf->State().ref;
    rig.kf->State().ref = far;
    EXPECT_EQ(rig.kf->GetProbationSvs(out), 0);
    rig.kf->State().ref = here;
    // Five minutes later only the newest entry is left.
    rig.kf->SetEpochLms(t0 + 299999u);
    ASSERT_EQ(rig.kf->GetProbationSvs(out), 1);
    EXPECT_EQ(out[0].svId, ids[2]);
    // A satellite the tracking already marks as multipath-settled is not recorded.
    TpMeasSv settled = meas(ids[0]);
    settled.refWord = 2;
    rig.kf->AddProbationEntry(settled, 60.0, t0 + 299999u);
    EXPECT_EQ(rig.kf->GetProbationSvs(out), 1);
}

// The TP102 line: a header with the count, kind names, a continuation before every eighth
// record after the first.
TEST(KfPack, MeasurementListLine)
{
    NavRig rig;
    PublishedLog log;
    const int32_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12};
    std::vector<TpPeKfMsmt> list;
    for (int32_t k : kinds) {
        TpPeKfMsmt m;
        m.kind = k;
        m.svId = static_cast<int16_t>(k + 1);
        m.sigma = 0.3 + k;
        list.push_back(m);
    }
    rig.kf->LogMsmtList(list.data(), 9);
    EXPECT_EQ(Text(log.sink),
        "TP102 {9}  pr[1]=0.3  dt[2]=1.3  rr[3]=2.3  al[4]=3.3  vx[5]=4.3  vy[6]=5.3  dr[7]=6.3"
        "  mt[8]=7.3\nTP102 ...  lt[9]=8.3\n");
    log.sink.lines.clear();
    rig.kf->LogMsmtList(list.data() + 9, 2);
    EXPECT_EQ(Text(log.sink), "TP102 {2}  ln[10]=9.3  ILLEGAL[13]=12.3\n");
}

// Epochs with a signal above -150 dBm are remembered; weaker ones leave the mark alone.
TEST(KfPack, LastStrongEpoch)
{
    NavRig rig;
    EpochAt(rig, kLms0, {}, -140.0f);
    EXPECT_EQ(rig.kf->GetLastStrongLms(), kLms0);
    EpochAt(rig, kLms0 + 1000, {}, -151.0f);
    EXPECT_EQ(rig.kf->GetLastStrongLms(), kLms0);
    EpochAt(rig, kLms0 + 2000, {}, -149.5f);
    EXPECT_EQ(rig.kf->GetLastStrongLms(), kLms0 + 2000);
    // With the built-in almanac ignored every epoch counts as strong.
    TpNvMemParts parts;
    parts.time = &rig.time;
    parts.msmt = &rig.msmt;
    TpNvMem nv(parts);
    rig.kf->SetNvMem(&nv);
    EpochAt(rig, kLms0 + 3000, {}, -151.0f);
    EXPECT_EQ(rig.kf->GetLastStrongLms(), kLms0 + 2000);
    nv.SetDataToIgnore(0x40, false);
    EpochAt(rig, kLms0 + 4000, {}, -151.0f);
    EXPECT_EQ(rig.kf->GetLastStrongLms(), kLms0 + 4000);
    rig.kf->SetNvMem(nullptr);
}

// Full pseudoranges from the transmit times alone: the first satellite gets the nominal travel
// time and every other one its travel-time difference to it, as the geometry gives it. GLONASS
// satellites send GLONASS time of day and GPS satellites GPS time of week: beside GLONASS the
// GPS satellites take part once the time manager knows GPS time and its leap seconds (both
// meet on UTC), and sit out without them.
TEST(KfPack, FullPseudorangesFromTransmitTimes)
{
    const struct {
        const char* name;
        bool glonass, leapKnown;
    } cases[] = {{"GPS", false, false}, {"GPS and GLONASS, leap seconds known", true, true},
        {"GPS and GLONASS, leap seconds unknown", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NavRig rig;
        if (c.leapKnown)
            ASSERT_TRUE(rig.time.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel));
        if (c.glonass) {
            rig.sky.glonassLeapS = 18.0;
            // A GLONASS plane between the GPS planes, the satellites by channel number.
            for (int k = 0; k < 4; ++k) {
                Orbit o;
                o.raan = M_PI / 6.0 + k * 0.35;
                o.u0 = 0.3 + k * 0.9;
                o.radius = 25510000.0;
                o.incl = 64.8 * M_PI / 180.0;
                rig.sky.orbits[static_cast<uint16_t>(52 + 3 * k)] = o;
            }
        }
        TpMeas m = rig.sky.Measure(kLms0, kTruth, kStill, {});
        size_t gps = 0, glonass = 0;
        for (TpMeasSv& s : m.sv)
            if (s.svId != TP_MEAS_SV_END) {
                s.flags.Set(5);
                s.flags.Set(3);
                (s.svId >= 52 ? glonass : gps) += 1;
            }
        ASSERT_GE(gps, 5u);
        ASSERT_EQ(glonass > 0, c.glonass);
        rig.msmt.CurrentDoppler(m, 24);
        rig.kf->SetMsmt(nullptr, &rig.msmt);
        TpPeKfMsmt list[24];
        const int n = rig.kf->PackSkfMeas_FPR(list, 24);
        const double tRx = Sky::GpsOf(kLms0);
        auto travelMs = [&](uint16_t id) {
            Vec3 p, v;
            OrbitState(rig.sky.orbits.at(id), tRx - 0.075, &p, &v);
            return Norm(Sub(p, kTruth)) / kC * 1000.0;
        };
        size_t packedGps = 0, packedGlonass = 0;
        for (int i = 0; i < n; ++i)
            (list[i].svId >= 52 ? packedGlonass : packedGps) += 1;
        EXPECT_EQ(packedGlonass, glonass);
        EXPECT_EQ(packedGps, c.glonass && !c.leapKnown ? 0u : gps);
        ASSERT_GE(n, 2);
        // The lowest satellite's nominal travel time anchors every other one.
        uint16_t ref = 0xFFFF;
        for (int i = 0; i < n; ++i)
            ref = std::min(ref, static_cast<uint16_t>(list[i].svId));
        const double nominal = ref >= 52 ? 73.0 : 77.0;
        for (int i = 0; i < n; ++i) {
            const auto id = static_cast<uint16_t>(list[i].svId);
            EXPECT_NEAR(list[i].intMs - nominal, travelMs(id) - travelMs(ref), 1.0) << id;
        }
    }
}

// A receiver clock that runs off by milliseconds: the filter keeps its clock bias within one
// millisecond of range, moves the whole milliseconds into the receiver time, and the fixes stay
// on the truth (a receive time off by milliseconds would misplace the satellites by metres).
TEST(KfFix, ClockBiasStaysWithinOneMillisecond)
{
    const struct {
        double bias, drift; // s, s/s
    } clocks[] = {{20e-6, -10e-6}, {0.5e-3, 5e-6}, {0.998e-3, 1e-6}};
    for (const auto& c : clocks) {
        NavRig rig;
        rig.sky.rxClockBias = c.bias;
        rig.sky.rxClockDrift = c.drift;
        double worst = 0.0;
        int valid = 0;
        for (int k = 0; k < 300; ++k) {
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
            if (p.valid == 0)
                continue;
            ++valid;
            double he, ve;
            FixError(p, kTruth, &he, &ve);
            worst = he > worst ? he : worst;
            const double bias = rig.kf->State().clkAcc;
            EXPECT_GE(bias, 0.0) << c.drift << " epoch " << k;
            EXPECT_LT(bias, 299792.458) << c.drift << " epoch " << k;
        }
        EXPECT_GE(valid, 298) << c.drift;
        EXPECT_LT(worst, 1.5) << c.drift;
    }
}

// The receiver time of the solution reaches the time manager: its precise time of a chip
// millisecond is the true GPS time (the chip's count less the receiver clock's offset).
TEST(KfFix, SolutionTimeGoesToTheTimeManager)
{
    NavRig rig;
    rig.sky.rxClockBias = 0.4e-3;
    rig.sky.rxClockDrift = 2e-6;
    uint32_t lms = kLms0;
    for (int k = 0; k < 20; ++k, lms += 1000)
        rig.Epoch(lms, kTruth, kStill);
    lms -= 1000;
    ASSERT_EQ(rig.kf->GetPosition().valid, 1);
    TpGpsTime g;
    double fineMs = 0.0;
    double uncS = 0.0;
    rig.time.LmsToPreciseGpsTime(lms, &g, &fineMs, &uncS);
    const double t = Sky::GpsOf(lms);
    const double trueMs = kTow0Ms + (t - (rig.sky.rxClockBias + rig.sky.rxClockDrift * t)) * 1000.0;
    const double gotMs = g.towMs + g.us * 1e-3 + g.ns * 1e-6;
    EXPECT_NEAR(gotMs, trueMs, 2e-5); // 20 ns
    EXPECT_LT(uncS, 1e-6);
}

// A fourth pseudorange after a solution held on three (and the altitude) opens the position
// and clock variances once; losing it and finding it again does not repeat that.
TEST(KfFix, FourthSatelliteOpensTheVariancesOnce)
{
    std::vector<uint16_t> ids;
    {
        NavRig probe;
        probe.Epoch(kLms0, kTruth, kStill);
        ids = Accepted(probe);
    }
    ASSERT_GE(ids.size(), 5u);
    const std::vector<uint16_t> three(ids.begin(), ids.begin() + 3);
    const std::vector<uint16_t> four(ids.begin(), ids.begin() + 4);
    NavRig rig;
    const TpLla t = ExactLla(kTruth);
    rig.kf->SetInitPos(t.lat, t.lon, t.hgt, 30.0f, 1, kLms0);
    rig.kf->SetAltReference(t.lat, t.lon, t.hgt, 5.0f);
    PublishedLog log;
    auto bumps = [&]() {
        int n = 0;
        for (const std::string& l : log.sink.lines)
            n += l.find("Bumped kF.P") != std::string::npos ? 1 : 0;
        return n;
    };
    const std::vector<uint16_t>* plan[] = {&three, &three, &four, &four, &three, &four};
    const int wanted[] = {0, 0, 1, 1, 1, 1};
    for (int k = 0; k < 6; ++k) {
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, *plan[k]);
        EXPECT_EQ(bumps(), wanted[k]) << "epoch " << k;
    }
}

// A dropped ephemeris makes the epoch's least-squares position check the filter: at the
// truth it agrees (the filter runs on); 2.2 km away from where the filter stands it
// disagrees and the filter starts again from the measurements, which put it at the new place.
TEST(KfFix, ADroppedEphemerisChecksTheFilterAgainstLeastSquares)
{
    NavRig rig;
    const TpLla t = ExactLla(kTruth);
    rig.kf->SetInitPos(t.lat, t.lon, t.hgt, 30.0f, 1, kLms0);
    PublishedLog log;
    auto logged = [&](const char* text) {
        for (const std::string& l : log.sink.lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    };
    uint32_t lms = kLms0;
    for (int k = 0; k < 5; ++k, lms += 1000u)
        rig.Epoch(lms, kTruth, kStill);
    ASSERT_NE(rig.kf->GetPosition().valid, 0);
    EXPECT_FALSE(logged("bad eph."));
    rig.sky.ephDropped = true;
    rig.Epoch(lms, kTruth, kStill);
    lms += 1000u;
    EXPECT_TRUE(logged("bad eph. but LS position only differs from KF by"));
    EXPECT_FALSE(logged("Initialize KF."));
    const Vec3 away = EcefOf(48.87, 2.35, 60.0);
    rig.sky.ephDropped = true;
    rig.Epoch(lms, away, kStill);
    lms += 1000u;
    EXPECT_TRUE(logged("bad eph. and LS position disagrees with KF by"));
    for (int k = 0; k < 3; ++k, lms += 1000u)
        rig.Epoch(lms, away, kStill);
    double h = 0, v = 0;
    FixError(rig.kf->GetPosition(), away, &h, &v);
    EXPECT_LT(h, 100.0) << "the filter started again where the measurements are";
}

// Range rates enter only three or more at a time, with a geometry that tells them apart.
TEST(KfPack, RangeRatesNeedThree)
{
    struct Case {
        int precise;
        uint32_t timeUncUs; // 100 us: the filter converges tightly in its first fix
        int packed;
    } cases[] = {
        {1, 100, 0},
        {2, 20000, 0},
        {2, 100, 2}, // a tightly converged filter takes two
        // With a coarse time the geometry of three range rates cannot be told apart from the
        // time error: they stay out; five give a Doppler HDOP.
        {3, 20000, 0},
        {5, 20000, 5},
        {5, 100, 5},
    };
    for (const Case& c : cases) {
        const int precise = c.precise;
        NavRig rig(c.timeUncUs);
        TpMeas m = rig.sky.Measure(kLms0, kTruth, kStill, {});
        int n = 0;
        for (TpMeasSv& s : m.sv)
            if (s.svId != TP_MEAS_SV_END && n++ >= precise)
                s.dopErr = 1e-5; // too coarse to be used
        rig.msmt.CurrentDoppler(m, 24);
        rig.kf->SetMsmt(nullptr, &rig.msmt);
        TpPeKfMsmt list[TpPeKF::kListCapacity];
        int rr = -1;
        rig.kf->PackSkfMeas(list, TpPeKF::kListCapacity, &rr);
        EXPECT_EQ(rig.kf->IsTightlyConverged(), c.timeUncUs == 100) << precise;
        EXPECT_EQ(rr, c.packed) << precise << " " << c.timeUncUs;
    }
}

// While the filter's time error is looser than 100 us, the list starts with a time record:
// the filter's time error, as sigma the time manager's uncertainty.
TEST(KfPack, TimeRecordWhileTheTimeIsLoose)
{
    for (uint32_t uncUs : {10u, 2000000u}) {
        NavRig rig(uncUs);
        rig.Epoch(kLms0, kTruth, kStill);
        rig.kf->State().P.At(7, 7) = uncUs * 1e-6 * uncUs * 1e-6;
        TpPeKfMsmt list[TpPeKF::kListCapacity];
        int rr = 0;
        const int n = rig.kf->PackSkfMeas(list, TpPeKF::kListCapacity, &rr);
        ASSERT_GT(n, 0);
        if (uncUs == 10u) {
            EXPECT_NE(list[0].kind, TP_KF_MSMT_TIME);
            continue;
        }
        EXPECT_EQ(list[0].kind, TP_KF_MSMT_TIME);
        EXPECT_DOUBLE_EQ(list[0].sigma, rig.kf->State().timeUncUs * 1e-6);
        EXPECT_DOUBLE_EQ(list[0].value, rig.kf->State().dtsMs * 0.001);
    }
}
