// The anti-shaking algorithm (see CameraAlgoAntishaking.h).
#include "CameraAlgoAntishaking.h"

#include "antishaking_glue.h"
#include "pmr_log.h"

namespace android {

CameraAlgoAntishaking::CameraAlgoAntishaking()
{
    PMR_LOG("Creating CameraAlgoAntishaking object");
    // A failed Create leaves the context null; every glue call then refuses with -1.
    (void)Antishaking_Create(&context_);
}

CameraAlgoAntishaking::~CameraAlgoAntishaking()
{
    PMR_LOG("Destroying CameraAlgoAntishaking object");
    (void)Antishaking_Destroy(context_);
}

int32_t CameraAlgoAntishaking::detectVideo(const uint8_t* frame)
{
    lastPreview_.store(frame);
    return 0;
}

int32_t CameraAlgoAntishaking::processStill(uint8_t* image, int32_t width, int32_t height)
{
    PMR_LOG("CameraAlgoAntishaking::processStill %p", static_cast<void*>(image));
    if (level_.load() > 0) {
        // Glue failures leave the still as it was (or as far as the engine got); none of them
        // reaches the facade.
        (void)Antishaking_Start(context_);
        (void)Antishaking_Process(context_, image, width, height, lastPreview_.load());
        (void)Antishaking_Stop(context_);
    }
    return 0;
}

void CameraAlgoAntishaking::initDefaultParameters()
{
    PMR_LOG("CameraAlgoAntishaking::initDefaultParameters");
}

int32_t CameraAlgoAntishaking::setParameters(const CameraParameters& params)
{
    PMR_LOG("CameraAlgoAntishaking::setParameters");
    int previewWidth = -1;
    int previewHeight = -1;
    params.getPreviewSize(&previewWidth, &previewHeight);
    int32_t state = 0;
    int32_t r = Antishaking_GetConfig(context_, &state);
    if (r == 0) {
        const int v = params.getInt("anti-shaking");
        if (v >= 0)
            state = v;
        r |= Antishaking_SetConfig(context_, previewWidth, previewHeight, state);
        level_.store(state);
    }
    return r;
}

int32_t CameraAlgoAntishaking::getParameters(CameraParameters& params) const
{
    int32_t state = 0;
    const int32_t r = Antishaking_GetConfig(context_, &state);
    params.set("anti-shaking", state);
    return r;
}

} // namespace android
