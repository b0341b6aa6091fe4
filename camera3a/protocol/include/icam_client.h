// Client side of the camera mailbox protocol, as the camera application's library and the
// test and demo clients use it: open the camera's two mailboxes, send one request, read its
// replies. The wait for a reply is bounded here so a silent server fails a caller instead of
// hanging it.
#ifndef CAMERA3A_ICAM_CLIENT_H
#define CAMERA3A_ICAM_CLIENT_H

#include <cstdint>
#include <pthread.h>

#include "icam_msg.h"

struct icam_client {
    osal_mbox request; // the server's "/mq_fw"
    osal_mbox reply;   // "/mq_app"
    pthread_mutex_t lock;
    int timeout_ms;    // wait for each reply; below 0 waits for ever
    uint32_t last_tag; // the reserved word of the last request (the server echoes it)
};

// Opens (creating when absent) both mailboxes of `device` and drops stale replies; 0 or -1.
[[nodiscard]] int icam_client_open(icam_client* client, const char* device, int timeout_ms);
void icam_client_close(icam_client* client);
// Sends `id` with `payload_size` bytes of `payload` and reads one reply into `reply`;
// returns 0 when a reply came (its status is in the frame), -1 otherwise. Each request
// carries a tag of this handle in its reserved word, which the server returns unchanged:
// a reply with another tag answers someone else's request and is passed over.
[[nodiscard]] int icam_client_call(icam_client* client, uint32_t id, const void* payload,
    uint32_t payload_size, icam_mbox_frame* reply);
// Reads the whole maker note into `buffer` (ICAM_MAKERNOTE_FULL_SIZE bytes); 0 or -1.
[[nodiscard]] int icam_client_read_makernote(icam_client* client, uint8_t* buffer);
// Writes a raw byte string into the request mailbox (tests send malformed frames with it).
[[nodiscard]] int icam_client_send_raw(icam_client* client, const void* bytes, uint32_t length);
// Reads one reply frame, waiting at most the client's time-out; 0 or -1.
[[nodiscard]] int icam_client_read_reply(icam_client* client, icam_mbox_frame* reply);

#endif
