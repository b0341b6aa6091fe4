// What the shell does when the engine calls back: settings at each engine start (which also
// starts the platform), the state report at each stop, the clock, chip writes, and whole-file
// sessions over the NVRAM, PQY and extended-ephemeris files.
#include "TpctEngCb.h"

#include "GpsHalCntin.h"
#include "GpsHalConfig.h"
#include "GpsHalFiles.h"
#include "GpsHalLog.h"
#include "GpsHalPlatform.h"
#include "GpsHalSerial.h"
#include "TpEngine.h"
#include "TpNvMem.h"
#include "TpPeCallbacks.h"
#include "TpSettings.h"
#include "TpctJob.h"

#include <cstdio>
#include <cstring>

namespace {

// The engine's own NV image object.
const TpctNvImageOps engineNvOps = {
    [](TpNvMem* image, uint32_t mask, uint32_t zero) { image->SetDataToIgnore(mask, zero != 0); },
    [](TpNvMem* image, int32_t ms) { image->SetRtcError(ms); },
    [](TpNvMem* image, int32_t offsetPpb, int32_t ageSec) {
        image->AlterOscValues(offsetPpb, ageSec);
    },
    [](TpNvMem* image, int32_t ppb) { image->ForceOscUncertainty((uint32_t)ppb); },
    [](TpNvMem* image, uint8_t flag) { image->SetPosReadFlag(flag); },
    [](TpNvMem* image, int32_t ageSec) { image->SetPosReadValue(ageSec); },
    [](TpNvMem* image, const uint8_t* bytes, uint32_t length) { image->FeedBytes(bytes, length); },
};
const TpctNvImageOps* nvOps = &engineNvOps;

TpctJob* JobOf(TpEngine* engine)
{
    void* data = engine != nullptr ? engine->GetUserData() : nullptr;
    return data != nullptr ? static_cast<TpctJob*>(data) : TpctGetJob();
}

uint32_t OnGetUs(TpEngine*, TpPeCallbacks*) { return GpsHalGetMs() * 1000u; }

void OnLog(TpEngine* engine, const char* text) { GpsHalLogText(JobOf(engine)->platform, text); }

void OnNotify(TpEngine* engine, uint32_t value1, uint32_t value2)
{
    GpsHalConfig* platform = JobOf(engine)->platform;
    if (platform != nullptr && platform->notifyHook != nullptr)
        platform->notifyHook(platform, (int32_t)value1, (int32_t)value2);
}

void OnRefFreq(TpEngine* engine, int32_t kind)
{
    GpsHalConfig* platform = JobOf(engine)->platform;
    switch (kind) {
    case TP_FREQ_REQUEST:
        (void)GpsHalRefFreqOn(platform); // without the AT channel the engine keeps its own clock
        break;
    case TP_FREQ_QUERY:
        (void)GpsHalRefFreqQuery(platform);
        break;
    case TP_FREQ_OFF:
        (void)GpsHalRefFreqOff(platform);
        break;
    default:
        fflush(nullptr);
        break;
    }
}

void OnData(TpEngine* engine, const void* record)
{
    GpsHalEvent event = {GPSHAL_EVT_ENGINE_DATA, record, 5168};
    TpctSendToAdapters(JobOf(engine), &event);
}

void OnNextCall(TpEngine* engine, uint32_t ms, uint32_t, uint32_t)
{
    JobOf(engine)->nextWakeMs = ms;
}

void OnFixEvent(TpEngine* engine, uint32_t, uint32_t)
{
    GpsHalEvent event = {GPSHAL_EVT_FIX, nullptr, 0};
    TpctSendToAdapters(JobOf(engine), &event);
}

int Post(TpEngine* engine, uint32_t type, const void* data, uint16_t length)
{
    GpsHalEvent record = {type, data, length};
    return TpctJobPost(engine, &record);
}

} // namespace

// reach-kept: test hook: the tests observe the NV image operations
void TpctSetNvImageOps(const TpctNvImageOps* ops) { nvOps = ops != nullptr ? ops : &engineNvOps; }

void TpctEngineCallbacks(TpEngineCallbacks* callbacks)
{
    callbacks->settings = TpctTpEngCbOnSettings;
    callbacks->state = TpctTpEngCbOnState;
    callbacks->clockMs = TpctTpEngCbOnGetMs;
    callbacks->chipWrite = TpctTpEngCbOnAsicWrite;
    callbacks->nvRead = TpctTpEngCbOnNvStgRead;
    callbacks->nvWrite = TpctTpEngCbOnNvStgWrite;
    callbacks->pqyRead = TpctTpEngCbOnPqyRead;
    callbacks->alloc = nullptr;
    callbacks->dealloc = nullptr;
    callbacks->eeRead = EEFileRead;
}

void TpctInstallOptionalCallbacks(TpEngine* engine, bool logEnabled)
{
    engine->SetMicrosecondClock(OnGetUs);
    if (logEnabled)
        engine->SetLogCallback(OnLog);
    engine->SetNotifyCallback(OnNotify);
    engine->SetRefFreqCallback(OnRefFreq);
    engine->SetEngineDataCallback(OnData);
    engine->SetNextCallCallback(OnNextCall);
    engine->SetFixEventCallback(OnFixEvent);
}

uint16_t TpctTpEngCbOnSettings(TpEngine* engine, TpSettings* settings, int32_t)
{
    TpctJob* job = JobOf(engine);
    const TpctEngSettings& s = job->settings;
    const uint32_t* f = job->features;
    auto set = [&](int word) { return f[word] != TPCT_NOT_SET; };
    auto on = [&](int word) { return f[word] == 0; };

    settings->SetRfType(s.RfType);
    settings->SetFrqPlan(s.FrqPlan);
    if (s.RfAtt != 0)
        settings->SetRfAtt(s.RfAtt);
    if (s.PadNum != 0)
        settings->SetPadNum(s.PadNum);
    settings->SetLogPriMask(s.LogPriMask);
    settings->SetLogFacMask(s.LogFacMask);
    if (s.DynMode != 0)
        settings->SetDynMode(s.DynMode);
    if (set(TPCT_FEAT_LOW_POWER))
        engine->EnablePowerSave(on(TPCT_FEAT_LOW_POWER));
    if (set(TPCT_FEAT_LOW_POWER_TEST_MODE))
        settings->SetFeature(7, on(TPCT_FEAT_LOW_POWER_TEST_MODE));
    if (set(TPCT_FEAT_LOW_POWER_EXT))
        settings->SetFeature(5, on(TPCT_FEAT_LOW_POWER_EXT));
    if (set(TPCT_FEAT_PROPAGATE1S))
        settings->SetFeature(4, on(TPCT_FEAT_PROPAGATE1S));
    settings->SetWarmStandbyTimeouts(s.warmStandby1Ms, s.warmStandby2Ms);
    if (set(TPCT_FEAT_STITCHING))
        settings->SetFeature(1, on(TPCT_FEAT_STITCHING));
    if (set(TPCT_FEAT_FALSE_ALARMS))
        settings->SetFeature(2, on(TPCT_FEAT_FALSE_ALARMS));
    if (set(TPCT_FEAT_HAHM_MODE))
        settings->SetFeature(3, on(TPCT_FEAT_HAHM_MODE));
    if (set(TPCT_FEAT_HIGHEST_ELEVATION))
        settings->SetFeature(6, on(TPCT_FEAT_HIGHEST_ELEVATION));
    if (s.nvWritePeriodMs != 0)
        settings->SetNvWritePeriod(s.nvWritePeriodMs);
    if (s.cntinOffsetPpb != 0)
        settings->SetCntinOffset((int16_t)s.cntinOffsetPpb);
    if (s.burstOn)
        settings->SetBurstMode(1, s.burst1, s.burst2);
    if (s.configParameters[0] != '\0')
        settings->SetConfigText(s.configParameters);
    if (s.pqyCbeeQaTest)
        settings->EnablePqyQaTest();
    if (s.ppsEnable)
        // A setting the engine refuses keeps its default; the job goes on.
        (void)engine->SetPpsSettings(true, s.ppsOffsetMs, (uint32_t)s.ppsWidthNs);
    if (set(TPCT_FEAT_FLIGHT_MODE))
        // A setting the engine refuses keeps its default; the job goes on.
        (void)engine->SetFlightMode(on(TPCT_FEAT_FLIGHT_MODE));
    const uint32_t* fs = job->farStart;
    settings->SetFarStart(fs[0] != 1 ? 1 : 0, fs[1], fs[2], fs[3], fs[4]);
    if (s.psf != 0)
        settings->SetPsf(s.psf);
    if (set(TPCT_FEAT_PQY_UPDATE_CALIBRATION))
        settings->SetFeature(8, on(TPCT_FEAT_PQY_UPDATE_CALIBRATION));
    if (strcmp(job->platform->acPortName, "null") == 0)
        settings->SetNullMe();
    settings->SetWait4UserTimeout(s.wait4UserTimeoutMs);
    settings->SetDbValue(4.0);

    bool started = GpsHalStart(job->platform) == 0;
    job->engineBusy = started ? 1 : 0;
    return started ? 0 : 1;
}

void TpctTpEngCbOnState(TpEngine* engine, int32_t state, const char*, int32_t)
{
    TpctOnEngineState(JobOf(engine), state);
}

uint32_t TpctTpEngCbOnGetMs(TpEngine*, TpPeCallbacks*) { return GpsHalGetMs(); }

void TpctTpEngCbOnAsicWrite(TpEngine* engine, const uint8_t* bytes, uint32_t length)
{
    GpsHalPlatfSerialWrite(JobOf(engine)->platform, bytes, length);
}

void TpctTpEngCbOnNvStgRead(TpEngine* engine, TpNvMem* image)
{
    TpctJob* job = JobOf(engine);
    TpctStartup& s = job->startup;
    const TpctNvImageOps* ops = image != nullptr || nvOps != &engineNvOps ? nvOps : nullptr;
    if (s.NvStorageToIgnore != 0) {
        if (ops != nullptr)
            ops->SetDataToIgnore(image, s.NvStorageToIgnore, 0);
        TpctLog("NvStorageToIgnore in TpctTpEngCbOnNvStgRead [%08X]\n", s.NvStorageToIgnore);
        s.NvStorageToIgnore = 0;
    }
    if (s.ignore2 != 0) {
        if (ops != nullptr)
            ops->SetDataToIgnore(image, s.ignore2, 0);
        s.ignore2 = 0;
    }
    if (s.rtcErrorMs != 0) {
        if (ops != nullptr)
            ops->SetRtcError(image, s.rtcErrorMs);
        s.rtcErrorMs = 0;
    }
    if (s.oscOffsetPpb != 0 || s.oscAgeSec != 0) {
        if (ops != nullptr)
            ops->AlterOscValues(image, s.oscOffsetPpb, s.oscAgeSec);
        s.oscOffsetPpb = 0;
        s.oscAgeSec = 0;
    }
    if (s.oscUncPpb != 0) {
        if (ops != nullptr)
            ops->ForceOscUncertainty(image, s.oscUncPpb);
        s.oscUncPpb = 0;
    }
    if (s.posError) {
        if (ops != nullptr)
            ops->SetPosReadFlag(image, 1);
        s.posError = 0;
    }
    if (s.posAgeSec != 0) {
        if (ops != nullptr)
            ops->SetPosReadValue(image, s.posAgeSec);
        s.posAgeSec = 0;
    }
    if (!GpsHalNvOpenRead(job->platform))
        return;
    uint8_t piece[128];
    for (;;) {
        uint16_t got = GpsHalNvRead(job->platform, piece, sizeof piece);
        if (got == 0)
            break;
        if (ops != nullptr)
            ops->FeedBytes(image, piece, got);
    }
    GpsHalNvClose(job->platform);
}

void TpctTpEngCbOnNvStgWrite(TpEngine* engine, int32_t phase, const uint8_t* bytes, uint32_t length)
{
    TpctJob* job = JobOf(engine);
    if (phase == 0) {
        job->nvOpen = GpsHalNvOpenWrite(job->platform) ? 1 : 0;
        if (!job->nvOpen)
            TpctLog("#%06uE NvStorage: Couldn't Open file!\n", GpsHalGetMs() % 1000000u);
    }
    if (!job->nvOpen)
        return;
    if (length >= 1 && bytes != nullptr) {
        uint16_t asked = (uint16_t)(length > 0xFFFF ? 0xFFFF : length);
        uint16_t written = GpsHalNvWrite(job->platform, bytes, asked);
        if (written < length)
            TpctLog("#%06uE NvStorage: %d out of %d Bytes written only!\n",
                GpsHalGetMs() % 1000000u, written, (int)length);
    }
    if (phase == 2) {
        GpsHalNvClose(job->platform);
        job->nvOpen = 0;
    }
}

void TpctTpEngCbOnPqyRead(TpEngine* engine, TpPePqySink* sink)
{
    static uint8_t buffer[8192];
    GpsHalConfig* platform = JobOf(engine)->platform;
    if (!GpsHalPqyOpen(platform))
        return;
    for (;;) {
        uint16_t got = GpsHalPqyRead(platform, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (sink != nullptr)
            sink->Feed(buffer, got);
    }
    GpsHalPqyClose(platform);
}

int32_t EEFileRead(TpEngine* engine, int32_t, TpPeEeSink* sink)
{
    GpsHalConfig* platform = JobOf(engine)->platform;
    if (!GpsHalEeOpen(platform))
        return 1;
    if (sink != nullptr)
        sink->SetCorrupt(false);
    char piece[256];
    bool first = true;
    for (;;) {
        uint16_t got = GpsHalEeRead(platform, piece, sizeof piece);
        if (got == 0)
            break;
        if (first && (got < 5 || memcmp(piece, "@^@ee", 5) != 0)) {
            GpsHalLog(platform, "EEFileRead: Corrupt entry(s) detected.  Not using EE.\n");
            if (sink != nullptr)
                sink->SetCorrupt(true);
            break;
        }
        first = false;
        uint32_t resume = 0;
        if (sink != nullptr)
            sink->Feed(piece, got, &resume);
        if (resume != 0) {
            GpsHalEeSeek(platform, resume);
            first = true;
        }
    }
    GpsHalEeClose(platform);
    return 1;
}

int TpctSetAsstTime(TpEngine* engine, const TpAsstTime* time)
{
    return engine->SetAsstTime(time, 1000);
}

int TpctSetAsstTimeAcc(TpEngine* engine, const TpAsstTime* time, uint32_t accuracyMs)
{
    return engine->SetAsstTime(time, accuracyMs);
}

// reach-kept: one of the job's engine calls; no adapter of this system gives a latched time
int TpctSetLatchedTime(TpEngine* engine, const TpGpsTime* time, uint32_t accuracyMs)
{
    return engine->SetAsstLatchedTime(time, accuracyMs);
}

int TpctSetAsstPos(TpEngine* engine, const TpAsstPos* position)
{
    return engine->SetAsstPos(position, 0);
}

int TpctSetAsstPosEx(TpEngine* engine, const TpAsstPos* position, uint32_t value)
{
    return engine->SetAsstPos(position, value);
}

int TpctSetAsstEph(TpEngine* engine, const TpAsstEph* eph) { return engine->SetAsstEph(eph); }

int TpctSetAsstAlm(TpEngine* engine, const TpAsstAlm* alm) { return engine->SetAsstAlm(alm); }

int TpctSetAsstIono(TpEngine* engine, const TpAsstIono* iono) { return engine->SetAsstIono(iono); }

int TpctSetAsstUtc(TpEngine* engine, const TpAsstUtc* utc) { return engine->SetAsstUtc(utc); }

int TpctSetAsstAcq(TpEngine* engine, const TpAsstAcq* acq) { return engine->SetAsstAcq(acq); }

int TpctRefFreqStatus(TpEngine* engine, const TpRefFreqStatus* status)
{
    engine->RefFreqStatus(status);
    return 1;
}

int TpctEnablePowerSave(TpEngine* engine, int32_t value)
{
    engine->EnablePowerSave(value != 0);
    return 1;
}

int TpctSetCpuUsage(TpEngine* engine, uint8_t value)
{
    engine->SetCpuUsage(value);
    return 1;
}

int TpctSetPps(TpEngine* engine, int32_t enable, int32_t value1, uint32_t value2)
{
    return engine->SetPpsSettings(enable > 0, value1, value2);
}

int TpctSetFixStatus(TpEngine* engine, const TpPe_FixStatus* fix)
{
    return engine->SetFixStatus(fix);
}

int TpctForceReadPqy(TpEngine* engine) { return engine->ForceReadPQYFile(); }

int TpctSetFlightMode(TpEngine* engine, int32_t value) { return engine->SetFlightMode(value != 0); }

int TpctPostFarStart(TpEngine* engine, const uint32_t words[5])
{
    static uint32_t record[TPCT_FARSTART_WORDS];
    memcpy(record, words, sizeof record);
    return Post(engine, TPCT_CTRL_FARSTART, record, sizeof record);
}

int TpctPostFeatures(TpEngine* engine, const uint32_t words[10])
{
    static uint32_t record[TPCT_FEATURE_WORDS];
    memcpy(record, words, sizeof record);
    return Post(engine, TPCT_CTRL_FEATURES, record, sizeof record);
}

int TpctPostStartup(TpEngine* engine, const TpctStartup* startup)
{
    static TpctStartup record;
    record = *startup;
    return Post(engine, TPCT_CTRL_STARTUP, &record, sizeof record);
}

int TpctPostStartupValues(TpEngine* engine, uint32_t ignore, int32_t rtcErrorMs, uint8_t posError,
    int32_t posAgeSec, int32_t oscAgeSec, int32_t oscUncPpb)
{
    static TpctStartup record;
    memset(&record, 0, sizeof record);
    record.NvStorageToIgnore = ignore;
    record.rtcErrorMs = rtcErrorMs;
    record.posError = posError;
    record.posAgeSec = posAgeSec;
    record.oscAgeSec = oscAgeSec;
    record.oscUncPpb = oscUncPpb;
    return Post(engine, TPCT_CTRL_STARTUP, &record, sizeof record);
}

int TpctPostStartupIgnore(
    TpEngine* engine, uint32_t ignore, int32_t rtcErrorMs, uint8_t posError, int32_t posAgeSec)
{
    static TpctStartup record;
    memset(&record, 0, sizeof record);
    record.NvStorageToIgnore = ignore;
    record.rtcErrorMs = rtcErrorMs;
    record.posError = posError;
    record.posAgeSec = posAgeSec;
    return Post(engine, TPCT_CTRL_STARTUP, &record, sizeof record);
}

int TpctPostIgnore(TpEngine* engine, uint32_t ignore)
{
    static TpctStartup record;
    memset(&record, 0, sizeof record);
    record.NvStorageToIgnore = ignore;
    return Post(engine, TPCT_CTRL_STARTUP, &record, sizeof record);
}
