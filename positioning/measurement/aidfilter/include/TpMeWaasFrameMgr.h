// The SBAS frame manager: aligns the decoded 250-bit blocks of one SBAS satellite to message
// boundaries by the preambles and the CRC-24Q, in either polarity, and hands each message to
// the position engine.
#pragma once

#include <cstdint>

#include "TpMeAidRecords.h"
#include "TpUtlPatchBase.h"

class TpMePeLink;
struct TpMeDataBits;

class TpMeWaasFrameMgr : public TpUtlPatchBase {
public:
    static constexpr int kBits = 250;

    TpMeWaasFrameMgr();

    virtual void SetSink(TpMePeLink* sink) { m_sink = sink; }
    // One block; true when it produced a message of type 9.
    [[nodiscard]] virtual bool SetDataBits(const TpMeDataBits& block);
    virtual void SearchMessage();
    [[nodiscard]] virtual bool CheckCrc(bool inverted) const;

    [[nodiscard]] bool Found() const { return m_found != 0; }
    uint8_t MessageType() const { return m_type; }
    const uint32_t* Message() const { return m_message; }
    // The step of the last find (above 250 for an inverted message).
    [[nodiscard]] int FoundAt() const { return m_foundAt; }

private:
    uint32_t m_message[8] = {};
    // The message region (250 bits) followed by the next-preamble register (8 bits).
    uint8_t m_window[kBits + 8] = {};
    uint8_t m_block[kBits] = {};
    uint8_t m_svId = 0;
    uint8_t m_type = 0xFF;
    uint8_t m_found = 0;
    int m_foundAt = 0;
    TpMePeLink* m_sink = nullptr;
};
