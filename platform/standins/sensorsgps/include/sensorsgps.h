// The outside sensor library's interface as the positioning daemon uses it: five entry points
// looked up by name and the platform's 104-byte sensor event record they deliver. The stand-in
// replays the scenario file named by ZJX_SENSORS_SCENARIO:
//   <stamp ms> <type> <v0> <v1> <v2>   one event (type 1 accelerometer m/s2, 2 magnetic field
//                                      uT, 3 orientation degrees, 4 gyroscope rad/s); values may
//                                      be nan or inf; stamps may go backwards
//   start-error                        NdkSensorsStart fails
//   poll-error                         every NdkSensorsPollData fails
//   stall <ms>                         the first poll of a scan blocks that long (quit ends it)
//   # ...                              comment
// An event is delivered once the scan has run as long as the largest stamp so far (relative to
// the first), so a stamp that goes backwards arrives at once with its old stamp. Mask bit
// (type - 1) selects a sensor.
#ifndef ZJX_SENSORSGPS_H
#define ZJX_SENSORSGPS_H

#include <cstddef>
#include <cstdint>

struct sensors_event_t {
    int32_t version;
    int32_t sensor;
    int32_t type;
    int32_t reserved0;
    int64_t timestamp; // ns
    float data[16];
    uint32_t flags;
    uint32_t reserved1[3];
};
static_assert(sizeof(sensors_event_t) == 104);
static_assert(offsetof(sensors_event_t, type) == 8);
static_assert(offsetof(sensors_event_t, timestamp) == 16);
static_assert(offsetof(sensors_event_t, data) == 24);

typedef void (*NdkSensorsEventCb)(const void* events, int32_t count);

extern "C" {
// 0, or -1 when the scenario cannot be read or asks for a failure.
int NdkSensorsStart(uint32_t mask, int32_t periodMs, NdkSensorsEventCb callback);
int NdkSensorsQuit();
int NdkSensorsScanStart();
int NdkSensorsScanStop();
// Delivers what is due (or waits up to one period for it): the number of events, -1 on failure.
int NdkSensorsPollData();
}

#endif
