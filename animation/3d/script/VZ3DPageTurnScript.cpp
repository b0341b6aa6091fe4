// The script class vz3d.node.RenderNodePageTurn: its constructor with the quality, the page
// rectangle, the drag updates and the end position, the materials of the page's two sides and
// the shadow and veil properties. Its unlink is RenderNode's; the parts go with the children.
#include <new>

#include "HNPlayer.h"
#include "VZ3DMaterial.h"
#include "VZ3DRenderNodePageTurn.h"
#include "vz3d_classes.h"

namespace {

// A page turn node is built in place inside its script object by turnConstruct, which also has it
// create its parts; later calls find it again through turnOf, by the class tag in ops. A script
// sets the page rectangle, feeds the drag through updatePage into computeCylinderPos, and reads
// the end position back with getEndPos. The properties read and write fields of the node directly.
// For marking and unlinking, the render node's handler runs first and the page turn's own
// references follow.
VZ3DRenderNodePageTurn* turnOf(HNObject* o) { return HNObjectVZ3DRenderNodePageTurn_of(o); }

// Reachable both from the ops table and from turnFinalize, so both steps must stand being run
// twice on one object.
void turnUnlink(HNObject* o)
{
    vz3d::renderNodeUnlink(o);
    if (VZ3DRenderNodePageTurn* t = turnOf(o))
        t->forgetParts();
}
void turnFinalize(HNObject* o)
{
    // References are given up before finalize, while the node's fields are still intact.
    turnUnlink(o);
    if (VZ3DRenderNodePageTurn* t = turnOf(o))
        t->finalize();
}
void turnGCMark(HNObject* o)
{
    // The base handler marks what a render node holds; the rest marks what the page turn adds. An
    // object field left out here could be collected while the node still points at it, so a new
    // one needs a mark too.
    vz3d::renderNodeGCMark(o);
    VZ3DRenderNodePageTurn* t = turnOf(o);
    if (t == nullptr)
        return;
    for (HNObject* p : t->parts)
        HNObject_mark(p);
    for (int i = 0; i < 6; i++) {
        HNObject_mark(t->meshes[i]);
        HNObject_mark(t->matrices[i]);
    }
    for (HNObject* p : {t->bottom, t->top, t->shadow, t->fadeMatrix, t->fadeMaterial})
        HNObject_mark(p);
}

int32_t turnConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    if (!construct || self == nullptr || self->ops != &HNObjectVZ3DRenderNodePageTurn_ops)
        return count;
    // Without an argument the quality is 0.
    int32_t quality = 0;
    if (count >= 1)
        quality = HNActionStackFrame_popInt32(f);
    // The order matters: placement new starts the node, clear brings its fields to a known state,
    // and the owner is stored after that, so create begins with a cleared node that knows its
    // script object.
    auto* t = ::new (&static_cast<HNObjectVZ3DRenderNodePageTurn*>(self)->node)
        VZ3DRenderNodePageTurn();
    t->clear(self->machine->player);
    t->owner = self;
    (void)t->create(quality);
    return count >= 1 ? count - 1 : count;
}

int32_t setPageRect(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame* f)
{
    VZ3DRenderNodePageTurn* t = turnOf(self);
    if (t == nullptr || count < 4)
        return count;
    // Popped in the order left, right, top, bottom.
    const float l = HNActionStackFrame_popFloat(f), rt = HNActionStackFrame_popFloat(f);
    const float tp = HNActionStackFrame_popFloat(f), b = HNActionStackFrame_popFloat(f);
    // Top may not lie below bottom, so y grows upwards: left 0, right 4, top 3 and bottom -1 give
    // a width of 4 and a height of 4. Equal edges pass and give a size of 0. A rejected rectangle
    // leaves the previous one in force, returns false and still uses up its four arguments.
    const bool ok = !(l > rt) && !(tp < b);
    if (ok) {
        t->left = l;
        t->right = rt;
        t->pageTop = tp;
        t->pageBottom = b;
        t->width = rt - l;
        t->height = tp - b;
    }
    if (r != nullptr)
        HNValue_setBoolean(r, ok ? 1 : 0);
    return count - 4;
}

int32_t getEndPos(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DRenderNodePageTurn* t = turnOf(self);
    if (t == nullptr || r == nullptr)
        return count;
    // A new object for each call, holding copies of the two numbers; changing it in a script does
    // not move the page.
    HNObject* o = HNObjectObject_new(self->machine);
    if (o == nullptr)
        return count;
    HNValue x = kHNValueUndefined, y = kHNValueUndefined;
    HNValue_setFloat(&x, t->endPosX, self->machine);
    HNValue_setFloat(&y, t->endPosY, self->machine);
    HNObject_setMember(o, "endPosX", x);
    HNObject_setMember(o, "endPosY", y);
    HNValue_free(&x);
    HNValue_free(&y);
    // The result takes its own reference, so the one from creation is released right after.
    HNValue_setObject(r, o);
    HNObject_unref(o);
    return count;
}

int32_t updatePage(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DRenderNodePageTurn* t = turnOf(self);
    if (t == nullptr || count < 6)
        return count;
    // The six values go on by position, in the order the script gave them. Fewer than six pop
    // nothing and leave the page as it was; with 8 arguments, 2 are left.
    float a[6];
    for (float& v : a)
        v = HNActionStackFrame_popFloat(f);
    t->computeCylinderPos(a[0], a[1], a[2], a[3], a[4], a[5]);
    return count - 6;
}

// If the node or its material is missing, the result is left untouched rather than set to null.
template <bool Top> int32_t material(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DRenderNodePageTurn* t = turnOf(self);
    if (t == nullptr || r == nullptr)
        return count;
    // Node A wears the bottom material, node D the top one.
    VZ3DRenderNode* n = t->nodes[Top ? 3 : 0];
    if (n != nullptr && n->material != nullptr)
        HNValue_setObject(r, n->material->owner);
    return count;
}

// The member pointer is a template parameter, so each property gets a plain function of its own
// for the table. Like the other property getters here it returns 0, not count.
template <float VZ3DRenderNodePageTurn::*Field>
int32_t floatGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DRenderNodePageTurn* t = turnOf(self);
    if (t == nullptr)
        return count;
    if (r != nullptr)
        HNValue_setFloat(r, t->*Field, self->machine);
    return 0;
}
template <float VZ3DRenderNodePageTurn::*Field>
int32_t floatSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DRenderNodePageTurn* t = turnOf(self);
    if (t == nullptr)
        return count;
    // A setter called without a value stores 0.
    t->*Field = count >= 1 ? HNActionStackFrame_popFloat(f) : 0.0f;
    return count >= 1 ? count - 1 : 0;
}
template <uint8_t VZ3DRenderNodePageTurn::*Field>
int32_t flagGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DRenderNodePageTurn* t = turnOf(self);
    if (t == nullptr)
        return count;
    if (r != nullptr)
        HNValue_setBoolean(r, t->*Field);
    return 0;
}
template <uint8_t VZ3DRenderNodePageTurn::*Field>
int32_t flagSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DRenderNodePageTurn* t = turnOf(self);
    if (t == nullptr)
        return count;
    // The whole && expression is the condition: with no argument nothing is popped and the flag
    // becomes 0. Otherwise it is stored as exactly 0 or 1.
    t->*Field = count >= 1 && HNActionStackFrame_popBoolean(f) != 0 ? 1 : 0;
    return count >= 1 ? count - 1 : 0;
}
int32_t modeGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DRenderNodePageTurn* t = turnOf(self);
    if (t == nullptr)
        return count;
    if (r != nullptr)
        HNValue_setInteger(r, t->backPageMappingMode, self->machine);
    return 0;
}
int32_t modeSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DRenderNodePageTurn* t = turnOf(self);
    if (t == nullptr)
        return count;
    // The number is stored as given; a missing one selects mode 0.
    t->backPageMappingMode = count >= 1 ? HNActionStackFrame_popInt32(f) : 0;
    return count >= 1 ? count - 1 : 0;
}

} // namespace

// Finalize, mark and unlink are the handlers filled in. The table's address is also the tag that
// turnConstruct and HNObjectVZ3DRenderNodePageTurn_of compare.
const HNObjectOps HNObjectVZ3DRenderNodePageTurn_ops = {sizeof(HNObjectVZ3DRenderNodePageTurn),
    turnFinalize, nullptr, nullptr, nullptr, turnGCMark, turnUnlink};

VZ3DRenderNodePageTurn* HNObjectVZ3DRenderNodePageTurn_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DRenderNodePageTurn_ops
        ? &static_cast<HNObjectVZ3DRenderNodePageTurn*>(o)->node
        : nullptr;
}

namespace vz3d {

void addPageTurnClass(HNObject* node)
{
    using T = VZ3DRenderNodePageTurn;
    static const HNClassMethod methods[] = {{"setPageRect", setPageRect}, {"getEndPos", getEndPos},
        {"updatePage", updatePage}, {"getTopMaterial", material<true>},
        {"getBottomMaterial", material<false>}, {nullptr, nullptr}};
    static const HNClassProperty properties[] = {{"backPageMappingMode", modeGet, modeSet},
        {"rollShadowTransp", floatGet<&T::rollShadowTransp>, floatSet<&T::rollShadowTransp>},
        {"topShadowTransp", floatGet<&T::topShadowTransp>, floatSet<&T::topShadowTransp>},
        {"rollShadowWidth", floatGet<&T::rollShadowWidth>, floatSet<&T::rollShadowWidth>},
        {"fadeTopTransp", floatGet<&T::fadeTopTransp>, floatSet<&T::fadeTopTransp>},
        {"traceDebugMessage", flagGet<&T::traceDebugMessage>, flagSet<&T::traceDebugMessage>},
        {"fadeTopVisible", flagGet<&T::fadeTopVisible>, flagSet<&T::fadeTopVisible>},
        {nullptr, nullptr, nullptr}};
    // With kNoSlot the prototype is not stored in the machine, so the returned pointer is what the
    // link below works on.
    HNObject* prototype = addClass(node, "RenderNodePageTurn", turnConstruct,
        &HNObjectVZ3DRenderNodePageTurn_ops, methods, properties, kNoSlot);
    // Puts RenderNode's prototype behind this one for member lookup. That slot must be filled
    // beforehand by addNodeClasses, because inherit silently does nothing when the base is null.
    inherit(prototype, node->machine->prototypes[kHNProtoVz3dRenderNode]);
}

} // namespace vz3d
