// Streams: growable memory streams across block boundaries, fixed streams over a caller's
// block, seeks and their clamping, file streams in a temporary directory, stream-to-stream
// copies, and the file operations by name with their failures on missing files.
#include "mstream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kmstream_mem.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using Bytes = std::vector<MByte>;

Bytes Pattern(size_t size, unsigned seed = 1)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<MByte>((i * 131 + seed) >> 3);
    return bytes;
}

LPSTREAMHANDLE Record(HMSTREAM stream) { return reinterpret_cast<LPSTREAMHANDLE>(stream); }

TEST(MemoryStream, GrowableStartsWithOneBlockOfTheAskedSize)
{
    struct Case {
        MLong asked, block;
    } cases[] = {{1024, 1024}, {1, 1}, {16384, 16384}, {0, 16384}, {20000, 16384}, {-3, 16384}};
    for (const Case& c : cases) {
        HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, c.asked);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(MStreamGetSize(s), c.block) << c.asked;
        EXPECT_EQ(Record(s)->lTotalLen, c.block) << c.asked;
        EXPECT_EQ(MStreamTell(s), 0);
        EXPECT_EQ(MStreamClose(s), MTrue);
    }
    HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 1024);
    EXPECT_EQ(MStreamSetSize(s, 0), 0);
    EXPECT_EQ(MStreamGetSize(s), 0);
    Bytes data = Pattern(100);
    EXPECT_EQ(MStreamWrite(s, data.data(), 100), 100);
    EXPECT_EQ(MStreamGetSize(s), 100);
    EXPECT_EQ(MStreamSetSize(s, 5000), 1024); // never beyond the room of the blocks
    EXPECT_EQ(MStreamSetSize(s, -1), 0);
    EXPECT_EQ(MStreamClose(s), MTrue);
}

TEST(MemoryStream, GrowsByBlocksAndReadsAcrossThem)
{
    HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 1024);
    EXPECT_EQ(MStreamSetSize(s, 0), 0);
    Bytes data = Pattern(20000);
    EXPECT_EQ(MStreamWrite(s, data.data(), 20000), 20000);
    EXPECT_EQ(Record(s)->lTotalLen, 1024 + 2 * 16384);
    EXPECT_EQ(MStreamGetSize(s), 20000);
    EXPECT_EQ(MStreamTell(s), 20000);

    // A boundary position stays at the end of the earlier block; the read moves on.
    EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 1024), 0);
    EXPECT_EQ(MStreamTell(s), 1024);
    EXPECT_EQ(Record(s)->pty.mem_pty.off_set, 1024);
    Bytes ten(10);
    EXPECT_EQ(MStreamRead(s, ten.data(), 10), 10);
    EXPECT_EQ(ten, Bytes(data.begin() + 1024, data.begin() + 1034));

    // The whole stream reads back, and reads stop at the data length.
    EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0), 0);
    Bytes back(25000, 0);
    EXPECT_EQ(MStreamRead(s, back.data(), 25000), 20000);
    back.resize(20000);
    EXPECT_EQ(back, data);
    EXPECT_EQ(MStreamRead(s, back.data(), 1), 0);

    // Overwriting in the middle reuses the blocks instead of adding any.
    EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 1000), 0);
    Bytes patch = Pattern(17000, 9);
    EXPECT_EQ(MStreamWrite(s, patch.data(), 17000), 17000);
    EXPECT_EQ(Record(s)->lTotalLen, 1024 + 2 * 16384);
    EXPECT_EQ(MStreamGetSize(s), 20000);
    std::memcpy(data.data() + 1000, patch.data(), patch.size());
    EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(MStreamRead(s, back.data(), 20000), 20000);
    EXPECT_EQ(back, data);
    EXPECT_EQ(MStreamClose(s), MTrue);
}

TEST(MemoryStream, SeeksClampToTheData)
{
    HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 100);
    struct Case {
        MShort origin;
        MLong offset;
        MLong result, position;
    } cases[] = {
        {MSTREAM_SEEK_END, -4, 0, 96},
        {MSTREAM_SEEK_END, 4, 0, 100},
        {MSTREAM_SEEK_BEGIN, 30, 0, 30},
        {MSTREAM_SEEK_CUR, -10, 0, 20},
        {MSTREAM_SEEK_CUR, -50, 0, 0},
        {MSTREAM_SEEK_BEGIN, 500, 0, 100},
        {MSTREAM_SEEK_BEGIN, 40, 0, 40},
        {7, 10, 1, 40}, // unknown origin: no move
        {MSTREAM_SEEK_CUR, INT32_MAX, 0, 100},
        {MSTREAM_SEEK_END, INT32_MIN, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MStreamSeek(s, c.origin, c.offset), c.result) << c.origin << " " << c.offset;
        EXPECT_EQ(MStreamTell(s), c.position) << c.origin << " " << c.offset;
    }
    EXPECT_EQ(MStreamClose(s), MTrue);
}

TEST(MemoryStream, FixedStreamNeverGrowsNorFreesTheCallersBlock)
{
    MByte block[16];
    std::memset(block, 0x55, sizeof block);
    HMSTREAM s = MStreamOpenFromMemoryBlock(block, 10);
    ASSERT_NE(s, nullptr);
    Bytes data = Pattern(15);
    EXPECT_EQ(MStreamWrite(s, data.data(), 15), 10);
    EXPECT_EQ(MStreamGetSize(s), 10);
    EXPECT_EQ(std::memcmp(block, data.data(), 10), 0);
    EXPECT_EQ(block[10], 0x55);
    EXPECT_EQ(MStreamWrite(s, data.data(), 1), 0);

    EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 2), 0);
    MByte out[16];
    EXPECT_EQ(MStreamRead(s, out, 16), 8);
    EXPECT_EQ(std::memcmp(out, data.data() + 2, 8), 0);
    EXPECT_EQ(MStreamWrite(s, data.data(), -5), 0); // a negative size is refused
    EXPECT_EQ(MStreamRead(s, out, -5), 0);
    EXPECT_EQ(MStreamFlush(s), MTrue);
    EXPECT_EQ(MStreamClose(s), MTrue); // under ASan a free of `block` would abort here
    EXPECT_EQ(block[0], data[0]);
}

class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = scratch_.path(); }

    std::string Path(const char* name) const { return (dir_ / name).string(); }
    static void WriteFile(const std::string& path, const Bytes& bytes)
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    static Bytes ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<MWChar> Wide(const std::string& narrow)
    {
        return std::vector<MWChar>(narrow.begin(), narrow.end() + 1); // with the terminator
    }

    zjx::testing::ScratchDir scratch_{"quavix"};
    std::filesystem::path dir_;
};

TEST_F(FileStreamTest, WriteSeekReadAndSize)
{
    std::string path = Path("a.bin");
    HMSTREAM s = MStreamFileCreateS(path.c_str());
    ASSERT_NE(s, nullptr);
    Bytes data = Pattern(3000);
    EXPECT_EQ(MStreamWrite(s, data.data(), 3000), 3000);
    EXPECT_EQ(MStreamSetSize(s, 10), -1);
    EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 100), 0);
    EXPECT_EQ(MStreamGetSize(s), 3000);
    EXPECT_EQ(MStreamTell(s), 100); // the size query keeps the position
    EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_END, -4), 0);
    EXPECT_EQ(MStreamTell(s), 2996);
    EXPECT_EQ(MStreamSeek(s, 9, 7), 0); // unknown origin: from the beginning
    EXPECT_EQ(MStreamTell(s), 7);
    EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_CUR, -100), -1);
    EXPECT_EQ(MStreamFlush(s), MTrue);
    EXPECT_EQ(MStreamClose(s), MTrue);
    EXPECT_EQ(ReadFile(path), data);
    EXPECT_EQ(MStreamFileGetSizeS(path.c_str()), 3000);

    // Modes outside 1-6 read; the wide path names the same file.
    for (MWord mode : {0, 1, 7}) {
        HMSTREAM r = MStreamOpenFromFileW(Wide(path).data(), mode);
        ASSERT_NE(r, nullptr) << mode;
        EXPECT_EQ(MStreamWrite(r, data.data(), 10), 0) << mode;
        Bytes back(4000);
        EXPECT_EQ(MStreamRead(r, back.data(), 4000), 3000) << mode;
        back.resize(3000);
        EXPECT_EQ(back, data);
        EXPECT_EQ(MStreamClose(r), MTrue);
    }
    // Append mode adds at the end.
    HMSTREAM a = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_APPEND);
    EXPECT_EQ(MStreamWrite(a, data.data(), 5), 5);
    EXPECT_EQ(MStreamClose(a), MTrue);
    EXPECT_EQ(MStreamFileGetSizeS(path.c_str()), 3005);

    EXPECT_EQ(MStreamOpenFromFileS(Path("missing").c_str(), 1), nullptr);
    EXPECT_EQ(MStreamFileCreateS(Path("no/such/dir").c_str()), nullptr);
    EXPECT_EQ(MStreamOpenFromFileS(nullptr, 1), nullptr);
}

TEST_F(FileStreamTest, CopyBetweenStreams)
{
    std::string path = Path("src.bin");
    Bytes data = Pattern(6000);
    WriteFile(path, data);

    // More asked than there is: 4096 then 1904, stopped by the empty third read.
    HMSTREAM src = MStreamOpenFromFileS(path.c_str(), 1);
    HMSTREAM dst = MStreamOpenFromMemoryBlock(nullptr, 0);
    EXPECT_EQ(MStreamSetSize(dst, 0), 0);
    EXPECT_EQ(MStreamCopy(src, dst, 10000), 6000);
    EXPECT_EQ(MStreamGetSize(dst), 6000);
    EXPECT_EQ(MStreamSeek(dst, MSTREAM_SEEK_BEGIN, 0), 0);
    Bytes back(6000);
    EXPECT_EQ(MStreamRead(dst, back.data(), 6000), 6000);
    EXPECT_EQ(back, data);

    // Less asked than there is: exactly that much, the source left after it.
    EXPECT_EQ(MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(MStreamSetSize(dst, 0), 0);
    EXPECT_EQ(MStreamSeek(dst, MSTREAM_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(MStreamCopy(src, dst, 5000), 5000);
    EXPECT_EQ(MStreamTell(src), 5000);
    EXPECT_EQ(MStreamCopy(src, dst, 0), 0);
    EXPECT_EQ(MStreamCopy(src, dst, -1), 0);
    EXPECT_EQ(MStreamTell(src), 5000);

    // A destination that fills up stops the copy with what it took.
    MByte small[1000];
    HMSTREAM fixed = MStreamOpenFromMemoryBlock(small, sizeof small);
    EXPECT_EQ(MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(MStreamCopy(src, fixed, 6000), 1000);
    EXPECT_EQ(std::memcmp(small, data.data(), 1000), 0);
    EXPECT_EQ(MStreamClose(fixed), MTrue);
    EXPECT_EQ(MStreamClose(dst), MTrue);
    EXPECT_EQ(MStreamClose(src), MTrue);
}

TEST_F(FileStreamTest, FilesByName)
{
    std::string a = Path("a"), b = Path("b"), c = Path("c");
    Bytes data = Pattern(2500); // more than two copy chunks, not a multiple of one
    WriteFile(a, data);
    WriteFile(b, Pattern(9000, 3));
    EXPECT_EQ(MStreamFileExistsS(a.c_str()), MTrue);
    EXPECT_EQ(MStreamFileExistsW(Wide(a).data()), MTrue);
    EXPECT_EQ(MStreamFileExistsS(c.c_str()), MFalse);

    // An existing destination is overwritten (truncated) whatever bFailIfExists says.
    EXPECT_EQ(MStreamFileCopyS(b.c_str(), a.c_str(), MTrue), MTrue);
    EXPECT_EQ(ReadFile(b), data);
    EXPECT_EQ(MStreamFileCopyW(Wide(c).data(), Wide(a).data(), MFalse), MTrue);
    EXPECT_EQ(ReadFile(c), data);
    EXPECT_EQ(MStreamFileCopyS(c.c_str(), Path("missing").c_str(), MFalse), MFalse);
    EXPECT_EQ(ReadFile(c), data); // a failed open of the source touches nothing
    EXPECT_EQ(MStreamFileCopyS(Path("no/dir/x").c_str(), a.c_str(), MFalse), MFalse);

    // Move takes the destination first, rename the old name first.
    std::string d = Path("d"), e = Path("e");
    EXPECT_EQ(MStreamFileMoveS(d.c_str(), c.c_str()), MTrue);
    EXPECT_EQ(MStreamFileExistsS(c.c_str()), MFalse);
    EXPECT_EQ(ReadFile(d), data);
    EXPECT_EQ(MStreamFileRenameS(d.c_str(), e.c_str()), MTrue);
    EXPECT_EQ(ReadFile(e), data);
    EXPECT_EQ(MStreamFileMoveS(d.c_str(), c.c_str()), MFalse);
    EXPECT_EQ(MStreamFileRenameS(d.c_str(), e.c_str()), MFalse);

    EXPECT_EQ(MStreamFileGetSizeS(e.c_str()), 2500);
    EXPECT_EQ(MStreamFileGetSizeS(c.c_str()), -1);
    EXPECT_EQ(MStreamFileDeleteS(e.c_str()), MTrue);
    EXPECT_EQ(MStreamFileDeleteW(Wide(b).data()), MTrue);
    EXPECT_EQ(MStreamFileDeleteS(e.c_str()), MFalse);
    EXPECT_EQ(MStreamFileExistsS(b.c_str()), MFalse);
}

} // namespace
