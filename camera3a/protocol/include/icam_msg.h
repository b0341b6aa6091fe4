// The camera client mailbox protocol: mailbox names, the 988-byte frame, the command ids and
// the fixed records that travel in the payload. Both the server and its clients (the camera
// application's library, the test and demo clients) use these definitions.
#ifndef CAMERA3A_ICAM_MSG_H
#define CAMERA3A_ICAM_MSG_H

#include <cstdint>
#include <cstring>

#include "osal_mailbox.h"
#include "zjx/base/byte_order.h"

#define ICAM_MBOX_SUFFIX_FW "/mq_fw"   // requests, read by the server
#define ICAM_MBOX_SUFFIX_APP "/mq_app" // replies, read by the client
#define ICAM_MBOX_PAYLOAD_SIZE 972u
#define ICAM_MBOX_QUEUE_COUNT 8u
#define ICAM_MBOX_MESSAGE_SIZE (ICAM_MBOX_PAYLOAD_SIZE + OSAL_MBOX_HEADER_SIZE)
#define ICAM_DEFAULT_DEVICE "/dev/video5"

enum icam_command : uint32_t {
    ICAM_CMD_INIT = 1,
    ICAM_CMD_RELEASE = 2,
    ICAM_CMD_START_AEWB = 3,
    ICAM_CMD_STOP_AEWB = 4,
    ICAM_CMD_AF_START = 5,
    ICAM_CMD_AF_STOP = 6,
    ICAM_CMD_CAF_START = 7,
    ICAM_CMD_CAF_STOP = 8,
    ICAM_CMD_READ_MAKERNOTE = 9,
    ICAM_CMD_WRITESETTINGS = 10,
    ICAM_CMD_READSETTINGS = 11,
    ICAM_CMD_READSTATUS = 12,
    ICAM_CMD_AEWB_STAT_READY = 13,
    ICAM_CMD_AF_STAT_READY = 14,
    ICAM_CMD_FACE_TRACKING = 15,
};

// Payload sizes of the fixed records.
#define ICAM_SETTINGS_SIZE 144u
#define ICAM_STATUS_SIZE 120u
#define ICAM_FACE_TRACKING_SIZE 172u
#define ICAM_EVENT_SIZE 24u
#define ICAM_MAKERNOTE_FULL_SIZE 16480u
#define ICAM_MAKERNOTE_CHUNK_DATA 960u

// A whole frame as one buffer: header plus the 972-byte payload area.
struct icam_mbox_frame {
    osal_mbox_msg header;
    uint8_t payload[ICAM_MBOX_PAYLOAD_SIZE];
};
static_assert(sizeof(icam_mbox_frame) == 988, "a frame is 988 bytes");

inline osal_mbox_msg* icam_frame_msg(icam_mbox_frame* frame) { return &frame->header; }

// Little-endian field access in a payload (the protocol is native order on a little-endian
// device; these keep the code independent of struct padding and of the host's order).
inline uint32_t icam_get_u32(const uint8_t* p) { return zjx::load_le32(p); }
inline void icam_put_u32(uint8_t* p, uint32_t v) { zjx::store_le32(p, v); }

// `hat_event` as it travels in the payload of ids 13 and 14: six 32-bit words.
struct icam_event_record {
    uint32_t type; // 1 AEWB, 2 AF
    uint32_t sec;
    uint32_t usec;
    uint32_t sequence;
    uint32_t frame;
    uint32_t available;
};
void icam_event_write(uint8_t* payload, const icam_event_record& event);
icam_event_record icam_event_read(const uint8_t* payload);

// `SICam_MakerNoteChunk`: full size, offset, chunk size, then up to 960 data bytes.
struct icam_makernote_chunk {
    uint32_t full_size;
    uint32_t offset;
    uint32_t chunk_size;
    const uint8_t* data;
};
void icam_makernote_chunk_write(uint8_t* payload, uint32_t full_size, uint32_t offset,
    uint32_t chunk_size, const uint8_t* data);
icam_makernote_chunk icam_makernote_chunk_read(const uint8_t* payload);

// Trace names: command by id (0 and ids above 15 are "Unknown"), state by value.
const char* icam_command_name(uint32_t id);
const char* icam_state_name(uint32_t state);

#endif
