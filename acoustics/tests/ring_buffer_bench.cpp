// Throughput of the engine's byte ring for the block sizes the engine and the HAL move.
#include "ring_buffer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_WriteThenRead(benchmark::State& state)
{
    android::RingBuffer ring(40960);
    std::vector<uint8_t> block(static_cast<size_t>(state.range(0)), 0x5A), out(block.size());
    for (auto _ : state) {
        ring.write(block.data(), block.size());
        ring.read(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteThenRead)->RangeMultiplier(4)->Range(256, 16384);

// The engine's producer side when nobody reads: every write overruns the full ring.
void BM_OverrunWrite(benchmark::State& state)
{
    android::RingBuffer ring(40960);
    std::vector<uint8_t> block(2048, 0x5A);
    for (auto _ : state)
        ring.write(block.data(), block.size());
    state.SetBytesProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_OverrunWrite);

// The engine's peek at the whole written-audio ring once per block.
void BM_CopyFullRing(benchmark::State& state)
{
    android::RingBuffer ring(40960);
    std::vector<uint8_t> fill(40960, 0x5A), out(40960);
    ring.write(fill.data(), fill.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.copy(out.data(), out.size()));
    }
    state.SetBytesProcessed(state.iterations() * 40960);
}
BENCHMARK(BM_CopyFullRing);

} // namespace
