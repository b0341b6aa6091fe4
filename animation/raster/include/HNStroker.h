// The stroker: stroke paths of lines and quadratic curves become outlines of non-zero edges
// carrying the line's fill style; thin strokes as pixel-aligned bands, thick ones as offset
// curves with joins and caps.
#pragma once

#include <cstdint>

#include "HNEdge.h"

struct HNStrokerStyle {
    uint16_t flags; // caps 0x40/0x80 start, 0x100/0x200 end; joins 0x10 bevel, 0x20 miter
    int32_t miterLimit;
    const YLMatrix* matrix;
    int32_t width; // twips; 0 a hairline
};

enum HNStrokerJoinMode : int32_t {
    kHNCapRound = 0,
    kHNCapNone = 1,
    kHNCapSquare = 2,
    kHNJoinRound = 3,
    kHNJoinBevel = 4,
    kHNJoinMiter = 5,
};

struct HNStroker {
    HNEdgeMaker maker;
    uint8_t started;
    uint8_t unit;
    uint8_t clearThinLine;
    uint8_t thick;
    HNStrokerStyle style;
    int32_t thickness;
    HNPoint firstLeft, pathStart, firstRight;
    HNPoint lastLeft, lastPoint, lastRight;
    HNPoint previousEnd;
};

void HNStroker_initialize(
    HNStroker* s, YLMemoryManager* heap, HNEdge** list, int32_t q, uint8_t clearThinLine);
int32_t HNStroker_makeThickness(const HNStrokerStyle* style, int32_t shift);
int32_t HNStroker_begin(HNStroker* s, const HNStrokerStyle* style, HNFillStyle* fill);
void HNStroker_addCurve(HNStroker* s, const HNCurve* curve);
void HNStroker_end(HNStroker* s);
void HNStroker_addRect(HNStroker* s, const YLRect* rect, const YLMatrix* matrix, HNFillStyle* fill);
void HNStroker_join(
    HNStroker* s, const HNPoint* from, const HNPoint* to, const HNPoint* centre, int32_t mode);

// The builders HNStroker_addCurve hands a segment to: pixel-aligned bands for thin strokes
// (lines, and curves cut into pieces), offset outlines with joins for thick ones.
void HNStroker_addThinLine(HNStroker* s, const HNPoint* start, const HNPoint* end);
void HNStroker_addThinCurve(HNStroker* s, const HNCurve* curve);
void HNStroker_addThickCurve(HNStroker* s, const HNCurve* curve);
