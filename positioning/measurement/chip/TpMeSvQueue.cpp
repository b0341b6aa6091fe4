// Satellite queues of the acquisition.
#include "TpMeSvQueue.h"

#include <cstring>

#include "TpLog.h"

// Keeps satellite ids in order in an array, with a set beside it that answers membership without a
// search. The two must change together, as each id is queued at most once. Popping takes the front
// id, or returns -1 when empty; pushes and removals that can't apply are ignored without a report.
int16_t TpMeSvQueue::PopFront()
{
    if (m_length == 0)
        return -1;
    const uint8_t id = m_ids[0];
    memmove(m_ids, m_ids + 1, static_cast<size_t>(m_length - 1));
    --m_length;
    m_members.Reset(id);
    return id;
}

void TpMeSvQueue::PushBack(uint8_t id)
{
    if (m_length >= kMax || id >= 96 || m_members.IsSet(id))
        return;
    m_ids[m_length++] = id;
    m_members.Set(id);
}

// Goes through the set version, so an id already queued keeps its place.
void TpMeSvQueue::PushFront(uint8_t id)
{
    if (id >= 96)
        return;
    TpUtlSet one;
    one.Set(id);
    PushFrontSet(one);
}

void TpMeSvQueue::Reduce(TpUtlSet& set) const
{
    TpUtlSet notQueued = TpUtlSet::MakeNot(m_members);
    set.And(notQueued);
}

// Inserts the whole set or nothing, and strips queued ids from the caller's set. Pushing {3, 5, 7}
// onto 5, 9 gives 3, 7, 5, 9.
void TpMeSvQueue::PushFrontSet(TpUtlSet& set)
{
    Reduce(set);
    int16_t n = 0;
    for (uint32_t id = 1; id <= static_cast<uint32_t>(kMax); ++id)
        if (set.IsSet(id))
            ++n;
    if (n == 0 || n + m_length > kMax)
        return;
    memmove(m_ids + n, m_ids, static_cast<size_t>(m_length));
    int16_t at = 0;
    for (uint32_t id = 1; id <= static_cast<uint32_t>(kMax); ++id)
        if (set.IsSet(id)) {
            m_ids[at++] = static_cast<uint8_t>(id);
            m_members.Set(id);
        }
    m_length = static_cast<int16_t>(m_length + n);
}

void TpMeSvQueue::PushBackSet(TpUtlSet& set)
{
    Reduce(set);
    // Unlike the front version, this one adds ids in ascending order until the queue is full.
    for (uint32_t id = 1; id <= static_cast<uint32_t>(kMax) && m_length < kMax; ++id)
        if (set.IsSet(id)) {
            m_ids[m_length++] = static_cast<uint8_t>(id);
            m_members.Set(id);
        }
}

void TpMeSvQueue::Remove(uint8_t id)
{
    if (m_length == 0 || id >= 96 || !m_members.IsSet(id))
        return;
    m_members.Reset(id);
    --m_length;
    for (int16_t i = 0; i < m_length; ++i)
        if (m_ids[i] == id) {
            // The length is already reduced, so m_length - i is the number of entries behind the
            // removed one.
            memmove(m_ids + i, m_ids + i + 1, static_cast<size_t>(m_length - i));
            return;
        }
}

void TpMeSvQueue::RemoveSet(TpUtlSet& set)
{
    // Narrows the caller's set to the ids that were queued.
    set.And(m_members);
    for (uint32_t id = 1; id < 96; ++id)
        if (set.IsSet(id))
            Remove(static_cast<uint8_t>(id));
}

void TpMeSvQueue::Assign(const TpMeSvQueue& other)
{
    m_length = other.m_length;
    m_members.Assign(other.m_members);
    memcpy(m_ids, other.m_ids, sizeof m_ids);
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeSvQueue::Print(uint8_t level) const
{
    if (!TpLog::IsEnabled(level))
        return;
    for (int16_t i = 0; i < m_length; ++i)
        TpLog::Printf(level, "%02d ", m_ids[i]);
}
