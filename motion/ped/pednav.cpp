// Pedestrian navigation: every step of the host pedometer moves a 2-D position by the step
// size in the current heading; a callback and the text log "walk.txt" follow every step.
#include "ped_internal.h"
#include "qxr_log.h"

#include <cmath>
#include <cstdio>

namespace {

float s_yawBias;
float s_x, s_y;
float s_heading;
uint16_t sLastStepNum;
qx_pednav_callback s_pedNavCB;
float s_stepsize = 0.5588f;
FILE* walkLog;

float current_heading()
{
    float m[9] = {};
    if (QXGetFloatArray(QX_ARRAY_ROTATION_MATRIX, m) != QX_SUCCESS)
        return s_heading;
    float h = static_cast<float>(std::atan2(m[0], m[3]) * 180.0 / M_PI) - 90.0f - s_yawBias;
    if (h < 0)
        h += 360.0f;
    return h;
}

} // namespace

void pednav_step(uint16_t steps, const void*)
{
    uint16_t n = static_cast<uint16_t>(steps - sLastStepNum);
    if (n > 2)
        n = 2;
    sLastStepNum = steps;
    const float h = current_heading();
    const double rad = h * M_PI / 180.0;
    s_y += static_cast<float>(n * s_stepsize * std::cos(rad));
    s_x += static_cast<float>(n * s_stepsize * std::sin(rad));
    s_heading = h;
    if (walkLog) {
        std::fprintf(walkLog, "%f %f %f\n", s_y, s_x, h);
        std::fflush(walkLog);
    }
    if (s_pedNavCB)
        s_pedNavCB(s_x, s_y, h);
}

extern "C" {

qxerror_t QXEnablePedestrianNavigation(void)
{
    if (QXGetState() != QX_STATE_OPENED)
        return QX_ERROR_SM_TRANSITION;
    qxerror_t r = QXEnablePedometer();
    if (r == QX_SUCCESS)
        r = QXSetStepCallbackHidden(pednav_step);
    s_yawBias = 0;
    s_x = s_y = 0;
    sLastStepNum = 0;
    if (!walkLog)
        walkLog = std::fopen("walk.txt", "w");
    return r;
}

qxerror_t QXDisablePedestrianNavigation(void)
{
    if (walkLog) {
        std::fclose(walkLog);
        walkLog = nullptr;
    }
    return QXDisablePedometer();
}

qxerror_t QXPedestrianNavigationGetUserLocation(float* x, float* y, float* heading)
{
    if (!x || !y || !heading)
        return QX_ERROR_INVALID_PARAMETER;
    *x = s_x;
    *y = s_y;
    *heading = s_heading;
    return QX_SUCCESS;
}

qxerror_t QXPedestrianNavigationSetCallback(qx_pednav_callback callback)
{
    s_pedNavCB = callback;
    return QX_SUCCESS;
}

qxerror_t QXPedestrianNavigationSetPosition(float x, float y)
{
    s_x = x;
    s_y = y;
    return QX_SUCCESS;
}

qxerror_t QXPedestrianNavigationSetHeading(void)
{
    s_yawBias += current_heading();
    return QX_SUCCESS;
}

qxerror_t QXPedestrianNavigationSetStepSize(float size)
{
    s_stepsize = size;
    return QX_SUCCESS;
}

} // extern "C"
