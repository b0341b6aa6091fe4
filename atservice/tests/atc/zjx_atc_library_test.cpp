// The built libzjx-atc.so as a component loads it: exactly the interface's names are exported
// (the radio layer's per-DLC channel is not in it), the table holds the five operations in
// order, and one command travels through the loaded library to the scripted modem and back.
#include "zjx_atc.h"

#include "zjx/testing/log_capture.h"
#include "modem_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

std::string s_text;
int s_success = -1;

void onAnswer(ZjxAtcResponse* answer)
{
    s_success = answer->success;
    s_text = answer->response ? answer->response : "(null)";
    free(answer->response);
}

TEST(ZjxAtcLibraryTest, ExportsAndOneCommandThroughTheLoadedLibrary)
{
    void* library = dlopen(ZJX_ATC_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    for (const char* name :
        {"zjx_atc_get_interface", "zjx_atc_open", "zjx_atc_close", "zjx_atc_write", "zjx_atc_read",
            "zjx_atc_set_rr_callback", "at_open", "at_close", "at_handshake", "at_send_command",
            "at_send_command_singleline", "at_send_command_numeric", "at_send_command_multiline",
            "at_response_free", "at_get_cme_error", "ext_writeline", "AT_DUMP", "at_tok_start",
            "at_tok_nextint", "at_tok_nexthexint", "at_tok_nextbool", "at_tok_nextstr",
            "at_tok_hasmore", "nextTok", "strStartsWith", "at_tok_nextdouble"}) {
        EXPECT_NE(nullptr, dlsym(library, name)) << name;
    }
    for (const char* name : {"InitAtChannelsTlsData", "at_send_command_sms",
             "wakeupReadLooperOnRecovery", "isFinalResponseSuccess"}) {
        EXPECT_EQ(nullptr, dlsym(library, name)) << name;
    }
    auto getInterface = reinterpret_cast<const ZjxAtcInterface* (*)(void)>(
        dlsym(library, "zjx_atc_get_interface"));
    ASSERT_NE(nullptr, getInterface);
    const ZjxAtcInterface* atc = getInterface();
    EXPECT_EQ(dlsym(library, "zjx_atc_open"), reinterpret_cast<void*>(atc->open));
    EXPECT_EQ(dlsym(library, "zjx_atc_close"), reinterpret_cast<void*>(atc->close));
    EXPECT_EQ(dlsym(library, "zjx_atc_write"), reinterpret_cast<void*>(atc->write));
    EXPECT_EQ(dlsym(library, "zjx_atc_read"), reinterpret_cast<void*>(atc->read));
    EXPECT_EQ(
        dlsym(library, "zjx_atc_set_rr_callback"), reinterpret_cast<void*>(atc->set_rr_callback));

    auto nextDouble
        = reinterpret_cast<int (*)(char**, double*)>(dlsym(library, "at_tok_nextdouble"));
    char text[] = "+GPS: 47.5,-122.25";
    char* cursor = text + 6;
    double value = 0;
    EXPECT_EQ(0, nextDouble(&cursor, &value));
    EXPECT_DOUBLE_EQ(47.5, value);

    ModemSim modem;
    modem.on("AT+CSQ?", {ModemStep::line("+CSQ: 21,99"), ModemStep::line("OK")});
    ASSERT_EQ(0, modem.start());
    int slave = modem.takeDlcFd();
    EXPECT_EQ(1, atc->set_rr_callback(onAnswer));
    ASSERT_EQ(0, atc->open(modem.dlcPath().c_str()));
    EXPECT_EQ(0, atc->write("AT+CSQ?"));
    EXPECT_EQ(1, s_success);
    EXPECT_EQ("+CSQ: 21,99\nOK", s_text);
    EXPECT_EQ(0, atc->read());
    atc->close();
    EXPECT_EQ(-3, atc->write("AT"));
    close(slave);
    // The library stays loaded: its detached reader may still be on its way out.
}

} // namespace
