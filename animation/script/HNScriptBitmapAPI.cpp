// The bitmap services of the native script API: host code makes BitmapData objects (filled, or
// over pixels it keeps), reads and writes their pixels, marks what it changed, draws clips and
// bitmaps into them, loads image files into them and shows them under a clip; on a GL surface
// their textures are made and drawn through the display's driver.
#include <cmath>
#include <cstring>

#include "HNBitmapData.h"
#include "HNCore.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLRenderDriver.h"
#include "vzScriptAPI.h"

namespace {

// An operation that may touch GL: when it made the display's context current and it was not
// before, the GL process ends with it.
class GLStep {
public:
    // Whether the context is current is noted before the caller does any work, because the
    // destructor decides by it. A null driver is allowed and makes the step do nothing.
    explicit GLStep(YLRenderDriver* driver)
        : d(driver), wasCurrent(driver != nullptr && driver->glIsCurrent())
    { }
    // A missing player or core gives a null driver, so entry points can open a step without
    // checking the player first.
    explicit GLStep(HNPlayer* player)
        : GLStep(
            player != nullptr && player->core != nullptr ? player->core->display.driver : nullptr)
    { }
    // A copy would run the destructor a second time and could end the GL process while the first
    // step is still at work.
    GLStep(const GLStep&) = delete;
    GLStep& operator=(const GLStep&) = delete;
    ~GLStep()
    {
        // Steps can nest: an inner one finds the context already current and leaves it alone, so
        // the outermost step that saw it become current ends it.
        if (d != nullptr && !wasCurrent && d->glIsCurrent())
            d->glEndProcess();
    }
    YLRenderDriver* driver() const { return d; }

private:
    YLRenderDriver* d;
    bool wasCurrent;
};

// A BitmapData with pixels, else null.
HNBitmapData* withPixels(_vzObject* o)
{
    HNBitmapData* b = HNObjectBitmapData_isValid(o) ? HNObjectBitmapData_getBuffer(o) : nullptr;
    return b != nullptr && b->hasPixels() ? b : nullptr;
}

// A BitmapData whose bytes are pixels (not one of the own texture types), else null.
HNBitmapData* withRawPixels(_vzObject* o)
{
    HNBitmapData* b = withPixels(o);
    return b != nullptr && b->hasRawPixels() ? b : nullptr;
}

// A BitmapData with pixels or a GL texture (a host bitmap uploaded at once keeps no pixels).
HNBitmapData* withPixelsOrTexture(_vzObject* o)
{
    HNBitmapData* b = HNObjectBitmapData_isValid(o) ? HNObjectBitmapData_getBuffer(o) : nullptr;
    return b != nullptr && (b->hasPixels() || b->hasTexture()) ? b : nullptr;
}

// Works for any script object, not just a bitmap, so callers may open a GLStep before they have
// checked the type. A non-null object must have a machine, which is read without a test.
HNPlayer* playerOf(_vzObject* o) { return o != nullptr ? o->machine->player : nullptr; }

// A new object whose buffer was made whole, else null (the object dropped again).
_vzObject* keepIfMade(_vzObject* o)
{
    if (o != nullptr && withPixels(o) == nullptr) {
        HNObject_unref(o);
        return nullptr;
    }
    return o;
}

// Packs 0xRRGGBB into 5-6-5 bits by dropping the low bits of each channel; bits above the red are
// masked off. For 0xFF8040 the parts are 0x1F, 0x20 and 0x08, which gives 0xFC08.
uint16_t keyOf(uint32_t rgb)
{
    return static_cast<uint16_t>(
        ((rgb >> 19) & 0x1F) << 11 | ((rgb >> 10) & 0x3F) << 5 | ((rgb >> 3) & 0x1F));
}

// Only the two low bits choose the type, so 0x82 gives 565 just as 2 does. Both 0 and 3 fall to
// opaque 32-bit.
uint8_t typeOfFormat(uint8_t format)
{
    switch (format & 3) {
    case 1:
        return kHNBitmapTypeAlpha32;
    case 2:
        return kHNBitmapTypeRaw565;
    default:
        return kHNBitmapTypeOpaque32;
    }
}

// Makes the object first, then points its buffer at the host's pixels with the type taken from the
// format. The pixels are not copied here, so the host must keep them alive for as long as the
// buffer refers to them.
_vzObject* overHostPixels(HNPlayer* player, const _vzBitmap* bitmap, bool keyed, uint16_t key)
{
    if (player == nullptr || bitmap == nullptr || bitmap->pixels == nullptr)
        return nullptr;
    const uint8_t type = typeOfFormat(bitmap->format);
    _vzObject* o
        = HNObjectBitmapData_new(bitmap->width, bitmap->height, 0, kHNBitmapTypeTexture, player);
    HNBitmapData* b = o != nullptr ? HNObjectBitmapData_getBuffer(o) : nullptr;
    if (b == nullptr
        || !b->initializeOver(bitmap->width, bitmap->height, bitmap->pixels, type, player)) {
        if (o != nullptr)
            HNObject_unref(o);
        return nullptr;
    }
    // The key is set before the upload below, so the element handed to the driver already carries
    // it.
    if (keyed) {
        b->element.pixels.hasColorKey = 1;
        b->element.pixels.colorKey = key;
    }
    // Bit 7 asks for the GL texture at once: made, the buffer keeps no pointer to the host's
    // pixels. Without a GL context the pixels stay and the software renderer draws them.
    if (bitmap->format & 0x80) {
        // Opened before glMakeCurrent so that it records the earlier state; at the end of this
        // block it gives the context back if it was not current before.
        GLStep gl(player);
        YLRenderDriver* d = gl.driver();
        // The order of the tests matters: the context must be current before the texture is made.
        // If any of them fails, the host's pixels stay in place and the object is still returned.
        if (d != nullptr && d->glMakeCurrent() != 0 && d->makeBitmapTexture(&b->element) != 0) {
            HNBitmapPixels& px = b->element.pixels;
            HNBitmapPixels_freeDecoded(&px);
            // The pointer is cleared without being freed, since the memory belongs to the host.
            px.encodedData = nullptr;
            px.encodedLength = 0;
        }
    }
    // Does not go through keepIfMade: a bitmap that has just given up its pixels for a texture
    // would fail that test and be dropped.
    return o;
}

} // namespace

int32_t HNSMovieClip_attachBitmap(_vzObject* clip, _vzObject* bitmapData, int32_t depth)
{
    if (!vzObject_isMovieClip(clip) || withPixels(bitmapData) == nullptr)
        return 0;
    // Any negative depth asks for the next free one above the clip's children; 0 is a real depth
    // and is used as given.
    const int32_t d = depth < 0 ? HNSMovieClip_getNextHighestDepth(clip) : depth;
    return HNObjectMovieClip_attchBitmap(clip, bitmapData, d, 0) != nullptr ? 1 : 0;
}

_vzObject* HNS_NewBitmapData(
    HNPlayer* player, int32_t width, int32_t height, int32_t transparent, uint32_t fill)
{
    // The sizes are tested while still signed, because the casts below would turn -1 into
    // 4294967295.
    if (player == nullptr || width <= 0 || height <= 0)
        return nullptr;
    return keepIfMade(
        HNObjectBitmapData_new(static_cast<uint32_t>(width), static_cast<uint32_t>(height), fill,
            transparent ? kHNBitmapTypeAlpha32 : kHNBitmapTypeOpaque32, player));
}

_vzObject* HNS_NewBitmapData16(HNPlayer* player, int32_t width, int32_t height, uint32_t fill)
{
    if (player == nullptr || width <= 0 || height <= 0)
        return nullptr;
    return keepIfMade(HNObjectBitmapData_new(static_cast<uint32_t>(width),
        static_cast<uint32_t>(height), fill, kHNBitmapTypeRaw565, player));
}

// The key is already a 565 value here, to be compared with 16-bit pixels; the vzCore variant takes
// 0xRRGGBB and converts it with keyOf.
_vzObject* HNS_NewBitmapData16WithTransparentColor(
    HNPlayer* player, int32_t width, int32_t height, uint32_t fill, uint16_t key)
{
    _vzObject* o = HNS_NewBitmapData16(player, width, height, fill);
    if (HNBitmapData* b = withPixels(o)) {
        b->element.pixels.hasColorKey = 1;
        b->element.pixels.colorKey = key;
    }
    return o;
}

_vzObject* HNS_NewBitmapDataFromBitmap(HNPlayer* player, const _vzBitmap* bitmap)
{
    return overHostPixels(player, bitmap, false, 0);
}

_vzObject* HNS_NewBitmapDataFromBitmapWithTransparentColor(
    HNPlayer* player, const _vzBitmap* bitmap, uint16_t key)
{
    // A key is accepted only for 565 pixels. The upload bit does not matter to this test, so 0x82
    // passes as well as 2.
    if (bitmap == nullptr || (bitmap->format & 3) != 2)
        return nullptr;
    return overHostPixels(player, bitmap, true, key);
}

_vzObject* vzCore_newBitmapData(
    HNPlayer* player, int32_t width, int32_t height, int32_t transparent, uint32_t fill)
{
    return HNS_NewBitmapData(player, width, height, transparent, fill);
}

_vzObject* vzCore_newBitmapData16(HNPlayer* player, int32_t width, int32_t height, uint32_t fill)
{
    return HNS_NewBitmapData16(player, width, height, fill);
}

_vzObject* vzCore_newBitmapData16WithTransparentColor(
    HNPlayer* player, int32_t width, int32_t height, uint32_t fill, uint32_t key)
{
    return HNS_NewBitmapData16WithTransparentColor(player, width, height, fill, keyOf(key));
}

// The test asks for pixels, not just for the type: a bitmap that holds only a GL texture answers 0
// here, though its width and height can still be read.
int32_t vzObject_isBitmapData(_vzObject* object) { return withPixels(object) != nullptr ? 1 : 0; }
int32_t HNS_IsObjectBitmapData(_vzObject* object) { return vzObject_isBitmapData(object); }

_vzObject* vzCore_newBitmapDataFromBitmap(HNPlayer* player, const _vzBitmap* bitmap)
{
    return HNS_NewBitmapDataFromBitmap(player, bitmap);
}

_vzObject* vzCore_newBitmapDataFromBitmapWithTransparentColor(
    HNPlayer* player, const _vzBitmap* bitmap, uint32_t key)
{
    return HNS_NewBitmapDataFromBitmapWithTransparentColor(player, bitmap, keyOf(key));
}

int32_t HNSBitmapData_getWidth(_vzObject* bitmapData)
{
    HNBitmapData* b = withPixelsOrTexture(bitmapData);
    return b != nullptr ? b->width() : 0;
}

int32_t HNSBitmapData_getHeight(_vzObject* bitmapData)
{
    HNBitmapData* b = withPixelsOrTexture(bitmapData);
    return b != nullptr ? b->height() : 0;
}

// The result is cleared first, so a failed call leaves zeros and a null pointer. The pixel pointer
// is the buffer's own, not a copy, and the format codes are those typeOfFormat reads: 2 for 565, 1
// for alpha, 0 otherwise. A colour key is not reported.
void HNSBitmapData_getBitmap(_vzObject* bitmapData, _vzBitmap* out)
{
    if (out == nullptr)
        return;
    *out = _vzBitmap{0, 0, nullptr, 0};
    if (HNBitmapData* b = withRawPixels(bitmapData))
        *out = _vzBitmap{b->width(), b->height(), b->pixels(),
            static_cast<uint8_t>(b->type() == kHNBitmapTypeRaw565 ? 2
                    : b->type() == kHNBitmapTypeAlpha32           ? 1
                                                                  : 0)};
}

int32_t vzBitmapData_getBitmap(_vzObject* bitmapData, _vzBitmap* out)
{
    HNSBitmapData_getBitmap(bitmapData, out);
    // Relies on the clearing done by the call above: a width of 0 means no bitmap was given out.
    return out != nullptr && out->width != 0 ? 1 : 0;
}

uint32_t HNSBitmapData_getPixel(_vzObject* bitmapData, int32_t x, int32_t y)
{
    return withPixels(bitmapData) != nullptr ? HNObjectBitmapData_getPixel(bitmapData, x, y) : 0;
}

uint32_t vzBitmapData_getPixel(_vzObject* bitmapData, int32_t x, int32_t y)
{
    return HNSBitmapData_getPixel(bitmapData, x, y);
}

int32_t HNSBitmapData_setPixel(_vzObject* bitmapData, int32_t x, int32_t y, uint32_t colour)
{
    GLStep gl(playerOf(bitmapData));
    return withPixels(bitmapData) != nullptr ? HNObjectBitmapData_setPixel(bitmapData, x, y, colour)
                                             : 0;
}

int32_t vzBitmapData_setPixel(_vzObject* bitmapData, int32_t x, int32_t y, uint32_t colour)
{
    return HNSBitmapData_setPixel(bitmapData, x, y, colour);
}

void HNSBitmapData_invalidate(_vzObject* bitmapData)
{
    GLStep gl(playerOf(bitmapData));
    if (withPixels(bitmapData) != nullptr)
        HNObjectBitmapData_invalidate(bitmapData, nullptr);
}

// A null rectangle means the whole bitmap: it becomes the largest one that fits, which the buffer
// then cuts to its own size.
void HNSBitmapData_invalidateRect(_vzObject* bitmapData, const YLRect* rect)
{
    if (withPixels(bitmapData) == nullptr)
        return;
    GLStep gl(playerOf(bitmapData));
    // The buffer clamps and converts the rectangle it is given; the caller's stays as it is.
    YLRect r = rect != nullptr ? *rect : YLRect{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    HNObjectBitmapData_invalidate(bitmapData, &r);
}

void vzBitmapData_invalidate(_vzObject* bitmapData, const YLRect* rect)
{
    if (rect == nullptr)
        HNSBitmapData_invalidate(bitmapData);
    else
        HNSBitmapData_invalidateRect(bitmapData, rect);
}

void HNSBitmapData_dispose(_vzObject* bitmapData)
{
    GLStep gl(playerOf(bitmapData));
    // Bitmaps with only a texture are let in too, since they still hold something to release.
    if (withPixelsOrTexture(bitmapData) != nullptr)
        HNObjectBitmapData_dispose(bitmapData);
}

void vzBitmapData_dispose(_vzObject* bitmapData) { HNSBitmapData_dispose(bitmapData); }

_vzObject* HNSBitmapData_clone(_vzObject* bitmapData)
{
    // Raw pixels are required because the copy is made byte by byte.
    HNBitmapData* b = withRawPixels(bitmapData);
    if (b == nullptr)
        return nullptr;
    _vzObject* copy = keepIfMade(HNObjectBitmapData_new(
        b->width(), b->height(), 0xFFFFFFFFu, b->type(), bitmapData->machine->player));
    if (HNBitmapData* c = withPixels(copy)) {
        // Width, height and type are the same in both buffers, so the source's byte length serves
        // for the copy. This overwrites the white fill, and the colour key has to be carried over
        // separately.
        std::memcpy(c->pixels(), b->pixels(), b->element.pixels.encodedLength);
        c->element.pixels.hasColorKey = b->element.pixels.hasColorKey;
        c->element.pixels.colorKey = b->element.pixels.colorKey;
    }
    return copy;
}

// The source may be a clip or another bitmap. A null matrix draws it unscaled at the origin; the
// result 1 means the arguments were accepted and the draw was called.
int32_t HNSBitmapData_draw(_vzObject* bitmapData, _vzObject* source, const double* matrix)
{
    if (withPixels(bitmapData) == nullptr || source == nullptr
        || (!vzObject_isMovieClip(source) && HNObjectBitmapData_isValid(source) == 0))
        return 0;
    YLMatrix m{0x10000, 0, 0, 0x10000, 0, 0};
    if (matrix != nullptr) {
        // Turns a scale into 16.16 fixed point, so 1.5 becomes 98304. Values outside the range are
        // pinned to its ends, because converting them to an integer would be undefined.
        auto fixed = [](double v) {
            const float scaled = static_cast<float>(v) * 65536.0f;
            if (!(scaled > -2147483648.0f && scaled < 2147483648.0f))
                return scaled > 0 ? INT32_MAX : INT32_MIN; // NaN lands here too, as the low end
            return static_cast<int32_t>(scaled);
        };
        // Turns pixels into twips, 20 to the pixel. The fraction is cut off before multiplying, so
        // 10.75 gives 200, not 215. The limit keeps the product within 32 bits: 107374181 * 20 is
        // 2147483620.
        auto twips = [](double v) {
            if (!(v > -107374182.0 && v < 107374182.0))
                return v > 0 ? INT32_MAX : INT32_MIN;
            return static_cast<int32_t>(std::trunc(v)) * 20;
        };
        m = YLMatrix{fixed(matrix[0]), fixed(matrix[1]), fixed(matrix[2]), fixed(matrix[3]),
            twips(matrix[4]), twips(matrix[5])};
    }
    const YLCxform plain{0, 256, 256, 256, 256, 0, 0, 0, 0};
    GLStep gl(playerOf(bitmapData));
    HNObjectBitmapData_draw(bitmapData, source, &m, &plain, 0, 0);
    return 1;
}

int32_t HNSBitmapData_loadImage(_vzObject* bitmapData, const char* path)
{
    HNBitmapData* b = withPixels(bitmapData);
    return b != nullptr ? b->load(path) : 0;
}

int32_t vzBitmapData_loadImage(_vzObject* bitmapData, const char* path)
{
    return HNSBitmapData_loadImage(bitmapData, path);
}

int32_t HNSBitmapData_makeGLTexture(_vzObject* bitmapData)
{
    HNBitmapData* b = withPixelsOrTexture(bitmapData);
    if (b == nullptr)
        return 0;
    GLStep gl(b->driver());
    // With no pixels, the test above can only have passed because a texture exists, so this counts
    // as success.
    if (!b->hasPixels())
        return 1; // the texture made at creation is all there is
    return gl.driver() != nullptr ? gl.driver()->makeBitmapTexture(&b->element) : 0;
}

int32_t HNSBitmapData_renderGL(_vzObject* bitmapData)
{
    HNBitmapData* b = withPixelsOrTexture(bitmapData);
    if (b == nullptr)
        return 0;
    GLStep gl(b->driver());
    return gl.driver() != nullptr ? gl.driver()->renderBitmapGL(&b->element) : 0;
}
void vzBitmapData_setGLTextureID(_vzObject*, uint32_t) { }
void vzBitmapData_setGLTextureFunc(_vzObject*, void*) { }
