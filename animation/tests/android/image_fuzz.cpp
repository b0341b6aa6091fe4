// The host image entry on any bytes, in every requested format: no read or write outside the
// data and the pixel buffer, and a result with pixels always holds all its rows.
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
        // Rows may be padded (RGB565 JPEG rows to an even number of pixels), never short; a
        // JPEG asked for in format 2 comes as RGB565.
        const uint32_t bytes = format == 1 ? 4u : 2u;
        if (rc == 1 && out.pixels != nullptr && out.size < uint32_t{out.width} * bytes * out.height)
            std::abort();
        std::free(out.pixels);
    }
    return 0;
}
