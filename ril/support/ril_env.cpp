// The kept environment record of the radio daemon and the thin calls through it.
#define LOG_TAG "RIL"

#include "ril_env.h"

#include <atomic>
#include <log/log.h>

namespace {
std::atomic<const RIL_Env*> s_rilenv{nullptr};
} // namespace

void setRilEnv(const RIL_Env* env) { s_rilenv.store(env); }

void RIL_onRequestComplete(RIL_Token t, RIL_Errno e, void* response, size_t responselen)
{
    const RIL_Env* env = s_rilenv.load();
    if (env == nullptr || env->OnRequestComplete == nullptr) {
        ALOGE("zjx-ril: request completed without a radio daemon environment");
        return;
    }
    env->OnRequestComplete(t, e, response, responselen);
}

void RIL_onUnsolicitedResponse(int unsolResponse, const void* data, size_t datalen)
{
    const RIL_Env* env = s_rilenv.load();
    if (env == nullptr || env->OnUnsolicitedResponse == nullptr) {
        ALOGE("zjx-ril: unsolicited %d without a radio daemon environment", unsolResponse);
        return;
    }
    env->OnUnsolicitedResponse(unsolResponse, data, datalen);
}

void RIL_requestTimedCallback(
    RIL_TimedCallback callback, void* param, const struct timeval* relativeTime)
{
    const RIL_Env* env = s_rilenv.load();
    if (env == nullptr || env->RequestTimedCallback == nullptr) {
        ALOGE("zjx-ril: timed callback without a radio daemon environment");
        return;
    }
    env->RequestTimedCallback(callback, param, relativeTime);
}
