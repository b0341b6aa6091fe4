// The service manager: the directory of named services every process reaches through its
// context object (the `servicemanager` program serves it).
#ifndef ZJX_BINDER_ISERVICEMANAGER_H
#define ZJX_BINDER_ISERVICEMANAGER_H

#include <binder/IInterface.h>
#include <utils/Vector.h>

namespace android {

class IServiceManager : public IInterface {
public:
    DECLARE_META_INTERFACE(ServiceManager)

    // Looks the service up, and once more after a short pause when it is not there yet.
    virtual sp<IBinder> getService(const String16& name) const = 0;
    // One attempt; null when the service is absent or the service manager unreachable.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    virtual status_t addService(const String16& name, const sp<IBinder>& service) = 0;
    virtual Vector<String16> listServices() = 0;

    enum {
        GET_SERVICE_TRANSACTION = IBinder::FIRST_CALL_TRANSACTION,
        CHECK_SERVICE_TRANSACTION,
        ADD_SERVICE_TRANSACTION,
        LIST_SERVICES_TRANSACTION,
    };
};

sp<IServiceManager> defaultServiceManager();

template <typename INTERFACE> status_t getService(const String16& name, sp<INTERFACE>* outService)
{
    const sp<IServiceManager> sm = defaultServiceManager();
    if (sm != NULL) {
        *outService = interface_cast<INTERFACE>(sm->getService(name));
        if ((*outService) != NULL)
            return NO_ERROR;
    }
    return NAME_NOT_FOUND;
}

// The local implementation, used by the servicemanager program.
class BnServiceManager : public BnInterface<IServiceManager> {
public:
    virtual status_t onTransact(
        uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);
};

} // namespace android

#endif
