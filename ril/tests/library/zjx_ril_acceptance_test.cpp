// The installed zjx-ril.so (out/lib) as the radio daemon runs it: loaded with dlopen, started by
// RIL_Init with the daemon's environment table on the "hsi" configuration against scripted
// modems on pty pairs, then a voice call dialled, a short message sent, the signal strength read
// and a data call set up. What reaches the modem is checked against the AT command forms of
// 3GPP TS 27.007 and the SMS-SUBMIT PDU against a decode of TS 23.040 written here; protocol
// time runs 5 times faster (ZJX_TIME_SCALE, read by the library's own clock).
#include "../../sim/daemon_host.h"
#include "../../sim/init_service_standin.h"
#include "modem_sim.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

#include <telephony/ril.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

using zjx::rilsim::Completion;
using zjx::rilsim::DaemonHost;
using zjx::rilsim::kShowPdpAddress;

RIL_Token token(intptr_t n) { return reinterpret_cast<RIL_Token>(0x20000 + n); }

// --- TS 23.040 written out here, independent of the library: semi-octet addresses and the GSM
// 7-bit default alphabet packed into octets (ASCII letters and digits map to themselves).
std::string hexOf(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}
std::vector<uint8_t> bytesOf(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}
std::vector<uint8_t> pack7(const std::string& text)
{
    std::vector<uint8_t> out;
    unsigned bits = 0;
    unsigned carry = 0;
    for (char c : text) {
        carry |= (static_cast<unsigned>(c) & 0x7F) << bits;
        bits += 7;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(carry & 0xFF));
            carry >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) {
        out.push_back(static_cast<uint8_t>(carry & 0xFF));
    }
    return out;
}
std::string unpack7(const std::vector<uint8_t>& octets, size_t septets)
{
    std::string text;
    for (size_t i = 0; i < septets; i++) {
        size_t bit = i * 7;
        unsigned value = octets.at(bit / 8) >> (bit % 8);
        if (bit % 8 > 1) {
            value |= static_cast<unsigned>(octets.at(bit / 8 + 1)) << (8 - bit % 8);
        }
        text += static_cast<char>(value & 0x7F);
    }
    return text;
}
// SMS-SUBMIT without validity period, international destination, default alphabet.
std::vector<uint8_t> smsSubmit(
    uint8_t reference, const std::string& digits, const std::string& text)
{
    std::vector<uint8_t> pdu = {0x01, reference, static_cast<uint8_t>(digits.size()), 0x91};
    for (size_t i = 0; i < digits.size(); i += 2) {
        uint8_t low = static_cast<uint8_t>(digits[i] - '0');
        uint8_t high = i + 1 < digits.size() ? static_cast<uint8_t>(digits[i + 1] - '0') : 0xF;
        pdu.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    pdu.push_back(0x00); // TP-PID
    pdu.push_back(0x00); // TP-DCS: default alphabet
    pdu.push_back(static_cast<uint8_t>(text.size()));
    for (uint8_t octet : pack7(text)) {
        pdu.push_back(octet);
    }
    return pdu;
}
struct DecodedSubmit {
    int smscLength = -1;
    int type = -1;
    std::string destination;
    std::string text;
};
// Decodes "<SMSC address><TPDU>" as the modem takes it after AT+CMGS.
DecodedSubmit decodeSubmit(const std::vector<uint8_t>& bytes)
{
    DecodedSubmit d;
    size_t at = 0;
    d.smscLength = bytes.at(at);
    at += 1 + static_cast<size_t>(d.smscLength);
    d.type = bytes.at(at) & 0x03; // TP-MTI
    const bool hasVp = (bytes.at(at) & 0x18) != 0;
    at += 2; // first octet, TP-MR
    const size_t digits = bytes.at(at);
    at += 2; // length, type of address
    for (size_t i = 0; i < digits; i++) {
        const uint8_t octet = bytes.at(at + i / 2);
        d.destination += static_cast<char>('0' + (i % 2 == 0 ? octet & 15 : octet >> 4));
    }
    at += (digits + 1) / 2 + 2 + (hasVp ? 1 : 0); // address, TP-PID, TP-DCS, TP-VP
    const size_t septets = bytes.at(at++);
    d.text = unpack7(
        std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.end()), septets);
    return d;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    for (const auto& l : lines) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

using InitFunction = const RIL_RadioFunctions* (*)(const RIL_Env*, int, char**);

// One start of the installed library for the whole program (its state is per process): eight
// scripted modems, one per DLC of the "hsi" configuration, the SIM ready once the radio is on.
class ZjxRilAcceptanceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        path_ = zjx::testing::installed_path("lib/zjx-ril.so");
        const char* dir = getenv("ZJX_RIL_TEST_DIR");
        if (path_.empty() || dir == nullptr) {
            return;
        }
        std::filesystem::remove_all(std::string(dir) + "/properties");
        std::filesystem::create_directories(std::string(dir) + "/properties");
        std::ofstream(std::string(dir) + "/bdaddr_if").flush();
        for (int i = 0; i < 8; i++) {
            auto modem = std::make_unique<ModemSim>();
            modem->on("AT%BTAD", {ModemStep::line("%0123456789AB"), ModemStep::line("OK")});
            modem->on("AT+CPIN?", {ModemStep::line("+CPIN: READY"), ModemStep::line("OK")});
            if (modem->start() != 0) {
                return;
            }
            held_.push_back(modem->takeDlcFd());
            modems_.push_back(std::move(modem));
        }
        std::vector<std::string> dlcPaths;
        for (const auto& m : modems_)
            dlcPaths.push_back(m->dlcPath());
        std::string config = zjx::rilsim::baseChannelGroups(dlcPaths);
        config += "IPC_GROUP_DATACALL_CONTROL_1 = " + modems_[6]->dlcPath() + ",20\n";
        config += "IPC_GROUP_DATACALL_DATA_1 = " + modems_[7]->dlcPath() + ",21\n";
        config += "[VT_CHANNEL]\nVT_CONTROL = ctl,5\nVT_DATA = data,12\n";
        std::ofstream(std::string(dir) + "/ipc_channels.config") << config;

        // As the radio daemon: dlopen, RIL_Init with its environment table and options.
        // Kept loaded for the program: its reader threads run as long as the radio does.
        zjx::testing::InstalledLibrary library(path_);
        if (!library.loaded()) {
            loadError_ = library.error();
            return;
        }
        library.keep();
        auto* init = library.get<std::remove_pointer_t<InitFunction>>("RIL_Init");
        static char arg0[] = "rild", arg1[] = "-c", arg2[] = "hsi";
        static char* argv[] = {arg0, arg1, arg2, nullptr};
        functions_ = init != nullptr ? init(&DaemonHost::get().env, 3, argv) : nullptr;
        if (functions_ == nullptr) {
            return;
        }
        DaemonHost& daemon = DaemonHost::get();
        // Start-up ends with the radio off; powered on, the SIM poll finds the card ready.
        if (!daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 1, 9000)) {
            functions_ = nullptr;
            return;
        }
        int on = 1;
        functions_->onRequest(RIL_REQUEST_RADIO_POWER, &on, sizeof(on), token(0));
        (void)daemon.waitCompletion(token(0));
        for (int i = 0; i < 50 && functions_->onStateRequest() != RADIO_STATE_SIM_READY; i++) {
            (void)daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 2 + i, 200);
        }
    }

    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(library, "lib/zjx-ril.so");
        // The radio's files are mapped by the installed device simulator, preloaded here.
        ZJX_REQUIRE_INSTALLED_MAPPED("sim/libzjx_devsim.so");
        ASSERT_TRUE(loadError_.empty()) << loadError_;
        ASSERT_NE(nullptr, functions_) << "start-up of " << library << " did not end";
        ASSERT_EQ(RADIO_STATE_SIM_READY, functions_->onStateRequest());
    }

    Completion request(int code, void* data, size_t length, intptr_t n)
    {
        DaemonHost::get().expect(code);
        functions_->onRequest(code, data, length, token(n));
        std::vector<Completion> done = DaemonHost::get().waitCompletion(token(n));
        EXPECT_EQ(1u, done.size()) << "request " << code << " completed once";
        return done.empty() ? Completion{} : done.front();
    }
    ModemSim& modem(int dlc) { return *modems_[static_cast<size_t>(dlc)]; }

    static inline std::string path_;
    static inline std::string loadError_;
    static inline const RIL_RadioFunctions* functions_ = nullptr;
    static inline std::vector<std::unique_ptr<ModemSim>> modems_;
    static inline std::vector<int> held_;
};

TEST_F(ZjxRilAcceptanceTest, DialsAVoiceCallWithTheNumberAsGiven)
{
    // TS 27.007 / V.250: "ATD<number>;" dials a voice call; the CLIR default adds no modifier.
    char number[] = "+491701234567";
    RIL_Dial dial = {number, 0, nullptr};
    EXPECT_EQ(RIL_E_SUCCESS, request(RIL_REQUEST_DIAL, &dial, sizeof(dial), 1).error);
    EXPECT_TRUE(contains(modem(3).commands(), "ATD+491701234567;"))
        << ::testing::PrintToString(modem(3).commands());
}

TEST_F(ZjxRilAcceptanceTest, SendsTheSubmitPduWithItsLengthAndAnswersTheReference)
{
    modem(5).on(
        "AT+CMGS", {ModemStep::prompt(), ModemStep::line("+CMGS: 42"), ModemStep::line("OK")});
    const std::vector<uint8_t> tpdu = smsSubmit(0, "491701234567", "hello world");
    std::string hex = hexOf(tpdu);
    char* data[2] = {nullptr, hex.data()};
    Completion done = request(RIL_REQUEST_SEND_SMS, data, sizeof(data), 2);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ(42, done.messageRef);
    // TS 27.007 PDU mode: the length counts the TPDU's octets, not the SMSC's.
    EXPECT_TRUE(contains(modem(5).commands(), "AT+CMGS=" + std::to_string(tpdu.size())))
        << ::testing::PrintToString(modem(5).commands());
    ASSERT_EQ(1u, modem(5).pdus().size());
    const DecodedSubmit decoded = decodeSubmit(bytesOf(modem(5).pdus()[0]));
    EXPECT_EQ(0, decoded.smscLength) << "no SMSC given: the modem's own";
    EXPECT_EQ(1, decoded.type) << "SMS-SUBMIT";
    EXPECT_EQ("491701234567", decoded.destination);
    EXPECT_EQ("hello world", decoded.text);
}

TEST_F(ZjxRilAcceptanceTest, SignalStrengthIsTheModemsRssiAndBitErrorRate)
{
    // TS 27.007 +CSQ: rssi 21 is -113 + 2 * 21 = -71 dBm, ber 99 unknown.
    modem(4).on("AT+CSQ", {ModemStep::line("+CSQ: 21,99"), ModemStep::line("OK")}, 1);
    Completion done = request(RIL_REQUEST_SIGNAL_STRENGTH, nullptr, 0, 3);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    ASSERT_EQ(2u, done.ints.size());
    EXPECT_EQ(-71, -113 + 2 * done.ints[0]);
    EXPECT_EQ(99, done.ints[1]);
}

TEST_F(ZjxRilAcceptanceTest, DataCallDefinesActivatesAndEntersDataOnItsChannel)
{
    modem(6).on("AT+CGACT?", {ModemStep::line("+CGACT: 1,0"), ModemStep::line("OK")}, 1);
    modem(6).on("AT+CGACT?", {ModemStep::line("+CGACT: 1,1"), ModemStep::line("OK")});
    zjx::rilsim::DataCallRecord call{};
    call.cid = 1;
    call.apn = const_cast<char*>("internet");
    call.user = const_cast<char*>("");
    call.password = const_cast<char*>("");
    call.authType = const_cast<char*>("0");
    call.protocol = const_cast<char*>("IP");
    Completion done = request(RIL_REQUEST_SETUP_DATA_CALL, &call, sizeof(call), 4);
    ASSERT_EQ(RIL_E_SUCCESS, done.error);
    EXPECT_EQ((std::vector<std::string>{"0", "1"}), done.texts);
    const std::vector<std::string> commands = modem(6).commands();
    // TS 27.007: the context defined (+CGDCONT=<cid>,<PDP type>,<APN>), activated
    // (+CGACT=1,<cid>) and entered in data mode (+CGDATA) on the cid's control channel.
    auto position = [&](const std::string& prefix) {
        for (size_t i = 0; i < commands.size(); i++) {
            if (commands[i].rfind(prefix, 0) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const int define = position("AT+CGDCONT=1,\"IP\",\"internet\"");
    const int activate = position("AT+CGACT=1,1");
    const int enter = position("AT+CGDATA=");
    EXPECT_GE(define, 0) << ::testing::PrintToString(commands);
    EXPECT_GT(activate, define);
    EXPECT_GT(enter, activate);
    EXPECT_TRUE(contains(commands, "AT+XDATACHANNEL=1,1,\"/mipi_hsi/20\",\"/mipi_hsi/21\",0"))
        << "the data channel named in the configuration";

    // The framework then asks for the context's address: read from the modem (TS 27.007
    // +CGPADDR: <cid>,<PDP_addr>), handed to init's interface service, answered with the
    // interface and the DNS servers the modem reported.
    modem(6).on(
        "AT+CGPADDR=1", {ModemStep::line("+CGPADDR: 1,\"10.20.30.40\""), ModemStep::line("OK")}, 1);
    modem(6).on("AT+XDNS?",
        {ModemStep::line("+XDNS: 1,\"10.0.0.1\",\"10.0.0.2\""), ModemStep::line("OK")}, 1);
    zjx::rilsim::InitServiceStandIn service(
        std::string(getenv("ZJX_RIL_TEST_DIR")) + "/properties");
    ASSERT_TRUE(service.watching());
    int cid = 1;
    Completion address = request(kShowPdpAddress, &cid, sizeof(cid), 5);
    ASSERT_EQ(RIL_E_SUCCESS, address.error);
    EXPECT_EQ((std::vector<std::string>{
                  "1", "10.20.30.40", "vsnet0", "10.0.0.1", "10.0.0.2", "10.20.30.40"}),
        address.texts);
    const auto starts = service.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].service, "rawip_vsnet1");
    EXPECT_EQ(starts[0].address, "10.20.30.40");
}

} // namespace
