// Image and matrix headers of the preview tracker and their allocation on the process heap.
#include "cm_array.h"

#include <cstdint>
#include <cstring>

#include "mmem.h"

namespace {

// Bytes per sample, indexed by the low three bits of an element type. The last entry is 0, so a
// type ending in 7 has no size, and cmCreateMatHeader relies on that to refuse it.
constexpr MLong kSizes1[8] = {1, 1, 2, 2, 4, 4, 8, 0};

// The low three bits choose the sample size and the bits above them hold the channel count less
// one. Type 18 is 2 + (2 << 3), so it gives 2 bytes times 3 channels, 6 bytes.
constexpr MLong MakePixSize(int i) { return kSizes1[i & 7] * ((i >> 3) + 1); }

// Reads the first field before the kind of header is known, so nSize and the matrix type word must
// both stay first in their structs. The tag 40 has no high bits set and so can never pass IsMat.
bool IsImage(const void* a)
{
    return a != nullptr && static_cast<const cmImage*>(a)->nSize == CM_IMAGE_TAG;
}
bool IsMat(const void* a)
{
    return a != nullptr && (static_cast<const cmMat*>(a)->type & 0xFFFF0000u) == CM_MAT_MAGIC;
}

bool ValidDepth(MDWord depth)
{
    switch (depth) {
    case CM_DEPTH_1U:
    case CM_DEPTH_8U:
    case CM_DEPTH_16U:
    case CM_DEPTH_32F:
    case CM_DEPTH_8S:
    case CM_DEPTH_16S:
    case CM_DEPTH_32S:
        return true;
    default:
        return false;
    }
}

// The mask drops the magic and the continuity flag, so a header's whole type word can be passed
// in.
MLong ElemSize(MLong type) { return icmPixSize[type & 31]; }

} // namespace

const MLong icmPixSize[32] = {MakePixSize(0), MakePixSize(1), MakePixSize(2), MakePixSize(3),
    MakePixSize(4), MakePixSize(5), MakePixSize(6), MakePixSize(7), MakePixSize(8), MakePixSize(9),
    MakePixSize(10), MakePixSize(11), MakePixSize(12), MakePixSize(13), MakePixSize(14),
    MakePixSize(15), MakePixSize(16), MakePixSize(17), MakePixSize(18), MakePixSize(19),
    MakePixSize(20), MakePixSize(21), MakePixSize(22), MakePixSize(23), MakePixSize(24),
    MakePixSize(25), MakePixSize(26), MakePixSize(27), MakePixSize(28), MakePixSize(29),
    MakePixSize(30), MakePixSize(31)};

static_assert(MakePixSize(5) == 4 && MakePixSize(6) == 8 && MakePixSize(8 + 0) == 2
    && MakePixSize(16 + 2) == 6 && MakePixSize(24 + 6) == 32);

// Entry i is i * 16384, an 8-bit value with 14 fraction bits; the last entry is 255 * 16384 =
// 4177920.
const MLong icm8x32fpTab[256] = {
#define CM_Q(i) (i) * 16384, (i + 1) * 16384, (i + 2) * 16384, (i + 3) * 16384
#define CM_Q16(i) CM_Q(i), CM_Q(i + 4), CM_Q(i + 8), CM_Q(i + 12)
    CM_Q16(0), CM_Q16(16), CM_Q16(32), CM_Q16(48), CM_Q16(64), CM_Q16(80), CM_Q16(96), CM_Q16(112),
    CM_Q16(128), CM_Q16(144), CM_Q16(160), CM_Q16(176), CM_Q16(192), CM_Q16(208), CM_Q16(224),
    CM_Q16(240)
#undef CM_Q16
#undef CM_Q
};

MLong icmDepthToType(MDWord depth)
{
    // Index (depth & 255) / 4, plus one for signed depths: 8 -> 0, signed 8 -> 1, 16 -> 2,
    // signed 16 -> 3, 32 -> 5 (float), signed 32 -> 4, 64 -> 6.
    const MDWord index = (depth & 255u) / 4u + ((depth & CM_DEPTH_SIGN) ? 1u : 0u);
    // Signed 16 gives 16 / 4 + 1 = 5 and so depth 3. A 1-bit depth divides down to 0 and ends in
    // the default, which is why cmGetMat refuses 1-bit images.
    switch (index) {
    case 2:
        return 0;
    case 3:
        return 1;
    case 4:
        return 2;
    case 5:
        return 3;
    case 8:
        return 5;
    case 9:
        return 4;
    case 16:
        return 6;
    default:
        return -1;
    }
}

// The raw block's address sits in the pointer-sized word just before the returned block;
// the returned block is 32-byte aligned.
MPVoid cmAlloc(MDWord size)
{
    // The cap keeps size + extra from wrapping and positive as an MLong. It also turns away a
    // negative size that a caller has cast to MDWord.
    if (size > 0x40000000u)
        return nullptr;
    // The aligned block starts at most 1 + 31 bytes past the pointer word, so 32 bytes of slack
    // are enough even in the worst case.
    const MDWord extra = sizeof(void*) + (size < 4096 ? 32u : 64u);
    auto* raw = static_cast<MByte*>(MMemAlloc(nullptr, MLong(size + extra)));
    if (raw == nullptr)
        return nullptr;
    // Stepping over the pointer word before rounding up leaves room for it below the result. With
    // 8-byte pointers and raw at 0x1000, start is 0x1009, p is 0x1020 and the raw address is kept
    // at 0x1018.
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 1;
    auto* p = reinterpret_cast<MByte*>((start + 31) & ~uintptr_t(31));
    std::memcpy(p - sizeof(void*), &raw, sizeof(void*));
    return p;
}

// Takes only blocks from cmAlloc, because it trusts the word in front of the block. The caller's
// pointer is cleared, so a second call through the same variable does nothing.
void cmFree(MPVoid* p)
{
    if (p == nullptr || *p == nullptr)
        return;
    MByte* raw = nullptr;
    std::memcpy(&raw, static_cast<MByte*>(*p) - sizeof(void*), sizeof(void*));
    MMemFree(nullptr, raw);
    *p = nullptr;
}

cmImage* cmInitImageHeader(cmImage* header, MLong width, MLong height, MDWord depth, MLong channels,
    MLong origin, MLong align)
{
    if (header == nullptr)
        return nullptr;
    std::memset(header, 0, sizeof(*header));
    header->nSize = CM_IMAGE_TAG;
    // The header is already cleared and tagged here, so after a failure it still reads as an
    // image, with zero sizes and no pixels. The alignment must be a power of two for the mask
    // below to work.
    if (width < 0 || height < 0 || channels < 0 || !ValidDepth(depth) || (align != 4 && align != 8))
        return nullptr;
    if (channels == 0)
        channels = 1;
    header->nChannels = channels;
    header->depth = depth;
    header->origin = origin;
    header->width = width;
    header->height = height;
    const MLong bits = MLong(depth & 255u);
    // Rounds bits up to whole bytes, then the row up to the alignment. Five 3-channel 8-bit pixels
    // take 15 bytes and a widthStep of 16 at align 4; ten 1-bit pixels take 2 bytes and a step of
    // 4.
    const MLong rowBytes = (width * channels * bits + 7) / 8;
    header->widthStep = (rowBytes + align - 1) & ~(align - 1);
    header->imageSize = header->widthStep * height;
    return header;
}

cmImage* cmCreateImageHeader(MLong width, MLong height, MDWord depth, MLong channels)
{
    auto* h = static_cast<cmImage*>(cmAlloc(sizeof(cmImage)));
    if (h == nullptr)
        return nullptr;
    if (cmInitImageHeader(h, width, height, depth, channels, 0, 4) == nullptr) {
        MPVoid p = h;
        cmFree(&p);
        return nullptr;
    }
    return h;
}

// Gives an existing header its storage, which nothing here clears. A header that already has data
// is refused, since overwriting the pointer would lose the old block.
MLong cmCreateData(void* array)
{
    if (IsImage(array)) {
        auto* img = static_cast<cmImage*>(array);
        if (img->imageData != nullptr)
            return CM_ERR_ARGUMENT;
        auto* data = static_cast<MByte*>(cmAlloc(MDWord(img->imageSize)));
        if (data == nullptr)
            return CM_ERR_NULL;
        // cmReleaseData frees through imageDataOrigin, so that field must keep the block's start
        // even if imageData is moved.
        img->imageData = img->imageDataOrigin = data;
        return CM_OK;
    }
    if (IsMat(array)) {
        auto* m = static_cast<cmMat*>(array);
        if (m->data != nullptr)
            return CM_ERR_ARGUMENT;
        // A single-row matrix stores step 0, so its real row size has to be worked out from the
        // columns.
        const MLong step = m->step != 0 ? m->step : m->cols * ElemSize(MLong(m->type));
        // The reference count sits at the start of the block and the samples begin at the next
        // 32-byte boundary. As cmAlloc returns aligned memory, that is block + 32, within the 36
        // extra bytes.
        auto* block = static_cast<MByte*>(cmAlloc(MDWord(step * m->rows + 36)));
        if (block == nullptr)
            return CM_ERR_NULL;
        m->refcount = reinterpret_cast<MLong*>(block);
        *m->refcount = 1;
        const uintptr_t start = reinterpret_cast<uintptr_t>(block) + 4;
        m->data = reinterpret_cast<MByte*>((start + 31) & ~uintptr_t(31));
        return CM_OK;
    }
    return CM_ERR_ARGUMENT;
}

cmImage* cmCreateImage(MLong width, MLong height, MDWord depth, MLong channels)
{
    cmImage* img = cmCreateImageHeader(width, height, depth, channels);
    if (img == nullptr)
        return nullptr;
    if (cmCreateData(img) != CM_OK) {
        cmReleaseImageHeader(&img);
        return nullptr;
    }
    return img;
}

// Draws nothing: it returns a header without pixels, to which the caller attaches its own buffer.
// Release it with CM_FreeImage.
cmImage* CM_RenderImage(MLong width, MLong height, MDWord depth, MLong channels)
{
    return cmCreateImageHeader(width, height, depth, channels);
}

// Frees the header only. Both pixel pointers are dropped unfreed because the caller owns that
// memory, so an image from cmCreateImage must go to cmReleaseImage instead. The argument is a
// copy, so the caller's variable keeps the dead address.
void CM_FreeImage(cmImage* image)
{
    if (image == nullptr)
        return;
    image->imageData = nullptr;
    image->imageDataOrigin = nullptr;
    cmReleaseImageHeader(&image);
}

// reach-kept: matrix header of the array layer; only cmCreateMat, which no tracker step uses,
// calls it
cmMat* cmCreateMatHeader(MLong rows, MLong cols, MLong type)
{
    type &= 31;
    if (rows < 1 || cols < 1 || ElemSize(type) == 0)
        return nullptr;
    auto* m = static_cast<cmMat*>(cmAlloc(sizeof(cmMat)));
    if (m == nullptr)
        return nullptr;
    m->type = CM_MAT_MAGIC | CM_MAT_CONT_FLAG | MDWord(type);
    // Rows are packed with no padding, which is why the continuity flag can be set above without a
    // test.
    m->step = rows == 1 ? 0 : cols * ElemSize(type);
    m->refcount = nullptr;
    m->data = nullptr;
    m->rows = rows;
    m->cols = cols;
    return m;
}

// reach-kept: matrix operation of the array layer, no tracker step makes matrices
cmMat* cmCreateMat(MLong rows, MLong cols, MLong type)
{
    cmMat* m = cmCreateMatHeader(rows, cols, type);
    if (m == nullptr)
        return nullptr;
    if (cmCreateData(m) != CM_OK) {
        MPVoid p = m;
        cmFree(&p);
        return nullptr;
    }
    return m;
}

// Wraps memory the caller owns. The null refcount tells cmReleaseData that there is no block to
// free.
cmMat* cmInitMatHeader(cmMat* header, MLong rows, MLong cols, MLong type, MPVoid data, MLong step)
{
    if (header == nullptr || rows < 1 || cols < 1)
        return nullptr;
    type &= 31;
    const MLong minStep = cols * ElemSize(type);
    // Both values ask for packed rows. A real step shorter than a row is refused below, as rows
    // would overlap.
    if (step == 0 || step == 0x7fffffff)
        step = minStep;
    if (step < minStep)
        return nullptr;
    header->type = CM_MAT_MAGIC | MDWord(type);
    header->step = rows == 1 ? 0 : step;
    // Only packed or single rows count as continuous. Five 3-channel 8-bit pixels need 15 bytes,
    // so an image step of 16 leaves the flag off.
    if (header->step == minStep || rows == 1)
        header->type |= CM_MAT_CONT_FLAG;
    header->refcount = nullptr;
    header->data = static_cast<MByte*>(data);
    header->rows = rows;
    header->cols = cols;
    return header;
}

// A matrix comes back as itself with header untouched. An image is described in header and shares
// its pixels without a copy, so writes through the result reach the image. The data pointer may be
// null.
cmMat* cmGetMat(const void* array, cmMat* header)
{
    if (IsMat(array))
        return const_cast<cmMat*>(static_cast<const cmMat*>(array));
    if (!IsImage(array) || header == nullptr)
        return nullptr;
    const auto* img = static_cast<const cmImage*>(array);
    const MLong depth = icmDepthToType(img->depth);
    // The element type has two bits for the channel count less one, so four channels is the limit.
    if (depth < 0 || img->nChannels < 1 || img->nChannels > 4)
        return nullptr;
    return cmInitMatHeader(header, img->height, img->width, CM_MAT_TYPE(depth, img->nChannels),
        img->imageData, img->widthStep);
}

// reach-kept: size query of the array layer; no tracker step asks an array for its size
cmSize cmGetSize(const void* array)
{
    if (IsImage(array)) {
        const auto* img = static_cast<const cmImage*>(array);
        return {img->width, img->height};
    }
    if (IsMat(array)) {
        const auto* m = static_cast<const cmMat*>(array);
        return {m->cols, m->rows};
    }
    return {0, 0};
}

// Matrix storage is freed only when the count reaches zero, and through refcount, because the
// count lies at the block's start. Wrapped matrices and images with caller-supplied pixels have a
// null there and free nothing.
void cmReleaseData(void* array)
{
    if (IsMat(array)) {
        auto* m = static_cast<cmMat*>(array);
        m->data = nullptr;
        if (m->refcount != nullptr && --*m->refcount == 0) {
            MPVoid p = m->refcount;
            cmFree(&p);
        }
        m->refcount = nullptr;
    } else if (IsImage(array)) {
        auto* img = static_cast<cmImage*>(array);
        MPVoid p = img->imageDataOrigin;
        cmFree(&p);
        img->imageData = nullptr;
        img->imageDataOrigin = nullptr;
    }
}

void cmReleaseImage(cmImage** image)
{
    if (image == nullptr || *image == nullptr)
        return;
    // The pixels must go first, as the header holds the only pointer used to free them.
    cmReleaseData(*image);
    cmReleaseImageHeader(image);
}

void cmReleaseImageHeader(cmImage** image)
{
    if (image == nullptr || *image == nullptr)
        return;
    MPVoid p = *image;
    cmFree(&p);
    *image = nullptr;
}

// reach-kept: matrix operation of the array layer, no tracker step makes matrices
void cmReleaseMat(cmMat** mat)
{
    if (mat == nullptr || !IsMat(*mat))
        return;
    cmReleaseData(*mat);
    MPVoid p = *mat;
    cmFree(&p);
    *mat = nullptr;
}

// Keeps samples strictly above the threshold and zeroes the rest: with threshold 10, 10 becomes 0
// and 11 stays. Samples are read as MLong, and the depth test only compares the two arrays with
// each other, so callers must pass 32-bit integer data.
MLong cmThreshold(const void* src, void* dst, MLong threshold)
{
    cmMat sh{}, dh{};
    cmMat* s = cmGetMat(src, &sh);
    cmMat* d = cmGetMat(dst, &dh);
    if (s == nullptr || d == nullptr || s->data == nullptr || d->data == nullptr)
        return CM_ERR_NULL;
    if ((s->type & 7) != (d->type & 7))
        return CM_ERR_DEPTH;
    if ((s->type & 24) != (d->type & 24))
        return CM_ERR_TYPE;
    if (s->rows != d->rows || s->cols != d->cols)
        return CM_ERR_SIZE_MISMATCH;
    // Counts samples, not pixels, so interleaved channels are each tested on their own.
    const MLong n = s->cols * (MLong((s->type >> 3) & 3) + 1);
    for (MLong y = 0; y < s->rows; ++y) {
        const auto* sr = reinterpret_cast<const MLong*>(s->data + y * s->step);
        auto* dr = reinterpret_cast<MLong*>(d->data + y * d->step);
        for (MLong x = 0; x < n; ++x)
            dr[x] = sr[x] > threshold ? sr[x] : 0;
    }
    return CM_OK;
}
