// How text is drawn: typeface, size, flags, hinting and colour; measures text and gives the
// font metrics. Text is UTF-8.
#pragma once

#include <cstddef>

#include "SkTypes.h"

class SkTypeface;

class SkPaint {
public:
    enum Flags : uint32_t { kAntiAlias_Flag = 0x01, kDevKernText_Flag = 0x100 };
    enum Hinting { kNo_Hinting = 0, kSlight_Hinting = 1, kNormal_Hinting = 2, kFull_Hinting = 3 };

    // Font metrics in pixels at the paint's size: y grows downwards, so top and ascent are
    // negative.
    struct FontMetrics {
        SkScalar fTop;          // highest extent of any glyph above the baseline
        SkScalar fAscent;       // recommended distance above the baseline
        SkScalar fDescent;      // recommended distance below the baseline
        SkScalar fBottom;       // lowest extent of any glyph below the baseline
        SkScalar fLeading;      // gap between lines
        SkScalar fAvgCharWidth; // average glyph width
        SkScalar fXMin;         // leftmost glyph extent
        SkScalar fXMax;         // rightmost glyph extent
        SkScalar fXHeight;      // height of lower-case x
    };

    SkPaint() = default;
    SkPaint(const SkPaint& other);
    SkPaint& operator=(const SkPaint& other);
    ~SkPaint();

    SkTypeface* getTypeface() const { return fTypeface; }
    // Takes a reference on the new typeface and drops the one on the old; returns the new.
    SkTypeface* setTypeface(SkTypeface* typeface);
    SkScalar getTextSize() const { return fTextSize; }
    void setTextSize(SkScalar size) { fTextSize = size > 0 ? size : 0; }
    uint32_t getFlags() const { return fFlags; }
    void setFlags(uint32_t flags) { fFlags = flags; }
    Hinting getHinting() const { return fHinting; }
    void setHinting(Hinting hinting) { fHinting = hinting; }
    SkColor getColor() const { return fColor; }
    void setColor(SkColor color) { fColor = color; }
    void setARGB(unsigned a, unsigned r, unsigned g, unsigned b)
    {
        fColor = SkColorSetARGB(a, r, g, b);
    }

    // The advance of the text: the glyph advances summed (with the face's kerning when the
    // device kerning flag is set). Bounds, when asked, get the advance box from the ascent to
    // the descent. A scale of 0 means 1. Bytes that are not UTF-8 count as U+FFFD.
    SkScalar measureText(
        const void* text, size_t byteLength, SkRect* bounds = nullptr, SkScalar scale = 0) const;
    // Fills the metrics (when given) and returns the line spacing (descent - ascent + leading).
    // Without a typeface every value is 0.
    SkScalar getFontMetrics(FontMetrics* metrics, SkScalar scale = 0) const;

private:
    SkTypeface* fTypeface = nullptr;
    SkScalar fTextSize = 12;
    uint32_t fFlags = 0;
    Hinting fHinting = kNormal_Hinting;
    SkColor fColor = 0xFF000000;
};
