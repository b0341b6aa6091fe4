// Readers of the current response packet.
#include "TpMeRspPckt.h"

#include <cmath>

#include "TpLog.h"
#include "TpUtlSlogCodec.h"

namespace {
const char kModule[] = "tpme_rsp_pckt";
}

// Guard for the readers: without a payload it reports the given line number and returns false, and
// the reader then gives back zero or false.
bool TpMeRspPckt::Attached(int line) const
{
    if (m_payload != nullptr)
        return true;
    TpLog::AssertFailed(kModule, line);
    return false;
}

// Keeps the pointer and copies nothing, so the payload must outlive each read. The low byte of
// code is the index of the first word: 0x20 with 4 words covers 0x20..0x23.
void TpMeRspPckt::Set(uint32_t code, uint16_t words, uint8_t channel, const uint32_t* payload)
{
    m_code = code;
    m_words = words;
    m_payload = payload;
    m_channel = channel;
    m_windowFirst = static_cast<uint8_t>(code & 0xFF);
    m_windowLast = static_cast<uint8_t>(m_windowFirst + words - 1);
}

uint32_t TpMeRspPckt::GetBits(uint16_t word, uint32_t shift, uint32_t mask) const
{
    if (!Attached(65))
        return 0;
    if (word >= m_words) {
        TpLog::AssertFailed(kModule, 66);
        return 0;
    }
    // Shifting a 32-bit value by 32 or more is undefined, hence the explicit 0.
    return shift >= 32 ? 0 : (m_payload[word] >> shift) & mask;
}

uint32_t TpMeRspPckt::GetWord(uint16_t index) const
{
    if (!Attached(71))
        return 0;
    // The sum is computed as int, so index 65535 does not wrap to 0 and pass the check.
    if (index + 1 > m_words) {
        TpLog::AssertFailed(kModule, 72);
        return 0;
    }
    return m_payload[index];
}

// Upper 11 bits are the mantissa, lower 5 a right shift. 0x8001 has mantissa 0x400, placed at
// 0x80000000, and shift 1, which gives 0x40000000.
uint32_t TpMeRspPckt::DecodeF16(uint16_t v)
{
    const uint32_t exponent = v & 0x1F;
    const uint32_t mantissa = static_cast<uint32_t>(v >> 5) << 21;
    return exponent >= 32 ? 0 : mantissa >> exponent;
}

// Bit 11 is the sign, bits 8 to 10 the exponent, the low byte the mantissa. 0x980 has m = 128 and
// e = 1: (0.5 + 0.25) / 2, negated to -0.375. Exponent 7 drops the implied half so that values run
// down to zero; its largest, 255/32768, lies just under the 256/32768 where exponent 6 starts.
float TpMeRspPckt::DecodeF12(uint16_t v)
{
    const uint32_t m = v & 0xFF;
    const uint32_t e = (v >> 8) & 7;
    float value = e < 7 ? (0.5f + m / 512.0f) / static_cast<float>(1u << e) : m / 256.0f / 128.0f;
    return (v & 0x800) != 0 ? -value : value;
}

// out must have room for all words of the packet, as no size is passed in.
uint16_t TpMeRspPckt::CopyWords(uint32_t* out) const
{
    if (!Attached(90))
        return 0;
    for (uint16_t i = 0; i < m_words; ++i)
        out[i] = m_payload[i];
    return m_words;
}

bool TpMeRspPckt::GetWindowWord(uint32_t index, uint32_t* out) const
{
    if (!Attached(98))
        return false;
    // index is absolute, not relative to the payload. The end is computed in 32 bits rather than
    // taken from the 8-bit m_windowLast, which wraps past 255.
    if (index < m_windowFirst || index >= static_cast<uint32_t>(m_windowFirst) + m_words)
        return false;
    *out = m_payload[index - m_windowFirst];
    return true;
}

uint16_t TpMeRspPckt::GetCorrVec12(uint16_t n, uint16_t* out) const
{
    if (!Attached(108))
        return 0;
    // Two values per word, so a larger request is cut and the return value tells how many were
    // written.
    if (n > 2 * m_words)
        n = static_cast<uint16_t>(2 * m_words);
    for (uint16_t i = 0; i < n; ++i) {
        const uint32_t w = m_payload[i / 2];
        // Low half first: 0x0ABC0123 yields 0x123, then 0xABC.
        out[i] = static_cast<uint16_t>((i % 2 == 0 ? w : w >> 16) & 0xFFF);
    }
    return n;
}

uint8_t TpMeRspPckt::GetCorrVec16(uint32_t* out) const
{
    if (!Attached(120) || m_words == 0)
        return 0;
    // The upper half of the last word is left out: 3 words give 5 values.
    const uint32_t n = 2u * m_words - 1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = m_payload[i / 2];
        out[i] = DecodeF16(static_cast<uint16_t>(i % 2 == 0 ? w : w >> 16));
    }
    return static_cast<uint8_t>(n);
}

double TpMeRspPckt::GetTime256() const
{
    // Word 2 counts sixteenths and the byte from word 4 extends it by 8 bits: 16 and 128 give 4224
    // / 4096 = 1.03125.
    return (static_cast<double>(GetWord(2)) * 256.0 + GetBits(4, 16, 0xFF)) / 4096.0;
}

// Word 2 holds whole milliseconds, the low half of word 3 ten-thousandths of one, and word 1 the
// fraction of such a step.
double TpMeRspPckt::GetChipTimeMs() const
{
    uint32_t ms = GetWord(2);
    const uint32_t w3 = GetWord(3);
    uint32_t c = w3 & 0xFFFF;
    if ((w3 & (1u << 16)) != 0) {
        // Bit 16 moves the count on by one step; 9999 becomes 0 and carries into the milliseconds.
        if (++c > 9999) {
            c = 0;
            ++ms;
        }
    } else if (((w3 >> 17) & 3) != 0) {
        ++ms;
    }
    return ms + (c + GetWord(1) / 4294967296.0) / 10000.0;
}

// out needs 12 bytes, or 18 when extended is set.
void TpMeRspPckt::GetNibbles(uint8_t* out, bool variant, bool extended) const
{
    const uint32_t w3 = GetWord(3);
    const uint32_t w4 = GetWord(4);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>((w3 >> (4 * i)) & 0xF);
    for (int i = 0; i < 4; ++i)
        out[8 + i] = static_cast<uint8_t>((w4 >> (4 * i)) & 0xF);
    if (extended) {
        const uint32_t w = GetWord(variant ? 6 : 5);
        for (int i = 0; i < 6; ++i)
            out[12 + i] = static_cast<uint8_t>((w >> (4 * i)) & 0xF);
    }
}

bool TpMeRspPckt::GetWord5If(uint32_t* out, bool enabled, bool strict) const
{
    // A missing or short packet is an ordinary false here, with no assertion. strict asks for at
    // least 7 words, although word 5 is the one read.
    if (!enabled || m_payload == nullptr || (strict ? m_words <= 6 : m_words < 6))
        return false;
    *out = m_payload[5];
    return true;
}

double TpMeRspPckt::GetCntInRatio(uint32_t refFreqHz) const
{
    const uint32_t w4 = GetWord(4);
    // An all-ones count is reported as -1, so callers must test for a negative result before using
    // the ratio.
    if (w4 == 0xFFFFFFFFu)
        return -1.0;
    const uint32_t w0 = GetWord(0);
    if ((w0 & (1u << 28)) != 0)
        return w4 / 32768.0;
    static const double kScale[4] = {1.0 / 256, 1.0 / 65536, 1.0 / 8, 1.0 / 262144};
    // With selector 0 and a reference of 25600 Hz the divisor is 100, so a count of 200 gives 2.0.
    return w4 / (refFreqHz * kScale[(w0 >> 26) & 3]);
}

double TpMeRspPckt::GetW2OverW0() const
{
    return static_cast<double>(GetWord(2)) / static_cast<double>(GetWord(0));
}

bool TpMeRspPckt::CheckResetMarker() const
{
    if (GetWord(0) != 0xABADD00Du)
        TpLog::AssertFailed(kModule, 1348);
    return true;
}

void TpMeRspPckt::Log() const
{
    // The wanted test comes first, so a missing packet raises no assertion while logging is off.
    if (!TpUtlSlogCodec::IsWanted(nullptr) || !Attached(200))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(55, 1);
    record.PutU16(static_cast<uint16_t>(m_code));
    record.PutU16(m_words);
    record.PutU8(m_windowFirst);
    record.PutU8(m_windowLast);
    record.PutU8(m_channel);
    for (uint16_t i = 0; i < m_words; ++i)
        record.PutU32(m_payload[i]);
    record.WriteRecord(nullptr);
}
