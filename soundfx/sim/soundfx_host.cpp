// A stand-in for the audio framework: loads libaudioeffectvexa by path, initialises it for a
// 44.1 kHz stereo speaker stream and plays test tones through a few effect numbers, printing
// the level that comes out. Exit status 0 only when every call succeeded and every mode
// produced sound.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using InitFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t);
using ProcessFn = int32_t (*)(int16_t*, int32_t, int32_t, int32_t);
using DeInitFn = int32_t (*)();

constexpr int kRate = 44100;
constexpr int kFrames = 3 * kRate / 2; // 1.5 s per tone and mode
constexpr int kSettle = kRate / 2;     // fades and filters settle before measuring
constexpr int kCall = 1000;            // frames per call, as a host might hand them

struct Mode {
    int effect;
    const char* name;
};

double level_db(const std::vector<int16_t>& pcm, int channel)
{
    double sum = 0;
    int n = 0;
    for (size_t i = kSettle * 2 + channel; i < pcm.size(); i += 2, n++)
        sum += double(pcm[i]) * pcm[i];
    const double rms = std::sqrt(sum / n);
    return rms > 0 ? 20 * std::log10(rms / 32768.0) : -200.0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s path/to/libaudioeffectvexa.so\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    auto init = reinterpret_cast<InitFn>(dlsym(lib, "Vexa_Mgr_API_Init"));
    auto process = reinterpret_cast<ProcessFn>(dlsym(lib, "Vexa_Mgr_API_Processing"));
    auto deinit = reinterpret_cast<DeInitFn>(dlsym(lib, "Vexa_Mgr_API_DeInit"));
    if (!init || !process || !deinit) {
        fprintf(stderr, "the library lacks the host API\n");
        return 1;
    }
    const Mode modes[] = {{0, "bypass"}, {1, "surround and equaliser"}, {3, "bass booster"},
        {19, "treble booster"}, {16, "acoustic compensation"}, {20, "bass enhancement"},
        {5, "high-band expansion"}, {13, "headphone live"}};
    const int tones[] = {100, 1000, 8000};
    int failures = 0;
    printf("stream: 44100 Hz stereo, speaker, music, %d-frame calls; sine at -12 dBFS peak\n"
           "(-15.1 dBFS RMS); RMS level out per tone after 0.5 s:\n",
        kCall);
    for (const Mode& m : modes) {
        printf("effect %2d %-22s", m.effect, m.name);
        for (int tone : tones) {
            if (init(1, 2, 2, kRate) != 1) { // content 2 rebuilds the engine every time
                fprintf(stderr, "initialisation refused\n");
                return 1;
            }
            std::vector<int16_t> pcm(kFrames * 2);
            for (int i = 0; i < kFrames; i++) {
                const int16_t s
                    = int16_t(std::lround(8192 * std::sin(2 * M_PI * tone * i / kRate)));
                pcm[2 * i] = pcm[2 * i + 1] = s;
            }
            for (int done = 0; done < kFrames; done += kCall) {
                const int n = kFrames - done < kCall ? kFrames - done : kCall;
                if (process(&pcm[done * 2], n, m.effect, 1) != 1)
                    failures++;
            }
            const double db = level_db(pcm, 0);
            if (db < -60)
                failures++;
            printf("  %5d Hz %+6.1f dBFS", tone, db);
        }
        printf("\n");
    }
    if (deinit() != 1)
        failures++;
    dlclose(lib);
    if (failures)
        fprintf(stderr, "%d failures\n", failures);
    return failures ? 1 : 0;
}
