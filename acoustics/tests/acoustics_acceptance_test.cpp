// The installed acoustics.zjx_board.so (out/lib) as the ALSA audio HAL loads it: dlopen, the
// "HMI" record, open "acoustics", then the HAL's capture handle. The capture PCM is ALSA's own
// "null" device from the system's ALSA configuration, opened and set up here as the HAL sets up
// a capture stream (S16_LE, mono, 8000 Hz). The HAL's reads come in 2048-byte blocks of the
// engine's as-built output (silence) however loud the audio written to the device is; recovery
// goes to ALSA, whose own PCM state shows it.
#include "audio_engine.h"
#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

#include <hardware/alsa_acoustics.h>
#include <hardware/hardware.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using android::acoustic_device_t;
using android::alsa_handle_t;
using android::AudioEngine;

namespace {

// The engine behind the device as the HAL sees it: a thread of libutils (nothing of the module's
// own class is called here, so its type information is not needed).
__attribute__((no_sanitize("vptr"))) android::Thread* engineThread(acoustic_device_t* dev)
{
    return static_cast<AudioEngine*>(dev->modPrivate);
}

class AcousticsAcceptanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/acoustics.zjx_board.so");
        // Loaded once and never unloaded, as the HAL does.
        static zjx::testing::InstalledLibrary dso(path);
        ASSERT_TRUE(dso.loaded()) << dso.error();
        dso.keep();
        module = dso.get<hw_module_t>(HAL_MODULE_INFO_SYM_AS_STR);
        ASSERT_NE(nullptr, module);
        module->dso = dso.handle();
    }
    void TearDown() override
    {
        if (handle.handle != nullptr) {
            snd_pcm_close(handle.handle);
        }
    }

    // ALSA's "null" capture device with the HAL's stream parameters.
    void openCapture()
    {
        ASSERT_EQ(0, snd_pcm_open(&handle.handle, "null", SND_PCM_STREAM_CAPTURE, 0));
        ASSERT_EQ(0,
            snd_pcm_set_params(handle.handle, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                1, 8000, 0, 500000));
        handle.format = SND_PCM_FORMAT_S16_LE;
        handle.channels = 1;
        handle.sampleRate = 8000;
    }

    hw_module_t* module = nullptr;
    alsa_handle_t handle{};
};

TEST_F(AcousticsAcceptanceTest, RecordIsFoundUnderTheHalsIdAndTag)
{
    EXPECT_EQ(HARDWARE_MODULE_TAG, module->tag);
    EXPECT_STREQ(ACOUSTICS_HARDWARE_MODULE_ID, module->id);
    EXPECT_STREQ("Omap3 acoustics module", module->name);
    hw_device_t* common = nullptr;
    ASSERT_EQ(0, module->methods->open(module, ACOUSTICS_HARDWARE_MODULE_ID, &common));
    ASSERT_NE(nullptr, common);
    EXPECT_EQ(HARDWARE_DEVICE_TAG, common->tag);
    EXPECT_EQ(module, common->module);
    EXPECT_EQ(0, common->close(common));
}

TEST_F(AcousticsAcceptanceTest, CaptureFromAlsaReachesTheHalInBlocksAndRecovers)
{
    openCapture();
    hw_device_t* common = nullptr;
    ASSERT_EQ(0, module->methods->open(module, ACOUSTICS_HARDWARE_MODULE_ID, &common));
    auto* dev = reinterpret_cast<acoustic_device_t*>(common);
    ASSERT_EQ(0, dev->use_handle(dev, &handle));
    android::Thread* engine = engineThread(dev);
    // The HAL starts the engine's thread (the module never does).
    ASSERT_EQ(android::OK, engine->run("AcousticsEngine"));

    // Loud playback written to the device (full-scale square wave) must not come back.
    std::vector<uint8_t> played(4096);
    for (size_t i = 0; i < played.size(); i += 2) {
        const int16_t s = (i / 16) % 2 ? 32767 : -32768;
        played[i] = static_cast<uint8_t>(s & 0xFF);
        played[i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
    EXPECT_EQ(4096, dev->write(dev, played.data(), played.size()));
    for (int block = 0; block < 4; ++block) {
        std::vector<uint8_t> captured(2048, 0xA5);
        ASSERT_EQ(2048, dev->read(dev, captured.data(), captured.size()));
        EXPECT_TRUE(std::all_of(captured.begin(), captured.end(), [](uint8_t b) { return b == 0; }))
            << "block " << block;
    }
    EXPECT_TRUE(engine->isRunning());

    // An overrun as ALSA reports it: the PCM is prepared again.
    EXPECT_EQ(0, dev->recover(dev, -EPIPE));
    snd_pcm_state_t state = snd_pcm_state(handle.handle);
    EXPECT_TRUE(state == SND_PCM_STATE_PREPARED || state == SND_PCM_STATE_RUNNING)
        << snd_pcm_state_name(state);

    engine->requestExit();
    EXPECT_EQ(android::OK, engine->join());
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(0, common->close(common));
}

} // namespace
