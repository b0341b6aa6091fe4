// Any octets as a clear Lbs1Pdu through the message decoder; what decodes must encode again
// (the decoder keeps nothing the encoder would refuse) unless it holds a newer server's choice
// or enumeration value, or carried sites.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "Lbs1Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int sites = 0;
    auto count = [](void* owner, const zjx::asn1::ValueTree&, int) {
        return ++*static_cast<int*>(owner), 0;
    };
    Lbs1SiteSink sink{count, count, &sites};
    Lbs1Context ctx(4000);
    ctx.set_site_sink(&sink);
    int node = -1;
    // Sites go to the managers and leave their lists empty: such a message is not sent again.
    if (ctx.Decode("Lbs1Pdu", std::span<const uint8_t>(data, size), -1, 0, node) != kLbs1Ok
        || sites > 0)
        return 0;
    std::vector<uint8_t> again;
    int status = ctx.Encode("Lbs1Pdu", node, again);
    if (status != kLbs1Ok && status != kLbs1BadValue && status != kLbs1InvalidEnumerated) {
        std::fprintf(stderr, "decoded, then refused: %d %s %lld\n", status,
            ctx.error().text.c_str(), static_cast<long long>(ctx.error().value));
        std::abort();
    }
    return 0;
}
