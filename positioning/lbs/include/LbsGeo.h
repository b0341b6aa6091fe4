// Small arithmetic of the location-server client: ground distance between two positions (in
// degrees or in the LBS1 integer steps), the seconds between two date-times a few minutes
// apart, and the LBS1 position steps and uncertainty codes.
#ifndef TP_LBS_GEO_H
#define TP_LBS_GEO_H

#include <cstdint>

// Metres, truncated; an equirectangular approximation at the first position's latitude.
int32_t LbsDistance(double lon1, double lat1, double lon2, double lat2);
// The same over LBS1 steps (latitude 90 degrees = 2^23, longitude 360 degrees = 2^24).
int32_t LbsDistanceFixed(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2);

struct LbsDateTime {
    uint16_t year, month, day, hour, minute, second;
    int16_t milliseconds;
};

// Seconds from earlier to later; 0.0 when either is absent, -1.0 when the two lie further
// apart than a step over a minute, hour, day, month or year boundary.
double LbsTimeDiff(const LbsDateTime* later, const LbsDateTime* earlier);

// LBS1 position steps and degrees. Degrees become steps with 0.5 added and the result
// truncated toward zero (so -90 degrees of longitude is -4194303 steps, as the server has it).
double Lbs1LatitudeDegrees(int32_t steps);
double Lbs1LongitudeDegrees(int32_t steps);
int32_t Lbs1LatitudeSteps(double degrees);
int32_t Lbs1LongitudeSteps(double degrees);
// Steps held to the range of a message's position (a pole's 2^23 steps do not fit it).
int32_t Lbs1StepsInRange(int32_t steps);
// The uncertainty code K of a horizontal radius in metres (0..127), and the radius of a code,
// 10 * (1.1^K - 1) metres.
uint8_t LbsUncertaintyCode(double radius_m);
double Lbs1UncertaintyRadius(uint8_t code);

#endif
