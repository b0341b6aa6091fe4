// The sensor library stand-in: reads a scenario file at start and hands its events to the
// caller's callback as the scan's protocol time reaches them, in batches of up to 16.
#include "sensorsgps.h"

#include "zjx/base/clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// Start loads the whole scenario into one shared state, scan start sets the clock, and each poll
// moves an index through the events that have fallen due and passes them to the callback on the
// polling thread. One mutex guards the state; it is released during waits and during the callback,
// so the state can change at those points and is checked again afterwards. Quit wakes a waiting
// poll and makes later ones fail until the next successful start.
#define SENSORSGPS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Event {
    int64_t stampMs;
    // Never falls from one event to the next, so a poll can stop at the first event that is not
    // yet due.
    int64_t dueMs; // since the first stamp
    int32_t type;
    float v[3];
};

struct State {
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false;
    bool quitting = false;
    bool scanning = false;
    bool pollError = false;
    int64_t stallMs = 0;
    bool stallDone = false;
    uint32_t mask = 0;
    int32_t periodMs = 20;
    NdkSensorsEventCb callback = nullptr;
    std::vector<Event> events;
    size_t next = 0;
    int64_t scanStartMs = 0;
} state;

// Runs with the lock held by the caller and appends to state.events, which must have been cleared.
// False means the file could not be opened; a requested start failure comes back through
// startError.
bool Load(const char* path, bool* startError)
{
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return false;
    char line[256];
    bool first = true;
    int64_t firstStamp = 0;
    int64_t due = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == '#' || line[0] == '\n')
            continue;
        if (std::strncmp(line, "start-error", 11) == 0) {
            *startError = true;
            continue;
        }
        if (std::strncmp(line, "poll-error", 10) == 0) {
            state.pollError = true;
            continue;
        }
        if (std::strncmp(line, "stall ", 6) == 0) {
            state.stallMs = std::strtoll(line + 6, nullptr, 10);
            continue;
        }
        char* p = line;
        char* end;
        Event e;
        e.stampMs = std::strtoll(p, &end, 10);
        // Lines that do not begin with a number are skipped without an error.
        if (end == p)
            continue;
        p = end;
        e.type = (int32_t)std::strtol(p, &end, 10);
        p = end;
        // When a value is missing strtof converts nothing and gives 0, so "100 1 9.8" yields 9.8,
        // 0, 0.
        for (float& v : e.v) {
            v = std::strtof(p, &end);
            p = end;
        }
        if (first) {
            firstStamp = e.stampMs;
            first = false;
        }
        // Keeps the largest offset so far: stamps 1000, 1040, 1020, 1100 become due at 0, 40, 40
        // and 100.
        if (e.stampMs - firstStamp > due)
            due = e.stampMs - firstStamp;
        e.dueMs = due;
        state.events.push_back(e);
    }
    std::fclose(f);
    return true;
}

// Waits up to ms of protocol time, or until quit; called with the lock held.
void WaitFor(std::unique_lock<std::mutex>& lock, int64_t ms)
{
    if (ms <= 0)
        return;
    auto until = std::chrono::steady_clock::now() + zjx::real_wait(std::chrono::milliseconds(ms));
    // The lock is released while waiting. The predicate ignores stray wake-ups and returns at once
    // if quit came first.
    state.wake.wait_until(lock, until, [] { return state.quitting; });
}

} // namespace

SENSORSGPS_EXPORT int NdkSensorsStart(uint32_t mask, int32_t periodMs, NdkSensorsEventCb callback)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    state.events.clear();
    state.next = 0;
    state.pollError = false;
    state.stallMs = 0;
    state.quitting = false;
    state.scanning = false;
    const char* path = std::getenv("ZJX_SENSORS_SCENARIO");
    bool startError = false;
    if (path == nullptr || !Load(path, &startError) || startError || callback == nullptr)
        return -1;
    state.mask = mask;
    // A zero or negative period would make the waits return at once, so 20 ms is used instead.
    state.periodMs = periodMs > 0 ? periodMs : 20;
    state.callback = callback;
    state.started = true;
    return 0;
}

SENSORSGPS_EXPORT int NdkSensorsQuit()
{
    std::lock_guard<std::mutex> lock(state.mutex);
    state.quitting = true;
    state.started = false;
    state.scanning = false;
    state.wake.notify_all();
    return 0;
}

SENSORSGPS_EXPORT int NdkSensorsScanStart()
{
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.started)
        return -1;
    if (!state.scanning) {
        // A restart keeps the scenario's place: the sensors ran on while the scan was off.
        state.scanning = true;
        // The clock is set only while no event has been consumed. After a later pause, elapsed
        // time includes the pause, and events that fell due in it arrive together.
        if (state.next == 0)
            state.scanStartMs = zjx::now_ms();
        state.stallDone = false;
    }
    return 0;
}

SENSORSGPS_EXPORT int NdkSensorsScanStop()
{
    std::lock_guard<std::mutex> lock(state.mutex);
    state.scanning = false;
    return state.started ? 0 : -1;
}

SENSORSGPS_EXPORT int NdkSensorsPollData()
{
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.started || state.quitting)
        return -1;
    // Waiting one period before failing keeps a caller that polls in a loop from spinning.
    if (state.pollError) {
        WaitFor(lock, state.periodMs);
        return -1;
    }
    if (!state.scanning) {
        WaitFor(lock, state.periodMs);
        return 0;
    }
    if (state.stallMs > 0 && !state.stallDone) {
        // Set before the wait, which releases the lock, so that a second poll does not stall as
        // well.
        state.stallDone = true;
        WaitFor(lock, state.stallMs);
        if (state.quitting)
            return -1;
    }
    int64_t elapsed = zjx::now_ms() - state.scanStartMs;
    // Waits for the next event but at most one period. Due at 140 with 100 elapsed and a period of
    // 20, it waits 20 and this poll delivers nothing.
    if (state.next < state.events.size() && state.events[state.next].dueMs > elapsed) {
        int64_t wait = state.events[state.next].dueMs - elapsed;
        WaitFor(lock, wait < state.periodMs ? wait : state.periodMs);
        if (state.quitting)
            return -1;
        // Without a fresh reading the event just waited for would still look too early.
        elapsed = zjx::now_ms() - state.scanStartMs;
    } else if (state.next >= state.events.size()) {
        WaitFor(lock, state.periodMs);
        return 0;
    }
    int delivered = 0;
    sensors_event_t batch[16];
    int n = 0;
    // The lock is dropped around the callback so that it can call back into this library without
    // deadlock. The batch is a local copy, unaffected by changes to the state meanwhile.
    auto flush = [&] {
        if (n == 0)
            return;
        NdkSensorsEventCb cb = state.callback;
        lock.unlock();
        cb(batch, n);
        lock.lock();
        delivered += n;
        n = 0;
    };
    while (state.next < state.events.size() && state.events[state.next].dueMs <= elapsed
        && state.scanning && !state.quitting) {
        const Event& e = state.events[state.next++];
        // The range check comes first because a shift by a negative count or by 32 is undefined.
        // Mask 0x9 lets types 1 and 4 through; other events are consumed without delivery.
        if (e.type < 1 || e.type > 32 || (state.mask & (1u << (e.type - 1))) == 0)
            continue;
        sensors_event_t& out = batch[n++];
        std::memset(&out, 0, sizeof out);
        out.version = (int32_t)sizeof(sensors_event_t);
        out.sensor = e.type;
        out.type = e.type;
        // Milliseconds to nanoseconds, from the scenario's own stamp and not the due time, so
        // backward stamps stay visible.
        out.timestamp = e.stampMs * 1000000;
        out.data[0] = e.v[0];
        out.data[1] = e.v[1];
        out.data[2] = e.v[2];
        if (n == 16)
            flush();
    }
    // Hands over the last batch of fewer than 16.
    flush();
    return delivered;
}
