// Operations of script bitmaps that combine two buffers or change a region of one: copyPixels,
// merge, paletteMap, threshold, pixelDissolve, the bounded-stack flood fill and Perlin noise.
// They work on 32-bit buffers; a pixel is four bytes R, G, B, A (straight alpha), its storage
// word those bytes read as one little-endian word.
#include <cmath>
#include <cstring>

#include "HNBitmapData.h"
#include "YLMemoryManager.h"
#include "YLUtilities.h"
#include "zjx/base/byte_order.h"

namespace {

// The offset is computed in size_t, so a large row times width does not overflow 32 bits.
// Coordinates are not checked here; callers stay inside an Area or test the bounds first.
uint8_t* pixelAt(const HNBitmapData* b, int32_t x, int32_t y)
{
    return b->pixels() + (static_cast<size_t>(y) * b->width() + static_cast<size_t>(x)) * 4;
}

// Turns a script colour 0xAARRGGBB into the storage word 0xAABBGGRR, or back, since the swap is
// its own inverse. For example, 0xFF112233 becomes 0xFF332211; alpha and green keep their places.
uint32_t swapRedBlue(uint32_t c)
{
    return (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16);
}

// The area two buffers share: source (sx, sy) to destination (dx, dy), cols x rows pixels.
struct Area {
    int32_t sx, sy, dx, dy, cols, rows;
};

// Returns false when nothing is shared, and leaves *out unwritten then, so a caller may read the
// area only after true. On success cols and rows are at least 1 and both sides lie inside their
// buffers.
bool areaOf(
    const YLRect& r, const HNPoint& p, int32_t sw, int32_t sh, int32_t dw, int32_t dh, Area* out)
{
    const int32_t sx = r.xmin > 0 ? r.xmin : 0, sy = r.ymin > 0 ? r.ymin : 0;
    if (sx >= sw || sy >= sh)
        return false;
    // The subtraction is done in 64 bits because xmax - xmin can exceed the 32-bit range; an empty
    // or inverted rectangle gives less than 1 and is refused.
    const int64_t rw = static_cast<int64_t>(r.xmax) - r.xmin;
    const int64_t rh = static_cast<int64_t>(r.ymax) - r.ymin;
    if (rw < 1 || rh < 1)
        return false;
    const int32_t dx = p.x > 0 ? p.x : 0, dy = p.y > 0 ? p.y : 0;
    if (dx >= dw || dy >= dh)
        return false;
    // Each extent is the smallest of what remains in the source, what remains in the destination
    // and the rectangle's own size. With a source 100 wide, sx 90, 50 columns left in the
    // destination and a rectangle 20 wide, cols is 10.
    int64_t cols = sw - sx, rows = sh - sy;
    if (dw - dx < cols)
        cols = dw - dx;
    if (rw < cols)
        cols = rw;
    if (dh - dy < rows)
        rows = dh - dy;
    if (rh < rows)
        rows = rh;
    if (cols < 1 || rows < 1)
        return false;
    *out = Area{sx, sy, dx, dy, static_cast<int32_t>(cols), static_cast<int32_t>(rows)};
    return true;
}

bool usable32(const HNBitmapData* b) { return b != nullptr && b->hasPixels() && b->is32(); }

// Source-over of a straight-alpha source pixel with alpha a onto the destination, colours
// premultiplied by (a + 1) / 256 first.
void mergePixel(const uint8_t* s, uint8_t* d, uint32_t a)
{
    uint32_t c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = a >= 255 ? s[k] : a == 0 ? 0 : (s[k] * (a + 1)) >> 8;
    // With a = 0 keep is 256 and the destination stays exactly as it was; with a = 255 keep is 1,
    // which shifts every old byte down to 0. The clamp stops the unsigned subtraction from
    // wrapping.
    const uint32_t keep = 256 - (a > 256 ? 256 : a);
    for (int k = 0; k < 3; ++k)
        d[k] = static_cast<uint8_t>(c[k] + ((d[k] * keep) >> 8));
    d[3] = static_cast<uint8_t>(a + ((d[3] * keep) >> 8));
}

// Works in place, so merge and paletteMap, which pass their own argument here before invalidating,
// leave the caller's rectangle moved.
void moveRect(YLRect* r, const HNPoint* p)
{
    r->xmin += p->x;
    r->xmax += p->x;
    r->ymin += p->y;
    r->ymax += p->y;
}

} // namespace

void HNBitmapData::copyPixels(HNBitmapData* source, const YLRect* rect, const HNPoint* point,
    HNBitmapData* alpha, const HNPoint* alphaPoint, uint8_t mergeAlpha, HNPlayer*)
{
    if (!usable32(this) || !usable32(source) || rect == nullptr || point == nullptr)
        return;
    // The script class keeps the rectangle inside the source and the destination area inside
    // this buffer; the shared area is taken again so that no other caller reaches past either.
    const HNPoint at{point->x, point->y};
    Area area;
    if (rect->xmin < 0 || rect->ymin < 0 || at.x < 0 || at.y < 0
        || !areaOf(*rect, at, source->width(), source->height(), width(), height(), &area))
        return;
    const uint8_t* from = source->pixels();
    uint8_t* copy = nullptr;
    const uint32_t sourceBytes = static_cast<uint32_t>(source->width()) * source->height() * 4;
    // When both bitmaps share storage, the source is read from a snapshot. Otherwise a copy one
    // pixel to the right would read pixels it had just written and smear the first one along the
    // row.
    if (source->pixels() == pixels()) {
        copy = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, sourceBytes));
        // A failed allocation ends the call before any destination pixel has changed.
        if (copy == nullptr)
            return;
        std::memcpy(copy, from, sourceBytes);
        from = copy;
    }
    const size_t sw = source->width();
    int32_t cols = area.cols, rows = area.rows;
    const uint8_t* alphaBytes = nullptr;
    size_t aw = 0;
    int32_t ax = 0, ay = 0;
    // An alpha bitmap that is not a usable 32-bit one, or that comes without a point, is ignored
    // and the copy goes on as if none had been given.
    if (alpha != nullptr && usable32(alpha) && alphaPoint != nullptr) {
        ax = alphaPoint->x > 0 ? alphaPoint->x : 0;
        ay = alphaPoint->y > 0 ? alphaPoint->y : 0;
        const int32_t acols = alpha->width() - ax, arows = alpha->height() - ay;
        // The copy also shrinks to what the alpha bitmap covers from its start point. A start past
        // its edge makes the count zero or negative, and the loops below then do nothing.
        cols = acols < cols ? acols : cols;
        rows = arows < rows ? arows : rows;
        alphaBytes = alpha->pixels();
        aw = alpha->width();
    }
    for (int32_t j = 0; j < rows; ++j)
        for (int32_t i = 0; i < cols; ++i) {
            const uint8_t* s = from + ((area.sy + j) * sw + area.sx + i) * 4;
            uint8_t* d = pixelAt(this, area.dx + i, area.dy + j);
            if (alphaBytes == nullptr) {
                if (mergeAlpha)
                    mergePixel(s, d, s[3]);
                else
                    std::memcpy(d, s, 4);
                continue;
            }
            // Only the alpha byte of the alpha bitmap counts; its colours are not read.
            const uint32_t t = alphaBytes[((ay + j) * aw + ax + i) * 4 + 3];
            if (!mergeAlpha) {
                if (t == 0) {
                    // Without merging, a fully transparent mask pixel clears the destination,
                    // colour included, rather than leaving it alone.
                    std::memset(d, 0, 4);
                } else {
                    std::memcpy(d, s, 3);
                    // The two alphas multiply: a source alpha of 200 under a mask of 128 stores
                    // 200 * 128 / 255 = 100. The colour needs no scaling because it is straight.
                    d[3] = static_cast<uint8_t>(s[3] * t / 255);
                }
            } else if (t != 0) {
                // Here the scaled alpha drives the blend, and a mask of 0 skips the pixel, so the
                // destination shows through where the non-merging branch would have cleared it.
                mergePixel(s, d, s[3] * t / 255);
            }
        }
    if (copy != nullptr)
        YLMemoryManager::free(copy);
}

void HNBitmapData::merge(HNBitmapData* source, YLRect* rect, const HNPoint* point, uint32_t red,
    uint32_t green, uint32_t blue, uint32_t alphaMul)
{
    Area area;
    if (!usable32(this) || !usable32(source) || rect == nullptr || point == nullptr
        || !areaOf(*rect, *point, source->width(), source->height(), width(), height(), &area))
        return;
    // Multipliers run from 0 (keep the destination) to 256 (take the source). The cap keeps 256 -
    // mul from wrapping in the tables below.
    const uint32_t mul[4] = {red > 256 ? 256 : red, green > 256 ? 256 : green,
        blue > 256 ? 256 : blue, alphaMul > 256 ? 256 : alphaMul};
    // Products for all byte values are worked out once, so the pixel loop needs only two lookups
    // and an addition per byte. The largest entry, 255 * 256 = 65280, fits in 16 bits.
    uint16_t src[4][256], dst[4][256];
    for (int c = 0; c < 4; ++c)
        for (uint32_t v = 0; v < 256; ++v) {
            src[c][v] = static_cast<uint16_t>(v * mul[c]);
            dst[c][v] = static_cast<uint16_t>(v * (256 - mul[c]));
        }
    for (int32_t j = 0; j < area.rows; ++j) {
        const uint8_t* s = pixelAt(source, area.sx, area.sy + j);
        uint8_t* d = pixelAt(this, area.dx, area.dy + j);
        // The loop runs over bytes, and i & 3 picks the channel because each row starts on a pixel
        // boundary. With a multiplier of 64, source 200 and destination 100 give (12800 + 19200)
        // >> 8 = 125.
        for (int32_t i = 0; i < area.cols * 4; ++i)
            d[i] = static_cast<uint8_t>((src[i & 3][s[i]] + dst[i & 3][d[i]]) >> 8);
    }
    moveRect(rect, point);
    invalidate(rect);
}

// Each table must hold 256 entries, as it is indexed by a whole source byte; a missing table makes
// the call do nothing.
void HNBitmapData::paletteMap(HNBitmapData* source, YLRect* rect, const HNPoint* point,
    const uint32_t* red, const uint32_t* green, const uint32_t* blue, const uint32_t* alphaTable)
{
    Area area;
    if (!usable32(this) || !usable32(source) || rect == nullptr || point == nullptr
        || red == nullptr || green == nullptr || blue == nullptr || alphaTable == nullptr
        || !areaOf(*rect, *point, source->width(), source->height(), width(), height(), &area))
        return;
    for (int32_t j = 0; j < area.rows; ++j)
        for (int32_t i = 0; i < area.cols; ++i) {
            const uint8_t* s = pixelAt(source, area.sx + i, area.sy + j);
            // Entries are full 0xAARRGGBB words, so a table can feed channels other than its own:
            // a red entry of 0x000000FF sets blue. They are joined with OR, so overlapping bits do
            // not add or carry.
            const uint32_t v = red[s[0]] | green[s[1]] | blue[s[2]] | alphaTable[s[3]];
            uint8_t* d = pixelAt(this, area.dx + i, area.dy + j);
            // The word v is complete before the first byte is stored, so a source pixel that is
            // also the destination pixel is not read half changed.
            d[0] = static_cast<uint8_t>(v >> 16);
            d[1] = static_cast<uint8_t>(v >> 8);
            d[2] = static_cast<uint8_t>(v);
            d[3] = static_cast<uint8_t>(v >> 24);
        }
    moveRect(rect, point);
    invalidate(rect);
}

// Returns the number of pixels that passed the test, and 0 when the arguments are unusable or the
// area is empty.
uint32_t HNBitmapData::threshold(HNBitmapData* source, YLRect* rect, const HNPoint* point,
    uint16_t operation, uint32_t thresholdColour, uint32_t colour, uint32_t mask,
    uint8_t copySource)
{
    Area area;
    if (!usable32(this) || !usable32(source) || rect == nullptr || point == nullptr
        || !areaOf(*rect, *point, source->width(), source->height(), width(), height(), &area))
        return 0;
    int op = 0;
    // The operator arrives as its characters packed into 16 bits, the first in the low byte, so
    // "<=" is 0x3D3C. A lone '<' and any unknown value fall to the default and mean less than.
    switch (operation) {
    case '<' | '=' << 8:
        op = 1;
        break;
    case '>':
        op = 2;
        break;
    case '>' | '=' << 8:
        op = 3;
        break;
    case '=' | '=' << 8:
        op = 4;
        break;
    case '!' | '=' << 8:
        op = 5;
        break;
    default:
        break;
    }
    // Mask, threshold and colour are put into storage order once, so each pixel can be compared as
    // loaded. Ordered tests over several channels therefore rank alpha first, then blue, green and
    // red.
    const uint32_t m = swapRedBlue(mask);
    // The threshold is masked like the pixels. With mask 0x00FF0000 and threshold 0x00800000, t is
    // 0x80 and a pixel with red 0x90 passes '>' whatever its other channels hold.
    const uint32_t t = swapRedBlue(thresholdColour) & m;
    const uint32_t word = swapRedBlue(colour);
    uint32_t passed = 0;
    for (int32_t j = 0; j < area.rows; ++j)
        for (int32_t i = 0; i < area.cols; ++i) {
            const uint32_t s = zjx::load_le32(pixelAt(source, area.sx + i, area.sy + j));
            const uint32_t v = s & m;
            const bool pass = op == 0 ? v < t
                : op == 1             ? v <= t
                : op == 2             ? v > t
                : op == 3             ? v >= t
                : op == 4             ? v == t
                                      : v != t;
            uint8_t* d = pixelAt(this, area.dx + i, area.dy + j);
            if (pass) {
                ++passed;
                zjx::store_le32(d, word);
            } else if (copySource) {
                // A pixel that fails is copied over only on request; otherwise the destination
                // keeps its old value.
                zjx::store_le32(d, s);
            }
        }
    invalidate(rect);
    return passed;
}

// Visits the area in a shuffled order and changes up to count pixels. This bitmap is the source;
// when it is also the destination, the fill colour takes the place of source pixels.
void HNBitmapData::pixelDissolve(YLRect* rect, const HNPoint* point, int32_t seed, int32_t count,
    uint32_t fill, HNBitmapData* destination, HNPlayer*)
{
    Area area;
    if (!usable32(this) || !usable32(destination) || rect == nullptr || point == nullptr
        || !areaOf(
            *rect, *point, width(), height(), destination->width(), destination->height(), &area))
        return;
    // A count of 0 means a thirtieth of this whole bitmap, not of the area: 100 x 30 pixels give
    // 100. A negative count changes no pixel.
    int64_t n = count != 0 ? count : static_cast<int64_t>(width()) * height() / 30;
    const uint32_t cells = static_cast<uint32_t>(area.cols) * static_cast<uint32_t>(area.rows);
    // Each cell takes two 32-bit numbers, 8 bytes, and the table size must fit in 32 bits; a
    // larger area is refused before allocating.
    if (static_cast<uint64_t>(cells) * 8 > 0xFFFFFFFFu)
        return;
    auto* table = static_cast<uint32_t*>(YLMemoryManager::alloc(destination->heap, cells * 8));
    if (table == nullptr)
        return;
    for (uint32_t i = 0; i < cells; ++i) {
        // The pair is column then row, relative to the area: with 5 columns, cell 7 is column 2,
        // row 1.
        table[2 * i] = i % static_cast<uint32_t>(area.cols);
        table[2 * i + 1] = i / static_cast<uint32_t>(area.cols);
    }
    YLRandGen generator;
    YLRandGen_init(&generator, static_cast<uint32_t>(seed));
    for (uint32_t j = 0; j < cells; ++j) {
        const uint32_t k = YLRandGen_randRange(&generator, cells);
        // Swapping whole pairs keeps every cell in the table exactly once, so the walk below
        // cannot visit a pixel twice. The bound check keeps a drawn index inside the table.
        if (k != j && k < cells) {
            const uint32_t c = table[2 * j], r = table[2 * j + 1];
            table[2 * j] = table[2 * k];
            table[2 * j + 1] = table[2 * k + 1];
            table[2 * k] = c;
            table[2 * k + 1] = r;
        }
    }
    const uint8_t fillBytes[4] = {static_cast<uint8_t>(fill >> 16), static_cast<uint8_t>(fill >> 8),
        static_cast<uint8_t>(fill), static_cast<uint8_t>(fill >> 24)};
    for (uint32_t e = 0; e < cells && n > 0; ++e) {
        const int32_t col = static_cast<int32_t>(table[2 * e]);
        const int32_t row = static_cast<int32_t>(table[2 * e + 1]);
        uint8_t* d = pixelAt(destination, area.dx + col, area.dy + row);
        const uint8_t* s
            = destination == this ? fillBytes : pixelAt(this, area.sx + col, area.sy + row);
        // Only colour is compared, and pixels that already match do not use up the count. A call
        // over a partly dissolved area thus passes the finished pixels and spends its count on
        // others.
        if (std::memcmp(d, s, 3) != 0) {
            std::memcpy(d, s, 4);
            --n;
        }
    }
    YLMemoryManager::free(table);
    destination->invalidate(rect);
}

void HNBitmapData::floodFill(int32_t x, int32_t y, uint32_t colour, YLMemoryManager* fillHeap)
{
    if (!usable32(this) || x < 0 || y < 0 || x >= width() || y >= height())
        return;
    const uint32_t nv = HNBitmapData_storageWord(colour, type());
    const uint32_t ov = zjx::load_le32(pixelAt(this, x, y));
    // Filling with the colour already there must stop here: painted pixels would still match ov,
    // and the spans would be pushed again without end.
    if (nv == ov)
        return;
    // Segments of a row span [xl, xr] to continue from in direction dy. Coordinates are kept
    // in 32 bits: buffer sides reach 65535, past what 16-bit fields hold.
    struct Segment {
        // y is the row the span was found on; the row to examine is y + dy.
        int32_t y, xl, xr, dy;
    };
    constexpr int32_t kDepth = 10000;
    auto* stack = static_cast<Segment*>(
        YLMemoryManager::alloc(fillHeap != nullptr ? fillHeap : heap, kDepth * sizeof(Segment)));
    if (stack == nullptr)
        return;
    const int32_t xmax = width() - 1, ymax = height() - 1;
    int32_t sp = 0;
    auto push = [&](int32_t py, int32_t xl, int32_t xr, int32_t dy) {
        // Rows outside the bitmap are rejected here, so the main loop needs no vertical check.
        // When the stack is full the segment is dropped, which can leave part of a very intricate
        // region unfilled but never writes past the stack.
        if (sp < kDepth && py + dy >= 0 && py + dy <= ymax)
            stack[sp++] = Segment{py, xl, xr, dy};
    };
    auto same = [&](int32_t px, int32_t py) { return zjx::load_le32(pixelAt(this, px, py)) == ov; };
    auto paint = [&](int32_t px, int32_t py) { zjx::store_le32(pixelAt(this, px, py), nv); };
    push(y, x, x, 1);
    // The last push is popped first, so the row of the start pixel is filled before the row below
    // it. On the bottom row the first push is rejected and this one still starts the fill.
    push(y + 1, x, x, -1);
    while (sp > 0) {
        const Segment s = stack[--sp];
        const int32_t dy = s.dy, x1 = s.xl, x2 = s.xr;
        const int32_t row = s.y + dy;
        int32_t px = x1;
        // Walks left from the span's start, and may go beyond it, painting as it goes. If the
        // first pixel does not match, px stays at x1 and the jump below looks for a run further
        // right.
        for (; px >= 0 && same(px, row); --px)
            paint(px, row);
        // Declared before the goto because C++ does not allow a jump past an initialised
        // declaration in the same scope.
        int32_t left;
        if (px >= x1)
            goto skip;
        left = px + 1;
        // The part of the run left of the parent span may border open pixels on the row it came
        // from, so it is pushed back in the opposite direction.
        if (left < x1)
            push(row, left, x1 - 1, -dy);
        px = x1 + 1;
        do {
            for (; px <= xmax && same(px, row); ++px)
                paint(px, row);
            // For a parent span 4 to 6 and a run that paints 2 to 9, the pushes are 2 to 3
            // backwards, 2 to 9 onwards and 7 to 9 backwards.
            push(row, left, px - 1, dy);
            if (px > x2 + 1)
                push(row, x2 + 1, px - 1, -dy);
        skip:
            // px stands on a pixel that did not match or lies past the edge, so the scan starts
            // one further on. It seeks the next run under the parent span, and the outer loop ends
            // once px passes x2.
            for (++px; px <= x2 && !same(px, row); ++px) { }
            left = px;
        } while (px <= x2);
    }
    YLMemoryManager::free(stack);
    invalidate(nullptr);
}

// ---- Perlin noise

namespace {

// The gradient tables, built for one seed and kept for the next call with it (one per thread
// of players, as every call rebuilds what another seed needs).
struct HNPerlinNoise {
    int32_t seed;
    // Set before each noise value; it shifts the sampling position, so channels share one set of
    // tables yet show different patterns.
    int32_t channelSeed;
    YLRandGen generator;
    int32_t baseX, baseY;
    uint8_t fractal;
    // Borrowed from the caller for the length of one perlinNoise call, and null between calls.
    const HNPoint* offsets;
    // The 256 entries are repeated, plus two more, so that a permuted value plus a row index, at
    // most 510, needs no wrapping.
    int32_t permutation[514];
    int32_t gradients[514][2];
    uint8_t built;
};

thread_local HNPerlinNoise perlin{};

// Shifts of 32 or more are undefined in C++ and yield 0 here; the unsigned cast makes shifting a
// negative value well defined.
int32_t shl(int32_t v, uint32_t k)
{
    return k >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << k);
}
int32_t asr(int32_t v, uint32_t k) { return k >= 32 ? (v < 0 ? -1 : 0) : v >> k; }

int32_t div32(int64_t a, int32_t b) { return static_cast<int32_t>(a / b); }

// Blends p towards q by s / 256, dropping their low eight bits first. With p = 4096, q = 8192 and
// s = 128 the result is 16 * 256 + 128 * 16 = 6144, halfway. Unsigned arithmetic makes overflow
// wrap.
int32_t lerp(int32_t s, int32_t p, int32_t q)
{
    const int32_t p8 = p >> 8;
    return static_cast<int32_t>(static_cast<uint32_t>(p8) * 256u
        + static_cast<uint32_t>(s) * static_cast<uint32_t>((q >> 8) - p8));
}

// Coordinates have eight fraction bits: the bits above pick the lattice cell, repeating every 256
// cells, and the low byte is the position within it.
int32_t gradientNoise(int32_t x, int32_t y)
{
    const int32_t bx0 = (x >> 8) & 0xFF, bx1 = (bx0 + 1) & 0xFF;
    const int32_t rx0 = x & 0xFF, rx1 = rx0 - 255;
    const int32_t by0 = (y >> 8) & 0xFF, by1 = (by0 + 1) & 0xFF;
    const int32_t ry0 = y & 0xFF, ry1 = ry0 - 255;
    const int32_t* perm = perlin.permutation;
    const int32_t i = perm[bx0], j = perm[bx1];
    // Two chained lookups give each cell corner its gradient index, so neighbouring cells that
    // share a corner use the same gradient and join up.
    const int32_t b00 = perm[i + by0], b10 = perm[j + by0];
    const int32_t b01 = perm[i + by1], b11 = perm[j + by1];
    // The smoothing curve 3t² - 2t³ in 8-bit steps flattens the blend at the cell edges. A
    // fraction of 128 stays 128, and 255 gives 255.
    const int32_t sx = (rx0 * rx0 * (768 - 2 * rx0)) >> 16;
    const int32_t sy = (ry0 * ry0 * (768 - 2 * ry0)) >> 16;
    const auto& g = perlin.gradients;
    const int32_t u00 = rx0 * g[b00][0] + ry0 * g[b00][1];
    const int32_t u10 = rx1 * g[b10][0] + ry0 * g[b10][1];
    const int32_t u01 = rx0 * g[b01][0] + ry1 * g[b01][1];
    const int32_t u11 = rx1 * g[b11][0] + ry1 * g[b11][1];
    const int32_t a = lerp(sx, u00, u10);
    const int32_t b = lerp(sx, u01, u11);
    return lerp(sy, a, b) >> 8;
}

// Octaves past 32 shift every lattice coordinate out; they are not computed.
constexpr uint32_t kMaxOctaves = 32;

int32_t HNPerlinNoise_perlinNoise2D(int32_t x, int32_t y, uint32_t octaves)
{
    // No octaves gives the same level as a zero sum: mid grey for fractal noise, black otherwise.
    if (octaves < 1)
        return perlin.fractal ? 128 : 0;
    // Pixels become lattice units of 1/256 cell: x = 10 with a base of 40 gives 64, a quarter of a
    // cell. The product is formed in 64 bits before dividing.
    const int32_t latX = div32(static_cast<int64_t>(x) * 256, perlin.baseX);
    const int32_t latY = div32(static_cast<int64_t>(y) * 256, perlin.baseY);
    int32_t sum = 0;
    for (uint32_t k = 0; k < octaves && k < kMaxOctaves; ++k) {
        // Each octave doubles the frequency, and the shift by k in the sum halves its weight.
        int32_t px = shl(latX, k), py = shl(latY, k);
        if (perlin.offsets != nullptr) {
            px = static_cast<int32_t>(
                static_cast<uint32_t>(px) + static_cast<uint32_t>(perlin.offsets[k].x));
            py = static_cast<int32_t>(
                static_cast<uint32_t>(py) + static_cast<uint32_t>(perlin.offsets[k].y));
        }
        px = static_cast<int32_t>(
            static_cast<uint32_t>(px) + static_cast<uint32_t>(perlin.channelSeed));
        py = static_cast<int32_t>(
            static_cast<uint32_t>(py) + static_cast<uint32_t>(perlin.channelSeed));
        const int32_t n = gradientNoise(px, py);
        // Fractal noise adds signed values; the other kind adds magnitudes, which leaves creases
        // where the noise crosses zero.
        sum = static_cast<int32_t>(static_cast<uint32_t>(sum)
            + static_cast<uint32_t>(perlin.fractal ? asr(n, k) : asr(n < 0 ? -n : n, k)));
    }
    // Signed sums are quartered and centred on 128, so a sum of 200 gives 178 and one of -600
    // gives -22, which the caller clamps to 0.
    return perlin.fractal ? (sum >> 2) + 128 : sum;
}

uint8_t clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

} // namespace

void HNBitmapData::perlinNoise(YLFixed2 baseXIn, YLFixed2 baseYIn, uint32_t octaves, int32_t seed,
    uint8_t, uint8_t fractal, uint32_t channels, uint8_t greyscale, HNPoint* offsets)
{
    if (!usable32(this))
        return;
    // Swaps bits 1 and 4 when exactly one is set. Below, bit 4 drives the red byte and bit 1 the
    // blue one, so a caller's 1 ends up as red.
    if (((channels & 1) != 0) != ((channels & 4) != 0))
        channels ^= 5;
    // A base below one pixel would divide by zero; it counts as one.
    perlin.baseX = baseXIn.integer != 0 ? baseXIn.integer : 1;
    perlin.baseY = baseYIn.integer != 0 ? baseYIn.integer : 1;
    // The generator is seeded anew on every call, and the four channel seeds are drawn before the
    // tables. They therefore come out the same whether or not the tables are rebuilt.
    YLRandGen_init(&perlin.generator, static_cast<uint32_t>(seed));
    int32_t s[4];
    for (int32_t& v : s)
        v = static_cast<int32_t>(YLRandGen_randRange(&perlin.generator, 0x7FFFFFFF));
    // The built flag makes the first call fill the tables even when its seed is 0, the value the
    // zeroed state already holds.
    if (!perlin.built || perlin.seed != seed) {
        perlin.seed = seed;
        perlin.built = 1;
        for (int32_t i = 0; i < 256; ++i) {
            perlin.permutation[i] = i;
            const int32_t gx
                = static_cast<int32_t>(YLRandGen_randRange(&perlin.generator, 512)) - 256;
            const int32_t gy
                = static_cast<int32_t>(YLRandGen_randRange(&perlin.generator, 512)) - 256;
            int32_t len = static_cast<int32_t>(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
            // A zero vector would divide by zero; with length 1 it stays a zero gradient. Others
            // are scaled to a length of about 256, so (30, 40) becomes (153, 204).
            if (len < 1)
                len = 1;
            perlin.gradients[i][0] = (gx * 256) / len;
            perlin.gradients[i][1] = (gy * 256) / len;
        }
        for (int32_t i = 255; i >= 1; --i) {
            const auto k = static_cast<int32_t>(YLRandGen_randRange(&perlin.generator, 256) & 0xFF);
            const int32_t t = perlin.permutation[i];
            perlin.permutation[i] = perlin.permutation[k];
            perlin.permutation[k] = t;
        }
        // The last two rounds read entries 256 and 257, which the first two rounds have just
        // written, so the indices 512 and 513 repeat entries 0 and 1.
        for (int32_t i = 0; i < 258; ++i) {
            perlin.permutation[256 + i] = perlin.permutation[i];
            perlin.gradients[256 + i][0] = perlin.gradients[i][0];
            perlin.gradients[256 + i][1] = perlin.gradients[i][1];
        }
    }
    perlin.fractal = fractal;
    perlin.offsets = offsets;
    if (offsets != nullptr)
        for (uint32_t k = 0; k < octaves && k < kMaxOctaves; ++k) {
            // Converts the caller's array in place from pixels to lattice units, so it must follow
            // the setting of the bases. The array needs an entry for each octave, up to 32, and
            // holds converted values afterwards.
            offsets[k].x = div32(static_cast<int64_t>(offsets[k].x) * 256, perlin.baseX);
            offsets[k].y = div32(static_cast<int64_t>(offsets[k].y) * 256, perlin.baseY);
        }
    const bool opaque = type() == kHNBitmapTypeOpaque32;
    for (int32_t y = 0; y < height(); ++y)
        for (int32_t x = 0; x < width(); ++x) {
            uint8_t* p = pixelAt(this, x, y);
            auto noise = [&](int32_t channelSeed) {
                perlin.channelSeed = channelSeed;
                return clamp255(HNPerlinNoise_perlinNoise2D(x, y, octaves));
            };
            // Greyscale uses one noise value for all three colours, ignores the channel bits and
            // leaves the pixel opaque.
            if (greyscale) {
                const uint8_t v = noise(s[1]);
                p[0] = p[1] = p[2] = v;
                p[3] = 255;
                continue;
            }
            // An opaque bitmap keeps alpha at 255 even when the alpha channel is requested. Colour
            // channels not requested become 0.
            p[3] = (channels & 8) != 0 && !opaque ? noise(s[0]) : 255;
            p[2] = (channels & 1) != 0 ? noise(s[1]) : 0;
            p[1] = (channels & 2) != 0 ? noise(s[2]) : 0;
            p[0] = (channels & 4) != 0 ? noise(s[3]) : 0;
        }
    // The noise state outlives this call while the caller's array may not, so the pointer is
    // dropped.
    perlin.offsets = nullptr;
    invalidate(nullptr);
}
