// Files and semaphores of the OS abstraction on real files: stdio modes from the access bits,
// open errors, short reads and the end-of-file flag, a reader and a writer sharing one context
// with their own positions, seeks, and the semaphore's waits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "M4OSA_FileCommon.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Semaphore.h"
#include "zjx/base/fd.h"
#include "zjx/testing/scratch_dir.h"

namespace {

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
        char out[5];
        M4OSA_fileModeString(c.bits, out);
        EXPECT_STREQ(out, c.mode) << c.bits;
    }
}

TEST(OsalFiles, OpenErrorsLeaveNothingOpen)
{
    zjx::testing::ScratchDir dir;
    M4OSA_Context c = reinterpret_cast<M4OSA_Context>(1);
    EXPECT_EQ(
        M4OSA_fileReadOpen(&c, dir.file("missing").c_str(), M4OSA_kFileRead), M4ERR_FILE_NOT_FOUND);
    EXPECT_EQ(c, nullptr);
    if (geteuid() != 0) {
        std::string locked = dir.write("locked", "x");
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        EXPECT_EQ(M4OSA_fileReadOpen(&c, locked.c_str(), M4OSA_kFileRead), M4ERR_FILE_LOCKED);
        EXPECT_EQ(c, nullptr);
    }
}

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
    M4OSA_UInt32 n = 4;
    EXPECT_EQ(M4OSA_fileReadData(c, buf, &n), M4NO_ERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "0123");
    n = 16;
    EXPECT_EQ(M4OSA_fileReadData(c, buf, &n), M4WAR_FILE_EOF);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "456789");
    M4OSA_Bool eof = 0;
    EXPECT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadIsEOF, &eof), M4NO_ERROR);
    EXPECT_EQ(eof, 1);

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
    EXPECT_EQ(M4OSA_fileReadSeek(c, 4, &pos), M4ERR_PARAMETER);

    M4OSA_Char* url = nullptr;
    EXPECT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadGetURL, &url), M4NO_ERROR);
    EXPECT_EQ(std::string(url), path);
    M4OSA_free(url);
    M4OSA_FileAttribute attr{};
    EXPECT_EQ(M4OSA_fileReadGetOption(c, M4OSA_kFileReadGetFileAttribute, &attr), M4NO_ERROR);
    EXPECT_EQ(attr.lastModificationDate.referenceYear, 1970u);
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
    auto read = [&](M4OSA_UInt32 n, M4OSA_ERR expected) {
        M4OSA_UInt8 buf[32];
        EXPECT_EQ(M4OSA_fileReadData(r, buf, &n), expected);
        return std::string(reinterpret_cast<char*>(buf), n);
    };
    EXPECT_EQ(write("hello"), M4NO_ERROR);
    EXPECT_EQ(read(3, M4NO_ERROR), "hel");
    EXPECT_EQ(write(" world"), M4NO_ERROR);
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

    EXPECT_EQ(M4OSA_fileWriteSetOption(w, M4OSA_kFileWriteLockMode, reinterpret_cast<void*>(7)),
        M4NO_ERROR);
    EXPECT_EQ(M4OSA_fileReadGetOption(r, M4OSA_kFileReadLockMode, &v), M4NO_ERROR);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(M4OSA_fileWriteFlush(w), M4NO_ERROR);
    EXPECT_EQ(M4OSA_fileReadClose(r), M4NO_ERROR) << "the reader's close leaves the file open";
    EXPECT_EQ(write("!"), M4NO_ERROR);
    EXPECT_EQ(M4OSA_fileWriteClose(w), M4NO_ERROR);
    std::string content;
    ASSERT_TRUE(zjx::ReadFileToString(path, &content));
    // The writer went on at its own position (after the "J"), not where the reader stopped.
    EXPECT_EQ(content, "J!llo world");
}

TEST(OsalSemaphore, WaitsTryBlockAndWakeOnAPost)
{
    M4OSA_Context s = nullptr;
    ASSERT_EQ(M4OSA_semaphoreOpen(&s, 1), M4NO_ERROR);
    EXPECT_EQ(M4OSA_semaphoreWait(s, 0), M4NO_ERROR);
    EXPECT_EQ(M4OSA_semaphoreWait(s, 0), M4WAR_TIME_OUT);
    EXPECT_EQ(M4OSA_semaphoreWait(s, 20), M4WAR_TIME_OUT);
    std::thread poster([s] { EXPECT_EQ(M4OSA_semaphorePost(s), M4NO_ERROR); });
    EXPECT_EQ(M4OSA_semaphoreWait(s, M4OSA_WAIT_FOREVER), M4NO_ERROR);
    poster.join();
    EXPECT_EQ(M4OSA_semaphoreClose(s), M4NO_ERROR);
}

} // namespace
