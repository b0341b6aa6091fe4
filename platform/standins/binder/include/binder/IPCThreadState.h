// Per-thread binder state: who is calling the transaction this thread is serving, and the
// calls that let a thread join the pool that serves incoming transactions.
#ifndef ZJX_BINDER_IPCTHREADSTATE_H
#define ZJX_BINDER_IPCTHREADSTATE_H

#include <binder/IBinder.h>
#include <sys/types.h>

namespace android {

class IPCThreadState {
public:
    static IPCThreadState* self();

    // The caller of the transaction being served (from the peer's socket credentials);
    // this process's own pid and uid outside a transaction.
    pid_t getCallingPid() const;
    uid_t getCallingUid() const;

    int64_t clearCallingIdentity();
    void restoreCallingIdentity(int64_t token);

    int32_t getStrictModePolicy() const;
    void setStrictModePolicy(int32_t policy);

    // Serves incoming calls on this thread; returns only when the endpoint cannot be served.
    void joinThreadPool(bool isMain = true);
    // Calls are sent at once; nothing is queued.
    void flushCommands();

    // Used by the transport while it serves one transaction.
    void setCallingIdentity(pid_t pid, uid_t uid);

private:
    IPCThreadState();
    pid_t mCallingPid;
    uid_t mCallingUid;
    int32_t mStrictModePolicy;
};

} // namespace android

#endif
