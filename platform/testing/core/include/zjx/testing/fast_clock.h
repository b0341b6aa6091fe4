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

// Stands protocol time still while it lives; advance() moves it on. For tests that step both
// ends of a protocol themselves, so timers fire after the same number of steps however loaded
// the machine is.
class SteppedClock {
public:
    SteppedClock() : previous_(zjx::time_stepped()) { zjx::set_time_stepped(true); }
    ~SteppedClock() { zjx::set_time_stepped(previous_); }
    SteppedClock(const SteppedClock&) = delete;
    SteppedClock& operator=(const SteppedClock&) = delete;
    void advance(std::chrono::milliseconds d) { zjx::advance_time(d); }

private:
    bool previous_;
};

} // namespace zjx::testing

#endif
