// The still and preview effects that the facade registers beside face tracking, and their
// records for its registry (algo_engine.h). An effect with an engine is a CameraAlgoStillEffect
// over its glue family (LOMO, the live filter) or a class of its own over its glue; the face
// effects keep the still faces the facade hands them.
#pragma once

#include <atomic>

#include "CameraAlgoAntishaking.h"
#include "CameraAlgoBase.h"
#include "CameraAlgoDynamicLighting.h"
#include "CameraAlgoFaceFun.h"
#include "CameraAlgoPanorama.h"
#include "CameraAlgoRedeye.h"
#include "CameraAlgoSnapper.h"
#include "algo_engine.h"
#include "algo_records.h"

namespace android {

// The LOMO colour filter with vignette on stills ("lomo", "lomo-strength"; both above 0 run it).
class ZJX_EXPORT CameraAlgoLomo : public CameraAlgoStillEffect {
public:
    CameraAlgoLomo();
    ~CameraAlgoLomo() override;
};

// The live filter on stills ("lf-type" chooses the effect and runs it when above 0;
// "lf-cartoon-depth", "lf-cartoon-thre", "lf-wp-size", "lf-mosaic-size" its settings).
class ZJX_EXPORT CameraAlgoLiveFilter : public CameraAlgoStillEffect {
public:
    CameraAlgoLiveFilter();
    ~CameraAlgoLiveFilter() override;
};

// Soft focus on stills ("soft-focus" chooses the background blur and runs it when above 0 with
// "soft-focus-level" above 0; "soft-focus-region" the region of interest around the subject).
class ZJX_EXPORT CameraAlgoSoftFocus : public CameraAlgoStillEffect {
public:
    CameraAlgoSoftFocus();
    ~CameraAlgoSoftFocus() override;
    // The picture size, type and strength, then the region text (after the size, so that a
    // region given with a new picture size is not replaced by the default region).
    [[nodiscard]] int32_t setParameters(const CameraParameters& params) override;
};

// The two face effects: they work on the faces of the still being processed.
// The face beautifier smooths the skin of the still's faces ("face-beauty" 1 plain, 2 over skin
// masks; "face-beauty-level" the strength; both above 0 run it).
class ZJX_EXPORT CameraAlgoFaceBeauty : public CameraAlgoBase {
public:
    CameraAlgoFaceBeauty();
    ~CameraAlgoFaceBeauty() override;
    [[nodiscard]] int32_t processStill(uint8_t* image, int32_t width, int32_t height) override;
    void initDefaultParameters() override;
    [[nodiscard]] int32_t setParameters(const CameraParameters& params) override;
    [[nodiscard]] int32_t getParameters(CameraParameters& params) const override;
    [[nodiscard]] int32_t setImageFaceArray(const FaceArray* faces);
    const FaceArray& imageFaceArray() const { return faces_; }

private:
    void* context_ = nullptr;
    FaceArray faces_{};
    std::atomic<int32_t> type_{0}, level_{0}; // as last set by setParameters
};

// The registry records of these algorithms.
extern const AlgoEngine kPanoramaEngine;
extern const AlgoEngine kSnapperEngine;
extern const AlgoEngine kAntishakingEngine;
extern const AlgoEngine kRedeyeEngine;
extern const AlgoEngine kFaceBeautyEngine;
extern const AlgoEngine kFaceFunEngine;
extern const AlgoEngine kSoftFocusEngine;
extern const AlgoEngine kDynamicLightingEngine;
extern const AlgoEngine kLomoEngine;
extern const AlgoEngine kLiveFilterEngine;

} // namespace android
