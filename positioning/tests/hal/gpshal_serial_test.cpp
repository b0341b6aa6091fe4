// The chip link over a real pty and a real TCP socket: configuration, chunked receive into the
// ring, the write ring and its drain, hang-ups, and the link statistics log.
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "GpsHalSerial.h"
#include "shell_test_util.h"
#include "zjx/testing/pty_pair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Tests the chip link against a real other end: the master side of a pty, a local TCP peer or one
// half of a socket pair. Received bytes go into the platform's receive ring and come out as
// GPSHAL_EVT_ASIC_DATA events that point into it; sent bytes go out directly or wait in the write
// ring until the reactor drains them. SetUp starts the reactor and empties the event queue before
// it sets up the serial part, and TearDown closes the link before the reactor ends.
struct LinkFixture : testing::Test {
    ScratchDir dir;
    GpsHalConfig* platform = nullptr;
    zjx::testing::PtyPair pty;

    void SetUp() override
    {
        platform = ConsolePlatform(dir);
        tpgps_event_init();
        while (GpsHalEventTake() != nullptr) { }
        GpsHalPlatfSerialInit(platform);
        ASSERT_TRUE(pty.ok());
    }
    void TearDown() override
    {
        GpsHalPlatfSerialClose(platform);
        tpgps_event_exit();
    }

    // Collects output until at least the wanted number of bytes is there. It may return more, as
    // one read takes up to 4096 bytes, or fewer after 2 seconds of silence, an error or an end of
    // file. Callers therefore compare the content and not just success.
    std::string ReadMaster(size_t wanted)
    {
        std::string got;
        while (got.size() < wanted) {
            struct pollfd watch = {pty.master(), POLLIN, 0};
            if (poll(&watch, 1, 2000) <= 0)
                break;
            char buffer[4096];
            ssize_t n = read(pty.master(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, (size_t)n);
        }
        return got;
    }
};

} // namespace

TEST_F(LinkFixture, PtyLinkCarriesBytesBothWays)
{
    StdoutCapture capture;
    ASSERT_EQ(GpsHalPlatfSerialOpen(platform, pty.slave_path().c_str(), 115200), 1);
    // No line end is sent: a terminal in canonical mode would hold these bytes back and no event
    // would come.
    ASSERT_EQ(write(pty.master(), "\x10\x20\x30", 3), 3);
    GpsHalEvent event;
    ASSERT_EQ(GpsHalEventNext(platform, &event, 2000), 0);
    EXPECT_EQ(event.type, GPSHAL_EVT_ASIC_DATA);
    ASSERT_EQ(event.length, 3);
    EXPECT_EQ(memcmp(event.data, "\x10\x20\x30", 3), 0);

    GpsHalPlatfSerialWrite(platform, (const uint8_t*)"hello", 5);
    EXPECT_EQ(ReadMaster(5), "hello");
    std::string log = capture.Take();
    EXPECT_NE(log.find("asic com thru TTY"), std::string::npos);
    EXPECT_NE(
        log.find("GpsHalPlatfTTYOpen(\"" + pty.slave_path() + "\",115200)"), std::string::npos);
    EXPECT_NE(log.find("GpsHalPlatfTTYOpen(GPS: OPEN: "), std::string::npos);
}

TEST_F(LinkFixture, OpenFailures)
{
    StdoutCapture capture;
    // The device exists, so this open fails on the speed alone.
    EXPECT_EQ(GpsHalPlatfSerialOpen(platform, pty.slave_path().c_str(), 921600), 0);
    // ENOENT is 2 on Linux, the number expected in "Open error 2 ".
    EXPECT_EQ(GpsHalPlatfSerialOpen(platform, (dir / "no-such-tty").c_str(), 9600), 0);
    // The "tcp:" prefix selects a socket; one address has no port and the other is not a numeric
    // address, and both must return 0.
    EXPECT_EQ(GpsHalPlatfSerialOpen(platform, "tcp:127.0.0.1", 9600), 0);
    EXPECT_EQ(GpsHalPlatfSerialOpen(platform, "tcp:not-an-address:80", 9600), 0);
    std::string log = capture.Take();
    EXPECT_NE(log.find("Error identifying port speed.\n"), std::string::npos);
    EXPECT_NE(log.find("Open error 2 "), std::string::npos);
    EXPECT_NE(log.find("Connetion to UIPC failed"), std::string::npos);
    EXPECT_EQ(platform->serialFd, -1);
}

TEST_F(LinkFixture, ReadIsBoundedByQueuedChipBytes)
{
    ASSERT_EQ(GpsHalPlatfSerialOpen(platform, pty.slave_path().c_str(), 115200), 1);
    static const uint8_t queued[500] = {};
    ASSERT_NE(GpsHalEventPost(GPSHAL_EVT_ASIC_DATA, queued, 500), nullptr);
    std::string bytes(100, 'z');
    ASSERT_EQ(write(pty.master(), bytes.data(), bytes.size()), 100);
    // Waits until the bytes are readable, because the receive function is called directly here,
    // without a reactor pass before it.
    struct pollfd watch = {platform->serialFd, POLLIN, 0};
    ASSERT_EQ(poll(&watch, 1, 2000), 1);
    GpsHalPlatfSerialReceive(platform, platform->serialFd, GPSHAL_EV_READ);
    // Takes away the 500-byte event that was posted by hand, so the next one is what the read
    // produced.
    GpsHalEventTake();
    const GpsHalEvent* event = GpsHalEventTake();
    ASSERT_NE(event, nullptr);
    // Of the 100 waiting bytes only 36 are taken, which brings the queued chip bytes to 500 + 36 =
    // 536.
    EXPECT_EQ(event->length, 36);
}

// Bytes that arrived together at a write position 6 bytes short of the ring's end: one read
// takes them all, as two events on either side of the end, unless the queue has no place for
// the second event (then the rest waits for the next read).
TEST_F(LinkFixture, ReadAtTheRingsEndGoesOnAtItsStart)
{
    struct Case {
        int queuedBefore; // other events already queued
        std::vector<std::string> events;
        int writePosAfter;
    };
    // The 20 bytes split into 6 up to the ring's end and 14 from its start, which leaves the
    // position at 14. With a single free place in the queue only the 6 are taken, and the position
    // wraps to 0 for the next read.
    const Case cases[] = {
        {0, {"abcdef", "ghijklmnopqrst"}, 14},
        {GPSHAL_EVENT_QUEUE - 2, {"abcdef", "ghijklmnopqrst"}, 14},
        {GPSHAL_EVENT_QUEUE - 1, {"abcdef"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queuedBefore);
        while (GpsHalEventTake() != nullptr) { }
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
        // Empty control events take up queue places without adding chip bytes, so the limit on
        // queued chip bytes plays no part here.
        for (int i = 0; i < c.queuedBefore; ++i)
            ASSERT_NE(GpsHalEventPost(GPSHAL_EVT_CTRL_TEXT, nullptr, 0), nullptr);
        platform->rxWritePos = GPSHAL_RX_RING_SIZE - 6;
        ASSERT_EQ(write(ends[1], "abcdefghijklmnopqrst", 20), 20);
        EXPECT_EQ(GpsHalPlatfSerialReceive(platform, ends[0], GPSHAL_EV_READ), 0);
        for (int i = 0; i < c.queuedBefore; ++i)
            GpsHalEventTake();
        const uint8_t* where = platform->rxRing + GPSHAL_RX_RING_SIZE - 6;
        for (const std::string& expected : c.events) {
            const GpsHalEvent* event = GpsHalEventTake();
            ASSERT_NE(event, nullptr);
            EXPECT_EQ(event->type, GPSHAL_EVT_ASIC_DATA);
            // Compares addresses: the event refers to the ring itself, first 6 bytes before its
            // end and then at its start.
            EXPECT_EQ(event->data, where);
            EXPECT_EQ(std::string((const char*)event->data, event->length), expected);
            where = platform->rxRing;
        }
        EXPECT_EQ(GpsHalEventTake(), nullptr);
        EXPECT_EQ(platform->rxWritePos, c.writePosAfter);
        close(ends[0]);
        close(ends[1]);
    }
}

TEST_F(LinkFixture, WriteRingOverflowAndDrain)
{
    StdoutCapture capture;
    ASSERT_EQ(GpsHalPlatfSerialOpen(platform, pty.slave_path().c_str(), 115200), 1);
    std::string big(5000, 'a');
    // A running alphabet makes lost, repeated or reordered blocks visible, which equal bytes would
    // hide.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)('a' + i % 26);
    GpsHalPlatfSerialWrite(platform, (const uint8_t*)big.data(), (uint32_t)big.size());
    // Of 5000 bytes 4096 are accepted: 256 have left at once, 3840 wait in the ring and the last
    // 904 are dropped.
    EXPECT_EQ(platform->txCount, 4096 - 256);
    std::string sent;
    // The limit of 100 passes ends the test with a failure if the drain stalls, where an open loop
    // would hang.
    for (int pass = 0; pass < 100 && platform->txCount > 0; ++pass) {
        tpgps_event_wait(platform, 1000);
        // The master must be read between passes, or the pty would fill up and the link would stop
        // being writable.
        sent += ReadMaster(1);
    }
    sent += ReadMaster(4096 - sent.size());
    EXPECT_EQ(sent, big.substr(0, 4096));
    EXPECT_EQ(tpgps_event_slot_count(), 1) << "only the readable slot stays after the drain";
    EXPECT_NE(capture.Take().find("No space left on write buffer"), std::string::npos);
}

TEST_F(LinkFixture, HangupStopsListeningInsteadOfSpinning)
{
    StdoutCapture capture;
    ASSERT_EQ(GpsHalPlatfSerialOpen(platform, pty.slave_path().c_str(), 115200), 1);
    pty.close_master();
    pty.close_slave();
    GpsHalEvent event;
    EXPECT_EQ(GpsHalEventNext(platform, &event, 50), -1) << "no chip bytes from a dead link";
    // The tick slot lives for one wait only, so zero means the readable slot is gone too. If it
    // stayed, a hung-up descriptor would be reported as ready in every pass.
    EXPECT_EQ(tpgps_event_slot_count(), 0);
    EXPECT_NE(capture.Take().find("Chip link"), std::string::npos);
}

TEST_F(LinkFixture, TcpLinkAndPeerClose)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0, so the kernel picks a free one and getsockname below tells which.
    ASSERT_EQ(bind(listener, (struct sockaddr*)&address, sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    getsockname(listener, (struct sockaddr*)&address, &length);
    std::string port = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    StdoutCapture capture;
    // The connection completes in the listen backlog, so the open can return before accept is
    // called in the same thread.
    ASSERT_EQ(GpsHalPlatfSerialOpen(platform, port.c_str(), 0), 1);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(peer, "abc", 3), 3);
    GpsHalEvent event;
    ASSERT_EQ(GpsHalEventNext(platform, &event, 2000), 0);
    EXPECT_EQ(event.length, 3);
    close(peer);
    EXPECT_EQ(GpsHalEventNext(platform, &event, 50), -1);
    EXPECT_EQ(tpgps_event_slot_count(), 0);
    std::string log = capture.Take();
    EXPECT_NE(log.find("asic com thru tcp"), std::string::npos);
    EXPECT_NE(log.find("Chip link closed by peer"), std::string::npos);
    close(listener);
}

TEST_F(LinkFixture, StatisticsLogOnlyChangedErrorCounters)
{
    // The log compares with remembered counters, so values left by an earlier test must be cleared
    // first.
    GpsHalSerialStatsReset();
    GpsHalLinkStats stats = {};
    stats.TXpackets = 5;
    StdoutCapture capture;
    // Only a packet count has changed and no error counter, so this call must log nothing.
    GpsHalSerialErrorsLog(platform, &stats);
    stats.TXcrc = 2;
    stats.RXmal = 1;
    stats.RXpackets = 7;
    GpsHalSerialErrorsLog(platform, &stats);
    std::string log = capture.Take();
    EXPECT_EQ(CountOf(log, "Serial_Errors"), 1u);
    // The line names just the two error counters that changed, then both packet totals, including
    // the TX count of 5 that stayed the same.
    EXPECT_NE(log.find("Serial_Errors: TXcrc 2, RXmal 1 TX5[0]  RX7[0]\n"), std::string::npos)
        << log;
}
