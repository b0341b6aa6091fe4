// The filter's sequential update called on lists packed from the hand-made sky: a failed epoch
// leaves the time-updated state, GLONASS range rates need their pseudorange, the range-rate
// screening's floor and the marks it takes off, and what a failed measurement clears.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "nav_sky.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};
const Vec3 kTruth = EcefOf(45.76, 4.84, 170.0);

// A rig whose filter has settled on kTruth over the given epochs.
std::unique_ptr<NavRig> Settled(int epochs = 15)
{
    auto rig = std::make_unique<NavRig>();
    for (int k = 0; k < epochs; ++k)
        rig->Epoch(kLms0 + 1000u * k, kTruth, kStill);
    return rig;
}

int Pack(NavRig& rig, TpPeKfMsmt* list)
{
    int rr = 0;
    return rig.kf->PackSkfMeas(list, TpPeKF::kListCapacity, &rr);
}

int IndexOf(const TpPeKfMsmt* list, int n, int32_t kind)
{
    for (int i = 0; i < n; ++i)
        if (list[i].kind == kind)
            return i;
    return -1;
}

std::string Text(const FakeLogSink& sink)
{
    std::string all;
    for (const std::string& l : sink.lines)
        all += l;
    return all;
}

} // namespace

// A measurement whose satellite position cannot be had ends the epoch as a failure after the
// others have moved the state: everything goes back to what the time update left.
TEST(KfSequential, FailedEpochLeavesTheTimeUpdatedState)
{
    auto failing = Settled();
    auto reference = Settled();
    TpPeKfMsmt list[TpPeKF::kListCapacity + 1];
    int n = Pack(*failing, list);
    ASSERT_GE(IndexOf(list, n, TP_KF_MSMT_PR), 0);
    // Last in the list, so the pass has applied every other measurement before it fails.
    TpPeKfMsmt orphan = list[IndexOf(list, n, TP_KF_MSMT_PR)];
    orphan.svId = 31; // no orbit in the sky
    list[n++] = orphan;
    // Moved 40 m off, the reference would be pulled back by the pseudoranges.
    failing->kf->State().ref.lat += 40.0 / 111000.0;
    reference->kf->State().ref.lat += 40.0 / 111000.0;

    failing->kf->SequentialSKF(list, n);
    (void)reference->kf->TimeUpdate(); // its answer is the update's business, not the test's

    const TpPeKfState& got = failing->kf->State();
    const TpPeKfState& want = reference->kf->State();
    EXPECT_EQ(got.converged, 0);
    EXPECT_DOUBLE_EQ(got.ref.lat, want.ref.lat);
    EXPECT_DOUBLE_EQ(got.ref.lon, want.ref.lon);
    EXPECT_DOUBLE_EQ(got.ref.hgt, want.ref.hgt);
    EXPECT_DOUBLE_EQ(got.clkAcc, want.clkAcc);
    EXPECT_EQ(got.dtsMs, want.dtsMs);
    for (int i = 0; i < 8; ++i) {
        EXPECT_DOUBLE_EQ(got.x.v[i], want.x.v[i]) << "x" << i;
        EXPECT_DOUBLE_EQ(got.P.At(i, i), want.P.At(i, i)) << "P" << i << i;
    }
    EXPECT_EQ(got.prUsed.Count(), 0);

    // The same list without the orphan converges and moves the position.
    failing = Settled();
    n = Pack(*failing, list);
    failing->kf->State().ref.lat += 40.0 / 111000.0;
    const double before = failing->kf->State().ref.lat;
    failing->kf->SequentialSKF(list, n);
    EXPECT_EQ(failing->kf->State().converged, 1);
    EXPECT_GT(std::fabs(failing->kf->State().ref.lat - before) * 111000.0, 5.0);
}

// A GLONASS range rate enters only with a pseudorange of its satellite in the same pass;
// without one it is skipped (and, once the receiver moves, disabled). A GPS range rate needs
// no pseudorange.
TEST(KfSequential, GlonassRangeRateNeedsItsPseudorange)
{
    const int16_t kGlonass = 60;
    struct Case {
        const char* name;
        bool glonass;
        double speed;
        bool rrUsed;
        uint8_t enabledAfter;
    } cases[] = {
        {"GLONASS, still receiver", true, 0.0, false, 1},
        {"GLONASS, moving receiver", true, 5.0, false, 0},
        {"GPS", false, 0.0, true, 1},
    };
    for (const Case& c : cases) {
        PublishedLog log;
        auto rig = Settled();
        TpPeKfMsmt list[TpPeKF::kListCapacity + 1];
        int n = Pack(*rig, list);
        const int rr = IndexOf(list, n, TP_KF_MSMT_RR);
        ASSERT_GE(rr, 0) << c.name;
        // The range rate of a satellite whose pseudorange is out of this update: a GPS one
        // as it is, a GLONASS one flying the same orbit.
        const int16_t twin = list[rr].svId;
        for (int i = 0; i < n; ++i)
            if (list[i].kind == TP_KF_MSMT_PR && list[i].svId == twin)
                list[i].enabled = 0;
        int at = rr;
        if (c.glonass) {
            rig->sky.orbits[static_cast<uint16_t>(kGlonass)]
                = rig->sky.orbits[static_cast<uint16_t>(twin)];
            list[n] = list[rr];
            list[n].svId = kGlonass;
            list[rr].enabled = 0;
            at = n++;
        }
        const int16_t sv = list[at].svId;
        rig->kf->State().sol.speed = c.speed;

        rig->kf->SequentialSKF(list, n);
        EXPECT_EQ(rig->kf->State().converged, 1) << c.name;
        EXPECT_EQ(rig->kf->State().rrUsed.IsSet(static_cast<uint32_t>(sv)), c.rrUsed) << c.name;
        EXPECT_EQ(list[at].enabled, c.enabledAfter) << c.name;
        EXPECT_EQ(Text(log.sink).find("Glon RR w/o PR! 60") != std::string::npos, c.glonass)
            << c.name;
    }
}

// The screening's floor: a range rate 2.4 m/s off the others passes the floor of 3 m/s and
// not the low-dynamics floor of 2 m/s; a screened satellite loses its range-rate marks.
TEST(KfSequential, RangeRateScreeningFloorAndMarks)
{
    for (const uint8_t lowDynamics : {uint8_t{0}, uint8_t{1}}) {
        auto rig = Settled();
        ASSERT_TRUE(rig->kf->IsScreeningEnabled());
        rig->kf->SetLowDynamics(lowDynamics);
        TpPeKfMsmt list[TpPeKF::kListCapacity];
        const int n = Pack(*rig, list);
        const int rr = IndexOf(list, n, TP_KF_MSMT_RR);
        ASSERT_GE(rig->kf->CountUsableRangeRates(list, n), 5);
        list[rr].value += 2.4;
        const uint16_t sv = static_cast<uint16_t>(list[rr].svId);
        TpPeSvRecord& rec = rig->msmt.GetSvRecord(sv);
        rec.set.Set(4);
        rec.set.Set(5);

        rig->kf->CheckDopplerResiduals(list, n);
        const bool screened = list[rr].enabled == 0;
        EXPECT_EQ(screened, lowDynamics != 0) << int{lowDynamics};
        EXPECT_EQ(list[rr].usable == 0, screened);
        EXPECT_EQ(rec.set.IsSet(4), !screened);
        EXPECT_EQ(rec.set.IsSet(5), !screened);
        for (int i = 0; i < n; ++i)
            if (i != rr && list[i].kind == TP_KF_MSMT_RR) {
                EXPECT_EQ(list[i].enabled, 1) << "range rate of " << list[i].svId;
            }
    }
}

// What a measurement that cannot be formed takes away, by kind.
TEST(KfSequential, FailedMeasurementClearsItsMark)
{
    NavRig rig;
    rig.kf->SetMsmtMgr(&rig.msmt);
    TpPeKfMsmt alt;
    alt.kind = TP_KF_MSMT_ALT;
    alt.enabled = alt.usable = 1;
    struct Case {
        int32_t kind;
        int16_t svId;
    } cases[] = {{TP_KF_MSMT_PR, 7}, {TP_KF_MSMT_RR, 7}, {TP_KF_MSMT_TIME, 0}, {TP_KF_MSMT_ALT, 0}};
    for (const Case& c : cases) {
        TpPeSvRecord& rec = rig.msmt.GetSvRecord(7);
        rec.set.Set(2);
        rec.set.Set(5);
        rig.msmt.SetValidTime(1);
        rig.kf->StoredAltMeas() = alt;
        TpPeKfMsmt m;
        m.kind = c.kind;
        m.svId = c.svId;
        rig.kf->NoteMsmtFailed(m);
        EXPECT_EQ(rec.set.IsSet(2), c.kind != TP_KF_MSMT_PR) << c.kind;
        EXPECT_EQ(rec.set.IsSet(5), c.kind != TP_KF_MSMT_RR) << c.kind;
        EXPECT_EQ(rig.msmt.GetValidTime(), c.kind == TP_KF_MSMT_TIME ? 0 : 1) << c.kind;
        EXPECT_EQ(rig.kf->StoredAltMeas().enabled, c.kind == TP_KF_MSMT_ALT ? 0 : 1) << c.kind;
    }
}
