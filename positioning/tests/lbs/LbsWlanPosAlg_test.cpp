// Access-point position learning: measurements packed as offsets and averaged within their
// window, the table's records taken, computed and freed on the clock's rules, and access points
// placed from generated walks past them within the uncertainty the computation reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "LbsLog.h"
#include "LbsPlatform.h"
#include "LbsWlanPosAlg.h"
#include "lbs_test_platform.h"

namespace {

using namespace lbs_test;

LbsPosition gps(double lat, double lon, uint16_t accuracy = 10, int16_t alt = 500)
{
    LbsPosition p;
    p.flags = kLbsPosAccuracy | kLbsPosAltitude;
    p.valid = 1;
    p.latitude = lat;
    p.longitude = lon;
    p.altitude = alt;
    p.accuracy = accuracy;
    return p;
}

LbsWlanScanEntry ap(uint32_t id, int8_t rssi = -60)
{
    LbsWlanScanEntry e;
    const uint8_t mac[kLbsMacSize] = {0x00, 0x1a, static_cast<uint8_t>(id >> 24),
        static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    std::memcpy(e.mac, mac, kLbsMacSize);
    e.rssi = rssi;
    return e;
}

std::string mac_key(const uint8_t* mac) { return std::string(mac, mac + kLbsMacSize); }

class LbsApLearning : public ::testing::Test {
protected:
    void SetUp() override
    {
        now_ms = 1000;
        LbsWlanPosAlgApi::InitTable(*table_);
        ops_.owner = this;
        ops_.ComputeAndSaveWlanAp = [](void* o, const LbsWlanApRecord& r) {
            auto* self = static_cast<LbsApLearning*>(o);
            self->computed_.push_back(mac_key(r.mac));
            if (self->solve_) {
                LbsPosition pos;
                if (LbsComputeWlanApPosition(r, pos, nullptr) != 0)
                    return 0;
                self->solved_[mac_key(r.mac)].push_back(pos);
            }
            return self->result_;
        };
        table_->compute = &ops_;
    }

    void scan(const LbsPosition& at, std::vector<LbsWlanScanEntry> entries)
    {
        LbsWlanScan s;
        s.count = static_cast<uint32_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            s.entries[i] = entries[i];
        LbsWlanPosAlgApi::UpdateRecords(*table_, at, s);
    }

    const LbsWlanApRecord* find(uint32_t id) const
    {
        const LbsWlanScanEntry e = ap(id);
        for (const LbsWlanApRecord& r : table_->records)
            if (r.inUse && std::memcmp(r.mac, e.mac, kLbsMacSize) == 0)
                return &r;
        return nullptr;
    }
    int in_use() const
    {
        int n = 0;
        for (const LbsWlanApRecord& r : table_->records)
            n += r.inUse;
        return n;
    }
    bool logged(const std::string& text) const { return p_.logged(text); }

    static inline uint32_t& now_ms = TestPlatform::now_ms;
    TestPlatform p_{"lbs-ap-learning"};
    std::unique_ptr<LbsWlanPosAlgApi> table_ = std::make_unique<LbsWlanPosAlgApi>();
    LbsWlanApComputeOps ops_;
    std::vector<std::string> computed_;
    std::map<std::string, std::vector<LbsPosition>> solved_;
    int result_ = 0;
    bool solve_ = false;
};

TEST_F(LbsApLearning, SlotsHoldRoundedOffsetsFromTheFirstMeasurement)
{
    LbsWlanApRecord r;
    LbsWlanMeas base;
    // Near the equator and the prime meridian a float holds fractions of an offset unit.
    base.latitude = 0.75f;
    base.longitude = 0.5f;
    base.altitude = 520;
    base.accuracy = 7;
    base.rssi = -40;
    LbsWlanPosAlgApi::PackMeas(r, 0, base);
    EXPECT_EQ(r.baseLat, 0.75f);
    EXPECT_EQ(r.slots[0].dLat, 0);
    struct Case {
        double units; // offset in 2^-18 degree
        int16_t stored;
    } cases[] = {{-1.2, 0}, {1.6, 2}, {0.4, 0}, {-3.75, -3}, {1000.5, 1001}, {-32767, -32766}};
    for (const Case& c : cases) {
        LbsWlanMeas m = base;
        m.latitude = static_cast<float>(0.75 + c.units / 262144.0);
        m.longitude = static_cast<float>(0.5 - c.units / 262144.0);
        m.altitude = 510;
        m.rssi = -77;
        LbsWlanPosAlgApi::PackMeas(r, 3, m);
        EXPECT_EQ(r.slots[3].dLat, c.stored) << c.units;
        const LbsWlanMeas back = LbsWlanPosAlgApi::UnpackMeas(r, 3);
        EXPECT_NEAR(back.latitude, 0.75 + c.stored / 262144.0, 1e-6) << c.units;
        EXPECT_EQ(back.altitude, 510);
        EXPECT_EQ(back.rssi, -77);
        EXPECT_EQ(back.accuracy, 7);
    }
    // The base fields stay when a record is cleared and the slots are emptied.
    LbsWlanPosAlgApi::ClearRecord(r);
    EXPECT_EQ(r.baseLat, 0.75f);
    EXPECT_EQ(r.slots[3].dLat, 0);
    EXPECT_EQ(r.slots[3].rssi, 0);
}

TEST_F(LbsApLearning, PoorOrUnknownAccuracyAddsNothing)
{
    now_ms = 100000;
    scan(gps(48, 11, 51), {ap(1)});
    LbsPosition none = gps(48, 11, 5);
    none.flags = 0;
    scan(none, {ap(1)});
    EXPECT_EQ(in_use(), 0);
    EXPECT_TRUE(computed_.empty());
    EXPECT_TRUE(logged("IGNORE pos with accuracy 51"));
    EXPECT_TRUE(logged("IGNORE pos with accuracy -1"));
    scan(gps(48, 11, 50), {ap(1)});
    EXPECT_EQ(in_use(), 1);
}

TEST_F(LbsApLearning, ScansWithinTwoSecondsAreAveragedIntoOneMeasurement)
{
    now_ms = 1000; // below a minute: nothing is due yet
    scan(gps(48.0, 11.0, 10, 500), {ap(1, -70), ap(2, -60)});
    now_ms = 2500;
    scan(gps(48.0001, 11.0002, 20, 503), {ap(1, -65), ap(2, -5)});
    const LbsWlanApRecord* a = find(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->count, 1);
    const LbsWlanMeas m = LbsWlanPosAlgApi::UnpackMeas(*a, 0);
    EXPECT_NEAR(m.latitude, 48.00005, 2e-6);
    EXPECT_NEAR(m.longitude, 11.0001, 2e-6);
    EXPECT_EQ(m.altitude, 501); // (503 + 500) / 2 truncated
    EXPECT_EQ(m.accuracy, 20);
    EXPECT_EQ(m.rssi, -65);
    // A level above -11 dBm is no better reading: the stored one stays.
    EXPECT_EQ(LbsWlanPosAlgApi::UnpackMeas(*find(2), 0).rssi, -60);
    // The window runs from the measurement it opened, so 2.5 s later a new one starts.
    now_ms = 3500;
    scan(gps(48.0002, 11.0, 10), {ap(1, -80)});
    EXPECT_EQ(find(1)->count, 2);
    EXPECT_EQ(LbsWlanPosAlgApi::UnpackMeas(*find(1), 1).rssi, -80);
    EXPECT_TRUE(computed_.empty());
}

TEST_F(LbsApLearning, RecordsAreComputedWhenDueAndFreedWhenStaleOrFull)
{
    // Seen first with the clock past a minute: never computed, so computed in the same pass.
    now_ms = 70000;
    result_ = 1;
    scan(gps(48, 11), {ap(1)});
    ASSERT_EQ(computed_.size(), 1u);
    EXPECT_EQ(find(1)->computed, 1);
    EXPECT_EQ(find(1)->lastCompute, 70000u);
    // A successful record is not freed by age and not computed again until seen again.
    now_ms = 70000 + 2000000;
    scan(gps(48, 11), {});
    EXPECT_EQ(computed_.size(), 1u);
    ASSERT_NE(find(1), nullptr);

    // A failing record is tried in every pass and freed once untouched for 15 minutes.
    result_ = 0;
    computed_.clear();
    now_ms = 3000000;
    scan(gps(48, 11), {ap(2)});
    for (uint32_t t = 3000000 + 100000; t <= 3000000 + 900000; t += 100000) {
        now_ms = t;
        scan(gps(48, 11), {});
    }
    EXPECT_EQ(computed_.size(), 10u);
    EXPECT_NE(find(2), nullptr);
    now_ms = 3000000 + 900001;
    scan(gps(48, 11), {});
    EXPECT_EQ(computed_.size(), 11u);
    EXPECT_EQ(find(2), nullptr);
    EXPECT_NE(find(1), nullptr);

    // Fifty measurements: computed in that pass and freed whatever the result.
    computed_.clear();
    for (int i = 0; i < 50; ++i) {
        now_ms = 5000000 + static_cast<uint32_t>(i) * 3000;
        scan(gps(48 + i * 1e-5, 11), {ap(3)});
        if (i == 48)
            EXPECT_EQ(find(3)->count, 49);
    }
    EXPECT_EQ(find(3), nullptr);
    EXPECT_EQ(computed_.back(), mac_key(ap(3).mac));
}

TEST_F(LbsApLearning, AFullTableGivesUpTheLeastRecentlyUpdatedRecord)
{
    for (uint32_t i = 0; i < kLbsWlanApRecords; ++i) {
        now_ms = 1000 + (i == 37 ? 0 : 100 + i * 10);
        scan(gps(48, 11), {ap(i)});
    }
    EXPECT_EQ(in_use(), kLbsWlanApRecords);
    now_ms = 5000;
    scan(gps(48.001, 11), {ap(500)});
    EXPECT_EQ(find(37), nullptr);
    const LbsWlanApRecord* taken = find(500);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken - table_->records, 37);
    EXPECT_EQ(taken->count, 1);
    EXPECT_FLOAT_EQ(taken->baseLat, 48.001f);
}

TEST_F(LbsApLearning, OutOfReachMeasurementsAndOverlongScansAreBounded)
{
    scan(gps(48, 11), {ap(1)});
    now_ms = 5000;
    scan(gps(48.2, 11), {ap(1)}); // 0.2 degree: beyond the 16-bit offsets
    now_ms = 9000;
    scan(gps(48, 11, 10, 500 + 200), {ap(1)}); // 200 m higher: beyond the 8-bit offset
    EXPECT_EQ(find(1)->count, 1);
    EXPECT_EQ(find(1)->lastUpdate, 1000u);

    LbsWlanScan s;
    s.count = 1000;
    for (uint32_t i = 0; i < kLbsWlanScanEntries; ++i)
        s.entries[i] = ap(100 + i);
    now_ms = 12000;
    LbsWlanPosAlgApi::UpdateRecords(*table_, gps(48, 11), s);
    EXPECT_EQ(in_use(), 1 + static_cast<int>(kLbsWlanScanEntries));
}

// Walks past access points at known places, hearing each with a path-loss level and a noisy
// GPS position; each learned place lies within the uncertainty the computation gives it.
TEST_F(LbsApLearning, LearnedAccessPointsLieWithinTheirUncertainty)
{
    solve_ = true;
    result_ = 1;
    constexpr double kMetresPerDegLat = 111320.0;
    const double lat0 = 48.137, lon0 = 11.575;
    const double m_lon = kMetresPerDegLat * std::cos(lat0 * M_PI / 180.0);
    struct Truth {
        double north, east;
    } truth[] = {{0, 0}, {60, -35}, {-45, 80}, {120, 120}};
    std::mt19937 rng(7);
    std::normal_distribution<double> gps_noise(0.0, 3.0);
    std::normal_distribution<double> fading(0.0, 2.0);
    std::uniform_real_distribution<double> area(-80.0, 200.0);
    now_ms = 100000;
    // Scans every 3 s at places spread over the area, each hearing the access points within
    // 60 m at a path-loss level.
    for (int i = 0; i < 1500; ++i) {
        const double n = area(rng), e = area(rng);
        std::vector<LbsWlanScanEntry> heard;
        for (uint32_t k = 0; k < std::size(truth); ++k) {
            const double d = std::hypot(n - truth[k].north, e - truth[k].east);
            const double level = -30.0 - 30.0 * std::log10(std::max(d, 1.0)) + fading(rng);
            if (d < 60.0)
                heard.push_back(ap(k, static_cast<int8_t>(std::lround(level))));
        }
        scan(gps(lat0 + (n + gps_noise(rng)) / kMetresPerDegLat,
                 lon0 + (e + gps_noise(rng)) / m_lon, 8),
            heard);
        now_ms += 3000;
    }
    LbsWlanPosAlgApi::ComputeAll(*table_);
    // The estimate is a running mean restarted at strong readings: most results lie within
    // their uncertainty, none far outside it.
    for (uint32_t k = 0; k < std::size(truth); ++k) {
        const auto it = solved_.find(mac_key(ap(k).mac));
        ASSERT_NE(it, solved_.end()) << k;
        size_t within = 0;
        std::vector<double> errors;
        for (const LbsPosition& p : it->second) {
            const double dn = (p.latitude - lat0) * kMetresPerDegLat - truth[k].north;
            const double de = (p.longitude - lon0) * m_lon - truth[k].east;
            const double err = std::hypot(dn, de);
            errors.push_back(err);
            within += err <= p.accuracy;
            EXPECT_LE(err, 2.0 * p.accuracy) << "access point " << k;
            EXPECT_LE(p.accuracy, 70) << "access point " << k;
        }
        ASSERT_GE(errors.size(), 10u) << k;
        std::sort(errors.begin(), errors.end());
        EXPECT_LE(errors[errors.size() / 2], 20.0) << "median error of access point " << k;
        EXPECT_GE(within * 10, errors.size() * 8) << "access point " << k;
    }
}

// The computation restarts on a clearly stronger reading and averages the rest.
TEST_F(LbsApLearning, TheComputationFollowsTheStrongestReading)
{
    LbsWlanApRecord r;
    auto put = [&r](int slot, double lat, int8_t rssi, uint16_t acc) {
        LbsWlanMeas m;
        m.latitude = static_cast<float>(lat);
        m.longitude = 11.0f;
        m.accuracy = acc;
        m.rssi = rssi;
        LbsWlanPosAlgApi::PackMeas(r, slot, m);
    };
    put(0, 48.0, -75, 10);
    put(1, 48.001, -65, 4);
    r.count = 2;
    r.inUse = 1;
    LbsPosition p;
    int8_t strongest = 0;
    ASSERT_EQ(LbsComputeWlanApPosition(r, p, &strongest), 0);
    EXPECT_NEAR(p.latitude, 48.001, 1e-5); // the second reading alone
    EXPECT_EQ(strongest, -65);
    // 10^(40/35) = 13.9 m, plus the reading's own 4 m.
    EXPECT_EQ(p.accuracy, 17);
    // A weaker third reading 0.002 degree away is averaged in with weight 1/2.
    put(2, 48.003, -80, 8);
    r.count = 3;
    ASSERT_EQ(LbsComputeWlanApPosition(r, p, &strongest), 0);
    EXPECT_NEAR(p.latitude, 48.002, 1e-5);
    EXPECT_EQ(p.accuracy, WlanComputePosUncertainty(-80, 6.0));
    r.count = 0;
    EXPECT_EQ(LbsComputeWlanApPosition(r, p, &strongest), -6);
    EXPECT_EQ(p.valid, 0);
    // Every line of the computation, its uncertainty lines too, is information (priority 2).
    ASSERT_TRUE(p_.logged("WlanComputePosUncertainty: unc "));
    for (size_t i = 0; i < p_.lines.size(); ++i)
        EXPECT_EQ(p_.levels[i], 2) << p_.lines[i];
}

} // namespace
