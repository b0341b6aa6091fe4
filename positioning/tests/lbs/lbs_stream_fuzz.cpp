// Any octets as the stream from a location server, cut into chunks the way reads may cut it:
// the connection engine waits for its response, reassembles whole messages by their length
// octets and decodes and applies each one, ending the exchange when one is bad.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "LbsCipher.h"
#include "LbsConStates.h"
#include "LbsPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static LbsOsCallbacks os;
    static const bool bound = [] {
        static LbsKey key;
        static_cast<void>(LbsParseKey("00112233445566778899aabbccddeeff", key));
        TpLbsSetKeys(&key, &key);
        os.cbLbsOsGetMsTime = [](void*) { return 1000u; };
        os.cbLbsOsConnectionWrite = [](void*, int, const uint8_t*, int n) { return n; };
        LbsSetOsCallbacks(&os);
        return true;
    }();
    static_cast<void>(bound);
    if (size == 0)
        return 0;
    LbsTimerPool pool;
    auto engine = std::make_unique<LbsConStateMachine>(pool);
    TpLbsDeviceId id;
    id.imei[0] = '1';
    static_cast<void>(engine->DeviceIdUpdated(id));
    engine->RequestReferenceTime();
    engine->Connected(true, 1);
    // The first octet chooses how the rest is cut.
    uint32_t cut = data[0] * 2654435761u + 1;
    size_t at = 1;
    while (at < size) {
        cut = cut * 1103515245u + 12345u;
        size_t n = 1 + (cut >> 16) % 97;
        if (n > size - at)
            n = size - at;
        engine->DataReceived(data + at, static_cast<int>(n));
        at += n;
    }
    engine->Disconnected();
    return 0;
}
