// The range aid generator: aids from ephemerides at the true receiver position against the
// generator's pseudoranges and Doppler, ageing and expiry, acquisition assistance and the
// factory-test aid.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TpPeRangeAidGen.h"
#include "asst_fixture.h"

namespace {

using asst_test::Scenario;

TpPeAsstPosRecord TruthPos(double lat, double lon, double h)
{
    TpPeAsstPosRecord p;
    p.lat = lat;
    p.lon = lon;
    p.hgt = h;
    p.hAcc = 30;
    p.vAcc = 50;
    return p;
}

TEST(TpPeRangeAidGenTest, EphemerisAidsMatchTheMeasurements)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 60 --interval 20 --receiver static:48.1,11.5,520 --seed 71"));
    ASSERT_GT(s.LoadAsstEph(), 0);
    s.E().asst.AsstPos().SetAsstPos(TruthPos(48.1, 11.5, 520), TpPeAsstPosMgr::FROM_AGPS);
    TpPeRangeAidGen gen(&s.E().time, &s.E().satPos, &s.E().asst);
    const auto& d = s.Data();
    for (size_t k = 0; k < d.epochs.size(); ++k) {
        const auto& ep = d.epochs[k];
        s.SetNow(ep.lms);
        TpUtlSet hint;
        ASSERT_TRUE(gen.Recompute(ep.lms, &hint));
        int compared = 0;
        for (const auto& m : ep.sats) {
            // Every satellite in view gets an aid on the first pass; later passes refresh one
            // satellite each and propagate the others with a Doppler rate that leaves out the
            // turn of the line of sight (tens of metres after 20 s), so fresh aids are compared.
            const TpMeSatAid* a = gen.GetSvAid(static_cast<uint16_t>(m.prn));
            if (k == 0) {
                EXPECT_NE(a, nullptr) << m.prn;
            }
            if (a == nullptr || a->ageMs != 0)
                continue;
            // Term = -(range / c - satellite clock) = -(pseudorange / c - receiver clock).
            const double term = -(m.pseudorange / 299792458.0 - d.rx[k].clockBias);
            EXPECT_NEAR(a->rxTimeOffsetS, term, 5e-9) << m.prn;
            const double doppler = -(m.rangeRate / 299792458.0 - d.rx[k].clockDrift);
            EXPECT_NEAR(a->doppler, doppler, 3e-10) << m.prn;
            EXPECT_GE(a->elevation, 9);
            ++compared;
        }
        if (k == 0) {
            EXPECT_EQ(compared, static_cast<int>(ep.sats.size()));
        }
    }
}

TEST(TpPeRangeAidGenTest, AidsExpireAfter46Seconds)
{
    Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --receiver static:48.1,11.5,520 --seed 72"));
    ASSERT_GT(s.LoadAsstEph(), 0);
    s.E().asst.AsstPos().SetAsstPos(TruthPos(48.1, 11.5, 520), TpPeAsstPosMgr::FROM_AGPS);
    TpPeRangeAidGen gen(&s.E().time, &s.E().satPos, &s.E().asst);
    const uint32_t t0 = s.Data().epochs[0].lms;
    TpUtlSet hint;
    ASSERT_TRUE(gen.Recompute(t0, &hint));
    s.SetNow(t0 + 46000u);
    ASSERT_TRUE(gen.Recompute(t0 + 46000u, &hint));
    int aged = 0;
    for (const TpMeSatAid& a : gen.AidSet().aid)
        aged += a.svId != TP_ME_SV_UNUSED && a.ageMs == 46000u;
    EXPECT_GT(aged, 0); // 46000 ms survive
    s.SetNow(t0 + 46001u);
    ASSERT_TRUE(gen.Recompute(t0 + 46001u, &hint));
    for (const TpMeSatAid& a : gen.AidSet().aid)
        EXPECT_TRUE(a.svId == TP_ME_SV_UNUSED || a.ageMs < 46001u) << a.svId;
}

TEST(TpPeRangeAidGenTest, AcquisitionAssistanceAndFactoryAid)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(1000, 2449, 345600000, 10);
    TpPeAsstMgr asst(&time);
    TpPeSatPos satPos(&asst);
    TpPeRangeAidGen gen(&time, &satPos, &asst);
    TpPeAcqAsst acq;
    acq.count = 20;
    acq.towMs = 345601000;
    for (int i = 0; i < 20; ++i) {
        acq.sv[i].svId = static_cast<uint16_t>(i);
        acq.sv[i].doppler0 = 400; // 1000 Hz
        acq.sv[i].codePhase = 1023;
        acq.sv[i].intCodePhase = 5;
        acq.sv[i].gpsBitNumber = 1;
        acq.sv[i].windowCode = 0;
        acq.sv[i].azElFlag = 1;
        acq.sv[i].azimuthCode = 8; // 90..101.25 degrees
        acq.sv[i].elevationCode = 4;
    }
    acq.sv[0].svId = 193; // QZSS PRN 194
    gen.SetAsstAcq(acq);
    int count = 0;
    for (const TpMeSatAid& a : gen.AidSet().aid)
        count += a.svId != TP_ME_SV_UNUSED;
    EXPECT_EQ(count, 14);
    EXPECT_NE(gen.GetSvAid(67), nullptr);
    EXPECT_EQ(gen.GetSvAid(15), nullptr);
    const TpMeSatAid* a = gen.GetSvAid(2);
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->doppler, 1000.0 / 1575420000.0);
    EXPECT_NEAR(a->rxTimeOffsetUncS, 512.0 / 1023.0 / 1000.0, 1e-12);
    // (20 + 5 + 0) ms of code: w = -0.025 + 0.08 = 0.055 s.
    EXPECT_NEAR(a->rxTimeOffsetS, -0.055, 1e-12);
    EXPECT_EQ(a->azimuth, 95); // the middle of the 11.25-degree step
    EXPECT_EQ(a->elevation, 50);
    EXPECT_EQ(gen.AidSet().gpsTimeUncS, 1.0);
    gen.RemoveAids(false);
    EXPECT_NE(gen.GetSvAid(2), nullptr); // kept on partial removal
    gen.RemoveAids(true);
    EXPECT_FALSE(gen.HasAids());
    EXPECT_EQ(gen.AidSet().gpsTimeUncS, 604800.0);

    gen.AddFactoryTestAid(5, 4);
    const TpMeSatAid* f = gen.GetSvAid(5);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->rxTimeOffsetUncS, 0.000495);
    EXPECT_EQ(f->elevation, 45);
    EXPECT_EQ(gen.AidSet().refTimeMs, 1u);
}

// The aids in list order, and the system-time reference: the time manager's time of week at the
// chip millisecond of the pass (the GLONASS time of day as certain once the GLONASS time is
// valid), back to the empty list's reference once no aid is left.
TEST(TpPeRangeAidGenTest, IterationAndSystemTimeReference)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(1000, 2449, 345600000, 10);
    TpPeAsstMgr asst(&time);
    TpPeSatPos satPos(&asst);
    TpPeRangeAidGen gen(&time, &satPos, &asst);
    int cursor = 0;
    EXPECT_EQ(gen.BeginIter(&cursor), nullptr);
    TpPeAcqAsst acq;
    acq.count = 3;
    acq.towMs = 345601000;
    const uint16_t zeroBased[] = {11, 2, 30};
    for (int i = 0; i < 3; ++i)
        acq.sv[i].svId = zeroBased[i];
    gen.SetAsstAcq(acq);
    gen.RemoveSvAid(3);
    std::vector<uint16_t> seen;
    for (TpPeRangeAid* a = gen.BeginIter(&cursor); a != nullptr; a = gen.NextIter(&cursor))
        seen.push_back(a->svId);
    EXPECT_EQ(seen, (std::vector<uint16_t>{12, 31}));

    // The aids it leaves are what is checked.
    (void)gen.Recompute(5000, nullptr);
    TpPeGlbSysTime ref;
    gen.GetGlbSysTime(&ref);
    EXPECT_EQ(ref.timeTagLms, 5000u);
    EXPECT_NEAR(ref.towS, 345604.0, 1e-6);
    EXPECT_LT(ref.towUncS, 0.001);
    EXPECT_EQ(ref.glnsUncS, 86400.0) << "no GLONASS time yet";
    // With GPS - UTC the GLONASS time is valid: its time of day is as good as the GPS time.
    ASSERT_TRUE(time.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel));
    time.InitializeWithGpsTime(1000, 2449, 345600000, 10);
    ASSERT_NE(time.State().glnsSet, 0);
    (void)gen.Recompute(6000, nullptr);
    gen.GetGlbSysTime(&ref);
    EXPECT_NEAR(ref.glnsTodS, std::fmod(345605.0 - 18.0 + 10800.0, 86400.0), 1e-3);
    EXPECT_EQ(ref.glnsUncS, ref.towUncS);

    gen.RemoveAids(true);
    gen.GetGlbSysTime(&ref);
    EXPECT_EQ(ref.timeTagLms, 0u);
    EXPECT_EQ(ref.towS, 0.0);
    EXPECT_EQ(ref.towUncS, 604800.0);
    EXPECT_EQ(ref.glnsUncS, 86400.0);
}

} // namespace
