// Paint state, text measuring and font metrics.
#include "SkPaint.h"

#include <ft2build.h>
#include FT_TRUETYPE_TABLES_H

#include "SkGlyphRun.h"
#include "SkTypeface.h"

bool SkIRect::intersect(const SkIRect& r)
{
    // The overlap runs from the larger left and top to the smaller right and bottom: {0, 0, 10,
    // 10} with {5, 5, 20, 8} gives {5, 5, 10, 8}.
    SkIRect out{fLeft > r.fLeft ? fLeft : r.fLeft, fTop > r.fTop ? fTop : r.fTop,
        fRight < r.fRight ? fRight : r.fRight, fBottom < r.fBottom ? fBottom : r.fBottom};
    // Right and bottom edges are exclusive, so rectangles that merely touch count as not meeting.
    if (out.isEmpty()) {
        *this = SkIRect{0, 0, 0, 0};
        return false;
    }
    *this = out;
    return true;
}

namespace sk_internal {

uint32_t nextUtf8(const uint8_t*& at, const uint8_t* end)
{
    constexpr uint32_t kReplacement = 0xFFFD;
    // The caller must make sure at < end, as walkGlyphs does. Moving on first means each failure
    // below has consumed exactly the lead byte, and decoding resumes at the next.
    const uint8_t lead = *at++;
    if (lead < 0x80)
        return lead;
    int more = 0;
    // least is the smallest code point that needs the sequence's length; it exposes overlong forms
    // such as C0 80, which decodes to 0 but is below 0x80.
    uint32_t code = 0, least = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3, code = lead & 0x07, least = 0x10000;
    } else {
        return kReplacement;
    }
    if (end - at < more)
        return kReplacement;
    for (int i = 0; i < more; ++i)
        if ((at[i] & 0xC0) != 0x80)
            return kReplacement;
    // Each following byte adds six bits: E2 82 AC goes 2, 130, 8364, which is U+20AC.
    for (int i = 0; i < more; ++i)
        code = (code << 6) | (at[i] & 0x3F);
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return kReplacement;
    at += more;
    return code;
}

FT_Face sizedFace(const SkPaint& paint, SkScalar scale)
{
    const SkTypeface* typeface = paint.getTypeface();
    const SkScalar size = paint.getTextSize() * (scale != 0 ? scale : 1);
    // Written as !(size > 0) so that NaN is refused too; the upper limit keeps the fixed-point
    // size small.
    if (typeface == nullptr || !(size > 0) || size > 16384)
        return nullptr;
    auto face = static_cast<FT_Face>(typeface->face());
    // FreeType takes sizes in 64ths of a point, and at 72 dpi a point is a pixel: 12 becomes 768.
    // A tiny size such as 0.005 rounds to 0 and is refused.
    const auto size26 = static_cast<FT_F26Dot6>(size * 64.0f + 0.5f);
    if (size26 <= 0 || FT_Set_Char_Size(face, 0, size26, 72, 72) != 0)
        return nullptr;
    // The size is set on the face itself, which paints share, so it holds only until the next
    // call; hence the caller keeps the lock while using it.
    return face;
}

} // namespace sk_internal

SkPaint::SkPaint(const SkPaint& other)
    : fTypeface(other.fTypeface),
      fTextSize(other.fTextSize),
      fFlags(other.fFlags),
      fHinting(other.fHinting),
      fColor(other.fColor)
{
    // The copy needs a reference of its own, since each paint's destructor drops one.
    if (fTypeface != nullptr)
        fTypeface->ref();
}

// reach-kept: the stand-in keeps the library's interface
SkPaint& SkPaint::operator=(const SkPaint& other)
{
    if (this != &other) {
        // Going through setTypeface keeps the reference counts balanced; copying the pointer would
        // not.
        setTypeface(other.fTypeface);
        fTextSize = other.fTextSize;
        fFlags = other.fFlags;
        fHinting = other.fHinting;
        fColor = other.fColor;
    }
    return *this;
}

SkPaint::~SkPaint()
{
    // Dropping the last reference runs the typeface's destructor, which takes the face lock, so a
    // paint must not give up its typeface while that lock is held.
    if (fTypeface != nullptr)
        fTypeface->unref();
}

SkTypeface* SkPaint::setTypeface(SkTypeface* typeface)
{
    // The new reference comes first: setting the same typeface again could otherwise delete it
    // before it is kept.
    if (typeface != nullptr)
        typeface->ref();
    if (fTypeface != nullptr)
        fTypeface->unref();
    fTypeface = typeface;
    return typeface;
}

SkScalar SkPaint::measureText(
    const void* text, size_t byteLength, SkRect* bounds, SkScalar scale) const
{
    std::lock_guard<std::mutex> hold(sk_internal::faceLock());
    FT_Face face = sk_internal::sizedFace(*this, scale);
    SkScalar width = 0;
    if (face != nullptr)
        width = sk_internal::walkGlyphs(
            face, (fFlags & kDevKernText_Flag) != 0, text, byteLength, [](FT_UInt, SkScalar) {});
    if (bounds != nullptr) {
        *bounds = SkRect{0, 0, 0, 0};
        // Text with no advance, like a missing face, leaves the bounds all zero.
        if (face != nullptr && width != 0) {
            // y_scale is 16.16 fixed point and yields 64ths of a pixel, so both divisions are
            // needed to get pixels per font unit.
            const SkScalar unit
                = static_cast<SkScalar>(face->size->metrics.y_scale) / 65536.0f / 64.0f;
            *bounds = SkRect{0, -face->ascender * unit, width, -face->descender * unit};
        }
    }
    return width;
}

SkScalar SkPaint::getFontMetrics(FontMetrics* metrics, SkScalar scale) const
{
    FontMetrics m{};
    {
        std::lock_guard<std::mutex> hold(sk_internal::faceLock());
        FT_Face face = sk_internal::sizedFace(*this, scale);
        // Faces without scalable outlines can have no em size; the test prevents a division by
        // zero and leaves the metrics at 0.
        if (face != nullptr && face->units_per_EM != 0) {
            // Unhinted: the design units scaled to the size, as fractions.
            const SkScalar unit
                = fTextSize * (scale != 0 ? scale : 1) / static_cast<SkScalar>(face->units_per_EM);
            m.fTop = -face->bbox.yMax * unit;
            m.fAscent = -face->ascender * unit;
            m.fDescent = -face->descender * unit;
            m.fBottom = -face->bbox.yMin * unit;
            // The descender is normally negative, so ascender minus descender is the full extent:
            // height 2500 with 1900 and -500 leaves 100 units.
            m.fLeading = (face->height - (face->ascender - face->descender)) * unit;
            m.fXMin = face->bbox.xMin * unit;
            m.fXMax = face->bbox.xMax * unit;
            if (auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
                m.fAvgCharWidth = os2->xAvgCharWidth * unit;
                // The x-height field exists from table version 2 on, and FreeType uses 0xFFFF to
                // mark a missing table; otherwise the value stays 0.
                if (os2->version >= 2 && os2->version != 0xFFFF)
                    m.fXHeight = os2->sxHeight * unit;
            }
        }
    }
    if (metrics != nullptr)
        *metrics = m;
    // The terms cancel to the face's height at this size: 500 + 1900 + 100 units is 2500 again.
    return m.fDescent - m.fAscent + m.fLeading;
}
