// The package "vz3d": its sub-packages, the object "Global" with the extension's configuration
// switch, and the way every 3D class enters its package.
#include "HNPlayer.h"
#include "VZ3DCamera.h"
#include "VZ3DDeformMesh.h"
#include "VZ3DLight.h"
#include "VZ3DMaterial.h"
#include "VZ3DRenderNode.h"
#include "VZ3DScene.h"
#include "VZ3DMesh.h"
#include "VZ3DMeshLoader.h"
#include "VZ3DScript.h"
#include "VZ3DTextureCubeMap.h"
#include "vz3d_classes.h"

namespace {

// A member of a package object: flags 7 (not enumerated, not deletable, read-only); the
// variable takes its own reference.
void addMember(HNObject* package, const char* name, HNObject* member)
{
    if (member == nullptr)
        return;
    if (HNVariable* v = HNVariablePool_newVariable(package->members, name)) {
        HNValue_setObject(&v->value, member);
        v->flags = 7;
    }
    HNObject_unref(member);
}

// Global.setConfig(value): the configuration word, from the value as an integer. It does not
// look at its this object beyond needing one.
int32_t globalSetConfig(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* frame)
{
    if (self == nullptr || count < 1 || frame == nullptr)
        return count;
    HNValue value = HNActionStackFrame_popValue(frame);
    const int32_t word = HNValue_getInteger(value, frame->machine);
    HNValue_free(&value);
    if (HNPlayer* player = frame->machine->player)
        player->config3D = word;
    return count - 1;
}

// The package's global entry, made when the global pool is first read, changed or walked for
// it: a machine whose content never reaches the package builds none of its classes, and the
// pool still lists the entry where an eager build puts it. The 3D prototype slots are filled
// with it, before any 3D object can exist.
void fillPackage(HNVariablePool* pool, const void*, const void*)
{
    if (HNObject* package = HNObjectVz3d__new(pool->machine)) {
        if (HNVariable* v = HNVariablePool_newVariable(pool, "vz3d")) {
            HNValue_setObject(&v->value, package);
            v->flags = 7;
        }
        HNObject_unref(package);
    }
}

bool namesPackage(const YLVirtualMachine2* vm, const void*, const void*, const char* name)
{
    return HNVariable_textEquals(vm, "vz3d", name);
}

void buildGlobal(YLVirtualMachine2*, HNObject* global)
{
    HNVariablePool_defer(global->members, fillPackage, namesPackage, nullptr, nullptr, true);
}

// Meshes (deformable ones too) drop their buffer objects, cube maps their texture, blurred
// materials their render targets (made again, and the blur with them, at the next draw).
void releaseRenderResources(HNObject* o)
{
    if (VZ3DMesh* m = HNObjectPV3DMesh_getVZ3DMesh(o)) {
        m->releaseBufferObject();
    } else if (VZ3DTextureCubeMap* c = HNObjectVZ3DTextureCubeMap_of(o)) {
        c->releaseTexture();
    } else if (VZ3DMaterialBlur* b = HNObjectVZ3DMaterial_as<VZ3DMaterialBlur>(o)) {
        b->finalize();
        b->dirty = 1;
    }
}

const HNScriptExtensions kExtensions = {buildGlobal, releaseRenderResources};

} // namespace

namespace vz3d {

HNObject* addClass(HNObject* package, const char* name, HNNativeEntry entry, const HNObjectOps* ops,
    const HNClassMethod* methods, const HNClassProperty* properties, int slot,
    const ClassConstant* constants)
{
    YLVirtualMachine2* vm = package->machine;
    HNObject* c = HNObject_newFunction(&HNObjectBuiltInFunction_ops, entry, ops, vm);
    if (c == nullptr)
        return nullptr;
    HNObject_addClassMembers(c, methods, properties, nullptr);
    for (const ClassConstant* k = constants; k != nullptr && k->name != nullptr; ++k)
        if (HNVariable* v = HNVariablePool_newVariable(c->members, k->name)) {
            HNValue_setInteger(&v->value, k->value, vm);
            v->flags = 0;
        }
    HNObject* prototype = c->prototype;
    if (slot != kNoSlot)
        HNScript_setPrototype(vm, slot, prototype);
    addMember(package, name, c); // the package's variable keeps the function and its prototype
    return prototype;
}

void inherit(HNObject* sub, HNObject* base)
{
    if (sub == nullptr || base == nullptr)
        return;
    HNObject_ref(base);
    HNObject_unref(sub->protoLink);
    sub->protoLink = base;
}

} // namespace vz3d

void VZ3D_installScript() { HNScript_bindExtensions(&kExtensions); }

HNObject* HNObjectDotMesh_new(YLVirtualMachine2* vm)
{
    HNObject* mesh = HNObjectObject_new(vm);
    if (mesh != nullptr) {
        vz3d::addMeshClasses(mesh);
        vz3d::addDeformMeshClass(mesh);
        if (HNObject* loader = HNObjectVZ3DMeshLoader_new(vm)) {
            if (HNVariable* v = HNVariablePool_newVariable(mesh->members, "MeshLoader")) {
                HNValue_setObject(&v->value, loader);
                v->flags = 7;
            }
            HNObject_unref(loader);
        }
    }
    return mesh;
}
HNObject* HNObjectDotScene_new(YLVirtualMachine2* vm)
{
    HNObject* scene = HNObjectObject_new(vm);
    if (scene != nullptr)
        vz3d::addSceneClasses(scene);
    return scene;
}
HNObject* HNObjectDotMaterial_new(YLVirtualMachine2* vm)
{
    HNObject* material = HNObjectObject_new(vm);
    if (material != nullptr)
        vz3d::addMaterialClasses(material);
    return material;
}

HNObject* HNObjectDotGeom_new(YLVirtualMachine2* vm)
{
    HNObject* geom = HNObjectObject_new(vm);
    if (geom != nullptr)
        vz3d::addGeomClasses(geom);
    return geom;
}

HNObject* HNObjectVZ3DGlobal_new(YLVirtualMachine2* vm)
{
    HNObject* global = HNObjectObject_new(vm);
    if (global == nullptr)
        return nullptr;
    static const HNClassMethod methods[] = {{"setConfig", globalSetConfig}, {nullptr, nullptr}};
    HNObject_addNativeMethods(global, methods);
    if (HNVariable* v = HNVariablePool_newVariable(global->members, "USE_MULTISCENE")) {
        HNValue_setInteger(&v->value, 1, vm);
        v->flags = 0;
    }
    return global;
}

HNObject* HNObjectVz3d__new(YLVirtualMachine2* vm)
{
    HNObject* package = HNObjectObject_new(vm);
    if (package == nullptr)
        return nullptr;
    addMember(package, "mesh", HNObjectDotMesh_new(vm));
    addMember(package, "geom", HNObjectDotGeom_new(vm));
    if (HNObject* node = HNObjectObject_new(vm)) {
        vz3d::addNodeClasses(node);
        addMember(package, "node", node);
    }
    if (HNObject* camera = HNObjectObject_new(vm)) {
        vz3d::addCameraClasses(camera);
        addMember(package, "camera", camera);
    }
    addMember(package, "material", HNObjectDotMaterial_new(vm));
    addMember(package, "texture", HNObjectObject_new(vm));
    vz3d::addTextureClasses(package);
    addMember(package, "scene", HNObjectDotScene_new(vm));
    if (HNObject* light = HNObjectObject_new(vm)) {
        vz3d::addLightClasses(light);
        addMember(package, "light", light);
    }
    addMember(package, "Global", HNObjectVZ3DGlobal_new(vm));
    return package;
}
