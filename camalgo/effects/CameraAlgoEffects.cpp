// The effects the facade registers beside face tracking (see CameraAlgoEffects.h).
#include "CameraAlgoEffects.h"

#include <android/log.h>

namespace android {

#define PMR_CLASS_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, "Pmr", __VA_ARGS__)

#define CAMALGO_EFFECT_BODIES(Name)                                                                \
    Name::Name() { PMR_CLASS_LOG("Creating " #Name " object"); }                                   \
    Name::~Name() { PMR_CLASS_LOG("Destroying " #Name " object"); }                                \
    void Name::initDefaultParameters() { PMR_CLASS_LOG(#Name "::initDefaultParameters"); }

CAMALGO_EFFECT_BODIES(CameraAlgoPanorama)
CAMALGO_EFFECT_BODIES(CameraAlgoSnapper)
CAMALGO_EFFECT_BODIES(CameraAlgoAntishaking)
CAMALGO_EFFECT_BODIES(CameraAlgoRedeye)
CAMALGO_EFFECT_BODIES(CameraAlgoSoftFocus)
CAMALGO_EFFECT_BODIES(CameraAlgoDynamicLighting)
CAMALGO_EFFECT_BODIES(CameraAlgoLomo)
CAMALGO_EFFECT_BODIES(CameraAlgoLiveFilter)
CAMALGO_EFFECT_BODIES(CameraAlgoFaceBeauty)
CAMALGO_EFFECT_BODIES(CameraAlgoFaceFun)

int32_t CameraAlgoFaceBeauty::setImageFaceArray(const FaceArray* faces)
{
    if (faces == nullptr)
        return -61;
    faces_ = *faces;
    return 0;
}

int32_t CameraAlgoFaceFun::setImageFaceArray(const FaceArray* faces)
{
    if (faces == nullptr)
        return -61;
    faces_ = *faces;
    return 0;
}

} // namespace android
