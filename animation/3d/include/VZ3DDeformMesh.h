// The 3D extension's deformable mesh: a Mesh whose positions are a Bezier surface over a grid of
// control points that a small cloth simulation moves (Verlet steps, sticks along the grid and
// its diagonals, two weak sticks that hold the sheet's width and height, a grab of four
// particles that the script drags, pinned coordinates, forces and a z limit); and the script
// class vz3d.mesh.DeformMesh that holds one. All arithmetic is single precision.
#pragma once

#include <cstdint>

#include "VZ3DMesh.h"

struct YLMemoryManager;

// The value that marks "none": a free coordinate, an empty grab slot, no grab, no z limit.
constexpr float kVZ3DDeformNone = 32767.0f;
constexpr int32_t kVZ3DDeformNoParticle = 32767;

struct VZ3DDeformMesh_Constraint {
    int32_t a;
    int32_t b;
    float rest;
};

struct VZ3DDeformMesh_GrabSlot {
    int32_t particle;
    float rest;
};

struct VZ3DDeformMesh_InputData {
    float zLimit = 0;        // kVZ3DDeformNone: no limit
    int32_t zDirection = 0;  // 0: z stays at or below the limit; otherwise at or above
    float* fixUps = nullptr; // 3 per control vertex, kVZ3DDeformNone = free
    float* forces = nullptr; // 3 per control vertex
    int32_t controlVertexCount = 0;

    // Pins all free, forces 0; false (nothing kept) without memory.
    bool idInitialize(int32_t count, YLMemoryManager* heap);
    void idFinalize();
};

struct VZ3DDeformMesh_ParticleSystem {
    int32_t iterations = 0;
    int32_t constraintCount = 0;
    int32_t particleCount = 0;
    int32_t weakConstraintCount = 0;
    float stiffness = 0;
    int32_t rows = 0, columns = 0; // cells of the control grid
    float dy = 0, dx = 0;
    float* positions = nullptr; // 3 per particle
    float* previous = nullptr;  // 3 per particle
    float timeStepSquared = 0;
    VZ3DDeformMesh_Constraint* constraints = nullptr;
    VZ3DDeformMesh_Constraint weak[2] = {};
    float grabX = kVZ3DDeformNone, grabY = kVZ3DDeformNone;
    VZ3DDeformMesh_GrabSlot grab[4] = {};

    void psInitialize(int32_t iterations, float stiffness);
    // The flat grid of (R + 1) x (C + 1) particles over the rectangle, its sticks and weak
    // sticks; false (nothing kept) without memory.
    bool psSpliteRect(
        int32_t R, int32_t C, float x0, float y0, float x1, float y1, YLMemoryManager* heap);
    void psWeakConstraints();
    void psTimeStep(const VZ3DDeformMesh_InputData& input);
    void psVerlet(const VZ3DDeformMesh_InputData& input);
    void psSatisfyConstraints(const VZ3DDeformMesh_InputData& input);
    void psAccumulateForces() { }
    void psMakeConstraint(float x, float y);
    void psMoveConstraint(float x, float y);
    void psReleaseConstraint();
    const float* psGetParticles() const { return positions; }
    void psFinalize();
};

struct VZ3DDeformMesh_BezierSurface {
    float* rowTable = nullptr;    // surfaceRows x (R + 1)
    float* columnTable = nullptr; // surfaceColumns x (C + 1)
    int32_t surfaceRows = 0, surfaceColumns = 0;
    int32_t R = 0, C = 0;

    // The blend tables; false (nothing kept) without memory.
    bool bsPreBezierBlend(
        int32_t R, int32_t C, int32_t rows, int32_t columns, YLMemoryManager* heap);
    // surfaceRows x surfaceColumns points (3 floats each) into out.
    void bsGenerate(const float* particles, float* out) const;
    void bsFinalize();
};

// C(n, k) t^k (1 - t)^(n - k), with 0^0 = 1.
float VZ3DDeformMesh_bsBezierBlend(int32_t k, float t, int32_t n);

class VZ3DDeformMesh : public VZ3DMesh {
public:
    VZ3DDeformMesh_ParticleSystem particles;
    VZ3DDeformMesh_BezierSurface surface;
    VZ3DDeformMesh_InputData input;
    int32_t surfaceRows = 0, surfaceColumns = 0;
    uint8_t deformEnabled = 0;

    // A width x height sheet of C x R cells centred on the origin, sampled at (e + 1) x (d + 1)
    // surface points. False, with nothing kept, for grids that do not divide (R, C, d or e
    // below 1), that pass 65536 particles or surface points, or when memory runs out.
    bool initialize(int32_t width, int32_t height, int32_t C, int32_t R, int32_t d, int32_t e,
        int32_t iterations, float stiffness, YLMemoryManager* heap);
    // One step and the surface into the mesh positions (when the mesh has room for every
    // surface point; the particles step in any case), positions dirty.
    void physicsOperation();
    void setFixUpControlVertex(uint32_t i, float x, float y, float z);
    void setForceControlVertex(uint32_t i, float x, float y, float z);
    // Frees the deform data (not the mesh part's arrays).
    void finalize();
    void clear() { VZ3DMesh::clear(); }
};

struct HNObjectVZ3DDeformMesh : HNObject {
    VZ3DDeformMesh deform;
};
extern const HNObjectOps HNObjectVZ3DDeformMesh_ops;

// The native object of a DeformMesh script object, or null for any other object.
VZ3DDeformMesh* HNObjectPV3DDeformMesh_getVZ3DDeformMesh(HNObject* object);

namespace vz3d {
// The class DeformMesh in the sub-package "mesh", its prototype inheriting Mesh's (added after
// Mesh).
void addDeformMeshClass(HNObject* mesh);
} // namespace vz3d
