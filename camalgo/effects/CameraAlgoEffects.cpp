// The effects the facade registers beside face tracking (see CameraAlgoEffects.h).
#include "CameraAlgoEffects.h"

#include <android/log.h>

#include "live_filter_glue.h"
#include "lomo_glue.h"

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
CAMALGO_EFFECT_BODIES(CameraAlgoFaceBeauty)
CAMALGO_EFFECT_BODIES(CameraAlgoFaceFun)

CameraAlgoLomo::CameraAlgoLomo()
{
    PMR_CLASS_LOG("Creating CameraAlgoLomo object");
    Lomo_Create(&glue_);
}

CameraAlgoLomo::~CameraAlgoLomo()
{
    PMR_CLASS_LOG("Destroying CameraAlgoLomo object");
    Lomo_Destroy(glue_);
}

void CameraAlgoLomo::initDefaultParameters()
{
    PMR_CLASS_LOG("CameraAlgoLomo::initDefaultParameters");
}

int32_t CameraAlgoLomo::processStill(uint8_t* image, int32_t width, int32_t height)
{
    PMR_CLASS_LOG("CameraAlgoLomo::processStill %p", static_cast<void*>(image));
    if (type_ > 0 && strength_ > 0) {
        if (Lomo_Start(glue_) == 0)
            Lomo_Process(glue_, image, width, height);
        Lomo_Stop(glue_);
    }
    return 0;
}

int32_t CameraAlgoLomo::setParameters(const CameraParameters& params)
{
    PMR_CLASS_LOG("CameraAlgoLomo::setParameters");
    int32_t type = 0, strength = 0;
    int32_t result = Lomo_GetConfig(glue_, &type, &strength);
    if (result != 0)
        return result;
    const int t = params.getInt("lomo");
    if (t >= 0)
        type = t;
    const int s = params.getInt("lomo-strength");
    if (s >= 0)
        strength = s;
    result |= Lomo_SetConfig(glue_, type, strength);
    type_ = type;
    strength_ = strength;
    return result;
}

int32_t CameraAlgoLomo::getParameters(CameraParameters& params) const
{
    int32_t type = 0, strength = 0;
    const int32_t result = Lomo_GetConfig(glue_, &type, &strength);
    if (result != 0)
        return result;
    params.set("lomo", type);
    params.set("lomo-strength", strength);
    return result;
}

CameraAlgoLiveFilter::CameraAlgoLiveFilter()
{
    PMR_CLASS_LOG("Creating CameraAlgoLiveFilter object");
    LiveFilter_Create(&glue_);
}

CameraAlgoLiveFilter::~CameraAlgoLiveFilter()
{
    PMR_CLASS_LOG("Destroying CameraAlgoLiveFilter object");
    LiveFilter_Destroy(glue_);
}

void CameraAlgoLiveFilter::initDefaultParameters()
{
    PMR_CLASS_LOG("CameraAlgoLiveFilter::initDefaultParameters");
}

int32_t CameraAlgoLiveFilter::processStill(uint8_t* image, int32_t width, int32_t height)
{
    PMR_CLASS_LOG("CameraAlgoLiveFilter::processStill %p", static_cast<void*>(image));
    if (type_ > 0) {
        LiveFilter_Start(glue_);
        LiveFilter_Process(glue_, image, width, height);
        LiveFilter_Stop(glue_);
    }
    return 0;
}

int32_t CameraAlgoLiveFilter::setParameters(const CameraParameters& params)
{
    PMR_CLASS_LOG("CameraAlgoLiveFilter::setParameters");
    int32_t settings[5] = {0, 0, 0, 0, 0};
    int32_t result = LiveFilter_GetConfig(
        glue_, &settings[0], &settings[1], &settings[2], &settings[3], &settings[4]);
    if (result != 0)
        return result;
    static const char* const kKeys[5]
        = {"lf-type", "lf-cartoon-depth", "lf-cartoon-thre", "lf-wp-size", "lf-mosaic-size"};
    for (int i = 0; i < 5; ++i) {
        const int v = params.getInt(kKeys[i]);
        if (v >= 0)
            settings[i] = v;
    }
    result |= LiveFilter_SetConfig(
        glue_, settings[0], settings[1], settings[2], settings[3], settings[4]);
    type_ = settings[0];
    return result;
}

int32_t CameraAlgoLiveFilter::getParameters(CameraParameters& params) const
{
    int32_t settings[5] = {0, 0, 0, 0, 0};
    const int32_t result = LiveFilter_GetConfig(
        glue_, &settings[0], &settings[1], &settings[2], &settings[3], &settings[4]);
    if (result != 0)
        return result;
    static const char* const kKeys[5]
        = {"lf-type", "lf-cartoon-depth", "lf-cartoon-thre", "lf-wp-size", "lf-mosaic-size"};
    for (int i = 0; i < 5; ++i)
        params.set(kKeys[i], settings[i]);
    return result;
}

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
