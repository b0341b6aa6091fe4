// Member names compared by the machine's name rules (case-insensitive before version 7). Apart
// from the pools' bookkeeping: the fuzzing tree traces these comparisons, which tell the search
// what names the scripts' objects answer to, and not the bookkeeping's.
#include <cstdint>
#include <cstring>

#include "YLVirtualMachine2.h"

bool HNVariable_nameEquals(const YLVirtualMachine2* vm, const YLString* name, const char* text)
{
    return HNVariable_textEquals(vm, YLString_text(name), text);
}

bool HNVariable_textEquals(const YLVirtualMachine2* vm, const char* a, const char* text)
{
    if (vm != nullptr && vm->row.caseSensitive)
        return std::strcmp(a, text) == 0;
    for (;; ++a, ++text) {
        auto x = static_cast<uint8_t>(*a);
        auto y = static_cast<uint8_t>(*text);
        if (x >= 'a' && x <= 'z')
            x = static_cast<uint8_t>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<uint8_t>(y - 32);
        if (x != y)
            return false;
        if (x == 0)
            return true;
    }
}
