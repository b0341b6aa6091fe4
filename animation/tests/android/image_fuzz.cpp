// The host image entry on any bytes, in every requested format: no read or write outside the
// data and the pixel buffer, and a result with pixels always has the size it reports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VzHalCompression.h"

namespace {

void* allocate(uintptr_t, uint32_t bytes) { return std::malloc(bytes > 0 ? bytes : 1); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int32_t format : {0, 1, 2}) {
        HNImageData request{};
        request.format = format;
        request.data = data;
        request.length = static_cast<uint32_t>(size);
        request.allocator = allocate;
        HNDecodedImage out{};
        out.format = format;
        const int32_t rc = vzHALCompression_decodeImage(nullptr, &request, &out);
        if (rc == 1 && out.pixels != nullptr
            && out.size != uint32_t{out.width} * (format == 0 ? 2u : 4u) * out.height)
            std::abort();
        std::free(out.pixels);
    }
    return 0;
}
