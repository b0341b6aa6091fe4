// Patch base: the hook lookup every patchable engine point makes. The hook table is empty in
// this system, so a hit can only come from a table installed on purpose, and is refused.
#include "TpUtlPatchBase.h"

#include "TpLog.h"

namespace {
const TpUtlHookEntry* g_hooks = nullptr;
uint32_t g_hookCount = 0;
} // namespace

void TpUtlPatchBase::CheckHook(uint32_t hookId)
{
    uint32_t low = 0, high = g_hookCount;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (g_hooks[mid].id == hookId) {
            // A patched hook is not supported.
            TP_ASSERT(g_hooks[mid].id != hookId);
            return;
        }
        if (g_hooks[mid].id < hookId)
            low = mid + 1;
        else
            high = mid;
    }
}
