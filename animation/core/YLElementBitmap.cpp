// The bitmap element: decoding through the owning content, pixel reads and its own edges.
#include "YLElementBitmap.h"

#include "HNBitmapFill.h"
#include "HNCore.h"
#include "HNEdge.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "YLContent.h"
#include "YLDisplay.h"

// ---- bitmaps ----

namespace {

void decodeThroughElement(HNBitmapPixels* pixels)
{
    auto* bitmap = static_cast<YLElementBitmap*>(pixels->owner);
    if (bitmap->content != nullptr)
        bitmap->decode(bitmap->content->player);
}

// The content file holds the bytes of file-backed bitmaps.
bool readContentFile(void* owner, uint32_t offset, uint8_t* out, uint32_t length)
{
    auto* content = static_cast<YLContent*>(owner);
    if (content->file == nullptr || offset > 0x7FFFFFFF || length > 0x7FFFFFFF)
        return false;
    if (hncb_FileSeek(content->player, content->file, 0, static_cast<int32_t>(offset)) < 0)
        return false;
    return hncb_FileRead(content->player, content->file, out, static_cast<int32_t>(length))
        == static_cast<int32_t>(length);
}

HNBitmapDecodeContext decodeContextOf(YLContent* content)
{
    HNBitmapDecodeContext context{};
    if (content == nullptr)
        return context;
    context.heap = content->core != nullptr && content->core->display.heap != nullptr
        ? content->core->display.heap
        : content->heap;
    // Tables shared by the JPEG streams of a movie; other contents have none.
    context.jpegTables = content->sharedJPEGTables(&context.jpegTablesLength);
    if (content->file != nullptr) {
        context.readFile = readContentFile;
        context.owner = content;
    }
    return context;
}

} // namespace

YLElementBitmap::YLElementBitmap(uint16_t id, uint8_t type, YLContent* content)
    : YLElement(kYLElementBitmap, id, content)
{
    pixels.bitmapType = type;
    pixels.decodeHook = decodeThroughElement;
    pixels.owner = this;
}

YLElementBitmap::~YLElementBitmap()
{
    freeDecodedData();
    HNBitmapPixels_freeOriginal(&pixels);
}

void YLElementBitmap::getBoundary(YLRect* rect, YLDisplayNode*)
{
    rect->xmin = 0;
    rect->ymin = 0;
    rect->xmax = width() * 20;
    rect->ymax = height() * 20;
}

void YLElementBitmap::decode(HNPlayer* player)
{
    if (player == nullptr || player->aborted || pixels.decoded.decodedData != nullptr)
        return;
    const HNBitmapDecodeContext context = decodeContextOf(content);
    const uint8_t suppressed = player->decodingBitmap;
    player->decodingBitmap = 1;
    const int32_t result = HNBitmapPixels_decode(&pixels, &context);
    player->decodingBitmap = suppressed;
    if (result == kHNBitmapDecodeBadData && !player->aborted) {
        hn_player_abort(player, kHNErrMalformed);
        return;
    }
    if (!player->aborted || suppressed)
        return;
    if (player->abortReason == kHNErrNoMemory
        && hncb_Notify(player, kHNNotifyBitmapNoMemory) == 0) {
        // The host lets the player go on without these pixels.
        player->aborted = 0;
        player->abortReason = 0;
        return;
    }
    hncb_Notify(player, kHNNotifyAborted);
    player->abortNotified = 1;
}

void YLElementBitmap::updateSize()
{
    const HNBitmapDecodeContext context = decodeContextOf(content);
    HNBitmapPixels_updateSize(&pixels, &context);
}

void YLElementBitmap::freeDecodedData()
{
    HNBitmapPixels_freeDecoded(&pixels);
    freeRenderResources();
}

// reach-kept: element service with no caller in the runtime
void YLElementBitmap::copyFrom(const YLElementBitmap* other)
{
    YLElement::copyFrom(other);
    pixels = other->pixels;
    // The copy frees none of the other's data: it shares decoded pixels only when they are
    // the encoded bytes, and decodes its own otherwise.
    pixels.ownsEncoded = 0;
    pixels.refCount = 0;
    pixels.owner = this;
    if (pixels.decoded.decodedData != pixels.encodedData) {
        pixels.decoded.decodedData = nullptr;
        pixels.decoded.colorTable = nullptr;
    }
    imageWords[0] = other->imageWords[0];
    imageWords[1] = other->imageWords[1];
    textureBytesPerPixel = other->textureBytesPerPixel;
    textureIDPaddedImage = other->textureIDPaddedImage;
    textureScaleU = other->textureScaleU;
    textureScaleV = other->textureScaleV;
    trailingFlag = other->trailingFlag;
}

// reach-kept: for bitmap elements; the render driver masks its caches, which are pixel records, with HNBitmapPixels_decodeAlphaMasking itself
int32_t YLElementBitmap::decodeAlphaMasking(YLElementBitmap* mask, const YLRect* ownRect,
    const YLRect* maskRect, const YLCxform* ownCx, const YLCxform* maskCx, HNPlayer* player)
{
    const HNBitmapDecodeContext context = decodeContextOf(content);
    YLMemoryManager* heap = context.heap;
    if (heap == nullptr && player != nullptr)
        heap = player->heap;
    if (heap == nullptr || mask == nullptr)
        return 0;
    return HNBitmapPixels_decodeAlphaMasking(
        &pixels, &mask->pixels, ownRect, maskRect, ownCx, maskCx, heap);
}

// reach-kept: element service with no caller in the runtime
bool YLElementBitmap::getPixel(int32_t x, int32_t y, HNColor2* colour) const
{
    return HNBitmapPixels_getPixel(&pixels, x, y, colour);
}

uint8_t YLElementBitmap::makeEdges(
    const YLMatrix* m, const YLCxform* cx, YLDisplayNode* node, uint8_t, const YLRect*)
{
    if (node->edges != nullptr || node->fillStyles != nullptr)
        return 1;
    YLDisplay* display = node->display;
    if (display == nullptr || display->raster == nullptr)
        return 0;
    HNFillStyle* style
        = HNFillStyleList_addFillStyle(&node->fillStyles, display->heap, display->raster, 1);
    if (style == nullptr)
        return 0;
    const YLMatrix pixel{20 << 16, 0, 0, 20 << 16, 0, 0};
    const uint8_t kind
        = (node->stateFlags & kHNStateSmoothing) ? kHNBitmapFillClip : kHNBitmapFillClipHard;
    HNFillStyle_makeBitmap(style, kind, &pixels, &pixel, m, cx);
    const YLRect box{0, 0, width() * 20, height() * 20};
    HNEdgeList_addRect(&node->edges, &box, m, style, display->heap);
    return 1;
}
