// The socket transport: frame codecs, the client side of one call, and the server loop that
// runs on a thread of its own for each admitted connection. What a peer announces or leaves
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
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

bool recvBefore(int fd, void* data, size_t len, Deadline deadline)
{
    uint8_t* at = static_cast<uint8_t*>(data);
    while (len > 0) {
        const size_t n = recvSome(fd, at, len, deadline);
        if (n == 0)
            return false;
        at += n;
        len -= n;
    }
    return true;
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

// The connections being served, death watches apart, so that they stay within
// kTransportMaxConnections. A connection waiting for its call may be closed to make room; one
// inside a call (running it or sending its reply) is not.
class ConnectionTable {
public:
    static ConnectionTable& get()
    {
        static ConnectionTable* const sTable = new ConnectionTable(); // lives for the process
        return *sTable;
    }

    // The id of the admitted connection, or 0 when every place is taken by a call in progress.
    // When full, the connection that has waited longest for its call is shut down: its thread
    // sees the end of the stream and leaves.
    uint64_t admit(int fd)
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mEntries.size() >= kTransportMaxConnections) {
            auto victim = mEntries.end();
            for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
                if (!it->second.busy
                    && (victim == mEntries.end() || it->second.since < victim->second.since)) {
                    victim = it;
                }
            }
            if (victim == mEntries.end())
                return 0;
            shutdown(victim->second.fd, SHUT_RDWR);
            mEntries.erase(victim);
        }
        const uint64_t id = mNextId++;
        mEntries[id] = Entry{fd, false, zjx::now()};
        return id;
    }

    // False when the connection was closed to make room meanwhile.
    bool setBusy(uint64_t id, bool busy)
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mEntries.find(id);
        if (it == mEntries.end())
            return false;
        it->second.busy = busy;
        it->second.since = zjx::now();
        return true;
    }

    // Before the owner closes the descriptor, so that admit() never shuts down a reused one.
    void release(uint64_t id)
    {
        std::lock_guard<std::mutex> lock(mLock);
        mEntries.erase(id);
    }

private:
    struct Entry {
        int fd;
        bool busy;
        zjx::Clock::time_point since; // of the last change between waiting and calling
    };

    ConnectionTable() : mNextId(1) { }

    std::mutex mLock;
    uint64_t mNextId;
    std::map<uint64_t, Entry> mEntries;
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
        if (mEpollFd >= 0)
            return true;
        const int fd = epoll_create1(EPOLL_CLOEXEC);
        if (fd < 0)
            return false;
        try {
            std::thread([this, fd] { run(fd); }).detach();
        } catch (const std::system_error&) {
            close(fd);
            return false;
        }
        mEpollFd = fd;
        return true;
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

// Serves the frames of an admitted connection until the peer closes it, garbles a frame,
// leaves a call unfinished past its deadline or is closed to make room; then closes fd, unless
// it became a death watch.
void serveConnection(uint64_t id, int fd)
{
    struct ucred cred;
    socklen_t credLen = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0) {
        cred.pid = -1;
        cred.uid = static_cast<uid_t>(-1);
    }
    ConnectionTable& table = ConnectionTable::get();
    IPCThreadState* self = IPCThreadState::self();
    bool watching = false;
    for (;;) {
        const Deadline deadline = zjx::now() + std::chrono::milliseconds(kTransportCallDeadlineMs);
        uint8_t bytes[kCallHeaderSize];
        CallHeader header;
        if (!recvBefore(fd, bytes, sizeof bytes, deadline))
            break; // the peer is done, silent or made room for
        const status_t decoded = transport_decode_call(bytes, &header);
        if (decoded == BAD_VALUE) {
            ALOGW("garbled frame from pid %d: connection dropped", cred.pid);
            break;
        }
        if (decoded != NO_ERROR) {
            ALOGW("call of %u bytes from pid %d refused", header.size, cred.pid);
            if (!(header.flags & IBinder::FLAG_ONEWAY))
                (void)sendReply(fd, FAILED_TRANSACTION, Parcel());
            break;
        }
        std::vector<uint8_t> payload;
        if (readPayload(fd, header.size, &payload, deadline) != NO_ERROR)
            break;
        if (!table.setBusy(id, true))
            break;

        const sp<IBinder> object = ProcessState::self()->lookupLocalObject(header.handle);
        if (header.kind == kTransportWatch) {
            // Held open from now on: the watcher learns of our death from its end of stream.
            WatchSet& watches = WatchSet::get();
            status_t status = object != NULL ? status_t(NO_ERROR) : status_t(DEAD_OBJECT);
            if (status == NO_ERROR && !watches.reserve()) {
                ALOGW("death watch from pid %d refused: %zu held", cred.pid, kTransportMaxWatches);
                status = NO_MEMORY;
            }
            const bool sent = sendReply(fd, status, Parcel());
            if (status == NO_ERROR) {
                if (sent)
                    watching = watches.adopt(fd);
                else
                    watches.unreserve();
            }
            break;
        }

        Parcel data, reply;
        status_t err = data.setData(payload.data(), payload.size());
        if (err == NO_ERROR) {
            if (object == NULL) {
                err = DEAD_OBJECT;
            } else {
                const int64_t token = self->clearCallingIdentity();
                self->setCallingIdentity(cred.pid, cred.uid);
                err = object->transact(header.code, data, &reply, header.flags);
                self->restoreCallingIdentity(token);
            }
        }
        if (!(header.flags & IBinder::FLAG_ONEWAY) && !sendReply(fd, err, reply)) {
            break; // the caller went away or stopped reading mid-call
        }
        if (!table.setBusy(id, false))
            break;
    }
    table.release(id);
    if (!watching)
        close(fd);
}

} // namespace

void transport_start_connection(int fd)
{
    ConnectionTable& table = ConnectionTable::get();
    const uint64_t id = table.admit(fd);
    if (id == 0) {
        ALOGW("connection refused: %zu calls in progress", kTransportMaxConnections);
        close(fd);
        return;
    }
    try {
        std::thread(serveConnection, id, fd).detach();
    } catch (const std::system_error&) {
        table.release(id);
        close(fd);
    }
}

} // namespace android
