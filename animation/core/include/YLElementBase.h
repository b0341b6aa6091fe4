// The dictionary element ("character") as the display list and the loader see it: its kind,
// character id and defining content, and the virtual operations every kind answers. The
// element kinds themselves live with the content model.
#pragma once

#include <cstdint>

#include "YLGeometry.h"

class YLContent;
struct YLDisplay;
struct YLDisplayNode;

enum : uint16_t {
    kYLElementBitmap = 0,
    kYLElementButton = 1,
    kYLElementDynamicText = 2,
    kYLElementMorphShape = 3,
    kYLElementShape = 4,
    kYLElementSound = 5,
    kYLElementSprite = 7,
    kYLElementFont = 8,
    kYLElementStaticText = 9,
    kYLElementImported = 10,
    kYLElementStage = 13,
};

struct HNObject;
struct VZGLShapeListSet;
struct VZGLShapeSource;

struct HNBitmapPixels;
struct YLString;

// One glyph of a static text as its text records give it. A record without a font, colour,
// height or offset keeps those of the record before it; fonts are looked up in the defining
// content's dictionary on first use.
struct YLStaticGlyph {
    uint16_t code;         // the font's character code of the glyph; 0 without a font
    uint8_t indexInRecord; // the glyph's place in its record
    uint8_t hasFont;
    int32_t x, y;    // where the glyph starts (twips): record offsets plus the advances before it
    int32_t advance; // twips
    uint32_t colour; // alpha << 24 | red << 16 | green << 8 | blue; 0 before any colour
    uint16_t height; // twips; 0 before any
    uint16_t fontFlags;
    const YLString* fontName; // the font's, valid while the element lives; null without one
    int16_t ascent, descent;  // font units
    // Fonts with layout: the advance (font units) of the glyph the font's code table gives for
    // the character; 0 otherwise.
    int32_t layoutAdvance;
};

class YLElement {
public:
    YLElement(uint16_t kind, uint16_t id, YLContent* content)
        : kind(kind), characterId(id), content(content)
    { }
    virtual ~YLElement() = default;
    virtual YLDisplayNode* createDisplayNode(YLDisplay* display);
    virtual void freeRenderResources() { }
    virtual void getBoundary(YLRect* rect, YLDisplayNode* node);
    virtual void getRect(YLRect* rect, YLDisplayNode* node) { getBoundary(rect, node); }
    // Bytes of the definition in its content (what scripts see as a clip's loaded size).
    virtual uint32_t definitionSize() const { return 0; }
    // Builds the node's edges and fill styles (raster units) under the matrix and colour
    // transform; as a mask every area is coverage only; `grid` is a scale-9 grid of the
    // node's parent or null. Non-zero when edges were made; kinds that draw nothing answer 0.
    virtual uint8_t makeEdges(
        const YLMatrix*, const YLCxform*, YLDisplayNode*, uint8_t /*mask*/, const YLRect* /*grid*/)
    {
        return 0;
    }

    // The pixels a subtree can be drawn into (bitmap elements); null for other kinds.
    virtual HNBitmapPixels* drawTarget() { return nullptr; }
    // Static texts: their glyphs in record order into `out` (at most `max`); the number the
    // text holds, which may be more than `max`. Other kinds hold none.
    virtual int32_t readGlyphs(YLStaticGlyph* /*out*/, int32_t /*max*/) { return 0; }

    // Shapes and morph shapes on GL: their records for the node into `source` and the
    // element's GL geometry; null for kinds without shape records.
    virtual VZGLShapeListSet* glShapeSet(VZGLShapeSource* /*source*/, YLDisplayNode*)
    {
        return nullptr;
    }

    // Kinds that draw themselves on GL (static text): the element drawn for the display node
    // under its render matrix; 1 when drawn.
    virtual int32_t renderGL(const struct VZGLRenderNode&, YLDisplayNode*) { return 0; }

    int32_t refGLVGRenderData();
    int32_t unrefGLVGRenderData();
    void copyFrom(const YLElement* other);

    uint16_t kind;
    uint16_t characterId;
    int32_t renderReferences = 0;
    YLElement* next = nullptr;
    YLContent* content; // the content that defined it
    // Sprites: the script class registered for the symbol (one reference), whose prototype
    // the clips of this definition get and whose constructor runs on them; null: MovieClip.
    HNObject* linkedClass = nullptr;
};
// Destroys an element made on the runtime heap.
void YLElement_delete(YLElement* element);
