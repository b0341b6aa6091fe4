// Demo of zjx-ril's AT channel layer: dlopen the library and drive one AT channel against the
// scripted modem on a pty pair (handshake, a query with its answer line, an unsolicited line, a
// CME error). The library's start-up itself is shown by ril_startup_demo.
#include "at_channel.h"
#include "modem_sim.h"

#include <android/log.h>
#include <telephony/ril.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

std::mutex s_mutex;
std::condition_variable s_changed;
std::string s_unsolicited;

void onUnsolicitedLine(const char* line, const char*, int dlc)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_unsolicited = "dlc " + std::to_string(dlc) + ": " + line;
    s_changed.notify_all();
}

template <typename F>
F symbol(void* library, const char* name)
{
    void* address = dlsym(library, name);
    if (address == nullptr) {
        fprintf(stderr, "missing symbol %s\n", name);
        exit(1);
    }
    return reinterpret_cast<F>(address);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s path/to/zjx-ril.so\n", argv[0]);
        return 2;
    }
    // Show the library's debug lines (AT traffic) on standard error, as logcat would.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == nullptr) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    auto initChannels = symbol<int (*)(int)>(library, "InitAtChannelsTlsData");
    auto open = symbol<int (*)(int, int, ATUnsolHandler)>(library, "at_open");
    auto close = symbol<void (*)(int)>(library, "at_close");
    auto handshake = symbol<int (*)(int)>(library, "at_handshake");
    auto singleline =
        symbol<int (*)(int, const char*, const char*, AtCmdResult**)>(library, "at_send_command_singleline");
    auto send = symbol<int (*)(int, const char*, AtCmdResult**)>(library, "at_send_command");
    auto cmeError = symbol<int (*)(const AtCmdResult*)>(library, "at_get_cme_error");
    auto release = symbol<void (*)(AtCmdResult*)>(library, "at_response_free");

    ModemSim modem;
    modem.on("AT+CGSN", {ModemStep::line("+CREG: 1,\"00A3\",\"1F2B\""), ModemStep::line("351234567890123"),
                         ModemStep::line("OK")});
    modem.on("AT+CPIN=", {ModemStep::line("+CME ERROR: 16")});
    if (modem.start() != 0 || initChannels(1) != 0 || open(0, modem.takeDlcFd(), onUnsolicitedLine) != 0) {
        fprintf(stderr, "cannot open the simulated DLC\n");
        return 1;
    }
    printf("handshake on dlc 0: %d\n", handshake(0));

    AtCmdResult* result = nullptr;
    int err = singleline(0, "AT+CGSN", "35", &result);
    printf("AT+CGSN: err %d, success %d, answer \"%s\"\n", err, result ? result->success : -1,
           result && result->p_intermediates ? result->p_intermediates->line : "");
    if (result != nullptr) {
        release(result);
    }
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        s_changed.wait_for(lock, std::chrono::seconds(5), [] { return !s_unsolicited.empty(); });
        printf("unsolicited %s\n", s_unsolicited.c_str());
    }
    err = send(0, "AT+CPIN=\"0000\"", &result);
    printf("AT+CPIN=...: err %d, success %d, CME error %d (the PIN is not logged)\n", err,
           result ? result->success : -1, cmeError(result));
    if (result != nullptr) {
        release(result);
    }
    close(0);
    bool ok = err == 0 && !s_unsolicited.empty();
    return ok ? 0 : 1;
}
