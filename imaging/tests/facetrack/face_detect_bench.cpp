// Frames per second of one multi-scale face detection pass on a 640 x 480 grey image (the
// astronaut photograph scaled up, one face), on one core: detection-image zoom, integral
// images, bar-edge map, the two-scale search and post-processing, and the output smoothing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "facetrack_still_harness.h"

namespace {

std::vector<uint8_t> scene640(bool* ok)
{
    std::vector<uint8_t> src;
    int32_t w = 0, h = 0;
    const std::string path = std::string(FACETRACK_TEST_DATA) + "/face_scene.pgm";
    *ok = readPgm(path.c_str(), &src, &w, &h);
    std::vector<uint8_t> out(640 * 480);
    if (!*ok)
        return out;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            out[y * 640 + x] = src[(y * h / 480) * w + x * w / 640];
    return out;
}

void BM_MultiScaleDetection640x480(benchmark::State& state)
{
    bool ok = false;
    const std::vector<uint8_t> img = scene640(&ok);
    StillDetector det;
    if (!ok || det.open(640, 480, static_cast<int32_t>(state.range(0)), 4) != 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<StillFace> faces;
    for (auto _ : state)
        faces = det.detect(img.data(), 640);
    state.counters["fps"]
        = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["faces"] = static_cast<double>(faces.size());
    // The boxes found (640 x 480 frame), for the recall `make bench` sets beside the peer's.
    for (size_t i = 0; i < faces.size(); ++i) {
        const std::string face = "face" + std::to_string(i) + "_";
        state.counters[face + "left"] = faces[i].left;
        state.counters[face + "top"] = faces[i].top;
        state.counters[face + "right"] = faces[i].right;
        state.counters[face + "bottom"] = faces[i].bottom;
    }
}
BENCHMARK(BM_MultiScaleDetection640x480)->Arg(16)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
