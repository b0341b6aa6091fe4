// The script classes of the material kinds beyond Material (MaterialMapping, MaterialENVMapping,
// MaterialDOF, MaterialErosion, MaterialBlur, MaterialCustom): their constructors, members and
// the references they hold on bitmaps, the scene and strings (marked by the collector, dropped by
// unlink and finalize). Their prototypes inherit from Material's; their own members work only on
// objects of their own class.
#include <new>

#include "HNBitmapData.h"
#include "HNCore.h"
#include "HNGLBitmap.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNRasterEGL.h"
#include "VZ3DMaterial.h"
#include "VZ3DScene.h"
#include "YLString.h"
#include "vz3d_classes.h"

namespace {

// Each drop takes the pointer by reference and sets it to null after giving the reference back.
// Dropping the same field twice is therefore harmless, which the finalize functions rely on when
// they repeat the unlink work.
void drop(HNBitmapData*& b)
{
    if (b != nullptr)
        b->release();
    b = nullptr;
}
// A scene is counted through its script object, so the reference goes back to the owner and not to
// the native scene.
void drop(VZ3DScene*& s)
{
    if (s != nullptr)
        HNObject_unref(s->owner);
    s = nullptr;
}
void drop(YLString*& s)
{
    if (s != nullptr)
        YLString_unref(s);
    s = nullptr;
}
// The collector knows script objects, not native bitmaps, so the mark goes to the bitmap's owner.
// An empty field is skipped.
void mark(HNBitmapData* b)
{
    if (b != nullptr)
        HNObject_mark(b->owner);
}

// Arguments left after a handler has used at most one: 3 gives 2, and both 1 and 0 give 0, so the
// result never turns negative.
int32_t rest(int32_t count) { return count >= 1 ? count - 1 : 0; }

// ---- the operations of each kind

template <class Kind> Kind* as(HNObject* o) { return HNObjectVZ3DMaterial_as<Kind>(o); }

// Gives up the scene and the bump texture but keeps the main texture, which mappingFinalize drops.
void mappingUnlink(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialMapping>(o)) {
        drop(m->scene);
        drop(m->bumpTexture);
    }
}
// Runs the unlink step again because the object may be finalized with or without having been
// unlinked; fields already dropped are null by then.
void mappingFinalize(HNObject* o)
{
    mappingUnlink(o);
    if (auto* m = as<VZ3DMaterialMapping>(o))
        drop(m->texture);
}
// Marks what the material holds through script objects. A new reference field of this kind has to
// be added here as well as to unlink or finalize.
void mappingMark(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialMapping>(o)) {
        mark(m->texture);
        mark(m->bumpTexture);
        if (m->scene != nullptr)
            HNObject_mark(m->scene->owner);
    }
}

// Same split as for the mapping kind: the scene goes here, the texture in envFinalize.
void envUnlink(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialENVMapping>(o))
        drop(m->scene);
}
void envFinalize(HNObject* o)
{
    envUnlink(o);
    if (auto* m = as<VZ3DMaterialENVMapping>(o))
        drop(m->texture);
}
void envMark(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialENVMapping>(o)) {
        mark(m->texture);
        if (m->scene != nullptr)
            HNObject_mark(m->scene->owner);
    }
}

// The second texture goes here and the main one in dofFinalize; dofMark covers both.
void dofUnlink(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialDOF>(o))
        drop(m->textureSecond);
}
void dofFinalize(HNObject* o)
{
    dofUnlink(o);
    if (auto* m = as<VZ3DMaterialDOF>(o))
        drop(m->texture);
}
void dofMark(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialDOF>(o)) {
        mark(m->texture);
        mark(m->textureSecond);
    }
}

// Drops the two bitmaps that this kind adds, leaving the main texture to erosionFinalize.
void erosionUnlink(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialErosion>(o)) {
        drop(m->noiseMap);
        drop(m->textureSecond);
    }
}
void erosionFinalize(HNObject* o)
{
    erosionUnlink(o);
    if (auto* m = as<VZ3DMaterialErosion>(o))
        drop(m->texture);
}
void erosionMark(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialErosion>(o)) {
        mark(m->texture);
        mark(m->noiseMap);
        mark(m->textureSecond);
    }
}

// This kind has no unlink function, so everything is given up here: first the texture reference,
// then whatever the native finalize() releases.
void blurFinalize(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialBlur>(o)) {
        drop(m->texture);
        m->finalize();
    }
}
void blurMark(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialBlur>(o))
        mark(m->texture);
}

// Both strings are references of their own, taken by the setters below, and go back through
// YLString_unref.
void customUnlink(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialCustom>(o)) {
        drop(m->shaderName);
        drop(m->shaderXML);
    }
}
void customFinalize(HNObject* o)
{
    customUnlink(o);
    if (auto* m = as<VZ3DMaterialCustom>(o))
        drop(m->texture);
}
// Only the texture leads to another script object. The two strings are not marked; customUnlink
// drops them.
void customMark(HNObject* o)
{
    if (auto* m = as<VZ3DMaterialCustom>(o))
        mark(m->texture);
}

// ---- constructors

template <class Kind> Kind* setUp(HNObject* self, const HNObjectOps* ops, int32_t construct)
{
    if (!construct || self == nullptr || self->ops != ops)
        return nullptr;
    Kind* m = ::new (&static_cast<HNObjectVZ3DMaterialOf<Kind>*>(self)->material) Kind();
    m->owner = self;
    m->player = self->machine->player;
    return m;
}

// The popped first argument as the material's scene: kept when it is a scene (the reference
// passes to the material), else released.
template <class Kind> void takeScene(Kind* m, HNActionStackFrame* f)
{
    HNObject* o = HNActionStackFrame_popObject(f);
    if (VZ3DScene* s = HNObjectVZ3DScene_of(o))
        m->scene = s;
    else
        HNObject_unref(o);
}

// Takes an optional scene and an optional skybox flag, and returns what is left: count 1 gives 0,
// count 3 gives 1.
int32_t mappingConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    auto* m = setUp<VZ3DMaterialMapping>(self, &HNObjectVZ3DMaterialMapping_ops, construct);
    if (m == nullptr || count < 1)
        return count;
    takeScene(m, f);
    if (count < 2)
        return count - 1;
    // A true flag also switches lighting off. A false one leaves both fields as setUp made them,
    // the same as leaving the argument out.
    if (HNActionStackFrame_popBoolean(f) != 0) {
        m->skybox = 1;
        m->useLight = 0;
    }
    return count - 2;
}

// Takes only the scene; a second argument stays on the stack and is counted in the return value.
int32_t envConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f, int32_t construct)
{
    auto* m = setUp<VZ3DMaterialENVMapping>(self, &HNObjectVZ3DMaterialENVMapping_ops, construct);
    if (m == nullptr || count < 1)
        return count;
    takeScene(m, f);
    return count - 1;
}

// For kinds without constructor arguments. Ops is a template parameter so that each instance
// checks for its own class, while the signature stays the one addClass takes.
template <class Kind, const HNObjectOps* Ops>
int32_t plainConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    (void)setUp<Kind>(self, Ops, construct);
    return count;
}

// ---- members

// Float properties: unclamped, or clamped to 0..1; a write without value stores 0.
template <class Kind, float Kind::*Field>
int32_t floatGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    Kind* m = as<Kind>(self);
    if (m == nullptr)
        return count;
    if (r != nullptr)
        HNValue_setFloat(r, m->*Field, self->machine);
    return 0;
}
// With Clamp, 1.7 is stored as 1 and -0.2 as 0; without it the value goes in as popped. Clamp is
// true only for the erosion properties factor and blendWidth.
template <class Kind, float Kind::*Field, bool Clamp>
int32_t floatSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    Kind* m = as<Kind>(self);
    if (m == nullptr)
        return count;
    float v = count >= 1 ? HNActionStackFrame_popFloat(f) : 0.0f;
    if (Clamp)
        v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    m->*Field = v;
    return rest(count);
}

// Bitmap properties like Material's texture: the BitmapData or null; a write drops the old
// reference and keeps a BitmapData (its reference passes to the material).
template <class Kind, HNBitmapData* Kind::*Field>
int32_t bitmapGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    Kind* m = as<Kind>(self);
    if (m == nullptr)
        return count;
    if (r != nullptr) {
        HNBitmapData* b = m->*Field;
        if (b != nullptr && b->owner != nullptr)
            HNValue_setObject(r, b->owner);
        else
            *r = kHNValueNull;
    }
    return 0;
}
template <class Kind, HNBitmapData* Kind::*Field>
int32_t bitmapSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    Kind* m = as<Kind>(self);
    if (m == nullptr)
        return count;
    // The new value is popped before the old one is dropped. When a script assigns the bitmap
    // already held, the popped reference keeps it alive through the drop.
    HNObject* o = count >= 1 ? HNActionStackFrame_popObject(f) : nullptr;
    drop(m->*Field);
    // The popped reference is on o, so it may be kept only when the buffer's owner is o itself;
    // drop and mark later work through that buffer. Null or another object leaves the field empty,
    // which is how a script clears it.
    if (HNBitmapData* b = HNObjectBitmapData_getBuffer(o); b != nullptr && b->owner == o)
        m->*Field = b;
    else
        HNObject_unref(o);
    return rest(count);
}

// makeTexture of depth of field and erosion: the GL textures of the bitmaps made, in order,
// and with a true argument the encoded source of each one decoded freed.
template <class Kind>
int32_t makeTextures(HNObject* self, int32_t count, HNActionStackFrame* f, Kind* m,
    std::initializer_list<HNBitmapData*> bitmaps)
{
    HNCore* core = m->player != nullptr ? m->player->core : nullptr;
    HNRaster* raster = core != nullptr ? core->display.raster : nullptr;
    // GL calls need this raster's context to be current. Without player, raster or context, the
    // method returns before the pop, so the argument stays on the stack and count is still right.
    if (raster == nullptr || HNRaster_EGLMakeCurrent(raster) != 1)
        return count;
    (void)self;
    const bool freeSource = count >= 1 && HNActionStackFrame_popBoolean(f) != 0;
    // Empty fields are skipped and a failed decode doesn't stop the loop, so the later bitmaps
    // still get their turn.
    for (HNBitmapData* b : bitmaps) {
        if (b == nullptr)
            continue;
        // The decode is the left operand and so runs whatever the flag says. The source is freed
        // only after a decode that returned 1; after another result it stays in place.
        if (HNGLBitmap_decodeGLPadded(&b->element, raster) == 1 && freeSource)
            b->element.freeOriginalData();
    }
    return rest(count);
}
// The second texture is handled before the main one. The class is checked first because the list
// reads fields of m.
int32_t dofMakeTexture(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    auto* m = as<VZ3DMaterialDOF>(self);
    return m == nullptr ? count : makeTextures(self, count, f, m, {m->textureSecond, m->texture});
}
// Order here is noise map, second texture, main texture.
int32_t erosionMakeTexture(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    auto* m = as<VZ3DMaterialErosion>(self);
    return m == nullptr
        ? count
        : makeTextures(self, count, f, m, {m->noiseMap, m->textureSecond, m->texture});
}

// The script's scale property is the native passes count.
int32_t blurScaleGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    auto* m = as<VZ3DMaterialBlur>(self);
    if (m == nullptr)
        return count;
    if (r != nullptr)
        HNValue_setInteger(r, m->passes, self->machine);
    return 0;
}
int32_t blurScaleSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    auto* m = as<VZ3DMaterialBlur>(self);
    if (m == nullptr)
        return count;
    int32_t v = count >= 1 ? HNActionStackFrame_popInt32(f) : 0;
    // Negative values count as 0. Since this happens before the comparison, writing -2 to a
    // material whose passes is already 0 is no change.
    if (v < 0)
        v = 0;
    // Only a real change raises dirty: with passes at 3, writing 3 again leaves the flag alone,
    // while writing 5 stores 5 and sets it.
    if (v != m->passes) {
        m->passes = v;
        m->dirty = 1;
    }
    return rest(count);
}

// A string not set reads as undefined, whereas an empty bitmap property reads as null.
template <YLString* VZ3DMaterialCustom::*Field>
int32_t stringGet(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    auto* m = as<VZ3DMaterialCustom>(self);
    if (m == nullptr)
        return count;
    if (r != nullptr) {
        if (YLString* s = m->*Field)
            HNValue_setString(r, s);
        else
            *r = kHNValueUndefined;
    }
    return 0;
}
// The old name goes in every case, so a write without value clears the property. The popped
// string's reference stays with the field until the next write or customUnlink.
int32_t shaderNameSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    auto* m = as<VZ3DMaterialCustom>(self);
    if (m == nullptr)
        return count;
    drop(m->shaderName);
    if (count >= 1)
        m->shaderName = HNActionStackFrame_popString(f);
    return rest(count);
}
// Unlike shaderNameSet, a write without value changes nothing. The string goes through
// setShaderXML with the player instead of straight into the field, so keep that call when changing
// this setter.
int32_t shaderXMLSet(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    auto* m = as<VZ3DMaterialCustom>(self);
    if (m == nullptr || count < 1)
        return count;
    m->setShaderXML(HNActionStackFrame_popString(f), m->player);
    return count - 1;
}

} // namespace

// Each table gives the object size and the finalize, mark and unlink functions of one kind. Its
// address is also what setUp compares, so every kind needs a table of its own even where the
// functions look alike.
const HNObjectOps HNObjectVZ3DMaterialMapping_ops = {sizeof(HNObjectVZ3DMaterialMapping),
    mappingFinalize, nullptr, nullptr, nullptr, mappingMark, mappingUnlink};
const HNObjectOps HNObjectVZ3DMaterialENVMapping_ops = {sizeof(HNObjectVZ3DMaterialENVMapping),
    envFinalize, nullptr, nullptr, nullptr, envMark, envUnlink};
const HNObjectOps HNObjectVZ3DMaterialDOF_ops
    = {sizeof(HNObjectVZ3DMaterialDOF), dofFinalize, nullptr, nullptr, nullptr, dofMark, dofUnlink};
const HNObjectOps HNObjectVZ3DMaterialErosion_ops = {sizeof(HNObjectVZ3DMaterialErosion),
    erosionFinalize, nullptr, nullptr, nullptr, erosionMark, erosionUnlink};
// The last entry is null because blurFinalize does all the releasing for this kind.
const HNObjectOps HNObjectVZ3DMaterialBlur_ops = {
    sizeof(HNObjectVZ3DMaterialBlur), blurFinalize, nullptr, nullptr, nullptr, blurMark, nullptr};
const HNObjectOps HNObjectVZ3DMaterialCustom_ops = {sizeof(HNObjectVZ3DMaterialCustom),
    customFinalize, nullptr, nullptr, nullptr, customMark, customUnlink};

namespace vz3d {

void addMaterialKindClasses(HNObject* material)
{
    using Mp = VZ3DMaterialMapping;
    using Env = VZ3DMaterialENVMapping;
    using Dof = VZ3DMaterialDOF;
    using Ero = VZ3DMaterialErosion;
    // Read once and used as parent for all six prototypes. The slot is filled when the Material
    // class is registered, so addMaterialClasses must run before this function.
    HNObject* base = material->machine->prototypes[kHNProtoVz3dMaterial];

    // Each row binds a script name to a getter and setter made for one field; the three must name
    // the same member. The null row ends the table.
    static const HNClassProperty mapping[] = {
        {"bumpTexture", bitmapGet<Mp, &Mp::bumpTexture>, bitmapSet<Mp, &Mp::bumpTexture>},
        {"ratioBaseColor", floatGet<Mp, &Mp::ratioBaseColor>,
            floatSet<Mp, &Mp::ratioBaseColor, false>},
        {"ratioReflectColor", floatGet<Mp, &Mp::ratioReflectColor>,
            floatSet<Mp, &Mp::ratioReflectColor, false>},
        {"ratioRefractColor", floatGet<Mp, &Mp::ratioRefractColor>,
            floatSet<Mp, &Mp::ratioRefractColor, false>},
        {"ratioRefract", floatGet<Mp, &Mp::ratioRefract>, floatSet<Mp, &Mp::ratioRefract, false>},
        {nullptr, nullptr, nullptr}};
    inherit(addClass(material, "MaterialMapping", mappingConstruct,
                &HNObjectVZ3DMaterialMapping_ops, nullptr, mapping, kNoSlot),
        base);

    static const HNClassProperty env[] = {{"ratioBaseColor", floatGet<Env, &Env::ratioBaseColor>,
                                              floatSet<Env, &Env::ratioBaseColor, false>},
        {"ratioReflectColor", floatGet<Env, &Env::ratioReflectColor>,
            floatSet<Env, &Env::ratioReflectColor, false>},
        {nullptr, nullptr, nullptr}};
    inherit(addClass(material, "MaterialENVMapping", envConstruct,
                &HNObjectVZ3DMaterialENVMapping_ops, nullptr, env, kNoSlot),
        base);

    static const HNClassMethod dofMethods[] = {{"makeTexture", dofMakeTexture}, {nullptr, nullptr}};
    static const HNClassProperty dof[] = {
        {"focus", floatGet<Dof, &Dof::focus>, floatSet<Dof, &Dof::focus, false>},
        {"distanceNear", floatGet<Dof, &Dof::distanceNear>,
            floatSet<Dof, &Dof::distanceNear, false>},
        {"distanceFar", floatGet<Dof, &Dof::distanceFar>, floatSet<Dof, &Dof::distanceFar, false>},
        {"textureSecond", bitmapGet<Dof, &Dof::textureSecond>, bitmapSet<Dof, &Dof::textureSecond>},
        {nullptr, nullptr, nullptr}};
    inherit(addClass(material, "MaterialDOF", plainConstruct<Dof, &HNObjectVZ3DMaterialDOF_ops>,
                &HNObjectVZ3DMaterialDOF_ops, dofMethods, dof, kNoSlot),
        base);

    static const HNClassMethod erosionMethods[]
        = {{"makeTexture", erosionMakeTexture}, {nullptr, nullptr}};
    // The only rows with clamping on: factor and blendWidth are kept within 0 to 1.
    static const HNClassProperty erosion[] = {
        {"factor", floatGet<Ero, &Ero::factor>, floatSet<Ero, &Ero::factor, true>},
        {"blendWidth", floatGet<Ero, &Ero::blendWidth>, floatSet<Ero, &Ero::blendWidth, true>},
        {"noiseMap", bitmapGet<Ero, &Ero::noiseMap>, bitmapSet<Ero, &Ero::noiseMap>},
        {"textureSecond", bitmapGet<Ero, &Ero::textureSecond>, bitmapSet<Ero, &Ero::textureSecond>},
        {nullptr, nullptr, nullptr}};
    inherit(
        addClass(material, "MaterialErosion", plainConstruct<Ero, &HNObjectVZ3DMaterialErosion_ops>,
            &HNObjectVZ3DMaterialErosion_ops, erosionMethods, erosion, kNoSlot),
        base);

    static const HNClassProperty blur[]
        = {{"scale", blurScaleGet, blurScaleSet}, {nullptr, nullptr, nullptr}};
    inherit(addClass(material, "MaterialBlur",
                plainConstruct<VZ3DMaterialBlur, &HNObjectVZ3DMaterialBlur_ops>,
                &HNObjectVZ3DMaterialBlur_ops, nullptr, blur, kNoSlot),
        base);

    // The getters share one template, but the setters differ because the XML is handed to the
    // native material.
    static const HNClassProperty custom[]
        = {{"shaderName", stringGet<&VZ3DMaterialCustom::shaderName>, shaderNameSet},
            {"shaderXML", stringGet<&VZ3DMaterialCustom::shaderXML>, shaderXMLSet},
            {nullptr, nullptr, nullptr}};
    inherit(addClass(material, "MaterialCustom",
                plainConstruct<VZ3DMaterialCustom, &HNObjectVZ3DMaterialCustom_ops>,
                &HNObjectVZ3DMaterialCustom_ops, nullptr, custom, kNoSlot),
        base);
}

} // namespace vz3d
