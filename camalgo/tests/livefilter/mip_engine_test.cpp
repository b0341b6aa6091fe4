// The MIP effect engine: creation and merging, per-effect set-up, the processing driver's
// rectangles and bands, and the kernels on flat colours, ramps and a photograph.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "mip.h"
#include "photo.h"

using namespace livefilter_test;

namespace {

// Owns one engine handle for the length of a scope. The constructor does not fail by itself: it
// stores the result of MIPCreate in created, and a test has to check that for 0 before it calls
// stage(). Two Engine objects must not hold the same handle, because each destructor destroys what
// it holds.
struct Engine {
    MHandle h = nullptr;
    // Starts at -1, which differs from the codes 0, 2 and 3 that the tests expect from MIPCreate.
    MRESULT created = -1;
    // The effect list is a by-value copy that dies when the constructor returns, but the parameter
    // pointers inside it still address the caller's records. A change that MIPCreate makes to a
    // record is therefore visible to the test afterwards.
    Engine(MDWord format, MLong w, MLong h0, std::vector<MIP_EFFECT> effects)
    {
        // One description serves as input and output, so engines built here do not convert or
        // scale.
        MIP_IMGINFO info{format, w, h0};
        MIP_EFFECTLIST list{effects.data(), MLong(effects.size()), 0};
        created = MIPCreate(&info, &info, &list, &h);
    }
    ~Engine() { MIPDestroy(h); }
    // The handle is read as an array of stage pointers. The entry after the last stage is null,
    // which the merging test relies on when it looks at stage(1).
    MIP_STAGE* stage(int i) const { return static_cast<MIP_HANDLE>(h)[i]; }
};

// A picture in one of the engine's layouts with its planes.
struct Picture {
    // The planes point into the buffer of data, so data must not be resized after construction,
    // and a copied Picture would still address the pixels of the one it was copied from.
    MDWord format;
    int w, h;
    std::vector<uint8_t> data;
    MIP_PLANES planes{};
    Picture(MDWord f, int w0, int h0) : format(f), w(w0), h(h0)
    {
        // Planar 4:2:0 keeps the three planes back to back with no padding. For 16 x 8 pixels that
        // is 192 bytes: luma at 0, U at 128 and V at 160. The sizes add up exactly only when width
        // and height are even.
        if (f == 0x50000811) {
            data.assign(size_t(w) * h * 3 / 2, 0);
            planes.pPlane[0] = data.data();
            planes.pPlane[1] = data.data() + w * h;
            planes.pPlane[2] = planes.pPlane[1] + (w / 2) * (h / 2);
            planes.lPitch[0] = w;
            planes.lPitch[1] = planes.lPitch[2] = w / 2;
        } else {
            // Two bytes per pixel for the two packed 16-bit layouts, one for grey, three for
            // whatever else is passed. Planes 1 and 2 stay null here.
            const int bytes = f == 0x50000410 || f == 0x15000454 ? 2 : (f == 0x64000000 ? 1 : 3);
            data.assign(size_t(w) * h * bytes, 0);
            planes.pPlane[0] = data.data();
            planes.lPitch[0] = w * bytes;
        }
    }
    uint8_t* y(int x, int row) { return planes.pPlane[0] + row * planes.lPitch[0] + x; }
    // Needs a picture of the planar layout, since the other layouts leave planes 1 and 2 null.
    // Filling whole planes in one call works because the constructor sets each pitch to the
    // plane's width.
    void fillI420(uint8_t Y, uint8_t U, uint8_t V)
    {
        std::memset(planes.pPlane[0], Y, size_t(w) * h);
        std::memset(planes.pPlane[1], U, size_t(w / 2) * (h / 2));
        std::memset(planes.pPlane[2], V, size_t(w / 2) * (h / 2));
    }
};

MIP_EFFECT Effect(MDWord id, void* p = nullptr, MLong size = 0) { return MIP_EFFECT{id, p, size}; }

TEST(MipCreateTest, CartoonStageOnPackedPreview)
{
    MIP_CARTOON_PARAM cartoon{3, 10};
    Engine e(0x50000410, 640, 480, {Effect(0x3500, &cartoon, 8)});
    ASSERT_EQ(e.created, 0);
    MIP_STAGE* s = e.stage(0);
    EXPECT_EQ(s->stageCount, 1);
    EXPECT_EQ(s->pix.dwKind, 66u);
    // The first parameter is the reach of the filter in rows: 3 above, and a window of 3 + 1 + 3 =
    // 7 rows.
    EXPECT_EQ(s->slot->lAbove, 3);
    EXPECT_EQ(s->slot->lWindow, 7);
    // The expected size grows with the picture width: (640 + 192) x 4 = 3328 bytes.
    EXPECT_EQ(s->tableSize, (640 + 192) * 4);
    // The clip table is indexed by value + 256 so that negative values have an entry. Index 246
    // stands for -10 and holds 0; index 556 stands for 300 and holds 255.
    EXPECT_EQ(s->table[256 - 10], 0); // clip table at the start
    EXPECT_EQ(s->table[256 + 300], 255);

    // Both parameters are out of range, one at each end: 60 comes down to the upper limit 40, and
    // 1 goes up to the lower limit 2.
    MIP_CARTOON_PARAM wide{60, 1};
    Engine clamped(0x50000410, 64, 48, {Effect(0x3500, &wide, 8)});
    ASSERT_EQ(clamped.created, 0);
    EXPECT_EQ(clamped.stage(0)->param[0], 40);
    EXPECT_EQ(clamped.stage(0)->param[1], 2);
}

TEST(MipCreateTest, TableEffectsMergeIntoOneStage)
{
    MLong levels[2] = {10, 20};
    {
        // Levels and negative are both table look-ups, so the engine can compose them into one
        // table and run one stage. The loop below checks that the composition follows list order:
        // levels first, negative second.
        Engine e(0x16000777, 8, 8, {Effect(0x1300, levels, 8), Effect(0x1800)});
        ASSERT_EQ(e.created, 0);
        EXPECT_EQ(e.stage(0)->stageCount, 1);
        EXPECT_EQ(e.stage(1), nullptr);
        EXPECT_EQ(e.stage(0)->tableKind, 5);
        // Adding 107, half of 215, rounds the division to nearest. For i = 100 the levels give (90
        // x 255 + 107) / 215 = 107, and the negative makes it 148. For i = 226 the shifted value
        // 236 is above 235, so 255 becomes 0. Swapping the two effects would give other numbers.
        for (int i = 0; i < 256; ++i) {
            // levels with offset 10 and cut 20, then the negative
            int v = i + 10 < 20 ? 0 : (i + 10 > 235 ? 255 : ((i + 10 - 20) * 255 + 107) / 215);
            ASSERT_EQ(e.stage(0)->table[i], 255 - std::clamp(v, 0, 255)) << i;
        }
    }
    {
        MLong gains[3] = {0, 100, -50};
        // Three table effects in a row still fold into one stage. With the three-gain effect among
        // them the table is of kind 9, where the pair above gave kind 5.
        Engine e(0x16000777, 8, 8,
            {Effect(0x1300, levels, 8), Effect(0x3000), Effect(0x1F00, gains, 12)});
        ASSERT_EQ(e.created, 0);
        EXPECT_EQ(e.stage(0)->stageCount, 1);
        EXPECT_EQ(e.stage(0)->tableKind, 9);
    }
    {
        MLong matrix[12] = {256, 0, 0, 0, 0, 256, 0, 0, 0, 0, 256, 0};
        // The matrix effect 0x1600 can start a merged stage but cannot join one that has begun, so
        // placing it after the negative leaves two stages.
        Engine e(0x16000777, 8, 8, {Effect(0x1800), Effect(0x1600, matrix, 48)});
        ASSERT_EQ(e.created, 0);
        EXPECT_EQ(e.stage(0)->stageCount, 2);
        Engine yuv(0x50000811, 8, 8, {Effect(0x1700), Effect(0x1800)});
        EXPECT_EQ(yuv.created, 3); // several stages run on RGB only
    }
    // The order of the arguments matters: the first is the earlier effect. 0x1600 before 0x1300
    // merges, the reverse does not.
    EXPECT_EQ(MIPIsSupEffMerge(0x1600, 0x1300), 1);
    EXPECT_EQ(MIPIsSupEffMerge(0x1300, 0x1600), 0);
    MIP_EFFECT two[2] = {Effect(0x1300), Effect(0x1600)};
    MIP_EFFECTLIST list{two, 2, 0};
    // The list query is a different question from the pair query: it answers 1 for this list
    // although the pair, in this order, was just refused. Another format, or a list of one effect,
    // gives 0.
    EXPECT_EQ(MIPMergeable(0x16000777, &list), 1);
    EXPECT_EQ(MIPMergeable(0x06000777, &list), 0);
    list.lCount = 1;
    EXPECT_EQ(MIPMergeable(0x16000777, &list), 0);
}

TEST(MipCreateTest, RefusalsAndSetUpValues)
{
    MLong strength = 50;
    // Two codes are told apart here. 3 means the effect is not available for a format the engine
    // knows; 2 means the arguments themselves are unusable, such as an unknown format, an empty
    // effect list, a null description or differing picture sizes.
    EXPECT_EQ(Engine(0x50000410, 64, 48, {Effect(0x1A00, &strength, 4)}).created, 3);
    EXPECT_EQ(Engine(0x16000777, 64, 48, {Effect(0x2300)}).created, 3);
    EXPECT_EQ(Engine(0x16000777, 64, 48, {Effect(0x7700)}).created, 3);
    EXPECT_EQ(Engine(0x50000811, 64, 48, {Effect(0x1300)}).created, 3); // levels: RGB and grey only
    EXPECT_EQ(Engine(0x12345678, 64, 48, {Effect(0x1800)}).created, 2);
    EXPECT_EQ(Engine(0x16000777, 64, 48, {}).created, 2);
    MIP_IMGINFO a{0x16000777, 64, 48}, b{0x16000777, 64, 47};
    MIP_EFFECT neg = Effect(0x1800);
    MIP_EFFECTLIST list{&neg, 1, 0};
    // A made-up handle value shows whether a failing call writes to the output. It must not be
    // passed to MIPDestroy.
    MHandle h = reinterpret_cast<MHandle>(0x1);
    EXPECT_EQ(MIPCreate(&a, &b, &list, &h), 2);
    EXPECT_EQ(h, reinterpret_cast<MHandle>(0x1)); // untouched on failure
    EXPECT_EQ(MIPCreate(nullptr, &a, &list, &h), 2);

    // The blend colour in the stage's colour model: red as BT.601 full-range Y Cb Cr.
    uint8_t colour[8] = {100, 0, 0, 0, 255, 0, 0, 0};
    // The record is a 32-bit level in the first four bytes, low byte first, followed by the colour
    // bytes.
    Engine red(0x50000811, 16, 16, {Effect(0x1200, colour, 8)});
    ASSERT_EQ(red.created, 0);
    // Worked out for R = 255: Y is 0.299 x 255 = 76.2, stored as 76; Cb is 128 - 0.1687 x 255 =
    // 85; Cr is 128 + 127.5 = 255.5, which has to stay within a byte and ends at 255.
    EXPECT_EQ(red.stage(0)->constColour[0], 76);
    EXPECT_EQ(red.stage(0)->constColour[1], 85);
    EXPECT_EQ(red.stage(0)->constColour[2], 255);
    // The level is limited in the caller's own record.
    MLong level[2] = {500, 0};
    Engine blend(0x16000777, 16, 16, {Effect(0x1200, level, 8)});
    EXPECT_EQ(level[0], 100);
    // A record of the wrong size is not copied: the effect runs with zero parameters.
    MLong cartoon[3] = {9, 9, 9};
    Engine wrongSize(0x50000410, 16, 16, {Effect(0x3500, cartoon, 12)});
    ASSERT_EQ(wrongSize.created, 0);
    // The zeros that replace the refused record are then raised to the lower limits, 1 for the
    // first parameter and 2 for the second. Neither value is one of the caller's nines.
    EXPECT_EQ(wrongSize.stage(0)->param[0], 1);
    EXPECT_EQ(wrongSize.stage(0)->param[1], 2);
}

TEST(MipCreateTest, LightnessMapTablesOnYuvMeetTheirSamplePoints)
{
    Engine e(0x50000811, 16, 16, {Effect(0x2700)});
    ASSERT_EQ(e.created, 0);
    const MIP_STAGE* s = e.stage(0);
    // The layout read below needs 2048 bytes: 256 16-bit luma entries, 256 16-bit chroma entries
    // from byte 512, and four byte curves of 256 entries from byte 1024.
    ASSERT_GE(s->tableSize, 2048);
    MWord luma[256], chroma[256];
    // Copying into MWord arrays avoids reading 16-bit values through a byte pointer, which would
    // depend on alignment and break the aliasing rules.
    std::memcpy(luma, s->table, sizeof luma);
    std::memcpy(chroma, s->table + 512, sizeof chroma);
    // The points lie on a straight line rounded down: 128 x 15536 / 255 = 7798.5 gives 7798. The
    // chroma points follow 7484 in the same way, where 3756.7 gives 3756.
    const int lumaPoints[][2] = {{0, 0}, {1, 60}, {128, 7798}, {255, 15536}};
    for (const auto& p : lumaPoints)
        EXPECT_EQ(luma[p[0]], p[1]) << p[0];
    const int chromaPoints[][2] = {{0, 0}, {1, 29}, {128, 3756}, {255, 7484}};
    for (const auto& p : chromaPoints)
        EXPECT_EQ(chroma[p[0]], p[1]) << p[0];
    const MByte* bytes = s->table + 1024;
    // Each triple is curve number, index and expected byte. {1, 64, 72} reads bytes[256 + 64] and
    // expects 72.
    const int curvePoints[][3] = {{0, 0, 16}, {0, 64, 64}, {0, 128, 113}, {0, 192, 162},
        {0, 255, 210}, {1, 0, 0}, {1, 64, 72}, {1, 128, 134}, {1, 192, 197}, {1, 255, 253},
        {2, 0, 128}, {2, 30, 102}, {2, 255, 128}, {3, 0, 128}, {3, 99, 140}, {3, 255, 128}};
    for (const auto& p : curvePoints)
        EXPECT_EQ(bytes[256 * p[0] + p[1]], p[2]) << p[0] << " at " << p[1];
}

TEST(MipDriverTest, RectanglesSupportAndMaxLines)
{
    MIP_CARTOON_PARAM cartoon{3, 10};
    Engine e(0x50000410, 640, 480, {Effect(0x3500, &cartoon, 8)});
    ASSERT_EQ(e.created, 0);
    // The rectangle left empty is the one MIPCalcRect computes. From an input of rows 224 to 448
    // the output reaches 3 rows further on both sides, 221 to 451, but stops at the picture's
    // edge, so a top of 0 stays 0. From an output the input shrinks by 3 on inner sides. An output
    // of rows 300 to 303 shrinks to nothing, and the expected input is the empty rectangle.
    struct Case {
        MRECT in, out, wantIn, wantOut;
    } cases[] = {
        {{0, 224, 640, 448}, {}, {0, 224, 640, 448}, {0, 221, 640, 451}},
        {{0, 0, 640, 224}, {}, {0, 0, 640, 224}, {0, 0, 640, 227}},
        {{}, {0, 221, 640, 451}, {0, 224, 640, 448}, {0, 221, 640, 451}},
        {{}, {0, 300, 640, 303}, {}, {0, 300, 640, 303}},
    };
    // The case is taken by value because MIPCalcRect writes into the rectangles it is given, while
    // the want fields must keep their values.
    for (Case c : cases) {
        ASSERT_EQ(MIPCalcRect(e.h, &c.in, &c.out), 0);
        EXPECT_EQ(c.in.top, c.wantIn.top);
        EXPECT_EQ(c.in.bottom, c.wantIn.bottom);
        EXPECT_EQ(c.out.top, c.wantOut.top);
        EXPECT_EQ(c.out.bottom, c.wantOut.bottom);
        EXPECT_EQ(c.out.right, c.wantOut.right);
    }
    MRECT r{};
    EXPECT_EQ(MIPCalcRect(e.h, nullptr, &r), 2);
    MLong lines = 0;
    ASSERT_EQ(MIPGetMaxOutLine(e.h, 400, &lines), 0);
    // 400 input lines plus the reach of 3 make 403. For 479 the sum of 482 is cut to the picture
    // height of 480.
    EXPECT_EQ(lines, 403);
    ASSERT_EQ(MIPGetMaxOutLine(e.h, 479, &lines), 0);
    EXPECT_EQ(lines, 480);
    EXPECT_EQ(MIPIsSupport(0x50000410, 0x3500), 1);
    EXPECT_EQ(MIPIsSupport(0x50000811, 0x1300), 0);
    EXPECT_EQ(MIPIsSupport(0x64000000, 0x2700), 0);
    EXPECT_EQ(MIPIsSupport(0x70020011, 0x3500), 0);
    EXPECT_EQ(MIPIsSupport(0x16000777, 0x4B00), 1);
    EXPECT_EQ(MIPIsSameInOutArea(0x1800), 1);
    EXPECT_EQ(MIPIsSameInOutArea(0x3500), 0);
    // An empty rectangle is refused.
    Picture p(0x50000410, 640, 480);
    // Top equals bottom, so the rectangle has no rows. The result is the same code 2 that a null
    // handle gets.
    MRECT flat{0, 10, 640, 10};
    EXPECT_EQ(MIPProcess(e.h, &p.planes, &p.planes, &flat), 2);
    EXPECT_EQ(MIPProcess(nullptr, &p.planes, &p.planes, nullptr), 2);
}

// One pixel through one effect: the general path or the fast kernel, whichever runs.
struct PointCase {
    MDWord effect, format;
    // Values are in the order R, G, B or Y, U, V. RGB pictures store blue first, so the test swaps
    // the order when it writes and reads pixels.
    uint8_t in[3], out[3];
};

// Every identifier (multiples of 0x100 and a few that are not) against the engine's published
// lists: the format classes each effect is offered for, the effects whose output area is their
// input area, and the two sets of table effects that merge into one stage.
TEST(MipDriverTest, EffectQueriesFollowTheListsForEveryIdentifier)
{
    // The first three sets do not overlap and grow narrower: RGB, grey and planar; RGB and grey;
    // RGB alone. They describe what MIPIsSupport reports, not what MIPCreate accepts: 0x5300 is in
    // none of them, yet another test creates it on RGB.
    const std::set<MDWord> all = {0x1100, 0x1200, 0x1700, 0x1800, 0x1A00, 0x1B00, 0x1D00, 0x1E00,
        0x2500, 0x2600, 0x2800, 0x2A00, 0x2C00, 0x2F00, 0x3100, 0x3400, 0x3500, 0x3700, 0x3800,
        0x3900, 0x4200, 0x4400, 0x4A00, 0x4E00, 0x5600};
    const std::set<MDWord> rgbAndGrey
        = {0x1300, 0x1600, 0x1C00, 0x2000, 0x2100, 0x2200, 0x2B00, 0x3000, 0x4500, 0x4600};
    const std::set<MDWord> rgbOnly = {0x1400, 0x1F00, 0x2D00, 0x2E00, 0x3300, 0x3C00, 0x3D00,
        0x3F00, 0x4700, 0x4800, 0x4900, 0x4B00, 0x4C00, 0x4D00, 0x4F00, 0x5000, 0x5100};
    // This query is independent of support: 0x1500 and 0x1900 appear here although no format list
    // has them.
    const std::set<MDWord> sameArea = {0x1100, 0x1200, 0x1300, 0x1400, 0x1500, 0x1600, 0x1700,
        0x1800, 0x1900, 0x1F00, 0x2000, 0x2100, 0x2600, 0x2700, 0x2800, 0x2A00, 0x2B00, 0x2D00,
        0x2E00, 0x2F00, 0x3000, 0x3300, 0x3400, 0x3700, 0x3800, 0x3900, 0x3C00, 0x3D00, 0x4500,
        0x4600, 0x4700, 0x4800, 0x4900, 0x4A00, 0x4B00, 0x4C00, 0x4D00, 0x5600};
    const std::set<MDWord> first
        = {0x1300, 0x1600, 0x1800, 0x1F00, 0x2100, 0x2D00, 0x3000, 0x4500, 0x4600, 0x4800, 0x4900};
    // The difference from the previous set is 0x1600, 0x4500 and 0x4600, which can begin a merged
    // stage but cannot follow another table effect.
    const std::set<MDWord> second
        = {0x1300, 0x1800, 0x1F00, 0x2100, 0x2D00, 0x3000, 0x4800, 0x4900};
    std::vector<MDWord> ids;
    for (MDWord id = 0; id <= 0x7F00; id += 0x100)
        ids.push_back(id);
    // Near misses that must be answered with 0. A look-up that dropped the low byte would take
    // 0x13FF for 0x1300, and one that kept 16 bits would take 0x11300 for it.
    for (MDWord odd : {0x1301u, 0x13FFu, 0x35FFu, 0x11300u})
        ids.push_back(odd);
    auto in = [](const std::set<MDWord>& set, MDWord id) { return set.count(id) != 0 ? 1 : 0; };
    for (MDWord id : ids) {
        SCOPED_TRACE(::testing::Message() << std::hex << "effect 0x" << id);
        // 0x2700 is added by hand because it fits none of the three sets: it is offered on RGB and
        // planar pictures but not on grey.
        const int rgb = in(all, id) | in(rgbAndGrey, id) | in(rgbOnly, id) | (id == 0x2700);
        EXPECT_EQ(MIPIsSupport(0x16000777, id), rgb);
        EXPECT_EQ(MIPIsSupport(0x15000454, id), rgb);
        EXPECT_EQ(MIPIsSupport(0x64000000, id), in(all, id) | in(rgbAndGrey, id));
        EXPECT_EQ(MIPIsSupport(0x50000811, id), in(all, id) | (id == 0x2700));
        EXPECT_EQ(MIPIsSupport(0x44000000, id), 0); // a class the engine offers nothing for
        EXPECT_EQ(MIPIsSameInOutArea(id), in(sameArea, id));
        EXPECT_EQ(MIPIsSupEffMerge(id, 0x1300), in(first, id));
        EXPECT_EQ(MIPIsSupEffMerge(0x1300, id), in(second, id));
    }
}

TEST(MipKernelTest, PointEffectsOnSinglePixels)
{
    // For example, 0x2E00 moves each channel half-way to the largest one: with {200, 100, 0} green
    // becomes (100 + 200) / 2 = 150 and blue 100. Several effects appear twice to reach a second
    // layout or the other side of a threshold.
    const PointCase cases[] = {
        {0x2800, 0x50000811, {40, 90, 200}, {215, 128, 128}},   // inverted grey on Y U V
        {0x5000, 0x16000777, {5, 210, 77}, {0, 255, 77}},       // red/green stretch on R G B
        {0x2E00, 0x16000777, {200, 100, 0}, {200, 150, 100}},   // half-way to the maximum
        {0x3300, 0x16000777, {30, 30, 30}, {20, 0, 0}},         // grey: only the shifts
        {0x1700, 0x16000777, {255, 0, 0}, {76, 76, 76}},        // grey of pure red
        {0x1800, 0x16000777, {0, 100, 255}, {255, 155, 0}},     // negative
        {0x4800, 0x16000777, {230, 250, 10}, {255, 255, 20}},   // warm shift
        {0x2F00, 0x50000811, {100, 10, 10}, {65, 147, 110}},    // blue tone
        {0x2000, 0x16000777, {250, 250, 250}, {255, 255, 255}}, // dither: 255, not 266
        {0x3D00, 0x16000777, {0, 0, 0}, {0, 0, 0}},
        {0x4900, 0x16000777, {20, 250, 77}, {0, 255, 77}},   // cool shift
        {0x3F00, 0x16000777, {90, 90, 90}, {235, 235, 235}}, // colour sketch: flat is 235
        {0x3F00, 0x50000811, {90, 40, 200}, {235, 40, 200}},
        {0x5300, 0x16000777, {100, 100, 100}, {100, 100, 100}}, // glow: dark areas kept
        {0x5300, 0x16000777, {200, 200, 200}, {255, 255, 255}}, // bright ones through the curve
        {0x4F00, 0x16000777, {36, 36, 36}, {0, 0, 0}},          // pencil: 36 stretches to 0
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.effect);
        // Two by two is the smallest picture that has a whole chroma sample in 4:2:0. Its four
        // pixels are equal, so effects that look at neighbours see a flat area and can be checked
        // like point effects.
        Engine e(c.format, 2, 2, {Effect(c.effect)});
        ASSERT_EQ(e.created, 0);
        Picture src(c.format, 2, 2), dst(c.format, 2, 2);
        if (c.format == 0x50000811) {
            src.fillI420(c.in[0], c.in[1], c.in[2]);
        } else {
            for (int i = 0; i < 4; ++i) {
                src.data[3 * i] = c.in[2]; // blue first
                src.data[3 * i + 1] = c.in[1];
                src.data[3 * i + 2] = c.in[0];
            }
        }
        ASSERT_EQ(MIPProcess(e.h, &dst.planes, &src.planes, nullptr), 0);
        if (c.format == 0x50000811) {
            EXPECT_EQ(dst.data[0], c.out[0]);
            EXPECT_EQ(*dst.planes.pPlane[1], c.out[1]);
            EXPECT_EQ(*dst.planes.pPlane[2], c.out[2]);
        } else {
            // Reads the first pixel back in the same swapped order: byte 2 is red and is compared
            // with the first expected value.
            EXPECT_EQ(dst.data[2], c.out[0]);
            EXPECT_EQ(dst.data[1], c.out[1]);
            EXPECT_EQ(dst.data[0], c.out[2]);
        }
    }
}

// A 5 x 4 RGB picture whose pixels all differ, through a positional effect.
struct Positional {
    // Pixel i = y x 5 + x has red 200 + i, at most 219, so nothing wraps and one red value tells
    // exactly which source pixel landed in a place. That is why most checks compare red alone.
    static constexpr int W = 5, H = 4;
    std::vector<uint8_t> src = std::vector<uint8_t>(W * H * 3),
                         dst = std::vector<uint8_t>(W * H * 3);
    Positional()
    {
        for (int i = 0; i < W * H; ++i) {
            src[3 * i] = uint8_t(10 + i);      // blue
            src[3 * i + 1] = uint8_t(100 + i); // green
            src[3 * i + 2] = uint8_t(200 + i); // red
        }
    }
    // Builds an engine for one effect, runs it once from src to dst and destroys it. The result is
    // the creation code if that fails, otherwise the processing code, so a caller sees a refusal
    // from either step. After a failed creation dst keeps its zeros.
    MRESULT run(MDWord effect, void* record = nullptr, MLong size = 0)
    {
        MIP_EFFECT e{effect, record, size};
        MIP_EFFECTLIST list{&e, 1, 0};
        MIP_IMGINFO info{0x16000777, W, H};
        MHandle h = nullptr;
        MRESULT r = MIPCreate(&info, &info, &list, &h);
        if (r != 0)
            return r;
        MIP_PLANES s{{src.data(), nullptr, nullptr}, {3 * W, 0, 0}},
            d{{dst.data(), nullptr, nullptr}, {3 * W, 0, 0}};
        r = MIPProcess(h, &d, &s, nullptr);
        MIPDestroy(h);
        return r;
    }
    // Blue is stored first, so red is the third byte. For (3, 1) the index is (5 + 3) x 3 + 2 =
    // 26, where src holds 208.
    int red(const std::vector<uint8_t>& p, int x, int y) const { return p[(y * W + x) * 3 + 2]; }
};

TEST(MipKernelTest, PositionalEffectsMovePixelsAsPromised)
{
    // In a row of 5, column x takes column 4 - x: 3 from 1, 4 from 0, and the middle column 2
    // stays. An odd width is what brings that middle case in.
    Positional mirror;
    ASSERT_EQ(mirror.run(0x2A00), 0);
    for (int y = 0; y < Positional::H; ++y) {
        EXPECT_EQ(mirror.red(mirror.dst, 3, y), mirror.red(mirror.src, 1, y));
        EXPECT_EQ(mirror.red(mirror.dst, 4, y), mirror.red(mirror.src, 0, y));
        EXPECT_EQ(mirror.red(mirror.dst, 2, y), mirror.red(mirror.src, 2, y));
    }
    // Dividing and multiplying back gives the top left corner of the block: with size 2, pixel (3,
    // 3) takes (2, 2). Column 4 starts a block that the picture cuts off and keeps its own value.
    // Size 1 must change nothing.
    for (MLong size : {1, 2}) {
        Positional mosaic;
        ASSERT_EQ(mosaic.run(0x4200, &size, 4), 0);
        for (int y = 0; y < Positional::H; ++y)
            for (int x = 0; x < Positional::W; ++x)
                EXPECT_EQ(mosaic.red(mosaic.dst, x, y),
                    mosaic.red(mosaic.src, x / size * size, y / size * size))
                    << size << " " << x << "," << y;
    }
    MLong flatLens[2] = {1, 0}; // strength 0: every scale is 1.0
    Positional lens;
    ASSERT_EQ(lens.run(0x2500, flatLens, 8), 0);
    EXPECT_EQ(lens.dst, lens.src);
    // Jitter of amplitude 1 takes every pixel from one row up and one column left.
    MLong amplitude = 1;
    // Pixel (3, 2) receives red 207, the value of (2, 1). Pixel (0, 0) has no row above and no
    // column to its left, so it has to keep its own.
    Positional jitter;
    ASSERT_EQ(jitter.run(0x5200, &amplitude, 4), 0);
    EXPECT_EQ(jitter.red(jitter.dst, 3, 2), jitter.red(jitter.src, 2, 1));
    EXPECT_EQ(jitter.red(jitter.dst, 0, 0), jitter.red(jitter.src, 0, 0));
}

TEST(MipKernelTest, SpotlightAndBleachAroundACentre)
{
    // Spotlight of radius 20 at (2, 2): the centre gets c' x 294912 >> 16 with c' = c/4 + c/16.
    MLong spot[3] = {20, 2, 2};
    // Here c = 212 and c' = 53 + 13 = 66. The factor 294912 / 65536 is 4.5, so the product is 297
    // and the result is limited to 255.
    Positional s;
    ASSERT_EQ(s.run(0x2B00, spot, 12), 0);
    const int c = s.red(s.src, 2, 2), cc = (c >> 2) + (c >> 4);
    EXPECT_EQ(s.red(s.dst, 2, 2), std::min(255, (cc * 294912) >> 16));
    MLong small[3] = {1, 0, 0};
    // With radius 1 around (0, 0), pixel (4, 3) lies outside and gets no boost, just the dimmed
    // value: 219 gives 54 + 13 = 67.
    Positional outside;
    ASSERT_EQ(outside.run(0x2B00, small, 12), 0);
    EXPECT_EQ(outside.red(outside.dst, 4, 3),
        (outside.red(outside.src, 4, 3) >> 2) + (outside.red(outside.src, 4, 3) >> 4));
    // Bleach of radius 2 at (0, 0): inside r/2 unchanged; beyond r every channel is the largest.
    MLong bleach[3] = {2, 0, 0};
    Positional b;
    ASSERT_EQ(b.run(0x4C00, bleach, 12), 0);
    EXPECT_EQ(b.dst[0], b.src[0]);
    // The offset of pixel (4, 3), five pixels from the centre. Its blue 29 and green 119 must both
    // become 219, its red, which is the largest channel.
    const size_t far = (3 * Positional::W + 4) * 3;
    EXPECT_EQ(b.dst[far], b.src[far + 2]);
    EXPECT_EQ(b.dst[far + 1], b.src[far + 2]);
}

TEST(MipKernelTest, TexturesHalftoneRotationChannelTablesAndVignette)
{
    // A texture of mid grey leaves the picture as it is; a white one lifts its luma.
    std::vector<uint8_t> grey(4 * 4, 128), white(4 * 4, 255), black(4 * 4, 0);
    // The record is an MBITMAP followed by a 4-byte mode. It stores a pointer to the pixels, so
    // the texture is taken by reference and must outlive the record. Copying with memcpy avoids
    // placing a struct into a byte buffer of unsuitable alignment.
    auto record = [](std::vector<uint8_t>& tex, MLong mode) {
        std::vector<uint8_t> r(sizeof(MBITMAP) + 4);
        MBITMAP t{};
        t.dwPixelArrayFormat = 0x64000000;
        t.lWidth = t.lHeight = 4;
        t.lPitch[0] = 4;
        t.pPlane[0] = tex.data();
        std::memcpy(r.data(), &t, sizeof t);
        std::memcpy(r.data() + sizeof t, &mode, 4);
        return r;
    };
    auto flatGrey = record(grey, 0), lift = record(white, 1), dark = record(black, 0);
    // The picture is 5 pixels wide and the texture 4, so comparing whole pictures also covers a
    // column beyond the texture's width.
    Positional overlay;
    ASSERT_EQ(overlay.run(0x3700, flatGrey.data(), MLong(flatGrey.size())), 0);
    EXPECT_EQ(overlay.dst, overlay.src);
    Positional lifted;
    ASSERT_EQ(lifted.run(0x3900, lift.data(), MLong(lift.size())), 0);
    EXPECT_GT(lifted.dst[1], lifted.src[1]);
    // Halftone over an all-black texture: white wherever the luma is above 0.
    Positional halftone;
    // The darkest pixel is B 10, G 100, R 200, so the luma is above 0 everywhere and the whole
    // output must be white.
    ASSERT_EQ(halftone.run(0x5600, dark.data(), MLong(dark.size())), 0);
    EXPECT_EQ(halftone.dst, std::vector<uint8_t>(halftone.dst.size(), 255));
    // A record of zeros has the right size but describes a texture with no pixels. run() then
    // reports 2, whichever step refuses it.
    std::vector<uint8_t> noTexture(sizeof(MBITMAP) + 4, 0);
    EXPECT_EQ(Positional().run(0x3700, noTexture.data(), MLong(noTexture.size())), 2);

    // Rotation by 0 reproduces the picture, with and without interpolation.
    for (MLong bilinear : {0, 1}) {
        MLong angle[2] = {0, bilinear};
        Positional rotate;
        ASSERT_EQ(rotate.run(0x4400, angle, 8), 0);
        EXPECT_EQ(rotate.dst, rotate.src);
    }
    // Channel tables of amount 0 are the identity; amount 100 is a square-root curve.
    for (MLong amount : {0, 100}) {
        Positional tables;
        ASSERT_EQ(tables.run(0x5500, &amount, 4), 0);
        for (size_t i = 0; i < tables.src.size(); ++i) {
            // For a level of 100 the curve gives 255 x sqrt(100 / 255) = 159.7, cut to 159. The
            // tolerance of 1 covers a different rounding in the engine.
            const int want
                = amount == 0 ? tables.src[i] : int(255 * std::sqrt(tables.src[i] / 255.0));
            EXPECT_NEAR(tables.dst[i], want, 1) << i;
        }
    }
    // The vignette leaves its centre (135/256 W, 120/256 H) alone and darkens the corners;
    // an unknown variant writes nothing.
    const int W = 256, H = 256;
    // The destination starts at 7, a value the vignette input does not contain, so untouched bytes
    // can be recognised. A size of 256 turns the centre fractions into whole pixel positions.
    std::vector<uint8_t> src(W * H * 3, 200), dst(W * H * 3, 7);
    // Variant 3 has to run first: its check needs the 7 that variant 2 then overwrites. The record
    // is a single byte.
    for (uint8_t variant : {3, 2}) {
        MIP_EFFECT e{0x5100, &variant, 1};
        MIP_EFFECTLIST list{&e, 1, 0};
        MIP_IMGINFO info{0x16000777, W, H};
        MHandle h = nullptr;
        ASSERT_EQ(MIPCreate(&info, &info, &list, &h), 0);
        MIP_PLANES s{{src.data(), nullptr, nullptr}, {3 * W, 0, 0}},
            d{{dst.data(), nullptr, nullptr}, {3 * W, 0, 0}};
        ASSERT_EQ(MIPProcess(h, &d, &s, nullptr), 0);
        MIPDestroy(h);
        if (variant == 3) {
            EXPECT_EQ(dst[0], 7);
            continue;
        }
        // Column 135 of row 120 is the centre and keeps 200. The corner must fall below half of
        // that.
        EXPECT_EQ(dst[(120 * W + 135) * 3], 200);
        EXPECT_LT(dst[0], 100);
    }
}

TEST(MipKernelTest, LumaGainAndLumaShiftCurves)
{
    // Runs one effect on a single row of 256 grey pixels where pixel i has level i, so byte 3 x i
    // of the result is the effect's curve at level i. The checks inside use EXPECT because the
    // lambda returns a vector, and a failing ASSERT returns without a value, which would not
    // compile here.
    auto runRamp = [](MDWord effect, MLong* record, MLong size) {
        std::vector<uint8_t> src(256 * 3), dst(256 * 3);
        for (int i = 0; i < 256; ++i)
            src[3 * i] = src[3 * i + 1] = src[3 * i + 2] = uint8_t(i);
        MIP_EFFECT e{effect, record, size};
        MIP_EFFECTLIST list{&e, 1, 0};
        MIP_IMGINFO info{0x16000777, 256, 1};
        MHandle h = nullptr;
        EXPECT_EQ(MIPCreate(&info, &info, &list, &h), 0);
        MIP_PLANES s{{src.data(), nullptr, nullptr}, {768, 0, 0}},
            d{{dst.data(), nullptr, nullptr}, {768, 0, 0}};
        EXPECT_EQ(MIPProcess(h, &d, &s, nullptr), 0);
        MIPDestroy(h);
        return dst;
    };
    // 256 is a gain of 1.0; the other eleven values are zero.
    MLong gain[12] = {256};
    std::vector<uint8_t> unity = runRamp(0x4700, gain, 48);
    // Unity gain through 8-bit linear-light tables: close to the identity above the levels
    // that the linear table cannot tell apart.
    for (int i = 32; i < 256; ++i)
        EXPECT_NEAR(unity[3 * i], i, 3) << i;
    // The next two runs check direction and rough size: twice the unity gain must lift level 100
    // above 130, and half of it must bring the level below 90.
    gain[0] = 512;
    EXPECT_GT(runRamp(0x4700, gain, 48)[3 * 100], 130);
    gain[0] = 128;
    EXPECT_LT(runRamp(0x4700, gain, 48)[3 * 100], 90);

    // Unlike the gain above, four zeros must give the exact identity, without tolerance.
    MLong shift[4] = {0, 0, 0, 0};
    std::vector<uint8_t> same = runRamp(0x4A00, shift, 16);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(same[3 * i], i) << i;
    // Lifting the shadows (d > 0) brightens dark levels and keeps black and white.
    shift[3] = 100;
    std::vector<uint8_t> lifted = runRamp(0x4A00, shift, 16);
    EXPECT_GT(lifted[3 * 40], 40);
    EXPECT_EQ(lifted[0], 0);
    EXPECT_EQ(lifted[3 * 255], 255);
}

TEST(MipKernelTest, PictureAdjustment)
{
    // A record of zeros: the curves are the identity, the picture is unchanged; saturation
    // -100 makes every pixel grey at its lightness; a grey pixel stays grey whatever the gain.
    for (MLong saturation : {0, -100, 80}) {
        SCOPED_TRACE(saturation);
        MLong record[30] = {};
        // Value 3 of the thirty is the saturation; the second half of the test uses value 8 for
        // the sharpening.
        record[3] = saturation;
        Positional p;
        ASSERT_EQ(p.run(0x5400, record, 120), 0);
        for (int i = 0; i < Positional::W * Positional::H; ++i) {
            const uint8_t* in = &p.src[3 * i];
            const uint8_t* out = &p.dst[3 * i];
            if (saturation == 0) {
                EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>(in, in + 3));
            } else if (saturation == -100) {
                // Lightness is the mean of the largest and smallest channel, rounded down. The
                // first pixel, 10, 100 and 200, gives 105 in all three channels.
                const int L
                    = (std::max({in[0], in[1], in[2]}) + std::min({in[0], in[1], in[2]})) / 2;
                EXPECT_EQ(out[0], L);
                EXPECT_EQ(out[1], L);
                EXPECT_EQ(out[2], L);
            } else {
                // More saturation must not bring the channels closer together. The spread between
                // largest and smallest is compared, so the check does not depend on the exact
                // gain.
                EXPECT_GE(std::max({out[0], out[1], out[2]}) - std::min({out[0], out[1], out[2]}),
                    std::max({in[0], in[1], in[2]}) - std::min({in[0], in[1], in[2]}));
            }
        }
    }
    // Planar 4:2:0 with a zero record: unchanged; with sharpening, more detail.
    const int W = 64, H = 48;
    std::vector<uint8_t> yuv(W * H * 3 / 2), out(yuv.size());
    const Rgb photo = Fit(LoadPhoto("chelsea.png"), W, H);
    // The photograph's green channel serves as luma, which gives the sharpening real edges to work
    // on.
    for (int i = 0; i < W * H; ++i)
        yuv[i] = photo.px[3 * i + 1];
    // Chroma gets a pattern from 100 to 149, so a plane that is shifted or left out shows up in
    // the comparison for amount 0.
    for (size_t i = W * H; i < yuv.size(); ++i)
        yuv[i] = uint8_t(100 + i % 50);
    for (MLong amount : {0, 60}) {
        MLong record[30] = {};
        record[8] = amount;
        MIP_EFFECT e{0x5400, record, 120};
        MIP_EFFECTLIST list{&e, 1, 0};
        MIP_IMGINFO info{0x50000811, W, H};
        MHandle h = nullptr;
        ASSERT_EQ(MIPCreate(&info, &info, &list, &h), 0);
        MIP_PLANES sp{
            {yuv.data(), yuv.data() + W * H, yuv.data() + W * H * 5 / 4}, {W, W / 2, W / 2}};
        MIP_PLANES dp{
            {out.data(), out.data() + W * H, out.data() + W * H * 5 / 4}, {W, W / 2, W / 2}};
        ASSERT_EQ(MIPProcess(h, &dp, &sp, nullptr), 0);
        MIPDestroy(h);
        if (amount == 0) {
            EXPECT_EQ(out, yuv);
            continue;
        }
        // Detail is the sum of absolute steps between successive luma bytes. Steps from one row's
        // end to the next row's start are included in both sums, and chroma is left out.
        // Sharpening has to raise the sum by more than a fifth.
        double before = 0, after = 0;
        for (int i = 1; i < W * H; ++i) {
            before += std::abs(yuv[i] - yuv[i - 1]);
            after += std::abs(out[i] - out[i - 1]);
        }
        EXPECT_GT(after, before * 1.2);
    }
}

TEST(MipKernelTest, RgbRampThroughTheGeneralPathOf565)
{
    // 5-6-5 pixels go through the general decoder: a 5-bit red of 31 reads as 248, so the
    // negative gives 7, stored back as 0; green 63 reads 252, negative 3, stored 0.
    Engine e(0x15000454, 32, 1, {Effect(0x1800)});
    ASSERT_EQ(e.created, 0);
    Picture src(0x15000454, 32, 1), dst(0x15000454, 32, 1);
    for (int x = 0; x < 32; ++x) {
        // Red rises while blue falls, and green takes the even levels up to 62, so all three
        // channels decode to multiples of 8. For x = 10 red is 80, its negative 175, stored as 175
        // >> 3 = 21; green is also 80 and is stored as 175 >> 2 = 43; blue 21 reads 168 and ends
        // as 87 >> 3 = 10.
        const uint16_t w = uint16_t((x << 11) | ((2 * x) << 5) | (31 - x));
        std::memcpy(&src.data[2 * x], &w, 2);
    }
    ASSERT_EQ(MIPProcess(e.h, &dst.planes, &src.planes, nullptr), 0);
    for (int x = 0; x < 32; ++x) {
        uint16_t w;
        std::memcpy(&w, &dst.data[2 * x], 2);
        EXPECT_EQ(w >> 11, (255 - 8 * x) >> 3) << x;
        EXPECT_EQ((w >> 5) & 63, (255 - 8 * x) >> 2) << x;
        EXPECT_EQ(w & 31, (255 - 8 * (31 - x)) >> 3) << x;
    }
}

TEST(MipKernelTest, BlendTowardsAColour)
{
    // The target colour is black in both records, and the level in the first byte is 100 or 1.
    // Black makes the differences negative, which brings out the rounding of the shift.
    uint8_t colour[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    uint8_t weak[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    for (auto* record : {colour, weak}) {
        Engine e(0x16000777, 4, 1, {Effect(0x1200, record, 8)});
        ASSERT_EQ(e.created, 0);
        Picture src(0x16000777, 4, 1), dst(0x16000777, 4, 1);
        const uint8_t values[4] = {255, 101, 1, 0};
        for (int x = 0; x < 4; ++x)
            std::memset(&src.data[3 * x], values[x], 3);
        ASSERT_EQ(MIPProcess(e.h, &dst.planes, &src.planes, nullptr), 0);
        // The weight is out of 65536. Level 100 gives 64800, a little under one, so white ends
        // near the target but not on it: 255 + ((-255 x 64800) >> 16) = 255 - 253 = 2.
        const int k = record[0] * 648;
        for (int x = 0; x < 4; ++x) {
            const int c = values[x];
            // Shifting a negative product right rounds downwards, so even a tiny weight moves a
            // level by one: 1 at level 1 gives -648 >> 16 = -1 and becomes 0. Division would round
            // to zero and leave it at 1.
            EXPECT_EQ(dst.data[3 * x], c + (((0 - c) * k) >> 16)) << x;
        }
        if (record == weak) {
            EXPECT_EQ(dst.data[3], 100); // 101 moves by (-101 x 648) >> 16 = -1
            EXPECT_EQ(dst.data[9], 0);
        }
    }
}

TEST(MipKernelTest, GreyOnPlanarLeavesLumaAndGreysChroma)
{
    Engine e(0x50000811, 16, 8, {Effect(0x1700)});
    ASSERT_EQ(e.created, 0);
    Picture src(0x50000811, 16, 8), dst(0x50000811, 16, 8);
    src.fillI420(77, 20, 230);
    // The first row becomes a ramp from 0 to 240, so a luma plane filled with a constant would not
    // pass for a copy.
    for (int i = 0; i < 16; ++i)
        src.data[i] = uint8_t(i * 16);
    ASSERT_EQ(MIPProcess(e.h, &dst.planes, &src.planes, nullptr), 0);
    EXPECT_EQ(std::memcmp(dst.data.data(), src.data.data(), 16 * 8), 0);
    for (int i = 0; i < 8 * 4; ++i) {
        EXPECT_EQ(dst.planes.pPlane[1][i], 128);
        EXPECT_EQ(dst.planes.pPlane[2][i], 128);
    }
}

TEST(MipKernelTest, SemiPlanarChromaIsInterleavedVU)
{
    // NV21: plane 2 addresses the first V byte, plane 1 the U byte after it. Blue tone fills
    // U with 147 and V with 110; grey copies the luma and greys both.
    const int W = 8, H = 4;
    for (MDWord effect : {0x2F00u, 0x1700u}) {
        // The buffers are set up by hand because Picture has no two-plane layout. For 8 x 4 pixels
        // there are 32 luma bytes and 16 chroma bytes.
        std::vector<uint8_t> src(W * H + W * H / 2), dst(src.size(), 0);
        for (int i = 0; i < W * H; ++i)
            src[i] = uint8_t(60 + i);
        for (int i = W * H; i < int(src.size()); i += 2) {
            src[i] = 200;    // V
            src[i + 1] = 30; // U
        }
        MIP_EFFECT e{effect, nullptr, 0};
        MIP_EFFECTLIST list{&e, 1, 0};
        MIP_IMGINFO info{0x70000002, W, H};
        MHandle h = nullptr;
        ASSERT_EQ(MIPCreate(&info, &info, &list, &h), 0);
        // Planes stay in the order Y, U, V, so the U pointer is 33 and the V pointer 32 bytes into
        // the buffer. Samples of one channel are 2 bytes apart, and a chroma row is as long as a
        // luma row.
        MIP_PLANES sp{{src.data(), src.data() + W * H + 1, src.data() + W * H}, {W, W, W}};
        MIP_PLANES dp{{dst.data(), dst.data() + W * H + 1, dst.data() + W * H}, {W, W, W}};
        ASSERT_EQ(MIPProcess(h, &dp, &sp, nullptr), 0);
        MIPDestroy(h);
        const uint8_t v = effect == 0x2F00 ? 110 : 128, u = effect == 0x2F00 ? 147 : 128;
        for (int i = W * H; i < int(dst.size()); i += 2) {
            EXPECT_EQ(dst[i], v) << i;
            EXPECT_EQ(dst[i + 1], u) << i;
        }
        // Luma is compared for grey alone, because the blue tone changes it as well.
        if (effect == 0x1700) {
            EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + W * H),
                std::vector<uint8_t>(src.begin(), src.begin() + W * H));
        }
    }
}

TEST(MipKernelTest, CartoonOnFlatAreas)
{
    // A flat area is light when its luma is above the kernel's floor (55 in the general path on
    // planar pictures, 35 in the packed preview kernel); a dark pixel's luma becomes 2Y - 234.
    struct Case {
        MDWord format;
        uint8_t luma, want;
    } cases[] = {
        {0x50000811, 100, 100},
        {0x50000811, 56, 56},
        {0x50000811, 55, 0},
        {0x50000410, 40, 40},
        {0x50000410, 36, 36},
        {0x50000410, 35, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << std::hex << c.format << std::dec << " luma " << int(c.luma));
        MIP_CARTOON_PARAM cartoon{3, 2};
        Engine e(c.format, 32, 16, {Effect(0x3500, &cartoon, 8)});
        ASSERT_EQ(e.created, 0);
        Picture src(c.format, 32, 16), dst(c.format, 32, 16);
        if (c.format == 0x50000811) {
            src.fillI420(c.luma, 90, 160);
        } else {
            // Four bytes hold two pixels: U, luma, V, luma. Both pixels of the pair share the
            // chroma.
            for (size_t i = 0; i < src.data.size(); i += 4) {
                src.data[i] = 90;
                src.data[i + 1] = src.data[i + 3] = c.luma;
                src.data[i + 2] = 160;
            }
        }
        ASSERT_EQ(MIPProcess(e.h, &dst.planes, &src.planes, nullptr), 0);
        // Mismatches are counted so that a broken kernel gives one failure per case and not one
        // for each pixel.
        int wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                // A packed row is 64 bytes long. Pixel 5 has its luma at byte 11 and shares U at 8
                // and V at 10 with pixel 4; the chroma must come through unchanged.
                if (c.format == 0x50000811)
                    wrong += dst.data[y * 32 + x] != c.want;
                else
                    wrong += dst.data[y * 64 + 2 * x + 1] != c.want
                        || dst.data[y * 64 + 4 * (x / 2)] != 90
                        || dst.data[y * 64 + 4 * (x / 2) + 2] != 160;
            }
        EXPECT_EQ(wrong, 0);
        if (c.format == 0x50000811) {
            EXPECT_EQ(dst.planes.pPlane[2][5], 160); // chroma copied by the plane actions
        }
    }
}

TEST(MipDriverTest, BandsInPlaceMatchTheWholePicture)
{
    const int W = 320, H = 240;
    const std::vector<uint8_t> photo = ToUyvy(Fit(LoadPhoto("astronaut.png"), W, H));
    ASSERT_EQ(photo.size(), size_t(W) * H * 2);
    MIP_CARTOON_PARAM cartoon{3, 6};
    // Whole picture into a separate destination.
    Engine whole(0x50000410, W, H, {Effect(0x3500, &cartoon, 8)});
    ASSERT_EQ(whole.created, 0);
    std::vector<uint8_t> reference(photo.size());
    MIP_PLANES src{{const_cast<uint8_t*>(photo.data()), nullptr, nullptr}, {2 * W, 0, 0}};
    MIP_PLANES dst{{reference.data(), nullptr, nullptr}, {2 * W, 0, 0}};
    ASSERT_EQ(MIPProcess(whole.h, &dst, &src, nullptr), 0);
    // The cartoon look: dark outlines where the photograph has edges, flat areas kept.
    int darkened = 0, changedLight = 0;
    // Luma sits on the odd bytes of this packed layout, hence the start at 1 and the step of 2.
    for (size_t i = 1; i < photo.size(); i += 2) {
        darkened += reference[i] < photo[i];
        changedLight += reference[i] > photo[i];
    }
    // At least 1537 of the 76800 pixels must have become darker, and none may be brighter. This
    // keeps the comparison of bands from passing on a filter that does nothing.
    EXPECT_GT(darkened, W * H / 50);
    EXPECT_EQ(changedLight, 0);

    // Contiguous bands in place: the rows the second band needs above it come from the
    // engine's copy, so the result equals the whole-picture one.
    Engine banded(0x50000410, W, H, {Effect(0x3500, &cartoon, 8)});
    std::vector<uint8_t> picture = photo;
    MRECT first{0, 0, W, 112};
    MIP_PLANES p0{{picture.data(), nullptr, nullptr}, {2 * W, 0, 0}};
    // MIPProcess replaces the input rectangle by the rows it has written. The last 3 of the 112
    // rows lack their neighbours below and are held back, so the output ends at 109.
    ASSERT_EQ(MIPProcess(banded.h, &p0, &p0, &first), 0);
    EXPECT_EQ(first.top, 0);
    EXPECT_EQ(first.bottom, 109);
    MRECT second{0, 112, W, H};
    // The plane pointers address the band's own first row, not the picture's: the source continues
    // at row 112, where the first input stopped, and the destination at row 109, where the first
    // output stopped. Rows 106 to 108, needed above row 109, were already overwritten by the first
    // call.
    MIP_PLANES s1{{picture.data() + size_t(112) * 2 * W, nullptr, nullptr}, {2 * W, 0, 0}};
    MIP_PLANES d1{{picture.data() + size_t(109) * 2 * W, nullptr, nullptr}, {2 * W, 0, 0}};
    ASSERT_EQ(MIPProcess(banded.h, &d1, &s1, &second), 0);
    EXPECT_EQ(second.top, 109);
    EXPECT_EQ(second.bottom, H);
    EXPECT_EQ(picture, reference);
}

TEST(MipDriverTest, SeveralStagesInContiguousBands)
{
    // Negative, then sharpening (not mergeable): two stages on RGB. Two contiguous bands, the
    // second continuing from the source rows the engine kept, give the whole picture's result.
    const int W = 96, H = 64;
    const std::vector<uint8_t> bgr = ToBgr(Fit(LoadPhoto("coffee.png"), W, H));
    MLong strength = 60;
    // Each call builds a separate engine with a handle of its own. The object is constructed
    // directly in the caller's variable, so its destructor runs once per handle.
    auto engine = [&] {
        return Engine(0x16000777, W, H, {Effect(0x1800), Effect(0x1A00, &strength, 4)});
    };
    Engine whole = engine();
    ASSERT_EQ(whole.created, 0);
    ASSERT_EQ(whole.stage(0)->stageCount, 2);
    std::vector<uint8_t> reference(bgr.size()), banded(bgr.size());
    MIP_PLANES src{{const_cast<uint8_t*>(bgr.data()), nullptr, nullptr}, {3 * W, 0, 0}};
    MIP_PLANES all{{reference.data(), nullptr, nullptr}, {3 * W, 0, 0}};
    ASSERT_EQ(MIPProcess(whole.h, &all, &src, nullptr), 0);
    // Makes sure the stages did something, since two untouched copies would also agree with each
    // other.
    EXPECT_NE(reference, bgr);

    Engine bands = engine();
    MRECT first{0, 0, W, 20};
    MIP_PLANES d0{{banded.data(), nullptr, nullptr}, {3 * W, 0, 0}};
    ASSERT_EQ(MIPProcess(bands.h, &d0, &src, &first), 0);
    EXPECT_EQ(first.top, 0);
    EXPECT_EQ(first.bottom, 19); // the sharpening needs one line below
    MRECT second{0, 20, W, H};
    // The source resumes at row 20 and the destination at row 19, the row held back by the first
    // call. With 288 bytes per row these are offsets 5760 and 5472.
    MIP_PLANES s1{{const_cast<uint8_t*>(bgr.data()) + 20 * 3 * W, nullptr, nullptr}, {3 * W, 0, 0}};
    MIP_PLANES d1{{banded.data() + 19 * 3 * W, nullptr, nullptr}, {3 * W, 0, 0}};
    ASSERT_EQ(MIPProcess(bands.h, &d1, &s1, &second), 0);
    EXPECT_EQ(second.top, 19);
    EXPECT_EQ(second.bottom, H);
    EXPECT_EQ(banded, reference);
}

TEST(MipKernelTest, NeighbourFiltersOnAPhotograph)
{
    const int W = 96, H = 64;
    const Rgb photo = Fit(LoadPhoto("chelsea.png"), W, H);
    const std::vector<uint8_t> bgr = ToBgr(photo);
    // Runs one effect over the photograph with a fresh engine and returns the picture. EXPECT is
    // used because the lambda returns a value.
    auto run = [&](MDWord effect, void* record, MLong size) {
        Engine e(0x16000777, W, H, {Effect(effect, record, size)});
        EXPECT_EQ(e.created, 0);
        std::vector<uint8_t> out(bgr.size());
        MIP_PLANES src{{const_cast<uint8_t*>(bgr.data()), nullptr, nullptr}, {3 * W, 0, 0}};
        MIP_PLANES dst{{out.data(), nullptr, nullptr}, {3 * W, 0, 0}};
        EXPECT_EQ(MIPProcess(e.h, &dst, &src, nullptr), 0);
        return out;
    };
    // Measures sharpness as the sum of absolute green steps between horizontal neighbours.
    // Starting at column 1 keeps jumps between rows out of the sum. Sharpening must raise it and
    // smoothing must lower it.
    auto detail = [&](const std::vector<uint8_t>& p) {
        double d = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 1; x < W; ++x)
                d += std::abs(p[(y * W + x) * 3 + 1] - p[(y * W + x - 1) * 3 + 1]);
        return d;
    };
    MLong zero = 0, full = 100, radius = 2, paint = 5;
    EXPECT_EQ(run(0x1A00, &zero, 4), bgr); // sharpening of strength 0 changes nothing
    EXPECT_GT(detail(run(0x1A00, &full, 4)), detail(bgr) * 1.3);
    EXPECT_LT(detail(run(0x1B00, &radius, 4)), detail(bgr) * 0.7);
    EXPECT_LT(detail(run(0x2200, &paint, 4)), detail(bgr));
    EXPECT_LT(detail(run(0x1C00, nullptr, 0)), detail(bgr));
    // Oil paint of one colour is that colour.
    Engine oil(0x16000777, 8, 8, {Effect(0x2200, &paint, 4)});
    std::vector<uint8_t> flat(8 * 8 * 3, 0), out(flat.size());
    for (size_t i = 0; i < flat.size(); i += 3) {
        flat[i] = 10;
        flat[i + 1] = 20;
        flat[i + 2] = 30;
    }
    MIP_PLANES s{{flat.data(), nullptr, nullptr}, {24, 0, 0}},
        d{{out.data(), nullptr, nullptr}, {24, 0, 0}};
    ASSERT_EQ(MIPProcess(oil.h, &d, &s, nullptr), 0);
    EXPECT_EQ(out, flat);
}

TEST(MipKernelTest, UnknownEffectLeavesTheDestination)
{
    Engine e(0x16000777, 4, 4, {Effect(0x1800)});
    ASSERT_EQ(e.created, 0);
    MIP_STAGE* s = e.stage(0);
    // MIPCreate refuses 0x2300, so the test creates a valid stage and changes the identifier
    // afterwards. That is the way to reach the kernel dispatch with an effect it does not know.
    s->dwEffect = 0x2300;
    s->tableKind = 2;
    std::vector<uint8_t> src(48, 9), dst(48, 1);
    // The kernel takes a table of row pointers per plane. A row is 4 x 3 = 12 bytes, and the three
    // planes share one table because RGB is packed.
    MByte* rowsIn[4] = {src.data(), src.data() + 12, src.data() + 24, src.data() + 36};
    MByte* rowsOut[4] = {dst.data(), dst.data() + 12, dst.data() + 24, dst.data() + 36};
    MIP_ROWS in{{rowsIn, rowsIn, rowsIn}}, out{{rowsOut, rowsOut, rowsOut}};
    MRECT r{0, 0, 4, 4};
    // The call bypasses MIPProcess and must answer 3 without writing: the destination keeps its
    // ones, and no nine from the source may appear.
    EXPECT_EQ(MIPEffectProcess_C(s, &r, &out, &in, nullptr, nullptr), 3);
    EXPECT_EQ(dst, std::vector<uint8_t>(48, 1));
}

} // namespace
