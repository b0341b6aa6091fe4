// The SUPL adapter: the one SUPL session's memory, timer and fix requests, the SUPL events of the
// transport (connection, data, network-initiated pushes, cells, verification answers, the
// re-aiding controller's assistance requests), and the library's callbacks, which turn the
// assistance it receives into the engine's records and the engine's fixes and measurements into
// the library's. One session at a time; a push during a session is answered and dropped.
#include "TpArpSupl.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "GpsHalConfig.h"
#include "GpsHalEcid.h"
#include "GpsHalLcsApi.h"
#include "GpsHalLog.h"
#include "GpsHalNr.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "GpsHalSupl.h"
#include "TpAsstRecords.h"
#include "TpEngine.h"
#include "TpEngineRecords.h"
#include "TpPeMeasReport.h"
#include "TpPeRqdAsst.h"
#include "TpPe_FixStatus.h"
#include "TpctEngCb.h"
#include "TpctJob.h"

namespace {

TpArpSupl supl;

constexpr int SINGLE_SHOT_TIMEOUT_S = 16;
constexpr int DEFAULT_ACCURACY_M = 50;
constexpr int NO_QOP_ACCURACY_M = 1800000;
constexpr uint32_t CONNECTION_TIMEOUT_MS = 20000;
constexpr uint32_t CONNECTION_TIMEOUT_LONG_MS = 60000;
constexpr uint32_t CELL_ID_TIMEOUT_MS = 2000;
constexpr int POS_METHOD_NONE = 9;
constexpr int SUPL_END_MAX = 50;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    GpsHalLogV(supl.platform, format, args);
    va_end(args);
}

void LogName(const char* name) { Log("SUPL_H: %s\n", name); }

bool HasSession() { return supl.memoryInUse != 0; }

void StopConnectionTimer() { supl.connectionTimer.Stop(); }

TpctReq* NewReq(int32_t type) { return TpctReqNew(type, supl.engine); }

int FixSlotOf(const TpctReq* req)
{
    for (int i = 0; i < TPARP_SUPL_FIX_SLOTS; ++i) {
        if (supl.fix[i].inUse && supl.fix[i].req == req)
            return i;
    }
    return -1;
}

int TakeFixSlot()
{
    for (int i = 0; i < TPARP_SUPL_FIX_SLOTS; ++i) {
        if (!supl.fix[i].inUse) {
            supl.fix[i].inUse = 1;
            supl.fix[i].req = nullptr;
            return i;
        }
    }
    return -1;
}

void FreeFixSlot(int i)
{
    if (i >= 0) {
        supl.fix[i].inUse = 0;
        supl.fix[i].req = nullptr;
    }
}

void FreeSlotOf(TpctReq* req) { FreeFixSlot(FixSlotOf(req)); }

void OnFixRelease(TpctReq* req) { FreeSlotOf(req); }

// Starts a request in a fix slot; false (slot freed) when it cannot be had or started.
bool StartInSlot(int slot, TpctReq* req)
{
    if (req == nullptr) {
        FreeFixSlot(slot);
        return false;
    }
    supl.fix[slot].req = req;
    if (req->release == nullptr)
        req->release = OnFixRelease;
    if (TpctReqStart(supl.engine, req) != 0) {
        FreeFixSlot(slot);
        return false;
    }
    return true;
}

int Clamp127(long value) { return value < 0 ? 0 : value > 127 ? 127 : (int)value; }

void CapabilitiesFromPlatform(TpSuplCapabilities* out)
{
    int32_t words[11];
    GpsHalSuplGetCapabilities(supl.platform, words);
    uint32_t* fields = &out->agpsSETassisted;
    for (int i = 0; i < 11; ++i)
        fields[i] = (uint32_t)words[i];
}

void MessageTypeLogger(void*, int messageType, int value)
{
    static const char* const names[] = {nullptr, " SUPL_INIT", " SUPL_START", " SUPL_RESPONSE",
        " SUPL_POSINIT", " SUPL_POS", " SUPL_END", " SUPL_AUTHREQ", " SUPL_AUTHRESP"};
    if (messageType < 1 || messageType > 8)
        return;
    char line[64];
    if (messageType == 6)
        snprintf(line, sizeof line, "%s %d\n", names[messageType], value);
    else
        snprintf(line, sizeof line, "%s\n", names[messageType]);
    TpArpSuplLogText(5, line);
}

// Prepares a session whose memory was given.
void PrepareSession()
{
    if (!HasSession())
        return;
    GpsHalNrProtocol(GPSHAL_NR_SUPL, 0);
    GpsHalNrSetFixOrigin(supl.networkInitiated ? 2 : 1);
    tpsupl_SetMessageLogCallback(supl.session, MessageTypeLogger);
    supl.posMethod = POS_METHOD_NONE;
    supl.aidCount = 0;
    GpsHalSuplSetServer(supl.platform, supl.session);
    TpSuplSetId id;
    GpsHalSuplGetSetId(supl.platform, &id);
    (void)tpsupl_SetID(supl.session, &id); // an identity the library refuses ends the session there
    tpsupl_SetTimers(
        supl.session, supl.userTimersMs[0], supl.userTimersMs[1], supl.userTimersMs[2]);
    TpSuplCapabilities caps = {};
    tpsupl_GetCapabilities(supl.session, &caps);
    TpSuplCapabilities client = {};
    CapabilitiesFromPlatform(&client);
    if (supl.capMsa != 0)
        caps.agpsSETassisted = supl.capMsa != 1 ? 0
            : supl.networkInitiated             ? 1
                                                : client.agpsSETassisted;
    if (supl.capMsb != 0)
        caps.agpsSETBased = supl.capMsb != 1 ? 0 : supl.networkInitiated ? 1 : client.agpsSETBased;
    if (supl.capEcid != 0)
        caps.eCID = supl.capEcid == 1 ? 1 : 0;
    caps.autonomousGPS = client.autonomousGPS;
    tpsupl_SetCapabilities(supl.session, &caps);
}

void StartCntinQuery(bool inSlot)
{
    TpctStopAll(supl.engine);
    (void)TpctPostIgnore(supl.engine, 95); // a full queue loses the reset: the session goes on
    if (!inSlot) {
        TpctReq* req = NewReq(TPCT_REQ_CNTIN);
        if (req != nullptr)
            (void)TpctReqStart(supl.engine, req); // a refused query is released by the job
        return;
    }
    int slot = TakeFixSlot();
    if (slot >= 0)
        (void)StartInSlot(slot, NewReq(TPCT_REQ_CNTIN));
}

// ---------------------------------------------------------------------------------------------
// Position, measurement and location reports.

void FillPosition(const TpPe_FixStatus* fix, TpSuplPosition* p)
{
    *p = {};
    p->flags = TPSUPL_POS_UNCERTAINTY | TPSUPL_POS_CONFIDENCE | TPSUPL_POS_ALTITUDE;
    p->latitude = fix->latitude;
    p->longitude = fix->longitude;
    p->altitudeValid = 1;
    p->altitude = (int16_t)fix->height;
    int horizontal = TpArpSuplUncertaintyCode(fix->estAccuracy);
    p->semiMajor = (uint8_t)horizontal;
    p->semiMinor = (uint8_t)horizontal;
    p->altUncertainty = (uint8_t)TpArpSuplAltitudeCode(fix->accuracy3);
    p->orientation = 0;
    p->confidence = 67;
    auto two = [](int v) { return (unsigned)(v < 0 ? 0 : v) % 100u; };
    snprintf(p->utcTime, sizeof p->utcTime, "%02u%02u%02u%02u%02u%02uZ", two(fix->utc.year),
        two(fix->utc.month), two(fix->utc.day), two(fix->utc.hour), two(fix->utc.minute),
        two(fix->utc.second));
}

void OnPosition(TpctReq*, const void* result)
{
    LogName("cb_TpSuplOnPosition");
    if (!HasSession())
        return;
    auto* fix = static_cast<const TpPe_FixStatus*>(result);
    if (fix == nullptr || !fix->positionValid) {
        tpsupl_SetPosition(supl.session, nullptr);
        return;
    }
    TpSuplPosition position;
    FillPosition(fix, &position);
    tpsupl_SetPosition(supl.session, &position);
}

void OnPositionStatus(TpctReq* req, int32_t status)
{
    if (status == 0)
        return;
    if (HasSession())
        tpsupl_SetPosition(supl.session, nullptr);
    FreeSlotOf(req);
}

void OnMeasurement(TpctReq*, const void* result)
{
    LogName("cb_TpSuplOnMeasurement");
    if (!HasSession())
        return;
    auto* report = static_cast<const TpPeMeasReport*>(result);
    if (report == nullptr || report->count == 0) {
        tpsupl_ReportGpsMeasurements(supl.session, nullptr);
        return;
    }
    TpSuplGpsMeasurements m = {};
    m.setCount = 1;
    TpSuplGpsMsrSet& set = m.sets[0];
    set.flags = 0;
    // The measurement time is a time of week modulo four hours in the measure-position answer;
    // the full time of week would not encode past the first four hours of a week.
    set.gpsTOW = report->towMs % 14400000u;
    uint32_t count = report->count > (uint32_t)TpPeMeasReport::kMaxEntries
        ? (uint32_t)TpPeMeasReport::kMaxEntries
        : report->count;
    set.count = count;
    for (uint32_t i = 0; i < count; ++i) {
        const TpPeMeasReport::Entry& e = report->entries[i];
        TpSuplGpsMsrElement& out = set.elements[i];
        out.satelliteID = (uint8_t)(e.svIndex + 1);
        out.cNo = (uint8_t)e.cn0;
        out.doppler = (int16_t)e.doppler;
        out.wholeChips = (uint16_t)e.wholeChips;
        out.fracChips = (uint16_t)e.fracChips;
        out.mpathIndic = (uint8_t)e.multipath;
        out.pseuRangeRMSErr = (uint8_t)e.rmsIndex;
    }
    tpsupl_ReportGpsMeasurements(supl.session, &m);
}

void OnLocation(TpctReq*, const void* result)
{
    LogName("cb_TpSuplOnResponse");
    if (!HasSession())
        return;
    auto* fix = static_cast<const TpPe_FixStatus*>(result);
    if (fix == nullptr || !fix->positionValid || fix->fixType == 4) {
        tpsupl_ReportLocationInfo(supl.session, nullptr);
        GpsHalNrFixEnd(GPSHAL_NR_FIX_FAILED);
        return;
    }
    TpSuplLocationReport report = {};
    report.refFrame = 0xFFFF;
    report.hasGpsTOW = 1;
    report.gpsTOW = fix->gpsTime.towMs % 14400000u;
    report.fixType = 1;
    FillPosition(fix, &report.position);
    report.position.utcTime[0] = '\0';
    report.hasAltUncertainty = 1;
    tpsupl_ReportLocationInfo(supl.session, &report);
    GpsHalNrFixEnd(GPSHAL_NR_VALID_FIX);
}

void OnSingleShotStatus(TpctReq* req, int32_t status)
{
    if (status != 0)
        FreeSlotOf(req);
}

void StartSingleShot(TpSuplSession*, const TpSuplPosInstruct* p)
{
    LogName("TpArpSuplStartSingleShot");
    bool assisted = p->method == 1;
    int slot = TakeFixSlot();
    TpctReq* req
        = slot >= 0 ? NewReq(assisted ? TPCT_REQ_MEAS_SINGLE : TPCT_REQ_POS_SINGLE) : nullptr;
    if (req != nullptr) {
        req->words[0] = (p->flags & 0x02) != 0 ? (int32_t)TpArpSuplUncertaintyMetres(p->accuracy)
                                               : DEFAULT_ACCURACY_M;
        req->timeout
            = p->measureResponseTime < 8 ? (1 << p->measureResponseTime) : SINGLE_SHOT_TIMEOUT_S;
        req->result1 = assisted ? OnMeasurement : OnLocation;
        req->status = OnSingleShotStatus;
    }
    if (slot >= 0 && StartInSlot(slot, req))
        return;
    if (slot < 0 && req != nullptr)
        memset(req, 0, sizeof *req); // a slot never started is handed back
    StopConnectionTimer();
    tpsupl_AbortWithStatusCode(supl.session, 11);
}

// The engine's need (bit 0 acquisition assistance, 1 reference location, 2 navigation model,
// 3 reference time) as the answer to a single shot's assistance question.
void OnAssistanceNeed(uint32_t need)
{
    if (!HasSession())
        return;
    supl.aidCount++;
    GpsHalLogFormat(supl.platform, "Got Assistance request %d from GPS engine [%08X]\n",
        (int)supl.aidCount, (unsigned)need);
    if (supl.posMethod == 1)
        need &= ~1u;
    if (supl.posMethod == 0 && !supl.enhancedAssisted)
        need &= ~6u;
    if ((need & 0xF) == 0) {
        StartSingleShot(supl.session, &supl.lastSingleShot);
        return;
    }
    if (supl.maxAidTries > 0 && supl.aidCount > supl.maxAidTries) {
        StopConnectionTimer();
        tpsupl_AbortWithStatusCode(supl.session, 5);
        return;
    }
    TpSuplAsstRequest request = {};
    request.acquisitionAssistanceRequested = (need & 1) != 0;
    request.referenceLocationRequested = (need & 2) != 0;
    request.navigationModelRequested = (need & 4) != 0;
    request.referenceTimeRequested = (need & 8) != 0;
    if (request.navigationModelRequested)
        request.flags = 1; // navigation model data with no satellites
    tpsupl_RequestAssistanceData(supl.session, &request);
}

void OnRqdAsst(TpctReq*, const void* result)
{
    auto* need = static_cast<const TpPeRqdAsst*>(result);
    OnAssistanceNeed(need != nullptr ? need->flags : 0);
}

// ---------------------------------------------------------------------------------------------
// The library's callbacks.

void* cb_Allocate(TpSuplSession*, int size)
{
    GpsHalLogFormat(supl.platform, "Allocating memory for SUPL, requested: %d, available %d\n",
        size, TPARP_SUPL_MEMORY);
    if (supl.memoryInUse || size > TPARP_SUPL_MEMORY || size < 0) {
        Log("Need more memory for SUPL session\n");
        return nullptr;
    }
    supl.memoryInUse = 1;
    return supl.memory;
}

void cb_Deallocate(TpSuplSession*, void*)
{
    LogName("tpcb_supl_Deallocate");
    supl.memoryInUse = 0;
    GpsHalAidingInstance()->OnSuplAid(0);
}

void cb_Log(TpSuplSession*, int level, const char* text) { TpArpSuplLogText(level, text); }

void cb_ExceptionAssert(TpSuplSession*, const char* file, int line, const char* text)
{
    Log("tpcb_supl_ExceptionAssert(%s, %d) %s\n", file, line, text);
    fflush(nullptr);
}

void OnConnectionTimeout(void*)
{
    Log("SUPL_H: %s()\n", "cb_TpSuplConnectionTimeOut");
    if (!HasSession())
        return;
    tpsupl_Disconnected(supl.session);
    if (supl.platform->SuplEndConnectionOnTimeOut)
        GpsHalSuplClose(supl.platform, supl.session);
}

void cb_ReqConnection(TpSuplSession* session)
{
    Log("SUPL_H: %s()\n", "tpcb_supl_ReqConnection");
    GpsHalSuplRequestConnection(supl.platform, session, nullptr);
    if (!supl.connectionTimer.Arm(
            supl.platform->SuplForNTTDocomo ? CONNECTION_TIMEOUT_LONG_MS : CONNECTION_TIMEOUT_MS,
            OnConnectionTimeout, nullptr))
        Log("SUPL_H: no request slot for the connection timer\n");
}

void cb_EndConnection(TpSuplSession* session)
{
    Log("SUPL_H: %s()\n", "tpcb_supl_EndConnection");
    if (supl.capEcid == 1)
        GpsHalSuplEcidEnd(supl.engine);
    GpsHalSuplClose(supl.platform, session);
}

void cb_Write(TpSuplSession* session, const uint8_t* bytes, int length)
{
    GpsHalSuplWrite(supl.platform, session, bytes, length);
}

TpSuplTimerId cb_CreateTimer(TpSuplSession*)
{
    if (supl.timer.inUse)
        return 0;
    supl.timer.inUse = 1;
    supl.timer.req = nullptr;
    return 1;
}

void CheckTimerSlot()
{
    if (!supl.timer.inUse)
        cb_ExceptionAssert(nullptr, "tpgps_arp_supl", __LINE__, "pTimerRequest->bInUse");
}

void OnSessionTimer(TpctReq* req, const void*)
{
    if (supl.timer.req == req)
        supl.timer.req = nullptr;
    if (!HasSession())
        return;
    tpsupl_Timeout(supl.session, 1);
    GpsHalNrProtocol(GPSHAL_NR_FAILURE, 6);
    if (supl.platform->SuplEndConnectionOnTimeOut)
        GpsHalSuplClose(supl.platform, supl.session);
}

void OnSessionTimerRelease(TpctReq* req)
{
    if (supl.timer.req == req)
        supl.timer.req = nullptr;
}

int cb_ArmTimer(TpSuplSession*, TpSuplTimerId id, uint32_t ms)
{
    CheckTimerSlot();
    TpctReq* req = NewReq(TPCT_REQ_TIMER);
    if (req == nullptr)
        return 0;
    req->ownerId = TPARP_SUPL_TIMER_OWNER + id - 1;
    req->words[1] = 1;
    req->words[0] = (int32_t)ms;
    req->result1 = OnSessionTimer;
    req->release = OnSessionTimerRelease;
    supl.timer.req = req;
    if (TpctReqStart(supl.engine, req) != 0) {
        supl.timer.req = nullptr;
        memset(req, 0, sizeof *req);
        return 0;
    }
    return 1;
}

int cb_DisarmTimer(TpSuplSession*, TpSuplTimerId)
{
    CheckTimerSlot();
    if (supl.timer.req != nullptr && supl.timer.req->request != nullptr)
        TpctReqStop(supl.engine, supl.timer.req);
    supl.timer.req = nullptr;
    return 1;
}

int cb_DestroyTimer(TpSuplSession* session, TpSuplTimerId id)
{
    CheckTimerSlot();
    (void)cb_DisarmTimer(session, id); // a running request would fire on a freed slot
    supl.timer.inUse = 0;
    return 1;
}

void OnCellIdTimeout(void*)
{
    if (HasSession())
        tpsupl_SetLocationId(supl.session, nullptr);
}

void cb_ReqLocationId(TpSuplSession*)
{
    LogName("tpcb_supl_ReqLocationId");
    if (!supl.cellIdTimer.Arm(CELL_ID_TIMEOUT_MS, OnCellIdTimeout, nullptr))
        Log("SUPL_H: no request slot for the cell timer\n");
    GpsHalSuplGetLocationId(supl.platform);
    if (supl.capEcid == 1)
        GpsHalSuplEcidReq(supl.engine);
}

void cb_NotificationVerificationReq(TpSuplSession* session, const TpSuplNotification* n)
{
    LogName("tpcb_supl_NotificationVerificationReq");
    if (n != nullptr && n->notificationType >= 1 && n->notificationType <= 3)
        GpsHalSuplForwardNotification(supl.platform, session, n);
}

void cb_ReqPosition(TpSuplSession*, int posMethod, const TpSuplQoP* qop)
{
    LogName("tpcb_supl_ReqPosition");
    if (!HasSession())
        return;
    if (supl.networkInitiated && posMethod == POS_METHOD_NONE) {
        tpsupl_SetPosition(supl.session, nullptr);
        return;
    }
    int slot = TakeFixSlot();
    TpctReq* req = slot >= 0 ? NewReq(TPCT_REQ_POS_SINGLE) : nullptr;
    if (req != nullptr) {
        int accuracy = NO_QOP_ACCURACY_M;
        int age = 65535;
        int timeout = 0;
        if (qop != nullptr) {
            supl.lastQop = *qop;
            supl.qopPresent = 1;
            accuracy = (int)TpArpSuplUncertaintyMetres(qop->horacc);
            if (qop->flags & 0x02)
                age = qop->maxLocAge;
            if (qop->flags & 0x04)
                timeout = qop->delay < 31 ? 1 << qop->delay : 0;
        }
        req->words[0] = accuracy;
        req->words[1] = age;
        req->timeout = timeout;
        req->result1 = OnPosition;
        req->status = OnPositionStatus;
    }
    if (slot >= 0 && StartInSlot(slot, req))
        return;
    tpsupl_SetPosition(supl.session, nullptr);
}

void cb_StartSingleShot(TpSuplSession* session, const TpSuplPosInstruct* p)
{
    LogName("tpcb_supl_StartSingleShot");
    if (p == nullptr)
        return;
    supl.lastSingleShot = *p;
    supl.posMethod = p->method == 1 ? 0 : 1;
    if (supl.siPending) {
        supl.siPending = 0;
        OnAssistanceNeed(supl.asstNeed);
        return;
    }
    int slot = TakeFixSlot();
    TpctReq* req = slot >= 0 ? NewReq(TPCT_REQ_RQD_ASST) : nullptr;
    if (req != nullptr)
        req->result1 = OnRqdAsst;
    if (slot >= 0 && StartInSlot(slot, req))
        return;
    StopConnectionTimer();
    tpsupl_AbortWithStatusCode(session, 11);
}

void cb_RequestAssistanceData(TpSuplSession* session, int posMethod)
{
    supl.posMethod = posMethod;
    GpsHalLogFormat(supl.platform, "tpcb_supl_RequestAssistanceData posMethod [%d]\n", posMethod);
    TpSuplAsstRequest request = {};
    request.acquisitionAssistanceRequested = posMethod != 1;
    bool locationAndModel = posMethod != 0 || supl.enhancedAssisted;
    request.referenceLocationRequested = locationAndModel;
    request.navigationModelRequested = locationAndModel;
    request.referenceTimeRequested = 1;
    if (request.navigationModelRequested)
        request.flags = 1;
    tpsupl_RequestAssistanceData(session, &request);
}

void cb_ReportFromSuplEnd(TpSuplSession*, const TpSuplPosition* position, const int* status)
{
    GpsHalLogFormat(supl.platform, "tpcb_supl_ReportFromSuplEnd() [%d]\n", (int)supl.posMethod);
    int code = status != nullptr ? *status : 0;
    if (code != 0 || position == nullptr || supl.posMethod != 0)
        return;
    TpPe_FixStatus fix;
    int yy = 0, mo = 0, dd = 0, hh = 0, mi = 0, ss = 0;
    if (sscanf(position->utcTime, "%2d%2d%2d%2d%2d%2d", &yy, &mo, &dd, &hh, &mi, &ss) == 6) {
        fix.utc.year = (int16_t)(2000 + yy);
        fix.utc.month = (int16_t)mo;
        fix.utc.day = (int16_t)dd;
        fix.utc.hour = (int16_t)hh;
        fix.utc.minute = (int16_t)mi;
        fix.utc.second = (int16_t)ss;
    }
    fix.positionValid = 1;
    fix.fixType = 1;
    fix.latitude = position->latitude;
    fix.longitude = position->longitude;
    fix.height = (position->flags & TPSUPL_POS_ALTITUDE) ? position->altitude : 0;
    fix.altitude = fix.height;
    fix.estAccuracy = (position->flags & TPSUPL_POS_UNCERTAINTY)
        ? TpArpSuplUncertaintyMetres(position->semiMajor)
        : 10000.0;
    fix.dop[0] = 1.0;
    fix.dop[1] = 3000.0;
    fix.dop[2] = 1000.0;
    if (TpctSetFixStatus(supl.engine, &fix) != 0 && fix.positionValid) {
        GpsHalNrProtocol(GPSHAL_NR_SUPL_END_POSITION, 0);
        GpsHalNrSetAidSource(1);
        GpsHalNrFixEnd(GPSHAL_NR_VALID_FIX);
    } else {
        GpsHalNrFixEnd(GPSHAL_NR_FIX_FAILED);
    }
}

void cb_EndSession(TpSuplSession*)
{
    LogName("tpcb_supl_EndSession");
    GpsHalSuplReleaseSession(supl.platform, supl.session);
    for (int i = 0; i < TPARP_SUPL_FIX_SLOTS; ++i) {
        TpctReq* req = supl.fix[i].req;
        FreeFixSlot(i);
        if (req != nullptr && req->request != nullptr) {
            req->release = nullptr; // the slot is already free
            TpctReqStop(supl.engine, req);
        }
    }
}

void AssistanceReceived()
{
    supl.siPending = 0;
    GpsHalAidingInstance()->OnSuplAid(1);
}

void cb_SetReferenceTime(TpSuplSession*, const TpSuplRefTime* r)
{
    supl.siPending = 0;
    GpsHalNrProtocol(GPSHAL_NR_REF_TIME, 0);
    TpAsstTime time;
    time.towMs = r->gpsTOW23b * 80u;
    time.week = r->gpsWeek;
    time.count = 0;
    if (r->flags & 0x02) {
        uint32_t count = r->towAssistCount > 12 ? 12 : r->towAssistCount;
        time.count = (int16_t)count;
        for (uint32_t i = 0; i < count; ++i) {
            const TpSuplTowAssist& in = r->towAssist[i];
            time.entries[i].satellite = in.satelliteID;
            time.entries[i].tlmWord = in.tlmWord;
            // By meaning: the engine record names the three bit values.
            time.entries[i].antiSpoof = in.antiSpoof;
            time.entries[i].alert = in.alert;
            time.entries[i].tlmReserved = in.tlmRsvdBits;
        }
    }
    (void)TpctSetAsstTimeAcc(supl.engine, &time, 1000); // the engine logs a refusal
    AssistanceReceived();
}

void cb_SetReferenceLocation(TpSuplSession*, const TpSuplRefLocation* r)
{
    TpAsstPos pos;
    pos.latitude = r->latitude;
    pos.longitude = r->longitude;
    if (r->flags & TPSUPL_POS_UNCERTAINTY)
        pos.horizontalUnc = TpArpSuplUncertaintyMetres(r->semiMajor);
    if (r->flags & TPSUPL_POS_ALTITUDE) {
        pos.altitude = r->altitude;
        pos.verticalUnc = 45.0 * (pow(1.025, r->altUncertainty) - 1.0);
    }
    (void)TpctSetAsstPos(supl.engine, &pos); // the engine logs a refusal
    AssistanceReceived();
    GpsHalNrProtocol(GPSHAL_NR_REF_LOCATION, 0);
}

void cb_SetNavModel(TpSuplSession*, const TpSuplNavModel* model)
{
    supl.siPending = 0;
    uint32_t count = model->count > 16 ? 16 : model->count;
    for (uint32_t i = 0; i < count; ++i) {
        const TpSuplNavModelElement& s = model->elements[i];
        if (s.satStatus != 1 && s.satStatus != 3)
            continue;
        const TpSuplEphemeris& e = s.ephemeris;
        TpAsstEph eph;
        const int32_t fields[32] = {e.ephemCodeOnL2, e.ephemURA, e.ephemSVhealth, e.ephemIODC,
            e.ephemL2Pflag, (int32_t)e.ephemSF1Rsvd[0], (int32_t)e.ephemSF1Rsvd[1],
            (int32_t)e.ephemSF1Rsvd[2], (int32_t)e.ephemSF1Rsvd[3], e.ephemTgd, e.ephemToc,
            e.ephemAF2, e.ephemAF1, e.ephemAF0, e.ephemCrs, e.ephemDeltaN, e.ephemM0, e.ephemCuc,
            (int32_t)e.ephemE, e.ephemCus, (int32_t)e.ephemAPowerHalf, e.ephemToe, e.ephemFitFlag,
            e.ephemAODA, e.ephemCic, e.ephemOmegaA0, e.ephemCis, e.ephemI0, e.ephemCrc, e.ephemW,
            e.ephemOmegaADot, e.ephemIDot};
        eph.words[0] = s.satelliteID;
        for (int k = 0; k < 32; ++k)
            eph.words[3 + k] = fields[k];
        (void)TpctSetAsstEph(supl.engine, &eph); // the engine logs a refusal
        GpsHalAidingInstance()->OnSuplAid(1);
        GpsHalNrProtocol(GPSHAL_NR_NAV_MODEL, 0);
        GpsHalNrSetAidSource(2);
    }
}

void cb_SetAlmanac(TpSuplSession*, const TpSuplAlmanac* a)
{
    supl.siPending = 0;
    uint32_t count = a->count > 64 ? 64 : a->count;
    for (uint32_t i = 0; i < count; ++i) {
        const TpSuplAlmanacElement& in = a->elements[i];
        TpAsstAlm alm;
        alm.satellite = in.satelliteID;
        alm.e = in.almanacE;
        alm.toa = in.alamanacToa;
        alm.deltaI = in.almanacKsii;
        alm.omegaDot = in.almanacOmegaDot;
        alm.sqrtA = in.almanacAPowerHalf;
        alm.omega0 = in.almanacOmega0;
        alm.omega = in.almanacW;
        alm.m0 = in.almanacM0;
        alm.af1 = in.almanacAF1;
        alm.af0 = in.almanacAF0;
        alm.week = a->alamanacWNa;
        alm.health = in.almanacSVhealth;
        (void)TpctSetAsstAlm(supl.engine, &alm); // the engine logs a refusal
    }
    if (count > 0)
        GpsHalNrProtocol(GPSHAL_NR_ALM_IONO_UTC, 0);
}

void cb_SetAcquisitionAssistance(TpSuplSession*, const TpSuplAcquisAssist* a)
{
    supl.siPending = 0;
    TpAsstAcq acq;
    uint32_t count
        = a->count > (uint32_t)TpAsstAcq::kMaxSats ? (uint32_t)TpAsstAcq::kMaxSats : a->count;
    acq.count = (int16_t)count;
    acq.towMs = a->gpsTOW * 80u;
    for (uint32_t i = 0; i < count; ++i) {
        const TpSuplAcquisElement& in = a->elements[i];
        TpAsstAcqSat& out = acq.sats[i];
        out.satellite = in.svid;
        out.doppler = in.doppler0;
        out.doppler1 = in.doppler1;
        out.dopplerUnc = in.dopplerUncertainty;
        out.codePhase = in.codePhase;
        out.intCodePhase = in.intCodePhase;
        out.gpsBitNumber = in.gpsBitNumber;
        out.codePhaseWindow = in.codePhaseSearchWindow;
        out.azimuth = in.azimuth;
        out.elevation = in.elevation;
        out.hasExtraDoppler = (in.flags & 1) != 0;
        out.hasAngles = (in.flags & 2) != 0;
    }
    (void)TpctSetAsstAcq(supl.engine, &acq); // the engine logs a refusal
    AssistanceReceived();
    GpsHalNrProtocol(GPSHAL_NR_ACQ_ASST, 0);
}

void cb_SetIonosphericModel(TpSuplSession*, const TpSuplIonoModel* m)
{
    supl.siPending = 0;
    TpAsstIono iono;
    const int8_t values[8]
        = {m->alfa0, m->alfa1, m->alfa2, m->alfa3, m->beta0, m->beta1, m->beta2, m->beta3};
    for (int i = 0; i < 4; ++i) {
        iono.alpha[i] = values[i];
        iono.beta[i] = values[4 + i];
    }
    (void)TpctSetAsstIono(supl.engine, &iono); // the engine logs a refusal
    GpsHalNrProtocol(GPSHAL_NR_ALM_IONO_UTC, 0);
}

void cb_SetUTCModel(TpSuplSession*, const TpSuplUtcModel* m)
{
    supl.siPending = 0;
    // Each term into the engine record's field of the same meaning (the record names its
    // fields, so the terms are not moved by position).
    TpAsstUtc utc;
    utc.a1 = m->utcA1;
    utc.a0 = m->utcA0;
    utc.tot = m->utcTot;
    utc.wnt = m->utcWNt;
    utc.dtls = m->utcDeltaTls;
    utc.wnlsf = m->utcWNlsf;
    utc.dn = (uint8_t)m->utcDN;
    utc.dtlsf = m->utcDeltaTlsf;
    (void)TpctSetAsstUtc(supl.engine, &utc); // the engine logs a refusal
    GpsHalNrProtocol(GPSHAL_NR_ALM_IONO_UTC, 0);
}

void cb_SetDGPSCorrections(TpSuplSession*, const TpSuplDgpsCorrections*) { }
void cb_SetRTIntegrity(TpSuplSession*, const TpSuplRtIntegrity*) { }

const TpSuplCallbacks callbacks = {
    cb_Allocate,
    cb_Deallocate,
    cb_Log,
    cb_ExceptionAssert,
    cb_ReqConnection,
    cb_EndConnection,
    cb_Write,
    cb_CreateTimer,
    cb_DestroyTimer,
    cb_ArmTimer,
    cb_DisarmTimer,
    cb_ReqLocationId,
    cb_NotificationVerificationReq,
    cb_ReqPosition,
    cb_RequestAssistanceData,
    cb_SetReferenceTime,
    cb_SetReferenceLocation,
    cb_SetAcquisitionAssistance,
    cb_SetAlmanac,
    cb_SetNavModel,
    cb_SetIonosphericModel,
    cb_SetUTCModel,
    cb_SetDGPSCorrections,
    cb_SetRTIntegrity,
    cb_ReportFromSuplEnd,
    cb_StartSingleShot,
    cb_EndSession,
};

// ---------------------------------------------------------------------------------------------
// The transport's view of the adapter.

void AbortSession(GpsHalConfig*, TpSuplSession* session)
{
    StopConnectionTimer();
    tpsupl_Abort(session);
}

void ServerKey(TpSuplSession* session, const char* host)
{
    tpsupl_NetworkRequest(session, nullptr, 0, host);
}

bool AutoSlp() { return supl.autoSlp != 0; }
bool HmacKeyConfigured() { return supl.hmacKey[0] != '\0'; }
bool FixedCell(int32_t* mcc, int32_t* mnc, int32_t* lac, int32_t* cellId)
{
    *mcc = supl.fixedMcc;
    *mnc = supl.fixedMnc;
    *lac = supl.fixedLac;
    *cellId = supl.fixedCellId;
    return supl.fixedCellId != 0;
}
TpSuplSession* CurrentSession() { return HasSession() ? supl.session : nullptr; }

const GpsHalSuplTransportOps transportOps
    = {AbortSession, ServerKey, AutoSlp, HmacKeyConfigured, FixedCell, CurrentSession};

void OnStop(GpsHalConfig*, void*)
{
    supl.connectionTimer.Stop();
    supl.cellIdTimer.Stop();
}

// ---------------------------------------------------------------------------------------------
// Events.

void OnNetworkInitiated(const uint8_t* bytes, int length)
{
    int offset = 0, messageLength = 0;
    bool restart = false;
    bool found = TpArpSuplFindInitMessage(bytes, length, &offset, &messageLength, &restart);
    if (restart && HasSession()) {
        StopConnectionTimer();
        tpsupl_Abort(supl.session);
    }
    if (found && messageLength > 0 && supl.enable) {
        const uint8_t* message = bytes + offset;
        TpSuplPdu pdu = {};
        TpSuplInit init = {};
        int decoded = tpsupl_DecodeSuplInit10(message, messageLength, &pdu, sizeof pdu, &init);
        if (HasSession()) {
            if (decoded == 0 && (init.flags & 0x01) && init.notification.notificationType == 4) {
                TpArpSuplCancel(supl.platform);
            } else {
                int status = decoded == 0 ? 0
                    : decoded == -4       ? 5
                    : decoded == -3       ? 11
                    : decoded == -2       ? 2
                                          : 0;
                uint8_t end[SUPL_END_MAX];
                const char* key = supl.hmacKey[0] != '\0'
                    ? supl.hmacKey
                    : GpsHalSuplGetServerInfo(supl.platform, supl.session);
                int endLength = tpsupl_PrepareSuplEnd(
                    status, &pdu, message, messageLength, key, end, (int)sizeof end);
                if (endLength > 0)
                    GpsHalSuplWrite(supl.platform, supl.session, end, endLength);
            }
        }
        if (!HasSession()) {
            TpSuplSession* session = tpsupl_Create();
            if (session != nullptr) {
                supl.networkInitiated = 1;
                supl.session = session;
                if (restart)
                    StartCntinQuery(true);
                PrepareSession();
                if (HasSession()) {
                    const char* key = supl.hmacKey;
                    if (key[0] == '\0') {
                        key = GpsHalSuplGetServerInfo(supl.platform, supl.session);
                        char line[300];
                        snprintf(line, sizeof line, "SUPL: (%s): Key=(%s)\n", "OnNetworkInitiated",
                            key != nullptr ? key : "");
                        TpArpSuplLogText(7, line);
                    }
                    tpsupl_NetworkRequest(supl.session, message, messageLength, key);
                }
                return;
            }
        }
    }
    if (restart)
        StartCntinQuery(false);
}

void OnAssistanceRequest(const GpsHalSuplEvent* e)
{
    if (!supl.enable)
        return;
    Log("SUPL_H: Got Assistance request from GPS engine [%08X]\n", (unsigned)e->need);
    if (e->need == 0 || HasSession())
        return;
    supl.asstNeed = e->need;
    supl.asstAccuracyM = e->accuracyM;
    supl.siPending = 1;
    TpSuplSession* session = tpsupl_Create();
    if (session == nullptr || !HasSession())
        return;
    supl.session = session;
    supl.networkInitiated = 0;
    PrepareSession();
    TpSuplQoP qop = {};
    qop.flags = 0x02;
    qop.horacc = (uint8_t)TpArpSuplUncertaintyCode((double)e->accuracyM);
    qop.maxLocAge = 1;
    (void)tpsupl_Request(supl.session, &qop); // a refused request ends the session there
}

void OnSuplEvent(const GpsHalSuplEvent* e)
{
    switch (e->kind) {
    case GPSHAL_SUPL_EV_CONNECTED:
        if (HasSession()) {
            StopConnectionTimer();
            tpsupl_Connect(supl.session, (int)e->result);
        }
        break;
    case GPSHAL_SUPL_EV_DISCONNECTED:
        if (HasSession()) {
            StopConnectionTimer();
            tpsupl_Disconnected(supl.session);
        }
        break;
    case GPSHAL_SUPL_EV_NETWORK_INITIATED:
        OnNetworkInitiated(e->data, e->length);
        break;
    case GPSHAL_SUPL_EV_DATA:
        if (HasSession()) {
            tpsupl_Data(supl.session, e->data, e->length);
            if (HasSession())
                GpsHalSuplReadPending(supl.platform, supl.session);
        }
        break;
    case GPSHAL_SUPL_EV_LOCATION_ID: {
        auto* id = reinterpret_cast<const TpSuplLocationId*>(e->data);
        supl.cellIdTimer.Stop();
        if (supl.capEcid == 1)
            GpsHalSuplEcidGotGeneralLocId(supl.engine, supl.session, id);
        else if (HasSession())
            tpsupl_SetLocationId(supl.session, id);
        break;
    }
    case GPSHAL_SUPL_EV_VERIFY_ACCEPTED:
    case GPSHAL_SUPL_EV_VERIFY_REFUSED:
        if (HasSession())
            tpsupl_VerificationRsp(supl.session, e->kind == GPSHAL_SUPL_EV_VERIFY_ACCEPTED ? 1 : 0);
        break;
    case GPSHAL_SUPL_EV_ASSISTANCE:
        OnAssistanceRequest(e);
        break;
    default:
        break;
    }
}

int ParseTrue(const char* value) { return strcmp(value, "true") == 0 ? 1 : 2; }

const TpctAdapter adapter = {TpArpSuplCreate, nullptr, TpArpSuplConfigKey, TpArpSuplStart,
    TPARP_SUPL_EVENT_MASK, TpArpSuplEvents};

} // namespace

// ---------------------------------------------------------------------------------------------

double TpArpSuplUncertaintyMetres(int code) { return 10.0 * (pow(1.1, code) - 1.0); }

int TpArpSuplUncertaintyCode(double metres)
{
    if (!(metres > 0))
        return 0;
    return Clamp127(lround(10.49205868725707 * log(1.0 + metres / 10.0)));
}

int TpArpSuplAltitudeCode(double metres)
{
    if (!(metres > 0))
        return 0;
    return Clamp127(lround(40.497942303194534 * log(1.0 + metres / 45.0)));
}

bool TpArpSuplFindInitMessage(
    const uint8_t* bytes, int length, int* offset, int* messageLength, bool* restart)
{
    *restart = false;
    *offset = 0;
    *messageLength = 0;
    if (bytes == nullptr || length <= 0)
        return false;
    static const uint8_t marker[5] = {1, 2, 3, 4, 5};
    if (length > 4 && length >= 5 && memcmp(bytes, marker, 5) == 0) {
        *restart = true;
        *offset = 5;
        *messageLength = length - 5;
        return *messageLength > 0;
    }
    if (length >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0) {
        // Wrapper blocks: the fourth byte of a block is its length; the message sits at the first
        // p >= 14 with the version 1.0.0 at p+2 and its length byte ending it at the block's end.
        int block = 0;
        while (block + 3 < length) {
            int blockLength = bytes[block + 3];
            if (blockLength == 0)
                return false; // a block that does not advance ends the scan
            int end = block + blockLength;
            if (end > length)
                end = length;
            for (int p = 14; p + 2 < blockLength && block + p + 4 < end; ++p) {
                const uint8_t* m = bytes + block + p;
                if (m[2] == 1 && m[3] == 0 && m[4] == 0 && p + m[1] == blockLength) {
                    *offset = block + p;
                    *messageLength = end - (block + p);
                    return true;
                }
            }
            block += blockLength;
        }
        return false;
    }
    *messageLength = length;
    return true;
}

void* TpArpSuplCreate()
{
    memset(static_cast<void*>(&supl), 0, sizeof supl); // the timers are set again below
    supl.connectionTimer = GpsHalTimer();
    supl.cellIdTimer = GpsHalTimer();
    snprintf(supl.rtiConfig, sizeof supl.rtiConfig, "%s", "rti.status.invalid/rtistatus.dat");
    for (uint32_t& t : supl.userTimersMs)
        t = 10000;
    supl.posMethod = POS_METHOD_NONE;
    GpsHalAddStopHandler(OnStop, nullptr);
    return &supl;
}

void TpArpSuplConfigKey(void*, const char* key, const char* value)
{
    if (key == nullptr || value == nullptr)
        return;
    if (strcmp(key, "arp-supl-enable") == 0)
        supl.enable = strcmp(value, "true") == 0;
    else if (strcmp(key, "enhanced-assisted") == 0)
        supl.enhancedAssisted = strcmp(value, "true") == 0;
    else if (strcmp(key, "prefer-coarse-time") == 0)
        supl.preferCoarseTime = strcmp(value, "true") == 0;
    else if (strcmp(key, "arp-supl-auto-slp") == 0)
        supl.autoSlp = strcmp(value, "true") == 0;
    else if (strcmp(key, "arp-supl-cap-msa") == 0)
        supl.capMsa = ParseTrue(value);
    else if (strcmp(key, "arp-supl-cap-msb") == 0)
        supl.capMsb = ParseTrue(value);
    else if (strcmp(key, "arp-supl-cap-ecid") == 0)
        supl.capEcid = ParseTrue(value);
    else if (strcmp(key, "arp-supl-hmac-key") == 0)
        snprintf(supl.hmacKey, sizeof supl.hmacKey, "%s", value);
    else if (strcmp(key, "arp-supl-max-aid-tries") == 0)
        supl.maxAidTries = (int32_t)strtol(value, nullptr, 10);
    else if (strcmp(key, "rti-config") == 0)
        snprintf(supl.rtiConfig, sizeof supl.rtiConfig, "%s", value);
    else if (strcmp(key, "rti-key") == 0)
        TpArpSuplRtiSetKey(value);
    else if (strcmp(key, "SuplUT1Seconds") == 0)
        supl.userTimersMs[0] = (uint32_t)strtoul(value, nullptr, 10) * 1000u;
    else if (strcmp(key, "SuplUT2Seconds") == 0)
        supl.userTimersMs[1] = (uint32_t)strtoul(value, nullptr, 10) * 1000u;
    else if (strcmp(key, "SuplUT3Seconds") == 0)
        supl.userTimersMs[2] = (uint32_t)strtoul(value, nullptr, 10) * 1000u;
    else if (strcmp(key, "SuplFixedMNC") == 0)
        supl.fixedMnc = (int32_t)strtol(value, nullptr, 10);
    else if (strcmp(key, "SuplFixedMCC") == 0)
        supl.fixedMcc = (int32_t)strtol(value, nullptr, 10);
    else if (strcmp(key, "SuplFixedLAC") == 0)
        supl.fixedLac = (int32_t)strtol(value, nullptr, 10);
    else if (strcmp(key, "SuplFixedCellID") == 0)
        supl.fixedCellId = (int32_t)strtol(value, nullptr, 10);
}

void TpArpSuplStart(void*, TpEngine* engine)
{
    supl.engine = engine;
    supl.platform = TpctGetPlatform(engine);
    supl.connectionTimer.Init(engine, supl.platform, "SUPL-connection");
    supl.cellIdTimer.Init(engine, supl.platform, "SUPL-CID");
    tpsupl_SetCallbacks(&callbacks);
    GpsHalSuplSetTransportOps(&transportOps);
    if (supl.capEcid == 1)
        GpsHalSuplEcidInit(engine);
}

void TpArpSuplEvents(void*, TpEngine* engine, const GpsHalEvent* event)
{
    if (supl.engine == nullptr)
        supl.engine = engine;
    LogName("TpArpSuplEvents");
    Log("SUPL_H: supl_enabled=%d\n", (int)supl.enable);
    if (event->type == GPSHAL_EVT_ENGINE_DATA) {
        Log("SUPL: TPCTEV_PAL_TPL_ASST_REQ received\n");
        uint32_t word = 0;
        if (event->data != nullptr && event->length >= 4)
            memcpy(&word, event->data, sizeof word);
        if (word & 0x20)
            TpArpSuplRtiStart(&supl);
        return;
    }
    if (event->type == GPSHAL_EVT_SUPL && event->length == GPSHAL_SUPL_EVENT_SIZE
        && event->data != nullptr)
        OnSuplEvent(static_cast<const GpsHalSuplEvent*>(event->data));
}

const TpctAdapter* TpArpSuplAdapter() { return &adapter; }

void TpArpSuplEnable(GpsHalConfig*, bool on)
{
    LogName(on ? "TpArpSuplEnable" : "TpArpSuplDisable");
    supl.enable = on ? 1 : 0;
}

void TpArpSuplCancel(GpsHalConfig*)
{
    LogName("TpArpSuplCancel");
    if (!HasSession())
        return;
    StopConnectionTimer();
    tpsupl_Abort(supl.session);
    cb_EndConnection(supl.session);
}

TpArpSupl* TpArpSuplGet() { return &supl; }
TpSuplSession* TpArpSuplSession() { return HasSession() ? supl.session : nullptr; }
bool TpArpSuplSessionRunning() { return HasSession(); }

void TpArpSuplLogText(int level, const char* text)
{
    static const char* const prefixes[] = {"SUPL_M: ", "SUPL_A: ", "SUPL_C: ", "SUPL_E: ",
        "SUPL_W: ", "SUPL_N: ", "SUPL_I: ", "SUPL_D: "};
    if (text == nullptr)
        return;
    size_t used = strlen(supl.logLine);
    if (used == 0) {
        const char* prefix = level >= 0 && level <= 7 ? prefixes[level] : "SUPL_U: ";
        snprintf(supl.logLine, sizeof supl.logLine, "%s", prefix);
        used = strlen(supl.logLine);
    }
    snprintf(supl.logLine + used, sizeof supl.logLine - used, "%s", text);
    if (strchr(supl.logLine, '\n') != nullptr || strlen(supl.logLine) + 1 >= sizeof supl.logLine) {
        GpsHalLogText(supl.platform, supl.logLine);
        supl.logLine[0] = '\0';
    }
}
