// The client calls: each fills one request frame, writes it to the server's request mailbox
// and reads the reply frame into the same buffer. The wait for room and for the reply is
// bounded (ICAM_REPLY_TIMEOUT_MS of protocol time): a server that is absent, slow or gone ends
// the call with -1 and a line naming it, never a hang. Each request carries a tag in the
// frame's reserved word, which the server returns unchanged in its reply header; a reply with
// another tag answers a request given up earlier and is passed over, so a late answer never
// stands in for the next call's.
#include "ivisora.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "icam_msg.h"
#include "osal_mailbox.h"
#include "osal_time.h"
#include "zjx/base/clock.h"
#include "zjx/base/export.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(ifcam2aapp, "ifcam2aapp", "Framework Interface - Camera 2A - APP side", 0x7);

namespace {

const char kCamera[] = ICAM_DEFAULT_DEVICE;
const char kTag[] = "IVisoraIF";

// The library's log lines go out under its own tag.
struct LogTag {
    LogTag() { zqt_dbg_name = kTag; }
} g_log_tag;

} // namespace

struct ICam_Handle {
    osal_mbox reply;   // "/mq_app": read only
    osal_mbox request; // "/mq_fw": written only
    icam_mbox_frame msg;
    pthread_mutex_t lock;
    char name[OSAL_MAILBOX_NAME_SIZE];
    uint32_t tag; // reserved word of the last request
};

#define IF_LEVEL ifcam2aapp_level
// Timing lines of the maker-note transfer: "%4d:%7d:%s: " with the microseconds since the
// previous time stamp of the call.
#define IF_TIMING(reference, format, ...)                                                          \
    do {                                                                                           \
        if (IF_LEVEL & ZQT_DBG_LAYER(1))                                                           \
            zqt_dbg_print(ZQT_PRIO_DEBUG, "%4d:%7d:%s: " format, int(getpid()),                    \
                int(elapsed_us(reference)), __func__ __VA_OPT__(, ) __VA_ARGS__);                  \
    } while (0)

namespace {

const char* ok_fail(int r) { return r == 0 ? "ok" : "fail"; }

uint32_t next_tag(ICam_Handle* h)
{
    if (++h->tag == 0)
        ++h->tag;
    return h->tag;
}

// Writes the request in `h->msg` with a fresh tag, waiting at most the bound for room.
int send_request(ICam_Handle* h)
{
    h->msg.header.reserved = next_tag(h);
    if (osal_mailbox_writetimed(&h->request, &h->msg.header, ICAM_REPLY_TIMEOUT_MS) != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: No room in %s within %d ms: server absent or stalled\n",
            h->request.name, ICAM_REPLY_TIMEOUT_MS);
        return -1;
    }
    return 0;
}

using Deadline = std::chrono::time_point<zjx::Clock>;

Deadline reply_deadline() { return zjx::now() + std::chrono::milliseconds(ICAM_REPLY_TIMEOUT_MS); }

// Reads the reply to the last request into `h->msg`, passing over replies that carry another
// tag; -1 once the deadline has passed without it.
int read_reply(ICam_Handle* h, Deadline deadline)
{
    const uint32_t tag = h->tag;
    for (;;) {
        auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - zjx::now()).count();
        // Past the deadline nothing more is read, even with frames waiting: a server that
        // keeps the pipe full must not hold the call beyond its bound.
        if (left <= 0) {
            ZQT_ERR(IF_LEVEL, "%4d:%s: No reply within %d ms: server absent, stalled or gone\n",
                ICAM_REPLY_TIMEOUT_MS);
            return -1;
        }
        int r = osal_mailbox_readtimed(&h->reply, &h->msg.header, int(left));
        if (r == 0 && h->msg.header.reserved == tag)
            return 0;
        if (r == 0)
            ZQT_MSG(IF_LEVEL, "%4d:%s: Late reply id=%d passed over\n", int(h->msg.header.id));
    }
}

void fill(ICam_Handle* h, uint32_t id, const void* payload, uint32_t size, bool keep_status)
{
    h->msg.header.id = id;
    if (!keep_status)
        h->msg.header.status = 0;
    h->msg.header.payload_size = size;
    if (payload && size)
        memcpy(h->msg.payload, payload, size);
}

// The calls that send one request and return the reply status.
int simple_call(ICam_Handle* h, uint32_t id, const char* name, const void* payload, uint32_t size,
    const char* send_error, const char* read_error, bool receive_trace)
{
    pthread_mutex_lock(&h->lock);
    fill(h, id, payload, size, false);
    ZQT_MSG(IF_LEVEL, "%4d:%s: Send Message: id=%d, status=%d, %s\n", int(h->msg.header.id),
        int(h->msg.header.status), name);
    int result;
    if (send_request(h) != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: %s\n", send_error);
        result = -1;
    } else if (read_reply(h, reply_deadline()) != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: %s\n", read_error);
        result = -1;
    } else {
        if (receive_trace)
            ZQT_MSG(IF_LEVEL, "%4d:%s: Receive Message: id=%d, status=%d, %s\n",
                int(h->msg.header.id), int(h->msg.header.status), name);
        result = h->msg.header.status;
    }
    pthread_mutex_unlock(&h->lock);
    return result;
}

// Reads a record reply: the caller's record is cleared, then takes the reply's payload.
int record_call(ICam_Handle* h, uint32_t id, const char* name, void* record, uint32_t size,
    const char* send_error, const char* read_error)
{
    pthread_mutex_lock(&h->lock);
    fill(h, id, nullptr, 0, false);
    memset(record, 0, size);
    ZQT_MSG(IF_LEVEL, "%4d:%s: Send Message: id=%d, status=%d, %s\n", int(h->msg.header.id),
        int(h->msg.header.status), name);
    int result;
    if (send_request(h) != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: %s\n", send_error);
        result = -1;
    } else if (read_reply(h, reply_deadline()) != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: %s\n", read_error);
        result = -1;
    } else {
        uint32_t n = h->msg.header.payload_size;
        memcpy(record, h->msg.payload, n < size ? n : size);
        result = h->msg.header.status;
    }
    pthread_mutex_unlock(&h->lock);
    return result;
}

uint32_t elapsed_us(osal_time* reference)
{
    osal_time now{}, diff{};
    (void)osal_time_now(&now);
    (void)osal_time_diff(&diff, &now, reference);
    *reference = now;
    return uint32_t(diff.sec) * 1000000u + uint32_t(diff.usec);
}

} // namespace

extern "C" ZJX_EXPORT int32_t ICam_Create(ICam_Handle** handle)
{
    stddbg = stderr;
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter\n");
    if (!handle) {
        ZQT_FATAL(IF_LEVEL, "%4d:%s: Exit - invalid argument\n");
        return -1;
    }
    *handle = nullptr;
    auto* h = static_cast<ICam_Handle*>(calloc(1, sizeof(ICam_Handle)));
    if (!h) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: Error - out of memory\n");
        return -1;
    }
    *handle = h;
    pthread_mutex_init(&h->lock, nullptr);
    h->reply.fd = -1;
    h->request.fd = -1;
    // Tags of different handles start far apart.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    h->tag = uint32_t(getpid()) << 20 ^ uint32_t(now.tv_nsec);

    int result = 0;
    osal_mailbox_name_create(h->name, sizeof(h->name), kCamera, ICAM_MBOX_SUFFIX_APP);
    if (osal_mailbox_create(&h->reply, h->name, ICAM_MBOX_PAYLOAD_SIZE, ICAM_MBOX_QUEUE_COUNT)
        != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: Cannot Create(Open) %s mailbox\n", h->name);
        result = -1;
    } else {
        osal_mailbox_name_create(h->name, sizeof(h->name), kCamera, ICAM_MBOX_SUFFIX_FW);
        if (osal_mailbox_create(&h->request, h->name, ICAM_MBOX_PAYLOAD_SIZE, ICAM_MBOX_QUEUE_COUNT)
            != 0) {
            ZQT_ERR(IF_LEVEL, "%4d:%s: Cannot Create(Open) %s mailbox\n", h->name);
            (void)osal_mailbox_release(&h->reply, 0);
            result = -1;
        }
    }
    if (result == 0) {
        // Frames an earlier client left in the reply pipe are not ours.
        (void)osal_mailbox_drain(&h->reply);
    } else {
        pthread_mutex_destroy(&h->lock);
        free(h);
        *handle = nullptr;
    }
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Exit %s\n", ok_fail(result));
    return result;
}

extern "C" ZJX_EXPORT int32_t ICam_Destroy(ICam_Handle* h)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter\n");
    if (!h) {
        ZQT_FATAL(IF_LEVEL, "%4d:%s: Exit - invalid argument\n");
        return -1;
    }
    int result = osal_mailbox_release(&h->request, 0);
    result += osal_mailbox_release(&h->reply, 0);
    if (result < 0)
        ZQT_ERR(IF_LEVEL, "%4d:%s: Error Destroing Pipe\n");
    pthread_mutex_destroy(&h->lock);
    free(h);
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Exit %s\n", ok_fail(result));
    return result;
}

extern "C" ZJX_EXPORT int32_t ICam_Init(ICam_Handle* h)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter\n");
    if (!h) {
        ZQT_FATAL(IF_LEVEL, "%4d:%s: Exit - invalid argument\n");
        return -1;
    }
    fill(h, ICAM_CMD_INIT, nullptr, 0, true); // the status word stays as the last reply left it
    ZQT_MSG(IF_LEVEL, "%4d:%s: Send Message: id=%d, status=%d, ICAM_CMD_INIT\n",
        int(h->msg.header.id), int(h->msg.header.status));
    int result = 0;
    if (send_request(h) != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: Error Send INIT\n");
        result = -1;
    } else if (read_reply(h, reply_deadline()) != 0 || h->msg.header.status != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: Error Read INIT_ACK\n");
        result = -1;
    }
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Exit %s\n", ok_fail(result));
    return result;
}

extern "C" ZJX_EXPORT int32_t ICam_Release(ICam_Handle* h, uint32_t value)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter\n");
    if (!h) {
        ZQT_FATAL(IF_LEVEL, "%4d:%s: Exit - invalid argument\n");
        return -1;
    }
    uint8_t word[4];
    icam_put_u32(word, value);
    fill(h, ICAM_CMD_RELEASE, word, sizeof(word), false);
    ZQT_MSG(IF_LEVEL, "%4d:%s: Send Message: id=%d, status=%d, ICAM_CMD_RELEASE\n",
        int(h->msg.header.id), int(h->msg.header.status));
    int result = 0;
    if (send_request(h) != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: Error Send RELEASE\n");
        result = -1;
    } else if (read_reply(h, reply_deadline()) != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: Error Read RELEASE_ACK\n");
        result = -1;
    } else {
        ZQT_MSG(IF_LEVEL, "%4d:%s: RELEASE_ACK recv\n");
    }
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Exit %s\n", ok_fail(result));
    return result;
}

namespace {

int enable_call(ICam_Handle* h, int32_t enable, uint32_t on, uint32_t off, const char* on_name,
    const char* off_name, const char* send_error, const char* read_error, int line, bool blank_line)
{
    if (!h) {
        ZQT_FATAL(IF_LEVEL,
            blank_line ? "%4d:%s: NULL pointer %d\n\n" : "%4d:%s: NULL pointer %d\n", line);
        return -1;
    }
    int result = simple_call(h, enable ? on : off, enable ? on_name : off_name, nullptr, 0,
        send_error, read_error, true);
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Exit %s\n", ok_fail(result));
    return result;
}

} // namespace

extern "C" ZJX_EXPORT int32_t ICam_ViewFinder(ICam_Handle* h, int32_t enable)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter (enable = %d)\n", int(enable));
    return enable_call(h, enable, ICAM_CMD_START_AEWB, ICAM_CMD_STOP_AEWB, "ICAM_CMD_AEWB_START",
        "ICAM_CMD_AEWB_STOP", "Error Send START", "Error Read START_ACK", __LINE__, false);
}

extern "C" ZJX_EXPORT int32_t ICam_AFocus(ICam_Handle* h, int32_t enable)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter (enable = %d)\n", int(enable));
    return enable_call(h, enable, ICAM_CMD_AF_START, ICAM_CMD_AF_STOP, "ICAM_CMD_AF_START",
        "ICAM_CMD_AF_STOP", "Error Send STOP", "Error Read CAM3A_AF_START ACK", __LINE__, true);
}

extern "C" ZJX_EXPORT int32_t ICam_CFocus(ICam_Handle* h, int32_t enable)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter (enable = %d)\n", int(enable));
    return enable_call(h, enable, ICAM_CMD_CAF_START, ICAM_CMD_CAF_STOP, "ICAM_CMD_CAF_START",
        "ICAM_CMD_CAF_STOP", "Error Send STOP", "Error Read CAM3A_CAF_START ACK", __LINE__, true);
}

extern "C" ZJX_EXPORT int32_t ICam_WriteSettings(ICam_Handle* h, const SICam_Settings* settings)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter\n");
    if (!h || !settings) {
        ZQT_FATAL(IF_LEVEL, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    int result = simple_call(h, ICAM_CMD_WRITESETTINGS, "ICAM_CMD_WRITESETTINGS", settings,
        ICAM_SETTINGS_SIZE, "Error Send WRITESETTINGS", "Error Read WRITESETTINGS", false);
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Exit %s\n", ok_fail(result));
    return result;
}

extern "C" ZJX_EXPORT int32_t ICam_ReadSettings(ICam_Handle* h, SICam_Settings* settings)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter\n");
    if (!h || !settings) {
        ZQT_FATAL(IF_LEVEL, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    int result = record_call(h, ICAM_CMD_READSETTINGS, "ICAM_CMD_READSETTINGS", settings,
        ICAM_SETTINGS_SIZE, "Error Send READSETTINGS", "Error Read READSETTINGS_ACK");
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Exit %s\n", ok_fail(result));
    return result;
}

extern "C" ZJX_EXPORT int32_t ICam_ReadStatus(ICam_Handle* h, ICam_Status* status)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter\n");
    if (!h || !status) {
        ZQT_FATAL(IF_LEVEL, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    int result = record_call(h, ICAM_CMD_READSTATUS, "ICAM_CMD_READSTATUS", status,
        ICAM_STATUS_SIZE, "Error Send READSTATUS", "Error Read READSTATUS_ACK");
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Exit %s\n", ok_fail(result));
    return result;
}

extern "C" ZJX_EXPORT int32_t ICam_FaceTracking(ICam_Handle* h, const SICam_FaceTracking* faces)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter\n");
    if (!h || !faces) {
        ZQT_FATAL(IF_LEVEL, "%4d:%s: NULL pointer %d\n", __LINE__);
        return -1;
    }
    int result = simple_call(h, ICAM_CMD_FACE_TRACKING, "ICAM_CMD_FACE_TRACKING", faces,
        ICAM_FACE_TRACKING_SIZE, "Error Send ICAM_CMD_FACE_TRACKING",
        "Error Read ICAM_CMD_FACE_TRACKING", false);
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Exit %s\n", ok_fail(result));
    return result;
}

extern "C" ZJX_EXPORT int32_t ICam_ReadMakerNote(ICam_Handle* h, SICam_MakerNote* note)
{
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Enter\n");
    if (!h || !note) {
        ZQT_FATAL(IF_LEVEL, "%4d:%s: NULL pointer %d\n\n", __LINE__);
        return -1;
    }
    free(note->data);
    note->data = nullptr;
    note->size = 0;
    note->received = 0;

    pthread_mutex_lock(&h->lock);
    fill(h, ICAM_CMD_READ_MAKERNOTE, nullptr, 0, false);
    ZQT_MSG(IF_LEVEL, "%4d:%s: Send Message: id=%d, status=%d, ICAM_CMD_READ_MAKERNOTE\n",
        int(h->msg.header.id), int(h->msg.header.status));
    osal_time start{}, reference{};
    (void)osal_time_now(&start);
    reference = start;
    int result = -1;
    if (send_request(h) != 0) {
        ZQT_ERR(IF_LEVEL, "%4d:%s: Error Send READ_MAKERNOTE\n");
    } else {
        IF_TIMING(&reference, "Send command to request Makernote\n");
        bool first = true;
        bool buffer_failed = false;
        // One bound for the whole transfer: a server that keeps sending chunks that bring
        // nothing cannot hold the call longer than a single reply may take.
        const Deadline deadline = reply_deadline();
        for (;;) {
            if (read_reply(h, deadline) != 0) {
                ZQT_ERR(IF_LEVEL, "%4d:%s: Error Read READ_MAKERNOTE_ACK\n");
                break;
            }
            if (h->msg.header.id != ICAM_CMD_READ_MAKERNOTE) {
                ZQT_ERR(IF_LEVEL, "%4d:%s: Error Read message differ from READ_MAKERNOTE\n");
                break;
            }
            if (h->msg.header.status != 0)
                break;
            icam_makernote_chunk chunk = icam_makernote_chunk_read(h->msg.payload);
            IF_TIMING(&reference,
                "Receive Message: ICAM_CMD_READ_MAKERNOTE, full = %6d, offset = %6d, size = %d \n",
                int(chunk.full_size), int(chunk.offset), int(chunk.chunk_size));
            ZQT_MSG(IF_LEVEL,
                "%4d:%s: Receive Message: ICAM_CMD_READ_MAKERNOTE, full = %6d, offset = %6d, size "
                "= %d \n",
                int(chunk.full_size), int(chunk.offset), int(chunk.chunk_size));
            if (first && chunk.full_size > ICAM_MAKERNOTE_FULL_SIZE) {
                // Larger than any maker note: nothing is allocated for it.
                ZQT_ERR(IF_LEVEL, "%4d:%s: Maker note of %u bytes refused (at most %u)\n",
                    unsigned(chunk.full_size), unsigned(ICAM_MAKERNOTE_FULL_SIZE));
                break;
            }
            if (first) {
                first = false;
                note->size = chunk.full_size;
                note->received = 0;
                if (note->size) {
                    note->data = static_cast<uint8_t*>(calloc(1, note->size));
                    buffer_failed = note->data == nullptr;
                    if (buffer_failed)
                        ZQT_ERR(IF_LEVEL, "%4d:%s: Error - out of memory\n");
                }
            }
            // Chunks are placed in the order they arrive; a chunk never writes past the note.
            uint32_t missing = note->size - note->received;
            uint32_t take = chunk.chunk_size < missing ? chunk.chunk_size : missing;
            if (take > ICAM_MAKERNOTE_CHUNK_DATA)
                take = ICAM_MAKERNOTE_CHUNK_DATA;
            if (note->data)
                memcpy(note->data + note->received, chunk.data, take);
            note->received += take; // bytes a chunk claims beyond its data never arrived
            if (note->received >= note->size) {
                // Without a buffer every chunk was still read, but the note is not whole.
                result = buffer_failed ? -1 : 0;
                if (buffer_failed)
                    note->received = 0;
                break;
            }
        }
    }
    osal_time total = start;
    IF_TIMING(&total, "Total time\n");
    pthread_mutex_unlock(&h->lock);
    ZQT_FUNC(IF_LEVEL, "%4d:%s: Exit %s\n", ok_fail(result));
    return result;
}
