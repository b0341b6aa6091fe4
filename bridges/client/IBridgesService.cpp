// The bridges service interface and its proxy: packs a command into a parcel, sends it as
// transaction 1, and keeps the UTF-8 reply in per-thread storage so that a reply stays valid
// until the same thread's next call, whatever other threads do meanwhile.
#include "IBridgesService.h"

#include <android/log.h>
#include <binder/Parcel.h>
#include <utils/String8.h>

#include <string>

namespace android {

namespace {

constexpr const char* TAG = "IBridgesService";

// The library's reply storage: one reply per calling thread.
std::string& kept_reply()
{
    thread_local std::string reply;
    return reply;
}

} // namespace

IMPLEMENT_META_INTERFACE(BridgesService, "com.zjx.bridges.IBridgesService")

BpBridgesService::BpBridgesService(const sp<IBinder>& impl) : BpInterface<IBridgesService>(impl) { }

const char* BpBridgesService::sendCommand(const char* command)
{
    __android_log_print(ANDROID_LOG_DEBUG, TAG, "BridgesService:sendCommand1(%s)", command);

    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(IBridgesService::getInterfaceDescriptor());
    data.writeString16(String16(command));

    std::string& kept = kept_reply();
    kept.clear();
    if (remote()->transact(SEND_COMMAND, data, &reply) == NO_ERROR) {
        reply.readInt32(); // the status word carries nothing the caller uses
        const String8 text(reply.readString16());
        kept.assign(text.string(), text.length());
    }

    __android_log_print(ANDROID_LOG_DEBUG, TAG,
        "BridgesService:sendCommand2(%s): return_string[%d][%s]", command,
        static_cast<int>(kept.size()), kept.c_str());
    return kept.c_str();
}

} // namespace android
