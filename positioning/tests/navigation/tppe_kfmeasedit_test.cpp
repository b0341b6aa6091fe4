// The counting and thinning of each epoch's measurements on the hand-made sky: how many
// pseudoranges an update needs before and after the filter converged, the satellites the
// thinning takes out (ghosts, unsettled tracking, the lowest weak satellite of a first fix,
// cross-correlation suspects) and the ranking of a converged filter by predicted residual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "nav_sky.h"

using namespace navtest;

namespace {

const Vec3 kStill{0.0, 0.0, 0.0};
const Vec3 kTruth = EcefOf(45.76, 4.84, 170.0);

// One epoch over the given satellites (all when empty), each measurement edited by the hook.
const TpPeKfPosition& EpochEdited(NavRig& rig, uint32_t lms, const Vec3& r, const Vec3& v,
    const std::vector<uint16_t>& ids, const std::function<void(TpMeasSv&)>& edit,
    double maskDeg = 5.0)
{
    TpMeas m = rig.sky.Measure(lms, r, v, ids, maskDeg);
    for (TpMeasSv& s : m.sv)
        if (s.svId != TP_MEAS_SV_END && edit)
            edit(s);
    rig.msmt.CurrentDoppler(m, 24);
    rig.kf->SetMsmt(nullptr, &rig.msmt);
    return rig.kf->GetPosition();
}

// The first n satellites above the mask, by id.
std::vector<uint16_t> FirstSats(NavRig& rig, int n) { return SatsInView(rig, kTruth, n); }

// A receiver moving east at speed (m/s): its position and earth-fixed velocity at second k.
void MovingEast(double speed, int k, Vec3* r, Vec3* v)
{
    const TpLla start{45.76, 4.84, 170.0};
    TpLla at;
    TpGeoOffsetLla(at, start, TpNed{0.0, speed * k, 0.0});
    TpEcef e;
    TpLlaToEcef(e, at);
    TpMatrix R;
    TpGeoRotation(R, at.lat, at.lon);
    *r = Vec3{e.x, e.y, e.z};
    *v = Vec3{R.At(2, 1) * speed, R.At(2, 2) * speed, R.At(2, 3) * speed};
}

} // namespace

// Before the first fix an update needs one range more than the unknowns (five with a fine
// time, six with a coarse one) until 15 s have passed; then the first-fix minimum (four, five)
// is enough, and a filter that cannot
// converge on them updates again only once its last fix is more than 10 s old.
TEST(KfCounts, RangesNeededBeforeTheFirstFix)
{
    struct Case {
        const char* name;
        uint32_t timeUncUs;
        int sats;
        int firstUpdate; // epoch of the first update
        int nextUpdate;  // epoch of the second one
    } cases[] = {
        {"fine time, five satellites", 100, 5, 0, 1},
        {"fine time, four satellites", 100, 4, 16, 27},
        {"coarse time, six satellites", 20000, 6, 0, 1},
        {"coarse time, five satellites", 20000, 5, 16, 27},
    };
    for (const Case& c : cases) {
        NavRig rig(c.timeUncUs);
        const std::vector<uint16_t> ids = FirstSats(rig, c.sats);
        std::vector<int> updates;
        for (int k = 0; k < 30; ++k) {
            const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, ids);
            if (p.usedCount == 0)
                continue;
            updates.push_back(k);
            // The first update rests on the bare minimum.
            if (updates.size() == 1) {
                EXPECT_TRUE(rig.kf->IsTooFew()) << c.name;
            }
            ASSERT_EQ(p.valid, 1) << c.name << " epoch " << k;
            double he, ve;
            FixError(p, kTruth, &he, &ve);
            EXPECT_LT(he, 10.0) << c.name << " epoch " << k;
        }
        ASSERT_GE(updates.size(), 2u) << c.name;
        EXPECT_EQ(updates[0], c.firstUpdate) << c.name;
        EXPECT_EQ(updates[1], c.nextUpdate) << c.name;
    }
}

// A tightly converged filter goes on updating with four ranges and even two; once two ranges
// no longer keep it converged, four are too few for an update until the last fix is more than
// 10 s old.
TEST(KfCounts, ConvergedFilterNeedsFewerRanges)
{
    NavRig rig;
    for (int k = 0; k < 20; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    ASSERT_TRUE(rig.kf->IsTightlyConverged());
    const std::vector<uint16_t> four = FirstSats(rig, 4);
    const std::vector<uint16_t> two(four.begin(), four.begin() + 2);
    for (int k = 20; k < 25; ++k) {
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, four);
        EXPECT_EQ(p.usedCount, 4) << "epoch " << k;
        EXPECT_FALSE(rig.kf->IsTooFew()) << "epoch " << k;
        EXPECT_TRUE(rig.kf->IsTightlyConverged()) << "epoch " << k;
    }
    int lastUpdate = 24;
    for (int k = 25; k < 33; ++k) {
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, two);
        if (p.usedCount > 0) {
            EXPECT_EQ(p.usedCount, 2) << "epoch " << k;
            lastUpdate = k;
        }
    }
    EXPECT_FALSE(rig.kf->IsTightlyConverged());
    EXPECT_GE(lastUpdate, 29);
    std::vector<int> updates;
    for (int k = 33; k < 60; ++k) {
        const TpPeKfPosition& p = rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, four);
        if (p.usedCount == 0) {
            EXPECT_TRUE(rig.kf->IsTooFew()) << "epoch " << k;
            continue;
        }
        updates.push_back(k);
        double he, ve;
        FixError(p, kTruth, &he, &ve);
        EXPECT_LT(he, 10.0) << "epoch " << k;
    }
    ASSERT_GE(updates.size(), 2u);
    EXPECT_EQ(updates[0], lastUpdate + 11);
    EXPECT_EQ(updates[1], updates[0] + 11);
}

// Weak signals beside strong ones are ghosts once the receiver moves; standing still they stay.
// With nothing strong left every range goes, and the channels are asked to reacquire once.
TEST(KfThinning, GhostsOfAMovingReceiver)
{
    struct Case {
        const char* name;
        double speed;
        bool removed;
    } cases[] = {
        {"driving at 12 m/s", 12.0, true},
        {"walking at 1 m/s", 1.0, false},
    };
    for (const Case& c : cases) {
        NavRig rig;
        Vec3 r, v;
        for (int k = 0; k < 20; ++k) {
            MovingEast(c.speed, k, &r, &v);
            rig.Epoch(kLms0 + 1000u * k, r, v);
        }
        ASSERT_EQ(rig.kf->GetPosition().velValid, 1) << c.name;
        const std::vector<uint16_t> weak = FirstSats(rig, 2);
        auto edit = [&](TpMeasSv& s) {
            if (std::find(weak.begin(), weak.end(), s.svId) != weak.end())
                s.ss = -156.0f;
        };
        MovingEast(c.speed, 20, &r, &v);
        const TpPeKfPosition& p = EpochEdited(rig, kLms0 + 20000u, r, v, {}, edit);
        ASSERT_EQ(p.valid, 1) << c.name;
        for (uint16_t id : weak) {
            EXPECT_EQ(rig.kf->GetDroppedPrSet().IsSet(id), c.removed) << c.name << " sv " << id;
            EXPECT_EQ(p.used.IsSet(id), !c.removed) << c.name << " sv " << id;
            EXPECT_EQ(rig.kf->GetDroppedRrSet().IsSet(id), c.removed) << c.name << " sv " << id;
        }
    }
    // Every signal weak: no update, and one request to reacquire for the whole outage.
    NavRig rig;
    for (int k = 0; k < 20; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    PublishedLog log;
    for (int k = 20; k < 23; ++k) {
        const TpPeKfPosition& p = EpochEdited(
            rig, kLms0 + 1000u * k, kTruth, kStill, {}, [](TpMeasSv& s) { s.ss = -156.0f; });
        EXPECT_TRUE(p.used.Count() == 0) << k;
    }
    int all = 0;
    int reacquire = 0;
    for (const std::string& l : log.sink.lines) {
        all += l.find("Removed All Measurements - Ghosts\n") != std::string::npos ? 1 : 0;
        reacquire += l.find("Reacquire all channels sent") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(all, 3);
    EXPECT_EQ(reacquire, 1);
}

// Unsettled tracking (state above 2) goes while enough good ranges remain; a satellite flagged
// as a cross-correlation suspect goes from a start on too few ranges.
TEST(KfThinning, UnsettledAndSuspectRanges)
{
    struct Case {
        const char* name;
        int sats;
        uint32_t refWord;
        bool xcor;
        bool dropped;
    } cases[] = {
        {"unsettled among eight", 8, 3, false, true},
        {"unsettled among five: needed", 5, 3, false, false},
        {"settled among eight", 8, 2, false, false},
        {"suspect among four before the start", 4, 0, true, true},
        {"suspect among eight", 8, 0, true, false},
    };
    for (const Case& c : cases) {
        NavRig rig;
        const std::vector<uint16_t> ids = FirstSats(rig, c.sats);
        const uint16_t odd = ids.back();
        auto edit = [&](TpMeasSv& s) {
            if (s.svId != odd)
                return;
            s.refWord = c.refWord;
            if (c.xcor)
                s.flags.Set(TP_MEAS_XCOR);
        };
        EpochEdited(rig, kLms0, kTruth, kStill, ids, edit);
        EXPECT_EQ(rig.kf->GetDroppedPrSet().IsSet(odd), c.dropped) << c.name;
        // Whatever was dropped is not in the list the update gets.
        TpPeKfMsmt list[TpPeKF::kListCapacity];
        int rr = 0;
        const int n = rig.kf->PackSkfMeas(list, TpPeKF::kListCapacity, &rr);
        bool packed = false;
        for (int i = 0; i < n; ++i)
            packed = packed || (list[i].kind == TP_KF_MSMT_PR && list[i].svId == odd);
        EXPECT_EQ(packed, !c.dropped) << c.name;
    }
}

// A first fix from a configured position leaves out its lowest satellite (10 degrees or less)
// when it is weak and more than enough others remain.
TEST(KfThinning, LowestWeakSatelliteOfAFirstFix)
{
    struct Case {
        const char* name;
        int others;
        float level;
        bool dropped;
    } cases[] = {
        {"weak, seven others", 7, -145.0f, true},
        {"strong, seven others", 7, -135.0f, false},
        {"weak, five others", 5, -145.0f, false},
    };
    for (const Case& c : cases) {
        NavRig rig;
        const TpLla at = ExactLla(kTruth);
        rig.kf->SetInitPos(at.lat, at.lon, at.hgt, 100.0f, 1, kLms0);
        // The lowest satellite above the horizon, and the others from the top.
        const TpMeas all = rig.sky.Measure(kLms0, kTruth, kStill, {}, 0.0);
        std::vector<std::pair<double, uint16_t>> byEl;
        for (const TpMeasSv& s : all.sv) {
            if (s.svId == TP_MEAS_SV_END)
                continue;
            double el = 90.0;
            ASSERT_TRUE(rig.kf->ElevationFromInitPos(s.svId, kLms0, &el));
            byEl.push_back({el, s.svId});
        }
        std::sort(byEl.begin(), byEl.end());
        ASSERT_LE(byEl.front().first, 10.0) << c.name;
        const uint16_t low = byEl.front().second;
        std::vector<uint16_t> ids{low};
        for (int i = 0; i < c.others; ++i)
            ids.push_back(byEl[byEl.size() - 1 - i].second);
        EpochEdited(
            rig, kLms0, kTruth, kStill, ids,
            [&](TpMeasSv& s) { s.ss = s.svId == low ? c.level : -128.0f; }, 0.0);
        EXPECT_EQ(rig.kf->GetDroppedPrSet().IsSet(low), c.dropped) << c.name;
    }
}

// A converged filter packs its pseudoranges by how far each is from the prediction: a range
// 25 m off goes last in the epoch's list.
TEST(KfPack, ConvergedFilterRanksByPredictedResidual)
{
    NavRig rig;
    for (int k = 0; k < 20; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    ASSERT_TRUE(rig.kf->IsTightlyConverged());
    // Eight satellites, so every one is packed and only the order tells; the faulty one has the
    // lowest id, so a ranking by id or by score would pack it first.
    std::vector<uint16_t> ids;
    for (uint16_t id = 1; id <= 32 && ids.size() < 8; ++id)
        if (rig.kf->GetPosition().used.IsSet(id))
            ids.push_back(id);
    ASSERT_EQ(ids.size(), 8u);
    const uint16_t bad = ids.front();
    rig.sky.rangeBias[bad] = 25.0;
    PublishedLog log;
    rig.Epoch(kLms0 + 20000u, kTruth, kStill, ids);
    std::string line;
    for (const std::string& l : log.sink.lines)
        if (l.find("TP102") != std::string::npos || !line.empty())
            line += l;
    const size_t badAt = line.find("pr[" + std::to_string(bad) + "]");
    ASSERT_NE(badAt, std::string::npos) << line;
    EXPECT_EQ(line.find("pr[", badAt + 1), std::string::npos) << line;
}

// After the fix every measured satellite gets its residual against the filter: the ones in the
// fix their post-fit residual, a satellite left out (here one with a known 90 m range error)
// its freshly predicted one, which shows that error. Each fix cycle logs them when its log
// level is on.
TEST(KfCounts, ResidualsOfAllMeasuredSatellitesShowTheFaultyOne)
{
    PublishedLog log;
    NavRig rig;
    for (int k = 0; k < 20; ++k)
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill);
    const std::vector<uint16_t> ids = FirstSats(rig, 9);
    const uint16_t bad = ids[3];
    rig.sky.rangeBias[bad] = 90.0;
    for (int k = 20; k < 26; ++k) {
        log.sink.lines.clear();
        rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, ids);
    }
    // The last cycle's own log: one line per measured satellite, whether in the fix, and its
    // residual.
    std::map<int, std::pair<int, double>> logged;
    for (const std::string& l : log.sink.lines) {
        const size_t at = l.find("Post-Fit Resids SvId: ");
        int sv = 0, used = 0;
        double r = 0.0;
        if (at != std::string::npos
            && std::sscanf(l.c_str() + at, "Post-Fit Resids SvId: %d %d %lf", &sv, &used, &r) == 3)
            logged[sv] = {used, r};
    }
    ASSERT_EQ(logged.size(), ids.size());
    for (uint16_t id : ids) {
        ASSERT_EQ(logged.count(id), 1u) << id;
        EXPECT_EQ(logged[id].first, id == bad ? 0 : 1) << id;
        if (id == bad)
            EXPECT_NEAR(logged[id].second, 90.0, 5.0);
        else
            EXPECT_LT(std::fabs(logged[id].second), 5.0) << id;
    }
    const TpPeKfPosition& p = rig.kf->GetPosition();
    ASSERT_EQ(p.valid, 1);
    ASSERT_FALSE(p.used.IsSet(bad));
    double resid[71] = {};
    TpUtlSet have;
    EXPECT_EQ(rig.kf->ComputeAllResids(resid, &have), 9);
    for (uint16_t id : ids) {
        ASSERT_TRUE(have.IsSet(id)) << id;
        if (id == bad) {
            EXPECT_NEAR(resid[id], 90.0, 5.0);
        } else {
            EXPECT_LT(std::fabs(resid[id]), 5.0) << id;
        }
    }
    EXPECT_NE(log.sink.Joined().find("Post-Fit Resids SvId"), std::string::npos);

    // With the level off the cycle collects nothing.
    log.log.SetFacilityMask(~(1u << 12));
    log.sink.lines.clear();
    rig.Epoch(kLms0 + 26000u, kTruth, kStill, ids);
    EXPECT_EQ(log.sink.Joined().find("Post-Fit Resids"), std::string::npos);
}

// Range rates of weak signals (below -135 dBm) stay out of the first ten fixes; stronger ones go
// in from the second update on.
TEST(KfCounts, WeakRangeRatesWaitForTenFixes)
{
    struct Case {
        float level;
        int firstEpochWithRr;
    } cases[] = {{-134.0f, 1}, {-137.0f, 10}};
    for (const Case& c : cases) {
        NavRig rig;
        int first = -1;
        for (int k = 0; k < 14; ++k) {
            const TpPeKfPosition& p = EpochEdited(
                rig, kLms0 + 1000u * k, kTruth, kStill, {}, [&](TpMeasSv& s) { s.ss = c.level; });
            ASSERT_EQ(p.valid, 1) << c.level << " epoch " << k;
            if (first < 0 && p.rrUsed.Any())
                first = k;
            if (first >= 0) {
                EXPECT_TRUE(p.rrUsed.Any()) << c.level << " epoch " << k;
            }
        }
        EXPECT_EQ(first, c.firstEpochWithRr) << c.level;
    }
}

// A range rate needs a Doppler sigma below about 4.8 m/s.
TEST(KfCounts, LooseDopplerGivesNoRangeRate)
{
    struct Case {
        double dopSigmaMps;
        bool used;
    } cases[] = {{4.7, true}, {4.8, false}, {20.0, false}};
    for (const Case& c : cases) {
        NavRig rig;
        const TpPeKfPosition* p = nullptr;
        for (int k = 0; k < 4; ++k)
            p = &EpochEdited(rig, kLms0 + 1000u * k, kTruth, kStill, {},
                [&](TpMeasSv& s) { s.dopErr = c.dopSigmaMps / kC; });
        ASSERT_EQ(p->valid, 1) << c.dopSigmaMps;
        EXPECT_EQ(p->rrUsed.Any(), c.used) << c.dopSigmaMps;
        EXPECT_EQ(rig.kf->GetTally().rr > 0, c.used) << c.dopSigmaMps;
    }
}

// The whole milliseconds of a new pseudorange from the record's stored sub-millisecond range:
// a change within a quarter millisecond keeps the count, one beyond three quarters moves it by
// the rounded change, and anything between is refused, as is a record too old or without count.
TEST(KfWholeMs, ChangeOfAPseudorangeAgainstTheStoredRange)
{
    struct Case {
        const char* name;
        int32_t storedCount;
        double changeMs;
        uint32_t ageMs;
        int32_t expected;
    } cases[] = {
        {"no change", 70, 0.0, 1000, 70},
        {"a quarter", 70, 0.25, 1000, 70},
        {"just over a quarter", 70, 0.26, 1000, -1},
        {"just under three quarters back", 70, -0.74, 1000, -1},
        {"three quarters", 70, 0.75, 1000, 69},
        {"1.3 ms on", 70, 1.3, 1000, 69},
        {"1.3 ms back", 70, -1.3, 1000, 71},
        {"a minute old", 70, 0.0, 60000, 70},
        {"over a minute old", 70, 0.0, 60001, -1},
        {"no count stored", -1, 0.0, 1000, -1},
    };
    for (const Case& c : cases) {
        NavRig rig;
        rig.kf->SetMsmtMgr(&rig.msmt);
        TpPeSvRecord& rec = rig.msmt.GetSvRecord(7);
        rec.index1 = c.storedCount;
        rec.values[0] = 0.125;
        rec.word = kLms0;
        TpPeKfMsmt pr;
        pr.kind = TP_KF_MSMT_PR;
        pr.value = (0.125 + c.changeMs) * 299792.458;
        pr.time = kLms0 + c.ageMs;
        EXPECT_EQ(rig.kf->GetDelPrMs(pr, 7), c.expected) << c.name;
    }
}

TEST(KfWholeMs, RoundedMeanHalfAwayFromZero)
{
    struct Case {
        std::vector<double> v;
        int32_t expected;
    } cases[] = {
        {{1.4}, 1},
        {{2.5}, 3},
        {{-2.5}, -3},
        {{1.0, 2.0}, 2},
        {{-1.0, -2.0}, -2},
        {{1.0, 2.0, 2.0}, 2},
        {{10.0, 11.0, 11.0, 12.1}, 11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TpRoundedMean(c.v.data(), static_cast<int>(c.v.size())), c.expected);
    EXPECT_EQ(TpRoundedMean(nullptr, 0), 0);
}

// A satellite waits in the pending-index set while its index is unknown and it was asked for,
// and leaves it once the index is known.
TEST(KfWholeMs, PendingIndexSetFollowsTheIndex)
{
    NavRig rig;
    TpPeKF& kf = *rig.kf;
    kf.UpdatePendingIndexSet(5, -1, false);
    EXPECT_FALSE(kf.GetPendingIndexSet().IsSet(5));
    kf.UpdatePendingIndexSet(5, -1, true);
    kf.UpdatePendingIndexSet(9, -1, true);
    EXPECT_TRUE(kf.GetPendingIndexSet().IsSet(5));
    kf.UpdatePendingIndexSet(5, -1, false); // still unknown: stays
    EXPECT_TRUE(kf.GetPendingIndexSet().IsSet(5));
    kf.UpdatePendingIndexSet(5, 3, false);
    kf.UpdatePendingIndexSet(9, 0, true);
    EXPECT_FALSE(kf.GetPendingIndexSet().Any());
}

// A filter that has fixed but is not tightly converged (time known to 20 ms only) leaves a
// satellite on probation out of its update while it counts fewer pseudoranges than the packer
// keeps (8 here: no signal above -130 dBm) and too few good ones to thin the unsettled; with 8
// the packer keeps it.
TEST(KfThinning, ProbationSatelliteLeftOutOfAnUnconvergedFilter)
{
    struct Case {
        int sats;
        int unsettled;
        bool used;
    } cases[] = {{7, 2, false}, {8, 3, true}};
    for (const Case& c : cases) {
        NavRig rig(20000);
        const std::vector<uint16_t> ids = FirstSats(rig, c.sats);
        ASSERT_EQ(static_cast<int>(ids.size()), c.sats);
        for (uint32_t k = 0; k < 5; ++k)
            rig.Epoch(kLms0 + 1000u * k, kTruth, kStill, ids);
        TpPeKF& kf = *rig.kf;
        ASSERT_GT(kf.GetFixCount(), 0u);
        ASSERT_FALSE(kf.IsTightlyConverged());
        const uint16_t prob = ids[0];
        kf.AddProbationEntry(*rig.msmt.GetMeas(prob, false), 60.0, kf.State().epochLms);
        const TpPeKfPosition& p
            = EpochEdited(rig, kLms0 + 5000u, kTruth, kStill, ids, [&](TpMeasSv& s) {
                  for (int i = 1; i <= c.unsettled; ++i)
                      if (s.svId == ids[static_cast<size_t>(i)])
                          s.refWord = 3;
              });
        ASSERT_EQ(p.valid, 1) << c.sats;
        EXPECT_EQ(kf.GetDroppedPrSet().IsSet(prob), !c.used) << c.sats;
        EXPECT_EQ(p.used.IsSet(prob), c.used) << c.sats;
        EXPECT_EQ(static_cast<int>(p.used.Count()), c.sats - (c.used ? 0 : 1)) << c.sats;
    }
}

// Held-out ranges of the allowed satellites come back into use; the others stay out, and every
// range rate comes back.
TEST(KfThinning, AllowedSatellitesComeBack)
{
    NavRig rig;
    const std::vector<uint16_t> ids = FirstSats(rig, 6);
    ASSERT_EQ(ids.size(), 6u);
    rig.Epoch(kLms0, kTruth, kStill, ids);
    TpPeKF& kf = *rig.kf;
    kf.HoldOutAllPr();
    kf.HoldOutAllRr();
    TpUtlSet allowed;
    allowed.Set(ids[0]);
    allowed.Set(ids[3]);
    uint16_t unmeasured = 1;
    while (std::find(ids.begin(), ids.end(), unmeasured) != ids.end())
        ++unmeasured;
    allowed.Set(unmeasured);
    const TpUtlSet back = kf.ApplyAllowedSet(allowed);
    for (uint16_t id : ids) {
        const bool in = id == ids[0] || id == ids[3];
        EXPECT_EQ(back.IsSet(id), in) << id;
        EXPECT_EQ(kf.GetHeldOutPrSet().IsSet(id), !in) << id;
    }
    EXPECT_FALSE(back.IsSet(unmeasured));
    EXPECT_EQ(back.Count(), 2u);
    // The range rates of this sky are available with their Doppler, and none is held out now.
    kf.CountMeasurements(false);
    EXPECT_EQ(kf.GetTally().rr, 6);
}
