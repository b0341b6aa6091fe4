// Channel and group managers. The channel manager hands out the chip's channels by kind (the
// chip's capabilities per constellation), the lowest free one first. The group manager keeps
// the phase of the chip's heartbeat and of the engine's 1 Hz grid in chip milliseconds and
// answers target times aligned to that grid, so channel programs start on a common phase.
#pragma once

#include <cstdint>

#include "TpUtlPatchBase.h"
#include "TpUtlSet.h"

class TpMeAsicCfg;

class TpMeChanMgr : public TpUtlPatchBase {
public:
    // Highest channel index of the first channel range, read by the search objects.
    static uint32_t MaxChannel;

    TpMeChanMgr();

    virtual void Release(uint32_t channel);
    // kinds: 4 = kind-4, 2 = kind-2, 1 = kind-1; the lowest free channel of those kinds or -1.
    [[nodiscard]] virtual int32_t Reserve(uint32_t kinds);
    [[nodiscard]] virtual int32_t ReserveSbasOnly();
    virtual void UpdateNumChannels(const TpMeAsicCfg& cfg);

    const TpUtlSet& Free() const { return m_free; }

private:
    uint8_t m_byte = 0;
    TpUtlSet m_free;
    TpUtlSet m_unused;
    TpUtlSet m_kind1;
    TpUtlSet m_kind4;
    TpUtlSet m_kind2;
};

class TpMeGroupMgr : public TpUtlPatchBase {
public:
    explicit TpMeGroupMgr(uint16_t periodMs);

    uint32_t getTargetTimeLms(uint32_t now, bool useLastHeartbeat);
    uint32_t GetTargetTime(uint32_t now) { return getTargetTimeLms(now, false); }
    // 1 when the heartbeat phase drifted and must move (new phase in out), else 0.
    [[nodiscard]] int rcvdHeartbeat(uint32_t heartbeatMs, uint16_t period, uint16_t* out);
    void Set1HzPhaseMs(double phase);
    void ClearHeartbeatFlag() { m_heartbeatReceived = 0; }
    [[nodiscard]] bool HeartbeatFlag() const { return m_heartbeatReceived != 0; }
    void ClearRefTimeCtrFlag() { m_refTimeCtr = 0; }

    double Get1HzPhaseMs() const { return m_d1HzPhaseMs; }
    uint16_t GetPeriod() const { return m_period; }

private:
    double m_d1HzPhaseMs = 0.0;
    uint32_t m_value1 = 100;
    uint32_t m_refTimeCtr = 0;
    uint8_t m_firstHeartbeat = 0;
    uint16_t m_period;
    uint32_t m_lastHeartbeat = 0;
    uint8_t m_heartbeatReceived = 0;
    uint8_t m_phaseSet = 0;
};
