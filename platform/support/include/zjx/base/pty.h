// Pseudo-terminals for simulators and tests: a serial line of the phone (a modem's channel, the
// USB serial port, a GNSS chip's link) is a pty here, the code under test opening the slave by
// path as it opens the phone's tty, the simulated device working the master.
#ifndef ZJX_BASE_PTY_H
#define ZJX_BASE_PTY_H

#include <android-base/unique_fd.h>

#include <string>

namespace zjx {

struct PtyEnds {
    android::base::unique_fd master;
    // Open only when asked for: holding it keeps the line from hanging up while the code under
    // test opens and closes its own descriptors of the slave.
    android::base::unique_fd slave;
    std::string slave_path;
};

struct PtyOptions {
    bool open_slave = true;
    // Raw mode (no echo, no line editing, no CR/LF translation, 8 bits) on the line; off leaves
    // the mode to the code under test, which sets its own.
    bool raw = true;
};

// Opens a master (close-on-exec, not the controlling terminal) and, by options, its slave. 0, or
// -errno with ends left closed.
[[nodiscard]] int open_pty(PtyEnds& ends, const PtyOptions& options = {});

// Puts a terminal (a pty end or a serial device) into raw mode. 0 or -errno.
[[nodiscard]] int make_raw(int fd);

} // namespace zjx

#endif
