// Small tools of the animation runtime: the pointer array with gap closing, the 48-bit linear
// congruential random generator and integer/text conversion in radix 2 to 36.
#pragma once

#include <cstdint>

#include "YLMemoryManager.h"

struct YLPtrArray {
    YLMemoryManager* heap;
    void** items;
    uint16_t count;
    uint16_t capacity;
};

void YLPtrArray_initialize(YLPtrArray* array, YLMemoryManager* heap);
void YLPtrArray_insert(YLPtrArray* array, void* pointer);
void YLPtrArray_remove(YLPtrArray* array, void* pointer);
void YLPtrArray_finalize(YLPtrArray* array);

// State x2:x1:x0 (most significant first), modulo 2^48.
struct YLRandGen {
    uint16_t x2;
    uint16_t x1;
    uint16_t x0;
};

void YLRandGen_init(YLRandGen* generator, uint32_t seed);
uint32_t YLRandGen_rand(YLRandGen* generator);
uint32_t YLRandGen_randRange(YLRandGen* generator, uint32_t n);
uint32_t YLRandGen_NULL(YLRandGen* generator, uint32_t n);

bool HNString2Integer(const char* text, int32_t* out, int32_t radix, bool strict);
char* HNInteger2String(int32_t value, int32_t radix, char* buffer, int32_t size);
