// The render driver of a display: what turns the frames the display describes into pixels.
// The display keeps the nodes with their matrices, colour transforms, bounds, dirty rectangles
// and bitmap caches, and walks each frame's nodes in paint order (YLDisplayRender.cpp); every
// node that walk draws, every mask and scroll rectangle it opens and every cache it shows is
// handed to the driver, which owns the drawing target and what it builds for it.
#pragma once

#include <cstdint>

#include "HNColor.h"
#include "YLGeometry.h"

class YLElementBitmap;
struct HNCanvas;
struct YLDisplay;
struct YLDisplayNode;

// What a driver gives for a mask it opened; handed back with everything drawn under it. Null
// means no mask: what follows is drawn under the enclosing one.
struct YLRenderMask;

// One node of a frame's walk: the node (its `renderMatrix` and `worldCxform` on screen, its
// `bdRenderMatrix` and `bdCxform` for a bitmap target), the clip of the walk in raster units
// (null: none), the walk's render flags (kHNRender*) and the mask it is drawn under.
struct YLRenderItem {
    YLDisplayNode* node;
    const YLRect* clip;
    uint32_t flags;
    YLRenderMask* mask;
};

class YLRenderDriver {
public:
    YLRenderDriver() = default;
    YLRenderDriver(const YLRenderDriver&) = delete;
    YLRenderDriver& operator=(const YLRenderDriver&) = delete;
    virtual ~YLRenderDriver() = default;

    // The surface. The host gave the display a new canvas (its record is the display's
    // `canvas`): a GL surface is brought up, or renewed, through the host's EGL entries. 0 when
    // the host failed, the player then being stopped with the EGL code.
    [[nodiscard]] virtual int32_t resetCanvas() = 0;
    // Gives the surface up: every GL object goes, and with `terminate` the host's EGL too.
    virtual void terminate(bool terminate) = 0;
    // Play begins: a GL canvas's surface is brought up through the host's EGL entries, or made
    // current again when a pause kept it. 0 when the host failed (the player then stopped with
    // the EGL code); a canvas of another format needs nothing.
    [[nodiscard]] virtual int32_t resumeSurface() { return 1; }

    // Frames. A frame over a dirty rectangle in pixels (null: the whole surface) begins, is
    // cleared to the background, takes the walk's items and ends. beginFrame answers false
    // when nothing can be drawn (no target, an empty clip, the host declining the surface),
    // and gives the frame's clip in raster units. endFrame answers non-zero when the frame
    // reached the target (a GL surface: the host's swap).
    [[nodiscard]] virtual bool beginFrame(const YLRect* pixelRect, YLRect* clip) = 0;
    virtual void clear(const HNColor& background) = 0;
    [[nodiscard]] virtual int32_t endFrame() = 0;
    // GL frames over dirty rectangles: limits what follows to a rectangle of the surface in
    // pixels (y downwards), or lifts the limit (null). Software frames are clipped at begin.
    virtual void setScissor(const YLRect*) { }

    // Bitmap targets: a subtree drawn into a bitmap's pixels (a bitmap cache, a script's bitmap)
    // under the nodes' bitmap matrices; false when the driver cannot draw into the target.
    [[nodiscard]] virtual bool beginBitmapTarget(HNCanvas* target) = 0;
    virtual void endBitmapTarget() = 0;

    // Items. drawItem draws what the node shows itself (its shape, bitmap or text, and the
    // opaque background script gave it) and answers whether the walk goes on into its
    // children. drawCachedBitmap shows the node's cache in place of its subtree (false: the
    // subtree is drawn as it is). renderAlpha shows a node and its script mask, both cached, as
    // the node's cache times the mask cache's alpha (false: the mask is drawn as coverage).
    // drawFocusRect frames the focused node's bounds (raster units) in the colour (RGBA).
    virtual bool drawItem(const YLRenderItem& item) = 0;
    [[nodiscard]] virtual bool drawCachedBitmap(const YLRenderItem& item) = 0;
    [[nodiscard]] virtual bool renderAlpha(const YLRenderItem& item, YLDisplayNode* mask) = 0;
    virtual void drawFocusRect(const YLRect* bounds, const uint8_t colour[4]) = 0;

    // Masks, in four steps around the masked content: maskSet opens a mask under `outer` (null
    // when it cannot), drawMaskItem draws the mask's nodes into it as coverage, maskBegin lets
    // the content be drawn under it; after the content, when maskUnset answers true the mask's
    // nodes are drawn again (to take their coverage back), and maskEnd closes it.
    virtual YLRenderMask* maskSet(YLRenderMask* outer) = 0;
    virtual void drawMaskItem(const YLRenderItem& item, YLRenderMask* mask) = 0;
    virtual void maskBegin(YLRenderMask* mask) = 0;
    [[nodiscard]] virtual bool maskUnset(YLRenderMask* mask) = 0;
    virtual void maskEnd(YLRenderMask* mask) = 0;
    // Scroll rectangles: the item's node is drawn inside its scroll rectangle, under the mask
    // clipSet gives (null: it is drawn as if it had none), closed by clipEnd.
    virtual YLRenderMask* clipSet(const YLRenderItem& item) = 0;
    virtual void clipEnd(YLRenderMask* clip) = 0;

    // The GL work of host calls between frames (a driver without a GL surface has none).
    // glIsCurrent tells whether the display's context is current; glMakeCurrent makes it so
    // (0 without a GL surface, or when the host refuses, the player then stopped with -40001);
    // glEndProcess ends the GL work of a call (the next GL use makes the context current again).
    virtual bool glIsCurrent() { return false; }
    [[nodiscard]] virtual int32_t glMakeCurrent() { return 0; }
    virtual void glEndProcess() { }
    // A bitmap's texture made from its pixels, replacing the one it had (0 when none could be
    // made); its texture deleted; the bitmap drawn on the GL surface at the stage's origin
    // under the display matrix (0 when it has no texture and none can be made).
    [[nodiscard]] virtual int32_t makeBitmapTexture(YLElementBitmap*) { return 0; }
    virtual void freeBitmapTexture(YLElementBitmap*) { }
    [[nodiscard]] virtual int32_t renderBitmapGL(YLElementBitmap*) { return 0; }
    // Reads one row of the GL surface (row 0 at the bottom) from column x as bytes R, G, B, A;
    // false when the driver has no surface it can read.
    [[nodiscard]] virtual bool readSurfaceRow(int32_t, int32_t, int32_t, uint8_t*) { return false; }
    // The raster's configured texture size changed: a GL driver sizes its temporary texture
    // buffer for it.
    virtual void textureSizeChanged() { }
};

// Makes the driver of a display, from the display's heap (the display frees it with
// YLMemoryManager::free after its destructor); null when out of memory.
typedef YLRenderDriver* (*YLRenderDriverMaker)(YLDisplay* display);

// The driver of the displays made from now on (the software driver installs itself with
// HNSoftwareRenderDriver_install). Displays made with none draw nothing.
void YLDisplay_installRenderDriver(YLRenderDriverMaker maker);
