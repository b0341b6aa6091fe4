// Point chains of the OpenGL ES renderer that the runtime core also uses: vertex lists in sets,
// with the duplicate-dropping appends the outline stroker relies on, and the stroker itself,
// which turns polylines into the closed outlines of thick lines with round caps and joins.
#pragma once

#include <cstdint>

#include "YLMemoryManager.h"
#include "vzExport.h"

struct VZGLPoint {
    float x;
    float y;
};

struct VZGLPointNode {
    VZGLPointNode* prev;
    VZGLPointNode* next;
    VZGLPoint point;
};

struct VZGLVertexList {
    YLMemoryManager* heap;
    VZGLVertexList* prev;
    VZGLVertexList* next;
    VZGLPointNode* first;
    VZGLPointNode* last;
    uint32_t count;
};

struct VZGLVertexListSet {
    YLMemoryManager* heap;
    VZGLVertexList* first;
    VZGLVertexList* last;
    uint32_t count;
    float minX, minY, maxX, maxY;
};

void VZGLVertexListSet_initialize(VZGLVertexListSet* set, YLMemoryManager* heap);
void VZGLVertexListSet_finalize(VZGLVertexListSet* set);
// Allocates, initialises and appends a new list; null when the heap is exhausted.
VZGLVertexList* VZGLVertexListSet_newList(VZGLVertexListSet* set);
void VZGLVertexList_initialize(VZGLVertexList* list, YLMemoryManager* heap);
void VZGLVertexList_finalize(VZGLVertexList* list);
// 1 when q was added. With p given and equal to q: replace clear -> q takes p's value and
// nothing is added; replace set -> the last (first) node is dropped first.
int VZGLVertexList_addTail(VZGLVertexList* list, const VZGLPoint* p, VZGLPoint* q, bool replace);
int VZGLVertexList_addHead(VZGLVertexList* list, const VZGLPoint* p, VZGLPoint* q, bool replace);
void VZGLVertexList_removeTail(VZGLVertexList* list);
void VZGLVertexList_removeHead(VZGLVertexList* list);

VZ_API void yl_stroke_cap(VZGLVertexList* list, VZGLPoint P, VZGLPoint Q, float distance, float hw,
    int start, VZGLPoint* A, VZGLPoint* B);
VZ_API void yl_stroke_arc(VZGLVertexList* list, VZGLPoint P0, VZGLPoint P1, VZGLPoint P2,
    float length0, float length1, float hw, VZGLPoint* A, VZGLPoint* B);
VZ_API int yl_math_is_intersected_x(
    float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3, VZGLPoint* out);
VZ_API int isCrossBB(
    const VZGLPoint* p1, const VZGLPoint* p2, const VZGLPoint* p3, const VZGLPoint* p4);
VZ_API int evalIntersectLine(
    const VZGLPoint* p1, const VZGLPoint* p2, const VZGLPoint* p3, const VZGLPoint* p4);
VZ_API float yl_math_get_pt_location_x(float x0, float y0, float x1, float y1, float px, float py);

// Polylines handed to the outline stroker: point nodes of the vertex lists' kind, with the
// user data given at creation.
struct VZGLLineList {
    YLMemoryManager* heap;
    void* reserved; // zero
    VZGLLineList* next;
    VZGLPointNode* first;
    VZGLPointNode* last;
    void* userData;
    uint32_t count;
};

struct VZGLLineListSet {
    YLMemoryManager* heap;
    VZGLLineList* first;
    VZGLLineList* last;
    uint32_t count;
};

void VZGLLineList_initialize(VZGLLineList* list, YLMemoryManager* heap);
void VZGLLineList_finalize(VZGLLineList* list);
void VZGLLineListSet_initialize(VZGLLineListSet* set, YLMemoryManager* heap);
// Frees every list of the set with its nodes.
void VZGLLineListSet_finalize(VZGLLineListSet* set);
// Allocates, initialises and appends a new list carrying userData; null when the heap is
// exhausted.
VZGLLineList* VZGLLineListSet_newLineList(VZGLLineListSet* set, void* userData);
// As VZGLVertexList_addTail: 1 when q was added.
int VZGLLineList_addTail(VZGLLineList* list, const VZGLPoint* p, VZGLPoint* q, bool replace);
void VZGLLineList_removeTail(VZGLLineList* list);

struct Vertex2f {
    float x;
    float y;
};
// The crossing of the lines a-b and c-d by determinants (parallel lines give no number).
VZ_API void Intersect(Vertex2f a, Vertex2f b, Vertex2f c, Vertex2f d, Vertex2f* out);

// The closed outline of the thick line through the list's points (width in twips, at least
// 20), with round caps and joins, as a new vertex list on the line list's heap; null for a
// null line list, one of fewer than two points or an exhausted heap.
VZ_API VZGLVertexList* HNStroke_ListToStroke(const VZGLLineList* line, int32_t width);

// Replaces the polylines of the set by their stroke outlines (width in twips).
void HNStroke_ListSetToStroke(VZGLVertexListSet* set, int32_t width);
