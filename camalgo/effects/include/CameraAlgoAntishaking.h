// The anti-shaking algorithm: it remembers the latest preview frame and, with "anti-shaking" on,
// corrects each still against it with the imaging library's deblur engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "CameraAlgoBase.h"

namespace android {

class ZJX_EXPORT CameraAlgoAntishaking : public CameraAlgoBase {
public:
    CameraAlgoAntishaking();
    ~CameraAlgoAntishaking() override;
    // The frame must stay valid until the still that uses it has been processed.
    [[nodiscard]] int32_t detectVideo(const uint8_t* frame) override;
    [[nodiscard]] int32_t processStill(uint8_t* image, int32_t width, int32_t height) override;
    void initDefaultParameters() override;
    [[nodiscard]] int32_t setParameters(const CameraParameters& params) override;
    [[nodiscard]] int32_t getParameters(CameraParameters& params) const override;

private:
    void* context_ = nullptr;
    // Written by the preview thread, read on the still path.
    std::atomic<const uint8_t*> lastPreview_{nullptr};
    std::atomic<int32_t> level_{0};
};

} // namespace android
