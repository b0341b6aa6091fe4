// The service manager interface: the proxy every process uses (defaultServiceManager) and the
// parcel decoding of the local side that the servicemanager program implements.
#include <binder/IServiceManager.h>

#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <log/log.h>

#include <poll.h>

#include <mutex>

#undef LOG_TAG
#define LOG_TAG "ServiceManager"

namespace android {

namespace {

// How long getService waits before its one more look.
constexpr int kGetServiceRetryMs = 100;

} // namespace

// The caller's side: each method writes the interface token first, then its arguments, in the
// order BnServiceManager::onTransact reads them.
class BpServiceManager : public BpInterface<IServiceManager> {
public:
    explicit BpServiceManager(const sp<IBinder>& impl) : BpInterface<IServiceManager>(impl) { }

    virtual sp<IBinder> getService(const String16& name) const
    {
        status_t err;
        sp<IBinder> service = lookUp(name, &err);
        // Waits only when the manager answered and the name is not registered. A failed
        // transaction returns null at once.
        if (service == NULL && err == NO_ERROR) {
            ALOGI("Waiting for service %s...", String8(name).string());
            // With no descriptors, poll is just a sleep of 100 ms.
            poll(NULL, 0, kGetServiceRetryMs);
            service = lookUp(name, &err);
        }
        return service;
    }

    virtual sp<IBinder> checkService(const String16& name) const
    {
        status_t err;
        return lookUp(name, &err);
    }

    // Two results are folded into one: the transaction's own status if it failed, otherwise the
    // status the manager wrote into the reply.
    virtual status_t addService(const String16& name, const sp<IBinder>& service)
    {
        Parcel data, reply;
        data.writeInterfaceToken(IServiceManager::getInterfaceDescriptor());
        data.writeString16(name);
        status_t err = data.writeStrongBinder(service);
        if (err == NO_ERROR)
            err = remote()->transact(ADD_SERVICE_TRANSACTION, data, &reply);
        return err == NO_ERROR ? reply.readInt32() : err;
    }

    virtual Vector<String16> listServices()
    {
        Vector<String16> names;
        // Asks for one name per transaction until an index fails. With three services, 0, 1 and 2
        // succeed and 3 gets NAME_NOT_FOUND, which ends the list.
        for (int32_t n = 0;; ++n) {
            Parcel data, reply;
            data.writeInterfaceToken(IServiceManager::getInterfaceDescriptor());
            data.writeInt32(n);
            if (remote()->transact(LIST_SERVICES_TRANSACTION, data, &reply) != NO_ERROR)
                break;
            names.add(reply.readString16());
        }
        return names;
    }

private:
    // err: the transaction's status (NO_ERROR with a null result means "not registered").
    sp<IBinder> lookUp(const String16& name, status_t* err) const
    {
        Parcel data, reply;
        data.writeInterfaceToken(IServiceManager::getInterfaceDescriptor());
        data.writeString16(name);
        *err = remote()->transact(CHECK_SERVICE_TRANSACTION, data, &reply);
        return *err == NO_ERROR ? reply.readStrongBinder() : NULL;
    }
};

// The descriptor string is the token both sides use, so it must be the same in each process that
// talks to the manager.
IMPLEMENT_META_INTERFACE(ServiceManager, "android.os.IServiceManager")

sp<IServiceManager> defaultServiceManager()
{
    static std::mutex sLock;
    static sp<IServiceManager>* sDefault = new sp<IServiceManager>(); // lives for the process
    std::lock_guard<std::mutex> lock(sLock);
    // A null proxy is not kept: the next call tries again.
    if (*sDefault == NULL) {
        *sDefault = interface_cast<IServiceManager>(ProcessState::self()->getContextObject(NULL));
    }
    return *sDefault;
}

status_t BnServiceManager::onTransact(
    uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    switch (code) {
    case GET_SERVICE_TRANSACTION:
    case CHECK_SERVICE_TRANSACTION: {
        CHECK_INTERFACE(IServiceManager, data, reply);
        const String16 name = data.readString16();
        // Both codes answer with a binder, null if the name is unknown. The proxy above sends only
        // CHECK_SERVICE, for getService too, so its waiting happens in the caller's process.
        return reply->writeStrongBinder(
            code == GET_SERVICE_TRANSACTION ? getService(name) : checkService(name));
    }
    case ADD_SERVICE_TRANSACTION: {
        CHECK_INTERFACE(IServiceManager, data, reply);
        const String16 name = data.readString16();
        const sp<IBinder> service = data.readStrongBinder();
        // Refused inside the reply, so the transaction itself succeeds and the caller's addService
        // reads BAD_VALUE from the parcel.
        if (name.size() == 0 || service == NULL)
            return reply->writeInt32(BAD_VALUE);
        return reply->writeInt32(addService(name, service));
    }
    case LIST_SERVICES_TRANSACTION: {
        CHECK_INTERFACE(IServiceManager, data, reply);
        int32_t n;
        // Negative indexes are turned away before the cast to size_t below would make them huge.
        if (data.readInt32(&n) != NO_ERROR || n < 0)
            return BAD_VALUE;
        const Vector<String16> names = listServices();
        // This status, returned as the transaction's result, is what stops the proxy's
        // listServices loop.
        if (static_cast<size_t>(n) >= names.size())
            return NAME_NOT_FOUND;
        return reply->writeString16(names[n]);
    }
    default:
        // Other codes, such as ping and the descriptor query, get BBinder's built-in answers.
        return BBinder::onTransact(code, data, reply, flags);
    }
}

} // namespace android
