// Grouping of raw hits, association with tracked faces, new faces by output priority, the
// post-processing of single hits and the ordered output, on a real engine context with real
// sequences (320 x 240 frame, zoom 2).
#include "face_group.h"

#include <gtest/gtest.h>

#include <vector>

#include "face_postprocess.h"
#include "facetrack_engine_fixture.h"

namespace {

class GroupingTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        raw_ = newSeq();
        merged_ = newSeq();
        spare_ = newSeq();
        ctx_->nextFaceId = 1;
    }
    // Pushes a raw hit and groups it; returns the association result.
    MLong hit(MLong conf, MLong x, MLong y, MLong w, FaceResultCallback cb = nullptr,
        void* param = nullptr)
    {
        const FaceCandidate c = {conf, x, y, w, 0, 1};
        fpaf_afSeqPush(raw_, &c, arena_);
        return GroupSeqEleandDataAssociation(
            arena_, raw_, merged_, spare_, ctx_, list_, &result_, cb, param);
    }
    FaceCandidate at(afSeq* s, MLong i)
    {
        return *static_cast<FaceCandidate*>(fpaf_afGetSeqElem(s, i, nullptr));
    }

    afSeq* raw_ = nullptr;
    afSeq* merged_ = nullptr;
    afSeq* spare_ = nullptr;
};

TEST_F(GroupingTest, NeighbouringHitsMergeAndStartAFace)
{
    EXPECT_EQ(hit(10, 100, 100, 40), 0);
    EXPECT_EQ(list_->length, 0);
    EXPECT_EQ(at(raw_, 0).height, 1);    // group tag
    EXPECT_EQ(hit(30, 112, 104, 44), 0); // 12 <= round(0.3 x 40): pair
    ASSERT_EQ(list_->length, 1);
    EXPECT_EQ(at(raw_, 0).height, -1);
    EXPECT_EQ(at(raw_, 1).height, -1);
    // Rounded means: (2 * (100 + 112) + 2) >> 2 = 106, (2 * 204 + 2) >> 2 = 102, size 42.
    const FaceRect& r = list_->measured[0];
    EXPECT_EQ(r.left, 106);
    EXPECT_EQ(r.top, 102);
    EXPECT_EQ(r.right, 106 + 42 - 1);
    EXPECT_EQ(list_->state[0], 1);
    EXPECT_EQ(list_->outputFlag[0], 1);
    EXPECT_EQ(list_->history[0][HIST_W1], 42);
    EXPECT_EQ(ctx_->orientationOverride, ctx_->orientation);
    // The merged face is masked out of the search mask around its centre (detection pixels).
    const afImage* m = ctx_->maskImage;
    EXPECT_EQ(m->pixels[(127 / 2 / 2) * m->lineBytes + 127 / 2 / 2], 0);
    EXPECT_EQ(m->pixels[5 * m->lineBytes + 5], 1);
}

TEST_F(GroupingTest, HitWhoseNeighbourWasMergedIsConsumed)
{
    hit(10, 100, 100, 40); // A: tag 1
    hit(10, 124, 100, 40); // B: 24 > 12 from A, tag 2
    hit(10, 112, 100, 40); // C: pairs with B (newest first), one merged face
    EXPECT_EQ(list_->length, 1);
    // D neighbours both C (merged) and the older, unmerged A: C is found first, so D is consumed
    // and no second face is made from A and D.
    hit(10, 106, 100, 40);
    EXPECT_EQ(at(raw_, 3).height, -1);
    EXPECT_EQ(at(raw_, 0).height, 1);
    EXPECT_EQ(list_->length, 1);
    // A hit one pixel beyond 0.3 x width from every other starts its own group.
    hit(10, 100, 100 + 60 + 13, 40);
    EXPECT_GT(at(raw_, 4).height, 0);
}

TEST_F(GroupingTest, MergedFaceGoesToTheFirstTrackedFaceContainingIt)
{
    track(0, {90, 90, 150, 150});
    track(1, {95, 95, 160, 160});
    hit(10, 100, 100, 44);
    EXPECT_EQ(hit(10, 104, 102, 44), 0); // face 1 got nothing: result 0
    EXPECT_EQ(list_->updateFlag[0], 1);
    EXPECT_EQ(list_->updateFlag[1], 0);
    EXPECT_EQ(list_->state[0], 3);
    EXPECT_EQ(list_->meanShiftFrames[0], 0);
    EXPECT_EQ(list_->measured[0].left, 102);
}

TEST_F(GroupingTest, ScoreOfHitSizes)
{
    EXPECT_EQ(fpaf_CandidateScore(1000, 40, 40), 1000);
    EXPECT_NEAR(fpaf_CandidateScore(1000, 1414, 1000), 800, 2); // sqrt(2) wider: x 0.8
    EXPECT_LT(fpaf_CandidateScore(1000, 80, 40), 0);            // twice as wide: x (1 - 9/5)
}

TEST_F(GroupingTest, FullListStopsTheSearchAndKeepsLeftovers)
{
    // Four faces, all found: the last association reports that the search may stop.
    const MLong xs[4] = {10, 90, 170, 250};
    MLong last = 0;
    for (MLong x : xs) {
        hit(10, x, 100, 40);
        last = hit(10, x + 2, 100, 40);
    }
    EXPECT_EQ(list_->length, 4);
    EXPECT_EQ(last, 1); // the fourth face filled the list and no face waited for a hit
    // Next frame: nothing measured yet; the search may stop only once every face has its hit.
    for (MLong j = 0; j < 4; ++j)
        list_->updateFlag[j] = 0;
    fpaf_afClearSeq(raw_);
    fpaf_afClearSeq(merged_);
    std::vector<MLong> results;
    for (MLong x : xs) {
        hit(10, x, 102, 40);
        results.push_back(hit(10, x + 1, 101, 40));
    }
    EXPECT_EQ(results, (std::vector<MLong>{0, 0, 0, 1}));
    // A fifth face finds the list full: it stays in the merged sequence, nothing is replaced.
    hit(10, 130, 20, 40);
    hit(10, 131, 20, 40);
    EXPECT_EQ(list_->length, 4);
    ASSERT_GE(merged_->count, 1);
    EXPECT_EQ(at(merged_, merged_->count - 1).y, 20);
}

MLong countCalls(FaceDetectResult*, MPVoid param, FaceEngineContext*)
{
    ++*static_cast<int*>(param);
    return 0;
}

TEST_F(GroupingTest, EarlyResultCallbackFiresOnce)
{
    int calls = 0;
    hit(10, 100, 100, 40, countCalls, &calls);
    hit(10, 102, 100, 40, countCalls, &calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ctx_->notified, 1);
    EXPECT_EQ(result_.count, 1); // smoothed and written before the call
    hit(10, 200, 100, 40, countCalls, &calls);
    hit(10, 202, 100, 40, countCalls, &calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(list_->length, 2);
}

TEST_F(GroupingTest, PriorityChoosesWhichNewFaceEntersALimitedList)
{
    struct Case {
        MLong priority, expectX;
    } cases[] = {{0, 10}, {1, 140}, {2, 250}};
    for (const Case& c : cases) {
        ctx_->outputPriority = c.priority;
        const FaceCandidate cands[3]
            = {{900, 10, 10, 40, 40, 2}, {100, 140, 100, 40, 40, 2}, {100, 250, 10, 60, 60, 2}};
        const MLong label[3] = {2, 2, 2};
        const MLong k = fpaf_PickByPriority(cands, label, 3, ctx_);
        EXPECT_EQ(cands[k].x, c.expectX) << c.priority;
    }
}

TEST_F(GroupingTest, PurifyDropsMergedHitsAndSquaresTheRest)
{
    hit(10, 100, 100, 40);
    hit(10, 102, 100, 40);
    hit(10, 200, 10, 30);
    PurifyFaceSeqEle(arena_, raw_, spare_);
    ASSERT_EQ(raw_->count, 1);
    EXPECT_EQ(at(raw_, 0).x, 200);
    EXPECT_EQ(at(raw_, 0).height, 30);
    EXPECT_EQ(spare_->count, 1);
}

// --- post-processing of single hits ---

class PostProcessTest : public GroupingTest {
protected:
    void single(MLong conf, MLong x, MLong y, MLong w)
    {
        const FaceCandidate c = {conf, x, y, w, w, 1};
        fpaf_afSeqPush(raw_, &c, arena_);
    }
};

TEST_F(PostProcessTest, UnmeasuredFaceTakesTheBestSingleHit)
{
    struct Case {
        MLong hitWidth;
        bool taken;
        MLong expectWidth;
    } cases[] = {{80, false, 0}, {60, true, 40}, {56, true, 56}};
    for (const Case& c : cases) {
        fpaf_afClearSeq(raw_);
        clearList();
        track(0, {100, 100, 139, 139});
        list_->updateFlag[0] = 0;
        list_->meanShiftFrames[0] = 0;
        list_->histogramSlot[0] = 0;
        ctx_->trackedFrames = 1; // no new faces
        single(500, 120 - c.hitWidth / 2, 120 - c.hitWidth / 2, c.hitWidth);
        PostProcess_callbackbased(arena_, raw_, spare_, list_, ctx_);
        if (c.taken) {
            ASSERT_EQ(list_->length, 1) << c.hitWidth;
            EXPECT_EQ(list_->measured[0].right - list_->measured[0].left + 1, c.expectWidth);
        } else {
            // Not taken, and without a colour model the mean shift drops the face.
            EXPECT_EQ(list_->length, 0) << c.hitWidth;
        }
    }
}

TEST_F(PostProcessTest, RecentredHitStaysInsideTheFrame)
{
    track(0, {280, 100, 319, 139});
    list_->updateFlag[0] = 0;
    ctx_->trackedFrames = 1;
    single(500, 270, 90, 60); // centre (300, 120), inside the face
    PostProcess_callbackbased(arena_, raw_, spare_, list_, ctx_);
    ASSERT_EQ(list_->length, 1);
    EXPECT_EQ(list_->measured[0].right, 319);
    EXPECT_EQ(list_->measured[0].left, 280);
}

TEST_F(PostProcessTest, SingleHitsStartFacesOnlyWhenSmallAndUpright)
{
    // Zoom 2: a hit 40 input pixels wide is 20 detection pixels, 48 is 24.
    struct Case {
        MLong orientation, mode, width;
        MLong faces;
    } cases[] = {{1, 0, 40, 1}, {1, 0, 48, 0}, {2, 0, 40, 0}, {3, 0, 40, 0}, {4, 0, 40, 0}};
    for (const Case& c : cases) {
        fpaf_afClearSeq(raw_);
        clearList();
        ctx_->orientation = c.orientation;
        ctx_->searchMode = c.mode;
        ctx_->trackedFrames = 0;
        single(100, 50, 50, c.width);
        PostProcess_callbackbased(arena_, raw_, spare_, list_, ctx_);
        EXPECT_EQ(list_->length, c.faces) << c.orientation << "/" << c.width;
    }
}

TEST_F(PostProcessTest, OrderedOutputReplacesTheWorstFace)
{
    // Priority 2 (largest first): a left-over face replaces the narrowest only when wider.
    ctx_->outputPriority = 2;
    const MLong widths[4] = {50, 30, 60, 70};
    for (MLong j = 0; j < 4; ++j)
        track(j, {10 + 70 * j, 10, 10 + 70 * j + widths[j] - 1, 10 + widths[j] - 1});
    FaceCandidate c = {5, 100, 150, 20, 20, 2};
    fpaf_afSeqPush(merged_, &c, arena_);
    OutputOrderedFaceList(merged_, list_, ctx_);
    EXPECT_EQ(list_->measured[1].right - list_->measured[1].left + 1, 30); // narrower: kept
    fpaf_afClearSeq(merged_);
    c.width = c.height = 40;
    fpaf_afSeqPush(merged_, &c, arena_);
    OutputOrderedFaceList(merged_, list_, ctx_);
    EXPECT_EQ(list_->measured[1].left, 100);
    EXPECT_EQ(list_->state[1], 1);
    // Priority 1: replace the face farthest from the frame centre, only when c is closer.
    ctx_->outputPriority = 1;
    fpaf_afClearSeq(merged_);
    c = {5, 140, 100, 40, 40, 2}; // centre (160, 120): the frame centre
    fpaf_afSeqPush(merged_, &c, arena_);
    OutputOrderedFaceList(merged_, list_, ctx_);
    EXPECT_EQ(list_->measured[0].left, 140); // face 0 (top-left corner) was the farthest
}

TEST_F(PostProcessTest, DarkModeDropsBorderFacesTrackedTooLong)
{
    ctx_->darkMode = 1;
    for (MLong frames : {20, 21}) {
        clearList();
        track(0, {2, 50, 60, 108});
        track(1, {100, 50, 160, 108});
        list_->meanShiftFrames[0] = frames;
        list_->meanShiftFrames[1] = 100; // inside the frame: kept however long
        fpaf_PostProcessDarkMode(list_, ctx_);
        EXPECT_EQ(list_->length, frames == 20 ? 2 : 1);
        EXPECT_EQ(list_->measured[0].left, frames == 20 ? 2 : 100);
    }
}

} // namespace
