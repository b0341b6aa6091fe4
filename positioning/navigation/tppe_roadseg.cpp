// Road segments: record decoding, the segment rectangle, containment with the direction of
// travel, snapping onto the centre line, and the built-in table by latitude bucket.
#include "tppe_roadseg.h"

#include <cmath>

#include "tppe_geobox.h"
#include "zjx/base/byte_order.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = 0.01745329238474369;

// a - b brought into [-pi, pi].
double AngleDiff(double a, double b)
{
    // fmod keeps the sign of a - b and a size below 2 pi, so one turn added or taken off is
    // enough: 6.2 - 0.1 = 6.1 becomes about -0.18.
    double d = std::fmod(a - b, 2.0 * kPi);
    if (d > kPi)
        d -= 2.0 * kPi;
    else if (d < -kPi)
        d += 2.0 * kPi;
    return d;
}

} // namespace

void TpPeDecodeRoadSegment(const TpPeRoadSegmentRecord& record, TpPeRoadSegmentData* out)
{
    const uint8_t flags = record.bytes[0];
    // The stored latitude is a magnitude, with south in flag bit 0: 3494964 * 90 / 2^23 = 37.4969.
    const double lat = zjx::load_le32(record.bytes + 4) * (90.0 / 8388608.0);
    out->lat = (flags & 1u) != 0 ? -lat : lat;
    // The cast to signed must come before the scaling, or western longitudes would come out as
    // large positive angles.
    out->lon = static_cast<int32_t>(zjx::load_le32(record.bytes + 8)) * (360.0 / 16777216.0);
    out->headingDeg = static_cast<float>(zjx::load_le16(record.bytes + 12) * 0.01);
    out->widthM = record.bytes[14];
    out->lengthM = zjx::load_le16(record.bytes + 16);
    out->oneWay = (flags & 2u) != 0 ? 1 : 0;
    out->second = (flags & 4u) != 0 ? 1 : 0;
}

// Fills all derived fields from one record; it must run before any containment or projection call,
// which read only these fields.
void TpPeRoadSegment::Build(const TpPeRoadSegmentData& d)
{
    widthM = d.widthM;
    headingDeg = d.headingDeg;
    heading = static_cast<float>(d.headingDeg * kDegToRad);
    oneWay = d.oneWay;
    second = d.second;
    lengthM = d.lengthM;
    cosH = std::cos(heading);
    sinH = std::sin(heading);
    startLat = d.lat;
    startLon = d.lon;
    const double w = widthM, l = lengthM;
    // East and north reach of widthM laid off square to the heading, on each side of the centre
    // line.
    const double wc = std::fabs(w * cosH), ws = std::fabs(w * sinH);
    // The sign of sinH decides which east edge the length extends, the sign of cosH which north
    // edge. For 68.78 degrees, 100 m and 4000 m, east runs from about -36 to 3765 and north from
    // -93 to 1541.
    if (headingDeg >= 0.0f && headingDeg <= 180.0f) {
        minEast = -wc;
        maxEast = wc + l * sinH;
        if (headingDeg <= 90.0f) {
            minNorth = -ws;
            maxNorth = ws + l * cosH;
        } else {
            minNorth = l * cosH - ws;
            maxNorth = ws;
        }
    } else {
        minEast = l * sinH - wc;
        maxEast = wc;
        if (headingDeg <= 270.0f) {
            minNorth = l * cosH - ws;
            maxNorth = ws;
        } else {
            minNorth = -ws;
            maxNorth = ws + l * cosH;
        }
    }
    halfWidthNorth = NorthSouth() ? widthM * 100.0f : widthM / std::fabs(sinH);
    // East metres per north metre. Zero marks an east-west segment, whose tangent would blow up; a
    // northward heading also gives a slope near zero, so users of slope test NorthSouth() first.
    slope = EastWest() ? 0.0f : std::tan(heading);
}

bool TpPeRoadSegment::NorthSouth() const
{
    const double h = heading;
    return h <= 0.01 || (h >= 6.27 && h <= 6.28318531) || (h >= 3.13 && h < 3.15);
}

bool TpPeRoadSegment::EastWest() const
{
    const double h = heading;
    return (h >= 1.56 && h <= 1.58) || (h >= 4.71 && h <= 4.72);
}

bool TpPeRoadSegment::InBounds(double north, double east) const
{
    // The edges count as inside; a NaN offset fails the comparisons and is outside.
    return north >= minNorth && north <= maxNorth && east >= minEast && east <= maxEast;
}

bool TpPeRoadSegment::Contains(
    double north, double east, double headingRad, bool checkHeading, bool* inside) const
{
    if (inside != nullptr)
        *inside = false;
    if (!InBounds(north, east))
        return false;
    // The box of a slanted segment has corners off the road, so a band around the centre line is
    // tested too. For the two axis-aligned cases the box is enough.
    if (!NorthSouth() && !(slope > -0.01f && slope < 0.01f)) {
        // North of the centre line at this east: with slope 2.576, east 2000 gives 776, so north
        // must lie between about 669 and 884.
        const float c = static_cast<float>(east) / slope;
        const float n = static_cast<float>(north);
        if (!(c - halfWidthNorth < n && n < c + halfWidthNorth))
            return false;
    }
    if (inside != nullptr)
        *inside = true;
    if (!checkHeading)
        return true;
    const double d = std::fabs(AngleDiff(heading, headingRad));
    if (d < 0.785 || d > 5.498)
        return true;
    // Travel against the segment, at least 135 degrees off its heading, counts only on a two-way
    // road. By now inside is already true, so a caller can tell a wrong direction from a point off
    // the road.
    return oneWay == 0 && d >= 2.35659265358979 && d <= 3.92659265358979;
}

bool TpPeRoadSegment::ContainsLla(
    const TpLla& p, double headingRad, bool checkHeading, bool* inside) const
{
    TpNed d;
    // The start borrows the point's height, so a height difference does not enter the offset.
    TpGeoDelta(d, p, TpLla{startLat, startLon, p.hgt}, true);
    return Contains(d.n, d.e, headingRad, checkHeading, inside);
}

bool TpPeRoadSegment::Project(double north, double east, double* outNorth, double* outEast) const
{
    // Only the box is tested here, so a point in a corner that Contains rejects is still
    // projected.
    if (!InBounds(north, east))
        return false;
    double n = north, e = east;
    if (NorthSouth()) {
        e = 0.5 * (minEast + maxEast);
    } else if (slope > -0.01f && slope < 0.01f) {
        n = 0.5 * (minNorth + maxNorth);
    } else {
        n = east / slope;
        // Along the segment to the foot of the perpendicular from the given point.
        const double d = (n - north) * cosH;
        // From north 700, east 2000 on the 68.78-degree segment: n starts at 776.5, d is 27.7, and
        // the foot is about north 766.5, east 1974.2.
        n -= d * cosH;
        e -= d * sinH;
    }
    *outNorth = n;
    *outEast = e;
    return true;
}

bool TpPeRoadSegment::Snap(const TpLla& p, TpLla* out) const
{
    TpNed d;
    const TpLla start{startLat, startLon, p.hgt};
    TpGeoDelta(d, p, start, true);
    double n = 0.0, e = 0.0;
    if (!Project(d.n, d.e, &n, &e))
        return false;
    TpGeoOffsetLla(*out, start, TpNed{n, e, 0.0});
    out->hgt = p.hgt;
    return true;
}

const TpPeRoadSegmentRecord* TpPeRoadSegmentTable::GetRecord(int32_t index) const
{
    return index >= 0 && index < count_ ? &records_[index] : nullptr;
}

int32_t TpPeRoadSegmentTable::Find(
    double lat, double lon, double headingRad, bool checkHeading, bool* near) const
{
    if (near != nullptr)
        *near = false;
    // Truncation puts 37.9 in bucket 37 + 39 = 76, and both -0.5 and 0.5 in the bucket of latitude
    // 0.
    const int32_t bucket = static_cast<int32_t>(static_cast<float>(lat)) - baseLat_;
    if (bucket < 0 || bucket >= bucketCount_ || baseLat_ + bucket > lastLat_)
        return -1;
    const TpPeGeoBoxBucket& b = buckets_[bucket];
    if (b.First() == 0)
        return -1;
    // Bucket entries number records from 1 with both ends included, and first = 0 means empty:
    // 70..106 becomes indices 69..105.
    for (int32_t i = b.First() - 1; i < static_cast<int32_t>(b.Last()) && i < count_; ++i) {
        TpPeRoadSegmentData d;
        TpPeDecodeRoadSegment(records_[i], &d);
        // A cheap test in degrees before the trigonometry of Build: 4000 m and 100 m give 0.041
        // degree around the start.
        const float reach = (d.lengthM + d.widthM) * 0.00001f;
        if (!(std::fabs(static_cast<float>(lat - d.lat)) <= reach
                && std::fabs(static_cast<float>(lon - d.lon)) <= reach))
            continue;
        if (near != nullptr)
            *near = true;
        TpPeRoadSegment s;
        s.Build(d);
        // A segment that fails on position or heading does not end the search; where segments
        // overlap, the lower index wins.
        if (s.ContainsLla(TpLla{lat, lon, 0.0}, headingRad, checkHeading))
            return i;
    }
    return -1;
}

namespace {

// The inverse of TpPeDecodeRoadSegment, so both must change together; unused bytes stay zero.
constexpr TpPeRoadSegmentRecord Seg(
    uint8_t flags, uint32_t lat, int32_t lon, uint16_t heading, uint8_t width, uint16_t length)
{
    TpPeRoadSegmentRecord r{};
    r.bytes[0] = flags;
    zjx::store_le32(r.bytes + 4, lat);
    zjx::store_le32(r.bytes + 8, static_cast<uint32_t>(lon));
    zjx::store_le16(r.bytes + 12, heading);
    r.bytes[14] = width;
    zjx::store_le16(r.bytes + 16, length);
    return r;
}

constexpr TpPeGeoBoxBucket SegBucket(uint16_t first, uint16_t last)
{
    TpPeGeoBoxBucket b{};
    zjx::store_le16(b.bytes, first);
    zjx::store_le16(b.bytes + 2, last);
    return b;
}

// Room for 110 segments; only the quoted rows are filled, the others are zero (a segment of no
// length at 0, 0 that no bucket position can lie on).
constexpr TpPeRoadSegmentRecord kSegments[110] = {
    // 1: 37.4969, 127.0241, 68.78 degrees, 100 m wide, 4000 m, one-way, second segment flag.
    Seg(0x06, 3494964, 5919752, 6878, 100, 4000),
    // 2..69 (Seoul 2..61, Taipei 62..69): not held.
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    // 70: 47.61827, -122.34905, 220.78 degrees, 25 m wide, 144 m, two-way.
    Seg(0x00, 4438344, -5701879, 22078, 25, 144),
};

// Latitudes -39..62: 24 -> 62..69, 37 -> 1..61, 47 -> 70..106.
constexpr TpPeGeoBoxBucket MakeBucket(int lat)
{
    return lat == 24 ? SegBucket(62, 69)
        : lat == 37  ? SegBucket(1, 61)
        : lat == 47  ? SegBucket(70, 106)
                     : SegBucket(0, 0);
}

struct SegBuckets {
    TpPeGeoBoxBucket b[102];
    constexpr SegBuckets() : b{}
    {
        // Entry k serves latitude k - 39, which must agree with the base latitude given to
        // kSegmentTable.
        for (int k = 0; k < 102; ++k)
            b[k] = MakeBucket(-39 + k);
    }
};
constexpr SegBuckets kSegBuckets{};

constexpr TpPeRoadSegmentTable kSegmentTable{110, kSegments, 102, kSegBuckets.b, -39, 62};

} // namespace

const TpPeRoadSegmentTable& TpPeRoadSegments() { return kSegmentTable; }
