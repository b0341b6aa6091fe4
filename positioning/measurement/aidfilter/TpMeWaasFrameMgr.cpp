// SBAS message search over the stream of decoded blocks.
#include "TpMeWaasFrameMgr.h"

#include <cstring>

#include "TpLog.h"
#include "TpMePeLink.h"
#include "TpMeNavChecks.h"
#include "TpMeSigMeas.h"
#include "TpUtlSlogCodec.h"

TpMeWaasFrameMgr::TpMeWaasFrameMgr() { CheckHook(0x3145); }

bool TpMeWaasFrameMgr::CheckCrc(bool inverted) const
{
    // The window's bits packed first bit highest, as the message words carry them.
    uint32_t words[8] = {};
    for (int i = 0; i < kBits; ++i)
        words[i / 32] |= static_cast<uint32_t>(m_window[i] & 1u) << (31 - i % 32);
    return TpMeNavChecks::CheckSbasCrc(words, inverted);
}

void TpMeWaasFrameMgr::SearchMessage()
{
    // The window always advances by the whole block; candidates are checked until one is found.
    for (int k = 1; k <= kBits; ++k) {
        uint32_t pair = 0;
        for (int i = 0; i < 8; ++i)
            pair = (pair << 1) | m_window[i];
        for (int i = 0; i < 8; ++i)
            pair = (pair << 1) | m_window[kBits + i];
        int polarity = -1;
        if (pair == 0x539A || pair == 0x9AC6 || pair == 0xC653)
            polarity = 0;
        else if (pair == 0xAC65 || pair == 0x6539 || pair == 0x39AC)
            polarity = 1;
        if (!m_found && polarity >= 0 && CheckCrc(polarity == 1)) {
            std::memset(m_message, 0, sizeof m_message);
            for (int i = 0; i < kBits; ++i)
                if ((m_window[i] ^ polarity) != 0)
                    m_message[i / 32] |= 1u << (31 - i % 32);
            m_found = 1;
            m_foundAt = polarity == 1 ? k + kBits : k;
            TP_LOG(95, "WAASDATA Prn%d:%d,%c,%08lX\n", m_svId + 87, m_foundAt, 'T',
                static_cast<unsigned long>(m_message[0]));
        }
        // Slide: the region takes the register's first bit, the register the block's next bit.
        std::memmove(m_window, m_window + 1, kBits + 7);
        m_window[kBits + 7] = m_block[k - 1];
    }
}

bool TpMeWaasFrameMgr::SetDataBits(const TpMeDataBits& block)
{
    m_svId = static_cast<uint8_t>(block.svId);
    if (block.bitCount != kBits)
        return false;
    if (TpUtlSlogCodec::IsWanted(nullptr)) {
        TpUtlSlogCodec record;
        record.StartRecord(17, 2);
        record.PutU16(static_cast<uint16_t>(block.svId + 87));
        record.PutU16(block.bitCount);
        for (uint32_t w : block.bits)
            record.PutU32(w);
        record.WriteRecord(nullptr);
    }
    m_found = 0;
    for (int i = 0; i < kBits; ++i)
        m_block[i] = static_cast<uint8_t>((block.bits[i / 32] >> (31 - i % 32)) & 1);
    SearchMessage();
    if (!m_found)
        return false;
    m_type = static_cast<uint8_t>((m_message[0] >> (31 - 13)) & 0x3F);
    TpMeSbasBlock out;
    out.svId = block.svId;
    out.type = m_type;
    out.timeMs = block.endRef;
    // The message bytes in transmission order.
    for (int i = 0; i < 32; ++i)
        out.bits[i] = static_cast<uint8_t>(m_message[i / 4] >> (24 - 8 * (i % 4)));
    if (m_sink != nullptr)
        m_sink->SetSbasMessage(out);
    TP_LOG(95, "Send WAASDATA PRN%d:%d\n", block.svId + 87, m_type);
    return m_type == 9;
}
