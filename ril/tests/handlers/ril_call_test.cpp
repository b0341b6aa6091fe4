// The call module's handlers on a real AT channel (pty pair, scripted modem) with a recording
// daemon environment: commands sent, exactly one completion with its code and payload bytes,
// the current-calls records byte by byte, and the call state indications and hang-up guard.
#include "at_channel.h"
#include "channel_fixture.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"
#include "ril_call.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_recovery.h"
#include "ril_request_table.h"
#include "ril_unsol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Calls the handlers directly on the test's thread and compares what they send and report with
// literal commands and bytes. The scripted modem behind DLC 0 supplies the answers, while the
// callbacks in kEnv copy completions, indications and timer requests into one process-wide
// recorder. Handles must be resolved inside those callbacks, because they stop resolving once the
// completion has run. SetUp resets the recorder, the dialling flag, the hang-up guard and the CLIR
// property, since these would otherwise carry over from one case to the next.
struct Completion {
    RIL_Token token;
    int error;
    Bytes payload;
    // Filled only while Recorder::callList is set; entry i belongs to the same handle as
    // numbers[i], and an unresolved handle leaves an empty entry here.
    std::vector<Bytes> calls;         // the records behind the handles of a call list
    std::vector<std::string> numbers; // their numbers ("<null>" for none)
};

// One indication, copied while its callback runs; texts stays empty for other codes and for a
// record of unexpected size.
struct Report {
    int code;
    Bytes payload;
    std::vector<std::string> texts; // texts behind the handles of 1039 / 1032
};

// A requested timer is only noted and its callback never run, so a case can check the schedule
// without a real hang-up following.
struct Timed {
    RIL_TimedCallback callback;
    void* param;
    timeval delay;
};

// Has no lock: the cases call the handlers and onUnsolicited from their own thread and read the
// results afterwards.
struct Recorder {
    std::vector<Completion> completions;
    std::vector<Report> reports;
    std::vector<Timed> timed;
    // Tells onComplete to treat the payload as 32-bit handles. It must be off for other requests,
    // whose payload integers would be looked up as handles.
    bool callList = false;
};

Recorder& recorder()
{
    static Recorder r;
    return r;
}

// Copies the data so that it can be checked after the callback has returned; null gives an empty
// vector whatever the length says.
Bytes bytesOf(const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return data != nullptr ? Bytes(p, p + length) : Bytes{};
}

// Works only during the callback that delivered the handle. A handle without text becomes
// "<null>", which keeps it distinct from an empty text.
std::string resolveText(uint32_t handle)
{
    const char* text = static_cast<const char*>(rilCallResolveHandle(handle));
    return text != nullptr ? text : "<null>";
}

void onComplete(RIL_Token t, RIL_Errno e, void* response, size_t length)
{
    Completion c{t, e, bytesOf(response, length), {}, {}};
    if (recorder().callList) {
        // Steps through whole 4-byte handles; a remainder shorter than four bytes is not read,
        // though it still shows in the payload's size.
        for (size_t i = 0; i + 4 <= length; i += 4) {
            uint32_t handle;
            memcpy(&handle, static_cast<uint8_t*>(response) + i, 4);
            const auto* call = static_cast<const RIL_Call*>(rilCallResolveHandle(handle));
            if (call == nullptr) {
                // Both lists get an entry even for a bad handle, so that their indexes keep
                // matching the order of the payload.
                c.calls.push_back({});
                c.numbers.push_back("<bad handle>");
                continue;
            }
            c.calls.push_back(bytesOf(call, sizeof(RIL_Call)));
            c.numbers.push_back(resolveText(call->number));
        }
    }
    recorder().completions.push_back(c);
}

void onUnsol(int code, const void* data, size_t length)
{
    Report r{code, bytesOf(data, length), {}};
    // The size is checked before the cast; with a wrong length no text is recorded and the
    // comparison of texts in the test fails.
    if (code == RIL_UNSOL_ZJX_CNAP && length == sizeof(ZjxCnapRecord)) {
        r.texts.push_back(resolveText(static_cast<const ZjxCnapRecord*>(data)->name));
    } else if (code == RIL_UNSOL_ZJX_COLP && length == sizeof(ZjxColpRecord)) {
        const auto* colp = static_cast<const ZjxColpRecord*>(data);
        r.texts
            = {resolveText(colp->number), resolveText(colp->subaddress), resolveText(colp->alpha)};
    }
    recorder().reports.push_back(r);
}

void onTimed(RIL_TimedCallback callback, void* param, const timeval* delay)
{
    // A missing delay is stored as -1/-1, so it can't be mistaken for a delay of zero.
    recorder().timed.push_back({callback, param, delay != nullptr ? *delay : timeval{-1, -1}});
}

const RIL_Env kEnv = {onComplete, onUnsol, onTimed};

// Builds the expected payload with the lowest byte first: 300 is 0x12C and gives 2C 01 00 00, and
// -1 gives four FF bytes.
Bytes intBytes(std::initializer_list<int32_t> values)
{
    Bytes out;
    for (int32_t v : values) {
        for (int i = 0; i < 4; i++) {
            // The value is made unsigned before the shift, so a negative number is split into its
            // plain two's complement bytes.
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        }
    }
    return out;
}

// Gives a recognisable non-null token, 0x1001 for n = 1; a null token has a meaning of its own for
// requestZjxHangUpCall.
RIL_Token token(int n) { return reinterpret_cast<RIL_Token>(static_cast<intptr_t>(0x1000 + n)); }

class RilCallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        properties() = usePrivatePropertyDirectory();
        // One channel record is enough, as every handler here is run on DLC 0.
        ASSERT_EQ(0, InitAtChannelsTlsData(1));
        setRilEnv(&kEnv);
        setRadioState(RADIO_STATE_SIM_READY);
    }
    static void TearDownTestSuite()
    {
        // Unbinds the recorder's callbacks so that later suites in the same program don't report
        // into it.
        setRilEnv(nullptr);
        std::filesystem::remove_all(properties());
    }
    // Holds the directory chosen in SetUpTestSuite for the whole suite, because each case runs in
    // a fixture object of its own.
    static std::filesystem::path& properties()
    {
        static std::filesystem::path directory;
        return directory;
    }
    void SetUp() override
    {
        ChannelEvents::get().reset();
        recorder() = Recorder{};
        setDialingCallExist(0);
        setRequestHangUpCall(0);
        // The dial cases write this property; a value left behind would change the suffix of a
        // later dial with CLIR 0.
        std::filesystem::remove(properties() / "persist.radio.clir");
        ASSERT_TRUE(dlc.open());
    }
    void TearDown() override { EXPECT_TRUE(dlc.close()); }

    // Runs a handler as its handler thread would and expects exactly one completion.
    Completion run(RequestHandler handler, void* data, size_t length, int n = 1)
    {
        // Counts from the completions already recorded, so a case may run several handlers without
        // clearing the recorder.
        size_t before = recorder().completions.size();
        handler(0, data, length, token(n));
        EXPECT_EQ(before + 1, recorder().completions.size()) << "exactly one completion";
        if (recorder().completions.size() != before + 1) {
            // Returned for none or several completions: token null and error -1 make the caller's
            // checks fail instead of reading back() of an empty vector.
            return {nullptr, -1, {}, {}, {}};
        }
        EXPECT_EQ(token(n), recorder().completions.back().token);
        return recorder().completions.back();
    }
    // The commands sent so far (a marker command proves nothing else is still on its way).
    std::vector<std::string> sentCommands()
    {
        // The marker is answered only after the modem has taken what was sent before it, so the
        // list read next is complete.
        EXPECT_EQ(0, at_send_command(0, "AT+MARK", nullptr));
        std::vector<std::string> commands = dlc.modem.commands();
        EXPECT_FALSE(commands.empty());
        if (!commands.empty()) {
            commands.pop_back();
        }
        // Drops what earlier calls returned. After three commands the list holds four with the
        // marker and seen_ becomes 4; two more commands and a marker make seven, of which the last
        // is popped and the first four erased, leaving two.
        commands.erase(commands.begin(),
            commands.begin() + static_cast<long>(std::min(seen_, commands.size())));
        // The extra one counts this call's marker, which stays in the modem's list and has to be
        // skipped next time.
        seen_ += commands.size() + 1;
        return commands;
    }
    size_t seen_ = 0; // commands already returned by sentCommands (with their markers)
    Completion currentCalls(const Steps& answer)
    {
        // The rule serves a single AT+CLCC, so successive calls in one case can each script a
        // different call list.
        dlc.modem.on("AT+CLCC", answer, 1);
        recorder().callList = true;
        Completion c = run(requestGetCurrentCalls, nullptr, 0);
        recorder().callList = false;
        return c;
    }

    SimulatedDlc dlc{0};
};

// Copies the four bytes rather than casting, so any offset works; the caller must make sure that
// offset + 4 lies within the vector.
int32_t wordAt(const Bytes& bytes, size_t offset)
{
    int32_t v = 0;
    memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Runs every handler that merely sends one command three times and checks that OK succeeds with no
// payload, while ERROR and a CME error both become the generic failure.
TEST_F(RilCallTest, PlainCommandsSucceedOnOkAndFailOnErrors)
{
    int index = 3;
    int mute = 1;
    int duration = 300;
    char tone[] = "5#";
    // A duration of 0 is still sent, as "5#, 0"; only -1 leaves the parameter out.
    ZjxDtmfStart withDuration = {tone, 0};
    ZjxDtmfStart noDuration = {tone, -1};
    struct Case {
        const char* name;
        RequestHandler handler;
        void* data;
        size_t length;
        const char* command;
    };
    // The call index is appended to a leading digit, so index 3 gives 13 for hang-up and 23 for
    // separate. Plain DTMF sends just the first character of "5#", whereas DTMF start sends the
    // whole text.
    const Case cases[] = {
        {"hangup", requestHangup, &index, sizeof(index), "AT+CHLD=13"},
        {"waiting/background", requestHangupWaitingOrBackground, nullptr, 0, "AT+CHLD=0"},
        {"foreground", requestHangupForegroundResumeBackground, nullptr, 0, "AT+CHLD=1"},
        {"switch", requestSwitchWaitingOrHoldingAndActive, nullptr, 0, "AT+CHLD=2"},
        {"conference", requestConference, nullptr, 0, "AT+CHLD=3"},
        {"separate", requestSeparateConnection, &index, sizeof(index), "AT+CHLD=23"},
        {"udub", requestUDUB, nullptr, 0, "ATH"},
        {"answer", requestAnswer, nullptr, 0, "ATA"},
        {"dtmf", requestDtmf, tone, sizeof(tone), "AT+VTS=5"},
        {"dtmf start 0", requestDtmfStart, &withDuration, sizeof(withDuration), "AT+VTS=5#, 0"},
        {"dtmf start -1", requestDtmfStart, &noDuration, sizeof(noDuration), "AT+VTS=5#"},
        {"dtmf stop", requestDtmfStop, nullptr, 0, "AT"},
        {"mute", requestSetMute, &mute, sizeof(mute), "AT+CMUT=1"},
        {"dtmf duration", requestZjxSetDtmfDuration, &duration, sizeof(duration), "AT+VTD=300"},
        {"hang up call", requestZjxHangUpCall, nullptr, 0, "AT+CHUP"},
        {"redial", requestZjxRedialLastNumber, nullptr, 0, "ATDL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each rule is used up by one command, so the three runs below get OK, ERROR and the CME
        // error in this order.
        dlc.modem.on(c.command, Steps{L("OK")}, 1);
        dlc.modem.on(c.command, Steps{L("ERROR")}, 1);
        dlc.modem.on(c.command, Steps{L("+CME ERROR: 3")}, 1);
        Completion ok = run(c.handler, c.data, c.length);
        EXPECT_EQ(RIL_E_SUCCESS, ok.error);
        EXPECT_TRUE(ok.payload.empty());
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(c.handler, c.data, c.length).error);
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(c.handler, c.data, c.length).error);
        EXPECT_EQ(std::vector<std::string>(3, c.command), sentCommands());
    }
}

// Bad input must be refused before anything reaches the modem, yet the request still has to
// complete once, which run() checks.
TEST_F(RilCallTest, MissingOrOutOfRangeDataFailsWithoutSending)
{
    int zero = 0;
    int ten = 10;
    char empty[] = "";
    struct Case {
        const char* name;
        RequestHandler handler;
        void* data;
        size_t length;
    };
    // Indexes 0 and 10 lie just outside the single digit 1 to 9. The short hang-up passes 2 bytes
    // where an int needs 4, and the empty DTMF text is non-null data holding only its terminator.
    const Case cases[] = {
        {"separate 0", requestSeparateConnection, &zero, sizeof(zero)},
        {"separate 10", requestSeparateConnection, &ten, sizeof(ten)},
        {"separate none", requestSeparateConnection, nullptr, 0},
        {"hangup short", requestHangup, &zero, 2},
        {"mute none", requestSetMute, nullptr, 0},
        {"dtmf empty", requestDtmf, empty, sizeof(empty)},
        {"dtmf start none", requestDtmfStart, nullptr, 0},
        {"dial none", requestDial, nullptr, 0},
        {"dial ext none", requestZjxDialExt, nullptr, 0},
        {"video dial none", requestZjxVideoDial, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(c.handler, c.data, c.length).error);
    }
    EXPECT_TRUE(sentCommands().empty());
}

TEST_F(RilCallTest, TimeOutCompletesWithError17)
{
    // An empty step list leaves ATA unanswered, so the handler can finish only by its time-out.
    dlc.modem.on("ATA", Steps{});
    // The command time-out passes in protocol time, 20 times faster than real time.
    zjx::testing::FastClock fast(20);
    EXPECT_EQ(RIL_E_AT_COMMAND_TIMEOUT, run(requestAnswer, nullptr, 0).error);
}

TEST_F(RilCallTest, QueriesAnswerOneIntegerOrFail)
{
    // Rules for the same command are taken in the order written: AT+CMUT? answers 1, then garbage,
    // then a CME error, and AT+VTD? answers 250, then OK without a value.
    dlc.modem.on("AT+CMUT?", Steps{L("+CMUT: 1"), L("OK")}, 1);
    dlc.modem.on("AT+VTD?", Steps{L("+VTD: 250"), L("OK")}, 1);
    dlc.modem.on("AT+CMUT?", Steps{L("+CMUT: x"), L("OK")}, 1);
    dlc.modem.on("AT+VTD?", Steps{L("OK")}, 1);
    dlc.modem.on("AT+CMUT?", Steps{L("+CME ERROR: 100")}, 1);
    Completion mute = run(requestGetMute, nullptr, 0);
    EXPECT_EQ(RIL_E_SUCCESS, mute.error);
    EXPECT_EQ(intBytes({1}), mute.payload);
    Completion duration = run(requestZjxGetDtmfDuration, nullptr, 0);
    EXPECT_EQ(RIL_E_SUCCESS, duration.error);
    EXPECT_EQ(intBytes({250}), duration.payload);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(requestGetMute, nullptr, 0).error);            // garbage
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(requestZjxGetDtmfDuration, nullptr, 0).error); // no line
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(requestGetMute, nullptr, 0).error);            // CME error
}

// Three lines are fed in, of which the middle one has an unusable state. The records are compared
// by offset, so a changed field order or padding in the structure shows up here.
TEST_F(RilCallTest, CurrentCallRecordsAreLaidOutByteByByte)
{
    Completion c = currentCalls(Steps{L("+CLCC: 1,0,0,0,1,\"+4912345\",145,1"),
        L("+CLCC: 2,1,6,0,0,\"0123\",129"), L("+CLCC: 3,1,1,2,0,\"abc\",129"), L("OK")});
    EXPECT_EQ(RIL_E_SUCCESS, c.error);
    // Two handles of four bytes each; the payload carries handles, not the records themselves.
    ASSERT_EQ(8u, c.payload.size()); // stat 6 skipped: two usable records
    ASSERT_EQ(2u, c.calls.size());
    Bytes first(44, 0);
    // State 0, index 1 and number type 145, which is the order in the record and not the order in
    // the line, where the index comes first.
    const Bytes head = intBytes({0, 1, 145});
    std::copy(head.begin(), head.end(), first.begin());
    first[12] = 1; // multiparty
    first[13] = 0; // mobile originated
    // The comparison ends at byte 24 because the number's handle follows there and its value can't
    // be predicted; the number is checked through its text instead.
    EXPECT_EQ(0, memcmp(first.data(), c.calls[0].data(), 24)) << "state, index, toa, flags, mode";
    EXPECT_EQ(1, wordAt(c.calls[0], 28)); // validity
    EXPECT_EQ(Bytes(12, 0), Bytes(c.calls[0].begin() + 32, c.calls[0].end()));
    EXPECT_EQ("+4912345", c.numbers[0]);
    // The third line took the skipped line's record: held, mobile terminated, fax, letter number.
    EXPECT_EQ(1, wordAt(c.calls[1], 0));
    EXPECT_EQ(3, wordAt(c.calls[1], 4));
    EXPECT_EQ(129, wordAt(c.calls[1], 8));
    EXPECT_EQ(1, c.calls[1][13]);
    EXPECT_EQ(2, wordAt(c.calls[1], 16));
    // The number "abc" is not accepted, so the handle is 0 while the rest of the call is still
    // reported.
    EXPECT_EQ(0, wordAt(c.calls[1], 24)); // number dropped
    EXPECT_EQ("<null>", c.numbers[1]);
    EXPECT_EQ(0, wordAt(c.calls[1], 28));
    EXPECT_EQ(std::vector<std::string>{"AT+CLCC"}, sentCommands());
    // The handles lived only while the completion ran.
    uint32_t handle = 0;
    memcpy(&handle, c.payload.data(), 4);
    EXPECT_EQ(nullptr, rilCallResolveHandle(handle));
}

// The call list drives two shared values: the dialling flag follows the state of the listed call,
// and the hang-up guard is released only by a list without any line.
TEST_F(RilCallTest, CurrentCallsSetTheDialingFlagAndClearTheGuardWhenEmpty)
{
    struct Case {
        const char* line;
        int flag;
    };
    // State 2 is a dialling call: 112 sets the flag to 2, another number or none at all sets it to
    // 1. The active call in the last row brings it back to 0.
    const Case cases[] = {
        {"+CLCC: 1,0,2,0,0,\"112\",129", 2},
        {"+CLCC: 1,0,2,0,0,\"0123\",129", 1},
        {"+CLCC: 1,0,2,0,0", 1},
        {"+CLCC: 1,0,0,0,0,\"0123\",129", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        setRequestHangUpCall(1);
        Completion list = currentCalls(Steps{L(c.line), L("OK")});
        EXPECT_EQ(RIL_E_SUCCESS, list.error);
        EXPECT_EQ(4u, list.payload.size());
        EXPECT_EQ(c.flag, getDialingCallExist());
        EXPECT_EQ(1, getRequestHangUpCall()); // not empty: the guard stays
    }
    // Set beforehand so that the 0 expected below proves the clearing; the guard is still 1 from
    // the loop's last pass.
    setDialingCallExist(1);
    Completion empty = currentCalls(Steps{L("OK")});
    EXPECT_EQ(RIL_E_SUCCESS, empty.error);
    EXPECT_TRUE(empty.payload.empty());
    EXPECT_EQ(0, getDialingCallExist());
    EXPECT_EQ(0, getRequestHangUpCall());
    // Only unusable lines: success with nothing, the guard stays (the list was not empty).
    setRequestHangUpCall(1);
    // State 9 and an unreadable line produce no record, but lines did arrive, so this is not the
    // empty list that releases the guard.
    Completion garbage = currentCalls(Steps{L("+CLCC: 1,0,9,0,0"), L("+CLCC: x"), L("OK")});
    EXPECT_EQ(RIL_E_SUCCESS, garbage.error);
    EXPECT_TRUE(garbage.payload.empty());
    EXPECT_EQ(1, getRequestHangUpCall());
    dlc.modem.on("AT+CLCC", Steps{L("ERROR")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(requestGetCurrentCalls, nullptr, 0).error);
}

// The tone is reported only when it changes: on for an alerting data call, off when a call ends.
TEST_F(RilCallTest, RingbackToneFollowsAlertingDataCallsAndCallEnds)
{
    auto ringbacks = [] {
        std::vector<int> values;
        for (const Report& r : recorder().reports) {
            if (r.code == RIL_UNSOL_RINGBACK_TONE) {
                values.push_back(wordAt(r.payload, 0));
            }
        }
        return values;
    };
    // SetUp does not touch the tone's state, so it is switched off here, and any report this
    // causes is dropped before counting starts.
    checkAndFireUnsolicitedRingbackToneDeactive(0);
    recorder().reports.clear();
    currentCalls(Steps{L("+CLCC: 1,0,3,0,0,\"0123\",129"), L("OK")}); // alerting voice
    EXPECT_TRUE(ringbacks().empty());
    currentCalls(Steps{L("+CLCC: 1,0,3,1,0,\"0123\",129"), L("OK")}); // alerting data
    // A second identical list must add nothing, which is why a single 1 is expected for two
    // alerting data calls.
    currentCalls(Steps{L("+CLCC: 1,0,3,1,0,\"0123\",129"), L("OK")});
    EXPECT_EQ(std::vector<int>{1}, ringbacks());
    EXPECT_EQ(1, unsolicitedXcallstat("+XCALLSTAT: 1,1")); // held: stays on
    EXPECT_EQ(std::vector<int>{1}, ringbacks());
    // State 6 ends the call and reports 0. Repeating it finds the tone already off, so the values
    // stay 1, 0.
    EXPECT_EQ(1, unsolicitedXcallstat("+XCALLSTAT: 1,6"));
    EXPECT_EQ(1, unsolicitedXcallstat("+XCALLSTAT: 1,6"));
    EXPECT_EQ((std::vector<int>{1, 0}), ringbacks());
    EXPECT_EQ(0, getRingbackToneActivated());
}

TEST_F(RilCallTest, DialChoosesTheClirSuffix)
{
    char number[] = "0123";
    struct Case {
        const char* name;
        int clir;
        const char* clirAnswer; // null: no query expected
        const char* property;   // null: none
        std::vector<std::string> commands;
    };
    // With -1 the second value of the answer counts: "2,4" gives i, "1,1" gives I, and 3 or
    // garbage gives no suffix. The invocation row keeps property 2 set to show that an explicit
    // choice wins over it.
    const Case cases[] = {
        {"ask, m 3", -1, "+CLIR: 2,3", nullptr, {"AT+CLIR?", "ATD0123;"}},
        {"ask, m 4", -1, "+CLIR: 2,4", nullptr, {"AT+CLIR?", "ATD0123i;"}},
        {"ask, m 1", -1, "+CLIR: 1,1", nullptr, {"AT+CLIR?", "ATD0123I;"}},
        {"ask, garbage", -1, "+CLIR: x", nullptr, {"AT+CLIR?", "ATD0123;"}},
        {"default, no property", 0, nullptr, nullptr, {"ATD0123;"}},
        {"default, property 1", 0, nullptr, "1", {"ATD0123I;"}},
        {"default, property 2", 0, nullptr, "2", {"ATD0123i;"}},
        {"invocation", 1, nullptr, "2", {"ATD0123I;"}},
        {"suppression", 2, nullptr, nullptr, {"ATD0123i;"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.property != nullptr) {
            setProperty(properties(), "persist.radio.clir", c.property);
        } else {
            std::filesystem::remove(properties() / "persist.radio.clir");
        }
        if (c.clirAnswer != nullptr) {
            dlc.modem.on("AT+CLIR?", Steps{L(c.clirAnswer), L("OK")}, 1);
        }
        RIL_Dial dial = {number, c.clir, nullptr};
        EXPECT_EQ(RIL_E_SUCCESS, run(requestDial, &dial, sizeof(dial)).error);
        EXPECT_EQ(c.commands, sentCommands());
    }
}

// NO CARRIER and ERROR still complete with success here, unlike in the extended dial, where NO
// CARRIER fails the request.
TEST_F(RilCallTest, DialSucceedsWhateverTheModemAnswers)
{
    char number[] = "0123";
    RIL_Dial dial = {number, 1, nullptr};
    dlc.modem.on("ATD", Steps{L("NO CARRIER")}, 1);
    dlc.modem.on("ATD", Steps{L("ERROR")}, 1);
    EXPECT_EQ(RIL_E_SUCCESS, run(requestDial, &dial, sizeof(dial)).error);
    EXPECT_EQ(RIL_E_SUCCESS, run(requestDial, &dial, sizeof(dial)).error);
}

// With a number the command dials it directly; without one it dials a phonebook entry after ">".
TEST_F(RilCallTest, ExtendedDialBuildsItsCommand)
{
    char number[] = "0123";
    char semicolon[] = ";";
    char memory[] = "SM";
    char name[] = "Ann";
    struct Case {
        ZjxDialExt record;
        const char* command;
    };
    // Without a number a name wins over memory and index, giving "Ann"; next comes memory plus
    // index, SM5, then the index alone, 5. The second field picks the suffix, for instance 6 for g
    // and 7 for P, and a null third field leaves out the semicolon.
    const Case cases[] = {
        {{number, 1, semicolon, 0, 0, nullptr, nullptr}, "ATD0123I;"},
        {{number, 6, nullptr, 1, 0, nullptr, nullptr}, "ATD0123g"},
        {{number, 3, semicolon, 0, 0, nullptr, nullptr}, "ATD0123;"},
        {{nullptr, 7, semicolon, 4, 5, memory, name}, "ATD>\"Ann\"P;"},
        {{nullptr, 8, semicolon, 4, 5, memory, nullptr}, "ATD>SM5p;"},
        {{nullptr, 2, semicolon, 4, 5, nullptr, nullptr}, "ATD>5i;"},
        {{nullptr, 5, nullptr, 4, 5, nullptr, nullptr}, "ATD>5G"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        dlc.modem.on(c.command, Steps{L("OK")}, 1);
        dlc.modem.on(c.command, Steps{L("NO CARRIER")}, 1);
        // The handler takes a mutable pointer while the table is const, so each row is passed as a
        // copy.
        ZjxDialExt record = c.record;
        EXPECT_EQ(RIL_E_SUCCESS, run(requestZjxDialExt, &record, sizeof(record)).error);
        EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(requestZjxDialExt, &record, sizeof(record)).error);
        EXPECT_EQ((std::vector<std::string>{c.command, c.command}), sentCommands());
    }
}

// The bearer, mode and class commands must come before the dial, which has no semicolon because
// this is not a voice call. Only a failure of the bearer command or of the dial itself fails the
// request.
TEST_F(RilCallTest, VideoDialSetsTheBearerFirst)
{
    zjx::testing::LogCapture log;
    char number[] = "0123";
    ZjxVideoDial dial = {number, 0};
    // The record's CLIR value is 0, so the property decides and the first dial ends in I.
    setProperty(properties(), "persist.radio.clir", "1");
    dlc.modem.on("AT+CMOD", Steps{L("ERROR")}); // ignored
    EXPECT_EQ(RIL_E_SUCCESS, run(requestZjxVideoDial, &dial, sizeof(dial)).error);
    EXPECT_EQ((std::vector<std::string>{"AT+CBST=134,1,0", "AT+CMOD=0", "AT+FCLASS=0", "ATD0123I"}),
        sentCommands());

    dlc.modem.on("AT+CBST", Steps{L("ERROR")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(requestZjxVideoDial, &dial, sizeof(dial)).error);
    // Once the bearer is refused, neither the remaining set-up commands nor the dial may be sent.
    EXPECT_EQ(std::vector<std::string>{"AT+CBST=134,1,0"}, sentCommands());
    EXPECT_TRUE(log.contains("failed to set bearer service"));

    // An explicit 2 now overrides the property, which is still 1, and changes the suffix to i.
    dial.clir = 2;
    dlc.modem.on("ATD", Steps{L("NO CARRIER")}, 1);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, run(requestZjxVideoDial, &dial, sizeof(dial)).error);
    EXPECT_EQ((std::vector<std::string>{"AT+CBST=134,1,0", "AT+CMOD=0", "AT+FCLASS=0", "ATD0123i"}),
        sentCommands());
    EXPECT_TRUE(log.contains("failed to set address and clir"));
    EXPECT_TRUE(log.contains("must never return an error when radio is on"));
}

// The payload is one integer even on failure: 0 for OK, the modem's number for a CME error, such
// as 30, and -1 for a plain ERROR without a number.
TEST_F(RilCallTest, TransferAndDeflectionAnswerOneIntegerEitherWay)
{
    char target[] = "+4930123";
    dlc.modem.on("AT+CHLD=4", Steps{L("OK")}, 1);
    dlc.modem.on("AT+CHLD=4", Steps{L("+CME ERROR: 30")}, 1);
    dlc.modem.on("AT+CHLD=4", Steps{L("ERROR")}, 1);
    dlc.modem.on("AT+CTFR", Steps{L("OK")}, 1);
    dlc.modem.on("AT+CTFR", Steps{L("+CME ERROR: 21")}, 1);
    Completion ok = run(requestExplicitCallTransfer, nullptr, 0);
    EXPECT_EQ(RIL_E_SUCCESS, ok.error);
    EXPECT_EQ(intBytes({0}), ok.payload);
    Completion cme = run(requestExplicitCallTransfer, nullptr, 0);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, cme.error);
    EXPECT_EQ(intBytes({30}), cme.payload);
    Completion plain = run(requestExplicitCallTransfer, nullptr, 0);
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, plain.error);
    EXPECT_EQ(intBytes({-1}), plain.payload);
    Completion deflected = run(requestZjxSetCallDeflection, target, sizeof(target));
    EXPECT_EQ(RIL_E_SUCCESS, deflected.error);
    EXPECT_EQ(intBytes({0}), deflected.payload);
    Completion refused = run(requestZjxSetCallDeflection, target, sizeof(target));
    EXPECT_EQ(intBytes({21}), refused.payload);
    EXPECT_EQ((std::vector<std::string>{"AT+CHLD=4", "AT+CHLD=4", "AT+CHLD=4",
                  "AT+CTFR=\"+4930123\"", "AT+CTFR=\"+4930123\""}),
        sentCommands());
}

// A null token marks a hang-up that no request is waiting for. The handler is called directly,
// since run() would insist on one completion.
TEST_F(RilCallTest, AutomaticHangUpSendsChupAndCompletesNothing)
{
    dlc.modem.on("AT+CHUP", Steps{L("OK")}, 1);
    dlc.modem.on("AT+CHUP", Steps{L("ERROR")}, 1);
    requestZjxHangUpCall(0, nullptr, 0, nullptr);
    requestZjxHangUpCall(0, nullptr, 0, nullptr);
    EXPECT_EQ((std::vector<std::string>{"AT+CHUP", "AT+CHUP"}), sentCommands());
    EXPECT_TRUE(recorder().completions.empty());
}

// A line with id and state is reported as 1049; some states also announce a changed call state,
// and an unreadable line gives only that announcement.
TEST_F(RilCallTest, XcallstatReportsIdAndStateThroughTheDispatch)
{
    struct Case {
        const char* line;
        std::vector<int> codes;
        Bytes payload; // of 1049
    };
    // State 7 yields the record alone and state 2 both codes in this order. "3" has an id but no
    // state, so it is treated like the unreadable "x".
    const Case cases[] = {
        {"+XCALLSTAT: 1,7", {RIL_UNSOL_ZJX_XCALLSTAT}, intBytes({1, 7})},
        {"+XCALLSTAT: 1,2", {RIL_UNSOL_ZJX_XCALLSTAT, RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED},
            intBytes({1, 2})},
        {"+XCALLSTAT: x", {RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED}, {}},
        {"+XCALLSTAT: 3", {RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        recorder().reports.clear();
        onUnsolicited(c.line, nullptr, 0);
        std::vector<int> codes;
        for (const Report& r : recorder().reports) {
            codes.push_back(r.code);
            if (r.code == RIL_UNSOL_ZJX_XCALLSTAT) {
                EXPECT_EQ(c.payload, r.payload);
            } else {
                EXPECT_TRUE(r.payload.empty());
            }
        }
        EXPECT_EQ(c.codes, codes);
    }
}

// Seven lines go in and four reports come out: the bare CNAP and the two COLP lines that break off
// too early are logged or dropped without a report.
TEST_F(RilCallTest, CnapAndColpReportTheirRecords)
{
    zjx::testing::LogCapture log;
    onUnsolicited("+CNAP: \"Ann Lee\"", nullptr, 0);
    onUnsolicited("+CNAP: \"Bo\",2", nullptr, 0);
    onUnsolicited("+CNAP", nullptr, 0);
    onUnsolicited("+COLP: \"0123\",129,,", nullptr, 0);
    onUnsolicited("+COLP: \"0456\",145,\"77\",128,\"Office\"", nullptr, 0);
    onUnsolicited("+COLP: \"0456\"", nullptr, 0);
    onUnsolicited("+COLP: \"0456\",145,\"77\"", nullptr, 0);
    ASSERT_EQ(4u, recorder().reports.size());
    const Report& first = recorder().reports[0];
    EXPECT_EQ(RIL_UNSOL_ZJX_CNAP, first.code);
    // A four-byte name handle followed by an integer at offset 4, which is 0 when the line carries
    // no second value.
    EXPECT_EQ(8u, first.payload.size());
    EXPECT_EQ(std::vector<std::string>{"Ann Lee"}, first.texts);
    EXPECT_EQ(0, wordAt(first.payload, 4));
    EXPECT_EQ(std::vector<std::string>{"Bo"}, recorder().reports[1].texts);
    EXPECT_EQ(2, wordAt(recorder().reports[1].payload, 4));
    const Report& colp = recorder().reports[2];
    EXPECT_EQ(RIL_UNSOL_ZJX_COLP, colp.code);
    // Five 32-bit words, with the number's type at offset 4 and the subaddress's type at 12.
    EXPECT_EQ(20u, colp.payload.size());
    EXPECT_EQ((std::vector<std::string>{"0123", "", ""}), colp.texts);
    EXPECT_EQ(129, wordAt(colp.payload, 4));
    // The field is present but empty, so its type reads -1, while the empty texts stay "" and not
    // null.
    EXPECT_EQ(-1, wordAt(colp.payload, 12));
    const Report& full = recorder().reports[3];
    EXPECT_EQ((std::vector<std::string>{"0456", "77", "Office"}), full.texts);
    EXPECT_EQ(145, wordAt(full.payload, 4));
    EXPECT_EQ(128, wordAt(full.payload, 12));
    EXPECT_TRUE(log.contains("Invalid CNAP line received: '+CNAP'"));
    EXPECT_TRUE(log.contains("Invalid COLP line received: '+COLP: \"0456\"'"));
}

// Registration state 2 while an ordinary call is being dialled schedules the hang-up callback
// once; the guard then suppresses further timers until an empty call list releases it.
TEST_F(RilCallTest, SearchingWhileDiallingSchedulesOneHangUp)
{
    auto network = [] {
        int n = 0;
        for (const Report& r : recorder().reports) {
            n += r.code == RIL_UNSOL_RESPONSE_NETWORK_STATE_CHANGED;
        }
        return n;
    };
    // Value 1 means an ordinary call is dialling; with 0 or with the emergency value 2 no timer
    // would be expected.
    setDialingCallExist(1);
    onUnsolicited("+CREG: 1", nullptr, 0);
    EXPECT_TRUE(recorder().timed.empty());
    onUnsolicited("+CREG: 2,\"00A3\",\"1F2B\"", nullptr, 0);
    onUnsolicited("+CREG: 2", nullptr, 0);
    onUnsolicited("+CGREG: 2", nullptr, 0);
    // All four lines are reported as network changes, whether or not they have anything to do with
    // the timer.
    EXPECT_EQ(4, network());
    ASSERT_EQ(1u, recorder().timed.size());
    EXPECT_EQ(&HanupCallInRilDByItself, recorder().timed[0].callback);
    EXPECT_EQ(nullptr, recorder().timed[0].param);
    EXPECT_EQ(0, recorder().timed[0].delay.tv_sec);
    // The delay is 100000 microseconds, that is 100 ms.
    EXPECT_EQ(100000, recorder().timed[0].delay.tv_usec);
    EXPECT_EQ(1, getRequestHangUpCall());

    // An empty list re-arms the guard; an emergency call is never hung up.
    currentCalls(Steps{L("OK")});
    currentCalls(Steps{L("+CLCC: 1,0,2,0,0,\"112\",129"), L("OK")});
    onUnsolicited("+CREG: 2", nullptr, 0);
    // The count is still one: the list with 112 set the flag to 2. The list with 0123 then sets it
    // to 1, and the same registration line adds the second timer.
    EXPECT_EQ(1u, recorder().timed.size());
    currentCalls(Steps{L("+CLCC: 1,0,2,0,0,\"0123\",129"), L("OK")});
    onUnsolicited("+CREG: 2", nullptr, 0);
    EXPECT_EQ(2u, recorder().timed.size());
}

} // namespace

namespace {

// Rows 52 and 218 read their payload on the handler thread, after the daemon's buffer is gone:
// their copies must own the index and the terminated number.
TEST_F(RilCallTest, TableCopiesOutliveTheDaemonsBuffer)
{
    int index = 4;
    char number[] = {'0', '1', '2', '3'}; // no terminating NUL from the daemon
    const RequestDispatchEntry& separate = s_DLCChannelsMapping[RIL_REQUEST_SEPARATE_CONNECTION];
    const RequestDispatchEntry& deflect = s_DLCChannelsMapping[218];
    void* indexCopy = separate.copy(&index, sizeof(index));
    void* numberCopy = deflect.copy(number, sizeof(number));
    ASSERT_NE(nullptr, indexCopy);
    ASSERT_NE(nullptr, numberCopy);
    // Overwrites the originals before the handlers run, so a copy that merely pointed at them
    // would send index 0 or a number of x characters.
    index = 0;
    memset(number, 'x', sizeof(number));
    EXPECT_EQ(RIL_E_SUCCESS, run(separate.handler, indexCopy, sizeof(index)).error);
    EXPECT_EQ(RIL_E_SUCCESS, run(deflect.handler, numberCopy, sizeof(number)).error);
    // The test owns the copies and releases each through its own row's cleanup, after the handler
    // has finished with it.
    separate.cleanup(indexCopy, sizeof(index));
    deflect.cleanup(numberCopy, sizeof(number));
    EXPECT_EQ((std::vector<std::string>{"AT+CHLD=24", "AT+CTFR=\"0123\""}), sentCommands());
}

} // namespace
