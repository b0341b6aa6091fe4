// Skin and face masks of the beautifier, drawn from the face rectangles of a still at the
// reduced resolution of the engine's mask: skin-coloured seeds sampled inside each face's
// ellipse and grown into confidence regions, the spread of face colours over the whole
// picture with its clean-up of stray components, the image reduction and the hue functions.
#pragma once

#include "fb_base.h"
#include "fb_mask.h"

struct fb15SeedPoint {
    MShort x, y;
};

struct fb15SeedList {
    fb15SeedPoint* points;
    MDWord* colours; // Y << 16 | U << 8 | V
    MLong count;
};

constexpr MLong FB_SEED_CAPACITY = 256; // 1024-byte arrays

MLong _GetDist(MLong y, MLong u, MLong v, MDWord colour);
bool fb15IsSkinColour(MLong y, MLong u, MLong v);
[[nodiscard]] MLong _GenerateSeeds(
    const fb15Image* reduced, const fb15Rect* face, fb15SeedList* list, MLong margin);
// The exported variant of the seed sampling: rows run up to the last image row, samples whose
// 4 x 4 block (x - 2 .. x + 1, y - 2 .. y + 1) leaves the image are passed over, and the block's
// mean colour is tested and stored.
extern "C" [[nodiscard]] ZJX_EXPORT MLong fb15GenerateSeeds(
    const fb15Image* reduced, const fb15Rect* face, fb15SeedList* list, MLong margin);
MDWord _MidColor(const MDWord* colours, MLong count);
MDWord fb15MidColor(MHandle arena, const MDWord* colours, MLong count);
void _SortSeedsByDist(fb15SeedList* list, MLong* distances);
[[nodiscard]] MLong _SortSeeds(MHandle arena, fb15SeedList* list, MDWord colour, MDWord centre);
[[nodiscard]] MLong fb15FilterSeeds(
    MHandle arena, MDWord colour, fb15SeedList* list, MLong spacing);
[[nodiscard]] MLong _FaceMask(MHandle arena, const fb15Image* reduced, fb15Mask* out,
    const fb15SeedList* seeds, MLong area, MLong cx, MLong cy, MDWord faceColour, MLong rx,
    MLong ry, MLong seeded);
[[nodiscard]] MLong fb15FaceMaskFromFaceRect(MHandle arena, const fb15Image* image,
    const fb15Rect* faces, MLong count, MLong xStep, MLong yStep, fb15Mask* mask, MLong seeded);
[[nodiscard]] MLong fb15SkinMaskFromFaceRect(MHandle arena, const fb15Image* image,
    const fb15Rect* faces, MLong count, MLong xStep, MLong yStep, fb15Mask* mask);
void fb15ReduceImage(
    const fb15Image* source, const fb15Image* destination, MLong xStep, MLong yStep);

extern const MLong g_pi32DivTable[256];
void fb15YUV2Hue(MLong y, MLong u, MLong v, MByte* out);
void fb15YUYVIMG2Hue(
    const MByte* rows, MLong lineBytes, MByte* out, MLong outLine, MLong width, MLong height);
void fb15YUVIMG2Hue(
    const MByte* rows, MLong lineBytes, MByte* out, MLong outLine, MLong width, MLong height);
void fb15Y1VY0UIMG2Hue(
    const MByte* rows, MLong lineBytes, MByte* out, MLong outLine, MLong width, MLong height);
