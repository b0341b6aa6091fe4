// The EXIF info record's life and its field access by tag number. One table says, for every
// field number, where the field lives, how large it is and what its tag count becomes; the
// set, get and count functions all read that table.
#include "exif_record.h"

#include <cstddef>
#include <cstring>

#include "mmem.h"

namespace {

// The kind decides who holds the value. FIELD_FIXED is stored in the record itself; FIELD_TEXT and
// FIELD_ISO_ARRAY are pointers to heap blocks that the record owns, to a NUL-terminated text and
// to an array of MWord.
enum FieldKind { FIELD_FIXED, FIELD_TEXT, FIELD_ISO_ARRAY };

// One row of the field table. size and count have a meaning for fixed fields alone; the other
// kinds leave them 0 and work out both from the value.
struct FieldInfo {
    MDWord number; // tag number (GPS tags as 0-6, 0x1C)
    FieldKind kind;
    size_t offset; // of the field inside EXIFINFO
    MLong size;    // fixed fields: exact byte size
    int slot;      // TagCounts slot
    MWord count;   // count stored for fixed fields
};

// offsetof ties a row to the member itself, so moving members about in EXIFINFO needs no change
// here. The byte size is written by hand and must match the member.
#define FIXED(num, member, sz, slot, cnt)                                                          \
    {                                                                                              \
        num, FIELD_FIXED, offsetof(EXIFINFO, member), sz, slot, cnt                                \
    }
#define TEXT(num, member, slot)                                                                    \
    {                                                                                              \
        num, FIELD_TEXT, offsetof(EXIFINFO, member), 0, slot, 0                                    \
    }

// The order of the rows is free, since lookup is by number and the slot is named in the row. The
// interoperability index has a number of its own because its tag in the file, 0x0001, is taken
// here by GPSLatitudeRef.
const FieldInfo kFields[] = {
    TEXT(0x010F, Make, EXIF_SLOT_MAKE),
    TEXT(0x0110, Model, EXIF_SLOT_MODEL),
    FIXED(0x9003, DateTimeOriginal, 20, EXIF_SLOT_DATETIME_ORIGINAL, 20),
    FIXED(0x9004, DateTimeDigitized, 20, EXIF_SLOT_DATETIME_DIGITIZED, 20),
    FIXED(0x9000, ExifVersion, 4, EXIF_SLOT_EXIF_VERSION, 1),
    FIXED(0x011A, XResolution, 8, EXIF_SLOT_X_RESOLUTION, 1),
    FIXED(0x011B, YResolution, 8, EXIF_SLOT_Y_RESOLUTION, 1),
    FIXED(0x0128, ResolutionUnit, 4, EXIF_SLOT_RESOLUTION_UNIT, 1),
    TEXT(0x9286, UserComment, EXIF_SLOT_USER_COMMENT),
    TEXT(0xA004, RelatedSoundFile, EXIF_SLOT_RELATED_SOUND_FILE),
    TEXT(0x8828, SpectralSensitivity, EXIF_SLOT_SPECTRAL_SENSITIVITY),
    TEXT(0xA20C, SpatialFrequencyResponse, EXIF_SLOT_SPATIAL_FREQUENCY_RESPONSE),
    FIXED(0xA300, FileSource, 1, EXIF_SLOT_FILE_SOURCE, 1),
    FIXED(0xA301, SceneType, 1, EXIF_SLOT_SCENE_TYPE, 1),
    {0x8827, FIELD_ISO_ARRAY, offsetof(EXIFINFO, ISOSpeedRatings), 0, EXIF_SLOT_ISO_SPEED_RATINGS,
        0},
    FIXED(0x9209, Flash, 2, EXIF_SLOT_FLASH, 1),
    FIXED(0xA214, SubjectLocation, 4, EXIF_SLOT_SUBJECT_LOCATION, 2),
    FIXED(0x9208, LightSource, 2, EXIF_SLOT_LIGHT_SOURCE, 1),
    FIXED(0x8822, ExposureProgram, 2, EXIF_SLOT_EXPOSURE_PROGRAM, 1),
    FIXED(0xA001, ColorSpace, 2, EXIF_SLOT_COLOR_SPACE, 1),
    FIXED(0xA217, SensingMethod, 2, EXIF_SLOT_SENSING_METHOD, 1),
    FIXED(0x9201, ShutterSpeedValue, 8, EXIF_SLOT_SHUTTER_SPEED_VALUE, 1),
    FIXED(0x829D, FNumber, 8, EXIF_SLOT_FNUMBER, 1),
    FIXED(0x9202, ApertureValue, 8, EXIF_SLOT_APERTURE_VALUE, 1),
    FIXED(0x9102, CompressedBitsPerPixel, 8, EXIF_SLOT_COMPRESSED_BITS_PER_PIXEL, 1),
    FIXED(0x829A, ExposureTime, 8, EXIF_SLOT_EXPOSURE_TIME, 1),
    FIXED(0x920A, FocalLength, 8, EXIF_SLOT_FOCAL_LENGTH, 1),
    FIXED(0x9203, BrightnessValue, 8, EXIF_SLOT_BRIGHTNESS_VALUE, 1),
    FIXED(0x9204, ExposureBiasValue, 8, EXIF_SLOT_EXPOSURE_BIAS_VALUE, 1),
    FIXED(0x9205, MaxApertureValue, 8, EXIF_SLOT_MAX_APERTURE_VALUE, 1),
    FIXED(0x9206, SubjectDistance, 8, EXIF_SLOT_SUBJECT_DISTANCE, 23),
    FIXED(0x9207, MeteringMode, 4, EXIF_SLOT_METERING_MODE, 1),
    FIXED(0xA20B, FlashEnergy, 8, EXIF_SLOT_FLASH_ENERGY, 2),
    FIXED(0xA215, ExposureIndex, 8, EXIF_SLOT_EXPOSURE_INDEX, 2),
    FIXED(0x0132, DateTime, 20, EXIF_SLOT_DATETIME, 20),
    TEXT(0x0131, Software, EXIF_SLOT_SOFTWARE),
    FIXED(0x0112, Orientation, 2, EXIF_SLOT_ORIENTATION, 1),
    TEXT(0x010E, ImageDescription, EXIF_SLOT_IMAGE_DESCRIPTION),
    FIXED(0x0213, YCbCrPositioning, 2, EXIF_SLOT_YCBCR_POSITIONING, 1),
    TEXT(0x8298, Copyright, EXIF_SLOT_COPYRIGHT),
    FIXED(0x9101, ComponentsConfiguration, 4, EXIF_SLOT_COMPONENTS_CONFIGURATION, 1),
    FIXED(0xA000, FlashpixVersion, 4, EXIF_SLOT_FLASHPIX_VERSION, 1),
    FIXED(0xA002, PixelXDimension, 2, EXIF_SLOT_PIXEL_X_DIMENSION, 1),
    FIXED(0xA003, PixelYDimension, 2, EXIF_SLOT_PIXEL_Y_DIMENSION, 1),
    TEXT(0x927C, MakerNote, EXIF_SLOT_MAKER_NOTE),
    FIXED(0x0000, GPSVersionID, 4, EXIF_SLOT_GPS_VERSION_ID, 4),
    FIXED(0x0001, GPSLatitudeRef, 1, EXIF_SLOT_GPS_LATITUDE_REF, 1),
    FIXED(0x0002, GPSLatitude, 24, EXIF_SLOT_GPS_LATITUDE, 3),
    FIXED(0x0003, GPSLongitudeRef, 1, EXIF_SLOT_GPS_LONGITUDE_REF, 1),
    FIXED(0x0004, GPSLongitude, 24, EXIF_SLOT_GPS_LONGITUDE, 3),
    FIXED(0x0005, GPSAltitudeRef, 1, EXIF_SLOT_GPS_ALTITUDE_REF, 1),
    FIXED(0x0006, GPSAltitude, 8, EXIF_SLOT_GPS_ALTITUDE, 1),
    FIXED(0xA403, WhiteBalance, 2, EXIF_SLOT_WHITE_BALANCE, 1),
    FIXED(0xA404, DigitalZoomRatio, 8, EXIF_SLOT_DIGITAL_ZOOM_RATIO, 1),
    FIXED(0xA408, Contrast, 2, EXIF_SLOT_CONTRAST, 1),
    FIXED(0xA409, Saturation, 2, EXIF_SLOT_SATURATION, 1),
    FIXED(0xA40A, Sharpness, 2, EXIF_SLOT_SHARPNESS, 1),
    FIXED(0xA406, SceneCaptureType, 2, EXIF_SLOT_SCENE_CAPTURE_TYPE, 1),
    TEXT(0x001C, GPSAreaInformation, EXIF_SLOT_GPS_AREA_INFORMATION),
    FIXED(0xA402, ExposureMode, 2, EXIF_SLOT_EXPOSURE_MODE, 1),
    TEXT(EXIF_FIELD_INTEROP_INDEX, InteroperabilityIndex, EXIF_SLOT_INTEROP_INDEX),
};
// Breaks the build when a slot is added without a row, or the reverse. It compares the totals
// only, so two rows with the same slot would still pass.
static_assert(sizeof(kFields) / sizeof(kFields[0]) == EXIF_TAG_COUNT_SLOTS);

#undef FIXED
#undef TEXT

// Plain linear search, null for an unknown number. The result points into the constant table, so
// it stays valid and must not be freed.
const FieldInfo* FindField(MDWord number)
{
    for (const FieldInfo& f : kFields)
        if (f.number == number)
            return &f;
    return nullptr;
}

// Returns a byte address, because the member may be misaligned for its type; callers go through
// memcpy.
MByte* FieldAddress(LPEXIFINFO info, const FieldInfo& f)
{
    return reinterpret_cast<MByte*>(info) + f.offset;
}

// Pointer members of the packed record may sit at 4-aligned addresses only: loaded and
// stored by copy, never through a pointer-to-pointer.
template <typename T> T* LoadPointer(LPEXIFINFO info, const FieldInfo& f)
{
    T* p;
    std::memcpy(&p, FieldAddress(info, f), sizeof p);
    return p;
}

template <typename T> void StorePointer(LPEXIFINFO info, const FieldInfo& f, T* p)
{
    // Overwrites the old pointer without freeing it. The caller has to release the previous block
    // itself.
    std::memcpy(FieldAddress(info, f), &p, sizeof p);
}

// The field functions work on full records only; a kind-0 record is seven words long.
bool IsFullRecord(const EXIFINFO* info)
{
    return info != nullptr && info->dwKind == EXIF_RECORD_KIND_FULL;
}

} // namespace

// Makes an empty record of the given kind, to be released with MeFreeExifInfo. *ppInfo is set to
// null first, so it holds no stale pointer after a failure.
MRESULT MeCreateExifInfo(LPEXIFINFO* ppInfo, MLong kind)
{
    if (ppInfo == nullptr)
        return MERR_INVALID_PARAM;
    *ppInfo = nullptr;
    if (kind == EXIF_RECORD_KIND_NONE) {
        // This record is smaller than EXIFINFO although it is returned through the same pointer
        // type. Members beyond the seven words must not be touched, which is what IsFullRecord
        // guards in the field functions.
        MDWord* words = static_cast<MDWord*>(MMemAlloc(nullptr, 7 * sizeof(MDWord)));
        if (words == nullptr)
            return MERR_NO_MEMORY;
        const MDWord none[7] = {0, 0, 0, 0, 300, 300, 2};
        std::memcpy(words, none, sizeof(none));
        *ppInfo = reinterpret_cast<LPEXIFINFO>(words);
        return MOK;
    }
    if (kind != EXIF_RECORD_KIND_FULL)
        return MERR_NO_MEMORY;
    LPEXIFINFO info = static_cast<LPEXIFINFO>(MMemAlloc(nullptr, sizeof(EXIFINFO)));
    if (info == nullptr)
        return MERR_NO_MEMORY;
    // Sets the pointer fields to null, so that freeing or replacing them works from the start, and
    // the tag counts to 0.
    std::memset(info, 0, sizeof(EXIFINFO));
    info->dwKind = EXIF_RECORD_KIND_FULL;
    // Defaults for a new record; their tag counts stay 0 until a set or update call. MeGetExifInfo
    // allocates its own zeroed record, so these values do not show up in a parsed one. The version
    // fields are four characters without a NUL.
    std::memcpy(info->ExifVersion, "0210", 4);
    info->ColorSpace = 1;
    std::memcpy(info->ComponentsConfiguration, "0021", 4);
    std::memcpy(info->FlashpixVersion, "0100", 4);
    info->PixelXDimension = 1;
    info->PixelYDimension = 1;
    *ppInfo = info;
    return MOK;
}

void MeFreeExifInfo(LPEXIFINFO pInfo)
{
    if (pInfo == nullptr)
        return;
    // The short record has no pointer fields, so the table is walked for full records alone. The
    // owned blocks go before the record, as their addresses are stored in it.
    if (pInfo->dwKind == EXIF_RECORD_KIND_FULL) {
        for (const FieldInfo& f : kFields) {
            // Goes by the table, so a new pointer member is released here as soon as it has a row
            // of a kind other than FIELD_FIXED.
            if (f.kind != FIELD_FIXED)
                MMemFree(nullptr, LoadPointer<void>(pInfo, f));
        }
    }
    MMemFree(nullptr, pInfo);
}

// Brings one tag count into line with its field. A fixed field gets the count from its row without
// a look at the value itself.
MRESULT MeUpdateTagLength(LPEXIFINFO pInfo, MDWord field)
{
    if (!IsFullRecord(pInfo))
        return MERR_INVALID_PARAM;
    const FieldInfo* f = FindField(field);
    if (f == nullptr)
        return MERR_UNSUPPORTED;
    switch (f->kind) {
    case FIELD_FIXED:
        pInfo->TagCounts[f->slot] = f->count;
        break;
    case FIELD_TEXT: {
        const MChar* text = LoadPointer<MChar>(pInfo, *f);
        // The terminator is not counted: "Canon" gives 5. A null text gives 0.
        pInfo->TagCounts[f->slot] = static_cast<MWord>(text ? std::strlen(text) : 0);
        break;
    }
    case FIELD_ISO_ARRAY:
        break; // its count is the number of values, kept by MeSetExifFieldData
    }
    return MOK;
}

MRESULT MeUpdateTagLengthAll(LPEXIFINFO pInfo)
{
    if (!IsFullRecord(pInfo))
        return MERR_INVALID_PARAM;
    // The numbers come from the table and the record has been checked, so the result of the call
    // can be ignored.
    for (const FieldInfo& f : kFields)
        MeUpdateTagLength(pInfo, f.number);
    return MOK;
}

MBool bExistGps(const EXIFINFO* pInfo)
{
    if (pInfo == nullptr)
        return MFalse;
    // Relies on the slots from GPS_VERSION_ID to GPS_ALTITUDE being consecutive. It looks at the
    // counts, not the values, so a latitude of zero still counts as present.
    for (int slot = EXIF_SLOT_GPS_VERSION_ID; slot <= EXIF_SLOT_GPS_ALTITUDE; ++slot)
        if (pInfo->TagCounts[slot] != 0)
            return MTrue;
    return MFalse;
}

// Copies the value into the record, so the caller keeps its own data. size is in bytes for each
// kind. Null data clears a text or the ISO list but is refused for a fixed field.
MRESULT MeSetExifFieldData(LPEXIFINFO pInfo, MDWord field, const void* data, MLong size)
{
    if (!IsFullRecord(pInfo))
        return MERR_INVALID_PARAM;
    const FieldInfo* f = FindField(field);
    if (f == nullptr)
        return MERR_UNSUPPORTED;
    switch (f->kind) {
    case FIELD_FIXED:
        // The size must match exactly: a rational needs 8 bytes, a date 20. A shorter source would
        // be read past its end by the copy below.
        if (data == nullptr || size != f->size)
            return MERR_INVALID_PARAM;
        // A GPS tag gives the GPS block a version first, so that readers accept it.
        if (field >= 0x0001 && field <= 0x0006 && pInfo->TagCounts[EXIF_SLOT_GPS_VERSION_ID] == 0) {
            const MByte version[4] = {2, 2, 0, 0};
            // Calls itself just once: field 0x0000 is outside the range 1 to 6 tested above. A
            // version that is already set is left alone.
            MeSetExifFieldData(pInfo, 0x0000, version, 4);
        }
        std::memcpy(FieldAddress(pInfo, *f), data, static_cast<size_t>(size));
        break;
    case FIELD_TEXT: {
        MChar* text = LoadPointer<MChar>(pInfo, *f);
        if (data == nullptr || size <= 0) {
            MMemFree(nullptr, text);
            StorePointer<MChar>(pInfo, *f, nullptr);
            break;
        }
        // One byte more than given, because data need not end in a NUL. If it does, the text
        // simply ends there and the extra byte is not counted.
        MChar* copy = static_cast<MChar*>(MMemAlloc(nullptr, size + 1));
        if (copy == nullptr)
            return MERR_NO_MEMORY;
        std::memcpy(copy, data, static_cast<size_t>(size));
        copy[size] = 0;
        // The old text is freed after the new one has been allocated and copied. A failed
        // allocation thus leaves the old value in place, and data may even point into the old
        // text.
        MMemFree(nullptr, text);
        StorePointer(pInfo, *f, copy);
        break;
    }
    case FIELD_ISO_ARRAY: {
        MWord* values = LoadPointer<MWord>(pInfo, *f);
        if (data == nullptr || size <= 0) {
            MMemFree(nullptr, values);
            StorePointer<MWord>(pInfo, *f, nullptr);
            break;
        }
        MWord* copy = static_cast<MWord*>(MMemAlloc(nullptr, size));
        if (copy == nullptr)
            return MERR_NO_MEMORY;
        std::memcpy(copy, data, static_cast<size_t>(size));
        MMemFree(nullptr, values);
        StorePointer(pInfo, *f, copy);
        // The count has to be kept here, as the array has no end mark and MeUpdateTagLength leaves
        // this kind alone. Six bytes give a count of 3.
        pInfo->TagCounts[f->slot] = static_cast<MWord>(size / 2);
        break;
    }
    }
    return MeUpdateTagLength(pInfo, field);
}

// Call it with a null buffer to learn the size, then again with a buffer and its size in *size. On
// a successful copy *size is not changed to the number of bytes written.
MRESULT MeGetExifFieldData(LPEXIFINFO pInfo, MDWord field, MPVoid buffer, MLong* size)
{
    if (!IsFullRecord(pInfo) || size == nullptr)
        return MERR_INVALID_PARAM;
    const FieldInfo* f = FindField(field);
    if (f == nullptr)
        return MERR_UNSUPPORTED;
    switch (f->kind) {
    case FIELD_FIXED:
        if (buffer == nullptr) {
            *size = f->size;
            return MOK;
        }
        // Fixed fields want the exact size, whereas texts and the ISO list accept a larger buffer.
        if (*size != f->size)
            return MERR_INVALID_PARAM;
        std::memcpy(buffer, FieldAddress(pInfo, *f), static_cast<size_t>(f->size));
        return MOK;
    case FIELD_TEXT: {
        const MChar* text = LoadPointer<MChar>(pInfo, *f);
        // The size includes the NUL, so "Canon" needs 6 bytes, one more than its tag count after
        // MeUpdateTagLength. An empty text is reported as 0, like a missing one.
        MLong need
            = (text != nullptr && text[0] != 0) ? static_cast<MLong>(std::strlen(text)) + 1 : 0;
        // A missing text is not an error: the result is MOK with *size 0, and a buffer, if given,
        // is left unwritten.
        if (text == nullptr) {
            *size = 0;
            return MOK;
        }
        if (buffer == nullptr) {
            *size = need;
            return MOK;
        }
        if (need == 0)
            need = 1; // an empty text still copies its NUL
        if (*size < need)
            return MERR_INVALID_PARAM;
        std::memcpy(buffer, text, static_cast<size_t>(need));
        return MOK;
    }
    case FIELD_ISO_ARRAY: {
        const MWord* values = LoadPointer<MWord>(pInfo, *f);
        if (values == nullptr) {
            *size = 0;
            return MOK;
        }
        // The stored count is the only record of the array's length. A count of 3 gives 6 bytes.
        MLong need = static_cast<MLong>(pInfo->TagCounts[f->slot]) * 2;
        if (buffer == nullptr) {
            *size = need;
            return MOK;
        }
        if (*size < need)
            return MERR_INVALID_PARAM;
        std::memcpy(buffer, values, static_cast<size_t>(need));
        return MOK;
    }
    }
    return MERR_UNSUPPORTED;
}
