// Rectangle conversion through an object's bounds and the rectangle helpers, on the cases
// where the phone's integer arithmetic shows: signed against unsigned division, truncation.
#include <gtest/gtest.h>

#include "hal_util.h"

namespace {

bool same(const hat_rect& a, const hat_rect& b)
{
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// Everything but the two sizes and the present flag stays zero, so the tests depend on no other
// field of the bound.
hat_ipipe_bound bound_of(hat_rect in, hat_size out)
{
    hat_ipipe_bound b = {};
    b.present = 1;
    b.input = in;
    b.output = out;
    return b;
}

TEST(HalUtilConvert, RoundTripThroughAScaledWindow)
{
    // Output is half the input in both directions. Row one: (300 - 100) x 1000 / 2000 = 100 and
    // (200 - 50) x 750 / 1500 = 75. In row two the width 3 becomes 1.5, cut to 1.
    const hat_ipipe_bound b = bound_of({100, 50, 2000, 1500}, {1000, 750});
    struct {
        hat_rect in, out;
    } cases[] = {
        {{300, 200, 400, 300}, {100, 75, 200, 150}},
        {{40, 50, 3, 2}, {-30, 0, 1, 1}}, // signed division, truncation toward zero
    };
    for (const auto& c : cases) {
        hat_rect r;
        (void)hai_util_convert_in2out(&b, &c.in, &r);
        EXPECT_TRUE(same(r, c.out)) << r.left << "," << r.top << "," << r.width << "," << r.height;
    }
    // Source and destination are the same object, so the conversion has to work when its input is
    // overwritten. It undoes row one: 100 x 2 + 100 = 300.
    hat_rect r = {100, 75, 200, 150};
    (void)hai_util_convert_out2in(&b, &r, &r); // in place
    EXPECT_TRUE(same(r, {300, 200, 400, 300}));
}

TEST(HalUtilConvert, OutToInDividesUnsigned)
{
    const hat_ipipe_bound b = bound_of({0, 0, 2000, 1500}, {1000, 750});
    hat_rect r = {-10, 0, 10, 10};
    (void)hai_util_convert_out2in(&b, &r, &r);
    // -10 x 2000 is -20000, which as an unsigned 32-bit value is 4294947296; divided by 1000 it
    // gives 4294947, a large positive left edge in place of -20.
    EXPECT_EQ(r.left, static_cast<int32_t>(static_cast<uint32_t>(-20000) / 1000u));
    EXPECT_GT(r.left, 0);
}

TEST(HalUtilConvert, ZeroSizesLeaveTheDestination)
{
    // Each direction divides by a different size: the input's going out, the output's going in.
    // One zero dimension is enough to skip the conversion, and the result is still 0, as it is for
    // a null bound.
    const hat_ipipe_bound no_input = bound_of({0, 0, 0, 10}, {10, 10});
    const hat_ipipe_bound no_output = bound_of({0, 0, 10, 10}, {10, 0});
    const hat_rect src = {1, 2, 3, 4};
    hat_rect dst = {9, 9, 9, 9};
    EXPECT_EQ(hai_util_convert_in2out(&no_input, &src, &dst), 0);
    EXPECT_EQ(hai_util_convert_out2in(&no_output, &src, &dst), 0);
    EXPECT_EQ(hai_util_convert_in2out(nullptr, &src, &dst), 0);
    EXPECT_TRUE(same(dst, {9, 9, 9, 9}));
}

TEST(HalUtilRect, IntersectionTouchingAndApart)
{
    const hat_rect a = {0, 0, 10, 10};
    hat_rect r;
    // The right edge of a and the left edge here are both 10, which counts as an intersection of
    // width 0. One pixel further on, the call fails and clears the result.
    const hat_rect touching = {10, 0, 5, 5};
    EXPECT_EQ(hai_util_rect_intersect(&r, &a, &touching), 0);
    EXPECT_TRUE(same(r, {10, 0, 0, 5}));
    const hat_rect apart = {11, 0, 5, 5};
    EXPECT_EQ(hai_util_rect_intersect(&r, &a, &apart), -1);
    EXPECT_TRUE(same(r, {0, 0, 0, 0}));
    (void)hai_util_rect_union(&r, &a, &apart);
    EXPECT_TRUE(same(r, {0, 0, 16, 10}));
}

TEST(HalUtilRect, AlignmentInwardAndOutward)
{
    // Outward, the edges 3 and 13 move to 0 and 16, and 5 and 15 to 4 and 16. Inward, the width
    // goes 10 - 3 = 7, then 4, and the height 10 - 1 = 9, then 8.
    hat_rect r = {3, 5, 10, 10};
    (void)hai_util_rect_align_out(&r, 4, 4);
    EXPECT_TRUE(same(r, {0, 4, 16, 12}));
    r = {3, 5, 10, 10};
    (void)hai_util_rect_align_in(&r, 4, 4);
    EXPECT_TRUE(same(r, {4, 8, 4, 8}));              // the width loses the remainder, then aligns
    EXPECT_EQ(hai_util_rect_align_in(&r, 0, 4), -1); // a zero step is refused, not divided by
    EXPECT_EQ(hai_util_rect_align_out(&r, 4, 0), -1);
}

TEST(HalUtilRect, MarginsAreTheInverseOfApplyingThem)
{
    // The last two margins are differences of right and bottom edges, not of sizes: 112 - 130 =
    // -18 and 68 - 75 = -7.
    const hat_rect a = {12, 8, 100, 60}, b = {10, 5, 120, 70};
    hat_rect m, back;
    (void)hai_util_rect_margins(&m, &a, &b);
    EXPECT_TRUE(same(m, {2, 3, -18, -7}));
    (void)hai_util_rect_apply_margins(&back, &b, &m);
    EXPECT_TRUE(same(back, a));
    // Shrinking 5 by 10 stops at 0 and does not go negative.
    hat_rect grown = {0, 0, 5, 5};
    (void)hai_util_rect_grow(&grown, -10, 3);
    EXPECT_TRUE(same(grown, {0, 0, 0, 8}));
    // 0 means the second rectangle lies inside the first, -1 that it does not.
    EXPECT_EQ(hai_util_rect_contains(&b, &a), 0);
    EXPECT_EQ(hai_util_rect_contains(&a, &b), -1);
    hat_rect scaled;
    // Each product is truncated: 1.5 to 1, 4.5 to 4, 2.5 to 2 and 7.5 to 7.
    const hat_rect s = {3, 3, 5, 5};
    (void)hai_util_rect_scale(&scaled, &s, 0.5f, 1.5f);
    EXPECT_TRUE(same(scaled, {1, 4, 2, 7}));
}

} // namespace
