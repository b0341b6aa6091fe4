// The ALSA audio HAL's side of the add-on acoustics module: the handle record the HAL keeps for
// each open PCM, and the acoustics device the HAL opens from the module with id "acoustics" and
// calls with that handle to have captured audio processed.
#ifndef ZJX_PLATFORM_HARDWARE_ALSA_ACOUSTICS_H
#define ZJX_PLATFORM_HARDWARE_ALSA_ACOUSTICS_H

#include <hardware/hardware.h>

#include <alsa/asoundlib.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <utils/Errors.h>

#define ACOUSTICS_HARDWARE_MODULE_ID "acoustics"

namespace android {

struct alsa_device_t; // the HAL's ALSA device module; opaque to the acoustics module

// What the HAL knows about one open PCM. The acoustics module only uses `handle`; the rest is
// the HAL's configuration of that PCM.
struct alsa_handle_t {
    alsa_device_t* module; // the HAL's ALSA device that opened the PCM
    uint32_t devices;      // the audio routes the PCM serves
    uint32_t curDev;
    int curMode;
    snd_pcm_t* handle; // the open PCM, or null while closed
    snd_pcm_format_t format;
    uint32_t channels;
    uint32_t sampleRate;
    unsigned int latency;    // microseconds
    unsigned int bufferSize; // frames
    void* modPrivate;
};

// The acoustics device: the common device header, then its six operations in a fixed order,
// then the module's own state. Each operation returns 0 or a negative errno unless it says
// otherwise.
struct acoustic_device_t {
    hw_device_t common;

    // Hands the device the HAL's current PCM handle.
    status_t (*use_handle)(acoustic_device_t* dev, alsa_handle_t* handle);
    // Releases what the device set up for the handle.
    status_t (*cleanup)(acoustic_device_t* dev);
    // Input acoustics flags and their parameters.
    status_t (*set_params)(acoustic_device_t* dev, uint32_t acoustics, void* params);
    // Processed capture: returns the bytes stored into buffer.
    ssize_t (*read)(acoustic_device_t* dev, void* buffer, size_t bytes);
    // Audio the HAL plays, for the module to look at: returns the bytes accepted.
    ssize_t (*write)(acoustic_device_t* dev, const void* buffer, size_t bytes);
    // Recovers the PCM from a failed transfer with the given negative error.
    status_t (*recover)(acoustic_device_t* dev, int error);

    void* modPrivate; // owned by the module
};

static_assert(offsetof(acoustic_device_t, use_handle) == sizeof(hw_device_t),
    "operations follow the common header");
static_assert(offsetof(acoustic_device_t, modPrivate) == sizeof(hw_device_t) + 6 * sizeof(void*),
    "six operations, then the module's state");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(acoustic_device_t) == 92, "acoustics device on 32-bit");
#endif

} // namespace android

#endif
