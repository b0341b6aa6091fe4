// The checks of the GLONASS and SBAS frame decoding: the Hamming code of a GLONASS string and
// the CRC-24Q of an SBAS message.
#pragma once

#include <cstdint>

namespace TpMeNavChecks {

// A GLONASS string in three words, first bit in the most significant position (the check sums
// cover its first 84 bits): true when all 8 check sums are even.
bool CheckGlonassString(const uint32_t words[3]);
// The 250 bits of an SBAS message region (most significant bit first, the last word's low 6
// bits unused), each complemented when inverted: true when the CRC-24Q register ends at 0.
bool CheckSbasCrc(const uint32_t words[8], bool inverted);

} // namespace TpMeNavChecks
