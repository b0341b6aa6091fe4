// The recorder engine over a real recorder graph manager, with the simulated microphone and
// camera of the media stand-in: steps in and out of order, the framework's values as the graph
// receives them, the output descriptor, and what an error leaves behind.
#include "tarsel_recorder_engine.h"

#include "zjx/testing/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

using android::String8;
using android::TarselRecorderEngine;

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(TarselRecorderEngine, FrameworkValuesAsTheGraphTakesThem)
{
    struct Case {
        int in;
        int32_t format, audio, video;
    };
    const Case cases[] = {
        {0, 14, 21, 4},
        {1, 14, 28, 3},
        {2, 15, 29, 7},
        {3, 33, 21, 4},
        {4, 34, 21, 0},
        {5, 35, 21, 0},
        {6, 4, 0, 0},
        {7, 0, 0, 0},
        {-1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TarselRecorderEngine::outputFormatFor(c.in), c.format) << c.in;
        EXPECT_EQ(TarselRecorderEngine::audioEncoderFor(c.in), c.audio) << c.in;
        EXPECT_EQ(TarselRecorderEngine::videoEncoderFor(c.in), c.video) << c.in;
    }
}

TEST(TarselRecorderEngine, CallsWithoutSourcesOrOutOfOrder)
{
    zjx::testing::LogCapture log;
    TarselRecorderEngine engine;
    EXPECT_EQ(engine.init(), 0);
    EXPECT_EQ(engine.setOutputFormat(1), 1); // no graph yet
    EXPECT_TRUE(log.contains("PTR is NULL"));
    EXPECT_EQ(engine.prepare(), 1);
    int max = 1234;
    EXPECT_EQ(engine.getMaxAmplitude(&max), 0);
    EXPECT_EQ(max, 1234);

    // A video source above the camera's is accepted but makes no camera source.
    EXPECT_EQ(engine.setVideoSource(2), 0);
    EXPECT_EQ(engine.state(), RE_STATE_INITIALIZED);
    EXPECT_TRUE(engine.hasGraph());
    EXPECT_EQ(engine.cameraSource(), nullptr);
    EXPECT_EQ(engine.setVideoSize(176, 144), 1);
    EXPECT_EQ(engine.setAudioEncoder(3), 1);
    EXPECT_TRUE(log.contains("setAudioEncoder return Fail"));
    EXPECT_EQ(engine.init(), 1); // not idle any more

    // Starting before anything was prepared is refused by the lifecycle.
    ASSERT_EQ(engine.setAudioSource(1), 0);
    EXPECT_EQ(engine.start(), -20);
    EXPECT_TRUE(log.contains("RE_MSG_STARTED StateMessage return ERROR!!! Error State["));
    EXPECT_EQ(engine.lastStep(), 4023);
    EXPECT_EQ(engine.release(), 0);
}

TEST(TarselRecorderEngine, AudioRecordingConfiguredThenAFailedPrepare)
{
    TarselRecorderEngine engine;
    ASSERT_EQ(engine.setAudioSource(1), 0);
    EXPECT_EQ(engine.state(), RE_STATE_INITIALIZED);
    ASSERT_NE(engine.audioSource(), nullptr);
    ASSERT_EQ(engine.setOutputFormat(1), 0);
    EXPECT_EQ(engine.state(), RE_STATE_CONFIGURED);
    EXPECT_EQ(engine.setAudioEncoder(3), 0);
    EXPECT_EQ(engine.state(), RE_STATE_CONFIGURED);
    int max = 77;
    EXPECT_EQ(engine.getMaxAmplitude(&max), 0);
    EXPECT_EQ(max, 0);

    // The engine keeps a duplicate of its own and replaces it; the caller's stay open.
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(engine.setOutputFile(pipefd[0], 0, 0), 0);
    const int first = engine.outputFd();
    EXPECT_NE(first, pipefd[0]);
    EXPECT_TRUE(fd_open(first));
    ASSERT_EQ(engine.setOutputFile(pipefd[1], 0, 0), 0);
    const int second = engine.outputFd();
    EXPECT_TRUE(fd_open(second));
    if (second != first) {
        EXPECT_FALSE(fd_open(first));
    }
    EXPECT_TRUE(fd_open(pipefd[0]));
    EXPECT_TRUE(fd_open(pipefd[1]));

    // No recording graph can be built here (no connection file): prepare fails and the
    // machine is left invalid, refusing every step but reset, which removes the graph and
    // takes the recorder back to idle, ready for its sources again.
    EXPECT_NE(engine.prepare(), 0);
    EXPECT_EQ(engine.state(), RE_STATE_INVALID);
    EXPECT_EQ(engine.prepare(), -20);
    EXPECT_EQ(engine.setAudioSource(1), -20);
    EXPECT_EQ(engine.reset(), 0);
    EXPECT_EQ(engine.state(), RE_STATE_IDLE);
    EXPECT_FALSE(engine.hasGraph());
    EXPECT_EQ(engine.init(), 0);
    EXPECT_EQ(engine.setAudioSource(1), 0);
    EXPECT_EQ(engine.state(), RE_STATE_INITIALIZED);
    EXPECT_TRUE(engine.hasGraph());
    EXPECT_EQ(engine.release(), 0);
    EXPECT_EQ(engine.audioSource(), nullptr);
    close(pipefd[0]);
    close(pipefd[1]);
}

TEST(TarselRecorderEngine, VideoSourceAfterAudioTakesTheCamcorder)
{
    TarselRecorderEngine engine;
    ASSERT_EQ(engine.setAudioSource(1), 0);
    ASSERT_EQ(engine.setVideoSource(1), 0);
    ASSERT_NE(engine.cameraSource(), nullptr);
    EXPECT_EQ(engine.state(), RE_STATE_CONFIGURED);
    EXPECT_EQ(engine.setVideoSize(176, 144), 0);
    EXPECT_EQ(engine.setVideoFrameRate(15), 0);
    EXPECT_EQ(engine.setVideoEncoder(1), 0);
    EXPECT_EQ(engine.state(), RE_STATE_CONFIGURED);
    // Frames before start do not reach the graph, but are accepted.
    uint8_t frame[16] = {};
    TARSEL_DATA_BUFFERTYPE data{frame, sizeof frame, 0, 0};
    int time = 40;
    EXPECT_EQ(engine.setVideoData(&data, &time), 0);
    EXPECT_EQ(engine.setAudioData(&data, &time), 0);
    EXPECT_EQ(engine.reset(), 0);
    EXPECT_EQ(engine.state(), RE_STATE_IDLE);
    EXPECT_EQ(engine.setVideoData(&data, &time), 1); // no graph any more
}

} // namespace

namespace {

using android::String8;
using android::TarselRecorderEngine;

// The engine with the values it sends to the graph noted down.
class NotingEngine : public TarselRecorderEngine {
public:
    struct Sent {
        int32_t type;
        long value;
        int64_t value64;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> sent;

protected:
    int sendParameter(int32_t type, long value, int64_t value64) override
    {
        sent.push_back({type, value, value64});
        return TarselRecorderEngine::sendParameter(type, value, value64);
    }
};

TEST(TarselRecorderParameters, KeysLimitsAndWhatReachesTheGraph)
{
    using Sent = NotingEngine::Sent;
    struct Case {
        const char* text;
        int result;
        std::vector<Sent> sent;
    };
    const Case cases[] = {
        {"max-duration=0", 0, {{14, 0, 0}}},
        {"max-duration=-5", 0, {{14, 0, 0}}},
        {"max-duration=100", 1, {}},
        {"max-duration=101", 0, {{14, 0, 101000}}},
        // Milliseconds beyond what microseconds hold: no limit either way, no overflow.
        {"max-duration=9223372036854775807", 0, {{14, 0, INT64_MAX}}},
        {"max-duration=-9223372036854775807", 0, {{14, 0, 0}}},
        {"max-filesize=1024", 1, {}},
        {"max-filesize=1025", 0, {{15, 0, 1025}}},
        {"video-param-rotation-angle-degrees=450", 0, {{10, 90, 0}}},
        {"video-param-rotation-angle-degrees=-90", 0, {}}, // not a number: skipped
        {"video-param-rotation-angle-degrees=45", 1, {}},
        {"  audio-param-sampling-rate \t=44100", 0, {{2, 44100, 0}}},
        {"audio-param-number-of-channels=3", 1, {}},
        {"audio-param-number-of-channels=2", 0, {{1, 2, 0}}},
        {"video-param-time-scale=600;video-param-time-scale=60000", 0,
            {{9, 600, 0}, {9, 60000, 0}}},
        {"video-param-time-scale=599", 1, {}},
        {"param-use-64bit-offset=7", 0, {{13, 1, 0}}},
        {"interleave-duration-us=500000", 1, {}},
        {"interleave-duration-us=500001", 0, {{12, 500001, 0}}},
        {"param-track-time-status=19999", 1, {}},
        {"param-track-time-status=20000", 0, {{11, 0, 20000}}},
        {"audio-param-encoding-bitrate=320001", 1, {}},
        {"video-param-encoding-bitrate=0", 1, {}},
        {"video-param-camera-id=1", 0, {{8, 1, 0}}},
        {"video-param-encoding-bitrate=12x", 0, {}},         // trailing text: not a number
        {"video-param-encoding-bitrate=99999999999", 0, {}}, // beyond 32 bits
        {"no-such-key=5", 0, {}},
        {"max-filesize=2048;", 1, {{15, 0, 2048}}}, // the empty last pass fails
        {"=5", 1, {}},
        {"max-filesize", 1, {}},
    };
    for (const Case& c : cases) {
        zjx::testing::LogCapture log;
        NotingEngine engine;
        ASSERT_EQ(engine.setAudioSource(1), 0);
        EXPECT_EQ(engine.setParameters(String8(c.text)), c.result) << c.text;
        EXPECT_EQ(engine.sent, c.sent) << c.text;
        // A refused text leaves the recorder invalid; skipped pairs do not.
        EXPECT_EQ(engine.state() == RE_STATE_INVALID, c.result != 0) << c.text;
        (void)engine.release();
    }
}

TEST(TarselRecorderParameters, LoggedTextsAndMissingPieces)
{
    zjx::testing::LogCapture log;
    NotingEngine engine;
    EXPECT_EQ(engine.setParameters(String8("max-filesize=2048")), 1); // no graph
    EXPECT_TRUE(log.contains("PTR is NULL"));
    ASSERT_EQ(engine.setVideoSource(1), 0);
    // Audio values need the audio source; a camera alone does not do.
    EXPECT_EQ(engine.setParamAudioSamplingRate(16000), 1);
    EXPECT_TRUE(engine.sent.empty());
    EXPECT_EQ(engine.setParameters(String8("no-such-key=5;max-duration=100")), 1);
    EXPECT_TRUE(log.contains("setParameter: failed to find key no-such-key"));
    EXPECT_TRUE(
        log.contains("TarselRecorderEngine::setParameter() unrecognized key \"no-such-key\""));
    EXPECT_TRUE(log.contains("Max file duration is too short: 100000 us"));
    EXPECT_TRUE(log.contains("setParameters(max-duration = 100) failed with result 1"));
    (void)engine.release();
}

} // namespace
