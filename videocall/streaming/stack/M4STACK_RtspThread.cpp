// The RTSP session's lock and synchro semaphore over the OS layer: a recursive mutex locked
// without time-out, and a counting semaphore on which a caller waits for a synchronous answer
// up to the record's time-out while the reception thread posts it.
#include "M4RTSP_Session.h"

#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"

namespace {

// Both callbacks below receive one opaque pointer, so the time-out travels with the semaphore it
// applies to.
struct Synchro {
    M4OSA_Int32 timeoutMs;
    M4OSA_Context semaphore;
};

M4OSA_ERR mutex_lock(M4OSA_Context mutex) { return M4OSA_mutexLock(mutex, M4OSA_WAIT_FOREVER); }

M4OSA_ERR mutex_unlock(M4OSA_Context mutex) { return M4OSA_mutexUnlock(mutex); }

// Reads timeoutMs when the wait begins: a value stored later by M4STACK_threadRtspSetTimeout
// applies from the next wait on.
M4OSA_ERR synchro_wait(M4OSA_Context synchro)
{
    auto* s = static_cast<Synchro*>(synchro);
    return M4OSA_semaphoreWait(s->semaphore, s->timeoutMs);
}

M4OSA_ERR synchro_send(M4OSA_Context synchro)
{
    return M4OSA_semaphorePost(static_cast<Synchro*>(synchro)->semaphore);
}

} // namespace

// Clears the record first and fills it once both OS objects exist, so a failure past the null
// check leaves an empty record, which the close function accepts.
M4OSA_ERR M4STACK_threadRtspThreadFunctionsOpen(
    M4STACK_RtspThreadFunctions* f, M4OSA_Int32 waitTimeoutMs)
{
    if (f == nullptr) {
        return M4ERR_PARAMETER;
    }
    *f = M4STACK_RtspThreadFunctions{};
    auto* synchro = static_cast<Synchro*>(M4OSA_malloc(sizeof(Synchro), 0xE1,
        reinterpret_cast<const M4OSA_Char*>(
            "M4STACK_threadRtspThreadFunctionsOpen: RTSP synchro context")));
    if (synchro == nullptr) {
        return M4ERR_ALLOC;
    }
    synchro->timeoutMs = waitTimeoutMs;
    synchro->semaphore = nullptr;
    M4OSA_Context mutex = nullptr;
    // The count starts at 0, so a wait blocks until the first post; a post that comes before its
    // wait is kept in the count and not lost.
    if (M4OSA_semaphoreOpen(&synchro->semaphore, 0) != M4NO_ERROR) {
        M4OSA_free(synchro);
        return M4ERR_CONTEXT_FAILED;
    }
    if (M4OSA_mutexOpenRecursive(&mutex) != M4NO_ERROR) {
        (void)M4OSA_semaphoreClose(synchro->semaphore);
        M4OSA_free(synchro);
        return M4ERR_CONTEXT_FAILED;
    }
    *f = M4STACK_RtspThreadFunctions{
        synchro, mutex, mutex_lock, mutex_unlock, synchro_wait, synchro_send};
    return M4NO_ERROR;
}

// Accepts an empty or already closed record, because each handle is tested and the record is
// cleared at the end. No thread may still be in a lock or a wait when this is called, since the
// objects under it are freed.
M4OSA_ERR M4STACK_threadRtspThreadFunctionsClose(M4STACK_RtspThreadFunctions* f)
{
    if (f == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (f->mutex != nullptr) {
        (void)M4OSA_mutexClose(f->mutex);
    }
    auto* synchro = static_cast<Synchro*>(f->synchro);
    if (synchro != nullptr) {
        (void)M4OSA_semaphoreClose(synchro->semaphore);
        M4OSA_free(synchro);
    }
    *f = M4STACK_RtspThreadFunctions{};
    return M4NO_ERROR;
}

M4OSA_ERR M4STACK_threadRtspSetTimeout(M4STACK_RtspThreadFunctions* f, M4OSA_Int32 ms)
{
    if (f == nullptr || f->synchro == nullptr) {
        return M4ERR_PARAMETER;
    }
    static_cast<Synchro*>(f->synchro)->timeoutMs = ms;
    return M4NO_ERROR;
}

M4OSA_ERR M4STACK_threadRtspGetTimeout(M4STACK_RtspThreadFunctions* f, M4OSA_Int32* ms)
{
    if (f == nullptr || f->synchro == nullptr || ms == nullptr) {
        return M4ERR_PARAMETER;
    }
    *ms = static_cast<Synchro*>(f->synchro)->timeoutMs;
    return M4NO_ERROR;
}
