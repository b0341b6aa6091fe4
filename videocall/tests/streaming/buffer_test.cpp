// The RTP packet buffer (ordering, drops, reclaim and notifications) and the polling timer and
// base64 tools.
#include "M4TOOL_Buffer.h"
#include "M4TOOL_Tools.h"

#include "M4OSA_Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Buffer {
    M4TOOL_Buffer* b = nullptr;
    explicit Buffer(M4OSA_UInt32 size, M4OSA_UInt32 largest = M4TOOL_kDefaultLargestPacket)
    {
        EXPECT_EQ(M4TOOL_CreateBuffer(&b, size), 0u);
        EXPECT_EQ(M4TOOL_SetLargestPacketSize(b, largest), 0u);
        EXPECT_EQ(M4TOOL_StartBuffer(b), 0u);
    }
    ~Buffer() { EXPECT_EQ(M4TOOL_DestroyBuffer(b), 0u); }

    // Writes a packet whose bytes repeat its sequence number; the drop flag, or -1 when full.
    int put(M4OSA_UInt16 seq, M4OSA_UInt32 length = 20)
    {
        M4OSA_UInt8* data = nullptr;
        if (M4TOOL_PreWriteBlock(b, &data) != 0) {
            return -1;
        }
        std::memset(data, seq & 0xFF, length);
        EXPECT_EQ(M4TOOL_PostWriteBlock(b, length, seq, 0), 0u);
        M4OSA_UInt8 dropped = 9;
        EXPECT_EQ(M4TOOL_ReOrderBlock(b, &dropped), 0u);
        if (dropped) {
            EXPECT_EQ(M4TOOL_UpdateBufferLoad(b, 1, ((length + 3) & ~3u) + 28), 0u);
        }
        return dropped;
    }
    // Hands out every waiting block (checking its bytes); release frees them too.
    std::vector<int> take(bool release = true)
    {
        std::vector<int> seqs;
        M4TOOL_Block* block = nullptr;
        while (M4TOOL_PreReadBlock(b, &block) == 0) {
            EXPECT_EQ(M4TOOL_BlockData(block)[0], block->sequence & 0xFF);
            seqs.push_back(block->sequence);
            EXPECT_EQ(M4TOOL_PostReadBlock(b), 0u);
            if (release) {
                EXPECT_EQ(M4TOOL_FreeBlock(b), 0u);
            }
        }
        return seqs;
    }
};

struct Order {
    const char* name;
    std::vector<int> written;
    std::vector<int> handed;
    int drops;
};

} // namespace

TEST(PacketBuffer, HandsOutInSequenceOrder)
{
    const Order cases[] = {
        {"reordered", {1, 3, 2}, {1, 2, 3}, 0},
        {"wrap of the number", {65535, 0, 65534}, {65534, 65535, 0}, 0},
        {"duplicate buffered", {7, 8, 7}, {7, 8}, 1},
        {"duplicate tail", {7, 7}, {7}, 1},
        {"front insert", {5, 6, 4, 2, 3}, {2, 3, 4, 5, 6}, 0},
        {"half the number space from the tail", {0, 32768}, {0}, 1},
    };
    for (const Order& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buf(20000);
        int drops = 0;
        for (int s : c.written) {
            drops += buf.put(static_cast<M4OSA_UInt16>(s));
        }
        EXPECT_EQ(drops, c.drops);
        EXPECT_EQ(buf.take(), c.handed);
        M4OSA_UInt32 packets = 9, fill = 9;
        ASSERT_EQ(M4TOOL_GetBufferLoad(buf.b, &packets, &fill), 0u);
        EXPECT_EQ(packets, 0u);
        EXPECT_EQ(fill, 0u);
    }
}

TEST(PacketBuffer, LatePacketsAfterHandOutAreDropped)
{
    Buffer buf(20000);
    buf.put(10);
    EXPECT_EQ(buf.take(false), std::vector<int>{10});
    EXPECT_EQ(buf.put(9), 1);
    EXPECT_EQ(buf.put(10), 1);
    EXPECT_EQ(buf.put(12), 0);
    EXPECT_EQ(buf.put(11), 0);
    EXPECT_EQ(buf.take(false), (std::vector<int>{11, 12}));
    M4OSA_UInt32 packets = 0, fill = 0;
    ASSERT_EQ(M4TOOL_GetBufferLoad(buf.b, &packets, &fill), 0u);
    EXPECT_EQ(packets, 3u);
    EXPECT_EQ(fill, 3u * 48);
    // A flush forgets the hand-outs: an old number is taken again.
    ASSERT_EQ(M4TOOL_FlushBuffer(buf.b), 0u);
    EXPECT_EQ(buf.put(3), 0);
    EXPECT_EQ(buf.take(), std::vector<int>{3});
}

TEST(PacketBuffer, WrapsAndNeverOverwritesABlockInUse)
{
    // Room for exactly two largest blocks before the write position wraps: the third write must
    // wait for the first block's release, and then lands at the start again.
    const M4OSA_UInt32 largest = 100;
    Buffer buf(2 * (largest + 28) + 50, largest);
    EXPECT_EQ(buf.put(1, largest), 0);
    EXPECT_EQ(buf.put(2, largest), 0);
    EXPECT_EQ(buf.put(3, largest), -1); // full: both blocks are in use
    M4TOOL_Block* first = nullptr;
    ASSERT_EQ(M4TOOL_PreReadBlock(buf.b, &first), 0u);
    ASSERT_EQ(M4TOOL_PostReadBlock(buf.b), 0u);
    EXPECT_EQ(buf.put(3, largest), -1); // handed out but not released
    ASSERT_EQ(M4TOOL_FreeBlock(buf.b), 0u);
    EXPECT_EQ(buf.put(3, 60), 0);
    // Block 3 sits where block 1 was; block 2 is untouched and still whole.
    M4TOOL_Block* second = nullptr;
    ASSERT_EQ(M4TOOL_PreReadBlock(buf.b, &second), 0u);
    EXPECT_EQ(second->sequence, 2);
    EXPECT_EQ(second->length, largest);
    EXPECT_EQ(M4TOOL_BlockData(second)[largest - 1], 2);
    EXPECT_EQ(buf.take(), (std::vector<int>{2, 3}));

    // The writer stops short of the barrier by a whole block, header included: block 1 (108
    // bytes) at 0, block 2 at 108, the writer wraps to 0; once block 1 is released, 108 bytes
    // lie before block 2, fewer than a largest block needs.
    Buffer tight(260, largest);
    EXPECT_EQ(tight.put(1, 80), 0);
    EXPECT_EQ(tight.put(2, 12), 0);
    M4TOOL_Block* one = nullptr;
    ASSERT_EQ(M4TOOL_PreReadBlock(tight.b, &one), 0u);
    ASSERT_EQ(M4TOOL_PostReadBlock(tight.b), 0u);
    ASSERT_EQ(M4TOOL_FreeBlock(tight.b), 0u);
    EXPECT_EQ(tight.put(3, largest), -1);
    M4TOOL_Block* two = nullptr;
    ASSERT_EQ(M4TOOL_PreReadBlock(tight.b, &two), 0u);
    EXPECT_EQ(two->sequence, 2);
    EXPECT_EQ(tight.take(), std::vector<int>{2});
    EXPECT_EQ(tight.put(3, largest), 0);
}

TEST(PacketBuffer, NotificationsFireOnceUntilRearmed)
{
    Buffer buf(20000);
    int high = 0, low = 0, empty = 0;
    auto count = [](M4OSA_Context c) { ++*static_cast<int*>(c); };
    ASSERT_EQ(M4TOOL_SetBufferNotification(buf.b, M4TOOL_kBufferHigh, count, &high, 100), 0u);
    ASSERT_EQ(M4TOOL_SetBufferNotification(buf.b, M4TOOL_kBufferLow, count, &low, 50), 0u);
    ASSERT_EQ(M4TOOL_SetBufferNotification(buf.b, M4TOOL_kBufferEmpty, count, &empty, 0), 0u);
    buf.put(1); // 48 bytes
    buf.put(2); // 96
    EXPECT_EQ(high, 0);
    buf.put(3); // 144: above 100
    buf.put(4);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(buf.take().size(), 4u); // the fill falls below 50 once
    EXPECT_EQ(low, 1);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(buf.take().size(), 0u);
    EXPECT_EQ(empty, 1);
    ASSERT_EQ(M4TOOL_SetBufferNotification(buf.b, M4TOOL_kBufferHigh, count, &high, 100), 0u);
    for (int s = 5; s < 9; s++) {
        buf.put(static_cast<M4OSA_UInt16>(s));
    }
    EXPECT_EQ(high, 2);
}

// The summary's time stamps are the RTP headers' (octets 4 to 7, most significant first) of
// the first and last packets in sequence order, whatever order they were written in.
TEST(PacketBuffer, SummaryReadsTheHeadersTimeStamps)
{
    Buffer buf(20000);
    const struct {
        M4OSA_UInt16 seq;
        const char* header;
    } packets[] = {{12, "\x80\x60\x00\x0C\xA0\xB0\xC0\xD0"},
        {10, "\x80\x60\x00\x0A\x01\x02\x03\x04"}, {11, "\x80\x60\x00\x0B\x11\x22\x33\x44"}};
    for (const auto& p : packets) {
        M4OSA_UInt8* data = nullptr;
        ASSERT_EQ(M4TOOL_PreWriteBlock(buf.b, &data), 0u);
        std::memcpy(data, p.header, 8);
        ASSERT_EQ(M4TOOL_PostWriteBlock(buf.b, 12, p.seq, 0), 0u);
        M4OSA_UInt8 dropped = 9;
        ASSERT_EQ(M4TOOL_ReOrderBlock(buf.b, &dropped), 0u);
        ASSERT_EQ(dropped, 0);
    }
    M4TOOL_BufferSummary summary{};
    ASSERT_EQ(M4TOOL_GetBufferSummary(buf.b, &summary), 0u);
    EXPECT_EQ(summary.packets, 3u);
    EXPECT_EQ(summary.oldestSequence, 10);
    EXPECT_EQ(summary.newestSequence, 12);
    EXPECT_EQ(summary.oldestTimestamp, 0x01020304u);
    EXPECT_EQ(summary.newestTimestamp, 0xA0B0C0D0u);
}

TEST(Tools, TimerIsOverStrictlyAfterItsDuration)
{
    double now = 4294967000.0; // near the 32-bit wrap of the truncated time
    M4TOOL_Timer* timer = nullptr;
    ASSERT_EQ(M4TOOL_TIMER_createTimer(
                  &timer, &now, [](M4OSA_Context c) { return *static_cast<double*>(c); }),
        0u);
    ASSERT_EQ(M4TOOL_TIMER_setSynchronousTimer(timer, 1000), 0u);
    M4OSA_UInt8 over = 9;
    now += 1000;
    ASSERT_EQ(M4TOOL_TIMER_isOver(timer, &over), 0u);
    EXPECT_EQ(over, 0);
    now += 1;
    ASSERT_EQ(M4TOOL_TIMER_isOver(timer, &over), 0u);
    EXPECT_EQ(over, 1);
    ASSERT_EQ(M4TOOL_TIMER_destroyTimer(timer), 0u);
}

TEST(Tools, Base64KnownTextsAndBufferReuse)
{
    struct Case {
        std::string bytes, text;
    };
    // RFC 4648's test vectors.
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"}};
    M4OSA_Char* text = nullptr;
    M4OSA_UInt32 textCap = 0;
    M4OSA_UInt8* data = nullptr;
    M4OSA_UInt32 dataCap = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(M4TOOL_base64Encode(reinterpret_cast<const M4OSA_UInt8*>(c.bytes.data()),
                      static_cast<M4OSA_UInt32>(c.bytes.size()), &text, &textCap),
            0u);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(textCap, c.text.size());
        M4OSA_UInt8* before = data;
        const bool fits = data != nullptr && dataCap >= c.bytes.size();
        ASSERT_EQ(M4TOOL_base64Decode(
                      c.text.data(), static_cast<M4OSA_UInt32>(c.text.size()), &data, &dataCap),
            0u);
        EXPECT_EQ(dataCap, c.bytes.size());
        if (!c.bytes.empty()) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), dataCap), c.bytes);
        }
        if (fits) {
            EXPECT_EQ(data, before); // reused
        }
    }
    // A buffer that fits is kept: "abc" after "foobar" decodes in place.
    M4OSA_UInt8* kept = data;
    ASSERT_EQ(M4TOOL_base64Decode("YWJj", 4, &data, &dataCap), 0u);
    EXPECT_EQ(data, kept);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), "abc");
    // Decoding ends at the first character outside the alphabet.
    ASSERT_EQ(M4TOOL_base64Decode("YW*j", 4, &data, &dataCap), 0u);
    EXPECT_EQ(dataCap, 3u);
    EXPECT_EQ(data[0], 'a');

    for (const char* bad : {"YWJjY", "Y===",
             "YW=="
             "="}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(
            M4TOOL_base64Decode(bad, static_cast<M4OSA_UInt32>(std::strlen(bad)), &data, &dataCap),
            0x80000001u);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(dataCap, 0u);
    }
    M4OSA_free(text);
}
