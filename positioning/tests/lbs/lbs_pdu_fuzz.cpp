// Any octets as a clear Lbs1Pdu through the message decoder; what decodes must encode again
// (the decoder keeps nothing the encoder would refuse) unless it holds a newer server's choice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Lbs1Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Lbs1SiteSink sink{[](void*, const zjx::asn1::ValueTree&, int) { return 0; },
        [](void*, const zjx::asn1::ValueTree&, int) { return 0; }, nullptr};
    Lbs1Context ctx(4000);
    ctx.set_site_sink(&sink);
    int node = -1;
    if (ctx.Decode("Lbs1Pdu", std::span<const uint8_t>(data, size), -1, 0, node) != kLbs1Ok)
        return 0;
    std::vector<uint8_t> again;
    int status = ctx.Encode("Lbs1Pdu", node, again);
    if (status != kLbs1Ok && status != kLbs1BadValue && status != kLbs1InvalidEnumerated)
        std::abort();
    return 0;
}
