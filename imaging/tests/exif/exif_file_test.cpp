// EXIF in JPEG files: in-place insertion over the metadata region or into a reserved APP1, a
// new stream with the block in front, the image-size patch and the stream helpers. Results are
// checked byte by byte, through our reader, by libjpeg decoding the image, and by two outside
// readers (exiftool and exiv2) and the JPEG decoder djpeg.
#include "exif_file.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "exif_reader.h"
#include "exif_test_util.h"
#include "exif_writer.h"
#include "mmem.h"
#include "zjx/testing/find_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using exif_test::Be16;
using exif_test::Bytes;
using exif_test::MakeJpeg;
using exif_test::TempFile;
using zjx::testing::tool_output;

// The JPEG with segments inserted at a byte offset (after its SOI and APP0, for instance).
Bytes InsertAt(const Bytes& jpeg, size_t at, const Bytes& segments)
{
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<long>(at));
    out.insert(out.end(), segments.begin(), segments.end());
    out.insert(out.end(), jpeg.begin() + static_cast<long>(at), jpeg.end());
    return out;
}

struct DecodeError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    int warnings = 0;
};

// Decodes a whole JPEG with libjpeg; true when it decodes with the given size and no warning.
bool Decodes(const Bytes& file, int width, int height)
{
    jpeg_decompress_struct d;
    DecodeError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit
        = [](j_common_ptr info) { longjmp(reinterpret_cast<DecodeError*>(info->err)->jump, 1); };
    err.mgr.emit_message = [](j_common_ptr info, int level) {
        if (level < 0)
            reinterpret_cast<DecodeError*>(info->err)->warnings++;
    };
    jpeg_create_decompress(&d);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    std::vector<JSAMPLE> row(d.output_width * static_cast<size_t>(d.output_components));
    while (d.output_scanline < d.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&d, rows, 1);
    }
    bool ok
        = static_cast<int>(d.output_width) == width && static_cast<int>(d.output_height) == height;
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return ok && err.warnings == 0;
}

// A record with a few text and number tags.
struct Record {
    LPEXIFINFO info = nullptr;
    Record()
    {
        MeCreateExifInfo(&info, EXIF_RECORD_KIND_FULL);
        MeSetExifFieldData(info, 0x010F, "Acme", 4);
        MeSetExifFieldData(info, 0x0110, "Z1", 2);
        const MDWord exposure[2] = {1, 60};
        MeSetExifFieldData(info, 0x829A, exposure, 8);
    }
    ~Record() { MeFreeExifInfo(info); }
    Bytes Block(const Bytes& thumbnail = {}, const Bytes& flashpix = {}) const
    {
        MByte* block = nullptr;
        MDWord size = 0;
        const MByte* thumb = thumbnail.empty() ? nullptr : thumbnail.data();
        MRESULT rc;
        if (!flashpix.empty())
            rc = MeMakeExifDataWithExternStream(info, thumb, static_cast<MLong>(thumbnail.size()),
                flashpix.data(), static_cast<MLong>(flashpix.size()), &block, &size);
        else if (thumb != nullptr)
            rc = MeMakeExifDataEx(info, thumb, static_cast<MLong>(thumbnail.size()), &block, &size);
        else
            rc = MeMakeExifData(info, MFalse, &block, &size);
        EXPECT_EQ(rc, MOK);
        Bytes out(block, block + size);
        MeFreeExifData(block);
        return out;
    }
};

// An EXIF APP1 of exactly `size` bytes holding an empty IFD0, padded with zeros.
Bytes PlainExifSegment(size_t size, MByte fill = 0)
{
    Bytes s = {0xFF, 0xE1, static_cast<MByte>((size - 2) >> 8), static_cast<MByte>(size - 2), 'E',
        'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    s.resize(size, fill);
    return s;
}

std::string MakeOf(const Bytes& file)
{
    TempFile f(file);
    LPEXIFINFO info = nullptr;
    if (MeGetExifInfo(f.handle, &info, 1) != MOK)
        return "<none>";
    char make[64] = {};
    MLong size = sizeof make;
    MeGetExifFieldData(info, 0x010F, make, &size);
    MeFreeExifInfo(info);
    return make;
}

TEST(MeAddExifToJpegFile, SmallerBlockFillsTheOldRegion)
{
    const Bytes jpeg = MakeJpeg(16, 16); // with a JFIF APP0
    const Bytes old_app1 = PlainExifSegment(1000, 0x33);
    const Bytes file = InsertAt(jpeg, 20, old_app1);
    const size_t app1_at = 2 + 18; // SOI, APP0 of 18 bytes
    ASSERT_EQ(file[app1_at + 1], 0xE1);
    Record record;
    Bytes block = record.Block();
    ASSERT_LT(block.size(), 1000u);

    TempFile f(file);
    EXPECT_EQ(MStreamSeek(f.handle, MSTREAM_SEEK_BEGIN, 7), 0);
    ASSERT_EQ(MeAddExifToJpegFile(f.handle, block.data(), static_cast<MLong>(block.size())), MOK);
    EXPECT_EQ(MStreamTell(f.handle), 7); // position restored
    Bytes out = f.Contents();
    ASSERT_EQ(out.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + app1_at, out.begin())); // APP0 kept
    EXPECT_EQ(Be16(&out[app1_at + 2]), 998u); // the APP1 covers the whole region
    EXPECT_EQ(out[app1_at + 4], 'E');
    for (size_t i = app1_at + block.size(); i < app1_at + 1000; ++i)
        ASSERT_EQ(out[i], 0xFF) << i;
    EXPECT_TRUE(
        std::equal(file.begin() + app1_at + 1000, file.end(), out.begin() + app1_at + 1000));
    EXPECT_EQ(MakeOf(out), "Acme");
    EXPECT_TRUE(Decodes(out, 16, 16));
}

TEST(MeAddExifToJpegFile, RegionsOverASegmentLengthEndInFillBytes)
{
    // Up to 65535 bytes the block's APP1 takes the whole region; a longer region keeps the
    // APP1's own length and the rest of it becomes fill bytes before the next marker.
    Record record;
    const Bytes block = record.Block();
    for (size_t region : {size_t{65535}, size_t{65536}}) {
        SCOPED_TRACE(region);
        const Bytes old_app1 = PlainExifSegment(region, 0x33);
        const Bytes file
            = exif_test::Splice(MakeJpeg(16, 16, false, false), old_app1.data(), old_app1.size());
        Bytes copy = block;
        TempFile f(file);
        ASSERT_EQ(MeAddExifToJpegFile(f.handle, copy.data(), static_cast<MLong>(copy.size())), MOK);
        Bytes out = f.Contents();
        ASSERT_EQ(out.size(), file.size());
        const MDWord expected = region <= 65535 ? static_cast<MDWord>(region - 2) : Be16(&block[2]);
        EXPECT_EQ(Be16(&out[4]), expected);
        for (size_t i = 2 + block.size(); i < 2 + region; ++i)
            ASSERT_EQ(out[i], 0xFF) << i;
        EXPECT_TRUE(std::equal(file.begin() + 2 + static_cast<long>(region), file.end(),
            out.begin() + 2 + static_cast<long>(region)));
        EXPECT_EQ(MakeOf(out), "Acme");
        EXPECT_TRUE(Decodes(out, 16, 16));
    }
}

TEST(MeAddExifToJpegFile, LargerBlockMovesTheRestUp)
{
    const Bytes jpeg = MakeJpeg(16, 16);
    const Bytes old_app1 = PlainExifSegment(1000);
    const Bytes file = InsertAt(jpeg, 20, old_app1);
    Record record;
    const Bytes thumbnail = MakeJpeg(160, 120);
    Bytes block = record.Block(thumbnail);
    ASSERT_GT(block.size(), 1000u);
    TempFile f(file);
    ASSERT_EQ(MeAddExifToJpegFile(f.handle, block.data(), static_cast<MLong>(block.size())), MOK);
    Bytes out = f.Contents();
    const size_t growth = block.size() - 1000;
    ASSERT_EQ(out.size(), file.size() + growth);
    EXPECT_TRUE(std::equal(file.begin() + 20 + 1000, file.end(), out.begin() + 20 + 1000 + growth));
    EXPECT_EQ(MakeOf(out), "Acme");
    EXPECT_TRUE(Decodes(out, 16, 16));
    TempFile again(out);
    MByte* thumb = nullptr;
    MLong thumb_size = 0;
    ASSERT_EQ(MeGetThumbnailData(again.handle, &thumb, &thumb_size), MOK);
    EXPECT_EQ(Bytes(thumb, thumb + thumb_size), thumbnail);
    MeFreeThumbnailData(thumb);
}

TEST(MeAddExifToJpegFile, FileWithoutSegmentsGetsTheBlockAfterTheStartMarker)
{
    const Bytes file = MakeJpeg(24, 8, false, false);
    ASSERT_EQ(file[3], 0xDB);
    Record record;
    Bytes block = record.Block();
    TempFile f(file);
    ASSERT_EQ(MeAddExifToJpegFile(f.handle, block.data(), static_cast<MLong>(block.size())), MOK);
    Bytes out = f.Contents();
    ASSERT_EQ(out.size(), file.size() + block.size());
    EXPECT_TRUE(std::equal(block.begin() + 4, block.end(), out.begin() + 6));
    EXPECT_TRUE(std::equal(file.begin() + 2, file.end(), out.begin() + 2 + block.size()));
    // The block's pixel dimensions now come from the frame header.
    auto exif = exif_test::Find(
        exif_test::Entries(out.data() + 2, exif_test::Le32(out.data() + 2 + 10 + 4)), 0x8769);
    ASSERT_TRUE(exif.has_value());
    auto entries = exif_test::Entries(out.data() + 2, exif->value);
    EXPECT_EQ(exif_test::Find(entries, 0xA002)->value & 0xFFFF, 24u);
    EXPECT_EQ(exif_test::Find(entries, 0xA003)->value & 0xFFFF, 8u);
    EXPECT_TRUE(Decodes(out, 24, 8));
}

TEST(MeAddExifToJpegFile, BlockOfOnlyAnApp0LeavesTheFileAlone)
{
    const Bytes file = MakeJpeg(16, 16);
    Bytes block = {0xFF, 0xE0, 0, 6, 'J', 'F', 'I', 'F'};
    TempFile f(file);
    EXPECT_EQ(MeAddExifToJpegFile(f.handle, block.data(), static_cast<MLong>(block.size())), MOK);
    EXPECT_EQ(f.Contents(), file);
}

TEST(MeAddExifToJpegFile, FlashpixSegmentsSurviveASmallerRegion)
{
    // The block's APP2 segments follow its APP1; the leftover region must not swallow them.
    const Bytes old_app1 = PlainExifSegment(9000);
    const Bytes file = exif_test::Splice(MakeJpeg(16, 16), old_app1.data(), old_app1.size());
    Record record;
    Bytes fpx(3000);
    for (size_t i = 0; i < fpx.size(); ++i)
        fpx[i] = static_cast<MByte>(i * 5);
    Bytes block = record.Block({}, fpx);
    ASSERT_LT(block.size(), 9000u);
    TempFile f(file);
    ASSERT_EQ(MeAddExifToJpegFile(f.handle, block.data(), static_cast<MLong>(block.size())), MOK);
    Bytes out = f.Contents();
    EXPECT_EQ(out.size(), file.size());
    TempFile again(out);
    MByte* data = nullptr;
    MLong size = 0;
    ASSERT_EQ(MeGetExternStreamData(again.handle, &data, &size), MOK);
    EXPECT_EQ(Bytes(data, data + size), fpx);
    MeFreeExifData(data);
    EXPECT_EQ(MakeOf(out), "Acme");
    EXPECT_TRUE(Decodes(out, 16, 16));
}

TEST(MeAddExifToJpegFile, BadInputKeepsTheFile)
{
    Record record;
    Bytes block = record.Block();
    const MLong size = static_cast<MLong>(block.size());
    EXPECT_EQ(MeAddExifToJpegFile(nullptr, block.data(), size), MERR_INVALID_PARAM);
    TempFile empty(Bytes{});
    EXPECT_EQ(MeAddExifToJpegFile(empty.handle, nullptr, size), MERR_INVALID_PARAM);
    EXPECT_EQ(MeAddExifToJpegFile(empty.handle, block.data(), 0), MERR_INVALID_PARAM);
    TempFile png(Bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0});
    EXPECT_EQ(MeAddExifToJpegFile(png.handle, block.data(), size), MERR_EXIF_NO_SEGMENT);
    // No frame header before the scan.
    const Bytes no_frame = {0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0, 0xFF, 0xDA, 0, 2, 0xFF, 0xD9};
    TempFile nf(no_frame);
    EXPECT_EQ(MeAddExifToJpegFile(nf.handle, block.data(), size), MERR_UNSUPPORTED);
    EXPECT_EQ(nf.Contents(), no_frame);
    // Every truncation of a real file fails cleanly or succeeds; none reads past its data.
    const Bytes old_app1 = PlainExifSegment(300);
    const Bytes file = exif_test::Splice(MakeJpeg(16, 16), old_app1.data(), old_app1.size());
    size_t frame = 2;
    while (!(file[frame] == 0xFF && file[frame + 1] == 0xC0))
        ++frame;
    for (size_t cut = 0; cut < frame + 9; cut += 3) {
        Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
        Bytes copy = block;
        TempFile f(part);
        MRESULT rc = MeAddExifToJpegFile(f.handle, copy.data(), size);
        EXPECT_NE(rc, MOK) << cut;
        EXPECT_EQ(f.Contents(), part) << cut;
    }
}

TEST(MeAddExifToReservedSpaceInJpegFile, FitsInsideOrReplacesTheApp1)
{
    const Bytes reserved = PlainExifSegment(1000);
    const Bytes file
        = exif_test::Splice(MakeJpeg(16, 16, false, false), reserved.data(), reserved.size());
    Record record;
    Bytes block = record.Block();
    {
        TempFile f(file);
        ASSERT_EQ(MeAddExifToReservedSpaceInJpegFile(
                      f.handle, block.data(), static_cast<MLong>(block.size())),
            MOK);
        Bytes out = f.Contents();
        ASSERT_EQ(out.size(), file.size());
        EXPECT_EQ(Be16(&out[4]), 998u); // the segment keeps its length
        EXPECT_TRUE(std::equal(block.begin() + 4, block.end(), out.begin() + 6));
        EXPECT_TRUE(std::equal(file.begin() + 2 + static_cast<long>(block.size()), file.end(),
            out.begin() + 2 + static_cast<long>(block.size())));
        EXPECT_EQ(MakeOf(out), "Acme");
        EXPECT_TRUE(Decodes(out, 16, 16));
    }
    {
        const Bytes thumbnail = MakeJpeg(160, 120);
        Bytes big = record.Block(thumbnail);
        ASSERT_GT(big.size(), 1000u);
        TempFile f(file);
        ASSERT_EQ(MeAddExifToReservedSpaceInJpegFile(
                      f.handle, big.data(), static_cast<MLong>(big.size())),
            MOK);
        Bytes out = f.Contents();
        ASSERT_EQ(out.size(), file.size() + big.size() - 1000);
        EXPECT_TRUE(std::equal(big.begin(), big.end(), out.begin() + 2));
        EXPECT_TRUE(std::equal(
            file.begin() + 1002, file.end(), out.begin() + 2 + static_cast<long>(big.size())));
        EXPECT_TRUE(Decodes(out, 16, 16));
    }
    TempFile none(MakeJpeg(16, 16, false, false));
    EXPECT_EQ(MeAddExifToReservedSpaceInJpegFile(
                  none.handle, block.data(), static_cast<MLong>(block.size())),
        MERR_UNSUPPORTED); // no APP1 before the scan
    EXPECT_EQ(MeAddExifToReservedSpaceInJpegFile(none.handle, block.data(), 0), MERR_INVALID_PARAM);
}

TEST(MeSetExifInfo, NewStreamWithTheBlockInFront)
{
    const Bytes old_app1 = PlainExifSegment(500);
    const Bytes jpeg = MakeJpeg(16, 16);
    const Bytes src_bytes = InsertAt(jpeg, 20, old_app1);
    Record record;
    TempFile src(src_bytes);
    TempFile dst(Bytes{});
    ASSERT_EQ(MeSetExifInfo(dst.handle, src.handle, record.info, nullptr, 0), MOK);
    Bytes out = dst.Contents();
    Bytes block = record.Block();
    // SOI, the block, then the source from its quantisation tables on (APP0 and APP1 dropped).
    size_t dqt = 2 + 500 + 18;
    ASSERT_EQ(src_bytes[dqt + 1], 0xDB);
    ASSERT_EQ(out.size(), 2 + block.size() + src_bytes.size() - dqt);
    EXPECT_TRUE(std::equal(src_bytes.begin() + static_cast<long>(dqt), src_bytes.end(),
        out.begin() + 2 + static_cast<long>(block.size())));
    EXPECT_EQ(MakeOf(out), "Acme");
    EXPECT_TRUE(Decodes(out, 16, 16));
    EXPECT_EQ(MeSetExifInfo(dst.handle, nullptr, record.info, nullptr, 0), MERR_INVALID_PARAM);
    EXPECT_EQ(MeSetExifInfo(dst.handle, src.handle, nullptr, nullptr, 0), MERR_INVALID_PARAM);
}

TEST(MeReplaceImageSize, ShortAndLongEntriesInBothByteOrders)
{
    Record record;
    Bytes block = record.Block();
    MeReplaceImageSize(block.data(), static_cast<MDWord>(block.size()), 640, 480);
    const MByte* app1 = block.data();
    auto ifd0 = exif_test::Entries(app1, exif_test::Le32(app1 + 14));
    auto exif = exif_test::Entries(app1, exif_test::Find(ifd0, 0x8769)->value);
    auto x = exif_test::Find(exif, 0xA002), y = exif_test::Find(exif, 0xA003);
    ASSERT_TRUE(x && y);
    auto value = [&](const exif_test::TiffEntry& e) {
        return e.type == 3 ? exif_test::Le16(app1 + 10 + e.at + 8)
                           : exif_test::Le32(app1 + 10 + e.at + 8);
    };
    EXPECT_EQ(value(*x), 640u);
    EXPECT_EQ(value(*y), 480u);
    if (x->type == 3) {
        EXPECT_EQ(exif_test::Le16(app1 + 10 + x->at + 10), 0u);
    }

    // A big-endian block made by hand: IFD0 with the Exif pointer, Exif IFD with a SHORT width
    // and a LONG height.
    Bytes be = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x87,
        0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0, 0, 2, 0xA0, 0x02, 0, 3, 0, 0, 0, 1, 0, 0,
        0, 0, 0xA0, 0x03, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0};
    be[3] = static_cast<MByte>(be.size() - 2);
    const size_t short_at = 10 + 26 + 2 + 8, long_at = short_at + 12;
    std::memset(&be[short_at], 0xFF, 4); // all ones: a byte left alone shows
    std::memset(&be[long_at], 0xFF, 4);
    MeReplaceImageSize(be.data(), static_cast<MDWord>(be.size()), 0x1234, 0x56789A);
    const MByte short_value[] = {0x12, 0x34, 0, 0}, long_value[] = {0, 0x56, 0x78, 0x9A};
    EXPECT_EQ(std::memcmp(&be[short_at], short_value, 4), 0);
    EXPECT_EQ(std::memcmp(&be[long_at], long_value, 4), 0);
    // One past the SHORT range: the SHORT keeps the low 16 bits, the LONG the whole value.
    MeReplaceImageSize(be.data(), static_cast<MDWord>(be.size()), 0x10000, 0x10000);
    const MByte short_wrapped[] = {0, 0, 0, 0}, long_whole[] = {0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(&be[short_at], short_wrapped, 4), 0);
    EXPECT_EQ(std::memcmp(&be[long_at], long_whole, 4), 0);
    // Offsets past the block change nothing.
    Bytes broken = be;
    broken[10 + 8 + 2 + 11] = 200; // Exif IFD offset far outside
    Bytes before = broken;
    MeReplaceImageSize(broken.data(), static_cast<MDWord>(broken.size()), 1, 1);
    EXPECT_EQ(broken, before);
}

TEST(ExifFileHelpers, StreamUtilities)
{
    // Dimensions from baseline and progressive frame headers.
    for (bool progressive : {false, true}) {
        TempFile f(MakeJpeg(48, 20, progressive));
        MDWord w = 0, h = 0;
        EXPECT_EQ(_GetInfoFromJpegStream(f.handle, &w, &h), MOK);
        EXPECT_EQ(w, 48u);
        EXPECT_EQ(h, 20u);
        EXPECT_EQ(_GetInfoFromJpegStream(f.handle, nullptr, nullptr), MOK);
    }
    EXPECT_EQ(_GetInfoFromJpegStream(nullptr, nullptr, nullptr), MERR_INVALID_PARAM);
    TempFile not_jpeg(Bytes{1, 2, 3, 4});
    EXPECT_EQ(_GetInfoFromJpegStream(not_jpeg.handle, nullptr, nullptr), MERR_UNSUPPORTED);
    TempFile cut(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16});
    EXPECT_EQ(_GetInfoFromJpegStream(cut.handle, nullptr, nullptr), MERR_STREAM_READ);

    // APP0 detection and removal.
    TempFile with_app0(MakeJpeg(8, 8));
    TempFile without_app0(MakeJpeg(8, 8, false, false));
    EXPECT_EQ(_HasE0Tag(with_app0.handle), MTrue);
    EXPECT_EQ(_HasE0Tag(without_app0.handle), MFalse);
    Bytes segments = {0xFF, 0xE1, 0, 4, 1, 2, 0xFF, 0xE0, 0, 5, 9, 9, 9, 0xFF, 0xE2, 0, 3, 7};
    EXPECT_EQ(_RemoveE0Tag(segments.data(), static_cast<MLong>(segments.size())), 11);
    const MByte expected[] = {0xFF, 0xE1, 0, 4, 1, 2, 0xFF, 0xE2, 0, 3, 7};
    EXPECT_EQ(std::memcmp(segments.data(), expected, sizeof expected), 0);

    TempFile word(Bytes{0x12, 0x34, 0x56});
    EXPECT_EQ(ReadWord(word.handle), 0x1234u);
    EXPECT_EQ(ReadWord(word.handle), static_cast<MDWord>(MERR_STREAM_READ));

    // An overlapping move up by 500 bytes, chunk by chunk from the end.
    Bytes data(100502);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<MByte>(i * 31 + i / 251);
    TempFile moved(data);
    MDWord buffer_size = 0;
    MByte* buffer = _AllocBuffer(&buffer_size);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer_size, 32768u);
    EXPECT_EQ(MoveFileData(moved.handle, 2, 100000, 502, buffer, 32768), MOK);
    MMemFree(nullptr, buffer);
    Bytes out = moved.Contents();
    ASSERT_EQ(out.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 502, out.begin()));
    EXPECT_TRUE(std::equal(data.begin() + 2, data.begin() + 100002, out.begin() + 502));
}

// The outside readers see what we inserted: tags, the thumbnail and the FlashPix data.
TEST(ExifFileOutsideReaders, ExiftoolAndExiv2ReadTheInsertedBlock)
{
    Record record;
    // Tags whose natural place in the record comes after a higher tag of their IFD: the
    // written IFDs must still run in ascending tag order.
    MeSetExifFieldData(record.info, 0x0131, "Kit 2", 5);
    MeSetExifFieldData(record.info, 0x010E, "Harbour", 7);
    const MWord location[2] = {12, 34};
    MeSetExifFieldData(record.info, 0xA214, location, 4);
    const MDWord energy[2] = {3, 2};
    MeSetExifFieldData(record.info, 0xA20B, energy, 8);
    const MDWord metering = 2;
    MeSetExifFieldData(record.info, 0x9207, &metering, 4);
    const MWord program = 3;
    MeSetExifFieldData(record.info, 0x8822, &program, 2);
    const Bytes thumbnail = MakeJpeg(40, 30);
    Bytes fpx(2000, 0x5C);
    Bytes block = record.Block(thumbnail, fpx);
    TempFile f(MakeJpeg(32, 24));
    ASSERT_EQ(MeAddExifToJpegFile(f.handle, block.data(), static_cast<MLong>(block.size())), MOK);
    Bytes out = f.Contents(); // flushed: the outside tools read the file itself
    ASSERT_TRUE(Decodes(out, 32, 24));
    const char* path = f.path.c_str();
    // The set-up script installs the outside tools; their absence is a failure, not a skip.
    ASSERT_EQ(system("command -v exiftool exiv2 djpeg > /dev/null 2>&1"), 0);
    {
        std::string header = tool_output(std::string("djpeg -pnm ") + path
            + " 2>&1 | head -c 2; echo; djpeg " + path + " > /dev/null 2>&1 && echo decoded");
        EXPECT_NE(header.find("P5"), std::string::npos) << header; // a grey image
        EXPECT_NE(header.find("decoded"), std::string::npos) << header;
    }
    {
        std::string text = tool_output(std::string("exiftool -S -n -Make -Model -ThumbnailLength "
                                                   "-ExifImageWidth -ExifImageHeight -Error ")
            + path);
        EXPECT_NE(text.find("Make: Acme"), std::string::npos) << text;
        EXPECT_NE(text.find("Model: Z1"), std::string::npos) << text;
        EXPECT_NE(
            text.find("ThumbnailLength: " + std::to_string(thumbnail.size())), std::string::npos)
            << text;
        EXPECT_NE(text.find("ExifImageWidth: 32"), std::string::npos) << text;
        EXPECT_NE(text.find("ExifImageHeight: 24"), std::string::npos) << text;
        EXPECT_EQ(text.find("Error"), std::string::npos) << text;
    }
    {
        std::string text
            = tool_output(std::string("exiftool -validate -warning -a -S ") + path + " 2>&1");
        EXPECT_EQ(text.find("out of order"), std::string::npos) << text;
        EXPECT_EQ(text.find("out of sequence"), std::string::npos) << text;
        text
            = tool_output(std::string("exiftool -S -n -ImageDescription -Software -SubjectLocation "
                                      "-FlashEnergy -MeteringMode -ExposureProgram ")
                + path);
        for (const char* tag :
            {"ImageDescription: Harbour", "Software: Kit 2", "SubjectLocation: 12 34",
                "FlashEnergy: 1.5", "MeteringMode: 2", "ExposureProgram: 3"})
            EXPECT_NE(text.find(tag), std::string::npos) << tag << "\n" << text;
    }
    {
        std::string text = tool_output(std::string("exiv2 -q -Pkv ") + path + " 2>&1");
        EXPECT_NE(text.find("Exif.Image.Make"), std::string::npos) << text;
        EXPECT_NE(text.find("Acme"), std::string::npos) << text;
        EXPECT_NE(text.find("Exif.Photo.PixelXDimension"), std::string::npos) << text;
        // exiv2 lists the entries in file order: 0x010E ahead of 0x010F.
        EXPECT_LT(text.find("Exif.Image.ImageDescription"), text.find("Exif.Image.Make")) << text;
        EXPECT_NE(text.find("Harbour"), std::string::npos) << text;
        EXPECT_LT(text.find("Exif.Photo.FlashEnergy"), text.find("Exif.Photo.SubjectLocation"))
            << text;
        EXPECT_NE(text.find("Exif.Thumbnail.JPEGInterchangeFormatLength"), std::string::npos)
            << text;
    }
}

// The JPEG with the dimensions of its first baseline frame header set (the image data stays
// that of the original size: only the header is read here).
Bytes WithFrameSize(Bytes jpeg, uint32_t width, uint32_t height)
{
    for (size_t i = 2; i + 9 <= jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<MByte>(height >> 8);
            jpeg[i + 6] = static_cast<MByte>(height);
            jpeg[i + 7] = static_cast<MByte>(width >> 8);
            jpeg[i + 8] = static_cast<MByte>(width);
            return jpeg;
        }
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

// PixelXDimension and PixelYDimension are SHORTs: the frame's width and height stand in the
// first two bytes of the entry's value field and the other two are zero, whatever the block held
// there before, at the smallest and the largest size a frame header can carry. Both insertions
// patch the block; exiftool reads the sizes back and the entries' raw bytes are checked.
TEST(ExifFileOutsideReaders, PixelDimensionsAreShortsWithZeroPadding)
{
    ASSERT_EQ(system("command -v exiftool > /dev/null 2>&1"), 0)
        << "needs exiftool from the Debian package libimage-exiftool-perl";
    Record record;
    const Bytes plain = MakeJpeg(16, 8, false, false); // no APPn: the block lands at offset 2
    const struct {
        uint32_t width, height;
    } sizes[] = {{1, 65535}, {65535, 1}, {0x1234, 0x00FF}};
    for (bool reserved : {false, true})
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height)
                + (reserved ? " into the reserved APP1" : " over the metadata region"));
            Bytes block = record.Block();
            const MByte* app1 = block.data();
            auto ifd0 = exif_test::Entries(app1, exif_test::Le32(app1 + 14));
            auto exif = exif_test::Entries(app1, exif_test::Find(ifd0, 0x8769)->value);
            auto x = exif_test::Find(exif, 0xA002), y = exif_test::Find(exif, 0xA003);
            ASSERT_TRUE(x && y);
            ASSERT_EQ(x->type, 3u);
            ASSERT_EQ(y->type, 3u);
            // Value fields holding all ones beforehand: every byte the patch leaves shows.
            for (size_t at : {x->at, y->at})
                std::memset(&block[10 + at + 8], 0xFF, 4);
            Bytes jpeg = WithFrameSize(plain, size.width, size.height);
            if (reserved)
                jpeg = exif_test::Splice(
                    jpeg, PlainExifSegment(block.size() + 64).data(), block.size() + 64);
            TempFile f(jpeg);
            const MLong n = static_cast<MLong>(block.size());
            ASSERT_EQ(reserved ? MeAddExifToReservedSpaceInJpegFile(f.handle, block.data(), n)
                               : MeAddExifToJpegFile(f.handle, block.data(), n),
                MOK);
            const Bytes out = f.Contents();
            ASSERT_GT(out.size(), 2 + block.size());
            ASSERT_EQ(std::memcmp(&out[2 + 4], &block[4], 6), 0); // the block's APP1 at 2
            const MByte* tiff = &out[2 + 10];
            const MByte want_x[4]
                = {static_cast<MByte>(size.width), static_cast<MByte>(size.width >> 8), 0, 0};
            const MByte want_y[4]
                = {static_cast<MByte>(size.height), static_cast<MByte>(size.height >> 8), 0, 0};
            EXPECT_EQ(Bytes(tiff + x->at + 8, tiff + x->at + 12), Bytes(want_x, want_x + 4));
            EXPECT_EQ(Bytes(tiff + y->at + 8, tiff + y->at + 12), Bytes(want_y, want_y + 4));
            EXPECT_EQ(exif_test::Le16(tiff + x->at + 2), 3u) << "still a SHORT";
            const std::string text
                = tool_output("exiftool -S -n -ExifImageWidth -ExifImageHeight -Warning " + f.path);
            EXPECT_NE(text.find("ExifImageWidth: " + std::to_string(size.width) + "\n"),
                std::string::npos)
                << text;
            EXPECT_NE(text.find("ExifImageHeight: " + std::to_string(size.height) + "\n"),
                std::string::npos)
                << text;
            EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
        }
}

// The fuzz entry over damaged copies of a real file: every truncation and single-byte change
// ends in a result code, never a read outside the data (the sanitizers watch).
TEST(ExifReaderFuzzEntry, DamagedFilesEndInResultCodes)
{
    Record record;
    Bytes block = record.Block(MakeJpeg(16, 16), Bytes(300, 1));
    const Bytes file = exif_test::Splice(MakeJpeg(16, 16), block.data(), block.size());
    for (size_t cut = 0; cut <= file.size(); cut += 7)
        LLVMFuzzerTestOneInput(file.data(), cut);
    for (size_t at = 2; at < 2 + block.size(); at += 3)
        for (MByte value : {MByte{0x00}, MByte{0xFF}, MByte{0x7F}}) {
            Bytes damaged = file;
            damaged[at] = value;
            LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
        }
}

} // namespace
