// The measurement manager behind the measurement aid filter: reports merged per satellite,
// the epoch's measurement set with its drop rules, the cross-correlation threshold, the slot
// eviction, the per-satellite query (carrier phase wrap, epoch count rebuilt from the last
// good sample), the weak-signal permission and the tunnel detector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpMeMeasAidFilter.h"
#include "TpMePeLink.h"
#include "link_fixture.h"
#include "TpMeas.h"

namespace {

struct SetSink : SilentPeLink {
    std::vector<TpMeas> sets;
    void SetSIGMeasuement(const TpMeas& m) override { sets.push_back(m); }
};

struct MsmtFixture : ::testing::Test {
    PublishedLog log{0x01, 0x1};
    SetSink sink;
    TpMeMeasAidFilter filter{&sink, 0, 0};
    TpMeMsmtMgr& mm = filter.MsmtMgr();

    // A live channel report: time, code peak, Doppler and strength.
    static TpMeSigMeas Report(uint8_t sv, uint8_t chan, double timeS, float ss = -135.0f)
    {
        TpMeSigMeas m(sv);
        m.channel = chan;
        m.measTime = timeS;
        m.flags.Set(TP_SIGMEAS_TIME);
        m.codePeak = 0.25e-3f;
        m.codePeakUnc = 1e-7f;
        m.flags.Set(TP_SIGMEAS_PEAK);
        m.dop = 1.5e-6;
        m.dopUnc = 2e-8;
        m.flags.Set(TP_SIGMEAS_DOP);
        m.ss = ss;
        m.flags.Set(TP_SIGMEAS_SS);
        m.acqMode = 6;
        m.acqSnr = 20.0f;
        return m;
    }
    void Epoch(uint32_t targetMs, float minStrength = -163.0f)
    {
        filter.MsmtsComplete(targetMs, true, false, false, false, minStrength);
    }
    const TpMeasSv* Find(const TpMeas& set, uint16_t sv)
    {
        for (int i = 0; i < set.Count(); ++i)
            if (set.sv[i].svId == sv)
                return &set.sv[i];
        return nullptr;
    }
};

TEST_F(MsmtFixture, ReportsOfAnEpochBecomeOneSetHandedOverOnce)
{
    filter.SetDSPMeas(Report(7, 1, 99.9));
    filter.SetDSPMeas(Report(12, 2, 99.95));
    Epoch(100000);
    ASSERT_EQ(sink.sets.size(), 1u);
    const TpMeas& set = sink.sets[0];
    EXPECT_EQ(set.timeLms, 100000u);
    ASSERT_EQ(set.Count(), 2);
    const TpMeasSv* a = Find(set, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->channel, 1);
    EXPECT_TRUE(a->IsUsable());
    EXPECT_TRUE(a->flags.IsSet(TP_MEAS_SS));
    EXPECT_DOUBLE_EQ(a->dop, 1.5e-6);
    EXPECT_FLOAT_EQ(a->ss, -135.0f);
    // The code-peak uncertainty grows with the Doppler uncertainty over the 100 ms carried.
    EXPECT_NEAR(a->rstBiasErr, 1e-7 + 0.09975 * 2e-8, 1e-12);
    // Nothing new and the same target: no second set.
    Epoch(100000);
    EXPECT_EQ(sink.sets.size(), 1u);
    // A new epoch without reports: an empty set with its time.
    Epoch(101000);
    ASSERT_EQ(sink.sets.size(), 2u);
    EXPECT_EQ(sink.sets[1].Count(), 0);
    EXPECT_EQ(sink.sets[1].timeLms, 101000u);
}

TEST_F(MsmtFixture, DropRulesOfTheSet)
{
    // Two satellites on one channel: the higher id is dropped.
    filter.SetDSPMeas(Report(3, 4, 99.9));
    filter.SetDSPMeas(Report(9, 4, 99.9));
    // A group measurement carried further than the report interval is dropped.
    TpMeSigMeas grp = Report(20, 5, 97.5);
    grp.groupFlag = 1;
    filter.SetDSPMeas(grp);
    Epoch(100000);
    ASSERT_EQ(sink.sets.size(), 1u);
    EXPECT_NE(Find(sink.sets[0], 3), nullptr);
    EXPECT_EQ(Find(sink.sets[0], 9), nullptr);
    EXPECT_EQ(Find(sink.sets[0], 20), nullptr);
}

TEST_F(MsmtFixture, WeakEpochKeepsRecordsWithoutTheirCodePeak)
{
    filter.SetDSPMeas(Report(3, 1, 99.9, -150.0f));
    filter.SetDSPMeas(Report(4, 2, 99.9, -152.0f));
    Epoch(100000, -140.0f);
    ASSERT_EQ(sink.sets.size(), 1u);
    ASSERT_EQ(sink.sets[0].Count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(sink.sets[0].sv[i].IsUsable());
}

TEST_F(MsmtFixture, CrossCorrelationThresholdFollowsTheStrongestRecentEpoch)
{
    const float history[5] = {-130.0f, -140.0f, -150.0f, -160.0f, -170.0f};
    mm.SetHistory(history);
    EXPECT_FLOAT_EQ(mm.GetXcorrThreshold(), -150.0f);
    const float strong[5] = {-150.0f, -110.0f, -150.0f, -160.0f, -170.0f};
    mm.SetHistory(strong);
    EXPECT_FLOAT_EQ(mm.GetXcorrThreshold(), -140.0f) << "a maximum above -124 counts as -120";
    // A report 30 dB below the strongest is a cross-correlation suspect.
    filter.SetDSPMeas(Report(5, 1, 99.9, -145.0f));
    EXPECT_TRUE(mm.GetSlotSigMeas(5)->flags.IsSet(TP_SIGMEAS_XCOR));
    filter.SetDSPMeas(Report(6, 2, 99.9, -135.0f));
    EXPECT_FALSE(mm.GetSlotSigMeas(6)->flags.IsSet(TP_SIGMEAS_XCOR));
}

TEST_F(MsmtFixture, TwentyFifthSatelliteEvictsTheOldest)
{
    for (uint8_t sv = 1; sv <= 24; ++sv)
        filter.SetDSPMeas(Report(sv, static_cast<uint8_t>(sv % 18), 100.0 + (sv == 9 ? -5 : sv)));
    filter.SetDSPMeas(Report(30, 1, 130.0));
    EXPECT_EQ(mm.GetSlotSigMeas(9), nullptr) << "satellite 9 had the oldest measurement";
    EXPECT_NE(mm.GetSlotSigMeas(30), nullptr);
    EXPECT_FALSE(mm.DspMeasSet().IsSet(9));
}

TEST_F(MsmtFixture, QueryWrapsCarrierPhaseAndRebuildsEpochCounts)
{
    TpMeSigMeas m = Report(8, 1, 50.0);
    m.cph = 300000.0;
    m.cphUnc = 0.01f;
    m.flags.Set(TP_SIGMEAS_CPH);
    filter.SetDSPMeas(m);
    const TpMeasSv& r = mm.GetSigMeas(8, 50000.25, false, false, false, false);
    EXPECT_TRUE(r.flags.IsSet(TP_MEAS_ADR));
    EXPECT_NEAR(r.cph, 224288.0, 1e-6) << "negated, then wrapped";
    m.flags.Reset(TP_SIGMEAS_CPH);
    filter.SetDSPMeas(m);
    const TpMeasSv& r2 = mm.GetSigMeas(8, 50000.25, false, false, false, false);
    EXPECT_TRUE(r2.flags.IsSet(TP_MEAS_CSP));
    EXPECT_NEAR(r2.cph, 0.0, 1e-3) << "without a valid phase the stored phase is cleared";

    // A last good sample with zero Doppler and uncertainty, then reports without epoch count.
    for (double after : {200.0, 250.0}) {
        TpMeSigMeas good = Report(10, 2, 1000.0);
        good.dop = 0.0;
        good.dopUnc = 0.0;
        good.epochCount = 5000;
        good.flags.Set(TP_SIGMEAS_EPOCH);
        filter.SetDSPMeas(good);
        TpMeSigMeas later = Report(10, 2, 1000.0 + after);
        later.flags.Reset(TP_SIGMEAS_DOP);
        filter.SetDSPMeas(later);
        const double target = (1000.0 + after) * 1000.0;
        const TpMeasSv& q = mm.GetSigMeas(10, target, false, false, true, false);
        // 200 s: uncertainty 200 x (200 x 6e-10 + 2e-6) = 4.24e-4 s; 250 s: 5.375e-4 s.
        EXPECT_EQ(q.flags.IsSet(TP_MEAS_EP), after == 200.0) << after;
        EXPECT_NEAR(q.epochCount, 5000 + after * 1000.0, 1.0) << after;
    }
}

// A measurement queried far from its time: the propagation in ms saturates as the phone
// converts it, so an ancient or far-future measurement never passes for a fresh one.
TEST_F(MsmtFixture, PropagationOverHugeTimesSaturates)
{
    struct Case {
        double targetMs;
        int32_t propagationMs;
    } cases[] = {
        {50000.0 + 3e9, INT32_MAX},
        {50000.0 + 1e300, INT32_MAX},
        {50000.0 - 3e9, INT32_MIN},
    };
    for (const Case& c : cases) {
        filter.SetDSPMeas(Report(8, 1, 50.0));
        const TpMeasSv& r = mm.GetSigMeas(8, c.targetMs, false, false, false, false);
        EXPECT_EQ(r.propagationMs, c.propagationMs) << c.targetMs;
        EXPECT_TRUE(r.flags.IsSet(TP_MEAS_DLY)) << c.targetMs;
    }
    // The latest measurement time in ms saturates the same way.
    mm.SetClkMeas(0, 1e7, 0, 0);
    EXPECT_EQ(mm.GetLatestMeasTimeMs(), 0xFFFFFFFFu);
}

TEST_F(MsmtFixture, TunnelDetectorRisesOnAGapAndFallsAtTheFifthSet)
{
    filter.SetDSPMeas(Report(3, 1, 99.9));
    Epoch(100000);
    EXPECT_FALSE(filter.IsInTunnel());
    Epoch(114000);
    EXPECT_FALSE(filter.IsInTunnel()) << "14000 ms after the last usable set";
    Epoch(114001);
    EXPECT_TRUE(filter.IsInTunnel());
    uint32_t t = 115000;
    for (int set = 1; set <= 5; ++set, t += 1000) {
        filter.SetDSPMeas(Report(3, 1, t / 1000.0 - 0.1));
        Epoch(t);
        EXPECT_EQ(filter.IsInTunnel(), set < 5) << set;
    }
}

// Each finished set is dumped as signal measurements: the count of usable ones with the set's
// time, then one line per measurement with its strength, Doppler in ppb and the bias split in
// whole seconds, milliseconds, microseconds and nanoseconds.
TEST_F(MsmtFixture, FinishedSetIsDumpedAsSignalMeasurements)
{
    log.log.SetPriorityMask(0xFF);
    log.log.SetFacilityMask((1u << 9) | (1u << 10));
    filter.SetDSPMeas(Report(7, 1, 99.9, -131.0f));
    Epoch(100000);
    ASSERT_EQ(sink.sets.size(), 1u);
    EXPECT_TRUE(log.sink.asserts.empty());
    const std::string all = log.sink.Joined();
    EXPECT_NE(all.find("<iDbgSig><PE> <TIMElms = 100000><NumSigMeas = 1>"), std::string::npos)
        << all;
    const TpMeasSv* a = Find(sink.sets[0], 7);
    ASSERT_NE(a, nullptr);
    // The bias's digits as printed to the nanosecond: seconds.mmm.uuu.nnn.
    char digits[40];
    std::snprintf(digits, sizeof digits, "%.9f", a->rstBias - 5e-10);
    std::string bias(digits);
    const size_t dot = bias.find('.');
    bias = bias.substr(0, dot) + "." + bias.substr(dot + 1, 3) + "." + bias.substr(dot + 4, 3) + "."
        + bias.substr(dot + 7, 3);
    const std::string line7 = "<iDbgSig7><PE> <SS=-131> <DOP(ppb)=1500.000000,err=20.";
    const size_t at = all.find(line7);
    ASSERT_NE(at, std::string::npos) << all;
    const std::string rest = all.substr(at, all.find('\n', at) - at);
    EXPECT_NE(rest.find("<RSTbias(sec)=" + bias + ","), std::string::npos) << rest << " " << bias;
    EXPECT_NE(rest.find("<CPH(m)=" + std::to_string(a->cph).substr(0, 6)), std::string::npos)
        << rest;
    // A phase without an estimate of its error.
    EXPECT_NE(rest.find(",err=9999999.000000> <RSTbias"), std::string::npos) << rest;
    EXPECT_NE(rest.find("<CL|"), std::string::npos) << rest;
    EXPECT_NE(all.find("UnitTest 7 "), std::string::npos);

    // A weak epoch: its records stay without their code peak, and none counts as usable.
    log.sink.lines.clear();
    filter.SetDSPMeas(Report(3, 1, 100.9, -150.0f));
    filter.SetDSPMeas(Report(4, 2, 100.9, -152.0f));
    Epoch(101000, -140.0f);
    const std::string weak = log.sink.Joined();
    EXPECT_NE(weak.find("<TIMElms = 101000><NumSigMeas = 0>"), std::string::npos) << weak;
    for (const char* sv : {"<iDbgSig3><PE> <SS=-150>", "<iDbgSig4><PE> <SS=-152>"}) {
        const size_t at = weak.find(sv);
        ASSERT_NE(at, std::string::npos) << sv << weak;
        EXPECT_NE(weak.find("<cl|", at), std::string::npos) << sv;
    }
}

TEST_F(MsmtFixture, StrengthJumpsOfManySatellitesDisableWeakSignalUse)
{
    for (uint8_t sv = 1; sv <= 20; ++sv)
        filter.SetDSPMeas(Report(sv, static_cast<uint8_t>(sv), 100.9, -130.0f));
    Epoch(101000);
    EXPECT_TRUE(filter.IsVlssEnabled()) << "first set: no previous strengths";
    for (uint8_t sv = 1; sv <= 20; ++sv)
        filter.SetDSPMeas(Report(sv, static_cast<uint8_t>(sv), 101.9, -128.0f));
    Epoch(102000);
    EXPECT_EQ(mm.VlssScore(), 100u);
    EXPECT_FALSE(filter.IsVlssEnabled());
}

TEST_F(MsmtFixture, FreshAcquisitionWithoutAssistanceWindowIsRejected)
{
    TpMeSigMeas fresh = Report(14, 3, 99.9);
    fresh.flags.Set(TP_SIGMEAS_CHECK);
    filter.SetDSPMeas(fresh);
    filter.SetDSPMeas(Report(15, 4, 99.9));
    Epoch(100000);
    ASSERT_EQ(sink.sets.size(), 1u);
    EXPECT_EQ(Find(sink.sets[0], 14), nullptr);
    EXPECT_NE(Find(sink.sets[0], 15), nullptr);
}

TEST_F(MsmtFixture, FreshAcquisitionMustMatchTheAidedCodePhase)
{
    // Satellite 5 aided; the chip clock known to 0.2 us and 4.2 ms behind GPS time, so the
    // code is predicted 75.5 ms into its 20 ms bits: half a millisecond past a code epoch.
    TpMeSatAidSet set;
    for (TpMeSatAid& a : set.aid)
        a.svId = TP_ME_SV_UNUSED;
    set.aid[0].svId = 5;
    set.aid[0].signals.Set(TP_SATAID_USABLE_A);
    set.aid[0].signals.Set(TP_SATAID_USABLE_B);
    set.aid[0].rxTimeOffsetS = 0.0713;
    set.aid[0].doppler = 1.2e-6;
    set.aid[0].dopplerUnc = 1e-9;
    set.refTimeMs = 10000;
    set.gpsTimeS = 345600.0 + 10.0 + 0.0042;
    set.gpsTimeUncS = 0.2e-6;
    filter.SetSatAidSet(set);
    struct Case {
        float peakMs; // measured sub-millisecond code peak
        bool kept;
    };
    const Case cases[] = {{0.515f, true}, {0.485f, true}, {0.530f, false}, {0.300f, false}};
    uint32_t target = 10000;
    for (const Case& c : cases) {
        TpMeSigMeas fresh = Report(5, 3, 10.0);
        fresh.codePeak = c.peakMs * 1e-3f;
        fresh.flags.Set(TP_SIGMEAS_CHECK);
        filter.SetDSPMeas(fresh);
        target += 1000;
        Epoch(target);
        ASSERT_FALSE(sink.sets.empty());
        EXPECT_EQ(Find(sink.sets.back(), 5) != nullptr, c.kept) << c.peakMs;
    }
}

} // namespace

namespace {

struct FrameTimes : TpMeFrameTimeSource {
    int state = 0;
    TpMeTowMeas tow;
    bool todValid = false;
    bool mark = false;
    uint32_t todEpoch = 0;
    uint32_t todMs = 0;
    int GetTowMeas(uint16_t svId, TpMeTowMeas* out) override
    {
        *out = tow;
        out->svId = svId;
        return state;
    }
    bool GetTodMeas(uint16_t, uint32_t* epoch, uint32_t* tod, bool* timeMark) override
    {
        *epoch = todEpoch;
        *tod = todMs;
        *timeMark = mark;
        return todValid;
    }
};

TEST_F(MsmtFixture, TimeOfWeekComesFromFrameDecoding)
{
    FrameTimes frames;
    mm.SetFrameTimeSource(&frames);
    auto query = [&](uint8_t sv) -> const TpMeasSv& {
        TpMeSigMeas m = Report(sv, 3, 50.0);
        m.epochCount = 70000;
        m.flags.Set(TP_SIGMEAS_EPOCH);
        filter.SetDSPMeas(m);
        // At the measurement's own reference time (time plus code peak): nothing propagates.
        return mm.GetSigMeas(
            sv, (50.0 + static_cast<double>(m.codePeak)) * 1000.0, false, false, false, false);
    };
    // Subframe at time of week 0 whose end is 500 ms after the measurement: the previous week.
    frames.tow.subframeEpoch = 70500;
    frames.tow.towS = 0;
    frames.tow.confirmEpoch = 70000 + 5999;
    struct Case {
        int state;
        bool fl, stl;
    };
    for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}}) {
        frames.state = c.state;
        const TpMeasSv& r = query(7);
        EXPECT_EQ(r.flags.IsSet(TP_MEAS_FL), c.fl) << c.state;
        EXPECT_EQ(r.flags.IsSet(TP_MEAS_STL), c.stl) << c.state;
        if (c.state != 0) {
            EXPECT_NEAR(r.rstBias, 604799.5, 1e-6) << c.state;
        }
    }
    frames.tow.confirmEpoch = 70000 + 6000; // confirmed too long ago: not valid system time
    EXPECT_FALSE(query(7).flags.IsSet(TP_MEAS_STL));
    // GLONASS: time of day from the string decoding, 1.5 s after its time mark epoch.
    frames.todValid = true;
    frames.mark = true;
    frames.todEpoch = 68500;
    frames.todMs = 3600000;
    const TpMeasSv& g = query(55);
    EXPECT_TRUE(g.flags.IsSet(TP_MEAS_FL));
    EXPECT_TRUE(g.flags.IsSet(TP_MEAS_STL));
    EXPECT_NEAR(g.rstBias, 3601.5, 1e-6);
    // SBAS gets no time.
    const TpMeasSv& s = query(40);
    EXPECT_FALSE(s.flags.IsSet(TP_MEAS_FL));
    EXPECT_TRUE(log.sink.asserts.empty());
}

} // namespace
