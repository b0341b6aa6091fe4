// Throughput of the whole effect chain through the host API, 44.1 kHz stereo on one core.
// The "realtime" counter is seconds of audio processed per second: the multiple of real time.
#include <benchmark/benchmark.h>

#include <vector>

#include "signal_util.h"
#include "vexa_mgr_api.h"

namespace {

void BM_EffectChain(benchmark::State& state)
{
    const int32_t effect = static_cast<int32_t>(state.range(0));
    const int frames = 1024;
    Vexa_Mgr_API_Init(1, 2, 2, 44100);
    const std::vector<int16_t> tone = sfxtest::sine(frames, 2, 440, 44100, 12000);
    std::vector<int16_t> pcm(tone.size());
    for (auto _ : state) {
        pcm = tone;
        Vexa_Mgr_API_Processing(pcm.data(), frames, effect, 1);
        benchmark::DoNotOptimize(pcm.data());
    }
    Vexa_Mgr_API_DeInit();
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

// 0 bypass, 1 surround and equaliser, 3 bass booster, 16 acoustic compensation,
// 20 bass enhancement, 5 high-band expansion, 13 headphone effect.
BENCHMARK(BM_EffectChain)
    ->ArgName("effect")
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(16)
    ->Arg(20)
    ->Arg(5)
    ->Arg(13);

} // namespace
