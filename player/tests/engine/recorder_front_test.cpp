// The media recorder front as the media framework calls it: answers from the engine on the
// recorder's own thread, -12 without an engine, dump and the amplitude off that thread.
#include "tarsel_recorder.h"

#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using android::MediaRecorderBase;
using android::status_t;
using android::String16;
using android::String8;
using android::TarselRecorder;
using android::TarselRecorderEngine;
using android::Vector;

// A front whose engine allocation failed.
class EngineLessRecorder : public TarselRecorder {
public:
    EngineLessRecorder() : TarselRecorder(nullptr) { }
};

TEST(TarselRecorderFront, WithoutAnEngineEveryCallIsNoMemory)
{
    zjx::testing::LogCapture log;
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

TEST(TarselRecorderFront, TwoRecordersAliveAtOnceBothAnswer)
{
    // The second recorder's threads cannot be registered under the names the first holds; its
    // calls still run on threads of its own and come back with the engine's answers.
    zjx::testing::LogCapture log;
    std::unique_ptr<MediaRecorderBase> first(new TarselRecorder());
    std::unique_ptr<MediaRecorderBase> second(new TarselRecorder());
    EXPECT_TRUE(log.contains("thread name duplicate"));
    EXPECT_EQ(second->init(), 0); // not the preset 1 of an answer that never came
    EXPECT_EQ(second->setAudioSource(1), 0);
    EXPECT_EQ(second->setOutputFormat(2), 0); // the audio source's request was answered in time
    EXPECT_EQ(first->init(), 0);
    EXPECT_EQ(first->setAudioSource(1), 0);
    EXPECT_EQ(first->setOutputFormat(2), 0);
    second.reset(); // ends and joins its unregistered threads before they are deleted
    EXPECT_EQ(first->reset(), 0);
    first.reset();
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

// An engine whose parameter hand-over holds the recorder's thread until the test lets it go.
class GatedEngine : public TarselRecorderEngine {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool entered() const { return entered_.load(); }

protected:
    int sendParameter(int32_t type, long value, int64_t value64) override
    {
        entered_ = true;
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
        return TarselRecorderEngine::sendParameter(type, value, value64);
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    std::atomic<bool> entered_{false};
};

class GatedRecorder : public TarselRecorder {
public:
    explicit GatedRecorder(GatedEngine* engine) : TarselRecorder(engine) { }
};

// While the recorder's thread is busy, every call gives up after the answer limit with its
// preset (1 for init and the configuration calls, 0 for the others); the commands still run
// afterwards, in order.
TEST(TarselRecorderFront, AnswersNotInTimeGiveThePresets)
{
    auto* engine = new GatedEngine();
    std::unique_ptr<MediaRecorderBase> r(new GatedRecorder(engine));
    ASSERT_EQ(r->setAudioSource(1), 0);
    std::thread held([&] { (void)r->setParameters(String8("max-filesize=2048")); });
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return engine->entered(); }, std::chrono::seconds(10)));
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    struct Case {
        const char* call;
        std::function<status_t()> run;
        status_t preset;
    };
    const Case cases[] = {
        {"init", [&] { return r->init(); }, 1},
        {"setAudioSource", [&] { return r->setAudioSource(1); }, 1},
        {"setVideoSource", [&] { return r->setVideoSource(1); }, 1},
        {"setOutputFormat", [&] { return r->setOutputFormat(2); }, 1},
        {"setAudioEncoder", [&] { return r->setAudioEncoder(3); }, 1},
        {"setVideoEncoder", [&] { return r->setVideoEncoder(3); }, 1},
        {"setVideoSize", [&] { return r->setVideoSize(176, 144); }, 0},
        {"setVideoFrameRate", [&] { return r->setVideoFrameRate(15); }, 0},
        {"setCamera", [&] { return r->setCamera(nullptr); }, 0},
        {"setPreviewSurface", [&] { return r->setPreviewSurface(nullptr); }, 0},
        {"setOutputFile path", [&] { return r->setOutputFile("/nowhere/x.3gp"); }, 1},
        {"setOutputFile fd", [&] { return r->setOutputFile(pipefd[1], 0, 0); }, 1},
        {"setParameters", [&] { return r->setParameters(String8("max-duration=0")); }, 1},
        {"setListener", [&] { return r->setListener(nullptr); }, 0},
        {"prepare", [&] { return r->prepare(); }, 0},
        {"start", [&] { return r->start(); }, 0},
        {"stop", [&] { return r->stop(); }, 0},
        {"close", [&] { return r->close(); }, 0},
        {"reset", [&] { return r->reset(); }, 0},
    };
    {
        zjx::testing::FastClock fast(1000); // the 1000 ms limit passes in about a millisecond
        for (const Case& c : cases) {
            EXPECT_EQ(c.run(), c.preset) << c.call;
        }
    }
    // Let the thread go: everything queued runs before the next call's answer comes.
    engine->open();
    held.join();
    // The engine's own answer (not the preset 0): the queued reset removed the graph.
    EXPECT_EQ(r->setVideoSize(176, 144), 1);
    EXPECT_FALSE(engine->hasGraph());
    r.reset();
    close(pipefd[0]);
    close(pipefd[1]);
}

} // namespace
