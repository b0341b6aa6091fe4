// The location-server adapter. Its failure confinement: the client only ever waits on the
// reactor (a non-blocking connect watched for writability, reads when readable, a one-second
// tick that drives the client's timer, answers cell requests and gives up a connect after
// 10 s); a write that cannot go out whole ends the connection on the next tick; without a
// server, keys or memory the daemon runs on without the client.
#include "GpsHalLbs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "GpsHalConfig.h"
#include "GpsHalLog.h"
#include "GpsHalReactor.h"
#include "TpEngineRecords.h"
#include "TpPe_FixStatus.h"
#include "LbsCipher.h"
#include "LbsFileStore.h"
#include "TpLbs.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

namespace {

constexpr uint32_t kTickMs = 1000;
constexpr uint32_t kConnectTimeoutMs = 10000;

struct Settings {
    bool enable = true, gpsEnable = true, cellEnable = true, wlanEnable = false;
    bool syncPqy = true, syncCells = true, log = true, local = true;
    std::string server; // none configured: no connection can be made
    int port = 7275;
    int syncThresholdDays = 2;
    int scanIntervalS = 5;
    std::string lbsConfig;
    std::string dataDir; // the client's files; none: the PQY folder of the platform
    // The client's keys (32 hexadecimal digits each): the server's message key and the key the
    // client's files are written with.
    std::string msgKey, dbKey;
};

struct Adapter {
    Settings settings;
    GpsHalConfig* platform = nullptr;
    TpEngine* engine = nullptr;
    bool started = false;
    bool tickAdded = false;
    int fd = -1;
    bool connecting = false, writeWatched = false, readWatched = false;
    uint32_t connectStart = 0;
    bool dropPending = false;
    bool identitySet = false;
    bool cellRequested = false;
    // A scan asked by the client: answered by the LCS client's scan list, or as empty once the
    // scan interval has passed (no scan tool runs in this build).
    bool scanPending = false, scanPeriodic = false;
    uint32_t scanAsked = 0;
    bool haveCell = false;
    TpSuplLocationId cell = {};
    LbsKey msgKey, dbKey;
    std::unique_ptr<LbsFileStore> store;
    TpLbsOsCallbacks table;
};

Adapter adapter;

bool ParseBool(const char* v) { return std::strcmp(v, "true") == 0; }

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    GpsHalLog(adapter.platform, "%s", line);
}

int OnReadable(GpsHalConfig*, int fd, uint32_t);
int OnWritable(GpsHalConfig*, int fd, uint32_t);

void Unwatch()
{
    if (adapter.writeWatched)
        (void)tpgps_event_remove(GPSHAL_EV_WRITE, adapter.fd, OnWritable);
    if (adapter.readWatched)
        (void)tpgps_event_remove(GPSHAL_EV_READ, adapter.fd, OnReadable);
    adapter.writeWatched = adapter.readWatched = false;
}

void CloseSocket()
{
    if (adapter.fd < 0)
        return;
    Unwatch();
    close(adapter.fd);
    adapter.fd = -1;
    adapter.connecting = false;
}

bool Resolve(sockaddr_in& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(adapter.settings.port));
    const char* host = adapter.settings.server.c_str();
    if (inet_pton(AF_INET, host, &addr.sin_addr) == 1)
        return true;
    if (*host == '\0')
        return false;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

void ConnectionRequest(void*)
{
    Log("LBS: Request connection\n");
    Log("LBS: server=%s\n", adapter.settings.server.c_str());
    CloseSocket();
    sockaddr_in addr;
    if (!Resolve(addr)) {
        Log("LBS: Error resolving address from %s\n", adapter.settings.server.c_str());
        Log("LBS: call TpLbsOsConnected(%d)\n", -2);
        TpLbsOsConnected(0, -2, 0);
        return;
    }
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    Log("LBS (%s): Server=%s, ip=%s\n", "ConnectionRequest", adapter.settings.server.c_str(), ip);
    adapter.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int rc = adapter.fd < 0
        ? -1
        : connect(adapter.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // A connect that completed at once is reported like one that completes later: through the
    // writable socket.
    if (adapter.fd < 0 || (rc != 0 && errno != EINPROGRESS)
        || tpgps_event_add(GPSHAL_EV_WRITE, adapter.fd, OnWritable) != 0) {
        CloseSocket();
        Log("LBS: call TpLbsOsConnected(%d)\n", -6);
        TpLbsOsConnected(0, -6, 0);
        return;
    }
    if (rc != 0)
        Log("LBS: Connect EINPROGRESS\n");
    adapter.writeWatched = true;
    adapter.connecting = true;
    adapter.connectStart = static_cast<uint32_t>(zjx::now_ms());
}

// The identity once per process: no SET identity reaches this build, the IMEI is fixed.
void SetIdentityOnce()
{
    if (adapter.identitySet)
        return;
    adapter.identitySet = true;
    TpLbsDeviceId id;
    std::strcpy(id.imei, "10100100");
    Log("LBS: TpLbsSetDeviceId: imsi=%s, imei=%s\n", id.imsi[0] ? "(set)" : "", "(fixed)");
    (void)TpLbsSetDeviceId(&id);
}

int OnWritable(GpsHalConfig*, int fd, uint32_t)
{
    if (fd != adapter.fd)
        return 0;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        Log("LBS: Error quering sock opt %d(%s)\n", errno, strerror(errno));
        error = errno;
    }
    if (error == EINTR || error == EINPROGRESS) {
        Log("LBS: LBS tcp connection not ready yet\n");
        return 0;
    }
    (void)tpgps_event_remove(GPSHAL_EV_WRITE, fd, OnWritable);
    adapter.writeWatched = false;
    adapter.connecting = false;
    if (error != 0) {
        Log("LBS: Error connecting to LBS server: %d(%s) aborting LBS session\n", error,
            strerror(error));
        CloseSocket();
        TpLbsOsDisconnected();
        return 0;
    }
    Log("LBS: LBS tcp handshake finished\n");
    adapter.readWatched = tpgps_event_add(GPSHAL_EV_READ, fd, OnReadable) == 0;
    SetIdentityOnce();
    Log("LBS: Connection has been established\n");
    TpLbsOsConnected(0, 0, fd);
    return 0;
}

int OnReadable(GpsHalConfig*, int fd, uint32_t)
{
    if (fd != adapter.fd) {
        Log("LBS: ERROR FD: %d %d\n", fd, adapter.fd);
        (void)tpgps_event_remove(GPSHAL_EV_READ, fd, OnReadable);
        return 0;
    }
    uint8_t buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        // The client cuts the stream into messages itself.
        TpLbsOsData(0, buffer, static_cast<int>(n));
        return 0;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    CloseSocket();
    Log("LBS: reading socket closed\n");
    TpLbsOsDisconnected();
    return 0;
}

int ConnectionWrite(void*, int handle, const uint8_t* bytes, int length)
{
    Log("LBS: sending data ...\n");
    zjx::WriteLimits limits;
    limits.socket = true;
    limits.deadline = std::chrono::milliseconds(2000);
    if (handle != adapter.fd || adapter.fd < 0
        || zjx::write_all(adapter.fd, bytes, static_cast<size_t>(length), limits)
            != zjx::WriteStatus::Done) {
        Log("LBS: send socket error\n");
        adapter.dropPending = true; // reported from the next tick, outside the client's call
        return 0;
    }
    return length;
}

void ConnectionClose(void*, int)
{
    Log("LBS: (%s)\n", "HalLbsOsConnectionClose");
    CloseSocket();
}

void AnswerCell()
{
    adapter.cellRequested = false;
    TpLbsRilData data;
    if (!adapter.settings.cellEnable || !adapter.haveCell) {
        data.status = -6;
        TpLbsRilNotify(&data);
        return;
    }
    const TpSuplLocationId& c = adapter.cell;
    data.servingCount = 1;
    if (c.cellType == 1) {
        data.serving.kind = kLbsCellGsm;
        data.serving.lac = c.lac;
        data.serving.ci = c.cellId;
    } else {
        data.serving.kind = kLbsCellWcdma;
        data.serving.ucid = c.cellIdentity;
    }
    data.serving.mcc = c.mcc;
    data.serving.mnc = c.mnc;
    TpLbsRilNotify(&data);
}

int OnTick(GpsHalConfig*, int, uint32_t)
{
    if (!adapter.started)
        return 0;
    if (adapter.dropPending) {
        adapter.dropPending = false;
        CloseSocket();
        TpLbsOsDisconnected();
    }
    if (adapter.connecting
        && static_cast<uint32_t>(zjx::now_ms()) - adapter.connectStart >= kConnectTimeoutMs) {
        Log("LBS: connection timed out\n");
        CloseSocket();
        TpLbsOsDisconnected();
    }
    if (adapter.cellRequested)
        AnswerCell();
    const uint32_t interval = static_cast<uint32_t>(
        (adapter.settings.scanIntervalS > 0 ? adapter.settings.scanIntervalS : 5) * 1000);
    if (adapter.scanPending
        && static_cast<uint32_t>(zjx::now_ms()) - adapter.scanAsked >= interval) {
        adapter.scanPending = adapter.scanPeriodic;
        adapter.scanAsked = static_cast<uint32_t>(zjx::now_ms());
        Log("LBS: HalLbsProcessWlanDataBuf: No WLAN info to report\n");
        TpLbsWlanData empty;
        TpLbsWlanNotify(&empty);
    }
    TpLbsPollTimers();
    return 0;
}

void* AdapterCreate()
{
    adapter.started = false;
    adapter.settings.local = true;
    GpsHalLog(nullptr, "LBS: create\n");
    return &adapter;
}

void AdapterConfigKey(void*, const char* key, const char* value)
{
    (void)GpsHalLbsConfigKey(key, value);
}

void WlanRequest(void*, int kind)
{
    Log("LBS: HalLbsWlanReqData: Got request to do wlan scan type %d\n", kind);
    if (kind == 4) {
        adapter.scanPeriodic = adapter.scanPending = false;
        Log("LBS: call HalLbsWlanScanStop\n");
        return;
    }
    if (kind == 3) {
        adapter.scanPeriodic = true;
        Log("LBS: HalLbsWlanReqData: Are we in Periodic Scan? %d\n", 1);
    } else if (kind != 0 && kind != 2) {
        return;
    }
    if (adapter.scanPending) {
        Log("LBS: HalLbsWlanReqData: Scan already pending \n");
        return;
    }
    adapter.scanPending = true;
    adapter.scanAsked = static_cast<uint32_t>(zjx::now_ms());
}

// The full GPS week of a week the messages carry modulo 1024: the one nearest the clock's.
uint16_t FullWeek(uint16_t week_mod)
{
    const int64_t now_week = (static_cast<int64_t>(std::time(nullptr)) - 315964800 + 18) / 604800;
    int64_t full = now_week - ((now_week - week_mod) % 1024 + 1024) % 1024;
    if (now_week - full > 512)
        full += 1024;
    return static_cast<uint16_t>(full);
}

// The server's assistance into the position engine: reference time and reference location.
const TpLbsAssistSink& AssistSink()
{
    static const TpLbsAssistSink sink = [] {
        TpLbsAssistSink a;
        a.time = [](void*, uint16_t week, uint32_t tow_ms) {
            TpAsstTime t;
            t.week = FullWeek(week);
            t.towMs = tow_ms;
            Log("LBS: reference time (%d, %u)\n", t.week, tow_ms);
            if (GpsHalJob().setAsstTimeAcc != nullptr && adapter.engine != nullptr)
                (void)GpsHalJob().setAsstTimeAcc(adapter.engine, &t, 1000); // the engine logs it
        };
        a.location = [](void*, uint32_t, const LbsLocation& l) {
            if (!l.valid)
                return;
            TpAsstPos p;
            p.latitude = l.latitude;
            p.longitude = l.longitude;
            p.altitude = (l.flags & kLbsLocAltitude) ? l.altitude : 0;
            p.horizontalUnc = (l.flags & kLbsLocRadius) ? l.radius : 3000;
            p.verticalUnc = 500;
            Log("LBS: reference location (%f, %f) unc %d\n", p.latitude, p.longitude,
                static_cast<int>(p.horizontalUnc));
            if (GpsHalJob().setAsstPos != nullptr && adapter.engine != nullptr)
                (void)GpsHalJob().setAsstPos(adapter.engine, &p); // the engine logs it
        };
        return a;
    }();
    return sink;
}

bool Init()
{
    Settings& s = adapter.settings;
    Log("LBS: init\n");
    Log("LBS: LbsGpsEnable=%d\n", s.gpsEnable);
    Log("LBS: LbsCellEnable=%d\n", s.cellEnable);
    Log("LBS: LbsWlanEnable=%d\n", s.wlanEnable);
    if (!s.enable)
        return false;
    const bool keyed = LbsParseKey(s.msgKey, adapter.msgKey) && LbsParseKey(s.dbKey, adapter.dbKey);
    if (!keyed) {
        Log("LBS: LbsMsgKey and LbsDbKey must each be 32 hexadecimal digits: LBS is off\n");
        return false;
    }
    TpLbsSetKeys(&adapter.msgKey, &adapter.dbKey);
    const char* folder = !s.dataDir.empty() ? s.dataDir.c_str()
        : adapter.platform != nullptr && adapter.platform->acPqyDir[0] != '\0'
        ? adapter.platform->acPqyDir
        : ".";
    adapter.store = std::make_unique<LbsFileStore>(std::string(folder));
    TpLbsOsCallbacks& t = adapter.table;
    t = TpLbsOsCallbacks{};
    adapter.store->Bind(t.os);
    t.os.cbLbsOsGetMsTime = [](void*) { return static_cast<uint32_t>(zjx::now_ms() + 1); };
    t.os.cbLbsOsConnectionRequest = ConnectionRequest;
    t.os.cbLbsOsConnectionWrite = ConnectionWrite;
    t.os.cbLbsOsConnectionClose = ConnectionClose;
    t.log.write = [](void*, int level, const char* line) {
        if (!adapter.settings.log)
            return;
        static const char prefixes[] = "EWID";
        GpsHalLog(adapter.platform, "LBS_%c: %s\n",
            prefixes[level < 0  ? 0
                    : level > 3 ? 3
                                : level],
            line);
    };
    char config[256];
    if (!s.lbsConfig.empty())
        snprintf(config, sizeof config, "%s", s.lbsConfig.c_str());
    else
        snprintf(config, sizeof config,
            "RilLearnedDbSizeKb=%d\nRilDownloadedDbSizeKb=0\nWlanLearnedDbSizeKb=%d\n"
            "WlanDownloadedDbSizeKb=0",
            s.cellEnable ? 32 : 0, s.wlanEnable ? 32 : 0);
    Log("LBS: lbsConfig:\n%s\n", config);
    if (TpLbsInit(&t, config, &AssistSink()) != 0)
        return false;
    if (s.cellEnable) {
        Log("LBS: RIL init\n");
        static const TpLbsRilCallbacks ril = {[](void*, int kind) {
                                                  if (kind == 0 || kind == 1)
                                                      adapter.cellRequested
                                                          = true; // answered on the next tick
                                                  else {
                                                      TpLbsRilData data;
                                                      data.type = static_cast<uint32_t>(kind);
                                                      data.status = -6;
                                                      TpLbsRilNotify(&data);
                                                  }
                                              },
            nullptr};
        (void)TpLbsRilInit(&ril); // a failure leaves the client without cells
    }
    if (s.wlanEnable) {
        Log("LBS: HalLbsWlanInit\n");
        static const TpLbsWlanCallbacks wlan = {WlanRequest, nullptr};
        (void)TpLbsWlanInit(&wlan); // a failure leaves the client without WLAN
    }
    adapter.tickAdded = tpgps_event_add(GPSHAL_EV_TIMER, kTickMs, OnTick) == 0;
    return true;
}

void AdapterStart(void*, TpEngine* engine)
{
    Log("LBS_A: TpArpLbsStart()\n");
    Log("LBS_A: starting event handler\n");
    adapter.engine = engine;
    adapter.platform = GpsHalJob().platformOf != nullptr ? GpsHalJob().platformOf(engine) : nullptr;
    if (adapter.platform == nullptr) {
        Log("LBS_A: Error: Cannot get Hal.\n");
        return;
    }
    adapter.started = Init();
}

void AdapterDestroy(void*, TpEngine*)
{
    Log("LBS_A: destroying event handler: Call TpLbsDone()\n");
    if (adapter.started) {
        (void)TpLbsForceSave();
        TpLbsDone();
    }
    if (adapter.tickAdded)
        (void)tpgps_event_remove(GPSHAL_EV_TIMER, kTickMs, OnTick);
    adapter.tickAdded = false;
    CloseSocket();
    adapter.started = false;
    adapter.store.reset();
}

void AdapterOnEvent(void*, TpEngine*, const GpsHalEvent* event)
{
    Log("LBS_A: Enabled: hal=%d\n", adapter.platform != nullptr);
    if (adapter.settings.enable && event != nullptr)
        Log("LBS: event=%d\n", static_cast<int>(event->type));
}

const TpctAdapter lbsAdapter = {
    AdapterCreate, AdapterDestroy, AdapterConfigKey, AdapterStart, GPSHAL_EVT_LBS, AdapterOnEvent};

void SyncDone(int status) { Log("LBS: Sync done <%d>\n", status); }

} // namespace

const TpctAdapter* GpsHalLbsAdapter() { return &lbsAdapter; }

bool GpsHalLbsConfigKey(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr || std::strncmp(key, "Lbs", 3) != 0)
        return false;
    Settings& s = adapter.settings;
    const bool secret = std::strcmp(key, "LbsMsgKey") == 0 || std::strcmp(key, "LbsDbKey") == 0;
    GpsHalLog(nullptr, "LBS: config: %s %s\n", key, secret ? "(hidden)" : value);
    struct Flag {
        const char* name;
        bool Settings::*field;
    };
    static const Flag flags[]
        = {{"LbsEnable", &Settings::enable}, {"LbsGpsEnable", &Settings::gpsEnable},
            {"LbsCellEnable", &Settings::cellEnable}, {"LbsWlanEnable", &Settings::wlanEnable},
            {"LbsSyncPqy", &Settings::syncPqy}, {"LbsSyncCells", &Settings::syncCells},
            {"LbsLog", &Settings::log}, {"LbsLocal", &Settings::local}};
    for (const Flag& f : flags)
        if (std::strcmp(key, f.name) == 0) {
            s.*(f.field) = ParseBool(value);
            return true;
        }
    if (std::strcmp(key, "LbsServer") == 0)
        s.server = std::string(value).substr(0, 127);
    else if (std::strcmp(key, "LbsPort") == 0)
        s.port = std::atoi(value);
    else if (std::strcmp(key, "LbsWlScanIntervalSec") == 0)
        s.scanIntervalS = std::atoi(value);
    else if (std::strcmp(key, "LbsSyncPqyThresholdDays") == 0)
        s.syncThresholdDays = std::atoi(value);
    else if (std::strcmp(key, "LbsConfig") == 0)
        s.lbsConfig = std::string(value).substr(0, 199);
    else if (std::strcmp(key, "LbsDataDir") == 0)
        s.dataDir = value;
    else if (std::strcmp(key, "LbsMsgKey") == 0)
        s.msgKey = value;
    else if (std::strcmp(key, "LbsDbKey") == 0)
        s.dbKey = value;
    else
        return false;
    return true;
}

void GpsHalLbsSync(GpsHalConfig*)
{
    if (!adapter.started)
        return;
    Log("LBS (%s): sync_pqy=%d, sync_cells=%d\n", "GpsHalLbsSync", adapter.settings.syncPqy,
        adapter.settings.syncCells);
    (void)TpLbsSync(adapter.settings.syncPqy, adapter.settings.syncCells, SyncDone);
}

void GpsHalLbsStartRequest(GpsHalConfig*)
{
    if (!adapter.started)
        return;
    // A position session wants the server's time and, with a cell or scan at hand, its place.
    Log("LBS: assistance on position request\n");
    TpLbsGpsRequestAssistantData(0, 3);
}

void GpsHalLbsStopRequest(GpsHalConfig*)
{
    if (adapter.started)
        adapter.cellRequested = false;
}

void GpsHalLbsFixInput(GpsHalConfig*, const TpPe_FixStatus* fix)
{
    if (!adapter.started || fix == nullptr)
        return;
    TpLbsGpsFix f;
    f.position.valid = fix->positionValid != 0 ? 1 : 0;
    f.position.flags = kLbsLocAltitude | kLbsLocRadius;
    f.position.latitude = fix->latitude;
    f.position.longitude = fix->longitude;
    f.position.altitude = static_cast<int16_t>(std::lround(fix->altitude));
    f.position.radius
        = fix->estAccuracy > 0 ? static_cast<uint32_t>(std::lround(fix->estAccuracy)) : 0;
    f.week = fix->gpsTime.week;
    f.tow_ms = fix->gpsTime.towMs;
    f.speed = fix->speedValid ? fix->speedKnots * 0.514444444 : 0;
    TpLbsGpsNotify(&f);
}

int GpsHalLbsParseWlanText(const char* text, LbsWlanScan& scan, bool scanResults)
{
    scan = LbsWlanScan{};
    if (text == nullptr)
        return 0;
    const size_t length = std::strlen(text);
    size_t from = 0;
    while (scan.count < kLbsWlanScanEntries) {
        const char* colon = static_cast<const char*>(std::memchr(text + from, ':', length - from));
        if (colon == nullptr)
            break;
        const size_t at = static_cast<size_t>(colon - text);
        // The address starts two characters before its first ':', the level 16 after it; a
        // line too short for either ends the list (nothing is read past the text).
        if (at < 2 || at + 16 >= length)
            break;
        unsigned short b[6];
        if (std::sscanf(
                text + at - 2, "%hx:%hx:%hx:%hx:%hx:%hx", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5])
            != 6)
            break;
        int frequency = 0, level = 0;
        const bool read = scanResults
            ? std::sscanf(text + at + 16, "%d %d", &frequency, &level) == 2
            : std::sscanf(text + at + 16, "%d", &level) == 1;
        if (!read)
            break;
        LbsWlanScanEntry& e = scan.entries[scan.count];
        for (int i = 0; i < 6; ++i)
            e.mac[i] = static_cast<uint8_t>(b[i]);
        e.rssi = static_cast<int8_t>(level);
        Log("LBS: %s: AP %d BSSID %02X:%02X:%02X:%02X:%02X:%02X RSSI %d\n",
            scanResults ? "HalLbsReadWlanData" : "HalLbsProcessWlanDataBuf",
            static_cast<int>(scan.count), e.mac[0], e.mac[1], e.mac[2], e.mac[3], e.mac[4],
            e.mac[5], e.rssi);
        ++scan.count;
        from = at + 16;
    }
    return static_cast<int>(scan.count);
}

void GpsHalLbsWifiList(GpsHalConfig*, const char* text)
{
    if (!adapter.started || !adapter.settings.wlanEnable || !adapter.scanPending)
        return;
    if (!adapter.scanPeriodic)
        adapter.scanPending = false;
    adapter.scanAsked = static_cast<uint32_t>(zjx::now_ms());
    TpLbsWlanData data;
    if (text == nullptr || *text == '\0')
        Log("LBS: HalLbsProcessWlanDataBuf: No WLAN info to report\n");
    else
        (void)GpsHalLbsParseWlanText(text, data.scan, false);
    Log("LBS: HalLbsProcessWlanDataBuf: Report %d APs\n", static_cast<int>(data.scan.count));
    TpLbsWlanNotify(&data);
}

void GpsHalLbsLocationId(GpsHalConfig*, const TpSuplLocationId* id)
{
    if (id == nullptr) {
        adapter.haveCell = false;
        return;
    }
    adapter.cell = *id;
    adapter.haveCell = true;
    if (id->cellType == 1)
        Log("LBS: (%d, %d, %d, %d)\n", id->mcc, id->mnc, id->lac, id->cellId);
    else
        Log("LBS: (%d, %d, %d)\n", id->mcc, id->mnc, static_cast<int>(id->cellIdentity));
}

void GpsHalLbsResetForTest() { adapter = Adapter{}; }
