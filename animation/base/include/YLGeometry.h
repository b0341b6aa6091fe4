// Geometry shared by the display list, hit testing and both renderers: rectangles in twips
// with an empty marker, 16.16 affine matrices, points and the colour transform record. All
// arithmetic is integer, every coefficient product a FixMul.
#pragma once

#include <cstdint>

struct YLRect {
    int32_t xmin;
    int32_t ymin;
    int32_t xmax;
    int32_t ymax;
};
constexpr int32_t kYLRectEmpty = INT32_MIN;

struct YLMatrix {
    int32_t a;  // scaleX
    int32_t b;  // rotateSkew0
    int32_t c;  // rotateSkew1
    int32_t d;  // scaleY
    int32_t tx; // twips
    int32_t ty;
};

struct YLCxform {
    uint8_t kind; // bit 0: a multiplier differs from 256; bit 1: an add term differs from 0
    int16_t multRed, multGreen, multBlue, multAlpha;
    int16_t addRed, addGreen, addBlue, addAlpha;
};

struct HNPoint {
    int32_t x;
    int32_t y;
};

extern const int32_t* const distance_table; // 65 entries, round(sqrt(1 + (i/64)^2) * 2^20)

inline bool HNRect_isEmpty(const YLRect* r) { return r->xmin == kYLRectEmpty; }
void HNRect_setEmpty(YLRect* r);
void HNRect_set(YLRect* r, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void HNRect_shrink(YLRect* r, int32_t d);
void HNRect_expand(YLRect* r, int32_t d);
void HNRect_unionPoint(YLRect* r, const HNPoint* p);
void HNRect_union(const YLRect* a, const YLRect* b, YLRect* out);
void HNRect_intersection(const YLRect* a, const YLRect* b, YLRect* out);
bool HNRect_hasIntersection(const YLRect* a, const YLRect* b);
bool HNRect_hasPoint(const YLRect* r, const HNPoint* p);
bool HNRect_isSame(const YLRect* a, const YLRect* b);
void HNRect_decompose(YLRect* a, YLRect* b);

void HNMatrix_makeZero(YLMatrix* m);
void HNMatrix_makeIdentity(YLMatrix* m);
void HNMatrix_multiply(const YLMatrix* m1, const YLMatrix* m2, YLMatrix* out);
void HNMatrix_scale(const YLMatrix* m, int32_t s, YLMatrix* out);
void HNMatrix_transformRect(const YLMatrix* m, const YLRect* r, YLRect* out);
void HNMatrix_interpolate(const YLMatrix* m1, const YLMatrix* m2, int32_t t, YLMatrix* out);
void HNMatrix_inverse(const YLMatrix* m, YLMatrix* out);
int32_t HNMatrix_transformThickness(const YLMatrix* m, int32_t width);
void HNMatrix_getFloatMatrix(const YLMatrix* m, float out[9], int32_t shift);

int32_t HNPoint_lengthXY(int32_t x, int32_t y);
int32_t HNPoint_normalize(HNPoint* p, int32_t length);
