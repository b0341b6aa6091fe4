// Fixed-point interpolators: each FIFO value of a gesture channel becomes N samples (N = 1-20)
// through a recursive interpolating filter in 32-bit fixed point with a 112-byte state.
#ifndef QXR_INTERPOLATE_H
#define QXR_INTERPOLATE_H

#include <stdint.h>

enum { QXR_INTERP_STATE_WORDS = 28 }; // 112 bytes, enough for factor 20

// Q30 and Q29 products: bits 30..61 and 29..60 of the 64-bit product.
int32_t fxmult(int32_t a, int32_t b);
int32_t fxmult29(int32_t a, int32_t b);

// out gets N outputs (N = 1: the input); 2 for N outside 1-20.
uint8_t interpolate(int n, int32_t x, int32_t* out, int32_t* state);
// The nearest factor that has a filter of its own.
int getInterpolateAmount(int k);

#endif
