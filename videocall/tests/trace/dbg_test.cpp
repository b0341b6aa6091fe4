// Engine trace: lines filtered by module level reach the library log; in file mode they are
// buffered 3000 bytes at a time and written in one piece; the stack's messages come in as data;
// data taps write raw bytes to their files.
#include <gtest/gtest.h>

#include <string>

#include "KBTVTELS_dbg.h"
#include "KBTVTELS_dumps.h"
#include "M4OSA_FileCommon.h"
#include "M4OSA_Trace.h"
#include "zjx/base/fd.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// Runs trace and tap calls against a live debug context and compares what reaches the captured log
// or real files in a scratch folder. SetUp creates the one context and TearDown destroys it, so a
// fixture test starts with the context present and must leave it present. Settings go in first,
// then traces or tapped bytes, and files are read back through their paths. Handles are detached,
// or the context cleaned up, before a file is closed. The last test uses no fixture, because it
// needs the context to be absent.
struct Dbg : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(KBTVTELS_dbg_init(), M4NO_ERROR);
        // The global level is a gate besides the per-module ones; 3 is the highest level traced in
        // these tests, so the module settings decide what passes.
        gVTInterfaceTraceLevel = 3;
    }
    // Clean-up returns M4ERR_STATE without a context, so a test that calls this by hand has to
    // call SetUp again before it ends.
    void TearDown() override
    {
        gVTInterfaceTraceLevel = 0;
        EXPECT_EQ(KBTVTELS_dbg_cleanup(), M4NO_ERROR);
    }
    // Ends each message with a bar, so one string comparison checks text, order and count, and an
    // empty result means that nothing was logged.
    static std::string messages(const zjx::testing::LogCapture& log)
    {
        std::string all;
        for (const zjx::testing::LogLine& l : log.withTag("BrightaneNative"))
            all += l.message + "|";
        return all;
    }
};

TEST_F(Dbg, LinesPassTheirModulesLevelAndGroupsSetTheirModules)
{
    // SetUp has already created the context, and a second init is refused rather than replacing
    // it.
    EXPECT_EQ(KBTVTELS_dbg_init(), M4ERR_STATE);
    zjx::testing::LogCapture log;
    ASSERT_EQ(KBTVTELS_dbg_setTraceLevel(KBTVTELS_DBG_MODE_LOG, 0x08, 1), M4NO_ERROR);
    // Level 2 is above the 1 just set for group 0x08, so this line is dropped; the same trace
    // passes once the group is at 2.
    KBTVTELS_TRACE(KBTVTELS_MODULE_MUX, 2, "mux detail %d", 1);
    EXPECT_EQ(messages(log), "");
    ASSERT_EQ(KBTVTELS_dbg_setTraceLevel(KBTVTELS_DBG_MODE_LOG, 0x08, 2), M4NO_ERROR);
    KBTVTELS_TRACE(KBTVTELS_MODULE_MUX, 2, "mux detail %d", 2);
    // Even level 1 is dropped here, since only the group of the mux module has been given a level.
    KBTVTELS_TRACE(KBTVTELS_MODULE_CONTROL, 1, "control line");
    EXPECT_EQ(messages(log), "mux detail 2|");

    // The mask may join several groups when setting, but reading takes exactly one: 0x03 is
    // refused below.
    ASSERT_EQ(KBTVTELS_dbg_setTraceLevel(KBTVTELS_DBG_MODE_LOG, 0x02 | 0x10, 3), M4NO_ERROR);
    // Starts at a value no call here sets, so a getter that left it untouched would show.
    M4OSA_UInt32 level = 9;
    EXPECT_EQ(KBTVTELS_dbg_getTraceLevel(0x02, &level), M4NO_ERROR);
    EXPECT_EQ(level, 3u);
    EXPECT_EQ(KBTVTELS_dbg_getTraceLevel(0x01, &level), M4NO_ERROR);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(KBTVTELS_dbg_getTraceLevel(0x03, &level), M4ERR_PARAMETER);
    EXPECT_EQ(KBTVTELS_dbg_getTraceLevel(0x02, nullptr), M4ERR_PARAMETER);
    KBTVTELS_TRACE(0x1018, 3, "last media module");
    // The capture still holds the earlier mux line, hence a search instead of an exact comparison.
    EXPECT_NE(messages(log).find("last media module"), std::string::npos);

    // A stack log level beyond 3 still sets the two modules.
    EXPECT_EQ(KBTVTELS_dbg_setTraceLevel(KBTVTELS_DBG_MODE_LOG, 0x20, 4), M4ERR_PARAMETER);
    // The error above does not mean that nothing changed: the level 4 was stored before or despite
    // the refusal.
    EXPECT_EQ(KBTVTELS_dbg_getTraceLevel(0x20, &level), M4NO_ERROR);
    EXPECT_EQ(level, 4u);
}

TEST_F(Dbg, StackMessagesAreDataAndCutAt241Characters)
{
    ASSERT_EQ(KBTVTELS_dbg_setTraceLevel(KBTVTELS_DBG_MODE_LOG, 0x20, 1), M4NO_ERROR);
    zjx::testing::LogCapture log;
    // The percent signs are in the argument, not the format. Formatting the finished text a second
    // time would make %n and %s use arguments that were never passed.
    KBTVTELS_dbg_rvLogFunction("%s", "H245 says %n%s%d");
    KBTVTELS_dbg_rvLogFunction("%s", std::string(300, 'x').c_str());
    auto lines = log.withTag("BrightaneNative");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "3G324M: H245 says %n%s%d");
    // The cut counts the message without its prefix: 8 characters of prefix and 241 of text give
    // 249.
    EXPECT_EQ(lines[1].message, "3G324M: " + std::string(241, 'x'));
}

TEST_F(Dbg, FileModeWritesAFullBufferInOnePieceWithZeroEndedEntries)
{
    zjx::testing::ScratchDir dir;
    std::string path = dir.file("trace.txt");
    M4OSA_Context file = nullptr;
    ASSERT_EQ(M4OSA_fileWriteOpen(&file, path.c_str(), M4OSA_kFileWrite), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setTraceFileHandle(file), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setTraceLevel(0, 0x04, 1), M4NO_ERROR);

    const std::string text(90, 'c');
    std::string content;
    size_t entry = 0;
    int lines = 0;
    // Entries pile up until one no longer fits below 3000 bytes.
    for (; lines < 100; ++lines) {
        KBTVTELS_TRACE(KBTVTELS_MODULE_CC, 1, "%s", text.c_str());
        ASSERT_TRUE(zjx::ReadFileToString(path, &content));
        if (!content.empty())
            break;
    }
    ASSERT_FALSE(content.empty());
    size_t first_zero = content.find('\0');
    ASSERT_NE(first_zero, std::string::npos);
    // One entry's length including its zero byte; the sums below rely on all entries being equally
    // long.
    entry = first_zero + 1;
    // Only the end of the entry is compared, as whatever precedes the text has no fixed length
    // here.
    EXPECT_EQ(content.substr(first_zero - text.size() - 2, text.size() + 2), text + "\r\n");
    EXPECT_EQ(content.size() % entry, 0u) << "whole entries, each with its zero byte";
    EXPECT_LT(content.size(), 3000u);
    // With nothing before the text an entry would take 90 + 2 + 1 = 93 bytes: 32 of them make
    // 2976, and one more would reach 3069.
    EXPECT_GE(content.size() + entry, 3000u) << "written when the next entry did not fit";
    EXPECT_EQ(static_cast<size_t>(lines), content.size() / entry);

    // Clean-up writes the pending entry that started the other buffer.
    TearDown();
    ASSERT_EQ(M4OSA_fileWriteClose(file), M4NO_ERROR);
    std::string after;
    ASSERT_TRUE(zjx::ReadFileToString(path, &after));
    EXPECT_EQ(after.size(), content.size() + entry);
    // Gives the fixture's own TearDown a context to clean up.
    SetUp();
}

TEST_F(Dbg, TapsWriteRawBytesOnlyWhileEnabled)
{
    zjx::testing::ScratchDir dir;
    std::string path = dir.file("NetworkTx.bin");
    M4OSA_Context file = nullptr;
    ASSERT_EQ(M4OSA_fileWriteOpen(&file, path.c_str(), M4OSA_kFileWrite), M4NO_ERROR);
    const M4OSA_UInt8 a[] = {0x00, 0x7E, 0xFF}, b[] = {0x10};
    // A tap that is not enabled reports success and drops the bytes.
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(6, a, sizeof a), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setDataTap(file, 6, 1), M4NO_ERROR);
    M4OSA_Bool on = 0;
    EXPECT_EQ(KBTVTELS_dbg_getDataTapStatus(6, &on), M4NO_ERROR);
    EXPECT_EQ(on, 1);
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(6, a, sizeof a), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(7, b, sizeof b), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(6, b, sizeof b), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setDataTap(file, 6, 0), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(6, a, sizeof a), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_dbg_setDataTap(file, 14, 1), M4ERR_PARAMETER);
    // 13 is the highest tap accepted, and switching a tap off needs no file.
    EXPECT_EQ(KBTVTELS_dbg_setDataTap(nullptr, 13, 0), M4NO_ERROR);
    ASSERT_EQ(M4OSA_fileWriteClose(file), M4NO_ERROR);
    std::string content;
    ASSERT_TRUE(zjx::ReadFileToString(path, &content));
    // The length is explicit because the data begins with a zero byte, which would otherwise end
    // the string at once.
    EXPECT_EQ(content, std::string("\x00\x7E\xFF\x10", 4));
}

// The file limit: a tap's file takes whole pieces up to it, then nothing more (not even a piece
// that would still fit) until another file is set; the trace file likewise, a buffer at a time.
TEST_F(Dbg, FilesTakeWholePiecesUpToTheirLimitAndThenNothing)
{
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(KBTVTELS_dbg_setFileLimit(10), M4NO_ERROR);
    const std::string first = dir.file("first.bin"), second = dir.file("second.bin");
    M4OSA_Context a = nullptr, b = nullptr;
    ASSERT_EQ(M4OSA_fileWriteOpen(&a, first.c_str(), M4OSA_kFileWrite), M4NO_ERROR);
    ASSERT_EQ(M4OSA_fileWriteOpen(&b, second.c_str(), M4OSA_kFileWrite), M4NO_ERROR);
    const M4OSA_UInt8 four[] = {1, 2, 3, 4}, one[] = {9};
    ASSERT_EQ(KBTVTELS_dbg_setDataTap(a, 9, 1), M4NO_ERROR);
    // Two pieces make 8 bytes; the third would make 12, over the limit of 10, so it is dropped
    // whole.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(9, four, sizeof four), M4NO_ERROR);
    // 8 + 1 = 9 would fit, but the refused piece has already closed the file to this tap.
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(9, one, sizeof one), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setDataTap(a, 9, 0), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setDataTap(a, 9, 1), M4NO_ERROR); // the same file: still full
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(9, one, sizeof one), M4NO_ERROR);
    // A different file starts its own count, so four bytes are taken again.
    ASSERT_EQ(KBTVTELS_dbg_setDataTap(b, 9, 1), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(9, four, sizeof four), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setDataTap(nullptr, 9, 0), M4NO_ERROR);

    // The trace file: the first full buffer fits below 3000 bytes, the second does not.
    ASSERT_EQ(KBTVTELS_dbg_setFileLimit(3000), M4NO_ERROR);
    const std::string trace = dir.file("trace.txt");
    M4OSA_Context t = nullptr;
    ASSERT_EQ(M4OSA_fileWriteOpen(&t, trace.c_str(), M4OSA_kFileWrite), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setTraceFileHandle(t), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setTraceLevel(2, 0x08, 1), M4NO_ERROR);
    const std::string line(90, 'm');
    // At 93 bytes or more each, 100 entries fill the buffer at least three times, yet only the
    // first buffer may reach the file.
    for (int i = 0; i < 100; ++i)
        KBTVTELS_TRACE(KBTVTELS_MODULE_MUX, 1, "%s", line.c_str());
    // Detached before the close, since the clean-up in TearDown runs later and writes pending
    // entries to the handle it has.
    ASSERT_EQ(KBTVTELS_dbg_setTraceFileHandle(nullptr), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_dbg_setFileLimit(0), M4NO_ERROR);
    for (M4OSA_Context f : {a, b, t})
        ASSERT_EQ(M4OSA_fileWriteClose(f), M4NO_ERROR);

    std::string content;
    ASSERT_TRUE(zjx::ReadFileToString(first, &content));
    EXPECT_EQ(content, std::string("\1\2\3\4\1\2\3\4", 8));
    ASSERT_TRUE(zjx::ReadFileToString(second, &content));
    EXPECT_EQ(content, std::string("\1\2\3\4", 4));
    ASSERT_TRUE(zjx::ReadFileToString(trace, &content));
    // A written buffer lacks less than one entry to 3000, so this bound holds for entries shorter
    // than 200 bytes.
    EXPECT_GT(content.size(), 2800u);
    EXPECT_LT(content.size(), 3000u);
    EXPECT_EQ(content.back(), '\0') << "whole entries only";
}

TEST_F(Dbg, DumpFilesOfTheNetworkTapsShareOneTimeAndTakeTheTapsBytes)
{
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(KBTVTELS_AppSetDumpFolder((dir.path() + "/").c_str()), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_AppCreateDumpFileNames(), M4NO_ERROR);
    const std::string tx = gNWTxFileName, rx = gNWRxFileName;
    ASSERT_EQ(tx.rfind(dir.path() + "/", 0), 0u);
    ASSERT_GT(tx.size(), dir.path().size() + 14);
    // The text between the folder's slash and the first underscore, used to show that the three
    // names carry the same stamp.
    const std::string stamp
        = tx.substr(dir.path().size() + 1, tx.find('_') - dir.path().size() - 1);
    EXPECT_EQ(tx, dir.path() + "/" + stamp + "_NetworkTx.bin");
    EXPECT_EQ(rx, dir.path() + "/" + stamp + "_NetworkRx.bin");
    EXPECT_EQ(std::string(gDeMuxVideoRxFileName), dir.path() + "/" + stamp + "_DemuxedVideoRx.bin");

    // The mask selects files, not tap numbers: 0x030 stands for the two network files, which taps
    // 6 and 7 feed.
    EXPECT_EQ(KBTVTELS_AppOpenDumpFiles(0x030), M4NO_ERROR);
    ASSERT_NE(gNWTxFileHandle, nullptr);
    ASSERT_NE(gNWRxFileHandle, nullptr);
    EXPECT_EQ(gAvsAudioTxFileHandle, nullptr);
    EXPECT_EQ(KBTVTELS_AppEnableDataDumps(0x030), M4NO_ERROR);
    const M4OSA_UInt8 out[] = {0xE1, 0x4D}, in[] = {0x87};
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(6, out, sizeof out), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(7, in, sizeof in), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_AppDisableDataDumps(0x030), M4NO_ERROR);
    // Sent after disabling but while the file is still open, so the two-byte content below proves
    // the tap itself stopped.
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(6, in, sizeof in), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_AppCloseDumpFiles(0x030), M4NO_ERROR);
    // Closing also clears the handle; the null check after the failed open below depends on that.
    EXPECT_EQ(gNWTxFileHandle, nullptr);
    std::string content;
    ASSERT_TRUE(zjx::ReadFileToString(tx, &content));
    EXPECT_EQ(content, "\xE1\x4D");
    ASSERT_TRUE(zjx::ReadFileToString(rx, &content));
    EXPECT_EQ(content, "\x87");

    // A folder that does not exist leaves the handle null and the tap silent.
    ASSERT_EQ(KBTVTELS_AppSetDumpFolder((dir.path() + "/missing/").c_str()), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_AppCreateDumpFileNames(), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_AppOpenDumpFiles(0x010), M4NO_ERROR);
    EXPECT_EQ(gNWTxFileHandle, nullptr);
    EXPECT_EQ(KBTVTELS_AppEnableDataDumps(0x010), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(6, out, sizeof out), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_AppDisableDataDumps(0x010), M4NO_ERROR);
    // The folder setting is reset with null, so later code does not keep the missing path.
    EXPECT_EQ(KBTVTELS_AppSetDumpFolder(nullptr), M4NO_ERROR);
}

TEST(DbgWithoutContext, TracingAndTappingDoNothingAndSettingsAreRefused)
{
    zjx::testing::LogCapture log;
    // Raised so that the silence comes from the absent context and not from the global level.
    gVTInterfaceTraceLevel = 3;
    KBTVTELS_TRACE(KBTVTELS_MODULE_CONTROL, 1, "nobody listens");
    const M4OSA_UInt8 a[] = {1};
    EXPECT_EQ(KBTVTELS_dbg_dataTapFunction(0, a, 1), M4NO_ERROR);
    gVTInterfaceTraceLevel = 0;
    EXPECT_TRUE(log.withTag("BrightaneNative").empty());
    // Without a context, settings and clean-up return M4ERR_STATE, while a tap call returns
    // success, so callers on the data path need no check.
    EXPECT_EQ(KBTVTELS_dbg_setTraceLevel(1, 0x01, 1), M4ERR_STATE);
    EXPECT_EQ(KBTVTELS_dbg_cleanup(), M4ERR_STATE);
}

} // namespace
