// The EXIF description of a shot as the HAL hands it to the algorithms that write JPEG files
// themselves (EXIFCARRIER, with an optional GPS record gps_data), and its conversion into the
// imaging library's EXIF info record, which the EXIF writer turns into the file's EXIF block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixmora/exif_info.h"
#include "zjx/base/export.h"

// The HAL's description of a shot: 364 bytes, 32-bit words in the byte order of the machine
// (little-endian). Only the named fields are read; the reserved bytes belong to the HAL.
struct EXIFCARRIER {
    char maker[64]; // NUL-terminated texts
    char model[64];
    char software[64];
    char dateTime[28]; // "YYYY:MM:DD HH:MM:SS"
    uint32_t flash;
    uint8_t reserved224[4];
    uint32_t subjectX;
    uint32_t subjectY;
    uint32_t lightSource;
    uint8_t reserved240[8];
    uint32_t fNumber[2]; // rationals: numerator, denominator
    uint32_t aperture[2];
    uint32_t focalLength[2];
    int32_t brightness;      // whole units
    int32_t exposureBias[2]; // signed rational
    uint32_t subjectDistanceMm;
    uint32_t meteringMode;
    uint32_t flashEnergy; // whole units
    uint8_t reserved296[44];
    uint32_t digitalZoom[2];
    uint32_t contrast;
    uint32_t saturation;
    uint32_t sharpness;
    uint8_t reserved360[4];
};
static_assert(sizeof(EXIFCARRIER) == 364);
static_assert(offsetof(EXIFCARRIER, dateTime) == 192 && offsetof(EXIFCARRIER, flash) == 220);
static_assert(offsetof(EXIFCARRIER, subjectX) == 228 && offsetof(EXIFCARRIER, lightSource) == 236);
static_assert(offsetof(EXIFCARRIER, fNumber) == 248 && offsetof(EXIFCARRIER, brightness) == 272);
static_assert(
    offsetof(EXIFCARRIER, exposureBias) == 276 && offsetof(EXIFCARRIER, flashEnergy) == 292);
static_assert(offsetof(EXIFCARRIER, digitalZoom) == 340 && offsetof(EXIFCARRIER, sharpness) == 356);

// The position of a shot: 32 bytes.
struct gps_data {
    double longitude;   // degrees, east positive
    double latitude;    // degrees, north positive
    double altitude;    // metres above sea level
    uint32_t timestamp; // logged only
    uint8_t reserved[4];
};
static_assert(sizeof(gps_data) == 32 && offsetof(gps_data, timestamp) == 24);

extern "C" {
// Fills the whole info record from the description and, when not null, the GPS record; the
// texts Make, Model and Software become heap copies (left out when empty or when no memory is
// left). Always 0.
ZJX_EXPORT int32_t ExifFill(EXIFINFO* info, const EXIFCARRIER* carrier, const gps_data* gps);
// Frees the heap copies of a record filled by ExifFill (the pointers keep their values). 0.
ZJX_EXPORT int32_t ExifClear(EXIFINFO* info);
}
