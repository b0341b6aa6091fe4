// Display nodes placed at depths under a parent, as timelines and buttons place them; children
// are kept in depth order. Also change tracking (marks, the change walk and the dirty list),
// the pointer state of interactive nodes, the display matrix of the view and the draw list of
// a frame.
#include "YLDisplay.h"

#include "HNBitmapData.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "HNBitmapData.h"
#include "HNCore.h"
#include "HNDrawCmdSet.h"
#include "HNInput.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "PV3DRenderData.h"
#include "YLContent.h"
#include "YLElementBase.h"
#include "YLFixed.h"
#include "YLSWFParser.h"

namespace {

// What makes the driver of each new display.
std::atomic<YLRenderDriverMaker> driverMaker{nullptr};

// The value this code stores for "no area". It is passed to HNRect_union without a test first, for
// instance when the change walk joins a child that shows nothing into its parent, so a union must
// treat it as neutral.
constexpr YLRect kEmptyRect{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};

// This callback and the next take the player as void* because the raster is handed both in _init
// with the player as an opaque pointer. A display without a player counts as not aborted.
bool abortedPlayer(void* player) { return player && static_cast<HNPlayer*>(player)->aborted; }
void abortPlayer(void* player, int32_t reason)
{
    if (player != nullptr)
        hn_player_abort(static_cast<HNPlayer*>(player), reason);
}

// The four scale and skew words of two matrices are the same.
bool sameLinear(const YLMatrix& a, const YLMatrix& b)
{
    // Translation is left out on purpose: recomputeTransform uses this test to tell a pure move,
    // which keeps cached pixels, from a turn or a scale, which does not.
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d;
}

// The area is in squared raster units, since the dirty rectangles are stored at the raster's
// sub-pixel shift. The empty test comes first because subtracting the edges of an empty rectangle
// gives no meaningful size.
uint32_t areaOf(const YLRect& r)
{
    if (HNRect_isEmpty(&r))
        return 0;
    return uint32_t(r.xmax - r.xmin) * uint32_t(r.ymax - r.ymin);
}

void unionInto(YLRect* into, const YLRect* add)
{
    // The union goes through a local because `into` is also one of its inputs.
    YLRect merged;
    HNRect_union(into, add, &merged);
    *into = merged;
}

// A null node or one without a cache is ignored, so callers can pass n->maskedNode untested.
void markCacheDirty(YLDisplayNode* node)
{
    if (node != nullptr && node->bitmapCache != nullptr)
        node->bitmapCache->bitmapType = kHNNodeCacheRedraw;
}

} // namespace

YLDisplayNode::YLDisplayNode(YLDisplay* owner, YLElement* character)
    : display(owner), element(character)
{
    // A new node starts with the identity placement and the neutral colour transform (multipliers
    // 256, additions 0, the same values buildDrawList names identity). The world and render copies
    // start equal to them and stay so until the first change walk.
    HNMatrix_makeIdentity(&matrix);
    cxform = YLCxform{0, 256, 256, 256, 256, 0, 0, 0, 0};
    worldMatrix = renderMatrix = matrix;
    worldCxform = cxform;
    treeFlags |= kHNTreeHandCursor;
    if (character != nullptr && character->content != nullptr && character->content->version > 8)
        treeFlags |= kHNTreeNewContent;
}

// Teardown cuts links in both directions: the node leaves the lists that point at it (cached
// chain, mask partner, core, 3D scenes) and then frees what it owns. The display and its core must
// still be alive, because several of these steps call into them.
YLDisplayNode::~YLDisplayNode()
{
    if (display != nullptr && (stateFlags & kHNStateOnCachedChain))
        display->removeFromCachedChain(this);
    uncache();
    removeAllObjects();
    if (bitmapData != nullptr)
        bitmapData->detach(this);
    // A partner left without its mask, or a mask left without content, draws differently now.
    if (maskNode != nullptr) {
        // The partner's pointer back to this node is cleared before setModified, so nothing
        // follows it to a node that is going away.
        maskNode->maskedNode = nullptr;
        maskNode->setModified();
    }
    if (maskedNode != nullptr) {
        maskedNode->maskNode = nullptr;
        maskedNode->setModified();
    }
    maskNode = maskedNode = nullptr;
    if (display != nullptr && display->core != nullptr)
        display->core->forgetNode(this);
    if (name != nullptr)
        YLString_unref(name);
    if (program != nullptr) {
        // The field is cleared before the pool is emptied and the program detached, so code
        // reached from either step finds no program on this node.
        HNProgram* p = program;
        program = nullptr;
        // A reference kept to a clip that went finds none of its variables.
        if (p->programKind == kHNProgramSprite && p->members != nullptr)
            HNVariablePool_removeAllVariables(p->members);
        HNProgram_detach(p);
    }
    resetRenderData(0);
    if (supplement != nullptr) {
        // The 3D scenes naming this node forget it; the drawn one lets it go last (that may be
        // the last hold on it).
        YLDisplayObject3D* listed = supplement->scenes3D;
        YLDisplayObject3D* drawn = supplement->display3D;
        supplement->scenes3D = nullptr;
        supplement->display3D = nullptr;
        while (listed != nullptr) {
            YLDisplayObject3D* next = listed->nextOfContainer;
            listed->nextOfContainer = nullptr;
            listed->supplementGone(this, false);
            listed = next;
        }
        if (drawn != nullptr)
            drawn->supplementGone(this, true);
        HNDrawCmdSet_delete(supplement->drawCmds);
        supplement->drawCmds = nullptr;
        PV3DRenderData* scene = supplement->renderData3D;
        supplement->renderData3D = nullptr;
        PV3DRenderData_delete(scene);
        YLMemoryManager::free(supplement);
        supplement = nullptr;
    }
}

// Deletes the subtree: each child's destructor calls this again for its own children. Afterwards
// the area the node itself last showed is put on the dirty list, if it was drawn at all.
void YLDisplayNode::removeAllObjects()
{
    for (YLDisplayNode* c = firstChild; c != nullptr;) {
        // The sibling link has to be read before the child is freed.
        YLDisplayNode* next = c->nextSibling;
        c->parent = nullptr;
        YLDisplayNode_delete(c);
        c = next;
    }
    firstChild = nullptr;
    if (display != nullptr && (treeFlags & kHNTreeDrawn)) {
        // Whatever it showed goes with it.
        display->invalidateRect(&drawnArea());
        treeFlags &= uint8_t(~kHNTreeDrawn);
    }
    resetRenderData(0);
}

// reach-kept: display-list service with no caller in the runtime
YLDisplayNode* YLDisplayNode::getRealPrevSibling() const
{
    // Siblings are linked forward only, so the previous one is found by scanning from the parent's
    // first child. The first child, or a node without a parent, gives null.
    if (parent == nullptr)
        return nullptr;
    YLDisplayNode* prev = nullptr;
    for (YLDisplayNode* c = parent->firstChild; c != nullptr && c != this; c = c->nextSibling)
        prev = c;
    return prev;
}

// The supplement holds the rarely needed fields and is made on first use. The result is null when
// the node has no display or memory runs out, so callers must test it. Code that only reads looks
// at the field directly and allocates nothing.
YLDisplayNodeSupplement* YLDisplayNode::getSupplement()
{
    if (supplement == nullptr && display != nullptr) {
        supplement = static_cast<YLDisplayNodeSupplement*>(
            YLMemoryManager::allocClear(display->heap, sizeof(YLDisplayNodeSupplement)));
        if (supplement != nullptr) {
            // Cleared memory is not taken to mean an empty rectangle, so the three rectangles get
            // the empty value explicitly.
            supplement->scrollRect = kEmptyRect;
            supplement->scale9Grid = kEmptyRect;
            supplement->minimalRefreshRect = kEmptyRect;
        }
    }
    return supplement;
}

HNDrawCmdSet* YLDisplayNode::getDrawCmdSet()
{
    YLDisplayNodeSupplement* sup = getSupplement();
    if (sup == nullptr)
        return nullptr;
    // The command set is made on first request. If that fails the field stays null and the next
    // call tries again.
    if (sup->drawCmds == nullptr)
        sup->drawCmds = HNDrawCmdSet_new(display->heap, this);
    return sup->drawCmds;
}

bool YLDisplayNode::drawsMinimally() const
{
    return supplement != nullptr && supplement->drawCmds != nullptr
        && supplement->drawCmds->minimalRefresh != 0;
}

const YLRect& YLDisplayNode::drawnArea() const
{
    // A minimal-refresh drawing has two areas: bounds covers the segments just added,
    // minimalRefreshRect the whole drawing. When the node goes away the whole drawing has to be
    // repainted, hence the choice here.
    return drawsMinimally() ? supplement->minimalRefreshRect : bounds;
}

void YLDisplayNode::getDrawingBounds(YLRect* out, bool strokes) const
{
    // `strokes` selects the box that includes line widths (totalBounds) over the plain one. A set
    // without commands counts as no drawing.
    const HNDrawCmdSet* set = supplement != nullptr ? supplement->drawCmds : nullptr;
    if (set == nullptr || set->count == 0)
        *out = kEmptyRect;
    else
        *out = strokes ? set->totalBounds : set->plainBounds;
}

// Marks this node and flags its ancestors so that the change walk can find it. The climb stops at
// the first ancestor already flagged, which relies on everything above a flagged node being
// flagged too. With root, A, B and leaf C, marking C flags B, A and root; marking a second child
// of B then stops at B at once.
void YLDisplayNode::setModified()
{
    if (stateFlags & kHNStateModified)
        return;
    if (display != nullptr)
        display->modified = 1;
    stateFlags |= kHNStateModified;
    for (YLDisplayNode* p = parent; p != nullptr && !(p->treeFlags & kHNTreeChildModified);
         p = p->parent)
        p->treeFlags |= kHNTreeChildModified;
}

// Must run while the node is still linked to its parent: setModified climbs through the parent
// pointer so that the ancestors' bounds are rebuilt without this node. Clearing the drawn flag
// keeps the destructor from invalidating the same area a second time.
void YLDisplayNode::readyToDelete()
{
    setModified();
    if ((treeFlags & kHNTreeDrawn) && display != nullptr) {
        display->invalidateRect(&drawnArea());
        treeFlags &= uint8_t(~kHNTreeDrawn);
    }
    resetRenderData(0);
    // The host stops editing a field that leaves the display.
    if (display != nullptr && display->core != nullptr && display->core->focus.inputField == this) {
        // Both fields of the core are reset before the host is called, so a host that calls back
        // sees that no field is being edited.
        HNCore* core = display->core;
        core->focus.inputField = nullptr;
        core->hostEditsText = 0;
        hncb_TextEndInput(core->player, 1);
    }
}

namespace {

// One step on the path of the change walk. `changed` means the transform was recomputed here and
// so must be below; `descend` means the bounds are rebuilt and the children visited, which a
// change further down is enough to cause.
struct WalkLevel {
    YLDisplayNode* node;
    YLRect clip; // local twips of the node, empty when no scroll rectangle applies
    uint8_t changed;
    uint8_t descend;
};

bool hasScrollRect(const YLDisplayNode* n)
{
    // The flag alone is not enough, because the rectangle itself lives in the supplement.
    return (n->transformFlags & kHNNodeScrollRect) && n->supplement != nullptr;
}

// The node's own drawn rectangle in local twips.
void localRect(YLDisplayNode* n, YLRect* out)
{
    // A scroll rectangle replaces the node's content as its extent; the element's boundary and the
    // script drawing are then not consulted.
    if (hasScrollRect(n))
        *out = n->supplement->scrollRect;
    else if (n->element != nullptr)
        n->element->getBoundary(out, n);
    else
        *out = kEmptyRect;
    if (!hasScrollRect(n) && n->supplement != nullptr && n->supplement->drawCmds != nullptr
        && n->supplement->drawCmds->count != 0) {
        // A minimal-refresh drawing that keeps its edges shows only its new segments as
        // changed; one built whole again shows all of it.
        const HNDrawCmdSet* set = n->supplement->drawCmds;
        const bool incremental
            = set->minimalRefresh && (n->edges != nullptr || n->fillStyles != nullptr);
        const YLRect& drawn = incremental ? set->widenedBounds : set->totalBounds;
        if (!HNRect_isEmpty(&drawn))
            unionInto(out, &drawn);
    }
}

bool sameMatrix(const YLMatrix& a, const YLMatrix& b)
{
    return sameLinear(a, b) && a.tx == b.tx && a.ty == b.ty;
}

bool sameCxform(const YLCxform& a, const YLCxform& b)
{
    // Fields are compared one by one, so any padding in the struct cannot make equal colours
    // differ.
    return a.kind == b.kind && a.multRed == b.multRed && a.multGreen == b.multGreen
        && a.multBlue == b.multBlue && a.multAlpha == b.multAlpha && a.addRed == b.addRed
        && a.addGreen == b.addGreen && a.addBlue == b.addBlue && a.addAlpha == b.addAlpha;
}

// Rebuilds what the node inherits. Its world matrix and colour come from its own values and the
// parent's world values, so the parent must have been done first. The old renderMatrix,
// worldCxform and bounds are still needed for comparing and invalidating, which fixes the order of
// the steps below.
void recomputeTransform(YLDisplay* d, YLDisplayNode* n, YLDisplayNode* p, bool parentChanged)
{
    YLMatrix world;
    YLCxform cx;
    if (p != nullptr) {
        HNMatrix_multiply(&n->matrix, &p->worldMatrix, &world);
        HNCxform_combine(&p->worldCxform, &n->cxform, &cx);
    } else {
        world = n->matrix;
        cx = n->cxform;
    }
    if (hasScrollRect(n)) {
        YLMatrix shift;
        HNMatrix_makeIdentity(&shift);
        // Moves the scroll rectangle's top left corner to the node's origin. With xmin 200, local
        // x 200 lands where x 0 would have been. The shift goes into worldMatrix, so the children
        // scroll along.
        shift.tx = -n->supplement->scrollRect.xmin;
        shift.ty = -n->supplement->scrollRect.ymin;
        YLMatrix shifted;
        HNMatrix_multiply(&shift, &world, &shifted);
        world = shifted;
    }
    YLMatrix r;
    HNMatrix_multiply(&world, &d->rasterMatrix, &r);
    (void)parentChanged;
    // This has to run before renderMatrix is overwritten below, since the comparison is with the
    // previous one. A cached mask and its cached partner are both redrawn even after a pure move,
    // because the move shifts one against the other.
    if (n->bitmapCache != nullptr) {
        // A pure move keeps the cached pixels; any other change redraws them.
        if (n->maskedNode != nullptr && n->maskedNode->bitmapCache != nullptr) {
            markCacheDirty(n);
            markCacheDirty(n->maskedNode);
        } else if (!sameLinear(r, n->renderMatrix)) {
            markCacheDirty(n);
        }
    }
    // The state flag keeps a node from joining the chain twice.
    if (n->cacheAsBitmap() && !(n->stateFlags & kHNStateOnCachedChain))
        d->addToCachedChain(n);
    YLDisplayNodeSupplement* sup = n->drawsMinimally() ? n->supplement : nullptr;
    // Edges of a minimal-refresh drawing are kept and grow while only commands are added; a
    // new placement or colour puts the whole drawing on screen again, built afresh.
    if (sup != nullptr && (!sameMatrix(r, n->renderMatrix) || !sameCxform(cx, n->worldCxform))) {
        sup->drawCommandsChanged = 1;
        sup->minimalRefreshPending = 1;
    }
    // From here on the new values are in place and the node counts as unmodified, so a later
    // setModified climbs again.
    n->worldMatrix = world;
    n->renderMatrix = r;
    n->worldCxform = cx;
    n->stateFlags &= uint8_t(~kHNStateModified);
    if (sup != nullptr && !sup->drawCommandsChanged) {
        // The edges and fill styles are taken off the node while resetRenderData runs and put back
        // afterwards, so the reset does not see them and the drawing can go on growing. When
        // drawCommandsChanged is set, the other branch lets them go and clears the flag.
        HNEdge* keptEdges = n->edges;
        HNFillStyle* keptStyles = n->fillStyles;
        n->edges = nullptr;
        n->fillStyles = nullptr;
        n->resetRenderData(0);
        n->edges = keptEdges;
        n->fillStyles = keptStyles;
    } else {
        n->resetRenderData(0);
        if (sup != nullptr)
            sup->drawCommandsChanged = 0;
    }
    // The area still on screen is invalidated here, while bounds holds the old position;
    // checkModified invalidates the new one once recomputeBounds has run. A minimal-refresh
    // drawing skips this unless its whole area is pending, otherwise adding a segment would
    // repaint everything.
    if (n->treeFlags & kHNTreeDrawn) {
        if (sup == nullptr) {
            d->invalidateRect(&n->bounds);
        } else if (sup->minimalRefreshPending) {
            if (!HNRect_isEmpty(&sup->minimalRefreshRect))
                d->invalidateRect(&sup->minimalRefreshRect);
            sup->minimalRefreshPending = 0;
        }
        n->treeFlags &= uint8_t(~kHNTreeDrawn);
    }
    n->transformRecomputed();
}

// The area a node draws under a scale-9 grid: what scripts drew into the grid's own clip and
// the shapes directly under it go through the grid's cells. The cells map each axis in
// order, so the box of the area in the clip's coordinates maps through its two corners.
bool gridBounds(YLDisplayNode* n, const YLRect& local, YLRect* out)
{
    // Returns false when no grid applies or the grid cannot be made, and the caller then uses the
    // plain render matrix. For a shape directly under the grid's clip, the box is first taken into
    // the clip's coordinates through the shape's own matrix, because the cells are defined there.
    YLDisplayNode* clip = nullptr;
    const YLMatrix* own = nullptr;
    if ((n->transformFlags & kHNNodeScale9) && n->supplement != nullptr) {
        clip = n;
    } else if (n->parent != nullptr && (n->parent->transformFlags & kHNNodeScale9)
        && n->parent->supplement != nullptr && n->element != nullptr
        && n->element->kind == kYLElementShape) {
        clip = n->parent;
        own = &n->matrix;
    }
    if (clip == nullptr)
        return false;
    HNScale9Grid cells{};
    if (!clip->makeScale9Grid(&clip->supplement->scale9Grid, &cells))
        return false;
    YLRect inClip = local;
    if (own != nullptr)
        HNMatrix_transformRect(own, &local, &inClip);
    const HNPoint corners[2] = {{inClip.xmin, inClip.ymin}, {inClip.xmax, inClip.ymax}};
    HNPoint mapped[2];
    for (int i = 0; i < 2; ++i) {
        // Each corner gets a fresh copy of the render matrix, which getScale9GridMatrix then
        // adjusts for the cell that corner falls in. The two corners may lie in different cells.
        YLMatrix cell = clip->renderMatrix;
        clip->getScale9GridMatrix(&corners[i], &cells, &cell);
        HNMatrix_transformPoint(&cell, &corners[i], &mapped[i]);
    }
    // A render matrix that mirrors an axis turns its corners round.
    *out = YLRect{std::min(mapped[0].x, mapped[1].x), std::min(mapped[0].y, mapped[1].y),
        std::max(mapped[0].x, mapped[1].x), std::max(mapped[0].y, mapped[1].y)};
    return true;
}

// Sets bounds to the node's own content alone. The children are joined in later, as checkModified
// climbs back, so this must run before the walk goes down.
void recomputeBounds(YLDisplay* d, YLDisplayNode* n, const YLRect& clip)
{
    // A change below a cached node makes its cache stale. The old bounds are invalidated here
    // because they are replaced a few lines further on.
    if (n->bitmapCache != nullptr && (n->treeFlags & kHNTreeChildModified)) {
        markCacheDirty(n);
        markCacheDirty(n->maskedNode);
        d->invalidateRect(&n->bounds);
    }
    YLRect local;
    localRect(n, &local);
    if (!HNRect_isEmpty(&clip) && !HNRect_isEmpty(&local)) {
        YLRect both;
        HNRect_intersection(&local, &clip, &both);
        local = both;
    }
    if (HNRect_isEmpty(&local))
        n->bounds = kEmptyRect;
    else if (!gridBounds(n, local, &n->bounds))
        HNMatrix_transformRect(&n->renderMatrix, &local, &n->bounds);
    // bounds may cover only the newest segments, so the whole drawing's area is kept beside it for
    // drawnArea and for the parent's union.
    if (n->drawsMinimally()) {
        const YLRect& total = n->supplement->drawCmds->totalBounds;
        YLRect& whole = n->supplement->minimalRefreshRect;
        if (n->supplement->drawCmds->count == 0 || HNRect_isEmpty(&total))
            whole = kEmptyRect;
        else
            HNMatrix_transformRect(&n->renderMatrix, &total, &whole);
    }
    // From now on a change below flags this node again. Leaving the flag set would stop the climb
    // in setModified here for good.
    n->treeFlags &= uint8_t(~kHNTreeChildModified);
}

// Whole pixels, outward.
void roundOut(YLRect* r, uint8_t s)
{
    if (s == 0 || HNRect_isEmpty(r))
        return;
    // With s = 2 the mask is 3, so a span from 5 to 9 becomes 4 to 12. Clearing the low bits also
    // rounds a negative minimum outward: -5 becomes -8.
    const int32_t mask = (1 << s) - 1;
    r->xmin &= ~mask;
    r->ymin &= ~mask;
    r->xmax = (r->xmax + mask) & ~mask;
    r->ymax = (r->ymax + mask) & ~mask;
}

} // namespace

// Brings transforms and bounds up to date in one walk without recursion: parents before children
// for matrices, children into parents for bounds on the way back. The areas that changed reach the
// dirty list as it goes.
void YLDisplayNode::checkModified()
{
    YLDisplay* d = display;
    if (d == nullptr)
        return;
    // The walk has to start at the highest modified ancestor, since the world matrix of this node
    // depends on it. The loop climbs to the top and keeps the last hit, so a modified grandparent
    // wins over a modified parent.
    YLDisplayNode* start = this;
    for (YLDisplayNode* p = parent; p != nullptr; p = p->parent)
        if (p->stateFlags & kHNStateModified)
            start = p;
    if (!(start->stateFlags & kHNStateModified) && !(start->treeFlags & kHNTreeChildModified))
        return;
    const uint8_t s = d->rasterShift();
    WalkLevel levels[32];
    // Level 0 stands for the parent of the starting node, which may be null. The parent is not
    // recomputed; its stored world matrix is used as it is.
    levels[0] = WalkLevel{start->parent, kEmptyRect, 0, 0};
    int level = 1;
    YLDisplayNode* n = start;
    for (;;) {
        WalkLevel& up = levels[level - 1];
        WalkLevel& here = levels[level];
        here.node = n;
        // The clip of a scroll rectangle above, in this node's twips.
        if (HNRect_isEmpty(&up.clip)) {
            here.clip = hasScrollRect(n) ? n->supplement->scrollRect : kEmptyRect;
        } else {
            // The clip comes down in the parent's coordinates, so the inverse of the node's own
            // matrix brings it into local ones. A scroll rectangle on this node narrows it
            // further.
            YLMatrix inverse;
            HNMatrix_inverse(&n->matrix, &inverse);
            HNMatrix_transformRect(&inverse, &up.clip, &here.clip);
            if (hasScrollRect(n)) {
                YLRect both;
                HNRect_intersection(&here.clip, &n->supplement->scrollRect, &both);
                here.clip = both;
            }
        }
        // A changed parent makes the child changed too, even if the child was never marked,
        // because its world matrix is built from the parent's.
        here.changed = (n->stateFlags & kHNStateModified) || up.changed;
        // A script bitmap it shows brings its rasterizer copy up to date with its pixels.
        if (n->bitmapData != nullptr && (n->stateFlags & kHNStateModified))
            if (YLRect* area = n->bitmapData->getInvalidateRect(n))
                *area = YLRect{kYLRectEmpty, kYLRectEmpty, kYLRectEmpty, kYLRectEmpty};
        if (here.changed)
            recomputeTransform(d, n, up.node, up.changed);
        // A node that merely has a change below keeps its transform, but its bounds are rebuilt
        // from scratch. Its children are therefore visited one after the other; an untouched child
        // does no work and contributes the bounds it already has.
        here.descend = here.changed || (n->treeFlags & kHNTreeChildModified);
        if (here.descend)
            recomputeBounds(d, n, here.clip);
        // At this point bounds holds only the node's own content. Changed children invalidate
        // their own areas when the walk reaches them.
        if (here.changed)
            d->invalidateRect(&n->bounds);
        if (n->firstChild != nullptr && here.descend) {
            // `levels` has 32 entries with entry 0 reserved, so the starting node and its
            // descendants can fill 31 levels. A deeper tree stops the player and leaves the rest
            // of the walk undone.
            if (level + 1 > 31) {
                if (d->core != nullptr)
                    hn_player_abort(d->core->player, -1);
                return;
            }
            ++level;
            n = n->firstChild;
            continue;
        }
        // Finish the node and climb.
        for (;;) {
            // The starting node is the end of the walk: its siblings are not visited, and its
            // bounds are neither rounded nor joined into its parent.
            if (level == 1)
                return;
            YLDisplayNode* p = levels[level - 1].node;
            // Rounding comes before the union, so the parent's bounds are made of whole-pixel
            // child areas. At this point the subtree of n has already been joined into n.
            roundOut(&n->bounds, s);
            unionInto(&p->bounds, &n->bounds);
            // The parent's area keeps the whole of a minimal-refresh drawing.
            if (n->drawsMinimally())
                unionInto(&p->bounds, &n->supplement->minimalRefreshRect);
            if (n->nextSibling != nullptr) {
                n = n->nextSibling;
                break;
            }
            --level;
            n = p;
        }
    }
}

// Exchanges places with `other`, or moves to newDepth. When `other` is given, newDepth is not used
// within a parent. A negative depth without a partner, or a partner under another parent, changes
// nothing.
void YLDisplayNode::swapDepths(YLDisplayNode* other, int32_t newDepth)
{
    if (other == nullptr && newDepth < 0)
        return;
    // Inserts before the first sibling of equal or greater depth. The scan counts on the list
    // being sorted, so a node must be unlinked before its depth changes.
    auto relink = [](YLDisplayNode* node) {
        YLDisplayNode* p = node->parent;
        YLDisplayNode** link = &p->firstChild;
        while (*link != nullptr && (*link)->depth < node->depth)
            link = &(*link)->nextSibling;
        node->nextSibling = *link;
        *link = node;
    };
    auto unlink = [](YLDisplayNode* node) {
        for (YLDisplayNode** link = &node->parent->firstChild; *link != nullptr;
             link = &(*link)->nextSibling) {
            if (*link == node) {
                *link = node->nextSibling;
                node->nextSibling = nullptr;
                return;
            }
        }
    };
    // If another child already sits at the wanted depth it becomes the partner, so a move to a
    // taken depth turns into an exchange and no two children end up sharing it.
    if (other == nullptr && parent != nullptr) {
        for (YLDisplayNode* c = parent->firstChild;
             c != nullptr && static_cast<int32_t>(c->depth) <= newDepth; c = c->nextSibling)
            if (static_cast<int32_t>(c->depth) == newDepth && c != this)
                other = c;
    }
    if (other != nullptr && other->parent != parent)
        return;
    if (parent == nullptr) {
        depth = static_cast<uint32_t>(newDepth);
        return;
    }
    if (other != nullptr) {
        // Both nodes are out of the list before either goes back, so each insertion scans a sorted
        // list. With this node at depth 3 and the other at 7, the other returns at 3 and this one
        // at 7.
        unlink(other);
        // Only the stacking order changes, not a transform, so the nodes are not marked modified;
        // putting their areas on the dirty list is enough.
        display->invalidateRect(&other->bounds);
        const uint32_t remembered = other->depth;
        other->depth = depth;
        unlink(this);
        display->invalidateRect(&bounds);
        depth = remembered;
        relink(this);
        relink(other);
        return;
    }
    unlink(this);
    display->invalidateRect(&bounds);
    depth = static_cast<uint32_t>(newDepth);
    relink(this);
}

// The new position is flagged as moved by script, after which placeObject ignores timeline records
// for this node. Setting the value it already has returns first, so that does not take the node
// away from its timeline.
void YLDisplayNode::setX(int32_t x)
{
    if (matrix.tx == x)
        return;
    matrix.tx = x;
    transformFlags |= kHNNodeScriptMoved;
    setModified();
}

void YLDisplayNode::setY(int32_t y)
{
    if (matrix.ty == y)
        return;
    matrix.ty = y;
    transformFlags |= kHNNodeScriptMoved;
    setModified();
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// A value as 16.16, rounded to nearest and saturated as the phone's conversions are.
int32_t fixedOf(double v)
{
    // 0.5 gives 32768. NaN fails the comparison with itself and gives 0. The limits are tested
    // before the cast because converting an out-of-range double to an integer is undefined:
    // 40000.0 scales to 2621440000 and is held at INT32_MAX.
    const double f = std::nearbyint(v * 65536.0);
    if (!(f == f))
        return 0;
    if (f >= 2147483647.0)
        return INT32_MAX;
    if (f <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(f);
}

// The 16.16 product rounded half up.
int32_t mulFixed(int32_t a, int32_t b)
{
    // Adding 0x8000 before the shift rounds halves upward: 3 times 0x8000 is 1.5 units and gives
    // 2, while -3 times 0x8000 gives -1. The product is formed in 64 bits, since two 16.16 values
    // overflow 32.
    return static_cast<int32_t>((int64_t{a} * b + 0x8000) >> 16);
}

} // namespace

void YLDisplayNode::setXY(int32_t x, int32_t y)
{
    if (matrix.tx == x && matrix.ty == y)
        return;
    matrix.tx = x;
    matrix.ty = y;
    transformFlags |= kHNNodeScriptMoved;
    setModified();
}

// With `derive` set, rotation and scale are recovered from the matrix so that a later
// _updateMatrix starts from matching values. With a = 0 and b = 131072 the x axis is turned by 90
// degrees at scale 2.0. Derived scales are not negative; a mirrored axis appears as a difference
// between xRotation and yRotation. The node is not marked modified, which is left to the caller.
void YLDisplayNode::setMatrix(const YLMatrix* m, uint8_t derive)
{
    matrix = *m;
    if (!derive)
        return;
    const double a = m->a, b = m->b, c = m->c, d = m->d;
    xRotation = fixedOf(std::atan2(b, a) * 180.0 / kPi);
    yRotation = fixedOf(std::atan2(-c, d) * 180.0 / kPi);
    xScale = fixedOf(std::hypot(a, b) / 65536.0);
    yScale = fixedOf(std::hypot(c, d) / 65536.0);
}

// The reverse of setMatrix: builds the four linear words from the stored rotations and scales and
// leaves the translation alone. xRotation of 90 degrees and xScale 131072 give a = 0 and b =
// 131072. The sign of c matches the atan2(-c, d) used there, so the two must change together.
void YLDisplayNode::_updateMatrix()
{
    const double xr = xRotation / 65536.0 * kPi / 180.0;
    const double yr = yRotation / 65536.0 * kPi / 180.0;
    matrix.a = mulFixed(xScale, fixedOf(std::cos(xr)));
    matrix.b = mulFixed(xScale, fixedOf(std::sin(xr)));
    matrix.c = mulFixed(-yScale, fixedOf(std::sin(yr)));
    matrix.d = mulFixed(yScale, fixedOf(std::cos(yr)));
    setModified();
    transformFlags |= kHNNodeScriptMoved;
}

// Gives the extent of the subtree in the parent's coordinates. A child's result comes back in this
// node's coordinates and is mapped once more, so a box is boxed again at every level. Under nested
// rotations the result can be larger than that of getBbox, which maps each node's box just once.
void YLDisplayNode::getBounds(YLRect* rect)
{
    HNRect_setEmpty(rect);
    if (element != nullptr) {
        YLRect own;
        element->getBoundary(&own, this);
        YLRect drawn;
        getDrawingBounds(&drawn, true);
        if (!HNRect_isEmpty(&drawn))
            unionInto(&own, &drawn);
        if (!HNRect_isEmpty(&own))
            HNMatrix_transformRect(&matrix, &own, rect);
    }
    for (YLDisplayNode* c = firstChild; c != nullptr; c = c->nextSibling) {
        YLRect child;
        c->getBounds(&child);
        if (HNRect_isEmpty(&child))
            continue;
        YLRect mapped;
        HNMatrix_transformRect(&matrix, &child, &mapped);
        YLRect merged;
        HNRect_union(rect, &mapped, &merged);
        *rect = merged;
    }
}

namespace {

// Walks the subtree with a fixed stack. Every matrix on the stack maps straight to the output
// coordinates, so the boxes can be joined on the way up without further mapping. Entry 0 carries
// the identity and collects the result; `top` sits at entry 1.
void subtreeBounds(YLDisplayNode* top, YLRect* out, uint8_t parentCoords, bool strokes)
{
    constexpr int kLevels = 32;
    struct Level {
        YLDisplayNode* node;
        YLMatrix m;
        YLRect r;
    };
    Level st[kLevels];
    HNMatrix_makeIdentity(&st[0].m);
    HNRect_setEmpty(&st[0].r);
    auto enter = [&](int i, YLDisplayNode* n, const YLMatrix& m) {
        st[i].node = n;
        st[i].m = m;
        HNRect_setEmpty(&st[i].r);
        YLRect local;
        n->getDrawingBounds(&local, strokes);
        if (n->element != nullptr) {
            YLRect own;
            if (strokes)
                n->element->getBoundary(&own, n);
            else
                n->element->getRect(&own, n);
            if (!HNRect_isEmpty(&own))
                unionInto(&local, &own);
        }
        if (!HNRect_isEmpty(&local))
            HNMatrix_transformRect(&m, &local, &st[i].r);
    };
    // With parentCoords the top node's own matrix is included; without it the result is in the
    // node's own coordinates.
    enter(1, top, parentCoords ? top->matrix : st[0].m);
    int i = 1;
    bool down = true;
    for (;;) {
        YLDisplayNode* n = st[i].node;
        if (down && n->firstChild != nullptr) {
            // A tree too deep for the stack stops the player. The boxes gathered so far are folded
            // down into entry 0, so the caller still gets a defined, partial result.
            if (i + 1 >= kLevels) {
                if (top->display != nullptr && top->display->core != nullptr)
                    hn_player_abort(top->display->core->player, -1);
                for (int k = i; k >= 1; --k)
                    unionInto(&st[k - 1].r, &st[k].r);
                break;
            }
            YLMatrix m;
            HNMatrix_multiply(&n->firstChild->matrix, &st[i].m, &m);
            enter(i + 1, n->firstChild, m);
            ++i;
            continue;
        }
        // The subtree of this entry is finished and joins its parent's box. The test for entry 1
        // follows directly, so siblings of `top` stay out of the result.
        unionInto(&st[i - 1].r, &st[i].r);
        if (i == 1)
            break;
        if (n->nextSibling != nullptr) {
            YLMatrix m;
            HNMatrix_multiply(&n->nextSibling->matrix, &st[i - 1].m, &m);
            enter(i, n->nextSibling, m);
            down = true;
            continue;
        }
        // `down` is cleared so that the node returned to is not entered a second time; it goes on
        // with its next sibling instead.
        --i;
        down = false;
    }
    *out = st[0].r;
}

// Width or height of the node shown in its parent set to `pixels`, the other kept.
int resize(YLDisplayNode* n, YLFixed2 pixels, bool width)
{
    // Needs both boxes: the node's own, unscaled, and the one it takes up in its parent, which
    // supplies the size to keep. If either is empty there is nothing to scale and the result is 0.
    YLRect own, par;
    n->getBbox(&own, 0);
    n->getBbox(&par, 1);
    if (HNRect_isEmpty(&own) || HNRect_isEmpty(&par))
        return 0;
    const double theta = n->xRotation / 65536.0 * kPi / 180.0;
    const double s = std::fabs(std::sin(theta)), c = std::fabs(std::cos(theta));
    const double ow = double(own.xmax) - own.xmin, oh = double(own.ymax) - own.ymin;
    // The extent of the rotated box at scale 1, which the wanted size is divided by. Without
    // rotation, an own box of 2000 by 1000 twips set to a width of 50 pixels has a target of 1000,
    // so xScale becomes 0.5; a shown height of 1000 keeps yScale at 1.0.
    const double across = ow * c + oh * s, down = ow * s + oh * c;
    const double target = YLFixed2_value(&pixels) * 20.0;
    const double keptWidth = double(par.xmax) - par.xmin, keptHeight = double(par.ymax) - par.ymin;
    const double xs = across == 0 ? 0.0 : (width ? target : keptWidth) / across;
    const double ys = down == 0 ? 0.0 : (width ? keptHeight : target) / down;
    n->xScale = fixedOf(xs);
    n->yScale = fixedOf(ys);
    n->_updateMatrix();
    return 1;
}

} // namespace

void YLDisplayNode::getBbox(YLRect* out, uint8_t parentCoords)
{
    subtreeBounds(this, out, parentCoords, true);
}

void YLDisplayNode::getRect(YLRect* out, uint8_t parentCoords)
{
    subtreeBounds(this, out, parentCoords, false);
}

// Has to be called after `name` changes, since the flag is a copy of "has a name that is not
// empty".
void YLDisplayNode::updateNameFlag()
{
    if (name != nullptr && YLString_length(name) != 0)
        treeFlags |= kHNTreeNamed;
    else
        treeFlags &= static_cast<uint8_t>(~kHNTreeNamed);
}

int YLDisplayNode::setWidth(YLFixed2 pixels) { return resize(this, pixels, true); }
int YLDisplayNode::setHeight(YLFixed2 pixels) { return resize(this, pixels, false); }

// Covers the node's own element; children and script drawings are not included.
void YLDisplayNode::getHitBounds(YLRect* rect)
{
    HNRect_setEmpty(rect);
    if (element != nullptr)
        element->getBoundary(rect, this);
}

// The plain node has no text of its own to put in the draw list item. A size of 0 leaves the
// buffer untouched.
void YLDisplayNode::describe(char* out, uint32_t size) const
{
    if (size > 0)
        out[0] = '\0';
}

// Multiplies the matrices up the parent chain at call time, so the result holds even before the
// change walk has run. Unlike worldMatrix it leaves out the shift of scroll rectangles.
void YLDisplayNode::getStageMatrix(YLMatrix* out) const
{
    YLMatrix m = matrix;
    for (const YLDisplayNode* p = parent; p != nullptr; p = p->parent) {
        YLMatrix next;
        HNMatrix_multiply(&m, &p->matrix, &next);
        m = next;
    }
    *out = m;
}

YLDisplayNodeContainer::YLDisplayNodeContainer(YLDisplay* owner, YLElement* character)
    : YLDisplayNodeInteractive(owner, character)
{
    transformFlags |= kHNNodeContainer;
}

// A derived destructor's body runs before the base destructor, so the core drops the clip while
// its children and its program still exist.
YLDisplayNodeContainer::~YLDisplayNodeContainer()
{
    if (glFilterBlendBitmapData != nullptr)
        glFilterBlendBitmapData->release();
    if (display != nullptr && display->core != nullptr)
        display->core->removeMovieClip(this);
}

YLDisplayNodeInteractive::YLDisplayNodeInteractive(YLDisplay* owner, YLElement* character)
    : YLDisplayNode(owner, character)
{
    for (uint8_t& s : pointerStates)
        s = kHNStateUp;
    state = kHNStateUp;
}

// Records one pointer's state and reduces those of all pointers to one by priority. If pointer 0
// is down and pointer 1 moves over, the combined state stays down. With pointer -1 the new state
// is passed on as it is and no pointer's record changes.
void YLDisplayNodeInteractive::changeState(uint8_t newState, int pointer)
{
    uint8_t combined = newState;
    if (pointer != -1) {
        if (pointer >= 0 && pointer < kHNPointerCount)
            pointerStates[pointer] = newState;
        // Any pointer pressed, else any pressed outside, else any hovering, else up.
        uint8_t any = 0;
        for (uint8_t s : pointerStates)
            any |= s;
        combined = (any & kHNStateDown) ? kHNStateDown
            : (any & kHNStateOutDown)   ? kHNStateOutDown
            : (any & kHNStateOver)      ? kHNStateOver
                                        : kHNStateUp;
    }
    // The node's class decides what a change does and stores the state.
    if (stateChange != nullptr)
        stateChange(this, combined);
}

// Memory comes from the display's heap and the object is constructed in place, so it must be
// released through YLDisplayNode_delete, which pairs the destructor with the manager's free.
// Returns null when memory runs out.
YLDisplayNode* YLDisplayNode_new(YLDisplay* display, YLElement* element)
{
    void* memory = YLMemoryManager::allocClear(display->heap, sizeof(YLDisplayNode));
    if (memory == nullptr)
        return nullptr;
    return new (memory) YLDisplayNode(display, element);
}

void YLDisplayNode_delete(YLDisplayNode* node)
{
    if (node == nullptr)
        return;
    node->~YLDisplayNode();
    YLMemoryManager::free(node);
}

void YLDisplay_installRenderDriver(YLRenderDriverMaker maker) { driverMaker.store(maker); }

// The order matters: heap and core first, as the later steps use them, then the raster, the
// driver, and the root that nodes hang under. A failure returns false at once and leaves what was
// already made in the members. Without an installed driver maker the display runs with a null
// driver.
bool YLDisplay::_init(HNCore* owner)
{
    core = owner;
    heap = owner->heap;
    HNRect_setEmpty(&frameRect);
    HNRect_setEmpty(&extClipRect);
    HNMatrix_makeIdentity(&displayMatrix);
    HNMatrix_makeIdentity(&rasterMatrix);
    canvasRect = kEmptyRect;
    quality = 2;
    appliedQuality = -1;
    raster = HNRaster_new(heap, this, owner->player, abortedPlayer);
    if (raster == nullptr)
        return false;
    raster->core = owner;
    raster->stopPlayer = abortPlayer;
    const int8_t level = owner->player != nullptr ? int8_t(owner->player->quality) : 2;
    HNRaster_setQuality(raster, level);
    appliedQuality = level;
    if (const YLRenderDriverMaker maker = driverMaker.load()) {
        driver = maker(this);
        if (driver == nullptr)
            return false;
    }
    focusColour[0] = 255;
    focusColour[1] = 255;
    focusColour[2] = 0;
    focusColour[3] = 255;
    void* memory = YLMemoryManager::allocClear(heap, sizeof(YLDisplayNodeContainer));
    if (memory == nullptr)
        return false;
    // The root is a container without an element: it shows nothing itself, and the code here tests
    // `element` for null because of such nodes.
    root = new (memory) YLDisplayNodeContainer(this, nullptr);
    setModified();
    return true;
}

// The root is deleted while the raster, the driver object and the core still exist, because node
// destructors reach back into the display.
void YLDisplay::finalize()
{
    if (driver != nullptr)
        driver->terminate(true);
    YLDisplayNode_delete(root);
    root = nullptr;
    // The driver's fill styles and the nodes' edges go before the raster they were made for.
    if (driver != nullptr) {
        driver->~YLRenderDriver();
        YLMemoryManager::free(driver);
        driver = nullptr;
    }
    HNRaster_delete(raster);
    raster = nullptr;
    if (drawList != nullptr)
        YLMemoryManager::free(drawList);
    drawList = nullptr;
    // Counts and capacities are zeroed along with the pointers, so adding an item later would
    // start a new list instead of writing to freed memory.
    drawCount = drawCapacity = 0;
    if (textList != nullptr)
        YLMemoryManager::free(textList);
    textList = nullptr;
    textCount = textCapacity = 0;
}

uint8_t YLDisplay::rasterShift() const
{
    return raster != nullptr ? uint8_t(raster->qualityShift) : uint8_t{0};
}

void YLDisplay::setQuality(int8_t level)
{
    if (level > 3)
        level = 3;
    if (level < 0)
        level = 0;
    // The player's value is updated even when the raster already has this level, so the two agree.
    if (core != nullptr && core->player != nullptr)
        core->player->quality = uint8_t(level);
    if (level == appliedQuality)
        return;
    appliedQuality = level;
    if (raster != nullptr)
        HNRaster_setQuality(raster, level);
    // The raster's sub-pixel shift can change with the quality, and rasterMatrix and canvasRect
    // are expressed in it, so both are rebuilt.
    updateDisplayMatrix();
}

void YLDisplay::setModified()
{
    if (root != nullptr)
        root->setModified();
}

void YLDisplay::checkModified()
{
    if (modified && root != nullptr) {
        root->checkModified();
        // Cleared after the walk, not before, because invalidateRect sets it again while the walk
        // runs.
        modified = 0;
    }
}

// Replaces the dirty list with one rectangle for the whole canvas. Unlike invalidateAll it leaves
// redrawAll alone, so this goes through the ordinary dirty list.
void YLDisplay::invalidate()
{
    if (HNRect_isEmpty(&canvasRect))
        return;
    dirty[0] = canvasRect;
    dirtyArea[0] = areaOf(canvasRect);
    dirtyCount = 1;
    modified = 1;
}

// Joins at most one pair, the one whose union adds the least area, and returns 1 if it did. Two 10
// by 10 squares side by side have a union of 200 and a growth of 0, so they merge. With a gap of
// 10 the union is 300 and the growth 100, so they merge only under `force`.
int YLDisplay::mergeDirties(uint8_t force)
{
    if (dirtyCount < 2)
        return 0;
    int bi = -1, bj = -1;
    int64_t best = 0;
    for (int i = 0; i < dirtyCount; ++i) {
        for (int j = i + 1; j < dirtyCount; ++j) {
            YLRect u;
            HNRect_union(&dirty[i], &dirty[j], &u);
            // Signed 64-bit arithmetic is needed: for overlapping rectangles the growth can be
            // negative.
            const int64_t growth
                = int64_t(areaOf(u)) - int64_t(dirtyArea[i]) - int64_t(dirtyArea[j]);
            if (!force && growth > 0)
                continue;
            if (bi < 0 || growth <= best) {
                best = growth;
                bi = i;
                bj = j;
            }
        }
    }
    if (bi < 0)
        return 0;
    YLRect u;
    HNRect_union(&dirty[bi], &dirty[bj], &u);
    dirty[bi] = u;
    dirtyArea[bi] = areaOf(u);
    // The entries behind the merged one move down by one place, areas and rectangles together,
    // since both arrays share an index.
    for (int k = bj; k + 1 < dirtyCount; ++k) {
        dirty[k] = dirty[k + 1];
        dirtyArea[k] = dirtyArea[k + 1];
    }
    --dirtyCount;
    return 1;
}

namespace {

bool overlapsOpen(const YLRect& a, const YLRect& b)
{
    // Rectangles that merely touch do not overlap: with a.xmax equal to b.xmin they have no pixel
    // in common.
    return !HNRect_isEmpty(&a) && !HNRect_isEmpty(&b) && b.xmin < a.xmax && a.xmin < b.xmax
        && b.ymin < a.ymax && a.ymin < b.ymax;
}

} // namespace

// Prepares the dirty list for drawing: merges what costs no extra area, then splits the rest so
// that shared pixels are not painted twice.
void YLDisplay::decomposeDirties()
{
    while (mergeDirties(0)) { }
    auto overlapping = [this] {
        for (int i = 0; i < dirtyCount; ++i)
            for (int j = i + 1; j < dirtyCount; ++j)
                if (overlapsOpen(dirty[i], dirty[j]))
                    return true;
        return false;
    };
    // At most two splitting passes; an overlap that outlasts both leaves the list as it is.
    for (int pass = 0; pass < 2; ++pass) {
        if (!overlapping())
            break;
        for (int i = 0; i < dirtyCount; ++i)
            for (int j = i + 1; j < dirtyCount; ++j)
                if (overlapsOpen(dirty[i], dirty[j])) {
                    HNRect_decompose(&dirty[i], &dirty[j]);
                    dirtyArea[i] = areaOf(dirty[i]);
                    dirtyArea[j] = areaOf(dirty[j]);
                }
        if (pass == 1 && overlapping())
            return;
    }
    if (!HNRect_isEmpty(&extClipRect)) {
        YLRect limit;
        // The outer clip is kept in stage coordinates, so it goes through the raster matrix before
        // it is compared with dirty rectangles. An entry wholly outside it stays in the list as an
        // empty one with area 0.
        HNMatrix_transformRect(&rasterMatrix, &extClipRect, &limit);
        for (int i = 0; i < dirtyCount; ++i) {
            YLRect both;
            HNRect_intersection(&dirty[i], &limit, &both);
            dirty[i] = both;
            dirtyArea[i] = areaOf(both);
        }
    }
}

namespace {

// Clears the parent pointer as well, so readyToDelete, which climbs through it, has to come first.
// A node that is not a child of `parent` is left alone.
void unlinkChild(YLDisplayNode* parent, YLDisplayNode* node)
{
    for (YLDisplayNode** link = &parent->firstChild; *link != nullptr;
         link = &(*link)->nextSibling) {
        if (*link == node) {
            *link = node->nextSibling;
            node->nextSibling = nullptr;
            node->parent = nullptr;
            return;
        }
    }
}

YLDisplayNode* childAtDepth(YLDisplayNode* parent, uint32_t depth)
{
    // The children are in depth order: the scan ends at the first deeper one.
    for (YLDisplayNode* c = parent->firstChild; c != nullptr && c->depth <= depth;
         c = c->nextSibling)
        if (c->depth == depth)
            return c;
    return nullptr;
}

// Copies just the fields the record's flags announce and keeps the others. It does not mark the
// node modified; placeObject does that afterwards.
void applyPlace(YLDisplayNode* node, const HNControlPlaceObject* place, YLMemoryManager* heap)
{
    if (place->flags & kHNPlaceMatrix)
        node->setMatrix(&place->matrix, 1);
    if (place->flags & kHNPlaceCxform)
        node->cxform = place->cxform;
    if (place->flags & kHNPlaceRatio)
        node->ratio = place->ratio;
    if (place->flags & kHNPlaceClipDepth)
        node->clipDepth = place->clipDepth;
    if ((place->flags & kHNPlaceName) && place->name != nullptr) {
        if (node->name != nullptr)
            YLString_unref(node->name);
        // The old name's reference is dropped first and the flag refreshed afterwards, so
        // kHNTreeNamed follows the new text.
        node->name = YLString_new(place->name, heap);
        node->updateNameFlag();
    }
}

// The record changes nothing of the node: same ratio, clip depth, colour transform and matrix
// where the record gives them.
bool samePlacement(const YLDisplayNode* node, const HNControlPlaceObject* place)
{
    // True lets placeObject skip the node altogether, so a field the record gives must be compared
    // here. A record that carries a name counts as a change without looking at the text.
    if ((place->flags & kHNPlaceMatrix)
        && std::memcmp(&node->matrix, &place->matrix, sizeof node->matrix) != 0)
        return false;
    if (place->flags & kHNPlaceCxform) {
        const YLCxform& a = node->cxform;
        const YLCxform& b = place->cxform;
        if (a.kind != b.kind || a.multRed != b.multRed || a.multGreen != b.multGreen
            || a.multBlue != b.multBlue || a.multAlpha != b.multAlpha || a.addRed != b.addRed
            || a.addGreen != b.addGreen || a.addBlue != b.addBlue || a.addAlpha != b.addAlpha)
            return false;
    }
    if ((place->flags & kHNPlaceRatio) && node->ratio != place->ratio)
        return false;
    if ((place->flags & kHNPlaceClipDepth) && node->clipDepth != place->clipDepth)
        return false;
    if (place->flags & kHNPlaceName)
        return false;
    return true;
}

} // namespace

YLSWFParser* YLFilterList::getFromParserSkip(YLSWFParser* parser, uint8_t count, HNPlayer*)
{
    // Bytes after the id; gradient filters add five per colour (their first byte), convolution
    // four per matrix term (columns and rows, its first two bytes).
    static const uint8_t kFixed[8] = {23, 9, 15, 27, 20, 15, 80, 20};
    for (uint8_t i = 0; i < count && parser->bytesLeft() > 0; ++i) {
        const uint8_t id = parser->getU8();
        if (id >= 8)
            continue;
        // The count bytes are peeked at, not consumed, since the fixed length already includes
        // them. Id 4 with 3 colours skips 20 + 15 = 35 bytes, and id 5 with 3 columns and 3 rows
        // skips 15 + 36 = 51. The skip is held to the bytes left, so a truncated record ends at
        // the end of the data.
        uint32_t skip = kFixed[id];
        if ((id == 4 || id == 7) && parser->bytesLeft() >= 1)
            skip += parser->cur[0] * 5u;
        else if (id == 5 && parser->bytesLeft() >= 2)
            skip += parser->cur[0] * parser->cur[1] * 4u;
        parser->cur += skip < parser->bytesLeft() ? skip : parser->bytesLeft();
    }
    return parser;
}

// Applies one placement record. Without a character it can only move what is at that depth; with
// one it keeps a node this same frame placed before, or builds a new node and swaps it in. Frame
// index 0xFFFF stands for a placement outside the timeline, which the script-moved rule and
// timeline removal leave alone. Null means the record had no effect.
YLDisplayNode* YLDisplay::placeObject(YLDisplay* display, YLDisplayNode* parent,
    uint16_t frameIndex, const HNControlPlaceObject* place, bool runInit, void*, HNPlayer* player)
{
    if (parent == nullptr)
        return nullptr;
    YLDisplayNode* old = childAtDepth(parent, place->depth);
    const bool newCharacter = (place->flags & kHNPlaceCharacter) && place->character != nullptr;
    // The timeline no longer moves a node that a script has moved.
    if (old != nullptr && frameIndex != 0xFFFF && (old->transformFlags & kHNNodeScriptMoved))
        return nullptr;
    if (!newCharacter) {
        // A record without a character needs both the move flag and a node at the depth; otherwise
        // there is nothing it could change.
        if (!(place->flags & kHNPlaceMove) || old == nullptr)
            return nullptr;
        if (!samePlacement(old, place)) {
            applyPlace(old, place, display->heap);
            old->setModified();
        }
        return old;
    }
    if (old != nullptr && old->element == place->character && old->placedFrame == frameIndex) {
        // The frame placing it runs again (a loop or a replay): the node stays, and an
        // unchanged placement leaves it untouched so static content is not redrawn.
        if (!samePlacement(old, place)) {
            applyPlace(old, place, display->heap);
            old->setModified();
        }
        return old;
    }
    // The replacement is created before the old node is touched, so a failure here leaves the old
    // one on display.
    YLDisplayNode* node = place->character->createDisplayNode(display);
    if (node == nullptr)
        return nullptr;
    node->depth = place->depth;
    node->placedFrame = frameIndex;
    if (old != nullptr && (place->flags & kHNPlaceMove)) {
        // Replacing a character keeps what the record does not give.
        node->setMatrix(&old->matrix, 1);
        node->cxform = old->cxform;
        node->ratio = old->ratio;
        // The first placement's frame is kept. A node placed in frame 3 and replaced in frame 8
        // still counts as placed in 3, so removeObjectsAfterFrame for frame 5 leaves it in place.
        node->placedFrame = old->placedFrame;
    }
    applyPlace(node, place, display->heap);
    // Clips, buttons and text fields placed without a name are named by character and depth.
    const char* prefix = place->character->kind == kYLElementSprite ? "mc"
        : place->character->kind == kYLElementButton                ? "btn"
        : place->character->kind == kYLElementDynamicText           ? "et"
                                                                    : nullptr;
    if (node->name == nullptr && prefix != nullptr) {
        char text[24];
        // A sprite with character id 12 at depth 5 is named "mc12_5". A name given by the record
        // was set by applyPlace just before and takes precedence.
        std::snprintf(text, sizeof text, "%s%u_%u", prefix, unsigned{place->character->characterId},
            unsigned{place->depth});
        node->name = YLString_new(text, display->heap);
        node->updateNameFlag();
    }
    // Clips, buttons and text fields get their script objects.
    if (place->character->kind == kYLElementSprite) {
        node->program = HNProgram_new(&player->vm, node, kHNProgramSprite);
        // A clip with a constructor link is only queued here; the constructor is not called at
        // this point, as the node is not yet linked under its parent.
        if (node->program != nullptr && node->program->constructorLink != nullptr)
            display->core->constructorQueue.addConstruct(node);
    } else if (place->character->kind == kYLElementButton)
        node->program = HNProgram_new(&player->vm, node, kHNProgramButton);
    else if (place->character->kind == kYLElementDynamicText)
        node->program = HNProgram_new(&player->vm, node, kHNProgramEditText);
    if (old != nullptr) {
        // Invalidate, unlink, delete, in that order: the first step needs the parent link and the
        // last one frees the node.
        old->readyToDelete();
        unlinkChild(parent, old);
        YLDisplayNode_delete(old);
    }
    YLDisplayNode** link = &parent->firstChild;
    while (*link != nullptr && (*link)->depth < place->depth)
        link = &(*link)->nextSibling;
    node->nextSibling = *link;
    *link = node;
    // The parent must be set before setModified, otherwise the climb would flag no ancestor and
    // the change walk would pass the new node by.
    node->parent = parent;
    node->setModified();
    node->onPlaced();
    // A clip placed to run shows its first frame in the frame that places it: its own timeline
    // step runs now, not a frame later (it is at the head of the clip list, which the step that
    // placed it has passed). Only within the depth the tree walks take: a deeper clip (a
    // sprite that places itself) keeps its first frame for the next step, and the change walk
    // of this frame stops the player.
    if (runInit && place->character->kind == kYLElementSprite && !player->aborted) {
        // Counts the parent and its ancestors, stopping at 32. A clip placed directly under the
        // root finds 1 level and runs its step.
        int levels = 0;
        for (const YLDisplayNode* n = parent; n != nullptr && levels < 32; n = n->parent)
            ++levels;
        if (levels < 32)
            static_cast<YLDisplayNodeContainer*>(node)->process();
    }
    return node;
}

// Removes `node`, or the child at `depth` when no node is given. Returns 1 when it was removed or
// its removal is pending, and 0 when nothing was done.
int YLDisplay::removeObject(YLDisplay* display, YLDisplayNode* parent, uint16_t frameIndex,
    uint32_t depth, YLDisplayNode* node)
{
    if (parent == nullptr)
        return 0;
    if (node == nullptr)
        node = childAtDepth(parent, depth);
    if (node == nullptr || node->parent != parent)
        return 0;
    // The timeline removes only what an earlier frame of it placed, never a script's clip.
    if (frameIndex != 0xFFFF && node->placedFrame >= frameIndex)
        return 0;
    // A node that still has unloading to do stays linked; clipsToRemove tells the core that clips
    // are waiting to be taken out.
    if (node->unloadBeforeRemoval()) {
        display->core->clipsToRemove = 1;
        return 1;
    }
    node->readyToDelete();
    unlinkChild(parent, node);
    YLDisplayNode_delete(node);
    return 1;
}

// Used when the timeline's position goes back: drops what later frames placed, keeps what `frame`
// itself or an earlier one placed, and leaves 0xFFFF nodes alone. The sibling is read first
// because the current child may be freed.
void YLDisplay::removeObjectsAfterFrame(YLDisplay* display, YLDisplayNode* parent, uint16_t frame)
{
    if (parent == nullptr)
        return;
    for (YLDisplayNode* c = parent->firstChild; c != nullptr;) {
        YLDisplayNode* next = c->nextSibling;
        if (c->placedFrame != 0xFFFF && c->placedFrame > frame && c->unloadBeforeRemoval()) {
            display->core->clipsToRemove = 1;
        } else if (c->placedFrame != 0xFFFF && c->placedFrame > frame) {
            c->readyToDelete();
            unlinkChild(parent, c);
            YLDisplayNode_delete(c);
        }
        c = next;
    }
}

// Removes at once, without the unload step and the frame test of removeObject.
void YLDisplay::removeObjectForce(YLDisplay* display, YLDisplayNode* node)
{
    if (node == nullptr || node->parent == nullptr)
        return;
    node->readyToDelete();
    unlinkChild(node->parent, node);
    YLDisplayNode_delete(node);
    (void)display;
}

namespace {

// Quotient in 16.16, cut toward zero: 240 pixels over 4800 twips gives 3276. The 64-bit operand
// keeps the shift from overflowing, and a zero divisor gives 0.
int32_t fixDiv(int64_t a, int64_t b) { return b == 0 ? 0 : int32_t((a << 16) / b); }

// Stage twips to canvas units at sub-pixel shift `s` (0: pixels) for the player's canvas mode,
// zoom and view matrix. False when the stage or the canvas has no size.
bool computeDisplayMatrix(
    const YLRect& frame, const HNCanvas& canvas, HNPlayer* player, uint8_t s, YLMatrix* out)
{
    // The stage is measured in twips and the canvas in sub-pixels, so the ratios below are already
    // scaled for the raster.
    const int32_t sw = frame.xmax - frame.xmin, sh = frame.ymax - frame.ymin;
    const int32_t w = int32_t{canvas.width} << s, h = int32_t{canvas.height} << s;
    if (HNRect_isEmpty(&frame) || sw <= 0 || sh <= 0 || w == 0 || h == 0)
        return false;
    const int32_t mode = player->canvasMode;
    const int32_t orientation = mode & 0xC;
    YLMatrix m{0, 0, 0, 0, 0, 0};
    const int32_t u = int32_t((int64_t{1} << (s + 16)) / 20);
    if (mode & 0x2) {
        // Mirrored layouts.
        switch (orientation) {
        case 0:
            // A mirrored axis has a negative scale, and the canvas size as translation brings it
            // back into view: stage x 0 lands at w and x sw at 0.
            m = YLMatrix{-fixDiv(w, sw), 0, 0, u, w, 0};
            break;
        case 4:
            m = YLMatrix{0, -fixDiv(h, sw), -fixDiv(w, sh), 0, w, h};
            break;
        case 8:
            m = YLMatrix{u, 0, 0, -fixDiv(h, sh), 0, h};
            break;
        default:
            m = YLMatrix{0, fixDiv(h, sw), fixDiv(w, sh), 0, 0, 0};
            break;
        }
    } else if (orientation != 0) {
        // Turned layouts, stretched over the whole canvas.
        switch (orientation) {
        case 4:
            // A quarter turn exchanges the axes, so stage width is fitted to canvas height and the
            // reverse. The stage origin lands at (w, 0) and the point (sw, 0) at (w, h).
            m = YLMatrix{0, fixDiv(h, sw), -fixDiv(w, sh), 0, w, 0};
            break;
        case 8:
            m = YLMatrix{-fixDiv(w, sw), 0, 0, -fixDiv(h, sh), w, h};
            break;
        default:
            m = YLMatrix{0, -fixDiv(h, sw), fixDiv(w, sh), 0, 0, h};
            break;
        }
    } else {
        const int32_t scaleMode = mode & 0x101;
        if (scaleMode == 0x001) {
            // The unscaled mode: one pixel per 20 twips, rounded to 3277 at s = 0. A canvas with
            // more real than logical pixels is scaled up to match: 480 real over 240 logical
            // doubles the x scale. Logical sizes of 0 and 0xFFFF are passed over.
            m.a = m.d = int32_t(((int64_t{1} << (s + 16)) + 10) / 20);
            if (canvas.logicalWidth != 0xFFFF && canvas.logicalWidth != 0)
                m.a = int32_t(int64_t{m.a} * canvas.width / canvas.logicalWidth);
            if (canvas.logicalHeight != 0xFFFF && canvas.logicalHeight != 0)
                m.d = int32_t(int64_t{m.d} * canvas.height / canvas.logicalHeight);
        } else {
            // The zoom of the scaled modes stays within 1.0 to 3.0.
            int32_t zoom = player->zoom;
            zoom = zoom < 0x10000 ? 0x10000 : (zoom > 0x30000 ? 0x30000 : zoom);
            // The limited zoom is written back, so the player holds the value actually used.
            player->zoom = zoom;
            const int32_t x = FixMul(fixDiv(w, sw), zoom);
            const int32_t y = FixMul(fixDiv(h, sh), zoom);
            if (scaleMode == 0x101) {
                m.a = x;
                m.d = y;
            } else if (scaleMode == 0x100) {
                // The larger scale covers the canvas and may cut the stage; the smaller one in the
                // next branch fits the whole stage inside. For 4800 by 6400 twips on 480 by 800
                // pixels the scales are 6553 and 8192: covering takes 8192, fitting 6553.
                m.a = m.d = x > y ? x : y;
            } else {
                m.a = m.d = x < y ? x : y;
            }
        }
        // Free space placed by the alignment code.
        const int32_t ex = w - FixMul(sw, m.a), ey = h - FixMul(sh, m.d);
        int32_t fx = 1, fy = 1; // halves of the free space: 0 none, 1 half, 2 all
        switch ((mode >> 4) & 0xF) {
        case 1:
            fx = 0;
            fy = 0;
            break; // LT
        case 2:
            fx = 1;
            fy = 0;
            break; // T
        case 3:
            fx = 2;
            fy = 0;
            break; // RT
        case 4:
            fx = 0;
            fy = 1;
            break; // L
        case 6:
            fx = 2;
            fy = 1;
            break; // R
        case 7:
            fx = 0;
            fy = 2;
            break; // LB
        case 8:
            fx = 1;
            fy = 2;
            break; // B
        case 9:
            fx = 2;
            fy = 2;
            break; // RB
        default:
            break; // centre
        }
        // Subtracting the scaled frame origin puts the stage's top left corner at the chosen
        // offset even when the frame does not start at 0.
        m.tx = (fx == 0 ? 0 : (fx == 1 ? ex / 2 : ex)) - FixMul(frame.xmin, m.a);
        m.ty = (fy == 0 ? 0 : (fy == 1 ? ey / 2 : ey)) - FixMul(frame.ymin, m.d);
    }
    // The view (zoom and pan) after it, its translation in pixels.
    YLMatrix view = player->userMatrix;
    // The translation must be scaled by the sub-pixel shift to match m, while the linear words
    // apply unchanged. The shift is done unsigned because the pan can be negative.
    view.tx = int32_t(uint32_t(view.tx) << s);
    view.ty = int32_t(uint32_t(view.ty) << s);
    HNMatrix_multiply(&m, &view, out);
    return true;
}

} // namespace

// Keeps two versions of the same layout: displayMatrix in whole pixels for the draw list and
// deviceToStage, and rasterMatrix in sub-pixels for the change walk and the dirty rectangles. It
// has to be called again when the canvas, stage, view or quality changes.
void YLDisplay::updateDisplayMatrix()
{
    HNPlayer* player = core->player;
    YLMatrix m;
    if (!computeDisplayMatrix(frameRect, canvas, player, 0, &m)) {
        // No stage yet: one pixel per 20 twips, then the view.
        const YLMatrix unit{0x10000 / 20, 0, 0, 0x10000 / 20, 0, 0};
        HNMatrix_multiply(&unit, &player->userMatrix, &m);
    }
    displayMatrix = m;
    // The raster draws in sub-pixels: the same layout at its shift.
    const uint8_t s = rasterShift();
    YLMatrix r;
    if (!computeDisplayMatrix(frameRect, canvas, player, s, &r)) {
        // Without a usable stage size the pixel matrix is scaled up to sub-pixels, translation
        // included.
        r = displayMatrix;
        r.a <<= s;
        r.b <<= s;
        r.c <<= s;
        r.d <<= s;
        r.tx <<= s;
        r.ty <<= s;
    }
    const YLRect whole{0, 0, int32_t{canvas.width} << s, int32_t{canvas.height} << s};
    // Compared before the members are overwritten. When something differs the root is marked,
    // because render matrices contain the raster matrix and the whole tree must be recomputed.
    const bool same = std::memcmp(&r, &rasterMatrix, sizeof r) == 0
        && std::memcmp(&whole, &canvasRect, sizeof whole) == 0;
    rasterMatrix = r;
    canvasRect = canvas.width > 0 && canvas.height > 0 ? whole : kEmptyRect;
    if (!same)
        setModified();
    invalidateAll();
    updateDisplayMatrixGL();
}

// Switches the canvas between GL (renderer 1) and a software pixel format. Asking for the mode
// already in use changes no format. The result is 2 when the host has no EGL and 0 otherwise.
int32_t YLDisplay::setRenderer(int32_t renderer, bool keepEGL)
{
    HNPlayer* player = core->player;
    if (raster != nullptr)
        raster->fullRedrawCount = 2;
    if (!hncb_HasEGL(player))
        return 2;
    if (renderer == 1) {
        if (canvas.pixelFormat == kHNPixelFormatGL)
            return 0;
        // Resources are freed while the old format is still set. The format is read again
        // afterwards, so a switch made during that call is not repeated.
        core->freeRenderResources(true);
        if (canvas.pixelFormat == kHNPixelFormatGL)
            return 0;
        canvas.pixelFormat = kHNPixelFormatGL;
        // The driver brings GL up; a host that fails it has stopped the player.
        if (driver != nullptr)
            (void)driver->resetCanvas();
        invalidateAll();
        return 0;
    }
    if (canvas.pixelFormat != kHNPixelFormatGL && canvas.pixelFormat != 16)
        return 0;
    core->freeRenderResources(true);
    canvas.pixelFormat = kHNPixelFormatR5G6B5;
    // The format is set before the host is asked for its canvas, so the host sees what is wanted
    // when it fills in the structure.
    hncb_CanvasGet(player, &canvas);
    if (driver != nullptr) {
        (void)driver->resetCanvas(); // a software canvas needs nothing brought up
        if (!keepEGL)
            driver->terminate(true);
    }
    redrawAll = 1;
    invalidateAll();
    return 0;
}

// While redrawAll is set, invalidateRect returns early, as single rectangles add nothing to a full
// repaint.
void YLDisplay::invalidateAll()
{
    redrawAll = 1;
    modified = 1;
}

// Takes a rectangle in raster sub-pixels, cuts it to the canvas and adds it to the dirty list. A
// null or empty one is ignored.
void YLDisplay::invalidateRect(const YLRect* deviceRect, bool widen)
{
    if (redrawAll || deviceRect == nullptr || HNRect_isEmpty(deviceRect))
        return;
    modified = 1;
    YLRect r = *deviceRect;
    // Two whole pixels of margin on the raster's scale: at a shift of 2 that is 8 units.
    if (widen)
        HNRect_expand(&r, 2 << rasterShift());
    if (HNRect_isEmpty(&r) || !HNRect_hasIntersection(&r, &canvasRect))
        return;
    YLRect clipped;
    HNRect_intersection(&r, &canvasRect, &clipped);
    if (HNRect_isEmpty(&clipped) || dirtyCount >= 4)
        return;
    dirty[dirtyCount] = clipped;
    dirtyArea[dirtyCount] = areaOf(clipped);
    // The list works with four entries. Filling the fourth forces a merge, which brings the count
    // back to three and leaves room for the next call; below that a pair is merged only when it
    // costs no extra area.
    ++dirtyCount;
    (void)mergeDirties(dirtyCount == 4 ? 1 : 0);
}

// Turns a device position into stage twips through the inverse of displayMatrix. With one pixel
// per 20 twips, no offset and no sub-pixel shift, x = 10 comes out as about 200.
void YLDisplay::deviceToStage(int32_t x, int32_t y, int32_t* sx, int32_t* sy) const
{
    YLMatrix inverse;
    HNMatrix_inverse(&displayMatrix, &inverse);
    const int64_t px = int64_t{x} << subPixelShift;
    const int64_t py = int64_t{y} << subPixelShift;
    // The inverse maps device units to twips; products are taken in 64 bits and rounded.
    *sx = static_cast<int32_t>(
        ((px * inverse.a + py * inverse.c + 0x8000) >> 16) + int64_t{inverse.tx});
    *sy = static_cast<int32_t>(
        ((px * inverse.b + py * inverse.d + 0x8000) >> 16) + int64_t{inverse.ty});
}

namespace {

// State of one pass over the tree. `path` holds the depths from the root's child downward, up to
// four of them, and `level` counts on beyond that.
struct DrawWalk {
    YLDisplay* display;
    uint32_t path[4];
    int level;
};

// Appends one item; walkNode has made sure the node has an element. When the list cannot grow, the
// item is dropped, drawOwn is not called for it, and the list and its capacity stay as they were.
void addItem(DrawWalk& walk, YLDisplayNode* node, const YLMatrix& toDevice, const YLCxform& cx,
    uint8_t state)
{
    YLDisplay* d = walk.display;
    if (d->drawCount == d->drawCapacity) {
        const uint32_t grown = d->drawCapacity == 0 ? 16 : d->drawCapacity * 2;
        void* more = YLMemoryManager::realloc(d->heap, d->drawList, grown * sizeof(HNDrawItem));
        if (more == nullptr)
            return;
        d->drawList = static_cast<HNDrawItem*>(more);
        d->drawCapacity = grown;
    }
    HNDrawItem& item = d->drawList[d->drawCount++];
    // Grown memory is not cleared and old slots are reused between frames, so the item is zeroed
    // before it is filled.
    std::memset(&item, 0, sizeof item);
    item.characterId = node->element->characterId;
    item.kind = node->element->kind;
    std::memcpy(item.depthPath, walk.path, sizeof item.depthPath);
    item.matrix = toDevice;
    item.cxform = cx;
    item.state = state;
    YLRect own;
    node->element->getBoundary(&own, node);
    if (HNRect_isEmpty(&own)) {
        HNRect_setEmpty(&item.deviceBounds);
    } else {
        YLRect mapped;
        HNMatrix_transformRect(&toDevice, &own, &mapped);
        // The mapped box is brought back to whole pixels by the display's own shift.
        const uint8_t s = d->subPixelShift;
        HNRect_set(&item.deviceBounds, mapped.xmin >> s, mapped.ymin >> s, mapped.xmax >> s,
            mapped.ymax >> s);
    }
    node->describe(item.text, sizeof item.text);
    node->drawOwn(toDevice, cx);
}

// Visits nodes parent first and siblings in list order, so items come out from the lowest depth
// up. A hidden node takes its whole subtree out of the list.
void walkNode(DrawWalk& walk, YLDisplayNode* node, const YLMatrix& parentToDevice,
    const YLCxform& parentCx, uint8_t state)
{
    if (!node->visible)
        return;
    YLMatrix toDevice;
    HNMatrix_multiply(&node->matrix, &parentToDevice, &toDevice);
    // The node's own colour first, then its parent's.
    YLCxform cx;
    HNCxform_combine(&parentCx, &node->cxform, &cx);
    // A button's pointer state is handed to everything below it, until a button nested inside
    // replaces it with its own.
    if (node->transformFlags & kHNNodeButton)
        state = node->state;
    // A shape at depth 1 in a clip at depth 3 under the root gets the path 3, 1, 0, 0. Levels
    // beyond the fourth are counted but not recorded, so the decrement below still matches.
    if (walk.level < 4)
        walk.path[walk.level] = node->depth;
    ++walk.level;
    // Nodes with children, sprites and buttons add no item of their own; what they show comes from
    // the nodes below them.
    if (node->element != nullptr && node->firstChild == nullptr
        && node->element->kind != kYLElementSprite && node->element->kind != kYLElementButton)
        addItem(walk, node, toDevice, cx, state);
    for (YLDisplayNode* c = node->firstChild; c != nullptr; c = c->nextSibling)
        walkNode(walk, c, toDevice, cx, state);
    --walk.level;
    // The entry is cleared on the way out so that a shallower node visited next does not carry a
    // stale depth.
    if (walk.level < 4)
        walk.path[walk.level] = 0;
}

} // namespace

// Stores a copy of the item. Growing may move the list, so a pointer into it does not survive
// another call. If it cannot grow, the item is dropped.
void YLDisplay::addTextItem(const HNTextItem& item)
{
    if (textCount == textCapacity) {
        const uint32_t grown = textCapacity == 0 ? 32 : textCapacity * 2;
        void* more = YLMemoryManager::realloc(heap, textList, grown * sizeof(HNTextItem));
        if (more == nullptr)
            return;
        textList = static_cast<HNTextItem*>(more);
        textCapacity = grown;
    }
    textList[textCount++] = item;
}

// Starts both lists afresh each time but keeps their memory for the next frame. The walk begins at
// the root's children with displayMatrix, so the root's own matrix, colour and visibility play no
// part.
void YLDisplay::buildDrawList()
{
    drawCount = 0;
    textCount = 0;
    if (root == nullptr)
        return;
    DrawWalk walk{this, {0, 0, 0, 0}, 0};
    const YLCxform identity{0, 256, 256, 256, 256, 0, 0, 0, 0};
    for (YLDisplayNode* c = root->firstChild; c != nullptr; c = c->nextSibling)
        walkNode(walk, c, displayMatrix, identity, 0);
}
