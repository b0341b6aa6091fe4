// The five-operation client interface end to end: the device is the slave side of a real pty
// pair on which the scripted modem answers; each command's whole answer arrives as text
// through the callback. Also the answers to bad input, a device that goes away, commands
// while closed, concurrent writers and the log.
#include "zjx_atc.h"

#include "atc_channel.h"
#include "zjx/testing/log_capture.h"
#include "modem_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Answer {
    int32_t success;
    std::optional<std::string> text;
};

// The answers the callback received, the texts released as the interface requires.
struct Answers {
    std::mutex mutex;
    std::vector<Answer> received;

    static Answers& get()
    {
        static Answers answers;
        return answers;
    }
    static void onAnswer(ZjxAtcResponse* answer)
    {
        std::lock_guard<std::mutex> lock(get().mutex);
        get().received.push_back({answer->success,
            answer->response ? std::optional<std::string>(answer->response) : std::nullopt});
        free(answer->response);
    }
    std::vector<Answer> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(received);
    }
};

// Sends one command; the answer the callback got for it.
Answer write(const char* command, int expectedResult)
{
    Answers::get().take();
    EXPECT_EQ(expectedResult, zjx_atc_write(command)) << command;
    std::vector<Answer> answers = Answers::get().take();
    EXPECT_EQ(1u, answers.size()) << command;
    return answers.empty() ? Answer{-1, std::nullopt} : answers[0];
}

// Before any open (the first test of this program): commands and the other operations.
TEST(ZjxAtcClosedTest, NothingOpenYet)
{
    const ZjxAtcInterface* table = zjx_atc_get_interface();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(&zjx_atc_open, table->open);
    EXPECT_EQ(&zjx_atc_close, table->close);
    EXPECT_EQ(&zjx_atc_write, table->write);
    EXPECT_EQ(&zjx_atc_read, table->read);
    EXPECT_EQ(&zjx_atc_set_rr_callback, table->set_rr_callback);

    EXPECT_EQ(0, zjx_atc_set_rr_callback(nullptr));
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, zjx_atc_write("AT")); // no callback: nothing to free
    EXPECT_EQ(1, zjx_atc_set_rr_callback(&Answers::onAnswer));
    Answer answer = write("AT", AT_ERROR_CHANNEL_CLOSED);
    EXPECT_EQ(0, answer.success);
    EXPECT_FALSE(answer.text.has_value());
    EXPECT_EQ(0, zjx_atc_read());
    zjx_atc_close();

    EXPECT_EQ(1, zjx_atc_open("/nonexistent/ttyXX"));
    EXPECT_EQ(1, zjx_atc_open(nullptr));
    EXPECT_FALSE(write("AT", AT_ERROR_CHANNEL_CLOSED).text.has_value());
}

class ZjxAtcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EXPECT_EQ(1, zjx_atc_set_rr_callback(&Answers::onAnswer));
        ASSERT_EQ(0, modem.start());
        slave = modem.takeDlcFd();
        path = modem.dlcPath();
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(0, zjx_atc_open(path.c_str()));
    }
    void TearDown() override
    {
        zjx_atc_close();
        EXPECT_TRUE(atc_wait_readers_ended(5000));
        close(slave);
    }
    ModemSim modem;
    int slave = -1;
    std::string path;
};

struct TextCase {
    const char* name;
    const char* command;
    std::vector<ModemStep> steps;
    int result;
    int32_t success;
    std::optional<std::string> text;
};

TEST_F(ZjxAtcTest, EachAnswerArrivesAsText)
{
    using S = ModemStep;
    const std::string garbage = "\x01\x7f\xff\xfe%s%n\x1b[2J";
    const TextCase cases[] = {
        {"query with an information line", "AT+CPIN?", {S::line("+CPIN: READY"), S::line("OK")}, 0,
            1, "+CPIN: READY\nOK"},
        {"query answered by OK alone", "AT+CGATT?", {S::line("OK")}, AT_ERROR_INVALID_RESPONSE, 0,
            std::nullopt},
        {"query answered by an error", "AT+CFUN?", {S::line("ERROR")}, 0, 0, "ERROR"},
        {"CME error", "AT+CLCK=\"SC\",2", {S::line("+CME ERROR: 10")}, 0, 0, "+CME ERROR: 10"},
        {"several lines in arrival order", "ATI",
            {S::line("Maker"), S::line("Model"), S::line("Rev 1"), S::line("OK")}, 0, 1,
            "Maker\nModel\nRev 1\nOK"},
        {"plain command", "AT+CMEE=1", {S::line("OK")}, 0, 1, "OK"},
        {"NUL byte becomes a blank", "AT+NUL",
            {S::raw(std::string("+X: a\0b\r\n", 9)), S::line("OK")}, 0, 1, "+X: a b\nOK"},
        {"garbage is text like any other", "AT+GARBAGE", {S::raw(garbage + "\r\n"), S::line("OK")},
            0, 1, garbage + "\nOK"},
        {"line beyond the buffer: only its tail", "AT+LONG",
            {S::raw(std::string(9000, 'A') + "\r\n"), S::line("OK")}, 0, 1,
            std::string(808, 'A') + "\nOK"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        modem.on(c.command, c.steps, 1);
        Answer answer = write(c.command, c.result);
        EXPECT_EQ(c.success, answer.success);
        EXPECT_EQ(c.text, answer.text);
    }
}

TEST_F(ZjxAtcTest, DataPromptIsALine)
{
    zjx::testing::LogCapture log;
    modem.on("AT+CMGS=5", {ModemStep::raw("\r\n> ")});
    auto waiting = std::async(std::launch::async, [] { return zjx_atc_write("AT+CMGS=5"); });
    // The prompt is a line of its own although no line break follows it.
    ASSERT_TRUE(log.wait_for("readerLoop: readline > \n"));
    modem.send("\r\nOK\r\n");
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(0, waiting.get());
    std::vector<Answer> answers = Answers::get().take();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(std::optional<std::string>("> \nOK"), answers[0].text);
}

TEST_F(ZjxAtcTest, ResponseSizeAndClientLog)
{
    zjx::testing::LogCapture log;
    modem.on("AT+CPIN?", {ModemStep::line("+CPIN: READY"), ModemStep::line("OK")});
    write("AT+CPIN?", 0);
    EXPECT_TRUE(log.contains("zjx_atc_write s_responsesize = 14"));
    EXPECT_TRUE(log.contains("zjx_atc_write response = +CPIN: READY\nOK"));
    bool sawStart = false;
    for (const zjx::testing::LogLine& line : log.taken()) {
        if (line.message == "zjx_atc_write START" || line.message == "at_send_command START") {
            EXPECT_EQ(ANDROID_LOG_DEBUG, line.priority);
            sawStart = true;
        }
    }
    EXPECT_TRUE(sawStart);
}

TEST_F(ZjxAtcTest, WithoutCallbackTheTextIsReleasedHere)
{
    EXPECT_EQ(0, zjx_atc_set_rr_callback(nullptr));
    modem.on("ATI", {ModemStep::line("Maker"), ModemStep::line("OK")});
    EXPECT_EQ(0, zjx_atc_write("ATI")); // the sanitizer build reports a leak otherwise
    EXPECT_EQ(1, zjx_atc_set_rr_callback(&Answers::onAnswer));
    EXPECT_TRUE(Answers::get().take().empty());
}

TEST_F(ZjxAtcTest, LineOutsideACommandIsDropped)
{
    zjx::testing::LogCapture log;
    modem.send("+CREG: 1\r\nRING\r\n");
    ASSERT_TRUE(zjx::testing::wait_until([&] {
        size_t seen = 0;
        for (const zjx::testing::LogLine& line : log.taken()) {
            seen += line.message.find("no command waits, line dropped") != std::string::npos;
        }
        return seen >= 2;
    }));
    EXPECT_EQ(std::optional<std::string>("OK"), write("AT", 0).text);
}

TEST_F(ZjxAtcTest, DeviceThatGoesAwayClosesTheChannel)
{
    modem.on("AT+CFUN=0", {ModemStep::hangup()});
    Answer answer = write("AT+CFUN=0", AT_ERROR_CHANNEL_CLOSED);
    EXPECT_EQ(0, answer.success);
    EXPECT_FALSE(answer.text.has_value());
    // The reader-closed callback closed the channel; its reader ended.
    EXPECT_TRUE(atc_wait_readers_ended(5000));
    write("AT", AT_ERROR_CHANNEL_CLOSED);

    // A closed channel is set up afresh by the next open.
    ModemSim second;
    ASSERT_EQ(0, second.start());
    int secondSlave = second.takeDlcFd();
    ASSERT_EQ(0, zjx_atc_open(second.dlcPath().c_str()));
    EXPECT_EQ(std::optional<std::string>("OK"), write("AT", 0).text);
    zjx_atc_close();
    EXPECT_TRUE(atc_wait_readers_ended(5000));
    close(secondSlave);
}

TEST_F(ZjxAtcTest, CommandsAfterCloseAndFailedReopen)
{
    zjx_atc_close();
    EXPECT_FALSE(write("AT", AT_ERROR_CHANNEL_CLOSED).text.has_value());
    EXPECT_EQ(1, zjx_atc_open("/nonexistent/ttyXX"));
    write("AT", AT_ERROR_CHANNEL_CLOSED);
    EXPECT_TRUE(modem.commands().empty());
}

TEST_F(ZjxAtcTest, FailedOpenLeavesTheOpenChannelAlone)
{
    EXPECT_EQ(1, zjx_atc_open("/nonexistent/ttyXX"));
    EXPECT_EQ(std::optional<std::string>("OK"), write("AT", 0).text);
}

TEST_F(ZjxAtcTest, WritersFromTwoThreadsTakeTurns)
{
    modem.on("AT+SLOW", {});
    auto first = std::async(std::launch::async, [] { return zjx_atc_write("AT+SLOW"); });
    ASSERT_TRUE(modem.waitForCommands(1, 5000));
    auto second = std::async(std::launch::async, [] { return zjx_atc_write("AT+CSQ?"); });
    EXPECT_FALSE(modem.waitForCommands(2, 200));
    modem.on("AT+CSQ?", {ModemStep::line("+CSQ: 21,99"), ModemStep::line("OK")});
    modem.send("OK\r\n");
    ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(5)));
    ASSERT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(0, first.get());
    EXPECT_EQ(0, second.get());
    std::vector<Answer> answers = Answers::get().take();
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(std::optional<std::string>("OK"), answers[0].text);
    EXPECT_EQ(std::optional<std::string>("+CSQ: 21,99\nOK"), answers[1].text);
}

TEST_F(ZjxAtcTest, SecretsNeverReachTheLog)
{
    zjx::testing::LogCapture log;
    modem.on("AT+CPIN=", {ModemStep::line("AT+CPIN=\"4711\""), ModemStep::line("OK")});
    modem.on("AT+CLCK=", {ModemStep::line("+CME ERROR: 16")});
    Answer answer = write("AT+CPIN=\"4711\"", 0);
    // The client gets the echo as it came; only the log is masked.
    EXPECT_EQ(std::optional<std::string>("AT+CPIN=\"4711\"\nOK"), answer.text);
    write("AT+CLCK=\"SC\",1,\"9876\"", 0);
    ASSERT_FALSE(log.taken().empty());
    for (const zjx::testing::LogLine& line : log.taken()) {
        EXPECT_EQ(std::string::npos, line.message.find("4711")) << line.message;
        EXPECT_EQ(std::string::npos, line.message.find("9876")) << line.message;
    }
    EXPECT_TRUE(log.contains("zjx_atc_write response = AT+CPIN=\nOK"));
}

} // namespace
