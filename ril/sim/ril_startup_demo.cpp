// Demo of zjx-ril's start-up as the radio daemon sees it: seven scripted modems on pty pairs
// stand for the DLCs of the modem's high-speed link; the configuration file names them (the
// device simulator maps "/system/etc/ipc_channels.config" to the file written here). RIL_Init
// starts the library, which opens and initialises every DLC; then radio power, SIM status,
// registration, a call and a short message, a USSD session with the network's answer, the
// baseband version, and an unsolicited line, each shown as the daemon receives it.
#include "modem_sim.h"

#include <telephony/ril.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Guards the records below, which the library's callbacks fill while main waits. Every change is
// made under it and followed by a notify on s_changed.
std::mutex s_mutex;
std::condition_variable s_changed;
// Keyed by request token. The presence of a key means the request has completed, so error 0
// (success) cannot be mistaken for no answer yet.
std::map<intptr_t, int> s_completions;
// Codes in order of arrival, never cleared, so waits count from the start of the program: the
// second radio state change is awaited with count 2.
std::vector<int> s_unsolicited;
std::map<intptr_t, std::string> s_answers;
std::string s_ussd;

// Named because describeAnswer picks the payload's type by token. The other requests use 1, 2, 4
// and 6; a reused token would find the earlier completion and return without waiting.
constexpr intptr_t kRegistrationToken = 3;
constexpr intptr_t kSmsToken = 5;
constexpr intptr_t kBasebandToken = 7;

// The answer's payload, read while the callback runs (it is the library's until it returns).
std::string describeAnswer(intptr_t token, const void* data, size_t length)
{
    std::string text;
    // The length is in bytes, so it is divided by the pointer size: 32 bytes of 8-byte pointers
    // are four strings. At most four are shown, and an entry may be null.
    if (token == kRegistrationToken && data != nullptr) {
        const char* const* strings = static_cast<const char* const*>(data);
        for (size_t i = 0; i < length / sizeof(char*) && i < 4; i++) {
            text += std::string(i ? ", " : "") + (strings[i] != nullptr ? strings[i] : "null");
        }
    } else if (token == kBasebandToken && data != nullptr) {
        text = static_cast<const char*>(data);
    } else if (token == kSmsToken && data != nullptr && length >= sizeof(RIL_SMS_Response)) {
        text = "message reference "
            + std::to_string(static_cast<const RIL_SMS_Response*>(data)->messageRef);
    }
    return text;
}

void onRequestComplete(RIL_Token t, RIL_Errno e, void* data, size_t length)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    intptr_t token = reinterpret_cast<intptr_t>(t);
    // Error and answer are stored under one lock, so a waiter that sees the completion also finds
    // its text.
    s_completions[token] = e;
    s_answers[token] = describeAnswer(token, data, length);
    s_changed.notify_all();
}

std::string answerOf(intptr_t token)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // A token without an answer yields an empty string, so a request that timed out still prints.
    return s_answers[token];
}

// Which DLC saw a command beginning with prefix, or -1.
int dlcThatGot(const std::vector<std::unique_ptr<ModemSim>>& modems, const std::string& prefix)
{
    for (size_t i = 0; i < modems.size(); i++) {
        for (const std::string& command : modems[i]->commands()) {
            // A command shorter than the prefix compares unequal. The first match in DLC order
            // wins, and the index returned is also the modem's place in the configuration.
            if (command.compare(0, prefix.size(), prefix) == 0) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

void onUnsolicitedResponse(int code, const void* data, size_t length)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    // The payload is two string pointers, mode and text, and the text may be null. s_ussd is
    // filled under the same lock that records the code, so once the wait for this code succeeds
    // the text is there.
    if (code == RIL_UNSOL_ON_USSD && data != nullptr && length >= 2 * sizeof(char*)) {
        const char* const* texts = static_cast<const char* const*>(data);
        s_ussd = std::string("mode ") + texts[0] + ", \"" + (texts[1] ? texts[1] : "") + "\"";
    }
    s_unsolicited.push_back(code);
    s_changed.notify_all();
}

// The daemon's event thread, reduced to one delayed call at a time.
void requestTimedCallback(RIL_TimedCallback callback, void* param, const struct timeval* delay)
{
    // A null delay means run at once. Otherwise both parts are added up: 1 s and 500000 us give
    // 1500000. The delay is read here, before the thread starts, because the caller's timeval may
    // be gone by then.
    long microseconds = delay != nullptr ? delay->tv_sec * 1000000L + delay->tv_usec : 0;
    std::thread([=] {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
        callback(param);
    }).detach();
}

int waitCompletion(intptr_t token)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    // The predicate is tested before sleeping, so a completion that came in before this call is
    // not missed. After 10 seconds without one the result is -1, which differs from RIL_E_SUCCESS.
    s_changed.wait_for(lock, std::chrono::seconds(10), [&] { return s_completions.count(token); });
    return s_completions.count(token) ? s_completions[token] : -1;
}

bool waitUnsolicited(int code, size_t count)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    // Returns at once if enough such codes were already recorded, and false if the count is still
    // short after 20 seconds.
    return s_changed.wait_for(lock, std::chrono::seconds(20), [&] {
        size_t n = 0;
        for (int c : s_unsolicited) {
            n += c == code ? 1 : 0;
        }
        return n >= count;
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s path/to/zjx-ril.so CONFIG_FILE\n", argv[0]);
        return 2;
    }
    // The index is the DLC number used in the output and fixed by the configuration below: 3 is
    // the network channel, 5 serves both calls and USSD, 6 short messages.
    std::vector<std::unique_ptr<ModemSim>> modems;
    std::vector<std::string> paths;
    for (int i = 0; i < 7; i++) {
        auto modem = std::make_unique<ModemSim>();
        if (modem->start() != 0) {
            fprintf(stderr, "cannot start a scripted modem\n");
            return 1;
        }
        // A registered network, a ready SIM, and a modem that takes short messages.
        modem->on("AT+CPIN?", {ModemStep::line("+CPIN: READY"), ModemStep::line("OK")});
        modem->on(
            "AT+CREG?", {ModemStep::line("+CREG: 2,1,\"00A3\",\"1F2B\""), ModemStep::line("OK")});
        // The prompt comes first because the PDU is sent only after it. The 42 is the reference
        // that describeAnswer shows once the library reports it.
        modem->on(
            "AT+CMGS=", {ModemStep::prompt(), ModemStep::line("+CMGS: 42"), ModemStep::line("OK")});
        modem->on("AT+CGMR", {ModemStep::line("ZJX_MODEM_1.2.3"), ModemStep::line("OK")});
        // Kept open: the pty stays this demo's until it ends.
        int fd = modem->takeDlcFd();
        // The configuration names channels by device path, so the path of the open descriptor is
        // looked up through /proc.
        paths.push_back(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)));
        modems.push_back(std::move(modem));
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the library is loaded and can read it.
    std::ofstream(argv[2]) << "[RIL_BASE]\n"
                           << "IPC_GROUP_UNSOLICITED = " << paths[0] << "\n"
                           << "IPC_GROUP_ME_CONTROL_AND_STATUS = " << paths[1] << "\n"
                           << "IPC_GROUP_SIM = " << paths[2] << "\n"
                           << "IPC_GROUP_NETWORK = " << paths[3] << "\n"
                           << "IPC_GROUP_DATACALL_CONTROL_1 = " << paths[4] << ",20\n"
                           << "IPC_GROUP_CALL_CONTROL = " << paths[5] << "\n"
                           << "IPC_GROUP_SS_USSD = " << paths[5] << "\n"
                           << "IPC_GROUP_SMS = " << paths[6] << "\n"
                           << "[VT_CHANNEL]\nVT_CONTROL = ctl,5\nVT_DATA = data,12\n";

    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == nullptr) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    using Init = const RIL_RadioFunctions* (*)(const RIL_Env*, int, char**);
    auto init = reinterpret_cast<Init>(dlsym(library, "RIL_Init"));
    // Static, so that the table outlives main's frame for a library that keeps the pointer and
    // calls back from its own threads.
    static const RIL_Env env = {onRequestComplete, onUnsolicitedResponse, requestTimedCallback};
    char name[] = "rild", option[] = "-c", transport[] = "hsi";
    char* arguments[] = {name, option, transport, nullptr};
    // A missing RIL_Init symbol and a refused start both end as null here. The count of 3 leaves
    // out the closing null pointer.
    const RIL_RadioFunctions* functions = init != nullptr ? init(&env, 3, arguments) : nullptr;
    if (functions == nullptr) {
        fprintf(stderr, "RIL_Init refused\n");
        return 1;
    }
    // The first radio state change is taken as the end of start-up. A failure here or later only
    // clears ok, so the remaining steps still run and print.
    bool ok = waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 1);
    printf("start-up: %s, radio state %d (0 = off)\n", ok ? "done" : "NOT done",
        functions->onStateRequest());
    for (size_t i = 0; i < modems.size(); i++) {
        auto commands = modems[i]->commands();
        printf("  dlc %zu got %zu commands, last \"%s\"\n", i, commands.size(),
            commands.empty() ? "" : commands.back().c_str());
    }
    int on[3] = {1, 0, 0};
    functions->onRequest(RIL_REQUEST_RADIO_POWER, on, sizeof(on), reinterpret_cast<RIL_Token>(1));
    int power = waitCompletion(1);
    // The short circuit skips the wait of up to 20 seconds when start-up or the power request has
    // already failed.
    ok = ok && power == RIL_E_SUCCESS && waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 2);
    printf("radio power on: error %d, radio state %d (2 = SIM not ready)\n", power,
        functions->onStateRequest());
    functions->onRequest(RIL_REQUEST_GET_SIM_STATUS, nullptr, 0, reinterpret_cast<RIL_Token>(2));
    int sim = waitCompletion(2);
    printf("SIM status: error %d\n", sim);

    functions->onRequest(RIL_REQUEST_REGISTRATION_STATE, nullptr, 0,
        reinterpret_cast<RIL_Token>(kRegistrationToken));
    int registration = waitCompletion(kRegistrationToken);
    printf("registration state: error %d, answer [%s]\n", registration,
        answerOf(kRegistrationToken).c_str());

    char number[] = "+15551234567";
    RIL_Dial dial = {number, 0, nullptr};
    functions->onRequest(RIL_REQUEST_DIAL, &dial, sizeof(dial), reinterpret_cast<RIL_Token>(4));
    int call = waitCompletion(4);
    int callDlc = dlcThatGot(modems, "ATD");
    printf("dial %s: error %d, \"ATD...\" sent on dlc %d\n", number, call, callDlc);

    // The TPDU as the framework hands it over, without a service centre address.
    char pdu[] = "01000B915155214365F7000004D4F29C0E";
    char* sms[2] = {nullptr, pdu};
    functions->onRequest(
        RIL_REQUEST_SEND_SMS, sms, sizeof(sms), reinterpret_cast<RIL_Token>(kSmsToken));
    int sent = waitCompletion(kSmsToken);
    int smsDlc = dlcThatGot(modems, "AT+CMGS=");
    // With no DLC found or no PDU taken this stays empty, which fails the final comparison.
    std::string received = smsDlc >= 0 && !modems[smsDlc]->pdus().empty()
        ? modems[smsDlc]->pdus().back()
        : std::string();
    // A null service centre goes out as "00" (the SIM's own) in front of the PDU.
    printf("send SMS: error %d, %s; the modem on dlc %d took the PDU %s\n", sent,
        answerOf(kSmsToken).c_str(), smsDlc, received.c_str());
    // Sent unasked on the network DLC. It carries only the registration status, whereas the
    // scripted reply to AT+CREG? has the reporting mode in front of it.
    modems[3]->send("+CREG: 1\r\n");
    bool network = waitUnsolicited(RIL_UNSOL_RESPONSE_NETWORK_STATE_CHANGED, 1);
    printf("\"+CREG: 1\" from the modem: %s\n",
        network ? "network state changed reported" : "NOT reported");

    char ussd[] = "*100#";
    functions->onRequest(RIL_REQUEST_SEND_USSD, ussd, sizeof(ussd), reinterpret_cast<RIL_Token>(6));
    int ussdSent = waitCompletion(6);
    // The network's answer is a separate line on the DLC shared by calls and USSD, sent once the
    // request has completed or timed out. Mode 0 means that no further user action is needed.
    modems[5]->send("+CUSD: 0,\"Balance 5 EUR\",15\r\n");
    bool ussdAnswer = waitUnsolicited(RIL_UNSOL_ON_USSD, 1);
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        printf("USSD %s: error %d, the network answered: %s\n", ussd, ussdSent,
            ussdAnswer ? s_ussd.c_str() : "NOTHING");
    }
    functions->onRequest(
        RIL_REQUEST_BASEBAND_VERSION, nullptr, 0, reinterpret_cast<RIL_Token>(kBasebandToken));
    int baseband = waitCompletion(kBasebandToken);
    printf("baseband version: error %d, \"%s\"\n", baseband, answerOf(kBasebandToken).c_str());
    ok = ok && ussdSent == RIL_E_SUCCESS && ussdAnswer && baseband == RIL_E_SUCCESS
        && answerOf(kBasebandToken) == "ZJX_MODEM_1.2.3";
    // The PDU must arrive unchanged behind the "00", while for the call it is enough that some DLC
    // got the dial command.
    ok = ok && sim == RIL_E_SUCCESS && registration == RIL_E_SUCCESS && call == RIL_E_SUCCESS
        && callDlc >= 0 && sent == RIL_E_SUCCESS && received == std::string("00") + pdu && network;
    // _exit does not flush stdio, so without this the output would be lost when it goes to a pipe
    // or file. It also skips destructors, which would otherwise tear down the modems and records
    // under running threads.
    fflush(stdout);
    // The library's threads run until the process ends.
    _exit(ok ? 0 : 1);
}
