// Per-process binder state: this process's endpoint (the listening socket other processes
// call), the table of local objects it has handed out, the proxies it holds, and its threads.
#ifndef ZJX_BINDER_PROCESSSTATE_H
#define ZJX_BINDER_PROCESSSTATE_H

#include <binder/IBinder.h>
#include <utils/Mutex.h>
#include <utils/String8.h>

#include <map>
#include <string>
#include <utility>

namespace android {

class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();

    // The service manager's object (a proxy, or the local object inside the servicemanager).
    sp<IBinder> getContextObject(const sp<IBinder>& caller);

    // Starts serving incoming calls on a thread of the pool (once; later calls do nothing).
    void startThreadPool();
    void spawnPooledThread(bool isMain);

    // Makes this process the context manager: object is served as handle 0 at
    // $ZJX_BINDER_DIR/servicemanager. Fails when another live service manager holds the socket.
    status_t setContextObject(const sp<IBinder>& object);

    // --- Used by Parcel and the transport ---------------------------------------------------

    // This process's endpoint name (its socket inside $ZJX_BINDER_DIR), created and served on
    // first use; empty when no endpoint could be made.
    String8 localEndpoint();
    // Registers a local object for export and returns its handle (stable for the object).
    bool exportLocalObject(const sp<IBinder>& object, String8* endpoint, uint64_t* handle);
    // The object behind (endpoint, handle): the local object when the endpoint is ours,
    // else the (shared) proxy.
    sp<IBinder> getStrongProxyForHandle(const String8& endpoint, uint64_t handle);
    // Forgets a proxy that is going away (called by its destructor).
    void expungeProxy(const String8& endpoint, uint64_t handle, IBinder* proxy);
    // The local object exported under handle, or null.
    sp<IBinder> lookupLocalObject(uint64_t handle);
    // Full socket path of an endpoint; false when $ZJX_BINDER_DIR is unset or it is too long.
    static bool endpointPath(const String8& endpoint, String8* path);

    // Accepts and serves connections on the calling thread until the listener fails.
    void serveConnections();

private:
    ProcessState();
    ~ProcessState();
    status_t openListenerLocked(const String8& name);

    Mutex mLock;
    int mListenFd;
    String8 mEndpoint;
    bool mThreadPoolStarted;
    uint64_t mNextHandle;
    std::map<uint64_t, sp<IBinder>> mLocalObjects;
    std::map<IBinder*, uint64_t> mLocalHandles;
    std::map<std::pair<std::string, uint64_t>, wp<IBinder>> mProxies;
};

} // namespace android

#endif
