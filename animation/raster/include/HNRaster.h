// The software rasterizer of one display: its drawing target, the per-format pixel
// operations, quality levels, the pass frame, and the fill styles with their slot cache.
#pragma once

#include <cstdint>

#include "HNBlitter.h"
#include "HNColor.h"
#include "HNEdge.h"
#include "HNGradient.h"
#include "YLGeometry.h"
#include "YLMemoryManager.h"

// The drawing target the host fills in (or a bitmap target built on the stack).
struct HNCanvas {
    uint16_t width;
    uint16_t height;
    void* pixels;
    uint16_t stride;
    uint8_t pixelFormat; // kHNPixelFormat*, any other value R5G6B5
    uint8_t spare;
    uint16_t logicalWidth; // 0xFFFF: none
    uint16_t logicalHeight;
};

enum : uint8_t {
    kHNPixelFormatR5G6B5 = 1,
    kHNPixelFormatA8R8G8B8 = 12,
    kHNPixelFormatGL = 15,
    kHNPixelFormatR8G8B8A8BE = 18,
    kHNPixelFormatA8 = 20, // 8-bit coverage, for host text only
};

// Quality levels.
enum : int8_t { kHNQualityLow = 0, kHNQualityMedium = 1, kHNQualityHigh = 2, kHNQualityBest = 3 };

constexpr uint32_t kHNGLNearest = 0x2600;
constexpr uint32_t kHNGLLinear = 0x2601;

struct HNRaster;
struct HNFillStyle;
struct HNSegment;
struct HNScanline;

typedef void (*HNCanvasFillRectFn)(
    HNCanvas* canvas, const YLRect* rect, const HNColor* colour, int32_t flag);
typedef uint32_t (*HNMakeSolidPatternFn)(const HNColor2* colour);
typedef void (*HNDrawLineSolidFn)(HNFillStyle* style, int32_t x0, int32_t x1);
typedef void (*HNLineBufFn)(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer);
typedef void (*HNDrawPixelFn)(HNRaster* raster, int32_t x, const HNColor2* colour);

// One constant table per canvas pixel format.
struct HNRasterOps {
    int32_t bytesPerPixel;
    HNCanvasFillRectFn fillRect;
    HNBlitFastFn blit1BFast;
    HNBlitFastFn blit2BFast;
    HNBlitFastFn blit4BFast;
    HNMakeSolidPatternFn makeSolidPattern;
    HNDrawLineSolidFn drawLineSolid;
    HNLineBufFn getBackground;
    HNLineBufFn drawLineBuf;
    HNDrawPixelFn drawPixel;
};

extern const HNRasterOps HNRasterOps_R5G6B5;
extern const HNRasterOps HNRasterOps_A8R8G8B8;
extern const HNRasterOps HNRasterOps_R8G8B8A8BE;

// The members of the tables, one per format (the fast bitmap members are in HNBlitter.h).
void HNCanvas_fillRect_R5G6B5(
    HNCanvas* canvas, const YLRect* rect, const HNColor* colour, int32_t flag);
void HNCanvas_fillRect_A8R8G8B8(
    HNCanvas* canvas, const YLRect* rect, const HNColor* colour, int32_t flag);
void HNCanvas_fillRect_R8G8B8A8BE(
    HNCanvas* canvas, const YLRect* rect, const HNColor* colour, int32_t flag);
uint32_t HNColor2_makeSolidPattern_R5G6B5(const HNColor2* colour);
uint32_t HNColor2_makeSolidPattern_A8R8G8B8(const HNColor2* colour);
uint32_t HNColor2_makeSolidPattern_R8G8B8A8BE(const HNColor2* colour);
void HNFillStyle_drawLineSolid_R5G6B5(HNFillStyle* style, int32_t x0, int32_t x1);
void HNFillStyle_drawLineSolid_A8R8G8B8(HNFillStyle* style, int32_t x0, int32_t x1);
void HNFillStyle_drawLineSolid_R8G8B8A8BE(HNFillStyle* style, int32_t x0, int32_t x1);
void HNRaster_getBackground_R5G6B5(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer);
void HNRaster_getBackground_A8R8G8B8(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer);
void HNRaster_getBackground_R8G8B8A8BE(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer);
void HNRaster_drawLineBuf_R5G6B5(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer);
void HNRaster_drawLineBuf_A8R8G8B8(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer);
void HNRaster_drawLineBuf_R8G8B8A8BE(HNRaster* raster, int32_t x0, int32_t x1, HNColor2* buffer);
void HNRaster_drawPixel_R5G6B5(HNRaster* raster, int32_t x, const HNColor2* colour);
void HNRaster_drawPixel_A8R8G8B8(HNRaster* raster, int32_t x, const HNColor2* colour);
void HNRaster_drawPixel_R8G8B8A8BE(HNRaster* raster, int32_t x, const HNColor2* colour);

// Fill-style kinds.
enum : uint8_t {
    kHNFillSolid = 0,
    kHNFillBitmap = 1,
    kHNFillGradient = 2,
    kHNFillMask = 3,
};

typedef void (*HNMixLineBufFn)(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer);
typedef void (*HNUpdateRGBFn)(HNFillStyle* style, int32_t x, int32_t y);
typedef void (*HNDrawLineFn)(HNFillStyle* style, int32_t x0, int32_t x1);

struct HNFillStyle {
    HNRaster* raster;
    HNFillStyle* next;
    HNFillStyle* stackNext;
    HNFillStyle* stackPrev; // the style above in the scan's stack, null at the top
    uint32_t key;           // layer << 16 | index within the owner
    HNFillStyle* clip;
    uint32_t slot;
    HNMixLineBufFn mixLineBuf;
    HNUpdateRGBFn updateRGB;
    HNDrawLineFn drawLine;
    HNColor2 colour;
    int32_t lastKey;
    uint32_t order;     // rank by key in the pass's style order (see HNStyleOrder)
    uint32_t orderPass; // the pass that ranked it
    int8_t inside;
    uint8_t translucent;
    uint8_t ownsData;
    uint8_t kind;
    union {
        void* data;
        uint32_t pattern;
    };
};

struct HNFillStyleCache {
    YLMemoryManager* heap;
    uintptr_t*
        slots; // a style pointer when used, (next free index << 1) | 1 when free; entry 0 is 0
    uint16_t capacity;
    uint16_t freeCount;
    uint32_t freeHead;
};

// Asked between row steps of a pass; a non-zero answer stops the pass.
typedef bool (*HNRasterAbortFn)(void* player);
// Stops the player with a reason code (-13: out of memory).
typedef void (*HNRasterStopFn)(void* player, int32_t code);

// The styles a pass's edges name, ranked by key, and which ranks the scan's stack holds: a
// style finds its place in the stack and whether an opaque style hides it without walking it.
struct HNStyleOrder;

struct HNRaster {
    void* display;
    void* core;
    void* player;
    HNRasterAbortFn isAborted;
    HNRasterStopFn stopPlayer; // set by the display; may be null
    YLMemoryManager* heap;
    HNCanvas* canvas;
    int32_t clipXMin, clipYMin, clipXMax, clipYMax; // sub-pixels
    int8_t qualityShift;
    uint8_t bestQuality;
    uint8_t hasEdges;
    uint8_t clearThinLine;
    int8_t bitmapDrawQuality;
    // 3D scenes free the pixels of script bitmaps once their textures are made.
    uint8_t freeNativeBitmapDataOn3D;
    // The GL context: ready (EGL brought up through the host), current on this thread, and
    // the host's opaque context, display and surface handles.
    uint8_t glActive;
    uint8_t glCurrent;
    void* eglContext;
    void* eglDisplay;
    void* eglSurface;
    int32_t configuredTextureSize;
    int32_t minTextureSize;
    uint32_t bitmapTextureFilter;
    int32_t gradientBufLength; // bytes
    uint8_t* gradientBuf;      // scratch for GL gradient ramps
    void* glGradientTextures;  // the GL renderer's cache of ramp textures (newest first)
    // The stencil nesting level of the GL masks (0 outside masks), the temporary texture
    // buffer (configured texture size squared, 4 bytes a pixel) and the GL side's shader
    // dispatcher, which the GL renderer makes and frees.
    int32_t stencilDepth;
    uint8_t* tempTextureBuf;
    int32_t tempTextureBufSize; // bytes
    void* shaderDispatch;
    // Counts the contexts the host has given: a texture name made under another is stale.
    uint32_t glContextSerial;
    // GL frames drawn whole before partial drawing takes over (2 after GL comes up and after a
    // renderer switch, so each surface buffer holds a complete frame).
    uint8_t fullRedrawCount;
    uint8_t pixelFormat; // format of the table in ops
    uint8_t* rowPtr;
    int32_t currentRow;
    int32_t pixelRow;
    int32_t layerCounter;
    HNEdge** buckets;
    int32_t bucketCount;
    HNSegment* activeSegments;
    int32_t lastX;
    HNFillStyle* styleStack;
    HNStyleOrder* styleOrder; // the styles of the pass in key order, for the stack; may be null
    uint32_t orderPass;       // counts the passes ranked
    HNScanline* firstScanline;
    HNScanline* currentScanline;
    HNScanline* spareScanlines; // entries of resolved rows, reused within the pass
    const HNRasterOps* ops;
    uint16_t squares[258];
    HNFillStyleCache fillStyleCache;
    HNFillStyleDataGradientCache gradientCache;
    YLRect glScissor;
    // GL names of the off-screen target that 3D scenes draw into bitmaps through (0 = none).
    uint32_t frameBuffer;
    uint32_t renderBuffer;
};

HNRaster* HNRaster_new(
    YLMemoryManager* heap, void* display, void* player, HNRasterAbortFn isAborted);
void HNRaster_delete(HNRaster* raster);
void HNRaster_setQuality(HNRaster* raster, int8_t level);
void HNRaster_setPixelFormat(HNRaster* raster, uint8_t format);
void HNRaster_resetCanvas(HNRaster* raster, const HNCanvas* canvas);
void HNRaster_begin(HNRaster* raster, HNCanvas* canvas, const YLRect* clip, int32_t flag);
void HNRaster_end(HNRaster* raster);
void HNRaster_flush(HNRaster* raster);
// A scratch buffer of at least `length` bytes for GL gradient ramps, kept by the raster and
// grown on demand; null without GL, or (the player stopped with -13) when it cannot grow.
uint8_t* HNRaster_getGradientBuf(HNRaster* raster, int32_t length);
// Points rowPtr and pixelRow at a device row of the current canvas.
void HNRaster_setRow(HNRaster* raster, int32_t pixelRow);

// Edges of a pass (lists linked through next), filed by their first row.
void HNRaster_addEdges(HNRaster* raster, HNEdge* edges);
// As HNRaster_addEdges, and the styles of `styles` go to a new layer above the earlier ones
// of the pass, clipped by `clip` (a mask style or null).
void HNRaster_addEdgesStyles(
    HNRaster* raster, HNEdge* edges, HNFillStyle* styles, HNFillStyle* clip);

// An edge in progress through the rows of a pass.
struct HNSegment {
    HNSegment* next;
    HNSegment* prev;
    int8_t direction;
    uint8_t fillRule;
    uint8_t stepKind; // kHNStep*
    int16_t x;
    int16_t yEnd;
    int32_t dx, dy, ddx, ddy; // lines: dx 16.16 per row; curves: forward differences, 8.24
    int32_t xPos, yPos;       // 16.16
    int32_t stepsLeft;
    HNFillStyle* style0;
    HNFillStyle* style1;
};

enum : uint8_t { kHNStepVertical = 0, kHNStepLine = 1, kHNStepCurve = 2, kHNStepCurveExact = 3 };

constexpr int kHNScanlineStackDepth = 30;

// The styles covering a run of sub-pixel columns in each recorded sub-row of a pixel row.
struct HNScanline {
    HNScanline* next;
    int16_t x0, x1;
    uint8_t len;
    uint8_t hasPattern;
    uint8_t uniform;
    uint8_t translucent;
    uint8_t counts[4];
    HNFillStyle* stacks[4][kHNScanlineStackDepth];
};

HNSegment* HNSegment_new(const HNEdge* edge, int32_t row, bool exact, HNRaster* raster);
// Ranks the styles the filed edges name, before the pass's rows are scanned; without it (or
// when it cannot be made) the stack is walked from the top instead, to the same result.
void HNStyleOrder_build(HNRaster* raster);
void HNStyleOrder_release(HNRaster* raster);
void HNStyleOrder_free(HNRaster* raster);
void HNRaster_drawSegments(HNRaster* raster);
void HNRaster_mixAndDrawLine(
    HNRaster* raster, int32_t a, int32_t b, HNFillStyle* const* styles, int32_t count);
void HNScanline_addFillStyle(HNScanline* entry, HNFillStyle* top);
// An entry from the pass's spares or the heap, its contents undefined; null without memory.
HNScanline* HNScanline_take(HNRaster* raster);
HNScanline* HNScanline_newSplit(HNScanline* entry, HNRaster* raster, int32_t column);
void HNScanline_getColor(HNScanline* entry, int32_t x, int32_t y, HNColor2* out);
void HNRaster_drawScanlineAA(HNRaster* raster);

// Fill styles.
void HNFillStyle_initialize(HNFillStyle* style, HNRaster* raster, uint32_t key);
void HNFillStyle_finalize(HNFillStyle* style);
void HNFillStyle_makeSolid(HNFillStyle* style, const YLCxform* cx);
void HNFillStyle_makeMask(HNFillStyle* style);
// A mask, or clipped by a mask the scan is outside of. Inline: the scan asks it of every style
// it passes in the stack at every crossing.
inline int32_t HNFillStyle_isInvisible(const HNFillStyle* style)
{
    if (style->kind == kHNFillMask)
        return 1;
    for (const HNFillStyle* c = style->clip; c; c = c->clip)
        if (c->inside == 0)
            return 1;
    return 0;
}
// The style adds colour to a span: visible and not a fully transparent solid.
inline bool HNFillStyle_contributes(const HNFillStyle* style)
{
    if (HNFillStyle_isInvisible(style))
        return false;
    return style->kind != kHNFillSolid || style->colour.alpha != 0;
}
void HNFillStyle_mixLineBufSolid(HNFillStyle* style, int32_t x0, int32_t x1, HNColor2* buffer);

HNFillStyle* HNFillStyleList_addFillStyle(
    HNFillStyle** list, YLMemoryManager* heap, HNRaster* raster, uint32_t key);
HNFillStyle* HNFillStyleList_addMaskFillStyle(
    HNFillStyle** list, YLMemoryManager* heap, HNRaster* raster);
HNFillStyle* HNFillStyleList_findOrAdd(
    HNFillStyle** list, const HNColor* colour, YLMemoryManager* heap, HNRaster* raster);
// Finalises and frees every style of an owner's list.
void HNFillStyleList_free(HNFillStyle** list);

void HNFillStyleCache_add(HNFillStyleCache* cache, HNFillStyle* style);
void HNFillStyleCache_remove(HNFillStyleCache* cache, HNFillStyle* style);
// The style in a slot, or null for slot 0 and slots at or beyond the capacity.
HNFillStyle* HNFillStyleCache_get(const HNFillStyleCache* cache, uint32_t slot);
