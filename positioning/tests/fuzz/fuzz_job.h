// The daemon's job built in-process for the fuzz targets: the real engine with the shell's
// callbacks, a platform object without a chip (port "null") whose files live in a scratch
// folder, and no event loop: the target hands its events to the job's handlers itself and
// ticks the engine in between, as the loop would.
#ifndef TPFUZZ_FUZZ_JOB_H
#define TPFUZZ_FUZZ_JOB_H

#include "GpsHalConfig.h"
#include "GpsHalLog.h"
#include "GpsHalPlatform.h"
#include "TpEngine.h"
#include "TpctEngCb.h"
#include "TpctJob.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace tpfuzz {

inline TpEngine* Job()
{
    static TpEngine* engine = nullptr;
    if (engine != nullptr)
        return engine;
    static char folder[] = "/tmp/tpfuzz.XXXXXX";
    if (mkdtemp(folder) == nullptr)
        abort();
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    const std::string base = std::string(folder) + "/";
    TpctConnectPlatform();
    TpctJob* job = TpctGetJob();
    memset(job, 0, sizeof *job);
    GpsHalClearHandlers();
    GpsHalConfig* platform = job->platform = GpsHalCreate();
    TpStrCopy(platform->acPortName, sizeof platform->acPortName, "null");
    platform->bPrintToConsole = 0;
    platform->cLogEnabled = 0;
    platform->logDisabled = 1;
    platform->gpioDelayMs = 0;
    TpStrCopy(platform->acLogDirectory, sizeof platform->acLogDirectory, (base + "log").c_str());
    TpStrCopy(platform->acNvStoDir, sizeof platform->acNvStoDir, base.c_str());
    TpStrCopy(platform->acPqyDir, sizeof platform->acPqyDir, base.c_str());
    TpStrCopy(platform->acEEDir, sizeof platform->acEEDir, base.c_str());
    TpStrCopy(platform->ctrlPipe, sizeof platform->ctrlPipe, (base + "ctrl").c_str());
    TpStrCopy(platform->acNmeaOutName, sizeof platform->acNmeaOutName, (base + "nmea").c_str());
    TpctEngSettingsDefaults(&job->settings);
    job->settings.LogPriMask = 1;
    job->settings.LogFacMask = 0;
    for (uint32_t& word : job->features)
        word = TPCT_NOT_SET;
    TpctFarStartDefaults(job->farStart);
    job->nextWakeMs = TPCT_IDLE_WAKE_MS;
    job->running = 1;
    GpsHalOpen(platform);

    TpEngineCallbacks callbacks;
    TpctEngineCallbacks(&callbacks);
    engine = TpEngine::Create(callbacks);
    if (engine == nullptr)
        abort();
    engine->SetUserData(job);
    TpctInstallOptionalCallbacks(engine, false);
    job->engine = engine;
    return engine;
}

// Between inputs: every request stopped and the engine let run down, the job open for work.
inline void Settle(TpEngine* engine)
{
    TpctJob* job = TpctGetJob();
    TpctStopAll(engine);
    for (int i = 0; i < 4; ++i)
        engine->Tick();
    job->stopping = 0;
    job->quitPending = 0;
    job->abort = 0;
    job->running = 1;
}

} // namespace tpfuzz

#endif
