// The script class vz3d.texture.TextureCubeMap: an empty cube map on construction, given its six
// BitmapData faces by makeTextureCubeMap with the display's GL context current.
#include <new>

#include "HNBitmapData.h"
#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNRasterEGL.h"
#include "VZ3DTextureCubeMap.h"
#include "vz3d_classes.h"

namespace {

// Gives scripts a cube map object that starts without faces and receives six bitmaps in one call.
// The cube map holds one reference per face, and both unlinking and finalizing give these back
// through clear, which empties each slot so that nothing is released twice.
void cubeMapFinalize(HNObject* o)
{
    if (o == nullptr)
        return;
    VZ3DTextureCubeMap& c = static_cast<HNObjectVZ3DTextureCubeMap*>(o)->cubeMap;
    c.releaseTexture();
    c.clear();
}

// The faces stay alive through the references the cube map holds: nothing to mark.
void cubeMapMark(HNObject*) { }

void cubeMapUnlink(HNObject* o)
{
    if (o != nullptr)
        static_cast<HNObjectVZ3DTextureCubeMap*>(o)->cubeMap.clear();
}

int32_t cubeMapConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    if (!construct || self == nullptr || self->ops != &HNObjectVZ3DTextureCubeMap_ops)
        return count;
    auto* c = ::new (&static_cast<HNObjectVZ3DTextureCubeMap*>(self)->cubeMap) VZ3DTextureCubeMap();
    c->clear();
    // releaseTexture reaches the player, and through it the GL context, by way of this owner.
    c->owner = self;
    return count;
}

int32_t makeTextureCubeMap(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DTextureCubeMap* c = HNObjectVZ3DTextureCubeMap_of(self);
    if (c == nullptr || count != 6)
        return count;
    HNPlayer* player = self->machine->player;
    HNCore* core = player != nullptr ? player->core : nullptr;
    HNRaster* raster = core != nullptr ? core->display.raster : nullptr;
    // Checked before anything is popped, so a failure can return the full count.
    if (raster == nullptr || !HNRaster_EGLMakeCurrent(raster))
        return count;
    HNObject* given[6] = {};
    HNBitmapData* faces[6] = {};
    bool all = true;
    // Continues past an object that is no bitmap, so that all six are popped and the 0 returned at
    // the end holds.
    for (int i = 0; i < 6; i++) {
        given[i] = HNActionStackFrame_popObject(f);
        faces[i] = HNObjectBitmapData_getBuffer(given[i]);
        all = all && faces[i] != nullptr;
    }
    if (all) {
        // Taken before the call because makeTextureCubeMap first clears the old faces; a bitmap
        // already in use survives that through its new reference. A bitmap given for three faces
        // gets three references, matching one release per slot.
        for (HNBitmapData* face : faces)
            face->addRef(); // the references pass to the cube map
        (void)c->makeTextureCubeMap(
            faces[0], faces[1], faces[2], faces[3], faces[4], faces[5], player);
    }
    // Returns the popped references, whether or not the faces were used; the buffers now live by
    // the references added above.
    for (HNObject* o : given)
        HNObject_unref(o);
    return 0;
}

} // namespace

const HNObjectOps HNObjectVZ3DTextureCubeMap_ops = {sizeof(HNObjectVZ3DTextureCubeMap),
    cubeMapFinalize, nullptr, nullptr, nullptr, cubeMapMark, cubeMapUnlink};

VZ3DTextureCubeMap* HNObjectVZ3DTextureCubeMap_of(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DTextureCubeMap_ops
        ? &static_cast<HNObjectVZ3DTextureCubeMap*>(o)->cubeMap
        : nullptr;
}

namespace vz3d {

void addTextureClasses(HNObject* package)
{
    HNVariable* v = package != nullptr
        ? HNVariablePool_findVariable(package->members, "texture", false)
        : nullptr;
    // The "texture" sub-package must already be among the package's members, otherwise no class is
    // added.
    if (v == nullptr || !HNValue_isObject(v->value))
        return;
    static const HNClassMethod methods[]
        = {{"makeTextureCubeMap", makeTextureCubeMap}, {nullptr, nullptr}};
    // The class has no properties and its prototype is kept in no machine slot.
    addClass(HNValue_object(v->value), "TextureCubeMap", cubeMapConstruct,
        &HNObjectVZ3DTextureCubeMap_ops, methods, nullptr, kNoSlot);
}

} // namespace vz3d
