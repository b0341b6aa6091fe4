// The AT layer of the client library on a real pty pair with the scripted modem: answers of
// every command kind, lines outside a command, the device going away, close and re-open,
// serialised senders, the handshake's time-outs, secrets kept out of the log, and the small
// exported helpers.
#include "atc_channel.h"

#include "modem_sim.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What the channel reports back through its callbacks.
struct ChannelReports {
    std::mutex mutex;
    std::condition_variable changed;
    int unsolicited = 0;
    int timeouts = 0;
    std::vector<int> closedIds;
    int sendFromReader = 1;      // result of a command sent inside the reader-closed callback
    int handshakeFromReader = 1; // same for the handshake

    static ChannelReports& get()
    {
        static ChannelReports reports;
        return reports;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        unsolicited = 0;
        timeouts = 0;
        closedIds.clear();
        sendFromReader = 1;
        handshakeFromReader = 1;
    }
    static void onUnsolicited(const char*, const char*, int)
    {
        std::lock_guard<std::mutex> lock(get().mutex);
        get().unsolicited++;
    }
    static void onTimeout(int)
    {
        std::lock_guard<std::mutex> lock(get().mutex);
        get().timeouts++;
    }
    static void onReaderClosed(int id)
    {
        int sent = at_send_command("AT", nullptr);
        int handshake = at_handshake();
        {
            std::lock_guard<std::mutex> lock(get().mutex);
            get().sendFromReader = sent;
            get().handshakeFromReader = handshake;
            get().closedIds.push_back(id);
        }
        get().changed.notify_all();
    }
    bool waitClosed(int timeout_ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(
            lock, std::chrono::milliseconds(timeout_ms), [&] { return !closedIds.empty(); });
    }
};

std::vector<std::string> linesOf(const AtCmdResult* result)
{
    std::vector<std::string> lines;
    for (const AtResultLine* line = result->p_intermediates; line != nullptr; line = line->p_next) {
        lines.emplace_back(line->line);
    }
    return lines;
}

class AtcChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChannelReports::get().reset();
        ASSERT_EQ(0, modem.start());
        ASSERT_EQ(0,
            at_open(modem.takeDlcFd(), &ChannelReports::onUnsolicited, &ChannelReports::onTimeout,
                &ChannelReports::onReaderClosed));
    }
    void TearDown() override
    {
        at_close();
        EXPECT_TRUE(atc_wait_readers_ended(5000)) << "a reader thread outlived its channel";
        std::lock_guard<std::mutex> lock(ChannelReports::get().mutex);
        EXPECT_EQ(0, ChannelReports::get().unsolicited)
            << "the unsolicited handler is never called";
    }
    ModemSim modem;
};

using Sender = std::function<int(AtCmdResult**)>;

struct AnswerCase {
    const char* name;
    Sender send;
    const char* command;
    std::vector<ModemStep> steps;
    int result;
    int success;
    std::vector<std::string> lines;
    const char* finalResponse;
};

TEST_F(AtcChannelTest, AnswersOfEveryCommandKind)
{
    using S = ModemStep;
    auto plain
        = [](const char* c) { return [c](AtCmdResult** r) { return at_send_command(c, r); }; };
    auto single = [](const char* c, const char* p) {
        return [c, p](AtCmdResult** r) { return at_send_command_singleline(c, p, r); };
    };
    auto numeric = [](const char* c) {
        return [c](AtCmdResult** r) { return at_send_command_numeric(c, r); };
    };
    auto multi = [](const char* c, const char* p) {
        return [c, p](AtCmdResult** r) { return at_send_command_multiline(c, p, r); };
    };
    const AnswerCase cases[] = {
        {"lines then OK", plain("ATI"), "ATI", {S::line("Maker"), S::line("Model"), S::line("OK")},
            0, 1, {"Maker", "Model"}, "OK"},
        {"every line counts, whatever the prefix", single("AT+CSQ?", "+CSQ:"), "AT+CSQ?",
            {S::line("+CREG: 1"), S::line("+CSQ: 2,99"), S::line("OK")}, 0, 1,
            {"+CREG: 1", "+CSQ: 2,99"}, "OK"},
        {"singleline OK alone", single("AT+CGATT?", nullptr), "AT+CGATT?", {S::line("OK")},
            AT_ERROR_INVALID_RESPONSE, -1, {}, nullptr},
        {"numeric", numeric("AT+CGSN"), "AT+CGSN", {S::line("354"), S::line("OK")}, 0, 1, {"354"},
            "OK"},
        {"numeric OK alone", numeric("AT+CGMR"), "AT+CGMR", {S::line("OK")},
            AT_ERROR_INVALID_RESPONSE, -1, {}, nullptr},
        {"multiline keeps foreign lines", multi("AT+CPBR=1,2", "+CPBR:"), "AT+CPBR",
            {S::line("+CPBR: 1"), S::line("junk"), S::line("+CPBR: 2"), S::line("OK")}, 0, 1,
            {"+CPBR: 1", "junk", "+CPBR: 2"}, "OK"},
        {"singleline error is an answer", single("AT+CFUN?", nullptr), "AT+CFUN?",
            {S::line("ERROR")}, 0, 0, {}, "ERROR"},
        {"NO CARRIER ends any command", plain("AT+CGDATA=?"), "AT+CGDATA", {S::line("NO CARRIER")},
            0, 0, {}, "NO CARRIER"},
        {"CONNECT succeeds", plain("ATD*99#"), "ATD", {S::line("CONNECT 115200")}, 0, 1, {},
            "CONNECT 115200"},
        {"ABORTED", plain("AT+COPS=?"), "AT+COPS", {S::line("ABORTED")}, 0, 0, {}, "ABORTED"},
        {"NUL inside a line is a blank", plain("AT+NUL"), "AT+NUL",
            {S::raw(std::string("+X: a\0b\r\n", 9)), S::line("OK")}, 0, 1, {"+X: a b"}, "OK"},
        {"garbage bytes are just a line", plain("AT+GARBAGE"), "AT+GARBAGE",
            {S::raw("\x01\x7f\xff\xfe#%s%n\x1b[2J\r\n"), S::line("OK")}, 0, 1,
            {"\x01\x7f\xff\xfe#%s%n\x1b[2J"}, "OK"},
        {"over-long line: its tail remains", plain("AT+LONG"), "AT+LONG",
            {S::raw(std::string(9000, 'A') + "\r\n"), S::line("OK")}, 0, 1, {std::string(808, 'A')},
            "OK"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        modem.on(c.command, c.steps, 1);
        AtCmdResult* result = reinterpret_cast<AtCmdResult*>(1);
        EXPECT_EQ(c.result, c.send(&result));
        if (c.result != 0) {
            EXPECT_EQ(nullptr, result);
            continue;
        }
        ASSERT_NE(nullptr, result);
        EXPECT_EQ(c.success, result->success);
        EXPECT_EQ(c.lines, linesOf(result));
        EXPECT_STREQ(c.finalResponse, result->finalResponse);
        at_response_free(result);
    }
}

TEST_F(AtcChannelTest, CmeErrorNumberOfAnAnswer)
{
    modem.on("AT+CLCK", {ModemStep::line("+CME ERROR: 16")});
    AtCmdResult* result = nullptr;
    ASSERT_EQ(0, at_send_command("AT+CLCK=\"SC\",2", &result));
    EXPECT_EQ(0, result->success);
    EXPECT_EQ(16, at_get_cme_error(result));
    at_response_free(result);
    ASSERT_EQ(0, at_send_command("AT", &result));
    EXPECT_EQ(0, at_get_cme_error(result));
    at_response_free(result);
}

TEST_F(AtcChannelTest, LineOutsideACommandIsDropped)
{
    zjx::testing::LogCapture log;
    modem.send("RING\r\n");
    ASSERT_TRUE(log.wait_for("no command waits, line dropped"));
    AtCmdResult* result = nullptr;
    ASSERT_EQ(0, at_send_command("AT", &result));
    EXPECT_TRUE(linesOf(result).empty());
    EXPECT_STREQ("OK", result->finalResponse);
    at_response_free(result);
}

TEST_F(AtcChannelTest, DeviceGoingAwayEndsTheWaitingCommand)
{
    zjx::testing::LogCapture log;
    modem.on("AT+CFUN=0", {ModemStep::hangup()});
    AtCmdResult* result = reinterpret_cast<AtCmdResult*>(1);
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, at_send_command("AT+CFUN=0", &result));
    EXPECT_EQ(nullptr, result);
    EXPECT_TRUE(log.contains("ERROR -3"));
    ASSERT_TRUE(ChannelReports::get().waitClosed());
    {
        std::lock_guard<std::mutex> lock(ChannelReports::get().mutex);
        EXPECT_EQ(std::vector<int>{0}, ChannelReports::get().closedIds);
        EXPECT_EQ(AT_ERROR_INVALID_THREAD, ChannelReports::get().sendFromReader);
        EXPECT_EQ(AT_ERROR_INVALID_THREAD, ChannelReports::get().handshakeFromReader);
    }
    EXPECT_TRUE(log.contains("readerLoop: readline (NULL)\n"));
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, at_send_command("AT", nullptr));
}

TEST_F(AtcChannelTest, CloseWakesAWaitingCommandWithoutReportingBack)
{
    modem.on("AT+SLOW", {});
    auto waiting
        = std::async(std::launch::async, [] { return at_send_command("AT+SLOW", nullptr); });
    ASSERT_TRUE(modem.waitForCommands(1, 5000));
    at_close();
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, waiting.get());
    EXPECT_TRUE(atc_wait_readers_ended(5000));
    std::lock_guard<std::mutex> lock(ChannelReports::get().mutex);
    EXPECT_TRUE(ChannelReports::get().closedIds.empty());
    EXPECT_EQ(0, ChannelReports::get().timeouts);
}

TEST_F(AtcChannelTest, ClosedChannelRefusesEveryCommand)
{
    at_close();
    at_close(); // twice is harmless
    AtCmdResult* result = nullptr;
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, at_send_command("AT", &result));
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, at_send_command_singleline("AT+CSQ?", "+CSQ:", &result));
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, at_send_command_numeric("AT+CGSN", &result));
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, at_send_command_multiline("AT+CPBR", "+CPBR:", &result));
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, at_handshake());
    EXPECT_EQ(nullptr, result);
    EXPECT_TRUE(modem.commands().empty());
}

TEST_F(AtcChannelTest, ReopenSetsUpAFreshChannel)
{
    ModemSim second;
    second.on("ATI", {ModemStep::line("second modem"), ModemStep::line("OK")});
    ASSERT_EQ(0, second.start());
    // Open while open: the earlier channel is closed first, its reader ends.
    ASSERT_EQ(0, at_open(second.takeDlcFd(), nullptr, nullptr, nullptr));
    AtCmdResult* result = nullptr;
    ASSERT_EQ(0, at_send_command("ATI", &result));
    EXPECT_EQ(std::vector<std::string>{"second modem"}, linesOf(result));
    at_response_free(result);
    EXPECT_TRUE(modem.commands().empty());
    at_close();
    EXPECT_TRUE(atc_wait_readers_ended(5000));
    EXPECT_EQ(-1, at_open(-1, nullptr, nullptr, nullptr));
}

TEST_F(AtcChannelTest, SendersAreSerialised)
{
    modem.on("AT+SLOW", {});
    auto first = std::async(std::launch::async, [] { return at_send_command("AT+SLOW", nullptr); });
    ASSERT_TRUE(modem.waitForCommands(1, 5000));
    auto second
        = std::async(std::launch::async, [] { return at_send_command("AT+FAST", nullptr); });
    // The second command is not written while the first one waits.
    EXPECT_FALSE(modem.waitForCommands(2, 200));
    modem.send("OK\r\n");
    ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(0, first.get());
    ASSERT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(0, second.get());
    EXPECT_EQ((std::vector<std::string>{"AT+SLOW", "AT+FAST"}), modem.commands());
}

TEST_F(AtcChannelTest, HandshakeRetriesAfterTimeouts)
{
    modem.on("ATE0Q0V1", {}, 2);
    EXPECT_EQ(0, at_handshake());
    EXPECT_EQ(3u, modem.commands().size());
    std::lock_guard<std::mutex> lock(ChannelReports::get().mutex);
    EXPECT_EQ(0, ChannelReports::get().timeouts);
}

TEST_F(AtcChannelTest, HandshakeThatNeverSucceedsTimesOutAndKeepsTheChannel)
{
    modem.on("ATE0Q0V1", {});
    // The eight 250 ms time-outs pass in protocol time, 5 times faster than real time.
    zjx::testing::FastClock fast(5);
    EXPECT_EQ(AT_ERROR_TIMEOUT, at_handshake());
    EXPECT_EQ(8u, modem.commands().size());
    EXPECT_EQ(0, at_send_command("AT", nullptr));
}

TEST_F(AtcChannelTest, LogLinesCarryTheirTagAndNoSecrets)
{
    zjx::testing::LogCapture log;
    // A modem with echo on sends the command back.
    modem.on("AT+CPIN=", {ModemStep::line("AT+CPIN=\"4711\""), ModemStep::line("OK")});
    modem.on("AT+CPWD=", {ModemStep::line("+CME ERROR: 16")});
    EXPECT_EQ(0, at_send_command("AT+CPIN=\"4711\"", nullptr));
    EXPECT_EQ(0, at_send_command("AT+CPWD=\"SC\",\"1111\",\"2222\"", nullptr));
    const std::regex tag("\nhardware/ril/libzjx-atc/atchannel:[0-9]+ (DEBUG|ERROR):");
    bool sawCommand = false;
    for (const zjx::testing::LogLine& line : log.taken()) {
        for (const char* secret : {"4711", "1111", "2222"}) {
            EXPECT_EQ(std::string::npos, line.message.find(secret)) << line.message;
        }
        EXPECT_EQ(ANDROID_LOG_ERROR, line.priority) << line.message;
        EXPECT_TRUE(std::regex_match(line.tag, tag)) << line.tag;
        sawCommand = sawCommand || line.message == "AT> AT+CPIN=\n";
    }
    EXPECT_TRUE(sawCommand);
}

TEST(AtcHelpersTest, ExtWritelineAndDump)
{
    zjx::testing::LogCapture log;
    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
    EXPECT_EQ(0, ext_writeline(ends[1], "ATZ"));
    char got[8] = {};
    EXPECT_EQ(4, read(ends[0], got, sizeof(got)));
    EXPECT_STREQ("ATZ\r", got);
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, ext_writeline(-1, "ATZ"));
    EXPECT_EQ(AT_ERROR_GENERIC, ext_writeline(ends[0], "ATZ")); // not writable
    EXPECT_EQ(AT_ERROR_GENERIC, ext_writeline(ends[1], nullptr));
    EXPECT_TRUE(log.contains("ATex> ATZ\n"));
    close(ends[0]);
    close(ends[1]);

    AT_DUMP("PREFIX", "AT+CSQ: 21,99", 6);
    AT_DUMP("PREFIX", "whole text", -1);
    AT_DUMP("PREFIX", nullptr, 4);
    bool sawPart = false, sawWhole = false;
    for (const zjx::testing::LogLine& line : log.taken()) {
        EXPECT_EQ(std::string::npos, line.message.find("PREFIX"));
        sawPart = sawPart || line.message == "AT+CSQ";
        sawWhole = sawWhole || line.message == "whole text";
    }
    EXPECT_TRUE(sawPart);
    EXPECT_TRUE(sawWhole);
}

} // namespace
