// The socket transport: frame codecs, the client side of one call, and the server side: one
// thread reads every admitted connection's frames as they arrive, a pool of threads runs the
// whole calls, one more polls the death watches. What a peer announces or leaves
// unfinished is bounded before anything is allocated or waited for. Every failure of a peer
// (gone, garbled, half a frame, stalled) ends that connection only; SIGPIPE is never raised
// (MSG_NOSIGNAL).
#include "binder_transport.h"

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <zjx/base/byte_order.h>
#include <zjx/base/clock.h>
#include <zjx/base/fd.h>

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#undef LOG_TAG
#define LOG_TAG "binder"

namespace android {

namespace {

using Deadline = zjx::Clock::time_point;
constexpr Deadline kNoDeadline = Deadline::max();

// Waits until fd is readable (or hung up); false at the deadline (protocol time) or on error.
bool waitReadable(int fd, Deadline deadline)
{
    for (;;) {
        int ms = -1;
        if (deadline != kNoDeadline) {
            const int64_t left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - zjx::now())
                      .count();
            if (left <= 0)
                return false;
            ms = zjx::real_wait_ms(left);
        }
        const int ready = zjx::wait_fd(fd, ms);
        if (ready != 0)
            return ready == 1;
    }
}

// Some of the next len bytes: their count, or 0 on end of stream, error or the deadline.
size_t recvSome(int fd, void* data, size_t len, Deadline deadline)
{
    for (;;) {
        if (!waitReadable(fd, deadline))
            return 0;
        const ssize_t n = recv(fd, data, len, MSG_DONTWAIT);
        if (n > 0)
            return static_cast<size_t>(n);
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return 0;
    }
}

// The buffer grows with the bytes that arrive, never ahead of them: a peer that announces a
// payload and sends none of it costs nothing.
status_t readPayload(int fd, uint32_t size, std::vector<uint8_t>* payload, Deadline deadline)
{
    payload->clear();
    uint8_t chunk[16 * 1024];
    while (payload->size() < size) {
        const size_t n
            = recvSome(fd, chunk, std::min(sizeof chunk, size - payload->size()), deadline);
        if (n == 0)
            return DEAD_OBJECT;
        try {
            payload->insert(payload->end(), chunk, chunk + n);
        } catch (const std::bad_alloc&) {
            return NO_MEMORY;
        }
    }
    return NO_ERROR;
}

// payload may be null when size is 0; size is at most kTransportMaxPayload.
bool sendCall(int fd, uint32_t kind, uint64_t handle, uint32_t code, uint32_t flags,
    const uint8_t* payload, size_t size)
{
    uint8_t bytes[kCallHeaderSize];
    transport_encode_call(
        CallHeader{kind, handle, code, flags, static_cast<uint32_t>(size)}, bytes);
    return transport_send_all(fd, bytes, sizeof bytes)
        && (size == 0 || transport_send_all(fd, payload, size));
}

// A failed call carries its status only; the reply's bytes go with success. A caller that
// stops reading is given up on after the call deadline.
bool sendReply(int fd, status_t status, const Parcel& reply)
{
    const size_t size = status == NO_ERROR ? reply.dataSize() : 0;
    if (size > kTransportMaxPayload)
        return sendReply(fd, FAILED_TRANSACTION, Parcel());
    uint8_t bytes[kReplyHeaderSize];
    transport_encode_reply(ReplyHeader{status, static_cast<uint32_t>(size)}, bytes);
    zjx::WriteLimits limits;
    limits.deadline = std::chrono::milliseconds(kTransportCallDeadlineMs);
    limits.socket = true;
    return zjx::write_all(fd, bytes, sizeof bytes, limits) == zjx::WriteStatus::Done
        && (size == 0 || zjx::write_all(fd, reply.data(), size, limits) == zjx::WriteStatus::Done);
}

// Reads and checks a reply frame; its payload goes into reply (dropped when reply is null).
status_t receiveReply(int fd, Parcel* reply)
{
    uint8_t bytes[kReplyHeaderSize];
    ReplyHeader header;
    if (!transport_recv_all(fd, bytes, sizeof bytes))
        return DEAD_OBJECT;
    if (!transport_decode_reply(bytes, &header))
        return FAILED_TRANSACTION;
    std::vector<uint8_t> payload;
    status_t err = readPayload(fd, header.size, &payload, kNoDeadline);
    if (err != NO_ERROR)
        return err;
    if (reply != NULL) {
        err = reply->setData(payload.data(), payload.size());
        if (err != NO_ERROR)
            return err;
    }
    return header.status;
}

} // namespace

void transport_encode_call(const CallHeader& header, uint8_t out[kCallHeaderSize])
{
    zjx::store_le32(out + 0, kTransportMagic);
    zjx::store_le32(out + 4, header.kind);
    zjx::store_le64(out + 8, header.handle);
    zjx::store_le32(out + 16, header.code);
    zjx::store_le32(out + 20, header.flags);
    zjx::store_le32(out + 24, header.size);
}

status_t transport_decode_call(const uint8_t in[kCallHeaderSize], CallHeader* header)
{
    if (zjx::load_le32(in) != kTransportMagic)
        return BAD_VALUE;
    header->kind = zjx::load_le32(in + 4);
    header->handle = zjx::load_le64(in + 8);
    header->code = zjx::load_le32(in + 16);
    header->flags = zjx::load_le32(in + 20);
    header->size = zjx::load_le32(in + 24);
    if (header->kind != kTransportCall && header->kind != kTransportWatch)
        return BAD_VALUE;
    return header->size <= kTransportMaxPayload ? status_t(NO_ERROR) : status_t(FAILED_TRANSACTION);
}

void transport_encode_reply(const ReplyHeader& header, uint8_t out[kReplyHeaderSize])
{
    zjx::store_le32(out + 0, kTransportMagic);
    zjx::store_le32(out + 4, static_cast<uint32_t>(header.status));
    zjx::store_le32(out + 8, header.size);
}

bool transport_decode_reply(const uint8_t in[kReplyHeaderSize], ReplyHeader* header)
{
    if (zjx::load_le32(in) != kTransportMagic)
        return false;
    header->status = static_cast<int32_t>(zjx::load_le32(in + 4));
    header->size = zjx::load_le32(in + 8);
    return header->size <= kTransportMaxPayload;
}

int transport_connect(const String8& endpoint)
{
    String8 path;
    if (!ProcessState::endpointPath(endpoint, &path))
        return -1;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.string(), path.length()); // length checked by endpointPath
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool transport_send_all(int fd, const void* data, size_t len)
{
    return zjx::send_fully(fd, data, len);
}

bool transport_recv_all(int fd, void* data, size_t len) { return zjx::ReadFully(fd, data, len); }

status_t transport_call(const String8& endpoint, uint64_t handle, uint32_t code, const Parcel& data,
    Parcel* reply, uint32_t flags)
{
    if (data.dataSize() > kTransportMaxPayload)
        return FAILED_TRANSACTION;
    const int fd = transport_connect(endpoint);
    if (fd < 0)
        return DEAD_OBJECT;
    status_t err = DEAD_OBJECT;
    if (sendCall(fd, kTransportCall, handle, code, flags, data.data(), data.dataSize())) {
        err = (flags & IBinder::FLAG_ONEWAY) ? status_t(NO_ERROR) : receiveReply(fd, reply);
    }
    close(fd);
    return err;
}

int transport_watch(const String8& endpoint, uint64_t handle)
{
    const int fd = transport_connect(endpoint);
    if (fd < 0)
        return -1;
    if (sendCall(fd, kTransportWatch, handle, 0, 0, NULL, 0)
        && receiveReply(fd, NULL) == NO_ERROR) {
        return fd;
    }
    close(fd);
    return -1;
}

namespace {

// An epoll set and a thread of its own running run(set): the set, or -1 when either cannot be
// made.
template <typename Run> int startPolling(Run run)
{
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return -1;
    try {
        std::thread([run, fd] { run(fd); }).detach();
    } catch (const std::system_error&) {
        close(fd);
        return -1;
    }
    return fd;
}

// A whole call taken off a connection, for a worker to run.
struct Call {
    uint64_t id; // of the connection
    int fd;
    struct ucred cred;
    CallHeader header;
    bool refused; // announced more than kTransportMaxPayload: answered with FAILED_TRANSACTION
    std::vector<uint8_t> payload;
};

void runCall(Call* call);

// Runs whole calls on a pool of threads, one call per thread at a time. The pool grows while
// every thread is busy, up to kTransportMaxConnections: as many as connections can be inside a
// call at once, so a queued call never waits for a thread that will not come.
class CallWorkers {
public:
    static CallWorkers& get()
    {
        static CallWorkers* const sWorkers = new CallWorkers(); // lives for the process
        return *sWorkers;
    }

    // False (the call left to the caller) when no thread exists to run it and none can start.
    bool run(Call&& call)
    {
        std::unique_lock<std::mutex> lock(mLock);
        mQueue.push_back(std::move(call));
        if (mIdle >= mQueue.size()) {
            lock.unlock();
            mWork.notify_one();
            return true;
        }
        if (mThreads < kTransportMaxConnections) {
            try {
                std::thread([this] { serve(); }).detach();
                ++mThreads;
            } catch (const std::system_error&) {
                ALOGE("cannot start a binder worker");
            }
        }
        if (mThreads > 0)
            return true;
        call = std::move(mQueue.back());
        mQueue.pop_back();
        return false;
    }

private:
    CallWorkers() : mThreads(0), mIdle(0) { }

    void serve()
    {
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            ++mIdle;
            mWork.wait(lock, [this] { return !mQueue.empty(); });
            --mIdle;
            Call call = std::move(mQueue.front());
            mQueue.pop_front();
            lock.unlock();
            runCall(&call);
            lock.lock();
        }
    }

    std::mutex mLock;
    std::condition_variable mWork;
    std::deque<Call> mQueue;
    size_t mThreads;
    size_t mIdle; // threads waiting for a call
};

// The connections being served, death watches apart, at most kTransportMaxConnections. One
// thread reads every connection waiting for its call, as the bytes arrive, and hands a whole
// call to the workers; after the reply the connection waits for its next call again. A waiting
// connection costs a descriptor and its bytes so far, never a thread, so a flood of idle
// connections cannot hold up a call. A waiting connection may be closed to make room; one inside
// a call (running it or sending its reply) is not.
class ConnectionTable {
public:
    static ConnectionTable& get()
    {
        static ConnectionTable* const sTable = new ConnectionTable(); // lives for the process
        return *sTable;
    }

    // Takes fd; false (fd closed) when every place is taken by a call in progress (for
    // kRoomWaitMs) or the connection cannot be polled. When full, the connection that has
    // waited longest for its call is closed to make room.
    bool admit(int fd)
    {
        struct ucred cred;
        socklen_t credLen = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0) {
            cred.pid = -1;
            cred.uid = static_cast<uid_t>(-1);
        }
        std::unique_lock<std::mutex> lock(mLock);
        if (!startLocked()) {
            close(fd);
            return false;
        }
        // Every place inside a call: the newcomer (and the listen queue behind it) waits a
        // little for one to finish before it is refused.
        const auto giveUp
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoomWaitMs);
        while (mEntries.size() >= kTransportMaxConnections) {
            auto victim = mEntries.end();
            for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
                if (!it->second.busy
                    && (victim == mEntries.end() || it->second.since < victim->second.since)) {
                    victim = it;
                }
            }
            if (victim != mEntries.end()) {
                dropLocked(victim);
                break;
            }
            if (mRoom.wait_until(lock, giveUp) == std::cv_status::timeout
                && mEntries.size() >= kTransportMaxConnections) {
                ALOGW("connection refused: %zu calls in progress", kTransportMaxConnections);
                close(fd);
                return false;
            }
        }
        const uint64_t id = mNextId++;
        Entry& entry = mEntries[id];
        entry.fd = fd;
        entry.cred = cred;
        if (!waitLocked(id, &entry)) {
            mEntries.erase(id);
            close(fd);
            return false;
        }
        return true;
    }

    // After a call's reply: the connection waits for its next call, or is closed (keep false),
    // or is forgotten, its descriptor having become a death watch (keep false, watching true).
    void finish(uint64_t id, bool keep, bool watching)
    {
        {
            std::lock_guard<std::mutex> lock(mLock);
            auto it = mEntries.find(id);
            if (it == mEntries.end())
                return; // cannot happen: a busy connection is never dropped
            if (!keep || !waitLocked(id, &it->second)) {
                if (watching)
                    mEntries.erase(it);
                else
                    dropLocked(it);
            }
        }
        mRoom.notify_all(); // a place is free, or may be made
    }

private:
    // Real time a newcomer waits for a call in progress to finish when every place is taken.
    static constexpr int kRoomWaitMs = 1000;

    struct Entry {
        int fd = -1;
        struct ucred cred = {};
        bool busy = false;
        zjx::Clock::time_point since; // admitted, or its last reply sent
        Deadline deadline;            // for the call to arrive whole
        uint8_t header[kCallHeaderSize] = {};
        size_t headerGot = 0;
        CallHeader call = {};
        std::vector<uint8_t> payload;
    };
    using Entries = std::map<uint64_t, Entry>;

    ConnectionTable() : mEpollFd(-1), mWakeFd(-1), mNextId(1), mPlannedWake(kNoDeadline) { }

    bool startLocked()
    {
        if (mEpollFd >= 0)
            return true;
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return false;
        // The thread touches the table under mLock only, which the caller holds until it is set.
        const int fd = startPolling([this](int epollFd) { run(epollFd); });
        struct epoll_event event;
        memset(&event, 0, sizeof event);
        event.events = EPOLLIN;
        event.data.u64 = kWakeId;
        if (fd < 0 || epoll_ctl(fd, EPOLL_CTL_ADD, wake, &event) != 0) {
            close(wake);
            if (fd >= 0)
                close(fd); // its thread sees the set go and leaves
            return false;
        }
        mEpollFd = fd;
        mWakeFd = wake;
        return true;
    }

    // Polls the connection for its next call, due within the call deadline.
    bool waitLocked(uint64_t id, Entry* entry)
    {
        entry->busy = false;
        entry->since = zjx::now();
        entry->deadline = entry->since + std::chrono::milliseconds(kTransportCallDeadlineMs);
        entry->headerGot = 0;
        entry->payload.clear();
        entry->payload.shrink_to_fit();
        if (entry->deadline < mPlannedWake) {
            // The polling thread sleeps past this deadline: it plans again.
            const uint64_t one = 1;
            (void)!write(mWakeFd, &one, sizeof one);
            mPlannedWake = entry->deadline;
        }
        struct epoll_event event;
        memset(&event, 0, sizeof event);
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = id;
        return epoll_ctl(mEpollFd, EPOLL_CTL_ADD, entry->fd, &event) == 0;
    }

    void dropLocked(Entries::iterator it)
    {
        epoll_ctl(mEpollFd, EPOLL_CTL_DEL, it->second.fd, NULL);
        close(it->second.fd);
        mEntries.erase(it);
    }

    enum class Progress { Waiting, Whole, Refused, Dropped };

    // Reads what has arrived of the entry's call, never past its end.
    Progress readLocked(Entry* entry)
    {
        while (entry->headerGot < kCallHeaderSize) {
            const ssize_t n = recv(entry->fd, entry->header + entry->headerGot,
                kCallHeaderSize - entry->headerGot, MSG_DONTWAIT);
            if (n <= 0)
                return n < 0 && (errno == EAGAIN || errno == EINTR) ? Progress::Waiting
                                                                    : Progress::Dropped;
            entry->headerGot += static_cast<size_t>(n);
            if (entry->headerGot < kCallHeaderSize)
                continue;
            const status_t decoded = transport_decode_call(entry->header, &entry->call);
            if (decoded == BAD_VALUE) {
                ALOGW("garbled frame from pid %d: connection dropped", entry->cred.pid);
                return Progress::Dropped;
            }
            if (decoded != NO_ERROR) {
                ALOGW("call of %u bytes from pid %d refused", entry->call.size, entry->cred.pid);
                return Progress::Refused;
            }
        }
        // The buffer grows with the bytes that arrive, never ahead of them: a peer that
        // announces a payload and sends none of it costs nothing.
        uint8_t chunk[16 * 1024];
        while (entry->payload.size() < entry->call.size) {
            const size_t want = std::min(sizeof chunk, entry->call.size - entry->payload.size());
            const ssize_t n = recv(entry->fd, chunk, want, MSG_DONTWAIT);
            if (n <= 0)
                return n < 0 && (errno == EAGAIN || errno == EINTR) ? Progress::Waiting
                                                                    : Progress::Dropped;
            try {
                entry->payload.insert(entry->payload.end(), chunk, chunk + n);
            } catch (const std::bad_alloc&) {
                return Progress::Dropped;
            }
        }
        return Progress::Whole;
    }

    // Milliseconds of real time until the first waiting connection's deadline, -1 for none.
    int nextTimeoutLocked()
    {
        Deadline first = kNoDeadline;
        for (const auto& [id, entry] : mEntries) {
            if (!entry.busy)
                first = std::min(first, entry.deadline);
        }
        mPlannedWake = first;
        if (first == kNoDeadline)
            return -1;
        const int64_t left
            = std::chrono::duration_cast<std::chrono::milliseconds>(first - zjx::now()).count();
        return left <= 0 ? 0 : zjx::real_wait_ms(left);
    }

    void run(int epollFd)
    {
        struct epoll_event events[64];
        for (;;) {
            int timeout;
            {
                std::lock_guard<std::mutex> lock(mLock);
                timeout = nextTimeoutLocked();
            }
            const int n = epoll_wait(epollFd, events, 64, timeout);
            if (n < 0 && errno != EINTR) {
                ALOGE("binder connections no longer polled: %s", strerror(errno));
                return;
            }
            std::vector<Call> whole;
            {
                std::lock_guard<std::mutex> lock(mLock);
                for (int i = 0; i < n; ++i) {
                    const uint64_t id = events[i].data.u64; // a copy: the event is packed
                    if (id == kWakeId) {
                        uint64_t count;
                        (void)!read(mWakeFd, &count, sizeof count);
                        continue;
                    }
                    auto it = mEntries.find(id);
                    if (it == mEntries.end() || it->second.busy)
                        continue; // closed to make room, or handed over, since the poll
                    const Progress progress = readLocked(&it->second);
                    if (progress == Progress::Waiting)
                        continue;
                    if (progress == Progress::Dropped) {
                        dropLocked(it);
                        continue;
                    }
                    Entry& entry = it->second;
                    epoll_ctl(mEpollFd, EPOLL_CTL_DEL, entry.fd, NULL);
                    entry.busy = true;
                    entry.since = zjx::now();
                    whole.push_back(Call{it->first, entry.fd, entry.cred, entry.call,
                        progress == Progress::Refused, std::move(entry.payload)});
                }
                // Past their deadline: silent, or their call unfinished.
                const auto now = zjx::now();
                for (auto it = mEntries.begin(); it != mEntries.end();) {
                    auto next = std::next(it);
                    if (!it->second.busy && it->second.deadline <= now)
                        dropLocked(it);
                    it = next;
                }
            }
            for (Call& call : whole) {
                const uint64_t id = call.id;
                if (!CallWorkers::get().run(std::move(call)))
                    finish(id, false, false);
            }
        }
    }

    static constexpr uint64_t kWakeId = 0; // connection ids start at 1

    std::mutex mLock;
    std::condition_variable mRoom; // a call finished
    int mEpollFd;                  // set once, under mLock, before any connection is admitted
    int mWakeFd; // written when a deadline comes before the polling thread's planned wake-up
    uint64_t mNextId;
    Deadline mPlannedWake;
    Entries mEntries;
};

// The death watches this process holds open: one thread polls them all, drops what a watcher
// sends and closes a watch once its watcher goes away.
class WatchSet {
public:
    static WatchSet& get()
    {
        static WatchSet* const sWatches = new WatchSet(); // lives for the process
        return *sWatches;
    }

    // Takes a place for a new watch; false when there is none.
    bool reserve()
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mCount >= kTransportMaxWatches || !startLocked())
            return false;
        ++mCount;
        return true;
    }

    void unreserve()
    {
        std::lock_guard<std::mutex> lock(mLock);
        --mCount;
    }

    // Holds fd in a reserved place until its watcher closes it; false (fd left to the caller,
    // the place given back) when it cannot be polled.
    bool adopt(int fd)
    {
        struct epoll_event event;
        memset(&event, 0, sizeof event);
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        if (epoll_ctl(mEpollFd, EPOLL_CTL_ADD, fd, &event) == 0)
            return true;
        unreserve();
        return false;
    }

private:
    WatchSet() : mEpollFd(-1), mCount(0) { }

    bool startLocked()
    {
        if (mEpollFd < 0)
            mEpollFd = startPolling([this](int epollFd) { run(epollFd); });
        return mEpollFd >= 0;
    }

    void run(int epollFd)
    {
        struct epoll_event events[32];
        for (;;) {
            const int n = epoll_wait(epollFd, events, 32, -1);
            if (n < 0 && errno != EINTR) {
                ALOGE("death watches no longer polled: %s", strerror(errno));
                return;
            }
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                char drain[256];
                const ssize_t got = recv(fd, drain, sizeof drain, MSG_DONTWAIT);
                if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR)))
                    continue;
                epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, NULL);
                close(fd);
                unreserve();
            }
        }
    }

    std::mutex mLock;
    int mEpollFd; // set once, under mLock, before any place is reserved
    size_t mCount;
};

// Runs a whole call and sends its reply; then the connection waits for its next call, unless
// the call was refused, the reply could not be sent or the connection became a death watch.
void runCall(Call* call)
{
    bool keep = false;
    bool watching = false;
    const sp<IBinder> object = call->refused
        ? sp<IBinder>()
        : ProcessState::self()->lookupLocalObject(call->header.handle);
    if (call->refused) {
        if (!(call->header.flags & IBinder::FLAG_ONEWAY))
            (void)sendReply(call->fd, FAILED_TRANSACTION, Parcel());
    } else if (call->header.kind == kTransportWatch) {
        // Held open from now on: the watcher learns of our death from its end of stream.
        WatchSet& watches = WatchSet::get();
        status_t status = object != NULL ? status_t(NO_ERROR) : status_t(DEAD_OBJECT);
        if (status == NO_ERROR && !watches.reserve()) {
            ALOGW(
                "death watch from pid %d refused: %zu held", call->cred.pid, kTransportMaxWatches);
            status = NO_MEMORY;
        }
        const bool sent = sendReply(call->fd, status, Parcel());
        if (status == NO_ERROR) {
            if (sent)
                watching = watches.adopt(call->fd);
            else
                watches.unreserve();
        }
    } else {
        Parcel data, reply;
        status_t err = data.setData(call->payload.data(), call->payload.size());
        if (err == NO_ERROR) {
            if (object == NULL) {
                err = DEAD_OBJECT;
            } else {
                IPCThreadState* self = IPCThreadState::self();
                const int64_t token = self->clearCallingIdentity();
                self->setCallingIdentity(call->cred.pid, call->cred.uid);
                err = object->transact(call->header.code, data, &reply, call->header.flags);
                self->restoreCallingIdentity(token);
            }
        }
        // A caller that went away or stopped reading mid-call loses its connection.
        keep = (call->header.flags & IBinder::FLAG_ONEWAY) || sendReply(call->fd, err, reply);
    }
    ConnectionTable::get().finish(call->id, keep, watching);
}

} // namespace

void transport_start_connection(int fd) { (void)ConnectionTable::get().admit(fd); }

} // namespace android
