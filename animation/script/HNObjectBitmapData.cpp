// BitmapData, flash.display.BitmapData: a script object that carries its pixel buffer (and with
// it a bitmap element the display draws) inside itself. Scripts make, read, fill, scroll and
// draw into it; host code reaches it through the native functions at the end. A buffer that
// could not be made, or one disposed, reads -1 from its properties and ignores every method.
#include <cstring>
#include <new>

#include "HNBitmapData.h"
#include "HNColor.h"
#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNScript.h"
#include "YLContent.h"
#include "YLDisplay.h"
#include "zjx/base/byte_order.h"

namespace {

// Wraps a pixel buffer in a script object as raw bytes plus a flag, so that zeroed instance memory
// is already a valid "no buffer yet" state. Methods reach the buffer through bufferOf, which
// constructs it on first use, or through valid, which also requires pixels or a texture; the
// finalizer destroys it again. Script methods pop their arguments from the frame in order and
// return how many they left on it, so each early return must match what was popped so far. Drawing
// goes from bdDraw through HNObjectBitmapData_draw to a display node that renders into the
// buffer's element.
struct HNObjectBitmapData : HNObject {
    uint8_t constructed;
    alignas(HNBitmapData) uint8_t storage[sizeof(HNBitmapData)];
    // Meaningful once constructed is 1. The launder is needed because the buffer is created by
    // placement new inside a byte array.
    HNBitmapData* data() { return std::launder(reinterpret_cast<HNBitmapData*>(storage)); }
};

void finalizeBitmapData(HNObject* object);

// The address of this table doubles as the type tag: bitmapDataOf and HNObjectBitmapData_is
// compare against it.
const HNObjectOps kBitmapDataOps
    = {sizeof(HNObjectBitmapData), finalizeBitmapData, nullptr, nullptr, nullptr, nullptr, nullptr};

HNObjectBitmapData* bitmapDataOf(HNObject* o)
{
    return o != nullptr && o->ops == &kBitmapDataOps ? static_cast<HNObjectBitmapData*>(o)
                                                     : nullptr;
}

// The buffer of an instance, constructed in place on first use (instances are made zeroed).
HNBitmapData* bufferOf(HNObject* o)
{
    // A null object or one of another class gives null here, so callers need no type test of their
    // own.
    HNObjectBitmapData* b = bitmapDataOf(o);
    if (b == nullptr)
        return nullptr;
    if (!b->constructed) {
        new (b->storage) HNBitmapData();
        // Setting the flag stops a second placement new over a live buffer, and tells the
        // finalizer that there is something to destroy.
        b->constructed = 1;
        b->data()->owner = b;
    }
    return b->data();
}

void finalizeBitmapData(HNObject* object)
{
    auto* b = static_cast<HNObjectBitmapData*>(object);
    // An instance whose buffer was never asked for holds just zeroed bytes, on which a destructor
    // must not run.
    if (!b->constructed)
        return;
    // Shown nodes each hold a reference, so none is left by now.
    b->data()->owner = nullptr;
    // The owner link is cut before this call, so dispose() cannot reach the dying object through
    // it. The explicit destructor follows because the language does not destroy an object living
    // in raw storage.
    b->data()->dispose();
    b->data()->~HNBitmapData();
    b->constructed = 0;
}

bool validBuffer(HNObject* o)
{
    // Even this test constructs an empty buffer if the instance had none; such a buffer then fails
    // the check below.
    HNBitmapData* b = bitmapDataOf(o) != nullptr ? bufferOf(o) : nullptr;
    // A buffer whose pixels are gone still counts as valid while its element has a texture.
    // Methods that touch pixel memory therefore need their own hasPixels or hasRawPixels test.
    return b != nullptr && (b->hasPixels() || b->element.getTextureIDPaddedImage() != 0);
}

HNBitmapData* valid(HNObject* o) { return validBuffer(o) ? bufferOf(o) : nullptr; }

HNBitmapData* validValue(HNValue v)
{
    return HNValue_isObject(v) ? valid(HNValue_object(v)) : nullptr;
}

// Rectangles and points of script objects are in twips: whole pixels toward zero.
YLRect pixelRect(HNObject* rectangle)
{
    // The result is dereferenced unchecked, so callers first make sure that the object is a
    // Rectangle.
    const YLRect* r = HNObjectRectangle_getRect(rectangle);
    // There are 20 twips to a pixel and integer division truncates: 39 twips give 1 and -30 give
    // -1, not -2.
    return YLRect{r->xmin / 20, r->ymin / 20, r->xmax / 20, r->ymax / 20};
}

// ---- constructor and properties

int32_t bitmapDataConstructor(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    HNBitmapData* b = bufferOf(self);
    // A plain function call, or one with fewer than two arguments, pops nothing and leaves the
    // buffer empty.
    if (!construct || b == nullptr || count < 2)
        return count;
    YLVirtualMachine2* vm = f->machine;
    HNValue v = HNActionStackFrame_popValue(f);
    const int32_t width = HNValue_getInteger(v, vm);
    HNValue_free(&v);
    v = HNActionStackFrame_popValue(f);
    const int32_t height = HNValue_getInteger(v, vm);
    HNValue_free(&v);
    // With just a size given, the bitmap is transparent in type and filled with opaque white.
    uint8_t transparent = 1;
    uint32_t fill = 0xFFFFFFFFu;
    if (count > 2) {
        v = HNActionStackFrame_popValue(f);
        transparent = HNValue_getBoolean(v, vm);
        HNValue_free(&v);
    }
    if (count > 3)
        fill = HNActionStackFrame_popColor(f);
    // At most four arguments are consumed: with six passed, four are popped and 2 is returned.
    const int32_t used = count < 4 ? count : 4;
    // Negative sizes are refused with the sizes beyond the limit.
    if (width > 0 && height > 0)
        (void)b->initialize(static_cast<uint32_t>(width), static_cast<uint32_t>(height), fill,
            transparent ? kHNBitmapTypeAlpha32 : kHNBitmapTypeOpaque32, vm->player);
    return count - used;
}

// Shared by the four properties: the assigned value is left on the stack and nothing changes.
int32_t readOnlySet(HNObject*, int32_t count, HNValue*, HNActionStackFrame*) { return count; }

int32_t sizeGet(HNObject* self, int32_t count, HNValue* result, bool height)
{
    HNBitmapData* b = bitmapDataOf(self) != nullptr ? bufferOf(self) : nullptr;
    // For an object of another class the result is left as the caller set it; -1 is for a
    // BitmapData without pixels.
    if (b != nullptr)
        HNValue_setInteger(
            result, b->hasPixels() ? (height ? b->height() : b->width()) : -1, self->machine);
    return count;
}
int32_t widthGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    return sizeGet(self, count, result, false);
}
int32_t heightGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    return sizeGet(self, count, result, true);
}
int32_t transparentGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNBitmapData* b = bitmapDataOf(self) != nullptr ? bufferOf(self) : nullptr;
    if (b == nullptr)
        return count;
    // The result type depends on the state: a boolean while there are pixels, the integer -1
    // otherwise.
    if (b->hasPixels())
        HNValue_setBoolean(result, b->type() == kHNBitmapTypeAlpha32 ? 1 : 0);
    else
        HNValue_setInteger(result, -1, self->machine);
    return count;
}
int32_t rectangleGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    HNBitmapData* b = bitmapDataOf(self) != nullptr ? bufferOf(self) : nullptr;
    if (b == nullptr)
        return count;
    if (!b->hasPixels()) {
        HNValue_setInteger(result, -1, self->machine);
        return count;
    }
    // Rectangle objects hold twips, so a buffer of 100 by 50 pixels gives 0, 0, 2000, 1000.
    const YLRect r{0, 0, b->width() * 20, b->height() * 20};
    if (HNObject* o = HNObjectRectangle_new(&r, self->machine->player)) {
        HNValue_setObject(result, o);
        // Drops the creation reference once the result holds the object; the other places that
        // return a new object do the same.
        HNObject_unref(o);
    }
    return count;
}

// ---- methods

int32_t bdClone(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNBitmapData* b = valid(self);
    if (b == nullptr)
        return count;
    HNObject* copy = HNObjectBitmapData_new(
        b->width(), b->height(), 0xFFFFFFFFu, b->type(), f->machine->player);
    if (copy == nullptr)
        return count;
    HNBitmapData* c = bufferOf(copy);
    // Equal lengths are required because the copy takes the source's length. If the new buffer got
    // no pixels, the clone is still returned, but empty.
    if (b->hasRawPixels() && c->hasRawPixels()
        && c->element.pixels.encodedLength == b->element.pixels.encodedLength)
        std::memcpy(c->pixels(), b->pixels(), b->element.pixels.encodedLength);
    // An own texture's bytes are copied as they are (the new buffer keeps no pixels).
    const HNBitmapPixels& from = b->element.pixels;
    if (b->isTexture() && b->hasPixels() && !c->hasPixels()) {
        auto* bytes = static_cast<uint8_t*>(
            YLMemoryManager::alloc(f->machine->player->heap, from.encodedLength));
        // If this allocation fails, the clone is returned without pixels rather than sharing the
        // source's bytes.
        if (bytes != nullptr) {
            std::memcpy(bytes, from.encodedData, from.encodedLength);
            HNBitmapPixels& to = c->element.pixels;
            to.encodedData = bytes;
            to.encodedLength = from.encodedLength;
            // The copy has its own allocation, so it must also be the one to free it. Pointing
            // both buffers at the same bytes with this flag set would free them twice.
            to.ownsEncoded = 1;
        }
    }
    HNValue_setObject(result, copy);
    HNObject_unref(copy);
    return count;
}

int32_t bdDispose(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    // Disposing an instance that has neither pixels nor a texture does nothing.
    if (valid(self) != nullptr)
        HNObjectBitmapData_dispose(self);
    return count;
}

int32_t bdDraw(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (valid(self) == nullptr || count < 1)
        return count;
    HNObject* source = nullptr;
    // The top value is only looked at first, since a BitmapData is popped as a value while
    // anything else is popped as a clip, resolved from the frame's target.
    const HNValue top = HNActionStackFrame_peek(f, 1);
    if (validValue(top) != nullptr) {
        HNValue v = HNActionStackFrame_popValue(f);
        source = HNValue_object(v);
        // Taken before the value is freed, because the value's reference may be the last one. The
        // clip branch takes one too, so a single unref at the end serves both.
        HNObject_ref(source);
        HNValue_free(&v);
    } else if (HNProgram* clip = HNActionStackFrame_popProgram(f, f->target)) {
        source = clip;
        HNObject_ref(source);
    }
    if (source == nullptr)
        return count - 1;
    // A Matrix and a ColorTransform give their transforms; any other value, or none, the
    // identity. The blend mode and the clip rectangle are taken and not used.
    const int32_t used = count < 6 ? count : 6;
    // Scales are 16.16 fixed point, so 0x10000 is 1.0.
    YLMatrix matrix{0x10000, 0, 0, 0x10000, 0, 0};
    YLCxform cx;
    HNCxform_initialize(&cx);
    uint8_t smoothing = 0;
    // Starts at 1 because the source is already popped. With three arguments the loop reads the
    // matrix and the colour transform, and smoothing stays off.
    for (int32_t i = 1; i < used; ++i) {
        if (i == 5) {
            smoothing = HNActionStackFrame_popBoolean(f);
            continue;
        }
        HNValue v = HNActionStackFrame_popValue(f);
        HNObject* o = HNValue_isObject(v) ? HNValue_object(v) : nullptr;
        if (i == 1 && HNObjectMatrix_is(o))
            matrix = *HNObjectMatrix_getMatrix(o);
        else if (i == 2 && HNObjectColorTransform_is(o))
            cx = *HNObjectColorTransform_getColorTransform(o);
        // The transforms were copied by value above, so freeing the argument leaves nothing
        // dangling.
        HNValue_free(&v);
    }
    HNObjectBitmapData_draw(self, source, &matrix, &cx, smoothing, 0);
    HNObject_unref(source);
    return count - used;
}

int32_t bdFillRect(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = valid(self);
    if (b == nullptr || count < 2)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    // The colour is still on the stack at this point, hence count - 1.
    if (!HNValue_isObject(v)) {
        HNValue_free(&v);
        return count - 1;
    }
    // An object that is not a Rectangle leaves this empty rectangle in place, and the colour is
    // still popped.
    YLRect r{0, 0, 0, 0};
    if (HNObjectRectangle_is(HNValue_object(v)))
        r = pixelRect(HNValue_object(v));
    HNValue_free(&v);
    const uint32_t colour = HNActionStackFrame_popColor(f);
    b->fillRect(&r, colour);
    return count - 2;
}

int32_t bdFloodFill(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = valid(self);
    if (b == nullptr || count < 3)
        return count;
    const int32_t x = HNActionStackFrame_popInt32(f);
    const int32_t y = HNActionStackFrame_popInt32(f);
    const uint32_t colour = HNActionStackFrame_popColor(f);
    b->floodFill(x, y, colour, f->machine->heap);
    return count - 3;
}

int32_t bdGetPixel(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f, bool withAlpha)
{
    HNBitmapData* b = valid(self);
    if (b == nullptr || count < 2)
        return count;
    const int32_t x = HNActionStackFrame_popInt32(f);
    const int32_t y = HNActionStackFrame_popInt32(f);
    const uint32_t c = withAlpha ? b->getPixel32(x, y) : b->getPixel(x, y);
    // Script integers are signed, so a colour with its top bit set reads as negative: 0xFF000000
    // becomes -16777216.
    HNValue_setInteger(result, static_cast<int32_t>(c), f->machine);
    return count - 2;
}
int32_t bdGetPixelRGB(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return bdGetPixel(self, count, result, f, false);
}
int32_t bdGetPixel32(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return bdGetPixel(self, count, result, f, true);
}

int32_t bdSetPixel(HNObject* self, int32_t count, HNActionStackFrame* f, bool withAlpha)
{
    HNBitmapData* b = valid(self);
    if (b == nullptr || count < 3)
        return count;
    const int32_t x = HNActionStackFrame_popInt32(f);
    const int32_t y = HNActionStackFrame_popInt32(f);
    const uint32_t colour = HNActionStackFrame_popColor(f);
    // Invalidates just when the buffer reports a change. The right and bottom edges are exclusive:
    // pixel (3, 4) gives 3, 4, 4, 5.
    if ((withAlpha ? b->setPixel32(x, y, colour) : b->setPixel(x, y, colour)) != 0) {
        YLRect r{x, y, x + 1, y + 1};
        b->invalidate(&r);
    }
    return count - 3;
}
int32_t bdSetPixelRGB(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return bdSetPixel(self, count, f, false);
}
int32_t bdSetPixel32(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    return bdSetPixel(self, count, f, true);
}

int32_t bdScroll(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = valid(self);
    if (b == nullptr || count < 2)
        return count;
    const int32_t x = HNActionStackFrame_popInt32(f);
    const int32_t y = HNActionStackFrame_popInt32(f);
    b->scroll(x, y);
    return count - 2;
}

int32_t bdColorTransform(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = valid(self);
    // Unlike the other methods, this one wants exactly two arguments; with a third, nothing is
    // applied or popped.
    if (b == nullptr || count != 2)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    const bool isRect = HNValue_isObject(v) && HNObjectRectangle_is(HNValue_object(v));
    // Read before the value is freed, since the rectangle belongs to the object that the value
    // holds.
    const YLRect r = isRect ? pixelRect(HNValue_object(v)) : YLRect{0, 0, 0, 0};
    HNValue_free(&v);
    if (!isRect)
        return count - 1;
    HNValue c = HNActionStackFrame_popValue(f);
    if (HNValue_isObject(c) && HNObjectColorTransform_is(HNValue_object(c))) {
        b->colorTransform(&r, HNObjectColorTransform_getColorTransform(HNValue_object(c)));
    }
    HNValue_free(&c);
    return count - 2;
}

// Expands a decoded bitmap element into a new buffer's straight-alpha pixels.
void unpremultiply(uint8_t* o, const uint8_t* s)
{
    const uint32_t a = s[3];
    // Without alpha there is no colour to recover, and the division below would be by zero.
    if (a == 0) {
        std::memset(o, 0, 4);
        return;
    }
    for (int c = 0; c < 3; ++c) {
        // Undoes the alpha scaling: with alpha 128, 64 becomes 128. A component equal to its alpha
        // gives 256, which is why the result is clamped to 255.
        const uint32_t v = a == 255 ? s[c] : s[c] * 256u / a;
        o[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    o[3] = static_cast<uint8_t>(a);
}

void fillFromDecoded(HNBitmapData* b, const HNDecodedBitmap& d)
{
    // The buffer must be 32-bit, and the decoded bitmap must be at least as large as the buffer,
    // since the loops are bounded by the buffer's size alone. bdLoadBitmap ensures this by
    // creating it with the bitmap's own size.
    const int32_t w = b->width(), h = b->height();
    for (int32_t y = 0; y < h; ++y) {
        // Source rows are rowBytes apart, which may include padding, while the buffer's rows are
        // packed at four bytes a pixel.
        const uint8_t* row = d.decodedData + static_cast<size_t>(y) * d.rowBytes;
        uint8_t* out = b->pixels() + static_cast<size_t>(y) * w * 4;
        for (int32_t x = 0; x < w; ++x, out += 4) {
            if (d.pixelFormat == kHNBitmapIndexed8) {
                // The table has four leading bytes before its four-byte entries, so index 3 is
                // read at offset 16. Without a table the pixels keep the fill the buffer was made
                // with.
                if (d.colorTable != nullptr)
                    unpremultiply(out, d.colorTable + 4 + 4 * row[x]);
            } else if (d.pixelFormat == kHNBitmapRGB565) {
                // The low byte comes first: bytes 0x00, 0xF8 make 0xF800, which is red index 31
                // with green and blue 0.
                const uint16_t p = static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
                out[0] = HN_PIXEL_5_TO_8_MAP[p >> 11];
                out[1] = HN_PIXEL_6_TO_8_MAP[(p >> 5) & 0x3F];
                out[2] = HN_PIXEL_5_TO_8_MAP[p & 0x1F];
                out[3] = 255;
            } else if (d.pixelFormat == kHNBitmap32) {
                // A bitmap without alpha is opaque whatever its fourth bytes hold.
                const uint8_t* in = row + 4 * x;
                const uint8_t opaque[4] = {in[0], in[1], in[2], 255};
                unpremultiply(out, d.hasAlpha ? in : opaque);
            }
        }
    }
}

int32_t bdLoadBitmap(HNObject*, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // The asset is looked up from the target's node, so a frame without a target cannot load
    // anything.
    if (count < 1 || f->target == nullptr)
        return count;
    char* id = HNActionStackFrame_popCString(f);
    HNPlayer* player = f->machine->player;
    YLElement* e = id != nullptr && player->core != nullptr
        ? player->core->findAsset(f->target->node, id)
        : nullptr;
    // The popped string belongs to this function and is needed no longer than the lookup.
    if (id != nullptr)
        YLMemoryManager::free(id);
    // The kind is checked before the cast, as the identifier may name an asset that is no bitmap.
    if (e == nullptr || e->kind != kYLElementBitmap)
        return count - 1;
    auto* bitmap = static_cast<YLElementBitmap*>(e);
    bitmap->decode(player);
    bitmap->addRef();
    const HNBitmapPixels& px = bitmap->pixels;
    HNObject* made = nullptr;
    // Textures are carried over as encoded bytes; other bitmaps are expanded into pixels in the
    // second branch.
    if (px.bitmapType == kHNBitmapTypeTexture || px.bitmapType == kHNBitmapTypeTextureInFile) {
        // The width and height are 16-bit values at offsets 2 and 4, so the last byte read is at
        // offset 5 and six bytes are the minimum.
        if (px.encodedData != nullptr && px.encodedLength >= 6) {
            const uint16_t w = zjx::load_le16(px.encodedData + 2);
            const uint16_t h = zjx::load_le16(px.encodedData + 4);
            made = HNObjectBitmapData_new(w, h, 0, px.bitmapType, player);
            auto* copy = made != nullptr
                ? static_cast<uint8_t*>(YLMemoryManager::alloc(player->heap, px.encodedLength))
                : nullptr;
            if (copy != nullptr) {
                std::memcpy(copy, px.encodedData, px.encodedLength);
                HNBitmapPixels& own = bufferOf(made)->element.pixels;
                own.encodedData = copy;
                own.encodedLength = px.encodedLength;
                own.ownsEncoded = 1;
            } else if (made != nullptr) {
                // A texture object without its bytes is dropped, so the script gets no result
                // instead of an empty bitmap.
                HNObject_unref(made);
                made = nullptr;
            }
        }
    } else if (px.decoded.decodedData != nullptr) {
        made = HNObjectBitmapData_new(bitmap->width(), bitmap->height(), 0,
            px.decoded.hasAlpha ? kHNBitmapTypeAlpha32 : kHNBitmapTypeOpaque32, player);
        HNBitmapData* b = made != nullptr ? bufferOf(made) : nullptr;
        // HNObjectBitmapData_new returns an object even when its buffer could not be made, so the
        // pixels are checked before being written.
        if (b != nullptr && b->hasPixels()) {
            fillFromDecoded(b, px.decoded);
            b->element.pixels.decoded.hasAlpha = px.decoded.hasAlpha;
        } else if (made != nullptr) {
            HNObject_unref(made);
            made = nullptr;
        }
    }
    // Nothing returns between decode() and here, so this runs whether or not an object was made.
    // Both branches have copied what they need by now.
    HNBitmapPixels_release(&bitmap->pixels);
    if (made != nullptr) {
        HNValue_setObject(result, made);
        HNObject_unref(made);
    }
    return count - 1;
}

// ---- drawing into a buffer

// A canvas over the buffer's own pixels: 16-bit buffers as R5G6B5, 32-bit ones as bytes R, G,
// B, A, premultiplied for the rasterizer while it draws (transparent buffers).
void premultiplyInPlace(HNBitmapData* b, bool back)
{
    uint8_t* p = b->pixels();
    // Assumes four bytes a pixel; the caller runs this on buffers of the 32-bit alpha type alone.
    const size_t n = static_cast<size_t>(b->width()) * b->height();
    for (size_t i = 0; i < n; ++i, p += 4) {
        const uint32_t a = p[3];
        if (a == 255)
            continue;
        // Clears the colour in both directions, so the colour stored under a fully transparent
        // pixel does not survive a draw. It also keeps the way back from dividing by zero.
        if (a == 0) {
            std::memset(p, 0, 4);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            // The way in truncates and the way back rounds, so a round trip can lose a little:
            // with alpha 128, 200 becomes 100 and then 199. Partly transparent pixels can thus
            // shift even where nothing was drawn.
            const uint32_t v = back ? (p[c] * 255u + a / 2) / a : p[c] * a / 255u;
            p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
}

} // namespace

HNObject* HNObjectBitmapData_new(
    uint32_t width, uint32_t height, uint32_t fill, uint8_t bitmapType, HNPlayer* player)
{
    if (player == nullptr)
        return nullptr;
    YLVirtualMachine2* vm = &player->vm;
    // Uses the prototype stored by HNScript_registerBitmapData, so registration has to come first
    // for instances to get the class's methods.
    HNObject* o = HNObject_newInstance(&kBitmapDataOps, vm->prototypes[kHNProtoBitmapData], vm);
    if (o == nullptr)
        return nullptr;
    // A failed initialization is not reported: the object comes back with an empty buffer, and the
    // caller has to test for pixels. The caller also owns the returned reference.
    HNObjectBitmapData_initialize(o, width, height, fill, bitmapType);
    return o;
}

void HNObjectBitmapData_initialize(
    HNObject* o, uint32_t width, uint32_t height, uint32_t fill, uint8_t bitmapType)
{
    if (HNBitmapData* b = bufferOf(o)) {
        (void)b->initialize(width, height, fill, bitmapType, o->machine->player);
        b->owner = o;
    }
}

bool HNObjectBitmapData_is(const HNObject* o) { return o != nullptr && o->ops == &kBitmapDataOps; }

int32_t HNObjectBitmapData_isValid(HNObject* o) { return validBuffer(o) ? 1 : 0; }

HNBitmapData* HNObjectBitmapData_getBuffer(HNObject* o)
{
    // Returns the buffer even when it is empty or disposed, unlike valid; callers that need pixels
    // must check.
    return bitmapDataOf(o) != nullptr ? bufferOf(o) : nullptr;
}

YLElementBitmap* HNObjectBitmapData_getBitmap(HNObject* o)
{
    HNBitmapData* b = HNObjectBitmapData_getBuffer(o);
    // The element lies inside the object itself, so the pointer lasts no longer than the object.
    return b != nullptr ? &b->element : nullptr;
}

uint32_t HNObjectBitmapData_getPixel(HNObject* o, int32_t x, int32_t y)
{
    HNBitmapData* b = valid(o);
    // An invalid buffer reads as 0, which cannot be told apart from a pixel whose value is 0.
    return b != nullptr ? b->getPixel(x, y) : 0;
}

int32_t HNObjectBitmapData_setPixel(HNObject* o, int32_t x, int32_t y, uint32_t colour)
{
    HNBitmapData* b = valid(o);
    if (b == nullptr || b->setPixel(x, y, colour) == 0)
        return 0;
    YLRect r{x, y, x + 1, y + 1};
    b->invalidate(&r);
    return 1;
}

void HNObjectBitmapData_invalidate(HNObject* o, YLRect* rect)
{
    if (HNBitmapData* b = valid(o))
        b->invalidate(rect);
}

void HNObjectBitmapData_dispose(HNObject* o)
{
    if (HNBitmapData* b = HNObjectBitmapData_getBuffer(o)) {
        // Nodes showing the bitmap hold references, and dispose() may drop them. This extra one
        // keeps the object, and the buffer inside it, alive until the call has returned.
        HNObject_ref(o);
        b->dispose();
        HNObject_unref(o);
    }
}

void HNObjectBitmapData_draw(HNObject* self, HNObject* source, const YLMatrix* matrix,
    const YLCxform* cx, uint8_t smoothing, uint8_t)
{
    HNBitmapData* b = valid(self);
    HNPlayer* player = self != nullptr ? self->machine->player : nullptr;
    // Rendering writes straight into raw pixels, so a buffer that holds a texture is left alone.
    if (b == nullptr || !b->hasRawPixels() || player == nullptr || player->core == nullptr)
        return;
    YLDisplay* display = &player->core->display;
    HNRaster* raster = display->raster;
    if (raster == nullptr)
        return;
    // The raster is shared with the display, so its quality is saved here and put back at the end.
    // An early return added in between would leave the display at the drawing quality.
    const int8_t quality = raster->qualityShift;
    // A value of -1 means no separate quality for bitmap drawing.
    if (raster->bitmapDrawQuality != -1)
        raster->qualityShift = raster->bitmapDrawQuality;
    const int32_t q = raster->qualityShift;
    // Takes twips to the raster's subpixels: with a shift of 2 the factor is 4/20, so one pixel of
    // 20 twips covers 4 subpixels.
    const YLFixed1 scale = YLFixed1_div(1 << q, 20);
    const YLMatrix base{scale, 0, 0, scale, 0, 0};
    YLMatrix m;
    const YLMatrix identity{0x10000, 0, 0, 0x10000, 0, 0};
    HNMatrix_multiply(matrix != nullptr ? matrix : &identity, &base, &m);

    YLDisplayNode* node = nullptr;
    bool temporary = false;
    if (HNBitmapData* from = valid(source)) {
        // A source with a texture but no pixels gets no node, and nothing is drawn.
        if (from->hasPixels()) {
            from->refreshDecoded();
            node = from->element.createDisplayNode(display);
            // A node made here has to be deleted below, whereas a clip's node belongs to the clip
            // and must survive the draw.
            temporary = node != nullptr;
            if (node != nullptr && smoothing)
                node->stateFlags |= kHNStateSmoothing;
        }
    } else if (hn_program_alive(source)) {
        // The cast relies on the test just before it, which also keeps a removed clip's node from
        // being used.
        node = static_cast<HNProgram*>(source)->node;
    }
    if (node != nullptr) {
        const bool alpha = b->type() == kHNBitmapTypeAlpha32;
        // The two conversions must stay paired around the draw: without the second one the buffer
        // would keep premultiplied colours, and scripts would read darkened values.
        if (alpha)
            premultiplyInPlace(b, false);
        node->draw(&b->element, &m, cx);
        if (alpha)
            premultiplyInPlace(b, true);
    }
    if (temporary)
        YLDisplayNode_delete(node);
    raster->qualityShift = quality;
    // No rectangle is given because the area touched by the draw is not tracked. It runs even if
    // there was no node to draw.
    b->invalidate(nullptr);
}

void HNScript_registerBitmapData(YLVirtualMachine2* vm, HNObject* global)
{
    HNValue flashValue = kHNValueUndefined;
    HNObject_getMember(global, "flash", &flashValue);
    HNObject* flash = HNValue_isObject(flashValue) ? HNValue_object(flashValue) : nullptr;
    // The flash object must already be a member of the global object; otherwise the class is not
    // registered at all.
    if (flash == nullptr) {
        HNValue_free(&flashValue);
        return;
    }
    HNObject* display = HNObjectObject_new(vm);
    HNObject* c = display != nullptr ? HNObject_newFunction(
                      &HNObjectBuiltInFunction_ops, bitmapDataConstructor, &kBitmapDataOps, vm)
                                     : nullptr;
    if (c != nullptr) {
        // The tables carry no length, so the null entry at the end of each has to stay last.
        static const HNClassMethod methods[] = {{"clone", bdClone}, {"dispose", bdDispose},
            {"draw", bdDraw}, {"fillRect", bdFillRect}, {"floodFill", bdFloodFill},
            {"getPixel", bdGetPixelRGB}, {"getPixel32", bdGetPixel32}, {"setPixel", bdSetPixelRGB},
            {"setPixel32", bdSetPixel32}, {"scroll", bdScroll},
            {"colorTransform", bdColorTransform}, {nullptr, nullptr}};
        static const HNClassProperty properties[] = {{"width", widthGet, readOnlySet},
            {"height", heightGet, readOnlySet}, {"transparent", transparentGet, readOnlySet},
            {"rectangle", rectangleGet, readOnlySet}, {nullptr, nullptr, nullptr}};
        static const HNClassMethod statics[] = {{"loadBitmap", bdLoadBitmap}, {nullptr, nullptr}};
        HNObject_addClassMembers(c, methods, properties, statics);
        // Adds the methods defined elsewhere to the same class, after the ones above.
        HNObject_addClassMembers(c, HNScript_bitmapDataTransferMethods(), nullptr, nullptr);
        if (HNVariable* v = HNVariablePool_newVariable(display->members, "BitmapData")) {
            HNValue_setObject(&v->value, c);
            v->flags = 7;
        }
        // Makes the prototype available to HNObjectBitmapData_new, so bitmaps made by host code
        // share the methods of those made by scripts.
        HNScript_setPrototype(vm, kHNProtoBitmapData, c->prototype);
        // The display object is attached to flash only if the constructor could be made, so no
        // empty package is left behind.
        if (HNVariable* v = HNVariablePool_newVariable(flash->members, "display")) {
            HNValue_setObject(&v->value, display);
            v->flags = 7;
        }
        HNObject_unref(c);
    }
    if (display != nullptr)
        HNObject_unref(display);
    // Freed last, because flash is borrowed from this value and is used until here.
    HNValue_free(&flashValue);
}
