// Pointer array, random generator and integer text conversion of the animation runtime.
#include "YLUtilities.h"

// Starts with no block; the first insert allocates one from heap. Any items the structure held
// before are overwritten, not freed.
void YLPtrArray_initialize(YLPtrArray* array, YLMemoryManager* heap)
{
    *array = YLPtrArray{heap, nullptr, 0, 0};
}

// Appends pointer, growing by 16 slots when full. If growth fails, the array stays as it was and
// the pointer is not stored; the caller gets no signal.
void YLPtrArray_insert(YLPtrArray* array, void* pointer)
{
    if (array->count == array->capacity) {
        // Count and capacity are 16 bits wide. Growth stops at 65520 slots, as 16 more would wrap.
        if (array->capacity > 0xFFFF - 16)
            return;
        uint16_t capacity = static_cast<uint16_t>(array->capacity + 16);
        void* grown = YLMemoryManager::realloc(array->heap, array->items, capacity * sizeof(void*));
        if (grown == nullptr)
            return;
        array->items = static_cast<void**>(grown);
        array->capacity = capacity;
    }
    array->items[array->count++] = pointer;
}

// Removes the first match only and closes the gap, so the others keep their order. A pointer that
// is not found changes nothing.
void YLPtrArray_remove(YLPtrArray* array, void* pointer)
{
    for (uint16_t i = 0; i < array->count; ++i) {
        if (array->items[i] != pointer)
            continue;
        array->count -= 1;
        for (uint16_t k = i; k < array->count; ++k)
            array->items[k] = array->items[k + 1];
        return;
    }
}

// Frees the slot block but not the objects it points to. The heap is kept, so the array can be
// filled again.
void YLPtrArray_finalize(YLPtrArray* array)
{
    if (array->items != nullptr)
        YLMemoryManager::free(array->items);
    array->items = nullptr;
    array->count = array->capacity = 0;
}

// Mixes the seed into the lower two limbs of the multiplier; seed 0 gives the state 0x5DEECE66D.
void YLRandGen_init(YLRandGen* g, uint32_t seed)
{
    g->x0 = static_cast<uint16_t>((seed & 0xFFFF) ^ 0xE66D);
    g->x1 = static_cast<uint16_t>((seed >> 16) ^ 0xDEEC);
    g->x2 = 5;
}

uint32_t YLRandGen_rand(YLRandGen* g)
{
    // state = state * 0x5DEECE66D + 11 modulo 2^48, in 16-bit limbs.
    static constexpr uint32_t a0 = 0xE66D, a1 = 0xDEEC, a2 = 0x0005;
    uint32_t x0 = g->x0, x1 = g->x1, x2 = g->x2;
    uint32_t p = a0 * x0 + 11;
    uint16_t r0 = static_cast<uint16_t>(p);
    uint64_t carry = p >> 16;
    // Two 32-bit products and a carry can exceed 32 bits, hence the 64-bit sum.
    uint64_t q = carry + uint64_t{a0} * x1 + uint64_t{a1} * x0;
    uint16_t r1 = static_cast<uint16_t>(q);
    carry = q >> 16;
    uint64_t r = carry + uint64_t{a0} * x2 + uint64_t{a1} * x1 + uint64_t{a2} * x0;
    uint16_t r2 = static_cast<uint16_t>(r);
    g->x0 = r0;
    g->x1 = r1;
    g->x2 = r2;
    // The result is the upper 32 bits of the new 48-bit state.
    return uint32_t{r2} << 16 | r1;
}

uint32_t YLRandGen_randRange(YLRandGen* g, uint32_t n)
{
    // A number is drawn even when n is 0, so the sequence advances by one on each call.
    uint32_t v = YLRandGen_rand(g);
    return n == 0 ? 0 : v % n;
}

// reach-kept: placeholder generator for empty ranges; nothing uses one
uint32_t YLRandGen_NULL(YLRandGen*, uint32_t) { return 0; }

// Reads leading spaces, a sign and digits. Without strict, reading stops at the first foreign
// character and succeeds: "12.9x" gives 12, "abc" in radix 10 gives 0. Failures leave 0 in *out.
bool HNString2Integer(const char* text, int32_t* out, int32_t radix, bool strict)
{
    *out = 0;
    if (radix < 2 || radix > 36)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (*p == 0)
        return false;
    // Unsigned arithmetic makes large values wrap: "4294967295" yields -1.
    uint32_t value = 0;
    bool dot = false;
    for (; *p; ++p) {
        int digit = -1;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (*p >= 'A' && *p <= 'Z')
            digit = *p - 'A' + 10;
        else if (*p >= 'a' && *p <= 'z')
            digit = *p - 'a' + 10;
        if (digit >= 0 && digit < radix) {
            // Digits after the dot are accepted but add nothing, so the fraction is cut off.
            if (!dot)
                value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
            continue;
        }
        if (*p == '.' && !strict && !dot) {
            dot = true;
            continue;
        }
        if (strict)
            return false;
        break;
    }
    *out = static_cast<int32_t>(negative ? 0u - value : value);
    return true;
}

// Fills the buffer from its end, so the text starts at the returned pointer, not at buffer. With
// size 8, -255 in radix 16 gives "-ff" at buffer + 4. If the buffer is too small, leading digits
// and the sign are lost.
char* HNInteger2String(int32_t value, int32_t radix, char* buffer, int32_t size)
{
    if (size <= 0)
        return buffer;
    char* w = buffer + size - 1;
    *w = 0;
    if (radix < 2 || radix > 36)
        return w;
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Negating as unsigned also works for the smallest int32_t, whose positive value does not fit
    // in the type.
    uint32_t magnitude
        = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    if (magnitude == 0 && w > buffer) {
        *--w = '0';
        return w;
    }
    while (magnitude != 0 && w > buffer) {
        *--w = kDigits[magnitude % static_cast<uint32_t>(radix)];
        magnitude /= static_cast<uint32_t>(radix);
    }
    if (value < 0 && w > buffer)
        *--w = '-';
    return w;
}
