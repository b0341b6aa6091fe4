// The EXIF object: fields by number, thumbnail and FlashPix items, blocks made from it, reading
// it back from a JPEG stream, and its memory in the caller's arena.
#include "exif_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "exif_reader.h"
#include "exif_test_util.h"
#include "exif_writer.h"
#include "mmem.h"

namespace {

using exif_test::Bytes;

// A fixture for one EXIF object living in a 64 KiB arena. The members initialise in the order they
// are declared, so the buffer has to stay above the arena handle that points into it. The
// destructor body runs before the members go, so the object is destroyed while its memory still
// exists.
struct Object {
    std::vector<MByte> buffer = std::vector<MByte>(64 << 10);
    MHandle arena = MMemMgrCreate(buffer.data(), static_cast<MLong>(buffer.size()));
    HMEXIF object = nullptr;
    Object() { EXPECT_EQ(MExif_Create(arena, &object), MOK); }
    ~Object() { MExif_Destroy(object); }
};

// Starts from 7, which is neither MTrue nor MFalse, so a call that reports success without writing
// the flag is noticed.
MBool HasInfo(HMEXIF object)
{
    MBool has = 7;
    MLong size = 4;
    EXPECT_EQ(MExif_GetFieldData(object, MEXIF_FIELD_HAS_INFO, &has, &size), MOK);
    return has;
}

// Copies the bytes out before the unlock, because the block must not be read after it. The unlock
// takes the block pointer, not the object. With no record the block is null and the size 0, which
// gives an empty result.
Bytes Locked(HMEXIF object)
{
    MByte* block = nullptr;
    MDWord size = 0;
    EXPECT_EQ(MExif_LockExifData(object, &block, &size), MOK);
    Bytes out(block, block + size);
    MExif_UnLockExifData(block);
    return out;
}

// IFD1's offset in an APP1 block (0 when there is none).
uint32_t Ifd1Offset(const Bytes& block)
{
    // Ten bytes come before the TIFF header: the marker (2), the segment length (2) and "Exif"
    // with two zeros (6). TIFF offsets count from here, not from the start of the block.
    const MByte* tiff = block.data() + 10;
    uint32_t ifd0 = exif_test::Le32(tiff + 4);
    // An IFD is a 2-byte count, 12 bytes for each entry, then the offset of the next IFD. With
    // IFD0 at 8 and three entries, that link is at 8 + 2 + 36 = 46.
    return exif_test::Le32(tiff + ifd0 + 2 + 12 * exif_test::Le16(tiff + ifd0));
}

TEST(MExifObject, FreshObject)
{
    Object o;
    EXPECT_EQ(HasInfo(o.object), MFalse);
    MLong size = 0;
    // A null buffer asks only for the size, and it works even though there is no record yet.
    EXPECT_EQ(MExif_GetFieldData(o.object, MEXIF_FIELD_HAS_INFO, nullptr, &size), MOK);
    EXPECT_EQ(size, 4);
    char make[16];
    size = sizeof make;
    EXPECT_EQ(MExif_GetFieldData(o.object, 0x010F, make, &size), MERR_EXIF_NO_INFO);
    // Both outputs start with wrong values, so the null and the 0 below must have been written by
    // the call.
    MByte* block = reinterpret_cast<MByte*>(1);
    MDWord block_size = 9;
    EXPECT_EQ(MExif_LockExifData(o.object, &block, &block_size), MOK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(block_size, 0u);
    EXPECT_EQ(
        MExif_GetFieldData(nullptr, MEXIF_FIELD_HAS_INFO, nullptr, &size), MERR_INVALID_PARAM);
    EXPECT_EQ(
        MExif_GetFieldData(o.object, MEXIF_FIELD_HAS_INFO, nullptr, nullptr), MERR_INVALID_PARAM);
    MBool has;
    // For this fixed-size field even a buffer that is too large is refused: the size must be 4.
    size = 8;
    EXPECT_EQ(MExif_GetFieldData(o.object, MEXIF_FIELD_HAS_INFO, &has, &size), MERR_INVALID_PARAM);
    EXPECT_EQ(MExif_InitBlank(nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(MExif_UnInit(nullptr), MERR_INVALID_PARAM);
    // Destroy accepts null, unlike the two calls above.
    EXPECT_EQ(MExif_Destroy(nullptr), MOK);
}

TEST(MExifObject, SettingAFieldCreatesTheRecord)
{
    Object o;
    // No MExif_InitBlank comes first: the first successful set makes the record. The size is the
    // text length without its terminator.
    ASSERT_EQ(MExif_SetFieldData(o.object, 0x010F, "Acme", 4), MOK);
    EXPECT_EQ(HasInfo(o.object), MTrue);
    char make[16] = {};
    MLong size = sizeof make;
    ASSERT_EQ(MExif_GetFieldData(o.object, 0x010F, make, &size), MOK);
    EXPECT_STREQ(make, "Acme");
    Bytes block = Locked(o.object);
    // Guards the next line, which reads the IFD0 offset at byte 14: 10 bytes of segment header and
    // 4 into the TIFF header.
    ASSERT_GT(block.size(), 10u);
    auto ifd0 = exif_test::Entries(block.data(), exif_test::Le32(block.data() + 14));
    EXPECT_TRUE(exif_test::Find(ifd0, 0x010F).has_value());
    EXPECT_EQ(Ifd1Offset(block), 0u); // no thumbnail, no IFD1
    for (MDWord readOnly :
        {MEXIF_FIELD_HAS_INFO, MEXIF_FIELD_THUMBNAIL_SIZE, MEXIF_FIELD_FLASHPIX_READ})
        EXPECT_EQ(MExif_SetFieldData(o.object, readOnly, "x", 1), MERR_UNSUPPORTED);
    EXPECT_EQ(MExif_SetFieldData(o.object, 0x010F, nullptr, 4), MERR_INVALID_PARAM);
    EXPECT_EQ(MExif_SetFieldData(o.object, 0x010F, "A", 0), MERR_INVALID_PARAM);
    EXPECT_EQ(MExif_InitBlank(o.object), MOK); // keeps the record it has
    // The Make still being there shows that neither the refused sets above nor MExif_InitBlank
    // dropped the record.
    size = sizeof make;
    EXPECT_EQ(MExif_GetFieldData(o.object, 0x010F, make, &size), MOK);
}

TEST(MExifObject, Thumbnails)
{
    Object o;
    // 70000 bytes cannot fit in an APP1 segment, whose 16-bit length ends at 65535, so the size
    // alone is refused. The 100 junk bytes below would fit but are no JPEG, and so give a
    // different result.
    Bytes huge(70000, 0);
    EXPECT_EQ(MExif_SetFieldData(o.object, MEXIF_FIELD_THUMBNAIL, huge.data(), 70000),
        MERR_INVALID_PARAM);
    Bytes junk(100, 0x42);
    EXPECT_EQ(
        MExif_SetFieldData(o.object, MEXIF_FIELD_THUMBNAIL, junk.data(), 100), MERR_UNSUPPORTED);
    // A missing thumbnail is not an error: the call succeeds with size 0. Starting at -1 shows
    // that the 0 was written.
    MLong size = -1;
    EXPECT_EQ(MExif_GetFieldData(o.object, MEXIF_FIELD_THUMBNAIL, nullptr, &size), MOK);
    EXPECT_EQ(size, 0);

    const Bytes thumbnail = exif_test::MakeJpeg(160); // 160 x 160
    ASSERT_EQ(MExif_SetFieldData(o.object, MEXIF_FIELD_THUMBNAIL, thumbnail.data(),
                  static_cast<MLong>(thumbnail.size())),
        MOK);
    MDWord dims[2] = {};
    size = 8;
    ASSERT_EQ(MExif_GetFieldData(o.object, MEXIF_FIELD_THUMBNAIL_SIZE, dims, &size), MOK);
    EXPECT_EQ(dims[0], 160u);
    EXPECT_EQ(dims[1], 160u);
    Bytes copy(thumbnail.size() + 10);
    // One byte too few is refused outright; the data is not cut to fit.
    size = static_cast<MLong>(thumbnail.size() - 1);
    EXPECT_EQ(MExif_GetFieldData(o.object, MEXIF_FIELD_THUMBNAIL, copy.data(), &size),
        MERR_INVALID_PARAM);
    // On input the size is the room in the buffer, on output the bytes used, so only that many are
    // compared.
    size = static_cast<MLong>(copy.size());
    ASSERT_EQ(MExif_GetFieldData(o.object, MEXIF_FIELD_THUMBNAIL, copy.data(), &size), MOK);
    EXPECT_EQ(Bytes(copy.begin(), copy.begin() + size), thumbnail);

    Bytes block = Locked(o.object);
    EXPECT_NE(Ifd1Offset(block), 0u);
    // Puts the block into a real JPEG and reads the thumbnail with the stream reader, so the check
    // does not rest on the object's own getters.
    Bytes file = exif_test::Splice(exif_test::MakeJpeg(), block.data(), block.size());
    HMSTREAM s = MStreamOpenFromMemoryBlock(file.data(), static_cast<MLong>(file.size()));
    MByte* read = nullptr;
    MLong read_size = 0;
    ASSERT_EQ(MeGetThumbnailData(s, &read, &read_size), MOK);
    EXPECT_EQ(Bytes(read, read + read_size), thumbnail);
    MeFreeThumbnailData(read);
    EXPECT_EQ(MStreamClose(s), MTrue);

    // A failed set leaves no thumbnail behind.
    EXPECT_EQ(
        MExif_SetFieldData(o.object, MEXIF_FIELD_THUMBNAIL, junk.data(), 100), MERR_UNSUPPORTED);
    // The array still holds 160 x 160 from above, so the zeros below can only come from this call.
    size = 8;
    ASSERT_EQ(MExif_GetFieldData(o.object, MEXIF_FIELD_THUMBNAIL_SIZE, dims, &size), MOK);
    EXPECT_EQ(dims[0], 0u);
    EXPECT_EQ(dims[1], 0u);
}

TEST(MExifObject, ReadsBackEverythingFromAStream)
{
    Object source;
    ASSERT_EQ(MExif_SetFieldData(source.object, 0x0110, "Z1", 2), MOK);
    const Bytes thumbnail = exif_test::MakeJpeg(32);
    // 70000 bytes are more than the fixture's 65536-byte arena, so they cannot be held there, and
    // more than one JPEG segment can carry. The pattern mixes in the high byte of the index, so it
    // does not repeat every 256 bytes (index 0 gives 0, index 256 gives 1) and a shifted or
    // swapped piece shows.
    Bytes fpx(70000);
    for (size_t i = 0; i < fpx.size(); ++i)
        fpx[i] = static_cast<MByte>(i ^ (i >> 8));
    ASSERT_EQ(MExif_SetFieldData(source.object, MEXIF_FIELD_THUMBNAIL, thumbnail.data(),
                  static_cast<MLong>(thumbnail.size())),
        MOK);
    ASSERT_EQ(MExif_SetFieldData(
                  source.object, MEXIF_FIELD_FLASHPIX, fpx.data(), static_cast<MLong>(fpx.size())),
        MOK);
    Bytes block = Locked(source.object);
    Bytes jpeg = exif_test::MakeJpeg();
    // Null and 0 open an empty stream that grows as it is written. The test never rewinds it
    // before the calls that follow.
    HMSTREAM file = MStreamOpenFromMemoryBlock(nullptr, 0);
    EXPECT_EQ(MStreamWrite(file, jpeg.data(), static_cast<MLong>(jpeg.size())),
        static_cast<MLong>(jpeg.size()));
    ASSERT_EQ(MExif_AddExifToJpegFile(file, block.data(), static_cast<MLong>(block.size())), MOK);
    EXPECT_EQ(MExif_AddExifToJpegFile(file, block.data(), 0), MERR_INVALID_PARAM);
    EXPECT_EQ(MExif_AddExifToReservedSpaceInJpegFile(nullptr, block.data(), 4), MERR_INVALID_PARAM);

    // A second object with its own arena, so what it returns can only have come from the stream.
    Object o;
    ASSERT_EQ(MExif_InitFromStream(o.object, file), MOK);
    EXPECT_EQ(HasInfo(o.object), MTrue);
    char model[8] = {};
    MLong size = sizeof model;
    ASSERT_EQ(MExif_GetFieldData(o.object, 0x0110, model, &size), MOK);
    EXPECT_STREQ(model, "Z1");
    for (MDWord field : {MEXIF_FIELD_FLASHPIX_READ, MEXIF_FIELD_FLASHPIX}) {
        // Asks for the size first, then reads into a buffer of exactly that size.
        size = 0;
        ASSERT_EQ(MExif_GetFieldData(o.object, field, nullptr, &size), MOK);
        Bytes got(static_cast<size_t>(size));
        ASSERT_EQ(MExif_GetFieldData(o.object, field, got.data(), &size), MOK);
        EXPECT_EQ(got, fpx);
    }
    MDWord dims[2];
    size = 8;
    ASSERT_EQ(MExif_GetFieldData(o.object, MEXIF_FIELD_THUMBNAIL_SIZE, dims, &size), MOK);
    EXPECT_EQ(dims[0], 32u);
    EXPECT_EQ(dims[1], 32u);
    EXPECT_EQ(Locked(o.object), block); // the same block again
    EXPECT_EQ(MStreamClose(file), MTrue);

    // A JPEG without EXIF empties the object.
    HMSTREAM plain = MStreamOpenFromMemoryBlock(jpeg.data(), static_cast<MLong>(jpeg.size()));
    // The object is still full from the first file, so this also checks that the record, thumbnail
    // and FlashPix data are all dropped.
    ASSERT_EQ(MExif_InitFromStream(o.object, plain), MOK);
    EXPECT_EQ(HasInfo(o.object), MFalse);
    size = -1;
    EXPECT_EQ(MExif_GetFieldData(o.object, MEXIF_FIELD_THUMBNAIL, nullptr, &size), MOK);
    EXPECT_EQ(size, 0);
    size = -1;
    EXPECT_EQ(MExif_GetFieldData(o.object, MEXIF_FIELD_FLASHPIX, nullptr, &size), MOK);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(MExif_InitFromStream(o.object, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(MStreamClose(plain), MTrue);
}

TEST(MExifObject, LivesInTheCallersArena)
{
    std::vector<MByte> buffer(4096);
    MHandle arena = MMemMgrCreate(buffer.data(), static_cast<MLong>(buffer.size()));
    HMEXIF first = nullptr, second = nullptr;
    ASSERT_EQ(MExif_Create(arena, &first), MOK);
    EXPECT_GE(reinterpret_cast<MByte*>(first), buffer.data());
    EXPECT_LT(reinterpret_cast<MByte*>(first), buffer.data() + buffer.size());
    // Gives the object a record, so that destroying it has more to release than the object itself.
    MExif_SetFieldData(first, 0x010F, "Acme", 4);
    ASSERT_EQ(MExif_Destroy(first), MOK);
    ASSERT_EQ(MExif_Create(arena, &second), MOK);
    EXPECT_EQ(second, first); // the block came back to the arena
    MExif_Destroy(second);
    std::vector<MByte> tiny(24);
    MHandle small = MMemMgrCreate(tiny.data(), 24);
    // 24 bytes cannot hold the object. Create has to say so and not take memory from elsewhere.
    EXPECT_EQ(MExif_Create(small, &second), MERR_NO_MEMORY);
}

} // namespace
