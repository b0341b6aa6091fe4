// The preview tracker: its image toolkit and filters on fixtures whose results are known, and
// the flow following known shifts of a photograph.
#include <gtest/gtest.h>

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
    int w, h;
    std::vector<uint8_t> px;
    Grey(int ww, int hh, uint8_t v = 0) : w(ww), h(hh), px(size_t(ww) * hh, v) { }
    uint8_t& at(int x, int y) { return px[size_t(y) * w + x]; }
};

TEST(TrackerToolkit, AlignedAllocatorRefusesHugeSizesAndClearsThePointer)
{
    EXPECT_EQ(cmAlloc(0x40000001u), nullptr);
    for (MDWord size : {0u, 1u, 4095u, 4096u, 100000u}) {
        MPVoid p = cmAlloc(size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << size;
        std::memset(p, 0xAB, size);
        cmFree(&p);
        EXPECT_EQ(p, nullptr);
    }
    cmFree(nullptr);
}

TEST(TrackerToolkit, HeadersMatricesAndTheirViews)
{
    cmMat* row = cmCreateMatHeader(1, 7, CM_MAT_TYPE(4, 1));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->step, 0);
    EXPECT_TRUE(row->type & CM_MAT_CONT_FLAG);
    cmReleaseMat(&row);
    EXPECT_EQ(cmCreateMatHeader(0, 7, 0), nullptr);
    EXPECT_EQ(cmCreateMatHeader(3, 7, 7), nullptr); // element size 0

    cmImage h{};
    EXPECT_EQ(cmInitImageHeader(&h, 5, 3, 24, 1, 0, 4), nullptr); // no such depth
    EXPECT_EQ(cmInitImageHeader(&h, 5, 3, CM_DEPTH_8U, 1, 0, 2), nullptr);
    ASSERT_NE(cmInitImageHeader(&h, 5, 3, CM_DEPTH_8U, 0, 0, 4), nullptr);
    EXPECT_EQ(h.nChannels, 1);
    EXPECT_EQ(h.widthStep, 8);
    EXPECT_EQ(h.imageSize, 24);
    ASSERT_NE(cmInitImageHeader(&h, 5, 3, CM_DEPTH_16S, 3, 0, 8), nullptr);
    EXPECT_EQ(h.widthStep, 32); // 30 bytes rounded up to 8

    cmImage* img = cmCreateImage(6, 4, CM_DEPTH_32S, 3);
    ASSERT_NE(img, nullptr);
    cmMat view{};
    cmMat* m = cmGetMat(img, &view);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rows, 4);
    EXPECT_EQ(m->cols, 6);
    EXPECT_EQ(m->type & 31, CM_MAT_TYPE(4u, 3u));
    EXPECT_EQ(m->data, img->imageData);
    EXPECT_EQ(cmGetSize(img).width, 6);
    EXPECT_EQ(cmCreateData(img), CM_ERR_ARGUMENT); // data already present
    cmReleaseImage(&img);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(icmDepthToType(CM_DEPTH_32F), 5);
    EXPECT_EQ(icmDepthToType(CM_DEPTH_32S), 4);
    EXPECT_EQ(icmDepthToType(CM_DEPTH_1U), -1);
}

TEST(TrackerToolkit, ThresholdKeepsValuesAboveAndChecksShapes)
{
    cmImage* a = cmCreateImage(3, 2, CM_DEPTH_32S, 1);
    cmImage* b = cmCreateImage(3, 3, CM_DEPTH_32S, 1);
    cmImage* c = cmCreateImage(3, 2, CM_DEPTH_8U, 1);
    ASSERT_TRUE(a && b && c);
    auto* v = reinterpret_cast<MLong*>(a->imageData);
    const MLong in[6] = {-5, 4, 5, 6, 100, 0};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            v[y * a->widthStep / 4 + x] = in[y * 3 + x];
    EXPECT_EQ(cmThreshold(a, b, 5), CM_ERR_SIZE_MISMATCH);
    EXPECT_EQ(cmThreshold(a, c, 5), CM_ERR_DEPTH);
    EXPECT_EQ(cmThreshold(a, nullptr, 5), CM_ERR_NULL);
    ASSERT_EQ(cmThreshold(a, a, 5), CM_OK);
    const MLong want[6] = {0, 0, 0, 6, 100, 0};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(v[y * a->widthStep / 4 + x], want[y * 3 + x]);
    cmReleaseImage(&a);
    cmReleaseImage(&b);
    cmReleaseImage(&c);
}

TEST(TrackerFilters, ReductionWeighsMirroredNeighbours)
{
    // A row pattern constant down the columns: the vertical term is 16 x the value, so one
    // column of 16 gives 16 x 16 x its horizontal weight, divided by 256: the weight itself.
    struct Case {
        int column;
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
        uint8_t dst[2][8] = {};
        ASSERT_EQ(
            icmPyrDown_Gauss5x5_8u_C1R(src.px.data(), 8, &dst[0][0], 8, 8, 4, nullptr), CM_OK);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(dst[0][x], c.want[x]) << "column " << c.column << " output " << x;
            EXPECT_EQ(dst[1][x], c.want[x]) << "column " << c.column << " output " << x;
        }
    }
    Grey flat(4, 4, 77);
    uint8_t out[2][8] = {};
    ASSERT_EQ(icmPyrDown_Gauss5x5_8u_C1R(flat.px.data(), 4, &out[0][0], 8, 4, 4, nullptr), CM_OK);
    for (auto& r : out)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(r[x], 77);
    // Odd sizes: the border adds the last column and row; a flat image stays flat.
    Grey odd(5, 3, 90);
    uint8_t o[2][3] = {};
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
    cmFilterState* s = nullptr;
    EXPECT_EQ(icmSobelInitAlloc(g.w, CM_TYPE_8U, 3, xOrder, yOrder, &s), CM_OK);
    std::vector<MShort> out(size_t(g.w) * g.h);
    int written = 0;
    for (int y0 = 0; y0 < g.h; y0 += rows) {
        const int n = std::min(rows, g.h - y0);
        int kind = (y0 == 0 ? CM_STRIPE_FIRST : 0) | (y0 + n >= g.h ? CM_STRIPE_LAST : 0);
        if (kind == 0)
            kind = CM_STRIPE_MIDDLE;
        cmSize size{g.w, n};
        EXPECT_EQ(icmSobel_8u16s_C1R(g.px.data() + size_t(y0) * g.w, g.w,
                      out.data() + size_t(written) * g.w, g.w * 2, &size, s, kind),
            CM_OK);
        written += size.height;
    }
    EXPECT_EQ(written, g.h);
    icmFilterFree(&s);
    return out;
}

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
            const int want = (x == 0 || x == 9) ? 4 * slope : 8 * slope;
            EXPECT_EQ(gx[size_t(y) * 10 + x], want) << x << "," << y;
            EXPECT_EQ(gy[size_t(y) * 10 + x], 0) << x << "," << y;
        }
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    const auto win = panotest::SceneWindow(TheScene(), 100, 50, 37, 29);
    Grey photo(37, 29);
    photo.px = win;
    for (MLong xo : {0, 1}) {
        const auto whole = SobelInStripes(photo, xo, 1 - xo, 29);
        for (int rows : {1, 2, 9, 16})
            EXPECT_EQ(SobelInStripes(photo, xo, 1 - xo, rows), whole) << rows;
    }
}

TEST(TrackerFilters, BoxSumMatchesDirectSumsWithRepeatedEdges)
{
    const int w = 11, h = 13;
    std::vector<MLong> src(size_t(w) * h * 3);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = MLong((i * 2654435761u) % 100000) - 30000;
    auto at = [&](int x, int y, int c) {
        x = std::clamp(x, 0, w - 1), y = std::clamp(y, 0, h - 1);
        return src[(size_t(y) * w + x) * 3 + c];
    };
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
                    MLong want = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            want += at(x + dx, y + dy, c);
                    ASSERT_EQ(out[(size_t(y) * w + x) * 3 + c], want)
                        << rows << ": " << x << "," << y;
                }
    }
}

TEST(TrackerFilters, KernelKindsAndFilterChecks)
{
    MLong k[3];
    EXPECT_EQ(icmCalcKer(k, 0, 3, 1, 0), 5);
    EXPECT_EQ(k[0] * 100 + k[1] * 10 + k[2], 121);
    EXPECT_EQ(icmCalcKer(k, 1, 3, 1, 0), 10);
    EXPECT_EQ(k[0], -1);
    EXPECT_EQ(k[2], 1);
    EXPECT_EQ(icmCalcKer(k, 2, 3, 1, 0), 13);
    EXPECT_EQ(k[1], -2);
    EXPECT_EQ(icmCalcKer(k, 0, -1, 1, 0), 17);
    EXPECT_EQ(k[1], 10);
    EXPECT_EQ(icmCalcKer(k, 3, 3, 1, 0), CM_ERR_ARGUMENT);
    cmFilterState* s = nullptr;
    EXPECT_EQ(icmFilterInitAlloc(8, 2, 1, 3, 3, 1, 1, nullptr, nullptr, &s), CM_ERR_DEPTH);
    EXPECT_EQ(icmFilterInitAlloc(8, 1, 5, 3, 3, 1, 1, nullptr, nullptr, &s), CM_ERR_CHANNELS);
    EXPECT_EQ(icmFilterInitAlloc(8, 1, 1, 0, 3, 0, 1, nullptr, nullptr, &s), CM_ERR_SIZE);
    EXPECT_EQ(icmFilterInitAlloc(8, 1, 1, 3, 3, 3, 1, nullptr, nullptr, &s), CM_ERR_RANGE);
    EXPECT_EQ(icmFilterInitAlloc(8, 1, 1, 3, 3, 1, 1, nullptr, nullptr, nullptr), CM_ERR_NULL);
    EXPECT_EQ(s, nullptr);
}

TEST(TrackerFlow, FixedPointProductIsTheFlooredQuotient)
{
    const MLong values[]
        = {0, 1, -1, 16384, -16384, 12345, -12345, 255 * 16384, 3 << 20, -(5 << 19), 16383, 99999};
    for (MLong a : values)
        for (MLong b : values) {
            const int64_t p = int64_t(a) * b;
            if (p / 16384 > INT32_MAX || p / 16384 < INT32_MIN)
                continue;
            const int64_t want = p >= 0 ? p / 16384 : -((-p + 16383) / 16384);
            EXPECT_EQ(KM_Mul(a, b), want) << a << " x " << b;
        }
}

TEST(TrackerFlow, CornersKeepTheirDistanceAndArgumentsAreChecked)
{
    // Two identical dots exactly 10 pixels apart: both are kept.
    Grey two(40, 30, 0);
    for (int dx = 0; dx < 3; ++dx)
        for (int dy = 0; dy < 3; ++dy)
            two.at(10 + dx, 12 + dy) = two.at(20 + dx, 12 + dy) = 200;
    cmImage* img = CM_RenderImage(40, 30, CM_DEPTH_8U, 1);
    ASSERT_NE(img, nullptr);
    img->imageData = two.px.data();
    img->widthStep = 40;
    cmPoint2D32f c[8];
    MLong n = 8;
    ASSERT_EQ(cmGoodFeaturesToTrack(img, c, &n, 0.1, 10), CM_OK);
    ASSERT_GE(n, 2);
    EXPECT_FLOAT_EQ(std::hypot(c[0].x - c[1].x, c[0].y - c[1].y), 10.0f);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j)
            EXPECT_GE(std::hypot(c[i].x - c[j].x, c[i].y - c[j].y), 10.0f) << i << "," << j;
    // A photograph: at most the requested count, all pairwise apart, strongest first.
    const auto win = panotest::SceneWindow(TheScene(), 300, 80, 160, 120);
    Grey photo(160, 120);
    photo.px = win;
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
    EXPECT_EQ(cmGoodFeaturesToTrack(nullptr, c, &n, 0.1, 10), CM_ERR_NULL);
    CM_FreeImage(img);
}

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
    for (int k = 0; k <= frames; ++k) {
        auto grey = panotest::SceneWindow(TheScene(), 1200 + k * sx, 200 + k * sy, w, h);
        std::vector<uint8_t> frame = grey;
        if (type == CM_INPUT_BGR24) {
            frame.assign(size_t(w) * h * 3, 0);
            for (size_t i = 0; i < grey.size(); ++i)
                frame[3 * i] = frame[3 * i + 1] = frame[3 * i + 2] = grey[i];
        }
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

TEST(TrackerFlow, FlatFramesAndUnknownInputTypes)
{
    cmTracker* t = nullptr;
    ASSERT_EQ(KMCM_CreateTracker(&t, 64, 48, CM_INPUT_GREY), CM_OK);
    Grey flat(64, 48, 128);
    for (int k = 0; k < 3; ++k) {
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
    KMCM_DestroyTracker(&t);
    KMCM_DestroyTracker(&t);
    KMCM_DestroyTracker(nullptr);
    EXPECT_EQ(KMCM_CreateTracker(nullptr, 64, 48, 4), CM_ERR_NULL);
    ASSERT_EQ(KMCM_CreateTracker(&t, 64, 48, 3), CM_OK);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(KMCM_GlobalMatching(t, flat.px.data(), &dx, &dy), CM_ERR_TYPE);
    KMCM_DestroyTracker(&t);
}

TEST(TrackerFlow, ColourToGreyWeights)
{
    cmImage* g = cmCreateImage(2, 1, CM_DEPTH_8U, 1);
    ASSERT_NE(g, nullptr);
    const uint8_t px[8] = {200, 100, 50, 0, 255, 0, 0, 0}; // row padded to 8 bytes
    ASSERT_EQ(CM_RGB24ToGrey(px, 2, 1, g, 0), CM_OK);
    EXPECT_EQ(g->imageData[0], (306 * 200 + 601 * 100 + 117 * 50 + 512) >> 10);
    EXPECT_EQ(g->imageData[1], (601 * 255 + 512) >> 10);
    ASSERT_EQ(CM_RGB24ToGrey(px, 2, 1, g, 1), CM_OK);
    EXPECT_EQ(g->imageData[0], (306 * 50 + 601 * 100 + 117 * 200 + 512) >> 10);
    EXPECT_EQ(CM_RGB24ToGrey(px, 3, 1, g, 0), CM_ERR_SIZE_MISMATCH);
    cmReleaseImage(&g);
}

} // namespace
