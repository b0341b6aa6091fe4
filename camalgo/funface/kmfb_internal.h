// What the warp and the distortions of the funny-face engine share: the bilinear sample of
// four 8-bit neighbours in Q15 fractions, and the release of a singly linked arena list.
#pragma once

#include <cstdint>

#include "mmem.h"
#include "quavix_types.h"

// top = a 32768 + tx (b - a), bottom = c 32768 + tx (d - c), then the vertical step; truncating.
inline int kmfbBilinear(int a, int b, int c, int d, MLong tx, MLong ty)
{
    const int64_t top = int64_t(a) * 32768 + int64_t(tx) * (b - a);
    const int64_t bottom = int64_t(c) * 32768 + int64_t(tx) * (d - c);
    return int((top + (((bottom - top) * ty) >> 15)) >> 15);
}

// Frees every element of an arena list linked by `next` and nulls its head.
template <typename T> void kmfbFreeList(MHandle arena, T** list)
{
    for (T* p = *list; p != nullptr;) {
        T* next = p->next;
        MMemFree(arena, p);
        p = next;
    }
    *list = nullptr;
}
