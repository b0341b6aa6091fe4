// EXIF info record: creation defaults, field set and get by tag number with their size
// rules, the per-tag counts (texts, ISO array, the GPS version that GPS tags bring along)
// and the argument errors. Leaks of texts and arrays show under the sanitizer.
#include "exif_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Owns one full record for the length of a test. The constructor checks with EXPECT because the
// fatal ASSERT macros return from their function, which a constructor does not allow.
struct Record {
    Record() { EXPECT_EQ(MeCreateExifInfo(&info, EXIF_RECORD_KIND_FULL), MOK); }
    ~Record() { MeFreeExifInfo(info); }
    // Reads in two calls: a null buffer asks for the size, then a buffer of just that size takes
    // the data. A text comes back with its NUL, so "text" gives 5 characters; an absent field
    // gives size 0 and an empty string without the second call.
    std::string Get(MDWord field)
    {
        MLong size = 0;
        EXPECT_EQ(MeGetExifFieldData(info, field, nullptr, &size), MOK);
        std::string out(static_cast<size_t>(size), '\0');
        if (size > 0) {
            EXPECT_EQ(MeGetExifFieldData(info, field, out.data(), &size), MOK);
        }
        return out;
    }
    LPEXIFINFO info = nullptr;
};

TEST(ExifRecord, CreateGivesDefaults)
{
    Record r;
    EXPECT_EQ(r.Get(0x9000), "0210");
    EXPECT_EQ(r.Get(0x9101), "0021");
    EXPECT_EQ(r.Get(0xA000), "0100");
    // The explicit length 2 keeps the zero byte, at which the plain C string constructor would
    // stop. The two bytes are a little-endian 1.
    EXPECT_EQ(r.Get(0xA001), std::string("\1\0", 2));
    EXPECT_EQ(r.Get(0xA002), std::string("\1\0", 2));
    EXPECT_EQ(r.Get(0xA003), std::string("\1\0", 2));
    EXPECT_EQ(r.Get(0x010F), ""); // no Make
    EXPECT_FALSE(bExistGps(r.info));
}

TEST(ExifRecord, CreateArgumentsAndKinds)
{
    // A non-null start value shows that the failing call itself clears the pointer.
    LPEXIFINFO info = reinterpret_cast<LPEXIFINFO>(1);
    // An unknown kind reports MERR_NO_MEMORY, while a null output pointer reports
    // MERR_INVALID_PARAM.
    EXPECT_EQ(MeCreateExifInfo(&info, 2), MERR_NO_MEMORY);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(MeCreateExifInfo(nullptr, 1), MERR_INVALID_PARAM);
    ASSERT_EQ(MeCreateExifInfo(&info, EXIF_RECORD_KIND_NONE), MOK);
    const MDWord expected[7] = {0, 0, 0, 0, 300, 300, 2};
    EXPECT_EQ(std::memcmp(info, expected, sizeof expected), 0);
    // Field functions refuse the short kind-0 record instead of reading past it.
    MLong size = 0;
    EXPECT_EQ(MeGetExifFieldData(info, 0x010F, nullptr, &size), MERR_INVALID_PARAM);
    MeFreeExifInfo(info);
    MeFreeExifInfo(nullptr);
}

TEST(ExifRecord, TextsAreCopiedAndCounted)
{
    Record r;
    ASSERT_EQ(MeSetExifFieldData(r.info, 0x010F, "abc", 4), MOK);
    // The count leaves out the terminator, but the size reported by the getter includes it: 3
    // against 4 for "abc".
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_MAKE], 3);
    MLong size = 0;
    ASSERT_EQ(MeGetExifFieldData(r.info, 0x010F, nullptr, &size), MOK);
    EXPECT_EQ(size, 4);
    // Three bytes would hold the letters but not the NUL. The getter refuses such a buffer instead
    // of cutting the text short.
    char small[3];
    size = 3;
    EXPECT_EQ(MeGetExifFieldData(r.info, 0x010F, small, &size), MERR_INVALID_PARAM);
    EXPECT_EQ(r.Get(0x010F), std::string("abc", 4));
    // Replacing and removing release the old text; a size without the NUL is fine too.
    ASSERT_EQ(MeSetExifFieldData(r.info, 0x010F, "longer make", 11), MOK);
    EXPECT_STREQ(r.info->Make, "longer make");
    // For a text, null data means removal, whatever the size says. Fixed-size fields refuse null
    // instead.
    ASSERT_EQ(MeSetExifFieldData(r.info, 0x010F, nullptr, 5), MOK);
    const MChar* make = r.info->Make; // by value: the packed member is only 4-aligned
    EXPECT_EQ(make, nullptr);
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_MAKE], 0);
    // Every text field, including the ones never written to files.
    for (MDWord field : {0x0110u, 0x9286u, 0xA004u, 0x8828u, 0xA20Cu, 0x0131u, 0x010Eu, 0x8298u,
             0x927Cu, 0x001Cu, EXIF_FIELD_INTEROP_INDEX}) {
        // Size 4 leaves out the NUL, so the fifth byte read back below is the terminator added by
        // the setter.
        ASSERT_EQ(MeSetExifFieldData(r.info, field, "text", 4), MOK) << field;
        EXPECT_EQ(r.Get(field), std::string("text", 5)) << field;
    }
}

TEST(ExifRecord, FixedFieldSizesAreExact)
{
    Record r;
    const MDWord xres[2] = {72, 1};
    // A rational is two MDWords, 8 bytes. A wrong size or null data must fail without touching the
    // count, which is checked next.
    EXPECT_EQ(MeSetExifFieldData(r.info, 0x011A, xres, 4), MERR_INVALID_PARAM);
    EXPECT_EQ(MeSetExifFieldData(r.info, 0x011A, nullptr, 8), MERR_INVALID_PARAM);
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_X_RESOLUTION], 0);
    ASSERT_EQ(MeSetExifFieldData(r.info, 0x011A, xres, 8), MOK);
    MDWord out[2] = {};
    MLong size = 4;
    EXPECT_EQ(MeGetExifFieldData(r.info, 0x011A, out, &size), MERR_INVALID_PARAM);
    size = 8;
    ASSERT_EQ(MeGetExifFieldData(r.info, 0x011A, out, &size), MOK);
    EXPECT_EQ(out[0], 72u);
    EXPECT_EQ(out[1], 1u);
    EXPECT_EQ(MeSetExifFieldData(r.info, 0x1234, xres, 8), MERR_UNSUPPORTED);
    EXPECT_EQ(MeGetExifFieldData(r.info, 0x1234, nullptr, &size), MERR_UNSUPPORTED);
    // The size pointer is required even when no buffer is passed, since the size is returned
    // through it.
    EXPECT_EQ(MeGetExifFieldData(r.info, 0x011A, nullptr, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(MeSetExifFieldData(nullptr, 0x011A, xres, 8), MERR_INVALID_PARAM);
    EXPECT_EQ(MeUpdateTagLength(r.info, 0x1234), MERR_UNSUPPORTED);
}

TEST(ExifRecord, GpsTagsBringTheirVersion)
{
    Record r;
    const MByte version[4] = {2, 2, 0, 0};
    MWord mode = 1;
    // Neither an ordinary tag nor the interoperability index may bring in the GPS version,
    // although both set calls succeed.
    ASSERT_EQ(MeSetExifFieldData(r.info, 0xA402, &mode, 2), MOK);
    ASSERT_EQ(MeSetExifFieldData(r.info, EXIF_FIELD_INTEROP_INDEX, "R98", 3), MOK);
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_GPS_VERSION_ID], 0);
    EXPECT_FALSE(bExistGps(r.info));
    const MDWord latitude[6] = {48, 1, 51, 1, 30, 1};
    // 24 bytes are three rationals of 8, hence a count of 3. This single call also fills in the
    // version bytes and their count, and bExistGps turns true.
    ASSERT_EQ(MeSetExifFieldData(r.info, 0x0002, latitude, 24), MOK);
    EXPECT_EQ(std::memcmp(r.info->GPSVersionID, version, 4), 0);
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_GPS_VERSION_ID], 4);
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_GPS_LATITUDE], 3);
    EXPECT_TRUE(bExistGps(r.info));
}

TEST(ExifRecord, IsoArrayCountsValues)
{
    Record r;
    const MWord iso[3] = {100, 200, 400};
    // The size is in bytes and the count in values: 6 bytes / 2 = 3. On reading, 4 bytes are too
    // few, while 8 are accepted although only 6 are needed.
    ASSERT_EQ(MeSetExifFieldData(r.info, 0x8827, iso, 6), MOK);
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_ISO_SPEED_RATINGS], 3);
    MWord out[4] = {};
    MLong size = 4;
    EXPECT_EQ(MeGetExifFieldData(r.info, 0x8827, out, &size), MERR_INVALID_PARAM);
    size = 8;
    ASSERT_EQ(MeGetExifFieldData(r.info, 0x8827, out, &size), MOK);
    EXPECT_EQ(out[2], 400);
    // Clearing releases the array but leaves the count, as the counts table says.
    ASSERT_EQ(MeSetExifFieldData(r.info, 0x8827, nullptr, 0), MOK);
    // Copied to a local first because EXPECT_EQ binds its arguments by reference, which a
    // misaligned packed member does not allow.
    const MWord* iso_array = r.info->ISOSpeedRatings;
    EXPECT_EQ(iso_array, nullptr);
    EXPECT_EQ(r.Get(0x8827), "");
}

TEST(ExifRecord, UpdateAllMarksEveryTag)
{
    Record r;
    // Marks tags as present without any value having been set, so an otherwise empty record now
    // claims GPS data. Make and the ISO array have no stored data here and stay at 0.
    ASSERT_EQ(MeUpdateTagLengthAll(r.info), MOK);
    EXPECT_TRUE(bExistGps(r.info));
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_SUBJECT_DISTANCE], 23);
    // An EXIF date has a fixed length: "YYYY:MM:DD HH:MM:SS" is 19 characters, plus the NUL.
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_DATETIME], 20);
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_GPS_LONGITUDE], 3);
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_MAKE], 0);
    EXPECT_EQ(r.info->TagCounts[EXIF_SLOT_ISO_SPEED_RATINGS], 0);
}

} // namespace
