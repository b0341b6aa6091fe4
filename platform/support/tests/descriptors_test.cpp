// Whole writes with limits and raw pseudo-terminals, on real pipes, sockets and ptys.
#include "zjx/base/fd.h"
#include "zjx/base/pty.h"
#include "zjx/testing/fast_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// If pipe2 fails both ends stay empty, so the tests check write_end before using it. Only the
// write end is non-blocking: a full pipe returns to the writer, while a read waits for data or end
// of file.
struct Pipe {
    zjx::unique_fd read_end;
    zjx::unique_fd write_end;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read_end.reset(fds[0]);
            write_end.reset(fds[1]);
            ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        }
    }
    // Needs an open write end: fcntl's -1 would become a huge size_t.
    size_t capacity() const { return static_cast<size_t>(::fcntl(write_end.get(), F_GETPIPE_SZ)); }
};

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        // i * 31 alone repeats every 256 bytes; i / 251 breaks that, so a lost or doubled block
        // shows. Byte 0 is 0, byte 256 is 1 and byte 4096 is 16.
        bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
    }
    return bytes;
}

TEST(WriteAll, DeliversEverythingToAReaderThatKeepsUp)
{
    Pipe pipe;
    ASSERT_GE(pipe.write_end.get(), 0);
    // 1 MiB is far more than a pipe usually holds (64 KiB), so the write depends on the reader
    // draining it.
    const std::vector<uint8_t> data = pattern(1 << 20);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = ::read(pipe.read_end.get(), buffer, sizeof(buffer))) > 0) {
            got.insert(got.end(), buffer, buffer + n);
        }
    });
    size_t written = 0;
    zjx::WriteLimits limits;
    limits.stall = 10s;
    limits.deadline = 60s;
    const zjx::WriteStatus status
        = zjx::write_all(pipe.write_end.get(), data.data(), data.size(), limits, &written);
    // The reader's loop ends only at end of file, which needs the write end closed; joining first
    // would hang. After the join, got can be read without a lock.
    pipe.write_end.reset();
    reader.join();
    EXPECT_EQ(status, zjx::WriteStatus::Done);
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(got == data);
}

TEST(WriteAll, GivesUpAtItsLimitsWhenNobodyReads)
{
    // Protocol time 1000 times faster: a 30 s limit is 30 ms of real waiting.
    zjx::testing::FastClock fast(1000);
    struct Case {
        const char* name;
        std::chrono::milliseconds deadline;
        std::chrono::milliseconds stall;
    };
    for (const Case& c :
        {Case{"deadline", 30s, -1ms}, Case{"stall", -1ms, 30s}, Case{"at once", 0ms, -1ms}}) {
        // A fresh pipe for each case, since one left full would take no bytes.
        Pipe pipe;
        ASSERT_GE(pipe.write_end.get(), 0);
        // With a capacity of 65536, 66536 bytes are offered and the last 1000 never fit. Even a
        // deadline of 0 ms must fill the pipe first: the limit ends the waiting, not the writing.
        const std::vector<uint8_t> data = pattern(pipe.capacity() + 1000);
        zjx::WriteLimits limits;
        limits.deadline = c.deadline;
        limits.stall = c.stall;
        size_t written = 0;
        EXPECT_EQ(zjx::write_all(pipe.write_end.get(), data.data(), data.size(), limits, &written),
            zjx::WriteStatus::TimedOut)
            << c.name;
        EXPECT_EQ(errno, ETIMEDOUT) << c.name;
        EXPECT_EQ(written, pipe.capacity()) << c.name;
    }
}

TEST(WriteAll, StopsOnTheStopDescriptorOrTheHangUp)
{
    Pipe pipe;
    ASSERT_GE(pipe.write_end.get(), 0);
    const std::vector<uint8_t> data = pattern(pipe.capacity() + 1);

    // The owner signalled the stop: once the pipe is full the write ends.
    zjx::unique_fd stop(::eventfd(1, EFD_CLOEXEC));
    zjx::WriteLimits limits;
    // The eventfd starts at 1, so it is readable before the write begins; the full count below
    // shows that the stop does not cut short what still fits.
    limits.stop_fd = stop.get();
    size_t written = 0;
    EXPECT_EQ(zjx::write_all(pipe.write_end.get(), data.data(), data.size(), limits, &written),
        zjx::WriteStatus::Stopped);
    EXPECT_EQ(written, pipe.capacity());

    // The far side of a relay went away: its descriptor hangs up.
    Pipe far_side;
    // With its only writer closed, the read end reports a hang-up at once.
    far_side.write_end.reset();
    zjx::WriteLimits watch;
    watch.hangup_fd = far_side.read_end.get();
    EXPECT_EQ(zjx::write_all(pipe.write_end.get(), data.data(), data.size(), watch, &written),
        zjx::WriteStatus::Stopped);
    // The pipe is still full from the first write, so the count must be set back to 0 rather than
    // keep the old capacity.
    EXPECT_EQ(written, 0u);
}

TEST(WriteAll, AClosedSocketPeerFailsTheWriteWithoutASignal)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    zjx::unique_fd ours(fds[0]);
    ::close(fds[1]);
    zjx::WriteLimits limits;
    // Writing to a closed peer normally raises SIGPIPE, which would end the test program; here it
    // must come back as EPIPE.
    limits.socket = true;
    const char text[] = "gone";
    EXPECT_EQ(zjx::write_all(ours.get(), text, sizeof(text), limits), zjx::WriteStatus::Failed);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(zjx::write_all(-1, text, sizeof(text)), zjx::WriteStatus::Failed);
    EXPECT_EQ(errno, EBADF);
}

// False also when fd is no terminal. Checks only the flags that echo, gather lines, raise signals
// or change bytes.
bool is_raw(int fd)
{
    termios t{};
    return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & (ECHO | ICANON | ISIG)) == 0
        && (t.c_iflag & (ICRNL | IXON)) == 0 && (t.c_oflag & OPOST) == 0;
}

TEST(Pty, RawLineCarriesEveryByteUnchanged)
{
    zjx::PtyEnds pty;
    ASSERT_EQ(zjx::open_pty(pty), 0) << "needs pseudo-terminals (/dev/ptmx)";
    ASSERT_GE(pty.slave.get(), 0);
    EXPECT_TRUE(is_raw(pty.slave.get()));
    // Carriage return, line feed and Ctrl-C pass as bytes, without waiting for a line.
    const std::string sent = "a\rb\n\x03z";
    // ICRNL would turn \r into \n, ISIG would take \x03 as an interrupt, and ICANON would hold
    // back the z, which no line end follows.
    ASSERT_TRUE(zjx::WriteFully(pty.master.get(), sent.data(), sent.size()));
    std::string got;
    // A read may return only part of the bytes, so it repeats; the wait keeps a lost byte from
    // hanging the test.
    while (got.size() < sent.size() && zjx::wait_fd(pty.slave.get(), 5000) == 1) {
        char buffer[16];
        const ssize_t n = ::read(pty.slave.get(), buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, sent);
    // Nothing echoed back to the master.
    pollfd master{pty.master.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&master, 1, 0), 0);
}

TEST(Pty, SlaveOpenedByPathKeepsTheModeAskedFor)
{
    for (const bool raw : {true, false}) {
        zjx::PtyEnds pty;
        ASSERT_EQ(zjx::open_pty(pty, {.open_slave = false, .raw = raw}), 0);
        EXPECT_LT(pty.slave.get(), 0);
        // O_NOCTTY keeps the slave from becoming the test's controlling terminal. The mode belongs
        // to the pair, so it holds while the master stays open.
        zjx::unique_fd slave(::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_GE(slave.get(), 0) << pty.slave_path;
        EXPECT_EQ(is_raw(slave.get()), raw);
    }
}

} // namespace
