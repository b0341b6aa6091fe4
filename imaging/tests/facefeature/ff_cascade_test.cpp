// The feature cascade detector: its grouping predicate, the loader's checks on damaged models,
// the eye model on the eyes of a real photograph, and the nose step's geometric fallback.
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <vector>

#include "ff_cascade.h"
#include "ff_filter.h"
#include "ff_locate.h"
#include "ff_search.h"
#include "mmem.h"
#include "../common/test_arena.h"

using namespace facefeature;

namespace {

using Arena = imagingtest::Arena<800000>;

} // namespace

TEST(FeatureCascadeTest, EqualHitsAndSquareRoot)
{
    // Inside each hit the second to sixth values are x, y, width, height and neighbours. The first
    // and last stay 0 throughout these tests.
    struct Case {
        FeatureHit a, b;
        MLong equal;
    } cases[] = {
        {{0, 10, 10, 20, 20, 0, 0}, {0, 13, 12, 22, 22, 0, 0}, 1},
        {{0, 10, 10, 20, 20, 0, 0}, {0, 15, 10, 20, 20, 0, 0}, 0},
        {{0, 10, 10, 20, 20, 0, 0}, {0, 10, 10, 25, 20, 0, 0}, 0},
    };
    // Position and size both count. For a side of 20, offsets of 3 and 2 with a side of 22 still
    // match, while an offset of 5 at the same size fails, and so does a width of 25 at the same
    // place.
    for (const Case& c : cases)
        EXPECT_EQ(is_equal(&c.a, &c.b, nullptr), c.equal) << c.b.x << " " << c.b.width;
    // The low word comes first, so (0, 1) is 2^32 with root 65536. Roots round down: 99 gives 9,
    // and the largest 64-bit value gives 0xFFFFFFFF without overflowing.
    EXPECT_EQ(kmfb_afSqrt64(0, 1), 65536u);
    EXPECT_EQ(kmfb_afSqrt64(99, 0), 9u);
    EXPECT_EQ(kmfb_afSqrt64(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

// Each surviving class is returned as one averaged hit whose neighbours field counts its members.
// The class of 3 has x (200 + 202 + 204) / 3 = 202 and side 92 / 3 = 30.67, which becomes 31. The
// merged pair of candidates has x (0 + 10) / 2 = 5, its sides 30 and 31 give 30, and its
// neighbours add up to 2.
TEST(FeatureCascadeTest, GroupingAndMerging)
{
    Arena arena;
    struct Case {
        const char* what;
        std::vector<FeatureHit> hits;
        std::vector<FeatureHit> expected; // x, y, width, height, neighbours
    } cases[] = {
        {"two classes of one hit: both kept",
            {{0, 10, 10, 20, 20, 0, 0}, {0, 100, 10, 20, 20, 0, 0}},
            {{0, 10, 10, 20, 20, 1, 0}, {0, 100, 10, 20, 20, 1, 0}}},
        {"classes of 1, 1 and 3: only the class of 3",
            {{0, 10, 10, 20, 20, 0, 0}, {0, 100, 10, 20, 20, 0, 0}, {0, 200, 50, 30, 30, 0, 0},
                {0, 202, 52, 30, 30, 0, 0}, {0, 204, 54, 32, 32, 0, 0}},
            {{0, 202, 52, 31, 31, 3, 0}}},
        {"a hit equal to either member joins the class in any order",
            {{0, 10, 10, 20, 20, 0, 0}, {0, 40, 40, 20, 20, 0, 0}, {0, 14, 10, 20, 20, 0, 0}},
            {{0, 12, 10, 20, 20, 2, 0}, {0, 40, 40, 20, 20, 1, 0}}},
        // Candidates 10 apart with widths 30 and 31 merge (10 < 60 / 5); 12 apart they do not.
        {"candidates 10 apart merge", {{0, 0, 0, 30, 30, 0, 0}, {0, 10, 0, 31, 31, 0, 0}},
            {{0, 5, 0, 30, 30, 2, 0}}},
        {"candidates 12 apart stay", {{0, 0, 0, 30, 30, 0, 0}, {0, 12, 0, 31, 31, 0, 0}},
            {{0, 0, 0, 30, 30, 1, 0}, {0, 12, 0, 31, 31, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        afMemStorage* storage = afCreateMemStorage(0, arena.get());
        ASSERT_NE(storage, nullptr);
        // The element size given here must be that of FeatureHit, because the results are read
        // back below through a cast to that type.
        afSeq* hits = afCreateSeq(0, sizeof(afSeq), sizeof(FeatureHit), storage, arena.get());
        afSeq* candidates = afCreateSeq(0, sizeof(afSeq), sizeof(FeatureHit), storage, arena.get());
        afSeq* result = afCreateSeq(0, sizeof(afSeq), sizeof(FeatureHit), storage, arena.get());
        for (const FeatureHit& h : c.hits)
            ASSERT_NE(afSeqPush(hits, &h, arena.get()), nullptr);
        GroupFeatureHits(arena.get(), hits, candidates, storage, result);
        // This has to stop the test on a mismatch: the loop runs to result->total and indexes
        // c.expected with it, so a surplus result would read past the vector's end.
        ASSERT_EQ(result->total, MLong(c.expected.size()));
        for (MLong i = 0; i < result->total; ++i) {
            const auto* r = static_cast<const FeatureHit*>(afGetSeqElem(result, i));
            // Results are compared place by place, so their order is tested along with their
            // values.
            const FeatureHit& e = c.expected[i];
            EXPECT_EQ(r->x, e.x) << i;
            EXPECT_EQ(r->y, e.y) << i;
            EXPECT_EQ(r->width, e.width) << i;
            EXPECT_EQ(r->height, e.height) << i;
            EXPECT_EQ(r->neighbors, e.neighbors) << i;
        }
        // Storage is created and released once per case, so no hits carry over and one arena
        // serves the whole table.
        afReleaseMemStorage(&storage, arena.get());
    }
}

TEST(FeatureCascadeTest, LoaderRefusesDamagedModels)
{
    Arena arena;
    FeatureCascade* eye = kmfb_LoadHidCascade(arena.get(), afEyeModel, afEyeModelSize);
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(eye->totalStages, 24);
    EXPECT_EQ(eye->windowWidth, 20);
    // Release takes the pointer's address and clears it, which the next check relies on.
    kmfb_afReleaseHidHaarClassifierCascade(&eye, arena.get());
    EXPECT_EQ(eye, nullptr);
    // The damage is done to copies, which leaves the shared model table intact for the other
    // tests.
    std::vector<MByte> model(afEyeModel, afEyeModel + afEyeModelSize);
    // Cut short, a wrong size word, a rectangle count of 4: refused.
    EXPECT_EQ(kmfb_LoadHidCascade(arena.get(), model.data(), afEyeModelSize - 1), nullptr);
    auto badSize = model;
    // Flipping a bit makes the byte differ whatever it held before; assigning a constant might
    // have left it unchanged.
    badSize[0] ^= 4;
    EXPECT_EQ(kmfb_LoadHidCascade(arena.get(), badSize.data(), afEyeModelSize), nullptr);
    auto badCount = model;
    // The index adds up to 42. The length passed below stays correct, so the count alone is what
    // gets refused.
    badCount[7 + 12 + 16 + 2 + 4 + 1] = 4; // first classifier's rectangle count
    EXPECT_EQ(kmfb_LoadHidCascade(arena.get(), badCount.data(), afEyeModelSize), nullptr);
    // The length is nonzero, so the refusal must come from the null pointer.
    EXPECT_EQ(kmfb_LoadHidCascade(arena.get(), nullptr, 100), nullptr);
    // Here the model is undamaged and the arena is too small: running out of memory also yields
    // null.
    Arena tiny(2000);
    EXPECT_EQ(kmfb_LoadHidCascade(tiny.get(), afEyeModel, afEyeModelSize), nullptr);
}

TEST(FeatureCascadeTest, EyeModelFindsTheEyesOfAPhotograph)
{
    const char* kPath = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, kPath)) << "needs python3-skimage";
    // The format is set after the header is read, since that call fills in the image's own format,
    // and before PNG_IMAGE_SIZE, which depends on it. The stride of 0 passed below packs the rows,
    // so a grey row is exactly w bytes, as the copy further down assumes.
    image.format = PNG_FORMAT_GRAY;
    std::vector<MByte> grey(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    const int w = int(image.width);
    Arena arena;
    // A 50 x 40 window around each eye (hand-labelled centres (203, 101) and (249, 103)),
    // enlarged to 75 x 60 as the eye step does: the best detection holds the eye's centre.
    struct Eye {
        int x, y;
    } eyes[] = {{203, 101}, {249, 103}};
    for (const Eye& e : eyes) {
        SCOPED_TRACE(e.x);
        afMemManager* work = afCreateMemManager(40000, arena.get());
        ASSERT_NE(work, nullptr);
        afImage* src = afCreateImage(50, 40, AF_IPL_DEPTH_8U, 1, work);
        // Rows are copied singly because rowBytes may exceed the width of 50. The window starts 25
        // columns left of and 20 rows above the centre: for (203, 101) it covers columns 178 to
        // 227 and rows 81 to 120.
        for (int y = 0; y < 40; ++y)
            std::memcpy(
                src->pixels + y * src->rowBytes, &grey[size_t(e.y - 20 + y) * w + e.x - 25], 50);
        afImage* big = afCreateImage(75, 60, AF_IPL_DEPTH_8U, 1, work);
        afResize(arena.get(), src, big, 1);
        FeatureCascade* cascade = LoadModel(arena.get(), afEyeModel);
        ASSERT_NE(cascade, nullptr);
        FeatureBox found[2]{};
        const MLong n = DetectObject(arena.get(), big, cascade, found, 1);
        kmfb_afReleaseHidHaarClassifierCascade(&cascade, arena.get());
        ASSERT_GT(n, 0) << "a window passed every stage";
        // The eye's centre sits at (25, 20) in the window, and enlarging by 1.5 moves it to (37.5,
        // 30), hence the column 37 and row 30 that the box must contain.
        EXPECT_LE(found[0].left, 37);
        EXPECT_GE(found[0].right, 37);
        EXPECT_LE(found[0].top, 30);
        EXPECT_GE(found[0].bottom, 30);
        afDestroyMemManager(&work);
    }
    // A uniform image: flat windows only, nothing found.
    afMemManager* work = afCreateMemManager(20000, arena.get());
    afImage* flat = afCreateImage(60, 60, AF_IPL_DEPTH_8U, 1, work);
    // The fill spans rowBytes, so any padding at the row ends is set as well.
    std::memset(flat->pixels, 90, size_t(flat->rowBytes) * 60);
    FeatureCascade* cascade = LoadModel(arena.get(), afEyeModel);
    FeatureBox found[2]{};
    EXPECT_EQ(DetectObject(arena.get(), flat, cascade, found, 3), 0);
    kmfb_afReleaseHidHaarClassifierCascade(&cascade, arena.get());
    afDestroyMemManager(&work);
}

TEST(FeatureCascadeTest, NoseFallsBackToTheEyeGeometry)
{
    // Eyes at (100, 100) and (160, 100) on a flat image: the nose model refuses every window,
    // so the nose tip is (130, 148) and the wings 6 pixels to either side.
    Arena arena;
    afMemManager* work = afCreateMemManager(70000, arena.get());
    afImage* grey = afCreateImage(260, 240, AF_IPL_DEPTH_8U, 1, work);
    // Grey rises by 7 per column and 3 per row and wraps at 256; pixel (100, 100) is 1000 & 255 =
    // 232.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 260; ++x)
            grey->pixels[y * grey->rowBytes + x] = MByte((x * 7 + y * 3) & 255);
    afFeaturePoints pts{};
    // These two points are the only ones set, the rest being zero, so the expected nose follows
    // from them alone.
    pts.p[FP_EYE1_OUTER] = {100, 100};
    pts.p[FP_EYE2_OUTER] = {160, 100};
    FeatureCascade* nose = LoadModel(arena.get(), afNoseModel);
    ASSERT_NE(nose, nullptr);
    // The fallback also returns 0, so only the points below show which positions were chosen.
    EXPECT_EQ(DetectNose(arena.get(), nose, grey, &pts), 0);
    kmfb_afReleaseHidHaarClassifierCascade(&nose, arena.get());
    // The tip's column is the midpoint of the eyes. With the eyes 60 apart, its drop of 48 rows is
    // four fifths of that distance, and the wings' offset of 6 is a tenth.
    EXPECT_EQ(pts.p[FP_NOSE_TIP].x, 130);
    EXPECT_EQ(pts.p[FP_NOSE_TIP].y, 148);
    EXPECT_EQ(pts.p[FP_NOSE_LEFT].x, 124);
    EXPECT_EQ(pts.p[FP_NOSE_RIGHT].x, 136);
    afDestroyMemManager(&work);
}
