// Region labelling and refinement on small hand-made masks and (Cb, Cr, Y) images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rer_base.h"
#include "rer_label.h"

namespace {

// A pool and a list over a w x h rectangle of a (Cb, Cr, Y) image of the same size.
struct Fixture {
    std::vector<uint32_t> mem = std::vector<uint32_t>(1 << 16);
    void* pool = mem.data();
    TRegionLabel list{};
    int w, h;
    std::vector<MByte> image;
    std::vector<MByte> mask;
    Fixture(int width, int height, int capacity = 1500) : w(width), h(height)
    {
        EXPECT_EQ(MemPoolInit(pool, MLong(mem.size() * 4)), 0);
        EXPECT_EQ(TRegionLabel_Init(pool, &list, 0, 0, w, h, w, h, capacity), 0);
        image.assign(size_t(w) * h * 3, 0);
        mask.assign(size_t(w) * h, 0);
        Fill(0, 0, w - 1, h - 1, 128, 128, 100); // grey
    }
    ~Fixture() { TRegionLabel_Clear(pool, &list); }
    void Fill(int x0, int y0, int x1, int y1, int cb, int cr, int y)
    {
        for (int j = y0; j <= y1; ++j)
            for (int i = x0; i <= x1; ++i) {
                MByte* s = &image[(size_t(j) * w + i) * 3];
                s[0] = MByte(cb);
                s[1] = MByte(cr);
                s[2] = MByte(y);
            }
    }
    // Mask from rows of text: '#' marked.
    void Mask(const std::vector<std::string>& rows)
    {
        for (size_t j = 0; j < rows.size(); ++j)
            for (size_t i = 0; i < rows[j].size(); ++i)
                mask[j * w + i] = rows[j][i] == '#' ? 255 : 0;
    }
    int Label(int x, int y) const { return list.map[size_t(y) * w + x]; }
};

TEST(RedEyeLabelTest, RunLabellingConnectivityAndNumbering)
{
    struct Case {
        std::vector<std::string> rows;
        int connectivity, count;
    } cases[] = {
        {{"....", ".#..", "...."}, 4, 1}, {{"#...", ".#..", "...."}, 4, 2},
        {{"#...", ".#..", "...."}, 8, 1},
        {{"#.#.#", "#.#.#", "#####"}, 4, 1}, // a comb joined at the bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[0] + "/" + c.rows[1] + " conn " + std::to_string(c.connectivity));
        Fixture f(int(c.rows[0].size()), int(c.rows.size()));
        f.Mask(c.rows);
        EXPECT_EQ(TRegionLabel_RegionLabel(f.pool, &f.list, f.mask.data(), c.connectivity, 255, 1),
            c.count);
        const MLong named = c.connectivity == 4
            ? TRegionLabel_RegionLabel4(f.pool, &f.list, f.mask.data(), 255, 1)
            : TRegionLabel_RegionLabel8(f.pool, &f.list, f.mask.data(), 255, 1);
        EXPECT_EQ(named, c.count);
    }
    // One pixel: area 1, its box is the pixel, and the first labelling keeps it.
    Fixture one(6, 5);
    one.Mask({"......", "......", "...#..", "......", "......"});
    one.Fill(3, 2, 3, 2, 120, 200, 90);
    ASSERT_EQ(
        TRegionLabel_SplitRegion_First(one.pool, &one.list, one.image.data(), one.mask.data()), 1);
    const TRedEyeRegion& r = one.list.regions[0];
    EXPECT_EQ(r.area, 1);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.x0, 3);
    EXPECT_EQ(r.x1, 3);
    EXPECT_EQ(r.y0, 2);
    EXPECT_EQ(r.y1, 2);

    // A U whose arms meet at the bottom is one region, numbered by the arm met first (rows
    // top to bottom, each right to left): before a blob further left on the top row.
    Fixture u(12, 4);
    u.Mask({"#....#...#..", ".....#...#..", ".....#####..", "............"});
    ASSERT_EQ(TRegionLabel_RegionLabel(u.pool, &u.list, u.mask.data(), 4, 255, 1), 2);
    EXPECT_EQ(u.Label(9, 0), 1);
    EXPECT_EQ(u.Label(5, 0), 1);
    EXPECT_EQ(u.Label(0, 0), 2);
    EXPECT_EQ(u.list.regions[0].area, 4 + 1 + 1 + 2 + 1);
    EXPECT_EQ(u.list.regions[0].x0, 5);
    EXPECT_EQ(u.list.regions[0].x1, 9);
    EXPECT_EQ(u.list.regions[0].y1, 2);
}

TEST(RedEyeLabelTest, RunLabelsThatRunOutLeaveTheRestUnlabelled)
{
    // A row of isolated pixels with room for three provisional labels (capacity 4).
    Fixture f(9, 1, 4);
    f.Mask({"#.#.#.#.#"});
    EXPECT_EQ(TRegionLabel_RegionLabel(f.pool, &f.list, f.mask.data(), 4, 255, 1), 3);
    EXPECT_EQ(f.Label(8, 0), 1);
    EXPECT_EQ(f.Label(4, 0), 3);
    EXPECT_EQ(f.Label(2, 0), 0);
}

TEST(RedEyeLabelTest, FinalNumberingFollowsCreationOrderAndLinks)
{
    // Provisional labels 9 (a root), 8 (linked to 9) and 7 (a root) of a capacity of 10.
    Fixture f(4, 1, 10);
    std::vector<TRegionEquivalence> links(10, TRegionEquivalence{});
    links[9] = {0, 3, 0, 2, 0, 0};
    links[8] = {9, 2, 1, 1, 0, 0};
    links[7] = {0, 1, 3, 3, 0, 0};
    std::vector<int32_t> finals(10, -1);
    ASSERT_EQ(AdjustIndexList(&f.list, links.data(), finals.data(), 9, 6), 2);
    EXPECT_EQ(finals[9], 1);
    EXPECT_EQ(finals[8], 1);
    EXPECT_EQ(finals[7], 2);
    EXPECT_EQ(f.list.regions[0].area, 3); // a link's area was added when it was linked
    EXPECT_EQ(f.list.regions[1].x0, 3);
    EXPECT_EQ(f.list.regions[1].index, 1);
    const int32_t provisional[4] = {9, 8, 0, 7};
    for (int i = 0; i < 4; ++i)
        f.list.map[i] = provisional[i];
    ReIndex(&f.list, finals.data());
    EXPECT_EQ(f.Label(0, 0), 1);
    EXPECT_EQ(f.Label(1, 0), 1);
    EXPECT_EQ(f.Label(2, 0), 0);
    EXPECT_EQ(f.Label(3, 0), 2);
}

TEST(RedEyeLabelTest, SplitByRednessDropsTheWeakPartOfARegion)
{
    // A 6 x 2 region: the left half faintly red, the right half strongly red.
    Fixture f(8, 4);
    f.Mask({"........", ".######.", ".######.", "........"});
    f.Fill(1, 1, 3, 2, 128, 140, 100); // ratio redness 255 * 12 / 101 = 30
    f.Fill(4, 1, 6, 2, 128, 200, 100); // 255 * 72 / 101 = 181
    ASSERT_EQ(TRegionLabel_SplitRegion_First(f.pool, &f.list, f.image.data(), f.mask.data()), 1);
    EXPECT_EQ(f.list.regions[0].area, 6);
    EXPECT_EQ(f.list.regions[0].x0, 4);
    EXPECT_EQ(f.Label(2, 1), 0);
}

TEST(RedEyeLabelTest, RefinementDropsBlobsInUniformAreasAndGrowsPupilsToTheirEdge)
{
    // Left: a 5 x 5 blob marked inside a 30 x 30 flat red area. Right: a red disc of radius 4
    // on grey skin whose 3 x 3 core alone is marked.
    Fixture f(80, 40);
    f.Fill(2, 2, 31, 31, 120, 190, 80);
    f.Fill(50, 20, 58, 28, 128, 128, 150);
    for (int y = 20; y <= 28; ++y)
        for (int x = 50; x <= 58; ++x)
            if ((x - 54) * (x - 54) + (y - 24) * (y - 24) <= 16)
                f.Fill(x, y, x, y, 125, 200, 70);
    for (int y = 14; y <= 18; ++y)
        for (int x = 14; x <= 18; ++x)
            f.mask[size_t(y) * f.w + x] = 255;
    for (int y = 23; y <= 25; ++y)
        for (int x = 53; x <= 55; ++x)
            f.mask[size_t(y) * f.w + x] = 255;
    ASSERT_EQ(TRegionLabel_SplitRegion_First(f.pool, &f.list, f.image.data(), f.mask.data()), 2);
    std::vector<MByte> work(size_t(f.w) * f.h);
    ASSERT_EQ(
        TRegionLabel_RegionRefine_Optimized(f.pool, &f.list, f.image.data(), work.data(), 6, 6), 1);
    const TRedEyeRegion& r = f.list.regions[0];
    EXPECT_EQ(r.x0, 50);
    EXPECT_EQ(r.x1, 58);
    EXPECT_EQ(r.y0, 20);
    EXPECT_EQ(r.y1, 28);
    EXPECT_EQ(r.area, 49); // the disc of radius 4
    EXPECT_EQ(f.Label(16, 16), 0);

    // Statistics over the region and its surroundings; then the map-scale means.
    ASSERT_EQ(TRegionLabel_Statistic(f.pool, &f.list, f.image.data()), 1);
    EXPECT_EQ(r.meanY, 70);
    EXPECT_EQ(r.meanCr, 72);
    EXPECT_EQ(r.meanCb, -3);
    EXPECT_EQ(r.inner, 255 * 72 / 71);
    EXPECT_EQ(r.outer, 0);
    ASSERT_EQ(TRegionLabel_Statistic1(f.pool, &f.list, f.image.data()), 1);
    EXPECT_EQ(r.inner, 255); // 128 + 128 * 72 / 71 clamped
    EXPECT_EQ(r.outer, 128);
}

TEST(RedEyeLabelTest, SizeFilterAndRanking)
{
    Fixture f(40, 10);
    f.Mask({"#.......................................", "........................................",
        "..###...........####################....", "..###...................................",
        "..###...................................", "........................................",
        "..........#####.........................", "..........#####.........................",
        "........................................", "........................................"});
    ASSERT_EQ(TRegionLabel_RegionLabel(f.pool, &f.list, f.mask.data(), 4, 255, 1), 4);
    // Too long (extent 19 >= 15) goes; the rest stay, removed entries keep their place.
    EXPECT_EQ(TRegionLabel_RemoveRegionSize(f.pool, &f.list, 128, 0, 15, 0), 4);
    int valid = 0;
    for (int i = 0; i < 4; ++i)
        valid += f.list.regions[i].index >= 0;
    EXPECT_EQ(valid, 3);
    // The largest area ranks first (32 per pixel outweighs small redness differences).
    ASSERT_EQ(TRegionLabel_SortEvaluation(f.pool, &f.list), 3);
    EXPECT_EQ(f.list.regions[0].area, 10);
    EXPECT_EQ(f.list.regions[1].area, 9);
    EXPECT_EQ(f.list.regions[2].area, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.list.regions[i].index, i);
    // Compaction rewrites the map: the removed region's pixels become 0.
    Fixture g(40, 3);
    g.Mask({"####################....#", "........................#", "........................."});
    ASSERT_EQ(TRegionLabel_RegionLabel(g.pool, &g.list, g.mask.data(), 4, 255, 1), 2);
    EXPECT_EQ(TRegionLabel_RemoveRegionSize(g.pool, &g.list, 128, 0, 15, 1), 1);
    EXPECT_EQ(g.Label(24, 1), 1);
    EXPECT_EQ(g.Label(0, 0), 0);
}

} // namespace
