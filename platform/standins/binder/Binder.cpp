// The local object side: IBinder's defaults, BBinder (which answers the built-in calls and
// hands the rest to onTransact), BpRefBase and IInterface, the glue of the typed interfaces.
#include <binder/Binder.h>

#include <binder/IInterface.h>
#include <binder/Parcel.h>

namespace android {

IBinder::IBinder() : RefBase() { }
IBinder::~IBinder() { }

sp<IInterface> IBinder::queryLocalInterface(const String16& /*descriptor*/) { return NULL; }
BBinder* IBinder::localBinder() { return NULL; }
BpBinder* IBinder::remoteBinder() { return NULL; }

// ---------------------------------------------------------------------------------------

BBinder::BBinder() { }
BBinder::~BBinder() { }

const String16& BBinder::getInterfaceDescriptor() const
{
    static const String16 sEmptyDescriptor;
    return sEmptyDescriptor;
}

bool BBinder::isBinderAlive() const { return true; }
status_t BBinder::pingBinder() { return NO_ERROR; }
BBinder* BBinder::localBinder() { return this; }

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    data.setDataPosition(0);
    // A one-way call has nowhere to send a reply; give the service a scratch one.
    Parcel scratch;
    const status_t err = onTransact(code, data, reply != NULL ? reply : &scratch, flags);
    if (reply != NULL)
        reply->setDataPosition(0);
    return err;
}

status_t BBinder::onTransact(
    uint32_t code, const Parcel& /*data*/, Parcel* reply, uint32_t /*flags*/)
{
    switch (code) {
    case INTERFACE_TRANSACTION:
        return reply->writeString16(getInterfaceDescriptor());
    case PING_TRANSACTION:
        return reply->writeInt32(pingBinder());
    default:
        return UNKNOWN_TRANSACTION;
    }
}

status_t BBinder::linkToDeath(
    const sp<DeathRecipient>& /*recipient*/, void* /*cookie*/, uint32_t /*flags*/)
{
    return INVALID_OPERATION;
}

status_t BBinder::unlinkToDeath(const wp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
    uint32_t /*flags*/, wp<DeathRecipient>* /*outRecipient*/)
{
    return INVALID_OPERATION;
}

// ---------------------------------------------------------------------------------------

BpRefBase::BpRefBase(const sp<IBinder>& o) : mRemote(o) { }
BpRefBase::~BpRefBase() { }

IInterface::IInterface() : RefBase() { }
IInterface::~IInterface() { }

sp<IBinder> IInterface::asBinder() { return onAsBinder(); }

sp<const IBinder> IInterface::asBinder() const
{
    return const_cast<IInterface*>(this)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const IInterface* iface)
{
    if (iface == NULL)
        return NULL;
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface)
{
    if (iface == NULL)
        return NULL;
    return iface->onAsBinder();
}

} // namespace android
