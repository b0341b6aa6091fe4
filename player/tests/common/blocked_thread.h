// For tests of blocking calls: a thread that announces itself and then makes the call, and a
// wait (bounded) until the kernel shows that thread asleep, so the test acts on the call while it
// really blocks instead of guessing with a sleep.
#ifndef PLAYER_TESTS_BLOCKED_THREAD_H
#define PLAYER_TESTS_BLOCKED_THREAD_H

#include "zjx/testing/wait.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace player_test {

// The calling thread's id, for blocked().
inline pid_t current_tid() { return static_cast<pid_t>(::gettid()); }

// Whether the thread sleeps in the kernel, as a blocked wait does (state S in
// /proc/self/task/<tid>/stat).
inline bool asleep(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::stringstream s;
    s << in.rdbuf();
    const std::string stat = s.str();
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// Waits until the thread that stored its id in tid (non-zero) sleeps; false at the deadline.
inline bool wait_blocked(
    const std::atomic<pid_t>& tid, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return zjx::testing::wait_until([&] { return tid.load() != 0 && asleep(tid.load()); }, timeout);
}

} // namespace player_test

#endif
