// Default bodies of the camera algorithm interface and the two algorithms without effect (see
// CameraAlgoBase.h).
#include "CameraAlgoBase.h"

#include <android/log.h>

namespace android {

namespace {

// Gives the camera algorithm interface bodies that do nothing but log, so that every call succeeds
// with 0 and leaves images, parameters and data untouched. CameraAlgoTest repeats the whole set
// under its own log tag without calling the base bodies, which makes the sequence of calls visible
// in the log. CameraAlgoDummy logs only its construction and destruction here. No body keeps any
// state, so the calls may come in any order.
#define BASE_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, "AlgoBase", __VA_ARGS__)
#define DUMMY_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, "AlgoD", __VA_ARGS__)
#define TEST_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, "AlgoTest", __VA_ARGS__)

} // namespace

CameraAlgoBase::CameraAlgoBase() { BASE_LOG("Creating CameraAlgoBase object"); }

CameraAlgoBase::~CameraAlgoBase() { BASE_LOG("Destroying CameraAlgoBase object"); }

int32_t CameraAlgoBase::startVideo()
{
    BASE_LOG("CameraAlgoBase::startVideo");
    return 0;
}

int32_t CameraAlgoBase::stopVideo()
{
    BASE_LOG("CameraAlgoBase::stopVideo");
    return 0;
}

// The two per-frame calls of the base are silent, unlike its still calls, so a running preview
// adds no log lines here.
int32_t CameraAlgoBase::detectVideo(const uint8_t*) { return 0; }

int32_t CameraAlgoBase::processVideo(uint8_t*) { return 0; }

// Prints the address alone; the pixels are not read and the size is ignored.
int32_t CameraAlgoBase::detectStill(const uint8_t* image, int32_t, int32_t)
{
    BASE_LOG("CameraAlgoBase::detectStill %p", static_cast<const void*>(image));
    return 0;
}

int32_t CameraAlgoBase::processStill(uint8_t* image, int32_t, int32_t)
{
    BASE_LOG("CameraAlgoBase::processStill %p", static_cast<void*>(image));
    return 0;
}

void CameraAlgoBase::initDefaultParameters() { BASE_LOG("CameraAlgoBase::initDefaultParameters"); }

// The parameters are dumped to show what arrived, but not stored, so a later getParameters has
// nothing of them to give back.
int32_t CameraAlgoBase::setParameters(const CameraParameters& params)
{
    BASE_LOG("CameraAlgoBase::setParameters");
    params.dump();
    return 0;
}

// Adds no keys: the caller's object comes back with exactly what it held before.
int32_t CameraAlgoBase::getParameters(CameraParameters& params) const
{
    BASE_LOG("CameraAlgoBase::getParameters");
    params.dump();
    return 0;
}

int32_t CameraAlgoBase::setExtParam(const String8& value)
{
    BASE_LOG("CameraAlgoBase::setExtParam: %s", value.c_str());
    return 0;
}

// The key goes straight to a %s conversion, so it must be a terminated string; the same holds for
// the other calls that take a key.
int32_t CameraAlgoBase::setExtParam(const char* key, const String8& value)
{
    BASE_LOG("CameraAlgoBase::setExtParam %s: %s", key, value.c_str());
    return 0;
}

String8 CameraAlgoBase::getExtParam() const
{
    BASE_LOG("CameraAlgoBase::getExtParam");
    return String8();
}

// Each key gets the same empty string, so the answer does not tell an unknown key from an empty
// value.
String8 CameraAlgoBase::getExtParam(const char* key) const
{
    BASE_LOG("CameraAlgoBase::getExtParam %s", key);
    return String8();
}

// The result is 0 although data is not written, so a caller that needs the contents must
// initialise the buffer itself.
int32_t CameraAlgoBase::getExtData(const char* key, void* data, uint32_t size) const
{
    // The cast matches the %d conversion; a size above 2147483647 would show as negative.
    BASE_LOG("CameraAlgoBase::getExtData %s: %p [%d]", key, data, static_cast<int>(size));
    return 0;
}

int32_t CameraAlgoBase::setExtData(const char* key, const void* data, uint32_t size)
{
    BASE_LOG("CameraAlgoBase::setExtData %s: %p [%d]", key, data, static_cast<int>(size));
    return 0;
}

CameraAlgoDummy::CameraAlgoDummy() { DUMMY_LOG("Creating CameraAlgoDummy object"); }

CameraAlgoDummy::~CameraAlgoDummy() { DUMMY_LOG("Destroying CameraAlgoDummy object"); }

CameraAlgoTest::CameraAlgoTest() { TEST_LOG("Creating CameraAlgoTest object"); }

CameraAlgoTest::~CameraAlgoTest() { TEST_LOG("Destroying CameraAlgoTest object"); }

int32_t CameraAlgoTest::startVideo()
{
    TEST_LOG("CameraAlgoTest::startVideo");
    return 0;
}

int32_t CameraAlgoTest::stopVideo()
{
    TEST_LOG("CameraAlgoTest::stopVideo");
    return 0;
}

// Unlike the base body this one logs, which means a line for each frame passed to it, and another
// from processVideo.
int32_t CameraAlgoTest::detectVideo(const uint8_t* frame)
{
    TEST_LOG("CameraAlgoTest::detectVideo %p", static_cast<const void*>(frame));
    return 0;
}

int32_t CameraAlgoTest::processVideo(uint8_t* frame)
{
    TEST_LOG("CameraAlgoTest::processVideo %p", static_cast<void*>(frame));
    return 0;
}

int32_t CameraAlgoTest::detectStill(const uint8_t* image, int32_t, int32_t)
{
    TEST_LOG("CameraAlgoTest::detectStill %p", static_cast<const void*>(image));
    return 0;
}

int32_t CameraAlgoTest::processStill(uint8_t* image, int32_t, int32_t)
{
    TEST_LOG("CameraAlgoTest::processStill %p", static_cast<void*>(image));
    return 0;
}

void CameraAlgoTest::initDefaultParameters() { TEST_LOG("CameraAlgoTest::initDefaultParameters"); }

int32_t CameraAlgoTest::setParameters(const CameraParameters& params)
{
    TEST_LOG("CameraAlgoTest::setParameters");
    params.dump();
    return 0;
}

// As in the base, the dump shows the object as the caller handed it in.
int32_t CameraAlgoTest::getParameters(CameraParameters& params) const
{
    TEST_LOG("CameraAlgoTest::getParameters");
    params.dump();
    return 0;
}

int32_t CameraAlgoTest::setExtParam(const String8& value)
{
    TEST_LOG("CameraAlgoTest::setExtParam: %s", value.c_str());
    return 0;
}

int32_t CameraAlgoTest::setExtParam(const char* key, const String8& value)
{
    TEST_LOG("CameraAlgoTest::setExtParam %s: %s", key, value.c_str());
    return 0;
}

String8 CameraAlgoTest::getExtParam() const
{
    TEST_LOG("CameraAlgoTest::getExtParam");
    return String8();
}

String8 CameraAlgoTest::getExtParam(const char* key) const
{
    TEST_LOG("CameraAlgoTest::getExtParam %s", key);
    return String8();
}

} // namespace android
