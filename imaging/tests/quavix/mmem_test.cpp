// Arena allocator and memory primitives: cell layout after create, first-fit splitting,
// merging on free, exhaustion, blocks staying inside the caller's buffer, the heap path,
// and code pages turning executable over their recorded length.
#include "mmem.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Cell {
    MLong size;
    MBool used;
    bool operator==(const Cell&) const = default;
};

// Walks the chain as the allocator does and checks it lands exactly on the end header.
std::vector<Cell> Cells(MHandle arena, const MByte* buffer_end)
{
    std::vector<Cell> cells;
    auto cell = static_cast<const MByte*>(arena);
    for (;;) {
        EXPECT_LE(cell + 8, buffer_end);
        MLong size;
        MBool used;
        std::memcpy(&size, cell, 4);
        std::memcpy(&used, cell + 4, 4);
        if (size == -1)
            break;
        cells.push_back({size, used});
        cell += 8 + size;
    }
    return cells;
}

struct ArenaBuffer {
    alignas(8) MByte bytes[4096];
    MByte* end(MLong size, size_t skew = 0) { return bytes + skew + size; }
};

TEST(MMemMgrCreate, LaysOutFirstCellAndEndHeader)
{
    ArenaBuffer buffer;
    EXPECT_EQ(MMemMgrCreate(nullptr, 100), nullptr);
    EXPECT_EQ(MMemMgrCreate(buffer.bytes, 20), nullptr); // no room for one 8-byte cell
    EXPECT_EQ(MMemMgrCreate(buffer.bytes, -5), nullptr);

    MHandle arena = MMemMgrCreate(buffer.bytes, 28); // usable 24: one cell of 8
    ASSERT_EQ(arena, buffer.bytes);
    EXPECT_EQ(Cells(arena, buffer.end(28)), (std::vector<Cell>{{8, 0}}));
    // The end header is {-1, 0}, byte for byte, right after the cell.
    const MByte end_header[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer.bytes + 16, end_header, 8), 0);

    // One byte past alignment: 7 bytes lost, usable 96, first cell 80.
    arena = MMemMgrCreate(buffer.bytes + 1, 103);
    ASSERT_EQ(arena, buffer.bytes + 8);
    EXPECT_EQ(Cells(arena, buffer.end(103, 1)), (std::vector<Cell>{{80, 0}}));
}

TEST(MMemAllocStatic, FirstFitSplitsOnlyForThirtyTwoSpareBytes)
{
    ArenaBuffer buffer;
    const MLong size = 120; // first cell 104
    struct Case {
        MDWord request;
        std::vector<Cell> after;
    } cases[] = {
        {1, {{8, 1}, {88, 0}}},   // rounded up to 8
        {60, {{64, 1}, {32, 0}}}, // remainder exactly 32: split
        {72, {{104, 1}}},         // remainder 24: the whole cell
        {104, {{104, 1}}},        // exact fit
    };
    for (const Case& c : cases) {
        MHandle arena = MMemMgrCreate(buffer.bytes, size);
        auto block = static_cast<MByte*>(MMemAllocStatic(arena, c.request));
        ASSERT_EQ(block, buffer.bytes + 8) << c.request;
        EXPECT_EQ(Cells(arena, buffer.end(size)), c.after) << c.request;
    }
    MHandle arena = MMemMgrCreate(buffer.bytes, size);
    EXPECT_EQ(MMemAllocStatic(arena, 0), nullptr);
    EXPECT_EQ(MMemAllocStatic(nullptr, 8), nullptr);
    EXPECT_EQ(MMemAllocStatic(arena, 105), nullptr);         // rounds to 8 more than the only cell
    EXPECT_EQ(MMemAllocStatic(arena, 0xFFFFFFFFu), nullptr); // no wrap to a small request
    EXPECT_EQ(Cells(arena, buffer.end(size)), (std::vector<Cell>{{104, 0}}));
}

TEST(MMemFreeStatic, MergesBothNeighboursBackToOneCell)
{
    ArenaBuffer buffer;
    const MLong size = 1024;
    const std::vector<Cell> fresh{{size - 16, 0}};
    using Order = std::vector<int>;
    for (const Order& order : {Order{0, 2, 1}, Order{2, 0, 1}, Order{1, 0, 2}, Order{0, 1, 2}}) {
        MHandle arena = MMemMgrCreate(buffer.bytes, size);
        MPVoid blocks[3] = {MMemAlloc(arena, 40), MMemAlloc(arena, 100), MMemAlloc(arena, 64)};
        for (MPVoid b : blocks)
            ASSERT_NE(b, nullptr);
        for (int i : order)
            MMemFree(arena, blocks[i]);
        EXPECT_EQ(Cells(arena, buffer.end(size)), fresh);
    }

    // A freed hole is reused first; pointers that are not block starts change nothing.
    MHandle arena = MMemMgrCreate(buffer.bytes, size);
    auto a = static_cast<MByte*>(MMemAlloc(arena, 64));
    auto b = static_cast<MByte*>(MMemAlloc(arena, 64));
    MMemFree(arena, a);
    std::vector<Cell> before = Cells(arena, buffer.end(size));
    MByte heap_byte;
    for (MPVoid stray :
        {static_cast<MPVoid>(b + 4), static_cast<MPVoid>(&heap_byte), static_cast<MPVoid>(nullptr)})
        MMemFreeStatic(arena, stray);
    MMemFreeStatic(nullptr, b);
    EXPECT_EQ(Cells(arena, buffer.end(size)), before);
    EXPECT_EQ(MMemAlloc(arena, 32), a);
}

TEST(MMemAlloc, ExhaustionAndChurnStayInsideTheBuffer)
{
    // The arena sits between guard bytes; every block is filled to its last byte.
    alignas(8) MByte region[64 + 2000 + 64];
    std::memset(region, 0x5A, sizeof region);
    MByte* buffer = region + 64;
    const MLong size = 2000;
    MHandle arena = MMemMgrCreate(buffer, size);
    ASSERT_NE(arena, nullptr);

    std::mt19937 random(7);
    std::vector<std::pair<MByte*, MLong>> live;
    int failures = 0;
    for (int step = 0; step < 3000; ++step) {
        if (live.empty() || random() % 3 != 0) {
            MLong request = 1 + static_cast<MLong>(random() % 300);
            auto block = static_cast<MByte*>(MMemAlloc(arena, request));
            if (block == nullptr) {
                ++failures;
                continue;
            }
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u); // fit for 64-bit values
            ASSERT_GE(block, buffer + 8);
            ASSERT_LE(block + request, buffer + size - 8); // never over the end header
            std::memset(block, 0xC3, static_cast<size_t>(request));
            live.emplace_back(block, request);
        } else {
            size_t victim = random() % live.size();
            MMemFree(arena, live[victim].first);
            live.erase(live.begin() + static_cast<long>(victim));
        }
        // The chain stays whole, and no two free cells sit side by side.
        std::vector<Cell> cells = Cells(arena, buffer + size);
        for (size_t i = 1; i < cells.size(); ++i)
            ASSERT_FALSE(cells[i - 1].used == 0 && cells[i].used == 0) << "step " << step;
    }
    EXPECT_GT(failures, 0) << "the churn should have exhausted the arena at times";
    for (auto& [block, request] : live)
        MMemFree(arena, block);
    EXPECT_EQ(Cells(arena, buffer + size), (std::vector<Cell>{{size - 16, 0}}));
    for (size_t i = 0; i < 64; ++i) {
        ASSERT_EQ(region[i], 0x5A);
        ASSERT_EQ(region[64 + size + i], 0x5A);
    }
}

TEST(MMemMgrDestroy, LeavesTheBufferAndItsBlocksAlone)
{
    ArenaBuffer buffer;
    MHandle arena = MMemMgrCreate(buffer.bytes, 512);
    auto block = static_cast<MByte*>(MMemAlloc(arena, 16));
    std::memcpy(block, "still here", 11);
    MByte snapshot[512];
    std::memcpy(snapshot, buffer.bytes, sizeof snapshot);
    MMemMgrDestroy(arena);
    EXPECT_EQ(std::memcmp(snapshot, buffer.bytes, sizeof snapshot), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(block), "still here");
}

TEST(MMemAlloc, HandleZeroUsesTheHeapAndNeverTouchesAnArena)
{
    ArenaBuffer buffer;
    MHandle arena = MMemMgrCreate(buffer.bytes, 256);
    MByte snapshot[256];
    std::memcpy(snapshot, buffer.bytes, sizeof snapshot);

    auto heap = static_cast<MByte*>(MMemAlloc(nullptr, 64));
    ASSERT_NE(heap, nullptr);
    EXPECT_TRUE(heap < buffer.bytes || heap >= buffer.bytes + 256);
    MMemFreeStatic(arena, heap); // not a cell of this arena: ignored
    EXPECT_EQ(std::memcmp(snapshot, buffer.bytes, sizeof snapshot), 0);

    // Realloc serves heap blocks whatever handle it is given.
    std::memcpy(heap, "keep", 5);
    heap = static_cast<MByte*>(MMemRealloc(arena, heap, 4096));
    ASSERT_NE(heap, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(heap), "keep");
    EXPECT_EQ(std::memcmp(snapshot, buffer.bytes, sizeof snapshot), 0);
    MMemFree(nullptr, heap);
    MMemFree(nullptr, nullptr);

    MHandle huge = MHugeMemAlloc(arena, 1 << 20);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(MHugeMemLock(arena, huge), huge);
    MHugeMemUnlock(arena, huge);
    huge = MHugeMemReAlloc(arena, huge, 2 << 20);
    ASSERT_NE(huge, nullptr);
    MHugeMemFree(arena, huge);
    EXPECT_EQ(std::memcmp(snapshot, buffer.bytes, sizeof snapshot), 0);
}

TEST(MMemPrimitives, CopyMoveSetCompare)
{
    MByte bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    MMemMove(bytes + 2, bytes, 5); // overlapping
    EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x01\x02\x03\x04\x05\x08", 8), 0);
    MByte copy[8];
    EXPECT_EQ(MMemCpy(copy, bytes, 8), copy);
    EXPECT_EQ(MMemCmp(copy, bytes, 8), 0);
    EXPECT_EQ(MMemSet(copy + 4, 0xFF, 4), copy + 4);
    EXPECT_EQ(copy[7], 0xFF);
    // Bytes compare unsigned: 0xFF is larger than 0x05.
    EXPECT_GT(MMemCmp(copy, bytes, 8), 0);
    EXPECT_LT(MMemCmp(bytes, copy, 8), 0);
}

// The protection of the mapping that holds `address`, as /proc/self/maps shows it.
std::string Protection(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    auto target = reinterpret_cast<uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        uintptr_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (target >= begin && target < end)
            return perms.substr(0, 3);
    }
    return "";
}

TEST(MCode, PagesBecomeExecutableOverTheRecordedLength)
{
    EXPECT_EQ(MCodeAlloc(0), nullptr);
    const long page = sysconf(_SC_PAGESIZE);
    const MDWord length = static_cast<MDWord>(3 * page);
    MHandle code = MCodeAlloc(length);
    ASSERT_NE(code, nullptr);
    auto pages = static_cast<MByte*>(static_cast<LPCODE>(code)->p);
    EXPECT_EQ(static_cast<LPCODE>(code)->dwSize, length);
    EXPECT_EQ(Protection(pages), "rw-");

    rlimit limit{};
    getrlimit(RLIMIT_MEMLOCK, &limit);
    if (geteuid() == 0 || limit.rlim_cur >= length) {
        EXPECT_EQ(MCodeLock(code, length), pages);
    }
    pages[0] = 0xC3;
    pages[length - 1] = 0xC3;
    MCodeUnlock(code, 1); // the caller's length is not used
    EXPECT_EQ(Protection(pages), "r-x");
    EXPECT_EQ(Protection(pages + length - 1), "r-x");
    EXPECT_EQ(pages[length - 1], 0xC3);
    MCodeFree(code);
    MCodeFree(nullptr);
}

} // namespace
