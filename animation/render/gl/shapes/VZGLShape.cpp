// The GL style objects of shapes: solid, bitmap and gradient fills triangulated from their
// outlines, lines stroked into strips, all of one element packed into one vertex and one index
// buffer and drawn through the shader dispatcher.
#include "VZGLShape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include <GLES2/gl2.h>

#include "HNColor.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "VZGLShapeGradient.h"
#include "YLElementBitmap.h"
#include "YLFixed.h"
#include "YLMatrix4.h"
#include "YLMemoryManager.h"
#include "shaders/ShaderDispatch.h"
#include "textures/HNGLBitmap.h"

namespace {

YLMemoryManager* heapOf(HNRaster* raster) { return raster != nullptr ? raster->heap : nullptr; }

// Twentieths of a pixel to pixels: 40 becomes 2.
VZGLPoint toPixels(VZGLPoint p) { return VZGLPoint{p.x * 0.05f, p.y * 0.05f}; }

// Float to integer, truncating, saturated at the 32-bit range.
int32_t toInt32(float v)
{
    // The negated comparison also catches NaN, which becomes 0. Casting a float outside the
    // integer's range is undefined, so both ends are settled before the cast.
    if (!(v > -2147483648.0f))
        return v != v ? 0 : INT32_MIN;
    if (v >= 2147483648.0f)
        return INT32_MAX;
    return int32_t(v);
}

// Texture coordinates (16.16 bitmap pixels) of a point in 16.16 shape pixels.
void textureCoordinate(const YLMatrix* t, int32_t X, int32_t Y, int32_t* U, int32_t* V)
{
    *U = YLInt32_add(YLInt32_add(FixMul(t->a, X), t->c != 0 ? FixMul(t->c, Y) : 0), t->tx);
    *V = YLInt32_add(YLInt32_add(FixMul(t->d, Y), t->ty), t->b != 0 ? FixMul(t->b, X) : 0);
}

bool hasTriangles(const VZGLIdxTriangleList& t) { return t.vertexCount >= 3 && t.indexCount > 2; }

// Once data is in a buffer GL takes a byte offset in the pointer argument; before that it takes
// the client address.
const void* arrayOf(const void* data, uint8_t uploaded, uintptr_t offset)
{
    return uploaded ? reinterpret_cast<const void*>(offset) : data;
}

// Bit 1 of kind stands for multiply terms and bit 2 for add terms. With neither set the values in
// the structure are not looked at.
bool cxformIsIdentity(const YLCxform* cx) { return cx == nullptr || (cx->kind & 3) == 0; }

// The multiply and add terms of textured fills, sent when the node has any.
void sendCxform(ShaderDispatch* shaders, const YLCxform* cx)
{
    if (cxformIsIdentity(cx))
        return;
    float mul[4] = {1, 1, 1, 1}, add[4] = {0, 0, 0, 0};
    // 256 stands for one, so a multiplier of 128 is sent as 0.5. Whichever half is absent keeps
    // its neutral value, ones or zeros, and both are sent together.
    if (cx->kind & 1) {
        mul[0] = float(cx->multRed) / 256.0f;
        mul[1] = float(cx->multGreen) / 256.0f;
        mul[2] = float(cx->multBlue) / 256.0f;
        mul[3] = float(cx->multAlpha) / 256.0f;
    }
    if (cx->kind & 2) {
        add[0] = float(cx->addRed) / 256.0f;
        add[1] = float(cx->addGreen) / 256.0f;
        add[2] = float(cx->addBlue) / 256.0f;
        add[3] = float(cx->addAlpha) / 256.0f;
    }
    shaders->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, mul);
    shaders->sendChannelUniform(kChannelAddColor, kTypeVec4, add);
}

// A colour transform under which a premultiplied ramp gives the premultiplied colour: no add
// terms, and multipliers from zero to one (so the colour stays within the surface's range,
// which a straight colour is clamped to).
bool premultipliedCxform(const YLCxform* cx)
{
    if (cxformIsIdentity(cx))
        return true;
    if ((cx->kind & 2)
        && (cx->addRed != 0 || cx->addGreen != 0 || cx->addBlue != 0 || cx->addAlpha != 0))
        return false;
    // The range is closed at both ends, 256 being a factor of exactly one.
    const auto within = [](int32_t m) { return m >= 0 && m <= 256; };
    return !(cx->kind & 1)
        || (within(cx->multRed) && within(cx->multGreen) && within(cx->multBlue)
            && within(cx->multAlpha));
}

// The multipliers of such a transform over a premultiplied ramp: each colour's times the
// alpha's, which the ramp's colours then carry as the straight colour's alpha does.
void sendPremultipliedCxform(ShaderDispatch* shaders, const YLCxform* cx)
{
    if (cxformIsIdentity(cx) || !(cx->kind & 1))
        return;
    const float a = float(cx->multAlpha) / 256.0f;
    // With multRed and multAlpha both 128, red is sent as 0.5 * 0.5 = 0.25 and alpha as 0.5.
    const float mul[4] = {float(cx->multRed) / 256.0f * a, float(cx->multGreen) / 256.0f * a,
        float(cx->multBlue) / 256.0f * a, a};
    static const float add[4] = {0, 0, 0, 0};
    shaders->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, mul);
    shaders->sendChannelUniform(kChannelAddColor, kTypeVec4, add);
}

// The transform is applied here on the processor, to a copy of the colour, so the shader receives
// one finished colour and the shape keeps its own for the next draw.
void sendSolidColour(
    ShaderDispatch* shaders, HNColor2 c, const YLCxform* cx, bool premultiplied = false)
{
    if (!cxformIsIdentity(cx))
        HNCxform_applyColor2Array(cx, &c, 1);
    // Premultiplied, a red of 255 at alpha 51 goes out as 0.2 for red and 0.2 for alpha; straight,
    // red stays 1.
    const float a = float(c.alpha) / 255.0f, k = premultiplied ? a : 1.0f;
    const float colour[4]
        = {float(c.red) / 255.0f * k, float(c.green) / 255.0f * k, float(c.blue) / 255.0f * k, a};
    shaders->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, colour);
}

// Sends positions and, where wanted, texture coordinates. An interleaved vertex is four floats, x,
// y, u, v, hence the step of 16 bytes and the coordinates at byte 8. The sum is made on an integer
// because vertices may be a buffer offset and not an address.
void sendPositions(ShaderDispatch* shaders, const void* vertices, uint8_t interleaved,
    const float* separate, bool withTexCoords)
{
    if (interleaved) {
        if (withTexCoords)
            shaders->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 16,
                reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(vertices) + 8));
        shaders->sendChannelAttributeArray(kChannelPosition, 2, GL_FLOAT, 0, 16, vertices);
    } else {
        if (withTexCoords && separate != nullptr)
            shaders->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, separate);
        shaders->sendChannelAttributeArray(kChannelPosition, 2, GL_FLOAT, 0, 0, vertices);
    }
}

// An opaque fill written without blending: a source alpha of one keeps nothing of what lies
// below, so the bytes are the blended ones, and the rasterizer neither reads nor mixes the
// surface's pixels. Blending is on for every 2D drawing of a frame; masks write no colour.
class OpaqueWrite {
public:
    // Blending is left alone when blendSet says the caller has already arranged it for a whole
    // group of draws.
    OpaqueWrite(const VZGLRenderNode& node, bool opaque)
        : on(opaque && !node.mask && !node.blendSet)
    {
        if (on)
            glDisable(GL_BLEND);
    }
    ~OpaqueWrite()
    {
        if (on)
            glEnable(GL_BLEND);
    }
    // A copy would turn blending back on when it went away, in the middle of the original's draw.
    OpaqueWrite(const OpaqueWrite&) = delete;
    OpaqueWrite& operator=(const OpaqueWrite&) = delete;

private:
    bool on;
};

// No alpha terms in the colour transform: what the fill gives stays as opaque as it was.
bool keepsAlpha(const YLCxform* cx)
{
    // A multiplier of 256 or more and an add term of zero or more cannot lower a full alpha. A
    // multAlpha of 255 already fails.
    return cx == nullptr
        || (((cx->kind & 1) == 0 || cx->multAlpha >= 256)
            && ((cx->kind & 2) == 0 || cx->addAlpha >= 0));
}

// The transformed colour decides, not the stored one: an alpha of 255 lowered by the transform
// counts as translucent.
bool solidOpaque(HNColor2 c, const YLCxform* cx)
{
    if (!cxformIsIdentity(cx))
        HNCxform_applyColor2Array(cx, &c, 1);
    return c.alpha == 255;
}

// Replaces line->strips without freeing what was there, so the caller must have finalized the old
// strips. The player's quality is used when there is a player, otherwise 1.
void strokeLine(VZGLShapeLine* line, StrokeTriState* state, StrokeProp* prop, uint8_t tex)
{
    const StrokeLineInput in{&line->curves, line->flags, line->miterLimit, line->width};
    int8_t quality = 1;
    if (line->raster != nullptr && line->raster->player != nullptr)
        quality = int8_t(static_cast<HNPlayer*>(line->raster->player)->quality);
    line->strips = TessellateCurveRecords(state, prop, &in, quality, tex);
}

} // namespace

// ---- construction ----

VZGLShape* VZGLShape::create(int32_t kind, HNRaster* raster)
{
    // The heap comes from the raster, so without a raster no object can be made.
    YLMemoryManager* heap = heapOf(raster);
    if (heap == nullptr)
        return nullptr;
    size_t size = 0;
    switch (kind) {
    case kSolid:
        size = sizeof(VZGLShapeSolid);
        break;
    case kBitmap:
        size = sizeof(VZGLShapeBitmap);
        break;
    case kGradient:
        size = sizeof(VZGLShapeGradient);
        break;
    case kLine:
        size = sizeof(VZGLShapeLine);
        break;
    default:
        return nullptr;
    }
    // The objects are built in place in zeroed memory from the raster's heap, which is why
    // destroy() has to take them apart by hand.
    void* memory = YLMemoryManager::allocClear(heap, uint32_t(size));
    if (memory == nullptr)
        return nullptr;
    switch (kind) {
    case kSolid:
        return new (memory) VZGLShapeSolid(raster);
    case kBitmap:
        return new (memory) VZGLShapeBitmap(raster);
    case kGradient:
        return new (memory) VZGLShapeGradient(raster);
    // Only kLine can arrive here, since the first switch returned for unknown kinds.
    default:
        return new (memory) VZGLShapeLine(raster);
    }
}

// Counterpart of create: the destructor is called explicitly and the memory goes back to the
// manager it came from. A plain delete would hand it to the wrong allocator.
void VZGLShape::destroy(VZGLShape* shape)
{
    if (shape == nullptr)
        return;
    shape->~VZGLShape();
    YLMemoryManager::free(shape);
}

// The lists are given their heap here, before the first segment can be added.
VZGLShapeSolid::VZGLShapeSolid(HNRaster* r) : VZGLShape(kSolid, r)
{
    VZGLVertexListSet_initialize(&outline, heapOf(r));
    VZGLIdxTriangleList_initialize(&triangles, heapOf(r));
}
VZGLShapeSolid::~VZGLShapeSolid()
{
    // organize may already have finalized the outline, in which case the list meets this call a
    // second time.
    VZGLVertexListSet_finalize(&outline);
    VZGLIdxTriangleList_finalize(&triangles);
}

VZGLShapeBitmap::VZGLShapeBitmap(HNRaster* r) : VZGLShape(kBitmap, r)
{
    VZGLVertexListSet_initialize(&outline, heapOf(r));
    VZGLIdxTriangleList_initialize(&triangles, heapOf(r));
}
VZGLShapeBitmap::~VZGLShapeBitmap()
{
    VZGLVertexListSet_finalize(&outline);
    VZGLIdxTriangleList_finalize(&triangles);
    if (texCoords != nullptr)
        YLMemoryManager::free(texCoords);
    // These strips were made by a line and handed over in its organize; from then on the bitmap
    // fill owns them.
    VZGLTriStripSet_finalize(strips);
}

VZGLShapeGradient::VZGLShapeGradient(HNRaster* r) : VZGLShape(kGradient, r)
{
    VZGLVertexListSet_initialize(&outline, heapOf(r));
    VZGLIdxTriangleList_initialize(&triangles, heapOf(r));
}

VZGLShapeLine::VZGLShapeLine(HNRaster* r) : VZGLShape(kLine, r)
{
    // Curves are gathered first and stroked only in organize, when the line's width, flags and
    // fill are settled.
    VZGLCurveList_initialize(&curves, heapOf(r));
}
VZGLShapeLine::~VZGLShapeLine()
{
    VZGLTriStripSet_finalize(strips);
    VZGLCurveList_finalize(&curves);
}

// ---- outlines ----

void VZGLShapeSolid::addVertexList(VZGLPoint p, VZGLPoint q)
{
    (void)VZGLVertexListSet_add(&outline, toPixels(p), toPixels(q));
}

void VZGLShapeGradient::addVertexList(VZGLPoint p, VZGLPoint q)
{
    (void)VZGLVertexListSet_add(&outline, toPixels(p), toPixels(q));
}

void VZGLShapeBitmap::addVertexList(VZGLPoint p, VZGLPoint q)
{
    // Without a bitmap there are no sides to compare with, and the segment is dropped.
    if (kind != kBitmap || bitmap == nullptr)
        return;
    // The segment's extent in bitmap pixels against the bitmap's sides.
    const int32_t dx = toInt32((q.x - p.x) / 20.0f);
    const int32_t dy = toInt32((q.y - p.y) / 20.0f);
    const YLMatrix& t = textureMatrix;
    // The inverse matrix turns the extent into bitmap pixels. A bitmap 100 wide drawn at twice its
    // size has a = 0.5; a side of 4000 twips is 200 pixels and gives 100, which matches the width.
    const int32_t e = YLInt32_add(FixMul(t.a, dx), t.c != 0 ? FixMul(t.c, dy) : 0);
    const int32_t h = YLInt32_add(FixMul(t.d, dy), t.b != 0 ? FixMul(t.b, dx) : 0);
    // A segment with any extent along the bitmap's width is judged by the width alone, the others
    // by the height. One side off by more than 2 pixels rules out drawing the bitmap whole. Taking
    // absolute values in 64 bits keeps INT32_MIN harmless.
    if (e != 0) {
        if (std::llabs(std::llabs(int64_t(e)) - int64_t(bitmap->width())) > 2)
            wholeBitmap = 0;
    } else if (std::llabs(std::llabs(int64_t(h)) - int64_t(bitmap->height())) > 2) {
        wholeBitmap = 0;
    }
    (void)VZGLVertexListSet_add(&outline, toPixels(p), toPixels(q));
}

void VZGLShapeBitmap::setBitmapMatrix(const YLMatrix& px)
{
    // Two forms of one matrix are kept: the inverse for finding texture coordinates from shape
    // points, and the forward one, as a column-major 4 x 4, for drawing the whole bitmap as it is.
    HNMatrix_inverse(&px, &textureMatrix);
    float* f = bitmapMatrix;
    std::memset(f, 0, sizeof(bitmapMatrix));
    f[0] = float(px.a) / 65536.0f;
    f[1] = float(px.b) / 65536.0f;
    f[4] = float(px.c) / 65536.0f;
    f[5] = float(px.d) / 65536.0f;
    f[10] = 1.0f;
    f[12] = float(px.tx) / 65536.0f;
    f[13] = float(px.ty) / 65536.0f;
    f[15] = 1.0f;
}

void VZGLShapeLine::addVertexList(VZGLPoint p, VZGLPoint q)
{
    // Lines keep their points in twips, unlike the fills. A straight segment is stored as a curve
    // whose control point lies on its start, with the straight flag set.
    const VZGLCurve c{p.x, p.y, p.x, p.y, q.x, q.y, 1};
    (void)VZGLCurveList_add(&curves, &c);
}

// ---- organize ----

void VZGLShape::keepBounds(const VZGLIdxTriangleList& t, uint32_t stride)
{
    // Cleared first, so each early return below leaves the shape marked as having no bounds or no
    // inner polygon.
    hasBounds = innerCount = 0;
    // Vertices already uploaded are offsets and cannot be read. The organize methods therefore
    // call this before packVBO runs.
    if (t.uploaded || t.vertices == nullptr || t.vertexCount == 0)
        return;
    const float* v = t.vertices;
    float b[4] = {v[0], v[1], v[0], v[1]};
    for (uint32_t i = 1; i < t.vertexCount; ++i) {
        // The stride counts floats, 2 for plain positions and 4 with texture coordinates.
        const float* p = v + size_t(i) * stride;
        b[0] = std::fmin(b[0], p[0]);
        b[1] = std::fmin(b[1], p[1]);
        b[2] = std::fmax(b[2], p[0]);
        b[3] = std::fmax(b[3], p[1]);
    }
    // An infinite corner would make the later mapping to pixels meaningless, so such a shape goes
    // without bounds and is not culled.
    if (!(std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3])))
        return;
    std::memcpy(bounds, b, sizeof bounds);
    hasBounds = 1;
    const float w = b[2] - b[0], h = b[3] - b[1];
    // A shape of no width or height keeps its bounds but has no inside to speak of; this also
    // keeps the divisions below away from zero.
    if (!(w > 0 && h > 0))
        return;
    float ring[kInnerPoints][2];
    const uint32_t n = VZGLTri_innerRing(&t, stride, ring, kInnerPoints);
    for (uint32_t k = 0; k < n; ++k) {
        // Each corner is kept in one byte as a fraction of the box. In a box from 10 to 30 an x of
        // 20 is 127.5, rounded to 128, and reads back as about 20.04; deviceBoxes allows for that
        // rounding.
        const double f[2] = {std::nearbyint((double(ring[k][0]) - b[0]) / w * 255),
            std::nearbyint((double(ring[k][1]) - b[1]) / h * 255)};
        for (int c = 0; c < 2; ++c)
            inner[k][c] = uint8_t(f[c] < 0 ? 0 : f[c] > 255 ? 255 : f[c]);
    }
    innerCount = uint8_t(n);
}

// Turns the outline into triangles and lets the outline go. A return of 0 tells the set to remove
// the object, as there is nothing to draw.
int32_t VZGLShapeSolid::organize(StrokeTriState*, StrokeProp*)
{
    VZGLVertexListSet_organize(&outline);
    (void)VZGLTri_makeListSet_Index(&outline, &triangles, kVZGLFillRuleEvenOdd, 0);
    VZGLVertexListSet_finalize(&outline);
    if (!hasTriangles(triangles))
        return 0;
    keepBounds(triangles, 2);
    return 1;
}

// As for solid fills, but the vertices are made with room for texture coordinates, hence the last
// argument of 1 and the stride of 4.
int32_t VZGLShapeGradient::organize(StrokeTriState*, StrokeProp*)
{
    VZGLVertexListSet_organize(&outline);
    (void)VZGLTri_makeListSet_Index(&outline, &triangles, kVZGLFillRuleEvenOdd, 1);
    interleavedTexCoords = true;
    if (!hasTriangles(triangles))
        return 0;
    VZGLVertexListSet_finalize(&outline);
    keepBounds(triangles, 4);
    // The texture makers need the vertices in client memory, so they run here, ahead of the
    // upload.
    if (type == kVZGLGradientLinear)
        makeLinearTexture(triangles.vertices, triangles.vertexCount);
    else if (type == kVZGLGradientRadial || type == kVZGLGradientFocal)
        makeRadialTexture(triangles.vertices, triangles.vertexCount);
    return 1;
}

int32_t VZGLShapeBitmap::organize(StrokeTriState*, StrokeProp*)
{
    if (kind != kBitmap)
        return 0;
    VZGLVertexListSet_organize(&outline);
    // Still set only if no segment failed the comparison with the bitmap's sides and no curve was
    // added. If the ring is also a quadrilateral, no triangles are made and render draws the
    // bitmap itself through its matrix.
    if (wholeBitmap) {
        const VZGLVertexList* ring = outline.first;
        if (ring == nullptr || ring->count < 3)
            return 0;
        const bool closedQuad = ring->count == 5 && ring->first->point.x == ring->last->point.x
            && ring->first->point.y == ring->last->point.y;
        // Four points, or five with the last back on the first. Any other ring clears the flag and
        // is triangulated like an ordinary fill.
        if (ring->count == 4 || closedQuad) {
            VZGLVertexListSet_finalize(&outline);
            return 1;
        }
        wholeBitmap = 0;
    }
    (void)VZGLTri_makeListSet_Index(&outline, &triangles, kVZGLFillRuleEvenOdd, 1);
    interleaved = 1;
    if (!hasTriangles(triangles))
        return 0;
    // Coordinates now sit between the positions, so an older separate array is of no more use.
    if (texCoords != nullptr) {
        YLMemoryManager::free(texCoords);
        texCoords = nullptr;
    }
    if (bitmap != nullptr)
        hngles_set_coordinate_interleaved(triangles.vertices, triangles.vertexCount, &textureMatrix,
            bitmap->width(), bitmap->height(), &repeat);
    VZGLVertexListSet_finalize(&outline);
    return 1;
}

// Strokes the collected curves and leaves the strips with whoever will draw them: the line itself
// for a plain colour, or its bitmap or gradient fill. drawKind records which, and packing and
// rendering both go by it.
int32_t VZGLShapeLine::organize(StrokeTriState* state, StrokeProp* prop)
{
    // strokeLine overwrites the pointer, so strips from an earlier call are freed first.
    VZGLTriStripSet_finalize(strips);
    strips = nullptr;
    VZGLShape* f = fill();
    const bool textured = f != nullptr && (f->kind == kBitmap || f->kind == kGradient);
    strokeLine(this, state, prop, textured ? 1 : 0);
    // 0 means the strips stay with the line. Below, 64 marks a bitmap fill, 16 a linear gradient
    // and 18 a radial or focal one.
    drawKind = 0;
    if (strips != nullptr && textured) {
        if (f->kind == kBitmap) {
            auto* b = static_cast<VZGLShapeBitmap*>(f);
            b->drawKind = 0;
            b->interleaved = 1;
            // A whole-bitmap flag left on would make the fill draw its full picture in place of
            // the strips.
            b->wholeBitmap = 0;
            // The strips change owner: the fill's old ones are freed and the line's pointer is
            // cleared, so a single object frees them in the end.
            VZGLTriStripSet_finalize(b->strips);
            b->strips = strips;
            strips = nullptr;
            if (b->bitmap != nullptr) {
                if (b->texCoords != nullptr) {
                    YLMemoryManager::free(b->texCoords);
                    b->texCoords = nullptr;
                }
                for (VZGLTriStripSet* n = b->strips; n != nullptr; n = n->next)
                    hngles_set_coordinate_interleaved(n->vertices, n->vertexCount,
                        &b->textureMatrix, b->bitmap->width(), b->bitmap->height(), &b->repeat);
            }
            drawKind = 64;
        } else {
            auto* g = static_cast<VZGLShapeGradient*>(f);
            VZGLTriStripSet_finalize(g->strips);
            g->strips = strips;
            strips = nullptr;
            g->interleavedTexCoords = true;
            for (VZGLTriStripSet* n = g->strips; n != nullptr; n = n->next) {
                // Empty nodes have no vertices to work on. If no node has any, drawKind stays 0
                // and the line, whose own strips are gone, draws nothing.
                if (n->vertexCount == 0)
                    continue;
                if (g->type == kVZGLGradientRadial || g->type == kVZGLGradientFocal) {
                    g->makeRadialTexture(n->vertices, int32_t(n->vertexCount));
                    drawKind = 18;
                } else if (g->type == kVZGLGradientLinear) {
                    g->makeLinearTexture(n->vertices, int32_t(n->vertexCount));
                    drawKind = 16;
                }
            }
        }
    }
    // Finalized to free the curves, then made ready again, as the destructor finalizes the list
    // once more.
    VZGLCurveList_finalize(&curves);
    VZGLCurveList_initialize(&curves, heapOf(raster));
    // A line is kept even when stroking gave no strips; its render then returns early.
    return 1;
}

// ---- texture coordinates ----

void hngles_set_coordinate_interleaved(float* vertices, uint32_t count, const YLMatrix* t,
    int32_t width, int32_t height, uint8_t* repeat)
{
    // A side of zero or less would be a divisor below.
    if (vertices == nullptr || width <= 0 || height <= 0)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        float* v = vertices + size_t(i) * 4;
        int32_t U, V;
        textureCoordinate(t, toInt32(v[0] * 65536.0f), toInt32(v[1] * 65536.0f), &U, &V);
        // U and V are bitmap pixels in 16.16, so dividing by the side gives a 16.16 fraction of
        // the bitmap. For a width of 100 and U at pixel 50 the result is 32768, or 0.5.
        const int32_t m = U / width, n = V / height;
        v[2] = float(m) / 65536.0f;
        v[3] = float(n) / 65536.0f;
        // A coordinate outside zero to one asks for a repeating texture. The flag is set here and
        // not cleared, so what the fill asked for stays in force.
        if (m < 0 || m > 65536 || n < 0 || n > 65536)
            *repeat = 1;
    }
}

// reach-kept: separate-array form; nothing here asks for one
float* hngles_set_coordinate(const float* vertices, uint32_t count, const YLMatrix* t,
    int32_t width, int32_t height, uint8_t* repeat, YLMemoryManager* heap)
{
    auto* out = static_cast<float*>(
        YLMemoryManager::allocClear(heap, uint32_t(uint64_t(count) * 2 * sizeof(float))));
    // A null result means the allocation failed. With unusable sides the caller still gets an
    // array, all zeros, and has to free it.
    if (out == nullptr || width <= 0 || height <= 0)
        return out;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t U, V;
        textureCoordinate(t, toInt32(vertices[2 * i] * 65536.0f),
            toInt32(vertices[2 * i + 1] * 65536.0f), &U, &V);
        const int32_t m = U / width, n = V / height;
        out[2 * i] = float(m) / 65536.0f;
        out[2 * i + 1] = float(n) / 65536.0f;
        if (m < 0 || m > 65536 || n < 0 || n > 65536)
            *repeat = 1;
    }
    return out;
}

// ---- packing ----

namespace {

// What one entry of the drawing order adds to the buffers. stripHolder is the shape that keeps the
// strips' base offsets and uploaded flag, which for a textured line is its fill.
struct PackData {
    VZGLIdxTriangleList* triangles = nullptr;
    VZGLTriStripSet* strips = nullptr;
    VZGLShape* stripHolder = nullptr;
    uint8_t interleaved = 0;
};

PackData packDataOf(VZGLShape* s)
{
    PackData d;
    switch (s->kind) {
    case VZGLShape::kSolid:
        d.triangles = &static_cast<VZGLShapeSolid*>(s)->triangles;
        break;
    // A bitmap or gradient in the drawing order reports triangles alone. Its strips are reached
    // through the line that owns the fill.
    case VZGLShape::kBitmap: {
        auto* b = static_cast<VZGLShapeBitmap*>(s);
        d.triangles = &b->triangles;
        d.interleaved = b->interleaved;
        break;
    }
    case VZGLShape::kGradient: {
        auto* g = static_cast<VZGLShapeGradient*>(s);
        d.triangles = &g->triangles;
        d.interleaved = g->interleavedTexCoords ? 1 : 0;
        break;
    }
    case VZGLShape::kLine: {
        auto* l = static_cast<VZGLShapeLine*>(s);
        VZGLShape* f = l->fill();
        if (l->drawKind == 0) {
            d.strips = l->strips;
            // The fill's kind is checked along with drawKind because the casts depend on it.
            d.stripHolder = l;
        } else if ((l->drawKind == 16 || l->drawKind == 18) && f != nullptr
            && f->kind == VZGLShape::kGradient) {
            auto* g = static_cast<VZGLShapeGradient*>(f);
            d.strips = g->strips;
            d.stripHolder = g;
            d.interleaved = g->interleavedTexCoords ? 1 : 0;
        } else if (l->drawKind == 64 && f != nullptr && f->kind == VZGLShape::kBitmap) {
            auto* b = static_cast<VZGLShapeBitmap*>(f);
            d.strips = b->strips;
            d.stripHolder = b;
            d.interleaved = b->interleaved;
        }
        break;
    }
    default:
        break;
    }
    return d;
}

// Both passes of packVBO use this test. If they disagreed, the second would write more or less
// than the first had counted.
bool countsTriangles(const VZGLIdxTriangleList* t)
{
    return t != nullptr && !t->uploaded && t->vertexCount > 2 && t->indexCount > 2;
}

} // namespace

// reach-kept: interface form of what packVBO reads; packVBO takes the fuller pack record itself
void VZGLShape_getToData(
    VZGLShape* shape, VZGLIdxTriangleList** triangles, VZGLTriStripSet** strips, uint8_t* inter)
{
    const PackData d = packDataOf(shape);
    *triangles = d.triangles;
    *strips = d.strips;
    *inter = d.interleaved;
}

// Moves the geometry of the drawing order into one vertex and one index buffer. A first pass adds
// up sizes, a second copies, frees the client arrays and notes offsets. Whatever fails before the
// second pass leaves the client arrays intact, and the shapes are drawn from those.
void VZGLShapeListSet::packVBO()
{
    // Summed in 64 bits, so the limit check below sees the true size and not a wrapped one.
    uint64_t vertexBytes = 0, indexBytes = 0;
    for (VZGLShape* s = order.head; s != nullptr; s = s->next) {
        const PackData d = packDataOf(s);
        const uint32_t stride = d.interleaved ? 16 : 8;
        if (countsTriangles(d.triangles)) {
            vertexBytes += uint64_t(d.triangles->vertexCount) * stride;
            indexBytes += uint64_t(d.triangles->indexCount) * 2;
        }
        if (d.stripHolder != nullptr && !d.stripHolder->stripsUploaded)
            for (VZGLTriStripSet* n = d.strips; n != nullptr && n->vertexCount > 0; n = n->next) {
                vertexBytes += uint64_t(n->vertexCount) * stride;
                indexBytes += uint64_t(n->indexCount) * 2;
            }
    }
    // Offsets live in 32-bit words; so much data stays in client memory.
    if (vertexBytes == 0 || vertexBytes > 0x7FFFFFFF || indexBytes > 0x7FFFFFFF)
        return;
    if (vertexBuffer == 0)
        glGenBuffers(1, &vertexBuffer);
    if (indexBuffer == 0 && indexBytes != 0)
        glGenBuffers(1, &indexBuffer);
    // Without buffer names (or a buffer that cannot be sized) the objects keep drawing from
    // their client arrays.
    while (glGetError() != GL_NO_ERROR) { }
    if (vertexBuffer == 0 || (indexBytes != 0 && indexBuffer == 0)) {
        freeBuffers();
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    // Null data only reserves the storage; the second pass fills it piece by piece.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertexBytes), nullptr, GL_STATIC_DRAW);
    if (indexBytes != 0) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexBytes), nullptr, GL_STATIC_DRAW);
    }
    // The last point at which it is possible to turn back, as no client array has been freed yet.
    if (glGetError() != GL_NO_ERROR) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        freeBuffers();
        return;
    }
    uint32_t vo = 0, io = 0;
    for (VZGLShape* s = order.head; s != nullptr; s = s->next) {
        const PackData d = packDataOf(s);
        const uint32_t stride = d.interleaved ? 16 : 8;
        if (countsTriangles(d.triangles)) {
            VZGLIdxTriangleList* t = d.triangles;
            // Four interleaved vertices take 64 bytes and six 16-bit indices take 12, so the next
            // piece starts at 64 and 12.
            const uint32_t vb = uint32_t(t->vertexCount) * stride, ib = t->indexCount * 2;
            glBufferSubData(GL_ARRAY_BUFFER, GLintptr(vo), GLsizeiptr(vb), t->vertices);
            glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, GLintptr(io), GLsizeiptr(ib), t->indices);
            YLMemoryManager::free(t->vertices);
            YLMemoryManager::free(t->indices);
            // From here on the two pointers hold byte offsets. Code that wants to read vertices
            // has to look at uploaded first.
            t->vertices = reinterpret_cast<float*>(uintptr_t(vo));
            t->indices = reinterpret_cast<uint16_t*>(uintptr_t(io));
            t->uploaded = 1;
            vo += vb;
            io += ib;
        }
        if (d.stripHolder == nullptr || d.stripHolder->stripsUploaded || d.strips == nullptr)
            continue;
        // Only the chain's starting offsets are stored; drawing finds those of later nodes by
        // adding up sizes in the same order.
        d.stripHolder->stripVertexBase = vo;
        d.stripHolder->stripIndexBase = io;
        for (VZGLTriStripSet* n = d.strips; n != nullptr && n->vertexCount > 0; n = n->next) {
            const uint32_t vb = n->vertexCount * stride, ib = n->indexCount * 2;
            glBufferSubData(GL_ARRAY_BUFFER, GLintptr(vo), GLsizeiptr(vb), n->vertices);
            YLMemoryManager::free(n->vertices);
            n->vertices = nullptr;
            // A node may come without indices, in which case it is drawn as separate lines.
            if (n->indices != nullptr) {
                glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, GLintptr(io), GLsizeiptr(ib), n->indices);
                YLMemoryManager::free(n->indices);
                n->indices = nullptr;
            }
            vo += vb;
            io += ib;
        }
        d.stripHolder->stripsUploaded = 1;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void VZGLShapeListSet::freeBuffers()
{
    if (vertexBuffer != 0)
        glDeleteBuffers(1, &vertexBuffer);
    if (indexBuffer != 0)
        glDeleteBuffers(1, &indexBuffer);
    // Zero stands for no buffer, so the call can be repeated and packVBO will make new ones.
    vertexBuffer = indexBuffer = 0;
}

// ---- drawing ----

int32_t VZGLShape::filled(ShaderDispatch* shaders)
{
    // The triangle list's pointers go to GL as they are: client addresses before the upload,
    // offsets after it. The set's buffers must be bound in the second case and unbound in the
    // first.
    const VZGLIdxTriangleList* t = nullptr;
    uint8_t interleaved = 0;
    const float* separate = nullptr;
    switch (kind) {
    case kSolid:
        t = &static_cast<VZGLShapeSolid*>(this)->triangles;
        break;
    case kBitmap:
        t = &static_cast<VZGLShapeBitmap*>(this)->triangles;
        interleaved = static_cast<VZGLShapeBitmap*>(this)->interleaved;
        separate = static_cast<VZGLShapeBitmap*>(this)->texCoords;
        break;
    case kGradient:
        t = &static_cast<VZGLShapeGradient*>(this)->triangles;
        interleaved = static_cast<VZGLShapeGradient*>(this)->interleavedTexCoords ? 1 : 0;
        separate = static_cast<VZGLShapeGradient*>(this)->texCoords;
        break;
    default:
        return 0;
    }
    // Returns 0 without touching the shaders when there is nothing to draw.
    if (t->vertexCount == 0 || t->indexCount == 0)
        return 0;
    // Solid fills have no texture coordinates; the other two kinds take them interleaved or from
    // the separate array.
    sendPositions(shaders, t->vertices, interleaved, separate, kind != kSolid);
    shaders->executeDrawElements(
        GL_TRIANGLES, GLsizei(t->indexCount), GL_UNSIGNED_SHORT, t->indices, false);
    return 1;
}

// reach-kept: form without shader setup; every draw passes its setup
void VZGLTriStripSet_Render(VZGLShape* shape, ShaderDispatch* shaders)
{
    VZGLTriStripSet_Render(shape, shaders, {});
}

void VZGLTriStripSet_Render(
    VZGLShape* shape, ShaderDispatch* shaders, const std::function<void()>& setup)
{
    // Draws a chain of strips, one call per node, with setup run ahead of each. The strips are
    // those held by the given shape, so a textured line passes its fill here and not itself.
    VZGLTriStripSet* chain = nullptr;
    uint8_t interleaved = 0;
    const float* separate = nullptr;
    switch (shape->kind) {
    case VZGLShape::kBitmap: {
        auto* b = static_cast<VZGLShapeBitmap*>(shape);
        chain = b->strips;
        interleaved = b->interleaved;
        separate = b->texCoords;
        break;
    }
    case VZGLShape::kGradient: {
        auto* g = static_cast<VZGLShapeGradient*>(shape);
        chain = g->strips;
        interleaved = g->interleavedTexCoords ? 1 : 0;
        separate = g->texCoords;
        break;
    }
    case VZGLShape::kLine:
        chain = static_cast<VZGLShapeLine*>(shape)->strips;
        break;
    default:
        return;
    }
    // Has to equal the stride used in packVBO, or the offsets would drift from the second node on.
    const uint32_t stride = interleaved ? 16 : 8;
    uintptr_t vo = shape->stripVertexBase, io = shape->stripIndexBase;
    // Without an upload arrayOf returns the node's own pointers, and the running offsets are
    // computed for nothing.
    const uint8_t up = shape->stripsUploaded;
    for (VZGLTriStripSet* n = chain; n != nullptr && n->vertexCount > 0; n = n->next) {
        // A draw takes the values sent before it: every node sends its own.
        if (setup)
            setup();
        sendPositions(shaders, arrayOf(n->vertices, up, vo), interleaved, separate,
            shape->kind != VZGLShape::kLine);
        if (n->indexCount > 0) {
            shaders->executeDrawElements(GL_TRIANGLE_STRIP, GLsizei(n->indexCount),
                GL_UNSIGNED_SHORT, arrayOf(n->indices, up, io), false);
        } else {
            // No indices means the vertices are pairs, each pair one line segment.
            glLineWidth(1.1f);
            shaders->executeDrawArrays(GL_LINES, 0, GLsizei(n->vertexCount), false);
        }
        vo += uintptr_t(n->vertexCount) * stride;
        io += uintptr_t(n->indexCount) * 2;
    }
}

void VZGLShapeSolid::render(const VZGLRenderNode& node, const float* view, VZGLShapeListSet*)
{
    if (triangles.vertexCount < 3 || triangles.indexCount < 3 || node.shaders == nullptr)
        return;
    node.shaders->setViewMatrix(view);
    node.shaders->setGroup(kGroupSolid);
    sendSolidColour(node.shaders, colour, node.cxform, node.premultiplied != 0);
    // Lives until the function returns, so blending is off for the draw below and on again
    // afterwards.
    const OpaqueWrite opaque(node, solidOpaque(colour, node.cxform));
    (void)filled(node.shaders);
}

namespace {

GLenum filterOf(const HNRaster* raster)
{
    // A raster that sets no filter of its own gets linear filtering.
    return raster != nullptr && raster->bitmapTextureFilter != 0 ? raster->bitmapTextureFilter
                                                                 : GLenum(GL_LINEAR);
}

} // namespace

void VZGLShapeGradient::render(const VZGLRenderNode& node, const float* view, VZGLShapeListSet*)
{
    // A gradient fill has triangles; a gradient under a line has strips instead. With neither, or
    // without its texture, nothing is drawn.
    const bool tri = triangles.vertexCount >= 3 && triangles.indexCount > 2;
    if ((!tri && (strips == nullptr || strips->vertexCount == 0)) || node.shaders == nullptr
        || texture == 0)
        return;
    ShaderDispatch* s = node.shaders;
    // In units of 256 with the sign turned round: a focal point of 128 is sent as -0.5.
    const float focal = -float(focalPoint) / 256.0f;
    const GLenum wrap = spreadMode == 2 ? GLenum(GL_REPEAT)
        : spreadMode == 1               ? GLenum(GL_MIRRORED_REPEAT)
                                        : GLenum(GL_CLAMP_TO_EDGE);
    // The premultiplied ramp needs three things: a target blending that way, the texture itself,
    // and a transform that can be applied to premultiplied colours. Otherwise the straight ramp is
    // used.
    const bool premultiplied
        = node.premultiplied != 0 && premultipliedTexture != 0 && premultipliedCxform(node.cxform);
    // Everything one draw needs, collected so that it can be sent once for triangles and again for
    // each strip node.
    const auto setup = [&] {
        s->setViewMatrix(view);
        if (type == kVZGLGradientRadial || type == kVZGLGradientFocal) {
            s->setGroup(kGroupGradient);
            s->sendChannelUniform(kChannelMaterialSpecific, kTypeFloat, "focalPoint", &focal);
        } else {
            s->setGroup(kGroupTexture);
        }
        if (premultiplied)
            sendPremultipliedCxform(s, node.cxform);
        else
            sendCxform(s, node.cxform);
        // The ramp's entries are looked up, not mixed, as the software fills read theirs: a
        // nearest sample costs the rasterizer one texel a pixel in place of four.
        s->sendChannelTexture(kChannelTexture, kTypeSampler2D,
            premultiplied ? premultipliedTexture : texture, GL_NEAREST, wrap);
    };
    // Covers both branches below. The ramp must be opaque and the transform must not lower alpha.
    const OpaqueWrite opaque(node, opaqueRamp() && keepsAlpha(node.cxform));
    if (tri) {
        setup();
        (void)filled(s);
    } else {
        VZGLTriStripSet_Render(this, s, setup);
    }
}

void VZGLShapeBitmap::render(const VZGLRenderNode& node, const float* view, VZGLShapeListSet* set)
{
    if (bitmap == nullptr || node.shaders == nullptr)
        return;
    // The bitmap is its own rectangle here, drawn with the forward matrix and without triangles or
    // strips.
    if (wholeBitmap) {
        const bool bound = set != nullptr && (set->vertexBuffer != 0 || set->indexBuffer != 0);
        // The bitmap's own drawing runs with the set's buffers unbound. They are bound again
        // afterwards because the next shape of the set relies on its offsets.
        if (bound) {
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
        YLMatrix4 product;
        YLMatrix4 v, b;
        std::memcpy(v.m, view, sizeof(v.m));
        std::memcpy(b.m, bitmapMatrix, sizeof(b.m));
        // The view is applied after the bitmap's matrix, taking bitmap pixels to shape pixels and
        // from there to the device.
        product.mul(&v, &b);
        (void)HNGLBitmap_renderGL(bitmap, node.cxform, product.m, node.raster, node.shaders);
        if (bound) {
            glBindBuffer(GL_ARRAY_BUFFER, set->vertexBuffer);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, set->indexBuffer);
        }
        return;
    }
    // The texture is made at the first draw that needs it and stays with the bitmap. If that fails
    // the fill is left out.
    if (bitmap->textureIDPaddedImage == 0 && node.raster != nullptr) {
        // The upload uses the unpack state and the texture binding, not the buffers.
        (void)HNGLBitmap_decodeGLPadded(bitmap, node.raster);
    }
    if (bitmap->textureIDPaddedImage == 0)
        return;
    ShaderDispatch* s = node.shaders;
    const auto setup = [&] {
        s->setViewMatrix(view);
        s->setGroup(kGroupTexture);
        sendCxform(s, node.cxform);
        // repeat is set either by the fill itself or by texture coordinates that fell outside the
        // bitmap.
        s->sendChannelTexture(kChannelTexture, kTypeSampler2D, bitmap->textureIDPaddedImage,
            filterOf(node.raster), repeat ? GLenum(GL_REPEAT) : GLenum(GL_CLAMP_TO_EDGE));
    };
    if (triangles.vertexCount != 0 && triangles.indexCount != 0) {
        setup();
        (void)filled(s);
    } else {
        VZGLTriStripSet_Render(this, s, setup);
    }
}

void VZGLShapeLine::render(const VZGLRenderNode& node, const float* view, VZGLShapeListSet* set)
{
    // Lines take no part in masks.
    if (node.mask || node.shaders == nullptr)
        return;
    if (drawKind == 0) {
        if (strips == nullptr)
            return;
        // setup goes along with the call because a line may consist of several nodes.
        VZGLTriStripSet_Render(this, node.shaders, [&] {
            node.shaders->setViewMatrix(view);
            node.shaders->setGroup(kGroupSolid);
            sendSolidColour(node.shaders, colour, node.cxform);
        });
        return;
    }
    VZGLShape* f = fill();
    if (f == nullptr)
        return;
    // The fill draws in the line's place: it has no triangles, so its render goes to the strips it
    // was handed. The kind must agree with drawKind for the casts to hold.
    if ((drawKind == 16 || drawKind == 18) && f->kind == kGradient
        && static_cast<VZGLShapeGradient*>(f)->strips != nullptr)
        f->render(node, view, set);
    else if (drawKind == 64 && f->kind == kBitmap
        && static_cast<VZGLShapeBitmap*>(f)->strips != nullptr)
        f->render(node, view, set);
}

// ---- runs of fills ----

bool VZGLFillRun::add(
    VZGLShape* shape, VZGLShapeListSet* set, const VZGLRenderNode& node, const float* view)
{
    // Takes a fill into the run in place of drawing it now. A false return means the fill is not
    // in the run; entries still waiting would then be drawn after it unless the run is flushed
    // first. Both buffers are required, since flush draws with them bound.
    if (node.mask || node.shaders == nullptr || set == nullptr || set->vertexBuffer == 0
        || set->indexBuffer == 0)
        return false;
    bool opaque = false;
    if (shape->kind == VZGLShape::kSolid) {
        auto* f = static_cast<VZGLShapeSolid*>(shape);
        // Only uploaded triangles qualify, because their pointers are read as offsets into the
        // set's buffers.
        if (!f->triangles.uploaded || f->triangles.vertexCount < 3 || f->triangles.indexCount < 3)
            return false;
        opaque = solidOpaque(f->colour, node.cxform);
    } else if (shape->kind == VZGLShape::kGradient) {
        auto* g = static_cast<VZGLShapeGradient*>(shape);
        if (!g->triangles.uploaded || g->triangles.vertexCount < 3 || g->triangles.indexCount < 3
            || g->texture == 0)
            return false;
        opaque = g->opaqueRamp() && keepsAlpha(node.cxform);
    } else {
        return false;
    }
    // Ranks stay within the stencil's 8 bits: a run that would pass them is drawn first.
    if (opaque && rank + opaqueCount >= 255)
        flush();
    // Room grows from 64 entries by doubling. If the memory is refused the old entries stay valid
    // and the fill is turned away.
    if (count == capacity) {
        HNRaster* raster = node.raster;
        if (raster == nullptr || raster->heap == nullptr)
            return false;
        const uint32_t grown = capacity == 0 ? 64 : capacity * 2;
        auto* a = static_cast<Entry*>(YLMemoryManager::realloc(
            raster->heap, entries, uint32_t(uint64_t(grown) * sizeof(Entry))));
        if (a == nullptr)
            return false;
        entries = a;
        capacity = grown;
    }
    Entry& e = entries[count++];
    // Shape and set are kept as pointers, so both must live until the run is flushed or released.
    e.shape = shape;
    e.set = set;
    e.raster = node.raster;
    e.shaders = node.shaders;
    // The colour transform is copied, as is the view below, since the caller's values may have
    // changed by the time of the flush.
    e.hasCxform = node.cxform != nullptr ? 1 : 0;
    e.cxform = node.cxform != nullptr ? *node.cxform : YLCxform{};
    e.opaque = opaque ? 1 : 0;
    std::memcpy(e.view, view, sizeof e.view);
    opaqueCount += e.opaque;
    return true;
}

namespace {

// A fill's bounds and inner polygon mapped to normalized device terms by projection times
// view, when that is a plain 2D map, with how far (in those terms, x and y) a stored corner of
// the polygon may lie from the ring's corner it stands for.
struct DeviceBoxes {
    // False means the bounds could not be placed; hideCovered then leaves the fill untrimmed.
    bool box = false;
    uint32_t innerCount = 0;
    float b[4]{}, i[VZGLShape::kInnerPoints][2]{}, slack[2]{};
};

DeviceBoxes deviceBoxes(const VZGLShape* shape, const float* view, const float* projection)
{
    DeviceBoxes d;
    // Shapes without usable bounds are reported as unplaced.
    if (!shape->hasBounds)
        return d;
    YLMatrix4 v, p, m;
    std::memcpy(v.m, view, sizeof v.m);
    std::memcpy(p.m, projection, sizeof p.m);
    m.mul(&p, &v);
    const float* M = m.m;
    // Positions are only scaled, skewed and moved when these terms are 0, 0 and 1. With anything
    // else a division per point would be needed, and the box would not hold.
    if (M[3] != 0 || M[7] != 0 || M[15] != 1)
        return d;
    auto point = [&](float x, float y, float* out) {
        out[0] = M[0] * x + M[4] * y + M[12];
        out[1] = M[1] * x + M[5] * y + M[13];
        return std::isfinite(out[0]) && std::isfinite(out[1]);
    };
    const float* b = shape->bounds;
    // All four corners are mapped and the box is taken round them, so it still encloses the shape
    // when the matrix turns or mirrors it.
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    d.box = true;
    for (int k = 0; k < 4; ++k) {
        float q[2];
        // Bit 0 of k picks left or right and bit 1 picks the lower or upper y. The point is
        // computed before the earlier result is looked at, so q is filled in each time.
        d.box = point(b[k & 1 ? 2 : 0], b[k & 2 ? 3 : 1], q) && d.box;
        lo[0] = std::fmin(lo[0], q[0]), hi[0] = std::fmax(hi[0], q[0]);
        lo[1] = std::fmin(lo[1], q[1]), hi[1] = std::fmax(hi[1], q[1]);
    }
    d.b[0] = lo[0], d.b[1] = lo[1], d.b[2] = hi[0], d.b[3] = hi[1];
    if (!d.box || shape->innerCount < 3)
        return d;
    const float w = b[2] - b[0], h = b[3] - b[1];
    const uint32_t n = std::min(uint32_t(shape->innerCount), uint32_t(VZGLShape::kInnerPoints));
    // The stored bytes are turned back into shape coordinates and mapped. One corner that is not
    // finite drops the polygon, while the box stays usable.
    for (uint32_t k = 0; k < n; ++k)
        if (!point(b[0] + w * float(shape->inner[k][0]) / 255.0f,
                b[1] + h * float(shape->inner[k][1]) / 255.0f, d.i[k]))
            return d;
    // Half a 255th of each side, the rounding of a stored corner.
    const float hx = w / 510.0f, hy = h / 510.0f;
    // The rounding is carried through the matrix with absolute values, giving the largest shift in
    // either direction. A box 510 wide may be off by 1 unit, which a scale of 0.01 turns into
    // 0.01.
    d.slack[0] = std::fabs(M[0]) * hx + std::fabs(M[4]) * hy;
    d.slack[1] = std::fabs(M[1]) * hx + std::fabs(M[5]) * hy;
    d.innerCount = std::isfinite(d.slack[0]) && std::isfinite(d.slack[1]) ? n : 0;
    return d;
}

} // namespace

// Works out which parts of each fill stay visible. It goes from the last entry back to first: an
// entry is cut down by the cells that later opaque fills have marked, and then marks its own.
// Entry i belongs to clips[i - first]. The result tells whether any clip was set.
bool VZGLFillRun::hideCovered(
    const int32_t vp[4], const int32_t base[4], uint32_t first, Clip* clips, uint8_t* cells)
{
    // Cells of 8 x 8 pixels over the viewport (larger on a surface the grid would not cover);
    // a cell is marked once an opaque fill later in the run is known to cover each of its
    // pixels with a pixel to spare (its inner polygon), where the stencil or the drawing
    // order lets that fill win in any case.
    auto fits = [](int64_t v) { return v >= 0 && v <= 16384; };
    // Sides and edges stay within 0 to 16384, so the rectangles fit 16 bits and the row arrays are
    // long enough.
    if (count <= first || !fits(vp[0]) || !fits(vp[1]) || !fits(vp[2]) || !fits(vp[3])
        || !fits(int64_t(vp[0]) + vp[2]) || !fits(int64_t(vp[1]) + vp[3]) || vp[2] == 0
        || vp[3] == 0)
        return false;
    int32_t kCell = 8;
    // The cell size doubles until the grid fits. A 1920 x 1080 viewport needs 240 x 135 = 32400
    // cells of 8 pixels, or 120 x 68 = 8160 of 16. Past 64 pixels a cell the culling is given up.
    while (kCell <= 64
        && uint32_t((vp[2] + kCell - 1) / kCell) * uint32_t((vp[3] + kCell - 1) / kCell) > kCells)
        kCell *= 2;
    if (kCell > 64)
        return false;
    const int32_t gw = (vp[2] + kCell - 1) / kCell, gh = (vp[3] + kCell - 1) / kCell;
    const uint32_t need = uint32_t(gw) * uint32_t(gh);
    std::memset(cells, 0, need);
    // Column heights of covered cells and the open ones' stack, for the largest covered
    // rectangle (a row holds at most 16384 / 8 cells).
    constexpr int32_t kColumns = 16384 / 8 + 1;
    uint16_t heights[kColumns], stack[kColumns];
    // Within the base scissor and the viewport, so a clip's numbers fit 16 bits.
    const int32_t bx0 = std::max(base[0], vp[0]), by0 = std::max(base[1], vp[1]);
    // Added in 64 bits, since a scissor box may be set with numbers whose sum passes 32.
    const int32_t bx1 = int32_t(std::min(int64_t(base[0]) + base[2], int64_t(vp[0]) + vp[2]));
    const int32_t by1 = int32_t(std::min(int64_t(base[1]) + base[3], int64_t(vp[1]) + vp[3]));
    // Normalized device terms to window pixels.
    auto toWindowX = [&](float v) { return double(vp[0]) + (double(v) + 1.0) * 0.5 * vp[2]; };
    auto toWindowY = [&](float v) { return double(vp[1]) + (double(v) + 1.0) * 0.5 * vp[3]; };
    // Clamped before the cast so that a far-off corner gives a large number and not an undefined
    // one; the margin leaves room for the pixel added later.
    auto clampI = [](double v) {
        return v < -1e9 ? int32_t(-1000000000) : v > 1e9 ? int32_t(1000000000) : int32_t(v);
    };
    // The box of the cells marked so far (none yet).
    int32_t marked[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    bool any = false;
    for (uint32_t i = count; i-- > first;) {
        const Entry& entry = entries[i];
        Clip& e = clips[i - first];
        // The caller's array is not initialized, so both flags are set even for entries that
        // cannot be placed.
        e.skip = e.trimmed = 0;
        const DeviceBoxes d
            = deviceBoxes(entry.shape, entry.view, entry.shaders->projectionMatrix());
        if (d.box) {
            // Every pixel the fill could touch, a pixel to spare, within the base scissor.
            int32_t x0 = clampI(std::floor(toWindowX(d.b[0]))) - 1;
            int32_t x1 = clampI(std::ceil(toWindowX(d.b[2]))) + 1;
            int32_t y0 = clampI(std::floor(toWindowY(std::fmin(d.b[1], d.b[3])))) - 1;
            int32_t y1 = clampI(std::ceil(toWindowY(std::fmax(d.b[1], d.b[3])))) + 1;
            // Brought within the scissor and viewport; a fill lying outside ends up with x0 >= x1
            // or y0 >= y1 and gets no pieces.
            x0 = std::max(x0, bx0), y0 = std::max(y0, by0);
            x1 = std::min(x1, bx1), y1 = std::min(y1, by1);
            // The cells left open within it, as up to eight pieces: a piece round a
            // rectangle of covered cells is cut into the pieces beside it (each brought in
            // to its own open cells) when that spares enough pixels to pay for the draws
            // it adds.
            // The box of the open cells within cells [ax, bx] x [ay, by]; false when none.
            auto openBox = [&](int32_t ax, int32_t ay, int32_t bx, int32_t by, int32_t* box) {
                // Starts as an empty box, low above high, which is also how a range without open
                // cells is recognised at the end.
                int32_t lx = INT32_MAX, ly = INT32_MAX, hx = INT32_MIN, hy = INT32_MIN;
                for (int32_t cy = ay; ax <= bx && cy <= by; ++cy) {
                    // The row's first and last open cells.
                    const uint8_t* row = cells + size_t(cy) * size_t(gw);
                    const auto* open = static_cast<const uint8_t*>(
                        std::memchr(row + ax, 0, size_t(bx - ax + 1)));
                    if (open == nullptr)
                        continue;
                    int32_t last = bx;
                    // Stops at the cell memchr found at the latest, so it cannot run off the row.
                    while (row[last] != 0)
                        --last;
                    lx = std::min(lx, int32_t(open - row)), hx = std::max(hx, last);
                    ly = std::min(ly, cy), hy = cy;
                }
                box[0] = lx, box[1] = ly, box[2] = hx, box[3] = hy;
                return lx <= hx;
            };
            auto pixels = [&](const int32_t* box, int32_t* r) {
                // Cell numbers are inclusive, pixel ends are not, hence the + 1 on the far sides.
                // The result is also cut to the fill's own box.
                r[0] = std::max(x0, vp[0] + box[0] * kCell);
                r[1] = std::max(y0, vp[1] + box[1] * kCell);
                r[2] = std::min(x1, vp[0] + (box[2] + 1) * kCell);
                r[3] = std::min(y1, vp[1] + (box[3] + 1) * kCell);
            };
            // The largest rectangle of covered cells within a box of cells (by their count),
            // false when there is none.
            auto largestCovered = [&](const int32_t* whole, int32_t* best) {
                // Within the cells marked so far.
                const int32_t box[4]
                    = {std::max(whole[0], marked[0]), std::max(whole[1], marked[1]),
                        std::min(whole[2], marked[2]), std::min(whole[3], marked[3])};
                // Even if covered throughout, a box of fewer than kSpared pixels is not worth
                // splitting.
                if (box[0] > box[2] || box[1] > box[3]
                    || (box[2] - box[0] + 1) * (box[3] - box[1] + 1) * kCell * kCell < kSpared)
                    return false;
                const int32_t columns = box[2] - box[0] + 1;
                // Too few covered cells to spare enough whatever their shape.
                int32_t covered = 0;
                for (int32_t cy = box[1]; cy <= box[3]; ++cy) {
                    const uint8_t* row = cells + size_t(cy) * size_t(gw) + size_t(box[0]);
                    for (int32_t k = 0; k < columns; ++k)
                        covered += row[k];
                }
                if (covered * kCell * kCell < kSpared)
                    return false;
                int32_t bestCells = 0;
                std::memset(heights, 0, size_t(columns) * sizeof heights[0]);
                for (int32_t cy = box[1]; cy <= box[3]; ++cy) {
                    const uint8_t* row = cells + size_t(cy) * size_t(gw) + size_t(box[0]);
                    bool any = false;
                    for (int32_t k = 0; k < columns; ++k) {
                        // The height of a column is its run of covered cells ending at this row;
                        // an open cell sets it back to 0.
                        heights[k] = row[k] != 0 ? uint16_t(heights[k] + 1) : uint16_t(0);
                        any |= row[k] != 0;
                    }
                    if (!any)
                        continue; // no rectangle ends on this row
                    uint32_t depth = 0;
                    for (int32_t k = 0; k <= columns; ++k) {
                        // A height of 0 past the last column closes the rectangles still on the
                        // stack.
                        const int32_t hk = k < columns ? heights[k] : 0;
                        // The stack holds columns of rising height, and a lower one ends the
                        // taller. With heights 2, 3, 1 the third column pops 3, giving 3 cells,
                        // and then 2, which reaches back over two columns and gives 4. That one is
                        // kept.
                        while (depth != 0 && heights[stack[depth - 1]] >= hk) {
                            const int32_t tall = heights[stack[--depth]];
                            const int32_t left = depth != 0 ? stack[depth - 1] + 1 : 0;
                            if (tall * (k - left) > bestCells) {
                                bestCells = tall * (k - left);
                                best[0] = box[0] + left, best[1] = cy - tall + 1;
                                best[2] = box[0] + k - 1, best[3] = cy;
                            }
                        }
                        stack[depth++] = uint16_t(k);
                    }
                }
                return bestCells != 0;
            };
            int32_t boxes[kPieces][4];
            uint32_t n = 0;
            if (x0 < x1 && y0 < y1) {
                const int32_t cx0 = std::max(0, (x0 - vp[0]) / kCell);
                // x1 lies just beyond the box, so the last cell is the one holding pixel x1 - 1.
                const int32_t cx1 = std::min(gw - 1, (x1 - 1 - vp[0]) / kCell);
                const int32_t cy0 = std::max(0, (y0 - vp[1]) / kCell);
                const int32_t cy1 = std::min(gh - 1, (y1 - 1 - vp[1]) / kCell);
                if (cx0 <= cx1 && cy0 <= cy1 && openBox(cx0, cy0, cx1, cy1, boxes[0]))
                    n = 1;
            }
            // The list grows while it is walked: a split piece is replaced by its first part and
            // the others are appended, to be examined in their turn.
            for (uint32_t at = 0; at < n; ++at) {
                int32_t* b = boxes[at];
                int32_t c[4], r[4];
                if (!largestCovered(b, c))
                    continue;
                pixels(c, r);
                const int64_t spared = int64_t(std::max(0, r[2] - r[0])) * std::max(0, r[3] - r[1]);
                // The pieces above and below it across the box, and those left and right
                // of it along its rows: apart, and together with it the whole box.
                int32_t side[4][4];
                uint32_t m = 0;
                // Each test writes its box to side[m], and m advances only if that part has open
                // cells. A covered side is overwritten by the next and costs no draw.
                m += c[1] > b[1] && openBox(b[0], b[1], b[2], c[1] - 1, side[m]) ? 1 : 0;
                m += c[3] < b[3] && openBox(b[0], c[3] + 1, b[2], b[3], side[m]) ? 1 : 0;
                m += c[0] > b[0] && openBox(b[0], c[1], c[0] - 1, c[3], side[m]) ? 1 : 0;
                m += c[2] < b[2] && openBox(c[2] + 1, c[1], b[2], c[3], side[m]) ? 1 : 0;
                // A split into m parts adds m - 1 draws and has to spare kSpared pixels for each
                // of them. A split into four needs three times kSpared, while one into a single
                // part is accepted if there is room.
                if (m == 0 || n - 1 + m > kPieces || spared < int64_t(kSpared) * (m - 1))
                    continue;
                std::memcpy(b, side[0], sizeof side[0]);
                for (uint32_t k = 1; k < m; ++k)
                    std::memcpy(boxes[n++], side[k], sizeof side[k]);
                // Unsigned wrap makes this work for piece 0 too: the loop's increment brings it
                // back to 0.
                --at; // this piece is looked at again
            }
            e.pieces = 0;
            for (uint32_t k = 0; k < n; ++k) {
                int32_t r[4];
                pixels(boxes[k], r);
                // A box of cells can still be empty in pixels once it is cut to the fill's edges.
                if (r[0] >= r[2] || r[1] >= r[3])
                    continue;
                int16_t* out = e.rect[e.pieces++];
                out[0] = int16_t(r[0]), out[1] = int16_t(r[1]);
                out[2] = int16_t(r[2] - r[0]), out[3] = int16_t(r[3] - r[1]);
            }
            // No piece left means the fill is hidden or lies outside the scissor, and its draws
            // are dropped.
            e.skip = e.pieces == 0 ? 1 : 0;
            e.trimmed = 1;
            any = true;
        }
        // Translucent fills hide nothing, and a skipped one has no open cell left to mark.
        if (!entry.opaque || e.skip || d.innerCount < 3)
            continue;
        // The cells the inner polygon holds with a pixel (and its corners' rounding) to
        // spare: for each row of cells, where the polygon's extents along the row's top and
        // bottom lines (a pixel beyond) overlap. The polygon is convex, so it holds the
        // rectangle between.
        double px[VZGLShape::kInnerPoints], py[VZGLShape::kInnerPoints];
        double top = -INFINITY, bottom = INFINITY;
        for (uint32_t k = 0; k < d.innerCount; ++k) {
            px[k] = toWindowX(d.i[k][0]), py[k] = toWindowY(d.i[k][1]);
            top = std::max(top, py[k]), bottom = std::min(bottom, py[k]);
        }
        // Slack is in normalized terms, where the viewport is 2 wide, so half the width turns it
        // into pixels. One pixel is added on top.
        const double mx = 1.0 + double(d.slack[0]) * 0.5 * vp[2];
        const double my = 1.0 + double(d.slack[1]) * 0.5 * vp[3];
        // The polygon's range along one horizontal line, from its corners on the line and the
        // edges that cross it. The result is false when the line misses the polygon.
        auto extent = [&](double y, double* lo, double* hi) {
            *lo = INFINITY, *hi = -INFINITY;
            for (uint32_t k = 0; k < d.innerCount; ++k) {
                const uint32_t j = k + 1 < d.innerCount ? k + 1 : 0;
                if (py[k] == y)
                    *lo = std::min(*lo, px[k]), *hi = std::max(*hi, px[k]);
                // Ends on different sides of the line differ in y, so the division is never by
                // zero. An edge ending on the line is left out, as that corner has been counted
                // itself.
                if ((py[k] < y) != (py[j] < y) && py[j] != y) {
                    const double x = px[k] + (y - py[k]) * (px[j] - px[k]) / (py[j] - py[k]);
                    *lo = std::min(*lo, x), *hi = std::max(*hi, x);
                }
            }
            return *lo <= *hi;
        };
        // Rounded inwards to whole rows: if the polygon with its margin begins at 10, cells of 8
        // start with row 2, at pixel 16.
        const int32_t cy0 = std::max(0, clampI(std::ceil((bottom + my - vp[1]) / kCell)));
        const int32_t cy1 = std::min(gh, clampI(std::floor((top - my - vp[1]) / kCell)));
        for (int32_t cy = cy0; cy < cy1; ++cy) {
            double lo[2], hi[2];
            if (!extent(vp[1] + double(cy) * kCell - my, &lo[0], &hi[0])
                || !extent(vp[1] + double(cy + 1) * kCell + my, &lo[1], &hi[1]))
                continue;
            // The overlap of both extents, narrowed by the margin on either side.
            const double from = std::max(lo[0], lo[1]) + mx, to = std::min(hi[0], hi[1]) - mx;
            // Cells wholly within [from, to].
            const int32_t cx0 = std::max(0, clampI(std::ceil((from - vp[0]) / kCell)));
            const int32_t cx1 = std::min(gw, clampI(std::floor((to - vp[0]) / kCell)));
            if (cx0 >= cx1)
                continue;
            // With cells of 8 and a viewport at 0, a range from 10 to 50 gives columns 2 to 5, the
            // pixels from 16 up to 48.
            std::memset(cells + size_t(cy) * size_t(gw) + size_t(cx0), 1, size_t(cx1 - cx0));
            // Keeps a box round the marked cells, ends included, so that largestCovered searches
            // no further than needed.
            marked[0] = std::min(marked[0], cx0), marked[1] = std::min(marked[1], cy);
            marked[2] = std::max(marked[2], cx1 - 1), marked[3] = std::max(marked[3], cy);
        }
    }
    return any;
}

void VZGLFillRun::draw(const Entry& e, bool blendSet, bool premultiplied)
{
    // Builds a render node again from the stored entry, pointing at the entry's own transform.
    // blendSet tells the fill's OpaqueWrite to leave blending alone.
    const VZGLRenderNode node{e.raster, e.shaders, e.hasCxform ? &e.cxform : nullptr, 0, nullptr,
        blendSet ? uint8_t(1) : uint8_t(0), premultiplied ? uint8_t(1) : uint8_t(0)};
    e.shape->render(node, e.view, e.set);
}

void VZGLFillRun::clearStencil()
{
    // The whole buffer: marks may lie under every scissor the frame has had.
    const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
    if (scissored)
        glDisable(GL_SCISSOR_TEST);
    // glClear obeys the scissor, which is why it is off at this point.
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    if (scissored)
        glEnable(GL_SCISSOR_TEST);
    // With the buffer at 0 the ranks start over, and the first opaque fill gets 1.
    rank = 0;
    stencilKnown = true;
}

// Draws what was collected and empties the run. Without occlusion the entries are drawn in order.
// With it, opaque fills go first from last to first, each marking its rank in the stencil, and
// translucent ones follow in order, tested against those ranks. Blend, scissor and buffer bindings
// are put back at the end.
void VZGLFillRun::flush()
{
    if (count == 0)
        return;
    // Occlusion needs something opaque and a second fill that it could hide or be hidden by.
    const bool occlude = stencilOK && opaqueCount != 0 && count > 1;
    // Ranks have to fit the stencil's 8 bits; when this run would pass 255 the old marks are
    // cleared and counting restarts.
    if (occlude && (!stencilKnown || rank + opaqueCount > 255))
        clearStencil();
    // Nothing but the run's draws touches GL until its end.
    ShaderDispatch* shaders = entries[0].shaders;
    shaders->beginRun();
    VZGLShapeListSet* bound = nullptr;
    auto bindSet = [&](VZGLShapeListSet* set) {
        // Fills of one set tend to follow one another, and the buffers are bound only when the set
        // changes.
        if (set == bound)
            return;
        glBindBuffer(GL_ARRAY_BUFFER, set->vertexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, set->indexBuffer);
        bound = set;
    };
    // Parts of fills that opaque fills after them cover are left out by the scissor: the
    // pixels stay those the run would give, and fewer are rasterized only to be hidden.
    GLboolean scissored = GL_FALSE;
    int32_t base[4] = {}, shown[4] = {};
    bool culled = false;
    Clip clips[kClips];
    uint8_t cells[kCells];
    // In a run longer than kClips the last entries get clips; those before them are drawn uncut.
    const uint32_t first = count > kClips ? count - kClips : 0;
    if (opaqueCount != 0 && count > 1) {
        int32_t viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        scissored = glIsEnabled(GL_SCISSOR_TEST);
        // Without a scissor in force the viewport is the limit, since the trimmed rectangles must
        // stay inside something known.
        if (scissored)
            glGetIntegerv(GL_SCISSOR_BOX, base);
        else
            std::memcpy(base, viewport, sizeof base);
        culled = hideCovered(viewport, base, first, clips, cells);
        if (culled) {
            // shown mirrors the scissor last given to GL, so within() can leave out calls that
            // would change nothing.
            std::memcpy(shown, base, sizeof shown);
            if (!scissored)
                glEnable(GL_SCISSOR_TEST);
            glScissor(base[0], base[1], base[2], base[3]);
        }
    }
    // The scissors of the entry's draws (none when nothing of the fill shows).
    auto pieces = [&](uint32_t i) -> uint32_t {
        // Entries without a clip are drawn once, uncut.
        if (!culled || i < first)
            return 1;
        const Clip& e = clips[i - first];
        return e.skip ? 0 : e.trimmed ? e.pieces : 1;
    };
    auto within = [&](uint32_t i, uint32_t piece) {
        if (!culled)
            return;
        // Starts from the frame's own scissor, so an untrimmed entry does not inherit the
        // rectangle of the one before it.
        int32_t r[4] = {base[0], base[1], base[2], base[3]};
        if (i >= first && clips[i - first].trimmed)
            for (int k = 0; k < 4; ++k)
                r[k] = clips[i - first].rect[piece][k];
        if (std::memcmp(r, shown, sizeof shown) != 0) {
            glScissor(r[0], r[1], r[2], r[3]);
            std::memcpy(shown, r, sizeof shown);
        }
    };
    // Translucent fills blend their colour premultiplied where they can (solid colours sent
    // times their alpha, gradients from their premultiplied ramp under a transform without
    // add terms; the same bytes as a straight colour through the source's alpha): llvmpipe's
    // blend is cheaper without the multiply. Opaque fills are written without blending.
    bool blendsPremultiplied = false;
    const auto straightBlend = [&] {
        if (surfaceAlpha)
            glBlendFuncSeparate(
                GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        else
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    };
    // Whether the translucent entry is drawn premultiplied, with the blending set for it.
    const auto blendFor = [&](uint32_t i) {
        // Only solid and gradient fills are let into a run, so what is not solid can be cast to a
        // gradient.
        const VZGLShape* shape = entries[i].shape;
        const bool premultiplied = shape->kind == VZGLShape::kSolid
            || (static_cast<const VZGLShapeGradient*>(shape)->premultipliedTexture != 0
                && premultipliedCxform(entries[i].hasCxform ? &entries[i].cxform : nullptr));
        // The flag mirrors GL's blend function, which is changed only when two neighbouring fills
        // need different ones.
        if (premultiplied != blendsPremultiplied) {
            if (premultiplied)
                glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            else
                straightBlend();
            blendsPremultiplied = premultiplied;
        }
        return premultiplied;
    };
    if (!occlude) {
        // Here each opaque fill switches blending off and on for itself, as blendSet is passed as
        // false.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t n = pieces(i);
            const bool premultiplied = n != 0 && !entries[i].opaque && blendFor(i);
            for (uint32_t k = 0; k < n; ++k) {
                within(i, k);
                bindSet(entries[i].set);
                draw(entries[i], false, premultiplied);
            }
        }
    } else {
        // Ranks: the opaque fills among the run's first i, counted on from the frame's.
        glEnable(GL_STENCIL_TEST);
        // The stencil is written only where the fill is actually drawn, with the rank given as
        // reference.
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glDisable(GL_BLEND);
        // The last opaque fill has the highest rank and is drawn first. With rank at 10 and three
        // opaque fills they use 13, 12 and 11: a pixel marked 13 refuses the other two, while
        // marks of 10 or less from earlier runs refuse none.
        uint32_t r = rank + opaqueCount;
        for (uint32_t i = count; i-- > 0;) {
            if (!entries[i].opaque)
                continue;
            const uint32_t n = pieces(i);
            if (n != 0)
                glStencilFunc(GL_GREATER, GLint(r), 0xFF); // where no later opaque fill wrote
            for (uint32_t k = 0; k < n; ++k) {
                within(i, k);
                bindSet(entries[i].set);
                draw(entries[i], true, false);
            }
            // Counted down even when the fill has no pieces, so that the ranks agree with the
            // upward count in the next pass.
            --r;
        }
        glEnable(GL_BLEND);
        // Translucent fills are tested but leave the marks as they are, since they hide nothing
        // beneath them.
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        // No rank reaches this value, so the first translucent fill sets the test.
        uint32_t reference = 256; // none yet
        for (uint32_t i = 0; i < count; ++i) {
            if (entries[i].opaque) {
                // r has come back to the frame's rank and counts the opaque fills passed so far. A
                // translucent fill after the second of three gets 12: it shows where the mark is
                // 12 or less and stays hidden where the third wrote 13.
                ++r;
                continue;
            }
            const uint32_t n = pieces(i);
            if (n == 0)
                continue;
            if (r != reference) // where the showing opaque fill is below
                glStencilFunc(GL_GEQUAL, GLint(r), 0xFF);
            reference = r;
            const bool premultiplied = blendFor(i);
            for (uint32_t k = 0; k < n; ++k) {
                within(i, k);
                bindSet(entries[i].set);
                draw(entries[i], false, premultiplied);
            }
        }
        glDisable(GL_STENCIL_TEST);
        // Later runs start above these marks and need no clear between them.
        rank += opaqueCount;
    }
    // Code after the run expects the straight blend function.
    if (blendsPremultiplied)
        straightBlend();
    // Puts back the scissor in force at the start, or switches the test off if it was off.
    if (culled) {
        if (scissored)
            glScissor(base[0], base[1], base[2], base[3]);
        else
            glDisable(GL_SCISSOR_TEST);
    }
    shaders->endRun();
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // The entries' memory is kept for the next run; release() is what frees it.
    count = opaqueCount = 0;
}

// Entries still waiting are dropped without being drawn. The shapes and sets they point to belong
// to others and are not freed.
void VZGLFillRun::release()
{
    if (entries != nullptr)
        YLMemoryManager::free(entries);
    entries = nullptr;

    count = capacity = opaqueCount = 0;
}

// ---- lists ----

VZGLShape* VZGLShapeList::add(VZGLShapeList* orderList, int32_t kind, HNRaster* raster)
{
    // The array grows from 8 by doubling. It is enlarged before the object is made, so a failure
    // at either step returns null and leaves nothing half added.
    if (count == capacity) {
        const uint32_t grown = capacity == 0 ? 8 : capacity * 2;
        auto* a = static_cast<VZGLShape**>(
            YLMemoryManager::realloc(heapOf(raster), styles, uint32_t(grown * sizeof(VZGLShape*))));
        if (a == nullptr)
            return nullptr;
        styles = a;
        capacity = grown;
    }
    VZGLShape* s = VZGLShape::create(kind, raster);
    if (s == nullptr)
        return nullptr;
    styles[count++] = s;
    // The object enters two structures: its number comes from this list, its place in the drawing
    // from orderList. The set's fills and lines share one order; a line's fillList passes itself.
    orderList->addOrderedList(s);
    return s;
}

void VZGLShapeList::addOrderedList(VZGLShape* shape)
{
    // The link sits in the shape itself, so a shape can be in one order at a time.
    shape->next = nullptr;
    if (tail != nullptr)
        tail->next = shape;
    else
        head = shape;
    tail = shape;
    ++orderCount;
}

VZGLShape* VZGLShapeList::at(int32_t style) const
{
    // Style numbers start at 1, so -1 and 0 find nothing. An entry can also be null, when organize
    // has removed its object.
    if (styles == nullptr || style < 1 || uint32_t(style) > count)
        return nullptr;
    return styles[style - 1];
}

void VZGLShapeList::addVertexList(int32_t style, VZGLPoint p, VZGLPoint q)
{
    if (VZGLShape* s = at(style))
        s->addVertexList(p, q);
}

void VZGLShapeList::addCurveList(int32_t style, const VZGLCurve* curve)
{
    VZGLShape* s = at(style);
    if (s == nullptr)
        return;
    switch (s->kind) {
    case VZGLShape::kSolid:
        VZGLVertexListSet_addQuadCurve(&static_cast<VZGLShapeSolid*>(s)->outline, curve);
        break;
    case VZGLShape::kGradient:
        VZGLVertexListSet_addQuadCurve(&static_cast<VZGLShapeGradient*>(s)->outline, curve);
        break;
    case VZGLShape::kBitmap:
        if (static_cast<VZGLShapeBitmap*>(s)->bitmap != nullptr) {
            auto* b = static_cast<VZGLShapeBitmap*>(s);
            // A whole bitmap has straight sides only, so one curve rules it out.
            b->wholeBitmap = 0;
            VZGLVertexListSet_addQuadCurve(&b->outline, curve);
        }
        break;
    case VZGLShape::kLine:
        (void)VZGLCurveList_add(&static_cast<VZGLShapeLine*>(s)->curves, curve);
        break;
    default:
        break;
    }
}

void VZGLShapeList::freeResources()
{
    for (VZGLShape* s = head; s != nullptr;) {
        // The next link is read before destroy frees the memory it is in.
        VZGLShape* n = s->next;
        VZGLShape::destroy(s);
        s = n;
    }
    head = tail = nullptr;
    orderCount = 0;
    // Frees only the array of pointers; the objects have gone with the drawing order.
    if (styles != nullptr)
        YLMemoryManager::free(styles);
    styles = nullptr;
    count = capacity = 0;
}

// ---- the set ----

void VZGLShapeListSet::deleteOrderedList(VZGLShape** cursor, VZGLShape* predecessor)
{
    VZGLShape* s = *cursor;
    // A null predecessor means that the object is the head. The tail is corrected in both cases,
    // or a later append would link to freed memory.
    if (predecessor != nullptr) {
        predecessor->next = s->next;
        if (order.tail == s)
            order.tail = predecessor;
    } else {
        order.head = s->next;
        if (order.head == nullptr)
            order.tail = nullptr;
    }
    *cursor = s->next;
    // Destroyed after the cursor has moved on, so the caller's loop can continue from it.
    VZGLShape::destroy(s);
    --order.orderCount;
}

// Drops a set built under an earlier GL context. Its client arrays were freed on upload, so
// nothing can be drawn again from what is left.
void VZGLShapeListSet::forgetStale(const HNRaster* raster)
{
    if (raster == nullptr || !analyzed || contextSerial == raster->glContextSerial)
        return;
    // The names belong to the old context. Zeroing them keeps freeResources from deleting buffers
    // of the same names in the new one.
    vertexBuffer = indexBuffer = 0;
    freeResources();
}

void VZGLShapeListSet::organize(HNRaster* raster)
{
    // Remembered so that forgetStale can tell when the buffers' context has gone.
    if (raster != nullptr)
        contextSerial = raster->glContextSerial;
    StrokeTriState state;
    StrokeProp prop;
    std::memset(&state, 0, sizeof(state));
    std::memset(&prop, 0, sizeof(prop));
    // If the stroker cannot be set up the lines are removed and the fills are still organized.
    const bool stroking = StrokeTriState_Initialize(&state, &prop, heapOf(raster)) != 0;
    VZGLShape* predecessor = nullptr;
    for (VZGLShape* s = order.head; s != nullptr;) {
        const bool line = s->kind == VZGLShape::kLine;
        // The stroking test comes first, so a line's organize is not called with a state that
        // failed to initialize.
        if ((line && !stroking) || s->organize(&state, &prop) == 0) {
            // The style arrays keep pointing at nothing they read again.
            for (VZGLShapeList* l : {&fills, &lines})
                for (uint32_t i = 0; i < l->count; ++i)
                    if (l->styles[i] == s)
                        l->styles[i] = nullptr;
            // Moves s to the next object by itself; the predecessor stays, since what followed it
            // has been taken out.
            deleteOrderedList(&s, predecessor);
            continue;
        }
        predecessor = s;
        s = s->next;
    }
    if (stroking)
        StrokeTriState_Finalize(&state);
    // Comes last because it packs what the objects have just built, and removed objects must not
    // take up room.
    packVBO();
}

void VZGLShapeListSet::freeResources()
{
    // The style arrays point into the drawing order, which owns the objects.
    order.freeResources();
    for (VZGLShapeList* l : {&fills, &lines}) {
        // Cleared before the call so that it finds no objects to destroy a second time and frees
        // just the style array.
        l->head = l->tail = nullptr;
        l->orderCount = 0;
        l->freeResources();
    }
    // forgetStale passes over the set until it has been analyzed again.
    analyzed = 0;
    freeBuffers();
}
