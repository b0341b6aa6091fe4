// Proxies and parcel decoding of the binder tests' service interfaces.
#include "test_service_interface.h"

namespace android {

// Carries the test interfaces across binder in both directions. A proxy writes the interface token
// and arguments, transacts and decodes the reply; the matching onTransact checks the token, reads
// the arguments, calls the implementation and writes the results. Both sides must keep the same
// field order, since a parcel is read strictly in sequence. Only the sensor read, echo and
// getSensor have proxies; the other codes are handled on the receiving side alone.
class BpTestSensor : public BpInterface<ITestSensor> {
public:
    explicit BpTestSensor(const sp<IBinder>& impl) : BpInterface<ITestSensor>(impl) { }
    status_t read(String16* name, int32_t* value) override
    {
        Parcel data, reply;
        data.writeInterfaceToken(ITestSensor::getInterfaceDescriptor());
        status_t err = remote()->transact(READ, data, &reply);
        if (err != NO_ERROR)
            return err;
        *name = reply.readString16();
        // The status of this last read is the result, so a reply too short to hold the value is
        // reported as an error.
        return reply.readInt32(value);
    }
};

// Defines the descriptor and asInterface, which yields the local object when the binder lives in
// this process and otherwise a new BpTestSensor. The proxy class must therefore be declared above.
IMPLEMENT_META_INTERFACE(TestSensor, "zjx.test.ITestSensor")

class BpTestService : public BpInterface<ITestService> {
public:
    explicit BpTestService(const sp<IBinder>& impl) : BpInterface<ITestService>(impl) { }

    status_t echo(const String16& text, const std::vector<int32_t>& values, Echo* out) override
    {
        Parcel data, reply;
        data.writeInterfaceToken(ITestService::getInterfaceDescriptor());
        data.writeString16(text);
        // Writes the element count ahead of the elements; the receiver reads them back one by one.
        data.writeInt32Array(values.size(), values.data());
        status_t err = remote()->transact(ECHO, data, &reply);
        if (err != NO_ERROR)
            return err;
        // Echo is the one reply that starts with an exception code, matching writeNoException in
        // onTransact. It must be consumed before the text.
        if (reply.readExceptionCode() != 0)
            return UNKNOWN_ERROR;
        out->text = reply.readString16();
        const int32_t count = reply.readInt32();
        out->values.clear();
        for (int32_t i = 0; i < count && reply.dataAvail() >= 4; ++i) {
            out->values.push_back(reply.readInt32());
        }
        out->callingPid = reply.readInt32();
        return reply.readInt32(&out->callingUid);
    }

    sp<ITestSensor> getSensor(int32_t index) override
    {
        Parcel data, reply;
        data.writeInterfaceToken(ITestService::getInterfaceDescriptor());
        data.writeInt32(index);
        // A failed transaction and a null binder in the reply both reach the caller as NULL.
        if (remote()->transact(GET_SENSOR, data, &reply) != NO_ERROR)
            return NULL;
        return interface_cast<ITestSensor>(reply.readStrongBinder());
    }
};

IMPLEMENT_META_INTERFACE(TestService, "zjx.test.ITestService")

status_t BnTestService::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    switch (code) {
    case ECHO: {
        // Consumes the token and returns PERMISSION_DENIED if it names another interface, so it
        // has to run before any argument is read.
        CHECK_INTERFACE(ITestService, data, reply);
        const String16 text = data.readString16();
        std::vector<int32_t> values;
        const int32_t count = data.readInt32();
        // The count comes from the sender, so the bytes left also bound the loop: a count of 1000
        // with 8 bytes remaining adds two values. A zero or negative count adds none.
        for (int32_t i = 0; i < count && data.dataAvail() >= 4; ++i) {
            values.push_back(data.readInt32());
        }
        Echo out;
        const status_t err = echo(text, values, &out);
        if (err != NO_ERROR)
            return err;
        reply->writeNoException();
        reply->writeString16(out.text);
        reply->writeInt32Array(out.values.size(), out.values.data());
        reply->writeInt32(out.callingPid);
        return reply->writeInt32(out.callingUid);
    }
    case GET_SENSOR: {
        CHECK_INTERFACE(ITestService, data, reply);
        const sp<ITestSensor> sensor = getSensor(data.readInt32());
        // An index without a sensor is still a successful transaction, carrying a null binder.
        return reply->writeStrongBinder(sensor != NULL ? sensor->asBinder() : NULL);
    }
    case CALL_BACK: {
        CHECK_INTERFACE(ITestService, data, reply);
        const sp<IBinder> binder = data.readStrongBinder();
        const String16 text = data.readString16();
        // callBack uses the binder without a check of its own, so a null one is refused here.
        if (binder == NULL)
            return BAD_VALUE;
        return reply->writeString16(callBack(binder, text));
    }
    case HOLD:
        CHECK_INTERFACE(ITestService, data, reply);
        // Occupies this binder thread until hold returns; the answer is written only afterwards.
        hold();
        return reply->writeInt32(1);
    case NOTE:
        CHECK_INTERFACE(ITestService, data, reply);
        note(data.readInt32());
        // Nothing is written to the reply, since a one-way caller does not receive one.
        return NO_ERROR;
    case GET_NOTE:
        CHECK_INTERFACE(ITestService, data, reply);
        return reply->writeInt32(getNote());
    default:
        // The base class answers the standard requests, such as ping and the descriptor query that
        // the service tool relies on, and rejects unknown codes.
        return BBinder::onTransact(code, data, reply, flags);
    }
}

status_t BnTestSensor::onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    if (code != READ)
        return BBinder::onTransact(code, data, reply, flags);
    CHECK_INTERFACE(ITestSensor, data, reply);
    String16 name;
    int32_t value = 0;
    const status_t err = read(&name, &value);
    // Returning before anything is written keeps a failed read from sending a partial reply.
    if (err != NO_ERROR)
        return err;
    reply->writeString16(name);
    return reply->writeInt32(value);
}

} // namespace android
