// The binder object interface: one object that other processes can call through transact(),
// whether it lives here (BBinder) or in another process (BpBinder).
#ifndef ZJX_BINDER_IBINDER_H
#define ZJX_BINDER_IBINDER_H

#include <stdint.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

#ifndef B_PACK_CHARS
#define B_PACK_CHARS(c1, c2, c3, c4)                                                               \
    ((((uint32_t)(c1)) << 24) | (((uint32_t)(c2)) << 16) | (((uint32_t)(c3)) << 8)                 \
        | ((uint32_t)(c4)))
#endif

namespace android {

class BBinder;
class BpBinder;
class IInterface;
class Parcel;

class IBinder : public virtual RefBase {
public:
    enum {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,

        PING_TRANSACTION = B_PACK_CHARS('_', 'P', 'N', 'G'),
        DUMP_TRANSACTION = B_PACK_CHARS('_', 'D', 'M', 'P'),
        INTERFACE_TRANSACTION = B_PACK_CHARS('_', 'N', 'T', 'F'),

        // The caller does not wait for (and gets no) reply.
        FLAG_ONEWAY = 0x00000001
    };

    IBinder();

    // The local implementation of the named interface, or null when this object is remote
    // or implements another interface.
    virtual sp<IInterface> queryLocalInterface(const String16& descriptor);

    virtual const String16& getInterfaceDescriptor() const = 0;
    virtual bool isBinderAlive() const = 0;
    virtual status_t pingBinder() = 0;
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0)
        = 0;

    // Told when the process holding a remote object goes away.
    class DeathRecipient : public virtual RefBase {
    public:
        virtual void binderDied(const wp<IBinder>& who) = 0;
    };

    // Only remote objects can die; a local object answers INVALID_OPERATION.
    virtual status_t linkToDeath(
        const sp<DeathRecipient>& recipient, void* cookie = NULL, uint32_t flags = 0)
        = 0;
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = NULL,
        uint32_t flags = 0, wp<DeathRecipient>* outRecipient = NULL)
        = 0;

    virtual BBinder* localBinder();
    virtual BpBinder* remoteBinder();

protected:
    virtual ~IBinder();
};

} // namespace android

#endif
