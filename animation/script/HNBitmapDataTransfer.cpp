// BitmapData's pixel-transfer and channel methods: copyPixels, copyChannel, merge, paletteMap,
// threshold, pixelDissolve, noise, perlinNoise, getColorBoundsRect and hitTest. Each reads and
// checks its script arguments and clips its regions; the pixel work is the buffer's
// (HNBitmapDataCompose.cpp) but for copyChannel, noise and getColorBoundsRect, done here.
#include <cstring>

#include "HNBitmapData.h"
#include "HNPlayer.h"
#include "HNScript.h"
#include "YLUtilities.h"
#include "zjx/base/byte_order.h"

namespace {

// Implements the script methods that move, combine or examine bitmap pixels. Each method finds its
// buffer with validBuffer, which gives null for an object without raw pixels, and takes its
// arguments through Popped, which counts those left and keeps popped values alive until the method
// ends. Rectangles and points are turned from twentieths of a pixel into whole pixels before use.
// A method returns how many of its arguments are still on the stack, so each pop has to be matched
// by a lower count.
HNBitmapData* validBuffer(HNObject* o)
{
    HNBitmapData* b = o != nullptr ? HNObjectBitmapData_getBuffer(o) : nullptr;
    return b != nullptr && b->hasRawPixels() ? b : nullptr;
}

// The arguments as popped, each released when the method ends.
struct Popped {
    // The frame is borrowed; left must equal the number of arguments still on it, as the methods
    // return it.
    HNActionStackFrame* f;
    int32_t left;
    // Room for nine values taken with pop; paletteMap takes the most, three leading arguments and
    // four tables. The typed readers below use no place here.
    HNValue held[9] = {};
    int32_t count = 0;
    // The value stays owned by this struct, so pointers taken from it are good until the method
    // returns. Past the last argument it gives undefined and uses no place in held.
    HNValue pop()
    {
        if (left < 1)
            return kHNValueUndefined;
        --left;
        HNValue v = HNActionStackFrame_popValue(f);
        held[count++] = v;
        return v;
    }
    // The fallback is for an argument the caller left out; one that is present is converted,
    // whatever its kind.
    int32_t integer(int32_t otherwise)
    {
        if (left < 1)
            return otherwise;
        --left;
        return HNActionStackFrame_popInt32(f);
    }
    bool boolean(bool otherwise)
    {
        if (left < 1)
            return otherwise;
        --left;
        return HNActionStackFrame_popBoolean(f) != 0;
    }
    uint32_t colour(uint32_t otherwise)
    {
        if (left < 1)
            return otherwise;
        --left;
        return HNActionStackFrame_popColor(f);
    }
    ~Popped()
    {
        for (int32_t i = 0; i < count; ++i)
            HNValue_free(&held[i]);
    }
};

// The pointer is borrowed from the value and adds no reference.
HNObject* objectOf(HNValue v) { return HNValue_isObject(v) ? HNValue_object(v) : nullptr; }

// Division drops the part of a pixel toward zero: 39 gives 1 and -39 gives -1.
YLRect pixelsOf(const YLRect* r)
{
    return YLRect{r->xmin / 20, r->ymin / 20, r->xmax / 20, r->ymax / 20};
}

HNPoint pixelsOf(const HNPoint* p) { return HNPoint{p->x / 20, p->y / 20}; }

// The source, rectangle and point arguments of copyPixels, copyChannel and merge: false when
// the method stops.
bool sourceArguments(Popped& a, HNBitmapData** source, YLRect* rect, HNPoint* point)
{
    *source = validBuffer(objectOf(a.pop()));
    // The source must be 32-bit, as copyChannel walks it four bytes to a pixel.
    if (*source == nullptr || !(*source)->is32())
        return false;
    HNObject* r = objectOf(a.pop());
    // A value that is no object stops the method, but an object of another class stands for an
    // empty rectangle, and below for the point 0,0.
    if (r == nullptr)
        return false;
    *rect = HNObjectRectangle_is(r) ? pixelsOf(HNObjectRectangle_getRect(r)) : YLRect{0, 0, 0, 0};
    HNObject* p = objectOf(a.pop());
    if (p == nullptr)
        return false;
    *point = HNObjectPoint_is(p) ? pixelsOf(HNObjectPoint_getPoint(p)) : HNPoint{0, 0};
    return true;
}

// The strict form of paletteMap, threshold and pixelDissolve: a Rectangle and a Point.
bool strictArguments(Popped& a, HNBitmapData** source, YLRect* rect, HNPoint* point)
{
    *source = validBuffer(objectOf(a.pop()));
    if (*source == nullptr)
        return false;
    HNObject* r = objectOf(a.pop());
    // Here an object of the wrong class stops the method too, where sourceArguments would put an
    // empty rectangle in its place.
    if (r == nullptr || !HNObjectRectangle_is(r))
        return false;
    *rect = pixelsOf(HNObjectRectangle_getRect(r));
    HNObject* p = objectOf(a.pop());
    if (p == nullptr || !HNObjectPoint_is(p))
        return false;
    *point = pixelsOf(HNObjectPoint_getPoint(p));
    return true;
}

// The source region clipped to both buffers; the alpha point moves with every shift. False
// when nothing is left.
bool clipA(YLRect* r, HNPoint* d, HNPoint* alpha, const HNBitmapData* source,
    const HNBitmapData* destination)
{
    // Columns cut off the left of the source push the destination right by as many: xmin -2 with
    // d.x 1 becomes xmin 0 with d.x 3. The alpha point moves by the same 2, so mask and source
    // stay lined up.
    if (r->xmin < 0) {
        d->x -= r->xmin;
        alpha->x -= r->xmin;
        r->xmin = 0;
    }
    if (r->xmax > source->width())
        r->xmax = source->width();
    if (r->ymin < 0) {
        d->y -= r->ymin;
        alpha->y -= r->ymin;
        r->ymin = 0;
    }
    if (r->ymax > source->height())
        r->ymax = source->height();
    // A negative destination skips source pixels instead: d.x -4 raises xmin by 4 and starts
    // writing at column 0. This comes after the source clip, which may already have moved the
    // point.
    if (d->x < 0) {
        r->xmin -= d->x;
        alpha->x -= d->x;
        d->x = 0;
    }
    if (d->y < 0) {
        r->ymin -= d->y;
        alpha->y -= d->y;
        d->y = 0;
    }
    if (r->xmin >= r->xmax || r->ymin >= r->ymax)
        return false;
    // The source column that would land on the destination's right edge. With xmin 0, width 100
    // and d.x 120 it is -20, which leaves the region empty in the last test. The sum is 64-bit so
    // that far-off points cannot overflow it.
    const int64_t right = int64_t{r->xmin} + destination->width() - d->x;
    const int64_t bottom = int64_t{r->ymin} + destination->height() - d->y;
    if (right < r->xmax)
        r->xmax = static_cast<int32_t>(right);
    if (bottom < r->ymax)
        r->ymax = static_cast<int32_t>(bottom);
    return r->xmin < r->xmax && r->ymin < r->ymax;
}

// Expects a region already clipped: the changed area has the size of r but starts at d.
void invalidateArea(HNBitmapData* b, const HNPoint& d, const YLRect& r)
{
    YLRect area{d.x, d.y, d.x + (r.xmax - r.xmin), d.y + (r.ymax - r.ymin)};
    b->invalidate(&area);
}

// Turns a channel bit into its byte offset within a pixel stored as R, G, B, A. Anything but a
// single one of these bits, such as 3 for two channels, gives -1.
int32_t channelByte(int32_t channel)
{
    switch (channel) {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        return -1;
    }
}

int32_t bdCopyPixels(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = validBuffer(self);
    // Nothing has been popped yet, so the whole count is still on the stack.
    if (b == nullptr || count < 3)
        return count;
    Popped a{f, count};
    HNBitmapData* source = nullptr;
    YLRect r{};
    HNPoint d{};
    if (!b->is32() || !sourceArguments(a, &source, &r, &d))
        return a.left;
    HNBitmapData* alpha = nullptr;
    HNPoint alphaPoint{0, 0};
    uint8_t mergeAlpha = 0;
    // The alpha bitmap and its point only work as a pair, so both are read from five arguments on.
    // If the point is not a Point, the mask starts at 0,0.
    if (count >= 5) {
        alpha = validBuffer(objectOf(a.pop()));
        HNObject* p = objectOf(a.pop());
        if (p != nullptr && HNObjectPoint_is(p))
            alphaPoint = pixelsOf(HNObjectPoint_getPoint(p));
        if (count >= 6)
            mergeAlpha = a.boolean(false) ? 1 : 0;
    } else if (count == 4) {
        (void)a.pop(); // the fourth alone is not used
    }
    if (!clipA(&r, &d, &alphaPoint, source, b))
        return a.left;
    // The alpha point is passed only along with an alpha bitmap; after clipping it belongs to the
    // first pixel that is copied.
    b->copyPixels(source, &r, &d, alpha, alpha != nullptr ? &alphaPoint : nullptr, mergeAlpha,
        self->machine->player);
    invalidateArea(b, d, r);
    return a.left;
}

int32_t bdCopyChannel(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = validBuffer(self);
    if (b == nullptr || count < 5)
        return count;
    Popped a{f, count};
    HNBitmapData* source = nullptr;
    YLRect r{};
    HNPoint d{};
    const bool ok = b->is32() && sourceArguments(a, &source, &r, &d);
    // Both channels are popped even if the source arguments were refused; the result of that check
    // is applied afterwards.
    const int32_t from = channelByte(a.integer(0));
    const int32_t to = channelByte(a.integer(0));
    HNPoint unused{0, 0};
    // An unknown target channel stops the method, while an unknown source channel goes on and
    // writes 0 into the target.
    if (!ok || to < 0 || !clipA(&r, &d, &unused, source, b))
        return a.left;
    const uint32_t sw = source->width();
    const uint8_t* pixels = source->pixels();
    uint8_t* copy = nullptr;
    // Source and destination are the same pixels, so reading goes from a copy. Without it, moving
    // a channel one pixel to the right would read values just written and smear the first one
    // along the row.
    if (pixels == b->pixels()) {
        const uint32_t bytes = sw * source->height() * 4;
        copy = static_cast<uint8_t*>(YLMemoryManager::alloc(self->machine->heap, bytes));
        if (copy == nullptr)
            return a.left;
        std::memcpy(copy, pixels, bytes);
        pixels = copy;
    }
    const uint32_t dw = b->width();
    uint8_t* out = b->pixels();
    for (int32_t y = r.ymin; y < r.ymax; ++y) {
        // Rows follow each other without padding, so a pixel's offset is (y * width + x) * 4, with
        // each buffer using its own width.
        const uint8_t* s = pixels + (static_cast<size_t>(y) * sw + r.xmin) * 4;
        uint8_t* o = out + (static_cast<size_t>(d.y + y - r.ymin) * dw + d.x) * 4;
        for (int32_t x = r.xmin; x < r.xmax; ++x, s += 4, o += 4)
            o[to] = from >= 0 ? s[from] : 0;
    }
    invalidateArea(b, d, r);
    if (copy != nullptr)
        YLMemoryManager::free(copy);
    return a.left;
}

int32_t bdMerge(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = validBuffer(self);
    if (b == nullptr || count < 7)
        return count;
    Popped a{f, count};
    HNBitmapData* source = nullptr;
    YLRect r{};
    HNPoint d{};
    const bool ok = b->is32() && sourceArguments(a, &source, &r, &d);
    uint32_t m[4];
    // The four multipliers are popped before ok is looked at, so they are read in the script's
    // order after the point.
    for (uint32_t& v : m)
        v = static_cast<uint32_t>(a.integer(0));
    // The region is handed over as the script gave it, without passing through clipA.
    if (ok)
        b->merge(source, &r, &d, m[0], m[1], m[2], m[3]);
    return a.left;
}

int32_t bdPaletteMap(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = validBuffer(self);
    if (b == nullptr || count < 3)
        return count;
    Popped a{f, count};
    HNBitmapData* source = nullptr;
    YLRect r{};
    HNPoint d{};
    if (!strictArguments(a, &source, &r, &d))
        return a.left;
    uint32_t tables[4][256];
    // Defaults for tables the script does not give: each colour value goes back to its own place,
    // so red 0x12 gives 0x00120000. The fourth table gives 0xFF000000 whatever the index.
    for (uint32_t i = 0; i < 256; ++i) {
        tables[0][i] = i << 16;
        tables[1][i] = i << 8;
        tables[2][i] = i;
        tables[3][i] = 0xFF000000u;
    }
    for (auto& table : tables) {
        if (a.left < 1)
            break;
        HNObject* o = objectOf(a.pop());
        // An argument that is not an array keeps the default for that table and the loop goes on
        // to the next. The ops test must come before the cast below.
        if (o == nullptr || o->ops != &HNObjectArray_ops)
            continue;
        const auto* array = static_cast<HNObjectArray*>(o);
        // A shorter array replaces only the first entries and leaves the defaults in the rest;
        // entries past 256 are ignored.
        for (int32_t i = 0; i < array->length && i < 256; ++i)
            table[i] = static_cast<uint32_t>(HNValue_getInteger(array->values[i], self->machine));
    }
    b->paletteMap(source, &r, &d, tables[0], tables[1], tables[2], tables[3]);
    return a.left;
}

int32_t bdThreshold(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNBitmapData* b = validBuffer(self);
    if (b == nullptr || count < 5)
        return count;
    Popped a{f, count};
    HNBitmapData* source = nullptr;
    YLRect r{};
    HNPoint d{};
    if (!strictArguments(a, &source, &r, &d))
        return a.left;
    // The string is popped directly, not through held, so left is lowered by hand and the
    // reference is released further down.
    YLString* operation = a.left > 0 ? (--a.left, HNActionStackFrame_popString(f)) : nullptr;
    const uint8_t* op = operation != nullptr
        ? reinterpret_cast<const uint8_t*>(YLString_text(operation))
        : reinterpret_cast<const uint8_t*>("");
    // The first two characters form the operator code, the first in the low byte: "<=" gives
    // 0x3D3C and ">" gives 0x003E. The second byte is read only when the first is not zero, so an
    // empty text is not read past its end.
    const auto code = static_cast<uint16_t>(op[0] | (op[0] != 0 ? op[1] << 8 : 0));
    const auto threshold = static_cast<uint32_t>(a.integer(0));
    const auto colour = static_cast<uint32_t>(a.integer(0));
    // A missing mask is -1, that is all 32 bits set, so whole pixels are compared.
    const auto mask = static_cast<uint32_t>(a.integer(-1));
    const bool copySource = a.boolean(false);
    const uint32_t passed
        = b->threshold(source, &r, &d, code, threshold, colour, mask, copySource ? 1 : 0);
    // The text had to stay alive until the code was read from it; this drops the reference
    // popString gave.
    if (operation != nullptr)
        YLString_unref(operation);
    HNValue_setUInteger(result, passed, self->machine);
    return a.left;
}

int32_t bdPixelDissolve(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = validBuffer(self);
    if (b == nullptr || count < 3)
        return count;
    Popped a{f, count};
    HNBitmapData* source = nullptr;
    YLRect r{};
    HNPoint d{};
    if (!strictArguments(a, &source, &r, &d))
        return a.left;
    const int32_t seed = a.integer(0);
    const int32_t pixels = a.integer(0);
    const auto fill = static_cast<uint32_t>(a.integer(0));
    // The call is made on the source and the destination is passed in, the other way round from
    // the methods above.
    source->pixelDissolve(&r, &d, seed, pixels, fill, b, self->machine->player);
    return a.left;
}

int32_t bdNoise(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = validBuffer(self);
    if (b == nullptr || count < 1)
        return count;
    Popped a{f, count};
    const int32_t seed = a.integer(0);
    // The limits default to the full byte range, and the channel mask after them to 7, which is
    // red, green and blue without alpha.
    int32_t low = a.integer(0), high = a.integer(255);
    const int32_t channels = a.integer(7);
    const bool grey = a.boolean(false);
    if (!b->is32())
        return a.left;
    // Both limits are brought into 0 to 255, so -5 becomes 0 and 300 becomes 255, and a draw
    // starts from a value that fits a byte.
    low = low < 0 ? 0 : low > 255 ? 255 : low;
    high = high < 0 ? 0 : high > 255 ? 255 : high;
    const int32_t range = high - low;
    YLRandGen g{};
    YLRandGen_init(&g, static_cast<uint32_t>(seed));
    // When high is not above low the result is low, and the generator does not advance.
    auto draw = [&] {
        return static_cast<uint8_t>(range > 0
                ? low + static_cast<int32_t>(YLRandGen_randRange(&g, static_cast<uint32_t>(range)))
                : low);
    };
    uint8_t* p = b->pixels();
    const size_t n = static_cast<size_t>(b->width()) * b->height();
    for (size_t i = 0; i < n; ++i, p += 4) {
        // All channels draw from one generator, so the order alpha, blue, green, red decides which
        // number each gets; changing it would change the picture for a given seed. A channel that
        // is off takes no draw and is 0, or 255 for alpha.
        p[3] = (channels & 8) ? draw() : 255;
        if (grey) {
            // One draw serves all three colours, and the colour bits of the channel mask are not
            // looked at.
            p[0] = p[1] = p[2] = draw();
        } else {
            p[2] = (channels & 4) ? draw() : 0;
            p[1] = (channels & 2) ? draw() : 0;
            p[0] = (channels & 1) ? draw() : 0;
        }
    }
    // No area is given, as each pixel was rewritten.
    b->invalidate(nullptr);
    return a.left;
}

int32_t bdPerlinNoise(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    HNBitmapData* b = validBuffer(self);
    if (b == nullptr || count < 2 || !b->is32())
        return count;
    YLFixed2 baseX{}, baseY{};
    // The bases are popped as full numbers because the buffer gets their fractions too. They come
    // off before Popped exists, hence count - 2 there.
    HNActionStackFrame_popNumber(f, &baseX);
    HNActionStackFrame_popNumber(f, &baseY);
    Popped a{f, count - 2};
    // Rounds toward zero a number kept as a lower integer plus a fraction: -1.5 is held as -2 and
    // 0.5, and gives -1.
    auto truncate = [](const YLFixed2& n) {
        return n.integer < 0 && n.fraction != 0 ? n.integer + 1 : n.integer;
    };
    const auto x = static_cast<uint32_t>(truncate(baseX));
    const auto y = static_cast<uint32_t>(truncate(baseY));
    // Only looked at, not popped, so a refusal below leaves it counted in left. The test on left
    // keeps the peek from reading a value that is not an argument.
    const uint32_t octavesPeek = a.left > 0
        ? static_cast<uint32_t>(HNValue_getInteger(HNActionStackFrame_peek(f, 1), self->machine))
        : 0;
    // With both bases inside the bitmap this is the larger one, otherwise it is x. Bases 3 and 2
    // on a 100 by 100 bitmap give 3: eight octaves are refused as 3 is below 4, while seven pass
    // as 7 / 2 is 3. A negative base turns into a very large unsigned number.
    const uint32_t test = x <= b->width() && y <= b->height() && x <= y ? y : x;
    if (test < octavesPeek / 2)
        return a.left;
    const auto octaves = static_cast<uint32_t>(a.integer(0));
    const int32_t seed = a.integer(0);
    const bool stitch = a.boolean(false);
    const bool fractal = a.boolean(false);
    const auto channels = static_cast<uint32_t>(a.integer(7));
    const bool grey = a.boolean(false);
    HNObject* list = a.left > 0 ? objectOf(a.pop()) : nullptr;
    HNPoint* offsets = nullptr;
    // The upper bound on octaves limits the size of the block and keeps 2 * k + 1 from
    // overflowing.
    if (list != nullptr && list->ops == &HNObjectArray_ops && octaves > 0 && octaves < 0x1000000) {
        offsets = static_cast<HNPoint*>(
            YLMemoryManager::allocClear(self->machine->heap, octaves * sizeof(HNPoint)));
        const auto* array = static_cast<HNObjectArray*>(list);
        for (uint32_t k = 0; offsets != nullptr && k < octaves; ++k) {
            // Offsets come as x, y pairs and a lone last x is ignored: a length of 5 fills two
            // octaves. The others stay at 0,0, as the block was allocated cleared.
            if (static_cast<int64_t>(2 * k + 1) >= array->length)
                break;
            offsets[k].x = HNValue_getInteger(array->values[2 * k], self->machine);
            offsets[k].y = HNValue_getInteger(array->values[2 * k + 1], self->machine);
        }
    }
    b->perlinNoise(baseX, baseY, octaves, seed, stitch ? 1 : 0, fractal ? 1 : 0, channels,
        grey ? 1 : 0, offsets);
    if (offsets != nullptr)
        YLMemoryManager::free(offsets);
    return a.left;
}

int32_t bdGetColorBoundsRect(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNBitmapData* b = validBuffer(self);
    if (b == nullptr || count < 2)
        return count;
    Popped a{f, count};
    uint32_t mask = a.colour(0);
    uint32_t colour = a.colour(0);
    const bool find = a.boolean(true);
    if (!b->is32())
        return a.left;
    // Stored words: bytes R, G, B, A from the lowest.
    auto stored
        = [](uint32_t c) { return (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16); };
    colour = stored(colour);
    mask = stored(mask);
    // On a bitmap with alpha, a colour whose alpha is 0 is searched for as plain 0, so 0x00123456
    // finds the same pixels as 0. On the other 32-bit type alpha is taken out of both colour and
    // mask and plays no part.
    if (b->type() == kHNBitmapTypeAlpha32) {
        if ((colour >> 24) == 0)
            colour = 0;
    } else {
        colour &= 0x00FFFFFFu;
        mask &= 0x00FFFFFFu;
    }
    const int32_t w = b->width(), h = b->height();
    // These start values mean nothing found yet: left shrinks from w, and right below zero also
    // tells the scan that no row has matched.
    int32_t left = w, right = -1, top = -1, bottom = -1;
    const uint8_t* px = b->pixels();
    auto matches = [&](int32_t x, int32_t y) {
        const uint8_t* p = px + (static_cast<size_t>(y) * w + x) * 4;
        const uint32_t v = zjx::load_le32(p);
        // The colour itself is not masked, so one with bits outside the mask never equals a pixel.
        // With find false the result is turned round and the box encloses the pixels that differ.
        return ((v & mask) == colour) == find;
    };
    for (int32_t y = 0; y < h; ++y) {
        bool hit = false;
        // Until a row matches, the whole row is searched to set both sides.
        if (right < 0) {
            for (int32_t x = 0; x < w; ++x)
                if (matches(x, y)) {
                    hit = true;
                    if (x < left)
                        left = x;
                    if (x > right)
                        right = x;
                }
        } else {
            // Later rows are searched from the outer edges inward, and only outside the box. With
            // left 3 and right 5, matches at 1 and 8 widen it to 1 and 8, and each search stops at
            // its first match since that is the outermost.
            for (int32_t x = 0; x < left; ++x)
                if (matches(x, y)) {
                    hit = true;
                    left = x;
                    break;
                }
            for (int32_t x = w - 1; x > right; --x)
                if (matches(x, y)) {
                    hit = true;
                    right = x;
                    break;
                }
            // Inside the box one match is enough, as it can only move the bottom edge; a row that
            // has already hit skips this.
            for (int32_t x = left; !hit && x <= right; ++x)
                hit = matches(x, y);
        }
        if (hit) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    YLRect box{0, 0, 0, 0};
    // The far edges lie one past the last pixel, in twentieths: columns 3 to 5 give 60 to 120.
    // Without a match the box stays all zeros.
    if (right >= 0)
        box = YLRect{left * 20, top * 20, (right + 1) * 20, (bottom + 1) * 20};
    if (HNObject* rect = HNObjectRectangle_new(&box, self->machine->player)) {
        HNValue_setObject(result, rect);
        // The local reference is dropped only after the result has been set; if no rectangle could
        // be made, the result is left untouched.
        HNObject_unref(rect);
    }
    return a.left;
}

int32_t bdHitTest(HNObject* self, int32_t count, HNValue* result, HNActionStackFrame* f)
{
    HNBitmapData* b = validBuffer(self);
    if (b == nullptr || count < 3)
        return count;
    Popped a{f, count};
    HNObject* first = objectOf(a.pop());
    // A first argument that is not a Point ends the call before the result is written.
    if (first == nullptr || !HNObjectPoint_is(first))
        return a.left;
    const HNPoint at = pixelsOf(HNObjectPoint_getPoint(first));
    const auto threshold = static_cast<uint32_t>(a.integer(0));
    HNObject* second = objectOf(a.pop());
    int32_t hit = 0;
    // The class of the second argument picks the form of the test, and the constant passed must
    // match the type behind the pointer.
    if (second != nullptr && HNObjectPoint_is(second)) {
        const HNPoint p = pixelsOf(HNObjectPoint_getPoint(second));
        hit = b->hitTest(&at, threshold, kHNHitPoint, &p, nullptr, 0);
    } else if (second != nullptr && HNObjectRectangle_is(second)) {
        const YLRect r = pixelsOf(HNObjectRectangle_getRect(second));
        hit = b->hitTest(&at, threshold, kHNHitRect, &r, nullptr, 0);
    } else if (HNBitmapData* other = validBuffer(second); other != nullptr && a.left >= 2) {
        HNObject* p = objectOf(a.pop());
        if (p == nullptr || !HNObjectPoint_is(p))
            return a.left;
        const HNPoint where = pixelsOf(HNObjectPoint_getPoint(p));
        const auto otherThreshold = static_cast<uint32_t>(a.integer(0));
        hit = b->hitTest(&at, threshold, kHNHitBitmap, other, &where, otherThreshold);
    }
    HNValue_setBoolean(result, hit != 0 ? 1 : 0);
    return a.left;
}

} // namespace

const HNClassMethod* HNScript_bitmapDataTransferMethods()
{
    // The table is static so that the returned pointer stays valid, and the null pair marks its
    // end for whoever walks it.
    static const HNClassMethod methods[] = {{"copyPixels", bdCopyPixels},
        {"copyChannel", bdCopyChannel}, {"merge", bdMerge}, {"paletteMap", bdPaletteMap},
        {"threshold", bdThreshold}, {"pixelDissolve", bdPixelDissolve}, {"noise", bdNoise},
        {"perlinNoise", bdPerlinNoise}, {"getColorBoundsRect", bdGetColorBoundsRect},
        {"hitTest", bdHitTest}, {nullptr, nullptr}};
    return methods;
}
