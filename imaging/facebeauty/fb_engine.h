// The face beautifier's engine record and the steps behind its interface: the mask scale and
// skin detection, the loop over the mask's connected components and the block variant.
#pragma once

#include "fb_mask.h"

struct fb15Engine {
    MHandle arena;
    MLong model;   // bits 4-7 mask kind, bits 0-3 clean variant, bits 8-11 chroma switch
    fb15Mask mask; // the skin mask, one cell for scale x scale pixels
    MLong scale;
    MLong imageWidth; // size given to the last skin detection
    MLong imageHeight;
    MLong beautified;
    MLong level; // clean level, 50 by default
};

// tooSmall reports a picture of at most 2048 cells at scale 1 (no mask is built).
[[nodiscard]] MLong fb15AutoDetectSkin(fb15Engine* engine, fb15Image* output, MLong width,
    MLong height, const fb15Image* image, const fb15Rect* rects, MLong count, bool* tooSmall);
[[nodiscard]] MLong fb15CleanByMask(
    fb15Engine* engine, const fb15Image* source, fb15Image* destination);
[[nodiscard]] MLong fb15CleanBlock(fb15Engine* engine, const fb15Image* maskImage, fb15Image* block,
    const fb15Point* blockPosition, fb15Image* target, const fb15Point* targetPosition);
