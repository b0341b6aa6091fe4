// The media recorder front: framework calls as commands on the "TarselRecorder" scheduler.
#include "tarsel_recorder.h"

#include "tarsel_future.h"
#include "tarsel_oa.h"

#include <android/log.h>

#include "zjx/base/clock.h"

#include <string>

#define REC_FRONT_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "Tarsel_Recorder", __VA_ARGS__)

namespace android {

namespace {

// One framework call for the engine: runs the operation with the arguments it carries (its
// own copies) and hands the result to the caller's future.
class TarselRecorderCmd : public TarselMethodRequest {
public:
    TarselRecorderCmd(TarselRecorderEngine* engine, const TarselFuture<TARSEL_ERRTYPE>& future,
        std::function<TARSEL_ERRTYPE(TarselRecorderEngine*)> operation)
        : engine_(engine), future_(future), operation_(std::move(operation))
    { }
    int call() override
    {
        future_.set(operation_(engine_));
        return 0;
    }
    int isCancelled() override { return 0; }

private:
    TarselRecorderEngine* engine_;
    TarselFuture<TARSEL_ERRTYPE> future_;
    std::function<TARSEL_ERRTYPE(TarselRecorderEngine*)> operation_;
};

} // namespace

TarselRecorder::TarselRecorder() : TarselRecorder(new (std::nothrow) TarselRecorderEngine()) { }

TarselRecorder::TarselRecorder(TarselRecorderEngine* engine) : engine_(engine)
{
    if (engine_ == nullptr) {
        REC_FRONT_LOG("TarselRecorder Engine is NULL!! ERROR");
        return;
    }
    startScheduler();
}

void TarselRecorder::startScheduler()
{
    scheduler_ = new (std::nothrow) TarselScheduler("TarselRecorder");
    if (scheduler_ == nullptr) {
        REC_FRONT_LOG("TarselScheduler is NULL!! ERROR");
    }
}

TarselRecorder::~TarselRecorder()
{
    bool answered = true;
    if (engine_ != nullptr && scheduler_ != nullptr) {
        TarselFuture<TARSEL_ERRTYPE> future;
        if (scheduler_->enqueue(new TarselRecorderCmd(
                engine_, future, [](TarselRecorderEngine* e) { return e->release(); }))
            == 0) {
            answered = waitAnswer(future);
        }
    }
    auto end_scheduler = [this] {
        if (scheduler_ != nullptr) {
            (void)scheduler_->enqueue(new TarselExitScheduler());
            (void)TarselThreadManager::getInstance()->waitTask(scheduler_);
            delete scheduler_;
            scheduler_ = nullptr;
        }
    };
    if (!answered) {
        end_scheduler(); // no queued command may run on a deleted engine
    }
    delete engine_;
    engine_ = nullptr;
    end_scheduler();
}

bool TarselRecorder::waitAnswer(const TarselFuture<TARSEL_ERRTYPE>& future)
{
    const int64_t deadline = zjx::now_ms() + kAnswerWaitMs;
    while (!future.ready()) {
        if (zjx::now_ms() >= deadline) {
            return false;
        }
        TarselOA_UTIL::sleep(1);
    }
    return true;
}

status_t TarselRecorder::run(
    std::function<TARSEL_ERRTYPE(TarselRecorderEngine*)> operation, status_t preset)
{
    TarselFuture<TARSEL_ERRTYPE> future;
    if (engine_ == nullptr || scheduler_ == nullptr) {
        return kNoMemory;
    }
    if (scheduler_->enqueue(new TarselRecorderCmd(engine_, future, std::move(operation))) != 0) {
        return preset;
    }
    TARSEL_ERRTYPE result = preset;
    if (!waitAnswer(future) || future.get(&result) != 0) {
        return preset;
    }
    return result;
}

status_t TarselRecorder::init()
{
    return run([](TarselRecorderEngine* e) { return e->init(); }, 1);
}

status_t TarselRecorder::setAudioSource(int as)
{
    return run([as](TarselRecorderEngine* e) { return e->setAudioSource(as); }, 1);
}

status_t TarselRecorder::setVideoSource(int vs)
{
    return run([vs](TarselRecorderEngine* e) { return e->setVideoSource(vs); }, 1);
}

status_t TarselRecorder::setOutputFormat(int of)
{
    return run([of](TarselRecorderEngine* e) { return e->setOutputFormat(of); }, 1);
}

status_t TarselRecorder::setAudioEncoder(int ae)
{
    return run([ae](TarselRecorderEngine* e) { return e->setAudioEncoder(ae); }, 1);
}

status_t TarselRecorder::setVideoEncoder(int ve)
{
    return run([ve](TarselRecorderEngine* e) { return e->setVideoEncoder(ve); }, 1);
}

status_t TarselRecorder::setVideoSize(int width, int height)
{
    return run(
        [width, height](TarselRecorderEngine* e) { return e->setVideoSize(width, height); }, 0);
}

status_t TarselRecorder::setVideoFrameRate(int fps)
{
    return run([fps](TarselRecorderEngine* e) { return e->setVideoFrameRate(fps); }, 0);
}

status_t TarselRecorder::setCamera(const sp<ICamera>& camera)
{
    return run([camera](TarselRecorderEngine* e) { return e->setCamera(camera); }, 0);
}

status_t TarselRecorder::setPreviewSurface(const sp<ISurface>& surface)
{
    return run([surface](TarselRecorderEngine* e) { return e->setPreviewSurface(surface); }, 0);
}

status_t TarselRecorder::setOutputFile(const char* path)
{
    // The command holds its own copy of the path.
    std::string copy = path != nullptr ? path : "";
    const bool has_path = path != nullptr;
    return run(
        [copy, has_path](TarselRecorderEngine* e) {
            return has_path ? e->setOutputFile(copy.c_str()) : e->setOutputFile(0, 0, 0);
        },
        1);
}

status_t TarselRecorder::setOutputFile(int fd, int64_t offset, int64_t length)
{
    return run([fd, offset, length](
                   TarselRecorderEngine* e) { return e->setOutputFile(fd, offset, length); },
        1);
}

status_t TarselRecorder::setParameters(const String8& params)
{
    String8 copy(params);
    return run([copy](TarselRecorderEngine* e) { return e->setParameters(copy); }, 1);
}

status_t TarselRecorder::setListener(const sp<IMediaRecorderClient>& listener)
{
    return run([listener](TarselRecorderEngine* e) { return e->setListener(listener); }, 0);
}

status_t TarselRecorder::prepare()
{
    return run([](TarselRecorderEngine* e) { return e->prepare(); }, 0);
}

status_t TarselRecorder::start()
{
    return run([](TarselRecorderEngine* e) { return e->start(); }, 0);
}

status_t TarselRecorder::stop()
{
    return run([](TarselRecorderEngine* e) { return e->stop(); }, 0);
}

status_t TarselRecorder::close()
{
    return run([](TarselRecorderEngine* e) { return e->close(); }, 0);
}

status_t TarselRecorder::reset()
{
    return run([](TarselRecorderEngine* e) { return e->reset(); }, 0);
}

status_t TarselRecorder::getMaxAmplitude(int* max)
{
    if (engine_ == nullptr || scheduler_ == nullptr) {
        return kNoMemory;
    }
    return engine_->getMaxAmplitude(max);
}

status_t TarselRecorder::dump(int, const Vector<String16>&) const { return 0; }

} // namespace android
