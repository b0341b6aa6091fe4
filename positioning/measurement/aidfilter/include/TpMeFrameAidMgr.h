// The frame aid manager: every GPS satellite starts its 6-second subframes at the same
// instants with the same time-of-week count, so the TLMs and HOWs one frame manager finds
// predict the subframe grid for the others. It keeps three recent TLM boundaries and three
// HOW boundaries with their counts and confidences.
#pragma once

#include <cstdint>

#include "TpUtlPatchBase.h"

class TpMePeLink;

class TpMeFrameAidMgr : public TpUtlPatchBase {
public:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    explicit TpMeFrameAidMgr(TpMePeLink* sink);

    virtual void Reset();
    virtual void AddSearcher(bool searching);
    [[nodiscard]] virtual bool HasSearchers() const { return m_searchers != 0; }
    virtual void FoundTLM(double blockEndS, uint32_t bits);
    virtual void FoundHOW(double blockEndS, uint32_t bits, uint32_t count);
    [[nodiscard]] virtual bool GetAiding(
        double timeS, uint32_t* count, int32_t* offset, uint32_t* tolerance);
    static uint32_t WrapCount(int64_t count);
    static void MatchOffset(uint32_t a, uint32_t b, int32_t* offset, uint32_t* tolerance);
    [[nodiscard]] static bool IsMatch(uint32_t candidate, uint32_t time, bool* onGrid, bool* fresh);
    [[nodiscard]] virtual bool BestPair(int* tlm, int* how) const;
    static uint32_t BitsToMs(uint32_t bits) { return bits * 20; }
    static uint32_t MsToBitsCeil(uint32_t ms) { return (ms + 19) / 20; }

    TpMePeLink* Sink() const { return m_sink; }
    uint32_t TlmTime(int i) const { return m_tlm[i]; }
    uint32_t HowTime(int i) const { return m_how[i]; }
    uint32_t HowCount(int i) const { return m_howCount[i]; }
    int8_t HowConfidence(int i) const { return m_conf[i]; }
    uint8_t Searchers() const { return m_searchers; }

private:
    static uint32_t Boundary(double blockEndS, uint32_t bits);

    uint32_t m_tlm[3];
    uint32_t m_how[3];
    uint32_t m_howCount[3];
    uint8_t m_tlmIdx = 0;
    uint8_t m_howIdx = 0;
    int8_t m_conf[3] = {};
    uint8_t m_searchers = 0;
    TpMePeLink* m_sink;
};
