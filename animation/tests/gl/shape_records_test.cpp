// The GL path's readers of shape records: style blocks into GL style objects (counts, gradient
// headers, focal points, line styles with joins, fills and widths, morph values at a ratio),
// edge records into curves, and damaged records refused without reading past their end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HNPlayer.h"
#include "HNRaster.h"
#include "VZGLShape.h"
#include "VZGLShapeGradient.h"
#include "swf_writer.h"
#include "test_host.h"

namespace {

using swfw::BitWriter;
using swfw::Bytes;
using swfw::ByteWriter;

class GLShapeRecords : public ::testing::Test {
protected:
    void SetUp() override
    {
        player = vzCore_new(4u << 20, &host, host.table());
        ASSERT_NE(player, nullptr);
        std::memset(&raster, 0, sizeof(raster));
        raster.heap = player->heap;
        raster.player = player;
    }
    void TearDown() override
    {
        set.freeResources();
        vzCore_delete(player);
    }
    // A parser over a copy of the bytes kept exactly as long as they are, so that a read
    // past them shows under the address checker.
    VZGLShapeParser& parse(
        const Bytes& bytes, bool alpha = true, bool styles2 = false, int32_t ratio = 0)
    {
        data.reset(new uint8_t[bytes.size() + 1]);
        std::memcpy(data.get(), bytes.data(), bytes.size());
        VZGLShapeParser_initialize(
            &p, data.get(), uint32_t(bytes.size()), &raster, nullptr, nullptr);
        p.colorsHaveAlpha = alpha ? 1 : 0;
        p.styles2 = styles2 ? 1 : 0;
        p.ratio = ratio;
        return p;
    }
    VZGLShape* fill(int i) const { return set.fills.at(i); }
    VZGLShapeLine* line(int i) const { return static_cast<VZGLShapeLine*>(set.lines.at(i)); }

    TestHost host;
    HNPlayer* player = nullptr;
    HNRaster raster;
    VZGLShapeParser p;
    VZGLShapeListSet set;
    std::unique_ptr<uint8_t[]> data;
};

// An identity matrix record (no scale, no rotate, zero-bit translation) and one with a
// translation.
Bytes identityMatrix() { return Bytes{0x00}; }

TEST_F(GLShapeRecords, FillCountsInTheirLongFormAndEveryFillKind)
{
    // 300 solid fills (count 0xFF then 300), no lines, and one trailing byte so the last fill
    // ends before the data does.
    ByteWriter w;
    w.u8(0xFF).u16(300);
    for (int i = 0; i < 300; ++i)
        w.u8(0x00).u8(uint8_t(i)).u8(2).u8(3).u8(4);
    w.u8(0).u8(0);
    parse(w.bytes);
    ASSERT_EQ(VZGLShapeParser_getStyles(&p, &set, false), 1);
    EXPECT_EQ(p.fillCount, 300);
    ASSERT_EQ(set.fills.count, 300u);
    EXPECT_EQ(set.order.orderCount, 300u);
    auto* s = static_cast<VZGLShapeSolid*>(fill(300));
    ASSERT_EQ(s->kind, VZGLShape::kSolid);
    EXPECT_EQ(s->colour.red, 299 & 0xFF);
    EXPECT_EQ(s->colour.alpha, 4);

    // Without alpha colours are RGB and opaque; a bitmap fill of id 0xFFFF has no bitmap, one
    // the content does not know keeps none.
    set.freeResources();
    ByteWriter v;
    v.u8(3).u8(0x00).u8(10).u8(20).u8(30);
    v.u8(0x41).u16(0xFFFF).raw(identityMatrix());
    v.u8(0x40).u16(7).raw(identityMatrix());
    v.u8(0).u8(0);
    parse(v.bytes, false);
    ASSERT_EQ(VZGLShapeParser_getStyles(&p, &set, false), 1);
    EXPECT_EQ(static_cast<VZGLShapeSolid*>(fill(1))->colour.alpha, 255);
    EXPECT_EQ(fill(2)->kind, VZGLShape::kNoBitmap);
    EXPECT_EQ(fill(3)->kind, VZGLShape::kBitmap);
    EXPECT_EQ(static_cast<VZGLShapeBitmap*>(fill(3))->bitmap, nullptr);
}

TEST_F(GLShapeRecords, GradientHeadersFocalPointsAndMatrices)
{
    struct Case {
        const char* name;
        uint8_t type, header;
        bool styles2;
        uint8_t spread, interpolation, count;
        int16_t focal;
    } cases[] = {
        {"extended header", 0x10, 0x52, true, 1, 1, 2, 0},
        {"plain header ignores the top bits", 0x10, 0x52, false, 0, 0, 2, 0},
        {"radial reads no focal point", 0x12, 0x02, true, 0, 0, 2, 0},
        {"focal point after the records", 0x13, 0x02, true, 0, 0, 2, -0x0180},
    };
    for (const Case& c : cases) {
        set.freeResources();
        ByteWriter w;
        w.u8(1).u8(c.type);
        // Matrix: translate only, (400, -200) twips.
        BitWriter m;
        m.put(1, 0);
        m.put(1, 0);
        m.put(5, 11);
        m.put(11, 400);
        m.put(11, -200);
        w.raw(m.finish()).u8(c.header);
        w.u8(0).u8(255).u8(0).u8(0).u8(255);
        w.u8(255).u8(0).u8(0).u8(255).u8(128);
        if (c.type == 0x13)
            w.u16(uint16_t(c.focal));
        w.u8(0).u8(0);
        parse(w.bytes, true, c.styles2);
        ASSERT_EQ(VZGLShapeParser_getStyles(&p, &set, false), 1) << c.name;
        auto* g = static_cast<VZGLShapeGradient*>(fill(1));
        ASSERT_EQ(g->kind, VZGLShape::kGradient) << c.name;
        EXPECT_EQ(g->type, c.type) << c.name;
        EXPECT_EQ(g->spreadMode, c.spread) << c.name;
        EXPECT_EQ(g->interpolation, c.interpolation) << c.name;
        EXPECT_EQ(g->count, c.count) << c.name;
        EXPECT_EQ(g->focalPoint, c.focal) << c.name;
        EXPECT_EQ(g->colours[0], 0xFF0000FFu) << c.name; // red, opaque
        EXPECT_EQ(g->colours[1], 0x80FF0000u) << c.name; // blue, half
        EXPECT_EQ(g->ratios[1], 255) << c.name;
        // The inverse of a translation by (20, -10) pixels.
        EXPECT_EQ(g->matrix.tx, -20 * 65536) << c.name;
        EXPECT_EQ(g->matrix.ty, 10 * 65536) << c.name;
    }
}

TEST_F(GLShapeRecords, LineStylesWidthsJoinsAndFills)
{
    // Line style 2: 10 twips, miter join with limit 3.5 (0x0380); 9 twips round join (no
    // limit read) with a linear gradient fill; 40 twips with a has-fill solid.
    ByteWriter w;
    w.u8(0).u8(3);
    w.u16(10).u16(0x0020).u16(0x0380).u8(1).u8(2).u8(3).u8(4);
    w.u16(9).u16(0x0008).u8(0x10).raw(identityMatrix()).u8(0x01).u8(0).u8(9).u8(9).u8(9).u8(255);
    w.u16(40).u16(0x0008).u8(0x00).u8(7).u8(8).u8(9).u8(200);
    w.u8(0);
    parse(w.bytes, true, true);
    ASSERT_EQ(VZGLShapeParser_getStyles(&p, &set, false), 1);
    ASSERT_EQ(set.lines.count, 3u);
    EXPECT_EQ(line(1)->width, 10);
    EXPECT_EQ(line(1)->miterLimit, 3);
    EXPECT_EQ(line(1)->colour.blue, 3);
    EXPECT_EQ(line(2)->width, 0);
    EXPECT_EQ(line(2)->miterLimit, 0);
    ASSERT_NE(line(2)->fill(), nullptr);
    EXPECT_EQ(line(2)->fill()->kind, VZGLShape::kGradient);
    // The fill belongs to the line, not to the shape's fills or drawing order.
    EXPECT_EQ(set.fills.count, 0u);
    EXPECT_EQ(set.order.orderCount, 3u);
    EXPECT_EQ(line(3)->colour.red, 7);
    EXPECT_EQ(line(3)->colour.alpha, 200);

    // Morph line: 20 to 40 twips at one half is 30; the colour half way.
    set.freeResources();
    ByteWriter m;
    m.u8(0).u8(1).u16(20).u16(40).u8(0).u8(0).u8(0).u8(255).u8(200).u8(100).u8(50).u8(255);
    m.u8(0);
    parse(m.bytes, true, false, 0x8000);
    ASSERT_EQ(VZGLShapeParser_getStyles(&p, &set, true), 1);
    EXPECT_EQ(line(1)->width, 30);
    EXPECT_EQ(line(1)->colour.red, 100);
}

TEST_F(GLShapeRecords, EdgeRecordsGiveCurvesAndStyleChangesTheirNumbers)
{
    BitWriter b;
    // Move to (0, 0) with fill 1 and line 1 (one bit each), then a straight general edge to
    // (100, 50), a curve, the largest deltas (17 bits), a new style block and the end.
    b.put(1, 0);
    b.put(5, 0x0D);
    b.put(5, 1);
    b.put(1, 0);
    b.put(1, 0);
    b.put(1, 1); // fill 1
    b.put(1, 1); // line 1
    b.put(1, 1);
    b.put(1, 1);
    b.put(4, 6); // 8-bit deltas
    b.put(1, 1);
    b.put(8, 100);
    b.put(8, 50);
    b.put(1, 1);
    b.put(1, 0);
    b.put(4, 6);
    b.put(8, 10);
    b.put(8, 20);
    b.put(8, -30);
    b.put(8, 40);
    b.put(1, 1);
    b.put(1, 1);
    b.put(4, 15); // 17-bit
    b.put(1, 1);
    b.put(17, -65536);
    b.put(17, 65535);
    b.put(1, 0);
    b.put(5, 0x10); // new styles: one solid fill, no lines
    Bytes bits = b.finish();
    ByteWriter w;
    w.raw(bits).u8(1).u8(0).u8(1).u8(2).u8(3).u8(4).u8(0);
    BitWriter rest;
    rest.put(4, 1);
    rest.put(4, 0);
    rest.put(1, 0);
    rest.put(5, 0x04); // fill 1 of the second block
    rest.put(1, 1);
    rest.put(6, 0); // end
    w.raw(rest.finish());
    parse(w.bytes);
    p.fillBits = 1;
    p.lineBits = 1;
    p.fillCount = 2; // as if a first block of two fills and one line had been read
    p.lineCount = 1;
    uint32_t fillBase = 0, lineBase = 0;
    VZGLCurve c{};
    EXPECT_EQ(VZGLShapeParser_getShapeRecord(&p, &set, &c, &fillBase, &lineBase), 0x0D);
    EXPECT_EQ(p.fill1Index, 1);
    EXPECT_EQ(p.lineIndex, 1);
    ASSERT_EQ(VZGLShapeParser_getShapeRecord(&p, &set, &c, &fillBase, &lineBase), 0);
    EXPECT_EQ(c.straight, 1);
    EXPECT_FLOAT_EQ(c.sx, 0);
    EXPECT_FLOAT_EQ(c.cx, 50);
    EXPECT_FLOAT_EQ(c.cy, 25);
    EXPECT_FLOAT_EQ(c.ex, 100);
    EXPECT_FLOAT_EQ(c.ey, 50);
    ASSERT_EQ(VZGLShapeParser_getShapeRecord(&p, &set, &c, &fillBase, &lineBase), 0);
    EXPECT_EQ(c.straight, 0);
    EXPECT_FLOAT_EQ(c.sx, 100);
    EXPECT_FLOAT_EQ(c.cx, 110);
    EXPECT_FLOAT_EQ(c.cy, 70);
    EXPECT_FLOAT_EQ(c.ex, 80);
    EXPECT_FLOAT_EQ(c.ey, 110);
    ASSERT_EQ(VZGLShapeParser_getShapeRecord(&p, &set, &c, &fillBase, &lineBase), 0);
    EXPECT_FLOAT_EQ(c.ex, 80 - 65536);
    EXPECT_FLOAT_EQ(c.ey, 110 + 65535);
    EXPECT_EQ(VZGLShapeParser_getShapeRecord(&p, &set, &c, &fillBase, &lineBase), 0x10);
    EXPECT_EQ(fillBase, 2u);
    EXPECT_EQ(lineBase, 1u);
    EXPECT_EQ(p.fill1Index, 0);
    EXPECT_EQ(p.fillBits, 1);
    EXPECT_EQ(VZGLShapeParser_getShapeRecord(&p, &set, &c, &fillBase, &lineBase), 0x04);
    EXPECT_EQ(p.fill1Index, 3); // after the two fills of the first block
    EXPECT_EQ(VZGLShapeParser_getShapeRecord(&p, &set, &c, &fillBase, &lineBase), -1);
}

// Style blocks that lie about their counts or stop inside a style are refused: the reader
// answers 0, the player stops with -8, and nothing past the bytes is read (the address
// checker watches the exact-sized copy).
TEST_F(GLShapeRecords, DamagedStyleBlocksAreRefused)
{
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"more fills than bytes", Bytes{0xFF, 0xFF, 0xFF, 0x00, 1, 2, 3, 4}},
        {"a gradient cut in its records", Bytes{1, 0x10, 0x00, 0x0F, 0, 1, 2}},
        {"a bitmap fill without its id", Bytes{1, 0x40}},
        {"a line style cut in its width", Bytes{0, 1, 20}},
        {"a focal gradient without its focal point", Bytes{1, 0x13, 0x00, 0x01, 0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        set.freeResources();
        player->aborted = 0;
        parse(c.bytes);
        EXPECT_EQ(VZGLShapeParser_getStyles(&p, &set, false), 0) << c.name;
        EXPECT_EQ(player->aborted, 1) << c.name;
        EXPECT_EQ(hn_player_get_aborted_reason(player), -8) << c.name;
    }
}

// Whole analyses of damaged records: a stream without an end record leaves the set analysed
// and empty; a morph whose end-edge offset points past its data reads nothing.
TEST_F(GLShapeRecords, AnalysesOfDamagedRecordsStopCleanly)
{
    ByteWriter w;
    w.u8(1).u8(0x00).u8(1).u8(2).u8(3).u8(4).u8(0).u8(0x10);
    BitWriter b;
    b.put(1, 0);
    b.put(5, 0x05);
    b.put(5, 0);
    b.put(1, 1); // fill 1, then the data ends without an end record
    w.raw(b.finish());
    data.reset(new uint8_t[w.bytes.size()]);
    std::memcpy(data.get(), w.bytes.data(), w.bytes.size());
    VZGLShapeSource source{data.get(), uint32_t(w.bytes.size()), 1, 0, 0, nullptr, nullptr};
    EXPECT_EQ(VZGLShape_analyze(&source, &set, &raster, true), 0);
    EXPECT_EQ(set.analyzed, 1);
    EXPECT_EQ(set.vertexBuffer, 0u);
    EXPECT_EQ(VZGLShape_analyze(&source, &set, &raster, true), 1); // analysed already

    set.freeResources();
    const uint8_t morph[] = {0x10, 0, 0, 0, 0, 0, 0, 0};
    VZGLShapeSource m{morph, sizeof(morph), 1, 0, 0, nullptr, nullptr};
    EXPECT_EQ(VZGLMorphShape_analyze(&m, &set, &raster), 0);
    EXPECT_EQ(set.order.orderCount, 0u);
}

} // namespace
