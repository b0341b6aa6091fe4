// The AT control-plane adapter: the server end of the modem side's local socket. Documents go
// out as AT+CPOS pieces of at most 1005 bytes; +CPOSR results come in, possibly over several
// reads and several results, and are joined into one document that reaches the glue through a
// platform event; +CMTLR and +CRESET go to their registered handlers. The modem is outside
// input: what it sends is held to a bounded buffer, and a modem that stops reading costs each
// write at most a short wait before the text is dropped. Reactor thread only.
#include "GpsHal3GPPAT.h"

#include "GpsHalConfig.h"
#include "GpsHalLcsApi.h"
#include "GpsHalLog.h"
#include "VornCPlane.h"
#include "VornGpsRil.h"
#include "tpsupl_api.h"
#include "zjx/base/fd.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

const char GPSHAL_3GPPAT_ERROR_DOCUMENT[]
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><pos><pos_err><err_reason "
      "literal=\"not_enough_gps_satellites\"></err_reason></pos_err></pos>";
static_assert(sizeof GPSHAL_3GPPAT_ERROR_DOCUMENT - 1 == 129, "the error document is 129 bytes");

namespace {

constexpr char CTRL_Z = 0x1A;
constexpr char ESC = 0x1B;
const char* const CPOSR_TAG = "+CPOSR: ";
constexpr int CPOSR_TAG_LENGTH = 8;
const char* const CMTLR_TAG = "+CMTLR: ";
const char* const CRESET_TAG = "+CRESET : ";
const char* const DEFAULT_SOCKET = "/data/cache/3gpp.socket";

GpsHal3GPPAT adapter;

#define CP_LOG(...) GpsHalLog(adapter.context, __VA_ARGS__)
#define CP_ASSERT()                                                                                \
    do {                                                                                           \
        CP_LOG("%s:%d: WARNING: ASSERT failure.\n", __func__, __LINE__);                           \
        fflush(stdout);                                                                            \
    } while (0)

// Bytes as characters for the log, a carriage return shown as a line feed.
void at_3gpp_dump(const char* prefix, const char* text, int length)
{
    if (adapter.context == nullptr || text == nullptr || length <= 0)
        return;
    constexpr int SHOWN = 400;
    char shown[SHOWN + 1];
    int count = length < SHOWN ? length : SHOWN;
    for (int i = 0; i < count; ++i)
        shown[i] = text[i] == '\r' ? '\n' : text[i] == '\0' ? ' ' : text[i];
    shown[count] = '\0';
    CP_LOG("%s%s%s<END>\n", prefix, shown, length > SHOWN ? "..." : "");
}

// One write of the whole text within the stall limit; bytes written, or -1. A modem that does
// not take the text in time loses it, and until it takes one again later texts are tried
// without waiting.
int WriteBounded(const char* bytes, int length)
{
    if (!adapter.connFd.ok()) {
        CP_LOG("CP_W: %s: no modem connected, %d bytes not sent\n", __func__, length);
        return -1;
    }
    zjx::WriteLimits limits;
    limits.socket = true;
    limits.deadline = std::chrono::milliseconds(adapter.stalled ? 0 : GPSHAL_3GPPAT_STALL_MS);
    size_t written = 0;
    zjx::WriteStatus status
        = zjx::write_all(adapter.connFd.get(), bytes, (size_t)length, limits, &written);
    if (status == zjx::WriteStatus::Done) {
        adapter.stalled = false;
        return (int)written;
    }
    if (status == zjx::WriteStatus::TimedOut) {
        if (!adapter.stalled)
            CP_LOG("CP_E: %s: the modem does not read, AT text dropped\n", __func__);
        adapter.stalled = true;
        return -1;
    }
    CP_ASSERT();
    return -1;
}

int at_3gpp_send_impl(GpsHal3GPPATSender*, const char* text, int length)
{
    if (text == nullptr || length < 0)
        return 0;
    char prefix[128];
    snprintf(prefix, sizeof prefix, "CP_I: %s:%d: Sending AT-command (size:%d) to modem: <START>",
        "at_3gpp_send", __LINE__, length);
    at_3gpp_dump(prefix, text, length);
    if (length > 5 && strncmp(text, "<?xml", 5) == 0) {
        int sent = 0;
        while (sent < length) {
            int piece = length - sent < GPSHAL_3GPPAT_PIECE ? length - sent : GPSHAL_3GPPAT_PIECE;
            char frame[GPSHAL_3GPPAT_PIECE + 9];
            memcpy(frame, "AT+CPOS\r", 8);
            memcpy(frame + 8, text + sent, (size_t)piece);
            frame[8 + piece] = CTRL_Z;
            int written = WriteBounded(frame, piece + 9);
            if (written < 0)
                return sent; // the rest of the document would be a torn document
            CP_LOG("CP_I: %s:%d: Sent %d bytes +CPOS fragment to modem.\n", "at_3gpp_send_CPOS",
                __LINE__, written);
            sent += written - 9;
        }
        return sent;
    }
    if (length > GPSHAL_3GPPAT_PIECE + 9)
        CP_ASSERT();
    int written = WriteBounded(text, length);
    if (written < 0)
        return 0;
    CP_LOG("CP_I: %s:%d: Sent %d bytes non-CPOS AT-command to modem.\n", "at_3gpp_send", __LINE__,
        written);
    return written;
}

// ---- Report callbacks of the glue ----

void SendBuilt(
    GpsHal3GPPATSender* sender, int (*build)(char*, int, const void*), const void* record)
{
    if (sender == nullptr) {
        CP_ASSERT();
        return;
    }
    for (int size = 256; size <= 8192; size *= 2) {
        char* buffer = static_cast<char*>(malloc((size_t)size));
        if (buffer == nullptr)
            return;
        int length = build(buffer, size, record);
        if (length < 0) {
            free(buffer);
            return;
        }
        if (length < size) {
            (void)sender->send(sender, buffer, length); // a stalled modem is logged by the send
            free(buffer);
            return;
        }
        free(buffer);
    }
    CP_LOG("CP_E: document over 8192 bytes not sent\n");
}

void onpos(VornCPlane*, GpsHalConfig*, GpsHal3GPPATSender* sender, const VornGpsRilPosition* p)
{
    if (sender == nullptr || p == nullptr) {
        CP_ASSERT();
        return;
    }
    if (p->shape == VORN_GPS_RIL_positionInvalid) {
        (void)sender->send(sender, GPSHAL_3GPPAT_ERROR_DOCUMENT, 129);
        return;
    }
    SendBuilt(
        sender,
        [](char* b, int s, const void* r) {
            return VornGpsRilBuildLocation(b, s, *static_cast<const VornGpsRilPosition*>(r));
        },
        p);
}

void onmeas(VornCPlane*, GpsHalConfig*, GpsHal3GPPATSender* sender, const VornGpsRilMeasurement* m)
{
    if (sender == nullptr || m == nullptr)
        return;
    if (m->count <= 0) {
        (void)sender->send(sender, GPSHAL_3GPPAT_ERROR_DOCUMENT, 129);
        return;
    }
    SendBuilt(
        sender,
        [](char* b, int s, const void* r) {
            return VornGpsRilBuildMeasurement(b, s, *static_cast<const VornGpsRilMeasurement*>(r));
        },
        m);
}

void onreqasst(
    VornCPlane*, GpsHalConfig*, GpsHal3GPPATSender* sender, const VornGpsRilAssistReq* request)
{
    if (request == nullptr)
        return;
    SendBuilt(
        sender,
        [](char* b, int s, const void* r) {
            return VornGpsRilBuildAssistReq(b, s, *static_cast<const VornGpsRilAssistReq*>(r));
        },
        request);
}

// ---- Registry ----

void FreeRegistry()
{
    GpsHal3GPPATFwd* entry = adapter.registry;
    while (entry != nullptr) {
        GpsHal3GPPATFwd* next = entry->next;
        free(entry->tag);
        free(entry->terminator);
        free(entry);
        entry = next;
    }
    adapter.registry = nullptr;
}

void FreeSender()
{
    if (adapter.sender == nullptr)
        return;
    VornCPlaneDestroy(adapter.sender->cplane);
    free(adapter.sender);
    adapter.sender = nullptr;
    FreeRegistry();
    adapter.hasRegistry = false;
}

// ---- MT-LR notification ----

void at_3gpp_mtlr_notif_response(GpsHalConfig*, int32_t answer, void*)
{
    CP_LOG("CP_I: %s:%d: The handle id (%d), response_result (%d)\n", __func__, __LINE__,
        (int)adapter.mtlrHandleId, (int)answer);
    char text[33];
    int length = snprintf(
        text, sizeof text, "AT+CMTLRA=%d,%d", (int)(1 - answer), (int)adapter.mtlrHandleId);
    if (length > 32)
        length = 32;
    if (adapter.sender != nullptr)
        (void)adapter.sender->send(adapter.sender, text, length);
}

// A numeric field: 1 to 32 characters, read as atoi reads them.
int32_t NumericField(const char* field, int length)
{
    if (length < 1 || length > 32) {
        CP_ASSERT();
        if (length < 1)
            return 0;
        length = 32;
    }
    char text[33];
    memcpy(text, field, (size_t)length);
    text[length] = '\0';
    long long value = strtoll(text, nullptr, 10);
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value;
}

// Packed 7-bit characters, least significant bits first: n bytes give n * 8 / 7 characters.
uint32_t UnpackSeptets(const uint8_t* bytes, int count, uint8_t* out, int capacity)
{
    int chars = count * 8 / 7;
    if (chars > capacity)
        chars = capacity;
    for (int i = 0; i < chars; ++i) {
        int bit = i * 7;
        int byte = bit / 8;
        int shift = bit % 8;
        uint32_t value = bytes[byte] >> shift;
        if (shift > 1 && byte + 1 < count)
            value |= (uint32_t)bytes[byte + 1] << (8 - shift);
        out[i] = (uint8_t)(value & 0x7F);
    }
    return (uint32_t)chars;
}

void at_3gpp_mtlr_notif(GpsHal3GPPATSender*, const char* text, int length)
{
    {
        char prefix[160];
        snprintf(prefix, sizeof prefix,
            "CP_I: %s:%d: Received the +CMTLR notification. Printing in hex format: <START>",
            __func__, __LINE__);
        char hex[2 * 200 + 1];
        int shown = length < 200 ? length : 200;
        for (int i = 0; i < shown; ++i)
            snprintf(hex + 2 * i, 3, "%02X", (unsigned)(uint8_t)text[i]);
        hex[2 * shown] = '\0';
        CP_LOG("%s%s<END>\n", prefix, hex);
    }
    // The result without its terminating carriage return.
    int end = length;
    if (end > 0 && text[end - 1] == '\r')
        --end;
    const int tagLength = (int)strlen(CMTLR_TAG);
    // Field starts and ends: the first right after the tag, each later one two characters
    // after its comma.
    int starts[5] = {tagLength, -1, -1, -1, -1};
    int ends[5] = {end, end, end, end, end};
    for (int f = 0; f < 5; ++f) {
        if (starts[f] < 0 || starts[f] > end) {
            starts[f] = end;
            continue;
        }
        int comma = at_3gpp_find_byte(text + starts[f], end - starts[f], ',');
        if (comma < 0)
            break;
        ends[f] = starts[f] + comma;
        if (f + 1 < 5)
            starts[f + 1] = ends[f] + 2 <= end ? ends[f] + 2 : end;
    }
    for (int& s : starts)
        if (s < 0)
            s = end;
    auto fieldLength = [&](int f) { return ends[f] > starts[f] ? ends[f] - starts[f] : 0; };

    adapter.mtlrHandleId = NumericField(text + starts[0], fieldLength(0));
    int32_t notification = NumericField(text + starts[1], fieldLength(1));
    int32_t locationType = NumericField(text + starts[2], fieldLength(2));
    CP_LOG("CP_I: %s:%d: The handle id (%d)\n", __func__, __LINE__, (int)adapter.mtlrHandleId);
    CP_LOG("CP_I: %s:%d: The notification type (%d)\n", __func__, __LINE__, (int)notification);
    CP_LOG("CP_I: %s:%d: The Location type (%d)\n", __func__, __LINE__, (int)locationType);

    TpSuplNotification record = {};
    int idLength = fieldLength(3);
    if (idLength > 0) {
        if (idLength < 3)
            CP_ASSERT();
        int inner = idLength >= 2 ? idLength - 2 : 0;
        if (inner > 50)
            inner = 50;
        memcpy(record.requestorId, text + starts[3] + 1, (size_t)inner);
        record.requestorIdLength = (uint32_t)inner;
        record.flags |= 0x07;
    }
    int nameLength = fieldLength(4);
    if (nameLength > 50)
        nameLength = 50;
    if (nameLength > 0) {
        record.clientNameLength = UnpackSeptets(reinterpret_cast<const uint8_t*>(text + starts[4]),
            nameLength, record.clientName, (int)sizeof record.clientName);
        record.flags |= 0x19;
    }
    record.notificationType = notification == 0 ? 1u
        : notification == 1                     ? 2u
        : notification == 2                     ? 3u
                                                : 0u;
    record.encodingType = 2;
    if (adapter.context != nullptr)
        GpsHalLcsApi_send_reqnotifverif(
            adapter.context, &record, at_3gpp_mtlr_notif_response, nullptr);
}

// ---- Delete-aiding order ----

void at_3gpp_delete_PQY()
{
    if (adapter.context == nullptr)
        return;
    char path[512];
    TpStrCopy(path, sizeof path, adapter.context->acPqyDir);
    TpStrAppend(path, sizeof path, adapter.context->pqyFileName);
    CP_LOG("CP_I: %s:%d: PQY file Path : %s \n", __func__, __LINE__, path);
    if (unlink(path) != 0) {
        int error = errno;
        CP_LOG("CP_I: %s:%d: Error deleting PQY file %d (%s)\n", __func__, __LINE__, error,
            strerror(error));
    } else {
        CP_LOG("CP_I: %s:%d: PQY file is removed \n", __func__, __LINE__);
    }
    if (unlink(GpsHalLcsApiPqyStatusPath()) != 0) {
        int error = errno;
        CP_LOG("CP_I: %s:%d: Error deleting PQY STATUS file %d (%s)\n", __func__, __LINE__, error,
            strerror(error));
    } else {
        CP_LOG("CP_I: %s:%d: PQY STATUS file is removed \n", __func__, __LINE__);
    }
}

void at_3gpp_delete_aiding(TpEngine* engine)
{
    if (!adapter.TISEnabled && !adapter.TISWarmStandby) {
        for (int i = 0; i < 2; ++i) {
            CP_LOG("%s:%d: Trying to stop TPL engine.\n", "at_3gpp_stopall", __LINE__);
            if (GpsHalJob().stopAll != nullptr)
                GpsHalJob().stopAll(engine);
        }
    }
    if (adapter.TISEnabled) {
        CP_LOG("%s:%d: Stop Keepalive request\n", __func__, __LINE__);
        VornCPlaneKeepAliveStop(engine);
    }
    at_3gpp_delete_PQY();
    if (GpsHalJob().postStartupIgnore != nullptr)
        (void)GpsHalJob().postStartupIgnore(engine, 0x6F, 0, 0, 0); // logged by the job
    CP_LOG("%s:%d: Deleted(ignored) following aid info(0x%0X)\n", __func__, __LINE__, 0x6F);
}

void at_3gpp_delete_aid_cb(GpsHal3GPPATSender*, const char* text, int length)
{
    CP_LOG("CP_I: %s:%d: Received %d bytes of delete aid request: <START>%.*s<END>\n", __func__,
        __LINE__, length, length, text);
    const int tagLength = (int)strlen(CRESET_TAG);
    if (length <= tagLength || strncmp(text, CRESET_TAG, (size_t)tagLength) != 0) {
        CP_ASSERT();
        return;
    }
    if (text[tagLength] == '1')
        at_3gpp_delete_aiding(adapter.engine);
}

// ---- Receiving ----

int at_3gpp_fwd_reg_cmds(const char* bytes, int length)
{
    int used = 0;
    while (used < length) {
        int plus = at_3gpp_find_byte(bytes + used, length - used, '+');
        if (plus < 0)
            return used;
        int start = used + plus;
        const GpsHal3GPPATFwd* match = nullptr;
        for (const GpsHal3GPPATFwd* e = adapter.registry; e != nullptr; e = e->next) {
            if (length - start >= e->tagLength
                && memcmp(bytes + start, e->tag, (size_t)e->tagLength) == 0) {
                match = e;
                break;
            }
        }
        if (match == nullptr || match->callback == nullptr)
            return start;
        int term = at_3gpp_find_text(bytes + start, match->terminator, length - start);
        if (term < 0)
            return start;
        int end = start + term + match->terminatorLength;
        match->callback(adapter.sender, bytes + start, end - start);
        used = end;
    }
    return used;
}

void DropBuffer()
{
    adapter.length = 0;
    adapter.pendingCposr = 0;
}

// Where the XML of the current +CPOSR piece starts, or -1.
int at_3gpp_find_CPOSR_start(int end)
{
    int from = adapter.pendingCposr;
    if (from >= end)
        return -1;
    int at = at_3gpp_find_text(adapter.buffer + from, CPOSR_TAG, end - from);
    return at < 0 ? -1 : from + at + CPOSR_TAG_LENGTH;
}

void PostDocument(const char* xml, int length)
{
    char* copy = static_cast<char*>(malloc((size_t)length + 1));
    if (copy == nullptr)
        return;
    memcpy(copy, xml, (size_t)length);
    copy[length] = '\0';
    // The document travels in a copy of its own, freed by the event handler, so that later
    // reads from the modem cannot overwrite it while the event waits in the queue.
    if (GpsHalEventPost(GPSHAL_EVT_CPLANE, copy, 0xFFFF) == nullptr) {
        CP_LOG("CP_E: event queue full, +CPOSR document dropped\n");
        free(copy);
    }
}

void at_3gpp_fwd_CPOSR()
{
    char* b = adapter.buffer;
    int end = -1;
    for (int i = 0; i < adapter.length; ++i) {
        if (b[i] == CTRL_Z || b[i] == ESC) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return;
    if (end <= 8)
        CP_ASSERT();
    if (b[end] == ESC) {
        int rest = adapter.length - end - 1;
        at_3gpp_move_bytes(b, end + 1, rest, 0);
        adapter.length = rest;
        adapter.pendingCposr = 0;
        return;
    }
    int start = at_3gpp_find_CPOSR_start(end);
    if (start < 0) {
        // No header where one belongs: the text is no document and goes.
        CP_ASSERT();
        DropBuffer();
        return;
    }
    int gt = at_3gpp_find_byte_back(b, end, '>');
    if (gt < 0)
        gt = end;
    bool complete = gt < end && gt - start > 6 && memcmp(b + gt - 5, "</pos>", 6) == 0;
    int pieceEnd = complete ? gt + 1 : end;
    int pieceLength = pieceEnd - start;
    if (!complete) {
        if (adapter.pendingCposr > 0) {
            at_3gpp_move_bytes(b, start, pieceLength, adapter.pendingCposr);
            adapter.length = adapter.pendingCposr + pieceLength;
        } else {
            adapter.length = pieceEnd;
        }
        adapter.pendingCposr = adapter.length;
        return;
    }
    int docStart = start;
    int docEnd = pieceEnd;
    if (adapter.pendingCposr > 0) {
        at_3gpp_move_bytes(b, start, pieceLength, adapter.pendingCposr);
        docEnd = adapter.pendingCposr + pieceLength;
        int first = at_3gpp_find_text(b, CPOSR_TAG, docEnd);
        docStart = first < 0 ? 0 : first + CPOSR_TAG_LENGTH;
    }
    b[docEnd] = '\0';
    PostDocument(b + docStart, docEnd - docStart);
    DropBuffer();
}

int at_3gpp_recv(GpsHalConfig*, int fd, uint32_t)
{
    if (adapter.buffer == nullptr)
        return -1;
    if (adapter.length + GPSHAL_3GPPAT_GROW - 1 >= adapter.capacity) {
        if (adapter.capacity + GPSHAL_3GPPAT_GROW > GPSHAL_3GPPAT_MAX_BUFFER) {
            CP_LOG("CP_E: %s: over %d bytes from the modem without an end, dropped\n", __func__,
                adapter.length);
            DropBuffer();
            adapter.discarding = true;
        } else {
            char* grown = static_cast<char*>(
                realloc(adapter.buffer, (size_t)(adapter.capacity + GPSHAL_3GPPAT_GROW)));
            if (grown == nullptr) {
                CP_ASSERT();
            } else {
                adapter.buffer = grown;
                adapter.capacity += GPSHAL_3GPPAT_GROW;
            }
        }
    }
    // One byte stays free for the NUL that ends a posted document.
    ssize_t got = read(
        fd, adapter.buffer + adapter.length, (size_t)(adapter.capacity - adapter.length - 1));
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN)
            return 0;
        perror("at_3gpp_read:read");
        return -1;
    }
    if (got == 0) {
        (void)tpgps_event_remove(GPSHAL_EV_READ, fd, at_3gpp_recv); // the slot was ours
        adapter.connFd.reset();                                     // fd is the connection's
        adapter.stalled = false;
        adapter.discarding = false;
        return 0;
    }
    char prefix[128];
    snprintf(prefix, sizeof prefix, "CP_I: %s:%d: The immediately received network packet: <START>",
        __func__, __LINE__);
    at_3gpp_dump(prefix, adapter.buffer + adapter.length, (int)got);
    if (adapter.discarding) {
        // The rest of an oversized text goes, through its CTRL-Z or ESC.
        int end = -1;
        for (int i = 0; i < (int)got && end < 0; ++i) {
            char c = adapter.buffer[adapter.length + i];
            if (c == CTRL_Z || c == ESC)
                end = i;
        }
        if (end < 0)
            return 0;
        adapter.discarding = false;
        at_3gpp_move_bytes(
            adapter.buffer, adapter.length + end + 1, (int)got - end - 1, adapter.length);
        got -= end + 1;
    }
    adapter.length += (int)got;
    int used = at_3gpp_fwd_reg_cmds(adapter.buffer, adapter.length);
    if (used > 0) {
        at_3gpp_move_bytes(adapter.buffer, used, adapter.length - used, 0);
        adapter.length -= used;
        if (adapter.pendingCposr > 0)
            adapter.pendingCposr = adapter.pendingCposr > used ? adapter.pendingCposr - used : 0;
    }
    if (adapter.length > 0)
        at_3gpp_fwd_CPOSR();
    return 0;
}

int at_3gpp_listen_cb(GpsHalConfig*, int fd, uint32_t)
{
    zjx::unique_fd conn(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.ok()) {
        int error = errno;
        CP_LOG("%s:%d: Error on accepting unix socket: %d(%s)\n", __func__, __LINE__, error,
            strerror(error));
        return -1;
    }
    if (adapter.connFd.ok()) {
        // Taken and closed at once: left in the backlog it would keep the socket readable and
        // the reactor spinning.
        CP_LOG("%s:%d: Shouldn't try to create a second active connection\n", __func__, __LINE__);
        return -1;
    }
    if (tpgps_event_add(GPSHAL_EV_READ, conn.get(), at_3gpp_recv) != 0) {
        CP_LOG("CP_E: %s: no reactor slot for the modem connection\n", __func__);
        return -1;
    }
    adapter.connFd = std::move(conn);
    adapter.stalled = false;
    (void)at_3gpp_send(adapter.sender, "AT+CPOSR=1", 10); // a failed send is logged
    (void)at_3gpp_send(adapter.sender, "AT+CMTLR=1", 10);
    return 0;
}

void Register(const char* tag, GpsHal3GPPATFwdCb callback)
{
    int result = GpsHal3GPPATRegFwd(&adapter, tag, "\r", callback);
    switch (result) {
    case 0:
        CP_LOG(
            "CP_I: %s:%d: The callback for %s tag has been registered.\n", __func__, __LINE__, tag);
        break;
    case 1:
        CP_LOG(
            "CP_I: %s:%d: The duplicate request for %s tag register.\n", __func__, __LINE__, tag);
        break;
    case -1:
        CP_LOG("CP_I: %s:%d: Error: The handle for 3GPP ARP is not initialized.\n", __func__,
            __LINE__);
        break;
    default:
        CP_LOG("CP_I: %s:%d: Error: Unknown result from GpsHal3GPPATRegFwd() call.\n", __func__,
            __LINE__);
        break;
    }
}

bool IsTrue(const char* value) { return value != nullptr && strcmp(value, "true") == 0; }

const TpctAdapter descriptor = {GpsHal3GPPATCreate, GpsHal3GPPATDestroy, GpsHal3GPPATConfigKey,
    GpsHal3GPPATStart, GPSHAL_3GPPAT_EVENT_MASK, GpsHal3GPPATOnEvent};

} // namespace

int at_3gpp_send(GpsHal3GPPATSender* sender, const char* text, int length)
{
    return at_3gpp_send_impl(sender, text, length);
}

int at_3gpp_find_byte(const char* bytes, int length, char byte)
{
    for (int i = 0; i < length; ++i)
        if (bytes[i] == byte)
            return i;
    return -1;
}

int at_3gpp_find_byte_back(const char* bytes, int end, char byte)
{
    for (int i = end - 1; i >= 0; --i)
        if (bytes[i] == byte)
            return i;
    return -1;
}

int at_3gpp_find_text(const char* bytes, const char* text, int length)
{
    int textLength = (int)strlen(text);
    for (int i = 0; i + textLength <= length; ++i)
        if (memcmp(bytes + i, text, (size_t)textLength) == 0)
            return i;
    return -1;
}

void at_3gpp_move_bytes(char* buffer, int from, int count, int to)
{
    if (from == to || count <= 0)
        return;
    for (int i = 0; i < count; ++i)
        buffer[to + i] = buffer[from + i];
}

void* GpsHal3GPPATCreate()
{
    free(adapter.buffer);
    adapter = GpsHal3GPPAT{};
    adapter.buffer = static_cast<char*>(malloc(GPSHAL_3GPPAT_BUFFER));
    if (adapter.buffer == nullptr)
        CP_ASSERT();
    adapter.capacity = adapter.buffer != nullptr ? GPSHAL_3GPPAT_BUFFER : 0;
    adapter.hasRegistry = true;
    TpStrCopy(adapter.socketPath, sizeof adapter.socketPath, DEFAULT_SOCKET);
    return &adapter;
}

void GpsHal3GPPATConfigKey(void* instance, const char* key, const char* value)
{
    auto* a = static_cast<GpsHal3GPPAT*>(instance);
    if (a == nullptr || key == nullptr)
        return;
    if (strcmp(key, "enhanced-assisted") == 0)
        a->enhancedAssisted = IsTrue(value);
    else if (strcmp(key, "TISEnabled") == 0)
        a->TISEnabled = IsTrue(value);
    else if (strcmp(key, "TISWarmStandby") == 0)
        a->TISWarmStandby = IsTrue(value);
    else if (strcmp(key, "cp-guard-time-sec") == 0)
        a->guardTimeSec = value != nullptr ? atoi(value) : 0;
    else if (strcmp(key, "cp-force-coldstart") == 0)
        a->forceColdStart = IsTrue(value);
    else if (strcmp(key, "cp-socket-path") == 0 && value != nullptr && value[0] != '\0')
        TpStrCopy(a->socketPath, sizeof a->socketPath, value);
}

void GpsHal3GPPATStart(void* instance, TpEngine* engine)
{
    auto* a = static_cast<GpsHal3GPPAT*>(instance);
    adapter.context = GpsHalJob().platformOf != nullptr ? GpsHalJob().platformOf(engine) : nullptr;
    adapter.engine = engine;
    if (a == nullptr)
        return;
    zjx::unique_fd listening(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const int fd = listening.get();
    if (fd < 0) {
        perror("socket");
        GpsHal3GPPATDestroy(a, engine);
        return;
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    TpStrCopy(address.sun_path, sizeof address.sun_path, a->socketPath);
    unlink(a->socketPath);
    static_assert(sizeof address == 110, "the bound address is 110 bytes");
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || listen(fd, 1) != 0) {
        int error = errno;
        CP_LOG("Error binding unix socket to %s (%d:%s)\n", a->socketPath, error, strerror(error));
        GpsHal3GPPATDestroy(a, engine);
        return;
    }
    a->listenFd = std::move(listening);
    a->sender = static_cast<GpsHal3GPPATSender*>(calloc(1, sizeof(GpsHal3GPPATSender)));
    if (a->sender == nullptr) {
        GpsHal3GPPATDestroy(a, engine);
        return;
    }
    a->sender->send = at_3gpp_send;
    a->sender->guardTimeSec = a->guardTimeSec;
    a->sender->forceColdStart = a->forceColdStart;
    uint32_t flags = (a->enhancedAssisted ? VORN_CP_ENHANCED_ASSISTED : 0)
        | (a->TISEnabled ? VORN_CP_TIS_ENABLED : 0)
        | (a->TISWarmStandby ? VORN_CP_TIS_WARM_STANDBY : 0);
    a->sender->cplane = VornCPlaneCreate(
        VornCPlaneCallbacks{onreqasst, onpos, onmeas}, a->sender, flags, a->context);
    if (tpgps_event_add(GPSHAL_EV_READ, fd, at_3gpp_listen_cb) != 0) {
        CP_LOG("CP_E: %s: no reactor slot for the control-plane socket\n", __func__);
        GpsHal3GPPATDestroy(a, engine);
        return;
    }
    Register(CRESET_TAG, at_3gpp_delete_aid_cb);
    Register(CMTLR_TAG, at_3gpp_mtlr_notif);
}

void GpsHal3GPPATDestroy(void* instance, TpEngine*)
{
    auto* a = static_cast<GpsHal3GPPAT*>(instance);
    if (a == nullptr)
        return;
    if (a->listenFd.ok()) {
        (void)tpgps_event_remove(GPSHAL_EV_READ, a->listenFd.get(), at_3gpp_listen_cb); // or none
        unlink(a->socketPath);
    }
    if (a->connFd.ok())
        (void)tpgps_event_remove(GPSHAL_EV_READ, a->connFd.get(), at_3gpp_recv); // ours or none
    a->listenFd.reset();
    a->connFd.reset();
    FreeSender();
    a->hasRegistry = false;
    free(a->buffer);
    a->buffer = nullptr;
    a->capacity = 0;
    a->length = 0;
    a->pendingCposr = 0;
}

void GpsHal3GPPATOnEvent(void* instance, TpEngine* engine, const GpsHalEvent* event)
{
    auto* a = static_cast<GpsHal3GPPAT*>(instance);
    if (event == nullptr || (event->type != GPSHAL_EVT_CPLANE && event->type != GPSHAL_EVT_CPLANE2))
        return;
    char* text = static_cast<char*>(const_cast<void*>(event->data));
    if (a != nullptr && a->sender != nullptr && text != nullptr)
        (void)VornGpsRilAtRecv(a->sender, engine, text, (int16_t)event->length); // logged
    free(text);
}

int GpsHal3GPPATRegFwd(
    GpsHal3GPPAT* a, const char* tag, const char* terminator, GpsHal3GPPATFwdCb callback)
{
    if (a == nullptr || tag == nullptr || callback == nullptr) {
        CP_ASSERT();
        return -1;
    }
    if (!a->hasRegistry)
        return -1;
    const int tagLength = (int)strlen(tag);
    for (const GpsHal3GPPATFwd* e = a->registry; e != nullptr; e = e->next)
        if (e->tagLength == tagLength && memcmp(e->tag, tag, (size_t)tagLength) == 0)
            return 1;
    auto* entry = static_cast<GpsHal3GPPATFwd*>(calloc(1, sizeof(GpsHal3GPPATFwd)));
    if (entry == nullptr)
        return -1;
    const char* term = terminator != nullptr ? terminator : "";
    entry->tag = strdup(tag);
    entry->terminator = strdup(term);
    if (entry->tag == nullptr || entry->terminator == nullptr) {
        free(entry->tag);
        free(entry->terminator);
        free(entry);
        return -1;
    }
    entry->tagLength = tagLength;
    entry->terminatorLength = (int)strlen(term);
    entry->callback = callback;
    entry->next = a->registry;
    a->registry = entry;
    return 0;
}

const TpctAdapter* GpsHal3GPPATAdapter() { return &descriptor; }

GpsHal3GPPAT* GpsHal3GPPATGet() { return &adapter; }

int VornGpsRilAtRecv(GpsHal3GPPATSender* sender, TpEngine* engine, const char* text, int length)
{
    VornGpsRilMessage message;
    if (VornGpsRilDecode(&message, text, length) != 0) {
        VornGpsRilMessageFree(&message);
        fprintf(stderr, "Error decoding\n");
        return -1;
    }
    if (sender != nullptr && sender->forceColdStart && GpsHalJob().postStartupIgnore != nullptr)
        (void)GpsHalJob().postStartupIgnore(engine, 7, 0, 0, 0); // logged by the job
    VornCPlane* cplane = sender != nullptr ? sender->cplane : nullptr;
    switch (message.kind) {
    case VORN_GPS_RIL_MSG_POS_INSTRUCT:
        if (VornCPlaneFixRequest(cplane, engine, &message.instruct) != 0)
            CP_LOG("CP_W: %s: position instruction not served\n", __func__);
        break;
    case VORN_GPS_RIL_MSG_ASSIST:
        for (int i = 0; i < message.assist.count; ++i)
            VornCPlaneSetAssistance(cplane, engine, message.assist.elems[i]);
        break;
    case VORN_GPS_RIL_MSG_LOCATION:
        break; // the network's own location is not used
    default:
        CP_ASSERT();
        break;
    }
    VornGpsRilMessageFree(&message);
    return 0;
}
