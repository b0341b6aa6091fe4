// Element base operations.
#include "YLElementBase.h"

#include "YLVirtualMachine2.h"

#include "YLDisplay.h"
#include "YLMemoryManager.h"

namespace {

// Gives display elements their shared defaults: an empty boundary, a count of the users of render
// data, a field copy and deletion. The count moves for bitmap, morph shape and shape elements, and
// the render resources are freed when it falls from 1 to 0.
void setEmpty(YLRect* r) { r->xmin = r->ymin = r->xmax = r->ymax = kYLRectEmpty; }

} // namespace

YLDisplayNode* YLElement::createDisplayNode(YLDisplay* display)
{
    return YLDisplayNode_new(display, this);
}

void YLElement::getBoundary(YLRect* rect, YLDisplayNode*) { setEmpty(rect); }

int32_t YLElement::refGLVGRenderData()
{
    if (kind == kYLElementBitmap || kind == kYLElementMorphShape || kind == kYLElementShape)
        ++renderReferences;
    return renderReferences;
}

// reach-kept: element service with no caller in the runtime
int32_t YLElement::unrefGLVGRenderData()
{
    // Other kinds answer -1 here, whereas refGLVGRenderData answers their unchanged count.
    if (kind != kYLElementBitmap && kind != kYLElementMorphShape && kind != kYLElementShape)
        return -1;
    if (renderReferences <= 0)
        return renderReferences;
    if (--renderReferences == 0)
        freeRenderResources();
    return renderReferences;
}

// reach-kept: element service with no caller in the runtime
void YLElement::copyFrom(const YLElement* other)
{
    kind = other->kind;
    characterId = other->characterId;
    next = other->next;
    content = other->content;
    renderReferences = other->renderReferences;
}

void YLElement_delete(YLElement* element)
{
    if (element == nullptr)
        return;
    // The class reference goes while the element still exists; the destructor is called by hand
    // because the block returns to YLMemoryManager.
    HNObject_unref(element->linkedClass);
    element->linkedClass = nullptr;
    element->~YLElement();
    YLMemoryManager::free(element);
}
