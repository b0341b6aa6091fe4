// The effects the facade registers beside face tracking and their registry records (see
// CameraAlgoEffects.h).
#include "CameraAlgoEffects.h"

#include "live_filter_glue.h"
#include "lomo_glue.h"
#include "pmr_log.h"
#include "soft_focus_glue.h"

namespace android {

// The class is driven by its record: the constructor passes the table defined at the end of this
// file to the base, and that table's make in turn creates this class. Constant initialisation
// means the record is ready before any constructor can read it.
CameraAlgoLomo::CameraAlgoLomo() : CameraAlgoStillEffect(kLomoEngine) { }
CameraAlgoLomo::~CameraAlgoLomo() = default;

CameraAlgoLiveFilter::CameraAlgoLiveFilter() : CameraAlgoStillEffect(kLiveFilterEngine) { }
CameraAlgoLiveFilter::~CameraAlgoLiveFilter() = default;

CameraAlgoSoftFocus::CameraAlgoSoftFocus() : CameraAlgoStillEffect(kSoftFocusEngine) { }
CameraAlgoSoftFocus::~CameraAlgoSoftFocus() = default;

// Soft focus needs its own version because the picture size and the region are not part of the
// two-word settings vector that softFocusSet accepts.
int32_t CameraAlgoSoftFocus::setParameters(const CameraParameters& params)
{
    PMR_LOG("CameraAlgoSoftFocus::setParameters");
    int width = 0, height = 0;
    params.getPictureSize(&width, &height);
    int32_t type = 0, level = 0;
    // Supplies the values for keys the caller left out; if it fails, neither the engine nor
    // settings_ is changed.
    int32_t result = SoftFocus_GetConfig(context_, &type, &level);
    if (result != 0)
        return result;
    const int t = params.getInt("soft-focus"), l = params.getInt("soft-focus-level");
    if (t >= 0)
        type = t;
    if (l >= 0)
        level = l;
    result |= SoftFocus_SetConfig(context_, width, height, type, level);
    // Keeps the cached settings in step with the engine, in the order of kSoftFocusKeys: type
    // first, level second.
    settings_[0] = type;
    settings_[1] = level;
    // The region goes in after SetConfig because it belongs to the picture size set there. Results
    // are combined with OR, so non-zero means at least one call failed but need not be the exact
    // code of either.
    if (const char* region = params.get("soft-focus-region"); region != nullptr)
        result |= SoftFocus_SetRoiS(context_, region);
    return result;
}

namespace {

// One instantiation per class gives each record a plain function pointer. The object comes from
// new, so whoever calls make takes ownership.
template <typename Algo> CameraAlgoBase* make() { return new Algo; }

// The glue families' settings as one vector of words.
const char* const kLomoKeys[] = {"lomo", "lomo-strength"};

// Adapts the separate arguments of the glue to an array. The index of each word must match its
// key's place in kLomoKeys.
int32_t lomoGet(void* context, int32_t* v) { return Lomo_GetConfig(context, &v[0], &v[1]); }

int32_t lomoSet(void* context, const int32_t* v) { return Lomo_SetConfig(context, v[0], v[1]); }

// The order is a contract with liveFilterGet and liveFilterSet: "lf-wp-size" is at index 3, so its
// value travels as v[3]. Moving a key without moving the argument would send its value to another
// setting.
const char* const kLiveFilterKeys[]
    = {"lf-type", "lf-cartoon-depth", "lf-cartoon-thre", "lf-wp-size", "lf-mosaic-size"};

const char* const kSoftFocusKeys[] = {"soft-focus", "soft-focus-level"};

int32_t softFocusGet(void* context, int32_t* v)
{
    return SoftFocus_GetConfig(context, &v[0], &v[1]);
}

// Type and strength alone keep the configured picture size (and with it the region).
int32_t softFocusSet(void* context, const int32_t* v)
{
    // The size is read straight from the context since v has no room for it. The null check must
    // come before that read; the glue's own refusal would be too late.
    auto* ctx = static_cast<SoftFocus_Context*>(context);
    if (ctx == nullptr)
        return -1;
    return SoftFocus_SetConfig(context, ctx->width, ctx->height, v[0], v[1]);
}

// Writes five words, so v must have room for the settingCount given in kLiveFilterEngine.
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
// The closing nullptr marks the end of the list, as no length is stored in the record.
const char* const kPanoramaGetKeys[] = {"PANORAMA_DONE", nullptr};
// "GPS_DATA" is in the panorama's list too, so a key does not identify a single engine.
const char* const kSnapperSetKeys[]
    = {"EXIF_SNAPPER", "GPS_DATA", "CC_RESET", "CC_CANCEL", "SNAPPER_SNAPSHOT", nullptr};
const char* const kSnapperGetKeys[] = {"SNAPPER_STATUS", "SNAPPER_HAVE_QV", nullptr};

// The cast is unchecked. It holds as long as the record pairs this function with a make for the
// same Algo, as kFaceBeautyEngine does.
template <typename Algo> int32_t takeFaces(CameraAlgoBase* algo, const FaceArray* faces)
{
    return static_cast<Algo*>(algo)->setImageFaceArray(faces);
}

} // namespace

// Fields not named here keep their defaults. This record gives no glue functions or settings,
// because CameraAlgoPanorama calls its glue itself.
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
// The key array, settingCount and the get and set adapters describe the same two words and have to
// change together.
constinit const AlgoEngine kSoftFocusEngine = {.key = "SOFTFOCUS",
    .make = make<CameraAlgoSoftFocus>,
    .className = "CameraAlgoSoftFocus",
    .create = SoftFocus_Create,
    .destroy = SoftFocus_Destroy,
    .start = SoftFocus_Start,
    .stop = SoftFocus_Stop,
    .process = SoftFocus_Process,
    .keys = kSoftFocusKeys,
    .settingCount = 2,
    .getConfig = softFocusGet,
    .setConfig = softFocusSet,
    .gate = 0b11};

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

// Of the records in this file, this one alone sets processWhenStartFails. With five settings, a
// new one needs a key, a larger settingCount and another index in both adapters.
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
