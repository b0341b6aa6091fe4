// The installed libzjx-atc.so (out/lib) as a platform component uses it: loaded with dlopen, its
// five-operation table taken from zjx_atc_get_interface, one serial AT channel opened on a
// scripted modem's pty. Each command's answer must reach the callback as the modem sent it
// (V.250 verbose result codes, 3GPP TS 27.007 information and error lines), and a modem that
// goes away closes the channel until it is opened again.
#include "zjx_atc.h"

#include "modem_sim.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Answer {
    int32_t success;
    std::string text;
};
std::vector<Answer> s_answers;

void onAnswer(ZjxAtcResponse* answer)
{
    s_answers.push_back({answer->success, answer->response ? answer->response : "(none)"});
    free(answer->response);
}

class ZjxAtcAcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libzjx-atc.so");
        // Kept loaded: the channel's reader thread may still be on its way out.
        zjx::testing::InstalledLibrary library(path);
        ASSERT_TRUE(library.loaded()) << library.error();
        library.keep();
        ZJX_INSTALLED_SYM(library, zjx_atc_get_interface);
        ASSERT_NE(nullptr, zjx_atc_get_interface);
        atc = zjx_atc_get_interface();
        ASSERT_NE(nullptr, atc);
        ASSERT_EQ(1, atc->set_rr_callback(onAnswer));
        s_answers.clear();
    }
    const ZjxAtcInterface* atc = nullptr;
};

TEST_F(ZjxAtcAcceptanceTest, EachCommandsAnswerReachesTheCallbackAsTheModemSentIt)
{
    using S = ModemStep;
    ModemSim modem;
    modem.on("AT+CGSN", {S::line("356938035643809"), S::line("OK")});
    modem.on("AT+CSQ", {S::line("+CSQ: 21,99"), S::line("OK")});
    modem.on("AT+COPS=?",
        {S::line("+COPS: (2,\"Net One\",\"One\",\"26201\",2),(1,\"Net Two\",\"Two\",\"26202\",0)"),
            S::line("OK")});
    modem.on("AT+CLCK=\"SC\",2", {S::line("+CME ERROR: 10")});
    modem.on("ATD123", {S::line("NO CARRIER")});
    ASSERT_EQ(0, modem.start());
    const int slave = modem.takeDlcFd();
    ASSERT_EQ(0, atc->open(modem.dlcPath().c_str()));

    struct Exchange {
        const char* command;
        int32_t success;
        const char* text;
    };
    const Exchange exchanges[] = {
        {"AT+CGSN", 1, "356938035643809\nOK"},
        {"AT+CSQ", 1, "+CSQ: 21,99\nOK"},
        {"AT+COPS=?", 1,
            "+COPS: (2,\"Net One\",\"One\",\"26201\",2),(1,\"Net Two\",\"Two\",\"26202\",0)\nOK"},
        // 27.007: 10 "SIM not inserted", a final result that fails the command.
        {"AT+CLCK=\"SC\",2", 0, "+CME ERROR: 10"},
        // V.250: NO CARRIER ends a dial that did not connect.
        {"ATD123", 0, "NO CARRIER"},
    };
    for (const Exchange& e : exchanges) {
        s_answers.clear();
        EXPECT_EQ(0, atc->write(e.command)) << e.command;
        ASSERT_EQ(1u, s_answers.size()) << e.command;
        EXPECT_EQ(e.success, s_answers[0].success) << e.command;
        EXPECT_EQ(e.text, s_answers[0].text) << e.command;
    }
    // The modem saw each command once, as written.
    const std::vector<std::string> seen = modem.commands();
    ASSERT_EQ(std::size(exchanges), seen.size());
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(exchanges[i].command, seen[i]);
    }
    atc->close();
    close(slave);
}

TEST_F(ZjxAtcAcceptanceTest, ModemThatGoesAwayClosesTheChannelUntilTheNextOpen)
{
    ModemSim modem;
    modem.on("AT+CFUN=0", {ModemStep::hangup()});
    ASSERT_EQ(0, modem.start());
    const int slave = modem.takeDlcFd();
    ASSERT_EQ(0, atc->open(modem.dlcPath().c_str()));
    EXPECT_NE(0, atc->write("AT+CFUN=0"));
    EXPECT_NE(0, atc->write("AT")) << "the channel is closed";

    ModemSim second;
    ASSERT_EQ(0, second.start());
    const int secondSlave = second.takeDlcFd();
    // Open again once the closed channel's reader has let go of it (nothing announces that).
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] { return atc->open(second.dlcPath().c_str()) == 0; }, std::chrono::seconds(5)));
    s_answers.clear();
    EXPECT_EQ(0, atc->write("AT"));
    ASSERT_EQ(1u, s_answers.size());
    EXPECT_EQ("OK", s_answers[0].text);
    atc->close();
    close(slave);
    close(secondSlave);
}

} // namespace
