// EXIF writer: the layout of the APP1 block for a default record, inline and data-area
// values, comments and maker notes, GPS presence by counts, the thumbnail IFD and its
// replacement, FlashPix segments, and refusal of blocks the 16-bit length cannot hold.
#include "exif_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exif_test_util.h"

namespace {

using namespace exif_test;

// Builds the block on construction and frees whatever block points to at the end. A test that lets
// a call replace the block must therefore store the new pointer and size back here.
struct Written {
    explicit Written(LPEXIFINFO info, bool thumbnail = false)
    {
        EXPECT_EQ(MeMakeExifData(info, thumbnail, &block, &size), MOK);
    }
    ~Written() { MeFreeExifData(block); }
    std::vector<TiffEntry> Ifd0() const { return Entries(block, 8); }
    // Dereferences the result of Find unchecked, so it needs an IFD0 that holds the Exif pointer.
    uint32_t ExifOffset() const { return Find(Ifd0(), 0x8769)->value; }
    std::vector<TiffEntry> Exif() const { return Entries(block, ExifOffset()); }
    // Offsets in the block count from the TIFF header, which follows 10 bytes: marker 2, length 2
    // and "Exif" with two zeros 6.
    const MByte* Tiff(uint32_t offset) const { return block + 10 + offset; }
    MByte* block = nullptr;
    MDWord size = 0;
};

struct Record {
    Record() { MeCreateExifInfo(&info, 1); }
    ~Record() { MeFreeExifInfo(info); }
    LPEXIFINFO info = nullptr;
};

TEST(ExifWriter, DefaultRecordLayout)
{
    Record r;
    Written w(r.info);
    // T starts with the TIFF header 8, IFD0 2 + 12 + 4 = 18 and the Exif IFD 2 + 6 * 12 + 4 = 78,
    // together 104. The last 12 bytes are the 6 + 6 that TextsInlineOrInDataArea also adds at the
    // end.
    ASSERT_EQ(w.size, 126u); // 10 + T, T = 116
    // The segment length is big-endian and leaves out the two marker bytes: 126 - 2 = 124. From
    // "II" on, numbers are little-endian.
    const MByte header[18]
        = {0xFF, 0xE1, 0, 124, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    EXPECT_EQ(std::memcmp(w.block, header, sizeof header), 0);
    auto ifd0 = w.Ifd0();
    ASSERT_EQ(ifd0.size(), 1u);
    EXPECT_EQ(ifd0[0].tag, 0x8769u);
    EXPECT_EQ(ifd0[0].value, 26u);
    EXPECT_EQ(Le32(w.Tiff(8 + 2 + 12)), 0u); // no IFD1
    auto exif = w.Exif();
    // TIFF wants the entries of an IFD in ascending tag order, so the order is checked as well as
    // the presence.
    const uint32_t tags[] = {0x9000, 0x9101, 0xA000, 0xA001, 0xA002, 0xA003};
    ASSERT_EQ(exif.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(exif[i].tag, tags[i]);
    EXPECT_EQ(std::memcmp(w.Tiff(exif[0].at + 8), "0210", 4), 0);
    EXPECT_EQ(exif[3].value, 1u);
}

TEST(ExifWriter, TextsInlineOrInDataArea)
{
    Record r;
    // With its NUL "abc" takes 4 bytes and fits in the value field of the entry, at + 8. "abcd"
    // takes 5, so its value field holds an offset into the data area.
    MeSetExifFieldData(r.info, 0x010F, "abc", 3);
    MeSetExifFieldData(r.info, 0x0110, "abcd", 4);
    MeSetExifFieldData(r.info, 0x9286, "hello", 5);
    MeSetExifFieldData(r.info, 0x927C, "notes", 5);
    Written w(r.info);
    auto ifd0 = w.Ifd0();
    auto make = Find(ifd0, 0x010F);
    ASSERT_TRUE(make);
    EXPECT_EQ(make->count, 4u);
    EXPECT_EQ(std::memcmp(w.Tiff(make->at + 8), "abc", 4), 0);
    auto model = Find(ifd0, 0x0110);
    EXPECT_EQ(model->count, 5u);
    EXPECT_EQ(std::memcmp(w.Tiff(model->value), "abcd", 5), 0);
    auto exif = w.Exif();
    auto comment = Find(exif, 0x9286);
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->type, 7u);
    // An 8-byte character code, "ASCII" padded with zeros, precedes the 5 letters; the NUL is not
    // counted.
    EXPECT_EQ(comment->count, 13u);
    EXPECT_EQ(std::memcmp(w.Tiff(comment->value), "ASCII\0\0\0hello", 13), 0);
    auto note = Find(exif, 0x927C);
    EXPECT_EQ(note->count, 5u);
    // The note counts 5 bytes but occupies 13, the rest zeros.
    EXPECT_EQ(std::memcmp(w.Tiff(note->value), "notes\0\0\0\0\0\0\0\0", 13), 0);
    // The Exif data area holds exactly the note and the comment: 13 + 13 bytes.
    const uint32_t gps = w.ExifOffset() + 6 + 12 * static_cast<uint32_t>(exif.size()) + 26;
    EXPECT_EQ(w.size, 10 + gps + 6 + 6);
}

TEST(ExifWriter, GpsIfdFollowsCounts)
{
    Record r;
    // Direct writes bypass MeSetExifFieldData, so the counts of these fields stay at 0.
    r.info->GPSLatitudeRef = 'N';
    r.info->GPSAltitude[1] = 1;
    {
        Written w(r.info);
        EXPECT_FALSE(Find(w.Ifd0(), 0x8825)); // values without counts are not written
    }
    const MDWord latitude[6] = {48, 1, 51, 1, 2930, 100};
    MeSetExifFieldData(r.info, 0x0002, latitude, 24);
    MeSetExifFieldData(r.info, 0x0001, "N", 1);
    Written w(r.info);
    auto pointer = Find(w.Ifd0(), 0x8825);
    ASSERT_TRUE(pointer);
    auto gps = Entries(w.block, pointer->value);
    // The version, the reference and the latitude, sorted by tag although the latitude was set
    // first. The altitude still has no count and stays out.
    ASSERT_EQ(gps.size(), 3u);
    EXPECT_EQ(gps[0].tag, 0u);
    EXPECT_EQ(gps[0].value, 0x00000202u); // 2.2.0.0
    EXPECT_EQ(gps[1].count, 2u);
    EXPECT_EQ(std::memcmp(w.Tiff(gps[1].at + 8), "N\0", 2), 0);
    // The third rational starts after two of 8 bytes, so offset 16 is the numerator of the
    // seconds.
    EXPECT_EQ(Le32(w.Tiff(gps[2].value + 16)), 2930u);
}

TEST(ExifWriter, ThumbnailReplacement)
{
    Record r;
    Written w(r.info, true);
    const uint32_t ifd1 = Le32(w.Tiff(8 + 2 + 12));
    ASSERT_NE(ifd1, 0u);
    auto entries = Entries(w.block, ifd1);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(Find(entries, 0x0202)->value, 10u);
    // The IFD itself takes 2 + 6 * 12 + 4 = 78 bytes, which leaves 16 bytes between it and the
    // thumbnail.
    EXPECT_EQ(Find(entries, 0x0201)->value, ifd1 + 94);
    const uint32_t oldLength = Be16(w.block + 2);

    Bytes thumb(5000);
    for (size_t i = 0; i < thumb.size(); ++i)
        thumb[i] = static_cast<MByte>(i * 13 + 1);
    MLong size = static_cast<MLong>(w.size);
    // Block and size are passed by address because both can change. The size goes through an MLong
    // and is copied back so that w stays consistent.
    ASSERT_EQ(MeReplaceThumbnailInExif(&w.block, &size, thumb.data(), 5000), MOK);
    w.size = static_cast<MDWord>(size);
    EXPECT_EQ(Find(Entries(w.block, ifd1), 0x0202)->value, 5000u);
    const uint32_t newLength = Be16(w.block + 2);
    // Replacing 10 bytes by 5000 adds 4990, and the new block is 8 bytes shorter than that alone
    // would give. It ends with the last thumbnail byte, as checked below.
    EXPECT_EQ(newLength, oldLength + 4990 - 8);
    EXPECT_EQ(w.size, newLength + 2);
    EXPECT_EQ(w.block[w.size - 1], thumb.back());
}

TEST(ExifWriter, ReplaceRefusesBrokenBlocks)
{
    Record r;
    Written w(r.info, true);
    const MByte thumb[4] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        size_t at;
        MByte value;
        MRESULT expected;
    } cases[] = {
        {"APP1 length past the block", 2, 0xF0, MERR_UNSUPPORTED},
        {"not Exif", 4, 'X', MERR_UNSUPPORTED},
        {"IFD1 entry count past the block", 0, 0, MERR_UNSUPPORTED}, // patched below
    };
    const uint32_t ifd1 = Le32(w.Tiff(8 + 2 + 12));
    // The place depends on ifd1, known only at run time. 0xFF in the low byte of the count claims
    // 255 entries, 3060 bytes.
    cases[2].at = 10 + ifd1;
    cases[2].value = 0xFF;
    for (const Case& c : cases) {
        // Each case patches a fresh copy, so the damage does not add up and w stays intact for the
        // checks after the loop.
        Bytes copy(w.block, w.block + w.size);
        copy[c.at] = c.value;
        // The block comes from malloc because MeFreeExifData releases it below, which vector
        // storage would not allow. After a refusal it still belongs to the caller.
        MByte* block = static_cast<MByte*>(malloc(copy.size()));
        std::memcpy(block, copy.data(), copy.size());
        MLong size = static_cast<MLong>(copy.size());
        EXPECT_EQ(MeReplaceThumbnailInExif(&block, &size, thumb, 4), c.expected) << c.what;
        MeFreeExifData(block);
    }
    // Nothing to replace: no IFD1, or an empty block.
    Written plain(r.info, false);
    // A local alias is enough, as the pointer must come back unchanged; plain still frees the
    // block once.
    MByte* block = plain.block;
    MLong size = static_cast<MLong>(plain.size);
    EXPECT_EQ(MeReplaceThumbnailInExif(&block, &size, thumb, 4), MOK);
    EXPECT_EQ(block, plain.block);
    size = 0;
    EXPECT_EQ(MeReplaceThumbnailInExif(&block, &size, thumb, 4), MOK);
    // A thumbnail the 16-bit segment length cannot hold is refused; the block stays.
    Bytes big(70000);
    size = static_cast<MLong>(w.size);
    EXPECT_EQ(MeReplaceThumbnailInExif(&w.block, &size, big.data(), 70000), MERR_INVALID_PARAM);
}

TEST(ExifWriter, FlashpixSegments)
{
    Record r;
    // One byte more than a segment carries: 65533 + 2 - 17 = 65518 payload bytes. This forces a
    // second segment with a single byte.
    Bytes fpx(65519);
    for (size_t i = 0; i < fpx.size(); ++i)
        fpx[i] = static_cast<MByte>(i);
    MByte* block = nullptr;
    MDWord size = 0;
    ASSERT_EQ(
        MeMakeExifDataWithExternStream(r.info, nullptr, 0, fpx.data(), 65519, &block, &size), MOK);
    const MByte* app2 = block + 126;
    EXPECT_EQ(size, 126u + 2 * 17 + 65519);
    EXPECT_EQ(app2[1], 0xE2);
    EXPECT_EQ(Be16(app2 + 2), 65533u);
    EXPECT_EQ(std::memcmp(app2 + 4, "FPXR\0\0\2\0\0", 9), 0);
    const MByte* second = app2 + 2 + 65533;
    // Length field 2, header 13 and one payload byte. The little-endian number at + 11 is 0 in the
    // first segment and 1 here.
    EXPECT_EQ(Be16(second + 2), 16u);
    EXPECT_EQ(Le16(second + 11), 1u);
    EXPECT_EQ(second[17], fpx[65518]);
    MeFreeExifData(block);
}

TEST(ExifWriter, RefusesSegmentsOver64K)
{
    Record r;
    std::string note(70000, 'n');
    // The record itself takes a note of this size; the limit applies only when the block is built.
    // The refusal leaves the output pointer null, so there is nothing to free.
    ASSERT_EQ(MeSetExifFieldData(r.info, 0x927C, note.data(), 70000), MOK);
    MByte* block = nullptr;
    MDWord size = 0;
    EXPECT_EQ(MeMakeExifData(r.info, 0, &block, &size), MERR_INVALID_PARAM);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(MeMakeExifData(nullptr, 0, &block, &size), MERR_INVALID_PARAM);
}

} // namespace
