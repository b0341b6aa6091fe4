// The glyph recogniser: strokes drawn by turning the generated device are taught, matched
// (also drawn faster or slower), stored in the library's byte form and loaded back.
#include "glyph_internal.h"
#include "motion_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace motiontest;

// A stroke as a list of (duration s, X speed, Y speed) in degrees per second of turning:
// the stroke's Y follows minus the rate about body X, its X the rate about body Z.
struct Segment {
    double seconds, x_speed, y_speed;
};

Script stroke(const std::vector<Segment>& segments, double speedup, double start)
{
    return [=](double t) {
        Motion m;
        double at = start;
        for (const Segment& s : segments) {
            double d = s.seconds / speedup;
            if (t >= at && t < at + d) {
                const double r = M_PI / 180 * speedup;
                m.rate = {-s.y_speed * r, 0, s.x_speed * r};
                break;
            }
            at += d;
        }
        return m;
    };
}

double length_of(const std::vector<Segment>& segments)
{
    double s = 0;
    for (const Segment& g : segments)
        s += g.seconds;
    return s;
}

const std::vector<Segment> kL = {{0.6, 0, -80}, {0.4, 80, 0}};
const std::vector<Segment> kV = {{0.5, 50, -80}, {0.5, 50, 80}};
const std::vector<Segment> kZ = {{0.4, 80, 0}, {0.5, -60, -80}, {0.4, 80, 0}};
const std::vector<Segment> kBar = {{0.8, 0, 90}};

void draw(qxgen::MotionGenerator& gen, const std::vector<Segment>& s, double speedup)
{
    ASSERT_EQ(QXClearGlyph(), 0);
    ASSERT_EQ(QXStartGlyph(), 0);
    double start = gen.time() + 0.2;
    run(gen, stroke(s, speedup, start), 0.4 + length_of(s) / speedup, [] { QXUpdateData(); });
    ASSERT_EQ(QXStopGlyph(), 0);
}

void start_recogniser()
{
    fresh_layer(4);
    std::memset(&qxGlyphData, 0, sizeof qxGlyphData);
    qxMinProbSet = 0;
    ASSERT_EQ(QXEnableGlyph(), 0);
    EXPECT_EQ(qxsim_fifo_element_precision(QX_ELEMENT_CONTROL_DATA), 512);
    ASSERT_EQ(QXStateTransition(QX_STATE_STARTED), 0);
    ASSERT_EQ(QXSetGlyphSpeedThresh(20), 0);
}

qxgen::SensorModel noisy()
{
    qxgen::SensorModel m;
    m.gyro_noise = 2.0;
    m.gyro_bias = {0.5, -0.3, 0.2};
    return m;
}

TEST(Glyph, TaughtStrokesAreRecognised)
{
    start_recogniser();
    qxgen::MotionGenerator gen(noisy());
    const struct {
        const std::vector<Segment>* shape;
        uint16_t id;
    } glyphs[] = {{&kL, 'L'}, {&kV, 'V'}, {&kZ, 'Z'}, {&kBar, 0x0102}};
    for (const auto& g : glyphs) {
        draw(gen, *g.shape, 1.0);
        int16_t n = 0;
        ASSERT_EQ(QXGetGlyphLength(&n), 0);
        EXPECT_GT(n, 20);
        EXPECT_EQ(QXAddGlyph(g.id), 0);
    }
    for (double speedup : {1.0, 1.4, 0.75}) {
        for (const auto& g : glyphs) {
            SCOPED_TRACE(testing::Message() << "glyph " << g.id << " speed x" << speedup);
            draw(gen, *g.shape, speedup);
            uint16_t id = 0;
            EXPECT_EQ(QXBestGlyph(&id), 0);
            EXPECT_EQ(id, g.id);
        }
    }
}

TEST(Glyph, LibraryStoresAndLoads)
{
    start_recogniser();
    qxgen::MotionGenerator gen(noisy());
    draw(gen, kL, 1.0);
    ASSERT_EQ(QXAddGlyph(0x0102), 0);
    draw(gen, kZ, 1.0);
    ASSERT_EQ(QXAddGlyph(7), 0);
    const int entries = qxGlyphData.entries;
    int16_t expected = 0;
    ASSERT_EQ(QXGetLibraryLength(&expected), 0);
    EXPECT_EQ(expected, 2 + 35 * entries);
    std::vector<uint8_t> bytes(expected);
    int16_t written = 0;
    ASSERT_EQ(QXStoreGlyphs(bytes.data(), &written), 0);
    ASSERT_EQ(written, expected);
    EXPECT_EQ(bytes[0] * 256 + bytes[1], 35 * entries);
    EXPECT_EQ(bytes[2], 0x01);
    EXPECT_EQ(bytes[3], 0x02);
    EXPECT_EQ(bytes[4], qxGlyphData.pieces[0]);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(bytes[5 + i], qxGlyphData.library[0][i]);

    ASSERT_EQ(QXResetGlyphLibrary(), 0);
    uint16_t id = 99;
    EXPECT_EQ(QXBestGlyph(&id), 1); // an empty library matches nothing
    EXPECT_EQ(id, 0);
    ASSERT_EQ(QXLoadGlyphs(bytes.data(), static_cast<uint16_t>(bytes.size())), 0);
    EXPECT_EQ(qxGlyphData.entries, entries);
    EXPECT_EQ(static_cast<uint16_t>(qxGlyphData.ids[0]), 0x0102);
    draw(gen, kL, 1.2);
    ASSERT_EQ(QXBestGlyph(&id), 0);
    EXPECT_EQ(id, 0x0102);
}

TEST(Glyph, BadLibrariesAreRefusedWhole)
{
    start_recogniser();
    qxgen::MotionGenerator gen(noisy());
    draw(gen, kV, 1.0);
    ASSERT_EQ(QXAddGlyph(3), 0);
    const int entries = qxGlyphData.entries;
    std::vector<uint8_t> big(2 + 35 * 256, 0);
    big[0] = static_cast<uint8_t>((35 * 256) >> 8);
    big[1] = static_cast<uint8_t>(35 * 256);
    EXPECT_EQ(QXLoadGlyphs(big.data(), static_cast<uint16_t>(big.size())), 2);
    std::vector<uint8_t> cut = {0, 70, 0, 1, 1};
    EXPECT_EQ(QXLoadGlyphs(cut.data(), static_cast<uint16_t>(cut.size())), 2);
    EXPECT_EQ(QXLoadGlyphs(cut.data(), 1), 2);
    EXPECT_EQ(qxGlyphData.entries, entries);
    EXPECT_EQ(qxGlyphData.ids[0], 3);
}

TEST(Glyph, FeatureExtractionEdges)
{
    fresh_layer();
    // A straight stroke along X: the scale is its length, the Y positions all 0.
    double P[40], Q[40];
    for (int i = 0; i < 40; ++i) {
        P[i] = 5;
        Q[i] = i * 2.0;
    }
    ASSERT_EQ(QXCreateGlyph(P, Q, 40), 0);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(qxGlyphData.features[24 + k], 0) << k;
    EXPECT_EQ(qxGlyphData.features[16], 0);
    EXPECT_EQ(qxGlyphData.features[23], 7);
    // Every point the same: no extent, all features 0, status 12; the entry is still stored.
    for (int i = 0; i < 40; ++i)
        Q[i] = 3;
    EXPECT_EQ(QXCreateGlyph(P, Q, 40), 12);
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(qxGlyphData.features[k], 0);
    qxGlyphData.count = 10;
    for (int i = 0; i <= 10; ++i)
        qxGlyphData.strokeX[i] = qxGlyphData.strokeY[i] = 1.0;
    qxGlyphData.entries = 0;
    EXPECT_EQ(QXAddGlyph(9), 12);
    EXPECT_EQ(qxGlyphData.entries, 1);
    EXPECT_EQ(QXCreateGlyph(P, Q, 0), 2);
}

TEST(Glyph, StatesAndThresholds)
{
    fresh_layer();
    ASSERT_EQ(QXStartGlyph(), 0);
    EXPECT_EQ(QXStopGlyph(), QX_ERROR_SM_TRANSITION);
    EXPECT_EQ(qxGlyphData.recording, 1);
    EXPECT_EQ(QXDisableGlyph(), QX_ERROR_SM_TRANSITION);
    ASSERT_EQ(QXSetGlyphProbThresh(300), 0);
    EXPECT_EQ(qxGlyphData.prob_thresh, 1.0);
    ASSERT_EQ(QXSetGlyphProbThresh(64), 0);
    EXPECT_EQ(qxGlyphData.prob_thresh, 0.25);
    int32_t a, b;
    EXPECT_EQ(QXGetGlyph(512, &a, &b), 2);
    QXStateTransition(QX_STATE_CLOSED);
    EXPECT_EQ(QXAddGlyph(1), QX_ERROR_SM_TRANSITION);
    EXPECT_EQ(QXEnableGlyph(), QX_ERROR_SM_TRANSITION);
}

// With a probability threshold a poor match gives status 1 and identifier 0, a good one
// still matches.
TEST(Glyph, ThresholdRefusesPoorMatches)
{
    start_recogniser();
    qxgen::MotionGenerator gen(noisy());
    draw(gen, kL, 1.0);
    ASSERT_EQ(QXAddGlyph(5), 0);
    uint16_t id = 0;
    draw(gen, kZ, 1.0);
    // Without a threshold any stroke matches the only glyph.
    EXPECT_EQ(QX_SUCCESS, QXBestGlyph(&id));
    const double poor = qxGlyphData.best_score;
    draw(gen, kL, 1.0);
    ASSERT_EQ(QXBestGlyph(&id), 0);
    const double good = qxGlyphData.best_score;
    const int p = static_cast<int>(poor * 256) + 1;
    ASSERT_LT(p, 256);
    ASSERT_LT(p / 256.0, good);
    ASSERT_EQ(QXSetGlyphProbThresh(static_cast<uint16_t>(p)), 0);
    ASSERT_EQ(QXBestGlyph(&id), 0);
    EXPECT_EQ(id, 5);
    draw(gen, kZ, 1.0);
    EXPECT_EQ(QXBestGlyph(&id), 1);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(qxGlyphData.best_entry, 0);
}

void record(const std::vector<std::pair<int, int>>& segments)
{
    ASSERT_EQ(QXClearGlyph(), 0);
    ASSERT_EQ(QXStartGlyph(), 0);
    feed_stroke(segments, [] { ASSERT_EQ(QXUpdateData(), 0); });
    ASSERT_EQ(QXStopGlyph(), 0);
}

// The library takes a glyph of n pieces while n + entries stays within 255; beyond, 11 and
// nothing stored. A glyph's first entry carries n, its further pieces 0, all its identifier.
TEST(Glyph, LibraryTakesPiecesUpTo255Entries)
{
    const struct {
        const std::vector<std::pair<int, int>>* stroke;
        int pieces, before;
        qxerror_t status;
    } cases[] = {
        {&kGlyphStraight, 1, 253, 0},
        {&kGlyphStraight, 1, 254, 0},
        {&kGlyphStraight, 1, 255, 11},
        {&kGlyphZigzag, 2, 252, 0},
        {&kGlyphZigzag, 2, 253, 0},
        {&kGlyphZigzag, 2, 254, 11},
        {&kGlyphZigzag, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            testing::Message() << c.pieces << " piece(s) after " << c.before << " entries");
        start_recogniser();
        const std::vector<uint8_t> loaded = library_bytes(one_piece_entries(c.before));
        ASSERT_EQ(QXLoadGlyphs(loaded.data(), static_cast<uint16_t>(loaded.size())), 0);
        record(*c.stroke);
        EXPECT_EQ(QXAddGlyph(0x0A0B), c.status);
        const int after = c.before + (c.status == 0 ? c.pieces : 0);
        int16_t length = 0;
        ASSERT_EQ(QXGetLibraryLength(&length), 0);
        EXPECT_EQ(length, 2 + 35 * after);
        std::vector<uint8_t> stored(2 + 35 * 256);
        ASSERT_EQ(QXStoreGlyphs(stored.data(), &length), 0);
        ASSERT_EQ(length, 2 + 35 * after);
        EXPECT_TRUE(std::equal(loaded.begin() + 2, loaded.end(), stored.begin() + 2));
        for (int k = c.before; k < after; ++k) {
            const uint8_t* e = &stored[2 + 35 * k];
            EXPECT_EQ(e[0] << 8 | e[1], 0x0A0B) << k;
            EXPECT_EQ(e[2], k == c.before ? c.pieces : 0) << k;
        }
    }
}

// Matching the straight stroke: a glyph's average counts 1.75 times once it has more than three
// pieces. Direction and X positions of 0 match every piece at the best score any group can have
// (about 1 / (8 log 1.5)); X positions of 4 score under their floor. A three-piece glyph matching in
// every group beats the same with X positions off by at least that score, whatever the radius
// scores; with four pieces the latter wins by its 1.75. The largest average wins, the earlier of
// two equal ones.
TEST(Glyph, AverageOfMoreThanThreePiecesCountsMore)
{
    const struct {
        const char* name;
        std::vector<std::tuple<uint16_t, int, uint8_t>> glyphs; // identifier, pieces, X positions
        uint16_t id;
    } cases[] = {
        {"three pieces, then four with X positions off", {{0x0A03, 3, 0}, {0x0B04, 4, 4}}, 0x0B04},
        {"three pieces, then three with X positions off", {{0x0A03, 3, 0}, {0x0B03, 3, 4}}, 0x0A03},
        {"three pieces with X positions off, then three", {{0x0A03, 3, 4}, {0x0B03, 3, 0}}, 0x0B03},
        {"the same glyph twice", {{0x0A03, 3, 0}, {0x0B03, 3, 0}}, 0x0A03},
        {"four pieces with X positions off, then three", {{0x0A04, 4, 4}, {0x0B03, 3, 0}}, 0x0A04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_recogniser();
        std::vector<LibraryEntry> library;
        for (const auto& [id, n, x] : c.glyphs)
            add_straight_glyph(library, id, n, x);
        const std::vector<uint8_t> bytes = library_bytes(library);
        ASSERT_EQ(QXLoadGlyphs(bytes.data(), static_cast<uint16_t>(bytes.size())), 0);
        record(kGlyphStraight);
        uint16_t id = 0;
        EXPECT_EQ(QXBestGlyph(&id), 0);
        EXPECT_EQ(id, c.id);
    }
}

} // namespace
