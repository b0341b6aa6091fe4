// What scripts draw into a movie clip: one command record per drawing call, kept in call order
// in one growing byte buffer with the bounds of the segments, and turned into the node's
// rasterizer edges and fill styles when the node is drawn.
//
// Records start with their 32-bit code and have a fixed size per code; coordinates are signed
// twips in the clip's space, matrices a, b, c, d (16.16) and tx, ty (twips). The set keeps at
// most kHNDrawCmdMaxCount records in at most kHNDrawCmdMaxBytes: a runaway script's further
// commands are dropped, as when the heap has no room, so one clip's drawing stays a small part
// of the player's heap.
#pragma once

#include <cstdint>

#include "YLGeometry.h"
#include "YLMemoryManager.h"

struct HNBitmapData;
struct YLDisplayNode;

enum : uint32_t {
    kHNDrawCmdSolidFill = 1,
    kHNDrawCmdGradientFill = 2,
    kHNDrawCmdCurveTo = 3,
    kHNDrawCmdEndFill = 4,
    kHNDrawCmdLineStyle = 5,
    kHNDrawCmdLineTo = 6,
    kHNDrawCmdMoveTo = 7,
    kHNDrawCmdBitmapFill = 8,
    kHNDrawCmdLineGradient = 9,
};

constexpr uint32_t kHNDrawCmdMaxCount = 0xFFFF;
constexpr uint32_t kHNDrawCmdMaxBytes = 128u * 1024u;
constexpr int32_t kHNDrawCmdMaxWidth = 5100; // twips
constexpr int kHNDrawCmdMaxColours = 15;

// The gradient data of the gradient records, as the gradient fill style takes it.
struct HNDrawCmdGradient {
    uint8_t colours[kHNDrawCmdMaxColours][4]; // red, green, blue, alpha 0-255
    uint8_t ratios[kHNDrawCmdMaxColours];
    uint8_t focalFlag;
    uint8_t spread; // 0 pad, 1 reflect, 2 repeat
    uint8_t pad;
    int16_t focalRatio;    // x 256
    uint8_t interpolation; // 1 linear RGB
    uint8_t count;         // 0-15
};
static_assert(sizeof(HNDrawCmdGradient) == 82);

struct HNDrawCmdSolidRecord {
    uint32_t code;
    uint16_t red, green, blue, alpha;
    uint8_t enabled;
};
struct HNDrawCmdGradientRecord {
    uint32_t code;
    YLMatrix matrix;
    HNDrawCmdGradient gradient;
    uint8_t enabled;
    uint8_t linear;
};
struct HNDrawCmdCurveRecord {
    uint32_t code;
    int32_t cx, cy, x, y;
};
struct HNDrawCmdPointRecord {
    uint32_t code;
    int32_t x, y;
};
struct HNDrawCmdLineStyleRecord {
    uint32_t code;
    uint16_t red, green, blue, alpha;
    uint8_t enabled;
    int32_t width;
    uint8_t pixelHinting;
    uint8_t scaleMode; // 1 normal, 2 none, 3 vertical, 4 horizontal
    uint8_t caps;      // 1 round, 2 square, 3 none
    uint8_t joints;    // 1 round, 2 miter, 3 bevel
    uint8_t miterLimit;
};
struct HNDrawCmdBitmapRecord {
    uint32_t code;
    HNBitmapData* bitmap; // null once the buffer was disposed
    YLMatrix matrix;      // bitmap pixels to twips
    uint8_t repeat;
    uint8_t smoothing;
};
static_assert(sizeof(HNDrawCmdSolidRecord) == 16 && sizeof(HNDrawCmdCurveRecord) == 20
    && sizeof(HNDrawCmdPointRecord) == 12 && sizeof(HNDrawCmdLineStyleRecord) == 28);

// The size of the record of a code; 0 for an unknown code.
uint32_t HNDrawCmd_size(uint32_t code);

struct HNDrawCmdSet {
    YLMemoryManager* heap;
    uint8_t** commands; // into `buffer`, in call order
    uint16_t count;
    uint16_t capacity;
    YLRect widenedBounds; // the segments' bounds grown by half the line width of each
    YLRect plainBounds;
    int32_t penX, penY;
    int32_t lineWidth;
    YLDisplayNode* node;
    int32_t processedIndex;
    YLRect totalBounds; // the widened bounds since the last clear
    uint8_t minimalRefresh;
    uint8_t* buffer;
    uint32_t used;
    uint32_t bufferCapacity;
};

HNDrawCmdSet* HNDrawCmdSet_new(YLMemoryManager* heap, YLDisplayNode* node);
void HNDrawCmdSet_delete(HNDrawCmdSet* set);
void HNDrawCmdSet_clear(HNDrawCmdSet* set);
HNDrawCmdSet* HNDrawCmdSet_newCopy(const HNDrawCmdSet* set, YLDisplayNode* node);
// The buffer goes (disposed): its fills forget it and the node is drawn again without it.
void HNDrawCmdSet_removeBitmapData(HNDrawCmdSet* set, HNBitmapData* bitmap);

void HNDrawCmdSet_addMoveTo(HNDrawCmdSet* set, int32_t x, int32_t y);
void HNDrawCmdSet_addLineTo(HNDrawCmdSet* set, int32_t x, int32_t y);
void HNDrawCmdSet_addCurveTo(HNDrawCmdSet* set, int32_t cx, int32_t cy, int32_t x, int32_t y);
void HNDrawCmdSet_addBeginFill(HNDrawCmdSet* set, uint8_t enabled, int32_t alpha, uint32_t rgb);
// Colours 0xRRGGBB, alphas in percent (clamped in the caller's array), ratios 0-255 (one
// above refuses the command); `matrix` null stores zeros.
void HNDrawCmdSet_addBeginGradientFill(HNDrawCmdSet* set, uint8_t enabled, uint8_t linear,
    int32_t count, const uint32_t* colours, int32_t* alphas, const int32_t* ratios,
    const YLMatrix* matrix, uint8_t spread, uint8_t interpolation, int16_t focal,
    uint8_t focalFlag);
void HNDrawCmdSet_addLineGradientStyle(HNDrawCmdSet* set, uint8_t enabled, uint8_t linear,
    int32_t count, const uint32_t* colours, int32_t* alphas, const int32_t* ratios,
    const YLMatrix* matrix, uint8_t spread, uint8_t interpolation, int16_t focal,
    uint8_t focalFlag);
// `matrix` in bitmap pixels to clip pixels (tx, ty in twips), or null for 1:1.
void HNDrawCmdSet_addBeginBitmapFill(HNDrawCmdSet* set, HNBitmapData* bitmap,
    const YLMatrix* matrix, uint8_t repeat, uint8_t smoothing);
void HNDrawCmdSet_addEndFill(HNDrawCmdSet* set);
void HNDrawCmdSet_addLineStyle(HNDrawCmdSet* set, uint8_t enabled, int32_t width, int32_t alpha,
    uint32_t rgb, uint8_t pixelHinting, uint8_t scaleMode, uint8_t caps, uint8_t joints,
    int32_t miterLimit);

struct YLCxform;
// The node's edges and fill styles under `m` (twips to raster units); `grid` a scale-9 grid
// rectangle or null; 1.
uint8_t HNDrawCmdSet_makeEdges(HNDrawCmdSet* set, const YLMatrix* m, const YLCxform* cx,
    uint8_t maskFlag, const YLRect* grid, uint8_t bitmapTarget);
// Minimal-refresh mode on or off (scripts' setDrawAPIMinimalRefresh): a change builds the
// drawing whole again and redraws its area.
void HNDrawCmdSet_setMinimalRefresh(HNDrawCmdSet* set, uint8_t on);

// The record at an index, copied out (the buffer keeps no alignment).
template <typename T> inline T HNDrawCmdSet_record(const HNDrawCmdSet* set, uint32_t index)
{
    T r;
    __builtin_memcpy(&r, set->commands[index], sizeof(T));
    return r;
}
