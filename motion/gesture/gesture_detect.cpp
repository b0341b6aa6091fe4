// Gesture detection: the FIFO feeder that the daemon calls on the processor's interrupt, and
// the per-packet update that turns interpolated rates and accelerations into shakes, snaps and
// the yaw image-rotation gesture, and runs tap detection once per packet.
#include "gesture_internal.h"
#include "qxplatform.h"
#include "qxr_log.h"

#include <cmath>
#include <cstring>

GestureData qxGstrxData;

namespace {

const char* const kTag = "QXR-gstr";
constexpr float kPi = 3.14159265358979f;
constexpr int kChannels = 6;

// Per-channel features (0-2 rates of axes 0-2 in rad/s, 3-5 linear accelerations in g).
int featureSigns[kChannels];
int featureOneQuarter[kChannels];
float featurePeaks[kChannels];
float featureIntegrals[kChannels];
float derivatives[kChannels];
float derivativesPeak[kChannels];
float previousData[kChannels];
int featureZeroCross[kChannels];
// Per axis.
int gotPulse[3];
float lastPeak[3];
int strongPulse[3];
int strongPulseReported[3];
int direction[3];
float dominantPeak[3];
int imageRotationDirection;
float prevYaw;
int32_t interpState[kChannels][QXR_INTERP_STATE_WORDS];
int initializeStages = 30;
int32_t timers[24];

// The FIFO packet buffer.
uint8_t buf[1024];
uint16_t length;

constexpr uint16_t kAxisType[3]
    = {QX_GESTURE_ROLL_SHAKE, QX_GESTURE_PITCH_SHAKE, QX_GESTURE_YAW_SHAKE};

bool running(int32_t timer) { return timer > 0; }

void clear_channel(int i)
{
    featureSigns[i] = 0;
    featureOneQuarter[i] = 0;
    featurePeaks[i] = 0;
    featureIntegrals[i] = 0;
    derivatives[i] = 0;
    derivativesPeak[i] = 0;
    previousData[i] = 0;
    featureZeroCross[i] = 0;
}

void report(uint16_t type)
{
    qxGstrxData.event.type = type;
    qxxData.last_gesture = type;
    if (gestureParams.callback && (gestureParams.gestures & type)) {
        qxGstrxEvent copy = qxGstrxData.event;
        gestureParams.callback(&copy);
    }
}

bool axis_dominates(int a)
{
    const float* d = dominantPeak;
    switch (a) {
    case 0:
        return d[0] > d[1] && d[0] > d[2];
    case 1:
        return d[1] > 0.75f * d[0] && d[1] > d[2];
    default:
        return d[2] > 0.75f * d[0] && d[2] > d[1];
    }
}

void InterpolatedUpdateGestures(const float* p, int32_t t, int32_t T, bool repeat)
{
    const float pulse_integral[3] = {10.0f, 5.0f, 5.0f};
    const bool retraction = (gestureParams.shake_func & 0x2) != 0;
    const float dt = static_cast<float>(t);

    // 2. Features of every channel.
    for (int i = 0; i < kChannels; ++i) {
        float s = p[i] * (8.0f / dt) / 125.0f * 180.0f / kPi;
        derivatives[i] = s - previousData[i];
        previousData[i] = s;
        derivativesPeak[i] = std::fmax(derivativesPeak[i], std::fabs(derivatives[i]));
        if (featureZeroCross[i]) {
            featureOneQuarter[i] = 0;
            featureZeroCross[i] = 0;
            featurePeaks[i] = 0;
            featureIntegrals[i] = 0;
            timers[15 + i] = t;
        }
        if ((featurePeaks[i] > 0 && p[i] < featurePeaks[i] / 4)
            || (featurePeaks[i] < 0 && p[i] > featurePeaks[i] / 4))
            featureOneQuarter[i] = 1;
        float increment = p[i] * (dt / 8.0f) / 125.0f * 180.0f / kPi;
        int sign = p[i] > 0 ? 1 : 0;
        if (sign != featureSigns[i]) {
            featureSigns[i] = sign;
            featureZeroCross[i] = 1;
            continue;
        }
        if (i < 3 || std::fabs(increment) > gestureParams.shake_reject[6 + (i - 3)])
            featureIntegrals[i] += increment;
        if ((p[i] > 0 && p[i] > featurePeaks[i]) || (p[i] <= 0 && p[i] < featurePeaks[i]))
            featurePeaks[i] = p[i];
        if (i < 3 && std::fabs(featurePeaks[i]) > gestureParams.shake_thresh[i]) {
            qxGstrxData.flags |= GSTR_FLAG_SHAKING;
            if (!running(timers[3 + i]))
                timers[3 + i] = t;
        }
    }

    // 3. Lying flat.
    if (!repeat) {
        int32_t g[3] = {};
        if (FIFOGetGravBody(g) == QX_SUCCESS && std::fabs((g[2] >> 14) / 1.0f) > 39321.6f) {
            if (!running(timers[10]))
                timers[10] = T;
        } else if (timers[10] >= 0) {
            timers[10] = -T;
        }
    }

    // 4. Yaw image rotation.
    int32_t q[4] = {1 << 30, 0, 0, 0};
    FIFOGetQuaternion(q);
    double q0 = q[0] / 1073741824.0, q3 = q[3] / 1073741824.0;
    double c = 2 * (q0 * q0 + q3 * q3) - 1;
    if (std::fabs(c) < 0.4)
        qxGstrxData.yaw_rotation = 0;
    float euler[3] = {};
    QXGetFloatArray(QX_ARRAY_EULER_ANGLES, euler);
    if (std::fabs(p[2]) > 1.0f && timers[10] > 500 && std::fabs(c) > 0.7) {
        if (!running(timers[9])) {
            timers[9] = t;
            prevYaw = euler[2]; // tracking starts from where the device points now
        }
        float d = euler[2] - prevYaw;
        while (d > 180.0f)
            d -= 360.0f;
        while (d < -180.0f)
            d += 360.0f;
        qxGstrxData.yaw_rotation -= d;
        prevYaw = euler[2];
        if (qxGstrxData.yaw_rotation > gestureParams.yaw_rotate_thresh) {
            timers[8] = t;
            imageRotationDirection = 0;
            qxGstrxData.yaw_rotation = 0;
        } else if (qxGstrxData.yaw_rotation < -gestureParams.yaw_rotate_thresh) {
            timers[8] = t;
            imageRotationDirection = 1;
            qxGstrxData.yaw_rotation = 0;
        }
    } else {
        qxGstrxData.yaw_rotation *= 0.99f;
        if (timers[9] > 0)
            timers[9] = -t;
    }

    // 5. Pulses, snaps and shake reports per axis.
    for (int a = 0; a < 3; ++a) {
        int32_t& count = qxGstrxData.shake_count[a];
        float peak = featurePeaks[a];
        if (featureOneQuarter[a] && !gotPulse[a] && std::fabs(peak) > gestureParams.shake_thresh[a]
            && std::fabs(featureIntegrals[a]) > pulse_integral[a]) {
            gotPulse[a] = 1;
            bool opposite = lastPeak[a] * peak < 0;
            if (count == 0) {
                count = 2;
                direction[a] = peak > 0 ? 0 : 1;
                timers[a] = t;
                dominantPeak[a] = std::fabs(peak);
            } else if (count == 2) {
                if (opposite) {
                    if (std::fabs(peak) > dominantPeak[a]) {
                        direction[a] ^= 1;
                        dominantPeak[a] = std::fabs(peak);
                    }
                    timers[a] = t;
                    count += 1;
                } else if (!retraction) {
                    dominantPeak[a] = std::fmax(dominantPeak[a], std::fabs(peak));
                    timers[a] = t;
                    count += 2;
                }
            } else {
                if (opposite) {
                    count += 1;
                    dominantPeak[a] = std::fmax(dominantPeak[a], std::fabs(peak));
                } else if (!retraction) {
                    dominantPeak[a] = std::fmax(dominantPeak[a], std::fabs(peak));
                    count += 2;
                }
            }
            if (!running(timers[3 + a]))
                timers[3 + a] = t;
            lastPeak[a] = peak;
            derivativesPeak[a] = std::fabs(derivatives[a]);
        }

        if (gotPulse[a] && featureZeroCross[a]) {
            gotPulse[a] = 0;
            featureOneQuarter[a] = 0;
            float mine = std::fabs(lastPeak[a]);
            bool largest = true;
            for (int b = 0; b < 3; ++b)
                if (b != a && !(mine > std::fabs(lastPeak[b])))
                    largest = false;
            if (derivativesPeak[a] > gestureParams.hard_shake_thresh[a] && largest)
                ++strongPulse[a];
        }

        const int32_t max_shakes = static_cast<int32_t>(gestureParams.max_shakes[a]);
        uint32_t& flags = qxGstrxData.flags;
        bool due = timers[a] >= gestureParams.shake_time
            || timers[3 + a] >= gestureParams.next_shake_time || strongPulse[a] >= max_shakes
            || (count + 1) / 2 >= max_shakes + 1;
        bool fresh = (!(flags & (GSTR_FLAG_SNAP_REPORTED | GSTR_FLAG_SHAKE_REPORTED))
                         && (strongPulse[a] || count))
            || ((flags & GSTR_FLAG_SNAP_REPORTED) && strongPulse[a] > strongPulseReported[a])
            || ((flags & GSTR_FLAG_SHAKE_REPORTED) && count > qxGstrxData.reported_count[a]);
        if (due && fresh && axis_dominates(a)) {
            if (!retraction || count > 2 || strongPulse[a]) {
                qxGstrxEvent& ev = qxGstrxData.event;
                if (!(flags & GSTR_FLAG_SHAKE_REPORTED) && strongPulse[a]) {
                    ev.num = static_cast<int16_t>(strongPulse[a]);
                    strongPulseReported[a] = strongPulse[a];
                    ev.kind = 1;
                    flags |= GSTR_FLAG_SNAP_REPORTED;
                } else {
                    qxGstrxData.reported_count[a] = count + 1;
                    ev.num = static_cast<int16_t>(count / 2);
                    ev.kind = 0;
                    flags |= GSTR_FLAG_SHAKE_REPORTED;
                }
                float degrees = dominantPeak[a] * 180.0f / kPi;
                // The fraction takes all 16 bits: from half a degree up it reads negative.
                ev.speed = gesture_float_to_s16(degrees);
                ev.fraction
                    = gesture_float_to_s16((degrees - static_cast<float>(ev.speed)) * 65536.0f);
                ev.meta = static_cast<int16_t>(direction[a]);
                report(kAxisType[a]);
            }
            timers[a] = t;
        }

        if (strongPulse[a] >= max_shakes || (count + 1) / 2 >= max_shakes + 1
            || timers[3 + a] >= gestureParams.next_shake_time) {
            bool reported_here = qxGstrxData.reported_count[a] != 0 || strongPulseReported[a] != 0;
            if (reported_here) {
                for (int b = 0; b < 3; ++b)
                    ShakeReset(kAxisType[b]);
            } else {
                ShakeReset(kAxisType[a]);
            }
        }
    }
    if (!running(timers[3]) && !running(timers[4]) && !running(timers[5]))
        qxGstrxData.flags
            &= ~(GSTR_FLAG_SHAKING | GSTR_FLAG_SNAP_REPORTED | GSTR_FLAG_SHAKE_REPORTED);

    // 6. The image-rotation event, once the rotation has lasted the yaw-rotate time.
    if (!repeat) {
        if (timers[8] >= gestureParams.yaw_rotate_time) {
            qxGstrxEvent& ev = qxGstrxData.event;
            ev.kind = 0;
            ev.speed = 0;
            ev.num = 0;
            ev.fraction = 0;
            ev.meta = static_cast<int16_t>(imageRotationDirection);
            report(QX_GESTURE_YAW_IMAGE_ROTATE);
            timers[8] = -T;
        }
        if (timers[9] < -200)
            qxGstrxData.yaw_rotation = 0;
    }

    // 7. Timers.
    for (int j = 0; j < 24; ++j) {
        bool packet_timer = j >= 8 && j <= 10;
        if (packet_timer && repeat)
            continue;
        int32_t step = packet_timer ? T : t;
        if (timers[j] > 0 && timers[j] < 5000)
            timers[j] += step;
        else if (timers[j] < 0 && timers[j] > -5000)
            timers[j] -= step;
    }
}

// Completes the last packet from the FIFO; gives up after a few tries so that a processor
// that stops sending cannot hold the daemon (the partial packet waits for the next call).
bool complete_packet(uint16_t missing)
{
    for (int tries = 0; tries < 3; ++tries) {
        uint16_t fill = 0;
        if (QXDLGetFifoLength(&fill) != QX_SUCCESS)
            return false;
        if (fill < missing + 2) {
            QXOSSleep(1);
            continue;
        }
        if (length + missing > sizeof buf || QXDLReadFifo(buf + length, missing) != QX_SUCCESS)
            return false;
        length = static_cast<uint16_t>(length + missing);
        return true;
    }
    return false;
}

} // namespace

int16_t gesture_float_to_s16(float value)
{
    int32_t whole;
    if (value != value)
        whole = 0;
    else if (value >= 2147483648.0f)
        whole = INT32_MAX;
    else if (value < -2147483648.0f)
        whole = INT32_MIN;
    else
        whole = static_cast<int32_t>(value);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(whole)));
}

void ShakeReset(uint16_t type)
{
    int a;
    switch (type) {
    case QX_GESTURE_PITCH_SHAKE:
        a = 1;
        break;
    case QX_GESTURE_ROLL_SHAKE:
        a = 0;
        break;
    case QX_GESTURE_YAW_SHAKE:
        a = 2;
        break;
    default:
        return;
    }
    qxGstrxData.shake_count[a] = 0;
    qxGstrxData.reported_count[a] = 0;
    timers[a] = -1;
    timers[3 + a] = -1;
    clear_channel(a);
    clear_channel(a + 3);
    gotPulse[a] = 0;
    lastPeak[a] = 0;
    strongPulse[a] = 0;
    strongPulseReported[a] = 0;
    direction[a] = 0;
    dominantPeak[a] = 0;
}

void GestureResetInterp(void)
{
    std::memset(interpState, 0, sizeof interpState);
    initializeStages = 30;
    qxGstrxData.flags &= ~(GSTR_FLAG_SHAKING | GSTR_FLAG_SNAP_REPORTED | GSTR_FLAG_SHAKE_REPORTED);
}

void gesture_reset_shakes(uint32_t mask)
{
    for (uint16_t code = 1; code <= 4; code = static_cast<uint16_t>(code << 1))
        if (mask & code)
            ShakeReset(code);
    if (mask == 7)
        GestureResetInterp();
}

void gesture_detect_init(void)
{
    for (int i = 0; i < kChannels; ++i)
        clear_channel(i);
    for (uint16_t code = 1; code <= 4; code = static_cast<uint16_t>(code << 1))
        ShakeReset(code);
    std::memset(timers, 0, sizeof timers);
    for (int a = 0; a < 3; ++a)
        timers[a] = timers[3 + a] = -1;
    imageRotationDirection = 0;
    prevYaw = 0;
    GestureResetInterp();
    length = 0;
}

int FIFOFindBeginning(const uint8_t* b, int len, int p)
{
    for (int i = 0; i + 2 * p + 2 <= len; ++i) {
        bool markers = true;
        for (int k = 0; k < 3; ++k)
            markers
                = markers && b[i + k * p] == gFifoFooter[0] && b[i + k * p + 1] == gFifoFooter[1];
        if (!markers)
            continue;
        uint16_t n1 = static_cast<uint16_t>(b[i + p - 2] << 8 | b[i + p - 1]);
        uint16_t n2 = static_cast<uint16_t>(b[i + 2 * p - 2] << 8 | b[i + 2 * p - 1]);
        if (static_cast<uint16_t>(n1 + 1) == n2)
            return i;
    }
    return -1;
}

qxerror_t UpdateGestures(void)
{
    if (qxxData.gesture_suspend != 0 || !(QXDLGetCfg()->features & QX_FEATURE_GESTURES))
        return QX_SUCCESS;
    int32_t step = static_cast<int32_t>(GetSampleStepSizeMs());
    if (gestureParams.tap_holdoff != 0) {
        gestureParams.tap_holdoff
            = gestureParams.tap_holdoff > step ? gestureParams.tap_holdoff - step : 0;
        return QX_SUCCESS;
    }
    int n = getInterpolateAmount(QXGetFIFORate() + 1);
    int32_t sub = step / n;
    int32_t gyro[3], lin[3];
    QXR_RETURN_IF_ERROR(kTag, FIFOGetGyro(gyro));
    QXR_RETURN_IF_ERROR(kTag, FIFOGetLinearAccel(lin));
    const int32_t inputs[kChannels] = {gyro[1], gyro[0], gyro[2], lin[0], lin[1], lin[2]};
    int32_t out[kChannels][20];
    for (int ch = 0; ch < kChannels; ++ch)
        for (int s = 0; s < initializeStages; ++s)
            interpolate(n, inputs[ch], out[ch], interpState[ch]);
    initializeStages = 1;
    for (int k = 0; k < n; ++k) {
        float p[kChannels];
        for (int ch = 0; ch < 3; ++ch)
            p[ch] = static_cast<float>(out[ch][k]) * kPi / 180.0f / 65536.0f;
        for (int ch = 3; ch < kChannels; ++ch)
            p[ch] = static_cast<float>(out[ch][k]) / 65536.0f;
        InterpolatedUpdateGestures(p, sub, step, k != 0);
    }
    // Every packet, selected or not: without tap detection the tap flag clears.
    const float v[6] = {featurePeaks[0], featurePeaks[1], featurePeaks[2], featureIntegrals[3],
        featureIntegrals[4], featureIntegrals[5]};
    if (DetectTap(v) != 0)
        qxGstrxData.flags |= GSTR_FLAG_TAP;
    else
        qxGstrxData.flags &= ~GSTR_FLAG_TAP;
    return QX_SUCCESS;
}

extern "C" qxerror_t QXGestureIntUpdateData(void)
{
    const int p = FIFOGetPacketSize();
    uint16_t n = 0;
    qxerror_t r = QXDLGetFifoLength(&n);
    if (r != QX_SUCCESS)
        return r;
    if (!(n > 2 && n < 513))
        return QX_SUCCESS;
    QXDLClearIntTrigger(0);
    if (n == 512)
        gesture_reset_shakes(7);

    // A buffer that cannot take this read has lost its packet start: keep only its tail.
    int want = n - 2;
    if (length + want > static_cast<int>(sizeof buf)) {
        int keep = 2 * p;
        if (keep > length)
            keep = length;
        std::memmove(buf, buf + length - keep, keep);
        length = static_cast<uint16_t>(keep);
        if (length + want > static_cast<int>(sizeof buf))
            want = static_cast<int>(sizeof buf) - length;
    }
    while (want > 0) {
        int chunk = want > 128 ? 128 : want;
        r = QXDLReadFifo(buf + length, static_cast<uint16_t>(chunk));
        if (r != QX_SUCCESS)
            return r;
        length = static_cast<uint16_t>(length + chunk);
        want -= chunk;
    }
    if (length < 3 * p)
        return QX_SUCCESS;
    int s = FIFOFindBeginning(buf, length, p);
    if (s < 0) {
        // No packet start yet: keep the bytes that could still begin one.
        int keep = 2 * p + 1;
        if (length > keep) {
            std::memmove(buf, buf + length - keep, keep);
            length = static_cast<uint16_t>(keep);
        }
        return QX_SUCCESS;
    }
    int rest = (length - s) % p;
    if (rest != 0)
        complete_packet(static_cast<uint16_t>(p - rest));
    int at = s;
    const bool quantised = QXGetFIFORate() <= 7;
    while (at + p <= length) {
        r = QXProcessFIFOData(buf + at + 2);
        if (r == QX_SUCCESS && quantised)
            r = FIFODecodeQuantAccel();
        if (r == QX_SUCCESS)
            r = RunHighRateProcessFuncs();
        if (r == QX_SUCCESS)
            r = RunProcessDmpInterruptFuncs();
        at += p;
        if (r != QX_SUCCESS) {
            QXR_LOG_RESULT(nullptr, r);
            std::memmove(buf, buf + at, length - at);
            length = static_cast<uint16_t>(length - at);
            return r;
        }
    }
    // A packet the processor has not finished waits at the start of the buffer.
    std::memmove(buf, buf + at, length - at);
    length = static_cast<uint16_t>(length - at);
    return QX_SUCCESS;
}
