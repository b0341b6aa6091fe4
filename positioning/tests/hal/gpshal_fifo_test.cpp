// Control FIFO and NMEA FIFOs through real named pipes, and the termination signals.
#include "GpsHalFifo.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "shell_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exercises the HAL's pipe channels and signal handling from the outside: a test opens a channel,
// acts as the other end with plain open, read and write, then looks at the queued event or the
// captured log. Control text and signals both come out of GpsHalEventNext as GPSHAL_EVT_CTRL_TEXT,
// while NMEA sentences go the other way, from the HAL to a reader. The event queue may hold
// records from an earlier test, so SetUp empties it first. TearDown closes the control pipe
// whether or not the test opened it or has closed it already.
struct FifoFixture : testing::Test {
    ScratchDir dir;
    GpsHalConfig* platform = nullptr;
    void SetUp() override
    {
        platform = ConsolePlatform(dir);
        tpgps_event_init();
        while (GpsHalEventTake() != nullptr) { }
        GpsHalNmeaInit(platform);
    }
    void TearDown() override
    {
        GpsHalCtrlPipeClose(platform);
        tpgps_event_exit();
    }
    bool IsFifo(const std::string& path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
    }
};

} // namespace

TEST_F(FifoFixture, ControlFifoReplacesAFileAndTurnsWritesIntoEvents)
{
    WriteFile(dir / "ctrl", "stale");
    StdoutCapture capture;
    GpsHalCtrlPipeOpen(platform);
    ASSERT_TRUE(IsFifo(dir / "ctrl"));

    // A blocking open for writing returns only when a reader holds the FIFO, so it would hang here
    // if GpsHalCtrlPipeOpen had not opened the reading end.
    int writer = open((dir / "ctrl").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "quit", 4), 4);
    close(writer);
    GpsHalEvent event;
    ASSERT_EQ(GpsHalEventNext(platform, &event, 2000), 0);
    EXPECT_EQ(event.type, GPSHAL_EVT_CTRL_TEXT);
    EXPECT_EQ(std::string((const char*)event.data, event.length), "quit");

    // The writer's close makes the daemon open the FIFO again for the next writer.
    (void)GpsHalEventNext(platform, &event, 200); // the close is seen, no record comes
    ASSERT_TRUE(IsFifo(dir / "ctrl"));
    // With O_NONBLOCK a write-only open fails at once when there is no reader, so a missing reopen
    // shows as an error and not as a hang.
    writer = open((dir / "ctrl").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_GE(writer, 0) << "a reader is there again";
    close(writer);
    std::string log = capture.Take();
    EXPECT_NE(log.find("OpenFifo: Created new fifo [" + (dir / "ctrl") + "]."), std::string::npos);

    GpsHalCtrlPipeClose(platform);
    EXPECT_FALSE(IsFifo(dir / "ctrl"));
}

TEST_F(FifoFixture, GarbageAndLongTextsBecomeBoundedEvents)
{
    GpsHalCtrlPipeOpen(platform);
    int writer = open((dir / "ctrl").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    std::string garbage(1000, '\xff');
    // The zero byte at index 10 must not end the text: the event still has the full
    // GPSHAL_CTRL_BUF_SIZE length.
    garbage[10] = '\0';
    ASSERT_EQ(write(writer, garbage.data(), garbage.size()), 1000);
    GpsHalEvent event;
    ASSERT_EQ(GpsHalEventNext(platform, &event, 2000), 0);
    EXPECT_EQ(event.length, GPSHAL_CTRL_BUF_SIZE);
    close(writer);
}

TEST_F(FifoFixture, SignalsPostTheQuitText)
{
    GpsHalSignalsOpen(platform);
    // SIGTERM ends a process by default, so the signals must have been opened before this call.
    kill(getpid(), SIGTERM);
    GpsHalEvent event;
    ASSERT_EQ(GpsHalEventNext(platform, &event, 2000), 0);
    EXPECT_EQ(event.type, GPSHAL_EVT_CTRL_TEXT);
    // 12 characters plus the terminating zero, which the string comparison below relies on.
    EXPECT_EQ(event.length, 13);
    EXPECT_STREQ((const char*)event.data, "$ptpctr,quit");
    GpsHalSignalsClose(platform);
    EXPECT_EQ(tpgps_event_slot_count(), 0);
}

TEST_F(FifoFixture, NmeaChannels)
{
    StdoutCapture capture;
    for (int i = 0; i < GPSHAL_NMEA_CHANNELS; ++i)
        ASSERT_EQ(GpsHalNmeaOpen(platform), i);
    EXPECT_EQ(GpsHalNmeaOpen(platform), -1);

    // No reader: dropped, with one hint.
    GpsHalNmeaWrite(platform, 0, "$GPGGA\r\n", 8);
    GpsHalNmeaWrite(platform, 0, "$GPGGA\r\n", 8);

    int reader = open((dir / "nmea").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    GpsHalNmeaWrite(platform, 0, "$GPRMC\r\n", 8);
    char buffer[64] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "$GPRMC\r\n");

    // The reader goes away: the next write fails and the hint comes back on the next open.
    close(reader);
    GpsHalNmeaWrite(platform, 0, "$GPGSV\r\n", 8);
    GpsHalNmeaWrite(platform, 0, "$GPGSV\r\n", 8);

    GpsHalNmeaWrite(platform, -1, "x", 1);
    GpsHalNmeaWrite(platform, 99, "x", 1);
    GpsHalNmeaClose(platform, 0);
    GpsHalNmeaClose(platform, 0);
    for (int i = 1; i < GPSHAL_NMEA_CHANNELS; ++i)
        GpsHalNmeaClose(platform, i);
    std::string log = capture.Take();
    EXPECT_NE(log.find("GpsHalNmeaOpen: NMEA capacity exceeded"), std::string::npos);
    // The two $GPGGA drops share one hint. After the reader has closed, the first $GPGSV fails
    // with "not ready for writing" and the second finds no reader, which gives the second hint.
    EXPECT_EQ(CountOf(log, "to read NMEA and continue"), 2u) << log;
    EXPECT_EQ(CountOf(log, "not ready for writing"), 1u);
    EXPECT_EQ(CountOf(log, "Attempt to write to not opened NMEA fifo"), 2u);
    EXPECT_EQ(CountOf(log, "Attempt to close not opened NMEA fifo"), 1u);
}

TEST_F(FifoFixture, RegularFileAtNmeaPathIsRefused)
{
    WriteFile(dir / "nmea", "not a fifo");
    StdoutCapture capture;
    int channel = GpsHalNmeaOpen(platform);
    GpsHalNmeaWrite(platform, channel, "$GPGGA\r\n", 8);
    GpsHalNmeaClose(platform, channel);
    EXPECT_NE(
        capture.Take().find("OpenFifo: Existing file \"" + (dir / "nmea") + "\" is not fifo."),
        std::string::npos);
    // Unlike the control path, where a stale file is replaced, a regular file here keeps its
    // content.
    EXPECT_EQ(ReadFile(dir / "nmea"), "not a fifo");
}
