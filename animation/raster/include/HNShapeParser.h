// Shape records to edges: the shape records of a shape character (DefineShape 1-4), of a morph
// shape at a ratio, or of a glyph are read through the SWF bit reader, every point is carried
// into raster units by the parser's matrix, the fill and line styles the records declare are
// made, filled outlines go to the edge maker and lines to the stroker.
//
// Use: HNShapeParser_initialize, then the settings the caller's format needs (the fields marked
// "caller" below; initialisation clears them), one HNShapeParser_makeEdges or HNShapeParser_makeMorphEdges, then
// HNShapeParser_finalize. Edges and fill styles land on the lists of the target, which owns
// them (also when a build fails half way).
#pragma once

#include <cstdint>

#include "HNRaster.h"
#include "HNStroker.h"
#include "YLSWFParser.h"

struct HNBitmapPixels;

// Where a build writes and what it asks of the owner (the display node and its content).
struct HNShapeTarget {
    HNRaster* raster;         // quality shift, thin-line flag, slot and gradient caches
    YLMemoryManager* heap;    // styles, gradient data and edges
    HNEdge** edges;           // the node's edges
    HNFillStyle** fillStyles; // the node's fill styles; new styles go to the head
    YLRect* bounds;           // grown by strokes wider than their width (styles2); may be null
    void* context;            // handed back to the callbacks
    // The bitmap element of a character id of the owning content, with that content's SWF
    // version; null when there is none or the character is not a bitmap. May be null.
    HNBitmapPixels* (*lookupBitmap)(void* context, uint16_t id, uint8_t* swfVersion);
    // Stops the player with a code: -8 when style records run up to or past the shape bytes.
    // May be null.
    void (*abort)(void* context, int32_t code);
};

// A scale-9 grid as the node made it for this build, in raster units: the middle cell's
// boundaries, and the scale (16.16) and offset of each column and row for fill matrices.
struct HNShapeScale9 {
    int32_t left, right, top, bottom;
    int32_t xScale[3], xOffset[3];
    int32_t yScale[3], yOffset[3];
    // Turns `m` (a copy of the parser's matrix) into the matrix of the grid region that holds
    // the shape point `p` (twips).
    void (*pointMatrix)(void* context, const HNPoint* p, YLMatrix* m);
    void* context;
};

struct HNLineStyle {
    HNFillStyle* fill; // null: the line is not drawn
    HNStrokerStyle style;
    int32_t thickness;
};

constexpr int kHNShapeInlineStyles = 8;

struct HNShapeParser {
    YLSWFParser reader;
    HNEdgeMaker maker;
    YLMatrix matrix; // twips to raster units
    YLCxform cxform; // caller: applied to every style (identity after initialisation)
    int32_t ratio;   // caller (morphs): 16.16, 0 to 65535
    HNShapeTarget target;
    int32_t styleBase; // numbering base of the current style arrays
    int32_t fillCount, lineCount;
    uint16_t fillCapacity, lineCapacity; // counting entry 0
    HNFillStyle** fills;                 // entry 0 always null
    HNLineStyle* lines;                  // entry 0 always empty
    HNFillStyle* fillStore[kHNShapeInlineStyles];
    HNLineStyle lineStore[kHNShapeInlineStyles];
    int32_t lineIndex, fill0Index, fill1Index;
    uint8_t fillBits, lineBits;
    uint8_t colorsHaveAlpha; // caller: RGBA colours in the style records
    uint8_t windingFill;     // caller: one-sided fill edges use the non-zero rule (glyphs)
    uint8_t styles2;         // caller: DefineShape4 / DefineMorphShape2 style records
    uint8_t forceSmoothing;  // caller: bitmap fills are always smoothed
    HNPoint pen;             // twips
    HNPoint last;            // pen in raster units: start of the next edge
    uint8_t overrun;         // a record needed bits beyond the shape bytes
};

void HNShapeParser_initialize(HNShapeParser* parser, const uint8_t* data, uint32_t length,
    const YLMatrix* matrix, const HNShapeTarget* target);
// 1 when the end record was reached (or a style index ended the shape), 0 when the styles
// could not be built or the data ran out first. readStyles: the records start with style
// arrays (SHAPEWITHSTYLE; 0 for glyphs, whose caller sets fills[1], fillCount and lines[0]).
// maskMode: a clip layer, every fill is the node's mask style and lines are not stroked.
// grid: a scale-9 grid or null.
[[nodiscard]] int32_t HNShapeParser_makeEdges(
    HNShapeParser* parser, bool readStyles, bool maskMode, const HNShapeScale9* grid);
// The parser's bytes hold a morph-shape body from its 32-bit end-edges offset on; the shape is
// built at the parser's ratio.
[[nodiscard]] int32_t HNShapeParser_makeMorphEdges(HNShapeParser* parser, bool maskMode);
void HNShapeParser_finalize(HNShapeParser* parser);

// The steps of a build. Style arrays at the byte cursor (1, or 0 when they could not be
// built); one fill style record as style `n` of the arrays (null on failure); one line
// style record as style `n`, counted after the fills (1 when it has a fill); one shape
// record: 0 for an edge (in `curve`), the five flags of a style change, -1 at the end.
[[nodiscard]] int32_t HNShapeParser_getStyles(HNShapeParser* parser, bool morph, bool maskMode);
HNFillStyle* HNShapeParser_getFillStyle(HNShapeParser* parser, int32_t n, bool morph);
[[nodiscard]] int32_t HNShapeParser_getLineStyle(
    HNShapeParser* parser, HNLineStyle* line, int32_t n, bool morph);
int32_t HNShapeParser_getShapeRecord(
    HNShapeParser* parser, HNCurve* curve, bool maskMode, const HNShapeScale9* grid);
