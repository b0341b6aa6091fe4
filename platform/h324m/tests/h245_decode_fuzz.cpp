// H.245 messages arrive from the remote terminal: any octets must decode to a tree the
// encoder takes back, or be refused, without touching memory they do not own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "h245_syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    h324m::ValueTree tree(20000);
    size_t used = 0;
    int root = h324m::h245_decode(std::span<const uint8_t>(data, size), tree, nullptr, &used);
    if (root < 0)
        return 0;
    if (used > size)
        std::abort();
    std::vector<uint8_t> again;
    if (!h324m::h245_encode(tree, root, again))
        return 0; // e.g. a mandatory addition the sender left out
    h324m::ValueTree back(20000);
    int node = h324m::h245_decode(again, back);
    if (node < 0 || back.print(node) != tree.print(root))
        std::abort(); // what we encode we must read back the same
    return 0;
}
