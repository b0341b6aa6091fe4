// The line reader on a pipe filled beforehand (so every read is deterministic): line breaks,
// the data prompt, NUL bytes, lines that span reads, over-long lines; and its ends: end of
// input, a device that went away (pty whose master closed), the channel's stop word.
#include "atc_line_reader.h"

#include "modem_sim.h"
#include "zjx/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

std::vector<std::string> readAll(const std::string& bytes, AtcLineReader* reader)
{
    int ends[2];
    EXPECT_EQ(0, pipe2(ends, O_CLOEXEC));
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), write(ends[1], bytes.data(), bytes.size()));
    close(ends[1]);
    std::vector<std::string> lines;
    while (char* line = reader->readLine(ends[0], -1)) {
        lines.emplace_back(line);
    }
    close(ends[0]);
    return lines;
}

TEST(AtcLineReaderTest, SplitsTheDeviceDataIntoLines)
{
    const std::string a808(808, 'A');
    const std::string b100(100, 'B');
    const std::string c8150(8150, 'C');
    const std::string d8191(8191, 'D');
    const LineCase cases[] = {
        {"CR, LF and both", "\r\nOK\r\n+CSQ: 1\n\rA\rB\n", {"OK", "+CSQ: 1", "A", "B"}},
        {"prompt alone", "> ", {"> "}},
        {"prompt after a line", "+CMGS\r\n> ", {"+CMGS", "> "}},
        {"prompt with text is a line", "> text\r\n", {"> text"}},
        {"NUL inside is a blank, trailing NULs go", std::string("\0a\0b\r\n\0\0", 8), {" a b"}},
        {"NUL-only data", std::string("\0\0\0", 3), {}},
        {"unterminated tail at the end", "OK\r\nhalf", {"OK"}},
        {"over-long line dropped, its tail kept", std::string(9000, 'A') + "\r\nOK\r\n",
            {a808, "OK"}},
        {"exactly a full buffer without break", std::string(8192, 'E') + "\r\nOK\r\n", {"OK"}},
        {"longest line that fits", d8191 + "\r\n", {d8191}},
        {"line across two reads", b100 + "\r\n" + c8150 + "\r\nOK\r\n", {b100, c8150, "OK"}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = std::make_unique<AtcLineReader>();
        EXPECT_EQ(c.lines, readAll(c.bytes, reader.get()));
    }
}

TEST(AtcLineReaderTest, ReportsOverflowAndNulBytes)
{
    zjx::testing::LogCapture log;
    auto reader = std::make_unique<AtcLineReader>();
    readAll(std::string(9000, 'A') + std::string("x\0y\r\n", 5), reader.get());
    EXPECT_TRUE(log.contains("ERROR: Input line exceeded buffer\n"));
    EXPECT_TRUE(log.contains("readline, atchannel: NULL found. Replaced to SpaceBar"));
    EXPECT_TRUE(log.contains("readline, atchannel: EOF reached"));
    EXPECT_EQ(9005u, reader->bytesRead());
}

TEST(AtcLineReaderTest, EndsWhenTheDeviceGoesAway)
{
    zjx::testing::LogCapture log;
    ModemSim modem;
    ASSERT_EQ(0, modem.start());
    int slave = modem.takeDlcFd();
    modem.hangup();
    auto reader = std::make_unique<AtcLineReader>();
    EXPECT_EQ(nullptr, reader->readLine(slave, -1));
    EXPECT_TRUE(log.contains("readline, atchannel: read error")
        || log.contains("readline, atchannel: EOF reached"));
    close(slave);
}

TEST(AtcLineReaderTest, StopWordEndsAWaitingRead)
{
    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    int stop = eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(stop, 0);
    uint64_t one = 1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof(one)), write(stop, &one, sizeof(one)));
    auto reader = std::make_unique<AtcLineReader>();
    // No data and the writer still open: only the stop word can end this read.
    EXPECT_EQ(nullptr, reader->readLine(ends[0], stop));
    for (int fd : {ends[0], ends[1], stop}) {
        close(fd);
    }
}

} // namespace
