// Eye pairing and the search for missing partners: eyes of one face are paired (conflicts
// resolved by texture, skin between the eyes, luma beyond them and redness balance), the
// partner of a single eye is looked for where it should be by matching the eye's surroundings,
// refined on its redness and confirmed by the eye classifier, and single eyes inside a paired
// face but well off its eye line (nostrils, lips) are dropped.
#pragma once

#include <cstdint>

#include "quavix_types.h"
#include "rer_classifier.h"
#include "rer_label.h"

// Progress callback of the engine: progress 0 to 100 and the caller's value; 0 goes on.
typedef MLong (*RerCallback)(MLong progress, MLong user);

extern "C" {
// Number of partner eyes appended after the given entries; *dropped gets the eyes set to
// state 2. The list must have room for 50 entries.
ZJX_EXPORT MLong EyeMate_Match(void* pool, const EyeCascade* cascade, RerCallback callback,
    MLong user, const OFFSCREEN* picture, MLong formatId, TRedEyeRegion* list, MLong count,
    MLong* dropped);
}

namespace rer {

// The eye rectangle of an eye at (x, y) of radius r: 3r on each side, left and top even, right
// and bottom odd, clipped to the picture. False when empty.
bool EyeRect(
    int x, int y, int r, int width, int height, int* left, int* top, int* right, int* bottom);

// Pairs the eyes with state 1 of the list; pair words set. False when the pairing fails.
bool PairEyes(void* pool, const OFFSCREEN* picture, TRedEyeRegion* list, int count);

} // namespace rer
