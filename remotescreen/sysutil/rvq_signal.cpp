// The one-shot signal between threads and real-time thread creation. A trigger sets the flag
// once; each wait consumes it, so every trigger releases exactly one wait.
#include "rvq_sysutil.h"

#include "zjx/base/clock.h"

#include <ctime>

extern "C" {

void rvq_thread_create_priority(
    pthread_t* thread, int priority, rvq_thread_fn function, void* argument)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_RR);
    sched_param parameter{};
    parameter.sched_priority = priority;
    pthread_attr_setschedparam(&attributes, &parameter);
    if (pthread_create(thread, &attributes, function, argument) != 0) {
        // Without the right to real-time scheduling the thread still runs, at normal priority.
        pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
        pthread_create(thread, &attributes, function, argument);
    }
    pthread_attr_destroy(&attributes);
}

int rvq_signal_create(rvq_signal* signal)
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&signal->cond, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_mutex_init(&signal->mutex, nullptr);
    signal->triggered = 0;
    return 1;
}

void rvq_signal_trig(rvq_signal* signal)
{
    pthread_mutex_lock(&signal->mutex);
    if (signal->triggered == 0) {
        signal->triggered = 1;
        pthread_cond_signal(&signal->cond);
    }
    pthread_mutex_unlock(&signal->mutex);
}

void rvq_signal_wait(rvq_signal* signal)
{
    pthread_mutex_lock(&signal->mutex);
    while (signal->triggered == 0) {
        pthread_cond_wait(&signal->cond, &signal->mutex);
    }
    signal->triggered = 0;
    pthread_mutex_unlock(&signal->mutex);
}

void rvq_signal_timewait(rvq_signal* signal, uint32_t milliseconds)
{
    int64_t wait_ms = zjx::real_wait_ms(milliseconds);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(wait_ms / 1000);
    deadline.tv_nsec += static_cast<long>((wait_ms % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&signal->mutex);
    while (signal->triggered == 0) {
        if (pthread_cond_timedwait(&signal->cond, &signal->mutex, &deadline) != 0) {
            break;
        }
    }
    signal->triggered = 0;
    pthread_mutex_unlock(&signal->mutex);
}

void rvq_signal_terminate(rvq_signal* signal)
{
    pthread_mutex_destroy(&signal->mutex);
    pthread_cond_destroy(&signal->cond);
}

} // extern "C"
