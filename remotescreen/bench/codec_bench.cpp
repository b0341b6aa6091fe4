// Encoded frames per second and bytes per frame for a 480 x 800 screen (a 240 x 400 frame
// after the daemon's halving): full frames of a changing photo-like screen, difference frames
// of a small moving box, and lossless frames of a text-like screen.
#include "rvq_encode.h"
#include "rvq_image.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int W = 240;
constexpr int H = 400;
int posted = 0;
uint32_t tick = 0;

struct Result {
    int32_t kind = -1;
    int32_t length = 0;
};

void done(int32_t kind, int32_t length, uint32_t, void* argument)
{
    auto* result = static_cast<Result*>(argument);
    result->kind = kind;
    result->length = length;
}

Result encode(RvqImage* source, std::vector<uint8_t>& out)
{
    Result result;
    posted = 0;
    RVQ_Encode_PutFrame(source, out.data(), static_cast<int32_t>(out.size()), done, &result);
    while (posted > 0 && result.kind < 0) {
        posted--;
        rvq_proceed_encode();
    }
    return result;
}

void paint(RvqImage* image, int frame, bool text)
{
    uint8_t* y = RVQ_Image_GetY(image);
    for (int r = 0; r < H; r++) {
        for (int c = 0; c < W; c++) {
            y[r * W + c] = text
                ? ((c % 9 < 2 && r % 16 < 11) ? 5 : 120)
                : static_cast<uint8_t>(
                    (c * 37 / W + r * 53 / H + frame * 7 + (c * 7 + r * 13) % 5) & 127);
        }
    }
}

void run(benchmark::State& state, int mode)
{
    RvqCodecHost host{};
    host.post_proceed = [] { return ++posted; };
    host.tick = [] { return tick; };
    host.connected = [] { return true; };
    host.source_format = RVQ_IMAGE_YCBCR420;
    host.trace = [](const char*) {};
    rvq_codec_set_host(host);
    RVQ_Image_Initialize();
    RVQ_Encode_CreateTables();
    RVQ_Encode_Initialize(W, H);
    RVQ_Encode_SetResolutionMode(mode == 2 ? 1 : 0);
    RvqImage* source = RVQ_Image_Create(W, H, RVQ_IMAGE_YCBCR420);
    std::vector<uint8_t> out(144000);
    paint(source, 0, mode == 2);
    encode(source, out);
    int64_t frames = 0;
    int64_t bytes = 0;
    int frame = 0;
    for (auto _ : state) {
        frame++;
        if (mode == 0) {
            paint(source, frame, false);
        } else if (mode == 1) {
            uint8_t* y = RVQ_Image_GetY(source);
            int at = (frame * 8) % (H - 40);
            for (int r = at; r < at + 32; r++) {
                for (int c = 100; c < 132; c++) {
                    y[r * W + c] = static_cast<uint8_t>((frame + r) & 127);
                }
            }
        }
        Result result = encode(source, out);
        if (result.kind != 3) {
            frames++;
            bytes += result.length;
        }
    }
    state.counters["frames_per_second"]
        = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["bytes_per_frame"]
        = frames > 0 ? static_cast<double>(bytes) / static_cast<double>(frames) : 0.0;
    RVQ_Image_Destroy(source);
    RVQ_Encode_Terminate();
    RVQ_Encode_DestroyTables();
    RVQ_Image_Terminate();
}

void BM_FullFrames480x800(benchmark::State& state) { run(state, 0); }
void BM_DifferenceFrames480x800(benchmark::State& state) { run(state, 1); }
void BM_LosslessFrames480x800(benchmark::State& state) { run(state, 2); }

BENCHMARK(BM_FullFrames480x800);
BENCHMARK(BM_DifferenceFrames480x800);
BENCHMARK(BM_LosslessFrames480x800);

} // namespace
