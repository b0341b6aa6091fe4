// Aligned blocks, the work memory manager and the image and matrix headers of the face engine,
// against a real arena over a test buffer.
#include "af_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mmem.h"

namespace {

// The handle is built from the address of the buffer's heap data, so buffer has to stay declared
// before handle: members are initialised in declaration order. Copying an Arena would leave the
// copy's handle on the first arena's buffer.
struct Arena {
    std::vector<MByte> buffer;
    MHandle handle;
    explicit Arena(size_t bytes)
        : buffer(bytes), handle(MMemMgrCreate(buffer.data(), static_cast<MLong>(bytes)))
    { }
    // Data bytes of the arena cell behind an aligned block.
    MLong CellSizeOf(MPVoid aligned) const
    {
        MByte* raw;
        // An aligned block keeps the raw arena pointer in the 8 bytes below its start, and the
        // arena keeps the cell size 8 bytes below that raw pointer. Both are read with memcpy, so
        // no typed access is made into the byte buffer.
        std::memcpy(&raw, static_cast<MByte*>(aligned) - 8, sizeof raw);
        MLong size;
        std::memcpy(&size, raw - 8, sizeof size);
        return size;
    }
    // The largest block the arena can still give, found by halving.
    MLong Largest() const
    {
        // The search relies on every size below a fitting one fitting too. Each probe that
        // succeeds is freed at once, so measuring leaves the arena as it was found.
        MLong lo = 0, hi = static_cast<MLong>(buffer.size());
        while (lo < hi) {
            // Rounding mid up guarantees progress: with lo 4 and hi 5 it tries 5, while rounding
            // down would try 4 again and loop forever once 4 fits.
            MLong mid = lo + (hi - lo + 1) / 2;
            MPVoid p = MMemAlloc(handle, mid);
            if (p != nullptr) {
                MMemFree(handle, p);
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        return lo;
    }
};

TEST(AfAlloc, AlignsAndAsksForSlack)
{
    Arena arena(1 << 16);
    const MLong free_before = arena.Largest();
    // The size is one above 2^30 and must be refused before anything is taken, which the unchanged
    // largest block confirms.
    EXPECT_EQ(fpaf_afAlloc(0x40000001u, arena.handle), nullptr);
    EXPECT_EQ(arena.Largest(), free_before);

    struct Case {
        MDWord size;
        // The first two figures agree with a slack of 32: 1 + 32 + 8 = 41 rounds to 48, and 4095 +
        // 32 + 8 = 4135 rounds to 4136. At 4096 the slack is 64: 4096 + 64 + 8 = 4168.
        MLong cell; // the arena request (size + slack + 8), rounded to the arena's 8 bytes
    } cases[] = {{1, 48}, {4095, 4136}, {4096, 4168}};
    for (const Case& c : cases) {
        MPVoid block = fpaf_afAlloc(c.size, arena.handle);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 32, 0u);
        EXPECT_EQ(arena.CellSizeOf(block), c.cell) << c.size;
        std::memset(block, 0xAB, c.size); // the whole block is usable (ASan watches the buffer)
        fpaf_afFree(&block, arena.handle);
        EXPECT_EQ(block, nullptr);
    }
    EXPECT_EQ(arena.Largest(), free_before);
}

TEST(AfFree, IgnoresPointersThatCannotBeBlocks)
{
    Arena arena(4096);
    MPVoid block = fpaf_afAlloc(100, arena.handle);
    ASSERT_NE(block, nullptr);
    // Taken while the block is still held, so the last check can tell whether one of the ignored
    // calls released something.
    const MLong free_with_block = arena.Largest();
    // Blocks start on multiples of 32, so an address 16 further on cannot be one. The call must
    // neither free anything nor clear the pointer it was given.
    MPVoid skewed = static_cast<MByte*>(block) + 16;
    fpaf_afFree(&skewed, arena.handle);
    EXPECT_EQ(skewed, static_cast<MByte*>(block) + 16);
    MPVoid none = nullptr;
    fpaf_afFree(&none, arena.handle);
    fpaf_afFree(nullptr, arena.handle);
    EXPECT_EQ(arena.Largest(), free_with_block);
}

TEST(AfMemManager, BumpsThenOverflowsIntoAlignedBlocks)
{
    Arena arena(4096);
    EXPECT_EQ(fpaf_afCreateMemManager(0, arena.handle), nullptr);
    EXPECT_EQ(fpaf_afCreateMemManager(-3, arena.handle), nullptr);
    EXPECT_EQ(fpaf_afCreateMemManager(8192, arena.handle), nullptr); // more than the arena
    EXPECT_EQ(fpaf_afAllocMem(4, nullptr), nullptr);

    afMemManager* manager = fpaf_afCreateMemManager(100, arena.handle);
    ASSERT_NE(manager, nullptr);
    // The capacity stays at the 100 asked for and is not rounded, which decides below how much is
    // left after 96 bytes.
    EXPECT_EQ(manager->capacity, 100);
    auto a = static_cast<MByte*>(fpaf_afAllocMem(30, manager));
    EXPECT_EQ(a, manager->base);
    // 30 bytes are rounded up to 32, so the next piece starts at base + 32.
    EXPECT_EQ(manager->used, 32);
    // Pieces are rounded to 8 on this host (4 on the phone): 60 takes 64, 96 used.
    auto b = static_cast<MByte*>(fpaf_afAllocMem(60, manager));
    EXPECT_EQ(b, manager->base + 32);
    EXPECT_EQ(manager->used, 96);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    // 10 bytes round to 16, 4 are left: an aligned arena block outside the area.
    auto c = static_cast<MByte*>(fpaf_afAllocMem(10, manager));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 32, 0u);
    // An overflow piece comes from the arena itself, so it lies outside the manager's area and is
    // not counted in used.
    EXPECT_TRUE(c < manager->base || c >= manager->base + manager->capacity);
    EXPECT_EQ(manager->used, 96);

    // Destroying clears only the pointer passed in. The variable manager still holds the old
    // address afterwards and must not be read again.
    afMemManager* copy = manager;
    fpaf_afDestroyMemManager(&copy);
    EXPECT_EQ(copy, nullptr);
    fpaf_afDestroyMemManager(&copy); // a cleared pointer is left alone
}

TEST(AfImage, LineBytesAndPixelsFollowTheHeader)
{
    Arena arena(8192);
    afMemManager* manager = fpaf_afCreateMemManager(2048, arena.handle);
    ASSERT_NE(manager, nullptr);
    // Rows are padded to a multiple of 4 bytes: 10 bytes become 12, 10 samples of 4 bytes stay at
    // 40, and 3 pixels of 3 channels are 9 bytes padded to 12.
    EXPECT_EQ(fpaf_afImageLineBytes(10, AF_DEPTH_8U, 1), 12);
    EXPECT_EQ(fpaf_afImageLineBytes(10, AF_DEPTH_32S, 1), 40);
    EXPECT_EQ(fpaf_afImageLineBytes(3, AF_DEPTH_8U, 3), 12);

    afImage* image = fpaf_afCreateImage(10, 5, AF_DEPTH_8U, 1, manager);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->headerSize, AF_IMAGE_HEADER_MARK);
    EXPECT_EQ(image->lineBytes, 12);
    EXPECT_EQ(image->pixels, reinterpret_cast<MByte*>(image) + sizeof(afImage));
    // Header and pixels form a single piece, here with 5 rows of 12 bytes, and it is the first one
    // taken from this manager, so used equals its rounded size.
    EXPECT_EQ(manager->used, fpaf_afMemPieceSize(sizeof(afImage) + 5 * 12));

    afImage* wide = fpaf_afCreateImage(7, 3, AF_DEPTH_64S, 1, manager);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide->pixels) % 8, 0u); // fit for 64-bit samples

    MByte pixels[4];
    afImage* header = fpaf_afCreateImageHeader(2, 2, AF_DEPTH_8U, 1, pixels, manager);
    ASSERT_NE(header, nullptr);
    // The header only points at the caller's pixels, so they have to outlive it. The line length
    // is still the padded one, 4 for a row of 2.
    EXPECT_EQ(header->pixels, pixels);
    EXPECT_EQ(header->lineBytes, 4);
}

TEST(AfGetMat, ImageAndMatrixHeaders)
{
    MByte pixels[64] = {};
    struct Case {
        MLong width, height, lineBytes;
        MDWord depth;
        MLong channels;
        bool ok;
        // The low bits hold the depth code plus 8 for each channel beyond the first, so 64-bit
        // samples in two channels give 6 + 8 = 14. The continuous flag is set when rows follow
        // each other without padding, as 10-byte lines do for width 10 but 12-byte lines do not.
        MDWord elementType;
        // A single row has step 0. A line length of 0 in the image stands for packed rows, so
        // width 10 gives step 10.
        MLong rowStep;
    } cases[] = {
        {10, 5, 12, AF_DEPTH_8U, 1, true, AF_MAT_MAGIC | 0, 12},
        {10, 5, 10, AF_DEPTH_8U, 1, true, AF_MAT_MAGIC | AF_MAT_CONTINUOUS | 0, 10},
        {10, 1, 12, AF_DEPTH_8U, 1, true, AF_MAT_MAGIC | AF_MAT_CONTINUOUS | 0, 0},
        {10, 5, 0, AF_DEPTH_8U, 1, true, AF_MAT_MAGIC | AF_MAT_CONTINUOUS | 0, 10},
        {4, 2, 16, AF_DEPTH_32S, 1, true, AF_MAT_MAGIC | AF_MAT_CONTINUOUS | 3, 16},
        {4, 2, 64, AF_DEPTH_64S, 2, true, AF_MAT_MAGIC | AF_MAT_CONTINUOUS | 14, 64},
        {10, 5, 9, AF_DEPTH_8U, 1, false, 0, 0}, // rows shorter than a packed row
        {10, 5, 40, 16u, 1, false, 0, 0},        // 16-bit unsigned: unsupported
        {0, 5, 12, AF_DEPTH_8U, 1, false, 0, 0},
        {10, 0, 12, AF_DEPTH_8U, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        afImage image{
            AF_IMAGE_HEADER_MARK, c.width, c.height, c.depth, c.channels, c.lineBytes, pixels};
        afMat mat;
        // Starts at a value other than 0 to show that the call resets it, in the refused cases as
        // well.
        MLong coi = 7;
        afMat* got = fpaf_afGetMat(&image, &mat, &coi);
        EXPECT_EQ(coi, 0);
        ASSERT_EQ(got != nullptr, c.ok) << c.width << "x" << c.height << " line " << c.lineBytes;
        if (!c.ok)
            continue;
        EXPECT_EQ(got, &mat);
        EXPECT_EQ(mat.elementType, c.elementType);
        EXPECT_EQ(mat.rowStep, c.rowStep);
        EXPECT_EQ(mat.data, pixels);
        EXPECT_EQ(mat.rows, c.height);
        EXPECT_EQ(mat.cols, c.width);
    }
    afMat matrix{AF_MAT_MAGIC | 3, 16, nullptr, pixels, 2, 4};
    afMat scratch;
    // A matrix passed in comes back as itself, and scratch is used only when an image has to be
    // converted.
    EXPECT_EQ(fpaf_afGetMat(&matrix, &scratch, nullptr), &matrix);
    matrix.data = nullptr;
    EXPECT_EQ(fpaf_afGetMat(&matrix, &scratch, nullptr), nullptr);
    afImage no_pixels{AF_IMAGE_HEADER_MARK, 4, 4, AF_DEPTH_8U, 1, 4, nullptr};
    EXPECT_EQ(fpaf_afGetMat(&no_pixels, &scratch, nullptr), nullptr);
    // The first word, 99, is taken neither for an image header nor for a matrix, so the call
    // refuses it.
    MLong junk[8] = {99};
    EXPECT_EQ(fpaf_afGetMat(junk, &scratch, nullptr), nullptr);
    EXPECT_EQ(fpaf_afGetMat(nullptr, &scratch, nullptr), nullptr);
}

TEST(AfDepthTables, CodesAndSizes)
{
    const std::pair<MDWord, MLong> codes[] = {{AF_DEPTH_8U, 0}, {AF_DEPTH_8S, 1}, {AF_DEPTH_16S, 2},
        {AF_DEPTH_32S, 3}, {AF_DEPTH_32F, 4}, {AF_DEPTH_64F, 5}, {AF_DEPTH_64S, 6}, {16u, -1}};
    for (auto [depth, code] : codes)
        EXPECT_EQ(fpaf_cvDepthToType(depth), code) << depth;
    EXPECT_EQ(fpaf_cvPixSize[AF_32S], 4);
    // The size table is indexed like the element type, by depth code + 8 * (channels - 1). Code 7
    // belongs to no depth and has size 0.
    EXPECT_EQ(fpaf_cvPixSize[AF_64S + 8], 16); // two channels
    EXPECT_EQ(fpaf_cvPixSize[AF_8U + 24], 4);  // four channels
    EXPECT_EQ(fpaf_cvPixSize[7], 0);
}

} // namespace
