// CRC-8 of the chip link (polynomial x^8 + x^6 + x^3 + x^2 + 1, most significant bit first,
// initial value 0, no final XOR). It guards every chip link frame, the patch images and the
// chip NVRAM block.
#pragma once

#include <cstdint>

class TpMeCrc8 {
public:
    TpMeCrc8() = default;
    void Reset() { m_crc = 0; }
    void Update(uint8_t byte) { m_crc = kTable[m_crc ^ byte]; }
    // Feeds n bytes; returns the state.
    uint8_t UpdateBytes(const uint8_t* bytes, uint32_t n);
    // Feeds n 32-bit words, each least significant byte first; returns the state.
    uint8_t UpdateWords(const uint32_t* words, uint32_t n);
    uint8_t Get() const { return m_crc; }

    // CRC of a byte run from state 0.
    static uint8_t Of(const uint8_t* bytes, uint32_t n);

private:
    static const uint8_t kTable[256];
    uint8_t m_crc = 0;
};
