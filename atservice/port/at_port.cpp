// Serial-port layer: slots 1-7 of an 8-slot table hold the descriptors of open ports. The port
// is put into raw mode so that the PC's bytes arrive as sent, without echo or line editing.
#include "at_port.h"

#include "zjx/base/fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int PORT_SLOTS = 8;
constexpr int PORT_NAME_MAX = 8;

std::mutex slot_lock;
int slot_descriptor[PORT_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1};

bool valid_handle(int handle) { return handle >= 1 && handle < PORT_SLOTS; }

int descriptor_of(int handle)
{
    if (!valid_handle(handle)) {
        return -1;
    }
    std::lock_guard<std::mutex> hold(slot_lock);
    return slot_descriptor[handle];
}

int set_raw_mode(int fd)
{
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) {
        return -1;
    }
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | ISTRIP | INPCK | BRKINT);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    mode.c_cflag |= CS8;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &mode);
}

} // namespace

int port_code_from_errno(int error)
{
    switch (error) {
    case 0:
        return PORT_OK;
    case EOPNOTSUPP:
        return PORT_NOT_SUPPORTED;
    case EBADF:
        return PORT_BAD_HANDLE;
    case EINVAL:
        return PORT_INVALID_ARGUMENT;
    case EIO:
    case ENOMEM:
        return PORT_IO_ERROR;
    case ENOENT:
        return PORT_NO_DEVICE;
    default:
        return PORT_OTHER_ERROR;
    }
}

int port_open(const char* name)
{
    if (name == nullptr) {
        return -PORT_INVALID_ARGUMENT;
    }
    char path[5 + PORT_NAME_MAX + 1];
    snprintf(path, sizeof(path), "/dev/%.8s", name);
    zjx::unique_fd opened(open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (opened < 0) {
        return -port_code_from_errno(errno);
    }
    int handle = -1;
    {
        std::lock_guard<std::mutex> hold(slot_lock);
        for (int slot = 1; slot < PORT_SLOTS; slot++) {
            if (slot_descriptor[slot] < 0) {
                slot_descriptor[slot] = opened.get();
                handle = slot;
                break;
            }
        }
    }
    if (handle < 0) {
        return -port_code_from_errno(ENOMEM);
    }
    // The slot table owns it from here: callers hold the handle, port_close closes it.
    const int fd = opened.release();
    if (set_raw_mode(fd) != 0) {
        int error = errno;
        // The handle is given up either way.
        (void)port_close(handle);
        return -port_code_from_errno(error);
    }
    return handle;
}

int port_read(int handle, void* buffer, size_t length)
{
    int fd = descriptor_of(handle);
    if (fd < 0) {
        return -PORT_BAD_HANDLE;
    }
    ssize_t got = read(fd, buffer, length);
    if (got == 0) {
        return -PORT_END_OF_INPUT;
    }
    return got < 0 ? -port_code_from_errno(errno) : static_cast<int>(got);
}

int port_write(int handle, const void* buffer, size_t length)
{
    int fd = descriptor_of(handle);
    if (fd < 0) {
        return -PORT_BAD_HANDLE;
    }
    ssize_t put = write(fd, buffer, length);
    return put < 0 ? -port_code_from_errno(errno) : static_cast<int>(put);
}

int port_close(int handle)
{
    if (!valid_handle(handle)) {
        return PORT_BAD_HANDLE;
    }
    int fd;
    {
        std::lock_guard<std::mutex> hold(slot_lock);
        fd = slot_descriptor[handle];
        if (fd < 0) {
            return PORT_INVALID_ARGUMENT;
        }
        slot_descriptor[handle] = -1;
    }
    // Raw: the slot's descriptor, whose close result is the caller's answer.
    return close(fd) == 0 ? PORT_OK : port_code_from_errno(errno);
}

int port_set_nonblocking(int handle, bool on)
{
    int fd = descriptor_of(handle);
    if (fd < 0) {
        return -PORT_BAD_HANDLE;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
        return -port_code_from_errno(errno);
    }
    return PORT_OK;
}

int port_set_option(int) { return -1; }

int port_descriptor(int handle) { return descriptor_of(handle); }
