// Drawing commands of a movie clip: appended as fixed-size records to one byte buffer with the
// bounds they cover, copied for duplicates, and turned into edges and fill styles (filled
// paths closed where the script left them open, strokes through the stroker).
#include "HNDrawCmdSet.h"

#include <cstring>

#include "HNBitmapData.h"
#include "HNBitmapFill.h"
#include "HNColor.h"
#include "HNEdge.h"
#include "HNGradient.h"
#include "HNRaster.h"
#include "HNStroker.h"
#include "YLDisplay.h"

namespace {

constexpr YLRect kEmpty{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};
constexpr uint32_t kFirstBuffer = 4096;
constexpr uint16_t kPointerGrowth = 32;

void unionInto(YLRect* into, const YLRect& r)
{
    YLRect u;
    HNRect_union(into, &r, &u);
    *into = u;
}

// A percentage to 0-255.
uint16_t alphaOf(int32_t percent)
{
    if (percent < 0)
        return 0;
    if (percent > 100)
        return 255;
    return static_cast<uint16_t>(percent * 255 / 100);
}

void touchNode(YLDisplayNode* node)
{
    if (node == nullptr)
        return;
    node->setModified();
    if (node->bitmapCache != nullptr)
        node->bitmapCache->bitmapType = kHNNodeCacheRedraw;
    if (node->maskedNode != nullptr && node->maskedNode->bitmapCache != nullptr)
        node->maskedNode->bitmapCache->bitmapType = kHNNodeCacheRedraw;
}

// Room for a record of `size` bytes and its pointer; null when the command is dropped.
uint8_t* reserve(HNDrawCmdSet* set, uint32_t size)
{
    if (set->count >= kHNDrawCmdMaxCount)
        return nullptr;
    if (set->used + size > set->bufferCapacity) {
        uint32_t capacity = set->bufferCapacity == 0 ? kFirstBuffer : set->bufferCapacity * 2;
        while (capacity < set->used + size)
            capacity *= 2;
        if (capacity > kHNDrawCmdMaxBytes)
            return nullptr;
        uint8_t* old = set->buffer;
        auto* grown = static_cast<uint8_t*>(YLMemoryManager::realloc(set->heap, old, capacity));
        if (grown == nullptr)
            return nullptr;
        if (grown != old)
            for (uint32_t i = 0; i < set->count; ++i)
                set->commands[i] = grown + (set->commands[i] - old);
        set->buffer = grown;
        set->bufferCapacity = capacity;
    }
    if (set->count >= set->capacity) {
        const uint32_t capacity = set->capacity + uint32_t{kPointerGrowth};
        const uint16_t bounded
            = capacity > kHNDrawCmdMaxCount ? uint16_t(kHNDrawCmdMaxCount) : uint16_t(capacity);
        void* grown = YLMemoryManager::realloc(
            set->heap, set->commands, uint32_t{bounded} * uint32_t(sizeof(uint8_t*)));
        if (grown == nullptr)
            return nullptr;
        set->commands = static_cast<uint8_t**>(grown);
        set->capacity = bounded;
    }
    return set->buffer + set->used;
}

template <typename T> void append(HNDrawCmdSet* set, const T& record)
{
    uint8_t* at = reserve(set, sizeof(T));
    if (at == nullptr)
        return;
    std::memcpy(at, &record, sizeof(T));
    set->used += sizeof(T);
    set->commands[set->count++] = at;
    touchNode(set->node);
}

void addSegmentBounds(HNDrawCmdSet* set, const HNCurve& curve)
{
    YLRect b;
    HNCurve_getBounds(&curve, &b);
    unionInto(&set->plainBounds, b);
    HNRect_expand(&b, set->lineWidth / 2);
    unionInto(&set->widenedBounds, b);
    unionInto(&set->totalBounds, b);
}

uint32_t codeAt(const HNDrawCmdSet* set, uint32_t i)
{
    uint32_t code;
    std::memcpy(&code, set->commands[i], sizeof(code));
    return code;
}

// Every bitmap fill of the set naming `bitmap` (or any, when null) forgets it, and the buffer
// stops counting the node. True when one was found.
bool dropBitmaps(HNDrawCmdSet* set, HNBitmapData* bitmap)
{
    bool found = false;
    for (uint32_t i = 0; i < set->count; ++i) {
        if (codeAt(set, i) != kHNDrawCmdBitmapFill)
            continue;
        auto r = HNDrawCmdSet_record<HNDrawCmdBitmapRecord>(set, i);
        if (r.bitmap == nullptr || (bitmap != nullptr && r.bitmap != bitmap))
            continue;
        r.bitmap->detachDraw(set->node);
        r.bitmap = nullptr;
        std::memcpy(set->commands[i], &r, sizeof(r));
        found = true;
    }
    return found;
}

void addGradient(HNDrawCmdSet* set, uint32_t code, uint8_t enabled, uint8_t linear, int32_t count,
    const uint32_t* colours, int32_t* alphas, const int32_t* ratios, const YLMatrix* matrix,
    uint8_t spread, uint8_t interpolation, int16_t focal, uint8_t focalFlag)
{
    HNDrawCmdGradientRecord r{};
    r.code = code;
    if (count < 0)
        count = 0;
    if (count > kHNDrawCmdMaxColours)
        count = kHNDrawCmdMaxColours;
    for (int32_t i = 0; i < count; ++i) {
        if (ratios[i] > 255)
            return; // the whole command is refused
        if (alphas[i] < 0)
            alphas[i] = 0;
        if (alphas[i] > 100)
            alphas[i] = 100;
        r.gradient.colours[i][0] = uint8_t(colours[i] >> 16);
        r.gradient.colours[i][1] = uint8_t(colours[i] >> 8);
        r.gradient.colours[i][2] = uint8_t(colours[i]);
        r.gradient.colours[i][3] = uint8_t(alphas[i] * 255 / 100);
        r.gradient.ratios[i] = uint8_t(ratios[i] < 0 ? 0 : ratios[i]);
    }
    if (matrix != nullptr)
        r.matrix = *matrix;
    r.gradient.count = uint8_t(count);
    r.gradient.spread = spread;
    r.gradient.interpolation = interpolation;
    r.gradient.focalRatio = focal;
    r.gradient.focalFlag = focalFlag;
    r.enabled = enabled;
    r.linear = linear;
    append(set, r);
}

} // namespace

uint32_t HNDrawCmd_size(uint32_t code)
{
    switch (code) {
    case kHNDrawCmdSolidFill:
        return sizeof(HNDrawCmdSolidRecord);
    case kHNDrawCmdGradientFill:
    case kHNDrawCmdLineGradient:
        return sizeof(HNDrawCmdGradientRecord);
    case kHNDrawCmdCurveTo:
        return sizeof(HNDrawCmdCurveRecord);
    case kHNDrawCmdEndFill:
        return sizeof(uint32_t);
    case kHNDrawCmdLineStyle:
        return sizeof(HNDrawCmdLineStyleRecord);
    case kHNDrawCmdLineTo:
    case kHNDrawCmdMoveTo:
        return sizeof(HNDrawCmdPointRecord);
    case kHNDrawCmdBitmapFill:
        return sizeof(HNDrawCmdBitmapRecord);
    default:
        return 0;
    }
}

HNDrawCmdSet* HNDrawCmdSet_new(YLMemoryManager* heap, YLDisplayNode* node)
{
    auto* set = static_cast<HNDrawCmdSet*>(YLMemoryManager::allocClear(heap, sizeof(HNDrawCmdSet)));
    if (set == nullptr)
        return nullptr;
    set->heap = heap;
    set->node = node;
    set->widenedBounds = set->plainBounds = set->totalBounds = kEmpty;
    return set;
}

void HNDrawCmdSet_delete(HNDrawCmdSet* set)
{
    if (set == nullptr)
        return;
    (void)dropBitmaps(set, nullptr);
    if (set->commands != nullptr)
        YLMemoryManager::free(set->commands);
    if (set->buffer != nullptr)
        YLMemoryManager::free(set->buffer);
    YLMemoryManager::free(set);
}

void HNDrawCmdSet_clear(HNDrawCmdSet* set)
{
    if (set == nullptr)
        return;
    (void)dropBitmaps(set, nullptr);
    set->used = 0;
    set->count = 0;
    set->penX = set->penY = 0;
    set->lineWidth = 0;
    set->widenedBounds = set->plainBounds = set->totalBounds = kEmpty;
    set->processedIndex = 0;
    YLDisplayNode* node = set->node;
    if (node == nullptr)
        return;
    // What it showed before is redrawn with the rest of the change.
    node->treeFlags |= kHNTreeDrawn;
    if (node->supplement != nullptr) {
        node->supplement->drawCommandsChanged = 1;
        node->supplement->minimalRefreshPending = 1;
    }
    touchNode(node);
}

HNDrawCmdSet* HNDrawCmdSet_newCopy(const HNDrawCmdSet* set, YLDisplayNode* node)
{
    if (set == nullptr)
        return nullptr;
    HNDrawCmdSet* copy = HNDrawCmdSet_new(set->heap, node);
    if (copy == nullptr)
        return nullptr;
    copy->penX = set->penX;
    copy->penY = set->penY;
    copy->lineWidth = set->lineWidth;
    copy->processedIndex = set->processedIndex;
    copy->widenedBounds = set->widenedBounds;
    copy->plainBounds = set->plainBounds;
    copy->totalBounds = set->totalBounds;
    copy->minimalRefresh = set->minimalRefresh;
    if (set->count == 0)
        return copy;
    copy->buffer = static_cast<uint8_t*>(YLMemoryManager::alloc(set->heap, set->bufferCapacity));
    copy->commands = static_cast<uint8_t**>(
        YLMemoryManager::alloc(set->heap, uint32_t{set->count} * uint32_t(sizeof(uint8_t*))));
    if (copy->buffer == nullptr || copy->commands == nullptr)
        return copy; // with no commands
    copy->bufferCapacity = set->bufferCapacity;
    copy->capacity = set->count;
    for (uint32_t i = 0; i < set->count; ++i) {
        const uint32_t code = codeAt(set, i);
        const uint32_t size = HNDrawCmd_size(code);
        uint8_t* at = copy->buffer + copy->used;
        std::memcpy(at, set->commands[i], size);
        if (code == kHNDrawCmdBitmapFill) {
            HNDrawCmdBitmapRecord r;
            std::memcpy(&r, at, sizeof(r));
            if (r.bitmap != nullptr && r.bitmap->attachDraw(node) == nullptr) {
                r.bitmap = nullptr;
                std::memcpy(at, &r, sizeof(r));
            }
        }
        copy->commands[copy->count++] = at;
        copy->used += size;
    }
    return copy;
}

void HNDrawCmdSet_removeBitmapData(HNDrawCmdSet* set, HNBitmapData* bitmap)
{
    if (set == nullptr || bitmap == nullptr || !dropBitmaps(set, bitmap))
        return;
    touchNode(set->node);
    if (set->node != nullptr)
        set->node->resetRenderData(0);
}

void HNDrawCmdSet_addMoveTo(HNDrawCmdSet* set, int32_t x, int32_t y)
{
    const uint16_t before = set->count;
    append(set, HNDrawCmdPointRecord{kHNDrawCmdMoveTo, x, y});
    if (set->count != before) {
        set->penX = x;
        set->penY = y;
    }
}

void HNDrawCmdSet_addLineTo(HNDrawCmdSet* set, int32_t x, int32_t y)
{
    const uint16_t before = set->count;
    append(set, HNDrawCmdPointRecord{kHNDrawCmdLineTo, x, y});
    if (set->count == before)
        return;
    const HNPoint from{set->penX, set->penY}, to{x, y};
    HNCurve c;
    HNCurve_initializeLine(&c, &from, &to);
    addSegmentBounds(set, c);
    set->penX = x;
    set->penY = y;
}

void HNDrawCmdSet_addCurveTo(HNDrawCmdSet* set, int32_t cx, int32_t cy, int32_t x, int32_t y)
{
    const uint16_t before = set->count;
    append(set, HNDrawCmdCurveRecord{kHNDrawCmdCurveTo, cx, cy, x, y});
    if (set->count == before)
        return;
    const HNPoint from{set->penX, set->penY}, control{cx, cy}, to{x, y};
    HNCurve c;
    HNCurve_initialize(&c, &from, &control, &to);
    addSegmentBounds(set, c);
    set->penX = x;
    set->penY = y;
}

void HNDrawCmdSet_addBeginFill(HNDrawCmdSet* set, uint8_t enabled, int32_t alpha, uint32_t rgb)
{
    append(set,
        HNDrawCmdSolidRecord{kHNDrawCmdSolidFill, uint16_t((rgb >> 16) & 0xFF),
            uint16_t((rgb >> 8) & 0xFF), uint16_t(rgb & 0xFF), alphaOf(alpha), enabled});
}

void HNDrawCmdSet_addBeginGradientFill(HNDrawCmdSet* set, uint8_t enabled, uint8_t linear,
    int32_t count, const uint32_t* colours, int32_t* alphas, const int32_t* ratios,
    const YLMatrix* matrix, uint8_t spread, uint8_t interpolation, int16_t focal, uint8_t focalFlag)
{
    addGradient(set, kHNDrawCmdGradientFill, enabled, linear, count, colours, alphas, ratios,
        matrix, spread, interpolation, focal, focalFlag);
}

void HNDrawCmdSet_addLineGradientStyle(HNDrawCmdSet* set, uint8_t enabled, uint8_t linear,
    int32_t count, const uint32_t* colours, int32_t* alphas, const int32_t* ratios,
    const YLMatrix* matrix, uint8_t spread, uint8_t interpolation, int16_t focal, uint8_t focalFlag)
{
    addGradient(set, kHNDrawCmdLineGradient, enabled, linear, count, colours, alphas, ratios,
        matrix, spread, interpolation, focal, focalFlag);
}

void HNDrawCmdSet_addBeginBitmapFill(HNDrawCmdSet* set, HNBitmapData* bitmap,
    const YLMatrix* matrix, uint8_t repeat, uint8_t smoothing)
{
    HNDrawCmdBitmapRecord r{};
    r.code = kHNDrawCmdBitmapFill;
    if (matrix != nullptr) {
        r.matrix = *matrix;
        for (int32_t* w : {&r.matrix.a, &r.matrix.b, &r.matrix.c, &r.matrix.d})
            *w = static_cast<int32_t>(static_cast<uint32_t>(*w) * 20u);
    } else {
        r.matrix = YLMatrix{20 << 16, 0, 0, 20 << 16, 0, 0};
    }
    r.repeat = repeat;
    r.smoothing = smoothing;
    const uint16_t before = set->count;
    r.bitmap = bitmap;
    append(set, r);
    if (set->count == before || bitmap == nullptr)
        return;
    if (bitmap->attachDraw(set->node) == nullptr) {
        // Without a place in the buffer's table the fill keeps no buffer.
        r.bitmap = nullptr;
        std::memcpy(set->commands[set->count - 1], &r, sizeof(r));
    }
}

void HNDrawCmdSet_addEndFill(HNDrawCmdSet* set) { append(set, uint32_t{kHNDrawCmdEndFill}); }

void HNDrawCmdSet_addLineStyle(HNDrawCmdSet* set, uint8_t enabled, int32_t width, int32_t alpha,
    uint32_t rgb, uint8_t pixelHinting, uint8_t scaleMode, uint8_t caps, uint8_t joints,
    int32_t miterLimit)
{
    if (width > kHNDrawCmdMaxWidth)
        width = kHNDrawCmdMaxWidth;
    if (width < 0)
        width = 0;
    HNDrawCmdLineStyleRecord r{};
    r.code = kHNDrawCmdLineStyle;
    r.red = uint16_t((rgb >> 16) & 0xFF);
    r.green = uint16_t((rgb >> 8) & 0xFF);
    r.blue = uint16_t(rgb & 0xFF);
    r.alpha = alphaOf(alpha);
    r.enabled = enabled;
    r.width = width;
    r.pixelHinting = pixelHinting;
    r.scaleMode = scaleMode;
    r.caps = caps;
    r.joints = joints;
    r.miterLimit = uint8_t(miterLimit < 0 ? 0 : miterLimit > 255 ? 255 : miterLimit);
    const uint16_t before = set->count;
    append(set, r);
    if (set->count != before)
        set->lineWidth = width;
}

namespace {

// One edge build: the current fill and stroke, the pen in raster units and the subpath start
// in the clip's twips.
struct EdgeBuild {
    HNDrawCmdSet* set;
    YLDisplayNode* node;
    HNRaster* raster;
    YLMemoryManager* heap;
    const YLMatrix* m;
    const YLCxform* cx;
    bool maskPass;
    HNFillStyle* maskStyle;
    HNEdgeMaker maker;
    HNStroker stroker;
    uint32_t counter;
    bool fillOn;
    HNFillStyle* fill; // null with the fill on: a fill that paints nothing
    bool strokeOn;
    bool stroking;
    HNStrokerStyle strokeStyle;
    HNColor2 strokeColour;
    HNFillStyle* strokeGradient; // the fill style of a gradient line style
    HNPoint pen;                 // raster units
    HNPoint local;               // the pen in twips
    HNPoint start;               // the subpath start in twips
    HNScale9Grid* grid;          // the clip's grid cells, or null

    // The matrix a local point is drawn with: the render matrix, or under a scale-9 grid that
    // of the point's cell.
    YLMatrix matrixAt(const HNPoint& p) const
    {
        YLMatrix cell = *m;
        if (grid != nullptr)
            node->getScale9GridMatrix(&p, grid, &cell);
        return cell;
    }
    HNPoint toRaster(const HNPoint& p) const
    {
        const YLMatrix cell = matrixAt(p);
        HNPoint out;
        HNMatrix_transformPoint(&cell, &p, &out);
        return out;
    }
    // Inside a scale-9 grid a stroke keeps its width at 1:1.
    void unscaledThickness()
    {
        const uint32_t unit = uint32_t(0xccc) << raster->qualityShift;
        int32_t t = int32_t((int64_t(strokeStyle.width) * unit + 0x8000) >> 16);
        if (t < 1)
            t = 1;
        stroker.thickness = t > stroker.unit ? t : stroker.unit;
        stroker.thick = stroker.thickness > 3 ? 1 : 0;
    }
    HNFillStyle* newStyle()
    {
        return HNFillStyleList_addFillStyle(&node->fillStyles, heap, raster, ++counter);
    }
    void endStroke()
    {
        if (stroking)
            HNStroker_end(&stroker);
        stroking = false;
    }
    // The segment from the pen to `to` (through `control` for a curve).
    void segment(const HNPoint& to, const HNPoint* control)
    {
        const HNPoint end = toRaster(to);
        HNCurve c;
        if (control != nullptr) {
            const HNPoint rc = toRaster(*control);
            HNCurve_initialize(&c, &pen, &rc, &end);
        } else {
            HNCurve_initializeLine(&c, &pen, &end);
        }
        if (strokeOn && !maskPass) {
            if (!stroking) {
                HNFillStyle* style = strokeGradient;
                if (style == nullptr) {
                    style = newStyle();
                    if (style != nullptr) {
                        style->colour = strokeColour;
                        HNFillStyle_makeSolid(style, cx);
                    }
                }
                if (style != nullptr) {
                    (void)HNStroker_begin(&stroker, &strokeStyle, style);
                    if (grid != nullptr)
                        unscaledThickness();
                    stroking = true;
                }
            }
            if (stroking)
                HNStroker_addCurve(&stroker, &c);
        }
        if (fillOn && fill != nullptr) {
            if (grid != nullptr && fill->kind == kHNFillBitmap) {
                // The bitmap follows the scale of the cell the segment ends in.
                const YLMatrix cell = matrixAt(to);
                HNFillStyle_updateMatrix(fill, &cell);
            }
            HNEdgeMaker_addCurve(&maker, &c);
        }
        pen = end;
        local = to;
    }
    // A filled path the script left open is closed by a line to its start; a replayed close
    // was made by the build that first met it.
    void close(bool produce = true)
    {
        if (!fillOn || (local.x == start.x && local.y == start.y))
            return;
        const HNPoint end = toRaster(start);
        if (fill != nullptr && produce)
            (void)HNEdgeMaker_addLine(&maker, &pen, &end);
        pen = end;
        local = start;
    }
    void setFill(HNFillStyle* style)
    {
        fillOn = true;
        fill = maskPass ? maskStyle : style;
        maker.fill0 = fill;
        maker.fill1 = nullptr;
    }
    HNFillStyle* gradientStyle(const HNDrawCmdGradientRecord& r)
    {
        HNFillStyle* style = newStyle();
        if (style == nullptr)
            return nullptr;
        auto* data = static_cast<HNFillStyleDataGradient*>(
            YLMemoryManager::allocClear(heap, sizeof(HNFillStyleDataGradient)));
        if (data == nullptr) {
            style->colour = HNColor2{0, 0, 0, 0};
            HNFillStyle_makeSolid(style, nullptr);
            return style;
        }
        HNGradient& g = data->gradient;
        g.count = r.gradient.count;
        for (int i = 0; i < r.gradient.count; ++i) {
            g.colours[i] = HNColor{r.gradient.colours[i][0], r.gradient.colours[i][1],
                r.gradient.colours[i][2], r.gradient.colours[i][3]};
            g.ratios[i] = r.gradient.ratios[i];
            if (r.gradient.colours[i][3] != 255)
                style->translucent = 1;
        }
        g.spreadMode = r.gradient.spread;
        g.interpolationMode = r.gradient.interpolation;
        g.focalPoint = r.gradient.focalRatio;
        const uint8_t type = r.linear ? kHNGradientLinear
            : r.gradient.focalFlag    ? kHNGradientFocal
                                      : kHNGradientRadial;
        HNFillStyle_makeGradient(style, type, data, &r.matrix, m, cx);
        return style;
    }
    void command(uint32_t i, bool produce);
    // In a replay, the last fill and line-gradient commands before production starts: only
    // their styles reach new segments, the others just keep the numbering.
    uint32_t liveFill = UINT32_MAX;
    uint32_t liveLineGradient = UINT32_MAX;
    bool makesStyle(uint32_t i, bool produce, uint32_t live)
    {
        if (produce || i == live)
            return true;
        ++counter;
        return false;
    }
};

void EdgeBuild::command(uint32_t i, bool produce)
{
    const uint32_t code = codeAt(set, i);
    switch (code) {
    case kHNDrawCmdSolidFill: {
        close(produce);
        auto r = HNDrawCmdSet_record<HNDrawCmdSolidRecord>(set, i);
        if (!r.enabled) {
            fillOn = false;
            break;
        }
        if (!maskPass && !makesStyle(i, produce, liveFill)) {
            setFill(nullptr);
            break;
        }
        HNFillStyle* style = maskPass ? nullptr : newStyle();
        if (style != nullptr) {
            style->colour = HNColor2{r.red, r.green, r.blue, r.alpha};
            HNFillStyle_makeSolid(style, cx);
        }
        setFill(style);
        break;
    }
    case kHNDrawCmdGradientFill: {
        close(produce);
        auto r = HNDrawCmdSet_record<HNDrawCmdGradientRecord>(set, i);
        if (!r.enabled) {
            fillOn = false;
            break;
        }
        if (!maskPass && !makesStyle(i, produce, liveFill)) {
            setFill(nullptr);
            break;
        }
        setFill(maskPass ? nullptr : gradientStyle(r));
        break;
    }
    case kHNDrawCmdBitmapFill: {
        close(produce);
        auto r = HNDrawCmdSet_record<HNDrawCmdBitmapRecord>(set, i);
        HNFillStyle* style = nullptr;
        if (r.bitmap != nullptr && r.bitmap->hasPixels() && !maskPass
            && makesStyle(i, produce, liveFill)) {
            style = newStyle();
            if (style != nullptr) {
                r.bitmap->refreshDecoded();
                const uint8_t type
                    = uint8_t(kHNBitmapFillRepeat | (r.repeat ? 0 : 1) | (r.smoothing ? 0 : 2));
                HNFillStyle_makeBitmap(style, type, &r.bitmap->element.pixels, &r.matrix, m, cx);
            }
        }
        setFill(style);
        break;
    }
    case kHNDrawCmdEndFill:
        close(produce);
        fillOn = false;
        break;
    case kHNDrawCmdLineStyle: {
        endStroke();
        auto r = HNDrawCmdSet_record<HNDrawCmdLineStyleRecord>(set, i);
        strokeGradient = nullptr;
        strokeOn = false;
        if (!r.enabled)
            break;
        uint16_t flags = r.pixelHinting ? 0x01 : 0;
        flags |= r.scaleMode == 2 ? 0x06 : r.scaleMode == 3 ? 0x04 : r.scaleMode == 4 ? 0x02 : 0;
        // Caps apply to both ends of a stroke.
        flags |= r.caps == 2 ? 0x280 : r.caps == 3 ? 0x140 : 0;
        flags |= r.joints == 2 ? 0x20 : r.joints == 3 ? 0x10 : 0;
        strokeStyle = HNStrokerStyle{flags, r.miterLimit, m, r.width};
        strokeColour = HNColor2{r.red, r.green, r.blue, r.alpha};
        strokeOn = HNStroker_makeThickness(&strokeStyle, raster->qualityShift) >= 1;
        break;
    }
    case kHNDrawCmdLineGradient: {
        endStroke();
        auto r = HNDrawCmdSet_record<HNDrawCmdGradientRecord>(set, i);
        strokeGradient = nullptr;
        strokeOn = false;
        if (!r.enabled || maskPass)
            break;
        if (!makesStyle(i, produce, liveLineGradient))
            break;
        strokeGradient = gradientStyle(r);
        strokeOn = strokeGradient != nullptr;
        break;
    }
    case kHNDrawCmdMoveTo: {
        close(produce);
        endStroke();
        auto r = HNDrawCmdSet_record<HNDrawCmdPointRecord>(set, i);
        start = local = HNPoint{r.x, r.y};
        pen = toRaster(local);
        break;
    }
    case kHNDrawCmdLineTo: {
        auto r = HNDrawCmdSet_record<HNDrawCmdPointRecord>(set, i);
        if (produce) {
            segment(HNPoint{r.x, r.y}, nullptr);
        } else {
            local = HNPoint{r.x, r.y};
            pen = toRaster(local);
        }
        break;
    }
    case kHNDrawCmdCurveTo: {
        auto r = HNDrawCmdSet_record<HNDrawCmdCurveRecord>(set, i);
        const HNPoint control{r.cx, r.cy};
        if (produce) {
            segment(HNPoint{r.x, r.y}, &control);
        } else {
            local = HNPoint{r.x, r.y};
            pen = toRaster(local);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

uint8_t HNDrawCmdSet_makeEdges(HNDrawCmdSet* set, const YLMatrix* m, const YLCxform* cx,
    uint8_t maskFlag, const YLRect* grid, uint8_t bitmapTarget)
{
    YLDisplayNode* node = set != nullptr ? set->node : nullptr;
    if (node == nullptr || node->display == nullptr || node->display->raster == nullptr)
        return 1;
    // A screen pass of a minimal-refresh drawing adds what came after the last build to the
    // edges that build left; every other build starts from nothing.
    const bool minimal = set->minimalRefresh && !bitmapTarget && !maskFlag;
    const bool built = node->edges != nullptr || node->fillStyles != nullptr;
    if ((built && !minimal) || set->count == 0)
        return 1;
    const uint32_t first = built ? uint32_t(set->processedIndex) + 1 : 0;
    if (first >= set->count)
        return 1;
    EdgeBuild b{};
    b.set = set;
    b.node = node;
    b.raster = node->display->raster;
    b.heap = node->display->heap;
    b.m = m;
    b.cx = cx;
    b.maskPass = maskFlag != 0;
    HNScale9Grid cells{};
    if (grid != nullptr && node->makeScale9Grid(grid, &cells))
        b.grid = &cells;
    if (b.maskPass) {
        b.maskStyle = HNFillStyleList_addMaskFillStyle(&node->fillStyles, b.heap, b.raster);
        if (b.maskStyle == nullptr)
            return 1;
    }
    HNEdgeMaker_initialize(&b.maker, b.heap, &node->edges, kHNFillRuleEvenOdd);
    HNStroker_initialize(
        &b.stroker, b.heap, &node->edges, b.raster->qualityShift, b.raster->clearThinLine);
    b.local = b.start = HNPoint{0, 0};
    b.pen = b.toRaster(b.local);
    for (uint32_t i = 0; i < first; ++i) {
        const uint32_t code = codeAt(set, i);
        if (code == kHNDrawCmdSolidFill || code == kHNDrawCmdGradientFill
            || code == kHNDrawCmdBitmapFill)
            b.liveFill = i;
        else if (code == kHNDrawCmdLineGradient)
            b.liveLineGradient = i;
    }
    for (uint32_t i = 0; i < set->count; ++i)
        b.command(i, i >= first);
    b.close();
    b.endStroke();
    if (minimal) {
        // The next frame's bounds and edges cover only what is added from now on.
        set->plainBounds = set->widenedBounds = kEmpty;
        set->processedIndex = int32_t(set->count) - 1;
    }
    return 1;
}

void HNDrawCmdSet_setMinimalRefresh(HNDrawCmdSet* set, uint8_t on)
{
    if (set == nullptr || set->minimalRefresh == on)
        return;
    set->minimalRefresh = on;
    set->processedIndex = 0;
    // The drawing is built whole again under the new mode, its area redrawn.
    if (YLDisplayNode* node = set->node) {
        if (node->supplement != nullptr) {
            node->supplement->drawCommandsChanged = 1;
            node->supplement->minimalRefreshPending = 1;
        }
        node->resetRenderData(0);
        node->treeFlags |= kHNTreeDrawn;
        touchNode(node);
    }
}
