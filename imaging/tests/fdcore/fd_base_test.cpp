// The detectors' allocation, work memory, image records and matrix headers against a real
// arena over a test buffer.
#include "fd_base.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mmem.h"

using namespace fdcore;

namespace {

// Checks the memory layer from the bottom up: general blocks, the bump manager that draws on them,
// then image records and matrix headers. Each test builds its own Arena, so block counts and
// leftovers do not carry over between tests. In Arena, buffer must stay declared before handle,
// because members are initialised in declaration order and the handle is created from the buffer's
// address.
struct Arena {
    std::vector<MByte> buffer;
    MHandle handle;
    explicit Arena(size_t bytes)
        : buffer(bytes), handle(MMemMgrCreate(buffer.data(), static_cast<MLong>(bytes)))
    { }
};

TEST(FdAlloc, AlignedBlocksAreFreedOnceAndForeignPointersRefused)
{
    Arena arena(1 << 16);
    MPVoid block = afAlloc(100, arena.handle);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
    // afFree clears the pointer it is given, so a copy is needed to offer the same address again.
    MPVoid copy = block;
    EXPECT_EQ(afFree(&block, arena.handle), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(afFree(&block, arena.handle), 0); // cleared pointer: nothing to do
    EXPECT_EQ(afFree(&copy, arena.handle), -1); // the same block a second time is refused
    EXPECT_NE(copy, nullptr);

    MPVoid other = afAlloc(64, arena.handle);
    // An address inside a live block is not a block start; it must be refused with the pointer
    // left as it was, and the block itself must still be freeable afterwards.
    MPVoid inside = static_cast<MByte*>(other) + 4;
    EXPECT_EQ(afFree(&inside, arena.handle), -1);
    EXPECT_NE(inside, nullptr);
    // The arena gets its memory back: a large block fits again after freeing.
    EXPECT_EQ(afFree(&other, arena.handle), 0);
    MPVoid big = afAlloc(60000, arena.handle);
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(afFree(&big, arena.handle), 0);
}

TEST(FdAlloc, SizeLimitIsCheckedBeforeTheArena)
{
    Arena arena(4096);
    EXPECT_EQ(afAlloc(AF_MAX_ALLOC + 1, arena.handle), nullptr);
    EXPECT_EQ(afAlloc(AF_MAX_ALLOC, arena.handle), nullptr); // accepted, but the arena is small
    MPVoid fits = afAlloc(1000, arena.handle);
    EXPECT_NE(fits, nullptr); // nothing was taken by the refused requests
    EXPECT_EQ(afFree(&fits, arena.handle), 0);
}

// The manager hands out pieces by advancing used, rounded up: 5 bytes count as 8. That leaves 56
// of 64, so the request for 100 goes to the general allocator and used stays at 8.
TEST(FdMemManager, BumpsRoundedPiecesAndOverflowsIntoTheArena)
{
    Arena arena(1 << 16);
    afMemManager* manager = afCreateMemManager(64, arena.handle);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(afCreateMemManager(0, arena.handle), nullptr);
    MByte* first = static_cast<MByte*>(afAllocMem(5, manager));
    EXPECT_EQ(first, manager->base);
    EXPECT_EQ(manager->used, 8);
    MPVoid over = afAllocMem(100, manager); // more than is left: the general allocator
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(manager->used, 8);
    // An overflow block is the caller's to free, since used does not count it. Rewinding just
    // resets used, which is why the next request returns the first address again.
    EXPECT_EQ(afFree(&over, arena.handle), 0);
    EXPECT_EQ(afRewindMemManager(manager)->used, 0);
    EXPECT_EQ(afAllocMem(5, manager), first);
    afDestroyMemManager(&manager);
    EXPECT_EQ(manager, nullptr);
    // Destroying through an already cleared pointer must do nothing.
    afDestroyMemManager(&manager);
}

TEST(FdImage, RowBytesAndRecords)
{
    Arena arena(1 << 16);
    afMemManager* manager = afCreateMemManager(4096, arena.handle);
    struct Case {
        MLong width, channels;
        MDWord depth;
        // Rows are rounded up to 4 bytes: 10 pixels of one channel take 12, 10 of three channels
        // 32 instead of 30, and 11 of 32 bits exactly 44.
        MLong rowBytes;
    } cases[] = {{10, 1, AF_IPL_DEPTH_8U, 12}, {10, 3, AF_IPL_DEPTH_8U, 32},
        {11, 1, AF_IPL_DEPTH_32S, 44}, {1, 1, AF_IPL_DEPTH_8U, 4}};
    for (const Case& c : cases) {
        afImage* image = afCreateImage(c.width, 4, c.depth, c.channels, manager);
        ASSERT_NE(image, nullptr);
        // The field is expected to hold 28 whatever sizeof(afImage) is; the pixels are located by
        // sizeof, as checked below.
        EXPECT_EQ(image->headerSize, 28);
        EXPECT_EQ(image->rowBytes, c.rowBytes) << c.width << "x" << c.channels;
        EXPECT_EQ(image->pixels, reinterpret_cast<MByte*>(image) + sizeof(afImage));
    }
    MByte pixels[8];
    // A header refers to the caller's pixels without copying them, so they must outlive it.
    afImage* header = afCreateImageHeader(2, 2, AF_IPL_DEPTH_8U, 1, pixels, manager);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->pixels, pixels);
    // Work-memory images are not blocks of the general allocator: release refuses them.
    afReleaseImage(&header, arena.handle);
    EXPECT_NE(header, nullptr);
    EXPECT_EQ(afCreateImage(-1, 4, AF_IPL_DEPTH_8U, 1, manager), nullptr);
    // 70000 * 70000 is 4900000000 bytes, more than 32 bits can count; the result must be null, not
    // an image of a wrapped size.
    EXPECT_EQ(afCreateImage(70000, 70000, AF_IPL_DEPTH_8U, 1, manager), nullptr);
    afDestroyMemManager(&manager);
}

TEST(FdMat, InitHeaderSteps)
{
    afMat mat;
    const MLong u8 = afMakeType(AF_DEPTH_U8, 1);
    // With a single row there is no next row to step to, so the given 40 is dropped, step becomes
    // 0 and the matrix counts as continuous.
    ASSERT_NE(afInitMatHeader(&mat, 1, 5, u8, nullptr, 40), nullptr);
    EXPECT_EQ(mat.step, 0);
    EXPECT_TRUE(mat.type & AF_MAT_CONTINUOUS);
    // A step of 4 is shorter than the 5-byte row and is refused; 8 is accepted but leaves a gap
    // after each row, so the continuous flag stays off.
    EXPECT_EQ(afInitMatHeader(&mat, 3, 5, u8, nullptr, 4), nullptr);
    ASSERT_NE(afInitMatHeader(&mat, 3, 5, u8, nullptr, 8), nullptr);
    EXPECT_EQ(mat.step, 8);
    EXPECT_FALSE(mat.type & AF_MAT_CONTINUOUS);
    // Step 0 asks for the step to be worked out: 5 columns * 2 channels * 4 bytes = 40.
    ASSERT_NE(afInitMatHeader(&mat, 3, 5, afMakeType(AF_DEPTH_S32, 2), nullptr, 0), nullptr);
    EXPECT_EQ(mat.step, 40);
    // The low bits hold the depth code plus 8 for each channel after the first: 3 + 8 = 11 here,
    // and 0 + 2 * 8 = 16 for 8-bit pixels with three channels.
    EXPECT_EQ(mat.type, AF_MAT_MARKER | AF_MAT_CONTINUOUS | 11u);
    EXPECT_EQ(afInitMatHeader(&mat, 3, 5, 7, nullptr, 0), nullptr);
    EXPECT_EQ(afInitMatHeader(&mat, 0, 5, u8, nullptr, 0), nullptr);

    Arena arena(1 << 14);
    afMat* a = afCreateMatHeader(3, 5, u8, arena.handle);
    ASSERT_NE(a, nullptr);
    // The created header rounds its 5-byte row up to 8, so it is not continuous, whereas 8 columns
    // fill the step exactly.
    EXPECT_EQ(a->step, 8);
    EXPECT_FALSE(a->type & AF_MAT_CONTINUOUS);
    afMat* b = afCreateMatHeader(3, 8, u8, arena.handle);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->step, 8);
    EXPECT_TRUE(b->type & AF_MAT_CONTINUOUS);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(afCreateMatHeader(0, 8, u8, arena.handle), nullptr);
    MPVoid pa = a, pb = b;
    EXPECT_EQ(afFree(&pa, arena.handle), 0);
    EXPECT_EQ(afFree(&pb, arena.handle), 0);
}

TEST(FdMat, ViewsOfImagesAndMatrices)
{
    MByte pixels[64] = {};
    afImage image{28, 10, 4, AF_IPL_DEPTH_8U, 3, 32, pixels};
    afMat view;
    // Starts at 7 so that the 0 written by afGetMat can be seen.
    MLong coi = 7;
    ASSERT_EQ(afGetMat(&image, &view, &coi), &view);
    EXPECT_EQ(coi, 0);
    EXPECT_EQ(view.rows, 4);
    EXPECT_EQ(view.cols, 10);
    // The view keeps the image's padded row of 32 bytes, not the 30 its pixels fill.
    EXPECT_EQ(view.step, 32);
    EXPECT_EQ(view.type & AF_MAT_TYPE_MASK, 16u); // 8-bit, 3 channels
    afImage integral{28, 3, 3, AF_IPL_DEPTH_32S, 1, 12, pixels};
    ASSERT_NE(afGetMat(&integral, &view, nullptr), nullptr);
    EXPECT_EQ(view.type & AF_MAT_TYPE_MASK, 3u);
    afImage unsigned16{28, 3, 3, AF_IPL_DEPTH_16U, 1, 8, pixels};
    EXPECT_EQ(afGetMat(&unsigned16, &view, nullptr), nullptr);
    afImage empty{28, 3, 3, AF_IPL_DEPTH_8U, 1, 4, nullptr};
    EXPECT_EQ(afGetMat(&empty, &view, nullptr), nullptr);

    afMat mat;
    afInitMatHeader(&mat, 2, 2, 0, pixels, 0);
    // A matrix is returned as itself and the view is not used, so callers must work with the
    // returned pointer.
    EXPECT_EQ(afGetMat(&mat, &view, nullptr), &mat);
    mat.data = nullptr;
    EXPECT_EQ(afGetMat(&mat, &view, nullptr), nullptr);
    // The first value, 5, is not the 28 an image record begins with, so the memory is refused;
    // afGetSize reports width 0 for it instead of returning null.
    MLong junk[8] = {5};
    EXPECT_EQ(afGetMat(junk, &view, nullptr), nullptr);
    afSizeT size;
    EXPECT_EQ(afGetSize(&size, junk)->width, 0);
    EXPECT_EQ(afGetSize(&size, &image)->height, 4);
}

} // namespace
