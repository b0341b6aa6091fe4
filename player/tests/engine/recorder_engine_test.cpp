// The recorder engine over a real recorder graph manager, with the simulated microphone and
// camera of the media stand-in: steps in and out of order, the framework's values as the graph
// receives them, the output descriptor, and what an error leaves behind.
#include "tarsel_recorder_engine.h"

#include "zjx/testing/log_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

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
        {4, 0, 21, 0},
        {5, 4, 21, 0},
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
    LogCapture log;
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

    // No recording graph can be built here (no connection file): prepare fails, the machine
    // is left invalid and every later step is refused, reset included; reset still removes
    // the graph.
    EXPECT_NE(engine.prepare(), 0);
    EXPECT_EQ(engine.state(), RE_STATE_INVALID);
    EXPECT_EQ(engine.prepare(), -20);
    EXPECT_EQ(engine.reset(), 0);
    EXPECT_EQ(engine.state(), RE_STATE_INVALID);
    EXPECT_FALSE(engine.hasGraph());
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
