// The word checks of the GPS frame manager: a 32-bit window holds D29* and D30* (the last two
// bits of the previous word) in bits 31 and 30, data bits d1..d24 in bits 29..6 and the parity
// bits D25..D30 in bits 5..0. Parity per the GPS interface specification, the TLM preamble,
// the HOW's time-of-week count and subframe id, the polarity and the fixed last bits of the
// words that carry them.
#pragma once

#include <cstdint>

namespace TpMeGpsWord {

constexpr uint32_t kNotAvailable = 0x4BADC0DE;
constexpr uint32_t kFailed = 0x8BADC0DE;

bool IsValidWord(uint32_t word);
// All six parity equations hold.
bool CheckParity(uint32_t window);
// D29* and D30* are 0 and d1..d8 hold the preamble, directly or complemented.
bool IsTlm(uint32_t window);
// A valid HOW: last bits 00 (after complementing a word ending in 11), count below 100800 and
// a subframe id matching the count; the count is d1..d17.
bool DecodeHow(uint32_t window, uint32_t* count);
// The word with its data bits restored when D30* is set.
uint32_t FixPolarity(uint32_t window);
// Fixed bits at the ends of words 1, 2, 3 and 10 (index 0..9), and the continuity of D29*,
// D30* with a good previous word.
bool CheckLastBits(uint32_t window, int index, uint32_t previous, bool previousGood);

} // namespace TpMeGpsWord
