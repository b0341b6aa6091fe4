// The face beautifier algorithm (see CameraAlgoEffects.h): the faces of the still being
// processed are smoothed by the imaging library's face beautifier through its glue.
#include "CameraAlgoEffects.h"
#include "face_beauty_glue.h"
#include "pmr_log.h"

namespace android {

CameraAlgoFaceBeauty::CameraAlgoFaceBeauty()
{
    PMR_LOG("Creating CameraAlgoFaceBeauty object");
    (void)FaceBeauty_Create(&context_);
}

CameraAlgoFaceBeauty::~CameraAlgoFaceBeauty()
{
    PMR_LOG("Destroying CameraAlgoFaceBeauty object");
    (void)FaceBeauty_Destroy(context_);
}

void CameraAlgoFaceBeauty::initDefaultParameters()
{
    PMR_LOG("CameraAlgoFaceBeauty::initDefaultParameters");
}

// Takes a full copy, so the caller's array may go away afterwards. The faces stay until the next
// successful call, so they must be handed over before the still they belong to is processed.
int32_t CameraAlgoFaceBeauty::setImageFaceArray(const FaceArray* faces)
{
    // A null pointer is refused and the faces of the earlier call remain in place.
    if (faces == nullptr)
        return -61;
    faces_ = *faces;
    return 0;
}

int32_t CameraAlgoFaceBeauty::processStill(uint8_t* image, int32_t width, int32_t height)
{
    PMR_LOG("CameraAlgoFaceBeauty::processStill %p", static_cast<void*>(image));
    // Both settings must be positive: type 1 with level 0 leaves the still unchanged and does not
    // start the engine.
    if (level_ > 0 && type_ > 0) {
        // The engine, its arena and their buffer exist for this still only.
        if (FaceBeauty_Start(context_) == 0)
            (void)FaceBeauty_Process(context_, image, width, height, &faces_);
        (void)FaceBeauty_Stop(context_);
    }
    return 0;
}

int32_t CameraAlgoFaceBeauty::setParameters(const CameraParameters& params)
{
    PMR_LOG("CameraAlgoFaceBeauty::setParameters");
    int32_t type = 0, level = 0;
    // On failure type_ and level_ keep their old values, so processStill goes on with the same
    // gate.
    const int32_t r = FaceBeauty_GetConfig(context_, &type, &level);
    if (r != 0)
        return r;
    const int t = params.getInt("face-beauty"), l = params.getInt("face-beauty-level");
    // Zero is a real setting that switches the effect off; a negative number, as from a missing
    // key, means no change.
    if (t >= 0)
        type = t;
    if (l >= 0)
        level = l;
    const int32_t result = FaceBeauty_SetConfig(context_, type, level);
    // These copies let processStill test its gate without asking the glue.
    type_ = type;
    level_ = level;
    return result;
}

int32_t CameraAlgoFaceBeauty::getParameters(CameraParameters& params) const
{
    int32_t type = 0, level = 0;
    const int32_t r = FaceBeauty_GetConfig(context_, &type, &level);
    // Both keys are written whatever r says, so a caller has to look at the return value before
    // relying on them.
    params.set("face-beauty", type);
    params.set("face-beauty-level", level);
    return r;
}

} // namespace android
