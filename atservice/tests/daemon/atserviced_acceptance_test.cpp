// The installed atserviced (out/bin) on a pty standing for the USB serial port "ttyGS0", as a PC
// tool talks to it, with the phone's devices simulated in a scratch directory by the installed
// device simulator (out/sim) and the daemon under the installed reboot watcher (out/sim; the
// bench in sim/atservice_rig). Answers are checked in V.250's
// verbose form; the IMEI against the identity partition and its TS 23.003 check digit; a screen
// capture by Python's Base64 and Pillow against the PNG of the picture on the screen.
#include "atservice_rig.h"
#include "zjx/base/base64.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kWaitMs = 8000;
const std::string kOk = "\r\nOK\r\n";
const std::string kImei = "356938035643809";

using zjx::testing::command_output;

// TS 23.003 Annex B: the last digit of an IMEI is the Luhn check digit of the first 14.
bool luhnValid(const std::string& digits)
{
    int sum = 0;
    for (size_t i = 0; i < digits.size(); i++) {
        int d = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 1) {
            d *= 2;
            d = d > 9 ? d - 9 : d;
        }
        sum += d;
    }
    return !digits.empty() && sum % 10 == 0;
}

class AtservicedAcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(daemon, "bin/atserviced");
        ZJX_REQUIRE_INSTALLED(devsim, "sim/libzjx_devsim.so");
        ZJX_REQUIRE_INSTALLED(guard, "sim/syscall_watch");
        rig_.directory = scratch_.path();
        rig_.daemon = daemon;
        rig_.preload = devsim;
        rig_.guard = guard;
        std::string image(8192, '\0');
        image.replace(4096, kImei.size() + 1, kImei + "\n");
        ASSERT_TRUE(atservice_write_file(rig_.path("mmcblk0p11"), image));
        mkdir(rig_.path("props").c_str(), 0755);
        rig_.set_property("atservice.mode_poll_ms", "20");
        rig_.set_property("atservice.port_retry_ms", "100");
    }
    void TearDown() override
    {
        rig_.stop();
        if (HasFailure()) {
            printf("daemon stdout:\n%s\n", rig_.daemon_output().c_str());
        }
    }
    void start()
    {
        std::string error;
        ASSERT_EQ(0, rig_.start(&error)) << error;
    }
    std::string ask(const std::string& command, const std::string& end = kOk)
    {
        std::string seen;
        EXPECT_TRUE(rig_.send(command));
        EXPECT_TRUE(rig_.read_until(end, kWaitMs, &seen)) << command << ": " << seen;
        return seen;
    }

    zjx::testing::ScratchDir scratch_{"atserviced_acceptance"};
    atservice_rig rig_;
};

TEST_F(AtservicedAcceptanceTest, AnswersAPcsIdentityQueries)
{
    start();
    // V.250 verbose result codes: <CR><LF>OK<CR><LF>; information text framed the same way.
    EXPECT_EQ(kOk, ask("AT\r"));
    EXPECT_EQ("\r\nERROR\r\n", ask("AT+NOSUCH\r", "ERROR\r\n"));
    const std::string maker = ask("AT+CGMI\r");
    EXPECT_EQ(0u, maker.find("\r\n")) << maker;
    EXPECT_GT(maker.size(), 2 + kOk.size() + 2);
    // The IMEI, between STX and ETX, as the identity partition holds it, with a valid check digit.
    const std::string imei = ask("AT%IMEI\r");
    const size_t stx = imei.find('\x02'), etx = imei.find('\x03');
    ASSERT_TRUE(stx != std::string::npos && etx != std::string::npos && stx < etx) << imei;
    const std::string digits = imei.substr(stx + 1, etx - stx - 1);
    EXPECT_EQ(kImei, digits);
    EXPECT_EQ(15u, digits.size());
    EXPECT_TRUE(luhnValid(digits)) << digits;
}

// A PC tool that pastes a script of commands in one write: every line is answered, in order,
// with V.250's verbose result codes, and a line longer than the daemon takes gets one error.
TEST_F(AtservicedAcceptanceTest, AnswersEveryLineOfAPastedScriptInOrder)
{
    start();
    std::string script, expected;
    for (int i = 0; i < 500; i++) {
        script += "AT\r" + std::string("AT+NOSUCH\r\n") + "ATE0\n";
        expected += kOk + "\r\nERROR\r\n" + kOk;
    }
    script += "AT" + std::string(1500, 'A') + "\r" + "AT\r";
    expected += "\r\nERROR\r\n" + kOk;
    EXPECT_TRUE(rig_.send(script));
    std::string seen;
    EXPECT_TRUE(rig_.read_until(expected, kWaitMs, &seen));
    EXPECT_TRUE(seen == expected) << seen.size() << " of " << expected.size() << " bytes";
}

TEST_F(AtservicedAcceptanceTest, ScreenCaptureDecodesToThePictureOnTheScreen)
{
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3 (with python3-pil)");
    const std::string script
        = std::string(getenv("ZJX_SOURCE_DIR")) + "/atservice/tests/daemon/data/screen_image.py";
    const std::string png = scratch_.file("screen.png");
    ASSERT_EQ("",
        command_output(
            python + " " + script + " make " + png + " " + rig_.path("fb0") + " 480 800"));
    start();
    // The test tool's capture request: whole screen (0 x 0 at 0, 0), RGB.
    const std::vector<uint8_t> request
        = {0xF0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5A, 0xA5, 0};
    const std::string line = "AT+WRQ=" + zjx::base64_encode(request) + "\r\n";
    const std::string answer = ask(line);
    ASSERT_EQ(0u, answer.find(line)) << "echo";
    ASSERT_GT(answer.size(), line.size() + kOk.size());
    const std::string payload
        = answer.substr(line.size(), answer.size() - line.size() - kOk.size());
    const std::string file = scratch_.file("payload.b64");
    ASSERT_TRUE(atservice_write_file(file, payload));
    EXPECT_EQ("match\n",
        command_output(python + " " + script + " check " + file + " " + png + " 480 800"));
}

} // namespace
