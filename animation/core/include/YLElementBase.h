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

struct HNBitmapPixels;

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

    int32_t refGLVGRenderData();
    int32_t unrefGLVGRenderData();
    void copyFrom(const YLElement* other);

    uint16_t kind;
    uint16_t characterId;
    YLElement* next = nullptr;
    YLContent* content; // the content that defined it
    int32_t renderReferences = 0;
    // Sprites: the script class registered for the symbol (one reference), whose prototype
    // the clips of this definition get and whose constructor runs on them; null: MovieClip.
    HNObject* linkedClass = nullptr;
};
// Destroys an element made on the runtime heap.
void YLElement_delete(YLElement* element);
