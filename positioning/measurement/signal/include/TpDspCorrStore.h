// The correlation store of a tracking object: up to twelve correlation vectors of two kinds
// (six indexes each) with the fit of each (quality, position, peak, slope), kept packed in
// 16 bits a value and written as one compact record.
#pragma once

#include <cstdint>

class TpUtlSlogOutput;

class TpDspCorrStore {
public:
    static constexpr int kEntries = 12;
    static constexpr int kMaxLen = 14;

    TpDspCorrStore(uint8_t svId, uint8_t chan);

    // Mask, length, ready flag and the fits reset; the vectors kept.
    void Clear();
    // Clear, and the vectors zeroed.
    void ClearAll();
    // Mask bit of (kind 1 or 2, index 0..5).
    static uint32_t BitOf(uint32_t kind, uint32_t index);
    [[nodiscard]] bool IsSet(uint32_t kind, uint32_t index) const
    {
        return (m_ulMask & BitOf(kind, index)) != 0;
    }
    [[nodiscard]] static int SlotOf(uint32_t kind, uint32_t index)
    {
        return static_cast<int>(2 * index + kind - 1);
    }
    // True when a vector of this length may be stored at (kind, index); each broken rule is
    // an assertion.
    [[nodiscard]] bool Check(uint16_t length, uint32_t kind, uint32_t index) const;
    void StoreVector(const uint32_t* values, uint16_t length, uint32_t kind, uint32_t index);
    void StoreVectorIdx0(const uint32_t* values, uint16_t length, uint32_t kind)
    {
        StoreVector(values, length, kind, 0);
    }
    void StoreFit(
        float errX1000, float pos, float peak, float slope, uint32_t kind, uint32_t index);
    void StoreFit0(float errX1000, float pos, float peak, float slope, uint32_t kind);
    // Compact record type 2, sub-type 4, when compact records are wanted.
    void Log(TpUtlSlogOutput* output = nullptr) const;

    uint32_t m_ulTag = 0;
    uint8_t m_bReady = 0;
    uint32_t GetMask() const { return m_ulMask; }
    uint16_t GetLen() const { return m_usLen; }
    uint16_t GetPacked(int entry, int i) const { return m_aausCv[entry][i]; }
    float GetFitErr(int entry) const { return m_afFitErr[entry]; }
    float GetPos(int entry) const { return m_afPos[entry]; }

private:
    uint8_t m_ucSvId;
    uint8_t m_ucChan;
    uint32_t m_ulMask = 0;
    uint16_t m_usLen = 0;
    float m_afFitErr[kEntries] = {};
    float m_afPos[kEntries] = {};
    float m_afPeak[kEntries] = {};
    float m_afSlope[kEntries] = {};
    uint16_t m_aausCv[kEntries][kMaxLen] = {};
};
