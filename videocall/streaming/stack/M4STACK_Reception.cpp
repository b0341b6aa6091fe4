// The demultiplexer (the stack's copy of the network table and its reactor) and the reception
// thread: reactor steps of 100 ms, handler changes from other threads applied on the thread
// through a one-slot command, and the owner told through its stop callback when the thread ends.
#include "M4STACK_Reception.h"

#include "M4OSA_Semaphore.h"
#include "M4OSA_Thread.h"

#include <cstring>

namespace {

// Drives a reactor from one thread and lets other threads change its handlers without touching the
// reactor while it runs. A caller fills the command slot, posts commandPosted, wakes the reactor
// and blocks on commandDone; the thread serves the slot between steps and posts back. While the
// thread is not running, handlers are changed directly. The order of use is open, start, stop,
// close, and every way out of the thread function serves a waiting command before the stop
// callback runs.
constexpr M4OSA_Int32 kStepTimeoutMs = 100;
constexpr M4OSA_UInt32 kThreadStackSize = 8192;

} // namespace

M4OSA_ERR M4STACK_demuxOpen(M4STACK_Demux* demux, const M4STACK_NetFunctions* net)
{
    if (demux == nullptr || net == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The reactor is given this copy rather than the caller's table, so the demux must stay at its
    // address while the reactor is open.
    demux->net = *net;
    demux->reactor = nullptr;
    return M4REAC_open(&demux->reactor, &demux->net);
}

const M4STACK_NetFunctions* M4STACK_demuxGetNetFunction(M4STACK_Demux* demux)
{
    return demux == nullptr ? nullptr : &demux->net;
}

M4OSA_ERR M4STACK_demuxAddSocketHandler(M4STACK_Demux* demux, M4STACK_SocketHandler* handler)
{
    return M4REAC_addSocketHandler(demux->reactor, handler);
}

M4OSA_ERR M4STACK_demuxRemoveSocketHandler(M4STACK_Demux* demux, M4STACK_SocketHandler* handler)
{
    return M4REAC_removeSocketHandler(demux->reactor, handler);
}

M4OSA_ERR M4STACK_demuxStep(M4STACK_Demux* demux, M4OSA_Int32 timeoutMs,
    M4STACK_SocketHandler** handlersOut, M4OSA_ERR* codesOut)
{
    return M4REAC_step(demux->reactor, timeoutMs, handlersOut, codesOut);
}

M4OSA_ERR M4STACK_demuxStop(M4STACK_Demux* demux) { return M4REAC_stop(demux->reactor); }

// Clearing the pointer makes a repeated close do nothing and return M4NO_ERROR.
M4OSA_ERR M4STACK_demuxClose(M4STACK_Demux* demux)
{
    M4OSA_ERR err = M4NO_ERROR;
    if (demux->reactor != nullptr) {
        err = M4REAC_close(demux->reactor);
        demux->reactor = nullptr;
    }
    return err;
}

namespace {

// Applies a pending add or remove on the reception thread and releases the waiting caller.
void serve_command(M4STACK_Reception* r)
{
    // A zero time-out makes this a poll, so a pass with no command costs no waiting. Taking the
    // token also ensures that each posted command is applied once.
    if (M4OSA_semaphoreWait(r->commandPosted, 0) != M4NO_ERROR) {
        return;
    }
    if (r->command == M4STACK_kCommandAdd) {
        // The count follows the reactor: it moves only when the reactor accepted the change.
        if (M4STACK_demuxAddSocketHandler(&r->demux, r->commandHandler) == M4NO_ERROR) {
            r->handlerCount++;
        }
    } else if (r->command == M4STACK_kCommandRemove) {
        if (M4STACK_demuxRemoveSocketHandler(&r->demux, r->commandHandler) == M4NO_ERROR) {
            r->handlerCount--;
        }
    }
    // The caller waits on this token without limit; a post that fails leaves nothing to do.
    (void)M4OSA_semaphorePost(r->commandDone);
}

// Serves both a normal close and a half-finished open, so each semaphore and the thread is tested
// for null first. The thread goes before the reactor and the semaphores because its function uses
// them.
void close_parts(M4STACK_Reception* r)
{
    // Closing releases what open created; a failing close has no one left to tell.
    if (r->thread != nullptr) {
        (void)M4OSA_threadSyncClose(r->thread);
        r->thread = nullptr;
    }
    (void)M4STACK_demuxClose(&r->demux);
    if (r->commandPosted != nullptr) {
        (void)M4OSA_semaphoreClose(r->commandPosted);
        r->commandPosted = nullptr;
    }
    if (r->commandDone != nullptr) {
        (void)M4OSA_semaphoreClose(r->commandDone);
        r->commandDone = nullptr;
    }
}

} // namespace

M4OSA_ERR M4STACK_receptionOpen(M4STACK_Reception* r, const M4STACK_NetFunctions* net)
{
    if (r == nullptr || net == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Zeroing everything lets close_parts tell which parts were opened. The cast to void pointer
    // makes the raw clearing explicit to the compiler.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->command = M4STACK_kCommandNone;
    // -1 means no priority was chosen, and receptionStart then leaves the thread's own setting
    // alone.
    r->priority = -1;
    const M4OSA_ERR err = M4STACK_demuxOpen(&r->demux, net);
    if (err != M4NO_ERROR) {
        return err;
    }
    // Both semaphores start without tokens: the first poll finds no command, and a caller blocks
    // until its command is served. The chain stops at the first failure, and the parts not reached
    // are still null for close_parts.
    if (M4OSA_semaphoreOpen(&r->commandPosted, 0) != M4NO_ERROR
        || M4OSA_semaphoreOpen(&r->commandDone, 0) != M4NO_ERROR
        || M4OSA_threadSyncOpen(&r->thread, M4STACK_receptionForEverDo) != M4NO_ERROR) {
        close_parts(r);
        return M4ERR_CONTEXT_FAILED;
    }
    return M4NO_ERROR;
}

const M4STACK_NetFunctions* M4STACK_receptionGetNetFunction(M4STACK_Reception* r)
{
    return r == nullptr ? nullptr : M4STACK_demuxGetNetFunction(&r->demux);
}

M4OSA_ERR M4STACK_receptionSetPriority(M4STACK_Reception* r, M4OSA_Int32 level)
{
    if (r == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Only stored here; it takes effect at the next receptionStart, not on a thread that is
    // already running.
    r->priority = level;
    return M4NO_ERROR;
}

void M4STACK_receptionSetStopCallback(
    M4STACK_Reception* r, M4STACK_ReceptionStopFct callback, M4OSA_Context context)
{
    r->stopCallback = callback;
    r->stopContext = context;
}

M4OSA_ERR M4STACK_receptionStart(M4STACK_Reception* r)
{
    if (r == nullptr || r->thread == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Cleared before the thread starts, since a flag left from an earlier stop would end the first
    // pass at once.
    r->stopFlag = M4OSA_FALSE;
    M4OSA_ERR err = M4NO_ERROR;
    if (r->priority != -1) {
        M4OSA_UInt32 level = static_cast<M4OSA_UInt32>(r->priority);
        err = M4OSA_threadSyncSetOption(r->thread, M4OSA_ThreadPriority, &level);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    M4OSA_UInt32 stack = kThreadStackSize;
    err = M4OSA_threadSyncSetOption(r->thread, M4OSA_ThreadStackSize, &stack);
    if (err != M4NO_ERROR) {
        return err;
    }
    return M4OSA_threadSyncStart(r->thread, r);
}

// Runs on the reception thread as its last act. The pending command is served first, because a
// caller blocked in change_handlers waits without limit and no later pass would release it.
M4OSA_ERR M4STACK_receptionStopCallback(M4STACK_Reception* r)
{
    serve_command(r);
    if (r->stopCallback != nullptr) {
        r->stopCallback(r->stopContext);
    }
    return M4NO_ERROR;
}

// One pass of the thread's loop: M4NO_ERROR asks for another pass, and other results end it. The
// stop flag is tested before the step to avoid a needless wait of up to 100 ms, and again after it
// to catch a stop that arrived meanwhile.
M4OSA_ERR M4STACK_receptionForEverDo(M4OSA_Void* param)
{
    auto* r = static_cast<M4STACK_Reception*>(param);
    if (r->stopFlag) {
        (void)M4STACK_receptionStopCallback(r); // always 0
        return M4WAR_REAC_STOPPED;
    }
    const M4OSA_ERR step = M4STACK_demuxStep(&r->demux, kStepTimeoutMs, nullptr, nullptr);
    if (r->stopFlag) {
        (void)M4STACK_receptionStopCallback(r); // always 0
        return M4WAR_REAC_STOPPED;
    }
    // A time-out is an idle step and M4WAR_REAC_STOPPED is the wake-up sent by demuxStop, so with
    // the stop flag clear both carry on to serve_command. Other codes end the thread.
    if (step != M4NO_ERROR && step != M4WAR_NET_TIME_OUT && step != M4WAR_REAC_STOPPED) {
        (void)M4STACK_receptionStopCallback(r); // always 0
        return step;
    }
    serve_command(r);
    return M4NO_ERROR;
}

namespace {

// Must not be called on the reception thread while it runs: commandDone is posted only by that
// thread, so it would wait for itself. There is a single slot, so callers have to take turns.
M4OSA_ERR change_handlers(
    M4STACK_Reception* r, M4STACK_SocketHandler* handler, M4OSA_UInt32 command)
{
    if (r == nullptr || handler == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt32 state = 0;
    M4OSA_ERR err = M4OSA_threadSyncGetState(r->thread, &state);
    if (err != M4NO_ERROR) {
        return err;
    }
    // With no loop running nobody would serve a command, so the change is made here on the calling
    // thread, with the same counting as in serve_command.
    if (state != M4OSA_kThreadRunning) {
        err = command == M4STACK_kCommandAdd ? M4STACK_demuxAddSocketHandler(&r->demux, handler)
                                             : M4STACK_demuxRemoveSocketHandler(&r->demux, handler);
        if (err == M4NO_ERROR && command == M4STACK_kCommandAdd) {
            r->handlerCount++;
        } else if (err == M4NO_ERROR) {
            r->handlerCount--;
        }
        return err;
    }
    // The slot is filled before the post, because the thread reads it as soon as it gets the
    // token.
    r->command = command;
    r->commandHandler = handler;
    err = M4OSA_semaphorePost(r->commandPosted);
    if (err != M4NO_ERROR) {
        return err;
    }
    err = M4STACK_demuxStop(&r->demux);
    if (err != M4NO_ERROR) {
        // Without the wake-up the command is still taken within one step's time-out.
        err = M4NO_ERROR;
    }
    err = M4OSA_semaphoreWait(r->commandDone, M4OSA_WAIT_FOREVER);
    r->command = M4STACK_kCommandNone;
    r->commandHandler = nullptr;
    return err;
}

} // namespace

M4OSA_ERR M4STACK_receptionAddSocketHandler(M4STACK_Reception* r, M4STACK_SocketHandler* handler)
{
    return change_handlers(r, handler, M4STACK_kCommandAdd);
}

M4OSA_ERR M4STACK_receptionRemoveSocketHandler(M4STACK_Reception* r, M4STACK_SocketHandler* handler)
{
    return change_handlers(r, handler, M4STACK_kCommandRemove);
}

M4OSA_ERR M4STACK_receptionStop(M4STACK_Reception* r)
{
    if (r == nullptr || r->thread == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Set before the wake-up: a step woken while the flag was still clear would go on to another
    // pass.
    r->stopFlag = M4OSA_TRUE;
    M4OSA_UInt32 state = 0;
    const M4OSA_ERR err = M4OSA_threadSyncGetState(r->thread, &state);
    if (err != M4NO_ERROR) {
        return err;
    }
    // A thread that was opened but not started has no step to wake and nothing to stop.
    if (state != M4OSA_kThreadOpened) {
        // The 100 ms step time-out notices the flag even when the wake-up cannot be sent, and
        // a thread that already ended by itself leaves the stop nothing to wait for.
        (void)M4STACK_demuxStop(&r->demux);
        (void)M4OSA_threadSyncStop(r->thread);
    }
    return M4NO_ERROR;
}

// Neither sets the stop flag nor wakes the reactor, so receptionStop belongs before it. A second
// close finds the members already null.
M4OSA_ERR M4STACK_receptionClose(M4STACK_Reception* r)
{
    if (r == nullptr) {
        return M4ERR_PARAMETER;
    }
    close_parts(r);
    return M4NO_ERROR;
}
