// Reads bit fields, most significant bit first, from an array of 32-bit words: either bytes that
// form big-endian words (navigation and assistance messages as received) or words in memory
// order.
#pragma once

#include <cstdint>

class TpPeBitReader {
public:
    enum : uint32_t {
        kBigEndianBytes = 0,
        kNativeWords = 1,
        kLittleEndianBytes = 2, // bytes that form little-endian words (file layouts)
    };

    // Starts at data with nothing cached; mode kBigEndianBytes or kNativeWords.
    void Init(const void* data, uint32_t mode);
    // The same over exactly size bytes: bytes past them read as 0 and never touch memory, and
    // a word loaded wholly past them marks the reader as overrun.
    void Init(const void* data, uint32_t mode, uint32_t size);
    // True once a read went past the bytes given to the bounded Init.
    [[nodiscard]] bool Overrun() const { return overrun_; }
    // The next n (0..32) bits as an unsigned value: the bits left in the cached word come first,
    // then the next word is loaded. More than 32 is an assertion and reads nothing.
    uint32_t Read(uint32_t n);
    // The same, sign-extended from bit n - 1.
    int32_t ReadSigned(uint32_t n);
    // Drops a partly used cached word (a fully unread one is kept), so that the next read starts
    // at a word boundary.
    void Align();
    // Moves n bits forward; the reader must be at a word boundary.
    void Skip(uint32_t n);

private:
    uint32_t Load();

    uint32_t mode_ = kBigEndianBytes;
    const uint8_t* ptr_ = nullptr;
    uint32_t word_ = 0;
    uint32_t left_ = 0; // bits left in word_, 0 = none cached
    bool bounded_ = false;
    uint32_t avail_ = 0; // bytes not yet loaded of a bounded input
    bool overrun_ = false;
};
