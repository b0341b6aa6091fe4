// LCS socket server. Everything runs on the reactor thread: socket callbacks, the job event that
// carries the received bytes, the job-request listeners and the outbound operations. A client
// can only ever lose its own request to bad input; nothing it sends reaches past what it sent.
#include "GpsHalLcsApi.h"

#include "GpsHalConfig.h"
#include "GpsHalLog.h"
#include "GpsHalNr.h"
#include "GpsHalPlatform.h"
#include "TpEngineRecords.h"
#include "TpPe_FixStatus.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

extern char** environ;

namespace {

struct PendingEntry {
    int32_t messageId;
    GpsHalLcsApiAnswer callback;
    void* data;
    int32_t inUse;
    uint32_t stampMs;
};

struct RefPosStore {
    bool set;
    TpAsstPos position;
    uint32_t setMs;
    GpsHalConfig* platform;
};

struct RefTimeStore {
    bool set;
    uint64_t gpsMs; // GPS time in ms since 1970
    uint16_t week;
    uint32_t towMs;
    uint32_t uncertainty;
    uint32_t setMs;
    GpsHalConfig* platform;
};

struct LcsServer {
    zjx::unique_fd listenFd;
    zjx::unique_fd clientFd;
    char sockName[108] = {};
    int32_t posAccOverride = 0;
    uint8_t ignoreBadPQY = 0;
    uint8_t platformStarted = 0;
    bool clientStalled = false;  // the client's socket was full at the last write
    uint32_t stalledSinceMs = 0; // when it was first found full
    bool clientSpoke = false;    // a whole message came from the client
    uint32_t connectedMs = 0;
    PendingEntry pending[LCSAPI_PENDING_ENTRIES] = {};
    GpsHalConfig* platform = nullptr;
};

LcsServer server;
uint8_t rxBuffer[LCSAPI_RX_BUFFER];
uint8_t niBuffer[256];
RefPosStore refPos;
RefTimeStore refTime;
GpsHalLcsSuplSettings supl;
GpsHalLcsApiPeers peers;
char pqyStatusPath[256] = "/data/gps/pqyStatus.txt";

const char* const SOCKET_ENV = "ANDROID_SOCKET_gps";
const char* const VERSION_BANNER = "tpgpsapp LCS protocol 1.2.772\n";
constexpr uint64_t GPS_EPOCH_MS = 315964800000ull;
constexpr uint64_t WEEK_MS = 604800000ull;

// UTC date from which each offset applies (ms since 1970) and GPS minus UTC in ms.
const struct {
    uint64_t utcMs;
    uint32_t offsetMs;
} leapSeconds[] = {
    {315964800000ull, 0}, {362793600000ull, 1000}, {394329600000ull, 2000}, {425865600000ull, 3000},
    {489024000000ull, 4000}, {567993600000ull, 5000}, {631152000000ull, 6000},
    {662688000000ull, 7000}, {709948800000ull, 8000}, {741484800000ull, 9000},
    {773020800000ull, 10000}, {820454400000ull, 11000}, {867715200000ull, 12000},
    {915148800000ull, 13000}, {1136073600000ull, 14000}, {1230768000000ull, 15000},
    {1341100800000ull, 16000}, // 2012-07-01
    {1435708800000ull, 17000}, // 2015-07-01
    {1483228800000ull, 18000}, // 2017-01-01
};

GpsHalConfig* Platform(GpsHalConfig* given) { return given != nullptr ? given : server.platform; }

// ---- The job's operations (installed by the job) ----

GpsHalJobOps jobOps;

TpctReq* GpsHalJobReqNew(int32_t type, TpEngine* engine)
{
    return jobOps.reqNew != nullptr ? jobOps.reqNew(type, engine) : nullptr;
}
[[nodiscard]] int GpsHalJobReqStart(TpEngine* engine, TpctReq* req)
{
    return jobOps.reqStart != nullptr ? jobOps.reqStart(engine, req) : -1;
}
void GpsHalJobReqStop(TpEngine* engine, TpctReq* req)
{
    if (jobOps.reqStop != nullptr)
        jobOps.reqStop(engine, req);
}
TpctReq* GpsHalJobReqFind(uint32_t ownerId, TpEngine* engine)
{
    return jobOps.reqFind != nullptr ? jobOps.reqFind(ownerId, engine) : nullptr;
}
void GpsHalJobStopAll(TpEngine* engine)
{
    if (jobOps.stopAll != nullptr)
        jobOps.stopAll(engine);
}
[[nodiscard]] int GpsHalJobPostStartupIgnore(
    TpEngine* engine, uint32_t ignore, int32_t rtcErrorMs, uint8_t posError, int32_t posAgeSec)
{
    return jobOps.postStartupIgnore != nullptr
        ? jobOps.postStartupIgnore(engine, ignore, rtcErrorMs, posError, posAgeSec)
        : 0;
}
[[nodiscard]] int GpsHalJobSetAsstPos(TpEngine* engine, const TpAsstPos* position)
{
    return jobOps.setAsstPos != nullptr && engine != nullptr ? jobOps.setAsstPos(engine, position)
                                                             : 0;
}
[[nodiscard]] int GpsHalJobSetAsstTimeAcc(
    TpEngine* engine, const TpAsstTime* time, uint32_t accuracyMs)
{
    return jobOps.setAsstTimeAcc != nullptr && engine != nullptr
        ? jobOps.setAsstTimeAcc(engine, time, accuracyMs)
        : 0;
}
[[nodiscard]] int GpsHalJobEnablePowerSave(TpEngine* engine, int32_t value)
{
    return jobOps.enablePowerSave != nullptr && engine != nullptr
        ? jobOps.enablePowerSave(engine, value)
        : 0;
}
GpsHalConfig* GpsHalJobPlatform(TpEngine* engine)
{
    return jobOps.platformOf != nullptr ? jobOps.platformOf(engine) : server.platform;
}

// ---- Messages ----

// A message that did not fit its buffer is marked incomplete and never written.
struct Message {
    uint8_t bytes[1024];
    int32_t capacity;
    bool complete = true;
    explicit Message(int32_t id, int32_t cap = 1024) : capacity(cap)
    {
        complete = vorn_marshall_begin_msg(bytes, capacity, id) >= 0;
    }
    void Arg(int32_t kind, int32_t value, const void* payload = nullptr, int32_t length = 0)
    {
        if (complete)
            complete = vorn_marshall_append_arg(bytes, capacity, kind, value, payload, length) >= 0;
    }
    int32_t Size() const { return vorn_marshall_get_record_size(bytes, capacity); }
};

void WatchClient();

// One write of the whole message; false on failure (errno kept). A client that went away must
// not take the daemon with it, hence no SIGPIPE; a client that stops reading must not stop the
// daemon either: when its socket stays full for a short while the message is dropped, and
// further messages are dropped without waiting until the socket takes one again. A socket that
// stays full for LCSAPI_CLIENT_UNREAD_MS costs the client its connection (OnClientWatch).
bool WriteMessage(const Message& message)
{
    if (!message.complete) {
        GpsHalLog(server.platform, "LCAAPI_E: message too long for its buffer, not sent\n");
        errno = EMSGSIZE;
        return false;
    }
    const size_t size = (size_t)message.Size();
    ssize_t written = send(server.clientFd.get(), message.bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !server.clientStalled) {
        pollfd writable = {server.clientFd.get(), POLLOUT, 0};
        if (poll(&writable, 1, zjx::real_wait_ms(LCSAPI_CLIENT_STALL_MS)) > 0)
            written = send(server.clientFd.get(), message.bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!server.clientStalled) {
            GpsHalLog(server.platform, "LCAAPI_E: client does not read, LCS messages dropped\n");
            server.stalledSinceMs = GpsHalGetMs();
            WatchClient();
        }
        server.clientStalled = true;
        errno = EAGAIN;
        return false;
    }
    if (written >= 0)
        server.clientStalled = false;
    return written == (ssize_t)size;
}

// Event senders: skipped without a client, write errors ignored.
void SendEvent(const Message& message)
{
    if (server.clientFd.get() >= 0)
        (void)WriteMessage(message);
}

// ---- Arguments of a received message ----

struct Args {
    static constexpr int MAX = 8;
    const uint8_t* arg[MAX];
    int32_t size[MAX];
    int count = 0;

    Args(const uint8_t* message, int64_t available)
    {
        int32_t argSize = 0;
        const uint8_t* at = vorn_marshall_func_first_arg(message, available, &argSize);
        while (at != nullptr && count < MAX) {
            arg[count] = at;
            size[count] = argSize;
            ++count;
            at = vorn_marshall_func_next_arg(message, available, at, &argSize);
        }
    }
    bool Has(int i) const { return i < count; }
    int32_t Int(int i) const { return Has(i) ? vorn_marshall_get_value(arg[i], size[i]) : 0; }
    // Exactly `wanted` bytes of argument i's payload; false when absent or short.
    bool Data(int i, void* dest, int32_t wanted) const
    {
        return Has(i) && vorn_marshall_get_payload(arg[i], size[i], dest, wanted) >= 0;
    }
    int32_t TextLength(int i) const
    {
        return Has(i) ? vorn_marshall_get_payload_len(arg[i], size[i]) : -1;
    }
};

// ---- Pending-answer table ----

void ClearPending() { memset(server.pending, 0, sizeof server.pending); }

int TakePending()
{
    for (int i = 0; i < LCSAPI_PENDING_ENTRIES; ++i) {
        if (!server.pending[i].inUse) {
            server.pending[i] = {};
            server.pending[i].inUse = 1;
            server.pending[i].stampMs = GpsHalGetMs();
            return i;
        }
    }
    return -1;
}

void ReleasePending(int index)
{
    if (index >= 0 && index < LCSAPI_PENDING_ENTRIES)
        server.pending[index] = {};
    uint32_t now = GpsHalGetMs();
    for (PendingEntry& entry : server.pending) {
        if (entry.inUse && now - entry.stampMs > LCSAPI_PENDING_MAX_AGE_MS)
            entry = {};
    }
}

// ---- Connection ----

int OnClientReadable(GpsHalConfig* platform, int key, uint32_t which);
int OnClientWatch(GpsHalConfig* platform, int key, uint32_t which);

void CloseClient()
{
    if (server.clientFd.get() < 0)
        return;
    (void)tpgps_event_remove(
        GPSHAL_EV_READ, server.clientFd.get(), OnClientReadable); // count unused
    (void)tpgps_event_remove(
        GPSHAL_EV_TIMER, (int32_t)LCSAPI_CLIENT_WATCH_MS, OnClientWatch); // count unused
    server.clientFd.reset();
}

// Looks at the client once a watch period from now on, while it has not spoken or its socket
// is full. Without a reactor slot for the look the client is dropped at once: nothing else
// would ever free the slot from a client that does not take part.
void WatchClient()
{
    if (tpgps_event_add(GPSHAL_EV_TIMER, (int32_t)LCSAPI_CLIENT_WATCH_MS, OnClientWatch) != 0) {
        GpsHalLog(server.platform, "LCSAPI_W: LCS client cannot be watched, connection closed\n");
        CloseClient();
        ClearPending();
    }
}

// The slot goes to the next client when this one has said nothing whole since it connected,
// or its socket has stayed full, for longer than the bound. A full socket that has room again
// means the client reads: it keeps the slot (the events dropped meanwhile stay dropped).
int OnClientWatch(GpsHalConfig* platform, int, uint32_t)
{
    platform = Platform(platform);
    const uint32_t now = GpsHalGetMs();
    bool watch = false;
    if (server.clientFd.get() >= 0 && !server.clientSpoke) {
        if (now - server.connectedMs >= LCSAPI_CLIENT_SILENT_MS) {
            GpsHalLog(platform,
                "LCSAPI_W: LCS client sent no message in %u ms, connection closed\n",
                (unsigned)(now - server.connectedMs));
            CloseClient();
            ClearPending();
            return 0;
        }
        watch = true;
    }
    if (server.clientFd.get() >= 0 && server.clientStalled) {
        pollfd writable = {server.clientFd.get(), POLLOUT, 0};
        if (poll(&writable, 1, 0) > 0 && (writable.revents & POLLOUT) != 0) {
            server.clientStalled = false;
        } else if (now - server.stalledSinceMs >= LCSAPI_CLIENT_UNREAD_MS) {
            GpsHalLog(platform, "LCSAPI_W: LCS client has not read for %u ms, connection closed\n",
                (unsigned)(now - server.stalledSinceMs));
            CloseClient();
            ClearPending();
            return 0;
        } else {
            watch = true;
        }
    }
    if (!watch)
        (void)tpgps_event_remove(
            GPSHAL_EV_TIMER, (int32_t)LCSAPI_CLIENT_WATCH_MS, OnClientWatch); // count unused
    return 0;
}

int OnClientReadable(GpsHalConfig* platform, int key, uint32_t)
{
    platform = Platform(platform);
    ssize_t got = read(key, rxBuffer, sizeof rxBuffer);
    if (got > 0) {
        // Only a whole message counts as taking part: a packet cut inside its record does not.
        if (vorn_marshall_get_msg_id(rxBuffer, got) >= 0
            && vorn_marshall_get_record_size(rxBuffer, got) >= 0)
            server.clientSpoke = true;
        if (GpsHalEventPost(GPSHAL_EVT_LCS, rxBuffer, (uint16_t)got) == nullptr)
            GpsHalLog(platform, "LCAAPI_E: event queue full, LCS message of %d bytes dropped\n",
                (int)got);
    } else if (got == 0) {
        CloseClient();
        ClearPending();
    } else {
        int error = errno;
        GpsHalLog(platform, "LCAAPI_E: Error reading from lcs api socket: %d (%s)\n", error,
            strerror(error));
    }
    return 0;
}

int OnListenReadable(GpsHalConfig* platform, int key, uint32_t)
{
    platform = Platform(platform);
    zjx::unique_fd fd(accept4(key, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd.ok()) {
        int error = errno;
        GpsHalLog(
            platform, "LCAAPI_E: Error on accepting unix socket: %d(%s)\n", error, strerror(error));
        return 0;
    }
    if (server.clientFd.get() < 0
        && tpgps_event_add(GPSHAL_EV_READ, fd.get(), OnClientReadable) != 0) {
        GpsHalLog(platform, "LCSAPI_W: Connection refused: no reactor slot\n");
    } else if (server.clientFd.get() < 0) {
        server.clientFd = std::move(fd);
        server.clientStalled = false;
        server.clientSpoke = false;
        server.connectedMs = GpsHalGetMs();
        WatchClient();
    } else {
        GpsHalLog(platform, "LCSAPI_W: Can't create a second active connection\n");
    }
    return 0;
}

void NrSinkToLog(GpsHalConfig* platform, const char* sentence, int)
{
    GpsHalLog(Platform(platform), "TP_NMEA[%s", sentence);
}

void OnPlatformStart(GpsHalConfig* platform, void*) { lcsapi_ongpsstatus(platform, 1); }

void OnPlatformStop(GpsHalConfig* platform, void*) { lcsapi_ongpsstatus(platform, 2); }

// ---- Job-request listeners ----

void SendWithData(int32_t eventId, uint32_t owner, const void* payload, int32_t length)
{
    Message message(eventId);
    message.Arg(LCSAPI_KIND_ID, (int32_t)owner);
    message.Arg(LCSAPI_KIND_DATA, 0, payload, length);
    SendEvent(message);
}

void OnPosition(TpctReq* req, const void* result)
{
    const auto* fix = static_cast<const TpPe_FixStatus*>(result);
    if (fix == nullptr)
        return;
    if (fix->positionValid != 0 && GpsHalNrGetAidSource() == 0)
        GpsHalNrSetAidSource(3);
    GpsHalNrFixEnd(fix->positionValid != 0 ? GPSHAL_NR_VALID_FIX : GPSHAL_NR_FIX_FAILED);
    if (peers.sensorFix != nullptr)
        peers.sensorFix(server.platform, fix);
    uint8_t location[LCSAPI_LOCATION_SIZE];
    LcsApiLocationWrite(*fix, location);
    SendWithData(LCSAPI_ONPOSITION, req->ownerId, location, sizeof location);
}

void OnFactoryTest(TpctReq* req, const void* report)
{
    LcsApiFactTest result = {};
    if (report == nullptr || peers.factTestResult == nullptr
        || !peers.factTestResult(report, &result))
        return;
    uint8_t bytes[LCSAPI_FACTTEST_SIZE];
    LcsApiFactTestWrite(result, bytes);
    SendWithData(LCSAPI_ONFACTTEST, req->ownerId, bytes, sizeof bytes);
}

void OnNmea(TpctReq* req, const char* text, uint16_t length)
{
    SendWithData(LCSAPI_ONNMEA, req->ownerId, text, text != nullptr ? length : 0);
}

void SplitWeek(uint64_t gpsMs, uint16_t* week, uint32_t* towMs)
{
    uint64_t sinceEpoch = gpsMs - GPS_EPOCH_MS;
    *towMs = (uint32_t)(sinceEpoch % WEEK_MS);
    // The whole week: the time is known to the millisecond, and a week cut to 10 bits would be
    // widened by the engine into an era it cannot tell from this one.
    *week = (uint16_t)(sinceEpoch / WEEK_MS);
}

void OnStatus(TpctReq* req, int32_t status)
{
    GpsHalConfig* platform = server.platform;
    // The re-injections below call the engine, which may end and release the request (and clear
    // its slot) before they return: everything needed afterwards is taken now.
    TpEngine* const engine = req->engine;
    const uint32_t owner = req->ownerId;
    GpsHalLog(platform, "LCSAPI_D: LCS: (%s)\n", "lcsapi_onstart");
    uint32_t now = GpsHalGetMs();
    if (refPos.set && now - refPos.setMs < LCSAPI_REFERENCE_MAX_AGE_MS) {
        uint32_t age = now - refPos.setMs;
        GpsHalLog(platform, "LCSAPI_D: LCS: (%s) RL: %lf, %lf t = %.3f s\n", "lcsapi_onstart",
            refPos.position.latitude, refPos.position.longitude, age / 1000.0);
        if (refPos.platform != nullptr) {
            TpAsstPos position = refPos.position;
            position.horizontalUnc += 30.0 * (age / 1000);
            (void)GpsHalJobSetAsstPos(engine, &position);
        }
    }
    if (refTime.set && now - refTime.setMs < LCSAPI_REFERENCE_MAX_AGE_MS) {
        uint32_t age = now - refTime.setMs;
        TpAsstTime time;
        SplitWeek(refTime.gpsMs + age, &time.week, &time.towMs);
        GpsHalLog(platform, "LCSAPI_D: LCS: (%s) RT: %d, %d t = %.3f s\n", "lcsapi_onstart",
            (int)time.week, (int)time.towMs, age / 1000.0);
        if (refTime.platform != nullptr)
            (void)GpsHalJobSetAsstTimeAcc(engine, &time, refTime.uncertainty);
    }
    Message message(LCSAPI_ONSTART);
    message.Arg(LCSAPI_KIND_ID, (int32_t)owner);
    message.Arg(LCSAPI_KIND_STATUS, status == 0 ? 0 : -7);
    SendEvent(message);
    GpsHalNrFixStart(0);
    if (peers.lbsSessionStart != nullptr)
        peers.lbsSessionStart(platform);
    if (peers.sensorSessionStart != nullptr)
        peers.sensorSessionStart(platform);
}

void OnRelease(TpctReq* req)
{
    GpsHalConfig* platform = server.platform;
    GpsHalLog(platform, "LCSAPI_D: LCS: (%s)\n", "lcsapi_onstop");
    Message message(LCSAPI_ONSTOP);
    message.Arg(LCSAPI_KIND_ID, (int32_t)req->ownerId);
    SendEvent(message);
    GpsHalNrEndSession(0, 0);
    SendEvent(message);
    if (peers.lbsSessionStop != nullptr)
        peers.lbsSessionStop(platform);
    if (peers.suplCancel != nullptr)
        peers.suplCancel(platform);
    if (peers.sensorSessionStop != nullptr)
        peers.sensorSessionStop(platform);
}

// ---- Request handlers ----

void HandleInit(GpsHalConfig* platform, const Args& args)
{
    if (!args.Has(0)) {
        GpsHalLog(platform, "LCSAPI_W: LBS: Invalid argument for INIT\n");
        return;
    }
    uint8_t bytes[LCSAPI_VERSION_SIZE];
    if (!args.Data(0, bytes, sizeof bytes)) {
        GpsHalLog(platform, "LCSAPI_W: LBS: Error reading client version\n");
        return;
    }
    LcsApiVersion client = LcsApiVersionRead(bytes);
    if (server.clientFd.get() >= 0) {
        uint8_t ours[LCSAPI_VERSION_SIZE];
        LcsApiVersionWrite(LCSAPI_SERVER_VERSION, ours);
        Message reply(LCSAPI_INITREPLY, 64);
        reply.Arg(LCSAPI_KIND_DATA, 0, ours, sizeof ours);
        (void)WriteMessage(reply);
    }
    const LcsApiVersion& mine = LCSAPI_SERVER_VERSION;
    if (client.major != mine.major || client.minor != mine.minor || client.build != mine.build) {
        GpsHalLog(platform, "LCSAPI_W: LBS: Version mismatch cli:%u.%u.%u ser:%u.%u.%u\n",
            client.major, client.minor, client.build, mine.major, mine.minor, mine.build);
        CloseClient();
    }
}

void InstallListeners(TpctReq* req, TpctResultListener result)
{
    req->result1 = result;
    req->nmea = OnNmea;
    req->status = OnStatus;
    req->release = OnRelease;
}

void HandleFixRequest(GpsHalConfig* platform, TpEngine* engine, const Args& args, bool periodic)
{
    const char* name = periodic ? "lcsapi_periodic" : "lcsapi_single";
    TpctReq* req = GpsHalJobReqNew(periodic ? TPCT_REQ_POS_PERIODIC : TPCT_REQ_POS_SINGLE, engine);
    if (req == nullptr)
        return;
    if (platform->splitlog) {
        GpsHalPlatfCloseLogFile();
        GpsHalLog(platform, "LCSAPI_I: %s", VERSION_BANNER);
    }
    GpsHalLog(platform, "LCSAPI_D: LCS: (%s)\n", name);
    if (periodic && server.ignoreBadPQY) {
        GpsHalLog(
            platform, "LCSAPI_D: LCS: NVMEM_IGNORE_PQY_BAD_LIST | NVMEM_IGNORE_CALIBRATION\n");
        (void)GpsHalJobPostStartupIgnore(engine, 0x1020, 0, 0, 0);
    }
    if (!args.Has(2))
        return; // the reserved slot stays free: it holds no engine request
    req->ownerId = (uint32_t)args.Int(0);
    int32_t accuracy = args.Int(2);
    if (periodic) {
        req->words[0] = args.Int(1);
        if (args.Has(3) && args.Int(3) != 0)
            req->words[1] = args.Int(3);
    } else {
        req->timeout = args.Int(1);
    }
    if (server.posAccOverride != 0)
        accuracy = server.posAccOverride;
    req->words[periodic ? 2 : 0] = accuracy;
    GpsHalLog(platform, "LCSAPI_W: LCS: AccuracyMeters(%d)\n", (int)accuracy);
    InstallListeners(req, OnPosition);
    GpsHalLog(
        platform, periodic ? "LCSAPI_I: LCS: periodic start\n" : "LCSAPI_I: LCS: single start\n");
    GpsHalNrStart(0);
    GpsHalNrProtocol(periodic ? GPSHAL_NR_PERIODIC_FIX : GPSHAL_NR_SINGLE_FIX, 0);
    if (GpsHalJobReqStart(engine, req) != 0)
        GpsHalLog(
            platform, "LCAAPI_E: LCS: request %u could not be started\n", (unsigned)req->ownerId);
    if (peers.aidingStart != nullptr)
        peers.aidingStart(platform);
}

int32_t FactoryTestSatellite(int32_t number)
{
    if (number == 255 || (number >= 1 && number <= 32))
        return number;
    if (number >= 120 && number <= 138)
        return number - 87;
    if (number >= 193 && number <= 197)
        return number - 127;
    return 0;
}

void HandleFactoryTest(GpsHalConfig* platform, TpEngine* engine, const Args& args, bool extended)
{
    TpctReq* req = GpsHalJobReqNew(TPCT_REQ_FACTORY_TEST, engine);
    if (req == nullptr)
        return;
    GpsHalLog(platform, "LCSAPI_D: LCS: (%s)\n", "lcsapi_fact_test_combo");
    const int needed = extended ? 7 : 6;
    if (!args.Has(needed - 1))
        return;
    int i = 0;
    req->ownerId = (uint32_t)args.Int(i++);
    req->words[2] = args.Int(i++); // mode
    req->words[1] = args.Int(i++); // items
    req->words[0] = FactoryTestSatellite(args.Int(i++));
    int32_t channel = -8;
    if (extended) {
        channel = args.Int(i++);
        if (channel == 255)
            channel = -8;
    }
    req->words[8] = (int32_t)((uint32_t)(uint16_t)(int16_t)channel << 16);
    req->words[3] = args.Int(i++); // test option
    req->timeout = args.Int(i++);  // maximum duration
    InstallListeners(req, OnFactoryTest);
    GpsHalNrStart(0);
    GpsHalNrProtocol(GPSHAL_NR_SINGLE_FIX, 0);
    if (GpsHalJobReqStart(engine, req) != 0)
        GpsHalLog(
            platform, "LCAAPI_E: LCS: request %u could not be started\n", (unsigned)req->ownerId);
}

void RemovePqyFiles(GpsHalConfig* platform)
{
    char path[256];
    TpStrCopy(path, sizeof path, platform->acPqyDir);
    TpStrAppend(path, sizeof path, platform->pqyFileName);
    GpsHalLog(platform, "LCSAPI_I: LBS : PQY file Path : %s \n", path);
    if (unlink(path) == 0) {
        GpsHalLog(platform, "LCSAPI_I: LBS : PQY file is removed \n");
    } else {
        int error = errno;
        GpsHalLog(
            platform, "LCAAPI_E: LBS : Error deleting PQY file %d (%s)\n", error, strerror(error));
    }
    if (unlink(pqyStatusPath) == 0) {
        GpsHalLog(platform, "LCSAPI_I: LBS : PQY STATUS file is removed \n");
    } else {
        int error = errno;
        GpsHalLog(platform, "LCAAPI_E: LBS : Error deleting PQY STATUS file %d (%s)\n", error,
            strerror(error));
    }
}

void HandleDeleteAiding(GpsHalConfig* platform, TpEngine* engine, const Args& args)
{
    uint32_t flags = (uint32_t)args.Int(0);
    uint32_t mask = (flags & 0x1F) | (flags & 0x780);
    if (flags & 0x20)
        mask |= 0x40;
    if (flags & 0x40) {
        mask |= 0x20;
        RemovePqyFiles(platform);
    }
    (void)GpsHalJobPostStartupIgnore(engine, mask, 0, 0, 0);
}

void HandleRefPos(GpsHalConfig* platform, TpEngine* engine, const Args& args)
{
    refPos = {};
    if (!args.Has(0)) {
        GpsHalLog(platform, "LCSAPI_D: LBS: Error getting 1st argument (%s)\n", "lcsapi_setrefpos");
        return;
    }
    uint8_t bytes[LCSAPI_REFPOS_SIZE];
    if (!args.Data(0, bytes, sizeof bytes)) {
        GpsHalLog(platform, "LCSAPI_D: LBS: Error extracting pos msg (%s)\n", "lcsapi_setrefpos");
        return;
    }
    LcsApiRefPos given = LcsApiRefPosRead(bytes);
    refPos.setMs = GpsHalGetMs();
    refPos.position.latitude = given.latitude;
    refPos.position.longitude = given.longitude;
    refPos.position.altitude = (given.flags & 1) ? given.altitude : 0.0;
    refPos.position.horizontalUnc = (given.flags & 2) ? given.uncertainty : 0.0;
    refPos.position.verticalUnc = 0.0;
    refPos.platform = platform;
    refPos.set = true;
    if (server.platformStarted)
        (void)GpsHalJobSetAsstPos(engine, &refPos.position);
}

void HandleRefTime(GpsHalConfig* platform, TpEngine* engine, const Args& args)
{
    const char* name = "lcsapi_setreftime";
    if (!args.Has(0)) {
        GpsHalLog(platform, "LCSAPI_D: LBS: Error getting 1st argument (%s)\n", name);
        return;
    }
    uint8_t bytes[LCSAPI_REFTIME_SIZE];
    if (!args.Data(0, bytes, sizeof bytes)) {
        GpsHalLog(platform, "LCSAPI_D: LBS: Error extracting utc time msg (%s)\n", name);
        return;
    }
    if (!args.Has(1)) {
        GpsHalLog(platform, "LCSAPI_D: LBS: Error getting unc time argument (%s)\n", name);
        return;
    }
    uint64_t utcMs = LcsApiGet64(bytes);
    uint32_t offset = leapSeconds[0].offsetMs;
    for (const auto& row : leapSeconds) {
        if (row.utcMs <= utcMs)
            offset = row.offsetMs;
    }
    uint64_t gpsMs = utcMs + offset;
    if (gpsMs < GPS_EPOCH_MS || gpsMs > UINT64_MAX / 2) {
        // A time before the GPS epoch has no week: keep the stored time rather than wrap.
        GpsHalLog(platform, "LCAAPI_E: reference time %llu ms is outside GPS time (%s)\n",
            (unsigned long long)utcMs, name);
        return;
    }
    refTime.setMs = GpsHalGetMs();
    refTime.uncertainty = (uint32_t)args.Int(1);
    refTime.gpsMs = gpsMs;
    SplitWeek(gpsMs, &refTime.week, &refTime.towMs);
    refTime.platform = platform;
    refTime.set = true;
    if (server.platformStarted) {
        TpAsstTime time;
        time.week = refTime.week;
        time.towMs = refTime.towMs;
        (void)GpsHalJobSetAsstTimeAcc(engine, &time, refTime.uncertainty);
    }
}

// Copies text argument i (whole) into field of size `size` when it is at most `maxLength`
// bytes: 1 copied, 0 too long, -1 absent or unreadable.
int CopyText(const Args& args, int i, char* field, size_t size, int32_t maxLength)
{
    int32_t length = args.TextLength(i);
    if (length < 0)
        return -1;
    if (length > maxLength)
        return 0;
    memset(field, 0, size);
    if (!args.Data(i, field, length))
        return -1;
    field[length] = '\0';
    return 1;
}

void LogSuplSettings(GpsHalConfig* platform, const char* name)
{
    GpsHalLog(platform, "LCSAPI_D: LCS: (%s)\n", name);
    GpsHalLog(platform, "LCSAPI_D: SUPL server: %s:%d\n", platform->acSuplServer,
        (int)platform->SuplPort);
    GpsHalLog(platform, "LCSAPI_D: Certificate Path: %s\n", platform->tlsCertPath);
    GpsHalLog(platform, "LCSAPI_D: TLS enable = %d\n", (int)supl.tlsEnabled);
    GpsHalLog(platform, "LCSAPI_D: NTTDocomo  = %d\n", (int)platform->SuplForNTTDocomo);
}

void HandleSetServer(GpsHalConfig* platform, const Args& args)
{
    if (CopyText(args, 0, platform->acSuplServer, sizeof platform->acSuplServer, 127) != 1)
        return;
    if (args.Has(1))
        platform->SuplPort = args.Int(1);
    LogSuplSettings(platform, "suplapi_setserver");
}

void HandleSetDevName(GpsHalConfig* platform, const Args& args)
{
    const char* name = "suplapi_setdevname";
    if (!args.Has(0)) {
        GpsHalLog(platform, "LCSAPI_D: LCS: (%s)- vorn_marshall_func_first_arg() error\n", name);
        return;
    }
    int32_t length = args.TextLength(0);
    if (length < 0 || length >= 128) {
        GpsHalLog(platform, "LCSAPI_D: LCS: (%s)- vorn_marshall_get_payload_len() error\n", name);
        return;
    }
    char text[128] = {};
    if (!args.Data(0, text, length)) {
        GpsHalLog(platform, "LCSAPI_D: LCS: (%s)- vorn_marshall_get_payload() error\n", name);
        return;
    }
    memset(platform->suplInterfaceDevice, 0, sizeof platform->suplInterfaceDevice);
    memcpy(platform->suplInterfaceDevice, text, (size_t)length);
    GpsHalLog(platform, "LCSAPI_D: LCS: (%s)\n", name);
    GpsHalLog(platform, "LCSAPI_D: device-name: %s\n", platform->suplInterfaceDevice);
}

void HandleSetCapabilities(GpsHalConfig* platform, const Args& args)
{
    uint8_t bytes[LCSAPI_CAPABILITIES_SIZE];
    if (!args.Data(0, bytes, sizeof bytes))
        return;
    LcsApiCapabilities given = LcsApiCapabilitiesRead(bytes);
    supl.capabilities[0] = given.setAssisted;
    supl.capabilities[1] = given.setBased;
    supl.capabilities[2] = given.autonomous;
    supl.capabilities[4] = given.enhancedCellId;
    supl.capabilities[7] = 2;
    if (platform->SuplForNTTDocomo) {
        supl.capabilities[2] = 0;
        supl.capabilities[7] = 1;
    }
    GpsHalLog(platform, "LCSAPI_D: SUPL prefMethod : %d \n", (int)supl.capabilities[7]);
}

void HandleSetPosMode(const Args& args)
{
    int32_t mode = args.Int(0);
    int32_t assisted = 1, based = 1, autonomous = 1;
    if (mode == 1) {
        assisted = 0;
        based = 0;
    } else if (mode == 2) {
        assisted = 0;
    } else if (mode == 3) {
        based = 0;
    }
    supl.capabilities[0] = assisted;
    supl.capabilities[1] = based;
    supl.capabilities[2] = autonomous;
    supl.capabilities[4] = 0;
}

void FailNr(int32_t code) { GpsHalNrProtocol(GPSHAL_NR_FAILURE, code); }

void HandleRefLocation(GpsHalConfig* platform, const Args& args)
{
    const char* name = "suplapi_setreflocation";
    GpsHalLog(platform, "LCSAPI_D: LCS: %s (session: %d)\n", name, (int)args.Int(0));
    if (!args.Has(0)) {
        FailNr(12);
        return;
    }
    if (!args.Has(1)) {
        GpsHalLog(platform, "LCAAPI_E: less arguments than expected (%s)\n", name);
        FailNr(13);
        return;
    }
    uint8_t bytes[LCSAPI_CELLINFO_SIZE];
    if (!args.Data(1, bytes, sizeof bytes)) {
        GpsHalLog(platform, "LCAAPI_E: Error get arg payload (%s)\n", name);
        FailNr(14);
        return;
    }
    LcsApiCellInfo cell = LcsApiCellInfoRead(bytes);
    TpSuplLocationId& id = supl.locationId;
    id.status = cell.status <= 1 ? cell.status : 2;
    if (cell.networkType == 1) {
        id.cellType = 1;
        id.cell.gsm = {};
        id.cell.gsm.refMCC = cell.mcc;
        id.cell.gsm.refMNC = cell.mnc;
        id.cell.gsm.refLAC = cell.lac;
        id.cell.gsm.refCI = cell.cellId;
    } else if (cell.networkType == 2) {
        id.cellType = 2;
        id.cell.wcdma = {};
        id.cell.wcdma.flags = (uint8_t)(cell.flags & 3);
        id.cell.wcdma.refMCC = cell.mcc;
        id.cell.wcdma.refMNC = cell.mnc;
        id.cell.wcdma.refUC = cell.cellIdentity;
    } else {
        GpsHalLog(platform, "LCAAPI_E: Network type (%d)\n", (int)cell.networkType);
        FailNr(10);
        return;
    }
    if (peers.suplLocationId != nullptr)
        peers.suplLocationId(platform, &id);
    if (peers.lbsLocationId != nullptr)
        peers.lbsLocationId(platform, &id);
    GpsHalNrProtocol(GPSHAL_NR_SUCCESS, 0);
}

void HandleSetId(GpsHalConfig* platform, const Args& args)
{
    const char* name = "suplapi_setid";
    uint8_t bytes[LCSAPI_SETID_SIZE];
    if (!args.Data(0, bytes, sizeof bytes)) {
        GpsHalLog(platform, "LCAAPI_E: Error get arg payload (%s)\n", name);
        return;
    }
    LcsApiSetId given = LcsApiSetIdRead(bytes);
    TpSuplSetId& record = supl.setId;
    bool noneKnown = TpSuplSetIdType(supl.setId) == 0;
    for (int i = 0; i < 8; ++i)
        noneKnown = noneKnown && record.value[i] == 0;
    GpsHalLog(platform, "LCSAPI_D: SUPL (%s) NTTDocomo=%d (%d)\n", name,
        (int)platform->SuplForNTTDocomo, noneKnown);
    const uint8_t* b = given.bytes;
    auto store = [&](uint32_t type, int length) {
        record = {};
        record.type = type;
        memcpy(record.value, b, (size_t)length);
    };
    if (platform->SuplForNTTDocomo && given.type != 0) {
        GpsHalLog(
            platform, "LCSAPI_D: SUPL (%s): ignore suplapi_setid call type is not MSISDN\n", name);
    } else {
        // The identity's octets reach the log only when the debug setting asks for them.
        auto logId = [&](const char* kind, int length) {
            char hex[40] = "(hidden)";
            if (platform->logSetIdentity) {
                for (int i = 0; i < length && i < 16; ++i)
                    snprintf(hex + 2 * i, sizeof hex - (size_t)(2 * i), "%02X", b[i]);
            }
            GpsHalLog(platform, "LCSAPI_D: SUPL (%s): %s:%s\n", name, kind, hex);
        };
        switch (given.type) {
        case 0:
            store(0, 8);
            logId("MSISDN", 8);
            break;
        case 1:
            store(2, 8);
            logId("MSDN", 8);
            break;
        case 2:
            store(3, 5);
            logId("MIN", 5);
            break;
        case 3:
            store(4, 8);
            logId("IMSI", 8);
            break;
        case 4:
            store(5, 4);
            logId("IPV4", 4);
            break;
        case 5:
            store(6, 16);
            GpsHalLog(platform, "LCSAPI_D: SUPL (%s): IPV6\n", name);
            break;
        default:
            record = {};
            break;
        }
    }
    if (!noneKnown)
        return;
    if (peers.suplSessionRunning != nullptr && peers.suplSessionRunning()) {
        GpsHalLog(
            platform, "LCAAPI_E: Error: received a setid while there is an active SUPL session.\n");
        return;
    }
    TpSuplSession* session = peers.suplSession != nullptr ? peers.suplSession() : nullptr;
    if (session != nullptr) {
        GpsHalLog(
            platform, "LCSAPI_D: SUPL (%s) call tpsupl_SetID un-started new SUPL session\n", name);
        tpsupl_SetID(session, &supl.setId);
    }
}

// Answers to the pending questions: 109 (connection), 105 (verification), 110 (resolve).
void HandlePendingAnswer(GpsHalConfig* platform, int32_t id, const Args& args)
{
    const char* name;
    int32_t expected;
    if (id == SUPLAPI_CONNECTION_ESTABLISHED) {
        name = "suplapi_connection_established";
        expected = LCSAPI_REQUEST_CONNECTION;
        GpsHalLog(platform, "LCSAPI_D: %s (session: %d)\n", name, (int)args.Int(0));
    } else if (id == SUPLAPI_VERIFICATION_RESPONSE) {
        name = "suplapi_verification_response";
        expected = LCSAPI_REQNOTIFVERIF;
        GpsHalLog(platform, "LCSAPI_D: LCS: %s (session: %d)\n", name, (int)args.Int(0));
    } else {
        name = "suplapi_resolve_response";
        expected = LCSAPI_RESOLVE;
        GpsHalLog(platform, "LCSAPI_D: LCS: %s (request_id: %d)\n", name, (int)args.Int(0));
    }
    if (!args.Has(0)) {
        if (id == SUPLAPI_CONNECTION_ESTABLISHED)
            GpsHalLog(platform, "LCAAPI_E: Not argument passed (%s:%d)\n", name, 2439);
        FailNr(12);
        return;
    }
    // The session id indexes the table: negative ids are refused as well as those above 99.
    int32_t session = args.Int(0);
    int32_t answer = 1;
    if (id != SUPLAPI_CONNECTION_ESTABLISHED) {
        if (!args.Has(1)) {
            if (id == SUPLAPI_VERIFICATION_RESPONSE)
                ReleasePending(session);
            FailNr(13);
            return;
        }
        answer = args.Int(1);
    }
    if (session < 0 || session >= LCSAPI_PENDING_ENTRIES || !server.pending[session].inUse) {
        GpsHalLog(platform, "LCAAPI_E: %s: Error getting supl session %d\n", name, (int)session);
        FailNr(8);
        return;
    }
    PendingEntry entry = server.pending[session];
    if (entry.messageId != expected) {
        if (id == SUPLAPI_CONNECTION_ESTABLISHED)
            GpsHalLog(platform,
                "LCAAPI_E: %s: ID of ref. location responsed doesn't match with request\n", name);
        else
            GpsHalLog(platform, "LCAAPI_E: %s: Request type doesn't match with session id (%d)\n",
                name, (int)session);
        FailNr(7);
        ReleasePending(session);
        return;
    }
    if (entry.callback == nullptr) {
        if (id == SUPLAPI_CONNECTION_ESTABLISHED)
            GpsHalLog(platform, "LCSAPI_W: %s: No callback registered to session %d\n", name,
                (int)session);
        else if (id == SUPLAPI_VERIFICATION_RESPONSE)
            GpsHalLog(platform, "LCSAPI_W: %s: No notification response callback\n", name);
        else
            GpsHalLog(platform, "LCSAPI_W: %s: No resolve response callback\n", name);
        FailNr(11);
        ReleasePending(session);
        return;
    }
    ReleasePending(session);
    entry.callback(platform, answer, entry.data);
    GpsHalNrProtocol(GPSHAL_NR_SUCCESS, 0);
}

void HandleRequestNi(GpsHalConfig* platform, const Args& args)
{
    const char* name = "suplapi_requestni";
    if (!args.Has(0)) {
        GpsHalLog(platform, "LCSAPI_D: Error getting 1st argument (%s)\n", name);
        return;
    }
    int32_t length = args.TextLength(0);
    if (length > (int32_t)sizeof niBuffer) {
        GpsHalLog(platform, "LCSAPI_D: Not enough space to allocate NI msg %dbytes (%s)\n",
            (int)length, name);
        return;
    }
    if (length < 0 || !args.Data(0, niBuffer, length)) {
        GpsHalLog(platform, "LCSAPI_D: Errot extracting NI msg (%s)\n", name);
        return;
    }
    if (peers.suplNetworkInitiated != nullptr)
        peers.suplNetworkInitiated(platform, niBuffer, length);
    GpsHalNrProtocol(GPSHAL_NR_SINGLE_FIX, 0);
    GpsHalNrSetFixOrigin(2);
}

} // namespace

// ---- Module entries ----

void GpsHalSetJobOps(const GpsHalJobOps* ops) { jobOps = ops != nullptr ? *ops : GpsHalJobOps{}; }

const GpsHalJobOps& GpsHalJob() { return jobOps; }

void GpsHalLcsApiSetPeers(const GpsHalLcsApiPeers* given)
{
    peers = given != nullptr ? *given : GpsHalLcsApiPeers{};
}

const GpsHalLcsSuplSettings* GpsHalLcsApiSuplSettings() { return &supl; }

GpsHalLcsSuplSettings* GpsHalLcsApiSuplStore() { return &supl; }

void GpsHalLcsApiSetPqyStatusPath(const char* path)
{
    TpStrCopy(pqyStatusPath, sizeof pqyStatusPath, path);
}

const char* GpsHalLcsApiPqyStatusPath() { return pqyStatusPath; }

// reach-kept: test hook: the tests read the server's descriptors
int GpsHalLcsApiListenFd() { return server.listenFd.get(); }

// reach-kept: test hook: the tests read the server's descriptors
int GpsHalLcsApiClientFd() { return server.clientFd.get(); }

// reach-kept: test hook: the tests count the pending requests
int GpsHalLcsApiPendingInUse()
{
    int count = 0;
    for (const PendingEntry& entry : server.pending)
        count += entry.inUse ? 1 : 0;
    return count;
}

int GpsHalLcsApiConfigKey(GpsHalConfig*, const char* key, const char* value)
{
    if (key == nullptr || value == nullptr)
        return 0;
    if (strcmp(key, "lcsApiSockName") == 0) {
        TpStrCopy(server.sockName, sizeof server.sockName, value);
    } else if (strcmp(key, "posAccOverride") == 0) {
        server.posAccOverride = (int32_t)atoi(value);
    } else if (strcmp(key, "ignoreBadPQY") == 0) {
        server.ignoreBadPQY = strcmp(value, "true") == 0;
    } else {
        return 0;
    }
    return 1;
}

int GpsHalLcsApiStart(GpsHalConfig* platform)
{
    GpsHalLog(platform, "(%s)\n", "GpsHalLcsApiStart");
    server.platform = platform;
    server.listenFd.reset();
    server.clientFd.reset();
    ClearPending();

    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (strncmp(*entry, SOCKET_ENV, strlen(SOCKET_ENV)) == 0) {
            const char* equals = strchr(*entry, '=');
            if (equals != nullptr) {
                server.listenFd.reset(atoi(equals + 1)); // the platform's socket, ours now
                GpsHalLog(platform, "ANDROID_SOCKET_PREFIX_LCS: %s\n", equals + 1);
            }
            break;
        }
    }
    GpsHalLog(platform, "GpsHalPlatfCmdLcsApiInit: %d\n", server.listenFd.get());

    if (server.listenFd.get() < 0) {
        zjx::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (!fd.ok()) {
            int error = errno;
            GpsHalLog(platform, "LCAAPI_E: Error opening unix socket for lcs api: %d(%s)\n", error,
                strerror(error));
            return -1;
        }
        GpsHalLog(platform, "LCSAPI_I: LCS socket %s\n", server.sockName);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        TpStrCopy(address.sun_path, sizeof address.sun_path, server.sockName);
        unlink(server.sockName);
        if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            int error = errno;
            GpsHalLog(platform, "LCAAPI_E: Error binding unix socket to %s (%d:%s)\n",
                server.sockName, error, strerror(error));
            return -1;
        }
        server.listenFd = std::move(fd);
    }
    GpsHalLog(platform, "GpsHalPlatfCmdLcsApiInit: %d\n", server.listenFd.get());
    if (listen(server.listenFd.get(), 1) != 0) {
        int error = errno;
        GpsHalLog(platform, "LCAAPI_E: Error listen unix socket to %s (%d:%s)\n", server.sockName,
            error, strerror(error));
        server.listenFd.reset();
        return -1;
    }
    if (tpgps_event_add(GPSHAL_EV_READ, server.listenFd.get(), OnListenReadable) != 0) {
        GpsHalLog(platform, "LCAAPI_E: lcs api socket not watched: no reactor slot\n");
        server.listenFd.reset();
        return -1;
    }
    GpsHalNrInit(platform, NrSinkToLog, 1);
    GpsHalAddStartHandler(OnPlatformStart, nullptr);
    GpsHalAddStopHandler(OnPlatformStop, nullptr);
    if (peers.aidingInit != nullptr)
        peers.aidingInit(platform);
    return 0;
}

void GpsHalLcsApiStop(GpsHalConfig*)
{
    CloseClient();
    if (server.listenFd.get() >= 0) {
        (void)tpgps_event_remove(
            GPSHAL_EV_READ, server.listenFd.get(), OnListenReadable); // count unused
        server.listenFd.reset();
    }
    if (getenv(SOCKET_ENV) == nullptr && server.sockName[0] != '\0')
        unlink(server.sockName);
}

void lcsapi_ongpsstatus(GpsHalConfig* platform, int32_t value)
{
    platform = Platform(platform);
    GpsHalLog(platform, "LCSAPI_D: LCS: (%s) %d\n", "lcsapi_ongpsstatus", (int)value);
    server.platformStarted = value == 1;
    if (value == 2 && peers.aidingStop != nullptr)
        peers.aidingStop(platform);
    Message message(LCSAPI_ONGPSSTATUS, 256);
    message.Arg(LCSAPI_KIND_ID, value);
    SendEvent(message);
}

void GpsHalLcsApiDispatch(GpsHalConfig* platform, TpEngine* engine, const GpsHalEvent* event)
{
    platform = Platform(platform);
    if (event == nullptr || event->data == nullptr)
        return;
    const auto* bytes = static_cast<const uint8_t*>(event->data);
    const int64_t available = event->length;
    int32_t id = vorn_marshall_get_msg_id(bytes, available);
    if (server.platformStarted)
        GpsHalLog(platform, "LCSAPI_I: LCS: Event: %d\n", (int)id);
    const Args args(bytes, vorn_marshall_get_record_size(bytes, available) < 0 ? 0 : available);

    switch (id) {
    case LCSAPI_INIT:
        HandleInit(platform, args);
        break;
    case LCSAPI_SETPOSMODE:
        if (args.Has(0))
            HandleSetPosMode(args);
        break;
    case LCSAPI_POWERSAVE:
        if (args.Has(0))
            (void)GpsHalJobEnablePowerSave(engine, args.Int(0) != 0);
        break;
    case LCSAPI_SINGLE:
        HandleFixRequest(platform, engine, args, false);
        break;
    case LCSAPI_PERIODIC:
        HandleFixRequest(platform, engine, args, true);
        break;
    case LCSAPI_STOPREQ:
        if (args.Has(0)) {
            TpctReq* req = GpsHalJobReqFind((uint32_t)args.Int(0), engine);
            if (req != nullptr)
                GpsHalJobReqStop(engine, req);
        }
        break;
    case LCSAPI_STOPALL:
        GpsHalJobStopAll(engine);
        break;
    case LCSAPI_DELETEAIDING:
        if (args.Has(0))
            HandleDeleteAiding(platform, engine, args);
        break;
    case LCSAPI_SETREFPOS:
        HandleRefPos(platform, engine, args);
        break;
    case LCSAPI_SETREFTIME:
        HandleRefTime(platform, engine, args);
        break;
    case LCSAPI_LBSSYNC:
        if (peers.lbsSync != nullptr)
            peers.lbsSync(platform);
        break;
    case LCSAPI_FACT_TEST_COMBO:
        HandleFactoryTest(platform, engine, args, false);
        break;
    case LCSAPI_FACT_TEST_COMBO_EX:
        HandleFactoryTest(platform, engine, args, true);
        break;
    case LCSAPI_SETLBSMODE:
        if (args.Has(0)) {
            uint8_t mode = (uint8_t)(args.Int(0) & 0xFF);
            if (peers.lbsMode != nullptr)
                peers.lbsMode(platform, mode);
            GpsHalLog(platform, "LCSAPI_I: LBS: lcsapi_setlbsmode (%d)\n", (int)mode);
        }
        break;
    case LCSAPI_LOGENABLE:
        if (args.Has(0)) {
            GpsHalLog(platform, "LCSAPI_D: LCS: %s (%d)\n", "lcsapi_logenable", args.Int(0) == 0);
            platform->logDisabled = args.Int(0) == 0;
        }
        break;
    case LCSAPI_SETWIFISCANLIST: {
        static char list[1024];
        if (CopyText(args, 0, list, sizeof list, (int32_t)sizeof list - 1) == 1) {
            GpsHalLog(platform, "LCSAPI_D: LCS: (%s): \n ", "lcsapi_setwifiscanlist");
            GpsHalLog(platform, "LCSAPI_D: Wifi List: %s\n", list);
            if (list[0] != '\0' && peers.lbsWifiList != nullptr)
                peers.lbsWifiList(platform, list);
        }
        break;
    }
    case LCSAPI_SEVUENABLE:
        if (args.Has(0)) {
            GpsHalLog(platform, "LCSAPI_D: LCS: %s (%d)\n", "lcsapi_sevuenable", args.Int(0) != 0);
            if (peers.sensorAiding != nullptr)
                peers.sensorAiding(platform, args.Int(0) != 0);
        }
        break;
    case SUPLAPI_REQUESTNI:
        HandleRequestNi(platform, args);
        break;
    case SUPLAPI_SETSERVER:
        HandleSetServer(platform, args);
        break;
    case SUPLAPI_SETDEVNAME:
        HandleSetDevName(platform, args);
        break;
    case SUPLAPI_SETCAPABILITIES:
        HandleSetCapabilities(platform, args);
        break;
    case SUPLAPI_SETTLS:
        if (!args.Has(0)) {
            GpsHalLog(platform, "LCSAPI_D: LCS: (%s) marshall fail!!\n", "suplapi_settls");
            break;
        }
        supl.tlsEnabled = args.Int(0);
        LogSuplSettings(platform, "suplapi_settls");
        break;
    case SUPLAPI_VERIFICATION_RESPONSE:
    case SUPLAPI_CONNECTION_ESTABLISHED:
    case SUPLAPI_RESOLVE_RESPONSE:
        HandlePendingAnswer(platform, id, args);
        break;
    case SUPLAPI_SETREFLOCATION:
        HandleRefLocation(platform, args);
        break;
    case SUPLAPI_SETID:
        HandleSetId(platform, args);
        break;
    case SUPLAPI_ENABLE:
        if (args.Has(0) && peers.suplEnable != nullptr)
            peers.suplEnable(platform, args.Int(0) != 0);
        break;
    case SUPLAPI_SETCERTPATH:
        CopyText(args, 0, platform->tlsCertPath, sizeof platform->tlsCertPath, 255);
        break;
    case SUPLAPI_REQUESTSETID:
        GpsHalLog(platform, "LCSAPI_D: SUPL (%s)\n", "suplapi_requestsetid");
        GpsHalLcsApi_request_setid(platform, platform->SuplForNTTDocomo ? 2 : 1);
        break;
    default:
        GpsHalLog(platform, "LCSAPI_W: LCS: Unhandle event: %d\n", (int)id);
        break;
    }
}

// ---- Outbound operations ----

void GpsHalLcsApi_request_setid(GpsHalConfig* platform, int32_t type)
{
    platform = Platform(platform);
    const char* name = "GpsHalLcsApi_request_setid";
    GpsHalLog(platform, "LCSAPI_D: SUPL (%s)\n", name);
    if (server.clientFd.get() < 0)
        return;
    Message message(LCSAPI_REQUEST_SETID);
    message.Arg(LCSAPI_KIND_ID, type);
    if (!WriteMessage(message))
        GpsHalLog(platform, "LCAAPI_E: %s: Error writting to socket %d\n", name, errno);
}

void GpsHalLcsApi_request_connection(
    GpsHalConfig* platform, GpsHalLcsApiAnswer callback, void* data)
{
    platform = Platform(platform);
    const char* name = "GpsHalLcsApi_request_connection";
    int session = TakePending();
    if (session < 0) {
        GpsHalLog(platform, "LCAAPI_E: %s: Error getting req handler\n", name);
        return;
    }
    server.pending[session].messageId = LCSAPI_REQUEST_CONNECTION;
    server.pending[session].callback = callback;
    server.pending[session].data = data;
    GpsHalLog(platform, "LCSAPI_D: LCS: %s (session: %d)\n", name, session);
    Message message(LCSAPI_REQUEST_CONNECTION);
    message.Arg(LCSAPI_KIND_ID, session);
    if (server.clientFd.get() < 0) {
        ReleasePending(session);
        return;
    }
    if (!WriteMessage(message)) {
        GpsHalLog(platform, "LCAAPI_E: %s: Error writting to socket %d\n", name, errno);
        ReleasePending(session);
        return;
    }
    GpsHalNrProtocol(GPSHAL_NR_SUPL, 0);
}

void GpsHalLcsApi_supl_session_ended(GpsHalConfig* platform)
{
    (void)platform;
    if (GpsHalNrGetFixOrigin() == 2)
        GpsHalNrEndSession(0, 0);
    Message message(LCSAPI_SUPL_SESSION_ENDED);
    message.Arg(LCSAPI_KIND_ID, 0);
    SendEvent(message);
}

void GpsHalLcsApi_send_reqcellid(GpsHalConfig* platform)
{
    platform = Platform(platform);
    int32_t code = 0;
    if (server.clientFd.get() < 0) {
        code = 2;
    } else {
        Message message(LCSAPI_REQCELLID);
        message.Arg(LCSAPI_KIND_ID, 6);
        if (!WriteMessage(message)) {
            GpsHalLog(platform, "LCAAPI_E: %s: Error writting to socket %d\n",
                "GpsHalLcsApi_send_reqcellid", errno);
            code = 3;
        }
    }
    if (code == 0) {
        GpsHalNrProtocol(GPSHAL_NR_SUCCESS, 0);
        return;
    }
    if (peers.suplLocationId != nullptr)
        peers.suplLocationId(platform, nullptr);
    if (peers.lbsLocationId != nullptr)
        peers.lbsLocationId(platform, nullptr);
    FailNr(code);
}

void GpsHalLcsApi_send_reqnotifverif(GpsHalConfig* platform, const TpSuplNotification* notification,
    GpsHalLcsApiAnswer callback, void* data)
{
    platform = Platform(platform);
    const char* name = "GpsHalLcsApi_send_reqnotifverif";
    int session = TakePending();
    if (session < 0) {
        GpsHalLog(platform, "LCAAPI_E: %s: Error getting req handler\n", name);
        FailNr(8);
        return;
    }
    server.pending[session].messageId = LCSAPI_REQNOTIFVERIF;
    server.pending[session].callback = callback;
    server.pending[session].data = data;
    uint8_t bytes[LCSAPI_NOTIFICATION_SIZE] = {};
    if (notification != nullptr)
        LcsApiNotificationWrite(*notification, bytes);
    Message message(LCSAPI_REQNOTIFVERIF);
    message.Arg(LCSAPI_KIND_ID, session);
    message.Arg(LCSAPI_KIND_DATA, 0, bytes, sizeof bytes);
    if (server.clientFd.get() < 0) {
        ReleasePending(session);
        FailNr(2);
        return;
    }
    if (!WriteMessage(message)) {
        GpsHalLog(platform, "LCAAPI_E: %s: Error writting to socket %d\n", name, errno);
        ReleasePending(session);
        FailNr(3);
        return;
    }
    GpsHalNrProtocol(GPSHAL_NR_SUCCESS, 0);
}

// ---- Adapter descriptor ----

namespace {

void AdapterDestroy(void*, TpEngine* engine) { GpsHalLcsApiStop(GpsHalJobPlatform(engine)); }

// A socket that cannot be set up is logged by the server; the job runs on without it.
void AdapterStart(void*, TpEngine* engine) { (void)GpsHalLcsApiStart(GpsHalJobPlatform(engine)); }

void AdapterOnEvent(void*, TpEngine* engine, const GpsHalEvent* event)
{
    GpsHalLcsApiDispatch(GpsHalJobPlatform(engine), engine, event);
}

const TpctAdapter lcsAdapter
    = {nullptr, AdapterDestroy, nullptr, AdapterStart, GPSHAL_EVT_LCS, AdapterOnEvent};

} // namespace

const TpctAdapter* GpsHalLcsApiAdapter() { return &lcsAdapter; }
