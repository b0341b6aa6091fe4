// The socket transport under binder: how a call and its reply travel between processes over
// an AF_UNIX stream socket, one connection per call, in frames encoded here byte by byte.
#ifndef ZJX_BINDER_TRANSPORT_H
#define ZJX_BINDER_TRANSPORT_H

#include <binder/Parcel.h>
#include <stddef.h>
#include <stdint.h>
#include <utils/Errors.h>
#include <utils/String8.h>

namespace android {

// Call frame (client to server), little-endian:
//   u32 magic "ZJXB" | u32 kind | u64 handle | u32 code | u32 flags | u32 size | size bytes
// Reply frame (server to client):
//   u32 magic "ZJXB" | i32 status | u32 size | size bytes
constexpr uint32_t kTransportMagic = 0x42584a5a;
constexpr size_t kCallHeaderSize = 28;
constexpr size_t kReplyHeaderSize = 12;
// Larger payloads are refused, as the platform refuses oversized transactions (its whole
// transaction buffer is 1 MiB).
constexpr uint32_t kTransportMaxPayload = 1u << 20;
// A served connection whose call frame has not arrived whole this long (protocol time) after it
// was accepted or after its last reply is closed; so is a reply the caller stops reading.
constexpr int64_t kTransportCallDeadlineMs = 10000;
// Connections a process serves at once, death watches apart: beyond, the one waiting longest
// for its call is closed to make room, or the newcomer when every one stays inside a call.
constexpr size_t kTransportMaxConnections = 64;
// Death watches a process holds open; beyond, a new watch is refused.
constexpr size_t kTransportMaxWatches = 256;
// Pending connections the listening socket queues before the accepting thread takes them.
constexpr int kTransportListenBacklog = 1024;

enum TransportKind : uint32_t {
    kTransportCall = 1,  // a transaction
    kTransportWatch = 2, // keep the connection open for as long as the server lives
};

struct CallHeader {
    uint32_t kind;
    uint64_t handle;
    uint32_t code;
    uint32_t flags;
    uint32_t size;
};

struct ReplyHeader {
    int32_t status;
    uint32_t size;
};

void transport_encode_call(const CallHeader& header, uint8_t out[kCallHeaderSize]);
// NO_ERROR; BAD_VALUE for a wrong magic or an unknown kind; FAILED_TRANSACTION for a payload
// above kTransportMaxPayload (the header is filled in then).
[[nodiscard]] status_t transport_decode_call(const uint8_t in[kCallHeaderSize], CallHeader* header);
void transport_encode_reply(const ReplyHeader& header, uint8_t out[kReplyHeaderSize]);
[[nodiscard]] bool transport_decode_reply(const uint8_t in[kReplyHeaderSize], ReplyHeader* header);

// Connected socket to the endpoint, or -1.
int transport_connect(const String8& endpoint);
[[nodiscard]] bool transport_send_all(int fd, const void* data, size_t len);
// False on end of stream or error before len bytes arrived.
[[nodiscard]] bool transport_recv_all(int fd, void* data, size_t len);

// One transaction on the object (endpoint, handle): DEAD_OBJECT when the process cannot be
// reached or goes away during the call; otherwise the service's status.
[[nodiscard]] status_t transport_call(const String8& endpoint, uint64_t handle, uint32_t code,
    const Parcel& data, Parcel* reply, uint32_t flags);
// Opens a watch connection on (endpoint, handle): a socket that reads end-of-stream when the
// owning process dies, or -1 when the object is not reachable now.
int transport_watch(const String8& endpoint, uint64_t handle);

// Takes an accepted connection: one thread reads its frames as they arrive and a pool of
// threads runs its calls, until the peer closes it, stalls or is made room for (see
// kTransportMaxConnections); it is closed when no place comes free within a second. Takes
// ownership of fd.
void transport_start_connection(int fd);

} // namespace android

#endif
