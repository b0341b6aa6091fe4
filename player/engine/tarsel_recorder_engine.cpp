// The recorder engine: lifecycle steps, the recorder graph manager, the sources and the data
// path from the sources to the graph.
#include "tarsel_recorder_engine.h"

#include "tarsel_future.h"

#include <android/log.h>

#include "zjx/base/clock.h"

#define RE_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselRecorderEngine", __VA_ARGS__)
#define RE_DEBUG(...) __android_log_print(ANDROID_LOG_DEBUG, "TarselRecorderEngine", __VA_ARGS__)

namespace android {

namespace {

constexpr int kCamcorderSource = 5;
constexpr int kMicSource = 1;
constexpr int kCameraVideoSource = 1;
constexpr int kVideoFrameEvent = 32;

} // namespace

int32_t TarselRecorderEngine::outputFormatFor(int format)
{
    switch (format) {
    case 0:
    case 1:
        return 14;
    case 2:
        return 15;
    case 3:
        return 33;
    // AMR wide band has a raw file of its own ("#!AMR-WB\n"), not the 3GP file that no
    // container would give.
    case 4:
        return 34;
    // ADIF has a container value of its own so that the muxer can tell it from ADTS, both of
    // them AAC files.
    case 5:
        return 35;
    case 6:
        return 4;
    default:
        return 0;
    }
}

int32_t TarselRecorderEngine::audioEncoderFor(int encoder)
{
    switch (encoder) {
    case 0:
    case 3:
    case 4:
    case 5:
        return 21;
    case 1:
        return 28;
    case 2:
        return 29;
    default:
        return 0;
    }
}

int32_t TarselRecorderEngine::videoEncoderFor(int encoder)
{
    switch (encoder) {
    case 0:
    case 3:
        return 4;
    case 1:
        return 3;
    case 2:
        return 7;
    default:
        return 0;
    }
}

TarselRecorderEngine::TarselRecorderEngine() : machine_(new REStateMachine(RE_STATE_IDLE))
{
    scheduler_ = new (std::nothrow) TarselScheduler("TarselRecorderEngine");
    if (scheduler_ == nullptr) {
        RE_LOG("TarselScheduler is NULL!! ERROR");
        return;
    }
    file_.reset(TarselOA_FILE_Factory::CreateFileIO());
}

TarselRecorderEngine::~TarselRecorderEngine()
{
    deleteGraph();
    machine_.reset();
    if (scheduler_ != nullptr) {
        if (audio_ != nullptr) {
            (void)audio_->stop(nullptr); // a capture loop still running ends after its read
        }
        (void)scheduler_->enqueue(new TarselExitScheduler());
        (void)TarselThreadManager::getInstance()->waitTask(scheduler_);
        delete scheduler_;
        scheduler_ = nullptr;
    }
    camera_source_.reset();
    audio_.reset();
    if (fd_ != 0 && file_ != nullptr) {
        (void)file_->fileDupClose(fd_);
        fd_ = 0;
    }
    file_.reset();
}

int TarselRecorderEngine::changeState(int32_t code)
{
    if (machine_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    last_step_.store(code);
    if (code < RE_MSG_RESET || code > RE_MSG_ERROR) {
        return 0;
    }
    TarselMSG msg;
    msg.code = code;
    int result = 0;
    if (machine_->OnStateMessage(msg) == 0) {
        RE_LOG("%s StateMessage return ERROR!!! Error State[%ld]!!",
            REStateMachine::messageName(code), static_cast<long>(machine_->GetState()));
        result = kRefused;
    }
    // The data path follows the steps taken: a refused call leaves a recording running, an
    // error step ends it whether the machine took it or not.
    if (result == 0 || code == RE_MSG_ERROR) {
        forwarding_ = result == 0 && (code == RE_MSG_START || code == RE_MSG_STARTED);
    }
    if (msg.callback != nullptr) {
        msg.callback(msg.arg1, msg.arg2);
    }
    return result;
}

void TarselRecorderEngine::deleteGraph()
{
    if (graph_ != nullptr) {
        (void)graph_->deinit();
        delete graph_;
        graph_ = nullptr;
    }
    graph_spent_ = false;
}

int TarselRecorderEngine::createGraphMngr()
{
    deleteGraph();
    graph_spent_ = false;
    graph_ = TarselGraphFactory::getGraphManagerInstance();
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    (void)graph_->createGraphManager(TARSEL_E_RECORDER);
    (void)graph_->setEventCallback(this, this, nullptr, nullptr);
    return 0;
}

int TarselRecorderEngine::setAudioInputSource(unsigned long source)
{
    if (scheduler_ == nullptr || audio_ == nullptr) {
        return 1;
    }
    TarselFuture<TARSEL_ERRTYPE> future;
    if (scheduler_->enqueue(new TarselAudioSetAudioSourceCmd(audio_.get(), future, source)) != 0) {
        return 1;
    }
    // Bounded: a capture loop ahead of the request keeps the scheduler busy.
    const int64_t deadline = zjx::now_ms() + kSourceWaitMs;
    while (!future.ready() && zjx::now_ms() < deadline) {
        TarselOA_UTIL::sleep(1);
    }
    TARSEL_ERRTYPE result = 1;
    if (!future.ready() || future.get(&result) != 0) {
        return 1;
    }
    return result;
}

TARSEL_ERRTYPE TarselRecorderEngine::init()
{
    if (machine_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    if (machine_->GetState() == RE_STATE_IDLE) {
        return 0;
    }
    RE_LOG(
        "StateMessage return ERROR!!! Error State[%ld]!!", static_cast<long>(machine_->GetState()));
    return 1;
}

TARSEL_ERRTYPE TarselRecorderEngine::setAudioSource(int source)
{
    if (graph_ == nullptr || graph_spent_) {
        const int r = createGraphMngr();
        if (r != 0) {
            errorStep();
            return r;
        }
    }
    int r = changeState(RE_MSG_SETAUDIOSRC);
    if (r != 0) {
        RE_LOG("Retern[%d] is ERROR", r);
        return r;
    }
    deleteAudioSource();
    audio_.reset(new (std::nothrow) TarselAudioInput());
    if (audio_ == nullptr || scheduler_ == nullptr) {
        return 1;
    }
    (void)audio_->setEventHandle(this); // taking a handler cannot fail
    const bool camcorder = camera_source_ != nullptr;
    r = setAudioInputSource(camcorder ? kCamcorderSource : static_cast<unsigned long>(source));
    (void)graph_->setAudioSource(camcorder ? kCamcorderSource : kMicSource);
    if (r != 0) {
        errorStep();
    }
    return 0;
}

void TarselRecorderEngine::deleteAudioSource()
{
    if (audio_ == nullptr) {
        return;
    }
    (void)audio_->flush(nullptr);
    (void)audio_->stop(nullptr);
    // A capture loop on the scheduler ends with its current read (a reset source counts as
    // not capturing while its loop still runs): the source goes only once the loop left it.
    const int64_t deadline = zjx::now_ms() + kLoopLeaveWaitMs;
    while (audio_->inCaptureLoop() && zjx::now_ms() < deadline) {
        TarselOA_UTIL::sleep(1);
    }
    if (audio_->inCaptureLoop()) {
        RE_LOG("audio capture loop did not end, its source is left behind");
        (void)audio_.release();
        return;
    }
    audio_.reset();
}

TARSEL_ERRTYPE TarselRecorderEngine::setVideoSource(int source)
{
    if (graph_ == nullptr || graph_spent_) {
        const int r = createGraphMngr();
        if (r != 0) {
            errorStep();
            return r;
        }
    }
    int r = changeState(RE_MSG_SETVIDEOSRC);
    if (r != 0) {
        RE_LOG("Retern[%d] is ERROR", r);
        return r;
    }
    if (source > 1) {
        return 0;
    }
    if (camera_source_ != nullptr) {
        (void)camera_source_->flush(nullptr);
        (void)camera_source_->stop(nullptr);
        camera_source_.reset();
    }
    camera_source_.reset(new (std::nothrow) TarselCameraInput());
    if (camera_source_ == nullptr) {
        return 1;
    }
    (void)camera_source_->setEventHandle(this); // taking a handler cannot fail
    if (camera_ != nullptr && camera_source_->setCamera(camera_) != 0) {
        return 0;
    }
    r = graph_->setVideoSource(kCameraVideoSource);
    if (r != 0) {
        errorStep();
        return r;
    }
    if (audio_ != nullptr) {
        (void)setAudioInputSource(kCamcorderSource);
        r = graph_->setAudioSource(kCamcorderSource);
        if (r != 0) {
            errorStep();
        }
        return r;
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::setOutputFormat(int format)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    if (camera_source_ == nullptr && audio_ == nullptr) {
        return 1;
    }
    int r = changeState(RE_MSG_SETOUTPUTFMT);
    if (r != 0) {
        RE_LOG("Retern[%d] is ERROR", r);
        return r;
    }
    r = graph_->setOutputFormat(outputFormatFor(format));
    if (r != 0) {
        errorStep();
    }
    return r;
}

TARSEL_ERRTYPE TarselRecorderEngine::setAudioEncoder(int encoder)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    if (camera_source_ == nullptr && audio_ == nullptr) {
        RE_LOG("setAudioEncoder return Fail");
        return 1;
    }
    const int r = changeState(RE_MSG_SETAUDIOENC);
    if (r != 0) {
        RE_LOG("Retern[%d] is ERROR", r);
        return r;
    }
    if (graph_->setAudioEncoder(audioEncoderFor(encoder)) != 0) {
        errorStep();
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::setVideoEncoder(int encoder)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    if (camera_source_ == nullptr && audio_ == nullptr) {
        RE_LOG("setVideoEncoder return Fail");
        return 1;
    }
    const int r = changeState(RE_MSG_SETVIDEOENC);
    if (r != 0) {
        RE_LOG("Retern[%d] is ERROR", r);
        return r;
    }
    if (graph_->setVideoEncoder(videoEncoderFor(encoder)) != 0) {
        errorStep();
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::setVideoSize(int width, int height)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    if (camera_source_ == nullptr) {
        return 1;
    }
    const int r = changeState(RE_MSG_SETVIDEOSIZE);
    if (r != 0) {
        RE_LOG("Retern[%d] is ERROR", r);
        return r;
    }
    if (graph_->setVideoSize(width, height) != 0) {
        errorStep();
    }
    if (camera_source_->setFrameSize(width, height) != 0) {
        errorStep();
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::setVideoFrameRate(int fps)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    if (camera_source_ == nullptr && audio_ == nullptr) {
        RE_LOG("setVideoFrameRate return Fail");
        return 1;
    }
    if (camera_source_ != nullptr) {
        camera_source_->setFrameRate(fps);
    }
    const int r = graph_->setVideoFrameRate(fps);
    if (r != 0) {
        errorStep();
    }
    return r;
}

TARSEL_ERRTYPE TarselRecorderEngine::setCamera(const sp<ICamera>& camera)
{
    camera_ = camera;
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::setPreviewSurface(sp<ISurface> surface)
{
    surface_ = surface;
    if (camera_source_ != nullptr) {
        (void)camera_source_->setPreviewSurface(surface_);
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::setOutputFile(const char* path)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    if (camera_source_ == nullptr && audio_ == nullptr) {
        return 1;
    }
    if (graph_->setOutputFile(path) != 0) {
        errorStep();
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::setOutputFile(int fd, int64_t offset, int64_t length)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    if (camera_source_ == nullptr && audio_ == nullptr) {
        return 1;
    }
    if (file_ == nullptr) {
        return 1;
    }
    if (fd_ != 0) {
        (void)file_->fileDupClose(fd_);
        fd_ = 0;
    }
    fd_ = file_->fileDup(fd);
    RE_LOG("[setFD] new fd = %d", fd_);
    if (graph_->setOutputFile(fd_, offset, length) != 0) {
        errorStep();
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::prepare()
{
    if (machine_ == nullptr || graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    int r = changeState(RE_MSG_PREPARED);
    if (r != 0) {
        RE_LOG("Retern[%d] is ERROR", r);
        return r;
    }
    if (camera_source_ != nullptr && (r = camera_source_->init(nullptr)) != 0) {
        errorStep();
        return r;
    }
    if (audio_ != nullptr && (r = audio_->init(nullptr)) != 0) {
        errorStep();
        return r;
    }
    if ((r = graph_->init()) != 0) {
        errorStep();
        return r;
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::start()
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    int r = changeState(RE_MSG_STARTED);
    if (r != 0) {
        RE_LOG("Retern[%d] is ERROR", r);
        return r;
    }
    if ((r = graph_->start()) != 0) {
        errorStep();
        return r;
    }
    if (camera_source_ != nullptr && (r = camera_source_->start(nullptr)) != 0) {
        errorStep();
        return r;
    }
    if (audio_ != nullptr && scheduler_ != nullptr) {
        audio_->requestCapture();
        auto* request = new (std::nothrow) TarselAudioStartCmd(audio_.get());
        if (request == nullptr || scheduler_->enqueue(request) != 0) {
            delete request;
            audio_->captureNotQueued();
        }
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::stop()
{
    RE_DEBUG("stop");
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    int r = 0;
    if (camera_source_ != nullptr) {
        r = camera_source_->stop(nullptr);
    }
    if (r == 0 && audio_ != nullptr) {
        r = audio_->stop(nullptr);
        // The chunk the capture loop is reading still goes to the graph before its end.
        const int64_t deadline = zjx::now_ms() + kLoopLeaveWaitMs;
        while (r == 0 && audio_->inCaptureLoop() && zjx::now_ms() < deadline) {
            TarselOA_UTIL::sleep(1);
        }
    }
    if (r == 0) {
        // Ends each stream at its source: the graph's move out of recording waits for what
        // the sources delivered and the encoders hold to reach the file.
        r = graph_->stop();
    }
    // A stopped graph has finished its file: the next recording builds a graph anew.
    graph_spent_ = true;
    if (r != 0) {
        errorStep();
        return r;
    }
    if (fd_ != 0 && file_ != nullptr) {
        (void)file_->fileDupClose(fd_);
    }
    fd_ = 0;
    r = changeState(RE_MSG_STOP);
    if (r != 0) {
        RE_LOG("Retern[%d] is ERROR", r);
        return r;
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::close()
{
    RE_DEBUG("close");
    int r = changeState(RE_MSG_STOP);
    if (r != 0) {
        RE_LOG("Retern[%d] is ERROR", r);
        return r;
    }
    if (camera_source_ != nullptr) {
        (void)camera_source_->flush(nullptr);
        (void)camera_source_->stop(nullptr);
    }
    if (audio_ != nullptr) {
        (void)audio_->flush(nullptr);
        (void)audio_->stop(nullptr);
    }
    graph_spent_ = graph_ != nullptr;
    if (graph_ != nullptr && (r = graph_->deinit()) != 0) {
        errorStep();
        return r;
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::reset()
{
    RE_DEBUG("reset");
    // Reset is the way out of an error: from there it takes the recorder back to idle, as
    // from any other state, so the framework can configure it again.
    const bool in_error = machine_ != nullptr && machine_->GetState() == RE_STATE_INVALID;
    (void)changeState(in_error ? RE_MSG_RESET : RE_MSG_STOP);
    if (camera_source_ != nullptr) {
        const int r = camera_source_->reset(nullptr);
        if (r != 0) {
            errorStep();
            return r;
        }
    }
    if (audio_ != nullptr) {
        (void)audio_->reset(nullptr);
    }
    deleteGraph();
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::release()
{
    camera_source_.reset();
    deleteAudioSource();
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::getMaxAmplitude(int* max)
{
    if (audio_ != nullptr && max != nullptr) {
        *max = audio_->maxAmplitude();
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::setVideoData(const TARSEL_DATA_BUFFERTYPE* data, int* time)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    if (camera_source_ == nullptr) {
        return 1;
    }
    if (forwarding_.load()) {
        (void)graph_->setVideoData(data, time);
    }
    return 0;
}

TARSEL_ERRTYPE TarselRecorderEngine::setAudioData(const TARSEL_DATA_BUFFERTYPE* data, int* time)
{
    if (graph_ == nullptr) {
        RE_LOG("PTR is NULL");
        return 1;
    }
    if (audio_ == nullptr) {
        return 1;
    }
    if (forwarding_.load()) {
        (void)graph_->setAudioData(data, time);
    }
    return 0;
}

void TarselRecorderEngine::HandleCameraEvent(int event, void* data, int value)
{
    if (event == kVideoFrameEvent) {
        (void)setVideoData(static_cast<const TARSEL_DATA_BUFFERTYPE*>(data), &value);
    }
}

void TarselRecorderEngine::HandleAudioEvent(int, void* data, int value)
{
    (void)setAudioData(static_cast<const TARSEL_DATA_BUFFERTYPE*>(data), &value);
}

} // namespace android
