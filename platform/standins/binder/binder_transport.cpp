// The socket transport: frame codecs, the client side of one call, and the server loop that
// runs on a pool thread for each accepted connection. Every failure of a peer (gone, garbled,
// half a frame) ends that connection only; SIGPIPE is never raised (MSG_NOSIGNAL).
#include "binder_transport.h"

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <zjx/base/byte_order.h>
#include <zjx/base/fd.h>

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <new>
#include <vector>

#undef LOG_TAG
#define LOG_TAG "binder"

namespace android {

namespace {

status_t readPayload(int fd, uint32_t size, std::vector<uint8_t>* payload)
{
    try {
        payload->resize(size);
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
    return transport_recv_all(fd, payload->data(), size) ? NO_ERROR : DEAD_OBJECT;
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

// A failed call carries its status only; the reply's bytes go with success.
bool sendReply(int fd, status_t status, const Parcel& reply)
{
    const size_t size = status == NO_ERROR ? reply.dataSize() : 0;
    if (size > kTransportMaxPayload)
        return sendReply(fd, FAILED_TRANSACTION, Parcel());
    uint8_t bytes[kReplyHeaderSize];
    transport_encode_reply(ReplyHeader{status, static_cast<uint32_t>(size)}, bytes);
    return transport_send_all(fd, bytes, sizeof bytes)
        && (size == 0 || transport_send_all(fd, reply.data(), size));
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
    status_t err = readPayload(fd, header.size, &payload);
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

bool transport_decode_call(const uint8_t in[kCallHeaderSize], CallHeader* header)
{
    if (zjx::load_le32(in) != kTransportMagic)
        return false;
    header->kind = zjx::load_le32(in + 4);
    header->handle = zjx::load_le64(in + 8);
    header->code = zjx::load_le32(in + 16);
    header->flags = zjx::load_le32(in + 20);
    header->size = zjx::load_le32(in + 24);
    return (header->kind == kTransportCall || header->kind == kTransportWatch)
        && header->size <= kTransportMaxPayload;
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

void transport_serve_connection(int fd)
{
    struct ucred cred;
    socklen_t credLen = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0) {
        cred.pid = -1;
        cred.uid = static_cast<uid_t>(-1);
    }
    IPCThreadState* self = IPCThreadState::self();
    for (;;) {
        uint8_t bytes[kCallHeaderSize];
        CallHeader header;
        if (!transport_recv_all(fd, bytes, sizeof bytes))
            break; // the peer is done
        if (!transport_decode_call(bytes, &header)) {
            ALOGW("garbled frame from pid %d: connection dropped", cred.pid);
            break;
        }
        std::vector<uint8_t> payload;
        if (readPayload(fd, header.size, &payload) != NO_ERROR)
            break;

        const sp<IBinder> object = ProcessState::self()->lookupLocalObject(header.handle);
        if (header.kind == kTransportWatch) {
            const status_t status = object != NULL ? status_t(NO_ERROR) : status_t(DEAD_OBJECT);
            if (!sendReply(fd, status, Parcel()) || object == NULL)
                break;
            // Hold the connection: the watcher learns of our death from its end of stream.
            char drain[64];
            for (;;) {
                const ssize_t n = recv(fd, drain, sizeof drain, 0);
                if (n == 0 || (n < 0 && errno != EINTR))
                    break;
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
            break; // the caller went away mid-call
        }
    }
    close(fd);
}

} // namespace android
