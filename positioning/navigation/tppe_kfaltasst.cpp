// Altitude assistance: geoid heights by bilinear interpolation on the built-in grid and the
// altitude above the geoid of the filter's ellipsoidal height.
#include "tppe_kfaltasst.h"

#include <cmath>

TpPeAltAsst::TpPeAltAsst(float radiusDeg) : radius_(radiusDeg), areas_(TpPeLowAltitudeAreaTable())
{ }

float TpPeAltAsst::GeoidHeight(float latDeg, float lonDeg)
{
    if (!(latDeg > -90.0f && latDeg < 90.0f))
        return 0.0f;
    const float lon = std::fmod(std::fmod(lonDeg + 180.0f, 360.0f) + 360.0f, 360.0f) - 180.0f;
    // The row at or south of the latitude: a latitude on a grid line takes that line's row
    // (the row counted from the ceiling would take the line ten degrees further south).
    const int south = 9 - static_cast<int>(std::floor(latDeg / 10.0f));
    const int north = south - 1;
    int west = static_cast<int>(std::floor(lon / 10.0f)) + 18;
    if (west < 0 || west > 35)
        west = 0; // the wrapped longitude lies in -180..180; a guard on the table index
    const int east = west + 1 == 36 ? 0 : west + 1;
    const float e = std::fmod(std::fmod(lon, 10.0f) / 10.0f + 1.0f, 1.0f);
    const float n = std::fmod(std::fmod(latDeg, 10.0f) / 10.0f + 1.0f, 1.0f);
    const float sw = kTpPeGeoidGrid[south][west], se = kTpPeGeoidGrid[south][east];
    const float nw = kTpPeGeoidGrid[north][west], ne = kTpPeGeoidGrid[north][east];
    const float southValue = sw + e * (se - sw);
    const float northValue = nw + e * (ne - nw);
    return southValue + n * (northValue - southValue);
}

bool TpPeAltAsst::MslAltitude(double latDeg, double lonDeg, double ellipsoidHeight,
    float* geoidHeight, double* altitude, bool allowNegative)
{
    const auto lat = static_cast<float>(latDeg);
    const auto lon = static_cast<float>(lonDeg);
    bool fresh = true;
    float geoid = 0.0f;
    if (recompute_ != 0 || radius_ == 0.0f) {
        recompute_ = 0;
    } else if (std::fabs(lat - lastLat_) < radius_ && std::fabs(lon - lastLon_) < radius_) {
        geoid = lastGeoid_;
        fresh = false;
    }
    if (fresh) {
        geoid = GeoidHeight(lat, lon);
        lastLat_ = lat;
        lastLon_ = lon;
        lastGeoid_ = geoid;
    }
    inArea_ = areas_.Find(lat, lon) >= 0 ? 1 : 0;
    double alt = ellipsoidHeight - static_cast<double>(geoid);
    if (!allowNegative && inArea_ == 0 && alt < 0.0)
        alt = 0.0;
    if (geoidHeight != nullptr)
        *geoidHeight = geoid;
    if (altitude != nullptr)
        *altitude = alt;
    return fresh;
}
