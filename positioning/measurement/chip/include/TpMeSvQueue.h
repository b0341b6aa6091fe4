// Ordered queue of satellites waiting for a search: each satellite at most once, a membership
// set beside the array. The acquisition manager keeps the assisted and blind queues.
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

class TpMeSvQueue {
public:
    static constexpr int16_t kMax = 70;

    TpMeSvQueue() = default;

    int16_t Front() const { return m_length > 0 ? m_ids[0] : -1; }
    int16_t PopFront();
    void PushBack(uint8_t id);
    void PushFront(uint8_t id);
    // The set becomes its members not yet queued; all of them go to the front (ascending), or
    // none when they do not all fit.
    void PushFrontSet(TpUtlSet& set);
    // The set becomes its members not yet queued; they are appended (ascending) while room lasts.
    void PushBackSet(TpUtlSet& set);
    void Remove(uint8_t id);
    // The set becomes its intersection with the queue; those ids are removed.
    void RemoveSet(TpUtlSet& set);
    void Assign(const TpMeSvQueue& other);
    void Print(uint8_t level) const;

    int16_t Length() const { return m_length; }
    uint8_t At(int16_t i) const { return m_ids[i]; }
    [[nodiscard]] bool Contains(uint8_t id) const { return id < 96 && m_members.IsSet(id); }

private:
    void Reduce(TpUtlSet& set) const;

    uint8_t m_ids[kMax] = {};
    int16_t m_length = 0;
    TpUtlSet m_members;
};
