// Aligned blocks, the work memory manager and the image and matrix headers of the face
// engine. Nothing here keeps state of its own: every function works on the arena handle or
// the manager it is given.
#include "af_memory.h"

#include <cstdint>
#include <cstring>

#include "mmem.h"

namespace {

// Capping the size here keeps size plus slack plus 8, at most 0x40000048, a positive MLong for
// MMemAlloc.
constexpr MDWord kMaxBlock = 0x40000000u;
constexpr uintptr_t kBlockAlign = 32;
// Room in front of an aligned block for the arena's own address of it (the phone keeps a
// 32-bit word there; a host pointer is wider).
constexpr uintptr_t kRawSlot = 8;
// The slot must hold a whole pointer, because fpaf_afAlloc copies sizeof raw bytes to the 8 bytes
// in front of the block.
static_assert(sizeof(MByte*) <= kRawSlot);
// Pieces of a manager start on this boundary: wide enough for host pointers and 64-bit
// samples (the phone rounded to 4).
constexpr MLong kPieceAlign = 8;

} // namespace

MLong fpaf_cvDepthToType(MDWord depth)
{
    // Indexed by ((depth & 255) >> 2) + 1 for signed depths, + 0 otherwise.
    static const MLong kTable[] = {
        -1,
        -1,
        0,
        1,
        -1,
        2,
        -1,
        -1,
        4,
        3,
        -1,
        -1,
        -1,
        -1,
        -1,
        -1,
        5,
        6,
    };
    // The sign bit selects the odd neighbour entry. An 8-bit unsigned depth gives 8 >> 2 = 2 and
    // code 0, the signed one gives 3 and code 1; 32-bit float lands on 8 (code 4) and signed
    // 32-bit on 9 (code 3).
    MDWord index = ((depth & 255u) >> 2) + ((depth & 0x80000000u) != 0 ? 1u : 0u);
    // The shifted byte can reach 63, far past the 18 entries, so larger depths are answered before
    // the table is read.
    if (index >= sizeof kTable / sizeof kTable[0])
        return -1;
    MLong code = kTable[index];
    return code;
}

// Indexed directly by element type, so a row is a channel count and a column a sample code. Three
// channels of 32-bit float are 4 + 2 * 8 = 20, which reads 12 bytes.
const MLong fpaf_cvPixSize[32] = {
    1, 1, 2, 4, 4, 8, 8, 0,     // 1 channel
    2, 2, 4, 8, 8, 16, 16, 0,   // 2 channels
    3, 3, 6, 12, 12, 24, 24, 0, // 3 channels
    4, 4, 8, 16, 16, 32, 32, 0, // 4 channels
};

MPVoid fpaf_afAlloc(MDWord size, MHandle arena)
{
    if (size > kMaxBlock)
        return nullptr;
    // The aligned block starts at most 40 bytes after raw, so 32 bytes of slack plus the extra 8
    // just cover the worst case.
    MDWord slack = size < 4096 ? 32u : 64u;
    auto raw = static_cast<MByte*>(MMemAlloc(arena, static_cast<MLong>(size + slack + 8)));
    if (raw == nullptr)
        return nullptr;
    // Adding slot and alignment before rounding down leaves at least 9 bytes between raw and the
    // block, enough for the slot. A raw address ending in 0x00 gives a block at 0x20, one ending
    // in 0x18 gives 0x40.
    uintptr_t aligned
        = (reinterpret_cast<uintptr_t>(raw) + kRawSlot + kBlockAlign) & ~(kBlockAlign - 1);
    auto block = reinterpret_cast<MByte*>(aligned);
    // fpaf_afFree reads this address back, since the arena knows the allocation by raw and not by
    // the aligned pointer.
    std::memcpy(block - kRawSlot, &raw, sizeof raw);
    return block;
}

void fpaf_afFree(MPVoid* block, MHandle arena)
{
    if (block == nullptr || *block == nullptr)
        return;
    // A misaligned pointer cannot have come from fpaf_afAlloc, so the word in front of it is not
    // read and the caller's pointer keeps its value.
    if ((reinterpret_cast<uintptr_t>(*block) & (kBlockAlign - 1)) != 0)
        return;
    MByte* raw;
    std::memcpy(&raw, static_cast<MByte*>(*block) - kRawSlot, sizeof raw);
    *block = nullptr;
    MMemFree(arena, raw);
}

MLong fpaf_afMemPieceSize(MLong size)
{
    // The sum is formed in 64 bits so that adding 7 cannot overflow; 13 becomes 16 and 16 stays
    // 16.
    return static_cast<MLong>((int64_t{size} + kPieceAlign - 1) & ~int64_t{kPieceAlign - 1});
}

afMemManager* fpaf_afCreateMemManager(MLong size, MHandle arena)
{
    if (size <= 0)
        return nullptr;
    // The record is padded to the piece boundary so that the area starts aligned.
    constexpr MLong header = static_cast<MLong>((sizeof(afMemManager) + 7) & ~size_t{7});
    // Tested by subtraction because size + header itself could overflow.
    if (size > 0x7FFFFFFF - header)
        return nullptr;
    auto record = static_cast<afMemManager*>(MMemAlloc(arena, size + header));
    if (record == nullptr)
        return nullptr;
    // Record and area share one arena block, so a single free in fpaf_afDestroyMemManager releases
    // both.
    record->base = reinterpret_cast<MByte*>(record) + header;
    record->arena = arena;
    record->used = 0;
    record->capacity = size;
    return record;
}

MPVoid fpaf_afAllocMem(MLong size, afMemManager* manager)
{
    if (manager == nullptr || size < 0)
        return nullptr;
    MLong rounded = fpaf_afMemPieceSize(size);
    // used grows by rounded sizes and so stays a multiple of 8, which keeps the next piece
    // aligned.
    if (manager->capacity - manager->used >= rounded) {
        MByte* piece = manager->base + manager->used;
        manager->used += rounded;
        return piece;
    }
    // The manager keeps no record of this block and used does not move, so a smaller request may
    // still fit in the area later.
    return fpaf_afAlloc(static_cast<MDWord>(size), manager->arena);
}

void fpaf_afDestroyMemManager(afMemManager** manager)
{
    if (manager == nullptr || *manager == nullptr)
        return;
    // Images carved from the area go with it; blocks that fpaf_afAllocMem took straight from the
    // arena do not.
    MMemFree((*manager)->arena, *manager);
    *manager = nullptr;
}

MLong fpaf_afImageLineBytes(MDWord width, MDWord depth, MDWord channels)
{
    // The mask drops the sign flag, leaving bits per sample. Five 3-channel 8-bit pixels are 120
    // bits, rounded up to 4 words or 16 bytes.
    uint64_t bits = uint64_t{width} * channels * (depth & 0x7FFFFFFFu);
    return static_cast<MLong>((bits + 31) / 32 * 4);
}

namespace {

void FillImageHeader(
    afImage* image, MDWord width, MLong height, MDWord depth, MDWord channels, MByte* pixels)
{
    image->headerSize = AF_IMAGE_HEADER_MARK;
    image->width = static_cast<MLong>(width);
    image->height = height;
    image->depth = depth;
    image->channels = static_cast<MLong>(channels);
    image->lineBytes = fpaf_afImageLineBytes(width, depth, channels);
    image->pixels = pixels;
}

} // namespace

// The header refers to the caller's pixels without copying them, so that buffer must outlive the
// image.
afImage* fpaf_afCreateImageHeader(
    MDWord width, MLong height, MDWord depth, MDWord channels, MPVoid pixels, afMemManager* manager)
{
    auto image = static_cast<afImage*>(fpaf_afAllocMem(sizeof(afImage), manager));
    if (image == nullptr)
        return nullptr;
    FillImageHeader(image, width, height, depth, channels, static_cast<MByte*>(pixels));
    return image;
}

afImage* fpaf_afCreateImage(
    MDWord width, MLong height, MDWord depth, MDWord channels, afMemManager* manager)
{
    if (height < 0)
        return nullptr;
    MLong lineBytes = fpaf_afImageLineBytes(width, depth, channels);
    int64_t bytes = static_cast<int64_t>(sizeof(afImage)) + int64_t{height} * lineBytes;
    // The limit leaves room for the rounding to 8 in fpaf_afAllocMem and lets the 64-bit total fit
    // an MLong.
    if (bytes > 0x7FFFFFF0)
        return nullptr;
    auto image = static_cast<afImage*>(fpaf_afAllocMem(static_cast<MLong>(bytes), manager));
    if (image == nullptr)
        return nullptr;
    // Header and pixels are one piece, with the first row directly behind the header. The pixels
    // are not cleared.
    FillImageHeader(
        image, width, height, depth, channels, reinterpret_cast<MByte*>(image) + sizeof(afImage));
    return image;
}

afMat* fpaf_afGetMat(const void* src, afMat* dst, MLong* coi)
{
    if (coi != nullptr)
        *coi = 0;
    if (src == nullptr || dst == nullptr)
        return nullptr;
    MDWord first;
    std::memcpy(&first, src, sizeof first);
    // The first word decides how src is read. A matrix header is returned as it is and dst stays
    // untouched.
    if ((first & AF_MAT_MAGIC_MASK) == AF_MAT_MAGIC) {
        auto mat = static_cast<const afMat*>(src);
        return mat->data != nullptr ? const_cast<afMat*>(mat) : nullptr;
    }
    if (first != AF_IMAGE_HEADER_MARK)
        return nullptr;
    auto image = static_cast<const afImage*>(src);
    if (image->pixels == nullptr)
        return nullptr;
    MLong code = fpaf_cvDepthToType(image->depth);
    if (code < 0 || image->channels < 1 || image->channels > 4 || image->width < 1
        || image->height < 1)
        return nullptr;
    MDWord type = static_cast<MDWord>(code + (image->channels - 1) * 8);
    // A single row has no next row, so its smallest step is 0 and it counts as continuous.
    int64_t minStep = image->height > 1 ? int64_t{image->width} * fpaf_cvPixSize[type & 31] : 0;
    MDWord continuous = 0;
    MLong rowStep;
    // Both values stand for rows without padding, so the step comes from the width instead.
    if (image->lineBytes == 0 || image->lineBytes == 0x7FFFFFFF) {
        rowStep = static_cast<MLong>(minStep);
        continuous = AF_MAT_CONTINUOUS;
    } else if (image->lineBytes >= minStep) {
        rowStep = image->height > 1 ? image->lineBytes : 0;
        // Padding breaks continuity: 5 one-byte pixels in an 8-byte row have a smallest step of 5
        // and leave the flag clear, while 8 such pixels set it.
        if (rowStep == minStep)
            continuous = AF_MAT_CONTINUOUS;
    } else {
        return nullptr;
    }
    dst->cols = image->width;
    dst->rows = image->height;
    dst->data = image->pixels;
    dst->refCount = nullptr;
    dst->rowStep = rowStep;
    dst->elementType = AF_MAT_MAGIC | (type & AF_MAT_TYPE_MASK) | continuous;
    return dst;
}
