// A parcel: the flat, 4-byte aligned, little-endian buffer that carries a call's arguments
// and its reply, with typed writers and bounds-checked readers.
#ifndef ZJX_BINDER_PARCEL_H
#define ZJX_BINDER_PARCEL_H

#include <stddef.h>
#include <stdint.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include <vector>

namespace android {

class IBinder;

// Bit or'ed into the strict-mode word of an interface token.
#define STRICT_MODE_PENALTY_GATHER 0x100

class Parcel {
public:
    Parcel();
    ~Parcel();
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;

    status_t setDataSize(size_t size);
    // Past the end goes to the end; inside the data, to the start of the 4-byte word there.
    void setDataPosition(size_t pos) const;
    status_t setDataCapacity(size_t size);
    status_t setData(const uint8_t* buffer, size_t len);
    status_t appendFrom(const Parcel* parcel, size_t start, size_t len);

    // The first error a writer met (NO_MEMORY), else NO_ERROR.
    status_t errorCheck() const;
    void setError(status_t err);
    void freeData();

    // Interface token: int32 strict-mode policy, then the descriptor as a String16.
    status_t writeInterfaceToken(const String16& interface);
    bool enforceInterface(const String16& interface) const;
    bool checkInterface(IBinder* binder) const;

    status_t write(const void* data, size_t len);
    void* writeInplace(size_t len);
    status_t writeUnpadded(const void* data, size_t len);
    status_t writeInt32(int32_t val);
    status_t writeInt64(int64_t val);
    status_t writeFloat(float val);
    status_t writeDouble(double val);
    status_t writeIntPtr(intptr_t val);
    status_t writeCString(const char* str);
    status_t writeString8(const String8& str);
    status_t writeString16(const String16& str);
    status_t writeString16(const char16_t* str, size_t len);
    // A count then the elements; a null array is written as count -1.
    status_t writeInt32Array(size_t len, const int32_t* val);
    status_t writeByteArray(size_t len, const uint8_t* val);
    status_t writeStrongBinder(const sp<IBinder>& val);
    status_t writeWeakBinder(const wp<IBinder>& val);
    // The reply header of a call that did not throw: int32 0.
    status_t writeNoException();

    // Readers: past the end they fail with NOT_ENOUGH_DATA or return 0 / null / an empty value
    // and leave the position where it was.
    status_t read(void* outData, size_t len) const;
    const void* readInplace(size_t len) const;
    int32_t readInt32() const;
    status_t readInt32(int32_t* pArg) const;
    int64_t readInt64() const;
    status_t readInt64(int64_t* pArg) const;
    float readFloat() const;
    status_t readFloat(float* pArg) const;
    double readDouble() const;
    status_t readDouble(double* pArg) const;
    intptr_t readIntPtr() const;
    status_t readIntPtr(intptr_t* pArg) const;
    const char* readCString() const;
    String8 readString8() const;
    String16 readString16() const;
    const char16_t* readString16Inplace(size_t* outLen) const;
    sp<IBinder> readStrongBinder() const;
    wp<IBinder> readWeakBinder() const;
    // The exception code at the head of a reply (0 when the call did not throw).
    int32_t readExceptionCode() const;

private:
    status_t growData(size_t len);
    status_t writeAligned(const void* data, size_t len, size_t padded);

    std::vector<uint8_t> mData;
    mutable size_t mDataPos;
    status_t mError;
};

} // namespace android

#endif
