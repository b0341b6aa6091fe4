// SIM files, the SIM's message store and the phonebook against the scripted modem, through the
// dispatcher: commands composed from the request records (chunked READ BINARY, PIN2 checks,
// optional fields), answers parsed into the response records, modem errors, time-outs, a modem
// that hangs up, and request texts refused before they could reach a command. Also the country
// of the card derived from its ICCID at start-up.
#include "exchange_fixture.h"

#include "ril_sim.h"
#include "ril_simfile.h"

#include <cutils/properties.h>

namespace {

using namespace exchange;

const char kSimIo[] = "iisiiiss";
const char kEntry[] = "isisississ";

class SimFileTest : public ::testing::Test {
protected:
    void SetUp() override { setUpProcess(); }
};

Payload simIo(int command, int file, const char* path, int p1, int p2, int p3, const char* data,
    const char* pin2)
{
    return Payload::Record(kSimIo,
        {std::to_string(command), std::to_string(file), str(path), std::to_string(p1),
            std::to_string(p2), std::to_string(p3), str(data), str(pin2)});
}

TEST_F(SimFileTest, SimFileAccess)
{
    runAll({
        {"read binary in chunks of 255", 28,
            simIo(176, 28486, nullptr, 0, 0, 600, nullptr, nullptr),
            {{"AT+CRSM=176,28486,0,0,", lines({"+CRSM: 144,0,\"AA\"", "OK"})},
                {"AT+CRSM=176,28486,0,255,", lines({"+CRSM: 144,0,\"BB\"", "OK"})},
                {"AT+CRSM=176,28486,1,254,", lines({"+CRSM: 145,3,\"CC\"", "OK"})}},
            {"AT+CRSM=176,28486,0,0,255", "AT+CRSM=176,28486,0,255,255",
                "AT+CRSM=176,28486,1,254,90"},
            0, {"145", "3", "AABBCC"}, record("iis")},
        {"path without data", 28, simIo(192, 28433, "3F007F20", 0, 0, 15, nullptr, nullptr),
            {{"AT+CRSM", lines({"+CRSM: 144,0,\"62\"", "OK"})}},
            {"AT+CRSM=192,28433,0,0,15,\"\",\"3F007F20\""}, 0, {"144", "0", "62"}, record("iis")},
        {"data after a PIN2 check", 28, simIo(214, 28433, nullptr, 0, 0, 2, "0102", "1234"),
            {{"AT+CRSM", lines({"+CRSM: 144,0", "OK"})}},
            {"AT+CPWD=\"P2\",\"1234\",\"1234\"", "AT+CRSM=214,28433,0,0,2,\"0102\""}, 0,
            {"144", "0", ""}, record("iis")},
        {"PIN2 refused", 28, simIo(214, 28433, nullptr, 0, 0, 2, "0102", "1234"),
            {{"AT+CPWD", lines({"+CME ERROR: 16"})}}, {"AT+CPWD=\"P2\",\"1234\",\"1234\""}, 2},
        {"data that would leave its quotes", 28,
            simIo(214, 28433, nullptr, 0, 0, 2, "01\"\r\nAT+CFUN=0", nullptr), {}, {}, 2},
        {"modem error", 28, simIo(176, 28486, nullptr, 0, 0, 10, nullptr, nullptr),
            {{"AT+CRSM", lines({"+CME ERROR: 3"})}}, {"AT+CRSM=176,28486,0,0,10"}, 2},
        {"answer without its line", 28, simIo(176, 28486, nullptr, 0, 0, 10, nullptr, nullptr),
            {{"AT+CRSM", lines({"OK"})}}, {"AT+CRSM=176,28486,0,0,10"}, 2},
        {"time-out", 28, simIo(176, 28486, nullptr, 0, 0, 10, nullptr, nullptr),
            {{"AT+CRSM", silent()}}, {"AT+CRSM=176,28486,0,0,10"}, 17, {}, nullptr, true},
        {"modem hangs up", 28, simIo(176, 28486, nullptr, 0, 0, 10, nullptr, nullptr),
            {{"AT+CRSM", hangup()}}, {"AT+CRSM=176,28486,0,0,10"}, 2},
        {"restricted access", 106,
            Payload::Record("iiisiiis", {"1", "176", "28486", "<null>", "0", "0", "10", "<null>"}),
            {{"AT+CRLA", lines({"+CRLA: 144,0,\"00FF\"", "OK"})}}, {"AT+CRLA=1,176,28486,0,0,10"},
            0, {"144", "0", "00FF"}, record("iis")},
        {"restricted access with data", 106,
            Payload::Record("iiisiiis", {"1", "214", "28486", "<null>", "0", "0", "1", "AB"}),
            {{"AT+CRLA", lines({"+CRLA: 144,0", "OK"})}}, {"AT+CRLA=1,214,28486,0,0,1,AB"}, 0,
            {"144", "0", "<null>"}, record("iis")},
        {"restricted data that is no hex", 106,
            Payload::Record(
                "iiisiiis", {"1", "214", "28486", "<null>", "0", "0", "1", "A;+CFUN=0"}),
            {}, {}, 2},
        {"message to the SIM", 63, Payload::Record("iss", {"1", "0011000B91", "<null>"}),
            {{"AT+CMGW", Steps{ModemStep::prompt(), L("+CMGW: 4"), L("OK")}}}, {"AT+CMGW=5,1"}, 0,
            {}},
        {"message store full", 63, Payload::Record("iss", {"1", "0011", "<null>"}),
            {{"AT+CMGW", Steps{ModemStep::prompt(), L("+CMS ERROR: 322")}}}, {"AT+CMGW=2,1"}, 2},
    });
}

Payload entry(std::vector<std::string> fields)
{
    return Payload::Record(kEntry, std::move(fields));
}

TEST_F(SimFileTest, Phonebook)
{
    runAll({
        {"write number and type only", 138,
            entry({"5", "123", "129", "", "-1", "", "", "-1", "", ""}), {},
            {"AT+CPBW=5,\"123\",129,"}, 0, {}},
        {"write every field", 138, entry({"1", "555", "129", "Bob", "1", "G", "", "-1", "", "b@x"}),
            {}, {"AT+CPBW=1,\"555\",129,\"Bob\",\"G\",,,,\"b@x\",1"}, 0, {}},
        {"delete", 138, entry({"9", "", "-1", "", "-1", "", "", "-1", "", ""}), {}, {"AT+CPBW=9"},
            0, {}},
        {"name that would end the command", 138,
            entry({"1", "555", "129", "Bob\";+CFUN=0", "-1", "", "", "-1", "", ""}), {}, {}, 2},
        {"write and answer the index", 300,
            entry({"-1", "555", "129", "Al", "-1", "", "", "-1", "", ""}),
            {{"AT+CPBW", lines({"+CPBW: 7", "OK"})}}, {"AT+CPBW=,\"555\",129,\"Al\""}, 0, {"7"}},
        {"write refused", 300, entry({"-1", "555", "129", "Al", "-1", "", "", "-1", "", ""}),
            {{"AT+CPBW", lines({"+CME ERROR: 20"})}}, {"AT+CPBW=,\"555\",129,\"Al\""}, 2},
        {"read a range", 117, Payload::Ints({1, 3}),
            {{"AT+CPBR",
                lines({"+CPBR: 1,\"555\",129,\"Bob\"",
                    "+CPBR: 2,\"666\",145,\"Al\",0,\"G\",\"777\",129,\"Sec\",\"a@b\"", "OK"})}},
            {"AT+CPBR=1,3"}, 0, {"1|555|129|Bob|-1|||-1||", "2|666|145|Al|0|G|777|129|Sec|a@b"},
            records(kEntry)},
        {"read one", 117, Payload::Ints({4, -1}), {{"AT+CPBR", lines({"OK"})}}, {"AT+CPBR=4"}, 0,
            {}, records(kEntry)},
        {"malformed entry", 117, Payload::Ints({1, 2}),
            {{"AT+CPBR", lines({"+CPBR: 1,\"555\",129,\"Bob\"", "+CPBR: x", "OK"})}},
            {"AT+CPBR=1,2"}, 2},
        {"find", 175, Payload::Text("Bo"),
            {{"AT+CPBF", lines({"+CPBF: 3,\"555\",129,\"Bob\"", "OK"})}}, {"AT+CPBF=\"Bo\""}, 0,
            {"3|555|129|Bob|-1|||-1||"}, records(kEntry)},
        {"find without a text", 175, Payload(), {}, {}, 2},
        {"find a text that would end the command", 175, Payload::Text("B\"\r"), {}, {}, 2},
        {"find times out", 175, Payload::Text("Bo"), {{"AT+CPBF", silent()}}, {"AT+CPBF=\"Bo\""},
            17, {}, nullptr, true},
        {"storage", 136, Payload::Texts({"SM"}), {}, {"AT+CPBS=\"SM\""}, 0, {}},
        {"storage behind PIN2", 136, Payload::Texts({"FD", "1234"}), {},
            {"AT+CPWD=\"P2\",\"1234\",\"1234\"", "AT+CPBS=\"FD\",\"1234\""}, 0, {}},
        {"storage PIN2 refused", 136, Payload::Texts({"FD", "1234"}),
            {{"AT+CPWD", lines({"+CME ERROR: 16"})}}, {"AT+CPWD=\"P2\",\"1234\",\"1234\""}, 2},
        {"storage with three texts", 136, Payload::Texts({"FD", "1", "2"}), {}, {}, 2},
        {"storage query", 137, Payload(), {{"AT+CPBS?", lines({"+CPBS: \"SM\",10,250", "OK"})}},
            {"AT+CPBS?"}, 0, {"SM", "10", "250"}, record("sii")},
        {"storage query without counts", 137, Payload(),
            {{"AT+CPBS?", lines({"+CPBS: \"ON\"", "OK"})}}, {"AT+CPBS?"}, 0, {"ON", "0", "0"},
            record("sii")},
        {"alpha lengths", 283, Payload(),
            {{"AT+CPBR=?", lines({"+CPBR: (1-250),40,14,8,40,60", "OK"})}}, {"AT+CPBR=?"}, 0,
            {"40", "14", "8", "40", "60"}},
        {"alpha lengths in short", 283, Payload(),
            {{"AT+CPBR=?", lines({"+CPBR: (1-250),40,14", "OK"})}}, {"AT+CPBR=?"}, 0,
            {"40", "14", "0", "0", "0"}},
        {"write error cause", 298, Payload(),
            {{"AT+XEER", lines({"+XEER: \"PB\",3,\"full\"", "OK"})}}, {"AT+XEER"}, 0, {"3"}},
        {"extended storage", 299, Payload(),
            {{"AT+XPBS?",
                lines({"+XPBS: 2",
                    "+XPBS: 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,"
                    "20,21,22,23,24,25,26,27,28,29,30,31,32",
                    "OK"})}},
            {"AT+XPBS?"}, 0,
            {"1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24|25|26|27|28|29|30|31|"
             "32"},
            records("iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii")},
        {"extended storage short record", 299, Payload(),
            {{"AT+XPBS?", lines({"+XPBS: 2", "+XPBS: 1,2,3", "OK"})}}, {"AT+XPBS?"}, 2},
        {"extended storage header only", 299, Payload(), {{"AT+XPBS?", lines({"+XPBS: 2", "OK"})}},
            {"AT+XPBS?"}, 2},
    });
}

std::string property(const char* key)
{
    char value[PROPERTY_VALUE_MAX];
    property_get(key, value, "");
    return value;
}

TEST(SimCountryTest, CountryCodesFindTheirMcc)
{
    struct Case {
        const char* code;
        const char* mcc; // null: none
    } cases[] = {
        {"820", "450"}, // no three-character key: the two-character key 82
        {"012", "310"},
        {"199", "450"},
        {"7AB", "250"},
        {"262", "647"},
        {"358", "244"},
        {"246", ""}, // a known code without MCC
        {"449", "234"},
        {"491", "262"},
        {"599", nullptr},
        {"x12", nullptr},
        {"998", "434"},
        {"671", "310"},
    };
    for (const Case& c : cases) {
        const char* mcc = searchMccFromMap(c.code);
        EXPECT_EQ(str(c.mcc), str(mcc)) << c.code;
    }
}

TEST_F(SimFileTest, CountryOfTheCardIsPublishedOncePerRun)
{
    ChannelEvents::get().reset();
    SimulatedDlc dlc(0);
    ASSERT_TRUE(dlc.open());
    dlc.modem.on("AT+CCID", lines({"+CCID: \"89820123456789012345\"", "OK"}));
    dlc.modem.on("AT%NTLIST", lines({"+NTLIST: 450,310", "OK"}), 1);
    dlc.modem.on("AT%NTLIST", lines({"+NTLIST: ", "OK"}), 1);

    // No "+XSIM:" seen yet: nothing is read, and the step stays due.
    resetIccidForOneImage();
    requestIccidForOneImage(0);
    EXPECT_TRUE(dlc.modem.commands().empty());

    unsolicitedXSimStatus("+XSIM: 1");
    property_set("persist.radio.tmp-mcc", "262");
    property_set("persist.radio.first-boot", "0");
    requestIccidForOneImage(0);
    EXPECT_EQ("450", property("ril.temp.countrycodeforoneimage"));
    EXPECT_EQ("262", property("persist.radio.prev-mcc"));
    EXPECT_EQ("0", property("persist.radio.same-mcc"));
    EXPECT_EQ("450", property("persist.radio.tmp-mcc"));
    EXPECT_EQ("450", property("persist.radio.first-mcc"));
    EXPECT_EQ("11", property("persist.radio.first-boot"));
    // Once per run.
    requestIccidForOneImage(0);
    EXPECT_EQ(1u, dlc.modem.commands().size());

    // The same card again (a new run): same country, and the first MCC stays.
    property_set("persist.radio.first-mcc", "999");
    resetIccidForOneImage();
    requestIccidForOneImage(0);
    EXPECT_EQ("1", property("persist.radio.same-mcc"));
    EXPECT_EQ(property("persist.radio.tmp-mcc"), property("persist.radio.prev-mcc"));
    EXPECT_EQ("999", property("persist.radio.first-mcc"));

    // No card: first boot without one.
    unsolicitedXSimStatus("+XSIM: 0");
    property_set("persist.radio.first-boot", "");
    property_set("persist.radio.tmp_first_no_sim", "");
    resetIccidForOneImage();
    requestIccidForOneImage(0);
    EXPECT_EQ("11", property("persist.radio.first_no_sim"));
    EXPECT_EQ("0", property("persist.radio.same-mcc"));
    EXPECT_EQ("", property("persist.radio.tmp-mcc"));
    EXPECT_EQ(2u, dlc.modem.commands().size());

    requestMccList(0);
    EXPECT_EQ("450,310", property("persist.radio.mcc-list"));
    requestMccList(0);
    EXPECT_EQ("FFF", property("persist.radio.mcc-list"));
    EXPECT_TRUE(dlc.close());
}

} // namespace
