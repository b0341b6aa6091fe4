// The still and preview effects that the facade registers beside face tracking. Their engines
// join the library step by step; until an effect's engine is there its class keeps the base
// bodies (it logs and reports success) and leaves every frame and still unchanged. The face
// beautifier and the funny-face effect already keep the still faces the facade hands them.
#pragma once

#include "CameraAlgoBase.h"
#include "algo_records.h"

namespace android {

#define CAMALGO_EFFECT_CLASS(Name)                                                                 \
    class ZJX_EXPORT Name : public CameraAlgoBase {                                                \
    public:                                                                                        \
        Name();                                                                                    \
        ~Name() override;                                                                          \
        void initDefaultParameters() override;                                                     \
    };

CAMALGO_EFFECT_CLASS(CameraAlgoPanorama)
CAMALGO_EFFECT_CLASS(CameraAlgoSnapper)
CAMALGO_EFFECT_CLASS(CameraAlgoAntishaking)
CAMALGO_EFFECT_CLASS(CameraAlgoRedeye)
CAMALGO_EFFECT_CLASS(CameraAlgoSoftFocus)
CAMALGO_EFFECT_CLASS(CameraAlgoDynamicLighting)
#undef CAMALGO_EFFECT_CLASS

// The LOMO colour filter with vignette on stills ("lomo", "lomo-strength").
class ZJX_EXPORT CameraAlgoLomo : public CameraAlgoBase {
public:
    CameraAlgoLomo();
    ~CameraAlgoLomo() override;
    int32_t processStill(uint8_t* image, int32_t width, int32_t height) override;
    void initDefaultParameters() override;
    int32_t setParameters(const CameraParameters& params) override;
    int32_t getParameters(CameraParameters& params) const override;

private:
    void* glue_ = nullptr;
    int32_t type_ = 0;
    int32_t strength_ = 0;
};

// The live filter on stills ("lf-type" chooses the effect; "lf-cartoon-depth",
// "lf-cartoon-thre", "lf-wp-size", "lf-mosaic-size" its settings).
class ZJX_EXPORT CameraAlgoLiveFilter : public CameraAlgoBase {
public:
    CameraAlgoLiveFilter();
    ~CameraAlgoLiveFilter() override;
    int32_t processStill(uint8_t* image, int32_t width, int32_t height) override;
    void initDefaultParameters() override;
    int32_t setParameters(const CameraParameters& params) override;
    int32_t getParameters(CameraParameters& params) const override;

private:
    void* glue_ = nullptr;
    int32_t type_ = 0;
};

// The two face effects: they work on the faces of the still being processed.
class ZJX_EXPORT CameraAlgoFaceBeauty : public CameraAlgoBase {
public:
    CameraAlgoFaceBeauty();
    ~CameraAlgoFaceBeauty() override;
    void initDefaultParameters() override;
    int32_t setImageFaceArray(const FaceArray* faces);
    const FaceArray& imageFaceArray() const { return faces_; }

private:
    FaceArray faces_{};
};

class ZJX_EXPORT CameraAlgoFaceFun : public CameraAlgoBase {
public:
    CameraAlgoFaceFun();
    ~CameraAlgoFaceFun() override;
    void initDefaultParameters() override;
    int32_t setImageFaceArray(const FaceArray* faces);
    const FaceArray& imageFaceArray() const { return faces_; }

private:
    FaceArray faces_{};
};

} // namespace android
