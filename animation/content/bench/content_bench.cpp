// Parse throughput of a large generated content file (MB/s of content bytes) with the peak
// of host memory the player's heap took while parsing.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContentFlash.h"
#include "swf_writer.h"
#include "test_host.h"

namespace {

// About 4.5 MB of tags: per frame a shape, a text, a 2 KB bitmap, a sprite and its placement
// (8000 definitions, within the 16-bit id range of one content).
constexpr int kFrames = 2000;

// A lossless bitmap body whose pixel data are 2 KB of noise (the parser never inflates them).
swfw::Bytes noiseBitmap(uint16_t id, uint32_t seed)
{
    swfw::ByteWriter w;
    w.u16(id).u8(5).u16(32).u16(16);
    for (int i = 0; i < 2048; ++i) {
        seed = seed * 1103515245u + 12345u;
        w.u8(seed >> 24);
    }
    return w.bytes;
}

swfw::Bytes largeMovie(swfw::Form form)
{
    using namespace swfw;
    Movie m;
    m.frameCount = kFrames;
    m.add(tag(48, defineFont2(1, "Bench", {'a', 'b', 'c', 'd', 'e', 'f'}, true, false, true, 4)));
    uint16_t id = 2;
    for (int frame = 0; frame < kFrames; ++frame) {
        m.add(tag(32, defineShape(id++, 3, 200 + frame)));
        m.add(tag(11, defineText(id++, 1, {0, 1, 2, 3, 4, 5}, false)));
        m.add(tag(36, noiseBitmap(id, id)));
        ++id;
        m.add(tag(39,
            defineSprite(id, 1,
                ByteWriter()
                    .raw(tag(26, placeObject2(2, 1)))
                    .raw(showFrame())
                    .raw(endTag())
                    .bytes)));
        m.add(tag(26, placeObject2(id++, 1)));
        m.add(showFrame());
    }
    m.add(endTag());
    return m.file(form);
}

void parse(benchmark::State& state, swfw::Form form)
{
    const swfw::Bytes bytes = largeMovie(form);
    // Throughput counts the content as parsed: the inflated size for the compressed form.
    const size_t parsedBytes = largeMovie(swfw::Form::Plain).size();
    TestHost host;
    HNPlayer* player = vzCore_newIncrementalMemalloc(256u * 1024, 256u << 20, &host, host.table());
    if (player == nullptr) {
        state.SkipWithError("no player");
        return;
    }
    uint64_t peakHeap = 0;
    for (auto _ : state) {
        const uint64_t before = host.allocatedBytes;
        host.peakBytes = before;
        const int32_t rc = hn_player_open_buffer(
            player, bytes.data(), static_cast<uint32_t>(bytes.size()), true);
        if (rc != 0) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(player->core->mainContent);
        hn_player_close(player);
        peakHeap = std::max<uint64_t>(peakHeap, host.peakBytes);
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(parsedBytes));
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["peak_host_MB"] = static_cast<double>(peakHeap) / 1e6;
    hn_player_delete(player);
}

void BM_ParsePlain(benchmark::State& state) { parse(state, swfw::Form::Plain); }
void BM_ParseCompressed(benchmark::State& state) { parse(state, swfw::Form::Compressed); }

} // namespace

BENCHMARK(BM_ParsePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCompressed)->Unit(benchmark::kMillisecond);
