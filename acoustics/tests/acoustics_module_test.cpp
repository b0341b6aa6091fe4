// The module as the audio HAL meets it: loaded with dlopen from the build tree, found through its
// "HMI" record, one shared device behind every open, and the engine capturing from ALSA's null
// PCM once its thread is started.
#include "audio_engine.h"
#include "null_pcm.h"

#include <hardware/alsa_acoustics.h>
#include <hardware/hardware.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using android::acoustic_device_t;
using android::alsa_handle_t;
using android::AudioEngine;

namespace {

class AcousticsModuleTest : public testing::Test {
protected:
    // Loaded once and never unloaded, as the HAL does.
    static void SetUpTestSuite()
    {
        const char* build = getenv("ZJX_BUILD_DIR");
        ASSERT_NE(build, nullptr);
        std::string path = std::string(build) + "/out/lib/acoustics.zjx_board.so";
        void* dso = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(dso, nullptr) << dlerror();
        module = static_cast<hw_module_t*>(dlsym(dso, HAL_MODULE_INFO_SYM_AS_STR));
        ASSERT_NE(module, nullptr) << dlerror();
        module->dso = dso;
    }

    acoustic_device_t* open()
    {
        hw_device_t* common = nullptr;
        EXPECT_EQ(module->methods->open(module, ACOUSTICS_HARDWARE_MODULE_ID, &common), 0);
        return reinterpret_cast<acoustic_device_t*>(common);
    }
    static int close(acoustic_device_t* dev) { return dev->common.close(&dev->common); }

    static hw_module_t* module;
};

hw_module_t* AcousticsModuleTest::module = nullptr;

TEST_F(AcousticsModuleTest, ModuleRecordIsTheHalsCommonRecord)
{
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->tag, 0x48574D54u);
    EXPECT_EQ(module->version_major, 1);
    EXPECT_EQ(module->version_minor, 0);
    EXPECT_STREQ(module->id, "acoustics");
    EXPECT_STREQ(module->name, "Omap3 acoustics module");
    EXPECT_NE(module->author, nullptr);
    ASSERT_NE(module->methods, nullptr);
    EXPECT_NE(module->methods->open, nullptr);
}

// Every open shares one device; closes count down and only the last releases it.
TEST_F(AcousticsModuleTest, OpensShareOneDeviceUntilTheLastClose)
{
    acoustic_device_t* dev = open();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->common.tag, 0x48574454u);
    EXPECT_EQ(dev->common.version, 0u);
    EXPECT_EQ(dev->common.module, module);
    EXPECT_TRUE(std::all_of(std::begin(dev->common.reserved), std::end(dev->common.reserved),
        [](uint32_t w) { return w == 0; }));
    for (void* op : {(void*)dev->use_handle, (void*)dev->cleanup, (void*)dev->set_params,
             (void*)dev->read, (void*)dev->write, (void*)dev->recover, dev->modPrivate})
        EXPECT_NE(op, nullptr);

    EXPECT_EQ(open(), dev);
    EXPECT_EQ(close(dev), 0);
    // Still the module's device: its operations work and it can be closed once more.
    EXPECT_EQ(dev->cleanup(dev), 0);
    EXPECT_EQ(dev->set_params(dev, 0x7, nullptr), 0);
    auto closeOp = dev->common.close;
    EXPECT_EQ(close(dev), 0);

    // Released and forgotten: the stale pointer is refused, and a new open builds afresh.
    EXPECT_EQ(closeOp(&dev->common), -EINVAL);
    acoustic_device_t* fresh = open();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(close(fresh), 0);
}

TEST_F(AcousticsModuleTest, ClosingAForeignDeviceIsRefused)
{
    acoustic_device_t* dev = open();
    hw_device_t foreign{};
    foreign.tag = HARDWARE_DEVICE_TAG;
    EXPECT_EQ(dev->common.close(&foreign), -EINVAL);
    EXPECT_EQ(close(dev), 0);
}

TEST_F(AcousticsModuleTest, WriteBeforeUseHandleIsAcceptedAndDropped)
{
    acoustic_device_t* dev = open();
    std::vector<uint8_t> audio(4096, 0x42);
    EXPECT_EQ(dev->write(dev, audio.data(), audio.size()), 4096);
    EXPECT_EQ(close(dev), 0);
}

class AcousticsEngineOnAlsaTest : public AcousticsModuleTest {
protected:
    void SetUp() override
    {
        handle.format = SND_PCM_FORMAT_S16_LE;
        handle.channels = 1;
        handle.sampleRate = 8000;
        ASSERT_EQ(null_pcm_open_capture(&handle.handle, handle.format, 1, 8000), 0);
        dev = open();
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->use_handle(dev, &handle), 0);
        engine = static_cast<AudioEngine*>(dev->modPrivate);
    }
    void TearDown() override
    {
        if (dev) {
            EXPECT_EQ(close(dev), 0);
        }
        if (handle.handle)
            snd_pcm_close(handle.handle);
    }

    alsa_handle_t handle{};
    acoustic_device_t* dev = nullptr;
    AudioEngine* engine = nullptr;
};

// The module never starts the engine; its owner does, and then reads the processed capture.
TEST_F(AcousticsEngineOnAlsaTest, RunningEngineServesCaptureUntilAskedToExit)
{
    EXPECT_FALSE(engine->isRunning());
    ASSERT_EQ(engine->run("AcousticsEngine"), android::OK);

    std::vector<uint8_t> played(1000, 0x5A);
    EXPECT_EQ(dev->write(dev, played.data(), played.size()), 1000);
    for (int block = 0; block < 3; ++block) {
        std::vector<uint8_t> captured(2048, 0xFF);
        ASSERT_EQ(dev->read(dev, captured.data(), captured.size()), 2048);
        EXPECT_TRUE(
            std::all_of(captured.begin(), captured.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_TRUE(engine->isRunning());

    engine->requestExit();
    EXPECT_EQ(engine->join(), android::OK);
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(AcousticsEngineOnAlsaTest, RecoverGoesToAlsaWithTheHandedHandle)
{
    EXPECT_EQ(dev->recover(dev, -EINVAL), -EINVAL);
    EXPECT_EQ(dev->recover(dev, -EPIPE), 0);
    EXPECT_EQ(snd_pcm_state(handle.handle), SND_PCM_STATE_PREPARED);
}

// A last close with the loop still running stops it before the engine goes away.
TEST_F(AcousticsEngineOnAlsaTest, LastCloseStopsARunningEngine)
{
    ASSERT_EQ(engine->run("AcousticsEngine"), android::OK);
    std::vector<uint8_t> captured(2048);
    ASSERT_EQ(dev->read(dev, captured.data(), captured.size()), 2048);
    EXPECT_EQ(close(dev), 0);
    dev = nullptr;
}

} // namespace
