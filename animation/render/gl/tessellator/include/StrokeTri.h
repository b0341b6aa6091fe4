// Stroke tessellation for the GL renderer: the straight and curve records of one line style
// become one continuous triangle strip (pieces joined by degenerate triangles, a new strip only
// past 65,536 vertices) with round, bevel and miter joins and none, round and square caps;
// hairlines become plain line segments.
#pragma once

#include <cstdint>

#include "VZGLTriangulate.h"
#include "YLPodBVector.h"

struct YLMemoryManager;

enum : uint8_t {
    kStrokeJoinRound = 0,
    kStrokeJoinBevel = 1,
    kStrokeJoinMiter = 2,
    kStrokeCapNone = 3,
    kStrokeCapRound = 4,
    kStrokeCapSquare = 5,
};

struct StrokeProp {
    uint8_t joinKind;
    uint8_t endCap;
    uint8_t startCap;
    float width; // pixels; 0 a hairline
    float miterLimit;
    float approximationScale;
    float collinearityEpsilon;
    float angleToleranceEpsilon;
    float angleTolerance;
    float roundStepBase;
};

struct StrokePt {
    float x, y;
};

struct StrokeTriState {
    uint8_t newSubpath;
    uint8_t finished;
    uint8_t parity;
    uint8_t closed;
    uint8_t joinAllowed;
    uint8_t retrace;
    uint8_t segmentCount;
    StrokePt startPoint;
    StrokePt firstEnd;
    StrokePt firstDirection;
    StrokePt firstEndLeft, firstEndRight;
    StrokePt previousDirection;
    StrokePt previousStart, previousEnd;
    StrokePt startLeft, startRight;
    float* scratchVertices;
    uint16_t* scratchIndices;
    uint32_t scratchVertexCapacity;
    uint32_t scratchIndexCapacity;
    YLMemoryManager* heap;
    YLPodBVector* vertexVector;
    YLPodBVector* indexVector;
    uint32_t floatsPerElement;
    uint32_t vertexCount;
    uint32_t indicesPerElement;
    uint32_t indexCount;
    YLPodBVector* stripBreaks;
    uint32_t stripBase;
    // Set when the heap refused a block: nothing more is written and no strips are built.
    uint8_t failed;
};

enum : uint8_t { kSegmentStraight = 1, kSegmentContinuation = 2 };

struct Segmentf {
    float sx, sy;
    float cx, cy;
    float ex, ey;
    uint8_t flags;
};

// One GL_TRIANGLE_STRIP: 2 floats a vertex, or 4 with room for texture coordinates; no
// indices for a hairline list (vertex pairs are line segments).
struct VZGLTriStripSet {
    YLMemoryManager* heap;
    float* vertices;
    uint16_t* indices;
    uint32_t vertexCount;
    uint32_t indexCount;
    uint8_t texCoords;
    VZGLTriStripSet* next;
};

VZGLTriStripSet* VZGLTriStripSet_initialize(
    uint32_t vertexCount, uint32_t indexCount, uint8_t texCoords, YLMemoryManager* heap);
// Frees the whole list from `set`.
void VZGLTriStripSet_finalize(VZGLTriStripSet* set);

// What the stroke takes from a line shape: its curve records (twips), the line style's two
// flag bytes, integer miter limit and width in twips.
struct StrokeLineInput {
    const VZGLCurveList* curves;
    uint16_t styleFlags;
    int32_t miterLimit;
    int32_t width;
};

// 0 when the heap has no room for the buffers.
[[nodiscard]] int StrokeTriState_Initialize(
    StrokeTriState* state, StrokeProp* prop, YLMemoryManager* heap);
void StrokeTriState_Reset(StrokeTriState* state);
void StrokeTriState_Finalize(StrokeTriState* state);
VZGLTriStripSet* TessellateCurveRecords(StrokeTriState* state, StrokeProp* prop,
    const StrokeLineInput* line, int8_t quality, uint8_t withTexCoords);
void StrokeTriState_PushCurveRecord(StrokeTriState* state, Segmentf* seg, StrokeProp* prop);
void vz_recursive_bezier_quad(StrokeTriState* state, StrokeProp* prop, float x1, float y1, float x2,
    float y2, float x3, float y3, int32_t depth);
void StrokeTri_AddSegment(StrokeTriState* state, Segmentf* seg, StrokeProp* prop);
void AddRoundJoin(StrokeTriState* state, StrokeProp* prop, int32_t sign, uint32_t* sv, uint32_t* si,
    StrokePt u, uint32_t centre);
void AddRoundCap(StrokeTriState* state, StrokeProp* prop, StrokePt p, StrokePt d, int32_t sign,
    uint32_t* sv, uint32_t* si);
void AddCap(StrokeTriState* state, StrokeProp* prop, int32_t which);
void StrokeTriState_FinishStroke(StrokeTriState* state, StrokeProp* prop);
uint32_t StrokeTriState_AddData(StrokeTriState* state, uint32_t vertices, uint32_t indices);
VZGLTriStripSet* StrokeTriState_GetStripData(StrokeTriState* state, uint8_t withTexCoords);
void StrokeTriState_CopyVtxData(StrokeTriState* state, float* dst, uint32_t first, uint32_t end);
void StrokeTriState_CopyVtxData_reserveTexCoord(
    StrokeTriState* state, float* dst, uint32_t first, uint32_t end);
void StrokeTriState_CopyIdxData(StrokeTriState* state, uint16_t* dst, uint32_t first, uint32_t end);
