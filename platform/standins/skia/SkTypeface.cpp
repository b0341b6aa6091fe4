// Typefaces over the DejaVu Sans faces, and the FreeType library they share.
#include "SkTypeface.h"

#include "SkGlyphRun.h"

namespace {

const char* const kFacePaths[4] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf",
};

} // namespace

namespace sk_internal {

std::mutex& faceLock()
{
    static std::mutex lock;
    return lock;
}

FT_Library library()
{
    // Made once and kept for the process: typefaces may outlive any owner that could end it.
    static FT_Library made = [] {
        FT_Library lib = nullptr;
        return FT_Init_FreeType(&lib) == 0 ? lib : nullptr;
    }();
    return made;
}

} // namespace sk_internal

SkTypeface* SkTypeface::CreateFromName(const char*, Style style)
{
    const Style s = static_cast<Style>(style & kBoldItalic);
    std::lock_guard<std::mutex> hold(sk_internal::faceLock());
    // One typeface of each style, made at its first use and kept for the process (the cache
    // holds a reference): a face opened anew for every font read its file and, at its first
    // glyph, worked out the hinter's tables over every character again. A face keeps nothing
    // of one text for the next: every use sizes it first, under the lock.
    static SkTypeface* made[4] = {};
    if (made[s] == nullptr) {
        FT_Library lib = sk_internal::library();
        FT_Face face = nullptr;
        if (lib == nullptr || FT_New_Face(lib, kFacePaths[s], 0, &face) != 0)
            return nullptr;
        made[s] = new SkTypeface(s, face);
    }
    made[s]->ref();
    return made[s];
}

// reach-kept: the stand-in keeps the library's interface
const char* SkTypeface::path() const { return kFacePaths[fStyle]; }

SkTypeface::~SkTypeface()
{
    std::lock_guard<std::mutex> hold(sk_internal::faceLock());
    FT_Done_Face(static_cast<FT_Face>(fFace));
}
