// The display list: a display with its root node, display nodes placed, moved and removed at
// depths under a parent from place records, the node class family (plain, interactive,
// container) with the pointer state every interactive node keeps, hit testing of buttons and
// fields, the display matrix the view turns into device pixels, and what a frame would draw.
// Rasterising the draw list belongs to the renderers, which fill these records later.
#pragma once

#include <cstdint>

#include "YLGeometry.h"
#include "YLMemoryManager.h"
#include "YLString.h"
#include "vzHAL.h"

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

#include "YLVirtualMachine2.h"

// `_SwfButtonState`: the combined pointer state of an interactive node.
enum : uint8_t {
    kHNStateNone = 0,
    kHNStateUp = 1,
    kHNStateOver = 2,
    kHNStateDown = 4,
    kHNStateOutDown = 64,
};
constexpr int kHNPointerCount = 5;

// Second flag byte of a node.
enum : uint8_t { kHNNodeScale9 = 0x04, kHNNodeButton = 0x10, kHNNodeContainer = 0x20 };

struct YLDisplayNode {
    YLDisplayNode(YLDisplay* display, YLElement* element);
    virtual ~YLDisplayNode();
    YLDisplayNode(const YLDisplayNode&) = delete;
    YLDisplayNode& operator=(const YLDisplayNode&) = delete;

    virtual int isInteractive() const { return 0; }
    // The translation of the node's matrix (twips); text fields answer their text corner.
    virtual int32_t getX() { return matrix.tx; }
    virtual int32_t getY() { return matrix.ty; }
    virtual void setX(int32_t x);
    virtual void setY(int32_t y);
    // The node's bounds in its parent's twips, empty when it shows nothing.
    virtual void getBounds(YLRect* rect);
    // The area that takes the pointer, in the node's own twips (a button's hit records).
    virtual void getHitBounds(YLRect* rect);
    // Text fields: their text length (after settling their changes), -1 for other nodes; and
    // scrolling so that a caret index shows.
    virtual int32_t textLength() { return -1; }
    virtual void scrollToCaret(int32_t) { }
    // Drag-selection scrolling toward the pointer (pixels) while pressed outside.
    virtual void autoScrollToward(int32_t, int32_t) { }
    // Called once the node is linked under its parent (a button shows its up state).
    virtual void onPlaced() { }
    // Asked when the timeline removes the node: 1 when an unload event was queued for it, so
    // that it stays until the queues have run.
    virtual int unloadBeforeRemoval() { return 0; }
    // An input text field (one that takes keyboard focus and host text input).
    virtual bool takesInput() const { return false; }
    // Queues the node's actions for a key press (button key conditions); true when it had one.
    virtual bool queueKeyAction(uint8_t) { return false; }
    // A button whose own over or down look shows the focus draws no focus rectangle.
    virtual bool marksFocusItself() const { return false; }
    // What a node adds to the draw list of a frame beyond its element (text fields).
    virtual void describe(char* out, uint32_t size) const;
    // Draws what the node draws itself (text fields) with its node-to-device matrix.
    virtual void drawOwn(const YLMatrix&, const YLCxform&) { }

    // The node's matrix times every ancestor's: from the node's twips to the stage's.
    void getStageMatrix(YLMatrix* out) const;
    void markModified();
    bool isVisibleInTree() const;

    YLDisplay* display;
    YLElement* element;
    YLDisplayNode* parent = nullptr;
    YLDisplayNode* nextSibling = nullptr;
    YLDisplayNode* firstChild = nullptr;
    uint16_t depth = 0;
    uint16_t frameIndex = 0xFFFF; // the frame of the parent's timeline that placed it
    YLString* name = nullptr;
    YLMatrix matrix{};
    YLCxform cxform{};
    uint16_t ratio = 0;
    uint16_t clipDepth = 0;
    HNProgram* program = nullptr;
    uint8_t flags0 = 0; // 0x08 cache as bitmap, 0x40 smoothing, 0x80 forced smoothing
    uint8_t flags1 = 0; // kHNNode*
    uint8_t flags2 = 0; // 0x01 track as menu, 0x02 hand cursor
    uint8_t visible = 1;
    uint8_t enabled = 1;
    uint8_t focusRect = 0; // 0 inherit, 1 off, 2 on
    uint8_t state = kHNStateNone;
    uint8_t pointerStates[kHNPointerCount] = {};
    // Masks set by script: the node masking this one and the node this one masks (each link
    // has its partner pointing back; a node going away clears both).
    YLDisplayNode* maskNode = nullptr;
    YLDisplayNode* maskedNode = nullptr;
    // Called by changeState with the new combined state (the node's class decides).
    void (*stateChange)(YLDisplayNode* node, uint8_t newState) = nullptr;
};

struct YLDisplayNodeInteractive : YLDisplayNode {
    using YLDisplayNode::YLDisplayNode;
    int isInteractive() const override { return 1; }
    // Records the pointer's state (pointer -1: every pointer) and hands a changed combined
    // state to the node's state-change function.
    void changeState(uint8_t newState, int pointer);
    // The interactive node under the stage point (twips) in this subtree, topmost first.
    YLDisplayNode* hitButton(int32_t x, int32_t y);
};

// The clip flag of a clip whose unload has been handled; such a clip still on the display
// leaves it when the queues have run (the other clip flags belong to the movie clips).
enum : uint8_t { kHNClipUnloadHandled = 0x04 };

// Containers carry the timeline operations the core asks of the clips it plays; movie clips
// answer them.
struct YLDisplayNodeContainer : YLDisplayNodeInteractive {
    YLDisplayNodeContainer(YLDisplay* display, YLElement* element);
    ~YLDisplayNodeContainer() override;
    virtual void process() { }
    virtual bool isTimelineRunning() const { return false; }
    virtual int32_t currentFrameIndex() const { return -1; }
    virtual int32_t timelineFrameCount() const { return 0; }
    // Frames of the timeline that have arrived (fewer than declared for a cut-off movie).
    virtual int32_t loadedFrameCount() const { return timelineFrameCount(); }
    virtual int gotoByLabel(const char*, bool, HNPlayer*) { return 0; }
    // Runs the actions of the labelled frame at once without jumping; 1 when it exists.
    virtual int runLabelActions(const char*) { return 0; }
    // Runs the actions of a frame given as a 1-based number or a label (labels only when
    // asked) at once without jumping; 1 when the frame exists.
    virtual int runFrameActions(const char*, bool) { return 0; }
    virtual void stop() { }
    virtual void play() { }
    virtual void gotoByFrame(uint32_t, HNPlayer*) { }
    virtual bool hasButtonEvents() const { return false; }

    YLDisplayNodeContainer* nextClip = nullptr; // the core's list of playing clips
    uint8_t clipFlags = 0;
};

// One entry of what a frame would draw: a leaf node with its element and where it lands.
struct HNDrawItem {
    uint16_t characterId;
    uint16_t kind;
    uint16_t depthPath[4]; // depths from the stage down (0 past the fourth level)
    YLMatrix matrix;       // node to device, device units of the display matrix
    YLCxform cxform;
    YLRect deviceBounds; // pixels, empty when the element has no bounds
    uint8_t state;       // the interactive state of the nearest button ancestor
    char text[48];       // text fields: their text (UTF-8, cut)
};

// One piece of text drawing: a glyph at its pen (baseline) point, a filled rectangle (selection
// or a field's background), a line (underline, border) or the caret, in device pixels.
enum : uint8_t { kHNTextGlyph = 0, kHNTextRect = 1, kHNTextLine = 2, kHNTextCaret = 3 };
struct HNTextItem {
    uint8_t kind;
    uint16_t code; // glyphs: the character drawn
    int32_t x, y;  // glyph pen point, or the rectangle's first corner
    int32_t x2, y2;
    uint8_t red, green, blue, alpha;
    uint16_t depth; // of the text field node
};

struct YLDisplay {
    HNCore* core;
    YLMemoryManager* heap;
    YLDisplayNode* root; // the stage container
    uint8_t backgroundRed, backgroundGreen, backgroundBlue;
    YLRect frameRect;
    uint8_t modified;
    uint8_t redrawAll;
    uint8_t quality;
    // Stage twips to device units (pixels << subPixelShift): the view's computed matrix.
    YLMatrix displayMatrix;
    uint8_t subPixelShift;
    HNCanvas canvas;
    YLRect dirty[4];
    uint8_t dirtyCount;
    // The renderer's clip rectangle in stage twips that the extension object sets; empty
    // (all four INT32_MIN) clips nothing.
    YLRect extClipRect;
    HNDrawItem* drawList;
    uint32_t drawCount, drawCapacity;
    HNTextItem* textList;
    uint32_t textCount, textCapacity;

    void addTextItem(const HNTextItem& item);

    [[nodiscard]] bool _init(HNCore* owner);
    void finalize();
    // Places a node for the record at its depth under the parent: a new character replaces
    // the node found there (unless that node was placed by the same frame for the same
    // character, which is only moved), a move record changes the node found there; null when
    // nothing was placed or moved.
    static YLDisplayNode* placeObject(YLDisplay* display, YLDisplayNode* parent,
        uint16_t frameIndex, const HNControlPlaceObject* place, bool initialise, void* initObject,
        HNPlayer* player);
    // Removes the child at the depth (or the given node); 1 when removed. A child placed by
    // the same or a later frame than the one running is kept.
    static int removeObject(YLDisplay* display, YLDisplayNode* parent, uint16_t frameIndex,
        uint16_t depth, YLDisplayNode* node);
    // Removes every child the parent's timeline placed after the frame.
    static void removeObjectsAfterFrame(YLDisplay* display, YLDisplayNode* parent, uint16_t frame);
    // Unlinks and destroys the node whatever placed it.
    static void removeObjectForce(YLDisplay* display, YLDisplayNode* node);
    void updateDisplayMatrix();
    void invalidateAll();
    void invalidateRect(const YLRect* deviceRect);
    // Fills the draw list with every visible leaf node in drawing order.
    void buildDrawList();
    // Device pixels to stage twips through the inverse display matrix.
    void deviceToStage(int32_t x, int32_t y, int32_t* sx, int32_t* sy) const;
};

YLDisplayNode* YLDisplayNode_new(YLDisplay* display, YLElement* element);
void YLDisplayNode_delete(YLDisplayNode* node);
