// Waiting in tests for something another thread or process does: a deadline on the steady
// clock, never a count of loop turns (which stretches under load and sanitizers).
#ifndef ZJX_TESTING_WAIT_H
#define ZJX_TESTING_WAIT_H

#include <chrono>
#include <thread>

namespace zjx::testing {

// Calls done() until it returns true or timeout passes; true when done() became true. done() is
// tried once more at the deadline, so a slow machine never turns success into a failure.
template <typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds timeout = std::chrono::seconds(10),
    std::chrono::milliseconds step = std::chrono::milliseconds(2))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        std::this_thread::sleep_for(step);
    }
}

} // namespace zjx::testing

#endif
