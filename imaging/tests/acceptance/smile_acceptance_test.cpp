// Acceptance of the installed libpixmora_camera_func's graded smile search routines, looked up
// by their plain names: the degree of a candidate sequence and the state evaluation of a cascade,
// on small cascades built here with the engine's loader over hand-painted sum tables, whose
// margins are worked out by hand.
#include "smile_group.h"
#include "smile_search.h"

#include "../smile/smile_test_util.h"

#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"
#include "installed_pixmora.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using PixmoraSmileRoutines = InstalledPixmora;

// A one- or two-stage smile cascade over the engine's sum tables: windows on flat grey have no
// variance and fall in bin 10, which scores `margins[s]` above stage s's threshold; every other
// bin scores `textured`.
std::vector<MByte> GradingBlob(std::vector<MLong> margins, MLong textured)
{
    constexpr MLong kThreshold = -1000;
    std::vector<smile_test::Stage> stages;
    for (MLong m : margins) {
        smile_test::Classifier c{1, {{0, 0, 20, 4}, {0, 0, 10, 4}}, -(10 << 24), 1 << 10};
        for (int b = 0; b < 48; b++)
            c.bins[b] = kThreshold + textured;
        c.bins[10] = kThreshold + m;
        stages.push_back({kThreshold, {c}});
    }
    return smile_test::Blob(stages);
}

TEST_F(PixmoraSmileRoutines, SmileDegreeGradesTheCandidatesByTheLastStageMargins)
{
    auto* degreeOnSeq = lib_->get<decltype(smile::SmileDegreeOnSeq)>("SmileDegreeOnSeq");
    auto* stateMargins
        = lib_->get<decltype(smile::afRunLookTbOrigin_State)>("afRunLookTbOrigin_State");
    ASSERT_TRUE(degreeOnSeq && stateMargins);
    smile_test::Arena arena;
    smile_test::Tables t;
    // Flat grey left of column 36, a ramp right of it.
    t.Paint([](MLong x, MLong) { return x < 36 ? 100 : 2 * x; });

    // The state evaluation keeps every window: a first stage that every window fails (margin
    // -5) drops none, and the margins left are those of the last stage in use.
    std::vector<MByte> blob = GradingBlob({-5, 7}, 0);
    smile::SmileCascade* c
        = smile_test::Prepared(blob.data(), static_cast<MLong>(blob.size()), t, arena.handle);
    ASSERT_NE(c, nullptr);
    smile_test::Select(c, 0);
    MLong indexes[3] = {0, 2 * 73 + 4, 5 * 73 + 9}, factors[3] = {0, 0, 0}, sums[3];
    int64_t margins[3] = {};
    stateMargins(c, margins, indexes, factors, sums, 3);
    EXPECT_EQ(std::vector<int64_t>(margins, margins + 3), (std::vector<int64_t>{7, 7, 7}));
    c->stagesInUse = 1;
    stateMargins(c, margins, indexes, factors, sums, 3);
    EXPECT_EQ(std::vector<int64_t>(margins, margins + 3), (std::vector<int64_t>{-5, -5, -5}));

    // The degree: 30 when every window is strong (30,000,000 and up) or the mean is above
    // 45,000,000, else 80. Candidates of width 30 are of scale 0.
    struct Case {
        MLong flatCount, texturedCount, flat, textured, degree;
    } cases[] = {
        {1, 0, 30000000, 0, 30}, {1, 0, 29999999, 0, 80},
        {1, 1, 10000000, 90000000, 30}, // mean 50,000,000
        {1, 1, 10000000, 70000000, 80}, // mean 40,000,000
        {0, 0, 0, 0, 30},               // no candidates
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.flat);
        smile_test::Arena a;
        fdcore::afMemStorage* storage = fdcore::afCreateMemStorage(0, a.handle);
        fdcore::afSeq* candidates = fdcore::afCreateSeq(
            0, sizeof(fdcore::afSeq), sizeof(smile::SmileCandidate), storage, a.handle);
        for (MLong i = 0; i < k.flatCount; i++) {
            smile::SmileCandidate s{0, 2, 30, 21};
            fdcore::afSeqPush(candidates, &s, a.handle);
        }
        for (MLong i = 0; i < k.texturedCount; i++) {
            smile::SmileCandidate s{40, 2, 30, 21};
            fdcore::afSeqPush(candidates, &s, a.handle);
        }
        std::vector<MByte> grading = GradingBlob({k.flat}, k.textured);
        smile::SmileCascade* degree
            = smile_test::Prepared(grading.data(), static_cast<MLong>(grading.size()), t, a.handle);
        ASSERT_NE(degree, nullptr);
        MLong ix[50], fx[50], sx[50];
        int64_t mx[50];
        EXPECT_EQ(degreeOnSeq(candidates, nullptr, degree, mx, ix, fx, sx), k.degree);
    }
}

} // namespace
