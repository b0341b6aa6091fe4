// The image decoders under libFuzzer: every signature, every output format, texture headers
// and Base64, on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HNImage.h"

namespace {
void* fuzzAlloc(uint32_t, uint32_t bytes)
{
    return bytes <= (64u << 20) ? std::malloc(bytes ? bytes : 1) : nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (int32_t format : {0, 1, 4}) {
        HNImageData req{};
        req.format = format;
        req.data = data;
        req.length = uint32_t(size);
        req.tablesFirst = uint8_t(format == 4);
        req.allocator = fuzzAlloc;
        HNDecodedImage res{};
        HNImage_decode(&req, &res, nullptr, nullptr);
        std::free(res.pixels);
    }
    HNImageData req{};
    req.data = data;
    req.length = uint32_t(size);
    req.allocator = fuzzAlloc;
    for (auto* load :
        {HNBitmap_loadCompressedDDS, HNBitmap_loadCompressedPKM, HNBitmap_loadCompressedPVR}) {
        HNDecodedImage res{};
        load(&req, &res);
        std::free(res.pixels);
    }
    static std::vector<uint8_t> heapBuffer(4u << 20);
    YLMemoryManager* heap = YLMemoryManager::create(heapBuffer.data(), uint32_t(heapBuffer.size()));
    if (heap) {
        uint8_t* out = nullptr;
        decodeBase64(reinterpret_cast<const char*>(data), uint32_t(size), &out, heap);
        if (out)
            YLMemoryManager::free(out);
        YLMemoryManager::destroy(heap);
    }
    return 0;
}
