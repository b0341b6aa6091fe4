// The motion daemon's system interface: proxy and server-side unpacking. Replies start with
// the operation's int result; out arrays follow as a count and 32-bit words (floats bit for
// bit), travelling both ways so that what the daemon leaves alone comes back unchanged.
#include "parcel_arrays.h"

#include <binder/Parcel.h>
#include <qxr/IQxrSysConnection.h>
#include <string.h>

namespace android {

namespace {

class BpQxrSysConnection : public BpInterface<IQxrSysConnection> {
public:
    explicit BpQxrSysConnection(const sp<IBinder>& impl) : BpInterface<IQxrSysConnection>(impl) { }

    int getBiases(float* biases, size_t count) override
    {
        return callWithArray(GET_BIASES, biases, count, true);
    }
    int setBiases(const float* biases, size_t count) override
    {
        return callWithArray(SET_BIASES, const_cast<float*>(biases), count, false);
    }
    int setSensors(uint32_t mask) override { return callWithValue(SET_SENSORS, mask); }
    int getSensors(uint32_t* words, size_t count) override
    {
        return callWithArray(GET_SENSORS, words, count, true);
    }
    int setBiasUpdateFunc(uint32_t mode) override
    {
        return callWithValue(SET_BIAS_UPDATE_FUNC, mode);
    }
    int resetCal() override { return callPlain(RESET_CAL); }
    int selfTest() override { return callPlain(SELF_TEST); }

private:
    status_t transactForResult(uint32_t code, const Parcel& data, Parcel* reply, int* result)
    {
        status_t err = remote()->transact(code, data, reply);
        if (err != NO_ERROR)
            return err;
        int32_t value = 0;
        err = reply->readInt32(&value);
        if (err != NO_ERROR)
            return err;
        *result = value;
        return NO_ERROR;
    }

    int callPlain(uint32_t code)
    {
        Parcel data, reply;
        data.writeInterfaceToken(IQxrSysConnection::getInterfaceDescriptor());
        int result = 0;
        status_t err = transactForResult(code, data, &reply, &result);
        return err != NO_ERROR ? err : result;
    }

    int callWithValue(uint32_t code, uint32_t value)
    {
        Parcel data, reply;
        data.writeInterfaceToken(IQxrSysConnection::getInterfaceDescriptor());
        data.writeInt32(static_cast<int32_t>(value));
        int result = 0;
        status_t err = transactForResult(code, data, &reply, &result);
        return err != NO_ERROR ? err : result;
    }

    // elements: count 32-bit values (floats or words); copied back when copyBack is set.
    int callWithArray(uint32_t code, void* elements, size_t count, bool copyBack)
    {
        if (count > MAX_ELEMENTS)
            return BAD_VALUE;
        std::vector<uint32_t> words(count);
        if (count > 0)
            memcpy(words.data(), elements, count * sizeof(uint32_t));
        Parcel data, reply;
        data.writeInterfaceToken(IQxrSysConnection::getInterfaceDescriptor());
        parcel_arrays_write_words(&data, words.data(), count);
        int result = 0;
        status_t err = transactForResult(code, data, &reply, &result);
        if (err != NO_ERROR)
            return err;
        if (!copyBack)
            return result;
        std::vector<uint32_t> back;
        if (parcel_arrays_read_words(reply, &back, count) != NO_ERROR)
            return BAD_VALUE;
        if (!back.empty())
            memcpy(elements, back.data(), back.size() * sizeof(uint32_t));
        return result;
    }
};

static_assert(sizeof(float) == sizeof(uint32_t), "biases travel as 32-bit words");

} // namespace

IMPLEMENT_META_INTERFACE(QxrSysConnection, "android.qxr.IQxrSysConnection");

status_t BnQxrSysConnection::onTransact(
    uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    if (code < GET_BIASES || code > SELF_TEST)
        return BBinder::onTransact(code, data, reply, flags);
    CHECK_INTERFACE(IQxrSysConnection, data, reply);
    switch (code) {
    case GET_BIASES:
    case SET_BIASES:
    case GET_SENSORS: {
        std::vector<uint32_t> words;
        if (parcel_arrays_read_words(data, &words, MAX_ELEMENTS) != NO_ERROR)
            return BAD_VALUE;
        if (code == GET_SENSORS) {
            reply->writeInt32(getSensors(words.data(), words.size()));
            return parcel_arrays_write_words(reply, words.data(), words.size());
        }
        std::vector<float> values(words.size());
        if (!words.empty())
            memcpy(values.data(), words.data(), words.size() * sizeof(float));
        if (code == SET_BIASES)
            return reply->writeInt32(setBiases(values.data(), values.size()));
        reply->writeInt32(getBiases(values.data(), values.size()));
        if (!values.empty())
            memcpy(words.data(), values.data(), values.size() * sizeof(float));
        return parcel_arrays_write_words(reply, words.data(), words.size());
    }
    case SET_SENSORS:
    case SET_BIAS_UPDATE_FUNC: {
        int32_t value = 0;
        if (data.readInt32(&value) != NO_ERROR)
            return BAD_VALUE;
        const uint32_t word = static_cast<uint32_t>(value);
        return reply->writeInt32(code == SET_SENSORS ? setSensors(word) : setBiasUpdateFunc(word));
    }
    case RESET_CAL:
        return reply->writeInt32(resetCal());
    case SELF_TEST:
        return reply->writeInt32(selfTest());
    }
    return UNKNOWN_TRANSACTION;
}

} // namespace android
