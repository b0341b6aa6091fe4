// The API functions and the one engine behind them: creation with the configuration, the
// managers added on request, the call depth that defers the engine's end to the outermost
// call, and the hand-over of every event to the managers and the connection engine.
#include "TpLbs.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "LbsConfig.h"
#include "LbsEngine.h"

namespace {

// The engine and the call depth are plain variables without a lock, so the API calls have to come
// from one thread.
TPLBSEngine* g_engine = nullptr;
int g_depth = 0;
// A copy of the caller's callbacks. The log and OS layers are given pointers into it, so it has
// static lifetime and the caller's structure may go away after TpLbsInit.
TpLbsOsCallbacks g_callbacks;

// Ends the engine once no counted call is running. The managers are shut down while the engine
// around them is still whole; their memory goes with the delete at the end.
void Destroy()
{
    TPLBSEngine* e = g_engine;
    if (!e) {
        // Also reached when a counted call returns with no engine: TpLbsSync before TpLbsInit
        // takes the depth from 0 to 1 and back to 0.
        LbsLog(0, "LBS Instance is NULL");
        return;
    }
    if (!e->destroyed) {
        e->destroyed = true;
        LbsLog(2, "TPLBSEngine::Destroy: ");
        // The periodic reports stop before the managers save their databases.
        e->StopSessions();
        if (e->cells)
            e->cells->Destroy(); // saves both databases
        if (e->wlans)
            e->wlans->Destroy();
        // The connection engine holds plain pointers to the managers, so they are cleared before
        // Abort, which then runs without them.
        e->con->cells = nullptr;
        e->con->wlans = nullptr;
        e->con->Abort();
    }
    g_engine = nullptr;
    delete e;
}

// The depth rule: every call counts itself in and out; the call that brings the count to 0
// ends the engine.
class ApiCall {
public:
    // TpLbsInit keeps one extra count, so a later call goes from 1 to 2 and back to 1 and the
    // engine stays. A call made from a callback inside another call only nests deeper.
    ApiCall() { ++g_depth; }
    ~ApiCall()
    {
        if (g_depth > 0 && --g_depth == 0)
            Destroy();
    }
    // A copy would count out without having counted in.
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;
};

// The format attribute lets the compiler check the arguments against the format string.
void Api(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Api(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 255 characters plus the terminator.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line is passed as an argument, not as the format, so a percent sign in it is
    // not read again.
    LbsLog(6, "%s", line);
}

// Sizes are in kilobytes: 2 gives 2048 zeroed bytes. Zero or less leaves the buffer empty, and the
// manager is then given a size of 0. Both paths return true.
bool AllocateDb(std::vector<uint8_t>& buffer, int32_t kb, const char* what)
{
    if (kb <= 0)
        return true;
    LbsLog(3, "Alloc %s buffer", what);
    buffer.assign(static_cast<size_t>(kb) * 1024u, 0);
    return true;
}

// The radio report by its type: the first serving cell (with its radio's fields for type 1),
// the counts of the lists, or the kind of report. The Ec/N0, the path loss and the further
// value of the lists are not carried by the report and show as absent.
void PrintRilData(const TpLbsRilData& d)
{
    const LbsRilCell& c = d.serving;
    // The serving cell's fields are printed only when the report counts at least one.
    const bool cell = d.servingCount > 0;
    const int level = c.has_level ? 1 : 0;
    switch (d.type) {
    case 0:
    case 1:
        if (!cell)
            LbsLog(2, d.type == 1 ? "(CELL, 0)" : "(CELL,0)");
        else if (c.kind == kLbsCellGsm && d.type == 0)
            LbsLog(2, "(GSM,%d)(%d,%d,%d,%d)", d.servingCount, c.mcc, c.mnc, c.lac, c.ci);
        else if (c.kind == kLbsCellGsm)
            LbsLog(2, "(GSM,%d)(%d,%d,%d,%d)(%d,%d)(%d,%d)(%d,%d)", d.servingCount, c.mcc, c.mnc,
                c.lac, c.ci, c.presence & 1, c.arfcn, (c.presence >> 1) & 1, c.bsic, level,
                c.level);
        else if (d.type == 0)
            LbsLog(
                2, "(WCDMA,%d)(%d,%d,%d)", d.servingCount, c.mcc, c.mnc, static_cast<int>(c.ucid));
        else
            LbsLog(2, "(WCDMA,%d)(%d,%d,%d)(%d,%d)(%d,%d)(%d,%d)(%d,%d)", d.servingCount, c.mcc,
                c.mnc, static_cast<int>(c.ucid), (c.presence >> 1) & 1, c.psc, 0, 0, level, c.level,
                0, 0);
        break;
    case 2:
    case 3:
        LbsLog(2, "(NMR-MRL,%d,(%d,%d),(%d,%d),(%d,%d))", d.servingCount, d.mrlPresent ? 1 : 0,
            d.mrlCount, d.nmrPresent ? 1 : 0, d.nmrCount, 0, 0);
        break;
    case 4:
        LbsLog(2, "(STOP)");
        break;
    case 5:
        LbsLog(2, "(CELL,0)");
        break;
    default:
        LbsLog(2, "(TYPE,%d)", static_cast<int>(d.type));
        break;
    }
}

} // namespace

// Creates the one engine, copies the configuration into the connection engine and wires its hooks
// back to the engine. The cell and WLAN managers are not created here but by their own init calls.
int TpLbsInit(const TpLbsOsCallbacks* callbacks, const char* config, const TpLbsAssistSink* assist)
{
    ApiCall call;
    if (!callbacks || !callbacks->log.write)
        return -2;
    g_callbacks = *callbacks;
    // The sinks are set before the first log line, so the call itself and a refusal below are
    // reported through them.
    LbsSetLogSink(&g_callbacks.log);
    LbsSetOsCallbacks(&g_callbacks.os);
    Api("API: TpLbsInit()");
    if (g_engine) {
        LbsLog(0, "LBS Instance already exist");
        return -1;
    }
    LbsLog(3, "Alloc memory for LBS Engine");
    auto* e = new TPLBSEngine;
    e->con = std::make_unique<LbsConStateMachine>();
    g_engine = e;
    LbsLog(2, "LBS Instance created");
    LbsLog(2, "LBS client library, LBS1 2.0.1");
    // Parsing has to come before the block below, which copies the configured values into the
    // connection engine.
    e->config.Parse(config);
    if (assist)
        e->assist = *assist;
    LbsConStateMachine& con = *e->con;
    con.connectTimeoutS = e->config.ConnectTimeoutSec();
    con.responseTimeoutS = e->config.ResponseTimeoutSec();
    con.connectRetries = e->config.ConnectRetries();
    // The retries left start at the full configured number.
    con.set_retries_left(con.connectRetries);
    con.reconnectDelayS = e->config.ReconnectDelaySec();
    con.periodicWlanWaitS = e->config.PeriodicWlanDelaySec();
    con.uploadsEnabled = e->config.IsDbUploadEnabled();
    con.lbsMode = e->config.GetLbsMode();
    con.wlanUploadLimit = static_cast<uint32_t>(e->config.MaxWlanUploadCount());
    // The hooks below are plain function pointers and can capture nothing, so each gets the engine
    // back through this owner pointer.
    con.owner = e;
    // Hands out the held reference position only while it is fresh; otherwise it returns false and
    // leaves out untouched.
    con.recentPosition = [](void* o, LbsLocation* out) {
        auto* engine = static_cast<TPLBSEngine*>(o);
        if (!engine->ReferenceFresh())
            return false;
        *out = engine->reference;
        return true;
    };
    // An offered position fills a missing or outdated reference but does not replace a fresh one.
    // The time is stamped with it, so that its age can be told later.
    con.offerPosition = [](void* o, const LbsLocation& l) {
        auto* engine = static_cast<TPLBSEngine*>(o);
        if (engine->ReferenceFresh())
            return;
        engine->reference = l;
        engine->referenceTime = LbsOsGetMsTime();
    };
    // Each function of the assistance sink is optional and is tested before use.
    con.assistTime = [](void* o, uint16_t week, uint32_t tow) {
        const TpLbsAssistSink& a = static_cast<TPLBSEngine*>(o)->assist;
        if (a.time)
            a.time(a.owner, week, tow);
    };
    con.assistEphemeris = [](void* o, const zjx::asn1::ValueTree& tree, int element) {
        const TpLbsAssistSink& a = static_cast<TPLBSEngine*>(o)->assist;
        if (a.ephemeris)
            a.ephemeris(a.owner, tree, element);
    };
    con.assistLocation = [](void* o, uint32_t stamp, const LbsLocation& l) {
        static_cast<const TPLBSEngine*>(o)->DeliverLocation(stamp, l);
    };
    // The guard above has made the depth 1, this makes it 2, and the guard's end leaves 1. Without
    // it the engine would end as this function returns.
    ++g_depth; // held until TpLbsDone
    return 0;
}

int TpLbsRilInit(const TpLbsRilCallbacks* callbacks)
{
    ApiCall call;
    Api("API: TpLbsRilInit()");
    TPLBSEngine* e = g_engine;
    if (!e)
        return -1;
    if (!callbacks)
        return -2;
    // A second manager is refused before any allocation, because AllocateDb would wipe the buffers
    // the first one is working in.
    if (e->cells) {
        LbsLog(0, "RIL Instance already exist");
        return -1;
    }
    AllocateDb(e->cellsDownloaded, e->config.RilDownloadedDbSizeKb, "RIL downloaded DB");
    AllocateDb(e->cellsLearned, e->config.RilLearnedDbSizeKb, "RIL learned DB");
    LbsLog(3, "Alloc memory for RIL Engine");
    e->cells = std::make_unique<LbsRilMgr>();
    LbsLog(2, "RIL Instance created");
    // The manager works directly in the engine's buffers, so these must not be resized while it
    // exists. An empty buffer is passed with size 0.
    e->cells->Init(callbacks->cbLbsRilDataReq, callbacks->owner, e->cellsDownloaded.data(),
        e->cellsDownloaded.size(), e->cellsLearned.data(), e->cellsLearned.size());
    // The connection engine sees the manager only after Init; it borrows the pointer, and Destroy
    // clears it.
    e->con->cells = e->cells.get();
    return 0;
}

int TpLbsWlanInit(const TpLbsWlanCallbacks* callbacks)
{
    ApiCall call;
    Api("API: TpLbsWlanInit()");
    TPLBSEngine* e = g_engine;
    if (!e)
        return -1;
    if (!callbacks)
        return -2;
    if (e->wlans) {
        LbsLog(0, "WLAN Instance already exist");
        return -1;
    }
    AllocateDb(e->wlansDownloaded, e->config.WlanDownloadedDbSizeKb, "WLAN downloaded DB");
    AllocateDb(e->wlansLearned, e->config.WlanLearnedDbSizeKb, "WLAN learned DB");
    LbsLog(3, "Alloc memory for WLAN Engine");
    e->wlans = std::make_unique<LbsWlanMgr>();
    LbsLog(3, "WLAN Instance created");
    // The position lifetime and the mode are set before Init. The mode comes from the
    // configuration, so a TpLbsSetMode made before this call is honoured.
    e->wlans->SetMaxPositionTtl(static_cast<uint32_t>(e->config.MaxPositionTTL));
    e->wlans->SetLbsMode(e->config.GetLbsMode());
    e->wlans->Init(callbacks, e->wlansDownloaded.data(), e->wlansDownloaded.size(),
        e->wlansLearned.data(), e->wlansLearned.size());
    e->con->wlans = e->wlans.get();
    return 0;
}

int TpLbsSetDeviceId(const TpLbsDeviceId* ids)
{
    ApiCall call;
    if (!ids) {
        Api("API: TpLbsSetDeviceId(NULL)");
        return -2;
    }
    // The identities stay out of the log: only how long each text is.
    Api("API: TpLbsSetDeviceId(%d digits, %d digits, %d digits)",
        static_cast<int>(strnlen(ids->imsi, sizeof ids->imsi)),
        static_cast<int>(strnlen(ids->imei, sizeof ids->imei)),
        static_cast<int>(strnlen(ids->mac, sizeof ids->mac)));
    if (!g_engine)
        return -1;
    // The caller's structure stays unchanged. In the copy the last byte of each field is forced to
    // zero, so the connection engine gets terminated texts; one that fills its whole field loses
    // its last character.
    TpLbsDeviceId copy = *ids;
    copy.imsi[sizeof copy.imsi - 1] = copy.imei[sizeof copy.imei - 1]
        = copy.mac[sizeof copy.mac - 1] = '\0';
    return g_engine->con->DeviceIdUpdated(copy);
}

void TpLbsOsConnected(int, int status, int handle)
{
    ApiCall call;
    Api("API: TpLbsOsConnected(%d)", status);
    // Status 0 means the connection was made; other values are passed on as a failure.
    if (g_engine)
        g_engine->con->Connected(status == 0, handle);
}

void TpLbsOsDisconnected()
{
    ApiCall call;
    Api("API: TpLbsOsDisconnected()");
    if (g_engine)
        g_engine->con->Disconnected();
}

void TpLbsOsData(int, const uint8_t* bytes, int count)
{
    ApiCall call;
    Api("API: TpLbsOsData(%d)", count);
    if (g_engine && bytes)
        g_engine->con->DataReceived(bytes, count);
}

int TpLbsSync(int syncPqy, int syncNeighbours, void (*done)(int result))
{
    ApiCall call;
    Api("API: TpLbsSync(%d, %d)", syncPqy, syncNeighbours);
    TPLBSEngine* e = g_engine;
    if (!e)
        return -1;
    // Stored before the sync starts, so a result reported from within StartSync already finds it.
    // A later sync replaces it, and a null done means no report.
    e->syncDone = done;
    e->con->StartSync(
        syncPqy != 0, syncNeighbours != 0,
        [](void* o, int result) {
            auto* engine = static_cast<TPLBSEngine*>(o);
            if (engine->syncDone)
                engine->syncDone(result);
        },
        e);
    return 0;
}

// kinds is a set of bits: 1 for reference time, 2 for reference location, 4 for the navigation
// model. A value of 5 asks the connection engine for time and model.
void TpLbsGpsRequestAssistantData(int heldLocation, uint32_t kinds)
{
    ApiCall call;
    Api("API: TpLbsGpsRequestAssistantData(%d, 0x%X)", heldLocation, kinds);
    TPLBSEngine* e = g_engine;
    if (!e)
        return;
    // A request for the held location is answered from the engine's reference alone and ends here,
    // fresh or not. With kinds 7 and heldLocation set, the time and the model are not requested.
    if (heldLocation && (kinds & 2)) {
        if (e->ReferenceFresh()) {
            const LbsLocation& l = e->reference;
            LbsLog(2, "Set RL: (%lf, %lf, %d) unc %d", l.latitude, l.longitude, l.altitude,
                static_cast<int>(l.radius));
            // The location goes out with the time at which the reference was taken, not the time
            // of this request.
            if (e->assist.location)
                e->assist.location(e->assist.owner, e->referenceTime, l);
        }
        return;
    }
    if (kinds & 1)
        e->con->RequestReferenceTime();
    if (kinds & 2)
        e->con->RequestReferenceLocation();
    if (kinds & 4)
        e->con->RequestNavigationModel();
}

void TpLbsRilNotify(const TpLbsRilData* data)
{
    ApiCall call;
    if (!data)
        return;
    Api("API: TpLbsRilNotify(%d, %d)", static_cast<int>(data->type), data->status);
    TPLBSEngine* e = g_engine;
    if (!e)
        return;
    // Only a report with status 0 has its contents printed; the engine is handed the others too.
    if (data->status == 0)
        PrintRilData(*data);
    e->OnNotifyFromRil(*data);
}

void TpLbsWlanNotify(const TpLbsWlanData* data)
{
    ApiCall call;
    if (!data)
        return;
    // An error report is logged and goes no further, so the engine sees no scan with a negative
    // status.
    if (data->status < 0) {
        Api("API: TpLbsWlanNotify error %d", data->status);
        return;
    }
    Api("API: TpLbsWlanNotify(%d), type %d", static_cast<int>(data->scan.count),
        static_cast<int>(data->type));
    TPLBSEngine* e = g_engine;
    // Reports of type 1 are logged but not handed on.
    if (!e || data->type == 1)
        return;
    e->OnNotifyFromWlan(*data);
}

void TpLbsGpsNotify(const TpLbsGpsFix* fix)
{
    ApiCall call;
    if (!fix)
        return;
    Api("API: TpLbsGpsNotify(%d)", fix->position.valid);
    // The fix is passed on whether or not its position is valid.
    if (g_engine)
        g_engine->OnNotifyFromGps(*fix);
}

// reach-kept: the application's periodic-location request; no application on the phone asks
// for one, the daemon's own sessions take their fixes from the position engine
int TpLbsAppStartPeriodic(
    uint32_t maxAgeMs, int32_t accuracyM, const LbsAppCallbacks* app, void* user)
{
    ApiCall call;
    Api("API: TpLbsAppStartPeriodic(%u, %d)", maxAgeMs, accuracyM);
    TPLBSEngine* e = g_engine;
    if (!e)
        return -2;
    e->StartPeriodicSession(maxAgeMs, accuracyM, app, user);
    return 0;
}

int TpLbsAppStop(void* application)
{
    ApiCall call;
    Api("API: TpLbsAppStop(%p)", application);
    if (!g_engine)
        return -2;
    LbsLog(3, "%-30s: OnNotifyGpsStop()", "LbsEngStateIdle"); // the idle state does nothing
    return 0;
}

// Has each existing manager save now, without waiting for the engine's end. The result is 0 even
// if neither manager was created.
int TpLbsForceSave()
{
    ApiCall call;
    Api("API: TpLbsForceSave()");
    TPLBSEngine* e = g_engine;
    if (!e)
        return -1;
    if (e->cells)
        e->cells->Save();
    if (e->wlans)
        e->wlans->Save();
    return 0;
}

int TpLbsSetMode(int mode)
{
    ApiCall call;
    TPLBSEngine* e = g_engine;
    if (!e)
        return -1;
    // The mode is held to 0..2: -3 becomes 0 and 7 becomes 2. The configuration is changed first,
    // then the connection engine and the WLAN manager get their copies from it, so the three stay
    // in step.
    e->config.LbsMode = mode < 0 ? 0 : mode > 2 ? 2 : mode;
    Api("API: TpLbsSetMode(%d)", static_cast<int>(e->config.LbsMode));
    e->con->lbsMode = e->config.GetLbsMode();
    if (e->wlans)
        e->wlans->SetLbsMode(e->config.GetLbsMode());
    return 0;
}

void TpLbsDone()
{
    ApiCall call;
    // With no engine there is no count from TpLbsInit to drop.
    if (!g_engine)
        return;
    Api("API: TpLbsDone()");
    // Drops the count TpLbsInit took; the engine ends here unless an outer call still runs.
    if (g_depth > 0 && --g_depth == 0)
        Destroy();
}

// Not a counted call, so polling without an engine does not run into Destroy.
void TpLbsPollTimers() { LbsTimerPool::Instance().Poll(); }

// reach-kept: test hook: the tests reach the client's one connection engine
const LbsConStateMachine* TpLbsConnectionEngine()
{
    // The pointer is borrowed and holds only until the engine ends.
    return g_engine ? g_engine->con.get() : nullptr;
}
