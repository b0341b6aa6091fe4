// Any octets through the receive checks of a ULP-PDU (first octet even) or as an RRLP PDU (odd),
// the rest being the message. What is taken must encode again and that encoding must decode to
// the same value, unless it holds a newer peer's enumeration value the encoder refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "SuplMessages.h"
#include "SuplTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    bool rrlp = data[0] & 1;
    std::span<const uint8_t> in(data + 1, size - 1);
    zjx::asn1::ValueTree tree(4000);
    int node = -1;
    const char* type = rrlp ? "PDU" : "ULP-PDU";
    SuplModule module = rrlp ? SuplModule::Rrlp : SuplModule::Ulp;
    if (rrlp) {
        zjx::asn1::PerDecodeReport report;
        node = SuplDecode(module, type, in, tree, -1, 0, &report);
    } else {
        SuplReceived r = SuplReceivePdu(in.empty() ? nullptr : in.data(), in.size(), tree);
        if ((r.status == 0) != (r.node >= 0))
            std::abort();
        node = r.node;
    }
    if (node < 0)
        return 0;
    std::vector<uint8_t> again;
    std::string error;
    if (!SuplEncode(module, type, tree, node, again, &error))
        return 0;
    zjx::asn1::ValueTree back(4000);
    zjx::asn1::PerDecodeReport report;
    int field = tree.at(node).field; // the receive checks name the root themselves
    int second = SuplDecode(module, type, again, back, -1, field, &report);
    if (second < 0 || back.print(second) != tree.print(node)) {
        std::fprintf(stderr, "encoded again, decoded differently:\n%s\n%s\n",
            tree.print(node).c_str(), second < 0 ? "(none)" : back.print(second).c_str());
        std::abort();
    }
    return 0;
}
