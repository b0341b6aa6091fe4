// The remote-screen core's spine: the global record, the status bits, the command queue and
// the command task that runs every state change, the one-shot timer, the trace function,
// and the transport table through which the core sees the PC link.
#pragma once

#include "rvq_encode.h"
#include "rvq_image.h"

#include "zjx/base/export.h"

#include <cstdint>

constexpr uint32_t RVQ_STATUS_INITIALISED = 0x1;
constexpr uint32_t RVQ_STATUS_SENDING = 0x2;
constexpr uint32_t RVQ_STATUS_CONNECTED = 0x4;
constexpr uint32_t RVQ_STATUS_STREAMING = 0x8;
constexpr uint32_t RVQ_STATUS_CAPTURING = 0x10;
constexpr uint32_t RVQ_STATUS_FRAME_DEFERRED = 0x20;
constexpr uint32_t RVQ_STATUS_TIMER = 0x40;
constexpr uint32_t RVQ_STATUS_FILE_RECEIVING = 0x200;
constexpr uint32_t RVQ_STATUS_FILE_SENDING = 0x400;
constexpr uint32_t RVQ_STATUS_WAIT_SYNC = 0x800;
// The PC role's own bits: putting a file, getting a file (or the skin), and waiting for the
// phone's answer to a transfer request; the first timer after a PC-role connection.
constexpr uint32_t RVQ_STATUS_PC_PUTTING = 0x80;
constexpr uint32_t RVQ_STATUS_PC_GETTING = 0x100;
constexpr uint32_t RVQ_STATUS_PC_FIRST_TIMER = 0x2000;
constexpr uint32_t RVQ_STATUS_PC_REQUESTED = 0x4000;
constexpr uint32_t RVQ_STATUS_SESSION_MASK = 0x1FFE;

constexpr int RVQ_CMD_PAYLOAD = 520;
constexpr int RVQ_CMD_QUEUE = 64;
constexpr int RVQ_BUFFER_SIZE = 8192;
constexpr int RVQ_FRAME_BYTES = 144000;

enum RvqCommand : int32_t {
    // Requests of the PC role (no handler on the phone).
    RVQ_CMD_CONNECT = 0,
    RVQ_CMD_DISCONNECT = 1,
    RVQ_CMD_PUT_KEY = 2,
    RVQ_CMD_START_STREAM = 3,
    RVQ_CMD_STOP_STREAM = 4,
    RVQ_CMD_PUT_TOUCH = 5,
    RVQ_CMD_PUT_CHAR = 6,
    RVQ_CMD_FTP_PUT = 7,
    RVQ_CMD_FTP_GET = 8,
    RVQ_CMD_FTP_CANCEL = 9,
    RVQ_CMD_CONTEXT_PROBE = 10,
    RVQ_CMD_SWIVEL = 11,
    RVQ_CMD_GET_MODEL = 12,
    RVQ_CMD_GET_SKIN = 13,
    RVQ_CMD_ENABLE_SERVICE = 14,
    RVQ_CMD_DISABLE_SERVICE = 15,
    RVQ_CMD_FTP_AUTHORIZE = 16,
    RVQ_CMD_CONTEXT_UPDATE = 17,
    RVQ_CMD_XPT_EVENT = 18,
    RVQ_CMD_ENCODE_DONE = 19,
    RVQ_CMD_CAPTURED = 20,
    RVQ_CMD_TIMER = 21,
    RVQ_CMD_PACKET_SENT = 22,
    RVQ_CMD_PROCEED_ENCODE = 23,
    RVQ_CMD_FTP_ABORTED = 24,
    RVQ_CMD_COUNT = 25,
};

enum RvqXptEvent : int32_t {
    RVQ_XPTCB_CONNECTED = 0,
    RVQ_XPTCB_DISCONNECTED = 1,
    RVQ_XPTCB_ENABLED = 2,
    RVQ_XPTCB_DISABLED = 3,
    RVQ_XPTCB_SENT = 4,
    RVQ_XPTCB_DATA = 5,
};

enum RvqCoreEvent : int32_t {
    RVQ_ENABLED_EVT = 0,
    RVQ_DISABLED_EVT = 1,
    RVQ_CONNECTED_EVT = 2,
    RVQ_DISCONNECTED_EVT = 3,
    RVQ_CONTEXT_PROBE_EVT = 11,
    // Events of the PC role.
    RVQ_MODEL_INFO_EVT = 13,     // two UTF-16 strings of at most 15 units, each ending in 0
    RVQ_AUTH_RESULT_EVT = 14,    // one byte: 1 accepted, 0 refused
    RVQ_STREAM_STARTED_EVT = 15, // RvqPcSize: the phone's screen
    RVQ_FRAME_EVT = 16,          // RvqPcFrame: a frame arrived and was decoded, or not
    RVQ_CONTEXT_EVT = 17,        // RvqPcContext: a context record arrived whole
    RVQ_FTP_RESPONSE_EVT = 18,   // RvqPcFtpResponse: the phone answered a transfer request
};

// Records of the PC role's events. Pointers in them are valid during the callback only.
struct RvqPcSize {
    int32_t width, height;
};
struct RvqPcFrame {
    int32_t kind;    // 0 full, 1 difference, 2 refinement
    int32_t length;  // encoded bytes, without the phone's timing trailer
    int32_t decoded; // 1 when the PC-role image now shows the frame
    uint32_t capture_span, encode_span, encode_time;
};
struct RvqPcContext {
    const uint8_t* record;
    int32_t length;
};
struct RvqPcModelInfo {
    uint16_t model[16];
    uint16_t skin[16];
};
struct RvqPcFtpResponse {
    int32_t result; // the phone's response code: 1 accepted, 3, 4, 5 refused
    uint32_t size;
};

struct RvqFrameSlot {
    int32_t length;
    int32_t result;
    uint32_t capture_span;
    uint32_t encode_span;
    uint32_t encode_time;
    uint8_t* buffer;
    uint32_t swivel;
};

typedef void (*RvqMainCallback)(int32_t event, void* record);

struct RvqGlobalInfo {
    RvqMainCallback callback;
    int32_t quality;
    int32_t resolution_mode;
    int32_t width, height, format;
    int32_t pending_data;
    uint32_t status;
    int32_t role;
    RvqImage* source;
    RvqImage* pc_image;
    uint8_t context7;
    uint8_t screen_on;
    RvqFrameSlot slots[2];
    int32_t current_slot;
    uint32_t enabled_mask;
    uint32_t suspended_mask;
    int32_t current_transport;
    uint8_t settings[4][112];
    uint8_t* send_buffer;
    uint8_t* receive_buffer;
    int32_t received;
    uint16_t sent_since_sync;
    int32_t context_id;
    uint32_t ticks[7];
    uint8_t* frame_memory;
    bool authenticated;
    uint8_t context_staging[4098];
};

// Transport operations of one link type (0 Bluetooth, 1 USB).
struct RvqXptOps {
    int32_t (*initialize)(
        void (*event)(int32_t type, int32_t event, uint8_t byte), const uint8_t* settings);
    void (*terminate)();
    int32_t (*enable)(const uint8_t* settings);
    int32_t (*disable)();
    // PC role only (null on the phone's adapters): open the link to the phone named by name, and
    // ask the phone to end the session. Both report through the event callback.
    int32_t (*connect)(const uint8_t* settings, const char* name);
    int32_t (*disconnect)();
    int32_t (*send)(const uint8_t* bytes, int32_t length);
    int32_t (*receive)(uint8_t* buffer, int32_t size);
};

// Platform input: keys, touches and text from the PC, and the password the user set.
struct RvqInputOps {
    void (*key_out)(int32_t code, int32_t action);
    void (*touch_out)(int32_t action, int32_t x, int32_t y);
    void (*char_out)(const uint16_t* text, int32_t count, int32_t mode);
    // Writes the password's UTF-8 bytes (at most 32) into field; the rest stays zero.
    void (*get_password)(uint8_t field[32]);
};

extern "C" {
[[nodiscard]] ZJX_EXPORT int32_t RVQ_Initialize(RvqMainCallback callback);
ZJX_EXPORT void RVQ_Terminate(void);
ZJX_EXPORT void RVQ_EnableService(int32_t type, const uint8_t* settings);
ZJX_EXPORT void RVQ_DisableService(int32_t type);
ZJX_EXPORT int32_t RVQ_IsServiceEnabled(int32_t type);
ZJX_EXPORT int32_t RVQ_GetCurrentTransport(void);
ZJX_EXPORT int32_t RVQ_ContextGetID(void);
ZJX_EXPORT void RVQ_GetResolution(int32_t* width, int32_t* height);
// The pixels of the PC-role image (the phone's screen as the PC role received it, planar
// YCbCr 4:2:0 of RVQ_GetResolution's size), or null on the phone. They change on the command
// task: read them in the frame event's callback.
ZJX_EXPORT uint8_t* RVQ_GetSourceImage(void);

// The PC role's requests. Each copies its arguments and posts them to the command task; the
// ones that take text return 0 without posting when it does not fit (32 units for a link name,
// 256 UTF-16 units of text, 1015 bytes of a UTF-8 path), else 1.
ZJX_EXPORT int32_t RVQ_ConnectService(int32_t type, const uint8_t* settings, const char* name);
ZJX_EXPORT void RVQ_DisconnectService(int32_t type);
ZJX_EXPORT void RVQ_PutKey(int32_t code, int32_t action);
ZJX_EXPORT void RVQ_StartStream(int32_t quality, int32_t mode);
ZJX_EXPORT void RVQ_StopStream(void);
ZJX_EXPORT void RVQ_PutTouch(int32_t action, int32_t x, int32_t y);
ZJX_EXPORT int32_t RVQ_PutChar(const uint16_t* text, int32_t count, int32_t mode);
// local: the PC's file; remote: the name or path on the phone.
ZJX_EXPORT int32_t RVQ_Ftp_Put(
    const char* local, const char* remote, int32_t overwrite, int32_t open_after);
ZJX_EXPORT int32_t RVQ_Ftp_Get(const char* remote, const char* local);
ZJX_EXPORT void RVQ_Ftp_Cancel(void);
ZJX_EXPORT void RVQ_ContextProbe(uint16_t x, uint16_t y);
ZJX_EXPORT void RVQ_Swivel(int32_t status);
ZJX_EXPORT void RVQ_GetModel(void);
ZJX_EXPORT int32_t RVQ_Ftp_GetSkin(const char* local);

// Blocks of the C heap; RVQ_MEM_Alloc also stores the block through out when out is given.
ZJX_EXPORT void RVQ_MEM_Init(void);
ZJX_EXPORT void* RVQ_MEM_Alloc(uint32_t size, void** out);
ZJX_EXPORT void RVQ_MEM_Free(void* block);

// 0 phone, 1 PC. The role changes only while no session is open; enabling a transport makes
// the core a phone again.
ZJX_EXPORT int32_t rvq_get_role(void);
ZJX_EXPORT void rvq_set_role(int32_t role);
}

constexpr int32_t RVQ_ROLE_PHONE = 0;
constexpr int32_t RVQ_ROLE_PC = 1;
constexpr uint32_t RVQ_MEM_STRING = 1016;

RvqGlobalInfo* rvq_get_global_info();
bool rvq_check_status(uint32_t mask);
void rvq_add_status(uint32_t mask);
void rvq_del_status(uint32_t mask);

void rvq_proc_put_cmd(int32_t command, const void* payload);
void rvq_os_trace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void rvq_os_set_trace_level(int level);
uint32_t rvq_os_get_tick();
void rvq_os_set_timer(uint32_t milliseconds, void* context, void (*callback)(void*));
// Timer callback: posts the timer command with the context in the first payload word.
void rvq_os_timer_cback(void* context);
void rvq_raise_event(int32_t event, void* record);

// Transports: the table is filled by the adapters before start-up.
void rvq_xpt_register(int32_t type, const RvqXptOps* ops);
// The PC role's links (USB: the serial transport of the core, unless another is registered).
void rvq_xpt_register_pc(int32_t type, const RvqXptOps* ops);
void rvq_xpt_cback(int32_t type, int32_t event, uint8_t byte);
[[nodiscard]] int32_t rvq_xpt_send(const uint8_t* bytes, int32_t length);
int32_t rvq_xpt_recv(uint8_t* buffer, int32_t size);
// PC role: opens the link of the type to the phone named by name, or asks the phone to end it.
int32_t rvq_xpt_connect(int32_t type, const uint8_t* settings, const char* name);
int32_t rvq_xpt_disconnect(int32_t type);
void rvq_input_register(const RvqInputOps* ops);
const RvqInputOps* rvq_input_ops();
