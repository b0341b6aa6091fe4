// Built-in road segments of the navigation solution: straight stretches of road (start point,
// heading, width, length, one-way flag) kept as packed 20-byte records by one-degree latitude
// bucket. The position manager recognises a position lying on a segment in its direction of
// travel and can snap it onto the segment's centre line.
#pragma once

#include <cstdint>

#include "tppe_matrix.h"

// One stored segment, low byte first:
//   0: flags (bit 0 latitude south, bit 1 one-way, bit 2 second segment flag); 1..3 unused;
//   4..7: latitude magnitude (90 / 2^23 degree); 8..11: longitude, signed (360 / 2^24 degree);
//   12..13: heading (0.01 degree from north); 14: width (m); 15 unused; 16..17: length (m);
//   18..19 unused.
struct TpPeRoadSegmentRecord {
    uint8_t bytes[20];
};
static_assert(sizeof(TpPeRoadSegmentRecord) == 20, "a road segment record is 20 bytes");

// A decoded record.
struct TpPeRoadSegmentData {
    double lat = 0.0; // degrees
    double lon = 0.0;
    float headingDeg = 0.0f;
    float widthM = 0.0f;
    float lengthM = 0.0f;
    uint8_t oneWay = 0;
    uint8_t second = 0;
};
void TpPeDecodeRoadSegment(const TpPeRoadSegmentRecord& record, TpPeRoadSegmentData* out);

// The segment model: a rectangle around the centre line in metres north and east of the start.
class TpPeRoadSegment {
public:
    void Build(const TpPeRoadSegmentData& d);
    // Local offset (m north, east of the start); heading in radians; inside tells whether the
    // point lies within the segment (whatever the heading).
    [[nodiscard]] bool Contains(
        double north, double east, double heading, bool checkHeading, bool* inside = nullptr) const;
    [[nodiscard]] bool ContainsLla(
        const TpLla& p, double heading, bool checkHeading, bool* inside = nullptr) const;
    // The position moved onto the centre line; false (nothing written) outside the bounds.
    [[nodiscard]] bool Snap(const TpLla& p, TpLla* out) const;
    [[nodiscard]] bool Project(double north, double east, double* outNorth, double* outEast) const;

    float widthM = 0.0f;
    float heading = 0.0f; // radians
    float headingDeg = 0.0f;
    uint8_t oneWay = 0;
    uint8_t second = 0;
    float lengthM = 0.0f;
    float cosH = 0.0f;
    float sinH = 0.0f;
    float halfWidthNorth = 0.0f;
    float slope = 0.0f;
    double startLat = 0.0;
    double startLon = 0.0;
    double minNorth = 0.0, minEast = 0.0, maxNorth = 0.0, maxEast = 0.0;

private:
    [[nodiscard]] bool NorthSouth() const;
    [[nodiscard]] bool EastWest() const;
    [[nodiscard]] bool InBounds(double north, double east) const;
};

struct TpPeGeoBoxBucket;

class TpPeRoadSegmentTable {
public:
    constexpr TpPeRoadSegmentTable(int32_t count, const TpPeRoadSegmentRecord* records,
        int32_t bucketCount, const TpPeGeoBoxBucket* buckets, int32_t baseLat, int32_t lastLat)
        : count_(count),
          records_(records),
          bucketCount_(bucketCount),
          buckets_(buckets),
          baseLat_(baseLat),
          lastLat_(lastLat)
    { }
    int32_t GetCount() const { return count_; }
    const TpPeRoadSegmentRecord* GetRecord(int32_t index) const;
    // The first segment of the latitude's bucket (latitude truncated toward zero) holding the
    // point, with the heading when checkHeading; near tells whether any segment's coarse box
    // held it. -1 when none.
    int32_t Find(double lat, double lon, double heading, bool checkHeading, bool* near) const;

private:
    int32_t count_;
    const TpPeRoadSegmentRecord* records_;
    int32_t bucketCount_;
    const TpPeGeoBoxBucket* buckets_;
    int32_t baseLat_;
    int32_t lastLat_;
};

// The built-in road segments (110 records, 105 used).
const TpPeRoadSegmentTable& TpPeRoadSegments();
