// Time per face of the smile engine's still search (engine type 0, the smile model alone) on
// the astronaut photograph (python3-skimage): her smiling face, where the search stops at the
// first scale with a smile, and a rectangle on her suit, where no window survives and every
// scale is searched. Faces per second is the figure to compare between models.
#include <benchmark/benchmark.h>
#include <png.h>

#include <vector>

#include "mmem.h"
#include "pixmora/smile_detection.h"

namespace {

struct Photo {
    MLong w = 0, h = 0;
    std::vector<MByte> grey;
};

Photo Astronaut()
{
    Photo p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const char* path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    if (png_image_begin_read_from_file(&image, path)) {
        image.format = PNG_FORMAT_GRAY;
        p.grey.resize(PNG_IMAGE_SIZE(image));
        if (png_image_finish_read(&image, nullptr, p.grey.data(), 0, nullptr)) {
            p.w = static_cast<MLong>(image.width);
            p.h = static_cast<MLong>(image.height);
        }
    }
    return p;
}

void StillSearch(benchmark::State& state, SmileRect face, bool smiling)
{
    Photo photo = Astronaut();
    std::vector<MByte> buffer(4 << 20);
    MHandle arena = MMemMgrCreate(buffer.data(), static_cast<MLong>(buffer.size()));
    MHandle engine = nullptr;
    if (photo.w == 0 || KSSD_InitSmileEngine(arena, &engine, 0) != MOK) {
        state.SkipWithError("needs astronaut.png (python3-skimage) and a smile engine");
        return;
    }
    OFFSCREEN image{};
    image.i32Width = photo.w;
    image.i32Height = photo.h;
    image.u32PixelArrayFormat = 5; // planar: the first plane is the luma plane
    image.pixelArray.planar.lLinebytesArray[0] = photo.w;
    image.pixelArray.planar.pPixelArray[0] = photo.grey.data();
    MLong orientation = 1;
    SmileFaceList faces{&face, &orientation, 1};
    SmileResult result{};
    for (auto _ : state) {
        if (KSSD_SmileDetect_STATICIMG(arena, engine, &image, &faces, &result, nullptr, nullptr)
            != MOK) {
            state.SkipWithError("the still search failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    if ((result.flags[0] == 1) != smiling)
        state.SkipWithError(smiling ? "the smile was not found" : "a smile was found on the suit");
    state.counters["faces/s"]
        = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    (void)KSSD_UninitSmileEngine(arena, &engine); // the arena goes with the buffer
}

void BM_StillSearchSmilingFace(benchmark::State& state)
{
    StillSearch(state, SmileRect{165, 40, 275, 170}, true);
}
void BM_StillSearchNoSmile(benchmark::State& state)
{
    StillSearch(state, SmileRect{280, 300, 390, 430}, false);
}
BENCHMARK(BM_StillSearchSmilingFace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StillSearchNoSmile)->Unit(benchmark::kMicrosecond);

} // namespace
