// The script class vz3d.scene.Scene: its render nodes, lights, camera, viewport and rectangle,
// container movie clip, drawing through the container and picking.
#include <new>

#include "HNCore.h"
#include "HNPlayer.h"
#include "VZ3DCamera.h"
#include "VZ3DLight.h"
#include "VZ3DScene.h"
#include "vz3d_classes.h"

namespace {

// Exposes a native VZ3DScene to scripts by embedding it in a script object. The natives find that
// scene through HNObjectVZ3DScene_of, pop their arguments from the stack frame and return the
// argument count less what they popped. An object handed to the scene brings its popped reference
// along: the scene keeps it when the object is accepted, otherwise it is given back at once.
// Unlinking empties the scene again, and finalizing unlinks first.
void sceneUnlink(HNObject* o)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(o);
    if (s == nullptr)
        return;
    // Takes the first light each time, so the loop ends only because deleteLight lowers
    // lightCount. The node loop below depends on deleteRenderNode in the same way.
    while (s->lightCount > 0)
        (void)s->deleteLight(s->lights[0]);
    while (s->nodes.count > 0)
        (void)s->deleteRenderNode(s->nodes.items[0]);
    if (s->camera != nullptr)
        HNObject_unref(s->camera->owner);
    // Cleared so that a second unlink, such as the one sceneFinalize makes, does not give the
    // camera's reference back twice.
    s->camera = nullptr;
    s->detachContainer();
}

void sceneFinalize(HNObject* o)
{
    sceneUnlink(o);
    if (VZ3DScene* s = HNObjectVZ3DScene_of(o))
        s->finalize();
}

void sceneGCMark(HNObject* o)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(o);
    if (s == nullptr)
        return;
    // The lists hold native pointers, while the collector works on script objects, so each entry
    // is marked through its owner.
    for (int32_t i = 0; i < s->lightCount; i++)
        HNObject_mark(s->lights[i]->owner);
    for (int32_t i = 0; i < s->nodes.count; i++)
        HNObject_mark(s->nodes.items[i]->owner);
    if (s->camera != nullptr)
        HNObject_mark(s->camera->owner);
    // The container is a display node, not a script object; its program is what gets marked, and a
    // node may have none.
    if (s->container != nullptr && s->container->program != nullptr)
        HNObject_mark(s->container->program);
}

// The display node of a movie clip object, or null.
YLDisplayNode* clipNode(HNObject* o)
{
    // Matching the machine's sprite table is what makes the cast to HNProgram below valid. This
    // table belongs to the machine, unlike the one static table that identifies scenes.
    if (o == nullptr || o->machine == nullptr || o->ops != o->machine->programOps[kHNProgramSprite])
        return nullptr;
    return static_cast<HNProgram*>(o)->node;
}

// The popped value as the new container: kept when it is a movie clip with a display node.
void takeContainer(VZ3DScene* s, HNObject* o)
{
    // Detached before the new value is examined, so null or an object that is no movie clip leaves
    // the scene without a container.
    s->detachContainer();
    if (YLDisplayNode* node = clipNode(o))
        s->setContainer(node); // the popped reference is the scene's hold on the clip
    else
        HNObject_unref(o);
}

int32_t sceneConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    // Nothing has been popped yet, so a plain function call or a foreign self returns the full
    // count.
    if (!construct || self == nullptr || self->ops != &HNObjectVZ3DScene_ops)
        return count;
    // Starts the scene's lifetime inside memory the script object already has. The owner is set
    // after clear, so nothing clear resets can undo it.
    VZ3DScene* s = ::new (&static_cast<HNObjectVZ3DScene*>(self)->scene) VZ3DScene();
    s->clear(self->machine->player);
    s->owner = self;
    if (count < 1)
        return count;
    // Only one argument is used: called with three, the constructor pops one and returns 2.
    takeContainer(s, HNActionStackFrame_popObject(f));
    return count - 1;
}

void setNull(HNValue* r)
{
    if (r != nullptr)
        *r = kHNValueNull;
}

int32_t addRenderNode(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr || count < 1)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(o);
    // An accepted node keeps the popped reference. One that is refused, or an object of another
    // type, has it returned here.
    if (n == nullptr || !s->addRenderNode(n))
        HNObject_unref(o);
    return count - 1;
}

int32_t deleteRenderNode(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr || count < 1)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    if (VZ3DRenderNode* n = HNObjectVZ3DRenderNode_of(o))
        (void)s->deleteRenderNode(n);
    // Gives back only the reference popped as the argument. The list's own hold is left to
    // deleteRenderNode, just as in sceneUnlink.
    HNObject_unref(o);
    return count - 1;
}

// One body serves getRenderNode (true) and getLight (false).
template <bool Nodes>
int32_t getEntry(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr || count < 1)
        return count;
    // Popped even when no result is wanted, so that the returned count - 1 stays true.
    const int32_t at = HNActionStackFrame_popInt32(f);
    const int32_t n = Nodes ? s->nodes.count : s->lightCount;
    if (r != nullptr) {
        // With three entries, indexes 0 to 2 answer the entry's script object; -1 and 3 answer
        // null.
        if (at >= 0 && at < n)
            HNValue_setObject(r, Nodes ? s->nodes.items[at]->owner : s->lights[at]->owner);
        else
            setNull(r);
    }
    return count - 1;
}

template <bool Nodes>
int32_t getCount(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    if (VZ3DScene* s = HNObjectVZ3DScene_of(self); s != nullptr && r != nullptr)
        HNValue_setInteger(r, Nodes ? s->nodes.count : s->lightCount, self->machine);
    return count;
}

int32_t addLight(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr || count < 1)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    VZ3DLight* l = HNObjectVZ3DLight_of(o);
    // The same handover as in addRenderNode: the reference stays with the scene only if the light
    // is accepted.
    if (l == nullptr || !s->addLight(l))
        HNObject_unref(o);
    return count - 1;
}

int32_t deleteLight(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr || count < 1)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    if (VZ3DLight* l = HNObjectVZ3DLight_of(o))
        (void)s->deleteLight(l);
    HNObject_unref(o);
    return count - 1;
}

// Replaces the camera, taking over the reference in o. Setting the current camera again works
// because the popped reference keeps it alive while the old one is dropped. An object that is no
// camera leaves the scene with none.
void takeCamera(VZ3DScene* s, HNObject* o)
{
    if (s->camera != nullptr)
        HNObject_unref(s->camera->owner);
    s->camera = HNObjectVZ3DCamera_of(o);
    if (s->camera == nullptr)
        HNObject_unref(o);
}

int32_t setCamera(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr || count < 1)
        return count;
    takeCamera(s, HNActionStackFrame_popObject(f));
    return count - 1;
}

// The number of bits by which the rectangle's units are finer than pixels. Without a player or
// core it is 0, and the two are then the same.
int32_t quality(VZ3DScene* s)
{
    return s->player != nullptr && s->player->core != nullptr ? s->player->core->display.quality
                                                              : 0;
}

int32_t setViewport(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    // Exactly four arguments are required; with another number none is popped and the viewport
    // stays as it was.
    if (s == nullptr || count != 4)
        return count;
    int32_t v[4];
    for (int32_t& x : v)
        x = HNActionStackFrame_popInt32(f);
    s->setViewport(v[0], v[1], v[2], v[3], quality(s));
    return 0;
}

int32_t render(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (VZ3DScene* s = HNObjectVZ3DScene_of(self))
        (void)s->render();
    return count;
}

int32_t stopRender(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (VZ3DScene* s = HNObjectVZ3DScene_of(self))
        s->stopRender();
    return count;
}

int32_t pickRenderNode(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr || s->container == nullptr || count != 2)
        return count;
    // Declarators in one declaration are evaluated left to right, so x is popped before y. Popping
    // inside the call's argument list would leave that order unspecified.
    const float x = HNActionStackFrame_popFloat(f), y = HNActionStackFrame_popFloat(f);
    // A miss leaves r as the caller set it.
    if (VZ3DRenderNode* hit = s->pickRenderNode(x, y); hit != nullptr && r != nullptr)
        HNValue_setObject(r, hit->owner);
    return 0;
}

int32_t setSortMethod(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr)
        return count;
    // Without an argument the method falls back to 0, the value of SORT_BY_CENTER.
    s->sortMethod = count >= 1 ? HNActionStackFrame_popInt32(f) : 0;
    return count >= 1 ? count - 1 : count;
}

int32_t cameraGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr)
        return count;
    if (r != nullptr) {
        if (s->camera != nullptr)
            HNValue_setObject(r, s->camera->owner);
        else
            setNull(r);
    }
    return 0;
}
int32_t cameraSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr)
        return count;
    takeCamera(s, count >= 1 ? HNActionStackFrame_popObject(f) : nullptr);
    return count >= 1 ? count - 1 : 0;
}

int32_t containerGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr)
        return count;
    if (r != nullptr) {
        // A container whose node has no program has no script object to answer, so it reads as
        // null.
        if (s->container != nullptr && s->container->program != nullptr)
            HNValue_setObject(r, s->container->program);
        else
            setNull(r);
    }
    return 0;
}
int32_t containerSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr)
        return count;
    // Without a value null is passed on, which clears the container.
    takeContainer(s, count >= 1 ? HNActionStackFrame_popObject(f) : nullptr);
    return count >= 1 ? count - 1 : 0;
}

// xmin, ymin, xmax, ymax: pixels through the quality shift.
template <int Edge> int32_t edgeGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr)
        return count;
    const int32_t q = quality(s);
    // The right shift rounds down: with q = 2, a stored 41 reads as 10 and -1 as -1. Shifting 32
    // bits or more is undefined in C++, so that case writes out what a full shift would leave, -1
    // for negative values and 0 for others.
    if (r != nullptr)
        HNValue_setInteger(
            r, q >= 32 ? (s->rect[Edge] < 0 ? -1 : 0) : s->rect[Edge] >> q, self->machine);
    return 0;
}
template <int Edge> int32_t edgeSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DScene* s = HNObjectVZ3DScene_of(self);
    if (s == nullptr)
        return count;
    const int32_t v = count >= 1 ? HNActionStackFrame_popInt32(f) : 0;
    const int32_t q = quality(s);
    // Shifted as unsigned because a left shift of a negative signed value was undefined before
    // C++20. With q = 2, -3 is stored as -12 and reads back as -3; bits pushed past the top are
    // lost.
    s->rect[Edge] = q >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << q);
    return count >= 1 ? count - 1 : 0;
}

} // namespace

// The address of this table is the type tag that the constructor and HNObjectVZ3DScene_of compare.
// Its size covers the embedded scene, which sceneConstruct builds in place.
const HNObjectOps HNObjectVZ3DScene_ops = {
    sizeof(HNObjectVZ3DScene), sceneFinalize, nullptr, nullptr, nullptr, sceneGCMark, sceneUnlink};

// Null for a null object or one of another class, which lets a native called on a foreign self
// return without popping.
VZ3DScene* HNObjectVZ3DScene_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DScene_ops
        ? &static_cast<HNObjectVZ3DScene*>(o)->scene
        : nullptr;
}

namespace vz3d {

void addSceneClasses(HNObject* scene)
{
    // Each table ends at its null entry, so new entries go before it.
    static const HNClassMethod methods[] = {{"addRenderNode", addRenderNode},
        {"deleteRenderNode", deleteRenderNode}, {"getRenderNode", getEntry<true>},
        {"getRenderNodeCount", getCount<true>}, {"addLight", addLight},
        {"deleteLight", deleteLight}, {"getLight", getEntry<false>},
        {"getLightCount", getCount<false>}, {"setCamera", setCamera}, {"setViewport", setViewport},
        {"render", render}, {"stopRender", stopRender}, {"pickRenderNode", pickRenderNode},
        {"setSortMethod", setSortMethod}, {nullptr, nullptr}};
    static const HNClassProperty properties[] = {{"camera", cameraGet, cameraSet},
        {"container", containerGet, containerSet}, {"xmin", edgeGet<0>, edgeSet<0>},
        {"ymin", edgeGet<1>, edgeSet<1>}, {"xmax", edgeGet<2>, edgeSet<2>},
        {"ymax", edgeGet<3>, edgeSet<3>}, {nullptr, nullptr, nullptr}};
    static const ClassConstant constants[]
        = {{"SORT_BY_CENTER", 0}, {"SORT_BY_FRONT", 1}, {"SORT_BY_BACK", 2}, {nullptr, 0}};
    addClass(scene, "Scene", sceneConstruct, &HNObjectVZ3DScene_ops, methods, properties, kNoSlot,
        constants);
}

} // namespace vz3d
