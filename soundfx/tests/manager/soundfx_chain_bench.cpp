// Throughput of the whole effect chain through the host API, 44.1 kHz stereo in calls of 1024
// frames on one core. The "realtime" counter is seconds of audio processed per second: the
// multiple of real time. After the benchmarks, the surround and equaliser effect and sox
// running a comparable chain (seven-band equaliser, bass, treble, compand) take turns on the
// same 30 s of audio, and the medians of their CPU times give the ratio between them. sox's
// start-up (the same chain over one call's worth of audio, in the same rounds) is subtracted
// from its time, so the ratio compares the processing alone. Every other effect number (2 to
// 21) is held to its own multiple of real time.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signal_util.h"
#include "vexa_mgr_api.h"

extern char** environ;

namespace {

constexpr int kRate = 44100;
constexpr int kCall = 1024;

void BM_EffectChain(benchmark::State& state)
{
    const int32_t effect = static_cast<int32_t>(state.range(0));
    if (Vexa_Mgr_API_Init(1, 2, 2, kRate) != 1) {
        state.SkipWithError("the host API did not initialise");
        return;
    }
    const std::vector<int16_t> tone = sfxtest::sine(kCall, 2, 440, kRate, 12000);
    std::vector<int16_t> pcm(tone.size());
    for (auto _ : state) {
        pcm = tone;
        benchmark::DoNotOptimize(Vexa_Mgr_API_Processing(pcm.data(), kCall, effect, 1));
        benchmark::DoNotOptimize(pcm.data());
    }
    (void)Vexa_Mgr_API_DeInit(); // 1: it was initialised above
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(kCall) / kRate, benchmark::Counter::kIsIterationInvariantRate);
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

double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// 30 s of music-like stereo: two tones a channel and a little noise.
std::vector<int16_t> programme()
{
    const int frames = 30 * kRate / kCall * kCall;
    const auto a = sfxtest::sine(frames, 1, 220, kRate, 7000);
    const auto b = sfxtest::sine(frames, 1, 3100, kRate, 3000);
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    uint32_t noise = 1;
    for (int i = 0; i < frames; i++) {
        noise = noise * 1664525u + 1013904223u;
        const int n = static_cast<int>(noise >> 22) - 512;
        pcm[2 * static_cast<size_t>(i)] = static_cast<int16_t>(a[i] + b[i] + n);
        pcm[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(a[i] - b[i] - n);
    }
    return pcm;
}

// CPU seconds one effect takes over the programme, in calls of 1024 frames; negative when the
// host API does not initialise.
double run_effect(int effect, const std::vector<int16_t>& in)
{
    std::vector<int16_t> pcm = in;
    if (Vexa_Mgr_API_Init(1, 2, 2, kRate) != 1)
        return -1;
    const double start = thread_seconds();
    for (size_t at = 0; at + kCall * 2 <= pcm.size(); at += kCall * 2)
        benchmark::DoNotOptimize(Vexa_Mgr_API_Processing(pcm.data() + at, kCall, effect, 1));
    const double used = thread_seconds() - start;
    (void)Vexa_Mgr_API_DeInit(); // 1: it was initialised above
    benchmark::DoNotOptimize(pcm.data());
    return used;
}

// CPU seconds (user and system) sox takes for the comparable chain, or a negative value.
double run_sox(const std::string& sox, const std::string& input)
{
    std::vector<std::string> args = {sox, "-q", "-t", "raw", "-r", "44100", "-e", "signed", "-b",
        "16", "-c", "2", input, "-t", "raw", "/dev/null", "equalizer", "60", "1q", "3", "equalizer",
        "150", "1q", "2", "equalizer", "400", "1q", "1", "equalizer", "1000", "1q", "0",
        "equalizer", "2400", "1q", "1", "equalizer", "6000", "1q", "2", "equalizer", "15000", "1q",
        "3", "bass", "3", "treble", "2", "compand", "0.01,0.2", "-60,-60,-30,-20,0,-10", "0", "-5"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, sox.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string find_sox()
{
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/sox";
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

void compare_with_peer()
{
    const auto pcm = programme();
    const double audio = static_cast<double>(pcm.size() / 2) / kRate;
    const std::string sox = find_sox();
    std::string input;
    if (sox.empty()) {
        std::printf("sox: not installed (Debian package sox); no peer ratio\n");
    } else {
        char dir[] = "/tmp/soundfx_bench.XXXXXX";
        if (mkdtemp(dir) != nullptr) {
            input = std::string(dir) + "/programme.raw";
            FILE* f = std::fopen(input.c_str(), "wb");
            if (f != nullptr) {
                // Raw 16-bit little-endian, as the host's samples are.
                for (int16_t s : pcm) {
                    const auto u = static_cast<uint16_t>(s);
                    std::fputc(u & 0xff, f);
                    std::fputc(u >> 8, f);
                }
                std::fclose(f);
            }
        }
    }
    std::vector<int> effects;
    for (int e = 1; e < 22; e++)
        effects.push_back(e);
    std::vector<std::vector<double>> ours(effects.size());
    std::vector<double> peer, startup;
    // sox's start-up: the same chain over one call of 1024 frames.
    std::string shortInput;
    if (!input.empty()) {
        shortInput = input.substr(0, input.rfind('/')) + "/start.raw";
        FILE* f = std::fopen(shortInput.c_str(), "wb");
        if (f != nullptr) {
            for (int i = 0; i < kCall * 2 * 2; i++)
                std::fputc(0, f);
            std::fclose(f);
        }
    }
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; round++) {
        for (size_t e = 0; e < effects.size(); e++)
            ours[e].push_back(run_effect(effects[e], pcm));
        if (!input.empty()) {
            const double t = run_sox(sox, input);
            if (t > 0)
                peer.push_back(t);
            const double t0 = run_sox(sox, shortInput);
            if (t0 >= 0)
                startup.push_back(t0);
        }
    }
    std::printf(
        "\nMedians of %d interleaved rounds over %.0f s of 44.1 kHz stereo:\n", kRounds, audio);
    constexpr double kEffectGoal = 1000, kEffect1Goal = 3;
    double effect1 = 0;
    for (size_t e = 0; e < effects.size(); e++) {
        const double realtime = audio / median(ours[e]);
        if (effects[e] == 1)
            effect1 = realtime;
        std::printf("  effect %2d: %7.0fx real time%s\n", effects[e], realtime,
            effects[e] == 1
                ? ""
                : (realtime >= kEffectGoal ? " (goal 1000x: met)" : " (goal 1000x: NOT met)"));
    }
    if (!peer.empty() && !startup.empty()) {
        const double start = median(startup);
        const double sox_realtime = audio / (median(peer) - start);
        std::printf("  sox chain: %7.0fx real time (start-up of %.1f ms subtracted)\n",
            sox_realtime, start * 1e3);
        std::printf("  effect 1 / sox = %.2f (goal %.2f: %s)\n", effect1 / sox_realtime,
            kEffect1Goal, effect1 / sox_realtime >= kEffect1Goal ? "met" : "NOT met");
    }
    if (!input.empty()) {
        unlink(shortInput.c_str());
        unlink(input.c_str());
        rmdir(input.substr(0, input.rfind('/')).c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    compare_with_peer();
    return 0;
}
