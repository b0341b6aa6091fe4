// The full-power pedometer: the vertical world acceleration of every packet is high-passed and,
// in parallel, band-passed with coefficients chosen by the FIFO rate; a step is a zero
// crossing of the band-passed signal after a large enough negative and positive half-wave.
#include "ped_internal.h"
#include "qxr_log.h"
#include "wrap32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

FullPowerState sStepState;
qx_fullpower_params sParams, sParamsRequest;
int32_t sStepCount;

namespace {

const char* const kTag = "QXR-PedC";
qx_fullpower_callback sStepCallback;

// clang-format off
const int32_t bpCoefficients[10][10] = {
    {163707, 0, -327413, 0, 163707, 1 << 28, -1052918786, 1550610998, -1016140686, 250015867},
    {632758, 0, -1265517, 0, 632758, 1 << 28, -1028768696, 1485607040, -958090111, 232860278},
    {1376877, 0, -2753755, 0, 1376877, 1 << 28, -1001518370, 1416365090, -899949821, 216882317},
    {2369235, 0, -4738469, 0, 2369235, 1 << 28, -971387262, 1343645529, -842041591, 202002024},
    {3586083, 0, -7172166, 0, 3586083, 1 << 28, -938587692, 1268199465, -784653391, 188145547},
    {5006428, 0, -10012855, 0, 5006428, 1 << 28, -903325151, 1190763796, -728043049, 175244803},
    {6611729, 0, -13223457, 0, 6611729, 1 << 28, -865798652, 1112056716, -672441470, 163237129},
    {8385635, 0, -16771269, 0, 8385635, 1 << 28, -826201090, 1032773605, -618055467, 152064929},
    {10313748, 0, -20627496, 0, 10313748, 1 << 28, -784719613, 953583259, -565070227, 141675329},
    {12383411, 0, -24766823, 0, 12383411, 1 << 28, -741535989, 875124444, -513651478, 132019842},
};
const int32_t hpCoefficients[10][4] = {
    {528567510, -528567510, 1 << 30, -1040528216}, {520513128, -520513128, 1 << 30, -1008310688},
    {512692927, -512692927, 1 << 30, -977029885},  {505093145, -505093145, 1 << 30, -946630755},
    {497700994, -497700994, 1 << 30, -917062153},  {490504578, -490504578, 1 << 30, -888276488},
    {483492809, -483492809, 1 << 30, -860229412},  {476655339, -476655339, 1 << 30, -832879533},
    {469982497, -469982497, 1 << 30, -806188166},  {463465231, -463465231, 1 << 30, -780119099},
};
// clang-format on

int32_t bpX[5], bpY[5], hpX[2], hpY[2];
qx_filter_long bandpass = {5, bpCoefficients[0], bpCoefficients[0] + 5, bpX, bpY};
qx_filter_long highpass = {2, hpCoefficients[0], hpCoefficients[0] + 2, hpX, hpY};

int32_t frequency_factor() { return static_cast<int32_t>(GetSampleFrequencyHz() * 256 / 50); }

void count_step(int32_t n)
{
    sStepCount += n;
    if (sStepCallback)
        sStepCallback(sStepCount);
}

} // namespace

qxerror_t QXPedometerStateCallback(uint8_t new_state)
{
    if (new_state != QX_STATE_STARTED)
        return QX_SUCCESS;
    const int f = QXGetFIFORate();
    if (f > 9) {
        QXR_LOG_RESULT(kTag, QXR_ERROR_FIFO_RATE);
        return QXR_ERROR_FIFO_RATE;
    }
    const int32_t halfwave = sParams.max_samples;
    std::memset(&sStepState, 0, sizeof sStepState);
    std::memset(bpX, 0, sizeof bpX);
    std::memset(bpY, 0, sizeof bpY);
    std::memset(hpX, 0, sizeof hpX);
    std::memset(hpY, 0, sizeof hpY);
    bandpass.b = bpCoefficients[f];
    bandpass.a = bpCoefficients[f] + 5;
    highpass.b = hpCoefficients[f];
    highpass.a = hpCoefficients[f] + 2;
    sStepState.halfwave = halfwave;
    sParams = sParamsRequest;
    const int32_t factor = frequency_factor();
    sParams.energy = static_cast<int32_t>(static_cast<int64_t>(sParams.energy) * factor / 256);
    sParams.min_samples = static_cast<uint16_t>(sParams.min_samples * factor / 256);
    sParams.max_samples = static_cast<uint16_t>(sParams.max_samples * factor / 256);
    sParams.buffer_reset_time = static_cast<uint16_t>(sParams.buffer_reset_time * factor / 256);
    return QX_SUCCESS;
}

qxerror_t QXUpdateFullPowerPedometer(void)
{
    int32_t lin[3];
    QXR_RETURN_IF_ERROR(kTag, FIFOGetLinearAccelWorld(lin));
    const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(lin[2]) << 13);
    FullPowerState& s = sStepState;
    ++s.halfwave;
    ++s.since_step;
    FilterLong(&highpass, x);
    FilterLong(&bandpass, x);
    const int32_t y = bpY[0], previous = bpY[1], h = hpY[0];
    const int32_t c = static_cast<int32_t>(std::min<int64_t>(abs64(h), sParams.clip));
    if (y < 0) {
        s.negative_sum += c;
        s.minimum = std::min(s.minimum, y);
    } else {
        s.positive_sum += c;
        s.maximum = std::max(s.maximum, y);
    }
    if (s.since_step > sParams.buffer_reset_time)
        s.candidates = 0;
    if ((y < 0) == (previous < 0))
        return QX_SUCCESS;
    if (y < 0 && s.minimum < -sParams.amplitude && sParams.amplitude < s.maximum
        && s.negative_sum > sParams.energy && s.positive_sum > sParams.energy
        && sParams.min_samples < s.halfwave && s.halfwave < sParams.max_samples) {
        if (s.candidates > sParams.step_buffer) {
            count_step(1);
        } else {
            const int32_t had = s.candidates++;
            if (had == sParams.step_buffer)
                count_step(s.candidates);
        }
        s.minimum = s.maximum = 0;
        s.negative_sum = s.positive_sum = 0;
        s.since_step = 0;
    }
    if (y < 0) {
        s.halfwave = 0;
        s.minimum = 0;
        s.negative_sum = 0;
    } else {
        s.maximum = 0;
        s.positive_sum = 0;
    }
    return QX_SUCCESS;
}

extern "C" {

qxerror_t QXEnablePedometerFullPower(void)
{
    if (QXGetState() != QX_STATE_OPENED)
        return QX_ERROR_SM_TRANSITION;
    sStepCount = 0;
    sStepCallback = nullptr;
    QXR_RETURN_IF_ERROR(kTag, FIFOSendLinearAccelWorld(4, 512));
    QXR_RETURN_IF_ERROR(kTag, QXStateRegisterCallback(QXPedometerStateCallback));
    QXR_RETURN_IF_ERROR(kTag, RegisterHighRateProcess(QXUpdateFullPowerPedometer));
    return QX_SUCCESS;
}

qxerror_t QXDisablePedometerFullPower(void)
{
    if (QXGetState() == 0)
        return QX_ERROR_SM_TRANSITION;
    QXR_RETURN_IF_ERROR(kTag, QXStateUnRegisterCallback(QXPedometerStateCallback));
    QXR_RETURN_IF_ERROR(kTag, UnRegisterHighRateProcess(QXUpdateFullPowerPedometer));
    QXR_RETURN_IF_ERROR(kTag, FIFOSendLinearAccelWorld(4, 0));
    return QX_SUCCESS;
}

qxerror_t QXSetPedometerFullPowerParams(const qx_fullpower_params* params)
{
    if (QXGetState() == 0)
        return QX_ERROR_SM_TRANSITION;
    if (!params)
        return QX_ERROR_INVALID_PARAMETER;
    sParamsRequest = *params;
    return QX_SUCCESS;
}

qxerror_t QXSetPedometerFullPowerStepBuffer(uint16_t steps)
{
    sParamsRequest.step_buffer = steps;
    sParams.step_buffer = steps;
    return QX_SUCCESS;
}

qxerror_t QXSetPedometerFullPowerStepBufferResetTime(uint32_t ms)
{
    sParamsRequest.buffer_reset_time = static_cast<uint16_t>(ms / 20);
    sParams.buffer_reset_time
        = static_cast<uint16_t>(frequency_factor() * static_cast<int32_t>(ms / 20) / 256);
    return QX_SUCCESS;
}

qxerror_t QXSetPedometerFullPowerStepCallback(qx_fullpower_callback callback)
{
    sStepCallback = callback;
    return QX_SUCCESS;
}

qxerror_t QXGetPedometerFullPowerStepCount(int32_t* steps)
{
    if (QXGetState() == 0)
        return QX_ERROR_SM_TRANSITION;
    if (!steps)
        return QX_ERROR_INVALID_PARAMETER;
    *steps = sStepCount;
    return QX_SUCCESS;
}

qxerror_t QXSetPedometerFullPowerStepCount(int32_t steps)
{
    if (QXGetState() == 0)
        return QX_ERROR_SM_TRANSITION;
    sStepCount = steps;
    return QX_SUCCESS;
}

} // extern "C"
