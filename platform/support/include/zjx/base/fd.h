// File descriptors: ownership and whole reads and writes come from the platform's own base
// library (android::base::unique_fd, ReadFully, WriteFully, ReadFileToString,
// WriteStringToFile); this header gathers them under the names the system uses and adds the
// few calls that library does not have.
#ifndef ZJX_BASE_FD_H
#define ZJX_BASE_FD_H

#include <android-base/file.h>
#include <android-base/unique_fd.h>

#include <cstddef>
#include <sys/types.h>

namespace zjx {

using android::base::borrowed_fd;
using android::base::ReadFileToString;
using android::base::ReadFully;
using android::base::unique_fd;
using android::base::WriteFully;
using android::base::WriteStringToFile;

// Writes all of data to a socket with MSG_NOSIGNAL (a closed peer gives EPIPE, not SIGPIPE);
// retries on EINTR. False on any other error.
bool send_fully(int fd, const void* data, size_t size);

// Waits up to timeout_ms (negative: forever) for fd to become readable (or writable when
// write is true). 1 ready, 0 timed out, -1 error (errno set). Retries on EINTR with the time
// left.
int wait_fd(int fd, int timeout_ms, bool write = false);

} // namespace zjx

#endif
