// The beautifier's 8-bit masks at reduced resolution: the mask and rectangle records, the mask
// operations (fill, copy, union, difference, erosion and dilation, ranges, sizes, centres,
// views as gray images), and the extraction and smoothing of connected components.
#pragma once

#include "fb_base.h"
#include "pixmora/face_beauty.h"

struct fb15Mask {
    MByte* data;
    MLong lineBytes;
    MLong width;
    MLong height;
    MLong left, top, right, bottom; // the region operations visit; right, bottom exclusive
};

void fb15ClearMaskFlag(fb15Mask* mask);
MLong fb15CatchEachConnectedMask(
    MHandle arena, fb15Mask* mask, fb15Mask* component, MLong* scanRow, MLong* valueSum);
// As fb15CatchEachConnectedMask for a component whose set cells all lie in *dirty (right and
// bottom exclusive): only that rectangle is cleared before the next component is written, and
// *dirty becomes the rectangle of the cells written.
MLong fb15CatchNextComponent(MHandle arena, fb15Mask* mask, fb15Mask* component, MLong* scanRow,
    MLong* valueSum, fb15Rect* dirty);
[[nodiscard]] MLong fb15SmoothMask(
    MHandle arena, const fb15Mask* source, fb15Mask* destination, MLong box);

[[nodiscard]] MLong fb15MaskCreate(MHandle arena, fb15Mask* mask, MLong width, MLong height);
void fb15MaskRelease(MHandle arena, fb15Mask* mask);
void fb15MaskSet(fb15Mask* mask, MLong value);
[[nodiscard]] MLong fb15MaskCpy(const fb15Mask* source, fb15Mask* destination);
void fb15MaskUnion(const fb15Mask* a, const fb15Mask* b, fb15Mask* out);
void fb15MaskSub(const fb15Mask* a, const fb15Mask* b, fb15Mask* out);
[[nodiscard]] MLong fb15MaskErode(
    MHandle arena, const fb15Mask* source, fb15Mask* destination, MLong size);
[[nodiscard]] MLong fb15MaskDilate(
    MHandle arena, const fb15Mask* source, fb15Mask* destination, MLong size);
void fb15MaskRange(fb15Mask* mask);
MDWord fb15MaskLineRange(const MByte* row, MLong length, MLong threshold);
typedef MLong (*fb15MaskPredicate)(MLong cell, MLong value);
MLong fb15MaskSize(const fb15Mask* mask, fb15MaskPredicate predicate, MLong value);
MDWord fb15MaskCenter(const fb15Mask* mask);
void fb15Mask2Img(const fb15Mask* mask, fb15Image* image);
void fb15Img2Mask(const fb15Image* image, fb15Mask* mask);
void fb15RectTrim(fb15Rect* rect, MLong left, MLong top, MLong right, MLong bottom);
void fb15RectUnion(fb15Rect* out, const fb15Rect* a, const fb15Rect* b);
void fb15RectIntersect(fb15Rect* out, const fb15Rect* a, const fb15Rect* b);
