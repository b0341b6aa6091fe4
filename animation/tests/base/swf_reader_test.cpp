// The SWF bit reader against hand-packed bytes, and the data maker read back by the reader.
#include <gtest/gtest.h>

#include <vector>

#include "YLSWFParser.h"

namespace {

YLSWFParser parserOf(const std::vector<uint8_t>& bytes)
{
    YLSWFParser p{};
    p.init(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return p;
}

TEST(SWFReader, BitFields)
{
    std::vector<uint8_t> bytes = {0x80, 0xFF, 0x12, 0x34, 0x56, 0x78};
    YLSWFParser p = parserOf(bytes);
    EXPECT_EQ(p.getBits(0), 0u);
    EXPECT_EQ(p.cur, bytes.data()); // nothing consumed
    EXPECT_EQ(p.getSbits(5), -16);  // 10000
    EXPECT_EQ(p.getBits(3), 0u);
    EXPECT_EQ(p.getBit(), 1u);
    EXPECT_EQ(p.getBits(32), 0xFE2468ACu | 0u); // spans five bytes
    EXPECT_EQ(p.getBits(7), 0x78u);             // 1111000, then the end
    EXPECT_EQ(p.getBits(16), 0u);               // past the end: zero bits
    EXPECT_EQ(p.cur, bytes.data() + bytes.size());
}

TEST(SWFReader, TagHeaders)
{
    // Short header: code 9, length 3; long header: code 6, length 0x3F then 32-bit 2.
    std::vector<uint8_t> bytes = {0x43, 0x02, 1, 2, 3, 0xBF, 0x01, 2, 0, 0, 0, 7, 8};
    YLSWFParser p = parserOf(bytes);
    EXPECT_EQ(p.getTag(), 9);
    EXPECT_EQ(p.tagEnd - p.cur, 3);
    p.cur = p.tagEnd;
    EXPECT_EQ(p.getTag(), 6);
    EXPECT_EQ(p.tagEnd, bytes.data() + bytes.size());
    p.cur = p.tagEnd;
    EXPECT_EQ(p.getTag(), kYLNoTag);
    std::vector<uint8_t> overlong = {0xBF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0};
    YLSWFParser q = parserOf(overlong);
    EXPECT_EQ(q.getTag(), kYLNoTag);
    EXPECT_EQ(q.cur, overlong.data()); // left at the header
    std::vector<uint8_t> cut = {0xBF, 0x01, 0x01};
    YLSWFParser r = parserOf(cut);
    EXPECT_EQ(r.getTag(), kYLNoTag);
    EXPECT_EQ(r.cur, cut.data());
}

TEST(SWFReader, Records)
{
    YLMemoryManager* heap = nullptr;
    std::vector<uint8_t> mem(kYLMinimumHeapBuffer);
    heap = YLMemoryManager::create(mem.data(), kYLMinimumHeapBuffer);
    YLSWFDataMaker m{};
    m.init(heap, 64);
    // RECT with Nbits 0, then a MATRIX with scale and translation, then a CXFORM with alpha.
    m.putSbits(5, 0);
    m.putSbits(3, 0); // the matrix writer starts a fresh byte: finish this one
    m.put20XScaleMatrix(-300, 700);
    m.putSbits(1, 1); // add terms
    m.putSbits(1, 1); // mult terms
    m.putSbits(4, 10);
    for (int v : {128, 256, 300, 256, -20, 0, 5, 0})
        m.putSbits(10, v);
    m.putSbits(1, 0);
    m.putSbits(1, 0);
    m.putSbits(4, 0); // a plain colour transform with neither flag
    m.putSbits(8, 0); // flush to the byte boundary
    for (uint8_t b : {0x01, 0x02, 0x03, 0x00, 0x80, 0xE5, 0x8E, 0x26})
        m.putUI8(b);
    YLSWFParser p{};
    p.init(m.buffer, m.length);
    YLRect r;
    p.getRect(&r);
    EXPECT_EQ(r.xmin, 0);
    EXPECT_EQ(r.ymax, 0);
    YLMatrix mat;
    p.getMatrix(&mat);
    EXPECT_EQ(mat.a, 0x140000);
    EXPECT_EQ(mat.d, 0x140000);
    EXPECT_EQ(mat.b, 0);
    EXPECT_EQ(mat.tx, -300);
    EXPECT_EQ(mat.ty, 700);
    YLCxform cx;
    p.getCxform(&cx, true);
    EXPECT_EQ(cx.multRed, 128);
    EXPECT_EQ(cx.multBlue, 300);
    EXPECT_EQ(cx.addRed, -20);
    EXPECT_EQ(cx.addBlue, 5);
    EXPECT_EQ(cx.kind, 3);
    p.getCxform(&cx, false);
    EXPECT_EQ(cx.kind, 0);
    EXPECT_EQ(cx.multAlpha, 256);
    p.alignByte();
    HNColor c;
    p.getColor(&c, false);
    EXPECT_EQ(c.red, 1);
    EXPECT_EQ(c.blue, 3);
    EXPECT_EQ(c.alpha, 255);
    YLFixed2 f;
    p.getSX16(&f); // fraction 0x00, integer 0x80 = -128
    EXPECT_EQ(f.integer, -128);
    EXPECT_EQ(p.getEncodedU32(), 624485u);
    m.release();
}

TEST(SWFReader, EncodedAndFixedNumbers)
{
    std::vector<uint8_t> bytes = {0xE5, 0x8E, 0x26, // 624485
        0xFF, 0xFF, 0xFF, 0xFF, 0x0F,               // 0xFFFFFFFF
        0x00, 0x80, 0xFF, 0xFF,                     // SX32: -1 + 0.5
        0x00, 0x80, 0xFF, 0xFF,                     // UX32: 65535.5
        0x00, 0x00, 0xC0, 0x3F};                    // 1.5f
    YLSWFParser p = parserOf(bytes);
    EXPECT_EQ(p.getEncodedU32(), 624485u);
    EXPECT_EQ(p.getEncodedU32(), 0xFFFFFFFFu);
    YLFixed2 f;
    p.getSX32(&f);
    EXPECT_EQ(f.integer, -1);
    EXPECT_EQ(f.fraction, 0x80000000u);
    p.getUX32(&f);
    EXPECT_EQ(f.integer, 65535);
    p.getSF32(&f);
    EXPECT_EQ(f.integer, 1);
    EXPECT_EQ(f.fraction, 0x80000000u);
    YLFixed2 z;
    p.getSF32(&z); // past the end: zero bytes
    EXPECT_EQ(z.integer, 0);
}

TEST(SWFDataMaker, EdgesAndGrowth)
{
    std::vector<uint8_t> mem(kYLMinimumHeapBuffer);
    YLMemoryManager* heap = YLMemoryManager::create(mem.data(), kYLMinimumHeapBuffer);
    YLSWFDataMaker m{};
    m.init(heap, 4);
    m.putVerticalEdge(6500);
    m.putHorizontalEdge(-100);
    m.putSbits(8, 0);
    YLSWFParser p{};
    p.init(m.buffer, m.length);
    struct {
        bool vertical;
        int32_t d;
    } expect[] = {{true, 3000}, {true, 3000}, {true, 500}, {false, -100}};
    for (const auto& e : expect) {
        EXPECT_EQ(p.getBits(2), 3u);
        EXPECT_EQ(p.getBits(4), 15u);
        EXPECT_EQ(p.getBit(), 0u);
        EXPECT_EQ(p.getBit(), e.vertical ? 1u : 0u);
        EXPECT_EQ(p.getSbits(17), e.d);
    }
    EXPECT_GE(m.capacity, m.length);
    // put20XScaleMatrix at (0, 0): NTranslateBits 0 and no translate fields: 56 bits in 7 bytes.
    YLSWFDataMaker z{};
    z.init(heap, 64);
    z.put20XScaleMatrix(0, 0);
    EXPECT_EQ(z.length, 7u);
    z.release();
    m.release();
    YLDataMaker none{};
    none.heap = heap;
    none.putUI8(1); // no buffer: nothing written
    EXPECT_EQ(none.length, 0u);
}

} // namespace
