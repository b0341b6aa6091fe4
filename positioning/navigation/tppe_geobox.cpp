// The box tables: decoding of the packed box records, the lookup of the box that holds a
// position and of the nearest box around it, and the built-in city box and low-altitude area
// data.
#include "tppe_geobox.h"

#include <algorithm>
#include <cmath>

#include "TpUtlMath.h"
#include "zjx/base/byte_order.h"

uint16_t TpPeGeoBoxRecord::Word(int i) const { return zjx::load_le16(bytes + 2 * i); }

uint16_t TpPeGeoBoxBucket::First() const { return zjx::load_le16(bytes); }
uint16_t TpPeGeoBoxBucket::Last() const { return zjx::load_le16(bytes + 2); }

namespace {

constexpr TpPeGeoBoxRecord Box(
    uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3, uint16_t w4, uint16_t w5)
{
    TpPeGeoBoxRecord r{};
    zjx::store_le16(r.bytes, w0);
    zjx::store_le16(r.bytes + 2, w1);
    zjx::store_le16(r.bytes + 4, w2);
    zjx::store_le16(r.bytes + 6, w3);
    zjx::store_le16(r.bytes + 8, w4);
    zjx::store_le16(r.bytes + 10, w5);
    return r;
}

constexpr TpPeGeoBoxBucket Bucket(uint16_t first, uint16_t last)
{
    TpPeGeoBoxBucket b{};
    zjx::store_le16(b.bytes, first);
    zjx::store_le16(b.bytes + 2, last);
    return b;
}

// Cosine of the latitude bands 0-15, 15-30, ... 75-90 degrees, scaling longitude distances.
constexpr float kBandCosine[6] = {0.991f, 0.924f, 0.793f, 0.609f, 0.383f, 0.13f};

// Degrees per metre along a meridian (1 / 111120).
constexpr float kDegreesPerMetre = 8.99928e-6f;

} // namespace

// reach-kept: test hook: the tests encode the city box table's records
TpPeGeoBoxRecord TpPeEncodeGeoBoxRecord(const uint16_t words[6])
{
    return Box(words[0], words[1], words[2], words[3], words[4], words[5]);
}

// reach-kept: test hook: the tests encode the city box table's buckets
TpPeGeoBoxBucket TpPeEncodeGeoBoxBucket(uint16_t first, uint16_t last)
{
    return Bucket(first, last);
}

void TpPeGeoBoxTable::DecodeBox(const TpPeGeoBoxRecord& record, TpPeGeoBox* box)
{
    const uint16_t w0 = record.Word(0);
    const int8_t southDeg = static_cast<int8_t>((w0 >> 9) - 50);
    const float lonDeg = static_cast<float>(w0 & 0xFF);
    box->minLat = static_cast<float>(southDeg) + static_cast<float>(record.Word(1)) * 0.0001f;
    box->maxLat = box->minLat + static_cast<float>(record.Word(3)) * 0.0001f;
    const float lon = lonDeg + static_cast<float>(record.Word(2)) * 0.0001f;
    box->minLon = (w0 & 0x100) != 0 ? -lon : lon;
    box->maxLon = box->minLon + static_cast<float>(record.Word(4)) * 0.0001f;
}

void TpPeGeoBoxTable::GetAltitude(
    const TpPeGeoBoxRecord& record, int16_t* altitude, uint8_t* accuracy)
{
    const uint16_t w5 = record.Word(5);
    *altitude = static_cast<int16_t>((w5 >> 4) - 100);
    *accuracy = static_cast<uint8_t>(((w5 & 0xF) + 1) * 5);
}

int32_t TpPeGeoBoxTable::GetCount() const { return count_; }

const TpPeGeoBoxRecord* TpPeGeoBoxTable::GetRecord(int32_t index) const
{
    return index >= 0 && index < count_ ? &records_[index] : nullptr;
}

int32_t TpPeGeoBoxTable::GetBucketCount() const { return bucketCount_; }

const TpPeGeoBoxBucket* TpPeGeoBoxTable::GetBucket(int32_t index) const
{
    return index >= 0 && index < bucketCount_ ? &buckets_[index] : nullptr;
}

int32_t TpPeGeoBoxTable::BucketOf(float lat) const
{
    // NaN rounds to 0 and finds no box in the bucket of latitude 0.
    const int64_t k = static_cast<int64_t>(TpRound(lat)) - baseLat_;
    return k >= 0 && k < bucketCount_ ? static_cast<int32_t>(k) : -1;
}

bool TpPeGeoBoxTable::BucketRange(int32_t bucket, int32_t* first, int32_t* last) const
{
    const TpPeGeoBoxBucket* b = GetBucket(bucket);
    if (b == nullptr || b->First() == 0)
        return false;
    *first = b->First() - 1;
    *last = std::min<int32_t>(b->Last(), count_) - 1;
    return *first <= *last;
}

int32_t TpPeGeoBoxTable::Find(float lat, float lon) const
{
    int32_t first = 0;
    int32_t last = -1;
    if (!BucketRange(BucketOf(lat), &first, &last))
        return -1;
    for (int32_t i = first; i <= last; ++i) {
        TpPeGeoBox b;
        DecodeBox(records_[i], &b);
        if (b.minLon < lon && lon < b.maxLon && b.minLat < lat && lat < b.maxLat)
            return i;
    }
    return -1;
}

int32_t TpPeGeoBoxTable::FindNearest(
    float lat, float lon, uint32_t radiusM, float* distanceDeg) const
{
    int32_t first = 0;
    int32_t last = -1;
    if (!BucketRange(BucketOf(lat), &first, &last))
        return -1;
    const int32_t band = std::clamp<int32_t>(TpFloor(std::fabs(lat) / 15.0f), 0, 5);
    const float c = kBandCosine[band];
    float best = static_cast<float>(radiusM) * kDegreesPerMetre;
    int32_t found = -1;
    for (int32_t i = first; i <= last; ++i) {
        TpPeGeoBox b;
        DecodeBox(records_[i], &b);
        const float a = std::min(std::fabs(lat - b.minLat), std::fabs(lat - b.maxLat));
        const float e = std::min(std::fabs(lon - b.minLon), std::fabs(lon - b.maxLon)) * c;
        float d;
        if (b.minLon < lon && lon < b.maxLon)
            d = a;
        else if (b.minLat < lat && lat < b.maxLat)
            d = e;
        else
            d = std::max(a, e) + 0.4f * std::min(a, e);
        if (d < best) {
            best = d;
            found = i;
        }
    }
    if (found >= 0)
        *distanceDeg = best;
    return found;
}

namespace {

// The city boxes, ordered by their southern edge so that each latitude bucket is one run of
// records. Only boxes whose terrain height is known as the filter's height (on the ellipsoid,
// as the altitude measurement compares it) are listed: a box with a sea-level altitude would
// pull fixes off by the geoid's height there, tens of metres. The table has room for 364 boxes;
// the other rows are zero, an empty box at latitude -50 that no bucket lists and no position
// can lie strictly inside.
constexpr TpPeGeoBoxRecord kCityBoxes[364] = {
    Box(0x1890, 1256, 8898, 809, 1053, 0x0862), // Melbourne, 34 m +-15
    Box(0, 0, 0, 0, 0, 0),                      // (free)
    Box(0x1C95, 6803, 1038, 342, 565, 0x2BF3),  // Canberra, 603 m +-20
    Box(0x1F3B, 536, 1376, 6871, 8371, 0x0862), // Buenos Aires, 34 m +-15
};

// Bucket k: records whose latitude range, from the southern edge rounded down to the northern
// edge rounded to the nearest degree, covers latitude -39 + k.
constexpr TpPeGeoBoxBucket kCityBuckets[102] = {
    Bucket(0, 0), Bucket(1, 1), Bucket(0, 0), Bucket(3, 3), // -39..-36
    Bucket(3, 4), Bucket(4, 4),                             // -35..-34
};

// The low-altitude areas: land below or near sea level where a negative altitude is real.
constexpr TpPeGeoBoxRecord kLowAltitudeAreas[8] = {
    Box(0x0144, 3391, 6068, 2441, 5289, 0x07E7),   // -49.6609..-49.4168, -68.6068..-68.0779, 26 m
    Box(0x7C27, 7708, 9034, 19995, 13213, 0x06A7), // 12.7708..14.7703, 39.9034..41.2247, 6 m
    Box(0x9C19, 3827, 8424, 16883, 34621, 0x0837), // 28.3827..30.071, 25.8424..29.3045, 31 m
    Box(0xA023, 8207, 2434, 6831, 3617, 0x0817),   // 30.8207..31.5038, 35.2434..35.6051, 29 m
    Box(0xA223, 5042, 3581, 3736, 2913, 0x0827),   // 31.5042..31.8778, 35.3581..35.6494, 30 m
    Box(0xA223, 7628, 4925, 11903, 2266, 0x0837),  // 31.7628..32.9531, 35.4925..35.7191, 31 m
    Box(0xA574, 7180, 2271, 9521, 12019, 0x0517),  // 32.718..33.6701, -116.2271..-115.0252, -19 m
    Box(0xAB75, 7016, 6593, 13673, 13154, 0x0567), // 35.7016..37.0689, -117.6593..-116.3439, -14 m
};

// Latitudes -51..37.
constexpr TpPeGeoBoxBucket kLowAltitudeBuckets[89] = {
    Bucket(0, 0), Bucket(1, 1), Bucket(1, 1),                                           // -51..-49
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -48..-43
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -42..-37
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -36..-31
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -30..-25
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -24..-19
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -18..-13
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -12..-7
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // -6..-1
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // 0..5
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // 6..11
    Bucket(2, 2), Bucket(2, 2), Bucket(2, 2), Bucket(2, 2), Bucket(0, 0), Bucket(0, 0), // 12..17
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), // 18..23
    Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(0, 0), Bucket(3, 3), Bucket(3, 3), // 24..29
    Bucket(3, 4), Bucket(4, 6), Bucket(4, 7), Bucket(6, 7), Bucket(7, 7), Bucket(8, 8), // 30..35
    Bucket(8, 8), Bucket(8, 8),                                                         // 36..37
};

constexpr TpPeGeoBoxTable kCityBoxTable{364, kCityBoxes, 102, kCityBuckets, -39, 62};
constexpr TpPeGeoBoxTable kLowAltitudeAreaTable{
    8, kLowAltitudeAreas, 89, kLowAltitudeBuckets, -51, 37};

} // namespace

const TpPeGeoBoxTable& TpPeCityBoxTable() { return kCityBoxTable; }
const TpPeGeoBoxTable& TpPeLowAltitudeAreaTable() { return kLowAltitudeAreaTable; }
