// Root class of nearly every engine class: it fixes the first three virtual slots (destructors
// and CheckHook) and looks patch hooks up in a process-wide sorted hook table, which is empty
// in this system; a hit is reported as unsupported.
#pragma once

#include <cstdint>

// One hook table entry: four 32-bit words, the first being the hook id.
struct TpUtlHookEntry {
    uint32_t id;
    uint32_t words[3];
};

class TpUtlPatchBase {
public:
    TpUtlPatchBase() = default;
    virtual ~TpUtlPatchBase() { }
    // Binary search of the hook table for the id; a hit is an assertion failure.
    virtual void CheckHook(uint32_t hookId);
};
