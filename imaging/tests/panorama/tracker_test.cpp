// The preview tracker: its image toolkit and filters on fixtures whose results are known, and
// the flow following known shifts of a photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pano_sweep.h"
#include "tracker/cm_array.h"
#include "tracker/cm_tracker.h"

namespace {

using panotest::kDeg;
using panotest::Scene;
using panotest::TheScene;

// A grey image that owns its pixels, rows of exactly `width` bytes.
struct Grey {
    // Rows carry no padding, so w doubles as the byte step wherever px.data() is passed to a
    // filter or to the tracker.
    int w, h;
    std::vector<uint8_t> px;
    // The size is widened to size_t before the multiplication; v fills the whole image, so a Grey
    // built without it starts black.
    Grey(int ww, int hh, uint8_t v = 0) : w(ww), h(hh), px(size_t(ww) * hh, v) { }
    // There is no bounds check here: callers keep x in 0..w-1 and y in 0..h-1, and the reference
    // rules that read past an edge clamp first.
    uint8_t& at(int x, int y) { return px[size_t(y) * w + x]; }
};

TEST(TrackerToolkit, AlignedAllocatorRefusesHugeSizesAndClearsThePointer)
{
    // One byte over 2^30. The refusal is a null return, so callers have to test the pointer.
    EXPECT_EQ(cmAlloc(0x40000001u), nullptr);
    // Size 0 still has to give a real pointer, and 4095 and 4096 sit on either side of a
    // page-sized block. The memset touches every requested byte, so a block that is too short can
    // show up under a memory checker.
    for (MDWord size : {0u, 1u, 4095u, 4096u, 100000u}) {
        MPVoid p = cmAlloc(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << size;
        std::memset(p, 0xAB, size);
        // The address of the pointer is passed, which is what lets the call reset the caller's
        // variable to null.
        cmFree(&p);
        EXPECT_EQ(p, nullptr);
    }
    cmFree(nullptr);
}

TEST(TrackerToolkit, HeadersMatricesAndTheirViews)
{
    // A one-row header reports step 0 and still carries the continuous flag, so code that walks
    // rows by step cannot use step as the row length here.
    cmMat* row = cmCreateMatHeader(1, 7, CM_MAT_TYPE(4, 1));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->step, 0);
    EXPECT_TRUE(row->type & CM_MAT_CONT_FLAG);
    cmReleaseMat(&row);
    EXPECT_EQ(cmCreateMatHeader(0, 7, 0), nullptr);
    EXPECT_EQ(cmCreateMatHeader(3, 7, 7), nullptr); // element size 0

    // Zeroed first because the header lives on the stack. The two refused calls differ from the
    // accepted one in a single respect each: the depth 24, or the alignment 2 where 4 and 8 are
    // taken.
    cmImage h{};
    EXPECT_EQ(cmInitImageHeader(&h, 5, 3, 24, 1, 0, 4), nullptr); // no such depth
    EXPECT_EQ(cmInitImageHeader(&h, 5, 3, CM_DEPTH_8U, 1, 0, 2), nullptr);
    // Zero channels are accepted and stored as 1. A row of 5 bytes is rounded up to a multiple of
    // 4, giving a step of 8, and 3 rows of 8 bytes make the image size 24.
    ASSERT_NE(cmInitImageHeader(&h, 5, 3, CM_DEPTH_8U, 0, 0, 4), nullptr);
    EXPECT_EQ(h.nChannels, 1);
    EXPECT_EQ(h.widthStep, 8);
    EXPECT_EQ(h.imageSize, 24);
    ASSERT_NE(cmInitImageHeader(&h, 5, 3, CM_DEPTH_16S, 3, 0, 8), nullptr);
    EXPECT_EQ(h.widthStep, 32); // 30 bytes rounded up to 8

    cmImage* img = cmCreateImage(6, 4, CM_DEPTH_32S, 3);
    ASSERT_NE(img, nullptr);
    cmMat view{};
    // The matrix is only a view: its data pointer equals imageData, so it is usable just as long
    // as the image is and must not be released on its own.
    cmMat* m = cmGetMat(img, &view);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rows, 4);
    EXPECT_EQ(m->cols, 6);
    // Only the low five bits are compared, since the type field can carry flags as well, as the
    // one-row header above does.
    EXPECT_EQ(m->type & 31, CM_MAT_TYPE(4u, 3u));
    EXPECT_EQ(m->data, img->imageData);
    EXPECT_EQ(cmGetSize(img).width, 6);
    // cmCreateImage has already attached pixels, so a second allocation on the same header is
    // refused instead of replacing them.
    EXPECT_EQ(cmCreateData(img), CM_ERR_ARGUMENT); // data already present
    cmReleaseImage(&img);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(icmDepthToType(CM_DEPTH_32F), 5);
    EXPECT_EQ(icmDepthToType(CM_DEPTH_32S), 4);
    // -1 is the answer for a depth with no matrix type, so the result needs a check before it is
    // used as a type.
    EXPECT_EQ(icmDepthToType(CM_DEPTH_1U), -1);
}

// Each refused call changes one property of the destination: one row more, another depth, or null.
// The last call then runs in place.
TEST(TrackerToolkit, ThresholdKeepsValuesAboveAndChecksShapes)
{
    cmImage* a = cmCreateImage(3, 2, CM_DEPTH_32S, 1);
    cmImage* b = cmCreateImage(3, 3, CM_DEPTH_32S, 1);
    cmImage* c = cmCreateImage(3, 2, CM_DEPTH_8U, 1);
    ASSERT_TRUE(a && b && c);
    // widthStep counts bytes while v counts 4-byte values, hence the division by 4 in each index.
    auto* v = reinterpret_cast<MLong*>(a->imageData);
    const MLong in[6] = {-5, 4, 5, 6, 100, 0};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            v[y * a->widthStep / 4 + x] = in[y * 3 + x];
    EXPECT_EQ(cmThreshold(a, b, 5), CM_ERR_SIZE_MISMATCH);
    EXPECT_EQ(cmThreshold(a, c, 5), CM_ERR_DEPTH);
    EXPECT_EQ(cmThreshold(a, nullptr, 5), CM_ERR_NULL);
    // Source and destination are the same image, so the filter has to cope with overwriting its
    // own input. The comparison is strict: 5 becomes 0 at threshold 5, while 6 and 100 keep their
    // own value and are not raised to a maximum.
    ASSERT_EQ(cmThreshold(a, a, 5), CM_OK);
    const MLong want[6] = {0, 0, 0, 6, 100, 0};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(v[y * a->widthStep / 4 + x], want[y * 3 + x]);
    cmReleaseImage(&a);
    cmReleaseImage(&b);
    cmReleaseImage(&c);
}

// The expected numbers follow from the weights 1 4 6 4 1 with neighbours mirrored about the edge
// pixel, which itself is not repeated. Output 0 is centred on column 0 and reads columns 2 1 0 1
// 2, so column 1 counts 4 + 4 = 8 and column 2 counts 1 + 1 = 2. Output 3 is centred on column 6
// and reads 4 5 6 7 6, so column 6 counts 6 + 1 = 7.
TEST(TrackerFilters, ReductionWeighsMirroredNeighbours)
{
    // A row pattern constant down the columns: the vertical term is 16 x the value, so one
    // column of 16 gives 16 x 16 x its horizontal weight, divided by 256: the weight itself.
    struct Case {
        // The single source column that is lit; the rest of the image is 0.
        int column;
        // The four outputs of a row, centred on source columns 0, 2, 4 and 6.
        int want[4];
    } cases[] = {
        {0, {6, 1, 0, 0}},
        {1, {8, 4, 0, 0}},
        {2, {2, 6, 1, 0}},
        {3, {0, 4, 4, 0}},
        {5, {0, 0, 4, 4}},
        {6, {0, 0, 1, 7}},
        {7, {0, 0, 0, 4}},
    };
    for (const Case& c : cases) {
        Grey src(8, 4);
        for (int y = 0; y < 4; ++y)
            src.at(c.column, y) = 16;
        // Four source rows reduce to two. Only the first 4 of the 8 bytes in a row are results, as
        // the destination step is wider than the output.
        uint8_t dst[2][8] = {};
        ASSERT_EQ(
            icmPyrDown_Gauss5x5_8u_C1R(src.px.data(), 8, &dst[0][0], 8, 8, 4, nullptr), CM_OK);
        // Both output rows must agree: mirroring rows of equal value leaves the vertical weight at
        // 16 even at the top and bottom.
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(dst[0][x], c.want[x]) << "column " << c.column << " output " << x;
            EXPECT_EQ(dst[1][x], c.want[x]) << "column " << c.column << " output " << x;
        }
    }
    // The weights sum to 256, so the division by 256 must return a flat value unchanged, borders
    // included.
    Grey flat(4, 4, 77);
    uint8_t out[2][8] = {};
    ASSERT_EQ(icmPyrDown_Gauss5x5_8u_C1R(flat.px.data(), 4, &out[0][0], 8, 4, 4, nullptr), CM_OK);
    for (auto& r : out)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(r[x], 77);
    // Odd sizes: the border adds the last column and row; a flat image stays flat.
    Grey odd(5, 3, 90);
    // A 5 x 3 source gives a 3 x 2 result, each side halved and rounded up.
    uint8_t o[2][3] = {};
    // The main filter takes even sizes only, so it is given the 4 x 2 part; the border call that
    // follows gets the full source and destination sizes and completes the result. Passing 5 as
    // the width, as done below, is an error.
    ASSERT_EQ(icmPyrDown_Gauss5x5_8u_C1R(odd.px.data(), 5, &o[0][0], 3, 4, 2, nullptr), CM_OK);
    ASSERT_EQ(icmPyrDownBorder_8u_C1R(odd.px.data(), 5, 5, 3, &o[0][0], 3, 3, 2, nullptr), CM_OK);
    for (auto& r : o)
        for (uint8_t v : r)
            EXPECT_EQ(v, 90);
    EXPECT_EQ(
        icmPyrDown_Gauss5x5_8u_C1R(odd.px.data(), 5, &o[0][0], 3, 5, 2, nullptr), CM_ERR_SIZE);
    MLong size = 0;
    EXPECT_EQ(icmPyrDownGetBufSize_Gauss5x5_C1R(320, 240, 1, &size), CM_OK);
    EXPECT_EQ(size, 48 * 320);
    EXPECT_EQ(icmPyrDownGetBufSize_Gauss5x5_C1R(321, 240, 1, &size), CM_ERR_SIZE);
}

// Runs a 3x3 stripe filter over an image in stripes of `rows` rows.
std::vector<MShort> SobelInStripes(const Grey& g, MLong xOrder, MLong yOrder, int rows)
{
    // The filter state holds what one stripe leaves for the next, so one state serves exactly one
    // pass over one image, top to bottom. The checks are EXPECT because gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    cmFilterState* s = nullptr;
    EXPECT_EQ(icmSobelInitAlloc(g.w, CM_TYPE_8U, 3, xOrder, yOrder, &s), CM_OK);
    std::vector<MShort> out(size_t(g.w) * g.h);
    int written = 0;
    for (int y0 = 0; y0 < g.h; y0 += rows) {
        const int n = std::min(rows, g.h - y0);
        // An image that fits in one stripe is first and last at once, so both bits are set. With
        // 29 rows in stripes of 9 the stripes hold 9, 9, 9 and 2 rows, and only the two in between
        // fall through to the middle kind.
        int kind = (y0 == 0 ? CM_STRIPE_FIRST : 0) | (y0 + n >= g.h ? CM_STRIPE_LAST : 0);
        if (kind == 0)
            kind = CM_STRIPE_MIDDLE;
        // The height goes both ways: rows supplied on entry, rows written on return. The two may
        // differ within a stripe because a 3x3 window needs the row below.
        cmSize size{g.w, n};
        // Input advances by rows read and output by rows written, so the two offsets are kept
        // apart. The output pointer counts 16-bit values while its step, g.w * 2, counts bytes.
        EXPECT_EQ(icmSobel_8u16s_C1R(g.px.data() + size_t(y0) * g.w, g.w,
                      out.data() + size_t(written) * g.w, g.w * 2, &size, s, kind),
            CM_OK);
        written += size.height;
    }
    // Whatever the single stripes returned, the rows must add up to the image height once the last
    // stripe has been handled.
    EXPECT_EQ(written, g.h);
    icmFilterFree(&s);
    return out;
}

// First a ramp with a known derivative, then a photograph whose single-stripe result serves as the
// reference for other stripe heights.
TEST(TrackerFilters, SobelOfARampAndAnyDivisionIntoStripes)
{
    const int slope = 3;
    Grey ramp(10, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 10; ++x)
            ramp.at(x, y) = uint8_t(20 + slope * x);
    const auto gx = SobelInStripes(ramp, 1, 0, 12);
    const auto gy = SobelInStripes(ramp, 0, 1, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 10; ++x) {
            // Inside, the columns left and right differ by 2 x 3 = 6 and the rows weigh 1 + 2 + 1
            // = 4, giving 24. At either end the edge pixel is repeated, the difference is only 3,
            // and the result is 12.
            const int want = (x == 0 || x == 9) ? 4 * slope : 8 * slope;
            EXPECT_EQ(gx[size_t(y) * 10 + x], want) << x << "," << y;
            EXPECT_EQ(gy[size_t(y) * 10 + x], 0) << x << "," << y;
        }
    // Stops the test when the scene did not load, before a window is cut from it.
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    const auto win = panotest::SceneWindow(TheScene(), 100, 50, 37, 29);
    Grey photo(37, 29);
    photo.px = win;
    for (MLong xo : {0, 1}) {
        // xo = 1 is the horizontal derivative and xo = 0 the vertical one. The 29 rows are not a
        // multiple of 2, 9 or 16, so those divisions end in a short stripe of 1, 2 or 13 rows.
        const auto whole = SobelInStripes(photo, xo, 1 - xo, 29);
        for (int rows : {1, 2, 9, 16})
            EXPECT_EQ(SobelInStripes(photo, xo, 1 - xo, rows), whole) << rows;
    }
}

TEST(TrackerFilters, BoxSumMatchesDirectSumsWithRepeatedEdges)
{
    const int w = 11, h = 13;
    std::vector<MLong> src(size_t(w) * h * 3);
    // A repeatable scatter of values from -30000 to 69999. Negative input is included, and nine of
    // the largest stay far below the 32-bit limit.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = MLong((i * 2654435761u) % 100000) - 30000;
    // Coordinates are clamped, so the edge pixel itself is repeated, unlike the mirroring of the
    // reduction filter.
    auto at = [&](int x, int y, int c) {
        x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
        return src[(size_t(y) * w + x) * 3 + c];
    };
    // 13 runs the image as one stripe, 9 leaves a stripe of 4, 4 leaves a single row, and 1 feeds
    // row by row. Each division needs a fresh state.
    for (int rows : {13, 9, 4, 1}) {
        cmFilterState* s = nullptr;
        ASSERT_EQ(icmBlurInitAlloc(w, CM_TYPE_32S, 3, {3, 3}, &s), CM_OK);
        std::vector<MLong> out(src.size());
        int written = 0;
        for (int y0 = 0; y0 < h; y0 += rows) {
            const int n = std::min(rows, h - y0);
            int kind = (y0 == 0 ? CM_STRIPE_FIRST : 0) | (y0 + n >= h ? CM_STRIPE_LAST : 0);
            if (kind == 0)
                kind = CM_STRIPE_MIDDLE;
            cmSize size{w, n};
            // Steps are in bytes, 3 channels of 4 bytes or 12 per pixel, while the pointer offsets
            // count values, 3 per pixel.
            ASSERT_EQ(icmBlur_32s_CnR(src.data() + size_t(y0) * w * 3, w * 12,
                          out.data() + size_t(written) * w * 3, w * 12, &size, s, kind),
                CM_OK);
            written += size.height;
        }
        icmFilterFree(&s);
        ASSERT_EQ(written, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // A plain sum of nine values per channel: the filter does not divide by 9, and
                    // a caller must allow for that growth.
                    MLong want = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            want += at(x + dx, y + dy, c);
                    ASSERT_EQ(out[(size_t(y) * w + x) * 3 + c], want)
                        << rows << ": " << x << "," << y;
                }
    }
}

// The return value identifies the kernel that was chosen, and the coefficients are checked beside
// it. The second half changes one argument at a time from a basic 3x3 request.
TEST(TrackerFilters, KernelKindsAndFilterChecks)
{
    MLong k[3];
    EXPECT_EQ(icmCalcKer(k, 0, 3, 1, 0), 5);
    // Packs the three coefficients into one number: 1, 2, 1 reads as 121.
    EXPECT_EQ(k[0] * 100 + k[1] * 10 + k[2], 121);
    EXPECT_EQ(icmCalcKer(k, 1, 3, 1, 0), 10);
    EXPECT_EQ(k[0], -1);
    EXPECT_EQ(k[2], 1);
    EXPECT_EQ(icmCalcKer(k, 2, 3, 1, 0), 13);
    EXPECT_EQ(k[1], -2);
    // Size -1 picks a different three-value smoothing kernel, one with 10 in the middle.
    EXPECT_EQ(icmCalcKer(k, 0, -1, 1, 0), 17);
    EXPECT_EQ(k[1], 10);
    EXPECT_EQ(icmCalcKer(k, 3, 3, 1, 0), CM_ERR_ARGUMENT);
    cmFilterState* s = nullptr;
    EXPECT_EQ(icmFilterInitAlloc(8, 2, 1, 3, 3, 1, 1, nullptr, nullptr, &s), CM_ERR_DEPTH);
    EXPECT_EQ(icmFilterInitAlloc(8, 1, 5, 3, 3, 1, 1, nullptr, nullptr, &s), CM_ERR_CHANNELS);
    EXPECT_EQ(icmFilterInitAlloc(8, 1, 1, 0, 3, 0, 1, nullptr, nullptr, &s), CM_ERR_SIZE);
    // The anchor has to lie inside the kernel: with a width of 3 it may be 0 to 2, so 3 is out of
    // range.
    EXPECT_EQ(icmFilterInitAlloc(8, 1, 1, 3, 3, 3, 1, nullptr, nullptr, &s), CM_ERR_RANGE);
    EXPECT_EQ(icmFilterInitAlloc(8, 1, 1, 3, 3, 1, 1, nullptr, nullptr, nullptr), CM_ERR_NULL);
    // Failed calls leave the output pointer null, so there is nothing to free after them.
    EXPECT_EQ(s, nullptr);
}

TEST(TrackerFlow, FixedPointProductIsTheFlooredQuotient)
{
    // Zero, both signs, one in Q14 (16384) and its neighbour 16383, and values large enough that
    // some products leave 32 bits.
    const MLong values[]
        = {0, 1, -1, 16384, -16384, 12345, -12345, 255 * 16384, 3 << 20, -(5 << 19), 16383, 99999};
    for (MLong a : values)
        for (MLong b : values) {
            const int64_t p = int64_t(a) * b;
            // Pairs whose quotient does not fit in 32 bits are left out; the test makes no
            // statement about them.
            if (p / 16384 > INT32_MAX || p / 16384 < INT32_MIN)
                continue;
            // C++ division truncates toward zero, so negative products are rounded by hand. For -1
            // x 1 truncation would give 0, whereas this gives -((1 + 16383) / 16384) = -1, the
            // result of an arithmetic right shift by 14.
            const int64_t want = p >= 0 ? p / 16384 : -((-p + 16383) / 16384);
            EXPECT_EQ(KM_Mul(a, b), want) << a << " x " << b;
        }
}

// The corner response worked out from its rule on each pixel: 3x3 Sobel derivatives and 3x3 sums
// with the edge pixels repeated, then the integer formula in 32-bit arithmetic (each step
// wrapping as on the phone), "/" truncating toward zero, negatives kept as 0.
std::vector<int32_t> ResponseByTheRule(const Grey& g, int32_t* maximum)
{
    auto at = [&](int x, int y) {
        x = x < 0 ? 0 : (x >= g.w ? g.w - 1 : x);
        y = y < 0 ? 0 : (y >= g.h ? g.h - 1 : y);
        return int32_t(g.px[size_t(y) * g.w + x]);
    };
    const size_t n = size_t(g.w) * g.h;
    std::vector<int32_t> xx(n), xy(n), yy(n);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            // The largest derivative is 4 x 255 = 1020, so a square is at most 1,040,400 and a sum
            // of nine at most 9,363,600: everything up to the box sums fits in 32 bits.
            const int32_t dx = (at(x + 1, y - 1) - at(x - 1, y - 1))
                + 2 * (at(x + 1, y) - at(x - 1, y)) + (at(x + 1, y + 1) - at(x - 1, y + 1));
            const int32_t dy = (at(x - 1, y + 1) - at(x - 1, y - 1))
                + 2 * (at(x, y + 1) - at(x, y - 1)) + (at(x + 1, y + 1) - at(x + 1, y - 1));
            const size_t i = size_t(y) * g.w + x;
            xx[i] = dx * dx;
            xy[i] = dx * dy;
            yy[i] = dy * dy;
        }
    // Clamping here repeats the derivative products of the edge pixels; it does not take new
    // derivatives outside the image.
    auto box = [&](const std::vector<int32_t>& v, int x, int y) {
        int32_t sum = 0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                const int cx = std::clamp(x + i, 0, g.w - 1), cy = std::clamp(y + j, 0, g.h - 1);
                sum += v[size_t(cy) * g.w + cx];
            }
        return sum;
    };
    // Keeps the low 32 bits by way of unsigned types. The products are formed in 64 bits first,
    // because overflow of a signed 32-bit product is undefined in C++.
    auto wrap = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
    std::vector<int32_t> out(n);
    *maximum = 0;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const int32_t sxx = box(xx, x, y), sxy = box(xy, x, y), syy = box(yy, x, y);
            int32_t r = 0;
            // At 500 or below the response stays 0. Dividing before multiplying drops small values
            // on purpose of the rule: sxx under 37,220 makes the first factor 0. With sxx = syy =
            // 80,000 and sxy = -80,000, a is 2 x 79,500 = 159,000, b is -2 x -80,000 = 160,000,
            // and r = -1,000 is stored as 0.
            if (sxx > 500) {
                const int32_t a = wrap(int64_t((sxx - 500) / 36720) * (syy - 500));
                const int32_t b = wrap(int64_t(sxy / 36720) * sxy);
                r = wrap(int64_t(a) - b);
            }
            out[size_t(y) * g.w + x] = r < 0 ? 0 : r;
            *maximum = std::max(*maximum, out[size_t(y) * g.w + x]);
        }
    return out;
}

// Three images that stress different branches of the rule are run through the filter and through
// ResponseByTheRule, and must match bit for bit.
TEST(TrackerFlow, CornerResponseIsTheIntegerFormulaOnEveryPixel)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    std::vector<Grey> images;
    images.emplace_back(37, 70); // more rows than one stripe
    images.back().px = panotest::SceneWindow(TheScene(), 200, 60, 37, 70);
    // A bright square: corners, straight edges and flat parts (responses truncated to 0).
    images.emplace_back(24, 20, 30);
    for (int y = 6; y < 14; ++y)
        for (int x = 8; x < 18; ++x)
            images.back().at(x, y) = 230;
    // Hard random texture: large sums, negative responses kept as 0.
    images.emplace_back(19, 23);
    // A fixed seed makes the texture the same on every run; the top byte is taken because the low
    // bits of such a generator repeat quickly.
    uint32_t seed = 12345;
    for (uint8_t& v : images.back().px) {
        seed = seed * 1103515245u + 12345u;
        v = uint8_t(seed >> 24);
    }
    for (const Grey& g : images) {
        SCOPED_TRACE(testing::Message() << g.w << "x" << g.h);
        int32_t wantMax = 0;
        const std::vector<int32_t> want = ResponseByTheRule(g, &wantMax);
        // -7 works as a guard because a response is not negative, so a stray write cannot go
        // unnoticed. The filter gets the address of the second word.
        std::vector<MLong> got(want.size() + 2, -7); // a word either side: nothing written there
        MLong maximum = -1;
        ASSERT_EQ(icmMinEigenVal_8u32s_C1R(
                      g.px.data(), g.w, got.data() + 1, g.w * 4, &maximum, g.w, g.h, 3, 3),
            CM_OK);
        EXPECT_EQ(got.front(), -7);
        EXPECT_EQ(got.back(), -7);
        EXPECT_EQ(std::vector<int32_t>(got.begin() + 1, got.end() - 1), want);
        EXPECT_EQ(maximum, wantMax);
        // Makes sure the comparison was not merely between two images of zeros.
        EXPECT_GT(wantMax, 0);
    }
    MLong maximum = 0;
    MLong out[4];
    const uint8_t px[4] = {};
    EXPECT_EQ(icmMinEigenVal_8u32s_C1R(px, 2, out, 8, &maximum, 2, 2, 5, 3), CM_ERR_ARGUMENT);
}

// Patch samples worked out from their rule: top-left corner at the centre minus half the size
// less one, its integer part truncated toward zero and its fraction as (int)(fraction x 16384);
// each sample the bilinear mix of four Q14 pixels with the floored Q14 products, edge pixels
// repeated outside the image.
TEST(TrackerFlow, PatchSamplesAreFlooredQ14BilinearMixes)
{
    // Worked value: the centre of a 2 x 2 image {0, 255; 255, 255} is 191.25 (3,133,440 in Q14).
    const uint8_t quad[4] = {0, 255, 255, 255};
    // Both fractions are one half: the top row mixes to 127.5, the bottom row to 255, and their
    // mean is 191.25.
    MLong centre = 0;
    icmGetRectSubPix_8u32f_C1R(quad, 2, 2, 2, &centre, 1, 1, 0.5f, 0.5f);
    EXPECT_EQ(centre, 3133440);

    Grey g(21, 17);
    uint32_t seed = 777;
    for (uint8_t& v : g.px) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(seed >> 24);
    }
    // Floors for negative products too. That matters at the top-left edge, where a weight can be
    // negative.
    auto floorMul = [](int64_t a, int64_t b) {
        const int64_t p = a * b;
        return p >= 0 ? p / 16384 : -((-p + 16383) / 16384);
    };
    // Pixel in Q14, with coordinates clamped so that the patch can run over any edge.
    auto px = [&](int x, int y) {
        return int64_t(g.px[size_t(std::clamp(y, 0, g.h - 1)) * g.w + std::clamp(x, 0, g.w - 1)])
            * 16384;
    };
    struct Case {
        float cx, cy;
        int w, h;
    } cases[] = {
        {10.0f, 8.0f, 5, 5},   // whole pixels: weights 0
        {7.3f, 9.7f, 5, 5},    // fractions whose Q14 forms are truncated (4915.2, 11468.8)
        {12.55f, 4.15f, 4, 6}, // even sizes: the corner half a pixel off the centre
        {1.2f, 0.6f, 5, 5},    // running off the top-left edge
        {19.9f, 16.4f, 3, 3},  // and off the bottom-right
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy << " " << c.w << "x" << c.h);
        std::vector<MLong> got(size_t(c.w) * c.h);
        icmGetRectSubPix_8u32f_C1R(g.px.data(), g.w, g.w, g.h, got.data(), c.w, c.h, c.cx, c.cy);
        // For a centre of 12.55 and width 4 the corner is 12.55 - 1.5 = 11.05; for 1.2 and width 5
        // it is -0.8.
        const float x0 = c.cx - float(c.w - 1) * 0.5f, y0 = c.cy - float(c.h - 1) * 0.5f;
        // Truncation is part of the rule: -0.8 gives column 0 and a fraction of -0.8, so ax is
        // -13107 and the left weight 16384 - ax is 29491. Using floor here would give column -1
        // and different samples.
        const int ix = int(x0), iy = int(y0);
        const int64_t ax = int64_t((x0 - float(ix)) * 16384.0f);
        const int64_t ay = int64_t((y0 - float(iy)) * 16384.0f);
        for (int r = 0; r < c.h; ++r)
            for (int k = 0; k < c.w; ++k) {
                const int x = ix + k, y = iy + r;
                // Horizontal mixes come first, then the vertical one, and each product is floored
                // before the addition. Another order or a single final rounding can differ in the
                // last bit.
                const int64_t top = floorMul(px(x, y), 16384 - ax) + floorMul(px(x + 1, y), ax);
                const int64_t bottom
                    = floorMul(px(x, y + 1), 16384 - ax) + floorMul(px(x + 1, y + 1), ax);
                EXPECT_EQ(
                    got[size_t(r) * c.w + k], floorMul(top, 16384 - ay) + floorMul(bottom, ay))
                    << k << "," << r;
            }
    }
}

TEST(TrackerFlow, CornersKeepTheirDistanceAndArgumentsAreChecked)
{
    // Two identical dots exactly 10 pixels apart: both are kept.
    Grey two(40, 30, 0);
    for (int dx = 0; dx < 3; ++dx)
        for (int dy = 0; dy < 3; ++dy)
            two.at(10 + dx, 12 + dy) = two.at(20 + dx, 12 + dy) = 200;
    // The image is used as a header over pixels owned by the Grey vectors, so those must stay
    // alive while img is in use.
    cmImage* img = CM_RenderImage(40, 30, CM_DEPTH_8U, 1);
    ASSERT_NE(img, nullptr);
    img->imageData = two.px.data();
    img->widthStep = 40;
    cmPoint2D32f c[8];
    // On entry the capacity of c, on return the number of corners found, so it has to be set again
    // before each call.
    MLong n = 8;
    ASSERT_EQ(cmGoodFeaturesToTrack(img, c, &n, 0.1, 10), CM_OK);
    ASSERT_GE(n, 2);
    // The minimum distance is inclusive: a corner exactly 10 pixels from a stronger one survives.
    EXPECT_FLOAT_EQ(std::hypot(c[0].x - c[1].x, c[0].y - c[1].y), 10.0f);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            EXPECT_GE(std::hypot(c[i].x - c[j].x, c[i].y - c[j].y), 10.0f) << i << "," << j;
    // A photograph: at most the requested count, all pairwise apart, strongest first.
    const auto win = panotest::SceneWindow(TheScene(), 300, 80, 160, 120);
    Grey photo(160, 120);
    photo.px = win;
    // The header is reused for a larger image, so pointer, size, step and byte count all have to
    // change together.
    img->imageData = photo.px.data();
    img->width = 160, img->height = 120, img->widthStep = 160, img->imageSize = 160 * 120;
    n = 8;
    ASSERT_EQ(cmGoodFeaturesToTrack(img, c, &n, 0.1, 10), CM_OK);
    EXPECT_EQ(n, 8);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            EXPECT_GE(std::hypot(c[i].x - c[j].x, c[i].y - c[j].y), 10.0f);
    n = 0;
    EXPECT_EQ(cmGoodFeaturesToTrack(img, c, &n, 0.1, 10), CM_ERR_ARGUMENT);
    n = 8;
    EXPECT_EQ(cmGoodFeaturesToTrack(img, nullptr, &n, 0.1, 10), CM_ERR_NULL);
    EXPECT_EQ(n, 0); // cleared before the later checks
    // n is still 0 from the call before, a count that alone gives CM_ERR_ARGUMENT. Getting
    // CM_ERR_NULL shows that the image pointer is checked before the count.
    EXPECT_EQ(cmGoodFeaturesToTrack(nullptr, c, &n, 0.1, 10), CM_ERR_NULL);
    CM_FreeImage(img);
}

// Each refused call alters one thing in an otherwise accepted request, so the error code can be
// tied to that argument.
TEST(TrackerFlow, FlowChecksItsArguments)
{
    cmImage* a = cmCreateImage(32, 24, CM_DEPTH_8U, 1);
    cmImage* b = cmCreateImage(32, 24, CM_DEPTH_8U, 1);
    cmImage* small = cmCreateImage(16, 24, CM_DEPTH_8U, 1);
    cmImage* rgb = cmCreateImage(32, 24, CM_DEPTH_8U, 3);
    cmImage* tiny = cmCreateImage(8, 4, CM_DEPTH_8U, 1);
    ASSERT_TRUE(a && b && small && rgb && tiny);
    cmPoint2D32f p[1] = {{10, 10}}, q[1];
    MByte st[1];
    const cmTermCriteria crit{3, 10, 0.1f};
    EXPECT_EQ(cmCalcOpticalFlowPyrLK(
                  nullptr, b, nullptr, nullptr, p, q, 1, {5, 5}, 1, st, nullptr, crit, 0),
        CM_ERR_NULL);
    EXPECT_EQ(
        cmCalcOpticalFlowPyrLK(a, rgb, nullptr, nullptr, p, q, 1, {5, 5}, 1, st, nullptr, crit, 0),
        CM_ERR_TYPE);
    EXPECT_EQ(cmCalcOpticalFlowPyrLK(
                  a, small, nullptr, nullptr, p, q, 1, {5, 5}, 1, st, nullptr, crit, 0),
        CM_ERR_SIZE_MISMATCH);
    // An 8 x 4 image is too small to serve as the pyramid buffer for 32 x 24 frames; passing null
    // instead is accepted.
    EXPECT_EQ(cmCalcOpticalFlowPyrLK(a, b, tiny, nullptr, p, q, 1, {5, 5}, 1, st, nullptr, crit, 0),
        CM_ERR_ARGUMENT);
    EXPECT_EQ(
        cmCalcOpticalFlowPyrLK(a, b, nullptr, nullptr, p, q, 1, {1, 5}, 1, st, nullptr, crit, 0),
        CM_ERR_SIZE);
    EXPECT_EQ(
        cmCalcOpticalFlowPyrLK(a, b, nullptr, nullptr, p, q, 1, {5, 5}, 1, st, nullptr, crit, 8),
        CM_ERR_FLAGS);
    EXPECT_EQ(
        cmCalcOpticalFlowPyrLK(a, b, nullptr, nullptr, p, q, 0, {5, 5}, 1, st, nullptr, crit, 0),
        CM_ERR_RANGE);
    // Flag 1 is refused here while both pyramid arguments are null, whereas flag 8 above is
    // refused as a value.
    EXPECT_EQ(
        cmCalcOpticalFlowPyrLK(a, b, nullptr, nullptr, p, q, 1, {5, 5}, 1, st, nullptr, crit, 1),
        CM_ERR_FLAGS);
    EXPECT_EQ(
        cmCalcOpticalFlowPyrLK(a, b, nullptr, nullptr, p, q, 1, {5, 5}, -1, st, nullptr, crit, 0),
        CM_ERR_RANGE);
    EXPECT_EQ(cmCalcOpticalFlowPyrLK(
                  a, b, nullptr, nullptr, p, q, 1, {5, 5}, 1, st, nullptr, {4, 10, 0.1f}, 0),
        CM_ERR_FLAGS);
    EXPECT_EQ(cmCalcOpticalFlowPyrLK(
                  a, b, nullptr, nullptr, nullptr, q, 1, {5, 5}, 1, st, nullptr, crit, 0),
        CM_ERR_NULL);
    // A point far outside the image has no window left: lost.
    cmPoint2D32f far[1] = {{-100, -100}};
    ASSERT_EQ(
        cmCalcOpticalFlowPyrLK(a, b, nullptr, nullptr, far, q, 1, {5, 5}, 0, st, nullptr, crit, 0),
        CM_OK);
    // Losing a point is not a failure of the call: it returns CM_OK and reports the loss in the
    // status array, which callers must read before using q.
    EXPECT_EQ(st[0], 0);
    for (cmImage** i : {&a, &b, &small, &rgb, &tiny})
        cmReleaseImage(i);
}

// Feeds the tracker windows of the scene moving by (sx, sy) per frame; returns the reported
// displacements of frames 1..n.
std::vector<std::pair<MLong, MLong>> Follow(
    double sx, double sy, int frames, MLong type = CM_INPUT_GREY)
{
    const int w = 160, h = 120;
    cmTracker* t = nullptr;
    EXPECT_EQ(KMCM_CreateTracker(&t, w, h, type), CM_OK);
    std::vector<std::pair<MLong, MLong>> out;
    // Runs frames + 1 times: frame 0 only gives the tracker something to compare with, and the
    // result holds one entry for each later frame.
    for (int k = 0; k <= frames; ++k) {
        // Positions are computed from the start, not accumulated, and may be fractional, so shifts
        // such as 2.5 pixels can be tested.
        auto grey = panotest::SceneWindow(TheScene(), 1200 + k * sx, 200 + k * sy, w, h);
        std::vector<uint8_t> frame = grey;
        if (type == CM_INPUT_BGR24) {
            // All three channels carry the grey value. With the weights checked in
            // ColourToGreyWeights, which sum to 1024, (1024 x g + 512) >> 10 is g again, so colour
            // input should track like grey input.
            frame.assign(size_t(w) * h * 3, 0);
            for (size_t i = 0; i < grey.size(); ++i)
                frame[3 * i] = frame[3 * i + 1] = frame[3 * i + 2] = grey[i];
        }
        // Starting values no case expects, so an output that was not written shows up.
        MLong dx = 99, dy = 99;
        EXPECT_EQ(KMCM_GlobalMatching(t, frame.data(), &dx, &dy), CM_OK) << k;
        if (k == 0) {
            EXPECT_EQ(dx, 0);
            EXPECT_EQ(dy, 0);
            MLong pts[16], n = 0;
            EXPECT_EQ(KMCM_GetFeaturePoints(t, pts, &n), CM_OK);
            EXPECT_GE(n, 3); // the photograph has corners
        } else {
            out.emplace_back(dx, dy);
        }
    }
    KMCM_DestroyTracker(&t);
    EXPECT_EQ(t, nullptr);
    return out;
}

TEST(TrackerFlow, FollowsKnownShiftsOfAPhotographWithinOnePixel)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    // The window moving right by s moves the scene left by s in the frame.
    const struct {
        double sx, sy;
    } cases[] = {{3, 0}, {-4, 0}, {2.5, 1.5}, {0, -2}, {7, 0}, {-9, 3}, {0, 0}};
    for (const auto& c : cases) {
        const auto d = Follow(c.sx, c.sy, 6);
        for (size_t k = 0; k < d.size(); ++k) {
            // The sign is opposite to the window's motion, so a correct result cancels sx.
            // Reported shifts are whole pixels: for sx = 2.5 both -2 and -3 pass.
            EXPECT_LE(std::fabs(d[k].first + c.sx), 1.0)
                << c.sx << "," << c.sy << " frame " << k + 1;
            EXPECT_LE(std::fabs(d[k].second + c.sy), 1.0)
                << c.sx << "," << c.sy << " frame " << k + 1;
        }
    }
    // Colour input through the grey conversion follows the same way.
    for (const auto& d : Follow(-5, 0, 3, CM_INPUT_BGR24)) {
        EXPECT_LE(std::abs(d.first - 5), 1);
        EXPECT_LE(std::abs(d.second), 1);
    }
}

// Frames without texture are valid input: no corners, zero displacement and CM_OK, again and
// again.
TEST(TrackerFlow, FlatFramesAndUnknownInputTypes)
{
    cmTracker* t = nullptr;
    ASSERT_EQ(KMCM_CreateTracker(&t, 64, 48, CM_INPUT_GREY), CM_OK);
    Grey flat(64, 48, 128);
    for (int k = 0; k < 3; ++k) {
        // Non-zero on entry, so the zeros checked below must have been written by the call.
        MLong dx = 5, dy = 5;
        EXPECT_EQ(KMCM_GlobalMatching(t, flat.px.data(), &dx, &dy), CM_OK);
        EXPECT_EQ(dx, 0);
        EXPECT_EQ(dy, 0);
        MLong pts[16], n = -1;
        ASSERT_EQ(KMCM_GetFeaturePoints(t, pts, &n), CM_OK);
        EXPECT_EQ(n, 0);
    }
    MLong dx, dy;
    EXPECT_EQ(KMCM_GlobalMatching(t, nullptr, &dx, &dy), CM_ERR_NULL);
    // The first call clears t, the second therefore sees a null tracker, and the third a null
    // address; all must be harmless.
    KMCM_DestroyTracker(&t);
    KMCM_DestroyTracker(&t);
    KMCM_DestroyTracker(nullptr);
    EXPECT_EQ(KMCM_CreateTracker(nullptr, 64, 48, 4), CM_ERR_NULL);
    // Creation accepts input type 3; it is the matching call that rejects it, and it does so on
    // every frame, not just the first.
    ASSERT_EQ(KMCM_CreateTracker(&t, 64, 48, 3), CM_OK);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(KMCM_GlobalMatching(t, flat.px.data(), &dx, &dy), CM_ERR_TYPE);
    KMCM_DestroyTracker(&t);
}

TEST(TrackerFlow, ColourToGreyWeights)
{
    cmImage* g = cmCreateImage(2, 1, CM_DEPTH_8U, 1);
    ASSERT_NE(g, nullptr);
    // Two pixels take 6 bytes, and the rows of a 24-bit image are padded to a multiple of 4.
    const uint8_t px[8] = {200, 100, 50, 0, 255, 0, 0, 0}; // row padded to 8 bytes
    ASSERT_EQ(CM_RGB24ToGrey(px, 2, 1, g, 0), CM_OK);
    // Weights in 1/1024 with 512 added for rounding: 127,150 + 512 = 127,662, shifted by 10 gives
    // 124.
    EXPECT_EQ(g->imageData[0], (306 * 200 + 601 * 100 + 117 * 50 + 512) >> 10);
    EXPECT_EQ(g->imageData[1], (601 * 255 + 512) >> 10);
    // The last argument swaps the outer two channels. The same bytes now give 98,800 + 512 =
    // 99,312, or 96, while the middle channel keeps its weight.
    ASSERT_EQ(CM_RGB24ToGrey(px, 2, 1, g, 1), CM_OK);
    EXPECT_EQ(g->imageData[0], (306 * 50 + 601 * 100 + 117 * 200 + 512) >> 10);
    EXPECT_EQ(CM_RGB24ToGrey(px, 3, 1, g, 0), CM_ERR_SIZE_MISMATCH);
    cmReleaseImage(&g);
}

} // namespace
