// Eye pairing, the partner search and the drop of stray single eyes, on lists of confirmed eyes
// over generated faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// A box of the picture set to one colour.
void Fill(UyvyPicture& p, int l, int t, int r, int b, int y, int u, int v)
{
    for (int j = t; j <= b; ++j)
        for (int i = l & ~1; i <= r; i += 2) {
            MByte* m = p.At(i, j);
            m[0] = MByte(u);
            m[1] = m[3] = MByte(y);
            m[2] = MByte(v);
        }
}

// Leaves `keep` bytes of the pool free; the block is the pool's most recent one.
void* Hog(void* pool, MLong keep) { return MemPoolAlloc(pool, MemPoolAvail(pool) - keep); }

TEST(RedEyePairTest, PairTableAndTheOlderConflictRule)
{
    UyvyPicture pic(400, 300, 100, 128, 128);
    // Eye 0's surroundings are flat; eye 2 sits on a brighter patch, eye 1 on flat grey.
    Fill(pic, 250, 30, 330, 110, 160, 128, 128);
    Engine e;
    std::vector<TRedEyeRegion> list
        = {Confirmed(100, 150, 5, 210), Confirmed(200, 150, 5, 150), Confirmed(290, 70, 5, 205)};
    EyePairFinder* f = EyePair_Init(e.pool, &pic.rec, kRerFormatUyvy, list.data(), 3);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->size, 3);
    EXPECT_EQ(EyePair_findPair(f, 0), 1); // both others qualify; equal radii, the first wins
    ASSERT_EQ(EyePair_addPair(f, 0, 1), 0);
    ASSERT_EQ(EyePair_addPair(f, 1, 0), 0); // already there in the other order
    ASSERT_EQ(EyePair_addPair(f, 0, 2), 0);
    ASSERT_EQ(EyePair_addPair(f, 1, 2), 0);
    EXPECT_EQ(EyePair_addPair(f, 2, 0), 0);
    EXPECT_EQ(f->table[2].active, 1);
    // A fourth distinct pair does not fit a table of three.
    f->table[2] = {1, 1, 2};
    EXPECT_EQ(EyePair_addPair(f, 2, 3), -1);
    f->table[2] = {0, 0, 0};
    // Texture decides first: (0, 1) has the flat surroundings of eye 0.
    ASSERT_EQ(EyePair_resolveConflict(f), 0);
    EXPECT_EQ(f->table[0].active, 1);
    EXPECT_EQ(f->table[1].active, 0);
    // On equal textures the closer rednesses win: eye 2 (205) is closer to eye 0 (210).
    UyvyPicture flat(400, 300, 100, 128, 128);
    f->picture = &flat.rec;
    f->table[0].active = f->table[1].active = 1;
    ASSERT_EQ(EyePair_resolveConflict(f), 0);
    EXPECT_EQ(f->table[0].active, 0);
    EXPECT_EQ(f->table[1].active, 1);
    EyePair_Mark(f);
    EXPECT_EQ(list[0].pair & (kPaired | 0xFF), kPaired | 2);
    EXPECT_EQ(list[2].pair & (kPaired | 0xFF), kPaired | 0);
    EXPECT_EQ(list[1].pair & kPaired, 0);
    EXPECT_EQ(list[0].pair & 0x7F00, 0x6400); // bits 8 to 14 kept
    const MLong before = MemPoolAvail(e.pool);
    EyePair_Release(f);
    EXPECT_GT(MemPoolAvail(e.pool), before);
}

TEST(RedEyePairTest, TextureAndAssistMeasures)
{
    // Texture: eye 2's window is 10 levels brighter than eye 1's, so every grid pixel differs
    // by 10.
    UyvyPicture pic(400, 300, 100, 128, 128);
    Fill(pic, 200, 0, 399, 299, 110, 128, 128);
    const TRedEyeRegion a = Confirmed(100, 150, 5), b = Confirmed(300, 150, 5);
    MLong area = 0;
    const MLong diff = EyePair_getTextureAbsDiff(&pic.rec, kRerFormatUyvy, &a, &b, &area);
    EXPECT_EQ(area, 42 * 41); // 4r on each side: x 80..121, y 130..170
    EXPECT_EQ(diff, 10 * area);

    // Assist: skin everywhere between the eyes; beyond them luma 80 on the left and 120 on the
    // right, so every sample pair of the outward-shifted boxes differs by 40.
    UyvyPicture skin(400, 300, 150, 110, 160);
    Fill(skin, 0, 0, 129, 299, 80, 110, 160);
    Fill(skin, 130, 0, 399, 299, 120, 110, 160);
    PairAssist as{&skin.rec, kRerFormatUyvy, 3, 4, 3, 100, 100, 160, 100, 0, 0, 0, 0};
    ASSERT_EQ(EyePair_GetPairAssistInfo(&as), 0);
    // D = 60: half-width (20 / 2) = 10, half-height (14 / 2) = 7.
    EXPECT_EQ(as.skinCount, 21 * 15);
    EXPECT_EQ(as.skin, as.skinCount);
    EXPECT_EQ(as.diffCount, 21 * 15);
    EXPECT_EQ(as.diffSum, 40 * as.diffCount);
    PairAssist same{&skin.rec, kRerFormatUyvy, 3, 4, 3, 100, 100, 100, 100, 0, 0, 0, 0};
    EXPECT_EQ(EyePair_GetPairAssistInfo(&same), -1);
}

TEST(RedEyePairTest, FeatureMapSizesAndThePoolSpaceRefusal)
{
    UyvyPicture pic(640, 480, 100, 128, 128);
    Engine e;
    const RerRect eye{100, 100, 139, 119}, window{0, 0, 199, 99};
    MateFeatureMap m;
    ASSERT_EQ(MateFeatureMap_Init(&m, e.pool, &pic.rec, &eye, &window), 0);
    MLong w, h;
    MateFeatureMap_GetEeye(&m, &w, &h); // 39 x 19 pixels at level 1 in both directions
    EXPECT_EQ(w, 18);
    EXPECT_EQ(h, 8);
    MateFeatureMap_GetEwin(&m, &w, &h);
    EXPECT_EQ(w, 99);
    EXPECT_EQ(h, 49);
    MateFeatureMap_GetLeye(&m, &w, &h);
    EXPECT_EQ(w, 39);
    EXPECT_EQ(h, 19);
    MateFeatureMap_GetLwin(&m, &w, &h);
    EXPECT_EQ(w, 199);
    EXPECT_EQ(h, 99);

    // 3 x 200 x 100 bytes do not fit: a quartered figure does, and the halved template (20 x 10)
    // still holds 16 x 8 samples; a smaller template (32 x 14, halved 16 x 7) is refused.
    const RerRect small{100, 100, 131, 113};
    struct Case {
        MLong keep;
        const RerRect* eye;
        MLong result;
    } cases[] = {{61000, &eye, 0}, {61000, &small, 0}, {16000, &eye, 0}, {16000, &small, -1},
        {4000, &eye, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        void* hog = Hog(e.pool, c.keep);
        ASSERT_NE(hog, nullptr);
        EXPECT_EQ(MateFeatureMap_Init(&m, e.pool, &pic.rec, c.eye, &window), c.result);
        MemPoolFree(e.pool, hog);
    }
    // A template of two rows is refused even after widening is impossible (picture edge).
    const RerRect flatEye{100, 0, 139, 0};
    UyvyPicture thin(640, 2, 100, 128, 128);
    EXPECT_EQ(MateFeatureMap_Init(&m, e.pool, &thin.rec, &flatEye, &window), -1);
}

TEST(RedEyePairTest, SearchWindowsAndTheirVariants)
{
    UyvyPicture pic(640, 480, 100, 128, 128);
    Engine e;
    struct Case {
        const char* what;
        int x, y, dx, dy;
        bool extended;
        int windows;
    } cases[] = {
        {"both sides", 320, 240, 0, 1, false, 2},
        {"at the left border only the right window", 8, 240, 0, 1, false, 1},
        {"eye line along y: above and below", 320, 240, 1, 0, false, 2},
        {"the variant's adjacent windows", 320, 240, 0, 1, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MLong l, t, r, b;
        ASSERT_EQ(EyePose_GetEyeRect(c.x, c.y, 4, 640, 480, &l, &t, &r, &b), 0);
        const RerRect er{int32_t(l), int32_t(t), int32_t(r), int32_t(b)};
        EyeMatch* m = c.extended ? EyeMatchEx_Init(
                          e.pool, nullptr, 75, 0, &pic.rec, 1, c.x, c.y, 4, c.dx, c.dy, &er, 0, 0)
                                 : EyeMatch_Init(e.pool, nullptr, 75, 0, &pic.rec, 1, c.x, c.y, 4,
                                     c.dx, c.dy, &er, 0, 0);
        ASSERT_NE(m, nullptr);
        const MLong n = c.extended ? EyeMatch_getSearchWindowEx(m) : EyeMatch_getSearchWindow(m);
        ASSERT_EQ(n, c.windows);
        const int a = 26; // the eye rectangle's larger side (308..333)
        for (int k = 0; k < n; ++k) {
            const RerRect& w = m->windows[k];
            EXPECT_EQ(w.left % 2, 0);
            EXPECT_EQ(w.right % 2, 1);
            EXPECT_GE(w.right - w.left + 1, er.right - er.left + 1);
            if (c.dx != 0) { // above or below the eye, never over it
                EXPECT_TRUE(w.bottom <= er.top || w.top >= er.bottom);
                EXPECT_LE(std::abs((w.left + w.right) / 2 - c.x), 1);
            } else {
                EXPECT_TRUE(w.right <= er.left + 1 || w.left >= er.right - 1)
                    << w.left << ".." << w.right << " eye " << er.left << ".." << er.right;
                const int farEdge = std::max(std::abs(w.left - c.x), std::abs(w.right - c.x));
                if (c.extended)
                    EXPECT_LE(farEdge, a / 2 + 3 * a / 2 + a / 2 + 2);
                else
                    EXPECT_NEAR(farEdge, 5 * a * 9397 / 10000 + a / 2, 2);
            }
        }
        if (c.windows == 1)
            EXPECT_GE(m->windows[0].left, c.x);
        if (c.extended)
            EyeMatchEx_Release(m);
        else
            EyeMatch_Release(m);
    }
}

TEST(RedEyePairTest, SearchTakesTheBetterWindowAndRefusesATie)
{
    // The eye and copies of it 60 pixels to the right and, in the second case, to the left.
    struct Case {
        bool both;
        MLong want;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.both);
        UyvyPicture pic(400, 200, 120, 128, 128);
        for (int x : {200, 260, c.both ? 140 : 200})
            pic.Disc(x, 100, 4, 70, 110, 210);
        Engine e;
        MLong l, t, r, b;
        ASSERT_EQ(EyePose_GetEyeRect(200, 100, 4, 400, 200, &l, &t, &r, &b), 0);
        const RerRect er{int32_t(l), int32_t(t), int32_t(r), int32_t(b)};
        EyeMatch* m
            = EyeMatch_Init(e.pool, nullptr, 75, 0, &pic.rec, 1, 200, 100, 4, 0, 1, &er, 0, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(EyeMatch_Search(m), c.want);
        if (c.want == 1) {
            EXPECT_NEAR((m->result.left + m->result.right) / 2, 260, 2);
            EXPECT_NEAR((m->result.top + m->result.bottom) / 2, 100, 2);
        }
        EyeMatch_Release(m);
    }
}

TEST(RedEyePairTest, MatchKeepsCandidatesTiedWithTheStrongest)
{
    // A red spot smaller than the centre box gives the same contrast at every position where the
    // box covers it: more tied positions than the share kept. They stay candidates, and the one
    // that looks most like the template (a copy of the spot) wins.
    UyvyPicture pic(640, 480, 120, 128, 128);
    pic.Disc(100, 100, 1.5, 80, 110, 200);
    pic.Disc(170, 100, 1.5, 80, 110, 200);
    Engine e;
    const RerRect er{88, 88, 113, 113};
    EyeMatch* m = EyeMatch_Init(e.pool, nullptr, 75, 0, &pic.rec, 1, 100, 100, 4, 0, 1, &er, 0, 0);
    ASSERT_NE(m, nullptr);
    const RerRect window{140, 70, 203, 131};
    RerRect got{};
    MLong score = -1;
    ASSERT_EQ(EyeMatch_getMatchedEye(m, &window, &got, &score), 1);
    EXPECT_NEAR((got.left + got.right) / 2, 170, 2);
    EXPECT_NEAR((got.top + got.bottom) / 2, 100, 2);
    EXPECT_LE(score, 40);
    EyeMatch_Release(m);
}

TEST(RedEyePairTest, RefinementFindsThePupilAndLimitsItsWindow)
{
    UyvyPicture pic(640, 480, 120, 128, 128);
    pic.Disc(301, 201, 5, 70, 110, 210);
    struct Case {
        MLong keep; // free pool bytes left for the refinement; 0: all of it
        bool found;
    } cases[] = {{0, true}, {6000, true}, {90, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        Engine e;
        void* hog = c.keep != 0 ? Hog(e.pool, c.keep) : nullptr;
        EyeRefine* r = EyeRefine_Init(e.pool, &pic.rec, 1, 0, 0, 5, 271, 171, 330, 230);
        if (!c.found) {
            EXPECT_EQ(r, nullptr);
            MemPoolFree(e.pool, hog);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->shift, c.keep == 0 ? 0 : 1);
        ASSERT_EQ(EyeRefine_Run(r), 0);
        EXPECT_NEAR(r->x, 301, 2 << r->shift);
        EXPECT_NEAR(r->y, 201, 2 << r->shift);
        EXPECT_NEAR(r->radius, 5, 1 << r->shift);
        EXPECT_GT(r->inner, r->outer + 20);
        EyeRefine_Release(r);
        MemPoolFree(e.pool, hog);
    }
    // The means skip pixels brighter than 200 (highlights): a bright grey patch beside a red
    // eye on red skin leaves the outer mean red. 128 + (72 x 2^22 / 81) >> 15 = 241.
    {
        UyvyPicture red(64, 64, 80, 110, 200);
        Fill(red, 10, 10, 29, 29, 230, 128, 128);
        Engine e;
        MLong inner = 0, outer = 0;
        EyeRefine_getMeans_CBYCRY(
            &red.rec, MemPoolDivisionMap(e.pool), 10, 10, 49, 49, 40, 40, 5, &inner, &outer);
        EXPECT_EQ(inner, 241);
        EXPECT_EQ(outer, 241);
        UyvyPicture bright(64, 64, 230, 110, 200);
        EyeRefine_getMeans_CBYCRY(
            &bright.rec, MemPoolDivisionMap(e.pool), 10, 10, 49, 49, 40, 40, 5, &inner, &outer);
        EXPECT_EQ(inner, 0);
        EXPECT_EQ(outer, 0);
    }
    struct Side {
        MLong lo, hi, size, wantLo, wantHi;
    } sides[] = {{0, 99, 640, 0, 99}, {100, 399, 640, 184, 311}, {0, 300, 640, 84, 211},
        {500, 637, 640, 504, 631}, {2, 200, 100, 36, 97}, {0, 130, 640, 4, 127}};
    for (const Side& s : sides) {
        MLong lo = s.lo, hi = s.hi;
        LimitRectSize(&lo, &hi, s.size);
        EXPECT_EQ(lo, s.wantLo) << s.lo << ".." << s.hi;
        EXPECT_EQ(hi, s.wantHi) << s.lo << ".." << s.hi;
    }
}

TEST(RedEyePairTest, RedMapImageReadsOnlyPackedUyvy)
{
    UyvyPicture pic(64, 48, 100, 128, 128);
    pic.Disc(32, 24, 6, 100, 110, 200);
    Engine e;
    std::vector<MByte> a(16 * 12, 0), b(16 * 12, 0);
    EyeMatch_GetRedMapImageCBYCRY(e.pool, &pic.rec, 16, 12, 47, 35, a.data(), 16, 12);
    ASSERT_EQ(EyeMatch_GetRedMapImage(e.pool, &pic.rec, 1, 16, 12, 47, 35, b.data(), 16, 12), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], 128);          // grey: no redness
    EXPECT_GT(a[6 * 16 + 8], 200); // the disc's centre
    EXPECT_EQ(EyeMatch_GetRedMapImage(e.pool, &pic.rec, 8, 16, 12, 47, 35, b.data(), 16, 12), -1);
    EXPECT_EQ(b, std::vector<MByte>(16 * 12, 128));
}

} // namespace
