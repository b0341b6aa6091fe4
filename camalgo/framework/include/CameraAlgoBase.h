// The interface that the camera HAL drives and the base of every camera algorithm: seventeen
// virtual operations in a fixed slot order (the HAL compiles against it), each with a default
// body that logs and reports success; and two algorithms without effect (a silent one and one
// that logs every call) for hosts that want an algorithm object.
#pragma once

#include <camera/CameraParameters.h>
#include <utils/String8.h>

#include <cstdint>

#include "zjx/base/export.h"

namespace android {

class ZJX_EXPORT CameraAlgoBase {
public:
    CameraAlgoBase();
    virtual ~CameraAlgoBase();

    [[nodiscard]] virtual int32_t startVideo();
    [[nodiscard]] virtual int32_t stopVideo();
    [[nodiscard]] virtual int32_t detectVideo(const uint8_t* frame);
    [[nodiscard]] virtual int32_t processVideo(uint8_t* frame);
    [[nodiscard]] virtual int32_t detectStill(const uint8_t* image, int32_t width, int32_t height);
    [[nodiscard]] virtual int32_t processStill(uint8_t* image, int32_t width, int32_t height);
    virtual void initDefaultParameters();
    [[nodiscard]] virtual int32_t setParameters(const CameraParameters& params);
    [[nodiscard]] virtual int32_t getParameters(CameraParameters& params) const;
    [[nodiscard]] virtual int32_t setExtParam(const String8& value);
    [[nodiscard]] virtual int32_t setExtParam(const char* key, const String8& value);
    virtual String8 getExtParam() const;
    virtual String8 getExtParam(const char* key) const;
    [[nodiscard]] virtual int32_t getExtData(const char* key, void* data, uint32_t size) const;
    [[nodiscard]] virtual int32_t setExtData(const char* key, const void* data, uint32_t size);

    CameraAlgoBase(const CameraAlgoBase&) = delete;
    CameraAlgoBase& operator=(const CameraAlgoBase&) = delete;
};

class ZJX_EXPORT CameraAlgoDummy : public CameraAlgoBase {
public:
    CameraAlgoDummy();
    ~CameraAlgoDummy() override;
};

class ZJX_EXPORT CameraAlgoTest : public CameraAlgoBase {
public:
    CameraAlgoTest();
    ~CameraAlgoTest() override;
    [[nodiscard]] int32_t startVideo() override;
    [[nodiscard]] int32_t stopVideo() override;
    [[nodiscard]] int32_t detectVideo(const uint8_t* frame) override;
    [[nodiscard]] int32_t processVideo(uint8_t* frame) override;
    [[nodiscard]] int32_t detectStill(const uint8_t* image, int32_t width, int32_t height) override;
    [[nodiscard]] int32_t processStill(uint8_t* image, int32_t width, int32_t height) override;
    void initDefaultParameters() override;
    [[nodiscard]] int32_t setParameters(const CameraParameters& params) override;
    [[nodiscard]] int32_t getParameters(CameraParameters& params) const override;
    [[nodiscard]] int32_t setExtParam(const String8& value) override;
    [[nodiscard]] int32_t setExtParam(const char* key, const String8& value) override;
    String8 getExtParam() const override;
    String8 getExtParam(const char* key) const override;
};

} // namespace android
