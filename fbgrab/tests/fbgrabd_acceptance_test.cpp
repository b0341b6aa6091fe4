// The installed fbgrabd (out/bin) started as init starts it: its listening local socket passed by
// number in ANDROID_SOCKET_fbgrabd, /dev/graphics/fb0 simulated over a backing file. The screen
// holds a picture drawn and saved as PNG by Pillow (fbgrab_image.py); a client's dump is decoded
// by Pillow's raw decoders and compared with that PNG, at 32 and at 16 bits a pixel.
#include "sim_process.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 8000;

using zjx::testing::command_output;

struct Screen {
    int width, height, bpp;
};

class FbgrabdAcceptanceTest : public ::testing::TestWithParam<Screen> {
protected:
    void TearDown() override
    {
        if (daemon_.pid > 0) {
            kill(daemon_.pid, SIGKILL);
            sim_process_output ignored;
            sim_process_finish(&daemon_, kWaitMs, &ignored);
        }
        if (listener_ >= 0) {
            close(listener_);
        }
    }

    zjx::testing::ScratchDir scratch_{"fbgrabd_acceptance"};
    int listener_ = -1;
    sim_process daemon_;
};

TEST_P(FbgrabdAcceptanceTest, DumpDecodesToThePictureOnTheScreen)
{
    ZJX_REQUIRE_INSTALLED(fbgrabd, "bin/fbgrabd");
    ZJX_REQUIRE_INSTALLED(devsim, "sim/libzjx_devsim.so");
    ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3 (with python3-pil)");
    const Screen screen = GetParam();
    const std::string script
        = std::string(getenv("ZJX_SOURCE_DIR")) + "/fbgrab/tests/data/fbgrab_image.py";
    const std::string size = std::to_string(screen.width) + " " + std::to_string(screen.height)
        + " " + std::to_string(screen.bpp);
    const std::string png = scratch_.file("screen.png"), backing = scratch_.file("fb.raw");
    const std::string dump = scratch_.file("dump.bin");
    ASSERT_EQ(
        "", command_output(python + " " + script + " make " + png + " " + backing + " " + size));

    // init's socket: bound and listening before the daemon starts.
    const std::string path = scratch_.file("fbgrabd");
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(listener_, 5));
    sim_process_options options;
    options.argv = {fbgrabd};
    options.environment = {"LD_PRELOAD=" + devsim,
        "ZJX_DEVSIM=/dev/graphics/fb0=fb:" + std::to_string(screen.width) + "x"
            + std::to_string(screen.height) + "x" + std::to_string(screen.bpp) + ":" + backing,
        "ANDROID_SOCKET_fbgrabd=" + std::to_string(listener_)};
    options.inherit_fds = {listener_};
    ASSERT_EQ(0, sim_process_start(options, &daemon_));

    // A client as the PC-side tool connects: everything up to the daemon's close.
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        pollfd ready{client, POLLIN, 0};
        ASSERT_EQ(1, poll(&ready, 1, kWaitMs)) << "no data or end after " << bytes.size();
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(got));
    }
    close(client);
    std::ofstream(dump, std::ios::binary) << bytes;
    EXPECT_EQ("match\n",
        command_output(python + " " + script + " check " + dump + " " + png + " " + size));

    // One dump a run: the daemon ends with status 0.
    sim_process_output output;
    EXPECT_EQ(0, sim_process_finish(&daemon_, kWaitMs, &output)) << output.standard_error;
    EXPECT_FALSE(output.timed_out);
    daemon_.pid = -1;
}

INSTANTIATE_TEST_SUITE_P(Screens, FbgrabdAcceptanceTest,
    ::testing::Values(Screen{480, 800, 32}, Screen{320, 240, 16}),
    [](const auto& info) { return "bpp" + std::to_string(info.param.bpp); });

} // namespace
