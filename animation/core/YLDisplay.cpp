// Display nodes placed at depths under a parent, as the content parser places its root
// timeline; children are kept in depth order.
#include "YLDisplay.h"

#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLElementBase.h"

YLDisplayNode* YLDisplayNode_new(YLDisplay* display, YLElement* element)
{
    auto* node = static_cast<YLDisplayNode*>(
        YLMemoryManager::allocClear(display->heap, sizeof(YLDisplayNode)));
    if (node == nullptr)
        return nullptr;
    node->display = display;
    node->element = element;
    HNMatrix_makeIdentity(&node->matrix);
    node->cxform = YLCxform{0, 256, 256, 256, 256, 0, 0, 0, 0};
    return node;
}

void YLDisplayNode_delete(YLDisplayNode* node)
{
    if (node == nullptr)
        return;
    for (YLDisplayNode* c = node->firstChild; c != nullptr;) {
        YLDisplayNode* next = c->nextSibling;
        YLDisplayNode_delete(c);
        c = next;
    }
    if (node->name != nullptr)
        YLString_unref(node->name);
    if (node->program != nullptr) {
        HNVariablePool_unref(node->program->pool);
        YLMemoryManager::free(node->program);
    }
    YLMemoryManager::free(node);
}

bool YLDisplay::_init(HNCore* owner)
{
    core = owner;
    heap = owner->heap;
    HNRect_setEmpty(&frameRect);
    root = YLDisplayNode_new(this, nullptr);
    return root != nullptr;
}

void YLDisplay::finalize()
{
    YLDisplayNode_delete(root);
    root = nullptr;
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

} // namespace

YLDisplayNode* YLDisplay::placeObject(YLDisplay* display, YLDisplayNode* parent,
    uint16_t frameIndex, const HNControlPlaceObject* place, bool, void*, HNPlayer* player)
{
    if (parent == nullptr || (place->flags & kHNPlaceCharacter) == 0 || place->character == nullptr)
        return nullptr;
    YLDisplayNode* node = place->character->createDisplayNode(display);
    if (node == nullptr)
        return nullptr;
    node->depth = place->depth;
    node->frameIndex = frameIndex;
    if (place->flags & kHNPlaceMatrix)
        node->matrix = place->matrix;
    if (place->flags & kHNPlaceCxform)
        node->cxform = place->cxform;
    if ((place->flags & kHNPlaceName) && place->name != nullptr)
        node->name = YLString_new(place->name, display->heap);
    if (place->character->kind == kYLElementSprite) {
        node->program = static_cast<HNProgram*>(
            YLMemoryManager::allocClear(display->heap, sizeof(HNProgram)));
        if (node->program != nullptr) {
            node->program->node = node;
            node->program->pool = HNVariablePool_new(&player->vm);
        }
    }
    if (YLDisplayNode* old = childAtDepth(parent, place->depth)) {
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
    if (frameIndex != 0xFFFF && node->frameIndex >= frameIndex)
        return 0;
    unlinkChild(parent, node);
    YLDisplayNode_delete(node);
    display->modified = 1;
    return 1;
}
