// Memory and image base of the smile and facial-feature detectors: 32-byte aligned blocks
// from the caller's arena, a bump-pointer work-memory manager carved out of one arena block,
// image records and matrix headers with their compact element-type code. Every operation that
// may allocate takes the arena handle (0: the process heap) and allocates nowhere else.
#pragma once

#include "quavix_types.h"

#include <cstddef>

// The base lives in its own namespace: the face engine keeps records of the same names.
namespace fdcore {

// Element type code: bits 0-2 depth, bits 3-4 channels minus one.
enum : MLong {
    AF_DEPTH_U8 = 0,
    AF_DEPTH_S8 = 1,
    AF_DEPTH_S16 = 2,
    AF_DEPTH_S32 = 3,
    AF_DEPTH_F32 = 4,
    AF_DEPTH_F64 = 5,
    AF_DEPTH_S64 = 6,
    AF_DEPTH_INVALID = 7,
};
constexpr MLong afMakeType(MLong depth, MLong channels) { return depth + (channels - 1) * 8; }

// Image depth codes: bits per sample in the low byte, bit 31 for signed samples.
constexpr MDWord AF_IPL_DEPTH_8U = 8u;
constexpr MDWord AF_IPL_DEPTH_16U = 16u;
constexpr MDWord AF_IPL_DEPTH_32S = 0x80000020u;
constexpr MDWord AF_IPL_SIGN = 0x80000000u;

// Bytes of one element by the whole 5-bit type code (0 for the invalid depth).
extern const MLong ikmfb_afPixSize[32];
// Element depth of an image depth code, by (low byte >> 2) + (1 when signed); -1: no matrix view.
extern const signed char ikmfb_afDepthToType[18];
// Element depth of an image depth code through the table above; -1 for every other code.
MLong afDepthCodeToElementDepth(MDWord depthCode);

// First word of an image record: the record's header size, which also tells it from a matrix.
constexpr MLong AF_IMAGE_HEADER_SIZE = 28;

// Image record. The phone's record is 28 bytes; here the pixel pointer has the host's width.
struct afImage {
    MLong headerSize; // AF_IMAGE_HEADER_SIZE
    MLong width;
    MLong height;
    MDWord depth; // image depth code
    MLong channels;
    MLong rowBytes; // row length rounded up to whole 32-bit words
    MByte* pixels;
};

constexpr MDWord AF_MAT_MARKER = 0x42420000u;
constexpr MDWord AF_MAT_MARKER_MASK = 0xFFFF0000u;
constexpr MDWord AF_MAT_CONTINUOUS = 0x200u;
constexpr MDWord AF_MAT_TYPE_MASK = 31u;

// Matrix header: type word (marker, continuity flag, type code), step, reference word, data,
// rows, cols.
struct afMat {
    MDWord type;
    MLong step;
    MLong reference;
    MByte* data;
    MLong rows;
    MLong cols;
};

// Work-memory manager: the record sits at the start of its arena block, the work memory after it.
struct afMemManager {
    MByte* base;
    MHandle arena;
    MLong used;
    MLong capacity;
};

struct afSizeT {
    MLong width;
    MLong height;
};
struct afPointT {
    MLong x;
    MLong y;
};

// Largest size the general allocator hands out.
constexpr MDWord AF_MAX_ALLOC = 0x40000000u;

// General allocator: 32-byte aligned blocks from the arena (0: process heap), not cleared.
MPVoid afAlloc(MDWord size, MHandle arena);
// Frees a block of afAlloc and clears the caller's pointer: 0, or -1 for a pointer this
// allocator did not hand out (left alone). A missing address or a none pointer gives 0.
[[nodiscard]] MLong afFree(MPVoid* block, MHandle arena);
MPVoid icvAllocEx(MDWord size, MHandle arena);
[[nodiscard]] MLong icvFreeEx(MPVoid* block, MHandle arena);
MPVoid icvDefaultAlloc(MDWord size, MHandle arena);
[[nodiscard]] MLong icvDefaultFree(MPVoid* block, MHandle arena);

// Work-memory manager.
afMemManager* afCreateMemManager(MLong capacity, MHandle arena);
// Pieces are rounded up to 8 bytes (the phone rounded to 4; the host's pointers need 8).
MPVoid afAllocMem(MLong size, afMemManager* manager);
afMemManager* afRewindMemManager(afMemManager* manager);
void afDestroyMemManager(afMemManager** manager);

// Row bytes of an image of that shape: ((width * channels * bits + 31) >> 5) * 4.
MLong afImageRowBytes(MLong width, MDWord depth, MLong channels);

afImage* afCreateImage(
    MLong width, MLong height, MDWord depth, MLong channels, afMemManager* manager);
afImage* afCreateImageHeader(
    MLong width, MLong height, MDWord depth, MLong channels, MPVoid pixels, afMemManager* manager);
void afReleaseImage(afImage** image, MHandle arena);
void afReleaseImageHeader(afImage** image, MHandle arena);

afMat* afCreateMatHeader(MLong rows, MLong cols, MLong type, MHandle arena);
afMat* afInitMatHeader(afMat* header, MLong rows, MLong cols, MLong type, MPVoid data, MLong step);
// Matrix view of an image record or matrix header; none for anything else.
afMat* afGetMat(const void* array, afMat* header, MLong* channelOfInterest);

afSizeT* afGetSize(afSizeT* out, const void* array);
afSizeT* iafGetMatSize(afSizeT* out, const afMat* mat);
afSizeT* afSize(afSizeT* out, MLong width, MLong height);
afPointT* afPoint(afPointT* out, MLong x, MLong y);
constexpr MLong iafAlign(MLong value, MLong alignment)
{
    return (value + alignment - 1) & -alignment;
}

} // namespace fdcore
