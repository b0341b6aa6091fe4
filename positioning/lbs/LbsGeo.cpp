// Distances, date-time differences and the LBS1 position steps, in the client's own
// arithmetic (its pi constant and truncations included: the server's databases were built
// with the same numbers).
#include "LbsGeo.h"

#include <cmath>

#include "LbsLog.h"

// Treats the area as flat, with 60 * 1.852 km = 111.12 km to a degree, so 0.01 degrees of latitude
// give 1111 m. Longitude is scaled by the first point's latitude, so swapping the points can
// change the result slightly.
int32_t LbsDistance(double lon1, double lat1, double lon2, double lat2)
{
    double dlon = lon1 - lon2;
    // Takes the short way over the 180 degree line: 179.9 and -179.9 differ by 359.8, which
    // becomes -0.2.
    if (dlon > 300)
        dlon -= 360;
    else if (dlon < -300)
        dlon += 360;
    double dlat = lat1 - lat2;
    double x = dlon * std::cos(lat1 * 3.14159 / 180);
    double metres = std::sqrt(dlat * dlat + x * x) * 60 * 1.852 * 1000;
    // Written as a negation so that NaN also ends here instead of reaching the integer conversion.
    if (!(metres < 2147483647.0))
        return INT32_MAX;
    return static_cast<int32_t>(metres);
}

double Lbs1LatitudeDegrees(int32_t steps) { return steps * std::ldexp(1.0, -23) * 90; }
double Lbs1LongitudeDegrees(int32_t steps) { return steps * std::ldexp(1.0, -24) * 360; }
int32_t Lbs1LatitudeSteps(double degrees)
{
    return static_cast<int32_t>(degrees * 8388608.0 / 90 + 0.5);
}
int32_t Lbs1LongitudeSteps(double degrees)
{
    return static_cast<int32_t>(degrees * 16777216.0 / 360 + 0.5);
}
int32_t Lbs1StepsInRange(int32_t steps)
{
    // 90 degrees of latitude or 180 of longitude convert to 8388608, one past the signed 24-bit
    // range, and are brought back to 8388607.
    return steps > 8388607 ? 8388607 : steps < -8388608 ? -8388608 : steps;
}

int32_t LbsDistanceFixed(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2)
{
    return LbsDistance(Lbs1LongitudeDegrees(lon1), Lbs1LatitudeDegrees(lat1),
        Lbs1LongitudeDegrees(lon2), Lbs1LatitudeDegrees(lat2));
}

// reach-kept: no step of the client compares two broken-down date-times
double LbsTimeDiff(const LbsDateTime* a, const LbsDateTime* b)
{
    if (!a || !b)
        return 0.0;
    int dyear = a->year - b->year, dmon = a->month - b->month, dday = a->day - b->day;
    int dh = a->hour - b->hour, dmin = a->minute - b->minute, ds = a->second - b->second;
    int dms = a->milliseconds - b->milliseconds;
    bool boundary = b->minute >= 56 && a->minute <= 4;
    // For an hour change with a the later time: from 10:58:30 to 11:02:10 the seconds differ by
    // -20 and the minutes by -56, so -20 + 3600 - 3360 = 220 s.
    double across = ds + 3600 + 60.0 * dmin + dms / 1000.0;
    if (dyear == 1 && b->month == 12 && b->day == 31 && b->hour == 23 && a->month == 1
        && a->day == 1 && a->hour == 0 && boundary)
        return across;
    if (dyear != 0 || dmon < 0 || dmon > 1 || dday > 1 || dh > 1 || dmin > 10) {
        LbsLog(2, "***TDF***: Invalid input  %d %d %d %d %d\n", dyear, dmon, dday, dh, dmin);
        return -1.0;
    }
    if (dmon == 1) {
        if (b->day >= 28 && a->day == 1 && b->hour == 23 && a->hour == 0 && boundary)
            return across;
        LbsLog(2, "***TDF***: Invalid input: dmm %d == 1\n", 1);
        return -1.0;
    }
    if (dday == 1) {
        if (b->hour == 23 && a->hour == 0 && boundary)
            return across;
        LbsLog(2, "***TDF***: Invalid input: ddd %d == 1\n", 1);
        return -1.0;
    }
    if (dh == 1) {
        if (boundary)
            return across;
        LbsLog(2, "***TDF***: Invalid input: dhh %d == 1\n", 1);
        return -1.0;
    }
    return ds + 60.0 * dmin + dms / 1000.0;
}

uint8_t LbsUncertaintyCode(double radius_m)
{
    // Inverts Lbs1UncertaintyRadius(), rounding to the nearest code: 100 m gives 25.66, cut to 25,
    // which stands for about 98 m.
    double k = std::log(radius_m / 10 + 1) / std::log(1.1) + 0.5;
    // Also catches the NaN that the logarithm gives for a radius below -10.
    if (!(k > 0))
        return 0;
    if (k >= 127)
        return 127;
    return static_cast<uint8_t>(k);
}

double Lbs1UncertaintyRadius(uint8_t code) { return 10 * (std::pow(1.1, code) - 1); }
