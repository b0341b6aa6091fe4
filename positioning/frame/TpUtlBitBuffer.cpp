// Circular bit buffer: logical positions relative to an origin, fields most significant bit
// first, bits numbered from the top of little-endian 32-bit words. Every range is checked and
// a bad access is refused after the report, so the caller's storage is never overrun.
#include "TpUtlBitBuffer.h"

#include "TpLog.h"

namespace {
uint32_t LowMask(uint32_t n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u); }
} // namespace

void TpUtlBitBuffer::Attach(void* bytes, uint32_t byteCount)
{
    // Whole 32-bit words only: a partial last word has no place for its first bits.
    uint32_t capacity = 8u * (byteCount & ~3u);
    bool fits = bytes != nullptr && capacity <= 65535u && (byteCount & 3u) == 0;
    if (!fits) {
        TP_ASSERT(fits);
        if (bytes == nullptr || capacity > 65535u)
            capacity = 0;
    }
    m_words = capacity ? static_cast<uint8_t*>(bytes) : nullptr;
    m_capacity = static_cast<uint16_t>(capacity);
    Reset();
}

void TpUtlBitBuffer::Reset()
{
    m_limit = m_capacity;
    m_origin = 0;
    m_position = 0;
    m_markValid = 0;
}

// reach-kept: the bit buffer's operation set, kept whole; the engine does not flip
void TpUtlBitBuffer::Flip()
{
    m_limit = m_position;
    m_position = 0;
    m_markValid = 0;
}

// reach-kept: the bit buffer's operation set, kept whole; the engine does not rewind
void TpUtlBitBuffer::Rewind()
{
    m_position = 0;
    m_markValid = 0;
}

// reach-kept: the bit buffer's operation set, kept whole; the engine does not compact
void TpUtlBitBuffer::Compact()
{
    if (m_capacity != 0)
        m_origin = static_cast<uint16_t>((m_origin + m_position) % m_capacity);
    m_position = static_cast<uint16_t>(m_limit - m_position);
    m_limit = m_capacity;
    m_markValid = 0;
}

void TpUtlBitBuffer::Seek(uint32_t position)
{
    if (position > m_limit) {
        TP_ASSERT(position <= m_limit);
        return;
    }
    m_position = static_cast<uint16_t>(position);
    if (m_position < m_mark)
        m_markValid = 0;
}

// reach-kept: the bit buffer's operation set, kept whole; the engine sets no limit
void TpUtlBitBuffer::SetLimit(uint32_t limit)
{
    if (limit > m_capacity) {
        TP_ASSERT(limit <= m_capacity);
        return;
    }
    m_limit = static_cast<uint16_t>(limit);
    if (m_position > m_limit)
        m_position = m_limit;
    if (m_position < m_mark)
        m_markValid = 0;
}

// reach-kept: sets the mark the seek and limit rules keep or drop; no engine part sets one
void TpUtlBitBuffer::SetMark()
{
    m_mark = m_position;
    m_markValid = 1;
}

bool TpUtlBitBuffer::CheckRange(uint32_t n)
{
    if (n > 32 || static_cast<uint32_t>(m_position) + n > m_limit) {
        TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
        return false;
    }
    return true;
}

uint32_t TpUtlBitBuffer::PhysicalBit(uint32_t logical) const
{
    return (m_origin + logical) % m_capacity;
}

uint32_t TpUtlBitBuffer::GetBit(uint32_t physical) const
{
    uint32_t bit = 31u - physical % 32u; // bit within the little-endian word
    uint8_t byte = m_words[(physical / 32u) * 4u + bit / 8u];
    return (byte >> (bit % 8u)) & 1u;
}

void TpUtlBitBuffer::PutBit(uint32_t physical, uint32_t value)
{
    uint32_t bit = 31u - physical % 32u;
    uint8_t& byte = m_words[(physical / 32u) * 4u + bit / 8u];
    uint8_t mask = static_cast<uint8_t>(1u << (bit % 8u));
    byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

void TpUtlBitBuffer::Write(uint32_t value, uint32_t n)
{
    if (!CheckRange(n))
        return;
    for (uint32_t i = 0; i < n; i++) {
        PutBit(PhysicalBit(m_position + i), (value >> (n - 1 - i)) & 1u);
    }
    m_position = static_cast<uint16_t>(m_position + n);
}

// reach-kept: the bit buffer's operation set; the engine writes unsigned fields only
void TpUtlBitBuffer::WriteSigned(int32_t value, uint32_t n)
{
    Write(static_cast<uint32_t>(value) & LowMask(n), n);
}

uint32_t TpUtlBitBuffer::Read(uint32_t n)
{
    if (!CheckRange(n))
        return 0;
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; i++)
        value = (value << 1) | GetBit(PhysicalBit(m_position + i));
    m_position = static_cast<uint16_t>(m_position + n);
    return value;
}

int32_t TpUtlBitBuffer::ReadSigned(uint32_t n)
{
    uint32_t value = Read(n);
    if (n == 0 || n >= 32)
        return static_cast<int32_t>(value);
    if ((value >> (n - 1)) & 1u)
        value |= ~LowMask(n);
    return static_cast<int32_t>(value);
}

int32_t TpUtlBitBuffer::ReadSignMagnitude(uint32_t n)
{
    uint32_t value = Read(n);
    if (n == 0 || n > 32)
        return 0;
    uint32_t magnitude = value & LowMask(n - 1);
    bool negative = ((value >> (n - 1)) & 1u) != 0;
    return negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
}

// reach-kept: the bit buffer's operation set, kept whole; the engine copies by value
void TpUtlBitBuffer::Assign(const TpUtlBitBuffer& other) { *this = other; }

// reach-kept: field copy of the bit buffer's set; no engine part copies fields
void TpUtlBitBuffer::CopyFields(TpUtlBitBuffer& source, const uint16_t* dstStarts,
    const uint16_t* srcStarts, const uint16_t* lengths, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        Seek(dstStarts[i]);
        source.Seek(srcStarts[i]);
        for (uint32_t remaining = lengths[i]; remaining > 0;) {
            uint32_t chunk = remaining < 32 ? remaining : 32;
            Write(source.Read(chunk), chunk);
            remaining -= chunk;
        }
    }
}

bool TpUtlBitBuffer::FieldsEqual(TpUtlBitBuffer& other, const uint16_t* starts,
    const uint16_t* otherStarts, const uint16_t* lengths, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        Seek(starts[i]);
        other.Seek(otherStarts[i]);
        for (uint32_t remaining = lengths[i]; remaining > 0;) {
            uint32_t chunk = remaining < 32 ? remaining : 32;
            if (Read(chunk) != other.Read(chunk))
                return false;
            remaining -= chunk;
        }
    }
    return true;
}

// reach-kept: field compare of the bit buffer's set; no engine part needs the mask
uint32_t TpUtlBitBuffer::FieldsDiffMask(TpUtlBitBuffer& other, const uint16_t* starts,
    const uint16_t* otherStarts, const uint16_t* lengths, uint32_t count)
{
    uint32_t mask = 0;
    for (uint32_t i = 0; i < count && i < 32; i++) {
        if (!FieldsEqual(other, starts + i, otherStarts + i, lengths + i, 1))
            mask |= 1u << i;
    }
    return mask;
}

// reach-kept: debugging hook: the buffer's bits to the engine log
void TpUtlBitBuffer::Dump(int level, const char* title, uint32_t alignmentBit, bool fromStart,
    uint32_t wordsPerLine, const char* separator, const char* linePrefix)
{
    if (!TpLog::IsEnabled(level))
        return;
    TpLog::Printf(level, "%s", title ? title : "");
    uint16_t savedPosition = m_position;
    uint16_t savedLimit = m_limit;
    uint32_t from = fromStart ? 0u : m_position;
    uint32_t to = fromStart ? m_position : m_limit;
    m_position = static_cast<uint16_t>(from);
    uint32_t remaining = to - from;
    uint32_t first = 32u - alignmentBit % 32u;
    if (first > remaining)
        first = remaining;
    if (first > 0) {
        uint32_t bits = Read(first) << (32u - first);
        TpLog::Printf(level, "%08lx", static_cast<unsigned long>(bits));
        remaining -= first;
    }
    for (uint32_t word = 1; remaining > 0; word++) {
        uint32_t chunk = remaining < 32 ? remaining : 32;
        uint32_t bits = Read(chunk);
        if (chunk < 32)
            bits <<= 32u - chunk;
        const char* before
            = (wordsPerLine != 0 && word % wordsPerLine == 0) ? linePrefix : separator;
        TpLog::Printf(level, "%s%08lx", before ? before : "", static_cast<unsigned long>(bits));
        remaining -= chunk;
    }
    TpLog::Printf(level, "\n");
    m_position = savedPosition;
    m_limit = savedLimit;
}

uint32_t TpUtlGetBitsMsb(const uint32_t* words, int first, int width)
{
    uint32_t v = 0;
    for (int i = first; i < first + width; ++i)
        v = (v << 1) | ((words[i / 32] >> (31 - i % 32)) & 1u);
    return v;
}

void TpUtlPutBitsMsb(uint32_t* words, int first, int width, uint32_t value)
{
    for (int i = 0; i < width; ++i) {
        const int at = first + i;
        const uint32_t mask = 1u << (31 - at % 32);
        if (((value >> (width - 1 - i)) & 1u) != 0)
            words[at / 32] |= mask;
        else
            words[at / 32] &= ~mask;
    }
}
