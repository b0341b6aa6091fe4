// The installed fbgrabd (out/bin) started as init starts it: its listening local socket passed by
// number in ANDROID_SOCKET_fbgrabd, /dev/graphics/fb0 simulated over a backing file. The screen
// holds a picture drawn and saved as PNG by Pillow (fbgrab_image.py); a client's dump is decoded
// by Pillow's raw decoders and compared with that PNG, at 32 and at 16 bits a pixel.
#include "sim_process.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

    // Draws the picture for `screen` (PNG and framebuffer backing), binds init's socket and
    // starts the installed daemon on it. Use under ASSERT_NO_FATAL_FAILURE.
    void start(const Screen& screen)
    {
        ZJX_REQUIRE_INSTALLED(fbgrabd, "bin/fbgrabd");
        ZJX_REQUIRE_INSTALLED(devsim, "sim/libzjx_devsim.so");
        ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3 (with python3-pil)");
        python_ = python;
        script_ = std::string(getenv("ZJX_SOURCE_DIR")) + "/fbgrab/tests/data/fbgrab_image.py";
        size_ = std::to_string(screen.width) + " " + std::to_string(screen.height) + " "
            + std::to_string(screen.bpp);
        const std::string backing = scratch_.file("fb.raw");
        ASSERT_EQ("",
            command_output(
                python_ + " " + script_ + " make " + png_ + " " + backing + " " + size_));

        // init's socket: bound and listening before the daemon starts.
        const std::string path = scratch_.file("fbgrabd");
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sun_family = AF_UNIX;
        snprintf(address_.sun_path, sizeof(address_.sun_path), "%s", path.c_str());
        ASSERT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&address_), sizeof(address_)));
        ASSERT_EQ(0, listen(listener_, 5));
        sim_process_options options;
        options.argv = {fbgrabd};
        options.environment = {"LD_PRELOAD=" + devsim,
            "ZJX_DEVSIM=/dev/graphics/fb0=fb:" + std::to_string(screen.width) + "x"
                + std::to_string(screen.height) + "x" + std::to_string(screen.bpp) + ":" + backing,
            "ANDROID_SOCKET_fbgrabd=" + std::to_string(listener_)};
        options.inherit_fds = {listener_};
        ASSERT_EQ(0, sim_process_start(options, &daemon_));
    }

    int connect_client()
    {
        const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address_), sizeof(address_)));
        return client;
    }

    // A client as the PC-side tool reads: everything up to the daemon's close, which must come
    // within `within_ms`; the dump is then checked against the picture on the screen.
    void read_dump_and_check(int client, int within_ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(within_ms);
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd ready{client, POLLIN, 0};
            ASSERT_EQ(1, poll(&ready, 1, std::max<int>(0, static_cast<int>(left.count()))))
                << "no data or end after " << bytes.size() << " bytes";
            const ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<size_t>(got));
        }
        const std::string dump = scratch_.file("dump.bin");
        std::ofstream(dump, std::ios::binary) << bytes;
        EXPECT_EQ("match\n",
            command_output(python_ + " " + script_ + " check " + dump + " " + png_ + " " + size_));
    }

    // One dump a run: the daemon ends with status 0.
    void expect_clean_exit()
    {
        sim_process_output output;
        EXPECT_EQ(0, sim_process_finish(&daemon_, kWaitMs, &output)) << output.standard_error;
        EXPECT_FALSE(output.timed_out);
        daemon_.pid = -1;
    }

    zjx::testing::ScratchDir scratch_{"fbgrabd_acceptance"};
    int listener_ = -1;
    sim_process daemon_;
    sockaddr_un address_{};
    std::string python_, script_, size_, png_ = scratch_.file("screen.png");
};

TEST_P(FbgrabdAcceptanceTest, DumpDecodesToThePictureOnTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(start(GetParam()));
    const int client = connect_client();
    ASSERT_NO_FATAL_FAILURE(read_dump_and_check(client, kWaitMs));
    close(client);
    expect_clean_exit();
}

// Three clients that connect first and never read (each dump larger than a socket holds) do not
// hold up a tool connecting behind them: its whole dump comes within 1 s, half the time after
// which the daemon gives up a client that takes nothing (one at a time, that was 6 s).
TEST_F(FbgrabdAcceptanceTest, IdleClientsAheadDoNotHoldUpTheTool)
{
    ASSERT_NO_FATAL_FAILURE(start(Screen{480, 800, 32}));
    int idle[3];
    for (int& fd : idle)
        fd = connect_client();
    const int client = connect_client();
    ASSERT_NO_FATAL_FAILURE(read_dump_and_check(client, 1000));
    close(client);
    expect_clean_exit();
    for (int fd : idle)
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(Screens, FbgrabdAcceptanceTest,
    ::testing::Values(Screen{480, 800, 32}, Screen{320, 240, 16}),
    [](const auto& info) { return "bpp" + std::to_string(info.param.bpp); });

} // namespace
