// A bitmap deformed like a sheet of cloth or paper: a coarse grid of particles joined by
// distance constraints, moved by Verlet integration under per-particle forces, pinned where
// the caller fixes coordinates and dragged by a grab point; a Bezier surface over the particles
// sampled on a finer grid and drawn twice with culling on, mirrored with the front bitmap and
// plain with the back one, so each side of the sheet shows its own bitmap.
#pragma once

#include <cstdint>

#include "YLMatrix4.h"

class YLElementBitmap;
struct YLMemoryManager;
struct HNRaster;

// A coordinate (pinned coordinates, z limit, grab x) equal to this is free.
constexpr float kDeform2DFree = 32767.0f;
constexpr int32_t kDeform2DNoParticle = 0x7FFF;

struct Deform2D_Constraint {
    int32_t a;
    int32_t b;
    float rest;
};

struct Deform2D_GrabSlot {
    int32_t particle; // kDeform2DNoParticle: empty
    float rest;
};

struct Deform2D_ParticleSystem {
    int32_t iterations;
    int32_t constraintCount; // 4 splitW splitH + splitW + splitH
    int32_t particleCount;   // (splitW + 1)(splitH + 1)
    int32_t indexCount;      // 6 splitW splitH
    int32_t weakConstraintCount;
    int32_t rows, columns; // splitH, splitW
    float cellHeight, cellWidth;
    float* positions; // 3 floats a particle, particle (i, j) at i (splitW + 1) + j
    float* previous;
    float timeStepSquared;
    uint16_t* indices; // two triangles a cell
    Deform2D_Constraint* constraints;
    Deform2D_Constraint weak[2];
    float grabX, grabY; // grabX kDeform2DFree: no grab
    Deform2D_GrabSlot grab[4];
};

struct Deform2D_BezierSurface {
    float* rowBlend;    // outRows x (splitH + 1)
    float* columnBlend; // outCols x (splitW + 1)
    int32_t outRows, outCols, splitH, splitW;
};

struct Deform2D_InputData {
    float zLimit;       // kDeform2DFree: none
    int32_t zLimitSide; // 1: z kept at or below the limit, else at or above
    float* pinned;      // 3 floats a particle; kDeform2DFree coordinates are free
    float* forces;      // 3 floats a particle
    int32_t particleCount;
};

struct Deform2D {
    Deform2D_ParticleSystem particles;
    Deform2D_BezierSurface surface;
    Deform2D_InputData input;
    float* surfacePositions;   // outRows x outCols x 3
    float* mirroredPositions;  // each row reversed
    float* textureCoordinates; // outRows x outCols x 2
    uint16_t* outputIndices;   // 6 an output cell
    int32_t outRows, outCols;
    YLMemoryManager* heap;
};

// Builds the sheet centred on (cx, cy) of width x height, splitW x splitH cells, sampled on
// outCols x outRows vertices, relaxed `iterations` times a step. The pinned coordinates and
// forces are the caller's to fill. 1 when built; 0 (nothing kept) for fewer than one cell
// a side, fewer than two output vertices a side, grids past 16-bit indices, or no memory.
int32_t Deform2D_Initialize(float cx, float cy, float width, float height, int32_t splitW,
    int32_t splitH, int32_t outCols, int32_t outRows, int32_t iterations, Deform2D* deform,
    YLMemoryManager* heap);
// Frees the arrays; the record stays the caller's.
void Deform2D_Finalize(Deform2D* deform);
// One time step and one drawing on the raster's dispatcher, whose view matrix the caller set
// (`matrix` is not read); culling is left on. The back bitmap may be null.
void Deform2D_Renderer(YLElementBitmap* front, YLElementBitmap* back, Deform2D* deform,
    const YLMatrix4* matrix, HNRaster* raster);

// The grab: taken by the four particles strictly within a cell of the point (refused unless
// there are four), moved along, released.
void ParticleSystem_makeConstraint(int32_t x, int32_t y, Deform2D_ParticleSystem* system);
void ParticleSystem_moveConstraint(int32_t x, int32_t y, Deform2D_ParticleSystem* system);
void ParticleSystem_releaseConstraint(Deform2D_ParticleSystem* system);
// 1 when the point lies in the box of the first, the top-right and the last particle.
int32_t ParticleSystem_inRange(int32_t x, int32_t y, const Deform2D_ParticleSystem* system);

// The steps, for the callers that drive the simulation themselves.
void ParticleSystem_timeStep(Deform2D_ParticleSystem* system, const Deform2D_InputData* input);
void BezierSurface_bezierSurface(const Deform2D_BezierSurface* surface, const float* particles,
    float* positions, float* mirrored);
// C(n, k) u^k (1 - u)^(n - k).
float BezierSurface_bezierBlend(int32_t k, float u, int32_t n);
