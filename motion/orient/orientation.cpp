// Orientation detection: the face that points up follows the body gravity of every packet,
// with an entry angle per axis, an exit margin and a hold time; changes go to a callback and
// the processor's own orientation thresholds follow the candidate face.
#include "orient_internal.h"
#include "qxr_log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

OrientParams oParams;

namespace {

const char* const kTag = "QXR-or";

bool opened() { return QXGetState() >= QX_STATE_OPENED; }

uint8_t code_of(int axis, bool negative)
{
    return static_cast<uint8_t>((1u << (2 * axis)) << (negative ? 1 : 0));
}

bool positive_face(uint8_t code, int axis) { return code == (1u << (2 * axis)); }

void margins_for(int c, int32_t* m1, int32_t* m2)
{
    const OrientParams& o = oParams;
    *m1 = o.exit_sin[c] + o.entry_cos[(c + 1) % 3] - o.entry_cos[c];
    *m2 = o.exit_sin[c] + o.entry_cos[(c + 2) % 3] - o.entry_cos[c];
}

void recompute_margins() { margins_for(oParams.current_axis, &oParams.margin1, &oParams.margin2); }

qxerror_t write_be32(uint16_t key, uint32_t v)
{
    uint8_t b[4];
    Long32ToBig8(static_cast<int32_t>(v), b);
    return QXDLSetMemoryVXN(key, 4, b);
}

// The processor raises its orientation interrupt from these thresholds of one axis.
qxerror_t QXOrientationSetDmpThresholds(uint8_t code, int axis)
{
    if (axis == oParams.processor_axis)
        return QX_SUCCESS;
    static const uint8_t kInstructions[3][4]
        = {{49, 218, 53, 61}, {81, 218, 93, 77}, {113, 218, 109, 117}};
    uint8_t ins[4];
    std::memcpy(ins, kInstructions[axis], 4);
    const int32_t S = qxxData.accel_sens;
    uint32_t m1, m2, t;
    if (S != 0) {
        int32_t a, b;
        margins_for(axis, &a, &b);
        const uint32_t unit = static_cast<uint32_t>(0x20000000 / S);
        m1 = static_cast<uint32_t>(a) * unit;
        m2 = static_cast<uint32_t>(b) * unit;
        t = static_cast<uint32_t>(oParams.entry_cos[axis]) * unit;
        if (!positive_face(code, axis)) {
            t = 0u - t;
            ins[1] = 217;
        }
    } else {
        m1 = m2 = t = 0x7fffffff;
    }
    QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(50, 2, ins));
    QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(49, 2, ins + 2));
    QXR_RETURN_IF_ERROR(kTag, write_be32(70, m1));
    QXR_RETURN_IF_ERROR(kTag, write_be32(75, m2));
    QXR_RETURN_IF_ERROR(kTag, write_be32(109, t));
    oParams.processor_axis = static_cast<int8_t>(axis);
    return QX_SUCCESS;
}

} // namespace

qxerror_t UpdateOrientation(void)
{
    int32_t g30[3];
    qxerror_t r = FIFOGetGravBody(g30);
    if (r != QX_SUCCESS)
        return QXR_LOG_RESULT(kTag, r), r;
    const int32_t g[3] = {g30[0] >> 14, g30[1] >> 14, g30[2] >> 14};
    OrientParams& o = oParams;

    int32_t best = 0;
    int axis = o.candidate_axis;
    for (int a = 0; a < 3; ++a) {
        int32_t v = std::abs(g[a]) - o.entry_cos[a];
        if (v > best) {
            best = v;
            axis = a;
        }
    }
    uint8_t candidate = code_of(axis, g[axis] < 0);
    if (candidate != o.candidate)
        o.change_time = 0;
    o.candidate = candidate;
    o.candidate_axis = static_cast<uint8_t>(axis);

    const int c = o.current_axis;
    const int32_t ref = o.reference;
    bool beyond = (ref >= 0 && g[c] > ref) || (ref <= 0 && g[c] < ref);
    if (beyond && std::abs(g[(c + 1) % 3]) - std::abs(g[c]) - o.margin1 < 0
        && std::abs(g[(c + 2) % 3]) - std::abs(g[c]) - o.margin2 < 0) {
        o.candidate = o.current;
        o.candidate_axis = o.current_axis;
        o.change_time = 0;
        return QXOrientationSetDmpThresholds(o.candidate, o.candidate_axis);
    }

    o.change_time += GetSampleStepSizeMs();
    if (o.change_time >= o.hold_time[o.candidate_axis]) {
        o.change_time = 0;
        // The mask selects faces (at most 63); the flip bit goes with a reported face when the
        // face it flipped from is selected too.
        uint16_t code = o.candidate & o.orientations;
        const uint8_t both = static_cast<uint8_t>(o.candidate | o.current);
        if (code != 0 && (both == 3 || both == 12 || both == 48) && (o.current & o.orientations))
            code |= QX_ORIENT_FLIP;
        o.current = o.candidate;
        o.current_axis = o.candidate_axis;
        o.reference
            = g[o.current_axis] < 0 ? -o.entry_cos[o.current_axis] : o.entry_cos[o.current_axis];
        if (o.callback && code != 0)
            o.callback(code);
        recompute_margins();
        return QX_SUCCESS;
    }
    return QXOrientationSetDmpThresholds(o.candidate, o.candidate_axis);
}

extern "C" {

qxerror_t QXSetOrientationThreshold(float entry, float exit, uint32_t hold, uint32_t mask)
{
    if (!opened())
        return QXR_ERROR_WRONG_ORIENT_STATE;
    if (!(entry >= 0 && entry <= 90) || !(exit >= 0 && exit <= 90) || mask > 7)
        return QX_ERROR_INVALID_PARAMETER;
    const int32_t c = static_cast<int32_t>(std::cos(entry * M_PI / 180) * 65536);
    const int32_t s = static_cast<int32_t>(std::sin(exit * M_PI / 180) * 65536);
    OrientParams& o = oParams;
    for (int a = 0; a < 3; ++a) {
        if (!(mask & (1u << a)))
            continue;
        o.entry_cos[a] = c;
        o.exit_sin[a] = s;
        o.hold_time[a] = hold;
        o.entry_complement[a] = 90 - entry;
        o.exit_angle[a] = exit;
    }
    recompute_margins();
    const int cur = o.current_axis;
    o.reference = positive_face(o.current, cur) ? o.entry_cos[cur] : -o.entry_cos[cur];
    // The thresholds in the processor belong to the old values: write them again.
    o.processor_axis = -1;
    QXR_RETURN_IF_ERROR(kTag, QXOrientationSetDmpThresholds(o.candidate, o.candidate_axis));
    return QX_SUCCESS;
}

qxerror_t QXEnableOrientation(void)
{
    if (!opened())
        return QXR_ERROR_WRONG_ORIENT_STATE;
    if (qxxData.accel_sens == 0)
        return QX_ERROR_FEATURE_NOT_ENABLED;
    std::memset(&oParams, 0, sizeof oParams);
    oParams.processor_axis = -1;
    QXR_RETURN_IF_ERROR(kTag, QXSetOrientationThreshold(30, 5, 80, 4));
    QXR_RETURN_IF_ERROR(kTag, QXSetOrientationThreshold(75, 5, 80, 3));
    QXR_RETURN_IF_ERROR(kTag, RegisterHighRateProcess(UpdateOrientation));
    QXR_RETURN_IF_ERROR(kTag, FIFOSendGravity(QX_ALL_AXES, 512));
    return QX_SUCCESS;
}

qxerror_t QXDisableOrientation(void)
{
    if (!opened())
        return QXR_ERROR_WRONG_ORIENT_STATE;
    qxerror_t r = UnRegisterHighRateProcess(UpdateOrientation);
    if (r == QX_SUCCESS)
        oParams.orientations = 0;
    return r;
}

qxerror_t QXSetOrientations(uint16_t mask)
{
    if (!opened())
        return QXR_ERROR_WRONG_ORIENT_STATE;
    if (mask > 63)
        return QX_ERROR_INVALID_PARAMETER;
    oParams.orientations = mask;
    return QX_SUCCESS;
}

qxerror_t QXSetOrientationInterrupt(uint8_t on)
{
    if (!opened())
        return QXR_ERROR_WRONG_ORIENT_STATE;
    if (on) {
        QXR_RETURN_IF_ERROR(kTag, QXDLCfgInt(QX_INT_DMP));
        qxxData.interrupt_mask |= 0x08;
    } else {
        qxxData.interrupt_mask &= ~0x08u;
    }
    const uint8_t b = on ? 0xFE : 0xD8;
    for (uint16_t key : {52, 53, 54})
        QXR_RETURN_IF_ERROR(kTag, QXDLSetMemoryVXN(key, 1, &b));
    return QX_SUCCESS;
}

qxerror_t QXSetOrientationCallback(qx_orientation_callback callback)
{
    if (!opened())
        return QXR_ERROR_WRONG_ORIENT_STATE;
    oParams.callback = callback;
    return QX_SUCCESS;
}

qxerror_t QXGetOrientationState(int32_t* pending)
{
    if (!opened())
        return QXR_ERROR_WRONG_ORIENT_STATE;
    if (!pending)
        return QX_ERROR_INVALID_PARAMETER;
    *pending = oParams.change_time != 0 ? 1 : 0;
    return QX_SUCCESS;
}

} // extern "C"
