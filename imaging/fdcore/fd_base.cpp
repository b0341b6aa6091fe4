// Allocation, work memory, image records and matrix headers of the detectors' base.
#include "fd_base.h"

#include <cstdint>
#include <cstring>

#include "mmem.h"

namespace fdcore {

// clang-format off
const MLong ikmfb_afPixSize[32] = {
    1, 1, 2, 4, 4, 8, 8, 0,
    2, 2, 4, 8, 8, 16, 16, 0,
    3, 3, 6, 12, 12, 24, 24, 0,
    4, 4, 8, 16, 16, 32, 32, 0,
};
const signed char ikmfb_afDepthToType[18] = {
    -1, -1, 0, 1, -1, 2, -1, -1, 4, 3, -1, -1, -1, -1, -1, -1, 5, 6,
};
// clang-format on

MLong afDepthCodeToElementDepth(MDWord depthCode)
{
    MDWord index = ((depthCode & 0xFFu) >> 2) + ((depthCode & AF_IPL_SIGN) != 0 ? 1u : 0u);
    if (index >= sizeof ikmfb_afDepthToType)
        return -1;
    return ikmfb_afDepthToType[index];
}

namespace {

// Every block of the general allocator carries, right in front of it, the arena's own address
// of the cell and a tag derived from both addresses, so that a pointer that this allocator did
// not hand out is refused instead of being given to the arena.
constexpr uintptr_t kBlockTag = 0x5AF0C3A5u;
constexpr MDWord kFront = 48; // room for the alignment, the raw address and the tag

uintptr_t TagOf(const MByte* raw, const MByte* block)
{
    return (reinterpret_cast<uintptr_t>(raw) ^ reinterpret_cast<uintptr_t>(block)) ^ kBlockTag;
}

} // namespace

MPVoid icvDefaultAlloc(MDWord size, MHandle arena)
{
    MDWord extra = size < 4096 ? kFront : kFront + 32;
    auto* raw = static_cast<MByte*>(MMemAlloc(arena, static_cast<MLong>(size + extra)));
    if (raw == nullptr)
        return nullptr;
    auto* block = reinterpret_cast<MByte*>(
        (reinterpret_cast<uintptr_t>(raw) + kFront) & ~static_cast<uintptr_t>(31));
    uintptr_t words[2] = {reinterpret_cast<uintptr_t>(raw), TagOf(raw, block)};
    std::memcpy(block - sizeof words, words, sizeof words);
    return block;
}

MLong icvDefaultFree(MPVoid* blockAddress, MHandle arena)
{
    if (blockAddress == nullptr || *blockAddress == nullptr)
        return 0;
    auto* block = static_cast<MByte*>(*blockAddress);
    if ((reinterpret_cast<uintptr_t>(block) & 31u) != 0)
        return -1;
    uintptr_t words[2];
    std::memcpy(words, block - sizeof words, sizeof words);
    auto* raw = reinterpret_cast<MByte*>(words[0]);
    if (words[1] != TagOf(raw, block) || raw >= block || block - raw > static_cast<long>(kFront))
        return -1;
    std::memset(block - sizeof words, 0, sizeof words); // a second free of a copy is refused
    *blockAddress = nullptr;
    MMemFree(arena, raw);
    return 0;
}

MPVoid icvAllocEx(MDWord size, MHandle arena) { return icvDefaultAlloc(size, arena); }
MLong icvFreeEx(MPVoid* block, MHandle arena) { return icvDefaultFree(block, arena); }

MPVoid afAlloc(MDWord size, MHandle arena)
{
    if (size > AF_MAX_ALLOC)
        return nullptr;
    return icvAllocEx(size, arena);
}

MLong afFree(MPVoid* block, MHandle arena) { return icvFreeEx(block, arena); }

namespace {
constexpr MLong kManagerRecord = 32; // the record, rounded so that work memory stays aligned
static_assert(sizeof(afMemManager) <= kManagerRecord);
} // namespace

afMemManager* afCreateMemManager(MLong capacity, MHandle arena)
{
    if (capacity <= 0 || capacity > static_cast<MLong>(AF_MAX_ALLOC) - kManagerRecord)
        return nullptr;
    auto* block
        = static_cast<MByte*>(afAlloc(static_cast<MDWord>(capacity + kManagerRecord), arena));
    if (block == nullptr)
        return nullptr;
    auto* manager = reinterpret_cast<afMemManager*>(block);
    manager->base = block + kManagerRecord;
    manager->arena = arena;
    manager->used = 0;
    manager->capacity = capacity;
    return manager;
}

MPVoid afAllocMem(MLong size, afMemManager* manager)
{
    if (manager == nullptr || size < 0)
        return nullptr;
    MLong rounded = iafAlign(size, 8);
    if (manager->capacity - manager->used >= rounded) {
        MByte* piece = manager->base + manager->used;
        manager->used += rounded;
        return piece;
    }
    return afAlloc(static_cast<MDWord>(size), manager->arena);
}

// reach-kept: detector-core interface; nothing in the deliverables calls it
afMemManager* afRewindMemManager(afMemManager* manager)
{
    if (manager != nullptr)
        manager->used = 0;
    return manager;
}

void afDestroyMemManager(afMemManager** manager)
{
    if (manager == nullptr || *manager == nullptr)
        return;
    MHandle arena = (*manager)->arena;
    MPVoid block = *manager;
    *manager = nullptr;
    (void)afFree(&block, arena);
}

MLong afImageRowBytes(MLong width, MDWord depth, MLong channels)
{
    int64_t bits = static_cast<int64_t>(width) * channels * (depth & ~AF_IPL_SIGN);
    return static_cast<MLong>(((bits + 31) >> 5) * 4);
}

namespace {

// Shapes an image record can describe without its byte count overflowing 32 bits.
bool ImageShapeOk(MLong width, MLong height, MDWord depth, MLong channels)
{
    if (width < 0 || height < 0 || channels < 1 || channels > 4)
        return false;
    MDWord bits = depth & ~AF_IPL_SIGN;
    if (bits == 0 || bits > 64)
        return false;
    int64_t row = ((static_cast<int64_t>(width) * channels * bits + 31) >> 5) * 4;
    return row * height <= static_cast<int64_t>(AF_MAX_ALLOC);
}

void FillImage(
    afImage* image, MLong width, MLong height, MDWord depth, MLong channels, MByte* pixels)
{
    image->headerSize = AF_IMAGE_HEADER_SIZE;
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->channels = channels;
    image->rowBytes = afImageRowBytes(width, depth, channels);
    image->pixels = pixels;
}

} // namespace

afImage* afCreateImage(
    MLong width, MLong height, MDWord depth, MLong channels, afMemManager* manager)
{
    if (!ImageShapeOk(width, height, depth, channels))
        return nullptr;
    MLong rowBytes = afImageRowBytes(width, depth, channels);
    auto* block = static_cast<MByte*>(
        afAllocMem(static_cast<MLong>(sizeof(afImage)) + height * rowBytes, manager));
    if (block == nullptr)
        return nullptr;
    auto* image = reinterpret_cast<afImage*>(block);
    FillImage(image, width, height, depth, channels, block + sizeof(afImage));
    return image;
}

// reach-kept: detector-core interface; nothing in the deliverables calls it
afImage* afCreateImageHeader(
    MLong width, MLong height, MDWord depth, MLong channels, MPVoid pixels, afMemManager* manager)
{
    if (!ImageShapeOk(width, height, depth, channels))
        return nullptr;
    auto* image = static_cast<afImage*>(afAllocMem(sizeof(afImage), manager));
    if (image == nullptr)
        return nullptr;
    FillImage(image, width, height, depth, channels, static_cast<MByte*>(pixels));
    return image;
}

void afReleaseImage(afImage** image, MHandle arena)
{
    if (image == nullptr)
        return;
    MPVoid block = *image;
    if (afFree(&block, arena) == 0)
        *image = nullptr;
}

// reach-kept: detector-core interface; nothing in the deliverables calls it
void afReleaseImageHeader(afImage** image, MHandle arena) { afReleaseImage(image, arena); }

// reach-kept: detector-core interface; nothing in the deliverables calls it
afMat* afInitMatHeader(afMat* header, MLong rows, MLong cols, MLong type, MPVoid data, MLong step)
{
    if (header == nullptr || (type & 7) == AF_DEPTH_INVALID || rows <= 0 || cols <= 0)
        return nullptr;
    type &= static_cast<MLong>(AF_MAT_TYPE_MASK);
    int64_t minStep = rows > 1 ? static_cast<int64_t>(cols) * ikmfb_afPixSize[type] : 0;
    if (minStep > 0x7FFFFFFF)
        return nullptr;
    MDWord flags = AF_MAT_MARKER | static_cast<MDWord>(type);
    MLong stored;
    if (step == 0 || step == 0x7FFFFFFF) {
        stored = static_cast<MLong>(minStep);
        flags |= AF_MAT_CONTINUOUS;
    } else {
        if (step < minStep)
            return nullptr;
        stored = rows > 1 ? step : 0;
        if (stored == minStep)
            flags |= AF_MAT_CONTINUOUS;
    }
    header->type = flags;
    header->step = stored;
    header->reference = 0;
    header->data = static_cast<MByte*>(data);
    header->rows = rows;
    header->cols = cols;
    return header;
}

// reach-kept: detector-core interface; nothing in the deliverables calls it
afMat* afCreateMatHeader(MLong rows, MLong cols, MLong type, MHandle arena)
{
    type &= static_cast<MLong>(AF_MAT_TYPE_MASK);
    int64_t rowLength = static_cast<int64_t>(cols) * ikmfb_afPixSize[type];
    if (rows <= 0 || cols <= 0 || rowLength <= 0 || rowLength > 0x7FFFFFF0)
        return nullptr;
    auto* mat = static_cast<afMat*>(afAlloc(sizeof(afMat), arena));
    if (mat == nullptr)
        return nullptr;
    MDWord flags = AF_MAT_MARKER | static_cast<MDWord>(type);
    MLong step = 0;
    if (rows == 1) {
        flags |= AF_MAT_CONTINUOUS;
    } else {
        step = iafAlign(static_cast<MLong>(rowLength), 4);
        if (step == rowLength)
            flags |= AF_MAT_CONTINUOUS;
    }
    mat->type = flags;
    mat->step = step;
    mat->reference = 0;
    mat->data = nullptr;
    mat->rows = rows;
    mat->cols = cols;
    return mat;
}

afMat* afGetMat(const void* array, afMat* header, MLong* channelOfInterest)
{
    if (array == nullptr || header == nullptr)
        return nullptr;
    MDWord first;
    std::memcpy(&first, array, sizeof first);
    afMat* result = nullptr;
    if ((first & AF_MAT_MARKER_MASK) == AF_MAT_MARKER) {
        auto* mat = const_cast<afMat*>(static_cast<const afMat*>(array));
        result = mat->data != nullptr ? mat : nullptr;
    } else if (first == static_cast<MDWord>(AF_IMAGE_HEADER_SIZE)) {
        const auto* image = static_cast<const afImage*>(array);
        MLong depth = afDepthCodeToElementDepth(image->depth);
        if (image->pixels == nullptr || depth < 0 || image->channels < 1 || image->channels > 4)
            return nullptr;
        header->type = AF_MAT_MARKER | static_cast<MDWord>(afMakeType(depth, image->channels));
        header->step = image->rowBytes;
        header->reference = 0;
        header->data = image->pixels;
        header->rows = image->height;
        header->cols = image->width;
        MLong rowLength = image->width * ikmfb_afPixSize[afMakeType(depth, image->channels)];
        if (image->height <= 1 || rowLength == image->rowBytes)
            header->type |= AF_MAT_CONTINUOUS;
        result = header;
    } else {
        return nullptr;
    }
    if (channelOfInterest != nullptr)
        *channelOfInterest = 0;
    return result;
}

afSizeT* afSize(afSizeT* out, MLong width, MLong height)
{
    out->width = width;
    out->height = height;
    return out;
}

// reach-kept: detector-core interface; nothing in the deliverables calls it
afPointT* afPoint(afPointT* out, MLong x, MLong y)
{
    out->x = x;
    out->y = y;
    return out;
}

// reach-kept: detector-core interface; nothing in the deliverables calls it
afSizeT* iafGetMatSize(afSizeT* out, const afMat* mat) { return afSize(out, mat->cols, mat->rows); }

// reach-kept: detector-core interface; nothing in the deliverables calls it
afSizeT* afGetSize(afSizeT* out, const void* array)
{
    afSize(out, 0, 0);
    if (array == nullptr)
        return out;
    MDWord first;
    std::memcpy(&first, array, sizeof first);
    if ((first & AF_MAT_MARKER_MASK) == AF_MAT_MARKER) {
        const auto* mat = static_cast<const afMat*>(array);
        afSize(out, mat->cols, mat->rows);
    } else if (first == static_cast<MDWord>(AF_IMAGE_HEADER_SIZE)) {
        const auto* image = static_cast<const afImage*>(array);
        afSize(out, image->width, image->height);
    }
    return out;
}

} // namespace fdcore
