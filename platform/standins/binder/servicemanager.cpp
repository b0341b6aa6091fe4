// servicemanager: the directory of named services. Serves the context object at
// $ZJX_BINDER_DIR/servicemanager and forgets a service when the process holding it dies.
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <log/log.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <mutex>

#undef LOG_TAG
#define LOG_TAG "servicemanager"

using namespace android;

namespace {

class ServiceManager : public BnServiceManager, public IBinder::DeathRecipient {
public:
    sp<IBinder> getService(const String16& name) const override { return checkService(name); }

    sp<IBinder> checkService(const String16& name) const override
    {
        std::lock_guard<std::mutex> lock(mLock);
        auto it = mServices.find(name);
        return it != mServices.end() ? it->second : NULL;
    }

    status_t addService(const String16& name, const sp<IBinder>& service) override
    {
        if (service->remoteBinder() != NULL
            && service->linkToDeath(sp<IBinder::DeathRecipient>(this)) != NO_ERROR) {
            ALOGW("add_service('%s'): the service is already dead", String8(name).string());
            return DEAD_OBJECT;
        }
        std::lock_guard<std::mutex> lock(mLock);
        mServices[name] = service;
        ALOGI("add_service('%s') by pid %d", String8(name).string(),
            IPCThreadState::self()->getCallingPid());
        return NO_ERROR;
    }

    Vector<String16> listServices() override
    {
        Vector<String16> names;
        std::lock_guard<std::mutex> lock(mLock);
        for (const auto& entry : mServices)
            names.add(entry.first);
        return names;
    }

    void binderDied(const wp<IBinder>& who) override
    {
        std::lock_guard<std::mutex> lock(mLock);
        for (auto it = mServices.begin(); it != mServices.end();) {
            if (it->second.get() == who.unsafe_get()) {
                ALOGI("service '%s' died", String8(it->first).string());
                it = mServices.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    mutable std::mutex mLock;
    std::map<String16, sp<IBinder>> mServices;
};

} // namespace

int main()
{
    if (getenv("ZJX_BINDER_DIR") == NULL) {
        fprintf(stderr, "servicemanager: ZJX_BINDER_DIR is not set\n");
        return 1;
    }
    const sp<ServiceManager> manager = new ServiceManager();
    const status_t err = ProcessState::self()->setContextObject(manager);
    if (err != NO_ERROR) {
        fprintf(stderr, "servicemanager: cannot become the context manager (%d)\n", err);
        return 1;
    }
    IPCThreadState::self()->joinThreadPool();
    return 1;
}
