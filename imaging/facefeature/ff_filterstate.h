// Row and column filter states of the facial-feature filters. A state keeps a ring of widened,
// row-filtered rows, so a filter runs over a whole image in one call or strip by strip with the
// same rows out: each source row is widened with its border pixels replicated, filtered along
// the row into the ring, and the column filter combines kernel-height ring rows, replicating the
// first and last rows above and below the image. Everything is allocated through the general
// allocator with the caller's arena handle.
#pragma once

#include "ff_filter.h"

#include <cstdint>

namespace facefeature {

// Data types of the widened rows: 8-bit unsigned, 32-bit signed, 32-bit float.
enum : MLong { AF_ROW_8U = 1, AF_ROW_32S = 7, AF_ROW_32F = 9 };

// Kernel form (bits 16-19 of the kernel flags): separable x and y kernels, a mask of cells, or
// (any other form value) a full kernel of width x height taps.
constexpr MLong AF_KERNEL_FORM_MASK = 0xF0000;
constexpr MLong AF_KERNEL_SEPARABLE = 0x10000;
constexpr MLong AF_KERNEL_MASK = 0;
constexpr MLong AF_KERNEL_FULL = 0x20000;
// Separable kernel codes (low byte: x kernel, next byte: y kernel): 1, 2, 1 and -1, 0, 1.
constexpr MLong AF_KERNEL_SMOOTH3 = 5;
constexpr MLong AF_KERNEL_DIFF3 = 10;

// Strip stages of the row workers: the whole image (0, or 3), the first, a middle and the last
// strip of a sequence.
enum : MLong {
    AF_STRIP_WHOLE = 0,
    AF_STRIP_FIRST = 1,
    AF_STRIP_LAST = 2,
    AF_STRIP_WHOLE_TOO = 3,
    AF_STRIP_MIDDLE = 4
};

// Largest kernel side a state takes.
constexpr MLong AF_MAX_KERNEL = 255;

struct afFilterState {
    MLong kernelWidth;
    MLong kernelHeight;
    MLong anchorX; // the kernel cell that lands on the output pixel
    MLong anchorY;
    MLong kernelFlags;
    MPVoid kernelX; // separable: x taps; mask: 0xFF where the caller's cell is nonzero;
    MPVoid kernelY; // separable: y taps; mask: 0xFF where the caller's cell is zero
    MLong spare;    // destination rows written so far in a strip sequence
    double divisor;
    MLong maxWidth;
    MByte dataType;
    MLong channels;
    MLong origin;
    MByte** rows; // ring of kernelHeight + 2 rows
    MLong rowStep;
    MLong buffered; // source rows taken into the ring so far in a strip sequence
    MByte* temp;    // running column sums
    MByte* area;    // the widened row, then the ring rows
};

// Makes a state; the caller's pointer is cleared first and left none on a bad argument (width
// 0 or less, data type not 1, 7 or 9, channels outside 1..4, a kernel side outside 1..255, an
// anchor outside the kernel) or when memory runs out. Kernel data: separable, the x taps then
// the y taps (32-bit floats for rows of type 9, 32-bit integers otherwise; none: the taps of
// the kernel codes in the flags, or zeros); mask, width x height 32-bit cells (none: all set);
// full, width x height taps.
void iafFilterInitAlloc(MHandle arena, MLong maxWidth, MLong dataType, MLong channels,
    MLong kernelWidth, MLong kernelHeight, MLong anchorX, MLong anchorY, const void* kernel,
    MLong kernelFlags, afFilterState** state);
// Smoothing state of the type (0 box sum, 1 box mean, 2 Gaussian) over width x height with the
// anchor at the centre; the rows are always 32-bit (float for every type here; the 8-bit box
// mean keeps 32-bit integer sums), whatever data type is asked.
void iafSmoothInitAlloc(MHandle arena, MLong maxWidth, MLong dataType, MLong channels, MLong width,
    MLong height, MLong type, afFilterState** state);
// Unscaled size x size box sum on one channel.
void iafBlurInitAlloc(
    MHandle arena, MLong maxWidth, MLong dataType, MLong size, afFilterState** state);
// Sobel derivative state: nothing for an even, negative or too large (above 7) aperture or an
// order of 3 or more.
void iafSobelInitAlloc(MHandle arena, MLong maxWidth, MLong dataType, MLong aperture, MLong origin,
    MLong xOrder, MLong yOrder, afFilterState** state);
void iafFilterFree(afFilterState** state, MHandle arena);
void iafSmoothFree(afFilterState** state, MHandle arena);

// Binomial derivative kernel of the order and size into kernel (floats for data type 9, 32-bit
// integers otherwise; negated when asked); returns 10 for order 1 and 5 for order 0 at size 3,
// 0 for any other kernel, -1 when the order does not fit the size.
MLong iafCalcKer(void* kernel, MLong order, MLong size, MLong dataType, MLong negate);

// Row workers: size holds the width and the source rows of the strip; on return its second
// word holds the destination rows written. Steps are in bytes. Rows of a strip sequence come out
// as those of one whole-image call; a width above the state's maximum writes nothing.
void iafSobel_8u16s_C1R(const MByte* source, MLong sourceStep, int16_t* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage);
void iafBlur_8u_CnR(const MByte* source, MLong sourceStep, MByte* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage);
void iafBlur_32f_CnR(const float* source, MLong sourceStep, float* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage);
void iafGaussianBlur_32f_CnR(const float* source, MLong sourceStep, float* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage);
// Smoothings the detector never runs: they return at once and write nothing.
void iafBlur_8u16s_C1R(const MByte* source, MLong sourceStep, int16_t* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage);
void iafBlur_8s16s_C1R(const signed char* source, MLong sourceStep, int16_t* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage);
void iafGaussianBlur_8u_CnR(const MByte* source, MLong sourceStep, MByte* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage);
void iafMedianBlur_8u_CnR(const MByte* source, MLong sourceStep, MByte* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage);
void iafBilateralFiltering_8u_CnR(const MByte* source, MLong sourceStep, MByte* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage);

// Smallest eigenvalue per pixel from the box sums a (Dx^2), c (Dy^2) and b (Dx Dy) of rows
// rows (steps in bytes): ((a + c) / 2 - sqrt(((a - c) / 2)^2 + b^2)) x scale.
void iafCalcMinValues(const float* a, const float* c, const float* b, MLong width, MLong step,
    float* destination, MLong destinationStep, MLong rows, double scale);
// Smallest eigenvalue map of an 8-bit image in strips; nothing is written when a state or the
// scratch cannot be had.
void iafMinEigenVal_8u32f_C1R(const MByte* source, MLong sourceStep, float* destination,
    MLong destinationStep, MLong width, MLong height, MLong blockSize, MLong aperture,
    MHandle arena);

} // namespace facefeature
