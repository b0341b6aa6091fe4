// EXIF reader: a record filled tag by tag, written and read back (by our reader and by
// exiftool), big-endian blocks, the segment collector, thumbnails and FlashPix data, and
// truncated or corrupt blocks, which must give the documented result and never a read past
// a buffer (the sanitizer build checks the latter).
#include "exif_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "exif_test_util.h"
#include "exif_writer.h"
#include "zjx/testing/tools.h"

namespace {

using namespace exif_test;

// A memory stream over a copy of the bytes, closed at the end of the scope.
struct Stream {
    // The handle reads from the member copy, so a temporary may be passed in. An empty vector may
    // have a null data pointer, so the dummy byte stands in for it and the stream opens over a
    // valid address with size 0.
    explicit Stream(const Bytes& bytes) : data(bytes)
    {
        handle = MStreamOpenFromMemoryBlock(
            data.empty() ? dummy : data.data(), static_cast<MLong>(data.size()));
    }
    // Runs before the members are destroyed, so the stream is closed while its bytes are still
    // there.
    ~Stream() { EXPECT_EQ(MStreamClose(handle), MTrue); }
    Bytes data;
    MByte dummy[1] = {};
    HMSTREAM handle;
};

// Owns the record a read returns. After a failed read the pointer is still null, and the
// destructor hands that null to MeFreeExifInfo.
struct Info {
    ~Info() { MeFreeExifInfo(info); }
    LPEXIFINFO info = nullptr;
};

// The stream and its copy of the file are gone when this returns, so the tests that look at the
// record also rely on it not pointing into them.
MRESULT Read(const Bytes& file, Info& out)
{
    Stream s(file);
    return MeGetExifInfo(s.handle, &out.info, 1);
}

// ASSERT_EQ needs a function returning void, which is why it sits here and not in the Fixture
// constructor. A failure leaves only this helper; the caller goes on.
void Set(LPEXIFINFO info, MDWord field, const void* data, MLong size)
{
    ASSERT_EQ(MeSetExifFieldData(info, field, data, size), MOK) << std::hex << field;
}
// Passes the length without the terminator. The record counts the terminator itself: "Acme" goes
// in as 4 bytes and is counted as 5.
void SetText(LPEXIFINFO info, MDWord field, const char* text)
{
    Set(info, field, text, static_cast<MLong>(std::strlen(text)));
}

// A record filled tag by tag as the panorama engine does, written with a thumbnail and
// spliced into a real JPEG.
struct Fixture {
    Fixture()
    {
        MeCreateExifInfo(&info, 1);
        SetText(info, 0x010F, "Acme");
        SetText(info, 0x0110, "Z1");
        SetText(info, 0x0131, "pano 2.1");
        SetText(info, 0x010E, "harbour");
        SetText(info, 0x8298, "(c) nobody");
        // Date fields are 19 characters and the terminator, so the size is 20 here, unlike the
        // texts above.
        Set(info, 0x0132, "2026:12:16 20:00:00", 20);
        Set(info, 0x9003, "2026:12:16 19:59:58", 20);
        const MWord one = 1, two = 2;
        Set(info, 0x0112, &one, 2);
        // The unit and the metering mode are set as 4-byte values although the file stores the
        // unit as a short: sizes here follow the record, not the TIFF type.
        const MDWord dpi[2] = {300, 1}, unit = 2, metering = 5;
        Set(info, 0x011A, dpi, 8);
        Set(info, 0x011B, dpi, 8);
        Set(info, 0x0128, &unit, 4);
        // Rationals are pairs of numerator and denominator: 1/60 s, 28/10 = f/2.8 and 35/10 = 3.5
        // m.
        const MDWord exposure[2] = {1, 60}, fnumber[2] = {28, 10}, distance[2] = {35, 10};
        Set(info, 0x829A, exposure, 8);
        Set(info, 0x829D, fnumber, 8);
        Set(info, 0x9206, distance, 8);
        Set(info, 0x9207, &metering, 4);
        // A signed rational, -1/3, so that a reader or writer that drops the sign is caught.
        const MLong bias[2] = {-1, 3};
        Set(info, 0x9204, bias, 8);
        // Two shorts in 4 bytes. The number of values follows from the size, and the round trip
        // expects a count of 2.
        const MWord iso[2] = {100, 400};
        Set(info, 0x8827, iso, 4);
        const MWord flash = 0;
        Set(info, 0x9209, &flash, 2); // written because its count is set
        Set(info, 0xA403, &one, 2);
        const MWord location[2] = {320, 240};
        Set(info, 0xA214, location, 4);
        const MByte source = 3;
        Set(info, 0xA300, &source, 1);
        Set(info, 0xA406, &two, 2);
        SetText(info, 0x9286, "pano:frames=3;overlap=20");
        SetText(info, 0x927C, "mk");
        // Degrees, minutes and seconds, each a rational: 48/1, 51/1 and 2930/100 are 48° 51'
        // 29.3". Six 4-byte numbers make the 24 bytes passed below.
        const MDWord latitude[6] = {48, 1, 51, 1, 2930, 100}, longitude[6] = {2, 1, 17, 1, 0, 1};
        const MDWord altitude[2] = {35, 1};
        // GPS tags are numbered from 0, apart from the tags above. Number 1 means the latitude
        // reference here but the index in the interoperability IFD, so that index is set below
        // through a field constant of its own.
        Set(info, 0x0001, "N", 1);
        Set(info, 0x0002, latitude, 24);
        Set(info, 0x0003, "E", 1);
        Set(info, 0x0004, longitude, 24);
        Set(info, 0x0006, altitude, 8);
        SetText(info, 0x001C, "quay");
        SetText(info, EXIF_FIELD_INTEROP_INDEX, "R98");

        thumbnail = MakeJpeg(8);
        MByte* block = nullptr;
        MDWord size = 0;
        // Stays an EXPECT because a constructor cannot use ASSERT.
        EXPECT_EQ(MeMakeExifDataEx(
                      info, thumbnail.data(), static_cast<MLong>(thumbnail.size()), &block, &size),
            MOK);
        // Takes a copy so the writer's block can be freed at once. The record is kept, as the
        // round trip compares against it.
        app1.assign(block, block + size);
        MeFreeExifData(block);
        file = Splice(MakeJpeg(16), app1.data(), app1.size());
    }
    ~Fixture() { MeFreeExifInfo(info); }
    // Offset in the file of a TIFF offset of the APP1 block (which follows the SOI).
    size_t FileAt(uint32_t tiffOffset) const { return 2 + 10 + tiffOffset; }
    LPEXIFINFO info = nullptr;
    // The app1 bytes start at the FF E1 marker, so their TIFF data begins at byte 10; in the file
    // the same data begins at byte 12, after the SOI.
    Bytes thumbnail, app1, file;
};

TEST(ExifReader, RoundTripKeepsEveryWrittenTag)
{
    Fixture f;
    Info got;
    ASSERT_EQ(Read(f.file, got), MOK);
    // Here a is the record as it was filled and b the one read back from the file.
    const EXIFINFO& a = *f.info;
    const EXIFINFO& b = *got.info;
    EXPECT_STREQ(b.Make, "Acme");
    EXPECT_STREQ(b.Model, "Z1");
    EXPECT_STREQ(b.Software, "pano 2.1");
    EXPECT_STREQ(b.ImageDescription, "harbour");
    EXPECT_STREQ(b.Copyright, "(c) nobody");
    EXPECT_STREQ(b.UserComment, "pano:frames=3;overlap=20");
    EXPECT_STREQ(b.MakerNote, "mk");
    EXPECT_STREQ(b.GPSAreaInformation, "quay");
    EXPECT_STREQ(b.InteroperabilityIndex, "R98");
    EXPECT_EQ(std::memcmp(b.DateTime, a.DateTime, 20), 0);
    EXPECT_EQ(std::memcmp(b.DateTimeOriginal, a.DateTimeOriginal, 20), 0);
    // The fixture sets none of these three, so the values come from the library. They are four
    // characters with no terminator, hence memcmp and not a string compare.
    EXPECT_EQ(std::memcmp(b.ExifVersion, "0210", 4), 0);
    EXPECT_EQ(std::memcmp(b.ComponentsConfiguration, "0021", 4), 0);
    EXPECT_EQ(std::memcmp(b.FlashpixVersion, "0100", 4), 0);
    // Every fixed-size field of the table: rationals, signed rationals, shorts, bytes, GPS.
    for (MDWord field : {0x011Au, 0x011Bu, 0x0128u, 0x0112u, 0x829Au, 0x829Du, 0x9206u, 0x9207u,
             0x9204u, 0x9209u, 0xA403u, 0xA214u, 0xA300u, 0xA406u, 0xA001u, 0xA002u, 0x0000u,
             0x0001u, 0x0002u, 0x0003u, 0x0004u, 0x0006u}) {
        // The size comes from the filled record and sizes both buffers, so a field that was lost
        // in the file shows as differing bytes.
        MLong size = 0;
        MeGetExifFieldData(f.info, field, nullptr, &size);
        Bytes want(static_cast<size_t>(size)), have(static_cast<size_t>(size));
        MeGetExifFieldData(f.info, field, want.data(), &size);
        MeGetExifFieldData(got.info, field, have.data(), &size);
        EXPECT_EQ(want, have) << std::hex << field;
    }
    const MWord* iso = b.ISOSpeedRatings;
    ASSERT_NE(iso, nullptr);
    EXPECT_EQ(iso[1], 400);
    const MWord* n = b.TagCounts;
    EXPECT_EQ(n[EXIF_SLOT_MAKE], 5); // byte size: length + 1
    EXPECT_EQ(n[EXIF_SLOT_ISO_SPEED_RATINGS], 2);
    // The count covers the 8-byte character code in front of the 24 characters, while the text
    // itself is returned without that code.
    EXPECT_EQ(n[EXIF_SLOT_USER_COMMENT], 8 + 24);
    EXPECT_EQ(n[EXIF_SLOT_FLASH], 1);
    // Rationals are counted in single numbers, not pairs: three for the latitude give 6, and the
    // one distance below gives 2.
    EXPECT_EQ(n[EXIF_SLOT_GPS_LATITUDE], 6);
    EXPECT_EQ(n[EXIF_SLOT_SUBJECT_DISTANCE], 2);
    EXPECT_EQ(n[EXIF_SLOT_DATETIME], 20);
    EXPECT_EQ(n[EXIF_SLOT_GPS_VERSION_ID], 4);
    EXPECT_EQ(n[EXIF_SLOT_EXPOSURE_MODE], 0); // not written, not found

    // The thumbnail comes back in place and is released with its collected block.
    Stream s(f.file);
    MByte* thumb = nullptr;
    MLong thumbSize = 0;
    ASSERT_EQ(MeGetThumbnailData(s.handle, &thumb, &thumbSize), MOK);
    ASSERT_EQ(static_cast<size_t>(thumbSize), f.thumbnail.size());
    EXPECT_EQ(std::memcmp(thumb, f.thumbnail.data(), f.thumbnail.size()), 0);
    MeFreeThumbnailData(thumb);
    MeFreeThumbnailData(nullptr);
}

// exiftool, an independent reader, sees the same tags in the file.
TEST(ExifReader, ExiftoolReadsTheWrittenBlock)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    Fixture f;
    const TempFile written(f.file);
    const char* path = written.path.c_str();
    // With -S each line is a bare "Name: value", which the parser below depends on, and -n prints
    // plain numbers, so that std::stod can read them.
    std::string command = exiftool
        + std::string(" -S -n -Make -Model -Software -DateTimeOriginal "
                      "-ExposureTime -FNumber -ISO -ExposureCompensation "
                      "-UserComment -GPSLatitude -GPSLongitude -GPSAltitude "
                      "-GPSAreaInformation -InteropIndex -XResolution "
                      "-ThumbnailLength -ExifVersion -Warning -Error ")
        + path;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, std::string> tags;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string l(line);
        size_t colon = l.find(": ");
        if (colon == std::string::npos)
            continue;
        // Skips the colon and the space and drops the newline. "Make: Acme" with its newline is 11
        // characters with the colon at 4, so the value starts at 6 and has 11 - 4 - 3 = 4
        // characters.
        tags[l.substr(0, colon)] = l.substr(colon + 2, l.size() - colon - 3);
    }
    pclose(p);
    EXPECT_EQ(tags.count("Error"), 0u) << tags["Error"];
    // Our maker note has no vendor layout; any other warning is a fault of the block.
    if (tags.count("Warning")) {
        EXPECT_EQ(tags["Warning"], "[minor] Unrecognized MakerNotes");
    }
    EXPECT_EQ(tags["Make"], "Acme");
    EXPECT_EQ(tags["Model"], "Z1");
    EXPECT_EQ(tags["Software"], "pano 2.1");
    EXPECT_EQ(tags["DateTimeOriginal"], "2026:12:16 19:59:58");
    // Compared with a tolerance because the tool prints a rounded decimal.
    EXPECT_NEAR(std::stod(tags["ExposureTime"]), 1.0 / 60, 1e-9);
    EXPECT_EQ(tags["FNumber"], "2.8");
    EXPECT_EQ(tags["ISO"], "100 400");
    EXPECT_NEAR(std::stod(tags["ExposureCompensation"]), -1.0 / 3, 1e-9);
    EXPECT_EQ(tags["UserComment"], "pano:frames=3;overlap=20");
    // Decimal degrees: 48 + 0.85 + 0.00814 = 48.85814.
    EXPECT_NEAR(std::stod(tags["GPSLatitude"]), 48 + 51 / 60.0 + 29.3 / 3600, 1e-7);
    EXPECT_NEAR(std::stod(tags["GPSLongitude"]), 2 + 17 / 60.0, 1e-7);
    EXPECT_EQ(tags["GPSAltitude"], "35");
    EXPECT_EQ(tags["GPSAreaInformation"], "quay");
    // The index is stored with an 8-byte character code, which exiftool shows as it stands.
    EXPECT_EQ(tags["InteropIndex"], "ASCIIR98");
    EXPECT_EQ(tags["XResolution"], "300");
    EXPECT_EQ(tags["ThumbnailLength"], std::to_string(f.thumbnail.size()));
    EXPECT_EQ(tags["ExifVersion"], "0210");
}

// A big-endian block made by hand: numbers are swapped by type, bytes taken as stored.
TEST(ExifReader, BigEndianBlock)
{
    // Offsets count from the first 'M'. The header and count take 10 bytes, three entries 36 and
    // the link 4, so the first data is at 50. A short fills the first two bytes of its 4-byte
    // value field: 0, 2, 0, 0 is 2, and swapping it as a 32-bit number would give 0x20000.
    Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 3,    // IFD0 at 8: three entries
        0x01, 0x0F, 0, 2, 0, 0, 0, 5, 0, 0, 0, 50,      // Make "Acme" at 50
        0x01, 0x28, 0, 3, 0, 0, 0, 1, 0, 2, 0, 0,       // ResolutionUnit 2
        0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 56,      // Exif IFD at 56
        0, 0, 0, 0,                                     // no IFD1
        'A', 'c', 'm', 'e', 0, 0,                       // 50
        0, 3,                                           // Exif IFD at 56
        0x88, 0x27, 0, 3, 0, 0, 0, 1, 0x01, 0x90, 0, 0, // ISO 400
        0x82, 0x9A, 0, 5, 0, 0, 0, 1, 0, 0, 0, 98,      // ExposureTime at 98
        0x92, 0x86, 0, 7, 0, 0, 0, 12, 0, 0, 0, 106,    // UserComment at 106
        0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 125,           // 98: 1/125
        'U', 'N', 'I', 'C', 'O', 'D', 'E', 0, 0, 'h', 0, 'i'};
    // The segment length counts its own 2 bytes and the 6 of the Exif code besides the TIFF data:
    // 118 + 8 = 126, which fits the low byte.
    Bytes app1 = {0xFF, 0xE1, 0, static_cast<MByte>(tiff.size() + 8), 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    Info got;
    ASSERT_EQ(Read(Splice(MakeJpeg(), app1.data(), app1.size()), got), MOK);
    EXPECT_STREQ(got.info->Make, "Acme");
    EXPECT_EQ(got.info->ResolutionUnit, 2u);
    const MWord* iso = got.info->ISOSpeedRatings;
    ASSERT_NE(iso, nullptr);
    EXPECT_EQ(iso[0], 400);
    EXPECT_EQ(got.info->ExposureTime[1], 125u);
    const MChar* comment = got.info->UserComment;
    EXPECT_EQ(comment, nullptr); // a Unicode comment is not kept

    // The same comment coded "ASCII" is kept.
    std::memcpy(&app1[10 + 106], "ASCII\0\0\0", 8);
    Info ascii;
    ASSERT_EQ(Read(Splice(MakeJpeg(), app1.data(), app1.size()), ascii), MOK);
    // The text begins with a zero byte, so a C string compare would see it as empty. Four bytes
    // are compared, and they come back in the order stored.
    EXPECT_EQ(std::string(ascii.info->UserComment, 4), std::string("\0h\0i", 4));
}

// Corrupt and truncated blocks: each gets its result, keeps what was read before the fault,
// and never reads outside the copied block.
TEST(ExifReader, CorruptBlocks)
{
    Fixture f;
    // Find returns an entry whose "at" is its TIFF offset; FileAt turns that into a place in the
    // file. Within an entry the tag is at +0, the type at +2, the count at +4 and the value or
    // offset at +8, which is where the cases below write.
    const auto ifd0 = Entries(f.app1.data(), 8);
    const size_t make = f.FileAt(static_cast<uint32_t>(Find(ifd0, 0x010F)->at));
    const size_t exifPointer = f.FileAt(static_cast<uint32_t>(Find(ifd0, 0x8769)->at));
    const auto exif = Entries(f.app1.data(), Find(ifd0, 0x8769)->value);
    const size_t iso = f.FileAt(static_cast<uint32_t>(Find(exif, 0x8827)->at));
    // Each case overwrites a few bytes of the valid file. TIFF numbers are little-endian here but
    // segment lengths are big-endian, so {0, 9} is a length of 9: 2 for itself, 6 for the Exif
    // code and 1 byte of TIFF data.
    struct Case {
        const char* what;
        size_t at;
        Bytes bytes;
        MRESULT result;
        // Looked at only when the result is MOK. A bad Make entry also loses the Exif IFD, whose
        // pointer has a higher tag number and comes later in IFD0.
        bool makeRead, exifRead;
    } cases[] = {
        {"IFD0 offset out of range", f.FileAt(4), {0xF0, 0xFF, 0xFF, 0xFF}, MOK, false, false},
        {"Make count that overflows", make + 4, {0xFF, 0xFF, 0xFF, 0xFF}, MOK, false, false},
        {"Make offset out of range", make + 8, {0xFE, 0xFF, 0xFF, 0xFF}, MOK, false, false},
        {"Exif IFD out of range", exifPointer + 8, {0x00, 0xFF, 0xFF, 0xFF}, MOK, true, false},
        {"Exif IFD pointing at IFD0", exifPointer + 8, {8, 0, 0, 0}, MOK, true, false},
        {"IFD0 entry count too large", f.FileAt(8), {0xFF, 0xFF}, MOK, true, false},
        {"ISO count of 0", iso + 4, {0, 0, 0, 0}, MERR_EXIF_NO_SEGMENT, false, false},
        {"TIFF block of one byte", 2 + 2, {0, 9}, MOK, false, false},
        {"APP1 not Exif", 2 + 4, {'X'}, MERR_EXIF_NO_SEGMENT, false, false},
        {"APP1 length beyond the file", 2 + 2, {0xFF, 0xF0}, MERR_EXIF_NO_SEGMENT, false, false},
        {"not a JPEG", 0, {0x00}, MERR_EXIF_NO_SEGMENT, false, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one fault does not carry over into the next.
        Bytes file = f.file;
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<long>(c.at));
        Info got;
        EXPECT_EQ(Read(file, got), c.result) << c.what;
        // A failed read must leave the record pointer null, and there is nothing more to check.
        if (c.result != MOK) {
            EXPECT_EQ(got.info, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(got.info, nullptr) << c.what;
        const MChar* makeText = got.info->Make;
        EXPECT_EQ(makeText != nullptr, c.makeRead) << c.what;
        // The exposure denominator stands for the whole Exif IFD: 60 when it was read, 0 when it
        // was not.
        EXPECT_EQ(got.info->ExposureTime[1] != 0, c.exifRead) << c.what;
    }

    // Truncated files: inside the APP1 block, and an empty stream.
    Info cut;
    // The cut falls inside APP1, so its stated length runs past the end and it does not count as a
    // segment. The empty stream below fails earlier, on the read itself, and has another result.
    EXPECT_EQ(Read(Bytes(f.file.begin(), f.file.begin() + 200), cut), MERR_EXIF_NO_SEGMENT);
    Info empty;
    EXPECT_EQ(Read(Bytes(), empty), MERR_STREAM_READ);
    EXPECT_EQ(empty.info, nullptr);
    // An APP0 of length 0 would seek back onto itself forever.
    const MByte zeroLength[] = {0xFF, 0xE0, 0, 0};
    Info loop;
    // A segment length includes its own two bytes, so 0 is impossible in a valid file. The splice
    // goes in ahead of the EXIF segment, so the reader meets it first.
    EXPECT_EQ(Read(Splice(f.file, zeroLength, sizeof zeroLength), loop), MERR_EXIF_NO_SEGMENT);
    // An XMP APP1 ends the search even when an EXIF APP1 follows.
    const char xmp[] = "\xFF\xE1\0\x1Dhttp://ns.adobe.com/xap/1.0/";
    Info notExif;
    // Uses sizeof, less the literal's terminator, because the zero in the length bytes would end
    // strlen after two characters.
    EXPECT_EQ(Read(Splice(f.file, reinterpret_cast<const MByte*>(xmp), sizeof xmp - 1), notExif),
        MERR_EXIF_NO_SEGMENT);
}

TEST(ExifReader, CollectsMetadataSegments)
{
    Fixture f;
    Bytes jfif = MakeJpeg();
    // The length field is at byte 4, after the SOI and the marker, and does not count the marker,
    // so 2 is added for the whole segment.
    const size_t app0 = 2 + Be16(jfif.data() + 4); // libjpeg's JFIF APP0, whole
    Stream s(f.file);
    MLong size = 0;
    // With a null block pointer the call only reports the size.
    ASSERT_EQ(MeGetExifData(s.handle, nullptr, &size), MOK);
    // The collected block holds both segments whole, markers and lengths included, in file order:
    // EXIF first, then the JFIF APP0.
    EXPECT_EQ(static_cast<size_t>(size), f.app1.size() + app0);
    MByte* block = nullptr;
    ASSERT_EQ(MeGetExifData(s.handle, &block, &size), MOK);
    EXPECT_EQ(std::memcmp(block, f.app1.data(), f.app1.size()), 0);
    // The byte at app1.size() is the 0xFF of the second marker, so the one after it names the
    // segment.
    EXPECT_EQ(block[f.app1.size() + 1], 0xE0);
    MeFreeExifData(block);

    // A quantisation table comes straight after the SOI, so no metadata is found. That is a
    // success with size 0, and the block pointer, still holding the freed address from above, must
    // be set to null.
    Stream quantFirst(Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0});
    ASSERT_EQ(MeGetExifData(quantFirst.handle, &block, &size), MOK);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(block, nullptr);
    Stream png(Bytes{0x89, 'P', 'N', 'G'});
    EXPECT_EQ(MeGetExifData(png.handle, &block, &size), MERR_UNSUPPORTED);
    // Only failure is required for a cut segment, not a certain code, but no block may be handed
    // out.
    Stream truncated(Bytes(f.file.begin(), f.file.begin() + 100));
    EXPECT_NE(MeGetExifData(truncated.handle, &block, &size), MOK);
    EXPECT_EQ(block, nullptr);
}

TEST(ExifReader, ThumbnailEntries)
{
    Fixture f;
    // The link to IFD1 follows the last IFD0 entry: 10 bytes of segment header, 8 to IFD0, 2 for
    // its count and 12 for each entry.
    const uint32_t ifd1 = Le32(f.app1.data() + 10 + 8 + 2 + 12 * Entries(f.app1.data(), 8).size());
    const auto entries = Entries(f.app1.data(), ifd1);
    // Tags 0x0201 and 0x0202 hold the start and length of the thumbnail. The 8 moves from the
    // entry to its value field.
    const size_t start = f.FileAt(static_cast<uint32_t>(Find(entries, 0x0201)->at)) + 8;
    const size_t length = f.FileAt(static_cast<uint32_t>(Find(entries, 0x0202)->at)) + 8;
    const size_t collected = f.app1.size() + 2 + Be16(MakeJpeg().data() + 4);
    // The third case changes only the low byte of the start tag, turning 0x0201 into 0x0299, so
    // the entry is there but no longer recognised. The fourth clears the link, so IFD1 cannot be
    // reached.
    struct Case {
        const char* what;
        size_t at;
        Bytes bytes;
        MRESULT result;
        size_t size; // expected thumbnail size on success
    } cases[] = {
        {"length 0 runs to the end", length, {0, 0, 0, 0}, MOK, 0},
        {"start past the data", start, {0xFF, 0xFF, 0, 0}, MERR_EXIF_THUMBNAIL_OUTSIDE, 0},
        {"no start entry", f.FileAt(static_cast<uint32_t>(Find(entries, 0x0201)->at)), {0x99},
            MERR_UNSUPPORTED, 0},
        {"no IFD1", f.FileAt(8 + 2 + 12 * static_cast<uint32_t>(Entries(f.app1.data(), 8).size())),
            {0, 0, 0, 0}, MERR_UNSUPPORTED, 0},
    };
    const uint32_t thumbStart = Find(entries, 0x0201)->value;
    // With a length of 0 the thumbnail reaches the end of all collected data, which includes the
    // APP0 after the EXIF segment. Its start counts from the TIFF header, so the 10 bytes before
    // that are taken off as well.
    cases[0].size = collected - (10 + thumbStart);
    for (const Case& c : cases) {
        Bytes file = f.file;
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + static_cast<long>(c.at));
        Stream s(file);
        MByte* thumb = nullptr;
        MLong size = 0;
        EXPECT_EQ(MeGetThumbnailData(s.handle, &thumb, &size), c.result) << c.what;
        if (c.result == MOK) {
            EXPECT_EQ(static_cast<size_t>(size), c.size) << c.what;
        } else {
            EXPECT_EQ(thumb, nullptr) << c.what;
        }
        // Runs for the failed cases too, where the pointer is null.
        MeFreeThumbnailData(thumb);
    }
}

TEST(ExifReader, FlashpixData)
{
    Fixture f;
    Bytes fpx(65519);
    for (size_t i = 0; i < fpx.size(); ++i)
        fpx[i] = static_cast<MByte>(i * 3);
    // The block is made without a thumbnail, so the FlashPix data has to be found with no IFD1
    // thumbnail beside it.
    MByte* block = nullptr;
    MDWord size = 0;
    ASSERT_EQ(
        MeMakeExifDataWithExternStream(f.info, nullptr, 0, fpx.data(), 65519, &block, &size), MOK);
    Bytes file = Splice(MakeJpeg(), block, size);
    // The splice has its own copy of the bytes, so the block can go before the file is read.
    MeFreeExifData(block);
    Stream s(file);
    MByte* data = nullptr;
    MLong dataSize = 0;
    ASSERT_EQ(MeGetExternStreamData(s.handle, &data, &dataSize), MOK);
    EXPECT_EQ(Bytes(data, data + dataSize), fpx);
    MeFreeExifData(data);

    // An ICC profile APP2 is not FlashPix data; a file with no APP2 has none.
    const MByte icc[]
        = {0xFF, 0xE2, 0, 16, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    // Spliced into a file that has EXIF, so the refusal is about the APP2 content and not about a
    // missing EXIF segment.
    Stream withIcc(Splice(f.file, icc, sizeof icc));
    EXPECT_EQ(MeGetExternStreamData(withIcc.handle, &data, &dataSize), MERR_UNSUPPORTED);
    Stream plain(f.file);
    EXPECT_EQ(MeGetExternStreamData(plain.handle, &data, &dataSize), MERR_UNSUPPORTED);
    // The pointer still held the address freed above, so the null shows that a failed call clears
    // it.
    EXPECT_EQ(data, nullptr);
}

} // namespace
