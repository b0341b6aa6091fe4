// The sensor event record as the platform's sensor service delivers it to applications: a
// fixed 104-byte layout shared by every sensor type, the payload being sixteen 32-bit words.
#ifndef ZJX_PLATFORM_ANDROID_SENSOR_H
#define ZJX_PLATFORM_ANDROID_SENSOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Three axes and a status byte; the status sits in the low byte of the fourth payload word.
typedef struct ASensorVector {
    float v[3];
    int8_t status;
    uint8_t reserved[3];
} ASensorVector;

typedef struct ASensorEvent {
    int32_t version; // sizeof(struct ASensorEvent)
    int32_t sensor;  // handle of the sensor that produced the event
    int32_t type;
    int32_t reserved0;
    int64_t timestamp; // nanoseconds
    union {
        float data[16];
        ASensorVector vector;
        ASensorVector acceleration;
        ASensorVector magnetic;
        float temperature;
        float distance;
        float light;
        float pressure;
    };
    int32_t reserved1[4];
} ASensorEvent;

#ifdef __cplusplus
}
static_assert(sizeof(ASensorEvent) == 104, "ASensorEvent is 104 bytes on every platform");
static_assert(sizeof(ASensorVector) == 16, "ASensorVector spans four payload words");
#endif

#endif
