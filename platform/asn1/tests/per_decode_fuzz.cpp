// PER input arrives from peers: any octets, read as any type of the test module in either
// variant, must decode to a tree that encodes again and reads back the same, or be refused
// without touching memory they do not own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "per_check_module.h"
#include "zjx/asn1/per_codec.h"

namespace {

const char* const kTypes[] = {"Week", "Offset", "Counter", "Free", "FromTen", "Level", "Status",
    "Sparse", "Mac", "Flags", "AnyBits", "Short", "Key", "Payload", "Blob", "Fqdn", "Name",
    "Digits", "Label", "Text", "Pair", "Tag", "Names", "Cells", "End", "Antenna", "Mode", "Server",
    "Report", "EndNewer", "ModeNewer"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace zjx::asn1;
    static const AsnSyntax* syntax
        = AsnSyntax::parse(testing::per_check_module("PerCheck"), nullptr).release();
    if (!syntax || size < 1)
        return 0;
    const AsnType* type = syntax->type(kTypes[(data[0] >> 1) % std::size(kTypes)]);
    PerVariant variant = data[0] & 1 ? PerVariant::Unaligned : PerVariant::Aligned;
    std::span<const uint8_t> in(data + 1, size - 1);
    ValueTree tree(20000);
    size_t used = 0;
    int root = per_decode(*type, in, variant, tree, -1, 1, nullptr, &used);
    if (root < 0)
        return 0;
    if (used > in.size())
        std::abort();
    std::vector<uint8_t> again;
    if (!per_encode(*type, tree, root, variant, again))
        return 0; // e.g. a mandatory addition the sender left out
    ValueTree back(20000);
    int node = per_decode(*type, again, variant, back, -1, 1);
    if (node < 0 || back.print(node) != tree.print(root))
        std::abort(); // what we encode we must read back the same
    return 0;
}
