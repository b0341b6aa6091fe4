// Writer and reader of the boot-phase message protocol, and the watcher of the packet-mode
// revision frame.
#include "TpMeMeifParser.h"

#include <cstring>

#include "TpHsm.h"
#include "TpLog.h"
#include "TpMeCrc8.h"
#include "TpMePatchImages.h"
#include "TpMePeLink.h"
#include "TpMeSignals.h"
#include "TpUtlSlogCodec.h"
#include "zjx/base/byte_order.h"

namespace {
// Frames outgoing messages for a byte writer and turns received bytes back into messages for an
// owning state machine. A frame opens with A5 93 and closes with A5 68, and a payload or checksum
// byte equal to A5 is doubled so that it can't pass for a mark. Send builds the complete frame in
// one buffer before the first byte leaves. Receive keeps its state between calls, so a message may
// arrive split over several buffers; once its checksum fits, DeliverMessage raises an event, and
// the getters read the message from the shared buffer while that event is handled.
const char kModule[] = "tpmeaseng/tpmarloctrl/acqmgr/tpme_meif_parser";
constexpr int kLevel = 71;

const char* TypeName(uint16_t type)
{
    switch (type) {
    case 0:
        return "MEIF_ACK_MSG";
    case 1:
        return "MEIF_NACK_MSG";
    case 2:
        return "MEIF_ERROR_MSG";
    case 4:
        return "MEIF_STATE_REPORT_MSG";
    case 8:
        return "MEIF_CONFIG_VALUES_MSG";
    default:
        return "Unknown";
    }
}

const char* NackName(uint8_t reason)
{
    switch (reason) {
    case 0:
        return "MEIF_NACK_UNEXPECTED_SERIAL";
    case 1:
        return "MEIF_NACK_ILLEGAL_LENGTH";
    case 2:
        return "MEIF_NACK_CHECKSUM_ERROR";
    case 3:
        return "MEIF_NACK_GARBAGE_RECEIVED";
    default:
        return "Unknown";
    }
}

// The packet-mode revision frame: FE 00 FD 40 00, sequence, four revision bytes, CRC, FC.
constexpr uint8_t kRevisionHead[5] = {0xFE, 0x00, 0xFD, 0x40, 0x00};
} // namespace

// Returns false, with nothing written, for an odd size, a size above kMaxPayload or a frame that
// outgrows the buffer. True means the frame went to WriteRaw, not that the chip accepted it.
bool TpMeMeifParser::Send(uint16_t type, const uint8_t* payload, uint16_t size)
{
    if ((size & 1) != 0 || size > kMaxPayload) {
        TpLog::AssertFailed(kModule, __LINE__);
        return false;
    }
    ++m_txSerial;
    // The length counts the type, length and serial words plus the payload, but neither the marks
    // nor the checksum: 2 payload bytes give 8.
    const uint16_t length = static_cast<uint16_t>(size + 6);
    uint8_t header[8] = {0xA5, 0x93, 0, 0, 0, 0, m_txSerial, 0x00};
    zjx::store_le16(header + 2, type);
    zjx::store_le16(header + 4, length);
    uint16_t n = 0;
    memcpy(m_frame, header, sizeof header);
    n = sizeof header;
    // The 16-bit sum starts at the type, leaving out the A5 93 mark, and adds a doubled payload
    // byte once, because the reader sums after removing the doubling.
    uint16_t sum = 0;
    for (int i = 2; i < 8; ++i)
        sum = static_cast<uint16_t>(sum + header[i]);
    // Keeps two bytes in reserve for the closing A5 68, which is why those two are stored below
    // without a check.
    auto put = [&](uint8_t b) -> bool {
        const uint16_t need = b == 0xA5 ? 2 : 1;
        if (n + need + 2 > kFrameBuffer)
            return false;
        m_frame[n++] = b;
        if (b == 0xA5)
            m_frame[n++] = b;
        return true;
    };
    for (uint16_t i = 0; i < size; ++i) {
        sum = static_cast<uint16_t>(sum + payload[i]);
        if (!put(payload[i])) {
            TpLog::AssertFailed(kModule, __LINE__);
            return false;
        }
    }
    if (!put(static_cast<uint8_t>(sum)) || !put(static_cast<uint8_t>(sum >> 8))) {
        TpLog::AssertFailed(kModule, __LINE__);
        return false;
    }
    m_frame[n++] = 0xA5;
    m_frame[n++] = 0x68;
    for (uint16_t at = 0; at < n; at = static_cast<uint16_t>(at + kWritePiece)) {
        const uint16_t piece = n - at < kWritePiece ? n - at : kWritePiece;
        WriteRaw(m_frame + at, piece);
    }
    return true;
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
bool TpMeMeifParser::SendRecord(const uint8_t* record)
{
    const uint16_t type = zjx::load_le16(record);
    const uint16_t length = zjx::load_le16(record + 2);
    if (length < 6) {
        TpLog::AssertFailed(kModule, __LINE__);
        return false;
    }
    // Bytes 4 and 5 of the record are skipped because Send writes its own serial. The record's
    // length includes 6 header bytes, so a length of 10 sends 4 payload bytes.
    return Send(type, record + 6, static_cast<uint16_t>(length - 6));
}

void TpMeMeifParser::SendStateRequest()
{
    static const uint8_t kZero[2] = {0, 0};
    TP_ASSERT(Send(TP_MEIF_STATE_REQUEST, kZero, sizeof kZero));
}

// Sends one record of a patch image, counted from 0. Returns 0 when the image doesn't exist, its
// framing is broken, the index is past the last record or Send fails, so a caller can step the
// index until it gets 0.
int TpMeMeifParser::SendPatchMsg(int image, uint32_t index)
{
    uint32_t size = 0;
    const uint8_t* data = TpMeMeifImage(image, &size);
    if (data == nullptr)
        return 0;
    TP_LOG(kLevel, "SendPatchMsg(%ld)\n", static_cast<long>(index));
    uint32_t at = 0;
    uint32_t found = size; // offset of record `index`
    uint32_t n = 0;
    // The walk goes on after the record is found: its lengths must add up to exactly the image
    // size before anything is sent.
    while (at + 2 <= size) {
        const uint32_t length = zjx::load_le16(data + at);
        if (length < 8 || length > 2044) {
            TpLog::AssertFailed(kModule, __LINE__);
            return 0;
        }
        if (n == index)
            found = at;
        at += length;
        ++n;
    }
    if (at != size || found >= size)
        return 0;
    const uint32_t length = zjx::load_le16(data + found);
    uint8_t payload[kMaxPayload] = {};
    uint16_t p = static_cast<uint16_t>(length - 2);
    memcpy(payload, data + found + 2, p);
    // Zero padding makes the length field that Send computes a multiple of 4. A 93-byte record
    // leaves 91 bytes after its length word, which are padded to 94, giving a length of 100.
    while ((p & 1) != 0 || (p + 6) % 4 != 0)
        payload[p++] = 0;
    return Send(TP_MEIF_PATCH, payload, p) ? 1 : 0;
}

// Valid during the dispatches made by DeliverMessage, while m_held is set; outside them it reports
// an assertion and reads whatever the buffer still contains.
uint16_t TpMeMeifParser::GetType() const
{
    if (!m_held)
        TpLog::AssertFailed(kModule, __LINE__);
    return zjx::load_le16(m_message);
}

// The low byte is the serial that DeliverMessage compares; the high byte is the one that follows
// it in the message.
uint16_t TpMeMeifParser::GetSerialWord() const
{
    if (!m_held)
        TpLog::AssertFailed(kModule, __LINE__);
    return zjx::load_le16(m_message + 4);
}

// Points into the receive buffer, which the next message overwrites, so a handler that needs the
// bytes later must copy them.
const uint8_t* TpMeMeifParser::GetMessage() const
{
    if (!m_held)
        TpLog::AssertFailed(kModule, __LINE__);
    return m_message;
}

void TpMeMeifParser::WriteRaw(const uint8_t* bytes, uint32_t count)
{
    if (TpUtlSlogCodec::IsWanted(nullptr)) {
        TpUtlSlogCodec record;
        record.StartRecord(60, 1);
        record.PutU16(static_cast<uint16_t>(count));
        record.PutBytes(bytes, static_cast<uint16_t>(count));
        record.WriteRecord(nullptr);
    }
    // Without a writer the bytes are dropped silently and Send still returns true.
    if (m_writer != nullptr)
        m_writer->WriteToChip(bytes, static_cast<uint16_t>(count));
}

void TpMeMeifParser::Dispatch(uint8_t sig, uint8_t par)
{
    if (m_owner == nullptr)
        return;
    const TpHsmEvent e = {sig, par};
    m_owner->Dispatch(&e);
}

void TpMeMeifParser::ReportGarbage()
{
    m_garbage = false;
    Dispatch(AI2AI_MEIF_GARBAGE, 0);
}

// Follows the frame one byte at a time; m_matchState is the number of bytes matched so far, so a
// frame may be split between calls of Receive.
void TpMeMeifParser::MatchRevisionFrame(uint8_t b)
{
    const uint8_t s = m_matchState;
    bool ok = false;
    if (s < 5) {
        ok = b == kRevisionHead[s];
        // A wrong byte that equals the first head byte may itself open a frame, so matching
        // resumes at state 1 instead of 0.
        if (!ok && b == kRevisionHead[0]) {
            m_matchState = 1;
            return;
        }
    } else if (s == 5) {
        m_matchSeq = b;
        ok = true;
    } else if (s < 10) {
        if (s == 6)
            m_matchRevision = 0;
        // Lowest byte first: F1 F1 17 20 gives 0x2017F1F1. A revision other than the three below
        // abandons the frame before its CRC is looked at.
        m_matchRevision |= static_cast<uint32_t>(b) << (8 * (s - 6));
        ok = true;
        if (s == 9) {
            TP_LOG(kLevel, "Rx ASIC revision = 0x%08X\n", m_matchRevision);
            ok = m_matchRevision == 0x2017F1F1 || m_matchRevision == 0x2012B1F1
                || m_matchRevision == 0x2016F1F1;
        }
    } else if (s == 10) {
        m_matchCrc = b;
        ok = true;
    } else if (s == 11 && b == 0xFC) {
        uint8_t bytes[10];
        // The CRC covers the five head bytes, the sequence and the revision, so those ten bytes
        // are rebuilt from the matched fields.
        memcpy(bytes, kRevisionHead, 5);
        bytes[5] = m_matchSeq;
        zjx::store_le32(bytes + 6, m_matchRevision);
        m_matchState = 0;
        if (TpMeCrc8::Of(bytes, sizeof bytes) == m_matchCrc)
            Dispatch(AI2AI_ECPU_VERSION_DETECTED, 0);
        return;
    }
    m_matchState = ok ? static_cast<uint8_t>(s + 1) : (b == kRevisionHead[0] ? 1 : 0);
}

void TpMeMeifParser::Receive(const uint8_t* bytes, uint32_t count)
{
    // This separate pass runs first, so a detected revision is dispatched before the messages in
    // the same buffer. The loop below still sees these bytes and treats them as it would others.
    for (uint32_t i = 0; i < count; ++i)
        MatchRevisionFrame(bytes[i]);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (m_state) {
        case 0:
            if (b == 0xA5) {
                m_state = 1;
                m_length = 0;
            } else {
                m_garbage = true;
            }
            break;
        case 1:
            if (b == 0x93) {
                m_state = 2;
            } else if (b != 0xA5) {
                m_garbage = true;
                m_state = 0;
            }
            break;
        case 2:
            if (b == 0xA5) {
                m_state = 3;
            } else {
                if (m_length < kMessageBuffer)
                    m_message[m_length] = b;
                // Counts on past the end of the buffer without storing, so that an oversized
                // message fails the length check at its end mark.
                ++m_length;
            }
            break;
        default: // after 0xA5 inside a message
            if (b == 0x68) {
                // Eight bytes is the least a message can have: type, length, serial word and
                // checksum, two bytes each.
                bool good = m_length >= 8 && m_length <= kMessageBuffer;
                if (good) {
                    uint16_t sum = 0;
                    for (uint16_t k = 0; k + 2 < m_length; ++k)
                        sum = static_cast<uint16_t>(sum + m_message[k]);
                    good = sum == zjx::load_le16(m_message + m_length - 2);
                }
                if (good) {
                    // Stray bytes that came before a good message are reported first, keeping the
                    // events in wire order.
                    if (m_garbage)
                        ReportGarbage();
                    DeliverMessage();
                } else {
                    ReportGarbage();
                }
                m_garbage = false;
                m_state = 0;
                m_length = 0;
            } else if (b == 0xA5) {
                if (m_length < kMessageBuffer)
                    m_message[m_length] = b;
                ++m_length;
                m_state = 2;
            } else if (b == 0x93) {
                // A start mark inside a message means its end was lost; the partial message is
                // dropped and collection restarts directly.
                m_garbage = true;
                m_length = 0;
                m_state = 2;
            } else {
                m_garbage = true;
                m_state = 0;
            }
            break;
        }
    }
    // A run of stray bytes gives one event per call, not one per byte.
    if (m_garbage)
        ReportGarbage();
}

void TpMeMeifParser::DeliverMessage()
{
    m_held = true;
    const uint8_t serial = m_message[4];
    // Compared modulo 256, so 0 is expected after 255. The event carries the expected serial, and
    // the message itself is still delivered.
    if (serial != static_cast<uint8_t>(m_rxSerial + 1))
        Dispatch(AI2AI_MEIF_MESSAGE_LOST, static_cast<uint8_t>(m_rxSerial + 1));
    // Taking over the received serial resynchronises the count, so one gap is reported once.
    m_rxSerial = serial;
    const uint16_t type = GetType();
    TP_LOG(kLevel, "MeifMessage(0x%04x, 0x%04x) %s\n", type, GetSerialWord(), TypeName(type));
    if (type == TP_MEIF_NACK)
        TP_LOG(kLevel, "Nack reason(0x%04x)(%s) %u\n", m_rxSerial, NackName(m_message[6]),
            m_message[7]);
    Dispatch(AI2AI_MEIF_MESSAGE, 0);
    m_held = false;
}
