// Per-satellite smoother of the sub-millisecond part of the received time: each update predicts
// the fraction from the previous one by the carrier range change and averages it with the measured
// fraction, across the millisecond boundary when the two straddle it.
#include "TpPeSubMsSmoother.h"

#include <cmath>

#include "TpLog.h"

namespace {
constexpr double kLightSpeed = 299792458.0;
constexpr uint32_t kMaxEpochStep = 1500;
constexpr uint32_t kMaxAgeMs = 1500;
constexpr double kHalfWrapM = 262144.0;
constexpr double kWrapM = 524288.0;
} // namespace

void TpPeSubMsSmoother::Reset()
{
    m_dAccRngSubMs = 0.0;
    m_ulLatestEpochCount = 0;
    m_iMeasCount = 1;
    m_dPrevAccCarRngMs = 0.0;
    m_ulTimeLms = 0;
}

void TpPeSubMsSmoother::Update(double rcvdTimeS, double carRngS, uint32_t epochCount, uint16_t svId,
    uint32_t lms, bool forceReset)
{
    const double t = rcvdTimeS * 1000.0;
    const double a = -carRngS * 1000.0;
    TP_LOG(111,
        "PRN:%hd m_dAccRngSubMs:%.5f,dRcvdTimeMs:%.5f,dRcvdAccCarRngMs:%f,m_dPrevAccCarRngMs:%f,"
        "DifAcc:%.5f\n",
        static_cast<short>(svId), m_dAccRngSubMs, t, a, m_dPrevAccCarRngMs, a - m_dPrevAccCarRngMs);
    TP_LOG(111, "m_dAccRngSubMs:ulEpochCount=%lu,m_ulLatestEpochCount:%lu\n",
        static_cast<unsigned long>(epochCount), static_cast<unsigned long>(m_ulLatestEpochCount));

    const bool stepBad
        = epochCount <= m_ulLatestEpochCount || epochCount - m_ulLatestEpochCount > kMaxEpochStep;
    // Chip time is compared as a wrapping 32-bit difference: a time going back is old too.
    if (stepBad || m_iMeasCount == 2147483647 || forceReset
        || static_cast<uint32_t>(lms - m_ulTimeLms) > kMaxAgeMs) {
        TP_LOG(111,
            "m_dAccRngSubMs:RESET:ulEpochCount=%lu,m_ulLatestEpochCount:%lu,bForceReset:%c\n",
            static_cast<unsigned long>(epochCount),
            static_cast<unsigned long>(m_ulLatestEpochCount), forceReset ? 'T' : 'F');
        Reset();
        if (forceReset)
            return;
    }

    const double q = t - std::floor(t);
    if (m_iMeasCount == 1) {
        m_dAccRngSubMs = q;
    } else {
        double d = (a - m_dPrevAccCarRngMs) * kLightSpeed / 1000.0;
        if (d > kHalfWrapM) {
            d -= kWrapM;
            TP_LOG(111, "Adjust dRcvdAccCarRngMs1:%d, %.5f\n", static_cast<int>(svId), d);
        } else if (d < -kHalfWrapM) {
            d += kWrapM;
            TP_LOG(111, "Adjust dRcvdAccCarRngMs2:%d, %.5f\n", static_cast<int>(svId), d);
        }
        double p = m_dAccRngSubMs - d * 1000.0 / kLightSpeed;
        if (p > 1.0)
            p -= 1.0;
        else if (p < 0.0)
            p += 1.0;
        const float w = 1.0f / static_cast<float>(m_iMeasCount);
        double qq = q;
        if (std::fabs(q - p) > 0.5) {
            // The two sit on both sides of the millisecond boundary: average them on one side.
            if (qq < p)
                qq += 1.0;
            else
                p += 1.0;
            double r = w * qq + (1.0 - w) * p;
            if (r >= 1.0)
                r -= 1.0;
            m_dAccRngSubMs = r;
        } else {
            m_dAccRngSubMs = w * qq + (1.0 - w) * p;
        }
    }
    TP_LOG(111, "m_dAccRngSubMs:%.5f,m_iMeasCount:%d\n", m_dAccRngSubMs, m_iMeasCount);
    m_ulLatestEpochCount = epochCount;
    m_dPrevAccCarRngMs = a;
    m_ulTimeLms = lms;
    ++m_iMeasCount;
}
