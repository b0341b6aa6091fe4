// Rectangles with the empty marker, matrix products and inverses, lengths and thickness.
#include <gtest/gtest.h>

#include <cmath>

#include "YLGeometry.h"

namespace {

// Checks rectangle, matrix and vector functions on small integer cases whose answers can be worked
// out by hand. Rectangles include their edges, so one with equal corners is still a point, and
// emptiness is a separate marker that operations must recognise before using the coordinates.
// Matrices hold 16.16 factors in a to d and plain integer translations in tx and ty.
YLRect R(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return YLRect{x0, y0, x1, y1}; }
YLRect emptyRect()
{
    // The library writes the marker, so the tests do not depend on its field values.
    YLRect r;
    HNRect_setEmpty(&r);
    return r;
}
bool same(const YLRect& a, const YLRect& b) { return HNRect_isSame(&a, &b); }

TEST(Rect, SetShrinkExpandUnion)
{
    YLRect r;
    HNRect_set(&r, 10, 20, 0, 5);
    EXPECT_TRUE(same(r, R(0, 5, 10, 20)));
    // Shrinking by 6 turns x from 0..10 into 6..4 while y keeps 11..14: one crossed axis is enough
    // to empty the rectangle.
    HNRect_shrink(&r, 6);
    EXPECT_TRUE(same(r, emptyRect()));
    r = R(0, 0, 10, 10);
    HNRect_expand(&r, 2);
    EXPECT_TRUE(same(r, R(-2, -2, 12, 12)));
    HNRect_expand(&r, -8); // a negative expansion can empty it too
    EXPECT_TRUE(HNRect_isEmpty(&r));
    HNPoint p{3, 4};
    HNRect_unionPoint(&r, &p);
    EXPECT_TRUE(same(r, R(3, 4, 3, 4)));
    YLRect e = emptyRect(), out;
    HNRect_union(&e, &r, &out);
    EXPECT_TRUE(same(out, r));
    YLRect a = R(0, 0, 5, 5), b = R(3, -2, 9, 4);
    // The output is also the first input, so the function has to allow that overlap.
    HNRect_union(&a, &b, &a);
    EXPECT_TRUE(same(a, R(0, -2, 9, 5)));
}

TEST(Rect, IntersectionAndTests)
{
    YLRect a = R(0, 0, 10, 10), b = R(10, 0, 20, 10), out;
    HNRect_intersection(&a, &b, &out);
    EXPECT_TRUE(same(out, R(10, 0, 10, 10))); // a shared edge is a line, not empty
    YLRect c = R(11, 0, 20, 10);
    HNRect_intersection(&a, &c, &out);
    EXPECT_TRUE(HNRect_isEmpty(&out));
    EXPECT_TRUE(HNRect_hasIntersection(&a, &b));
    EXPECT_FALSE(HNRect_hasIntersection(&a, &c));
    YLRect e = emptyRect();
    EXPECT_FALSE(HNRect_hasIntersection(&a, &e));
    HNPoint in{10, 10}, outside{11, 0};
    EXPECT_TRUE(HNRect_hasPoint(&a, &in));
    EXPECT_FALSE(HNRect_hasPoint(&a, &outside));
}

TEST(Rect, DecomposeCoversBothWithTheSmallerWaste)
{
    YLRect a = R(0, 0, 100, 10), b = R(40, 5, 60, 200);
    // Decomposing edits both rectangles in place; a and b stay as the reference for coverage.
    YLRect A = a, B = b;
    HNRect_decompose(&A, &B);
    // Every point of the originals stays covered.
    for (const YLRect& r : {a, b})
        for (int32_t x = r.xmin; x <= r.xmax; x += 5)
            for (int32_t y = r.ymin; y <= r.ymax; y += 5) {
                // All coordinates are multiples of 5, so the walk also lands on the edges and
                // corners.
                HNPoint p{x, y};
                EXPECT_TRUE(HNRect_hasPoint(&A, &p) || HNRect_hasPoint(&B, &p)) << x << "," << y;
            }
    EXPECT_TRUE(same(A, R(0, 0, 100, 10)));
    // The overlap, y from 5 to 10, is cut from the tall rectangle, which now starts on the edge
    // they share.
    EXPECT_TRUE(same(B, R(40, 10, 60, 200)));
}

TEST(Matrix, MultiplyTransformInverse)
{
    YLMatrix scale2{0x20000, 0, 0, 0x20000, 100, -40}, inv;
    HNMatrix_inverse(&scale2, &inv);
    EXPECT_EQ(inv.a, 0x8000);
    EXPECT_EQ(inv.d, 0x8000);
    EXPECT_EQ(inv.tx, -50);
    EXPECT_EQ(inv.ty, 20);
    // With b and c zero, a zero factor gives zeros instead of a division by zero; the singular
    // matrix below, with b and c set, falls back to the identity.
    YLMatrix flat{0, 0, 0, 0x10000, 5, 5};
    HNMatrix_inverse(&flat, &inv);
    EXPECT_EQ(inv.a, 0);
    EXPECT_EQ(inv.d, 0);
    EXPECT_EQ(inv.tx, 0);
    YLMatrix singular{0x10000, 0x10000, 0x10000, 0x10000, 0, 0};
    HNMatrix_inverse(&singular, &inv);
    EXPECT_EQ(inv.a, 0x10000);
    EXPECT_EQ(inv.b, 0);
    // A rotation by 30 degrees with translation: m * inverse(m) is the identity up to rounding.
    int32_t cs = static_cast<int32_t>(std::lround(std::cos(M_PI / 6) * 65536));
    int32_t sn = static_cast<int32_t>(std::lround(std::sin(M_PI / 6) * 65536));
    YLMatrix rot{cs, sn, -sn, cs, 2000, -600}, product;
    HNMatrix_inverse(&rot, &inv);
    HNMatrix_multiply(&rot, &inv, &product);
    EXPECT_NEAR(product.a, 0x10000, 4);
    EXPECT_NEAR(product.b, 0, 4);
    EXPECT_NEAR(product.c, 0, 4);
    EXPECT_NEAR(product.d, 0x10000, 4);
    EXPECT_NEAR(product.tx, 0, 2);
    EXPECT_NEAR(product.ty, 0, 2);
    YLRect r = R(0, 0, 100, 100), out;
    HNMatrix_transformRect(&rot, &r, &out);
    // The corner (0, 100) moves left by 100 * sin 30 = 50, and (100, 0) moves right by 100 * cos
    // 30, about 87.
    EXPECT_NEAR(out.xmin, 2000 - 50, 1);
    EXPECT_NEAR(out.xmax, 2000 + 87, 1);
    YLRect e = emptyRect();
    HNMatrix_transformRect(&rot, &e, &out);
    EXPECT_TRUE(HNRect_isEmpty(&out));
    YLMatrix id, half;
    HNMatrix_makeIdentity(&id);
    HNMatrix_interpolate(&id, &scale2, 0x8000, &half);
    EXPECT_EQ(half.a, 0x18000);
    EXPECT_EQ(half.tx, 50);
    // Scaling covers the translation too: ty goes from -40 to -20.
    HNMatrix_scale(&scale2, 0x8000, &half);
    EXPECT_EQ(half.a, 0x10000);
    EXPECT_EQ(half.ty, -20);
    float f[9];
    HNMatrix_getFloatMatrix(&scale2, f, 1);
    EXPECT_FLOAT_EQ(f[0], 20.0f);
    EXPECT_FLOAT_EQ(f[6], 50.0f);
    EXPECT_FLOAT_EQ(f[8], 1.0f);
}

TEST(Point, LengthsAndThickness)
{
    EXPECT_NEAR(HNPoint_lengthXY(3, 4), 5, 1);
    EXPECT_EQ(HNPoint_lengthXY(0, 0), 0);
    EXPECT_EQ(HNPoint_lengthXY(-7, 0), 7);
    EXPECT_NEAR(HNPoint_lengthXY(30000, 40000), 50000, 5);
    EXPECT_EQ(distance_table[0], 1048576);
    // The table holds sqrt(1 + (i / 64)^2) at its two ends, scaled by 2^20: 1 at entry 0 and
    // sqrt(2) at 64.
    EXPECT_EQ(distance_table[64], 1482910);
    YLMatrix id;
    HNMatrix_makeIdentity(&id);
    EXPECT_EQ(HNMatrix_transformThickness(&id, 40), 40);
    YLMatrix stretch{0x20000, 0, 0, 0x10000, 0, 0};
    // Unequal scales combine as a root mean square: factors 2 and 1 turn 100 into about 158.
    EXPECT_NEAR(HNMatrix_transformThickness(&stretch, 100),
        std::sqrt(200.0 * 200 + 100 * 100) / std::sqrt(2.0), 2);
    HNPoint p{3, 4};
    // The return value is the old length in 16.16, while the point itself is stretched to length
    // 10.
    int32_t n = HNPoint_normalize(&p, 10);
    EXPECT_NEAR(n / 65536.0, 5.0, 0.01);
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, 8);
}

} // namespace
