// Packet sender, packet router (byte-level receive state machine, sequence check, response
// codes and delivery) and packet context of the chip link.
#include "TpMeAsicPckt.h"

#include <cmath>
#include <cstring>

#include "TpLog.h"
#include "TpMeAsicCfg.h"
#include "TpMeCmdPckt.h"
#include "TpMeEvtRouter.h"
#include "TpMeLinkStats.h"
#include "TpMePeLink.h"
#include "TpMeSignals.h"
#include "TpUtlSlogCodec.h"
#include "zjx/base/byte_order.h"

namespace {
const char kSenderModule[] = "tpme_asic_pckt_sender";
const char kRouterModule[] = "tpme_asic_pckt_router";
constexpr int kRewindLevel = 20;
} // namespace

uint8_t TpMeSeqSlot(uint8_t address, bool highAddress)
{
    address &= 0x3F;
    if (address == 0x38)
        return 0;
    if (address == 0x30)
        return highAddress ? 16 : 0;
    if (address == 0x3E)
        return highAddress ? 30 : 0;
    return address & 0x1F;
}

// ---- sender ----

TpMeAsicPcktSender::TpMeAsicPcktSender(TpMePeLink* engine, TpMeLinkStats* stats)
    : m_stats(stats), m_engine(engine)
{
    CheckHook(0x3104);
}

void TpMeAsicPcktSender::ResetSequence() { memset(m_seq, 0, sizeof m_seq); }

uint8_t* TpMeAsicPcktSender::GetBuffer(uint16_t bytes)
{
    if (bytes > TP_ME_TX_BUFFER) {
        TpLog::AssertFailed(kSenderModule, 48);
        bytes = TP_ME_TX_BUFFER;
    }
    if (m_inUse)
        TpLog::AssertFailed(kSenderModule, 49);
    m_inUse = true;
    memset(m_buffer, 0, bytes);
    return m_buffer;
}

void TpMeAsicPcktSender::SendPacket(uint16_t bytes, bool timed)
{
    if (bytes > TP_ME_TX_BUFFER)
        bytes = TP_ME_TX_BUFFER;
    if (m_enabled) {
        if (m_engine != nullptr)
            m_engine->WriteToChip(m_buffer, bytes);
        m_stats->AddTx(bytes);
        const uint8_t slot = m_buffer[3] & 0x1F;
        if (timed && slot != 0)
            m_stats->MarkSend(slot - 1, TpLog::GetTimeMs());
    } else {
        TP_LOG(31, "TpMeAsicPcktSender::SendPacket() - DISABLED, would have sent:\n");
    }
    m_inUse = false;
    if (TpUtlSlogCodec::IsWanted(nullptr)) {
        TpUtlSlogCodec record;
        record.StartRecord(60, 1);
        record.PutU16(bytes);
        for (uint16_t i = 0; i < bytes; ++i)
            record.PutU8(m_buffer[i]);
        record.WriteRecord(nullptr);
    }
}

// ---- router ----

TpMeAsicPcktRouter::TpMeAsicPcktRouter(
    TpMeEvtRouter* events, TpMeLinkStats* stats, TpMeAsicPcktSender* sender, TpMeAsicCfg* cfg)
    : m_events(events), m_stats(stats), m_sender(sender), m_cfg(cfg)
{
    // Slots 16..31 start in the discard state until their first frame with number 0 (the
    // chip-control object's storage is filled before its members are built).
    memset(m_discard, 0, 16);
    memset(m_discard + 16, 0xA5, 16);
    CheckHook(0x3105);
}

bool TpMeAsicPcktRouter::HighAddress() const { return m_cfg != nullptr && m_cfg->m_bAltGlobalAddr; }

uint8_t TpMeAsicPcktRouter::RxSeqSlot(uint8_t address) const
{
    return TpMeSeqSlot(address, HighAddress());
}

void TpMeAsicPcktRouter::Reset()
{
    m_state = 0;
    m_garbageReported = false;
}

void TpMeAsicPcktRouter::DiscardSlot(uint8_t address)
{
    const uint8_t slot = address & 0x1F;
    if (slot != 0 && slot != 31)
        m_discard[slot] = 1;
}

void TpMeAsicPcktRouter::Enable()
{
    m_write = 0;
    Reset();
    m_enabled = true;
    m_sender->Enable();
    m_cfg->m_bPacketMode = 1;
}

void TpMeAsicPcktRouter::DiscardPending()
{
    m_write = 0;
    Reset();
}

// reach-kept: the start-up discards pending input and resets the router instead of flushing
int TpMeAsicPcktRouter::FlushPartialFrame()
{
    if (!m_enabled)
        TpLog::AssertFailed(kRouterModule, __LINE__);
    m_linkUp = false;
    if (m_state == 0)
        return 0;
    static const uint8_t kZeros[8] = {};
    for (int i = 0; i < 1000; ++i) {
        // Only the link coming up matters here, read just below.
        (void)ParseChipData(kZeros, sizeof kZeros);
        if (m_linkUp)
            return 1;
    }
    return 0;
}

uint16_t TpMeAsicPcktRouter::ResponseCode() const
{
    const uint8_t a = m_address;
    const uint16_t w = m_words;
    const bool flag = HighAddress();
    if (m_id == 0xFF)
        return static_cast<uint16_t>(0x2200 | (m_words32[0] & 0xFF));
    if ((!flag && a == 0x2F) || (flag && a == 0x3F))
        return static_cast<uint16_t>(0x2F00 | m_id);
    if ((!flag && a == 0x30) || (flag && a == 0x3E))
        return static_cast<uint16_t>(((0x30 | w) << 8) | m_id);
    if (a == 0x38)
        return static_cast<uint16_t>(((0x50 | w) << 8) | m_id);
    if (a >= 0x20)
        return static_cast<uint16_t>(((a & 0x1F) != 0 ? 0x2100 : 0x2000) | m_id);
    if (w > 63)
        TpLog::AssertFailed(kRouterModule, __LINE__);
    if (a != 0)
        return static_cast<uint16_t>(((0x80 | w) << 8) | m_id);
    return static_cast<uint16_t>(((0x40 | w) << 8) | m_id);
}

int TpMeAsicPcktRouter::ParseChipData(const uint8_t* data, uint16_t length)
{
    if (!m_enabled)
        return 0;
    m_stats->AddRxBytes(length);
    int result = 0;
    uint16_t pos = 0;
    // Index in the block of the current frame's start byte; -1 when the frame began in an
    // earlier block or in bytes read again after a rewind.
    int frameStart = -1;
    uint16_t replayPos = 0;
    m_replayLength = 0;
    for (;;) {
        const bool fromReplay = replayPos < m_replayLength;
        if (!fromReplay && pos >= length)
            break;
        const uint8_t b = fromReplay ? m_replay[replayPos] : data[pos];
        uint16_t consumed = 1;
        bool rewind = false;
        bool complete = false;
        switch (m_state) {
        case 0:
            if (b == TP_ME_SOP) {
                m_write = 0;
                m_crc.Reset();
                Store(b);
                m_crc.Update(b);
                m_zeroSeen = false;
                m_state = 1;
                frameStart = fromReplay ? -1 : pos;
            } else if (b == 0 && m_zeroAllowed && !m_zeroSeen) {
                m_zeroSeen = true;
            } else if (!m_garbageReported) {
                m_stats->CountMalformed(0, b);
                m_garbageReported = true;
            }
            break;
        case 1:
            Store(b);
            m_crc.Update(b);
            m_words = static_cast<uint16_t>(b + 1);
            m_remaining = static_cast<uint16_t>(4 * m_words);
            if (m_words > TP_ME_MAX_RSP_WORDS) {
                m_stats->CountMalformed(1, b);
                rewind = true;
            } else {
                m_state = 2;
            }
            break;
        case 2:
            Store(b);
            m_crc.Update(b);
            if (b != TP_ME_MARKER) {
                m_stats->CountMalformed(2, b);
                rewind = true;
            } else {
                m_state = 3;
            }
            break;
        case 3:
            Store(b);
            m_crc.Update(b);
            m_address = b & 0x3F;
            m_state = 4;
            break;
        case 4:
            Store(b);
            m_crc.Update(b);
            m_id = b;
            m_state = 5;
            break;
        case 5:
            Store(b);
            m_crc.Update(b);
            m_seq = b;
            m_state = 6;
            break;
        case 6: {
            const uint8_t* src = fromReplay ? m_replay + replayPos : data + pos;
            const uint16_t available = fromReplay ? m_replayLength - replayPos : length - pos;
            consumed = available < m_remaining ? available : m_remaining;
            for (uint16_t i = 0; i < consumed; ++i) {
                Store(src[i]);
                m_crc.Update(src[i]);
            }
            m_remaining = static_cast<uint16_t>(m_remaining - consumed);
            if (m_remaining == 0)
                m_state = 7;
            break;
        }
        case 7:
            Store(b);
            m_state = 8;
            if (b != m_crc.Get()) {
                m_stats->CountRx(false, true);
                TP_LOG(119, "Rx CRC Error: Channel 0x%02x\n", m_address);
                rewind = true;
            }
            break;
        case 8:
            Store(b);
            if (b == TP_ME_EOP) {
                complete = true;
            } else {
                m_stats->CountMalformed(4, b);
                rewind = true;
            }
            break;
        default:
            Reset();
            break;
        }

        if (rewind) {
            TP_LOG(kRewindLevel, "%srewind buffer\n", "ParseChipData:");
            m_state = 0;
            m_garbageReported = false;
            if (frameStart >= 0 && !fromReplay) {
                // The broken frame began in this block: parse again after its start byte.
                TP_LOG(kRewindLevel, "%sulRemainingBytes is 0\n", "ParseChipData:");
                TP_LOG(kRewindLevel, "%sSkip first SOP at byte %u, usSize = %hu\n",
                    "ParseChipData:", static_cast<unsigned>(frameStart),
                    static_cast<unsigned short>(length - frameStart - 1));
                pos = static_cast<uint16_t>(frameStart + 1);
                TP_LOG(kRewindLevel, "%safter SOP skip loop, usSize = %hu\n",
                    "ParseChipData:", static_cast<unsigned short>(length - pos));
            } else {
                // The broken frame began earlier: its bytes after the start byte are read again
                // from their next start byte on, ahead of the rest of the input.
                TP_LOG(kRewindLevel, "%sulRemainingBytes %lu\n",
                    "ParseChipData:", static_cast<unsigned long>(m_write));
                uint8_t again[sizeof m_replay];
                uint16_t n = 0;
                uint16_t k = 1;
                while (k < m_write && m_buffer[k] != TP_ME_SOP)
                    ++k;
                for (; k < m_write; ++k)
                    again[n++] = m_buffer[k];
                if (fromReplay) {
                    for (uint16_t i = replayPos + 1; i < m_replayLength && n < sizeof again; ++i)
                        again[n++] = m_replay[i];
                } else {
                    ++pos;
                }
                memcpy(m_replay, again, n);
                m_replayLength = n;
                replayPos = 0;
            }
            m_write = 0;
            frameStart = -1;
            continue;
        }

        if (fromReplay)
            replayPos = static_cast<uint16_t>(replayPos + consumed);
        else
            pos = static_cast<uint16_t>(pos + consumed);

        if (complete) {
            m_state = 0;
            m_garbageReported = false;
            frameStart = -1;
            result = 1;
            FinishFrame();
        }
    }
    m_replayLength = 0;
    return result;
}

void TpMeAsicPcktRouter::FinishFrame()
{
    for (uint16_t i = 0; i < m_words; ++i) {
        m_words32[i] = zjx::load_le32(m_buffer + 6 + 4 * i);
    }
    m_write = 0;

    const uint8_t slot = RxSeqSlot(m_address);
    if (m_seq == 0) {
        m_expected[slot] = 0;
        m_discard[slot] = 0;
    }
    const bool inSequence = m_seq == m_expected[slot];
    m_expected[slot] = m_seq == 0xFF ? 1 : static_cast<uint8_t>(m_seq + 1);
    m_stats->CountRx(true, inSequence);

    const uint16_t code = ResponseCode();
    if (m_discard[slot] != 0 && slot != 0 && slot != 15) {
        if (code != 0x211B)
            return;
        TP_LOG(79, "ParseChipData: Special Case ERAM dump!\n");
    }

    if (code == 0x4100)
        m_linkUp = true;
    else if (code == 0x00FD || code == 0x01FD || code == 0x20FD || code == 0x21FD)
        m_stats->CountErrorReport();
    else if (code == 0x2206)
        m_stats->CountSeqError();
    else if (code == 0x2116 && (m_address & 0x1F) != 0)
        m_stats->MarkReceive((m_address & 0x1F) - 1, TpLog::GetTimeMs());

    m_response.Set(code, m_words, m_address & 0x1F, m_words32);
    if (m_linkUp)
        Deliver(code, inSequence);
}

void TpMeAsicPcktRouter::Deliver(uint16_t code, bool inSequence)
{
    const uint8_t a = m_address;
    const bool flag = HighAddress();
    const bool global = a == 0 || (!flag && a >= 0x30) || (a & 0x38) == 0x38
        || (flag && (a & 0x3E) == 0x3E) || (!flag && a == 0x2F) || (flag && a == 0x3F)
        || code == 0xA823 || code == 0x9023;
    if (global) {
        if (code == 0x2FFC)
            PrintDebugReport();
        uint8_t sig = inSequence ? AI2AM_GOT_PACKET_SEQ_OK : AI2AM_GOT_PACKET_SEQ_NO;
        uint8_t par = 0;
        if (code == 0x2F0B) {
            if (m_words >= 2)
                NoteChipMs(m_words32[1]);
            sig = AI2AM_HEARTBEAT;
        } else if (code == 0x2F13 && inSequence) {
            sig = AI2AM_GROUP;
            par = static_cast<uint8_t>(m_words32[0] & 3);
        } else if (code == 0x6500 && inSequence) {
            sig = AI2AM_GLOBAL_DUMP;
        }
        m_events->DispatchToAcqMgr(sig, par);
        return;
    }
    if (a == 0x20 || m_deliveryStopped)
        return;
    const uint8_t channel = static_cast<uint8_t>((a & 0x1F) - 1);
    uint8_t sig = inSequence ? AI2DSP_GOT_PACKET_SEQ_OK : AI2DSP_GOT_PACKET_SEQ_NO;
    if (code == 0x220B || code == 0x2205) {
        DiscardSlot(a);
        sig = AI2DSP_GOT_PACKET_SEQ_OK;
        if (code == 0x2205)
            TP_LOG(151, "ParseChipData() - got kill for channel %d\n", a & 0x1F);
    } else if (code == 0x21FC) {
        PrintDebugReport();
    } else if (code == 0x210F) {
        sig = AI2DSP_SIG54;
        TP_LOG(135, "TP_RSP_PACKET_IQ_DUMP received on channel %u\n", a);
    }
    m_events->DispatchToChannel(channel, sig, 0);
}

// Triggers and channel times are dated from their 32-bit high-speed tick count as a signed
// 32-bit difference to the clock reference, which holds for 2^31 ticks (under half a minute at
// the sample clock). Every channel object hands its count here before it dates it: once a count
// is 2^28 ticks past the reference, the reference moves to that count and its time by exactly
// that many ticks, so the counts other channels still have in flight stay far inside the range.
// After a silence of more than 2^31 ticks the wrapped difference is ambiguous; the engine's
// millisecond clock since the reference picks the number of whole wraps. Before any count was
// dated, the chip's own millisecond count does (a chip that ran before this engine).
void TpMeAsicPcktRouter::AdvanceClockRef(uint32_t count)
{
    if (m_cfg == nullptr || m_cfg->m_dSecsPerTick <= 0.0)
        return;
    constexpr double kWrap = 4294967296.0;
    const uint32_t nowMs = TpLog::GetTimeMs();
    const double tick = m_cfg->m_dSecsPerTick;
    double ahead = static_cast<int32_t>(count - m_cfg->m_ulClkRefCount);
    if (m_clkRefMsKnown) {
        const double expected = (nowMs - m_clkRefMs) * 1e-3 / tick;
        ahead += kWrap * std::nearbyint((expected - ahead) / kWrap);
    } else if (m_chipMsKnown) {
        // The first count dated: a chip that was running before this engine took its link has
        // counted past the signed range from its reference, maybe several times round; its
        // own millisecond count (the last heartbeat, under a period old) picks the wraps.
        const double expected = (m_lastChipMs * 1e-3 - m_cfg->m_dClkRefTime) / tick;
        ahead += kWrap * std::nearbyint((expected - ahead) / kWrap);
    }
    if (ahead < 268435456.0) {
        if (!m_clkRefMsKnown) {
            m_clkRefMs = nowMs - static_cast<uint32_t>(static_cast<int64_t>(ahead * tick * 1e3));
            m_clkRefMsKnown = true;
        }
        return;
    }
    m_cfg->m_dClkRefTime += ahead * tick;
    m_cfg->m_ulClkRefCount = count;
    m_clkRefMs = nowMs;
    m_clkRefMsKnown = true;
}

// A chip that was reset counts its milliseconds and its high-speed ticks from zero again. Its
// first heartbeat after that has a millisecond count below the last one seen: from then on its
// counts are dated from a reference at tick 0 and time 0, as after power-up, and the engine
// time of that reference is learnt again from the next dated report.
void TpMeAsicPcktRouter::NoteChipMs(uint32_t chipMs)
{
    if (m_chipMsKnown && static_cast<int32_t>(chipMs - m_lastChipMs) < 0 && m_cfg != nullptr) {
        TP_LOG(79, "ParseChipData: chip time went back from %lu to %lu ms, clock restarted\n",
            static_cast<unsigned long>(m_lastChipMs), static_cast<unsigned long>(chipMs));
        m_cfg->m_ulClkRefCount = 0;
        m_cfg->m_dClkRefTime = 0.0;
        m_clkRefMsKnown = false;
    }
    m_lastChipMs = chipMs;
    m_chipMsKnown = true;
}

void TpMeAsicPcktRouter::PrintDebugReport() const
{
    const int level = 31;
    if (!TpLog::IsEnabled(level))
        return;
    auto word = [this](uint16_t i) { return i < m_words ? m_words32[i] : 0u; };
    const int ch = m_address & 0x1F;
    const uint32_t form = word(0);
    if (form == 1) {
        TpLog::Printf(level,
            "<dbgECPU ch=%02i,len=%02i,id=%02i(STARTCOP)> <instr=%08x> <ppcop=%08x>  "
            "<smpbit=%08x>\n",
            ch, m_words, static_cast<int>(form), word(1), word(2), word(3));
    } else if (form == 2) {
        TpLog::Printf(level,
            "<dbgECPU ch=%02i,len=%02i,id=%02i(CORDIC)> CdpSum=0x%08lX CcpSum=0x%08lX "
            "angle=0x%08lX mag=0x%08lX\n",
            ch, m_words - 1, static_cast<int>(form), static_cast<unsigned long>(word(1)),
            static_cast<unsigned long>(word(2)), static_cast<unsigned long>(word(3)),
            static_cast<unsigned long>(word(4)));
    } else {
        TpLog::Printf(level, "<dbgECPU ch=%02i,len=%02i,id=%02i(GENERIC)>\n", ch, m_words - 1,
            static_cast<int>(form));
        for (uint16_t i = 1; i < m_words; i += 8)
            TpLog::Printf(level, "%08x %08x %08x %08x %08x %08x %08x %08x\n", word(i), word(i + 1),
                word(i + 2), word(i + 3), word(i + 4), word(i + 5), word(i + 6), word(i + 7));
    }
}

// ---- packet context ----

uint32_t TpMeAsicPcktCtx::CntInCount(const TpMeAsicCfg& cfg)
{
    const float count = static_cast<float>(cfg.m_ulCntInFreqHz)
        * static_cast<float>(cfg.m_usCntInPeriod) / 1000.0f;
    return static_cast<uint32_t>(count + 0.5f);
}

void TpMeAsicPcktCtx::SendCntInCount()
{
    TpMeCmdPckt45 packet(this, CntInCount(*m_cfg));
    packet.SendGlobal();
}
