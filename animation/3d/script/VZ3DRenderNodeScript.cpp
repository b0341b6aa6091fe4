// The script class vz3d.node.RenderNode: the tree of children and reflection nodes, the mesh,
// material and matrix it holds, and the references the collector marks and unlink drops.
#include <new>

#include "HNPlayer.h"
#include "VZ3DMaterial.h"
#include "VZ3DMesh.h"
#include "VZ3DRenderNode.h"
#include "YLMemoryManager.h"
#include "vz3d_classes.h"

namespace {

// A render node holds one counted reference to each child, reflection node, matrix, material and
// mesh it points at, through the script object that owns the native part. Adding a node or setting
// an object property passes the popped argument's reference to the node; replacing a property or
// unlinking the node gives references up. The parent pointer is not counted, so parent and child
// do not keep each other alive. nodeGCMark visits the same set for the collector. nodeUnlink
// empties the lists first and ends with dropFields.
void dropFields(VZ3DRenderNode* n)
{
    if (n->matrix != nullptr)
        HNObject_unref(n->matrix->owner);
    if (n->material != nullptr)
        HNObject_unref(n->material->owner);
    if (n->mesh != nullptr)
        HNObject_unref(n->mesh->owner);
    n->matrix = nullptr;
    n->material = nullptr;
    n->mesh = nullptr;
}

void nodeUnlink(HNObject* o)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(o);
    if (n == nullptr)
        return;
    // Taken out first: releasing an entry may finalize a node that refers back here.
    VZ3DNodeList children = n->children, reflections = n->reflections;
    // The copies share their item arrays with the node's lists, so the node's own are reset to
    // leave one holder of each array. A second unlink, as from nodeFinalize, then finds a count of
    // 0 and frees nothing twice.
    n->children = VZ3DNodeList{};
    n->reflections = VZ3DNodeList{};
    for (int32_t i = 0; i < children.count; i++) {
        // The links back are cleared before the unref, which may destroy the child. A child still
        // held elsewhere lives on and must not point at a parent that is gone.
        children.items[i]->parent = nullptr;
        children.items[i]->attached = 0;
        HNObject_unref(children.items[i]->owner);
    }
    for (int32_t i = 0; i < reflections.count; i++) {
        reflections.items[i]->parent = nullptr;
        HNObject_unref(reflections.items[i]->owner);
    }
    // The arrays are freed only now, because the loops above still read them.
    for (VZ3DNodeList* list : {&children, &reflections})
        if (list->items != nullptr)
            YLMemoryManager::free(list->items);
    dropFields(n);
}

void nodeFinalize(HNObject* o)
{
    // Unlinking comes first, since it needs the lists and fields that finalize ends.
    nodeUnlink(o);
    if (VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(o))
        n->finalize();
}

void nodeGCMark(HNObject* o)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(o);
    if (n == nullptr)
        return;
    // The owner is marked because the collector knows script objects, not native nodes. This must
    // cover the references nodeUnlink releases; one missing here could be collected while the node
    // still uses it. The parent is left out, as the node holds no reference to it.
    for (const VZ3DNodeList* list : {&n->children, &n->reflections})
        for (int32_t i = 0; i < list->count; i++)
            HNObject_mark(list->items[i]->owner);
    if (n->matrix != nullptr)
        HNObject_mark(n->matrix->owner);
    if (n->material != nullptr)
        HNObject_mark(n->material->owner);
    if (n->mesh != nullptr)
        HNObject_mark(n->mesh->owner);
}

VZ3DRenderNode* setUp(HNObjectVZ3DRenderNode* o, HNPlayer* player)
{
    // The node is built inside the script object's own memory. The owner is stored after clear, so
    // that whatever clear resets cannot wipe it.
    VZ3DRenderNode* n = ::new (&o->node) VZ3DRenderNode();
    n->clear(player);
    n->owner = o;
    return n;
}

int32_t nodeConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    // The ops check keeps a node from being built over an object of another class, whose memory is
    // laid out differently. No arguments are used, so count goes back unchanged.
    if (construct && self != nullptr && self->ops == &HNObjectVZ3DRenderNode_ops)
        setUp(static_cast<HNObjectVZ3DRenderNode*>(self), self->machine->player);
    return count;
}

// A null r means there is nowhere to put the result, and the call is then skipped.
void setBoolean(HNValue* r, bool b)
{
    if (r != nullptr)
        HNValue_setBoolean(r, b ? 1 : 0);
}

// A method taking one node: the popped argument, or null for a non-object (released).
template <int32_t (VZ3DRenderNode::*Op)(VZ3DRenderNode*), bool Keeps>
int32_t nodeArgument(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame* f)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr || count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    // A non-object leaves the result unset, while an object of another class goes on and yields
    // false.
    if (!HNValue_isObject(v)) {
        HNValue_free(&v);
        return count - 1;
    }
    HNObject* o = HNValue_object(v); // the popped reference
    VZ3DRenderNode* other = HNObjectVZ3DRenderNode_of(o);
    const int32_t done = other != nullptr ? (n->*Op)(other) : 0;
    setBoolean(r, done != 0);
    // A successful add passes the popped reference to the node's list, so it must not be released
    // here. An add that returns 0, and a delete with whatever result, only borrowed the argument
    // and releases it.
    if (!(Keeps && done))
        HNObject_unref(o);
    return count - 1;
}

int32_t getChild(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame* f)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr || count < 1)
        return count;
    const int32_t at = HNActionStackFrame_popInt32(f);
    if (r != nullptr) {
        // With 3 children the indices 0 to 2 give a node; -1 and 3 give null instead of reading
        // outside the array.
        if (at >= 0 && at < n->children.count)
            HNValue_setObject(r, n->children.items[at]->owner);
        else
            *r = kHNValueNull;
    }
    return count - 1;
}

// Counts children only; reflection nodes are kept in a list of their own.
int32_t getChildCount(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    if (VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self); n != nullptr && r != nullptr)
        HNValue_setInteger(r, n->children.count, self->machine);
    return count;
}

int32_t getGlobalTransform(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr || count < 1)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    if (VZ3DMatrix3D* m = HNObjectVZ3DMatrix3D_of(o)) {
        // Copies the global matrix as it stands; nothing is recomputed here.
        m->matrix = n->global;
        // The copied matrix can hold anything, so the identity flag has to go. Were it still set,
        // Mesh.transform would skip this matrix.
        m->identity = 0;
    }
    HNObject_unref(o);
    return count - 1;
}

int32_t getParent(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr || r == nullptr)
        return count;
    // A node without a parent gives null.
    if (n->parent != nullptr)
        HNValue_setObject(r, n->parent->owner);
    else
        *r = kHNValueNull;
    return count;
}

int32_t isChild(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame* f)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr || count < 1)
        return count;
    HNValue v = HNActionStackFrame_popValue(f);
    if (HNValue_isObject(v)) {
        VZ3DRenderNode* other = HNObjectVZ3DRenderNode_of(HNValue_object(v));
        setBoolean(r, other != nullptr && n->isChild(other));
    }
    // Freed only after the test, because the other node lives inside the object this value refers
    // to. Nothing here keeps the argument, so it is released whatever the answer.
    HNValue_free(&v);
    return count - 1;
}

template <uint8_t VZ3DRenderNode::*Field>
int32_t byteGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr)
        return count;
    // Whatever nonzero byte the field holds reads as true.
    setBoolean(r, n->*Field != 0);
    return 0;
}
template <uint8_t VZ3DRenderNode::*Field>
int32_t byteSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr)
        return count;
    // Stored as exactly 0 or 1; a call without a value stores 0.
    n->*Field = count >= 1 && HNActionStackFrame_popBoolean(f) != 0 ? 1 : 0;
    return count >= 1 ? count - 1 : 0;
}

// This property has its own pair of functions, but follows the same rules as the byte templates
// above.
int32_t backFirstGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr)
        return count;
    setBoolean(r, n->renderBackFaceFirst != 0);
    return 0;
}
int32_t backFirstSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr)
        return count;
    n->renderBackFaceFirst = count >= 1 && HNActionStackFrame_popBoolean(f) != 0 ? 1 : 0;
    return count >= 1 ? count - 1 : 0;
}

// The object-valued properties: the value popped; the held object released; a value of the
// accepted class kept (its reference passes to the node), anything else released.
template <int Which>
int32_t objectGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr)
        return count;
    if (r != nullptr) {
        // Which is 0 for the matrix, 1 for the material and otherwise the mesh. The casts to the
        // common base give the conditional a single type, through which owner is read the same way
        // for all three.
        ScriptObjectContainer* held = Which == 0 ? static_cast<ScriptObjectContainer*>(n->matrix)
            : Which == 1                         ? static_cast<ScriptObjectContainer*>(n->material)
                                                 : static_cast<ScriptObjectContainer*>(n->mesh);
        if (held != nullptr)
            HNValue_setObject(r, held->owner);
        else
            *r = kHNValueNull;
    }
    return 0;
}
template <int Which>
int32_t objectSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr)
        return count;
    // A call without a value goes on with a null object.
    HNObject* o = count >= 1 ? HNActionStackFrame_popObject(f) : nullptr;
    if (Which == 0) {
        // Setting the object already held works too: the held and the popped reference make two,
        // this drops one, and the other passes to the node.
        if (n->matrix != nullptr)
            HNObject_unref(n->matrix->owner);
        n->matrix = HNObjectVZ3DMatrix3D_of(o);
        // The old matrix is already gone at this point, so a value of the wrong class leaves the
        // property empty rather than unchanged. Material and mesh behave the same way.
        if (n->matrix == nullptr)
            HNObject_unref(o);
    } else if (Which == 1) {
        if (n->material != nullptr)
            HNObject_unref(n->material->owner);
        n->material = HNObjectVZ3DMaterial_of(o);
        if (n->material == nullptr)
            HNObject_unref(o);
    } else {
        if (n->mesh != nullptr)
            HNObject_unref(n->mesh->owner);
        // This lookup accepts deformable meshes as well as plain ones.
        n->mesh = HNObjectPV3DMesh_getVZ3DMesh(o);
        if (n->mesh == nullptr)
            HNObject_unref(o);
    }
    return count >= 1 ? count - 1 : 0;
}

int32_t groupGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr)
        return count;
    // The light group goes through the node's own accessors in both directions, unlike the byte
    // properties, which touch their field directly.
    if (r != nullptr)
        HNValue_setInteger(r, n->getLightGroupID(), self->machine);
    return 0;
}
int32_t groupSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(self);
    if (n == nullptr)
        return count;
    // A missing value sets group 0.
    n->setLightGroupID(count >= 1 ? HNActionStackFrame_popInt32(f) : 0);
    return count >= 1 ? count - 1 : 0;
}

} // namespace

// Collection relies on the mark and unlink handlers here; the address of the table serves as the
// class tag.
const HNObjectOps HNObjectVZ3DRenderNode_ops = {sizeof(HNObjectVZ3DRenderNode), nodeFinalize,
    nullptr, nullptr, nullptr, nodeGCMark, nodeUnlink};

// The comparison is exact, so an object carrying another table yields null, and callers take that
// as a wrong argument or this object.
VZ3DRenderNode* HNObjectVZ3DRenderNode_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DRenderNode_ops
        ? &static_cast<HNObjectVZ3DRenderNode*>(o)->node
        : nullptr;
}

HNObject* HNObjectVZ3DRenderNode_new(HNPlayer* player)
{
    YLVirtualMachine2* vm = &player->vm;
    // For nodes made by native code: the script constructor does not run, so setUp is called
    // below. The prototype slot must already be filled by addNodeClasses. If no object could be
    // made, null is returned.
    HNObject* o = HNObject_newInstance(
        &HNObjectVZ3DRenderNode_ops, vm->prototypes[kHNProtoVz3dRenderNode], vm);
    if (o != nullptr)
        setUp(static_cast<HNObjectVZ3DRenderNode*>(o), player);
    return o;
}

namespace vz3d {

void addNodeClasses(HNObject* node)
{
    // The template flag has to match the operation: true where success hands the argument's
    // reference to the node, false where the argument only names the node to remove.
    static const HNClassMethod methods[]
        = {{"addChild", nodeArgument<&VZ3DRenderNode::addChild, true>},
            {"addReflectionNode", nodeArgument<&VZ3DRenderNode::addReflectionNode, true>},
            {"deleteChild", nodeArgument<&VZ3DRenderNode::deleteChild, false>},
            {"deleteReflectionNode", nodeArgument<&VZ3DRenderNode::deleteReflectionNode, false>},
            {"getChild", getChild}, {"getChildCount", getChildCount},
            {"getGlobalTransform", getGlobalTransform}, {"getParent", getParent},
            {"isChild", isChild}, {nullptr, nullptr}};
    // The numbers given to objectGet and objectSet must agree within a pair, or a property would
    // read one field and write another.
    static const HNClassProperty properties[] = {
        {"visible", byteGet<&VZ3DRenderNode::visible>, byteSet<&VZ3DRenderNode::visible>},
        {"cullFace", byteGet<&VZ3DRenderNode::cullFace>, byteSet<&VZ3DRenderNode::cullFace>},
        {"renderBackFaceFirst", backFirstGet, backFirstSet}, {"matrix", objectGet<0>, objectSet<0>},
        {"material", objectGet<1>, objectSet<1>}, {"mesh", objectGet<2>, objectSet<2>},
        {"lightGroupID", groupGet, groupSet}, {nullptr, nullptr, nullptr}};
    // The slot stores the prototype for HNObjectVZ3DRenderNode_new and for addPageTurnClass, which
    // links its own class to it.
    addClass(node, "RenderNode", nodeConstruct, &HNObjectVZ3DRenderNode_ops, methods, properties,
        kHNProtoVz3dRenderNode);
}

} // namespace vz3d
