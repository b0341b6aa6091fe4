// The script class vz3d.mesh.Mesh over the native mesh: setters of sizes, vertices and faces
// with their exact argument counts, the counts, the box, transforms and the tangent space.
#include <new>

#include "HNPlayer.h"
#include "VZ3DDeformMesh.h"
#include "VZ3DMesh.h"
#include "vz3d_classes.h"

namespace {

// Script calls on a mesh object reach a native mesh stored inside that object. setUp builds it in
// place, from the script constructor or from HNObjectVZ3DMesh_new, and meshFinalize ends it with
// the object. The methods resolve their this object through meshOf, pop what they need and return
// how many arguments are left. A this object of another class, or too few arguments, pops nothing
// and returns count unchanged.
void meshFinalize(HNObject* o)
{
    if (o != nullptr)
        static_cast<HNObjectVZ3DMesh*>(o)->mesh.finalize();
}

// Sets up the native mesh in its script object: cleared, owner and player set.
VZ3DMesh* setUp(HNObjectVZ3DMesh* o, HNPlayer* player)
{
    // Placement new: the mesh lives in the memory of its script object, so there is no allocation
    // of its own to delete.
    VZ3DMesh* m = ::new (&o->mesh) VZ3DMesh();
    m->clear();
    m->owner = o;
    m->player = player;
    return m;
}

VZ3DMesh* meshOf(HNObject* self) { return HNObjectPV3DMesh_getVZ3DMesh(self); }

int32_t meshConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    // Only a construct call on an object carrying the Mesh ops gets a mesh; a plain function call
    // changes nothing.
    if (!construct || self == nullptr || self->ops != &HNObjectVZ3DMesh_ops)
        return count;
    VZ3DMesh* m = setUp(static_cast<HNObjectVZ3DMesh*>(self), self->machine->player);
    // An inverted box, minimum above maximum, stands for empty: taking min and max with a first
    // coordinate of 5 gives 5 on both sides. Only script construction sets it here;
    // HNObjectVZ3DMesh_new keeps what clear left.
    for (int a = 0; a < 3; a++) {
        m->boxMin[a] = 1e8f;
        m->boxMax[a] = -1e8f;
    }
    return count;
}

// A negative index wraps to a large unsigned one, -1 to 4294967295. The range is not checked here.
uint32_t popIndex(HNActionStackFrame* f)
{
    return static_cast<uint32_t>(HNActionStackFrame_popInt32(f));
}
float popFloat(HNActionStackFrame* f) { return HNActionStackFrame_popFloat(f); }
// The value is converted before it is freed, since the conversion may still read what it refers
// to. Negative counts wrap as in popIndex.
uint32_t popCount(HNActionStackFrame* f)
{
    HNValue v = HNActionStackFrame_popValue(f);
    const int32_t n = HNValue_getInteger(v, f->machine);
    HNValue_free(&v);
    return static_cast<uint32_t>(n);
}

int32_t setNumberOfVertices(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMesh* m = meshOf(self);
    if (m == nullptr || count < 1)
        return count;
    m->setNumberOfVertices(popCount(f));
    return count - 1;
}

int32_t setNumberOfFaces(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMesh* m = meshOf(self);
    if (m == nullptr || count < 1)
        return count;
    m->setNumberOfFaces(popCount(f));
    return count - 1;
}

int32_t setVertexPosition(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMesh* m = meshOf(self);
    // Exactly index, x, y and z: any other count leaves the mesh as it was, and a match leaves 4 -
    // 4 = 0 arguments.
    if (m == nullptr || count != 4)
        return count;
    const uint32_t i = popIndex(f);
    // Declarators are evaluated left to right, so x, y and z get the second, third and fourth
    // arguments. Pops written inside the call's argument list would run in an unspecified order.
    const float x = popFloat(f), y = popFloat(f), z = popFloat(f);
    m->setVertexPosition(i, x, y, z);
    return 0;
}

int32_t setVertexUV(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMesh* m = meshOf(self);
    if (m == nullptr || count != 3)
        return count;
    const uint32_t i = popIndex(f);
    const float u = popFloat(f), v = popFloat(f);
    m->setVertexUV(i, u, v);
    return 0;
}

int32_t setVertexColor(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMesh* m = meshOf(self);
    if (m == nullptr || count != 5)
        return count;
    const uint32_t i = popIndex(f);
    const float r = popFloat(f), g = popFloat(f), b = popFloat(f), a = popFloat(f);
    m->setVertexColor(i, r, g, b, a);
    return 0;
}

int32_t setVertexNormal(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMesh* m = meshOf(self);
    if (m == nullptr || count != 4)
        return count;
    const uint32_t i = popIndex(f);
    const float x = popFloat(f), y = popFloat(f), z = popFloat(f);
    m->setVertexNormal(i, x, y, z);
    return 0;
}

// The face index comes first, then its three corner indices. What the native call returns is not
// passed on to the script.
int32_t setFaceVertices(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMesh* m = meshOf(self);
    if (m == nullptr || count != 4)
        return count;
    const uint32_t face = popIndex(f);
    const uint32_t a = popIndex(f), b = popIndex(f), c = popIndex(f);
    (void)m->setFaceVertices(face, a, b, c);
    return 0;
}

// One body serves both counts; the template flag picks vertices or faces at compile time.
template <bool Vertices>
int32_t getNumber(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    if (VZ3DMesh* m = meshOf(self); m != nullptr && r != nullptr)
        HNValue_setInteger(
            r, static_cast<int32_t>(Vertices ? m->vertexCount : m->faceCount), self->machine);
    return count;
}

int32_t getAABB(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMesh* m = meshOf(self);
    if (m == nullptr || count < 1)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    // The caller's box object is filled in place and no result is set. An object of another class
    // is left alone, but its popped reference is still released below.
    if (HNObjectVZ3DAABB* b = HNObjectVZ3DAABB_of(o)) {
        b->xmin = m->boxMin[0];
        b->ymin = m->boxMin[1];
        b->zmin = m->boxMin[2];
        b->xmax = m->boxMax[0];
        b->ymax = m->boxMax[1];
        b->zmax = m->boxMax[2];
    }
    HNObject_unref(o);
    return count - 1;
}

int32_t transform(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DMesh* m = meshOf(self);
    if (m == nullptr || count < 1)
        return count;
    HNObject* o = HNActionStackFrame_popObject(f);
    // A matrix flagged as identity would change nothing, so the work is skipped. Code that writes
    // a matrix must therefore clear the flag, or the transform is ignored.
    if (VZ3DMatrix3D* matrix = HNObjectVZ3DMatrix3D_of(o); matrix != nullptr && !matrix->identity)
        m->transform(matrix->matrix);
    HNObject_unref(o);
    return count - 1;
}

int32_t makeTangentSpace(HNObject* self, int32_t count, HNValue* r, HNActionStackFrame*)
{
    VZ3DMesh* m = meshOf(self);
    if (m == nullptr)
        return count;
    // The short circuit keeps makeTangentSpace from running without normals or vertices; the
    // script then gets false.
    const bool made = m->normals != nullptr && m->vertexCount != 0 && m->makeTangentSpace();
    if (r != nullptr)
        HNValue_setBoolean(r, made ? 1 : 0);
    return count;
}

} // namespace

// The address of this table is also the class tag, compared with ops before an object is cast to
// HNObjectVZ3DMesh.
const HNObjectOps HNObjectVZ3DMesh_ops
    = {sizeof(HNObjectVZ3DMesh), meshFinalize, nullptr, nullptr, nullptr, nullptr, nullptr};

// An object that is neither a deformable mesh nor tagged with the Mesh ops gives null, which the
// methods above use as their check of the this object.
VZ3DMesh* HNObjectPV3DMesh_getVZ3DMesh(HNObject* o)
{
    if (VZ3DDeformMesh* deform = HNObjectPV3DDeformMesh_getVZ3DDeformMesh(o))
        return deform; // a deformable mesh is a mesh
    return o != nullptr && o->ops == &HNObjectVZ3DMesh_ops
        ? &static_cast<HNObjectVZ3DMesh*>(o)->mesh
        : nullptr;
}

HNObject* HNObjectVZ3DMesh_new(HNPlayer* player)
{
    YLVirtualMachine2* vm = &player->vm;
    // No script constructor runs on this path, so setUp is called directly. The prototype comes
    // from the slot that addMeshClasses fills.
    HNObject* o = HNObject_newInstance(&HNObjectVZ3DMesh_ops, vm->prototypes[kHNProtoVz3dMesh], vm);
    if (o != nullptr)
        setUp(static_cast<HNObjectVZ3DMesh*>(o), player);
    return o;
}

namespace vz3d {

void addMeshClasses(HNObject* mesh)
{
    static const HNClassMethod methods[]
        = {{"setNumberOfVertices", setNumberOfVertices}, {"setVertexPosition", setVertexPosition},
            {"setVertexUV", setVertexUV}, {"setVertexColor", setVertexColor},
            {"setVertexNormal", setVertexNormal}, {"setNumberOfFaces", setNumberOfFaces},
            {"setFaceVertices", setFaceVertices}, {"getNumberOfVertices", getNumber<true>},
            {"getNumberOfFaces", getNumber<false>}, {"getAABB", getAABB}, {"transform", transform},
            {"makeTangentSpace", makeTangentSpace}, {nullptr, nullptr}};
    addClass(
        mesh, "Mesh", meshConstruct, &HNObjectVZ3DMesh_ops, methods, nullptr, kHNProtoVz3dMesh);
}

} // namespace vz3d
