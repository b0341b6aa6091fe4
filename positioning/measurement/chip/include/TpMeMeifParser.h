// The chip's boot-phase message protocol: before the link runs in packet mode, a chip whose
// processor is not programmed speaks byte-stuffed messages (start 0xA5 0x93, end 0xA5 0x68, a
// 0xA5 inside doubled, a 16-bit sum). The parser writes those messages, takes the chip's bytes
// apart into messages, watches the input for the packet-mode revision frame and turns what it
// sees into events for the chip start-up machine.
#pragma once

#include <cstdint>

class TpHsm;
class TpMePeLink;

enum TpMeMeifType : uint16_t {
    TP_MEIF_ACK = 0,
    TP_MEIF_NACK = 1,
    TP_MEIF_ERROR = 2,
    TP_MEIF_STATE_REQUEST = 3,
    TP_MEIF_STATE_REPORT = 4,
    TP_MEIF_CONFIG_VALUES = 8,
    TP_MEIF_PATCH = 16,
    TP_MEIF_CONFIG_RECORD = 0x8100,
};

class TpMeMeifParser {
public:
    static constexpr uint16_t kMaxPayload = 2042;
    static constexpr uint16_t kFrameBuffer = 2251;
    static constexpr uint16_t kMessageBuffer = 104;
    static constexpr uint16_t kWritePiece = 160;

    TpMeMeifParser(TpHsm* owner, TpMePeLink* writer) : m_owner(owner), m_writer(writer) { }

    // Frames and writes one message; the size must be even and at most 2042.
    [[nodiscard]] bool Send(uint16_t type, const uint8_t* payload, uint16_t size);
    // record = type, length (at least 6), then length - 6 payload bytes.
    [[nodiscard]] bool SendRecord(const uint8_t* record);
    void SendStateRequest();
    // Record `index` of patch image 0..3 as a patch message; 0 when there is no such record.
    [[nodiscard]] int SendPatchMsg(int image, uint32_t index);
    uint8_t GetSerial() const { return m_txSerial; }
    void SetSerial(uint8_t value) { m_txSerial = value; }

    // The held message (only while the parser dispatches its message event).
    uint16_t GetType() const;
    uint16_t GetSerialWord() const;
    const uint8_t* GetMessage() const;
    uint16_t GetMessageLength() const { return m_length; }
    // Byte 5 of the held message: the acknowledged serial, that of the last message the chip
    // took (the next message carries it plus one).
    uint8_t GetAckSerial() const { return static_cast<uint8_t>(GetSerialWord() >> 8); }

    void Receive(const uint8_t* bytes, uint32_t count);
    void WriteRaw(const uint8_t* bytes, uint32_t count);

private:
    void MatchRevisionFrame(uint8_t byte);
    void ReportGarbage();
    void DeliverMessage();
    void Dispatch(uint8_t sig, uint8_t par);

    uint8_t m_state = 0;
    uint16_t m_length = 0;
    bool m_garbage = false;
    uint8_t m_message[kMessageBuffer] = {};
    bool m_held = false;
    uint8_t m_txSerial = 0;
    uint8_t m_rxSerial = 0;
    uint8_t m_matchState = 0;
    uint8_t m_matchSeq = 0;
    uint8_t m_matchCrc = 0;
    uint32_t m_matchRevision = 0;
    TpHsm* m_owner;
    TpMePeLink* m_writer;
    uint8_t m_frame[kFrameBuffer] = {};
};
