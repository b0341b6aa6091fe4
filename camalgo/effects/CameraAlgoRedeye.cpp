// The red-eye algorithm and its registry record (see CameraAlgoRedeye.h).
#include "CameraAlgoRedeye.h"

#include "CameraAlgoEffects.h"
#include "redeye_glue.h"

namespace android {

// Plugs the red-eye glue into the still-effect base class through one constant engine record,
// which the constructor hands to the base. The record carries the factory, the glue functions and
// two adapters that pass the setting as an array.
CameraAlgoRedeye::CameraAlgoRedeye() : CameraAlgoStillEffect(kRedeyeEngine) { }
CameraAlgoRedeye::~CameraAlgoRedeye() = default;

namespace {

CameraAlgoBase* makeRedeye() { return new CameraAlgoRedeye; }

const char* const kRedeyeKeys[] = {"red-eye-removal"};

int32_t redeyeGet(void* context, int32_t* v) { return Redeye_GetConfig(context, &v[0]); }

// With settingCount at 1, the adapters touch v[0] alone.
int32_t redeyeSet(void* context, const int32_t* v) { return Redeye_SetConfig(context, v[0]); }

} // namespace

// constinit makes the record ready before dynamic initialisation, so static constructors can
// already read it.
constinit const AlgoEngine kRedeyeEngine = {.key = "REDEYE",
    .make = makeRedeye,
    .className = "CameraAlgoRedeye",
    .create = Redeye_Create,
    .destroy = Redeye_Destroy,
    .process = Redeye_Process,
    .keys = kRedeyeKeys,
    .settingCount = 1,
    .getConfig = redeyeGet,
    .setConfig = redeyeSet,
    .gate = 0b1};

} // namespace android
