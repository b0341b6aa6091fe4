// Tracking side of the face engine on a real engine context: rectangle smoothing and face
// output, colour histograms and ratio tables with re-detection requests, mean-shift tracking
// of a coloured face that moves, the shift check and the face list compaction.
#include <gtest/gtest.h>

#include <cstring>

#include "face_histogram.h"
#include "face_meanshift.h"
#include "face_smooth.h"
#include "facetrack_engine_fixture.h"

namespace {

class TrackingTest : public EngineFixture {
protected:
    // Paints the whole-frame working planes: background, then a face-coloured patch at
    // detection (x, y), n wide and n + n / 4 tall (face and chin, which the tracker's window
    // includes).
    void scene(MLong x, MLong y, MLong w)
    {
        const MLong n = w, h = w + w / 4;
        paint(ctx_->detectionImage, 60, 0, 0, 1000, 1000);
        paint(ctx_->regionU, 128, 0, 0, 1000, 1000);
        paint(ctx_->regionV, 128, 0, 0, 1000, 1000);
        paint(ctx_->detectionImage, 150, x, y, x + n, y + h);
        paint(ctx_->regionU, 100, x / 2, y / 2, (x + n + 1) / 2, (y + h + 1) / 2);
        paint(ctx_->regionV, 170, x / 2, y / 2, (x + n + 1) / 2, (y + h + 1) / 2);
    }
    static void paint(afImage* img, MByte v, MLong x0, MLong y0, MLong x1, MLong y1)
    {
        x1 = std::min<MLong>(x1, img->width);
        y1 = std::min<MLong>(y1, img->height);
        for (MLong y = y0; y < y1; ++y)
            std::memset(img->pixels + y * img->lineBytes + x0, v, x1 - x0);
    }
    MLong faceBin() const
    {
        return 121 * ((150 >> 3) / 3) + 11 * ((100 >> 3) / 3) + (170 >> 3) / 3;
    }
};

// --- smoothing and output ---

TEST_F(TrackingTest, FirstMeasurementIsReportedSquare)
{
    track(0, {100, 80, 139, 129}, 1);
    list_->updateFlag[0] = 1;
    fpaf_afExpSmooth(&result_, list_, ctx_);
    ASSERT_EQ(result_.count, 1);
    EXPECT_EQ(list_->updateFlag[0], 2);
    const FaceRect& r = result_.rects[0];
    EXPECT_EQ(r.right - r.left, r.bottom - r.top);
    EXPECT_EQ(list_->width[0], 40);
    EXPECT_EQ(result_.orientation, 1);
}

TEST_F(TrackingTest, StabilityZeroFollowsTheAverageOfThreeCentres)
{
    list_->posGain = 1024;
    track(0, {92, 50, 131, 89}, 2); // centre x 112
    list_->updateFlag[0] = 1;
    list_->width[0] = 40;
    list_->centreX[0] = 90;
    list_->velocityX[0] = 7;
    list_->centreY[0] = 70;
    MLong* h = list_->history[0];
    h[HIST_X2] = 100;
    h[HIST_X1] = 106;
    h[HIST_Y2] = h[HIST_Y1] = 70;
    h[HIST_W2] = h[HIST_W1] = 40;
    fpaf_afExpSmooth(&result_, list_, ctx_);
    EXPECT_EQ(list_->centreX[0], 106); // (100 + 106 + 112) / 3 exactly
    EXPECT_EQ(list_->velocityX[0], (409 * 16 + 615 * 7 + 512) >> 10);
    EXPECT_EQ(list_->width[0], (307 * 40 + 717 * 40 + 512) >> 10);
}

TEST_F(TrackingTest, SmallMovesKeepTheReportedRectangle)
{
    track(0, {100, 100, 139, 139}, 1);
    list_->updateFlag[0] = 1;
    fpaf_afExpSmooth(&result_, list_, ctx_);
    const FaceRect first = result_.rects[0];
    // Less than a tenth of the width sideways: the reported rectangle does not move.
    list_->state[0] = 2;
    list_->measured[0] = {102, 101, 141, 140};
    MLong* h = list_->history[0];
    h[HIST_X2] = h[HIST_X1] = 120;
    h[HIST_Y2] = h[HIST_Y1] = 120;
    h[HIST_W2] = h[HIST_W1] = 40;
    list_->updateFlag[0] = 1;
    fpaf_afExpSmooth(&result_, list_, ctx_);
    EXPECT_EQ(std::memcmp(&result_.rects[0], &first, sizeof first), 0);
    // A jump of a quarter width moves it.
    list_->measured[0] = {130, 100, 169, 139};
    h[HIST_X2] = h[HIST_X1] = 150;
    list_->updateFlag[0] = 1;
    fpaf_afExpSmooth(&result_, list_, ctx_);
    EXPECT_GT(result_.rects[0].left, first.left);
}

TEST_F(TrackingTest, ClippedFacesAndOutputNumber)
{
    // Face 0 mostly outside the report area (not reported), faces 1-3 inside.
    track(0, {-30, 100, 9, 139}, 1);
    track(1, {50, 50, 89, 89}, 1);
    track(2, {150, 50, 189, 89}, 1);
    track(3, {250, 50, 289, 89}, 1);
    for (MLong j = 0; j < 4; ++j)
        list_->updateFlag[j] = 1;
    ctx_->outputNumber = 2;
    fpaf_afExpSmooth(&result_, list_, ctx_);
    ASSERT_EQ(result_.count, 2);
    EXPECT_EQ(result_.rects[0].left, 50);
    EXPECT_EQ(result_.rects[1].left, 150);
    // A face cut by less than half is reported clipped.
    clearList();
    track(0, {-10, 100, 29, 139}, 1);
    list_->updateFlag[0] = 1;
    ctx_->orientationOverride = 3;
    fpaf_afExpSmooth(&result_, list_, ctx_);
    ASSERT_EQ(result_.count, 1);
    EXPECT_EQ(result_.rects[0].left, 0);
    EXPECT_EQ(result_.orientation, 3);
}

// --- colour histograms ---

TEST_F(TrackingTest, HistogramBins)
{
    scene(40, 40, 30);
    MLong hist[AF_HIST_BINS] = {};
    const FaceRect r = {40, 40, 49, 49};
    fpaf_afGetRectHistogram(&r, hist, ctx_->detectionImage, ctx_->regionU, ctx_->regionV);
    EXPECT_EQ(hist[faceBin()], 100);
    std::memset(hist, 0, sizeof hist);
    fpaf_afGetRectHistogram_Darkmode(&r, hist, ctx_->detectionImage, ctx_->regionU, ctx_->regionV);
    EXPECT_EQ(hist[121 * ((150 >> 3) / 3) + 11 * 0 + 10], 100); // U 100 -> 0, V 170 -> 10
    EXPECT_EQ(fpaf_DarkChromaBin(111), 0);
    EXPECT_EQ(fpaf_DarkChromaBin(112), 1);
    EXPECT_EQ(fpaf_DarkChromaBin(147), 9);
    EXPECT_EQ(fpaf_DarkChromaBin(148), 10);
    EXPECT_EQ(af_hist_bin_array[255 >> 3], 10);
    EXPECT_EQ(af_hist_bin_array[239 >> 3], 9);
}

TEST_F(TrackingTest, NewFaceGetsASlotAndARatioTable)
{
    scene(40, 40, 30);
    track(0, {80, 80, 139, 139}, 1); // detection 40..69
    ctx_->prevFaceCount = 0;
    EXPECT_EQ(HistogramMaintenance(ctx_, list_), 0);
    ASSERT_EQ(list_->histogramSlot[0], 1);
    EXPECT_EQ(list_->slotUsed[0], 1);
    const MLong* ratio = list_->histograms[0][1];
    // The face colour weighs most (the table is scaled so that its largest entry is 255 less
    // rounding); a colour seen nowhere still weighs 128 before scaling.
    EXPECT_GE(ratio[faceBin()], 254);
    for (MLong i = 0; i < AF_HIST_BINS; ++i)
        ASSERT_LE(ratio[i], ratio[faceBin()]);
    const MLong empty = ratio[0];
    EXPECT_GT(empty, 0);
    const MLong background = 121 * ((60 >> 3) / 3) + 11 * ((128 >> 3) / 3) + (128 >> 3) / 3;
    EXPECT_EQ(ratio[background], 0); // mostly around the face
    EXPECT_EQ(ctx_->redetectRequest, 1);
    EXPECT_EQ(ctx_->prevFaceCount, 1);
    // A refresh averages the new table in; an empty bin now weighs 0.
    EXPECT_EQ(HistogramMaintenance(ctx_, list_), 0);
    EXPECT_EQ(list_->histograms[0][1][0], empty >> 1);
    // Faces followed by mean shift keep their model.
    list_->meanShiftFrames[0] = 1;
    const MLong before = list_->histograms[0][1][0];
    HistogramMaintenance(ctx_, list_);
    EXPECT_EQ(list_->histograms[0][1][0], before);
}

TEST_F(TrackingTest, RedetectRequestFollowsTheSearchMode)
{
    scene(40, 40, 30);
    for (MLong mode : {2, 4}) {
        clearList();
        ctx_->prevFaceCount = 0;
        ctx_->redetectRequest = 0;
        ctx_->quadrantDetect = 3;
        ctx_->searchMode = mode;
        track(0, {80, 80, 139, 139}, 1);
        HistogramMaintenance(ctx_, list_);
        EXPECT_EQ(ctx_->redetectRequest, mode == 2 ? 1 : 0);
        EXPECT_EQ(ctx_->quadrantDetect, mode == 2 ? -1 : 3);
    }
    clearList();
    HistogramMaintenance(ctx_, list_);
    EXPECT_EQ(ctx_->redetectRequest, 0);
}

TEST_F(TrackingTest, NoFreeSlotIsReported)
{
    scene(40, 40, 30);
    for (MLong s = 0; s < list_->maxFaces; ++s)
        list_->slotUsed[s] = 1;
    track(0, {80, 80, 139, 139}, 1);
    EXPECT_EQ(HistogramMaintenance(ctx_, list_), 1);
    EXPECT_EQ(list_->histogramSlot[0], 0);
}

// --- mean shift ---

TEST_F(TrackingTest, MeanShiftFollowsAMovingFace)
{
    scene(40, 40, 30);
    track(0, {80, 80, 139, 139}, 2);
    HistogramMaintenance(ctx_, list_);
    // Next frame: the face moved 4 detection pixels right and 2 down; no detection found it.
    scene(44, 42, 30);
    afTrackAllFacesMeanshift(list_, ctx_);
    ASSERT_EQ(list_->length, 1);
    EXPECT_EQ(list_->updateFlag[0], 1);
    EXPECT_EQ(list_->meanShiftFrames[0], 1);
    EXPECT_EQ(list_->state[0], 3);
    EXPECT_NEAR(list_->measured[0].left, 88, 2);
    EXPECT_NEAR(list_->measured[0].top, 84, 2);
    EXPECT_EQ(list_->history[0][HIST_X1], 110); // centre before the move
    // The face vanishes: its colours no longer match and it is dropped with its slot.
    scene(0, 0, 0);
    afTrackAllFacesMeanshift(list_, ctx_);
    EXPECT_EQ(list_->length, 0);
    EXPECT_EQ(list_->slotUsed[0], 0);
}

TEST_F(TrackingTest, CentredFaceKeepsItsRectangle)
{
    scene(40, 40, 30);
    track(0, {80, 80, 139, 139}, 2);
    HistogramMaintenance(ctx_, list_);
    FaceRect r = {40, 40, 69, 69};
    // The chin-side extension makes the window taller than the face: use the model's own place
    // and check the result stays within a pixel (no move is taken as no move).
    ASSERT_EQ(afTrackFaceMeanshift_FineScale(list_, &r, list_->histograms[0][0], ctx_), 1);
    EXPECT_NEAR(r.left, 40, 1);
    EXPECT_NEAR(r.top, 40, 1);
    EXPECT_EQ(r.right - r.left, 29);
}

TEST_F(TrackingTest, FaceWithoutModelIsDroppedAndShiftCheckRefusesOverlap)
{
    track(0, {80, 80, 139, 139}, 2);
    list_->histogramSlot[0] = 0;
    afTrackAllFacesMeanshift(list_, ctx_);
    EXPECT_EQ(list_->length, 0);
    clearList();
    track(0, {80, 80, 139, 139}, 2);
    list_->updateFlag[0] = 1;
    track(1, {200, 80, 259, 139}, 2);
    const FaceRect over = {50, 40, 79, 69};  // input 100..158: half of face 0
    const FaceRect aside = {65, 40, 94, 69}; // input 130..188: a sixth of it
    EXPECT_EQ(isValidShift_callbackbased_FineScale(&over, list_, 1, ctx_), 0);
    EXPECT_EQ(isValidShift_callbackbased_FineScale(&aside, list_, 1, ctx_), 1);
    EXPECT_EQ(isValidShift_callbackbased_FineScale(&over, list_, 0, ctx_), 1); // itself
}

TEST_F(TrackingTest, CompactionMovesTheLastKeptFacesIntoHoles)
{
    for (MLong j = 0; j < 4; ++j) {
        track(j, {10 * j, 0, 10 * j + 9, 9});
        list_->histogramSlot[j] = j + 1;
        list_->updateFlag[j] = (j == 1 || j == 3) ? 1 : 0;
    }
    MoveTrackHist(list_, ctx_);
    ASSERT_EQ(list_->length, 2);
    EXPECT_EQ(list_->measured[0].left, 30); // former face 3
    EXPECT_EQ(list_->histogramSlot[0], 4);
    EXPECT_EQ(list_->measured[1].left, 10); // former face 1
    EXPECT_EQ(list_->histogramSlot[3], 0);
    EXPECT_EQ(list_->state[3], 0);
}

TEST_F(TrackingTest, FineScaleHistogramOfOneI420Buffer)
{
    // 8 x 4 Y plane of 200, 4 x 2 chroma planes of 100 and 170.
    std::vector<MByte> buf(8 * 4 + 2 * 4 * 2);
    std::memset(buf.data(), 200, 32);
    std::memset(buf.data() + 32, 100, 8);
    std::memset(buf.data() + 40, 170, 8);
    afImage img = {AF_IMAGE_HEADER_MARK, 8, 4, AF_DEPTH_8U, 1, 8, buf.data()};
    MLong hist[AF_HIST_BINS] = {};
    const FaceRect r = {0, 0, 7, 3};
    fpaf_afGetRectHistogram_FineScale(&r, hist, &img, 1);
    const MLong bin = 121 * ((200 >> 3) / 3) + 11 * ((100 >> 3) / 3) + (170 >> 3) / 3;
    EXPECT_EQ(hist[bin], 32);
    fpaf_afGetRectHistogram_FineScale(&r, hist, &img, 0);
    EXPECT_EQ(hist[bin], 32 + 8);
}

} // namespace
