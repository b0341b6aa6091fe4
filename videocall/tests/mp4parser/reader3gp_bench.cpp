// Reading every sample of a long MPEG-4 + AAC file: the 3GP reader through its tables over the
// OS abstraction's file table, against libavformat's av_read_frame loop over the same file, in
// the same run. Before timing, both are read once with a hash of every sample, which must agree
// sample for sample; after the benchmarks, interleaved rounds of both give the reader's CPU over
// libavformat's beside the goal (0.67x). Each pass reports its read system calls (from
// /proc/self/io) as a counter; the seeks are counted with
//   strace -f -c -e trace=read,lseek build/bench/bench/videocall_reader3gp_bench
// The file (20 minutes, about 150 MB) is made with ffmpeg from lavfi test sources on the first run
// and kept in the temporary folder ($VIDEOCALL_BENCH_MP4 names another one).
#include "M4OSA_Memory.h"
#include "M4READER_3GP.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::string benchFile()
{
    if (const char* p = std::getenv("VIDEOCALL_BENCH_MP4"); p != nullptr && *p != '\0') {
        return p;
    }
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp")
        + "/videocall_reader3gp_bench.mp4";
}

// The file, made once: MPEG-4 visual at 50 pictures a second and AAC at 96 kHz for 20 minutes
// (172501 samples).
const std::string& mediaFile()
{
    static const std::string path = [] {
        const std::string p = benchFile();
        struct stat st { };
        if (stat(p.c_str(), &st) == 0 && st.st_size > 0) {
            return p;
        }
        const std::string part = p + ".part.mp4";
        // Noise keeps the encoder at its rate (about 150 MB in all).
        const std::string command
            = "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=50 -f lavfi "
              "-i sine=frequency=440:sample_rate=96000 -t 1200 -vf noise=alls=12:allf=t -c:v mpeg4 "
              "-b:v 860k -maxrate 900k -bufsize 900k -g 50 -c:a aac -b:a 128k -threads 4 '"
            + part + "' && mv '" + part + "' '" + p + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not make %s with ffmpeg (package ffmpeg)\n", p.c_str());
            std::exit(1);
        }
        return p;
    }();
    return path;
}

// Read system calls of this process so far.
uint64_t readCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") {
            return value;
        }
    }
    return 0;
}

uint64_t fnv(const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i++) {
        h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

// Per stream (video 0, audio 1), the hash of each sample in file order of that stream.
using Hashes = std::map<int, std::vector<uint64_t>>;

// Every sample of both streams through the 3GP reader, the earlier one first. Returns the bytes
// read; fills the hashes when asked.
uint64_t readWithReader(const std::string& path, Hashes* hashes)
{
    M4READER_MediaType type = 0;
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* d = nullptr;
    M4OSA_Context ctx = nullptr;
    if (M4READER_3GP_getInterfaces(&type, &g, &d) != 0 || g->m_pFctCreate(&ctx) != 0) {
        std::abort();
    }
    uint64_t total = 0;
    if (g->m_pFctSetOption(ctx, M4READER_kOptionID_FileReaderOps,
            const_cast<M4OSA_FileReaderOps*>(&M4OSA_kFileReaderOps))
            != 0
        || g->m_pFctOpen(ctx, const_cast<char*>(path.c_str())) != 0) {
        std::abort();
    }
    M4_StreamHandler* handlers[2] = {};
    M4_AccessUnit units[2] = {};
    bool live[2] = {false, false};
    for (int k = 0; k < 2; k++) {
        M4OSA_UInt32 family = 0;
        if (g->m_pFctGetNextStreamHandler(ctx, &family, &handlers[k]) != 0
            || g->m_pFctFillAuStruct(ctx, handlers[k], &units[k]) != 0) {
            std::abort();
        }
        live[k] = d->m_pFctGetNextAu(ctx, handlers[k], &units[k]) == 0;
    }
    while (live[0] || live[1]) {
        const int k = !live[1] || (live[0] && units[0].m_DTS <= units[1].m_DTS) ? 0 : 1;
        const M4_AccessUnit& au = units[k];
        total += au.m_size;
        if (hashes != nullptr) {
            (*hashes)[int(handlers[k]->m_streamId)].push_back(
                fnv(reinterpret_cast<const uint8_t*>(au.m_dataAddress), au.m_size));
        }
        live[k] = d->m_pFctGetNextAu(ctx, handlers[k], &units[k]) == 0;
    }
    if (g->m_pFctClose(ctx) != 0 || g->m_pFctDestroy(ctx) != 0) {
        std::abort();
    }
    M4OSA_free(g);
    M4OSA_free(d);
    return total;
}

// Every packet through libavformat's av_read_frame loop.
uint64_t readWithLibavformat(const std::string& path, Hashes* hashes)
{
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) != 0
        || avformat_find_stream_info(f, nullptr) < 0) {
        std::abort();
    }
    AVPacket* pkt = av_packet_alloc();
    uint64_t total = 0;
    while (av_read_frame(f, pkt) >= 0) {
        total += uint64_t(pkt->size);
        if (hashes != nullptr) {
            (*hashes)[pkt->stream_index].push_back(fnv(pkt->data, size_t(pkt->size)));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&f);
    return total;
}

// Both read the same bytes sample for sample, checked once before any timing.
void checkSameSamples()
{
    static const bool checked = [] {
        Hashes ours, theirs;
        readWithReader(mediaFile(), &ours);
        readWithLibavformat(mediaFile(), &theirs);
        size_t samples = 0;
        for (int k = 0; k < 2; k++) {
            if (ours[k] != theirs[k] || ours[k].empty()) {
                std::fprintf(stderr,
                    "stream %d: the reader's %zu samples differ from libavformat's %zu\n", k,
                    ours[k].size(), theirs[k].size());
                std::exit(1);
            }
            samples += ours[k].size();
        }
        std::fprintf(stderr, "%zu samples, the same bytes through both\n", samples);
        return true;
    }();
    (void)checked;
}

constexpr double kGoal = 0.67; // the reader's CPU over libavformat's, at most

// CPU seconds of each side's pass (mean over its iterations), for the ratio beside the goal.
double gReaderCpu = 0, gLibavCpu = 0;

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <uint64_t (*Read)(const std::string&, Hashes*)>
void pass(benchmark::State& state, double* cpu)
{
    checkSameSamples();
    const std::string& path = mediaFile();
    uint64_t bytes = 0, reads = 0;
    double spent = 0;
    for (auto _ : state) {
        const uint64_t before = readCalls();
        const double start = cpuNow();
        bytes = Read(path, nullptr);
        spent += cpuNow() - start;
        reads = readCalls() - before;
        benchmark::DoNotOptimize(bytes);
    }
    *cpu = spent / double(state.iterations());
    state.counters["read_calls"] = double(reads);
    state.counters["MB"] = double(bytes) / 1e6;
    if (gReaderCpu > 0 && gLibavCpu > 0) {
        state.counters["reader_vs_libav"] = gReaderCpu / gLibavCpu;
        state.counters["goal"] = kGoal;
    }
}

void BM_LibavformatReadFrame(benchmark::State& state)
{
    pass<readWithLibavformat>(state, &gLibavCpu);
}
void BM_Reader3gpGetNextAu(benchmark::State& state) { pass<readWithReader>(state, &gReaderCpu); }

BENCHMARK(BM_LibavformatReadFrame)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Reader3gpGetNextAu)->Unit(benchmark::kMillisecond)->Iterations(3);

// The goal's verdict: both sides in interleaved rounds, back to back on the same core, CPU time
// of a whole pass, medians of the rounds (what others run on a shared machine hits both alike).
constexpr int kRounds = 7;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <uint64_t (*Read)(const std::string&, Hashes*)> double timedPass(uint64_t* bytes)
{
    const double start = cpuNow();
    *bytes = Read(mediaFile(), nullptr);
    return cpuNow() - start;
}

void compareWithLibavformat()
{
    checkSameSamples();
    std::vector<double> ours, theirs;
    uint64_t ourBytes = 0, theirBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        theirs.push_back(timedPass<readWithLibavformat>(&theirBytes));
        ours.push_back(timedPass<readWithReader>(&ourBytes));
    }
    const double ratio = median(ours) / median(theirs);
    std::printf("\n3GP reader beside libavformat's av_read_frame loop, every sample of the file "
                "(%.1f MB, the same bytes through both), CPU of a pass, medians of %d interleaved "
                "rounds: reader %.1f ms, libavformat %.1f ms: %.2fx (goal <= %.2fx: %s)\n",
        double(ourBytes) / 1e6, kRounds, median(ours) * 1e3, median(theirs) * 1e3, ratio, kGoal,
        ratio <= kGoal && ourBytes == theirBytes ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compareWithLibavformat();
    return 0;
}
