// The network requests against a scripted modem on a pty: the commands each request sends, its
// one completion (error code and answer layout), the network error reports (1043), and the
// de-register / apply / re-register frame of the preferred network type and band settings.
#include "channel_fixture.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"

#include "at_channel.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_network.h"
#include "ril_recovery.h"
#include "ril_request_table.h"
#include "ril_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Holds one call of the completion callback. At most one of bytes and texts is filled: bytes when
// no decoder is set, texts when one is, neither when the response was null. The length is kept as
// the handler gave it, which is not a byte count for every request.
struct Completion {
    RIL_Token token;
    RIL_Errno error;
    size_t length;
    std::vector<unsigned char> bytes;
    Texts texts; // what the decoder read while the answer was alive
};

struct Unsolicited {
    int code;
    std::vector<unsigned char> bytes;
};

// The RIL callbacks are plain function pointers without a context argument, so what they record
// must be reachable without the fixture object. The lists therefore outlive a test, and SetUp has
// to empty them.
std::vector<Completion>& completions()
{
    static std::vector<Completion> list;
    return list;
}
std::vector<Unsolicited>& unsolicited()
{
    static std::vector<Unsolicited> list;
    return list;
}
// Reads the answer's texts during the completion call (they are released afterwards).
std::function<Texts(void*, size_t)>& decoder()
{
    // An empty function means that onComplete copies raw bytes. Several tests install lambdas that
    // capture their locals by reference, so the decoder must be reset between tests; SetUp and
    // TearDown both do so.
    static std::function<Texts(void*, size_t)> decode;
    return decode;
}

// Keeps a null pointer apart from an empty string, so that a test can tell a missing text from one
// that is present but empty.
std::string textOrNull(const char* text) { return text != nullptr ? text : "<null>"; }

// Reads the response as an array of string pointers whose length is in bytes: with 8-byte
// pointers, a length of 24 gives 3 texts. A length of 0 reads nothing.
Texts decodeStrings(void* response, size_t length)
{
    Texts texts;
    for (size_t i = 0; i < length / sizeof(char*); i++) {
        texts.push_back(textOrNull(static_cast<char**>(response)[i]));
    }
    return texts;
}

void onComplete(RIL_Token t, RIL_Errno e, void* response, size_t length)
{
    Completion c{t, e, length, {}, {}};
    if (response != nullptr) {
        auto* bytes = static_cast<unsigned char*>(response);
        // Without a decoder the length must be a true byte count, since that many bytes are
        // copied. Request 211 answers with an entry count instead, so its test has to set a
        // decoder.
        if (!decoder()) {
            c.bytes.assign(bytes, bytes + length);
        } else {
            c.texts = decoder()(response, length);
        }
    }
    // Appends rather than replaces, so that run() can notice a request that completes twice.
    completions().push_back(c);
}

void onUnsol(int code, const void* data, size_t length)
{
    auto* bytes = static_cast<const unsigned char*>(data);
    // The data is copied during the call, so the record does not depend on how long the sender
    // keeps its buffer. Null data is recorded as an empty vector.
    unsolicited().push_back({code,
        bytes != nullptr ? std::vector<unsigned char>(bytes, bytes + length)
                         : std::vector<unsigned char>{}});
}

// Has static lifetime because setRilEnv() is given its address. The third callback is left null.
const RIL_Env kEnv = {onComplete, onUnsol, nullptr};

// The index counts ints, not bytes. memcpy avoids reading an int through a byte pointer that may
// be misaligned. The range is not checked, so bytes must hold at least (index + 1) * sizeof(int).
int intAt(const std::vector<unsigned char>& bytes, size_t index)
{
    int value = 0;
    memcpy(&value, bytes.data() + index * sizeof(int), sizeof(int));
    return value;
}

class NetworkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        properties() = usePrivatePropertyDirectory();
        ASSERT_EQ(0, InitAtChannelsTlsData(2));
        ASSERT_EQ(0, InitTlsDlcHandlerData(kTestHandlerRecords));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(properties()); }
    // Static because the suite hooks are static: the directory is created once for the suite, and
    // the tests that set a property share it until TearDownTestSuite removes it.
    static std::filesystem::path& properties()
    {
        static std::filesystem::path directory;
        return directory;
    }
    void SetUp() override
    {
        // The recorders are emptied and the callbacks installed before the channel opens, so a
        // report made during opening finds its callback and does not mix with records of the
        // previous test.
        ChannelEvents::get().reset();
        completions().clear();
        unsolicited().clear();
        decoder() = nullptr;
        setRilEnv(&kEnv);
        ASSERT_TRUE(dlc.open());
    }
    void TearDown() override
    {
        // The channel closes while the callbacks are still installed; with the environment reset
        // first, a report made during closing would have no callback to go to.
        EXPECT_TRUE(dlc.close());
        setRilEnv(nullptr);
        decoder() = nullptr;
    }

    // Runs a request's handler as its handler thread would and gives its only completion.
    Completion run(int request, void* data = nullptr, size_t datalen = 0)
    {
        // Clearing first makes the count below cover this request alone. The handler is called
        // directly on the test's thread, so it must have completed the request by the time it
        // returns.
        completions().clear();
        // The request number is used directly as the table index, without a range check.
        RequestHandler handler = s_DLCChannelsMapping[request].handler;
        EXPECT_NE(nullptr, handler) << "request " << request;
        if (handler == nullptr) {
            return {};
        }
        handler(dlc.dlc, data, datalen, &token);
        EXPECT_EQ(1u, completions().size()) << "request " << request;
        // EXPECT is used above because ASSERT does not compile in a function that returns a value.
        // Without a completion the caller gets a zeroed one, whose error reads as RIL_E_SUCCESS;
        // the failed EXPECT is then what marks the test.
        return completions().empty() ? Completion{} : completions().back();
    }
    // The list grows over the whole test, so tests that send several requests compare the last
    // entry, the tail after a remembered size, or the complete history.
    Texts commands() { return dlc.modem.commands(); }
    // The values reported as 1043, in order.
    std::vector<int> networkErrors()
    {
        std::vector<int> values;
        for (const Unsolicited& u : unsolicited()) {
            // Other reports, such as the network state change, are skipped. So is a 1043 whose
            // payload is not exactly one int, which then shows up as a missing value.
            if (u.code == RIL_UNSOL_ZJX_NETWORK_ERROR && u.bytes.size() == sizeof(int)) {
                values.push_back(intAt(u.bytes, 0));
            }
        }
        return values;
    }

    SimulatedDlc dlc{0};
    int token = 7;
};

TEST_F(NetworkTest, RegistrationStateReadsByCommaCount)
{
    struct Case {
        const char* line;
        Texts texts; // empty: the request fails
    };
    // Two commas mean that the line starts with the state; four mean that a leading mode comes
    // first and a technology last. Area and cell are hexadecimal and answered in decimal: 00C3
    // gives 195 and 1A2B gives 6699. The technology is translated, 4 to "9" and 3 to "2", and 8
    // has no translation. Missing or empty location fields become "-1", while a fifth comma fails
    // the request.
    const Case cases[] = {
        {"+CREG: 1,\"00C3\",\"1A2B\"", {"1", "195", "6699"}},
        {"+CREG: 2,1,\"00C3\",\"1A2B\",4", {"1", "195", "6699", "9"}},
        {"+CREG: 2,5,\"00C3\",\"1A2B\",3", {"5", "195", "6699", "2"}},
        {"+CREG: 1", {"1", "-1", "-1"}},
        {"+CREG: 2,5", {"5", "-1", "-1"}},
        {"+CREG: 2,1,,", {"1", "-1", "-1"}},
        {"+CREG: 2,1,\"00C3\",\"1A2B\",8", {}},
        {"+CREG: 2,1,\"00C3\",\"1A2B\",4,1", {}},
        {"+CREG: x", {}},
    };
    decoder() = decodeStrings;
    for (const Case& c : cases) {
        // The trailing 1 makes the script serve one command, so the next case gets its own line.
        // Scripts without a count stay in force.
        dlc.modem.on("AT+CREG?", Steps{L(c.line), L("OK")}, 1);
        Completion done = run(20);
        if (c.texts.empty()) {
            EXPECT_EQ(RIL_E_GENERIC_FAILURE, done.error) << c.line;
        } else {
            EXPECT_EQ(RIL_E_SUCCESS, done.error) << c.line;
            EXPECT_EQ(c.texts, done.texts) << c.line;
            EXPECT_EQ(c.texts.size() * sizeof(char*), done.length);
        }
    }
}

TEST_F(NetworkTest, RegistrationStateReportsACmeErrorBeforeFailing)
{
    zjx::testing::LogCapture log;
    // The completion carries just a generic failure, so the modem's own code 30 reaches the
    // framework through the separate 1043 report.
    dlc.modem.on("AT+CREG?", Steps{L("+CME ERROR: 30")});
    Completion done = run(20);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, done.error);
    EXPECT_EQ(std::vector<int>{30}, networkErrors());
    EXPECT_TRUE(
        log.contains("requestRegistrationState must never return an error when radio is on"));
}

TEST_F(NetworkTest, SignalStrengthAnswersTwoIntsAndTimesOutWithSeventeen)
{
    dlc.modem.on("AT+CSQ", Steps{L("+CSQ: 21,99"), L("OK")}, 1);
    Completion done = run(19);
    // ASSERT rather than EXPECT, because the reads below would run past the end of a shorter
    // answer. Eight bytes are two 4-byte ints.
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    ASSERT_EQ(8u, done.bytes.size());
    EXPECT_EQ(21, intAt(done.bytes, 0));
    EXPECT_EQ(99, intAt(done.bytes, 1));

    dlc.modem.on("AT+CSQ", Steps{}); // the modem stays silent
    // The command time-out passes in protocol time, 20 times faster than real time.
    zjx::testing::FastClock fast(20);
    done = run(19);
    // Silence has its own error code, distinct from the generic failure that a refused command
    // gives.
    EXPECT_EQ(RIL_E_AT_COMMAND_TIMEOUT, static_cast<int>(done.error));
}

TEST_F(NetworkTest, OperatorNeedsExactlyThreeLines)
{
    decoder() = decodeStrings;
    // Three pairs joined into one command line: each pair selects a name format (0, 1, 2) and then
    // reads the operator in it. The answer lines are thus told apart by their order, which is why
    // a missing one cannot be tolerated.
    const char* command = "AT+COPS=3,0;+COPS?;+COPS=3,1;+COPS?;+COPS=3,2;+COPS?";
    dlc.modem.on(command,
        Steps{L("+COPS: 0,0,\"Long Net\""), L("+COPS: 0,1"), L("+COPS: 0,2,\"26201\""), L("OK")},
        1);
    Completion done = run(22);
    // The second line has no name, yet the request succeeds and answers a null pointer in that
    // place. A line without a name is accepted; a missing line is not.
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((Texts{"Long Net", "<null>", "26201"}), done.texts);
    EXPECT_EQ(Texts{command}, commands());

    zjx::testing::LogCapture log;
    dlc.modem.on(command, Steps{L("+COPS: 0,0,\"Long Net\""), L("+COPS: 0,1,\"LN\""), L("OK")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(22).error);
    // The i in the message is the number of lines that did arrive, here two of three.
    EXPECT_TRUE(log.contains("requestOperator *** error 5, i: 2"));

    dlc.modem.on(command, Steps{L("+COPS: x"), L("+COPS: 0"), L("+COPS: 0"), L("OK")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(22).error);
    EXPECT_TRUE(log.contains("requestOperator *** error 2"));
}

TEST_F(NetworkTest, AvailableNetworksDropDuplicatesAndFallBackOnNames)
{
    decoder() = decodeStrings;
    // Five groups become four entries of five texts. The fourth group repeats 26201 with the same
    // state and last field as the first and is dropped, although its names differ. The fifth has
    // the same number but another state and last field, and stays. An empty long name takes the
    // short one ("Bee" twice); with both empty the number fills all three places. State 9 is
    // outside the known ones and becomes "unknown".
    dlc.modem.on("AT+COPS=?",
        Steps{L("+COPS: (2,\"Long A\",\"A\",\"26201\",2),(1,\"\",\"Bee\",\"26202\",0),"
                "(3,\"\",\"\",\"26203\",0),(2,\"Again\",\"A2\",\"26201\",2),"
                "(9,\"Other\",\"O\",\"26201\",0)"),
            L("OK")},
        1);
    Completion done = run(48);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((Texts{"Long A", "A", "26201", "current", "2",   //
                  "Bee", "Bee", "26202", "available", "0",     //
                  "26203", "26203", "26203", "forbidden", "0", //
                  "Other", "O", "26201", "unknown", "0"}),
        done.texts);
    EXPECT_EQ(20 * sizeof(char*), done.length);

    // No answer line: success without entries.
    dlc.modem.on("AT+COPS=?", Steps{L("OK")}, 1);
    done = run(48);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(0u, done.length);

    // Every group must be an operator group; an unclosed group fails too.
    for (const char* line : {"+COPS: (2,\"L\",\"S\",\"26201\",2),,(0,1,2,3,4),(0,1,2)",
             "+COPS: (2,\"L\",\"S\",\"26201\",2),(1,\"L\""}) {
        dlc.modem.on("AT+COPS=?", Steps{L(line), L("OK")}, 1);
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(48).error) << line;
    }
}

TEST_F(NetworkTest, SelectionModeAndAutomaticSelection)
{
    dlc.modem.on("AT+COPS?", Steps{L("+COPS: 1,2,\"26201\""), L("OK")}, 1);
    Completion done = run(45);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(1, intAt(done.bytes, 0));

    // Set to 1 beforehand so that the 0 read back below must come from the request. A property is
    // a file of the same name in the private directory, which lets the test read it as a stream.
    setProperty(properties(), "ril.reset_progress", "1");
    EXPECT_EQ(RIL_E_SUCCESS, run(46).error);
    // The first entry belongs to request 45. The automatic selection itself sends AT+COPS=0 and,
    // after its success, a plain AT.
    EXPECT_EQ((Texts{"AT+COPS?", "AT+COPS=0", "AT"}), commands());
    std::ifstream reset(properties() / "ril.reset_progress");
    std::string value;
    reset >> value;
    EXPECT_EQ("0", value);

    dlc.modem.on("AT+COPS=0", Steps{L("+CME ERROR: 30")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(46).error);
    EXPECT_EQ(std::vector<int>{30}, networkErrors());
    EXPECT_EQ("AT+COPS=0", commands().back()); // no "AT" after a failure
}

TEST_F(NetworkTest, ManualSelectionComposesItsCommandSafely)
{
    char empty[] = "";
    char numeric[] = "26201";
    // The quote would end the quoted argument early, and the modem would read the rest as further
    // commands. The request has to fail before anything is sent.
    char injected[] = "26201\";+CFUN=0;\"";
    ZjxNetworkSelectionManual automaticOperator = {2, empty};
    ZjxNetworkSelectionManual chosen = {2, numeric};
    ZjxNetworkSelectionManual hostile = {2, injected};
    EXPECT_EQ(RIL_E_SUCCESS, run(47, &automaticOperator, sizeof(automaticOperator)).error);
    EXPECT_EQ(RIL_E_SUCCESS, run(47, &chosen, sizeof(chosen)).error);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(47, &hostile, sizeof(hostile)).error);
    // The length is checked against the record: sizeof(int) does not cover the operator pointer,
    // so the handler must refuse although the data behind it is complete.
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(47, &chosen, sizeof(int)).error);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(47, nullptr, 0).error);
    // Two commands for five calls: the three refused ones sent nothing. An empty operator leaves
    // just the mode in the command. The space before the last 2 is part of the expected text.
    EXPECT_EQ((Texts{"AT+COPS=1", "AT+COPS=1,2,\"26201\", 2"}), commands());
}

TEST_F(NetworkTest, PreferredTypeDeregistersSetsAndRegistersAgain)
{
    struct Case {
        int type;
        const char* copsLine;
        RIL_Errno error;
        Texts commands;
    };
    // The AT+COPS? line is kept and decides how to register again. Mode 0 gives AT+COPS=0 even
    // when the line names an operator. Mode 1 repeats the operator without the technology:
    // 1,2,"26201",2 becomes AT+COPS=1,2,"26201". Types 0 and 7 send the same AT+XRAT=1,2.
    const Case cases[] = {
        {1, "+COPS: 0,2,\"26201\"", RIL_E_SUCCESS,
            {"AT+COPS?", "AT+COPS=2", "AT+XRAT=0,0", "AT+COPS=0"}},
        {0, "+COPS: 1,2,\"26201\",2", RIL_E_SUCCESS,
            {"AT+COPS?", "AT+COPS=2", "AT+XRAT=1,2", "AT+COPS=1,2,\"26201\""}},
        {7, "+COPS: 0", RIL_E_SUCCESS, {"AT+COPS?", "AT+COPS=2", "AT+XRAT=1,2", "AT+COPS=0"}},
        {2, "+COPS: 0", RIL_E_SUCCESS, {"AT+COPS?", "AT+COPS=2", "AT+XRAT=2,2", "AT+COPS=0"}},
        {3, "+COPS: 0", RIL_E_SUCCESS, {"AT+COPS?", "AT+COPS=2", "AT+XRAT=1,0", "AT+COPS=0"}},
        // An unknown type fails after the de-registration and still registers again.
        {9, "+COPS: 0", RIL_E_GENERIC_FAILURE, {"AT+COPS?", "AT+COPS=2", "AT+COPS=0"}},
        // Manual mode without an operator in the kept line: nothing to register again with.
        {1, "+COPS: 1", RIL_E_SUCCESS, {"AT+COPS?", "AT+COPS=2", "AT+XRAT=0,0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ModemSim& modem = dlc.modem;
        // The channel stays open across the cases, so the commands of this case are those after
        // the remembered count.
        size_t before = modem.commands().size();
        modem.on("AT+COPS?", Steps{L(c.copsLine), L("OK")}, 1);
        unsolicited().clear();
        int type = c.type;
        EXPECT_EQ(c.error, run(73, &type, sizeof(type)).error);
        Texts sent = modem.commands();
        EXPECT_EQ(c.commands, Texts(sent.begin() + static_cast<long>(before), sent.end()));
        EXPECT_EQ(std::vector<int>{-2}, networkErrors()); // the de-registration
    }
}

TEST_F(NetworkTest, PreferredTypeStopsWhenTheFirstStepsFail)
{
    int type = 1;
    // Two bytes cannot hold the int, so the request fails before its first command and the
    // registration is not touched.
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(73, &type, 2).error);
    EXPECT_TRUE(commands().empty());

    dlc.modem.on("AT+COPS?", Steps{L("ERROR")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(73, &type, sizeof(type)).error);
    dlc.modem.on("AT+COPS?", Steps{L("+COPS: 0"), L("OK")}, 1);
    // A refused de-registration ends the request at that point: neither AT+XRAT nor a
    // re-registration follows, since the modem was not taken off the network.
    dlc.modem.on("AT+COPS=2", Steps{L("+CME ERROR: 3")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(73, &type, sizeof(type)).error);
    EXPECT_EQ((Texts{"AT+COPS?", "AT+COPS?", "AT+COPS=2"}), commands());
    // The lock is free again for the radio power request.
    EXPECT_EQ(0, pthread_mutex_trylock(getNwRequestMutex()));
    // Must follow at once: a request that takes this lock later would otherwise wait for good.
    pthread_mutex_unlock(getNwRequestMutex());
}

TEST_F(NetworkTest, BandSettingsUseTheSameFrame)
{
    int band = 0;
    // No count here, because both requests below read the operator first.
    dlc.modem.on("AT+COPS?", Steps{L("+COPS: 0"), L("OK")});
    EXPECT_EQ(RIL_E_SUCCESS, run(288, &band, sizeof(band)).error);
    // The int request sets both band lists to the same value after AT+XRAT=1,2. The text request
    // below sends AT+XRAT=2,2 and just the quoted AT+XUBANDSEL.
    EXPECT_EQ((Texts{"AT+COPS?", "AT+COPS=2", "AT+XRAT=1,2", "AT+XBANDSEL=0", "AT+XUBANDSEL=0",
                  "AT+COPS=0"}),
        commands());

    char text[] = "2100";
    char* texts[] = {text};
    dlc.modem.on("AT+COPS=0", Steps{L("ERROR")}, 1);
    unsolicited().clear();
    EXPECT_EQ(RIL_E_SUCCESS, run(292, texts, sizeof(texts)).error);
    Texts sent = commands();
    EXPECT_EQ((Texts{"AT+COPS?", "AT+COPS=2", "AT+XRAT=2,2", "AT+XUBANDSEL=\"2100\"", "AT+COPS=0"}),
        Texts(sent.end() - 5, sent.end()));
    // A failed re-registration is ignored and the framework asked to look again.
    ASSERT_FALSE(unsolicited().empty());
    EXPECT_EQ(RIL_UNSOL_RESPONSE_NETWORK_STATE_CHANGED, unsolicited().back().code);
}

TEST_F(NetworkTest, BandHelpersTakeOneToFourValues)
{
    int values[5] = {1, 2, 3, 4, 5};
    // The helpers return 0 on success and 1 on refusal, and derive the number of values from the
    // byte length: 4 * sizeof(int) gives four values, while five or none are refused.
    EXPECT_EQ(0, zjxInternalSetBandValues(dlc.dlc, values, 4 * sizeof(int)));
    EXPECT_EQ(1, zjxInternalSetBandValues(dlc.dlc, values, 5 * sizeof(int)));
    EXPECT_EQ(1, zjxInternalSetBandValues(dlc.dlc, values, 0));
    char a[] = "1";
    char b[] = "8";
    char bad[] = "1\"";
    char* two[] = {a, b};
    char* hostile[] = {bad};
    EXPECT_EQ(0, internalWcdmaSetBandValues(dlc.dlc, two, sizeof(two)));
    EXPECT_EQ(1, internalWcdmaSetBandValues(dlc.dlc, hostile, sizeof(hostile)));
    // The refused calls leave no trace here. Ints are sent bare and texts in quotes, which is why
    // a text containing a quote is refused.
    EXPECT_EQ((Texts{"AT+XBANDSEL=1,2,3,4", "AT+XUBANDSEL=\"1\",\"8\""}), commands());
}

TEST_F(NetworkTest, PreferredTypeIsReadBack)
{
    struct Case {
        const char* line;
        int type; // -1: fails
    };
    // The reverse of the mapping used by request 73. It is not one to one: type 7 is set with 1,2
    // as well and reads back as 0. A pair without a type (1,1) or a line with one number fails.
    const Case cases[] = {{"+XRAT: 0,0", 1}, {"+XRAT: 1,2", 0}, {"+XRAT: 1,0", 3},
        {"+XRAT: 2,2", 2}, {"+XRAT: 1,1", -1}, {"+XRAT: 5", -1}};
    for (const Case& c : cases) {
        dlc.modem.on("AT+XRAT?", Steps{L(c.line), L("OK")}, 1);
        Completion done = run(74);
        if (c.type < 0) {
            EXPECT_EQ(RIL_E_GENERIC_FAILURE, done.error) << c.line;
        } else {
            ASSERT_EQ(RIL_E_SUCCESS, done.error) << c.line;
            EXPECT_EQ(c.type, intAt(done.bytes, 0)) << c.line;
        }
    }
}

TEST_F(NetworkTest, SimpleSettingsAndQueries)
{
    int value = 1;
    struct Case {
        int request;
        const char* command;
        const char* answer; // null: no answer line
        int expected;       // the int answered by a query
    };
    // Each request is handed the value 1. Request 76 still sends AT+CREG=2, so its command does
    // not depend on the data, unlike 118, whose 1 is the value.
    const Case cases[] = {
        {76, "AT+CREG=2", nullptr, 0},
        {118, "AT+CREG=1", nullptr, 0},
        {167, "AT+CTZU=1", nullptr, 0},
        {168, "AT+CTZU?", "+CTZU: 1", 1},
        {169, "AT+WS46=1", nullptr, 0},
        {170, "AT+WS46?", "+WS46: 22", 22},
        {189, "AT+CTZR=1", nullptr, 0},
        {190, "AT+CTZR?", "+CTZR: 0", 0},
        {264, "AT+CPLS=1", nullptr, 0},
        {265, "AT+CPLS?", "+CPLS: 2", 2},
    };
    for (const Case& c : cases) {
        if (c.answer != nullptr) {
            dlc.modem.on(c.command, Steps{L(c.answer), L("OK")}, 1);
        }
        Completion done = run(c.request, &value, sizeof(value));
        ASSERT_EQ(RIL_E_SUCCESS, done.error) << c.request;
        EXPECT_EQ(c.command, commands().back()) << c.request;
        if (c.answer != nullptr) {
            ASSERT_EQ(sizeof(int), done.bytes.size());
            EXPECT_EQ(c.expected, intAt(done.bytes, 0)) << c.request;
        }
    }
    // Settings without their value send nothing; 169 fails with its own code.
    size_t sent = commands().size();
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(118, nullptr, 0).error);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(189, &value, 2).error);
    EXPECT_EQ(sent, commands().size());
    // The script answers although the request sends AT+WS46=1, so a script's key need not be the
    // complete command.
    dlc.modem.on("AT+WS46=", Steps{L("ERROR")}, 1);
    EXPECT_EQ(RIL_E_PASSWORD_INCORRECT, run(169, &value, sizeof(value)).error);
}

TEST_F(NetworkTest, NetworkErrorReports)
{
    struct Case {
        int value;
        const char* neer; // answer of "AT+NEER" when asked
        std::vector<int> reported;
    };
    // Values 10 and 100 make the handler ask AT+NEER and report a number for the text: "Detached"
    // gives -1. The text must match exactly, including the blank before the closing quote; without
    // that blank nothing is reported. The values -1, 0 and 14 are dropped, while 30 and -2 pass
    // unchanged.
    const Case cases[] = {
        {-1, nullptr, {}},
        {0, nullptr, {}},
        {14, nullptr, {}},
        {30, nullptr, {30}},
        {-2, nullptr, {-2}},
        {10, "+NEER: \"Detached\"", {-1}},
        {100, "+NEER: \"SOS/Emergency calls only \"", {32}},
        {10, "+NEER: \"SOS/Emergency calls only\"", {}},
        {10, "ERROR", {}},
    };
    for (const Case& c : cases) {
        unsolicited().clear();
        if (c.neer != nullptr) {
            dlc.modem.on("AT+NEER", Steps{L(c.neer), L("OK")}, 1);
        }
        unsolicitedNetworkError(dlc.dlc, c.value);
        EXPECT_EQ(c.reported, networkErrors()) << c.value;
    }
}

TEST_F(NetworkTest, OperatorSettingComposesPresentFields)
{
    char oper[] = "26201";
    struct Case {
        ZjxOperatorRecord record;
        const char* command;
    };
    // Fields are appended in order until the first absent one, which is -1 for a number and null
    // for the operator. Later fields are dropped even when set: with a null operator the
    // technology 2 is not sent, and a mode of -1 leaves the bare "AT+COPS=".
    const Case cases[] = {
        {{1, 2, oper, 2}, "AT+COPS=1,2,\"26201\",2"},
        {{1, 2, oper, -1}, "AT+COPS=1,2,\"26201\""},
        {{1, 2, nullptr, 2}, "AT+COPS=1,2"},
        {{0, -1, oper, 2}, "AT+COPS=0"},
        {{-1, 2, oper, 2}, "AT+COPS="},
    };
    for (const Case& c : cases) {
        // The cases are const, while run() takes a pointer to mutable data, so each one is copied.
        ZjxOperatorRecord record = c.record;
        EXPECT_EQ(RIL_E_SUCCESS, run(141, &record, sizeof(record)).error);
        EXPECT_EQ(c.command, commands().back());
    }
}

TEST_F(NetworkTest, OperatorQueryFillsTheRecord)
{
    ZjxOperatorRecord seen = {};
    std::string name;
    decoder() = [&](void* response, size_t length) {
        EXPECT_EQ(sizeof(ZjxOperatorRecord), length);
        seen = *static_cast<ZjxOperatorRecord*>(response);
        // The copied record still points to the handler's string, which is released after the
        // completion. The name must therefore be copied here, and seen.oper must not be followed
        // later.
        name = textOrNull(seen.oper);
        return Texts{};
    };
    dlc.modem.on("AT+COPS?", Steps{L("+COPS: 1,2,\"26201\",2"), L("OK")}, 1);
    EXPECT_EQ(RIL_E_SUCCESS, run(142).error);
    EXPECT_EQ(1, seen.mode);
    EXPECT_EQ(2, seen.format);
    EXPECT_EQ("26201", name);
    EXPECT_EQ(2, seen.accessTechnology);

    dlc.modem.on("AT+COPS?", Steps{L("+COPS: 0"), L("OK")}, 1);
    EXPECT_EQ(RIL_E_SUCCESS, run(142).error);
    // A line with the mode alone still succeeds: the missing format reads as 0 and the missing
    // operator as null.
    EXPECT_EQ(0, seen.format);
    EXPECT_EQ("<null>", name);
}

TEST_F(NetworkTest, PreferredOperatorListSettingAndReading)
{
    char longName[] = "Long Net";
    char numeric[] = "26201";
    char empty[] = "";
    struct Case {
        ZjxPreferredOperatorRecord record;
        const char* command;
    };
    // A numeric name wins over the long one and is sent with format 2; if it is empty the long
    // name goes out with format 0, and without names both parts are left out. The three numbers at
    // the end stop at the first -1, so {-1, 0, 1} sends none and {1, -1, 1} sends one.
    const Case cases[] = {
        {{1, longName, numeric, 1, 0, 1}, "AT+CPOL=1,2,\"26201\",1,0,1"},
        {{2, longName, empty, -1, 0, 1}, "AT+CPOL=2,0,\"Long Net\""},
        {{-1, nullptr, nullptr, 1, -1, 1}, "AT+CPOL=-1,1"},
    };
    for (const Case& c : cases) {
        ZjxPreferredOperatorRecord record = c.record;
        EXPECT_EQ(RIL_E_SUCCESS, run(147, &record, sizeof(record)).error);
        EXPECT_EQ(c.command, commands().back());
    }

    dlc.modem.on("AT+CPOL=?", Steps{L("+CPOL: (1-3),(0-2)"), L("OK")}, 1);
    // The two scripts for the same command are used in order: the first answers the reading in
    // format 0, the second the one in format 2.
    dlc.modem.on("AT+CPOL?", Steps{L("+CPOL: 2,0,\"Long Net\",1,0,1"), L("OK")}, 1);
    dlc.modem.on("AT+CPOL?", Steps{L("+CPOL: 2,2,\"26201\""), L("OK")}, 1);
    decoder() = [](void* response, size_t length) {
        Texts texts;
        for (size_t i = 0; i < length / sizeof(void*); i++) {
            auto* r = static_cast<ZjxPreferredOperatorRecord**>(response)[i];
            texts.push_back(std::to_string(r->index) + "|" + textOrNull(r->longName) + "|"
                + textOrNull(r->numericName) + "|" + std::to_string(r->gsmAct)
                + std::to_string(r->gsmCompactAct) + std::to_string(r->utranAct));
        }
        return texts;
    };
    size_t before = commands().size();
    Completion done = run(148);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    // The range (1-3) gives three entries before any line is read. Entries 1 and 3 keep their
    // defaults, empty (not null) names and 1,1,1. Entry 2 is merged from both readings: the second
    // adds the number and, having no technology fields, leaves 1,0,1 from the first.
    EXPECT_EQ((Texts{"1|||111", "2|Long Net|26201|101", "3|||111"}), done.texts);
    Texts sent = commands();
    EXPECT_EQ((Texts{"AT+CPOL=?", "AT+CPOL=,0", "AT+CPOL?", "AT+CPOL=,2", "AT+CPOL?"}),
        Texts(sent.begin() + static_cast<long>(before), sent.end()));

    // An index outside the list, a wrong format or no size fails.
    zjx::testing::LogCapture log;
    // The second line carries format 2 while the list is being read in format 0. Either line ends
    // the request in the first reading, so one AT+CPOL? script is enough.
    for (const char* line : {"+CPOL: 4,0,\"X\"", "+CPOL: 1,2,\"X\""}) {
        dlc.modem.on("AT+CPOL=?", Steps{L("+CPOL: (1-3),(0-2)"), L("OK")}, 1);
        dlc.modem.on("AT+CPOL?", Steps{L(line), L("OK")}, 1);
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(148).error) << line;
    }
    dlc.modem.on("AT+CPOL=?", Steps{L("+CPOL: (1-0),(0-2)"), L("OK")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(148).error);
    EXPECT_TRUE(log.contains("ERROR: requestZjxGetPreferredOperatorList failed"));
}

TEST_F(NetworkTest, RegistrationRecordAndSimRecovery)
{
    ZjxRegistrationRecord seen = {};
    Texts texts;
    decoder() = [&](void* response, size_t length) {
        EXPECT_EQ(sizeof(ZjxRegistrationRecord), length);
        seen = *static_cast<ZjxRegistrationRecord*>(response);
        return Texts{textOrNull(seen.lac), textOrNull(seen.ci)};
    };
    // Stays in force because the record is read twice. State 2, not registered, is what lets the
    // recovery start.
    dlc.modem.on("AT+CREG?", Steps{L("+CREG: 2,2,\"00C3\",\"1A2B\",2"), L("OK")});
    setsimremovedstatus(0); // the card came back after a removal
    Completion done = run(149);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    // Area and cell are passed on as the modem's text here, whereas request 20 converts them to
    // decimal.
    EXPECT_EQ((Texts{"00C3", "1A2B"}), done.texts);
    EXPECT_EQ(2, seen.n);
    EXPECT_EQ(2, seen.stat);
    EXPECT_EQ(2, seen.act);
    EXPECT_EQ(RIL_E_SUCCESS, run(149).error);
    const Texts expected = {"AT+CREG?", "AT+COPS=0", "AT+CREG?"}; // re-attached once
    EXPECT_EQ(expected, commands());

    // Called directly: a registered modem is left alone.
    networkZjxAttachforSimRecovery(1, dlc.dlc);
    networkZjxAttachforSimRecovery(3, dlc.dlc);
    EXPECT_EQ("AT+COPS=0", commands().back());
    // One command more for two direct calls: state 3 sent AT+COPS=0 and state 1 sent nothing.
    EXPECT_EQ(expected.size() + 1, commands().size());
}

TEST_F(NetworkTest, OperatorNamesCountGoodLines)
{
    std::vector<std::string> pairs;
    decoder() = [&](void* response, size_t length) {
        auto** list = static_cast<ZjxOperatorNamePair**>(response);
        // The length is a count of the good lines; the bad line sits as a null pointer.
        for (size_t i = 0; i < length + 1; i++) {
            pairs.push_back(list[i] != nullptr
                    ? std::string(list[i]->numeric) + "=" + list[i]->alpha
                    : "<null>");
        }
        return Texts{};
    };
    dlc.modem.on("AT+COPN",
        Steps{L("+COPN: \"26201\",\"Net One\""), L("+COPN: "), L("+COPN: \"26202\",\"Net Two\""),
            L("OK")},
        1);
    Completion done = run(211);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(2u, done.length);
    EXPECT_EQ((Texts{"26201=Net One", "<null>", "26202=Net Two"}), pairs);

    // An answer without lines is a failure here, unlike the network search of request 48, where it
    // means an empty list.
    dlc.modem.on("AT+COPN", Steps{L("OK")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(211).error);
}

TEST_F(NetworkTest, BandQueriesAndNameQueries)
{
    dlc.modem.on("AT+XBANDSEL?", Steps{L("+XBANDSEL: 900,1800"), L("OK")}, 1);
    Completion done = run(289);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    ASSERT_EQ(2 * sizeof(int), done.bytes.size());
    EXPECT_EQ(900, intAt(done.bytes, 0));
    EXPECT_EQ(1800, intAt(done.bytes, 1));

    decoder() = decodeStrings;
    dlc.modem.on("AT+XUBANDSEL?", Steps{L("+XUBANDSEL: \"1\",\"8\""), L("OK")}, 1);
    done = run(293);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((Texts{"1", "8"}), done.texts);

    dlc.modem.on("AT+NEER", Steps{L("+NEER: \"Detached\",3"), L("OK")}, 1);
    // The response is the string itself, although the length is that of a pointer. decodeStrings
    // would take the characters for an address, so this query needs its own decoder.
    decoder() = [](void* response, size_t length) {
        EXPECT_EQ(sizeof(char*), length);
        return Texts{textOrNull(static_cast<char*>(response))};
    };
    done = run(274);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(Texts{"Detached"}, done.texts);

    decoder() = [](void* response, size_t length) {
        EXPECT_EQ(sizeof(ZjxAdaptedNetworkName), length);
        auto* name = static_cast<ZjxAdaptedNetworkName*>(response);
        return Texts{
            std::to_string(name->kind), textOrNull(name->name), std::to_string(name->reserved)};
    };
    int kind = 1;
    dlc.modem.on("AT+XCOPS=1", Steps{L("+XCOPS: 1,\"Net One\""), L("OK")}, 1);
    done = run(143, &kind, sizeof(kind));
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((Texts{"1", "Net One", "0"}), done.texts);
    // Error 100 goes through the same translation as in NetworkErrorReports: the handler asks
    // AT+NEER and reports -1 for "Detached", not 100.
    dlc.modem.on("AT+XCOPS=1", Steps{L("+CME ERROR: 100")}, 1);
    dlc.modem.on("AT+NEER", Steps{L("+NEER: \"Detached\""), L("OK")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(143, &kind, sizeof(kind)).error);
    EXPECT_EQ(std::vector<int>{-1}, networkErrors());
}

TEST_F(NetworkTest, RestrictedStateIndication)
{
    zjx::testing::LogCapture log;
    // The state is read as hexadecimal, so 0A is reported as 10. Text that is not a hexadecimal
    // number is logged and dropped, which leaves one report for the two calls.
    unsolicitedRestrictedStateChanged("+ZJRS: 0A");
    unsolicitedRestrictedStateChanged("+ZJRS: zz");
    ASSERT_EQ(1u, unsolicited().size());
    EXPECT_EQ(RIL_UNSOL_RESTRICTED_STATE_CHANGED, unsolicited()[0].code);
    EXPECT_EQ(10, intAt(unsolicited()[0].bytes, 0));
    EXPECT_TRUE(log.contains("unsolicitedRestrictedStateChanged Invalid $ZJRS data: +ZJRS: zz"));
}

} // namespace
