// Any octets as a clear Lbs1Pdu through the message decoder; what decodes must encode again
// (the decoder keeps nothing the encoder would refuse) unless it holds a newer server's choice
// or enumeration value, or carried sites. A decoded response is also applied by the request
// set (assistance to a sink that drops it, frames to a file that takes them).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "Lbs1Codec.h"
#include "LbsConRequestSet.h"
#include "LbsPlatform.h"

namespace {

void apply_response(const zjx::asn1::ValueTree& tree, int pdu)
{
    static LbsOsCallbacks os;
    static const bool ready = [] {
        os.cbLbsOsNvsFileOpen = [](void*, int, int, int) { return 1; };
        os.cbLbsOsNvsFileWrite = [](void*, int, int, const uint8_t*, int n) { return n; };
        os.cbLbsOsNvsFileClose = [](void*, int, int) {};
        os.cbLbsOsGetMsTime = [](void*) { return 5000u; };
        LbsSetOsCallbacks(&os);
        return true;
    }();
    static_cast<void>(ready);
    const int response = tree.find(pdu, "body.msLBSADRSP");
    if (response < 0)
        return;
    LbsConRequestSet set;
    for (int i = 0; i < LbsConRequestSet::kItems; ++i)
        set.set_state(static_cast<LbsConRequestSet::Item>(i), kLbsReqSent);
    LbsConEngine engine;
    engine.sendTime = 1000;
    engine.assistTime = [](void*, uint16_t, uint32_t) {};
    engine.assistEphemeris = [](void*, const zjx::asn1::ValueTree&, int) {};
    engine.assistLocation = [](void*, uint32_t, const LbsLocation&) {};
    engine.offerPosition = [](void*, const LbsLocation&) {};
    set.OnResponse(engine, tree, response);
    set.OnResponse(engine, tree, response); // the frames again: out of order now
    set.EndSession(engine.status == kLbsExchangeBadPqy ? 3 : 0, engine);
}

} // namespace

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
    if (ctx.Decode("Lbs1Pdu", std::span<const uint8_t>(data, size), -1, 0, node) != kLbs1Ok)
        return 0;
    apply_response(ctx.tree(), node);
    if (sites > 0)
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
