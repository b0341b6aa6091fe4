// The EXIF writer. Each IFD is first described as a list of entries (tag, type, count and
// the parts its value is made of); from those lists every offset is known, so the block is
// allocated once and filled in one pass. All TIFF numbers are little-endian.
#include "exif_writer.h"

#include <algorithm>
#include <cstring>

#include "exif_bytes.h"
#include "zjx/base/byte_order.h"
#include "mmem.h"

namespace {

// Turns an EXIF record into a marker segment block and can later exchange the thumbnail inside
// such a block. The Build functions fill Ifd lists from the record, Sort orders them, and the
// lengths the lists report give every offset before memory is requested. SetPointer then puts the
// offsets into the entries that link the directories, and Write lays out tables and values. The
// lists borrow pointers into the caller's record, so it must stay unchanged until the last Write.
// MeReplaceThumbnailInExif works on the finished bytes alone and reads either byte order.
enum TiffType : MWord {
    TIFF_BYTE = 1,
    TIFF_ASCII = 2,
    TIFF_SHORT = 3,
    TIFF_LONG = 4,
    TIFF_RATIONAL = 5,
    TIFF_UNDEFINED = 7,
    TIFF_SRATIONAL = 10
};

const MByte kAsciiCode[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
// TIFF offsets count from the byte after this header, not from the start of the block.
const MLong kApp1HeaderSize = 10; // marker, length, "Exif", 0, 0
// 2 bytes of entry count, 6 entries of 12 bytes and 4 bytes of next offset: 2 + 72 + 4 = 78.
const MLong kIfd1Size = 78;       // 6 entries
// 78 bytes of table plus two 8-byte rationals: 94. The thumbnail starts this far after the start
// of IFD1, so a new entry or a new long value there changes this number too.
const MLong kIfd1ExtraSize = 94;  // IFD1 and its two rationals
const MLong kThumbnailTrailer = 8;
// The length field counts its own two bytes but not the two marker bytes, so a whole segment may
// take 65537 bytes.
const MLong kMaxSegmentLength = 65535;

// One IFD entry and the parts of its value, in the order they are laid out.
struct Entry {
    MWord tag;
    MWord type;
    // Counts values of the given type, not bytes: one rational has count 1 but takes 8 bytes.
    // Nothing derives it from the parts, so whoever fills the entry must keep the two in step.
    MDWord count;
    // prefix, body and words are not owned. They point into the record or at constants and are
    // read only when Compose runs.
    const MByte* prefix; // e.g. the 8-byte character code of a comment
    MLong prefixLength;
    const MByte* body; // text or raw bytes
    MLong bodyLength;
    MLong zeros;     // trailing zero bytes
    MWord shorts[2]; // small SHORT values
    MLong shortCount;
    const MWord* words; // a SHORT array (ISO ratings)
    MLong wordCount;
    MDWord numbers[6]; // LONG or rational words
    MLong numberCount;

    // Bytes that Compose will write. It decides whether the value stands in the entry or in the
    // data area, so both methods must cover the same parts.
    MLong ValueLength() const
    {
        return prefixLength + bodyLength + zeros + 2 * shortCount + 2 * wordCount + 4 * numberCount;
    }
    // Writes the parts one after another in field order and needs room for ValueLength() bytes.
    // Numbers are stored byte by byte in little-endian order, whatever the order of the machine;
    // the prefix and body are copied as they are.
    void Compose(MByte* out) const
    {
        if (prefixLength)
            std::memcpy(out, prefix, static_cast<size_t>(prefixLength));
        out += prefixLength;
        if (bodyLength)
            std::memcpy(out, body, static_cast<size_t>(bodyLength));
        out += bodyLength;
        std::memset(out, 0, static_cast<size_t>(zeros));
        out += zeros;
        for (MLong i = 0; i < shortCount; ++i, out += 2)
            zjx::store_le16(out, static_cast<uint16_t>(shorts[i]));
        for (MLong i = 0; i < wordCount; ++i, out += 2)
            zjx::store_le16(out, static_cast<uint16_t>(words[i]));
        for (MLong i = 0; i < numberCount; ++i, out += 4)
            zjx::store_le32(out, static_cast<uint32_t>(numbers[i]));
    }
};

struct Ifd {
    // Add does not check this capacity. BuildExifIfd is the largest user with at most 38 entries,
    // so adding more than two tags there needs a larger array.
    Entry entries[40];
    MLong count = 0;

    // Clears the slot first, because the lists are reused between calls and an old entry's parts
    // would otherwise add to the new value. The reference stays with the slot, not the tag: after
    // Sort the slot may hold another entry.
    Entry& Add(MWord tag, MWord type, MDWord count_)
    {
        Entry& e = entries[count++];
        std::memset(&e, 0, sizeof(e));
        e.tag = tag;
        e.type = type;
        e.count = count_;
        return e;
    }
    void Short(MWord tag, MDWord value)
    {
        Entry& e = Add(tag, TIFF_SHORT, 1);
        e.shorts[0] = static_cast<MWord>(value);
        e.shortCount = 1;
    }
    // Copies the numerator and denominator as raw 32-bit words, so signed pairs keep their bit
    // pattern and one function serves both rational types.
    void Rational(MWord tag, MWord type, const void* pair)
    {
        Entry& e = Add(tag, type, 1);
        std::memcpy(e.numbers, pair, 8);
        e.numberCount = 2;
    }
    void Bytes(MWord tag, MWord type, MDWord count_, const void* bytes, MLong length)
    {
        Entry& e = Add(tag, type, count_);
        e.body = static_cast<const MByte*>(bytes);
        e.bodyLength = length;
    }
    // The terminating NUL is part of the value and of the count: "ABC" has count 4 and still fits
    // in the entry, while "ABCD" has count 5 and goes to the data area. An empty text gives a
    // single NUL.
    void Text(MWord tag, const MChar* text)
    {
        MLong length = static_cast<MLong>(std::strlen(text));
        Bytes(tag, TIFF_ASCII, static_cast<MDWord>(length + 1), text, length + 1);
    }
    // The count covers the 8-byte code as well: "AB" has count 10. The value is therefore longer
    // than 4 bytes even for an empty text and goes to the data area.
    void CodedText(MWord tag, const MChar* text)
    { // "ASCII" code, then the text without NUL
        MLong length = static_cast<MLong>(std::strlen(text));
        Bytes(tag, TIFF_UNDEFINED, static_cast<MDWord>(length + 8), text, length);
        entries[count - 1].prefix = kAsciiCode;
        entries[count - 1].prefixLength = 8;
    }
    // Bytes of the data area: every value longer than the 4-byte value field.
    MLong DataLength() const
    {
        // Must use the same limit as Write. If the two differed, the offsets computed from this
        // sum would no longer match the bytes written and directories would overlap.
        MLong total = 0;
        for (MLong i = 0; i < count; ++i)
            if (entries[i].ValueLength() > 4)
                total += entries[i].ValueLength();
        return total;
    }
    // A 2-byte count, 12 bytes per entry and the 4-byte next offset. An empty list still measures
    // 6 bytes.
    MLong TableLength() const { return 6 + 12 * count; }

    // TIFF readers expect an IFD's entries in ascending tag order (some search them): the
    // entries are sorted, stably, before anything is laid out, so the data areas follow the
    // written order.
    void Sort()
    {
        std::stable_sort(
            entries, entries + count, [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    }

    // Writes count, entries and next offset at tiff + at, data from the area after them.
    void Write(MByte* tiff, MLong at, MDWord next) const
    {
        zjx::store_le16(tiff + at, static_cast<uint16_t>(count));
        // Offsets in the entries are relative to the TIFF header, as this one is. The data ends at
        // exactly at + TableLength() + DataLength(), where the next directory begins.
        MLong data = at + TableLength();
        for (MLong i = 0; i < count; ++i) {
            const Entry& e = entries[i];
            MByte* p = tiff + at + 2 + 12 * i;
            zjx::store_le16(p, static_cast<uint16_t>(e.tag));
            zjx::store_le16(p + 2, static_cast<uint16_t>(e.type));
            zjx::store_le32(p + 4, static_cast<uint32_t>(e.count));
            if (e.ValueLength() <= 4) {
                e.Compose(p + 8); // left-justified; the block is zeroed
            } else {
                zjx::store_le32(p + 8, static_cast<uint32_t>(data));
                e.Compose(tiff + data);
                data += e.ValueLength();
            }
        }
        zjx::store_le32(tiff + at + 2 + 12 * count, static_cast<uint32_t>(next));
    }
};

// Treats null and empty alike. Fields tested only against null in the builders are written even
// when empty.
bool HasText(const MChar* text) { return text != nullptr && text[0] != 0; }

void BuildIfd0(const EXIFINFO& r, Ifd& ifd)
{
    if (HasText(r.Make))
        ifd.Text(0x010F, r.Make);
    if (HasText(r.Model))
        ifd.Text(0x0110, r.Model);
    if (r.Orientation != 0)
        ifd.Short(0x0112, r.Orientation);
    // A zero denominator marks a rational as not set, here and in most tests of the Exif builder.
    if (r.XResolution[1] != 0)
        ifd.Rational(0x011A, TIFF_RATIONAL, r.XResolution);
    if (r.YResolution[1] != 0)
        ifd.Rational(0x011B, TIFF_RATIONAL, r.YResolution);
    if (r.ResolutionUnit != 0)
        ifd.Short(0x0128, r.ResolutionUnit & 0xFFFF);
    if (HasText(r.Software))
        ifd.Text(0x0131, r.Software);
    if (r.ImageDescription != nullptr)
        ifd.Text(0x010E, r.ImageDescription);
    // Takes a fixed 20 bytes: the 19 characters of an EXIF date and time plus the NUL.
    if (r.DateTime[0] != 0)
        ifd.Bytes(0x0132, TIFF_ASCII, 20, r.DateTime, 20);
    if (r.YCbCrPositioning != 0)
        ifd.Short(0x0213, r.YCbCrPositioning);
    if (r.Copyright != nullptr)
        ifd.Text(0x8298, r.Copyright);
    // The pointer entries are added now with value 0, since they enlarge the table and so move
    // every offset after it. SetPointer supplies the values after the size pass.
    ifd.Add(0x8769, TIFF_LONG, 1).numberCount = 1; // offsets filled in once known
    if (bExistGps(&r))
        ifd.Add(0x8825, TIFF_LONG, 1).numberCount = 1;
    if (r.InteroperabilityIndex != nullptr)
        ifd.Add(0xA005, TIFF_LONG, 1).numberCount = 1;
}

void BuildExifIfd(const EXIFINFO& r, Ifd& ifd)
{
    // For fields where 0 is a real value, such as Flash, a nonzero count in this array tells a
    // stored 0 from a field that was not set.
    const MWord* n = r.TagCounts;
    if (r.ExposureTime[1] != 0)
        ifd.Rational(0x829A, TIFF_RATIONAL, r.ExposureTime);
    if (r.FNumber[1] != 0)
        ifd.Rational(0x829D, TIFF_RATIONAL, r.FNumber);
    if (r.ISOSpeedRatings != nullptr) {
        // One or two ratings fit in the entry; three take 6 bytes and go to the data area.
        Entry& e = ifd.Add(0x8827, TIFF_SHORT, n[EXIF_SLOT_ISO_SPEED_RATINGS]);
        e.words = r.ISOSpeedRatings;
        e.wordCount = n[EXIF_SLOT_ISO_SPEED_RATINGS];
    }
    if (r.ExifVersion[0] != 0)
        ifd.Bytes(0x9000, TIFF_UNDEFINED, 4, r.ExifVersion, 4);
    if (r.DateTimeOriginal[0] != 0)
        ifd.Bytes(0x9003, TIFF_ASCII, 20, r.DateTimeOriginal, 20);
    if (r.DateTimeDigitized[0] != 0)
        ifd.Bytes(0x9004, TIFF_ASCII, 20, r.DateTimeDigitized, 20);
    // Written without a test, so the Exif IFD has at least one entry and the pointer to it in IFD0
    // is always needed.
    ifd.Bytes(0x9101, TIFF_UNDEFINED, 4, r.ComponentsConfiguration, 4);
    if (r.CompressedBitsPerPixel[1] != 0)
        ifd.Rational(0x9102, TIFF_RATIONAL, r.CompressedBitsPerPixel);
    if (r.ShutterSpeedValue[1] != 0)
        ifd.Rational(0x9201, TIFF_SRATIONAL, r.ShutterSpeedValue);
    if (r.ApertureValue[1] != 0)
        ifd.Rational(0x9202, TIFF_RATIONAL, r.ApertureValue);
    if (r.BrightnessValue[1] != 0)
        ifd.Rational(0x9203, TIFF_SRATIONAL, r.BrightnessValue);
    if (r.ExposureBiasValue[1] != 0)
        ifd.Rational(0x9204, TIFF_SRATIONAL, r.ExposureBiasValue);
    if (r.MaxApertureValue[1] != 0)
        ifd.Rational(0x9205, TIFF_RATIONAL, r.MaxApertureValue);
    if (r.SubjectDistance[1] != 0)
        ifd.Rational(0x9206, TIFF_RATIONAL, r.SubjectDistance);
    if (r.SubjectLocation[1] != 0) {
        Entry& e = ifd.Add(0xA214, TIFF_SHORT, 2);
        e.shorts[0] = r.SubjectLocation[0];
        e.shorts[1] = r.SubjectLocation[1];
        e.shortCount = 2;
    }
    if (r.FlashEnergy[1] != 0)
        ifd.Rational(0xA20B, TIFF_RATIONAL, r.FlashEnergy);
    if (r.MeteringMode != 0)
        ifd.Short(0x9207, r.MeteringMode & 0xFFFF);
    if (r.LightSource != 0)
        ifd.Short(0x9208, r.LightSource);
    // The entry keeps the address of the record's own byte, which is why the record is taken by
    // reference and must outlive the list.
    if (r.FileSource != 0)
        ifd.Bytes(0xA300, TIFF_UNDEFINED, 1, &r.FileSource, 1);
    if (r.SceneType != 0)
        ifd.Bytes(0xA301, TIFF_UNDEFINED, 1, &r.SceneType, 1);
    if (r.Flash != 0 || n[EXIF_SLOT_FLASH] != 0)
        ifd.Short(0x9209, r.Flash);
    if (r.ExposureIndex[1] != 0)
        ifd.Rational(0xA215, TIFF_RATIONAL, r.ExposureIndex);
    if (r.FocalLength[1] != 0)
        ifd.Rational(0x920A, TIFF_RATIONAL, r.FocalLength);
    if (r.MakerNote != nullptr) {
        // The count takes in the note alone, not the zeros added below: a 5-byte note has count 5
        // but occupies 13 bytes.
        MLong length = static_cast<MLong>(std::strlen(r.MakerNote));
        ifd.Bytes(0x927C, TIFF_UNDEFINED, static_cast<MDWord>(length), r.MakerNote, length);
        // A note of up to 4 bytes must stand in the entry, where every TIFF reader looks for it;
        // a longer one goes to the data area with 8 zero bytes after it.
        if (length > 4)
            ifd.entries[ifd.count - 1].zeros = 8;
    }
    if (r.UserComment != nullptr)
        ifd.CodedText(0x9286, r.UserComment);
    if (r.FlashpixVersion[0] != 0 || r.FlashpixVersion[1] != 0)
        ifd.Bytes(0xA000, TIFF_UNDEFINED, 4, r.FlashpixVersion, 4);
    if (r.ExposureProgram != 0)
        ifd.Short(0x8822, r.ExposureProgram);
    if (r.ColorSpace != 0)
        ifd.Short(0xA001, r.ColorSpace);
    if (r.SensingMethod != 0)
        ifd.Short(0xA217, r.SensingMethod);
    if (r.PixelXDimension != 0)
        ifd.Short(0xA002, r.PixelXDimension);
    if (r.PixelYDimension != 0)
        ifd.Short(0xA003, r.PixelYDimension);
    if (r.WhiteBalance != 0 || n[EXIF_SLOT_WHITE_BALANCE] != 0)
        ifd.Short(0xA403, r.WhiteBalance);
    if (r.DigitalZoomRatio[1] != 0 || n[EXIF_SLOT_DIGITAL_ZOOM_RATIO] != 0)
        ifd.Rational(0xA404, TIFF_RATIONAL, r.DigitalZoomRatio);
    if (r.Contrast != 0 || n[EXIF_SLOT_CONTRAST] != 0)
        ifd.Short(0xA408, r.Contrast);
    if (r.Saturation != 0 || n[EXIF_SLOT_SATURATION] != 0)
        ifd.Short(0xA409, r.Saturation);
    if (r.Sharpness != 0 || n[EXIF_SLOT_SHARPNESS] != 0)
        ifd.Short(0xA40A, r.Sharpness);
    if (r.SceneCaptureType != 0 || n[EXIF_SLOT_SCENE_CAPTURE_TYPE] != 0)
        ifd.Short(0xA406, r.SceneCaptureType);
    if (r.ExposureMode != 0 || n[EXIF_SLOT_EXPOSURE_MODE] != 0)
        ifd.Short(0xA402, r.ExposureMode);
}

void BuildGpsIfd(const EXIFINFO& r, Ifd& ifd)
{
    // The same test decides on the pointer in IFD0 and on writing this directory; the three places
    // must agree, or a pointer would lead to an empty area.
    if (!bExistGps(&r))
        return;
    const MWord* n = r.TagCounts;
    if (n[EXIF_SLOT_GPS_VERSION_ID])
        ifd.Bytes(0x0000, TIFF_BYTE, 4, r.GPSVersionID, 4);
    if (n[EXIF_SLOT_GPS_LATITUDE_REF]) {
        // The record holds a single letter, so the NUL that ASCII values need comes from zeros:
        // count 2, one byte of body and one zero.
        ifd.Bytes(0x0001, TIFF_ASCII, 2, &r.GPSLatitudeRef, 1);
        ifd.entries[ifd.count - 1].zeros = 1;
    }
    if (n[EXIF_SLOT_GPS_LATITUDE]) {
        // Three rationals are six 32-bit words, 24 bytes, and so go to the data area.
        Entry& e = ifd.Add(0x0002, TIFF_RATIONAL, 3);
        std::memcpy(e.numbers, r.GPSLatitude, 24);
        e.numberCount = 6;
    }
    if (n[EXIF_SLOT_GPS_LONGITUDE_REF]) {
        ifd.Bytes(0x0003, TIFF_ASCII, 2, &r.GPSLongitudeRef, 1);
        ifd.entries[ifd.count - 1].zeros = 1;
    }
    if (n[EXIF_SLOT_GPS_LONGITUDE]) {
        Entry& e = ifd.Add(0x0004, TIFF_RATIONAL, 3);
        std::memcpy(e.numbers, r.GPSLongitude, 24);
        e.numberCount = 6;
    }
    if (n[EXIF_SLOT_GPS_ALTITUDE_REF])
        ifd.Bytes(0x0005, TIFF_BYTE, 1, &r.GPSAltitudeRef, 1);
    if (n[EXIF_SLOT_GPS_ALTITUDE])
        ifd.Rational(0x0006, TIFF_RATIONAL, r.GPSAltitude);
    if (r.GPSAreaInformation != nullptr)
        ifd.CodedText(0x001C, r.GPSAreaInformation);
}

// Looks the entry up by tag because Sort may have moved it. A tag that is not in the list is
// ignored, so the caller can set every pointer without testing which exist.
void SetPointer(Ifd& ifd, MWord tag, MDWord offset)
{
    for (MLong i = 0; i < ifd.count; ++i)
        if (ifd.entries[i].tag == tag)
            ifd.entries[i].numbers[0] = offset;
}

} // namespace

// Measures everything, allocates once, then writes. On success the caller owns the block and
// releases it with MeFreeExifData; on an error the two outputs are left as they were. A non-null
// thumbnail of size 0 still gets an IFD1, while a null one makes its size irrelevant.
MRESULT _MakeExif1EX(LPEXIFINFO pInfo, const MByte* thumbnail, MLong thumbnailSize,
    const MByte* flashpix, MLong flashpixSize, MByte** ppBlock, MDWord* pBlockSize)
{
    if (pInfo == nullptr || pInfo->dwKind != EXIF_RECORD_KIND_FULL || ppBlock == nullptr
        || pBlockSize == nullptr)
        return MERR_INVALID_PARAM;
    if (thumbnail != nullptr && thumbnailSize < 0)
        return MERR_INVALID_PARAM;
    const EXIFINFO& r = *pInfo;
    static thread_local Ifd ifd0, exif, gps, interop; // large; kept off the stack
    // The lists keep their contents between calls on the same thread, so each call must empty them
    // first.
    ifd0.count = exif.count = gps.count = interop.count = 0;
    BuildIfd0(r, ifd0);
    BuildExifIfd(r, exif);
    BuildGpsIfd(r, gps);
    if (r.InteroperabilityIndex != nullptr)
        interop.CodedText(0x0001, r.InteroperabilityIndex);
    // Must come before any Write. The interoperability list has at most one entry and needs no
    // sorting.
    ifd0.Sort();
    exif.Sort();
    gps.Sort();

    // Size pass: every offset before a byte is written.
    const int64_t e = 8 + ifd0.TableLength() + ifd0.DataLength();
    // The first directory starts at 8, after the TIFF header. With only the Exif pointer in IFD0
    // and only the components entry in the Exif IFD, e is 8 + 18 = 26, g is 44, i is 50 and t is
    // 56. An absent GPS or interoperability IFD still takes 6 zero bytes.
    const int64_t g = e + exif.TableLength() + exif.DataLength();
    const int64_t i = g + gps.TableLength() + gps.DataLength();
    const int64_t t = i + interop.TableLength() + interop.DataLength();
    // Continuing that example, the segment takes 66 bytes, or 66 + 94 + 10 + 8 = 178 with a
    // 10-byte thumbnail.
    int64_t segment = kApp1HeaderSize + t;
    if (thumbnail != nullptr)
        segment += kIfd1ExtraSize + thumbnailSize + kThumbnailTrailer;
    // The segment length is a 16-bit field: a larger segment would make a corrupt JPEG.
    if (segment - 2 > kMaxSegmentLength)
        return MERR_INVALID_PARAM;
    const bool withFlashpix = flashpix != nullptr && flashpixSize > 0;
    int64_t total = segment;
    if (withFlashpix) {
        // Rounds up to whole chunks, each with 17 bytes of header. 70000 bytes make two chunks,
        // 65518 and 4482, and add 70034 bytes.
        int64_t chunks = (flashpixSize + EXIF_FPXR_CHUNK_SIZE - 1) / EXIF_FPXR_CHUNK_SIZE;
        total += chunks * 17 + flashpixSize;
    }
    // The total is passed to the allocator as an MLong, so it must fit in a positive 32-bit
    // number.
    if (total > 0x7FFFFFFF)
        return MERR_INVALID_PARAM;

    MByte* block = static_cast<MByte*>(MMemAlloc(nullptr, static_cast<MLong>(total)));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    // Later steps rely on the zeros: the two bytes after "Exif", the unused end of short values,
    // the gaps of absent directories, the bytes after the thumbnail and parts of the FPXR headers
    // are never written.
    std::memset(block, 0, static_cast<size_t>(total));

    block[0] = 0xFF;
    block[1] = 0xE1;
    // JPEG lengths are big-endian even though the TIFF data inside the segment is little-endian.
    zjx::store_be16(block + 2, static_cast<uint16_t>(segment - 2));
    std::memcpy(block + 4, "Exif", 4);
    MByte* tiff = block + kApp1HeaderSize;
    tiff[0] = 'I';
    tiff[1] = 'I';
    zjx::store_le16(tiff + 2, 42);
    zjx::store_le32(tiff + 4, 8);

    SetPointer(ifd0, 0x8769, static_cast<MDWord>(e));
    SetPointer(ifd0, 0x8825, static_cast<MDWord>(g));
    SetPointer(ifd0, 0xA005, static_cast<MDWord>(i));
    // The next offset leads to IFD1 at t; 0 ends the chain when there is no thumbnail.
    ifd0.Write(tiff, 8, thumbnail != nullptr ? static_cast<MDWord>(t) : 0);
    exif.Write(tiff, static_cast<MLong>(e), 0);
    if (bExistGps(&r))
        gps.Write(tiff, static_cast<MLong>(g), 0);
    if (r.InteroperabilityIndex != nullptr)
        interop.Write(tiff, static_cast<MLong>(i), 0);

    if (thumbnail != nullptr) {
        static const MDWord kDpi[2] = {72, 1};
        Ifd& ifd1 = gps; // reused as scratch: the GPS IFD is already written
        ifd1.count = 0;
        // The six entries are added in ascending tag order, so this list needs no Sort and the
        // fixed indexes 4 and 5 below hit the entries just added.
        ifd1.Short(0x0103, 6);
        ifd1.Rational(0x011A, TIFF_RATIONAL, kDpi);
        ifd1.Rational(0x011B, TIFF_RATIONAL, kDpi);
        ifd1.Short(0x0128, 2);
        ifd1.Add(0x0201, TIFF_LONG, 1).numberCount = 1;
        ifd1.entries[4].numbers[0] = static_cast<MDWord>(t + kIfd1ExtraSize);
        ifd1.Add(0x0202, TIFF_LONG, 1).numberCount = 1;
        ifd1.entries[5].numbers[0] = static_cast<MDWord>(thumbnailSize);
        // Fails to compile if the entry count in this formula and kIfd1Size part ways. It does not
        // look at the entries added above, so all of them must be changed together.
        static_assert(6 + 12 * 6 == kIfd1Size);
        ifd1.Write(tiff, static_cast<MLong>(t), 0);
        if (thumbnailSize > 0)
            std::memcpy(tiff + t + kIfd1ExtraSize, thumbnail, static_cast<size_t>(thumbnailSize));
    }

    if (withFlashpix) {
        MByte* p = block + segment;
        // done counts the bytes already copied and k the segments; only the last chunk can be
        // shorter than the limit.
        for (MLong k = 0, done = 0; done < flashpixSize; ++k) {
            MLong chunk = flashpixSize - done;
            if (chunk > EXIF_FPXR_CHUNK_SIZE)
                chunk = EXIF_FPXR_CHUNK_SIZE;
            p[0] = 0xFF;
            p[1] = 0xE2;
            // The 15 header bytes after the marker count towards the length: a full chunk gives
            // 65533, which still fits in 16 bits.
            zjx::store_be16(p + 2, static_cast<uint16_t>(chunk + 15));
            std::memcpy(p + 4, "FPXR", 4);
            p[10] = 2;
            zjx::store_le16(p + 11, static_cast<uint16_t>(k));
            std::memcpy(p + 17, flashpix + done, static_cast<size_t>(chunk));
            p += 17 + chunk;
            done += chunk;
        }
    }
    *ppBlock = block;
    *pBlockSize = static_cast<MDWord>(total);
    return MOK;
}

// Passes no FlashPix data, so the block ends with the APP1 segment.
MRESULT _MakeExif1(LPEXIFINFO pInfo, const MByte* thumbnail, MLong thumbnailSize, MByte** ppBlock,
    MDWord* pBlockSize)
{
    return _MakeExif1EX(pInfo, thumbnail, thumbnailSize, nullptr, 0, ppBlock, pBlockSize);
}

MRESULT MeMakeExifDataEx(LPEXIFINFO pInfo, const MByte* thumbnail, MLong thumbnailSize,
    MByte** ppBlock, MDWord* pBlockSize)
{
    return _MakeExif1(pInfo, thumbnail, thumbnailSize, ppBlock, pBlockSize);
}

MRESULT MeMakeExifDataWithExternStream(LPEXIFINFO pInfo, const MByte* thumbnail,
    MLong thumbnailSize, const MByte* flashpix, MLong flashpixSize, MByte** ppBlock,
    MDWord* pBlockSize)
{
    return _MakeExif1EX(
        pInfo, thumbnail, thumbnailSize, flashpix, flashpixSize, ppBlock, pBlockSize);
}

// The ten zero bytes only reserve a place: they make the writer add an IFD1, without which
// MeReplaceThumbnailInExif has nothing to replace and leaves the block alone.
MRESULT MeMakeExifData(LPEXIFINFO pInfo, MBool withThumbnail, MByte** ppBlock, MDWord* pBlockSize)
{
    static const MByte kPlaceholder[EXIF_PLACEHOLDER_THUMBNAIL_SIZE] = {};
    return _MakeExif1(pInfo, withThumbnail ? kPlaceholder : nullptr,
        withThumbnail ? EXIF_PLACEHOLDER_THUMBNAIL_SIZE : 0, ppBlock, pBlockSize);
}

// Uses the same null memory handle as the allocation in the writer. Null is accepted and does
// nothing.
void MeFreeExifData(MPVoid pBlock)
{
    if (pBlock != nullptr)
        MMemFree(nullptr, pBlock);
}

// Builds a new block around the new thumbnail, frees the old one and updates both arguments, so
// other pointers into the old block become invalid. The block must come from MMemAlloc with a null
// handle. A block with no APP1 segment, no IFD1 or no thumbnail offset entry gives MOK without
// being reallocated.
MRESULT MeReplaceThumbnailInExif(
    MByte** ppBlock, MLong* pBlockSize, const MByte* thumbnail, MLong thumbnailSize)
{
    if (ppBlock == nullptr || pBlockSize == nullptr)
        return MERR_INVALID_PARAM;
    const MByte* block = *ppBlock;
    const int64_t size = *pBlockSize;
    if (size <= 0 || block == nullptr)
        return MOK;
    if (thumbnailSize < 0 || (thumbnail == nullptr && thumbnailSize > 0))
        return MERR_INVALID_PARAM;

    // Segment chain to the first APP1.
    int64_t app1 = 0;
    // The block must begin with a segment marker, not with the JPEG start marker, which has no
    // length. Each step moves at least 2 bytes forward, so the walk ends even on a zero length.
    for (;;) {
        if (app1 >= size)
            return MOK;
        if (app1 + 4 > size)
            return MERR_UNSUPPORTED;
        if (block[app1 + 1] == 0xE1)
            break;
        app1 += zjx::load_be16(block + app1 + 2) + 2;
    }
    const int64_t segmentEnd = app1 + 2 + zjx::load_be16(block + app1 + 2);
    // 18 bytes are the 10-byte segment header and the 8-byte TIFF header. This size test stands
    // first so that the comparison and the reads below stay inside the block.
    if (app1 + 18 > size || segmentEnd > size || std::memcmp(block + app1 + 4, "Exif", 4) != 0)
        return MERR_UNSUPPORTED;
    const int64_t tiff = app1 + 10;
    const bool little = block[tiff] == 'I' && block[tiff + 1] == 'I';

    // Positions are kept in 64 bits, so adding a large 32-bit offset from the block cannot wrap
    // round and pass the size tests.
    const int64_t ifd0 = tiff + ExifGet32(block + tiff + 4, little);
    if (ifd0 + 2 > size)
        return MERR_UNSUPPORTED;
    const int64_t ifd0Next = ifd0 + 2 + 12 * int64_t(ExifGet16(block + ifd0, little));
    if (ifd0Next + 4 > size)
        return MERR_UNSUPPORTED;
    const MDWord ifd1Offset = ExifGet32(block + ifd0Next, little);
    const int64_t ifd1 = tiff + ifd1Offset;
    if (ifd1Offset == 0 || ifd1 + 2 > size)
        return MOK;

    // IFD1: find the thumbnail start; the length entry gets the new size in place.
    const MDWord entries = ExifGet16(block + ifd1, little);
    // -1 means that the entry was not found; 0 would be a possible position.
    int64_t thumbStart = -1, lengthEntry = -1;
    for (MDWord k = 0; k < entries; ++k) {
        const int64_t at = ifd1 + 2 + 12 * int64_t(k);
        if (at + 12 > size)
            return MERR_UNSUPPORTED;
        const MDWord tag = ExifGet16(block + at, little);
        if (tag == 0x0201)
            thumbStart = tiff + ExifGet32(block + at + 8, little);
        // Remembers where the value stands, not the value, because the new size is written there.
        if (tag == 0x0202)
            lengthEntry = at + 8;
    }
    if (thumbStart >= 0) {
        // The start must fall inside the old APP1 segment, else the copy would run off the block.
        if (thumbStart < tiff || thumbStart > segmentEnd)
            return MERR_UNSUPPORTED;
        // Tested before the length entry is changed, so a thumbnail that is too large leaves the
        // block untouched.
        if ((thumbStart - app1 - 2) + thumbnailSize > kMaxSegmentLength)
            return MERR_INVALID_PARAM;
    }
    if (lengthEntry >= 0)
        ExifPut32(*ppBlock + lengthEntry, static_cast<MDWord>(thumbnailSize), little);
    if (thumbStart < 0)
        return MOK;

    // Everything from the thumbnail start to the segment end is replaced, including zeros after
    // the old thumbnail; later segments are kept. In the 178-byte example the thumbnail starts at
    // 160, so a new one of 1000 bytes gives a length of 1158 and a block of 1160 bytes.
    const int64_t newLength = (thumbStart - app1 - 2) + thumbnailSize;
    const int64_t newSize = thumbStart + thumbnailSize + (size - segmentEnd);
    MByte* fresh = static_cast<MByte*>(MMemAlloc(nullptr, static_cast<MLong>(newSize)));
    if (fresh == nullptr)
        return MERR_NO_MEMORY;
    // This part already carries the new thumbnail size, which was written into the old block
    // above.
    std::memcpy(fresh, block, static_cast<size_t>(thumbStart));
    if (thumbnailSize > 0)
        std::memcpy(fresh + thumbStart, thumbnail, static_cast<size_t>(thumbnailSize));
    std::memcpy(fresh + thumbStart + thumbnailSize, block + segmentEnd,
        static_cast<size_t>(size - segmentEnd));
    zjx::store_be16(fresh + app1 + 2, static_cast<uint16_t>(newLength));
    // block still points at this memory, so it can be freed only after the last copy.
    MMemFree(nullptr, *ppBlock);
    *ppBlock = fresh;
    *pBlockSize = static_cast<MLong>(newSize);
    return MOK;
}
