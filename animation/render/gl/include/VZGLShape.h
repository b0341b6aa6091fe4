// Shapes on GL: every fill style and line style of a shape element becomes one style object
// that collects the outline drawn with its style while the shape records are read, turns it
// into triangles (fills) or triangle strips (lines) once, has that geometry packed into the
// element's one vertex buffer and one index buffer, and draws itself through the shader
// dispatcher. Shape and morph-shape records are read by the readers below into these objects;
// a shape's set is analysed on its first draw and kept, a morph shape's is rebuilt at the
// node's ratio on every draw.
#pragma once

#include <cstdint>
#include <functional>

#include "StrokeTri.h"
#include "VZGLTriangulate.h"
#include "VZGLVertexList.h"
#include "YLGeometry.h"
#include "YLSWFParser.h"

class ShaderDispatch;
class VZGLFillRun;
class YLElement;
class YLElementBitmap;
struct HNRaster;
struct VZGLShapeListSet;
struct VZGLShapeList;

// What a style object's drawing needs of the display node being drawn.
struct VZGLRenderNode {
    HNRaster* raster;
    ShaderDispatch* shaders;
    const YLCxform* cxform; // the node's colour transform; null: none
    uint8_t mask;           // the node is drawn as a mask: lines draw nothing
    // Where the set's plain fills go to be drawn later, in one run with the fills after them
    // (null: drawn at once).
    VZGLFillRun* run = nullptr;
    uint8_t blendSet = 0; // the caller has set blending for this draw (opaque fills keep it)
    // The caller blends this draw as premultiplied colour over the surface (source factor
    // one): a solid fill sends its colour times its alpha, a gradient draws its premultiplied
    // ramp (the run draws it so only where the ramp and the colour transform allow).
    uint8_t premultiplied = 0;
};

// Looks a character of the shape's defining content up (bitmap fills); null when unknown.
typedef YLElement* (*VZGLElementLookup)(void* context, uint16_t id);

class VZGLShape {
public:
    enum Type : int32_t {
        kNoBitmap = -1,
        kSolid = 0,
        kBitmap = 1,
        kGradient = 2,
        kLine = 3,
    };
    explicit VZGLShape(int32_t kind = kSolid, HNRaster* raster = nullptr)
        : kind(kind), raster(raster)
    { }
    VZGLShape(const VZGLShape&) = delete;
    VZGLShape& operator=(const VZGLShape&) = delete;
    virtual ~VZGLShape() = default;
    // One straight segment of the style's outline (twips).
    virtual void addVertexList(VZGLPoint, VZGLPoint) { }
    virtual void render(const VZGLRenderNode&, const float* /*view*/, VZGLShapeListSet*) { }
    // 1 when there is something to draw.
    virtual int32_t organize(StrokeTriState*, StrokeProp*) { return 0; }

    // Allocates and constructs an object of the kind (0 to 3) on the raster's heap; null for
    // other kinds or without memory.
    static VZGLShape* create(int32_t kind, HNRaster* raster);
    // Runs the destructor and gives the object back to its heap.
    static void destroy(VZGLShape* shape);

    // Draws the object's indexed triangles (fills): 1 when it drew.
    int32_t filled(ShaderDispatch* shaders);

    int32_t kind;
    VZGLShape* next = nullptr; // drawing order
    HNRaster* raster;          // the display's: heap, quality, gradient cache
    // Strips held by this object once packed: their arrays are freed and the nodes lie one
    // after another in the set's buffers from these byte offsets.
    uint8_t stripsUploaded = 0;
    uint32_t stripVertexBase = 0, stripIndexBase = 0;
    // A fill's triangles: their bounds (shape pixels: min x, min y, max x, max y) and, for a
    // single convex ring, a convex polygon inside them (up to 16 of the ring's corners in its
    // order, each as 255ths of the bounds' sides from their min corner, rounded to nearest),
    // kept once the arrays are uploaded.
    static constexpr int kInnerPoints = 16;
    uint8_t hasBounds = 0, innerCount = 0;
    float bounds[4]{};
    uint8_t inner[kInnerPoints][2]{};
    // Both taken from the triangles (x, y at the start of each `stride`-float vertex).
    void keepBounds(const VZGLIdxTriangleList& triangles, uint32_t stride);
};

class VZGLShapeSolid final : public VZGLShape {
public:
    explicit VZGLShapeSolid(HNRaster* raster);
    ~VZGLShapeSolid() override;
    void addVertexList(VZGLPoint p, VZGLPoint q) override;
    void render(const VZGLRenderNode& node, const float* view, VZGLShapeListSet* set) override;
    int32_t organize(StrokeTriState*, StrokeProp*) override;

    HNColor2 colour{255, 255, 255, 255};
    VZGLVertexListSet outline{};
    VZGLIdxTriangleList triangles{};
};

class VZGLShapeBitmap final : public VZGLShape {
public:
    explicit VZGLShapeBitmap(HNRaster* raster);
    ~VZGLShapeBitmap() override;
    void addVertexList(VZGLPoint p, VZGLPoint q) override;
    void render(const VZGLRenderNode& node, const float* view, VZGLShapeListSet* set) override;
    int32_t organize(StrokeTriState*, StrokeProp*) override;
    // The bitmap matrix (bitmap pixels to shape pixels, 16.16 with its translation in 16.16
    // pixels): kept as the 4x4 float matrix and, inverted, as the texture matrix.
    void setBitmapMatrix(const YLMatrix& pixels);

    uint8_t wholeBitmap = 1; // drawn as the plain bitmap (its matrix maps it onto the fill)
    uint8_t repeat = 0;      // a texture coordinate falls outside [0, 1]
    uint8_t drawKind = 0;
    YLElementBitmap* bitmap = nullptr;
    float bitmapMatrix[16]{};                         // bitmap pixels to shape pixels, column-major
    YLMatrix textureMatrix{65536, 0, 0, 65536, 0, 0}; // shape pixels to bitmap pixels, 16.16
    float* texCoords = nullptr;                       // 2 floats a vertex
    VZGLVertexListSet outline{};
    VZGLIdxTriangleList triangles{};
    VZGLTriStripSet* strips = nullptr; // of the line this object is the fill of
    uint8_t interleaved = 0;
};

class VZGLShapeLine;

// A style array and/or a drawing-order chain of style objects.
struct VZGLShapeList {
    VZGLShape* head = nullptr;
    VZGLShape* tail = nullptr;
    uint32_t orderCount = 0; // objects chained
    VZGLShape** styles = nullptr;
    uint32_t count = 0; // styles in the array
    uint32_t capacity = 0;

    VZGLShapeList() = default;
    VZGLShapeList(const VZGLShapeList&) = delete;
    VZGLShapeList& operator=(const VZGLShapeList&) = delete;
    ~VZGLShapeList() { freeResources(); }

    // A new object of the kind, added to this style array and chained into `order`.
    VZGLShape* add(VZGLShapeList* order, int32_t kind, HNRaster* raster);
    void addOrderedList(VZGLShape* shape);
    // Style numbers count from 1; numbers outside the array are ignored.
    void addVertexList(int32_t style, VZGLPoint p, VZGLPoint q);
    void addCurveList(int32_t style, const VZGLCurve* curve);
    VZGLShape* at(int32_t style) const;
    // Destroys the chained objects and frees the array.
    void freeResources();
};

class VZGLShapeLine final : public VZGLShape {
public:
    explicit VZGLShapeLine(HNRaster* raster);
    ~VZGLShapeLine() override;
    void addVertexList(VZGLPoint p, VZGLPoint q) override;
    void render(const VZGLRenderNode& node, const float* view, VZGLShapeListSet* set) override;
    int32_t organize(StrokeTriState* state, StrokeProp* prop) override;
    VZGLShape* fill() const { return fillList.head; }

    uint8_t drawKind = 0; // 0 own strips; 16, 18 the gradient fill's; 64 the bitmap fill's
    HNColor2 colour{255, 255, 255, 255};
    int32_t width = 0; // twips
    VZGLShapeList fillList;
    uint16_t flags = 0;
    int32_t miterLimit = 0;
    VZGLCurveList curves{};
    VZGLTriStripSet* strips = nullptr;
};

// The GL geometry of one shape element.
struct VZGLShapeListSet {
    VZGLShapeList fills;
    VZGLShapeList lines;
    VZGLShapeList order;
    uint8_t analyzed = 0;
    uint32_t vertexBuffer = 0;
    uint32_t indexBuffer = 0;
    uint32_t contextSerial = 0; // the raster's context the buffers were made in

    VZGLShapeListSet() = default;
    VZGLShapeListSet(const VZGLShapeListSet&) = delete;
    VZGLShapeListSet& operator=(const VZGLShapeListSet&) = delete;
    ~VZGLShapeListSet() { freeResources(); }

    // Every object organized (the empty ones unlinked and destroyed), then packed.
    void organize(HNRaster* raster);
    // Unlinks *cursor (after `predecessor`, null when first), destroys it, moves the cursor on.
    void deleteOrderedList(VZGLShape** cursor, VZGLShape* predecessor);
    void packVBO();
    void freeResources();
    void freeBuffers();
    // Made under an earlier context (the host's EGL ended and brought up again): the buffer
    // names are forgotten, not deleted, since the new context may have given the numbers to
    // others, and the set is analysed again on its next draw.
    void forgetStale(const HNRaster* raster);
};

// Solid and gradient fills of shape sets, collected in drawing order and drawn together when
// anything else is to be drawn or the state changes (the driver flushes the run first). With a
// stencil of 8 bits and opaque fills in the run, the pixels no fill would show are not shaded:
// the opaque fills are drawn first, last to first, each where no later one wrote, marking its
// pixels with its rank among the frame's opaque fills; the translucent fills follow in order,
// each only where the opaque fill showing lies below it. Every pixel then ends as the fills in
// order would leave it (an opaque fill replaces what lies below it whole). Ranks grow through
// the frame, so earlier marks never hide later fills; the stencil is cleared at their end.
class VZGLFillRun {
public:
    VZGLFillRun() = default;
    VZGLFillRun(const VZGLFillRun&) = delete;
    VZGLFillRun& operator=(const VZGLFillRun&) = delete;
    ~VZGLFillRun() { release(); }

    // Takes the style object's fill (a solid or gradient fill of indexed triangles in the
    // set's buffers); false when it does not (the caller flushes and draws it itself).
    bool add(
        VZGLShape* shape, VZGLShapeListSet* set, const VZGLRenderNode& node, const float* view);
    // Draws what was taken, leaving blending on, the stencil test off and no buffers bound.
    void flush();
    // Forgets what was taken (a frame given up, the context going).
    void discard() { count = opaqueCount = 0; }
    // The stencil is all zero (the frame's clear), or unknown (foreign GL work).
    void stencilCleared() { rank = 0, stencilKnown = true; }
    void stencilUnknown() { stencilKnown = false; }
    // The ranks wiped from the stencil before GL work of others that may read it.
    void clearMarks()
    {
        if (stencilKnown && rank != 0)
            clearStencil();
    }
    // Occlusion with a stencil of at least 8 bits (the context's stencil values).
    void setStencilLimit(int32_t limit) { stencilOK = limit >= 256; }
    // The frame's blending: a surface with alpha gathers coverage in its own (the alpha
    // factors are one and one less the source's alpha), else straight colours over it.
    void setSurfaceAlpha(bool alpha) { surfaceAlpha = alpha; }
    void release();

private:
    struct Entry {
        VZGLShape* shape;
        VZGLShapeListSet* set;
        HNRaster* raster;
        ShaderDispatch* shaders;
        YLCxform cxform;
        uint8_t hasCxform;
        uint8_t opaque;
        float view[16];
    };
    // Where an entry is drawn: the scissors of its draws (x, y, width, height; up to eight
    // pieces, apart round rectangles of the surface covered whole), or nowhere.
    static constexpr uint32_t kPieces = 8;
    struct Clip {
        int16_t rect[kPieces][4];
        uint8_t skip, trimmed, pieces;
    };
    // The last fills of a run that get clips, and the cells of the surface's grid (the
    // scratch lives on the stack: a run is drawn when the heap may be full).
    static constexpr uint32_t kClips = 256, kCells = 8192;
    // The pixels a piece's draw must spare to be worth its cost (the fill's triangles set up
    // once more).
    static constexpr int32_t kSpared = 3072;
    void draw(const Entry& e, bool blendSet, bool premultiplied);
    void clearStencil();
    // The clips of the run's last `n` fills (from `first`): their bounds, less the cells of
    // the surface that an opaque fill after them in the run covers whole. False when there
    // is nothing to trim by.
    bool hideCovered(const int32_t viewport[4], const int32_t base[4], uint32_t first, Clip* clips,
        uint8_t* cells);

    Entry* entries = nullptr;
    uint32_t count = 0, capacity = 0, opaqueCount = 0;
    uint32_t rank = 0; // the highest rank written since the stencil was cleared
    bool stencilKnown = false;
    bool stencilOK = false;
    bool surfaceAlpha = false;
};

// The records a shape element hands to the GL path.
struct VZGLShapeSource {
    const uint8_t* records;
    uint32_t length;
    uint8_t alphaColours; // RGBA colours (DefineShape3 and 4; morph shapes always)
    uint8_t lineStyle2;   // LINESTYLE2 and the extended gradient header
    uint16_t ratio;       // morph shapes: the node's ratio
    VZGLElementLookup lookup;
    void* lookupContext;
};

// The state of the record readers.
struct VZGLShapeParser {
    YLSWFParser reader;
    int32_t ratio; // 16.16; morph shapes only
    HNRaster* raster;
    VZGLElementLookup lookup;
    void* lookupContext;
    YLCxform cxform;
    int32_t fillCount, lineCount;
    int32_t fill0Index, fill1Index, lineIndex;
    uint8_t fillBits, lineBits;
    uint8_t colorsHaveAlpha;
    uint8_t styles2;
    HNPoint pen, last; // twips
    // A record ran past the end of the data (its missing bits read as zeros); no more
    // records are read.
    uint8_t overrun;
};

void VZGLShapeParser_initialize(VZGLShapeParser* parser, const uint8_t* data, uint32_t length,
    HNRaster* raster, VZGLElementLookup lookup, void* lookupContext);
int32_t VZGLShapeParser_getStyles(VZGLShapeParser* parser, VZGLShapeListSet* set, bool morph);
int32_t VZGLShapeParser_getFillStyle(
    VZGLShapeParser* parser, VZGLShapeList* order, VZGLShapeList* styles, bool morph);
int32_t VZGLShapeParser_getLineStyle(
    VZGLShapeParser* parser, VZGLShapeList* order, VZGLShapeList* styles, bool morph);
// 0 for an edge (in `curve`), -1 at the end record, a failed style block or a record that runs
// past the data (`overrun` set), else the five flags of a style change.
int32_t VZGLShapeParser_getShapeRecord(VZGLShapeParser* parser, VZGLShapeListSet* set,
    VZGLCurve* curve, uint32_t* fillBase, uint32_t* lineBase);

// The analysis: 1 when the records were read to their end record.
int32_t VZGLShape_analyze(
    const VZGLShapeSource* source, VZGLShapeListSet* set, HNRaster* raster, bool parseStyles);
int32_t VZGLMorphShape_analyze(
    const VZGLShapeSource* source, VZGLShapeListSet* set, HNRaster* raster);
// Draws a shape (analysed on first use) or a morph shape (analysed anew) under the 4x4
// column-major view matrix (shape pixels to device pixels). Return 1 when the set was
// analysed in this call (its caller then takes a render-data reference).
int32_t VZGLShape_renderShape(const VZGLShapeSource* source, VZGLShapeListSet* set,
    const VZGLRenderNode& node, const float* view, bool parseStyles);
int32_t VZGLShape_morphShape(const VZGLShapeSource* source, VZGLShapeListSet* set,
    const VZGLRenderNode& node, const float* view);
// Draws a shape node under its parent clip's scale-9 grid from a set of its own, made for
// this draw: its points placed by the clip's cells, gradient and bitmap fills by the cell
// holding their outline (else the node's render matrix), lines at their width at 1:1.
// `drawn` tells whether the grid applied (the clip's render matrix has no rotation or skew);
// when it did not, nothing is drawn. 1 when drawn.
int32_t VZGLShape_renderScale9(const VZGLShapeSource* source, struct YLDisplayNode* shape,
    const VZGLRenderNode& node, bool* drawn);

// Bitmap texture coordinates of vertices (x, y at the start of each `stride`-float vertex),
// written into the third and fourth float of each vertex, or into a new array.
void hngles_set_coordinate_interleaved(float* vertices, uint32_t count, const YLMatrix* texture,
    int32_t width, int32_t height, uint8_t* repeat);
float* hngles_set_coordinate(const float* vertices, uint32_t count, const YLMatrix* texture,
    int32_t width, int32_t height, uint8_t* repeat, YLMemoryManager* heap);
void VZGLTriStripSet_Render(VZGLShape* shape, ShaderDispatch* shaders);
// The same with `setup` run before each strip's draw (a draw takes, and then forgets, the
// group and values sent before it).
void VZGLTriStripSet_Render(
    VZGLShape* shape, ShaderDispatch* shaders, const std::function<void()>& setup);
// What the packing uploads for one object of the drawing order.
void VZGLShape_getToData(
    VZGLShape* shape, VZGLIdxTriangleList** triangles, VZGLTriStripSet** strips, uint8_t* inter);
