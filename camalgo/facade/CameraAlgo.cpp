// The camera-algorithm facade (see CameraAlgo.h).
#include "CameraAlgo.h"

#include <android/log.h>
#include <sys/time.h>

#include <cstring>

#include "CameraAlgoEffects.h"
#include "CameraAlgoFaceTracking.h"
#include "algo_engine.h"

namespace android {

namespace {

#define ALGO_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, "Algo", __VA_ARGS__)

bool is(const char* key, const char* name) { return key != nullptr && std::strcmp(key, name) == 0; }

// Whether a null-terminated key list (null: none) holds the key.
bool listed(const char* const* keys, const char* key)
{
    for (; keys != nullptr && *keys != nullptr; ++keys)
        if (is(key, *keys))
            return true;
    return false;
}

// The registry in its order, which every fanned-out call follows (not the keys' alphabet). The
// fanned-out calls ignore the algorithms' results: every operation reports 0 and none stops early.
const AlgoEngine* const kRegistry[] = {&kPanoramaEngine, &kSnapperEngine, &kAntishakingEngine,
    &kFaceTrackingEngine, &kRedeyeEngine, &kFaceBeautyEngine, &kFaceFunEngine, &kSoftFocusEngine,
    &kDynamicLightingEngine, &kLomoEngine, &kLiveFilterEngine};

int32_t elapsedMs(const timeval& a, const timeval& b)
{
    return static_cast<int32_t>((b.tv_sec - a.tv_sec) * 1000 + (b.tv_usec - a.tv_usec) / 1000);
}

} // namespace

CameraAlgo::CameraAlgo()
{
    ALGO_LOG("Creating CameraAlgo object");
    ALGO_LOG("Build:%s/%s ********", __DATE__, __TIME__);
    for (const AlgoEngine* engine : kRegistry)
        mAlgos.emplace_back(engine, engine->make());
}

CameraAlgo::~CameraAlgo()
{
    ALGO_LOG("Destroying CameraAlgo object");
    for (size_t i = 0; i < mAlgos.size(); ++i) {
        ALGO_LOG("Destroying algo %u \"%s\"", static_cast<unsigned>(i), mAlgos[i].first->key);
        delete mAlgos[i].second;
    }
    ALGO_LOG("Clear mAlgos vector");
    mAlgos.clear();
}

CameraAlgoBase* CameraAlgo::algorithm(const char* key) const
{
    for (const auto& [engine, algo] : mAlgos)
        if (is(key, engine->key))
            return algo;
    return nullptr;
}

int32_t CameraAlgo::startVideo()
{
    ALGO_LOG("Starting video mode");
    const size_t n = mAlgos.size();
    for (size_t i = 0; i < n; ++i) {
        ALGO_LOG(
            "Start video mode on algo %u \"%s\"", static_cast<unsigned>(i), mAlgos[i].first->key);
        (void)mAlgos[i].second->startVideo();
    }
    return 0;
}

int32_t CameraAlgo::stopVideo()
{
    ALGO_LOG("Stopping video mode");
    const size_t n = mAlgos.size();
    for (size_t i = 0; i < n; ++i) {
        ALGO_LOG(
            "Stop video mode on algo %u \"%s\"", static_cast<unsigned>(i), mAlgos[i].first->key);
        (void)mAlgos[i].second->stopVideo();
    }
    return 0;
}

int32_t CameraAlgo::detectVideo(const uint8_t* frame)
{
    for (const auto& entry : mAlgos)
        (void)entry.second->detectVideo(frame);
    return 0;
}

int32_t CameraAlgo::processVideo(uint8_t* frame)
{
    for (const auto& entry : mAlgos)
        (void)entry.second->processVideo(frame);
    return 0;
}

int32_t CameraAlgo::detectStill(const uint8_t* image, int32_t width, int32_t height)
{
    ALGO_LOG("Detect still frame %p", static_cast<const void*>(image));
    const size_t n = mAlgos.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned index = static_cast<unsigned>(i);
        ALGO_LOG("Detect still image  buffer %p on algo %u \"%s\" BEGIN",
            static_cast<const void*>(image), index, mAlgos[i].first->key);
        timeval before{}, after{};
        gettimeofday(&before, nullptr);
        (void)mAlgos[i].second->detectStill(image, width, height);
        gettimeofday(&after, nullptr);
        ALGO_LOG("Detect still image  buffer %p on algo %u \"%s\" completed in %d ms",
            static_cast<const void*>(image), index, mAlgos[i].first->key, elapsedMs(before, after));
    }
    return 0;
}

int32_t CameraAlgo::processStill(uint8_t* image, int32_t width, int32_t height)
{
    ALGO_LOG("Process still frame %p", static_cast<void*>(image));
    // The faces of the detectStill before (none without one) go to the face effects; the results
    // are not checked.
    FaceArray faces{};
    for (const auto& [engine, algo] : mAlgos)
        if (engine->readStillFaces != nullptr)
            (void)engine->readStillFaces(algo, &faces);
    for (const auto& [engine, algo] : mAlgos)
        if (engine->takeStillFaces != nullptr)
            (void)engine->takeStillFaces(algo, &faces);
    const size_t n = mAlgos.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned index = static_cast<unsigned>(i);
        ALGO_LOG("Process still image  buffer %p on algo %u \"%s\" BEGIN",
            static_cast<void*>(image), index, mAlgos[i].first->key);
        timeval before{}, after{};
        gettimeofday(&before, nullptr);
        (void)mAlgos[i].second->processStill(image, width, height);
        gettimeofday(&after, nullptr);
        ALGO_LOG("Process still image  buffer %p on algo %u \"%s\" completed in %d ms",
            static_cast<void*>(image), index, mAlgos[i].first->key, elapsedMs(before, after));
    }
    return 0;
}

void CameraAlgo::initDefaultParameters()
{
    ALGO_LOG("initDefaultParameters");
    const size_t n = mAlgos.size();
    for (size_t i = 0; i < n; ++i) {
        ALGO_LOG("Init default params on algo %u \"%s\"", static_cast<unsigned>(i),
            mAlgos[i].first->key);
        mAlgos[i].second->initDefaultParameters();
    }
}

int32_t CameraAlgo::setParameters(const CameraParameters& params)
{
    const size_t n = mAlgos.size();
    for (size_t i = 0; i < n; ++i) {
        ALGO_LOG("Set params on algo %u \"%s\"", static_cast<unsigned>(i), mAlgos[i].first->key);
        (void)mAlgos[i].second->setParameters(params);
    }
    return 0;
}

int32_t CameraAlgo::getParameters(CameraParameters& params) const
{
    for (const auto& entry : mAlgos)
        (void)entry.second->getParameters(params);
    return 0;
}

int32_t CameraAlgo::setExtParam(const String8& value)
{
    ALGO_LOG("CameraAlgo::setExtParam: %s", value.c_str());
    return 0;
}

int32_t CameraAlgo::setExtParam(const char* key, const String8& value)
{
    ALGO_LOG("CameraAlgo::setExtParam %s: %s", key, value.c_str());
    return 0;
}

String8 CameraAlgo::getExtParam() const
{
    ALGO_LOG("CameraAlgo::getExtParam");
    return String8();
}

String8 CameraAlgo::getExtParam(const char* key) const
{
    ALGO_LOG("CameraAlgo::getExtParam %s", key);
    return String8();
}

int32_t CameraAlgo::setExtData(const char* key, const void* data, uint32_t size)
{
    ALGO_LOG("CameraAlgoBase::setExtData %s: %p [%d]", key, data, static_cast<int>(size));
    // Every owner of the key, in registration order; the OR of their results.
    int32_t result = 0;
    for (const auto& [engine, algo] : mAlgos)
        if (listed(engine->setDataKeys, key))
            result |= algo->setExtData(key, data, size);
    return result;
}

int32_t CameraAlgo::getExtData(const char* key, void* data, uint32_t size) const
{
    // The owner of the key answers; -22 when nobody owns it.
    int32_t result = -22;
    for (const auto& [engine, algo] : mAlgos)
        if (listed(engine->getDataKeys, key))
            result = algo->getExtData(key, data, size);
    return result;
}

} // namespace android
