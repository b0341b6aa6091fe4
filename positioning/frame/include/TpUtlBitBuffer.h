// Circular bit stream over caller storage, used for navigation-message bits and packed
// records. Fields are stored most significant bit first; physical bit j is bit (31 - j % 32)
// of little-endian 32-bit word j / 32. A field running past the end continues at word 0.
#pragma once

#include <cstdint>

class TpUtlBitBuffer {
public:
    TpUtlBitBuffer() = default;

    // storage = bytes, capacity = 8 * byteCount (above 65535 bits is refused), then Reset.
    void Attach(void* bytes, uint32_t byteCount);
    void Reset();
    void Flip();
    void Rewind();
    void Compact();
    void Seek(uint32_t position);
    void SetLimit(uint32_t limit);
    // Mark the current position (a later Seek below it invalidates the mark).
    void SetMark();

    void Write(uint32_t value, uint32_t n);
    void WriteSigned(int32_t value, uint32_t n);
    uint32_t Read(uint32_t n);
    [[nodiscard]] int32_t ReadSigned(uint32_t n);
    [[nodiscard]] int32_t ReadSignMagnitude(uint32_t n);

    void Assign(const TpUtlBitBuffer& other);
    // For each field i: destination (this) at dstStarts[i], source at srcStarts[i], lengths[i].
    void CopyFields(TpUtlBitBuffer& source, const uint16_t* dstStarts, const uint16_t* srcStarts,
        const uint16_t* lengths, uint32_t count);
    [[nodiscard]] bool FieldsEqual(TpUtlBitBuffer& other, const uint16_t* starts,
        const uint16_t* otherStarts, const uint16_t* lengths, uint32_t count);
    uint32_t FieldsDiffMask(TpUtlBitBuffer& other, const uint16_t* starts,
        const uint16_t* otherStarts, const uint16_t* lengths, uint32_t count);
    // Logs the range 0..position (fromStart) or position..limit as hex words.
    void Dump(int level, const char* title, uint32_t alignmentBit, bool fromStart,
        uint32_t wordsPerLine, const char* separator, const char* linePrefix);

    uint16_t Capacity() const { return m_capacity; }
    uint16_t Limit() const { return m_limit; }
    uint16_t Position() const { return m_position; }
    uint16_t Origin() const { return m_origin; }
    uint16_t Mark() const { return m_mark; }
    [[nodiscard]] bool MarkValid() const { return m_markValid != 0; }
    uint32_t Remaining() const { return static_cast<uint32_t>(m_limit) - m_position; }

private:
    [[nodiscard]] bool CheckRange(uint32_t n);
    uint32_t PhysicalBit(uint32_t logical) const;
    uint32_t GetBit(uint32_t physical) const;
    void PutBit(uint32_t physical, uint32_t bit);

    uint8_t* m_words = nullptr;
    uint16_t m_capacity = 0;
    uint16_t m_limit = 0;
    uint16_t m_position = 0;
    uint16_t m_mark = 0;
    uint8_t m_markValid = 0;
    uint16_t m_origin = 0;
};

// A field of width (0..32) bits of a run of 32-bit words read most significant bit first (bit 0
// is the top bit of words[0]), as navigation strings and packed records hold them; and the same
// field written.
uint32_t TpUtlGetBitsMsb(const uint32_t* words, int first, int width);
void TpUtlPutBitsMsb(uint32_t* words, int first, int width, uint32_t value);
