// The display list as the content parser and the loader use it today: a display with its root
// node, nodes placed at depths under a parent from place records, and removal. Drawing, dirty
// tracking and hit testing belong to the renderer and fill these records later.
#pragma once

#include <cstdint>

#include "YLGeometry.h"
#include "YLMemoryManager.h"
#include "YLString.h"

struct HNCore;
struct HNPlayer;
class YLElement;
struct YLDisplay;

enum : uint32_t {
    kHNPlaceMove = 0x01,
    kHNPlaceCharacter = 0x02,
    kHNPlaceMatrix = 0x04,
    kHNPlaceCxform = 0x08,
    kHNPlaceRatio = 0x10,
    kHNPlaceName = 0x20,
    kHNPlaceClipDepth = 0x40,
    kHNPlaceClipActions = 0x80,
    kHNPlaceNoInit = 0x10000,
};

struct HNControlPlaceObject {
    uint32_t flags;
    YLElement* character;
    uint16_t depth;
    YLMatrix matrix;
    YLCxform cxform;
    uint16_t ratio;
    uint16_t clipDepth;
    const char* name;
};

// Script object of a display node (its timeline's variables live in the pool).
struct HNProgram {
    struct YLDisplayNode* node;
    struct HNVariablePool* pool;
};

struct YLDisplayNode {
    YLDisplay* display;
    YLElement* element;
    YLDisplayNode* parent;
    YLDisplayNode* nextSibling;
    YLDisplayNode* firstChild;
    uint16_t depth;
    uint16_t frameIndex;
    YLString* name;
    YLMatrix matrix;
    YLCxform cxform;
    HNProgram* program;
};

struct YLDisplay {
    HNCore* core;
    YLMemoryManager* heap;
    YLDisplayNode* root; // the stage container
    uint8_t backgroundRed, backgroundGreen, backgroundBlue;
    YLRect frameRect;
    uint8_t modified;
    uint8_t redrawAll;

    [[nodiscard]] bool _init(HNCore* owner);
    void finalize();
    // Places a new node for the record's character at its depth under the parent (replacing the
    // node found there); null when it cannot be made.
    static YLDisplayNode* placeObject(YLDisplay* display, YLDisplayNode* parent,
        uint16_t frameIndex, const HNControlPlaceObject* place, bool initialise, void* initObject,
        HNPlayer* player);
    // Removes the child at the depth (or the given node); 1 when removed.
    static int removeObject(YLDisplay* display, YLDisplayNode* parent, uint16_t frameIndex,
        uint16_t depth, YLDisplayNode* node);
    void updateDisplayMatrix() { modified = 1; }
};

YLDisplayNode* YLDisplayNode_new(YLDisplay* display, YLElement* element);
void YLDisplayNode_delete(YLDisplayNode* node);
