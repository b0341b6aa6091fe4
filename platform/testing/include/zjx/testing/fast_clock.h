// Runs the process's protocol time (zjx::now, zjx::real_wait) factor times faster while it
// lives, so a test of a 30 s watchdog or a 15 s reply time-out passes in milliseconds. Every
// duration the code computes keeps its meaning; only the real waits shrink.
#ifndef ZJX_TESTING_FAST_CLOCK_H
#define ZJX_TESTING_FAST_CLOCK_H

#include "zjx/base/clock.h"

namespace zjx::testing {

class FastClock {
public:
    explicit FastClock(unsigned factor) : previous_(zjx::time_scale())
    {
        zjx::set_time_scale(factor);
    }
    ~FastClock() { zjx::set_time_scale(previous_); }
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;

private:
    unsigned previous_;
};

} // namespace zjx::testing

#endif
