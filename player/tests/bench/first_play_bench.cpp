// A process's first playback, whole: each round runs a fresh process of this program that
// loads the media player, prepares one short file, plays it to an audio sink that keeps the
// PCM and exits; its CPU (every thread, from exec to exit, the loader included) is set beside
// that of `ffmpeg -threads 1 -i FILE -f null -` run as a process of its own, start-up included,
// and beside the goal (1.5 times ffmpeg's). The child also reports the CPU of its prepare and
// the shared objects it has mapped, and the PCM it played is checked against ffmpeg's s16le
// decoding of the same file, sample for sample after the priming offset ffmpeg's tool drops.
#include "private_system.h"
#include "tarsel_player.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace android;

namespace {

const double kGoal = 1.5; // the first playback's process CPU over ffmpeg's process, at most

std::string g_dir;  // scratch folder of the files and the OMX registry
std::string g_self; // this program, run again per playback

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

// ---- the child: one playback in a fresh process ----

std::string g_pcm;

class MemorySink : public MediaPlayerBase::AudioSink {
public:
    bool ready() const override { return opened; }
    int open(uint32_t, int, int, int, AudioCallback, void*) override
    {
        opened = true;
        return 0;
    }
    void start() override { }
    ssize_t write(const void* buffer, size_t size) override
    {
        g_pcm.append(static_cast<const char*>(buffer), size);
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
        return c.wait_for(lock, std::chrono::seconds(30), [&] {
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

// Shared objects mapped into this process (distinct paths in /proc/self/maps).
size_t mapped_objects()
{
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> seen;
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) {
            seen.insert(line.substr(slash));
        }
    }
    return seen.size();
}

// Plays file, writes the PCM to pcm_out, prints "prepare_ms objects_before objects_after".
int child_play(const char* file, const char* pcm_out)
{
    g_pcm.reserve(16u << 20); // a minute of stereo and more: the sink copies once, never moves
    const size_t objects_before = mapped_objects();
    const double start = process_cpu();
    Events events;
    sp<MemorySink> sink = new MemorySink();
    double prepared = 0;
    size_t objects_after = 0;
    {
        sp<TarselPlayer> player = new TarselPlayer();
        if (player->initCheck() != 0) {
            return 1;
        }
        player->setNotifyCallback(&events, &Events::notify);
        player->setAudioSink(sink);
        const int fd = open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)) != 0) {
            return 1;
        }
        close(fd);
        if (player->prepareAsync() != 0 || !events.wait(MEDIA_PREPARED, MEDIA_ERROR)
            || events.has(MEDIA_ERROR)) {
            return 1;
        }
        prepared = process_cpu() - start;
        objects_after = mapped_objects();
        if (player->start() != 0 || !events.wait(MEDIA_PLAYBACK_COMPLETE, MEDIA_ERROR)
            || events.has(MEDIA_ERROR)) {
            return 1;
        }
        if (player->stop() != 0 || player->reset() != 0) {
            return 1;
        }
    }
    std::ofstream(pcm_out, std::ios::binary) << g_pcm;
    std::printf("%.3f %zu %zu\n", prepared * 1e3, objects_before, objects_after);
    return 0;
}

// ---- the parent ----

struct Child {
    double cpu = -1; // seconds, user and system, exec to exit
    std::string out; // what it printed
};

// Runs argv as a process of its own: its CPU and its standard output.
Child run_child(const std::vector<std::string>& args)
{
    Child c;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return c;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        c.out.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    rusage use{};
    if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0) {
        return c;
    }
    c.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec)
        + static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
    return c;
}

struct Case {
    const char* name;
    const char* encode; // ffmpeg's options making the file from a lavfi source
    int seconds;
};

// Music-like content (two tones and a little noise): two seconds, where loading is the cost,
// and a minute, where decoding is.
const char* const kSource = "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*660*t)"
                            "*sin(2*PI*0.5*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*550*t)"
                            "+0.05*(random(1)-0.5):s=44100:d=";
const Case kCases[] = {
    {"aac2.m4a", "-c:a aac -b:a 128k", 2},
    {"mp32.mp3", "-c:a libmp3lame -b:a 128k", 2},
    {"pcm2.wav", "-c:a pcm_s16le", 2},
    {"aac60.m4a", "-c:a aac -b:a 128k", 60},
};

std::string path_of(const Case& c) { return g_dir + "/" + c.name; }

Child play_in_child(const Case& c)
{
    return run_child({g_self, "--play", path_of(c), path_of(c) + ".played"});
}

Child ffmpeg_process(const Case& c)
{
    return run_child({"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-i", path_of(c),
        "-f", "null", "-"});
}

// Where the played PCM holds ffmpeg's, sample for sample (see the pipeline benchmark).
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
            std::snprintf(note, sizeof note, "%s ffmpeg's after %zu samples (%zu of %zu bytes)",
                same ? "bit-identical to" : "DIFFERS from", shift / 2, n, reference.size());
            return note;
        }
    }
    return "DIFFERS from ffmpeg's (no common offset)";
}

bool make_files()
{
    char tmpl[] = "/tmp/player-first-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return false;
    }
    g_dir = tmpl;
    for (const Case& c : kCases) {
        if (!run("ffmpeg -nostdin -loglevel error -y " + std::string(kSource)
                + std::to_string(c.seconds) + "\" -ac 2 " + c.encode + " " + path_of(c))
            || !run("ffmpeg -nostdin -loglevel error -y -i " + path_of(c)
                + " -f s16le -acodec pcm_s16le " + path_of(c) + ".pcm")) {
            return false;
        }
    }
    return true;
}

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

// The child's process CPU as the iteration time.
void BM_FirstPlaybackProcess(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    for (auto _ : state) {
        const Child child = play_in_child(c);
        if (child.cpu < 0) {
            state.SkipWithError("playback failed");
            return;
        }
        state.SetIterationTime(child.cpu);
    }
}
void BM_FfmpegProcess(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    for (auto _ : state) {
        const Child child = ffmpeg_process(c);
        if (child.cpu < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(child.cpu);
    }
}
BENCHMARK(BM_FirstPlaybackProcess)
    ->DenseRange(0, 3)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegProcess)
    ->DenseRange(0, 3)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void compare_with_peer()
{
    std::printf("\nA fresh process's first playback beside ffmpeg's process (-threads 1 -f null), "
                "start-up included, medians of 9 interleaved rounds:\n");
    for (const Case& c : kCases) {
        std::vector<double> ours;
        std::vector<double> peer;
        std::vector<double> prepare;
        std::string objects;
        bool ok = true;
        for (int round = 0; round < 9 && ok; ++round) {
            const Child p = play_in_child(c);
            const Child f = ffmpeg_process(c);
            double prep = 0;
            unsigned before = 0;
            unsigned after = 0;
            ok = p.cpu > 0 && f.cpu > 0
                && std::sscanf(p.out.c_str(), "%lf %u %u", &prep, &before, &after) == 3;
            ours.push_back(p.cpu);
            peer.push_back(f.cpu);
            prepare.push_back(prep);
            objects = std::to_string(before) + " shared objects at start, " + std::to_string(after)
                + " once prepared";
        }
        if (!ok) {
            std::printf("  %s: playback or ffmpeg FAILED\n", c.name);
            continue;
        }
        const double ratio = median(ours) / median(peer);
        std::printf("  %s: player process %.1f ms (prepare %.1f ms), ffmpeg process %.1f ms: "
                    "%.2fx (goal <= %.1fx: %s); %s; PCM %s\n",
            c.name, median(ours) * 1e3, median(prepare), median(peer) * 1e3, ratio, kGoal,
            ratio <= kGoal ? "met" : "NOT met", objects.c_str(),
            compare_pcm(read_file(path_of(c) + ".played"), read_file(path_of(c) + ".pcm")).c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--play") == 0) {
        return child_play(argv[2], argv[3]); // in the parent's private root and registry
    }
    g_self = "/proc/self/exe";
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        g_self = self;
    }
    // The private root first, while the process has one thread; the children inherit it.
    const std::string error = enter_private_system();
    if (!error.empty()) {
        std::fprintf(stderr, "private mount namespace: %s\n", error.c_str());
        return 1;
    }
    if (!make_files() || !set_up_core()) {
        std::fprintf(stderr, "needs ffmpeg (Debian package ffmpeg) and the OMX core\n");
        return 1;
    }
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
