// The funny-face algorithm: with "funnyface" (the effect, 1 to 23) and "funnyface-level" (its
// intensity) above 0, every face that still face detection found is distorted in place.
#pragma once

#include <atomic>

#include "CameraAlgoBase.h"
#include "algo_records.h"

namespace android {

class ZJX_EXPORT CameraAlgoFaceFun : public CameraAlgoBase {
public:
    CameraAlgoFaceFun();
    ~CameraAlgoFaceFun() override;
    [[nodiscard]] int32_t processStill(uint8_t* image, int32_t width, int32_t height) override;
    void initDefaultParameters() override;
    [[nodiscard]] int32_t setParameters(const CameraParameters& params) override;
    [[nodiscard]] int32_t getParameters(CameraParameters& params) const override;
    [[nodiscard]] int32_t setImageFaceArray(const FaceArray* faces);
    const FaceArray& imageFaceArray() const { return faces_; }

private:
    void* context_ = nullptr;
    FaceArray faces_{};
    // As last set by setParameters, read by processStill from the HAL's still thread.
    std::atomic<int32_t> type_{0}, intensity_{0};
};

} // namespace android
