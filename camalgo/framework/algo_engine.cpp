// The per-still algorithm driven by its engine record (see algo_engine.h).
#include "algo_engine.h"

#include "pmr_log.h"

namespace android {

CameraAlgoStillEffect::CameraAlgoStillEffect(const AlgoEngine& engine) : engine_(engine)
{
    PMR_LOG("Creating %s object", engine_.className);
    (void)engine_.create(&context_); // a failure is logged by the glue; the handle stays null
}

CameraAlgoStillEffect::~CameraAlgoStillEffect()
{
    PMR_LOG("Destroying %s object", engine_.className);
    (void)engine_.destroy(context_);
}

void CameraAlgoStillEffect::initDefaultParameters()
{
    PMR_LOG("%s::initDefaultParameters", engine_.className);
}

bool CameraAlgoStillEffect::gateOpen() const
{
    for (int i = 0; i < engine_.settingCount; ++i)
        if ((engine_.gate & (1u << i)) != 0 && settings_[i] <= 0)
            return false;
    return true;
}

int32_t CameraAlgoStillEffect::processStill(uint8_t* image, int32_t width, int32_t height)
{
    PMR_LOG("%s::processStill %p", engine_.className, static_cast<void*>(image));
    if (!gateOpen())
        return 0;
    const bool started = engine_.start == nullptr || engine_.start(context_) == 0;
    if (started || engine_.processWhenStartFails)
        (void)engine_.process(context_, image, width, height);
    if (engine_.stop != nullptr)
        (void)engine_.stop(context_); // releases whatever Start acquired
    return 0;
}

int32_t CameraAlgoStillEffect::setParameters(const CameraParameters& params)
{
    PMR_LOG("%s::setParameters", engine_.className);
    int32_t values[kEngineMaxSettings] = {};
    int32_t result = engine_.getConfig(context_, values);
    if (result != 0)
        return result;
    for (int i = 0; i < engine_.settingCount; ++i) {
        const int v = params.getInt(engine_.keys[i]);
        if (v >= 0)
            values[i] = v;
    }
    result |= engine_.setConfig(context_, values);
    for (int i = 0; i < engine_.settingCount; ++i)
        settings_[i] = values[i];
    return result;
}

int32_t CameraAlgoStillEffect::getParameters(CameraParameters& params) const
{
    int32_t values[kEngineMaxSettings] = {};
    const int32_t result = engine_.getConfig(context_, values);
    if (result != 0)
        return result;
    for (int i = 0; i < engine_.settingCount; ++i)
        params.set(engine_.keys[i], values[i]);
    return result;
}

} // namespace android
