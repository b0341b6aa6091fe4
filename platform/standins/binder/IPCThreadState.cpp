// IPCThreadState: the identity of the caller a pool thread is serving (taken from the peer's
// socket credentials) and the entry for threads that join the pool.
#include <binder/IPCThreadState.h>

#include <binder/ProcessState.h>
#include <unistd.h>

namespace android {

IPCThreadState* IPCThreadState::self()
{
    static thread_local IPCThreadState sState;
    return &sState;
}

IPCThreadState::IPCThreadState()
    : mCallingPid(getpid()), mCallingUid(getuid()), mStrictModePolicy(0)
{ }

pid_t IPCThreadState::getCallingPid() const { return mCallingPid; }
uid_t IPCThreadState::getCallingUid() const { return mCallingUid; }

int64_t IPCThreadState::clearCallingIdentity()
{
    const int64_t token
        = (static_cast<int64_t>(mCallingUid) << 32) | static_cast<uint32_t>(mCallingPid);
    mCallingPid = getpid();
    mCallingUid = getuid();
    return token;
}

void IPCThreadState::restoreCallingIdentity(int64_t token)
{
    mCallingUid = static_cast<uid_t>(static_cast<uint64_t>(token) >> 32);
    mCallingPid = static_cast<pid_t>(static_cast<uint32_t>(token));
}

void IPCThreadState::setCallingIdentity(pid_t pid, uid_t uid)
{
    mCallingPid = pid;
    mCallingUid = uid;
}

int32_t IPCThreadState::getStrictModePolicy() const { return mStrictModePolicy; }
void IPCThreadState::setStrictModePolicy(int32_t policy) { mStrictModePolicy = policy; }

void IPCThreadState::joinThreadPool(bool /*isMain*/)
{
    ProcessState::self()->localEndpoint();
    ProcessState::self()->serveConnections();
}

void IPCThreadState::flushCommands() { }

} // namespace android
