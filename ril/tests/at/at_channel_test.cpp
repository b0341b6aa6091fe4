// The AT channel on real pty pairs standing for modem DLCs, with the scripted modem: sorting of
// final, answer and unsolicited lines, error responses, the SMS prompt and indications, line
// framing (USSD, NUL bytes, over-long lines), one command at a time, closed channels, the
// handshake's time-outs, and the log never showing a PIN, PUK or password.
#include "at_channel.h"
#include "at_tok.h"
#include "channel_fixture.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Drives the AT channel's calls against a scripted modem and compares what the caller, the
// unsolicited handler and the log receive. Fixture tests get DLC 0 opened before and closed after
// them. They script the modem's answers first, then send from the test thread. Unsolicited lines
// and close notices collect in the shared ChannelEvents object and come from the reader thread, so
// a test waits for them before it compares. The tests at the end use no open channel: they check a
// plain pipe, the time-out table and refused DLC numbers.
constexpr int kDlcCount = 4;

// Copies the answer lines into strings, so the list stays valid after at_response_free(). A null
// result gives an empty list.
std::vector<std::string> resultLines(const AtCmdResult* result)
{
    std::vector<std::string> lines;
    for (AtResultLine* line = result ? result->p_intermediates : nullptr; line;
         line = line->p_next) {
        lines.push_back(line->line);
    }
    return lines;
}

// Gives the text of the lines recorded so far, in order of arrival. Call waitLines() first, or
// lines still on their way are absent from the list.
std::vector<std::string> unsolicitedTexts()
{
    std::vector<std::string> texts;
    for (const UnsolicitedLine& line : ChannelEvents::get().lines()) {
        texts.push_back(line.line);
    }
    return texts;
}

class AtChannelTest : public ::testing::Test {
protected:
    // Runs once for the suite. The channel storage set up here serves every fixture test, so state
    // on DLC 0 would carry over if a test left it open.
    static void SetUpTestSuite()
    {
        properties() = usePrivatePropertyDirectory();
        ASSERT_EQ(0, InitAtChannelsTlsData(kDlcCount));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(properties()); }
    // Setup assigns through this reference and teardown removes the same directory. The local
    // static is created on first use and lives until the program ends.
    static std::filesystem::path& properties()
    {
        static std::filesystem::path directory;
        return directory;
    }
    void SetUp() override
    {
        // Lines and close notices of the previous test are dropped before the new reader can
        // record its own.
        ChannelEvents::get().reset();
        ASSERT_TRUE(dlc.open());
    }
    // Also runs after tests in which the reader has already ended, so close() has to succeed on a
    // channel that is down.
    void TearDown() override { EXPECT_TRUE(dlc.close()); }

    SimulatedDlc dlc{0};
};

// A single-line command keeps the first line with its prefix, a multi-line command keeps every
// such line, and a numeric command keeps the first line that starts with a digit. Whatever is left
// over goes to the unsolicited handler, even if it looks like an answer: the second "+CSQ:" line
// and the lone "4" end up there.
TEST_F(AtChannelTest, SortsAnswerLinesFromUnsolicitedLines)
{
    dlc.modem.on("AT+CSQ", Steps{L("+CREG: 2"), L("+CSQ: 20,99"), L("+CSQ: 21,99"), L("OK")});
    dlc.modem.on("AT+CMGL", Steps{L("+CMGL: 1"), L("RING"), L("+CMGL: 2"), L("+CMGL: 3"), L("OK")});
    dlc.modem.on("AT+CGSN", Steps{L("+CRING: VOICE"), L("351234567890123"), L("4"), L("OK")});

    AtCmdResult* result = nullptr;
    ASSERT_EQ(0, at_send_command_singleline(0, "AT+CSQ", "+CSQ:", &result));
    EXPECT_EQ(1, result->success);
    EXPECT_STREQ("OK", result->finalResponse);
    EXPECT_EQ(std::vector<std::string>{"+CSQ: 20,99"}, resultLines(result));
    at_response_free(result);

    ASSERT_EQ(0, at_send_command_multiline(0, "AT+CMGL=4", "+CMGL:", &result));
    EXPECT_EQ((std::vector<std::string>{"+CMGL: 1", "+CMGL: 2", "+CMGL: 3"}), resultLines(result));
    at_response_free(result);

    ASSERT_EQ(0, at_send_command_numeric(0, "AT+CGSN", &result));
    EXPECT_EQ(std::vector<std::string>{"351234567890123"}, resultLines(result));
    at_response_free(result);

    // Of the eleven scripted lines, three are final responses and five belong to answers. The
    // other three kinds of leftovers are checked here in the order the modem sent them.
    ASSERT_TRUE(ChannelEvents::get().waitLines(5));
    EXPECT_EQ((std::vector<std::string>{"+CREG: 2", "+CSQ: 21,99", "RING", "+CRING: VOICE", "4"}),
        unsolicitedTexts());
    EXPECT_EQ(0, ChannelEvents::get().lines()[0].dlc);
    EXPECT_EQ("<none>", ChannelEvents::get().lines()[0].pdu);

    // The answer is handed back whole and parsed with the tokenizer.
    dlc.modem.on("AT+CREG?", Steps{L("+CREG: 2,1,\"00A3\",\"1F2B\""), L("OK")});
    ASSERT_EQ(0, at_send_command_singleline(0, "AT+CREG?", "+CREG:", &result));
    // The cursor walks through the line owned by the result, so the result may be freed only after
    // the last token is read.
    char* cursor = result->p_intermediates->line;
    int mode = 0, stat = 0, lac = 0;
    ASSERT_EQ(0, at_tok_start(&cursor));
    ASSERT_EQ(0, at_tok_nextint(&cursor, &mode));
    ASSERT_EQ(0, at_tok_nextint(&cursor, &stat));
    ASSERT_EQ(0, at_tok_nexthexint(&cursor, &lac));
    EXPECT_EQ(2, mode);
    EXPECT_EQ(1, stat);
    // The quoted text "00A3" is read as hexadecimal, which gives 163.
    EXPECT_EQ(0xA3, lac);
    at_response_free(result);
}

TEST_F(AtChannelTest, AnswerLineMissingIsAnInvalidResponse)
{
    dlc.modem.on("AT+CIMI", Steps{L("OK")});
    dlc.modem.on("AT+CSQ", Steps{L("OK")});
    dlc.modem.on("AT+CMGL", Steps{L("OK")});
    // The invalid pointer is never followed. It shows that a failing call itself sets the result
    // to null, so a caller's old pointer cannot survive and be freed again.
    AtCmdResult* result = reinterpret_cast<AtCmdResult*>(0x1);
    EXPECT_EQ(AT_ERROR_INVALID_RESPONSE, at_send_command_numeric(0, "AT+CIMI", &result));
    EXPECT_EQ(nullptr, result);
    result = reinterpret_cast<AtCmdResult*>(0x1);
    EXPECT_EQ(AT_ERROR_INVALID_RESPONSE, at_send_command_singleline(0, "AT+CSQ", "+CSQ:", &result));
    EXPECT_EQ(nullptr, result);
    // A multi-line answer may be empty.
    ASSERT_EQ(0, at_send_command_multiline(0, "AT+CMGL=4", "+CMGL:", &result));
    EXPECT_TRUE(resultLines(result).empty());
    at_response_free(result);
}

TEST_F(AtChannelTest, ErrorFinalResponsesAndTheirNumbers)
{
    // In both number fields, -1 means that the response carries no number of that kind. "+CME
    // ERROR: SIM" has the right prefix but text in place of digits, so it gives -1 too.
    struct Case {
        const char* answer;
        int cme;
        int cms;
    };
    const Case cases[] = {
        {"ERROR", -1, -1},
        {"+CME ERROR: 16", 16, -1},
        {"+CMS ERROR: 500", -1, 500},
        {"NO ANSWER", -1, -1},
        {"NO DIALTONE", -1, -1},
        {"ABORTED", -1, -1},
        {"+CME ERROR: SIM", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        dlc.modem.on("AT+CLCC", Steps{L(c.answer)}, 1);
        AtCmdResult* result = nullptr;
        // The call returns 0 although the modem refused the command: the return value tells
        // whether a final response arrived, and success tells what it said. Callers have to check
        // both.
        ASSERT_EQ(0, at_send_command(0, "AT+CLCC", &result));
        EXPECT_EQ(0, result->success);
        EXPECT_STREQ(c.answer, result->finalResponse);
        EXPECT_EQ(c.cme, at_get_cme_error(result));
        EXPECT_EQ(c.cms, at_get_cms_error(result));
        at_response_free(result);
    }
    dlc.modem.on("AT+CLCC", Steps{L("CONNECT 9600")}, 1);
    AtCmdResult* result = nullptr;
    ASSERT_EQ(0, at_send_command(0, "AT+CLCC", &result));
    EXPECT_EQ(1, result->success);
    // For a successful response the two getters differ: the CME one gives 0, the CMS one -2.
    EXPECT_EQ(0, at_get_cme_error(result));
    EXPECT_EQ(-2, at_get_cms_error(result));
    at_response_free(result);

    zjx::testing::LogCapture log;
    // Freeing null must do no more than log the message checked below.
    at_response_free(nullptr);
    EXPECT_TRUE(log.contains("at_response_free(): Wrong attempt to free AT response! Ignoring!"));
}

// "NO CARRIER" is a failing final response for a dial command and for entering data mode. For
// other commands, including the "=?" form of AT+CGDATA, it is an unsolicited line about some call,
// and the command goes on waiting for its OK.
TEST_F(AtChannelTest, NoCarrierEndsOnlyDialAndDataCommands)
{
    dlc.modem.on("AT+CGDATA=?", Steps{L("NO CARRIER"), L("+CGDATA: \"PPP\""), L("OK")});
    dlc.modem.on("ATD", Steps{L("NO CARRIER")});
    dlc.modem.on("AT+CGDATA=", Steps{L("NO CARRIER")});
    dlc.modem.on("AT+CHUP", Steps{L("NO CARRIER"), L("OK")});

    AtCmdResult* result = nullptr;
    ASSERT_EQ(0, at_send_command(0, "AT+CGDATA=?", &result));
    EXPECT_EQ(1, result->success);
    at_response_free(result);
    for (const char* command : {"ATD0123456789;", "AT+CGDATA=\"PPP\",1"}) {
        ASSERT_EQ(0, at_send_command(0, command, &result));
        EXPECT_EQ(0, result->success) << command;
        EXPECT_STREQ("NO CARRIER", result->finalResponse);
        at_response_free(result);
    }
    ASSERT_EQ(0, at_send_command(0, "AT+CHUP", &result));
    EXPECT_EQ(1, result->success);
    at_response_free(result);
    // The first two lines come from the "=?" query, the third from AT+CHUP. The "NO CARRIER" lines
    // that ended the dial and data commands were used up as final responses and must not appear
    // again.
    ASSERT_TRUE(ChannelEvents::get().waitLines(3));
    EXPECT_EQ((std::vector<std::string>{"NO CARRIER", "+CGDATA: \"PPP\"", "NO CARRIER"}),
        unsolicitedTexts());
}

TEST_F(AtChannelTest, SmsPduIsWrittenAfterThePrompt)
{
    // The modem holds back its answer until it has prompted for the PDU and received it.
    dlc.modem.on("AT+CMGS=", Steps{ModemStep::prompt(), L("+CMGS: 12"), L("OK")});
    // The PDU has 48 hex digits, or 24 octets. The 23 in AT+CMGS leaves out the first octet, 00,
    // which is the length of the service centre address.
    const char* pdu = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
    AtCmdResult* result = nullptr;
    ASSERT_EQ(0, at_send_command_sms(0, "AT+CMGS=23", pdu, "+CMGS:", &result));
    EXPECT_EQ(1, result->success);
    EXPECT_EQ(std::vector<std::string>{"+CMGS: 12"}, resultLines(result));
    at_response_free(result);
    // No wait is needed: the command returned after its final OK, which the modem sends after
    // taking the PDU.
    EXPECT_EQ(std::vector<std::string>{pdu}, dlc.modem.pdus());
}

TEST_F(AtChannelTest, SmsIndicationsCarryTheirPdu)
{
    // A short "+CMT:" line announces that the PDU is on the next line. The reader has to hold the
    // first line back and deliver both in one event.
    dlc.modem.send(
        "+CMT: "
        ",23\r\n07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07\r\n");
    dlc.modem.send("+CDS: 0791447758100650067B0D91447758100650\r\n");
    dlc.modem.send("+CBM: 88\r\n001000DD001133DAED46ABD56AB5186CD668341A8D46\r\n");
    // Five lines were sent but three events are expected, because "+CMT:" and "+CBM:" each take
    // the following line as their PDU.
    ASSERT_TRUE(ChannelEvents::get().waitLines(3));
    std::vector<UnsolicitedLine> lines = ChannelEvents::get().lines();
    EXPECT_EQ("+CMT: ,23", lines[0].line);
    EXPECT_EQ("07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07",
        lines[0].pdu);
    // Over 16 characters after the colon: the PDU is on the line itself.
    EXPECT_EQ("+CDS: 0791447758100650067B0D91447758100650", lines[1].line);
    // The text after the colon has 36 characters, so it is the PDU itself and the next line is
    // left alone.
    EXPECT_EQ("0791447758100650067B0D91447758100650", lines[1].pdu);
    EXPECT_EQ("+CBM: 88", lines[2].line);
    EXPECT_EQ("001000DD001133DAED46ABD56AB5186CD668341A8D46", lines[2].pdu);
}

// The string with the NUL is built with an explicit length of 20: 8 characters, the NUL, 9
// characters and the line end. Without the length, the string would stop at the NUL and the second
// line would never be sent.
TEST_F(AtChannelTest, LineFraming)
{
    // A USSD text with line breaks inside its quotes is one line.
    zjx::testing::LogCapture log;
    dlc.modem.send("+CUSD: 0,\"Balance:\r\n5.00 EUR\",15\r\n");
    // NUL bytes end lines.
    dlc.modem.send(std::string("+CREG: 1\0+CGREG: 5\r\n", 20));
    // A line longer than the read buffer is cut; the channel goes on working.
    dlc.modem.send(std::string(MAX_AT_RESPONSE + 808, 'A') + "\r\nRING\r\n");
    ASSERT_TRUE(ChannelEvents::get().waitLines(5));
    std::vector<std::string> texts = unsolicitedTexts();
    size_t ring = 0;
    // The test does not fix how many pieces the over-long line yields, so "RING" is searched for
    // instead of expected at a set index.
    while (ring < texts.size() && texts[ring] != "RING") {
        ring++;
    }
    ASSERT_LT(ring, texts.size());
    EXPECT_EQ("+CUSD: 0,\"Balance:\r\n5.00 EUR\",15", texts[0]);
    EXPECT_EQ("+CREG: 1", texts[1]);
    EXPECT_EQ("+CGREG: 5", texts[2]);
    for (const std::string& text : texts) {
        EXPECT_LE(text.size(), static_cast<size_t>(MAX_AT_RESPONSE));
    }
    EXPECT_TRUE(log.contains("ERROR: Input line exceeded buffer"));
    AtCmdResult* result = nullptr;
    // A plain command shows that the reader has found the line boundaries again after the
    // overflow.
    ASSERT_EQ(0, at_send_command(0, "AT", &result));
    EXPECT_EQ(1, result->success);
    at_response_free(result);
}

TEST_F(AtChannelTest, OverLongCommandIsRefusedUnwritten)
{
    // This command has exactly MAX_AT_COMMAND characters, since three of them are replaced by
    // three others. That length is still accepted, and one character more is refused.
    std::string longest(MAX_AT_COMMAND, 'A');
    longest.replace(0, 3, "AT+");
    std::string tooLong = longest + "B";
    EXPECT_EQ(AT_ERROR_GENERIC, at_send_command(0, tooLong.c_str(), nullptr));
    EXPECT_EQ(AT_ERROR_GENERIC, at_send_command(0, nullptr, nullptr));
    EXPECT_EQ(0, at_send_command(0, longest.c_str(), nullptr));
    ASSERT_TRUE(dlc.modem.waitForCommands(1, 1000));
    // The modem saw a single command, so neither the over-long nor the null one was written, not
    // even in part.
    EXPECT_EQ(std::vector<std::string>{longest}, dlc.modem.commands());
}

TEST_F(AtChannelTest, NoRespReturnsAtOnce)
{
    dlc.modem.on("AT+XSIMSTATE", Steps{ModemStep::pause(100), L("OK")});
    AtCmdResult* result = nullptr;
    ASSERT_EQ(0, at_send_command_no_resp(0, "AT+XSIMSTATE=1", &result));
    ASSERT_NE(nullptr, result);
    // Success here says only that the command was sent. The modem's OK follows 100 ms later and
    // could as well have been an error.
    EXPECT_EQ(1, result->success);
    EXPECT_EQ(nullptr, result->p_intermediates);
    at_response_free(result);
    // Its late final response has no command to end.
    ASSERT_TRUE(ChannelEvents::get().waitLines(1));
    EXPECT_EQ(std::vector<std::string>{"OK"}, unsolicitedTexts());
}

TEST_F(AtChannelTest, OneCommandAtATimePerDlc)
{
    // A second sender while a command waits is refused unwritten (its PIN kept out of the
    // log); the first command still gets its own answer.
    dlc.modem.on("AT+FIRST", Steps{ModemStep::pause(800), L("+FIRST: 1"), L("OK")});
    zjx::testing::LogCapture log;
    AtCmdResult* firstResult = nullptr;
    // Starts at a value other than 0, so the check after the join passes only if the call really
    // returned 0.
    int firstErr = 1;
    std::thread first(
        [&] { firstErr = at_send_command_singleline(0, "AT+FIRST", "+FIRST:", &firstResult); });
    // Once the modem has read the first command it is pending for the next 800 ms. Without this
    // wait the second sender might get in first.
    ASSERT_TRUE(dlc.modem.waitForCommands(1, 2000));
    AtCmdResult* secondResult = reinterpret_cast<AtCmdResult*>(0x1);
    EXPECT_EQ(AT_ERROR_COMMAND_PENDING, at_send_command(0, "AT+CPIN=\"73519\"", &secondResult));
    EXPECT_EQ(nullptr, secondResult);
    // The thread writes firstErr and firstResult, so neither may be read before the join.
    first.join();
    ASSERT_EQ(0, firstErr);
    EXPECT_EQ(std::vector<std::string>{"+FIRST: 1"}, resultLines(firstResult));
    at_response_free(firstResult);
    EXPECT_TRUE(log.contains("atchannel: cmd pending dlc[0] command[AT+CPIN=]"));
    EXPECT_FALSE(log.contains("73519"));
    // The channel is free again.
    EXPECT_EQ(0, at_send_command(0, "AT+SECOND", nullptr));
    // AT+CPIN is missing from the modem's list, which shows that the refused command never reached
    // the device.
    EXPECT_EQ((std::vector<std::string>{"AT+FIRST", "AT+SECOND"}), dlc.modem.commands());
}

// An unsolicited handler runs on the reader thread: it may not wait for its own channel.
std::atomic<int> s_sendFromReader{1};
// Both values are atomic because the reader thread stores them and the test thread loads them.
std::atomic<int> s_handshakeFromReader{1};
// Both results are stored before "done" is reported. That report ends the test's waitLines(), so
// the test cannot read them too early.
void sendFromReader(const char*, const char*, int dlc)
{
    s_sendFromReader = at_send_command(dlc, "AT", nullptr);
    s_handshakeFromReader = at_handshake(dlc);
    ChannelEvents::onUnsolicited("done", nullptr, dlc);
}

TEST_F(AtChannelTest, ReaderThreadMayNotSendOnItsOwnDlc)
{
    SimulatedDlc own(1);
    ASSERT_EQ(0, own.modem.start());
    // The close handler is set before at_open() starts the reader, so even a reader that ends at
    // once is reported.
    at_set_on_reader_closed(1, &ChannelEvents::onReaderClosed);
    // The channel is opened by hand on DLC 1 so that sendFromReader can be its unsolicited
    // handler.
    ASSERT_EQ(0, at_open(1, own.modem.takeDlcFd(), sendFromReader));
    zjx::testing::LogCapture log;
    own.modem.send("RING\r\n");
    ASSERT_TRUE(ChannelEvents::get().waitLines(1));
    EXPECT_EQ(AT_ERROR_INVALID_THREAD, s_sendFromReader.load());
    EXPECT_EQ(AT_ERROR_INVALID_THREAD, s_handshakeFromReader.load());
    EXPECT_TRUE(
        log.contains("dlc[1] atchannel: at_send_command_full() end; AT_ERROR_INVALID_THREAD"));
    EXPECT_TRUE(own.close());
}

TEST_F(AtChannelTest, ModemThatDiesEndsThePendingCommand)
{
    dlc.modem.on(
        "AT+COPS=?", Steps{L("+COPS: (2,\"Net\")"), ModemStep::pause(50), ModemStep::hangup()});
    auto start = zjx::now();
    AtCmdResult* result = reinterpret_cast<AtCmdResult*>(0x1);
    // This command's own time-out is 180 s: the reader's end must release it at once.
    EXPECT_EQ(
        AT_ERROR_CHANNEL_CLOSED, at_send_command_multiline(0, "AT+COPS=?", "+COPS:", &result));
    // One "+COPS:" line had already arrived before the hang-up. A partial answer is dropped, not
    // handed to the caller.
    EXPECT_EQ(nullptr, result);
    EXPECT_LT(elapsedMs(start), 5000);
    ASSERT_TRUE(ChannelEvents::get().waitClosed(0));
    // The close is reported exactly once, for DLC 0.
    EXPECT_EQ(std::vector<int>{0}, ChannelEvents::get().closed());
    // A closed channel refuses without writing.
    EXPECT_EQ(AT_ERROR_CHANNEL_CLOSED, at_send_command(0, "AT", nullptr));
}

TEST_F(AtChannelTest, HandshakeRetriesWithShortTimeouts)
{
    // The first answer comes late (after the 250 ms time-out); the second try gets it.
    dlc.modem.on("ATE0Q0V1", Steps{ModemStep::pause(400), L("OK")}, 1);
    auto start = zjx::now();
    EXPECT_EQ(0, at_handshake(0));
    // Taking at least 250 ms shows that the first try really timed out before the handshake
    // succeeded.
    EXPECT_GE(elapsedMs(start), 250);
    EXPECT_TRUE(dlc.modem.waitForCommands(2, 1000));
    // Handshake time-outs are not counted towards the restart.
    uint8_t present = 9;
    // Both counters start at 9, so the zeros checked below must have been written by the call.
    uint16_t total = 9;
    ASSERT_EQ(0, at_get_timeout_counts(0, &present, &total));
    EXPECT_EQ(0, present);
    EXPECT_EQ(0, total);
}

TEST_F(AtChannelTest, HandshakeWithSilentModemGivesUpAfterEightTries)
{
    dlc.modem.on("ATE0Q0V1", Steps{});
    // The eight 250 ms time-outs pass in protocol time, 5 times faster than real time.
    zjx::testing::FastClock fast(5);
    auto start = zjx::now();
    EXPECT_EQ(AT_ERROR_TIMEOUT, at_handshake(0));
    long took = elapsedMs(start);
    // Eight tries of 250 ms make 2000 ms. That is measured on the sped-up clock, so the test
    // itself waits only about 400 ms. The upper bound allows 3000 ms of delay.
    EXPECT_GE(took, 8 * 250);
    EXPECT_LT(took, 8 * 250 + 3000);
    ASSERT_TRUE(dlc.modem.waitForCommands(8, 1000));
    // waitForCommands() is satisfied once eight have come; this check shows that there was no
    // ninth.
    EXPECT_EQ(8u, dlc.modem.commands().size());
}

TEST_F(AtChannelTest, SecretsNeverReachTheLog)
{
    zjx::testing::LogCapture log;
    dlc.modem.on("AT+CPIN=", Steps{L("+CME ERROR: 16")});
    // A modem with echo still on repeats the command line.
    dlc.modem.on("AT+CPWD=", Steps{L("AT+CPWD=\"P2\",\"73519\",\"24680\""), L("OK")});
    // The same few secrets recur in all these commands, so three searches cover them. "73519" is
    // also found inside the longer PUK "73519846" and inside the hex digits of the AT+CSIM
    // command.
    const char* secretCommands[] = {
        "AT+CPIN=\"73519\"",
        "AT+CPIN2=\"73519\"",
        "AT+CPIN=\"73519846\",\"24680\"",
        "AT+CLCK=\"SC\",1,\"73519\"",
        "AT+CPWD=\"P2\",\"73519\",\"24680\"",
        "AT+CACM=\"73519\"",
        "AT+CAMM=\"0000FF\",\"73519\"",
        "AT+CPUC=\"EUR\",\"0.10\",\"73519\"",
        "AT+CLEAR_CCM=\"73519\"",
        "AT+CPBS=\"FD\",\"73519\"",
        "AT+CSIM=14,\"0020000108735190FFFFFFFF\"",
        "AT+XGAUTH=1,1,\"user\",\"73519\"",
    };
    for (const char* command : secretCommands) {
        AtCmdResult* result = nullptr;
        EXPECT_EQ(0, at_send_command(0, command, &result)) << command;
        if (result != nullptr) {
            at_response_free(result);
        }
    }
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // ext_writeline() takes a bare descriptor and logs under its own "ATex" tag, so its masking
    // needs a separate check.
    EXPECT_EQ(0, ext_writeline(sink, "AT+CPIN=\"24680\""));
    close(sink);
    EXPECT_EQ(-3, ext_writeline(-1, "AT"));
    // Goes through every captured message, not just the command lines, so a secret repeated in an
    // error or debug message is found as well.
    for (const zjx::testing::LogLine& line : log.taken()) {
        EXPECT_EQ(std::string::npos, line.message.find("73519")) << line.message;
        EXPECT_EQ(std::string::npos, line.message.find("24680")) << line.message;
        EXPECT_EQ(std::string::npos, line.message.find("user")) << line.message;
    }
    // These checks keep the searches above meaningful, because an empty log would pass them too.
    // Masked lines stay in the log up to the "=".
    EXPECT_TRUE(log.contains("AT[0]> AT+CPIN="));
    EXPECT_TRUE(log.contains("AT[0]> AT+CSIM="));
    EXPECT_TRUE(log.contains("ATex> AT+CPIN="));
    // The echoed line comes from the modem, so incoming lines have to be masked like outgoing
    // ones.
    EXPECT_TRUE(log.contains("AT[0]< AT+CPWD="));
    // Other commands are logged whole.
    EXPECT_EQ(0, at_send_command(0, "AT+CMEE=1", nullptr));
    EXPECT_TRUE(log.contains("AT[0]> AT+CMEE=1"));
    EXPECT_TRUE(log.contains("AT[0]< OK"));
}

TEST_F(AtChannelTest, WakeupStopsTheReader)
{
    zjx::testing::LogCapture log;
    // Valid numbers run from 0 to 3, so kDlcCount is the first one out of range.
    EXPECT_EQ(-1, wakeupReadLooperOnRecovery(kDlcCount));
    EXPECT_TRUE(log.contains(
        "dlc[4]: wakeupReadLooperOnRecovery: Invalid DLC no. Please check the input."));
    EXPECT_EQ(0, wakeupReadLooperOnRecovery(0));
    // The reader stops on its own thread. The last check relies on its end, so it has to wait for
    // the close notice.
    ASSERT_TRUE(ChannelEvents::get().waitClosed(0));
    EXPECT_TRUE(
        log.contains("dlc[0] atchannel: readline(). Control fd is set. exiting from reader loop"));
    // The pipe is gone with the reader.
    EXPECT_EQ(-1, wakeupReadLooperOnRecovery(0));
}

TEST(AtChannelWrite, ExtWritelineEndsWithCarriageReturn)
{
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    EXPECT_EQ(0, ext_writeline(ends[1], "AT+CGMR"));
    char got[32] = {};
    // "AT+CGMR" has 7 characters and the carriage return makes 8; no line feed follows. One byte
    // of the zeroed buffer is kept free, so the text stays terminated for the comparison.
    EXPECT_EQ(8, read(ends[0], got, sizeof(got) - 1));
    EXPECT_STREQ("AT+CGMR\r", got);
    close(ends[0]);
    EXPECT_EQ(-1, ext_writeline(ends[1], nullptr));
    close(ends[1]);
}

// The time-out, in milliseconds, comes from searching the command's text. "AT+CSQ" matches no rule
// and gets the default 5000, while "AT+CSQ?" gets 6000 for its question mark. A new rule has to be
// placed with care, since it can take over commands that a later rule handled before.
TEST(AtChannelTimeouts, ChosenFromTheCommandText)
{
    const std::pair<const char*, int> cases[] = {
        {"AT+COPS=0", 180000},
        {"AT+CPWD=\"SC\"", 180000},
        {"AT+CPBS?", 180000},
        {"AT+CPMS=\"SM\"", 180000},
        {"AT+CGACT=1,1", 160000},
        {"AT+CGDATA=\"M-RAW_IP\",1", 80000},
        {"AT+CGCMOD=1", 80000},
        {"AT+XRAT=1", 60000},
        {"AT+CUSD=1,\"*100#\"", 60000},
        {"AT+CNMA", 60000},
        {"AT+CFUN=1", 40000},
        {"AT+CLCK=\"SC\",2", 40000},
        {"AT+CHLD=1", 40000},
        {"AT+VTS=1", 10000},
        {"ATD123;", 10000},
        {"AT+CREG=2", 20000},
        {"AT+CPIN?", 80000},
        {"AT+CRSM=176,28423", 80000},
        {"AT+CACM?", 80000},
        {"AT+CSQ?", 6000},
        {"AT+SATR=1", 6000},
        {"AT+CSQ", 5000},
        {"AT", 5000},
        {nullptr, 5000},
        // A rule's text may occur anywhere; earlier rules win over the "?" rule.
        {"AT+CPIN2=\"1234\"", 80000},
        {"AT+CREG?", 20000},
    };
    for (const auto& [command, milliseconds] : cases) {
        EXPECT_EQ(milliseconds, commandTimeoutFor(command)) << (command ? command : "(null)");
    }
}

// Setup and open report a bad count or number as -1, while sending reports AT_ERROR_GENERIC. The
// null handler and null outputs passed here show that the number is refused before they are
// needed.
TEST(AtChannelSetup, InvalidDlcIsRefused)
{
    EXPECT_EQ(-1, InitAtChannelsTlsData(0));
    EXPECT_EQ(-1, at_open(-1, 0, nullptr));
    EXPECT_EQ(AT_ERROR_GENERIC, at_send_command(99, "AT", nullptr));
    EXPECT_EQ(-1, at_get_timeout_counts(99, nullptr, nullptr));
}

} // namespace
