// Pseudo-terminal pairs in raw mode.
#include "zjx/base/pty.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>

namespace zjx {

int make_raw(int fd)
{
    struct termios settings { };
    if (::tcgetattr(fd, &settings) != 0) {
        return -errno;
    }
    ::cfmakeraw(&settings);
    return ::tcsetattr(fd, TCSANOW, &settings) == 0 ? 0 : -errno;
}

// reach-kept: support-layer interface for tests and simulators
int open_pty(PtyEnds& ends, const PtyOptions& options)
{
    ends = PtyEnds{};
    android::base::unique_fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        return -errno;
    }
    char name[128];
    const int named = ::ptsname_r(master.get(), name, sizeof(name));
    if (named != 0) {
        return -named;
    }
    android::base::unique_fd slave;
    if (options.open_slave) {
        slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (slave.get() < 0) {
            return -errno;
        }
    }
    if (options.raw) {
        // Set through the master, the mode is the slave's: the line's, whoever opens it.
        const int status = make_raw(master.get());
        if (status != 0) {
            return status;
        }
    }
    ends.master = std::move(master);
    ends.slave = std::move(slave);
    ends.slave_path = name;
    return 0;
}

} // namespace zjx
