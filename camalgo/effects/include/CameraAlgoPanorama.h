// The panorama algorithm: while "panorama" is on, every preview frame goes to the imaging
// library's panorama engine; the shutter key ends the sweep and the stitched result is written
// as a JPEG file. Shown preview frames get a guide: a crosshair at the measured motion and four
// borders coloured by the engine's side flags.
#pragma once

#include <atomic>
#include <cstdint>

#include "CameraAlgoBase.h"

namespace android {

class ZJX_EXPORT CameraAlgoPanorama : public CameraAlgoBase {
public:
    CameraAlgoPanorama();
    ~CameraAlgoPanorama() override;
    [[nodiscard]] int32_t stopVideo() override;
    [[nodiscard]] int32_t detectVideo(const uint8_t* frame) override;
    [[nodiscard]] int32_t processVideo(uint8_t* frame) override;
    void initDefaultParameters() override;
    [[nodiscard]] int32_t setParameters(const CameraParameters& params) override;
    [[nodiscard]] int32_t getParameters(CameraParameters& params) const override;
    [[nodiscard]] int32_t getExtData(const char* key, void* data, uint32_t size) const override;
    [[nodiscard]] int32_t setExtData(const char* key, const void* data, uint32_t size) override;

private:
    void endCapture();
    void* context_ = nullptr;
    // Written on the preview and the control thread alike.
    std::atomic<int32_t> previewWidth_{-1};
    std::atomic<int32_t> previewHeight_{-1};
    std::atomic<int32_t> drawGuides_{0};
    std::atomic<int32_t> state_{0}; // 0 idle, 1 capturing, 2 stitching, 3 done
    std::atomic<bool> enabled_{false};
    std::atomic<bool> shutter_{false};
    std::atomic<bool> resultReady_{false};
    std::atomic<bool> autoPreview_{true};
};

} // namespace android
