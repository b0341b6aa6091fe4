// Altitude assistance of the navigation solution: the geoid height of a position from the
// built-in 10-degree grid and the altitude above the geoid of an ellipsoidal height, with the
// geoid height cached while the position stays within the cache radius; the terrain altitude
// of the city box under the filter's reference position, the altitude store of a good fix (a
// working copy and the copy kept for storage) and the altitude measurement from the terrain.
#pragma once

#include <cstdint>

#include "tppe_geobox.h"

class TpPeKF;
class TpUtlSlogCodec;
class TpUtlSlogOutput;

// Geoid height above the WGS-84 ellipsoid in whole metres: row r at latitude 90 - 10r,
// column c at longitude -180 + 10c (generated from EGM96 at build time).
extern const int8_t kTpPeGeoidGrid[19][36];

class TpPeAltAsst {
public:
    // radiusDeg: how far, in latitude or longitude, the cached geoid height serves.
    explicit TpPeAltAsst(float radiusDeg);

    // Bilinear geoid height (m, single precision) at a position; 0 at a latitude not strictly
    // between -90 and 90.
    static float GeoidHeight(float latDeg, float lonDeg);
    // Altitude above the geoid of an ellipsoidal height. Negative altitudes are reported as 0
    // outside the low-altitude areas unless allowNegative. True when the geoid height was
    // computed afresh, false when the cached one served.
    bool MslAltitude(double latDeg, double lonDeg, double ellipsoidHeight, float* geoidHeight,
        double* altitude, bool allowNegative);
    bool InArea() const { return inArea_ != 0; }

    // Terrain altitude of the city box holding the filter's reference position: 1 with the
    // box's altitude and accuracy, 0 when none answers (or terrain data are to be ignored). A
    // found box is kept until the reference leaves it; a search that finds none blocks the next
    // one for 60 s.
    static int GetTerrainAltitude(TpPeKF& kf, TpPeTerrainAlt* out);
    // The solution's height (or its second height) at a position into the working store, with
    // the square root of the variance and a sigma of at least 15 m, or the distance to the
    // terrain when the height lies outside the terrain's sigma.
    static void StoreRam(TpPeKF& kf, double latDeg, double lonDeg, float variance, bool second);
    // The working store into the copy kept for storage.
    static void StoreNv(TpPeKF& kf);
    // The stored copy as the NV image's record (nothing while it holds no altitude), and a
    // record read back into it: false, with nothing taken, for a damaged or foreign record.
    static void WriteNvRecord(const TpPeKF& kf, TpUtlSlogOutput* out);
    [[nodiscard]] static bool ReadNvRecord(TpPeKF& kf, TpUtlSlogCodec& record);
    // An altitude measurement from the terrain: 1 with the altitude and sigma, or 1 without
    // output when the filter's altitude measurement of this epoch is tighter; 0 without terrain.
    static int MakeAltMeasurement(TpPeKF& kf, double* altitude, double* sigma);

private:
    uint8_t recompute_ = 1; // the next lookup ignores the cache
    uint8_t inArea_ = 0;    // the last position lay in one of the low-altitude areas
    float radius_;
    float lastLat_ = 0.0f;
    float lastLon_ = 0.0f;
    float lastGeoid_ = 0.0f;
    const TpPeGeoBoxTable& areas_;
};
