// Small I/O helpers shared by the radio layer's AT channel and the AT client library: a write
// that goes on until every byte is out, and absolute deadlines for timed condition waits.
#ifndef ZJX_RIL_AT_IO_H
#define ZJX_RIL_AT_IO_H

#include <cstddef>
#include <ctime>

// Writes all bytes, repeating partial writes and writes interrupted by a signal. 0 or -1.
int at_write_all(int fd, const char* data, size_t length);

// The time milliseconds from now on the given clock (the clock the waiting condition uses).
timespec at_deadline_after(long milliseconds, clockid_t clock);

#endif
