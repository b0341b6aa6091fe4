// The image decoders under libFuzzer: every signature, every output format, texture headers,
// texture files rewritten as the own compressed texture, Base64, the packed bitmap encodings and the own lossy codec, on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "HNBitmapDecode.h"
#include "HNBitmapPixels.h"
#include "HNImage.h"
#include "HNLossy.h"

namespace {
// Pictures of at most 1 MB of pixels: a header may claim any size, and clearing or filling a
// larger picture only costs time.
void* fuzzAlloc(uintptr_t, uint32_t bytes)
{
    return bytes <= (1u << 20) ? std::malloc(bytes ? bytes : 1) : nullptr;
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
        // Hostile bytes: what matters is that nothing breaks, not the answers.
        (void)HNImage_decode(&req, &res, nullptr, nullptr);
        std::free(res.pixels);
    }
    HNImageData req{};
    req.data = data;
    req.length = uint32_t(size);
    req.allocator = fuzzAlloc;
    for (auto* load :
        {HNBitmap_loadCompressedDDS, HNBitmap_loadCompressedPKM, HNBitmap_loadCompressedPVR}) {
        HNDecodedImage res{};
        (void)load(&req, &res);
        std::free(res.pixels);
    }
    // The file rewritten as the own compressed texture, at its length (kept to 1 MB).
    {
        HNDecodedImage res{};
        if (HNBitmap_loadCompressedFile(&req, &res) != 0) {
            const uint32_t n = HNBitmap_compressedTextureLength(data, uint32_t(size), &res);
            if (n > 0 && n <= (1u << 20)) {
                std::vector<uint8_t> out(n);
                (void)HNBitmap_writeCompressedTexture(data, uint32_t(size), &res, out.data(), n);
            }
        }
        std::free(res.pixels);
    }
    static std::vector<uint8_t> heapBuffer(4u << 20);
    YLMemoryManager* heap = YLMemoryManager::create(heapBuffer.data(), uint32_t(heapBuffer.size()));
    if (heap) {
        uint8_t* out = nullptr;
        (void)decodeBase64(reinterpret_cast<const char*>(data), uint32_t(size), &out, heap);
        if (out)
            YLMemoryManager::free(out);
        // The packed bitmap encodings, with small preset sizes for the lossless formats.
        HNDecodedBitmap bm{};
        hn_image_decoder_ucl(heap, data, uint32_t(size), &bm, size > 0 && (data[0] & 1));
        HNDecodedBitmap_free(&bm);
        hn_image_decoder_lzo(heap, data, uint32_t(size), &bm);
        HNDecodedBitmap_free(&bm);
        // The own lossy codec in both forms, with and without the extra header fields.
        // Large sizes only cost time: the header's width and height are kept small.
        auto smallAt = [&](size_t at) {
            return size >= at + 4
                && uint32_t(data[at] << 8 | data[at + 1])
                    * uint32_t(data[at + 2] << 8 | data[at + 3])
                <= 128u * 128u;
        };
        if (smallAt(4)) {
            hn_image_decoder_yl_lossy(heap, data, uint32_t(size), &bm);
            HNDecodedBitmap_free(&bm);
            hn_image_decoder_yl_lossy_bindct(heap, data, uint32_t(size), &bm, false);
            HNDecodedBitmap_free(&bm);
        }
        if (smallAt(8)) {
            hn_image_decoder_yl_lossy_bindct(heap, data, uint32_t(size), &bm, true);
            HNDecodedBitmap_free(&bm);
        }
        // Bitmap elements: the size probe of every type, then the raw and JPEG-with-alpha
        // decodes at the probed or a small preset size.
        HNBitmapDecodeContext ctx{};
        ctx.heap = heap;
        for (uint8_t type : {1, 2, 3, 6, 16, 18, 50, 101}) {
            HNBitmapPixels px{};
            px.bitmapType = type;
            px.encodedData = data;
            px.encodedLength = uint32_t(size);
            px.typeParam = size > 0 ? data[0] : 0;
            HNBitmapPixels_updateSize(&px, &ctx);
            if (type == 3 || type == 18 || type == 101) {
                if (type != 3 || px.decoded.width == 0) {
                    px.decoded.width = 5;
                    px.decoded.height = 3;
                }
                if (uint32_t(px.decoded.width) * px.decoded.height <= 128u * 128u)
                    (void)HNBitmapPixels_decode(&px, &ctx);
            }
            HNBitmapPixels_freeDecoded(&px);
        }
        for (uint32_t format = 3; format <= 5; ++format) {
            bm = HNDecodedBitmap{};
            bm.width = 17;
            bm.height = 9;
            hn_image_decoder_lossless(heap, data, uint32_t(size), 255, format, format == 3, &bm);
            HNDecodedBitmap_free(&bm);
        }
        YLMemoryManager::destroy(heap);
    }
    return 0;
}
