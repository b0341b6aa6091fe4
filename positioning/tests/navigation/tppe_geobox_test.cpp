// The built-in box tables and the terrain lookup: the reference rows decode to their published
// bounds, altitudes and buckets; lookups are strict at the borders and bucket by the rounded
// latitude; the city table is consistent (every box reachable, no overlaps, no zero row listed);
// the terrain lookup's sigma grows with the distance as computed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "TpPeTimeManager.h"
#include "tppe_geobox.h"
#include "tppe_kf.h"

namespace {

// Bounds as published, to half their 0.0001-degree unit (a float near 150 degrees carries
// 0.000015).
constexpr float kTol = 5e-5f;

struct Expected {
    int index;
    float minLat, maxLat, minLon, maxLon;
    int altitude;
    int accuracy;
};

void ExpectBox(const TpPeGeoBoxTable& table, const Expected& e)
{
    SCOPED_TRACE(e.index);
    const TpPeGeoBoxRecord* r = table.GetRecord(e.index);
    ASSERT_NE(r, nullptr);
    TpPeGeoBox b;
    TpPeGeoBoxTable::DecodeBox(*r, &b);
    EXPECT_NEAR(b.minLat, e.minLat, kTol);
    EXPECT_NEAR(b.maxLat, e.maxLat, kTol);
    EXPECT_NEAR(b.minLon, e.minLon, kTol);
    EXPECT_NEAR(b.maxLon, e.maxLon, kTol);
    int16_t alt = 0;
    uint8_t acc = 0;
    TpPeGeoBoxTable::GetAltitude(*r, &alt, &acc);
    EXPECT_EQ(alt, e.altitude);
    EXPECT_EQ(acc, e.accuracy);
}

TpPeGeoBox Decoded(const TpPeGeoBoxTable& table, int index)
{
    TpPeGeoBox b;
    TpPeGeoBoxTable::DecodeBox(*table.GetRecord(index), &b);
    return b;
}

bool IsZero(const TpPeGeoBoxRecord& r)
{
    static const TpPeGeoBoxRecord zero{};
    return std::memcmp(r.bytes, zero.bytes, sizeof r.bytes) == 0;
}

int Round(double x)
{
    return static_cast<int>(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5));
}

TEST(GeoBox, CityReferenceRowsDecode)
{
    const TpPeGeoBoxTable& t = TpPeCityBoxTable();
    EXPECT_EQ(t.GetCount(), 364);
    EXPECT_EQ(t.GetBucketCount(), 102);
    EXPECT_EQ(t.GetBaseLatitude(), -39);
    EXPECT_EQ(t.GetLastLatitude(), 62);
    ExpectBox(t, {0, -37.8744f, -37.7935f, 144.8898f, 144.9951f, 34, 15});
    ExpectBox(t, {2, -35.3197f, -35.2855f, 149.1038f, 149.1603f, 603, 20});
    ExpectBox(t, {3, -34.9464f, -34.2593f, -59.1376f, -58.3005f, 34, 15});

    // Record 1 as stored, from the word layout by hand: latitude -38 + 50 = 12 in bits 15..9,
    // longitude 144, fractions 1256 and 8898, extents 809 and 1053, altitude 134 with code 2.
    const uint8_t melbourne[12]
        = {0x90, 0x18, 0xE8, 0x04, 0xC2, 0x22, 0x29, 0x03, 0x1D, 0x04, 0x62, 0x08};
    EXPECT_EQ(std::memcmp(t.GetRecord(0)->bytes, melbourne, 12), 0);

    EXPECT_EQ(t.GetRecord(-1), nullptr);
    EXPECT_EQ(t.GetRecord(364), nullptr);
    EXPECT_EQ(t.GetBucket(102), nullptr);
    // Buenos Aires spans two buckets and is found from both.
    EXPECT_EQ(t.Find(-34.8f, -58.5f), 3);
    EXPECT_EQ(t.Find(-34.3f, -58.5f), 3);
}

TEST(GeoBox, LowAltitudeAreasAndBuckets)
{
    const TpPeGeoBoxTable& t = TpPeLowAltitudeAreaTable();
    EXPECT_EQ(t.GetCount(), 8);
    EXPECT_EQ(t.GetBucketCount(), 89);
    EXPECT_EQ(t.GetBaseLatitude(), -51);
    EXPECT_EQ(t.GetLastLatitude(), 37);
    const Expected areas[] = {
        {0, -49.6609f, -49.4168f, -68.6068f, -68.0779f, 26, 40},
        {1, 12.7708f, 14.7703f, 39.9034f, 41.2247f, 6, 40},
        {2, 28.3827f, 30.071f, 25.8424f, 29.3045f, 31, 40},
        {3, 30.8207f, 31.5038f, 35.2434f, 35.6051f, 29, 40},
        {4, 31.5042f, 31.8778f, 35.3581f, 35.6494f, 30, 40},
        {5, 31.7628f, 32.9531f, 35.4925f, 35.7191f, 31, 40},
        {6, 32.718f, 33.6701f, -116.2271f, -115.0252f, -19, 40},
        {7, 35.7016f, 37.0689f, -117.6593f, -116.3439f, -14, 40},
    };
    for (const Expected& e : areas)
        ExpectBox(t, e);

    struct Run {
        int fromLat, toLat, first, last;
    };
    const Run runs[] = {{-50, -49, 1, 1}, {12, 15, 2, 2}, {28, 29, 3, 3}, {30, 30, 3, 4},
        {31, 31, 4, 6}, {32, 32, 4, 7}, {33, 33, 6, 7}, {34, 34, 7, 7}, {35, 37, 8, 8}};
    for (int lat = -51; lat <= 37; ++lat) {
        SCOPED_TRACE(lat);
        int first = 0;
        int last = 0;
        for (const Run& r : runs) {
            if (lat >= r.fromLat && lat <= r.toLat) {
                first = r.first;
                last = r.last;
            }
        }
        const TpPeGeoBoxBucket* b = t.GetBucket(lat + 51);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->First(), first);
        if (first != 0) {
            EXPECT_EQ(b->Last(), last);
        }
    }
    // Death Valley and the Dead Sea shore.
    EXPECT_EQ(t.Find(36.4f, -116.9f), 7);
    EXPECT_EQ(t.Find(31.5f, 35.5f), 3);
}

TEST(GeoBox, BordersAreOutsideAndBucketsRound)
{
    const TpPeGeoBoxTable& t = TpPeCityBoxTable();
    const TpPeGeoBox b = Decoded(t, 2);
    const float midLat = (b.minLat + b.maxLat) / 2;
    const float midLon = (b.minLon + b.maxLon) / 2;
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(t.Find(midLat, midLon), 2);
    EXPECT_EQ(t.Find(b.minLat, midLon), -1);
    EXPECT_EQ(t.Find(b.maxLat, midLon), -1);
    EXPECT_EQ(t.Find(midLat, b.minLon), -1);
    EXPECT_EQ(t.Find(midLat, b.maxLon), -1);
    EXPECT_EQ(t.Find(std::nextafter(b.minLat, inf), midLon), 2);
    EXPECT_EQ(t.Find(midLat, std::nextafter(b.maxLon, -inf)), 2);

    // Rounded half away from zero, then offset by the base latitude -39.
    struct Case {
        float lat;
        int bucket;
    };
    const Case cases[] = {{37.9f, 77}, {37.4f, 76}, {-37.5f, 1}, {-37.4f, 2}, {-38.5f, 0},
        {-39.5f, -1}, {62.49f, 101}, {62.5f, -1}, {0.4f, 39}, {-0.4f, 39}};
    for (const Case& c : cases)
        EXPECT_EQ(t.BucketOf(c.lat), c.bucket) << c.lat;
    EXPECT_EQ(t.Find(std::nanf(""), 0.0f), -1);
    EXPECT_EQ(t.Find(1e30f, 0.0f), -1);
}

TEST(GeoBox, CityTableIsConsistent)
{
    const TpPeGeoBoxTable& t = TpPeCityBoxTable();
    int boxes = 0;
    for (int i = 0; i < t.GetCount(); ++i) {
        if (IsZero(*t.GetRecord(i)))
            continue;
        ++boxes;
        SCOPED_TRACE(i + 1);
        const TpPeGeoBox b = Decoded(t, i);
        ASSERT_LT(b.minLat, b.maxLat);
        ASSERT_LT(b.minLon, b.maxLon);
        EXPECT_EQ(t.Find((b.minLat + b.maxLat) / 2, (b.minLon + b.maxLon) / 2), i);
        // Listed in every bucket a latitude inside it rounds to.
        for (int lat = Round(b.minLat); lat <= Round(b.maxLat); ++lat) {
            const TpPeGeoBoxBucket* k = t.GetBucket(lat + 39);
            ASSERT_NE(k, nullptr) << lat;
            EXPECT_TRUE(k->First() >= 1 && k->First() <= i + 1 && k->Last() >= i + 1) << lat;
        }
        for (int j = i + 1; j < t.GetCount(); ++j) {
            if (IsZero(*t.GetRecord(j)))
                continue;
            const TpPeGeoBox o = Decoded(t, j);
            const bool overlap = b.minLat < o.maxLat && o.minLat < b.maxLat && b.minLon < o.maxLon
                && o.minLon < b.maxLon;
            EXPECT_FALSE(overlap) << "records " << i + 1 << " and " << j + 1;
        }
    }
    EXPECT_GE(boxes, 3);
    // No bucket reaches an empty record.
    for (int k = 0; k < t.GetBucketCount(); ++k) {
        const TpPeGeoBoxBucket* b = t.GetBucket(k);
        if (b->First() == 0)
            continue;
        EXPECT_LE(b->First(), b->Last()) << k;
        for (int r = b->First(); r <= b->Last(); ++r)
            EXPECT_FALSE(IsZero(*t.GetRecord(r - 1))) << "bucket " << k << " lists record " << r;
    }
}

// A filter for its terrain lookup, which reads only the built-in city boxes.
struct TerrainRig {
    TpPeTimeManager time{nullptr, 0};
    TpPeKF kf{&time, nullptr};

    TpPeTerrainAlt Ask(double lat, double lon, uint32_t radius, int expect)
    {
        TpPeTerrainAlt out;
        out.spare = 7;
        EXPECT_EQ(kf.GetTerrainNear(&out, lat, lon, radius), expect) << lat << ", " << lon;
        EXPECT_EQ(out.spare, 0u);
        if (expect == 1) {
            EXPECT_EQ(out.latitude, lat);
            EXPECT_EQ(out.longitude, lon);
        } else {
            EXPECT_EQ(out.latitude, 0.0);
            EXPECT_EQ(out.longitude, 0.0);
            EXPECT_EQ(out.altitude, 0.0);
            EXPECT_EQ(out.sigma, 2000.0f);
        }
        return out;
    }
};

TEST(Terrain, InsideABoxGivesItsAltitudeAndAccuracy)
{
    TerrainRig rig;
    TpPeTerrainAlt t = rig.Ask(-35.30, 149.13, 0, 1);
    EXPECT_EQ(t.altitude, 603.0);
    EXPECT_EQ(t.sigma, 20.0f);
    t = rig.Ask(-34.6, -58.4, 40000, 1);
    EXPECT_EQ(t.altitude, 34.0);
    EXPECT_EQ(t.sigma, 15.0f);
}

// Near the box of record 3 (-35.3197..-35.2855, 149.1038..149.1603, 603 m, 20 m), latitude band
// 30..45 (cosine 0.793); sigma = 20 + distance x 111120 x 0.067 (7445.04 m per degree), at most
// 400 m. The other boxes of the bucket lie more than 10 degrees away. Single precision near
// longitude 149 carries 0.000015 degree, about 0.1 m of sigma.
TEST(Terrain, NearABoxTheSigmaGrowsWithTheDistance)
{
    TerrainRig rig;
    struct Case {
        double lat, lon;
        uint32_t radius;
        float sigma; // < 0: no answer
    };
    const Case cases[] = {
        {-35.1855, 149.13, 40000, 400.0f},    // 0.1 north: 20 + 744.5, capped
        {-35.1855, 149.13, 10000, -1.0f},     // 0.1 north, beyond 0.09 degree
        {-35.2755, 149.13, 10000, 94.45f},    // 0.01 north: 20 + 74.45
        {-35.3026, 149.1803, 40000, 138.08f}, // 0.02 east: 0.01586 degree
        // 0.03 south and 0.04 west of the corner: 0.03172 + 0.4 x 0.03 = 0.04372 degree.
        {-35.3497, 149.0638, 40000, 345.50f},
        {-30.0, 115.86, 160000, -1.0f}, // empty bucket, though Perth is 2 degrees south
        {-45.0, 170.0, 160000, -1.0f},  // south of the buckets
        {75.0, 0.0, 160000, -1.0f},     // north of the buckets
        {std::nan(""), 149.13, 160000, -1.0f},
        {1e300, 149.13, 160000, -1.0f},
    };
    for (const Case& c : cases) {
        const TpPeTerrainAlt t = rig.Ask(c.lat, c.lon, c.radius, c.sigma < 0 ? 0 : 1);
        if (c.sigma > 0) {
            EXPECT_EQ(t.altitude, 603.0) << c.lat << ", " << c.lon;
            EXPECT_NEAR(t.sigma, c.sigma, 0.2f) << c.lat << ", " << c.lon;
        }
    }
}

// Three boxes at 10..10.2 N: two alike in place (100 m and 200 m), one further east (300 m).
TEST(Terrain, NearestBoxTiesGoToTheEarlier)
{
    const auto box = [](uint16_t lonDeg, int altitude) {
        const uint16_t w[6] = {static_cast<uint16_t>((60 << 9) | lonDeg), 0, 0, 2000, 2000,
            static_cast<uint16_t>(((altitude + 100) << 4) | 3)};
        return TpPeEncodeGeoBoxRecord(w);
    };
    const TpPeGeoBoxRecord records[] = {box(20, 100), box(20, 200), box(21, 300)};
    const TpPeGeoBoxBucket buckets[] = {
        TpPeEncodeGeoBoxBucket(1, 3), TpPeEncodeGeoBoxBucket(1, 3), TpPeEncodeGeoBoxBucket(1, 3)};
    const TpPeGeoBoxTable t(3, records, 3, buckets, 9, 11);

    float d = -1.0f;
    // 0.01 degree north of both alike boxes: the first one.
    EXPECT_EQ(t.FindNearest(10.21f, 20.1f, 40000, &d), 0);
    EXPECT_NEAR(d, 0.01f, 1e-5f);
    // Band 0..15 (cosine 0.991): 0.3 east of the pair is 0.2973, 0.5 west of the third 0.4955.
    EXPECT_EQ(t.FindNearest(10.1f, 20.5f, 160000, &d), 0);
    EXPECT_NEAR(d, 0.2973f, 1e-5f);
    // A strictly nearer later box wins.
    EXPECT_EQ(t.FindNearest(10.1f, 20.9f, 160000, &d), 2);
    EXPECT_NEAR(d, 0.0991f, 1e-5f);
    // The radius bounds the distance strictly.
    EXPECT_EQ(t.FindNearest(10.1f, 20.9f, 0, &d), -1);
    // Inside a box the lookup finds it.
    EXPECT_EQ(t.Find(10.1f, 20.1f), 0);
}

} // namespace
