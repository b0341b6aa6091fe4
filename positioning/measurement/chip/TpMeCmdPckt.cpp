// Command packet base (construction in the sender's buffer, bit fields, serialisation and the
// request, wake-up and zero forms) and the layouts of the fixed-id packets.
#include "TpMeCmdPckt.h"

#include <cmath>
#include <cstring>

#include "TpLog.h"
#include "TpMeAsicCfg.h"

namespace {
// Builds command frames for the chip in a buffer borrowed from the sender. The base constructor
// fetches the buffer, a derived constructor packs its arguments into 32-bit payload words, and
// Serialise or SendRequest adds header, sequence number and check byte and hands the frame over.
// Until then the payload sits 12 bytes into the buffer. A serialised frame of two or more words
// overwrites that area, so fields must be packed again before another send. Out-of-range arguments
// mostly raise an assertion and are then cut or dropped, so construction carries on.
const char kModule[] = "tpme_cmd_pckt";

// The 32-bit case stands apart because shifting a 32-bit value by 32 is undefined in C++. Mask(5)
// is 0x1F.
constexpr uint32_t Mask(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// Sign-safe 8-bit two's complement of a frequency number.
uint32_t Byte(int32_t v) { return static_cast<uint32_t>(v) & 0xFF; }

// Halves go up for both signs: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
double RoundHalf(double x) { return std::floor(x + 0.5); }
} // namespace

const uint8_t TP_ME_WAKE_UP[36] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0xFE, 0x00, 0xFD, 0x00, 0x00, 0x55, 0xAA, 0x00, 0xFF, 0xFC, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0};

// Sets the address flag, so 64 is added to the address at send time. With alternative addressing
// configured, the global family is moved to base 0x3F here.
TpMeCmdPckt::TpMeCmdPckt(TpMeAsicPcktCtx* ctx, uint8_t id, uint8_t base, uint16_t words)
    : m_ctx(ctx), m_words(words), m_id(id), m_base(base), m_addressFlag(1)
{
    CheckHook(0x3106);
    if (words < 1 || words > TP_ME_MAX_CMD_WORDS)
        TpLog::AssertFailed(kModule, 73);
    if (ctx->Cfg()->m_bAltGlobalAddr && m_base == TP_ME_FAM_GLOBAL)
        m_base = 0x3F;
    Take(words);
}

// Takes the base as given, without the remapping of the global family that the other constructor
// does, and lets the caller leave out the 64 in the address.
TpMeCmdPckt::TpMeCmdPckt(
    TpMeAsicPcktCtx* ctx, uint8_t id, uint8_t base, uint16_t words, bool addressFlag)
    : m_ctx(ctx), m_words(words), m_id(id), m_base(base), m_addressFlag(addressFlag ? 1 : 0)
{
    CheckHook(0x3106);
    if (words < 1 || words > TP_ME_MAX_CMD_WORDS)
        TpLog::AssertFailed(kModule, 48);
    Take(words);
}

void TpMeCmdPckt::Take(uint16_t words)
{
    // A count outside 1..123 is cut so that the packet never leaves the sender's buffer.
    if (words > TP_ME_MAX_CMD_WORDS)
        words = TP_ME_MAX_CMD_WORDS;
    if (words < 1)
        words = 1;
    m_words = words;
    // The capacity is the largest packet, not the count asked for, so that SetWordCount can
    // lengthen a packet later, as PushWord does.
    m_capacity = TP_ME_MAX_CMD_WORDS;
    // Asks for the payload plus the 12 bytes ahead of it. The finished frame needs just 8 bytes
    // around the payload: two words ask for 20 bytes and go out as 16.
    m_buffer = m_ctx->Sender()->GetBuffer(static_cast<uint16_t>((words + 3) * 4));
    m_payload = reinterpret_cast<uint32_t*>(m_buffer + 12);
    m_crc.Reset();
}

// Serialise and SendRequest both number their frames through this mapping, so commands and
// requests to one address draw on the same sequence.
uint8_t TpMeCmdPckt::TxSeqSlot(uint8_t address) const
{
    return TpMeSeqSlot(address, m_ctx->Cfg()->m_bAltGlobalAddr != 0);
}

// Words gained by growing are cleared, so no stale buffer content is sent; words lost by shrinking
// stay in memory but drop out of the frame. A count of 0 or above the capacity is reported and
// changes nothing.
void TpMeCmdPckt::SetWordCount(uint16_t n)
{
    if (n < 1 || n > m_capacity) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    for (uint16_t i = m_words; i < n; ++i)
        m_payload[i] = 0;
    m_words = n;
}

// Replaces one field of a word and leaves its other bits alone. The mask is given unshifted, so
// its width is the field's width. A value that doesn't fit is reported, yet its low bits are still
// written; a word index past the packet writes nothing.
void TpMeCmdPckt::SetBits(int64_t value, uint16_t word, uint32_t shift, uint32_t mask)
{
    if (word >= m_words) {
        TpLog::AssertFailed(kModule, 225);
        return;
    }
    const uint64_t v = static_cast<uint64_t>(value);
    // A negative value fits when the bits above the mask are all ones. With mask 0xFF, -7 passes
    // and is stored as 0xF9, -256 still passes and -257 is reported. Signed and unsigned readings
    // share the field, so 249 is stored as 0xF9 too.
    const bool fits = (v & ~static_cast<uint64_t>(mask)) == 0
        || (value < 0 && (v | mask) == 0xFFFFFFFFFFFFFFFFull);
    if (!fits)
        TpLog::AssertFailed(kModule, 226);
    // Shifting a 32-bit value by 32 or more is undefined, so such a field is skipped after its
    // range check.
    if (shift >= 32)
        return;
    // The field is cleared first, so the addition can't carry into neighbouring bits and acts as
    // an OR.
    m_payload[word]
        = (m_payload[word] & ~(mask << shift)) + ((static_cast<uint32_t>(v) & mask) << shift);
}

// Addresses one of several equal fields laid side by side in a word: index 2, width 8 and shift 3
// reach bit 19. An entry starting past the word is reported, and SetBits then drops it.
void TpMeCmdPckt::SetEntryBits(
    int64_t value, uint16_t word, uint32_t index, uint32_t width, uint32_t shift, uint32_t mask)
{
    if (index * width >= 32)
        TpLog::AssertFailed(kModule, 234);
    SetBits(value, word, shift + index * width, mask);
}

void TpMeCmdPckt::DiscardChannel(uint8_t slot) { m_ctx->Router()->DiscardSlot(slot); }

// Builds the frame front to back and sends it: start byte, word count less one, marker, address,
// id, sequence number, payload, check byte, end byte. A one-word packet becomes 12 bytes.
void TpMeCmdPckt::Serialise(uint8_t offset, bool timed)
{
    if (offset > 64) {
        TpLog::AssertFailed(kModule, 123);
        offset = 0;
    }
    // The offset is taken modulo 64, so 64 passes the check above but addresses the same target as
    // 0. Base 0x3F with offset 0 and the flag set gives 0x7F.
    const uint8_t address
        = static_cast<uint8_t>(((m_base + (offset & 0x3F)) & 0xFF) + (m_addressFlag ? 64 : 0));
    const uint8_t slot = TxSeqSlot(address);
    m_crc.Reset();
    uint16_t n = 0;
    auto put = [&](uint8_t b) {
        m_buffer[n++] = b;
        m_crc.Update(b);
    };
    // The payload sits 12 bytes into the buffer; the frame's header is six bytes, so the
    // payload words move down to their place in the frame.
    uint32_t words[TP_ME_MAX_CMD_WORDS];
    memcpy(words, m_payload, 4u * m_words);
    put(TP_ME_SOP);
    // Sent as one less than the count: one word is 0 and the largest packet, 123 words, is 122.
    put(static_cast<uint8_t>(m_words - 1));
    put(TP_ME_MARKER);
    put(address);
    put(m_id);
    // The number is taken when the frame is built, so a packet that is constructed but not sent
    // leaves no gap in the slot's sequence.
    put(m_ctx->Sender()->TakeSequence(slot));
    // Low byte first whatever the host's byte order: 0x11223344 goes out as 44 33 22 11.
    for (uint16_t i = 0; i < m_words; ++i)
        for (int shift = 0; shift < 32; shift += 8)
            put(static_cast<uint8_t>(words[i] >> shift));
    // Written without put, so the check byte covers the start byte to the last payload byte and
    // neither itself nor the end byte.
    m_buffer[n++] = m_crc.Get();
    m_buffer[n++] = TP_ME_EOP;
    m_ctx->Sender()->SendPacket(n, timed);
}

// Sends an eight-byte frame with no payload, though the count byte still carries the word count
// less one. Addressing and numbering follow Serialise, but the frame leaves through SendRaw. Bytes
// from 12 on aren't touched, so the packed payload survives.
void TpMeCmdPckt::SendRequest(uint8_t offset)
{
    if (offset > 64) {
        TpLog::AssertFailed(kModule, 161);
        offset = 0;
    }
    const uint8_t address
        = static_cast<uint8_t>(((m_base + (offset & 0x3F)) & 0xFF) + (m_addressFlag ? 64 : 0));
    const uint8_t header[6] = {TP_ME_REQ_SOP, static_cast<uint8_t>(m_words - 1), TP_ME_MARKER,
        address, m_id, m_ctx->Sender()->TakeSequence(TxSeqSlot(address))};
    memcpy(m_buffer, header, 6);
    m_buffer[6] = TpMeCrc8::Of(header, 6);
    m_buffer[7] = TP_ME_EOP;
    m_ctx->Sender()->SendRaw(8);
}

// The pattern goes out as it stands, with no header, check byte or sequence number. At 36 bytes it
// overwrites the start of the payload, so fields packed earlier are lost.
void TpMeCmdPckt::SendWakeUp()
{
    memcpy(m_buffer, TP_ME_WAKE_UP, sizeof TP_ME_WAKE_UP);
    m_ctx->Sender()->SendRaw(sizeof TP_ME_WAKE_UP);
}

// A count above the transmit buffer is cut to its size. More than 12 zeros also wipe payload
// words.
void TpMeCmdPckt::SendZeros(uint16_t n)
{
    if (n > TP_ME_TX_BUFFER)
        n = TP_ME_TX_BUFFER;
    memset(m_buffer, 0, n);
    m_ctx->Sender()->SendRaw(n);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeCmdPckt::StoreKeepLowByte(uint16_t i, uint32_t v) { SetWordAt(i, v & 0xFF); }
void TpMeCmdPckt::StoreKeepBits5And6(uint16_t i, uint32_t v) { SetWordAt(i, v & 0x60); }
// Clears bits 6 and 9 before setting bit 5, with the rest passed on: 0x240 becomes 0x20 and 0x3FF
// becomes 0x1BF.
void TpMeCmdPckt::StoreMark(uint16_t i, uint32_t v) { SetWordAt(i, (v & ~0x240u) | 0x20u); }
// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeCmdPckt::SetBit0KeepLowByte(uint16_t i, uint32_t v)
{
    // Bit 0 is merged into the word already there and that word is then trimmed: 0x1234 with v = 1
    // becomes 0x1235 and ends as 0x35. The other bits of v are ignored.
    SetBits(v & 1, i, 0, 1);
    SetWordAt(i, GetPayloadWord(i) & 0xFF);
}

// Discards the channel's slot in the router before the restarting command goes out. Slots are one
// ahead of channels here, so channel 0 is slot 1, while the address uses the plain channel number.
void TpMeChanRestartPckt::Send(uint8_t channel)
{
    DiscardChannel(static_cast<uint8_t>(channel + 1));
    Serialise(channel, false);
}

// ---- fixed-id packets ----

TpMeCmdPckt01::TpMeCmdPckt01(TpMeAsicPcktCtx* ctx, uint32_t value)
    : TpMeCmdPckt(ctx, 1, TP_ME_FAM_GLOBAL, 1)
{
    SetWordAt(0, value);
}

TpMeCmdPckt02::TpMeCmdPckt02(TpMeAsicPcktCtx* ctx, uint32_t a, uint32_t b, uint32_t c)
    : TpMeCmdPckt(ctx, 2, TP_ME_FAM_GLOBAL, 1)
{
    SetBits(a, 0, 0, 0x1F);
    SetBits(b, 0, 8, 0xFFFF);
    SetBits(c, 0, 24, 0x3F);
}

TpMeCmdPckt03::TpMeCmdPckt03(TpMeAsicPcktCtx* ctx, const TpMeBinProgram& p)
    : TpMeChanRestartPckt(ctx, 3, 2)
{
    const uint32_t id = p.svId;
    // Ids 52 to 65 become signed numbers -7 to 6, marked by bit 2; 52 is stored as 0xF9. The cast
    // comes before the subtraction because an unsigned 52 - 59 would wrap to a huge positive value
    // and fail the range check.
    if (id >= 52 && id <= 65) {
        SetBits(1, 1, 2, 1);
        SetBits(static_cast<int32_t>(id) - 59, 1, 8, 0xFF);
    } else if (id >= 33 && id <= 51) {
        // Ids 33 to 51 become 1 to 19, and bit 23 tells them from the plain ids 1 to 19.
        SetBits(id - 32, 1, 16, 0x3F);
        SetBits(1, 1, 23, 1);
    } else if (id >= 66 && id <= 70) {
        // Continues the numbering of the branch above: 66 becomes 20 and 70 becomes 24.
        SetBits(id - 46, 1, 16, 0x3F);
        SetBits(1, 1, 23, 1);
    } else {
        // Other ids go out unchanged, with bits 2 and 23 not set. Six bits hold up to 63, so 71
        // would raise the range assertion.
        SetBits(id, 1, 16, 0x3F);
    }
    SetBits(p.flag, 1, 22, 1);
    SetBits(p.v3, 1, 28, 0xF);
    SetBits(p.v4, 1, 24, 0xF);
    SetWordAt(0, p.w0);
    // Bit 2 is passed over because the id branch above owns it; f[2] therefore lands on bit 3.
    static const uint32_t kBits[5] = {0, 1, 3, 4, 5};
    for (int i = 0; i < 5; ++i)
        SetBits(p.f[i], 1, kBits[i], 1);
}

TpMeCmdPckt04::TpMeCmdPckt04(TpMeAsicPcktCtx* ctx, const TpMeCfgBlock& b)
    : TpMeCmdPckt(ctx, 4, TP_ME_FAM_GLOBAL, 6)
{
    // One row per entry of the settings block: the word, lowest bit and width it goes to, and how
    // much to subtract first. Rows must stay in the order of the block's array, since both share
    // one index.
    struct Place {
        uint16_t word;
        uint32_t shift, bits;
        int minus;
    };
    static const Place kPlaces[17]
        = {{0, 28, 4, 0}, {1, 28, 2, 0}, {1, 22, 6, 0}, {1, 16, 6, 0}, {1, 8, 8, 0}, {1, 3, 5, 0},
            {1, 0, 3, 0}, {2, 24, 8, 0}, {2, 16, 8, 1}, {2, 0, 16, 1}, {3, 0, 32, 0}, {4, 28, 4, 0},
            {4, 25, 3, 1}, {4, 0, 24, 0}, {5, 24, 5, 0}, {5, 16, 3, 0}, {5, 0, 8, 0}};
    // Entry 8 with value 5 is stored as 4 in bits 16-23 of word 2. A 0 in a field that subtracts 1
    // becomes -1, which passes the range check and is stored as all ones; the 64-bit cast keeps it
    // negative.
    for (int i = 0; i < 17; ++i)
        SetBits(static_cast<int64_t>(b.f[i]) - kPlaces[i].minus, kPlaces[i].word, kPlaces[i].shift,
            Mask(kPlaces[i].bits));
}

TpMeCmdPckt05::TpMeCmdPckt05(
    TpMeAsicPcktCtx* ctx, uint8_t a, uint16_t b, uint8_t c, uint16_t d, uint32_t e)
    : TpMeCmdPckt(ctx, 5, TP_ME_FAM_CHANNEL, 2)
{
    SetBits(static_cast<int64_t>(a) - 1, 0, 0, 0xFF);
    SetBits(b, 0, 4, 0xFFF);
    SetBits(c, 0, 16, 3);
    // Stored as one less, so 1 to 4096 fit twelve bits: 1000 goes out as 999. A 0 becomes -1 and
    // is stored as 0xFFF without an assertion.
    SetBits(static_cast<int64_t>(d) - 1, 0, 18, 0xFFF);
    SetWordAt(1, e);
}

TpMeCmdPckt06::TpMeCmdPckt06(TpMeAsicPcktCtx* ctx, uint8_t a, uint8_t b, uint16_t c, uint8_t d,
    uint16_t e, uint16_t f, uint32_t g)
    : TpMeChanRestartPckt(ctx, 6, 3)
{
    SetBits(a, 0, 5, 7);
    SetBits(b, 0, 0, 0x1F);
    SetBits(c, 0, 16, 0x7FF);
    SetBits(d, 0, 8, 0xFF);
    SetBits(e, 1, 0, 0xFFFF);
    SetBits(f, 1, 16, 0xFFFF);
    SetWordAt(2, g);
}

// Turns the configured frequencies into steps per sample clock, as fractions of 2^32. With a
// sample clock of 16368000 Hz, 2046000 Hz is one eighth and gives 0x20000000, and 5115000 Hz gives
// 0x50000000.
TpMeCmdPckt08::TpMeCmdPckt08(TpMeAsicPcktCtx* ctx) : TpMeCmdPckt(ctx, 8, TP_ME_FAM_GLOBAL, 5)
{
    const TpMeAsicCfg* cfg = ctx->Cfg();
    const double fs = cfg->m_dSampleClkHz;
    if (fs <= 0.0)
        return; // no frequency plan: the words stay 0
    const double two32 = 4294967296.0;
    // Goes through a signed 64-bit integer because converting a negative double straight to
    // unsigned is undefined; this way a negative frequency becomes two's complement.
    SetWordAt(
        0, static_cast<uint32_t>(static_cast<int64_t>(RoundHalf(cfg->m_dIfFreqHz / fs * two32))));
    SetWordAt(1, static_cast<uint32_t>(RoundHalf(2046000.0 / fs * two32)));
    SetWordAt(2, static_cast<uint32_t>(RoundHalf(5115000.0 / fs * two32)));
    // Finds the shift that brings 0.000005 of 1575420000 Hz, in steps of fs / 2^32, down to at
    // most 2^15. At 16368000 Hz the value is about 2066953, whose log2 rounds up to 21, so h is 6.
    const int32_t h
        = static_cast<int32_t>(std::ceil(std::log2(1575420000.0 * 0.000005 * two32 / fs))) - 15;
    SetBits(h, 3, 8, 0xF);
    // The power of two undoes the dependence on fs to within a factor of two, so the result stays
    // between about 26214 and 52429 and fits 16 bits. At 16368000 Hz, h = 6 gives 26597.
    SetBits(static_cast<int64_t>(RoundHalf(fs * 10000.0 * std::ldexp(1.0, h + 2) / 1575420000.0))
            & 0xFFFF,
        3, 16, 0xFFFF);
    SetBits(cfg->m_bOptionFlag, 3, 0, 1);
    SetWordAt(4,
        static_cast<uint32_t>(
            static_cast<int64_t>(RoundHalf(cfg->m_dFreqCorr * 250.0 * -cfg->m_lScaleP))));
}

// The short form has room for channels 0-15; the extended form adds a second word for 16-31.
TpMeCmdPckt09::TpMeCmdPckt09(TpMeAsicPcktCtx* ctx, bool extended)
    : TpMeCmdPckt(ctx, 9, TP_ME_FAM_GLOBAL, extended ? 2 : 1), m_extended(extended)
{ }

// Both words use their upper half: channel 0 is bit 16 of word 0, channel 15 is bit 31, and
// channel 16 is bit 16 of word 1. Repeating a channel changes nothing.
void TpMeCmdPckt09::AddChannel(uint32_t channel)
{
    if (channel < 16) {
        SetBits(1, 0, 16 + channel, 1);
    } else if (channel < 32 && m_extended) {
        SetBits(1, 1, channel, 1);
    } else {
        TpLog::AssertFailed(kModule, 1159); // dropped: a one-word packet has no such bit
    }
}

TpMeCmdPckt10::TpMeCmdPckt10(TpMeAsicPcktCtx* ctx, uint8_t a, float b)
    : TpMeCmdPckt(ctx, 10, TP_ME_FAM_CHANNEL, 1)
{
    // Limiting to 7.99 either way keeps the scaled value within 523633, well inside a signed
    // 24-bit field.
    if (b > 7.99f)
        b = 7.99f;
    if (b < -7.99f)
        b = -7.99f;
    // Fixed point with 16 fraction bits. For b = -1.5 this is -98304, sent as 0xFE8000 after
    // masking to 24 bits.
    const int32_t v = static_cast<int32_t>(std::floor(b * 65536.0f + 0.5f));
    SetBits(a, 0, 24, 0xFF);
    SetBits(v & 0xFFFFFF, 0, 0, 0xFFFFFF);
}

TpMeCmdPckt11::TpMeCmdPckt11(TpMeAsicPcktCtx* ctx, uint8_t a, uint8_t b, uint32_t c)
    : TpMeCmdPckt(ctx, 11, TP_ME_FAM_CHANNEL, 2)
{
    SetBits(a, 1, 7, 1);
    SetBits(b, 1, 0, 0x7F);
    SetWordAt(0, c);
}

// Lays out six fixed words, up to two optional ones and a closing word whose place depends on the
// options. m_entry holds the index of that closing word, and Send cuts the packet to it.
TpMeCmdPckt12::TpMeCmdPckt12(TpMeAsicPcktCtx* ctx, const TpMeTrkLoopParams& p, bool variant)
    : TpMeChanRestartPckt(ctx, 12, 9)
{
    const TpMeAsicCfg* cfg = ctx->Cfg();
    // Both configured flags must be set as well as the argument. Changing the id this late works
    // because it is read when the frame is built.
    if (variant && cfg->m_bTrackVariant[0] != 0 && cfg->m_bTrackVariant[1] != 0)
        m_id = 57;
    m_entry = 6;
    if (p.hasF25) {
        SetWordAt(6, p.f25);
        m_entry = 7;
    }
    // f26 keeps word 7 even when f25 is absent; the closing word is then 8 and word 6 isn't
    // written here.
    if (p.hasF26) {
        SetWordAt(7, p.f26);
        m_entry = 8;
    }
    const uint16_t last = m_entry;
    SetBits(p.f1, 0, 5, 7);
    SetBits(p.f2, 0, 30, 3);
    SetBits(p.f3, 0, 28, 3);
    SetBits(p.f4, 0, 0, 0x1F);
    SetBits(p.f5, 1, 25, 1);
    SetBits(p.f6, 1, 26, 1);
    SetBits(p.f7, 0, 16, 0xFFF);
    SetBits(p.f8, 0, 8, 0xFF);
    SetBits(p.f9, 4, 0, 0xFFFF);
    SetBits(p.f10, 4, 16, 0xFFFF);
    SetBits(p.f11, last, 16, 0xFFFF);
    SetBits(p.f12, 5, 0, 0xFFFF);
    SetBits(p.f13, 5, 16, 0xFFFF);
    // Stored as one less, so 1 to 32 fit five bits: 32 goes out as 31.
    SetBits(static_cast<int64_t>(p.f14) - 1, 1, 27, 0x1F);
    SetWordAt(3, p.f15);
    SetBits(p.f16, last, 15, 1);
    SetBits(p.f17, last, 7, 1);
    SetBits(p.f18, last, 14, 1);
    SetBits(p.f19, last, 6, 1);
    SetBits(p.f20, last, 13, 1);
    SetBits(p.f21, last, 5, 1);
    SetBits(p.f22, last, 8, 0x1F);
    SetBits(p.f23, last, 0, 0x1F);
    SetBits(p.f24, 1, 0, 0x1FFFFFF);
    SetBits(p.f27, 2, 0, 0xFFFF);
    SetBits(p.f28, 2, 16, 0xFFFF);
}

// The constructor takes nine words, the longest form. The cut to 7, 8 or 9 has to come before the
// frame is built, because the count is part of the header.
void TpMeCmdPckt12::Send(uint8_t channel)
{
    SetWordCount(static_cast<uint16_t>(m_entry + 1));
    TpMeChanRestartPckt::Send(channel);
}

TpMeCmdPckt13::TpMeCmdPckt13(TpMeAsicPcktCtx* ctx, bool a, bool b)
    : TpMeCmdPckt(ctx, 13, TP_ME_FAM_CHANNEL, 1)
{
    SetBits(a ? 1 : 0, 0, 0, 1);
    SetBits(b ? 1 : 0, 0, 1, 1);
}

TpMeCmdPckt14::TpMeCmdPckt14(TpMeAsicPcktCtx* ctx, const TpMeRfRow& row)
    : TpMeCmdPckt(ctx, 14, TP_ME_FAM_GLOBAL, 5)
{
    SetBits(row.a, 0, 8, 0xFF);
    SetBits(row.b, 0, 0, 7);
    for (uint16_t i = 0; i < 3; ++i) {
        // An entry of 0x05112233 is packed as 0x05113322, to which g adds bit 29. The top three
        // bits of the entry are dropped.
        const uint32_t e = row.entries[i];
        const uint16_t w = static_cast<uint16_t>(i + 1);
        // The entry's register number and its three value bytes, in that order, go to bits
        // 24-28, 16-23, 0-7 and 8-15: the two low bytes trade places on the wire.
        SetBits((e >> 24) & 0x1F, w, 24, 0x1F);
        SetBits((e >> 16) & 0xFF, w, 16, 0xFF);
        SetBits((e >> 8) & 0xFF, w, 0, 0xFF);
        SetBits(e & 0xFF, w, 8, 0xFF);
        SetBits(row.g[i], w, 29, 1);
    }
    SetBits(row.h, 4, 0, 0xFFFF);
    SetBits(row.i, 4, 16, 0xFFFF);
}

// The first call moves the existing word to position 1 and puts the new one in front; later calls
// replace just the front word, so the packet stays at two words.
void TpMeCmdPckt15::PushWord(uint32_t v)
{
    if (!m_grown) {
        m_grown = true;
        // Growing has to come before the copy, since SetWordCount clears the word it adds.
        SetWordCount(2);
        SetWordAt(1, GetPayloadWord(0));
        m_entry = 1;
    }
    SetWordAt(0, v);
}

TpMeCmdPckt16::TpMeCmdPckt16(
    TpMeAsicPcktCtx* ctx, uint16_t a, uint8_t b, uint8_t c, uint8_t d, bool e, int32_t value)
    : TpMeCmdPckt(ctx, 16, TP_ME_FAM_CHANNEL, 2)
{
    SetBits(a, 0, 0, 0xFFFF);
    SetBits(b, 0, 16, 0x1F);
    SetBits(c, 0, 21, 7);
    SetBits(d, 0, 24, 0x7F);
    SetBits(e ? 1 : 0, 0, 31, 1);
    // Keeps 25 bits and repeats bit 24 upwards, so the word reads as a signed number: -1 stays
    // 0xFFFFFFFF, while 0x1000000 becomes 0xFF000000.
    uint32_t low = static_cast<uint32_t>(value) & 0x1FFFFFF;
    if ((low & 0x1000000) != 0)
        low |= 0xFE000000u;
    SetWordAt(1, low);
}

TpMeCmdPckt20::TpMeCmdPckt20(
    TpMeAsicPcktCtx* ctx, uint8_t a, uint8_t b, uint16_t c, uint32_t d, uint16_t e, uint16_t f)
    : TpMeChanRestartPckt(ctx, 20, 3)
{
    SetBits(a, 0, 32, 7); // a field past the word: no effect on the wire
    SetBits(b, 0, 16, 0x1F);
    SetBits(c, 0, 0, 0xFFFF);
    SetWordAt(2, d);
    SetBits(e, 1, 0, 0xFFFF);
    SetBits(f, 1, 16, 0xFFFF);
}

// One leading word plus the bytes rounded up to whole words: 5 bytes take 3 words and 0 bytes take
// 1.
TpMeCmdPckt23::TpMeCmdPckt23(TpMeAsicPcktCtx* ctx, uint16_t a, const uint8_t* bytes, uint16_t n)
    : TpMeCmdPckt(ctx, 23, TP_ME_FAM_GLOBAL, static_cast<uint16_t>((n + 7) / 4))
{
    SetWordCount(static_cast<uint16_t>((n + 3) / 4 + 1));
    SetWordAt(0, (static_cast<uint32_t>(TP_ME_WRITE_TAG) << 16) | a);
    // Bytes fill a word from its low end: 11 22 33 44 55 gives 0x44332211 and 0x00000055. They are
    // ORed in, which counts on these words starting at 0. The test against m_words drops bytes
    // beyond the largest packet.
    for (uint16_t i = 0; i < n && 1 + i / 4 < m_words; ++i)
        m_payload[1 + i / 4] |= static_cast<uint32_t>(bytes[i]) << (8 * (i % 4));
}

TpMeCmdPckt24::TpMeCmdPckt24(TpMeAsicPcktCtx* ctx, uint16_t a, uint16_t b)
    : TpMeCmdPckt(ctx, 24, TP_ME_FAM_GLOBAL, 1)
{
    SetBits(a, 0, 0, 0xFFFF);
    SetBits(b, 0, 16, 0xFFFF);
}

// Splits t * 1000 into a whole part and a fraction in steps of 1/262144. For t = 0.0625 that is
// 62.5, so word 1 holds 62 and the fraction field holds 131072.
TpMeCmdPckt25::TpMeCmdPckt25(TpMeAsicPcktCtx* ctx, bool flag, double t, uint32_t svId)
    : TpMeCmdPckt(ctx, 25, TP_ME_FAM_CHANNEL, 3)
{
    const double x = t * 1000.0;
    const double whole = std::floor(x);
    SetBits(flag ? 1 : 0, 0, 6, 1);
    SetWordAt(1, static_cast<uint32_t>(static_cast<int64_t>(whole)));
    SetBits(static_cast<int64_t>(std::floor((x - whole) * 262144.0)), 0, 8, 0x3FFFF);
    uint32_t number = 0xFF;
    if (svId >= 1 && svId <= 32)
        number = svId;
    else if (svId >= 33 && svId <= 51)
        number = svId + 87;
    else if (svId >= 66 && svId <= 70)
        number = svId + 127;
    // The field has six bits, so ids 1 to 32 go in unchanged. Id 33 maps to 120, is written as 56
    // and raises the assertion below; masking first keeps SetBits from raising its own.
    SetBits(number & 0x3F, 0, 0, 0x3F);
    if (number > 0x3F)
        TpLog::AssertFailed(kModule, 226);
    m_entry = 1;
    // Three words were taken but the fields end in word 1, so the packet is cut to two before it
    // can be sent.
    SetWordCount(2);
}

TpMeCmdPckt26::TpMeCmdPckt26(TpMeAsicPcktCtx* ctx, bool flag)
    : TpMeCmdPckt(ctx, 26, TP_ME_FAM_GLOBAL, 1)
{
    SetBits(flag ? 1 : 0, 0, 0, 1);
    if (!flag)
        return;
    const TpMeAsicCfg* cfg = ctx->Cfg();
    // The divisor test is written as a negation so that a NaN is caught along with zero and
    // negative values.
    if (cfg->m_ulEcpuRefClkHz == 0 || !(cfg->m_fEcpuDivisor > 0.0f)) {
        TpLog::AssertFailed(kModule, 2446);
        return;
    }
    // The clock-to-divisor ratio in 16 fraction bits: a clock at a quarter of the divisor gives
    // 16384.
    const double v = std::floor(cfg->m_ulEcpuRefClkHz * 65536.0 / cfg->m_fEcpuDivisor + 0.5);
    // A ratio that rounds to 1 or more has no 16-bit form, so bit 0 is taken back and the ratio
    // field isn't written.
    if (v > 0xFFFF)
        SetBits(0, 0, 0, 1);
    else
        SetBits(static_cast<int64_t>(v), 0, 16, 0xFFFF);
}

TpMeCmdPckt29::TpMeCmdPckt29(TpMeAsicPcktCtx* ctx, double t, uint32_t mode)
    : TpMeCmdPckt(ctx, 29, TP_ME_FAM_CHANNEL, 2)
{
    const double x = t * 1000.0;
    const double whole = std::floor(x);
    SetWordAt(0, static_cast<uint32_t>(static_cast<int64_t>(whole)));
    SetBits(static_cast<int64_t>(std::floor((x - whole) * 262144.0)) & 0x3FFFF, 1, 0, 0x3FFFF);
    uint32_t m = 0;
    // The argument is translated, not sent as is: 0, 1, 3 and 4 go out as 1, 3, 0 and 2. An
    // unknown mode is reported and goes out as 0, the same code as mode 3.
    switch (mode) {
    case 0:
        m = 1;
        break;
    case 1:
        m = 3;
        break;
    case 4:
        m = 2;
        break;
    case 3:
        m = 0;
        break;
    default:
        TpLog::AssertFailed(kModule, 2586);
        break;
    }
    SetBits(m, 1, 29, 7);
}

TpMeCmdPckt29::TpMeCmdPckt29(TpMeAsicPcktCtx* ctx, double t, uint32_t mode, uint8_t parameter)
    : TpMeCmdPckt(ctx, 29, TP_ME_FAM_CHANNEL, 2)
{
    const double x = t * 1000.0;
    const double whole = std::floor(x);
    SetWordAt(0, static_cast<uint32_t>(static_cast<int64_t>(whole)));
    SetBits(static_cast<int64_t>(std::floor((x - whole) * 262143.0)) & 0x3FFFF, 1, 0, 0x3FFFF);
    uint32_t m = 0;
    // This form accepts mode 2 and not 4. For mode 2 the five-bit parameter is placed at bits
    // 18-22, directly above the 18-bit fraction.
    switch (mode) {
    case 0:
        m = 1;
        break;
    case 1:
        m = 3;
        break;
    case 2:
        m = 5;
        SetBits(parameter & 0x1F, 1, 18, 0x1F);
        break;
    case 3:
        m = 0;
        break;
    default:
        TpLog::AssertFailed(kModule, 2619);
        break;
    }
    SetBits(m, 1, 29, 7);
}

TpMeCmdPckt31::TpMeCmdPckt31(TpMeAsicPcktCtx* ctx, uint32_t a)
    : TpMeCmdPckt(ctx, 31, TP_ME_FAM_CHANNEL, 1)
{
    SetWordAt(0, a);
}

TpMeCmdPckt31::TpMeCmdPckt31(TpMeAsicPcktCtx* ctx, uint32_t a, uint32_t b)
    : TpMeCmdPckt(ctx, 31, TP_ME_FAM_CHANNEL, 2)
{
    SetWordAt(0, a);
    SetWordAt(1, b);
}

TpMeCmdPckt32::TpMeCmdPckt32(TpMeAsicPcktCtx* ctx, bool flag)
    : TpMeCmdPckt(ctx, 32, TP_ME_FAM_CHANNEL, 1)
{
    TpLog::AssertFailed(kModule, 2707);
    SetBits(flag ? 1 : 0, 0, 0, 1);
    SetBits(14, 0, 8, 0xF);
    SetBits(14, 0, 12, 0xF);
}

// The two low bits of the selector pick one of the ids 38 to 41; 6 gives id 40. The packet has
// four words even when fewer are passed, and words beyond the fourth are reported and ignored.
TpMeCmdPckt38::TpMeCmdPckt38(
    TpMeAsicPcktCtx* ctx, uint32_t selector, const uint32_t* words, uint32_t n)
    : TpMeCmdPckt(ctx, static_cast<uint8_t>(38 + (selector & 3)), TP_ME_FAM_GLOBAL, 4)
{
    if (n > 4) {
        TpLog::AssertFailed(kModule, 2798);
        n = 4;
    }
    for (uint32_t i = 0; i < n; ++i)
        SetWordAt(static_cast<uint16_t>(i), words[i]);
}

// Fills the whole word without gaps. a is stored as one less, so 1 to 32 fit five bits, and 32
// gives 0xF8000000.
TpMeCmdPckt46::TpMeCmdPckt46(TpMeAsicPcktCtx* ctx, uint32_t a, bool b, bool c, uint32_t d)
    : TpMeCmdPckt(ctx, 46, TP_ME_FAM_CHANNEL, 1)
{
    SetBits(static_cast<int64_t>(a) - 1, 0, 27, 0x1F);
    SetBits(b ? 1 : 0, 0, 26, 1);
    SetBits(c ? 1 : 0, 0, 25, 1);
    SetBits(d, 0, 0, 0x1FFFFFF);
}

TpMeEcpuFeaturesCtrl::TpMeEcpuFeaturesCtrl(TpMeAsicPcktCtx* ctx)
    : TpMeCmdPckt(ctx, 50, TP_ME_FAM_GLOBAL, 1)
{
    const TpMeAsicCfg* cfg = ctx->Cfg();
    SetBits(cfg->m_bFeature0, 0, 0, 1);
    SetBits(cfg->m_bFeature1, 0, 1, 1);
    // The third feature needs its enabling setting too; without that the bit is sent as 0 whatever
    // its value.
    SetBits(cfg->m_bFeature2Enable ? cfg->m_bFeature2 : 0, 0, 2, 1);
    const uint32_t type = cfg->m_ulRfType;
    // The next two bits are filled in for these types alone; for others their settings are
    // ignored.
    if (type == 5 || type == 6 || type == 7 || type == 10) {
        SetBits(cfg->m_bCntInFeature, 0, 12, 1);
        SetBits(cfg->m_bHahmMode, 0, 14, 1);
    }
    SetBits(cfg->m_bBlankA, 0, 3, 3);
    SetBits(cfg->m_bBlankB, 0, 7, 1);
    // Masked, so an out-of-range setting raises no assertion here; the log block below still
    // reports it when that level is enabled.
    SetBits(cfg->m_bBlankC & 3, 0, 5, 3);
    SetBits(cfg->m_bBlankPol, 0, 8, 1);
    if (type == 6 || type == 7) {
        SetBits(cfg->m_bSecondAntenna, 0, 10, 1);
        SetBits(cfg->m_bLowPowerExt, 0, 11, 1);
    }
    const int level = 143;
    if (TpLog::IsEnabled(level)) {
        static const char* const kTypes[4] = {"disabled", "internal", "conditional", "external"};
        static const char* const kMon[4] = {"any", "internal", "conditional", "external"};
        static const char* const kEnabled[2] = {"false", "true"};
        static const char* const kPol[2] = {"lowToBlank", "highToBlank"};
        // A setting outside its range is an assertion and its word is left out of the line.
        const auto name = [](const char* const* names, uint8_t count, uint8_t value, int line) {
            if (value < count)
                return names[value];
            TpLog::AssertFailed(kModule, line);
            return "";
        };
        const char* type = name(kTypes, 4, cfg->m_bBlankA, __LINE__);
        const char* enabled = name(kEnabled, 2, cfg->m_bBlankB, __LINE__);
        const char* monitor = name(kMon, 4, cfg->m_bBlankC, __LINE__);
        const char* polarity = name(kPol, 2, cfg->m_bBlankPol, __LINE__);
        TpLog::Printf(level,
            "TpMeEcpuFeaturesCtrl: BlankingType=%s BlankingMonEnabled=%s "
            "BlankingMonType=%s BlankingExtPol=%s\n",
            type, enabled, monitor, polarity);
    }
}

TpMeCmdPckt51::TpMeCmdPckt51(TpMeAsicPcktCtx* ctx, uint8_t a, double b)
    : TpMeCmdPckt(ctx, 51, TP_ME_FAM_CHANNEL, 1)
{
    SetBits(a, 0, 24, 0xFF);
    // The same 16-fraction-bit format as packet 10 but without limiting, so a value keeps its sign
    // only from -128 to just below 128.
    SetBits(static_cast<int64_t>(std::floor(b * 65536.0 + 0.5)) & 0xFFFFFF, 0, 0, 0xFFFFFF);
}

TpMeCmdPckt52::TpMeCmdPckt52(TpMeAsicPcktCtx* ctx, uint8_t a, uint8_t b, uint32_t c)
    : TpMeCmdPckt(ctx, 52, TP_ME_FAM_CHANNEL, 2)
{
    SetBits(a, 1, 7, 1);
    SetBits(b, 1, 0, 0x7F);
    SetWordAt(0, c);
}

// Works out word 0 from a velocity, where the other constructor takes it ready-made, and uses
// fixed values 1 and 50 for the two fields of word 1.
TpMeCmdPckt52::TpMeCmdPckt52(TpMeAsicPcktCtx* ctx, float velocity, int32_t k)
    : TpMeCmdPckt(ctx, 52, TP_ME_FAM_CHANNEL, 2)
{
    const TpMeAsicCfg* cfg = ctx->Cfg();
    SetBits(1, 1, 7, 1);
    SetBits(50, 1, 0, 0x7F);
    // k from -7 to 6 selects entries 0 to 13 of the per-number tables. Another k falls back to the
    // L1 values, which also keeps the index inside the tables.
    const bool glonass = k >= -7 && k <= 6;
    const double base = glonass ? cfg->m_lGlnsNco[k + 7] : cfg->m_lCarrierNco4ZeroDoppler;
    const double scale = glonass ? cfg->m_dGlnsRate[k + 7] : cfg->m_dL1Rate;
    const double shift = scale * velocity / 299792458.0;
    // Rounds halves away from zero, so opposite velocities give opposite shifts: 2.5 gives 3 and
    // -2.5 gives -3. RoundHalf would give -2 for the latter.
    const double rounded = shift >= 0 ? std::floor(shift + 0.5) : -std::floor(-shift + 0.5);
    SetWordAt(0,
        static_cast<uint32_t>(static_cast<int64_t>(
            base - static_cast<double>(cfg->m_lScaleP) * cfg->m_lScaleQ * rounded)));
}

TpMeCmdPckt53::TpMeCmdPckt53(
    TpMeAsicPcktCtx* ctx, uint8_t a, uint32_t b, uint32_t c, uint8_t d, uint8_t e)
    : TpMeCmdPckt(ctx, 53, TP_ME_FAM_CHANNEL, 3)
{
    SetBits(a, 2, 0, 0xFF);
    SetWordAt(0, b);
    SetWordAt(1, c);
    SetBits(d, 2, 8, 7);
    SetBits(e, 2, 16, 0x1F);
}

// Follows the calculation of packet 08 for one selectable carrier, and also sends the carrier
// itself in word 5. Without a positive sample clock nothing is filled in, which avoids dividing by
// zero.
TpMeCmdPckt54::TpMeCmdPckt54(TpMeAsicPcktCtx* ctx, int32_t k)
    : TpMeCmdPckt(ctx, 54, TP_ME_FAM_GLOBAL, 6)
{
    const TpMeAsicCfg* cfg = ctx->Cfg();
    const double fs = cfg->m_dSampleClkHz;
    if (fs <= 0.0)
        return;
    const bool glonass = k >= -7 && k <= 6;
    // Carriers lie 562500 Hz apart, counted down from k = 6: k = 0 gives 1602000000 Hz and k = -7
    // gives 1598062500 Hz.
    const double f = glonass ? 1605375000.0 - (6 - k) * 562500.0 : 1575420000.0;
    const double ifk = glonass ? cfg->m_dGlnsIf[k + 7] : cfg->m_dIfFreqHz;
    const double two32 = 4294967296.0;
    SetBits(static_cast<int64_t>(RoundHalf(cfg->m_dFreqCorr * 250.0 * -cfg->m_lScaleP)) & 0xFFFF, 0,
        0, 0xFFFF);
    // The L1 case is sent as -8, one below the lowest valid number, so it can't be taken for one
    // of them; it is stored as 0xF8.
    SetBits(Byte(glonass ? k : -8), 0, 16, 0xFF);
    SetWordAt(1, static_cast<uint32_t>(static_cast<int64_t>(RoundHalf(ifk / fs * two32))));
    SetWordAt(2, static_cast<uint32_t>(RoundHalf(1022000.0 / fs * two32)));
    SetWordAt(3, static_cast<uint32_t>(RoundHalf(2555000.0 / fs * two32)));
    const int32_t h = static_cast<int32_t>(std::ceil(std::log2(f * 0.000005 * two32 / fs))) - 15;
    SetBits(h, 4, 8, 0xF);
    SetBits(static_cast<int64_t>(RoundHalf(fs * 10000.0 * std::ldexp(1.0, h + 2) / f)) & 0xFFFF, 4,
        16, 0xFFFF);
    SetBits(cfg->m_bOptionFlag, 4, 0, 1);
    SetWordAt(5, static_cast<uint32_t>(f));
}

TpMeCmdPckt55::TpMeCmdPckt55(TpMeAsicPcktCtx* ctx, int32_t k, bool b, uint8_t c)
    : TpMeCmdPckt(ctx, 55, TP_ME_FAM_CHANNEL, 1)
{
    SetBits(Byte(k), 0, 0, 0xFF);
    SetBits(b ? 1 : 0, 0, 16, 1);
    SetBits(c, 0, 8, 0xFF);
}

TpMeCmdPckt56::TpMeCmdPckt56(TpMeAsicPcktCtx* ctx, const uint32_t words[4])
    : TpMeCmdPckt(ctx, 56, TP_ME_FAM_GLOBAL, 4)
{
    for (uint16_t i = 0; i < 4; ++i)
        SetWordAt(i, words[i]);
}

// Overwrites bit 0 in the four words, including what the constructor was given, so it has to be
// called before the packet is serialised.
void TpMeCmdPckt56::SetFlag(bool on)
{
    for (uint16_t i = 0; i < 4; ++i)
        SetBits(on ? 1 : 0, i, 0, 1);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeRegPckt::SetB0L16OrB16(uint16_t i, uint32_t n)
{
    // Zero has its own marker in bit 16, because counts are stored as one less: 1 is 0 and 65536
    // is 0xFFFF.
    if (n == 0)
        SetBits(1, i, 16, 1);
    else
        SetBits(n - 1, i, 0, 0xFFFF);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeRegPckt::SetB0L8AndB14(uint16_t i, uint32_t n)
{
    // Zero leaves the word as it was, marker bit included. Counts 1 to 256 are stored as one less
    // in eight bits.
    if (n == 0)
        return;
    SetBits(n - 1, i, 0, 0xFF);
    SetBits(1, i, 14, 1);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeRegPckt::SetB16L8AndB15(uint16_t i, uint32_t n)
{
    if (n == 0)
        return;
    // Uses bits 16-23 and marker 15, clear of the bits of SetB0L8AndB14, so both can be applied to
    // one word.
    SetBits(n - 1, i, 16, 0xFF);
    SetBits(1, i, 15, 1);
}

// Picks the alternative base 0x3E here, since the base constructor remaps just the global family.
// With the address flag it sends to 0x7E at offset 0.
TpMeAuxPckt::TpMeAuxPckt(TpMeAsicPcktCtx* ctx, uint8_t id, uint16_t words)
    : TpMeCmdPckt(ctx, id, ctx->Cfg()->m_bAltGlobalAddr ? 0x3E : TP_ME_FAM_AUX, words)
{ }
