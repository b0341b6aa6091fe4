// Bytes from another process: the transport's frame headers, then a parcel read item by item
// in an order the input chooses. Every read stays inside the parcel and fails cleanly.
#include "binder_transport.h"

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace android;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Proxies made from flattened binders name endpoints in a folder that holds none.
    setenv("ZJX_BINDER_DIR", "/nonexistent/zjx-binder-fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= kCallHeaderSize) {
        CallHeader call;
        (void)transport_decode_call(data, &call);
    }
    if (size >= kReplyHeaderSize) {
        ReplyHeader reply;
        (void)transport_decode_reply(data, &reply);
    }
    if (size < 1) {
        return 0;
    }
    // The first byte picks the read order; the rest is the parcel.
    const uint8_t plan = data[0];
    Parcel parcel;
    if (parcel.setData(data + 1, size - 1) != NO_ERROR) {
        return 0;
    }
    for (int step = 0; step < 16 && parcel.dataPosition() < parcel.dataSize(); ++step) {
        switch ((plan + step * 7) % 10) {
        case 0:
            (void)parcel.readInt32();
            break;
        case 1:
            (void)parcel.readInt64();
            break;
        case 2:
            (void)parcel.readDouble();
            break;
        case 3: {
            const char* text = parcel.readCString();
            if (text != nullptr) {
                (void)strlen(text);
            }
            break;
        }
        case 4:
            (void)parcel.readString8().length();
            break;
        case 5:
            (void)parcel.readString16().size();
            break;
        case 6: {
            size_t length = 0;
            const char16_t* units = parcel.readString16Inplace(&length);
            if (units != nullptr && length > 0) {
                volatile char16_t last = units[length - 1];
                (void)last;
            }
            break;
        }
        case 7:
            (void)parcel.readStrongBinder();
            break;
        case 8:
            (void)parcel.readExceptionCode();
            break;
        default:
            (void)parcel.enforceInterface(String16("zjx.fuzz.IThing"));
            break;
        }
    }
    return 0;
}
