// The script class vz3d.mesh.DeformMesh: a Mesh (its prototype inherits Mesh's, so every Mesh
// method works on it) with the deformation switched on and off, stepped once a frame, pinned,
// pushed and grabbed.
#include <new>

#include "HNPlayer.h"
#include "VZ3DDeformMesh.h"
#include "vz3d_classes.h"

namespace {

// The mesh part is finalized through a qualified call, which names the base version outright, and
// the deformation part only while deformEnabled is set. Clearing the flag at the end keeps a
// second run from tearing the deformation down twice.
void deformFinalize(HNObject* o)
{
    if (o == nullptr)
        return;
    VZ3DDeformMesh& d = static_cast<HNObjectVZ3DDeformMesh*>(o)->deform;
    d.VZ3DMesh::finalize();
    if (d.deformEnabled)
        d.finalize();
    d.deformEnabled = 0;
}

// Takes no arguments, so count goes back unchanged: the handlers here return how many arguments
// are still on the stack. The ops comparison guards the cast, since only an object laid out as
// HNObjectVZ3DDeformMesh has room for the mesh that placement new builds inside it.
int32_t deformConstruct(
    HNObject*, HNObject* self, int32_t count, HNValue*, HNActionStackFrame*, int32_t construct)
{
    if (!construct || self == nullptr || self->ops != &HNObjectVZ3DDeformMesh_ops)
        return count;
    VZ3DDeformMesh* d
        = ::new (&static_cast<HNObjectVZ3DDeformMesh*>(self)->deform) VZ3DDeformMesh();
    // Owner and player are written after clear(), so their values stand whatever clear() resets.
    d->clear();
    d->owner = self;
    d->player = self->machine->player;
    return count; // the box stays at zero
}

VZ3DDeformMesh* deformOf(HNObject* self) { return HNObjectPV3DDeformMesh_getVZ3DDeformMesh(self); }

int32_t physicsOperation(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (VZ3DDeformMesh* d = deformOf(self))
        d->physicsOperation();
    return count;
}

// While the deformation is on, a call changes nothing and leaves its arguments on the stack, so
// disableDeform has to come before new values. With count 3, v[0] to v[2] are popped, the rest and
// stiffness stay 0, and 0 is returned; with count 10, eight are popped and 2 is returned.
int32_t enableDeform(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DDeformMesh* d = deformOf(self);
    if (d == nullptr || d->deformEnabled)
        return count;
    // Missing arguments count as 0; only the arguments there are leave the stack.
    const int32_t given = count < 8 ? (count > 0 ? count : 0) : 8;
    int32_t v[7] = {};
    float stiffness = 0;
    for (int32_t a = 0; a < given; a++) {
        if (a < 7)
            v[a] = HNActionStackFrame_popInt32(f);
        else
            stiffness = HNActionStackFrame_popFloat(f);
    }
    YLMemoryManager* heap = d->player != nullptr ? d->player->heap : nullptr;
    // The flag follows the result of initialize: after a failure it stays 0, so neither
    // disableDeform nor deformFinalize tears anything down, and the script may try again.
    if (d->initialize(v[0], v[1], v[2], v[3], v[4], v[5], v[6], stiffness, heap))
        d->deformEnabled = 1;
    return count - given;
}

int32_t disableDeform(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (VZ3DDeformMesh* d = deformOf(self); d != nullptr && d->deformEnabled) {
        d->finalize();
        d->deformEnabled = 0;
    }
    return count;
}

// One body serves two script methods, with Pin fixed at compile time. It needs exactly four
// arguments (index, x, y, z); with another count nothing is popped.
template <bool Pin>
int32_t setControlVertex(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DDeformMesh* d = deformOf(self);
    if (d == nullptr || count != 4)
        return count;
    const auto i = static_cast<uint32_t>(HNActionStackFrame_popInt32(f));
    // Declarators in one declaration are evaluated left to right, so the pops give x, y, z in that
    // order. Written as arguments of the call below, their order would be unspecified.
    const float x = HNActionStackFrame_popFloat(f), y = HNActionStackFrame_popFloat(f),
                z = HNActionStackFrame_popFloat(f);
    if (Pin)
        d->setFixUpControlVertex(i, x, y, z);
    else
        d->setForceControlVertex(i, x, y, z);
    return 0;
}

// The position is written into the vector object passed as second argument, not into a return
// value.
int32_t getControlVertex(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DDeformMesh* d = deformOf(self);
    if (d == nullptr || count != 2)
        return count;
    const auto i = static_cast<uint32_t>(HNActionStackFrame_popInt32(f));
    HNObject* o = HNActionStackFrame_popObject(f);
    const VZ3DDeformMesh_ParticleSystem& ps = d->particles;
    // An index of -1 has become 4294967295 and fails the range test. Positions are packed in
    // threes, so vertex 5 is read from elements 15, 16 and 17.
    if (HNObjectVZ3DVector3* v = HNObjectVZ3DVector3_of(o); v != nullptr && d->deformEnabled
        && ps.positions != nullptr && i < uint32_t(ps.particleCount)) {
        v->x = ps.positions[size_t(i) * 3];
        v->y = ps.positions[size_t(i) * 3 + 1];
        v->z = ps.positions[size_t(i) * 3 + 2];
    }
    // The popped reference is given back on both paths, also when the object was no vector.
    HNObject_unref(o);
    return 0;
}

enum class Grab { make, move };

template <Grab G> int32_t grabAt(HNObject* self, int32_t count, HNValue*, HNActionStackFrame* f)
{
    VZ3DDeformMesh* d = deformOf(self);
    if (d == nullptr || count != 2)
        return count;
    const float x = HNActionStackFrame_popFloat(f), y = HNActionStackFrame_popFloat(f);
    if (G == Grab::make)
        d->particles.psMakeConstraint(x, y);
    else
        d->particles.psMoveConstraint(x, y);
    return 0;
}

int32_t releaseConstraint(HNObject* self, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (VZ3DDeformMesh* d = deformOf(self))
        d->particles.psReleaseConstraint();
    return count;
}

} // namespace

const HNObjectOps HNObjectVZ3DDeformMesh_ops
    = {sizeof(HNObjectVZ3DDeformMesh), deformFinalize, nullptr, nullptr, nullptr, nullptr, nullptr};

// The address of the ops table is the type tag, so an object of another class gives null and the
// handlers above leave it untouched.
VZ3DDeformMesh* HNObjectPV3DDeformMesh_getVZ3DDeformMesh(HNObject* o)
{
    return o != nullptr && o->ops == &HNObjectVZ3DDeformMesh_ops
        ? &static_cast<HNObjectVZ3DDeformMesh*>(o)->deform
        : nullptr;
}

namespace vz3d {

void addDeformMeshClass(HNObject* mesh)
{
    static const HNClassMethod methods[] = {{"physicsOperation", physicsOperation},
        {"enableDeform", enableDeform}, {"disableDeform", disableDeform},
        {"setFixUpControlVertex", setControlVertex<true>},
        {"setForceControlVertex", setControlVertex<false>}, {"getControlVertex", getControlVertex},
        {"makeConstraint", grabAt<Grab::make>}, {"moveConstraint", grabAt<Grab::move>},
        {"releaseConstraint", releaseConstraint}, {nullptr, nullptr}};
    // The class takes no prototype slot of its own. The Mesh slot read below must already be
    // filled when this runs.
    HNObject* prototype = addClass(mesh, "DeformMesh", deformConstruct, &HNObjectVZ3DDeformMesh_ops,
        methods, nullptr, kNoSlot);
    inherit(prototype, mesh->machine->prototypes[kHNProtoVz3dMesh]);
}

} // namespace vz3d
