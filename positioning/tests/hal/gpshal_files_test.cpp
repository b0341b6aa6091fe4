// Engine files (NVRAM, CBEE, PQY), the platform log's destinations, and the chip power lines
// driven through line files in a scratch directory.
#include "GpsHalFiles.h"
#include "GpsHalPlatform.h"
#include "GpsHalPower.h"
#include "shell_test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

// Runs the file, log, power and handler parts of the HAL on a platform whose paths lie in a
// scratch directory, then compares return values, file contents and captured log text. Settings
// come first in each test that needs them, because GpsHalOpen derives the NVRAM and CBEE paths
// from them and the power calls look up their line files through them. The log's platform and the
// handler lists are shared by the whole process, so the tests that set them also reset them before
// they end.
TEST(GpsHalFiles, PathsAndNvramSessions)
{
    ScratchDir dir;
    GpsHalConfig* platform = ConsolePlatform(dir);
    std::string nvDir = dir / "nv";
    TpStrCopy(
        platform->acNvStoDir, sizeof platform->acNvStoDir, nvDir.c_str()); // no trailing slash
    // Left empty so that the CBEE path has to fall back to the log directory.
    platform->acEEDir[0] = '\0';
    StdoutCapture capture;
    GpsHalOpen(platform);
    // Directory and file name are joined as they stand, with no separator added: ".../nv" becomes
    // ".../nvtpdata.sto".
    EXPECT_EQ(std::string(platform->nvPath), nvDir + "tpdata.sto");
    EXPECT_EQ(std::string(platform->eePath), (dir / "log") + "cbee.cbee");

    ASSERT_EQ(GpsHalNvOpenWrite(platform), 1);
    EXPECT_EQ(GpsHalNvWrite(platform, "image", 5), 5);
    GpsHalNvClose(platform);
    // The second close is deliberate. It is the one that logs the "not opened" message counted as
    // exactly 1 below, so the other closes must not log it.
    GpsHalNvClose(platform);
    EXPECT_EQ(ReadFile(nvDir + "tpdata.sto"), "image");

    // With writes suppressed, open and write still report success (1 and 6 bytes), but the file
    // keeps "image". Reading is not suppressed, so the session after it gets those 5 bytes back.
    platform->cSuppressNvmemWrite = 1;
    EXPECT_EQ(GpsHalNvOpenWrite(platform), 1);
    EXPECT_EQ(GpsHalNvWrite(platform, "other!", 6), 6);
    GpsHalNvClose(platform);
    EXPECT_EQ(ReadFile(nvDir + "tpdata.sto"), "image");
    ASSERT_EQ(GpsHalNvOpenRead(platform), 1);
    char buffer[16] = {};
    EXPECT_EQ(GpsHalNvRead(platform, buffer, sizeof buffer), 5);
    GpsHalNvClose(platform);

    EXPECT_EQ(GpsHalPqyOpen(platform), 0);
    GpsHalPqyClose(platform);
    EXPECT_EQ(GpsHalEeOpen(platform), 0);
    EXPECT_EQ(GpsHalEeRead(platform, buffer, 4), 0);
    GpsHalClose(platform);
    std::string log = capture.Take();
    EXPECT_NE(log.find("NVRAM directory [" + nvDir + "] created ("), std::string::npos) << log;
    EXPECT_EQ(CountOf(log, "Attempt to close not opened NV storage file"), 1u);
    for (const char* line : {"Create NVRAM file - suppressed", "Write NVRAM file - suppressed",
             "Close NVRAM file - suppressed", "PQY file was not found!",
             "Attempt to close not opened PQY file", "Attempt to read from  not opened CBEE file"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(GpsHalFiles, MakeDirsRefusesLongPaths)
{
    ScratchDir dir;
    EXPECT_EQ(GpsHalMakeDirs((dir / "a/b/c").c_str()), 0);
    struct stat info;
    ASSERT_EQ(stat((dir / "a/b/c").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // One path component of 300 characters is over the 255 that common Linux file systems allow;
    // the caller gets -1 and finds the reason in errno.
    EXPECT_EQ(GpsHalMakeDirs((dir / std::string(300, 'x')).c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(GpsHalLog, DestinationsFollowTheSettings)
{
    ScratchDir dir;
    GpsHalConfig* platform = ConsolePlatform(dir);
    platform->bPrintToConsole = 0;
    GpsHalLogSetPlatform(platform);
    GpsHalLog(platform, "into the file %d\n", 1);
    // Ready texts, short and longer than a stamped line's own buffer, each after its stamp.
    const std::string longText = std::string(600, 'L') + "\n";
    GpsHalLogText(platform, "ready text\n");
    GpsHalLogText(platform, longText.c_str());
    // The log file is closed before it is read back, so that no text can still be waiting in a
    // buffer.
    GpsHalPlatfCloseLogFile();
    DIR* logs = opendir((dir / "log").c_str());
    ASSERT_NE(logs, nullptr);
    std::string name;
    while (struct dirent* entry = readdir(logs))
        if (entry->d_name[0] == 't')
            name = entry->d_name;
    closedir(logs);
    // The digits depend on the clock, so only the length of the name is compared with the pattern,
    // which has 24 characters.
    ASSERT_EQ(name.size(), strlen("tp-2026-01-01-000000.txt")) << name;
    std::string text = ReadFile(dir / "log" + "/" + name);
    EXPECT_NE(text.find("into the file 1\n"), std::string::npos);
    EXPECT_EQ(text[2], ':') << "time prefix";
    for (const std::string& line : {std::string("ready text\n"), longText}) {
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos);
        // A stamp is 12 characters and a space, so the text begins 13 after its line start: the
        // space is at -1, the dot at -5 and the previous line's newline at -14. That newline
        // exists because "into the file 1" was logged first.
        ASSERT_GE(at, 13u);
        EXPECT_EQ(text[at - 1], ' ');
        EXPECT_EQ(text[at - 5], '.') << "HH:MM:SS.mmm before the text";
        EXPECT_EQ(text[at - 14], '\n');
    }
    struct stat info;
    stat((dir / "log" + "/" + name).c_str(), &info);
    EXPECT_EQ(info.st_mode & 0077, 0u);

    platform->logDisabled = 1;
    testing::internal::CaptureStderr();
    GpsHalLog(platform, "dropped\n");
    GpsHalLog(platform, "dropped\n");
    std::string hint = testing::internal::GetCapturedStderr();
    // At most one, not exactly one, because an earlier test in the same process may have used up
    // the hint.
    EXPECT_LE(CountOf(hint, "Log is disabled"), 1u) << "the hint is given once per process";
    EXPECT_EQ(hint.find("dropped"), std::string::npos);
    GpsHalLogSetPlatform(nullptr);
}

TEST(GpsHalPower, SequencesOnLineFiles)
{
    ScratchDir dir;
    GpsHalConfig* platform = ConsolePlatform(dir);
    StdoutCapture capture;
    GpsHalPowerOn(platform); // no line files at all
    std::string log = capture.Take();
    EXPECT_EQ(CountOf(log, "No GPIO file for 1"), 2u);
    EXPECT_NE(log.find("Power enable delay: 0ms"), std::string::npos);

    WriteFile(dir / "standby", "1\n");
    WriteFile(dir / "reset", "0\n");
    GpsHalPowerConfigKey(platform, "gpioNStdbyPath", (dir / "standby").c_str());
    GpsHalPowerConfigKey(platform, "gpioNResetPath", (dir / "reset").c_str());
    EXPECT_EQ(GpsHalGpioRead(platform, GPSHAL_LINE_STANDBY), 1);
    GpsHalReleaseReset(platform);
    EXPECT_EQ(ReadFile(dir / "reset"), "1\n");
    GpsHalPowerOn(platform);
    EXPECT_EQ(ReadFile(dir / "standby"), "1\n");
    GpsHalPowerOff(platform);
    EXPECT_EQ(ReadFile(dir / "standby"), "0\n");

    WriteFile(dir / "standby", "x");
    StdoutCapture second;
    // A content other than 0 or 1 and an unknown line number both read as -1; only the log tells
    // the two cases apart.
    EXPECT_EQ(GpsHalGpioRead(platform, GPSHAL_LINE_STANDBY), -1);
    EXPECT_EQ(GpsHalGpioRead(platform, 7), -1);
    log = second.Take();
    EXPECT_NE(log.find("Value x not recognized"), std::string::npos);
    EXPECT_NE(log.find("No GPIO file for 7"), std::string::npos);
}

TEST(GpsHalPower, RfkillSwitchByTypePrefix)
{
    ScratchDir dir;
    for (const char* entry : {"rfkill0", "rfkill1", "other2"})
        mkdir((dir / entry).c_str(), 0700);
    WriteFile(dir / "rfkill0/type", "bluetooth\n");
    WriteFile(dir / "rfkill1/type", "gps\n");
    // The type matches, but the entry name does not begin with "rfkill", so this directory must be
    // passed over.
    WriteFile(dir / "other2/type", "gps\n");
    char path[256] = "unchanged";
    EXPECT_EQ(GpsHalRfkillFindIn(dir.path().c_str(), "gps", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir / "rfkill1/state");
    strcpy(path, "unchanged");
    // A result of 1 means not found, and the caller's buffer then keeps its old content.
    EXPECT_EQ(GpsHalRfkillFindIn(dir.path().c_str(), "wlan", path, sizeof path), 1);
    EXPECT_STREQ(path, "unchanged");
    EXPECT_EQ(GpsHalRfkillFindIn((dir / "missing").c_str(), "gps", path, sizeof path), 1);
}

namespace {
int handlerCalls = 0;
// Adds the number behind the user pointer, so the sum shows which handlers ran and not just how
// many.
void CountHandler(GpsHalConfig*, void* user) { handlerCalls += *static_cast<int*>(user); }
} // namespace

TEST(GpsHalPlatform, NullPortStartAndHandlerLists)
{
    ScratchDir dir;
    GpsHalConfig* platform = ConsolePlatform(dir);
    TpStrCopy(platform->acPortName, sizeof platform->acPortName, "null");
    WriteFile(dir / "standby", "1\n");
    WriteFile(dir / "reset", "0\n");
    EXPECT_EQ(GpsHalConfigKey(platform, "gpioNStdbyPath", (dir / "standby").c_str()), 1);
    EXPECT_EQ(GpsHalConfigKey(platform, "gpioNResetPath", (dir / "reset").c_str()), 1);
    GpsHalClearHandlers();
    int one = 1;
    int ten = 10;
    for (int i = 0; i < 10; ++i)
        GpsHalAddStartHandler(CountHandler, &one);
    // If this one were kept, the sum after the start would be 20 and not 10.
    GpsHalAddStartHandler(CountHandler, &ten); // an eleventh handler is ignored
    GpsHalAddStopHandler(CountHandler, &ten);

    StdoutCapture capture;
    GpsHalOpen(platform);
    EXPECT_EQ(ReadFile(dir / "reset"), "1\n") << "reset released at open";
    // Set to zero after the open, so that only calls made by GpsHalStart are summed.
    handlerCalls = 0;
    EXPECT_EQ(GpsHalStart(platform), 0);
    EXPECT_EQ(handlerCalls, 10);
    EXPECT_EQ(ReadFile(dir / "standby"), "1\n") << "no power sequence for the null port";
    GpsHalStop(platform);
    // 10 from the start handlers plus 10 from the single stop handler.
    EXPECT_EQ(handlerCalls, 20);
    EXPECT_EQ(ReadFile(dir / "standby"), "0\n") << "stop still powers the chip off";
    GpsHalClose(platform);
    // The lists hold pointers to the locals one and ten, so they must be emptied before this test
    // returns.
    GpsHalClearHandlers();
    std::string log = capture.Take();
    EXPECT_EQ(log.find("asic com thru"), std::string::npos);
    EXPECT_NE(log.find("GpsHalPlatfCloseLogFile"), std::string::npos);
}
