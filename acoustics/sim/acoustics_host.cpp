// A simulated audio HAL host: loads the acoustics module from a path the way the HAL loads it
// (dlopen, the "HMI" record, open "acoustics"), hands it the ALSA null capture PCM, starts the
// engine's thread, plays and captures a few blocks through the device and says what happened.
#include "audio_engine.h"
#include "null_pcm.h"

#include <hardware/alsa_acoustics.h>
#include <hardware/hardware.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

using android::acoustic_device_t;
using android::alsa_handle_t;
using android::AudioEngine;

namespace {

int fail(const char* what)
{
    fprintf(stderr, "acoustics_host: %s\n", what);
    return 1;
}

size_t countNonZero(const std::vector<uint8_t>& bytes)
{
    size_t n = 0;
    for (uint8_t b : bytes)
        n += b != 0;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODULE.so\n", argv[0]);
        return 2;
    }
    void* dso = dlopen(argv[1], RTLD_NOW);
    if (dso == nullptr)
        return fail(dlerror());
    auto* hmi = static_cast<hw_module_t*>(dlsym(dso, HAL_MODULE_INFO_SYM_AS_STR));
    if (hmi == nullptr || hmi->tag != HARDWARE_MODULE_TAG)
        return fail("no module record");
    hmi->dso = dso;
    printf("module \"%s\" id \"%s\" version %u.%u by %s\n", hmi->name, hmi->id, hmi->version_major,
        hmi->version_minor, hmi->author);

    hw_device_t* common = nullptr;
    int err = hmi->methods->open(hmi, ACOUSTICS_HARDWARE_MODULE_ID, &common);
    if (err != 0 || common == nullptr || common->tag != HARDWARE_DEVICE_TAG)
        return fail("open failed");
    auto* dev = reinterpret_cast<acoustic_device_t*>(common);

    std::vector<uint8_t> played(AudioEngine::kBlockSize, 0x5A);
    printf("write before any PCM handle: %zd of %zu bytes accepted (dropped)\n",
        dev->write(dev, played.data(), played.size()), played.size());

    alsa_handle_t handle{};
    handle.format = SND_PCM_FORMAT_S16_LE;
    handle.channels = 1;
    handle.sampleRate = 8000;
    err = null_pcm_open_capture(&handle.handle, handle.format, handle.channels, handle.sampleRate);
    if (err < 0)
        return fail(snd_strerror(err));
    dev->use_handle(dev, &handle);
    printf(
        "capture PCM: ALSA null, S16_LE, %u channel, %u Hz\n", handle.channels, handle.sampleRate);

    // The module leaves its engine idle; a host that wants processed capture starts it.
    auto* engine = static_cast<AudioEngine*>(dev->modPrivate);
    if (engine->run("AcousticsEngine") != android::OK)
        return fail("engine did not start");

    for (int block = 0; block < 3; ++block) {
        ssize_t written = dev->write(dev, played.data(), played.size());
        std::vector<uint8_t> captured(AudioEngine::kBlockSize, 0xFF);
        ssize_t got = dev->read(dev, captured.data(), captured.size());
        printf("block %d: wrote %zd bytes, read %zd bytes, %zu non-zero\n", block, written, got,
            countNonZero(captured));
    }
    printf("engine running: %s; played audio it can look at: %zu bytes\n",
        engine->isRunning() ? "yes" : "no", engine->writeQueued());

    err = dev->recover(dev, -EPIPE);
    printf("recover from an overrun (-EPIPE): %d; played audio left: %zu bytes\n", err,
        engine->writeQueued());

    engine->requestExit();
    engine->join();
    printf("engine stopped: running %s\n", engine->isRunning() ? "yes" : "no");

    err = common->close(common);
    snd_pcm_close(handle.handle);
    printf("device closed: %d\n", err);
    return err == 0 ? 0 : 1;
}
