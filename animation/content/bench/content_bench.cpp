// Parse throughput of generated content files (MB/s of content bytes) with the peak of host
// memory the player's heap took while parsing:
// - a large file of 2000 frames whose bytes are mostly bitmaps (the parser skips their pixel
//   data), plain and compressed; the compressed form also runs zlib alone on the same body,
//   and the ratio of the two shows what parsing adds to inflating;
// - files of 20 to 16,000 frames of definitions only (a shape, a text and a sprite each), where
//   the dictionary is the hot path: the parse time per frame has to stay flat as the number
//   of definitions grows.
#include <benchmark/benchmark.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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

// `frames` frames, each defining a shape, a text, (with `bitmaps`) a bitmap, and a sprite
// placed on the stage.
swfw::Bytes movie(swfw::Form form, int frames, bool bitmaps)
{
    using namespace swfw;
    Movie m;
    m.frameCount = static_cast<uint16_t>(frames);
    m.add(tag(48, defineFont2(1, "Bench", {'a', 'b', 'c', 'd', 'e', 'f'}, true, false, true, 4)));
    uint16_t id = 2;
    for (int frame = 0; frame < frames; ++frame) {
        m.add(tag(32, defineShape(id++, 3, 200 + frame % 1000)));
        m.add(tag(11, defineText(id++, 1, {0, 1, 2, 3, 4, 5}, false)));
        if (bitmaps) {
            m.add(tag(36, noiseBitmap(id, id)));
            ++id;
        }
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

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Parses the file once into a fresh player; false when the player refuses it.
bool parseOnce(HNPlayer* player, const swfw::Bytes& bytes)
{
    if (hn_player_open_buffer(player, bytes.data(), static_cast<uint32_t>(bytes.size()), true) != 0)
        return false;
    benchmark::DoNotOptimize(player->core->mainContent);
    hn_player_close(player);
    return true;
}

void parse(benchmark::State& state, const swfw::Bytes& bytes, size_t parsedBytes)
{
    TestHost host;
    HNPlayer* player = vzCore_newIncrementalMemalloc(256u * 1024, 256u << 20, &host, host.table());
    if (player == nullptr) {
        state.SkipWithError("no player");
        return;
    }
    uint64_t peakHeap = 0;
    for (auto _ : state) {
        host.peakBytes = host.allocatedBytes;
        if (!parseOnce(player, bytes)) {
            state.SkipWithError("parse failed");
            break;
        }
        peakHeap = std::max<uint64_t>(peakHeap, host.peakBytes);
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(parsedBytes));
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    state.counters["peak_host_MB"] = static_cast<double>(peakHeap) / 1e6;
    hn_player_delete(player);
}

void BM_ParsePlain(benchmark::State& state)
{
    const auto bytes = movie(swfw::Form::Plain, kFrames, true);
    parse(state, bytes, bytes.size());
}

void BM_ParseCompressed(benchmark::State& state)
{
    // Throughput counts the content as parsed: the inflated size.
    parse(state, movie(swfw::Form::Compressed, kFrames, true),
        movie(swfw::Form::Plain, kFrames, true).size());
}

void BM_ParseDefinitions(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const auto bytes = movie(swfw::Form::Plain, frames, false);
    parse(state, bytes, bytes.size());
    state.counters["per_frame"] = benchmark::Counter(static_cast<double>(frames),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// zlib alone on the compressed body, and the parse of the compressed file, in turns.
void compareWithZlib()
{
    const auto compressed = movie(swfw::Form::Compressed, kFrames, true);
    const auto plain = movie(swfw::Form::Plain, kFrames, true);
    TestHost host;
    HNPlayer* player = vzCore_newIncrementalMemalloc(256u * 1024, 256u << 20, &host, host.table());
    if (player == nullptr)
        return;
    std::vector<uint8_t> out(plain.size());
    std::vector<double> ours, zlib;
    for (int round = 0; round < 7; ++round) {
        double t = cpuSeconds();
        parseOnce(player, compressed);
        ours.push_back(cpuSeconds() - t);
        t = cpuSeconds();
        uLongf length = static_cast<uLongf>(out.size());
        uncompress(
            out.data(), &length, compressed.data() + 8, static_cast<uLong>(compressed.size() - 8));
        zlib.push_back(cpuSeconds() - t);
    }
    hn_player_delete(player);
    std::sort(ours.begin(), ours.end());
    std::sort(zlib.begin(), zlib.end());
    std::printf("  compressed %d-frame file: parse %.2f ms, zlib inflate alone %.2f ms "
                "(parse / inflate = %.2f)\n",
        kFrames, ours[3] * 1e3, zlib[3] * 1e3, ours[3] / zlib[3]);
}

// Parse time per frame of the definitions-only files, against the smallest.
void perFrameTable()
{
    std::vector<std::pair<int, double>> rows;
    for (int frames : {20, 200, 2000, 16000}) {
        const auto bytes = movie(swfw::Form::Plain, frames, false);
        TestHost host;
        HNPlayer* player
            = vzCore_newIncrementalMemalloc(256u * 1024, 256u << 20, &host, host.table());
        if (player == nullptr)
            return;
        // The parse alone: the close (every element given back) is left out of the time.
        const int reps = std::max(1, 20000 / frames);
        std::vector<double> t;
        for (int round = 0; round < 5; ++round) {
            double used = 0;
            for (int r = 0; r < reps; ++r) {
                const double start = cpuSeconds();
                const int32_t rc = hn_player_open_buffer(
                    player, bytes.data(), static_cast<uint32_t>(bytes.size()), true);
                used += cpuSeconds() - start;
                if (rc == 0)
                    hn_player_close(player);
            }
            t.push_back(used / reps / frames);
        }
        hn_player_delete(player);
        std::sort(t.begin(), t.end());
        rows.emplace_back(frames, t[2]);
    }
    std::printf("  definitions only, parse time per frame without the close (target: flat):\n");
    for (const auto& [frames, perFrame] : rows)
        std::printf("    %5d frames: %6.2f us a frame (%.2fx the %d-frame file)\n", frames,
            perFrame * 1e6, perFrame / rows.front().second, rows.front().first);
}

} // namespace

BENCHMARK(BM_ParsePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDefinitions)
    ->ArgName("frames")
    ->Arg(20)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(16000)
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nMedians of interleaved rounds:\n");
    perFrameTable();
    compareWithZlib();
    return 0;
}
