// The pixel buffer of script bitmaps: creation, the nodes that show it, invalidation and the
// lazily refreshed premultiplied copy, single pixels, fills, scrolls, colour transforms and
// hit tests.
#include "HNBitmapData.h"

#include <cstring>

#include "HNBitmapDecode.h"
#include "HNCore.h"
#include "HNDrawCmdSet.h"
#include "HNImage.h"
#include "HNPlayer.h"
#include "YLContentDummy.h"
#include "YLDisplay.h"
#include "YLMemoryManager.h"
#include "YLVirtualMachine2.h"
#include "zjx/base/byte_order.h"

namespace {

// Rows are packed with no padding, so the index is y * width + x, computed in size_t so that a
// large picture cannot overflow 32 bits. There is no bounds check: callers test or clip the
// coordinates first.
uint8_t* at(const HNBitmapData* b, int32_t x, int32_t y)
{
    return b->pixels() + (static_cast<size_t>(y) * b->width() + static_cast<size_t>(x)) * 4;
}

uint16_t* at16(const HNBitmapData* b, int32_t x, int32_t y)
{
    return reinterpret_cast<uint16_t*>(
        b->pixels() + (static_cast<size_t>(y) * b->width() + static_cast<size_t>(x)) * 2);
}

// Widens the 5, 6 and 5 bit channels through the lookup tables into 0x00RRGGBB. The top byte stays
// 0, so a caller that needs alpha adds it.
uint32_t expand565(uint16_t p)
{
    return static_cast<uint32_t>(HN_PIXEL_5_TO_8_MAP[p >> 11]) << 16
        | static_cast<uint32_t>(HN_PIXEL_6_TO_8_MAP[(p >> 5) & 0x3F]) << 8
        | HN_PIXEL_5_TO_8_MAP[p & 0x1F];
}

// Also false when the buffer has no raw pixels, so one test guards both the coordinates and the
// storage before at or at16 is used.
bool inside(const HNBitmapData* b, int32_t x, int32_t y)
{
    return b->hasRawPixels() && x >= 0 && y >= 0 && x < b->width() && y < b->height();
}

// Only lowers the maxima and raises the minima, so a rect wholly outside comes out inverted, not
// zeroed: xmin 50, xmax 60 with w 40 gives 50 and 40. Callers rely on isEmpty, or on loops that
// run no step, to handle that.
void clampTo(YLRect* r, int32_t w, int32_t h)
{
    if (r->xmin < 0)
        r->xmin = 0;
    if (r->ymin < 0)
        r->ymin = 0;
    if (r->xmax > w)
        r->xmax = w;
    if (r->ymax > h)
        r->ymax = h;
}

// Maxima are exclusive, so equal edges cover no pixel, and the inverted result of clampTo counts
// as empty too.
bool isEmpty(const YLRect& r) { return r.xmax <= r.xmin || r.ymax <= r.ymin; }

// Skips an empty r so that it cannot stretch the collected area, and copies the first real rect
// instead of uniting it with the kYLRectEmpty marker.
void unionInto(YLRect* into, const YLRect& r)
{
    if (isEmpty(r))
        return;
    if (HNRect_isEmpty(into)) {
        *into = r;
        return;
    }
    YLRect out;
    HNRect_union(into, &r, &out);
    *into = out;
}

// Decodes the buffer for the rasterizer: the pixels themselves, or a premultiplied (type 101)
// or colour-keyed (type 18) copy made from the heap the buffer lives on.
void decodeOwn(HNBitmapPixels* pixels)
{
    // The owner is set by initialize together with this hook, so the cast holds for each buffer
    // the hook is installed on.
    auto* data = static_cast<HNBitmapData*>(pixels->owner);
    HNBitmapDecodeContext context{};
    context.heap = data->heap;
    if (context.heap != nullptr)
        (void)HNBitmapPixels_decode(pixels, &context);
}

// Adds one null slot but leaves the count to the caller. On failure *table is not reassigned, so
// the caller goes on using the old table.
bool grow(YLDisplayNode*** table, int32_t count, YLMemoryManager* heap)
{
    void* bigger = YLMemoryManager::realloc(
        heap, *table, static_cast<uint32_t>(count + 1) * sizeof(YLDisplayNode*));
    if (bigger == nullptr)
        return false;
    *table = static_cast<YLDisplayNode**>(bigger);
    (*table)[count] = nullptr;
    return true;
}

} // namespace

// Keeps the top 5, 6 and 5 bits of red, green and blue and drops alpha. For example 0xFF8040 gives
// 0xF800 | 0x0400 | 0x0008 = 0xFC08.
uint16_t HNBitmapData_to565(uint32_t c)
{
    return static_cast<uint16_t>(((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
}

// Turns 0xAARRGGBB into the word that, stored little-endian, lies in memory as R, G, B, A:
// 0x80112233 becomes 0x80332211, bytes 11 22 33 80.
uint32_t HNBitmapData_storageWord(uint32_t c, uint8_t type)
{
    const uint32_t swapped = (c & 0xFF00FF00u) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16);
    // With alpha 0 the colour is discarded as well, so all fully transparent pixels made here are
    // the same zero word. The other 32-bit types get alpha 255 whatever the caller passed.
    if (type == kHNBitmapTypeAlpha32)
        return (c >> 24) == 0 ? 0 : swapped;
    return swapped | 0xFF000000u;
}

// The description, owner and decode hook are filled in before the size is checked, so a refused
// buffer still has them but no pixels. False means a refused size, no heap or no memory.
bool HNBitmapData::initialize(
    uint32_t w, uint32_t h, uint32_t colour, uint8_t bitmapType, HNPlayer* p)
{
    player = p;
    heap = p != nullptr ? p->heap : nullptr;
    // Elements made at run time belong to the core's dummy content.
    element.content = p != nullptr && p->core != nullptr ? p->core->dummy : nullptr;
    HNBitmapPixels& px = element.pixels;
    px.decodeHook = decodeOwn;
    px.owner = this;
    px.bitmapType = bitmapType;
    px.decoded.width = static_cast<uint16_t>(w);
    px.decoded.height = static_cast<uint16_t>(h);
    px.decoded.hasAlpha = bitmapType == kHNBitmapTypeAlpha32 ? 1 : 0;
    dirty = YLRect{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};
    // Sizes the element cannot hold, or more pixels than any script may keep, are refused.
    if (w == 0 || h == 0 || w > kHNBitmapDataMaxSide || h > kHNBitmapDataMaxSide
        || static_cast<uint64_t>(w) * h > kHNBitmapDataMaxPixels || heap == nullptr)
        return false;
    // Texture types succeed here without a pixel block: initializeOver or a replacing
    // loadCompressed supplies the bytes later.
    if (bitmapType >= kHNBitmapTypeTexture && bitmapType <= kHNBitmapTypeCompressedTextureATC)
        return true;
    const uint32_t n = w * h;
    const uint32_t bytes = bitmapType == kHNBitmapTypeRaw565 ? n * 2 : n * 4;
    auto* data = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, bytes));
    if (data == nullptr)
        return false;
    px.encodedData = data;
    px.encodedLength = bytes;
    px.ownsEncoded = 1;
    if (bitmapType == kHNBitmapTypeRaw565) {
        const uint16_t v = HNBitmapData_to565(colour);
        // Two equal 16-bit pixels are written per store. With n = 5 the loop writes pixels 0 to 3
        // in two stores and the test after it writes pixel 4.
        const uint32_t pair = static_cast<uint32_t>(v) << 16 | v;
        uint32_t i = 0;
        for (; i + 2 <= n; i += 2)
            zjx::store_le32(data + i * 2, pair);
        if (i < n)
            zjx::store_le16(data + i * 2, v);
        return true;
    }
    const uint32_t word = HNBitmapData_storageWord(colour, bitmapType);
    for (uint32_t i = 0; i < n; ++i)
        zjx::store_le32(data + i * 4, word);
    return true;
}

// Wraps pixels the caller already has. The size must match the type, 2 bytes a pixel for RGB565
// and 4 otherwise, because the length is computed and not passed in.
bool HNBitmapData::initializeOver(
    uint16_t w, uint16_t h, uint8_t* data, uint8_t bitmapType, HNPlayer* p)
{
    // The texture type is passed only to get the size checks and set-up without an allocation; the
    // real type replaces it below.
    if (!initialize(w, h, 0, kHNBitmapTypeTexture, p) || data == nullptr)
        return false;
    HNBitmapPixels& px = element.pixels;
    px.bitmapType = bitmapType;
    px.decoded.hasAlpha = bitmapType == kHNBitmapTypeAlpha32 ? 1 : 0;
    px.encodedData = data;
    px.encodedLength = static_cast<uint32_t>(w) * h * (bitmapType == kHNBitmapTypeRaw565 ? 2u : 4u);
    // The block stays the caller's and must live as long as this buffer uses it.
    px.ownsEncoded = 0;
    return true;
}

// The buffer keeps no count of its own: references are counted on its owner object.
HNBitmapData* HNBitmapData::addRef()
{
    HNObject_ref(owner);
    return this;
}

// The last reference may end the owner, so callers here do this as their final step on the buffer.
void HNBitmapData::release()
{
    if (owner != nullptr)
        HNObject_unref(owner);
}

// Registers a node that shows the buffer and takes one reference for it. A free slot is reused
// before the tables grow. The node is not searched for first, so attaching it twice takes two
// slots and two references.
bool HNBitmapData::attach(YLDisplayNode* node)
{
    int32_t slot = -1;
    for (int32_t i = nodeCount - 1; i >= 0 && slot < 0; --i)
        if (nodes[i] == nullptr)
            slot = i;
    if (slot < 0) {
        // The tables come from the heap of the node's display when it has one, else from the
        // buffer's own heap.
        YLMemoryManager* h = node->display != nullptr ? node->display->heap : heap;
        if (!grow(&nodes, nodeCount, h))
            return false;
        void* bigger = YLMemoryManager::realloc(
            h, nodeDirty, static_cast<uint32_t>(nodeCount + 1) * sizeof(YLRect));
        if (bigger == nullptr)
            return false; // the grown node table is kept, one free slot longer next time
        nodeDirty = static_cast<YLRect*>(bigger);
        // The count rises only after both tables have grown, so nodes and nodeDirty are valid for
        // every index below nodeCount.
        slot = nodeCount++;
    }
    addRef();
    nodes[slot] = node;
    // A reused slot still holds the area collected for its former node, so it is emptied.
    nodeDirty[slot] = YLRect{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};
    node->bitmapData = this;
    return true;
}

// Undoes one attach. The slot is left null instead of closing the gap, which keeps the indexes of
// nodes and nodeDirty matched. A node that is not listed changes nothing.
void HNBitmapData::detach(YLDisplayNode* node)
{
    for (int32_t i = nodeCount - 1; i >= 0; --i)
        if (nodes[i] == node) {
            nodes[i] = nullptr;
            node->bitmapData = nullptr;
            release();
            return;
        }
}

// Registers a node whose drawing commands fill with this buffer. These nodes have no dirty rect
// and no back pointer; invalidate just marks them modified. Null means no memory, and then no
// reference was taken.
HNBitmapData* HNBitmapData::attachDraw(YLDisplayNode* node)
{
    int32_t slot = -1;
    for (int32_t i = drawCount - 1; i >= 0 && slot < 0; --i)
        if (drawNodes[i] == nullptr)
            slot = i;
    if (slot < 0) {
        if (!grow(&drawNodes, drawCount, node->display != nullptr ? node->display->heap : heap))
            return nullptr;
        slot = drawCount++;
    }
    addRef();
    drawNodes[slot] = node;
    return this;
}

// Frees one slot and its reference, so a node registered twice needs two calls.
void HNBitmapData::detachDraw(YLDisplayNode* node)
{
    for (int32_t i = drawCount - 1; i >= 0; --i)
        if (drawNodes[i] == node) {
            drawNodes[i] = nullptr;
            release();
            return;
        }
}

void HNBitmapData::dispose()
{
    // Each shown node leaves the display; the references they held go once the tables are
    // gone, since the last of them may end the owner.
    int32_t releases = 0;
    for (int32_t i = nodeCount - 1; i >= 0; --i) {
        YLDisplayNode* node = nodes[i];
        if (node == nullptr)
            continue;
        // Slot and back pointer are cleared before the node leaves the display, so a detach made
        // during the removal finds nothing and cannot release the same reference twice.
        nodes[i] = nullptr;
        node->bitmapData = nullptr;
        ++releases;
        if (node->display != nullptr)
            YLDisplay::removeObjectForce(node->display, node);
    }
    nodeCount = 0;
    if (nodes != nullptr)
        YLMemoryManager::free(nodes);
    nodes = nullptr;
    // Drawing-API fills drop the buffer from the drawing commands that name it. The table is
    // emptied first, so that the commands' own unregistering finds nothing and every reference
    // goes at the end.
    const int32_t draws = drawCount;
    drawCount = 0;
    for (int32_t i = draws - 1; i >= 0; --i)
        if (drawNodes[i] != nullptr) {
            YLDisplayNode* node = drawNodes[i];
            drawNodes[i] = nullptr;
            ++releases;
            if (node->supplement != nullptr)
                HNDrawCmdSet_removeBitmapData(node->supplement->drawCmds, this);
        }
    if (drawNodes != nullptr)
        YLMemoryManager::free(drawNodes);
    drawNodes = nullptr;
    if (nodeDirty != nullptr)
        YLMemoryManager::free(nodeDirty);
    nodeDirty = nullptr;
    dropTexture();
    element.freeDecodedData();
    HNBitmapPixels_freeOriginal(&element.pixels);
    // The object itself lives on while others hold references, now with the empty type in place of
    // its pixels.
    element.pixels.bitmapType = kHNBitmapTypeEmpty;
    while (releases-- > 0)
        release();
}

// Takes a rect in pixels, null for the whole buffer, and changes it in place: it is clipped and
// then scaled to twentieths of a pixel. Callers must not reuse it as pixels afterwards.
void HNBitmapData::invalidate(YLRect* rect)
{
    YLRect whole{0, 0, width(), height()};
    YLRect* r = rect != nullptr ? rect : &whole;
    clampTo(r, width(), height());
    // This area stays in pixels, since refreshDecoded walks it pixel by pixel, so it is collected
    // before the scaling below.
    unionInto(&dirty, *r);
    dropTexture();
    element.freeRenderResources();
    // xmin 10 and xmax 30 become 200 and 600, the unit of the nodes' dirty rects. The product is
    // unsigned because signed overflow would be undefined.
    for (int32_t* v : {&r->xmin, &r->ymin, &r->xmax, &r->ymax})
        *v = static_cast<int32_t>(static_cast<uint32_t>(*v) * 20u);
    for (int32_t i = 0; i < nodeCount; ++i)
        if (nodes[i] != nullptr) {
            nodes[i]->setModified();
            unionInto(&nodeDirty[i], *r);
        }
    // Drawings filled with the buffer build their fills again.
    for (int32_t i = 0; i < drawCount; ++i)
        if (drawNodes[i] != nullptr)
            drawNodes[i]->setModified();
}

YLRenderDriver* HNBitmapData::driver() const
{
    return player != nullptr && player->core != nullptr ? player->core->display.driver : nullptr;
}

// The driver is called while the element still holds its texture id. The id is then cleared even
// when there is no driver to free it.
void HNBitmapData::dropTexture()
{
    if (!hasTexture())
        return;
    if (YLRenderDriver* d = driver())
        d->freeBitmapTexture(&element);
    element.textureIDPaddedImage = 0;
}

// Brings a separate decoded copy up to date in the dirty area alone, which invalidate has already
// clipped to the buffer; that is why there are no bounds checks in the loops.
void HNBitmapData::refreshDecoded()
{
    HNBitmapPixels& px = element.pixels;
    uint8_t* copy = px.decoded.decodedData;
    // With no copy, or with a copy that is the pixel buffer itself, there is nothing to update, so
    // the area is just forgotten.
    if (HNRect_isEmpty(&dirty) || copy == nullptr || copy == px.encodedData || !hasPixels()) {
        dirty = YLRect{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};
        return;
    }
    const int32_t w = width();
    const YLRect r = dirty;
    dirty = YLRect{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};
    for (int32_t y = r.ymin; y < r.ymax; ++y)
        for (int32_t x = r.xmin; x < r.xmax; ++x) {
            uint8_t* o = copy + (static_cast<size_t>(y) * w + x) * 4;
            if (px.bitmapType == kHNBitmapTypeAlpha32) {
                const uint8_t* s = at(this, x, y);
                const uint32_t a = s[3];
                // The copy holds premultiplied colour while the buffer holds it straight. Alpha 0
                // and 255 need no division; otherwise red 200 at alpha 128 gives 200 * 128 / 255 =
                // 100.
                if (a == 0)
                    std::memset(o, 0, 4);
                else if (a == 255)
                    std::memcpy(o, s, 4);
                else {
                    for (int c = 0; c < 3; ++c)
                        o[c] = static_cast<uint8_t>(s[c] * a / 255);
                    o[3] = s[3];
                }
            } else if (px.bitmapType == kHNBitmapTypeRaw565 && px.hasColorKey) {
                // The row size is taken from the stored length: a 10 by 4 buffer has 80 bytes, so
                // 20 a row.
                const uint16_t v
                    = zjx::load_le16(pixels() + (px.encodedLength / height()) * y + x * 2);
                // A pixel equal to the colour key becomes four zero bytes, transparent in the
                // copy; the others are widened with alpha 255.
                if (v == px.colorKey) {
                    std::memset(o, 0, 4);
                    continue;
                }
                const uint32_t rgb = expand565(v);
                o[0] = static_cast<uint8_t>(rgb >> 16);
                o[1] = static_cast<uint8_t>(rgb >> 8);
                o[2] = static_cast<uint8_t>(rgb);
                o[3] = 255;
            }
        }
}

// Refreshes the decoded copy before answering the node's dirty area. The pointer leads into
// nodeDirty, so it is valid only until an attach grows that table or dispose frees it. The rect is
// not reset here; null means the node is not attached.
YLRect* HNBitmapData::getInvalidateRect(YLDisplayNode* node)
{
    if (nodeCount > 0)
        refreshDecoded();
    for (int32_t i = 0; i < nodeCount; ++i)
        if (nodes[i] == node)
            return &nodeDirty[i];
    return nullptr;
}

// Answers 0x00RRGGBB as stored, not premultiplied. Outside the buffer the answer is 0, which
// cannot be told from a black pixel.
uint32_t HNBitmapData::getPixel(int32_t x, int32_t y) const
{
    if (!inside(this, x, y))
        return 0;
    if (type() == kHNBitmapTypeRaw565)
        return expand565(zjx::load_le16(at16(this, x, y)));
    const uint8_t* p = at(this, x, y);
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// RGB565 has no alpha, so its pixels read as fully opaque.
uint32_t HNBitmapData::getPixel32(int32_t x, int32_t y) const
{
    if (!inside(this, x, y))
        return 0;
    if (type() == kHNBitmapTypeRaw565)
        return 0xFF000000u | getPixel(x, y);
    return static_cast<uint32_t>(at(this, x, y)[3]) << 24 | getPixel(x, y);
}

// Answers 1 when the pixel was written. It does not invalidate, so the nodes are not marked
// modified until invalidate is called; setPixel32 works the same way.
int32_t HNBitmapData::setPixel(int32_t x, int32_t y, uint32_t c)
{
    if (!inside(this, x, y))
        return 0;
    if (type() == kHNBitmapTypeRaw565) {
        zjx::store_le16(at16(this, x, y), HNBitmapData_to565(c));
        return 1;
    }
    uint8_t* p = at(this, x, y);
    p[0] = static_cast<uint8_t>(c >> 16);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c);
    // An alpha buffer keeps the pixel's old alpha, so colouring a pixel of alpha 0 leaves it
    // transparent.
    if (type() != kHNBitmapTypeAlpha32)
        p[3] = 255;
    return 1;
}

int32_t HNBitmapData::setPixel32(int32_t x, int32_t y, uint32_t c)
{
    if (!inside(this, x, y))
        return 0;
    if (type() == kHNBitmapTypeRaw565) {
        zjx::store_le16(at16(this, x, y), HNBitmapData_to565(c));
        return 1;
    }
    // Replaces alpha as well. In an alpha buffer 0x00FFFFFF is stored as 0, so the white is lost.
    zjx::store_le32(at(this, x, y), HNBitmapData_storageWord(c, type()));
    return 1;
}

// The caller's rect is clipped here and, when something was filled, scaled by invalidate. RGB565
// buffers are left unfilled.
void HNBitmapData::fillRect(YLRect* rect, uint32_t c)
{
    if (!hasRawPixels() || type() == kHNBitmapTypeRaw565 || rect == nullptr)
        return;
    const uint32_t word = HNBitmapData_storageWord(c, type());
    clampTo(rect, width(), height());
    if (isEmpty(*rect))
        return;
    for (int32_t y = rect->ymin; y < rect->ymax; ++y) {
        uint8_t* row = at(this, rect->xmin, y);
        for (int32_t x = rect->xmin; x < rect->xmax; ++x, row += 4)
            zjx::store_le32(row, word);
    }
    invalidate(rect);
}

// Moves the picture within its own buffer. The strip it moves away from keeps its old pixels, and
// a shift of the full width or height or more changes nothing.
void HNBitmapData::scroll(int32_t dx, int32_t dy)
{
    // RGB565 buffers move their 16-bit pixels the same way.
    if (!hasRawPixels())
        return;
    const int32_t w = width(), h = height();
    // Widened first, because negating the smallest 32-bit value would overflow.
    const int64_t adx = dx < 0 ? -static_cast<int64_t>(dx) : dx;
    const int64_t ady = dy < 0 ? -static_cast<int64_t>(dy) : dy;
    if (adx >= w || ady >= h)
        return;
    const size_t bpp = type() == kHNBitmapTypeRaw565 ? 2 : 4;
    const size_t stride = static_cast<size_t>(w) * bpp;
    const int32_t cols = w - static_cast<int32_t>(adx);
    // With w = 10, dx = 3 copies 7 columns from 0 to 3, and dx = -3 copies 7 columns from 3 to 0.
    const int32_t srcX = dx < 0 ? -dx : 0, dstX = dx < 0 ? 0 : dx;
    const int32_t rows = h - static_cast<int32_t>(ady);
    uint8_t* base = pixels();
    auto moveRow = [&](int32_t sy) {
        // With dy = 0 source and target lie in the same row and may overlap, which memcpy does not
        // allow.
        std::memmove(base + static_cast<size_t>(sy + dy) * stride + dstX * bpp,
            base + static_cast<size_t>(sy) * stride + srcX * bpp, static_cast<size_t>(cols) * bpp);
    };
    // Each row must be read before another is written over it, so upward moves run from the top
    // and downward moves from the bottom. With h = 5 and dy = 2 the rows go 2 to 4, 1 to 3, 0 to
    // 2.
    if (dy <= 0)
        for (int32_t sy = dy < 0 ? -dy : 0, i = 0; i < rows; ++i, ++sy)
            moveRow(sy);
    else
        for (int32_t sy = rows - 1; sy >= 0; --sy)
            moveRow(sy);
    invalidate(nullptr);
}

// Applies the transform to 32-bit pixels in place. It works on copies of the rect, so unlike
// fillRect it leaves the caller's rect as it was.
void HNBitmapData::colorTransform(const YLRect* rect, const YLCxform* cx)
{
    if (!hasPixels() || !is32() || rect == nullptr || cx == nullptr)
        return;
    YLRect r = *rect;
    if (r.xmax - r.xmin <= 0 || r.ymax - r.ymin <= 0 || r.xmin >= width() || r.ymin >= height())
        return;
    int32_t mul[4] = {cx->multRed, cx->multGreen, cx->multBlue, cx->multAlpha};
    const int32_t add[4] = {cx->addRed, cx->addGreen, cx->addBlue, cx->addAlpha};
    // The alpha multiplier is folded into the colours, as 256 stands for 1.0: a multiplier of 256
    // with alpha 128 becomes 128.
    if (type() == kHNBitmapTypeOpaque32)
        for (int c = 0; c < 3; ++c)
            mul[c] = static_cast<int32_t>((static_cast<int64_t>(mul[c]) * mul[3] * 256) >> 16);
    // One table per channel holds the result for each byte value, so a pixel costs four lookups
    // instead of the arithmetic.
    uint8_t table[4][256];
    for (int c = 0; c < 4; ++c)
        for (int32_t v = 0; v < 256; ++v) {
            // Value 200 with multiplier 128 and addend 10 gives 100 + 10 = 110. The sum can leave
            // the byte range in either direction, so it is clamped.
            const int64_t t = add[c] + ((static_cast<int64_t>(mul[c]) * v) >> 8);
            table[c][v] = static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
        }
    YLRect area = r;
    clampTo(&area, width(), height());
    for (int32_t y = area.ymin; y < area.ymax; ++y) {
        uint8_t* p = at(this, area.xmin, y);
        for (int32_t x = area.xmin; x < area.xmax; ++x, p += 4)
            for (int c = 0; c < 4; ++c)
                p[c] = table[c][p[c]];
    }
    invalidate(&r);
}

// Tests this buffer, placed with its top left corner at f, against a shape whose type follows from
// kind. A pixel counts from alpha a upward; s and b are the position and limit of the second
// bitmap and matter for that kind alone.
int32_t HNBitmapData::hitTest(const HNPoint* f, uint32_t a, uint8_t kind, const void* shape,
    const HNPoint* s, uint32_t b) const
{
    if (!hasPixels() || f == nullptr || shape == nullptr)
        return 0;
    // 64-bit sums keep a position near the integer limit from overflowing when the size is added.
    const int64_t fx = f->x, fy = f->y, fx2 = fx + width(), fy2 = fy + height();
    const bool transparent = type() == kHNBitmapTypeAlpha32;
    // Whether some pixel of `buffer` (placed at ox, oy) inside the area has alpha >= limit.
    auto anyAlpha = [](const HNBitmapData* buffer, int64_t ox, int64_t oy, int64_t x0, int64_t y0,
                        int64_t x1, int64_t y1, uint32_t limit) {
        // The area must already be cut to the buffer, since at does not check. An empty area
        // answers false.
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = x0; x < x1; ++x)
                if (at(buffer, static_cast<int32_t>(x - ox), static_cast<int32_t>(y - oy))[3]
                    >= limit)
                    return true;
        return false;
    };
    switch (kind) {
    case kHNHitPoint: {
        const auto* p = static_cast<const HNPoint*>(shape);
        if (p->x < fx || p->x >= fx2 || p->y < fy || p->y >= fy2)
            return 0;
        if (!transparent)
            return 1;
        return at(this, static_cast<int32_t>(p->x - fx), static_cast<int32_t>(p->y - fy))[3] >= a
            ? 1
            : 0;
    }
    case kHNHitRect: {
        const auto* r = static_cast<const YLRect*>(shape);
        if (!(r->xmin < fx2 && fx < r->xmax && r->ymin < fy2 && fy < r->ymax))
            return 0;
        if (!transparent)
            return 1;
        // The rect is cut to the overlap, which keeps the scan inside this buffer.
        return anyAlpha(this, fx, fy, r->xmin > fx ? r->xmin : fx, r->ymin > fy ? r->ymin : fy,
                   r->xmax < fx2 ? r->xmax : fx2, r->ymax < fy2 ? r->ymax : fy2, a)
            ? 1
            : 0;
    }
    case kHNHitBitmap: {
        const auto* other = static_cast<const HNBitmapData*>(shape);
        if (s == nullptr || !other->hasPixels())
            return 0;
        const int64_t sx = s->x, sy = s->y, sx2 = sx + other->width(), sy2 = sy + other->height();
        if (!(sx < fx2 && fx < sx2 && sy < fy2 && fy < sy2))
            return 0;
        // A buffer without alpha has no transparent pixels to look for, so the overlap of the two
        // rectangles is enough.
        if (!transparent || other->type() != kHNBitmapTypeAlpha32)
            return 1;
        const int64_t x0 = sx > fx ? sx : fx, y0 = sy > fy ? sy : fy;
        const int64_t x1 = sx2 < fx2 ? sx2 : fx2, y1 = sy2 < fy2 ? sy2 : fy2;
        return anyAlpha(this, fx, fy, x0, y0, x1, y1, a)
                && anyAlpha(other, sx, sy, x0, y0, x1, y1, b)
            ? 1
            : 0;
    }
    default:
        return 0;
    }
}

namespace {

// The decoded pixels are allocated through hncb_ImageAlloc with the player as its data, so whoever
// receives the image frees them with hncb_MemFree.
bool decodeBytes(
    HNPlayer* player, const uint8_t* bytes, int32_t size, bool sixteen, HNDecodedImage* image)
{
    HNImageData request{};
    request.format = sixteen ? kHNImageRGB565 : kHNImageRGBX;
    request.data = bytes;
    request.length = static_cast<uint32_t>(size);
    request.allocatorData = reinterpret_cast<uintptr_t>(player);
    request.allocator = hncb_ImageAlloc;
    return hncb_DecodeImage(player, &request, image);
}

} // namespace

// The file's bytes are freed whether or not decoding worked; the pixels in image are left to the
// caller.
bool HNBitmapData_decodeFile(
    HNPlayer* player, const char* path, bool sixteen, HNDecodedImage* image)
{
    int32_t size = 0;
    auto* bytes = static_cast<uint8_t*>(hncb_FileReadAll(player, path, &size));
    if (bytes == nullptr)
        return false;
    const bool decoded = decodeBytes(player, bytes, size, sixteen, image);
    hncb_MemFree(player, bytes);
    return decoded;
}

// Answers -1 when the file is not a compressed texture, so load can try it as a picture, 0 on
// failure and 1 when loaded. With replace the buffer takes a new block and the file's size;
// otherwise the blocks must fit the existing storage.
int32_t HNBitmapData::loadCompressed(const uint8_t* file, uint32_t length, bool replace)
{
    if (!HNBitmap_isCompressedFile(file, length))
        return -1;
    if (player == nullptr || heap == nullptr)
        return 0;
    HNImageData request{};
    request.format = type() == kHNBitmapTypeRaw565 ? kHNImageRGB565 : kHNImageRGBX;
    request.data = file;
    request.length = length;
    request.allocatorData = reinterpret_cast<uintptr_t>(player);
    request.allocator = hncb_ImageAlloc;
    HNDecodedImage header{};
    header.format = request.format;
    // The reader's buffer only says that it accepted the header: the blocks are copied here.
    const bool accepted
        = HNBitmap_loadCompressedFile(&request, &header) != 0 && header.pixels != nullptr;
    if (header.pixels != nullptr)
        hncb_MemFree(player, header.pixels);
    const uint32_t needed = accepted ? HNBitmap_compressedTextureLength(file, length, &header) : 0;
    if (needed == 0)
        return 0;
    HNBitmapPixels& px = element.pixels;
    uint8_t* out = nullptr;
    if (replace)
        out = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, needed));
    else if (hasPixels() && px.encodedLength >= needed)
        out = pixels();
    if (out == nullptr)
        return 0;
    const uint8_t made = HNBitmap_writeCompressedTexture(
        file, length, &header, out, replace ? needed : px.encodedLength);
    // With replace, the old pixels are still untouched at this point, so freeing the new block is
    // all the undoing needed.
    if (made == 0) {
        if (replace)
            YLMemoryManager::free(out);
        return 0;
    }
    // What the old pixels made (texture, the rasterizer's copy) goes with them.
    dropTexture();
    element.freeRenderResources();
    // The decoded data can be the encoded block itself, so it is let go before that block is
    // freed.
    HNBitmapPixels_freeDecoded(&px);
    if (replace) {
        // Pixels wrapped by initializeOver belong to someone else and are not freed.
        if (px.ownsEncoded && px.encodedData != nullptr)
            YLMemoryManager::free(const_cast<uint8_t*>(px.encodedData));
        px.encodedData = out;
        px.encodedLength = needed;
        px.ownsEncoded = 1;
        px.decoded.width = header.width;
        px.decoded.height = header.height;
    }
    px.bitmapType = made;
    px.decoded.hasAlpha = (out[0] & 0x3F) == 1 ? 1 : 0;
    // Comes after the new size is set, because a null rect covers the current width and height.
    invalidate(nullptr);
    return 1;
}

// Loads a file into the existing pixels, first as a compressed texture and then as a picture. A
// picture is copied from the top left corner without scaling: extra parts are cut off and pixels
// it does not reach keep their values.
int32_t HNBitmapData::load(const char* path)
{
    if (!hasPixels() || player == nullptr || path == nullptr)
        return 0;
    int32_t size = 0;
    auto* bytes = static_cast<uint8_t*>(hncb_FileReadAll(player, path, &size));
    if (bytes == nullptr)
        return 0;
    const int32_t texture = size > 0 ? loadCompressed(bytes, uint32_t(size), false) : -1;
    // A picture's pixels have no place among a texture's bytes.
    if (texture >= 0 || isTexture()) {
        hncb_MemFree(player, bytes);
        return texture > 0 ? 1 : 0;
    }
    const bool sixteen = type() == kHNBitmapTypeRaw565;
    HNDecodedImage image{};
    const bool decoded = decodeBytes(player, bytes, size, sixteen, &image);
    hncb_MemFree(player, bytes);
    int32_t written = 0;
    if (decoded && image.pixels != nullptr && image.width > 0 && image.height > 0) {
        const auto* src = static_cast<const uint8_t*>(image.pixels);
        // Taken from the decoder's total size, so rows with padding at the end are read correctly.
        const uint32_t srcStride = image.size / image.height;
        const int32_t rows = image.height < height() ? image.height : height();
        const int32_t cols = image.width < width() ? image.width : width();
        const uint32_t bpp = image.format == kHNImageRGB565 ? 2 : 4;
        // Rows too short for the columns to be copied would make the copy read beyond them, so
        // such an image is not used.
        if (static_cast<uint64_t>(cols) * bpp <= srcStride) {
            for (int32_t y = 0; y < rows; ++y) {
                const uint8_t* in = src + static_cast<size_t>(y) * srcStride;
                if (sixteen) {
                    if (image.format == kHNImageRGB565)
                        std::memcpy(at16(this, 0, y), in, static_cast<size_t>(cols) * 2);
                    continue;
                }
                uint8_t* out = at(this, 0, y);
                for (int32_t x = 0; x < cols; ++x, out += 4) {
                    if (bpp == 2) {
                        const uint16_t v = zjx::load_le16(in + 2 * x);
                        // The bits are shifted to the top of the byte, so a full red of 31 becomes
                        // 248.
                        out[0] = static_cast<uint8_t>((v >> 11) << 3);
                        out[1] = static_cast<uint8_t>(((v >> 5) & 0x3F) << 2);
                        out[2] = static_cast<uint8_t>((v & 0x1F) << 3);
                        out[3] = 255;
                    } else {
                        std::memcpy(out, in + 4 * x, 4);
                        if (type() == kHNBitmapTypeOpaque32)
                            out[3] = 255;
                    }
                }
            }
            written = 1;
        }
    }
    // Pixels may have been allocated even when decoding failed, so this does not depend on the
    // result.
    if (image.pixels != nullptr)
        hncb_MemFree(player, image.pixels);
    if (written)
        invalidate(nullptr);
    return written;
}
