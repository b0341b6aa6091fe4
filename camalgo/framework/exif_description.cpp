// The HAL's EXIF description of a shot into the EXIF info record (see exif_description.h).
#include "exif_description.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "pmr_log.h"

namespace {

constexpr size_t kTextBytes = 64; // heap copy of a text, terminator included
constexpr size_t kDateChars = 19; // "YYYY:MM:DD HH:MM:SS"
constexpr int32_t kMilliArcSecondsPerDegree = 3600000;

// A heap copy of at most 63 characters of a carrier text; null for an empty text or when no
// memory is left (logged with the tag's name).
MChar* CopyText(const char (&text)[64], const char* tagName)
{
    const size_t n = strnlen(text, kTextBytes - 1);
    if (n == 0)
        return nullptr;
    auto* copy = static_cast<MChar*>(std::malloc(kTextBytes));
    if (copy == nullptr) {
        PMR_LOG("lev %d malloc() error \"%s\" (%s)", 3, std::strerror(errno), tagName);
        return nullptr;
    }
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// x scaled and rounded half up, then truncated toward zero to 32 bits. Values beyond the 32-bit
// range (far outside any latitude, longitude or altitude a phone reports) saturate instead of
// wrapping, so that the sign and the reference letter stay right.
int32_t Scaled(double x, double scale)
{
    const double v = x * scale + 0.5;
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    if (!(v > -kMax)) // NaN as well
        return v < 0 ? -std::numeric_limits<int32_t>::max() : 0;
    if (v > kMax)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

// Degrees, minutes and seconds (in thousandths) of a coordinate; the reference letter by sign.
MChar DegreesMinutesSeconds(double degrees, MChar positive, MChar negative, MDWord out[6])
{
    int32_t v = Scaled(degrees, kMilliArcSecondsPerDegree);
    MChar ref = positive;
    if (v < 0) {
        ref = negative;
        v = -v;
    }
    const auto u = static_cast<MDWord>(v);
    const MDWord rest = u % kMilliArcSecondsPerDegree;
    out[0] = u / kMilliArcSecondsPerDegree;
    out[1] = 1;
    out[2] = rest / 60000;
    out[3] = 1;
    out[4] = rest % 60000;
    out[5] = 1000;
    return ref;
}

MWord Low16(uint32_t v) { return static_cast<MWord>(v & 0xFFFFu); }

} // namespace

int32_t ExifFill(EXIFINFO* info, const EXIFCARRIER* carrier, const gps_data* gps)
{
    if (info == nullptr || carrier == nullptr)
        return 0;
    std::memset(info, 0, sizeof *info);
    info->dwKind = EXIF_RECORD_KIND_FULL;
    info->Make = CopyText(carrier->maker, "Make");
    info->Model = CopyText(carrier->model, "Model");
    info->Software = CopyText(carrier->software, "Software");
    const size_t dateChars = strnlen(carrier->dateTime, kDateChars);
    for (MChar* date : {info->DateTimeOriginal, info->DateTimeDigitized, info->DateTime}) {
        std::memcpy(date, carrier->dateTime, dateChars);
        date[dateChars] = '\0';
    }

    std::memcpy(info->ExifVersion, "0210", 4);
    info->XResolution[0] = info->YResolution[0] = 72;
    info->XResolution[1] = info->YResolution[1] = 1;
    info->ResolutionUnit = 2; // inch
    info->FileSource = 3;
    info->SceneType = 1;
    info->Flash = Low16(carrier->flash);
    info->SubjectLocation[0] = Low16(carrier->subjectX);
    info->SubjectLocation[1] = Low16(carrier->subjectY);
    info->LightSource = Low16(carrier->lightSource);
    info->ExposureProgram = 0;
    info->ColorSpace = 1;
    info->SensingMethod = 2;
    info->FNumber[0] = carrier->fNumber[0];
    info->FNumber[1] = carrier->fNumber[1];
    info->ApertureValue[0] = carrier->aperture[0];
    info->ApertureValue[1] = carrier->aperture[1];
    info->CompressedBitsPerPixel[0] = 160;
    info->CompressedBitsPerPixel[1] = 1;
    info->FocalLength[0] = carrier->focalLength[0];
    info->FocalLength[1] = carrier->focalLength[1];
    info->BrightnessValue[0] = carrier->brightness;
    info->BrightnessValue[1] = 1;
    info->ExposureBiasValue[0] = carrier->exposureBias[0];
    info->ExposureBiasValue[1] = carrier->exposureBias[1];
    info->MaxApertureValue[0] = 220;
    info->MaxApertureValue[1] = 10;
    info->SubjectDistance[0] = carrier->subjectDistanceMm;
    info->SubjectDistance[1] = 1000;
    info->MeteringMode = carrier->meteringMode;
    info->FlashEnergy[0] = carrier->flashEnergy;
    info->FlashEnergy[1] = 1;
    info->Orientation = 1;
    info->YCbCrPositioning = 1;
    std::memcpy(info->FlashpixVersion, "0100", 4);

    if (gps != nullptr) {
        PMR_LOG("lev %d GPS longitude:%f latitude:%f altitude:%f timestamp:%u", 4, gps->longitude,
            gps->latitude, gps->altitude, gps->timestamp);
        const MByte version[4] = {2, 2, 0, 0};
        std::memcpy(info->GPSVersionID, version, 4);
        MDWord* lat = info->GPSLatitude;
        info->GPSLatitudeRef = DegreesMinutesSeconds(gps->latitude, 'N', 'S', lat);
        PMR_LOG("lev %d Latitude: %c:%ld/%ld:%ld/%ld:%ld/%ld", 4, info->GPSLatitudeRef,
            long(lat[0]), long(lat[1]), long(lat[2]), long(lat[3]), long(lat[4]), long(lat[5]));
        MDWord* lon = info->GPSLongitude;
        info->GPSLongitudeRef = DegreesMinutesSeconds(gps->longitude, 'E', 'W', lon);
        PMR_LOG("lev %d Longitude: %c:%ld/%ld:%ld/%ld:%ld/%ld", 4, info->GPSLongitudeRef,
            long(lon[0]), long(lon[1]), long(lon[2]), long(lon[3]), long(lon[4]), long(lon[5]));
        int32_t a = Scaled(gps->altitude, 1000);
        info->GPSAltitudeRef = 0;
        if (a < 0) {
            info->GPSAltitudeRef = 1;
            a = -a;
        }
        info->GPSAltitude[0] = static_cast<MDWord>(a);
        info->GPSAltitude[1] = 1000;
        PMR_LOG("lev %d Altitude: %d:%ld/%ld", 4, info->GPSAltitudeRef, long(a), 1000L);
        info->TagCounts[EXIF_SLOT_GPS_VERSION_ID] = 4;
        info->TagCounts[EXIF_SLOT_GPS_LATITUDE_REF] = 1;
        info->TagCounts[EXIF_SLOT_GPS_LATITUDE] = 3;
        info->TagCounts[EXIF_SLOT_GPS_LONGITUDE_REF] = 1;
        info->TagCounts[EXIF_SLOT_GPS_LONGITUDE] = 3;
        info->TagCounts[EXIF_SLOT_GPS_ALTITUDE_REF] = 1;
        info->TagCounts[EXIF_SLOT_GPS_ALTITUDE] = 1;
    }

    info->WhiteBalance = 0;
    info->DigitalZoomRatio[0] = carrier->digitalZoom[0];
    info->DigitalZoomRatio[1] = carrier->digitalZoom[1];
    info->Contrast = Low16(carrier->contrast);
    info->Saturation = Low16(carrier->saturation);
    info->Sharpness = Low16(carrier->sharpness);
    info->SceneCaptureType = 1;
    info->GPSAreaInformation = nullptr;
    info->ExposureMode = 0;
    return 0;
}

int32_t ExifClear(EXIFINFO* info)
{
    if (info == nullptr)
        return 0;
    std::free(info->Make);
    std::free(info->Model);
    std::free(info->Software);
    std::free(info->ISOSpeedRatings);
    return 0;
}
