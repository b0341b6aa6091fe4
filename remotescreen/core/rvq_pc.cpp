// The PC role: requests of the PC application become packets for the phone; the phone's packets
// become the PC-role image, transfer steps and events. The PC authenticates itself with the
// password given at connection once the link has settled (the first timer after it came up).
// Every packet from the phone is read within its own length.
#include "rvq_pc.h"
#include "rvq_context.h"
#include "rvq_core.h"
#include "rvq_decode.h"
#include "rvq_ftp.h"
#include "rvq_protocol.h"
#include "rvq_send.h"

#include "rvq_util.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t NAME_CHARS = 32;
constexpr int32_t TEXT_UNITS = 256;
constexpr int32_t PATH_UNITS = 507; // the phone's 1016-byte path field with its 0 unit
constexpr int32_t CHUNK = 1020;
constexpr int32_t ROUND_BYTES = 8192;
constexpr int32_t TRAILER = 12;
constexpr int32_t REQUEST_CLASS = 0;
constexpr int32_t FILE_CLASS = 5;

// Abort statuses of the PC role's cancel event.
constexpr int32_t CANCELLED_BY_PC = 0;
constexpr int32_t ABORTED_BY_PHONE = 1;
constexpr int32_t FAILED_AT_PC = 2;

struct ConnectPayload {
    int32_t type;
    uint8_t settings[112];
    char name[NAME_CHARS + 1];
};
struct TextPayload {
    int32_t mode;
    int32_t count;
    uint16_t units[TEXT_UNITS];
};
static_assert(sizeof(TextPayload) == RVQ_CMD_PAYLOAD, "text fills a command payload");
struct PutPayload {
    char* local;
    char* remote;
    int32_t overwrite;
    int32_t open_after;
};
struct GetPayload {
    char* remote;
    char* local;
};
struct SkinPayload {
    char* local;
};
struct ProbePayload {
    uint16_t x, y;
};
static_assert(sizeof(ConnectPayload) <= RVQ_CMD_PAYLOAD, "connection request fits");

template <typename T> void post(int32_t command, const T& record)
{
    uint8_t payload[RVQ_CMD_PAYLOAD] = {};
    memcpy(payload, &record, sizeof(record));
    rvq_proc_put_cmd(command, payload);
}

template <typename T> T take(const void* payload)
{
    T record;
    memcpy(&record, payload, sizeof(record));
    return record;
}

// A path in a 1016-byte block of RVQ_MEM_Alloc, or null when it is missing or does not fit.
char* copy_path(const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = strnlen(text, RVQ_MEM_STRING);
    if (length >= RVQ_MEM_STRING) {
        return nullptr;
    }
    char* block = static_cast<char*>(RVQ_MEM_Alloc(RVQ_MEM_STRING, nullptr));
    if (block != nullptr) {
        memset(block, 0, RVQ_MEM_STRING);
        memcpy(block, text, length);
    }
    return block;
}

// The PC role's session state (command task only).
struct Transfer {
    int fd = -1;
    std::string local;
    uint32_t size = 0;
    uint32_t done = 0;
    bool created = false; // a get made the local file
};
Transfer transfer;
uint8_t password[RVQ_PC_PASSWORD_BYTES] = {};
int32_t frame_kind = -1;
int32_t frame_length = 0;
bool frame_spoilt = false;
int32_t context_length = 0;
bool context_spoilt = false;
bool decoder_ready = false;

void send(int32_t klass, const uint8_t* bytes, int32_t length)
{
    rvq_ss_send(klass, bytes, length, nullptr, nullptr);
}

bool in_session(const char* request)
{
    if (rvq_check_status(RVQ_STATUS_CONNECTED)) {
        return true;
    }
    rvq_os_trace(3, "[RVQ] %s dropped - not connected\n", request);
    return false;
}

bool transfer_running()
{
    return rvq_check_status(
        RVQ_STATUS_PC_PUTTING | RVQ_STATUS_PC_GETTING | RVQ_STATUS_PC_REQUESTED);
}

// UTF-8 path to the phone's UTF-16 units (without the 0), or -1 when it does not fit.
int32_t phone_path(const char* path, uint16_t* units)
{
    int32_t count = rvq_conv_utf8_to_utf16(reinterpret_cast<const uint8_t*>(path),
        static_cast<int32_t>(strlen(path)), units, PATH_UNITS + 1);
    return count < 0 || count > PATH_UNITS ? -1 : count;
}

// The phone's paths travel as little-endian UTF-16 units.
void put_path(uint8_t* at, const uint16_t* units, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        at[2 * i] = static_cast<uint8_t>(units[i]);
        at[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
}

void send_cancel()
{
    const uint8_t packet[3] = {9, 0x00, 0x03};
    send(REQUEST_CLASS, packet, 3);
}

void end_transfer(bool remove_partial)
{
    if (transfer.fd >= 0) {
        close(transfer.fd);
        transfer.fd = -1;
    }
    if (remove_partial && transfer.created) {
        unlink(transfer.local.c_str());
    }
    transfer.created = false;
    rvq_del_status(RVQ_STATUS_PC_PUTTING | RVQ_STATUS_PC_GETTING | RVQ_STATUS_PC_REQUESTED);
}

void raise_cancel(int32_t status) { rvq_raise_event(RVQ_FTP_CANCEL_EVT, &status); }

void finish_put(int32_t result)
{
    end_transfer(false);
    rvq_raise_event(RVQ_FTP_SENT_EVT, &result);
}

void finish_get(int32_t result)
{
    end_transfer(result != 1);
    std::string local = transfer.local;
    RvqFtpRequest done{result, local.c_str(), 0};
    rvq_raise_event(RVQ_FTP_RECEIVED_EVT, &done);
}

void put_sent(void*)
{
    if (rvq_check_status(RVQ_STATUS_PC_PUTTING)) {
        finish_put(transfer.done == transfer.size ? 1 : 5);
    }
}

// Queues up to one send buffer of file data; the round's last packet carries the next step.
void send_put_data(void*)
{
    if (!rvq_check_status(RVQ_STATUS_PC_PUTTING) || transfer.fd < 0) {
        return;
    }
    int32_t queued = 0;
    for (;;) {
        uint8_t packet[4 + CHUNK];
        int32_t want = static_cast<int32_t>(
            std::min<uint32_t>(CHUNK, transfer.size - std::min(transfer.size, transfer.done)));
        ssize_t got = want > 0 ? read(transfer.fd, packet + 4, static_cast<size_t>(want)) : 0;
        int32_t n = got < 0 ? 0 : static_cast<int32_t>(got);
        bool last = n < CHUNK;
        uint8_t* at = rvq_put8(packet, 8);
        at = rvq_put16(at, static_cast<uint16_t>(n + 4));
        rvq_put8(at, last ? 1 : 0);
        bool final_of_round = last || queued + n + 4 >= ROUND_BYTES;
        RvqSentCallback next = !final_of_round ? nullptr : last ? put_sent : send_put_data;
        if (rvq_ss_prepare(FILE_CLASS, packet, n + 4, next, nullptr) == 0) {
            rvq_os_trace(1, "[RVQ] file data could not be queued\n");
            send_cancel();
            finish_put(5);
            return;
        }
        transfer.done += static_cast<uint32_t>(n);
        queued += n + 4;
        if (final_of_round) {
            break;
        }
    }
    rvq_ss_flush();
}

void request_put(const PutPayload& request)
{
    uint16_t units[PATH_UNITS + 1];
    int32_t count = phone_path(request.remote, units);
    int fd = count < 0 ? -1 : open(request.local, O_RDONLY | O_CLOEXEC);
    struct stat info { };
    if (fd >= 0
        && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 0xFFFFFFFFLL)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        rvq_os_trace(1, "[RVQ] file put refused at the PC: %s\n", request.local);
        int32_t result = 5;
        rvq_raise_event(RVQ_FTP_SENT_EVT, &result);
        return;
    }
    transfer = Transfer{};
    transfer.fd = fd;
    transfer.local = request.local;
    transfer.size = static_cast<uint32_t>(info.st_size);
    uint8_t packet[1024] = {};
    uint8_t* at = rvq_put8(packet, 6);
    at = rvq_put16(at, sizeof(packet));
    rvq_put8(at,
        static_cast<uint8_t>((request.overwrite != 0 ? 1 : 0) | (request.open_after != 0 ? 2 : 0)));
    put_path(packet + 4, units, count); // the rest of the field stays 0
    rvq_put32(packet + 1020, transfer.size);
    rvq_add_status(RVQ_STATUS_PC_PUTTING | RVQ_STATUS_PC_REQUESTED);
    send(REQUEST_CLASS, packet, sizeof(packet));
}

void request_get(const char* remote, const char* local, bool skin)
{
    transfer = Transfer{};
    transfer.local = local;
    if (skin) {
        const uint8_t packet[3] = {23, 0x00, 0x03};
        rvq_add_status(RVQ_STATUS_PC_GETTING | RVQ_STATUS_PC_REQUESTED);
        send(REQUEST_CLASS, packet, 3);
        return;
    }
    uint16_t units[PATH_UNITS + 1];
    int32_t count = phone_path(remote, units);
    if (count < 0) {
        finish_get(5);
        return;
    }
    uint8_t packet[4 + 2 * (PATH_UNITS + 1)] = {};
    int32_t length = 4 + 2 * (count + 1);
    uint8_t* at = rvq_put8(packet, 7);
    rvq_put16(at, static_cast<uint16_t>(length));
    put_path(packet + 4, units, count);
    rvq_add_status(RVQ_STATUS_PC_GETTING | RVQ_STATUS_PC_REQUESTED);
    send(REQUEST_CLASS, packet, length);
}

void command_connect(const void* payload)
{
    auto request = take<ConnectPayload>(payload);
    request.name[NAME_CHARS] = 0;
    if (rvq_check_status(RVQ_STATUS_CONNECTED)) {
        rvq_os_trace(3, "[RVQ] connection request while connected\n");
        return;
    }
    if (request.type < 0 || request.type > 3) {
        return;
    }
    memcpy(rvq_get_global_info()->settings[request.type], request.settings, 112);
    memcpy(password, request.settings, sizeof(password));
    (void)rvq_xpt_connect(request.type, request.settings, request.name);
}

void command_disconnect(const void* payload)
{
    auto type = take<int32_t>(payload);
    if (!in_session("disconnection request")) {
        return;
    }
    if (type != rvq_get_global_info()->current_transport) {
        rvq_os_trace(
            3, "[RVQ] disconnection request for transport %d, not the connected one\n", type);
        return;
    }
    (void)rvq_xpt_disconnect(type);
}

void command_put_key(const void* payload)
{
    auto words = take<std::array<int32_t, 2>>(payload);
    if (!in_session("key")) {
        return;
    }
    uint8_t packet[6];
    uint8_t* at = rvq_put8(packet, 0);
    at = rvq_put16(at, sizeof(packet));
    at = rvq_put16(at, static_cast<uint16_t>(words[0]));
    rvq_put8(at, static_cast<uint8_t>(words[1]));
    send(REQUEST_CLASS, packet, sizeof(packet));
}

void command_start_stream(const void* payload)
{
    auto words = take<std::array<int32_t, 2>>(payload);
    if (!in_session("start of the stream")) {
        return;
    }
    RvqGlobalInfo* global = rvq_get_global_info();
    global->quality = words[0];
    global->resolution_mode = words[1];
    frame_kind = -1;
    frame_length = 0;
    frame_spoilt = false;
    // The phone releases its first frame on a next-frame request; the rest follow by themselves.
    const uint8_t packets[8] = {3, 0x00, 0x05, static_cast<uint8_t>(words[0]),
        static_cast<uint8_t>(words[1]), 5, 0x00, 0x03};
    rvq_ss_prepare(REQUEST_CLASS, packets, 5, nullptr, nullptr);
    send(REQUEST_CLASS, packets + 5, 3);
}

void command_stop_stream(const void*)
{
    if (!in_session("end of the stream")) {
        return;
    }
    rvq_del_status(RVQ_STATUS_STREAMING);
    frame_kind = -1;
    frame_length = 0;
    const uint8_t packet[3] = {4, 0x00, 0x03};
    send(REQUEST_CLASS, packet, 3);
}

void command_put_touch(const void* payload)
{
    auto words = take<std::array<int32_t, 3>>(payload);
    if (!in_session("touch")) {
        return;
    }
    uint8_t packet[8];
    uint8_t* at = rvq_put8(packet, 1);
    at = rvq_put16(at, sizeof(packet));
    at = rvq_put8(at, static_cast<uint8_t>(words[0]));
    at = rvq_put16(at, static_cast<uint16_t>(words[1]));
    rvq_put16(at, static_cast<uint16_t>(words[2]));
    send(REQUEST_CLASS, packet, sizeof(packet));
}

void command_put_char(const void* payload)
{
    auto text = take<TextPayload>(payload);
    if (!in_session("text")) {
        return;
    }
    int32_t count = std::clamp(text.count, 0, TEXT_UNITS);
    uint8_t packet[7 + 2 * TEXT_UNITS];
    int32_t length = 7 + 2 * count;
    uint8_t* at = rvq_put8(packet, 2);
    at = rvq_put16(at, static_cast<uint16_t>(length));
    at = rvq_put16(at, static_cast<uint16_t>(text.mode));
    at = rvq_put16(at, static_cast<uint16_t>(count));
    for (int32_t i = 0; i < count; i++) {
        at = rvq_put16(at, text.units[i]);
    }
    send(REQUEST_CLASS, packet, length);
}

void command_ftp_put(const void* payload)
{
    auto request = take<PutPayload>(payload);
    if (!in_session("file put")) {
    } else if (transfer_running()) {
        rvq_os_trace(3, "[RVQ] file put refused - a transfer runs\n");
    } else {
        request_put(request);
    }
    RVQ_MEM_Free(request.local);
    RVQ_MEM_Free(request.remote);
}

void command_ftp_get(const void* payload)
{
    auto request = take<GetPayload>(payload);
    if (!in_session("file get")) {
    } else if (transfer_running()) {
        rvq_os_trace(3, "[RVQ] file get refused - a transfer runs\n");
    } else {
        request_get(request.remote, request.local, false);
    }
    RVQ_MEM_Free(request.remote);
    RVQ_MEM_Free(request.local);
}

void command_get_skin(const void* payload)
{
    auto request = take<SkinPayload>(payload);
    if (!in_session("skin request")) {
    } else if (transfer_running()) {
        rvq_os_trace(3, "[RVQ] skin request refused - a transfer runs\n");
    } else {
        request_get(nullptr, request.local, true);
    }
    RVQ_MEM_Free(request.local);
}

void command_ftp_cancel(const void*)
{
    if (!in_session("file cancel") || !transfer_running()) {
        rvq_os_trace(3, "[RVQ] file cancel - no transfer\n");
        return;
    }
    send_cancel();
    end_transfer(true);
    raise_cancel(CANCELLED_BY_PC);
}

void command_context_probe(const void* payload)
{
    auto point = take<ProbePayload>(payload);
    if (!in_session("context probe")) {
        return;
    }
    uint8_t packet[7];
    uint8_t* at = rvq_put8(packet, 10);
    at = rvq_put16(at, sizeof(packet));
    at = rvq_put16(at, point.x);
    rvq_put16(at, point.y);
    send(REQUEST_CLASS, packet, sizeof(packet));
}

void command_swivel(const void* payload)
{
    auto status = take<int32_t>(payload);
    if (!in_session("swivel")) {
        return;
    }
    const uint8_t packet[4] = {11, 0x00, 0x04, static_cast<uint8_t>(status)};
    send(REQUEST_CLASS, packet, 4);
}

void command_get_model(const void*)
{
    if (!in_session("model request")) {
        return;
    }
    const uint8_t packet[3] = {21, 0x00, 0x03};
    send(REQUEST_CLASS, packet, 3);
}

using Command = void (*)(const void* payload);
const Command COMMANDS[RVQ_CMD_GET_SKIN + 1] = {command_connect, command_disconnect,
    command_put_key, command_start_stream, command_stop_stream, command_put_touch, command_put_char,
    command_ftp_put, command_ftp_get, command_ftp_cancel, command_context_probe, command_swivel,
    command_get_model, command_get_skin};

// Packets from the phone.

void stream_started(const uint8_t* packet, int32_t length)
{
    if (length < 7) {
        rvq_os_trace(1, "[RVQ] stream answer of %d bytes dropped\n", length);
        return;
    }
    uint16_t width, height;
    rvq_get16(rvq_get16(packet + 3, &width), &height);
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0
        || int64_t{width} * height * 3 / 2 > RVQ_FRAME_BYTES) {
        rvq_os_trace(1, "[RVQ] screen of %d x %d refused\n", width, height);
        return;
    }
    RvqGlobalInfo* global = rvq_get_global_info();
    RVQ_Image_Destroy(global->pc_image);
    global->pc_image = RVQ_Image_Create(width, height, RVQ_IMAGE_YCBCR420);
    if (decoder_ready) {
        RVQ_Decode_Terminate();
    }
    decoder_ready = global->pc_image != nullptr && RVQ_Decode_Initialize(width, height) == 1;
    if (decoder_ready) {
        RVQ_Decode_SetQuality(global->quality);
        RVQ_Decode_SetResolutionMode(global->resolution_mode);
    }
    global->width = width;
    global->height = height;
    global->format = RVQ_IMAGE_YCBCR420;
    frame_kind = -1;
    frame_length = 0;
    frame_spoilt = false;
    rvq_add_status(RVQ_STATUS_STREAMING);
    RvqPcSize size{width, height};
    rvq_raise_event(RVQ_STREAM_STARTED_EVT, &size);
}

void frame_chunk(const uint8_t* packet, int32_t length)
{
    RvqGlobalInfo* global = rvq_get_global_info();
    if (length < 4 || !rvq_check_status(RVQ_STATUS_STREAMING) || global->frame_memory == nullptr) {
        return;
    }
    int32_t kind = packet[0] - 15;
    if (frame_kind != -1 && frame_kind != kind) {
        rvq_os_trace(1, "[RVQ] frame of kind %d cut by a chunk of kind %d\n", frame_kind, kind);
        frame_length = 0;
        frame_spoilt = false;
    }
    frame_kind = kind;
    int32_t n = length - 4;
    if (frame_length + n > 2 * RVQ_FRAME_BYTES) {
        frame_spoilt = true;
    } else if (!frame_spoilt) {
        memcpy(global->frame_memory + frame_length, packet + 4, static_cast<size_t>(n));
        frame_length += n;
    }
    if ((packet[3] & 0x80) == 0) {
        return;
    }
    if (frame_spoilt || frame_length < TRAILER) {
        rvq_os_trace(1, "[RVQ] frame of %d bytes dropped\n", frame_length);
    } else {
        RvqPcFrame frame{kind, frame_length - TRAILER, 0, 0, 0, 0};
        const uint8_t* trailer = global->frame_memory + frame.length;
        rvq_get32(rvq_get32(rvq_get32(trailer, &frame.capture_span), &frame.encode_span),
            &frame.encode_time);
        frame.decoded = decoder_ready
                && RVQ_Decode_Frame(kind, global->frame_memory, frame.length, global->pc_image) == 0
            ? 1
            : 0;
        rvq_raise_event(RVQ_FRAME_EVT, &frame);
    }
    frame_kind = -1;
    frame_length = 0;
    frame_spoilt = false;
}

void ftp_response(const uint8_t* packet, int32_t length)
{
    if (length < 8 || !rvq_check_status(RVQ_STATUS_PC_REQUESTED)) {
        rvq_os_trace(3, "[RVQ] file response without a request\n");
        return;
    }
    RvqPcFtpResponse response{packet[3], 0};
    rvq_get32(packet + 4, &response.size);
    rvq_del_status(RVQ_STATUS_PC_REQUESTED);
    rvq_raise_event(RVQ_FTP_RESPONSE_EVT, &response);
    if (rvq_check_status(RVQ_STATUS_PC_PUTTING)) {
        if (response.result == 1) {
            send_put_data(nullptr);
        } else {
            finish_put(response.result);
        }
        return;
    }
    if (response.result != 1) {
        finish_get(response.result);
        return;
    }
    transfer.size = response.size;
    transfer.fd = open(transfer.local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (transfer.fd < 0) {
        rvq_os_trace(1, "[RVQ] unable to create %s: %s\n", transfer.local.c_str(), strerror(errno));
        send_cancel();
        finish_get(5);
        return;
    }
    transfer.created = true;
}

void ftp_data(const uint8_t* packet, int32_t length)
{
    if (length < 4 || !rvq_check_status(RVQ_STATUS_PC_GETTING)
        || rvq_check_status(RVQ_STATUS_PC_REQUESTED) || transfer.fd < 0) {
        rvq_os_trace(3, "[RVQ] file data without a transfer\n");
        return;
    }
    uint32_t n = static_cast<uint32_t>(length - 4);
    bool fits = n <= transfer.size - transfer.done;
    bool written = fits && write(transfer.fd, packet + 4, n) == static_cast<ssize_t>(n);
    if (!written) {
        // More than the phone announced, or the disk refused it: the transfer ends here.
        rvq_os_trace(1, "[RVQ] file data refused at the PC (%s)\n", fits ? "write" : "past size");
        send_cancel();
        end_transfer(true);
        raise_cancel(FAILED_AT_PC);
        return;
    }
    transfer.done += n;
    if (packet[3] != 0) {
        finish_get(transfer.done == transfer.size ? 1 : 5);
    }
}

void ftp_aborted(const uint8_t*, int32_t)
{
    if (!transfer_running()) {
        return;
    }
    end_transfer(true);
    raise_cancel(ABORTED_BY_PHONE);
}

void context_fragment(const uint8_t* packet, int32_t length)
{
    if (length < 4) {
        return;
    }
    RvqGlobalInfo* global = rvq_get_global_info();
    int32_t n = length - 4;
    if (context_length + n > RVQ_CONTEXT_STAGING) {
        context_spoilt = true;
    } else if (!context_spoilt) {
        memcpy(global->context_staging + context_length, packet + 4, static_cast<size_t>(n));
        context_length += n;
    }
    if (packet[3] == 0) {
        return;
    }
    if (context_spoilt) {
        rvq_os_trace(1, "[RVQ] context record past %d bytes dropped\n", RVQ_CONTEXT_STAGING);
    } else {
        RvqPcContext record{global->context_staging, context_length};
        rvq_raise_event(RVQ_CONTEXT_EVT, &record);
    }
    context_length = 0;
    context_spoilt = false;
}

void auth_result(const uint8_t* packet, int32_t length)
{
    if (length < 4) {
        return;
    }
    uint8_t result = packet[3];
    rvq_raise_event(RVQ_AUTH_RESULT_EVT, &result);
}

void send_auth()
{
    const uint8_t* salt = rvq_protocol_auth_salt();
    if (salt == nullptr) {
        // No digest without the configured salt: the application hears of a refusal.
        rvq_os_trace(1, "[RVQ] no authentication sent: the configured salt is unusable\n");
        uint8_t refused = 0;
        rvq_raise_event(RVQ_AUTH_RESULT_EVT, &refused);
        return;
    }
    RvqMd5Context context;
    RVQ_MD5_Start(&context);
    RVQ_MD5_Update(&context, salt, 20);
    RVQ_MD5_Update(&context, password, sizeof(password));
    uint8_t packet[19] = {24, 0x00, 19};
    RVQ_MD5_Finish(packet + 3, &context);
    send(REQUEST_CLASS, packet, sizeof(packet));
}

using PacketHandler = void (*)(const uint8_t* packet, int32_t length);

PacketHandler packet_handler(uint8_t type)
{
    switch (type) {
    case 12:
        return rvq_handle_req_sync;
    case 13:
        return rvq_handle_req_sync_ack;
    case 14:
        return stream_started;
    case 15:
    case 16:
    case 17:
        return frame_chunk;
    case 18:
        return ftp_response;
    case 19:
        return ftp_data;
    case 20:
        return context_fragment;
    case 22:
        return rvq_handle_req_model_info;
    case 25:
        return auth_result;
    case 26:
        return ftp_aborted;
    default:
        return nullptr;
    }
}

} // namespace

void rvq_handle_req_model_info(const uint8_t* packet, int32_t length)
{
    RvqPcModelInfo info{};
    int32_t at = 3;
    for (uint16_t* target : {info.model, info.skin}) {
        uint16_t count = 0;
        if (at + 2 <= length) {
            rvq_get16(packet + at, &count);
            at += 2;
        }
        int32_t present = std::min<int32_t>(count, (length - at) / 2);
        int32_t kept = std::clamp(present, 0, 15);
        for (int32_t i = 0; i < kept; i++) {
            rvq_get16(packet + at + 2 * i, &target[i]);
        }
        at += 2 * std::max(present, 0);
    }
    rvq_raise_event(RVQ_MODEL_INFO_EVT, &info);
}

void rvq_pc_command(int32_t command, const void* payload)
{
    if (command >= 0 && command <= RVQ_CMD_GET_SKIN) {
        COMMANDS[command](payload);
    }
}

void rvq_pc_release_command(int32_t command, const void* payload)
{
    if (command == RVQ_CMD_FTP_PUT) {
        auto request = take<PutPayload>(payload);
        RVQ_MEM_Free(request.local);
        RVQ_MEM_Free(request.remote);
    } else if (command == RVQ_CMD_FTP_GET) {
        auto request = take<GetPayload>(payload);
        RVQ_MEM_Free(request.remote);
        RVQ_MEM_Free(request.local);
    } else if (command == RVQ_CMD_GET_SKIN) {
        RVQ_MEM_Free(take<SkinPayload>(payload).local);
    }
}

void rvq_pc_connected(int32_t)
{
    rvq_add_status(RVQ_STATUS_PC_FIRST_TIMER);
    rvq_os_set_timer(500, nullptr, rvq_os_timer_cback);
}

void rvq_pc_timer(const void*)
{
    if (!rvq_check_status(RVQ_STATUS_PC_FIRST_TIMER)) {
        rvq_os_trace(3, "[RVQ] Unhandled exception\n");
        return;
    }
    rvq_del_status(RVQ_STATUS_PC_FIRST_TIMER);
    if (!rvq_check_status(RVQ_STATUS_CONNECTED)) {
        return;
    }
    send_auth();
    int32_t type = rvq_get_global_info()->current_transport;
    rvq_raise_event(RVQ_CONNECTED_EVT, &type);
}

void rvq_pc_disconnected()
{
    bool running = transfer_running();
    end_transfer(true);
    rvq_del_status(RVQ_STATUS_PC_FIRST_TIMER | RVQ_STATUS_PC_REQUESTED);
    if (decoder_ready) {
        RVQ_Decode_Terminate();
        decoder_ready = false;
    }
    frame_kind = -1;
    frame_length = 0;
    frame_spoilt = false;
    context_length = 0;
    context_spoilt = false;
    memset(password, 0, sizeof(password));
    if (running) {
        raise_cancel(FAILED_AT_PC);
    }
}

void rvq_pc_handle_packet(const uint8_t* packet, int32_t length)
{
    PacketHandler handler = packet_handler(packet[0]);
    if (handler == nullptr) {
        rvq_os_trace(3, "[RVQ] Error - No packet handler\n");
        return;
    }
    handler(packet, length);
}

extern "C" {

int32_t RVQ_ConnectService(int32_t type, const uint8_t* settings, const char* name)
{
    ConnectPayload request{};
    if (name == nullptr || strnlen(name, NAME_CHARS + 1) > NAME_CHARS) {
        rvq_os_trace(1, "[RVQ] link name missing or longer than %d characters\n", NAME_CHARS);
        return 0;
    }
    request.type = type;
    if (settings != nullptr) {
        memcpy(request.settings, settings, sizeof(request.settings));
    }
    strncpy(request.name, name, NAME_CHARS);
    post(RVQ_CMD_CONNECT, request);
    return 1;
}

void RVQ_DisconnectService(int32_t type) { post(RVQ_CMD_DISCONNECT, type); }

void RVQ_PutKey(int32_t code, int32_t action)
{
    post(RVQ_CMD_PUT_KEY, std::array<int32_t, 2>{code, action});
}

void RVQ_StartStream(int32_t quality, int32_t mode)
{
    post(RVQ_CMD_START_STREAM, std::array<int32_t, 2>{quality, mode});
}

void RVQ_StopStream(void) { rvq_proc_put_cmd(RVQ_CMD_STOP_STREAM, nullptr); }

void RVQ_PutTouch(int32_t action, int32_t x, int32_t y)
{
    post(RVQ_CMD_PUT_TOUCH, std::array<int32_t, 3>{action, x, y});
}

int32_t RVQ_PutChar(const uint16_t* text, int32_t count, int32_t mode)
{
    if (count < 0 || count > TEXT_UNITS || (count > 0 && text == nullptr)) {
        return 0;
    }
    TextPayload record{};
    record.mode = mode;
    record.count = count;
    if (count > 0) {
        memcpy(record.units, text, sizeof(uint16_t) * static_cast<size_t>(count));
    }
    post(RVQ_CMD_PUT_CHAR, record);
    return 1;
}

int32_t RVQ_Ftp_Put(const char* local, const char* remote, int32_t overwrite, int32_t open_after)
{
    PutPayload request{copy_path(local), copy_path(remote), overwrite, open_after};
    if (request.local == nullptr || request.remote == nullptr) {
        RVQ_MEM_Free(request.local);
        RVQ_MEM_Free(request.remote);
        return 0;
    }
    post(RVQ_CMD_FTP_PUT, request);
    return 1;
}

int32_t RVQ_Ftp_Get(const char* remote, const char* local)
{
    GetPayload request{copy_path(remote), copy_path(local)};
    if (request.local == nullptr || request.remote == nullptr) {
        RVQ_MEM_Free(request.remote);
        RVQ_MEM_Free(request.local);
        return 0;
    }
    post(RVQ_CMD_FTP_GET, request);
    return 1;
}

void RVQ_Ftp_Cancel(void) { rvq_proc_put_cmd(RVQ_CMD_FTP_CANCEL, nullptr); }

void RVQ_ContextProbe(uint16_t x, uint16_t y) { post(RVQ_CMD_CONTEXT_PROBE, ProbePayload{x, y}); }

void RVQ_Swivel(int32_t status) { post(RVQ_CMD_SWIVEL, status); }

void RVQ_GetModel(void) { rvq_proc_put_cmd(RVQ_CMD_GET_MODEL, nullptr); }

int32_t RVQ_Ftp_GetSkin(const char* local)
{
    SkinPayload request{copy_path(local)};
    if (request.local == nullptr) {
        return 0;
    }
    post(RVQ_CMD_GET_SKIN, request);
    return 1;
}

} // extern "C"
