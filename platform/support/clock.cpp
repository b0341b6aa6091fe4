// Protocol time: the steady clock, optionally run faster for tests (in the process itself, or
// from ZJX_TIME_SCALE for a program a test starts). The scale is anchored at the moment it
// changes, so protocol time never goes backwards.
#include "zjx/base/clock.h"

#include <errno.h>
#include <stdlib.h>

#include <mutex>

namespace zjx {
namespace {

struct Anchor {
    Clock::time_point real;
    Clock::time_point protocol;
    unsigned scale = 1;
    bool stepped = false; // protocol time stands still but for advance_time()
};

std::mutex& anchor_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// The scale a test hands a program it starts (ZJX_TIME_SCALE, a whole number from 1 to
// 1000000); anything else leaves protocol time at real speed.
unsigned scale_from_environment()
{
    const char* text = getenv("ZJX_TIME_SCALE");
    if (!text || !*text) {
        return 1;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > 1000000) {
        return 1;
    }
    return static_cast<unsigned>(value);
}

Anchor& anchor()
{
    static Anchor value{Clock::now(), Clock::now(), scale_from_environment()};
    return value;
}

Clock::time_point protocol_at(const Anchor& a, Clock::time_point real)
{
    if (a.stepped) {
        return a.protocol;
    }
    return a.protocol + (real - a.real) * a.scale;
}

} // namespace

Clock::time_point now()
{
    std::lock_guard<std::mutex> lock(anchor_mutex());
    const Anchor& a = anchor();
    return protocol_at(a, Clock::now());
}

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

unsigned time_scale()
{
    std::lock_guard<std::mutex> lock(anchor_mutex());
    return anchor().scale;
}

void set_time_scale(unsigned factor)
{
    if (factor == 0) {
        factor = 1;
    }
    std::lock_guard<std::mutex> lock(anchor_mutex());
    Anchor& a = anchor();
    const Clock::time_point real = Clock::now();
    a.protocol = protocol_at(a, real);
    a.real = real;
    a.scale = factor;
}

bool time_stepped()
{
    std::lock_guard<std::mutex> lock(anchor_mutex());
    return anchor().stepped;
}

void set_time_stepped(bool stepped)
{
    std::lock_guard<std::mutex> lock(anchor_mutex());
    Anchor& a = anchor();
    const Clock::time_point real = Clock::now();
    a.protocol = protocol_at(a, real);
    a.real = real;
    a.stepped = stepped;
}

void advance_time(std::chrono::milliseconds d)
{
    if (d.count() <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(anchor_mutex());
    Anchor& a = anchor();
    if (a.stepped) {
        a.protocol += d;
    }
}

std::chrono::milliseconds real_wait(std::chrono::milliseconds d)
{
    if (d.count() <= 0) {
        return d;
    }
    // Rounded up: a wait cut short of the duration (1497 ms at 50 times is 29.94 ms) would let
    // a caller that waits for a deadline and then checks it find it not yet due after every
    // wait, and wait again for ever.
    const unsigned scale = time_scale();
    std::chrono::milliseconds real = d / scale;
    if (real * scale < d) {
        ++real;
    }
    return real;
}

int real_wait_ms(int64_t ms)
{
    if (ms < 0) {
        return -1;
    }
    const int64_t real = real_wait(std::chrono::milliseconds(ms)).count();
    return real > 0x7fffffff ? 0x7fffffff : static_cast<int>(real);
}

} // namespace zjx
