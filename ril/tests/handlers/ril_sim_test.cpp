// SIM handling against a scripted modem on a pty: the SIM status query and its stored-PIN
// re-entry, the card status record built from EF DIR, PIN entry and change, facility locks,
// the "+XSIM:" removal recovery, and the poll that drives the radio state to SIM ready.
#include "channel_fixture.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/wait.h"

#include "at_channel.h"
#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_recovery.h"
#include "ril_request_table.h"
#include "ril_sim.h"

#include <cutils/properties.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Completion {
    RIL_Token token;
    int error;
    std::vector<uint8_t> bytes;
    std::vector<std::string> texts; // card status: AID and label texts; request 133: pairs
};

struct Unsolicited {
    int code;
    std::vector<uint8_t> bytes;
};

struct TimedCall {
    RIL_TimedCallback callback;
    timeval delay;
};

class Harness {
public:
    // Never destroyed: a handler thread may still report while the process exits.
    static Harness& get()
    {
        static Harness* harness = new Harness;
        return *harness;
    }
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        completions_.clear();
        unsolicited_.clear();
        timed_.clear();
    }
    std::vector<Completion> completions()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return completions_;
    }
    std::vector<Unsolicited> unsolicited()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return unsolicited_;
    }
    std::vector<TimedCall> timed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return timed_;
    }
    // The reports of one unsolicited code, in order.
    std::vector<int> codes(int only)
    {
        std::vector<int> out;
        for (const Unsolicited& u : unsolicited()) {
            if (u.code == only) {
                out.push_back(u.code);
            }
        }
        return out;
    }

    static const RIL_Env* env()
    {
        static const RIL_Env e = {&Harness::onComplete, &Harness::onUnsolicited, &Harness::onTimed};
        return &e;
    }

private:
    static void onComplete(RIL_Token t, RIL_Errno e, void* response, size_t length)
    {
        Completion c{t, e, {}, {}};
        if (response != nullptr) {
            c.bytes.assign(
                static_cast<uint8_t*>(response), static_cast<uint8_t*>(response) + length);
        }
        if (response != nullptr && length == sizeof(RIL_CardStatus)) {
            auto* status = static_cast<RIL_CardStatus*>(response);
            for (const RIL_AppStatus& app : status->applications) {
                c.texts.push_back(app.aid_ptr ? app.aid_ptr : "-");
                c.texts.push_back(app.app_label_ptr ? app.app_label_ptr : "-");
            }
        } else if (response != nullptr && t == reinterpret_cast<RIL_Token>(133)) {
            auto** pairs = static_cast<ZjxFacilityLockPair**>(response);
            for (size_t i = 0; i < length / sizeof(ZjxFacilityLockPair*); i++) {
                c.texts.push_back(std::to_string(pairs[i]->status) + ","
                    + std::to_string(pairs[i]->serviceClass));
            }
        }
        std::lock_guard<std::mutex> lock(get().mutex_);
        get().completions_.push_back(std::move(c));
    }
    static void onUnsolicited(int code, const void* data, size_t length)
    {
        Unsolicited u{code, {}};
        if (data != nullptr) {
            u.bytes.assign(
                static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        }
        std::lock_guard<std::mutex> lock(get().mutex_);
        get().unsolicited_.push_back(std::move(u));
    }
    static void onTimed(RIL_TimedCallback callback, void* /*param*/, const timeval* delay)
    {
        std::lock_guard<std::mutex> lock(get().mutex_);
        get().timed_.push_back({callback, delay != nullptr ? *delay : timeval{-1, -1}});
    }

    std::mutex mutex_;
    std::vector<Completion> completions_;
    std::vector<Unsolicited> unsolicited_;
    std::vector<TimedCall> timed_;
};

// DLC 0 serves the SIM and ME-control groups; DLC 1 is a data channel nobody initialises.
const char kConfig[] = "[RIL_BASE]\n"
                       "IPC_GROUP_SIM = /dev/simdlc\n"
                       "IPC_GROUP_ME_CONTROL_AND_STATUS = /dev/simdlc\n"
                       "IPC_GROUP_DATACALL_DATA_1 = /dev/datadlc,21\n"
                       "[VT_CHANNEL]\nVT_CONTROL = a,5\nVT_DATA = b,12\n";

std::filesystem::path s_properties;

void setUpProcess()
{
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    s_properties = usePrivatePropertyDirectory();
    std::filesystem::path config = s_properties / "ipc_channels.config";
    std::ofstream(config) << kConfig;
    ASSERT_EQ(0, readChannelConfig(config.c_str()));
    ASSERT_EQ(0, InitAtChannelsTlsData(2));
    setRilEnv(Harness::env());
}

std::string property(const char* key)
{
    char value[PROPERTY_VALUE_MAX];
    property_get(key, value, "NULL");
    return value;
}

// The PIN a stored property text stands for.
std::string descrambled(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(
            zjf_Convert_Hex_FromChar(text[i]) * 16 + zjf_Convert_Hex_FromChar(text[i + 1])));
    }
    if (bytes.empty()) {
        return "";
    }
    zjf_DeScramble_Passwd(bytes[0], bytes.data() + 1, static_cast<int>(bytes.size()) - 1);
    return std::string(bytes.begin() + 1, bytes.end());
}

std::vector<ModemStep> answer(std::initializer_list<const char*> lines)
{
    std::vector<ModemStep> steps;
    for (const char* line : lines) {
        steps.push_back(ModemStep::line(line));
    }
    return steps;
}

int32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    int32_t value = 0;
    memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setUpProcess();
        Harness::get().reset();
        ChannelEvents::get().reset();
        ASSERT_TRUE(channel.open());
        // A state with no follow-up of its own; SIM ready is entered by the tests that want it.
        setRadioState(RADIO_STATE_SIM_LOCKED_OR_ABSENT);
        property_set(RIL_STORED_PIN_PROPERTY, "NULL");
    }
    void TearDown() override { EXPECT_TRUE(channel.close()); }

    // Commands the module sent, without the channel set-up that SIM ready brings.
    std::vector<std::string> simCommands()
    {
        std::vector<std::string> out;
        for (const std::string& c : channel.modem.commands()) {
            for (const char* prefix : {"AT+CPIN", "AT+CRSM", "AT+XUICC", "AT+CLCK", "AT+CPWD"}) {
                if (c.rfind(prefix, 0) == 0) {
                    out.push_back(c);
                    break;
                }
            }
        }
        return out;
    }
    // The one completion of a daemon request. The library's own requests (null token) are
    // answered as not supported in the processes without handler threads.
    Completion onlyCompletion()
    {
        std::vector<Completion> all;
        for (const Completion& c : Harness::get().completions()) {
            if (c.token != nullptr) {
                all.push_back(c);
            }
        }
        EXPECT_EQ(1u, all.size());
        return all.empty() ? Completion{nullptr, -1, {}, {}} : all[0];
    }
    static void callStrings(RequestHandler handler, std::vector<const char*> strings,
        RIL_Token t = reinterpret_cast<RIL_Token>(7))
    {
        handler(0, strings.empty() ? nullptr : strings.data(), strings.size() * sizeof(char*), t);
    }

    SimulatedDlc channel{0};
};

TEST_F(SimTest, SimStatusMapsEveryCpinAnswer)
{
    struct Case {
        std::vector<ModemStep> steps;
        int status;
    };
    const Case cases[] = {
        {answer({"+CPIN: READY", "OK"}), SIM_READY}, {answer({"+CPIN: SIM PIN2", "OK"}), SIM_READY},
        {answer({"+CPIN: SIM PUK2", "OK"}), SIM_READY}, {answer({"+CPIN: SIM PIN", "OK"}), SIM_PIN},
        {answer({"+CPIN: SIM PUK", "OK"}), SIM_PUK},
        {answer({"+CPIN: PH-NET PIN", "OK"}), SIM_NETWORK_PERSONALIZATION},
        {answer({"+CPIN: PH-NETSUB PIN", "OK"}), SIM_NETWORK_SUBSET_PERSONALIZATION},
        {answer({"+CPIN: PH-SP PIN", "OK"}), SIM_SERVICE_PROVIDER_PERSONALIZATION},
        {answer({"+CPIN: PH-CORP PIN", "OK"}), SIM_CORPORATE_PERSONALIZATION},
        {answer({"+CPIN: PH-SIM PIN", "OK"}), SIM_SIM_PERSONALIZATION},
        {answer({"+CPIN: OTP FAIL", "OK"}), SIM_OTP_FAIL},
        {answer({"+CPIN: SOMETHING", "OK"}), SIM_ABSENT}, {answer({"+CME ERROR: 10"}), SIM_ABSENT},
        {answer({"+CME ERROR: 15"}), SIM_WRONG}, {answer({"+CME ERROR: 3"}), SIM_NOT_READY},
        {answer({"ERROR"}), SIM_NOT_READY}, {answer({"OK"}), SIM_NOT_READY}, // no answer line
        {answer({"+CPIN:", "OK"}), SIM_ABSENT}, // an empty text is an unknown answer
    };
    for (const Case& c : cases) {
        channel.modem.on("AT+CPIN?", c.steps, 1);
        EXPECT_EQ(c.status, getSIMStatus(0)) << c.steps[0].text;
    }
    // Radio off: no command at all.
    size_t before = channel.modem.commands().size();
    setRadioState(RADIO_STATE_OFF);
    EXPECT_EQ(SIM_NOT_READY, getSIMStatus(0));
    EXPECT_EQ(before, channel.modem.commands().size());
}

TEST_F(SimTest, RemovalIndicationTurnsNotInsertedIntoRemovedAndReinsertionReportsOnce)
{
    unsolicitedXSimStatus("+XSIM: 9");
    EXPECT_EQ(1, getsimremovedstatus());
    EXPECT_EQ(9, getXsimState());
    EXPECT_EQ(9, getXsimStateForOneImage());
    channel.modem.on("AT+CPIN?", answer({"+CME ERROR: 10"}));
    EXPECT_EQ(SIM_REMOVED, getSIMStatus(0));

    // The card record reports the removed card as state 3 with no application.
    requestGetSIMStatus(0, nullptr, 0, reinterpret_cast<RIL_Token>(1));
    Completion c = onlyCompletion();
    ASSERT_EQ(sizeof(RIL_CardStatus), c.bytes.size());
    EXPECT_EQ(3, wordAt(c.bytes, 0));
    EXPECT_EQ(0, wordAt(c.bytes, 16));

    // Back within 5 s: no report for state 7 itself; the timed check reports 1054, not 1053.
    unsolicitedXSimStatus("+XSIM: 7");
    EXPECT_EQ(0, getsimremovedstatus());
    EXPECT_TRUE(Harness::get().codes(RIL_UNSOL_ZJX_SIM_STATE_CHANGED).empty());
    std::vector<TimedCall> timed = Harness::get().timed();
    ASSERT_EQ(1u, timed.size());
    EXPECT_EQ(0, timed[0].delay.tv_sec);
    EXPECT_EQ(5000000, timed[0].delay.tv_usec);
    timed[0].callback(nullptr);
    EXPECT_EQ(1u, Harness::get().codes(RIL_UNSOL_ZJX_SIM_STATE_CHANGED).size());
    EXPECT_TRUE(Harness::get().codes(RIL_UNSOL_ZJX_USIM_REMOVED_STATUS).empty());

    // Still removed when the check runs: 1053. A later 7 without 9 before it reports 1054.
    unsolicitedXSimStatus("+XSIM: 9");
    Harness::get().timed().back().callback(nullptr);
    EXPECT_EQ(1u, Harness::get().codes(RIL_UNSOL_ZJX_USIM_REMOVED_STATUS).size());
    unsolicitedXSimStatus("+XSIM: 7");
    unsolicitedXSimStatus("+XSIM: 7");
    EXPECT_EQ(2u, Harness::get().codes(RIL_UNSOL_ZJX_SIM_STATE_CHANGED).size());
    for (const char* line : {"+XSIM: 1", "+XSIM: 4", "+XSIM: 5"}) {
        unsolicitedXSimStatus(line);
    }
    EXPECT_EQ(5u, Harness::get().codes(RIL_UNSOL_ZJX_SIM_STATE_CHANGED).size());

    // A bad line changes nothing; other states only update the one-image state.
    unsolicitedXSimStatus("+XSIM: 2");
    EXPECT_EQ(2, getXsimStateForOneImage());
    EXPECT_EQ(7, getXsimState());
    unsolicitedXSimStatus("+XSIM: x");
    unsolicitedXSimStatus("+XSIM");
    EXPECT_EQ(2, getXsimStateForOneImage());
    EXPECT_EQ(7, getXsimState());
    setsimremovedstatus(-1);
    EXPECT_EQ(-1, networkZjxGetSimRemoveState());
}

TEST_F(SimTest, CardStatusOfAbsentAndLockedCards)
{
    channel.modem.on("AT+CPIN?", answer({"+CME ERROR: 10"}), 1);
    requestGetSIMStatus(0, nullptr, 0, reinterpret_cast<RIL_Token>(1));
    Completion absent = onlyCompletion();
    ASSERT_EQ(sizeof(RIL_CardStatus), absent.bytes.size());
    EXPECT_EQ(RIL_E_SUCCESS, absent.error);
    const int32_t absentHead[5] = {0, 0, 15, 15, 0};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(absentHead[i], wordAt(absent.bytes, 4 * i)) << i;
    }

    Harness::get().reset();
    size_t sentBefore = simCommands().size();
    channel.modem.on("AT+CPIN?", answer({"+CPIN: SIM PIN", "OK"}), 1);
    channel.modem.on("AT+XUICC?", answer({"+XUICC: 0", "OK"}), 1);
    requestGetSIMStatus(0, nullptr, 0, reinterpret_cast<RIL_Token>(1));
    Completion pin = onlyCompletion();
    ASSERT_EQ(sizeof(RIL_CardStatus), pin.bytes.size());
    const int32_t pinHead[5] = {1, 0, 0, 15, 1};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(pinHead[i], wordAt(pin.bytes, 4 * i)) << i;
    }
    const size_t app0 = offsetof(RIL_CardStatus, applications);
    EXPECT_EQ(1, wordAt(pin.bytes, app0 + offsetof(RIL_AppStatus, app_type)));
    EXPECT_EQ(2, wordAt(pin.bytes, app0 + offsetof(RIL_AppStatus, app_state)));
    EXPECT_EQ(1, wordAt(pin.bytes, app0 + offsetof(RIL_AppStatus, pin1)));
    EXPECT_EQ("-", pin.texts[0]);
    // PIN state: EF DIR is not read.
    std::vector<std::string> sent = simCommands();
    EXPECT_EQ((std::vector<std::string>{"AT+CPIN?", "AT+XUICC?"}),
        std::vector<std::string>(sent.begin() + static_cast<long>(sentBefore), sent.end()));

    // A USIM card (XUICC 1) in PUK state; an unreadable XUICC leaves the SIM type.
    Harness::get().reset();
    channel.modem.on("AT+CPIN?", answer({"+CPIN: SIM PUK", "OK"}), 2);
    channel.modem.on("AT+XUICC?", answer({"+XUICC: 1", "OK"}), 1);
    channel.modem.on("AT+XUICC?", answer({"+XUICC: x", "OK"}), 1);
    RIL_CardStatus* status = nullptr;
    ASSERT_EQ(0, getCardStatus(0, &status));
    EXPECT_EQ(2, status->applications[0].app_type);
    EXPECT_EQ(3, status->applications[0].app_state);
    EXPECT_EQ(4, status->applications[0].pin1);
    freeCardStatus(status);
    ASSERT_EQ(0, getCardStatus(0, &status));
    EXPECT_EQ(1, status->applications[0].app_type);
    EXPECT_EQ(1, status->num_applications);
    freeCardStatus(status);
    freeCardStatus(nullptr);
}

// One EF DIR record: application template 61 with AID 4F and, when given, label 50.
std::string dirRecord(const std::string& aid, const std::string& label, size_t recordLength)
{
    char length[3];
    snprintf(length, sizeof(length), "%02X", static_cast<unsigned>(aid.size() / 2));
    std::string body = "4F" + std::string(length) + aid;
    if (!label.empty()) {
        snprintf(length, sizeof(length), "%02X", static_cast<unsigned>(label.size() / 2));
        body += "50" + std::string(length) + label;
    }
    snprintf(length, sizeof(length), "%02X", static_cast<unsigned>(body.size() / 2));
    std::string record = "61" + std::string(length) + body;
    while (record.size() < recordLength * 2) {
        record += "FF";
    }
    return record;
}

// A GET RESPONSE answer of a linear fixed file with the record length and count.
std::string fcp(int recordLength, int records)
{
    char descriptor[32];
    snprintf(descriptor, sizeof(descriptor), "8205422100%02X%02X", recordLength, records);
    // Further tags around the descriptor that the parser must skip.
    std::string value = "83022F00" + std::string(descriptor) + "A5038001718A01058B032F0602";
    char length[3];
    snprintf(length, sizeof(length), "%02X", static_cast<unsigned>(value.size() / 2));
    return "62" + std::string(length) + value;
}

TEST_F(SimTest, ReadyCardListsItsApplicationsFromEfDir)
{
    const std::string usim = "A0000000871002FF49FF0589";
    const std::string isim = "A0000000871004FF49FF0589";
    channel.modem.on("AT+CPIN?", answer({"+CPIN: READY", "OK"}));
    channel.modem.on("AT+XUICC?", answer({"+XUICC: 1", "OK"}));
    channel.modem.on(
        "AT+CRSM=192, 12032", answer({("+CRSM: 144,0,\"" + fcp(38, 3) + "\"").c_str(), "OK"}), 1);
    channel.modem.on("AT+CRSM=178, 12032, 1, 4, 38",
        answer({("+CRSM: 144,0,\"" + dirRecord(usim, "55534D", 38) + "\"").c_str(), "OK"}), 1);
    channel.modem.on("AT+CRSM=178, 12032, 2, 4, 38",
        answer({("+CRSM: 144,0,\"" + dirRecord(isim, "", 38) + "\"").c_str(), "OK"}), 1);
    channel.modem.on("AT+CRSM=178, 12032, 3, 4, 38",
        answer({("+CRSM: 144,0,\"" + dirRecord("A000000009000100", "", 38) + "\"").c_str(), "OK"}),
        1);
    requestGetSIMStatus(0, nullptr, 0, reinterpret_cast<RIL_Token>(1));
    Completion c = onlyCompletion();
    ASSERT_EQ(sizeof(RIL_CardStatus), c.bytes.size());
    EXPECT_EQ(1, wordAt(c.bytes, 0));
    EXPECT_EQ(0, wordAt(c.bytes, 8));
    EXPECT_EQ(3, wordAt(c.bytes, 16));
    const size_t apps = offsetof(RIL_CardStatus, applications);
    const int32_t types[3] = {2, 5, 1};
    for (int i = 0; i < 3; i++) {
        size_t at = apps + i * sizeof(RIL_AppStatus);
        EXPECT_EQ(types[i], wordAt(c.bytes, at + offsetof(RIL_AppStatus, app_type))) << i;
        EXPECT_EQ(5, wordAt(c.bytes, at + offsetof(RIL_AppStatus, app_state))) << i;
        EXPECT_EQ(2, wordAt(c.bytes, at + offsetof(RIL_AppStatus, perso_substate))) << i;
        EXPECT_EQ(0, wordAt(c.bytes, at + offsetof(RIL_AppStatus, pin1))) << i;
    }
    EXPECT_EQ(usim, c.texts[0]);
    EXPECT_EQ("55534D", c.texts[1]);
    EXPECT_EQ(isim, c.texts[2]);
    EXPECT_EQ("-", c.texts[3]);
    EXPECT_EQ("A000000009000100", c.texts[4]);
    // A ready card puts the radio in SIM ready.
    EXPECT_EQ(RADIO_STATE_SIM_READY, currentState());
}

TEST_F(SimTest, EfDirReadStopsAtFifteenRecordsAndAtTheFirstFailedRecord)
{
    zjx::testing::LogCapture log;
    const std::string usim = "A0000000871002FF49FF0589";
    channel.modem.on("AT+CPIN?", answer({"+CPIN: READY", "OK"}));
    channel.modem.on("AT+XUICC?", answer({"+XUICC: 0", "OK"}));
    channel.modem.on(
        "AT+CRSM=192", answer({("+CRSM: 144,0,\"" + fcp(32, 20) + "\"").c_str(), "OK"}), 1);
    channel.modem.on("AT+CRSM=178",
        answer({("+CRSM: 144,0,\"" + dirRecord(usim, "", 32) + "\"").c_str(), "OK"}), 15);
    RIL_CardStatus* status = nullptr;
    ASSERT_EQ(0, getCardStatus(0, &status));
    EXPECT_EQ(15, status->num_applications);
    EXPECT_STREQ(usim.c_str(), status->applications[14].aid_ptr);
    freeCardStatus(status);
    EXPECT_TRUE(log.contains("is more than RIL_CARD_MAX_APPS(15). Only the first 15 records"));
    std::vector<std::string> sent = simCommands();
    ASSERT_EQ(18u, sent.size());
    EXPECT_EQ("AT+CRSM=178, 12032, 15, 4, 32", sent.back());

    // Record 3 fails: card present with one application, the first record's.
    channel.modem.on(
        "AT+CRSM=192", answer({("+CRSM: 144,0,\"" + fcp(32, 5) + "\"").c_str(), "OK"}), 1);
    channel.modem.on("AT+CRSM=178, 12032, 1,",
        answer({("+CRSM: 144,0,\"" + dirRecord("A000000009000100", "", 32) + "\"").c_str(), "OK"}),
        1);
    channel.modem.on("AT+CRSM=178, 12032, 2,",
        answer({("+CRSM: 144,0,\"" + dirRecord(usim, "", 32) + "\"").c_str(), "OK"}), 1);
    channel.modem.on("AT+CRSM=178, 12032, 3,", answer({"+CME ERROR: 4"}), 1);
    ASSERT_EQ(0, getCardStatus(0, &status));
    EXPECT_EQ(1, status->card_state);
    EXPECT_EQ(1, status->num_applications);
    EXPECT_EQ(1, status->applications[0].app_type);
    EXPECT_STREQ("A000000009000100", status->applications[0].aid_ptr);
    freeCardStatus(status);

    // EF DIR without a response text, or with an unparsable one: one USIM-less application.
    for (const char* line : {"+CRSM: 106,130", "+CRSM: 144,0,\"6203820142\""}) {
        channel.modem.on("AT+CRSM=192", answer({line, "OK"}), 1);
        ASSERT_EQ(0, getCardStatus(0, &status));
        EXPECT_EQ(1, status->num_applications) << line;
        freeCardStatus(status);
    }
}

TEST(SimTlvTest, FindsTagsAndRefusesLengthsPastTheEnd)
{
    const uint8_t bytes[] = {0x80, 0x02, 0x01, 0x02, 0x4F, 0x03, 0xA0, 0x00, 0x00, 0x50, 0x05};
    EXPECT_EQ(bytes + 4, tlvFindTag(bytes, 9, 0x4F));
    EXPECT_EQ(nullptr, tlvFindTag(bytes, 8, 0x4F));  // value runs past the end
    EXPECT_EQ(nullptr, tlvFindTag(bytes, 11, 0x50)); // length 5, nothing follows
    EXPECT_EQ(nullptr, tlvFindTag(bytes, 11, 0x99));
    EXPECT_EQ(nullptr, tlvFindTag(bytes, 1, 0x80));
    EXPECT_EQ(nullptr, tlvFindTag(nullptr, 4, 0x80));

    IccFileParameters* parameters = nullptr;
    const uint8_t good[] = {0x62, 0x81, 0x09, 0x82, 0x05, 0x42, 0x21, 0x01, 0x10, 0x07, 0x83, 0x00};
    // The long length form is refused by the template search (its length byte 0x81 runs past).
    EXPECT_EQ(-1, parseIccGetResponseData(good, sizeof(good), &parameters));
    const uint8_t shortForm[] = {0x62, 0x09, 0x82, 0x05, 0x42, 0x21, 0x01, 0x10, 0x07, 0x83, 0x00};
    ASSERT_EQ(0, parseIccGetResponseData(shortForm, sizeof(shortForm), &parameters));
    EXPECT_EQ(0x110, parameters->recordLength);
    EXPECT_EQ(7, parameters->numberOfRecords);
    icc_response_free(&parameters);
    EXPECT_EQ(nullptr, parameters);
    icc_response_free(nullptr);
    const uint8_t shortDescriptor[] = {0x62, 0x04, 0x82, 0x02, 0x41, 0x21};
    EXPECT_EQ(-1, parseIccGetResponseData(shortDescriptor, sizeof(shortDescriptor), &parameters));
    EXPECT_EQ(nullptr, parameters);
    EXPECT_EQ(-1, parseIccGetResponseData(shortForm, 0, &parameters));
}

TEST(SimScramblerTest, HexDigitsInEitherCaseAndZeroForAnyOtherCharacter)
{
    // The C library's reading of a one-character base-16 text is the reference: 0-15 for a
    // digit of either case, 0 when it reads nothing.
    for (int c = -128; c < 128; c++) {
        const char text[2] = {static_cast<char>(c), '\0'};
        EXPECT_EQ(static_cast<int>(strtol(text, nullptr, 16)), zjf_Convert_Hex_FromChar(text[0]))
            << "character " << c;
    }
}

TEST(SimScramblerTest, StoredPinRoundTripsAndAvoidsZeroBytes)
{
    for (const char* pin : {"0000", "1234", "99999999", "7"}) {
        char text[2 + 2 * RIL_STORED_PIN_MAX + 1];
        getScrambledPIN(text, pin);
        EXPECT_EQ(2 + 2 * strlen(pin), strlen(text)) << pin;
        for (const char* p = text; *p; p++) {
            EXPECT_TRUE((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) << text;
        }
        EXPECT_EQ(pin, descrambled(text));
        EXPECT_EQ(std::string::npos, std::string(text).find(pin));
    }
    // A PIN whose first scrambled byte would be zero with the first seed takes the next one.
    char first[2 + 2 * RIL_STORED_PIN_MAX + 1];
    getScrambledPIN(first, "1");
    uint8_t seed = static_cast<uint8_t>(
        zjf_Convert_Hex_FromChar(first[0]) * 16 + zjf_Convert_Hex_FromChar(first[1]));
    uint8_t out = 0;
    uint8_t in = 0;
    // Find the input byte that scrambles to zero with this seed, and store it as a PIN.
    for (int b = 1; b < 256; b++) {
        in = static_cast<uint8_t>(b);
        zjf_Scremble_Passwd(seed, &out, &in, 1);
        if (out == 0) {
            break;
        }
    }
    ASSERT_EQ(0, out);
    char pin[2] = {static_cast<char>(in), 0};
    char text[2 + 2 * RIL_STORED_PIN_MAX + 1];
    getScrambledPIN(text, pin);
    uint8_t used = static_cast<uint8_t>(
        zjf_Convert_Hex_FromChar(text[0]) * 16 + zjf_Convert_Hex_FromChar(text[1]));
    EXPECT_EQ(static_cast<uint8_t>(seed + 1), used);
    EXPECT_EQ(std::string(pin), descrambled(text));
    EXPECT_EQ(0, zjf_Convert_Hex_FromChar('g'));
    EXPECT_EQ(15, zjf_Convert_Hex_FromChar('F'));
}

TEST_F(SimTest, PinEntryByDataLengthStoresTheAcceptedPinAndNeverLogsIt)
{
    zjx::testing::LogCapture log;
    channel.modem.on("AT+CPIN=", answer({"OK"}));
    callStrings(requestEnterSimPin, {"2468"});
    Completion c = onlyCompletion();
    EXPECT_EQ(RIL_E_SUCCESS, c.error);
    EXPECT_EQ("2468", descrambled(property(RIL_STORED_PIN_PROPERTY)));
    EXPECT_EQ(RADIO_STATE_SIM_NOT_READY, currentState());
    bool networkError = false;
    for (const Unsolicited& u : Harness::get().unsolicited()) {
        if (u.code == 1043) {
            ASSERT_EQ(4u, u.bytes.size());
            EXPECT_EQ(-2, wordAt(u.bytes, 0));
            networkError = true;
        }
    }
    EXPECT_TRUE(networkError);

    // PUK and new PIN: the new PIN is stored, not the PUK.
    Harness::get().reset();
    callStrings(requestEnterSimPin, {"87654321", "1357"});
    EXPECT_EQ(RIL_E_SUCCESS, onlyCompletion().error);
    EXPECT_EQ("1357", descrambled(property(RIL_STORED_PIN_PROPERTY)));
    std::vector<std::string> sent = simCommands();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("AT+CPIN=\"2468\"", sent[0]);
    EXPECT_EQ("AT+CPIN=\"87654321\",\"1357\"", sent[1]);
    for (const char* secret : {"2468", "87654321", "1357"}) {
        EXPECT_FALSE(log.contains(secret)) << secret;
    }
}

TEST_F(SimTest, Pin2AndDepersonalisationCodesAreEnteredButNotKeptAsTheSimPin)
{
    channel.modem.on("AT+CPIN=", answer({"OK"}));
    callStrings(requestEnterSimPin, {"2468"});
    EXPECT_EQ(RIL_E_SUCCESS, onlyCompletion().error);
    for (int row : {4, 8}) {
        Harness::get().reset();
        ASSERT_EQ(requestEnterSimPin2OrDepersonalization, s_DLCChannelsMapping[row].handler);
        callStrings(s_DLCChannelsMapping[row].handler, {"9999"});
        EXPECT_EQ(RIL_E_SUCCESS, onlyCompletion().error) << row;
        EXPECT_EQ("2468", descrambled(property(RIL_STORED_PIN_PROPERTY))) << row;
    }
    EXPECT_EQ("AT+CPIN=\"9999\"", simCommands().back());
}

TEST_F(SimTest, PinEntryFailuresAreIncorrectPasswordsAndSendNothingWhenMalformed)
{
    channel.modem.on("AT+CPIN=", answer({"+CME ERROR: 16"}), 1);
    callStrings(requestEnterSimPin, {"1111"});
    EXPECT_EQ(RIL_E_PASSWORD_INCORRECT, onlyCompletion().error);
    EXPECT_EQ("NULL", property(RIL_STORED_PIN_PROPERTY));

    struct Case {
        RequestHandler handler;
        std::vector<const char*> strings;
    };
    const Case malformed[] = {
        {requestEnterSimPin, {"1", "2", "3"}},
        {requestEnterSimPin, {}},
        {requestEnterSimPin, {nullptr}},
        {requestEnterSimPin, {"12\"\r\nAT+CFUN=0"}}, // would end the command early
        {requestEnterSimPuk2, {"1", "2", "3"}},
        {requestChangeSimPin, {"1234"}},
        {requestChangeSimPin2, {"1234", nullptr}},
    };
    size_t before = channel.modem.commands().size();
    for (const Case& c : malformed) {
        Harness::get().reset();
        callStrings(c.handler, c.strings);
        EXPECT_EQ(RIL_E_PASSWORD_INCORRECT, onlyCompletion().error) << c.strings.size();
    }
    EXPECT_EQ(before, channel.modem.commands().size());

    // PUK2 entry: "+CPIN2", nothing stored.
    Harness::get().reset();
    channel.modem.on("AT+CPIN2=", answer({"OK"}), 1);
    callStrings(requestEnterSimPuk2, {"11112222", "4321"});
    EXPECT_EQ(RIL_E_SUCCESS, onlyCompletion().error);
    EXPECT_EQ("AT+CPIN2=\"11112222\",\"4321\"", simCommands().back());
    EXPECT_EQ("NULL", property(RIL_STORED_PIN_PROPERTY));
}

TEST_F(SimTest, ChangePinSwitchesAnOffLockOnAndOffAroundTheChange)
{
    channel.modem.on("AT+CLCK=\"SC\",2", answer({"+CLCK: 0", "OK"}), 1);
    callStrings(requestChangeSimPin, {"1111", "2222"});
    EXPECT_EQ(RIL_E_SUCCESS, onlyCompletion().error);
    EXPECT_EQ((std::vector<std::string>{"AT+CLCK=\"SC\",2", "AT+CLCK=\"SC\",1,\"1111\"",
                  "AT+CPWD=\"SC\",\"1111\",\"2222\"", "AT+CLCK=\"SC\",0,\"2222\""}),
        simCommands());
    EXPECT_EQ("2222", descrambled(property(RIL_STORED_PIN_PROPERTY)));

    // Lock on: only the change. PIN2 on "FD", nothing stored.
    Harness::get().reset();
    channel.modem.on("AT+CLCK=\"FD\",2", answer({"+CLCK: 1", "OK"}), 1);
    callStrings(requestChangeSimPin2, {"3333", "4444"});
    EXPECT_EQ(RIL_E_SUCCESS, onlyCompletion().error);
    std::vector<std::string> sent = simCommands();
    ASSERT_EQ(6u, sent.size());
    EXPECT_EQ("AT+CPWD=\"FD\",\"3333\",\"4444\"", sent[5]);
    EXPECT_EQ("2222", descrambled(property(RIL_STORED_PIN_PROPERTY)));

    // A refused change, and a lock query without a line.
    Harness::get().reset();
    channel.modem.on("AT+CLCK=\"SC\",2", answer({"+CLCK: 1", "OK"}), 1);
    channel.modem.on("AT+CPWD=", answer({"+CME ERROR: 16"}), 1);
    callStrings(requestChangeSimPin, {"1111", "2222"});
    EXPECT_EQ(RIL_E_PASSWORD_INCORRECT, onlyCompletion().error);
    Harness::get().reset();
    channel.modem.on("AT+CLCK=\"SC\",2", answer({"OK"}), 1);
    callStrings(requestChangeSimPin, {"1111", "2222"});
    EXPECT_EQ(RIL_E_PASSWORD_INCORRECT, onlyCompletion().error);
}

TEST_F(SimTest, FacilityLockQuerySetAndBarringPassword)
{
    channel.modem.on("AT+CLCK=\"SC\",2,", answer({"+CLCK: 1", "OK"}), 1);
    callStrings(requestQueryFacilityLock, {"SC", "", "7"});
    Completion query = onlyCompletion();
    EXPECT_EQ(RIL_E_SUCCESS, query.error);
    ASSERT_EQ(4u, query.bytes.size());
    EXPECT_EQ(1, wordAt(query.bytes, 0));
    EXPECT_EQ("AT+CLCK=\"SC\",2,\"\",7", simCommands().back());

    Harness::get().reset();
    channel.modem.on("AT+CLCK=\"AO\",2,", answer({"+CME ERROR: 3"}), 1);
    callStrings(requestQueryFacilityLock, {"AO", "0000", "1"});
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, onlyCompletion().error);

    // Call barring: no PIN stored. SIM lock: the password is the PIN, stored.
    Harness::get().reset();
    callStrings(requestSetFacilityLock, {"AO", "1", "0000", "1"});
    EXPECT_EQ(RIL_E_SUCCESS, onlyCompletion().error);
    EXPECT_EQ("AT+CLCK=\"AO\",1,\"0000\",1", simCommands().back());
    EXPECT_EQ("NULL", property(RIL_STORED_PIN_PROPERTY));
    Harness::get().reset();
    callStrings(requestSetFacilityLock, {"SC", "1", "5678", "7"});
    EXPECT_EQ(RIL_E_SUCCESS, onlyCompletion().error);
    EXPECT_EQ("5678", descrambled(property(RIL_STORED_PIN_PROPERTY)));

    // Fixed dialling: the PIN2 is checked first; a wrong PIN2 stops before the lock.
    Harness::get().reset();
    channel.modem.on("AT+CPWD=\"P2\"", answer({"+CME ERROR: 16"}), 1);
    size_t before = channel.modem.commands().size();
    callStrings(requestSetFacilityLock, {"FD", "1", "9999", "0"});
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, onlyCompletion().error);
    EXPECT_EQ(before + 1, channel.modem.commands().size());
    EXPECT_EQ("AT+CPWD=\"P2\",\"9999\",\"9999\"", channel.modem.commands().back());

    Harness::get().reset();
    callStrings(requestChangeBarringPassword, {"AB", "1111", "2222"});
    EXPECT_EQ(RIL_E_SUCCESS, onlyCompletion().error);
    EXPECT_EQ("AT+CPWD=\"AB\",\"1111\",\"2222\"", simCommands().back());
    Harness::get().reset();
    callStrings(requestChangeBarringPassword, {"AB", "1111"});
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, onlyCompletion().error);
}

// Composed in the DLC's command buffer, which the handler records hold (own process).
TEST_F(SimTest, FacilityLockListGivesPairsAndKeepsThePasswordOutOfTheLog)
{
    ASSERT_EQ(0, InitTlsDlcHandlerData(kTestHandlerRecords));
    zjx::testing::LogCapture log;
    channel.modem.on("AT+CLCK=\"AI\"", answer({"+CLCK: 1,1", "+CLCK: 0", "+CLCK: 1,4", "OK"}), 1);
    char facility[] = "AI";
    char password[] = "8642";
    ZjxFacilityLockQuery query{facility, password, 5};
    requestZjxGetFacilityLock(0, &query, sizeof(query), reinterpret_cast<RIL_Token>(133));
    Completion c = onlyCompletion();
    EXPECT_EQ(RIL_E_SUCCESS, c.error);
    EXPECT_EQ(3 * sizeof(void*), c.bytes.size());
    EXPECT_EQ((std::vector<std::string>{"1,1", "0,-1", "1,4"}), c.texts);
    EXPECT_EQ("AT+CLCK=\"AI\",2,\"8642\",5", channel.modem.commands().back());
    EXPECT_TRUE(log.contains("requestZjxGetFacilityLock cmd = AT+CLCK=\"AI\",2"));
    EXPECT_FALSE(log.contains("8642"));
    // The command buffer does not keep the password.
    EXPECT_EQ(nullptr, memmem(getDlcCommandBuffer(0), DLC_COMMAND_BUFFER_SIZE, "8642", 4));

    // No password: the class is not sent either. A bad line fails the request.
    Harness::get().reset();
    channel.modem.on("AT+CLCK=\"AI\"", answer({"+CLCK: 1", "+CLCK: x", "OK"}), 1);
    char empty[] = "";
    ZjxFacilityLockQuery bare{facility, empty, 5};
    requestZjxGetFacilityLock(0, &bare, sizeof(bare), reinterpret_cast<RIL_Token>(133));
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, onlyCompletion().error);
    EXPECT_EQ("AT+CLCK=\"AI\",2", channel.modem.commands().back());
    Harness::get().reset();
    requestZjxGetFacilityLock(0, &bare, sizeof(bare) - 1, reinterpret_cast<RIL_Token>(133));
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, onlyCompletion().error);
}

TEST_F(SimTest, ALostModemFailsEachRequestExactlyOnce)
{
    channel.modem.on("AT+CLCK", {ModemStep::hangup()});
    callStrings(requestQueryFacilityLock, {"SC", "", "7"});
    EXPECT_EQ(RIL_E_GENERIC_FAILURE, onlyCompletion().error);
    EXPECT_TRUE(ChannelEvents::get().waitClosed(0));
    Harness::get().reset();
    callStrings(requestEnterSimPin, {"1234"});
    EXPECT_EQ(RIL_E_PASSWORD_INCORRECT, onlyCompletion().error);
    EXPECT_EQ(SIM_NOT_READY, getSIMStatus(0));
}

// ---- Through the dispatcher (own processes: handler threads, the server-ready flag and the
// re-entry of the stored PIN are once per process; the other cases call the handlers directly,
// with no handler thread that could send the library's own requests beside them) ----

void startHandlerThreads()
{
    ASSERT_EQ(0, InitTlsDlcHandlerData(kTestHandlerRecords));
    setServerReady(1);
}

TEST_F(SimTest, PinEntryPollsTheCardUntilTheRadioIsSimReady)
{
    startHandlerThreads();
    channel.modem.on("AT+CPIN=", answer({"OK"}));
    channel.modem.on("AT+CPIN?", answer({"+CPIN: READY", "OK"}));
    const char* pin[] = {"1234"};
    onRequest(RIL_REQUEST_ENTER_SIM_PIN, pin, sizeof(pin), reinterpret_cast<RIL_Token>(9));
    // SIM ready brings the channel set-up and request 277 ("AT+CSMS=1") at the end.
    EXPECT_TRUE(zjx::testing::wait_until([&] {
        for (const std::string& c : channel.modem.commands()) {
            if (c == "AT+CSMS=1") {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(RADIO_STATE_SIM_READY, currentState());
    std::vector<Completion> all = Harness::get().completions();
    int mine = 0;
    for (const Completion& c : all) {
        if (c.token == reinterpret_cast<RIL_Token>(9)) {
            mine++;
            EXPECT_EQ(RIL_E_SUCCESS, c.error);
        }
    }
    EXPECT_EQ(1, mine);
    EXPECT_EQ("1234", descrambled(property(RIL_STORED_PIN_PROPERTY)));
}

TEST_F(SimTest, PollRepeatsWhileTheCardIsNotReadyAndStopsAtALockedCard)
{
    startHandlerThreads();
    channel.modem.on("AT+CPIN?", answer({"+CME ERROR: 3"}), 1);
    channel.modem.on("AT+CPIN?", answer({"+CPIN: SIM PUK", "OK"}), 1);
    requestZjxPollSimState(0, nullptr, 0, nullptr);
    std::vector<TimedCall> timed = Harness::get().timed();
    ASSERT_EQ(1u, timed.size());
    EXPECT_EQ(1, timed[0].delay.tv_sec);
    EXPECT_EQ(RADIO_STATE_SIM_LOCKED_OR_ABSENT, currentState());
    // The daemon runs the callback: it queues request 276 again, now answered PUK.
    setRadioState(RADIO_STATE_SIM_NOT_READY);
    Harness::get().reset();
    timed[0].callback(nullptr);
    EXPECT_TRUE(
        zjx::testing::wait_until([] { return currentState() == RADIO_STATE_SIM_LOCKED_OR_ABSENT; },
            std::chrono::seconds(5)));
    EXPECT_TRUE(Harness::get().completions().empty());
}

TEST_F(SimTest, RestartReentersTheStoredPinOnce)
{
    zjx::testing::LogCapture log;
    char text[2 + 2 * RIL_STORED_PIN_MAX + 1];
    getScrambledPIN(text, "4321");
    property_set(RIL_STORED_PIN_PROPERTY, text);
    property_set("ril.reset_progress", "1");
    setRadioState(RADIO_STATE_SIM_NOT_READY);
    channel.modem.on("AT+CPIN?", answer({"+CPIN: SIM PIN", "OK"}));
    EXPECT_EQ(SIM_PIN, getSIMStatus(0));
    EXPECT_EQ(SIM_PIN, getSIMStatus(0));
    EXPECT_EQ((std::vector<std::string>{"AT+CPIN?", "AT+CPIN=\"4321\"", "AT+CPIN?", "AT+CPIN?"}),
        simCommands());
    EXPECT_TRUE(log.contains("RC Progressing"));
    EXPECT_FALSE(log.contains("4321"));
}

TEST_F(SimTest, NoReentryWithoutARestartInProgress)
{
    char text[2 + 2 * RIL_STORED_PIN_MAX + 1];
    getScrambledPIN(text, "4321");
    property_set(RIL_STORED_PIN_PROPERTY, text);
    property_set("ril.reset_progress", "0");
    setRadioState(RADIO_STATE_SIM_NOT_READY);
    channel.modem.on("AT+CPIN?", answer({"+CPIN: SIM PIN", "OK"}));
    EXPECT_EQ(SIM_PIN, getSIMStatus(0));
    EXPECT_EQ((std::vector<std::string>{"AT+CPIN?"}), simCommands());
}

} // namespace
