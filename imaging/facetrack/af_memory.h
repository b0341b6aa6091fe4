// Working memory of the face engine: 32-byte aligned arena blocks, the work memory manager
// that carves one arena block into the engine's images with a bump pointer, and the image and
// matrix headers that describe the engine's 8-bit and integral images.
#pragma once

#include "quavix_types.h"

// Work memory manager: this record sits at the start of its own arena block and the managed
// area follows it directly.
typedef struct afMemManager {
    MByte* base;    // first byte of the managed area (the record address + 16 on the phone)
    MHandle arena;  // arena the block came from
    MLong used;     // bytes handed out so far
    MLong capacity; // size of the managed area in bytes
} afMemManager;

// Marker in afImage::headerSize; the first word of an image header always holds it, which
// tells an image header from a matrix header (whose first word carries 0x4242 on top).
#define AF_IMAGE_HEADER_MARK 28

// Depth words: bits per sample, bit 31 set for signed integer samples.
#define AF_DEPTH_8U 8u
#define AF_DEPTH_8S 0x80000008u
#define AF_DEPTH_16S 0x80000010u
#define AF_DEPTH_32S 0x80000020u
#define AF_DEPTH_32F 32u
#define AF_DEPTH_64F 64u
#define AF_DEPTH_64S 0x80000040u

// Image header. On the phone it is 28 bytes; here the pixel pointer is the host's width.
typedef struct afImage {
    MLong headerSize; // AF_IMAGE_HEADER_MARK
    MLong width;      // pixels per row
    MLong height;     // rows
    MDWord depth;     // AF_DEPTH_*
    MLong channels;   // samples per pixel
    MLong lineBytes;  // row length padded to a multiple of 32 bits
    MByte* pixels;    // first row
} afImage;

// Matrix header: element type word, row step, reference count, data, rows, columns.
#define AF_MAT_MAGIC 0x42420000u
#define AF_MAT_MAGIC_MASK 0xFFFF0000u
#define AF_MAT_CONTINUOUS 0x200u
#define AF_MAT_TYPE_MASK 31u
typedef struct afMat {
    MDWord elementType; // AF_MAT_MAGIC | continuous flag | element type (bits 0-4)
    MLong rowStep;      // bytes from one row to the next; 0 for a single row
    MLong* refCount;    // always 0 here
    MByte* data;        // first element
    MLong rows;
    MLong cols;
} afMat;

// Element type codes of 1-channel samples (element type = code + (channels - 1) * 8).
enum {
    AF_8U = 0,
    AF_8S = 1,
    AF_16S = 2,
    AF_32S = 3,
    AF_32F = 4,
    AF_64F = 5,
    AF_64S = 6,
};

// Element type code of a depth word, -1 when unsupported.
MLong fpaf_cvDepthToType(MDWord depth);
// Bytes of one element, by element type (0..31); 0 for sample code 7.
extern const MLong fpaf_cvPixSize[32];

// 32-byte aligned block of the arena (heap for arena 0); 0 above 0x40000000 bytes or when the
// arena has no room. The word before the block holds the arena's own address of it.
MPVoid fpaf_afAlloc(MDWord size, MHandle arena);
// Frees a block of fpaf_afAlloc and clears the caller's pointer; ignores 0 and pointers that
// are not 32-byte aligned.
void fpaf_afFree(MPVoid* block, MHandle arena);

afMemManager* fpaf_afCreateMemManager(MLong size, MHandle arena);
// Next piece of the managed area; when the area is full, an aligned arena block that stays
// allocated until the arena's buffer goes. Pieces are 8-byte aligned on a 64-bit host.
MPVoid fpaf_afAllocMem(MLong size, afMemManager* manager);
void fpaf_afDestroyMemManager(afMemManager** manager);
// Bytes one piece of `size` takes from a manager (the rounding of fpaf_afAllocMem).
MLong fpaf_afMemPieceSize(MLong size);

// Image headers and images carved from a manager; 0 when the piece cannot be had.
afImage* fpaf_afCreateImageHeader(MDWord width, MLong height, MDWord depth, MDWord channels,
    MPVoid pixels, afMemManager* manager);
afImage* fpaf_afCreateImage(
    MDWord width, MLong height, MDWord depth, MDWord channels, afMemManager* manager);
// Row length in bytes of an image of that shape (rows padded to 32 bits).
MLong fpaf_afImageLineBytes(MDWord width, MDWord depth, MDWord channels);

// Matrix view of an image header or matrix header (src); fills dst for an image. 0 for
// anything else. *coi, when given, gets 0 (all channels).
afMat* fpaf_afGetMat(const void* src, afMat* dst, MLong* coi);
