// The loadable acoustics module: the module record the HAL finds under "HMI", and the one
// acoustics device per process that every open shares. The device's operations forward to the
// engine behind it; the engine's thread is left for its owner to start.
#define LOG_TAG "acoustics"

#include "audio_engine.h"

#include <hardware/alsa_acoustics.h>
#include <hardware/hardware.h>
#include <log/log.h>
#include <zjx/base/export.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace android {
namespace {

// The device and the count of opens not yet closed. Opens and closes are the HAL's and do not
// race, so neither is locked.
acoustic_device_t* gDevice = nullptr;
int gOpenCount = 0;

AudioEngine* engineOf(acoustic_device_t* dev)
{
    return dev ? static_cast<AudioEngine*>(dev->modPrivate) : nullptr;
}

status_t useHandle(acoustic_device_t* dev, alsa_handle_t* handle)
{
    if (AudioEngine* engine = engineOf(dev))
        engine->setHandle(handle);
    return 0;
}

status_t cleanup(acoustic_device_t* dev)
{
    if (AudioEngine* engine = engineOf(dev))
        return engine->cleanup();
    return 0;
}

status_t setParams(acoustic_device_t*, uint32_t, void*) { return 0; }

ssize_t readCapture(acoustic_device_t* dev, void* buffer, size_t bytes)
{
    if (AudioEngine* engine = engineOf(dev))
        return engine->read(buffer, bytes);
    return 0;
}

ssize_t writePlayback(acoustic_device_t* dev, const void* buffer, size_t bytes)
{
    if (AudioEngine* engine = engineOf(dev))
        return engine->write(buffer, bytes);
    return 0;
}

status_t recover(acoustic_device_t* dev, int error)
{
    if (AudioEngine* engine = engineOf(dev))
        return engine->recover(error);
    return 0;
}

int closeDevice(hw_device_t* device)
{
    if (gDevice == nullptr || device != &gDevice->common)
        return -EINVAL;
    if (--gOpenCount > 0)
        return 0;

    if (AudioEngine* engine = engineOf(gDevice)) {
        // Whoever started the capture loop may not have stopped it; the engine must not outlive
        // its thread's last block, so stop it before letting go.
        engine->requestExitAndWait();
        engine->decStrong(gDevice);
    }
    free(gDevice);
    gDevice = nullptr;
    return 0;
}

int openDevice(const hw_module_t* module, const char* /*name*/, hw_device_t** device)
{
    if (gDevice == nullptr) {
        auto* dev = static_cast<acoustic_device_t*>(calloc(1, sizeof(acoustic_device_t)));
        if (dev == nullptr)
            return -ENOMEM;
        dev->common.tag = HARDWARE_DEVICE_TAG;
        dev->common.version = 0;
        dev->common.module = const_cast<hw_module_t*>(module);
        dev->common.close = closeDevice;
        dev->use_handle = useHandle;
        dev->cleanup = cleanup;
        dev->set_params = setParams;
        dev->read = readCapture;
        dev->write = writePlayback;
        dev->recover = recover;

        AudioEngine* engine = nullptr;
        try {
            engine = new AudioEngine(dev);
        } catch (const std::bad_alloc&) {
            ALOGE("no memory for the acoustics engine");
            free(dev);
            return -ENOMEM;
        }
        engine->incStrong(dev);
        dev->modPrivate = engine;
        gDevice = dev;
    }
    ++gOpenCount;
    *device = &gDevice->common;
    return 0;
}

hw_module_methods_t gMethods = {openDevice};

} // namespace
} // namespace android

extern "C" {
ZJX_EXPORT hw_module_t HAL_MODULE_INFO_SYM = {
    .tag = HARDWARE_MODULE_TAG,
    .version_major = 1,
    .version_minor = 0,
    .id = ACOUSTICS_HARDWARE_MODULE_ID,
    .name = "Omap3 acoustics module",
    .author = "ZJX",
    .methods = &android::gMethods,
    .dso = nullptr,
    .reserved = {},
};
}
