// Parse throughput of generated content files (MB/s of the content bytes the parser reads,
// bitmap pixel data it skips not counted) with the peak of host memory the player's heap took
// while parsing:
// - a large file of 2000 frames whose bytes are mostly bitmaps (the parser skips their pixel
//   data), plain and compressed; the compressed form also runs zlib alone on the same body,
//   and the ratio of the two shows what parsing adds to inflating;
// - files of 20 to 16,000 frames of definitions only (a shape, a text and a sprite each), where
//   the dictionary is the hot path: the time per frame of an open and close together has to
//   stay flat as the number of definitions grows, each size measured in fresh processes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContentFlash.h"
#include "swf_writer.h"
#include "test_host.h"
#include "zjx/base/fd.h"

namespace {

// About 4.5 MB of tags: per frame a shape, a text, a 2 KB bitmap, a sprite and its placement
// (8000 definitions, within the 16-bit id range of one content).
constexpr int kFrames = 2000;

// A lossless bitmap body whose pixel data are 2 KB of noise (the parser never inflates them).
constexpr size_t kBitmapPayload = 2048;
swfw::Bytes noiseBitmap(uint16_t id, uint32_t seed)
{
    swfw::ByteWriter w;
    w.u16(id).u8(5).u16(32).u16(16);
    for (size_t i = 0; i < kBitmapPayload; ++i) {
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

// Bytes the parser reads of the bitmap file: all of it but the pixel data it skips.
size_t parsedBytesOfBitmapMovie(const swfw::Bytes& plain)
{
    return plain.size() - size_t{kFrames} * kBitmapPayload;
}

void BM_ParsePlain(benchmark::State& state)
{
    const auto bytes = movie(swfw::Form::Plain, kFrames, true);
    parse(state, bytes, parsedBytesOfBitmapMovie(bytes));
}

void BM_ParseCompressed(benchmark::State& state)
{
    // Throughput counts the content as parsed: the inflated size without the skipped pixels.
    parse(state, movie(swfw::Form::Compressed, kFrames, true),
        parsedBytesOfBitmapMovie(movie(swfw::Form::Plain, kFrames, true)));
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

// One open and close of a definitions-only file in a fresh process: the child runs
// `--open-close=FRAMES` (or `--first-open-close=FRAMES`), opening and closing the file as many
// times as 16,000 frames make, and prints the CPU time per frame.
// - `--open-close`: the file is opened and closed once, untimed, before the timed runs, so
//   every size is timed on memory the process has touched before. Without it the sizes are not
//   measured alike: a 200-frame file is opened 80 times and touches its pages new only in the
//   first, while a 16,000-frame file is opened once and pays the kernel for every page the
//   heap takes (about 7 MB). The fastest of three timed runs is kept.
// - `--first-open-close`: a first open of a small file only (symbol binding, the player's first
//   use of its own buffer), so the timed run includes the first touch of the file's memory.
constexpr const char* kOpenCloseArg = "--open-close=";
constexpr const char* kFirstOpenCloseArg = "--first-open-close=";
constexpr int kOpenCloseFrames = 16000;

int openCloseChild(int frames, bool warm)
{
    const auto bytes = movie(swfw::Form::Plain, frames, false);
    TestHost host;
    HNPlayer* player = vzCore_newIncrementalMemalloc(256u * 1024, 256u << 20, &host, host.table());
    if (player == nullptr)
        return 1;
    const auto warmUp = movie(swfw::Form::Plain, warm ? frames : 20, false);
    if (!parseOnce(player, warmUp))
        return 1;
    const int reps = std::max(1, kOpenCloseFrames / frames);
    double best = -1;
    for (int run = 0; run < (warm ? 3 : 1); ++run) {
        const double start = cpuSeconds();
        for (int r = 0; r < reps; ++r)
            if (!parseOnce(player, bytes))
                return 1;
        const double used = cpuSeconds() - start;
        if (best < 0 || used < best)
            best = used;
    }
    hn_player_delete(player);
    std::printf("%.9g\n", best / reps / frames);
    return 0;
}

// Runs this program as an open-and-close child; its time per frame, or a negative value.
double openCloseInFreshProcess(int frames, bool warm)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    zjx::unique_fd readEnd(fds[0]);
    zjx::unique_fd writeEnd(fds[1]);
    const std::string arg = (warm ? kOpenCloseArg : kFirstOpenCloseArg) + std::to_string(frames);
    char* argv[] = {const_cast<char*>("content_bench"), const_cast<char*>(arg.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    std::string out;
    char buffer[64];
    for (ssize_t n; rc == 0 && (n = read(readEnd.get(), buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    readEnd.reset();
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0)
        return -1;
    return std::strtod(out.c_str(), nullptr);
}

// Open and close time per frame of the definitions-only files, each size in fresh processes,
// in interleaved rounds: timed on memory the process has touched before (the goal: the
// dictionary's cost per definition stays flat), then with the first touch of the file's memory
// included (the kernel's page faults, listed for what a first open costs).
void perFrameTable()
{
    constexpr double kGoal = 1.5;
    const std::vector<int> sizes = {20, 200, 2000, 8000, 16000};
    for (const bool warm : {true, false}) {
        std::vector<std::vector<double>> times(sizes.size());
        for (int round = 0; round < 7; ++round)
            for (size_t i = 0; i < sizes.size(); ++i) {
                const double t = openCloseInFreshProcess(sizes[i], warm);
                if (t < 0) {
                    std::printf("  open and close of %d frames failed in its process\n", sizes[i]);
                    return;
                }
                times[i].push_back(t);
            }
        std::vector<double> medians;
        for (auto& t : times) {
            std::sort(t.begin(), t.end());
            medians.push_back(t[t.size() / 2]);
        }
        // The 20-frame file spends most of its time on what every open costs (the script
        // machine's globals), so it is the slowest per frame and no bound against it can fail:
        // the sizes are listed beside it, and the goal is the spread among the larger files.
        std::printf("  definitions only, open and close together per frame, a fresh process per "
                    "size, %s:\n",
            warm ? "after one untimed open and close of the same file"
                 : "the first open of the file (its memory new to the process)");
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::printf("    %5d frames: %6.2f us a frame, %.2fx the %d-frame file\n", sizes[i],
                medians[i] * 1e6, medians[i] / medians.front(), sizes.front());
        }
        const auto [fastest, slowest] = std::minmax_element(medians.begin() + 1, medians.end());
        if (warm)
            std::printf(
                "    from %d to %d frames the slowest is %.2fx the fastest (goal <= %.1fx: %s)\n",
                sizes[1], sizes.back(), *slowest / *fastest, kGoal,
                *slowest / *fastest <= kGoal ? "met" : "NOT met");
        else
            std::printf("    from %d to %d frames the slowest is %.2fx the fastest (the kernel's "
                        "first touch of each page included; no goal)\n",
                sizes[1], sizes.back(), *slowest / *fastest);
    }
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
    if (argc == 2 && std::strncmp(argv[1], kOpenCloseArg, std::strlen(kOpenCloseArg)) == 0)
        return openCloseChild(std::atoi(argv[1] + std::strlen(kOpenCloseArg)), true);
    if (argc == 2
        && std::strncmp(argv[1], kFirstOpenCloseArg, std::strlen(kFirstOpenCloseArg)) == 0)
        return openCloseChild(std::atoi(argv[1] + std::strlen(kFirstOpenCloseArg)), false);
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
