// The script class vz3d.material.Material: colours, exponent, texture and its parameters, and the
// references it holds on its texture's BitmapData (marked by the collector, dropped by unlink).
#include <new>

#include "HNBitmapData.h"
#include "HNCore.h"
#include "HNGLBitmap.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNRasterEGL.h"
#include "VZ3DMaterial.h"
#include "vz3d_classes.h"

namespace {

// Setting the field to null after the release lets finalize run after unlink without giving the
// reference back twice.
void dropTexture(VZ3DMaterial* m)
{
    if (m->texture != nullptr)
        m->texture->release();
    m->texture = nullptr;
}

void materialFinalize(HNObject* o)
{
    if (VZ3DMaterial* m = HNObjectVZ3DMaterial_of(o))
        dropTexture(m);
}
void materialGCMark(HNObject* o)
{
    // The mark goes to the script object that owns the bitmap, since the native bitmap is not
    // itself a script object.
    if (VZ3DMaterial* m = HNObjectVZ3DMaterial_of(o); m != nullptr && m->texture != nullptr)
        HNObject_mark(m->texture->owner);
}
void materialUnlink(HNObject* o)
{
    if (VZ3DMaterial* m = HNObjectVZ3DMaterial_of(o))
        dropTexture(m);
}

// Used by the script constructor and by HNObjectVZ3DMaterial_new, so both ways of making a
// material start from the same state. It builds over the object's storage without dropping
// anything, so it must run once per object.
VZ3DMaterial* setUp(HNObjectVZ3DMaterial* o, HNPlayer* player)
{
    VZ3DMaterial* m = ::new (&o->material) VZ3DMaterial();
    m->owner = o;
    m->player = player;
    return m;
}

// Takes no arguments and returns count as it came. A plain call without construct, or an object of
// another class, builds nothing.
int32_t materialConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    if (construct && self != nullptr && self->ops == &HNObjectVZ3DMaterial_ops)
        setUp(static_cast<HNObjectVZ3DMaterial*>(self), self->machine->player);
    return count;
}

// Field picks which of the five colours is written. The count is tested before the first pop, so
// anything but exactly four values leaves both colour and stack alone.
template <float* (*Field)(VZ3DMaterial*)>
int32_t setColour(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr || count != 4)
        return count;
    float* to = Field(m);
    for (int k = 0; k < 4; k++)
        to[k] = HNActionStackFrame_popFloat(f);
    return 0;
}
float* colourOf(VZ3DMaterial* m) { return m->color; }
float* diffuseOf(VZ3DMaterial* m) { return m->diffuse; }
float* specularOf(VZ3DMaterial* m) { return m->specular; }
float* ambientOf(VZ3DMaterial* m) { return m->ambient; }
float* emissiveOf(VZ3DMaterial* m) { return m->emissive; }

int32_t setSpecularExponent(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr || count < 1)
        return count;
    const float e = HNActionStackFrame_popFloat(f);
    // Kept within 0 to 128: 300 is stored as 128 and -1 as 0.
    m->specularExponent = e < 0.0f ? 0.0f : (e > 128.0f ? 128.0f : e);
    return count - 1;
}

int32_t makeTexture(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr)
        return count;
    // The flag is popped before the raster is looked up, so the argument is used up even when no
    // context can be made current. That is why the return value depends on count alone.
    const bool freeSource = count >= 1 && HNActionStackFrame_popBoolean(f) != 0;
    HNCore* core = m->player != nullptr ? m->player->core : nullptr;
    HNRaster* raster = core != nullptr ? core->display.raster : nullptr;
    // The context has to be current before the texture is made, and the raster is tested first
    // because the call needs one.
    if (raster != nullptr && HNRaster_EGLMakeCurrent(raster) == 1) {
        if (m->texture != nullptr && raster->pixelFormat == kHNPixelFormatGL)
            (void)HNGLBitmap_decodeGLPadded(&m->texture->element, raster);
        if (freeSource && m->texture != nullptr)
            m->texture->element.freeOriginalData();
    }
    return count >= 1 ? count - 1 : count;
}

// Integer properties read and written as they are; a write without value stores 0.
template <int32_t VZ3DMaterial::*Field>
int32_t intGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr)
        return count;
    if (r != nullptr)
        HNValue_setInteger(r, m->*Field, self->machine);
    return 0;
}
template <int32_t VZ3DMaterial::*Field>
int32_t intSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr)
        return count;
    // The pop happens only when there is an argument; reading from the stack without one would
    // take a value that belongs to someone else.
    m->*Field = count >= 1 ? HNActionStackFrame_popInt32(f) : 0;
    return count >= 1 ? count - 1 : 0;
}

int32_t textureGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr)
        return count;
    if (r != nullptr) {
        // Both an empty field and a bitmap without a script object read as null, so a script never
        // receives undefined here.
        if (m->texture != nullptr && m->texture->owner != nullptr)
            HNValue_setObject(r, m->texture->owner);
        else
            *r = kHNValueNull;
    }
    return 0;
}

int32_t textureSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr)
        return count;
    // Popped before dropTexture so that assigning the current texture again is harmless: the new
    // reference already holds the bitmap when the old one goes.
    HNObject* o = count >= 1 ? HNActionStackFrame_popObject(f) : nullptr;
    dropTexture(m);
    // Ownership is taken only when the buffer belongs to the popped object itself. Otherwise the
    // object is released and the texture stays empty, so writing null removes it.
    if (HNBitmapData* b = HNObjectBitmapData_getBuffer(o); b != nullptr && b->owner == o)
        m->texture = b; // the popped reference passes to the material
    else
        HNObject_unref(o);
    return count >= 1 ? count - 1 : 0;
}

int32_t reflectionAlphaGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr)
        return count;
    if (r != nullptr)
        HNValue_setFloat(r, m->reflectionAlpha, self->machine);
    return 0;
}
int32_t reflectionAlphaSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr)
        return count;
    // Stored without clamping; a write without value stores 0.
    m->reflectionAlpha = count >= 1 ? HNActionStackFrame_popFloat(f) : 0.0f;
    return count >= 1 ? count - 1 : 0;
}

int32_t useLightGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr)
        return count;
    if (r != nullptr)
        HNValue_setBoolean(r, m->useLight);
    return 0;
}
int32_t useLightSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMaterial* m = HNObjectVZ3DMaterial_of(self);
    if (m == nullptr)
        return count;
    // The condition groups as (count >= 1 && popped value is true) ? 1 : 0. A missing argument is
    // therefore false and nothing is popped for it.
    m->useLight = count >= 1 && HNActionStackFrame_popBoolean(f) != 0 ? 1 : 0;
    return count >= 1 ? count - 1 : 0;
}

} // namespace

// The address of this table marks an object as a Material, and its entries tie the collector to
// the functions above.
const HNObjectOps HNObjectVZ3DMaterial_ops = {sizeof(HNObjectVZ3DMaterial), materialFinalize,
    nullptr, nullptr, nullptr, materialGCMark, materialUnlink};

// Null for a null object or another ops table, which lets the handlers test class and presence in
// one step. The pointer leads into the object and is valid only while that object lives.
VZ3DMaterial* HNObjectVZ3DMaterial_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DMaterial_ops
        ? &static_cast<HNObjectVZ3DMaterial*>(o)->material
        : nullptr;
}

// Makes a material from native code. The script constructor doesn't run on this path, so setUp is
// called here directly. The player must not be null, and the result is null when no instance could
// be made.
HNObject* HNObjectVZ3DMaterial_new(HNPlayer* player)
{
    YLVirtualMachine2* vm = &player->vm;
    HNObject* o
        = HNObject_newInstance(&HNObjectVZ3DMaterial_ops, vm->prototypes[kHNProtoVz3dMaterial], vm);
    if (o != nullptr)
        setUp(static_cast<HNObjectVZ3DMaterial*>(o), player);
    return o;
}

namespace vz3d {

void addMaterialClasses(HNObject* material)
{
    static const HNClassMethod methods[] = {{"setColor", setColour<colourOf>},
        {"setDiffuseColor", setColour<diffuseOf>}, {"setSpecularColor", setColour<specularOf>},
        {"setAmbientColor", setColour<ambientOf>}, {"setEmissiveColor", setColour<emissiveOf>},
        {"setSpecularExponent", setSpecularExponent}, {"makeTexture", makeTexture},
        {nullptr, nullptr}};
    static const HNClassProperty properties[]
        = {{"minFilter", intGet<&VZ3DMaterial::minFilter>, intSet<&VZ3DMaterial::minFilter>},
            {"magFilter", intGet<&VZ3DMaterial::magFilter>, intSet<&VZ3DMaterial::magFilter>},
            {"wrapMode", intGet<&VZ3DMaterial::wrapMode>, intSet<&VZ3DMaterial::wrapMode>},
            {"texture", textureGet, textureSet},
            {"reflectionAlpha", reflectionAlphaGet, reflectionAlphaSet},
            {"useLight", useLightGet, useLightSet}, {nullptr, nullptr, nullptr}};
    // Names may share a number because they serve different properties: FILTER_LINEAR and
    // WRAP_CLAMP are both 0, one for the filters and one for wrapMode.
    static const ClassConstant constants[] = {{"FILTER_LINEAR", 0}, {"FILTER_NEAREST", 1},
        {"WRAP_CLAMP", 0}, {"WRAP_REPEAT", 1}, {"WRAP_MIRRORED_REPEAT", 2}, {nullptr, 0}};
    // Unlike the material kinds, this class is given a prototype slot. HNObjectVZ3DMaterial_new
    // and addMaterialKindClasses both read that slot, so this call has to come before either is
    // used.
    addClass(material, "Material", materialConstruct, &HNObjectVZ3DMaterial_ops, methods,
        properties, kHNProtoVz3dMaterial, constants);
}

} // namespace vz3d
