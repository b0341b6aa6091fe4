// Job building, the event loop, request slots and job control. Everything here runs on the
// reactor thread: the engine is called only from this loop and from its own callbacks.
#include "TpctJob.h"

#include "GpsHalConfig.h"
#include "GpsHalFiles.h"
#include "GpsHalLog.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "TpCfgParser.h"
#include "TpEngine.h"
#include "TpPeNavEngine.h"
#include "TpRequest.h"
#include "TpctAdapters.h"
#include "TpctBench.h"
#include "TpctEngCb.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

TpctJob job;

constexpr uint32_t ASIC_PIECE = 268;

TpctJob* JobOf(TpEngine* engine)
{
    if (engine == nullptr)
        return nullptr;
    return static_cast<TpctJob*>(engine->GetUserData());
}

TpctReq* OwnerOf(TpRequest* request)
{
    return request != nullptr ? static_cast<TpctReq*>(request->GetOwner()) : nullptr;
}

void OnReqStatus(TpRequest* request, int32_t status)
{
    TpctReq* req = OwnerOf(request);
    if (req == nullptr)
        return;
    if (status != 0)
        req->request = nullptr;
    if (req->status != nullptr)
        req->status(req, status);
}

void OnReqNmea(TpRequest* request, const char* text, uint16_t length)
{
    TpctReq* req = OwnerOf(request);
    if (req != nullptr && req->nmea != nullptr)
        req->nmea(req, text, length);
}

void OnReqPosition(TpRequest* request, const TpPe_FixStatus* fix)
{
    TpctReq* req = OwnerOf(request);
    if (req != nullptr && req->result1 != nullptr)
        req->result1(req, fix);
}

void OnReqMeasurement(TpRequest* request, const TpPeMeasReport* report)
{
    TpctReq* req = OwnerOf(request);
    if (req != nullptr && req->result1 != nullptr)
        req->result1(req, report);
}

void OnReqCntin(TpRequest* request, int32_t status, double offsetPpb, double uncertaintyPpb)
{
    TpctReq* req = OwnerOf(request);
    if (req == nullptr)
        return;
    if (req->type == TPCT_REQ_CNTIN) {
        TpctCntinResult result = {status, offsetPpb, uncertaintyPpb};
        if (req->result1 != nullptr)
            req->result1(req, &result);
        return;
    }
    if (job.cntinListener != nullptr)
        job.cntinListener(job.platform, status, offsetPpb, uncertaintyPpb);
}

void OnReqTimer(TpRequest* request)
{
    TpctReq* req = OwnerOf(request);
    if (req != nullptr && req->result1 != nullptr)
        req->result1(req, nullptr);
}

void OnReqFactoryTest(TpRequest* request, const TpPeFactTestReport* report)
{
    TpctReq* req = OwnerOf(request);
    if (req != nullptr && req->result1 != nullptr)
        req->result1(req, report);
}

void OnReqRelease(TpRequest* request)
{
    TpctReq* req = OwnerOf(request);
    if (req == nullptr)
        return;
    if (req->release != nullptr)
        req->release(req);
    memset(req, 0, sizeof *req);
}

void OnSyncinData(TpRequest* request, uint32_t value1, uint32_t value2)
{
    TpctReq* req = OwnerOf(request);
    TpctSyncinData data = {value1, value2};
    if (req != nullptr && req->result2 != nullptr)
        req->result2(req, &data);
}

void OnSyncinStatus(TpRequest* request, int32_t status)
{
    TpctReq* req = OwnerOf(request);
    TpctSyncinStatus data = {status};
    if (req != nullptr && req->result1 != nullptr)
        req->result1(req, &data);
}

void OnSyncinPulse(TpRequest* request, int32_t kind, double time)
{
    TpctReq* req = OwnerOf(request);
    TpctSyncinPulse data = {kind, time};
    if (req != nullptr && req->result3 != nullptr)
        req->result3(req, &data);
}

void OnAsstNeed(TpRequest* request, const TpPeRqdAsst* need)
{
    TpctReq* req = OwnerOf(request);
    if (req != nullptr && req->result1 != nullptr)
        req->result1(req, need);
}

void OnGpsData(TpRequest* request, uint32_t item, const void* value)
{
    TpctReq* req = OwnerOf(request);
    TpctGpsDataItem data = {item, value};
    if (req != nullptr && req->result1 != nullptr)
        req->result1(req, &data);
}

int32_t MapAccuracy(const TpctEngSettings& settings, int32_t accuracy)
{
    for (int i = 0; i < settings.remapCount; ++i) {
        if (settings.remapIn[i] == accuracy)
            return settings.remapOut[i];
    }
    return accuracy;
}

TpRequest* CreateRequest(const TpctReq* r)
{
    const int32_t* w = r->words;
    TpRequest* request = nullptr;
    switch (r->type) {
    case TPCT_REQ_POS_PERIODIC:
        request = TpRequest::CreatePeriodic((uint32_t)w[0], (int16_t)w[1],
            MapAccuracy(job.settings, w[2]), OnReqStatus, nullptr, nullptr);
        if (request != nullptr)
            request->SetFixCounts(w[3], w[4], r->timeout, -1);
        break;
    case TPCT_REQ_POS_SINGLE:
        request = TpRequest::CreateSingleShot(
            (int16_t)r->timeout, w[0], (uint16_t)w[1], OnReqStatus, nullptr, nullptr);
        break;
    case TPCT_REQ_MEAS_SINGLE:
        request = TpRequest::CreateMeasSingleShot((int16_t)r->timeout, w[0], (uint8_t)(w[1] & 0xFF),
            OnReqStatus, OnReqMeasurement, nullptr, nullptr, (uint8_t)((w[1] >> 8) & 0xFF));
        break;
    case TPCT_REQ_MEAS_PERIODIC:
        request = TpRequest::CreateMeasPeriodic((uint32_t)w[0], w[1], (uint8_t)(w[4] & 0xFF),
            OnReqStatus, OnReqMeasurement, nullptr, nullptr, (uint8_t)((w[4] >> 8) & 0xFF));
        if (request != nullptr)
            request->SetFixCounts(w[2], w[3], r->timeout, -1);
        break;
    case TPCT_REQ_COLLECT_EPH:
        request = TpRequest::CreateCollectEph(OnReqStatus, nullptr, nullptr);
        break;
    case TPCT_REQ_CNTIN:
        request = TpRequest::CreateQueryCntin(OnReqStatus, nullptr, nullptr);
        break;
    case TPCT_REQ_SYNCIN:
        request = TpRequest::CreateQuerySyncin((int16_t)r->timeout, OnSyncinData, OnSyncinStatus,
            OnSyncinPulse, OnReqStatus, nullptr, nullptr);
        break;
    case TPCT_REQ_TIMER:
        request = TpRequest::CreateTimer(
            (uint32_t)w[1], (uint32_t)w[0], OnReqTimer, OnReqStatus, nullptr, nullptr);
        break;
    case TPCT_REQ_FACTORY_TEST:
        request = TpRequest::CreateFactoryTest((int16_t)w[0], (int16_t)((uint32_t)w[8] >> 16), w[1],
            w[2], (int16_t)r->timeout, (int16_t)w[3], OnReqStatus, nullptr, nullptr);
        break;
    case TPCT_REQ_RQD_ASST:
        request = TpRequest::CreateQueryRqdAsstData(OnReqStatus, OnAsstNeed, nullptr, nullptr);
        break;
    case TPCT_REQ_GPS_DATA:
        request = TpRequest::CreateQueryGpsData(
            (uint32_t)w[0], OnReqStatus, OnGpsData, nullptr, nullptr);
        break;
    case TPCT_REQ_FREQ_SCAN:
        request = TpRequest::CreateFactoryTestEx(
            w[4], w[5], w[6], w[7], (uint8_t)(w[8] & 0xFF), OnReqStatus, nullptr, nullptr);
        break;
    default:
        break;
    }
    return request;
}

void AdapterConfigKey(void* user, const char* key, const char* value)
{
    auto* j = static_cast<TpctJob*>(user);
    for (int i = 0; i < j->adapterCount; ++i) {
        if (j->adapters[i].ConfigKey != nullptr)
            j->adapters[i].ConfigKey(j->instances[i], key, value);
    }
}

TpEngine* CreateEngine(const TpEngineCallbacks& callbacks) { return TpEngine::Create(callbacks); }

} // namespace

void TpctReqCopyRecord(TpctReq* dest, const TpctReq* source)
{
    dest->type = source->type;
    memcpy(dest->words, source->words, sizeof dest->words);
    dest->timeout = source->timeout;
    dest->gsvRate = source->gsvRate;
}

void TpctEngSettingsDefaults(TpctEngSettings* s)
{
    memset(s, 0, sizeof *s);
    s->RfType = 13;
    s->FrqPlan = 9;
    s->LogPriMask = 7;
    s->LogFacMask = 7;
    s->ppsWidthNs = 100;
    s->psf = 0x10000;
    s->PeriodicTimeOutSec = -1;
    s->wait4UserTimeoutMs = 16000;
}

void TpctFarStartDefaults(uint32_t farStart[TPCT_FARSTART_WORDS])
{
    farStart[0] = TPCT_NOT_SET;
    farStart[1] = 10800;
    farStart[2] = 180;
    farStart[3] = 45;
    farStart[4] = 4;
}

const char* TpctExitText(int32_t code)
{
    switch (code) {
    case 0:
        return "ok";
    case 1:
        return "COMMUNICATIONS_BREAKDOWN";
    case 2:
        return "ASSERT";
    case 3:
        return "BAD_TIME";
    case 4:
        return "ABORT";
    default:
        return "UNKNOWN";
    }
}

TpctJob* TpctGetJob() { return &job; }

void TpctLog(const char* format, ...)
{
    if (job.platform == nullptr)
        return;
    char line[500];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    GpsHalLogText(job.platform, line);
}

int TpctReqInit(TpctReq* r, int32_t type, const TpctEngSettings* settings)
{
    memset(r->words, 0, sizeof r->words);
    r->type = 0;
    r->timeout = -1;
    r->gsvRate = 0;
    int32_t* w = r->words;
    switch (type) {
    case TPCT_REQ_POS_PERIODIC:
        w[0] = 1000;
        w[1] = settings != nullptr ? settings->PeriodicTimeOutSec : -1;
        w[2] = -1;
        w[3] = -1;
        w[4] = -1;
        break;
    case TPCT_REQ_POS_SINGLE:
        w[0] = 50;
        w[1] = 0;
        r->timeout = 30;
        break;
    case TPCT_REQ_MEAS_SINGLE:
        w[0] = -1;
        break;
    case TPCT_REQ_MEAS_PERIODIC:
        w[0] = 1000;
        w[1] = 50;
        w[2] = -1;
        w[3] = -1;
        break;
    case TPCT_REQ_TIMER:
        break;
    case TPCT_REQ_FACTORY_TEST:
        w[0] = -1;
        w[1] = 3;
        w[2] = 1;
        w[3] = 10;
        break;
    case TPCT_REQ_GPS_DATA:
        w[0] = 0x3F;
        break;
    case TPCT_REQ_COLLECT_EPH:
    case TPCT_REQ_CNTIN:
    case TPCT_REQ_SYNCIN:
    case TPCT_REQ_RQD_ASST:
        break;
    default:
        return -1;
    }
    r->type = type;
    return 0;
}

TpctReq* TpctReqNew(int32_t type, TpEngine* engine)
{
    TpctReq record;
    memset(&record, 0, sizeof record);
    // Types without a template keep a cleared record.
    (void)TpctReqInit(&record, type, &job.settings);
    record.type = type;
    if (job.stopping)
        return nullptr;
    for (TpctReq& slot : job.slots) {
        if (slot.request != nullptr)
            continue;
        memset(&slot, 0, sizeof slot);
        TpctReqCopyRecord(&slot, &record);
        slot.engine = engine;
        return &slot;
    }
    return nullptr;
}

int TpctReqStart(TpEngine* engine, TpctReq* req)
{
    if (engine == nullptr || req == nullptr)
        return -1;
    if (req->type == TPCT_REQ_BENCH) {
        TpctBenchRun(TpctGetPlatform(engine));
        return 0;
    }
    TpRequest* request = CreateRequest(req);
    if (request == nullptr)
        return -2;
    request->SetNmeaCallback(OnReqNmea);
    if (req->type == TPCT_REQ_POS_PERIODIC || req->type == TPCT_REQ_POS_SINGLE)
        request->SetPositionCallback(OnReqPosition);
    if (req->type == TPCT_REQ_MEAS_SINGLE || req->type == TPCT_REQ_MEAS_PERIODIC)
        request->SetMeasurementCallback(OnReqMeasurement);
    request->SetCntinCallback(OnReqCntin);
    request->SetTimerCallback(OnReqTimer);
    request->SetFactoryTestCallback(OnReqFactoryTest);
    request->SetReleaseCallback(OnReqRelease);
    if (req->gsvRate != 0)
        request->SetGsvRate(req->gsvRate);
    request->SetOwner(req);
    req->engine = engine;
    req->request = request;
    // A refused request comes back through its release callback, with the reason.
    (void)engine->StartRequest(request);
    return 0;
}

void TpctReqStop(TpEngine* engine, TpctReq* req)
{
    for (TpctReq& slot : job.slots) {
        if (&slot == req && slot.request != nullptr && !slot.stopping) {
            slot.stopping = 1;
            // A request the engine no longer holds has already been released.
            (void)engine->StopRequest(slot.request);
            return;
        }
    }
    TpctLog("ERROR: TpctReqStop - request is already stopped\n");
}

TpctReq* TpctReqFind(uint32_t ownerId, TpEngine*)
{
    for (TpctReq& slot : job.slots) {
        if (slot.request != nullptr && slot.ownerId == ownerId)
            return &slot;
    }
    return nullptr;
}

void TpctStopAll(TpEngine* engine)
{
    for (TpctReq& slot : job.slots) {
        if (slot.request != nullptr && !slot.stopping)
            slot.stopping = 1;
    }
    if (engine != nullptr)
        // An engine already stopped answers 0; the release callbacks end the job.
        (void)engine->Stop(false);
}

int TpctAbort(TpEngine* engine, uint32_t clearFlags)
{
    job.stopping = 1;
    if (job.engineBusy) {
        job.quitPending = 1;
        job.startup.ignore2 = clearFlags & 0xFFFF0000u;
        if (engine != nullptr)
            // An engine already stopped answers 0; the release callbacks end the job.
            (void)engine->Stop(true);
    } else {
        job.running = 0;
        job.abort = 1;
    }
    return job.running;
}

void TpctQuit(TpEngine* engine)
{
    static const GpsHalEvent quit = {TPCT_CTRL_QUIT, nullptr, 0};
    (void)TpctJobPost(engine, &quit); // a job that already ends has nothing to quit
}

int TpctJobPost(TpEngine* engine, const GpsHalEvent* record)
{
    switch (record->type) {
    case TPCT_CTRL_STARTUP:
        if (record->data != nullptr) {
            memcpy(&job.startup, record->data, sizeof job.startup);
            TpctLog("NvStorageToIgnore in startup event [%08X]\n", job.startup.NvStorageToIgnore);
        }
        break;
    case TPCT_CTRL_FEATURES:
        if (record->data != nullptr)
            memcpy(job.features, record->data, sizeof job.features);
        break;
    case TPCT_CTRL_FARSTART:
        if (record->data != nullptr)
            memcpy(job.farStart, record->data, sizeof job.farStart);
        break;
    case TPCT_CTRL_QUIT:
        job.stopping = 1;
        if (job.engineBusy) {
            job.quitPending = 1;
            if (engine != nullptr)
                // An engine already stopped answers 0; the release callbacks end the job.
                (void)engine->Stop(false);
        } else {
            job.running = 0;
        }
        break;
    default:
        break;
    }
    return job.running;
}

void TpctSetCntinListener(TpEngine*, TpctCntinListener listener) { job.cntinListener = listener; }

GpsHalConfig* TpctGetPlatform(TpEngine* engine)
{
    TpctJob* j = JobOf(engine);
    return j != nullptr ? j->platform : job.platform;
}

// reach-kept: the job's engine-busy question of its interface; no step asks it
bool TpctEngineIdle(TpEngine*) { return !job.engineBusy; }

bool TpctJobHasActiveRequest(TpEngine*)
{
    for (const TpctReq& slot : job.slots) {
        if (slot.request != nullptr)
            return true;
    }
    return false;
}

void TpctOnEngineState(TpctJob* j, int32_t state)
{
    j->exitCode = state;
    if (state == 1 || state == 2 || state == 4) {
        j->running = 0;
        j->stopping = 1;
        if (state == 2)
            fflush(nullptr);
    }
    if (j->quitPending)
        j->running = 0;
    GpsHalStop(j->platform);
    j->engineBusy = 0;
}

void TpctSendToAdapters(TpctJob* j, const GpsHalEvent* event)
{
    for (int i = 0; i < j->adapterCount; ++i) {
        const TpctAdapter& adapter = j->adapters[i];
        if ((adapter.eventMask & event->type) != 0 && adapter.OnEvent != nullptr)
            adapter.OnEvent(j->instances[i], j->engine, event);
    }
}

void TpctDispatch(TpctJob* j, const GpsHalEvent* event)
{
    switch (event->type) {
    case GPSHAL_EVT_ASIC_DATA: {
        const auto* bytes = static_cast<const uint8_t*>(event->data);
        uint32_t left = event->length;
        while (left > 0 && j->engine != nullptr) {
            uint32_t piece = left < ASIC_PIECE ? left : ASIC_PIECE;
            j->engine->OnAsicData(bytes, piece);
            bytes += piece;
            left -= piece;
        }
        break;
    }
    case GPSHAL_EVT_REF_FREQ:
        if (j->engine != nullptr)
            j->engine->RefFreqStatus(static_cast<const TpRefFreqStatus*>(event->data));
        break;
    case GPSHAL_EVT_TICK:
        if (j->engine != nullptr)
            j->engine->Tick();
        TpctSendToAdapters(j, event);
        break;
    default:
        TpctSendToAdapters(j, event);
        break;
    }
    if (!j->stopping) {
        static const GpsHalEvent idle = {GPSHAL_EVT_IDLE, nullptr, 0};
        TpctSendToAdapters(j, &idle);
    }
}

void TpctConnectPlatform()
{
    static const GpsHalJobOps ops = {TpctReqNew, TpctReqStart, TpctReqStop, TpctReqFind,
        TpctStopAll, TpctPostStartupIgnore, TpctSetAsstPos, TpctSetAsstTimeAcc, TpctEnablePowerSave,
        TpctGetPlatform, TpctForceReadPqy, TpctSetAsstEph};
    GpsHalSetJobOps(&ops);
    TpctInstallLcsPeers();
    // Every engine the job creates gets its navigation filter, satellite positions and
    // assistance container.
    TpNavInstall();
}

int GpsRun(
    const char* configText, const char* jobName, int overrideCount, const char* const* overrides)
{
    return GpsRunWith(configText, jobName, overrideCount, overrides, CreateEngine);
}

int GpsRunWith(const char* configText, const char* jobName, int overrideCount,
    const char* const* overrides, TpctEngineFactory factory)
{
    // A clean job, its platform object and the configuration defaults.
    memset(&job, 0, sizeof job);
    job.nextWakeMs = TPCT_IDLE_WAKE_MS;
    job.running = 1;
    TpctConnectPlatform();
    GpsHalClearHandlers();
    job.platform = GpsHalCreate();
    job.platform->engineEventHook = nullptr;
    TpctEngSettingsDefaults(&job.settings);
    for (uint32_t& word : job.features)
        word = TPCT_NOT_SET;
    TpctFarStartDefaults(job.farStart);

    // The configuration reader.
    static TpCfgParser parser;
    TpCfgParserInit(&parser);
    TpStrCopy(parser.wantedJob, sizeof parser.wantedJob, jobName != nullptr ? jobName : "");
    parser.hal = job.platform;
    parser.settings = &job.settings;
    parser.globalFeatures = job.features;
    parser.globalFarStart = job.farStart;
    parser.addtlKey = AdapterConfigKey;
    parser.addtlUser = &job;

    // The adapters, the job's own two first, then the platform's until one is absent.
    const TpctAdapter* platformTable = TpctPlatformAdapters();
    int platformNext = 0;
    for (int i = 0; i < TPCT_MAX_ADAPTERS; ++i) {
        TpctAdapter descriptor = {nullptr, nullptr, nullptr, nullptr, 1, nullptr};
        if (i < 2)
            descriptor = TpctJobAdapters()[i];
        else if (platformNext < TPCT_PLATFORM_ADAPTERS)
            descriptor = platformTable[platformNext++];
        if (descriptor.eventMask == 1 && descriptor.OnEvent == nullptr)
            break;
        job.adapters[i] = descriptor;
        job.adapterCount++;
        job.instances[i] = descriptor.Create != nullptr ? descriptor.Create() : nullptr;
        if (i == 0)
            job.store = static_cast<TpctJobStore*>(job.instances[i]);
    }

    // The configuration.
    parser.store = job.store;
    if (job.store != nullptr && parser.wantedJob[0] == '\0')
        job.store->empty = 1;
    TpCfgParse(&parser, configText != nullptr ? configText : "");
    // Without a wanted job the task runner stays idle for the life of the job.
    if (job.store != nullptr && parser.wantedJob[0] == '\0')
        job.store->state = 0;
    if (!job.platform->cLogEnabled) {
        job.settings.LogPriMask = 1;
        job.settings.LogFacMask = 0;
    }

    // The platform, then the overrides.
    GpsHalOpen(job.platform);
    for (int i = 0; i < overrideCount; ++i)
        (void)GpsHalConfigKey(job.platform, overrides[2 * i], overrides[2 * i + 1]); // logs

    // The engine.
    TpEngineCallbacks callbacks;
    TpctEngineCallbacks(&callbacks);
    job.engine = factory(callbacks);
    if (job.engine == nullptr) {
        GpsHalClose(job.platform);
        job.platform = nullptr;
        return 2;
    }
    job.engine->SetUserData(&job);
    TpctInstallOptionalCallbacks(job.engine, job.platform->cLogEnabled != 0);

    // Empty slots, adapters started.
    for (TpctReq& slot : job.slots)
        slot.request = nullptr;
    for (int i = 0; i < job.adapterCount; ++i) {
        if (job.adapters[i].eventMask != 1 && job.adapters[i].Start != nullptr)
            job.adapters[i].Start(job.instances[i], job.engine);
    }

    while (job.running) {
        GpsHalEvent event = {GPSHAL_EVT_IDLE, nullptr, 0};
        // The batch request manager moves on only in loop passes: while it runs a job, a pass
        // comes at least every idle interval, even when an idle engine asks for no call for a
        // day and nothing else happens (its requests' ends would otherwise wait for one).
        uint32_t wait = job.nextWakeMs;
        if (job.store != nullptr && job.store->state != 0 && wait > TPCT_IDLE_WAKE_MS)
            wait = TPCT_IDLE_WAKE_MS;
        (void)GpsHalEventNext(job.platform, &event, wait); // no event leaves a tick record
        TpctDispatch(&job, &event);
    }

    int32_t code = job.exitCode;
    for (int i = 0; i < job.adapterCount; ++i) {
        if (job.adapters[i].eventMask != 1 && job.adapters[i].Destroy != nullptr)
            job.adapters[i].Destroy(job.instances[i], job.engine);
    }
    job.engine->Destroy(nullptr);
    job.engine = nullptr;
    if (GpsHalNvIsOpen(job.platform))
        GpsHalNvClose(job.platform);
    GpsHalClose(job.platform);
    if (code == 0 && job.abort)
        code = 4;
    return code;
}
