// Any octets as a received LBS1 frame: version and length checks, the decipher and the decode
// of the whole message, with received sites taken by a sink that keeps none. Half the inputs
// are enciphered here first, so that their clear bodies reach the decoder as the fuzzer made
// them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LbsCipher.h"
#include "LbsFraming.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool keyed = [] {
        static LbsKey key;
        static_cast<void>(LbsParseKey("00112233445566778899aabbccddeeff", key));
        TpLbsSetKeys(&key, &key);
        return true;
    }();
    static_cast<void>(keyed);
    static Lbs1SiteSink sink{[](void*, const zjx::asn1::ValueTree&, int) { return 0; },
        [](void*, const zjx::asn1::ValueTree&, int) { return 0; }, nullptr};
    // The frame in a buffer of its own size: the decipher works in place.
    std::vector<uint8_t> bytes(data, data + size);
    if (size > 5 && data[size - 1] % 2)
        static_cast<void>(LbsMsgEncipher(bytes.data() + 5, static_cast<int>(size - 5)));
    Lbs1Context ctx(4000);
    ctx.set_site_sink(size % 2 ? &sink : nullptr);
    int pdu = -1;
    if (TpLbsBinDecode(ctx, bytes.data(), bytes.size(), pdu) == 1)
        TpLbsBinRelease(ctx, pdu);
    return 0;
}
