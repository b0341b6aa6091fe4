// Shape records under libFuzzer: the first byte picks the form (fourth-form styles, RGBA
// colours, clip layer, morph, quality), the rest is the shape body.
#include <cstdint>
#include <vector>

#include "HNBitmapPixels.h"
#include "HNShapeParser.h"

namespace {

// Reached through the void pointer in the shape target. Each input gets its own on the stack, and
// it outlives the fill styles, which may refer to its bitmap.
struct Context {
    HNBitmapPixels bitmap{};
    std::vector<uint8_t> pixels = std::vector<uint8_t>(4 * 4 * 4, 200);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no mode byte, and size - 1 would wrap around.
    if (size < 1)
        return 0;
    // Static, so the 8 MiB are allocated once, while the heap inside is created and destroyed for
    // each input.
    static std::vector<uint8_t> heapBuffer(8u << 20);
    YLMemoryManager* heap = YLMemoryManager::create(heapBuffer.data(), uint32_t(heapBuffer.size()));
    if (!heap)
        return 0;
    HNRaster* raster = HNRaster_new(heap, nullptr, nullptr, nullptr);
    if (raster) {
        const uint8_t mode = data[0];
        HNRaster_setQuality(raster, int8_t(mode >> 6));
        Context ctx;
        ctx.bitmap.bitmapType = kHNBitmapTypeOpaque32;
        ctx.bitmap.decoded = HNDecodedBitmap{4, 4, kHNBitmap32, 16, 0, nullptr, ctx.pixels.data()};
        HNEdge* edges = nullptr;
        HNFillStyle* styles = nullptr;
        YLRect bounds{0, 0, 100, 100};
        // Odd ids find the bitmap and even ones get null; the low four bits become the version, so
        // id 7 gives the bitmap with version 7.
        HNShapeTarget target{raster, heap, &edges, &styles, &bounds, &ctx,
            [](void* c, uint16_t id, uint8_t* version) -> HNBitmapPixels* {
                *version = uint8_t(id & 15);
                return (id & 1) ? &static_cast<Context*>(c)->bitmap : nullptr;
            },
            [](void*, int32_t) {}};
        YLMatrix m{0x10000 / 20, 0, 0, 0x10000 / 20, 100, 50};
        HNShapeParser p;
        HNShapeParser_initialize(&p, data + 1, uint32_t(size - 1), &m, &target);
        // For example, mode 0x4D means quality 1, fourth-form styles, clip layer and morph.
        p.styles2 = mode & 1;
        p.colorsHaveAlpha = (mode >> 1) & 1;
        p.windingFill = (mode >> 4) & 1;
        p.forceSmoothing = (mode >> 5) & 1;
        // Halfway between the start and end shapes.
        p.ratio = 0x8000;
        if (mode & 8)
            (void)HNShapeParser_makeMorphEdges(&p, (mode >> 2) & 1);
        else
            (void)HNShapeParser_makeEdges(&p, true, (mode >> 2) & 1, nullptr);
        HNShapeParser_finalize(&p);
        // Edges and styles go before the raster, and the heap that holds them all goes last.
        HNEdgeList_free(&edges);
        HNFillStyleList_free(&styles);
        HNRaster_delete(raster);
    }
    YLMemoryManager::destroy(heap);
    return 0;
}
