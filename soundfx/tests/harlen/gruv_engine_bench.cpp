// Throughput of the surround and equaliser engine chain on 44.1 kHz stereo, in calls of
// 1024 frames, for the three preset chains of the plug-in. The "realtime" counter is the
// multiple of real time one core reaches.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gruv_engine.h"

namespace {

void run_chain(benchmark::State& state, std::initializer_list<int> features)
{
    GruvHandle h = gruv_open();
    gruv_set(h, 0, 1, 1);
    for (int f : features)
        gruv_set(h, f, 0, 1);
    gruv_set(h, 7, 1, 7);
    gruv_set(h, 6, 1, 5);
    gruv_set(h, 10, 1, 1);
    std::vector<int16_t> buf(2048);
    for (size_t i = 0; i < 1024; ++i)
        buf[2 * i] = buf[2 * i + 1]
            = static_cast<int16_t>(12000 * std::sin(static_cast<double>(i) * 0.07));
    gruv_process(h, buf.data(), buf.data(), 1024);
    for (auto _ : state) {
        gruv_process(h, buf.data(), buf.data(), 1024);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * 1024.0 / 44100.0, benchmark::Counter::kIsRate);
    gruv_close(h);
}

void BM_ChainNothingOn(benchmark::State& s) { run_chain(s, {}); }
void BM_ChainMusicSpeaker(benchmark::State& s) { run_chain(s, {6, 7, 10}); }
void BM_ChainMusicHeadphone(benchmark::State& s) { run_chain(s, {6, 7, 10, 3}); }
void BM_ChainMovieHeadphone(benchmark::State& s) { run_chain(s, {6, 7, 10, 8, 9}); }

} // namespace

BENCHMARK(BM_ChainNothingOn);
BENCHMARK(BM_ChainMusicSpeaker);
BENCHMARK(BM_ChainMusicHeadphone);
BENCHMARK(BM_ChainMovieHeadphone);
