// The process's clock for protocol time-outs. Code that waits for a peer (a reply, a watchdog,
// a retry) takes "now" from zjx::now() and turns a protocol duration into the time it really
// waits with zjx::real_wait(). Normally both are the steady clock as it is; a test may run the
// process's protocol time faster (zjx::testing::FastClock), so a 30 s watchdog passes in
// milliseconds while every duration the code computes keeps its meaning.
#ifndef ZJX_BASE_CLOCK_H
#define ZJX_BASE_CLOCK_H

#include <chrono>
#include <cstdint>

namespace zjx {

using Clock = std::chrono::steady_clock;

// Protocol time: the steady clock, run faster by the current time scale.
Clock::time_point now();
// Milliseconds of protocol time since an arbitrary fixed point (for C-style code).
int64_t now_ms();

// The real time to wait for a protocol duration: never less than d takes in protocol time, so at
// least 1 ms when d is positive.
std::chrono::milliseconds real_wait(std::chrono::milliseconds d);
// The same for poll()/select()-style millisecond time-outs; a negative value (forever) stays.
int real_wait_ms(int64_t ms);

// How many times faster protocol time runs than real time (1 normally). Only tests change it,
// through zjx::testing::FastClock, or for a program they start by setting ZJX_TIME_SCALE (a
// whole number, read when the process first asks for the time); the value is process-wide.
unsigned time_scale();
void set_time_scale(unsigned factor);

// Stepped protocol time, for tests that drive both ends of a protocol from one loop: while
// stepped, protocol time stands still and moves only by advance_time(), so what the code decides
// no longer depends on how fast the machine runs the loop. Real waits keep the time scale.
bool time_stepped();
void set_time_stepped(bool stepped);
void advance_time(std::chrono::milliseconds d);

} // namespace zjx

#endif
