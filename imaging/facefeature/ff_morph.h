// Grey-level erosion and dilation of 8-bit images by structuring elements (rectangle, cross,
// ellipse or a caller's mask), exported by the library; borders are replicated.
#pragma once

#include "fd_base.h"
#include "quavix_types.h"

// The detector lives in its own namespace beside the detector base it builds on.
namespace facefeature {
using namespace fdcore;

enum : MLong { AF_SHAPE_RECT = 0, AF_SHAPE_CROSS = 1, AF_SHAPE_ELLIPSE = 2, AF_SHAPE_CUSTOM = 100 };

struct afStructuringElement {
    MLong columns;
    MLong rows;
    MLong anchorX;
    MLong anchorY;
    MLong* values; // columns x rows cells, row by row: -1 in the element, 0 outside
    MLong shape;
};

// None for rows or columns below 1, an anchor outside the element, an unknown shape or no
// memory. Values (custom shape) may be none: every cell is then part of the element.
QUAVIX_API afStructuringElement* afCreateStructuringElementEx(MHandle arena, MLong columns,
    MLong rows, MLong anchorX, MLong anchorY, MLong shape, const MLong* values);
QUAVIX_API void afReleaseStructuringElement(afStructuringElement** element, MHandle arena);
// Source and destination: 8-bit images of the same size and channels (they may be the same).
// A none element is the 3 x 3 rectangle anchored at (1, 1); iterations <= 0 write nothing.
QUAVIX_API void afErode(MHandle arena, const afImage* source, afImage* destination,
    const afStructuringElement* element, MLong iterations);
QUAVIX_API void afDilate(MHandle arena, const afImage* source, afImage* destination,
    const afStructuringElement* element, MLong iterations);

} // namespace facefeature
