// The dynamic lighting algorithm: with "dynamic-lighting" above 0, every still is brightened in
// its dark parts by the dynamic lighting engine, in place; preview frames pass untouched. The
// HAL's 0 to 200 picture settings map into the engine's parameters.
#pragma once

#include <atomic>

#include "CameraAlgoBase.h"

namespace android {

class ZJX_EXPORT CameraAlgoDynamicLighting : public CameraAlgoBase {
public:
    CameraAlgoDynamicLighting();
    ~CameraAlgoDynamicLighting() override;
    [[nodiscard]] int32_t processStill(uint8_t* image, int32_t width, int32_t height) override;
    void initDefaultParameters() override;
    [[nodiscard]] int32_t setParameters(const CameraParameters& params) override;
    [[nodiscard]] int32_t getParameters(CameraParameters& params) const override;

private:
    void* context_ = nullptr;
    // The last "dynamic-lighting" value: set by setParameters, read by processStill, which the
    // HAL may call from other threads.
    std::atomic<int32_t> enabled_{0};
};

} // namespace android
