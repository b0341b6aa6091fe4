// The metadata retriever: a fresh engine worker per data source, every call of a worker under
// its lock, the engine library's records handed to the framework as they come.
#include "tarsel_metadata_retriever.h"

#include <android/log.h>

#include <dlfcn.h>

#include <cstring>
#include <new>

#define VO_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselMeta-VisualOn", __VA_ARGS__)

namespace android {

namespace {

constexpr int kUnknownError = static_cast<int>(0x80000000u);

const char* loader_error()
{
    const char* e = dlerror();
    return e != nullptr ? e : "";
}

} // namespace

TarselMetadataRetrieverVisualOn::TarselMetadataRetrieverVisualOn()
    : engine_(new (std::nothrow) voaEngPlayer())
{
    if (engine_ == nullptr) {
        return;
    }
    engine_->library = dlopen(kLibraryPath, RTLD_NOW | RTLD_LOCAL);
    if (engine_->library == nullptr) {
        engine_->library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    }
    if (engine_->library == nullptr) {
        VO_LOG("[tarsel-visualon] Load Module Error %s \n", loader_error());
        return;
    }
    engine_->voaInit = reinterpret_cast<voaEngPlayer::InitFn>(dlsym(engine_->library, "voaInit"));
    engine_->voaSetParam
        = reinterpret_cast<voaEngPlayer::SetParamFn>(dlsym(engine_->library, "voaSetParam"));
    engine_->voaGetParam
        = reinterpret_cast<voaEngPlayer::GetParamFn>(dlsym(engine_->library, "voaGetParam"));
    engine_->voaUninit
        = reinterpret_cast<voaEngPlayer::UninitFn>(dlsym(engine_->library, "voaUninit"));
    if (engine_->voaInit == nullptr || engine_->voaSetParam == nullptr
        || engine_->voaGetParam == nullptr || engine_->voaUninit == nullptr) {
        VO_LOG("[tarsel-visualon] Get function address Error %s \n", loader_error());
    }
    if (engine_->voaInit != nullptr) {
        engine_->engine = engine_->voaInit(kEngineMode);
        if (engine_->engine == nullptr) {
            VO_LOG("[tarsel-visualon] Init Engine was failed.");
        }
    }
}

TarselMetadataRetrieverVisualOn::~TarselMetadataRetrieverVisualOn()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (engine_ == nullptr) {
        return;
    }
    if (engine_->engine != nullptr && engine_->voaUninit != nullptr) {
        (void)engine_->voaUninit(engine_->engine, kEngineMode);
    }
    if (engine_->library != nullptr) {
        dlclose(engine_->library);
    }
    delete engine_;
    engine_ = nullptr;
}

int TarselMetadataRetrieverVisualOn::setDataSource(const char* path)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (engine_ == nullptr || engine_->engine == nullptr || engine_->voaSetParam == nullptr) {
        return -1;
    }
    return engine_->voaSetParam(engine_->engine, kParamPath, const_cast<char*>(path)) < 0 ? -1 : 0;
}

int TarselMetadataRetrieverVisualOn::setDataSource(int fd, int64_t offset, int64_t length)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (engine_ == nullptr || engine_->engine == nullptr || engine_->voaSetParam == nullptr) {
        return -1;
    }
    SourceRecord source{fd, 0, offset, length};
    return engine_->voaSetParam(engine_->engine, kParamSource, &source) < 0 ? -1 : 0;
}

TarselMetadataRetrieverVisualOn::FrameRequest TarselMetadataRetrieverVisualOn::frameRequest(
    int64_t timeUs)
{
    FrameRequest request;
    memset(&request, 0, sizeof request);
    if (timeUs == -1) {
        request.ms = -1;
        request.flags = kAnyFrame;
    } else {
        request.ms = static_cast<int32_t>(timeUs / 1000);
    }
    return request;
}

VideoFrame* TarselMetadataRetrieverVisualOn::getFrameAtTime(int64_t timeUs, int)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (engine_ == nullptr || engine_->engine == nullptr || engine_->voaGetParam == nullptr) {
        return nullptr;
    }
    FrameRequest request = frameRequest(timeUs);
    VideoFrame* frame = nullptr;
    (void)engine_->voaGetParam(engine_->engine, kParamFrame, &frame, &request);
    return frame;
}

MediaAlbumArt* TarselMetadataRetrieverVisualOn::extractAlbumArt()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (engine_ == nullptr || engine_->engine == nullptr || engine_->voaGetParam == nullptr) {
        return nullptr;
    }
    MediaAlbumArt* art = nullptr;
    (void)engine_->voaGetParam(engine_->engine, kParamAlbumArt, &art, nullptr);
    return art;
}

const char* TarselMetadataRetrieverVisualOn::extractMetadata(int keyCode)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (engine_ == nullptr || engine_->engine == nullptr || engine_->voaGetParam == nullptr) {
        return nullptr;
    }
    const char* text = nullptr;
    (void)engine_->voaGetParam(engine_->engine, kParamMetadata,
        reinterpret_cast<void*>(static_cast<intptr_t>(keyCode)), &text);
    return text;
}

TarselMetadataRetriever::TarselMetadataRetriever() = default;
TarselMetadataRetriever::~TarselMetadataRetriever() = default;

int TarselMetadataRetriever::setDataSource(const char* path)
{
    current_ = new (std::nothrow) TarselMetadataRetrieverVisualOn();
    return current_ != nullptr ? current_->setDataSource(path) : kUnknownError;
}

int TarselMetadataRetriever::setDataSource(int fd, int64_t offset, int64_t length)
{
    current_ = new (std::nothrow) TarselMetadataRetrieverVisualOn();
    return current_ != nullptr ? current_->setDataSource(fd, offset, length) : kUnknownError;
}

VideoFrame* TarselMetadataRetriever::getFrameAtTime(int64_t timeUs, int option)
{
    return current_ != nullptr ? current_->getFrameAtTime(timeUs, option) : nullptr;
}

MediaAlbumArt* TarselMetadataRetriever::extractAlbumArt()
{
    return current_ != nullptr ? current_->extractAlbumArt() : nullptr;
}

const char* TarselMetadataRetriever::extractMetadata(int keyCode)
{
    return current_ != nullptr ? current_->extractMetadata(keyCode) : nullptr;
}

} // namespace android
