// Text entries of the host table. One drawing canvas, bitmap, region and metrics record serve
// the whole process: made when the library loads, gone at exit, re-targeted at every draw.
// They are not guarded: text is drawn on the instance's Java thread only.
#include "VzHalText.h"

#include <cmath>
#include <new>

#include "SkBitmap.h"
#include "SkCanvas.h"
#include "SkPaint.h"
#include "SkRegion.h"
#include "SkTypeface.h"
#include "VzHost.h"
#include "vzScriptAPI.h"

namespace {

SkCanvas gTextCanvas;
SkBitmap gTextBitmap;
SkRegion gTextClip;
SkPaint::FontMetrics gTextMetrics;

_vzHostData* hostOf(void* user) { return static_cast<_vzHostData*>(user); }
HNPlayer* coreOf(void* user) { return user != nullptr ? hostOf(user)->core : nullptr; }

constexpr uint32_t kFontFlags = SkPaint::kAntiAlias_Flag | SkPaint::kDevKernText_Flag;

// The descriptor's text as UTF-8, converted in place; false when it cannot be.
bool toUTF8(void* user, _vzString* text)
{
    return text != nullptr && vzCore_convertStringToUTF8(coreOf(user), text) != 0
        && (text->data != nullptr || text->length == 0);
}

} // namespace

void* vzHALTextCreateFont(void* user, const HNFontRecord* request)
{
    if (request == nullptr)
        return nullptr;
    // The family name is converted as the contract asks, but every font is of the default
    // family.
    if (request->name != nullptr) {
        _vzString name = *request->name;
        if (vzCore_convertStringToUTF8(coreOf(user), &name) != 0
            && name.data != request->name->data)
            vzCore_freeString(coreOf(user), &name);
    }
    const int style = (request->bold != 0 ? SkTypeface::kBold : 0)
        | (request->italic != 0 ? SkTypeface::kItalic : 0);
    SkTypeface* typeface
        = SkTypeface::CreateFromName(nullptr, static_cast<SkTypeface::Style>(style));
    auto* paint = new (std::nothrow) SkPaint;
    if (paint == nullptr) {
        if (typeface != nullptr)
            typeface->unref();
        return nullptr;
    }
    paint->setTypeface(typeface);
    paint->setTextSize(static_cast<SkScalar>(request->size));
    paint->setFlags(kFontFlags);
    paint->setHinting(SkPaint::kSlight_Hinting);
    return paint;
}

void vzHALTextDeleteFont(void*, void* font)
{
    auto* paint = static_cast<SkPaint*>(font);
    if (paint == nullptr)
        return;
    // The creation's reference; the paint drops its own.
    if (SkTypeface* typeface = paint->getTypeface())
        typeface->unref();
    delete paint;
}

void vzHALTextGetFontMetrics(void*, void* font, int32_t* ascent, int32_t* descent)
{
    *ascent = *descent = 0;
    const auto* paint = static_cast<const SkPaint*>(font);
    if (paint == nullptr)
        return;
    paint->getFontMetrics(&gTextMetrics);
    *ascent = static_cast<int32_t>(std::floor(0.5f - gTextMetrics.fAscent));
    *descent = static_cast<int32_t>(std::floor(gTextMetrics.fDescent + 1.0f + 0.5f));
}

int32_t vzHALTextGetTextWidth(void* user, void* font, _vzString* text)
{
    const auto* paint = static_cast<const SkPaint*>(font);
    if (paint == nullptr || !toUTF8(user, text))
        return 0;
    const SkScalar width = paint->measureText(text->data, text->length, nullptr, 0);
    return static_cast<int32_t>(std::floor(width + 0.5f));
}

void vzHALTextDrawTextCanvas(void* user, _vzHALTextDrawInfo* request, const HNCanvas* canvas)
{
    if (request == nullptr || canvas == nullptr || request->font == nullptr)
        return;
    if (!toUTF8(user, &request->text))
        return;
    SkBitmap::Config config = SkBitmap::kNo_Config;
    switch (canvas->pixelFormat) {
    case kHNPixelFormatR5G6B5:
        config = SkBitmap::kRGB_565_Config;
        break;
    case kHNPixelFormatA8R8G8B8:
    case kHNPixelFormatGL:
    case kHNPixelFormatR8G8B8A8BE:
        config = SkBitmap::kARGB_8888_Config;
        break;
    case kHNPixelFormatA8:
        config = SkBitmap::kA8_Config;
        break;
    default:
        return;
    }
    // A GL surface has no pixels, and a canvas of no size nothing to draw on.
    if (canvas->pixels == nullptr || canvas->width == 0 || canvas->height == 0)
        return;
    gTextBitmap.setConfig(config, canvas->width, canvas->height);
    gTextBitmap.setPixels(canvas->pixels);
    gTextCanvas.setBitmapDevice(gTextBitmap);
    gTextClip.setRect(request->left, request->top, request->right, request->bottom);
    gTextCanvas.clipRegion(gTextClip, SkRegion::kReplace_Op);

    SkPaint paint(*static_cast<const SkPaint*>(request->font));
    // The drawing classes keep 32-bit pixels as red, green, blue, alpha bytes; an int-array
    // canvas holds A8R8G8B8 words (blue first in memory), so red and blue trade places there.
    const bool words = canvas->pixelFormat == kHNPixelFormatA8R8G8B8;
    paint.setARGB(request->alpha, words ? request->blue : request->red, request->green,
        words ? request->red : request->blue);
    paint.getFontMetrics(&gTextMetrics);
    gTextCanvas.drawText(request->text.data, request->text.length,
        static_cast<SkScalar>(request->x), static_cast<SkScalar>(request->y) - gTextMetrics.fAscent,
        paint);
}

void vzHALTextDrawText(void* user, _vzHALTextDrawInfo* request)
{
    if (user == nullptr)
        return;
    vzHALTextDrawTextCanvas(user, request, &hostOf(user)->canvas);
}
