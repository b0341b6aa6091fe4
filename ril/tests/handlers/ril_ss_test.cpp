// Supplementary services against the scripted modem, through the dispatcher: the forms of the
// call-forwarding commands, call-waiting classes, CLIR that never fails, the CLIR property,
// subscriber numbers, closed user groups, USSD strings that must stay inside their quotes; and
// the +CSSI/+CSSU/+CUSD indications.
#include "exchange_fixture.h"

#include "ril_ss.h"

#include <cutils/properties.h>

namespace {

using namespace exchange;

// Drives requests as table rows: request code, payload, the modem's scripted replies, the commands
// the modem must have received, the expected error and the answer's fields. A row that scripts no
// reply has its command accepted. An empty command list with a non-zero error means the request
// was turned down before anything reached the modem, which separates it from a refusal by the
// modem. Indications go the other way: runIndications feeds in a line and compares the daemon's
// reports, an empty list meaning none.
class SsTest : public ::testing::Test {
protected:
    void SetUp() override { setUpProcess(); }
};

// The field order is that of RIL_CallForwardInfo, so toa comes before the number. Query rows pass
// "<null>" because they have no number to give.
Payload forward(int status, int reason, int serviceClass, int toa, const char* number, int time)
{
    return Payload::Record("iiiisi",
        {std::to_string(status), std::to_string(reason), std::to_string(serviceClass),
            std::to_string(toa), str(number), std::to_string(time)});
}

TEST_F(SsTest, CallForwarding)
{
    // The command swaps the first two fields: status 3 with reason 2 is sent as 2,3. A time of 20
    // is sent, while 40 is left out and the request still succeeds. In a query answer, values a
    // line lacks become 0 or an empty number, so "0,2" gives 0|0|2|0||0; the time is the seventh
    // value, 25 in the third line. One unreadable line fails the whole query, even after a good
    // one.
    runAll({
        {"no reply with its time", 34, forward(3, 2, 1, 145, "+4912", 20), {},
            {"AT+CCFC=2,3,\"+4912\",145,1,,,20"}, 0, {}},
        {"time out of range is dropped", 34, forward(3, 2, 1, 145, "+4912", 40), {},
            {"AT+CCFC=2,3,\"+4912\",145,1"}, 0, {}},
        {"disable sends no number", 34, forward(0, 1, 7, 129, "555", 0), {},
            {"AT+CCFC=1,0,\"\",,7"}, 0, {}},
        {"number that would end the command", 34, forward(1, 0, 1, 129, "5\";+CFUN=0", 0), {}, {},
            2},
        {"refused", 34, forward(1, 0, 1, 129, "555", 0), {{"AT+CCFC", lines({"+CME ERROR: 30"})}},
            {"AT+CCFC=0,1,\"555\",129,1"}, 2},
        {"query", 33, forward(2, 0, 7, 0, "<null>", 0),
            {{"AT+CCFC",
                lines({"+CCFC: 1,1,\"+4912\",145", "+CCFC: 0,2", "+CCFC: 1,4,\"77\",129,\"\",0,25",
                    "OK"})}},
            {"AT+CCFC=0,2,\"\",,7"}, 0, {"1|0|1|145|+4912|0", "0|0|2|0||0", "1|0|4|129|77|25"},
            records("iiiisi")},
        {"query with a broken line", 33, forward(2, 0, 7, 0, "<null>", 0),
            {{"AT+CCFC", lines({"+CCFC: 1,1", "+CCFC: x", "OK"})}}, {"AT+CCFC=0,2,\"\",,7"}, 2},
        {"query time-out", 33, forward(2, 0, 7, 0, "<null>", 0), {{"AT+CCFC", silent()}},
            {"AT+CCFC=0,2,\"\",,7"}, 17, {}, nullptr, true},
        {"query, modem hangs up", 33, forward(2, 0, 7, 0, "<null>", 0), {{"AT+CCFC", hangup()}},
            {"AT+CCFC=0,2,\"\",,7"}, 2},
    });
}

TEST_F(SsTest, CallWaitingAndIdentity)
{
    // Two rows share these lines, so only the class asked for changes the answer: with 7 the
    // second value is 1 + 2 = 3, with 3 it is 1.
    Steps waitingLines = lines({"+CCWA: 1,1", "+CCWA: 1,2", "OK"});
    // The CLIR query succeeds with 1,1 even when the modem answers ERROR, whereas an unreadable
    // COLR line is a failure. In the closed user group rows -1 means absent: {1, -1, 3} keeps an
    // empty place as 1,,3, while trailing ones vanish and leave 1. Own numbers fill missing
    // trailing values with -1, and a bare OK without a +CNUM line is a failure.
    runAll({
        {"waiting for voice and data", 35, Payload::Ints({3}), {{"AT+CCWA", waitingLines}},
            {"AT+CCWA=1,2,3"}, 0, {"1", "1"}},
        {"waiting for every class", 35, Payload::Ints({7}), {{"AT+CCWA", waitingLines}},
            {"AT+CCWA=1,2,7"}, 0, {"1", "3"}},
        {"waiting disabled", 35, Payload::Ints({7}),
            {{"AT+CCWA", lines({"+CCWA: 0,1", "+CCWA: 0,2", "OK"})}}, {"AT+CCWA=1,2,7"}, 0,
            {"0", "0"}},
        {"set waiting", 36, Payload::Ints({1, 1}), {}, {"AT+CCWA=0,1,1"}, 0, {}},
        {"set waiting without class", 36, Payload::Ints({1}), {}, {}, 2},
        {"waiting setting", 113, Payload(), {{"AT+CCWA?", lines({"+CCWA: 1", "OK"})}}, {"AT+CCWA?"},
            0, {"1"}},
        {"CLIR", 31, Payload(), {{"AT+CLIR?", lines({"+CLIR: 2,4", "OK"})}}, {"AT+CLIR?"}, 0,
            {"2", "4"}},
        {"CLIR on a modem error", 31, Payload(), {{"AT+CLIR?", lines({"ERROR"})}}, {"AT+CLIR?"}, 0,
            {"1", "1"}},
        {"CLIP", 55, Payload(), {{"AT+CLIP?", lines({"+CLIP: 1,2", "OK"})}}, {"AT+CLIP?"}, 0,
            {"2"}},
        {"set CLIP refused", 108, Payload::Ints({1}), {{"AT+CLIP", lines({"ERROR"})}},
            {"AT+CLIP=1"}, 3},
        {"set CLIP", 108, Payload::Ints({0}), {}, {"AT+CLIP=0"}, 0, {}},
        {"notifications", 62, Payload::Ints({1}), {}, {"AT+CSSN=1,1"}, 0, {}},
        {"notification setting", 114, Payload(), {{"AT+CSSN?", lines({"+CSSN: 1,0", "OK"})}},
            {"AT+CSSN?"}, 0, {"1", "0"}},
        {"COLP", 134, Payload::Ints({1}), {}, {"AT+COLP=1"}, 0, {}},
        {"COLP setting", 135, Payload(), {{"AT+COLP?", lines({"+COLP: 1,2", "OK"})}}, {"AT+COLP?"},
            0, {"1", "2"}},
        {"COLR", 150, Payload(), {{"AT+COLR?", lines({"+COLR: 2", "OK"})}}, {"AT+COLR?"}, 0, {"2"}},
        {"COLR unreadable", 150, Payload(), {{"AT+COLR?", lines({"+COLR: x", "OK"})}}, {"AT+COLR?"},
            2},
        {"calling name", 267, Payload::Ints({1}), {}, {"AT+CNAP=1"}, 0, {}},
        {"calling name out of range", 267, Payload::Ints({2}), {}, {}, 2},
        {"calling name setting", 268, Payload(), {{"AT+CNAP?", lines({"+CNAP: 1,0", "OK"})}},
            {"AT+CNAP?"}, 0, {"1", "0"}},
        {"closed user group", 226, Payload::Ints({1, -1, 3}), {}, {"AT+CCUG=1,,3"}, 0, {}},
        {"closed user group, trailing absent", 226, Payload::Ints({1, -1, -1}), {}, {"AT+CCUG=1"},
            0, {}},
        {"closed user group setting", 227, Payload(), {{"AT+CCUG?", lines({"+CCUG: 1,2,3", "OK"})}},
            {"AT+CCUG?"}, 0, {"1", "2", "3"}},
        {"own numbers", 119, Payload(),
            {{"AT+CNUM",
                lines({"+CNUM: \"Me\",\"+491234\",145", "+CNUM: \"\",\"555\",129,4,1,0", "OK"})}},
            {"AT+CNUM"}, 0, {"Me|+491234|145|-1|-1|-1", "|555|129|4|1|0"},
            records("ssiiii", sizeof(ZjxSubscriberNumber))},
        {"own numbers: none", 119, Payload(), {{"AT+CNUM", lines({"OK"})}}, {"AT+CNUM"}, 2},
    });
}

TEST_F(SsTest, ClirIsKeptForDialling)
{
    // A known value other than the 1 requested next, so that a refused request which still wrote
    // the property would show.
    property_set("persist.radio.clir", "0");
    runAll(
        {{"refused", 32, Payload::Ints({1}), {{"AT+CLIR", lines({"ERROR"})}}, {"AT+CLIR=1"}, 2}});
    char value[PROPERTY_VALUE_MAX];
    property_get("persist.radio.clir", value, "");
    EXPECT_STREQ("0", value);
    // 2 differs from both the stored 0 and the refused 1, so reading it back proves that this
    // request wrote it.
    runAll({{"accepted", 32, Payload::Ints({2}), {}, {"AT+CLIR=2"}, 0, {}}});
    property_get("persist.radio.clir", value, "");
    EXPECT_STREQ("2", value);
}

TEST_F(SsTest, Ussd)
{
    // The string is sent between quotes, so one that holds a quote and a line end is refused with
    // no command sent. Cancel answers with the modem's line before OK, here 0, as text.
    runAll({
        {"send", 29, Payload::Text("*100#"), {}, {"AT+CUSD=1, \"*100#\",15"}, 0, {}},
        {"string that would end the command", 29, Payload::Text("*100#\"\r\nAT+CFUN=0"), {}, {}, 2},
        {"send refused", 29, Payload::Text("*100#"), {{"AT+CUSD", lines({"+CME ERROR: 3"})}},
            {"AT+CUSD=1, \"*100#\",15"}, 2},
        {"send time-out", 29, Payload::Text("*100#"), {{"AT+CUSD", silent()}},
            {"AT+CUSD=1, \"*100#\",15"}, 17, {}, nullptr, true},
        {"cancel", 30, Payload(), {{"AT+CUSD=2", lines({"0", "OK"})}}, {"AT+CUSD=2"}, 0, {"0"},
            text},
    });
    // Missing values are tolerated, malformed ones are not: "+CUSD: 2" is reported with null
    // strings, but x as the third value drops the indication. +CSSI and +CSSU share one report,
    // told apart by its first field, 0 or 1. Without further values it carries index 10, type -1
    // and an empty number.
    runIndications(
        {
            {"+CUSD: 2", {{RIL_UNSOL_ON_USSD, {"2", "<null>", "<null>"}}}},
            {"+CUSD: 0,\"Balance 5\"", {{RIL_UNSOL_ON_USSD, {"0", "Balance 5", "<null>"}}}},
            {"+CUSD: 1,\"Menu\",15", {{RIL_UNSOL_ON_USSD, {"1", "Menu", "15"}}}},
            {"+CUSD: 1,\"Menu\",x", {}},
            {"+CUSD: x", {}},
            {"+CSSI: 1", {{RIL_UNSOL_SUPP_SVC_NOTIFICATION, {"0", "1", "10", "-1", ""}}}},
            {"+CSSI: 11", {}},
            {"+CSSU: 2", {{RIL_UNSOL_SUPP_SVC_NOTIFICATION, {"1", "2", "10", "-1", ""}}}},
            {"+CSSU: 0,3,\"+4912\",145",
                {{RIL_UNSOL_SUPP_SVC_NOTIFICATION, {"1", "0", "3", "145", "+4912"}}}},
        },
        [](int code) -> Decoder {
            if (code == RIL_UNSOL_ON_USSD) {
                return texts;
            }
            return code == RIL_UNSOL_SUPP_SVC_NOTIFICATION ? record("iiiis") : nullptr;
        });
}

} // namespace
