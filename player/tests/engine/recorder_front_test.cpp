// The media recorder front as the media framework calls it: answers from the engine on the
// recorder's own thread, -12 without an engine, dump and the amplitude off that thread.
#include "tarsel_recorder.h"

#include "zjx/testing/log_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

namespace {

using android::MediaRecorderBase;
using android::String16;
using android::String8;
using android::TarselRecorder;
using android::Vector;

// A front whose engine allocation failed.
class EngineLessRecorder : public TarselRecorder {
public:
    EngineLessRecorder() : TarselRecorder(nullptr) { }
};

TEST(TarselRecorderFront, WithoutAnEngineEveryCallIsNoMemory)
{
    LogCapture log;
    std::unique_ptr<MediaRecorderBase> r(new EngineLessRecorder());
    EXPECT_TRUE(log.contains("TarselRecorder Engine is NULL!! ERROR"));
    int max = 5;
    for (int result : {r->init(), r->setAudioSource(1), r->setVideoSource(1), r->setOutputFormat(1),
             r->setAudioEncoder(1), r->setVideoEncoder(1), r->setVideoSize(176, 144),
             r->setVideoFrameRate(15), r->setOutputFile("/x"), r->setOutputFile(1, 0, 0),
             r->setParameters(String8("max-filesize=4096")), r->prepare(), r->start(), r->stop(),
             r->close(), r->reset(), r->getMaxAmplitude(&max)}) {
        EXPECT_EQ(result, -12);
    }
    EXPECT_EQ(max, 5);
    EXPECT_EQ(r->dump(1, Vector<String16>()), 0);
}

TEST(TarselRecorderFront, EngineAnswersComeBackUnchanged)
{
    std::unique_ptr<MediaRecorderBase> r(new TarselRecorder());
    EXPECT_EQ(r->init(), 0);
    EXPECT_EQ(r->setOutputFormat(1), 1); // nothing to record from yet
    EXPECT_EQ(r->setAudioSource(1), 0);
    EXPECT_EQ(r->setOutputFormat(2), 0);
    EXPECT_EQ(r->setAudioEncoder(3), 0);
    EXPECT_EQ(r->start(), -20); // not prepared
    EXPECT_EQ(r->dump(1, Vector<String16>()), 0);
    int max = 9;
    EXPECT_EQ(r->getMaxAmplitude(&max), 0);
    EXPECT_EQ(max, 0);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    EXPECT_EQ(r->setOutputFile(pipefd[1], 0, 0), 0);
    // A refused parameter fails the text and leaves the recording invalid.
    EXPECT_EQ(r->setParameters(String8("max-filesize=10")), 1);
    EXPECT_EQ(r->prepare(), -20);
    EXPECT_EQ(r->reset(), 0);
    r.reset(); // sources released, engine deleted, the recorder's thread joined
    close(pipefd[0]);
    close(pipefd[1]);
}

} // namespace
