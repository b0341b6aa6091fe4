// File descriptors: ownership and whole reads and writes come from the platform's own base
// library (android::base::unique_fd, ReadFully, WriteFully, ReadFileToString,
// WriteStringToFile); this header gathers them under the names the system uses and adds the
// few calls that library does not have: sends without SIGPIPE, bounded waits, and whole writes
// that give up at a deadline, when a stop descriptor fires or when the far side hangs up.
#ifndef ZJX_BASE_FD_H
#define ZJX_BASE_FD_H

#include <android-base/file.h>
#include <android-base/unique_fd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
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
[[nodiscard]] bool send_fully(int fd, const void* data, size_t size);

// Waits up to timeout_ms (negative: forever) for fd to become readable (or writable when
// write is true). 1 ready, 0 timed out, -1 error (errno set). Retries on EINTR with the time
// left.
[[nodiscard]] int wait_fd(int fd, int timeout_ms, bool write = false);

// What ends a write_all() before all bytes are out. A peer that stops reading fills the
// descriptor; these bound how long the writer waits for room (on a non-blocking descriptor, or a
// socket: a blocking descriptor blocks in the kernel, where no limit reaches).
struct WriteLimits {
    // Protocol time (zjx::now) the whole write may wait for room, from the call; 0: a full
    // descriptor ends the write at once; negative: no limit.
    std::chrono::milliseconds deadline{-1};
    // Protocol time the descriptor may stay full without taking a byte; negative: no limit.
    std::chrono::milliseconds stall{-1};
    // A descriptor whose becoming readable (or hanging up) stops the write: an eventfd or a
    // pipe that the owner signals to shut down; -1: none.
    int stop_fd = -1;
    // A descriptor whose hang-up or error stops the write (the other side of a relay went
    // away); -1: none.
    int hangup_fd = -1;
    // Write with send(MSG_NOSIGNAL | MSG_DONTWAIT): for sockets, a closed peer gives EPIPE
    // rather than SIGPIPE, and a blocking socket still honours the limits.
    bool socket = false;
};

enum class WriteStatus : uint8_t {
    Done,     // every byte written
    Failed,   // the descriptor failed (errno set) or took nothing
    TimedOut, // the deadline or the stall limit passed (errno ETIMEDOUT)
    Stopped,  // the stop descriptor fired or the watched one hung up
};

// Writes all size bytes of data to fd, retrying after EINTR and waiting for room within limits.
// written (when given) is the count that went out, also when the write ends early.
[[nodiscard]] WriteStatus write_all(int fd, const void* data, size_t size,
    const WriteLimits& limits = {}, size_t* written = nullptr);

} // namespace zjx

#endif
