// Message service settings and cell broadcast against the scripted modem, through the
// dispatcher: lists with absent values, optional answer values, the requests that answer error
// 3, the indication setting that ignores the modem's final answer, and the +XUCBS indication.
#include "exchange_fixture.h"

#include "ril_smsset.h"

namespace {

using namespace exchange;

// Fixture for table-driven tests: each test prepares the process, then hands its cases to runAll()
// or runIndications(). A new setting normally needs only another row.
class SmsSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { setUpProcess(); }
};

// Covers setting and reading the cell selection. An empty id list ends the command early: {"1",
// "", "0-3"} sends AT+CSCB=1 and the schemes are dropped. Two bytes of data are too short for an
// integer, yet the command goes out without a value and succeeds. Ids containing a quote are
// refused before anything is sent. On reading, the schemes are mandatory: an answer of 0,"50"
// alone gives error 2.
TEST_F(SmsSettingsTest, CellBroadcast)
{
    // A row holds a label, the request number, the payload, the scripted answers, the commands
    // expected at the modem, the expected error and then the expected response values. An empty
    // script leaves the modem to its default answer. Error 2 is the generic failure, and 17 is
    // what a silent modem leads to. An empty command list means that the request must be refused
    // without sending.
    runAll({
        {"select listed ids", 90, Payload::Record("iss", {"0", "0-5,50", ""}), {},
            {"AT+CSCB=0,\"0-5,50\""}, 0, {}},
        {"select with schemes", 90, Payload::Record("iss", {"0", "50", "0-3"}), {},
            {"AT+CSCB=0,\"50\",\"0-3\""}, 0, {}},
        {"reject without ids", 90, Payload::Record("iss", {"1", "", "0-3"}), {}, {"AT+CSCB=1"}, 0,
            {}},
        {"short data", 90, Payload::Ints({1}).withLength(2), {}, {"AT+CSCB="}, 0, {}},
        {"ids that would end the command", 90, Payload::Record("iss", {"0", "1\";+CFUN=0", ""}), {},
            {}, 2},
        {"select refused", 90, Payload::Record("iss", {"0", "50", ""}),
            {{"AT+CSCB", lines({"+CMS ERROR: 304"})}}, {"AT+CSCB=0,\"50\""}, 2},
        {"selection", 89, Payload(), {{"AT+CSCB?", lines({"+CSCB: 0,\"50\",\"0-3\"", "OK"})}},
            {"AT+CSCB?"}, 0, {"0", "50", "0-3"}, record("iss")},
        {"selection without schemes", 89, Payload(),
            {{"AT+CSCB?", lines({"+CSCB: 0,\"50\"", "OK"})}}, {"AT+CSCB?"}, 2},
        {"selection time-out", 89, Payload(), {{"AT+CSCB?", silent()}}, {"AT+CSCB?"}, 17, {},
            nullptr, true},
        {"selection, modem hangs up", 89, Payload(), {{"AT+CSCB?", hangup()}}, {"AT+CSCB?"}, 2},
        {"reporting", 130, Payload::Ints({1}), {}, {"AT+XCBS=1"}, 0, {}},
        {"reporting setting", 131, Payload(), {{"AT+XCBS?", lines({"+XCBS: 1", "OK"})}},
            {"AT+XCBS?"}, 0, {"1"}},
    });
    // A line without a value still produces the event and reports 0, unlike a malformed line that
    // is dropped.
    runIndications({{"+XUCBS: 3", {{RIL_UNSOL_ZJX_CELL_BROADCAST_STATUS, {"3"}}}},
                       {"+XUCBS", {{RIL_UNSOL_ZJX_CELL_BROADCAST_STATUS, {"0"}}}}},
        nullptr);
}

// An absent value is -1, but each request treats it in its own way. Request 173 skips it, so {2,
// -1, 0} sends 2,0. Request 177 stops at it, so {17, -1, 0, 8} sends "17," and loses the rest.
// Request 229 sends the bare command, while 230 keeps the equals sign with nothing behind it.
// Sharing one list builder between them would change what the modem receives.
TEST_F(SmsSettingsTest, ServiceSettings)
{
    runAll({
        {"select service", 115, Payload::Ints({1}), {{"AT+CSMS", lines({"+CSMS: 1,1", "OK"})}},
            {"AT+CSMS=1"}, 0, {"1", "1", "0"}},
        {"select service without data", 115, Payload(), {}, {}, 2},
        {"service", 116, Payload(), {{"AT+CSMS?", lines({"+CSMS: 0,1,1,1", "OK"})}}, {"AT+CSMS?"},
            0, {"0", "1", "1"}},
        {"centre with type", 128, Payload::Record("si", {"+4917", "145"}), {},
            {"AT+CSCA=\"+4917\",145"}, 0, {}},
        {"centre without type", 128, Payload::Record("si", {"+4917", "-1"}), {},
            {"AT+CSCA=\"+4917\","}, 0, {}},
        {"centre that would end the command", 128, Payload::Record("si", {"+49\"\r", "-1"}), {}, {},
            2},
        {"centre", 129, Payload(), {{"AT+CSCA?", lines({"+CSCA: \"+4917\",145", "OK"})}},
            {"AT+CSCA?"}, 0, {"+4917", "145"}, record("si")},
        {"centre line with an error answer", 129, Payload(),
            {{"AT+CSCA?", lines({"+CSCA: \"+4917\",145", "ERROR"})}}, {"AT+CSCA?"}, 0,
            {"+4917", "145"}, record("si")},
        {"mobile-originated service", 144, Payload::Ints({2}), {}, {"AT+CGSMS=2"}, 0, {}},
        {"mobile-originated service out of range", 144, Payload::Ints({4}), {}, {}, 2},
        {"mobile-originated setting", 225, Payload(), {{"AT+CGSMS?", lines({"+CGSMS: 3", "OK"})}},
            {"AT+CGSMS?"}, 0, {"3"}},
        {"format", 171, Payload::Ints({0}), {}, {"AT+CMGF=0"}, 0, {}},
        {"format refused", 171, Payload::Ints({1}), {{"AT+CMGF", lines({"ERROR"})}}, {"AT+CMGF=1"},
            3},
        {"format setting unreadable", 172, Payload(), {{"AT+CMGF?", lines({"ERROR"})}},
            {"AT+CMGF?"}, 3},
        {"indications", 173, Payload::Ints({1, 2, 2, 1, 1}), {}, {"AT+CNMI=1,2,2,1,1"}, 0, {}},
        {"indications, absent values skipped", 173, Payload::Ints({2, -1, 0}), {}, {"AT+CNMI=2,0"},
            0, {}},
        {"indications all absent", 173, Payload::Ints({-1, -1}), {}, {"AT+CNMI"}, 0, {}},
        {"indications refused still succeed", 173, Payload::Ints({1}),
            {{"AT+CNMI", lines({"ERROR"})}}, {"AT+CNMI=1"}, 0, {}},
        {"indications setting", 174, Payload(), {{"AT+CNMI?", lines({"+CNMI: 2,1,0,0,0", "OK"})}},
            {"AT+CNMI?"}, 0, {"2", "1", "0", "0", "0"}},
        {"text mode parameters", 177, Payload::Ints({17, 167, 0, 8}), {}, {"AT+CSMP=17,167,0,8"}, 0,
            {}},
        {"text mode parameters end at the first absent", 177, Payload::Ints({17, -1, 0, 8}), {},
            {"AT+CSMP=17,"}, 0, {}},
        {"text mode setting", 178, Payload(), {{"AT+CSMP?", lines({"+CSMP: 17,167,0,8", "OK"})}},
            {"AT+CSMP?"}, 0, {"17", "167", "0", "8"}},
        {"restore", 229, Payload::Ints({-1}), {}, {"AT+CRES"}, 0, {}},
        {"restore a profile", 229, Payload::Ints({1}), {}, {"AT+CRES=1"}, 0, {}},
        {"show parameters", 230, Payload::Ints({-1}), {}, {"AT+CSDH="}, 0, {}},
        {"show parameters setting", 231, Payload(), {{"AT+CSDH?", lines({"+CSDH: 1", "OK"})}},
            {"AT+CSDH?"}, 0, {"1"}},
        {"resend over circuit switching", 223, Payload::Ints({1}), {}, {"AT+XCSSMS=1"}, 0, {}},
        {"resend without data", 223, Payload(), {}, {}, 2},
        {"resend setting", 224, Payload(), {{"AT+XCSSMS?", lines({"+XCSSMS: 0", "OK"})}},
            {"AT+XCSSMS?"}, 0, {"0"}},
        {"finished indication", 269, Payload::Ints({1}), {}, {"AT+XSMS=1"}, 0, {}},
        {"finished indication setting", 270, Payload(), {{"AT+XSMS?", lines({"+XSMS: 1,2", "OK"})}},
            {"AT+XSMS?"}, 0, {"1", "2"}},
        {"finished indication time-out", 270, Payload(), {{"AT+XSMS?", silent()}}, {"AT+XSMS?"}, 17,
            {}, nullptr, true},
    });
}

} // namespace
