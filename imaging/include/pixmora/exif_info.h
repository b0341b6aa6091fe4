// The EXIF info record: the metadata of one picture in one flat record, as the panorama and
// snapper engines fill it and the EXIF writer and reader exchange it, with the functions that
// create, release, set and query its fields by tag number and keep its per-tag counts. The
// camera-algorithm library fills it from the HAL's description of a shot.
#pragma once
#include "quavix_types.h"

#define EXIF_RECORD_KIND_NONE 0 // a record that asks for no EXIF block
#define EXIF_RECORD_KIND_FULL 1 // the full _tag_EXIFINFO record
#define EXIF_TAG_COUNT_SLOTS 61
// Field number of the interoperability index (it has no tag number of its own here).
#define EXIF_FIELD_INTEROP_INDEX 0xFFFF00F8u

// Records live on the heap here, but engines also place them in arena blocks, which are
// only 4-byte aligned: packed to 4 so that no member needs more alignment than that.
#pragma pack(push, 4)
typedef struct _tag_EXIFINFO {
    MDWord dwKind; // EXIF_RECORD_KIND_FULL
    MChar* Make;   // texts: heap, NUL-terminated, owned; 0 when absent
    MChar* Model;
    MChar DateTimeOriginal[20]; // "YYYY:MM:DD hh:mm:ss" and a NUL
    MChar DateTimeDigitized[20];
    MByte ExifVersion[4];
    MDWord XResolution[2]; // rationals: numerator, denominator
    MDWord YResolution[2];
    MDWord ResolutionUnit;
    MChar* UserComment;
    MChar* RelatedSoundFile;
    MChar* SpectralSensitivity;
    MChar* SpatialFrequencyResponse;
    MByte FileSource;
    MByte SceneType;
    MWord Flash;
    MWord* ISOSpeedRatings; // heap array, owned; its length is the ISOSpeedRatings count
    MWord SubjectLocation[2];
    MWord LightSource;
    MWord ExposureProgram;
    MWord ColorSpace;
    MWord SensingMethod;
    MLong ShutterSpeedValue[2]; // signed rational
    MDWord FNumber[2];
    MDWord ApertureValue[2];
    MDWord CompressedBitsPerPixel[2];
    MDWord ExposureTime[2];
    MDWord FocalLength[2];
    MLong BrightnessValue[2];
    MLong ExposureBiasValue[2];
    MDWord MaxApertureValue[2];
    MDWord SubjectDistance[2];
    MDWord MeteringMode;
    MDWord FlashEnergy[2];
    MDWord ExposureIndex[2];
    MChar DateTime[20];
    MChar* Software;
    MWord Orientation;
    MChar* ImageDescription;
    MWord YCbCrPositioning;
    MChar* Copyright;
    MByte ComponentsConfiguration[4];
    MByte FlashpixVersion[4];
    MWord PixelXDimension;
    MWord PixelYDimension;
    MChar* MakerNote;
    MWord TagCounts[EXIF_TAG_COUNT_SLOTS]; // nonzero marks a tag as present
    MByte GPSVersionID[4];
    MChar GPSLatitudeRef;  // 'N' or 'S'
    MDWord GPSLatitude[6]; // degrees, minutes, seconds as rationals
    MChar GPSLongitudeRef; // 'E' or 'W'
    MDWord GPSLongitude[6];
    MByte GPSAltitudeRef;  // 0 above, 1 below sea level
    MDWord GPSAltitude[2]; // metres
    MWord WhiteBalance;
    MDWord DigitalZoomRatio[2];
    MWord Contrast;
    MWord Saturation;
    MWord Sharpness;
    MWord SceneCaptureType;
    MChar* GPSAreaInformation;
    MWord ExposureMode;
    MChar* InteroperabilityIndex;
} EXIFINFO, *LPEXIFINFO;
#pragma pack(pop)
static_assert(alignof(EXIFINFO) <= 4, "a record must sit at any 4-aligned arena address");

// Slots of TagCounts, in the order of the record's fields.
enum ExifTagSlot {
    EXIF_SLOT_MAKE = 0,
    EXIF_SLOT_MODEL,
    EXIF_SLOT_DATETIME_ORIGINAL,
    EXIF_SLOT_DATETIME_DIGITIZED,
    EXIF_SLOT_EXIF_VERSION,
    EXIF_SLOT_X_RESOLUTION,
    EXIF_SLOT_Y_RESOLUTION,
    EXIF_SLOT_RESOLUTION_UNIT,
    EXIF_SLOT_USER_COMMENT,
    EXIF_SLOT_RELATED_SOUND_FILE,
    EXIF_SLOT_SPECTRAL_SENSITIVITY,
    EXIF_SLOT_SPATIAL_FREQUENCY_RESPONSE,
    EXIF_SLOT_FILE_SOURCE,
    EXIF_SLOT_SCENE_TYPE,
    EXIF_SLOT_ISO_SPEED_RATINGS,
    EXIF_SLOT_FLASH,
    EXIF_SLOT_SUBJECT_LOCATION,
    EXIF_SLOT_LIGHT_SOURCE,
    EXIF_SLOT_EXPOSURE_PROGRAM,
    EXIF_SLOT_COLOR_SPACE,
    EXIF_SLOT_SENSING_METHOD,
    EXIF_SLOT_SHUTTER_SPEED_VALUE,
    EXIF_SLOT_FNUMBER,
    EXIF_SLOT_APERTURE_VALUE,
    EXIF_SLOT_COMPRESSED_BITS_PER_PIXEL,
    EXIF_SLOT_EXPOSURE_TIME,
    EXIF_SLOT_FOCAL_LENGTH,
    EXIF_SLOT_BRIGHTNESS_VALUE,
    EXIF_SLOT_EXPOSURE_BIAS_VALUE,
    EXIF_SLOT_MAX_APERTURE_VALUE,
    EXIF_SLOT_SUBJECT_DISTANCE,
    EXIF_SLOT_METERING_MODE,
    EXIF_SLOT_FLASH_ENERGY,
    EXIF_SLOT_EXPOSURE_INDEX,
    EXIF_SLOT_DATETIME,
    EXIF_SLOT_SOFTWARE,
    EXIF_SLOT_ORIENTATION,
    EXIF_SLOT_IMAGE_DESCRIPTION,
    EXIF_SLOT_YCBCR_POSITIONING,
    EXIF_SLOT_COPYRIGHT,
    EXIF_SLOT_COMPONENTS_CONFIGURATION,
    EXIF_SLOT_FLASHPIX_VERSION,
    EXIF_SLOT_PIXEL_X_DIMENSION,
    EXIF_SLOT_PIXEL_Y_DIMENSION,
    EXIF_SLOT_MAKER_NOTE,
    EXIF_SLOT_GPS_VERSION_ID,
    EXIF_SLOT_GPS_LATITUDE_REF,
    EXIF_SLOT_GPS_LATITUDE,
    EXIF_SLOT_GPS_LONGITUDE_REF,
    EXIF_SLOT_GPS_LONGITUDE,
    EXIF_SLOT_GPS_ALTITUDE_REF,
    EXIF_SLOT_GPS_ALTITUDE,
    EXIF_SLOT_WHITE_BALANCE,
    EXIF_SLOT_DIGITAL_ZOOM_RATIO,
    EXIF_SLOT_CONTRAST,
    EXIF_SLOT_SATURATION,
    EXIF_SLOT_SHARPNESS,
    EXIF_SLOT_SCENE_CAPTURE_TYPE,
    EXIF_SLOT_GPS_AREA_INFORMATION,
    EXIF_SLOT_EXPOSURE_MODE,
    EXIF_SLOT_INTEROP_INDEX
};
static_assert(EXIF_SLOT_INTEROP_INDEX + 1 == EXIF_TAG_COUNT_SLOTS);

QUAVIX_API MRESULT MeCreateExifInfo(LPEXIFINFO* ppInfo, MLong kind);
QUAVIX_API void MeFreeExifInfo(LPEXIFINFO pInfo);
QUAVIX_API MRESULT MeSetExifFieldData(LPEXIFINFO pInfo, MDWord field, const void* data, MLong size);
QUAVIX_API MRESULT MeGetExifFieldData(LPEXIFINFO pInfo, MDWord field, MPVoid buffer, MLong* size);
QUAVIX_API MRESULT MeUpdateTagLength(LPEXIFINFO pInfo, MDWord field);
QUAVIX_API MRESULT MeUpdateTagLengthAll(LPEXIFINFO pInfo);
QUAVIX_API MBool bExistGps(const EXIFINFO* pInfo);
