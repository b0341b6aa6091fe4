// The face tracking algorithm of the facade ("FACETRACKING"): preview faces (with smiles) and a
// user-chosen object tracked on every frame and published for the HAL ("FT", "OT"), faces
// detected once per still and kept for the face effects, rectangles drawn on request, and the
// settings as camera parameter keys.
#pragma once

#include "CameraAlgoBase.h"
#include "algo_engine.h"
#include "algo_records.h"

namespace android {

class ZJX_EXPORT CameraAlgoFaceTracking : public CameraAlgoBase {
public:
    static constexpr int kStillArrays = 20;

    CameraAlgoFaceTracking();
    ~CameraAlgoFaceTracking() override;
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

    // The latest still's faces; -61 without writing when no still was detected.
    [[nodiscard]] int32_t getImageFaceArray(FaceArray* out) const;
    void Draw_Faces(uint8_t* frame) const;
    void Draw_Faces(uint8_t* image, const FaceArray* faces) const;
    void Draw_Rectangle(uint8_t* image, const FaceRectangle& r, int32_t width, int32_t height,
        uint8_t y, uint8_t u, uint8_t v) const;
    void Draw_Rectangle(uint8_t* image, const ObjectRectangle& r, int32_t width, int32_t height,
        uint8_t y, uint8_t u, uint8_t v) const;

private:
    void drawOutline(uint8_t* image, uint32_t w, uint32_t h, uint32_t x, uint32_t y, int32_t width,
        int32_t height, uint8_t cy, uint8_t cu, uint8_t cv) const;

    void* objectTracking_ = nullptr;
    void* faceTracking_ = nullptr;
    int32_t previewWidth_ = -1;
    int32_t previewHeight_ = -1;
    bool objectTrackingActive_ = false;
    void* faceDetect_ = nullptr;
    int32_t pictureWidth_ = -1;
    int32_t pictureHeight_ = -1;
    FaceArray stillArrays_[kStillArrays];
    int32_t stillCount_ = 0;
    bool stillDetection_ = false;
    int32_t drawRect_ = 0;
};

// Its registry record: "FACETRACKING", the "FT" and "OT" data and "CC_RESET", and the faces of
// the latest still for the face effects.
extern const AlgoEngine kFaceTrackingEngine;

} // namespace android
