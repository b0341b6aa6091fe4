// Face engine set-up: the working geometry for the documented frame sizes and face scales,
// refused arguments, arena exhaustion at every allocation (code 4, nothing left behind), the
// caller's rectangle pointer being replaced, the 45-degree tables and the face list layout.
#include "face_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "af_memory.h"
#include "face_cascade.h"
#include "face_records.h"
#include "mmem.h"

namespace {

struct Arena {
    std::vector<uint8_t> buffer;
    MHandle handle;
    explicit Arena(size_t bytes)
        : buffer(bytes), handle(MMemMgrCreate(buffer.data(), static_cast<MLong>(bytes)))
    { }
    ~Arena() { MMemMgrDestroy(handle); }
    // The whole buffer is one free cell again: nothing was left allocated.
    bool allFree()
    {
        void* p = MMemAlloc(handle, static_cast<MLong>((buffer.size() - 24) & ~size_t{3}));
        if (p == nullptr)
            return false;
        MMemFree(handle, p);
        return true;
    }
};

struct GeometryCase {
    MLong W, H, faceScale;
    MLong clampedScale, d, G, scales, large;
    float zoomLevel;
};

TEST(FaceSetupTest, GeometryOfDocumentedFrames)
{
    const GeometryCase cases[] = {
        {640, 480, 16, 16, 160, 120, 10, 0, 4.0f},
        {320, 240, 16, 16, 160, 120, 10, 0, 2.0f},
        {176, 144, 16, 8, 160, 130, 11, 0, 1.1f},
        {320, 240, 20, 16, 160, 120, 10, 0, 2.0f},
        {1280, 960, 30, 30, 600, 450, 18, 1, 1280.0f / 600},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " scale " << c.faceScale);
        FaceGeometry g;
        fpaf_ComputeFaceGeometry(c.W, c.H, c.faceScale, &g);
        EXPECT_EQ(g.faceScale, c.clampedScale);
        EXPECT_FLOAT_EQ(g.zoomLevel, c.zoomLevel);
        EXPECT_EQ(g.detW, c.d);
        EXPECT_EQ(g.detH, c.G);
        EXPECT_EQ(g.scaleCount, c.scales);
        EXPECT_EQ(g.large, c.large);
    }
}

TEST(FaceSetupTest, ContextOf640x480)
{
    Arena arena(24u << 20);
    const FaceImageInfo info = {640, 480, PAF_UYV422, 1280};
    FaceRect callerRects[2];
    FaceDetectResult result = {callerRects, 7, 0};
    FaceEngineHandle* h = nullptr;
    ASSERT_EQ(fpaf_SetupFaceEngine(arena.handle, &info, 16, 4, 1, &result, &h), MOK);
    const FaceEngineContext* c = h->context;
    EXPECT_NE(result.rects, callerRects); // replaced by the engine's own array
    EXPECT_EQ(result.count, 0);
    EXPECT_EQ(c->zoom, 4096);
    EXPECT_EQ(c->invZoom, 256);
    EXPECT_EQ(c->fineScale, 2048);
    EXPECT_EQ(c->fineOriginX, 160);
    EXPECT_EQ(c->fineOriginY, 120);
    EXPECT_EQ(c->midScale, 3072);
    EXPECT_EQ(c->midInvScale, 341);
    EXPECT_EQ(c->midOriginX, 80);
    EXPECT_EQ(c->midOriginY, 60);
    EXPECT_EQ(c->rotCoef[2], 181 * 4096);
    EXPECT_EQ(c->cascadeScales, 10);
    EXPECT_EQ(h->cascade->scaleCount, 10);
    EXPECT_EQ(c->detectionImage->width, 160);
    EXPECT_EQ(c->detectionImage->height, 120);
    EXPECT_EQ(c->maskImage->width, 80);
    EXPECT_EQ(c->sumImage->width, 161);
    EXPECT_EQ(c->sqSumImage->depth, AF_DEPTH_32S);
    EXPECT_EQ(c->hEdgeSum->width, (160 - 4) / 2 + 3);
    EXPECT_EQ(c->vEdgeMap->height, (120 - 4) / 2 + 1);
    EXPECT_EQ(c->centreLeft, (160 * 32 + 80) / 160);
    EXPECT_EQ(c->centreBottom, (120 * 85 + 60) / 120);
    EXPECT_EQ(c->candidateCapacity, ((160 - 21) / 2) * ((120 - 21) / 2) * 2);
    EXPECT_EQ(c->orientation, 1);
    EXPECT_EQ(c->reportArea[2], 639);
    EXPECT_EQ(c->reportArea[3], 479);
    EXPECT_EQ(h->faceList->posGain, 716);
    EXPECT_EQ(h->faceList->velGain, 409);
    EXPECT_EQ(c->inputHeader->channels, 2);
    EXPECT_EQ(c->inputHeader->lineBytes, 1280);
    // Every image fits the private memory: nothing overflowed into separate arena blocks.
    EXPECT_LE(c->workMemory->used, c->workMemory->capacity);
    EXPECT_LE(c->workMemory->capacity - c->workMemory->used, 1420);
    fpaf_ReleaseFaceEngine(arena.handle, &h);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(arena.allFree());
}

TEST(FaceSetupTest, LargeFaceScaleUses64BitSquares)
{
    Arena arena(64u << 20);
    const FaceImageInfo info = {1280, 960, PAF_YUV420, 1280};
    FaceDetectResult result = {};
    FaceEngineHandle* h = nullptr;
    ASSERT_EQ(fpaf_SetupFaceEngine(arena.handle, &info, 30, 2, 1, &result, &h), MOK);
    EXPECT_EQ(h->context->sqSumImage->depth, AF_DEPTH_64S);
    EXPECT_EQ(h->context->cascadeScales, 18);
    fpaf_ReleaseFaceEngine(arena.handle, &h);
    EXPECT_TRUE(arena.allFree());
}

TEST(FaceSetupTest, OrientationModes)
{
    Arena arena(24u << 20);
    const FaceImageInfo info = {320, 240, PAF_YUV420, 320};
    const struct {
        MLong mode, orientation, patience, side;
    } cases[] = {{1, 1, 10, 3}, {4, 2, 10, 3}, {5, 3, 10, 3}, {6, 4, 10, 3}, {8, 1, 15, 4},
        {0, 1, 10, 3}, {12, 1, 10, 3}};
    for (const auto& k : cases) {
        FaceDetectResult result = {};
        FaceEngineHandle* h = nullptr;
        ASSERT_EQ(fpaf_SetupFaceEngine(arena.handle, &info, 16, 1, k.mode, &result, &h), MOK);
        EXPECT_EQ(h->context->orientation, k.orientation) << k.mode;
        EXPECT_EQ(h->context->orientationPatience, k.patience) << k.mode;
        EXPECT_EQ(h->context->sideOrientation, k.side) << k.mode;
        fpaf_ReleaseFaceEngine(arena.handle, &h);
    }
    EXPECT_TRUE(arena.allFree());
}

TEST(FaceSetupTest, RefusedArguments)
{
    Arena arena(24u << 20);
    FaceDetectResult result = {};
    FaceEngineHandle* h = nullptr;
    const FaceImageInfo good = {320, 240, PAF_YUV420, 320};
    EXPECT_EQ(fpaf_SetupFaceEngine(arena.handle, &good, 16, 0, 1, &result, &h), MERR_INVALID_PARAM);
    EXPECT_EQ(fpaf_SetupFaceEngine(arena.handle, &good, 16, 1, 1, nullptr, &h), MERR_INVALID_PARAM);
    EXPECT_EQ(
        fpaf_SetupFaceEngine(arena.handle, nullptr, 16, 1, 1, &result, &h), MERR_INVALID_PARAM);
    // Still-only and unknown formats, empty and too small frames.
    for (MLong format : {3, 7, 9, 12, 13, 14, 15, 16, 19, 20, 22, -1}) {
        const FaceImageInfo info = {320, 240, format, 640};
        EXPECT_EQ(
            fpaf_SetupFaceEngine(arena.handle, &info, 16, 1, 1, &result, &h), MERR_INVALID_PARAM)
            << format;
    }
    for (const FaceImageInfo& info : {FaceImageInfo{0, 240, 5, 320}, FaceImageInfo{320, -2, 5, 320},
             FaceImageInfo{16, 16, 5, 16}, FaceImageInfo{320, 240, 5, 0}}) {
        EXPECT_EQ(
            fpaf_SetupFaceEngine(arena.handle, &info, 16, 1, 1, &result, &h), MERR_INVALID_PARAM);
    }
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(arena.allFree());
    // Face scale 0 is not refused: it targets a 40-pixel detection image.
    ASSERT_EQ(fpaf_SetupFaceEngine(arena.handle, &good, 0, 1, 1, &result, &h), MOK);
    EXPECT_EQ(h->context->detectionWidth, 40);
    fpaf_ReleaseFaceEngine(arena.handle, &h);
    EXPECT_TRUE(fpaf_IsStillFormat(PAF_P8YUV422));
    EXPECT_FALSE(fpaf_IsFrameFormat(PAF_P8YUV422));
}

TEST(FaceSetupTest, ExhaustedArenaGivesNoMemoryAndKeepsTheArenaUsable)
{
    // Find (to 4 KiB) the smallest arena that works, then try sizes below it: each failure is
    // code 4 (or 1 when the cascade itself did not fit) with every block given back.
    const FaceImageInfo info = {320, 240, PAF_YUV420, 320};
    const size_t need = 8u << 20;
    size_t lo = 0, hi = need;
    while (hi - lo > 4096) {
        const size_t mid = (lo + hi) / 2;
        Arena arena(mid);
        FaceDetectResult result = {};
        FaceEngineHandle* h = nullptr;
        const MRESULT r = fpaf_SetupFaceEngine(arena.handle, &info, 16, 3, 1, &result, &h);
        if (r == MOK) {
            hi = mid;
            fpaf_ReleaseFaceEngine(arena.handle, &h);
        } else {
            EXPECT_TRUE(r == MERR_NO_MEMORY || r == MERR_UNKNOWN)
                << r; // 1: the cascade did not fit
            lo = mid;
        }
        EXPECT_TRUE(arena.allFree()) << mid;
    }
    for (size_t bytes = 1024; bytes < hi; bytes += (hi / 11) | 1) {
        Arena arena(bytes);
        FaceDetectResult result = {};
        FaceEngineHandle* h = nullptr;
        const MRESULT r = fpaf_SetupFaceEngine(arena.handle, &info, 16, 3, 1, &result, &h);
        EXPECT_TRUE(r == MERR_NO_MEMORY || r == MERR_UNKNOWN) << bytes << ": " << r;
        EXPECT_EQ(h, nullptr);
        EXPECT_TRUE(arena.allFree()) << bytes;
    }
}

TEST(FaceSetupTest, ZoomLevelTargets)
{
    MLong large = 0;
    EXPECT_FLOAT_EQ(GetZoomLevel(640, 480, 16, &large), 4.0f);
    EXPECT_FLOAT_EQ(GetZoomLevel(640, 480, 1, &large), 16.0f); // T = 40
    EXPECT_FLOAT_EQ(GetZoomLevel(100, 80, 8, &large), 1.0f);   // frame below the target
    EXPECT_EQ(large, 0);
    EXPECT_FLOAT_EQ(GetZoomLevel(1280, 720, 12, &large), 8.0f); // 9..16 all target 160
    EXPECT_EQ(large, 0);
    GetZoomLevel(2000, 1000, 17, &large); // T = 340
    EXPECT_EQ(large, 1);
}

TEST(FaceSetupTest, ScaleTablesBoundTheTurnedFrame)
{
    // For every detection row the stored columns are the first and the last whose turned source
    // position lies inside the frame.
    const MLong srcW = 640, srcH = 480, dstW = 160, dstH = 120;
    for (MLong scale : {4096, 3072, 2048}) {
        std::vector<MByte> plus(2 * dstH, 0), minus(2 * dstH, 0);
        CreateScaleTables(plus.data(), minus.data(), srcW, srcH, dstW, dstH, scale);
        const MLong b = (scale * 23170) >> 10;
        const MLong cx = (srcW >> 1) << 15, cy = (srcH >> 1) << 15;
        const MLong spanSum = b * ((dstW + dstH) >> 1), spanDiff = b * ((dstW - dstH) >> 1);
        auto inside = [&](MLong x, MLong y) {
            return x >= 0 && (x >> 15) <= srcW - 1 && y >= 0 && (y >> 15) <= srcH - 1;
        };
        int rowsWithColumns = 0;
        for (MLong i = 0; i < dstH; ++i) {
            MLong first = -1, last = -1;
            for (MLong j = 0; j < dstW; ++j) {
                if (inside(cx - spanDiff + (j - i) * b, cy - spanSum + (i + j) * b)) {
                    if (first < 0)
                        first = j;
                    last = j;
                }
            }
            if (first >= 0) {
                ++rowsWithColumns;
                EXPECT_EQ(plus[2 * i], first);
                EXPECT_EQ(plus[2 * i + 1], last);
            } else {
                EXPECT_EQ(plus[2 * i], 0);
                EXPECT_EQ(plus[2 * i + 1], 0);
            }
        }
        EXPECT_GT(rowsWithColumns, 0);
    }
}

TEST(FaceSetupTest, FaceListAndVersion)
{
    Arena arena(1u << 20);
    TrackedFaceList* list = fpaf_CreateTrackedFaceList(arena.handle, 3);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(list) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(list->histograms) % 8, 0u);
    // The arrays do not overlap: the last slot's ratio table ends before the work histogram.
    EXPECT_LE(reinterpret_cast<uint8_t*>(&list->histograms[2][1][AF_HIST_BINS]),
        reinterpret_cast<uint8_t*>(list->workHistogram));
    list->workHistogram[AF_HIST_BINS - 1] = 5;
    fpaf_ReleaseTrackedFaceList(&list, arena.handle);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(fpaf_CreateTrackedFaceList(arena.handle, 0), nullptr);
    EXPECT_TRUE(arena.allFree());
    const FaceTrackingVersion* v = Pixmora_Face_Tracking_GetVersion();
    EXPECT_EQ(v->major, 2);
    EXPECT_EQ(v->minor, 8);
    EXPECT_EQ(v->build, 9020);
    EXPECT_EQ(v->revision, 1);
    EXPECT_NE(v->version, nullptr);
}

} // namespace
