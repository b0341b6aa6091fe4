// Bitset over 32-bit words (inline or caller storage) and its snapshot iterator. Every index,
// word count and shift is checked; a bad one is reported and the access is not made.
#include "TpUtlSet.h"

#include <bit>
#include <cstring>

#include "TpLog.h"
#include "TpUtlMath.h"
#include "TpUtlStrFormat.h"

namespace {
uint8_t MinCount(uint8_t a, uint8_t b) { return a < b ? a : b; }
} // namespace

TpUtlSet::TpUtlSet(const TpUtlSet& other)
{
    if (other.m_words == other.m_inline) {
        memcpy(m_inline, other.m_inline, sizeof m_inline);
        m_words = m_inline;
    } else {
        memset(m_inline, 0, sizeof m_inline);
        m_words = other.m_words;
    }
    m_count = other.m_count;
}

void TpUtlSet::InitSmall()
{
    m_words = m_inline;
    m_count = kSmallWords;
    memset(m_inline, 0, sizeof m_inline);
}

// reach-kept: the bitset's constructors, kept whole; not every form has a user
void TpUtlSet::InitSmallWord(uint32_t value)
{
    InitSmall();
    m_inline[0] = value;
}

// reach-kept: the bitset's constructors, kept whole; not every form has a user
void TpUtlSet::InitOneWord(uint32_t value)
{
    InitSmall();
    m_count = 1;
    m_inline[0] = value;
}

void TpUtlSet::InitSmallFrom(const TpUtlSet& other)
{
    InitSmall();
    CheckCount(other);
    for (uint8_t i = 0; i < MinCount(m_count, other.m_count); i++)
        m_inline[i] = other.m_words[i];
}

void TpUtlSet::InitOn(uint32_t* words, uint8_t count)
{
    if (words == nullptr || count == 0) {
        TP_ASSERT(words != nullptr && count != 0);
        // Rejected: an empty set on the inline storage, so no access can go astray.
        InitSmall();
        m_count = 0;
        return;
    }
    memset(m_inline, 0, sizeof m_inline);
    m_words = words;
    m_count = count;
    ClearAll();
}

// reach-kept: the bitset's constructors, kept whole; not every form has a user
void TpUtlSet::InitOnWord(uint32_t* words, uint8_t count, uint32_t value)
{
    InitOn(words, count);
    if (m_count > 0)
        m_words[0] = value;
}

// reach-kept: the bitset's constructors, kept whole; not every form has a user
void TpUtlSet::InitOnFrom(uint32_t* words, uint8_t count, const TpUtlSet& other)
{
    InitOn(words, count);
    if (m_count > 0)
        Assign(other);
}

bool TpUtlSet::CheckIndex(uint32_t n) const
{
    if (n >= 32u * m_count) {
        TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
        return false;
    }
    return true;
}

bool TpUtlSet::CheckCount(const TpUtlSet& other) const
{
    if (other.m_count != m_count) {
        TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
        return false;
    }
    return true;
}

bool TpUtlSet::IsSet(uint32_t n) const
{
    if (!CheckIndex(n))
        return false;
    return ((m_words[n / 32] >> (n % 32)) & 1u) != 0;
}

void TpUtlSet::Set(uint32_t n)
{
    if (CheckIndex(n))
        m_words[n / 32] |= 1u << (n % 32);
}

void TpUtlSet::Reset(uint32_t n)
{
    if (CheckIndex(n))
        m_words[n / 32] &= ~(1u << (n % 32));
}

uint32_t TpUtlSet::GetWord(uint32_t i) const
{
    if (i >= m_count) {
        TP_ASSERT(i < m_count);
        return 0;
    }
    return m_words[i];
}

void TpUtlSet::SetWord(uint32_t i, uint32_t value)
{
    if (i >= m_count) {
        TP_ASSERT(i < m_count);
        return;
    }
    m_words[i] = value;
}

bool TpUtlSet::IsEmpty() const
{
    for (uint8_t i = 0; i < m_count; i++)
        if (m_words[i] != 0)
            return false;
    return true;
}

bool TpUtlSet::IsFull() const
{
    for (uint8_t i = 0; i < m_count; i++)
        if (m_words[i] != 0xFFFFFFFFu)
            return false;
    return true;
}

uint8_t TpUtlSet::Count() const
{
    uint32_t total = 0;
    for (uint8_t i = 0; i < m_count; i++)
        total += static_cast<uint32_t>(std::popcount(m_words[i]));
    return static_cast<uint8_t>(total);
}

bool TpUtlSet::Equals(const TpUtlSet& other) const
{
    CheckCount(other);
    for (uint8_t i = 0; i < MinCount(m_count, other.m_count); i++)
        if (m_words[i] != other.m_words[i])
            return false;
    return true;
}

bool TpUtlSet::Contains(const TpUtlSet& other) const
{
    CheckCount(other);
    for (uint8_t i = 0; i < MinCount(m_count, other.m_count); i++)
        if ((other.m_words[i] & ~m_words[i]) != 0)
            return false;
    return true;
}

bool TpUtlSet::Intersects(const TpUtlSet& other) const
{
    CheckCount(other);
    for (uint8_t i = 0; i < MinCount(m_count, other.m_count); i++)
        if ((other.m_words[i] & m_words[i]) != 0)
            return true;
    return false;
}

void TpUtlSet::ClearAll()
{
    for (uint8_t i = 0; i < m_count; i++)
        m_words[i] = 0;
}

void TpUtlSet::SetAll()
{
    for (uint8_t i = 0; i < m_count; i++)
        m_words[i] = 0xFFFFFFFFu;
}

void TpUtlSet::Assign(const TpUtlSet& other)
{
    CheckCount(other);
    for (uint8_t i = 0; i < MinCount(m_count, other.m_count); i++)
        m_words[i] = other.m_words[i];
}

void TpUtlSet::Or(const TpUtlSet& other)
{
    CheckCount(other);
    for (uint8_t i = 0; i < MinCount(m_count, other.m_count); i++)
        m_words[i] |= other.m_words[i];
}

void TpUtlSet::And(const TpUtlSet& other)
{
    CheckCount(other);
    for (uint8_t i = 0; i < MinCount(m_count, other.m_count); i++)
        m_words[i] &= other.m_words[i];
}

void TpUtlSet::NotInto(TpUtlSet& target) const
{
    CheckCount(target);
    for (uint8_t i = 0; i < MinCount(m_count, target.m_count); i++)
        target.m_words[i] = ~m_words[i];
}

void TpUtlSet::XorInto(const TpUtlSet& other, TpUtlSet& target) const
{
    CheckCount(other);
    CheckCount(target);
    uint8_t n = MinCount(m_count, MinCount(other.m_count, target.m_count));
    for (uint8_t i = 0; i < n; i++)
        target.m_words[i] = m_words[i] ^ other.m_words[i];
}

void TpUtlSet::OrInto(const TpUtlSet& other, TpUtlSet& target) const
{
    CheckCount(other);
    CheckCount(target);
    uint8_t n = MinCount(m_count, MinCount(other.m_count, target.m_count));
    for (uint8_t i = 0; i < n; i++)
        target.m_words[i] = m_words[i] | other.m_words[i];
}

void TpUtlSet::AndInto(const TpUtlSet& other, TpUtlSet& target) const
{
    CheckCount(other);
    CheckCount(target);
    uint8_t n = MinCount(m_count, MinCount(other.m_count, target.m_count));
    for (uint8_t i = 0; i < n; i++)
        target.m_words[i] = m_words[i] & other.m_words[i];
}

void TpUtlSet::ShiftLeftInto(TpUtlSet& target, uint32_t s) const
{
    if (s >= 32) {
        TP_ASSERT(s < 32);
        return;
    }
    CheckCount(target);
    uint8_t n = MinCount(m_count, target.m_count);
    // From the top word down, so that target may be this set.
    for (int i = n - 1; i >= 0; i--) {
        uint32_t carry = i > 0 ? TpShr32(m_words[i - 1], 32 - s) : 0u;
        target.m_words[i] = TpShl32(m_words[i], s) | carry;
    }
}

TpUtlSet TpUtlSet::MakeNot(const TpUtlSet& a)
{
    TpUtlSet r;
    a.NotInto(r);
    return r;
}

TpUtlSet TpUtlSet::MakeXor(const TpUtlSet& a, const TpUtlSet& b)
{
    TpUtlSet r;
    a.XorInto(b, r);
    return r;
}

TpUtlSet TpUtlSet::MakeOr(const TpUtlSet& a, const TpUtlSet& b)
{
    TpUtlSet r;
    a.OrInto(b, r);
    return r;
}

TpUtlSet TpUtlSet::MakeAnd(const TpUtlSet& a, const TpUtlSet& b)
{
    TpUtlSet r;
    a.AndInto(b, r);
    return r;
}

// reach-kept: the bitset's shift in value form; the engine shifts in place
TpUtlSet TpUtlSet::MakeShiftLeft(const TpUtlSet& a, uint32_t s)
{
    TpUtlSet r;
    a.ShiftLeftInto(r, s);
    return r;
}

void TpUtlSet::Print(int level) const
{
    if (!TpLog::IsEnabled(level))
        return;
    for (uint32_t n = 0; n < 32u * m_count; n++) {
        if ((m_words[n / 32] >> (n % 32)) & 1u)
            TpLog::Printf(level, "%02d ", static_cast<int>(n));
    }
}

// reach-kept: debugging hook: a set's members as text for a log line
char* TpUtlSet::ToText(char* buffer, uint32_t room, char separator) const
{
    if (buffer == nullptr || room == 0)
        return buffer;
    uint32_t position = 0;
    bool first = true;
    for (uint32_t n = 0; n < 32u * m_count; n++) {
        if (((m_words[n / 32] >> (n % 32)) & 1u) == 0)
            continue;
        char digits[12];
        int length = TpUtlStrFormat(digits, sizeof digits, "%u", static_cast<unsigned>(n));
        uint32_t need = (first ? 0u : 1u) + static_cast<uint32_t>(length) + 1u;
        if (position + need > room)
            break;
        if (!first)
            buffer[position++] = separator;
        memcpy(buffer + position, digits, static_cast<size_t>(length));
        position += static_cast<uint32_t>(length);
        first = false;
    }
    buffer[position] = 0;
    return buffer;
}

void TpUtlSetIter::Init(const TpUtlSet& set)
{
    uint8_t count = set.WordCount();
    if (count > kMaxWords) {
        TP_ASSERT(count <= kMaxWords);
        count = kMaxWords;
    }
    m_count = count;
    for (uint8_t i = 0; i < kMaxWords; i++)
        m_words[i] = i < count ? set.Words()[i] : 0u;
    First();
}

void TpUtlSetIter::SeekFrom(int32_t bit)
{
    int32_t end = 32 * m_count;
    for (int32_t n = bit < 0 ? 0 : bit; n < end; n++) {
        if ((m_words[n / 32] >> (n % 32)) & 1u) {
            m_index = static_cast<int16_t>(n);
            return;
        }
    }
    m_index = static_cast<int16_t>(end);
}

void TpUtlSetIter::First() { SeekFrom(0); }

void TpUtlSetIter::Next()
{
    if (!AtEnd())
        SeekFrom(m_index + 1);
}
