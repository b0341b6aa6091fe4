// Demo of libzjx-atc as a platform component uses it: load the library, take its interface
// table, open the slave side of a pty pair on which the scripted modem answers, send a few
// commands and print each answer the callback receives; then the modem goes away.
#include "zjx_atc.h"

#include "modem_sim.h"

#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

ZjxAtcResponse s_answer;
bool s_answered = false;

void onAnswer(ZjxAtcResponse* answer)
{
    s_answer = *answer;
    s_answered = true;
}

std::string shown(const char* text)
{
    if (text == nullptr) {
        return "(no text)";
    }
    std::string out = "\"";
    for (const char* at = text; *at != '\0'; at++) {
        out += *at == '\n' ? std::string("\\n") : std::string(1, *at);
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s path/to/libzjx-atc.so\n", argv[0]);
        return 2;
    }
    // The library's log lines go to standard error, as logcat would show them.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto getInterface = reinterpret_cast<const ZjxAtcInterface* (*)(void)>(
        dlsym(library, "zjx_atc_get_interface"));
    if (getInterface == nullptr) {
        fprintf(stderr, "zjx_atc_get_interface missing\n");
        return 1;
    }
    const ZjxAtcInterface* atc = getInterface();

    ModemSim modem;
    modem.on("ATI",
        {ModemStep::line("ZJX scripted modem"), ModemStep::line("Revision 1.0"),
            ModemStep::line("OK")});
    modem.on("AT+CSQ?", {ModemStep::line("+CSQ: 21,99"), ModemStep::line("OK")});
    modem.on("AT+CGATT?", {ModemStep::line("OK")});
    modem.on("AT+CPIN=", {ModemStep::line("+CME ERROR: 16")});
    modem.on("AT+CFUN=0", {ModemStep::hangup()});
    if (modem.start() != 0) {
        fprintf(stderr, "no pty pair\n");
        return 1;
    }
    int slave = modem.takeDlcFd();
    char path[128];
    if (ttyname_r(slave, path, sizeof(path)) != 0) {
        fprintf(stderr, "no pty name\n");
        return 1;
    }
    atc->set_rr_callback(onAnswer);
    if (atc->open(path) != 0) {
        fprintf(stderr, "open %s failed\n", path);
        return 1;
    }
    printf("channel open on the modem's pty\n");
    const char* commands[] = {"ATI", "AT+CSQ?", "AT+CGATT?", "AT+CPIN=1234", "AT+CFUN=0", "AT"};
    int failures = 0;
    const int expected[] = {0, 0, -6, 0, -3, -3};
    for (size_t i = 0; i < sizeof(commands) / sizeof(commands[0]); i++) {
        s_answered = false;
        int result = atc->write(commands[i]);
        // The PIN is masked here as in the library's log.
        const char* name = strncmp(commands[i], "AT+CPIN=", 8) == 0 ? "AT+CPIN=****" : commands[i];
        printf("%-13s -> result %2d, success %d, answer %s\n", name, result,
            s_answered ? s_answer.success : -1, shown(s_answer.response).c_str());
        free(s_answer.response);
        s_answer.response = nullptr;
        if (result != expected[i] || !s_answered) {
            failures++;
        }
    }
    printf("the modem hung up: the channel closed itself\n");
    atc->close();
    close(slave);
    return failures == 0 ? 0 : 1;
}
