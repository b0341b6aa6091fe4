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

// Morphology state of one pass: the element's shape and cells for images up to a width.
struct afMorphState {
    MLong width, type, channels, columns, rows, anchorX, anchorY, shape;
    MLong* cells; // columns x rows, -1 in the element
    MByte* ring;  // rows x width x channels: the source rows a pass still reads
};

// type 1 (8-bit; float rows are not served), channels 1 to 4, shapes 0, 1 and 100 (100 needs
// cells); the state holds the element and a ring of its height in source rows of up to width
// pixels. *state is none on refusal or without memory.
QUAVIX_API void iafMorphologyInitAlloc(MHandle arena, MLong width, MLong type, MLong channels,
    MLong columns, MLong rows, MLong anchorX, MLong anchorY, MLong shape, const MLong* cells,
    afMorphState** state);
QUAVIX_API void iafMorphologyFree(afMorphState** state, MHandle arena);
// One pass over a one-channel 8-bit image of size[0] x size[1] pixels (the whole image at every
// strip position); source and destination may be the same rows. The rectangle passes serve
// shapes 0 and 1, the mask passes shape 100; each takes the element as its state holds it.
QUAVIX_API void iafErodeStrip_Rect_8u_C1R(const MByte* source, MLong sourceStep, MByte* destination,
    MLong destinationStep, const MLong* size, const afMorphState* state, MLong position);
QUAVIX_API void iafErodeStrip_8u_C1R(const MByte* source, MLong sourceStep, MByte* destination,
    MLong destinationStep, const MLong* size, const afMorphState* state, MLong position);
QUAVIX_API void iafDilateStrip_Rect_8u_C1R(const MByte* source, MLong sourceStep,
    MByte* destination, MLong destinationStep, const MLong* size, const afMorphState* state,
    MLong position);
QUAVIX_API void iafDilateStrip_8u_C1R(const MByte* source, MLong sourceStep, MByte* destination,
    MLong destinationStep, const MLong* size, const afMorphState* state, MLong position);

} // namespace facefeature
