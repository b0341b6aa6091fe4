// The media player's whole pipeline beside ffmpeg decoding the same file: a 60 s AAC (in MP4)
// and a 60 s MP3 file prepared and played to an audio sink that keeps the PCM in memory, on the
// real OMX core (our demuxer and decoder over FFmpeg, the engine's audio render), against
// `ffmpeg -threads 1 -i FILE -f null -`, which decodes the same stream and converts it to the
// same 16-bit PCM. CPU time of every thread (the player's process; ffmpeg's child), medians of
// interleaved rounds; the PCM that reached the sink is checked against ffmpeg's s16le output,
// sample for sample after the priming offset ffmpeg's tool drops.
#include "private_system.h"
#include "tarsel_player.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace android;

namespace {

const double kPipelineGoal = 1.3; // the player's CPU over ffmpeg's, at most
const double kPrepareGoalMs = 20; // CPU of prepare, at most

std::string g_dir; // scratch folder of the files and the OMX registry

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool run(const std::string& cmd)
{
    if (system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        return false;
    }
    return true;
}

double process_cpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Where the sink keeps the PCM: one buffer for every playback, reserved and touched once (a
// minute of stereo at 48 kHz and more), so the sink's own cost is one copy, not page faults.
std::string& pcm_store()
{
    static std::string* store = [] {
        auto* s = new std::string(16u << 20, '\0');
        s->clear();
        return s;
    }();
    return *store;
}

// An audio sink that keeps what it is given in the store.
class MemorySink : public MediaPlayerBase::AudioSink {
public:
    MemorySink() { pcm_store().clear(); }
    bool ready() const override { return opened; }
    int open(uint32_t, int, int, int, AudioCallback, void*) override
    {
        opened = true;
        return 0;
    }
    void start() override { }
    ssize_t write(const void* buffer, size_t size) override
    {
        pcm_store().append(static_cast<const char*>(buffer), size);
        return static_cast<ssize_t>(size);
    }
    void stop() override { }
    void flush() override { }
    void pause() override { }
    void close() override { opened = false; }

    bool opened = false;
};

struct Events {
    std::mutex m;
    std::condition_variable c;
    std::vector<int> seen;
    static void notify(void* cookie, int msg, int, int)
    {
        auto* self = static_cast<Events*>(cookie);
        std::lock_guard<std::mutex> lock(self->m);
        self->seen.push_back(msg);
        self->c.notify_all();
    }
    bool wait(int a, int b)
    {
        std::unique_lock<std::mutex> lock(m);
        return c.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::find(seen.begin(), seen.end(), a) != seen.end()
                || std::find(seen.begin(), seen.end(), b) != seen.end();
        });
    }
    bool has(int msg)
    {
        std::lock_guard<std::mutex> lock(m);
        return std::find(seen.begin(), seen.end(), msg) != seen.end();
    }
};

struct Play {
    bool ok = false;
    long switches = 0;      // context switches of the process's threads
    long faults = 0;        // minor page faults
    double prepare_cpu = 0; // seconds, construction to prepared
    double total_cpu = 0;   // seconds, construction to reset (the PCM is in the store)
};

// Constructs a player, prepares the file, plays it to the end, stops and resets it.
Play play(const std::string& file)
{
    Play out;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double start = process_cpu();
    Events events;
    sp<MemorySink> sink = new MemorySink();
    {
        sp<TarselPlayer> player = new TarselPlayer();
        if (player->initCheck() != 0) {
            return out;
        }
        player->setNotifyCallback(&events, &Events::notify);
        player->setAudioSink(sink);
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)) != 0) {
            return out;
        }
        close(fd);
        // Prepared as the framework prepares: asynchronously, until the engine says so (the
        // player's construction and its source count in).
        if (player->prepareAsync() != 0 || !events.wait(MEDIA_PREPARED, MEDIA_ERROR)
            || events.has(MEDIA_ERROR)) {
            return out;
        }
        out.prepare_cpu = process_cpu() - start;
        if (player->start() != 0 || !events.wait(MEDIA_PLAYBACK_COMPLETE, MEDIA_ERROR)
            || events.has(MEDIA_ERROR)) {
            return out;
        }
        out.ok = player->stop() == 0 && player->reset() == 0;
    }
    out.total_cpu = process_cpu() - start;
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    out.switches = after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw;
    out.faults = after.ru_minflt - before.ru_minflt;
    return out;
}

// CPU time of one command (user and system, the command and what it waits for).
double child_cpu(const std::string& cmd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        return -1;
    }
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec)
        + static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

struct Case {
    const char* name;
    const char* encode; // ffmpeg's options making the file from a lavfi source
};

// Music-like content (two tones and a little noise) so the encoders spend real bits.
const char* const kSource = "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*660*t)"
                            "*sin(2*PI*0.5*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*550*t)"
                            "+0.05*(random(1)-0.5):s=44100:d=60\"";
const Case kCases[] = {
    {"aac60.m4a", "-c:a aac -b:a 128k"},
    {"mp360.mp3", "-c:a libmp3lame -b:a 128k"},
};

std::string path_of(const Case& c) { return g_dir + "/" + c.name; }

std::string peer_command(const std::string& file)
{
    return "ffmpeg -nostdin -loglevel error -threads 1 -i " + file + " -f null -";
}

// ffmpeg's CPU for decoding the file: the whole command less the same command on a tenth of a
// second of the same coding (the tool's start, which loads every library it links, and end).
double peer_cpu(const Case& c)
{
    const double whole = child_cpu(peer_command(path_of(c)));
    const double start = child_cpu(peer_command(path_of(c) + ".short"));
    return whole < 0 || start < 0 ? -1 : std::max(whole - start, 1e-6);
}

// Where the played PCM holds ffmpeg's, sample for sample: the offset (in bytes, either side)
// at which the shorter of the two is wholly inside the other, or a note of the mismatch.
std::string compare_pcm(const std::string& played, const std::string& reference)
{
    if (played.empty() || reference.empty()) {
        return "EMPTY";
    }
    const size_t probe = std::min<size_t>(4096, std::min(played.size(), reference.size()) / 2);
    for (size_t shift = 0; shift < 16384 * 4; shift += 2) {
        for (int side = 0; side < 2; ++side) {
            const std::string& a = side == 0 ? played : reference;
            const std::string& b = side == 0 ? reference : played;
            if (shift + probe > a.size() || std::memcmp(a.data() + shift, b.data(), probe) != 0) {
                continue;
            }
            const size_t n = std::min(a.size() - shift, b.size());
            const bool same = std::memcmp(a.data() + shift, b.data(), n) == 0;
            char note[160];
            std::snprintf(note, sizeof note, "%s ffmpeg's after %zu samples %s (%zu of %zu bytes)",
                same ? "bit-identical to" : "DIFFERS from", shift / 2,
                side == 0 ? "of the player's" : "of ffmpeg's", n, reference.size());
            return note;
        }
    }
    return "DIFFERS from ffmpeg's (no common offset)";
}

bool make_files()
{
    char tmpl[] = "/tmp/player-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return false;
    }
    g_dir = tmpl;
    for (const Case& c : kCases) {
        const std::string source = kSource;
        const std::string format = std::strchr(c.name, '.');
        if (!run("ffmpeg -nostdin -loglevel error -y " + source + " -ac 2 " + c.encode + " "
                + path_of(c))
            || !run("ffmpeg -nostdin -loglevel error -y " + source + " -ac 2 -t 0.1 " + c.encode
                + " -f " + (format == ".mp3" ? "mp3" : "mp4") + " " + path_of(c) + ".short")) {
            return false;
        }
    }
    return true;
}

// Bellagio's registry of its components and ours, and the shipped configuration files in the
// private /system/etc, as on the phone.
bool set_up_core()
{
    const std::string registry = g_dir + "/bellagio-registry";
    if (!run("OMX_BELLAGIO_REGISTRY=" + registry
            + " omxregister-bellagio /usr/lib/x86_64-linux-gnu/libomxil-bellagio0:" ZJX_BUILD_DIR
              "/out/omx > /dev/null 2>&1")) {
        std::fprintf(stderr, "needs omxregister-bellagio (Debian package libomxil-bellagio-bin)\n");
        return false;
    }
    setenv("OMX_BELLAGIO_REGISTRY", registry.c_str(), 1);
    for (const char* name :
        {"tarsel_omxcore.cfg", "tarselgraph_component.cfg", "tarselgraph_connect_pcmonly.cfg",
            "tarselgraph_connect_audioonly.cfg", "tarselgraph_connect_videoonly.cfg",
            "tarselgraph_connect_audiovideo.cfg", "tarselgraph_connect_pcmvideo.cfg"}) {
        if (!write_private_file("/system/etc/" + std::string(name),
                read_file(std::string(ZJX_SOURCE_DIR "/player/config/") + name))) {
            return false;
        }
    }
    return true;
}

void BM_PlayToSink(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    double prepare = 0;
    for (auto _ : state) {
        Play p = play(path_of(c));
        if (!p.ok) {
            state.SkipWithError("playback failed");
            return;
        }
        prepare += p.prepare_cpu;
    }
    state.counters["prepare_cpu_ms"] = prepare * 1e3 / static_cast<double>(state.iterations());
}
// ffmpeg's CPU (its child processes') as the iteration time.
void BM_FfmpegDecode(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    for (auto _ : state) {
        const double cpu = peer_cpu(c);
        if (cpu < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(cpu);
    }
}
BENCHMARK(BM_PlayToSink)
    ->DenseRange(0, 1)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegDecode)
    ->DenseRange(0, 1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare_with_peer()
{
    std::printf("\nThe player's CPU over ffmpeg's decoding the same file (-threads 1 -f null), "
                "medians of 7 interleaved rounds:\n");
    for (const Case& c : kCases) {
        const std::string reference = g_dir + "/" + c.name + ".pcm";
        if (!run("ffmpeg -nostdin -loglevel error -y -i " + path_of(c)
                + " -f s16le -acodec pcm_s16le " + reference)) {
            continue;
        }
        std::vector<double> ours;
        std::vector<double> peer;
        std::vector<double> prepare;
        long switches = 0;
        long faults = 0;
        bool ok = true;
        for (int round = 0; round < 7 && ok; ++round) {
            Play p = play(path_of(c));
            const double theirs = peer_cpu(c);
            ok = p.ok && theirs > 0;
            ours.push_back(p.total_cpu);
            prepare.push_back(p.prepare_cpu);
            peer.push_back(theirs);
            switches = p.switches;
            faults = p.faults;
        }
        if (!ok) {
            std::printf("  %s: playback or ffmpeg FAILED\n", c.name);
            continue;
        }
        const double ratio = median(ours) / median(peer);
        const double prep = median(prepare) * 1e3;
        std::printf("  %s: player %.1f ms, ffmpeg %.1f ms: %.2fx (goal <= %.1fx: %s); prepare "
                    "%.1f ms (goal < %.0f ms: %s); %ld context switches, %ld page faults; PCM "
                    "%s\n",
            c.name, median(ours) * 1e3, median(peer) * 1e3, ratio, kPipelineGoal,
            ratio <= kPipelineGoal ? "met" : "NOT met", prep, kPrepareGoalMs,
            prep < kPrepareGoalMs ? "met" : "NOT met", switches, faults,
            compare_pcm(pcm_store(), read_file(reference)).c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The private root first, while the process has one thread.
    const std::string error = enter_private_system();
    if (!error.empty()) {
        std::fprintf(stderr, "private mount namespace: %s\n", error.c_str());
        return 1;
    }
    if (!make_files() || !set_up_core()) {
        std::fprintf(stderr, "needs ffmpeg (Debian package ffmpeg) and the OMX core\n");
        return 1;
    }
    // The process's first playback loads the OMX components and FFmpeg's libraries.
    const Play first = play(path_of(kCases[0]));
    std::printf("First playback in the process (%s): prepare %.1f ms, in all %.1f ms of CPU%s\n",
        kCases[0].name, first.prepare_cpu * 1e3, first.total_cpu * 1e3,
        first.ok ? "" : " (FAILED)");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare_with_peer();
    run("rm -rf " + g_dir);
    return 0;
}
