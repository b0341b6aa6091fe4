// Small steps shared by the item walks of the Sync answers (mail, calendar, tasks): name look-up
// in a table, taking an element's text or number when it is not empty, noting an element in an
// item's change mask, and the elements that end an item.
#pragma once

#include <stdint.h>
#include <string.h>

#include "eas_platform.h"
#include "eas_sync.h"

namespace eas_walk {

// Index of name in the table, -1 when absent (or no name).
inline int32_t Find(const char* const* names, int32_t count, const char* name)
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < count; ++i)
        if (strcmp(names[i], name) == 0)
            return i;
    return -1;
}

inline bool Empty(const EASElemInfo& e) { return !e.pcValue || !e.pcValue[0]; }

// A text of the element list, taken over or borrowed; kept only when not empty.
inline void PutText(EASElemInfo& e, char** slot, bool take)
{
    if (Empty(e))
        return;
    if (take) {
        EAS_freemem(slot);
        *slot = e.pcValue;
        e.pcValue = nullptr;
    } else {
        *slot = e.pcValue;
    }
}

inline void PutInt(const EASElemInfo& e, int32_t* slot)
{
    if (!Empty(e))
        *slot = EAS_atoi(e.pcValue);
}

// Notes an element index in the change mask's list, up to max entries.
inline void Append(uint16_t* mask, int countSlot, int listSlot, int max, int32_t idx)
{
    if (mask && mask[countSlot] < max)
        mask[listSlot + mask[countSlot]++] = static_cast<uint16_t>(idx);
}

// Elements that end an item's walk.
inline bool EndsItem(const char* name)
{
    static const char* const kEnds[] = {"Add", "Delete", "SoftDelete", "Change", "Fetch"};
    return Find(kEnds, 5, name) >= 0;
}

} // namespace eas_walk
