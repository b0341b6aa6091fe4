// The SMS requests through the real dispatcher (request table row, copy function, handler
// thread) against a scripted modem on a pty: commands and PDUs sent, the "> " prompt, the
// completion (once, error code, records field by field), modem errors, garbage answers and bad
// request data; and the SMS indications through the unsolicited dispatch.
#include "at_channel.h"
#include "channel_fixture.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"
#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_recovery.h"
#include "ril_request_copy.h"
#include "ril_request_table.h"
#include "ril_sms.h"
#include "ril_unsol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Snapshot of one completion callback. The decoded strings are kept in place of the response
// pointer because the response memory is gone once the callback returns. `fields` stays empty when
// the request failed or when no decoder was installed.
struct Completion {
    RIL_Token token;
    int error;
    size_t length;
    std::vector<std::string> fields; // what the test's decoder read from the response
};

// One unsolicited response, with its payload flattened to integers so that cases can compare it by
// value. An empty `ints` means that the indication carried no data.
struct Event {
    int code;
    std::vector<int> ints;
};

// The daemon side: completions and unsolicited responses, with the response decoded while the
// completion runs (its memory is the handler's and lives only until then).
class Daemon {
public:
    // One shared instance, because the RIL_Env callbacks are plain function pointers without a
    // context argument and have to find the recorder by themselves.
    static Daemon& get()
    {
        static Daemon daemon;
        return daemon;
    }
    // Clears the records and swaps the decoder under one lock, so a completion sees either the old
    // state or the new one as a whole. It has to run before the request is dispatched, or it could
    // wipe that request's own completion.
    void reset(std::function<std::vector<std::string>(void*, size_t)> decoder = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        completions_.clear();
        events_.clear();
        decoder_ = std::move(decoder);
    }
    // Decodes, stores and then wakes the waiters, all under the mutex. The decoder therefore must
    // not call back into Daemon: the mutex is not recursive and the call would deadlock.
    static void onComplete(RIL_Token t, RIL_Errno e, void* response, size_t length)
    {
        Daemon& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        Completion done{t, e, length, {}};
        // A failed request skips the decoder, so decoders may dereference the response without
        // checking that there is one.
        if (self.decoder_ && e == RIL_E_SUCCESS) {
            done.fields = self.decoder_(response, length);
        }
        self.completions_.push_back(done);
        self.changed_.notify_all();
    }
    static void onUnsolicited(int code, const void* data, size_t length)
    {
        Daemon& self = get();
        std::lock_guard<std::mutex> lock(self.mutex_);
        Event event{code, {}};
        // Takes whole integers only and copies them bytewise, so the payload needs no alignment.
        // With 4-byte integers a length of 6 gives one value, and the marker below then records
        // the 2 bytes left over. Null data gives no values.
        for (size_t i = 0; data != nullptr && i + sizeof(int) <= length; i += sizeof(int)) {
            int value = 0;
            memcpy(&value, static_cast<const char*>(data) + i, sizeof(int));
            event.ints.push_back(value);
        }
        if (length % sizeof(int) != 0) {
            event.ints.push_back(INT32_MIN); // marks a length that is not whole integers
        }
        self.events_.push_back(event);
    }
    // The single completion of the last request; fails the test on none or more than one.
    ::testing::AssertionResult waitOne(Completion* out, int timeout_ms = 15000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before sleeping, so a completion that arrived before this call
        // is found as well. The long default limit leaves room for requests that end only through
        // a command time-out.
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                [&] { return !completions_.empty(); })) {
            return ::testing::AssertionFailure() << "no completion";
        }
        *out = completions_.front();
        return ::testing::AssertionSuccess();
    }
    // Waits for at least `count`, so a surplus completion ends the wait instead of running into
    // the limit. The exact number has to be checked separately with completionCount().
    bool waitCount(size_t count, int timeout_ms = 5000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
            [&] { return completions_.size() >= count; });
    }
    size_t completionCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return completions_.size();
    }
    // Returns a copy, so the caller can walk the events without holding the lock.
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Completion> completions_;
    std::vector<Event> events_;
    std::function<std::vector<std::string>(void*, size_t)> decoder_;
};

// The third slot, the timed callback, is null, so code reached from these tests must not ask the
// daemon for one.
const RIL_Env kEnv = {&Daemon::onComplete, &Daemon::onUnsolicited, nullptr};

// Building a std::string from a null pointer is undefined. The marker also keeps a null field
// apart from an empty one, which the expected values rely on: a missing acknowledgement PDU reads
// "<null>", a blank name reads "".
std::string text(const char* value) { return value != nullptr ? value : "<null>"; }

// Puts the byte length first, so a test can also check that the handler reported the size of the
// whole structure.
std::vector<std::string> decodeSmsResponse(void* response, size_t length)
{
    const auto* answer = static_cast<const RIL_SMS_Response*>(response);
    return {std::to_string(length), std::to_string(answer->messageRef), text(answer->ackPDU),
        std::to_string(answer->errorCode)};
}

// Here the second argument is the number of records and not a byte count; the response is an array
// of pointers to records. With a count of 0 the response is never touched, so it may be null.
std::vector<std::string> decodeListed(void* response, size_t count)
{
    std::vector<std::string> fields;
    auto** records = static_cast<ZjxListedMessage**>(response);
    for (size_t i = 0; i < count; i++) {
        const ZjxListedMessage& r = *records[i];
        fields.push_back(std::to_string(r.index) + "|" + std::to_string(r.stat) + "|"
            + text(r.alpha) + "|" + std::to_string(r.length) + "|" + text(r.pdu));
    }
    return fields;
}

// Same pointer array and record count as for listing, but a read record has no storage index, so
// each string starts with the status.
std::vector<std::string> decodeRead(void* response, size_t count)
{
    std::vector<std::string> fields;
    auto** records = static_cast<ZjxReadMessage**>(response);
    for (size_t i = 0; i < count; i++) {
        const ZjxReadMessage& r = *records[i];
        fields.push_back(std::to_string(r.stat) + "|" + text(r.alpha) + "|"
            + std::to_string(r.length) + "|" + text(r.pdu));
    }
    return fields;
}

// 42 hex characters, so 21 octets: the number that the send command has to announce for it.
const char kTpdu21Octets[] = "01000B915155214365F700000AE8329BFD06DDDF72";

class RilSmsTest : public ::testing::Test {
protected:
    // Process-wide set-up, run once for the suite. The channel configuration is read first because
    // the group lookup after it depends on it. A failing ASSERT leaves the remaining steps undone.
    static void SetUpTestSuite()
    {
        directory() = usePrivatePropertyDirectory();
        std::string config = (directory() / "ipc_channels.config").string();
        // Puts the SMS group on /dev/dlc0, the channel the fixture simulates, and shares it with
        // the unsolicited group. The data call groups get channels of their own.
        std::ofstream(config) << "[RIL_BASE]\nIPC_GROUP_UNSOLICITED = /dev/dlc0\n"
                                 "IPC_GROUP_SMS = /dev/dlc0\n"
                                 "IPC_GROUP_DATACALL_CONTROL_1 = /dev/dlc1,30\n"
                                 "IPC_GROUP_DATACALL_DATA_1 = /dev/dlc2,31\n"
                                 "NET_DEV_NAME = rmnet%d\n"
                                 "[VT_CHANNEL]\nVT_CONTROL = ctl,7\nVT_DATA = data,14\n";
        ASSERT_EQ(0, readChannelConfig(config.c_str()));
        ASSERT_EQ(0, getDlcForGroup(IPC_GROUP_SMS));
        ASSERT_EQ(0, InitAtChannelsTlsData(getMaxDlcChannel()));
        ASSERT_EQ(0, InitTlsDlcHandlerData(kTestHandlerRecords));
        setServerReady(1);
        setRilEnv(&kEnv);
        // Any state but "unavailable" lets indications through; "off" starts nothing else.
        setRadioState(RADIO_STATE_OFF);
    }
    static void TearDownTestSuite()
    {
        setRilEnv(nullptr);
        std::filesystem::remove_all(directory());
    }
    // Keeps the path between suite set-up and tear-down. It returns a reference so that set-up can
    // assign to it.
    static std::filesystem::path& directory()
    {
        static std::filesystem::path path;
        return path;
    }
    // Old channel events and completions are dropped before the line opens, so whatever the
    // opening causes is recorded for this test and not wiped.
    void SetUp() override
    {
        ChannelEvents::get().reset();
        Daemon::get().reset();
        ASSERT_TRUE(dlc.open());
    }
    void TearDown() override { EXPECT_TRUE(dlc.close()); }

    // Runs one request through the dispatcher and returns its only completion.
    Completion run(int request, void* data, size_t datalen,
        std::function<std::vector<std::string>(void*, size_t)> decoder = nullptr)
    {
        Daemon::get().reset(std::move(decoder));
        // The counter runs on across tests, so a late completion of an earlier request would show
        // up as a wrong token. It starts at 1 and never yields the null token that the probe uses.
        static intptr_t next = 1;
        auto token = reinterpret_cast<RIL_Token>(next++);
        runRequestFunction(request, data, datalen, token);
        Completion done{};
        EXPECT_TRUE(Daemon::get().waitOne(&done));
        EXPECT_EQ(token, done.token);
        // A second completion would come from the same handler call, before the next request
        // on the queue: a probe that fails at once without sending marks the end.
        runRequestFunction(RIL_REQUEST_DELETE_SMS_ON_SIM, nullptr, 0, nullptr);
        EXPECT_TRUE(Daemon::get().waitCount(2));
        // Exactly two are expected: the request's own and the probe's. A handler that completed
        // twice would make it three.
        EXPECT_EQ(2u, Daemon::get().completionCount()) << "request " << request;
        return done;
    }
    // The address of the by-value parameter can be passed on because run() waits for the
    // completion before it returns.
    Completion runInt(int request, int value,
        std::function<std::vector<std::string>(void*, size_t)> decoder = nullptr)
    {
        return run(request, &value, sizeof(value), std::move(decoder));
    }
    std::vector<std::string> commands() { return dlc.modem.commands(); }

    // Channel 0 matches the /dev/dlc0 entry that the suite's configuration gives the SMS group.
    SimulatedDlc dlc{0};
};

TEST_F(RilSmsTest, SendSmsWritesLengthCommandThenPduAfterThePrompt)
{
    dlc.modem.on("AT+CMGS", Steps{ModemStep::prompt(), L("+CMGS: 42"), L("OK")});
    char tpdu[] = "0123456789012345678901234567890123456789"; // 40 characters: 20 octets
    char* request[2] = {nullptr, tpdu};
    Completion done = run(RIL_REQUEST_SEND_SMS, request, sizeof(request), decodeSmsResponse);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(
        (std::vector<std::string>{std::to_string(sizeof(RIL_SMS_Response)), "42", "<null>", "0"}),
        done.fields);
    EXPECT_EQ("AT+CMGS=20", commands().at(0));
    // Without an SMSC the PDU gets a leading "00", an empty SMSC field. The announced length still
    // covers the TPDU alone: 40 characters give 20, not 21.
    EXPECT_EQ(std::vector<std::string>{std::string("00") + tpdu}, dlc.modem.pdus());

    // With an SMSC: it goes before the TPDU and is not counted in the length.
    char smsc[] = "07919471060040F0";
    char* withSmsc[2] = {smsc, const_cast<char*>(kTpdu21Octets)};
    dlc.modem.on("AT+CMGS", Steps{ModemStep::prompt(), L("+CMGS: 7"), L("OK")});
    done = run(RIL_REQUEST_SEND_SMS, withSmsc, sizeof(withSmsc), decodeSmsResponse);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    // The SMSC adds 16 characters, or 8 octets, yet the command says 21 and not 29. Index 1 is
    // right because the modem's command list grows over the whole test and the probe in run()
    // sends nothing.
    EXPECT_EQ("AT+CMGS=21", commands().at(1));
    EXPECT_EQ(std::string(smsc) + kTpdu21Octets, dlc.modem.pdus().at(1));
}

TEST_F(RilSmsTest, SendSmsFailuresMapToTheirErrorCodes)
{
    struct Case {
        const char* what;
        Steps answer;
        // The same number 545 appears as a CMS and as a CME error, and only the CMS form maps to
        // the FDN code. The last two answers end in OK and must still fail, since they yield no
        // message reference.
        int error;
    } cases[] = {
        {"FDN refusal", Steps{ModemStep::prompt(), L("+CMS ERROR: 545")}, RIL_E_FDN_CHECK_FAILURE},
        {"other CMS error", Steps{ModemStep::prompt(), L("+CMS ERROR: 500")},
            RIL_E_GENERIC_FAILURE},
        {"CME error", Steps{ModemStep::prompt(), L("+CME ERROR: 545")}, RIL_E_GENERIC_FAILURE},
        {"plain error before the prompt", Steps{L("ERROR")}, RIL_E_GENERIC_FAILURE},
        {"OK without answer line", Steps{ModemStep::prompt(), L("OK")}, RIL_E_GENERIC_FAILURE},
        {"garbage answer", Steps{ModemStep::prompt(), L("+CMGS: x"), L("OK")},
            RIL_E_GENERIC_FAILURE},
    };
    char tpdu[] = "0011";
    char* request[2] = {nullptr, tpdu};
    for (Case& c : cases) {
        // A new capture for each case, so a log line written by an earlier case cannot satisfy the
        // check below.
        zjx::testing::LogCapture log;
        dlc.modem.on("AT+CMGS", c.answer, 1);
        EXPECT_EQ(c.error, run(RIL_REQUEST_SEND_SMS, request, sizeof(request)).error) << c.what;
        EXPECT_TRUE(log.contains("*** requestSendSMS: cms_err = ")) << c.what;
    }
}

TEST_F(RilSmsTest, ExpectMoreSetsCmmsFirstWhateverItsResult)
{
    // The refusal of AT+CMMS=1 must not stop the send: the message goes out and the caller sees
    // only the result of AT+CMGS. The TPDU "0011" is 4 characters, hence the length 2.
    dlc.modem.on("AT+CMMS=1", Steps{L("ERROR")});
    dlc.modem.on("AT+CMGS", Steps{ModemStep::prompt(), L("+CMGS: 3"), L("OK")});
    char tpdu[] = "0011";
    char* request[2] = {nullptr, tpdu};
    Completion done
        = run(RIL_REQUEST_SEND_SMS_EXPECT_MORE, request, sizeof(request), decodeSmsResponse);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ("3", done.fields.at(1));
    EXPECT_EQ((std::vector<std::string>{"AT+CMMS=1", "AT+CMGS=2"}), commands());
}

TEST_F(RilSmsTest, BadSendDataFailsWithoutReachingTheModem)
{
    // Ctrl-Z (0x1a) ends PDU entry at the modem, so the text behind it would be taken as a new
    // command. The literal is split because the "A" of "AT" would otherwise be read as a further
    // hex digit of the escape.
    char ctrlZ[] = "0011\x1a"
                   "AT+CMGD=1";
    // Its length is even, so the character G alone has to cause the refusal.
    char odd[] = "00G1";
    char good[] = "0011";
    char* injected[2] = {nullptr, ctrlZ};
    char* nonHex[2] = {nullptr, odd};
    char* badSmsc[2] = {ctrlZ, good};
    // The SMSC is valid here and the mandatory second string is null.
    char* noTpdu[2] = {good, nullptr};
    // A single pointer: the byte length covers one string where a send needs two.
    char* shortRequest[1] = {good};
    struct Case {
        int request;
        void* data;
        size_t length;
    } cases[] = {
        {RIL_REQUEST_SEND_SMS, injected, sizeof(injected)},
        {RIL_REQUEST_SEND_SMS, nonHex, sizeof(nonHex)},
        {RIL_REQUEST_SEND_SMS, badSmsc, sizeof(badSmsc)},
        {RIL_REQUEST_SEND_SMS, noTpdu, sizeof(noTpdu)},
        {RIL_REQUEST_SEND_SMS, shortRequest, sizeof(shortRequest)},
        {RIL_REQUEST_SEND_SMS, nullptr, 0},
        {271, nullptr, 0},
        {271, injected, sizeof(injected)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(c.request, c.data, c.length).error);
    }
    // Checked once after all cases, so nothing may have been sent by any of them, not even the
    // length command that precedes a PDU.
    EXPECT_EQ(std::vector<std::string>{}, commands());
}

// Integer requests: the command each value sends, or none.
TEST_F(RilSmsTest, IntegerRequestsSendTheirCommands)
{
    struct Case {
        int request;
        int value;
        const char* command; // nullptr: refused without sending
    } cases[] = {
        {RIL_REQUEST_SMS_ACKNOWLEDGE, 1, "AT+CNMA=1"},
        {RIL_REQUEST_SMS_ACKNOWLEDGE, 0, "AT+CNMA=2"},
        {RIL_REQUEST_SMS_ACKNOWLEDGE, 2, nullptr},
        {RIL_REQUEST_DELETE_SMS_ON_SIM, 4, "AT+CMGD=4"},
        {RIL_REQUEST_REPORT_SMS_MEMORY_STATUS, 1, "AT+XTESM=0"},
        {RIL_REQUEST_REPORT_SMS_MEMORY_STATUS, 0, "AT+XTESM=1"},
        {RIL_REQUEST_REPORT_SMS_MEMORY_STATUS, 5, nullptr},
        {127, 0, "AT+CMMS=0"},
        {127, 2, "AT+CMMS=2"},
        {127, 5, "AT+CMMS=1"},
        {127, -1, "AT+CMMS=1"},
    };
    for (const Case& c : cases) {
        // The command list is never cleared within a test, so each case looks only at what was
        // added behind this mark.
        size_t before = commands().size();
        Completion done = runInt(c.request, c.value);
        std::vector<std::string> sent = commands();
        std::string label = std::to_string(c.request) + " with " + std::to_string(c.value);
        if (c.command == nullptr) {
            EXPECT_EQ(RIL_E_GENERIC_FAILURE, done.error) << label;
            ASSERT_EQ(before, sent.size()) << label;
        } else {
            EXPECT_EQ(RIL_E_SUCCESS, done.error) << label;
            // An ASSERT and not an EXPECT, because the next line reads sent[before], which exists
            // only if a command was added.
            ASSERT_EQ(before + 1, sent.size()) << label;
            EXPECT_EQ(c.command, sent[before]) << label;
        }
    }
    // Without data every one of them fails without sending.
    for (int request : {RIL_REQUEST_SMS_ACKNOWLEDGE, RIL_REQUEST_DELETE_SMS_ON_SIM,
             RIL_REQUEST_REPORT_SMS_MEMORY_STATUS, 127, 193, 210}) {
        size_t before = commands().size();
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(request, nullptr, 0).error) << request;
        EXPECT_EQ(before, commands().size()) << request;
    }
}

TEST_F(RilSmsTest, ModemRefusalsFailGenerically)
{
    dlc.modem.on("AT+CMGD=9", Steps{L("+CME ERROR: 21")});
    // The script key is a prefix: it answers the AT+CNMA=1 that the acknowledge request sends.
    dlc.modem.on("AT+CNMA", Steps{L("+CMS ERROR: 340")});
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, runInt(RIL_REQUEST_DELETE_SMS_ON_SIM, 9).error);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, runInt(RIL_REQUEST_SMS_ACKNOWLEDGE, 1).error);
}

TEST_F(RilSmsTest, ExpectMoreStatusIsReadBack)
{
    dlc.modem.on("AT+CMMS?", Steps{L("+CMMS: 2"), L("OK")}, 1);
    // The response is a single integer, so its length is 4. It has to be read inside the decoder,
    // while the completion callback is still running.
    Completion done = run(112, nullptr, 0, [](void* response, size_t length) {
        return std::vector<std::string>{
            std::to_string(length), std::to_string(*static_cast<int*>(response))};
    });
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((std::vector<std::string>{"4", "2"}), done.fields);

    // An answer line that arrives but does not parse fails the request even though OK follows it.
    dlc.modem.on("AT+CMMS?", Steps{L("+CMMS: x"), L("OK")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(112, nullptr, 0).error);
    dlc.modem.on("AT+CMMS?", Steps{L("+CME ERROR: 3")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(112, nullptr, 0).error);
}

TEST_F(RilSmsTest, SendFromStorageBuildsItsParameters)
{
    char number[] = "+4912345";
    char empty[] = "";
    // Put between the quotes of the command, this would give AT+CMSS=2,"12";+CMGD=1,"",129: the
    // first inner quote closes the number and a delete command follows. Such a number has to be
    // refused, not escaped.
    char quote[] = "12\";+CMGD=1,\"";
    struct Case {
        ZjxSendMessageFromStorage record;
        const char* command;
    } cases[] = {
        {{3, nullptr, -1}, "AT+CMSS=3,"},
        {{3, empty, 145}, "AT+CMSS=3,"},
        {{5, number, -1}, "AT+CMSS=5,\"+4912345\","},
        {{5, number, 145}, "AT+CMSS=5,\"+4912345\",145"},
        {{-1, number, 145}, nullptr},
        {{2, quote, 129}, nullptr},
    };
    for (Case& c : cases) {
        size_t before = commands().size();
        Completion done = run(162, &c.record, sizeof(c.record));
        if (c.command == nullptr) {
            EXPECT_EQ(RIL_E_GENERIC_FAILURE, done.error);
            EXPECT_EQ(before, commands().size());
        } else {
            EXPECT_EQ(RIL_E_SUCCESS, done.error) << c.command;
            EXPECT_EQ(c.command, commands().at(before));
        }
    }
}

TEST_F(RilSmsTest, CommandMessageGivesReferenceAndAcknowledgement)
{
    auto decode = [](void* response, size_t length) {
        const auto* answer = static_cast<const ZjxSmsCommandResponse*>(response);
        return std::vector<std::string>{
            std::to_string(length), std::to_string(answer->messageRef), text(answer->ackPDU)};
    };
    dlc.modem.on("AT+CMGC", Steps{ModemStep::prompt(), L("+CMGC: 5,\"0102AB\""), L("OK")}, 1);
    char tpdu[] = "02010001";
    char* request[2] = {nullptr, tpdu};
    Completion done = run(271, request, sizeof(request), decode);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(
        (std::vector<std::string>{std::to_string(sizeof(ZjxSmsCommandResponse)), "5", "0102AB"}),
        done.fields);
    // The TPDU has 8 characters, so the length is 4. As with a normal send, the "00" put in front
    // of the PDU is not counted.
    EXPECT_EQ("AT+CMGC=4", commands().at(0));
    EXPECT_EQ("0002010001", dlc.modem.pdus().at(0));

    // Both parts of the answer are mandatory: the first line lacks the acknowledgement PDU, the
    // second the reference number.
    for (const char* answer : {"+CMGC: 5", "+CMGC: ,\"01\""}) {
        dlc.modem.on("AT+CMGC", Steps{ModemStep::prompt(), L(answer), L("OK")}, 1);
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(271, request, sizeof(request)).error) << answer;
    }
    // No special code for the FDN refusal here.
    dlc.modem.on("AT+CMGC", Steps{ModemStep::prompt(), L("+CMS ERROR: 545")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(271, request, sizeof(request)).error);
}

TEST_F(RilSmsTest, ListGivesHeaderAndPduPairs)
{
    // Given without a use count, so it serves the format query that precedes each of the three
    // lists in this test. The list answers are scripted for one use each.
    dlc.modem.on("AT+CMGF?", Steps{L("+CMGF: 0"), L("OK")});
    dlc.modem.on("AT+CMGL=4",
        Steps{L("+CMGL: 1,1,,23"), L("07911326040000F0040B911346610089F6"),
            L("+CMGL: 3,0,\"Anna\",5"), L("0791AB"), L("OK")},
        1);
    Completion done = runInt(193, 4, decodeListed);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(2u, done.length) << "the length is the record count";
    // Each header line is paired with the PDU line behind it. In "1,1,,23" the empty third value
    // becomes an empty name, not a null one.
    EXPECT_EQ((std::vector<std::string>{
                  "1|1||23|07911326040000F0040B911346610089F6", "3|0|Anna|5|0791AB"}),
        done.fields);
    EXPECT_EQ((std::vector<std::string>{"AT+CMGF?", "AT+CMGL=4"}), commands());

    // -1: the bare command; nothing stored: an empty array.
    done = runInt(193, -1, decodeListed);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(0u, done.length);
    // Each list request sends two commands, the format query and the list, so the second request's
    // list command is at index 3.
    EXPECT_EQ("AT+CMGL", commands().at(3));

    // An unpaired last line is left out.
    dlc.modem.on("AT+CMGL=4", Steps{L("+CMGL: 2,1,,3"), L("00AA"), L("+CMGL: 9,1,,3"), L("OK")}, 1);
    // The header with index 9 is followed by OK instead of a PDU, so only the first pair becomes a
    // record and the request still succeeds.
    done = runInt(193, 4, decodeListed);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(std::vector<std::string>{"2|1||3|00AA"}, done.fields);
}

TEST_F(RilSmsTest, ListAndReadFailures)
{
    struct Case {
        const char* what;
        Steps format;
        Steps answer;
        // Tells whether the list command may follow the format query. Text mode (1) is a readable
        // format, so the list is still sent although the request fails. A refused or unreadable
        // format stops the handler before the list.
        bool listSent;
    } cases[] = {
        {"text mode", Steps{L("+CMGF: 1"), L("OK")}, Steps{L("OK")}, true},
        {"format refused", Steps{L("+CME ERROR: 3")}, Steps{L("OK")}, false},
        {"format unreadable", Steps{L("+CMGF: x"), L("OK")}, Steps{L("OK")}, false},
        {"list refused", Steps{L("+CMGF: 0"), L("OK")}, Steps{L("+CMS ERROR: 321")}, true},
        {"bad header", Steps{L("+CMGF: 0"), L("OK")}, Steps{L("+CMGL: a,1,,3"), L("00"), L("OK")},
            true},
        {"header without colon", Steps{L("+CMGF: 0"), L("OK")},
            Steps{L("1,1,,3"), L("00"), L("OK")}, true},
        {"short header", Steps{L("+CMGF: 0"), L("OK")}, Steps{L("+CMGL: 1,1"), L("00"), L("OK")},
            true},
    };
    // Each case lists its own storage status, so that an answer left unused stays out of the
    // next case.
    int status = 0;
    for (Case& c : cases) {
        std::string list = "AT+CMGL=" + std::to_string(++status);
        dlc.modem.on("AT+CMGF?", c.format, 1);
        dlc.modem.on(list, c.answer, 1);
        size_t before = commands().size();
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, runInt(193, status).error) << c.what;
        std::vector<std::string> sent = commands();
        // sent[before] is the format query, so the list would be the entry after it. The size test
        // comes first to keep that index in range when only the query was sent.
        bool listSent = sent.size() > before + 1 && sent[before + 1] == list;
        EXPECT_EQ(c.listSent, listSent) << c.what;
    }
}

TEST_F(RilSmsTest, ReadGivesOneRecord)
{
    dlc.modem.on("AT+CMGF?", Steps{L("+CMGF: 0"), L("OK")});
    dlc.modem.on("AT+CMGR=3", Steps{L("+CMGR: 1,\"Bob\",24"), L("0791447728008000"), L("OK")});
    Completion done = runInt(210, 3, decodeRead);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    // Four values and no index, because the caller already named the record it wanted to read.
    EXPECT_EQ(std::vector<std::string>{"1|Bob|24|0791447728008000"}, done.fields);
    EXPECT_EQ("AT+CMGR=3", commands().at(1));

    dlc.modem.on("AT+CMGR", Steps{L("OK")}, 1);
    // -1 sends the command without an index. An OK with no record line counts as success with a
    // length of 0, not as a failure.
    done = runInt(210, -1, decodeRead);
    EXPECT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(0u, done.length);
    EXPECT_EQ("AT+CMGR", commands().at(3));
}

// Waits the real 5 s command time-out: run as its own test process.
TEST_F(RilSmsTest, TimeOutCompletesWithError17)
{
    // An empty step list keeps the modem silent, so nothing but the time-out can complete the
    // request.
    dlc.modem.on("AT+CMGD=1", Steps{});
    // The command's time-out passes in protocol time, 20 times faster than real time.
    zjx::testing::FastClock fast(20);
    EXPECT_EQ(RIL_E_AT_COMMAND_TIMEOUT, runInt(RIL_REQUEST_DELETE_SMS_ON_SIM, 1).error);
}

TEST_F(RilSmsTest, IndicationsBecomeDaemonEvents)
{
    struct Case {
        const char* line;
        std::vector<Event> events;
        const char* log; // a line the handler must write, or nullptr
    } cases[] = {
        {"+CMTI: \"SM\",3", {{RIL_UNSOL_RESPONSE_NEW_SMS_ON_SIM, {3}}}, nullptr},
        {"+CMTI: \"SM\"", {}, "Invalid +CMTI data: +CMTI: \"SM\""},
        {"+CMTI: \"SM\",x", {}, "Invalid +CMTI data"},
        {"+XSMS: 7", {{1040, {7, 1}}}, nullptr},
        {"+XSMS: ", {}, "unsolicitedZjxSmsValue(): Invalid line +XSMS: "},
        {"+XSMSMMSTAT: 0", {{1050, {}}}, "unsolicitedSmsFailByMemoryStatus, mem_loc = 0"},
        {"+XSMSMMSTAT: 1", {{RIL_UNSOL_SIM_SMS_STORAGE_FULL, {}}}, nullptr},
        {"+XSMSMMSTAT: 2", {}, "Invalid XSMSMMSTAT line +XSMSMMSTAT: 2"},
        {"+XSMSMMSTAT: z", {}, "unsolicitedSmsFailByMemoryStatus failed"},
    };
    for (const Case& c : cases) {
        Daemon::get().reset();
        zjx::testing::LogCapture log;
        // This is the dispatch function for modem lines, not the Daemon callback of the same name.
        // The events are read straight after it returns, without waiting, so the handlers have to
        // report on the calling thread.
        onUnsolicited(c.line, nullptr, 0);
        std::vector<Event> events = Daemon::get().events();
        // Stops the test on a differing count, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(c.events.size(), events.size()) << c.line;
        for (size_t i = 0; i < events.size(); i++) {
            EXPECT_EQ(c.events[i].code, events[i].code) << c.line;
            EXPECT_EQ(c.events[i].ints, events[i].ints) << c.line;
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << c.line;
        }
    }
}

// The table rows: the SMS group, the handlers and a copy that matches each payload.
TEST(RilSmsTableTest, RowsServeTheSmsRequests)
{
    struct Row {
        int request;
        RequestHandler handler;
        RequestCopyFunction copy;
    } rows[] = {
        {25, requestSendSMS, copyRequestStrings},
        {26, requestSendSMSExpectMore, copyRequestStrings},
        {37, requestSMSAcknowledge, copyRequestInts},
        {64, requestDeleteSmsOnSim, copyRequestInts},
        {102, requestReportSmsPhoneMemoryStatus, copyRequestInts},
        {112, requestZjxGetSendSMSExpectMoreStatus, copyRequestInts},
        {127, requestZjxSetSendSMSExpectMoreStatus, copyRequestInts},
        {162, requestZjxSendMessageFromStorage, copyRequestZjxSendMessageFromStorage},
        {193, requestZjxListMessageInPduMode, copyRequestInts},
        {210, requestZjxMessageStatusInPduMode, copyRequestInts},
        {271, requestZjxSendCommandMessage, copyRequestStrings},
    };
    for (const Row& row : rows) {
        // The request number is the table index, so a row inserted or dropped in the middle would
        // shift every row behind it.
        const RequestDispatchEntry& entry = s_DLCChannelsMapping[row.request];
        EXPECT_EQ(IPC_GROUP_SMS, entry.group) << row.request;
        EXPECT_EQ(row.handler, entry.handler) << row.request;
        EXPECT_EQ(row.copy, entry.copy) << row.request;
    }
    // The size is looked up by the record's name, so this fails if the structure changes and the
    // registered size does not follow.
    EXPECT_EQ(sizeof(ZjxSendMessageFromStorage), requestRecordSize("ZjxSendMessageFromStorage"));
}

} // namespace
