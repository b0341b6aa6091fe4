// Threads with the framework's fixed 2 MB stack; the FIFO variant is for the lens-control
// thread. Destroy asks the thread to stop through its stop routine and joins it.
#include "osal_thread.h"

#include <cstring>
#include <sched.h>

#include "zqt_dbg.h"

// Not registered with the debug control: the thread layer keeps its own level.
static uint32_t osal_thread_level = 0x7;

// Returns 0 with the thread created, or -1 with nothing left to release. The attributes are then
// already destroyed or were never set up, so osal_thread_destroy belongs only after a create that
// returned 0.
int osal_thread_create(
    osal_thread* thread, void* argument, osal_thread_routine routine, osal_thread_stop stop)
{
    if (!thread || !routine) {
        ZQT_FUNC(osal_thread_level, "%4d:%s: IPC : Exit: child or threadProc are NULL\n");
        return -1;
    }
    // Filled in before pthread_create, because the new thread can run before that call returns.
    thread->argument = argument;
    thread->routine = routine;
    thread->stop = stop;
    pthread_attr_init(&thread->attributes);
    pthread_attr_setstacksize(&thread->attributes, OSAL_THREAD_STACK_SIZE);
    if (pthread_create(&thread->id, &thread->attributes, routine, argument) != 0) {
        pthread_attr_destroy(&thread->attributes);
        ZQT_ERR(osal_thread_level, "%4d:%s: IPC : Create thread\n");
        return -1;
    }
    // Gives the new thread a chance to run; it does not guarantee that the routine has started
    // when the caller goes on.
    sched_yield();
    return 0;
}

int osal_thread_create_fifo(
    osal_thread* thread, void* argument, osal_thread_routine routine, osal_thread_stop stop)
{
    if (!thread || !routine)
        return -1;
    thread->argument = argument;
    thread->routine = routine;
    thread->stop = stop;
    pthread_attr_init(&thread->attributes);
    pthread_attr_setstacksize(&thread->attributes, OSAL_THREAD_STACK_SIZE);
    // Without explicit scheduling the thread would inherit its creator's policy, and the
    // SCHED_FIFO set below would be ignored.
    pthread_attr_setinheritsched(&thread->attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&thread->attributes, SCHED_FIFO);
    // The system can refuse a real-time policy to an unprivileged process; that ends as a failed
    // create, with no retry under the normal policy.
    if (pthread_create(&thread->id, &thread->attributes, routine, argument) != 0) {
        pthread_attr_destroy(&thread->attributes);
        ZQT_ERR(osal_thread_level, "%4d:%s: IPC : Create thread\n");
        return -1;
    }
    return 0;
}

int osal_thread_destroy(osal_thread* thread)
{
    if (!thread)
        return -1;
    if (thread->stop) {
        ZQT_LOG(osal_thread_level, ZQT_DBG_MSG, ZQT_PRIO_DEBUG, "%4d:%s: IPC : Stopping thread\n");
        // Gets the same argument as the thread routine and has to make that routine return, since
        // the join below has no time-out.
        thread->stop(thread->argument);
    } else {
        ZQT_LOG(osal_thread_level, ZQT_DBG_MSG, ZQT_PRIO_DEBUG, "%4d:%s: IPC : Canceling thread\n");
    }
    ZQT_LOG(osal_thread_level, ZQT_DBG_MSG, ZQT_PRIO_DEBUG, "%4d:%s: IPC : Joining thread\n");
    int result = 0;
    if (pthread_join(thread->id, nullptr) != 0) {
        ZQT_ERR(osal_thread_level, "%4d:%s: IPC : Error while join reader\n");
        result = -1;
    }
    pthread_attr_destroy(&thread->attributes);
    return result;
}
