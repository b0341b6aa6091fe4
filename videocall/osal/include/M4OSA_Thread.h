// Mutexes, thread objects that run a step function, message queues of the worker threads and
// sleeping, in the OS abstraction (component 0x81 for threads and queues, 0x82 for mutexes).
#ifndef M4OSA_THREAD_H
#define M4OSA_THREAD_H

#include "M4OSA_Semaphore.h"
#include "M4OSA_Types.h"

#define M4ERR_THREAD_NOT_STARTED ((M4OSA_ERR)0x80810001)
#define M4ERR_OPTION_UNKNOWN ((M4OSA_ERR)0x8000000A)

// Thread states.
#define M4OSA_kThreadOpened 0x100
#define M4OSA_kThreadStarting 0x200
#define M4OSA_kThreadRunning 0x300
#define M4OSA_kThreadStopping 0x400
#define M4OSA_kThreadClosed 0x500

// Thread options.
#define M4OSA_ThreadPriority 0xC0810003
#define M4OSA_ThreadName 0xC0810004
#define M4OSA_ThreadStackSize 0xC0810005

[[nodiscard]] M4OSA_ERR M4OSA_mutexOpen(M4OSA_Context* context);
// A second lock by the owner is refused (M4ERR_BAD_CONTEXT); -1 waits for ever, otherwise
// M4WAR_TIME_OUT after timeoutMs.
// A mutex its owner may lock again: each lock is undone by one unlock, and the last unlock
// releases it. The other operations are those of the mutex above.
[[nodiscard]] M4OSA_ERR M4OSA_mutexOpenRecursive(M4OSA_Context* context);
[[nodiscard]] M4OSA_ERR M4OSA_mutexLock(M4OSA_Context context, M4OSA_Int32 timeoutMs);
[[nodiscard]] M4OSA_ERR M4OSA_mutexUnlock(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4OSA_mutexClose(M4OSA_Context context);

typedef M4OSA_ERR (*M4OSA_ThreadDoIt)(M4OSA_Void* param);
[[nodiscard]] M4OSA_ERR M4OSA_threadSyncOpen(M4OSA_Context* context, M4OSA_ThreadDoIt step);
[[nodiscard]] M4OSA_ERR M4OSA_threadSyncSetOption(
    M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4OSA_threadSyncGetOption(
    M4OSA_Context context, M4OSA_UInt32 option, M4OSA_Void* value);
// Starts the thread and returns once it runs. The step is called again and again while it
// returns 0; a non-zero result ends the thread.
[[nodiscard]] M4OSA_ERR M4OSA_threadSyncStart(M4OSA_Context context, M4OSA_Void* param);
// Returns once the step function has returned.
[[nodiscard]] M4OSA_ERR M4OSA_threadSyncStop(M4OSA_Context context);
[[nodiscard]] M4OSA_ERR M4OSA_threadSyncClose(M4OSA_Context context);
// Waits for the thread to have left its step for good (at once for one that is not running),
// -1 without limit: M4NO_ERROR once it has, M4WAR_TIME_OUT while it still runs after timeoutMs.
// It changes nothing: a thread still running afterwards is neither stopped nor closed.
[[nodiscard]] M4OSA_ERR M4OSA_threadSyncWaitEnd(M4OSA_Context context, M4OSA_Int32 timeoutMs);
[[nodiscard]] M4OSA_ERR M4OSA_threadSyncGetState(M4OSA_Context context, M4OSA_UInt32* state);
[[nodiscard]] M4OSA_ERR M4OSA_threadSleep(M4OSA_UInt32 ms);

// Worker thread message queues: 6 opaque message pointers, never copied or freed.
[[nodiscard]] M4OSA_ERR M4OSA_CreateQueue(M4OSA_Context* queue, const M4OSA_Char* name);
// M4ERR_ALLOC when 6 messages are queued; never blocks.
[[nodiscard]] M4OSA_ERR M4OSA_SendMessagetoQueue(M4OSA_Context queue, M4OSA_Void* message);
// Waits while the queue is empty.
[[nodiscard]] M4OSA_ERR M4OSA_RcvMessagefromQueue(M4OSA_Context queue, M4OSA_Void** message);
// The next message without waiting; M4WAR_TIME_OUT and null when the queue is empty.
[[nodiscard]] M4OSA_ERR M4OSA_TakeMessagefromQueue(M4OSA_Context queue, M4OSA_Void** message);
[[nodiscard]] M4OSA_ERR M4OSA_DestroyQueue(M4OSA_Context queue);

#endif
