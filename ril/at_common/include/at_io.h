// Deadlines for the timed condition waits of the radio layer's AT channel and of the AT client
// library. Writes go through zjx::WriteFully.
#ifndef ZJX_RIL_AT_IO_H
#define ZJX_RIL_AT_IO_H

#include <ctime>

// The time milliseconds from now on the given clock (the clock the waiting condition uses), for
// the layer's own short waits (a reader's end).
timespec at_deadline_after(long milliseconds, clockid_t clock);

// The same for a protocol time-out (a command's answer, the end of a clean-up): the real wait
// for that protocol duration (zjx::real_wait), so tests can run protocol time faster.
timespec at_protocol_deadline(long milliseconds, clockid_t clock);

#endif
