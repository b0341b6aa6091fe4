// Grouping of smile windows and matching of faces to the slots of the face history.
#include <gtest/gtest.h>

#include "smile_group.h"
#include "smile_test_util.h"

using namespace smile_test;

namespace {

// Checks how near-identical smile windows are merged into one answer, and when a new face
// rectangle counts as one already kept. Every sequence is cut from storage inside a per-test
// arena, so each test starts empty and frees nothing itself. The element size given to New must
// match the struct pushed and the struct read back through afGetSeqElem. The preview and still
// groupers get similar input but choose the winning class by different rules.
struct Seqs {
    Arena arena;
    afMemStorage* storage = afCreateMemStorage(0, arena.handle);
    afSeq* New(MLong elementSize)
    {
        return afCreateSeq(0, sizeof(afSeq), elementSize, storage, arena.handle);
    }
};

TEST(SmileGroup, SimilarityTolerances)
{
    // Each row changes one field of the window, to land on the tolerance or one step past it. The
    // last two rows make the first window the wider one, so the test works in both directions.
    struct Case {
        SmileCandidate a, b;
        MLong equal;
    } cases[] = {
        {{10, 10, 30, 21}, {16, 10, 30, 21}, 1}, // d = 6
        {{10, 10, 30, 21}, {17, 10, 30, 21}, 0},
        {{10, 10, 30, 21}, {10, 4, 30, 21}, 1},
        {{10, 10, 30, 21}, {10, 10, 36, 21}, 1}, // 1.2 * 30 = 36
        {{10, 10, 30, 21}, {10, 10, 37, 21}, 0},
        {{10, 10, 40, 21}, {10, 10, 33, 21}, 1}, // 1.2 * 33 + 0.5 = 40.1
        {{10, 10, 41, 21}, {10, 10, 33, 21}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_equal_mini(&c.a, &c.b, nullptr), c.equal)
            << c.b.x << "," << c.b.y << "," << c.b.width;
        // The fields outside the rectangle are zero on both sides, so the still test must agree
        // with the preview test on geometry alone.
        SmileStillCandidate a{0, c.a.x, c.a.y, c.a.width, c.a.height, 0, 0};
        SmileStillCandidate b{0, c.b.x, c.b.y, c.b.width, c.b.height, 0, 0};
        EXPECT_EQ(is_equal(&a, &b, nullptr), c.equal);
    }
}

TEST(SmileGroup, PreviewGroupingNeedsTheThresholdAndTakesTheFirstClass)
{
    Seqs s;
    afSeq* candidates = s.New(sizeof(SmileCandidate));
    afSeq* result = s.New(sizeof(SmileCandidate));
    const SmileCandidate far[]
        = {{40, 30, 30, 21}, {41, 31, 30, 21}, {42, 30, 30, 22}, {41, 30, 30, 21}};
    SmileCandidate near[] = {{2, 2, 30, 21}, {3, 3, 31, 21}};
    for (auto& c : near)
        afSeqPush(candidates, &c, s.arena.handle);
    // Two windows against a threshold of 3: the call succeeds but adds nothing, so result can be
    // used again below.
    EXPECT_EQ(PatternRec_Mini(candidates, result, 3, s.arena.handle), 0);
    EXPECT_EQ(result->total, 0) << "two similar windows are not enough";
    SmileCandidate third{4, 2, 30, 22};
    afSeqPush(candidates, &third, s.arena.handle);
    // This class has four members against three, yet it is pushed later; the answer must still
    // come from the earlier class.
    for (auto& c : far)
        afSeqPush(candidates, &c, s.arena.handle);
    EXPECT_EQ(PatternRec_Mini(candidates, result, 3, s.arena.handle), 0);
    ASSERT_EQ(result->total, 1);
    const auto* r = static_cast<const SmileCandidate*>(afGetSeqElem(result, 0));
    // Means rounded half up: x (2+3+4)/3 = 3, y 7/3 -> 2, width 91/3 -> 30, height 64/3 -> 21.
    EXPECT_EQ(r->x, 3);
    EXPECT_EQ(r->y, 2);
    EXPECT_EQ(r->width, 30);
    EXPECT_EQ(r->height, 21);
}

TEST(SmileGroup, StillGroupingTakesTheGreatestMargin)
{
    Seqs s;
    afSeq* candidates = s.New(sizeof(SmileStillCandidate));
    afSeq* classes = s.New(sizeof(SmileClass));
    afSeq* result = s.New(sizeof(SmileStillResult));
    auto add = [&](MLong x, int64_t margin) {
        SmileStillCandidate c{0, x, 10, 30, 21, 0, margin};
        afSeqPush(candidates, &c, s.arena.handle);
    };
    for (int i = 0; i < 3; i++)
        add(0 + i, 100 + i); // first class, best margin 102
    for (int i = 0; i < 3; i++)
        add(40 + i, 500 - i); // second class, best margin 500
    // It lies 18 or more from both groups, beyond the tolerance of 6, so its huge margin helps
    // neither.
    add(20, 9999);            // alone: below the threshold
    EXPECT_EQ(PatternRec(candidates, classes, result, 3, s.arena.handle), 0);
    EXPECT_EQ(classes->total, 2);
    ASSERT_EQ(result->total, 1);
    // The best margin belongs to the window at x 40; 41 is the mean of 40, 41 and 42.
    EXPECT_EQ(static_cast<const SmileStillResult*>(afGetSeqElem(result, 0))->x, 41);
    // Only margins above 0 count.
    afSeq* none = s.New(sizeof(SmileStillCandidate));
    for (int i = 0; i < 3; i++) {
        // Three similar windows would meet the threshold, so only the negative margin can rule
        // them out.
        SmileStillCandidate c{0, i, 10, 30, 21, 0, -5};
        afSeqPush(none, &c, s.arena.handle);
    }
    afSeq* emptyResult = s.New(sizeof(SmileStillResult));
    EXPECT_EQ(PatternRec(none, s.New(sizeof(SmileClass)), emptyResult, 3, s.arena.handle), 0);
    EXPECT_EQ(emptyResult->total, 0);
}

TEST(SmileGroup, FaceMatching)
{
    struct Case {
        // Edges are inclusive: {0, 0, 9, 9} holds 100 pixels. The overlap must exceed half the new
        // face and a quarter of the kept one; in the fifth row 100 > 50 and 100 > 361 / 4.
        MLong kept[4], face[4];
        MLong match;
    } cases[] = {
        {{0, 0, 9, 9}, {0, 0, 19, 9}, 0},  // overlap 100 is exactly half the new face's 200
        {{0, 0, 9, 9}, {0, 0, 18, 9}, 1},  // 100 > 95
        {{0, 0, 39, 39}, {0, 0, 9, 9}, 0}, // 100 is not above a quarter of 1600
        {{0, 0, 19, 19}, {0, 0, 9, 9}, 0}, // exactly a quarter of the kept face: no
        {{0, 0, 18, 18}, {0, 0, 9, 9}, 1},
        {{0, 0, 9, 9}, {9, 0, 19, 9}, 0}, // touching edges do not overlap
    };
    for (const Case& c : cases)
        EXPECT_EQ(isValidOverlapping(c.kept[0], c.kept[1], c.kept[2], c.kept[3], c.face[0],
                      c.face[1], c.face[2], c.face[3]),
            c.match)
            << c.face[2];
}

} // namespace
