// The position manager's small sorts: a generic bubble sort over records of any size and its
// compare functions.
#pragma once

#include <cstddef>

// Sorts count records of size bytes in place: neighbours are swapped (through a 128-byte
// buffer, in pieces of at most 128 bytes) while compare(a, b) > 0, until a pass swaps nothing.
// Records that compare equal keep their order.
void TpBubbleSort(void* array, int count, size_t size, int (*compare)(const void*, const void*));

// Ascending doubles: 1, 0 or -1.
int TpCompareDouble(const void* a, const void* b);
