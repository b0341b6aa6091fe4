// The deformable mesh's simulation and surface: the particle grid and its sticks, the Verlet
// step and the relaxation passes, the grab, the pins and the z limit, and the Bernstein blend
// tables that turn the control grid into the mesh's positions.
#include "VZ3DDeformMesh.h"

#include <cmath>

#include "Deform2D.h"
#include "HNPlayer.h"
#include "YLMemoryManager.h"

namespace {

constexpr int32_t kMaxPoints = 65536; // what a mesh can hold, and the particle limit with it
constexpr float kTimeStep = 0.125f;
constexpr float kWeakStiffness = 0.125f;

template <typename T> T* allocate(YLMemoryManager* heap, int64_t count, bool zero)
{
    if (heap == nullptr || count <= 0 || count * int64_t(sizeof(T)) > int64_t(UINT32_MAX))
        return nullptr;
    const auto bytes = uint32_t(count * int64_t(sizeof(T)));
    return static_cast<T*>(
        zero ? YLMemoryManager::allocClear(heap, bytes) : YLMemoryManager::alloc(heap, bytes));
}

template <typename T> void release(T*& block)
{
    if (block != nullptr)
        YLMemoryManager::free(block);
    block = nullptr;
}

// Moves the two ends of a stick towards its rest length by `share` of the error. A stick whose
// ends meet has no direction to correct along and is left alone.
void relax(float* p, const VZ3DDeformMesh_Constraint& c, float share)
{
    float* a = p + size_t(c.a) * 3;
    float* b = p + size_t(c.b) * 3;
    const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 0))
        return;
    const float s = (length - c.rest) / length * share;
    for (int k = 0; k < 3; k++) {
        a[k] += d[k] * s;
        b[k] -= d[k] * s;
    }
}

} // namespace

bool VZ3DDeformMesh_InputData::idInitialize(int32_t count, YLMemoryManager* heap)
{
    idFinalize();
    fixUps = allocate<float>(heap, int64_t(count) * 3, false);
    forces = allocate<float>(heap, int64_t(count) * 3, true);
    if (fixUps == nullptr || forces == nullptr) {
        idFinalize();
        return false;
    }
    for (int32_t i = 0; i < count * 3; i++)
        fixUps[i] = kVZ3DDeformNone;
    controlVertexCount = count;
    zLimit = 0;
    zDirection = 0;
    return true;
}

void VZ3DDeformMesh_InputData::idFinalize()
{
    release(fixUps);
    release(forces);
    controlVertexCount = 0;
}

void VZ3DDeformMesh_ParticleSystem::psInitialize(int32_t n, float k)
{
    iterations = n;
    stiffness = k;
    timeStepSquared = kTimeStep * kTimeStep;
    psReleaseConstraint();
}

bool VZ3DDeformMesh_ParticleSystem::psSpliteRect(
    int32_t R, int32_t C, float x0, float y0, float x1, float y1, YLMemoryManager* heap)
{
    psFinalize();
    rows = R;
    columns = C;
    dx = (x1 - x0) / float(C);
    dy = (y1 - y0) / float(R);
    const float diagonal = std::sqrt(dx * dx + dy * dy);
    const int64_t count = int64_t(R + 1) * (C + 1);
    const int64_t sticks = 4 * int64_t(R) * C + R + C;
    positions = allocate<float>(heap, count * 3, false);
    previous = allocate<float>(heap, count * 3, false);
    constraints = allocate<VZ3DDeformMesh_Constraint>(heap, sticks, false);
    if (positions == nullptr || previous == nullptr || constraints == nullptr) {
        psFinalize();
        return false;
    }
    particleCount = int32_t(count);
    constraintCount = int32_t(sticks);
    int32_t n = 0;
    for (int32_t i = 0; i <= R; i++)
        for (int32_t j = 0; j <= C; j++) {
            const int32_t k = i * (C + 1) + j;
            float* p = positions + size_t(k) * 3;
            p[0] = x0 + float(j) * dx;
            p[1] = y0 + float(i) * dy;
            p[2] = 0;
            for (int a = 0; a < 3; a++)
                previous[size_t(k) * 3 + size_t(a)] = p[a];
            if (i < R && j < C) {
                constraints[n++] = {k, k + 1, dx};
                constraints[n++] = {k, k + C + 1, dy};
                constraints[n++] = {k, k + C + 2, diagonal};
                constraints[n++] = {k + 1, k + C + 1, diagonal};
            } else if (i < R) {
                constraints[n++] = {k, k + C + 1, dy};
            } else if (j < C) {
                constraints[n++] = {k, k + 1, dx};
            }
        }
    psWeakConstraints();
    return true;
}

void VZ3DDeformMesh_ParticleSystem::psWeakConstraints()
{
    const int32_t middleRow = rows / 2 * (columns + 1);
    weak[0] = {middleRow, middleRow + columns, float(columns) * dx};
    weak[1] = {columns / 2, rows * (columns + 1) + columns / 2, float(rows) * dy};
    weakConstraintCount = 2;
}

void VZ3DDeformMesh_ParticleSystem::psTimeStep(const VZ3DDeformMesh_InputData& input)
{
    psVerlet(input);
    psSatisfyConstraints(input);
}

void VZ3DDeformMesh_ParticleSystem::psVerlet(const VZ3DDeformMesh_InputData& input)
{
    if (positions == nullptr)
        return;
    const bool forced = input.forces != nullptr && input.controlVertexCount == particleCount;
    for (int32_t i = 0; i < particleCount * 3; i++) {
        const float p = positions[i];
        const float f = forced ? input.forces[i] : 0.0f;
        positions[i] = p + (p - previous[i]) + f * timeStepSquared;
        previous[i] = p;
    }
}

void VZ3DDeformMesh_ParticleSystem::psSatisfyConstraints(const VZ3DDeformMesh_InputData& input)
{
    if (positions == nullptr)
        return;
    const bool pinned = input.fixUps != nullptr && input.controlVertexCount == particleCount;
    for (int32_t pass = 0; pass < iterations; pass++) {
        for (int32_t c = 0; c < constraintCount; c++)
            relax(positions, constraints[c], stiffness);
        for (int32_t c = 0; c < weakConstraintCount; c++)
            relax(positions, weak[c], kWeakStiffness);
        if (grabX != kVZ3DDeformNone)
            for (const VZ3DDeformMesh_GrabSlot& slot : grab) {
                if (slot.particle < 0 || slot.particle >= particleCount)
                    continue;
                float* p = positions + size_t(slot.particle) * 3;
                const float ex = p[0] - grabX, ey = p[1] - grabY;
                const float length = std::sqrt(ex * ex + ey * ey);
                if (!(length > 0))
                    continue; // on the grab point: no direction to pull along
                const float s = (length - slot.rest) / length * 0.5f;
                p[0] -= ex * s;
                p[1] -= ey * s;
            }
        if (pinned)
            for (int32_t i = 0; i < particleCount * 3; i++)
                if (input.fixUps[i] != kVZ3DDeformNone)
                    positions[i] = previous[i] = input.fixUps[i];
    }
    if (input.zLimit != kVZ3DDeformNone)
        for (int32_t i = 0; i < particleCount; i++) {
            float& z = positions[size_t(i) * 3 + 2];
            if (input.zDirection == 0 ? z > input.zLimit : z < input.zLimit)
                z = input.zLimit;
        }
}

void VZ3DDeformMesh_ParticleSystem::psMakeConstraint(float x, float y)
{
    if (grabX != kVZ3DDeformNone)
        return;
    grabX = x;
    grabY = y;
    int slot = 0;
    for (int32_t i = 0; i < particleCount && slot < 4 && positions != nullptr; i++) {
        const float px = positions[size_t(i) * 3], py = positions[size_t(i) * 3 + 1];
        if (x - dx < px && px < x + dx && y - dy < py && py < y + dy) {
            const float ex = x - px, ey = y - py;
            grab[slot++] = {i, std::sqrt(ex * ex + ey * ey)};
        }
    }
    for (const VZ3DDeformMesh_GrabSlot& s : grab)
        if (s.particle == kVZ3DDeformNoParticle)
            grabX = kVZ3DDeformNone;
}

void VZ3DDeformMesh_ParticleSystem::psMoveConstraint(float x, float y)
{
    if (grabX == kVZ3DDeformNone) {
        psMakeConstraint(x, y);
        return;
    }
    for (const VZ3DDeformMesh_GrabSlot& s : grab)
        if (s.particle == kVZ3DDeformNoParticle) {
            grabX = kVZ3DDeformNone;
            return;
        }
    grabX = x;
    grabY = y;
}

void VZ3DDeformMesh_ParticleSystem::psReleaseConstraint()
{
    grabX = grabY = kVZ3DDeformNone;
    for (VZ3DDeformMesh_GrabSlot& s : grab)
        s.particle = kVZ3DDeformNoParticle;
}

void VZ3DDeformMesh_ParticleSystem::psFinalize()
{
    release(positions);
    release(previous);
    release(constraints);
    particleCount = constraintCount = weakConstraintCount = 0;
}

// The same Bernstein weight as the 2D sheet's: its binomial coefficient is built a factor at a
// time, so grids past 34 cells (whose factorials no float holds) keep finite weights.
float VZ3DDeformMesh_bsBezierBlend(int32_t k, float t, int32_t n)
{
    return BezierSurface_bezierBlend(k, t, n);
}

bool VZ3DDeformMesh_BezierSurface::bsPreBezierBlend(
    int32_t r, int32_t c, int32_t rows, int32_t columns, YLMemoryManager* heap)
{
    bsFinalize();
    rowTable = allocate<float>(heap, int64_t(rows) * (r + 1), false);
    columnTable = allocate<float>(heap, int64_t(columns) * (c + 1), false);
    if (rowTable == nullptr || columnTable == nullptr) {
        bsFinalize();
        return false;
    }
    R = r;
    C = c;
    surfaceRows = rows;
    surfaceColumns = columns;
    for (int32_t i = 0; i < rows; i++)
        for (int32_t k = 0; k <= r; k++)
            rowTable[size_t(i) * size_t(r + 1) + size_t(k)]
                = VZ3DDeformMesh_bsBezierBlend(k, float(i) / float(rows - 1), r);
    for (int32_t j = 0; j < columns; j++)
        for (int32_t l = 0; l <= c; l++)
            columnTable[size_t(j) * size_t(c + 1) + size_t(l)]
                = VZ3DDeformMesh_bsBezierBlend(l, float(j) / float(columns - 1), c);
    return true;
}

void VZ3DDeformMesh_BezierSurface::bsGenerate(const float* particles, float* out) const
{
    if (particles == nullptr || out == nullptr || rowTable == nullptr)
        return;
    for (int32_t i = 0; i < surfaceRows * surfaceColumns * 3; i++)
        out[i] = 0;
    for (int32_t r = 0; r < surfaceRows; r++)
        for (int32_t c = 0; c < surfaceColumns; c++) {
            float* o = out + (size_t(r) * size_t(surfaceColumns) + size_t(c)) * 3;
            for (int32_t k = 0; k <= R; k++)
                for (int32_t l = 0; l <= C; l++) {
                    const float w = rowTable[size_t(r) * size_t(R + 1) + size_t(k)]
                        * columnTable[size_t(c) * size_t(C + 1) + size_t(l)];
                    const float* p = particles + (size_t(k) * size_t(C + 1) + size_t(l)) * 3;
                    o[0] += w * p[0];
                    o[1] += w * p[1];
                    o[2] += w * p[2];
                }
        }
}

void VZ3DDeformMesh_BezierSurface::bsFinalize()
{
    release(rowTable);
    release(columnTable);
    surfaceRows = surfaceColumns = 0;
}

bool VZ3DDeformMesh::initialize(int32_t width, int32_t height, int32_t C, int32_t R, int32_t d,
    int32_t e, int32_t iterations, float stiffness, YLMemoryManager* heap)
{
    if (R < 1 || C < 1 || d < 1 || e < 1)
        return false;
    const int64_t controls = int64_t(R + 1) * int64_t(C + 1);
    if (int64_t(R) + 1 > kMaxPoints || int64_t(C) + 1 > kMaxPoints || controls > kMaxPoints
        || int64_t(d) + 1 > kMaxPoints || int64_t(e) + 1 > kMaxPoints
        || (int64_t(d) + 1) * (int64_t(e) + 1) > kMaxPoints)
        return false;
    surfaceRows = e + 1;
    surfaceColumns = d + 1;
    const float x0 = float(-(width / 2)), y0 = float(-(height / 2));
    const float x1 = float(width - width / 2), y1 = float(height - height / 2);
    particles.psInitialize(iterations, stiffness);
    if (!input.idInitialize(int32_t(controls), heap)
        || !particles.psSpliteRect(R, C, x0, y0, x1, y1, heap)
        || !surface.bsPreBezierBlend(R, C, surfaceRows, surfaceColumns, heap)) {
        finalize();
        return false;
    }
    return true;
}

void VZ3DDeformMesh::physicsOperation()
{
    if (!deformEnabled)
        return;
    particles.psTimeStep(input);
    if (positions == nullptr
        || int64_t(vertexCount) < int64_t(surfaceRows) * int64_t(surfaceColumns))
        return; // no room for the surface: nothing written past the mesh's array
    surface.bsGenerate(particles.psGetParticles(), positions);
    positionsDirty = 1;
}

void VZ3DDeformMesh::setFixUpControlVertex(uint32_t i, float x, float y, float z)
{
    if (i >= uint32_t(input.controlVertexCount) || input.fixUps == nullptr)
        return;
    input.fixUps[size_t(i) * 3] = x;
    input.fixUps[size_t(i) * 3 + 1] = y;
    input.fixUps[size_t(i) * 3 + 2] = z;
}

void VZ3DDeformMesh::setForceControlVertex(uint32_t i, float x, float y, float z)
{
    if (i >= uint32_t(input.controlVertexCount) || input.forces == nullptr)
        return;
    input.forces[size_t(i) * 3] = x;
    input.forces[size_t(i) * 3 + 1] = y;
    input.forces[size_t(i) * 3 + 2] = z;
}

void VZ3DDeformMesh::finalize()
{
    particles.psFinalize();
    surface.bsFinalize();
    input.idFinalize();
}
