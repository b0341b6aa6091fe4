// The red-eye algorithm: with "red-eye-removal" above 0, the imaging library's red-eye engine
// repairs the red pupils of every still in place.
#pragma once

#include "algo_engine.h"

namespace android {

class ZJX_EXPORT CameraAlgoRedeye : public CameraAlgoStillEffect {
public:
    CameraAlgoRedeye();
    ~CameraAlgoRedeye() override;
};

} // namespace android
