// The real zjrvqd for the core's USB tests: started on the simulated framebuffer with the test's
// pty standing for /dev/ttyGS1 and its sockets in the test's folder, its log drained, and
// killed when the test is done.
#pragma once

#include "sim_process.h"

#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace rvqtest {

class UsbDaemon {
public:
    UsbDaemon() = default;
    UsbDaemon(const UsbDaemon&) = delete;
    UsbDaemon& operator=(const UsbDaemon&) = delete;
    ~UsbDaemon()
    {
        if (!started_)
            return;
        kill(daemon_.pid, SIGKILL);
        sim_process_output ignored;
        sim_process_finish(&daemon_, 10000, &ignored);
        drain_.join();
    }

    // Starts the daemon on the framebuffer file and the pty's slave, sockets in dir, and waits
    // until its socket `ready` (a name in dir) is there. Use under ASSERT_NO_FATAL_FAILURE.
    void start(const std::string& framebuffer, const std::string& tty, const std::string& dir,
        const char* ready)
    {
        const char* daemon_path = getenv("ZJRVQD");
        const char* preload = getenv("ZJX_DEVSIM_PRELOAD");
        ASSERT_NE(daemon_path, nullptr);
        ASSERT_NE(preload, nullptr);
        sim_process_options options;
        options.argv = {daemon_path};
        options.environment = {std::string("LD_PRELOAD=") + preload,
            "ZJX_DEVSIM=/dev/graphics/fb0=fb:480x800x32:" + framebuffer
                + ";/dev/ttyGS1=file:" + tty,
            "ZJRVQ_SOCKET_DIR=" + dir};
        ASSERT_EQ(sim_process_start(options, &daemon_), 0);
        started_ = true;
        drain_ = std::thread([fd = daemon_.stderr_fd] {
            char buffer[4096];
            while (read(fd, buffer, sizeof(buffer)) > 0) { }
        });
        const std::string socket = dir + "/" + ready;
        struct stat info { };
        ASSERT_TRUE(zjx::testing::wait_until([&] { return stat(socket.c_str(), &info) == 0; }));
        // The daemon empties the port's input when it opens it: bytes sent before then are
        // gone. Its line settings (hardware flow control among them) show when that is done.
        const int line_fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(line_fd, 0) << tty;
        const bool opened = zjx::testing::wait_until([&] {
            termios line{};
            return tcgetattr(line_fd, &line) == 0 && (line.c_cflag & CRTSCTS) != 0;
        });
        close(line_fd);
        ASSERT_TRUE(opened) << "zjrvqd did not open the serial port";
    }

private:
    sim_process daemon_{};
    bool started_ = false;
    std::thread drain_;
};

} // namespace rvqtest
