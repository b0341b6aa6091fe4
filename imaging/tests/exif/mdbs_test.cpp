// Buffered stream: capacities, small reads served from the read-ahead buffer, seeks inside
// and outside the loaded window, write-behind with overwrites, refused write-outs, and the
// pass-through form; a random script checks positions and bytes against the plain stream.
#include "mdbs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kmstream_mem.h"
#include "mmem.h"

namespace {

using Bytes = std::vector<MByte>;

Bytes Pattern(size_t size)
{
    // The shift makes each 256-byte stretch differ from the one before: i * 7 alone repeats every
    // 256 bytes, while here byte 0 is 0 and byte 256 is 1. Data taken from the wrong buffer load
    // then shows up in a comparison.
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<MByte>(i * 7 + (i >> 8));
    return bytes;
}

// An arena to allocate the records from, as the EXIF code's callers would pass.
struct Arena {
    explicit Arena(MLong size) : bytes(static_cast<size_t>(size))
    {
        // The manager hands out memory inside bytes, so the vector must keep its storage, without
        // a resize, for as long as the handle is used.
        handle = MMemMgrCreate(bytes.data(), size);
    }
    Bytes bytes;
    MHandle handle;
};

// Meant for records whose buffered flag is 1, which is why the capacity test asserts that flag
// before it uses the cast.
BS_HANDLE* Full(BS_HEADER* record) { return reinterpret_cast<BS_HANDLE*>(record); }

TEST(MdBSInit, CapacityAndArguments)
{
    Arena arena(8192);
    MByte block[16];
    HMSTREAM s = MStreamOpenFromMemoryBlock(block, sizeof block);
    struct Case {
        MLong size, capacity;
    } cases[] = {{1024, 1024}, {100, 512}, {1100, 1152}, {513, 576}};
    // The expected capacities follow a round-up to 64 with a floor of 512: 1100 becomes 18 * 64 =
    // 1152, 513 becomes 9 * 64 = 576, and 100 is raised to 512.
    for (const Case& c : cases) {
        BS_HEADER* bs = nullptr;
        ASSERT_EQ(MdBSInit(s, MDBS_DIRECTION_READ, arena.handle, c.size, &bs), MOK);
        ASSERT_EQ(bs->buffered, 1);
        EXPECT_EQ(Full(bs)->capacity, c.capacity) << c.size;
        EXPECT_EQ(MdBSTell(bs), 0);
        EXPECT_EQ(MdBSUninit(bs), MOK);
    }
    BS_HEADER* bs = nullptr;
    EXPECT_EQ(MdBSInit(nullptr, 1, arena.handle, 1024, &bs), MERR_INVALID_PARAM);
    EXPECT_EQ(MdBSInit(s, 1, arena.handle, 1024, nullptr), MERR_INVALID_PARAM);
    EXPECT_EQ(MdBSInit(s, 1, arena.handle, 0, &bs), MERR_INVALID_PARAM);
    EXPECT_EQ(MdBSInit(s, 3, arena.handle, 1024, &bs), MERR_INVALID_PARAM);
    // Arena blocks are 8-byte aligned, whatever was allocated before.
    MPVoid odd = MMemAlloc(arena.handle, 4);
    ASSERT_EQ(MdBSInit(s, MDBS_DIRECTION_READ, arena.handle, 512, &bs), MOK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bs) % 8, 0u);
    EXPECT_EQ(MdBSTell(bs), 0);
    EXPECT_EQ(MdBSUninit(bs), MOK);
    MMemFree(arena.handle, odd);
    Arena crumb(40); // room for the pass-through record only
    ASSERT_EQ(MdBSInit(s, 1, crumb.handle, 1024, &bs), MOK);
    // Too little memory for a buffer is no error: Init falls back to the form that passes calls
    // on. It fails when even that record does not fit, as in the 24-byte arena below.
    EXPECT_EQ(bs->buffered, 0);
    Arena none(24);
    EXPECT_EQ(MdBSInit(s, 1, none.handle, 1024, &bs), MERR_NO_MEMORY);
    // Zero is a valid position and size, so a null record is told apart by -1.
    EXPECT_EQ(MdBSTell(nullptr), -1);
    EXPECT_EQ(MdBSGetSize(nullptr), -1);
    EXPECT_EQ(MdBSFlush(nullptr), MFalse);
    EXPECT_EQ(MStreamClose(s), MTrue);
}

TEST(MdBSRead, TwoBytesAtATimeThroughTheBuffer)
{
    Bytes data = Pattern(1200);
    HMSTREAM s = MStreamOpenFromMemoryBlock(data.data(), 1200);
    BS_HEADER* bs = nullptr;
    ASSERT_EQ(MdBSInit(s, MDBS_DIRECTION_READ, nullptr, 1024, &bs), MOK); // heap context
    Bytes back;
    // 600 pairs make 1200 bytes against a capacity of 1024, so the loop crosses a refill. The
    // second load holds bytes 1024 to 1199, the window that the seeks below rely on.
    for (int i = 0; i < 600; ++i) {
        MByte pair[2];
        ASSERT_EQ(MdBSRead(bs, pair, 2), 2) << i;
        back.insert(back.end(), pair, pair + 2);
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(MdBSTell(bs), 1200);
    MByte one;
    EXPECT_EQ(MdBSRead(bs, &one, 1), 0);

    // Inside the loaded window only the position moves.
    EXPECT_EQ(MdBSSeek(bs, MSTREAM_SEEK_BEGIN, 1100), 0);
    EXPECT_EQ(MdBSTell(bs), 1100);
    EXPECT_EQ(MdBSRead(bs, &one, 1), 1);
    EXPECT_EQ(one, data[1100]);
    // The one-byte read left the position at 1101, and 1101 - 51 = 1050 is still inside the
    // window. A seek returns 0 for success, not the new position.
    EXPECT_EQ(MdBSSeek(bs, MSTREAM_SEEK_CUR, -51), 0);
    EXPECT_EQ(MdBSTell(bs), 1050);
    // Outside it the stream moves and the buffer starts over.
    EXPECT_EQ(MdBSSeek(bs, MSTREAM_SEEK_BEGIN, 3), 0);
    EXPECT_EQ(MdBSRead(bs, &one, 1), 1);
    EXPECT_EQ(one, data[3]);
    EXPECT_EQ(MdBSSeek(bs, MSTREAM_SEEK_END, -10), 0);
    EXPECT_EQ(MdBSTell(bs), 1190);
    // A read larger than the buffer goes straight to the caller.
    EXPECT_EQ(MdBSSeek(bs, MSTREAM_SEEK_BEGIN, 20), 0);
    Bytes big(1100);
    EXPECT_EQ(MdBSRead(bs, big.data(), 1100), 1100);
    EXPECT_EQ(big, Bytes(data.begin() + 20, data.begin() + 1120));
    EXPECT_EQ(MdBSTell(bs), 1120);
    // After the direct read no old buffer contents may be served: this small read has to go on at
    // 20 + 1100 = 1120.
    EXPECT_EQ(MdBSRead(bs, big.data(), 5), 5);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 5), Bytes(data.begin() + 1120, data.begin() + 1125));

    EXPECT_EQ(MdBSWrite(bs, data.data(), 4), 0); // read direction
    EXPECT_EQ(MdBSFlush(bs), MFalse);
    EXPECT_EQ(MdBSGetSize(bs), 1200);
    EXPECT_EQ(MdBSUninit(bs), MOK);
    EXPECT_EQ(MStreamClose(s), MTrue);
}

TEST(MdBSWrite, WritesBehindAndOverwritesAfterASeek)
{
    HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
    EXPECT_EQ(MStreamSetSize(s, 0), 0);
    BS_HEADER* bs = nullptr;
    ASSERT_EQ(MdBSInit(s, MDBS_DIRECTION_WRITE, nullptr, 512, &bs), MOK);
    const MByte first[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const MByte second[2] = {0xA1, 0xA2};
    EXPECT_EQ(MdBSWrite(bs, first, 10), MTrue);
    EXPECT_EQ(MStreamGetSize(s), 0); // still in the buffer
    EXPECT_EQ(MdNeedWriteToStream(bs), MTrue);
    // The position counts bytes that the stream has not received yet.
    EXPECT_EQ(MdBSTell(bs), 10);
    EXPECT_EQ(MdBSSeek(bs, MSTREAM_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(MdBSWrite(bs, second, 2), MTrue);
    // Rewriting the first 2 of 10 bytes must not shorten the content, although the position is now
    // 2.
    EXPECT_EQ(MdBSGetSize(bs), 10);
    // Larger than the buffer: written through.
    Bytes big = Pattern(2000);
    EXPECT_EQ(MdBSWrite(bs, big.data(), 2000), MTrue);
    // The 2 bytes written before must reach the stream ahead of the large block, which gives 2 +
    // 2000.
    EXPECT_EQ(MdBSTell(bs), 2002);
    EXPECT_EQ(MdBSWrite(bs, first, 3), MTrue);
    EXPECT_EQ(MdBSUninit(bs), MOK); // sends the last 3 bytes

    Bytes expected{0xA1, 0xA2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The large write began at position 2 and ran over the old bytes 3 to 10, so two bytes remain
    // in front of it: 2 + 2000 + 3 = 2005 in all.
    expected.resize(2);
    expected.insert(expected.end(), big.begin(), big.end());
    expected.insert(expected.end(), first, first + 3);
    ASSERT_EQ(MStreamGetSize(s), static_cast<MLong>(expected.size()));
    Bytes back(expected.size());
    EXPECT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0), 0);
    EXPECT_EQ(MStreamRead(s, back.data(), static_cast<MLong>(back.size())),
        static_cast<MLong>(back.size()));
    EXPECT_EQ(back, expected);
    EXPECT_EQ(MStreamClose(s), MTrue);
}

TEST(MdBSWrite, ARefusedWriteOutIsReported)
{
    MByte block[10];
    HMSTREAM s = MStreamOpenFromMemoryBlock(block, sizeof block);
    BS_HEADER* bs = nullptr;
    Bytes data = Pattern(20);
    ASSERT_EQ(MdBSInit(s, MDBS_DIRECTION_WRITE, nullptr, 512, &bs), MOK);
    // Success here says nothing about the stream: 20 bytes fit the 512-byte buffer, and the
    // stream's limit of 10 shows at the next write-out.
    EXPECT_EQ(MdBSWrite(bs, data.data(), 20), MTrue);
    EXPECT_EQ(MdBSFlush(bs), MFalse); // only 10 of the 20 bytes fit
    EXPECT_EQ(std::memcmp(block, data.data(), 10), 0);
    EXPECT_EQ(MdBSWrite(bs, data.data(), 1), MTrue);
    EXPECT_EQ(MdBSSeek(bs, MSTREAM_SEEK_BEGIN, 0), 1); // the stream takes none
    EXPECT_EQ(MdBSWrite(bs, data.data(), 4), MTrue);
    // Uninit makes the last write-out, so its result is the last chance to learn of lost bytes.
    EXPECT_EQ(MdBSUninit(bs), MERR_STREAM_WRITE);
    EXPECT_EQ(MStreamClose(s), MTrue);
}

// One script of reads and seeks, played on the buffered record and on the plain stream.
void PlayAgainstPlainStream(BS_HEADER* bs, HMSTREAM plain, unsigned seed)
{
    // A seed gives the same mt19937 numbers everywhere, so a failing step can be replayed. A
    // failed ASSERT leaves this function but not the test that called it.
    std::mt19937 random(seed);
    for (int step = 0; step < 2000; ++step) {
        int kind = static_cast<int>(random() % 10);
        if (kind < 7) {
            // Kind 0 reads 0 to 1499 bytes, which can exceed the 700-byte buffer the caller asks
            // for; kinds 1 to 6 read 1 to 6 bytes, and 7 to 9 seek.
            MLong size = kind == 0 ? static_cast<MLong>(random() % 1500) : 1 + random() % 6;
            // The spare byte stays 0 on both sides, so comparing whole vectors also finds a write
            // just past the requested size.
            Bytes a(static_cast<size_t>(size) + 1), b(static_cast<size_t>(size) + 1);
            ASSERT_EQ(MdBSRead(bs, a.data(), size), MStreamRead(plain, b.data(), size)) << step;
            ASSERT_EQ(a, b) << step;
        } else {
            MShort origin = static_cast<MShort>(random() % 3);
            // Origin 0 takes offsets 0 to 799, the others -400 to 399, so targets can fall outside
            // the data. The return values are compared too, so both sides must refuse the same
            // seeks.
            MLong offset = static_cast<MLong>(random() % 800) - (origin == 0 ? 0 : 400);
            ASSERT_EQ(MdBSSeek(bs, origin, offset), MStreamSeek(plain, origin, offset)) << step;
        }
        ASSERT_EQ(MdBSTell(bs), MStreamTell(plain)) << step;
    }
}

TEST(MdBS, BufferedAndPassThroughMatchThePlainStream)
{
    Bytes data = Pattern(5000);
    for (MLong arena_size : {MLong{4096}, MLong{48}}) { // buffered form, then pass-through
        Arena arena(arena_size);
        HMSTREAM s = MStreamOpenFromMemoryBlock(data.data(), 5000);
        // A second stream over the same data keeps the plain position independent of the buffered
        // record's read-ahead.
        HMSTREAM plain = MStreamOpenFromMemoryBlock(data.data(), 5000);
        BS_HEADER* bs = nullptr;
        ASSERT_EQ(MdBSInit(s, MDBS_DIRECTION_READ, arena.handle, 700, &bs), MOK);
        EXPECT_EQ(bs->buffered, arena_size > 1000 ? 1 : 0);
        PlayAgainstPlainStream(bs, plain, 11);
        EXPECT_EQ(MdBSUninit(bs), MOK);
        EXPECT_EQ(MStreamClose(s), MTrue);
        EXPECT_EQ(MStreamClose(plain), MTrue);
    }
}

} // namespace
