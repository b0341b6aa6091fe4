// Terrain altitude at or near a position from the filter's built-in city boxes: the box that
// holds the position gives its altitude and accuracy; otherwise the nearest box of the latitude
// bucket within the asked radius gives its altitude with the sigma grown by the distance.
#include <algorithm>
#include <cmath>

#include "tppe_geobox.h"
#include "tppe_kf.h"

int TpPeKF::GetTerrainNear(TpPeTerrainAlt* out, double lat, double lon, uint32_t radiusM) const
{
    if (out == nullptr)
        return 0;
    *out = TpPeTerrainAlt{};
    out->sigma = 2000.0f;
    // Beyond these no box can answer, and the conversion to single precision stays defined.
    if (!(std::fabs(lat) <= 90.0) || !(std::fabs(lon) <= 360.0))
        return 0;

    const TpPeGeoBoxTable& boxes = TpPeCityBoxTable();
    const float fLat = static_cast<float>(lat);
    const float fLon = static_cast<float>(lon);
    int16_t altitude = 0;
    uint8_t accuracy = 0;
    const int32_t inside = boxes.Find(fLat, fLon);
    if (inside >= 0) {
        TpPeGeoBoxTable::GetAltitude(*boxes.GetRecord(inside), &altitude, &accuracy);
        out->sigma = static_cast<float>(accuracy);
    } else {
        float distance = 0.0f;
        const int32_t nearest = boxes.FindNearest(fLat, fLon, radiusM, &distance);
        if (nearest < 0)
            return 0;
        TpPeGeoBoxTable::GetAltitude(*boxes.GetRecord(nearest), &altitude, &accuracy);
        // 0.067 m of sigma per metre away from the box (111120 m per degree).
        out->sigma = std::min(static_cast<float>(accuracy) + distance * 111120.0f * 0.067f, 400.0f);
    }
    out->altitude = altitude;
    out->latitude = lat;
    out->longitude = lon;
    return 1;
}
