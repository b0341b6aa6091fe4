// Threads over POSIX threads. A thread object hands shakes with its starter and its stopper on
// a semaphore; the state is guarded by the object's mutex.
#include "M4OSA_Thread.h"

#include <android/log.h>
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_UInt32 kMutexTag = 130;
constexpr M4OSA_UInt32 kThreadTag = 129;
constexpr int kQueueSize = 6;

struct MutexContext {
    M4OSA_UInt32 tag;
    pthread_mutex_t mutex;
    pthread_t owner;
    bool owned;
    bool recursive;
    M4OSA_UInt32 depth; // locks held by the owner
};

struct ThreadContext {
    M4OSA_UInt32 tag;
    pthread_t thread;
    M4OSA_Char* name;
    M4OSA_UInt32 stackSize;
    M4OSA_ThreadDoIt step;
    M4OSA_Void* param;
    M4OSA_UInt32 state;
    M4OSA_Context mutex;
    M4OSA_Context sem;
    M4OSA_UInt32 level;
    // Whether the thread is inside its loop, told to waiters for its end (M4OSA_threadSyncWaitEnd)
    // under a lock of its own, so that a waiter never needs the object's mutex.
    pthread_mutex_t endLock;
    pthread_cond_t ended;
    bool live;
};

struct QueueContext {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    M4OSA_Void* ring[kQueueSize];
    M4OSA_UInt32 write;
    M4OSA_UInt32 read;
    M4OSA_UInt32 count;
    char name[40];
};

MutexContext* mutex_of(M4OSA_Context c)
{
    auto* m = static_cast<MutexContext*>(c);
    return m && m->tag == kMutexTag ? m : nullptr;
}

ThreadContext* thread_of(M4OSA_Context c)
{
    auto* t = static_cast<ThreadContext*>(c);
    return t && t->tag == kThreadTag ? t : nullptr;
}

void lock(ThreadContext* t) { (void)M4OSA_mutexLock(t->mutex, -1); }
void unlock(ThreadContext* t) { (void)M4OSA_mutexUnlock(t->mutex); }

void set_live(ThreadContext* t, bool live)
{
    pthread_mutex_lock(&t->endLock);
    t->live = live;
    if (!live)
        pthread_cond_broadcast(&t->ended);
    pthread_mutex_unlock(&t->endLock);
}

void* for_ever_do(void* arg)
{
    auto* t = static_cast<ThreadContext*>(arg);
    lock(t);
    t->state = M4OSA_kThreadRunning;
    (void)M4OSA_semaphorePost(t->sem);
    while (t->state == M4OSA_kThreadRunning) {
        unlock(t);
        M4OSA_ERR e = t->step(t->param);
        lock(t);
        if (e != M4NO_ERROR && t->state == M4OSA_kThreadRunning) {
            t->state = M4OSA_kThreadOpened;
            set_live(t, false);
            unlock(t);
            return nullptr;
        }
    }
    set_live(t, false);
    (void)M4OSA_semaphorePost(t->sem);
    unlock(t);
    return nullptr;
}

bool priority_of(M4OSA_UInt32 level, int* priority)
{
    int mn = sched_get_priority_min(SCHED_FIFO), mx = sched_get_priority_max(SCHED_FIFO);
    switch (level) {
    case 11:
        *priority = mx;
        return true;
    case 20:
        *priority = mx - (mx - mn) / 4;
        return true;
    case 30:
        *priority = mn + (mx - mn) / 2;
        return true;
    case 37:
        *priority = mn + (mx - mn) / 4;
        return true;
    case 60:
        *priority = mn;
        return true;
    default:
        return false;
    }
}

} // namespace

namespace {

M4OSA_ERR open_mutex(M4OSA_Context* context, bool recursive)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* m = static_cast<MutexContext*>(
        M4OSA_malloc(sizeof(MutexContext), 0x82, "M4OSA_mutexOpen: mutex context"));
    if (!m)
        return M4ERR_ALLOC;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int r = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (r != 0) {
        M4OSA_free(m);
        return M4ERR_CONTEXT_FAILED;
    }
    m->tag = kMutexTag;
    m->owned = false;
    m->recursive = recursive;
    m->depth = 0;
    *context = m;
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR M4OSA_mutexOpen(M4OSA_Context* context) { return open_mutex(context, false); }

M4OSA_ERR M4OSA_mutexOpenRecursive(M4OSA_Context* context) { return open_mutex(context, true); }

M4OSA_ERR M4OSA_mutexLock(M4OSA_Context context, M4OSA_Int32 timeoutMs)
{
    MutexContext* m = mutex_of(context);
    if (!m)
        return M4ERR_PARAMETER;
    if (m->owned && pthread_equal(m->owner, pthread_self())) {
        if (!m->recursive)
            return M4ERR_BAD_CONTEXT;
        m->depth++;
        return M4NO_ERROR;
    }
    if (timeoutMs == -1) {
        if (pthread_mutex_lock(&m->mutex) != 0)
            return M4ERR_BAD_CONTEXT;
    } else {
        // The time-out is counted down in steps of 10 while the lock is busy.
        M4OSA_Int32 left = timeoutMs;
        int r;
        while ((r = pthread_mutex_trylock(&m->mutex)) == EBUSY && left > 0) {
            M4OSA_Int32 step = left >= 10 ? 10 : left;
            struct timespec ts {
                0, step * 1000L
            };
            nanosleep(&ts, nullptr);
            left -= step;
        }
        if (r == EBUSY)
            return M4WAR_TIME_OUT;
        if (r != 0)
            return M4ERR_BAD_CONTEXT;
    }
    m->owner = pthread_self();
    m->owned = true;
    m->depth = 1;
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_mutexUnlock(M4OSA_Context context)
{
    MutexContext* m = mutex_of(context);
    if (!m)
        return M4ERR_PARAMETER;
    if (!m->owned || !pthread_equal(m->owner, pthread_self()))
        return M4ERR_BAD_CONTEXT;
    if (--m->depth > 0)
        return M4NO_ERROR;
    m->owned = false;
    return pthread_mutex_unlock(&m->mutex) == 0 ? M4NO_ERROR : M4ERR_BAD_CONTEXT;
}

M4OSA_ERR M4OSA_mutexClose(M4OSA_Context context)
{
    MutexContext* m = mutex_of(context);
    if (!m)
        return M4ERR_PARAMETER;
    pthread_mutex_destroy(&m->mutex);
    m->tag = 0;
    M4OSA_free(m);
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_threadSyncOpen(M4OSA_Context* context, M4OSA_ThreadDoIt step)
{
    if (!context || !step)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* t = static_cast<ThreadContext*>(
        M4OSA_malloc(sizeof(ThreadContext), 0x81, "M4OSA_threadSyncOpen: thread context"));
    if (!t)
        return M4ERR_ALLOC;
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->tag = kThreadTag;
    t->level = 30;
    t->stackSize = 65536;
    t->state = M4OSA_kThreadOpened;
    t->step = step;
    pthread_condattr_t attr;
    bool endOk = pthread_condattr_init(&attr) == 0;
    endOk = endOk && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0
        && pthread_cond_init(&t->ended, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!endOk) {
        M4OSA_free(t);
        return M4ERR_CONTEXT_FAILED;
    }
    if (pthread_mutex_init(&t->endLock, nullptr) != 0) {
        pthread_cond_destroy(&t->ended);
        M4OSA_free(t);
        return M4ERR_CONTEXT_FAILED;
    }
    M4OSA_ERR e = M4OSA_mutexOpen(&t->mutex);
    if (e == M4NO_ERROR) {
        e = M4OSA_semaphoreOpen(&t->sem, 0);
        if (e != M4NO_ERROR)
            (void)M4OSA_mutexClose(t->mutex);
    }
    if (e != M4NO_ERROR) {
        pthread_mutex_destroy(&t->endLock);
        pthread_cond_destroy(&t->ended);
        M4OSA_free(t);
        return e;
    }
    *context = t;
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_threadSyncSetOption(M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value)
{
    ThreadContext* t = thread_of(context);
    if (!t)
        return M4ERR_PARAMETER;
    lock(t);
    M4OSA_ERR e = M4NO_ERROR;
    if (t->state != M4OSA_kThreadOpened) {
        e = M4ERR_STATE;
    } else if (option == M4OSA_ThreadPriority) {
        M4OSA_UInt32 level = value ? *static_cast<M4OSA_UInt32*>(value) : 0;
        if (!value || level > 60)
            e = M4ERR_PARAMETER;
        else
            t->level = level;
    } else if (option == M4OSA_ThreadName) {
        M4OSA_free(t->name);
        t->name = nullptr;
        if (value) {
            size_t n = std::strlen(static_cast<const char*>(value));
            t->name = static_cast<M4OSA_Char*>(M4OSA_malloc(
                static_cast<M4OSA_UInt32>(n + 1), 0x81, "M4OSA_SetThreadSyncName: thread name"));
            if (t->name)
                std::memcpy(t->name, value, n + 1);
            else
                e = M4ERR_ALLOC;
        }
    } else if (option == M4OSA_ThreadStackSize) {
        if (value)
            t->stackSize = *static_cast<M4OSA_UInt32*>(value);
        else
            e = M4ERR_PARAMETER;
    } else {
        e = M4ERR_OPTION_UNKNOWN;
    }
    unlock(t);
    return e;
}

// reach-kept: the OS abstraction's service for the framework's components; none uses it
M4OSA_ERR M4OSA_threadSyncGetOption(M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value)
{
    ThreadContext* t = thread_of(context);
    if (!t || !value)
        return M4ERR_PARAMETER;
    switch (option) {
    case M4OSA_ThreadPriority:
        *static_cast<M4OSA_UInt32*>(value) = t->level;
        return M4NO_ERROR;
    case M4OSA_ThreadName:
        *static_cast<M4OSA_Char**>(value) = t->name;
        return M4NO_ERROR;
    case M4OSA_ThreadStackSize:
        *static_cast<M4OSA_UInt32*>(value) = t->stackSize;
        return M4NO_ERROR;
    default:
        return M4ERR_OPTION_UNKNOWN;
    }
}

M4OSA_ERR M4OSA_threadSyncStart(M4OSA_Context context, M4OSA_Void* param)
{
    ThreadContext* t = thread_of(context);
    if (!t)
        return M4ERR_PARAMETER;
    lock(t);
    if (t->state != M4OSA_kThreadOpened) {
        unlock(t);
        return M4ERR_STATE;
    }
    t->state = M4OSA_kThreadStarting;
    t->param = param;
    int priority = 0;
    if (!priority_of(t->level, &priority)) {
        t->state = M4OSA_kThreadOpened;
        unlock(t);
        return M4ERR_PARAMETER;
    }
    pthread_attr_t attr;
    bool ok = pthread_attr_init(&attr) == 0;
    if (ok) {
        ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0
            && pthread_attr_setstacksize(
                   &attr, t->stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : t->stackSize)
                == 0
            && pthread_attr_setschedpolicy(&attr, SCHED_OTHER) == 0;
        // A normal thread may not take a real-time priority on Linux: the thread then starts at
        // the normal priority rather than not at all.
        struct sched_param sp { };
        sp.sched_priority = priority;
        if (ok && pthread_attr_setschedparam(&attr, &sp) != 0)
            __android_log_print(ANDROID_LOG_DEBUG, "BrightaneNative",
                "M4OSA_threadSyncStart: priority %d not available, normal priority used", priority);
        if (ok)
            set_live(t, true);
        ok = ok && pthread_create(&t->thread, &attr, for_ever_do, t) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!ok) {
        set_live(t, false);
        t->state = M4OSA_kThreadOpened;
        unlock(t);
        return M4ERR_THREAD_NOT_STARTED;
    }
    unlock(t);
    if (M4OSA_semaphoreWait(t->sem, -1) != M4NO_ERROR)
        return M4ERR_THREAD_NOT_STARTED;
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_threadSyncStop(M4OSA_Context context)
{
    ThreadContext* t = thread_of(context);
    if (!t)
        return M4ERR_PARAMETER;
    lock(t);
    if (t->state != M4OSA_kThreadRunning) {
        unlock(t);
        return M4ERR_STATE;
    }
    t->state = M4OSA_kThreadStopping;
    unlock(t);
    (void)M4OSA_semaphoreWait(t->sem, -1);
    lock(t);
    t->state = M4OSA_kThreadOpened;
    unlock(t);
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_threadSyncClose(M4OSA_Context context)
{
    ThreadContext* t = thread_of(context);
    if (!t)
        return M4ERR_PARAMETER;
    // Taking the lock once makes sure a thread whose step ended it has let go of the context.
    lock(t);
    bool opened = t->state == M4OSA_kThreadOpened;
    if (opened)
        t->state = M4OSA_kThreadClosed;
    unlock(t);
    if (!opened)
        return M4ERR_STATE;
    M4OSA_ERR e1 = M4OSA_mutexClose(t->mutex);
    M4OSA_ERR e2 = M4OSA_semaphoreClose(t->sem);
    pthread_mutex_destroy(&t->endLock);
    pthread_cond_destroy(&t->ended);
    M4OSA_free(t->name);
    t->tag = 0;
    M4OSA_free(t);
    return e1 != M4NO_ERROR ? e1 : e2;
}

M4OSA_ERR M4OSA_threadSyncWaitEnd(M4OSA_Context context, M4OSA_Int32 timeoutMs)
{
    ThreadContext* t = thread_of(context);
    if (!t)
        return M4ERR_PARAMETER;
    struct timespec deadline { };
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long ms = timeoutMs < 0 ? 0 : timeoutMs;
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&t->endLock);
    int r = 0;
    while (t->live && r != ETIMEDOUT) {
        if (timeoutMs == M4OSA_WAIT_FOREVER)
            r = pthread_cond_wait(&t->ended, &t->endLock);
        else
            r = pthread_cond_timedwait(&t->ended, &t->endLock, &deadline);
    }
    const bool live = t->live;
    pthread_mutex_unlock(&t->endLock);
    return live ? M4WAR_TIME_OUT : M4NO_ERROR;
}

M4OSA_ERR M4OSA_threadSyncGetState(M4OSA_Context context, M4OSA_UInt32* state)
{
    ThreadContext* t = thread_of(context);
    if (!t || !state)
        return M4ERR_PARAMETER;
    *state = t->state;
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_threadSleep(M4OSA_UInt32 ms)
{
    struct timespec ts {
        static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L
    };
    nanosleep(&ts, nullptr);
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_CreateQueue(M4OSA_Context* queue, const M4OSA_Char* name)
{
    if (!queue)
        return M4ERR_PARAMETER;
    *queue = nullptr;
    auto* q = static_cast<QueueContext*>(
        M4OSA_malloc(sizeof(QueueContext), 0x81, "M4OSA_threadMessageQueue Context"));
    if (!q)
        return M4ERR_CONTEXT_FAILED;
    std::memset(static_cast<void*>(q), 0, sizeof *q);
    if (pthread_cond_init(&q->cond, nullptr) != 0) {
        M4OSA_free(q);
        return M4ERR_CONTEXT_FAILED;
    }
    if (pthread_mutex_init(&q->mutex, nullptr) != 0) {
        pthread_cond_destroy(&q->cond);
        M4OSA_free(q);
        return M4ERR_CONTEXT_FAILED;
    }
    if (name) {
        std::strncpy(q->name, name, sizeof q->name - 1);
        q->name[sizeof q->name - 1] = '\0';
    }
    *queue = q;
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_SendMessagetoQueue(M4OSA_Context queue, M4OSA_Void* message)
{
    auto* q = static_cast<QueueContext*>(queue);
    if (!q)
        return M4ERR_PARAMETER;
    pthread_mutex_lock(&q->mutex);
    if (q->count == kQueueSize) {
        pthread_mutex_unlock(&q->mutex);
        return M4ERR_ALLOC;
    }
    q->ring[q->write] = message;
    q->write = (q->write + 1) % kQueueSize;
    ++q->count;
    pthread_cond_signal(&q->cond);
    pthread_mutex_unlock(&q->mutex);
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_RcvMessagefromQueue(M4OSA_Context queue, M4OSA_Void** message)
{
    auto* q = static_cast<QueueContext*>(queue);
    if (!q || !message)
        return M4ERR_PARAMETER;
    pthread_mutex_lock(&q->mutex);
    while (q->count == 0)
        pthread_cond_wait(&q->cond, &q->mutex);
    *message = q->ring[q->read];
    q->read = (q->read + 1) % kQueueSize;
    --q->count;
    pthread_mutex_unlock(&q->mutex);
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_TakeMessagefromQueue(M4OSA_Context queue, M4OSA_Void** message)
{
    auto* q = static_cast<QueueContext*>(queue);
    if (!q || !message)
        return M4ERR_PARAMETER;
    pthread_mutex_lock(&q->mutex);
    M4OSA_ERR e = M4WAR_TIME_OUT;
    *message = nullptr;
    if (q->count > 0) {
        *message = q->ring[q->read];
        q->read = (q->read + 1) % kQueueSize;
        --q->count;
        e = M4NO_ERROR;
    }
    pthread_mutex_unlock(&q->mutex);
    return e;
}

M4OSA_ERR M4OSA_DestroyQueue(M4OSA_Context queue)
{
    auto* q = static_cast<QueueContext*>(queue);
    if (!q)
        return M4ERR_PARAMETER;
    pthread_mutex_destroy(&q->mutex);
    pthread_cond_destroy(&q->cond);
    M4OSA_free(q);
    return M4NO_ERROR;
}
