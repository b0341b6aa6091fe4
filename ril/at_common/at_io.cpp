// Deadlines for the AT layers' timed condition waits.
#include "at_io.h"

#include "zjx/base/clock.h"

timespec at_deadline_after(long milliseconds, clockid_t clock)
{
    timespec when;
    clock_gettime(clock, &when);
    when.tv_sec += milliseconds / 1000;
    when.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (when.tv_nsec >= 1000000000L) {
        when.tv_sec += 1;
        when.tv_nsec -= 1000000000L;
    }
    return when;
}

timespec at_protocol_deadline(long milliseconds, clockid_t clock)
{
    return at_deadline_after(zjx::real_wait_ms(milliseconds), clock);
}
