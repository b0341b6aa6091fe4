// The protocol's client: whole frames out on the request mailbox, whole frames back on the
// reply mailbox, one exchange at a time per client handle.
#include "icam_client.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "zjx/base/clock.h"

// reach-kept: client side of the camera protocol, for the demo client in sim/ and the tests
int icam_client_open(icam_client* client, const char* device, int timeout_ms)
{
    if (!client || !device)
        return -1;
    memset(client, 0, sizeof(*client));
    client->timeout_ms = timeout_ms;
    char path[129];
    osal_mailbox_name_create(path, sizeof(path), device, ICAM_MBOX_SUFFIX_APP);
    if (osal_mailbox_create(&client->reply, path, ICAM_MBOX_PAYLOAD_SIZE, ICAM_MBOX_QUEUE_COUNT)
        != 0)
        return -1;
    osal_mailbox_name_create(path, sizeof(path), device, ICAM_MBOX_SUFFIX_FW);
    if (osal_mailbox_create(&client->request, path, ICAM_MBOX_PAYLOAD_SIZE, ICAM_MBOX_QUEUE_COUNT)
        != 0) {
        (void)osal_mailbox_close(&client->reply);
        return -1;
    }
    (void)osal_mailbox_drain(&client->reply);
    // Tags of different handles start far apart, so one client never takes another's reply.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    client->last_tag = uint32_t(getpid()) << 20 ^ uint32_t(now.tv_nsec);
    pthread_mutex_init(&client->lock, nullptr);
    return 0;
}

// reach-kept: client side of the camera protocol, for the demo client in sim/ and the tests
void icam_client_close(icam_client* client)
{
    (void)osal_mailbox_close(&client->request);
    (void)osal_mailbox_close(&client->reply);
    pthread_mutex_destroy(&client->lock);
}

// reach-kept: client side of the camera protocol, for the demo client in sim/ and the tests
int icam_client_read_reply(icam_client* client, icam_mbox_frame* reply)
{
    if (client->timeout_ms < 0)
        return osal_mailbox_read(&client->reply, &reply->header);
    return osal_mailbox_readtimed(&client->reply, &reply->header, client->timeout_ms);
}

namespace {

uint32_t next_tag(icam_client* client)
{
    if (++client->last_tag == 0)
        ++client->last_tag; // 0 is what untagged requests carry
    return client->last_tag;
}

// The end of one bound of the client's time-out from now (protocol time); unused when the
// client waits for ever.
zjx::Clock::time_point deadline_of(const icam_client* client)
{
    return zjx::now() + std::chrono::milliseconds(client->timeout_ms < 0 ? 0 : client->timeout_ms);
}

// Reads the next reply carrying `tag` by `deadline`, passing over replies to other requests.
// Past the deadline nothing more is read, even with frames waiting: a server that keeps the
// reply pipe full must not hold the call beyond its bound.
int read_answer(
    icam_client* client, uint32_t tag, zjx::Clock::time_point deadline, icam_mbox_frame* reply)
{
    for (;;) {
        int r;
        if (client->timeout_ms < 0) {
            r = osal_mailbox_read(&client->reply, &reply->header);
            if (r != 0)
                return -1;
        } else {
            // Rounded up, so the last wait reaches the deadline rather than a fraction short.
            const auto left
                = std::chrono::ceil<std::chrono::milliseconds>(deadline - zjx::now()).count();
            if (left <= 0)
                return -1;
            r = osal_mailbox_readtimed(&client->reply, &reply->header, int(left));
        }
        // A cut frame or another request's reply: look for ours until the time is up.
        if (r == 0 && reply->header.reserved == tag)
            return 0;
    }
}

// Sends a request; with a time-out, a request mailbox that stays full (no server reads it)
// fails the call instead of holding the caller.
int send_request(icam_client* client, const osal_mbox_msg* request)
{
    if (client->timeout_ms < 0)
        return osal_mailbox_write(&client->request, request);
    return osal_mailbox_writetimed(&client->request, request, client->timeout_ms);
}

} // namespace

// reach-kept: client side of the camera protocol, for the demo client in sim/ and the tests
int icam_client_call(icam_client* client, uint32_t id, const void* payload, uint32_t payload_size,
    icam_mbox_frame* reply)
{
    if (payload_size > ICAM_MBOX_PAYLOAD_SIZE)
        return -1;
    icam_mbox_frame request{};
    request.header.id = id;
    request.header.payload_size = payload_size;
    if (payload && payload_size)
        memcpy(request.payload, payload, payload_size);
    pthread_mutex_lock(&client->lock);
    const uint32_t tag = next_tag(client);
    request.header.reserved = tag;
    int r = send_request(client, &request.header);
    if (r == 0)
        r = read_answer(client, tag, deadline_of(client), reply);
    pthread_mutex_unlock(&client->lock);
    return r;
}

// reach-kept: client side of the camera protocol, for the demo client in sim/ and the tests
int icam_client_read_makernote(icam_client* client, uint8_t* buffer)
{
    icam_mbox_frame request{};
    request.header.id = ICAM_CMD_READ_MAKERNOTE;
    pthread_mutex_lock(&client->lock);
    const uint32_t tag = next_tag(client);
    request.header.reserved = tag;
    // One bound for the whole transfer: a server sending chunks that never add up to the note
    // cannot hold the call longer than one reply.
    int r = send_request(client, &request.header);
    const auto deadline = deadline_of(client);
    uint32_t received = 0;
    while (r == 0) {
        icam_mbox_frame reply;
        r = read_answer(client, tag, deadline, &reply);
        if (r != 0)
            break;
        if (reply.header.id != ICAM_CMD_READ_MAKERNOTE || reply.header.status != 0) {
            r = -1;
            break;
        }
        icam_makernote_chunk chunk = icam_makernote_chunk_read(reply.payload);
        if (chunk.full_size != ICAM_MAKERNOTE_FULL_SIZE
            || chunk.chunk_size > ICAM_MAKERNOTE_CHUNK_DATA
            || chunk.offset > ICAM_MAKERNOTE_FULL_SIZE - chunk.chunk_size) {
            r = -1;
            break;
        }
        memcpy(buffer + chunk.offset, chunk.data, chunk.chunk_size);
        received += chunk.chunk_size;
        if (received >= chunk.full_size)
            break;
    }
    pthread_mutex_unlock(&client->lock);
    return r;
}

// reach-kept: client side of the camera protocol, for the demo client in sim/ and the tests
int icam_client_send_raw(icam_client* client, const void* bytes, uint32_t length)
{
    return write(client->request.fd, bytes, length) == ssize_t(length) ? 0 : -1;
}
