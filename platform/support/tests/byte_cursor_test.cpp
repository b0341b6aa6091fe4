// Byte order and cursors against byte strings written out by hand.
#include "zjx/base/byte_cursor.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(ByteOrder, LoadsAndStoresKnownBytes)
{
    const uint8_t bytes[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
    EXPECT_EQ(zjx::load_le16(bytes), 0x0201u);
    EXPECT_EQ(zjx::load_be16(bytes), 0x0102u);
    EXPECT_EQ(zjx::load_le32(bytes), 0x04030201u);
    EXPECT_EQ(zjx::load_be32(bytes), 0x01020304u);
    EXPECT_EQ(zjx::load_le64(bytes), 0xF807060504030201ull);
    EXPECT_EQ(zjx::load_be64(bytes), 0x01020304050607F8ull);

    uint8_t out[8] = {};
    zjx::store_le32(out, 0xA1B2C3D4u);
    EXPECT_EQ((std::array<uint8_t, 4>{out[0], out[1], out[2], out[3]}),
        (std::array<uint8_t, 4>{0xD4, 0xC3, 0xB2, 0xA1}));
    zjx::store_be64(out, 0x0102030405060708ull);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], i + 1);
    }
    // Three-octet fields: the top octet of the value is not stored and the load leaves the
    // top of the word clear, whatever the high bit of the first octet.
    EXPECT_EQ(zjx::load_be24(bytes + 5), 0x0607F8u);
    const uint8_t high[3] = {0xFF, 0x00, 0x80};
    EXPECT_EQ(zjx::load_be24(high), 0xFF0080u);
    uint8_t three[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    zjx::store_be24(three, 0xAB123456u);
    EXPECT_EQ((std::array<uint8_t, 4>{three[0], three[1], three[2], three[3]}),
        (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0xEE}));
    // Unaligned char buffers work too.
    const char text[6] = {'x', 0x10, 0x20, 0x30, 0x40, 0};
    EXPECT_EQ(zjx::load_le32(text + 1), 0x40302010u);
}

TEST(ByteReader, ReadsARecordAndStopsAtTheEnd)
{
    const uint8_t record[] = {0xAA, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00, 0x01, 'h', 'i'};
    zjx::ByteReader r(record);
    uint8_t tag = 0;
    uint16_t a = 0;
    uint32_t b = 0;
    uint16_t c = 0;
    std::array<uint8_t, 2> text{};
    ASSERT_TRUE(r.u8(tag) && r.u16le(a) && r.u32le(b) && r.u16be(c) && r.bytes(text));
    EXPECT_EQ(tag, 0xAA);
    EXPECT_EQ(a, 0x1234);
    EXPECT_EQ(b, 0x12345678u);
    EXPECT_EQ(c, 0x0001);
    EXPECT_EQ(text[0], 'h');
    EXPECT_TRUE(r.at_end());

    // A read past the end fails, keeps the position and stays failed.
    uint32_t past = 0xDEAD;
    EXPECT_FALSE(r.u32le(past));
    EXPECT_EQ(past, 0xDEADu);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.position(), sizeof(record));
    uint8_t again = 0;
    EXPECT_FALSE(r.seek(0) || r.u8(again));
}

TEST(ByteReader, HugeLengthsDoNotWrap)
{
    const uint8_t four[4] = {1, 2, 3, 4};
    zjx::ByteReader r(four);
    ASSERT_TRUE(r.skip(1));
    EXPECT_FALSE(r.skip(SIZE_MAX));
    std::span<const uint8_t> view;
    zjx::ByteReader r2(four);
    EXPECT_FALSE(r2.view(5, view));
}

TEST(ByteWriter, FixedBufferRefusesOverflowAndVectorGrows)
{
    std::array<uint8_t, 6> fixed{};
    zjx::ByteWriter w(fixed);
    EXPECT_TRUE(w.u16be(0x0102) && w.u32le(0x06050403u));
    EXPECT_FALSE(w.u8(7));
    EXPECT_EQ(fixed, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));

    std::vector<uint8_t> grow = {0xFF};
    zjx::ByteWriter g(grow);
    ASSERT_TRUE(g.u32be(0x01020304u) && g.zeros(2) && g.i32le(-2));
    EXPECT_EQ(grow, (std::vector<uint8_t>{0xFF, 1, 2, 3, 4, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
}

} // namespace
