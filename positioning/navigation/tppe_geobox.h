// Built-in geographic box tables of the navigation solution: latitude/longitude rectangles, each
// with a terrain altitude and its accuracy, kept as the packed 12-byte records they are stored in
// and indexed by one-degree latitude buckets. The filter's city boxes give the terrain altitude
// at or near a position; the altitude assistance's low-altitude areas tell where an altitude
// below sea level is real.
#pragma once

#include <cstdint>

// One stored box: six 16-bit words, low byte first.
//   word 0: bits 15..9 southern latitude in whole degrees + 50, bit 8 west, bits 7..0 the
//           longitude's whole degrees (magnitude);
//   word 1: latitude fraction, word 2: longitude fraction (0.0001 degree, added to the
//           magnitude before the sign);
//   word 3: extent northward, word 4: extent eastward (0.0001 degree);
//   word 5: bits 15..4 altitude + 100 m, bits 3..0 accuracy code ((code + 1) x 5 m).
struct TpPeGeoBoxRecord {
    uint8_t bytes[12];

    uint16_t Word(int i) const;
};
static_assert(sizeof(TpPeGeoBoxRecord) == 12, "a box record is six 16-bit words");

// Packs six words into a record (for tables built at run time, such as test fixtures).
TpPeGeoBoxRecord TpPeEncodeGeoBoxRecord(const uint16_t words[6]);

// One latitude bucket: the first and last record number it holds (counted from 1, inclusive),
// each 16 bits low byte first; first 0 is an empty bucket.
struct TpPeGeoBoxBucket {
    uint8_t bytes[4];

    uint16_t First() const;
    uint16_t Last() const;
};
static_assert(sizeof(TpPeGeoBoxBucket) == 4, "a bucket is two 16-bit record numbers");

TpPeGeoBoxBucket TpPeEncodeGeoBoxBucket(uint16_t first, uint16_t last);

// A decoded box, degrees.
struct TpPeGeoBox {
    float minLat = 0.0f;
    float maxLat = 0.0f;
    float minLon = 0.0f;
    float maxLon = 0.0f;
};

// Terrain altitude at a position: the asked latitude and longitude (0 when the lookup was not
// asked for a position), the altitude above sea level (m) and its sigma (m; 2000 when no box
// answers).
struct TpPeTerrainAlt {
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    float sigma = 0.0f;
    uint32_t spare = 0; // kept zero
};

// A box table over constant record and bucket arrays. Bucket k holds the records of latitude
// base + k (the latitude rounded half away from zero).
class TpPeGeoBoxTable {
public:
    constexpr TpPeGeoBoxTable(int32_t count, const TpPeGeoBoxRecord* records, int32_t bucketCount,
        const TpPeGeoBoxBucket* buckets, int32_t baseLat, int32_t lastLat)
        : count_(count),
          records_(records),
          bucketCount_(bucketCount),
          buckets_(buckets),
          baseLat_(baseLat),
          lastLat_(lastLat)
    { }

    virtual int32_t GetCount() const;
    // Index 0..count - 1; null outside.
    virtual const TpPeGeoBoxRecord* GetRecord(int32_t index) const;
    virtual int32_t GetBucketCount() const;
    // Index 0..bucket count - 1; null outside.
    virtual const TpPeGeoBoxBucket* GetBucket(int32_t index) const;
    // Index of the first box of the position's bucket that strictly contains it, or -1.
    virtual int32_t Find(float lat, float lon) const;

    int32_t GetBaseLatitude() const { return baseLat_; }
    int32_t GetLastLatitude() const { return lastLat_; }
    // The bucket index of a latitude, or -1 when no bucket covers it.
    int32_t BucketOf(float lat) const;
    // The nearest box of the position's bucket closer than radiusM metres (the earlier box on a
    // tie), with its distance in degrees (longitudes scaled by the cosine of the latitude band);
    // -1 when none is.
    int32_t FindNearest(float lat, float lon, uint32_t radiusM, float* distanceDeg) const;

    static void DecodeBox(const TpPeGeoBoxRecord& record, TpPeGeoBox* box);
    static void GetAltitude(const TpPeGeoBoxRecord& record, int16_t* altitude, uint8_t* accuracy);

private:
    // The bucket's records as indices first..last (empty when last < first).
    bool BucketRange(int32_t bucket, int32_t* first, int32_t* last) const;

    int32_t count_;
    const TpPeGeoBoxRecord* records_;
    int32_t bucketCount_;
    const TpPeGeoBoxBucket* buckets_;
    int32_t baseLat_;
    int32_t lastLat_;
};

// The built-in tables: the filter's city boxes (364 records, latitudes -39..62) and the altitude
// assistance's low-altitude areas (8 records, latitudes -51..37).
const TpPeGeoBoxTable& TpPeCityBoxTable();
const TpPeGeoBoxTable& TpPeLowAltitudeAreaTable();
