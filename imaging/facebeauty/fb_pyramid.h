// Block pyramids of the beautifier: 8-bit levels halved in size, whose finer levels become
// signed 8-bit bands (the level minus the prediction from the next coarser level) in their own
// buffers; their creation with margins, placement over the image, loading and storing of the
// luminance, analysis and synthesis, and the 2x reduce, expand, analysis and synthesis kernels.
#pragma once

#include "fb_block.h"

struct fb15Pyramid {
    MLong levels;
    fb15CoordBlock* level; // levels records
    fb15CoordBlock* band;  // levels - 1 records, band i belongs to level i
    MLong sharedBands;     // bands lie in their levels' buffers
};

struct fb15ImagePyramid {
    MLong count;
    fb15Pyramid* pyramids; // pyramid 0 is the luminance
};

struct fb15Size {
    MLong width, height;
};

[[nodiscard]] MLong fb15PB_CreateFrame(MHandle arena, fb15Pyramid* pyramid, MLong levels);
[[nodiscard]] MLong fb15PB_Create(MHandle arena, fb15Pyramid* pyramid, MDWord format,
    MLong imageWidth, MLong imageHeight, const fb15Size* region, const fb15MarginRect* outer,
    const fb15MarginRect* inner, MLong levels, MLong sharedBands);
[[nodiscard]] MLong fb15IPB_CreateFrame(
    MHandle arena, fb15ImagePyramid* set, MLong count, MLong lumaLevels, MLong chromaLevels);
[[nodiscard]] MLong fb15IPB_Create(MHandle arena, fb15ImagePyramid* set, MDWord format,
    MLong imageWidth, MLong imageHeight, const fb15Size* region, const fb15MarginRect* outer,
    const fb15MarginRect* inner, MLong lumaLevels, MLong chromaLevels, MLong sharedBands);
void fb15PB_SetPosEx(fb15Pyramid* pyramid, MLong x, MLong y, MLong width, MLong height,
    MLong imageWidth, MLong imageHeight);
MLong fb15IPB_SetPosEx(fb15ImagePyramid* set, MLong x, MLong y, MLong width, MLong height,
    MLong imageWidth, MLong imageHeight);
void fb15PB_SetPos(fb15Pyramid* pyramid, MLong x, MLong y);
void fb15IPB_SetPos(fb15ImagePyramid* set, MLong x, MLong y);
[[nodiscard]] MLong fb15IPB_UpdateBlock(fb15ImagePyramid* set, const fb15Image* image, MLong load);
[[nodiscard]] MLong fb15PB_Analysis(MHandle arena, fb15Pyramid* pyramid, fb15Pyramid* copy);
[[nodiscard]] MLong fb15IPB_Analysis(MHandle arena, fb15ImagePyramid* set, fb15ImagePyramid* copy);
[[nodiscard]] MLong fb15CB_Synthesis(
    MHandle arena, fb15CoordBlock* level, const fb15CoordBlock* band, const fb15CoordBlock* coarse);
[[nodiscard]] MLong fb15PB_Synthesis(MHandle arena, fb15Pyramid* pyramid);
void fb15PB_Release(MHandle arena, fb15Pyramid* pyramid);
void fb15PB_ReleaseFrame(MHandle arena, fb15Pyramid* pyramid);
void fb15IPB_Release(MHandle arena, fb15ImagePyramid* set);
void fb15IPB_ReleaseFrame(MHandle arena, fb15ImagePyramid* set);

// Kernels. The fine buffer's sample (X, Y) and the coarse buffer's (X / 2, Y / 2) correspond;
// the region is [x0, x1) x [y0, y1) in fine samples (in coarse samples for the reduce), the
// coarse buffer holds coarseWidth x coarseHeight samples. Format 0x10 alone is processed.
MLong fb15ReduceBlock(const MByte* source, MLong sourceLine, MLong sourceWidth, MLong sourceHeight,
    MByte* out, MLong outLine, MLong x0, MLong y0, MLong x1, MLong y1, MDWord format);
MLong fb15ExpandBlock(const MByte* coarse, MLong coarseLine, MLong coarseWidth, MLong coarseHeight,
    MByte* out, MLong outLine, MLong x0, MLong y0, MLong x1, MLong y1, MDWord format);
MLong fb15AnalysisBlock(MByte* fine, MLong fineLine, const MByte* coarse, MLong coarseLine,
    MLong x0, MLong y0, MLong x1, MLong y1, MLong coarseWidth, MLong coarseHeight, MDWord format);
MLong fb15SynthesisBlock(MByte* fine, MLong fineLine, const MByte* coarse, MLong coarseLine,
    MLong x0, MLong y0, MLong x1, MLong y1, MLong coarseWidth, MLong coarseHeight, MDWord format);

// Luminance of packed and planar pictures at half resolution. The reduce fills output pixels
// [x0, x1) x [y0, y1) (out points at output pixel (x0, y0)) from the full-size luminance, edge
// samples repeated; the mask-blended expand writes output pixels [x0, x1) x [y0, y1) of the
// destination from the half-size luminance `half` (its sample (0, 0) is output (x0, y0)),
// blended with what the destination holds by the mask cell of each pixel (the cell of column
// x is (x + cellWidth / 2) / cellWidth, counted from the mask's origin column maskX).
struct fb15BlendMask {
    const MByte* cells;
    MLong lineBytes, width, height;
    MLong originX, originY; // image cell of cells[0]
    MLong cellWidth, cellHeight;
};
void fb15ReduceYBlock_YUYV(const MByte* source, MLong lineBytes, MLong width, MLong height,
    MLong x0, MLong y0, MLong x1, MLong y1, MByte* out, MLong outLine);
void fb15ReduceYBlock_Y1VY0U(const MByte* source, MLong lineBytes, MLong width, MLong height,
    MLong x0, MLong y0, MLong x1, MLong y1, MByte* out, MLong outLine);
void fb15ExpandYBlock_YUYV(MByte* destination, MLong lineBytes, MLong x0, MLong y0, MLong x1,
    MLong y1, const MByte* half, MLong halfLine, MLong halfWidth, MLong halfHeight,
    const fb15BlendMask* mask);
void fb15ExpandYBlock_Y1VY0U(MByte* destination, MLong lineBytes, MLong x0, MLong y0, MLong x1,
    MLong y1, const MByte* half, MLong halfLine, MLong halfWidth, MLong halfHeight,
    const fb15BlendMask* mask);
void fb15ExpandBlockByMask(MByte* destination, MLong lineBytes, MLong x0, MLong y0, MLong x1,
    MLong y1, const MByte* half, MLong halfLine, MLong halfWidth, MLong halfHeight,
    const fb15BlendMask* mask);
// Level 0 of the half-size luminance pyramid from the picture (0x20000013, 0x24000013 and the
// planar formats; -101 for others), and its cleaned samples blended back into the picture.
[[nodiscard]] MLong fb15ReduceYBlock(MHandle arena, fb15CoordBlock* levels, const fb15Image* image);
[[nodiscard]] MLong fb15ExpandYBlock(
    const fb15Image* image, const fb15CoordBlock* levels, const fb15BlendMask* mask);

// Reduce or expand between two coordinate blocks over the part where the target's area (its
// buffer with the margin flag, else its valid area) and the source's halved (doubled) buffer
// overlap; the rectangle forms offset nothing themselves and do nothing for an empty rectangle.
[[nodiscard]] MLong fb15CB_Reduce(
    MHandle arena, fb15CoordBlock* target, const fb15CoordBlock* source, MLong withMargins);
[[nodiscard]] MLong fb15CB_Expand(
    fb15CoordBlock* target, const fb15CoordBlock* source, MLong withMargins);
MLong fb15ReduceRect(MHandle arena, const MByte* source, MLong sourceLine, MLong sourceWidth,
    MLong sourceHeight, MByte* out, MLong outLine, const fb15MarginRect* rect, MDWord format);
MLong fb15ExpandRect(MHandle arena, const MByte* coarse, MLong coarseLine, MLong coarseWidth,
    MLong coarseHeight, MByte* out, MLong outLine, const fb15MarginRect* rect, MDWord format);
