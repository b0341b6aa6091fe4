// Demo of zjx-ril's AT channel layer: one AT channel against the scripted modem on a pty pair
// (handshake, a query with its answer line, an unsolicited line, a CME error). The library's
// start-up itself is shown by ril_startup_demo.
#include "at_channel.h"
#include "modem_sim.h"

#include <android/log.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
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

} // namespace

int main()
{
    // Show the layer's debug lines (AT traffic) on standard error, as logcat would.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    ModemSim modem;
    modem.on("AT+CGSN",
        {ModemStep::line("+CREG: 1,\"00A3\",\"1F2B\""), ModemStep::line("351234567890123"),
            ModemStep::line("OK")});
    modem.on("AT+CPIN=", {ModemStep::line("+CME ERROR: 16")});
    if (modem.start() != 0 || InitAtChannelsTlsData(1) != 0
        || at_open(0, modem.takeDlcFd(), onUnsolicitedLine) != 0) {
        fprintf(stderr, "cannot open the simulated DLC\n");
        return 1;
    }
    printf("handshake on dlc 0: %d\n", at_handshake(0));

    AtCmdResult* result = nullptr;
    int err = at_send_command_singleline(0, "AT+CGSN", "35", &result);
    printf("AT+CGSN: err %d, success %d, answer \"%s\"\n", err, result ? result->success : -1,
        result && result->p_intermediates ? result->p_intermediates->line : "");
    if (result != nullptr) {
        at_response_free(result);
    }
    {
        std::unique_lock<std::mutex> lock(s_mutex);
        s_changed.wait_for(lock, std::chrono::seconds(5), [] { return !s_unsolicited.empty(); });
        printf("unsolicited %s\n", s_unsolicited.c_str());
    }
    err = at_send_command(0, "AT+CPIN=\"0000\"", &result);
    printf("AT+CPIN=...: err %d, success %d, CME error %d (the PIN is not logged)\n", err,
        result ? result->success : -1, at_get_cme_error(result));
    if (result != nullptr) {
        at_response_free(result);
    }
    at_close(0);
    bool ok = err == 0 && !s_unsolicited.empty();
    return ok ? 0 : 1;
}
