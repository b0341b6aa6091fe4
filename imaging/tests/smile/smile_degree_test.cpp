// The smile degree: candidates graded by a second cascade's last-stage margins, and the
// exported search variant that grades the smile it accepts.
#include <gtest/gtest.h>
#include <png.h>

#include "smile_engine.h"
#include "smile_frames.h"
#include "smile_group.h"
#include "smile_search.h"
#include "smile_test_util.h"

using namespace smile_test;

namespace {

constexpr MLong kThreshold = -1000;

// A one-stage degree cascade: windows on flat grey fall in bin 10 and score `flat` above the
// threshold; windows on the ramp fall in a lower bin and score `textured`.
std::vector<MByte> DegreeBlob(MLong flat, MLong textured)
{
    Classifier c{1, {{0, 0, 20, 4}, {0, 0, 10, 4}}, -(10 << 24), 1 << 10};
    for (int b = 0; b < 48; b++)
        c.bins[b] = kThreshold + textured;
    c.bins[10] = kThreshold + flat;
    return Blob({{kThreshold, {c}}});
}

struct Fixture {
    Arena arena;
    Tables t;
    afMemStorage* storage = afCreateMemStorage(0, arena.handle);
    afSeq* candidates
        = afCreateSeq(0, sizeof(afSeq), sizeof(SmileCandidate), storage, arena.handle);
    MLong indexes[800], factors[800], sums[800];
    int64_t margins[800];
    Fixture()
    {
        // Flat grey left of column 36, a ramp right of it.
        t.Paint([](MLong x, MLong) { return x < 36 ? 100 : 2 * x; });
    }
    void Add(MLong count, MLong x)
    {
        for (MLong i = 0; i < count; i++) {
            SmileCandidate c{x, 2, 30, 21};
            afSeqPush(candidates, &c, arena.handle);
        }
    }
    MLong Degree(MLong flat, MLong textured)
    {
        std::vector<MByte> blob = DegreeBlob(flat, textured);
        SmileCascade* degree
            = Prepared(blob.data(), static_cast<MLong>(blob.size()), t, arena.handle);
        return SmileDegreeOnSeq(candidates, nullptr, degree, margins, indexes, factors, sums);
    }
};

TEST(SmileDegree, MarginsDecideBetweenThirtyAndEighty)
{
    struct Case {
        MLong flatCount, texturedCount, flat, textured, degree;
    } cases[] = {
        {1, 0, 30000000, 0, 30}, // exactly 30,000,000 keeps every window strong
        {1, 0, 29999999, 0, 80}, {1, 1, 10000000, 90000000, 30}, // mean 50,000,000
        {1, 1, 10000000, 70000000, 80},                          // mean 40,000,000
        {0, 0, 0, 0, 30},                                        // no candidates
    };
    for (const Case& c : cases) {
        Fixture f;
        f.Add(c.flatCount, 0);
        f.Add(c.texturedCount, 40);
        EXPECT_EQ(f.Degree(c.flat, c.textured), c.degree) << c.flat << " " << c.textured;
    }
    // Only the first 50 candidates count: 50 strong ones then 10 weak ones still give 30,
    // although all 60 would average 35,000,000 with weak members.
    Fixture f;
    f.Add(50, 40);
    f.Add(10, 0);
    EXPECT_EQ(f.Degree(10000000, 40000000), 30);
    Fixture g;
    g.Add(10, 0);
    g.Add(50, 40);
    EXPECT_EQ(g.Degree(10000000, 40000000), 80);
}

TEST(SmileDegree, SearchVariantsAgreeOnAPhotograph)
{
    // The astronaut's mouth patch in a real engine; the children's cascade grades.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<MByte> grey;
    const char* path = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path))
        << "needs " << path << " (python3-skimage)";
    image.format = PNG_FORMAT_GRAY;
    grey.resize(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    Frame frame
        = MakeFrame(5, static_cast<MLong>(image.width), static_cast<MLong>(image.height), grey);
    Arena arena;
    MHandle handle = nullptr;
    ASSERT_EQ(KSSD_InitSmileEngine(arena.handle, &handle, 0), MOK);
    auto* e = static_cast<SmileEngine*>(handle);
    SmileRect face{165, 40, 275, 170};
    MLong orientation = 1;
    SmileFaceList faces{&face, &orientation, 1};
    SmileResult result{};
    ASSERT_EQ(KSSD_SmileDetect_STATICIMG(
                  arena.handle, handle, &frame.record, &faces, &result, nullptr, nullptr),
        MOK);
    bool graded = false;
    for (MLong scale = 0; scale < 5; scale++) {
        e->state->callKind = 1;
        e->state->kidsMode = 0;
        e->state->scaleIndex = scale;
        afClearMemStorage(e->storage, arena.handle);
        afSeq* plain = afSmileDetect_PREVIEW(
            e->patch, e->smile, e->storage, arena.handle, e->state, nullptr);
        ASSERT_NE(plain, nullptr);
        MLong degree = -1;
        afSeq* rated = afSmileDetect_State(e->patch, e->smile, e->kids, &degree, e->storage,
            arena.handle, e->state, nullptr, nullptr, nullptr);
        ASSERT_NE(rated, nullptr);
        ASSERT_EQ(rated->total, plain->total) << scale;
        if (plain->total == 0) {
            EXPECT_EQ(degree, -1) << "no smile, no degree";
            continue;
        }
        const auto* a = static_cast<const SmileCandidate*>(afGetSeqElem(plain, 0));
        const auto* b = static_cast<const SmileCandidate*>(afGetSeqElem(rated, 0));
        EXPECT_EQ(a->x, b->x);
        EXPECT_EQ(a->width, b->width);
        EXPECT_TRUE(degree == 30 || degree == 80) << degree;
        graded = true;
    }
    EXPECT_TRUE(graded) << "the smile is found at some scale";
    // The older window-by-window still search accepts the same smile as the still search.
    e->state->kidsMode = 0;
    afClearMemStorage(e->storage, arena.handle);
    afSeq* still = afSmileDetect_STATICIMG(
        e->patch, e->smile, e->storage, arena.handle, e->state, nullptr, nullptr);
    ASSERT_NE(still, nullptr);
    ASSERT_EQ(still->total, 1);
    afSeq* old = afSmileDetectold(
        e->patch, nullptr, nullptr, e->smile, e->storage, arena.handle, 0, nullptr, nullptr);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(old->total, 1);
    const auto* s1 = static_cast<const SmileStillResult*>(afGetSeqElem(still, 0));
    const auto* s2 = static_cast<const SmileStillResult*>(afGetSeqElem(old, 0));
    EXPECT_EQ(std::vector<MLong>({s1->x, s1->y, s1->width, s1->height}),
        std::vector<MLong>({s2->x, s2->y, s2->width, s2->height}));
    EXPECT_EQ(KSSD_UninitSmileEngine(arena.handle, &handle), MOK);
}

} // namespace
