// Timers over POSIX timers notified by thread. A notification finds its timer by a key in a
// registry, under the registry's lock; destruction takes the timer out of the registry first
// and then waits for callbacks still running, so the context never goes away under one, not
// even under a notification thread that was already on its way. The registry itself is never
// destroyed: a process that exits without destroying its timers (a program ending on an uncaught
// exception) still has notification threads firing while its static objects are torn down.
#include "M4OSA_Timer.h"

#include <android/log.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "M4OSA_Memory.h"

#define TIMER_TRACE(...) __android_log_print(ANDROID_LOG_DEBUG, "BrightaneNative", __VA_ARGS__)

namespace {

struct TimerContext {
    int key;
    timer_t id;
    M4OSA_Char* name;
    M4OSA_TimerCallback callback;
    M4OSA_Void* data;
    std::atomic<int> running;
    std::atomic<bool> dead;
};

struct TimerRegistry {
    std::mutex lock;
    std::map<int, TimerContext*> timers;
    int nextKey = 1;
};

TimerRegistry& registry()
{
    static TimerRegistry* r = new TimerRegistry;
    return *r;
}

void M4OSA_TimerCallBackFn(union sigval value)
{
    TimerContext* t = nullptr;
    {
        TimerRegistry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.timers.find(value.sival_int);
        if (it == r.timers.end())
            return;
        t = it->second;
        ++t->running;
    }
    if (!t->dead && t->callback)
        t->callback(t->data);
    --t->running;
}

M4OSA_ERR arm(TimerContext* t, M4OSA_UInt32 ms)
{
    struct itimerspec spec { };
    spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    spec.it_interval = spec.it_value;
    if (timer_settime(t->id, 0, &spec, nullptr) != 0) {
        TIMER_TRACE("OSAL: timer_create failed with err = 0x%x", static_cast<unsigned>(errno));
        return M4ERR_ALLOC;
    }
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR M4OSA_createTimer(
    M4OSA_Context* timer, const M4OSA_Char* name, M4OSA_TimerCallback callback, M4OSA_Void* data)
{
    TIMER_TRACE("Inside M4OSA_createTimer ");
    if (!timer)
        return M4ERR_PARAMETER;
    *timer = nullptr;
    auto* t = static_cast<TimerContext*>(M4OSA_malloc(sizeof(TimerContext), 0x149, "TimerContext"));
    M4OSA_Char* buf = static_cast<M4OSA_Char*>(M4OSA_malloc(25, 0x149, "TimerName"));
    if (!t || !buf) {
        TIMER_TRACE("M4OSA_createTimer() Can not allocate for the timer context ");
        M4OSA_free(t);
        M4OSA_free(buf);
        return M4ERR_ALLOC;
    }
    new (t) TimerContext{};
    std::strncpy(buf, name ? name : "DHV_TIMER", 24);
    buf[24] = '\0';
    t->name = buf;
    t->callback = callback;
    t->data = data;
    {
        TimerRegistry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        t->key = r.nextKey++;
        if (r.nextKey <= 0)
            r.nextKey = 1;
        r.timers[t->key] = t;
    }
    struct sigevent ev { };
    ev.sigev_notify = SIGEV_THREAD;
    ev.sigev_value.sival_int = t->key;
    ev.sigev_notify_function = M4OSA_TimerCallBackFn;
    if (timer_create(CLOCK_REALTIME, &ev, &t->id) != 0) {
        TIMER_TRACE("OSAL: timer_create failed with err = 0x%x", static_cast<unsigned>(errno));
        {
            std::lock_guard<std::mutex> g(registry().lock);
            registry().timers.erase(t->key);
        }
        M4OSA_free(buf);
        t->~TimerContext();
        M4OSA_free(t);
        return M4ERR_ALLOC;
    }
    *timer = t;
    TIMER_TRACE("<--- M4OSA_createTimer ");
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_startTimer(M4OSA_Context timer, M4OSA_UInt32 periodMs)
{
    if (!timer)
        return M4ERR_PARAMETER;
    // The period is armed as nanoseconds within one second, which the platform refuses for a
    // second or more: such a period is refused without arming.
    if (periodMs >= 1000) {
        TIMER_TRACE("OSAL: timer_create failed with err = 0x%x", static_cast<unsigned>(EINVAL));
        return M4ERR_ALLOC;
    }
    return arm(static_cast<TimerContext*>(timer), periodMs);
}

M4OSA_ERR M4OSA_stopTimer(M4OSA_Context timer)
{
    if (!timer)
        return M4ERR_PARAMETER;
    return arm(static_cast<TimerContext*>(timer), 0);
}

M4OSA_ERR M4OSA_destroyTimer(M4OSA_Context timer)
{
    auto* t = static_cast<TimerContext*>(timer);
    if (!t)
        return M4ERR_PARAMETER;
    t->dead = true;
    {
        std::lock_guard<std::mutex> g(registry().lock);
        registry().timers.erase(t->key);
    }
    timer_delete(t->id);
    while (t->running > 0)
        std::this_thread::yield();
    M4OSA_free(t->name);
    t->~TimerContext();
    M4OSA_free(t);
    return M4NO_ERROR;
}
