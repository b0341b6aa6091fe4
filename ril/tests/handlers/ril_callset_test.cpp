// Advice of charge, call-related modem settings and the engineering pass-through against the
// scripted modem, through the dispatcher: PIN2 checks before meter resets (error 3 and nothing
// more when refused), range checks before sending, the requests with their own failure codes,
// whole-line answers, and the call meter indication.
#include "exchange_fixture.h"

#include "ril_callset.h"
#include "zjx/testing/log_capture.h"

namespace {

using namespace exchange;

class CallSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { setUpProcess(); }
};

TEST_F(CallSettingsTest, AdviceOfCharge)
{
    zjx::testing::LogCapture log;
    runAll({
        {"current meter", 139, Payload(), {{"AT+CAOC=0", lines({"+CAOC: \"00001E\"", "OK"})}},
            {"AT+CAOC=0"}, 0, {"00001E"}, text},
        {"current meter without its line", 139, Payload(), {{"AT+CAOC=0", lines({"OK"})}},
            {"AT+CAOC=0"}, 2},
        {"mode", 140, Payload(), {{"AT+CAOC?", lines({"+CAOC: 1", "OK"})}}, {"AT+CAOC?"}, 0, {"1"}},
        {"reports on", 221, Payload(), {}, {"AT+CAOC=2"}, 0, {}},
        {"reports off", 222, Payload(), {}, {"AT+CAOC=1"}, 0, {}},
        {"maximum reports on", 163, Payload(), {}, {"AT+CCWE=1"}, 0, {}},
        {"maximum reports off refused", 220, Payload(), {{"AT+CCWE", lines({"ERROR"})}},
            {"AT+CCWE=0"}, 2},
        {"maximum report setting", 164, Payload(), {{"AT+CCWE?", lines({"+CCWE: 1", "OK"})}},
            {"AT+CCWE?"}, 0, {"1"}},
        {"reset the accumulated meter, wrong PIN2", 212, Payload::Text("9876"),
            {{"AT+CPWD", lines({"+CME ERROR: 16"})}}, {"AT+CPWD=\"P2\",\"9876\",\"9876\""}, 3},
        {"reset the accumulated meter without PIN2", 212, Payload(), {}, {"AT+CACM="}, 0, {}},
        {"reset the accumulated meter", 212, Payload::Text("9876"), {},
            {"AT+CPWD=\"P2\",\"9876\",\"9876\"", "AT+CACM=\"9876\""}, 0, {}},
        {"reset the current meter", 282, Payload::Text("9876"), {},
            {"AT+CPWD=\"P2\",\"9876\",\"9876\"", "AT+CLEAR_CCM=\"9876\""}, 0, {}},
        {"reset refused after the check", 282, Payload::Text("9876"),
            {{"AT+CLEAR_CCM", lines({"ERROR"})}},
            {"AT+CPWD=\"P2\",\"9876\",\"9876\"", "AT+CLEAR_CCM=\"9876\""}, 2},
        {"PIN2 that would end the command", 282, Payload::Text("98\"\r"), {}, {}, 3},
        {"accumulated meter", 213, Payload(), {{"AT+CACM?", lines({"+CACM: \"000100\"", "OK"})}},
            {"AT+CACM?"}, 0, {"000100"}, text},
        {"meter maximum", 214, Payload::Texts({"00FFFF", "9876"}), {},
            {"AT+CAMM=\"00FFFF\",\"9876\""}, 0, {}},
        {"meter maximum query", 215, Payload(), {{"AT+CAMM?", lines({"+CAMM: \"00FFFF\"", "OK"})}},
            {"AT+CAMM?"}, 0, {"00FFFF"}, text},
        {"price", 216, Payload::Texts({"EUR", "0.10", "9876"}), {},
            {"AT+CPUC=\"EUR\",\"0.10\",\"9876\""}, 0, {}},
        {"price refused", 216, Payload::Texts({"EUR", "0.10", "9876"}),
            {{"AT+CPUC", lines({"+CME ERROR: 16"})}}, {"AT+CPUC=\"EUR\",\"0.10\",\"9876\""}, 3},
        {"price without data", 216, Payload(), {}, {}, 3},
        {"price query", 217, Payload(), {{"AT+CPUC?", lines({"+CPUC: \"EUR\",\"0.10\"", "OK"})}},
            {"AT+CPUC?"}, 0, {"EUR", "0.10"}, texts},
        {"price query time-out", 217, Payload(), {{"AT+CPUC?", silent()}}, {"AT+CPUC?"}, 17, {},
            nullptr, true},
        {"price query, modem hangs up", 217, Payload(), {{"AT+CPUC?", hangup()}}, {"AT+CPUC?"}, 2},
    });
    EXPECT_FALSE(log.contains("9876"));
    runIndications({{"+CCCM: \"00001F\"", {{RIL_UNSOL_ZJX_CURRENT_CALL_METER, {"00001F"}}}},
                       {"+CCCM:", {{RIL_UNSOL_ZJX_CURRENT_CALL_METER, {"<null>"}}}}},
        [](int) -> Decoder { return text; });
}

TEST_F(CallSettingsTest, CallSettings)
{
    runAll({
        {"tone dialling", 104, Payload(), {}, {"ATT"}, 0, {}},
        {"pulse dialling", 247, Payload(), {}, {"ATP"}, 0, {}},
        {"call mode", 248, Payload::Ints({2}), {}, {"AT+CMOD=2"}, 0, {}},
        {"call mode without data", 248, Payload(), {}, {}, 2},
        {"call mode query", 249, Payload(), {{"AT+CMOD?", lines({"+CMOD: 0", "OK"})}}, {"AT+CMOD?"},
            0, {"0"}},
        {"auto answer 255", 185, Payload::Ints({255}), {}, {"ATS0=255"}, 0, {}},
        {"auto answer 256", 185, Payload::Ints({256}), {}, {}, 2},
        {"auto answer -1", 185, Payload::Ints({-1}), {}, {}, 2},
        {"auto answer query", 186, Payload(), {{"ATS0?", lines({"002", "OK"})}}, {"ATS0?"}, 0,
            {"2"}},
        {"result codes", 184, Payload::Ints({1}), {}, {"AT+CRC=1"}, 0, {}},
        {"result codes 2", 184, Payload::Ints({2}), {}, {}, 2},
        {"result codes query", 183, Payload(), {{"AT+CRC?", lines({"+CRC: 1", "OK"})}}, {"AT+CRC?"},
            0, {"1"}},
        {"service reporting", 181, Payload::Ints({0}), {}, {"AT+CR=0"}, 0, {}},
        {"service reporting 3", 181, Payload::Ints({3}), {}, {}, 2},
        {"service reporting query is text", 182, Payload(), {{"AT+CR?", lines({"+CR: 1", "OK"})}},
            {"AT+CR?"}, 0, {"1"}, text},
        {"class 2", 179, Payload::Ints({2}), {}, {"AT+FCLASS=2.0"}, 0, {}},
        {"class 8", 179, Payload::Ints({8}), {}, {"AT+FCLASS=8"}, 0, {}},
        {"class 1", 179, Payload::Ints({1}), {}, {}, 2},
        {"class query", 180, Payload(), {{"AT+FCLASS?", lines({"+FCLASS: 0", "OK"})}},
            {"AT+FCLASS?"}, 0, {"0"}},
        {"type of address", 202, Payload::Ints({145}), {}, {"AT+CSTA=145"}, 0, {}},
        {"type of address absent", 202, Payload::Ints({-1}), {}, {"AT+CSTA="}, 0, {}},
        {"type of address query", 203, Payload(), {{"AT+CSTA?", lines({"+CSTA: 129", "OK"})}},
            {"AT+CSTA?"}, 0, {"129"}},
        {"voice mail", 165, Payload::Record("isi", {"1", "555", "129"}), {},
            {"AT+CSVM=1,\"555\",129"}, 0, {}},
        {"voice mail without type", 165, Payload::Record("isi", {"1", "555", "-1"}), {},
            {"AT+CSVM=1,\"555\","}, 0, {}},
        {"voice mail without mode", 165, Payload::Record("isi", {"-1", "555", "129"}), {},
            {"AT+CSVM="}, 0, {}},
        {"voice mail number that would end the command", 165,
            Payload::Record("isi", {"1", "5\";+CFUN=0", "129"}), {}, {}, 2},
        {"voice mail query", 166, Payload(), {{"AT+CSVM?", lines({"+CSVM: 1,\"555\",129", "OK"})}},
            {"AT+CSVM?"}, 0, {"1", "555", "129"}, record("isi")},
        {"engineering page", 335, Payload::Ints({1, 2}), {}, {"AT+XCGEDPAGE=1,2"}, 0, {}},
        {"engineering page time-out is a generic failure", 335, Payload::Ints({1, 2}),
            {{"AT+XCGEDPAGE", silent()}}, {"AT+XCGEDPAGE=1,2"}, 2, {}, nullptr, true},
    });
}

TEST_F(CallSettingsTest, EngineeringPassThrough)
{
    runAll({
        {"hidden menu, OK only", 339, Payload::Text("AT+XYZ"), {{"AT+XYZ", lines({"OK"})}},
            {"AT+XYZ"}, 0, {}, texts},
        {"hidden menu, three lines", 339, Payload::Text("AT+XYZ?"),
            {{"AT+XYZ?", lines({"+XYZ: 1", "line two", "3", "OK"})}}, {"AT+XYZ?"}, 0,
            {"+XYZ: 1", "line two", "3"}, texts},
        {"hidden menu refused", 339, Payload::Text("AT+XYZ"), {{"AT+XYZ", lines({"ERROR"})}},
            {"AT+XYZ"}, 2},
        {"hidden menu, two commands in one", 339, Payload::Text("AT\rAT+CFUN=0"), {}, {}, 2},
        {"factory test answer", 281, Payload::Text("AT%RESULT=OK"), {}, {"AT%RESULT=OK"}, 0, {}},
        {"factory test answer cut to 511 characters", 281, Payload::Text(std::string(600, 'A')), {},
            {std::string(511, 'A')}, 0, {}},
    });
}

} // namespace
