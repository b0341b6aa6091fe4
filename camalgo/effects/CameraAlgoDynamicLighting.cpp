// The dynamic lighting algorithm and its registry record (see CameraAlgoDynamicLighting.h).
#include "CameraAlgoDynamicLighting.h"

#include <algorithm>

#include "CameraAlgoEffects.h"
#include "dynamic_lighting_glue.h"
#include "pmr_log.h"

namespace android {

CameraAlgoDynamicLighting::CameraAlgoDynamicLighting()
{
    PMR_LOG("Creating CameraAlgoDynamicLighting object");
    (void)DynamicLighting_Create(&context_); // a failure leaves a null context, which refuses all
}

CameraAlgoDynamicLighting::~CameraAlgoDynamicLighting()
{
    PMR_LOG("Destroying CameraAlgoDynamicLighting object");
    (void)DynamicLighting_Destroy(context_); // -1 only for the null context
}

void CameraAlgoDynamicLighting::initDefaultParameters()
{
    PMR_LOG("CameraAlgoDynamicLighting::initDefaultParameters");
}

// The result is 0 whatever the engine did, so a caller cannot learn from it that the still was
// left unprocessed. Failures of the three glue calls end here.
int32_t CameraAlgoDynamicLighting::processStill(uint8_t* image, int32_t width, int32_t height)
{
    PMR_LOG("CameraAlgoDynamicLighting::processStill %p", static_cast<void*>(image));
    // enabled_ is the "dynamic-lighting" type last stored by setParameters, so type 0 skips the
    // engine and leaves the pixels alone.
    if (enabled_ > 0) {
        // Process needs a successful Start, while Stop runs on both paths.
        if (DynamicLighting_Start(context_) == 0)
            (void)DynamicLighting_Process(context_, image, width, height); // logged there
        (void)DynamicLighting_Stop(context_); // releases what Start made
    }
    return 0;
}

int32_t CameraAlgoDynamicLighting::setParameters(const CameraParameters& params)
{
    PMR_LOG("CameraAlgoDynamicLighting::setParameters");
    int32_t type = 0, brightness = 0, sharpness = 0, saturation = 0, contrast = 0, threshold = 0;
    // The current configuration is read first and then overridden key by key, because SetConfig
    // takes all six values at once. A key that is missing (getInt gives -1) or out of range keeps
    // its present value.
    int32_t result = DynamicLighting_GetConfig(
        context_, &type, &brightness, &sharpness, &saturation, &contrast, &threshold);
    if (result != 0)
        return result;
    if (const int v = params.getInt("dynamic-lighting"); v >= 0)
        type = v;
    if (const int v = params.getInt("dynamic-threshold"); v >= 0) {
        // Large values are capped, not refused: 300 is stored as 255.
        threshold = std::min(v, 255);
        PMR_LOG("Scene threshold %d(%d)", threshold, v);
    }
    if (const int v = params.getInt("brightness"); v >= 0 && v <= 200) {
        // Halves the 0 to 200 scale: 100 gives 50 and 200 gives 100. A value of 201 is ignored,
        // not clamped.
        brightness = v / 2;
        PMR_LOG("Map brightness %d -> %d", v, brightness);
    }
    if (const int v = params.getInt("sharpness"); v >= 0 && v <= 200) {
        // Halved like brightness but kept off both ends: 10 gives 5 and is raised to 10, 200 gives
        // 100 and is lowered to 90.
        sharpness = std::clamp(v / 2, 10, 90);
        PMR_LOG("Map sharpness %d -> %d", v, sharpness);
    }
    if (const int v = params.getInt("saturation"); v >= 0 && v <= 200) {
        // The neutral 100 maps to 32, 0 to 16 and 200 to 48. The product comes before the
        // division, so 50 still adds 8.
        saturation = std::clamp(16 + (16 * v) / 100, 16, 48);
        PMR_LOG("Map saturation %d -> %d", v, saturation);
    }
    if (const int v = params.getInt("contrast"); v >= 0 && v <= 200) {
        // Centred on 100: 0 gives -64, 100 gives 0 and 150 gives 32. Division truncates toward
        // zero, so 99 also gives 0.
        contrast = std::clamp((64 * (v - 100)) / 100, -64, 64);
        PMR_LOG("Map conttrast %d -> %d", v, contrast);
    }
    result |= DynamicLighting_SetConfig(
        context_, type, brightness, sharpness, saturation, contrast, threshold);
    // Opens or shuts the gate in processStill. The early return above leaves it as it was.
    enabled_ = type;
    return result;
}

int32_t CameraAlgoDynamicLighting::getParameters(CameraParameters& params) const
{
    int32_t type = 0, brightness = 0, sharpness = 0, saturation = 0, contrast = 0, threshold = 0;
    const int32_t result = DynamicLighting_GetConfig(
        context_, &type, &brightness, &sharpness, &saturation, &contrast, &threshold);
    if (result != 0)
        return result;
    // The four mapped settings are not reported back: the engine holds them on its own scales, not
    // on the 0 to 200 scale of the parameters.
    params.set("dynamic-lighting", type);
    params.set("dynamic-threshold", threshold);
    return 0;
}

namespace {

CameraAlgoBase* makeDynamicLighting() { return new CameraAlgoDynamicLighting; }

} // namespace

constinit const AlgoEngine kDynamicLightingEngine
    = {.key = "DYNAMICLIGHT", .make = makeDynamicLighting};

} // namespace android
