// Draws into a bitmap device: text of a paint, inside the clip. The canvas keeps a copy of
// the bitmap (not its pixels); the clip never reaches outside the device.
#pragma once

#include <cstddef>

#include "SkBitmap.h"
#include "SkRegion.h"
#include "SkTypes.h"

class SkPaint;

class SkCanvas {
public:
    SkCanvas() = default;
    SkCanvas(const SkCanvas&) = delete;
    SkCanvas& operator=(const SkCanvas&) = delete;

    // Draws into the bitmap from now on; the clip becomes the whole bitmap.
    void setBitmapDevice(const SkBitmap& bitmap);
    const SkBitmap& getDevice() const { return fDevice; }

    // Intersects the clip with the region or replaces it; the result is cut to the device.
    // False when the clip is then empty.
    bool clipRegion(const SkRegion& region, SkRegion::Op op = SkRegion::kIntersect_Op);
    const SkIRect& getClipBounds() const { return fClip; }

    // Draws the UTF-8 text with its baseline's start at (x, y) in the paint's colour.
    void drawText(
        const void* text, size_t byteLength, SkScalar x, SkScalar y, const SkPaint& paint);

private:
    SkBitmap fDevice;
    SkIRect fClip{0, 0, 0, 0};
};
