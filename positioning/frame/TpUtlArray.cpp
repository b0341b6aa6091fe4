// Keyed pool array: key table to slot numbers, and a slot stack whose lower part holds free
// slots and whose upper part holds the key offsets in use (the iteration order).
#include "TpUtlArray.h"

#include <cstring>

#include "TpLog.h"

void TpUtlArray::Init(void* pool, uint32_t elementSize, uint32_t firstKey, uint8_t* keyTable,
    uint32_t keyCount, uint8_t* slotStack, uint32_t slotCount)
{
    m_pool = static_cast<uint8_t*>(pool);
    m_keys = keyTable;
    m_stack = slotStack;
    m_elementSize = elementSize;
    bool fits = firstKey <= 255 && keyCount <= 255 && slotCount <= 255
        && (keyCount == 0 || keyTable != nullptr)
        && (slotCount == 0 || (slotStack != nullptr && pool != nullptr));
    if (!fits) {
        TP_ASSERT(fits);
        // Rejected: an array with no keys and no slots.
        m_firstKey = 0;
        m_keyCount = 0;
        m_slotCount = 0;
    } else {
        m_firstKey = static_cast<uint8_t>(firstKey);
        m_keyCount = static_cast<uint8_t>(keyCount);
        m_slotCount = static_cast<uint8_t>(slotCount);
    }
    Clear();
}

void TpUtlArray::Clear()
{
    for (uint8_t k = 0; k < m_keyCount; k++)
        m_keys[k] = kNoSlot;
    for (uint8_t s = 0; s < m_slotCount; s++)
        m_stack[s] = s;
    m_top = static_cast<uint8_t>(m_slotCount - 1); // 255 when there is no slot
}

bool TpUtlArray::CheckKey(int key) const
{
    if (key < m_firstKey || key >= m_firstKey + m_keyCount) {
        TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
        return false;
    }
    return true;
}

void* TpUtlArray::Get(int key) const
{
    if (!CheckKey(key))
        return nullptr;
    uint8_t slot = m_keys[key - m_firstKey];
    return slot == kNoSlot ? nullptr : m_pool + static_cast<size_t>(slot) * m_elementSize;
}

void* TpUtlArray::Add(int key)
{
    if (!CheckKey(key))
        return nullptr;
    uint8_t offset = static_cast<uint8_t>(key - m_firstKey);
    uint8_t slot = m_keys[offset];
    if (slot != kNoSlot)
        return m_pool + static_cast<size_t>(slot) * m_elementSize;
    if (m_top == kNoSlot)
        return nullptr;
    slot = m_stack[m_top];
    m_stack[m_top] = offset;
    m_top = static_cast<uint8_t>(m_top - 1);
    m_keys[offset] = slot;
    uint8_t* element = m_pool + static_cast<size_t>(slot) * m_elementSize;
    memset(element, 0, m_elementSize);
    return element;
}

void TpUtlArray::Remove(int key)
{
    if (!CheckKey(key))
        return;
    uint8_t offset = static_cast<uint8_t>(key - m_firstKey);
    uint8_t slot = m_keys[offset];
    if (slot == kNoSlot)
        return;
    uint8_t newTop = static_cast<uint8_t>(m_top + 1);
    uint8_t moved = m_stack[newTop];
    for (uint8_t j = newTop; j < m_slotCount; j++) {
        if (m_stack[j] == offset) {
            m_stack[j] = moved;
            break;
        }
    }
    m_stack[newTop] = slot;
    m_keys[offset] = kNoSlot;
    m_top = newTop;
}

void TpUtlArrayIter::Init(const TpUtlArray* array)
{
    m_array = array;
    m_position = array ? static_cast<uint8_t>(array->m_top + 1) : 0;
}

bool TpUtlArrayIter::HasNext() const
{
    return m_array != nullptr && m_position < m_array->m_slotCount;
}

int TpUtlArrayIter::Next()
{
    if (!HasNext())
        return -1;
    return m_array->m_firstKey + m_array->m_stack[m_position++];
}
