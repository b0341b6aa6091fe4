// Mailboxes of the camera framework: fixed-size messages over a named pipe that both sides
// open for reading and writing, so neither waits for a partner and whole frames never
// interleave. The server's client protocol and the lens-control thread are built on them.
#ifndef CAMERA3A_OSAL_MAILBOX_H
#define CAMERA3A_OSAL_MAILBOX_H

#include <cstddef>
#include <cstdint>

// Folder and prefix of every camera mailbox path.
#define OSAL_MAILBOX_PREFIX "/sqlite_stmt_journals/3afw_mbox_"
#define OSAL_MAILBOX_NAME_SIZE 128
// Permissions of a named pipe made here: the server and its client may run under different
// users of one group; nobody else may read or inject frames.
#define OSAL_MAILBOX_MODE 0660

struct osal_mbox {
    char name[OSAL_MAILBOX_NAME_SIZE]; // path of the named pipe
    uint32_t spare;
    uint32_t payload_size; // payload bytes of every message
    uint32_t message_size; // payload_size + 16; 0 means "not open"
    uint32_t queue_count;  // depth given at creation, recorded only
    int32_t fd;            // descriptor of the open pipe
};
static_assert(sizeof(osal_mbox) == 148, "osal_mbox is 128 characters and five words");

// Header of every message; the payload area of the mailbox's payload size follows it.
struct osal_mbox_msg {
    uint32_t id;
    uint32_t reserved;
    int32_t status;
    uint32_t payload_size;
};
static_assert(sizeof(osal_mbox_msg) == 16, "message header is 16 bytes");
#define OSAL_MBOX_HEADER_SIZE 16u

// The payload area that follows a header in the caller's message buffer.
inline uint8_t* osal_mbox_payload(osal_mbox_msg* msg)
{
    return reinterpret_cast<uint8_t*>(msg) + OSAL_MBOX_HEADER_SIZE;
}

// Appends `text` to the path in `buffer` with every '/' replaced by '_'; returns the length
// the buffer had before. The buffer must have room (the caller bounds it).
size_t osal_mailbox_name_append(char* buffer, const char* text);
// Writes OSAL_MAILBOX_PREFIX + camera + suffix ('/' -> '_') into buffer, cut to its size.
void osal_mailbox_name_create(char* buffer, size_t size, const char* camera, const char* suffix);

// Makes (or finds) the named pipe at `path` and opens it; 0 or -1. Only a named pipe is
// opened (never a symlink, file or device), and one another user can reach is refused
// unless it is ours, in which case it is narrowed to OSAL_MAILBOX_MODE.
[[nodiscard]] int osal_mailbox_create(
    osal_mbox* mbox, const char* path, uint32_t payload_size, uint32_t queue_count);
[[nodiscard]] int osal_mailbox_close(osal_mbox* mbox);
[[nodiscard]] int osal_mailbox_destroy(osal_mbox* mbox);
// Closes; mode 1 also removes the named pipe. Sum of the results.
[[nodiscard]] int osal_mailbox_release(osal_mbox* mbox, int mode);
// Reads one whole message (message_size bytes) into `msg`, waiting for it; 0 or -1.
// Descriptors are in packet mode, so a frame cut short by its writer is dropped whole and
// the next frame is read in step.
[[nodiscard]] int osal_mailbox_read(osal_mbox* mbox, osal_mbox_msg* msg);
// As osal_mailbox_read, waiting at most `timeout_ms` (protocol time) until a whole message is
// pending; -1 on time-out, when an absent or partly written message is left in the pipe.
[[nodiscard]] int osal_mailbox_readtimed(osal_mbox* mbox, osal_mbox_msg* msg, int timeout_ms);
// Drops everything pending in the mailbox without waiting; returns the number of write units
// dropped (whole or cut frames), or -1 for a mailbox that is not open.
[[nodiscard]] int osal_mailbox_drain(osal_mbox* mbox);
// Writes the whole frame (message_size bytes); refuses a payload_size above the mailbox's.
[[nodiscard]] int osal_mailbox_write(osal_mbox* mbox, const osal_mbox_msg* msg);
// As osal_mailbox_write, but never blocks longer than `timeout_ms` (protocol time) on a full
// pipe: then -1 with errno EAGAIN and nothing written. Makes the descriptor non-blocking.
[[nodiscard]] int osal_mailbox_writetimed(
    osal_mbox* mbox, const osal_mbox_msg* msg, int timeout_ms);

#endif
