// Acceptance: the installed out/bin/zjrvqd run as the phone runs it, /dev/graphics/fb0 simulated
// over a picture drawn by Pillow (rvq_screen.py) and /dev/ttyGS1 the slave of a pty whose master
// plays the PC. This test plays the core on plain local datagram sockets. A capture is compared
// with Pillow's view of the picture; the serial bridge with the USB framing the PC speaks
// (control packets passed whole, FE + 16-bit length + payload for data, FF records unchanged).
#include "sim_process.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::string;
constexpr int WAIT_MS = 8000;

using zjx::testing::command_output;

sockaddr_un address_of(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// A receiver bound at path, as the core makes them.
int bound(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return fd;
}

// One datagram within the wait, or "" with a failure.
Bytes receive(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, WAIT_MS) != 1) {
        ADD_FAILURE() << "nothing received in time";
        return {};
    }
    std::string buffer(70000, '\0');
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

bool send_to(const std::string& path, const Bytes& bytes)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = address_of(path);
    const ssize_t n = sendto(fd, bytes.data(), bytes.size(), 0,
        reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    close(fd);
    return n == static_cast<ssize_t>(bytes.size());
}

Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

class ZjrvqdAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(daemon, "bin/zjrvqd");
        ZJX_REQUIRE_TOOL(python, "/usr/bin/python3", "python3 (with python3-pil)");
        ZJX_REQUIRE_INSTALLED(preload, "sim/libzjx_devsim.so");
        const char* source = getenv("ZJX_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(pty_.ok()) << "no pseudo-terminals (/dev/ptmx) on this machine";
        python_ = python;
        script_ = std::string(source) + "/remotescreen/tests/acceptance/rvq_screen.py";
        png_ = scratch_.file("screen.png");
        ASSERT_EQ(command_output(
                      python_ + " " + script_ + " make " + png_ + " " + scratch_.file("fb.raw")),
            "");

        dir_ = scratch_.path() + "/zjrvq";
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        // The core's receivers first: the daemon sends to them by path.
        grab_ = bound(dir_ + "/ipc_gr");
        control_ = bound(dir_ + "/ipc_usbctrl");
        data_ = bound(dir_ + "/ipc_usbdata");
        ASSERT_TRUE(grab_ >= 0 && control_ >= 0 && data_ >= 0);
        sim_process_options options;
        options.argv = {daemon};
        options.environment = {"LD_PRELOAD=" + preload,
            "ZJX_DEVSIM=/dev/graphics/fb0=fb:480x800x32:" + scratch_.file("fb.raw")
                + ";/dev/ttyGS1=file:" + pty_.slave_path(),
            "ZJRVQ_SOCKET_DIR=" + dir_};
        ASSERT_EQ(sim_process_start(options, &daemon_), 0);
        drain_ = std::thread([fd = daemon_.stderr_fd] {
            char buffer[4096];
            while (read(fd, buffer, sizeof(buffer)) > 0) { }
        });
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] {
                struct stat info { };
                return stat((dir_ + "/ipc_capture").c_str(), &info) == 0
                    && stat((dir_ + "/ipc_diag").c_str(), &info) == 0;
            },
            std::chrono::milliseconds(WAIT_MS)))
            << "zjrvqd made no sockets";
        // The daemon empties the port's input when it opens it: bytes sent before then are
        // gone. Its line settings (hardware flow control among them) show when that is done.
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] {
                termios line{};
                return tcgetattr(pty_.slave(), &line) == 0 && (line.c_cflag & CRTSCTS) != 0;
            },
            std::chrono::milliseconds(WAIT_MS)))
            << "zjrvqd did not open the serial port";
    }

    void TearDown() override
    {
        if (daemon_.pid > 0) {
            kill(daemon_.pid, SIGKILL);
            sim_process_output ignored;
            sim_process_finish(&daemon_, WAIT_MS, &ignored);
        }
        if (drain_.joinable())
            drain_.join();
        for (int fd : {grab_, control_, data_})
            if (fd >= 0)
                close(fd);
    }

    zjx::testing::ScratchDir scratch_;
    zjx::testing::PtyPair pty_;
    std::string python_, script_, png_, dir_;
    int grab_ = -1, control_ = -1, data_ = -1;
    sim_process daemon_{};
    std::thread drain_;
};

TEST_F(ZjrvqdAcceptance, CaptureIsThePictureAtHalfSizeIn7BitYCbCr420)
{
    ASSERT_TRUE(send_to(dir_ + "/ipc_capture", bytes({0}))); // capture now
    ASSERT_EQ(receive(grab_), bytes({16})) << "notice: a frame follows";
    Bytes frame;
    while (frame.size() < 144000) {
        const Bytes part = receive(grab_);
        if (part.empty())
            break;
        frame += part;
    }
    ASSERT_EQ(frame.size(), 144000u);
    const std::string path = scratch_.file("frame.raw");
    std::ofstream(path, std::ios::binary) << frame;
    EXPECT_EQ(command_output(python_ + " " + script_ + " check " + path + " " + png_), "match\n");
}

TEST_F(ZjrvqdAcceptance, SerialPortCarriesThePcsPacketsBothWays)
{
    // PC to phone: a connect request (control packet A) and a sync as a data packet.
    ASSERT_TRUE(pty_.send(bytes({0xF7, 0xFF, 0x01, 0x00, 0x00, 0x00})));
    EXPECT_EQ(receive(control_), bytes({0xF7, 0xFF, 0x01, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(pty_.send(bytes({0xFE, 0x00, 0x06, 0x0C, 0x00, 0x03})));
    EXPECT_EQ(receive(data_), bytes({0x0C, 0x00, 0x03}));
    // A data packet split across two writes arrives whole; a disconnect request (packet B).
    ASSERT_TRUE(pty_.send(bytes({0xFE, 0x00, 0x08, 0x02})));
    ASSERT_TRUE(pty_.send(bytes({0x00, 0x05, 0x41, 0xFF, 0xFF, 0x00, 0x04, 0x00})));
    EXPECT_EQ(receive(data_), bytes({0x02, 0x00, 0x05, 0x41, 0xFF}));
    EXPECT_EQ(receive(control_), bytes({0xFF, 0x00, 0x04, 0x00}));

    // Phone to PC: the answer record unchanged, a packet framed with FE and its length.
    ASSERT_TRUE(send_to(dir_ + "/ipc_diag", bytes({0xFF, 0x00, 0x04, 0x01})));
    EXPECT_EQ(pty_.read_until(bytes({0xFF, 0x00, 0x04, 0x01})), bytes({0xFF, 0x00, 0x04, 0x01}));
    ASSERT_TRUE(send_to(dir_ + "/ipc_diag", bytes({0x0D, 0x00, 0x03})));
    EXPECT_EQ(pty_.read_until(bytes({0xFE, 0x00, 0x06, 0x0D, 0x00, 0x03})),
        bytes({0xFE, 0x00, 0x06, 0x0D, 0x00, 0x03}));
}

} // namespace
