// zjx-ril's entry for the radio daemon: RIL_Init keeps the daemon's environment, reads the
// channel configuration and the daemon's options, starts the main loop and the start-up
// watchdog, and hands back the library's one function table.
#define LOG_TAG "RIL"

#include "at_channel.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_handlers.h"
#include "ril_recovery.h"
#include "ril_startup.h"
#include "zjx/base/export.h"

#include <log/log.h>
#include <mutex>
#include <telephony/ril.h>

namespace {

int onSupports(int /*requestCode*/) { return 1; }

void onCancel(RIL_Token /*t*/) { }

const char* getVersion() { return "android zjx-ril 1.0"; }

const RIL_RadioFunctions s_callbacks = {
    RIL_VERSION,
    onRequest,
    currentState,
    onSupports,
    onCancel,
    getVersion,
};

std::mutex s_initMutex;
bool s_started = false;

} // namespace

extern "C" ZJX_EXPORT const RIL_RadioFunctions* RIL_Init(
    const struct RIL_Env* env, int argc, char** argv)
{
    // Without the daemon's callbacks no request could ever be completed.
    if (env == nullptr || env->OnRequestComplete == nullptr || env->OnUnsolicitedResponse == nullptr
        || env->RequestTimedCallback == nullptr) {
        ALOGE("zjx-ril: RIL_Init without a usable environment");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(s_initMutex);
    // The channels and threads exist once per process; a second call only hands the table back.
    if (s_started) {
        setRilEnv(env);
        return &s_callbacks;
    }
    setRilEnv(env);
    setRilHandlerBindings(rilHandlerBindings());
    ALOGI("RIL initialization\n");
    if (rilStartupConfigure(argc, argv) != 0) {
        return nullptr;
    }
    at_set_on_cp_reset_request(handleCpResetRequest);
    if (rilStartupRun() != 0) {
        return nullptr;
    }
    s_started = true;
    return &s_callbacks;
}
