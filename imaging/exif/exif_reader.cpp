// The EXIF reader. The record is parsed from a copy of the first APP1's TIFF block; every IFD
// entry and every value is checked against that copy before it is touched, and parsing stops
// at the first one outside it. The segment functions work on a collected copy of the file's
// metadata segments, with the same checks.
#include "exif_reader.h"

#include <strings.h>

#include <cstddef>
#include <cstring>
#include <mutex>

#include "exif_bytes.h"
#include "zjx/base/byte_order.h"
#include "mmem.h"

namespace {

// --- TIFF block of the record reader ---------------------------------------------------

enum ParseStatus { PARSE_OK, PARSE_STOP, PARSE_FAIL }; // stop: keep what was read, result 0

// Offsets stored in TIFF data count from the start of this block, so data + offset is a usable
// address once Inside has accepted the range. The struct borrows the bytes and does not free them.
struct Tiff {
    const MByte* data;
    uint64_t size;
    bool little;

    bool Inside(uint64_t offset, uint64_t length) const
    {
        // Compares by subtraction, since offset + length could wrap around. With size 100, offset
        // 96 and length 8, the first test passes and the second compares 8 with the 4 bytes left
        // and refuses.
        return offset <= size && length <= size - offset;
    }
    // U16 and U32 do no range check of their own, so the caller must have passed the range through
    // Inside first. Reads at e.at + 8 and e.at + 10 are covered by the 12-byte check in WalkIfd.
    MDWord U16(uint64_t at) const { return ExifGet16(data + at, little); }
    MDWord U32(uint64_t at) const { return ExifGet32(data + at, little); }
};

// An entry is laid out as tag (2 bytes), type (2), count (4) and a last word (4) that holds either
// the value itself or its offset. That last word is why so many reads below are at e.at + 8.
struct IfdEntry {
    MDWord tag, type, count;
    uint64_t at;       // of the 12-byte entry
    uint64_t byteSize; // count x size of the type
};

// An unknown type gives 0, so its entry gets byteSize 0 and counts as an empty value; it does not
// stop the walk.
uint64_t TypeSize(MDWord type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

// Where the value of an entry of byteSize bytes stands: in the entry or at its offset.
bool ValueAt(const Tiff& t, const IfdEntry& e, uint64_t byteSize, uint64_t* where)
{
    *where = byteSize <= 4 ? e.at + 8 : t.U32(e.at + 8);
    // A value of 4 bytes or less stands in the entry, which WalkIfd has already checked. From 5
    // bytes up the word is an offset taken from the file, and this test is what bounds it.
    return t.Inside(*where, byteSize);
}

// Reads n 32-bit numbers from the entry's offset.
bool NumbersAt(const Tiff& t, const IfdEntry& e, MDWord* out, int n)
{
    // No inline case is needed: the callers ask for 2 or 6 numbers, so 8 bytes at least, which
    // cannot fit in the entry's 4-byte word.
    uint64_t at = t.U32(e.at + 8);
    // The whole range is checked before the first store, so a refused entry leaves out as it was.
    if (!t.Inside(at, 4u * n))
        return false;
    for (int i = 0; i < n; ++i)
        out[i] = t.U32(at + 4u * i);
    return true;
}

// Pointer members of the packed record may sit at 4-aligned addresses only: replaced by
// copy, never through a reference.
void ReplacePointer(EXIFINFO& r, size_t offset, void* value)
{
    MByte* at = reinterpret_cast<MByte*>(&r) + offset;
    void* old;
    // A tag that appears twice replaces its earlier value, and the old block is released here so
    // that it does not leak. The record starts zeroed, so the first value of a field passes a null
    // pointer to MMemFree.
    std::memcpy(&old, at, sizeof old);
    MMemFree(nullptr, old);
    std::memcpy(at, &value, sizeof value);
}

// A heap text of the value's bytes, zero-padded to at least minimum + 1 bytes.
ParseStatus ReadText(
    const Tiff& t, const IfdEntry& e, EXIFINFO& r, size_t field, uint64_t minimum = 0)
{
    uint64_t where;
    if (!ValueAt(t, e, e.byteSize, &where))
        return PARSE_STOP;
    // The extra byte is the terminator. Make and Model ask for a minimum of 3, so a 2-byte value
    // still gets 4 bytes, while a 10-byte value gets 11.
    uint64_t room = (e.byteSize > minimum ? e.byteSize : minimum) + 1;
    // The cast cannot cut the size: ValueAt has just bounded byteSize by the block, which comes
    // from one JPEG segment with a 16-bit length.
    MChar* text = static_cast<MChar*>(MMemAlloc(nullptr, static_cast<MLong>(room)));
    if (text == nullptr)
        return PARSE_FAIL;
    // The fill supplies both the terminator and the padding, as the value in the file need not end
    // in a NUL.
    std::memset(text, 0, room);
    std::memcpy(text, t.data + where, e.byteSize);
    ReplacePointer(r, field, text);
    return PARSE_OK;
}

// A comment: an 8-byte character code, then the text; Unicode comments are not kept.
ParseStatus ReadCodedText(const Tiff& t, const IfdEntry& e, EXIFINFO& r, size_t field)
{
    uint64_t where;
    if (!ValueAt(t, e, e.byteSize, &where))
        return PARSE_STOP;
    // Too short to hold the character code: the field stays as it was and the walk goes on with
    // the next entry.
    if (e.byteSize < 8)
        return PARSE_OK;
    // Nine bytes, so that strcasecmp finds a NUL even when all eight code bytes are in use.
    MChar code[9] = {};
    std::memcpy(code, t.data + where, 8);
    if (strcasecmp(code, "Unicode") == 0)
        return PARSE_OK;
    // The code itself is not kept. A 20-byte value gives 12 bytes of text in a 13-byte allocation.
    uint64_t length = e.byteSize - 8;
    MChar* text = static_cast<MChar*>(MMemAlloc(nullptr, static_cast<MLong>(length + 1)));
    if (text == nullptr)
        return PARSE_FAIL;
    std::memcpy(text, t.data + where + 8, length);
    text[length] = 0;
    ReplacePointer(r, field, text);
    return PARSE_OK;
}

// Tag counts are 16 bits wide, so a larger count is held at the limit: 70000 is stored as 65535
// and does not wrap to 4464.
MWord CountOf(uint64_t n) { return static_cast<MWord>(n > 0xFFFF ? 0xFFFF : n); }

// Walks one IFD, handing each entry to handle(); stops at the first entry outside the block.
template <typename Handler> ParseStatus WalkIfd(const Tiff& t, uint64_t offset, Handler handle)
{
    // The entry count must lie inside the block before it is read. The entries are then checked
    // one by one, so a count that is too large still yields the entries that are there.
    if (!t.Inside(offset, 2))
        return PARSE_STOP;
    MDWord n = t.U16(offset);
    for (MDWord k = 0; k < n; ++k) {
        IfdEntry e;
        // Entries follow the 2-byte count without gaps. For an IFD at offset 8, the third entry (k
        // = 2) is at 8 + 2 + 24 = 34.
        e.at = offset + 2 + 12ull * k;
        if (!t.Inside(e.at, 12))
            return PARSE_STOP;
        e.tag = t.U16(e.at);
        e.type = t.U16(e.at + 2);
        e.count = t.U32(e.at + 4);
        e.byteSize = uint64_t(e.count) * TypeSize(e.type); // 64-bit: no wrap-around
        // The handler's status ends the walk too, so an entry whose value lies outside the block
        // stops the IFD just as a cut-off entry does. The link to a next IFD is not followed here.
        ParseStatus s = handle(e);
        if (s != PARSE_OK)
            return s;
    }
    return PARSE_OK;
}

// Places of the sub-IFDs as found in IFD0. Zero means that the pointer tag was absent, which is
// unambiguous because offset 0 is the TIFF header.
struct IfdOffsets {
    MDWord exif = 0, gps = 0, interop = 0;
};

// Stores one IFD0 entry in the record. For numbers and dates the tag count is set after the value
// has been read, so a refused offset leaves that count as it was. Unknown tags return PARSE_OK and
// are passed over.
ParseStatus ReadIfd0Entry(const Tiff& t, const IfdEntry& e, EXIFINFO& r, IfdOffsets& o)
{
    MWord* n = r.TagCounts;
    switch (e.tag) {
    case 0x010F:
        n[EXIF_SLOT_MAKE] = CountOf(e.byteSize);
        return ReadText(t, e, r, offsetof(EXIFINFO, Make), 3);
    case 0x0110:
        n[EXIF_SLOT_MODEL] = CountOf(e.byteSize);
        return ReadText(t, e, r, offsetof(EXIFINFO, Model), 3);
    case 0x0131:
        n[EXIF_SLOT_SOFTWARE] = CountOf(e.byteSize);
        return ReadText(t, e, r, offsetof(EXIFINFO, Software));
    case 0x010E:
        n[EXIF_SLOT_IMAGE_DESCRIPTION] = CountOf(e.byteSize);
        return ReadText(t, e, r, offsetof(EXIFINFO, ImageDescription));
    case 0x8298:
        n[EXIF_SLOT_COPYRIGHT] = CountOf(e.byteSize);
        return ReadText(t, e, r, offsetof(EXIFINFO, Copyright));
    case 0x011A:
        // A rational is two 32-bit numbers, numerator then denominator. They are stored as read,
        // without dividing, so a zero denominator does no harm here.
        if (!NumbersAt(t, e, r.XResolution, 2))
            return PARSE_STOP;
        n[EXIF_SLOT_X_RESOLUTION] = 1;
        return PARSE_OK;
    case 0x011B:
        if (!NumbersAt(t, e, r.YResolution, 2))
            return PARSE_STOP;
        n[EXIF_SLOT_Y_RESOLUTION] = 1;
        return PARSE_OK;
    case 0x0112:
        // A SHORT occupies the first two bytes of the value word in both byte orders, so 16 bits
        // are read at e.at + 8 and not the low half of a 32-bit read.
        r.Orientation = static_cast<MWord>(t.U16(e.at + 8));
        n[EXIF_SLOT_ORIENTATION] = 1;
        return PARSE_OK;
    case 0x0213:
        r.YCbCrPositioning = static_cast<MWord>(t.U16(e.at + 8));
        n[EXIF_SLOT_YCBCR_POSITIONING] = 1;
        return PARSE_OK;
    case 0x0128:
        // Read as the type says, so that a big-endian SHORT is not taken shifted.
        r.ResolutionUnit = e.type == 3 ? t.U16(e.at + 8) : t.U32(e.at + 8);
        n[EXIF_SLOT_RESOLUTION_UNIT] = 1;
        return PARSE_OK;
    case 0x0132:
        // An EXIF date is 19 characters plus a NUL. Another count skips the entry without stopping
        // the parse, and a valid one is too long for the entry, so its word is an offset.
        if (e.count == 20) {
            uint64_t at = t.U32(e.at + 8);
            if (!t.Inside(at, 20))
                return PARSE_STOP;
            std::memcpy(r.DateTime, t.data + at, 20);
            n[EXIF_SLOT_DATETIME] = 20;
        }
        return PARSE_OK;
    case 0x8769:
        // The offset is only noted here. ParseTiff follows it once IFD0 has been walked to its
        // end, so the position of the pointer among the other entries does not matter.
        o.exif = t.U32(e.at + 8);
        return PARSE_OK;
    case 0x8825:
        o.gps = t.U32(e.at + 8);
        return PARSE_OK;
    case 0xA005:
        o.interop = t.U32(e.at + 8);
        return PARSE_OK;
    default:
        return PARSE_OK;
    }
}

// Ties a tag to its place in the record and to its count slot. The structure serves both tables
// below; which table a row stands in decides how many bytes are written at offset.
struct RationalTag {
    MWord tag;
    size_t offset;
    int slot;
};
// Fields named here receive 8 bytes, so each must be a pair of 32-bit numbers in EXIFINFO. A
// narrower field would have its neighbour overwritten.
const RationalTag kExifRationals[] = {
    {0x829A, offsetof(EXIFINFO, ExposureTime), EXIF_SLOT_EXPOSURE_TIME},
    {0x829D, offsetof(EXIFINFO, FNumber), EXIF_SLOT_FNUMBER},
    {0x9102, offsetof(EXIFINFO, CompressedBitsPerPixel), EXIF_SLOT_COMPRESSED_BITS_PER_PIXEL},
    {0x9201, offsetof(EXIFINFO, ShutterSpeedValue), EXIF_SLOT_SHUTTER_SPEED_VALUE},
    {0x9202, offsetof(EXIFINFO, ApertureValue), EXIF_SLOT_APERTURE_VALUE},
    {0x9203, offsetof(EXIFINFO, BrightnessValue), EXIF_SLOT_BRIGHTNESS_VALUE},
    {0x9204, offsetof(EXIFINFO, ExposureBiasValue), EXIF_SLOT_EXPOSURE_BIAS_VALUE},
    {0x9205, offsetof(EXIFINFO, MaxApertureValue), EXIF_SLOT_MAX_APERTURE_VALUE},
    {0x9206, offsetof(EXIFINFO, SubjectDistance), EXIF_SLOT_SUBJECT_DISTANCE},
    {0x920A, offsetof(EXIFINFO, FocalLength), EXIF_SLOT_FOCAL_LENGTH},
    {0xA20B, offsetof(EXIFINFO, FlashEnergy), EXIF_SLOT_FLASH_ENERGY},
    {0xA215, offsetof(EXIFINFO, ExposureIndex), EXIF_SLOT_EXPOSURE_INDEX},
    {0xA404, offsetof(EXIFINFO, DigitalZoomRatio), EXIF_SLOT_DIGITAL_ZOOM_RATIO},
};
// Fields named here receive 2 bytes. PixelXDimension and PixelYDimension are among them, so a LONG
// value is not read at its full width.
const RationalTag kExifShorts[] = {
    {0x8822, offsetof(EXIFINFO, ExposureProgram), EXIF_SLOT_EXPOSURE_PROGRAM},
    {0x9208, offsetof(EXIFINFO, LightSource), EXIF_SLOT_LIGHT_SOURCE},
    {0x9209, offsetof(EXIFINFO, Flash), EXIF_SLOT_FLASH},
    {0xA001, offsetof(EXIFINFO, ColorSpace), EXIF_SLOT_COLOR_SPACE},
    {0xA002, offsetof(EXIFINFO, PixelXDimension), EXIF_SLOT_PIXEL_X_DIMENSION},
    {0xA003, offsetof(EXIFINFO, PixelYDimension), EXIF_SLOT_PIXEL_Y_DIMENSION},
    {0xA217, offsetof(EXIFINFO, SensingMethod), EXIF_SLOT_SENSING_METHOD},
    {0xA402, offsetof(EXIFINFO, ExposureMode), EXIF_SLOT_EXPOSURE_MODE},
    {0xA403, offsetof(EXIFINFO, WhiteBalance), EXIF_SLOT_WHITE_BALANCE},
    {0xA406, offsetof(EXIFINFO, SceneCaptureType), EXIF_SLOT_SCENE_CAPTURE_TYPE},
    {0xA408, offsetof(EXIFINFO, Contrast), EXIF_SLOT_CONTRAST},
    {0xA409, offsetof(EXIFINFO, Saturation), EXIF_SLOT_SATURATION},
    {0xA40A, offsetof(EXIFINFO, Sharpness), EXIF_SLOT_SHARPNESS},
};

// Gives a plain byte address for memcpy, which needs no alignment. The record is packed, so a
// typed pointer to a field could be misaligned.
MByte* At(EXIFINFO& r, size_t offset) { return reinterpret_cast<MByte*>(&r) + offset; }

// Stores one entry of the Exif IFD: first by the rational table, then by the short table, then by
// the switch for fields of other shapes. The entry is taken by value because its tag may be
// corrected: 0x02A0 becomes 0xA000 | 0x02 = 0xA002 and is then found as PixelXDimension.
ParseStatus ReadExifEntry(const Tiff& t, IfdEntry e, EXIFINFO& r)
{
    MWord* n = r.TagCounts;
    // Some writers store these four tags with their bytes swapped.
    if (e.tag == 0x00A0 || e.tag == 0x01A0 || e.tag == 0x02A0 || e.tag == 0x03A0)
        e.tag = 0xA000 | (e.tag >> 8);
    for (const RationalTag& rt : kExifRationals) {
        if (rt.tag != e.tag)
            continue;
        MDWord pair[2];
        // The pair goes through a local array because the field may not be aligned for MDWord
        // access.
        if (!NumbersAt(t, e, pair, 2))
            return PARSE_STOP;
        std::memcpy(At(r, rt.offset), pair, 8);
        n[rt.slot] = rt.tag == 0x9206 ? 2 : 1;
        return PARSE_OK;
    }
    for (const RationalTag& st : kExifShorts) {
        if (st.tag != e.tag)
            continue;
        MWord v = static_cast<MWord>(t.U16(e.at + 8));
        std::memcpy(At(r, st.offset), &v, 2);
        n[st.slot] = 1;
        return PARSE_OK;
    }
    switch (e.tag) {
    case 0x9207:
        // Handled apart from the short table because this field is four bytes wide in the record,
        // and a 2-byte copy would fill just part of it.
        r.MeteringMode = t.U16(e.at + 8);
        n[EXIF_SLOT_METERING_MODE] = 1;
        return PARSE_OK;
    case 0x9000:
        // Four raw characters without a NUL. They are bytes, so the byte order of the block plays
        // no part, and they fit in the entry's value word.
        std::memcpy(r.ExifVersion, t.data + e.at + 8, 4);
        n[EXIF_SLOT_EXIF_VERSION] = 1;
        return PARSE_OK;
    case 0x9101:
        std::memcpy(r.ComponentsConfiguration, t.data + e.at + 8, 4);
        n[EXIF_SLOT_COMPONENTS_CONFIGURATION] = 1;
        return PARSE_OK;
    case 0xA000:
        std::memcpy(r.FlashpixVersion, t.data + e.at + 8, 4);
        n[EXIF_SLOT_FLASHPIX_VERSION] = 1;
        return PARSE_OK;
    case 0x9003:
    case 0x9004:
        if (e.count == 20) {
            uint64_t at = t.U32(e.at + 8);
            if (!t.Inside(at, 20))
                return PARSE_STOP;
            // The two dates share the reading code; the tag picks the destination and the count
            // slot.
            bool original = e.tag == 0x9003;
            std::memcpy(original ? r.DateTimeOriginal : r.DateTimeDigitized, t.data + at, 20);
            n[original ? EXIF_SLOT_DATETIME_ORIGINAL : EXIF_SLOT_DATETIME_DIGITIZED] = 20;
        }
        return PARSE_OK;
    case 0x8827: {
        // An empty list gives PARSE_FAIL, not PARSE_STOP, so MeGetExifInfo drops the whole record
        // and does not return what was read so far.
        if (e.count == 0)
            return PARSE_FAIL;
        // The size is taken as two bytes a value whatever the entry's type says. One or two values
        // stand in the entry; three need 6 bytes and are read from the offset.
        uint64_t bytes = 2ull * e.count, where;
        if (!ValueAt(t, e, bytes, &where))
            return PARSE_STOP;
        MWord* values = static_cast<MWord*>(MMemAlloc(nullptr, static_cast<MLong>(bytes)));
        if (values == nullptr)
            return PARSE_FAIL;
        // Converted one at a time, since the values are in the file's byte order and the record
        // keeps them in the host's.
        for (MDWord i = 0; i < e.count; ++i)
            values[i] = static_cast<MWord>(t.U16(where + 2ull * i));
        ReplacePointer(r, offsetof(EXIFINFO, ISOSpeedRatings), values);
        n[EXIF_SLOT_ISO_SPEED_RATINGS] = CountOf(e.count);
        return PARSE_OK;
    }
    case 0xA214:
        // Two SHORTs fill the value word exactly, so both coordinates are in the entry, at + 8 and
        // + 10.
        r.SubjectLocation[0] = static_cast<MWord>(t.U16(e.at + 8));
        r.SubjectLocation[1] = static_cast<MWord>(t.U16(e.at + 10));
        n[EXIF_SLOT_SUBJECT_LOCATION] = 2;
        return PARSE_OK;
    case 0xA300:
        r.FileSource = t.data[e.at + 8];
        n[EXIF_SLOT_FILE_SOURCE] = 1;
        return PARSE_OK;
    case 0xA301:
        r.SceneType = t.data[e.at + 8];
        n[EXIF_SLOT_SCENE_TYPE] = 1;
        return PARSE_OK;
    case 0x927C:
        n[EXIF_SLOT_MAKER_NOTE] = CountOf(e.byteSize);
        return ReadText(t, e, r, offsetof(EXIFINFO, MakerNote));
    case 0x9286:
        n[EXIF_SLOT_USER_COMMENT] = CountOf(e.byteSize);
        return ReadCodedText(t, e, r, offsetof(EXIFINFO, UserComment));
    default:
        return PARSE_OK;
    }
}

// Stores one entry of the GPS IFD. GPS tags have small numbers of their own, and 0x0001 also
// occurs in the interoperability IFD with another meaning, so each IFD needs its own handler.
ParseStatus ReadGpsEntry(const Tiff& t, const IfdEntry& e, EXIFINFO& r)
{
    MWord* n = r.TagCounts;
    switch (e.tag) {
    case 0x0000:
        std::memcpy(r.GPSVersionID, t.data + e.at + 8, 4);
        n[EXIF_SLOT_GPS_VERSION_ID] = 4;
        return PARSE_OK;
    case 0x0001:
        // The reference is a letter with its NUL, short enough to stand in the entry, so the first
        // value byte is the letter.
        r.GPSLatitudeRef = static_cast<MChar>(t.data[e.at + 8]);
        n[EXIF_SLOT_GPS_LATITUDE_REF] = 1;
        return PARSE_OK;
    case 0x0003:
        r.GPSLongitudeRef = static_cast<MChar>(t.data[e.at + 8]);
        n[EXIF_SLOT_GPS_LONGITUDE_REF] = 1;
        return PARSE_OK;
    case 0x0002:
        // Three rationals for degrees, minutes and seconds: six numbers, 24 bytes at the offset.
        if (!NumbersAt(t, e, r.GPSLatitude, 6))
            return PARSE_STOP;
        n[EXIF_SLOT_GPS_LATITUDE] = 6;
        return PARSE_OK;
    case 0x0004:
        if (!NumbersAt(t, e, r.GPSLongitude, 6))
            return PARSE_STOP;
        n[EXIF_SLOT_GPS_LONGITUDE] = 6;
        return PARSE_OK;
    case 0x0005:
        r.GPSAltitudeRef = t.data[e.at + 8];
        n[EXIF_SLOT_GPS_ALTITUDE_REF] = 1;
        return PARSE_OK;
    case 0x0006:
        if (!NumbersAt(t, e, r.GPSAltitude, 2))
            return PARSE_STOP;
        n[EXIF_SLOT_GPS_ALTITUDE] = 2;
        return PARSE_OK;
    case 0x001C:
        n[EXIF_SLOT_GPS_AREA_INFORMATION] = CountOf(e.byteSize);
        return ReadCodedText(t, e, r, offsetof(EXIFINFO, GPSAreaInformation));
    default:
        return PARSE_OK;
    }
}

// Walks IFD0, then the Exif, interoperability and GPS IFDs. A stop in one of them skips those that
// follow, so a damaged Exif IFD also means that no GPS data is read. The header's 8 bytes must be
// present, as the offset of IFD0 is at byte 4.
ParseStatus ParseTiff(const Tiff& t, EXIFINFO& r)
{
    if (!t.Inside(0, 8))
        return PARSE_STOP;
    IfdOffsets o;
    ParseStatus s
        = WalkIfd(t, t.U32(4), [&](const IfdEntry& e) { return ReadIfd0Entry(t, e, r, o); });
    if (s != PARSE_OK)
        return s;
    if (o.exif != 0) {
        s = WalkIfd(t, o.exif, [&](const IfdEntry& e) { return ReadExifEntry(t, e, r); });
        if (s != PARSE_OK)
            return s;
    }
    if (o.interop != 0) {
        s = WalkIfd(t, o.interop, [&](const IfdEntry& e) {
            // The index is the one interoperability entry that is kept.
            if (e.tag != 0x0001)
                return PARSE_OK;
            r.TagCounts[EXIF_SLOT_INTEROP_INDEX] = CountOf(e.byteSize);
            return ReadCodedText(t, e, r, offsetof(EXIFINFO, InteroperabilityIndex));
        });
        if (s != PARSE_OK)
            return s;
    }
    if (o.gps != 0)
        s = WalkIfd(t, o.gps, [&](const IfdEntry& e) { return ReadGpsEntry(t, e, r); });
    return s;
}

// --- stream helpers ------------------------------------------------------------------------

MRESULT ReadExact(HMSTREAM s, void* buffer, MLong size)
{
    // A short read counts as an error, so callers may use the whole buffer after MOK.
    return MStreamRead(s, buffer, size) == size ? MOK : MERR_STREAM_READ;
}

MRESULT SkipForward(HMSTREAM s, MLong bytes)
{
    return MStreamSeek(s, MSTREAM_SEEK_CUR, bytes) == 0 ? MOK : MERR_STREAM_SEEK;
}

bool IsAppOrComment(MByte marker) { return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE; }

// Finds the first APP1 and loads its TIFF block; the stream stands at the start of the file.
MRESULT LoadFirstApp1(HMSTREAM s, MByte** tiff, MLong* tiffSize, MLong kind)
{
    // Leaves *tiff and *tiffSize alone unless it returns MOK; on MOK the caller owns the block and
    // must release it with MMemFree.
    MByte b[8];
    if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0)
        return MERR_STREAM_SEEK;
    MRESULT rc = ReadExact(s, b, 2);
    if (rc != MOK)
        return rc;
    if (b[0] != 0xFF || b[1] != 0xD8)
        return MERR_EXIF_NO_SEGMENT;
    for (;;) {
        if ((rc = ReadExact(s, b, 1)) != MOK)
            return rc;
        // A quantization table marker ends the search: the Exif segment is expected before it, so
        // the image data is not scanned.
        if (b[0] == 0xDB)
            return MERR_EXIF_NO_SEGMENT;
        // Bytes other than 0xFF are passed over one at a time, which is also how the search gets
        // through the contents of a segment it did not skip by length.
        if (b[0] != 0xFF)
            continue;
        if ((rc = ReadExact(s, b, 1)) != MOK)
            return rc;
        const MByte marker = b[0];
        if (marker == 0xDB)
            return MERR_EXIF_NO_SEGMENT;
        if (marker == 0xE1)
            break;
        if (!IsAppOrComment(marker))
            continue;
        if ((rc = ReadExact(s, b, 2)) != MOK)
            return rc;
        // The length field counts its own two bytes, which have been read already. For a length of
        // 16, 14 bytes are left to skip.
        const MLong length = static_cast<MLong>(zjx::load_be16(b));
        // A length below 2 would seek backwards onto the same segment forever.
        if (length < 2)
            return MERR_EXIF_NO_SEGMENT;
        if ((rc = SkipForward(s, length - 2)) != MOK)
            return rc;
    }
    // Eight bytes at once: the 2-byte length and the 6-byte Exif identifier.
    if ((rc = ReadExact(s, b, 8)) != MOK)
        return rc;
    const MLong length = static_cast<MLong>(zjx::load_be16(b));
    // What follows the length and the identifier is the TIFF block, so a length of 108 leaves 100
    // bytes. A segment with nothing after the identifier is refused before anything is allocated.
    if (std::memcmp(b + 2, "Exif\0\0", 6) != 0 || length - 8 <= 0)
        return MERR_EXIF_NO_SEGMENT;
    if (kind != EXIF_RECORD_KIND_FULL)
        return MERR_EXIF_NO_SEGMENT;
    MByte* block = static_cast<MByte*>(MMemAlloc(nullptr, length - 8));
    if (block == nullptr)
        return MERR_EXIF_NO_SEGMENT;
    // A segment cut off by the end of the stream is refused whole; the block is released here
    // because the caller receives no pointer to it.
    if (MStreamRead(s, block, length - 8) != length - 8) {
        MMemFree(nullptr, block);
        return MERR_EXIF_NO_SEGMENT;
    }
    *tiff = block;
    *tiffSize = length - 8;
    return MOK;
}

// --- collected segments --------------------------------------------------------------------

bool IsCollected(MByte marker)
{
    return marker == 0xE0 || marker == 0xE1 || marker == 0xE2 || marker == 0xED || marker == 0xEE
        || marker == 0xFE;
}

// One segment of a collected block: checked to lie whole inside it.
struct Segment {
    MByte marker;
    int64_t start;
    int64_t length; // the 16-bit length field
    // The length does not include the two marker bytes. A segment at 0 with length 16 ends at 18,
    // where the next one starts.
    int64_t End() const { return start + 2 + length; }
};

bool SegmentAt(const MByte* block, int64_t size, int64_t pos, Segment* seg)
{
    // Marker and length take four bytes and must be inside before either is read. This also ends a
    // walk that has reached the end of the block.
    if (pos + 4 > size)
        return false;
    seg->marker = block[pos + 1];
    seg->start = pos;
    seg->length = zjx::load_be16(block + pos + 2);
    // A length of at least 2 puts End() beyond pos, so loops that step from End() to End() move
    // forward. On false, seg may already have been changed.
    return seg->length >= 2 && seg->End() <= size;
}

// Thumbnails handed out in place: the 32-bit word before each one names its collected block
// in this table (a pointer no longer fits the word on a 64-bit host).
struct ThumbnailSlot {
    // A null block marks a free slot. While a slot is in use it holds the ownership of the
    // collected block.
    MByte* block;
    const MByte* thumbnail;
};
// Guards gThumbnails, which is shared by the whole process. With 256 slots, at most 256 thumbnails
// can be out at one time.
std::mutex gThumbnailLock;
ThumbnailSlot gThumbnails[256];

MDWord RememberThumbnail(MByte* block, const MByte* thumbnail)
{
    std::lock_guard<std::mutex> lock(gThumbnailLock);
    for (MDWord i = 0; i < sizeof(gThumbnails) / sizeof(gThumbnails[0]); ++i) {
        if (gThumbnails[i].block == nullptr) {
            gThumbnails[i] = {block, thumbnail};
            // Handles start at 1, so that 0 can tell the caller that the table is full.
            return i + 1;
        }
    }
    return 0;
}

} // namespace

// Builds a full record from the first APP1. Damaged TIFF data that gives PARSE_STOP still returns
// MOK with the fields read up to there; *ppInfo stays null on failure. The caller releases the
// record with MeFreeExifInfo.
MRESULT MeGetExifInfo(HMSTREAM stream, LPEXIFINFO* ppInfo, MLong kind)
{
    if (ppInfo == nullptr)
        return MERR_INVALID_PARAM;
    *ppInfo = nullptr;
    if (stream == nullptr)
        return MERR_INVALID_PARAM;
    LPEXIFINFO info = static_cast<LPEXIFINFO>(MMemAlloc(nullptr, sizeof(EXIFINFO)));
    if (info == nullptr)
        return MERR_NO_MEMORY;
    // The zeroes matter for cleanup: MeFreeExifInfo frees the pointer fields, so those not yet
    // filled must be null. dwKind must be set too, or it would not look at them.
    std::memset(info, 0, sizeof(EXIFINFO));
    info->dwKind = EXIF_RECORD_KIND_FULL;

    MByte* block = nullptr;
    MLong blockSize = 0;
    MRESULT rc = LoadFirstApp1(stream, &block, &blockSize, kind);
    if (rc == MOK) {
        // "II" marks little-endian data; other bytes are read as big-endian. The size test keeps
        // the two bytes from being read out of a one-byte block.
        Tiff t{block, static_cast<uint64_t>(blockSize),
            blockSize >= 2 && block[0] == 'I' && block[1] == 'I'};
        if (ParseTiff(t, *info) == PARSE_FAIL)
            rc = MERR_EXIF_NO_SEGMENT;
        // The parser has copied what it keeps, so the record does not point into the block and the
        // block can go.
        MMemFree(nullptr, block);
    }
    if (rc != MOK) {
        MeFreeExifInfo(info);
        return rc;
    }
    *ppInfo = info;
    return MOK;
}

// Gives the metadata segments one after another, each with its marker and length, in a block the
// caller must free. A null ppBlock asks for the size alone. With nothing to collect the result is
// MOK, size 0 and a null block, so callers must test the block as well as the result.
MRESULT MeGetExifData(HMSTREAM stream, MByte** ppBlock, MLong* pSize)
{
    if (stream == nullptr || pSize == nullptr)
        return MERR_INVALID_PARAM;
    if (ppBlock != nullptr)
        *ppBlock = nullptr;
    *pSize = 0;
    MByte b[4];
    if (MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0) != 0)
        return MERR_STREAM_SEEK;
    if (ReadExact(stream, b, 2) != MOK)
        return MERR_STREAM_READ;
    if (b[0] != 0xFF || b[1] != 0xD8)
        return MERR_UNSUPPORTED;

    // First pass: the size of the segments to collect.
    int64_t total = 0;
    MLong counted = 0;
    MRESULT rc;
    if ((rc = ReadExact(stream, b, 2)) != MOK)
        return rc;
    // A file that opens with a quantization table is taken to have no metadata segments.
    if (b[0] == 0xFF && b[1] == 0xDB)
        return MOK;
    // Goes from segment to segment by length until end of image (0xD9) or start of scan (0xDA),
    // after which entropy-coded data follows that has no segment lengths.
    while (!(b[0] == 0xFF && (b[1] == 0xD9 || b[1] == 0xDA))) {
        if ((rc = ReadExact(stream, b + 2, 2)) != MOK)
            return rc;
        const MLong length = static_cast<MLong>(zjx::load_be16(b + 2));
        if (length < 2)
            return MERR_UNSUPPORTED; // would never move forward
        if (IsCollected(b[1])) {
            // Two more than the length field, for the marker: a length of 16 adds 18 bytes.
            total += length + 2;
            ++counted;
        }
        if ((rc = SkipForward(stream, length - 2)) != MOK)
            return rc;
        if ((rc = ReadExact(stream, b, 2)) != MOK)
            return rc;
    }
    // The sum is kept in 64 bits so that it can be compared with the largest signed 32-bit size
    // before it is narrowed.
    if (total > 0x7FFFFFFF)
        return MERR_NO_MEMORY;
    *pSize = static_cast<MLong>(total);
    if (total == 0 || ppBlock == nullptr)
        return MOK;

    // Second pass: copy the counted segments whole, in file order.
    MByte* block = static_cast<MByte*>(MMemAlloc(nullptr, static_cast<MLong>(total)));
    if (block == nullptr) {
        *pSize = 0;
        return MERR_NO_MEMORY;
    }
    // Back to the first marker, just after the two bytes of the start-of-image marker.
    rc = MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 2) == 0 ? MOK : MERR_STREAM_SEEK;
    int64_t filled = 0;
    // Ends by the number of segments copied, so the end marker does not have to be looked for
    // again.
    for (MLong copied = 0; rc == MOK && copied < counted;) {
        if ((rc = ReadExact(stream, b, 4)) != MOK)
            break;
        const MLong length = static_cast<MLong>(zjx::load_be16(b + 2));
        if (!IsCollected(b[1])) {
            rc = length < 2 ? MERR_STREAM_READ : SkipForward(stream, length - 2);
            continue;
        }
        // The stream must show the same segments as in the first pass.
        if (length < 2 || filled + length + 2 > total) {
            rc = MERR_STREAM_READ;
            break;
        }
        // Marker and length are already in b, so they are copied from there and the rest is read
        // straight into place.
        std::memcpy(block + filled, b, 4);
        if ((rc = ReadExact(stream, block + filled + 4, length - 2)) != MOK)
            break;
        filled += length + 2;
        ++copied;
    }
    if (rc != MOK) {
        MMemFree(nullptr, block);
        *pSize = 0;
        return rc;
    }
    *ppBlock = block;
    return MOK;
}

// Hands out a pointer into the collected block, not a separate allocation, so the thumbnail must
// be released with MeFreeThumbnailData. The first APP1 decides the result: past the marker test,
// the loop body either breaks or returns.
MRESULT MeGetThumbnailData(HMSTREAM stream, MByte** ppThumbnail, MLong* pSize)
{
    if (ppThumbnail == nullptr || pSize == nullptr)
        return MERR_INVALID_PARAM;
    *ppThumbnail = nullptr;
    MByte* block = nullptr;
    MLong blockSize = 0;
    MRESULT rc = MeGetExifData(stream, &block, &blockSize);
    if (rc != MOK)
        return rc;
    *pSize = 0;
    const int64_t size = blockSize;
    rc = MERR_UNSUPPORTED;
    int64_t start = -1, length = 0;
    bool haveLength = false;
    Segment seg{};
    for (int64_t pos = 0; block != nullptr && SegmentAt(block, size, pos, &seg); pos = seg.End()) {
        if (seg.marker != 0xE1)
            continue;
        // Length 16 is the least that holds the length (2), the identifier (6) and a TIFF header
        // (8). The reads at t.data[0] and t.U32(4) below depend on it.
        if (seg.length < 16 || std::memcmp(block + seg.start + 4, "Exif", 4) != 0)
            break;
        // The TIFF block, as far as this APP1 reaches.
        Tiff t{block + seg.start + 10, static_cast<uint64_t>(seg.End() - seg.start - 10), false};
        t.little = t.data[0] == 'I' && t.data[1] == 'I';
        uint64_t ifd0 = t.U32(4);
        if (!t.Inside(ifd0, 2))
            break;
        // The link to the next IFD follows the last entry. With IFD0 at 8 and 10 entries it is at
        // 8 + 2 + 120 = 130.
        uint64_t next = ifd0 + 2 + 12ull * t.U16(ifd0);
        if (!t.Inside(next, 4))
            break;
        uint64_t ifd1 = t.U32(next);
        // A zero link means that there is no second IFD, and so no thumbnail.
        if (ifd1 == 0 || ifd1 > static_cast<uint64_t>(seg.length))
            break;
        WalkIfd(t, ifd1, [&](const IfdEntry& e) {
            // 0x0201 holds the thumbnail's offset in the TIFF block, turned here into a position
            // in the collected block; 0x0202 holds its length. The two may come in either order,
            // so they are judged after the walk.
            if (e.tag == 0x0201)
                start = (seg.start + 10) + int64_t(t.U32(e.at + 8));
            if (e.tag == 0x0202) {
                length = static_cast<MLong>(t.U32(e.at + 8));
                haveLength = true;
            }
            return PARSE_OK;
        });
        if (start < 0)
            break;
        if (start >= size) {
            rc = MERR_EXIF_THUMBNAIL_OUTSIDE;
            break;
        }
        // A length that is missing, not positive or too long is replaced by the rest of the
        // collected block. The limit is that block's end, not the end of the APP1.
        if (!haveLength || length <= 0 || length > size - start)
            length = size - start;
        const MDWord handle = RememberThumbnail(block, block + start);
        if (handle == 0) {
            rc = MERR_NO_MEMORY;
            break;
        }
        // The handle overwrites the four bytes in front of the thumbnail, in the copy and not in
        // the stream. They exist because start is at least 10: the TIFF block begins that far into
        // its segment.
        zjx::store_be32(block + start - 4, static_cast<uint32_t>(handle));
        *ppThumbnail = block + start;
        *pSize = static_cast<MLong>(length);
        // The block is not freed on this path; the table slot owns it until MeFreeThumbnailData.
        // Paths that break out of the loop reach the MMemFree below.
        return MOK;
    }
    MMemFree(nullptr, block);
    return rc;
}

// Takes a pointer that MeGetThumbnailData returned and that has not been freed yet: the four bytes
// in front of it are read before the table is consulted.
void MeFreeThumbnailData(MByte* pThumbnail)
{
    if (pThumbnail == nullptr)
        return;
    const MDWord handle = zjx::load_be32(pThumbnail - 4);
    MByte* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(gThumbnailLock);
        if (handle == 0 || handle > sizeof(gThumbnails) / sizeof(gThumbnails[0]))
            return;
        ThumbnailSlot& slot = gThumbnails[handle - 1];
        if (slot.thumbnail != pThumbnail)
            return; // not one of ours
        block = slot.block;
        // Clearing the slot under the lock makes it free for reuse. After that no slot names the
        // block, so it can be freed outside the lock.
        slot = {nullptr, nullptr};
    }
    MMemFree(nullptr, block);
}

// Joins the data of the FPXR segments in file order. The first pass checks the segments and adds
// up the sizes, the second copies. One APP1 without Exif or one APP2 without FPXR makes the whole
// call fail. The caller owns the result.
MRESULT MeGetExternStreamData(HMSTREAM stream, MByte** ppData, MLong* pSize)
{
    if (ppData == nullptr || pSize == nullptr)
        return MERR_INVALID_PARAM;
    *ppData = nullptr;
    MByte* block = nullptr;
    MLong blockSize = 0;
    MRESULT rc = MeGetExifData(stream, &block, &blockSize);
    if (rc != MOK)
        return rc;
    *pSize = 0;
    if (block == nullptr)
        return MERR_UNSUPPORTED;

    int64_t total = 0;
    Segment seg{};
    rc = MOK;
    for (int64_t pos = 0; pos < blockSize; pos = seg.End()) {
        if (!SegmentAt(block, blockSize, pos, &seg)) {
            rc = MERR_UNSUPPORTED;
            break;
        }
        // Length 6 covers the length field and the four characters compared, so the comparison
        // stays inside the segment.
        if (seg.marker == 0xE1 && (seg.length < 6 || std::memcmp(block + pos + 4, "Exif", 4) != 0))
            rc = MERR_UNSUPPORTED;
        if (seg.marker == 0xE2) {
            // The data starts 17 bytes into the segment: the length must reach that far.
            if (seg.length < 15 || std::memcmp(block + pos + 4, "FPXR", 4) != 0)
                rc = MERR_UNSUPPORTED;
            else
                total += seg.length - 15;
        }
        if (rc != MOK)
            break;
    }
    // With no FPXR data there is nothing to return, and the allocation below is not asked for zero
    // bytes.
    if (rc == MOK && total == 0)
        rc = MERR_UNSUPPORTED;
    MByte* data = nullptr;
    if (rc == MOK) {
        data = static_cast<MByte*>(MMemAlloc(nullptr, static_cast<MLong>(total)));
        if (data == nullptr)
            rc = MERR_NO_MEMORY;
    }
    if (rc != MOK) {
        MMemFree(nullptr, block);
        return rc;
    }
    std::memset(data, 0, static_cast<size_t>(total));
    int64_t filled = 0;
    for (int64_t pos = 0; pos < blockSize; pos = seg.End()) {
        // The result needs no test: the first pass has accepted these same segments in the same
        // block.
        SegmentAt(block, blockSize, pos, &seg);
        if (seg.marker != 0xE2)
            continue;
        // A segment takes length + 2 bytes and its data starts at 17, which leaves length - 15. A
        // length of 115 gives 100 bytes, the same figure the first pass added.
        std::memcpy(data + filled, block + pos + 17, static_cast<size_t>(seg.length - 15));
        filled += seg.length - 15;
    }
    MMemFree(nullptr, block);
    *ppData = data;
    *pSize = static_cast<MLong>(total);
    return MOK;
}
