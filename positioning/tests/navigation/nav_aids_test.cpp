// What the request state machine gets from the navigation parts for its searches: range aids
// computed from the assisted position given through the engine links and the ephemerides,
// checked against the generator's pseudoranges and Doppler; the network's acquisition
// assistance as aids; the filter's tracked and pending satellites as marks of the chip's
// search list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "FakeLogSink.h"
#include "InertChip.h"
#include "TpEngineRecords.h"
#include "TpHsmEventPump.h"
#include "TpMem.h"
#include "TpMeAidRecords.h"
#include "TpPeAsstMgr.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeNavEngine.h"
#include "TpPeRangeAidGen.h"
#include "TpPeTimeManager.h"
#include "TpReqSm.h"
#include "TpRequest.h"
#include "TpSettings.h"
#include "nav_sky.h"
#include "navscen.h"
#include "tppe_matrix.h"
#include "zjx/testing/scratch_dir.h"

namespace {

constexpr double kC = 299792458.0;

const TpMeSatAid* AidOf(const TpMeSatAidSet* set, int prn)
{
    for (const TpMeSatAid& a : set->aid)
        if (a.svId == prn)
            return &a;
    return nullptr;
}

} // namespace

TEST(NavAids, AssistedPositionAndEphemeridesGiveAidsOnTheMeasurements)
{
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(
                  dir.path(), "--duration 1 --receiver static:48.1,11.5,520 --seed 5 > /dev/null"),
        0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    const auto& e0 = sc.epochs.front();
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
        static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), 10);
    time.SetCurrentAsicLms(e0.lms);
    TpPeNavEngine nav(&time);
    TpReqSmLinks& links = nav;
    for (const auto& e : sc.ephs) {
        TpAsstEph a;
        for (int i = 0; i < TpAsstEph::kWords; ++i)
            a.words[i] = e.words[static_cast<size_t>(i)];
        links.SetAsstEph(a);
    }
    TpUtlSet hint;
    // No position to compute from yet: nothing to search with.
    EXPECT_FALSE(links.RangeAidRecompute(e0.lms, &hint));
    EXPECT_FALSE(links.RangeAidHasAids());

    TpLla truth;
    EXPECT_EQ(1, TpEcefToLla(TpEcef{sc.rx[0].pos[0], sc.rx[0].pos[1], sc.rx[0].pos[2]}, truth));
    links.SetAsstPos(truth.lat, truth.lon, truth.hgt, 30.0, 50.0, 2);
    ASSERT_TRUE(links.RangeAidRecompute(e0.lms, &hint));
    ASSERT_TRUE(links.RangeAidHasAids());
    const TpMeSatAidSet* set = links.RangeAidSet();
    ASSERT_NE(set, nullptr);
    ASSERT_FALSE(e0.sats.empty());
    for (const auto& m : e0.sats) {
        const TpMeSatAid* a = AidOf(set, m.prn);
        ASSERT_NE(a, nullptr) << m.prn;
        EXPECT_NEAR(a->rxTimeOffsetS, -(m.pseudorange / kC - sc.rx[0].clockBias), 5e-9) << m.prn;
        EXPECT_NEAR(a->doppler, -(m.rangeRate / kC - sc.rx[0].clockDrift), 3e-10) << m.prn;
        EXPECT_GT(a->rxTimeOffsetUncS, 0.0);
    }

    // A deleted ephemeris takes its aid along at once: rebuilt from the almanac or gone.
    const uint16_t lost = static_cast<uint16_t>(e0.sats.front().prn);
    ASSERT_EQ(AidOf(set, lost)->source, TP_RAID_EPH);
    nav.Orbits().Asst()->GpsEph().DeleteEph(static_cast<uint8_t>(lost));
    const TpMeSatAid* after = AidOf(set, lost);
    if (after != nullptr) {
        EXPECT_EQ(after->source, TP_RAID_ALM);
    }

    // A full reset of the generator empties the list; the next pass rebuilds it.
    links.RangeAidReset();
    EXPECT_FALSE(links.RangeAidHasAids());
    EXPECT_TRUE(links.RangeAidRecompute(e0.lms, &hint));

    // An assistance request finding no aids has them computed for now.
    links.RangeAidReset();
    ASSERT_FALSE(links.RangeAidHasAids());
    ASSERT_NE(links.GetRequiredAsst(), nullptr);
    EXPECT_TRUE(links.RangeAidHasAids());
    EXPECT_NE(AidOf(links.RangeAidSet(), static_cast<uint16_t>(e0.sats.back().prn)), nullptr);
}

TEST(NavAids, AcquisitionAssistanceBecomesKeptAids)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(1000, 2449, 345600000, 10);
    time.SetCurrentAsicLms(1000);
    TpPeNavEngine nav(&time);
    TpReqSmLinks& links = nav;
    TpAsstAcq acq;
    acq.count = 2;
    acq.towMs = 345600000;
    acq.sats[0].satellite = 4; // PRN 5
    acq.sats[0].doppler = 400; // 2.5 Hz steps: 1000 Hz
    acq.sats[0].hasAngles = 1;
    acq.sats[0].azimuth = 8; // 11.25 degree steps, the middle of the step
    acq.sats[0].elevation = 4;
    acq.sats[1].satellite = 20; // PRN 21
    acq.sats[1].doppler = -200;
    links.SetAsstAcq(acq);
    ASSERT_TRUE(links.RangeAidHasAids());
    const TpMeSatAid* a = AidOf(links.RangeAidSet(), 5);
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->doppler, 1000.0 / 1575420000.0);
    EXPECT_EQ(a->azimuth, 95);
    EXPECT_EQ(a->elevation, 50);
    const TpMeSatAid* b = AidOf(links.RangeAidSet(), 21);
    ASSERT_NE(b, nullptr);
    EXPECT_DOUBLE_EQ(b->doppler, -500.0 / 1575420000.0);
    EXPECT_EQ(AidOf(links.RangeAidSet(), 6), nullptr);

    // A count beyond the engine record's capacity or below zero reads nothing past it.
    acq.count = -3;
    links.SetAsstAcq(acq);
    acq.count = 200;
    links.SetAsstAcq(acq);
    EXPECT_NE(AidOf(links.RangeAidSet(), 5), nullptr);
}

namespace {

// The chip: records every signal-aiding list it is given.
class ListChip : public InertChip {
public:
    void SetSignalAiding(uint32_t count, const uint16_t* ids, const uint16_t* masks) override
    {
        std::map<uint16_t, uint16_t> list;
        for (uint32_t i = 0; i < count; ++i)
            list[ids[i]] = masks[i];
        lists.push_back(list);
    }
    std::vector<std::map<uint16_t, uint16_t>> lists;
};

// The filter's tracked set as the navigation engine hands it on.
class FilterLinks : public TpReqSmLinks {
public:
    explicit FilterLinks(TpPeKF* kf) : kf_(kf) { }
    void KfGetTrackedSet(TpUtlSet* out) override { kf_->GetTrackedSet(out); }

private:
    TpPeKF* kf_;
};

void OnStatus(TpRequest*, int32_t) { }
void* Alloc(uint32_t size) { return std::malloc(size); }
void Dealloc(void* p) { std::free(p); }

constexpr uint16_t kTrackedMark = 0x800;
constexpr uint16_t kPendingMark = 0x1000;

} // namespace

// The filter's sets reach the chip's search list: the satellites of its fixes are marked as
// tracked, and after an epoch of nothing but ghosts every satellite is marked for reacquisition
// once (the request takes the pending set), while the filter without a fix tracks nothing.
TEST(NavAids, SearchListMarksTheFilterTrackedAndPendingSatellites)
{
    TpMemInit();
    PublishedLog log;
    log.sink.ms = 100000;
    navtest::NavRig rig;
    const navtest::Vec3 still{0.0, 0.0, 0.0};
    const navtest::Vec3 truth = navtest::EcefOf(45.76, 4.84, 170.0);
    TpUtlSet tracked;
    rig.kf->GetTrackedSet(&tracked);
    EXPECT_EQ(tracked.Count(), 0);
    for (int k = 0; k < 20; ++k)
        rig.Epoch(navtest::kLms0 + 1000u * k, truth, still);
    const TpPeKfPosition& fix = rig.kf->GetPosition();
    ASSERT_EQ(fix.valid, 1);
    rig.kf->GetTrackedSet(&tracked);
    ASSERT_GE(tracked.Count(), 5);
    for (uint16_t id = 1; id <= 70; ++id)
        EXPECT_EQ(tracked.IsSet(id), fix.used.IsSet(id) || fix.rrUsed.IsSet(id)) << id;

    TpHsmEventPump pump;
    TpSettings settings;
    TpPeTimeManager time(nullptr, 0);
    ListChip chip;
    FilterLinks links(rig.kf.get());
    TpPe_FixStatus engineFix;
    TpReqSmParts parts;
    parts.chip = &chip;
    parts.settings = &settings;
    parts.timeMgr = &time;
    parts.engineFix = &engineFix;
    parts.pump = &pump;
    parts.links = &links;
    parts.posMgr = rig.kf.get();
    TpReqSm sm(parts);
    sm.StartRequest(TpRequest::CreateSingleShot(60, 50, 0, OnStatus, Alloc, Dealloc));
    sm.OnMeIsOn();
    ASSERT_STREQ(sm.GetStateName(), "processing");
    ASSERT_FALSE(chip.lists.empty());
    for (const auto& [id, mask] : chip.lists.back()) {
        EXPECT_EQ((mask & kTrackedMark) != 0, tracked.IsSet(id)) << id;
        EXPECT_EQ(mask & kPendingMark, 0) << id;
    }

    // Every signal weak: the filter drops them all and wants every channel reacquired.
    TpMeas meas;
    auto weakEpoch = [&](int k) {
        TpMeas m = rig.sky.Measure(navtest::kLms0 + 1000u * k, truth, still, {});
        for (TpMeasSv& s : m.sv)
            if (s.svId != TP_MEAS_SV_END)
                s.ss = -156.0f;
        rig.msmt.CurrentDoppler(m, 24);
        rig.kf->SetMsmt(nullptr, &rig.msmt);
        meas.timeLms = TpLog::GetTimeMs();
        sm.SetCurrentMeas(&meas);
        sm.OnNewMeas(1);
    };
    weakEpoch(20);
    ASSERT_EQ(rig.kf->GetPosition().used.Count(), 0);
    for (const auto& [id, mask] : chip.lists.back())
        EXPECT_NE(mask & kPendingMark, 0) << id;
    // Taken once: the next list carries no pending mark while the outage lasts.
    weakEpoch(21);
    for (const auto& [id, mask] : chip.lists.back())
        EXPECT_EQ(mask & kPendingMark, 0) << id;
}

// The chip's search order comes from the almanac planner: without an almanac it is the plain
// order once, and the list the request state machine keeps stands while nothing new is tracked.
TEST(NavAids, SearchOrderComesFromTheAlmanacPlanner)
{
    TpMemInit();
    TpPeTimeManager time(nullptr, 0);
    TpPeNavEngine nav(&time);
    TpReqSmLinks& links = nav;
    TpUtlSet tracked;
    uint16_t ids[40] = {};
    ASSERT_EQ(links.GetHighestElevSvs(tracked, ids, 40), 32u);
    for (uint16_t k = 0; k < 32; ++k)
        EXPECT_EQ(ids[k], k + 1);
    EXPECT_EQ(links.GetHighestElevSvs(tracked, ids, 40), 0u);
}

// A satellite's first frame decoded through the engine gives the search links the words of its
// next frame: TLM and HOW from the decoded ones, words 3..10 from the ephemeris, all with the
// parity that went out on the air.
TEST(NavAids, DecodedFrameGivesTheBitAidOfTheNextOne)
{
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(), "--duration 70 --seed 43 > /dev/null"), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    const auto& e0 = sc.epochs.front();
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
        static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), 10);
    TpPeNavEngine nav(&time);
    TpReqSmLinks& links = nav;
    const int prn = sc.subframes.front().prn;
    // The satellite's subframes by start time.
    std::map<int, const navscen::Subframe*> bySow;
    for (const auto& f : sc.subframes)
        if (f.prn == prn)
            bySow[f.sow] = &f;
    int first = -1;
    for (const auto& [sow, f] : bySow)
        if (f->sf == 1 && first < 0)
            first = sow;
    ASSERT_GE(first, 0);
    ASSERT_TRUE(bySow.count(first + 42)) << "the next frame's second subframe";
    for (int k = 0; k < 3; ++k) {
        const navscen::Subframe& f = *bySow.at(first + 6 * k);
        TpMeGpsSubframeBlock b;
        b.svId = static_cast<uint16_t>(prn);
        b.subframe = static_cast<uint8_t>(f.sf);
        b.towS = static_cast<uint32_t>(f.sow);
        for (int w = 0; w < 10; ++w)
            b.words[w] = f.DataWord(w);
        nav.SetSubframe(b);
    }
    TpPePredBits out[4];
    int count = 0;
    const int next = first + 30;
    links.BuildBitAid(static_cast<uint32_t>(next) * 1000u, out, 4, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(out[0].svId, prn);
    for (int i = 0; i < 20; ++i) {
        const navscen::Subframe& f = *bySow.at(next + 6 * (i / 10));
        EXPECT_EQ(out[0].words[i], f.words[static_cast<size_t>(i % 10)])
            << "subframe " << f.sf << " word " << i % 10 + 1;
    }
}
