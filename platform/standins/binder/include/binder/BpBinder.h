// The proxy for an object that lives in another process: transact() sends the call over that
// process's socket and waits for the reply. Obtained from Parcel::readStrongBinder() or the
// service manager, never built by hand.
#ifndef ZJX_BINDER_BPBINDER_H
#define ZJX_BINDER_BPBINDER_H

#include <binder/IBinder.h>
#include <utils/Mutex.h>
#include <utils/String8.h>
#include <utils/Vector.h>

namespace android {

class BpBinder : public IBinder {
public:
    // endpoint: the socket name of the owning process inside $ZJX_BINDER_DIR;
    // handle: the object's id in that process (0 is the context object).
    BpBinder(const String8& endpoint, uint64_t handle);

    const String8& endpoint() const { return mEndpoint; }
    uint64_t handle() const { return mHandle; }

    virtual const String16& getInterfaceDescriptor() const;
    virtual bool isBinderAlive() const;
    virtual status_t pingBinder();
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);
    virtual status_t linkToDeath(
        const sp<DeathRecipient>& recipient, void* cookie = NULL, uint32_t flags = 0);
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = NULL,
        uint32_t flags = 0, wp<DeathRecipient>* outRecipient = NULL);
    virtual BpBinder* remoteBinder();

    // Called by the death watcher when the owning process has gone.
    void sendObituary();

protected:
    virtual ~BpBinder();
    virtual void onFirstRef();

private:
    struct Obituary {
        wp<DeathRecipient> recipient;
        void* cookie;
    };

    const String8 mEndpoint;
    const uint64_t mHandle;
    mutable Mutex mLock;
    mutable String16 mDescriptorCache;
    mutable bool mDescriptorCached;
    bool mAlive;
    bool mObitsSent;
    Vector<Obituary> mObituaries;
    uint64_t mWatchId; // the death watch held while someone is linked to our death, or 0
};

} // namespace android

#endif
