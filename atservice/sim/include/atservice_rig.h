// A bench for atserviced: a pty whose slave stands for the USB serial port "ttyGS0", the
// PC-sync FIFOs, the identity partition, the framebuffer, the input devices, the test-log
// device and the operator-settings files, all mapped by the device simulator into a scratch
// directory. The daemon runs under the reboot watcher in an unmapped user namespace, so a
// restart it asks for is recorded and refused. Used by the tests and the demo.
#ifndef ZJX_ATSERVICE_SIM_ATSERVICE_RIG_H
#define ZJX_ATSERVICE_SIM_ATSERVICE_RIG_H

#include "syscall_watch.h"

#include <string>
#include <thread>

struct atservice_rig {
    std::string directory; // scratch directory (created by the caller)
    std::string daemon;    // path of atserviced
    std::string preload;   // LD_PRELOAD value that loads the device simulator
    // The reboot watcher as a program (an installed syscall_watch): empty runs the watcher in
    // this process, which then fills `result`; a program writes its record to path("reboots").
    std::string guard;
    std::string framebuffer_geometry = "480x800x32";

    int master = -1; // the PC's end of the serial line
    pid_t pid = -1;  // the daemon
    syscall_watch_result result;

    // Paths of the simulated devices and files in the scratch directory.
    std::string path(const char* name) const { return directory + "/" + name; }

    // Creates the pty and files, starts the daemon and waits until it has put the line into
    // raw mode. 0 or a negative errno; *error explains.
    [[nodiscard]] int start(std::string* error);
    // Kills the daemon and collects the watcher's record.
    void stop();

    // Replaces the pty with a fresh one (the cable pulled and plugged again); the old master
    // is closed first.
    [[nodiscard]] int replug(std::string* error);

    // Waits until the daemon has opened the current pty (its line is raw).
    [[nodiscard]] bool wait_port_open(int timeout_ms);

    // Sends bytes as the PC.
    [[nodiscard]] bool send(const std::string& bytes);
    // Reads until the text contains needle (true) or timeout_ms passes (false); all read bytes
    // are appended to *seen.
    [[nodiscard]] bool read_until(const std::string& needle, int timeout_ms, std::string* seen);
    // Reads whatever arrives within timeout_ms (for checks that nothing is answered).
    std::string read_for(int timeout_ms);

    // Sets a system property for the daemon.
    void set_property(const char* key, const std::string& value) const;
    std::string daemon_output() const; // standard output so far

private:
    std::thread watcher_;
    int open_pty(std::string* error);
};

// Helpers shared by tests and demo.
[[nodiscard]] bool atservice_write_file(const std::string& path, const std::string& bytes);
std::string atservice_read_file(const std::string& path);
// Reads what is available from fd until needle appears or timeout_ms passes.
[[nodiscard]] bool atservice_read_fd_until(
    int fd, const std::string& needle, int timeout_ms, std::string* seen);
int64_t atservice_now_ms();

#endif
