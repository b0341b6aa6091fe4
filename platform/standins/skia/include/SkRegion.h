// A region: here always one rectangle (or empty).
#pragma once

#include "SkTypes.h"

class SkRegion {
public:
    enum Op { kIntersect_Op, kReplace_Op };

    // False (and empty) when the rectangle is empty.
    bool setRect(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        fBounds = SkIRect{left, top, right, bottom};
        if (fBounds.isEmpty())
            fBounds = SkIRect{0, 0, 0, 0};
        return !fBounds.isEmpty();
    }
    bool isEmpty() const { return fBounds.isEmpty(); }
    const SkIRect& getBounds() const { return fBounds; }

private:
    SkIRect fBounds{0, 0, 0, 0};
};
