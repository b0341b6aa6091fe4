// The client entry of libbridges: finds the service "bridges" on first use, keeps one
// process-wide reference to it and passes each command through its binder interface.
#include "bridges_client.h"

#include "IBridgesService.h"

#include <android/log.h>
#include <binder/IServiceManager.h>
#include <utils/Mutex.h>

using android::IBridgesService;
using android::IInterface;
using android::Mutex;
using android::sp;

namespace {

constexpr const char* TAG = "libbridges";
constexpr const char* SERVICE_NAME = "bridges";

Mutex service_lock;
// Guarded by service_lock. Never destroyed: binder threads may still call at process exit.
sp<IBridgesService>& service = *new sp<IBridgesService>();

// The stored service, looked up (one attempt) when there is none yet.
sp<IBridgesService> get_service()
{
    Mutex::Autolock lock(service_lock);
    if (service == nullptr) {
        const sp<android::IServiceManager> manager = android::defaultServiceManager();
        if (manager != nullptr) {
            service = IBridgesService::asInterface(
                manager->checkService(android::String16(SERVICE_NAME)));
        }
    }
    return service;
}

// A service process that died is looked up afresh on the next call, so a restarted service
// is found again instead of failing every call for the rest of this process's life.
void forget_if_dead(const sp<IBridgesService>& used)
{
    if (IInterface::asBinder(used)->isBinderAlive()) {
        return;
    }
    Mutex::Autolock lock(service_lock);
    if (service == used) {
        service.clear();
    }
}

} // namespace

extern "C" const char* sendCommand(const char* command)
{
    if (command == nullptr) {
        return nullptr;
    }
    const sp<IBridgesService> bridges = get_service();
    if (bridges == nullptr) {
        return nullptr;
    }
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "android::init success");
    const char* reply = bridges->sendCommand(command);
    if (reply[0] == '\0') {
        forget_if_dead(bridges);
    }
    return reply;
}
