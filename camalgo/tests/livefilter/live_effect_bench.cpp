// Frames per second of the live filter effects on 640 x 480 pictures: the cartoon item on the
// packed preview through the live filter API (the camera path), and each effect of the engine
// on its usual layout.
#include <benchmark/benchmark.h>

#include <vector>

#include "kmlive.h"

namespace {

// The bytes are the same in every run: a ramp that climbs one step per 7 bytes and restarts at
// 200, plus 0 to 15 of noise from the top four bits of a generator with a fixed seed. The largest
// sum is 199 + 15 = 214, so the cast to uint8_t loses nothing.
std::vector<uint8_t> Texture(size_t bytes)
{
    std::vector<uint8_t> px(bytes);
    uint32_t r = 12345;
    for (size_t i = 0; i < bytes; ++i) {
        r = r * 1664525u + 1013904223u;
        px[i] = uint8_t(((i / 7) % 200) + ((r >> 28) & 15));
    }
    return px;
}

// The frame is not refilled between iterations, so each pass receives whatever the previous one
// left in it.
void BM_CartoonLiveFilter(benchmark::State& state)
{
    const MLong w = 640, h = 480;
    std::vector<uint8_t> frame = Texture(size_t(2 * w * h));
    MHandle live = KMLiveFilter_Create();
    MLong size[2] = {w, h};
    MDWord format = 0x50000410;
    MLong cartoon[2] = {6, 6};
    // The && chain stops at the first failure, so a null handle reaches none of the later calls.
    const bool ready = live != nullptr && KMLiveFilter_AddItem(live, 2048) == MOK
        && KMLiveFilter_SetProp(live, KMLIVEFILTER_PROP_COM_SIZE, size, 8) == MOK
        && KMLiveFilter_SetProp(live, KMLIVEFILTER_PROP_COM_FORMAT, &format, 4) == MOK
        && KMLiveFilter_SetProp(live, KMLIVEFILTER_PROP_CARTOON, cartoon, 8) == MOK;
    MBITMAP b{};
    b.dwPixelArrayFormat = format;
    b.lWidth = w;
    b.lHeight = h;
    b.lPitch[0] = 2 * w;
    b.pPlane[0] = frame.data();
    // Skipping instead of returning lets the function still reach KMLiveFilter_Destroy.
    if (!ready) {
        state.SkipWithError("the live filter could not be set up");
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(KMLiveFilter_ProcessEx(live, &b));
    }
    (void)KMLiveFilter_Destroy(live); // nothing left to measure
    state.counters["fps"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CartoonLiveFilter)->Unit(benchmark::kMillisecond);

// The two arguments are the effect identifier and the pixel format; the registration below gives
// 27 runs on RGB and 8 on planar 4:2:0.
void BM_Effect(benchmark::State& state)
{
    const auto effect = MDWord(state.range(0));
    const auto format = MDWord(state.range(1));
    const MLong w = 640, h = 480;
    // One record serves the whole list of effects, and lParamSize says how many bytes of it count:
    // 4 passes {3}, 8 passes {3, 6} and 28 the seven values written here. Values after those are
    // zero.
    MLong record[66] = {3, 6, 40, 40, 40, 40, 40}; // small radii; denoise strengths and level
    MIP_EFFECT e{effect, record, 0};
    switch (effect) {
    case 0x1A00:
    case 0x1B00:
    case 0x2200:
    case 0x4200:
    case 0x5200:
    case 0x5500:
        e.lParamSize = 4;
        break;
    case 0x5400:
        e.lParamSize = 120;
        break;
    case 0x5700:
        e.lParamSize = 28;
        break;
    case 0x1D00:
    case 0x1E00:
    case 0x2C00:
    case 0x3500:
        e.lParamSize = 8;
        break;
    default:
        break;
    }
    MIP_EFFECTLIST list{&e, 1, 0};
    MIP_IMGINFO info{format, w, h};
    MHandle engine = nullptr;
    if (MIPCreate(&info, &info, &list, &engine) != 0) {
        state.SkipWithError("effect refused");
        return;
    }
    const bool rgb = format == 0x16000777;
    // The RGB buffer takes 921600 bytes; the planar one takes 460800, with U starting at byte
    // 307200 and V at 384000.
    std::vector<uint8_t> src = Texture(size_t(rgb ? 3 * w * h : w * h * 3 / 2));
    std::vector<uint8_t> dst(src.size());
    MIP_PLANES s{}, d{};
    if (rgb) {
        s = MIP_PLANES{{src.data(), nullptr, nullptr}, {3 * w, 0, 0}};
        d = MIP_PLANES{{dst.data(), nullptr, nullptr}, {3 * w, 0, 0}};
    } else {
        s = MIP_PLANES{
            {src.data(), src.data() + w * h, src.data() + w * h * 5 / 4}, {w, w / 2, w / 2}};
        d = MIP_PLANES{
            {dst.data(), dst.data() + w * h, dst.data() + w * h * 5 / 4}, {w, w / 2, w / 2}};
    }
    for (auto _ : state) {
        // The reset lies inside the timed loop, so its cost counts towards the frame rate.
        MIPCalcRectReset(engine);
        benchmark::DoNotOptimize(MIPProcess(engine, &d, &s, nullptr));
    }
    MIPDestroy(engine);
    state.counters["fps"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// clang-format off
BENCHMARK(BM_Effect)->Unit(benchmark::kMillisecond)
    ->ArgsProduct({{0x1700, 0x1800, 0x2100, 0x2800, 0x2E00, 0x3300, 0x4800, 0x4B00, 0x5000, 0x1A00, 0x1B00,
                    0x1C00, 0x2200, 0x3500, 0x2700, 0x4D00, 0x4E00, 0x5200, 0x5300, 0x5500, 0x5100, 0x5400,
                    0x5700, 0x3F00, 0x4F00, 0x4200, 0x2A00}, {0x16000777}})
    ->ArgsProduct({{0x1700, 0x1A00, 0x1B00, 0x1D00, 0x1E00, 0x2800, 0x2F00, 0x3500}, {0x50000811}});
// clang-format on

} // namespace
