// The media player front on the real OMX core: a PCM source is prepared, played to its end,
// paused, sought and stopped as the framework calls it, and the bytes that reach the audio
// sink are the source's.
#include "omx_fixture.h"
#include "tarsel_player.h"

#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <vector>

using namespace android;
using namespace std::chrono_literals;

namespace {

struct Framework {
    std::mutex m;
    std::vector<std::tuple<int, int, int>> notes;
    bool has(int msg)
    {
        std::lock_guard<std::mutex> lock(m);
        for (const auto& n : notes) {
            if (std::get<0>(n) == msg) {
                return true;
            }
        }
        return false;
    }
    static void notify(void* cookie, int msg, int a, int b)
    {
        auto* self = static_cast<Framework*>(cookie);
        std::lock_guard<std::mutex> lock(self->m);
        self->notes.emplace_back(msg, a, b);
    }
};

class FrontPlayback : public OmxGraphTest { };

TEST_F(FrontPlayback, PcmFilePlaysThroughTheFrontToTheSink)
{
    const std::string source = makeSource(64000);
    const std::string pcm = dir_.file("played.pcm");
    Framework framework;
    sp<TarselPlayer> player = new TarselPlayer();
    ASSERT_EQ(player->initCheck(), 0);
    player->setNotifyCallback(&framework, &Framework::notify);
    sp<FileAudioSink> sink = new FileAudioSink(pcm);
    player->setAudioSink(sink);
    EXPECT_EQ(player->start(), int(0x80000000u)); // nothing to start yet

    const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const off_t size = lseek(fd, 0, SEEK_END);
    ASSERT_EQ(player->setDataSource(fd, 0, size), 0);
    close(fd); // the engine keeps its own descriptor
    ASSERT_EQ(player->prepareAsync(), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return framework.has(MEDIA_PREPARED); }, 20s));
    ASSERT_EQ(player->start(), 0);
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return framework.has(MEDIA_PLAYBACK_COMPLETE); }, 20s));
    // The sink may still be writing the last buffer when the end of stream is reported; it
    // receives the samples, never the header.
    const std::string want = source_pcm(source);
    EXPECT_TRUE(zjx::testing::wait_until([&] { return readFile(pcm) == want; }, 10s))
        << "played " << readFile(pcm).size() << " of " << want.size() << " bytes, "
        << (want.rfind(readFile(pcm), 0) == 0 ? "the start" : "not the start");
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->pause(), 0); // completed: pause keeps the completion
    EXPECT_EQ(player->seekTo(0), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return framework.has(MEDIA_SEEK_COMPLETE); }, 5s));
    EXPECT_EQ(player->stop(), 0);
    EXPECT_EQ(player->reset(), 0);
    EXPECT_FALSE(framework.has(MEDIA_ERROR));
}

// A WAV file's duration is what its header states (data length over byte rate), read at
// prepare, also past other chunks ffmpeg writes before the data; a RIFF header whose format
// chunk is cut short is refused.
TEST_F(FrontPlayback, WavDurationIsTheOneItsHeaderStates)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    struct Case {
        const char* name;
        const char* args; // ffmpeg's input and format options
        int duration;
    };
    const Case cases[] = {
        {"mono.wav", "-f lavfi -i sine=sample_rate=8000:duration=1.25 -ac 1 -c:a pcm_s16le", 1250},
        {"stereo.wav",
            "-f lavfi -i sine=sample_rate=44100:duration=2.5 -ac 2 -c:a pcm_s16le "
            "-metadata title=Shore",
            2500},
        {"wide.wav", "-f lavfi -i sine=sample_rate=16000:duration=0.75 -ac 1 -c:a pcm_s24le", 750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_.file(c.name);
        const std::string cmd = ffmpeg + " -loglevel error -y " + c.args + " " + file;
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        Framework framework;
        sp<TarselPlayer> player = new TarselPlayer();
        player->setNotifyCallback(&framework, &Framework::notify);
        player->setAudioSink(new FileAudioSink(dir_.file("played.pcm")));
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)), 0);
        close(fd);
        ASSERT_EQ(player->prepareAsync(), 0);
        ASSERT_TRUE(zjx::testing::wait_until([&] { return framework.has(MEDIA_PREPARED); }, 20s));
        int duration = -1;
        EXPECT_EQ(player->getDuration(&duration), 0);
        EXPECT_EQ(duration, c.duration);
        EXPECT_EQ(player->reset(), 0);
    }
    // A RIFF/WAVE file whose format chunk is cut short states no format: it is refused at
    // prepare (no demuxer reads it), never played as raw bytes.
    std::string cut = readFile(makeSource(8192)).substr(0, 20);
    cut += std::string(4000, '\x5a');
    const std::string headerOnly = dir_.write("cut.wav", cut);
    sp<TarselPlayer> player = new TarselPlayer();
    Framework framework;
    player->setNotifyCallback(&framework, &Framework::notify);
    player->setAudioSink(new FileAudioSink(dir_.file("cut.pcm")));
    const int fd = open(headerOnly.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)), 0);
    close(fd);
    zjx::testing::LogCapture log;
    ASSERT_EQ(player->prepareAsync(), 0);
    EXPECT_TRUE(log.wait_for("setFD fail", 20s));
    EXPECT_EQ(player->reset(), 0);
    EXPECT_FALSE(framework.has(MEDIA_PREPARED));
    EXPECT_EQ(readFile(dir_.file("cut.pcm")).size(), 0u);
}

TEST_F(FrontPlayback, StalledRenderEndsInAnError)
{
    useRender("OMX.zjx.fault.nostate");
    const std::string source = makeSource(8192);
    Framework framework;
    sp<TarselPlayer> player = new TarselPlayer();
    player->setNotifyCallback(&framework, &Framework::notify);
    player->setAudioSink(new FileAudioSink(dir_.file("played.pcm")));
    const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END)), 0);
    close(fd);
    ASSERT_EQ(player->prepareAsync(), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return framework.has(MEDIA_PREPARED); }, 20s));
    {
        // The graph's bounded wait for the move to Idle runs on engine time, here ten times
        // faster: what it gives up on never comes.
        zjx::testing::FastClock fast(10);
        EXPECT_EQ(player->start(), int(0x80000000u));
    }
    EXPECT_TRUE(framework.has(MEDIA_ERROR));
    EXPECT_EQ(player->pause(), int(0x80000000u)); // only reset leads out
    EXPECT_EQ(player->reset(), 0);
}

} // namespace
