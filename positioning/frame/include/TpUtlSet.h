// The engine's set of small integer keys (satellites, channels, signal slots, feature bits):
// a view on 32-bit words, normally its own three inline words (96 bits), or caller storage.
// TpUtlSetIter walks the set bits of a snapshot. Nothing is allocated.
#pragma once

#include <cstdint>

class TpUtlSet {
public:
    static constexpr uint8_t kSmallWords = 3;

    // Own three inline words, all clear.
    TpUtlSet() { InitSmall(); }
    // A copy of an inline set owns its own copy of the words; a copy of a set on caller
    // storage is a second view on that storage.
    TpUtlSet(const TpUtlSet& other);
    // Copies the words (same word count required).
    TpUtlSet& operator=(const TpUtlSet& other)
    {
        Assign(other);
        return *this;
    }

    void InitSmall();
    void InitSmallWord(uint32_t value);
    void InitOneWord(uint32_t value);
    void InitSmallFrom(const TpUtlSet& other);
    void InitOn(uint32_t* words, uint8_t count);
    void InitOnWord(uint32_t* words, uint8_t count, uint32_t value);
    void InitOnFrom(uint32_t* words, uint8_t count, const TpUtlSet& other);

    [[nodiscard]] bool IsSet(uint32_t n) const;
    [[nodiscard]] bool IsClear(uint32_t n) const { return !IsSet(n); }
    void Set(uint32_t n);
    void Reset(uint32_t n);
    uint32_t GetWord(uint32_t i) const;
    void SetWord(uint32_t i, uint32_t value);
    uint8_t GetLowByte() const { return static_cast<uint8_t>(m_words[0] & 0xFFu); }
    uint32_t SizeBytes() const { return 4u * m_count; }
    uint8_t WordCount() const { return m_count; }
    [[nodiscard]] bool IsEmpty() const;
    [[nodiscard]] bool Any() const { return !IsEmpty(); }
    [[nodiscard]] bool IsFull() const;
    uint8_t Count() const;
    [[nodiscard]] bool Equals(const TpUtlSet& other) const;
    [[nodiscard]] bool Contains(const TpUtlSet& other) const;
    [[nodiscard]] bool Intersects(const TpUtlSet& other) const;
    [[nodiscard]] bool IsDisjoint(const TpUtlSet& other) const { return !Intersects(other); }

    void ClearAll();
    void SetAll();
    void Assign(const TpUtlSet& other);
    void Or(const TpUtlSet& other);
    void Merge(const TpUtlSet& other) { Or(other); }
    void And(const TpUtlSet& other);
    void NotInto(TpUtlSet& target) const;
    void XorInto(const TpUtlSet& other, TpUtlSet& target) const;
    void OrInto(const TpUtlSet& other, TpUtlSet& target) const;
    void AndInto(const TpUtlSet& other, TpUtlSet& target) const;
    // target = this shifted towards higher bit numbers by s (0..31).
    void ShiftLeftInto(TpUtlSet& target, uint32_t s) const;

    static TpUtlSet MakeNot(const TpUtlSet& a);
    static TpUtlSet MakeXor(const TpUtlSet& a, const TpUtlSet& b);
    static TpUtlSet MakeOr(const TpUtlSet& a, const TpUtlSet& b);
    static TpUtlSet MakeAnd(const TpUtlSet& a, const TpUtlSet& b);
    static TpUtlSet MakeShiftLeft(const TpUtlSet& a, uint32_t s);

    // Every set bit as "%02d " through the engine log (when the level is enabled).
    void Print(int level) const;
    // Set bit numbers in decimal, separated; room counts the terminator, which is always written.
    char* ToText(char* buffer, uint32_t room, char separator) const;

    const uint32_t* Words() const { return m_words; }

private:
    [[nodiscard]] bool CheckIndex(uint32_t n) const;
    bool CheckCount(const TpUtlSet& other) const;

    uint32_t* m_words;
    uint8_t m_count;
    uint32_t m_inline[kSmallWords];
};

class TpUtlSetIter {
public:
    static constexpr uint8_t kMaxWords = 4;

    TpUtlSetIter() = default;
    explicit TpUtlSetIter(const TpUtlSet& set) { Init(set); }
    // Snapshot of the set (at most four words), then First.
    void Init(const TpUtlSet& set);
    void First();
    void Next();
    [[nodiscard]] bool AtEnd() const { return m_index >= 32 * m_count; }
    // The current set bit.
    int16_t Index() const { return m_index; }

private:
    void SeekFrom(int32_t bit);

    uint32_t m_words[kMaxWords] = {0, 0, 0, 0};
    uint8_t m_count = 0;
    int16_t m_index = 0;
};
