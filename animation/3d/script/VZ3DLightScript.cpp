// The script class vz3d.light.Light over the native light.
#include <new>

#include "HNPlayer.h"
#include "VZ3DLight.h"
#include "vz3d_classes.h"

namespace {

// Only null is checked here. The cast relies on this function being reached through
// HNObjectVZ3DLight_ops.
void lightFinalize(HNObject* o)
{
    if (o != nullptr)
        static_cast<HNObjectVZ3DLight*>(o)->light.finalize();
}

// Builds the native light in place inside the script object, after checking that this is a
// construction and that the object has the Light layout. Arguments are left on the stack.
int32_t lightConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    if (!construct || self == nullptr || self->ops != &HNObjectVZ3DLight_ops)
        return count;
    VZ3DLight* l = ::new (&static_cast<HNObjectVZ3DLight*>(self)->light) VZ3DLight();
    l->owner = self;
    l->clear(self->machine->player);
    return count;
}

float popFloat(HNActionStackFrame* f) { return HNActionStackFrame_popFloat(f); }

// The number is stored as it comes; addLightClasses gives scripts the names for 0, 1 and 2. Only
// the first argument is used, so with count 3 the method returns 2.
int32_t setType(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DLight* l = HNObjectVZ3DLight_of(self);
    if (l == nullptr || count < 1)
        return count;
    l->type = HNActionStackFrame_popInt32(f);
    return count - 1;
}

// 3 or 4 floats into a field, only with exactly that many arguments.
template <int N, float* (*Field)(VZ3DLight*)>
int32_t setFloats(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DLight* l = HNObjectVZ3DLight_of(self);
    if (l == nullptr || count != N)
        return count;
    float* to = Field(l);
    for (int k = 0; k < N; k++)
        to[k] = popFloat(f);
    return 0;
}
float* positionOf(VZ3DLight* l) { return l->position; }
float* diffuseOf(VZ3DLight* l) { return l->diffuse; }
float* specularOf(VZ3DLight* l) { return l->specular; }
float* ambientOf(VZ3DLight* l) { return l->ambient; }
float* spotDirectionOf(VZ3DLight* l) { return l->spotDirection; }

// Term is the element of the attenuation array: 0 for the constant, 1 for the linear and 2 for the
// quadratic method, as addLightClasses binds them.
template <int Term>
int32_t setAttenuation(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DLight* l = HNObjectVZ3DLight_of(self);
    if (l == nullptr || count < 1)
        return count;
    l->attenuation[Term] = popFloat(f);
    return count - 1;
}

int32_t setSpotCutoff(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DLight* l = HNObjectVZ3DLight_of(self);
    if (l == nullptr || count < 1)
        return count;
    // The factor is 180 divided by pi, so an angle given in radians is stored in degrees: 0.5
    // becomes about 28.65.
    l->spotCutoff = popFloat(f) * 57.2957764f;
    return count - 1;
}

// Values outside 0 to 128 are moved to the nearer end: -3 is stored as 0 and 200 as 128.
int32_t setSpotExponent(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DLight* l = HNObjectVZ3DLight_of(self);
    if (l == nullptr || count < 1)
        return count;
    const float e = popFloat(f);
    l->spotExponent = e < 0.0f ? 0.0f : (e > 128.0f ? 128.0f : e);
    return count - 1;
}

// Add picks between the two list operations at compile time; both take the group id from the first
// argument.
template <bool Add>
int32_t changeGroup(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DLight* l = HNObjectVZ3DLight_of(self);
    if (l == nullptr || count < 1)
        return count;
    const int32_t id = HNActionStackFrame_popInt32(f);
    if (Add)
        l->addGroupList(id);
    else
        l->removeGroupList(id);
    return count - 1;
}

// Copies the light's linked list of group ids into a new script array, in list order. Later
// changes to the list don't show in an array already returned. If the array can't be made, the
// result slot stays as it was.
int32_t getReceiverGroupID(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DLight* l = HNObjectVZ3DLight_of(self);
    if (l == nullptr || r == nullptr)
        return count;
    HNObjectArray* array = HNObjectArray_new(l->groupCount, self->machine);
    if (array == nullptr)
        return count;
    int32_t at = 0;
    for (VZ3DLightGroup* g = l->head; g != nullptr; g = g->next) {
        HNValue v = kHNValueUndefined;
        HNValue_setInteger(&v, g->id, self->machine);
        (void)HNObjectArray_setValue(array, at++, v);
    }
    HNValue_setObject(r, array);
    // This gives up the reference held since HNObjectArray_new. It must come after the array is in
    // the result slot, or the array could be gone before it is stored.
    HNObject_unref(array);
    return count;
}

} // namespace

const HNObjectOps HNObjectVZ3DLight_ops
    = {sizeof(HNObjectVZ3DLight), lightFinalize, nullptr, nullptr, nullptr, nullptr, nullptr};

// Returns a pointer into the script object itself, valid only as long as that object lives. Null
// stands for a null object or one of another class, which the handlers above test for.
VZ3DLight* HNObjectVZ3DLight_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DLight_ops
        ? &static_cast<HNObjectVZ3DLight*>(o)->light
        : nullptr;
}

// Does nothing when the object is no Light, so the caller need not check the class first.
void HNObjectVZ3DLight_setLight(HNObject* object, int32_t index, HNPlayer* player)
{
    if (VZ3DLight* l = HNObjectVZ3DLight_of(object))
        l->setLight(index, player);
}

namespace vz3d {

void addLightClasses(HNObject* light)
{
    // The tables are passed without a length, so the null row has to stay last. The template
    // arguments tie each script name to its field: a colour takes 4 floats, a position or
    // direction 3.
    static const HNClassMethod methods[] = {{"setType", setType},
        {"setPosition", setFloats<3, positionOf>}, {"setDiffuseColor", setFloats<4, diffuseOf>},
        {"setSpecularColor", setFloats<4, specularOf>},
        {"setAmbientColor", setFloats<4, ambientOf>}, {"setAttenuationConstant", setAttenuation<0>},
        {"setAttenuationLinear", setAttenuation<1>}, {"setAttenuationQuadratic", setAttenuation<2>},
        {"setSpotDirection", setFloats<3, spotDirectionOf>}, {"setSpotCutoff", setSpotCutoff},
        {"setSpotExponent", setSpotExponent}, {"addReceiverGroupID", changeGroup<true>},
        {"removeReceiverGroupID", changeGroup<false>}, {"getReceiverGroupID", getReceiverGroupID},
        {nullptr, nullptr}};
    static const ClassConstant constants[]
        = {{"DIRECTIONAL", 0}, {"POINT", 1}, {"SPOT", 2}, {nullptr, 0}};
    addClass(light, "Light", lightConstruct, &HNObjectVZ3DLight_ops, methods, nullptr, kNoSlot,
        constants);
}

} // namespace vz3d
