// Table from small integer keys (satellite or channel numbers) to elements of a fixed pool.
// A slot stack keeps free slots below its top and the used keys above it, so adding, finding
// and iterating cost no allocation and no search; removal scans only the used part.
#pragma once

#include <cstdint>

class TpUtlArray {
public:
    static constexpr uint8_t kNoSlot = 255;

    TpUtlArray() = default;
    // Layout values must fit 8 bits (assertion failure otherwise); then Clear.
    void Init(void* pool, uint32_t elementSize, uint32_t firstKey, uint8_t* keyTable,
        uint32_t keyCount, uint8_t* slotStack, uint32_t slotCount);
    void Clear();
    void* Get(int key) const;
    // The key's element; a new one is zero-filled; null when no slot is free.
    void* Add(int key);
    void Remove(int key);
    // Assertion failure unless firstKey <= key < firstKey + keyCount.
    bool CheckKey(int key) const;

    uint8_t Top() const { return m_top; }
    uint8_t SlotCount() const { return m_slotCount; }

private:
    friend class TpUtlArrayIter;
    uint8_t* m_pool = nullptr;
    uint8_t* m_keys = nullptr;
    uint8_t* m_stack = nullptr;
    uint32_t m_elementSize = 0;
    uint8_t m_firstKey = 0;
    uint8_t m_keyCount = 0;
    uint8_t m_slotCount = 0;
    uint8_t m_top = kNoSlot;
};

class TpUtlArrayIter {
public:
    void Init(const TpUtlArray* array);
    bool HasNext() const;
    int Next();

private:
    const TpUtlArray* m_array = nullptr;
    uint8_t m_position = 0;
};
