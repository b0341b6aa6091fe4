// ProcessState: this process's binder endpoint. The listening socket is made on first need
// (a local object handed out, a thread pool started) under $ZJX_BINDER_DIR, and accepted
// connections go to the transport, which reads their calls on one thread and runs them on a
// pool. Also keeps the exported objects and proxies.
#include <binder/ProcessState.h>

#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <log/log.h>

#include "binder_transport.h"

#include <errno.h>
#include <stdio.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#undef LOG_TAG
#define LOG_TAG "ProcessState"

namespace android {

namespace {

constexpr char kContextEndpoint[] = "servicemanager";
constexpr uint64_t kContextHandle = 0;

// Endpoint names come from peers' parcels: only plain file names, never paths.
bool isValidEndpointName(const String8& name)
{
    if (name.isEmpty() || name.length() > 64 || name.string()[0] == '.')
        return false;
    for (const char* p = name.string(); *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

} // namespace

sp<ProcessState> ProcessState::self()
{
    // Lives for the whole process: pool threads may still run while it exits.
    static ProcessState* const sProcess = [] {
        ProcessState* process = new ProcessState();
        process->incStrong(process);
        return process;
    }();
    return sProcess;
}

ProcessState::ProcessState()
    : mListenFd(-1), mThreadPoolStarted(false), mNextHandle(kContextHandle + 1)
{ }

ProcessState::~ProcessState() { }

bool ProcessState::endpointPath(const String8& endpoint, String8* path)
{
    const char* dir = getenv("ZJX_BINDER_DIR");
    if (dir == NULL || dir[0] == '\0' || !isValidEndpointName(endpoint))
        return false;
    String8 full(dir);
    full.append("/");
    full.append(endpoint);
    if (full.length() >= sizeof(((struct sockaddr_un*)NULL)->sun_path))
        return false;
    *path = full;
    return true;
}

status_t ProcessState::openListenerLocked(const String8& name)
{
    String8 path;
    if (!endpointPath(name, &path)) {
        ALOGE("no binder endpoint: ZJX_BINDER_DIR unset or too long");
        return NO_INIT;
    }
    // Bound and listening under a private name first, then renamed into place: whoever sees
    // the socket file can connect at once.
    const String8 tmpPath = String8::format("%s.%d.new", path.string(), static_cast<int>(getpid()));
    struct sockaddr_un addr;
    if (tmpPath.length() >= sizeof addr.sun_path)
        return NO_INIT;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, tmpPath.string(), tmpPath.length());
    unlink(tmpPath.string());
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0
        || listen(fd, kTransportListenBacklog) != 0
        || rename(tmpPath.string(), path.string()) != 0) {
        const status_t err = -errno;
        ALOGE("cannot listen on %s: %s", path.string(), strerror(errno));
        unlink(tmpPath.string());
        close(fd);
        return err;
    }
    mListenFd = fd;
    mEndpoint = name;
    // Calls are served from now on, thread pool started or not, so no caller can block on us.
    try {
        std::thread([this] { serveConnections(); }).detach();
        mThreadPoolStarted = true;
    } catch (const std::system_error&) {
        ALOGE("cannot start the binder thread");
    }
    return NO_ERROR;
}

String8 ProcessState::localEndpoint()
{
    AutoMutex lock(mLock);
    if (mListenFd < 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The pid alone could be reused by a later process that a stale proxy would reach.
        const unsigned long long nonce
            = static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + now.tv_nsec;
        openListenerLocked(String8::format("p%d-%llx", static_cast<int>(getpid()), nonce));
    }
    return mListenFd >= 0 ? mEndpoint : String8();
}

void ProcessState::startThreadPool() { localEndpoint(); }

void ProcessState::spawnPooledThread(bool /*isMain*/)
{
    if (localEndpoint().isEmpty())
        return;
    try {
        std::thread([this] { serveConnections(); }).detach();
    } catch (const std::system_error&) {
        ALOGE("cannot start a binder thread");
    }
}

void ProcessState::serveConnections()
{
    int listenFd;
    {
        AutoMutex lock(mLock);
        listenFd = mListenFd;
    }
    if (listenFd < 0)
        return;
    for (;;) {
        const int fd = accept4(listenFd, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                poll(NULL, 0, 10); // out of resources: let some connections finish
                continue;
            }
            ALOGE("accept failed: %s", strerror(errno));
            return;
        }
        transport_start_connection(fd);
    }
}

status_t ProcessState::setContextObject(const sp<IBinder>& object)
{
    if (object == NULL || object->localBinder() == NULL)
        return BAD_VALUE;
    AutoMutex lock(mLock);
    if (mListenFd >= 0)
        return INVALID_OPERATION; // already serving under another name
    const int live = transport_connect(String8(kContextEndpoint));
    if (live >= 0) {
        close(live);
        ALOGE("another service manager is running");
        return ALREADY_EXISTS;
    }
    const status_t err = openListenerLocked(String8(kContextEndpoint));
    if (err == NO_ERROR) {
        mLocalObjects[kContextHandle] = object;
        mLocalHandles[object.get()] = kContextHandle;
    }
    return err;
}

sp<IBinder> ProcessState::getContextObject(const sp<IBinder>& /*caller*/)
{
    return getStrongProxyForHandle(String8(kContextEndpoint), kContextHandle);
}

bool ProcessState::exportLocalObject(const sp<IBinder>& object, String8* endpoint, uint64_t* handle)
{
    if (localEndpoint().isEmpty())
        return false;
    AutoMutex lock(mLock);
    auto it = mLocalHandles.find(object.get());
    if (it == mLocalHandles.end()) {
        // Exported objects stay alive for the process: peers hold no counted references.
        it = mLocalHandles.emplace(object.get(), mNextHandle++).first;
        mLocalObjects[it->second] = object;
    }
    *endpoint = mEndpoint;
    *handle = it->second;
    return true;
}

sp<IBinder> ProcessState::lookupLocalObject(uint64_t handle)
{
    AutoMutex lock(mLock);
    auto it = mLocalObjects.find(handle);
    return it != mLocalObjects.end() ? it->second : NULL;
}

sp<IBinder> ProcessState::getStrongProxyForHandle(const String8& endpoint, uint64_t handle)
{
    if (!isValidEndpointName(endpoint))
        return NULL;
    AutoMutex lock(mLock);
    if (mListenFd >= 0 && endpoint == mEndpoint) {
        auto it = mLocalObjects.find(handle);
        return it != mLocalObjects.end() ? it->second : NULL;
    }
    const std::pair<std::string, uint64_t> key(endpoint.string(), handle);
    auto it = mProxies.find(key);
    if (it != mProxies.end()) {
        sp<IBinder> proxy = it->second.promote();
        if (proxy != NULL)
            return proxy;
    }
    sp<IBinder> proxy = new BpBinder(endpoint, handle);
    mProxies[key] = proxy;
    return proxy;
}

void ProcessState::expungeProxy(const String8& endpoint, uint64_t handle, IBinder* proxy)
{
    AutoMutex lock(mLock);
    auto it = mProxies.find(std::make_pair(std::string(endpoint.string()), handle));
    if (it != mProxies.end() && it->second.unsafe_get() == proxy)
        mProxies.erase(it);
}

} // namespace android
