// Circular bit buffer: bit placement in little-endian words, wrap through the origin, signed
// reads, compaction, field copies and refused out-of-range accesses.
#include "TpUtlBitBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "FakeLogSink.h"

namespace {

uint32_t WordAt(const uint8_t* bytes, int word)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | bytes[word * 4 + i];
    return v;
}

TEST(TpUtlBitBufferTest, FieldsAreMostSignificantBitFirstInLittleEndianWords)
{
    uint8_t bytes[8] = {};
    TpUtlBitBuffer b;
    b.Attach(bytes, sizeof bytes);
    EXPECT_EQ(64, b.Capacity());
    b.Write(0x12345678u, 32);
    EXPECT_EQ(0x78, bytes[0]);
    EXPECT_EQ(0x12, bytes[3]);
    b.Write(0x1u, 1);
    EXPECT_EQ(0x80, bytes[7]); // physical bit 32 is the top bit of word 1, its fourth byte
}

TEST(TpUtlBitBufferTest, FieldAcrossAWordBoundary)
{
    uint8_t bytes[8] = {};
    TpUtlBitBuffer b;
    b.Attach(bytes, sizeof bytes);
    b.Seek(28);
    b.Write(0xABu, 8);
    EXPECT_EQ(0xAu, WordAt(bytes, 0) & 0xFu);
    EXPECT_EQ(0xBu, WordAt(bytes, 1) >> 28);
    b.Seek(28);
    EXPECT_EQ(0xABu, b.Read(8));
}

TEST(TpUtlBitBufferTest, OriginMakesTheStorageCircular)
{
    uint8_t bytes[8] = {};
    TpUtlBitBuffer b;
    b.Attach(bytes, sizeof bytes);
    b.Write(0, 32);
    b.Write(0, 16);
    b.Flip();
    b.Read(32);
    b.Read(16);
    b.Compact();
    EXPECT_EQ(48, b.Origin());
    EXPECT_EQ(0, b.Position());
    b.Write(0xDEADBEEFu, 32); // physical bits 48..63 then 0..15
    EXPECT_EQ(0xDEADu, WordAt(bytes, 1) & 0xFFFFu);
    EXPECT_EQ(0xBEEFu, WordAt(bytes, 0) >> 16);
    b.Flip();
    EXPECT_EQ(0xDEADBEEFu, b.Read(32));
}

TEST(TpUtlBitBufferTest, SignedReads)
{
    uint8_t bytes[4] = {};
    TpUtlBitBuffer b;
    b.Attach(bytes, sizeof bytes);
    b.Write(0xFu, 4);
    b.WriteSigned(-3, 6);
    b.WriteSigned(-1, 32 - 10);
    b.Rewind();
    EXPECT_EQ(-1, b.ReadSigned(4));
    EXPECT_EQ(-3, b.ReadSigned(6));
    b.Rewind();
    EXPECT_EQ(-7, b.ReadSignMagnitude(4));
    EXPECT_EQ(0u, b.Read(0));
    b.Rewind();
    EXPECT_EQ(static_cast<int32_t>(0xFF7FFFFFu), b.ReadSigned(32));
}

TEST(TpUtlBitBufferTest, CompactKeepsTheUnreadBitsFirst)
{
    uint8_t bytes[8] = {};
    TpUtlBitBuffer b;
    b.Attach(bytes, sizeof bytes);
    b.Write(0x3FF, 10);
    b.Write(0xABCDE, 20);
    b.Flip();
    EXPECT_EQ(0x3FFu, b.Read(10));
    b.Compact();
    EXPECT_EQ(20, b.Position());
    EXPECT_EQ(64, b.Limit());
    b.Write(0x5, 3); // appended after the unread bits
    b.Flip();
    EXPECT_EQ(0xABCDEu, b.Read(20));
    EXPECT_EQ(0x5u, b.Read(3));
}

TEST(TpUtlBitBufferTest, MarkAndLimits)
{
    uint8_t bytes[4] = {};
    TpUtlBitBuffer b;
    b.Attach(bytes, sizeof bytes);
    b.Seek(10);
    b.SetMark();
    b.Seek(12);
    EXPECT_TRUE(b.MarkValid());
    b.Seek(9);
    EXPECT_FALSE(b.MarkValid());
    b.Seek(20);
    b.SetLimit(16);
    EXPECT_EQ(16, b.Position());
}

TEST(TpUtlBitBufferTest, OutOfRangeAccessIsRefusedWithoutTouchingStorage)
{
    PublishedLog p;
    uint8_t bytes[8] = {};
    TpUtlBitBuffer b;
    b.Attach(bytes, 4);
    b.Seek(30);
    b.Write(0xF, 4); // past the limit
    EXPECT_EQ(30, b.Position());
    EXPECT_EQ(0u, b.Read(3));
    b.Seek(0);
    b.Read(33);
    b.Seek(40);
    b.SetLimit(33);
    EXPECT_EQ(5u, p.sink.asserts.size());
    for (uint8_t byte : bytes)
        EXPECT_EQ(0, byte);
    TpUtlBitBuffer big;
    static uint8_t huge[8192];
    big.Attach(huge, sizeof huge); // 65536 bits: more than a 16-bit capacity
    EXPECT_EQ(6u, p.sink.asserts.size());
    EXPECT_EQ(0, big.Capacity());
    big.Write(1, 1);
    EXPECT_EQ(0, huge[3]);
}

TEST(TpUtlBitBufferTest, FieldCopiesAndComparisons)
{
    uint8_t a[8] = {}, c[8] = {};
    TpUtlBitBuffer src, dst;
    src.Attach(a, sizeof a);
    dst.Attach(c, sizeof c);
    src.Write(0x12345678u, 32);
    src.Write(0x9ABCDEF0u, 32);
    const uint16_t srcStarts[] = {4, 20};
    const uint16_t dstStarts[] = {0, 40};
    const uint16_t lengths[] = {40, 8};
    dst.CopyFields(src, dstStarts, srcStarts, lengths, 2);
    dst.Seek(0);
    EXPECT_EQ(0x23456789u, dst.Read(32));
    EXPECT_EQ(0xABu, dst.Read(8));
    EXPECT_TRUE(dst.FieldsEqual(src, dstStarts, srcStarts, lengths, 2));
    dst.Seek(45);
    dst.Write(0, 1); // flip one bit of the second field
    EXPECT_FALSE(dst.FieldsEqual(src, dstStarts, srcStarts, lengths, 2));
    EXPECT_EQ(0x2u, dst.FieldsDiffMask(src, dstStarts, srcStarts, lengths, 2));
}

TEST(TpUtlBitBufferTest, DumpWritesLeftAlignedHexWords)
{
    PublishedLog p;
    uint8_t bytes[16] = {};
    TpUtlBitBuffer b;
    b.Attach(bytes, sizeof bytes);
    b.Write(0xFFFF, 16);
    b.Write(0x12345678u, 32);
    b.Write(0xAB, 8);
    const int level = TpLogLevel(0, 7);
    b.Dump(level, "bits:", 16, true, 2, " ", "\n~ ");
    EXPECT_EQ("$000000D bits:ffff0000 12345678\n~ ab000000\n", p.sink.Joined());
    EXPECT_EQ(56, b.Position());
}

} // namespace
