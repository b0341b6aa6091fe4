// The control-plane glue between the network's documents and the engine: position
// instructions become job requests (position or measurements, single or periodic), assistance
// elements become engine assistance, and the engine's reports become the records the AT control
// plane turns into documents. Keep-alive and warm-standby requests keep the receiver warm
// between network requests when configured. Reactor thread only.
#include "VornCPlane.h"

#include "GpsHal3GPPAT.h"
#include "GpsHalJobRecords.h"
#include "GpsHalLog.h"
#include "GpsHalNr.h"
#include "TpEngine.h"
#include "TpEngineRecords.h"
#include "TpPeMeasReport.h"
#include "TpPeRqdAsst.h"
#include "TpPe_FixStatus.h"

#include <cstring>

namespace {

VornCPlane cplane;
TpctReq* warmStandby = nullptr;

#define CP_LOG(...) GpsHalLog(cplane.context, __VA_ARGS__)

TpEngine* EngineOf(TpctReq* req) { return req != nullptr ? req->engine : nullptr; }

TpctReq* NewReq(int32_t type, TpEngine* engine)
{
    return GpsHalJob().reqNew != nullptr ? GpsHalJob().reqNew(type, engine) : nullptr;
}
int StartReq(TpEngine* engine, TpctReq* req)
{
    return GpsHalJob().reqStart != nullptr ? GpsHalJob().reqStart(engine, req) : -1;
}
void StopReq(TpEngine* engine, TpctReq* req)
{
    if (GpsHalJob().reqStop != nullptr)
        GpsHalJob().reqStop(engine, req);
}
TpctReq* FindReq(uint32_t owner, TpEngine* engine)
{
    return GpsHalJob().reqFind != nullptr ? GpsHalJob().reqFind(owner, engine) : nullptr;
}

void vorn_cp_stop_request(TpEngine* engine, TpctReq* req)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    CP_LOG("CP_I: %s: pCPRequest(0x%08X)\n", __func__, (unsigned)(uintptr_t)req);
    StopReq(engine, req);
}

void StopKeepAliveTimer(TpEngine* engine, const char* caller)
{
    TpctReq* timer = FindReq(VORN_CP_KEEPALIVE_TIMER_OWNER, engine);
    if (timer != nullptr) {
        StopReq(engine, timer);
        CP_LOG("CP_I: %s, Stop Timer \n", caller);
    }
}

void vorn_cp_reqperiodic_keepalive(TpEngine* engine)
{
    StopKeepAliveTimer(engine, __func__);
    TpctReq* periodic = FindReq(VORN_CP_KEEPALIVE_OWNER, engine);
    if (periodic == nullptr) {
        periodic = NewReq(TPCT_REQ_POS_PERIODIC, engine);
        if (periodic == nullptr) {
            CP_LOG("CP_E: error creating periodic request");
            return;
        }
        periodic->words[0] = 1000;
        periodic->words[2] = 100;
        periodic->ownerId = VORN_CP_KEEPALIVE_OWNER;
        if (StartReq(engine, periodic) != 0) {
            CP_LOG("CP_E: error creating periodic request");
            return;
        }
        CP_LOG("CP_I: %s, Periodic req \n", __func__);
    }
    TpctReq* timer = NewReq(TPCT_REQ_TIMER, engine);
    if (timer == nullptr) {
        CP_LOG("CP_E: Error creating timer");
        StopReq(engine, periodic);
        return;
    }
    timer->words[0] = (int32_t)VORN_CP_KEEPALIVE_MS;
    timer->words[1] = 1;
    timer->ownerId = VORN_CP_KEEPALIVE_TIMER_OWNER;
    timer->result1 = vorn_cp_reqperiodic_destroy;
    if (StartReq(engine, timer) != 0) {
        CP_LOG("CP_E: Error starting timer");
        StopReq(engine, periodic);
        return;
    }
    CP_LOG("CP_I: %s, Start Timer \n", __func__);
}

void vorn_cp_reqperiodic_destroy_warm_standby(TpEngine* engine)
{
    TpctReq* req = FindReq(VORN_CP_WARM_STANDBY_OWNER, engine);
    if (req == nullptr) {
        CP_LOG("CP_W: Unable to find periodic request");
        return;
    }
    StopReq(engine, req);
    CP_LOG("CP_I: %s, Periodic stop warm standby \n", __func__);
}

void VornCPlaneSetRefTime(TpEngine* engine, const VornGpsRilRefTime& in)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    TpAsstTime time;
    time.towMs = in.gpsTow;
    time.week = in.gpsWeek;
    int count = in.count > TpAsstTime::kMaxEntries ? TpAsstTime::kMaxEntries : in.count;
    time.count = (int16_t)count;
    for (int i = 0; i < count; ++i) {
        time.entries[i].satellite = in.sats[i].satId;
        time.entries[i].tlmWord = in.sats[i].tlmWord;
        time.entries[i].antiSpoof = in.sats[i].antiSpoof ? 1 : 0;
        time.entries[i].alert = in.sats[i].alert ? 1 : 0;
        time.entries[i].tlmReserved = in.sats[i].tlmRes;
    }
    CP_LOG("CP_I: %s: GpsTow = %lu, gpsWeek = %lu, nrOfSats = %d\n", __func__,
        (unsigned long)in.gpsTow, (unsigned long)in.gpsWeek, (int)in.count);
    (void)engine->SetAsstTime(&time, 0); // an engine not loaded ignores the aid
    GpsHalNrProtocol(GPSHAL_NR_REF_TIME, 0);
}

void VornCPlaneSetRefLocation(TpEngine* engine, const VornGpsRilRefLocation& in)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    TpAsstPos position;
    position.latitude = in.latitude;
    position.longitude = in.longitude;
    position.altitude = (in.flags & VORN_GPS_RIL_LOC_ALT) != 0 ? (double)in.altitude : 0.0;
    position.horizontalUnc
        = (in.flags & VORN_GPS_RIL_LOC_HOR_UNC) != 0 ? (double)in.horizontalUnc : 65535.0;
    position.verticalUnc
        = (in.flags & VORN_GPS_RIL_LOC_ALT_UNC) != 0 ? (double)in.altitudeUnc : 32767.0;
    (void)engine->SetAsstPos(&position, 0); // an engine not loaded ignores the aid
    GpsHalNrProtocol(GPSHAL_NR_REF_LOCATION, 0);
}

void VornCPlaneSetEphemeris(TpEngine* engine, const VornGpsRilNavModel& in)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    if (in.satStatus != 1 && in.satStatus != 3) {
        CP_LOG("CP_I: SatStatusType not allowed:%d\n", (int)in.satStatus);
        return;
    }
    const VornGpsRilEphemeris& e = in.eph;
    TpAsstEph eph;
    int32_t* w = eph.words;
    w[0] = in.satId;
    w[1] = 0;
    w[2] = in.satStatus == 1 ? 0 : in.satStatus == 2 ? 1 : in.satStatus == 3 ? 2 : 3;
    const struct {
        const char* name;
        int32_t value;
    } fields[] = {{"codeL2", e.l2_code}, {"URA", e.ura}, {"health", e.sv_health}, {"IODC", e.iodc},
        {"L2Pdata", e.l2p_flag}, {"SF1Reserved0", (int32_t)e.esr1},
        {"SF1Reserved1", (int32_t)e.esr2}, {"SF1Reserved2", (int32_t)e.esr3},
        {"SF1Reserved3", e.esr4}, {"T_GD", e.tgd}, {"Toc", e.toc}, {"a_f2", e.af2}, {"a_f1", e.af1},
        {"a_f0", e.af0}, {"Crs", e.crs}, {"Delta_n", e.delta_n}, {"M0", e.m0}, {"Cuc", e.cuc},
        {"e", (int32_t)e.ecc}, {"Cus", e.cus}, {"Asqrt", (int32_t)e.power_half}, {"Toe", e.toe},
        {"FitIntervalFlag", e.fit_flag}, {"AODO", e.aoda}, {"Cic", e.cic}, {"Omega0", e.omega0},
        {"Cis", e.cis}, {"i0", e.i0}, {"Crc", e.crc}, {"Omega", e.omega},
        {"Omega_dot", e.omega_dot}, {"IDOT", e.idot}};
    static_assert(sizeof fields / sizeof fields[0] + 3 == TpAsstEph::kWords,
        "every ephemeris word is filled");
    CP_LOG("CP_I: %s: oEph.SatID = %lu\n", __func__, (unsigned long)(uint32_t)w[0]);
    CP_LOG("CP_I: %s: oEph.ExtensionBit = %lu\n", __func__, (unsigned long)(uint32_t)w[1]);
    CP_LOG("CP_I: %s: oEph.SatStatus = %lu\n", __func__, (unsigned long)(uint32_t)w[2]);
    int word = 3;
    for (const auto& field : fields) {
        w[word++] = field.value;
        CP_LOG("CP_I: %s: oEph.%s = %lu\n", __func__, field.name,
            (unsigned long)(uint32_t)field.value);
    }
    if (in.satId > 63) {
        CP_LOG("CP_W: %s: SatID:%d out of the limits\n", __func__, (int)in.satId);
        return;
    }
    (void)engine->SetAsstEph(&eph); // an engine not loaded ignores the aid
    GpsHalNrProtocol(GPSHAL_NR_NAV_MODEL, 0);
    GpsHalNrSetAidSource(2);
}

void VornCPlaneSetAlmanac(TpEngine* engine, const VornGpsRilAlmanac& in)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    int count = in.count > VORN_GPS_RIL_MAX_ALM_SATS ? VORN_GPS_RIL_MAX_ALM_SATS : in.count;
    for (int i = 0; i < count; ++i) {
        const VornGpsRilAlmSat& s = in.sats[i];
        TpAsstAlm alm;
        alm.week = in.wna;
        alm.satellite = s.sat_id;
        alm.e = s.alm_ecc;
        alm.toa = s.alm_toa;
        alm.deltaI = s.alm_ksii;
        alm.omegaDot = s.alm_omega_dot;
        alm.health = s.alm_sv_health;
        alm.sqrtA = s.alm_power_half;
        alm.omega0 = s.alm_omega0;
        alm.omega = s.alm_omega;
        alm.m0 = s.alm_m0;
        alm.af0 = s.alm_af0;
        alm.af1 = s.alm_af1;
        (void)engine->SetAsstAlm(&alm); // an engine not loaded ignores the aid
    }
    GpsHalNrProtocol(GPSHAL_NR_ALM_IONO_UTC, 0);
}

void VornCPlaneSetAcquisitionAssistance(TpEngine* engine, const VornGpsRilAcqAssist& in)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    TpAsstAcq acq;
    acq.towMs = in.gpsTow;
    CP_LOG("CP_I: %s: otAcqAid.GPSTow = %ld, acqAssist->gpsTow = %lu\n", __func__, (long)acq.towMs,
        (unsigned long)in.gpsTow);
    int count = in.count;
    if (count > TpAsstAcq::kMaxSats) {
        CP_LOG("CP_W: Network is reporting more SVs for tow assistance than the maximum allowed "
               "(sent: %d, mas: %d)\n",
            count, TpAsstAcq::kMaxSats);
        count = TpAsstAcq::kMaxSats;
    }
    CP_LOG("CP_I: acqAssist->numberOfSat=%d\n", count);
    acq.count = (int16_t)count;
    for (int i = 0; i < count; ++i) {
        const VornGpsRilAcqSat& s = in.sats[i];
        TpAsstAcqSat& d = acq.sats[i];
        d.satellite = s.satId;
        d.doppler = s.dopl0;
        if (s.dopplerExtra) {
            d.hasExtraDoppler = 1;
            d.doppler1 = s.dopl1;
            d.dopplerUnc = (uint16_t)s.doplUncert;
        }
        d.codePhase = s.codePh;
        d.intCodePhase = s.codePhInt;
        d.gpsBitNumber = s.gpsBitNo;
        d.codePhaseWindow = (uint16_t)s.srchW;
        if (s.azEl) {
            d.hasAngles = 1;
            d.azimuth = s.az;
            d.elevation = s.elev;
        }
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].PrnID=%d\n", i, d.satellite);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].Dopp0=%d\n", i, d.doppler);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].DopExt=%d\n", i, d.hasExtraDoppler);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].Dopp1=%d\n", i, d.doppler1);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].DoppErr=%d\n", i, d.dopplerUnc);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].CodePhase=%d\n", i, d.codePhase);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].IntCodePhase=%d\n", i, d.intCodePhase);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].GPSBitNumber=%d\n", i, d.gpsBitNumber);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].SearchWindow=%d\n", i, d.codePhaseWindow);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].AngExt=%d\n", i, d.hasAngles);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].Azimuth=%d\n", i, d.azimuth);
        CP_LOG("CP_I: otAcqAid.arrStAiding[%d].Elevation=%d\n", i, d.elevation);
    }
    GpsHalNrProtocol(GPSHAL_NR_ACQ_ASST, 0);
    (void)engine->SetAsstAcq(&acq); // an engine not loaded ignores the aid
}

void VornCPlaneSetIonosphericModel(TpEngine* engine, const VornGpsRilIono& in)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    TpAsstIono iono;
    memcpy(iono.alpha, in.alpha, sizeof iono.alpha);
    memcpy(iono.beta, in.beta, sizeof iono.beta);
    (void)engine->SetAsstIono(&iono); // an engine not loaded ignores the aid
    GpsHalNrProtocol(GPSHAL_NR_ALM_IONO_UTC, 0);
}

void VornCPlaneSetUTCModel(TpEngine* engine, const VornGpsRilUtc& in)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    TpAsstUtc utc;
    utc.a1 = in.a1;
    utc.a0 = in.a0;
    utc.tot = in.tot;
    utc.wnt = in.wnt;
    utc.dtls = in.dtls;
    utc.wnlsf = in.wnlsf;
    utc.dn = in.dn;
    utc.dtlsf = in.dtlsf;
    (void)engine->SetAsstUtc(&utc); // an engine not loaded ignores the aid
    GpsHalNrProtocol(GPSHAL_NR_ALM_IONO_UTC, 0);
}

void ReportDone()
{
    GpsHalNrProtocol(GPSHAL_NR_SUCCESS, 0);
    GpsHalNrSetFixOrigin(2);
    GpsHalNrFixEnd(GPSHAL_NR_VALID_FIX);
    GpsHalNrEndSession(0, 0);
}

} // namespace

VornCPlane* VornCPlaneCreate(const VornCPlaneCallbacks& callbacks, GpsHal3GPPATSender* sender,
    uint32_t flags, GpsHalConfig* context)
{
    cplane = VornCPlane{};
    cplane.callbacks = callbacks;
    cplane.sender = sender;
    cplane.context = context;
    cplane.enhancedAssisted = (flags & VORN_CP_ENHANCED_ASSISTED) != 0;
    cplane.TISEnabled = (flags & VORN_CP_TIS_ENABLED) != 0;
    cplane.TISWarmStandby = (flags & VORN_CP_TIS_WARM_STANDBY) != 0;
    warmStandby = nullptr;
    return &cplane;
}

void VornCPlaneDestroy(VornCPlane* instance)
{
    if (instance != nullptr)
        instance->current = nullptr;
}

void VornCPlaneKeepAliveStop(TpEngine*) { }

void VornCPlaneSetAssistance(VornCPlane*, TpEngine* engine, const VornGpsRilAssistElem* element)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    if (engine == nullptr || element == nullptr)
        return;
    CP_LOG("CP_I: vorn_cp_setassistance : asst.data_type = 0x%08X\n", (unsigned)element->dataType);
    switch (element->dataType) {
    case VORN_GPS_RIL_ASST_REF_TIME:
        VornCPlaneSetRefTime(engine, element->refTime);
        break;
    case VORN_GPS_RIL_ASST_REF_LOC:
        VornCPlaneSetRefLocation(engine, element->refLocation);
        break;
    case VORN_GPS_RIL_ASST_NAV_MODEL:
        VornCPlaneSetEphemeris(engine, element->navModel);
        break;
    case VORN_GPS_RIL_ASST_DGPS:
        CP_LOG("CP_I: %s:%d\n", "VornCPlaneSetDGPSCorrections", __LINE__);
        break;
    case VORN_GPS_RIL_ASST_IONO:
        VornCPlaneSetIonosphericModel(engine, element->iono);
        break;
    case VORN_GPS_RIL_ASST_UTC:
        VornCPlaneSetUTCModel(engine, element->utc);
        break;
    case VORN_GPS_RIL_ASST_ALMANAC:
        VornCPlaneSetAlmanac(engine, element->almanac);
        break;
    case VORN_GPS_RIL_ASST_ACQ:
        VornCPlaneSetAcquisitionAssistance(engine, element->acqAssist);
        break;
    case VORN_GPS_RIL_ASST_RTI:
        CP_LOG("CP_I: %s:%d\n", "VornCPlaneSetRTIntegrity", __LINE__);
        break;
    default:
        break;
    }
}

int VornCPlaneFixRequest(VornCPlane* instance, TpEngine* engine, const VornGpsRilPosInstruct* in)
{
    if (instance == nullptr || engine == nullptr || in == nullptr)
        return -1;
    if (instance->current != nullptr) {
        vorn_cp_stop_request(engine, instance->current);
        instance->current = nullptr;
    }
    if (in->positionMethod == VORN_GPS_RIL_METHOD_ABORT) {
        StopKeepAliveTimer(engine, __func__);
        return 0;
    }
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    TpctReq* query = NewReq(TPCT_REQ_RQD_ASST, engine);
    if (query != nullptr) {
        query->ownerId = 0;
        query->result1 = VornCPOnReqAsst;
        if (StartReq(engine, query) != 0)
            CP_LOG("CP_W: %s: assistance query not started\n", __func__);
    }
    instance->positionMethod = in->positionMethod;
    CP_LOG("CP_I: %s: pos_method = %d\n", __func__, (int)in->positionMethod);

    const bool assisted = in->positionMethod == VORN_GPS_RIL_METHOD_UE_ASSISTED;
    int32_t type = assisted
        ? (in->timeoutSecond != 0 ? TPCT_REQ_MEAS_SINGLE : TPCT_REQ_MEAS_PERIODIC)
        : (in->timeoutSecond != 0 ? TPCT_REQ_POS_SINGLE : TPCT_REQ_POS_PERIODIC);
    TpctReq* req = NewReq(type, engine);
    if (req == nullptr)
        return -1;
    req->ownerId = (uint32_t)(uintptr_t)engine;
    const int32_t guard = instance->sender != nullptr ? instance->sender->guardTimeSec : 0;
    int32_t accuracy = in->accuracyMeter > 32767 ? 32767 : (int32_t)in->accuracyMeter;
    CP_LOG("CP_I: lAccuracyMeters = %d, round_trip_response_time = %d, "
           "control_plane_guard_rsp_time_sec = %d\n",
        accuracy, (int)in->timeoutSecond, (int)guard);
    if (accuracy == 0)
        accuracy = 50;
    int64_t timeout = (int64_t)in->timeoutSecond - guard;
    if (timeout < 0)
        timeout = 0;
    // The period arrives in seconds; an absurd one is held to the 32-bit millisecond range.
    int64_t periodMs = (int64_t)in->timePeriodMs * 1000;
    if (periodMs <= 0 || periodMs > INT32_MAX)
        periodMs = 1000;
    const int32_t enhanced = instance->enhancedAssisted ? 1 : 0;
    switch (type) {
    case TPCT_REQ_MEAS_SINGLE:
        req->timeout = (int32_t)timeout;
        req->words[0] = accuracy;
        req->words[1] = enhanced;
        req->result1 = VornCPOnMeas_cb;
        GpsHalNrProtocol(GPSHAL_NR_SINGLE_FIX, 0);
        break;
    case TPCT_REQ_MEAS_PERIODIC:
        req->words[0] = (int32_t)periodMs;
        req->words[1] = accuracy;
        req->words[4] = enhanced;
        req->result1 = VornCPOnMeas_cb;
        CP_LOG("CP_I: TPGPS_REQ_MEAS_PERIODIC : ulPeriodMs=%d, lAccuracyMeters = %d, "
               "rsp_time = %d\n",
            (int)periodMs, accuracy, (int)in->timeoutSecond);
        GpsHalNrProtocol(GPSHAL_NR_PERIODIC_FIX, 0);
        break;
    case TPCT_REQ_POS_SINGLE:
        req->timeout = (int32_t)timeout;
        req->words[0] = accuracy;
        req->result1 = VornCPOnPosition_cb;
        GpsHalNrProtocol(GPSHAL_NR_SINGLE_FIX, 0);
        break;
    default:
        req->words[0] = (int32_t)periodMs;
        req->words[2] = accuracy;
        req->result1 = VornCPOnPosition_cb;
        CP_LOG("CP_I: TPGPS_REQ_PERIODIC : ulPeriodMs=%d, lAccuracyMeters = %d, rsp_time = %d\n",
            (int)periodMs, accuracy, (int)in->timeoutSecond);
        GpsHalNrProtocol(GPSHAL_NR_PERIODIC_FIX, 0);
        break;
    }
    req->release = VornCPOnStop_cb;
    if (StartReq(engine, req) != 0) {
        CP_LOG("CP_W: %s: request not started\n", __func__);
        return -1;
    }
    if (instance->TISWarmStandby && warmStandby == nullptr) {
        TpctReq* standby = NewReq(TPCT_REQ_MEAS_PERIODIC, engine);
        if (standby != nullptr) {
            standby->ownerId = VORN_CP_WARM_STANDBY_OWNER;
            standby->words[0] = 1000;
            standby->words[1] = 400;
            if (StartReq(engine, standby) == 0)
                warmStandby = standby;
        }
    }
    instance->current = req;
    return 0;
}

void VornCPOnReqAsst(TpctReq*, const void* data)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    if (cplane.callbacks.onreqasst == nullptr) {
        CP_LOG("CP_W: No callback for req asst\n");
        return;
    }
    if (data == nullptr)
        return;
    const auto& need = *static_cast<const TpPeRqdAsst*>(data);
    VornGpsRilAssistReq request = {};
    if (need.flags & TP_RQD_ANY)
        request.assistanceFlag |= VORN_GPS_RIL_REQ_ACQ;
    if (need.flags & TP_RQD_POS)
        request.assistanceFlag |= VORN_GPS_RIL_REQ_REF_LOC;
    if (need.flags & TP_RQD_NAV)
        request.assistanceFlag |= VORN_GPS_RIL_REQ_NAV_MODEL;
    if (need.flags & TP_RQD_TIME)
        request.assistanceFlag |= VORN_GPS_RIL_REQ_REF_TIME;
    if (need.flags & TP_RQD_M)
        request.assistanceFlag |= VORN_GPS_RIL_REQ_ALM;
    // The broadcast-ephemeris list: GPS entries (first byte 0) need a navigation model.
    const TpPeAidList& list = need.list[0];
    int count = list.count > TpPeAidList::kMax ? TpPeAidList::kMax : list.count;
    for (int i = 0; i < count && request.count < VORN_GPS_RIL_MAX_ADDL_SATS; ++i) {
        const TpPeAidEntry& entry = list.entry[i];
        if (entry.gnss != 0 || entry.sv < 1 || entry.sv > 32)
            continue;
        request.satId[request.count] = (uint8_t)(entry.sv - 1);
        request.iode[request.count] = need.iode[entry.sv - 1];
        request.count++;
    }
    if (request.count > 0) {
        request.gpsWeek = need.newestWeek;
        request.gpsToe = need.newestToe;
        request.ttoeLimit = need.preset2;
    }
    CP_LOG("CP_I: %s: ucNSAT %d assistanceFlag 0x%08X hdlr 0x%X\n", __func__, request.count,
        (unsigned)request.assistanceFlag, (unsigned)cplane.positionMethod);
    if (cplane.positionMethod == VORN_GPS_RIL_METHOD_UE_ASSISTED && !cplane.enhancedAssisted) {
        request.assistanceFlag
            &= ~(uint32_t)(VORN_GPS_RIL_REQ_REF_LOC | VORN_GPS_RIL_REQ_NAV_MODEL);
        GpsHalNrFixStart(0);
    } else if (cplane.positionMethod == VORN_GPS_RIL_METHOD_UE_BASED) {
        request.assistanceFlag &= ~(uint32_t)VORN_GPS_RIL_REQ_ACQ;
    }
    request.assistanceFlag &= ~(uint32_t)VORN_GPS_RIL_REQ_ALM;
    if (request.assistanceFlag != 0) {
        CP_LOG("CP_I: %s: req_aid->assistanceFlag:0x%08X \n", __func__,
            (unsigned)request.assistanceFlag);
        cplane.callbacks.onreqasst(&cplane, cplane.context, cplane.sender, &request);
    }
}

void VornCPOnPosition_cb(TpctReq* req, const void* data)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    if (cplane.callbacks.onpos == nullptr) {
        CP_LOG("CP_W: No callback for pos info\tn");
        return;
    }
    if (data == nullptr)
        return;
    const auto& fix = *static_cast<const TpPe_FixStatus*>(data);
    CP_LOG("CP_I: %s: gpsTow = %lu\n", __func__, (unsigned long)fix.gpsTime.towMs);
    VornGpsRilPosition position = {};
    if (fix.positionValid) {
        auto metres = [](double value) -> uint32_t {
            return value > 0.0 && value < 4294967295.0 ? (uint32_t)value : 0;
        };
        position.shape = VORN_GPS_RIL_ellipsoidPointAltUncertEllipsoid;
        position.latitude = fix.latitude;
        position.longitude = fix.longitude;
        position.altitude
            = fix.height > -2147483648.0 && fix.height < 2147483647.0 ? (int32_t)fix.height : 0;
        position.semiMajor = position.semiMinor = metres(fix.estAccuracy);
        position.orientation = 0;
        position.altitudeUnc = metres(fix.accuracy3);
        position.confidence = 67;
        position.time = (int32_t)fix.gpsTime.towMs;
        CP_LOG("CP_I: %s:%d: TPL: lat = %lf, lon = %lf, alt = %lf\n", __func__, __LINE__,
            fix.latitude, fix.longitude, fix.height);
        if (GpsHalNrGetAidSource() == 0)
            GpsHalNrSetAidSource(3);
        ReportDone();
    } else {
        position.shape = VORN_GPS_RIL_positionInvalid;
        CP_LOG("CP_I: %s: IPC_GPS_SHAPE_TYPE_NO_LOCATION\n", __func__);
        GpsHalNrProtocol(GPSHAL_NR_SUCCESS, 0);
        GpsHalNrFixEnd(GPSHAL_NR_FIX_FAILED);
    }
    cplane.callbacks.onpos(&cplane, cplane.context, cplane.sender, &position);
    if (cplane.TISEnabled)
        vorn_cp_reqperiodic_keepalive(EngineOf(req));
}

void VornCPOnMeas_cb(TpctReq* req, const void* data)
{
    CP_LOG("CP_I: %s:%d\n", __func__, __LINE__);
    // The engine's report in the network's terms; without one (or without satellites) the
    // network gets the error document.
    VornGpsRilMeasurement measurement = {};
    measurement.kind = 2;
    if (const auto* report = static_cast<const TpPeMeasReport*>(data); report != nullptr) {
        measurement.refTime = static_cast<int32_t>(report->towMs);
        const uint32_t n = report->count > TpPeMeasReport::kMaxEntries ? TpPeMeasReport::kMaxEntries
                                                                       : report->count;
        measurement.count = static_cast<int32_t>(n);
        for (uint32_t i = 0; i < n; ++i) {
            const TpPeMeasReport::Entry& e = report->entries[i];
            VornGpsRilMeasSat& s = measurement.sats[i];
            s.satId = static_cast<uint8_t>(e.svIndex); // the network counts satellites from 0
            s.cn0 = static_cast<uint8_t>(e.cn0);
            s.doppler = e.doppler;
            s.wholeChips = static_cast<uint16_t>(e.wholeChips);
            s.fractChips = static_cast<uint16_t>(e.fracChips);
            s.multipath = static_cast<int32_t>(e.multipath);
            s.psrRmsErr = static_cast<uint8_t>(e.rmsIndex);
        }
    }
    VornCPlaneReportMeasurement(EngineOf(req), measurement);
}

void VornCPlaneReportMeasurement(TpEngine* engine, const VornGpsRilMeasurement& in)
{
    if (cplane.callbacks.onmeas == nullptr) {
        CP_LOG("CP_W: Not callback to report measurements\n");
        return;
    }
    VornGpsRilMeasurement m = {};
    m.kind = 2;
    m.refTime = in.refTime;
    m.count = in.count < 0                      ? 0
        : in.count > VORN_GPS_RIL_MAX_MEAS_SATS ? VORN_GPS_RIL_MAX_MEAS_SATS
                                                : in.count;
    CP_LOG("CP_I: %s: meas.time.gps_ReferenceTimeOnly  = %d\n", __func__, (int)m.refTime);
    CP_LOG("CP_I: %s: nrOfSats = %d\n", __func__, (int)m.count);
    for (int i = 0; i < m.count; ++i) {
        m.sats[i] = in.sats[i];
        if (m.sats[i].multipath < 0 || m.sats[i].multipath > 3)
            m.sats[i].multipath = 0;
        const VornGpsRilMeasSat& s = m.sats[i];
        CP_LOG("CP_I: (%d), satelliteID =%d\n", i, s.satId);
        CP_LOG("CP_I: (%d), cNo =%d\n", i, s.cn0);
        CP_LOG("CP_I: (%d), doppler =%d\n", i, (int)s.doppler);
        CP_LOG("CP_I: (%d), wholeChips =%d\n", i, s.wholeChips);
        CP_LOG("CP_I: (%d), fracChips =%d\n", i, s.fractChips);
        CP_LOG("CP_I: (%d), mpathInd =%d\n", i, (int)s.multipath);
        CP_LOG("CP_I: (%d), pseuRangeRMSErr =%d\n", i, s.psrRmsErr);
        CP_LOG("CP_I: \n");
    }
    cplane.callbacks.onmeas(&cplane, cplane.context, cplane.sender, &m);
    if (GpsHalNrGetAidSource() == 0) {
        GpsHalNrProtocol(GPSHAL_NR_SUPL_END_POSITION, 0);
        GpsHalNrSetAidSource(1);
    }
    ReportDone();
    if (cplane.TISEnabled)
        vorn_cp_reqperiodic_keepalive(engine);
    if (cplane.TISWarmStandby && warmStandby != nullptr) {
        warmStandby = nullptr;
        vorn_cp_reqperiodic_destroy_warm_standby(engine);
    }
}

void VornCPOnStop_cb(TpctReq* req)
{
    CP_LOG("CP_I: %s: pCPRequest(0x%08X), pVoidPtr(0x%08X)\n", __func__,
        (unsigned)(uintptr_t)cplane.current, (unsigned)(uintptr_t)req);
    GpsHalNrEndSession(0, 0);
    if (req == cplane.current)
        cplane.current = nullptr;
}

void vorn_cp_reqperiodic_destroy(TpctReq* req, const void*)
{
    TpEngine* engine = EngineOf(req);
    TpctReq* periodic = FindReq(VORN_CP_KEEPALIVE_OWNER, engine);
    if (periodic == nullptr) {
        CP_LOG("CP_W: Unable to find periodic request");
        return;
    }
    StopReq(engine, periodic);
    CP_LOG("CP_I: %s, Periodic stop (Timer cb) \n", __func__);
}
