// Display nodes placed at depths under a parent, as timelines and buttons place them; children
// are kept in depth order. Also the pointer state of interactive nodes, the hit test, the
// display matrix of the view and the draw list a frame would hand to the renderer.
#include "YLDisplay.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLElementBase.h"
#include "YLFixed.h"

YLDisplayNode::YLDisplayNode(YLDisplay* owner, YLElement* character)
    : display(owner), element(character)
{
    HNMatrix_makeIdentity(&matrix);
    cxform = YLCxform{0, 256, 256, 256, 256, 0, 0, 0, 0};
}

YLDisplayNode::~YLDisplayNode()
{
    for (YLDisplayNode* c = firstChild; c != nullptr;) {
        YLDisplayNode* next = c->nextSibling;
        c->parent = nullptr;
        YLDisplayNode_delete(c);
        c = next;
    }
    firstChild = nullptr;
    if (maskNode != nullptr)
        maskNode->maskedNode = nullptr;
    if (maskedNode != nullptr)
        maskedNode->maskNode = nullptr;
    maskNode = maskedNode = nullptr;
    if (display != nullptr && display->core != nullptr)
        display->core->forgetNode(this);
    if (name != nullptr)
        YLString_unref(name);
    if (program != nullptr) {
        HNProgram* p = program;
        program = nullptr;
        HNProgram_detach(p);
    }
}

void YLDisplayNode::setX(int32_t x)
{
    matrix.tx = x;
    markModified();
}

void YLDisplayNode::setY(int32_t y)
{
    matrix.ty = y;
    markModified();
}

void YLDisplayNode::getBounds(YLRect* rect)
{
    HNRect_setEmpty(rect);
    if (element != nullptr) {
        YLRect own;
        element->getBoundary(&own, this);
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

void YLDisplayNode::getHitBounds(YLRect* rect)
{
    HNRect_setEmpty(rect);
    if (element != nullptr)
        element->getBoundary(rect, this);
}

void YLDisplayNode::describe(char* out, uint32_t size) const
{
    if (size > 0)
        out[0] = '\0';
}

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

void YLDisplayNode::markModified()
{
    if (display != nullptr)
        display->modified = 1;
}

bool YLDisplayNode::isVisibleInTree() const
{
    for (const YLDisplayNode* n = this; n != nullptr; n = n->parent)
        if (!n->visible)
            return false;
    return true;
}

YLDisplayNodeContainer::YLDisplayNodeContainer(YLDisplay* owner, YLElement* character)
    : YLDisplayNodeInteractive(owner, character)
{
    flags1 |= kHNNodeContainer;
}

YLDisplayNodeContainer::~YLDisplayNodeContainer()
{
    if (display != nullptr && display->core != nullptr)
        display->core->removeMovieClip(this);
}

void YLDisplayNodeInteractive::changeState(uint8_t newState, int pointer)
{
    if (pointer < 0) {
        for (uint8_t& s : pointerStates)
            s = newState;
    } else if (pointer < kHNPointerCount) {
        pointerStates[pointer] = newState;
    }
    // The strongest state of any pointer is the node's: pressed, pressed outside, hovered.
    uint8_t combined = kHNStateUp;
    for (uint8_t s : pointerStates) {
        if (s == kHNStateDown)
            combined = kHNStateDown;
        else if (s == kHNStateOutDown && combined != kHNStateDown)
            combined = kHNStateOutDown;
        else if (s == kHNStateOver && combined == kHNStateUp)
            combined = kHNStateOver;
    }
    if (combined == state)
        return;
    if (stateChange != nullptr)
        stateChange(this, combined);
    else
        state = combined;
}

namespace {

bool hitsOwnArea(YLDisplayNode* node, int32_t x, int32_t y)
{
    YLRect bounds;
    node->getHitBounds(&bounds);
    if (HNRect_isEmpty(&bounds))
        return false;
    YLMatrix toStage;
    node->getStageMatrix(&toStage);
    YLRect mapped;
    HNMatrix_transformRect(&toStage, &bounds, &mapped);
    HNPoint p{x, y};
    return HNRect_hasPoint(&mapped, &p);
}

// Topmost first: the children of a node are kept lowest depth first.
YLDisplayNode* hitChildren(YLDisplayNode* parent, int32_t x, int32_t y)
{
    YLDisplayNode* stack[256];
    int n = 0;
    for (YLDisplayNode* c = parent->firstChild; c != nullptr && n < 256; c = c->nextSibling)
        stack[n++] = c;
    while (n > 0) {
        YLDisplayNode* c = stack[--n];
        if (!c->visible || !c->isInteractive())
            continue;
        if (YLDisplayNode* hit = static_cast<YLDisplayNodeInteractive*>(c)->hitButton(x, y))
            return hit;
    }
    return nullptr;
}

} // namespace

YLDisplayNode* YLDisplayNodeInteractive::hitButton(int32_t x, int32_t y)
{
    if (!visible)
        return nullptr;
    if (flags1 & kHNNodeButton) {
        // A button answers for its hit area (its element's boundary).
        return hitsOwnArea(this, x, y) ? this : nullptr;
    }
    if (element != nullptr && element->kind == kYLElementDynamicText)
        return hitsOwnArea(this, x, y) ? this : nullptr;
    YLDisplayNode* hit = hitChildren(this, x, y);
    if (hit != nullptr)
        return hit;
    if (flags1 & kHNNodeContainer) {
        auto* clip = static_cast<YLDisplayNodeContainer*>(this);
        // A clip with button handlers answers for its whole content.
        if (clip->hasButtonEvents()) {
            YLRect bounds;
            getBounds(&bounds);
            if (!HNRect_isEmpty(&bounds)) {
                YLMatrix parentToStage;
                HNMatrix_makeIdentity(&parentToStage);
                if (parent != nullptr)
                    parent->getStageMatrix(&parentToStage);
                YLRect mapped;
                HNMatrix_transformRect(&parentToStage, &bounds, &mapped);
                HNPoint p{x, y};
                if (HNRect_hasPoint(&mapped, &p))
                    return this;
            }
        }
    }
    return nullptr;
}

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

bool YLDisplay::_init(HNCore* owner)
{
    core = owner;
    heap = owner->heap;
    HNRect_setEmpty(&frameRect);
    HNRect_setEmpty(&extClipRect);
    HNMatrix_makeIdentity(&displayMatrix);
    quality = 2;
    void* memory = YLMemoryManager::allocClear(heap, sizeof(YLDisplayNodeContainer));
    if (memory == nullptr)
        return false;
    root = new (memory) YLDisplayNodeContainer(this, nullptr);
    return true;
}

void YLDisplay::finalize()
{
    YLDisplayNode_delete(root);
    root = nullptr;
    if (drawList != nullptr)
        YLMemoryManager::free(drawList);
    drawList = nullptr;
    drawCount = drawCapacity = 0;
    if (textList != nullptr)
        YLMemoryManager::free(textList);
    textList = nullptr;
    textCount = textCapacity = 0;
}

namespace {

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

YLDisplayNode* childAtDepth(YLDisplayNode* parent, uint16_t depth)
{
    for (YLDisplayNode* c = parent->firstChild; c != nullptr; c = c->nextSibling)
        if (c->depth == depth)
            return c;
    return nullptr;
}

void applyPlace(YLDisplayNode* node, const HNControlPlaceObject* place, YLMemoryManager* heap)
{
    if (place->flags & kHNPlaceMatrix)
        node->matrix = place->matrix;
    if (place->flags & kHNPlaceCxform)
        node->cxform = place->cxform;
    if (place->flags & kHNPlaceRatio)
        node->ratio = place->ratio;
    if (place->flags & kHNPlaceClipDepth)
        node->clipDepth = place->clipDepth;
    if ((place->flags & kHNPlaceName) && place->name != nullptr) {
        if (node->name != nullptr)
            YLString_unref(node->name);
        node->name = YLString_new(place->name, heap);
    }
}

} // namespace

YLDisplayNode* YLDisplay::placeObject(YLDisplay* display, YLDisplayNode* parent,
    uint16_t frameIndex, const HNControlPlaceObject* place, bool, void*, HNPlayer* player)
{
    if (parent == nullptr)
        return nullptr;
    YLDisplayNode* old = childAtDepth(parent, place->depth);
    const bool newCharacter = (place->flags & kHNPlaceCharacter) && place->character != nullptr;
    if (!newCharacter) {
        if (!(place->flags & kHNPlaceMove) || old == nullptr)
            return nullptr;
        applyPlace(old, place, display->heap);
        display->modified = 1;
        return old;
    }
    if (old != nullptr && old->element == place->character && old->frameIndex == frameIndex) {
        // The frame placing it runs again (a loop or a replay): the node stays.
        applyPlace(old, place, display->heap);
        display->modified = 1;
        return old;
    }
    YLDisplayNode* node = place->character->createDisplayNode(display);
    if (node == nullptr)
        return nullptr;
    node->depth = place->depth;
    node->frameIndex = frameIndex;
    if (old != nullptr && (place->flags & kHNPlaceMove)) {
        // Replacing a character keeps what the record does not give.
        node->matrix = old->matrix;
        node->cxform = old->cxform;
        node->ratio = old->ratio;
        node->frameIndex = old->frameIndex;
    }
    applyPlace(node, place, display->heap);
    // Clips, buttons and text fields get their script objects.
    if (place->character->kind == kYLElementSprite) {
        node->program = HNProgram_new(&player->vm, node, kHNProgramSprite);
        if (node->program != nullptr && node->program->constructorLink != nullptr)
            display->core->constructorQueue.addConstruct(node);
    } else if (place->character->kind == kYLElementButton)
        node->program = HNProgram_new(&player->vm, node, kHNProgramButton);
    else if (place->character->kind == kYLElementDynamicText)
        node->program = HNProgram_new(&player->vm, node, kHNProgramEditText);
    if (old != nullptr) {
        unlinkChild(parent, old);
        YLDisplayNode_delete(old);
    }
    YLDisplayNode** link = &parent->firstChild;
    while (*link != nullptr && (*link)->depth < place->depth)
        link = &(*link)->nextSibling;
    node->nextSibling = *link;
    *link = node;
    node->parent = parent;
    display->modified = 1;
    node->onPlaced();
    return node;
}

int YLDisplay::removeObject(YLDisplay* display, YLDisplayNode* parent, uint16_t frameIndex,
    uint16_t depth, YLDisplayNode* node)
{
    if (parent == nullptr)
        return 0;
    if (node == nullptr)
        node = childAtDepth(parent, depth);
    if (node == nullptr || node->parent != parent)
        return 0;
    if (frameIndex != 0xFFFF && node->frameIndex != 0xFFFF && node->frameIndex >= frameIndex)
        return 0;
    if (node->unloadBeforeRemoval()) {
        display->core->clipsToRemove = 1;
        return 1;
    }
    unlinkChild(parent, node);
    YLDisplayNode_delete(node);
    display->modified = 1;
    return 1;
}

void YLDisplay::removeObjectsAfterFrame(YLDisplay* display, YLDisplayNode* parent, uint16_t frame)
{
    if (parent == nullptr)
        return;
    for (YLDisplayNode* c = parent->firstChild; c != nullptr;) {
        YLDisplayNode* next = c->nextSibling;
        if (c->frameIndex != 0xFFFF && c->frameIndex > frame && c->unloadBeforeRemoval()) {
            display->core->clipsToRemove = 1;
        } else if (c->frameIndex != 0xFFFF && c->frameIndex > frame) {
            unlinkChild(parent, c);
            YLDisplayNode_delete(c);
            display->modified = 1;
        }
        c = next;
    }
}

void YLDisplay::removeObjectForce(YLDisplay* display, YLDisplayNode* node)
{
    if (node == nullptr || node->parent == nullptr)
        return;
    unlinkChild(node->parent, node);
    YLDisplayNode_delete(node);
    display->modified = 1;
}

void YLDisplay::updateDisplayMatrix()
{
    HNPlayer* player = core->player;
    const int32_t unit = 0x10000 / 20; // twips to pixels
    YLMatrix m;
    HNMatrix_makeIdentity(&m);
    int32_t sx = unit, sy = unit;
    const bool haveStage = !HNRect_isEmpty(&frameRect) && frameRect.xmax > frameRect.xmin
        && frameRect.ymax > frameRect.ymin;
    const int32_t mode = player->canvasMode & 0x101;
    if (haveStage && canvas.width > 0 && canvas.height > 0 && mode != 0x001) {
        const int64_t stageW = frameRect.xmax - frameRect.xmin;
        const int64_t stageH = frameRect.ymax - frameRect.ymin;
        const int32_t fx = static_cast<int32_t>((int64_t{canvas.width} << 16) / stageW);
        const int32_t fy = static_cast<int32_t>((int64_t{canvas.height} << 16) / stageH);
        if (mode == 0x101) {
            sx = fx;
            sy = fy;
        } else if (mode == 0x100) {
            sx = sy = fx > fy ? fx : fy;
        } else {
            sx = sy = fx < fy ? fx : fy;
        }
        // The zoom of the scaled modes stays within 1.0 to 3.0.
        int32_t zoom = player->zoom;
        if (zoom < 0x10000)
            zoom = 0x10000;
        if (zoom > 0x30000)
            zoom = 0x30000;
        sx = FixMul(sx, zoom);
        sy = FixMul(sy, zoom);
    }
    m.a = sx;
    m.d = sy;
    if (haveStage && canvas.width > 0 && mode != 0x001) {
        // Centred on the canvas.
        const int32_t w = FixMul(frameRect.xmax - frameRect.xmin, sx);
        const int32_t h = FixMul(frameRect.ymax - frameRect.ymin, sy);
        m.tx = (canvas.width - w) / 2 - FixMul(frameRect.xmin, sx);
        m.ty = (canvas.height - h) / 2 - FixMul(frameRect.ymin, sy);
    }
    YLMatrix withUser;
    HNMatrix_multiply(&m, &player->userMatrix, &withUser);
    displayMatrix = withUser;
    if (subPixelShift > 0) {
        displayMatrix.a <<= subPixelShift;
        displayMatrix.b <<= subPixelShift;
        displayMatrix.c <<= subPixelShift;
        displayMatrix.d <<= subPixelShift;
        displayMatrix.tx <<= subPixelShift;
        displayMatrix.ty <<= subPixelShift;
    }
    invalidateAll();
}

void YLDisplay::invalidateAll()
{
    redrawAll = 1;
    modified = 1;
}

void YLDisplay::invalidateRect(const YLRect* deviceRect)
{
    if (deviceRect == nullptr || HNRect_isEmpty(deviceRect))
        return;
    modified = 1;
    if (dirtyCount < 4) {
        dirty[dirtyCount++] = *deviceRect;
        return;
    }
    YLRect merged;
    HNRect_union(&dirty[3], deviceRect, &merged);
    dirty[3] = merged;
}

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

struct DrawWalk {
    YLDisplay* display;
    uint16_t path[4];
    int level;
};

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
        const uint8_t s = d->subPixelShift;
        HNRect_set(&item.deviceBounds, mapped.xmin >> s, mapped.ymin >> s, mapped.xmax >> s,
            mapped.ymax >> s);
    }
    node->describe(item.text, sizeof item.text);
    node->drawOwn(toDevice, cx);
}

YLCxform concatCxform(const YLCxform& child, const YLCxform& parent)
{
    // The child's colour first, then the parent's: multipliers in 8.8, add terms after.
    YLCxform r;
    r.multRed = static_cast<int16_t>((child.multRed * parent.multRed) >> 8);
    r.multGreen = static_cast<int16_t>((child.multGreen * parent.multGreen) >> 8);
    r.multBlue = static_cast<int16_t>((child.multBlue * parent.multBlue) >> 8);
    r.multAlpha = static_cast<int16_t>((child.multAlpha * parent.multAlpha) >> 8);
    r.addRed = static_cast<int16_t>(((child.addRed * parent.multRed) >> 8) + parent.addRed);
    r.addGreen = static_cast<int16_t>(((child.addGreen * parent.multGreen) >> 8) + parent.addGreen);
    r.addBlue = static_cast<int16_t>(((child.addBlue * parent.multBlue) >> 8) + parent.addBlue);
    r.addAlpha = static_cast<int16_t>(((child.addAlpha * parent.multAlpha) >> 8) + parent.addAlpha);
    r.kind = static_cast<uint8_t>(
        ((r.multRed != 256 || r.multGreen != 256 || r.multBlue != 256 || r.multAlpha != 256) ? 1
                                                                                             : 0)
        | ((r.addRed || r.addGreen || r.addBlue || r.addAlpha) ? 2 : 0));
    return r;
}

void walkNode(DrawWalk& walk, YLDisplayNode* node, const YLMatrix& parentToDevice,
    const YLCxform& parentCx, uint8_t state)
{
    if (!node->visible)
        return;
    YLMatrix toDevice;
    HNMatrix_multiply(&node->matrix, &parentToDevice, &toDevice);
    const YLCxform cx = concatCxform(node->cxform, parentCx);
    if (node->flags1 & kHNNodeButton)
        state = node->state;
    if (walk.level < 4)
        walk.path[walk.level] = node->depth;
    ++walk.level;
    if (node->element != nullptr && node->firstChild == nullptr
        && node->element->kind != kYLElementSprite && node->element->kind != kYLElementButton)
        addItem(walk, node, toDevice, cx, state);
    for (YLDisplayNode* c = node->firstChild; c != nullptr; c = c->nextSibling)
        walkNode(walk, c, toDevice, cx, state);
    --walk.level;
    if (walk.level < 4)
        walk.path[walk.level] = 0;
}

} // namespace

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
