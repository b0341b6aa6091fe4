// A typeface: one face of the default family (DejaVu Sans) in one of four styles.
#pragma once

#include "SkTypes.h"

class SkTypeface : public SkRefCnt {
public:
    enum Style { kNormal = 0, kBold = 1, kItalic = 2, kBoldItalic = 3 };

    // A new typeface of the family in the style (bits 1 bold, 2 italic), one reference for the
    // caller. The family name is not consulted: every name gives the default family. Null when
    // the face cannot be loaded.
    static SkTypeface* CreateFromName(const char familyName[], Style style);

    Style style() const { return fStyle; }
    // The path of the face file.
    const char* path() const;
    // The face (an FT_Face), for the paint and the canvas.
    void* face() const { return fFace; }

    ~SkTypeface() override;

private:
    SkTypeface(Style style, void* face) : fStyle(style), fFace(face) { }
    Style fStyle;
    void* fFace;
};
