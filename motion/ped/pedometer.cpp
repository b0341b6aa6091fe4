// The host pedometer: the walker's forward acceleration, freed of the heading, is band-passed
// into a ring and correlated with three stored step shapes; taps, shakes and turns restart its
// history.
#include "ped_internal.h"
#include "qxr_gesture.h"
#include "qxr_log.h"
#include "wrap32.h"

#include <cmath>
#include <cstring>

PedState sPed;

namespace {

const char* const kTag = "QXR-ped";

const int32_t defaultShape1[20] = {-208, 2498, 5566, 6692, 7368, 8138, 8940, 6538, 3449, 646, -3436,
    -3648, -9587, -11363, -6811, -6313, -8050, -4411, -2169, 0};
const int32_t defaultShape2[20] = {-2067, 3373, 3662, 3816, 3756, 3429, 3212, 6050, 6845, 5737,
    2469, -1894, -2066, -674, -5348, -12587, -7144, -2636, -2019, -3179};
const int32_t defaultShape3[16] = {4665, 6260, 7168, 9169, 9567, 5251, 725, -74, -2360, -6857,
    -8597, -10187, -7802, -7987, -5915, -3807};
const int32_t* const allShapes[3] = {defaultShape1, defaultShape2, defaultShape3};
const int allShapeLen[3] = {20, 20, 16};

int32_t mul30(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(a) * b) >> 30);
}

int wrap(int i)
{
    i %= PED_RING;
    return i < 0 ? i + PED_RING : i;
}

void init_state()
{
    std::memset(&sPed, 0, sizeof sPed);
    sPed.stride = 50;
    sPed.prev_gravity[2] = 1 << 30;
}

void reset_detector()
{
    std::memset(sPed.history, 0, sizeof sPed.history);
    sPed.holdoff = -80;
}

bool enabled() { return sPed.marker == '7'; }
bool opened() { return QXGetState() >= QX_STATE_OPENED; }

// The heading-free attitude: the body quaternion turned back about the vertical by its yaw.
void QXPedQBody2P(const int32_t q[4], int32_t p[4])
{
    const double q0 = q[0] / 1073741824.0, q1 = q[1] / 1073741824.0, q2 = q[2] / 1073741824.0,
                 q3 = q[3] / 1073741824.0;
    const double psi = std::atan2(2 * (q1 * q2 + q0 * q3), 2 * (q0 * q0 + q2 * q2) - 1);
    const int32_t r[4] = {static_cast<int32_t>(std::cos(psi / 2) * 1073741824.0), 0, 0,
        static_cast<int32_t>(-std::sin(psi / 2) * 1073741824.0)};
    QXQMult(r, q, p);
}

qxerror_t setData()
{
    int32_t q[4], a[3];
    QXR_RETURN_IF_ERROR(kTag, FIFOGetQuaternion(q));
    QXR_RETURN_IF_ERROR(kTag, FIFOGetAccel(a));
    int32_t p[4], pinv[4], t[4], w[4];
    QXPedQBody2P(q, p);
    QXQInvert(p, pinv);
    const int32_t v[4] = {0, a[0], a[1], a[2]};
    QXQMult(p, v, t);
    QXQMult(t, pinv, w);
    const int32_t x = sPed.direction ? w[1] : w[2];
    int32_t* s = sPed.bandpass; // x1, x2, y1, y2
    const int32_t y = wadd32(wadd32(mul30(wsub32(x, s[1]), 170779694), mul30(s[2], 1751519318)),
        mul30(s[3], -732182435));
    s[3] = s[2];
    s[2] = y;
    s[1] = s[0];
    s[0] = x;
    if (sPed.holdoff < 0) {
        sPed.history[sPed.ring_index] = 0;
        sPed.holdoff += sPed.data_rate;
    } else {
        sPed.history[sPed.ring_index] = y;
    }
    return QX_SUCCESS;
}

int32_t FilterHigh(int32_t x, int32_t* s)
{ // s: x1, x2, y1, y2
    float y = static_cast<float>(static_cast<int64_t>(x) + s[1] - 2 * static_cast<int64_t>(s[0]))
            * 0.8005924f
        + static_cast<float>(s[2]) * 1.5610181f - static_cast<float>(s[3]) * 0.6413515f;
    int32_t out = static_cast<int32_t>(std::fmax(-2147483648.0f, std::fmin(2147483520.0f, y)));
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = out;
    return out;
}

// A shaken device: a large high-passed world acceleration, or a jump against the last packet.
qxerror_t checkHighAccel(bool* shaken)
{
    int32_t lin[3];
    QXR_RETURN_IF_ERROR(kTag, FIFOGetLinearAccelWorld(lin));
    int64_t energy = 0;
    int32_t y[3];
    for (int i = 0; i < 3; ++i) {
        y[i] = FilterHigh(lin[i], sPed.highpass[i]);
        energy += static_cast<int64_t>(y[i]) * y[i];
    }
    energy >>= 20;
    auto jump = [&](int k) { return abs64(static_cast<int64_t>(y[k]) - sPed.prev_highpass[k]); };
    *shaken = energy > 2000 || jump(0) > 0x9900 || jump(1) > 0x9900 || jump(2) > 0x8000;
    std::memcpy(sPed.prev_highpass, y, sizeof y);
    return QX_SUCCESS;
}

// A turned device: gravity in the body frame moved by more than 20 degrees.
qxerror_t checkOrientation(bool* turned)
{
    int32_t m[9];
    QXR_RETURN_IF_ERROR(kTag, QXGetArray(QX_ARRAY_ROTATION_MATRIX, m));
    *turned = false;
    int32_t dot = 0;
    for (int i = 0; i < 3; ++i)
        dot = wadd32(dot, mul30(m[6 + i], sPed.prev_gravity[i]));
    ++sPed.orientation_counter;
    if (sPed.orientation_counter * sPed.data_rate >= 67) {
        std::memcpy(sPed.prev_gravity, m + 6, sizeof sPed.prev_gravity);
        sPed.orientation_counter = 0;
        *turned = dot <= 1008987268;
    }
    return QX_SUCCESS;
}

void corrx(const int32_t* shape, int len, int n)
{
    for (int i = 0; i < n; ++i) {
        int start = wrap(sPed.ring_index - len - i);
        int64_t sum = 0;
        for (int k = 0; k < len; ++k)
            sum += static_cast<int64_t>(sPed.history[wrap(start + k)]) * shape[k];
        sPed.correlation[i] = static_cast<int32_t>(sum >> 3);
    }
}

int maxVec(const int32_t* v, int n)
{
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (v[i] > v[best])
            best = i;
    return best;
}

void revPeak(int end, int len, int32_t* maximum, int32_t* minimum)
{
    *maximum = INT32_MIN;
    *minimum = INT32_MAX;
    for (int k = 1; k <= len; ++k) {
        int32_t v = sPed.history[wrap(end - k)];
        if (v > *maximum)
            *maximum = v;
        if (v < *minimum)
            *minimum = v;
    }
}

bool checkEnergyBalance(int start, int len)
{
    int64_t positive = 0, negative = 0;
    for (int k = 0; k < len; ++k) {
        int32_t v = sPed.history[wrap(start + k)];
        if (v > 0)
            positive += v;
        else
            negative += v;
    }
    return positive <= 120000 && negative >= -120000;
}

void onGesture(qxGstrxEvent* event)
{
    if (event && event->type == 8)
        reset_detector();
}

} // namespace

qxerror_t UpdatePedometer(void)
{
    QXR_RETURN_IF_ERROR(kTag, setData());
    sPed.ring_index = wrap(sPed.ring_index + 1);
    bool shaken = false, turned = false;
    QXR_RETURN_IF_ERROR(kTag, checkHighAccel(&shaken));
    if (shaken)
        reset_detector();
    QXR_RETURN_IF_ERROR(kTag, checkOrientation(&turned));
    if (turned)
        reset_detector();
    if (++sPed.search_length <= 4)
        return QX_SUCCESS;

    int32_t best = 0, maximum = 0, minimum = 0;
    int position = 0, length = 0;
    for (int s = 0; s < 3; ++s) {
        const int len = allShapeLen[s];
        const int n = sPed.search_length + 4 > PED_RING ? PED_RING : sPed.search_length + 4;
        corrx(allShapes[s], len, n);
        const int lag = maxVec(sPed.correlation, n - 4);
        if (s == 0 || sPed.correlation[lag] > best) {
            best = sPed.correlation[lag];
            position = wrap(sPed.ring_index - len - lag);
            length = len;
            revPeak(position + len, len, &maximum, &minimum);
        }
    }
    if (best <= 33899999 || best > 140700000 || maximum <= 3999 || minimum >= -3999
        || !checkEnergyBalance(position, length)) {
        sPed.search_length -= 4;
        return QX_SUCCESS;
    }
    int32_t next = static_cast<int32_t>(sPed.ring_index - position - 1.5 * length);
    if (next < -PED_RING)
        next += PED_RING;
    else if (next > 699)
        next -= PED_RING;
    sPed.search_length = next;
    ++sPed.step_count;
    const uint16_t count = static_cast<uint16_t>(sPed.step_count);
    if (sPed.hidden_cb)
        sPed.hidden_cb(count, &sPed);
    if (sPed.step_cb)
        sPed.step_cb(count, &sPed);
    return QX_SUCCESS;
}

extern "C" {

qxerror_t QXEnablePedometer(void)
{
    if (QXGetState() != QX_STATE_OPENED)
        return QX_ERROR_SM_TRANSITION;
    init_state();
    sPed.marker = '7';
    for (int s = 0; s < 3; ++s) {
        int64_t e = 0;
        for (int k = 0; k < allShapeLen[s]; ++k)
            e += static_cast<int64_t>(allShapes[s][k]) * allShapes[s][k];
        sPed.shape_energy[s] = e;
    }
    QXR_RETURN_IF_ERROR(kTag, RegisterHighRateProcess(UpdatePedometer));
    QXR_RETURN_IF_ERROR(kTag, FIFOSendQuaternion(512));
    QXR_RETURN_IF_ERROR(kTag, FIFOSendLinearAccelWorld(QX_ALL_AXES, 512));
    QXR_RETURN_IF_ERROR(kTag, FIFOSendAccel(QX_ALL_AXES, 512));
    qxerror_t r = QXSetGesturePedometer(onGesture);
    if (r != QX_SUCCESS)
        QXR_LOG_RESULT(kTag, r);
    return r;
}

qxerror_t QXDisablePedometer(void)
{
    if (!enabled())
        return QX_ERROR_FEATURE_NOT_ENABLED;
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    QXR_RETURN_IF_ERROR(kTag, UnRegisterHighRateProcess(UpdatePedometer));
    QXR_RETURN_IF_ERROR(kTag, FIFOSendQuaternion(0));
    QXR_RETURN_IF_ERROR(kTag, FIFOSendLinearAccelWorld(QX_ALL_AXES, 0));
    QXR_RETURN_IF_ERROR(kTag, FIFOSendAccel(QX_ALL_AXES, 0));
    QXR_RETURN_IF_ERROR(kTag, QXDisableGesturePedometer());
    init_state();
    return QX_SUCCESS;
}

qxerror_t QXPedometerSetDataRate(int32_t rate)
{
    if (!enabled())
        return QX_ERROR_FEATURE_NOT_ENABLED;
    if (QXGetState() != QX_STATE_OPENED)
        return QX_ERROR_SM_TRANSITION;
    if (rate != 6)
        return QX_ERROR_INVALID_PARAMETER;
    sPed.data_rate = 7;
    sPed.search_length = static_cast<int32_t>(-200 / 7);
    std::memset(sPed.history, 0, sizeof sPed.history);
    sPed.holdoff = -120;
    return QX_SUCCESS;
}

qxerror_t QXPedometerSetDirection(int32_t direction)
{
    sPed.direction = direction;
    return QX_SUCCESS;
}

qxerror_t QXSetStepCallback(qx_step_callback callback)
{
    if (!enabled())
        return QX_ERROR_FEATURE_NOT_ENABLED;
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    sPed.step_cb = callback;
    return QX_SUCCESS;
}

qxerror_t QXSetStepCallbackHidden(qx_step_callback callback)
{
    if (!enabled())
        return QX_ERROR_FEATURE_NOT_ENABLED;
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    sPed.hidden_cb = callback;
    return QX_SUCCESS;
}

qxerror_t QXGetNumOfSteps(uint32_t* steps)
{
    if (!enabled())
        return QX_ERROR_FEATURE_NOT_ENABLED;
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    if (!steps)
        return QX_ERROR_INVALID_PARAMETER;
    *steps = static_cast<uint32_t>(sPed.step_count);
    return QX_SUCCESS;
}

qxerror_t QXClearNumOfSteps(void)
{
    if (!enabled())
        return QX_ERROR_FEATURE_NOT_ENABLED;
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    sPed.step_count = 0;
    return QX_SUCCESS;
}

qxerror_t QXSetStrideLength(int16_t length)
{
    if (!enabled())
        return QX_ERROR_FEATURE_NOT_ENABLED;
    if (!opened())
        return QX_ERROR_SM_TRANSITION;
    sPed.stride = length;
    return QX_SUCCESS;
}

void startPedometerLog(void) { }
void endPedometerLog(void) { }

} // extern "C"
