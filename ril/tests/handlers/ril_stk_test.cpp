// The SIM toolkit and the UICC logical channels against the scripted modem, through the
// dispatcher: envelopes and terminal responses (hexadecimal only), the terminal response by
// proactive command type, the card's call set-up decision and its follow-ups, local bearer
// answers, logical channels with their own error code; and the toolkit indications.
#include "exchange_fixture.h"

#include "ril_call.h"
#include "ril_stk.h"

namespace {

using namespace exchange;

// Sends toolkit and logical-channel requests as table rows and feeds toolkit lines in as
// indications, comparing what reaches the modem and the daemon. Daemon::get() is shared by the
// whole process and records events and timed callbacks, so checks on it depend on what ran since
// it was last reset. Payloads are checked before sending, and one that fails yields an error with
// an empty command list. An accepted call set-up also leaves work behind, as two timed callbacks.
class StkTest : public ::testing::Test {
protected:
    void SetUp() override { setUpProcess(); }
};

TEST_F(StkTest, ToolkitRequests)
{
    // Error 2 alone does not tell a local refusal from the modem's; the expected command list
    // does, being empty for the envelope that is no hex and for the two profile requests. The
    // local bearer values are joined without a comma, so {1, 0} is sent as 10.
    runAll({
        {"envelope", 69, Payload::Text("D30782020181"), {}, {"AT+SATE=\"D30782020181\""}, 0, {}},
        {"envelope that is no hex", 69, Payload::Text("D3\"\r\nAT+CFUN=0"), {}, {}, 2},
        {"envelope refused", 69, Payload::Text("D307"), {{"AT+SATE", lines({"+CME ERROR: 4"})}},
            {"AT+SATE=\"D307\""}, 2},
        {"envelope time-out", 69, Payload::Text("D307"), {{"AT+SATE", silent()}},
            {"AT+SATE=\"D307\""}, 17, {}, nullptr, true},
        {"envelope, modem hangs up", 69, Payload::Text("D307"), {{"AT+SATE", hangup()}},
            {"AT+SATE=\"D307\""}, 2},
        {"terminal response", 70, Payload::Text("810301"), {}, {"AT+SATR=\"810301\""}, 0, {}},
        {"profile read", 67, Payload(), {}, {}, 2},
        {"profile write", 68, Payload::Text("FF"), {}, {}, 2},
        {"service running", 103, Payload(), {}, {"AT+CFUN=6"}, 0, {}},
        {"call set-up refused by the user", 71, Payload::Ints({0}), {}, {"AT+SATD=0"}, 0, {}},
        {"local bearer answer", 228, Payload::Ints({1, 0}), {}, {"AT+STKLBR=10"}, 0, {}},
        {"local bearer refused", 228, Payload::Ints({1, 0}), {{"AT+STKLBR", lines({"ERROR"})}},
            {"AT+STKLBR=10"}, 2},
    });
    // The table includes a call set-up answered with 0, which must not schedule the reports that
    // an accepted one does.
    EXPECT_TRUE(Daemon::get().timed().empty());
}

TEST_F(StkTest, AcceptedCallSetUpSchedulesTheCallReports)
{
    runAll({{"accept", 71, Payload::Ints({1}), {}, {"AT+SATD=1"}, 0, {}}});
    EXPECT_TRUE(Daemon::get().waitTimed(2));
    std::vector<std::pair<RIL_TimedCallback, long>> timed = Daemon::get().timed();
    ASSERT_EQ(2u, timed.size());
    // The list is in the order of scheduling, not of the delays: the call state report comes first
    // with 500000, although 100000 runs out earlier.
    EXPECT_EQ(&sendCallStateChanged, timed[0].first);
    EXPECT_EQ(500000, timed[0].second);
    EXPECT_EQ(&sendMoCallFromOther, timed[1].first);
    EXPECT_EQ(100000, timed[1].second);
    // Clears the record, so that the single event counted below can come only from the direct
    // call.
    Daemon::get().reset(nullptr);
    // The parameter is a number carried in the pointer itself, not an address; the 1 comes back as
    // the event's field.
    sendMoCallFromOther(reinterpret_cast<void*>(1));
    ASSERT_EQ(1u, Daemon::get().events().size());
    EXPECT_EQ(RIL_UNSOL_ZJX_MO_CALL_FROM_OTHER, Daemon::get().events()[0].code);
    EXPECT_EQ(std::vector<std::string>{"1"}, Daemon::get().events()[0].fields);
}

TEST_F(StkTest, TerminalResponseByCommandType)
{
    // The first number is the command type and decides how many values may follow: 16 takes one or
    // two, 5 is refused with two. Accepted text is taken apart and written again with a space
    // after each comma, so 16,0 is sent as 16, 0.
    struct Case {
        const char* text;
        const char* command; // null: refused without a command
    } cases[] = {
        {"16,0", "AT+STKTR=16, 0"},
        {"16,0,1", "AT+STKTR=16, 0, 1"},
        {"16,0,1,2", nullptr},
        {"5,3", "AT+STKTR=5, 3"},
        {"5,3,1", nullptr},
        {"19,1,2,3", "AT+STKTR=19, 1, 2, 3"},
        {"33,1,2", "AT+STKTR=33, 1, 2"},
        {"34,1,2,0,4,AB12", "AT+STKTR=34, 1, 2, 0, 4, AB12"},
        {"34,1,2,1,4,AB12", nullptr}, // the third value after the type must be 0
        {"80,1,2,C0FF", "AT+STKTR=80, 1, 2, C0FF"},
        {"80,1,2,C0;+CFUN=0", nullptr}, // the bare text field takes letters and digits only
        {"39,0", nullptr},
        {"16,x", nullptr},
    };
    std::vector<Exchange> exchanges;
    for (const Case& c : cases) {
        // A null command has to become an empty list, since a std::string must not be built from a
        // null pointer.
        exchanges.push_back({c.text, 121, Payload::Text(c.text), {},
            c.command != nullptr ? std::vector<std::string>{c.command} : std::vector<std::string>{},
            c.command != nullptr ? 0 : 2, {}});
    }
    exchanges.push_back({"refused by the modem", 121, Payload::Text("16,0"),
        {{"AT+STKTR", lines({"ERROR"})}}, {"AT+STKTR=16, 0"}, 2});
    runAll(exchanges);
}

TEST_F(StkTest, LogicalChannels)
{
    // The failed opens end with 3, even the one whose AID never reached the modem, whereas the
    // failed access rows give 2 or 17. The length in the access command counts hexadecimal digits,
    // not bytes: 00A4040002 is 10. Discovery hands back the modem's line whole, prefix included.
    runAll({
        {"discovery", 176, Payload(), {{"AT+CUAD", lines({"+CUAD: 61184F10A0", "OK"})}},
            {"AT+CUAD"}, 0, {"+CUAD: 61184F10A0"}, text},
        {"open", 194, Payload::Text("A0000000871002"), {{"AT+CCHO", lines({"+CCHO: 3", "OK"})}},
            {"AT+CCHO=\"A0000000871002\""}, 0, {"3"}},
        {"open refused", 194, Payload::Text("A000"), {{"AT+CCHO", lines({"+CME ERROR: 3"})}},
            {"AT+CCHO=\"A000\""}, 3},
        {"open answered without its line", 194, Payload::Text("A000"), {{"AT+CCHO", lines({"OK"})}},
            {"AT+CCHO=\"A000\""}, 3},
        {"open an AID that is no hex", 194, Payload::Text("A0\";+CFUN=0"), {}, {}, 3},
        {"close", 195, Payload::Ints({3}), {}, {"AT+CCHC=3"}, 0, {}},
        {"close refused", 195, Payload::Ints({3}), {{"AT+CCHC", lines({"ERROR"})}}, {"AT+CCHC=3"},
            3},
        {"access", 196, Payload::Record("iis", {"1", "10", "00A4040002"}),
            {{"AT+CGLA", lines({"+CGLA: 4,\"9000\"", "OK"})}}, {"AT+CGLA = 1, 10, \"00A4040002\""},
            0, {"4", "9000"}, record("is")},
        {"access with a command that is no hex", 196, Payload::Record("iis", {"1", "10", "00\"\r"}),
            {}, {}, 2},
        {"access time-out", 196, Payload::Record("iis", {"1", "4", "00A4"}),
            {{"AT+CGLA", silent()}}, {"AT+CGLA = 1, 4, \"00A4\""}, 17, {}, nullptr, true},
    });
}

TEST_F(StkTest, ToolkitIndications)
{
    // +STKCTRLIND values change places: for 3,1,"a","c",6,"d",7 the report holds d with 7 before c
    // with 6, and unused places hold -1 or null. A first status word of 144 adds a session end
    // after the status words; 145 does not.
    runIndications(
        {
            {"+SATI: \"D0108103\"", {{RIL_UNSOL_STK_PROACTIVE_COMMAND, {"D0108103"}}}},
            {"+SATI", {}},
            {"+SATN: \"D00A\"", {{RIL_UNSOL_STK_EVENT_NOTIFY, {"D00A"}}}},
            {"+SATE: 145,0", {{RIL_UNSOL_ZJX_STK_STATUS_WORDS, {"145", "0"}}}},
            {"+SATE: 144,0",
                {{RIL_UNSOL_ZJX_STK_STATUS_WORDS, {"144", "0"}}, {RIL_UNSOL_STK_SESSION_END, {}}}},
            {"+SATF: 144,0",
                {{RIL_UNSOL_ZJX_STK_STATUS_WORDS, {"144", "0"}}, {RIL_UNSOL_STK_SESSION_END, {}}}},
            {"+SATE: x", {}},
            {"+STKCTRLIND: 2,0,\"a\",5,\"b\"",
                {{RIL_UNSOL_ZJX_STK_CALL_CONTROL,
                    {"2", "0", "a", "<null>", "-1", "<null>", "-1", "5", "b"}}}},
            {"+STKCTRLIND: 3,1,\"a\",\"c\",6,\"d\",7",
                {{RIL_UNSOL_ZJX_STK_CALL_CONTROL,
                    {"3", "1", "a", "d", "7", "c", "6", "-1", "<null>"}}}},
            {"+STKCTRLIND: x", {}},
            {"+STKLBR: \"a\",\"b\",\"c\"",
                {{RIL_UNSOL_ZJX_STK_LOCAL_BEARER, {"0", "a", "b", "c", ""}}}},
            {"+STKLBR: \"a\",\"b\",\"c\",\"d\",\"e\"",
                {{RIL_UNSOL_ZJX_STK_LOCAL_BEARER, {"1", "a", "b", "c", "d", "e"}}}},
        },
        [](int code) -> Decoder {
            switch (code) {
            case RIL_UNSOL_STK_PROACTIVE_COMMAND:
            case RIL_UNSOL_STK_EVENT_NOTIFY:
                return text;
            case RIL_UNSOL_ZJX_STK_CALL_CONTROL:
                return record("iissisiis");
            case RIL_UNSOL_ZJX_STK_LOCAL_BEARER:
                return [](const void* data, size_t) {
                    std::vector<std::string> fields = recordFields(data, "issss");
                    auto* r = static_cast<const ZjxStkLocalBearer*>(data);
                    // The count covers just the strings past the first four: five strings give 1
                    // and append e here, three give 0 and leave the fourth empty.
                    for (int i = 0; i < r->count; i++) {
                        fields.push_back(str(r->further[i]));
                    }
                    return fields;
                };
            default:
                // Null leaves the payload to the fixture's default reading, which gives the status
                // words as integers.
                return nullptr;
            }
        });
}

} // namespace
