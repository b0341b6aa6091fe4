// The arguments of a native method, read first to last: one past the count the caller gave
// reads as undefined (NaN as a number, no string), and nothing beyond it is popped.
#pragma once

#include "HNScript.h"

struct HNArgs {
    HNActionStackFrame* frame;
    int32_t count;

    YLFixed2 number()
    {
        if (count <= 0)
            return YLFixed2_fromBits(kYLFixed2NaN);
        --count;
        YLFixed2 n;
        HNActionStackFrame_popNumber(frame, &n);
        return n;
    }
    // The next argument's value word, owned by the caller.
    HNValue value()
    {
        if (count <= 0)
            return kHNValueUndefined;
        --count;
        return HNActionStackFrame_popValue(frame);
    }
    // The next argument as a string (a new reference), or null.
    YLString* string()
    {
        if (count <= 0)
            return nullptr;
        --count;
        return HNActionStackFrame_popString(frame);
    }
};
