// Device identity, battery, clock, alarms and the remaining device requests against the
// scripted modem, through the dispatcher; the battery driver's files and the identity partition
// are files of the test directory that the device simulator puts at the phone's paths.
#include "exchange_fixture.h"

#include "ril_device.h"
#include "ril_request_table.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/wait.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace exchange;

// ZJX_RIL_DEVICE_DIR has to be set before a case runs, since a path cannot be built from a null
// pointer; SetUp stops a case when the value is empty.
std::filesystem::path testDir() { return std::getenv("ZJX_RIL_DEVICE_DIR"); }

// Read in binary, so the zero bytes of the partition image come through unchanged. A file that
// cannot be opened gives an empty text, the same as an empty file.
std::string fileText(const char* name)
{
    std::ifstream in(testDir() / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Most cases are tables for runAll. A row holds a name, the request number, its payload, the
// scripted answers by command, the commands expected in order, the expected error, and then the
// expected reply fields with the function that decodes them. A row with an empty command list
// checks that the modem is not asked at all.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpProcess();
        ASSERT_FALSE(testDir().empty());
        // The files are emptied for each case, so a reading left by an earlier one cannot satisfy
        // a check.
        std::ofstream(testDir() / "voltage_now", std::ios::trunc) << "";
        std::ofstream(testDir() / "gauge_control", std::ios::trunc) << "";
        // A known image of 8192 zero bytes makes a write at a wrong offset visible.
        std::ofstream(testDir() / "mmcblk0p11", std::ios::trunc) << std::string(8192, '\0');
    }
};

TEST_F(DeviceTest, IdentityAndVersions)
{
    // The same silence gives error 17 for the IMEI and 2 for the IMEISV, so the two requests must
    // keep treating a time-out differently. Lists are split at commas with leading blanks removed:
    // "+CGSM,+FCLASS, +DS" gives three texts, and an empty list is a failure. Of a quoted AT+CLAC
    // line the part between the quotes is kept, so "AT+CGMM",x gives AT+CGMM.
    runAll({
        {"IMEI", 38, Payload(), {{"AT+CGSN", lines({"355123456789012", "OK"})}}, {"AT+CGSN"}, 0,
            {"355123456789012"}, text},
        {"IMEI time-out", 38, Payload(), {{"AT+CGSN", silent()}}, {"AT+CGSN"}, 17, {}, nullptr,
            true},
        {"IMEISV", 39, Payload(), {{"AT%IMESV", lines({"01", "OK"})}}, {"AT%IMESV"}, 0, {"01"},
            text},
        {"IMEISV time-out is a generic failure", 39, Payload(), {{"AT%IMESV", silent()}},
            {"AT%IMESV"}, 2, {}, nullptr, true},
        {"IMSI", 11, Payload(), {{"AT+CIMI", lines({"262011234567890", "OK"})}}, {"AT+CIMI"}, 0,
            {"262011234567890"}, text},
        {"IMSI, modem hangs up", 11, Payload(), {{"AT+CIMI", hangup()}}, {"AT+CIMI"}, 2},
        {"manufacturer", 107, Payload(), {{"AT+CGMI", lines({"Maker", "OK"})}}, {"AT+CGMI"}, 0,
            {"Maker"}, text},
        {"model", 120, Payload(), {{"AT+CGMM", lines({"M1", "OK"})}}, {"AT+CGMM"}, 0, {"M1"}, text},
        {"capabilities", 232, Payload(), {{"AT+GCAP", lines({"+GCAP: +CGSM,+FCLASS, +DS", "OK"})}},
            {"AT+GCAP"}, 0, {"+CGSM", "+FCLASS", "+DS"}, texts},
        {"capabilities without list", 232, Payload(), {{"AT+GCAP", lines({"+GCAP:", "OK"})}},
            {"AT+GCAP"}, 2},
        {"command list", 246, Payload(), {{"AT+CLAC", lines({"AT+CGMI", "\"AT+CGMM\",x", "OK"})}},
            {"AT+CLAC"}, 0, {"AT+CGMI", "AT+CGMM"}, texts},
        {"ICCID", 260, Payload(), {{"AT+CCID?", lines({"+CCID: \"8949\"", "OK"})}}, {"AT+CCID?"}, 0,
            {"8949"}, text},
        {"ICCID answered without its line", 259, Payload(), {{"AT+CCID", lines({"OK"})}},
            {"AT+CCID"}, 2},
        {"baseband version", 51, Payload(), {{"AT+CGMR", lines({"V1.0.2", "OK"})}}, {"AT+CGMR"}, 0,
            {"V1.0.2"}, text},
        {"baseband version refused", 51, Payload(), {{"AT+CGMR", lines({"ERROR"})}}, {"AT+CGMR"},
            2},
    });
}

TEST_F(DeviceTest, CommandsByNumberWriteTheIdentityPartition)
{
    // The modem's answer has 16 digits; the first is dropped and 15 reach the partition. The
    // version below loses its first character in the same way, from XSWV_1.2.3 to SWV_1.2.3.
    Steps imei = lines({"0355123456789012", "OK"});
    Steps swv = lines({"XSWV_1.2.3", "OK"});
    runAll({
        {"ready", 323, Payload::Ints({0}), {{"AT%IMEI", imei}, {"AT%SWV", swv}},
            {"AT%READY=1", "AT%IMEI", "AT%SWV"}, 0, {}},
    });
    std::string partition = fileText("mmcblk0p11");
    // The request has to write in place: truncating or extending the file would change this size.
    ASSERT_EQ(8192u, partition.size());
    EXPECT_EQ(std::string(4096, '\0'), partition.substr(0, 4096));
    // 15 digits and a newline fill the 16 bytes from offset 4096.
    EXPECT_EQ("355123456789012\n", partition.substr(4096, 16));
    // The version is padded with zeros to 38 bytes and closed by a newline: 9 characters, 29 zeros
    // and 1 newline make the 39 bytes at offset 6656.
    std::string version = "SWV_1.2.3" + std::string(29, '\0') + "\n";
    EXPECT_EQ(version, partition.substr(6656, 39));
    EXPECT_EQ(std::string(8192 - 6656 - 39, '\0'), partition.substr(6656 + 39));

    // An unlisted number such as 7 sends a plain AT and still reads both identity texts, while 1
    // sends its one command and reads neither. Two bytes are too short for the number. A refused
    // AT%IMEI ends the request before AT%SWV.
    runAll({
        {"other number", 323, Payload::Ints({7}), {{"AT%IMEI", imei}, {"AT%SWV", swv}},
            {"AT", "AT%IMEI", "AT%SWV"}, 0, {}},
        {"dual mode", 323, Payload::Ints({1}), {}, {"AT+XRAT=1,2"}, 0, {}},
        {"no number", 323, Payload::Ints({1}).withLength(2), {}, {}, 2},
        {"IMEI refused", 323, Payload::Ints({0}), {{"AT%IMEI", lines({"ERROR"})}},
            {"AT%READY=1", "AT%IMEI"}, 2},
    });
}

TEST_F(DeviceTest, UsimAuthentication)
{
    // Builds a row in which just the card's answer line, the error and the reply differ. The
    // length in the answer counts characters, and the last four are the status word: 8,"ABCD9862"
    // gives type 13 with data ABCD, and 4,"9864" gives type 14 with no data. A length of 2 has no
    // room for the word, and 40 runs past the text.
    auto auth = [](const char* name, const char* line, int error, std::vector<std::string> fields) {
        return Exchange{name, 296, Payload::Record("is", {"8", "0088000110"}),
            {{"AT+CSIM", lines({line, "OK"})}}, {"AT+CSIM=8,\"0088000110\""}, error,
            std::move(fields), record("is")};
    };
    // Starts before the exchanges, so that the checks below cover the log of the whole table.
    zjx::testing::LogCapture log;
    runAll({
        auth("success", "+CSIM: 8,\"ABCD9000\"", 0, {"0", "ABCD"}),
        auth("authentication error", "+CSIM: 8,\"ABCD9862\"", 0, {"13", "ABCD"}),
        auth("synchronisation failure", "+CSIM: 4,\"9864\"", 0, {"14", ""}),
        auth("length too short", "+CSIM: 2,\"90\"", 2, {}),
        auth("length beyond the text", "+CSIM: 40,\"9000\"", 2, {}),
        {"command that is no hex", 296, Payload::Record("is", {"8", "00\";+CFUN=0"}), {}, {}, 2},
        {"wrong record", 296, Payload::Ints({8}), {}, {}, 2},
    });
    // The APDU and the card's answer carry authentication material.
    EXPECT_FALSE(log.contains("0088000110"));
    EXPECT_FALSE(log.contains("ABCD"));
    // Maps status words to result types. A full word listed on its own wins over its class: 6200
    // gives 3 but 6282 gives 4, and 6900 gives 3 but 6982 gives 10. Words with no rule, such as
    // 1234, give 6, and 0000 has its own type 15.
    struct Case {
        const char* word;
        int type;
    } cases[] = {{"9000", 0}, {"9100", 6}, {"6200", 3}, {"6282", 4}, {"6283", 5}, {"6281", 6},
        {"6400", 5}, {"6500", 5}, {"6700", 4}, {"6800", 2}, {"6900", 3}, {"6981", 9}, {"6982", 10},
        {"6986", 10}, {"6987", 6}, {"6A80", 7}, {"6A87", 7}, {"6A82", 8}, {"6A83", 8}, {"6A84", 6},
        {"6B00", 7}, {"6D00", 11}, {"6E00", 11}, {"6F00", 12}, {"9862", 13}, {"9864", 14},
        {"9865", 6}, {"0000", 15}, {"0001", 6}, {"1234", 6}};
    for (const Case& c : cases) {
        char text[8];
        // The trailing AB shows that the function looks at four characters and leaves the rest
        // alone. The buffer must be writable, because the word is wiped in it.
        snprintf(text, sizeof(text), "%sAB", c.word);
        EXPECT_EQ(c.type, parseStatusWord(text)) << c.word;
        // The four characters of the word are now zero bytes; with AB and the terminator that
        // makes the seven bytes compared.
        EXPECT_EQ(0, memcmp(text, "\0\0\0\0AB", 7)) << c.word;
    }
}

// The first number of a reading goes to voltage_now and the second to gauge_control, each followed
// by a newline. An ordinary reading sends no command, so the log stays empty until the value 199
// asks for the reset.
TEST_F(DeviceTest, BatteryReadingsReachTheDriver)
{
    ChannelEvents::get().reset();
    SimulatedDlc dlc(0);
    ASSERT_TRUE(dlc.open());
    // The numbers differ from those in the indications, so the files show whether the value came
    // from the line or from the new query.
    dlc.modem.on("AT+CBC", lines({"+CBC: 3950,90", "OK"}));

    unsolicitedBattValue("+CBC: 3900,85");
    EXPECT_EQ("3900\n", fileText("voltage_now"));
    EXPECT_EQ("85\n", fileText("gauge_control"));
    EXPECT_TRUE(dlc.modem.commands().empty());

    // The driver asks for a gauge reset: acknowledged after the reset command, then read anew.
    {
        // The two one-second pauses pass ten times faster; the commands keep room to answer.
        zjx::testing::FastClock fast(10);
        unsolicitedBattValue("+CBC: 3900,199");
    }
    // The reset has to come first, since the query must return the reading made after it.
    EXPECT_EQ((std::vector<std::string>{"AT%FUELRST", "AT+CBC"}), dlc.modem.commands());
    EXPECT_EQ("3950\n", fileText("voltage_now"));
    // atoi compares the leading number and ignores whatever follows it in the file.
    EXPECT_EQ(90, atoi(fileText("gauge_control").c_str()));

    // A reading that cannot be parsed triggers no query, so the count stays at 2.
    unsolicitedBattValue("+CBC: x");
    EXPECT_EQ(2u, dlc.modem.commands().size());
    EXPECT_TRUE(dlc.close());

    // Both polls complete without reply fields, and the state poll does not even ask the modem.
    // The charge status returns both numbers of the +CBC line.
    runAll({{"battery state poll from the daemon", 294, Payload(), {}, {}, 0, {}},
        {"battery capacity poll from the daemon", 295, Payload(),
            {{"AT+CBC", lines({"+CBC: 3800,70", "OK"})}}, {"AT+CBC"}, 0, {}},
        {"charge status", 263, Payload(), {{"AT+CBC", lines({"+CBC: 0,80", "OK"})}}, {"AT+CBC"}, 0,
            {"0", "80"}}});
}

TEST_F(DeviceTest, ClockAndAlarms)
{
    // Field layout of an alarm record, s for a text and i for an integer: the time, two integers,
    // two texts and a final integer.
    const char* alarm = "siissi";
    // An alarm whose first integer is -1 goes out with the time alone, and the fields behind it
    // are dropped even when set. A missing time, a record of another size or a text with a quote
    // is refused before a command is sent. In the list each record is joined with bars, so empty
    // texts show as 08:00|2|0|||1, and one line with too few fields fails the whole query.
    runAll({
        {"clock", 235, Payload::Text("26/12/17,05:00:00+04"), {},
            {"AT+CCLK=\"26/12/17,05:00:00+04\""}, 0, {}},
        {"clock text that would end the command", 235, Payload::Text("26\"\r"), {}, {}, 2},
        {"clock query", 236, Payload(),
            {{"AT+CCLK?", lines({"+CCLK: \"26/12/17,05:00:00\"", "OK"})}}, {"AT+CCLK?"}, 0,
            {"26/12/17,05:00:00"}, text},
        {"alarm with time only", 237, Payload::Record(alarm, {"07:00", "-1", "1", "x", "", "0"}),
            {}, {"AT+CALA=\"07:00\""}, 0, {}},
        {"full alarm", 237, Payload::Record(alarm, {"07:00", "1", "0", "Up", "1,2", "0"}), {},
            {"AT+CALA=\"07:00\",1,0,\"Up\",\"1,2\",0"}, 0, {}},
        {"alarm without time", 237, Payload::Record(alarm, {"", "1", "0", "Up", "", "0"}), {}, {},
            2},
        {"alarm of another size", 237,
            Payload::Record(alarm, {"07:00", "1", "0", "", "", "0"}).withLength(8), {}, {}, 2},
        {"alarms", 238, Payload(),
            {{"AT+CALA?",
                lines({"+CALA: \"07:00\",1,0,\"Up\",\"1,2\",0", "+CALA: \"08:00\",2,0,\"\",\"\",1",
                    "OK"})}},
            {"AT+CALA?"}, 0, {"07:00|1|0|Up|1,2|0", "08:00|2|0|||1"}, records(alarm, 1)},
        {"alarm line without silent flag", 238, Payload(),
            {{"AT+CALA?", lines({"+CALA: \"07:00\",1,0", "OK"})}}, {"AT+CALA?"}, 2},
        {"delete alarm", 239, Payload::Ints({2}), {}, {"AT+CALD=2"}, 0, {}},
    });
    // A zone without a time is reported with an empty text. A zone that cannot be parsed is still
    // reported, as -1, rather than dropped.
    runIndications({{"+CTZV: 36", {{RIL_UNSOL_NITZ_TIME_RECEIVED, {"36", ""}}}},
                       {"+CTZV: 36,\"26/12/17,05:00:00\"",
                           {{RIL_UNSOL_NITZ_TIME_RECEIVED, {"36", "26/12/17,05:00:00"}}}},
                       {"+CTZV: x", {{RIL_UNSOL_NITZ_TIME_RECEIVED, {"-1", ""}}}}},
        [](int) { return record("is"); });
}

// Switching the screen off sends three commands and stops at the first one refused. Switching it
// on is run by hand below, because work goes on after its completion.
TEST_F(DeviceTest, ScreenStateFollowsTheScreen)
{
    runAll({
        {"screen off", 61, Payload::Ints({0}), {}, {"AT+XMER=0", "AT+CREG=0", "AT+CGREG=0"}, 0, {}},
        {"screen 2", 61, Payload::Ints({2}), {}, {}, 2},
        {"screen off refused", 61, Payload::Ints({0}), {{"AT+CREG=0", lines({"ERROR"})}},
            {"AT+XMER=0", "AT+CREG=0"}, 2},
    });
    // Screen on: the reports before the completion, then the battery reading on the handler
    // thread.
    ChannelEvents::get().reset();
    // The channel has to be open before the request runs and stay open after the completion, as
    // the battery reading uses it later.
    SimulatedDlc dlc(0);
    ASSERT_TRUE(dlc.open());
    dlc.modem.on("AT+CBC", lines({"+CBC: 3950,90", "OK"}));
    Daemon::get().reset(nullptr);
    // The token is just a value to recognise the request by; nothing here reads through it.
    runRequestFunction(61, Payload::Ints({1}).data(), sizeof(int), reinterpret_cast<RIL_Token>(61));
    ASSERT_TRUE(Daemon::get().wait(1));
    EXPECT_EQ(0, Daemon::get().completions()[0].error);
    EXPECT_EQ(
        (std::vector<std::string>{"event 1047", "event 1002", "done"}), Daemon::get().order());
    // The completion comes before AT+CBC is sent, so looking at the log right after wait(1) could
    // miss the fourth command.
    ASSERT_TRUE(dlc.modem.waitForCommands(4, 5000));
    EXPECT_EQ((std::vector<std::string>{"AT+XMER=1", "AT+CREG=2", "AT+CGREG=2", "AT+CBC"}),
        dlc.modem.commands());
    // The file is written once the answer to AT+CBC has been handled, which is later than the
    // command's arrival at the modem.
    EXPECT_TRUE(zjx::testing::wait_until(
        [] { return fileText("voltage_now") == "3950\n"; }, std::chrono::seconds(5)));
    // The battery reading that follows must not complete the request a second time.
    EXPECT_EQ(1u, Daemon::get().completions().size());
    EXPECT_TRUE(dlc.close());
}

// Rows that expect error 2 with an empty command list are refused by the request function itself:
// a value out of range, a record of another size, or a text that would end the command.
TEST_F(DeviceTest, DeviceSettings)
{
    // An integer of -1 is an absent parameter: 7,-1,1 gives AT+CBST=7,,1, while absent ones at the
    // end are cut off, so 7,-1,-1 gives AT+CBST=7. A single -1 leaves AT+CMEE= without a value.
    // The greeting query swaps the order, from text and number in the answer to number and text in
    // the reply. The last call's cause is passed on as 16, but 279 becomes 241.
    runAll({
        {"TTY mode", 80, Payload::Ints({1}), {}, {"AT+XCTMS=1"}, 0, {}},
        {"TTY mode query", 81, Payload(), {{"AT+XCTMS?", lines({"CTM/TTY mode: 1", "OK"})}},
            {"AT+XCTMS?"}, 0, {"1"}},
        {"speaker path 10", 290, Payload::Ints({10}), {}, {"AT%CPATH=10"}, 0, {}},
        {"speaker path 9", 290, Payload::Ints({9}), {}, {}, 2},
        {"speaker path 11", 290, Payload::Ints({11}), {}, {}, 2},
        {"alert mode", 240, Payload::Ints({1}), {}, {"AT+CALM=1"}, 0, {}},
        {"alert mode query", 241, Payload(), {{"AT+CALM?", lines({"+CALM: 2", "OK"})}},
            {"AT+CALM?"}, 0, {"2"}},
        {"ringer level", 242, Payload::Ints({3}), {}, {"AT+CRSL=3"}, 0, {}},
        {"ringer level query", 243, Payload(), {{"AT+CRSL?", lines({"+CRSL: 4", "OK"})}},
            {"AT+CRSL?"}, 0, {"4"}},
        {"greeting", 244, Payload::Record("is", {"1", "Hi"}), {}, {"AT+CSGT=1,\"Hi\""}, 0, {}},
        {"greeting without text", 244, Payload::Record("is", {"0", ""}), {}, {"AT+CSGT=0"}, 0, {}},
        {"greeting of another size", 244, Payload::Ints({1}), {}, {}, 2},
        {"greeting that would end the command", 244, Payload::Record("is", {"1", "H\"i"}), {}, {},
            2},
        {"greeting query", 245, Payload(), {{"AT+CSGT?", lines({"+CSGT: \"Hi\",1", "OK"})}},
            {"AT+CSGT?"}, 0, {"1", "Hi"}, record("is")},
        {"display", 233, Payload::Texts({"a", "b"}), {}, {"AT+CDIS=\"a\",\"b\""}, 0, {}},
        {"display query", 234, Payload(), {{"AT+CDIS?", lines({"+CDIS: \"a\",\"b\",\"\"", "OK"})}},
            {"AT+CDIS?"}, 0, {"a", "b", ""}, texts},
        {"character set", 151, Payload::Text("UCS2"), {}, {"AT+CSCS=\"UCS2\""}, 0, {}},
        {"character set without data", 151, Payload(), {}, {}, 2},
        {"character set query", 152, Payload(), {{"AT+CSCS?", lines({"+CSCS: \"GSM\"", "OK"})}},
            {"AT+CSCS?"}, 0, {"GSM"}, text},
        {"message storage", 153, Payload::Texts({"SM", "ME"}),
            {{"AT+CPMS", lines({"+CPMS: 5,30,1,100", "OK"})}}, {"AT+CPMS=\"SM\",\"ME\""}, 0,
            {"5", "30", "1", "100"}},
        {"message storage, four memories", 153, Payload::Texts({"SM", "ME", "SM", "ME"}), {}, {},
            2},
        {"message storage answer short", 153, Payload::Texts({"SM", "ME"}),
            {{"AT+CPMS", lines({"+CPMS: 5,30", "OK"})}}, {"AT+CPMS=\"SM\",\"ME\""}, 2},
        {"message storage query", 154, Payload(),
            {{"AT+CPMS?", lines({"+CPMS: \"SM\",5,30,\"ME\",1,100,\"SM\",5,30", "OK"})}},
            {"AT+CPMS?"}, 0, {"SM", "5", "30", "ME", "1", "100", "SM", "5", "30"},
            record("siisiisii")},
        {"error reports", 191, Payload::Ints({-1}), {}, {"AT+CMEE="}, 0, {}},
        {"error report query", 192, Payload(), {{"AT+CMEE?", lines({"+CMEE: 1", "OK"})}},
            {"AT+CMEE?"}, 0, {"1"}},
        {"save settings", 266, Payload::Ints({-1}), {}, {"AT+CSAS"}, 0, {}},
        {"bearer", 145, Payload::Ints({7, -1, 1}), {}, {"AT+CBST=7,,1"}, 0, {}},
        {"bearer, trailing absent", 145, Payload::Ints({7, -1, -1}), {}, {"AT+CBST=7"}, 0, {}},
        {"bearer query", 146, Payload(), {{"AT+CBST?", lines({"+CBST: 7,0,1", "OK"})}},
            {"AT+CBST?"}, 0, {"7", "0", "1"}},
        {"line", 285, Payload::Ints({1}), {}, {"AT+XLIN=1"}, 0, {"0"}},
        {"line refused", 285, Payload::Ints({1}), {{"AT+XLIN", lines({"+CME ERROR: 30"})}},
            {"AT+XLIN=1"}, 2},
        {"line query", 286, Payload(), {{"AT+XLIN?", lines({"+XLIN: 2", "OK"})}}, {"AT+XLIN?"}, 0,
            {"2"}},
        {"line list", 287, Payload(), {{"AT+XLIN=?", lines({"+XLIN: (1-2)", "OK"})}}, {"AT+XLIN=?"},
            0, {"+XLIN: (1-2)"}, text},
        {"SIM command", 251, Payload::Record("is", {"10", "A0A40000"}),
            {{"AT+CSIM", lines({"+CSIM: 4,\"9F0F\"", "OK"})}}, {"AT+CSIM=10,\"A0A40000\""}, 0,
            {"\"9F0F\""}, text},
        {"SIM command that is no hex", 251, Payload::Record("is", {"10", "A0\";+CFUN=0"}), {}, {},
            2},
        {"repeat", 261, Payload(), {}, {"A/"}, 0, {}},
        {"switch off", 262, Payload(), {}, {"AT+CFUN=0"}, 0, {}},
        {"ping", 304, Payload(), {}, {}, 0, {}},
        {"PIN counts", 284, Payload(), {{"AT+XPINCNT", lines({"+XPINCNT: 3,10,3,10", "OK"})}},
            {"AT+XPINCNT"}, 0, {"3", "10", "3", "10"}},
        {"activity", 105, Payload(), {{"AT+CPAS", lines({"+CPAS: 0", "OK"})}}, {"AT+CPAS"}, 0,
            {"0"}},
        {"language", 201, Payload(), {{"AT+CLAN?", lines({"+CLAN: \"de\"", "OK"})}}, {"AT+CLAN?"},
            0, {"+CLAN: \"de\""}, text},
        {"last call fail cause", 18, Payload(), {{"AT+CEER", lines({"+CEER: \"x\",16", "OK"})}},
            {"AT+CEER"}, 0, {"16"}},
        {"fixed dialling blocked the call", 18, Payload(),
            {{"AT+CEER", lines({"+CEER: \"x\",279", "OK"})}}, {"AT+CEER"}, 0, {"241"}},
    });
    // The place of the number picks the report: ",2" gives the indicator event and "3" the
    // indicator level. A line with neither number is dropped without a report.
    runIndications(
        {
            {"+XCIEV: ,2", {{RIL_UNSOL_ZJX_INDICATOR_EVENT, {"2"}}}},
            {"+XCIEV: 3", {{RIL_UNSOL_ZJX_INDICATOR_LEVEL, {"3"}}}},
            {"+XCIEV: ,", {}},
            {"AT%TEST=1", {{RIL_UNSOL_ZJX_FACTORY_TEST_REQUEST, {"AT%TEST=1"}}}},
        },
        [](int code) -> Decoder {
            // The factory test report carries a text and needs its own decoder; a null decoder
            // leaves the integer payloads to the default.
            if (code != RIL_UNSOL_ZJX_FACTORY_TEST_REQUEST) {
                return nullptr;
            }
            return [](const void* data, size_t length) {
                // Built from pointer and length, because the expected text equals the payload
                // exactly, so the length must not count a terminator.
                return std::vector<std::string>{
                    std::string(static_cast<const char*>(data), length)};
            };
        });
}

// The rows depend on each other and must keep their order, since the phonebook state is remembered
// between requests. Until the modem has reported it, request 336 asks and returns -1 on a refusal.
// The answer 1,4 makes it ready, after which 336 returns 1 without asking. Request 337 forgets the
// state, so the next 336 has to ask again.
TEST_F(DeviceTest, PhonebookReadyAndReset)
{
    runAll({
        {"not ready, query refused", 297, Payload(), {{"AT+XSIMSTATE?", lines({"ERROR"})}},
            {"AT+XSIMSTATE?"}, 0, {}},
        {"state before any answer asks once", 336, Payload(), {{"AT+XSIMSTATE?", lines({"ERROR"})}},
            {"AT+XSIMSTATE?"}, 0, {"-1"}},
        {"ready", 297, Payload(), {{"AT+XSIMSTATE?", lines({"+XSIMSTATE: 1,4", "OK"})}},
            {"AT+XSIMSTATE?"}, 0, {"4"}},
        {"state once ready asks nothing", 336, Payload(), {}, {}, 0, {"1"}},
        {"refresh", 337, Payload(), {}, {}, 0, {"-1"}},
        {"state after a refresh asks again", 336, Payload(),
            {{"AT+XSIMSTATE?", lines({"+XSIMSTATE: 1,4", "OK"})}}, {"AT+XSIMSTATE?"}, 0, {"1"}},
    });
    // A state with no follow-up request of its own.
    setRadioState(RADIO_STATE_SIM_LOCKED_OR_ABSENT);
    runAll({{"reset telephony", 326, Payload(), {}, {}, 0, {}}});
    // The reset sends no command; what it leaves behind is the changed radio state.
    EXPECT_EQ(RADIO_STATE_OFF, currentState());
}

} // namespace
