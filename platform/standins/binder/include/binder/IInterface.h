// Typed interfaces over binder objects: IFoo declares the calls, BnFoo (BnInterface) is the
// local implementation that unpacks parcels, BpFoo (BpInterface) the proxy that packs them.
#ifndef ZJX_BINDER_IINTERFACE_H
#define ZJX_BINDER_IINTERFACE_H

#include <binder/Binder.h>

namespace android {

// Ties typed interfaces to the binder objects that carry their calls, in both directions. From
// binder to interface, interface_cast enters the asInterface generated by the macros, which asks
// the object's queryLocalInterface for an in-process implementation and builds a Bp proxy only
// when the answer is null. From interface to binder, onAsBinder yields the object itself on the Bn
// side and the held remote on the Bp side. The descriptor string decides which path is taken.
class IInterface : public virtual RefBase {
public:
    IInterface();
    sp<IBinder> asBinder();
    sp<const IBinder> asBinder() const;
    static sp<IBinder> asBinder(const IInterface* iface);
    static sp<IBinder> asBinder(const sp<IInterface>& iface);

protected:
    virtual ~IInterface();
    // The plain pointer carries no reference of its own, so it is good only while the interface
    // object is alive.
    virtual IBinder* onAsBinder() = 0;
};

// The local implementation when obj lives in this process, else a new proxy; null for null.
template <typename INTERFACE> inline sp<INTERFACE> interface_cast(const sp<IBinder>& obj)
{
    return INTERFACE::asInterface(obj);
}

// Both base chains reach RefBase virtually, so the interface and the binder share one reference
// count.
template <typename INTERFACE> class BnInterface : public INTERFACE, public BBinder {
public:
    virtual sp<IInterface> queryLocalInterface(const String16& _descriptor);
    virtual const String16& getInterfaceDescriptor() const;

protected:
    virtual IBinder* onAsBinder();
};

// The proxy is not itself an IBinder; it keeps a strong reference to one through BpRefBase.
template <typename INTERFACE> class BpInterface : public INTERFACE, public BpRefBase {
public:
    BpInterface(const sp<IBinder>& remote);

protected:
    virtual IBinder* onAsBinder();
};

#define DECLARE_META_INTERFACE(INTERFACE)                                                          \
    static const ::android::String16 descriptor;                                                   \
    static ::android::sp<I##INTERFACE> asInterface(const ::android::sp<::android::IBinder>& obj);  \
    virtual const ::android::String16& getInterfaceDescriptor() const;                             \
    I##INTERFACE();                                                                                \
    virtual ~I##INTERFACE();

// Expand once per interface, in a source file where the Bp class is complete, since this defines
// the static descriptor and constructs the proxy. The static_cast is unchecked and relies on the
// descriptor match alone, so NAME must differ between interfaces. Each cast of a remote object
// makes a new proxy: two casts of one binder give different pointers.
#define IMPLEMENT_META_INTERFACE(INTERFACE, NAME)                                                  \
    const ::android::String16 I##INTERFACE::descriptor(NAME);                                      \
    const ::android::String16& I##INTERFACE::getInterfaceDescriptor() const                        \
    {                                                                                              \
        return I##INTERFACE::descriptor;                                                           \
    }                                                                                              \
    ::android::sp<I##INTERFACE> I##INTERFACE::asInterface(                                         \
        const ::android::sp<::android::IBinder>& obj)                                              \
    {                                                                                              \
        ::android::sp<I##INTERFACE> intr;                                                          \
        if (obj != NULL) {                                                                         \
            intr = static_cast<I##INTERFACE*>(                                                     \
                obj->queryLocalInterface(I##INTERFACE::descriptor).get());                         \
            if (intr == NULL) {                                                                    \
                intr = new Bp##INTERFACE(obj);                                                     \
            }                                                                                      \
        }                                                                                          \
        return intr;                                                                               \
    }                                                                                              \
    I##INTERFACE::I##INTERFACE() { }                                                               \
    I##INTERFACE::~I##INTERFACE() { }

// Returns from the enclosing method on a mismatch, so use it in a member function returning
// status_t, before any work a refused call must not do.
#define CHECK_INTERFACE(interface, data, reply)                                                    \
    if (!(data).checkInterface(this)) {                                                            \
        return ::android::PERMISSION_DENIED;                                                       \
    }

// ---------------------------------------------------------------------------------------

template <typename INTERFACE>
inline sp<IInterface> BnInterface<INTERFACE>::queryLocalInterface(const String16& _descriptor)
{
    // A BnFoo asked for IBar's descriptor answers null, so IBar::asInterface wraps even this local
    // object in a BpBar.
    if (_descriptor == INTERFACE::descriptor)
        return sp<IInterface>(this);
    return NULL;
}

template <typename INTERFACE>
inline const String16& BnInterface<INTERFACE>::getInterfaceDescriptor() const
{
    // The qualified name bypasses virtual dispatch; an unqualified call would recurse into this
    // override.
    return INTERFACE::getInterfaceDescriptor();
}

template <typename INTERFACE> IBinder* BnInterface<INTERFACE>::onAsBinder() { return this; }

// asInterface rules out a null binder before it gets here.
template <typename INTERFACE>
inline BpInterface<INTERFACE>::BpInterface(const sp<IBinder>& remote) : BpRefBase(remote)
{ }

template <typename INTERFACE> inline IBinder* BpInterface<INTERFACE>::onAsBinder()
{
    return remote();
}

} // namespace android

#endif
