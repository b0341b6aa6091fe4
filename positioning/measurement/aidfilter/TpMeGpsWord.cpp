// Word checks of the GPS frame manager.
#include "TpMeGpsWord.h"

namespace TpMeGpsWord {

namespace {

uint32_t Parity(uint32_t x)
{
    // Each step folds the upper half of the bits still in play onto the lower half, so bit 0 ends
    // as the XOR of all 32; 0x7 has three ones and gives 1.
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return x & 1;
}

} // namespace

bool IsValidWord(uint32_t word) { return word != kNotAvailable && word != kFailed; }

bool CheckParity(uint32_t w)
{
    static const uint32_t kMasks[6]
        = {0xBB1F34A0, 0x5D8F9A50, 0xAEC7CD08, 0x5763E684, 0x2BB1F342, 0xCB7A89C1};
    for (uint32_t m : kMasks)
        if (Parity(w & m) != 0)
            return false;
    return true;
}

uint32_t FixPolarity(uint32_t w) { return (w & 0x40000000u) != 0 ? ~w : w; }

bool IsTlm(uint32_t w)
{
    auto tlm = [](uint32_t x) { return (x & 0xC0000000u) == 0 && ((x >> 22) & 0xFF) == 0x8B; };
    return tlm(w) || tlm(~w);
}

bool DecodeHow(uint32_t w, uint32_t* count)
{
    // The complement also turns D30* over, so the test of bit 30 has to follow it.
    if ((w & 3u) == 3u)
        w = ~w;
    if ((w & 0x40000000u) != 0)
        w ^= 0x3FFFFFC0u;
    const uint32_t c = (w >> 13) & 0x1FFFF;
    const uint32_t id = (w >> 8) & 7;
    if (count != nullptr)
        *count = c;
    // The id follows from the count: 7 needs (7 + 4) % 5 + 1 = 2. The count is written out even
    // when false is returned.
    return (w & 3u) == 0 && c < 100800 && id == ((c + 4) % 5) + 1;
}

bool CheckLastBits(uint32_t w, int index, uint32_t previous, bool previousGood)
{
    const uint32_t first = (w >> 30) & 3;
    const uint32_t last = w & 3;
    if ((index == 0 || index == 2) && first != 0 && first != 3)
        return false;
    if ((index == 1 || index == 9) && last != 0 && last != 3)
        return false;
    if (previousGood && index != 0 && index != 2) {
        const uint32_t prevLast = previous & 3;
        // A previous word ending in 01 accepts 01 or its complement 10 here.
        if (first != prevLast && first != (prevLast ^ 3))
            return false;
    }
    return true;
}

} // namespace TpMeGpsWord
