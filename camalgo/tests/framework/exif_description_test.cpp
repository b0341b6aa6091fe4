// The HAL's EXIF description of a shot into the EXIF info record: a full description with a
// position, written by the imaging library's EXIF writer into a real JPEG and read back by
// exiftool, and the record's cut texts, missing parts and coordinate roundings.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "exif_description.h"
#include "exif_writer.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

// Fills an EXIFINFO from a shot description and an optional position with ExifFill, then checks it
// in two ways: directly, field by field, and through a round trip in which MeMakeExifData
// serialises the record, the block is spliced into a small JPEG and exiftool reads the file.
// Carrier supplies the common description, which the tests alter for edge cases. A filled record
// ends with ExifClear, and the tests that write a file clear it only once the file is written.
EXIFCARRIER Carrier()
{
    EXIFCARRIER c{};
    std::strcpy(c.maker, "Acme Optics");
    std::strcpy(c.model, "Z1 mini");
    std::strcpy(c.software, "cam 3.2");
    std::strcpy(c.dateTime, "2026:12:18 10:11:12");
    c.flash = 0x10019; // only the low 16 bits reach the record
    // The low 16 bits of 0x20140 are 0x140, so SubjectLocation must show 320; in the same way
    // 0x10019 gives 25 for Flash and 0x10001 gives 1 for Sharpness.
    c.subjectX = 0x20140;
    c.subjectY = 240;
    c.lightSource = 4;
    c.fNumber[0] = 28, c.fNumber[1] = 10;
    c.aperture[0] = 297, c.aperture[1] = 100;
    c.focalLength[0] = 354, c.focalLength[1] = 100;
    c.brightness = -3;
    c.exposureBias[0] = -2, c.exposureBias[1] = 3;
    c.subjectDistanceMm = 1250;
    c.meteringMode = 2;
    c.flashEnergy = 7;
    c.digitalZoom[0] = 15, c.digitalZoom[1] = 10;
    c.contrast = 1;
    c.saturation = 2;
    c.sharpness = 0x10001;
    return c;
}

// Compresses a square of uniform grey entirely in memory, feeding the same row buffer for each
// scanline.
std::vector<uint8_t> GreyJpeg(int side)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer makes jpeg_mem_dest allocate one itself. jpeg_destroy_compress does not
    // release it, hence the separate free below.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = JDIMENSION(side);
    c.image_height = JDIMENSION(side);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // Needs in_color_space to be set already, and turns the JFIF header on for greyscale, so
    // switching it off has to come afterwards.
    jpeg_set_defaults(&c);
    // Without the JFIF segment, the EXIF block spliced in later directly follows the start marker
    // and is the file's only application segment.
    c.write_JFIF_header = FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(size_t(side), 128);
    for (int y = 0; y < side; ++y) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    // The pointer and size are final only after jpeg_finish_compress, which flushes the last
    // bytes.
    std::vector<uint8_t> jpeg(out, out + outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    return jpeg;
}

// exiftool's numeric reading (-n) of the named tags of a file.
std::map<std::string, std::string> ReadTags(
    const std::string& exiftool, const std::string& path, const std::string& tags)
{
    // With -S each tag comes out as "Name: value" on its own line. Warning and Error are requested
    // as tags too, so a complaint about the block lands in the map like any other value.
    const std::string command = exiftool + " -S -n -Warning -Error " + tags + " " + path;
    std::map<std::string, std::string> out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr) {
        std::string l(line);
        // The first colon followed by a space ends the name; the colons inside a date such as
        // 2026:12:18 have no space after them and stay in the value.
        const size_t colon = l.find(": ");
        // The 3 covers the colon, the space and the newline: "Make: Acme Optics" with its newline
        // has 18 characters and the colon at 4, leaving 18 - 4 - 3 = 11 for the value.
        if (colon != std::string::npos)
            out[l.substr(0, colon)] = l.substr(colon + 2, l.size() - colon - 3);
    }
    pclose(p);
    return out;
}

// The record written into a JPEG by the EXIF writer, in a scratch file.
std::string WriteJpeg(const zjx::testing::ScratchDir& dir, const char* name, EXIFINFO* info)
{
    // A failed serialisation yields an empty path, which the callers assert on.
    MByte* block = nullptr;
    MDWord size = 0;
    if (MeMakeExifData(info, MFalse, &block, &size) != MOK || block == nullptr)
        return {};
    const std::vector<uint8_t> jpeg = GreyJpeg(16);
    // The first two bytes are the JPEG start marker; the EXIF block must come right after it and
    // before the remaining segments.
    std::string bytes(jpeg.begin(), jpeg.begin() + 2);
    bytes.append(reinterpret_cast<const char*>(block), size);
    bytes.append(jpeg.begin() + 2, jpeg.end());
    MeFreeExifData(block);
    return dir.write(name, bytes);
}

} // namespace

TEST(ExifDescriptionTest, ExiftoolReadsTheDescribedShotAndItsPosition)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    const EXIFCARRIER carrier = Carrier();
    gps_data gps{};
    gps.latitude = -33.8568;
    gps.longitude = 151.2153;
    gps.altitude = -12.3456;
    gps.timestamp = 1766052672;
    EXIFINFO info;
    ASSERT_EQ(ExifFill(&info, &carrier, &gps), 0);
    zjx::testing::ScratchDir dir;
    const std::string path = WriteJpeg(dir, "shot.jpg", &info);
    // Cleared before the path is asserted, so that a failed write does not leave the record's
    // texts allocated.
    EXPECT_EQ(ExifClear(&info), 0);
    ASSERT_FALSE(path.empty());

    auto t = ReadTags(exiftool, path,
        "-Make -Model -Software -DateTimeOriginal -CreateDate -ModifyDate -ExifVersion "
        "-FlashpixVersion -XResolution -YResolution -ResolutionUnit -FileSource -SceneType -Flash "
        "-SubjectLocation -LightSource -ColorSpace -SensingMethod -FNumber -ApertureValue "
        "-CompressedBitsPerPixel -FocalLength -BrightnessValue -ExposureCompensation "
        "-MaxApertureValue -SubjectDistance -MeteringMode -FlashEnergy -Orientation "
        "-YCbCrPositioning -DigitalZoomRatio -Contrast -Saturation -Sharpness -SceneCaptureType "
        "-GPSVersionID -GPSLatitudeRef -GPSLatitude -GPSLongitudeRef -GPSLongitude "
        "-GPSAltitudeRef -GPSAltitude -ExposureTime -ShutterSpeedValue");
    EXPECT_EQ(t.count("Error"), 0u) << t["Error"];
    EXPECT_EQ(t.count("Warning"), 0u) << t["Warning"];
    // Some values are derived: 28/10 reads as 2.8, a distance of 1250 mm as 1.25 m, and the
    // altitude of -12.3456 is cut to 12345/1000 with its sign kept in the reference.
    const std::map<std::string, std::string> expected = {
        {"Make", "Acme Optics"}, {"Model", "Z1 mini"}, {"Software", "cam 3.2"},
        {"DateTimeOriginal", "2026:12:18 10:11:12"}, {"CreateDate", "2026:12:18 10:11:12"},
        {"ModifyDate", "2026:12:18 10:11:12"}, {"ExifVersion", "0210"}, {"FlashpixVersion", "0100"},
        {"XResolution", "72"}, {"YResolution", "72"}, {"ResolutionUnit", "2"}, {"FileSource", "3"},
        {"SceneType", "1"}, {"Flash", "25"}, {"SubjectLocation", "320 240"}, {"LightSource", "4"},
        {"ColorSpace", "1"}, {"SensingMethod", "2"}, {"FNumber", "2.8"},
        {"CompressedBitsPerPixel", "160"}, {"FocalLength", "3.54"}, {"BrightnessValue", "-3"},
        {"SubjectDistance", "1.25"}, {"MeteringMode", "2"}, {"FlashEnergy", "7"},
        {"Orientation", "1"}, {"YCbCrPositioning", "1"}, {"DigitalZoomRatio", "1.5"},
        {"Contrast", "1"}, {"Saturation", "2"}, {"Sharpness", "1"}, {"SceneCaptureType", "1"},
        {"GPSVersionID", "2 2 0 0"}, {"GPSLatitudeRef", "S"}, {"GPSLongitudeRef", "E"},
        {"GPSAltitudeRef", "1"}, {"GPSAltitude", "-12.345"}, // signed by its reference
    };
    // Indexing gives an empty string for a tag exiftool did not print, so a missing tag fails
    // under its own name and the loop goes on.
    for (const auto& [tag, value] : expected)
        EXPECT_EQ(t[tag], value) << tag;
    EXPECT_NEAR(std::stod(t["ExposureCompensation"]), -2.0 / 3, 1e-6);
    // Aperture values are APEX units, which exiftool shows as f-numbers.
    EXPECT_NEAR(std::stod(t["ApertureValue"]), std::pow(2.0, 2.97 / 2), 1e-6);
    EXPECT_NEAR(std::stod(t["MaxApertureValue"]), std::pow(2.0, 22.0 / 2), 1e-6);
    // Degrees, minutes and thousandths of seconds: 33 51' 24.479" S and 151 12' 55.080" E.
    EXPECT_NEAR(std::stod(t["GPSLatitude"]), -(33 + 51 / 60.0 + 24.479 / 3600), 1e-9);
    EXPECT_NEAR(std::stod(t["GPSLongitude"]), 151 + 12 / 60.0 + 55.080 / 3600, 1e-9);
    // Rationals of 0/0 stay out of the block.
    EXPECT_EQ(t.count("ExposureTime"), 0u);
    EXPECT_EQ(t.count("ShutterSpeedValue"), 0u);
}

TEST(ExifDescriptionTest, EmptyAndOverlongTextsAndNoPosition)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    EXIFCARRIER carrier = Carrier();
    // An empty text must become a null pointer in the record, and its tag must then be absent from
    // the file.
    carrier.maker[0] = '\0';
    // A copy that searched for the end of the text would run past this field; the record has to
    // stop at 63 characters and terminate them.
    std::memset(carrier.model, 'M', sizeof carrier.model); // no terminator
    std::strcpy(carrier.software, "");
    // Only the first 19 characters, up to the seconds, may survive; the fraction and the zone are
    // cut.
    std::strcpy(carrier.dateTime, "2026:12:18 10:11:12.345+01");
    EXIFINFO info;
    ASSERT_EQ(ExifFill(&info, &carrier, nullptr), 0);
    // The record is packed: its pointers are compared as values.
    EXPECT_TRUE(info.Make == nullptr);
    EXPECT_TRUE(info.Software == nullptr);
    ASSERT_TRUE(info.Model != nullptr);
    EXPECT_EQ(std::string(info.Model), std::string(63, 'M'));
    for (const MChar* date : {info.DateTimeOriginal, info.DateTimeDigitized, info.DateTime})
        EXPECT_STREQ(date, "2026:12:18 10:11:12");
    // Without a position each GPS slot must have a count of 0, which keeps the tags out of the
    // block. The loop relies on the GPS slots being consecutive in the enumeration.
    for (int slot = EXIF_SLOT_GPS_VERSION_ID; slot <= EXIF_SLOT_GPS_ALTITUDE; ++slot)
        EXPECT_EQ(info.TagCounts[slot], 0) << slot;
    EXPECT_EQ(info.GPSLatitudeRef, 0);

    zjx::testing::ScratchDir dir;
    const std::string path = WriteJpeg(dir, "plain.jpg", &info);
    EXPECT_EQ(ExifClear(&info), 0);
    ASSERT_FALSE(path.empty());
    auto t
        = ReadTags(exiftool, path, "-Make -Model -Software -ModifyDate -GPSVersionID -GPSLatitude");
    EXPECT_EQ(t.count("Make"), 0u);
    EXPECT_EQ(t.count("Software"), 0u);
    EXPECT_EQ(t["Model"], std::string(63, 'M'));
    EXPECT_EQ(t["ModifyDate"], "2026:12:18 10:11:12");
    EXPECT_EQ(t.count("GPSVersionID"), 0u);
    EXPECT_EQ(t.count("GPSLatitude"), 0u);

    // No texts at all: nothing to free, no date fields.
    EXIFCARRIER bare{};
    ASSERT_EQ(ExifFill(&info, &bare, nullptr), 0);
    EXPECT_TRUE(info.Make == nullptr);
    EXPECT_TRUE(info.Model == nullptr);
    // A missing date reads as an empty string, unlike Make and Model, which are null.
    EXPECT_STREQ(info.DateTime, "");
    EXPECT_EQ(ExifClear(&info), 0);
}

// Angles become whole thousandths of a second before they are split. For the first latitude,
// 121884479 is 33 x 3600000 + 51 x 60000 + 24479. Adding the half before truncating makes negative
// angles differ from positive ones: -179.5 gives 646199999, so 179 29' 59.999" and not 30'.
TEST(ExifDescriptionTest, CoordinatesRoundToThousandthsOfASecond)
{
    struct Case {
        double latitude, longitude, altitude;
        // The letter follows the rounded value: -0.0000001 degrees is -0.36 thousandths, which
        // rounds to 0 and therefore counts as E.
        char latRef, lonRef;
        // Three numerator and denominator pairs: degrees over 1, minutes over 1, seconds over
        // 1000. In the third case 89.9999999 rounds up and carries through to 90, 0 and 0.
        MDWord lat[6], lon[6];
        MByte altRef;
        // Thousandths of a metre, truncated and without sign: 12.3456 gives 12345 and 0.0004 gives
        // 0.
        MDWord alt;
    } cases[] = {
        // -33.8568 * 3600000 + 0.5 = -121884479.5, truncated toward zero.
        {-33.8568, 151.2153, 35.0, 'S', 'E', {33, 1, 51, 1, 24479, 1000},
            {151, 1, 12, 1, 55080, 1000}, 0, 35000},
        {0.0, -0.0000001, -12.3456, 'N', 'E', {0, 1, 0, 1, 0, 1000}, {0, 1, 0, 1, 0, 1000}, 1,
            12345},
        {89.9999999, -179.5, 0.0004, 'N', 'W', {90, 1, 0, 1, 0, 1000}, {179, 1, 29, 1, 59999, 1000},
            0, 0},
    };
    const EXIFCARRIER carrier = Carrier();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latitude << " " << c.longitude << " " << c.altitude);
        gps_data gps{};
        gps.latitude = c.latitude;
        gps.longitude = c.longitude;
        gps.altitude = c.altitude;
        EXIFINFO info;
        ASSERT_EQ(ExifFill(&info, &carrier, &gps), 0);
        EXPECT_EQ(info.GPSLatitudeRef, c.latRef);
        EXPECT_EQ(info.GPSLongitudeRef, c.lonRef);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(info.GPSLatitude[i], c.lat[i]) << i;
            EXPECT_EQ(info.GPSLongitude[i], c.lon[i]) << i;
        }
        EXPECT_EQ(info.GPSAltitudeRef, c.altRef);
        EXPECT_EQ(info.GPSAltitude[0], c.alt);
        EXPECT_EQ(info.GPSAltitude[1], 1000u);
        const MByte version[4] = {2, 2, 0, 0};
        EXPECT_EQ(std::memcmp(info.GPSVersionID, version, 4), 0);
        // Counts are in rationals, not in numbers: the six latitude entries make 3, the altitude
        // pair 1.
        EXPECT_EQ(info.TagCounts[EXIF_SLOT_GPS_LATITUDE], 3);
        EXPECT_EQ(info.TagCounts[EXIF_SLOT_GPS_ALTITUDE], 1);
        EXPECT_EQ(ExifClear(&info), 0);
    }
}
