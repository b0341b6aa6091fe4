// Files and semaphores of the OS abstraction on real files: stdio modes from the access bits,
// open errors, short reads and the end-of-file flag, a reader and a writer sharing one context
// with their own positions, seeks, the read-ahead of reading contexts, and the semaphore's waits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "M4OSA_FileCommon.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Semaphore.h"
#include "zjx/base/fd.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// Append wins over the plain write modes: write gives "wb", but write with append gives "ab". With
// both read and write set, create selects the truncating "w+" and its absence selects "r+", which
// keeps the content. The text bit only drops the "b".
TEST(OsalFiles, AccessBitsGiveTheStdioMode)
{
    struct {
        M4OSA_UInt32 bits;
        const char* mode;
    } cases[] = {{M4OSA_kFileRead, "rb"}, {M4OSA_kFileWrite, "wb"},
        {M4OSA_kFileRead | M4OSA_kFileWrite | M4OSA_kFileCreate, "w+b"},
        {M4OSA_kFileRead | M4OSA_kFileWrite | M4OSA_kFileIsTextMode, "r+"},
        {M4OSA_kFileWrite | M4OSA_kFileAppend, "ab"},
        {M4OSA_kFileRead | M4OSA_kFileWrite | M4OSA_kFileAppend, "a+b"},
        {M4OSA_kFileWrite | M4OSA_kFileCreate | M4OSA_kFileIsTextMode, "w"}};
    for (const auto& c : cases) {
        // The longest modes here, such as "w+b", take three characters and a terminator, so five
        // bytes hold each of them.
        char out[5];
        M4OSA_fileModeString(c.bits, out);
        EXPECT_STREQ(out, c.mode) << c.bits;
    }
}

TEST(OsalFiles, OpenErrorsLeaveNothingOpen)
{
    zjx::testing::ScratchDir dir;
    // A non-null start value, so the check for nullptr below proves that the failed open itself
    // cleared the context.
    M4OSA_Context c = reinterpret_cast<M4OSA_Context>(1);
    EXPECT_EQ(
        M4OSA_fileReadOpen(&c, dir.file("missing").c_str(), M4OSA_kFileRead), M4ERR_FILE_NOT_FOUND);
    EXPECT_EQ(c, nullptr);
    // Root passes the permission bits, so the open of a file with mode 0 would succeed and the
    // error could not be seen.
    if (geteuid() != 0) {
        std::string locked = dir.write("locked", "x");
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        EXPECT_EQ(M4OSA_fileReadOpen(&c, locked.c_str(), M4OSA_kFileRead), M4ERR_FILE_LOCKED);
        EXPECT_EQ(c, nullptr);
    }
}

// One context is walked through a ten-byte file, and each step starts where the last one ended: 4
// bytes read, then the remaining 6, a seek to 7, back to 2, and a read up to 4. Inserting a read
// or seek shifts the later expectations.
TEST(OsalFiles, ReadingPastTheEndWarnsAndASeekClearsTheFlag)
{
    zjx::testing::ScratchDir dir;
    std::string path = dir.write("sub/clip.bin", "0123456789");
    M4OSA_Context c = nullptr;
    ASSERT_EQ(M4OSA_fileReadOpen(&c, path.c_str(), M4OSA_kFileRead), M4NO_ERROR);
    M4OSA_UInt32 size = 0;
    ASSERT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadGetFileSize, &size), M4NO_ERROR);
    EXPECT_EQ(size, 10u);
    EXPECT_STREQ(static_cast<M4OSA_FileContext*>(c)->fileName, "clip.bin");

    M4OSA_UInt8 buf[16];
    // The length goes both ways: the bytes wanted on the way in, the bytes delivered on the way
    // out. It must be set again before each read.
    M4OSA_UInt32 n = 4;
    EXPECT_EQ(M4OSA_fileReadData(c, buf, &n), M4NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "0123");
    n = 16;
    // Only 6 of the 16 bytes wanted are left. The short read still delivers them, and the end is
    // reported as a warning, not as an error.
    EXPECT_EQ(M4OSA_fileReadData(c, buf, &n), M4WAR_FILE_EOF);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "456789");
    M4OSA_Bool eof = 0;
    EXPECT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadIsEOF, &eof), M4NO_ERROR);
    EXPECT_EQ(eof, 1);

    // The offset is also in and out: -3 from the end of 10 bytes goes in, the absolute position 7
    // comes out. The next seek, -5 from there, gives 2.
    M4OSA_Int32 pos = -3;
    EXPECT_EQ(M4OSA_fileReadSeek(c, M4OSA_kFileSeekEnd, &pos), M4NO_ERROR);
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadIsEOF, &eof), M4NO_ERROR);
    EXPECT_EQ(eof, 0);
    pos = -5;
    EXPECT_EQ(M4OSA_fileReadSeek(c, M4OSA_kFileSeekCurrent, &pos), M4NO_ERROR);
    EXPECT_EQ(pos, 2);
    n = 2;
    EXPECT_EQ(M4OSA_fileReadData(c, buf, &n), M4NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "23");
    M4OSA_UInt32 at = 0;
    EXPECT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadGetFilePosition, &at), M4NO_ERROR);
    EXPECT_EQ(at, 4u);
    pos = 0;
    // A seek mode of 4 is refused as a bad parameter.
    EXPECT_EQ(M4OSA_fileReadSeek(c, 4, &pos), M4ERR_PARAMETER);

    M4OSA_Char* url = nullptr;
    EXPECT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadGetURL, &url), M4NO_ERROR);
    EXPECT_EQ(std::string(url), path);
    // The URL string is handed over to the caller, who must release it with M4OSA_free.
    M4OSA_free(url);
    M4OSA_FileAttribute attr{};
    EXPECT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadGetFileAttribute, &attr), M4NO_ERROR);
    EXPECT_EQ(attr.lastModificationDate.referenceYear, 1970u);
    // In seconds from 1970 this bound lies in 2001, so a file just written is beyond it while a
    // zero or unset time is not.
    EXPECT_GT(attr.lastModificationDate.time, 1000000000u);
    EXPECT_EQ(M4OSA_fileReadGetOption(c, 0x40630009, &at), M4ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(M4OSA_fileReadClose(c), M4NO_ERROR);
}

TEST(OsalFiles, AReaderAndAWriterShareOneContextWithTheirOwnPositions)
{
    zjx::testing::ScratchDir dir;
    std::string path = dir.file("record.3gp");
    M4OSA_Context w = nullptr;
    ASSERT_EQ(M4OSA_fileWriteOpen(
                  &w, path.c_str(), M4OSA_kFileRead | M4OSA_kFileWrite | M4OSA_kFileCreate),
        M4NO_ERROR);
    M4OSA_Context r = nullptr;
    ASSERT_EQ(M4OSA_fileWriteGetOption(w, M4OSA_kFileWriteGetReaderContext, &r), M4NO_ERROR);
    EXPECT_EQ(r, w);

    auto write = [&](const char* s) {
        return M4OSA_fileWriteData(
            w, reinterpret_cast<const M4OSA_UInt8*>(s), static_cast<M4OSA_UInt32>(strlen(s)));
    };
    // The parameter n is a local copy that the read overwrites with the delivered count, so the
    // returned string has just the bytes read. Requests must fit the 32-byte buffer.
    auto read = [&](M4OSA_UInt32 n, M4OSA_ERR expected) {
        M4OSA_UInt8 buf[32];
        EXPECT_EQ(M4OSA_fileReadData(r, buf, &n), expected);
        return std::string(reinterpret_cast<char*>(buf), n);
    };
    EXPECT_EQ(write("hello"), M4NO_ERROR);
    EXPECT_EQ(read(3, M4NO_ERROR), "hel");
    EXPECT_EQ(write(" world"), M4NO_ERROR);
    // The reader stood at 3 and the file now has 11 bytes, so 8 of the 20 wanted arrive.
    EXPECT_EQ(read(20, M4WAR_FILE_EOF), "lo world");
    M4OSA_UInt32 v = 0;
    EXPECT_EQ(M4OSA_fileWriteGetOption(w, M4OSA_kFileWriteGetFilePosition, &v), M4NO_ERROR);
    EXPECT_EQ(v, 11u);
    EXPECT_EQ(M4OSA_fileWriteGetOption(w, M4OSA_kFileWriteGetFileSize, &v), M4NO_ERROR);
    EXPECT_EQ(v, 11u);

    // Rewriting the start does not move the reader or shrink the file.
    M4OSA_Int32 pos = 0;
    EXPECT_EQ(M4OSA_fileWriteSeek(w, M4OSA_kFileSeekBeginning, &pos), M4NO_ERROR);
    EXPECT_EQ(write("J"), M4NO_ERROR);
    EXPECT_EQ(M4OSA_fileWriteGetOption(w, M4OSA_kFileWriteGetFileSize, &v), M4NO_ERROR);
    EXPECT_EQ(v, 11u);
    pos = 0;
    EXPECT_EQ(M4OSA_fileReadSeek(r, M4OSA_kFileSeekBeginning, &pos), M4NO_ERROR);
    EXPECT_EQ(read(5, M4NO_ERROR), "Jello");

    // The lock mode travels as the pointer's own value, not as something it points to. Set through
    // the writer, it reads back as 7 through the reader because both are one context.
    EXPECT_EQ(M4OSA_fileWriteSetOption(w, M4OSA_kFileWriteLockMode, reinterpret_cast<void*>(7)),
        M4NO_ERROR);
    EXPECT_EQ(M4OSA_fileReadGetOption(r, M4OSA_kFileReadLockMode, &v), M4NO_ERROR);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(M4OSA_fileWriteFlush(w), M4NO_ERROR);
    EXPECT_EQ(M4OSA_fileReadClose(r), M4NO_ERROR) << "the reader's close leaves the file open";
    EXPECT_EQ(write("!"), M4NO_ERROR);
    // The close must come before the content is read back, so that bytes still held in the
    // stream's buffer are in the file.
    EXPECT_EQ(M4OSA_fileWriteClose(w), M4NO_ERROR);
    std::string content;
    ASSERT_TRUE(zjx::ReadFileToString(path, &content));
    // The writer went on at its own position (after the "J"), not where the reader stopped.
    EXPECT_EQ(content, "J!llo world");
}

// Read system calls of this process so far.
uint64_t readCalls()
{
    // The file is made of pairs of a name with its colon and a number, so the extraction by
    // whitespace leaves the colon in the key.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return 0;
}

// A context opened for reading reads ahead into windows of its own; a reader context handed out
// by a writer does not. Both must give the file's bytes, codes, positions and end-of-file flag
// for the same seeks and reads: across the windows' ends, reads longer than a window, jumps back
// and forth, the end of the file and positions before its start.
TEST(OsalFiles, ReadAheadGivesTheFileBytesAcrossWindowsSeeksAndTheEnd)
{
    zjx::testing::ScratchDir dir;
    std::string bytes(600000, '\0');
    // A fixed seed gives the same bytes in every run. The top byte of the state is used because
    // the low bits of such a generator repeat after short cycles. Varied bytes make data taken
    // from a wrong offset show up as a mismatch.
    uint32_t x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    const std::string path = dir.write("clip.mp4", bytes);
    const auto size = static_cast<int64_t>(bytes.size());
    M4OSA_Context buffered = nullptr, writer = nullptr, plain = nullptr;
    ASSERT_EQ(M4OSA_fileReadOpen(&buffered, path.c_str(), M4OSA_kFileRead), M4NO_ERROR);
    // Read and write without create keep the existing clip; adding create would select a
    // truncating mode and empty it under the other reader.
    ASSERT_EQ(
        M4OSA_fileWriteOpen(&writer, path.c_str(), M4OSA_kFileRead | M4OSA_kFileWrite), M4NO_ERROR);
    ASSERT_EQ(
        M4OSA_fileWriteGetOption(writer, M4OSA_kFileWriteGetReaderContext, &plain), M4NO_ERROR);

    // Must differ from the real seek modes, since the loop takes it to mean that the step reads on
    // from the current position.
    constexpr M4OSA_FileSeekAccessMode kNoSeek = 0;
    constexpr int64_t W = M4OSA_kFileReadAheadWindow;
    struct Step {
        M4OSA_FileSeekAccessMode mode;
        M4OSA_Int32 offset;
        M4OSA_UInt32 length;
    };
    // Positions carry over, so the order matters. The first three steps end at 10, W - 3 and W +
    // 7, the third one crossing the window's end.
    const Step steps[]
        = {{kNoSeek, 0, 10}, {kNoSeek, 0, W - 13}, {kNoSeek, 0, 10}, // over the first window's end
            {M4OSA_kFileSeekBeginning, 300000, 100}, {M4OSA_kFileSeekBeginning, 1000, 50},
            {M4OSA_kFileSeekBeginning, 300100, 100}, {M4OSA_kFileSeekCurrent, -150, 40},
            {M4OSA_kFileSeekBeginning, 2 * W - 7, W + 3}, // longer than a window, from inside one
            {M4OSA_kFileSeekBeginning, 5, W}, {M4OSA_kFileSeekCurrent, 0, 1},
            {M4OSA_kFileSeekEnd, -5, 20}, {kNoSeek, 0, 1}, // short reads at the end
            {M4OSA_kFileSeekCurrent, 0, 0}, {M4OSA_kFileSeekBeginning, -1, 4}, // before the start
            {M4OSA_kFileSeekEnd, 10, 4}, {M4OSA_kFileSeekEnd, -(W + 100), W + 50},
            {M4OSA_kFileSeekBeginning, 599000, 3000}};
    // A model of the expected state, kept apart from both contexts and updated by the same rules.
    int64_t position = 0;
    bool eof = false;
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        M4OSA_ERR seekWanted = M4NO_ERROR;
        if (s.mode != kNoSeek) {
            const int64_t target = s.mode == M4OSA_kFileSeekBeginning ? s.offset
                : s.mode == M4OSA_kFileSeekEnd                        ? size + s.offset
                                                                      : position + s.offset;
            // A target before the start is refused and leaves both position and flag as they were.
            // The offset -1 step therefore reads from the old position, 600000, and gets nothing.
            if (target < 0) {
                seekWanted = M4ERR_FILE_INVALID_POSITION;
            } else {
                position = target;
                eof = false;
            }
        }
        // A seek past the end is accepted: 10 beyond it gives position 600010. Clamping to 600000
        // keeps the count at 0 instead of -10, and substr within its range.
        const int64_t from = position < size ? position : size;
        const int64_t n = std::min<int64_t>(s.length, size - from);
        const std::string want = bytes.substr(static_cast<size_t>(from), static_cast<size_t>(n));
        for (M4OSA_Context c : {buffered, plain}) {
            SCOPED_TRACE(c == buffered ? "read ahead" : "plain");
            if (s.mode != kNoSeek) {
                M4OSA_Int32 at = s.offset;
                ASSERT_EQ(M4OSA_fileReadSeek(c, s.mode, &at), seekWanted);
                if (seekWanted == M4NO_ERROR)
                    EXPECT_EQ(at, position);
            }
            std::string got(s.length, '\0');
            M4OSA_UInt32 length = s.length;
            // A read of zero bytes at the end is not short, so it gives no warning, while a read
            // of one byte there does.
            EXPECT_EQ(M4OSA_fileReadData(c, reinterpret_cast<M4OSA_UInt8*>(got.data()), &length),
                n < s.length ? M4WAR_FILE_EOF : M4NO_ERROR);
            got.resize(length);
            EXPECT_TRUE(got == want) << "bytes at " << position;
            M4OSA_UInt32 at = 0;
            ASSERT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadGetFilePosition, &at), M4NO_ERROR);
            EXPECT_EQ(at, position + n);
            M4OSA_Bool flag = 0;
            ASSERT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadIsEOF, &flag), M4NO_ERROR);
            // The flag stays set once a read falls short, until a successful seek clears it.
            EXPECT_EQ(flag != 0, eof || n < s.length);
        }
        // The model moves on only after both contexts were checked, as both start the step from
        // the same position.
        eof = eof || n < s.length;
        position += n;
    }

    // Samples of two interleaved streams, 700 and 300 bytes each, in two places 200000 bytes
    // apart: read ahead, they cost a read per window of each, not one per sample.
    std::string got(700, '\0');
    const uint64_t before = readCalls();
    for (M4OSA_Int32 k = 0; k < 400; k++) {
        for (M4OSA_Int32 stream = 0; stream < 2; stream++) {
            // The first stream covers bytes 0 to 280000, the second 300000 to 420000, so they
            // never overlap. Alternating between them would reload a single window at each sample.
            M4OSA_Int32 at = stream == 0 ? k * 700 : 300000 + k * 300;
            M4OSA_UInt32 length = stream == 0 ? 700 : 300;
            ASSERT_EQ(M4OSA_fileReadSeek(buffered, M4OSA_kFileSeekBeginning, &at), M4NO_ERROR);
            ASSERT_EQ(
                M4OSA_fileReadData(buffered, reinterpret_cast<M4OSA_UInt8*>(got.data()), &length),
                M4NO_ERROR);
            ASSERT_TRUE(got.compare(0, length, bytes, static_cast<size_t>(at), length) == 0) << k;
        }
    }
    // The 800 samples total 400000 bytes, which sets the number of windows. The extra 4 leaves
    // room for partly used windows and for the counter's own read of its file.
    EXPECT_LE(readCalls() - before, (400 * 700 + 400 * 300) / W + 4);

    EXPECT_EQ(M4OSA_fileReadClose(buffered), M4NO_ERROR);
    // This reader is the writer's own context, so it is closed before the writer's close ends that
    // context.
    EXPECT_EQ(M4OSA_fileReadClose(plain), M4NO_ERROR);
    EXPECT_EQ(M4OSA_fileWriteClose(writer), M4NO_ERROR);
}

TEST(OsalSemaphore, WaitsTryBlockAndWakeOnAPost)
{
    M4OSA_Context s = nullptr;
    // The initial count of 1 lets the first wait through without a post. The next two find 0 and
    // time out, one at once and one after its delay.
    ASSERT_EQ(M4OSA_semaphoreOpen(&s, 1), M4NO_ERROR);
    EXPECT_EQ(M4OSA_semaphoreWait(s, 0), M4NO_ERROR);
    EXPECT_EQ(M4OSA_semaphoreWait(s, 0), M4WAR_TIME_OUT);
    EXPECT_EQ(M4OSA_semaphoreWait(s, 20), M4WAR_TIME_OUT);
    // The post may come before or after the wait below begins. The semaphore keeps the count, so
    // either order wakes it.
    std::thread poster([s] { EXPECT_EQ(M4OSA_semaphorePost(s), M4NO_ERROR); });
    EXPECT_EQ(M4OSA_semaphoreWait(s, M4OSA_WAIT_FOREVER), M4NO_ERROR);
    // The join makes sure that the post has returned before the semaphore is closed.
    poster.join();
    EXPECT_EQ(M4OSA_semaphoreClose(s), M4NO_ERROR);
}

} // namespace
