// Curves and the y-monotonic edges the rasterizer consumes: curve geometry, the edge maker
// that splits curves where needed, rectangle outlines and the point test under the fill
// rules.
#pragma once

#include <cstdint>

#include "YLGeometry.h"
#include "YLMemoryManager.h"

struct HNFillStyle;
struct HNRaster;

struct HNCurve {
    int32_t x0, y0;
    int32_t cx, cy;
    int32_t x1, y1;
    uint8_t straight;
};

// Fill rules of an edge.
enum : uint8_t { kHNFillRuleTwoSided = 0, kHNFillRuleEvenOdd = 1, kHNFillRuleNonZero = 2 };

struct HNEdge {
    HNEdge* next;
    HNEdge* bucketNext;
    int16_t x0, y0; // top point: y0 <= y1
    int16_t cx, cy;
    int16_t x1, y1;
    uint16_t fill0;
    uint16_t fill1;
    uint8_t isLine;
    uint8_t fillRule;
    int8_t direction; // +1 the path ran downward, -1 upward
};

struct HNEdgeMaker {
    YLMemoryManager* heap;
    HNEdge** list;
    HNFillStyle* fill0;
    HNFillStyle* fill1;
    uint8_t fillRule;
    uint16_t depth;
};

void HNCurve_initialize(
    HNCurve* c, const HNPoint* start, const HNPoint* control, const HNPoint* end);
void HNCurve_initializeLine(HNCurve* c, const HNPoint* start, const HNPoint* end);
void HNCurve_getBounds(const HNCurve* c, YLRect* out);
int32_t HNCurve_curvature(const HNCurve* c);
int32_t HNCurve_isExtreme(const HNCurve* c);
void HNCurve_reverse(const HNCurve* c, HNCurve* out);
void HNCurve_reverseSelf(HNCurve* c);
void HNCurve_split(const HNCurve* c, HNCurve* first, HNCurve* second);
void HNCurve_splitFraction(const HNCurve* c, int32_t t, HNCurve* first, HNCurve* second);
void HNCurve_adjust(const HNCurve* c, const HNPoint* start, const HNPoint* end, HNCurve* out);
int32_t HNCurve_countXIntersect(const HNCurve* c, const HNPoint* p, int32_t depth);

void HNEdgeMaker_initialize(
    HNEdgeMaker* maker, YLMemoryManager* heap, HNEdge** list, uint8_t fillRule);
HNEdge* HNEdgeMaker_addLine(HNEdgeMaker* maker, const HNPoint* start, const HNPoint* end);
void HNEdgeMaker_addCurve(HNEdgeMaker* maker, const HNCurve* curve);

void HNEdgeList_addRect(HNEdge** list, const YLRect* rect, const YLMatrix* matrix,
    HNFillStyle* style, YLMemoryManager* heap);
int32_t HNEdgeList_hitTest(const HNEdge* edges, HNFillStyle* styles, const HNPoint* p);
// Frees every edge of a list linked through next.
void HNEdgeList_free(HNEdge** list);
