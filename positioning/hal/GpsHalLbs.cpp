// The location-server adapter. Its failure confinement: the client only ever waits on the
// reactor (a host name resolved on a resolver thread, a non-blocking connect watched for
// writability, reads when readable, a one-second tick that drives the client's timer and gives
// up a connect after 10 s, the cell requests' named timers, the WLAN scans on their own
// thread); a write that cannot go out whole ends the connection on the next tick; without a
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
#include <string>

#include "GpsHal3GPPAT.h"
#include "GpsHalConfig.h"
#include "GpsHalEcid.h"
#include "GpsHalLbsData.h"
#include "GpsHalLbsWlan.h"
#include "GpsHalLcsApi.h"
#include "GpsHalLog.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "GpsHalResolv.h"
#include "GpsHalTimer.h"
#include "TpAsstRecords.h"
#include "TpEngine.h"
#include "TpEngineRecords.h"
#include "TpExtSensorData.h"
#include "TpPe_FixStatus.h"
#include "LbsCipher.h"
#include "LbsConversions.h"
#include "TpLbs.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

namespace {

constexpr uint32_t kTickMs = 1000;
constexpr uint32_t kConnectTimeoutMs = 10000;
constexpr uint32_t kSyncRetryMs = 10000;
constexpr uint32_t kCidMs = 2000;
constexpr uint32_t kLearningCidMs = 4000;
// A resolved address serves connects for six hours; the name is resolved again after that.
constexpr uint32_t kAddressLifeMs = 21599999;

struct Settings {
    bool enable = true, gpsEnable = true, cellEnable = true, wlanEnable = false;
    bool syncPqy = true, syncCells = true, log = true, local = true;
    std::string server; // none configured: no connection can be made
    int port = 7275;
    int syncThresholdDays = 2;
    int scanIntervalS = 5;
    std::string wlanCmd; // none: "wpa_cli -ieth0"
    std::string lbsConfig;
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
    zjx::unique_fd fd; // the connection to the server
    bool connecting = false, writeWatched = false, readWatched = false;
    uint32_t connectStart = 0;
    bool dropPending = false;
    bool identitySet = false;
    bool ecidRegistered = false; // the modem's cell environment is read
    // The server's address: resolved (and when it last served a connect), or being resolved.
    sockaddr_in address = {};
    bool resolved = false, resolving = false;
    uint32_t connectedAtMs = 0;
    // The cell request the radio layer is asked for (kind 0 or 1).
    uint32_t cellKind = 0;
    // A scan asked by the client: answered by the scan thread's result file or the LCS
    // client's scan list; without the thread, as empty once the scan interval has passed.
    bool scanPending = false, scanPeriodic = false, wlanThread = false;
    uint32_t scanAsked = 0;
    std::string wlanFile;
    LbsKey msgKey, dbKey;
    GpsHalLbsFiles files;
    GpsHalTimer syncTimer, cidTimer, learningTimer;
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
        (void)tpgps_event_remove(GPSHAL_EV_WRITE, adapter.fd.get(), OnWritable);
    if (adapter.readWatched)
        (void)tpgps_event_remove(GPSHAL_EV_READ, adapter.fd.get(), OnReadable);
    adapter.writeWatched = adapter.readWatched = false;
}

void CloseSocket()
{
    if (!adapter.fd.ok())
        return;
    Unwatch();
    adapter.fd.reset();
    adapter.connecting = false;
}

void ConnectFailed(int code)
{
    CloseSocket();
    Log("LBS: call TpLbsOsConnected(%d)\n", -code);
    TpLbsOsConnected(0, -code, 0);
    GpsHalAidingInstance()->OnLbsAid(0);
}

// Connects to the resolved address (none: fails with 2).
void Connect()
{
    if (!adapter.resolved) {
        Log("LBS: Error resolving address from %s\n", adapter.settings.server.c_str());
        ConnectFailed(2);
        return;
    }
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &adapter.address.sin_addr, ip, sizeof ip);
    Log("LBS (%s): Server=%s, ip=%s\n", "Connect", adapter.settings.server.c_str(), ip);
    adapter.address.sin_port = htons(static_cast<uint16_t>(adapter.settings.port));
    adapter.fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int rc = !adapter.fd.ok()
        ? -1
        : connect(adapter.fd.get(), reinterpret_cast<const sockaddr*>(&adapter.address),
            sizeof adapter.address);
    // A connect that completed at once is reported like one that completes later: through the
    // writable socket.
    if (!adapter.fd.ok() || (rc != 0 && errno != EINPROGRESS)
        || tpgps_event_add(GPSHAL_EV_WRITE, adapter.fd.get(), OnWritable) != 0) {
        adapter.resolved = false; // the name is resolved again for the next connect
        ConnectFailed(6);
        return;
    }
    if (rc != 0)
        Log("LBS: Connect EINPROGRESS\n");
    adapter.writeWatched = true;
    adapter.connecting = true;
    adapter.connectStart = static_cast<uint32_t>(zjx::now_ms());
}

// The resolver thread's answer, on the reactor.
void OnResolved(GpsHalConfig*, const sockaddr_in* address, void*)
{
    adapter.resolving = false;
    adapter.resolved = address != nullptr && address->sin_addr.s_addr != INADDR_NONE;
    if (adapter.resolved)
        adapter.address = *address;
    if (adapter.started)
        Connect();
}

void ConnectionRequest(void*)
{
    Log("LBS: Request connection\n");
    Log("LBS: server=%s\n", adapter.settings.server.c_str());
    CloseSocket();
    const uint32_t now = static_cast<uint32_t>(zjx::now_ms());
    if (adapter.resolved && now - adapter.connectedAtMs <= kAddressLifeMs) {
        Connect();
        return;
    }
    if (adapter.resolving)
        return; // the pending answer connects
    adapter.resolved = false;
    const char* host = adapter.settings.server.c_str();
    sockaddr_in numeric = {};
    numeric.sin_family = AF_INET;
    if (inet_pton(AF_INET, host, &numeric.sin_addr) == 1) {
        adapter.address = numeric;
        adapter.resolved = true;
        adapter.connectedAtMs = now;
        Connect();
        return;
    }
    adapter.resolving = true;
    if (*host == '\0' || resolv_query(adapter.platform, host, OnResolved, nullptr) != 0) {
        adapter.resolving = false;
        Connect(); // unresolved: fails with 2
    }
}

// The identity once per process: the IMSI from the LCS server's SET identity when that is one
// (type 4: packed decimal digits, high nibble first, up to the first nibble above 9), the IMEI
// fixed. The log names how many digits each has, never the digits.
void SetIdentityOnce()
{
    if (adapter.identitySet)
        return;
    adapter.identitySet = true;
    TpLbsDeviceId id;
    GpsHalLbsImsiOf(GpsHalLcsApiSuplSettings()->setId, id.imsi, sizeof id.imsi);
    std::strcpy(id.imei, "10100100");
    Log("LBS: TpLbsSetDeviceId: imsi=(%d digits), imei=(%d digits)\n",
        static_cast<int>(strnlen(id.imsi, sizeof id.imsi)),
        static_cast<int>(strnlen(id.imei, sizeof id.imei)));
    (void)TpLbsSetDeviceId(&id);
}

int OnWritable(GpsHalConfig*, int fd, uint32_t)
{
    if (fd != adapter.fd.get())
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
        adapter.resolved = false;
        TpLbsOsDisconnected();
        GpsHalAidingInstance()->OnLbsAid(0);
        return 0;
    }
    Log("LBS: LBS tcp handshake finished\n");
    adapter.connectedAtMs = static_cast<uint32_t>(zjx::now_ms());
    adapter.readWatched = tpgps_event_add(GPSHAL_EV_READ, fd, OnReadable) == 0;
    SetIdentityOnce();
    Log("LBS: Connection has been established\n");
    TpLbsOsConnected(0, 0, fd);
    return 0;
}

int OnReadable(GpsHalConfig*, int fd, uint32_t)
{
    if (fd != adapter.fd.get()) {
        Log("LBS: ERROR FD: %d %d\n", fd, adapter.fd.get());
        (void)tpgps_event_remove(GPSHAL_EV_READ, fd, OnReadable);
        return 0;
    }
    uint8_t buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        // The client cuts the stream into messages itself; the re-aiding controller hears of
        // every answer.
        GpsHalAidingInstance()->OnLbsAid(1);
        TpLbsOsData(0, buffer, static_cast<int>(n));
        return 0;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    GpsHalAidingInstance()->OnLbsAid(0);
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
    if (handle != adapter.fd.get() || !adapter.fd.ok()
        || zjx::write_all(adapter.fd.get(), bytes, static_cast<size_t>(length), limits)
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
    GpsHalAidingInstance()->OnLbsAid(0);
}

void CellRequestAgain(void*);

// The radio layer's silence: the client hears of no cell, and the cell is asked again later.
void OnCidTimer(void*)
{
    Log("%s()\n", "cb_TpLbsCidOnTimer");
    TpLbsRilData data;
    data.type = adapter.cellKind;
    data.status = -6;
    TpLbsRilNotify(&data);
    (void)adapter.learningTimer.Arm(kLearningCidMs, CellRequestAgain, nullptr);
}

// One question at a time: while the radio layer's answer is awaited, a further request is
// served by that answer. The modem is asked for its cell environment too (unless a SUPL
// session is gathering it): its neighbours go with the next cell answer.
void AskCell()
{
    if (adapter.cidTimer.armed)
        return;
    (void)adapter.cidTimer.Arm(kCidMs, OnCidTimer, nullptr);
    GpsHalLcsApi_send_reqcellid(adapter.platform);
    if (!adapter.ecidRegistered && GpsHal3GPPATGet()->hasRegistry) {
        GpsHalSuplEcidInit(adapter.engine); // the control plane reads the modem's answers
        adapter.ecidRegistered = true;
    }
    if (GpsHalEcidGet()->session == nullptr)
        GpsHalSuplEcidReq(adapter.engine);
}

// The neighbours the modem's last cell environment measured, when they are of the serving
// cell's radio: the GSM list or the UMTS measured results.
void AddEcidMeasurements(TpLbsRilData& data)
{
    const GpsHalEcidState& e = *GpsHalEcidGet();
    if (e.cellCount <= 0)
        return;
    if (data.serving.kind == kLbsCellGsm && e.radioType == 1) {
        const TpSuplGsmCell& g = e.locationId.cell.gsm;
        const uint32_t n = g.nmrCount < kLbsNmrElements ? g.nmrCount : kLbsNmrElements;
        data.nmrPresent = n > 0;
        data.nmrCount = static_cast<uint8_t>(n);
        for (uint32_t i = 0; i < n; ++i) {
            data.nmr[i].arfcn = g.nmr[i].aRFCN;
            data.nmr[i].bsic = g.nmr[i].bSIC;
            data.nmr[i].rxLev = g.nmr[i].rxLev;
        }
    } else if (data.serving.kind == kLbsCellWcdma && e.radioType == 2) {
        const TpSuplWcdmaCell& w = e.locationId.cell.wcdma;
        const uint32_t n
            = w.measuredResultsCount < kLbsMrlElements ? w.measuredResultsCount : kLbsMrlElements;
        data.mrlPresent = n > 0;
        data.mrlCount = static_cast<uint8_t>(n);
        for (uint32_t f = 0; f < n; ++f) {
            const TpSuplMeasuredResult& r = w.measuredResults[f];
            LbsMrlElement& m = data.mrl[f];
            m = LbsMrlElement{};
            if ((r.flags & 1) && r.frequencyInfo.mode == 1) {
                m.flags |= 1;
                m.uarfcnDl = r.frequencyInfo.uarfcnDL;
                m.hasUl = (r.frequencyInfo.flags & 1) != 0;
                m.uarfcnUl = r.frequencyInfo.uarfcnUL;
            }
            const uint32_t cells = r.cellCount < kLbsMrlCells ? r.cellCount : kLbsMrlCells;
            if ((r.flags & 4) == 0 || cells == 0)
                continue;
            m.flags |= 4;
            m.cellCount = static_cast<uint8_t>(cells);
            for (uint32_t i = 0; i < cells; ++i) {
                const TpSuplCellMeasuredResult& c = r.cells[i];
                m.cells[i].mode = static_cast<uint8_t>(c.mode);
                m.cells[i].flags = c.flags & 7;
                m.cells[i].psc = c.primaryScramblingCode;
                m.cells[i].ecn0 = c.cpichEcN0;
                m.cells[i].rscp = c.cpichRscp;
                m.cells[i].pathloss = c.pathloss;
            }
        }
    }
}

void CellRequestAgain(void*) { AskCell(); }

void CellRequest(void*, int kind)
{
    TpLbsRilData data;
    data.type = static_cast<uint32_t>(kind);
    if (!adapter.settings.cellEnable) {
        Log("LBS: RIL is disabled\n");
        data.status = -6;
        TpLbsRilNotify(&data);
        return;
    }
    if (kind != 0 && kind != 1) {
        data.status = -6;
        TpLbsRilNotify(&data);
        return;
    }
    adapter.cellKind = static_cast<uint32_t>(kind);
    AskCell();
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
    const uint32_t interval = static_cast<uint32_t>(
        (adapter.settings.scanIntervalS > 0 ? adapter.settings.scanIntervalS : 5) * 1000);
    if (!adapter.wlanThread && adapter.scanPending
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
        if (adapter.wlanThread)
            (void)HalLbsWlanScanStop();
        return;
    }
    if (kind == 3) {
        adapter.scanPeriodic = true;
        Log("LBS: HalLbsWlanReqData: Are we in Periodic Scan? %d\n", 1);
    } else if (kind != 0 && kind != 2) {
        return;
    }
    if (adapter.scanPending) {
        Log(kind == 3 ? "LBS: HalLbsWlanReqData: Scan already pending\n"
                      : "LBS: HalLbsWlanReqData: Scan already pending \n");
        return;
    }
    adapter.scanPending = true;
    adapter.scanAsked = static_cast<uint32_t>(zjx::now_ms());
    Log(kind == 3 ? "LBS: call periodic HalLbsWlanScanStart(TPLBS_WLAN_PERIODIC)\n"
                  : "LBS: call single HalLbsWlanScanStart(TPLBS_WLAN_SINGLESHOT)\n");
    if (adapter.wlanThread)
        (void)HalLbsWlanScanStart();
}

// The scan thread's result file is ready (on the reactor).
void HalLbsReadWlanData()
{
    if (!adapter.scanPeriodic && adapter.wlanThread)
        (void)HalLbsWlanScanStop();
    TpLbsWlanData data;
    if (!adapter.settings.wlanEnable) {
        Log("LBS: WLAN is disabled\n");
        data.status = -6;
        TpLbsWlanNotify(&data);
        return;
    }
    adapter.scanPending = false;
    Log("LBS: %s: Process WLAN Scanned Results -- Entry\n", "HalLbsReadWlanData");
    Log("LBS: %s: open %s\n", "HalLbsReadWlanData", adapter.wlanFile.c_str());
    const zjx::unique_fd fd(open(adapter.wlanFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        Log("LBS: HalLbsReadWlanData: Failed to open scan results file. Errno = %d\n", errno);
        return;
    }
    static char text[5000];
    size_t total = 0;
    ssize_t n;
    while (
        total < sizeof text - 1 && (n = read(fd.get(), text + total, sizeof text - 1 - total)) > 0)
        total += static_cast<size_t>(n);
    text[total] = '\0';
    Log("LBS: HalLbsReadWlanData: Total bytes in scan results file = %d\n",
        static_cast<int>(total));
    if (total == 0)
        Log("LBS: HalLbsReadWlanData: No WLAN info to report\n");
    else
        (void)GpsHalLbsParseWlanText(text, data.scan, true);
    Log("LBS: HalLbsReadWlanData: Report %d APs\n", static_cast<int>(data.scan.count));
    TpLbsWlanNotify(&data);
}

// The platform's start and stop (each engine run): periodic scans while it runs; with no chip
// at all, the client is also asked for the server's assistance at the start.
void OnHalStart(GpsHalConfig* platform, void*)
{
    if (!adapter.started)
        return;
    if (adapter.settings.wlanEnable)
        WlanRequest(nullptr, 3);
    if (platform != nullptr && std::strcmp(platform->acPortName, "null") == 0)
        TpLbsGpsRequestAssistantData(0, 3);
}

void OnHalStop(GpsHalConfig*, void*)
{
    if (!adapter.started)
        return;
    if (adapter.settings.wlanEnable)
        WlanRequest(nullptr, 4);
    adapter.syncTimer.Stop();
    adapter.cidTimer.Stop();
    adapter.learningTimer.Stop();
    Log("LBS (%s): TpLbsForceSave Local DB\n", "OnHalStop");
    (void)TpLbsForceSave();
    (void)TpLbsAppStop(nullptr);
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
        a.ephemeris = [](void*, const zjx::asn1::ValueTree& tree, int element) {
            // A new model in the broadcast scaling, in the engine's word order: the
            // satellite, then the fields from the code on L2 to the inclination's rate.
            int model = tree.find(element, "satStatus.newSatelliteAndModel");
            if (model < 0)
                model = tree.find(element, "satStatus.newNaviModel");
            const int id = tree.find(element, "satelliteID");
            if (model < 0 || id < 0)
                return; // an old model: nothing new
            TpAsstEph eph;
            eph.words[0] = tree.at(id).value;
            for (int k = 0; k < kLbsEphemerisFieldCount; ++k) {
                const int n = tree.find(model, kLbsEphemerisFields[k]);
                eph.words[3 + k] = n >= 0 ? tree.at(n).value : 0;
            }
            Log("LBS: navigation model of satellite %d\n", eph.words[0] + 1);
            if (GpsHalJob().setAsstEph != nullptr && adapter.engine != nullptr)
                (void)GpsHalJob().setAsstEph(adapter.engine, &eph); // the engine logs a refusal
            GpsHalAidingInstance()->OnLbsAid(1);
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
        a.externalLocation = [](void*, const LbsLocation& l) {
            // A location without an uncertainty is no external location: the engine's intake
            // would floor its missing figure to a few metres and take it as exact.
            if (adapter.engine == nullptr || (l.flags & kLbsLocRadius) == 0)
                return;
            TpExtSensorData record;
            TpExtSensorMakeLocation(&record, 0, l.latitude, l.longitude,
                (l.flags & kLbsLocAltitude) ? static_cast<double>(l.altitude) : -1.0,
                static_cast<double>(l.radius), static_cast<double>(l.radius), 3);
            TpSensorBatch batch;
            batch.count = 1;
            batch.records = &record;
            Log("LBS: external location (%f, %f) unc %u\n", l.latitude, l.longitude,
                static_cast<unsigned>(l.radius));
            (void)adapter.engine->SetSensorData(&batch); // the engine keeps what it takes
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
    GpsHalConfig* p = adapter.platform;
    adapter.files.Reset(p, p->acPqyDir, p->pqyFileName, p->acNvStoDir, [] {
        if (GpsHalJob().forceReadPqy != nullptr && adapter.engine != nullptr)
            (void)GpsHalJob().forceReadPqy(adapter.engine);
    });
    GpsHalLcsApiSetPqyStatusPath(adapter.files.StatusPath().c_str());
    TpLbsOsCallbacks& t = adapter.table;
    t = TpLbsOsCallbacks{};
    t.os.cbLbsOsNvsFileOpen
        = [](void*, int id, int index, int mode) { return adapter.files.Open(id, index, mode); };
    t.os.cbLbsOsNvsFileRead = [](void*, int id, int index, uint8_t* buffer, int length) {
        return adapter.files.Read(id, index, buffer, length);
    };
    t.os.cbLbsOsNvsFileWrite = [](void*, int id, int index, const uint8_t* data, int length) {
        return adapter.files.Write(id, index, data, length);
    };
    t.os.cbLbsOsNvsFileClose = [](void*, int id, int index) { adapter.files.Close(id, index); };
    t.os.cbLbsOsGetMsTime = [](void*) { return static_cast<uint32_t>(zjx::now_ms() + 1); };
    t.os.cbLbsOsConnectionRequest = ConnectionRequest;
    t.os.cbLbsOsConnectionWrite = ConnectionWrite;
    t.os.cbLbsOsConnectionClose = ConnectionClose;
    t.log.write = [](void*, int level, const char* line) {
        if (!adapter.settings.log)
            return;
        // The client's engine lines come with priorities 0..3 (error, warning, information,
        // debug); its API, callback and trace lines with levels 4..7, which stand for the
        // priorities warning, information, information and debug. Anything else is unknown.
        static const char prefixes[] = "EWIDWIID";
        GpsHalLog(adapter.platform, "LBS_%c: %s\n",
            level >= 0 && level <= 7 ? prefixes[level] : 'U', line);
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
    adapter.syncTimer.Init(adapter.engine, p, "LBS-Sync");
    adapter.cidTimer.Init(adapter.engine, p, "CID");
    adapter.learningTimer.Init(adapter.engine, p, "LEARNING-CID");
    GpsHalAddStartHandler(OnHalStart, nullptr);
    GpsHalAddStopHandler(OnHalStop, nullptr);
    if (s.cellEnable) {
        Log("LBS: RIL init\n");
        static const TpLbsRilCallbacks ril = {CellRequest, nullptr};
        (void)TpLbsRilInit(&ril); // a failure leaves the client without cells
    }
    if (s.wlanEnable) {
        Log("LBS: WLAN init\n");
        adapter.wlanFile = std::string(p->acNvStoDir) + "wlandata";
        if (s.wlanCmd.empty())
            s.wlanCmd = "wpa_cli -ieth0";
        Log("LBS: HalLbsWlanInit\n");
        static const TpLbsWlanCallbacks wlan = {WlanRequest, nullptr};
        (void)TpLbsWlanInit(&wlan); // a failure leaves the client without WLAN
        Log("LBS: Start WLAN thread\n");
        adapter.wlanThread = HalLbsWlanStart(HalLbsReadWlanData, adapter.wlanFile.c_str(),
                                 s.wlanCmd.c_str(), s.scanIntervalS)
            >= 0;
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
    if (adapter.wlanThread) {
        Log("LBS: destroy\n");
        Log("LBS: Stop WLAN thread\n");
        HalLbsWlanQuit();
        adapter.wlanThread = false;
    }
    adapter.syncTimer.Stop();
    adapter.cidTimer.Stop();
    adapter.learningTimer.Stop();
    adapter.files.CloseAll();
    if (adapter.tickAdded)
        (void)tpgps_event_remove(GPSHAL_EV_TIMER, kTickMs, OnTick);
    adapter.tickAdded = false;
    CloseSocket();
    adapter.started = false;
}

void AdapterOnEvent(void*, TpEngine*, const GpsHalEvent* event)
{
    Log("LBS_A: Enabled: hal=%d\n", adapter.platform != nullptr);
    if (adapter.settings.enable && event != nullptr)
        Log("LBS: event=%d\n", static_cast<int>(event->type));
}

const TpctAdapter lbsAdapter = {
    AdapterCreate, AdapterDestroy, AdapterConfigKey, AdapterStart, GPSHAL_EVT_LBS, AdapterOnEvent};

void SyncRetry(void*);

void SyncDone(int status)
{
    Log("LBS: Sync done <%d>\n", status);
    if (status != 0)
        (void)adapter.syncTimer.Arm(kSyncRetryMs, SyncRetry, nullptr);
}

void SyncRetry(void*)
{
    if (GpsHalLbsPqyDue(adapter.platform))
        GpsHalLbsSync(adapter.platform);
}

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
    else if (std::strcmp(key, "LbsWlCmd") == 0)
        s.wlanCmd = std::string(value).substr(0, 255);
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
    adapter.syncTimer.Stop();
    (void)TpLbsSync(adapter.settings.syncPqy, adapter.settings.syncCells, SyncDone);
}

void GpsHalLbsStartRequest(GpsHalConfig*)
{
    if (!adapter.started)
        return;
    // A position session wants the server's time and, with a cell or scan at hand, its place
    // (the re-aiding controller asks again while the session runs).
    Log("LBS: assistance on position request\n");
    TpLbsGpsRequestAssistantData(0, 3);
    if (adapter.settings.cellEnable) {
        Log("LBS: Request cellid on position request\n");
        AskCell();
    }
}

void GpsHalLbsStopRequest(GpsHalConfig*)
{
    if (!adapter.started)
        return;
    Unwatch();
    TpLbsOsDisconnected();
    GpsHalAidingInstance()->OnLbsAid(0);
    adapter.cidTimer.Stop();
    adapter.learningTimer.Stop();
}

bool GpsHalLbsEnabled(GpsHalConfig*) { return adapter.started && adapter.settings.enable; }

void GpsHalLbsAidRequest(GpsHalConfig*, int32_t kind, uint32_t mask)
{
    if (adapter.started)
        TpLbsGpsRequestAssistantData(kind, mask);
}

bool GpsHalLbsPqyDue(GpsHalConfig*)
{
    if (!adapter.started || !adapter.settings.enable)
        return false;
    return adapter.files.PqyDue(adapter.settings.syncThresholdDays, std::time(nullptr));
}

void GpsHalLbsImsiOf(const TpSuplSetId& id, char* imsi, size_t size)
{
    std::memset(imsi, 0, size);
    if (TpSuplSetIdType(id) != 4 || size == 0)
        return;
    size_t digits = 0;
    for (size_t i = 0; i < sizeof id.value && digits + 1 < size; ++i) {
        const uint8_t nibbles[2]
            = {static_cast<uint8_t>(id.value[i] >> 4), static_cast<uint8_t>(id.value[i] & 0xF)};
        for (uint8_t n : nibbles) {
            if (n > 9 || digits + 1 >= size || digits >= 20)
                return;
            imsi[digits++] = static_cast<char>('0' + n);
        }
    }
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
    if (!adapter.started || id == nullptr || !adapter.cidTimer.armed)
        return; // no cell asked, or the radio layer has none: the CID timer answers
    TpLbsRilData data;
    data.type = adapter.cellKind;
    data.servingCount = 1;
    if (id->cellType == 1) {
        const TpSuplGsmCell& c = id->cell.gsm;
        Log("LBS: (%d, %d, %d, %d)\n", c.refMCC, c.refMNC, c.refLAC, c.refCI);
        data.serving.kind = kLbsCellGsm;
        data.serving.mcc = c.refMCC;
        data.serving.mnc = c.refMNC;
        data.serving.lac = c.refLAC;
        data.serving.ci = c.refCI;
    } else if (id->cellType == 2) {
        const TpSuplWcdmaCell& c = id->cell.wcdma;
        Log("LBS: (%d, %d, %d)\n", c.refMCC, c.refMNC, static_cast<int>(c.refUC));
        data.serving.kind = kLbsCellWcdma;
        data.serving.mcc = c.refMCC;
        data.serving.mnc = c.refMNC;
        data.serving.ucid = c.refUC;
    } else {
        return;
    }
    AddEcidMeasurements(data);
    adapter.cidTimer.Stop();
    (void)adapter.learningTimer.Arm(kLearningCidMs, CellRequestAgain, nullptr);
    TpLbsRilNotify(&data);
}

void GpsHalLbsSetMode(GpsHalConfig*, uint8_t mode)
{
    if (!adapter.started)
        return;
    Log("LBS: mode %d\n", mode);
    (void)TpLbsSetMode(mode); // the engine exists while the adapter has started
}
