// Tap detection: upsampled accelerometer samples go through a single-tap detector (the
// difference vector of the strongest tap) and a multi-tap counter that groups taps following
// each other within the next-tap time; taps that come with a strong shake are rejected.
#include "gesture_internal.h"
#include "qxr_log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kTag = "QXR-gstr";
MultiTapData sMultiTapData;
int32_t tapInterpState[3][QXR_INTERP_STATE_WORDS];
int tapInitializeStages = 30;

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

void hand_out(const int32_t values[3], const TapResult& result)
{
    qxGstrxEvent ev;
    ev.type = QX_GESTURE_TAP;
    ev.kind = static_cast<int16_t>(values[0]);
    ev.speed = static_cast<int16_t>(values[1]);
    ev.num = static_cast<int16_t>(result.count);
    ev.meta = static_cast<int16_t>(result.direction);
    ev.fraction = static_cast<int16_t>(values[2]);
    if (gestureParams.callback && (gestureParams.gestures & QX_GESTURE_TAP)) {
        qxGstrxEvent copy = ev;
        gestureParams.callback(&copy);
    }
    if (gestureParams.ped_callback) {
        qxGstrxEvent copy = ev;
        gestureParams.ped_callback(&copy);
    }
}

} // namespace

MultiTapData* QXGstrMultiTapOpen(void)
{
    QXGstrMultiTapReset(&sMultiTapData);
    std::memset(sMultiTapData.prev_input, 0, sizeof sMultiTapData.prev_input);
    std::memset(sMultiTapData.prev_diff, 0, sizeof sMultiTapData.prev_diff);
    std::memset(sMultiTapData.M, 0, sizeof sMultiTapData.M);
    std::memset(sMultiTapData.N, 0, sizeof sMultiTapData.N);
    QXGstrMultiTapSetParams(&sMultiTapData, &gestureParams);
    return &sMultiTapData;
}

uint8_t QXGstrMultiTapReset(MultiTapData* state)
{
    if (!state)
        return QX_ERROR_INVALID_PARAMETER;
    state->taps = 0;
    state->direction = 0;
    state->elapsed = 0;
    return QX_SUCCESS;
}

uint8_t QXGstrMultiTapSetParams(MultiTapData* state, const GestureParams* params)
{
    if (!state)
        return QX_ERROR_INVALID_PARAMETER;
    if (!params) {
        state->next_tap_time = 1000;
        state->max_taps = 2;
        return QX_SUCCESS;
    }
    for (int a = 0; a < 3; ++a)
        state->threshold[a] = params->tap_thresh[a];
    state->tap_time = params->tap_time;
    state->next_tap_time = params->next_tap_time;
    state->max_taps = params->max_taps;
    return QX_SUCCESS;
}

void QXGstrMultiTapClose(MultiTapData*) { }

void TapResetInterp(void)
{
    std::memset(tapInterpState, 0, sizeof tapInterpState);
    tapInitializeStages = 30;
}

uint8_t DetectSingleTap(MultiTapData* s, const int32_t x[3], int32_t out[3])
{
    if (!s || !x || !out)
        return QX_ERROR_INVALID_PARAMETER;
    int32_t diff[3];
    bool turned[3];
    for (int a = 0; a < 3; ++a) {
        diff[a] = x[a] - s->prev_input[a];
        turned[a] = (diff[a] < 0) != (s->prev_diff[a] < 0);
        s->prev_input[a] = x[a];
        s->prev_diff[a] = diff[a];
    }
    for (int a = 0; a < 3; ++a)
        out[a] = 0;
    int b = 0;
    for (int a = 1; a < 3; ++a)
        if (magnitude(s->M[a][a]) > magnitude(s->M[b][b]))
            b = a;
    if (s->elapsed >= s->tap_time * 1000 && magnitude(s->M[b][b]) > magnitude(s->threshold[b])) {
        const int32_t* pick
            = magnitude(s->N[b][b]) > magnitude(s->threshold[b]) / 4 ? s->N[b] : s->M[b];
        std::memcpy(out, pick, 3 * sizeof(int32_t));
    }
    for (int a = 0; a < 3; ++a) {
        if (turned[a]) {
            std::memcpy(s->N[a], s->M[a], sizeof s->N[a]);
            std::memcpy(s->M[a], diff, sizeof diff);
        } else if (magnitude(diff[a]) > magnitude(s->M[a][a])) {
            std::memcpy(s->M[a], diff, sizeof diff);
        }
    }
    return QX_SUCCESS;
}

int32_t DetectMultiTaps(
    MultiTapData* s, int32_t step_us, const int32_t v[3], float m, float r, TapResult* out)
{
    int axis = 0;
    for (int a = 1; a < 3; ++a)
        if (magnitude(v[a]) > magnitude(v[axis]))
            axis = a;
    int32_t code = v[axis] == 0 ? 0 : (v[axis] > 0 ? axis + 1 : -(axis + 1));
    const int32_t window = s->next_tap_time * 1000;
    if (code == 0) {
        if (s->elapsed >= window && s->taps > 0)
            s->taps = 0;
    } else {
        s->elapsed = 0;
        if (m < r) {
            ++s->taps;
            if (s->taps == 1)
                s->direction = code;
            if (out) {
                out->count = s->taps;
                out->direction = s->direction;
            }
            if (s->taps >= s->max_taps)
                s->taps = 0;
        } else {
            qxr_log_info(kTag, "tap rejected (shake)\n");
        }
    }
    int64_t e = static_cast<int64_t>(s->elapsed) + step_us;
    s->elapsed = static_cast<int32_t>(e > window ? window : e);
    // The count still open, not only this sample's tap: a packet whose tap is not on its last
    // sample still reports it.
    return s->taps;
}

int32_t DetectTap(const float v[6])
{
    MultiTapData* state = qxGstrxData.multi_tap;
    if (!state)
        return 0;
    float m = std::fabs(v[0]);
    float r = gestureParams.shake_reject[0];
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(v[i]) > r) {
            m = std::fabs(v[i]);
            r = gestureParams.shake_reject[i];
        }
    }
    const int d = QXGetFIFORate();
    const int32_t step = static_cast<int32_t>(GetSampleStepSizeMs());
    int amount, samples;
    int32_t step_us;
    if (d + 1 < 9) {
        amount = getInterpolateAmount(gestureParams.interpolation);
        step_us = step * 1000 / ((d + 1) * amount);
        samples = d + 1;
    } else {
        amount = 1;
        samples = 1;
        step_us = step * 1000;
    }
    int32_t decoded[24];
    qxerror_t err = FIFOGetDecodedAccel(decoded);
    if (err != QX_SUCCESS) {
        qxr_log_error(kTag, "TapError %d\n", err);
        return 0;
    }
    int32_t result = 0;
    for (int j = 8 - samples; j < 8; ++j) {
        int32_t outs[3][20] = {};
        if (d > 7) {
            int32_t quant[8];
            if (FIFOGetQuantAccel(quant) != QX_SUCCESS)
                return 0;
            for (int a = 0; a < 3; ++a)
                outs[a][0] = quant[5 + a] / 65536;
        } else {
            for (int a = 0; a < 3; ++a)
                for (int k = 0; k < tapInitializeStages; ++k)
                    interpolate(amount, decoded[j * 3 + a], outs[a], tapInterpState[a]);
            tapInitializeStages = 1;
        }
        for (int k = 0; k < amount; ++k) {
            int32_t values[3] = {outs[0][k], outs[1][k], outs[2][k]};
            if (d <= 7)
                DetectSingleTap(state, values, values);
            TapResult tap = {0, 0};
            result = DetectMultiTaps(state, step_us, values, m, r, &tap);
            if (tap.count > 0 && tap.direction != 0)
                hand_out(values, tap);
        }
    }
    return result;
}
