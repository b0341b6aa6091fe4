// The snapper algorithm: armed with "CC_RESET", it composes the next burst of stills into one
// grid JPEG through the imaging library's snapper.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "CameraAlgoBase.h"

namespace android {

class ZJX_EXPORT CameraAlgoSnapper : public CameraAlgoBase {
public:
    CameraAlgoSnapper();
    ~CameraAlgoSnapper() override;
    [[nodiscard]] int32_t detectStill(const uint8_t* image, int32_t width, int32_t height) override;
    void initDefaultParameters() override;
    [[nodiscard]] int32_t setParameters(const CameraParameters& params) override;
    [[nodiscard]] int32_t getParameters(CameraParameters& params) const override;
    [[nodiscard]] int32_t getExtData(const char* key, void* data, uint32_t size) const override;
    [[nodiscard]] int32_t setExtData(const char* key, const void* data, uint32_t size) override;

private:
    void* context_ = nullptr;
    std::atomic<int32_t> snapper_{0};
    std::atomic<void*> qvBuffer_{nullptr};
    std::atomic<int32_t> pictureWidth_{0};
    std::atomic<int32_t> pictureHeight_{0};
    std::atomic<int32_t> previewWidth_{0};
    std::atomic<int32_t> previewHeight_{0};
    std::atomic<int32_t> burst_{0};
    std::atomic<int32_t> columns_{2};
    std::string fileName_ = "/tmp/snapper.jpg"; // control thread only
};

} // namespace android
