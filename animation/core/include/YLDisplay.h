// The display list: a display with its root node, display nodes placed, moved and removed at
// depths under a parent from place records, the node class family (plain, interactive,
// container) with the pointer state every interactive node keeps, change tracking into at most
// three dirty rectangles, the frames handed to the display's render driver, hit testing through
// the nodes' edges, bitmap caches, the display matrix, and the draw list of a frame.
#pragma once

#include <cstdint>

#include "HNBitmapPixels.h"
#include "YLGeometry.h"
#include "YLMemoryManager.h"
#include "YLRenderDriver.h"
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
    // 32-bit depths: the timeline's come from 16-bit file fields, scripts' reach above them.
    uint32_t depth;
    YLMatrix matrix;
    YLCxform cxform;
    uint16_t ratio;
    uint32_t clipDepth;
    const char* name;
};

#include "YLVirtualMachine2.h"

struct YLSWFParser;

// The filter list of a PlaceObject or button record is read past, not applied: each filter's
// length follows from its id; an unknown id is passed over alone.
struct YLFilterList {
    static YLSWFParser* getFromParserSkip(YLSWFParser* parser, uint8_t count, HNPlayer* player);
};

// `_SwfButtonState`: the combined pointer state of an interactive node.
enum : uint8_t {
    kHNStateNone = 0,
    kHNStateUp = 1,
    kHNStateOver = 2,
    kHNStateDown = 4,
    kHNStateOutDown = 64,
};
constexpr int kHNPointerCount = 5;

// A node's `stateFlags`: its drawing state.
enum : uint8_t {
    kHNStateModified = 0x01,      // changed since the last change walk
    kHNStateMaskPass = 0x02,      // last drawn as a mask
    kHNStateOnPassMasks = 0x04,   // its edges point at a mask style of the current pass
    kHNStateCacheAsBitmap = 0x08, // drawn through a bitmap cache
    kHNStateOnCachedChain = 0x10,
    kHNStateCacheBuilding = 0x20,
    kHNStateSmoothing = 0x40,      // a bitmap it shows is drawn smoothed
    kHNStateForceSmoothing = 0x80, // script's `forceSmoothing`
};
// A node's `transformFlags`: its transform.
enum : uint8_t {
    kHNNodeOpaqueBackground = 0x01,
    kHNNodeScrollRect = 0x02,
    kHNNodeScale9 = 0x04,
    kHNNodeScriptMoved = 0x08, // the timeline no longer moves it
    kHNNodeButton = 0x10,
    kHNNodeContainer = 0x20,
    kHNNodeMouseChildren = 0x40,
};
// A node's `treeFlags`: its place in the tree.
enum : uint8_t {
    kHNTreeTrackAsMenu = 0x01,
    kHNTreeHandCursor = 0x02,
    kHNTreeNewContent = 0x04,          // its element's content has a file version above 8
    kHNTreeChildModified = 0x08,       // a descendant changed since the last change walk
    kHNTreeDrawn = 0x10,               // its bounds are on screen
    kHNTreeNamed = 0x20,               // it has an instance name (not empty) that paths find
    kHNTreeLosingFocusDisabled = 0x40, // script's `losingFocusDisabled`
};

// Render flags of a subtree pass.
enum : uint32_t { kHNRenderBitmap = 0x1, kHNRenderMask = 0x2, kHNRenderMasked = 0x4 };

struct HNEdge;
struct HNFillStyle;
struct HNRaster;
class YLElementBitmap;

// A 3D scene a node shows (the stereo display of the 3D extension): on a GL surface its
// render draws the scene with OpenGL ES 2 through the shader dispatcher before the node's own
// content and may leave any GL state behind, which the GL driver sets again for 2D.
class YLDisplayObject3D {
public:
    YLDisplayObject3D() = default;
    YLDisplayObject3D(const YLDisplayObject3D&) = delete;
    YLDisplayObject3D& operator=(const YLDisplayObject3D&) = delete;
    virtual ~YLDisplayObject3D() = default;
    virtual void render(YLDisplayNode* node) = 0;
    // The node's supplement goes with the node: the drawn object (drawn) lets its hold on the
    // node go; an object listed as naming the node its container forgets the node.
    virtual void supplementGone(YLDisplayNode*, bool /*drawn*/) { }
    // The next object of the supplement's list of those naming the node their container.
    YLDisplayObject3D* nextOfContainer = nullptr;
};

// What a node keeps beyond the common record, made on demand: its scroll rectangle with the
// mask built for it, its opaque background with the rectangle built for it, its scale-9 grid.
struct YLDisplayNodeSupplement {
    YLRect scrollRect; // local twips, valid with kHNNodeScrollRect
    HNEdge* scrollEdges;
    HNFillStyle* scrollStyles;
    // The scroll rectangle's mask of the last bitmap-target pass, under the bitmap matrix.
    HNEdge* bdScrollEdges;
    HNFillStyle* bdScrollStyles;
    uint32_t backgroundColour; // 0xRRGGBB, valid with kHNNodeOpaqueBackground
    HNEdge* backgroundEdges;
    HNFillStyle* backgroundStyles;
    YLRect scale9Grid; // local twips, valid with kHNNodeScale9
    // What scripts drew into the node, made on the first drawing call.
    struct HNDrawCmdSet* drawCmds;
    // Drawings in minimal-refresh mode: the screen area of the whole drawing (raster units),
    // and whether it waits to be redrawn (after a clear, a move or a change of mode).
    YLRect minimalRefreshRect;
    uint8_t drawCommandsChanged;
    uint8_t minimalRefreshPending;
    // The 3D scene shown with the node on a GL surface (the 3D extension's scene holds a
    // reference on itself for it), and the scenes naming the node their container (no hold).
    YLDisplayObject3D* display3D;
    YLDisplayObject3D* scenes3D;
    // The scene of the script 3D library drawn in place of the node on a GL surface, from its
    // first scene update until the scene stops rendering (PV3DRenderData.h).
    struct PV3DRenderData* renderData3D;
};

// A node's bitmap cache: its pixels as the node last drew, in one of three formats; a type of
// kHNNodeCacheRedraw asks for them to be drawn again.
constexpr uint8_t kHNNodeCacheRedraw = 255;
enum : uint8_t { kHNNodeCache565 = 18, kHNNodeCacheOpaque = 100, kHNNodeCacheAlpha = 101 };
struct HNNodeCache {
    uint8_t bitmapType;
    // The pixels as the node drew them (straight alpha), of byteLength bytes; `bitmap` holds
    // them as its encoded data and its decoded pixels are what the bitmap fills read (the same
    // buffer, or a premultiplied copy for caches with alpha).
    uint8_t* pixels;
    HNBitmapPixels bitmap;
    uint32_t byteLength;
    HNEdge* edges; // the rectangle that shows the cache on screen, with its fill style
    HNFillStyle* styles;
    // The cache masked by the cache of the node's script mask, made when drawn, with the
    // rectangle that shows it.
    HNBitmapPixels masked;
    HNEdge* maskedEdges;
    HNFillStyle* maskedStyles;
};

// The per-render record of a scale-9 grid: the scale and offset of each column and row (raster
// units), the origin offsets, and the cell of the last point.
struct HNScale9Grid {
    const YLRect* grid;
    int32_t xScale[3], yScale[3];
    int32_t xOffset[3], xOrigin;
    int32_t yOffset[3], yOrigin;
    uint32_t cellFlags;
    YLRect transformedGrid;
};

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
    // Moves the node's translation to (x, y) twips; nothing when it is already there.
    void setXY(int32_t x, int32_t y);
    // Takes the six words of `m`; with `derive` the kept scales and rotations are taken from it
    // too. Callers mark the node.
    void setMatrix(const YLMatrix* m, uint8_t derive);
    // Rebuilds the matrix's scale and skew words from the kept scales and rotations (the
    // translation stays), marks the node and stops timeline moves of it.
    void _updateMatrix();
    // The node's bounds in its parent's twips, empty when it shows nothing.
    virtual void getBounds(YLRect* rect);
    // The area that takes the pointer, in the node's own twips (a button's hit records).
    virtual void getHitBounds(YLRect* rect);
    // Text fields: their text bounds in own twips once the text is laid out again; false for
    // other nodes.
    virtual bool getTextBounds(YLRect*) { return false; }
    // Buttons: whether the filled area of their hit records covers the point (raster units);
    // other nodes answer by their hit bounds.
    virtual bool hitOwnArea(const HNPoint* p);
    // Text fields: their text length (after settling their changes), -1 for other nodes; and
    // scrolling so that a caret index shows.
    virtual int32_t textLength() { return -1; }
    virtual void scrollToCaret(int32_t) { }
    // Drag-selection scrolling toward the pointer (pixels) while pressed outside.
    virtual void autoScrollToward(int32_t, int32_t) { }
    // Called once the node is linked under its parent (a button shows its up state).
    virtual void onPlaced() { }
    // Called by the display walk after it recomputed the node's matrices (a text field
    // notices there that its scroll positions changed).
    virtual void transformRecomputed() { }
    // Asked when the timeline removes the node: 1 when an unload event was queued for it, so
    // that it stays until the queues have run.
    virtual int unloadBeforeRemoval() { return 0; }
    // An input text field (one that takes keyboard focus and host text input).
    virtual bool takesInput() const { return false; }
    // Text fields: host text input begins (nothing for a read-only field or another node).
    virtual void beginInput() { }
    // Text fields: the content version of the field's definition, which decides the encoding
    // of the text it exchanges with the host (UTF-8 from 6, else the host code page).
    virtual uint8_t textVersion() const { return 0; }
    // Text fields under host input: the whole text becomes the given one (in the field's
    // encoding, above; null: a text that could not be converted, the field keeps its own), or
    // characters start to end are replaced with UTF-16 units (none: the range goes). Either
    // way the field's change handlers run.
    virtual void hostSetText(const char*) { }
    virtual void hostReplaceText(int32_t, int32_t, const char16_t*, uint32_t) { }
    // A key pressed while the host edits this field's text (caret keys move the caret).
    virtual void hostPressKey(uint8_t) { }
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
    // Marks the node changed (and its ancestors as holding a change) for the next change walk.
    void markModified() { setModified(); }
    void setModified();
    // The change walk from the highest changed ancestor: world and render matrices, colour
    // transforms and bounds of what changed, old and new areas into the dirty list.
    void checkModified();
    // Run before a node is unlinked: its drawn area is redrawn and its render data freed.
    void readyToDelete();
    // Deletes every child; the area the node showed is redrawn and its render data freed.
    void removeAllObjects();
    // The sibling just before the node; null for a first child or a node without parent.
    YLDisplayNode* getRealPrevSibling() const;
    // Sets kHNTreeNamed from the instance name, after every change of the name.
    void updateNameFlag();
    // Moves the node to an internal depth (script depth + 16384) or swaps it with a sibling.
    void swapDepths(YLDisplayNode* other, int32_t depth);
    // The subtree's bounds (twips) in the node's own coordinates (parentCoords 0) or its
    // parent's, through an explicit stack of 32 levels (deeper trees stop the player with -1
    // and answer what was gathered): getBbox with strokes, getRect without.
    void getBbox(YLRect* out, uint8_t parentCoords);
    void getRect(YLRect* out, uint8_t parentCoords);
    // Scales the node so that it shows `pixels` wide (high) in its parent, keeping the shown
    // height (width) and its rotation; 0 when its bounds are empty.
    [[nodiscard]] int setWidth(YLFixed2 pixels);
    [[nodiscard]] int setHeight(YLFixed2 pixels);
    // `cacheAsBitmap`: the node is drawn through a bitmap cache.
    bool cacheAsBitmap() const { return (stateFlags & kHNStateCacheAsBitmap) != 0; }
    // `mouseChildren`: a clip that takes the pointer lets its children take it first.
    bool mouseChildren() const { return (transformFlags & kHNNodeMouseChildren) != 0; }
    YLDisplayNodeSupplement* getSupplement();
    // The node's drawing commands, made with the supplement on first use; null when memory
    // runs out.
    struct HNDrawCmdSet* getDrawCmdSet();
    // The area of the node's drawing commands in its own twips, with half the line widths
    // (`strokes`) or without; empty without commands.
    void getDrawingBounds(YLRect* out, bool strokes) const;
    // The node's drawing is in minimal-refresh mode: each frame builds only the segments added
    // since the last build onto the edges kept from before, and only their area is redrawn.
    bool drawsMinimally() const;
    // What the node shows on screen (raster units): the whole drawing of a minimal-refresh
    // drawing, whose `bounds` cover only its newest segments; else `bounds`.
    const YLRect& drawnArea() const;

    // The paint-order walk of a frame (YLDisplayRender.cpp): the subtree handed to the
    // display's render driver within the clip (raster units, null for none) under the mask.
    // In a mask pass (kHNRenderMask) the nodes are drawn as the coverage of `mask`.
    void render(const YLRect* clip, uint32_t renderFlags, YLRenderMask* mask);
    // Draws the masked siblings from `first` up to the clip depth under the mask; answers the
    // first sibling beyond it.
    YLDisplayNode* processClipDepth(YLDisplayNode* first, uint32_t clipDepth, const YLRect* clip,
        uint32_t renderFlags, YLRenderMask* mask);
    // The node's edges and fill styles under `m`; text fields draw their own (the rich text
    // renderer).
    virtual uint8_t makeEdges(
        const YLMatrix* m, const YLCxform* cx, uint8_t maskFlag, uint8_t bitmapTarget);
    // Text fields whose characters the host draws (device fonts) rather than outlines.
    virtual bool drawsHostText() const { return false; }
    // Has the host draw that text where it meets `clip` (raster units): onto the canvas, or
    // for a bitmap target into the raster's target pixels under the bitmap matrix.
    virtual void drawHostText(const YLRect*, uint8_t) { }
    virtual void resetRenderData(uint8_t descendants);
    // Software drawing: the mask style the node's own edges are drawn under, `outer` or a clip
    // of the node's own handed to the raster under `outer` (text fields clip their glyphs to
    // their bounds).
    virtual HNFillStyle* clipOwnEdges(HNFillStyle* outer) { return outer; }
    // GL drawing of what the node draws itself beyond its element's shapes and bitmaps (text
    // fields): 1 when it drew.
    virtual int32_t renderGL(const struct VZGLRenderNode&) { return 0; }
    // Draws the subtree into the pixels of a bitmap element (a script's bitmap: the rows of
    // the raw types, else the decoded pixels): 16-bit elements (type 18) as R5G6B5, any other
    // as R8G8B8A8BE; nothing without pixels.
    void draw(YLElement* target, const YLMatrix* m, const YLCxform* cx);
    // Draws the subtree into a canvas through `m` (the node's twips to the canvas's
    // sub-pixels) and the colour transform; the node's screen edges stay as they are.
    void drawInto(HNCanvas* target, const YLMatrix* m, const YLCxform* cx);
    void calcBDRenderMatrix(const YLMatrix* m, const YLCxform* cx);

    // Hit testing (YLDisplayHitTest.cpp), points in raster units.
    YLDisplayNode* hitTest(const HNPoint* p, uint8_t ignoreVisibility, uint8_t asMask);
    void hitTestMasker(const HNPoint* p, int32_t* winding);
    YLDisplayNode* buildReverseLink();

    // Bitmap caches and scale-9 grids (YLDisplayCache.cpp).
    void makeCache();
    void uncache();
    void invalidateBitmapCacheRecurse();
    // Every text of the subtree drawn from outlines (static text, text fields with embedded
    // fonts) is drawn through a bitmap cache from now on.
    void setCacheOfShapeText();
    int makeScale9Grid(const YLRect* grid, HNScale9Grid* out);
    void getScale9GridMatrix(const HNPoint* p, HNScale9Grid* grid, YLMatrix* m);

    YLDisplay* display;
    YLElement* element;
    YLDisplayNode* parent = nullptr;
    YLDisplayNode* nextSibling = nullptr;
    YLDisplayNode* firstChild = nullptr;
    // The stacking position under the parent: the timeline's depths, or script depths + 16384
    // (ordered as unsigned 32-bit numbers).
    uint32_t depth = 0;
    // The frame of the parent's timeline that placed it; 0xFFFF for nodes placed by script.
    uint16_t placedFrame = 0xFFFF;
    YLString* name = nullptr;
    YLMatrix matrix{};
    // The matrix decomposed as scripts change it: scales (16.16) and the rotation of each axis
    // (16.16 degrees); yRotation - xRotation is the skew.
    int32_t xScale = 0x10000, yScale = 0x10000;
    int32_t xRotation = 0, yRotation = 0;
    YLCxform cxform{};
    // The clip's sound transform in percent: volume, left to left, right to left, left to
    // right, right to right (what a script's Sound object for the clip sets).
    int32_t soundTransform[5] = {100, 100, 0, 0, 100};
    uint16_t ratio = 0;
    uint32_t clipDepth = 0;
    HNProgram* program = nullptr;
    uint8_t stateFlags = 0;     // kHNState*, 0x40 smoothing, 0x80 forced smoothing
    uint8_t transformFlags = 0; // kHNNode*
    uint8_t treeFlags = 0;      // kHNTree*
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

    // Change tracking and drawing: concatenated transforms from the root, the node's drawn
    // area with its subtree (raster units), and the edges and fill styles built for it.
    YLMatrix worldMatrix{};
    YLMatrix renderMatrix{}; // world matrix times the display's raster matrix
    YLCxform worldCxform{};
    YLRect bounds{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};
    HNEdge* edges = nullptr;
    HNFillStyle* fillStyles = nullptr;
    YLMatrix bdRenderMatrix{};
    YLCxform bdCxform{};
    HNEdge* bdEdges = nullptr;
    HNFillStyle* bdFillStyles = nullptr;
    YLDisplayNode* renderLink = nullptr;
    // The software driver's list of nodes whose edges a pass turned into mask coverage.
    YLDisplayNode* maskPassNext = nullptr;
    YLDisplayNodeSupplement* supplement = nullptr;
    HNNodeCache* bitmapCache = nullptr;
    YLDisplayNode* nextCached = nullptr;
    YLMatrix cacheMatrix{};
    // A script bitmap the node shows (attached by script); not owned.
    struct HNBitmapData* bitmapData = nullptr;
};

struct YLDisplayNodeInteractive : YLDisplayNode {
    // Every pointer and the combined state start up.
    YLDisplayNodeInteractive(YLDisplay* display, YLElement* element);
    int isInteractive() const override { return 1; }
    // Records the pointer's state (0 to 4) and hands the combined state of all pointers to the
    // node's state-change function; pointer -1 (no particular pointer) hands the state on as
    // it is and leaves the pointers' states alone. Without a function nothing changes.
    void changeState(uint8_t newState, int pointer);
    // The interactive node under the point (raster units) in this subtree, topmost first,
    // found through the nodes' filled areas.
    YLDisplayNode* hitButton(const HNPoint* p, uint8_t asMask);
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
    // The GL filter of a clip's 3D meshes, set by script: type (4 blend, 5 page turn), power
    // (the blend weight or the page chosen; active above 0), the page angle, and the buffer
    // blended in (one reference on its owner, given up with the clip).
    float glFilterType = 0.0f;
    float glFilterPower = 0.0f;
    float glFilterExtraParameter = 0.0f;
    struct HNBitmapData* glFilterBlendBitmapData = nullptr;
};

// One entry of what a frame would draw: a leaf node with its element and where it lands.
struct HNDrawItem {
    uint16_t characterId;
    uint16_t kind;
    uint32_t depthPath[4]; // depths from the stage down (0 past the fourth level)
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
    uint32_t depth; // of the text field node
};

struct YLDisplay {
    HNCore* core;
    YLMemoryManager* heap;
    YLDisplayNode* root; // the stage container
    uint8_t backgroundRed, backgroundGreen, backgroundBlue;
    YLRect frameRect;
    uint8_t modified;
    // A node has shown a scene of the script 3D library (PV3DRenderData) since the display began.
    uint8_t hasScenes3D;
    uint8_t redrawAll;
    uint8_t quality;
    // Stage twips to device units (pixels << subPixelShift): the view's computed matrix.
    YLMatrix displayMatrix;
    uint8_t subPixelShift;
    HNCanvas canvas;
    // Dirty list (raster units): at most three rectangles once an addition has settled.
    YLRect dirty[4];
    uint32_t dirtyArea[4];
    uint8_t dirtyCount;
    // What draws the frames: the software rasterizer over the host's canvas, or a GL surface.
    YLRenderDriver* driver;
    // The raster record: the edges and fill styles of the nodes are built for it (drawing and
    // hit testing alike), and it keeps the GL context's flags and handles. The canvas in
    // raster units, the stage-to-raster matrix (the display matrix at the raster's sub-pixel
    // shift), and the chain of cached nodes.
    HNRaster* raster;
    YLRect canvasRect;
    YLMatrix rasterMatrix;
    uint8_t focusColour[4];
    YLDisplayNode* cachedChain;
    // A GL surface's size and what its context reported, as the driver last read them.
    int32_t surfaceWidth, surfaceHeight;
    int32_t maxTextureSize;
    int32_t stencilLimit;
    // Pixel format of bitmap caches: 2 16-bit, 1 32-bit opaque, 0 by the node.
    uint8_t cacheAsBitmapType;
    // The quality the raster was last set to; -1 before the first.
    int8_t appliedQuality;
    // The renderer's clip rectangle in stage twips that the extension object sets; empty
    // (all four INT32_MIN) clips nothing.
    YLRect extClipRect;
    HNDrawItem* drawList;
    uint32_t drawCount, drawCapacity;
    HNTextItem* textList;
    uint32_t textCount, textCapacity;
    // The GL side (column-major 4x4): the display matrix at the player's sub-pixel shift (stage
    // pixels to surface pixels) and the stage-fit matrix of the stage mode and zoom.
    float glDisplayMatrix[16];
    float stageFitMatrix[16];
    // Partial GL frames: the dirty rectangles of the frame before (raster units), which the
    // surface shown next still lacks, and the host's mark that its canvas was invalidated.
    YLRect previousDirty[4];
    uint8_t previousDirtyCount;
    uint8_t canvasInvalidated;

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
        uint32_t depth, YLDisplayNode* node);
    // Removes every child the parent's timeline placed after the frame.
    static void removeObjectsAfterFrame(YLDisplay* display, YLDisplayNode* parent, uint16_t frame);
    // Unlinks and destroys the node whatever placed it.
    static void removeObjectForce(YLDisplay* display, YLDisplayNode* node);
    void updateDisplayMatrix();
    void invalidateAll();
    // Adds an area (raster units) to the dirty list, widened by two pixels and clipped to the
    // canvas; nothing while the whole canvas is due.
    void invalidateRect(const YLRect* deviceRect, bool widen = true);
    // The whole canvas becomes the only dirty rectangle.
    void invalidate();
    [[nodiscard]] int mergeDirties(uint8_t force);
    void decomposeDirties();
    void setModified();
    void checkModified();
    // Sub-pixel shift of the raster (0 at low quality, 1 medium, 2 high and best).
    uint8_t rasterShift() const;
    // Sets the rendering quality (0 to 3) with the raster and the display matrix.
    void setQuality(int8_t level);
    // One frame of the driver over a dirty rectangle in pixels: the background, the display
    // tree and the focus rectangle.
    void render(const YLRect* pixelRect);
    // A frame on the OpenGL surface (canvas format 15): the changes collected, the caches
    // drawn, then the frame whole or (configuration bit 0x2000000, after the first two frames)
    // over this frame's and the last frame's dirty rectangles, and the host's swap. 1 when a
    // frame was swapped; 0 when there is no GL surface, nothing is dirty or the host refuses.
    [[nodiscard]] int renderGL(bool force);
    // Recomputes the GL display matrix and the stage-fit matrix from the display matrix, the
    // stage, the canvas and the player's stage mode and zoom (unchanged while any size is 0).
    void updateDisplayMatrixGL();
    // The turn and mirroring of the GL output (column-major 4x4): the stage-fit matrix when the
    // canvas mode turns or mirrors the stage, else the identity.
    void orientationMatrixGL(float out[16]) const;
    void addToCachedChain(YLDisplayNode* node);
    void removeFromCachedChain(YLDisplayNode* node);
    void processCachedChain();
    void uncacheAllInCachedChain();
    // Fills the draw list with every visible leaf node in drawing order.
    void buildDrawList();
    // Switches the canvas to the GL surface (renderer 1) or back to the host's software canvas,
    // ending the EGL context unless `keepEGL`; 2 when the host has no EGL, else 0. What was
    // built for the old target (caches, textures) goes.
    int32_t setRenderer(int32_t renderer, bool keepEGL);
    // Device pixels to stage twips through the inverse display matrix.
    void deviceToStage(int32_t x, int32_t y, int32_t* sx, int32_t* sy) const;
};

YLDisplayNode* YLDisplayNode_new(YLDisplay* display, YLElement* element);
void YLDisplayNode_delete(YLDisplayNode* node);
