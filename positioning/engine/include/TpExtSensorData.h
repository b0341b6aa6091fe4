// The external-sensor record the platform's sensor adapter hands to the engine's sensor entry:
// a 1312-byte little-endian record (kind, time kind, calendar time, up to 16 samples of 80
// bytes). The sample's value and uncertainty slots are typed by the record's kind, so they are
// kept as bytes and read and written through the accessors below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Sensor kinds.
enum TpExtSensorKind : int32_t {
    TP_EXT_SENS_NONE = -1,
    TP_EXT_SENS_ACC_X = 0,
    TP_EXT_SENS_ACC_Y = 1,
    TP_EXT_SENS_ACC_Z = 2,
    TP_EXT_SENS_GYRO_X = 3,
    TP_EXT_SENS_GYRO_Y = 4,
    TP_EXT_SENS_GYRO_Z = 5,
    TP_EXT_SENS_BARO = 6,
    TP_EXT_SENS_TEMP = 7,
    TP_EXT_SENS_RANGE = 8,
    TP_EXT_SENS_DELTA_POS = 9,
    TP_EXT_SENS_LOCATION = 10,
    TP_EXT_SENS_ALTITUDE = 11,
    TP_EXT_SENS_VERTICAL_SPEED = 12,
    TP_EXT_SENS_ALONG_TRACK_SPEED = 13,
    TP_EXT_SENS_CROSS_TRACK_SPEED = 14,
    TP_EXT_SENS_HEADING = 15,
    TP_EXT_SENS_TURN_RATE = 16,
    TP_EXT_SENS_MOVING = 17,
    TP_EXT_SENS_TURNING = 18,
    TP_EXT_SENS_MOUNT = 19,
};

struct TpExtSensorSample {
    int16_t timeOffsetMs; // relative to the engine's sensor time base
    uint8_t reserved[6];
    uint8_t value[32];       // offset 8: float, or three doubles for a location
    uint8_t uncertainty[40]; // offset 40: float, int32 state, or the location's five fields
};
static_assert(sizeof(TpExtSensorSample) == 80);
static_assert(offsetof(TpExtSensorSample, value) == 8);
static_assert(offsetof(TpExtSensorSample, uncertainty) == 40);

struct TpExtSensorData {
    static constexpr int kMaxSamples = 16;
    int32_t kind;
    int32_t timeKind; // 1: the header carries a UTC calendar time; 2: the platform's own
    uint16_t utc[6];  // year, month, day, hour, minute, second
    uint16_t utcMs;
    uint16_t timeWord16;
    uint32_t timeWord32;
    int16_t sampleCount; // 1..16
    int16_t reserved;
    TpExtSensorSample samples[kMaxSamples];
};
static_assert(sizeof(TpExtSensorData) == 1312);
static_assert(offsetof(TpExtSensorData, timeWord32) == 24);
static_assert(offsetof(TpExtSensorData, sampleCount) == 28);
static_assert(offsetof(TpExtSensorData, samples) == 32);

// Field access at fixed offsets of a sample (the host and the phone are both little-endian).
inline void TpExtSensorPutFloat(uint8_t* slot, float v) { std::memcpy(slot, &v, sizeof v); }
inline void TpExtSensorPutInt(uint8_t* slot, int32_t v) { std::memcpy(slot, &v, sizeof v); }
inline float TpExtSensorGetFloat(const uint8_t* slot)
{
    float v;
    std::memcpy(&v, slot, sizeof v);
    return v;
}
inline int32_t TpExtSensorGetInt(const uint8_t* slot)
{
    int32_t v;
    std::memcpy(&v, slot, sizeof v);
    return v;
}
inline void TpExtSensorPutDouble(uint8_t* slot, double v) { std::memcpy(slot, &v, sizeof v); }

// A record of one location sample (platform time, at the offset from the record's time):
// latitude, longitude and height, both horizontal uncertainties, no vertical one (0, then -1),
// and the location's source.
inline void TpExtSensorMakeLocation(TpExtSensorData* r, int16_t timeOffsetMs, double latitude,
    double longitude, double height, double unc1, double unc2, int32_t source)
{
    std::memset(r, 0, sizeof *r);
    r->kind = TP_EXT_SENS_LOCATION;
    r->timeKind = 2;
    r->sampleCount = 1;
    TpExtSensorSample& s = r->samples[0];
    s.timeOffsetMs = timeOffsetMs;
    TpExtSensorPutDouble(s.value, latitude);
    TpExtSensorPutDouble(s.value + 8, longitude);
    TpExtSensorPutDouble(s.value + 16, height);
    TpExtSensorPutDouble(s.uncertainty, unc1);
    TpExtSensorPutDouble(s.uncertainty + 8, unc2);
    TpExtSensorPutDouble(s.uncertainty + 16, 0.0);
    TpExtSensorPutDouble(s.uncertainty + 24, -1.0);
    TpExtSensorPutInt(s.uncertainty + 32, source);
}

// A state kind (17..19) carries its state as a 32-bit integer; the engine reads it in the
// uncertainty slot, and the value slot holds the same integer.
inline bool TpExtSensorIsStateKind(int32_t kind)
{
    return kind >= TP_EXT_SENS_MOVING && kind <= TP_EXT_SENS_MOUNT;
}
