// Opening a named pipe for writing in a test without hanging on a reader that never comes: the
// open blocks until the other process opens its end (the event a test waits for), bounded by a
// deadline.
#ifndef ZJX_TESTING_FIFO_H
#define ZJX_TESTING_FIFO_H

#include <chrono>
#include <string>

namespace zjx::testing {

// Opens the FIFO at `path` for writing once some process has it open for reading, waiting at
// most `timeout`. Returns the descriptor (close-on-exec), or -1 with errno set: ETIMEDOUT when
// no reader came in time, else the error of the open.
int open_fifo_writer(
    const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace zjx::testing

#endif
