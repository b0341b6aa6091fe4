// The runtime's extension object HNExt: how the phone's own user-interface content steers the
// runtime itself (the configuration word, host commands, assets, hit testing, the renderer's
// clip rectangle and texture limits, the collector and cache trimming, the settings of the
// core, renderer and main content as properties) and its member "BitmapData" with the pixel
// operations on script bitmaps (screen capture, dimming, row copies, scaled merging).
#include <cstring>

#include "HNArgs.h"
#include "HNBitmapData.h"
#include "HNCore.h"
#include "HNDownload.h"
#include "HNImage.h"
#include "HNEmbed.h"
#include "HNPlayer.h"
#include "YLRenderDriver.h"
#include "HNScript.h"
#include "YLContent.h"
#include "vzHAL.h"

namespace {

// Getters run without a frame: the machine is the this-object's.
HNPlayer* playerOf(HNObject* self) { return self->machine->player; }
// Can be null, so the methods test the result before touching the core.
HNCore* coreOf(HNObject* self) { return self->machine->core; }
// Null without a core, so callers need a single test before using a renderer setting.
HNRaster* rasterOf(HNObject* self)
{
    HNCore* core = coreOf(self);
    return core != nullptr ? core->display.raster : nullptr;
}

int32_t popInteger(HNActionStackFrame* f) { return HNActionStackFrame_popInt32(f); }
uint8_t popBoolean(HNActionStackFrame* f) { return HNActionStackFrame_popBoolean(f); }
// For values whose fraction matters, such as the frame rate.
double popDouble(HNActionStackFrame* f)
{
    YLFixed2 n;
    HNActionStackFrame_popNumber(f, &n);
    return YLFixed2_value(&n);
}
// A setter's value: the argument, or 0 / false without one.
int32_t setterInteger(int32_t count, HNActionStackFrame* f)
{
    return count >= 1 ? popInteger(f) : 0;
}
uint8_t setterBoolean(int32_t count, HNActionStackFrame* f)
{
    return count >= 1 ? popBoolean(f) : 0;
}
// What a setter returns: the count less the one value it popped, or the count as it was when there
// was none.
int32_t consumed(int32_t count) { return count >= 1 ? count - 1 : count; }

// The 32-bit buffer of a BitmapData with pixels, or null.
HNBitmapData* pixels32(HNObject* o)
{
    // The operations that use this address pixels as four bytes, so a 16-bit or compressed bitmap
    // has to be turned away here.
    HNBitmapData* b = HNObjectBitmapData_getBuffer(o);
    return b != nullptr && b->hasPixels() && b->is32() ? b : nullptr;
}
HNBitmapData* anyPixels(HNObject* o)
{
    HNBitmapData* b = HNObjectBitmapData_getBuffer(o);
    return b != nullptr && b->hasPixels() ? b : nullptr;
}
// Rows lie one after another without padding, four bytes a pixel. The caller must have checked
// that y lies inside the bitmap and that it is a 32-bit one.
uint8_t* rowOf(HNBitmapData* b, int32_t y)
{
    // Widened before multiplying, so the offset is computed in the size type and not in 32 bits.
    return b->pixels() + static_cast<size_t>(y) * b->width() * 4;
}

// ---- methods

int32_t extCommand(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // The methods return the number of arguments left on the stack; here there is none to leave.
    if (count < 1)
        return 0;
    char* name = HNActionStackFrame_popCString(f);
    char* argument = count >= 2 ? HNActionStackFrame_popCString(f) : nullptr;
    // Filled by the host when the command has an answer. The text then belongs to this method,
    // which copies it into the result and frees it. Without an answer the result is left alone.
    char* answer = nullptr;
    if (name != nullptr)
        hncb_DoHNCommand(playerOf(self), name, argument != nullptr ? argument : "", &answer);
    if (answer != nullptr) {
        HNValue_setCString(result, answer, self->machine->heap);
        YLMemoryManager::free(answer);
    }
    // Both texts were handed over by the pops and are freed once the host call is done; either may
    // be null.
    for (char* s : {name, argument})
        if (s != nullptr)
            YLMemoryManager::free(s);
    return count >= 2 ? count - 2 : count - 1;
}

// Has two forms: with one argument the asset goes to the core, with two into the content that the
// target clip belongs to. Both answer whether it was loaded.
int32_t extAddAsset(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    HNCore* core = coreOf(self);
    uint8_t loaded = 0;
    if (count >= 2) {
        // Into the content of the target clip's node.
        HNProgram* target = HNActionStackFrame_popProgram(f, f->target);
        // The target needs a node with an element, since the content is reached through them. If a
        // link is missing, the result is false, but both arguments are still consumed.
        YLDisplayNode* node = target != nullptr ? target->node : nullptr;
        if (core != nullptr && url != nullptr && node != nullptr && node->element != nullptr)
            loaded = core->addAsset(url, node->element->content, target);
        HNValue_setBoolean(result, loaded);
        if (url != nullptr)
            YLMemoryManager::free(url);
        return count - 2;
    }
    if (core != nullptr && url != nullptr)
        loaded = core->addAsset(url);
    HNValue_setBoolean(result, loaded);
    if (url != nullptr)
        YLMemoryManager::free(url);
    return count - 1;
}

int32_t extSetHNConfig(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // The result is set to false up front and stays so, because the answer of the configuration
    // call is dropped.
    HNValue_setBoolean(result, 0);
    if (count < 1)
        return count;
    // The player is there: a native method runs inside one.
    (void)hn_player_set_config(playerOf(self), static_cast<uint32_t>(popInteger(f)));
    return count - 1;
}

// Converts a point in stage pixels to the canvas and answers with the program of the display node
// found there. If no node is hit, or it has no program, the result is not touched.
int32_t extGetHitObject(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 2)
        return count;
    const int32_t x = popInteger(f);
    const int32_t y = popInteger(f);
    HNCore* core = coreOf(self);
    if (core == nullptr)
        return count - 2;
    // Stage twips to canvas pixels through the display's matrix.
    const YLMatrix& m = core->display.displayMatrix;
    // Pixels become twips in 64 bits, so the products with the 16.16 matrix words below do not
    // overflow 32.
    const int64_t sx = int64_t{x} * 20, sy = int64_t{y} * 20;
    // Takes a 16.16 product back to whole units, with halves going up.
    const auto round16 = [](int64_t v) { return (v + 0x8000) >> 16; };
    // Capped so that the shift count stays valid. With a factor of 1.0, no translation and a shift
    // of 2, x = 10 gives 200 twips and then 50.
    const int32_t shift = core->display.subPixelShift > 31 ? 31 : core->display.subPixelShift;
    const auto cx = static_cast<int32_t>((round16(m.a * sx) + round16(m.c * sy) + m.tx) >> shift);
    const auto cy = static_cast<int32_t>((round16(m.b * sx) + round16(m.d * sy) + m.ty) >> shift);
    YLDisplayNode* node = core->focus.findDisplayNodeAtPoint(cx, cy);
    if (node != nullptr && node->program != nullptr)
        HNValue_setObject(result, node->program);
    return count - 2;
}

int32_t extCreateBitmapData16(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 2)
        return count;
    // Only its count is used, to track how many arguments remain.
    HNArgs a{f, count};
    const int32_t width = popInteger(f);
    const int32_t height = popInteger(f);
    a.count -= 2;
    uint32_t colour = 0;
    // The colour is optional; without it the bitmap starts as 0.
    if (a.count > 0) {
        --a.count;
        colour = HNActionStackFrame_popColor(f);
    }
    // A zero or negative size creates nothing, and it is tested before the casts to unsigned. The
    // arguments are consumed either way.
    if (width > 0 && height > 0)
        if (HNObject* made = HNObjectBitmapData_new(static_cast<uint32_t>(width),
                static_cast<uint32_t>(height), colour, kHNBitmapTypeRaw565, playerOf(self))) {
            HNValue_setObject(result, made);
            // The reference from the creation is given up only after the result has been set; the
            // other order could destroy the object first.
            HNObject_unref(made);
        }
    return a.count;
}

// The picture file decoded into a new BitmapData of its size: the type asked for (0 transparent
// 32-bit, 1 opaque 32-bit, 2 RGB565), or by the picture (opaque 32-bit when every pixel is
// opaque); null when the file does not decode.
HNObject* bitmapFromFile(HNPlayer* player, const char* path, int32_t type)
{
    const bool sixteen = type == 2;
    HNDecodedImage image{};
    const bool decoded = HNBitmapData_decodeFile(player, path, sixteen, &image);
    HNObject* made = nullptr;
    const uint32_t bpp = image.format == kHNImageRGB565 ? 2 : 4;
    // The row length comes from the buffer size, so padded rows work: 32 bytes in 4 rows give 8 a
    // row, enough for 3 RGB565 pixels of 2 bytes. A height of 0 skips the division.
    const uint32_t stride = image.height > 0 ? image.size / image.height : 0;
    // A row must hold the full width, otherwise the loops below would read past it. A picture that
    // fails here gives null, like one that did not decode.
    if (decoded && image.pixels != nullptr && image.width > 0 && image.height > 0
        && uint32_t{image.width} * bpp <= stride) {
        const auto* in = static_cast<const uint8_t*>(image.pixels);
        // Stays true for RGB565 pictures, which have no alpha byte to look at. For 32-bit ones the
        // search ends at the first pixel whose alpha is not 255.
        bool opaque = true;
        for (uint32_t y = 0; bpp == 4 && opaque && y < image.height; ++y)
            for (uint32_t x = 0; opaque && x < image.width; ++x)
                opaque = in[y * stride + 4 * x + 3] == 255;
        // RGB565 wins when asked for. Type 1 forces the opaque kind and type 0 the transparent
        // one; only the automatic -1 depends on what the alpha search found.
        const uint8_t bitmapType = sixteen       ? kHNBitmapTypeRaw565
            : type == 1 || (type != 0 && opaque) ? kHNBitmapTypeOpaque32
                                                 : kHNBitmapTypeAlpha32;
        made = HNObjectBitmapData_new(image.width, image.height, 0, bitmapType, player);
        // Null also when the object exists but got no pixels; the object is then released below
        // and the answer is null.
        HNBitmapData* b = made != nullptr ? anyPixels(made) : nullptr;
        for (uint32_t y = 0; b != nullptr && y < image.height; ++y) {
            const uint8_t* row = in + y * stride;
            uint8_t* out = b->pixels() + size_t{y} * image.width * (sixteen ? 2 : 4);
            for (uint32_t x = 0; x < image.width; ++x) {
                // Alpha starts at 255 because an RGB565 source does not supply one.
                uint8_t rgba[4] = {0, 0, 0, 255};
                if (bpp == 2) {
                    // Pixels of 16 bits are stored low byte first, both here and in the output
                    // below.
                    const auto v = static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
                    // The channels are only shifted up, so the low bits stay zero: 0xFFFF becomes
                    // 248, 252, 248.
                    rgba[0] = static_cast<uint8_t>((v >> 11) << 3);
                    rgba[1] = static_cast<uint8_t>(((v >> 5) & 0x3F) << 2);
                    rgba[2] = static_cast<uint8_t>((v & 0x1F) << 3);
                } else {
                    std::memcpy(rgba, row + 4 * x, 4);
                }
                if (sixteen) {
                    // An RGB565 source is copied unchanged into an RGB565 bitmap; a 32-bit one is
                    // packed from its red, green and blue, and its alpha is dropped.
                    const uint16_t v = bpp == 2
                        ? static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8)
                        : HNBitmapData_to565(
                            uint32_t{rgba[0]} << 16 | uint32_t{rgba[1]} << 8 | rgba[2]);
                    out[2 * x] = static_cast<uint8_t>(v);
                    out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                } else {
                    // The opaque type needs 255 in every pixel, also when a transparent picture
                    // was forced into it.
                    if (bitmapType == kHNBitmapTypeOpaque32)
                        rgba[3] = 255;
                    std::memcpy(out + 4 * x, rgba, 4);
                }
            }
        }
        if (b != nullptr) {
            // The alpha flag is set before the bitmap is reported as changed.
            b->element.pixels.decoded.hasAlpha = bitmapType == kHNBitmapTypeAlpha32 ? 1 : 0;
            b->invalidate(nullptr);
        } else if (made != nullptr) {
            HNObject_unref(made);
            made = nullptr;
        }
    }
    // Freed whenever the decoder left a buffer, so also when the picture was refused above.
    if (image.pixels != nullptr)
        hncb_MemFree(player, image.pixels);
    return made;
}

// A compressed texture file as a new BitmapData of its size holding the own compressed texture
// (type 52, 53 for ATC), drawn by the GL renderer; null when the file is refused.
HNObject* textureFromFile(HNPlayer* player, const uint8_t* bytes, uint32_t size)
{
    // Starts as one pixel by one; the size comes from the file when the texture is loaded.
    HNObject* made = HNObjectBitmapData_new(1, 1, 0, kHNBitmapTypeTexture, player);
    HNBitmapData* b = made != nullptr ? HNObjectBitmapData_getBuffer(made) : nullptr;
    // Only the answer 1 counts as success; with any other the new object is released.
    if (b != nullptr && b->loadCompressed(bytes, size, true) == 1)
        return made;
    HNObject_unref(made);
    return nullptr;
}

int32_t extCreateBitmapDataFromFile(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    char* url = HNActionStackFrame_popCString(f);
    // Without a type argument, -1 lets the picture decide.
    int32_t type = -1;
    if (count >= 2)
        type = popInteger(f);
    HNPlayer* player = playerOf(self);
    // A relative address is resolved against the player's base, or against an empty text when
    // there is none.
    char* path = url != nullptr
        ? HNDownloader_resolveURL(
            player->baseURL != nullptr ? YLString_text(player->baseURL) : "", url, player->heap)
        : nullptr;
    HNObject* made = nullptr;
    int32_t size = 0;
    // The whole file is read to find out its kind. The bytes go on to the texture loader, while an
    // ordinary picture is decoded again from its path.
    auto* bytes
        = path != nullptr ? static_cast<uint8_t*>(hncb_FileReadAll(player, path, &size)) : nullptr;
    if (bytes != nullptr && HNBitmap_isCompressedFile(bytes, static_cast<uint32_t>(size))) {
        // A compressed texture file stays compressed: only the compressed type or the file's own
        // type takes it.
        if (type == 3 || type < 0 || type > 3)
            made = textureFromFile(player, bytes, static_cast<uint32_t>(size));
    } else if (bytes != nullptr && type != 3) {
        // Type 3 asks for a compressed texture, so an ordinary picture gives nothing with it.
        // Types outside 0 to 3 are treated like no type at all.
        made = bitmapFromFile(player, path, type < 0 || type > 2 ? -1 : type);
    }
    if (bytes != nullptr)
        hncb_MemFree(player, bytes);
    // On failure the result stays as it was, but the arguments count as consumed.
    if (made != nullptr) {
        HNValue_setObject(result, made);
        HNObject_unref(made);
    }
    for (char* s : {url, path})
        if (s != nullptr)
            YLMemoryManager::free(s);
    return count >= 2 ? count - 2 : count - 1;
}

int32_t extSetLoadImageSize(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNCore* core = coreOf(self);
    // Cleared before the arguments are counted, so a call with fewer than two resets the size.
    if (core != nullptr)
        core->loadImageWidth = core->loadImageHeight = 0;
    if (count < 2)
        return count;
    const int32_t width = popInteger(f);
    const int32_t height = popInteger(f);
    if (core != nullptr) {
        core->loadImageWidth = width;
        core->loadImageHeight = height;
    }
    return count - 2;
}

int32_t extDoGC(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    // Just raises a request on the machine; nothing is collected inside this call, so the objects
    // in use here stay valid.
    self->machine->gcRequested = 1;
    return count;
}

int32_t extFreeCache(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 1)
        return count;
    const int32_t bytes = popInteger(f);
    // Stores the threshold only; no cache is trimmed inside this call.
    if (HNCore* core = coreOf(self))
        core->cacheTrimThreshold = bytes;
    return count - 1;
}

int32_t extSetClipRect(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNCore* core = coreOf(self);
    // Fewer than four arguments remove the clip rectangle and stay on the stack.
    if (count < 4) {
        if (core != nullptr)
            HNRect_setEmpty(&core->display.extClipRect);
        return count;
    }
    int32_t v[4];
    for (int32_t& n : v)
        n = popInteger(f) * 20;
    // The arguments are x, y, width and height in pixels, stored as edges in twips: 10, 20, 100,
    // 50 becomes 200, 400, 2200, 1400.
    if (core != nullptr)
        HNRect_set(&core->display.extClipRect, v[0], v[1], v[0] + v[2], v[1] + v[3]);
    return count - 4;
}

// The number's integer part into the renderer's texture limit; the result is the number.
int32_t setTextureLimit(
    HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f, int32_t HNRaster::*limit)
{
    // The two texture size methods share this and name the renderer's field through a pointer to
    // member.
    if (count < 1)
        return count;
    YLFixed2 n;
    HNActionStackFrame_popNumber(f, &n);
    // Set before the renderer is looked up, so the script gets its number back even when there is
    // none. The field takes the part before the point: 1024.9 is stored as 1024.
    HNValue_setNumber(result, n, self->machine);
    if (HNRaster* raster = rasterOf(self))
        raster->*limit = static_cast<int32_t>(YLFixed2_value(&n));
    return count - 1;
}

// The GL renderer sizes its temporary texture buffer from the maximum.
int32_t extSetMaxTextureSize(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    // Covers the call without an argument, where setTextureLimit returns before setting a result.
    HNValue_setInteger(result, 0, self->machine);
    const int32_t left = setTextureLimit(self, count, result, f, &HNRaster::configuredTextureSize);
    HNCore* core = coreOf(self);
    // The driver is told after the new limit is stored, since it reads the size from there.
    if (count >= 1 && core != nullptr && core->display.driver != nullptr)
        core->display.driver->textureSizeChanged();
    return left;
}

int32_t extSetMinTextureSize(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    return setTextureLimit(self, count, result, f, &HNRaster::minTextureSize);
}

int32_t extMakeTexture(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNValue_setBoolean(result, 0);
    HNRaster* raster = rasterOf(self);
    // The context must be current before a texture can be built. If that fails, nothing is popped
    // and the result stays false.
    if (count < 1 || raster == nullptr || !raster->glActive
        || !hncb_EGLMakeCurrent(playerOf(self), raster->eglSurface, raster->eglContext))
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    int32_t left = count - 1;
    HNBitmapData* b = HNValue_isObject(v) ? anyPixels(HNValue_object(v)) : nullptr;
    if (b != nullptr) {
        // On the GL surface the element's texture is built at once.
        if (coreOf(self)->display.canvas.pixelFormat == kHNPixelFormatGL && b->driver() != nullptr)
            (void)b->driver()->makeBitmapTexture(&b->element);
        // The optional second argument is looked at only when the first was a bitmap with pixels;
        // otherwise it stays on the stack.
        if (left > 0) {
            --left;
            // The pop stands first in the condition, so the argument is consumed on other surfaces
            // too. The original data is dropped only on a GL surface and after the texture step
            // above.
            if (popBoolean(f) && coreOf(self)->display.canvas.pixelFormat == kHNPixelFormatGL)
                b->element.freeOriginalData();
        }
        HNValue_setBoolean(result, 1);
    }
    // Freed last, because the bitmap used above belongs to the object held by this value.
    HNValue_free(&v);
    return left;
}

int32_t extSetRenderer(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    // At most two arguments are taken, and further ones are left. A missing mode or keep flag
    // counts as 0.
    const int32_t taken = count > 2 ? 2 : count;
    const int32_t mode = taken >= 1 ? popInteger(f) : 0;
    const int32_t keep = taken >= 2 ? popInteger(f) : 0;
    if (HNCore* core = coreOf(self))
        (void)core->display.setRenderer(mode, keep != 0); // 2: the host has no EGL
    return count - taken;
}

int32_t extGetRenderer(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    // Without a core the format counts as 0, which answers 0, like the formats not named below.
    HNCore* core = coreOf(self);
    const uint8_t format = core != nullptr ? core->display.canvas.pixelFormat : 0;
    HNValue_setInteger(result, format == 15 ? 1 : format == 16 ? 2 : 0, self->machine);
    return count;
}

// ---- properties

// A flag setting: read as a boolean, written as the value's truth.
#define HN_FLAG_SETTING(name, owner, field)                                                        \
    int32_t name##Get(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)         \
    {                                                                                              \
        if (auto* o = owner##Of(self))                                                             \
            HNValue_setBoolean(result, o->field ? 1 : 0);                                          \
        return count;                                                                              \
    }                                                                                              \
    int32_t name##Set(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)              \
    {                                                                                              \
        const uint8_t b = setterBoolean(count, f);                                                 \
        if (auto* o = owner##Of(self))                                                             \
            o->field = b;                                                                          \
        return consumed(count);                                                                    \
    }
// Each use creates a getter and a setter; the second word picks coreOf or rasterOf. When that
// owner is missing, the getter leaves the result alone and the setter still consumes its argument.
HN_FLAG_SETTING(disableFocusMoveByKey, core, keyNavigationDisabled)
HN_FLAG_SETTING(breakByWord, core, breakByWord)
HN_FLAG_SETTING(noDelayLoadMovie, core, noDelayLoadMovie)
HN_FLAG_SETTING(showCursorOfDynamicText, core, focus.showCaretInDynamicText)
HN_FLAG_SETTING(freeNativeBitmapDataOnPV3D, raster, freeNativeBitmapDataOn3D)
HN_FLAG_SETTING(clearThinLine, raster, clearThinLine)
#undef HN_FLAG_SETTING

// A setting of 8 bits: read as an integer, written as the integer's low 8 bits.
#define HN_BYTE_SETTING(name, owner, field, type)                                                  \
    int32_t name##Get(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)         \
    {                                                                                              \
        if (auto* o = owner##Of(self))                                                             \
            HNValue_setInteger(result, o->field, self->machine);                                   \
        return count;                                                                              \
    }                                                                                              \
    int32_t name##Set(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)              \
    {                                                                                              \
        const int32_t n = setterInteger(count, f);                                                 \
        if (auto* o = owner##Of(self))                                                             \
            o->field = static_cast<type>(n);                                                       \
        return consumed(count);                                                                    \
    }
HN_BYTE_SETTING(drawQuality, raster, bitmapDrawQuality, int8_t)
HN_BYTE_SETTING(blinkRate, core, focus.blinkPeriod, uint8_t)
HN_BYTE_SETTING(cacheType, core, display.cacheAsBitmapType, uint8_t)
#undef HN_BYTE_SETTING

int32_t backgroundGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (HNCore* core = coreOf(self)) {
        const YLDisplay& d = core->display;
        // Packed as red, green, blue from the high byte down: 255, 128, 0 reads as 0xFF8000.
        HNValue_setInteger(result,
            int32_t{d.backgroundRed} << 16 | int32_t{d.backgroundGreen} << 8 | d.backgroundBlue,
            self->machine);
    }
    return count;
}
int32_t backgroundSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    const auto colour = static_cast<uint32_t>(setterInteger(count, f));
    if (HNCore* core = coreOf(self)) {
        YLDisplay& d = core->display;
        const uint32_t now
            = uint32_t{d.backgroundRed} << 16 | uint32_t{d.backgroundGreen} << 8 | d.backgroundBlue;
        // Only the low 24 bits count, so bits above them do not make a colour new. Setting the
        // same colour again does not cause a full redraw.
        if ((colour & 0xFFFFFF) != now) {
            d.backgroundRed = static_cast<uint8_t>(colour >> 16);
            d.backgroundGreen = static_cast<uint8_t>(colour >> 8);
            d.backgroundBlue = static_cast<uint8_t>(colour);
            // The background shows wherever nothing is drawn, so a new colour needs the whole
            // picture again.
            d.redrawAll = 1;
        }
    }
    return consumed(count);
}

// The first content, when it is a Flash one; otherwise null, and the frame rate then reads as
// nothing and ignores writes.
YLContent* swfMain(HNObject* self)
{
    HNCore* core = coreOf(self);
    YLContent* main = core != nullptr ? core->contents : nullptr;
    return main != nullptr && main->type == kYLContentFlash ? main : nullptr;
}
int32_t frameRateGet(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame*)
{
    if (YLContent* main = swfMain(self))
        HNValue_setDouble(result, main->frameRateRaw() / 256.0, self->machine);
    return count;
}
int32_t frameRateSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    const double rate = count >= 1 ? popDouble(f) : 0;
    YLContent* main = swfMain(self);
    // The upper bound keeps the 8.8 value inside 16 bits. The lower one rejects the 0 of a missing
    // argument before the division. A rate of 12.5 is stored as 3200 with a period of 80
    // milliseconds.
    if (main != nullptr && rate >= 0.01 && rate < 256)
        main->setFrameRate(static_cast<uint16_t>(rate * 256), static_cast<uint32_t>(1000 / rate));
    return consumed(count);
}

// ---- BitmapData member

int32_t bdCaptureRect(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNCore* core = coreOf(self);
    if (core == nullptr)
        return count;
    const HNCanvas& canvas = core->display.canvas;
    // A GL surface has no pixel pointer and is read through the driver instead. For another
    // canvas, missing pixels end the call with the arguments still on the stack.
    if (canvas.pixels == nullptr && canvas.pixelFormat != kHNPixelFormatGL)
        return count;
    // The whole canvas is captured unless all four numbers are given; one to three arguments are
    // left unpopped.
    int32_t x = 0, y = 0, width = canvas.width, height = canvas.height;
    int32_t left = count;
    if (count >= 4) {
        x = popInteger(f);
        y = popInteger(f);
        width = popInteger(f);
        height = popInteger(f);
        left = count - 4;
        // A negative start moves to 0, but the width and height are not shortened by the part cut
        // off.
        x = x < 0 ? 0 : x;
        y = y < 0 ? 0 : y;
        if (x >= canvas.width || y >= canvas.height || width < 0 || height < 0)
            return left;
        // Compared with the room left, because adding x and width first could overflow. On a
        // canvas 240 wide, x 200 with width 100 captures 40 columns.
        width = width < canvas.width - x ? width : canvas.width - x;
        height = height < canvas.height - y ? height : canvas.height - y;
    }
    // Also catches an empty canvas, before the sizes are cast to unsigned.
    if (width <= 0 || height <= 0)
        return left;
    HNObject* made = HNObjectBitmapData_new(static_cast<uint32_t>(width),
        static_cast<uint32_t>(height), 0xFF000000u, kHNBitmapTypeOpaque32, playerOf(self));
    HNBitmapData* b = made != nullptr ? pixels32(made) : nullptr;
    if (b == nullptr) {
        HNObject_unref(made);
        return left;
    }
    if (canvas.pixelFormat == kHNPixelFormatGL) {
        // Surface rows from y + height - 1 down to y fill the bitmap from the top; they come as
        // bytes R, G, B, A, the bitmap's own order, so no channel swap is needed.
        YLRenderDriver* driver = core->display.driver;
        bool read = driver != nullptr;
        // With y 0 and height 100, bitmap row 0 is read from surface row 99. Reading stops at the
        // first row that fails.
        for (int32_t j = 0; read && j < height; ++j)
            read = driver->readSurfaceRow(x, y + height - 1 - j, width, rowOf(b, j));
        // The surface may hold other alpha values, while the new bitmap is of the opaque type and
        // needs 255 throughout.
        for (int32_t j = 0; j < height; ++j) {
            uint8_t* out = rowOf(b, j);
            for (int32_t i = 0; i < width; ++i)
                out[4 * i + 3] = 255;
        }
        // A partly read bitmap is released and not handed out, so the result stays untouched.
        if (!read) {
            HNObject_unref(made);
            return left;
        }
        b->invalidate(nullptr);
        HNValue_setObject(result, made);
        HNObject_unref(made);
        return left;
    }
    for (int32_t j = 0; j < height; ++j) {
        uint8_t* out = rowOf(b, j);
        // Offsets in a software canvas use its own stride in bytes and two bytes per pixel; the
        // bitmap's rows have no padding.
        const auto* in = static_cast<const uint8_t*>(canvas.pixels)
            + static_cast<size_t>(y + j) * canvas.stride + static_cast<size_t>(x) * 2;
        for (int32_t i = 0; i < width; ++i, out += 4) {
            if (canvas.pixelFormat == kHNPixelFormatR5G6B5) {
                const uint16_t v = static_cast<uint16_t>(in[2 * i] | in[2 * i + 1] << 8);
                const uint32_t r = v >> 11, g = (v >> 5) & 0x3F, bl = v & 0x1F;
                const uint32_t g8 = g << 2;
                // The top bits are repeated at the bottom so that full red, 31, becomes 255 and
                // not 248; 16 becomes 132.
                out[0] = static_cast<uint8_t>(r << 3 | r >> 2);
                // Green gets its two low bits set unless it is 0: 63 becomes 255, 1 becomes 7, and
                // black stays black.
                out[1] = static_cast<uint8_t>(g8 != 0 ? g8 | 3 : 0);
                out[2] = static_cast<uint8_t>(bl << 3 | bl >> 2);
            } else {
                out[0] = out[1] = 0;
                out[2] = 255;
            }
            out[3] = 255;
        }
    }
    b->invalidate(nullptr);
    HNValue_setObject(result, made);
    HNObject_unref(made);
    return left;
}

// The destination and source of a pixel operation (two objects popped), each a 32-bit buffer
// or null.
void popPair(HNActionStackFrame* f, HNObject** dst, HNObject** src)
{
    *dst = HNActionStackFrame_popObject(f);
    *src = HNActionStackFrame_popObject(f);
}
// Gives back the two references taken by popPair; it must run after the last use of their buffers.
void releasePair(HNObject* dst, HNObject* src)
{
    HNObject_unref(dst);
    HNObject_unref(src);
}

// dimCopy(destination, source, amount): subtracts the amount from red, green and blue. The
// destination keeps its own alpha bytes.
int32_t bdDimCopy(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 3 || coreOf(self) == nullptr)
        return count;
    HNObject *dst, *src;
    popPair(f, &dst, &src);
    const int32_t amount = popInteger(f);
    HNBitmapData* d = pixels32(dst);
    HNBitmapData* s = pixels32(src);
    // One index runs through both buffers, so the sizes must match exactly. A mismatch copies
    // nothing, yet the three arguments are consumed.
    if (d != nullptr && s != nullptr && d->width() == s->width() && d->height() == s->height()) {
        const size_t n = size_t{d->width()} * d->height();
        uint8_t* out = d->pixels();
        const uint8_t* in = s->pixels();
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                // Held at 0 from below: with an amount of 50, 200 becomes 150 and 30 becomes 0.
                // Each byte is read just before its place is written, so a bitmap can be dimmed
                // onto itself.
                const int32_t v = in[4 * i + c] - amount;
                out[4 * i + c] = static_cast<uint8_t>(v < 0 ? 0 : v);
            }
        d->invalidate(nullptr);
    }
    releasePair(dst, src);
    return count - 3;
}

// lineCopy(destination, source, from, rows, to, ...): copies blocks of whole rows, with as many
// groups of three numbers as are given.
int32_t bdLineCopy(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 5 || coreOf(self) == nullptr)
        return count;
    HNObject *dst, *src;
    popPair(f, &dst, &src);
    int32_t left = count - 2;
    HNBitmapData* d = pixels32(dst);
    HNBitmapData* s = pixels32(src);
    // With equal widths several rows can be moved as one block. If the pair does not fit, the
    // groups stay on the stack and are part of the returned count.
    if (d != nullptr && s != nullptr && d->width() == s->width()) {
        const size_t rowBytes = size_t{d->width()} * 4;
        // One or two numbers after the last full group are left unpopped.
        while (left >= 3) {
            const int32_t from = popInteger(f);
            int32_t rows = popInteger(f);
            const int32_t to = popInteger(f);
            left -= 3;
            // A group out of range is skipped after its three numbers were popped, so the next
            // group still starts at the right place.
            if (from < 0 || to < 0 || from >= s->height() || to >= d->height() || rows <= 0)
                continue;
            // Cut to what the source has from its first row and then to what the destination has
            // room for. From row 90 of 100, a request for 20 rows copies 10.
            rows = rows < s->height() - from ? rows : s->height() - from;
            rows = rows < d->height() - to ? rows : d->height() - to;
            // The move must cope with overlap, as source and destination can be the same bitmap.
            std::memmove(rowOf(d, to), rowOf(s, from), rowBytes * static_cast<size_t>(rows));
        }
        d->invalidate(nullptr);
    }
    releasePair(dst, src);
    return left;
}

// Puts one RGBA pixel over another, weighted by the alpha of the incoming one. A fully transparent
// pixel changes nothing and a fully opaque one replaces the target.
void blend(uint8_t* out, const uint8_t* in)
{
    const uint32_t a = in[3];
    if (a == 0)
        return;
    if (a == 255) {
        std::memcpy(out, in, 4);
        return;
    }
    // An opaque target stays opaque, so only its colours are mixed. With alpha 128, 200 over 100
    // gives 38300 / 256, that is 149.
    if (out[3] == 255) {
        for (int c = 0; c < 3; ++c)
            out[c] = static_cast<uint8_t>((a * in[c] + (255 - a) * out[c]) / 256);
        return;
    }
    const uint32_t alpha = a + out[3] * (255 - a) / 256;
    if (alpha == 0)
        return;
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>((a * in[c] + (255 - a) * out[c]) / alpha);
    out[3] = static_cast<uint8_t>(alpha);
}

// mergeRect(destination, source, rectangle): draws the whole source scaled into the rectangle,
// picking one source pixel for each target pixel and blending it there.
int32_t bdMergeRect(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    if (count < 3 || coreOf(self) == nullptr)
        return count;
    HNObject *dst, *src;
    popPair(f, &dst, &src);
    HNObject* rect = HNActionStackFrame_popObject(f);
    HNBitmapData* d = pixels32(dst);
    HNBitmapData* s = pixels32(src);
    if (d != nullptr && s != nullptr && HNObjectRectangle_is(rect)) {
        const YLRect& r = *HNObjectRectangle_getRect(rect);
        // The rectangle is held in twips; the division to pixels drops fractions toward zero.
        const int32_t left = r.xmin / 20, top = r.ymin / 20, right = r.xmax / 20,
                      bottom = r.ymax / 20;
        const int32_t dw = d->width(), dh = d->height();
        // Skips rectangles wholly outside the destination. The last two tests also keep the
        // divisions below from dividing by zero.
        if (left <= dw && right >= 0 && top <= dh && bottom >= 0 && right != left
            && bottom != top) {
            // The source distance per target pixel, in 1/256 of a pixel: a source 100 wide drawn
            // 200 wide gives 128.
            const int32_t stepX = s->width() * 256 / (right - left);
            const int32_t stepY = s->height() * 256 / (bottom - top);
            // The loops cover only the part inside the destination, so rows and columns written
            // there exist.
            const int32_t x0 = left > 0 ? left : 0, y0 = top > 0 ? top : 0;
            const int32_t x1 = right < dw ? right : dw, y1 = bottom < dh ? bottom : dh;
            // The source pixel at the clipped corner. With left at -50 and a step of 128, the
            // first visible column starts at source column 25.
            const int32_t baseX = stepX * (x0 - left) / 256, baseY = stepY * (y0 - top) / 256;
            for (int32_t y = y0; y < y1; ++y) {
                const int32_t sy = baseY + stepY * (y - y0) / 256;
                if (sy < 0 || sy >= s->height())
                    continue;
                uint8_t* out = rowOf(d, y);
                const uint8_t* in = rowOf(s, sy);
                for (int32_t x = x0; x < x1; ++x) {
                    // Continuing that example, x = 3 adds 384 / 256, which is 1, and reads column
                    // 26.
                    const int32_t sx = baseX + stepX * (x - x0) / 256;
                    // The steps are rounded, so the source position is checked before each read.
                    if (sx >= 0 && sx < s->width())
                        blend(out + 4 * x, in + 4 * sx);
                }
            }
        }
        d->invalidate(nullptr);
    }
    releasePair(dst, src);
    HNObject_unref(rect);
    return count - 3;
}

} // namespace

// Installs the methods and properties on the extension object and builds its "BitmapData" member.
// The object needs its member pool ready, as the new variable is created there.
void HNScript_fillExtension(YLVirtualMachine2* vm, HNObject* ext)
{
    static const HNClassMethod methods[] = {{"command", extCommand}, {"addAsset", extAddAsset},
        {"setHNConfig", extSetHNConfig}, {"getHitObject", extGetHitObject},
        {"loadBitmapData", HNObjectHNExt_loadBitmapData},
        {"saveBitmapData", HNObjectHNExt_saveBitmapData},
        {"createBitmapData16", extCreateBitmapData16},
        {"createBitmapDataFromFile", extCreateBitmapDataFromFile},
        {"setLoadImageSize", extSetLoadImageSize}, {"doGC", extDoGC}, {"freeCache", extFreeCache},
        {"setClipRect", extSetClipRect}, {"setMaxTextureSize", extSetMaxTextureSize},
        {"setMinTextureSize", extSetMinTextureSize}, {"makeTexture", extMakeTexture},
        {"setRenderer", extSetRenderer}, {"getRenderer", extGetRenderer}, {nullptr, nullptr}};
    // Each entry pairs a name with a getter and a setter, most of them produced by the setting
    // macros above. The row of nulls ends the table.
    static const HNClassProperty properties[]
        = {{"freeNativeBitmapDataOnPV3D", freeNativeBitmapDataOnPV3DGet,
               freeNativeBitmapDataOnPV3DSet},
            {"disableFocusMoveByKey", disableFocusMoveByKeyGet, disableFocusMoveByKeySet},
            {"breakByWord", breakByWordGet, breakByWordSet},
            {"clearThinLine", clearThinLineGet, clearThinLineSet},
            {"bitmapDataDrawQuality", drawQualityGet, drawQualitySet},
            {"noDelayLoadMovie", noDelayLoadMovieGet, noDelayLoadMovieSet},
            {"cursorBlinkRate", blinkRateGet, blinkRateSet},
            {"showCursorOfDynamicText", showCursorOfDynamicTextGet, showCursorOfDynamicTextSet},
            {"frameRate", frameRateGet, frameRateSet},
            {"backgroundColor", backgroundGet, backgroundSet},
            {"cacheAsBitmapType", cacheTypeGet, cacheTypeSet}, {nullptr, nullptr, nullptr}};
    // The first four entries run the same functions as the methods of the extension object itself,
    // so a change to one of them shows under both names.
    static const HNClassMethod bitmapMethods[]
        = {{"load", HNObjectHNExt_loadBitmapData}, {"save", HNObjectHNExt_saveBitmapData},
            {"create16", extCreateBitmapData16}, {"createFromFile", extCreateBitmapDataFromFile},
            {"captureRect", bdCaptureRect}, {"dimCopy", bdDimCopy}, {"lineCopy", bdLineCopy},
            {"mergeRect", bdMergeRect}, {nullptr, nullptr}};
    HNObject_addNativeMethods(ext, methods);
    HNObject_addNativeProperties(ext, properties);
    // If the object cannot be created, the extension keeps its methods and properties and just
    // lacks this member.
    if (HNObject* bitmap = HNObjectObject_new(vm)) {
        HNObject_addNativeMethods(bitmap, bitmapMethods);
        if (HNVariable* v = HNVariablePool_newVariable(ext->members, "BitmapData")) {
            HNValue_setObject(&v->value, bitmap);
            v->flags = 3;
        }
        // The creation's reference is dropped after the variable has been set, and also when no
        // variable could be made, so the object does not leak.
        HNObject_unref(bitmap);
    }
}
