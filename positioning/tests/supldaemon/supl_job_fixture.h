// The shell's job as the SUPL adapter's tests run it, bound to a stand-in engine and a console
// platform in the scratch folder with no chip port.
#ifndef POSITIONING_TESTS_SUPLDAEMON_SUPL_JOB_FIXTURE_H
#define POSITIONING_TESTS_SUPLDAEMON_SUPL_JOB_FIXTURE_H

#include "GpsHalConfig.h"
#include "GpsHalPlatform.h"
#include "TpMem.h"
#include "TpctJob.h"
#include "shell_test_util.h"

#include <cstring>

// Clears the job and binds it to the engine and a fresh platform, which is open on return. A
// running job also has the engine's default settings and a fresh memory pool, as the shell
// gives them at start-up.
inline GpsHalConfig* OpenTestJob(
    const ScratchDir& dir, TpEngine& engine, TpctJob*& job, bool running = true)
{
    job = TpctGetJob();
    memset(job, 0, sizeof *job);
    GpsHalConfig* platform = ConsolePlatform(dir);
    job->platform = platform;
    TpStrCopy(platform->acPortName, sizeof platform->acPortName, "null");
    job->engine = &engine;
    if (running) {
        job->running = 1;
        TpctEngSettingsDefaults(&job->settings);
    }
    engine.SetUserData(job);
    if (running)
        TpMemInit();
    TpctConnectPlatform();
    GpsHalOpen(platform);
    return platform;
}

#endif
