// Face detection drivers and searches on a real photograph (the astronaut of python3-skimage,
// data/face_scene.pgm, made by data/make_face_fixture.py): the two-scale and the full
// multi-scale driver find its face, quarter-turned copies are found by the turned searches,
// tracking frames re-detect the face locally, and the drivers' stop, abort, failure and
// nothing-found paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "af_storage.h"
#include "face_detect.h"
#include "face_histogram.h"
#include "face_prefilter.h"
#include "face_search.h"
#include "facetrack_still_harness.h"
#include "mmem.h"

namespace {

const FaceRect kFace = {106, 40, 170, 104}; // the face in face_scene.pgm

struct Image {
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
};

Image scene()
{
    Image img;
    const std::string path = std::string(FACETRACK_TEST_DATA) + "/face_scene.pgm";
    EXPECT_TRUE(readPgm(path.c_str(), &img.pixels, &img.width, &img.height)) << path;
    return img;
}

Image turned(const Image& src, bool counterClockwise)
{
    Image out;
    out.width = src.height;
    out.height = src.width;
    out.pixels.resize(src.pixels.size());
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            const int32_t nx = counterClockwise ? y : src.height - 1 - y;
            const int32_t ny = counterClockwise ? src.width - 1 - x : x;
            out.pixels[ny * out.width + nx] = src.pixels[y * src.width + x];
        }
    return out;
}

Image scaled(const Image& src, int32_t w, int32_t h)
{
    Image out;
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out.pixels[y * w + x]
                = src.pixels[(y * src.height / h) * src.width + x * src.width / w];
    return out;
}

double iou(const FaceRect& a, const FaceRect& b)
{
    const MLong ix = std::min(a.right, b.right) - std::max(a.left, b.left) + 1;
    const MLong iy = std::min(a.bottom, b.bottom) - std::max(a.top, b.top) + 1;
    if (ix <= 0 || iy <= 0)
        return 0;
    const double inter = static_cast<double>(ix) * iy;
    auto area
        = [](const FaceRect& r) { return double(r.right - r.left + 1) * (r.bottom - r.top + 1); };
    return inter / (area(a) + area(b) - inter);
}

FaceRect asRect(const StillFace& f) { return {f.left, f.top, f.right, f.bottom}; }

TEST(FaceDetectTest, TwoScaleDriverFindsThePhotographsFace)
{
    const Image img = scene();
    StillDetector det;
    ASSERT_EQ(det.open(img.width, img.height, 16, 4), 0);
    const std::vector<StillFace> faces = det.detect(img.pixels.data(), img.width);
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_GT(iou(asRect(faces[0]), kFace), 0.7);
    EXPECT_EQ(det.result.orientation, 1);
}

TEST(FaceDetectTest, FullDriverFindsTheFaceAtLargeFaceScales)
{
    const Image img = scaled(scene(), 480, 360);
    StillDetector det;
    ASSERT_EQ(det.open(img.width, img.height, 17, 4), 0);
    const std::vector<StillFace> faces = det.detect(img.pixels.data(), img.width);
    ASSERT_GE(faces.size(), 1u);
    const FaceRect big
        = {kFace.left * 3 / 2, kFace.top * 3 / 2, kFace.right * 3 / 2, kFace.bottom * 3 / 2};
    EXPECT_GT(iou(asRect(faces[0]), big), 0.6);
}

TEST(FaceDetectTest, QuarterTurnedFacesAreFoundByTheTurnedSearches)
{
    const Image img = scene();
    for (bool ccw : {true, false}) {
        const Image t = turned(img, ccw);
        const FaceRect expect = ccw ? FaceRect{kFace.top, img.width - 1 - kFace.right, kFace.bottom,
                                    img.width - 1 - kFace.left}
                                    : FaceRect{img.height - 1 - kFace.bottom, kFace.left,
                                        img.height - 1 - kFace.top, kFace.right};
        StillDetector det;
        ASSERT_EQ(det.open(t.width, t.height, 16, 4), 0);
        EXPECT_TRUE(det.detect(t.pixels.data(), t.width, {1}).empty()) << ccw; // not upright
        bool found = false;
        for (const StillFace& f : det.detect(t.pixels.data(), t.width, {2, 3}))
            found = found || iou(asRect(f), expect) > 0.6;
        EXPECT_TRUE(found) << (ccw ? "counter-clockwise" : "clockwise");
    }
}

class DriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        img_ = scene();
        ASSERT_EQ(det_.open(img_.width, img_.height, 16, 4), 0);
        ASSERT_EQ(det_.detect(img_.pixels.data(), img_.width).size(), 1u);
        c_ = det_.handle->context;
        list_ = det_.handle->faceList;
    }
    MRESULT twoScale(FaceAbortCallback abortCb = nullptr, void* param = nullptr)
    {
        return fpaf_afHaarDetectObjects_TwoScale(det_.arena, list_, c_, det_.handle->cascade,
            &det_.result, det_.storage, 1, nullptr, nullptr, abortCb, param);
    }
    Image img_;
    StillDetector det_;
    FaceEngineContext* c_ = nullptr;
    TrackedFaceList* list_ = nullptr;
};

TEST_F(DriverTest, TrackingFrameReDetectsTheFaceLocally)
{
    ASSERT_EQ(list_->length, 1);
    list_->meanShiftFrames[0] = 3;
    c_->detectFrame = 0;
    c_->trackedFrames = 1;
    ASSERT_EQ(fpaf_LocalFaceDetect(det_.arena, list_, c_, det_.handle->cascade, &det_.result,
                  det_.storage, 1, nullptr, nullptr, nullptr, nullptr),
        MOK);
    ASSERT_EQ(list_->length, 1);
    EXPECT_EQ(list_->updateFlag[0], 1);
    EXPECT_EQ(list_->meanShiftFrames[0], 0); // measured by a detection, not by mean shift
    EXPECT_GT(iou(list_->measured[0], kFace), 0.6);
}

TEST_F(DriverTest, RegionReDetectionNeedsAWindowAndLeavesNoTrace)
{
    FaceRect before = list_->measured[0];
    list_->updateFlag[0] = 0;
    afSeq* scratch = fpaf_afCreateSeq(
        0, AF_SEQ_HEADER_BYTES(AF_SEQ_MIN_HEADER), sizeof(FaceCandidate), det_.storage, det_.arena);
    ASSERT_NE(scratch, nullptr);
    const MLong xd = 69, yd = 36; // the face's centre in detection pixels (zoom 2)
    DetectFaceinRegion(det_.handle->cascade, c_, list_, scratch, det_.arena, 1, xd, yd, 19, 0);
    EXPECT_EQ(list_->updateFlag[0], 0); // 19 pixels: below the window, nothing searched
    DetectFaceinRegion(det_.handle->cascade, c_, list_, scratch, det_.arena, 1, xd, yd, 32, 0);
    EXPECT_EQ(list_->updateFlag[0], 1);
    EXPECT_EQ(scratch->count, 0); // left empty
    EXPECT_GT(iou(list_->measured[0], before), 0.5);
    EXPECT_EQ(det_.handle->cascade->stageCount, 22); // the stage limit of the first scale is undone
}

TEST_F(DriverTest, EarlyRejectionSkipsOnlyTheWindowsJustAfterIt)
{
    // A window that fails in the first stages lets the evaluation skip the next few offsets;
    // a window at a lower offset (the next band of a band scan) is still evaluated.
    LutHidCascade* cascade = det_.handle->cascade;
    const MLong i = cascade->scaleCount - 3; // scale 1.44, window 29
    const double u = fpaf_CascadeScale(cascade, i);
    const MLong t = static_cast<MLong>(20 * u + 0.5);
    afSetImagesForHaarClassifierCascade(cascade, u);
    const MLong W = c_->sumImage->lineBytes / 4;
    WindowCandidate face = {-1, 0}, early = {-1, 0};
    for (MLong y = 10; y < 40 && face.offset < 0; ++y)
        for (MLong x = 40; x < 70 && face.offset < 0; ++x) {
            WindowCandidate w = {x + y * W, 0};
            ComputeInvVar(cascade, c_, i, &w, 1);
            MLong conf;
            if (runClassifier(cascade, &w, i, &conf) == 1)
                face = w;
        }
    for (MLong x = 0; x < 120 && early.offset < 0; ++x) {
        WindowCandidate w = {x + 85 * W, 0};
        ComputeInvVar(cascade, c_, i, &w, 1);
        MLong conf;
        const MLong r = runClassifier(cascade, &w, i, &conf);
        if (r <= 0 && r >= -4)
            early = w;
    }
    ASSERT_GE(face.offset, 0);
    ASSERT_GE(early.offset, 0);
    afSeq* seqs[3];
    for (afSeq*& q : seqs)
        q = fpaf_afCreateSeq(0, AF_SEQ_HEADER_BYTES(AF_SEQ_MIN_HEADER), sizeof(FaceCandidate),
            det_.storage, det_.arena);
    for (MLong j = 0; j < list_->maxFaces; ++j)
        list_->updateFlag[j] = 0;
    WindowCandidate cands[2] = {early, face};
    FaceBasedSearching(det_.arena, cascade, cands, 2, seqs[0], seqs[1], seqs[2], t, i, 1 << 20, c_,
        list_, &det_.result, nullptr, nullptr);
    EXPECT_EQ(seqs[0]->count, 1); // the face window was evaluated and hit
    // Just after the early rejection, within the skip distance, it would be skipped.
    fpaf_afClearSeq(seqs[0]);
    WindowCandidate near[2] = {early, {early.offset + 1, face.invDev}};
    FaceBasedSearching(det_.arena, cascade, near, 2, seqs[0], seqs[1], seqs[2], t, i, 4, c_, list_,
        &det_.result, nullptr, nullptr);
    EXPECT_EQ(seqs[0]->count, 0);
}

MLong abortAtOnce(MLong, MPVoid param)
{
    ++*static_cast<int*>(param);
    return 1;
}

TEST_F(DriverTest, AbortCallbackEndsThePass)
{
    int calls = 0;
    for (MLong j = 0; j < list_->maxFaces; ++j)
        list_->updateFlag[j] = list_->state[j] = 0;
    list_->length = 0;
    std::memset(c_->maskImage->pixels, 1, c_->maskImage->lineBytes * c_->maskImage->height);
    ASSERT_EQ(twoScale(abortAtOnce, &calls), MOK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c_->aborted, 1);
    // The full driver polls only after scales of index 2 or more: starting at index 0 it still
    // searches indices 0, 1 and 2, asks once, and stops without marking the context.
    calls = 0;
    c_->aborted = 0;
    MLong start;
    fpaf_StartScale(det_.handle->cascade, c_->detectionWidth, c_->detectionHeight, &start);
    ASSERT_EQ(start, 0);
    ASSERT_EQ(fpaf_afHaarDetectObjects(det_.arena, list_, c_, det_.handle->cascade, &det_.result,
                  det_.storage, 1, nullptr, nullptr, abortAtOnce, &calls),
        MOK);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c_->aborted, 0);
}

TEST_F(DriverTest, CentralScanNarrowerThanTheWindowEvaluatesNothing)
{
    c_->centreLeft = 60;
    c_->centreRight = 70; // window of 29: the range of left corners is empty
    afSeq* seqs[3];
    for (afSeq*& q : seqs)
        q = fpaf_afCreateSeq(0, AF_SEQ_HEADER_BYTES(AF_SEQ_MIN_HEADER), sizeof(FaceCandidate),
            det_.storage, det_.arena);
    const MLong i = det_.handle->cascade->scaleCount - 3;
    EXPECT_EQ(SearchLoopBasingonFeature_center1(det_.handle->cascade, c_, 1.44, i, nullptr, 11,
                  det_.arena, seqs[0], seqs[1], seqs[2], list_, &det_.result, nullptr, nullptr),
        0);
    EXPECT_EQ(seqs[0]->count, 0);
}

TEST_F(DriverTest, NothingFoundTracksByColourAndTurnsTheOrientation)
{
    // The face gets a colour model; then no window may be searched (mask cleared): the full
    // driver follows the face by mean shift and, with faces left, turns the orientation for the
    // next frame by the orientation mode.
    ASSERT_EQ(HistogramMaintenance(c_, list_), 0);
    ASSERT_EQ(list_->histogramSlot[0], 1);
    const struct {
        MLong mode, from, to;
    } cases[] = {{1, 1, 2}, {1, 2, 3}, {1, 3, 1}, {2, 2, 1}, {2, 1, 2}, {2, 1, 3}, {3, 1, 1}};
    for (const auto& k : cases) {
        std::memset(c_->maskImage->pixels, 0, c_->maskImage->lineBytes * c_->maskImage->height);
        c_->orientationMode = k.mode;
        c_->orientation = k.from;
        c_->trackedFrames = 0;
        ASSERT_EQ(fpaf_afHaarDetectObjects(det_.arena, list_, c_, det_.handle->cascade,
                      &det_.result, det_.storage, 1, nullptr, nullptr, nullptr, nullptr),
            MOK);
        ASSERT_EQ(list_->length, 1);
        EXPECT_EQ(list_->meanShiftFrames[0] > 0, true);
        EXPECT_EQ(c_->orientation, k.to) << k.mode << ": " << k.from;
    }
    // A face without a colour model is dropped instead, and the orientation stays.
    list_->histogramSlot[0] = 0;
    c_->orientation = 1;
    c_->orientationMode = 1;
    fpaf_afHaarDetectObjects(det_.arena, list_, c_, det_.handle->cascade, &det_.result,
        det_.storage, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(list_->length, 0);
    EXPECT_EQ(c_->orientation, 1);
}

TEST_F(DriverTest, AllocationFailureGivesNoMemory)
{
    std::vector<uint8_t> tiny(512);
    MHandle small = MMemMgrCreate(tiny.data(), static_cast<MLong>(tiny.size()));
    afMemStorage* storage = fpaf_afCreateMemStorage(0, small);
    ASSERT_NE(storage, nullptr);
    const MLong length = list_->length;
    EXPECT_EQ(fpaf_afHaarDetectObjects_TwoScale(small, list_, c_, det_.handle->cascade,
                  &det_.result, storage, 1, nullptr, nullptr, nullptr, nullptr),
        MERR_NO_MEMORY);
    EXPECT_EQ(fpaf_LocalFaceDetect(small, list_, c_, det_.handle->cascade, &det_.result, storage, 1,
                  nullptr, nullptr, nullptr, nullptr),
        MERR_NO_MEMORY);
    EXPECT_EQ(list_->length, length);
    fpaf_afReleaseMemStorage(&storage, small);
    MMemMgrDestroy(small);
}

TEST(FaceDetectScalesTest, StartScaleAndNearestScaleIndex)
{
    LutHidCascade cascade = {};
    cascade.windowWidth = 20;
    cascade.scaleCount = 20;
    MLong index;
    const double start = fpaf_StartScale(&cascade, 320, 240, &index);
    EXPECT_EQ(index, 20 - 14);
    EXPECT_NEAR(start, std::pow(1.2, 13), 1e-9);
    // A face 40 pixels wide: scale 2.0 lies nearest to 2.0736 (index C - 5); 20 pixels: 1.0.
    EXPECT_EQ(fpaf_NearestScaleIndex(&cascade, start, index, 40), 20 - 5);
    EXPECT_EQ(fpaf_NearestScaleIndex(&cascade, start, index, 20), 19);
    cascade.scaleCount = 10;
    fpaf_StartScale(&cascade, 320, 240, &index);
    EXPECT_EQ(index, 0); // raised to 0
    const double none = fpaf_StartScale(&cascade, 20, 20, &index);
    EXPECT_LT(none, 1.0); // no scale fits
}

} // namespace
