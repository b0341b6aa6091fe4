// BpBinder: the proxy for an object in another process. Calls go through the socket transport;
// death notices come from a watch connection that the owning process holds open for as long
// as it lives, polled by one watcher thread per process.
#include <binder/BpBinder.h>

#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <log/log.h>

#include "binder_transport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#undef LOG_TAG
#define LOG_TAG "BpBinder"

namespace android {

namespace {

// Polls the watch connections of all proxies that have death recipients; a connection that
// reads end-of-stream means the owning process is gone.
class DeathWatcher {
public:
    // Created on first use and never destroyed, so the detached thread can go on using its members
    // while the process exits.
    static DeathWatcher& get()
    {
        static DeathWatcher* const sWatcher = new DeathWatcher(); // lives for the process
        return *sWatcher;
    }

    // Takes ownership of fd; returns the watch id (0 when the watcher cannot run).
    uint64_t add(int fd, const wp<BpBinder>& proxy)
    {
        // The new thread's first act in run is to take this lock, so it sees the watch added
        // below.
        std::lock_guard<std::mutex> lock(mLock);
        if (!startLocked()) {
            close(fd);
            return 0;
        }
        const uint64_t id = mNextId++;
        mWatches[id] = Watch{fd, proxy};
        wakeLocked();
        return id;
    }

    // Closes the connection and forgets the watch. An id that run has already taken out is
    // ignored; whoever erases the entry closes its descriptor, so it is closed once.
    void remove(uint64_t id)
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mWatches.find(id);
        if (it == mWatches.end())
            return;
        close(it->second.fd);
        mWatches.erase(it);
        wakeLocked();
    }

private:
    // The proxy is held weakly, so a watch does not keep it alive.
    struct Watch {
        int fd;
        wp<BpBinder> proxy;
    };

    // Needs mLock held. After a failure mStarted stays false, so the next add tries again.
    bool startLocked()
    {
        if (mStarted)
            return true;
        // Non-blocking at both ends: run can drain the pipe until it is empty, and a wake never
        // stalls a caller holding mLock.
        if (pipe2(mWakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            close(mWakePipe[0]);
            close(mWakePipe[1]);
            return false;
        }
        mStarted = true;
        return true;
    }

    void wakeLocked()
    {
        const char byte = 1;
        // EAGAIN means the pipe is full, so a wake is already pending and this one can be dropped.
        if (write(mWakePipe[1], &byte, 1) < 0 && errno != EAGAIN) {
            ALOGW("death watcher wake failed");
        }
    }

    // Each turn copies the watches under the lock and polls without it, so add and remove can
    // proceed during the wait; their wake byte makes the loop build a fresh list.
    void run()
    {
        for (;;) {
            std::vector<struct pollfd> fds;
            std::vector<uint64_t> ids;
            {
                std::lock_guard<std::mutex> lock(mLock);
                // The wake pipe takes slot 0, so the watch in fds[i] has its id in ids[i - 1].
                fds.push_back({mWakePipe[0], POLLIN, 0});
                for (const auto& entry : mWatches) {
                    fds.push_back({entry.second.fd, POLLIN, 0});
                    ids.push_back(entry.first);
                }
            }
            if (poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents != 0) {
                char drain[64];
                while (read(mWakePipe[0], drain, sizeof drain) > 0) { }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0)
                    continue;
                wp<BpBinder> proxy;
                {
                    std::lock_guard<std::mutex> lock(mLock);
                    auto it = mWatches.find(ids[i - 1]);
                    if (it == mWatches.end())
                        continue; // removed meanwhile
                    close(it->second.fd);
                    proxy = it->second.proxy;
                    mWatches.erase(it);
                }
                // mLock is released by now. linkToDeath takes the proxy's lock and then this one,
                // so calling sendObituary with this one held would take them in the opposite order
                // and could deadlock.
                const sp<BpBinder> strong = proxy.promote();
                if (strong != NULL)
                    strong->sendObituary();
            }
        }
    }

    DeathWatcher() : mStarted(false), mNextId(1) { }

    std::mutex mLock;
    bool mStarted;
    int mWakePipe[2];
    uint64_t mNextId;
    std::map<uint64_t, Watch> mWatches;
};

} // namespace

BpBinder::BpBinder(const String8& endpoint, uint64_t handle)
    : mEndpoint(endpoint),
      mHandle(handle),
      mDescriptorCached(false),
      mAlive(true),
      mObitsSent(false),
      mWatchId(0)
{ }

BpBinder::~BpBinder()
{
    // Closes the watch connection if recipients were still linked; sendObituary has already
    // cleared the id when the owner died.
    if (mWatchId != 0)
        DeathWatcher::get().remove(mWatchId);
    ProcessState::self()->expungeProxy(mEndpoint, mHandle, this);
}

void BpBinder::onFirstRef() { }

BpBinder* BpBinder::remoteBinder() { return this; }

const String16& BpBinder::getInterfaceDescriptor() const
{
    {
        AutoMutex lock(mLock);
        if (mDescriptorCached)
            return mDescriptorCache;
    }
    // The lock is not held across the call, because transact takes it too. Two threads may
    // therefore both ask; the first answer is kept, and the cached string is not rewritten while
    // callers hold references to it.
    Parcel data, reply;
    const status_t err = const_cast<BpBinder*>(this)->transact(INTERFACE_TRANSACTION, data, &reply);
    AutoMutex lock(mLock);
    if (err == NO_ERROR && !mDescriptorCached) {
        mDescriptorCache = reply.readString16();
        mDescriptorCached = true;
    }
    // Not cached after a failure: the empty descriptor answers this call only.
    static const String16 sEmptyDescriptor;
    return mDescriptorCached ? mDescriptorCache : sEmptyDescriptor;
}

bool BpBinder::isBinderAlive() const
{
    AutoMutex lock(mLock);
    return mAlive;
}

status_t BpBinder::pingBinder()
{
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply);
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    // Empties a reused parcel so that no earlier reply shows through if the call fails.
    if (reply != NULL)
        reply->freeData();
    const status_t err = transport_call(mEndpoint, mHandle, code, data, reply, flags);
    AutoMutex lock(mLock);
    // The service manager may be restarted under its fixed name; other endpoints are unique.
    mAlive = err != DEAD_OBJECT && !mObitsSent;
    return err;
}

status_t BpBinder::linkToDeath(
    const sp<DeathRecipient>& recipient, void* cookie, uint32_t /*flags*/)
{
    if (recipient == NULL)
        return BAD_VALUE;
    // Held until the recipient is stored. If the owner dies just after the watch is added,
    // sendObituary waits for this lock and still finds the new entry.
    AutoMutex lock(mLock);
    if (mObitsSent)
        return DEAD_OBJECT;
    // One watch serves all recipients of this proxy; only the first link opens a connection.
    if (mWatchId == 0) {
        const int fd = transport_watch(mEndpoint, mHandle);
        if (fd < 0) {
            mAlive = false;
            return DEAD_OBJECT;
        }
        mWatchId = DeathWatcher::get().add(fd, wp<BpBinder>(this));
        if (mWatchId == 0)
            return NO_MEMORY;
    }
    mObituaries.push(Obituary{recipient, cookie});
    return NO_ERROR;
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie,
    uint32_t /*flags*/, wp<DeathRecipient>* outRecipient)
{
    AutoMutex lock(mLock);
    if (mObitsSent)
        return DEAD_OBJECT;
    for (size_t i = 0; i < mObituaries.size(); ++i) {
        const Obituary& obit = mObituaries[i];
        // The cookie must match in every case; a null recipient matches on the cookie alone. Only
        // the first match is removed, so a recipient linked twice with one cookie needs two
        // unlinks.
        if ((recipient == NULL || obit.recipient == recipient) && obit.cookie == cookie) {
            if (outRecipient != NULL)
                *outRecipient = obit.recipient;
            mObituaries.removeAt(i);
            // With the last recipient gone the connection is closed, and a later linkToDeath opens
            // a new one.
            if (mObituaries.isEmpty() && mWatchId != 0) {
                DeathWatcher::get().remove(mWatchId);
                mWatchId = 0;
            }
            return NO_ERROR;
        }
    }
    return NAME_NOT_FOUND;
}

// Runs on the watcher thread once the connection reports an event, and delivers at most once per
// proxy, guarded by mObitsSent.
void BpBinder::sendObituary()
{
    Vector<Obituary> obits;
    {
        AutoMutex lock(mLock);
        if (mObitsSent)
            return;
        mObitsSent = true;
        mAlive = false;
        // The watcher has already erased this watch and closed its descriptor, so neither the
        // destructor nor an unlink has to remove it.
        mWatchId = 0;
        // Recipients are called from a copy with the lock released, so binderDied may call back
        // into this proxy; link and unlink then return DEAD_OBJECT.
        obits = mObituaries;
        mObituaries.clear();
    }
    const wp<IBinder> who(this);
    for (size_t i = 0; i < obits.size(); ++i) {
        // Recipients are held weakly; one that has gone is skipped.
        const sp<DeathRecipient> recipient = obits[i].recipient.promote();
        if (recipient != NULL)
            recipient->binderDied(who);
    }
}

} // namespace android
