// The motion daemon's glyph interface: proxy and server-side unpacking. Each reply starts
// with the operation's int result, followed by its out data (16-bit values as int32 words,
// then arrays as a count and the elements). Arrays travel both ways, as the daemon's buffers
// would be shared memory: what it does not write comes back as it went; a reply never
// carries more elements than the caller's buffer holds.
#include "parcel_arrays.h"

#include <binder/Parcel.h>
#include <qxr/IQxrConnection.h>
#include <string.h>

namespace android {

namespace {

class BpQxrConnection : public BpInterface<IQxrConnection> {
public:
    explicit BpQxrConnection(const sp<IBinder>& impl) : BpInterface<IQxrConnection>(impl) { }

    int QXAddGlyph(uint16_t glyphId) override { return callWithValue(QX_ADD_GLYPH, glyphId); }
    int QXBestGlyph(uint16_t* glyphId) override { return callForValue(QX_BEST_GLYPH, glyphId); }
    int QXSetGlyphSpeedThresh(uint16_t threshold) override
    {
        return callWithValue(QX_SET_GLYPH_SPEED_THRESH, threshold);
    }
    int QXStartGlyph() override { return callPlain(QX_START_GLYPH); }
    int QXStopGlyph() override { return callPlain(QX_STOP_GLYPH); }

    int QXGetGlyph(int index, int32_t* x, size_t xCount, int32_t* y, size_t yCount) override
    {
        if (xCount > MAX_ELEMENTS || yCount > MAX_ELEMENTS)
            return BAD_VALUE;
        Parcel data, reply;
        data.writeInterfaceToken(IQxrConnection::getInterfaceDescriptor());
        data.writeInt32(index);
        parcel_arrays_write_words(&data, reinterpret_cast<const uint32_t*>(x), xCount);
        parcel_arrays_write_words(&data, reinterpret_cast<const uint32_t*>(y), yCount);
        int result = 0;
        status_t err = transactForResult(QX_GET_GLYPH, data, &reply, &result);
        if (err != NO_ERROR)
            return err;
        std::vector<uint32_t> xs, ys;
        if (parcel_arrays_read_words(reply, &xs, xCount) != NO_ERROR
            || parcel_arrays_read_words(reply, &ys, yCount) != NO_ERROR) {
            return BAD_VALUE;
        }
        if (!xs.empty())
            memcpy(x, xs.data(), xs.size() * sizeof(int32_t));
        if (!ys.empty())
            memcpy(y, ys.data(), ys.size() * sizeof(int32_t));
        return result;
    }

    int QXGetGlyphLength(uint16_t* length) override
    {
        return callForValue(QX_GET_GLYPH_LENGTH, length);
    }
    int QXClearGlyph() override { return callPlain(QX_CLEAR_GLYPH); }

    int QXLoadGlyphs(uint8_t* library, size_t size) override
    {
        if (size > MAX_ELEMENTS)
            return BAD_VALUE;
        Parcel data, reply;
        data.writeInterfaceToken(IQxrConnection::getInterfaceDescriptor());
        parcel_arrays_write_bytes(&data, library, size);
        int result = 0;
        status_t err = transactForResult(QX_LOAD_GLYPHS, data, &reply, &result);
        if (err != NO_ERROR)
            return err;
        std::vector<uint8_t> back;
        if (parcel_arrays_read_bytes(reply, &back, size) != NO_ERROR)
            return BAD_VALUE;
        if (!back.empty())
            memcpy(library, back.data(), back.size());
        return result;
    }

    int QXStoreGlyphs(uint8_t* library, size_t capacity, uint16_t* length) override
    {
        if (capacity > MAX_ELEMENTS)
            return BAD_VALUE;
        Parcel data, reply;
        data.writeInterfaceToken(IQxrConnection::getInterfaceDescriptor());
        parcel_arrays_write_bytes(&data, library, capacity);
        int result = 0;
        status_t err = transactForResult(QX_STORE_GLYPHS, data, &reply, &result);
        if (err != NO_ERROR)
            return err;
        int32_t value = 0;
        std::vector<uint8_t> back;
        if (reply.readInt32(&value) != NO_ERROR
            || parcel_arrays_read_bytes(reply, &back, capacity) != NO_ERROR) {
            return BAD_VALUE;
        }
        *length = static_cast<uint16_t>(value);
        if (!back.empty())
            memcpy(library, back.data(), back.size());
        return result;
    }

    int QXSetGlyphProbThresh(uint16_t threshold) override
    {
        return callWithValue(QX_SET_GLYPH_PROB_THRESH, threshold);
    }
    int QXGetLibraryLength(uint16_t* length) override
    {
        return callForValue(QX_GET_LIBRARY_LENGTH, length);
    }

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
        data.writeInterfaceToken(IQxrConnection::getInterfaceDescriptor());
        int result = 0;
        status_t err = transactForResult(code, data, &reply, &result);
        return err != NO_ERROR ? err : result;
    }

    int callWithValue(uint32_t code, uint16_t value)
    {
        Parcel data, reply;
        data.writeInterfaceToken(IQxrConnection::getInterfaceDescriptor());
        data.writeInt32(value);
        int result = 0;
        status_t err = transactForResult(code, data, &reply, &result);
        return err != NO_ERROR ? err : result;
    }

    int callForValue(uint32_t code, uint16_t* out)
    {
        Parcel data, reply;
        data.writeInterfaceToken(IQxrConnection::getInterfaceDescriptor());
        int result = 0;
        status_t err = transactForResult(code, data, &reply, &result);
        if (err != NO_ERROR)
            return err;
        int32_t value = 0;
        if (reply.readInt32(&value) != NO_ERROR)
            return BAD_VALUE;
        *out = static_cast<uint16_t>(value);
        return result;
    }
};

// A 16-bit argument travels as an int32 word; only its low half counts.
bool readValue(const Parcel& data, uint16_t* value)
{
    int32_t word = 0;
    if (data.readInt32(&word) != NO_ERROR)
        return false;
    *value = static_cast<uint16_t>(word);
    return true;
}

} // namespace

IMPLEMENT_META_INTERFACE(QxrConnection, "android.qxr.IQxrConnection");

status_t BnQxrConnection::onTransact(
    uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    if (code < QX_ADD_GLYPH || code > QX_GET_LIBRARY_LENGTH) {
        return BBinder::onTransact(code, data, reply, flags);
    }
    CHECK_INTERFACE(IQxrConnection, data, reply);
    uint16_t value = 0;
    switch (code) {
    case QX_ADD_GLYPH:
        if (!readValue(data, &value))
            return BAD_VALUE;
        return reply->writeInt32(QXAddGlyph(value));
    case QX_SET_GLYPH_SPEED_THRESH:
        if (!readValue(data, &value))
            return BAD_VALUE;
        return reply->writeInt32(QXSetGlyphSpeedThresh(value));
    case QX_SET_GLYPH_PROB_THRESH:
        if (!readValue(data, &value))
            return BAD_VALUE;
        return reply->writeInt32(QXSetGlyphProbThresh(value));
    case QX_START_GLYPH:
        return reply->writeInt32(QXStartGlyph());
    case QX_STOP_GLYPH:
        return reply->writeInt32(QXStopGlyph());
    case QX_CLEAR_GLYPH:
        return reply->writeInt32(QXClearGlyph());
    case QX_BEST_GLYPH:
    case QX_GET_GLYPH_LENGTH:
    case QX_GET_LIBRARY_LENGTH: {
        int result = code == QX_BEST_GLYPH ? QXBestGlyph(&value)
            : code == QX_GET_GLYPH_LENGTH  ? QXGetGlyphLength(&value)
                                           : QXGetLibraryLength(&value);
        reply->writeInt32(result);
        return reply->writeInt32(value);
    }
    case QX_GET_GLYPH: {
        int32_t index = 0;
        std::vector<uint32_t> x, y;
        if (data.readInt32(&index) != NO_ERROR
            || parcel_arrays_read_words(data, &x, MAX_ELEMENTS) != NO_ERROR
            || parcel_arrays_read_words(data, &y, MAX_ELEMENTS) != NO_ERROR) {
            return BAD_VALUE;
        }
        reply->writeInt32(QXGetGlyph(index, reinterpret_cast<int32_t*>(x.data()), x.size(),
            reinterpret_cast<int32_t*>(y.data()), y.size()));
        parcel_arrays_write_words(reply, x.data(), x.size());
        return parcel_arrays_write_words(reply, y.data(), y.size());
    }
    case QX_LOAD_GLYPHS: {
        std::vector<uint8_t> library;
        if (parcel_arrays_read_bytes(data, &library, MAX_ELEMENTS) != NO_ERROR)
            return BAD_VALUE;
        reply->writeInt32(QXLoadGlyphs(library.data(), library.size()));
        return parcel_arrays_write_bytes(reply, library.data(), library.size());
    }
    case QX_STORE_GLYPHS: {
        std::vector<uint8_t> library;
        if (parcel_arrays_read_bytes(data, &library, MAX_ELEMENTS) != NO_ERROR)
            return BAD_VALUE;
        uint16_t length = 0;
        reply->writeInt32(QXStoreGlyphs(library.data(), library.size(), &length));
        reply->writeInt32(length);
        return parcel_arrays_write_bytes(reply, library.data(), library.size());
    }
    }
    return UNKNOWN_TRANSACTION;
}

} // namespace android
