// The satellite-position service: the one place where the position engine turns ephemerides and
// almanacs into a satellite's position, velocity, clock bias and drift at a chip millisecond
// time. GPS and QZSS go through a cache of 36 short stretches of orbit (three points 30 s apart)
// so that repeated queries cost a polynomial instead of a Kepler solution. Also range, line of
// sight, azimuth and elevation from a user position, and the unhealthy test.
#pragma once

#include <cstdint>

#include "TpPeEphRecord.h"
#include "TpUtlSet.h"

class TpPeAsstMgr;

// Source mask bits of a query.
enum : uint32_t {
    TP_SATPOS_SRC_EPH = 1, // broadcast, assistance and PQY ephemerides
    TP_SATPOS_SRC_ALM = 2, // almanac
    TP_SATPOS_SRC_CBEE = 3,
};

// A value with its first and second differences.
struct TpPeSatPosDiff {
    double value = 0;
    double first = 0;
    double second = 0;

    void Clear() { *this = TpPeSatPosDiff(); }
    // value = v; first = old value - v; second = old first - first.
    void Advance(double v, const TpPeSatPosDiff& old)
    {
        value = v;
        first = old.value - v;
        second = old.first - first;
    }
};

struct TpPeSatPosCacheEntry {
    uint32_t gnss = 0;
    uint8_t sv = 0;
    uint8_t svId = 0;
    uint32_t tref = 0; // middle point; newest at tref + 30000, oldest at tref - 30000
    TpPeSatPosDiff x, y, z, clk;
    int32_t sourceKind = 0;
};

// The GLONASS equations of motion (PZ-90, km and s): state x, y, z, vx, vy, vz carried dt
// seconds on with the luni-solar acceleration held constant, by fourth-order Runge-Kutta in
// steps of at most 60 s.
void TpGlnsOrbitDerivative(const double state[6], const double accel[3], double out[6]);
void TpGlnsIntegrateOrbit(double state[6], const double accel[3], double dt);

class TpPeSatPos {
public:
    static constexpr int kCacheSize = 36;

    explicit TpPeSatPos(TpPeAsstMgr* asst);

    // transit: signal transit time in s (rotation into the frame of reception); pointer to 0
    // for the frame of transmission. 1 when out was filled.
    [[nodiscard]] int GetSatPos(uint16_t svId, int32_t gnss, uint8_t sv, uint32_t lms,
        const double* transit, const TpUtlSet& mask, TpSatPos* out, bool withVelocity);
    [[nodiscard]] int GetSatPosByGnss(int32_t gnss, uint8_t sv, uint32_t lms, const double* transit,
        const TpUtlSet& mask, TpSatPos* out, bool withVelocity);
    [[nodiscard]] int GetSatPosBySvId(uint16_t svId, uint32_t lms, const double* transit,
        const TpUtlSet& mask, TpSatPos* out, bool withVelocity);

    // Range (m); los (3 doubles, may be null) = unit vector from user to satellite.
    static double ComputeLos(const double* sat, const double* user, double* los);
    // Range (m) with optional outputs: line of sight in earth-centred axes, in local
    // north-east-down axes, azimuth and elevation (degrees) and the 3x3 rotation (row-major,
    // earth-centred to north-east-down). userLla: latitude, longitude (degrees), height (m).
    double GetRangeAzEl(const double* sat, const double* user, const double* userLla,
        double* losEcef, double* losLocal, double* azDeg, double* elDeg, double* rotation);

    // Orbital slot (1..24) that a GLONASS engine id (52..65, a frequency channel) stands for at
    // chip time lms: of the one or two slots the almanac gives the channel, the one higher in
    // the sky at the assisted position. 0 when the channel has no slot or the two cannot be
    // told apart.
    uint8_t GetGlonassSlot(uint16_t svId, uint32_t lms);

    // Position of an SBAS GEO (33..51) from its decoded navigation message, within 2160 s of
    // the message's reference time; needs GPS time and the UTC offset. 1 when out was filled.
    [[nodiscard]] int GetSbasGeoPos(
        uint16_t svId, uint32_t lms, const double* transit, TpSatPos* out);

    // Position of a GLONASS channel (52..65) from its broadcast ephemeris (integrated from tb),
    // else from the Kepler-form orbit of its slot; 1 when out was filled.
    [[nodiscard]] int GetGlnsSatPos(
        uint16_t svId, uint32_t lms, const double* transit, const TpUtlSet& mask, TpSatPos* out);

    [[nodiscard]] bool HasCachedPos(uint16_t svId, uint32_t lms) const;
    void DropCachedPos(uint16_t svId);
    [[nodiscard]] bool IsSatUnhealthy(uint16_t svId);

    // For tests: the entry of a satellite, or null.
    const TpPeSatPosCacheEntry* CacheEntryOf(uint16_t svId) const;

private:
    [[nodiscard]] int GetCachedSatPos(uint16_t svId, uint32_t lms, bool cbee, const double* transit,
        TpSatPos* out, bool withVelocity);
    [[nodiscard]] int FindCacheEntry(uint16_t svId, uint32_t lms, bool cbee);
    [[nodiscard]] int BuildCacheEntry(uint16_t svId, uint32_t tref, bool cbee, int slot);
    [[nodiscard]] bool AdvanceCacheEntry(TpPeSatPosCacheEntry& e, uint32_t lms, bool cbee);
    void InterpolateCacheEntry(const TpPeSatPosCacheEntry& e, uint32_t lms, double transit,
        TpSatPos* out, bool withVelocity) const;
    // One state from the ephemeris at a chip time; false when there is none in fit.
    [[nodiscard]] bool EphState(int32_t gnss, uint8_t sv, uint32_t lms, TpSatPos* out);

    TpPeAsstMgr* asst_;
    TpPeSatPosCacheEntry cache_[kCacheSize];
    TpUtlSet used_;
    double rot_[9] = {};
    double rotLla_[3] = {0, 0, 0};
};
