// Bitmaps, and text drawn into them: each glyph rendered by FreeType and its coverage blended
// in the paint's colour over the pixels inside the clip.
#include "SkCanvas.h"

#include <cmath>

#include "SkGlyphRun.h"
#include "SkPaint.h"

int SkBitmap::BytesPerPixel(Config config)
{
    // A configuration with no pixel format falls through to 0, which drawText takes as nothing to
    // draw into.
    switch (config) {
    case kA8_Config:
        return 1;
    case kRGB_565_Config:
        return 2;
    case kARGB_8888_Config:
        return 4;
    case kNo_Config:
        break;
    }
    return 0;
}

size_t SkBitmap::ComputeRowBytes(Config config, int width)
{
    // Both factors are widened before multiplying, so a large width cannot overflow int.
    return width > 0 ? static_cast<size_t>(width) * static_cast<size_t>(BytesPerPixel(config)) : 0;
}

void SkBitmap::setConfig(Config config, int width, int height, size_t rowBytes)
{
    fConfig = config;
    fWidth = width > 0 ? width : 0;
    fHeight = height > 0 ? height : 0;
    // A row size given by the caller is kept as it is, so rows may carry padding; only 0 derives
    // it, from the width already cut to 0 or more.
    fRowBytes = rowBytes != 0 ? rowBytes : ComputeRowBytes(config, fWidth);
}

namespace {

// x * y / 255, rounded.
unsigned mul255(unsigned x, unsigned y)
{
    // Adding p >> 8 turns the division by 256 into one by 255 without a divide: 255 * 128 gives p
    // = 32768, then (32768 + 128) >> 8 = 128.
    const unsigned p = x * y + 128;
    return (p + (p >> 8)) >> 8;
}

struct Source {
    unsigned r, g, b, a; // not premultiplied
};

// One pixel: the source at the coverage (0-255) over what is there.
void blend(SkBitmap::Config config, uint8_t* pixel, const Source& s, unsigned coverage)
{
    // The paint's alpha and the glyph's coverage combine into one opacity: 128 at coverage 128
    // gives 64, leaving 191 parts of the old pixel.
    const unsigned alpha = mul255(s.a, coverage);
    if (alpha == 0)
        return;
    // The two weights add up to 255, so the sums below stay within 255 and need no clamping before
    // they are narrowed.
    const unsigned keep = 255 - alpha;
    switch (config) {
    case SkBitmap::kA8_Config:
        pixel[0] = static_cast<uint8_t>(alpha + mul255(pixel[0], keep));
        break;
    case SkBitmap::kRGB_565_Config: {
        uint16_t v = 0;
        // Copying the bytes avoids reading a 16-bit word through a byte pointer, which need not be
        // aligned for it.
        __builtin_memcpy(&v, pixel, 2);
        const unsigned r5 = (v >> 11) & 0x1F, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
        // Repeating the top bits in the low ones stretches each channel to the full 0-255 range:
        // 31 becomes 248 | 7 = 255, where a plain shift would stop at 248.
        const unsigned r = (r5 << 3) | (r5 >> 2), g = (g6 << 2) | (g6 >> 4),
                       b = (b5 << 3) | (b5 >> 2);
        const unsigned nr = mul255(s.r, alpha) + mul255(r, keep);
        const unsigned ng = mul255(s.g, alpha) + mul255(g, keep);
        const unsigned nb = mul255(s.b, alpha) + mul255(b, keep);
        v = static_cast<uint16_t>(((nr >> 3) << 11) | ((ng >> 2) << 5) | (nb >> 3));
        __builtin_memcpy(pixel, &v, 2);
        break;
    }
    case SkBitmap::kARGB_8888_Config:
        // The stored colour is premultiplied, so the source colour is multiplied by alpha here
        // while the old value is only scaled by what is kept.
        pixel[0] = static_cast<uint8_t>(mul255(s.r, alpha) + mul255(pixel[0], keep));
        pixel[1] = static_cast<uint8_t>(mul255(s.g, alpha) + mul255(pixel[1], keep));
        pixel[2] = static_cast<uint8_t>(mul255(s.b, alpha) + mul255(pixel[2], keep));
        pixel[3] = static_cast<uint8_t>(alpha + mul255(pixel[3], keep));
        break;
    case SkBitmap::kNo_Config:
        break;
    }
}

// The load target has to agree with the render mode drawText picks from the same flag and hinting,
// or glyphs would be hinted for another kind of rendering.
FT_Int32 loadFlags(const SkPaint& paint)
{
    // Without anti-aliasing the paint's hinting is not consulted.
    if (!(paint.getFlags() & SkPaint::kAntiAlias_Flag))
        return FT_LOAD_TARGET_MONO;
    switch (paint.getHinting()) {
    case SkPaint::kNo_Hinting:
        return FT_LOAD_NO_HINTING;
    case SkPaint::kSlight_Hinting:
        return FT_LOAD_TARGET_LIGHT;
    default:
        return FT_LOAD_TARGET_NORMAL;
    }
}

} // namespace

void SkCanvas::setBitmapDevice(const SkBitmap& bitmap)
{
    // The copy shares the pixel pointer, so the pixels must stay alive for as long as text is
    // drawn.
    fDevice = bitmap;
    fClip = SkIRect{0, 0, bitmap.width(), bitmap.height()};
    if (fClip.isEmpty())
        fClip = SkIRect{0, 0, 0, 0};
}

bool SkCanvas::clipRegion(const SkRegion& region, SkRegion::Op op)
{
    // Replacing can widen an earlier clip, even past the device; the cut below brings it back
    // inside, which drawText relies on for its pixel addresses.
    if (op == SkRegion::kReplace_Op)
        fClip = region.getBounds();
    else
        fClip.intersect(region.getBounds());
    return fClip.intersect(SkIRect{0, 0, fDevice.width(), fDevice.height()});
}

void SkCanvas::drawText(
    const void* text, size_t byteLength, SkScalar x, SkScalar y, const SkPaint& paint)
{
    auto* pixels = static_cast<uint8_t*>(fDevice.getPixels());
    const SkBitmap::Config config = fDevice.config();
    const int bpp = SkBitmap::BytesPerPixel(config);
    if (pixels == nullptr || bpp == 0 || fClip.isEmpty() || text == nullptr || byteLength == 0)
        return;
    // The limit keeps the later conversions to long in range; NaN and infinities have no integer
    // value at all.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e8f || std::fabs(y) > 1e8f)
        return;
    const SkColor c = paint.getColor();
    const Source source{SkColorGetR(c), SkColorGetG(c), SkColorGetB(c), SkColorGetA(c)};
    if (source.a == 0)
        return;
    const bool mono = !(paint.getFlags() & SkPaint::kAntiAlias_Flag);
    const FT_Int32 flags = loadFlags(paint);
    const FT_Render_Mode mode = mono                     ? FT_RENDER_MODE_MONO
        : paint.getHinting() == SkPaint::kSlight_Hinting ? FT_RENDER_MODE_LIGHT
                                                         : FT_RENDER_MODE_NORMAL;
    const size_t rowBytes = fDevice.rowBytes();
    const SkIRect clip = fClip;

    // Held until the last glyph is blended: the face's size and its single glyph slot are shared
    // with other paints using the typeface.
    std::lock_guard<std::mutex> hold(sk_internal::faceLock());
    FT_Face face = sk_internal::sizedFace(paint, 0);
    if (face == nullptr)
        return;
    // Halves round up, so 10.5 gives 11; the whole text shares this one row.
    const auto baseline = static_cast<long>(std::floor(y + 0.5f));
    sk_internal::walkGlyphs(face, (paint.getFlags() & SkPaint::kDevKernText_Flag) != 0, text,
        byteLength, [&](FT_UInt glyph, SkScalar pen) {
            // This leaves only the visitor: a glyph that fails to load or render is skipped, and
            // the walk still adds its advance.
            if (FT_Load_Glyph(face, glyph, flags) != 0 || FT_Render_Glyph(face->glyph, mode) != 0)
                return;
            const FT_Bitmap& g = face->glyph->bitmap;
            // The pen keeps its fraction and is rounded anew for each glyph, so rounding errors do
            // not add up along the text.
            const long left
                = static_cast<long>(std::floor(x + pen + 0.5f)) + face->glyph->bitmap_left;
            // bitmap_top counts upwards from the baseline while rows count downwards: baseline 20
            // and bitmap_top 9 put the first row at 11.
            const long top = baseline - face->glyph->bitmap_top;
            for (unsigned row = 0; row < g.rows; ++row) {
                const long py = top + static_cast<long>(row);
                // Passing the clip tests also proves py and px are not negative, which the casts
                // to size_t below need.
                if (py < clip.fTop || py >= clip.fBottom)
                    continue;
                const uint8_t* src = g.buffer + static_cast<long>(row) * g.pitch;
                for (unsigned col = 0; col < g.width; ++col) {
                    const long px = left + static_cast<long>(col);
                    if (px < clip.fLeft || px >= clip.fRight)
                        continue;
                    // Mono bitmaps pack eight pixels to a byte, leftmost in the highest bit:
                    // column 10 is byte 1 shifted right by 5. The bit becomes 0 or 255 to match
                    // grey coverage.
                    const unsigned coverage = g.pixel_mode == FT_PIXEL_MODE_MONO
                        ? ((src[col >> 3] >> (7 - (col & 7))) & 1) * 255u
                        : src[col];
                    if (coverage != 0)
                        blend(config,
                            pixels + static_cast<size_t>(py) * rowBytes
                                + static_cast<size_t>(px) * static_cast<size_t>(bpp),
                            source, coverage);
                }
            }
        });
}
