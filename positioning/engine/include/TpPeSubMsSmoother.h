// Per-satellite smoother of the sub-millisecond part of the received time: each update
// predicts the fraction from the previous one by the carrier range change and averages it with
// the measured fraction, across the millisecond boundary when the two straddle it.
#pragma once

#include <cstdint>

class TpPeSubMsSmoother {
public:
    TpPeSubMsSmoother() { Reset(); }

    // Back to the constructed state.
    void Reset();
    // Received time (s of week), carrier range (s), the measurement's epoch count, its
    // satellite id, the set's chip millisecond, and the force-reset flag (cycle slip).
    void Update(double rcvdTimeS, double carRngS, uint32_t epochCount, uint16_t svId, uint32_t lms,
        bool forceReset);

    double GetSubMs() const { return m_dAccRngSubMs; }
    int32_t GetCount() const { return m_iMeasCount; }

private:
    double m_dAccRngSubMs;
    uint32_t m_ulLatestEpochCount;
    int32_t m_iMeasCount;
    double m_dPrevAccCarRngMs;
    uint32_t m_ulTimeLms;
};
