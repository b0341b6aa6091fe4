// Adapter tables of the job and the parts of the two request managers this build carries: the
// batch manager runs the job store the configuration fills (its task runner), the
// interactive manager takes the commands of the control FIFO: job control (stop, quit, abort,
// clear, startup), requests, aiding and engine settings. A recognised word this build does not
// carry is logged as not available.
#include "TpctAdapters.h"
#include "TpPe_FixStatus.h"
#include "TpctEngCb.h"

#include "GpsHal3GPPAT.h"
#include "GpsHalCntin.h"
#include "GpsHalLbs.h"
#include "GpsHalLcsApi.h"
#include "GpsHalSensors.h"
#include "GpsHalSupl.h"
#include "GpsHalTimer.h"
#include "TpArpSupl.h"
#include "TpEngine.h"
#include "TpEngineRecords.h"
#include "TpPeRqHdlrFactTest.h"
#include "TpctJob.h"
#include "TpctListeners.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

TpctJobStore jobStore;
uint32_t clearFlags = 0;

void* BrmCreate()
{
    memset(&jobStore, 0, sizeof jobStore);
    jobStore.state = 1;
    jobStore.repeat = -1;
    return &jobStore;
}

// Task runner states.
enum : int32_t {
    BRM_IDLE = 0,
    BRM_BEGIN_JOB = 1,
    BRM_BEGIN_TASK = 2,
    BRM_STARTUP = 3,
    BRM_ASSISTANCE = 4,
    BRM_CREATE = 5,
    BRM_WAIT = 6,
    BRM_END = 7,
};

// The platform's assertion: this platform only flushes every output stream.
void PlatformAssert() { fflush(nullptr); }

void ApplyAssistance(TpEngine* engine, const TpctAsst& a)
{
    if (engine == nullptr)
        return;
    switch (a.kind) {
    case 1: {
        TpctLog("XML: <gps_time WeekNum=\"%d\", TowMs=\"%d\"/>\n", a.week, (int)a.towMs);
        TpAsstTime time;
        time.towMs = a.towMs;
        time.week = a.week;
        (void)TpctSetAsstTime(engine, &time);
        break;
    }
    case 2: {
        TpAsstPos pos;
        pos.latitude = a.latitude;
        pos.longitude = a.longitude;
        pos.altitude = a.altitude;
        pos.horizontalUnc = a.horAcc;
        pos.verticalUnc = a.verAcc;
        (void)TpctSetAsstPosEx(engine, &pos, (uint32_t)a.ageSec);
        break;
    }
    case 4: {
        TpRefFreqStatus aid;
        aid.offsetPpb = a.freqOffsetPpb;
        aid.uncertaintyPpb = a.freqUncPpb;
        aid.kind = a.freqKind;
        aid.value = a.freqAgeSec;
        (void)TpctRefFreqStatus(engine, &aid);
        break;
    }
    default:
        break;
    }
}

// A job request slot filled from the task's template, given the "req_brm" listener and
// started; null when no slot or no listener is free.
TpctReq* CreateTaskRequest(TpEngine* engine, const TpctReq& templ)
{
    TpctReq* req = TpctReqNew(templ.type, engine);
    if (req == nullptr)
        return nullptr;
    TpctReqCopyRecord(req, &templ);
    if (!TpctReqAttach(req, "req_brm"))
        return nullptr;
    if (req->type == TPCT_REQ_RQD_ASST)
        req->result1 = TpctAsstStatusLog;
    else if (req->type == TPCT_REQ_GPS_DATA)
        req->result1 = TpctGpsDataDump;
    if (TpctReqStart(engine, req) != 0)
        TpctReqDetach(req);
    return req;
}

// The startup record counts as empty when every field but the second word is 0.
bool StartupEmpty(const TpctStartup& s)
{
    TpctStartup probe = s;
    probe.ignore2 = 0;
    static const TpctStartup zero = {};
    return memcmp(&probe, &zero, sizeof probe) == 0;
}

// The task runner: one step per idle event of the job, until a state waits or a request has
// been started.
void BrmStep(void* instance, TpEngine* engine, const GpsHalEvent*)
{
    auto* store = static_cast<TpctJobStore*>(instance);
    if (store == nullptr)
        return;
    for (;;) {
        TpctTask& task = store->tasks[store->taskIndex >= 0 && store->taskIndex < TPCT_MAX_TASKS
                ? store->taskIndex
                : 0];
        switch (store->state) {
        case BRM_IDLE:
            return;
        case BRM_BEGIN_JOB:
            store->iteration = 0;
            store->taskIndex = 0;
            store->state = BRM_BEGIN_TASK;
            break;
        case BRM_BEGIN_TASK: {
            if (task.name[0] != '\0') {
                TpctLog("---TASK---<%s>---TASK---|%d of %d|\n", task.name, task.iteration + 1,
                    task.repeat);
                if (strcmp(store->name, "ASSERT") == 0) {
                    TpctLog("Validating GpsHalAssert %s %d\n", __FILE__, __LINE__);
                    PlatformAssert();
                    TpctLog("GpsHalAssert DOES NOT WORK %s %d\n", __FILE__, __LINE__);
                } else if (strcmp(store->name, "CRASH") == 0) {
                    // The platform's crash handling is not exercised between the two lines.
                    TpctLog("Validating crash %s %d\n", __FILE__, __LINE__);
                    TpctLog("Crash DOES NOT WORK %s %d\n", __FILE__, __LINE__);
                }
            }
            (void)TpctPostFeatures(engine, task.features); // records of the task, as given
            (void)TpctPostFarStart(engine, task.farStart);
            if (!StartupEmpty(task.startup)) {
                store->state = BRM_STARTUP;
                break;
            }
            if (task.asstCount >= 1) {
                task.asstIndex = 0;
                store->state = BRM_ASSISTANCE;
            } else {
                task.reqIndex = 0;
                store->state = BRM_CREATE;
            }
            break;
        }
        case BRM_STARTUP: {
            (void)TpctPostStartup(engine, &task.startup);
            if (task.asstCount >= 1) {
                task.asstIndex = 0;
                store->state = BRM_ASSISTANCE;
            } else {
                task.reqIndex = 0;
                store->state = BRM_CREATE;
            }
            break;
        }
        case BRM_ASSISTANCE:
            while (task.asstIndex < task.asstCount && task.asstIndex < TPCT_MAX_TASK_ASST)
                ApplyAssistance(engine, task.asst[task.asstIndex++]);
            task.reqIndex = 0;
            store->state = BRM_CREATE;
            break;
        case BRM_CREATE: {
            const int index
                = task.reqIndex >= 0 && task.reqIndex < TPCT_MAX_TASK_REQS ? task.reqIndex : 0;
            TpctReq* req = CreateTaskRequest(engine, task.reqs[index]);
            task.started[index] = req;
            if (req == nullptr)
                store->state = BRM_END;
            ++task.reqIndex;
            if (task.reqIndex >= task.reqCount)
                store->state = BRM_WAIT;
            return;
        }
        case BRM_WAIT:
            if (TpctJobHasActiveRequest(engine))
                return;
            ++task.iteration;
            if (task.iteration < task.repeat) {
                store->state = BRM_BEGIN_TASK;
            } else if (++store->taskIndex < store->taskCount) {
                store->state = BRM_BEGIN_TASK;
            } else if (++store->iteration >= store->repeat) {
                store->state = BRM_END;
            } else {
                for (TpctTask& t : store->tasks) {
                    t.iteration = 0;
                    t.asstIndex = 0;
                    t.reqIndex = 0;
                }
                store->taskIndex = 0;
                store->state = BRM_BEGIN_TASK;
            }
            break;
        case BRM_END:
            TpctQuit(engine);
            return;
        default:
            TpctLog("TpArpNmeaBrmEvents: unknown state %d\n", (int)store->state);
            PlatformAssert();
            return;
        }
    }
}

void* IrmCreate()
{
    clearFlags = 0;
    return nullptr;
}

// The interactive manager starts with free listeners and the job-wide CNTIN report.
void IrmStart(void*, TpEngine* engine)
{
    TpctListenersReset();
    TpctSetCntinListener(engine, TpctCntinReport);
}

struct IrmCommand {
    const char* word;
    const char* id;
};

// In recognition order: a word is recognised when it begins with the name.
const IrmCommand irmCommands[] = {
    {"req_arm_syncin", "TPCT_IRM_CMD_ARM_SYNCIN_CAPTURE"},
    {"req_pos_single", "TPCT_IRM_CMD_START_POS_SINGLE"},
    {"req_pos", "TPCT_IRM_CMD_START_POS_PERIODIC"},
    {"req_meas_single", "TPCT_IRM_CMD_START_MEAS_SINGLE"},
    {"req_meas", "TPCT_IRM_CMD_START_MEAS_PERIODIC"},
    {"req_cntin", "TPCT_IRM_CMD_START_CNTIN"},
    {"req_collect_eph", "TPCT_IRM_CMD_START_COLLECT_EPH"},
    {"stop", "TPCT_IRM_CMD_STOP"},
    {"quit", "TPCT_IRM_CMD_QUIT"},
    {"abort", "TPCT_IRM_CMD_ABORT"},
    {"clear", "TPCT_IRM_CMD_CLEAR"},
    {"req_aid", "TPCT_IRM_REQ_AID"},
    {"set_aid", "TPCT_IRM_SET_AID"},
    {"req_gps_data", "TPCT_IRM_REQ_GPS_DATA"},
    {"factory", "TPCT_IRM_CMD_FACTORY"},
    {"startup", "TPCT_IRM_STARTUP"},
    {"pwm", "TPCT_IRM_PWM"},
    {"pps", "TPCT_IRM_PPS"},
    {"cpu", "TPCT_IRM_CPU"},
    {"ref_time", "TPCT_IRM_SET_REF_TIME"},
    {"fix_status", "TPCT_IRM_SET_FIX_STATUS"},
    {"clk_unc_change", "TPCT_IRM_CLOCK_UNC_CHANGE"},
    {"flight_mode", nullptr},
};

const TpctAdapter jobAdapters[2] = {
    {BrmCreate, nullptr, nullptr, nullptr, GPSHAL_EVT_IDLE, BrmStep},
    {IrmCreate, nullptr, nullptr, IrmStart, GPSHAL_EVT_CTRL_TEXT, TpctIrmOnEvent},
};

// Control plane, LCS server, SUPL, LBS and sensor adapters.
const TpctAdapter platformAdapters[TPCT_PLATFORM_ADAPTERS] = {
    *GpsHal3GPPATAdapter(),
    *GpsHalLcsApiAdapter(),
    *TpArpSuplAdapter(),
    *GpsHalLbsAdapter(),
    *GpsHalSensorsAdapter(),
};

// The sync-in pulse of req_arm_syncin: the latched time comes from the network time, which
// this platform's query does not deliver (it has no time source), so the pulse is only logged.
void OnSyncInLatched(TpctReq* req, const void*)
{
    (void)GpsHalNetTimeQuery(TpctGetPlatform(req->engine));
    TpctLog("OnSyncInLatched::NTP Failed maybe NTP Server not Ready!\n");
}

// The request-starting commands: take a slot, read the request name and the pairs into the
// record, give a named request its listener (none free: it is not started), start it. Returns
// false for words this build does not start.
bool StartRequest(TpEngine* engine, const char* word, char** save)
{
    const char* separators = " ,\n\r";
    int32_t type;
    bool named = true;
    if (strcmp(word, "req_pos_single") == 0)
        type = TPCT_REQ_POS_SINGLE;
    else if (strcmp(word, "req_pos") == 0)
        type = TPCT_REQ_POS_PERIODIC;
    else if (strcmp(word, "req_meas_single") == 0)
        type = TPCT_REQ_MEAS_SINGLE;
    else if (strcmp(word, "req_meas") == 0)
        type = TPCT_REQ_MEAS_PERIODIC;
    else if (strcmp(word, "req_cntin") == 0) {
        type = TPCT_REQ_CNTIN;
        named = false;
    } else if (strcmp(word, "req_collect_eph") == 0) {
        type = TPCT_REQ_COLLECT_EPH;
        named = false;
    } else if (strcmp(word, "req_arm_syncin") == 0) {
        type = TPCT_REQ_SYNCIN;
        named = false;
    } else if (strcmp(word, "req_gps_data") == 0) {
        type = TPCT_REQ_GPS_DATA;
        named = false;
    } else if (strcmp(word, "req_aid") == 0) {
        type = TPCT_REQ_RQD_ASST;
    } else if (strcmp(word, "factory") == 0) {
        type = TPCT_REQ_FACTORY_TEST;
        TpctLog("IRM: TpctIrmStartFactory\n");
    } else {
        return false;
    }
    TpctReq* req = TpctReqNew(type, engine);
    if (req == nullptr) {
        if (type == TPCT_REQ_FACTORY_TEST)
            TpctLog("IRM: request not avaliable\n");
        return true;
    }
    if (type == TPCT_REQ_GPS_DATA) {
        // The data selection: the almanacs, a mask of its own, or the template's.
        const char* field = strtok_r(nullptr, separators, save);
        req->result1 = TpctGpsDataDump;
        if (field != nullptr && strcmp(field, "alm") == 0) {
            req->words[0] = 0x1C2;
            req->result1 = TpctGpsAlmDump;
        } else if (field != nullptr) {
            req->words[0] = static_cast<int32_t>(strtoul(field, nullptr, 10));
        }
        if (TpctReqStart(engine, req) != 0)
            TpctLog("\tIRM: request not started\n");
        return true;
    }
    const char* name = named ? strtok_r(nullptr, separators, save) : nullptr;
    if (type == TPCT_REQ_RQD_ASST && name == nullptr)
        return true; // the slot stays free
    const bool factory = type == TPCT_REQ_FACTORY_TEST;
    const bool periodic = type == TPCT_REQ_POS_PERIODIC || type == TPCT_REQ_MEAS_PERIODIC;
    const bool single = type == TPCT_REQ_POS_SINGLE || type == TPCT_REQ_MEAS_SINGLE;
    for (;;) {
        const char* key = strtok_r(nullptr, separators, save);
        const char* text = key != nullptr ? strtok_r(nullptr, separators, save) : nullptr;
        if (text == nullptr)
            break;
        int32_t value = (int32_t)atoi(text);
        if (single && strcmp(key, "acc") == 0)
            req->words[0] = value;
        else if (single && strcmp(key, "timeout") == 0)
            req->timeout = value;
        else if (periodic && strcmp(key, "period") == 0)
            req->words[0] = value;
        else if (periodic && strcmp(key, "PeriodicTimeOutSec") == 0)
            req->words[1] = (int32_t)(uint16_t)value;
        else if (periodic && strcmp(key, "acc") == 0)
            req->words[2] = value;
        else if (periodic && strcmp(key, "validfix") == 0)
            req->words[3] = (int16_t)value;
        else if (periodic && strcmp(key, "fixcount") == 0)
            req->words[4] = value;
        else if (periodic && strcmp(key, "duration_sec") == 0)
            req->timeout = (int16_t)value;
        else if (type == TPCT_REQ_SYNCIN && strcmp(key, "timeout") == 0)
            req->timeout = value;
        else if (factory && strcmp(key, "prn") == 0)
            req->words[0] = (int32_t)(((uint32_t)req->words[0] & 0xFFFF0000u) | (uint16_t)value);
        else if (factory && strcmp(key, "avg_int_sec") == 0)
            req->words[3] = (int32_t)(((uint32_t)req->words[3] & 0xFFFF0000u) | (uint16_t)value);
        else if (factory && strcmp(key, "duration_sec") == 0)
            req->timeout = value;
        else if (factory && strcmp(key, "TP_FACT_TEST_ITEMS") == 0) {
            static const char* const items[] = {"TP_FACT_TEST_CW", "TP_FACT_TEST_CN0",
                "TP_FACT_TEST_FRQ", "TP_FACT_TEST_WER", "TP_FACT_TEST_ACQ"};
            for (int i = 0; i < 5; ++i)
                if (strcmp(text, items[i]) == 0)
                    req->words[1] = i;
        } else if (factory && strcmp(key, "TP_FACT_TEST_MODE") == 0) {
            if (strcmp(text, "TP_FACT_TEST_ONCE") == 0)
                req->words[2] = 0;
            else if (strcmp(text, "TP_FACT_TEST_CONT") == 0)
                req->words[2] = 1;
        }
    }
    if (factory)
        TpctLog("IRM: prn=%d,duration_sec=%d,avg_int_sec=%d,mode=%d,items=%d\n",
            (int)(int16_t)req->words[0], (int)req->timeout, (int)(int16_t)req->words[3],
            (int)req->words[2], (int)req->words[1]);
    if (named && !TpctReqAttach(req, name))
        return true;
    if (type == TPCT_REQ_CNTIN)
        req->result1 = TpctIrmCntinResult;
    else if (type == TPCT_REQ_RQD_ASST)
        req->result1 = TpctAsstStatusLog;
    else if (type == TPCT_REQ_SYNCIN)
        req->result3 = OnSyncInLatched;
    if (single)
        TpctLog("\tIRM:ss%s(%ds)\n", type == TPCT_REQ_MEAS_SINGLE ? "Meas" : "", (int)req->timeout);
    if (TpctReqStart(engine, req) != 0) {
        TpctReqDetach(req);
        TpctLog("\tIRM: request not started\n");
        return true;
    }
    if (type == TPCT_REQ_POS_PERIODIC)
        TpctLog("\tIRM:per\n");
    else if (type == TPCT_REQ_MEAS_PERIODIC)
        TpctLog("\tIRM:perMeas\n");
    return true;
}

// The keys of the clear and startup commands and the NV data each one ignores.
struct IgnoreKey {
    const char* key;
    uint32_t bit;
};
const IgnoreKey ignoreKeys[] = {
    {"ignore_pos", 0x01},
    {"ignore_nav", 0x02},
    {"ignore_time", 0x04},
    {"ignore_ram_alm", 0x08},
    {"ignore_osc", 0x10},
    {"ignore_pqy", 0x20},
    {"ignore_rom_alm", 0x40},
};

uint32_t IgnoreBit(const char* key, const char* value)
{
    if (strcmp(value, "true") != 0)
        return 0;
    for (const IgnoreKey& k : ignoreKeys)
        if (strcmp(key, k.key) == 0)
            return k.bit;
    return 0;
}

// A whole decimal number of the given range; false for anything else.
bool ReadInteger(const char* text, long long low, long long high, long long* out)
{
    if (text == nullptr || *text == '\0')
        return false;
    errno = 0;
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// set_aid pos: the assisted position with its accuracies and age; a bad pair applies nothing.
void SetAidPos(TpEngine* engine, char** save)
{
    const char* separators = " ,\n\r";
    TpAsstPos pos;
    pos.latitude = 0.0;
    pos.longitude = 0.0;
    pos.altitude = 50.0;
    pos.horizontalUnc = 10000.0;
    pos.verticalUnc = 3000.0;
    uint32_t age = 0;
    for (;;) {
        const char* key = strtok_r(nullptr, separators, save);
        if (key == nullptr)
            break;
        const char* text = strtok_r(nullptr, separators, save);
        if (text == nullptr) {
            TpctLog(
                "IRM: TpctIrmSetAid_pos %s parameter \"%s\" = \"%s\"\n", "illegal", key, "missing");
            return;
        }
        double* field = strcmp(key, "Lat") == 0 ? &pos.latitude
            : strcmp(key, "Lon") == 0           ? &pos.longitude
            : strcmp(key, "Alt") == 0           ? &pos.altitude
            : strcmp(key, "HorAcc") == 0        ? &pos.horizontalUnc
            : strcmp(key, "VerAcc") == 0        ? &pos.verticalUnc
                                                : nullptr;
        bool ok = true;
        if (field != nullptr) {
            char* end = nullptr;
            const float value = strtof(text, &end);
            ok = end != text && *end == '\0' && std::isfinite(value);
            if (ok)
                *field = static_cast<double>(value);
        } else if (strcmp(key, "AgeSec") == 0) {
            long long value = 0;
            ok = ReadInteger(text, 0, UINT32_MAX, &value);
            if (ok)
                age = static_cast<uint32_t>(value);
        } else {
            TpctLog("IRM: TpctIrmSetAid_pos %s parameter \"%s\" = \"%s\"\n", "unknown", key, text);
            return;
        }
        if (!ok) {
            TpctLog("IRM: TpctIrmSetAid_pos %s parameter \"%s\" = \"%s\"\n", "illegal", key, text);
            return;
        }
    }
    const int result
        = age == 0 ? TpctSetAsstPos(engine, &pos) : TpctSetAsstPosEx(engine, &pos, age);
    TpctLog("IRM: TpctIrmSetAid_pos %0.6f,%0.6f,%0.1f [%0.1f,%0.1f] %d = %d\n", pos.latitude,
        pos.longitude, pos.altitude, pos.horizontalUnc, pos.verticalUnc, static_cast<int>(age),
        result);
}

// set_aid freq: the reference frequency's offset and uncertainty, the offset's age and the
// uncertainty growth; a bad pair applies nothing more.
void SetAidFreq(TpEngine* engine, char** save)
{
    const char* separators = " ,\n\r";
    long long offset = 0, unc = 0;
    bool haveOffset = false, haveUnc = false;
    for (;;) {
        const char* key = strtok_r(nullptr, separators, save);
        if (key == nullptr)
            break;
        const char* text = strtok_r(nullptr, separators, save);
        if (text == nullptr) {
            TpctLog("IRM: TpctIrmSetAid_freq %s parameter \"%s\" = \"%s\"\n", "illegal", key,
                "missing");
            return;
        }
        long long value = 0;
        bool ok;
        if (strcmp(key, "offst_ppb") == 0) {
            ok = ReadInteger(text, INT32_MIN, INT32_MAX, &value);
            offset = value;
            haveOffset = haveOffset || ok;
        } else if (strcmp(key, "unc_ppb") == 0) {
            ok = ReadInteger(text, 0, UINT32_MAX, &value);
            unc = value;
            haveUnc = haveUnc || ok;
        } else if (strcmp(key, "offst_age_sec") == 0) {
            ok = ReadInteger(text, 0, UINT32_MAX, &value);
            if (ok) {
                TpctGetJob()->freqOffsetAgeS = static_cast<uint32_t>(value);
                TpctLog("IRM: TpctIrmSetAid_freq +%lus\n", static_cast<unsigned long>(value));
            }
        } else if (strcmp(key, "grow_ppb") == 0) {
            ok = ReadInteger(text, INT32_MIN, INT32_MAX, &value);
            if (ok) {
                TpctGetJob()->freqUncGrowthPpb = static_cast<int32_t>(value);
                TpctLog("IRM: TpctIrmSetAid_freq %ldppb\n", static_cast<long>(value));
            }
        } else {
            TpctLog("IRM: TpctIrmSetAid_freq %s parameter \"%s\" = \"%s\"\n", "unknown", key, text);
            return;
        }
        if (!ok) {
            TpctLog("IRM: TpctIrmSetAid_freq %s parameter \"%s\" = \"%s\"\n", "illegal", key, text);
            return;
        }
    }
    if (!haveUnc)
        return; // an offset alone is no aid
    TpRefFreqStatus aid;
    aid.uncertaintyPpb = static_cast<uint16_t>(unc);
    if (haveOffset) {
        aid.offsetPpb = static_cast<int32_t>(offset);
        aid.kind = 4;
        (void)TpctRefFreqStatus(engine, &aid);
        TpctLog("IRM: TpctIrmSetAid_freq %ldppb +/- %huppb\n", static_cast<long>(aid.offsetPpb),
            aid.uncertaintyPpb);
    } else {
        aid.kind = 5;
        (void)TpctRefFreqStatus(engine, &aid);
        TpctLog("IRM: TpctIrmSetAid_freq +/-%huppb\n", aid.uncertaintyPpb);
    }
}

// ref_time: the assisted GPS time (week and time of week) with its uncertainty.
void SetRefTime(TpEngine* engine, char** save)
{
    const char* separators = " ,\n\r";
    int received = 0;
    TpAsstTime time;
    uint32_t uncMs = 1000;
    bool haveUnc = false;
    for (;;) {
        const char* key = strtok_r(nullptr, separators, save);
        const char* text = key != nullptr ? strtok_r(nullptr, separators, save) : nullptr;
        if (text == nullptr)
            break;
        long long value = 0;
        if (strcmp(key, "week") == 0 && ReadInteger(text, 0, UINT16_MAX, &value)) {
            time.week = static_cast<uint16_t>(value);
            received |= 1;
        } else if (strcmp(key, "tow") == 0 && ReadInteger(text, 0, 604799999, &value)) {
            time.towMs = static_cast<uint32_t>(value);
            received |= 2;
        } else if (strcmp(key, "unc_ms") == 0 && ReadInteger(text, 0, UINT32_MAX, &value)) {
            uncMs = static_cast<uint32_t>(value);
            haveUnc = true;
        }
    }
    if (received != 3) {
        TpctLog("IRMSetRefTime:: Incorrect formatting flagsRcvd %d\n", received);
        return;
    }
    TpctLog("IRMSetRefTime:: WN=%d TOW=%ld %s%lu\n", static_cast<int>(time.week),
        static_cast<long>(time.towMs), haveUnc ? "UNC_MS=" : "<ignore>",
        static_cast<unsigned long>(uncMs));
    (void)TpctSetAsstTimeAcc(engine, &time, uncMs);
}

// The engine settings and job records the control FIFO sets directly; false for other words.
bool SetFromCommand(TpEngine* engine, const char* word, char** save)
{
    const char* separators = " ,\n\r";
    if (strcmp(word, "clear") == 0) {
        uint32_t bits = 0;
        for (;;) {
            const char* key = strtok_r(nullptr, separators, save);
            const char* text = key != nullptr ? strtok_r(nullptr, separators, save) : nullptr;
            if (text == nullptr)
                break;
            bits |= IgnoreBit(key, text);
        }
        clearFlags |= bits << 16;
    } else if (strcmp(word, "startup") == 0) {
        uint32_t ignore = 0;
        long long rtcError = 0, posAge = 0, oscAge = 0, oscUnc = 0;
        uint8_t posError = 0;
        for (;;) {
            const char* key = strtok_r(nullptr, separators, save);
            const char* text = key != nullptr ? strtok_r(nullptr, separators, save) : nullptr;
            if (text == nullptr)
                break;
            long long value = 0;
            const bool number = ReadInteger(text, INT32_MIN, INT32_MAX, &value);
            if (strcmp(key, "rtc_error_ms") == 0 && number)
                rtcError = value;
            else if (strcmp(key, "pos_error") == 0)
                posError = strcmp(text, "true") == 0 ? 1 : 0;
            else if (strcmp(key, "pos_age_sec") == 0 && number)
                posAge = value;
            else if (strcmp(key, "osc_age_sec") == 0 && number)
                oscAge = value;
            else if (strcmp(key, "osc_unc_ppb") == 0 && number)
                oscUnc = value;
            else
                ignore |= IgnoreBit(key, text);
        }
        (void)TpctPostStartupValues(engine, ignore, static_cast<int32_t>(rtcError), posError,
            static_cast<int32_t>(posAge), static_cast<int32_t>(oscAge),
            static_cast<int32_t>(oscUnc));
    } else if (strcmp(word, "set_aid") == 0) {
        const char* kind = strtok_r(nullptr, separators, save);
        if (kind == nullptr)
            TpctLog("IRM: TpctIrmSetAid %s aiding \"%s\"\n", "missing", "");
        else if (strcmp(kind, "pos") == 0)
            SetAidPos(engine, save);
        else if (strcmp(kind, "freq") == 0)
            SetAidFreq(engine, save);
        else
            TpctLog("IRM: TpctIrmSetAid %s aiding \"%s\"\n", "unknown", kind);
    } else if (strcmp(word, "pwm") == 0) {
        const char* value = strtok_r(nullptr, separators, save);
        if (value != nullptr && strcmp(value, "on") == 0)
            (void)TpctEnablePowerSave(engine, 1);
        else if (value != nullptr && strcmp(value, "off") == 0)
            (void)TpctEnablePowerSave(engine, 0);
    } else if (strcmp(word, "pps") == 0) {
        const char* first = strtok_r(nullptr, separators, save);
        long long on = -1, offset = 0, width = 0;
        if (first == nullptr || !ReadInteger(first, INT32_MIN, INT32_MAX, &on))
            return true;
        if (on == 0) {
            (void)TpctSetPps(engine, 0, 0, 0);
            TpctLog("\aPPS OFF\n");
        } else if (on == 1) {
            const char* a = strtok_r(nullptr, separators, save);
            const char* b = a != nullptr ? strtok_r(nullptr, separators, save) : nullptr;
            if (!ReadInteger(a, INT32_MIN, INT32_MAX, &offset)
                || !ReadInteger(b, 0, UINT32_MAX, &width))
                return true;
            (void)TpctSetPps(engine, 1, static_cast<int32_t>(offset), static_cast<uint32_t>(width));
            TpctLog("\aPPS ON\n");
        }
    } else if (strcmp(word, "cpu") == 0) {
        const char* value = strtok_r(nullptr, separators, save);
        int level = -1;
        if (value == nullptr)
            return true;
        if (strcmp(value, "low") == 0)
            level = 0;
        else if (strcmp(value, "normal") == 0 || strcmp(value, "medium10") == 0)
            level = 10;
        else if (strncmp(value, "medium", 6) == 0)
            level = strlen(value) == 7 && value[6] >= '1' && value[6] <= '9' ? value[6] - '0' : 1;
        if (level >= 0)
            (void)TpctSetCpuUsage(engine, static_cast<uint8_t>(level));
    } else if (strcmp(word, "ref_time") == 0) {
        SetRefTime(engine, save);
    } else if (strcmp(word, "clk_unc_change") == 0) {
        long long unc = 0;
        for (;;) {
            const char* key = strtok_r(nullptr, separators, save);
            const char* text = key != nullptr ? strtok_r(nullptr, separators, save) : nullptr;
            if (text == nullptr)
                break;
            long long value = 0;
            if (strcmp(key, "unc") == 0)
                unc = ReadInteger(text, INT32_MIN, INT32_MAX, &value) ? value : 0;
        }
        if (unc >= 1 && unc <= 2000) {
            TpRefFreqStatus aid;
            aid.uncertaintyPpb = static_cast<uint16_t>(unc);
            aid.kind = 5;
            (void)TpctRefFreqStatus(engine, &aid);
        }
    } else if (strcmp(word, "flight_mode") == 0) {
        const char* value = strtok_r(nullptr, separators, save);
        long long on = 0;
        if (value != nullptr) {
            on = atoi(value);
            TpctLog("IRM: TPCT_IRM_FLIGHT_MODE\n");
        }
        TpctLog("IRM: TPCT_IRM_FLIGHT_MODE,%d\n", on != 0 ? 1 : 0);
        (void)TpctSetFlightMode(engine, on != 0 ? 1 : 0);
    } else {
        return false;
    }
    return true;
}

// The control FIFO's outside fix. Without pairs it is the fixed test fix: all zeros except
// position valid, latitude 33.7, longitude -122.2, height 123.4 m, altitude 12345.2 m and an
// estimated accuracy of 1234.1 m. Pairs after the word replace those fields (lat, lon in
// degrees; alt, hgt, acc in metres; spd in m/s and crs in degrees make speed and course
// valid) and stamp the fix with the current UTC time, as a fix from a network would carry;
// a value that is not a finite number, or lies outside what a fix can carry (latitude and
// longitude ranges, heights within 100 km of the ellipsoid, an accuracy up to 100 km, a speed
// up to 1000 m/s, a course from 0 to 360 degrees), leaves its field as it was.
void FixStatusFromPairs(TpPe_FixStatus* fix, char** save)
{
    const char* separators = " ,\n\r";
    memset(static_cast<void*>(fix), 0, sizeof *fix);
    // No GPS time: the fix carries the host's UTC time below (a zeroed GPS time would read as
    // week 0 known exactly).
    fix->gpsTime.uncertaintyUs = 0xFFFFFFFFu;
    fix->positionValid = 1;
    fix->latitude = 33.7;
    fix->longitude = -122.2;
    fix->height = 123.4;
    fix->altitude = 12345.2;
    fix->estAccuracy = 1234.1;
    bool given = false;
    for (;;) {
        const char* key = strtok_r(nullptr, separators, save);
        const char* text = key != nullptr ? strtok_r(nullptr, separators, save) : nullptr;
        if (text == nullptr)
            break;
        char* end = nullptr;
        const double value = strtod(text, &end);
        if (end == text || *end != '\0' || !std::isfinite(value))
            continue;
        if (strcmp(key, "lat") == 0 && value >= -90.0 && value <= 90.0)
            fix->latitude = value;
        else if (strcmp(key, "lon") == 0 && value >= -180.0 && value <= 180.0)
            fix->longitude = value;
        else if (strcmp(key, "alt") == 0 && std::fabs(value) <= TPCT_FIX_MAX_HEIGHT_M)
            fix->altitude = value;
        else if (strcmp(key, "hgt") == 0 && std::fabs(value) <= TPCT_FIX_MAX_HEIGHT_M)
            fix->height = value;
        else if (strcmp(key, "acc") == 0 && value >= 0.0 && value <= TPCT_FIX_MAX_ACCURACY_M)
            fix->estAccuracy = value;
        else if (strcmp(key, "spd") == 0 && value >= 0.0 && value <= TPCT_FIX_MAX_SPEED_MS) {
            fix->speedValid = 1;
            fix->horizontalSpeed = value;
            fix->speedKnots = value * 3600.0 / 1852.0;
        } else if (strcmp(key, "crs") == 0 && value >= 0.0 && value < 360.0) {
            fix->courseValid = 1;
            fix->courseDeg = value;
        } else
            continue;
        given = true;
    }
    if (!given)
        return;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm calendar = {};
    gmtime_r(&now.tv_sec, &calendar);
    fix->utc.year = static_cast<int16_t>(calendar.tm_year + 1900);
    fix->utc.month = static_cast<int16_t>(calendar.tm_mon + 1);
    fix->utc.day = static_cast<int16_t>(calendar.tm_mday);
    fix->utc.hour = static_cast<int16_t>(calendar.tm_hour);
    fix->utc.minute = static_cast<int16_t>(calendar.tm_min);
    fix->utc.second = static_cast<int16_t>(calendar.tm_sec);
    fix->utc.millisecond = static_cast<int16_t>(now.tv_nsec / 1000000);
}

} // namespace

const TpctAdapter* TpctJobAdapters() { return jobAdapters; }

const TpctAdapter* TpctPlatformAdapters() { return platformAdapters; }

void TpctIrmOnEvent(void*, TpEngine* engine, const GpsHalEvent* event)
{
    static char line[256];
    const char* raw = static_cast<const char*>(event->data);
    size_t rawLength = raw != nullptr ? strnlen(raw, event->length) : 0;
    size_t copied = rawLength < sizeof line - 1 ? rawLength : sizeof line - 1;
    if (raw != nullptr)
        memcpy(line, raw, copied);
    line[copied] = '\0';
    TpctLog("IRM: [%s] CMD\n", line);

    if (event->length > 256 || strlen(line) <= 8) {
        TpctLog("IRM: Unknown cmd\n");
        return;
    }
    char* save = nullptr;
    const char* separators = " ,\n\r";
    if (strtok_r(line, separators, &save) == nullptr) {
        TpctLog("IRM: Unknown cmd\n");
        return;
    }
    const char* word = strtok_r(nullptr, separators, &save);
    if (word == nullptr) {
        TpctLog("IRM: Unknown cmd\n");
        return;
    }
    const IrmCommand* command = nullptr;
    for (const IrmCommand& candidate : irmCommands) {
        if (strncmp(word, candidate.word, strlen(candidate.word)) == 0) {
            command = &candidate;
            break;
        }
    }
    if (command == nullptr) {
        TpctLog("IRM: Unknown cmd\n");
        return;
    }
    if (command->id != nullptr)
        TpctLog("IRM: %s\n", command->id);

    if (strcmp(command->word, "quit") == 0) {
        TpctQuit(engine);
    } else if (strcmp(command->word, "abort") == 0) {
        (void)TpctAbort(engine, clearFlags); // nothing running is nothing to abort
        clearFlags = 0;
    } else if (strcmp(command->word, "stop") == 0) {
        const char* target = strtok_r(nullptr, separators, &save);
        if (target == nullptr)
            return;
        if (strcmp(target, "all") == 0)
            TpctStopAll(engine);
        else {
            const TpctListener* listener = TpctListenerFind(target);
            TpctReq* req = listener != nullptr ? TpctReqFind(TpctListenerOwnerId(listener), engine)
                                               : nullptr;
            if (req == nullptr)
                TpctLog("IRM: req not found\n");
            else
                TpctReqStop(engine, req);
        }
    } else if (strcmp(command->word, "fix_status") == 0) {
        static TpPe_FixStatus fix;
        FixStatusFromPairs(&fix, &save);
        TpctSetFixStatus(engine, &fix);
    } else if (!SetFromCommand(engine, command->word, &save)
        && !StartRequest(engine, command->word, &save)) {
        TpctLog("IRM: %s is not available in this build\n", command->word);
    }
}

// The re-aiding controller runs on the job's engine.
static void AidingInit(GpsHalConfig* platform)
{
    GpsHalAidingInstance()->Init(TpctGetJob()->engine, platform);
}

bool TpctFactTestResult(const void* report, LcsApiFactTest* result)
{
    if (report == nullptr || result == nullptr)
        return false;
    const auto& r = *static_cast<const TpPeFactTestReport*>(report);
    *result = LcsApiFactTest{};
    // States 0 (after a CW result) and 5 (nothing yet) go out as 1.
    result->itemState
        = r.itemState >= 1 && r.itemState <= 4 ? static_cast<uint32_t>(r.itemState) : 1u;
    result->satellite = r.satellite;
    result->measured = r.measured;
    result->averaged = r.averaged;
    result->firstPower = r.firstPower;
    result->averagePower = r.averagePower;
    result->firstCn0 = r.firstCn0;
    result->averageCn0 = r.averageCn0;
    result->reference = r.reference;
    result->frequencyValid = r.frequencyValid;
    result->frequencyOffset = r.frequencyOffset;
    result->frequencyUncertainty = r.frequencyUncertainty;
    result->bitErrorValid = r.bitErrorValid;
    result->bitErrors = r.bitErrors;
    result->bits = r.bits;
    result->cntinStatus = static_cast<uint32_t>(r.cntinStatus);
    result->cntinOk = r.cntinOk;
    result->cntinOffset = r.cntinOffset;
    result->status16 = r.status16;
    result->statusDouble = r.statusDouble;
    result->status8 = r.status8;
    result->lostCount = r.lostCount;
    result->cwValue16 = r.cwValue16;
    for (int i = 0; i < 4; ++i)
        result->cwValues[i] = r.cwValues[i];
    result->cwDouble = r.cwDouble;
    return true;
}

void TpctInstallLcsPeers()
{
    // The factory-test conversion, the SUPL adapter with the re-aiding controller, the
    // sensor and the location-server adapters are part of this build.
    static const GpsHalLcsApiPeers peers = [] {
        GpsHalLcsApiPeers p = {};
        p.factTestResult = TpctFactTestResult;
        p.suplSession = TpArpSuplSession;
        p.suplSessionRunning = TpArpSuplSessionRunning;
        p.suplEnable = TpArpSuplEnable;
        p.suplCancel = TpArpSuplCancel;
        p.suplNetworkInitiated = GpsHalSuplPostNetworkInitiated;
        p.suplLocationId = GpsHalSuplDeliverLocationId;
        p.aidingInit = AidingInit;
        p.aidingStart = [](GpsHalConfig*) { GpsHalAidingInstance()->Start(); };
        p.aidingStop = [](GpsHalConfig*) { GpsHalAidingInstance()->Stop(); };
        p.sensorAiding = GpsHalOverrideSensorsEnable;
        p.sensorSessionStart = GpsHalSensorsStartRequest;
        p.sensorSessionStop = GpsHalSensorsStopRequest;
        p.sensorFix = [](GpsHalConfig* platform, const TpPe_FixStatus* fix) {
            GpsHalSensorsFixInput(platform, fix);
            GpsHalLbsFixInput(platform, fix);
        };
        p.lbsSync = GpsHalLbsSync;
        p.lbsLocationId = GpsHalLbsLocationId;
        p.lbsSessionStart = GpsHalLbsStartRequest;
        p.lbsSessionStop = GpsHalLbsStopRequest;
        p.lbsWifiList = GpsHalLbsWifiList;
        p.lbsMode = GpsHalLbsSetMode;
        return p;
    }();
    GpsHalLcsApiSetPeers(&peers);
    static const GpsHalAidingPeers aiding = [] {
        GpsHalAidingPeers a = {};
        a.suplEnabled = [](GpsHalConfig*) { return TpArpSuplGet()->enable != 0; };
        a.suplLog = [](const char* text) { TpArpSuplLogText(6, text); };
        a.lbsEnabled = GpsHalLbsEnabled;
        a.lbsRequest = GpsHalLbsAidRequest;
        a.lbsPqyDue = GpsHalLbsPqyDue;
        a.lbsSync = GpsHalLbsSync;
        a.assistedModeAllowed = [](GpsHalConfig*) {
            const GpsHalLcsSuplSettings* s = GpsHalLcsApiSuplSettings();
            return s->capabilities[0] != 0 || s->capabilities[1] != 0;
        };
        return a;
    }();
    GpsHalAidingSetPeers(&aiding);
}
