// Readers of the current response packet.
#include "TpMeRspPckt.h"

#include <cmath>

#include "TpLog.h"
#include "TpUtlBitBuffer.h"
#include "TpUtlMath.h"
#include "TpUtlSlogCodec.h"

namespace {
// Decodes fields of a response packet that stays in the caller's memory. Set attaches the payload
// and its word count, and the readers then go through GetWord, GetBits or a check of their own, so
// that a missing payload or a short packet gives zeros or a failure result instead of a stray
// read. The tracking, bit and peak readers further down take an attached packet and build their
// results on these basic ones.
const char kModule[] = "tpme_rsp_pckt";
}

bool TpMeRspPckt::Attached(int line) const
{
    if (m_payload != nullptr)
        return true;
    TpLog::AssertFailed(kModule, line);
    return false;
}

// Keeps the pointer without copying, so the payload must stay alive and unchanged while this
// packet is read.
void TpMeRspPckt::Set(uint32_t code, uint16_t words, uint8_t channel, const uint32_t* payload)
{
    m_code = code;
    m_words = words;
    m_payload = payload;
    m_channel = channel;
    // The low byte of the code is the index of the first word; the last index is stored in 8 bits
    // and wraps above 255.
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
    // Shifting a 32-bit value by 32 or more is undefined in C++, hence the explicit 0.
    return shift >= 32 ? 0 : (m_payload[word] >> shift) & mask;
}

uint32_t TpMeRspPckt::GetWord(uint16_t index) const
{
    if (!Attached(71))
        return 0;
    if (index + 1 > m_words) {
        TpLog::AssertFailed(kModule, 72);
        return 0;
    }
    return m_payload[index];
}

// The low 5 bits are a right shift, and the upper 11 bits are a mantissa placed at the top of 32
// bits. 0x0025 has mantissa 1 and shift 5: 2^21 >> 5 = 65536.
uint32_t TpMeRspPckt::DecodeF16(uint16_t v)
{
    const uint32_t exponent = v & 0x1F;
    const uint32_t mantissa = static_cast<uint32_t>(v >> 5) << 21;
    return exponent >= 32 ? 0 : mantissa >> exponent;
}

// Bit 11 is the sign, bits 8 to 10 the exponent, the low byte the mantissa. 0x180 gives (0.5 +
// 128/512) / 2 = 0.375, and 0x980 gives -0.375. Exponent 7 has no leading 0.5, so values run
// evenly down to 0.
float TpMeRspPckt::DecodeF12(uint16_t v)
{
    const uint32_t m = v & 0xFF;
    const uint32_t e = (v >> 8) & 7;
    float value = e < 7 ? (0.5f + m / 512.0f) / static_cast<float>(1u << e) : m / 256.0f / 128.0f;
    return (v & 0x800) != 0 ? -value : value;
}

uint16_t TpMeRspPckt::CopyWords(uint32_t* out, uint16_t capacity) const
{
    if (!Attached(90))
        return 0;
    const uint16_t n = m_words < capacity ? m_words : capacity;
    for (uint16_t i = 0; i < n; ++i)
        out[i] = m_payload[i];
    return n;
}

// Takes an index in the numbering of the packet's window, not a payload position. With a first
// index of 16 and 4 words, 18 reads payload word 2, while 20 returns false without an assertion
// and leaves *out alone.
bool TpMeRspPckt::GetWindowWord(uint32_t index, uint32_t* out) const
{
    if (!Attached(98))
        return false;
    if (index < m_windowFirst || index >= static_cast<uint32_t>(m_windowFirst) + m_words)
        return false;
    *out = m_payload[index - m_windowFirst];
    return true;
}

uint16_t TpMeRspPckt::GetCorrVec12(uint16_t n, uint16_t* out) const
{
    if (!Attached(108))
        return 0;
    // Two values fit in a word, low half first, so the request is cut to what the packet holds;
    // the return value tells how many were written.
    if (n > 2 * m_words)
        n = static_cast<uint16_t>(2 * m_words);
    for (uint16_t i = 0; i < n; ++i) {
        const uint32_t w = m_payload[i / 2];
        out[i] = static_cast<uint16_t>((i % 2 == 0 ? w : w >> 16) & 0xFFF);
    }
    return n;
}

uint16_t TpMeRspPckt::GetCorrVec12Wide(uint16_t n, uint32_t* out) const
{
    if (!Attached(__LINE__))
        return 0;
    if (n > 2 * m_words)
        n = static_cast<uint16_t>(2 * m_words);
    for (uint16_t i = 0; i < n; ++i) {
        const uint32_t w = m_payload[i / 2];
        out[i] = (i % 2 == 0 ? w : w >> 16) & 0xFFF;
    }
    return n;
}

uint8_t TpMeRspPckt::GetCorrVec16(uint32_t* out) const
{
    if (!Attached(120) || m_words == 0)
        return 0;
    // The high half of the last word is not a value: 3 words give 5. There is no capacity
    // argument, so out must have room for this many.
    const uint32_t n = 2u * m_words - 1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = m_payload[i / 2];
        out[i] = DecodeF16(static_cast<uint16_t>(i % 2 == 0 ? w : w >> 16));
    }
    return static_cast<uint8_t>(n);
}

double TpMeRspPckt::GetTime256() const
{
    // Word 2 counts sixteenths and the byte from word 4 adds 1/4096 steps: 160 and 128 give
    // 10.03125.
    return (static_cast<double>(GetWord(2)) * 256.0 + GetBits(4, 16, 0xFF)) / 4096.0;
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
double TpMeRspPckt::GetChipTimeMs() const
{
    uint32_t ms = GetWord(2);
    const uint32_t w3 = GetWord(3);
    uint32_t c = w3 & 0xFFFF;
    // Bit 16 adds one count of 1/10000 ms, carrying into the milliseconds after 9999: 5 ms with
    // count 9999 becomes 6 ms with count 0. Word 1 is a fraction of one such count.
    if ((w3 & (1u << 16)) != 0) {
        if (++c > 9999) {
            c = 0;
            ++ms;
        }
    } else if (((w3 >> 17) & 3) != 0) {
        ++ms;
    }
    return ms + (c + GetWord(1) / 4294967296.0) / 10000.0;
}

// Writes 12 entries, or 18 when extended, lowest nibble first; out must be large enough for the
// chosen form.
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

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
bool TpMeRspPckt::GetWord5If(uint32_t* out, bool enabled, bool strict) const
{
    // Strict asks for at least 7 words, otherwise 6 are enough. A refusal raises no assertion and
    // leaves *out unchanged.
    if (!enabled || m_payload == nullptr || (strict ? m_words <= 6 : m_words < 6))
        return false;
    *out = m_payload[5];
    return true;
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
double TpMeRspPckt::GetCntInRatio(uint32_t refFreqHz) const
{
    const uint32_t w4 = GetWord(4);
    // All ones is answered with -1, which the other paths can't return for a positive reference.
    if (w4 == 0xFFFFFFFFu)
        return -1.0;
    const uint32_t w0 = GetWord(0);
    if ((w0 & (1u << 28)) != 0)
        return w4 / 32768.0;
    static const double kScale[4] = {1.0 / 256, 1.0 / 65536, 1.0 / 8, 1.0 / 262144};
    // Bits 26 and 27 of word 0 pick the scale. With selector 0 and 16368000 Hz the divisor is
    // 63937.5.
    return w4 / (refFreqHz * kScale[(w0 >> 26) & 3]);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
double TpMeRspPckt::GetW2OverW0() const
{
    return static_cast<double>(GetWord(2)) / static_cast<double>(GetWord(0));
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
bool TpMeRspPckt::CheckResetMarker() const
{
    if (GetWord(0) != 0xABADD00Du)
        TpLog::AssertFailed(kModule, 1348);
    return true;
}

void TpMeRspPckt::Log() const
{
    // The order matters: a missing payload raises its assertion only when the record is wanted.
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

// Unpacks four powers that share one scale, held in the low half of the first word. A power's low
// 8 bits come from the second word and its top 4 bits from the upper half of the first. A scale of
// 65536 with the value 0x180 gives (0.375 + 1) * 65536 = 90112.
float TpMeRspTrk::GetCorrPowers(const TpMeRspPckt& rsp, uint16_t i, uint32_t* out1, uint32_t* out2,
    uint32_t* out3, uint32_t* out4, uint32_t* count)
{
    const uint32_t a = rsp.GetWord(i);
    const uint32_t b = rsp.GetWord(static_cast<uint16_t>(i + 1));
    const float scale
        = static_cast<float>(TpMeRspPckt::DecodeF16(static_cast<uint16_t>(a & 0xFFFF)));
    auto packed = [&](int byte, int nibble) {
        return static_cast<uint16_t>(((b >> (8 * byte)) & 0xFF) | (((a >> nibble) & 0xF) << 8));
    };
    auto power = [&](uint16_t x) {
        // Converted as the ARM does: saturated at both ends.
        return TpDoubleToU32((TpMeRspPckt::DecodeF12(x) + 1.0f) * scale);
    };
    *out4 = power(packed(0, 16));
    *out3 = power(packed(1, 20));
    *out2 = power(packed(2, 24));
    *out1 = power(packed(3, 28));
    *count = rsp.GetWordCount() > 4 ? (rsp.GetWord(4) & 0x1F) + 1 : 0;
    return scale;
}

// Returns the number of words consumed, not of values, so a caller can find the next field. Four
// values use three words: low and high of the first, then the low halves of the next two.
uint16_t TpMeRspTrk::GetHalfWords(const TpMeRspPckt& rsp, uint16_t start, uint16_t n, uint32_t* out)
{
    uint16_t produced = 0;
    uint16_t word = start;
    while (produced < n && word < rsp.GetWordCount()) {
        const uint32_t w = rsp.GetWord(word++);
        out[produced++] = TpMeRspPckt::DecodeF16(static_cast<uint16_t>(w & 0xFFFF));
        // The high half only while at least two values are still wanted: an even n takes its
        // last value from the next word's low half.
        if (n - produced >= 2)
            out[produced++] = TpMeRspPckt::DecodeF16(static_cast<uint16_t>(w >> 16));
    }
    return static_cast<uint16_t>(word - start);
}

uint16_t TpMeRspTrk::CopyBits(const TpMeRspPckt& rsp, uint16_t start, uint32_t nbits, uint32_t* out)
{
    const uint16_t words = static_cast<uint16_t>((nbits + 31) / 32);
    for (uint16_t i = 0; i < words; ++i)
        out[i] = rsp.GetWord(static_cast<uint16_t>(start + i));
    // Moves a partial last word up so that its bits start at bit 31: 40 bits give two words, the
    // second shifted left by 24. A full last word is skipped because a shift by 32 is undefined.
    if (words > 0 && nbits % 32 != 0)
        out[words - 1] <<= 32 - nbits % 32;
    return words;
}

void TpMeRspTrk::AppendBits(
    const TpMeRspPckt& rsp, uint16_t start, uint32_t nbits, TpUtlBitBuffer* buffer)
{
    const uint16_t words = static_cast<uint16_t>((nbits + 31) / 32);
    for (uint16_t i = 0; i < words; ++i) {
        const uint32_t n = (i + 1 == words && nbits % 32 != 0) ? nbits % 32 : 32;
        const uint32_t w = rsp.GetWord(static_cast<uint16_t>(start + i));
        // The mask can't be formed for 32 bits, as 1u << 32 is undefined, so a full word is passed
        // as it is. 40 bits are written as 32 and then 8.
        buffer->Write(n == 32 ? w : w & ((1u << n) - 1), n);
    }
}

uint16_t TpMeRsp2dBit::GetBitValues(const TpMeRspPckt& rsp, TpMeBitValues* out, uint16_t maxRecords)
{
    const int32_t a = static_cast<int32_t>(rsp.GetBits(0, 8, 0xFF));
    const uint32_t n = TpMeRsp2dBit::GetW0B16L8(rsp);
    // Brings the bytes to a common scale: an exponent of 18 turns byte 5 into 20, while 22 shifts
    // right by 2. Shifts of 32 or more are replaced by 0 below.
    const int32_t shift = 20 - a;
    uint32_t taken = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint16_t word = static_cast<uint16_t>(1 + k / 4);
        if (word >= rsp.GetWordCount() || k / 4 >= maxRecords)
            break;
        const uint32_t byte = (rsp.GetWord(word) >> (8 * (k % 4))) & 0xFF;
        uint32_t v = 0;
        if (shift >= 0)
            v = shift >= 32 ? 0 : byte << shift;
        else
            v = -shift >= 32 ? 0 : byte >> -shift;
        out[k / 4].v[k % 4] = static_cast<int32_t>(v);
        ++taken;
    }
    // Rounds up to records of four: 5 bytes give 2 records, and the last three values of the
    // second are left as the caller had them.
    return static_cast<uint16_t>((taken + 3) / 4);
}

void TpMeRspPckt::GetM3Snr(TpMeM3Snr* out, int32_t scaleP) const
{
    out->flag = static_cast<uint8_t>(GetBits(3, 8, 1));
    const uint32_t e = GetBits(3, 0, 7);
    out->scale = GetWord(0) * static_cast<uint32_t>(scaleP);
    out->p1 = static_cast<float>(GetWord(1)) * static_cast<float>(1u << e);
    out->p2 = static_cast<float>(GetWord(2)) * static_cast<float>(1u << e);
    const float d = out->p2 - out->p1;
    // The ratio is p1 over what p2 has beyond it: 300 and 400 give 3. Without a positive
    // difference it is 0, which also avoids dividing by zero.
    out->ratio = d > 0.0f ? out->p1 / d : 0.0f;
    if (out->ratio > 255.0f)
        out->ratio = 255.0f;
}

void TpMeBinPeak::FromRsp(const TpMeRspPckt& rsp, uint32_t svId)
{
    const uint16_t n = static_cast<uint16_t>(svId >= 52 && svId <= 65 ? 10 : 20);
    sum = 0;
    largest = 0;
    index = 0;
    for (uint16_t i = 0; i < n && i < rsp.GetWordCount(); ++i) {
        const uint32_t w = rsp.GetWord(i);
        sum = static_cast<uint16_t>(sum + w);
        // The strict comparison keeps the first of several equal bins.
        if (w > largest) {
            largest = static_cast<uint16_t>(w);
            index = static_cast<uint8_t>(i);
        }
    }
    // Also true when the bins are all zero or the packet is empty, since both values are then 0.
    allInOneBin = sum == largest;
}

void TpMeCorrPeak::FromRsp(const TpMeRspPckt& rsp)
{
    *this = TpMeCorrPeak{};
    const uint16_t n = rsp.GetWordCount() < 20 ? rsp.GetWordCount() : 20;
    count = static_cast<uint8_t>(n);
    for (uint16_t i = 0; i < n; ++i) {
        words[i] = rsp.GetWord(i);
        if (words[i] > words[index])
            index = static_cast<uint8_t>(i);
    }
    if (n == 0)
        return;
    // Compares the peak with the word half a window away: of 20 words, a peak at 3 is set against
    // 13, and one at 13 against 3. A zero there gives ratio 0.
    const uint16_t half = n / 2;
    const uint16_t j = index < half ? index + half : index - half;
    ratio = words[j] != 0 ? static_cast<float>(words[index]) / static_cast<float>(words[j]) : 0.0f;
}
