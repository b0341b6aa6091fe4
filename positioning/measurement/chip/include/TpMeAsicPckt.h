// Both ends of the chip link in packet mode. The sender lends the single frame buffer in which
// a command packet is serialised, keeps the per-slot sequence counters and writes finished
// frames to the chip through the position engine. The router takes the chip's bytes apart into
// frames (CRC-8, escapes by length, sequence numbers), turns each complete frame into the one
// current response packet and delivers an event to its receiver. The packet context is what
// every command packet is built against: sender, router and chip configuration.
#pragma once

#include <cstdint>

#include "TpMeCrc8.h"
#include "TpMeRspPckt.h"
#include "TpUtlPatchBase.h"

class TpMeAsicCfg;
class TpMeEvtRouter;
class TpMeLinkStats;
class TpMePeLink;

// Frame layout and limits of the chip link.
constexpr uint8_t TP_ME_SOP = 0xFE;     // start of a frame
constexpr uint8_t TP_ME_REQ_SOP = 0xFF; // start of a request frame (header only)
constexpr uint8_t TP_ME_MARKER = 0xFD;
constexpr uint8_t TP_ME_EOP = 0xFC;
constexpr uint16_t TP_ME_MAX_CMD_WORDS = 123;
constexpr uint16_t TP_ME_MAX_RSP_WORDS = 67;
constexpr uint16_t TP_ME_TX_BUFFER = 504;
constexpr uint16_t TP_ME_RX_BUFFER = 6 + 4 * TP_ME_MAX_RSP_WORDS + 2;
static_assert(TP_ME_RX_BUFFER == 276, "receive buffer of the longest response frame");
static_assert(6 + 4 * TP_ME_MAX_CMD_WORDS + 2 <= TP_ME_TX_BUFFER, "a command frame fits");

// Sequence slot of a 6-bit address (the same rule on both sides of the link).
uint8_t TpMeSeqSlot(uint8_t address, bool highAddress);

class TpMeAsicPcktSender : public TpUtlPatchBase {
public:
    TpMeAsicPcktSender(TpMePeLink* engine, TpMeLinkStats* stats);

    virtual void ResetSequence();
    virtual void Enable() { m_enabled = true; }
    virtual void Disable() { m_enabled = false; }
    // Lends the frame buffer with `bytes` zeroed (at most 504; the buffer must be free).
    virtual uint8_t* GetBuffer(uint16_t bytes);
    virtual void SendRaw(uint16_t bytes) { SendPacket(bytes, false); }
    // Writes the buffer's first bytes to the chip and frees the buffer.
    virtual void SendPacket(uint16_t bytes, bool timed);

    // Counter of a slot, then incremented (serialisation takes one per frame).
    uint8_t TakeSequence(uint8_t slot) { return m_seq[slot & 0x1F]++; }
    uint8_t PeekSequence(uint8_t slot) const { return m_seq[slot & 0x1F]; }
    [[nodiscard]] bool IsEnabled() const { return m_enabled; }
    [[nodiscard]] bool IsBufferInUse() const { return m_inUse; }

private:
    TpMeLinkStats* m_stats;
    uint8_t m_seq[32] = {};
    alignas(4) uint8_t m_buffer[TP_ME_TX_BUFFER] = {};
    bool m_inUse = false;
    bool m_enabled = true;
    TpMePeLink* m_engine;
};

class TpMeAsicPcktRouter : public TpUtlPatchBase {
public:
    TpMeAsicPcktRouter(
        TpMeEvtRouter* events, TpMeLinkStats* stats, TpMeAsicPcktSender* sender, TpMeAsicCfg* cfg);

    // Takes a block of chip bytes; 1 when at least one frame completed in it.
    [[nodiscard]] virtual int ParseChipData(const uint8_t* data, uint16_t length);
    // Parse state 0, garbage-reported flag cleared.
    virtual void Reset();
    virtual TpMeRspPckt* GetResponse() { return &m_response; }
    virtual uint16_t ResponseCode() const;
    virtual uint8_t GetSlot() const { return m_address & 0x1F; }
    virtual uint16_t GetWordCount() const { return m_words; }
    // Drops the slot's responses until the chip restarts its sequence with number 0.
    virtual void DiscardSlot(uint8_t address);
    virtual void SetAllowZero(bool on) { m_zeroAllowed = on; }
    virtual uint8_t RxSeqSlot(uint8_t address) const;

    // Enters packet mode: empty buffer, reset, enabled; sender enabled; configuration flag set.
    void Enable();
    void Disable() { m_enabled = false; }
    [[nodiscard]] bool IsEnabled() const { return m_enabled; }
    // Drops a partial frame (the read position jumps to the write position) and resets.
    void DiscardPending();
    // Feeds zero blocks until a partial frame completes a link-up; 1 when it came back.
    [[nodiscard]] int FlushPartialFrame();
    [[nodiscard]] bool IsLinkUp() const { return m_linkUp; }
    void StopChannelDelivery(bool stop) { m_deliveryStopped = stop; }
    uint8_t GetParseState() const { return m_state; }
    // Called with the high-speed tick count of each trigger and channel time before it is
    // dated: keeps the chip clock reference near the counts (see the definition).
    void AdvanceClockRef(uint32_t count);

private:
    void Store(uint8_t byte) { m_buffer[m_write++] = byte; }
    void FinishFrame();
    void Deliver(uint16_t code, bool inSequence);
    void PrintDebugReport() const;
    [[nodiscard]] bool HighAddress() const;
    // Takes each heartbeat's chip millisecond count: a count that went back restarts the chip
    // clock reference.
    void NoteChipMs(uint32_t chipMs);

    uint32_t m_state = 0;
    uint8_t m_address = 0;
    uint8_t m_id = 0;
    uint16_t m_words = 0;
    uint8_t m_expected[32] = {};
    uint8_t m_discard[32];
    uint8_t m_seq = 0;
    uint16_t m_remaining = 0;
    bool m_enabled = false;
    bool m_deliveryStopped = false;
    bool m_garbageReported = false;
    bool m_zeroSeen = false;
    bool m_zeroAllowed = false;
    TpMeEvtRouter* m_events;
    TpMeLinkStats* m_stats;
    alignas(4) uint8_t m_buffer[TP_ME_RX_BUFFER] = {};
    uint32_t m_words32[TP_ME_MAX_RSP_WORDS] = {};
    uint16_t m_write = 0;
    TpMeCrc8 m_crc;
    TpMeRspPckt m_response;
    bool m_linkUp = false;
    TpMeAsicPcktSender* m_sender;
    TpMeAsicCfg* m_cfg;
    // Bytes of a broken frame that must be read again ahead of the rest of the input.
    uint8_t m_replay[2 * TP_ME_RX_BUFFER] = {};
    uint16_t m_replayLength = 0;
    // Engine time (ms) of the clock reference's tick count, once a dated report has shown it.
    uint32_t m_clkRefMs = 0;
    bool m_clkRefMsKnown = false;
    // Millisecond count of the chip's last heartbeat.
    uint32_t m_lastChipMs = 0;
    bool m_chipMsKnown = false;
};

class TpMeAsicPcktCtx : public TpUtlPatchBase {
public:
    TpMeAsicPcktCtx(TpMeAsicPcktSender* sender, TpMeAsicPcktRouter* router, TpMeAsicCfg* cfg)
        : m_sender(sender), m_router(router), m_cfg(cfg)
    { }
    virtual TpMeRspPckt* GetResponse() { return m_router->GetResponse(); }
    // Command packet 45 with round(CNTIN Hz x CNTIN period / 1000) (single precision).
    virtual void SendCntInCount();
    // That count of CNTIN cycles: the chip counts its reference oscillator over them.
    static uint32_t CntInCount(const TpMeAsicCfg& cfg);

    TpMeAsicPcktSender* Sender() const { return m_sender; }
    TpMeAsicPcktRouter* Router() const { return m_router; }
    TpMeAsicCfg* Cfg() const { return m_cfg; }

private:
    TpMeAsicPcktSender* m_sender;
    TpMeAsicPcktRouter* m_router;
    TpMeAsicCfg* m_cfg;
};
