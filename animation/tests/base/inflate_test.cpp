// The zlib wrappers against streams zlib itself compressed: an exact destination, a list of
// destinations, room handed out piece by piece, and streams that do not fit or are cut.
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "YLInflate.h"
#include "YLMemoryManager.h"

namespace {

// Each test gets a new fixture object, so every case starts with an unused 4 MiB arena, a heap
// inside it and a valid stream of 50000 plain bytes. The arena is a member because the heap works
// in that memory and must not outlive it.
class InflateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        heap = YLMemoryManager::create(arena.data(), static_cast<uint32_t>(arena.size()));
        ASSERT_NE(heap, nullptr);
        for (uint32_t i = 0; i < 50000; ++i)
            plain.push_back(static_cast<uint8_t>((i * 7919u) >> 5));
        // compress2 takes the capacity in n and leaves the real stream length there. The second
        // resize then trims the buffer, so packedSize() covers the stream and no spare bytes.
        uLongf n = compressBound(static_cast<uLong>(plain.size()));
        packed.resize(n);
        ASSERT_EQ(
            compress2(packed.data(), &n, plain.data(), static_cast<uLong>(plain.size()), 9), Z_OK);
        packed.resize(n);
    }
    uint32_t packedSize() const { return static_cast<uint32_t>(packed.size()); }
    std::vector<uint8_t> arena = std::vector<uint8_t>(4u << 20);
    YLMemoryManager* heap = nullptr;
    std::vector<uint8_t> plain, packed;
};

TEST_F(InflateTest, ExactDestinationOnly)
{
    // Ten spare bytes keep the 50010 request below within real memory.
    std::vector<uint8_t> out(plain.size() + 10);
    EXPECT_EQ(yl_inflate(heap, packed.data(), packedSize(), out.data(), 50000), 50000u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    EXPECT_EQ(yl_inflate(heap, packed.data(), packedSize(), out.data(), 50010), 0u);
    EXPECT_EQ(yl_inflate(heap, packed.data(), packedSize(), out.data(), 49999), 0u);
    // Three bytes less cuts into the four-byte checksum that closes a zlib stream, so the stream
    // never ends properly and the result is 0.
    EXPECT_EQ(yl_inflate(heap, packed.data(), packedSize() - 3, out.data(), 50000), 0u);
}

TEST_F(InflateTest, ListOfDestinations)
{
    std::vector<uint8_t> a(20000), b(40000);
    uint8_t none = 0;
    // The first 20000 bytes fill a, the zero-size entry takes nothing, and the other 30000 go to
    // b, leaving 10000 of its bytes unused.
    EXPECT_EQ(yl_inflate_l(heap, packed.data(), packedSize(), a.data(), 20000u, &none, 0u, b.data(),
                  40000u, static_cast<uint8_t*>(nullptr)),
        50000u);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), plain.begin()));
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 30000, plain.begin() + 20000));
    // The list ends before the stream.
    EXPECT_EQ(yl_inflate_l(heap, packed.data(), packedSize(), a.data(), 20000u, b.data(), 20000u,
                  static_cast<uint8_t*>(nullptr)),
        0u);
}

TEST_F(InflateTest, RoomHandedOutPieceByPiece)
{
    struct Grower {
        std::vector<uint8_t> out;
        std::vector<uint32_t> asked;
        uint32_t piece;
    } g{{}, {}, 7000};
    auto grow = [](void* user, void*, uint32_t* size) -> uint8_t* {
        auto* self = static_cast<Grower*>(user);
        self->asked.push_back(*size);
        self->out.resize(*size + self->piece);
        // On entry *size is the count produced so far; on return it is the room granted. The
        // offset is saved before that overwrite, and data() is read after the resize, which may
        // move the vector.
        const uint32_t at = *size;
        *size = self->piece;
        return self->out.data() + at;
    };
    EXPECT_EQ(yl_inflate_realloc(heap, packed.data(), packedSize(), &g, grow), 50000u);
    // Eight pieces of 7000 give 56000 bytes, so the unused tail is cut before comparing.
    g.out.resize(50000);
    EXPECT_EQ(g.out, plain);
    EXPECT_EQ(g.asked.front(), 0u);
    EXPECT_EQ(g.asked.at(1), 7000u);
    Grower cut{{}, {}, 4096};
    EXPECT_EQ(yl_inflate_realloc(heap, packed.data(), packedSize() / 2, &cut, grow), 0u);
    auto refuse = [](void*, void*, uint32_t*) -> uint8_t* { return nullptr; };
    EXPECT_EQ(yl_inflate_realloc(heap, packed.data(), packedSize(), nullptr, refuse), 0u);
}

} // namespace
