// The local side of a binder object: services derive from BBinder (usually through
// BnInterface) and answer calls in onTransact().
#ifndef ZJX_BINDER_BINDER_H
#define ZJX_BINDER_BINDER_H

#include <binder/IBinder.h>

namespace android {

class BBinder : public IBinder {
public:
    BBinder();

    virtual const String16& getInterfaceDescriptor() const;
    virtual bool isBinderAlive() const;
    virtual status_t pingBinder();
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);
    virtual status_t linkToDeath(
        const sp<DeathRecipient>& recipient, void* cookie = NULL, uint32_t flags = 0);
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = NULL,
        uint32_t flags = 0, wp<DeathRecipient>* outRecipient = NULL);
    virtual BBinder* localBinder();

protected:
    virtual ~BBinder();

    // Answers INTERFACE_TRANSACTION (the descriptor) and PING_TRANSACTION; every other code
    // gets UNKNOWN_TRANSACTION.
    virtual status_t onTransact(
        uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);
};

// Base of the typed proxies (BpInterface): holds the remote object the calls go to.
class BpRefBase : public virtual RefBase {
protected:
    BpRefBase(const sp<IBinder>& o);
    virtual ~BpRefBase();

    inline IBinder* remote() { return mRemote.get(); }
    inline IBinder* remote() const { return mRemote.get(); }

private:
    BpRefBase(const BpRefBase& o);
    BpRefBase& operator=(const BpRefBase& o);

    const sp<IBinder> mRemote;
};

} // namespace android

#endif
