// Fill outlines for the GL renderer: loose segments chained into closed rings of a vertex list
// set, quadratic curves flattened into it, rings joined, closed and pruned, and the rings fed
// to the tessellator as indexed or flat triangles or copied as stencil data; and the curve
// list that keeps a line's records for the stroker.
#pragma once

#include <cstdint>

#include "DTTess.h"
#include "VZGLVertexList.h"

struct YLMemoryManager;

// A straight or quadratic curve record (floats; twips where the caller says so).
struct VZGLCurve {
    float sx, sy;
    float cx, cy;
    float ex, ey;
    uint8_t straight;
};

// Words in pages of 64 behind a page table, so a word never moves once appended.
struct VZGLWordArray {
    uint32_t count;
    uint32_t pagesInUse;
    uint32_t tableCapacity;
    uint32_t** pages;
    uint32_t growth; // 64
    YLMemoryManager* heap;
};

struct VZGLCurveList {
    YLMemoryManager* heap;
    VZGLWordArray* words; // 7 words a curve
    uint32_t count;
};

struct VZGLTriangleList {
    YLMemoryManager* heap;
    VZGLTriangleList* next;
    float* corners; // x, y; three corners a triangle
    uint32_t cornerCount;
};

struct VZGLTriangleListSet {
    YLMemoryManager* heap;
    VZGLTriangleList* first;
};

struct VZGLIdxTriangleList {
    YLMemoryManager* heap;
    float* vertices; // 2 or 4 floats a vertex
    uint16_t* indices;
    uint16_t vertexCount;
    uint32_t indexCount;
    uint8_t uploaded; // the arrays are buffer offsets once uploaded
};

struct VZGLStencilVtxData {
    YLMemoryManager* heap;
    float* bounds; // (minX, minY), (minX, maxY), (maxX, minY), (maxX, maxY)
    float** rings;
    uint32_t* ringSizes;
    uint32_t ringCount;
};

// ---- vertex lists ----
// Adds one segment to the first chain that has p or q at an end, else to a new chain.
int VZGLVertexListSet_add(VZGLVertexListSet* set, VZGLPoint p, VZGLPoint q);
// A curve in twips, flattened into segments in pixels.
void VZGLVertexListSet_addQuadCurve(VZGLVertexListSet* set, const VZGLCurve* curve);
void hn_recursive_bezier_quad(VZGLVertexListSet* set, float x1, float y1, float x2, float y2,
    float x3, float y3, int32_t depth, VZGLPoint* last);
// Joins chains that share end points, closes every ring and removes spikes; rings with fewer
// than three distinct points go. Sets the bounding box.
void VZGLVertexListSet_organize(VZGLVertexListSet* set);
// 1 when the segment joins an end of the chain (or the chain was empty).
int VZGLVertexList_add(VZGLVertexList* list, VZGLPoint p, VZGLPoint q);
// 1 when b was joined onto a at a shared end point (b's nodes now belong to a).
int VZGLVertexList_mergeList(VZGLVertexList* a, VZGLVertexList* b);

// ---- curve lists ----
void VZGLCurveList_initialize(VZGLCurveList* list, YLMemoryManager* heap);
void VZGLCurveList_finalize(VZGLCurveList* list);
int VZGLCurveList_add(VZGLCurveList* list, const VZGLCurve* curve);
void VZGLCurveList_get(const VZGLCurveList* list, uint32_t number, VZGLCurve* curve);

// ---- triangle containers ----
void VZGLTriangleList_initialize(VZGLTriangleList* list, YLMemoryManager* heap);
void VZGLTriangleList_finalize(VZGLTriangleList* list);
void VZGLTriangleListSet_initialize(VZGLTriangleListSet* set, YLMemoryManager* heap);
void VZGLTriangleListSet_finalize(VZGLTriangleListSet* set);
void VZGLIdxTriangleList_initialize(VZGLIdxTriangleList* list, YLMemoryManager* heap);
void VZGLIdxTriangleList_finalize(VZGLIdxTriangleList* list);
void VZGLStencilVtxData_initialize(VZGLStencilVtxData* data, YLMemoryManager* heap);
void VZGLStencilVtxData_finalize(VZGLStencilVtxData* data);

// ---- triangulation front ----
int VZGLTri_makeListSet_Index(
    VZGLVertexListSet* set, VZGLIdxTriangleList* out, VZGLFillRule rule, uint8_t textureSlot);
int VZGLTri_makeListSet(VZGLVertexListSet* set, VZGLTriangleList* out, VZGLFillRule rule);
// Up to `most` corners of a single strictly convex ring (x, y at the start of each
// `stride`-float vertex, before upload), spread along it in its order: a convex polygon
// inside the triangles. 0 for any other fill.
uint32_t VZGLTri_innerRing(
    const VZGLIdxTriangleList* list, uint32_t stride, float (*points)[2], uint32_t most);
int VZGLTri_makeList(VZGLVertexList* list, VZGLTriangleList* out, VZGLFillRule rule);
int VZGLTri_makeStrokeListSet(VZGLVertexListSet* set, VZGLTriangleListSet* out, VZGLFillRule rule);
void VZGLTri_makeStencilVtxSet(VZGLVertexListSet* set, VZGLStencilVtxData* data);
