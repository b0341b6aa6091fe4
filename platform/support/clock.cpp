// Protocol time: the steady clock, optionally run faster for tests (in the process itself, or
// from ZJX_TIME_SCALE for a program a test starts). The scale is anchored at the moment it
// changes, so protocol time never goes backwards.
#include "zjx/base/clock.h"

#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

namespace zjx {
namespace {

// The anchor of protocol time: the real and protocol moments at its last change, the scale and
// whether time is stepped. Readers take it without a lock (every chip message of a daemon reads
// the clock several times): the changes, rare and only from tests, are serialised by a mutex
// and published through a sequence count a reader checks before and after its copy, so a copy
// is never mixed from two anchors.
struct Anchor {
    std::atomic<Clock::rep> real{0};
    std::atomic<Clock::rep> protocol{0};
    std::atomic<unsigned> scale{1};
    std::atomic<bool> stepped{false};  // protocol time stands still but for advance_time()
    std::atomic<uint32_t> sequence{0}; // odd while a change is being written
};

struct AnchorCopy {
    Clock::time_point real;
    Clock::time_point protocol;
    unsigned scale;
    bool stepped;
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

struct AnchorStart : Anchor {
    AnchorStart()
    {
        real.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        protocol.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        scale.store(scale_from_environment(), std::memory_order_relaxed);
    }
};

Anchor& anchor()
{
    static AnchorStart value;
    return value;
}

// A consistent copy of the anchor and the real time read inside the same window: a change
// that began before the real time was read makes the copy be taken again. The writer reads its
// real time only after its change is marked (a full fence between), so a reading made with the
// old anchor is never later than the moment the new anchor starts from, and protocol time read
// from any thread never goes back across a change.
AnchorCopy read_anchor(Clock::time_point* real)
{
    const Anchor& a = anchor();
    for (;;) {
        const uint32_t before = a.sequence.load(std::memory_order_acquire);
        if ((before & 1u) == 0) {
            const AnchorCopy copy{
                Clock::time_point(Clock::duration(a.real.load(std::memory_order_relaxed))),
                Clock::time_point(Clock::duration(a.protocol.load(std::memory_order_relaxed))),
                a.scale.load(std::memory_order_relaxed), a.stepped.load(std::memory_order_relaxed)};
            if (real != nullptr) {
                *real = Clock::now();
                std::atomic_thread_fence(std::memory_order_seq_cst);
            } else {
                std::atomic_thread_fence(std::memory_order_acquire);
            }
            if (a.sequence.load(std::memory_order_relaxed) == before) {
                return copy;
            }
        }
    }
}

// Called with the mutex held: marks the change, reads the real time the new anchor starts
// from, lets `change` fill in the new anchor and publishes it as one change.
template <typename Change> void change_anchor(Change change)
{
    Anchor& a = anchor();
    const uint32_t sequence = a.sequence.load(std::memory_order_relaxed);
    AnchorCopy next{Clock::time_point(Clock::duration(a.real.load(std::memory_order_relaxed))),
        Clock::time_point(Clock::duration(a.protocol.load(std::memory_order_relaxed))),
        a.scale.load(std::memory_order_relaxed), a.stepped.load(std::memory_order_relaxed)};
    a.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!change(next, Clock::now())) {
        a.sequence.store(sequence + 2, std::memory_order_release);
        return;
    }
    a.real.store(next.real.time_since_epoch().count(), std::memory_order_relaxed);
    a.protocol.store(next.protocol.time_since_epoch().count(), std::memory_order_relaxed);
    a.scale.store(next.scale, std::memory_order_relaxed);
    a.stepped.store(next.stepped, std::memory_order_relaxed);
    a.sequence.store(sequence + 2, std::memory_order_release);
}

Clock::time_point protocol_at(const AnchorCopy& a, Clock::time_point real)
{
    if (a.stepped) {
        return a.protocol;
    }
    return a.protocol + (real - a.real) * a.scale;
}

} // namespace

Clock::time_point now()
{
    Clock::time_point real;
    const AnchorCopy a = read_anchor(&real);
    return protocol_at(a, real);
}

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

unsigned time_scale() { return read_anchor(nullptr).scale; }

void set_time_scale(unsigned factor)
{
    if (factor == 0) {
        factor = 1;
    }
    std::lock_guard<std::mutex> lock(anchor_mutex());
    change_anchor([factor](AnchorCopy& a, Clock::time_point real) {
        a.protocol = protocol_at(a, real);
        a.real = real;
        a.scale = factor;
        return true;
    });
}

bool time_stepped() { return read_anchor(nullptr).stepped; }

void set_time_stepped(bool stepped)
{
    std::lock_guard<std::mutex> lock(anchor_mutex());
    change_anchor([stepped](AnchorCopy& a, Clock::time_point real) {
        a.protocol = protocol_at(a, real);
        a.real = real;
        a.stepped = stepped;
        return true;
    });
}

void advance_time(std::chrono::milliseconds d)
{
    if (d.count() <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(anchor_mutex());
    change_anchor([d](AnchorCopy& a, Clock::time_point) {
        if (!a.stepped) {
            return false;
        }
        a.protocol += d;
        return true;
    });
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
