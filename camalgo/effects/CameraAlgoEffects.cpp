// The effects the facade registers beside face tracking and their registry records (see
// CameraAlgoEffects.h).
#include "CameraAlgoEffects.h"

#include "live_filter_glue.h"
#include "lomo_glue.h"
#include "pmr_log.h"

namespace android {

#define CAMALGO_EFFECT_BODIES(Name)                                                                \
    Name::Name() { PMR_LOG("Creating " #Name " object"); }                                         \
    Name::~Name() { PMR_LOG("Destroying " #Name " object"); }                                      \
    void Name::initDefaultParameters() { PMR_LOG(#Name "::initDefaultParameters"); }

CAMALGO_EFFECT_BODIES(CameraAlgoPanorama)
CAMALGO_EFFECT_BODIES(CameraAlgoSnapper)
CAMALGO_EFFECT_BODIES(CameraAlgoSoftFocus)
CAMALGO_EFFECT_BODIES(CameraAlgoDynamicLighting)
CAMALGO_EFFECT_BODIES(CameraAlgoFaceBeauty)
CAMALGO_EFFECT_BODIES(CameraAlgoFaceFun)
#undef CAMALGO_EFFECT_BODIES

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

CameraAlgoLomo::CameraAlgoLomo() : CameraAlgoStillEffect(kLomoEngine) { }
CameraAlgoLomo::~CameraAlgoLomo() = default;

CameraAlgoLiveFilter::CameraAlgoLiveFilter() : CameraAlgoStillEffect(kLiveFilterEngine) { }
CameraAlgoLiveFilter::~CameraAlgoLiveFilter() = default;

namespace {

template <typename Algo> CameraAlgoBase* make() { return new Algo; }

// The glue families' settings as one vector of words.
const char* const kLomoKeys[] = {"lomo", "lomo-strength"};

int32_t lomoGet(void* context, int32_t* v) { return Lomo_GetConfig(context, &v[0], &v[1]); }

int32_t lomoSet(void* context, const int32_t* v) { return Lomo_SetConfig(context, v[0], v[1]); }

const char* const kLiveFilterKeys[]
    = {"lf-type", "lf-cartoon-depth", "lf-cartoon-thre", "lf-wp-size", "lf-mosaic-size"};

int32_t liveFilterGet(void* context, int32_t* v)
{
    return LiveFilter_GetConfig(context, &v[0], &v[1], &v[2], &v[3], &v[4]);
}

int32_t liveFilterSet(void* context, const int32_t* v)
{
    return LiveFilter_SetConfig(context, v[0], v[1], v[2], v[3], v[4]);
}

// Extension data the panorama and the snapper own.
const char* const kPanoramaSetKeys[]
    = {"EXIF_PANORAMA", "GPS_DATA", "SHUTTER", "PANORAMA_DONE", nullptr};
const char* const kPanoramaGetKeys[] = {"PANORAMA_DONE", nullptr};
const char* const kSnapperSetKeys[]
    = {"EXIF_SNAPPER", "GPS_DATA", "CC_RESET", "CC_CANCEL", "SNAPPER_SNAPSHOT", nullptr};
const char* const kSnapperGetKeys[] = {"SNAPPER_STATUS", "SNAPPER_HAVE_QV", nullptr};

template <typename Algo> int32_t takeFaces(CameraAlgoBase* algo, const FaceArray* faces)
{
    return static_cast<Algo*>(algo)->setImageFaceArray(faces);
}

} // namespace

constinit const AlgoEngine kPanoramaEngine = {.key = "PANORAMA",
    .make = make<CameraAlgoPanorama>,
    .setDataKeys = kPanoramaSetKeys,
    .getDataKeys = kPanoramaGetKeys};
constinit const AlgoEngine kSnapperEngine = {.key = "SNAPPER",
    .make = make<CameraAlgoSnapper>,
    .setDataKeys = kSnapperSetKeys,
    .getDataKeys = kSnapperGetKeys};
constinit const AlgoEngine kAntishakingEngine
    = {.key = "DEBLUR", .make = make<CameraAlgoAntishaking>};
constinit const AlgoEngine kFaceBeautyEngine = {.key = "FACEBEAUTY",
    .make = make<CameraAlgoFaceBeauty>,
    .takeStillFaces = takeFaces<CameraAlgoFaceBeauty>};
constinit const AlgoEngine kFaceFunEngine = {.key = "FUNNYFACE",
    .make = make<CameraAlgoFaceFun>,
    .takeStillFaces = takeFaces<CameraAlgoFaceFun>};
constinit const AlgoEngine kSoftFocusEngine
    = {.key = "SOFTFOCUS", .make = make<CameraAlgoSoftFocus>};
constinit const AlgoEngine kDynamicLightingEngine
    = {.key = "DYNAMICLIGHT", .make = make<CameraAlgoDynamicLighting>};

constinit const AlgoEngine kLomoEngine = {.key = "LOMO",
    .make = make<CameraAlgoLomo>,
    .className = "CameraAlgoLomo",
    .create = Lomo_Create,
    .destroy = Lomo_Destroy,
    .start = Lomo_Start,
    .stop = Lomo_Stop,
    .process = Lomo_Process,
    .keys = kLomoKeys,
    .settingCount = 2,
    .getConfig = lomoGet,
    .setConfig = lomoSet,
    .gate = 0b11};

constinit const AlgoEngine kLiveFilterEngine = {.key = "LF",
    .make = make<CameraAlgoLiveFilter>,
    .className = "CameraAlgoLiveFilter",
    .create = LiveFilter_Create,
    .destroy = LiveFilter_Destroy,
    .start = LiveFilter_Start,
    .stop = LiveFilter_Stop,
    .process = LiveFilter_Process,
    .keys = kLiveFilterKeys,
    .settingCount = 5,
    .getConfig = liveFilterGet,
    .setConfig = liveFilterSet,
    .gate = 0b1,
    .processWhenStartFails = true};

} // namespace android
