// Semaphores over POSIX unnamed semaphores; timed waits run to a real-time clock deadline.
#include "M4OSA_Semaphore.h"

#include <android/log.h>
#include <semaphore.h>

#include <cerrno>
#include <ctime>

#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_UInt32 kSemaphoreTag = 131;

struct SemaphoreContext {
    M4OSA_UInt32 tag;
    sem_t sem;
};

SemaphoreContext* checked(M4OSA_Context context)
{
    auto* s = static_cast<SemaphoreContext*>(context);
    return s && s->tag == kSemaphoreTag ? s : nullptr;
}

} // namespace

M4OSA_ERR M4OSA_semaphoreOpen(M4OSA_Context* context, M4OSA_UInt32 initialCount)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* s = static_cast<SemaphoreContext*>(
        M4OSA_malloc(sizeof(SemaphoreContext), 0x83, "M4OSA_semaphoreOpen: semaphore context"));
    if (!s)
        return M4ERR_ALLOC;
    s->tag = kSemaphoreTag;
    if (sem_init(&s->sem, 0, initialCount) != 0) {
        M4OSA_free(s);
        return M4ERR_CONTEXT_FAILED;
    }
    *context = s;
    return M4NO_ERROR;
}

M4OSA_ERR M4OSA_semaphorePost(M4OSA_Context context)
{
    SemaphoreContext* s = checked(context);
    if (!s)
        return M4ERR_PARAMETER;
    return sem_post(&s->sem) == 0 ? M4NO_ERROR : M4ERR_BAD_CONTEXT;
}

M4OSA_ERR M4OSA_semaphoreWait(M4OSA_Context context, M4OSA_Int32 timeoutMs)
{
    SemaphoreContext* s = checked(context);
    if (!s)
        return M4ERR_PARAMETER;
    if (timeoutMs == M4OSA_WAIT_FOREVER) {
        int r;
        while ((r = sem_wait(&s->sem)) != 0 && errno == EINTR) { }
        if (r != 0) {
            __android_log_print(ANDROID_LOG_ERROR, "BrightaneNative", "M4OSA_semaphoreWait fail#1");
            return M4ERR_BAD_CONTEXT;
        }
        return M4NO_ERROR;
    }
    struct timespec deadline { };
    clock_gettime(CLOCK_REALTIME, &deadline);
    long long ms = timeoutMs < 0 ? 0 : timeoutMs;
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int r;
    while ((r = sem_timedwait(&s->sem, &deadline)) != 0 && errno == EINTR) { }
    if (r == 0)
        return M4NO_ERROR;
    int err = errno;
    if (err == ETIMEDOUT) {
        __android_log_print(ANDROID_LOG_DEBUG, "BrightaneNative",
            "M4OSA_semaphoreWait timeout#2, result = %d, errno = %d", r, err);
        return M4WAR_TIME_OUT;
    }
    __android_log_print(ANDROID_LOG_ERROR, "BrightaneNative",
        "M4OSA_semaphoreWait fail#2, result = %d, errno = %d", r, err);
    return M4ERR_BAD_CONTEXT;
}

M4OSA_ERR M4OSA_semaphoreClose(M4OSA_Context context)
{
    SemaphoreContext* s = checked(context);
    if (!s)
        return M4ERR_PARAMETER;
    sem_destroy(&s->sem);
    s->tag = 0;
    M4OSA_free(s);
    return M4NO_ERROR;
}
