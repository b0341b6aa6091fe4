// Parcel: typed writers and bounds-checked readers over a flat byte buffer. Every value is
// little-endian and every item padded to 4 bytes, as the platform lays parcels out; binder
// objects are flattened by the transport (their endpoint and handle) so they can cross processes.
#include <binder/Parcel.h>

#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <zjx/base/byte_order.h>

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <new>

#undef LOG_TAG
#define LOG_TAG "Parcel"

namespace android {

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "readString16Inplace hands out the parcel's UTF-16 units in place: little-endian host only"
#endif

namespace {

constexpr size_t kAlign = 4;
// Parcels are bounded well below what a 32-bit length word can describe.
constexpr size_t kMaxParcelSize = INT32_MAX;
// Type word of a flattened binder object.
constexpr uint32_t kFlatBinderType = B_PACK_CHARS('s', 'b', '*', 0x85);
// A reply that starts with this code carries a header to skip before the result.
constexpr int32_t kExceptionHasReplyHeader = -128;

inline bool padSize(size_t len, size_t* padded)
{
    if (len > kMaxParcelSize)
        return false;
    *padded = (len + kAlign - 1) & ~(kAlign - 1);
    return true;
}

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE 754 single and double expected");

} // namespace

Parcel::Parcel() : mDataPos(0), mError(NO_ERROR) { }

Parcel::~Parcel() { }

const uint8_t* Parcel::data() const { return mData.data(); }
size_t Parcel::dataSize() const { return mData.size(); }
size_t Parcel::dataAvail() const { return mDataPos < mData.size() ? mData.size() - mDataPos : 0; }
size_t Parcel::dataPosition() const { return mDataPos; }
size_t Parcel::dataCapacity() const { return mData.capacity(); }

status_t Parcel::setDataSize(size_t size)
{
    if (size > kMaxParcelSize)
        return BAD_VALUE;
    status_t err = growData(0);
    if (err != NO_ERROR)
        return err;
    try {
        mData.resize(size);
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
    if (mDataPos > size)
        mDataPos = size;
    return NO_ERROR;
}

// Items start on the 4-byte grid, so a position inside the data goes back to the start of the
// word that holds it: readers never hand out a value (a UTF-16 string in place) off its
// alignment. The end of the data stays reachable as it is, to append after unpadded bytes.
void Parcel::setDataPosition(size_t pos) const
{
    mDataPos = pos < mData.size() ? pos & ~(kAlign - 1) : mData.size();
}

status_t Parcel::setDataCapacity(size_t size)
{
    if (size > kMaxParcelSize)
        return BAD_VALUE;
    try {
        mData.reserve(size);
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
    return NO_ERROR;
}

status_t Parcel::setData(const uint8_t* buffer, size_t len)
{
    if (len > kMaxParcelSize || (buffer == NULL && len != 0))
        return BAD_VALUE;
    try {
        mData.assign(buffer, buffer + len);
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
    mDataPos = 0;
    mError = NO_ERROR;
    return NO_ERROR;
}

status_t Parcel::appendFrom(const Parcel* parcel, size_t start, size_t len)
{
    if (parcel == NULL || parcel == this || start > parcel->dataSize()
        || len > parcel->dataSize() - start) {
        return BAD_VALUE;
    }
    return writeUnpadded(parcel->data() + start, len);
}

status_t Parcel::errorCheck() const { return mError; }
void Parcel::setError(status_t err) { mError = err; }

void Parcel::freeData()
{
    std::vector<uint8_t>().swap(mData);
    mDataPos = 0;
    mError = NO_ERROR;
}

// Makes room for len bytes at the current position.
status_t Parcel::growData(size_t len)
{
    if (mDataPos > kMaxParcelSize || len > kMaxParcelSize - mDataPos) {
        mError = NO_MEMORY;
        return NO_MEMORY;
    }
    if (mDataPos + len > mData.size()) {
        try {
            mData.resize(mDataPos + len);
        } catch (const std::bad_alloc&) {
            mError = NO_MEMORY;
            return NO_MEMORY;
        }
    }
    return NO_ERROR;
}

status_t Parcel::writeAligned(const void* data, size_t len, size_t padded)
{
    status_t err = growData(padded);
    if (err != NO_ERROR)
        return err;
    if (len > 0)
        memcpy(&mData[mDataPos], data, len);
    if (padded > len)
        memset(&mData[mDataPos + len], 0, padded - len);
    mDataPos += padded;
    return NO_ERROR;
}

// ---- writers -----------------------------------------------------------------------------

status_t Parcel::writeInterfaceToken(const String16& interface)
{
    status_t err
        = writeInt32(IPCThreadState::self()->getStrictModePolicy() | STRICT_MODE_PENALTY_GATHER);
    if (err != NO_ERROR)
        return err;
    return writeString16(interface);
}

bool Parcel::enforceInterface(const String16& interface) const
{
    int32_t policy = 0;
    if (readInt32(&policy) != NO_ERROR)
        return false;
    IPCThreadState::self()->setStrictModePolicy(policy & ~STRICT_MODE_PENALTY_GATHER);
    const String16 str = readString16();
    if (str == interface)
        return true;
    ALOGW("**** enforceInterface() expected '%s' but read '%s'", String8(interface).string(),
        String8(str).string());
    return false;
}

bool Parcel::checkInterface(IBinder* binder) const
{
    if (binder == NULL)
        return false;
    return enforceInterface(binder->getInterfaceDescriptor());
}

status_t Parcel::write(const void* data, size_t len)
{
    size_t padded;
    if (!padSize(len, &padded) || (data == NULL && len != 0))
        return BAD_VALUE;
    return writeAligned(data, len, padded);
}

void* Parcel::writeInplace(size_t len)
{
    size_t padded;
    if (!padSize(len, &padded))
        return NULL;
    const size_t start = mDataPos;
    if (writeAligned(NULL, 0, padded) != NO_ERROR)
        return NULL;
    return &mData[start];
}

status_t Parcel::writeUnpadded(const void* data, size_t len)
{
    if (data == NULL && len != 0)
        return BAD_VALUE;
    return writeAligned(data, len, len);
}

status_t Parcel::writeInt32(int32_t val)
{
    uint8_t bytes[4];
    zjx::store_le32(bytes, static_cast<uint32_t>(val));
    return writeAligned(bytes, sizeof bytes, sizeof bytes);
}

status_t Parcel::writeInt64(int64_t val)
{
    uint8_t bytes[8];
    zjx::store_le64(bytes, static_cast<uint64_t>(val));
    return writeAligned(bytes, sizeof bytes, sizeof bytes);
}

status_t Parcel::writeFloat(float val)
{
    uint32_t bits;
    memcpy(&bits, &val, sizeof bits);
    return writeInt32(static_cast<int32_t>(bits));
}

status_t Parcel::writeDouble(double val)
{
    uint64_t bits;
    memcpy(&bits, &val, sizeof bits);
    return writeInt64(static_cast<int64_t>(bits));
}

// Always 64 bits wide, so that both ends agree whatever their pointer size.
status_t Parcel::writeIntPtr(intptr_t val) { return writeInt64(static_cast<int64_t>(val)); }

status_t Parcel::writeCString(const char* str)
{
    if (str == NULL)
        return BAD_VALUE;
    return write(str, strlen(str) + 1);
}

status_t Parcel::writeString8(const String8& str)
{
    const size_t len = str.length();
    if (len >= kMaxParcelSize)
        return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR)
        return err;
    return write(str.string(), len + 1); // the bytes and their terminating 0
}

status_t Parcel::writeString16(const String16& str)
{
    return writeString16(str.string(), str.size());
}

status_t Parcel::writeString16(const char16_t* str, size_t len)
{
    if (str == NULL)
        return writeInt32(-1);
    if (len >= kMaxParcelSize / sizeof(char16_t))
        return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR)
        return err;
    const size_t bytes = (len + 1) * sizeof(char16_t);
    uint8_t* out = static_cast<uint8_t*>(writeInplace(bytes));
    if (out == NULL)
        return NO_MEMORY;
    for (size_t i = 0; i < len; ++i) {
        out[2 * i] = static_cast<uint8_t>(str[i]);
        out[2 * i + 1] = static_cast<uint8_t>(str[i] >> 8);
    }
    out[2 * len] = 0;
    out[2 * len + 1] = 0;
    return NO_ERROR;
}

status_t Parcel::writeInt32Array(size_t len, const int32_t* val)
{
    if (val == NULL)
        return writeInt32(-1);
    if (len > kMaxParcelSize / sizeof(int32_t))
        return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(len));
    for (size_t i = 0; i < len && err == NO_ERROR; ++i)
        err = writeInt32(val[i]);
    return err;
}

status_t Parcel::writeByteArray(size_t len, const uint8_t* val)
{
    if (val == NULL)
        return writeInt32(-1);
    if (len > kMaxParcelSize)
        return BAD_VALUE;
    status_t err = writeInt32(static_cast<int32_t>(len));
    if (err != NO_ERROR)
        return err;
    return write(val, len);
}

// A flattened binder: type word, flags word, 64-bit handle, then the owning endpoint as a
// String8 (empty for a null binder).
status_t Parcel::writeStrongBinder(const sp<IBinder>& val)
{
    String8 endpoint;
    uint64_t handle = 0;
    if (val != NULL) {
        BpBinder* proxy = val->remoteBinder();
        if (proxy != NULL) {
            endpoint = proxy->endpoint();
            handle = proxy->handle();
        } else if (!ProcessState::self()->exportLocalObject(val, &endpoint, &handle)) {
            ALOGE("writeStrongBinder: this process has no binder endpoint");
            return DEAD_OBJECT;
        }
    }
    status_t err = writeInt32(static_cast<int32_t>(kFlatBinderType));
    if (err == NO_ERROR)
        err = writeInt32(0);
    if (err == NO_ERROR)
        err = writeInt64(static_cast<int64_t>(handle));
    if (err == NO_ERROR)
        err = writeString8(endpoint);
    return err;
}

status_t Parcel::writeWeakBinder(const wp<IBinder>& val)
{
    return writeStrongBinder(val.promote());
}

status_t Parcel::writeNoException() { return writeInt32(0); }

// ---- readers -----------------------------------------------------------------------------

const void* Parcel::readInplace(size_t len) const
{
    size_t padded;
    if (!padSize(len, &padded) || mDataPos > mData.size() || padded > mData.size() - mDataPos) {
        return NULL;
    }
    const void* out = mData.data() + mDataPos;
    mDataPos += padded;
    return out;
}

status_t Parcel::read(void* outData, size_t len) const
{
    const void* in = readInplace(len);
    if (in == NULL)
        return NOT_ENOUGH_DATA;
    if (len > 0)
        memcpy(outData, in, len);
    return NO_ERROR;
}

status_t Parcel::readInt32(int32_t* pArg) const
{
    const uint8_t* in = static_cast<const uint8_t*>(readInplace(4));
    if (in == NULL)
        return NOT_ENOUGH_DATA;
    *pArg = static_cast<int32_t>(zjx::load_le32(in));
    return NO_ERROR;
}

int32_t Parcel::readInt32() const
{
    int32_t val = 0;
    readInt32(&val);
    return val;
}

status_t Parcel::readInt64(int64_t* pArg) const
{
    const uint8_t* in = static_cast<const uint8_t*>(readInplace(8));
    if (in == NULL)
        return NOT_ENOUGH_DATA;
    *pArg = static_cast<int64_t>(zjx::load_le64(in));
    return NO_ERROR;
}

int64_t Parcel::readInt64() const
{
    int64_t val = 0;
    readInt64(&val);
    return val;
}

status_t Parcel::readFloat(float* pArg) const
{
    int32_t bits;
    status_t err = readInt32(&bits);
    if (err == NO_ERROR)
        memcpy(pArg, &bits, sizeof *pArg);
    return err;
}

float Parcel::readFloat() const
{
    float val = 0;
    readFloat(&val);
    return val;
}

status_t Parcel::readDouble(double* pArg) const
{
    int64_t bits;
    status_t err = readInt64(&bits);
    if (err == NO_ERROR)
        memcpy(pArg, &bits, sizeof *pArg);
    return err;
}

double Parcel::readDouble() const
{
    double val = 0;
    readDouble(&val);
    return val;
}

status_t Parcel::readIntPtr(intptr_t* pArg) const
{
    int64_t val;
    status_t err = readInt64(&val);
    if (err == NO_ERROR)
        *pArg = static_cast<intptr_t>(val);
    return err;
}

intptr_t Parcel::readIntPtr() const
{
    intptr_t val = 0;
    readIntPtr(&val);
    return val;
}

const char* Parcel::readCString() const
{
    if (mDataPos >= mData.size())
        return NULL;
    const void* nul = memchr(mData.data() + mDataPos, 0, mData.size() - mDataPos);
    if (nul == NULL)
        return NULL;
    const size_t len = static_cast<const uint8_t*>(nul) - (mData.data() + mDataPos) + 1;
    const char* str = reinterpret_cast<const char*>(mData.data() + mDataPos);
    // The final item of a parcel may lack its padding.
    mDataPos = std::min(mData.size(), mDataPos + ((len + kAlign - 1) & ~(kAlign - 1)));
    return str;
}

String8 Parcel::readString8() const
{
    const size_t start = mDataPos;
    int32_t len;
    if (readInt32(&len) == NO_ERROR && len >= 0) {
        const char* str = static_cast<const char*>(readInplace(static_cast<size_t>(len) + 1));
        if (str != NULL && str[len] == '\0')
            return String8(str, static_cast<size_t>(len));
    }
    mDataPos = start;
    return String8();
}

const char16_t* Parcel::readString16Inplace(size_t* outLen) const
{
    const size_t start = mDataPos;
    int32_t len;
    *outLen = 0;
    if (readInt32(&len) != NO_ERROR)
        return NULL;
    if (len == -1)
        return NULL; // a null string
    if (len >= 0 && static_cast<size_t>(len) < kMaxParcelSize / sizeof(char16_t)) {
        const char16_t* str = static_cast<const char16_t*>(
            readInplace((static_cast<size_t>(len) + 1) * sizeof(char16_t)));
        if (str != NULL && str[len] == 0) {
            *outLen = static_cast<size_t>(len);
            return str;
        }
    }
    mDataPos = start;
    return NULL;
}

String16 Parcel::readString16() const
{
    size_t len;
    const char16_t* str = readString16Inplace(&len);
    if (str == NULL)
        return String16();
    return String16(str, len);
}

sp<IBinder> Parcel::readStrongBinder() const
{
    const size_t start = mDataPos;
    int32_t type, flags;
    int64_t handle;
    if (readInt32(&type) == NO_ERROR && static_cast<uint32_t>(type) == kFlatBinderType
        && readInt32(&flags) == NO_ERROR && readInt64(&handle) == NO_ERROR) {
        const size_t endpointPos = mDataPos;
        const String8 endpoint = readString8();
        if (mDataPos != endpointPos) {
            if (endpoint.isEmpty())
                return NULL; // a null binder, read correctly
            return ProcessState::self()->getStrongProxyForHandle(
                endpoint, static_cast<uint64_t>(handle));
        }
    }
    mDataPos = start;
    return NULL;
}

wp<IBinder> Parcel::readWeakBinder() const { return readStrongBinder(); }

int32_t Parcel::readExceptionCode() const
{
    int32_t code = readInt32();
    if (code == kExceptionHasReplyHeader) {
        // The header is sized by its first word, which counts itself out; like every item it
        // takes whole 32-bit words, so the data after it stays on the 4-byte grid.
        const size_t headerStart = mDataPos;
        const int32_t headerSize = readInt32();
        size_t padded;
        if (headerSize > 0 && padSize(static_cast<size_t>(headerSize), &padded))
            setDataPosition(headerStart + padded);
        return 0;
    }
    return code;
}

} // namespace android
