// Graph manager: builds every object of a graph on creation, sends each engine call to the
// graph's command thread and waits for its future, and tears everything down in order.
#include "tarsel_graph_manager.h"

#include "tarsel_graph_builder.h"
#include "tarsel_graph_controller.h"
#include "tarsel_graph_omx.h"
#include "tarsel_graph_proxy.h"
#include "tarsel_oa.h"
#include "tarsel_omx_adapter.h"

#include <android/log.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define MGR_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-Manager", __VA_ARGS__)

namespace {

// calloc clears the extra byte, which serves as the terminator. The source must not be null, and
// the copy is released with free(), not delete. Null means out of memory.
char* copy_zeroed(const char* s)
{
    size_t n = strlen(s);
    auto* copy = static_cast<char*>(calloc(1, n + 1));
    if (copy != nullptr) {
        memcpy(copy, s, n);
    }
    return copy;
}

} // namespace

TarselGraphManager::TarselGraphManager() = default;

// Tearing down cannot fail in a way a destructor could report.
TarselGraphManager::~TarselGraphManager() { (void)destroy(); }

// Blocks the caller until the command thread has answered, so it must not be used on that thread,
// which would wait for itself. A future that cannot be read gives TARSEL_E_LOCK, kept apart from
// the command's own result.
TARSEL_ERRTYPE TarselGraphManager::wait(const TarselFuture<TARSEL_ERRTYPE>& future)
{
    TARSEL_ERRTYPE value = TARSEL_E_LOCK;
    if (future.get(&value) != 0) {
        return TARSEL_E_LOCK;
    }
    return value;
}

TARSEL_ERRTYPE TarselGraphManager::createGraphManager(TARSEL_E_TYPE type)
{
    type_ = type;
    return create();
}

// Each layer needs the one before: adapter and file access first, then graph and builder, then the
// controller and data flow on the graph, and last the proxy that drives controller and builder.
TARSEL_ERRTYPE TarselGraphManager::create()
{
    adapter_ = TarselOMXFactory::getOMXAdapter();
    if (adapter_ != nullptr) {
        (void)adapter_->init();
        file_ = TarselOA_FILE_Factory::CreateFileIO();
    }
    if (adapter_ != nullptr && file_ != nullptr) {
        // util_ is filled before its address is handed out. The objects below keep pointing at
        // this one record, so listeners set later by setEventCallback() reach them without a
        // further call.
        util_.pOMXAdapter = adapter_;
        util_.pFile = file_;
        graph_ = TarselGraphOMXFactory::getGraphOMXInstance(type_, &util_);
        builder_ = TarselGraphBuilderFactory::getGraphBuilderInstance(type_, graph_, &util_);
        if (graph_ != nullptr) {
            controller_ = new TarselGraphControler(graph_, &util_);
            data_flow_ = new TarselGraphDataFlow(graph_, &util_);
        }
        if (graph_ != nullptr && builder_ != nullptr) {
            char command[256];
            char events[256];
            // The address in the names tells the threads of several managers apart; the cast keeps
            // its low 32 bits.
            snprintf(command, sizeof command, "TarselGraphProxy_CommandScheduler_%x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
            snprintf(events, sizeof events, "TarselGraphProxy_EventScheduler_%x",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
            proxy_ = new TarselGraphProxy(controller_, builder_, command, events);
        }
    }
    if (graph_ != nullptr && builder_ != nullptr && controller_ != nullptr && data_flow_ != nullptr
        && proxy_ != nullptr) {
        // The proxy needs the controller, and the controller needs the graph, so the graph can
        // learn of its proxy only at the end.
        graph_->setProxy(proxy_);
        return 0;
    }
    (void)destroy(); // the creation failed: that is what the caller hears
    return TARSEL_E_CREATE;
}

// Works on a half-built manager too, which create() relies on when it fails. Pointers are set to
// null once deleted, so a later call, such as the one from the destructor, does not release them
// twice.
TARSEL_ERRTYPE TarselGraphManager::destroy()
{
    if (proxy_ != nullptr) {
        (void)deinit(); // torn down whatever the graph answers
    }
    fd_ = 0;
    free(uri_);
    free(headers_);
    uri_ = nullptr;
    headers_ = nullptr;
    if (builder_ != nullptr) {
        // The graph is taken down on the command thread while builder and proxy still exist. A
        // failure is logged and the teardown goes on.
        if (proxy_ != nullptr && wait(proxy_->destroyGraph()) != 0) {
            MGR_LOG("destroy fail, destroyGraph \n");
        }
        delete builder_;
        builder_ = nullptr;
    }
    if (proxy_ != nullptr) {
        // The proxy must stop before the controller and graph are deleted, since its commands use
        // them.
        proxy_->exitProxy();
        delete proxy_;
        proxy_ = nullptr;
    }
    delete controller_;
    delete data_flow_;
    delete graph_;
    delete file_;
    controller_ = nullptr;
    data_flow_ = nullptr;
    graph_ = nullptr;
    file_ = nullptr;
    // The adapter goes last, because OMX may be shut down only after the graph and its components
    // are gone.
    if (adapter_ != nullptr) {
        adapter_->deinit();
        delete adapter_;
        adapter_ = nullptr;
    }
    // Drops the pointers to the deleted adapter and file. The listeners go with them, so they must
    // be set again before a new graph is used.
    util_ = {};
    return 0;
}

// Keeps its own copies, so the caller may release both strings on return. A null uri is refused
// and leaves the earlier source in place.
TARSEL_ERRTYPE TarselGraphManager::setDataSource(char* uri, char* headers)
{
    if (uri == nullptr) {
        return 1;
    }
    free(uri_);
    free(headers_);
    uri_ = copy_zeroed(uri);
    headers_ = headers != nullptr ? copy_zeroed(headers) : nullptr;
    // Null headers are valid input, so a null copy counts as a failure only when headers were
    // given. Both strings are then dropped, so a uri does not remain without its headers.
    if (uri_ == nullptr || (headers != nullptr && headers_ == nullptr)) {
        free(uri_);
        free(headers_);
        uri_ = nullptr;
        headers_ = nullptr;
        return TARSEL_E_CREATE;
    }
    return 0;
}

TARSEL_ERRTYPE TarselGraphManager::setDataSource(int fd, int64_t offset, int64_t length)
{
    // Cleared first, so a refused call leaves no earlier descriptor behind. 0 stands for no
    // descriptor, here and in initAsync().
    fd_ = 0;
    if (fd == 0) {
        return 1;
    }
    // The number is stored without duplicating the descriptor, so the caller must keep it open
    // while the graph reads from it.
    fd_ = fd;
    lseek(fd, static_cast<off_t>(static_cast<int32_t>(offset)), SEEK_SET);
    offset_ = offset;
    length_ = length;
    return 0;
}

TARSEL_ERRTYPE TarselGraphManager::reset() { return builder_ != nullptr ? builder_->reset() : 0; }

TARSEL_ERRTYPE TarselGraphManager::init()
{
    if (proxy_ == nullptr) {
        return 1;
    }
    // A recorder has an extra prepare step, and a failure there is returned without trying init.
    if (type_ == TARSEL_E_RECORDER) {
        TARSEL_ERRTYPE r = wait(proxy_->prepare());
        if (r != 0) {
            return r;
        }
    }
    return wait(proxy_->init());
}

// 0 means the work was queued, not that it succeeded; the outcome arrives later as
// TARSEL_MSG_AsyncComplete. Recorders and a manager without a source get 1.
TARSEL_ERRTYPE TarselGraphManager::initAsync()
{
    if (type_ != TARSEL_E_PLAYER || builder_ == nullptr || proxy_ == nullptr) {
        return 1;
    }
    // A stored uri is preferred to a descriptor when both are set.
    if (uri_ != nullptr) {
        TarselFuture<TARSEL_ERRTYPE> f = proxy_->initAsync(uri_, headers_);
        f.attach(new TarselGraphCompleteCallBackInitAsync(&util_));
        return 0;
    }
    if (fd_ != 0) {
        TarselFuture<TARSEL_ERRTYPE> f = proxy_->initAsync(fd_, offset_, length_);
        f.attach(new TarselGraphCompleteCallBackInitAsync(&util_));
        return 0;
    }
    return 1;
}

// This and the next three calls are queued behind earlier commands and return when their own is
// done; without a proxy they give 1.
TARSEL_ERRTYPE TarselGraphManager::start() { return proxy_ != nullptr ? wait(proxy_->start()) : 1; }
TARSEL_ERRTYPE TarselGraphManager::pause() { return proxy_ != nullptr ? wait(proxy_->pause()) : 1; }
TARSEL_ERRTYPE TarselGraphManager::stop() { return proxy_ != nullptr ? wait(proxy_->stop()) : 1; }
TARSEL_ERRTYPE TarselGraphManager::flush() { return proxy_ != nullptr ? wait(proxy_->flush()) : 1; }

TARSEL_ERRTYPE TarselGraphManager::deinit()
{
    // Called directly and not through the queue: a command waiting on its stream would otherwise
    // hold up the very call meant to end that wait.
    if (controller_ != nullptr) {
        controller_->forceDisconnectStream();
    }
    return proxy_ != nullptr ? wait(proxy_->deinit()) : 1;
}

TARSEL_ERRTYPE TarselGraphManager::setPosition(unsigned long ms)
{
    return proxy_ != nullptr ? wait(proxy_->setPosition(ms)) : 1;
}

TARSEL_ERRTYPE TarselGraphManager::getPosition(unsigned long* ms)
{
    // Waiting here also keeps the caller's variable in scope while the command thread writes to
    // it.
    return proxy_ != nullptr ? wait(proxy_->getPosition(ms)) : 1;
}

TARSEL_ERRTYPE TarselGraphManager::getDuration(unsigned long* ms)
{
    return proxy_ != nullptr ? wait(proxy_->getDuration(ms)) : 1;
}

TARSEL_ERRTYPE TarselGraphManager::cancelcommands()
{
    return controller_ != nullptr ? controller_->cancelcommands() : TARSEL_E_NOT_IMPLEMENTED;
}

// Like setTimeScale() and setPositionAsync(), this goes straight to the controller on the caller's
// thread, so it is not ordered with commands already queued.
TARSEL_ERRTYPE TarselGraphManager::renderSingleFrame()
{
    return controller_ != nullptr ? controller_->renderSingleFrame() : TARSEL_E_NOT_IMPLEMENTED;
}

TARSEL_ERRTYPE TarselGraphManager::setTimeScale(long value)
{
    return controller_ != nullptr ? controller_->setTimeScale(value) : TARSEL_E_NOT_IMPLEMENTED;
}

TARSEL_ERRTYPE TarselGraphManager::setPositionAsync(unsigned long ms)
{
    return controller_ != nullptr ? controller_->prepareSetPosition(ms) : TARSEL_E_NOT_IMPLEMENTED;
}

// Contains the return statement, so it must be the last statement of a method. The argument is the
// complete call: BUILDER_CALL(setVideoSize(w, h)) becomes builder_->setVideoSize(w, h). These
// settings run on the caller's thread, outside the queue.
#define BUILDER_CALL(call) return builder_ != nullptr ? builder_->call : TARSEL_E_NOT_IMPLEMENTED

TARSEL_ERRTYPE TarselGraphManager::setAudioSource(TARSEL_E_AUDIO_SOURCE_TYPE source)
{
    BUILDER_CALL(setAudioSource(source));
}
TARSEL_ERRTYPE TarselGraphManager::setVideoSource(TARSEL_E_VIDEO_SOURCE_TYPE source)
{
    BUILDER_CALL(setVideoSource(source));
}
TARSEL_ERRTYPE TarselGraphManager::setOutputFormat(int32_t format)
{
    BUILDER_CALL(setOutputFormat(format));
}
TARSEL_ERRTYPE TarselGraphManager::setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE codec)
{
    BUILDER_CALL(setAudioEncoder(codec));
}
TARSEL_ERRTYPE TarselGraphManager::setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE codec)
{
    BUILDER_CALL(setVideoEncoder(codec));
}
TARSEL_ERRTYPE TarselGraphManager::setVideoSize(int width, int height)
{
    BUILDER_CALL(setVideoSize(width, height));
}
TARSEL_ERRTYPE TarselGraphManager::setVideoFrameRate(int fps)
{
    BUILDER_CALL(setVideoFrameRate(fps));
}
TARSEL_ERRTYPE TarselGraphManager::setVideoData(const TARSEL_DATA_BUFFERTYPE* data, int* result)
{
    BUILDER_CALL(setVideoData(data, result));
}
TARSEL_ERRTYPE TarselGraphManager::setAudioData(const TARSEL_DATA_BUFFERTYPE* data, int* result)
{
    BUILDER_CALL(setAudioData(data, result));
}
TARSEL_ERRTYPE TarselGraphManager::setOutputFile(const char* path)
{
    // An output path shares the builder's uri entry, with no headers. The cast is needed because
    // setURI takes a plain char*; the builder must not write through it.
    BUILDER_CALL(setURI(const_cast<char*>(path), nullptr));
}
TARSEL_ERRTYPE TarselGraphManager::setOutputFile(int fd, int64_t offset, int64_t length)
{
    // Goes straight to the builder; fd_, offset_ and length_ belong to the input source and stay
    // as they are.
    BUILDER_CALL(setFD(fd, offset, length));
}

TARSEL_ERRTYPE TarselGraphManager::setParameter(
    TARSEL_E_RECODER_PARAMETER_TYPE key, long value, int64_t value64)
{
    // value is narrowed to 32 bits on the way to the builder, while value64 goes through whole.
    return builder_ != nullptr ? builder_->setParameter(key, static_cast<int32_t>(value), value64)
                               : 1;
}

TARSEL_ERRTYPE TarselGraphManager::setHarlenAudioEffect(int mode)
{
    return builder_ != nullptr ? builder_->setHarlenAudioEffect(mode) : 1;
}

TARSEL_ERRTYPE TarselGraphManager::setEventCallback(ITarselGraphStatusEvent* status,
    ITarselGraphInfoEvent* info, ITarselGraphAudRenderEvent* audRender,
    ITarselGraphVidRenderEvent* vidRender, ITarselGraphSurfaceInfo* surfaceInfo,
    ITarselGraphGetBuffer* getBuffer)
{
    // The listeners are held as plain pointers and not owned, so they must live until they are
    // replaced or destroy() clears the record.
    util_.pStatusEvent = status;
    util_.pInfoEvent = info;
    util_.pAudRenderEvent = audRender;
    util_.pVidRenderEvent = vidRender;
    util_.pSurfaceInfo = surfaceInfo;
    util_.pGetBuffer = getBuffer;
    return TARSEL_E_NOT_IMPLEMENTED;
}

TARSEL_ERRTYPE TarselGraphManager::setEventCallback(ITarselGraphStatusEvent* status,
    ITarselGraphInfoEvent* info, ITarselGraphAudRenderEvent* audRender,
    ITarselGraphVidRenderEvent* vidRender)
{
    // The short form also clears a surface info or buffer listener set earlier.
    return setEventCallback(status, info, audRender, vidRender, nullptr, nullptr);
}

void TarselGraphCompleteCallBackInitAsync::update(const TarselFuture<TARSEL_ERRTYPE>& future)
{
    TARSEL_ERRTYPE result = 0;
    // A result that cannot be read is not a success.
    if (future.get(&result) != 0) {
        result = TARSEL_E_LOCK;
    }
    if (util_ != nullptr && util_->pStatusEvent != nullptr) {
        // The second argument tells the asynchronous operations apart: 4 for this one, 13 for the
        // position callback below.
        util_->pStatusEvent->HandleStatusEvent(TARSEL_MSG_AsyncComplete, 4, result);
    }
}

void TarselGraphCompleteCallBackSetPositionAsync::update(const TarselFuture<TARSEL_ERRTYPE>& future)
{
    TARSEL_ERRTYPE result = 0;
    if (future.get(&result) != 0) {
        result = TARSEL_E_LOCK;
    }
    // Cleared on success and failure alike, and before the listener is told, so a listener that
    // reacts at once already finds the flag at 0.
    if (flag_ != nullptr) {
        *flag_ = 0;
    }
    if (util_ != nullptr && util_->pStatusEvent != nullptr) {
        util_->pStatusEvent->HandleStatusEvent(TARSEL_MSG_AsyncComplete, 13, result);
    }
}

// The caller owns the new manager and must call createGraphManager() on it before use, since the
// constructor builds no graph.
ITarselGraph* TarselGraphFactory::getGraphManagerInstance() { return new TarselGraphManager(); }
