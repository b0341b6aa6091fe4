// The camera-algorithm facade that the camera HAL creates: it owns the eleven algorithm objects
// in a fixed registry, built from their records (algo_engine.h), and passes every call on to them
// in registration order, routes keyed extension data to the algorithms whose records own the
// key, times every algorithm on stills and hands the faces of a still to the face effects before
// they run.
#pragma once

#include <utility>
#include <vector>

#include "CameraAlgoBase.h"
#include "algo_engine.h"

namespace android {

class ZJX_EXPORT CameraAlgo : public CameraAlgoBase {
public:
    CameraAlgo();
    ~CameraAlgo() override;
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
    [[nodiscard]] int32_t getExtData(const char* key, void* data, uint32_t size) const override;
    [[nodiscard]] int32_t setExtData(const char* key, const void* data, uint32_t size) override;

    // The algorithm registered under a key, null for an unknown key.
    CameraAlgoBase* algorithm(const char* key) const;

private:
    // (record, algorithm) in registration order; the key is the record's.
    std::vector<std::pair<const AlgoEngine*, CameraAlgoBase*>> mAlgos;
};

} // namespace android
