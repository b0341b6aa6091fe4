// Eye pairing, the partner search and the drop of stray single eyes, on lists of confirmed eyes
// over generated faces.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "face_maker.h"
#include "rer_base.h"
#include "rer_classifier.h"
#include "rer_pair.h"
#include "uyvy_picture.h"

namespace {

struct Engine {
    std::vector<uint32_t> mem = std::vector<uint32_t>(250000);
    void* pool = mem.data();
    EyeCascade* cascade = nullptr;
    Engine()
    {
        EXPECT_EQ(MemPoolInit(pool, MLong(mem.size() * 4)), 0);
        cascade = EX_LoadEyeCascade(pool);
    }
    ~Engine() { EX_ReleaseEyeCascade(pool, cascade); }
};

TRedEyeRegion Confirmed(int x, int y, int r, int inner = 230, int outer = 140)
{
    TRedEyeRegion e{};
    e.x0 = x;
    e.y0 = y;
    e.x1 = r;
    e.inner = int16_t(inner);
    e.outer = int16_t(outer);
    e.state = 1;
    e.pair = 0x64FF;
    return e;
}

constexpr uint16_t kPaired = 0x8000;

TEST(RedEyePairTest, EyesPairFiveToThirtyRadiiApart)
{
    UyvyPicture grey(400, 300, 120, 128, 128);
    struct Case {
        int distance;
        bool paired;
    } cases[] = {{30, true}, {18, false}, {119, true}, {121, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        Engine e;
        std::vector<TRedEyeRegion> list(60);
        list[0] = Confirmed(100, 150, 4);
        list[1] = Confirmed(100 + c.distance, 150, 4);
        MLong dropped = -1;
        (void)EyeMate_Match(
            e.pool, e.cascade, nullptr, 0, &grey.rec, kRerFormatUyvy, list.data(), 2, &dropped);
        EXPECT_EQ((list[0].pair & kPaired) != 0, c.paired);
        EXPECT_EQ((list[1].pair & kPaired) != 0, c.paired);
        if (c.paired) {
            EXPECT_EQ(list[0].pair & 0xFF, 1);
            EXPECT_EQ(list[1].pair & 0xFF, 0);
        }
        EXPECT_EQ(dropped, 0);
    }
}

TEST(RedEyePairTest, MissingPartnerIsFoundWhereItShouldBe)
{
    // Faces with two red eyes of which only the left one is known.
    int found = 0, tried = 0;
    for (int seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed);
        std::vector<Eye> eyes;
        UyvyPicture face = Face(rng, 640, 480, true, &eyes);
        Engine e;
        std::vector<TRedEyeRegion> list(60);
        list[0] = Confirmed(int(eyes[0].x), int(eyes[0].y), int(std::lround(eyes[0].r)));
        MLong dropped = 0;
        const MLong added = EyeMate_Match(
            e.pool, e.cascade, nullptr, 0, &face.rec, kRerFormatUyvy, list.data(), 1, &dropped);
        ++tried;
        if (added == 1) {
            EXPECT_NEAR(list[1].x0, eyes[1].x, 2 * eyes[1].r + 2);
            EXPECT_NEAR(list[1].y0, eyes[1].y, 2 * eyes[1].r + 2);
            EXPECT_EQ(list[1].state, 1);
            EXPECT_EQ(list[1].pair, 0xE400);
            EXPECT_EQ(list[0].pair & (kPaired | 0xFF), kPaired | 1);
            ++found;
        }
        // Already known partners are not added twice.
        std::vector<TRedEyeRegion> both(60);
        both[0] = Confirmed(int(eyes[0].x), int(eyes[0].y), int(std::lround(eyes[0].r)));
        both[1] = Confirmed(int(eyes[1].x), int(eyes[1].y), int(std::lround(eyes[1].r)), 100, 140);
        both[1].state = 2; // known but not an eye: the search still must not add it again
        EXPECT_EQ(EyeMate_Match(e.pool, e.cascade, nullptr, 0, &face.rec, kRerFormatUyvy,
                      both.data(), 2, &dropped),
            0);
    }
    std::printf("partners found for %d of %d single eyes\n", found, tried);
    EXPECT_GE(found, tried / 2);
}

TEST(RedEyePairTest, CallbackAnswersAndFullLists)
{
    std::mt19937 rng(2);
    std::vector<Eye> eyes;
    UyvyPicture face = Face(rng, 640, 480, true, &eyes);
    std::vector<TRedEyeRegion> list(60);
    const TRedEyeRegion left
        = Confirmed(int(eyes[0].x), int(eyes[0].y), int(std::lround(eyes[0].r)));
    struct Case {
        const char* what;
        MLong (*cb)(MLong, MLong);
        MLong count;
    } cases[] = {
        {"a callback answering 1 discards the partners", [](MLong, MLong) -> MLong { return 1; },
            1},
        {"a callback answering -8 ends the search", [](MLong, MLong) -> MLong { return -8; }, 1},
        {"50 entries skip the search", nullptr, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine e;
        for (int i = 0; i < c.count; ++i) {
            list[i] = Confirmed(5 + 2 * i, 5, 1, 130, 128); // far away, too small to pair with it
            list[i].state = 2;
        }
        list[0] = left;
        MLong dropped = 0;
        EXPECT_EQ(EyeMate_Match(e.pool, e.cascade, c.cb, 0, &face.rec, kRerFormatUyvy, list.data(),
                      c.count, &dropped),
            0);
    }
}

TEST(RedEyePairTest, SingleEyesOffAPairsEyeLineAreDropped)
{
    UyvyPicture grey(400, 300, 120, 128, 128);
    Engine e;
    std::vector<TRedEyeRegion> list(60);
    list[0] = Confirmed(150, 100, 4);
    list[1] = Confirmed(210, 100, 4);
    // Large single eyes (too close to pair with anything): one where the lips are, one on the
    // eye line between the eyes.
    list[2] = Confirmed(180, 160, 20);
    list[3] = Confirmed(180, 105, 20);
    MLong dropped = 0;
    (void)EyeMate_Match(
        e.pool, e.cascade, nullptr, 0, &grey.rec, kRerFormatUyvy, list.data(), 4, &dropped);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(list[2].state, 2);
    EXPECT_EQ(list[3].state, 1);
    EXPECT_EQ(list[0].state, 1);
}

} // namespace

namespace {

TEST(RedEyePairTest, EyeRectangleFaceFrameAndMatching)
{
    MLong l, t, r, b;
    ASSERT_EQ(EyePose_GetEyeRect(100, 50, 5, 640, 480, &l, &t, &r, &b), 0);
    EXPECT_EQ(l, 84); // 85 rounded down to even
    EXPECT_EQ(t, 34);
    EXPECT_EQ(r, 115);
    EXPECT_EQ(b, 65);
    ASSERT_EQ(EyePose_GetEyeRect(2, 2, 5, 640, 480, &l, &t, &r, &b), 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 0);
    // Eyes 60 apart on a level line: unit 15, the frame 22 along and 60 across.
    FaceFrame f;
    getFaceRectFromEyes(150, 100, 210, 100, &f);
    EXPECT_EQ(f.cx, 180);
    EXPECT_EQ(f.unit, 15);
    EXPECT_EQ(f.alongMax, 22);
    EXPECT_EQ(f.acrossMax, 60);
    EXPECT_EQ(isInsideFace(&f, 180, 150, 3), 1);
    EXPECT_EQ(isInsideFace(&f, 180, 170, 3), 0);
    EXPECT_EQ(isInsideFace(&f, 260, 100, 3), 0);
    EXPECT_EQ(EyeMatch_getEyeSize(3, 4, 30, 10), 5 * 10 / 4);
    EXPECT_EQ(EyeMatch_getEyeSize(1, 0, 30, 10), 30);

    // A textured template planted in a noisy area is found where it was put.
    std::mt19937 rng(4);
    std::vector<MByte> area(64 * 48), tpl(12 * 10);
    for (auto& v : area)
        v = MByte(100 + rng() % 20);
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 12; ++i)
            area[(20 + j) * 64 + 30 + i] = tpl[j * 12 + i] = MByte((i * 37 + j * 91) % 200);
    MLong x = -1, y = -1;
    ASSERT_EQ(EyeMatch_MatchByCorrelation(tpl.data(), 12, 10, area.data(), 64, 48, &x, &y), 1);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(EyeMatch_MatchByCorrelation(tpl.data(), 80, 10, area.data(), 64, 48, &x, &y), 0);
}

} // namespace
