// What scripts drew into a clip, drawn on GL: the recorded commands replayed into a temporary
// set of GL style objects as if they were shape records (each fill and line command a style,
// each segment to the current fill and line), organized, drawn in order and destroyed.
#include "HNGLDrawCmdSet.h"

#include <cstring>

#include <GLES2/gl2.h>

#include "HNBitmapData.h"
#include "HNDrawCmdSet.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "VZGLShape.h"
#include "VZGLShapeGradient.h"
#include "VZGLText.h"
#include "YLDisplay.h"
#include "YLMemoryManager.h"

namespace {

// A null raster, or one without a player, is let pass without effect, so callers need no test of
// their own.
void stopPlayer(HNRaster* raster, int32_t code)
{
    if (raster != nullptr && raster->player != nullptr)
        hn_player_abort(static_cast<HNPlayer*>(raster->player), code);
}

// A gradient of a command: its matrix (translation in 16.16 pixels) inverted, its records.
void buildGradient(VZGLShapeGradient* g, const HNDrawCmdGradientRecord& r, HNRaster* raster)
{
    g->type = r.linear ? kVZGLGradientLinear : kVZGLGradientRadial;
    YLMatrix m = r.matrix;
    // The division drops the fraction before the shift: a translation of 50 becomes 2 whole
    // pixels, stored as 0x20000. Shifting as unsigned keeps negative values well defined, so -40
    // becomes -2 and then 0xFFFE0000.
    m.tx = int32_t(uint32_t(m.tx / 20) << 16);
    m.ty = int32_t(uint32_t(m.ty / 20) << 16);
    HNMatrix_inverse(&m, &g->matrix);
    const HNDrawCmdGradient& d = r.gradient;
    // The ratios and colours arrays hold kVZGLGradientRecords entries, so a larger count would
    // write past them. Such a record aborts the player and leaves a gradient of zero entries; the
    // remaining fields are still filled in.
    if (d.count > kVZGLGradientRecords) {
        stopPlayer(raster, -8);
        g->count = 0;
    } else {
        g->count = d.count;
        for (uint8_t i = 0; i < d.count; ++i) {
            g->ratios[i] = d.ratios[i];
            // Component 0 lands in the lowest byte: 0x11, 0x22, 0x33, 0x44 pack to 0x44332211
            // whatever the byte order of the machine.
            g->colours[i] = uint32_t(d.colours[i][0]) | uint32_t(d.colours[i][1]) << 8
                | uint32_t(d.colours[i][2]) << 16 | uint32_t(d.colours[i][3]) << 24;
        }
    }
    g->spreadMode = d.spread;
    g->interpolation = d.interpolation;
    // The focal flag counts for radial records alone. A linear record that carries it stays linear
    // and gets a focal point of 0.
    if (!r.linear && d.focalFlag) {
        g->type = kVZGLGradientFocal;
        g->focalPoint = d.focalRatio;
    } else {
        g->focalPoint = 0;
    }
}

// Copies what describes the gradient and leaves out its textures, outline, triangles and strips.
// Those are owned by one object, and the copy gets its own when it is organized.
void copyGradient(VZGLShapeGradient* to, const VZGLShapeGradient* from)
{
    to->matrix = from->matrix;
    std::memcpy(to->colours, from->colours, sizeof(to->colours));
    std::memcpy(to->ratios, from->ratios, sizeof(to->ratios));
    to->count = from->count;
    to->type = from->type;
    to->spreadMode = from->spreadMode;
    to->interpolation = from->interpolation;
    to->focalPoint = from->focalPoint;
}

// A 16.16 matrix over raster units turned into one over the same place in pixels-of-20-units
// (the GL objects' coordinates divide by 20): the linear part stays, the translation is
// divided by 20 and kept in 16.16.
YLMatrix overTwentieths(const YLMatrix& m)
{
    // The product is taken in 64 bits because a translation of 32768 or more times 65536 no longer
    // fits 32. For example 40 raster units give 131072, which is 2.0 in 16.16.
    YLMatrix out = m;
    out.tx = int32_t(int64_t(m.tx) * 65536 / 20);
    out.ty = int32_t(int64_t(m.ty) * 65536 / 20);
    return out;
}

// State carried from one command to the next while the set is being built. Pen and start positions
// stay in the clip's own coordinates; at() maps them only as they are handed to the set.
struct Replay {
    const HNDrawCmdSet* commands;
    HNRaster* raster;
    VZGLShapeListSet set;
    // A value of -1 means no current style. The lists find nothing under a number below 1, so
    // segments can be sent to both lists without testing first.
    int32_t line = -1, fill = -1; // 1-based numbers in the set's lists
    float penX = 0, penY = 0, startX = 0, startY = 0;
    // Segments seen since the current fill began. Zero tells segmentStart that the contour's start
    // is still to be taken from the pen.
    uint32_t segments = 0;
    // Under a scale-9 grid: the clip, its cells and render matrix. The set's coordinates are
    // then raster units (drawn through the identity's pixel matrix).
    YLDisplayNode* gridClip = nullptr;
    HNScale9Grid cells{};
    YLMatrix render{};
    VZGLShapeBitmap* bitmapFill = nullptr; // the current bitmap fill and its matrix in pixels
    YLMatrix bitmapPixels{};

    // The matrix of the grid cell of a local point (twips).
    YLMatrix cellAt(float x, float y)
    {
        // The cell matrix starts out as the render matrix and is then passed to the grid lookup to
        // be changed in place.
        YLMatrix cell = render;
        const HNPoint p{int32_t(x), int32_t(y)};
        gridClip->getScale9GridMatrix(&p, &cells, &cell);
        return cell;
    }
    VZGLPoint at(float x, float y)
    {
        // Without a grid the point goes through unchanged, and the caller's view matrix does the
        // placing.
        if (gridClip == nullptr)
            return VZGLPoint{x, y};
        const YLMatrix cell = cellAt(x, y);
        const HNPoint p{int32_t(x), int32_t(y)};
        HNPoint out;
        HNMatrix_transformPoint(&cell, &p, &out);
        return VZGLPoint{float(out.x), float(out.y)};
    }
    VZGLCurve at(const VZGLCurve& c)
    {
        // The three points are mapped one by one, each through its own cell, so a curve that
        // crosses a grid line is stretched differently on either side of it.
        const VZGLPoint s = at(c.sx, c.sy), k = at(c.cx, c.cy), e = at(c.ex, c.ey);
        return VZGLCurve{s.x, s.y, k.x, k.y, e.x, e.y, c.straight};
    }
    // A segment ending at the local point: the bitmap fill takes its cell's scale.
    void segmentEnds(float x, float y)
    {
        // Ending a fill does not clear bitmapFill, so the fill number has to be tested as well.
        if (gridClip == nullptr || bitmapFill == nullptr || fill <= 0)
            return;
        const YLMatrix cell = overTwentieths(cellAt(x, y));
        // The product starts from bitmapPixels, which stays as recorded, so the cells of
        // successive segments do not pile up. The matrix of the latest segment is the one that
        // remains.
        YLMatrix px;
        HNMatrix_multiply(&bitmapPixels, &cell, &px);
        bitmapFill->setBitmapMatrix(px);
    }
    // A gradient's matrix over the set's raster units: back to the clip's pixels first.
    void gradientUnderGrid(VZGLShapeGradient* g) const
    {
        if (gridClip == nullptr || g == nullptr)
            return;
        YLMatrix inverse;
        HNMatrix_inverse(&render, &inverse);
        const YLMatrix toLocal = overTwentieths(inverse);
        // The product goes into a separate matrix because g->matrix is one of its inputs.
        YLMatrix m;
        HNMatrix_multiply(&toLocal, &g->matrix, &m);
        g->matrix = m;
    }

    VZGLShapeLine* currentLine() const
    {
        // The cast relies on newLine being the one place that adds to set.lines, with kind kLine.
        return line > 0 ? static_cast<VZGLShapeLine*>(set.lines.at(line)) : nullptr;
    }
    // Adds a fill to the list and the drawing order and makes it current. When the allocation
    // fails the previous fill number stays in force, but the bitmap fill is forgotten either way.
    VZGLShape* newFill(int32_t kind)
    {
        VZGLShape* s = set.fills.add(&set.order, kind, raster);
        bitmapFill = nullptr;
        if (s != nullptr) {
            fill = int32_t(set.fills.count);
            segments = 0;
        }
        return s;
    }
    // The current line number moves only when the object was made, so after a failed allocation
    // segments keep going to the line before it.
    VZGLShapeLine* newLine()
    {
        auto* l = static_cast<VZGLShapeLine*>(set.lines.add(&set.order, VZGLShape::kLine, raster));
        if (l != nullptr)
            line = int32_t(set.lines.count);
        return l;
    }
    // A copy of the current line (its colour, width, flags and miter limit, and its own copy
    // of a gradient fill), which becomes the current line.
    VZGLShapeLine* copyLine()
    {
        // The old line is fetched first because newLine changes which line is current. Its curves
        // are not copied: the new object collects the segments that follow.
        VZGLShapeLine* old = currentLine();
        if (old == nullptr)
            return nullptr;
        VZGLShapeLine* l = newLine();
        if (l == nullptr)
            return nullptr;
        l->colour = old->colour;
        l->width = old->width;
        l->flags = old->flags;
        l->miterLimit = old->miterLimit;
        if (VZGLShape* f = old->fill(); f != nullptr && f->kind == VZGLShape::kGradient) {
            auto* g = static_cast<VZGLShapeGradient*>(
                l->fillList.add(&l->fillList, VZGLShape::kGradient, raster));
            if (g != nullptr)
                copyGradient(g, static_cast<VZGLShapeGradient*>(f));
        }
        return l;
    }
    // Draws the missing side of a filled contour with the current line. With the pen at (100, 0)
    // and the start at (0, 0) the line gets that segment and the pen returns to (0, 0), so a
    // second call finds nothing to do. A line without curves gets no closing side.
    void close()
    {
        VZGLShapeLine* l = currentLine();
        if (l == nullptr || fill <= 0 || (penX == startX && penY == startY) || l->curves.count == 0)
            return;
        set.lines.addVertexList(line, at(penX, penY), at(startX, startY));
        penX = startX;
        penY = startY;
    }
    // Must run before the pen moves, since the first segment of a fill begins where the pen
    // stands.
    void segmentStart()
    {
        if (fill > 0) {
            if (segments == 0) {
                startX = penX;
                startY = penY;
            }
            ++segments;
        }
    }
    void command(uint32_t i);
    void run();
};

void Replay::command(uint32_t i)
{
    uint32_t code;
    std::memcpy(&code, commands->commands[i], sizeof(code));
    // The contour is closed before the switch changes the fill or the pen, because close() depends
    // on both. A line style command is not among these, so a contour may go on under a new line.
    if (code == kHNDrawCmdSolidFill || code == kHNDrawCmdGradientFill || code == kHNDrawCmdEndFill
        || code == kHNDrawCmdMoveTo || code == kHNDrawCmdBitmapFill)
        close();
    const bool newFillCommand = code == kHNDrawCmdSolidFill || code == kHNDrawCmdGradientFill
        || code == kHNDrawCmdBitmapFill;
    // A fill begun under a line style gets a line copy of its own, drawn after it.
    VZGLShapeLine* lineCopy = newFillCommand && line > 0 ? copyLine() : nullptr;
    VZGLShape* made = nullptr;
    switch (code) {
    case kHNDrawCmdSolidFill: {
        const auto r = HNDrawCmdSet_record<HNDrawCmdSolidRecord>(commands, i);
        // A disabled record ends the fill. No object is made, so the exchange at the end of the
        // function is left out too.
        if (!r.enabled) {
            fill = -1;
            break;
        }
        auto* s = static_cast<VZGLShapeSolid*>(newFill(VZGLShape::kSolid));
        if (s != nullptr)
            s->colour = HNColor2{r.red, r.green, r.blue, r.alpha};
        made = s;
        break;
    }
    case kHNDrawCmdGradientFill: {
        const auto r = HNDrawCmdSet_record<HNDrawCmdGradientRecord>(commands, i);
        if (!r.enabled) {
            fill = -1;
            break;
        }
        auto* g = static_cast<VZGLShapeGradient*>(newFill(VZGLShape::kGradient));
        if (g != nullptr) {
            buildGradient(g, r, raster);
            gradientUnderGrid(g);
        }
        made = g;
        break;
    }
    case kHNDrawCmdBitmapFill: {
        const auto r = HNDrawCmdSet_record<HNDrawCmdBitmapRecord>(commands, i);
        auto* b = static_cast<VZGLShapeBitmap*>(newFill(VZGLShape::kBitmap));
        // The fill is noted before its bitmap is tested, so a record without usable pixels still
        // becomes the current fill and takes its place in the drawing order.
        made = b;
        if (b == nullptr || r.bitmap == nullptr || !r.bitmap->hasPixels())
            break;
        r.bitmap->refreshDecoded();
        YLElementBitmap* e = &r.bitmap->element;
        // The size is brought up to date before any segment arrives, as addVertexList compares
        // segments with the bitmap's sides. The fill stores a pointer into the bitmap's data and
        // does not own it.
        e->updateSize();
        b->bitmap = e;
        b->repeat = r.repeat ? 1 : 0;
        YLMatrix px;
        // Adding 10 rounds positive values to the nearest: 1310720, which is 20.0 in 16.16,
        // becomes 65536, or 1.0.
        px.a = int32_t((int64_t(r.matrix.a) + 10) / 20);
        px.b = int32_t((int64_t(r.matrix.b) + 10) / 20);
        px.c = int32_t((int64_t(r.matrix.c) + 10) / 20);
        px.d = int32_t((int64_t(r.matrix.d) + 10) / 20);
        // The translation is rounded to whole pixels and then shifted into 16.16: 50 gives 60 / 20
        // = 3, stored as 0x30000.
        px.tx = int32_t(uint32_t((int64_t(r.matrix.tx) + 10) / 20) << 16);
        px.ty = int32_t(uint32_t((int64_t(r.matrix.ty) + 10) / 20) << 16);
        b->setBitmapMatrix(px);
        bitmapFill = b;
        bitmapPixels = px;
        break;
    }
    case kHNDrawCmdEndFill:
        fill = -1;
        break;
    case kHNDrawCmdLineStyle: {
        const auto r = HNDrawCmdSet_record<HNDrawCmdLineStyleRecord>(commands, i);
        if (!r.enabled) {
            line = -1;
            break;
        }
        VZGLShapeLine* l = newLine();
        if (l == nullptr)
            break;
        l->colour = HNColor2{r.red, r.green, r.blue, r.alpha};
        // Widths up to 9 become 0 while 10 is kept as 10. The value 0x7FFFFFFF passes through
        // unchanged and is also left out of the scaling below.
        l->width = r.width == 0x7FFFFFFF ? r.width : r.width <= 9 ? 0 : r.width;
        if (gridClip != nullptr && l->width != 0 && l->width != 0x7FFFFFFF) // 1:1 raster units
            l->width
                = int32_t((int64_t(l->width) * (int64_t(1) << raster->qualityShift) + 10) / 20);
        // The record's numbers are turned into the flag bits the stroker is given. Hinting with
        // caps 2 and joints 3 gives 0x01 | 0x280 | 0x10 = 0x291; numbers not listed add no bits.
        uint16_t flags = r.pixelHinting ? 0x01 : 0;
        flags |= r.scaleMode == 2 ? 0x06 : r.scaleMode == 3 ? 0x02 : r.scaleMode == 4 ? 0x04 : 0;
        flags |= r.caps == 2 ? 0x280 : r.caps == 3 ? 0x140 : 0;
        if (r.joints == 3) {
            flags |= 0x10;
        } else if (r.joints == 2) {
            flags |= 0x20;
            l->miterLimit = r.miterLimit;
        }
        l->flags = flags;
        break;
    }
    case kHNDrawCmdLineGradient: {
        const auto r = HNDrawCmdSet_record<HNDrawCmdGradientRecord>(commands, i);
        if (line <= 0 || !r.enabled)
            break;
        // Segments already recorded must keep their old look, so the gradient goes on a copy that
        // receives the segments from here on.
        VZGLShapeLine* l = copyLine();
        if (l == nullptr)
            break;
        // The copy may have brought a gradient from the old line; it is dropped so that the new
        // one is the list's only fill.
        l->fillList.freeResources();
        auto* g = static_cast<VZGLShapeGradient*>(
            l->fillList.add(&l->fillList, VZGLShape::kGradient, raster));
        if (g != nullptr) {
            buildGradient(g, r, raster);
            gradientUnderGrid(g);
        }
        break;
    }
    case kHNDrawCmdMoveTo: {
        const auto r = HNDrawCmdSet_record<HNDrawCmdPointRecord>(commands, i);
        penX = float(r.x);
        penY = float(r.y);
        if (fill > 0) {
            startX = penX;
            startY = penY;
            // A count of 1 keeps segmentStart from replacing the start just set here.
            segments = 1;
        }
        break;
    }
    case kHNDrawCmdLineTo: {
        const auto r = HNDrawCmdSet_record<HNDrawCmdPointRecord>(commands, i);
        segmentStart();
        // The ends are mapped once and shared, so the line runs exactly along the edge of the
        // fill.
        const VZGLPoint p = at(penX, penY), q = at(float(r.x), float(r.y));
        set.lines.addVertexList(line, p, q);
        set.fills.addVertexList(fill, p, q);
        segmentEnds(float(r.x), float(r.y));
        penX = float(r.x);
        penY = float(r.y);
        break;
    }
    case kHNDrawCmdCurveTo: {
        const auto r = HNDrawCmdSet_record<HNDrawCmdCurveRecord>(commands, i);
        segmentStart();
        const VZGLCurve c
            = at(VZGLCurve{penX, penY, float(r.cx), float(r.cy), float(r.x), float(r.y), 0});
        set.lines.addCurveList(line, &c);
        set.fills.addCurveList(fill, &c);
        segmentEnds(float(r.x), float(r.y));
        penX = float(r.x);
        penY = float(r.y);
        break;
    }
    default:
        break;
    }
    // The line copy was added to the order before the fill was made. Exchanging the two turns
    // "line, fill" into "fill, line", and the line is drawn on top.
    if (made != nullptr && lineCopy != nullptr)
        (void)HNGLShapeList_reorderElts(&set.order, made, lineCopy);
}

// The close after the loop completes a contour still open when the commands run out.
void Replay::run()
{
    for (uint32_t i = 0; i < commands->count; ++i)
        if (commands->commands[i] != nullptr)
            command(i);
    close();
}

} // namespace

// Exchanges a and b when b comes first and returns 1; in any other case the list is untouched and
// 0 is returned. Objects between the two keep their places.
int32_t HNGLShapeList_reorderElts(VZGLShapeList* order, VZGLShape* a, VZGLShape* b)
{
    if (order->head == nullptr || a == b || a == nullptr || b == nullptr)
        return 0;
    // Where each one is, and the one before it.
    VZGLShape *beforeA = nullptr, *beforeB = nullptr;
    bool seenA = false, seenB = false, bFirst = false;
    VZGLShape* previous = nullptr;
    for (VZGLShape* s = order->head; s != nullptr; previous = s, s = s->next) {
        if (s == a) {
            seenA = true;
            beforeA = previous;
        } else if (s == b) {
            seenB = true;
            beforeB = previous;
            // Meeting b while a is still unseen is what proves that b comes first.
            bFirst = !seenA;
        }
    }
    if (!seenA || !seenB || !bFirst)
        return 0;
    // b ... a: exchange their places.
    VZGLShape* afterA = a->next;
    VZGLShape* afterB = b->next;
    if (afterB == a) { // neighbours: beforeB, b, a, afterA
        if (beforeB != nullptr)
            beforeB->next = a;
        else
            order->head = a;
        a->next = b;
        b->next = afterA;
    } else {
        if (beforeB != nullptr)
            beforeB->next = a;
        else
            order->head = a;
        a->next = afterB;
        // beforeA cannot be null here, because b and at least one more object stand ahead of a.
        beforeA->next = b;
        b->next = afterA;
    }
    // Only a can have been the tail, since b had a somewhere behind it. A stale tail would make
    // the next append lose objects.
    if (order->tail == a)
        order->tail = b;
    return 1;
}

void HNGLDrawCmdSet_render(const HNDrawCmdSet* commands, const VZGLRenderNode& node,
    const float* view, YLDisplayNode* gridClip)
{
    if (commands == nullptr || commands->count == 0 || node.raster == nullptr)
        return;
    Replay replay{commands, node.raster, {}};
    // Declared outside the block below because view may point at it until the last draw.
    float cellView[16];
    // If any of these conditions fails the replay goes on without a grid and with the caller's
    // view.
    if (gridClip != nullptr && gridClip->supplement != nullptr
        && (gridClip->transformFlags & kHNNodeScale9)
        && gridClip->makeScale9Grid(&gridClip->supplement->scale9Grid, &replay.cells)) {
        replay.gridClip = gridClip;
        replay.render = gridClip->renderMatrix;
        // Raster units in, device pixels out.
        const YLMatrix identity{0x10000, 0, 0, 0x10000, 0, 0};
        VZGL_pixelMatrix(cellView, identity, uint8_t(node.raster->qualityShift));
        view = cellView;
    }
    replay.run();
    VZGLShapeListSet& set = replay.set;
    set.analyzed = 1;
    set.organize(node.raster);
    // The buffers are made inside organize, so this can be asked only afterwards. With both names
    // zero the objects draw from client memory and nothing may be bound.
    const bool bound = set.vertexBuffer != 0 || set.indexBuffer != 0;
    if (bound) {
        glBindBuffer(GL_ARRAY_BUFFER, set.vertexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, set.indexBuffer);
    }
    for (VZGLShape* s = set.order.head; s != nullptr; s = s->next)
        s->render(node, view, &set);
    if (bound) {
        // With a buffer still bound, GL would read the client pointers of later draws as offsets
        // into it.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
}
